// SPDX-License-Identifier: GPL-3.0-or-later
// A worksheet deployed as a workflow from a real worker of a real region, as the deploy
// command does it: its code exported on the worker, the folder deployed from there, then run now.
// The run writes where the worksheet's data export writes, byte for byte what that export
// wrote; the workflow page the application opens shows the run's state, log and output and runs
// it again.
#include "support/job_runner.h"
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"

#include "deploy/deployment.h"
#include "foundation/job_manager.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/core/core_def.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "worksheet/worksheet_page_threads.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quorvan;
using namespace quorvancore;

namespace {

constexpr int kEnd = 120000; // bound for real programs, not a speed goal

const QByteArray kSource = "id,station,co2\n"
                           "1,Mauna Loa,415.2\n"
                           "2,Cape Grim,\n"
                           "3,Zeppelin,411.75\n"
                           "4,Mauna Loa,418.1\n";

template <class Job> void run_to_end(Job& job) {
    ThreadManager manager;
    int calls = 0;
    manager.start(&job, [&](Job&) { ++calls; });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEnd);
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString worker_path(const QString& rel) {
    return CoreDef::NODE_HOME_PATH + QLatin1Char('/') + rel;
}

struct Reply {
    int status = 0;
    QByteArray body;
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

Reply http(const QByteArray& method, const QString& url, const QByteArray& body = {},
           const QList<std::pair<QByteArray, QByteArray>>& headers = {}) {
    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl(url)};
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(kEnd);
    Reply out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return out;
}

} // namespace

class TestDeployWorkflowRuns : public QObject {
    Q_OBJECT
    qvn_test::OneWorkerDesktop desk_;
    QObject page_;
    QByteArray token_;

    QString api(const QString& path) const { return desk_.region_fixture.host_url() + path; }
    QList<std::pair<QByteArray, QByteArray>> bearer() const {
        return {{"Authorization", "Bearer " + token_}};
    }
    // The workflow's newest run once it has ended.
    QJsonObject ended_run(const QString& key) {
        QJsonObject run;
        const auto ended = [&] {
            const Reply r =
                http("GET", api("/api/v1/workflow-services/wf-main/dags/" + key + "/runs"), {},
                     bearer());
            run = r.json().array().first().toObject();
            return !run.isEmpty() && run.value("status").toString() != QLatin1String("running");
        };
        [&] { QTRY_VERIFY_WITH_TIMEOUT(ended(), kEnd); }();
        return run;
    }

    // A worksheet of the worker's uploads/co2.csv named `name`; empty when the load failed.
    WorksheetManagerPtr loaded_co2(const QString& name) {
        auto wsm =
            std::make_shared<WorksheetManager>(WorksheetManagerOptions{.node = desk_.worker});
        wsm->set_tab_name(name);
        wsm->ws()->ws_name = name;
        OPResult load;
        qvn_test::in_job([&] {
            load = wsm->load(std::make_shared<WorkerFileConnConf>(worker_path("uploads/co2.csv")));
        });
        if (!load.success()) {
            qWarning("%s", qPrintable(load.msg + load.details));
            return {};
        }
        return wsm;
    }

    // Exported as a workflow on the worker and deployed from there as `name`, as the deploy
    // command does after its dialog; empty when that worked, else why not.
    QString export_and_deploy(const WorksheetManagerPtr& wsm, const QString& name,
                              const ExportCodeThreadOptions& options) {
        ExportCodeThread code(&page_, wsm, {wsm}, QStringLiteral("PYTHON_LIB"), name, options, {},
                              "Could not export");
        run_to_end(code);
        if (!code.success())
            return code.op_result().msg + code.op_result().details;
        const auto named = std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(K8sConfigInit{
            .host_url = desk_.region_fixture.host_url(),
            .email = qvn_test::RegionFixture::PLAIN_EMAIL,
            .refresh_token =
                qvn_test::logged_in_region(desk_.region_fixture)->k8s_config()->refresh_token(),
            .username = "ana"}));
        DeployWorkflowFilesThread deploy(
            &page_, named, "wf-main", worker_path("quorvan/exports/" + name), name, desk_.worker);
        run_to_end(deploy);
        return deploy.success() ? QString() : deploy.op_result().msg;
    }

private slots:
    void initTestCase() {
        const QString failed = desk_.set_up();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const Reply login =
            http("POST", api("/api/v1/auth/login"),
                 QJsonDocument(QJsonObject{{"email", qvn_test::RegionFixture::PLAIN_EMAIL},
                                           {"password", qvn_test::RegionFixture::PASSWORD}})
                     .toJson(),
                 {{"Content-Type", "application/json"}});
        token_ = login.json().object().value("access_token").toString().toLatin1();
        QVERIFY(!token_.isEmpty());
        QDir().mkpath(desk_.home + "/uploads");
        QFile source(desk_.home + "/uploads/co2.csv");
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write(kSource);
    }
    void cleanupTestCase() { desk_.tear_down(); }

    void deployed_run_writes_the_worksheets_export() {
        const WorksheetManagerPtr wsm = loaded_co2("co2");
        QVERIFY(wsm);
        StepOnNodeThread steps(&page_, wsm);
        steps.hand_over(
            {std::make_shared<Step>(
                 StepType::SORT,
                 StepParams{{StepParam::COLUMN_LIST, QStringList{"co2", "id"}},
                            {StepParam::ASCENDING_LIST, QVariantList{false, true}}}),
             std::make_shared<Step>(
                 StepType::RUN_FORMULA,
                 StepParams{{StepParam::NEW_COLUMN_NAME, QStringLiteral("ppm2")},
                            {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[co2] * 2")}})},
            false, false);
        run_to_end(steps);
        QVERIFY2(steps.success(), qPrintable(steps.op_result().msg + steps.op_result().details));

        // The worksheet's own export, which also names where the worksheet's output goes.
        const ConnConfPtr target =
            std::make_shared<WorkerFileConnConf>(worker_path("uploads/co2_out.csv"));
        ExportDataThread exported(&page_, wsm, target, {});
        run_to_end(exported);
        QVERIFY2(exported.success(), qPrintable(exported.op_result().details));
        const QByteArray expected = read_file(desk_.home + "/uploads/co2_out.csv");
        QVERIFY(expected.contains("Zeppelin"));
        wsm->ws()->export_data_step = std::make_shared<Step>(
            StepType::SAVE, StepParams{{StepParam::CONN_CONF, QVariant::fromValue(target)}});
        QVERIFY(QFile::remove(desk_.home + "/uploads/co2_out.csv"));

        // Exported as a workflow on the worker and deployed from there.
        const QString failed =
            export_and_deploy(wsm, "co2_flow", {.dag_flow = QStringLiteral("co2")});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

        // Run now: the run succeeds and leaves the worksheet's output where its export did.
        const Reply started = http("POST",
                                   api("/api/v1/workflow-services/wf-main/dags/"
                                       "co2_flow/runs"),
                                   "{}", bearer());
        QCOMPARE(started.status, 202);
        const QJsonObject run = ended_run("co2_flow");
        QVERIFY2(run.value("status").toString() == QLatin1String("succeeded"),
                 qPrintable(run.value("reason").toString() + "\n" + run.value("log").toString()));
        QCOMPARE(read_file(desk_.home + "/uploads/co2_out.csv"), expected);

        // The page the Workflows node opens (the service's address and "home?search=<user>")
        // shows the run's state and log, and its Run now button runs it again.
        auto [listed, services] = K8sConsoleClient(qvn_test::logged_in_region(desk_.region_fixture))
                                      .get_workflow_services();
        QVERIFY(listed.success());
        QString page_url;
        for (const WorkflowService& s : services)
            if (s.key == QLatin1String("wf-main"))
                page_url = s.url;
        QVERIFY(!page_url.isEmpty());
        if (!page_url.endsWith('/'))
            page_url += '/';
        const Reply session =
            http("POST", api("/api/v1/console/session"), "{}",
                 {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}});
        const QByteArray cookie =
            "qvn_console_session=" +
            session.json().object().value("qvn_console_session").toString().toLatin1();
        const Reply page = http("GET", page_url + "home?search=ana", {}, {{"Cookie", cookie}});
        QCOMPARE(page.status, 200);
        QVERIFY2(page.body.contains("<span class=\"run-status\">succeeded</span>"),
                 page.body.constData());
        QVERIFY2(page.body.contains("co2: succeeded"), page.body.constData());
        // It names where the run writes: the worksheet's export target.
        const QByteArray output =
            "Output: Worker File: " + worker_path("uploads/co2_out.csv").toUtf8();
        QVERIFY2(page.body.contains(output), page.body.constData());
        QVERIFY2(page.body.contains("Run now"), page.body.constData());
        QVERIFY(QFile::remove(desk_.home + "/uploads/co2_out.csv"));
        const Reply again =
            http("POST", api("/workflows/wf-main/run"), "dag_id=co2_flow&search=ana",
                 {{"Cookie", cookie}, {"Content-Type", "application/x-www-form-urlencoded"}});
        // The answer sends the browser back to the page, which shows the new run.
        QVERIFY2(again.status == 200 && again.body.contains("Run now"), again.body.constData());
        const QJsonObject second = ended_run("co2_flow");
        QVERIFY(second.value("run_id").toInteger() > run.value("run_id").toInteger());
        QCOMPARE(second.value("status").toString(), QStringLiteral("succeeded"));
        QCOMPARE(read_file(desk_.home + "/uploads/co2_out.csv"), expected);
        // Another site's form cannot run it.
        const Reply foreign = http("POST", api("/workflows/wf-main/run"), "dag_id=co2_flow",
                                   {{"Cookie", cookie}, {"Origin", "http://elsewhere.example"}});
        QCOMPARE(foreign.status, 403);
        api_manager_glbl().kill_process(wsm->node(), wsm->webs_client()->process_id());
    }

    // A cron text typed over the preset the dialog opens with, without Enter, is the schedule
    // the workflow is deployed with.
    void typed_schedule_is_deployed() {
        const WorksheetManagerPtr wsm = loaded_co2("co2_often");
        QVERIFY(wsm);

        QWidget parent;
        WSDeployDialog dialog(&parent, wsm, "co2_often", "co2_often");
        dialog.show();
        auto* combo = dialog.findChild<QComboBox*>("schedule_interval_combo");
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), QStringLiteral("Daily"));
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), "*/2 * * * *");
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        const QString failed = export_and_deploy(
            wsm, "co2_often",
            {.dag_flow = dialog.final_dag_flow,
             .schedule_start_date_ts = dialog.get_selected_schedule_start_date_ts(),
             .schedule_interval = dialog.get_selected_schedule_interval()});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

        const Reply listed =
            http("GET", api("/api/v1/workflow-services/wf-main/dags"), {}, bearer());
        QCOMPARE(listed.status, 200);
        QString schedule = QStringLiteral("<not listed>");
        for (const QJsonValue& d : listed.json().array())
            if (d.toObject().value("dag_id").toString() == QLatin1String("co2_often"))
                schedule = d.toObject().value("schedule").toString();
        QCOMPARE(schedule, QStringLiteral("*/2 * * * *"));
        api_manager_glbl().kill_process(wsm->node(), wsm->webs_client()->process_id());
    }
};

QVN_TEST_MAIN(TestDeployWorkflowRuns)
#include "test_deploy_workflow_runs.moc"
