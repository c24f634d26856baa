// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's Model command against a real local worker, on a headless main window: where
// the command stops before a build, and the configuration and a real build of each kind of
// model the build dialog offers.
#include "worksheet_model_build_case.h"

#include "dialogs/dialogs2_model_status.h"
#include "dialogs/dialogs_time_sample.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include "dialogs/ui_form_modelresultdialog.h"

#include <QCheckBox>
#include <QSpinBox>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;

// Calls the page's Model command directly and judges it by the windows it raises, the worksheet's
// log and build step, and the configuration it makes. One worker serves the whole class, while the
// window is opened and closed around each data row. A ModalCloser has to exist before the command
// is called: the command blocks on its modal windows, so the build dialog can be filled in only
// from the closer's callback. The stop tests then check that nothing was left behind, and
// builds_each_model_type waits on until the result dialog of a finished build has come up.
class TestWorksheetPageModelBuild : public QObject, public qvn_test::ModelBuildCase {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once, before the first test, and skips the tests if it fails. The worker
    // it starts is shared by every row through worker_.
    void initTestCase() { start_worker(); }
    void cleanupTestCase() { stop_worker(); }
    // Runs again for every data row, not just for every test function, so a page opened in one row
    // is not there in the next.
    void init() { open_window(); }
    void cleanup() { close_window_left_open(); }

    // Every way the command ends before a build starts: what the user is shown, in order, and
    // that no build was started.
    void model_command_stops_data() {
        // The key the test body branches on; the row's name serves only for reporting. A new way
        // to stop needs a key here and, where the state must be set up, a branch in
        // model_command_stops().
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("windows"); // titles of the windows shown, in order
        QTest::addColumn<QString>("text");        // part of the last box's text
        const QString build = QStringLiteral("Build AI Models to Predict the Unknown using AutoML");
        // Nothing is set up for this row in the test body: it is the one row for which go_online()
        // is skipped.
        QTest::newRow("offline") << "offline"
                                 << "rides.csv" << QStringList{"Online"}
                                 << "You need to be online for this operation.";
        QTest::newRow("no worker") << "no worker"
                                   << "rides.csv" << QStringList{"Worker required"}
                                   << "This operation requires a Quorvan AI Worker.";
        // The text given here is replaced in the test body, because the real one names a threshold
        // worked out from the memory of the machine running the test.
        QTest::newRow("low memory") << "low memory"
                                    << "rides.csv" << QStringList{"Low memory"} << "available RAM";
        // The whole message is compared, including the worker's name, so the node has to be called
        // Worker-1.
        QTest::newRow("a worker without an AutoML template")
            << "no automl"
            << "rides.csv" << QStringList{"AutoML"}
            << "AutoML is not enabled on Worker-1, unless your admin has manually installed "
               "it.\n\nPlease start a new worker with AutoML features enabled.\n\nWould you "
               "still like to proceed? (Not recommended)";
        // An empty text means the last window is not a message box, and the checks on a box's text
        // are skipped.
        QTest::newRow("cancel") << "cancel"
                                << "rides.csv" << QStringList{build} << "";
        // Three windows: the build dialog, the question it raises when a date column with repeated
        // dates is chosen, and the time sample dialog that follows a Yes.
        QTest::newRow("time sampling")
            << "time sampling"
            << "repeated.csv" << QStringList{build, "Date column is not unique", "time sample"}
            << "";
        // OK with no target: the worksheet tells, after the dialog has closed.
        QTest::newRow("no target")
            << "no target"
            << "rides.csv" << QStringList{build, "Error"} << "Please select target column.";
        // The dialog itself refuses this: OK stays disabled with the reason as its tip.
        QTest::newRow("no date column") << "no date"
                                        << "sales.csv" << QStringList{build} << "";
        // The flag for a build being started is set before the command runs, so the command ends
        // at this box and the build dialog does not come up.
        QTest::newRow("a build starting")
            << "starting"
            << "rides.csv" << QStringList{"Building your AI model"} << "";
    }
    // Sets up the one condition the row is about, runs the command, and compares the windows seen
    // and then the page's state. Conditions that belong to other rows are kept satisfied, so that
    // a different stop does not come first.
    void model_command_stops() {
        QFETCH(QString, stop);
        QFETCH(QString, file);
        QFETCH(QStringList, windows);
        // QFETCH makes a local copy, which lets the low memory row put its own text in place of
        // the column's.
        QFETCH(QString, text);
        // The template names AutoML, in its own letter case, except where the row says not.
        const CloudNodePtr node = templated_node(worker_, stop == QLatin1String("no automl")
                                                              ? QStringLiteral("Basic")
                                                              : QStringLiteral("python AUTOML"));
        if (stop == QLatin1String("low memory")) {
            // The machine's whole memory reported free, under a threshold set two GiB above it.
            const qint64 total = machine_memory_bytes();
            // The division and the threshold below rest on a real figure, so a machine whose
            // memory cannot be read fails here and not later with a confusing text.
            QVERIFY(total > 0);
            node->set_system_stat({.mem_total_bytes = total, .mem_free_bytes = total});
            // Whole GiB, rounded down before adding: a machine with 15.5 GiB gives 15 + 2 = 17
            // GiB. The threshold is thus more than one GiB above all the memory there is, and the
            // warning comes on a machine of any size.
            const qint64 threshold = (total / kGiB + 2) * kGiB;
            app_prefs_glbl()._save_value(QStringLiteral("cloud"),
                                         QStringLiteral("warn_for_low_ram_model_container"),
                                         threshold);
            // The number in the message is the threshold, not the memory that is free: 17 in the
            // example above.
            text = QStringLiteral("This Worker has less than %1GB available RAM\n\n")
                       .arg(total / kGiB + 2);
        }
        WorksheetPage* page = file == QLatin1String("rides.csv") ? open_on_worker(file, node)
                                                                 : open_dated(file, node);
        QVERIFY(page);
        // The other rows need the connection to get as far as the stop they are about.
        if (stop != QLatin1String("offline"))
            QVERIFY(go_online());
        // The page is opened on the worker first and loses it only now, so the command meets a
        // loaded worksheet without a node. The node is put back at the end of the test.
        if (stop == QLatin1String("no worker"))
            Probe::node(*page) = nullptr;
        if (stop == QLatin1String("starting"))
            Probe::model_build_starting(*page) = true;

        // Filled by answer_next_box() with the title of the box answered from inside the callback,
        // which the closer's own list does not hold.
        QStringList titles;
        // Stays empty unless the time sample dialog was really shown, which tells "not shown" from
        // "shown with no columns".
        std::optional<QStringList> time_sample_columns;
        // Starts as true so that the check for false further down passes only if the dialog was
        // seen and reported it.
        bool time_sample_visualize = true;
        // The callback gets each window the closer meets; those it leaves open are closed with
        // Escape. A QVERIFY that fails in here returns from the callback only: the test is marked
        // as failed, but the command and the code after it still run.
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (auto* ts = qobject_cast<TimeSampleDialog*>(w)) {
                // Read while the dialog is still open, since it is gone by the time the command
                // returns.
                time_sample_columns =
                    QStringList{ts->date_column_name(), ts->summary_column_name()};
                time_sample_visualize = ts->visualize_now();
                return;
            }
            auto* dialog = qobject_cast<BuildModelDialog*>(w);
            // Message boxes end up here and are left to the closer's Escape.
            if (!dialog)
                return;
            Ui::Form_build_model_dialog& ui = *BuildModelDialogProbe::ui(*dialog);
            if (stop == QLatin1String("time sampling")) {
                ui.model_option_time_series_button->click();
                QVERIFY(choose(ui.target_combo, QStringLiteral("sales")));
                // Has to be set up before the date column is chosen. The question comes up inside
                // that choice, and choose() cannot return until somebody has answered it.
                answer_next_box(QMessageBox::Yes, &titles);
                QVERIFY(choose(ui.date_column_combo, QStringLiteral("day")));
                QVERIFY(!dialog->isVisible()); // it closed itself
            } else if (stop == QLatin1String("no target")) {
                // Index 0 is the entry for no target. OK stays enabled for it, unlike for a
                // missing date column, so the refusal comes from the worksheet once the dialog is
                // gone.
                ui.target_combo->setCurrentIndex(0);
                QPushButton* ok = ui.buttonBox->button(QDialogButtonBox::Ok);
                QVERIFY(ok->isEnabled());
                QTest::mouseClick(ok, Qt::LeftButton);
                QVERIFY(!dialog->isVisible());
            } else if (stop == QLatin1String("no date")) {
                ui.model_option_time_series_button->click();
                QVERIFY(choose(ui.target_combo, QStringLiteral("sales")));
                // Index 0 again means nothing chosen, this time for a date column that a time
                // series cannot do without.
                ui.date_column_combo->setCurrentIndex(0);
                QPushButton* ok = ui.buttonBox->button(QDialogButtonBox::Ok);
                QTest::mouseClick(ok, Qt::LeftButton);
                // Return in a line edit is the other way to accept a dialog. Both the click and
                // the key must leave it open while OK is disabled.
                QTest::keyClick(ui.model_name_edit, Qt::Key_Return);
                QVERIFY(dialog->isVisible());
                QVERIFY(!ok->isEnabled());
                QCOMPARE(ok->toolTip(), QStringLiteral("Please select date column."));
                // The dialog has refused to close by OK, so the test leaves through Cancel; that
                // also shows that Cancel works while OK is disabled.
                QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            } else {
                QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            }
        });
        // Taken just before the command, because opening the file may have logged entries of its
        // own. Only the difference matters.
        const qsizetype log_entries = page->wsm->ws()->activity_log_list().size();
        Probe::_on_model(*page);

        // What the user saw: the closer's windows, with the box answered inside the dialog.
        QStringList seen = closer.titles();
        // The box was raised from the build dialog, which is entry 0, so it belongs at 1: {build,
        // time sample} becomes {build, "Date column is not unique", time sample}.
        if (!titles.isEmpty())
            seen.insert(1, titles.first());
        if (time_sample_columns) // its title is its own; it is named by its part here
            seen.replaceInStrings(closer.seen.last().title, QStringLiteral("time sample"));
        QCOMPARE(seen, windows);
        if (!text.isEmpty()) {
            // Checked before the text, so that a dialog shown in place of the expected box is
            // reported as such.
            QVERIFY(closer.seen.last().is_message_box);
            QVERIFY2(closer.seen.last().text.contains(text), qPrintable(closer.seen.last().text));
        }
        // A question is answered No by default; Escape gives the same.
        if (closer.seen.last().is_message_box && closer.seen.last().title != QLatin1String("Error"))
            QCOMPARE(closer.seen.last().default_button,
                     stop == QLatin1String("offline") || stop == QLatin1String("no worker")
                         ? QMessageBox::Yes
                         : QMessageBox::No);

        // No build: no job, no step, the page as it was.
        QVERIFY(!page->wsm->ws()->build_model_step);
        QVERIFY(!Probe::building_model(*page));
        // The command must neither set this flag on its way out nor clear it: it is true only in
        // the row where the test itself set it.
        QCOMPARE(Probe::model_build_starting(*page), stop == QLatin1String("starting"));
        QCOMPARE(page->ready(), true);
        // A command that stops leaves no entry in the activity log.
        QCOMPARE(page->wsm->ws()->activity_log_list().size(), log_entries);
        // The one stop that leaves something behind: the Model command is queued to come back, as
        // a time series, after the summary.
        if (stop == QLatin1String("time sampling")) {
            // The model command waits for the summary step, on the two columns chosen.
            QCOMPARE(time_sample_columns.value_or(QStringList()), (QStringList{"day", "sales"}));
            QVERIFY(!time_sample_visualize);
            const std::optional<FutureAction> queued = Probe::_peek_at_future_action(*page);
            QVERIFY(queued);
            QVERIFY(queued->future_action_type == FutureActionType::MODEL_TIME_SERIES);
            // Date column first and summary column second, the order the time sample dialog gave
            // them in.
            QCOMPARE(queued->extra_params->value("selected_column_list").toStringList(),
                     (QStringList{"day", "sales"}));
        } else {
            // Nothing may be queued by the other stops, or a command the user gave up would start
            // by itself later.
            QVERIFY(!Probe::_peek_at_future_action(*page));
        }
        Probe::model_build_starting(*page) = false;
        // Undoes what the "no worker" and "starting" rows did to the page, before cleanup() closes
        // the window.
        Probe::node(*page) = node;
    }

    // The AutoML question comes only for a worker whose template's name lacks "automl" in any
    // letter case; Yes goes on to the build dialog.
    void automl_question_by_template_data() {
        QTest::addColumn<bool>("has_template");
        QTest::addColumn<QString>("template_name");
        QTest::addColumn<int>("answer");
        // Whether the question is expected, and in the next column whether the build dialog is.
        // Only a No to the question keeps the dialog away.
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("dialog");
        // The answer No matters even where no question is expected: should one come up after all,
        // its title would be in the list and the dialog's would be missing.
        QTest::newRow("AutoML in the name")
            << true << "Standard AutoML" << int(QMessageBox::No) << false << true;
        QTest::newRow("lower case") << true << "automl" << int(QMessageBox::No) << false << true;
        // A worker with no template at all is not asked about, while one whose template has an
        // empty name is, as the last row shows. The two must not be merged into one case.
        QTest::newRow("no template") << false << "" << int(QMessageBox::No) << false << true;
        QTest::newRow("no AutoML, No") << true << "Spark" << int(QMessageBox::No) << true << false;
        QTest::newRow("no AutoML, Yes") << true << "Spark" << int(QMessageBox::Yes) << true << true;
        QTest::newRow("an empty name") << true << "" << int(QMessageBox::No) << true << false;
    }
    void automl_question_by_template() {
        QFETCH(bool, has_template);
        QFETCH(QString, template_name);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, dialog);
        // The template column is used only if has_template is set; otherwise nullopt is passed,
        // which is not the same as an empty name.
        const CloudNodePtr node = templated_node(
            worker_, has_template ? std::optional<QString>(template_name) : std::nullopt);
        WorksheetPage* page = open_on_worker(QStringLiteral("rides.csv"), node);
        QVERIFY(page);
        QVERIFY(go_online());
        // The question comes before the dialog, so the titles are added in that order: "Spark"
        // with Yes gives both, "Spark" with No gives "AutoML" alone.
        QStringList windows;
        if (asked)
            windows << QStringLiteral("AutoML");
        if (dialog)
            windows << QStringLiteral("Build AI Models to Predict the Unknown using AutoML");
        ModalCloser closer(ModalCloser::answer(QMessageBox::StandardButton(answer)));
        Probe::_on_model(*page);
        QCOMPARE(closer.titles(), windows);
        if (asked) {
            QCOMPARE(closer.seen.first().buttons, QMessageBox::Yes | QMessageBox::No);
            // Proceeding is not recommended by the message, so the button that Return would press
            // has to be No.
            QCOMPARE(closer.seen.first().default_button, QMessageBox::No);
        }
        // Holds for the rows that reach the dialog as well, because no target is chosen and no
        // build is confirmed there.
        QVERIFY(!page->wsm->ws()->build_model_step);
    }

    // A worker short of memory: the question comes at every build, whichever worksheet builds
    // and whatever was answered before.
    void low_memory_is_asked_at_every_build() {
        // The template names AutoML, so the memory question is the only one that can come before
        // the build dialog.
        const CloudNodePtr node = templated_node(worker_, QStringLiteral("python AUTOML"));
        const qint64 total = machine_memory_bytes();
        QVERIFY(total > 0);
        node->set_system_stat({.mem_total_bytes = total, .mem_free_bytes = total});
        // Saved once for all four rounds: the setting and the node's figures stay the same, so a
        // change in the windows could come only from a remembered answer.
        app_prefs_glbl()._save_value(QStringLiteral("cloud"),
                                     QStringLiteral("warn_for_low_ram_model_container"),
                                     (total / kGiB + 2) * kGiB);
        WorksheetPage* first = open_on_worker(QStringLiteral("rides.csv"), node);
        QVERIFY(first);
        QVERIFY(go_online());
        const QString build = QStringLiteral("Build AI Models to Predict the Unknown using AutoML");
        // Answers, in turn: No, Yes, then No on the same worksheet and on another one.
        const struct {
            QMessageBox::StandardButton answer;
            bool other_sheet;
            // The Yes of the second round is the one that might be remembered. The third round
            // asks on the same worksheet and the fourth on another page of the same node, so an
            // answer kept by either would show.
            QStringList windows;
        } rows[] = {{QMessageBox::No, false, {"Low memory"}},
                    {QMessageBox::Yes, false, {"Low memory", build}},
                    {QMessageBox::No, false, {"Low memory"}},
                    {QMessageBox::No, true, {"Low memory"}}};
        for (const auto& row : rows) {
            WorksheetPage* page =
                row.other_sheet ? open_on_worker(QStringLiteral("rides.csv"), node) : first;
            QVERIFY(page);
            // A new closer for each round, so that its titles hold the windows of that round only.
            ModalCloser closer(ModalCloser::answer(row.answer));
            Probe::_on_model(*page);
            QCOMPARE(closer.titles(), row.windows);
            QVERIFY(!page->wsm->ws()->build_model_step);
        }
    }

    // The configuration the command makes for each kind of model, and a real build of it on the
    // worker, polled to its end.
    void builds_each_model_type_data() {
        QTest::addColumn<QString>("file");
        // Picks the button clicked in the dialog. Any value other than the three named kinds falls
        // through to the objective button.
        QTest::addColumn<QString>("option"); // objective, time series, anomaly, clustering
        // Chosen only if not empty; the rows for time series, anomaly and clustering leave that
        // combo alone.
        QTest::addColumn<QString>("technique");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("name");     // typed; "" clears the field
        QTest::addColumn<QString>("exp_name"); // typed; "" clears the field
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<int>("segments");
        // Typed as text and compared as a number: "30" must arrive in the configuration as 30.
        QTest::addColumn<QString>("samples");
        QTest::addColumn<QString>("desc");
        QTest::addColumn<bool>("explain");
        QTest::addColumn<QString>("summarise"); // a time sampling frequency run first, or ""
        // Expected.
        QTest::addColumn<QString>("model_name");
        QTest::addColumn<QString>("problem_type");
        // "-" and -1 stand for an optional that is not set. The test gets them with value_or(), so
        // an empty string or a zero in the configuration is still told apart from nothing.
        QTest::addColumn<QString>("conf_target"); // "-": none
        QTest::addColumn<QString>("time_feature");
        QTest::addColumn<int>("num_clusters");      // -1: none
        QTest::addColumn<int>("feature_selection"); // -1: none
        QTest::addColumn<QString>("log_exp_name");
        // What the command sends, as against the next column, which is what the finished build
        // reports. For sales.csv nothing is sent and the worker comes back with "D".
        QTest::addColumn<QString>("conf_frequency");  // "-": none
        QTest::addColumn<QString>("built_frequency"); // the worker's, "-": none
        QTest::addColumn<QString>("horizon_unit");    // the result dialog's, beside the horizon

        // The row where the model and the experiment have names of their own, which shows that the
        // one does not overwrite the other.
        QTest::newRow("regression") << "rides.csv"
                                    << "objective"
                                    << "Regression"
                                    << "fare"
                                    << ""
                                    << "Fares"
                                    << "fare runs"
                                    << "lr" << 0 << "30"
                                    << "fares by distance" << true << ""
                                    << "Fares"
                                    << "REGRESSION"
                                    << "fare"
                                    << "-" << -1 << 60 << "fare runs"
                                    << "-"
                                    << "-"
                                    << "periods";
        // Both names are cleared. The model's is then made from the target, "long_ride" giving
        // "long_ride prediction", and the experiment takes the model's name.
        QTest::newRow("classification, default names") << "rides.csv"
                                                       << "objective"
                                                       << "Classification"
                                                       << "long_ride"
                                                       << ""
                                                       << ""
                                                       << ""
                                                       << "dt" << 0 << "40"
                                                       << "" << false << ""
                                                       << "long_ride prediction"
                                                       << "CLASSIFICATION"
                                                       << "long_ride"
                                                       << "-" << -1 << 60 << "long_ride prediction"
                                                       << "-"
                                                       << "-"
                                                       << "periods";
        // Feature selection is expected to be absent although the test sets its spin box to 60 for
        // every row: the value goes into the configuration only for regression and classification.
        QTest::newRow("time series") << "sales.csv"
                                     << "time series"
                                     << ""
                                     << "sales"
                                     << "day"
                                     << ""
                                     << ""
                                     << "naive" << 0 << "40"
                                     << "" << false << ""
                                     << "sales prediction"
                                     << "TIME_SERIES"
                                     << "sales"
                                     << "day" << -1 << -1 << "sales prediction"
                                     << "-"
                                     << "D"
                                     << "daily";
        // With no target to build a name from, the default is a fixed text, and the configuration
        // has no target either.
        QTest::newRow("anomaly, default name") << "rides.csv"
                                               << "anomaly"
                                               << ""
                                               << ""
                                               << ""
                                               << ""
                                               << ""
                                               << "iforest" << 0 << "40"
                                               << "" << false << ""
                                               << "Anomaly Detection"
                                               << "ANOMALY"
                                               << "-"
                                               << "-" << -1 << -1 << "Anomaly Detection"
                                               << "-"
                                               << "-"
                                               << "periods";
        // One blank counts as a name: it is neither trimmed nor replaced by a default, and the
        // experiment name follows it. This is also the only row with segments, 3 of them, which
        // must arrive as num_clusters.
        QTest::newRow("clustering, a name of one blank") << "rides.csv"
                                                         << "clustering"
                                                         << ""
                                                         << ""
                                                         << ""
                                                         << " "
                                                         << ""
                                                         << "kmeans" << 3 << "40"
                                                         << "" << false << ""
                                                         << " "
                                                         << "CLUSTERING"
                                                         << "-"
                                                         << "-" << 3 << -1 << " "
                                                         << "-"
                                                         << "-"
                                                         << "periods";
        // The dates repeat in this file, so the daily summary is run first. Its frequency is then
        // known to the worksheet and is sent as "D", where the plain time series row sends none.
        QTest::newRow("time series over a daily summary") << "repeated.csv"
                                                          << "time series"
                                                          << ""
                                                          << "sales"
                                                          << "day"
                                                          << "Daily sales"
                                                          << ""
                                                          << "naive" << 0 << "10"
                                                          << "" << false << "D"
                                                          << "Daily sales"
                                                          << "TIME_SERIES"
                                                          << "sales"
                                                          << "day" << -1 << -1 << "Daily sales"
                                                          << "D"
                                                          << "D"
                                                          << "daily";
        // pandas infers the weekday a weekly series falls on.
        QTest::newRow("time series, weekly") << "weekly.csv"
                                             << "time series"
                                             << ""
                                             << "sales"
                                             << "day"
                                             << "Weekly sales"
                                             << ""
                                             << "naive" << 0 << "30"
                                             << "" << false << ""
                                             << "Weekly sales"
                                             << "TIME_SERIES"
                                             << "sales"
                                             << "day" << -1 << -1 << "Weekly sales"
                                             << "-"
                                             << "W-SUN"
                                             << "weekly";
    }

    // Fills in the dialog from the row, checks the configuration as soon as the command returns,
    // then waits for the worker and checks what came back and what is on disk.
    void builds_each_model_type() {
        QFETCH(QString, file);
        QFETCH(QString, option);
        QFETCH(QString, technique);
        QFETCH(QString, target);
        QFETCH(QString, date);
        QFETCH(QString, name);
        QFETCH(QString, exp_name);
        QFETCH(QString, algorithm);
        QFETCH(int, segments);
        QFETCH(QString, samples);
        QFETCH(QString, desc);
        QFETCH(bool, explain);
        QFETCH(QString, summarise);
        QFETCH(QString, model_name);
        QFETCH(QString, problem_type);
        QFETCH(QString, conf_target);
        QFETCH(QString, time_feature);
        QFETCH(int, num_clusters);
        QFETCH(int, feature_selection);
        QFETCH(QString, log_exp_name);
        QFETCH(QString, conf_frequency);
        QFETCH(QString, built_frequency);
        QFETCH(QString, horizon_unit);

        WorksheetPage* page =
            file == QLatin1String("rides.csv") ? open_on_worker(file) : open_dated(file);
        QVERIFY(page);
        // Done before the Model command, since choosing a date column with repeated dates would
        // bring up the question tested in model_command_stops() and no build.
        if (!summarise.isEmpty())
            and_wait(*page, [&] {
                Probe::_run_step(*page,
                                 std::make_shared<Step>(
                                     StepType::TIME_SAMPLE,
                                     StepParams{{StepParam::TIME_SAMPLE_DATE_COL, "day"},
                                                {StepParam::TIME_SAMPLE_SUMMARY_COL, "sales"},
                                                {StepParam::TIME_SAMPLE_AGG_METHOD, "sum"},
                                                {StepParam::TIME_SAMPLE_FREQUENCY, summarise}}));
            });
        // The step's thread can outlast the moment the page says it is ready, so both are waited
        // for before a build is asked for.
        QTRY_VERIFY_WITH_TIMEOUT(page->ready() && !Probe::current_step_node_thread(*page), kEnd);
        QVERIFY(go_online());
        // The pause between two status checks of the build, set before the command so that it
        // holds from the first check on.
        Build::model_check_delay_msec(*page) = 200;

        // Counts the build dialogs confirmed, to catch a command that shows none or comes back
        // with a second one.
        int builds = 0;
        // Set from the callback when the result dialog appears, long after the command has
        // returned. The wait further down ends on it.
        std::shared_ptr<ModelConfig> shown;
        QString shown_unit;
        // One closer for both windows. It has to live until the end of the test, because the
        // result dialog comes up during the wait for the build.
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (auto* result = qobject_cast<ModelResultDialog*>(w)) {
                shown = result->model_conf; // closed without next steps
                // Copied out now, as the label goes away with the dialog.
                shown_unit = ModelResultDialogProbe::ui(*result)->frequency_label->text();
                return;
            }
            auto* dialog = qobject_cast<BuildModelDialog*>(w);
            if (!dialog)
                return;
            ++builds;
            Ui::Form_build_model_dialog& ui = *BuildModelDialogProbe::ui(*dialog);
            // The kind comes first, because it decides which of the fields below are used, such as
            // the combo or the free text for the algorithm.
            if (option == QLatin1String("time series"))
                ui.model_option_time_series_button->click();
            else if (option == QLatin1String("anomaly"))
                ui.model_option_anomaly_detection_button->click();
            else if (option == QLatin1String("clustering"))
                ui.model_option_clustering_button->click();
            else
                ui.model_option_predict_objective_button->click();
            if (!target.isEmpty())
                QVERIFY(choose(ui.target_combo, target));
            if (!date.isEmpty())
                QVERIFY(choose(ui.date_column_combo, date));
            if (!technique.isEmpty())
                QVERIFY(choose(ui.modeling_type_combo, technique));
            // These two kinds offer their algorithms in a list, found by the item's data and not
            // by the text shown. findData() gives -1 for an unknown one, which the check catches
            // before it can clear the combo.
            if (option == QLatin1String("anomaly") || option == QLatin1String("clustering")) {
                const int at = ui.limit_models_combo->findData(algorithm);
                QVERIFY(at >= 0);
                ui.limit_models_combo->setCurrentIndex(at);
            } else {
                ui.limit_models_edit->setText(algorithm);
            }
            if (segments > 0)
                ui.number_of_clusters_spinbox->setValue(segments);
            // Set for every kind on purpose, so that the kinds without feature selection have a
            // value to leave out.
            ui.feature_selection_spinbox->setValue(60);
            // Set after the target, so that OK finds exactly the row's text. An empty one is what
            // leads to the default names.
            ui.model_name_edit->setText(name);
            ui.log_exp_name_edit->setText(exp_name);
            ui.training_samples_edit->setText(samples);
            ui.model_desc_text_edit->setPlainText(desc);
            ui.explain_check->setChecked(explain);
            // The worker's own tracking service, which needs no key; hence the check below that
            // the configuration has none.
            QVERIFY(choose(ui.experiment_svc_combo, QStringLiteral("Inside Worker")));
            QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        Probe::_on_model(*page);
        QCOMPARE(builds, 1);

        // The configuration sent, and the page while the build starts.
        const std::shared_ptr<ModelConfig> conf =
            Probe::active_model_build_task_model_config(*page);
        QVERIFY(conf);
        QCOMPARE(conf->model_name, model_name);
        QCOMPARE(conf->problem_type, problem_type);
        QCOMPARE(conf->target.value_or("-"), conf_target);
        QCOMPARE(conf->time_feature.value_or("-"), time_feature);
        QCOMPARE(conf->time_frequency.value_or("-"), conf_frequency);
        QCOMPARE(conf->num_clusters.value_or(-1), num_clusters);
        QCOMPARE(conf->feature_selection_percent.value_or(-1), feature_selection);
        QCOMPARE(conf->log_exp_name, log_exp_name);
        QCOMPARE(conf->limit_to_models.value_or("-"), algorithm);
        QCOMPARE(conf->re_sample_size.value_or(-1), samples.toLongLong());
        // A description left empty is expected as nothing at all, not as an empty string.
        QCOMPARE(conf->model_desc.value_or("-"), desc.isEmpty() ? QStringLiteral("-") : desc);
        QCOMPARE(conf->explain, explain);
        QVERIFY(!conf->use_gpu);
        QVERIFY(!conf->sensitive_features);
        QVERIFY(!conf->setup_params && !conf->tune_params);
        QVERIFY(!conf->log_experiment_service_key); // the worker's own service
        QCOMPARE(conf->node_name.value_or("-"), QStringLiteral("Worker-1"));
        QCOMPARE(conf->node_instance_id.value_or("-"), worker_.instance_id());
        QVERIFY(!conf->user_name.isEmpty());
        const StepPtr build_step = page->wsm->ws()->build_model_step;
        QVERIFY(build_step);
        // The build is a step of its own type that carries the configuration in its parameters.
        QCOMPARE(build_step->step_type, StepType::NODE_MODEL_BUILD);
        // Compares the pointers: the step must share the very object the page is working with, not
        // hold an equal copy.
        QVERIFY(build_step->step_params.value(StepParam::MODEL_CONF).value<ModelConfigPtr>() ==
                conf);
        // The running build is kept beside the worksheet's steps and not among them.
        QVERIFY(!page->wsm->ws()->step_list().contains(build_step));
        QVERIFY(!page->ready());
        // The page is busy, yet the Model action stays enabled while the build is running.
        QVERIFY(Build::model_action_enabled(*page));
        // Off while the build runs and expected on again at the end, once the page is ready.
        QVERIFY(!Probe::keep_heart_beat_on(*page));

        // Built on the worker and shown.
        QTRY_VERIFY_WITH_TIMEOUT(shown, kBuildEnd);
        QCOMPARE(shown->state, CoreDef::MODEL_STATE_COMPLETED);
        QVERIFY2(shown->errors.isEmpty(), qPrintable(shown->errors));
        // The build was limited to one algorithm, which makes the winner known beforehand.
        QCOMPARE(shown->final_model, algorithm);
        QCOMPARE(shown->model_name, model_name);
        QCOMPARE(shown->time_frequency.value_or("-"), built_frequency);
        QCOMPARE(shown_unit, horizon_unit);
        // Empty if no folder is found for the build; the version name is printed then, to help
        // look for it.
        const QString folder = build_folder(*shown);
        QVERIFY2(!folder.isEmpty(), qPrintable(shown->version_name));
        QVERIFY(QFile::exists(folder + QStringLiteral("/model.joblib")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/experiment/build.log")));
        // Waited for and not checked at once: the result is seen while its dialog is still open,
        // and the page gets ready only afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QVERIFY(!Probe::building_model(*page));
        QVERIFY(Probe::keep_heart_beat_on(*page));
        // Built once: the status checks never start another build.
        QCOMPARE(QDir(QFileInfo(folder).path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
                 1);
    }

    // The buttons of the status dialog of a running build: Abort reopens the worksheet on the
    // same worker in a new page; the log button asks for the build log in Jupyter; Ok does
};

// The class is declared in this source file, so the moc output for it has to be included here,
// after the class, for its Q_OBJECT parts to be compiled.
QVN_TEST_MAIN(TestWorksheetPageModelBuild)
#include "test_worksheet_page_model_build.moc"
