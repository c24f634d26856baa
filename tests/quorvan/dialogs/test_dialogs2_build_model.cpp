// SPDX-License-Identifier: GPL-3.0-or-later
// The model build dialog over a real worksheet (a 100-row file of every kind of column, and an
// empty one) and a real region's experiment services: the layout of each model option, the
// column lists, the algorithm choice and its warning, the parameter texts read without running
// anything, the automatic names, the technique guess, time sampling, fairness and the
// training-sample box that OK follows.
#include "dialogs/dialogs2_build_model.h"
#include "dialogs/ui_form_buildmodeldialog.h"
#include "foundation/app_prefs.h"
#include "foundation/job_manager.h"
#include "platform/shared.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/util.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/local_file.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "support/dialogs_probe.h"
#include "support/form_checks.h"
#include "support/job_runner.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/region_fixture.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"
#include "worksheet/worksheet_page_threads.h"

#include <QInputDialog>
#include <QJsonArray>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quorvan;
using quorvancore::ExperimentService;
using quorvancore::ModelType;
using quorvancore::WorksheetManager;
using quorvancore::WorksheetManagerPtr;
using qvn_test::ModalCloser;
using shared::AppDef;
// The form and the option handlers are private: the test reaches them through the dialog probe.

Q_DECLARE_METATYPE(quorvan::ModelOption)
Q_DECLARE_METATYPE(std::optional<quorvan::ModelOption>)

namespace {

// 100 rows: whole numbers with 4, 5, 29, 30 and 100 distinct values, a float, true/false,
// text, a unique date, a date where each day repeats, a time span and a category; "x,y" has a
// comma in its name.
QString write_fixture_csv(const QString& path, int rows) {
    // Returns the path it was given, or an empty string when the file cannot be opened. On the way
    // out the stream is destroyed before the file, since it was declared later, so its buffered
    // text reaches the file before that closes.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
        return {};
    QTextStream out(&f);
    // The quotes keep "x,y" one column name, so the header has 15 names for the 15 values in each
    // row.
    out << "id,g4,g5,g29,g30,amount,IsChurn,city,signup,order_day,wait,segment,age,\"x,y\",race\n";
    const char* cities[] = {"Oslo", "Lima", "Pune", "Kyiv"};
    for (int i = 0; i < rows; ++i) {
        // The remainders set the number of distinct values, and i / 4 is a whole-number division,
        // so each order_day covers four rows. Row 5 reads
        // 5,1,0,5,5,6.25,False,Lima,2024-01-06,2024-01-02,5 hours,gold,25,5,a. Changing a divisor
        // changes what the technique and time sampling tests expect.
        out << i << ',' << i % 4 << ',' << i % 5 << ',' << i % 29 << ',' << i % 30 << ','
            << (i * 1.25) << ',' << (i % 3 == 0 ? "True" : "False") << ',' << cities[i % 4] << ','
            << QDate(2024, 1, 1).addDays(i).toString(Qt::ISODate) << ','
            << QDate(2024, 1, 1).addDays(i / 4).toString(Qt::ISODate) << ',' << (i % 7) << " hours,"
            << (i % 2 ? "gold" : "basic") << ',' << 20 + i % 50 << ',' << i % 9 << ','
            << (i % 2 ? "a" : "b") << '\n';
    }
    return path;
}

// Gives back null when the load fails, so callers check the pointer before using it. Each call
// makes a manager of its own, and two loads of one file can then be changed apart.
WorksheetManagerPtr load_worksheet(const QString& path) {
    auto wsm = std::make_shared<WorksheetManager>();
    quorvancore::OPResult loaded;
    // The result is captured by reference and read right after the call, which relies on in_job
    // finishing the work before it returns.
    qvn_test::in_job([&] {
        loaded = wsm->load(
            std::make_shared<quorvancore::LocalFileConnConf>(path, QStringLiteral("ALL")));
    });
    if (!loaded.success())
        return nullptr;
    return wsm;
}

// The kinds a file cannot carry are set by a code step, as a user would.
bool type_columns(const WorksheetManagerPtr& wsm, const QString& more = {}) {
    // `more` runs before the conversions and is joined on as it is, so it must end with a newline.
    // With df.head(0) the rows go first and the conversions then set the types of empty columns.
    const QString code =
        more + QStringLiteral("df['signup'] = pd.to_datetime(df['signup'])\n"
                              "df['order_day'] = pd.to_datetime(df['order_day'])\n"
                              "df['wait'] = pd.to_timedelta(df['wait'])\n"
                              "df['segment'] = df['segment'].astype('category')\n");
    // The new step is appended to the steps the worksheet already has, and the whole list is run,
    // not the new step alone.
    quorvancore::StepList steps = wsm->ws()->step_list();
    steps << std::make_shared<quorvancore::Step>(
        quorvancore::StepType::RUN_CODE,
        quorvancore::StepParams{
            {quorvancore::StepParam::CODE_BLOCK, quorvancore::Step::encode_code(code)}});
    QList<quorvancore::OPResult> results;
    qvn_test::in_job([&] { results = wsm->run_step_list(steps, true); });
    // Every step reports its own result, and one failure is enough to make the worksheet unfit for
    // the tests.
    for (const auto& r : results)
        if (!r.success())
            return false;
    return true;
}

// An empty list with a type of its own. It sets the dialog's option to "a list with nothing in
// it", which differs from leaving the option unset, and it gives both branches of the conditional
// that uses it the same type.
const QList<ExperimentService> kNoServices;

// Filled once by initTestCase and then shared, so tests read the worksheets and services but must
// not change them. The folder is declared first and so removed last, after the worksheets loaded
// from it are gone.
struct Fixture {
    QTemporaryDir dir;
    WorksheetManagerPtr wsm;
    // The same columns and types as `wsm`, with no rows.
    WorksheetManagerPtr empty;
    // The order of the three services matters: the first, exp-a, is the one the dialog falls back
    // to when the remembered key matches none of them.
    qvn_test::RegionFixture region{qvn_test::RegionFixtureOptions{
        .extra_settings =
            QJsonObject{{"experiment_services",
                         QJsonArray{QJsonObject{{"key", "exp-a"}, {"name", "Team experiments"}},
                                    QJsonObject{{"key", "exp-b"}, {"name", "Shared experiments"}},
                                    QJsonObject{{"key", "exp-c"}, {"name", "Archive"}}}}}}};
    // Copied from the finished job in initTestCase, and empty until then.
    QList<ExperimentService> services;
};

// Keeps the order of the list, so a comparison with the result checks order as well as content.
QStringList item_texts(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Used for the labels of test rows, where a missing starting option needs a word too.
QString option_name(std::optional<ModelOption> o) {
    return o ? name(*o) : QStringLiteral("none");
}

} // namespace

// The tests share one fixture, and those that need a dialog build their own through make(), so no
// choice made in one dialog carries over to the next. What can carry over is the stored
// application preferences, which the tests that set them put back.
class TestDialogs2BuildModel : public QObject {
    Q_OBJECT
    Fixture fx;

    // A null worksheet stands for the shared 100-row one. The tab name matters because automatic
    // model names are made from it. The dialog gets no parent, so the returned pointer is its only
    // owner.
    std::unique_ptr<BuildModelDialog> make(const BuildModelDialogOptions& options = {},
                                           const QString& tab = QStringLiteral("churn"),
                                           WorksheetManagerPtr wsm = {}) {
        auto d = std::make_unique<BuildModelDialog>(nullptr, wsm ? wsm : fx.wsm, tab, options);
        return d;
    }

private Q_SLOTS:
    // Builds everything the other tests rely on. When a check fails here, Qt Test runs none of
    // them, so they need not test the fixture again.
    void initTestCase() {
        QVERIFY(fx.dir.isValid());
        fx.wsm = load_worksheet(write_fixture_csv(fx.dir.filePath("sales.csv"), 100));
        QVERIFY(fx.wsm);
        QVERIFY(type_columns(fx.wsm));
        // A file without rows is refused; a worksheet can still lose all its rows to a step.
        fx.empty = load_worksheet(fx.dir.filePath("sales.csv"));
        // Loaded from the same file into a second manager, so dropping its rows leaves `fx.wsm`
        // whole.
        QVERIFY(fx.empty);
        QVERIFY(type_columns(fx.empty, QStringLiteral("df = df.head(0)\n")));
        QCOMPARE(fx.empty->ws()->df()->row_count(), 0);
        // The services as the worksheet page lists them: its job against the region.
        QVERIFY(fx.region.start());
        // Declared before the job, and so still alive when the job is destroyed.
        QObject owner;
        GetExperimentServicesThread job(&owner, qvn_test::logged_in_region(fx.region));
        ThreadManager manager;
        bool finished = false;
        // The callback only raises a flag. The waiting macro below keeps the event loop turning so
        // that the callback can arrive, and gives up after 60 seconds.
        manager.start(&job, [&](GetExperimentServicesThread&) { finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);
        QVERIFY2(job.success(), qPrintable(job.op_result().msg));
        // Copied out, since the job is a local that ends with this function.
        fx.services = *job.experiment_services();
        QCOMPARE(fx.services.size(), 3);
        // Starts the tests with no remembered service, whatever the preferences held before.
        app_prefs_glbl().set_cloud__last_used_experiment_service_key(std::nullopt);
    }

    // Pins the column types the rest depends on: the split into target and date lists and the
    // technique guess both go by type. If a conversion step changed, this test would show it
    // before the others failed for less obvious reasons.
    void the_fixture_has_every_kind_of_column() {
        const auto& df = *fx.wsm->ws()->df();
        QCOMPARE(df.row_count(), 100);
        const auto type_of = [&](const char* c) {
            return df.dtype_name(df.column_index(QString::fromLatin1(c)));
        };
        QCOMPARE(type_of("id"), QStringLiteral("int64"));
        // Only the start of the name is compared for floats, dates and time spans, because the
        // rest carries a width or a unit that does not matter here.
        QVERIFY(type_of("amount").startsWith(QLatin1String("float")));
        QCOMPARE(type_of("IsChurn"), QStringLiteral("bool"));
        QCOMPARE(type_of("city"), QStringLiteral("object"));
        QVERIFY(type_of("signup").startsWith(QLatin1String("datetime64")));
        QVERIFY(type_of("wait").startsWith(QLatin1String("timedelta64")));
        QCOMPARE(type_of("segment"), QStringLiteral("category"));
    }

    // Each option from each starting option: rows shown, caption and form of the algorithm
    // choice, the automatic name, the one styled button and the description.
    void options_lay_the_dialog_out_data() {
        QTest::addColumn<std::optional<ModelOption>>("initial");
        QTest::addColumn<int>("clicked");
        // Five starting states times four clicks give 20 rows, among them clicks on the option
        // that is already current, which must leave the same layout as a real change.
        const std::optional<ModelOption> starts[] = {std::nullopt, ModelOption::PREDICT_OBJECTIVE,
                                                     ModelOption::TIME_SERIES, ModelOption::ANOMALY,
                                                     ModelOption::CLUSTERING};
        for (const auto& start : starts)
            for (int clicked = 0; clicked < 4; ++clicked)
                QTest::addRow("%s then %d", qPrintable(option_name(start)), clicked)
                    << start << clicked;
    }
    void options_lay_the_dialog_out() {
        QFETCH(std::optional<ModelOption>, initial);
        QFETCH(int, clicked);
        // What one option should show. `container` is false just for anomaly detection, which uses
        // none of the target, date and cluster widgets. `technique` covers the technique list, the
        // fairness fields and feature selection together, since they appear and vanish as one
        // group.
        struct Row {
            ModelOption option;
            const char* button;
            bool target, date, clusters, container, technique;
            const char* limit_label;
            bool picker;
            const char* auto_name; // "" keeps the name the dialog had
            const char* description_start;
        };
        // The order must match the `clicked` numbers of the data function, which index this array.
        const Row rows[] = {
            {ModelOption::PREDICT_OBJECTIVE, "model_option_predict_objective_button", true, false,
             false, true, true, "Limit models to:", true, "", "<b>Objective-based prediction</b>"},
            {ModelOption::TIME_SERIES, "model_option_time_series_button", true, true, false, true,
             false, "Limit models to:", true, "", "<b>Time series forecasting</b>"},
            {ModelOption::ANOMALY, "model_option_anomaly_detection_button", false, false, false,
             false, false, "Algorithm:", false, "Sales Anomaly", "<b>Anomaly detection</b>"},
            {ModelOption::CLUSTERING, "model_option_clustering_button", false, false, true, true,
             false, "Algorithm:", false, "Sales Segmentation", "<b>Segmentation</b>"}};
        ModalCloser closer;
        auto d = make({.initial_model_option = initial}, QStringLiteral("sales"));
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        // Read before the click, because a starting option may already have named the model.
        // Objective prediction and time series must keep that name when clicked; the other two
        // replace it.
        const QString name_before = BuildModelDialogProbe::ui(*d)->model_name_edit->text();
        const Row& row = rows[clicked];
        QTest::mouseClick(d->findChild<QPushButton*>(QString::fromLatin1(row.button)),
                          Qt::LeftButton);
        auto& ui = *BuildModelDialogProbe::ui(*d);
        QCOMPARE(BuildModelDialogProbe::current_model_option(*d), row.option);
        // isVisibleTo asks whether a widget would show if the given ancestor did. A plain
        // isVisible() would be false for everything in the advanced frame, which is closed at this
        // point.
        QCOMPARE(ui.target_column_widget->isVisibleTo(ui.target_container_widget), row.target);
        QCOMPARE(ui.date_column_widget->isVisibleTo(ui.target_container_widget), row.date);
        QCOMPARE(ui.number_of_clusters_widget->isVisibleTo(ui.target_container_widget),
                 row.clusters);
        QCOMPARE(ui.target_container_widget->isVisibleTo(d.get()), row.container);
        for (QWidget* w : QList<QWidget*>{ui.modeling_type_combo, ui.fairness_label,
                                          ui.fairness_features_edit, ui.feature_selection_widget})
            QCOMPARE(w->isVisibleTo(ui.advanced_frame), row.technique);
        // The box is not just hidden for the other options but unticked too, so a setting out of
        // sight cannot stay on.
        QCOMPARE(ui.feature_selection_check->isChecked(), row.technique);
        QCOMPARE(ui.limit_models_label->text(), QString::fromLatin1(row.limit_label));
        QCOMPARE(ui.limit_models_with_pick_widget->isVisibleTo(ui.advanced_frame), row.picker);
        QCOMPARE(ui.limit_models_with_combo_widget->isVisibleTo(ui.advanced_frame), !row.picker);
        QCOMPARE(ui.model_name_edit->text(),
                 *row.auto_name ? QString::fromLatin1(row.auto_name) : name_before);
        // Counts the buttons that match the row, on top of the check of each one. If none carried
        // the expected name, four unstyled buttons would pass the loop and only this count would
        // fail.
        int styled = 0;
        for (QPushButton* b :
             {ui.model_option_predict_objective_button, ui.model_option_time_series_button,
              ui.model_option_anomaly_detection_button, ui.model_option_clustering_button}) {
            const bool selected = b->objectName() == QLatin1String(row.button);
            QCOMPARE(b->styleSheet().isEmpty(), !selected);
            styled += selected;
        }
        QCOMPARE(styled, 1);
        QVERIFY(ui.model_option_description_label->text().startsWith(
            QLatin1String(row.description_start)));
        // Laying the dialog out must not raise a question or an error box.
        QVERIFY(closer.seen.isEmpty());
    }

    void the_starting_option_names_the_model_once() {
        ModalCloser closer;
        // No starting option: the constructor names nothing, even with a target preselected,
        // since filling the lists runs none of their handlers.
        auto plain = make({.selected_column_list = QStringList{"IsChurn", "order_day"}});
        QCOMPARE(BuildModelDialogProbe::ui(*plain)->model_name_edit->text(), QString());
        // The selection goes through both lists: IsChurn becomes the target, while order_day can
        // only land among the dates.
        QCOMPARE(plain->get_selected_target_column(), std::optional<QString>("IsChurn"));
        QVERIFY(!plain->advanced_options_on());
        // The reopening after a time sampling: time series with its two columns.
        auto reopened = make({.initial_model_option = ModelOption::TIME_SERIES,
                              .selected_column_list = QStringList{"order_day", "amount"}},
                             QStringLiteral("q3_SALES"));
        // The tab name is split at underscores and each word gets one capital, then the target
        // follows: q3_SALES and amount give "Q3 Sales Amount". Here a starting option is given, so
        // the constructor does name the model.
        QCOMPARE(BuildModelDialogProbe::ui(*reopened)->model_name_edit->text(),
                 QStringLiteral("Q3 Sales Amount"));
        QCOMPARE(reopened->get_selected_date_column(), std::optional<QString>("order_day"));
        QCOMPARE(reopened->get_model_type(), ModelType(ModelType::TIME_SERIES));
        // A repeated date column preselected asks nothing while the dialog is built.
        QVERIFY(closer.seen.isEmpty());
        // The caller reads this flag to learn whether the user asked for summarization, so it must
        // be false until the question was answered with Yes.
        QVERIFY(!reopened->time_sampling_requested);
    }

    // Every column lands in exactly one list, by whether its type text names time; the last
    // selected column in column order is current.
    void target_and_date_lists_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("date");
        QTest::newRow("nothing selected") << QStringList() << "Please select"
                                          << "Please select";
        // The selection names amount first, but g4 stands before amount in the file, so amount is
        // the last in column order and wins.
        QTest::newRow("column order, not selection order")
            << QStringList{"amount", "g4"} << "amount"
            << "Please select";
        QTest::newRow("a time column and a number") << QStringList{"signup", "g4"} << "g4"
                                                    << "signup";
        // A time span is no date, yet its type text, timedelta64, contains "time", and that is
        // what the split goes by.
        QTest::newRow("time span is a date") << QStringList{"wait"} << "Please select"
                                             << "wait";
        // signup comes before order_day in the file, so order_day wins although it was selected
        // first.
        QTest::newRow("two dates") << QStringList{"order_day", "signup"} << "Please select"
                                   << "order_day";
        // A name the worksheet lacks is passed over and both lists stay at their placeholder.
        // Other tests use this to preselect a column that just one of several worksheets has.
        QTest::newRow("unknown names") << QStringList{"nope"} << "Please select"
                                       << "Please select";
    }
    void target_and_date_lists() {
        QFETCH(QStringList, selected);
        QFETCH(QString, target);
        QFETCH(QString, date);
        auto d = make({.selected_column_list = selected});
        // The 12 entries here and the 3 dates below make up the 15 columns of the file, so none is
        // lost or listed twice.
        QCOMPARE(item_texts(BuildModelDialogProbe::ui(*d)->target_combo),
                 (QStringList{"Please select", "id", "g4", "g5", "g29", "g30", "amount", "IsChurn",
                              "city", "segment", "age", "x,y", "race"}));
        QCOMPARE(item_texts(BuildModelDialogProbe::ui(*d)->date_column_combo),
                 (QStringList{"Please select", "signup", "order_day", "wait"}));
        QCOMPARE(BuildModelDialogProbe::ui(*d)->target_combo->currentText(), target);
        QCOMPARE(BuildModelDialogProbe::ui(*d)->date_column_combo->currentText(), date);
        // The first entry is only a prompt. The getters turn it into "no column" and never hand
        // its text on as a column name.
        QCOMPARE(d->get_selected_target_column(), target == QLatin1String("Please select")
                                                      ? std::nullopt
                                                      : std::optional<QString>(target));
        QCOMPARE(d->get_selected_date_column(), date == QLatin1String("Please select")
                                                    ? std::nullopt
                                                    : std::optional<QString>(date));
    }

    void experiment_services_data() {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("none_given");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("key");
        const QString inside = AppDef::CLOUD_WORKER_INTERNAL_EXP_SVC;
        // No list at all and an empty list look alike to the user: one entry, "Inside Worker".
        QTest::newRow("none") << false << true << ""
                              << "Inside Worker" << inside;
        // The remembered exp-b is not on offer here, so it is ignored in favour of the only entry.
        QTest::newRow("empty") << false << false << "exp-b"
                               << "Inside Worker" << inside;
        QTest::newRow("stored key second of three") << true << false << "exp-b"
                                                    << "Shared experiments"
                                                    << "exp-b";
        // The internal key is a choice like any other: once remembered it selects the last entry,
        // although real services are listed.
        QTest::newRow("internal key") << true << false << inside << "Inside Worker" << inside;
        // A key that no longer exists falls back to the first listed service, not to the worker.
        QTest::newRow("stale key") << true << false << "exp-gone"
                                   << "Team experiments"
                                   << "exp-a";
        QTest::newRow("no stored key") << true << false << ""
                                       << "Team experiments"
                                       << "exp-a";
    }
    void experiment_services() {
        QFETCH(bool, listed);
        QFETCH(bool, none_given);
        QFETCH(QString, stored);
        QFETCH(QString, current);
        QFETCH(QString, key);
        // Set before the dialog is made, since the dialog picks its current service while it is
        // built. An empty string in the row means no stored key.
        app_prefs_glbl().set_cloud__last_used_experiment_service_key(
            stored.isEmpty() ? std::nullopt : std::optional<QString>(stored));
        // The checks below leave the function early when they fail, so clearing the preference is
        // tied to the scope. The guard needs a name: an unnamed one would run at once and clear
        // the key before the dialog reads it.
        const auto cleanup =
            qScopeGuard([] { app_prefs_glbl().set_cloud__last_used_experiment_service_key({}); });
        BuildModelDialogOptions options;
        // For "none" the option stays unset, which the dialog must tell apart from a list without
        // entries.
        if (!none_given)
            options.experiment_services = listed ? fx.services : kNoServices;
        auto d = make(options);
        QStringList expected_items;
        if (listed)
            expected_items << "Team experiments"
                           << "Shared experiments"
                           << "Archive";
        // Running inside the worker is always offered, and always last.
        expected_items << "Inside Worker";
        QCOMPARE(item_texts(BuildModelDialogProbe::ui(*d)->experiment_svc_combo), expected_items);
        QCOMPARE(BuildModelDialogProbe::ui(*d)->experiment_svc_combo->currentText(), current);
        QCOMPARE(d->get_selected_experiment_service_key(), std::optional<QString>(key));
        // With a single entry there is nothing to choose, so the list is disabled. Its help button
        // sits outside that rule and still explains why.
        QCOMPARE(BuildModelDialogProbe::ui(*d)->experiment_svc_widget->isEnabled(), listed);
        QVERIFY(BuildModelDialogProbe::ui(*d)->experiment_svc_help_button->isEnabled());
    }

    void algorithm_choice_and_help() {
        ModalCloser closer;
        auto d = make();
        auto& ui = *BuildModelDialogProbe::ui(*d);
        // Objective prediction, the technique as filled: regression.
        QCOMPARE(ui.modeling_type_combo->currentText(), QStringLiteral("Regression"));
        // Kept as a copy, because the button's tip is rewritten whenever the technique or the
        // option changes.
        const QString regression_help = ui.limit_models_help_button->toolTip();
        QVERIFY(regression_help.startsWith(
            QLatin1String("You can limit AI models to selected ones to speed up model "
                          "building.\n\nRegression AutoML Algorithms:\nlr - Linear Regression\n")));
        QVERIFY(!regression_help.endsWith(QLatin1Char('\n')));
        // Index 0 is regression and 1 is classification. The switch alone must renew the help text
        // and the model type.
        ui.modeling_type_combo->setCurrentIndex(1);
        QVERIFY(ui.limit_models_help_button->toolTip().contains(
            QLatin1String("\n\nClassification AutoML Algorithms:\nlr - Logistic Regression\n")));
        QCOMPARE(d->get_model_type(), ModelType(ModelType::CLASSIFICATION));
        // The help button shows the tip current at the click.
        QTest::mouseClick(ui.limit_models_help_button, Qt::LeftButton);
        // The tip arrives as a message box, which the closer records and dismisses; without it the
        // click above would not return.
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Help"));
        QVERIFY(closer.seen[0].text.contains(QLatin1String("Classification AutoML")));
        ui.model_option_time_series_button->click();
        QVERIFY(ui.limit_models_help_button->toolTip().contains(
            QLatin1String("Time Series Forecasting AutoML Algorithms:\nets - ")));
        // Single choice: the default algorithm, again after each switch.
        ui.model_option_anomaly_detection_button->click();
        QVERIFY(ui.limit_models_combo->currentText().startsWith(QLatin1String("iforest")));
        // The list shows a code with its description, while the getter returns the code alone.
        QCOMPARE(d->get_limit_to_models(), QStringLiteral("iforest"));
        QVERIFY(ui.limit_models_help_button->toolTip().contains(
            QLatin1String("\n\nAnomaly Detection AutoML Algorithms:\niforest - ")));
        // Moves away from the default, so that finding iforest again further down proves the list
        // is refilled rather than left as it was.
        ui.limit_models_combo->setCurrentIndex(1);
        // Typed while the field is hidden. Anomaly detection and clustering take their limit from
        // the list, so this text must not show in the getter until an option with the picker is
        // back.
        ui.limit_models_edit->setText(QStringLiteral("lr, rf"));
        ui.model_option_clustering_button->click();
        QCOMPARE(d->get_limit_to_models(), QStringLiteral("kmeans"));
        QVERIFY(ui.limit_models_help_button->toolTip().contains(
            QLatin1String("\n\nClustering (Segmentation) AutoML Algorithms:\nkmeans - ")));
        QCOMPARE(d->get_model_type(), ModelType(ModelType::CLUSTERING));
        ui.model_option_anomaly_detection_button->click();
        QCOMPARE(d->get_limit_to_models(), QStringLiteral("iforest"));
        // Back to a picker: the typed text, unchanged.
        ui.model_option_predict_objective_button->click();
        QCOMPARE(d->get_limit_to_models(), QStringLiteral("lr, rf"));
        // The text is returned as typed: blanks are not trimmed and an unknown code is not refused
        // at this point.
        ui.limit_models_edit->setText(QStringLiteral("nosuch ,  x"));
        QCOMPARE(d->get_limit_to_models(), QStringLiteral("nosuch ,  x"));
    }

    void the_picker_sets_codes_data() {
        QTest::addColumn<QList<int>>("ticked");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("expected");
        // The numbers are positions in the picker, counted from 0. Positions 1 and 3 give rf and
        // gbc, joined by a comma and a blank.
        QTest::newRow("two ticked") << QList<int>{1, 3} << true << "rf, gbc";
        // Accepting with nothing ticked is an answer too: it clears the "dt" that was there.
        QTest::newRow("none ticked") << QList<int>{} << true << "";
        // A tick followed by Cancel must leave the field at "dt".
        QTest::newRow("cancelled") << QList<int>{0} << false << "dt";
    }
    void the_picker_sets_codes() {
        QFETCH(QList<int>, ticked);
        QFETCH(bool, accept);
        QFETCH(QString, expected);
        auto d = make();
        BuildModelDialogProbe::ui(*d)->modeling_type_combo->setCurrentIndex(1); // classification
        // Gives the field a value that the cancelled row must keep and the accepted rows must
        // replace.
        BuildModelDialogProbe::ui(*d)->limit_models_edit->setText(QStringLiteral("dt"));
        QStringList shown_items;
        QString title;
        bool all_unchecked = true;
        // Runs while the picker is open, inside the click() below. It stores what it sees in
        // locals so that the checks can follow in the test itself, and it ends the picker by the
        // row's choice.
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* picker = qobject_cast<QDialog*>(w);
            auto* list = w->findChild<QListWidget*>();
            title = w->windowTitle();
            for (int i = 0; i < list->count(); ++i) {
                shown_items << list->item(i)->text();
                all_unchecked &= list->item(i)->checkState() == Qt::Unchecked;
            }
            for (int i : ticked)
                list->item(i)->setCheckState(Qt::Checked);
            accept ? picker->accept() : picker->reject();
        });
        BuildModelDialogProbe::ui(*d)->limit_models_select_button->click();
        QCOMPARE(title, QStringLiteral("Pick Classification AutoML Algorithms"));
        // The picker must offer the full classification list in its own order, because the ticks
        // are given by position.
        QCOMPARE(shown_items, quorvancore::CoreDef::MODEL_CLASSIFICATION_ALGO_LIST());
        // The picker opens with no ticks even though the field holds "dt"; the present limit is
        // not carried into it.
        QVERIFY(all_unchecked);
        QCOMPARE(BuildModelDialogProbe::ui(*d)->limit_models_edit->text(), expected);
    }

    // The warning shows exactly while tuning text is given and the limit may try several.
    void the_tuning_warning_data() {
        QTest::addColumn<QString>("tune");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<bool>("shown");
        const QString tune = QStringLiteral("{'n_iter': 5}");
        // The limit may mean several algorithms when it is empty or holds a comma. "a," therefore
        // counts as several, while a single blank is neither empty nor has a comma and so gives no
        // warning. Without tuning text no limit warns.
        for (const QString& t : {tune, QString()}) {
            const char* which = t.isEmpty() ? "no tuning" : "tuning";
            QTest::addRow("%s, no limit", which) << t << "" << !t.isEmpty();
            QTest::addRow("%s, one code", which) << t << "a" << false;
            QTest::addRow("%s, two codes", which) << t << "a,b" << !t.isEmpty();
            QTest::addRow("%s, code and comma", which) << t << "a," << !t.isEmpty();
            QTest::addRow("%s, blank", which) << t << " " << false;
        }
    }
    void the_tuning_warning() {
        QFETCH(QString, tune);
        QFETCH(QString, limit);
        QFETCH(bool, shown);
        const QString message =
            QStringLiteral("Please prefer to limit to a single model algorithm when tuning "
                           "parameters.");
        // Either field may be the last one edited, so both orders are tried; each field's change
        // has to bring the warning up to date by itself.
        for (const bool tune_last : {false, true}) {
            auto d = make();
            d->show();
            // The label sits in the advanced section, and isVisible() is true only when all its
            // parents are shown.
            BuildModelDialogProbe::toggle_advanced(*d);
            auto& ui = *BuildModelDialogProbe::ui(*d);
            if (tune_last) {
                ui.limit_models_edit->setText(limit);
                ui.tune_params_line_edit->setText(tune);
            } else {
                ui.tune_params_line_edit->setText(tune);
                ui.limit_models_edit->setText(limit);
                // setText of the same text fires nothing: say it again.
                BuildModelDialogProbe::limit_models_text_changed(*d, limit);
            }
            QCOMPARE(ui.warning_label->isVisible(), shown);
            if (shown)
                QCOMPARE(ui.warning_label->text(), message);
            // Closing the section hides the frame, not the label's own state.
            BuildModelDialogProbe::toggle_advanced(*d);
            // Opening the section again must bring back the same state without either field being
            // touched.
            QVERIFY(!ui.warning_label->isVisible());
            BuildModelDialogProbe::toggle_advanced(*d);
            QCOMPARE(ui.warning_label->isVisible(), shown);
        }
    }

    void parameters_read_as_dictionaries_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("none");
        QTest::addColumn<QString>("json"); // empty: the parse message
        // An empty field means no parameters, but "{}" on the next row is a dictionary that
        // happens to be empty, and blanks alone are an error. The three must not be merged.
        QTest::newRow("empty") << "" << true << "";
        QTest::newRow("braces") << "{}" << false << "{}";
        QTest::newRow("blanks") << "   " << false << "";
        QTest::newRow("single quotes")
            << "{'fold': 5, 'name': 'x'}" << false << R"({"fold":5,"name":"x"})";
        // A float travels as an object with the key $f, so 2.0 stays a float even though JSON
        // writes it as 2. Whole numbers, like the fold above, are written plainly.
        QTest::newRow("nested") << "{ 'a': {'b': [1.5, 2.0]} }" << false
                                << R"({"a":{"b":[{"$f":1.5},{"$f":2}]}})";
        // A list and a number are valid Python values, yet they are refused, since only a
        // dictionary can hold named parameters.
        QTest::newRow("list") << "[1, 2]" << false << "";
        QTest::newRow("number") << "5" << false << "";
        // Names, assignments and calls get the same message as malformed text: the values have to
        // be literals.
        QTest::newRow("bare word") << "{'a': fold}" << false << "";
        QTest::newRow("assignment") << "fold = 5" << false << "";
        QTest::newRow("a call") << "{'a': __import__('os').getcwd()}" << false << "";
        QTest::newRow("template") << "{\n  \"setting1\": \"value1\",\n  \"setting2\": 123\n}"
                                  << false << R"({"setting1":"value1","setting2":123})";
    }
    void parameters_read_as_dictionaries() {
        QFETCH(QString, text);
        QFETCH(bool, none);
        QFETCH(QString, json);
        auto d = make();
        // Both fields get the same text, so every row tries both getters and the two results can
        // be compared with each other.
        BuildModelDialogProbe::ui(*d)->setup_params_line_edit->setText(text);
        BuildModelDialogProbe::ui(*d)->tune_params_line_edit->setText(text);
        if (none) {
            QVERIFY(!d->get_setup_params());
            QVERIFY(!d->get_tune_params());
            return;
        }
        if (json.isEmpty()) {
            // The text is parsed when the getter is called, so that is where the exception comes
            // from. QFAIL is reached only if nothing was thrown.
            try {
                d->get_setup_params();
                QFAIL("setup parameters were read");
            } catch (const quorvancore::ValueError& e) {
                QCOMPARE(e.text,
                         QStringLiteral("Could not parse additional AutoML setup "
                                        "parameters. Please make sure you enter a valid "
                                        "Python style dictionary. E.g. :\n\n{ \"fold\": 5 }"));
            }
            try {
                d->get_tune_params();
                QFAIL("tune parameters were read");
            } catch (const quorvancore::ValueError& e) {
                QVERIFY(e.text.startsWith(
                    QLatin1String("Could not parse additional AutoML tune parameters.")));
                QVERIFY(e.text.endsWith(QLatin1String("{ \"n_iter\": 5 }")));
            }
            return;
        }
        // The check goes through the JSON of a model configuration, so it covers the form in which
        // the values are passed on. Qt sorts the keys of a JSON object, which lets the compact
        // text be compared as a string.
        quorvancore::ModelConfig conf;
        conf.setup_params = d->get_setup_params();
        conf.tune_params = d->get_tune_params();
        const QJsonObject wire = conf.to_json();
        QCOMPARE(QString::fromUtf8(QJsonDocument(wire.value("setup_params").toObject())
                                       .toJson(QJsonDocument::Compact)),
                 json);
        QCOMPARE(wire.value("tune_params"), wire.value("setup_params"));
    }

    void the_parameter_editor() {
        auto d = make();
        auto& ui = *BuildModelDialogProbe::ui(*d);
        // The callback takes these by reference, so the changes made to them between clicks decide
        // how the next editor is answered.
        QString shown_text, title, label;
        bool confirm = true;
        QString replace_with;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* input = qobject_cast<QInputDialog*>(w);
            QVERIFY(input);
            title = input->windowTitle();
            label = input->labelText();
            shown_text = input->textValue();
            // Null means "leave the text alone" and empty means "clear it". QString() is null,
            // while QStringLiteral("") is empty but not null.
            if (!replace_with.isNull())
                input->setTextValue(replace_with);
            confirm ? input->accept() : input->reject();
        });
        // The click returns only after the callback has ended the editor, so the values it noted
        // can be checked on the next line.
        ui.setup_params_edit_button->click();
        QCOMPARE(title, QStringLiteral("Customize AutoML Setup"));
        QCOMPARE(label, QStringLiteral("Custom AutoML setup parameters:"));
        QCOMPARE(shown_text,
                 QStringLiteral("{\n  \"setting1\": \"value1\",\n  \"setting2\": 123\n}"));
        // For an empty field the editor starts from a template. Accepting it unedited stores it,
        // and it is valid enough to be read back as two parameters.
        QCOMPARE(d->get_setup_params()->keys(), (QStringList{"setting1", "setting2"}));
        // Cancel stores nothing.
        confirm = false;
        ui.tune_params_edit_button->click();
        QCOMPARE(title, QStringLiteral("Customize AutoML Tuning"));
        QCOMPARE(ui.tune_params_line_edit->text(), QString());
        // An emptied editor clears the field; the tuning warning goes with it.
        confirm = true;
        replace_with = QStringLiteral("{'n_iter': 9}");
        ui.tune_params_edit_button->click();
        QCOMPARE(ui.tune_params_line_edit->text(), replace_with);
        d->show();
        BuildModelDialogProbe::toggle_advanced(*d);
        // The limit field is empty, which may mean several algorithms, so tuning text alone is
        // enough for the warning.
        QVERIFY(ui.warning_label->isVisible());
        replace_with = QStringLiteral("");
        ui.tune_params_edit_button->click();
        // A field with content is offered for editing as it stands; the template is only for an
        // empty one.
        QCOMPARE(shown_text, QStringLiteral("{'n_iter': 9}"));
        QCOMPARE(ui.tune_params_line_edit->text(), QString());
        QVERIFY(!ui.warning_label->isVisible());
    }

    void model_names_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("target"); // empty: "Please select"
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("expected");
        // Each word is put into lower case after its first letter, target names included: IsChurn
        // becomes Ischurn.
        QTest::newRow("target") << "q3_SALES"
                                << "IsChurn" << 0 << "Q3 Sales Ischurn";
        QTest::newRow("no target") << "sales"
                                   << "" << 0 << "Sales Prediction";
        QTest::newRow("time series") << "sales"
                                     << "" << 1 << "Sales Prediction";
        // Anomaly and segmentation names leave the target out even when one is picked.
        QTest::newRow("anomaly") << "sales"
                                 << "IsChurn" << 2 << "Sales Anomaly";
        QTest::newRow("clustering") << "sales"
                                    << "IsChurn" << 3 << "Sales Segmentation";
        // Runs of underscores and the one at the end leave no empty words: a__b_ gives "A B", not
        // extra blanks.
        QTest::newRow("underscores collapse") << "a__b_"
                                              << "" << 0 << "A B Prediction";
    }
    void model_names() {
        QFETCH(QString, tab);
        QFETCH(QString, target);
        QFETCH(int, option);
        QFETCH(QString, expected);
        ModalCloser closer;
        auto d = make({}, tab);
        auto& ui = *BuildModelDialogProbe::ui(*d);
        // A name typed earlier is replaced as soon as the option or the target changes.
        ui.model_name_edit->setText(QStringLiteral("typed by hand"));
        QPushButton* buttons[] = {
            ui.model_option_predict_objective_button, ui.model_option_time_series_button,
            ui.model_option_anomaly_detection_button, ui.model_option_clustering_button};
        buttons[option]->click();
        // A combo box signals only a real change of index. The first call moves it away from the
        // wanted entry so that the second one is sure to run the handler, even when the wanted
        // entry is the placeholder already shown.
        ui.target_combo->setCurrentIndex(target.isEmpty() ? 1 : 0);
        ui.target_combo->setCurrentIndex(target.isEmpty() ? 0 : ui.target_combo->findText(target));
        QCOMPARE(ui.model_name_edit->text(), expected);
        const QString user = quorvancore::OSHelper::get_current_user_name();
        // The experiment name follows the model name, with the user's name in brackets.
        QCOMPARE(ui.log_exp_name_edit->text(), expected + " (" + user + ")");
        // An experiment name typed by hand lasts only until the model name changes again, and even
        // an emptied model name rewrites it.
        ui.log_exp_name_edit->setText(QStringLiteral("mine"));
        ui.model_name_edit->clear();
        QCOMPARE(ui.log_exp_name_edit->text(), " (" + user + ")");
    }

    void the_technique_guess_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("technique");
        QTest::addColumn<bool>("emphasised");
        // Text, true/false and category columns mean classification, and floats mean regression,
        // without any emphasis. Whole numbers go by their distinct values: 4 is quietly
        // classification, 5 to 29 is classification but in doubt, 30 or more is regression but in
        // doubt. The rows with 4, 5, 29 and 30 sit on both sides of these limits.
        QTest::newRow("text") << "city"
                              << "Classification" << false;
        QTest::newRow("true/false") << "IsChurn"
                                    << "Classification" << false;
        QTest::newRow("float") << "amount"
                               << "Regression" << false;
        QTest::newRow("4 distinct") << "g4"
                                    << "Classification" << false;
        QTest::newRow("5 distinct") << "g5"
                                    << "Classification" << true;
        QTest::newRow("29 distinct") << "g29"
                                     << "Classification" << true;
        QTest::newRow("30 distinct") << "g30"
                                     << "Regression" << true;
        QTest::newRow("category, 2 distinct") << "segment"
                                              << "Classification" << false;
        QTest::newRow("all distinct") << "id"
                                      << "Regression" << true;
    }
    void the_technique_guess() {
        QFETCH(QString, target);
        QFETCH(QString, technique);
        QFETCH(bool, emphasised);
        ModalCloser closer;
        auto d = make();
        d->show();
        auto& ui = *BuildModelDialogProbe::ui(*d);
        // From the other technique, so the guess is seen to choose.
        ui.modeling_type_combo->setCurrentIndex(technique == QLatin1String("Regression") ? 1 : 0);
        // The list may have a style of its own, so emphasis is measured as a change from this and
        // not as a style being present.
        const QString style_before = ui.modeling_type_combo->styleSheet();
        ui.target_combo->setCurrentIndex(ui.target_combo->findText(target));
        QCOMPARE(ui.modeling_type_combo->currentText(), technique);
        // Emphasis opens the advanced section and colours the list.
        QCOMPARE(d->advanced_options_on(), emphasised);
        QCOMPARE(ui.modeling_type_combo->styleSheet() != style_before, emphasised);
        // Back to "Please select": classification, quietly.
        ui.modeling_type_combo->setCurrentIndex(0);
        ui.target_combo->setCurrentIndex(0);
        QCOMPARE(ui.modeling_type_combo->currentText(), QStringLiteral("Classification"));
        QVERIFY(closer.seen.isEmpty());
    }

    void other_options_leave_the_technique_alone() {
        ModalCloser closer;
        auto d = make();
        // Clustering has no technique, so a new target must not move the hidden list, or the
        // user's choice would be changed when returning to prediction.
        BuildModelDialogProbe::ui(*d)->model_option_clustering_button->click();
        BuildModelDialogProbe::ui(*d)->target_combo->setCurrentIndex(
            BuildModelDialogProbe::ui(*d)->target_combo->findText("amount"));
        QCOMPARE(BuildModelDialogProbe::ui(*d)->modeling_type_combo->currentText(),
                 QStringLiteral("Regression"));
        // This half is the telling one. amount would have been guessed as regression anyway, but
        // g30 would turn classification into regression if the guess still ran.
        BuildModelDialogProbe::ui(*d)->modeling_type_combo->setCurrentIndex(1);
        BuildModelDialogProbe::ui(*d)->target_combo->setCurrentIndex(
            BuildModelDialogProbe::ui(*d)->target_combo->findText("g30"));
        QCOMPARE(BuildModelDialogProbe::ui(*d)->modeling_type_combo->currentText(),
                 QStringLiteral("Classification"));
    }

    void time_sampling_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("with_target");
        QTest::addColumn<int>("answer"); // 0 none expected, 1 No, 2 Yes
        // Each order_day stands in four rows, which makes the date column not unique and brings up
        // the question.
        QTest::newRow("repeated date, No") << "order_day" << true << 1;
        QTest::newRow("repeated date, Yes") << "order_day" << true << 2;
        QTest::newRow("unique date") << "signup" << true << 0;
        // The question waits until both a date and a target are chosen, so a repeated date alone
        // asks nothing.
        QTest::newRow("no target") << "order_day" << false << 0;
    }
    void time_sampling() {
        QFETCH(QString, date);
        QFETCH(bool, with_target);
        QFETCH(int, answer);
        // The answer is fixed before the dialog exists, because the question blocks inside the
        // call that changes the date.
        ModalCloser closer(ModalCloser::click(answer == 2 ? QMessageBox::Yes : QMessageBox::No));
        auto d = make({.initial_model_option = ModelOption::TIME_SERIES});
        d->show();
        // Attached before the date is picked, since Yes closes the dialog during that very call.
        QSignalSpy rejected(d.get(), &QDialog::rejected);
        if (with_target)
            BuildModelDialogProbe::ui(*d)->target_combo->setCurrentIndex(
                BuildModelDialogProbe::ui(*d)->target_combo->findText("amount"));
        // The target alone must not ask either; the date picked next completes the pair.
        QVERIFY(closer.seen.isEmpty());
        BuildModelDialogProbe::ui(*d)->date_column_combo->setCurrentIndex(
            BuildModelDialogProbe::ui(*d)->date_column_combo->findText(date));
        QCOMPARE(closer.seen.size(), answer ? 1 : 0);
        if (answer) {
            QCOMPARE(closer.seen[0].title, QStringLiteral("Date column is not unique"));
            QCOMPARE(closer.seen[0].text,
                     QStringLiteral("Selected date column is not unique.\n\nWould you like to "
                                    "view summarization options for your dataset? (E.g. daily, "
                                    "weekly, monthly etc.)"));
            QCOMPARE(closer.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(closer.seen[0].default_button, QMessageBox::Yes);
        }
        // Yes closes the dialog as rejected, so no model is built. This flag is then the only
        // thing that tells the caller this was a request for time sampling and not a plain cancel.
        QCOMPARE(d->time_sampling_requested, answer == 2);
        QCOMPARE(rejected.size(), answer == 2 ? 1 : 0);
        QCOMPARE(d->isVisible(), answer != 2);
        if (answer == 1) {
            // No changes nothing; the next change of target asks again, whatever the option.
            BuildModelDialogProbe::ui(*d)->model_option_anomaly_detection_button->click();
            BuildModelDialogProbe::ui(*d)->target_combo->setCurrentIndex(
                BuildModelDialogProbe::ui(*d)->target_combo->findText("g4"));
            QCOMPARE(closer.seen.size(), 2);
        }
    }

    void fairness_lookup() {
        auto d = make();
        auto& ui = *BuildModelDialogProbe::ui(*d);
        // A value that a cancelled lookup must leave in place.
        ui.fairness_features_edit->setText(QStringLiteral("typed"));
        QStringList names;
        // Read by the callback at each click, together with `accept`, so one closer can answer all
        // three lookups differently.
        QList<QString> tick;
        bool accept = false;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* list = w->findChild<QListWidget*>();
            names.clear();
            for (int i = 0; i < list->count(); ++i) {
                names << list->item(i)->text();
                if (tick.contains(list->item(i)->text()))
                    list->item(i)->setCheckState(Qt::Checked);
            }
            QCOMPARE(w->windowTitle(), QStringLiteral("Sensitive columns for fairness analysis"));
            accept ? static_cast<QDialog*>(w)->accept() : static_cast<QDialog*>(w)->reject();
        });
        ui.fairness_lookup_button->click();
        // Every column is offered in worksheet order, dates included.
        QCOMPARE(names, fx.wsm->ws()->df()->columns());
        QCOMPARE(ui.fairness_features_edit->text(), QStringLiteral("typed"));
        accept = true;
        // Ticked by name and in no special order; the result comes out in list order, so age
        // stands before race.
        tick = {"race", "x,y", "age"};
        ui.fairness_lookup_button->click();
        // The field separates names by commas, so "x,y" could not be told from two columns. It is
        // left out with a message while the other two ticks are kept.
        QCOMPARE(ui.fairness_features_edit->text(), QStringLiteral("age, race"));
        const QStringList errors = closer.texts.filter(QStringLiteral("cannot have comma"));
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].startsWith(
            QLatin1String("Selected column [x,y] cannot have comma (,) in it.\n\nPlease rename "
                          "column to remove comma and add again.")));
        // Accepting with nothing ticked empties the field, unlike cancelling.
        tick.clear();
        ui.fairness_lookup_button->click();
        QCOMPARE(ui.fairness_features_edit->text(), QString());
    }

    // OK follows the box: a whole number from 1 to the row count; the line says why not.
    void training_samples_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("typed"); // null: the default left alone
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        // The default is the smaller of the row count and the recommended size: 100 rows give 100,
        // one row more than recommended gives the recommended size.
        QTest::newRow("below the recommended size") << 100 << QString() << "100" << true;
        QTest::newRow("above the recommended size")
            << AppDef::RECOMMENDED_TRAINING_SIZE + 1 << QString()
            << QString::number(AppDef::RECOMMENDED_TRAINING_SIZE) << true;
        // The recommended size is only a default. The upper limit is the row count, so one more
        // than recommended is accepted when the rows are there.
        QTest::newRow("all rows above it")
            << AppDef::RECOMMENDED_TRAINING_SIZE + 1
            << QString::number(AppDef::RECOMMENDED_TRAINING_SIZE + 1) << "" << true;
        QTest::newRow("one") << 100 << "1"
                             << "" << true;
        QTest::newRow("emptied") << 100 << ""
                                 << "" << false;
        // Zero and 101 lie just outside the range of 1 to 100 on either side.
        QTest::newRow("zero") << 100 << "0"
                              << "" << false;
        QTest::newRow("more than the rows") << 100 << "101"
                                            << "" << false;
        // With no rows no number can be right: the default is 0 and OK is off from the start,
        // before anything is typed.
        QTest::newRow("empty worksheet") << 0 << QString() << "0" << false;
    }
    void training_samples() {
        QFETCH(int, rows);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        // The two fixture sizes use the shared worksheets. A null pointer means that a larger one
        // has to be built below.
        WorksheetManagerPtr wsm = rows == 100 ? fx.wsm : rows == 0 ? fx.empty : nullptr;
        if (!wsm) {
            QFile big(fx.dir.filePath("big.csv"));
            // Both rows with a large worksheet ask for the same number of rows, so the file
            // written for the first serves the second.
            if (!big.exists()) {
                QVERIFY(big.open(QIODevice::WriteOnly));
                QByteArray data = "n\n";
                for (int i = 0; i < rows; ++i)
                    data += QByteArray::number(i) + '\n';
                big.write(data);
                big.close();
            }
            wsm = load_worksheet(big.fileName());
            QVERIFY(wsm);
            QCOMPARE(wsm->ws()->df()->row_count(), qint64(rows));
        }
        ModalCloser closer;
        // A target picked, so that OK waits on the box alone.
        auto d =
            make({.selected_column_list = QStringList{"amount", "n"}}, QStringLiteral("t"), wsm);
        auto& ui = *BuildModelDialogProbe::ui(*d);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        // An empty `text` means the row makes no claim about the default.
        if (!text.isEmpty())
            QCOMPARE(ui.training_samples_edit->text(), text);
        if (!typed.isNull()) {
            // Emptied by keys; a count pasted whole, since the box's validator refuses some
            // keys of a count it cannot take.
            ui.training_samples_edit->selectAll();
            QTest::keyClick(ui.training_samples_edit, Qt::Key_Delete);
            ui.training_samples_edit->setText(typed);
            // Makes sure the box holds what was meant, so a refusal further down is due to the
            // value and not to text that never arrived.
            QCOMPARE(ui.training_samples_edit->text(), typed);
        }
        QPushButton* ok_button = ui.buttonBox->button(QDialogButtonBox::Ok);
        QCOMPARE(ok_button->isEnabled(), ok);
        if (ok) {
            QVERIFY(!ui.warning_label->isVisible());
            QTest::mouseClick(ok_button, Qt::LeftButton);
            QCOMPARE(d->result(), int(QDialog::Accepted));
            return;
        }
        const QString reason =
            rows == 0 ? QStringLiteral("The worksheet has no rows to train a model on.")
                      : QStringLiteral("Training samples must be a whole number from 1 to 100.");
        // For an empty worksheet the advanced section may still be closed. In the other cases the
        // dialog must have opened it by itself, since the reason would be out of sight otherwise.
        QVERIFY(d->advanced_options_on() || rows != 0);
        if (!d->advanced_options_on())
            BuildModelDialogProbe::toggle_advanced(*d);
        QVERIFY(ui.warning_label->isVisible());
        QCOMPARE(ui.warning_label->text(), reason);
        // The helper tries the ways of closing the dialog and returns a description of what went
        // wrong, so an empty string is the pass.
        QCOMPARE(form_checks::refuses_to_close(*d, ok_button, ui.training_samples_edit, reason),
                 QString());
        // A tuning warning does not hide the reason.
        ui.tune_params_line_edit->setText(QStringLiteral("{'n_iter': 1}"));
        QCOMPARE(ui.warning_label->text(), reason);
    }

    // OK waits for a date for a forecast; the reason is OK's tip and neither a click, Return nor
    // accept() closes it. A missing target does not hold OK: the worksheet tells of it after OK.
    // Once the dialog closes the getters give back what was picked and typed.
    void ok_waits_for_a_forecasts_date_data() {
        QTest::addColumn<ModelOption>("option");
        QTest::addColumn<QString>("target"); // "": left at "Please select"
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("cleared"); // the target picked, then put back
        QTest::addColumn<QString>("reason");
        // Compared only after the dialog was accepted. The row that is refused returns before
        // that, so its -1 is never used.
        QTest::addColumn<int>("type");
        const QString no_date = QStringLiteral("Please select date column.");
        // The technique list is untouched in this row and still stands at regression, its first
        // entry. The next row differs because picking and clearing a target runs the guess.
        QTest::newRow("objective without target")
            << ModelOption::PREDICT_OBJECTIVE << ""
            << "" << false << "" << int(ModelType::REGRESSION);
        // No target is guessed a classification.
        QTest::newRow("objective, target put back")
            << ModelOption::PREDICT_OBJECTIVE << "amount"
            << "" << true << "" << int(ModelType::CLASSIFICATION);
        // signup has a different day in every row, so these forecasts do not bring up the time
        // sampling question.
        QTest::newRow("forecast without target")
            << ModelOption::TIME_SERIES << ""
            << "signup" << false << "" << int(ModelType::TIME_SERIES);
        QTest::newRow("forecast without date") << ModelOption::TIME_SERIES << "amount"
                                               << "" << false << no_date << -1;
        QTest::newRow("objective with target") << ModelOption::PREDICT_OBJECTIVE << "amount"
                                               << "" << false << "" << int(ModelType::REGRESSION);
        QTest::newRow("forecast with both")
            << ModelOption::TIME_SERIES << "amount"
            << "signup" << false << "" << int(ModelType::TIME_SERIES);
        QTest::newRow("anomaly needs neither") << ModelOption::ANOMALY << ""
                                               << "" << false << "" << int(ModelType::ANOMALY);
        QTest::newRow("segmentation needs neither")
            << ModelOption::CLUSTERING << ""
            << "" << false << "" << int(ModelType::CLUSTERING);
    }
    void ok_waits_for_a_forecasts_date() {
        QFETCH(ModelOption, option);
        QFETCH(QString, target);
        QFETCH(QString, date);
        QFETCH(bool, cleared);
        QFETCH(QString, reason);
        QFETCH(int, type);
        ModalCloser closer;
        auto d = make({.initial_model_option = option});
        auto& ui = *BuildModelDialogProbe::ui(*d);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        if (!target.isEmpty())
            ui.target_combo->setCurrentIndex(ui.target_combo->findText(target));
        if (!date.isEmpty())
            ui.date_column_combo->setCurrentIndex(ui.date_column_combo->findText(date));
        // Back to the placeholder, which must count as no target at all, both for OK and for the
        // getter.
        if (cleared)
            ui.target_combo->setCurrentIndex(0);
        QPushButton* ok = ui.buttonBox->button(QDialogButtonBox::Ok);
        if (!reason.isEmpty()) {
            QCOMPARE(form_checks::refuses_to_close(*d, ok, ui.model_name_edit, reason), QString());
            // The reason is given on the button and in the dialog; refusing must not open a
            // message box as well.
            QVERIFY(closer.seen.isEmpty());
            return;
        }
        QVERIFY(ok->isEnabled());
        QCOMPARE(ok->toolTip(), QString());
        BuildModelDialogProbe::toggle_advanced(*d);
        // Selects the automatic name so that the typed one replaces it instead of being added to
        // it.
        ui.model_name_edit->selectAll();
        QTest::keyClicks(ui.model_name_edit, QStringLiteral("Q3 revenue"));
        QTest::keyClicks(ui.model_desc_text_edit, QStringLiteral("by region"));
        // Has to lie within the 100 rows of the worksheet, or OK would be switched off again.
        ui.training_samples_edit->setText(QStringLiteral("42"));
        // Must come after the model name, because every change of that name rewrites the
        // experiment name.
        ui.log_exp_name_edit->setText(QStringLiteral("team run"));
        ui.fairness_features_edit->setText(QStringLiteral("race, city"));
        // Unticked first, so that the click is sure to end with the box ticked whatever its
        // default.
        ui.explain_check->setChecked(false);
        QTest::mouseClick(ui.explain_check, Qt::LeftButton);
        // Set for every option, including those that hide the box: the getter returns the number
        // whichever option is current.
        ui.number_of_clusters_spinbox->setValue(7);
        // Return in a line edit presses the dialog's default button, so this also shows that OK is
        // that button.
        QTest::keyClick(ui.model_name_edit, Qt::Key_Return);
        QTRY_VERIFY(!d->isVisible());
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(int(d->get_model_type()), type);
        // A target that was put back reads as none, the same as one that was never picked.
        QCOMPARE(d->get_selected_target_column(),
                 target.isEmpty() || cleared ? std::nullopt : std::optional<QString>(target));
        QCOMPARE(d->get_selected_date_column(),
                 date.isEmpty() ? std::nullopt : std::optional<QString>(date));
        QCOMPARE(d->model_name(), QStringLiteral("Q3 revenue"));
        QCOMPARE(d->model_description(), QStringLiteral("by region"));
        QCOMPARE(d->training_samples(), qint64(42));
        QCOMPARE(d->log_experiment_name(), QStringLiteral("team run"));
        QCOMPARE(d->sensitive_features(), QStringLiteral("race, city"));
        QVERIFY(d->explain());
        QCOMPARE(d->number_of_clusters(), 7);
        QVERIFY(closer.seen.isEmpty());
    }

    void help_buttons_show_their_tips() {
        ModalCloser closer;
        auto d = make();
        // A tip changed after the dialog was built must be the one shown, so the button has to
        // read it at the click and not keep an earlier copy.
        BuildModelDialogProbe::ui(*d)->target_help_button->setToolTip(
            QStringLiteral("written at run time"));
        BuildModelDialogProbe::ui(*d)->target_help_button->click();
        BuildModelDialogProbe::ui(*d)->tune_params_help_button->click();
        QCOMPARE(closer.seen.size(), 2);
        QCOMPARE(closer.seen[0].text, QStringLiteral("written at run time"));
        QCOMPARE(closer.seen[0].title, QStringLiteral("Help"));
        QCOMPARE(closer.seen[1].text,
                 BuildModelDialogProbe::ui(*d)->tune_params_help_button->toolTip());
    }

    void screenshots_light_and_dark() {
        const std::pair<ModelOption, const char*> shots[] = {
            {ModelOption::PREDICT_OBJECTIVE, "objective"},
            {ModelOption::TIME_SERIES, "time_series"},
            {ModelOption::ANOMALY, "anomaly"},
            {ModelOption::CLUSTERING, "clustering"}};
        for (const bool dark : {false, true}) {
            // In force before the dialog is built and until after it is destroyed, so the whole
            // picture is drawn in one scheme.
            qvn_test::SchemeScope scheme(dark);
            for (const auto& [option, name] : shots) {
                // Any box raised while the dialog is prepared would block the run, so one closer
                // stands by for each picture.
                ModalCloser closer;
                auto d = make({.initial_model_option = option,
                               .selected_column_list = QStringList{"amount"},
                               .experiment_services = fx.services},
                              QStringLiteral("q3_sales"));
                d->show();
                BuildModelDialogProbe::toggle_advanced(*d);
                // A warning on the line, as a user setting tuning parameters would see it.
                if (option != ModelOption::ANOMALY && option != ModelOption::CLUSTERING)
                    BuildModelDialogProbe::ui(*d)->tune_params_line_edit->setText(
                        QStringLiteral("{'n_iter': 5}"));
                // The picture is taken only after the window is on screen with the section open
                // and the warning set, so that it shows the final layout.
                QVERIFY(QTest::qWaitForWindowExposed(d.get()));
                // The names combine option and scheme, as in build_model_time_series_dark, so the
                // eight pictures do not overwrite each other.
                QVERIFY(qvn_test::screenshot(
                    d.get(), QStringLiteral("build_model_%1_%2")
                                 .arg(QLatin1String(name),
                                      dark ? QStringLiteral("dark") : QStringLiteral("light"))));
            }
        }
    }
};

QVN_TEST_MAIN(TestDialogs2BuildModel)
#include "test_dialogs2_build_model.moc"
