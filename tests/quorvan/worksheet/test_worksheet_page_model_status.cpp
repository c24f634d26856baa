// SPDX-License-Identifier: GPL-3.0-or-later
// The status dialog of a build running on a real local worker, on a headless main window:
// Abort, the build log and Ok.
#include "worksheet_model_build_case.h"

#include "dialogs/dialogs2_model_status.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include "dialogs/ui_form_modelstatusdialog.h"

#include <QPlainTextEdit>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;

// Runs the page's model command a second time while a build is in progress, which has to bring up
// the status dialog instead of another build dialog. Each data row presses one button there. After
// Abort the test follows a replacement page, since the old one goes away; after the other two it
// stays on the same page until the build has ended. Requests to open a web page are counted
// throughout, and only the log button may cause one.
class TestWorksheetPageModelStatus : public QObject, public qvn_test::ModelBuildCase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { start_worker(); }
    void cleanupTestCase() { stop_worker(); }
    void init() { open_window(); }
    void cleanup() { close_window_left_open(); }

    void status_dialog_buttons_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("abort") << "abort";
        QTest::newRow("all logs") << "logs";
        QTest::newRow("ok") << "ok";
    }
    void status_dialog_buttons() {
        QFETCH(QString, button);
        WorksheetPage* page = open_on_worker(QStringLiteral("rides.csv"));
        QVERIFY(page);
        QVERIFY(go_online());
        // Kept as a number because Abort removes the page: from then on the test looks it up by id
        // and leaves the old pointer alone.
        const int old_id = page->tab_id;
        // The button's name becomes part of the model's name, so each row can count its own builds
        // on the worker they all share.
        start_running_build(*page, QStringLiteral("Long rides ") + button);
        // A failed check inside a helper returns from the helper only, so the failure has to be
        // asked for here before the test goes on.
        if (QTest::currentTestFailed())
            return;
        // Holds a share in the configuration, so the build folder can still be worked out from it
        // after the build has ended.
        const std::shared_ptr<ModelConfig> running =
            Probe::active_model_build_task_model_config(*page);
        QVERIFY(running);

        int builds = 0;
        bool summary_shown = false;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (qobject_cast<BuildModelDialog*>(w))
                ++builds;
            auto* status = qobject_cast<ModelStatusDialog*>(w);
            if (!status)
                return;
            // Noted here and checked after the command returns; it stays false if the status
            // dialog never appears.
            summary_shown = ModelStatusDialogProbe::ui(*status)->tab_holder->count() == 2;
            if (button == QLatin1String("abort")) {
                QTest::mouseClick(ModelStatusDialogProbe::ui(*status)->abort_button,
                                  Qt::LeftButton);
            } else if (button == QLatin1String("logs")) {
                // The second tab is brought to the front first, because the next check needs the
                // button to be visible.
                ModelStatusDialogProbe::ui(*status)->tab_holder->setCurrentIndex(1);
                QVERIFY(ModelStatusDialogProbe::ui(*status)->open_log_folder_button->isVisible());
                QTest::mouseClick(ModelStatusDialogProbe::ui(*status)->open_log_folder_button,
                                  Qt::LeftButton);
            } else {
                QTest::mouseClick(
                    ModelStatusDialogProbe::ui(*status)->buttonBox->button(QDialogButtonBox::Ok),
                    Qt::LeftButton);
            }
        });
        Probe::_on_model(*page);
        // Exactly one dialog: a build dialog or an extra message box would add a title and fail
        // the comparison.
        QCOMPARE(closer.titles(), QStringList{"Building your AI model"});
        QCOMPARE(builds, 0);
        QVERIFY(summary_shown);

        if (button == QLatin1String("abort")) {
            // A new page on the same worker, with the same data, takes this page's place.
            WorksheetPage* reopened = nullptr;
            // The old page may still be in the list while the new one loads, so a match needs a
            // different id as well as readiness.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (const auto& tab : keeper().tab_list())
                        if (auto* p = qobject_cast<WorksheetPage*>(tab.get()))
                            if (p->tab_id != old_id && p->ready())
                                reopened = p;
                    return reopened != nullptr;
                }(),
                kEnd);
            // A separate wait, so the test does not depend on whether the old tab closes before or
            // after the new one is ready. A null tab casts to null and ends it.
            QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<WorksheetPage*>(keeper().get_tab(old_id)), kEnd);
            QCOMPARE(reopened->tab_name(), QStringLiteral("rides"));
            QVERIFY(Probe::node(*reopened));
            QCOMPARE(Probe::node(*reopened)->instance_id(), worker_.instance_id());
            QCOMPARE(reopened->wsm->ws()->df()->columns(),
                     (QStringList{"distance", "city", "fare", "long_ride"}));
            QCOMPARE(reopened->wsm->ws()->df()->row_count(), 40);
            QVERIFY(!Probe::building_model(*reopened));
            QCOMPARE(pages_asked_->size(), 0);
            // Spaces in the model name turn into underscores in the name counted here: "Long rides
            // abort" is looked up as "Long_rides_abort".
            QCOMPARE(builds_of(QStringLiteral("Long_rides_abort")), 1);
            return;
        }
        QVERIFY(keeper().get_tab(old_id));
        if (button == QLatin1String("ok"))
            QCOMPARE(pages_asked_->size(), 0);
        else
            QCOMPARE(pages_asked_->size(), 1);
        // The build goes on and ends as usual.
        QVERIFY(Probe::building_model(*page));
        // Answers the dialogs that the end of the build brings up, so that none stays open during
        // the wait.
        ModalCloser results;
        QTRY_VERIFY_WITH_TIMEOUT(page->ready() && !Probe::building_model(*page), kBuildEnd);
        // Still one build under this name: neither button started another.
        QCOMPARE(builds_of(QStringLiteral("Long_rides_") + button), 1);
        if (button == QLatin1String("logs")) {
            // The address is the build's log in the worker's home, as Jupyter there serves it.
            const QList<QVariant> a = pages_asked_->first();
            const QString folder = build_folder(*running);
            QVERIFY2(!folder.isEmpty(), qPrintable(running->model_dir));
            const QString log = folder + QStringLiteral("/experiment/build.log");
            QVERIFY(QFile::exists(log));
            QCOMPARE(a[0].toString(), QStringLiteral("jupyter_lab"));
            QCOMPARE(a[1].toString(), QStringLiteral("W-1 nb"));
            // The path is taken relative to the worker's home: with home /h and log
            // /h/m/experiment/build.log, the address is /lab/tree/m/experiment/build.log.
            QCOMPARE(a[5].toString(),
                     QStringLiteral("/lab/tree/") + QDir(worker_.home()).relativeFilePath(log));
            QCOMPARE(a[6].toString(), QStringLiteral("Jupyter notebook on Worker Worker-1"));
        }
    }

    // A forecast built on the worker and predicted there from the result dialog: once it has
    // run, the sample takes the forecast rows and the chart of sales and forecast opens; when
};

QVN_TEST_MAIN(TestWorksheetPageModelStatus)
#include "test_worksheet_page_model_status.moc"
