// SPDX-License-Identifier: GPL-3.0-or-later
// The model selection record and the two region lookups, run against a region of the test's own
// on a real socket: answers, refusals, broken answers, a closed port, and what the jobs keep
// once their ends are handled.
#include "support/fake_region.h"
#include "support/qvn_test_gui.h"

#include "foundation/job_manager.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "widgets/common_widgets_jobs.h"

#include <QSignalSpy>
#include <QTest>

using namespace quorvancore;
using quorvan::GetModelConfigThread;
using quorvan::GetWorkflowServicesThread;
using quorvan::ModelSelectionState;
using widgets_test::Answer;
using widgets_test::FakeRegion;

namespace {

K8sRegionPtr region_at(const QString& host_url,
                       const QString& refresh_token = FakeRegion::REFRESH_TOKEN) {
    auto config = std::make_shared<K8sConfig>(K8sConfigInit{.host_url = host_url,
                                                            .email = "ana@example.org",
                                                            .refresh_token = refresh_token,
                                                            .username = "ana"});
    return std::make_shared<K8sRegion>(config);
}

ModelMeta churn_model() {
    ModelMeta meta;
    meta.model_id = 7;
    meta.name = QStringLiteral("churn");
    meta.model_prefix = ModelPrefix{QStringLiteral("team/sales"), QStringLiteral("pfx-1")};
    return meta;
}

// Runs a job to its end on its own thread while this thread keeps serving events.
bool run(QThread& job) {
    QSignalSpy finished(&job, &QThread::finished);
    job.start();
    return finished.wait(20000);
}

} // namespace

Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(std::optional<ModelVersionInfo>)

class TestWidgetsJobs : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeRegion> region_;
    QObject owner_;

private slots:
    void initTestCase() { region_ = std::make_unique<FakeRegion>(); }
    void cleanupTestCase() { region_.reset(); }

    void model_urls_data() {
        QTest::addColumn<QString>("model_name");
        QTest::addColumn<std::optional<ModelVersionInfo>>("version");
        QTest::addColumn<QString>("tail");
        QTest::newRow("no version: the latest") << "churn" << std::optional<ModelVersionInfo>()
                                                << "/modelhost/team/sales/churn/latest/predict";
        QTest::newRow("numbered") << "churn"
                                  << std::optional<ModelVersionInfo>(
                                         ModelVersionInfo::create_version(3))
                                  << "/modelhost/team/sales/churn/v3/predict";
        QTest::newRow("production")
            << "churn" << std::optional<ModelVersionInfo>(ModelVersionInfo::create_production())
            << "/modelhost/team/sales/churn/production/predict";
        QTest::newRow("name needing escapes")
            << "churn model/2?" << std::optional<ModelVersionInfo>()
            << "/modelhost/team/sales/churn%20model%2F2%3F/latest/predict";
    }
    void model_urls() {
        QFETCH(QString, model_name);
        QFETCH(std::optional<ModelVersionInfo>, version);
        QFETCH(QString, tail);
        ModelMeta meta = churn_model();
        meta.name = model_name;
        // The state's own prefix differs on purpose: the model's own prefix counts.
        ModelSelectionState state(region_at("http://models.example:8470/"),
                                  ModelPrefix{QStringLiteral("other"), QStringLiteral("pfx-9")},
                                  meta, version);
        QCOMPARE(state.model_url(), "http://models.example:8470" + tail);
        QCOMPARE(state.model_url(), state.model_url());
    }

    void selection_state() {
        ModelSelectionState state(region_at("http://h"), ModelPrefix{"p", "k"});
        QCOMPARE(state.token(), QString());
        state.set_token(QStringLiteral("tok"));
        QCOMPARE(state.token(), QStringLiteral("tok"));
        state.set_token(QString());
        QCOMPARE(state.token(), QString());
        QCOMPARE(state.model_prefix->key, QStringLiteral("k"));
        QVERIFY(!state.model_meta);
        QVERIFY_THROWS_EXCEPTION(ValueError, state.model_url());
    }

    void model_config_data() {
        QTest::addColumn<QString>("refresh_token");
        QTest::addColumn<Answer>("token_answer");
        QTest::addColumn<Answer>("config_answer");
        QTest::addColumn<std::optional<ModelVersionInfo>>("version");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<bool>("has_token");
        QTest::addColumn<QString>("conf_name"); // "" = no configuration
        QTest::addColumn<QStringList>("paths");
        const QString login = "POST /api/v1/auth/token";
        const QString token = "POST /api/v1/models/7/token";
        const QString config = "GET /modelhost/team/sales/churn/latest/config";
        const std::optional<ModelVersionInfo> latest;
        const QString rt = FakeRegion::REFRESH_TOKEN;
        QTest::newRow("found") << rt << Answer::OK << Answer::OK << latest << true << QString()
                               << true << "churn_v3" << QStringList{login, token, config};
        QTest::newRow("numbered version")
            << rt << Answer::OK << Answer::OK
            << std::optional<ModelVersionInfo>(ModelVersionInfo::create_version(3)) << true
            << QString() << true << "churn_v3"
            << QStringList{login, token, "GET /modelhost/team/sales/churn/v3/config"};
        QTest::newRow("host knows no configuration")
            << rt << Answer::OK << Answer::NULL_VALUE << latest << true << QString() << true << ""
            << QStringList{login, token, config};
        QTest::newRow("token refused: no model host call")
            << rt << Answer::REFUSE << Answer::OK << latest << false << "You may not use model 7"
            << false << "" << QStringList{login, token};
        QTest::newRow("no token issued: the job fails")
            << rt << Answer::NULL_VALUE << Answer::OK << latest << false << QString() << false << ""
            << QStringList{login, token};
        QTest::newRow("unreadable token answer")
            << rt << Answer::BAD_JSON << Answer::OK << latest << false
            << "The Quorvan AI region at %1 sent an answer that could not be read" << false << ""
            << QStringList{login, token};
        QTest::newRow("model host refuses")
            << rt << Answer::OK << Answer::REFUSE << latest << false << "No such model version"
            << true << "" << QStringList{login, token, config};
        QTest::newRow("model host breaks")
            << rt << Answer::OK << Answer::BAD_JSON << latest << false
            << "The Quorvan AI region at %1 sent an answer that could not be read" << true << ""
            << QStringList{login, token, config};
        QTest::newRow("login expired")
            << "rt-stale" << Answer::OK << Answer::OK << latest << false
            << "The Quorvan AI region refused the stored login. Please log in again." << false << ""
            << QStringList{login};
    }
    void model_config() {
        QFETCH(QString, refresh_token);
        QFETCH(Answer, token_answer);
        QFETCH(Answer, config_answer);
        QFETCH(std::optional<ModelVersionInfo>, version);
        QFETCH(bool, success);
        QFETCH(QString, msg);
        QFETCH(bool, has_token);
        QFETCH(QString, conf_name);
        QFETCH(QStringList, paths);
        FakeRegion region;
        region.set(Answer::OK, token_answer, config_answer, Answer::OK);
        qvn_test::LogCapture log;
        GetModelConfigThread job(&owner_, region_at(region.host_url(), refresh_token),
                                 churn_model(), version);
        QVERIFY(run(job));
        QCOMPARE(job.success(), success);
        QCOMPARE(job.op_result().msg, msg.arg(region.host_url()));
        QCOMPARE(job.token().has_value(), has_token);
        if (has_token)
            QCOMPARE(*job.token(), FakeRegion::MODEL_TOKEN);
        QCOMPARE(job.model_conf() ? job.model_conf()->model_name : QString(), conf_name);
        QCOMPARE(region.paths(), paths);
        if (paths.size() > 1) {
            QCOMPARE(region.requests()[1].body.value("upload").toBool(true), false);
            QCOMPARE(region.requests()[1].authorization,
                     "Bearer " + FakeRegion::ACCESS_TOKEN.toUtf8());
        }
        if (success) {
            QVERIFY(job.model_api_header_meta());
            QCOMPARE(job.model_api_header_meta()->model_deployment_key, QStringLiteral("dep-1"));
            const QString line = "Model_conf name: " + (conf_name.isEmpty() ? "?" : conf_name);
            QCOMPARE(log.count("DEBUG", line), 1);
        }
        QVERIFY(!log.text().contains(FakeRegion::MODEL_TOKEN));
        QVERIFY(!log.text().contains(FakeRegion::ACCESS_TOKEN));
        if (refresh_token != FakeRegion::REFRESH_TOKEN)
            QVERIFY(job.op_result().is_unauthorized);
    }

    void unreachable_region() {
        const QString closed = FakeRegion::closed_host_url();
        GetModelConfigThread config_job(&owner_, region_at(closed), churn_model());
        GetWorkflowServicesThread services_job(&owner_, region_at(closed));
        QVERIFY(run(config_job));
        QVERIFY(run(services_job));
        for (const OPResult& result : {config_job.op_result(), services_job.op_result()}) {
            QVERIFY(!result.success());
            QCOMPARE(result.msg, "Could not reach the Quorvan AI region at " + closed);
            QCOMPARE(result.msgs, QStringList{"region_unreachable"});
            QVERIFY(!result.details.isEmpty());
        }
        QVERIFY(!config_job.token());
        QVERIFY(!config_job.model_conf());
    }

    void only_kubernetes_regions() {
        QVERIFY_THROWS_EXCEPTION(
            TypeError,
            GetModelConfigThread(&owner_, CloudRegions::get_local_region(), churn_model()));
        QVERIFY_THROWS_EXCEPTION(SystemError,
                                 GetWorkflowServicesThread(nullptr, region_at("http://h")));
    }

    void workflow_services_data() {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("msg");
        QTest::newRow("two services")
            << Answer::OK << true << QStringList{"wf-main", "wf-Night"} << QString();
        QTest::newRow("none") << Answer::EMPTY_LIST << true << QStringList() << QString();
        QTest::newRow("catalogue down")
            << Answer::SERVER_ERROR << false << QStringList() << "Workflow catalogue is down";
        QTest::newRow("broken answer")
            << Answer::BAD_JSON << false << QStringList()
            << "The Quorvan AI region at %1 sent an answer that could not be read";
        QTest::newRow("not a list")
            << Answer::NULL_VALUE << false << QStringList()
            << "The Quorvan AI region at %1 sent an answer that could not be read";
    }
    void workflow_services() {
        QFETCH(Answer, answer);
        QFETCH(bool, success);
        QFETCH(QStringList, keys);
        QFETCH(QString, msg);
        region_->set(Answer::OK, Answer::OK, Answer::OK, answer);
        GetWorkflowServicesThread job(&owner_, region_at(region_->host_url()));
        QVERIFY(run(job));
        QCOMPARE(job.op_result().success(), success);
        QCOMPARE(job.op_result().msg, msg.arg(region_->host_url()));
        QVERIFY(job.workflow_services());
        QStringList got;
        for (const WorkflowService& s : *job.workflow_services())
            got << s.key;
        QCOMPARE(got, keys);
        if (answer == Answer::OK)
            QCOMPARE(job.workflow_services()->at(1).url, QStringLiteral("http://wf/night"));
    }

    // The usual road: the callbacks read the getters, then the jobs drop what they fetched
    // (the model token among it) and keep only their inputs and outcome.
    void typed_start_reads_then_drops_results() {
        region_->set(Answer::OK, Answer::OK, Answer::OK, Answer::OK);
        quorvan::ThreadManager manager;
        GetModelConfigThread config_job(&owner_, region_at(region_->host_url()), churn_model());
        GetWorkflowServicesThread services_job(&owner_, region_at(region_->host_url()));
        int calls = 0;
        std::optional<QString> token;
        QString conf_name, deployment_key;
        QStringList keys;
        manager.start(&config_job, [&](GetModelConfigThread& j) {
            ++calls;
            token = j.token();
            conf_name = j.model_conf() ? j.model_conf()->model_name : QString();
            if (j.model_api_header_meta())
                deployment_key = j.model_api_header_meta()->model_deployment_key;
        });
        manager.start(&services_job, [&](GetWorkflowServicesThread& j) {
            ++calls;
            for (const WorkflowService& s :
                 j.workflow_services().value_or(QList<WorkflowService>()))
                keys << s.key;
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 20000);
        QCOMPARE(token, std::optional<QString>(FakeRegion::MODEL_TOKEN));
        QCOMPARE(conf_name, QStringLiteral("churn_v3"));
        QCOMPARE(deployment_key, QStringLiteral("dep-1"));
        QCOMPARE(keys, (QStringList{"wf-main", "wf-Night"}));

        QVERIFY(!config_job.token());
        QVERIFY(!config_job.model_conf());
        QVERIFY(!config_job.model_api_header_meta());
        QVERIFY(!services_job.workflow_services());
        QVERIFY(config_job.success() && services_job.success());
        QCOMPARE(config_job.model_meta.name, QStringLiteral("churn"));
        QVERIFY(services_job.region);
    }

    // The console client blocks its caller; from the GUI thread too, within its bound.
    void blocking_call_from_this_thread_is_bounded() {
        QTcpServer silent; // accepts, never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        K8sConsoleClient client(
            region_at(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())), 300);
        QElapsedTimer clock;
        clock.start();
        auto [result, services] = client.get_workflow_services();
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!result.success());
        QCOMPARE(result.msgs, QStringList{"region_unreachable"});
        QVERIFY(services.isEmpty());
    }
};

QVN_TEST_MAIN(TestWidgetsJobs)
#include "test_widgets_jobs.moc"
