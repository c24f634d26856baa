// SPDX-License-Identifier: GPL-3.0-or-later
// A Predict with model service step replayed after the token it was first run with has
// expired (model tokens last two seconds here), on a real worker of a real region, in the
// desktop's own engine and in a workflow the region runs: each run asks the region for a token
// of its own (with the worker's credential, the user's saved login, the run's credential), and
// those credentials ask for nothing more than a model's token to predict with.
#include "region/region_crypto.h"
#include "region/region_user_code.h"
#include "sdk/cloud/api_code.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/api_model_registry.h"
#include "sdk/cloud/api_ws.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/cloud/workflow_dply_mgr.h"
#include "sdk/core/core_def.h"
#include "sdk/core/remote_io.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/wsm.h"
#include "support/job_runner.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvancore;
using qvn_test::RegionFixture;

namespace {

// y = 2a + 3b + 1, fitted with Debian's scikit-learn.
const char* const FIT_SCRIPT = R"(
import json, os, sys, joblib, pandas as pd
from sklearn.linear_model import LinearRegression
out = os.path.join(sys.argv[1], "linear")
os.makedirs(out)
X = pd.DataFrame({"a": [1.0, 2, 3, 4, 5, 6], "b": [0.0, 1, 0, 1, 0, 1]})
joblib.dump(LinearRegression().fit(X, 2 * X.a + 3 * X.b + 1), os.path.join(out, "model.joblib"))
json.dump({"model_name": "linear", "input_columns": ["a", "b"]},
          open(os.path.join(out, "model.json"), "w"))
)";

const int TOKEN_SEC = 2;

const double EXPECTED[] = {14.0, 1.0, 22.0};

// Every entry of a worksheet file (a zip archive), as text.
QByteArray archive_text(const QString& path) {
    QProcess unzip;
    unzip.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "for n in z.namelist(): sys.stdout.buffer.write(z.read(n))\n"),
                 path});
    unzip.waitForFinished(60000);
    return unzip.exitCode() == 0 ? unzip.readAllStandardOutput() : QByteArray();
}

// A workflow task that asks the region for each request of `asks` ([name, method, path, body])
// with its run's credential and prints "<name>: <status>"; it leaves the credential in the
// run's home so the test can try it once the run has ended.
QByteArray asking_task(const QJsonArray& asks) {
    return "import json, os, urllib.request, urllib.error\n"
           "cred = open(os.environ['QVN_WORKER_CREDENTIAL_FILE']).read().strip()\n"
           "open(os.path.join(os.environ['HOME'], 'credential.txt'), 'w').write(cred)\n"
           "for name, method, path, body in json.loads(" +
           QJsonDocument(
               QJsonArray{QString::fromUtf8(QJsonDocument(asks).toJson(QJsonDocument::Compact))})
               .toJson(QJsonDocument::Compact)
               .mid(1)
               .chopped(1) +
           "):\n"
           "    req = urllib.request.Request(os.environ['QVN_REGION_URL'] + path, method=method,\n"
           "        data=None if body is None else body.encode(),\n"
           "        headers={'Authorization': 'Bearer ' + cred,\n"
           "                 'Content-Type': 'application/json'})\n"
           "    try:\n"
           "        code = urllib.request.urlopen(req, timeout=30).status\n"
           "    except urllib.error.HTTPError as e:\n"
           "        code = e.code\n"
           "    print('%s: %d' % (name, code))\n";
}

// How the desktop is logged in to the region when the sheet is replayed.
enum class Login { SAVED, NONE, ENDED };

} // namespace

class TestRegionModelTokenReplay : public QObject {
    Q_OBJECT

    QTemporaryDir models_;
    RegionFixture region_{
        qvn_test::RegionFixtureOptions{.extra_settings = {{"model_token_sec", TOKEN_SEC}}}};
    std::unique_ptr<K8sConsoleClient> client_;
    QJsonObject login_;
    QString worker_;
    qint64 model_id_ = 0;
    QString model_url_;
    QString rows_;        // the rows' file in the worker's home
    QString first_token_; // the token the steps were first recorded with
    QString sheet_file_;  // the desktop's worksheet file of those steps
    QTemporaryDir desktop_;
    QJsonObject asked_run_; // the run of the asking workflow, once it ended

    HttpResponse call(const QByteArray& method, const QString& path, const QString& token,
                      const QByteArray& body = {}) const {
        HttpRequestOptions options{.bearer_token = token};
        if (!body.isEmpty())
            options.json_body = QJsonDocument::fromJson(body);
        return HttpJsonClient(10000).request(method, HttpJsonClient::join(region_.host_url(), path),
                                             options);
    }
    QString access() const { return login_.value("access_token").toString(); }
    QString state_of(const QString& id) const {
        const auto doc = call("GET", "/api/v1/workers/" + id, access()).json();
        return doc ? doc->object().value("state").toString() : QString();
    }
    QString model_token(const QString& token, bool upload = false) const {
        const HttpResponse r =
            call("POST", QStringLiteral("/api/v1/models/%1/token").arg(model_id_), token,
                 upload ? QByteArray(R"({"upload": true})") : QByteArray("{}"));
        return r.ok() ? r.json()->object().value("token").toString() : QString();
    }
    QString credential() const {
        QFile file(region_.data_dir() + "/workers/" + worker_ + "/worker.key");
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const HttpResponse r = call(
            "POST", "/api/v1/workers/" + worker_ + "/credential",
            RegionCrypto::sign_jwt(
                {{"kind", "worker_renewal"}, {"instance_id", worker_}, {"exp", double(now + 60)}},
                file.readAll().trimmed()));
        return r.ok() ? r.json()->object().value("credential").toString() : QString();
    }
    bool publish() {
        auto [created, model_id] = client_->create_model("linear", "team");
        auto [versioned, version] = client_->create_model_meta_version(model_id, "dep-1");
        auto [upload_ok, upload_token] = client_->get_model_token(model_id, true);
        if (!created.success() || !versioned.success() || !upload_ok.success() || !upload_token)
            return false;
        auto [uploaded, url] =
            ModelHostClient(20000).model_uploader_files({.host_url = region_.host_url(),
                                                         .deployment_key = "dep-1",
                                                         .token = *upload_token,
                                                         .prefix = "team/models",
                                                         .model_id = model_id,
                                                         .model_name = "linear",
                                                         .version = version.version_tag,
                                                         .model_dir = models_.filePath("linear")});
        if (!uploaded.success() || !client_->publish_model_meta_version(version.id).success())
            return false;
        model_id_ = model_id;
        model_url_ = ModelHostUrlResolver().resolve_model_url(
            {.original_host_url = region_.host_url(),
             .prefix = "team/models",
             .model_name = "linear",
             .version_info = version.to_model_version_info()});
        return true;
    }
    CloudNodePtr node() const {
        const auto region = std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(
            K8sConfigInit{.host_url = region_.host_url(),
                          .email = RegionFixture::PLAIN_EMAIL,
                          .refresh_token = login_.value("refresh_token").toString()}));
        const CloudNodePtr n = CloudManager::node_from_record(
            region,
            call("GET", "/api/v1/workers/" + worker_, access()).json()->object().toVariantMap());
        if (n)
            n->set_jwt_access_token(call("POST", "/api/v1/workers/" + worker_ + "/token", access())
                                        .json()
                                        ->object()
                                        .value("token")
                                        .toString(),
                                    QDateTime::currentDateTimeUtc().addSecs(600));
        return n;
    }

    // The steps as the prediction dialog recorded them, with the token of that moment kept in
    // this computer's secret store.
    StepPtr predict_step(const QString& token) const {
        return std::make_shared<Step>(StepType::PREDICT_API,
                                      StepParams{{StepParam::PREDICT_API_URL, model_url_},
                                                 {StepParam::PREDICT_API_MODEL_ID, model_id_},
                                                 {StepParam::PREDICT_API_TOKEN, token},
                                                 {StepParam::PREDICT_API_BATCH_SIZE, 1000},
                                                 {StepParam::COLUMN_LIST, QStringList{"a", "b"}},
                                                 {StepParam::NEW_COLUMN_NAME, "y"}});
    }
    void log_in_desktop(Login how) const {
        QString refresh;
        if (how == Login::SAVED) {
            const HttpResponse r =
                call("POST", "/api/v1/auth/login", {},
                     QJsonDocument(QJsonObject{{"email", RegionFixture::PLAIN_EMAIL},
                                               {"password", RegionFixture::PASSWORD}})
                         .toJson());
            refresh = r.ok() ? r.json()->object().value("refresh_token").toString() : QString();
        } else if (how == Login::ENDED) {
            refresh = QStringLiteral("a-login-the-region-ended");
        }
        const QString host = region_.host_url();
        CloudRegions::set_k8s_config_source([how, host, refresh] {
            QList<K8sConfigPtr> out;
            if (how != Login::NONE)
                out << std::make_shared<K8sConfig>(
                    K8sConfigInit{.host_url = host,
                                  .email = RegionFixture::PLAIN_EMAIL,
                                  .refresh_token = refresh});
            return out;
        });
        CloudRegions::reset_region_list();
    }
    static QString y_values(const DataFramePtr& df) {
        const int y = df ? df->column_index("y") : -1;
        if (y < 0)
            return QStringLiteral("no column y");
        QStringList out;
        for (int row = 0; row < df->row_count(); ++row)
            out << QString::number(qRound64(df->cell(row, y).to_double() * 1e6) / 1e6);
        return out.join(QLatin1Char(','));
    }
    static QString expected_y() {
        QStringList out;
        for (double v : EXPECTED)
            out << QString::number(v);
        return out.join(QLatin1Char(','));
    }
    // The last run of a deployed workflow, once it is no longer running.
    void wait_for_run(const QString& dag, QJsonObject& run) const {
        const auto ended = [&] {
            const auto doc =
                call("GET", "/api/v1/workflow-services/wf-main/dags/" + dag + "/runs", access())
                    .json();
            run = doc && !doc->array().isEmpty() ? doc->array().first().toObject() : QJsonObject();
            return !run.isEmpty() && run.value("status").toString() != "running";
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 120000);
    }
    // A sheet of this computer that predicted with its first token and was saved; its first
    // token has expired once this returns.
    void make_desktop_sheet() {
        if (!sheet_file_.isEmpty())
            return;
        log_in_desktop(Login::SAVED);
        install_region_model_tokens();
        first_token_ = model_token(access());
        QVERIFY(!first_token_.isEmpty());
        auto wsm = std::make_shared<WorksheetManager>();
        OPResult loaded;
        qvn_test::in_job([&] { loaded = wsm->load(std::make_shared<LocalFileConnConf>(rows_)); });
        QVERIFY2(loaded.success(), qPrintable(loaded.msg + loaded.details));
        StepList steps = wsm->ws()->step_list();
        const StepPtr predict = predict_step(first_token_);
        predict->step_params[StepParam::PREDICT_API_TOKEN] = Step::keep_secret(first_token_);
        QList<OPResult> ran;
        qvn_test::in_job([&] { ran = wsm->run_step_list({predict}); });
        QVERIFY(!ran.isEmpty());
        QVERIFY2(ran.last().success(), qPrintable(ran.last().msg + ran.last().details));
        QCOMPARE(y_values(wsm->ws()->df()), expected_y());
        const QString file = desktop_.filePath("rows" + CoreDef::APP_FILE_TYPE);
        QVERIFY(wsm->save_ws_to_local_path(file, false).success());
        QVERIFY(!archive_text(file).isEmpty());
        QVERIFY(!archive_text(file).contains(first_token_.toLatin1()));
        QTRY_COMPARE_WITH_TIMEOUT(
            ModelHostClient(20000)
                .predict(model_url_, first_token_, QJsonDocument::fromJson(R"([{"a":1,"b":1}])"))
                .op_result.success(),
            false, (TOKEN_SEC + 5) * 1000);
        sheet_file_ = file;
    }

private slots:
    void initTestCase() {
        QProcess fit;
        fit.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"), QString::fromLatin1(FIT_SCRIPT), models_.path()});
        QVERIFY(fit.waitForFinished(120000));
        QVERIFY2(fit.exitCode() == 0, fit.readAllStandardError().constData());
        QVERIFY(region_.start());
        client_ = std::make_unique<K8sConsoleClient>(qvn_test::logged_in_region(region_), 20000);
        const HttpResponse r =
            call("POST", "/api/v1/auth/login", {},
                 QJsonDocument(QJsonObject{{"email", RegionFixture::PLAIN_EMAIL},
                                           {"password", RegionFixture::PASSWORD}})
                     .toJson());
        QVERIFY(r.ok());
        login_ = r.json()->object();
        QVERIFY(publish());
        const HttpResponse launched =
            call("POST", "/api/v1/workers", access(),
                 R"({"instance_type": "small", "instance_template_id": "local/quorvan-standard:1.0",
                     "additional_params": {"startup_script": "echo ready"}})");
        QVERIFY(launched.ok());
        worker_ = launched.json()->object().value("instance_id").toString();
        QTRY_COMPARE_WITH_TIMEOUT(state_of(worker_), QStringLiteral("RUNNING"), 60000);
        const QString home = region_.data_dir() + "/workers/" + worker_ + "/home";
        QVERIFY(QDir().mkpath(home + "/uploads"));
        rows_ = home + "/uploads/rows.csv";
        QFile csv(rows_);
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("a,b\n5,1\n0,0\n10.5,0\n");
    }

    // The credential opens a model's token to predict with, for the model the owner reads,
    // and no token to upload with.
    void the_credential_asks_only_for_a_token_to_predict_with() {
        const QString cred = credential();
        QVERIFY(!cred.isEmpty());
        QVERIFY(!model_token(cred).isEmpty());
        QVERIFY(model_token(cred, true).isEmpty());
        QVERIFY(!model_token(access(), true).isEmpty());
    }

    void a_replayed_step_asks_for_a_token_of_its_own() {
        const QString home = region_.data_dir() + "/workers/" + worker_ + "/home";
        QVERIFY(QDir().mkpath(home + "/uploads"));
        QFile csv(home + "/uploads/rows.csv");
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("a,b\n5,1\n0,0\n10.5,0\n");
        csv.close();
        // The step as the prediction dialog made it, with the token of that moment.
        const QString first = model_token(access());
        QVERIFY(!first.isEmpty());
        const StepPtr step = std::make_shared<Step>(
            StepType::PREDICT_API, StepParams{{StepParam::PREDICT_API_URL, model_url_},
                                              {StepParam::PREDICT_API_MODEL_ID, model_id_},
                                              {StepParam::PREDICT_API_TOKEN, first},
                                              {StepParam::PREDICT_API_BATCH_SIZE, 1000},
                                              {StepParam::COLUMN_LIST, QStringList{"a", "b"}},
                                              {StepParam::NEW_COLUMN_NAME, "y"}});
        const CloudNodePtr n = node();
        QVERIFY(n);
        ApiManager& api = api_manager_glbl();
        // Run at once, then replayed as a reload or a recovery does once the token has expired.
        for (const char* when : {"first", "replayed"}) {
            if (QByteArray(when) == "replayed")
                QTRY_COMPARE_WITH_TIMEOUT(
                    ModelHostClient(20000)
                        .predict(model_url_, first, QJsonDocument::fromJson(R"([{"a":1,"b":1}])"))
                        .op_result.success(),
                    false, (TOKEN_SEC + 5) * 1000);
            const CreateProcessResult p = api.create_process(n);
            QVERIFY2(p.webs_client, qPrintable(p.op_result.msg + p.op_result.details));
            LoadWSRequest load;
            load.conn_conf =
                std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH + "/uploads/rows.csv");
            OPResult r = api.get_op_result(p.webs_client, load);
            QVERIFY2(r.success(), qPrintable(r.msg + r.details));
            RunStepsRequest run;
            run.step_dict_list = Step::steps_to_dicts({step}, true);
            r = api.get_op_result(p.webs_client, run);
            QVERIFY2(r.success(), qPrintable(QString::fromLatin1(when) + ": " + r.msg + r.details));
            const GetDfResult got = api.get_df(p.webs_client, GetDFRequest{});
            QVERIFY(got.df);
            const int y = got.df->column_index("y");
            QVERIFY(y >= 0);
            const double expected[] = {14.0, 1.0, 22.0};
            for (int row = 0; row < 3; ++row)
                QCOMPARE(qRound64(got.df->cell(row, y).to_double() * 1e6) / 1e6, expected[row]);
            api.kill_process(n, p.process_id);
        }
    }

    // The sheet reopened on this computer after its first token expired: with the user's saved
    // login it asks the region for a token of its own; without a login that holds, it says to
    // log in, never the expired token's refusal.
    void a_reopened_desktop_sheet_asks_for_a_token_of_its_own_data() {
        QTest::addColumn<int>("login");
        QTest::addColumn<QString>("said");
        QTest::newRow("saved login") << int(Login::SAVED) << QString();
        QTest::newRow("no login") << int(Login::NONE)
                                  << QStringLiteral("Log in to the region at %1 to predict");
        QTest::newRow("login the region ended")
            << int(Login::ENDED) << QStringLiteral("Log in to the region again");
    }
    void a_reopened_desktop_sheet_asks_for_a_token_of_its_own() {
        QFETCH(int, login);
        QFETCH(QString, said);
        make_desktop_sheet();
        QVERIFY(!sheet_file_.isEmpty());
        log_in_desktop(Login(login));
        auto wsm = std::make_shared<WorksheetManager>();
        OPResult opened;
        qvn_test::in_job(
            [&] { opened = wsm->load(std::make_shared<LocalFileConnConf>(sheet_file_)); });
        // Opening replays the steps; where it could not, the replay's failure is its answer.
        QList<OPResult> replayed{opened};
        if (opened.success() && wsm->ws())
            qvn_test::in_job([&] { replayed = wsm->run_step_list(wsm->ws()->step_list(), true); });
        QVERIFY(!replayed.isEmpty());
        const OPResult& last = replayed.last();
        if (said.isEmpty()) {
            QVERIFY2(last.success(), qPrintable(last.msg + last.details));
            QCOMPARE(y_values(wsm->ws()->df()), expected_y());
            return;
        }
        QVERIFY(!last.success());
        const QString sentence = said.contains("%1") ? said.arg(region_.host_url()) : said;
        QVERIFY2(last.details.contains(sentence), qPrintable(last.details));
        // Not the expired token's answer ("HTTP 401 Unauthorized: …"); a bare 401 may be a line
        // number of the trace.
        QVERIFY2(!last.details.contains("401 Unauthorized"), qPrintable(last.details));
    }

    // The same steps deployed as a workflow from the worker and run by the region once the
    // first token expired: the run asks for a token with its own credential, and no file of
    // the workflow holds one.
    void a_deployed_workflow_asks_for_a_token_of_its_own() {
        make_desktop_sheet();
        QVERIFY(!sheet_file_.isEmpty());
        const CloudNodePtr n = node();
        QVERIFY(n);
        ApiManager& api = api_manager_glbl();
        const CreateProcessResult p = api.create_process(n);
        QVERIFY2(p.webs_client, qPrintable(p.op_result.msg + p.op_result.details));
        const StepPtr load = std::make_shared<Step>(
            StepType::LOAD,
            StepParams{{StepParam::CONN_CONF,
                        QVariant::fromValue<ConnConfPtr>(std::make_shared<WorkerFileConnConf>(
                            CoreDef::NODE_HOME_PATH + "/uploads/rows.csv"))}});
        GenerateCodeRequest gen;
        gen.template_ = QStringLiteral("PYTHON_LIB");
        gen.export_name = QStringLiteral("predict_flow");
        gen.dag_flow = QStringLiteral("rows");
        gen.worksheets_dict.insert(QStringLiteral("rows"),
                                   Step::steps_to_dicts({load, predict_step(first_token_)}, false));
        OPResult r = api.get_op_result(p.webs_client, gen);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        DeployWorkflowRequest deploy;
        deploy.workflow_service_key = QStringLiteral("wf-main");
        deploy.destination_dir_path = QStringLiteral("ana/predict_flow");
        deploy.files_dir_path = CoreDef::NODE_HOME_PATH + "/quorvan/exports/predict_flow";
        r = api.get_op_result(p.webs_client, deploy);
        api.kill_process(n, p.process_id);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QDirIterator files(region_.data_dir() + "/workflows/wf-main/ana/predict_flow", QDir::Files,
                           QDirIterator::Subdirectories);
        int seen = 0;
        while (files.hasNext()) {
            QFile f(files.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray text = f.readAll();
            QVERIFY2(!text.contains(first_token_.toLatin1()), qPrintable(f.fileName()));
            QVERIFY2(!text.contains("eyJ"), qPrintable(f.fileName())); // no signed token at all
            ++seen;
        }
        QVERIFY(seen > 0);

        const HttpResponse started = call(
            "POST", "/api/v1/workflow-services/wf-main/dags/predict_flow/runs", access(), "{}");
        QVERIFY2(started.ok(), started.body.constData());
        QJsonObject run;
        wait_for_run(QStringLiteral("predict_flow"), run);
        if (QTest::currentTestFailed())
            return;
        const QString log = run.value("log").toString();
        QVERIFY2(run.value("status").toString() == "succeeded",
                 qPrintable(run.value("reason").toString() + "\n" + log));
        for (const char* value : {"14.0", "22.0"})
            QVERIFY2(log.contains(QLatin1String(value)), qPrintable(log));
        // The run's credential ends with the run.
        QVERIFY(!QFileInfo::exists(region_.data_dir() + "/workflow-credentials/" +
                                   QString::number(run.value("run_id").toInteger())));
    }

    // A workflow run's credential opens a model's token to predict with while the run goes,
    // and nothing else of its owner's account, nor anything once the run ended.
    void a_workflow_runs_credential_opens_only_a_token_to_predict_with_data() {
        QTest::addColumn<QString>("ask");
        QTest::addColumn<int>("status");
        QTest::newRow("a model's token to predict with") << "predict" << 200;
        QTest::newRow("a model's token to upload with") << "upload" << 403;
        QTest::newRow("the owner's workers") << "workers" << 403;
        QTest::newRow("a new worker") << "launch" << 403;
        QTest::newRow("the owner's model prefixes") << "prefixes" << 403;
        QTest::newRow("a workflow deployment") << "deploy" << 403;
        QTest::newRow("a model's token once the run ended") << "after" << 401;
    }
    void a_workflow_runs_credential_opens_only_a_token_to_predict_with() {
        QFETCH(QString, ask);
        QFETCH(int, status);
        if (asked_run_.isEmpty()) {
            const QString token = QStringLiteral("/api/v1/models/%1/token").arg(model_id_);
            const QJsonArray asks{
                QJsonArray{"predict", "POST", token, "{}"},
                QJsonArray{"upload", "POST", token, R"({"upload": true})"},
                QJsonArray{"workers", "GET", "/api/v1/workers", QJsonValue()},
                QJsonArray{"launch", "POST", "/api/v1/workers", "{}"},
                QJsonArray{"prefixes", "GET", "/api/v1/model-prefixes?write_access=false",
                           QJsonValue()},
                QJsonArray{"deploy", "POST",
                           "/api/v1/workflow-services/wf-main/deploy?destination=ana%2Fasked",
                           "{}"}};
            QTemporaryDir files;
            QVERIFY(qvn_test::write_one_task_workflow(files.path(), "asking", QStringLiteral("ask"),
                                                      asking_task(asks)));
            auto mgr = WorkflowDeployMgrFactory::create_with_console_client(
                std::make_shared<K8sConsoleClient>(qvn_test::logged_in_region(region_)));
            const OPResult deployed = mgr->deploy_workflow("wf-main", "ana/asking", files.path());
            QVERIFY2(deployed.success(), qPrintable(deployed.msg));
            const HttpResponse started =
                call("POST", "/api/v1/workflow-services/wf-main/dags/asking/runs", access(), "{}");
            QVERIFY2(started.ok(), started.body.constData());
            wait_for_run(QStringLiteral("asking"), asked_run_);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(asked_run_.value("status").toString() == "succeeded",
                     qPrintable(asked_run_.value("reason").toString() + "\n" +
                                asked_run_.value("log").toString()));
        }
        const QString log = asked_run_.value("log").toString();
        if (ask != QLatin1String("after")) {
            QVERIFY2(log.contains(QStringLiteral("%1: %2").arg(ask).arg(status)), qPrintable(log));
            return;
        }
        QFile kept(region_.data_dir() + "/workflow-runs/" +
                   QString::number(asked_run_.value("run_id").toInteger()) + "/credential.txt");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QString credential = QString::fromLatin1(kept.readAll().trimmed());
        QVERIFY(!credential.isEmpty());
        const HttpResponse r = call(
            "POST", QStringLiteral("/api/v1/models/%1/token").arg(model_id_), credential, "{}");
        QCOMPARE(r.status, status);
    }
};

QVN_TEST_CORE_MAIN(TestRegionModelTokenReplay)
#include "test_region_model_token_replay.moc"
