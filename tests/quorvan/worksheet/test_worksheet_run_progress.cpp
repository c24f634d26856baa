// SPDX-License-Identifier: GPL-3.0-or-later
// Long work on this computer in a real worksheet page: the progress strip shows what runs and
// for how long, its Cancel stops a step that would run for an hour, the worksheet stays as it
// was and the strip says "Cancelled"; a quick step leaves no strip behind. A load too large
// for the memory free says why on the page.
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/worksheet/worksheet_test_util.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "worksheet/worksheet_page.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace quorvan;
using namespace quorvancore;
using namespace ws_test;
using Probe = WorksheetPageProbe;

namespace {

StepPtr code_step(const QString& code) {
    return std::make_shared<Step>(StepType::RUN_CODE,
                                  StepParams{{StepParam::CODE_BLOCK, Step::encode_code(code)}});
}

} // namespace

class TestWorksheetRunProgress : public QObject, qvn_test::WorksheetPageFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { start_window(true); }
    void cleanup() { close_window(); }

    void a_long_step_shows_its_time_and_can_be_cancelled_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("columns");
        const QStringList loaded{QStringLiteral("city"), QStringLiteral("rides"),
                                 QStringLiteral("zone")};
        QTest::newRow("an hour's sleep, cancelled")
            << QStringLiteral("import time\ntime.sleep(3600)\ndf = df.assign(x=1)\n") << true
            << loaded;
        QTest::newRow("a busy loop, cancelled")
            << QStringLiteral("while True:\n    sum(range(1000))\n") << true << loaded;
        QTest::newRow("a quick step") << QStringLiteral("df = df.assign(x=1)\n") << false
                                      << loaded + QStringList{QStringLiteral("x")};
    }
    void a_long_step_shows_its_time_and_can_be_cancelled() {
        QFETCH(QString, code);
        QFETCH(bool, cancel);
        QFETCH(QStringList, columns);
        WorksheetPage* page = open_worksheet(write_csv(dir), {.wait_ready = true});
        QVERIFY(page);
        QWidget* tab = TabProbe::tab_widget(*page);
        auto* strip = tab->findChild<QWidget*>(QStringLiteral("run_progress_strip"));
        auto* label = tab->findChild<QLabel*>(QStringLiteral("run_progress_label"));
        auto* button = tab->findChild<QPushButton*>(QStringLiteral("run_progress_cancel"));
        QVERIFY(strip && label && button);
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        Probe::_run_step(*page, code_step(code));
        QVERIFY(!page->ready());
        if (cancel) {
            QTRY_VERIFY_WITH_TIMEOUT(strip->isVisible(), kEnd);
            QVERIFY2(label->text().startsWith(QLatin1String("Running ")),
                     qPrintable(label->text()));
            // the elapsed time, as minutes and seconds
            QVERIFY2(label->text().contains(QRegularExpression(QStringLiteral("\\d+:\\d\\d$"))),
                     qPrintable(label->text()));
            QVERIFY(button->isVisible() && button->isEnabled());
            QTest::mouseClick(button, Qt::LeftButton);
        }
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QCOMPARE(page->wsm->ws()->df()->columns(), columns);
        if (!cancel) {
            QVERIFY(!strip->isVisible());
            QCOMPARE(page->wsm->ws()->step_list().size(), 2);
            return;
        }
        QVERIFY2(label->text().startsWith(QLatin1String("Cancelled")), qPrintable(label->text()));
        QVERIFY(strip->isVisible() && !button->isVisible());
        QCOMPARE(page->wsm->ws()->step_list().size(), 1);
        // the next step runs as usual, and its end takes the strip away
        and_wait(*page, [&] {
            Probe::_run_step(*page, code_step(QStringLiteral("df = df.assign(y=2)\n")));
        });
        QCOMPARE(page->wsm->ws()->df()->columns(), columns + QStringList{QStringLiteral("y")});
        QVERIFY(!strip->isVisible());
    }

    void a_load_too_large_for_memory_says_why_on_the_page() {
        // The engine's memory limit stands for this computer's free memory.
        qputenv("QVN_ENGINE_MEMORY_LIMIT", "100");
        // null: the load failed
        QVERIFY(!open_worksheet(write_csv(dir), {.wait_ready = false}));
        qunsetenv("QVN_ENGINE_MEMORY_LIMIT");
        WorksheetPage* page = nullptr;
        for (const auto& t : keeper().tab_list())
            if (auto* p = qobject_cast<WorksheetPage*>(t.get()))
                page = p;
        QVERIFY(page);
        QWidget* tab = TabProbe::tab_widget(*page).data();
        QLabel* label =
            tab->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^tab_busy_label")))
                .value(0);
        QVERIFY(label);
        QTRY_VERIFY_WITH_TIMEOUT(label->text().contains(QLatin1String("Not enough memory")), kEnd);
        QVERIFY2(label->text().contains(QLatin1String("Worker")) &&
                     label->text().contains(QLatin1String("Dask")),
                 qPrintable(label->text()));
        QVERIFY2(!label->text().contains(QLatin1String("UserError")), qPrintable(label->text()));
    }
};

QVN_TEST_MAIN(TestWorksheetRunProgress)
#include "test_worksheet_run_progress.moc"
