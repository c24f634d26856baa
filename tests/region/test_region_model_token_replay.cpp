// SPDX-License-Identifier: GPL-3.0-or-later
// A Predict with model service step replayed on a real worker of a real region after the token
// it was first run with has expired (model tokens last two seconds here): each run asks the
// region for a token of its own with the worker's credential, and that credential asks for
// nothing more than a model's token to predict with.
#include "region/region_crypto.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/api_ws.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/core/core_def.h"
#include "sdk/core/remote_io.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDir>
#include <QFile>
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
};

QVN_TEST_CORE_MAIN(TestRegionModelTokenReplay)
#include "test_region_model_token_replay.moc"
