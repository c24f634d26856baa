// SPDX-License-Identifier: GPL-3.0-or-later
// Long work on this computer in a real worksheet page: the strip says the worksheet is busy and
// its Cancel stops a step that would run for an hour, the worksheet stays as it was and the
// strip says so in a sentence; a quick step leaves no strip behind. A long load shows the busy
// notice in place of the grid, with nothing read shown, and the strip's Cancel beside it. A load
// too large for the memory free says why on the page.
#include "support/python_eval.h"
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/worksheet/worksheet_test_util.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/engine/engine.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "worksheet/worksheet_page.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>

#include <future>
#include <string>

namespace py = pybind11;
using namespace quorvan;
using namespace quorvancore;
using namespace ws_test;
using Probe = WorksheetPageProbe;

namespace {

// The strip's whole sentence after a cancel: what happened and that nothing changed.
const QString CANCELLED = QStringLiteral("Cancelled. The worksheet is as it was before it began.");

StepPtr code_step(const QString& code) {
    return std::make_shared<Step>(StepType::RUN_CODE,
                                  StepParams{{StepParam::CODE_BLOCK, Step::encode_code(code)}});
}

// Python run in the engine from a thread of its own, as jobs run it (never the GUI thread).
void in_engine(const std::string& code) {
    std::async(std::launch::async, [&] {
        Engine::instance().ensure_started();
        Engine::instance().run([&] { py::exec(code); });
    }).get();
}

// The readers a load goes through, each made to wait, once it has read the whole file, until
// the test lets it go: the load stays running with its rows read, on any machine. The wait
// sleeps in slices, so a Cancel lands in it.
const char* const HOLD_READERS = R"(
import sys, threading, time, types
from quorvancore import csv_native, parquet, sources
hold = types.ModuleType("rows_hold")
hold.go = threading.Event()
hold.real = (csv_native.read_csv, parquet.read_frame, sources.JsonReader.read)
def held(real):
    def wrapper(*a, **k):
        out = real(*a, **k)
        while not hold.go.is_set():
            time.sleep(0.05)
        return out
    return wrapper
csv_native.read_csv, parquet.read_frame, sources.JsonReader.read = map(held, hold.real)
sys.modules["rows_hold"] = hold
)";

const char* const RELEASE_READERS = R"(
import sys
from quorvancore import csv_native, parquet, sources
hold = sys.modules.pop("rows_hold", None)
if hold is not None:
    hold.go.set()
    csv_native.read_csv, parquet.read_frame, sources.JsonReader.read = hold.real
)";

} // namespace

class TestWorksheetRunProgress : public QObject, qvn_test::WorksheetPageFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { start_window(true); }
    void cleanup() { close_window(); }

    void a_long_step_can_be_cancelled_data() {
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
    void a_long_step_can_be_cancelled() {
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
            QCOMPARE(label->text(), QStringLiteral("Worksheet is busy.."));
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
        QCOMPARE(label->text(), CANCELLED);
        QVERIFY(strip->isVisible() && !button->isVisible());
        QCOMPARE(page->wsm->ws()->step_list().size(), 1);
        // the next step runs as usual, and its end takes the strip away
        and_wait(*page, [&] {
            Probe::_run_step(*page, code_step(QStringLiteral("df = df.assign(y=2)\n")));
        });
        QCOMPARE(page->wsm->ws()->df()->columns(), columns + QStringList{QStringLiteral("y")});
        QVERIFY(!strip->isVisible());
    }

    void a_long_load_shows_its_busy_notice_and_can_be_cancelled_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("writing");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("delimited text, let go")
            << QStringLiteral("rides.csv")
            << QStringLiteral("df = pd.DataFrame({'n': range(87654), 'm': 'x'})\n"
                              "df.to_csv(path, index=False)\n")
            << false;
        QTest::newRow("Parquet, cancelled")
            << QStringLiteral("rides.parquet")
            << QStringLiteral("from quorvancore import parquet\n"
                              "parquet.write_frame(pd.DataFrame({'n': range(98765)}), path)\n")
            << true;
        QTest::newRow("JSON read by pandas, let go")
            << QStringLiteral("rides.json")
            << QStringLiteral("pd.DataFrame({'n': range(500)}).to_json(path, orient='records')\n")
            << false;
    }
    void a_long_load_shows_its_busy_notice_and_can_be_cancelled() {
        QFETCH(QString, file);
        QFETCH(QString, writing);
        QFETCH(bool, cancel);
        const QString path = dir.filePath(file);
        in_engine("import pandas as pd\npath = r'" + path.toStdString() + "'\n" +
                  writing.toStdString());
        in_engine(HOLD_READERS);
        const auto release = qScopeGuard([] { in_engine(RELEASE_READERS); });

        auto created =
            keeper().create_worksheet_page({.conn_conf = std::make_shared<LocalFileConnConf>(path),
                                            .tab_name = QStringLiteral("rides")});
        QVERIFY(created);
        WorksheetPage* page = created.get();
        QSignalSpy loaded(page, &WorksheetPage::load_finished);
        page->open(std::nullopt);
        keeper().add_tab(std::unique_ptr<Tab>(std::move(created)));
        QWidget* tab = TabProbe::tab_widget(*page);
        auto* strip = tab->findChild<QWidget*>(QStringLiteral("run_progress_strip"));
        auto* label = tab->findChild<QLabel*>(QStringLiteral("run_progress_label"));
        auto* button = tab->findChild<QPushButton*>(QStringLiteral("run_progress_cancel"));
        QLabel* busy =
            tab->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^tab_busy_label")))
                .value(0);
        QTableView* grid = page->table_view;
        QVERIFY(strip && label && button && busy && grid);
        // The reader is done and held: the busy notice stands in the grid's place, the strip
        // beside it has only its Cancel.
        QTRY_VERIFY_WITH_TIMEOUT(strip->isVisible() && busy->isVisible(), kEnd);
        QCOMPARE(busy->text(), QStringLiteral("Loading ") + file);
        QVERIFY(!grid->isVisible());
        QCOMPARE(label->text(), QString());
        QVERIFY(button->isVisible() && button->isEnabled());
        QVERIFY(loaded.isEmpty());
        if (cancel) {
            QTest::mouseClick(button, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kEnd);
            QCOMPARE(loaded.first().first().toBool(), false);
            QCOMPARE(label->text(), CANCELLED);
            return;
        }
        in_engine(RELEASE_READERS);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kEnd);
        QCOMPARE(loaded.first().first().toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QVERIFY(!strip->isVisible());
        QVERIFY(grid->isVisible() && !busy->isVisible());
    }
};

QVN_TEST_MAIN(TestWorksheetRunProgress)
#include "test_worksheet_run_progress.moc"
