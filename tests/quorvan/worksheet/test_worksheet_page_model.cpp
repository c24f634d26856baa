// SPDX-License-Identifier: GPL-3.0-or-later
// A real worksheet page in a headless main window on a local daily sales file, given a worker
// record in a Kubernetes region: the links to a build's experiment, the worker's registry and
// the build's folder in Jupyter (tab names, tool tips, addresses, delays), the prediction step
// each location makes, and the forecast's extras and chart.
// Reads and drives the page's own members through support/worksheet_page_probe.h.
#include "support/dialogs_probe.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/worker_service_fixture.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "cloud/k8s_login_store.h"
#include "dialogs/dialogs2_predict.h"
#include "dialogs/ui_form_predictdialog.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_def.h"
#include "sdk/data/steps.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStatusBar>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using Probe = WorksheetPageProbe;

namespace {

// Query text that the expected suffixes append straight after the experiment id. The comparison is
// on the exact string, so a change in column order or in the %60 escapes (an encoded backtick
// around each column name) fails every row that names an experiment.
const QString kView =
    QStringLiteral("?searchFilter=&orderByKey=attributes.start_time&orderByAsc=false&startTime="
                   "LAST_7_DAYS&selectedColumns=attributes.%60User%60,metrics.%60MAE%60,"
                   "metrics.%60MAPE%60,metrics.%60MSE%60,metrics.%60R2%60,metrics.%60RMSE%60,"
                   "metrics.%60RMSLE%60,metrics.%60TT%60");

// Builds a worker purely in memory, in state RUNNING. The name is the only part that varies: tab
// titles and tool tips are derived from it, while the instance id stays the same for every worker
// made here.
CloudNodePtr fake_worker(const QString& name) {
    CloudNodeDesc d;
    d.instance_id = QStringLiteral("w-1");
    d.name = name;
    // The region has to be a real K8sRegion, since the prediction tests cast the node's region
    // back to that type. Its name, "east", shows up in the tool tip expected for a region service.
    d.region = std::make_shared<K8sRegion>(
        std::make_shared<K8sConfig>(K8sConfigInit{.host_url = "http://127.0.0.1:9"}),
        K8sRegionNames{.name = QStringLiteral("east")});
    d.state = NodeState::RUNNING;
    return std::make_shared<CloudNode>(d);
}

} // namespace

// QtTest calls init() and cleanup() around each data row, not just once per slot, so every row
// gets a new window, page, worker and spy. Counts such as opened_->size() therefore start from
// zero in each row.
class TestWorksheetPageModel : public QObject, qvn_test::WorksheetPageFixture {
    Q_OBJECT
    WorksheetPage* page_ = nullptr;
    // Held by pointer because the spy can be made only once the window and hub are up, and has to
    // be dropped again before the window closes.
    std::unique_ptr<QSignalSpy> opened_;

    // One recorded request: name, tab, region set, service url, suffix, tip, delay.
    struct Opened {
        // The fields are filled by position in last_opened(), so their order here must match the
        // order of that initializer list.
        QString svc, tab;
        bool region;
        QString url, suffix, tip;
        int delay;
    };
    // Decodes the newest recorded signal by argument position. Argument 3 is skipped, and the
    // region is reduced to whether one was passed at all. QList::last() needs a non-empty list, so
    // call this only after a request is known to have been recorded.
    Opened last_opened() const {
        const QList<QVariant> a = opened_->last();
        return {a[0].toString(), a[1].toString(), a[2].value<HubK8sRegionPtr>() != nullptr,
                a[4].toString(), a[5].toString(), a[6].toString(),
                a[7].toInt()};
    }

private slots:
    // Order matters: the file must exist before the page opens, the page before its node can be
    // set, and the old receivers must be gone before the spy is attached.
    void init() {
        start_window(true);
        QFile csv(dir.filePath("sales.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        // Two columns and three rows. The prediction tests hand the same names, "day" and "sales",
        // to the dialog as its columns.
        csv.write("day,sales\n2026-01-01,10\n2026-01-02,12\n2026-01-03,13\n");
        // Closing flushes QFile's buffer, so the worksheet reads the complete text and not an
        // empty or partial file.
        csv.close();
        page_ =
            open_worksheet(dir.filePath("sales.csv"), {.tab_name = "Sheet", .wait_ready = true});
        QVERIFY(page_);
        // Sets the member directly, so no worker has to be started or chosen. "Worker-3" is what
        // the tab titles shorten to "W-3".
        Probe::node(*page_) = fake_worker(QStringLiteral("Worker-3"));
        // The requests are read here, not turned into tabs.
        EventHub* hub = app_status_glbl().signals_.get();
        // A null receiver and null slot cut every connection of this signal. The spy is itself a
        // receiver, so it must be created after this call or it would be cut off too and record
        // nothing.
        QObject::disconnect(hub, &EventHub::_on_open_ext_svc_node_web_page, nullptr, nullptr);
        opened_ = std::make_unique<QSignalSpy>(hub, &EventHub::_on_open_ext_svc_node_web_page);
    }
    void cleanup() {
        opened_.reset();
        // Done while the page still exists, as close_window() follows; the page then closes
        // without the made-up worker.
        Probe::node(*page_) = nullptr;
        close_window();
    }

    // Each row gives the build's settings first and the expected request after them. An empty key
    // stands for no service chosen, and an empty url is what the request then carries.
    void experiment_links_data() {
        QTest::addColumn<QString>("exp_id");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("explain");
        QTest::addColumn<int>("percent"); // -1: none
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<int>("delay");
        // Full trace: id 12 gives "#/experiments/12", then the view query, then
        // "&runsExpanded[34]=true" for the parent run. With neither explain nor a selection
        // percentage the delay is 0.
        QTest::newRow("own tracking") << "12"
                                      << "34"
                                      << "" << false << -1 << "W-3 exp"
                                      << ""
                                      << "#/experiments/12" + kView + "&runsExpanded[34]=true"
                                      << "MLflow on Worker Worker-3" << 0;
        // The key "svc" takes tab, address and tip from the matching service instead of from the
        // worker. No parent run means no runsExpanded part, and explain alone raises the delay to
        // 5.
        QTest::newRow("region service, explained")
            << "7"
            << ""
            << "svc" << true << -1 << "Team tracking"
            << "http://r/experiments/svc/"
            << "#/experiments/7" + kView << "Team tracking service on east" << 5;
        // A percentage of 0 is still a set value, and being set is what counts: the delay is 5
        // although explain is off. A plain truth test on the number would give 0 here.
        QTest::newRow("feature selection 0 still waits")
            << "7"
            << ""
            << "" << false << 0 << "W-3 exp"
            << ""
            << "#/experiments/7" + kView << "MLflow on Worker Worker-3" << 5;
        // Without an experiment id the suffix is wholly empty: the view query is left out and so
        // is parent run "9". The request itself is still made.
        QTest::newRow("no experiment") << ""
                                       << "9"
                                       << "" << false << -1 << "W-3 exp"
                                       << ""
                                       << ""
                                       << "MLflow on Worker Worker-3" << 0;
        // The "&" and "=" of the id become %26 and %3D, and the "/" of the parent becomes %2F.
        // Left raw, "1&x=2" would read as id 1 plus a further parameter. The brackets around the
        // parent stay literal.
        QTest::newRow("ids are encoded")
            << "1&x=2"
            << "a/b"
            << "" << false << -1 << "W-3 exp"
            << ""
            << "#/experiments/1%26x%3D2" + kView + "&runsExpanded[a%2Fb]=true"
            << "MLflow on Worker Worker-3" << 0;
    }
    void experiment_links() {
        QFETCH(QString, exp_id);
        QFETCH(QString, parent);
        QFETCH(QString, key);
        QFETCH(bool, explain);
        QFETCH(int, percent);
        QFETCH(QString, tab);
        QFETCH(QString, url);
        QFETCH(QString, suffix);
        QFETCH(QString, tip);
        QFETCH(int, delay);
        // "other" comes first to show that the lookup goes by key and not by position. "svc"
        // appears twice, and the expected row holds the first one's address, so the earlier entry
        // wins.
        Probe::experiment_services(*page_) =
            QList<ExperimentService>{{"other", "Other", "http://r/experiments/other/"},
                                     {"svc", "Team tracking", "http://r/experiments/svc/"},
                                     {"svc", "Second of the key", "http://r/second/"}};
        ModelConfig conf;
        conf.log_exp_id = exp_id;
        conf.log_exp_full_parent_run_id = parent;
        // An empty cell leaves the key at its default, which is the case the worker's own tracking
        // rows need; likewise -1 below leaves the percentage unset.
        if (!key.isEmpty())
            conf.log_experiment_service_key = key;
        conf.explain = explain;
        if (percent >= 0)
            conf.feature_selection_percent = percent;
        Probe::_view_experiment_result(*page_, conf);
        // Checked before last_opened(), which must not run on an empty list; it also shows that
        // one click makes one request and not two.
        QCOMPARE(opened_->size(), 1);
        const Opened o = last_opened();
        QCOMPARE(o.svc, QStringLiteral("mlflow"));
        QCOMPARE(o.tab, tab);
        QVERIFY(o.region);
        QCOMPARE(o.url, url);
        QCOMPARE(o.suffix, suffix);
        QCOMPARE(o.tip, tip);
        QCOMPARE(o.delay, delay);
    }

    // A service the list does not hold (a key differing in case among them): nothing opens and
    // the user is not told; only the log names the key.
    void a_missing_service_opens_nothing() {
        // The only listed key is "svc" and the build asks for "SVC", so a lookup that ignored case
        // would open a tab here.
        Probe::experiment_services(*page_) =
            QList<ExperimentService>{{"svc", "Team tracking", "http://r/experiments/svc/"}};
        ModelConfig conf;
        conf.log_exp_id = QStringLiteral("1");
        conf.log_experiment_service_key = QStringLiteral("SVC");
        Probe::_view_experiment_result(*page_, conf);
        // The count is the whole check: with nothing recorded there is no last request to read.
        QCOMPARE(opened_->size(), 0);
        QVERIFY2(!status_text().contains(QStringLiteral("experiment service")),
                 qPrintable(status_text()));
    }

    // All calls share one page and one spy, so the recorded requests add up and last_opened()
    // refers to the call just made.
    void registry_and_jupyter_links() {
        Probe::_open_mlflow_ui(*page_);
        Opened o = last_opened();
        QCOMPARE(o.tab, QStringLiteral("W-3 exp"));
        QCOMPARE(o.suffix, QStringLiteral("#/models"));
        QCOMPARE(o.tip, QStringLiteral("MLflow UI on Worker-3"));
        // Unlike the experiment links, the registry request carries no region.
        QVERIFY(!o.region);
        QCOMPARE(o.delay, 0);
        // Before any build the Jupyter link opens nothing.
        Probe::_open_model_dir_in_jupyter(*page_);
        // The one entry is still the registry request from above, so the Jupyter call added none.
        QCOMPARE(opened_->size(), 1);
        auto conf = std::make_shared<ModelConfig>();
        conf->short_model_name = QStringLiteral("churn");
        conf->version_name = QStringLiteral("2026_03_01_101500_000");
        // The page takes the build's folder from this config: short name "churn" and the version
        // name become models/churn/2026_03_01_101500_000.
        Probe::active_model_build_task_model_config(*page_) = conf;
        Probe::_open_model_dir_in_jupyter(*page_);
        o = last_opened();
        QCOMPARE(o.svc, QStringLiteral("jupyter_lab"));
        QCOMPARE(o.tab, QStringLiteral("W-3 nb"));
        QCOMPARE(o.suffix,
                 QStringLiteral("/doc/tree/models/churn/2026_03_01_101500_000/model.ipynb"));
        QCOMPARE(o.tip, QStringLiteral("Jupyter notebook on Worker Worker-3"));
        // Passing false switches from the notebook to the build log: the prefix changes from
        // /doc/tree to /lab/tree, and the file lies one level deeper, in experiment.
        Probe::_open_model_dir_in_jupyter(*page_, false);
        QCOMPARE(
            last_opened().suffix,
            QStringLiteral("/lab/tree/models/churn/2026_03_01_101500_000/experiment/build.log"));
        // A worker name without the usual prefix is used whole.
        Probe::node(*page_) = fake_worker(QStringLiteral("gpu box"));
        Probe::_open_mlflow_ui(*page_);
        // "Worker-3" was cut to "W-3", but "gpu box" has no such prefix to cut, so the tab is the
        // full name followed by " exp".
        QCOMPARE(last_opened().tab, QStringLiteral("gpu box exp"));
    }

    // The one step each location makes from the dialog's choice.
    void prediction_step_per_location_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("new_name");
        QTest::addColumn<QVariantMap>("expected"); // key name -> value; absent keys must be absent
        // The typed text ' "models:/churn/3" ' loses its outer blanks and its quotes. The empty
        // column name falls back to "prediction" for this location.
        QTest::newRow("registry, quotes and blanks")
            << "MLflow"
            << " \"models:/churn/3\" "
            << ""
            << QVariantMap{{"NODE_MODEL_MLFLOW_MODEL_URI", "models:/churn/3"},
                           {"NEW_COLUMN_NAME", "prediction"},
                           {"COLUMN_LIST", QStringList{"day"}},
                           {"MODEL_PROBLEM_TYPE", "REGRESSION"}};
        // Here the path keeps its leading blank and quotes. The invalid QVariant expected for
        // NEW_COLUMN_NAME means the step holds no value for it, so the "prediction" fallback does
        // not apply to a worker file.
        QTest::newRow("worker file as typed") << "Worker"
                                              << " 'm.json'"
                                              << ""
                                              << QVariantMap{{"MODEL_CONF_FILE", " 'm.json'"},
                                                             {"NEW_COLUMN_NAME", QVariant()},
                                                             {"COLUMN_LIST", QStringList{"day"}},
                                                             {"MODEL_PROBLEM_TYPE", "REGRESSION"}};
        // The id 5 and the token come from the selection state set up in the test. The batch size
        // of 1000 is set nowhere in the test, so it pins a default.
        QTest::newRow("model service") << "Model Service (API)"
                                       << ""
                                       << "score"
                                       << QVariantMap{{"PREDICT_API_MODEL_ID", 5},
                                                      {"PREDICT_API_TOKEN", "tok-1"},
                                                      {"PREDICT_API_BATCH_SIZE", 1000},
                                                      {"COLUMN_LIST", QStringList{"day"}},
                                                      {"NEW_COLUMN_NAME", "score"}};
    }
    void prediction_step_per_location() {
        QFETCH(QString, location);
        QFETCH(QString, path);
        QFETCH(QString, new_name);
        QFETCH(QVariantMap, expected);
        // The dialog gets a manager of its own that shares the page's worker. The activity log
        // checked below is the page's, not this one's.
        auto wsm = std::make_shared<WorksheetManager>(
            WorksheetManagerOptions{.node = Probe::node(*page_)});
        PredictDialog dialog(window->win.get(), wsm, 1, {"day", "sales"}, {});
        Ui::Form_PredictDialog* ui = PredictDialogProbe::ui(dialog);
        ui->model_location_combo->setCurrentText(location);
        auto conf = std::make_shared<ModelConfig>();
        conf->model_name = QStringLiteral("m");
        conf->problem_type = QStringLiteral("REGRESSION");
        // The names must be in place before display_features() runs, and the combo list is read
        // only after it, because first() needs at least one entry.
        dialog.features_list = {"day"};
        PredictDialogProbe::display_features(dialog);
        PredictDialogProbe::feature_combo_list(dialog).first()->setCurrentText("day");
        // Puts the model's config in directly, so the path typed below is never needed to load a
        // model.
        PredictDialogProbe::model_conf_or_parser(dialog) = conf;
        ui->model_path_line_edit->setReadOnly(false);
        ui->model_path_line_edit->setText(path);
        ui->predicted_label_name_line_edit->setText(new_name);
        // Only "Model Service (API)" contains "API". The other two locations identify their model
        // by the path text and leave the selection state alone.
        if (location.contains("API")) {
            auto region = std::dynamic_pointer_cast<K8sRegion>(Probe::node(*page_)->region());
            ModelMeta meta{.model_id = 5, .name = "m", .model_prefix = {"p", "k"}};
            dialog.model_selection_state =
                std::make_shared<ModelSelectionState>(region, meta.model_prefix, meta);
            dialog.model_selection_state->set_token("tok-1");
        }
        // Counted after the dialog is fully set up, so the difference of one checked below belongs
        // to build_predict_step_() alone.
        const qsizetype entries = page_->wsm->ws()->activity_log_list().size();
        const std::shared_ptr<Step> step = Probe::build_predict_step_(*page_, dialog);
        QVERIFY(step);
        // Registry and worker file share the step type NODE_PREDICT; which of the two is meant
        // shows only in the parameter that is set.
        QCOMPARE(step->step_type, location == "Model Service (API)" ? StepType::PREDICT_API
                                                                    : StepType::NODE_PREDICT);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const StepParam key = StepParam::from_str(it.key()).value();
            // A missing parameter reads as an invalid QVariant, which is how a row can demand
            // absence. Parameters a row does not name go unchecked here.
            QCOMPARE(step->step_params.value(key), it.value());
        }
        // Features and columns agree: no model column list; a small sheet is sent uncompressed.
        QVERIFY(!step->step_params.value(StepParam::MODEL_COLUMN_LIST).isValid());
        QVERIFY(!step->step_params.value(StepParam::COMPRESSION_ALGO).isValid());
        // Exactly one new entry: building the step also records it in the page's activity log.
        QCOMPARE(page_->wsm->ws()->activity_log_list().size(), entries + 1);
        // The token is a secret: the step's own text never holds it.
        QVERIFY(!step->get_friendly_name().contains("tok-1"));
    }

    // A forecast without a horizon is refused before its activity entry: the log gains nothing.
    void forecast_without_horizon_records_nothing() {
        PredictDialog dialog(window->win.get(), page_->wsm, 1, {"day", "sales"}, {});
        Ui::Form_PredictDialog* ui = PredictDialogProbe::ui(dialog);
        ui->model_location_combo->setCurrentText("Model Service (API)");
        auto conf = std::make_shared<ModelConfig>();
        conf->model_name = QStringLiteral("m");
        conf->problem_type = QStringLiteral("TIME_SERIES");
        conf->time_feature = QStringLiteral("day");
        dialog.features_list = {"day"};
        PredictDialogProbe::display_features(dialog);
        PredictDialogProbe::feature_combo_list(dialog).first()->setCurrentText("day");
        PredictDialogProbe::model_conf_or_parser(dialog) = conf;
        auto region = std::dynamic_pointer_cast<K8sRegion>(Probe::node(*page_)->region());
        ModelMeta meta{.model_id = 5, .name = "m", .model_prefix = {"p", "k"}};
        dialog.model_selection_state =
            std::make_shared<ModelSelectionState>(region, meta.model_prefix, meta);
        // A spin box clamps its value to its range, so the minimum has to drop to 0 before 0 can
        // be set. The comparison after it confirms that the dialog really reports 0.
        ui->forecast_horizon_spinbox->setMinimum(0);
        ui->forecast_horizon_spinbox->setValue(0);
        QCOMPARE(dialog.future_horizon(), 0);
        const qsizetype entries = page_->wsm->ws()->activity_log_list().size();
        // Written out instead of using QVERIFY_THROWS_EXCEPTION because the message is checked
        // too. If nothing is thrown, QFAIL ends the test before the log is compared.
        try {
            Probe::build_predict_step_(*page_, dialog);
            QFAIL("the step was built");
        } catch (const ValueError& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Future horizon is required for time series"));
        }
        QCOMPARE(page_->wsm->ws()->activity_log_list().size(), entries);
    }

    // Predicting on a page without a worker needs a saved region login, whatever regions are
    // listed: without one the page offers a worker and opens no dialog.
    void predict_without_worker_data() {
        // The two rows set the conditions against each other, so the outcome follows the saved
        // login and cannot come from the listed region. "seen" holds the titles of the modal
        // windows in order.
        QTest::addColumn<bool>("saved_login");
        QTest::addColumn<bool>("listed_region");
        QTest::addColumn<QStringList>("seen");
        QTest::newRow("saved login, no region listed")
            << true << false << QStringList{"Predict the unknown using AI/ML models"};
        QTest::newRow("region listed, no saved login")
            << false << true << QStringList{"Worker required"};
    }
    void predict_without_worker() {
        QFETCH(bool, saved_login);
        QFETCH(bool, listed_region);
        QFETCH(QStringList, seen);
        const auto login =
            std::make_shared<K8sConfig>(K8sConfigInit{.host_url = "http://127.0.0.1:9"});
        // Always written, with an empty list too, so logins stored earlier cannot decide the row's
        // outcome.
        K8sLoginStore::save_k8s_config_list(saved_login ? QList<K8sConfigPtr>{login}
                                                        : QList<K8sConfigPtr>{});
        // Saved logins, config source and region list are shared state that outlives this test. A
        // guard is used because a failing QCOMPARE returns early and would skip any clean-up
        // placed at the end.
        auto forget = qScopeGuard([] {
            K8sLoginStore::save_k8s_config_list({});
            CloudRegions::set_k8s_config_source({});
            CloudRegions::reset_region_list();
        });
        qvn_test::online_worker_service(window->win.get());
        // Set after the manager's start, which lists the saved logins as regions.
        CloudRegions::set_k8s_config_source([listed_region, login] {
            return listed_region ? QList<K8sConfigPtr>{login} : QList<K8sConfigPtr>{};
        });
        // Reset after the source is replaced, so regions listed from the former source do not
        // carry over into the check.
        CloudRegions::reset_region_list();
        Probe::node(*page_) = nullptr;
        // Boxes are answered No; the dialog is closed as Escape would.
        ModalCloser closer(ModalCloser::answer(QMessageBox::No));
        // The closer must already exist at this point: a modal window blocks inside this call, and
        // nothing else would close it.
        Probe::on_predict(*page_);
        // Compares the complete list, so an additional box, or a dialog opened after the offer,
        // fails the row as well.
        QCOMPARE(closer.titles(), seen);
    }

    // The rule compares names as a set. In the step test above, where features and columns agree,
    // it is the MODEL_COLUMN_LIST parameter that stays away.
    void model_column_list_rule_data() {
        QTest::addColumn<QStringList>("model");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same names, other order")
            << QStringList{"age", "income"} << QStringList{"income", "age"} << true;
        // Both lists have two names, so comparing lengths is not enough to tell them apart.
        QTest::newRow("a name the model lacks")
            << QStringList{"age", "income"} << QStringList{"age", "city"} << false;
        QTest::newRow("both empty") << QStringList{} << QStringList{} << true;
    }
    void model_column_list_rule() {
        QFETCH(QStringList, model);
        QFETCH(QStringList, selected);
        QFETCH(bool, matches);
        QCOMPARE(Probe::_model_column_matches_selected_columns(model, selected), matches);
    }

    // The forecast's horizon and the chart it queues; the app sample size waits for the step to
    // have run (a run on the worker shows that).
    void forecast_extras_data() {
        // Both rows expect the sample size to come out as it went in: 0 stays 0, and 1000 stays
        // 1000 because the step has not run.
        QTest::addColumn<qint64>("app_size");
        QTest::addColumn<qint64>("grown");
        QTest::newRow("0 stays") << qint64(0) << qint64(0);
        QTest::newRow("1000 waits for the run") << qint64(1000) << qint64(1000);
    }
    void forecast_extras() {
        QFETCH(qint64, app_size);
        QFETCH(qint64, grown);
        Probe::sample_options(*page_)->sample_size_app = app_size;
        // Starts with no parameters, so the horizon of 12 found below can only have been written
        // by the call.
        auto step = std::make_shared<Step>(StepType::NODE_PREDICT, StepParams{});
        Probe::_predict_time_series_extra_steps(*page_, 12, QStringLiteral("Sales"), step, true,
                                                QStringLiteral("day"), QStringLiteral("sales"),
                                                QStringLiteral("prediction"));
        QCOMPARE(step->step_params.value(StepParam::MODEL_FORECAST_HORIZON).toInt(), 12);
        QCOMPARE(Probe::sample_options(*page_)->sample_size_app.value_or(0), grown);
        // Popping takes the queued action off the page. The null check comes first in the QVERIFY,
        // since the lines below dereference the result.
        const std::optional<FutureAction> chart = Probe::_pop_future_action(*page_);
        QVERIFY(chart && chart->future_action_type == FutureActionType::VISUALIZE_PLOT);
        QCOMPARE(chart->extra_params->value("graph_title").toString(),
                 QStringLiteral("Sales Forecast"));
        const QVariantList layers = chart->extra_params->value("layer_struct").toList();
        // "day" is passed twice, as the x column of the actual and of the predicted layer. The two
        // checks after this one pin the layout itself, which a comparison with the page's own
        // generator would not.
        QCOMPARE(layers,
                 Probe::_generate_plot_struct(QStringLiteral("day"), QStringLiteral("sales"),
                                              QStringLiteral("day"), QStringLiteral("prediction")));
        QCOMPARE(layers.size(), 2);
        QCOMPARE(layers[1].toList()[2].toList(), (QVariantList{"y", "prediction"}));
        // A horizon of 0 is refused here as well, and this call relies on the defaults for the
        // column names it leaves out.
        QVERIFY_THROWS_EXCEPTION(ValueError, Probe::_predict_time_series_extra_steps(
                                                 *page_, 0, QStringLiteral("Sales"), step, false));
    }

    // The three rows cover a title without the word, one that already has it, and no title at all.
    void chart_titles_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("layers");
        QTest::newRow("gets Forecast") << "Sales"
                                       << "Sales Forecast" << true;
        // The word is found in lower case and in the middle of the title, so neither its case nor
        // its place leads to a second "Forecast" being added.
        QTest::newRow("keeps its forecast") << "Weekly forecast model"
                                            << "Weekly forecast model" << true;
        // An empty title takes the tab name "Sheet" given in init(), here with a lower-case
        // "forecast". Without a prediction column no layers are passed on.
        QTest::newRow("the page's name") << ""
                                         << "Sheet forecast" << false;
    }
    void chart_titles() {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QFETCH(bool, layers);
        Probe::_visualize_after_predicting(*page_, title, QStringLiteral("day"),
                                           QStringLiteral("sales"),
                                           layers ? std::optional<QString>("p") : std::nullopt);
        const std::optional<FutureAction> chart = Probe::_pop_future_action(*page_);
        QVERIFY(chart);
        QCOMPARE(chart->extra_params->value("graph_title").toString(), expected);
        // Tests for the key itself: without a prediction column "layer_struct" must be missing,
        // not merely empty.
        QCOMPARE(chart->extra_params->contains("layer_struct"), layers);
    }
};

QVN_TEST_MAIN(TestWorksheetPageModel)
#include "test_worksheet_page_model.moc"
