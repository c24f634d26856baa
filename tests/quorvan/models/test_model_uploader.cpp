// SPDX-License-Identifier: GPL-3.0-or-later
// Deploying a model behind an API over real regions on loopback: one with the model catalogue
// (a prefix the user may not write, two deployments) and a small worker, one with deployments
// of its own. The dialog's rows per opening mode, help boxes, both pickers through the
// explorer, OK's checks, the button box while creating, overtaken deployment lists; uploads
// from the desktop and from the worker that end in a model answering through the region; and
// each failure of the upload with its box, the worker's processes and the logs.
#include "quorvan/mainwin/mainwin_test_util.h"
#include "support/closed_port.h"
#include "support/cloud_probe.h"
#include "support/dialogs_probe.h"
#include "support/log_capture.h"
#include "support/model_catalogue_fixture.h"
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"
#include "support/region_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/job_manager.h"
#include "models/model_uploader.h"
#include "scout/scout_common.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_conn_base_widget.h"
#include "scout/scout_def.h"
#include "scout/scout_dialogs.h"
#include "scout/scout_panel.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/sources/conn_conf.h"
#include "widgets/common_widgets_jobs.h"
#include "widgets/common_widgets_statusbar.h"

#include "ui_form_model_uploader_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMutexLocker>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <csignal>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using qvn_test::ModelCatalogueFixture;
using qvn_test::RegionFixture;
using qvn_test::RegionFixtureOptions;

namespace {

// The forms are private: the test reaches them through the dialog probes.
[[maybe_unused]] Ui::model_uploader_dialog* form(quorvan::ModelUploaderDialog& d) {
    // The pointer belongs to the dialog, so it must not be used after the dialog is gone.
    return quorvan::ModelUploaderDialogProbe::ui(d);
}

// An upper limit and not a pause: the waits that use it end as soon as their condition holds.
constexpr int WAIT_MSEC = 60000;

// Fits y = 2a + 3b + 1 on a 40-row CSV with Debian's interpreter and writes the model folder.
const char* const FIT_SCRIPT = R"(
import json, os, sys, joblib, pandas as pd
from sklearn.linear_model import LinearRegression
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rows = [(float(i), float(i % 3)) for i in range(40)]
with open(os.path.join(out, "revenue.csv"), "w") as f:
    f.write("a,b,y\n")
    for a, b in rows:
        f.write("%s,%s,%s\n" % (a, b, 2 * a + 3 * b + 1))
df = pd.read_csv(os.path.join(out, "revenue.csv"))
folder = os.path.join(out, "ice")
os.makedirs(folder)
joblib.dump(LinearRegression().fit(df[["a", "b"]], df["y"]), os.path.join(folder, "model.joblib"))
json.dump({"model_name": "ice", "input_columns": ["a", "b"]}, open(os.path.join(folder, "model.json"), "w"))
)";

// Extends the fixture's settings with what the failure tests need. toArray() returns a copy, so
// each list is read, extended and inserted again; leaving out the insert would lose the addition.
RegionFixtureOptions catalogue_options() {
    RegionFixtureOptions o = ModelCatalogueFixture::options();
    QJsonArray prefixes = o.extra_settings.value(QStringLiteral("model_prefixes")).toArray();
    // Everyone may read this prefix and nobody may write to it. creation() expects a new model
    // here to be refused, and upload_failures() expects the same of an upload into "sealed", the
    // model placed in it below.
    prefixes.append(QJsonObject{{"key", "locked"},
                                {"prefix", "locked/models"},
                                {"writers", QJsonArray{}},
                                {"readers", QJsonArray{"*"}}});
    o.extra_settings.insert(QStringLiteral("model_prefixes"), prefixes);
    QJsonArray models = o.extra_settings.value(QStringLiteral("models")).toArray();
    models.append(QJsonObject{{"name", "sealed"}, {"prefix_key", "locked"}});
    o.extra_settings.insert(QStringLiteral("models"), models);
    // The order matters: location_picks() expects the first to be preselected, and creation()
    // picks index 1 and then looks for the key dep-2.
    o.extra_settings.insert(
        QStringLiteral("model_deployments"),
        QJsonArray{QJsonObject{{"key", "dep-1"}, {"name", "Default deployment"}},
                   QJsonObject{{"key", "dep-2"}, {"name", "Second deployment"}}});
    return o;
}

RegionFixtureOptions far_options() {
    RegionFixtureOptions o;
    // A name that the other region does not have, so a combo filled from the wrong region is seen
    // at once.
    o.extra_settings.insert(QStringLiteral("model_deployments"),
                            QJsonArray{QJsonObject{{"key", "far-1"}, {"name", "Far deployment"}}});
    return o;
}

// The texts in combo order, so comparing the result also checks the order of the entries.
QStringList items(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Every widget of a row hidden (true) or none (false); anything else is reported.
QString row_state(const QList<QWidget*>& row) {
    // Uses isHidden() because the dialog is not shown yet when this is asked: isVisible() would be
    // false for all its widgets, while isHidden() tells which were hidden themselves. With four
    // widgets, four hidden give "hidden", none gives "shown" and one gives "mixed".
    int hidden = 0;
    for (QWidget* w : row)
        hidden += w->isHidden() ? 1 : 0;
    return hidden == 0            ? QStringLiteral("shown")
           : hidden == row.size() ? QStringLiteral("hidden")
                                  : QStringLiteral("mixed");
}

// The deployment listings whose end has not been handled yet: the coordinator keeps each
// registered until its callback has run.
template <class Job> int unhandled() {
    // Counts entries by the type of their job, so other running jobs do not disturb a test that
    // waits for 0. The coordinator's own lock is held during the count, and a null thread pointer
    // casts to null and is not counted.
    ThreadCoordinator& coordinator = thread_coordinator_glbl();
    QMutexLocker lock(&coordinator._active_thread_lock);
    int n = 0;
    for (const ThreadCoordinator::Entry& entry : coordinator._active_thread_dict)
        if (qobject_cast<Job*>(entry.thread.data()))
            ++n;
    return n;
}

// Answers the upload request with a successful answer of another kind, on a real process.
class OtherAnswerUploadThread : public ModelUploaderFilesThread {
public:
    using ModelUploaderFilesThread::ModelUploaderFilesThread;

protected:
    // Replaces just the sending step, so the rest of the job runs as it does in the base class.
    // The answer reports success but is a plain Response, not the upload's own kind, and
    // answer_of_another_kind() expects the job to fail on it.
    std::shared_ptr<Response> send_upload_request_(const WebsClientPtr&,
                                                   const ModelUploaderFilesRequest&) override {
        auto answer = std::make_shared<Response>();
        answer->op_result = OPResult({.success = true, .msg = QStringLiteral("Done")});
        return answer;
    }
};

} // namespace

class TestModelUploader : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWin> main_;
    // Both regions are built with the test object but do not run until initTestCase starts them.
    RegionFixture live_{catalogue_options()};
    RegionFixture far_{far_options()};
    // What the config source installed in initTestCase hands out. The source reads this member
    // through the test object each time it is called.
    QList<K8sConfigPtr> configs_;
    // Taken from the CloudRegions list and not built here, so that picks made in the tests carry
    // the same region objects as the application's own list.
    K8sRegionPtr live_region_, far_region_;
    CloudNodePtr worker_;
    // Holds the training data and the "ice" folder written by the fitting script, and is deleted
    // with the test object. The desktop uploads read the model straight from here.
    QTemporaryDir models_;
    int next_name_ = 0;

    // Finds a region by its address and returns null when the list does not have it; initTestCase
    // stops on a null.
    K8sRegionPtr listed(const QString& host_url) {
        for (const K8sRegionPtr& r : CloudRegions::get_k8s_regions())
            if (r->k8s_config()->host_url() == host_url)
                return r;
        return nullptr;
    }
    static std::shared_ptr<scout::Explore2ModelResult>
    prefix_pick(const K8sRegionPtr& region, const QString& key, const QString& prefix) {
        // The result a picker gives for a prefix without a model. Mind the order: ModelPrefix
        // takes the prefix first and its key second, the reverse of the parameters here.
        return std::make_shared<scout::Explore2ModelResult>(region, ModelPrefix{prefix, key});
    }
    // Asks the region afresh each time, so it also sees models created a moment ago. An unknown
    // name gives a default ModelMeta, and callers that depend on a hit check its id.
    ModelMeta model_named(const QString& prefix_key, const QString& name) {
        K8sConsoleClient console(live_region_);
        for (const ModelMeta& m : console.get_models(prefix_key).second)
            if (m.name == name)
                return m;
        return {};
    }
    // The prefix is left out of the pick. The dialog has to take it from the model, which
    // location_picks() checks by expecting the key "risk" afterwards.
    std::shared_ptr<scout::Explore2ModelResult> model_pick(const QString& prefix_key,
                                                           const QString& name) {
        return std::make_shared<scout::Explore2ModelResult>(live_region_, std::nullopt,
                                                            model_named(prefix_key, name),
                                                            ModelVersionInfo::create_latest());
    }
    // The regions keep their models from one test to the next, so each test that creates one needs
    // a fresh name. The first is "model-1".
    QString unique_name() { return QStringLiteral("model-%1").arg(++next_name_); }
    // Processes whose arguments carry this worker's instance id. Tests take the list before an
    // upload and compare it afterwards, so a process left behind shows up as an extra entry.
    QList<qint64> worker_processes() const {
        return qvn_test::running_pids_with_args(
            {QStringLiteral("--process"), QStringLiteral("--instance-id"), worker_->instance_id()});
    }
    // A new model in "finance/risk" with one version on `deployment`.
    std::pair<ModelMeta, ModelMetaVersion> new_version(const QString& deployment = "dep-1") {
        // Goes to the region directly, without the dialog, for tests that start at the upload. The
        // success flags of the calls are not looked at here; a failed call shows up when the
        // version is used.
        K8sConsoleClient console(live_region_);
        const qint64 id = console.create_model(unique_name(), "risk").second;
        const ModelMeta meta = console.get_model_by_id(id).second;
        return {meta, console.create_model_meta_version(id, deployment).second};
    }
    // The address the region serves version `version` of `meta` at.
    QString predict_url(const ModelMeta& meta, int version) const {
        // Valid for models under "finance/risk", as the prefix is written into the path. Version 1
        // of "model-3" gives the host followed by /modelhost/finance/risk/model-3/v1/predict.
        return live_.host_url() + QStringLiteral("/modelhost/finance/risk/") + meta.name +
               QStringLiteral("/v%1/predict").arg(version);
    }
    // The predictions for (a=1, b=2) and (a=10, b=0), rounded; empty when the model does not
    // answer.
    QList<double> predict(const QString& url, qint64 model_id) {
        // The script fits y = 2a + 3b + 1, so the two rows should give 2 + 6 + 1 = 9 and 20 + 0 +
        // 1 = 21. Rounding to three decimals takes off the noise of the fit, which lets callers
        // compare the numbers exactly. Without a token the request goes out with an empty one.
        const auto token = K8sConsoleClient(live_region_).get_model_token(model_id).second;
        const PredictResult r = ModelHostClient(60000).predict(
            url, token.value_or(QString()),
            QJsonDocument::fromJson(R"([{"a": 1, "b": 2}, {"a": 10, "b": 0}])"));
        QList<double> out;
        if (r.op_result.success())
            for (const QJsonValue& v : r.predictions.object().value("predictions").toArray())
                out << qRound64(v.toDouble() * 1000) / 1000.0;
        return out;
    }
    // Runs the upload of `meta`'s version from `path` (on `node`, or the desktop) and returns
    // the one box it ends with.
    qvn_test::SeenBox upload(const ModelMeta& meta, const ModelMetaVersion& version,
                             const QString& path, const CloudNodePtr& node) {
        // Must exist before the upload starts, or a box that comes early would be missed.
        ModalCloser closer;
        ModelFilesUploader::create(main_.get(), live_region_, meta, version, path, node)
            ->start_upload();
        // QTRY_COMPARE leaves the enclosing function with a bare return, which a function that
        // returns a value does not allow, hence the lambda. After a timeout value(0) yields an
        // empty box, so the caller's own checks fail without reading past the end.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, WAIT_MSEC); }();
        return closer.seen.value(0);
    }

private slots:
    // Builds in order what the tests share: the fitted model, the main window, both regions and
    // the worker. Later steps rely on earlier ones, since the worker is launched in a listed
    // region and the model files are copied into its home.
    void initTestCase() {
        QProcess fit;
        fit.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"), QString::fromLatin1(FIT_SCRIPT), models_.path()});
        QVERIFY(fit.waitForFinished(120000));
        // Shows the script's error output on failure, so a missing Python package is named in the
        // report.
        QVERIFY2(fit.exitCode() == 0, fit.readAllStandardError().constData());
        main_ = qvn_test::make_main_win(true);
        qvn_test::skip_start_up_tasks(*main_);
        main_->turn_welcome_screen_off();
        main_->resize(1000, 700);
        qvn_test::attach_desktop(main_.get());
        QVERIFY(live_.start());
        QVERIFY(far_.start());
        // Has to be filled before the regions are looked up below, because the source returns
        // whatever the list holds at that moment.
        configs_ = {qvn_test::logged_in_region(live_)->k8s_config(),
                    qvn_test::logged_in_region(far_)->k8s_config()};
        CloudRegions::set_k8s_config_source([this] { return configs_; });
        CloudRegions::reset_region_list();
        live_region_ = listed(live_.host_url());
        far_region_ = listed(far_.host_url());
        QVERIFY(live_region_ && far_region_);
        QString why;
        worker_ = qvn_test::launch_small_worker(live_region_, &why);
        QVERIFY2(worker_, qPrintable(why));
        // The worker's home as a folder of this machine. The tests name the same files by their
        // path on the worker, /home/ubuntu/models/ice.
        const QString home = qvn_test::worker_home(live_, worker_);
        QVERIFY(QDir().mkpath(home + "/models/ice"));
        // QFile::copy does not overwrite and returns false when the target exists, so the folder
        // has to be new.
        for (const QString& f : {QStringLiteral("model.joblib"), QStringLiteral("model.json")})
            QVERIFY(QFile::copy(models_.path() + "/ice/" + f, home + "/models/ice/" + f));
        main_->show();
    }
    void cleanupTestCase() {
        // Null when setting up stopped before the worker was launched. Ending the worker is a
        // request to its region, so it comes first, while the region is still running.
        if (worker_)
            api_manager_glbl().terminate_node(live_region_, worker_->instance_id());
        qvn_test::forget_desktop_region();
        CloudAppManagerFactory::drop_singleton();
        main_.reset();
    }

    // --- the dialog's rows ---

    void rows_per_mode_data() {
        // Absent and empty are kept apart for the name: "-" becomes no name, while an empty string
        // is a name that was given. For the path, an empty string stands for none.
        QTest::addColumn<bool>("with_worker");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name"); // "-" for none
        QTest::addColumn<QString>("file_row");
        QTest::addColumn<QString>("name_row");
        QTest::addColumn<QString>("name_text");
        QTest::newRow("explore tab") << false << ""
                                     << "-"
                                     << "shown"
                                     << "hidden"
                                     << "";
        // The file row disappears when a worker and a path are both given, as in this row and the
        // next two. With just one of them, as in the last two rows, the user still has to pick a
        // file.
        QTest::newRow("after a build") << true << "/home/ubuntu/models/ice/model.json"
                                       << "ice-cream"
                                       << "hidden"
                                       << "shown"
                                       << "ice-cream";
        QTest::newRow("build, no name") << true << "/home/ubuntu/models/ice/model.json"
                                        << "-"
                                        << "hidden"
                                        << "hidden"
                                        << "";
        // A name that is given but empty still shows the name row, so the row follows whether a
        // name was passed and not whether it has text.
        QTest::newRow("empty name") << true << "/home/ubuntu/m/model.json"
                                    << ""
                                    << "hidden"
                                    << "shown"
                                    << "";
        QTest::newRow("path, no worker") << false << "/data/model.json"
                                         << "-"
                                         << "shown"
                                         << "hidden"
                                         << "";
        QTest::newRow("worker, no path") << true << ""
                                         << "-"
                                         << "shown"
                                         << "hidden"
                                         << "";
    }
    // Checks the rows on a dialog that has not been shown, and then runs it once to see that
    // Cancel leaves no model behind.
    void rows_per_mode() {
        QFETCH(bool, with_worker);
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, file_row);
        QFETCH(QString, name_row);
        QFETCH(QString, name_text);
        ModelUploaderDialog d(main_.get(), with_worker ? worker_ : nullptr,
                              path.isEmpty() ? std::nullopt : std::optional<QString>(path),
                              name == "-" ? std::nullopt : std::optional<QString>(name));
        auto* ui = form(d);
        QCOMPARE(row_state({ui->model_conf_path_label, ui->model_conf_path_line_edit,
                            ui->model_conf_path_select_tool_button, ui->model_def_help_button}),
                 file_row);
        QCOMPARE(row_state({ui->model_prefix_label, ui->model_prefix_line_edit,
                            ui->model_prefix_select_tool_button, ui->model_prefix_help_button}),
                 QStringLiteral("shown"));
        QCOMPARE(
            row_state({ui->model_name_label, ui->model_name_line_edit, ui->model_name_help_button}),
            name_row);
        // Hidden in all modes at first, because the deployments depend on the region and that is
        // known only after a location has been picked.
        QCOMPARE(row_state({ui->model_deployment_label, ui->model_deployment_combo,
                            ui->model_deployment_help_button}),
                 QStringLiteral("hidden"));
        QCOMPARE(ui->model_name_line_edit->text(), name_text);
        QVERIFY(!ui->model_name_line_edit->isReadOnly());
        // The file field shows a given path only through a pick.
        QVERIFY(ui->model_conf_path_line_edit->text().isEmpty());
        QVERIFY(ui->model_conf_path_line_edit->isReadOnly());
        QCOMPARE(ui->model_conf_path_line_edit->placeholderText(),
                 QStringLiteral("Select model.json file by clicking [...]"));
        QVERIFY(ui->model_prefix_line_edit->isReadOnly());
        QCOMPARE(ui->model_prefix_line_edit->placeholderText(),
                 QStringLiteral("Select model prefix by clicking [...]"));
        QVERIFY(!d.region());
        // The path is kept in the dialog although its field stays blank, so an upload can use a
        // file that the user is not asked for.
        QCOMPARE(d.model_conf_path.value_or(QString()), path);
        // Cancel leaves nothing to upload.
        ModalCloser closer({}, [](QWidget* w) {
            if (auto* dialog = qobject_cast<QDialog*>(w))
                QTest::mouseClick(dialog->findChild<QDialogButtonBox*>("buttonBox")
                                      ->button(QDialogButtonBox::Cancel),
                                  Qt::LeftButton);
        });
        // exec() blocks until the dialog closes. The closer set up above clicks Cancel from inside
        // that event loop, so it has to be created before this call.
        QCOMPARE(d.exec(), int(QDialog::Rejected));
        QVERIFY(!d.model_meta && !d.model_meta_version);
    }

    void help_boxes() {
        ModelUploaderDialog d(main_.get());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto* ui = form(d);
        // Both rows start hidden in this mode, and their help buttons must be visible to take a
        // click.
        d._show_model_name();
        d._show_model_deployment();
        ModalCloser closer;
        const QList<QToolButton*> buttons{ui->model_def_help_button, ui->model_prefix_help_button,
                                          ui->model_name_help_button,
                                          ui->model_deployment_help_button};
        for (QToolButton* b : buttons)
            QTest::mouseClick(b, Qt::LeftButton);
        // A fifth click on the first button checks that help opens again after it has been closed.
        // In the loop below i % 4 leads box 4 back to button 0.
        QTest::mouseClick(ui->model_def_help_button, Qt::LeftButton);
        QCOMPARE(closer.seen.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(closer.seen[i].title, QStringLiteral("Help"));
            QCOMPARE(closer.seen[i].text, buttons[i % 4]->toolTip());
            QVERIFY(closer.seen[i].detailed_text.isEmpty());
        }
        QVERIFY(closer.seen[0].text.startsWith("A model definition (meta) file"));
        QVERIFY(closer.seen[1].text.contains("logically grouped with the model prefix"));
        QVERIFY(closer.seen[2].text.startsWith("Quorvan model APIs use"));
        QVERIFY(closer.seen[3].text.contains("one ore more deployment target"));
    }

    // --- the model file picker ---

    void model_file_picker_data() {
        // "taken" says whether the pick replaces the dialog's path and worker. A box and a taken
        // pick exclude each other in these rows, and cancelling gives neither.
        QTest::addColumn<bool>("dialog_worker");
        QTest::addColumn<QString>("kind"); // worker, local, s3, cancel
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("box"); // "" none, "info", "warning"
        QTest::addColumn<bool>("taken");
        QTest::newRow("worker json") << true << "worker"
                                     << "/home/ubuntu/models/ice/model.json"
                                     << "" << true;
        QTest::newRow("local json, had a worker") << true << "local"
                                                  << "/tmp/ice/model.json"
                                                  << "" << true;
        QTest::newRow("local json") << false << "local"
                                    << "/tmp/ice/model.json"
                                    << "" << true;
        // The path is left empty because it lies in the temporary folder, whose name is not fixed;
        // the test fills it in.
        QTest::newRow("typed in the explorer's own file source") << false << "explorer"
                                                                 << ""
                                                                 << "" << true;
        // The ending is compared with its case: MODEL.JSON is turned down just like a file without
        // an extension.
        QTest::newRow("capitals") << false << "local"
                                  << "/tmp/ice/MODEL.JSON"
                                  << "info" << false;
        QTest::newRow("no extension") << true << "worker"
                                      << "/home/ubuntu/model"
                                      << "info" << false;
        QTest::newRow("object storage") << false << "s3"
                                        << ""
                                        << "warning" << false;
        QTest::newRow("cancel") << true << "cancel"
                                << ""
                                << "" << false;
    }
    // Clicks the picker button, answers the picker from the closer's callback and then checks
    // three things: the task the picker was given, the boxes that followed, and what the dialog
    // kept.
    void model_file_picker() {
        QFETCH(bool, dialog_worker);
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QFETCH(QString, box);
        QFETCH(bool, taken);
        if (kind == "explorer")
            path = models_.path() + QStringLiteral("/ice/model.json");
        // Starts with a path of its own, so a refused or cancelled pick can be seen to leave the
        // earlier choice alone.
        ModelUploaderDialog d(main_.get(), dialog_worker ? worker_ : nullptr,
                              QStringLiteral("/before/model.json"));
        d.show();
        scout::Explore2TaskPtr task;
        QString title;
        ModalCloser closer({}, [&](QWidget* w) {
            auto* picker = qobject_cast<scout::ScoutDialog*>(w);
            QVERIFY(picker);
            // Kept by shared pointer, as the picker itself may be gone by the time the task is
            // checked.
            task = picker->explore2_task;
            title = picker->windowTitle();
            if (kind == "explorer") {
                // This computer's files are the source the picker opens on.
                scout::ScoutConnMgrPtr mgr;
                // The source's widget is set up after the picker opens, and typing into it has to
                // wait until it is there and visible.
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        mgr = picker->scout_panel_mgr->get_current_conn_mgr();
                        return mgr && mgr->conn_widget && mgr->conn_widget->isVisible();
                    },
                    WAIT_MSEC));
                // This row goes through the explorer's own field and OK button. The others call
                // _on_ok with a ready result, which skips the explorer's handling of typed text.
                mgr->conn_widget->selected_key_widget
                    ->findChild<QLineEdit*>(QStringLiteral("selected_key_line_edit"))
                    ->setText(path);
                QTest::mouseClick(mgr->conn_widget->action_buttons_widget
                                      ->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                                      ->button(QDialogButtonBox::Ok),
                                  Qt::LeftButton);
                return;
            }
            ConnConfPtr conf;
            if (kind == "worker")
                conf = std::make_shared<WorkerFileConnConf>(path);
            else if (kind == "local")
                conf = std::make_shared<LocalFileConnConf>(path);
            else if (kind == "s3")
                conf = std::make_shared<S3ConnConf>();
            // None of the kinds above matched, which is the "cancel" row.
            if (!conf)
                return picker->reject();
            // The worker goes along only with a worker file. A local pick carries a null node, and
            // the dialog is expected to take that over.
            picker->_on_ok(std::make_shared<scout::Explore2Result>(
                conf, live_region_,
                scout::Explore2ResultOptions{.node = kind == "worker" ? worker_ : nullptr}));
        });
        QTest::mouseClick(form(d)->model_conf_path_select_tool_button, Qt::LeftButton);
        // A null task means that the picker did not open. Stopping here keeps the checks below
        // from reading through it.
        QVERIFY(task);
        QCOMPARE(title, QStringLiteral("Data Input Connection"));
        QCOMPARE(task->mode, scout::Explore2Mode::SELECT_PATH);
        QCOMPARE(task->ok_button_text, QStringLiteral("Select model.json file"));
        QVERIFY(!task->regions);
        QVERIFY(task->allowed_conn_types);
        QVERIFY(*task->allowed_conn_types ==
                (QList<QVNConn>{QVNConn::WORKER_FILE, QVNConn::LOCAL_FILE}));
        // With a worker the picker is limited to that one. Without one, a missing list and an
        // empty list both pass, since value_or turns the first into the second.
        QCOMPARE(task->allowed_node_instance_ids.value_or(QStringList()),
                 dialog_worker ? QStringList{worker_->instance_id()} : QStringList());
        QVERIFY(!task->models_allowed);
        QStringList boxes;
        // Entry 0 is the picker itself, so the message boxes are counted from 1.
        for (int i = 1; i < closer.seen.size(); ++i)
            boxes << closer.seen[i].title;
        QCOMPARE(boxes, box.isEmpty()                  ? QStringList()
                        : box == QLatin1String("info") ? QStringList{"Info"}
                                                       : QStringList{"Warning"});
        if (box == QLatin1String("info"))
            QCOMPARE(closer.seen[1].text,
                     QStringLiteral("You have not selected a .json file and model loading might "
                                    "fail.\n\nModel .json files are usually named model.json"));
        if (box == QLatin1String("warning"))
            QCOMPARE(closer.seen[1].text,
                     QStringLiteral("Please select a model .json file on the Worker you are "
                                    "currently using\n(or on your local computer).\n\nThis file "
                                    "is usually named model.json"));
        QCOMPARE(form(d)->model_conf_path_line_edit->text(), taken ? path : QString());
        QCOMPARE(*d.model_conf_path, taken ? path : QStringLiteral("/before/model.json"));
        // A pick that is taken decides the node as well: a local file clears the worker the dialog
        // was opened with. A pick that is not taken leaves it as it was.
        const CloudNodePtr expected_node =
            taken ? (kind == "worker" ? worker_ : nullptr) : (dialog_worker ? worker_ : nullptr);
        QVERIFY(d.node == expected_node);
        QVERIFY(!d.state);
    }

    // --- the model location picker: the name field after each pick ---

    void location_picks_data() {
        // After a prefix pick the name field keeps its text only if that equals the default name.
        // With the default "ice", "mine" is emptied and so is "scorer" from an earlier model pick;
        // with the default "scorer", the name left by the model stays. A model pick writes its own
        // name and locks the field.
        QTest::addColumn<QString>("default_name"); // "-" for none
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("picks");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("read_only");
        QTest::newRow("prefix keeps the default") << "ice"
                                                  << "" << QStringList{"prefix"} << "ice" << false;
        QTest::newRow("prefix empties a typed name")
            << "ice"
            << "mine" << QStringList{"prefix"} << "" << false;
        QTest::newRow("prefix without a default") << "-"
                                                  << "" << QStringList{"prefix"} << "" << false;
        QTest::newRow("model") << "ice"
                               << "mine" << QStringList{"model"} << "scorer" << true;
        QTest::newRow("prefix, model") << "ice"
                                       << "" << QStringList{"prefix", "model"} << "scorer" << true;
        QTest::newRow("prefix, model, prefix")
            << "ice"
            << "" << QStringList{"prefix", "model", "prefix"} << "" << false;
        QTest::newRow("model named as the default")
            << "scorer"
            << "" << QStringList{"model", "prefix"} << "scorer" << false;
    }
    // Plays the picks one after another on a single dialog and checks the state after the last, so
    // a row also shows what an earlier pick leaves behind.
    void location_picks() {
        QFETCH(QString, default_name);
        QFETCH(QString, typed);
        QFETCH(QStringList, picks);
        QFETCH(QString, name);
        QFETCH(bool, read_only);
        ModelUploaderDialog d(main_.get(), nullptr, std::nullopt,
                              default_name == "-" ? std::nullopt
                                                  : std::optional<QString>(default_name));
        d.show();
        QList<scout::Explore2TaskPtr> tasks;
        QStringList titles;
        int next = 0;
        ModalCloser closer({}, [&](QWidget* w) {
            auto* picker = qobject_cast<scout::ScoutDialog*>(w);
            QVERIFY(picker);
            tasks << picker->explore2_task;
            titles << picker->windowTitle();
            // The callback runs once for each picker, and next moves through the row's list, so
            // the first click gets the first pick.
            const QString pick = picks.value(next++);
            if (pick == "prefix")
                picker->_on_ok(prefix_pick(live_region_, "risk", "finance/risk"));
            else
                picker->_on_ok(model_pick("risk", ModelCatalogueFixture::SCORED_MODEL));
        });
        for (int i = 0; i < picks.size(); ++i) {
            // The text is entered just before the last pick, because that is the pick whose effect
            // on a typed name the row describes.
            if (i == picks.size() - 1 && !typed.isEmpty()) {
                form(d)->model_name_line_edit->show();
                form(d)->model_name_line_edit->setText(typed);
            }
            QTest::mouseClick(form(d)->model_prefix_select_tool_button, Qt::LeftButton);
        }
        QCOMPARE(tasks.size(), picks.size());
        const scout::Explore2TaskPtr task = tasks.last();
        QCOMPARE(titles.last(), QStringLiteral("Select Model or Model prefix"));
        QCOMPARE(task->mode, scout::Explore2Mode::SELECT_MODEL_PATH);
        QCOMPARE(task->ok_button_text, QStringLiteral("Select model prefix or model"));
        // Both regions are offered, in the order of configs_.
        QStringList region_hosts;
        for (const CloudRegionPtr& r : task->regions.value_or(QList<CloudRegionPtr>()))
            region_hosts << std::dynamic_pointer_cast<K8sRegion>(r)->k8s_config()->host_url();
        QCOMPARE(region_hosts, (QStringList{live_.host_url(), far_.host_url()}));
        // The list is present and empty, which differs from being absent: this picker offers
        // models and no data sources.
        QVERIFY(task->allowed_conn_types && task->allowed_conn_types->isEmpty());
        QVERIFY(task->models_allowed && task->only_with_model_write_access);
        QCOMPARE(form(d)->model_name_line_edit->text(), name);
        QCOMPARE(form(d)->model_name_line_edit->isReadOnly(), read_only);
        QCOMPARE(form(d)->model_prefix_line_edit->text(), QStringLiteral("finance/risk"));
        if (!read_only)
            QCOMPARE(form(d)->model_name_line_edit->placeholderText(),
                     QStringLiteral("Enter new model name"));
        QVERIFY(d.state);
        QVERIFY(d.region() == live_region_);
        QCOMPARE(d.state->model_prefix->key, QStringLiteral("risk"));
        // read_only is true in the rows that end on a model, and in those the state must hold the
        // model and its version. After a prefix pick both are gone, even if a model was picked
        // before.
        QCOMPARE(static_cast<bool>(d.state->model_meta), read_only);
        QCOMPARE(static_cast<bool>(d.state->version_info), read_only);
        QVERIFY(form(d)->model_name_line_edit->isVisible());
        QVERIFY(form(d)->model_deployment_combo->isVisible());
        // The deployments are fetched in the background after the pick, so the combo fills some
        // time later.
        QTRY_COMPARE_WITH_TIMEOUT(items(form(d)->model_deployment_combo),
                                  (QStringList{"Default deployment", "Second deployment"}),
                                  WAIT_MSEC);
        QCOMPARE(form(d)->model_deployment_combo->currentIndex(), 0);
    }

    // A result with neither prefix nor model must do as little as a cancelled picker: no state, no
    // text, and the name and deployment rows still hidden.
    void location_pick_cancelled_or_empty() {
        ModelUploaderDialog d(main_.get());
        d.show();
        bool empty_pick = false;
        ModalCloser closer({}, [&](QWidget* w) {
            auto* picker = qobject_cast<scout::ScoutDialog*>(w);
            if (empty_pick)
                picker->_on_ok(std::make_shared<scout::Explore2ModelResult>(live_region_));
            else
                picker->reject();
        });
        QTest::mouseClick(form(d)->model_prefix_select_tool_button, Qt::LeftButton);
        empty_pick = true;
        QTest::mouseClick(form(d)->model_prefix_select_tool_button, Qt::LeftButton);
        QCOMPARE(closer.seen.size(), 2);
        QVERIFY(!d.state);
        QVERIFY(form(d)->model_prefix_line_edit->text().isEmpty());
        QVERIFY(form(d)->model_name_line_edit->isHidden());
        QVERIFY(form(d)->model_deployment_combo->isHidden());
        // Nothing signals that a listing was not started, so the test gives a wrongly started one
        // time to fill the combo before checking that it is empty.
        QTest::qWait(200);
        QCOMPARE(form(d)->model_deployment_combo->count(), 0);
    }

    // --- OK ---

    void ok_checks_in_order_data() {
        // The rows go through the checks in order, each passing more of them than the one before:
        // file, location, name, deployment. Three blanks count as a name, and with a picked model
        // the name field may be empty, so both of the last rows reach the deployment check.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("pick"); // "", "prefix", "model"
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("deployments");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "" << false << "You must select model config path (model.json)";
        QTest::newRow("file only") << "/tmp/model.json"
                                   << ""
                                   << "" << false << "You must select model prefix or model";
        QTest::newRow("prefix, no name")
            << "/tmp/model.json"
            << "prefix"
            << "" << true << "You must select model or enter a new model name";
        QTest::newRow("blank name, no deployment")
            << "/tmp/model.json"
            << "prefix"
            << "   " << false << "You must select model deployment";
        QTest::newRow("model, no deployment") << "/tmp/model.json"
                                              << "model"
                                              << "" << false << "You must select model deployment";
    }
    void ok_checks_in_order() {
        QFETCH(QString, path);
        QFETCH(QString, pick);
        QFETCH(QString, name);
        QFETCH(bool, deployments);
        QFETCH(QString, refusal);
        ModelUploaderDialog d(main_.get(), nullptr,
                              path.isEmpty() ? std::nullopt : std::optional<QString>(path));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        if (!pick.isEmpty()) {
            d._explore2_model_prefix_task_complete(
                pick == "prefix" ? std::static_pointer_cast<scout::Explore2ResultBase>(
                                       prefix_pick(live_region_, "risk", "finance/risk"))
                                 : model_pick("risk", ModelCatalogueFixture::SCORED_MODEL));
            // The real list must have arrived before it is replaced by an empty one; otherwise it
            // would come in later and fill the combo again.
            QTRY_COMPARE_WITH_TIMEOUT(form(d)->model_deployment_combo->count(), 2, WAIT_MSEC);
            if (!deployments)
                d._bind_deployments_combo(QList<ModelDeployment>{});
        }
        // Set after the pick, since picking a prefix may empty the field.
        form(d)->model_name_line_edit->setText(name);
        ModalCloser closer;
        QTest::mouseClick(form(d)->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Error"));
        QCOMPARE(closer.seen[0].text, refusal);
        QVERIFY(d.isVisible());
        // A refusal comes before the job starts, so the buttons must remain usable and the user
        // can correct the input.
        QVERIFY(form(d)->buttonBox->isEnabled());
        QVERIFY(!d.model_meta);
    }

    // An absent list warns in the log; an empty one does not; both leave OK refusing.
    void absent_and_empty_deployment_lists() {
        qvn_test::LogCapture log;
        ModelUploaderDialog d(main_.get());
        // The optional tells a list that could not be had from one that is empty. Two calls are
        // made and one log line is expected, so the empty list must stay silent.
        d._bind_deployments_combo(std::nullopt);
        d._bind_deployments_combo(QList<ModelDeployment>{});
        QCOMPARE(log.count(QStringLiteral("No model Deployments found to populate combo")), 1);
        QCOMPARE(form(d)->model_deployment_combo->count(), 0);
    }

    // Creating: the button box is off while the job runs and on again after success or
    // failure; a refused creation keeps the dialog open with its input.
    void creation_data() {
        QTest::addColumn<QString>("pick");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("new model") << "prefix" << true;
        QTest::newRow("existing model") << "model" << true;
        QTest::newRow("prefix the user may not write") << "locked" << false;
    }
    // Runs the creation against the region, from the pick through OK to the job's end. The unique
    // name is passed as the default, which is why it survives a prefix pick.
    void creation() {
        QFETCH(QString, pick);
        QFETCH(bool, accepted);
        const QString name = unique_name();
        ModelUploaderDialog d(main_.get(), nullptr, QStringLiteral("/tmp/ice/model.json"), name);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d._explore2_model_prefix_task_complete(
            pick == "model"    ? model_pick("risk", ModelCatalogueFixture::SCORED_MODEL)
            : pick == "locked" ? prefix_pick(live_region_, "locked", "locked/models")
                               : prefix_pick(live_region_, "risk", "finance/risk"));
        QTRY_COMPARE_WITH_TIMEOUT(form(d)->model_deployment_combo->count(), 2, WAIT_MSEC);
        // Not the preselected entry, so the key dep-2 in the result proves that the choice in the
        // combo was used.
        form(d)->model_deployment_combo->setCurrentIndex(1);
        ModalCloser closer;
        QTest::mouseClick(form(d)->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        // No events are handled between the click and this line, so the job's end cannot have been
        // processed yet and the buttons must be off.
        QVERIFY(!form(d)->buttonBox->isEnabled());
        // Success closes the dialog and failure opens a box, so waiting for either covers both
        // kinds of row.
        QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible() || !closer.seen.isEmpty(), WAIT_MSEC);
        QVERIFY(form(d)->buttonBox->isEnabled());
        if (!accepted) {
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen[0].title, QStringLiteral("Error"));
            QVERIFY(d.isVisible());
            QVERIFY(!d.model_meta && !d.model_meta_version);
            QCOMPARE(form(d)->model_name_line_edit->text(), name);
            return;
        }
        QVERIFY(closer.seen.isEmpty());
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(d.model_meta && d.model_meta_version);
        QCOMPARE(d.model_meta->name, pick == "model" ? ModelCatalogueFixture::SCORED_MODEL : name);
        QCOMPARE(d.model_meta->model_prefix.key, QStringLiteral("risk"));
        QVERIFY(d.model_meta_version->model_deployment);
        QCOMPARE(d.model_meta_version->model_deployment->key, QStringLiteral("dep-2"));
        // Looks the model up in the region again, to see that the dialog's result stands for a
        // model that exists there.
        QCOMPARE(model_named("risk", d.model_meta->name).model_id, d.model_meta->model_id);
    }

    // A listing overtaken by a later pick never fills the combo, even when it ends last.
    void overtaken_listing_is_dropped() {
        ModelUploaderDialog d(main_.get());
        d.show();
        // The far region answers nothing until it is let go.
        const qint64 far_pid = far_.process()->processId();
        // A stopped process keeps its sockets open, so the request hangs instead of failing. That
        // holds the first listing back until the second has filled the combo. The region has to be
        // resumed before others can use it.
        QCOMPARE(::kill(far_pid, SIGSTOP), 0);
        d._explore2_model_prefix_task_complete(prefix_pick(far_region_, "team", "team/models"));
        d._explore2_model_prefix_task_complete(prefix_pick(live_region_, "risk", "finance/risk"));
        QTRY_COMPARE_WITH_TIMEOUT(items(form(d)->model_deployment_combo),
                                  (QStringList{"Default deployment", "Second deployment"}),
                                  WAIT_MSEC);
        // Set up before the region goes on, so the line about the dropped list cannot slip past.
        qvn_test::LogCapture log;
        QCOMPARE(::kill(far_pid, SIGCONT), 0);
        // An unchanged combo proves nothing until the late answer has been handled, so the test
        // first waits until no listing has its callback outstanding.
        QTRY_COMPARE_WITH_TIMEOUT(unhandled<GetModelDeploymentsThread>(), 0, WAIT_MSEC);
        QCOMPARE(items(form(d)->model_deployment_combo),
                 (QStringList{"Default deployment", "Second deployment"}));
        QCOMPARE(log.count(QStringLiteral("Dropped a model deployment list")), 1);
        QVERIFY(d.region() == live_region_);
        // Back to the far region: its own deployments only, none of the other's meanwhile.
        d._explore2_model_prefix_task_complete(prefix_pick(far_region_, "team", "team/models"));
        // Checked right after the pick, before events run: the pick itself must empty the combo,
        // not the arrival of the new list.
        QCOMPARE(form(d)->model_deployment_combo->count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(items(form(d)->model_deployment_combo),
                                  QStringList{"Far deployment"}, WAIT_MSEC);
    }

    // A failed listing is told in the status bar, never in a box; a pick in a region that
    // cannot be reached leaves no deployment of the region picked before, so OK refuses.
    void listing_failure_and_another_region() {
        ModelUploaderDialog d(main_.get(), nullptr, QStringLiteral("/tmp/ice/model.json"));
        d.show();
        d._explore2_model_prefix_task_complete(prefix_pick(live_region_, "risk", "finance/risk"));
        QTRY_COMPARE_WITH_TIMEOUT(form(d)->model_deployment_combo->count(), 2, WAIT_MSEC);
        // Nothing listens on this port, so connecting fails. The refresh token is not used,
        // because no request gets that far.
        const auto unreachable =
            std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(K8sConfigInit{
                .host_url =
                    QStringLiteral("http://127.0.0.1:%1").arg(qvn_test::closed_loopback_port()),
                .email = RegionFixture::PLAIN_EMAIL,
                .refresh_token = QStringLiteral("unused")}));
        ModalCloser closer;
        // A message left by an earlier step would satisfy the wait below too soon.
        main_->statusbar()->clearMessage();
        d._explore2_model_prefix_task_complete(prefix_pick(unreachable, "risk", "finance/risk"));
        QCOMPARE(form(d)->model_deployment_combo->count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!main_->statusbar()->currentMessage().isEmpty(), WAIT_MSEC);
        QVERIFY2(main_->statusbar()->currentMessage().contains("Could not reach"),
                 qPrintable(main_->statusbar()->currentMessage()));
        QVERIFY(closer.seen.isEmpty());
        // File, location and name are now given, so the missing deployment is the one reason left
        // for OK to refuse.
        form(d)->model_name_line_edit->setText(QStringLiteral("anything"));
        QTest::mouseClick(form(d)->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(closer.texts, QStringList{"You must select model deployment | "});
    }

    // --- uploads ---

    // The whole flow after a build: the worker's file fixed, the upload through a worker
    // process, the success box with the address, and the model answering through the region.
    void deployed_from_the_worker() {
        // The dialog runs inside start(), so it is operated from the closer's callback. When
        // start() returns, the model and its version exist and the upload is under way; the second
        // modal window is the box that ends it.
        const QString name = unique_name();
        const QList<qint64> before = worker_processes();
        qvn_test::LogCapture log;
        ModelUploaderDialog* seen_dialog = nullptr;
        ModalCloser closer({}, [&](QWidget* w) {
            auto* d = qobject_cast<ModelUploaderDialog*>(w);
            QVERIFY(d);
            seen_dialog = d;
            QVERIFY(form(*d)->model_conf_path_line_edit->isHidden());
            QCOMPARE(form(*d)->model_name_line_edit->text(), name);
            d->_explore2_model_prefix_task_complete(
                prefix_pick(live_region_, "risk", "finance/risk"));
            // OK refuses without a deployment, so the click has to wait for the list. This wait
            // runs events inside the callback, which lets the background listing deliver its
            // result.
            QVERIFY(QTest::qWaitFor([&] { return form(*d)->model_deployment_combo->count() == 2; },
                                    WAIT_MSEC));
            QTest::mouseClick(form(*d)->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            // Stays in the callback until the creation job has closed the dialog.
            QVERIFY(QTest::qWaitFor([&] { return !d->isVisible(); }, WAIT_MSEC));
        });
        ModelFilesUploadWithDialog(main_.get(), worker_,
                                   QStringLiteral("/home/ubuntu/models/ice/model.json"), name)
            .start();
        QVERIFY(seen_dialog);
        QCOMPARE(main_->statusbar()->currentMessage(), QStringLiteral("Uploading model files..."));
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, WAIT_MSEC);
        const ModelMeta meta = model_named("risk", name);
        QVERIFY(meta.model_id > 0);
        // The model is new, so its first version has the number 1.
        const QString url = predict_url(meta, 1);
        QCOMPARE(closer.seen[1].text,
                 QStringLiteral("Model deployment completed successfully.\n\nModel API URL:\n") +
                     url);
        QCOMPARE(predict(url, meta.model_id), (QList<double>{9, 21}));
        // The worker's process may end a little after its answer has arrived, so the list is given
        // time to return to what it was.
        QTRY_COMPARE_WITH_TIMEOUT(worker_processes(), before, WAIT_MSEC);
        QCOMPARE(log.count(QStringLiteral("Starting uploading models")), 1);
        QVERIFY(!log.text().contains(QStringLiteral("eyJ")));
        const auto [logs_read, worker_log] = api_manager_glbl().view_logs(worker_);
        // The worker's log must have been read and must not be empty, or the check on the next
        // line would pass without having looked at anything.
        QVERIFY2(logs_read.success() && !worker_log.isEmpty(), qPrintable(logs_read.msg));
        QVERIFY(!worker_log.contains(QStringLiteral("eyJ")));
    }

    // From the Explore tab: a file picked on this computer goes up without a worker.
    void deployed_from_the_desktop() {
        const QString name = unique_name();
        const QList<qint64> before = worker_processes();
        qvn_test::LogCapture log;
        ModalCloser closer({}, [&](QWidget* w) {
            auto* d = qobject_cast<ModelUploaderDialog*>(w);
            QVERIFY(d);
            QVERIFY(form(*d)->model_name_line_edit->isHidden());
            // Feeds the file pick in as the picker would return it. The local file comes with no
            // node, and that sends the upload from this computer.
            d->_explore2_model_path_task_complete(std::make_shared<scout::Explore2Result>(
                std::make_shared<LocalFileConnConf>(models_.path() + "/ice/model.json"),
                std::make_shared<LocalRegion>()));
            d->_explore2_model_prefix_task_complete(
                prefix_pick(live_region_, "risk", "finance/risk"));
            // Entered after the prefix pick, which would have emptied it: this dialog was opened
            // without a default name.
            form(*d)->model_name_line_edit->setText(name);
            QVERIFY(QTest::qWaitFor([&] { return form(*d)->model_deployment_combo->count() == 2; },
                                    WAIT_MSEC));
            QTest::mouseClick(form(*d)->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return !d->isVisible(); }, WAIT_MSEC));
        });
        ModelFilesUploadWithDialog(main_.get()).start();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, WAIT_MSEC);
        const ModelMeta meta = model_named("risk", name);
        const QString url = predict_url(meta, 1);
        QCOMPARE(closer.seen[1].text,
                 QStringLiteral("Model deployment completed successfully.\n\nModel API URL:\n") +
                     url);
        QCOMPARE(predict(url, meta.model_id), (QList<double>{9, 21}));
        // Compared without waiting, as a desktop upload should not start a process on the worker
        // at all.
        QCOMPARE(worker_processes(), before);
        QVERIFY(!log.text().contains(QStringLiteral("eyJ")));
    }

    // A cancelled dialog shows nothing, logs nothing and starts no upload.
    void cancelled_flow_is_silent() {
        qvn_test::LogCapture log;
        ModalCloser closer({}, [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
        // An earlier test may have left its upload message here.
        main_->statusbar()->clearMessage();
        ModelFilesUploadWithDialog(main_.get()).start();
        QCOMPARE(closer.seen.size(), 1);
        QVERIFY(main_->statusbar()->currentMessage().isEmpty());
        QVERIFY(!log.text().contains(QStringLiteral("uploading models"), Qt::CaseInsensitive));
        QVERIFY(!log.text().contains(QStringLiteral("ModelUploaderFilesThread")));
    }

    // An owner closed before the upload ends: no box, and the upload and the publication still
    // run to their end.
    void closed_owner_shows_nothing() {
        // The owner is destroyed right after the start, while the job is still running. The model
        // answering shows that upload and publication went on, and the wait for the job's callback
        // gives a wrong box the chance to appear before the check.
        auto [meta, version] = new_version();
        ModalCloser closer;
        {
            QWidget owner;
            ModelFilesUploader::create(&owner, live_region_, meta, version,
                                       models_.path() + QStringLiteral("/ice/model.json"))
                ->start_upload();
        }
        QTRY_COMPARE_WITH_TIMEOUT(predict(predict_url(meta, version.version), meta.model_id),
                                  (QList<double>{9, 21}), WAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(unhandled<ModelUploaderFilesThread>(), 0, WAIT_MSEC);
        QVERIFY(closer.seen.isEmpty());
    }

    // Each failure ends in an error box headed by the job's message; the worker's processes
    // are as before; only a failed upload step writes the job's error line.
    void upload_failures_data() {
        // error_line is true where the upload step itself fails. The token is refused before that
        // step and the publication after it, so those two rows expect no such line. The empty
        // reason matches whatever text comes, so that row relies on the other checks.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("error_line");
        QTest::newRow("refused token") << "token"
                                       << "You cannot upload into this model" << false;
        QTest::newRow("worker stopped") << "gone"
                                        << "Could not connect to Worker" << true;
        QTest::newRow("folder outside the home") << "outside"
                                                 << "outside the Worker's home" << true;
        QTest::newRow("desktop folder missing") << "missing"
                                                << "" << true;
        QTest::newRow("publish refused") << "publish"
                                         << "No such model version" << false;
    }
    // Starts from a valid model, version, path and worker and spoils one of them for each row, so
    // the failure can be traced to that one change.
    void upload_failures() {
        QFETCH(QString, what);
        QFETCH(QString, reason);
        QFETCH(bool, error_line);
        const QList<qint64> before = worker_processes();
        auto [meta, version] = new_version();
        QString path = QStringLiteral("/home/ubuntu/models/ice/model.json");
        CloudNodePtr node = worker_;
        // Swaps in the model under the prefix that the user may not write. The version stays that
        // of the new model.
        if (what == "token")
            meta = model_named("locked", "sealed");
        if (what == "gone") {
            QString why;
            // A second worker is launched and ended for this row, because later rows and tests
            // still need worker_. Its processes carry another instance id and do not enter the
            // comparison.
            node = qvn_test::launch_small_worker(live_region_, &why);
            QVERIFY2(node, qPrintable(why));
            QVERIFY(api_manager_glbl().terminate_node(live_region_, node->instance_id()).success());
        }
        if (what == "outside")
            path = QStringLiteral("/etc/model.json");
        if (what == "missing") {
            // Without a node the path is read on the desktop, where this folder does not exist.
            node = nullptr;
            path = models_.path() + QStringLiteral("/nowhere/model.json");
        }
        if (what == "publish")
            version.id += 100000;
        qvn_test::LogCapture log;
        const qvn_test::SeenBox box = upload(meta, version, path, node);
        QCOMPARE(box.title, QStringLiteral("Error"));
        QVERIFY2(box.text.contains(ModelFilesUploader::ERROR_MSG), qPrintable(box.text));
        // The heading must appear once, even where the reason was itself built from a failed step.
        QCOMPARE(box.text.count(ModelFilesUploader::ERROR_MSG), 1);
        QVERIFY2(box.text.contains(reason) || box.detailed_text.contains(reason),
                 qPrintable(box.text + " | " + box.detailed_text));
        QCOMPARE(log.count(QStringLiteral("Error uploading message : op_result msg")),
                 error_line ? 1 : 0);
        QVERIFY(!log.text().contains(QStringLiteral("eyJ")));
        QTRY_COMPARE_WITH_TIMEOUT(worker_processes(), before, WAIT_MSEC);
        // Nothing reached the model host unless the upload went through.
        const bool uploaded = what == "publish";
        // Looks into the region's data folder for the version's directory. It exists in the
        // "publish" row alone, where the files had arrived before the last step failed.
        QCOMPARE(QDir(live_.data_dir() +
                      QStringLiteral("/models/%1/v%2").arg(meta.model_id).arg(version.version))
                     .exists(),
                 uploaded);
    }

    // A worker answer of another kind, successful or not, is a failed upload: no address,
    // nothing published, the process ended.
    void answer_of_another_kind() {
        // Starts the job directly, without the uploader, so that the replaced sending step can be
        // used and the job's own result examined.
        const QList<qint64> before = worker_processes();
        auto [meta, version] = new_version();
        ThreadManager manager;
        bool finished = false;
        auto* job = manager.start(
            std::make_unique<OtherAnswerUploadThread>(
                main_.get(), live_region_, meta, version,
                QStringLiteral("/home/ubuntu/models/ice/model.json"), worker_,
                ModelFilesUploader::SUCCESS_MSG, ModelFilesUploader::ERROR_MSG),
            [&](OtherAnswerUploadThread& done) {
                // Set before the checks: a failing QVERIFY returns from the callback, and the wait
                // below would otherwise run into its timeout and hide the real failure.
                finished = true;
                QVERIFY(!done.success());
                QCOMPARE(done.op_result().msg, ModelUploaderFilesThread::NO_UPLOAD_ANSWER);
                QVERIFY(!done.model_url());
            });
        // Null would mean that the job was not started, and then the callback could not run
        // either.
        QVERIFY(job);
        QTRY_VERIFY_WITH_TIMEOUT(finished, WAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(worker_processes(), before, WAIT_MSEC);
        // Never published: the version does not answer.
        QVERIFY(predict(predict_url(meta, version.version), meta.model_id).isEmpty());
    }

    // The folder of the definition file: POSIX rules for a worker, the desktop's otherwise;
    // none without a separator. The request's text leaves the token out.
    void model_folder_and_request_text_data() {
        QTest::addColumn<bool>("on_worker");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::newRow("worker") << true << "/home/ubuntu/models/ice/model.json"
                                << "/home/ubuntu/models/ice";
        // The literal contains one backslash. On a worker it is an ordinary character of the
        // folder's name and does not separate anything.
        QTest::newRow("worker, backslash kept") << true << "/home/ubuntu/a\\b/model.json"
                                                << "/home/ubuntu/a\\b";
        QTest::newRow("desktop") << false << "/tmp/ice/model.json"
                                 << "/tmp/ice";
        QTest::newRow("no folder") << false << "model.json"
                                   << "";
    }
    // The job is built but not started, since the folder follows from the path and the node alone.
    // The request is checked both ways: the token is missing from the text and present in the body
    // that is sent.
    void model_folder_and_request_text() {
        QFETCH(bool, on_worker);
        QFETCH(QString, path);
        QFETCH(QString, folder);
        ModelUploaderFilesThread job(main_.get(), live_region_, ModelMeta{}, ModelMetaVersion{},
                                     path, on_worker ? worker_ : nullptr);
        QCOMPARE(job.model_dir(), folder);
        ModelUploaderFilesRequest request;
        request.token = QStringLiteral("secret-upload-token");
        request.model_dir = folder;
        QVERIFY(!request.to_text().contains(request.token));
        QVERIFY(request.to_text().contains(folder));
        QCOMPARE(request.body().value("token").toString(), request.token);
    }

    // The dialog from the Explore tab after a prefix pick, and as a build opens it.
    void screenshots_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // Each dialog has its own block, so the first is gone before the second opens. The scheme
    // lasts for the whole test.
    void screenshots() {
        QFETCH(bool, dark);
        const qvn_test::SchemeScope scheme(dark);
        const QString tone = dark ? QStringLiteral("dark") : QStringLiteral("light");
        {
            ModelUploaderDialog d(main_.get());
            d._explore2_model_path_task_complete(std::make_shared<scout::Explore2Result>(
                std::make_shared<LocalFileConnConf>(
                    QStringLiteral("/home/ana/models/ice/model.json")),
                std::make_shared<LocalRegion>()));
            d._explore2_model_prefix_task_complete(
                prefix_pick(live_region_, "risk", "finance/risk"));
            form(d)->model_name_line_edit->setText(QStringLiteral("ice-cream-revenue"));
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            // Waits for the deployments, so that the picture shows a filled combo.
            QTRY_COMPARE_WITH_TIMEOUT(form(d)->model_deployment_combo->count(), 2, WAIT_MSEC);
            QVERIFY(qvn_test::screenshot(&d, "model_uploader_explore_" + tone));
        }
        {
            // No location is picked here, so the picture shows the dialog as a build opens it,
            // with the given name and without the file and deployment rows.
            ModelUploaderDialog d(main_.get(), worker_,
                                  QStringLiteral("/home/ubuntu/models/ice/model.json"),
                                  QStringLiteral("ice-cream-revenue"));
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            QVERIFY(qvn_test::screenshot(&d, "model_uploader_after_build_" + tone));
        }
    }
};

QVN_TEST_MAIN(TestModelUploader)
#include "test_model_uploader.moc"
