// SPDX-License-Identifier: GPL-3.0-or-later
// The sampling settings dialog and its summary strip: option sets in and out (methods, limits
// above the spin maxima, engines with and without a distributed worker, SQL drivers, chunk-size
// texts), the memory labels against a worker's figures, the help buttons, and the strip's copy,
// share, Cancel, Ok and distributed rules.
// The dialog's form is read through the probe (support/dialogs_probe.h).
#include "support/dialogs_probe.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "scout/sample_options.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"

#include "scout/ui_form_advanced_sample_options_dialog.h"
#include "scout/ui_form_sample_options_widget.h"

#include <QMainWindow>
#include <QStandardItemModel>
#include <QTest>

using namespace quorvan;
using quorvancore::CoreDef;
using quorvancore::QVNEng;
using quorvancore::SampleOptions;
using quorvancore::SampleOptionsPtr;
using qvn_test::ModalCloser;

namespace {

// The forms are private: the test reaches them through the dialog probes.
[[maybe_unused]] Ui::Form_SampleOptionsWidgetBase* form(quorvan::SampleOptionsWidget& d) {
    return quorvan::SampleOptionsWidgetProbe::ui(d);
}

// Free memory is built from this unit and the expected megabyte figures are divided by it, so the
// "MB" in the labels means 1048576 bytes, not a million.
constexpr qint64 MIB = 1048576;

// A worker record as a listing and a figure refresh leave it; the dialog reads nothing else.
std::shared_ptr<quorvancore::CloudNode> worker(std::optional<double> free_bytes,
                                               const QVariantMap& cluster_conf = {},
                                               bool distributed_type = false) {
    // The instance type's distributed flag and the cluster settings are separate inputs. A test
    // can set one without the other, and the strip test passes the flag with an empty mapping.
    quorvancore::CloudNodeDesc desc;
    desc.instance_id = QStringLiteral("w-1");
    desc.name = QStringLiteral("worker");
    desc.instance_type_def.distributed = distributed_type;
    desc.additional_params.set_distributed_conf_dict(cluster_conf);
    auto node = std::make_shared<quorvancore::CloudNode>(desc);
    // Without a figure no system stat is set at all, which is the state behind the "no figures
    // yet" row: 0 MB free and no worker line in the label. The cast to whole bytes loses nothing
    // for the values used, since 3.5 * MIB is exactly 3670016.
    if (free_bytes)
        node->set_system_stat(
            {.mem_total_bytes = 64 * 1024 * MIB, .mem_free_bytes = qint64(*free_bytes)});
    return node;
}

// The initial count is fixed at 1, so a caller passing a larger max_count gets a cluster whose
// smallest and largest sizes differ.
QVariantMap cluster(int max_count, int memory_mb) {
    return {{"max_count", max_count}, {"initial_count", 1}, {"memory_mb", memory_mb}};
}

// Each call makes a new object, so no two rows or tests share options through it. With no edit the
// result is a plain default set.
SampleOptionsPtr options(std::function<void(SampleOptions&)> edit = {}) {
    auto o = std::make_shared<SampleOptions>();
    // Calling an empty std::function throws std::bad_function_call, so the default argument has to
    // be tested before use.
    if (edit)
        edit(*o);
    return o;
}

// -1 stands for none in the tables.
qint64 or_none(const std::optional<qint64>& v) {
    // A real value of -1 would look the same as none here, so no table row may use -1 as a true
    // limit or chunk size.
    return v.value_or(-1);
}

} // namespace

// Qt Test runs the private slots in order of declaration. A slot whose name ends in _data fills
// the table for the slot of the same name without the suffix, which then runs once per row, so the
// two names must change together.
class TestScoutSampleOptions : public QObject {
    Q_OBJECT

    QMainWindow win_;
    // Parent of the dialogs and strips. They are locals of the test functions, so they are
    // destroyed first and take themselves off this widget's child list, and nothing is deleted
    // twice.
    QWidget host_;

private slots:
    // Runs once before the other slots. The icons, the cloud manager singleton, the main window
    // and the notifier are process-wide state that every later test shares.
    void initTestCase() {
        icons_glbl().reset_icons();
        CloudAppManagerFactory::create_singleton(&win_);
        app_status_glbl().main_frame_window = &win_;
        notifier_glbl().set_main_win(&win_);
        host_.resize(600, 400);
    }

    // The global holds a plain pointer to win_, a member of this object, so it is cleared before
    // the window goes away with the test object.
    void cleanupTestCase() { app_status_glbl().main_frame_window = nullptr; }

    // The first four columns are the input, the next six what the open dialog shows, and the last
    // seven what it hands back after Ok. Values are streamed in column order and their types must
    // match exactly, hence qint64(-1) and int(QVNEng::AUTO) instead of bare values.
    void option_sets_in_and_out_data() {
        QTest::addColumn<SampleOptionsPtr>("given");
        QTest::addColumn<QString>("worker_kind"); // "none", "plain", "cluster"
        QTest::addColumn<bool>("relational");
        // A marker is needed because the empty text is a case of its own: it clears the field and
        // then types nothing, while "=" leaves the field as the dialog filled it.
        QTest::addColumn<QString>("chunk_text"); // typed before Ok; "=" types nothing
        QTest::addColumn<QString>("method_shown");
        QTest::addColumn<QString>("engine_shown");
        QTest::addColumn<bool>("advanced_open");
        QTest::addColumn<bool>("worker_rows_shown");
        QTest::addColumn<bool>("app_rows_shown");
        QTest::addColumn<bool>("warning_shown");
        QTest::addColumn<QString>("method");     // "" for none
        QTest::addColumn<qint64>("worker_size"); // -1 for none
        QTest::addColumn<qint64>("app_size");    // -1 for none
        QTest::addColumn<int>("engine");
        QTest::addColumn<bool>("steps_on_worker");
        // Three states, because a driver that was not chosen must come back as none and not as
        // false.
        QTest::addColumn<int>("prefer_db_api"); // -1 none, 0 false, 1 true
        QTest::addColumn<qint64>("chunk_size"); // -1 for none

        // Local copies typed qint64 to fit the size columns. W is the worker limit and A the app
        // limit that the dialog fills in when a method needs limits and none were given.
        const qint64 W = CoreDef::SAMPLING_SIZE_DEFAULT_WORKER;
        const qint64 A = CoreDef::SAMPLING_SIZE_DEFAULT_APP;
        QTest::newRow("auto without a worker")
            << options() << "none" << false << "="
            << "Auto"
            << "Auto" << false << false << false << false << "" << qint64(-1) << qint64(-1)
            << int(QVNEng::AUTO) << false << -1 << qint64(-1);
        // With no worker there is a single limit to set, so the worker size stays none even though
        // the method is TOP.
        QTest::newRow("top without a worker takes the app default")
            << options([](SampleOptions& o) { o.sampling_method = "TOP"; }) << "none" << false
            << "="
            << "Top"
            << "Auto" << false << false << true << false << "TOP" << qint64(-1) << A
            << int(QVNEng::AUTO) << false << -1 << qint64(-1);
        QTest::newRow("random on a worker keeps its limits")
            << options([](SampleOptions& o) {
                   o.sampling_method = "RANDOM";
                   o.sample_size_worker = 500000;
                   o.sample_size_app = 20000;
               })
            << "plain" << false << "="
            << "Random"
            << "Auto" << false << true << true << false << "RANDOM" << qint64(500000)
            << qint64(20000) << int(QVNEng::AUTO) << false << -1 << qint64(-1);
        QTest::newRow("bottom on a worker takes both defaults")
            << options([](SampleOptions& o) { o.sampling_method = "BOTTOM"; }) << "plain" << false
            << "="
            << "Bottom"
            << "Auto" << false << true << true << false << "BOTTOM" << W << A << int(QVNEng::AUTO)
            << false << -1 << qint64(-1);
        // The worker limit 3,000,000,000 does not fit a 32-bit int and comes back as
        // 2,100,000,000. The app limit 2,000,000,000 would fit, but is cut to its own lower
        // maximum of 1,000,000,000.
        QTest::newRow("limits above the spin maxima")
            << options([](SampleOptions& o) {
                   o.sampling_method = "TOP";
                   o.sample_size_worker = 3000000000LL;
                   o.sample_size_app = 2000000000LL;
               })
            << "plain" << false << "="
            << "Top"
            << "Auto" << false << true << true << false << "TOP" << qint64(2100000000)
            << qint64(1000000000) << int(QVNEng::AUTO) << false << -1 << qint64(-1);
        // Both limits go in as 5 and come back as none: with ALL the limit rows are hidden, the
        // warning is shown, and stale limits must not travel with the result.
        QTest::newRow("all warns and forgets the limits")
            << options([](SampleOptions& o) {
                   o.sampling_method = "ALL";
                   o.sample_size_worker = 5;
                   o.sample_size_app = 5;
               })
            << "plain" << false << "="
            << "All"
            << "Auto" << false << false << false << true << "ALL" << qint64(-1) << qint64(-1)
            << int(QVNEng::AUTO) << false << -1 << qint64(-1);
        // The combo reads Auto, yet this is not treated as Auto: both limit rows are shown and
        // both defaults are filled in, whereas a real Auto hides the rows and returns no limits.
        QTest::newRow("an unknown method shows auto and comes back unchanged")
            << options([](SampleOptions& o) { o.sampling_method = "SOMETIMES"; }) << "plain"
            << false << "="
            << "Auto"
            << "Auto" << false << true << true << false << "SOMETIMES" << W << A
            << int(QVNEng::AUTO) << false << -1 << qint64(-1);
        // Only the engine is given, yet the result also has steps on the worker set: choosing
        // Spark implies it.
        QTest::newRow("spark on a worker opens the advanced part")
            << options([](SampleOptions& o) { o.engine = QVNEng::SPARK; }) << "plain" << false
            << "="
            << "Auto"
            << "SPARK" << true << false << false << false << "" << qint64(-1) << qint64(-1)
            << int(QVNEng::SPARK) << true << -1 << qint64(-1);
        // The advanced part needs a worker to open, but the engine and the steps flag it implies
        // still come back, so nothing is lost by showing the dialog with no worker.
        QTest::newRow("spark without a worker stays closed")
            << options([](SampleOptions& o) { o.engine = QVNEng::SPARK; }) << "none" << false << "="
            << "Auto"
            << "SPARK" << false << false << false << false << "" << qint64(-1) << qint64(-1)
            << int(QVNEng::SPARK) << true << -1 << qint64(-1);
        // A distributed worker overrides the engine asked for: SPARK goes in, AUTO comes out, and
        // the steps flag is set.
        QTest::newRow("spark on a distributed worker becomes auto on the worker")
            << options([](SampleOptions& o) { o.engine = QVNEng::SPARK; }) << "cluster" << false
            << "="
            << "Auto"
            << "Auto" << true << false << false << false << "" << qint64(-1) << qint64(-1)
            << int(QVNEng::AUTO) << true << -1 << qint64(-1);
        // On other workers Pandas goes with steps off the worker, as the test of the advanced part
        // shows. Here the distributed worker wins, so the flag is set and the engine falls back to
        // Auto.
        QTest::newRow("pandas on a distributed worker still runs on the worker")
            << options([](SampleOptions& o) { o.engine = QVNEng::PANDAS; }) << "cluster" << false
            << "="
            << "Auto"
            << "Auto" << true << false << false << false << "" << qint64(-1) << qint64(-1)
            << int(QVNEng::AUTO) << true << -1 << qint64(-1);
        // The flag alone is enough to open the advanced part, so a setting that differs from the
        // defaults is not left out of sight.
        QTest::newRow("auto with steps on the worker keeps the box")
            << options([](SampleOptions& o) { o.run_steps_only_on_cloud = true; }) << "plain"
            << false << "="
            << "Auto"
            << "Auto" << true << false << false << false << "" << qint64(-1) << qint64(-1)
            << int(QVNEng::AUTO) << true << -1 << qint64(-1);
        QTest::newRow("rapids dask on a worker")
            << options([](SampleOptions& o) { o.engine = QVNEng::RAPIDS_DASK; }) << "plain" << false
            << "="
            << "Auto"
            << "RAPIDS+DASK (Parallel GPU)" << true << false << false << false << "" << qint64(-1)
            << qint64(-1) << int(QVNEng::RAPIDS_DASK) << true << -1 << qint64(-1);
        QTest::newRow("db api driver")
            << options([](SampleOptions& o) { o.prefer_db_api = true; }) << "plain" << true << "="
            << "Auto"
            << "Auto" << true << false << false << false << "" << qint64(-1) << qint64(-1)
            << int(QVNEng::AUTO) << false << 1 << qint64(-1);
        // An explicit false is a choice too: it opens the advanced part and returns as 0, unlike
        // the -1 of an unset driver.
        QTest::newRow("sql alchemy driver")
            << options([](SampleOptions& o) { o.prefer_db_api = false; }) << "plain" << true << "="
            << "Auto"
            << "Auto" << true << false << false << false << "" << qint64(-1) << qint64(-1)
            << int(QVNEng::AUTO) << false << 0 << qint64(-1);
        // A function and not a shared object, so that each row has its own options. 250000 differs
        // from every number the typed texts could give, which tells a refused text, where the old
        // size stays, from an accepted one.
        const auto chunked = [] {
            return options([](SampleOptions& o) { o.chunk_size = 250000; });
        };
        QTest::newRow("chunk size shown and kept")
            << chunked() << "plain" << true << "="
            << "Auto"
            << "Auto" << true << false << false << false << "" << qint64(-1) << qint64(-1)
            << int(QVNEng::AUTO) << false << -1 << qint64(250000);
        // A comma or a point counts as a thousands separator only with three digits after it:
        // "100.000" gives 100000, but "1.5" and "10,00" are refused. The text is judged whole:
        // "12a" keeps 250000 and does not become 12, and a leading space, a minus sign or a
        // trailing point refuses it as well.
        const QList<std::pair<const char*, qint64>> texts = {
            {"100,000", 100000}, {"100.000", 100000}, {"1,000,000", 1000000}, {"42", 42},
            {"1.5", 250000},     {"1,5", 250000},     {"10,00", 250000},      {" 100", 250000},
            {"-5", 250000},      {"12a", 250000},     {"", 250000},           {"1,000.", 250000}};
        for (const auto& [text, expected] : texts) {
            // addRow formats its name like printf, so each text has its own row name in the
            // results and can be run alone.
            QTest::addRow("chunk text '%s'", text)
                << chunked() << "plain" << true << QString::fromLatin1(text) << "Auto"
                << "Auto" << true << false << false << false << "" << qint64(-1) << qint64(-1)
                << int(QVNEng::AUTO) << false << -1 << expected;
        }
    }

    void option_sets_in_and_out() {
        QFETCH(SampleOptionsPtr, given);
        QFETCH(QString, worker_kind);
        QFETCH(bool, relational);
        QFETCH(QString, chunk_text);
        // A copy by value taken before the dialog sees the object; comparing pointers at the end
        // would not reveal a change made in place.
        const SampleOptions before = *given;
        // Stays null for the kind "none", which is how the dialog is told that there is no worker.
        std::shared_ptr<quorvancore::CloudNode> node;
        if (worker_kind == QLatin1String("plain"))
            node = worker(2048.0 * MIB);
        else if (worker_kind == QLatin1String("cluster"))
            node = worker(1024.0 * MIB, cluster(2, 4096), true);
        std::shared_ptr<quorvancore::ConnConf> conf;
        if (relational)
            conf = std::make_shared<quorvancore::RelationalConnConf>();

        AdvancedSettingsDialog dialog(&host_, given, node, conf);
        // Child widgets report isVisible() as false until their window is shown, so the visibility
        // checks below depend on this call. The hidden host does not matter, since a dialog is a
        // window of its own.
        dialog.show();
        const auto& ui = *AdvancedSettingsDialogProbe::ui(dialog);
        // QTEST compares the value with the current row's column of that name, so the names in
        // quotes must match those in the data function.
        QTEST(ui.sampling_method_combo->currentText(), "method_shown");
        QTEST(ui.engine_combo_box->currentText(), "engine_shown");
        QTEST(dialog.advanced_options_on(), "advanced_open");
        QCOMPARE(ui.advanced_button->isVisible(), bool(node));
        QTEST(ui.worker_rows_spin_box->isVisible(), "worker_rows_shown");
        QTEST(ui.app_rows_spin_box->isVisible(), "app_rows_shown");
        QTEST(ui.sampling_warning_label->isVisible(), "warning_shown");
        // Three conditions together: a relational source, a worker, and the advanced part open.
        // The SQL settings sit inside the advanced part and follow it.
        QCOMPARE(ui.relational_settings_group_box->isVisible(),
                 relational && node && dialog.advanced_options_on());
        QCOMPARE(ui.app_rows_label->text(),
                 node ? QStringLiteral("Max App Rows:") : QStringLiteral("Max Rows:"));
        // The field is cleared first because typed keys would otherwise be added to the 250000
        // already shown.
        if (chunk_text != QLatin1String("=")) {
            ui.sql_chunk_size_line_edit->clear();
            QTest::keyClicks(ui.sql_chunk_size_line_edit, chunk_text);
        }
        QTest::mouseClick(ui.button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        // The result must be a new object, and asking again must return that same object, so
        // callers may compare or keep the pointer.
        const SampleOptionsPtr got = dialog.get_selected_sample_options();
        QVERIFY(got != given);
        QCOMPARE(dialog.get_selected_sample_options(), got);
        QTEST(got->sampling_method.value_or(QString()), "method");
        QTEST(or_none(got->sample_size_worker), "worker_size");
        QTEST(or_none(got->sample_size_app), "app_size");
        // Compared as int because the column holds an int; the conversion goes through the enum's
        // Value type.
        QTEST(int(QVNEng::Value(got->engine)), "engine");
        QTEST(got->run_steps_only_on_cloud, "steps_on_worker");
        QTEST(got->prefer_db_api ? int(*got->prefer_db_api) : -1, "prefer_db_api");
        QTEST(or_none(got->chunk_size), "chunk_size");
        // The caller's object is never touched.
        QVERIFY(*given == before);
    }

    // A count is shown when it is above zero and the source is not relational. The relational row
    // uses the same 20000000 as the first row, so the source alone makes the difference.
    void total_rows_show_only_for_a_positive_count_of_a_plain_source_data() {
        QTest::addColumn<std::optional<qint64>>("total_rows");
        QTest::addColumn<bool>("relational");
        QTest::addColumn<bool>("shown");
        QTest::newRow("positive") << std::optional<qint64>(20000000) << false << true;
        QTest::newRow("positive, relational") << std::optional<qint64>(20000000) << true << false;
        QTest::newRow("zero") << std::optional<qint64>(0) << false << false;
        QTest::newRow("negative") << std::optional<qint64>(-3) << false << false;
        QTest::newRow("none") << std::optional<qint64>() << false << false;
    }
    void total_rows_show_only_for_a_positive_count_of_a_plain_source() {
        QFETCH(std::optional<qint64>, total_rows);
        QFETCH(bool, relational);
        QFETCH(bool, shown);
        std::shared_ptr<quorvancore::ConnConf> conf;
        if (relational)
            conf = std::make_shared<quorvancore::RelationalConnConf>();
        // The worker is the same in every row, which leaves the row count and the kind of source
        // as the things that vary.
        AdvancedSettingsDialog dialog(&host_,
                                      options([&](SampleOptions& o) { o.total_rows = total_rows; }),
                                      worker(1024.0 * MIB), conf);
        dialog.show();
        QCOMPARE(AdvancedSettingsDialogProbe::ui(dialog)->total_rows_label->isVisible(), shown);
        QCOMPARE(AdvancedSettingsDialogProbe::ui(dialog)->total_rows_title_label->isVisible(),
                 shown);
        QCOMPARE(AdvancedSettingsDialogProbe::ui(dialog)->total_rows_help_button->isVisible(),
                 shown);
        // The optional is read only here, and the one row with shown set has a value, so it is not
        // dereferenced while empty.
        if (shown)
            QCOMPARE(AdvancedSettingsDialogProbe::ui(dialog)->total_rows_label->text(),
                     quorvancore::NumberFormatUtil::rows_to_text(*total_rows, true, true));
    }

    void memory_labels_data() {
        QTest::addColumn<std::optional<double>>("free_bytes");
        QTest::addColumn<QVariantMap>("conf");
        QTest::addColumn<std::optional<double>>("total_size");
        QTest::addColumn<std::optional<qint64>>("total_rows");
        QTest::addColumn<qint64>("free_mb");
        QTest::addColumn<bool>("distributed");
        QTest::addColumn<QString>("worker_label");
        QTest::addColumn<QString>("app_label");
        QTest::addColumn<QString>("logged");

        // The 100.0 is the bytes per row of the size and row count below: 1e9 / 10000000. For
        // 1000000 rows that is 100000000 bytes, about 95.4 MB before the memory multiplier. Change
        // either figure and this constant must follow.
        const auto mb = [](double rows) {
            return QString::number(qint64(std::nearbyint(
                100.0 * rows * CoreDef::SAMPLING_SIZE_INTERACTIVE_MEMORY_MULTIPLIER / MIB)));
        };
        const std::optional<double> size = 1e9;
        const std::optional<qint64> rows = 10000000;
        const QString worker_uses = "Uses up to ~" + mb(1000000) + "MB memory";
        const QString app_uses = "Uses up to ~" + mb(100000) + "MB memory";
        const std::optional<double> gib = double(1024 * MIB);
        // nearbyint in the default rounding mode sends a half to the even neighbour, so 3.5 gives
        // 4. Rounding halves up would pass this row too; the next one tells the two apart.
        QTest::newRow("half rounds up to even")
            << std::optional<double>(3.5 * MIB) << QVariantMap() << size << rows << qint64(4)
            << false << worker_uses + "\nWorker has ~4MB free memory" << app_uses << "";
        // 2.5 goes down to 2, where std::round would give 3.
        QTest::newRow("half rounds down to even")
            << std::optional<double>(2.5 * MIB) << QVariantMap() << size << rows << qint64(2)
            << false << worker_uses + "\nWorker has ~2MB free memory" << app_uses << "";
        // Free memory is 0 here, and the label leaves out the worker line altogether instead of
        // claiming 0 MB. The estimate itself does not depend on the worker's figures.
        QTest::newRow("no figures yet") << std::optional<double>() << QVariantMap() << size << rows
                                        << qint64(0) << false << worker_uses << app_uses << "";
        // The worker's own 1024 MB plus 4 extra workers of 8192 MB gives 33792. Counting the
        // initial 2 would give 17408.
        QTest::newRow("cluster counts its largest size")
            << gib << QVariantMap{{"max_count", 4}, {"initial_count", 2}, {"memory_mb", 8192}}
            << size << rows << qint64(33792) << true
            << worker_uses + "\nDistributed Worker Cluster has ~33792MB free memory" << app_uses
            << "";
        // With no max_count the initial count is used, here a number held as text. The memory is
        // cut to whole megabytes before it is multiplied: 1024 + 2 * 8192 = 17408, where 8193
        // would give 17410.
        QTest::newRow("cluster without a largest size")
            << gib << QVariantMap{{"initial_count", "2"}, {"memory_mb", 8192.9}} << size << rows
            << qint64(17408) << true
            << worker_uses + "\nDistributed Worker Cluster has ~17408MB free memory" << app_uses
            << "";
        // A count without a memory size gives no usable total, so the dialog falls back to the
        // worker's own 1024 MB, does not call it distributed, and logs the reason.
        QTest::newRow("cluster without memory")
            << gib << QVariantMap{{"max_count", 4}} << size << rows << qint64(1024) << false
            << worker_uses + "\nWorker has ~1024MB free memory" << app_uses
            << "could not calculate extra workers free memory";
        // A count that cannot be read as a number ends in the same fallback, but with another log
        // message, so the two causes can be told apart in a log.
        QTest::newRow("cluster size that is a word")
            << gib << QVariantMap{{"max_count", "many"}, {"memory_mb", 8192}} << size << rows
            << qint64(1024) << false << worker_uses + "\nWorker has ~1024MB free memory" << app_uses
            << "Could not process worker free memory";
        // Bytes per row needs both the size and the row count. With either one missing, both
        // labels ask for a preview, and the line on free memory goes too.
        QTest::newRow("no source size")
            << gib << QVariantMap() << std::optional<double>() << rows << qint64(1024) << false
            << "Preview your query to estimate memory usage"
            << "Preview your query to estimate memory usage"
            << "";
        QTest::newRow("no row count")
            << gib << QVariantMap() << size << std::optional<qint64>() << qint64(1024) << false
            << "Preview your query to estimate memory usage"
            << "Preview your query to estimate memory usage"
            << "";
        // Zero rows is a known count, unlike none, so an estimate is still shown. It must not
        // divide by zero, and it comes out as the smallest figure, 1 MB.
        QTest::newRow("a source of no rows")
            << gib << QVariantMap() << size << std::optional<qint64>(0) << qint64(1024) << false
            << "Uses up to ~1MB memory\nWorker has ~1024MB free memory"
            << "Uses up to ~1MB memory"
            << "";
        // 10 bytes over 10000000 rows is a millionth of a byte per row, so a million rows come to
        // about one byte before the multiplier. The label shows at least 1 MB and not 0.
        QTest::newRow("a tiny source")
            << gib << QVariantMap() << std::optional<double>(10.0) << rows << qint64(1024) << false
            << "Uses up to ~1MB memory\nWorker has ~1024MB free memory"
            << "Uses up to ~1MB memory"
            << "";
    }
    void memory_labels() {
        QFETCH(std::optional<double>, free_bytes);
        QFETCH(QVariantMap, conf);
        QFETCH(std::optional<double>, total_size);
        QFETCH(std::optional<qint64>, total_rows);
        QFETCH(QString, logged);
        // Made before the dialog, so that messages logged while the dialog is being built are
        // caught.
        qvn_test::LogCapture log;
        // Not a cluster by type: only the configuration makes the figures distributed.
        auto node = worker(free_bytes);
        // The node is built again with the row's settings in its description; rows with an empty
        // mapping keep the plain worker from above.
        if (!conf.isEmpty()) {
            quorvancore::CloudNodeDesc desc;
            desc.instance_id = QStringLiteral("w-2");
            // A mapping the setter would keep as given.
            desc.additional_params.set_distributed_conf_dict(conf);
            node = std::make_shared<quorvancore::CloudNode>(desc);
            if (free_bytes)
                node->set_system_stat(
                    {.mem_total_bytes = 64 * 1024 * MIB, .mem_free_bytes = qint64(*free_bytes)});
        }
        // The limits are the 1000000 and 100000 rows that the expected labels are computed from.
        // The dialog is not shown: its figures and label texts are already there after
        // construction.
        AdvancedSettingsDialog dialog(&host_, options([&](SampleOptions& o) {
            o.sampling_method = "TOP";
            o.sample_size_worker = 1000000;
            o.sample_size_app = 100000;
            o.total_size_in_bytes = total_size;
            o.total_rows = total_rows;
        }),
                                      node);
        // Free memory is also checked as a number, which covers the rows whose label does not
        // mention it, such as the one with no source size.
        QTEST(dialog.worker_free_mem_mb, "free_mb");
        QTEST(dialog.worker_is_distributed, "distributed");
        QTEST(AdvancedSettingsDialogProbe::ui(dialog)->worker_memory_label->text(), "worker_label");
        QTEST(AdvancedSettingsDialogProbe::ui(dialog)->app_memory_label->text(), "app_label");
        if (!logged.isEmpty())
            QVERIFY2(log.text().contains(logged), qPrintable(log.text()));
    }

    // The app limit may not exceed the worker limit. Whichever box is changed wins, and the other
    // one is moved to keep that order. The steps build on each other's values, so their sequence
    // matters.
    void the_estimate_follows_the_limits() {
        AdvancedSettingsDialog dialog(&host_, options([](SampleOptions& o) {
            o.sampling_method = "TOP";
            o.sample_size_worker = 1000000;
            o.sample_size_app = 10000;
            o.total_size_in_bytes = 1e9;
            o.total_rows = 10000000;
        }),
                                      worker(1024.0 * MIB));
        dialog.show();
        // Lowering the worker limit below the app limit lowers both.
        AdvancedSettingsDialogProbe::ui(dialog)->worker_rows_spin_box->setValue(5000);
        // The app limit was 10000, above the new worker limit of 5000, so it is pulled down.
        QCOMPARE(AdvancedSettingsDialogProbe::ui(dialog)->app_rows_spin_box->value(), 5000);
        // Raising the app limit above the worker limit raises both.
        AdvancedSettingsDialogProbe::ui(dialog)->app_rows_spin_box->setValue(2000000);
        QCOMPARE(AdvancedSettingsDialogProbe::ui(dialog)->worker_rows_spin_box->value(), 2000000);
        // The same 100 bytes per row as in the label table: 2000000 rows are 200000000 bytes,
        // about 190.7 MB before the multiplier. This shows that the label is worked out again
        // after a change and not only when the dialog opens.
        const QString uses = QString::number(qint64(std::nearbyint(
            100.0 * 2000000 * CoreDef::SAMPLING_SIZE_INTERACTIVE_MEMORY_MULTIPLIER / MIB)));
        QCOMPARE(AdvancedSettingsDialogProbe::ui(dialog)->app_memory_label->text(),
                 "Uses up to ~" + uses + "MB memory");
        // Zero means the default.
        AdvancedSettingsDialogProbe::ui(dialog)->worker_rows_spin_box->setValue(0);
        QCOMPARE(qint64(AdvancedSettingsDialogProbe::ui(dialog)->worker_rows_spin_box->value()),
                 CoreDef::SAMPLING_SIZE_DEFAULT_WORKER);
        // Auto and back brings the defaults, not the earlier values.
        AdvancedSettingsDialogProbe::ui(dialog)->sampling_method_combo->setCurrentIndex(0);
        QVERIFY(!AdvancedSettingsDialogProbe::ui(dialog)->app_rows_spin_box->isVisible());
        // Leaving Auto fills in the limits afresh; the 2000000 set above must not come back.
        AdvancedSettingsDialogProbe::ui(dialog)->sampling_method_combo->setCurrentIndex(1);
        QCOMPARE(qint64(AdvancedSettingsDialogProbe::ui(dialog)->app_rows_spin_box->value()),
                 CoreDef::SAMPLING_SIZE_DEFAULT_APP);
        // The options can be read without pressing Ok and reflect the boxes as they stand.
        const SampleOptionsPtr got = dialog.get_selected_sample_options();
        QCOMPARE(or_none(got->sample_size_app), CoreDef::SAMPLING_SIZE_DEFAULT_APP);
        QCOMPARE(or_none(got->sample_size_worker), CoreDef::SAMPLING_SIZE_DEFAULT_WORKER);
    }

    void the_advanced_part_opens_and_closes_by_the_rules() {
        // Starting with Dask on a worker means the advanced part is open from the beginning, and
        // the relational source brings the SQL group into it.
        AdvancedSettingsDialog dialog(
            &host_, options([](SampleOptions& o) { o.engine = QVNEng::DASK; }),
            worker(1024.0 * MIB), std::make_shared<quorvancore::RelationalConnConf>());
        dialog.show();
        const auto& ui = *AdvancedSettingsDialogProbe::ui(dialog);
        QVERIFY(dialog.advanced_options_on());
        // While an engine other than auto is chosen a press cannot close it.
        QTest::mouseClick(ui.advanced_button, Qt::LeftButton);
        QVERIFY(dialog.advanced_options_on());
        ui.engine_combo_box->setCurrentIndex(1); // Pandas clears "Worker only"
        QVERIFY(!ui.run_steps_only_on_worker_checkbox->isChecked());
        // Back at Auto, with the box already cleared by Pandas, the next press is free to close
        // the part.
        ui.engine_combo_box->setCurrentIndex(0);
        QTest::mouseClick(ui.advanced_button, Qt::LeftButton);
        QVERIFY(!dialog.advanced_options_on());
        // Both groups must disappear with the part, the SQL one included, although the source is
        // still relational.
        QVERIFY(!ui.worker_settings_group_box->isVisible());
        QVERIFY(!ui.relational_settings_group_box->isVisible());
        // The SQL driver: a choice sticks through a later "Auto".
        QTest::mouseClick(ui.advanced_button, Qt::LeftButton);
        // Index 2 sets the preference to true. Going back to index 0 does not reset it to none, as
        // the check below expects.
        ui.sql_engine_combo->setCurrentIndex(2);
        ui.sql_engine_combo->setCurrentIndex(0);
        QCOMPARE(dialog.get_selected_sample_options()->prefer_db_api, std::optional<bool>(true));
    }

    // Every engine of the list can be picked, by the keys as well; a worker without the engine
    // says so when it loads.
    void every_engine_can_be_picked() {
        AdvancedSettingsDialog dialog(&host_, options([](SampleOptions&) {}), worker(1024.0 * MIB),
                                      std::make_shared<quorvancore::RelationalConnConf>());
        dialog.show();
        // Key events need a window that is really up, so the test waits for it before it gives the
        // combo the focus.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const auto& ui = *AdvancedSettingsDialogProbe::ui(dialog);
        // The items' enabled state and tooltips are read through the standard item model. If the
        // combo were given another kind of model, the cast would return null and the test would
        // stop here.
        const auto* model = qobject_cast<QStandardItemModel*>(ui.engine_combo_box->model());
        QVERIFY(model);
        for (int i = 0; i < ui.engine_combo_box->count(); ++i) {
            const QStandardItem* item = model->item(i);
            QVERIFY2(item->isEnabled() && item->isSelectable(), qPrintable(item->text()));
            QVERIFY(item->toolTip().isEmpty());
        }
        ui.engine_combo_box->setFocus();
        ui.engine_combo_box->setCurrentIndex(1); // Pandas
        const QStringList following{"SPARK", "DASK", "RAPIDS (GPU)", "RAPIDS+DASK (Parallel GPU)"};
        // The Down key moves a closed combo to the next enabled entry and skips disabled ones, so
        // an engine that could not be picked would show up as a wrong name at its step. The list
        // also fixes the order of the entries.
        for (const QString& next : following) {
            QTest::keyClick(ui.engine_combo_box, Qt::Key_Down);
            QCOMPARE(ui.engine_combo_box->currentText(), next);
        }
        QCOMPARE(int(QVNEng::Value(dialog.get_selected_sample_options()->engine)),
                 int(QVNEng::RAPIDS_DASK));
    }

    void help_buttons_show_their_tooltips_data() {
        QTest::addColumn<QString>("button");
        // These are object names from the form, looked up at run time, so renaming a button there
        // breaks its row without a compile error.
        for (const char* name : {"total_rows_help_button", "sampling_method_help_button",
                                 "worker_rows_help_button", "app_rows_help_button",
                                 "data_engine_help_button", "run_steps_only_on_worker_help_button",
                                 "sql_engine_help_button", "sql_chunk_size_help_button"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void help_buttons_show_their_tooltips() {
        QFETCH(QString, button);
        // A relational source hides the total rows and shows the SQL settings.
        std::shared_ptr<quorvancore::ConnConf> conf;
        if (button.startsWith(QLatin1String("sql")))
            conf = std::make_shared<quorvancore::RelationalConnConf>();
        // Each setting makes some of the buttons visible: TOP shows the row limits, a positive
        // count shows the total rows, and Dask on a worker opens the advanced part. Without them
        // the visibility check below would fail.
        AdvancedSettingsDialog dialog(&host_, options([](SampleOptions& o) {
            o.sampling_method = "TOP";
            o.total_rows = 100;
            o.engine = QVNEng::DASK;
        }),
                                      worker(1024.0 * MIB), conf);
        dialog.show();
        auto* b = dialog.findChild<QToolButton*>(button);
        QVERIFY(b);
        QVERIFY(b->isVisible());
        // The text is altered after the dialog was built, so the help box matches only if the
        // button reads its tooltip at the moment of the click.
        b->setToolTip(b->toolTip() + QStringLiteral(" (changed)"));
        // Must exist before the click: a modal box keeps the click from returning until something
        // closes it.
        ModalCloser closer;
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(closer.titles(), QStringList{"Help"});
        QCOMPARE(closer.seen.value(0).text, b->toolTip());
    }

    void the_strip_copies_shares_and_replaces() {
        const SampleOptionsPtr mine = options([](SampleOptions& o) { o.sampling_method = "TOP"; });
        const auto source = std::make_shared<quorvancore::RelationalConnConf>();
        // The strip gets no worker here, only options and a source. It copies the options it is
        // constructed with, whereas initialize keeps the very object it is given.
        SampleOptionsWidget strip(&host_, mine, {}, source);
        // isHidden is used because the host is not shown: isVisible would be false either way,
        // while isHidden tells whether the strip itself was hidden.
        QVERIFY(strip.isHidden());
        // The source's configuration itself, so the dialog sees it as the source has it.
        QVERIFY(strip.conn_conf == source);
        // The strip keeps the name its form gives it.
        QCOMPARE(strip.objectName(), QStringLiteral("SampleOptionsWidgetBase"));
        QCOMPARE(form(strip)->selected_advanced_settings_description_label->text(),
                 mine->to_description_text());
        QVERIFY(strip.get_selected_sample_options() != mine);

        // initialize shares the object; none changes nothing.
        const SampleOptionsPtr shared =
            options([](SampleOptions& o) { o.sampling_method = "ALL"; });
        strip.initialize(shared);
        QVERIFY(!strip.isHidden());
        QCOMPARE(strip.get_selected_sample_options(), shared);
        // Null must leave both the shared object and the description text alone, so a caller with
        // nothing to set does not wipe a choice.
        strip.initialize(nullptr);
        QCOMPARE(strip.get_selected_sample_options(), shared);
        QCOMPARE(form(strip)->selected_advanced_settings_description_label->text(),
                 shared->to_description_text());

        // Cancel: nothing changes.
        {
            // The callback runs while the strip's click is still waiting on the dialog. A failed
            // QVERIFY in it leaves only the lambda, so the count of dialogs seen is checked
            // afterwards as well. The braces end this closer before the next one is made.
            ModalCloser closer({}, [](QWidget* w) {
                auto* d = qobject_cast<AdvancedSettingsDialog*>(w);
                QVERIFY(d);
                AdvancedSettingsDialogProbe::ui(*d)->sampling_method_combo->setCurrentIndex(2);
                QTest::mouseClick(AdvancedSettingsDialogProbe::ui(*d)->button_box->button(
                                      QDialogButtonBox::Cancel),
                                  Qt::LeftButton);
            });
            QTest::mouseClick(form(strip)->advanced_settings_push_button, Qt::LeftButton);
            QCOMPARE(closer.seen.size(), 1);
        }
        // The pointer and the value are both checked: the dialog must neither replace the shared
        // object nor write its changed method into it.
        QCOMPARE(strip.get_selected_sample_options(), shared);
        QCOMPARE(shared->sampling_method, std::optional<QString>("ALL"));

        // Ok: the dialog's copy replaces the object; the caller's keeps its values.
        {
            ModalCloser closer({}, [](QWidget* w) {
                auto* d = qobject_cast<AdvancedSettingsDialog*>(w);
                QVERIFY(d);
                AdvancedSettingsDialogProbe::ui(*d)->sampling_method_combo->setCurrentIndex(2);
                QTest::mouseClick(
                    AdvancedSettingsDialogProbe::ui(*d)->button_box->button(QDialogButtonBox::Ok),
                    Qt::LeftButton);
            });
            QTest::mouseClick(form(strip)->advanced_settings_push_button, Qt::LeftButton);
            QCOMPARE(closer.seen.size(), 1);
        }
        // The strip now holds another object, with the method at index 2 of the combo, RANDOM. The
        // one passed to initialize still says ALL, so whoever shared it does not see the change
        // and has to ask the strip again.
        const SampleOptionsPtr now = strip.get_selected_sample_options();
        QVERIFY(now != shared);
        QCOMPARE(now->sampling_method, std::optional<QString>("RANDOM"));
        QCOMPARE(shared->sampling_method, std::optional<QString>("ALL"));
        QCOMPARE(form(strip)->selected_advanced_settings_description_label->text(),
                 now->to_description_text());
    }

    void the_strip_keeps_steps_on_a_distributed_worker_data() {
        QTest::addColumn<QString>("worker_kind");
        QTest::addColumn<bool>("steps_on_worker");
        QTest::newRow("none") << "none" << false;
        QTest::newRow("plain") << "plain" << false;
        QTest::newRow("distributed") << "distributed" << true;
    }
    void the_strip_keeps_steps_on_a_distributed_worker() {
        QFETCH(QString, worker_kind);
        // Built with the parent alone, so the strip starts from the common default options.
        SampleOptionsWidget strip(&host_);
        const QString before = form(strip)->selected_advanced_settings_description_label->text();
        if (worker_kind == QLatin1String("plain"))
            strip.update_node(worker(1024.0 * MIB));
        else if (worker_kind == QLatin1String("distributed"))
            strip.update_node(worker(1024.0 * MIB, {}, true));
        // The flag may change with the worker, but the description must not, not even for the
        // distributed one, where the flag is switched on.
        QCOMPARE(form(strip)->selected_advanced_settings_description_label->text(), before);
        QTEST(strip.get_selected_sample_options()->run_steps_only_on_cloud, "steps_on_worker");
        // The common defaults stay as they were.
        QVERIFY(!SampleOptionsWidget::default_sample_options()->run_steps_only_on_cloud);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included here,
// after the class; without it the slots and meta-object would not link.
QVN_TEST_MAIN(TestScoutSampleOptions)
#include "test_scout_sample_options.moc"
