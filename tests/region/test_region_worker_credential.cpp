// SPDX-License-Identifier: GPL-3.0-or-later
// A worker's credential at a real region with a real worker: the region signs it for minutes,
// the worker asks for it with its own key, and it opens only what the worker's processes call;
// the end of the owner's last login (for good), a password change or the worker's end ends it,
// and one the worker signs itself (or one longer than the region gives) opens nothing.
#include "region/region_crypto.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/api_model_registry.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/remote_io.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvancore;
using qvn_test::RegionFixture;

// Starts one region, logs in its plain user, launches one worker, and then sends HTTP requests
// under the owner's token or the worker's credential and compares the status codes. The login, the
// password and the worker id are shared by the tests, and Qt runs the slots in the order they are
// declared, so each test must leave a valid login behind for the next. The password change and the
// logout tests therefore replace login_ themselves, and the test that deletes the worker has to
// stay last. Credentials are fetched afresh through credential(), and own_record() is the probe
// that tells whether one still opens anything.
class TestRegionWorkerCredential : public QObject {
    Q_OBJECT

    RegionFixture region_;
    // The answer of the latest login or password change. The access and refresh tokens are read
    // from here, so whatever ends a login must also store a new answer.
    QJsonObject login_;
    QString password_ = RegionFixture::PASSWORD;
    QString worker_;

    HttpResponse call(const QByteArray& method, const QString& path, const QString& token,
                      const QByteArray& body = {}) const {
        HttpRequestOptions options{.bearer_token = token};
        // An empty body leaves json_body unset, while the text "{}" is not empty and sends an
        // empty JSON object.
        if (!body.isEmpty())
            options.json_body = QJsonDocument::fromJson(body);
        return HttpJsonClient(10000).request(method, HttpJsonClient::join(region_.host_url(), path),
                                             options);
    }
    QString access() const { return login_.value("access_token").toString(); }
    // Logs in with the current password_, so it keeps working after a password change. A refused
    // login gives an empty object, which callers notice as an empty access().
    QJsonObject log_in() const {
        const HttpResponse r = call("POST", "/api/v1/auth/login", {},
                                    QJsonDocument(QJsonObject{{"email", RegionFixture::PLAIN_EMAIL},
                                                              {"password", password_}})
                                        .toJson());
        return r.ok() ? r.json()->object() : QJsonObject();
    }
    // Asks as the owner. An answer that is not JSON gives an empty string, so the polling macros
    // simply try again.
    QString state_of(const QString& id) const {
        const auto doc = call("GET", "/api/v1/workers/" + id, access()).json();
        return doc ? doc->object().value("state").toString() : QString();
    }
    // Reads the key from the region's own data folder on the host, not from inside the sandbox. A
    // file that cannot be opened gives an empty key.
    QByteArray worker_key(const QString& id) const {
        QFile file(region_.data_dir() + "/workers/" + id + "/worker.key");
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }
    // What the worker asks with: a request signed with its key.
    HttpResponse renew(const QString& id) const {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The request is a token in its own right, sent as the bearer. It names the worker and
        // ends 60 seconds from now, and no login of the owner is sent with it.
        const QString asked = RegionCrypto::sign_jwt(
            {{"kind", "worker_renewal"}, {"instance_id", id}, {"exp", double(now + 60)}},
            worker_key(id));
        return call("POST", "/api/v1/workers/" + id + "/credential", asked);
    }
    // Gives an empty string when the renewal is refused. Callers either check for that or expect a
    // 200 from own_record().
    QString credential(const QString& id) const {
        const HttpResponse r = renew(id);
        return r.ok() ? r.json()->object().value("credential").toString() : QString();
    }
    // Reads the worker's own record with the given token: 200 while the region accepts the token,
    // 401 once it is refused.
    int own_record(const QString& token) const {
        return call("GET", "/api/v1/workers/" + worker_, token).status;
    }
    QString home() const { return region_.data_dir() + "/workers/" + worker_ + "/home"; }
    // Deploys the folder `files` of the worker's home as its engine process does, with the
    // credential the worker keeps.
    OPResult deploy_through_worker(const QString& files, const QString& destination) const {
        // The client side is built from the owner's refresh token, so this needs a login that has
        // not ended.
        const auto region = std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(
            K8sConfigInit{.host_url = region_.host_url(),
                          .email = RegionFixture::PLAIN_EMAIL,
                          .refresh_token = login_.value("refresh_token").toString()}));
        const CloudNodePtr node = CloudManager::node_from_record(
            region,
            call("GET", "/api/v1/workers/" + worker_, access()).json()->object().toVariantMap());
        if (!node)
            return OPResult::error(QStringLiteral("no node"));
        // This token comes from the route that the worker's credential may not call, so it is
        // fetched with the owner's access token. It is handed over with an end 600 seconds ahead.
        node->set_jwt_access_token(call("POST", "/api/v1/workers/" + worker_ + "/token", access())
                                       .json()
                                       ->object()
                                       .value("token")
                                       .toString(),
                                   QDateTime::currentDateTimeUtc().addSecs(600));
        ApiManager& api = api_manager_glbl();
        const CreateProcessResult started = api.create_process(node);
        if (!started.op_result.success())
            return started.op_result;
        DeployWorkflowRequest request;
        request.workflow_service_key = QStringLiteral("wf-main");
        request.destination_dir_path = destination;
        request.files_dir_path = home() + QLatin1Char('/') + files;
        // The result is kept until the process has been killed, so a failed deployment leaves no
        // engine process running either.
        const OPResult deployed = api.get_op_result(started.webs_client, request);
        api.kill_process(node, started.process_id);
        return deployed;
    }
    // Returns as soon as the region has answered with an id, or an empty string on refusal. The
    // worker need not be running yet, so the caller waits for that.
    QString launch() const {
        const HttpResponse r =
            call("POST", "/api/v1/workers", access(),
                 R"({"instance_type": "small", "instance_template_id": "local/quorvan-standard:1.0",
                     "additional_params": {"startup_script": "echo ready"}})");
        return r.ok() ? r.json()->object().value("instance_id").toString() : QString();
    }

private slots:
    // Qt runs this once before the tests, and a failure here keeps them from running. The order is
    // fixed: launching needs the access token, and the tests need a worker that is already
    // RUNNING.
    void initTestCase() {
        QVERIFY(region_.start());
        login_ = log_in();
        QVERIFY(!access().isEmpty());
        worker_ = launch();
        QVERIFY(!worker_.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(state_of(worker_), QStringLiteral("RUNNING"), 60000);
    }

    // The key reaches the worker's service on its standard input: no file of it is in the
    // sandbox, on the command line or in the environment of the service.
    void key_stays_out_of_the_sandbox() {
        // The service is found by its arguments. Exactly one match is required, which also makes
        // pids.first() valid below.
        const QList<qint64> pids = qvn_test::running_pids_with_args({"--serve", worker_});
        QCOMPARE(pids.size(), 1);
        const QByteArray key = worker_key(worker_);
        // This also catches a key that could not be read: an empty key would be found in any text
        // and make the search below fail for the wrong reason.
        QCOMPARE(key.size(), 64);
        const QString root = QStringLiteral("/proc/%1/root").arg(pids.first());
        // /proc/<pid>/root shows the file system as the process sees it. The data folder must be
        // visible there first, or the missing key file would prove nothing.
        QVERIFY(QFileInfo::exists(root + region_.data_dir()));
        QVERIFY(
            !QFileInfo::exists(root + region_.data_dir() + "/workers/" + worker_ + "/worker.key"));
        for (const char* what : {"cmdline", "environ"}) {
            QFile file(QStringLiteral("/proc/%1/%2").arg(pids.first()).arg(what));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Arguments and variables in these files are separated by zero bytes. QByteArray keeps
            // them, so the search covers the whole content and not just the first entry.
            const QByteArray text = file.readAll();
            QVERIFY2(!text.contains(key) && !text.contains("worker.key"), what);
        }
    }

    // {id} in a path stands for the shared worker's id, filled in by the test. Rows that open need
    // only get past the access check, while the others must be answered with exactly 403.
    void credential_opens_only_the_workers_routes_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("opens");
        const QByteArray none;
        QTest::newRow("its own record")
            << QByteArray("GET") << "/api/v1/workers/{id}" << none << true;
        QTest::newRow("an experiment run")
            << QByteArray("POST") << "/api/v1/experiments/exp-main/runs"
            << QByteArray(R"({"experiment_name": "by the worker", "params": {}, "metrics": {}})")
            << true;
        // Sent without any files, so the deployment itself need not succeed: the row passes on any
        // status but 401, 403 and 404.
        QTest::newRow("a workflow deployment")
            << QByteArray("POST")
            << "/api/v1/workflow-services/wf-main/deploy?destination=ana%2Fby_worker" << none
            << true;
        QTest::newRow("the owner's workers")
            << QByteArray("GET") << "/api/v1/workers" << none << false;
        // No worker has this id. The credential still gets 403, while the owner, who may ask, gets
        // 404.
        QTest::newRow("another worker's record")
            << QByteArray("GET") << "/api/v1/workers/w-another" << none << false;
        QTest::newRow("its startup script's log")
            << QByteArray("GET") << "/api/v1/workers/{id}/logs" << none << false;
        QTest::newRow("a token for a worker")
            << QByteArray("POST") << "/api/v1/workers/{id}/token" << none << false;
        QTest::newRow("launching a worker")
            << QByteArray("POST") << "/api/v1/workers"
            << QByteArray(
                   R"({"instance_type": "small", "instance_template_id": "local/quorvan-standard:1.0"})")
            << false;
        QTest::newRow("restarting its worker")
            << QByteArray("POST") << "/api/v1/workers/{id}/restart" << QByteArray("{}") << false;
        QTest::newRow("data connections")
            << QByteArray("GET") << "/api/v1/connections" << none << false;
        QTest::newRow("adding a data connection")
            << QByteArray("POST") << "/api/v1/connections"
            << QByteArray(R"({"name": "planted", "kind": "POSTGRES", "config": {}})") << false;
        QTest::newRow("adding a model")
            << QByteArray("POST") << "/api/v1/models"
            << QByteArray(R"({"name": "planted", "prefix_key": "team"})") << false;
        QTest::newRow("a console session")
            << QByteArray("POST") << "/api/v1/console/session" << QByteArray("{}") << false;
        QTest::newRow("the region's name")
            << QByteArray("GET") << "/api/v1/cluster" << none << false;
        QTest::newRow("a new password")
            << QByteArray("POST") << "/api/v1/auth/change-password"
            << QByteArray(R"({"old_password": "x", "new_password": "y"})") << false;
    }
    void credential_opens_only_the_workers_routes() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, opens);
        const QString token = credential(worker_);
        QVERIFY(!token.isEmpty());
        // replace() changes path in place, so the owner's request further down uses the filled-in
        // path as well.
        const HttpResponse r = call(method, path.replace("{id}", worker_), token, body);
        if (opens)
            QVERIFY2(
                r.status != 401 && r.status != 403 && r.status != 404,
                qPrintable(QStringLiteral("%1 %2").arg(r.status).arg(QString::fromUtf8(r.body))));
        else
            QCOMPARE(r.status, 403);
        // The owner's own login reads what the credential may not (another's worker is none).
        if (!opens && method == "GET")
            QCOMPARE(call(method, path, access()).status, path.contains("w-another") ? 404 : 200);
    }

    // Only the region signs credentials, and for no longer than it gives them.
    void other_credentials_are_refused_data() {
        QTest::addColumn<bool>("region_key");
        QTest::addColumn<qint64>("lifetime_sec");
        QTest::addColumn<int>("status");
        // 10 * 365 * 24 * 3600 is 315,360,000 seconds, against the minutes a real credential
        // lasts.
        const qint64 ten_years = 10LL * 365 * 24 * 3600;
        QTest::newRow("the worker's key, ten years") << false << ten_years << 401;
        QTest::newRow("the worker's key, a minute") << false << qint64(60) << 401;
        QTest::newRow("the region's key, ten years") << true << ten_years << 401;
        // The control row: the same forging with the right key and a short life is accepted, so
        // the 401s above come from the key or the lifetime and not from malformed claims.
        QTest::newRow("the region's key, a minute") << true << qint64(60) << 200;
    }
    void other_credentials_are_refused() {
        QFETCH(bool, region_key);
        QFETCH(qint64, lifetime_sec);
        QFETCH(int, status);
        QFile secret(region_.data_dir() + "/secret.key");
        QVERIFY(secret.open(QIODevice::ReadOnly));
        // The region's key is stored as hex text and has to be decoded before signing, while the
        // worker's key is used just as it stands in its file.
        const QByteArray region_signing = QByteArray::fromHex(secret.readAll().trimmed());
        const QByteArray key = region_key ? region_signing : worker_key(worker_);
        // The claims of a credential the region gave, with another end.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const auto given = RegionCrypto::verify_jwt(credential(worker_), region_signing, now);
        QVERIFY(given);
        QJsonObject forged = *given;
        // insert() overwrites the existing end and leaves the other claims as the region wrote
        // them, so the rows differ only in key and lifetime.
        forged.insert("exp", double(now + lifetime_sec));
        QCOMPARE(own_record(RegionCrypto::sign_jwt(forged, key)), status);
    }

    // The runs of a workflow the worker deployed lie in its home, which its code may write:
    // links planted there lead the region's copy nowhere outside, and the run says why.
    void planted_links_lead_nowhere_data() {
        QTest::addColumn<QString>("planted");
        QTest::newRow("each run's folder") << "runs/{n}";
        QTest::newRow("each run's workflow folder") << "runs/{n}/workflow";
        QTest::newRow("the runs' folder") << "runs";
    }
    void planted_links_lead_nowhere() {
        QFETCH(QString, planted);
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString runs = home() + "/.quorvan/workflow-runs";
        // Clears what an earlier row or run left. The second call is for the case where the name
        // is itself a link or a file; QFile::link() fails when its name is already taken.
        QDir(runs).removeRecursively();
        QFile::remove(runs);
        QVERIFY(QDir().mkpath(home() + "/.quorvan"));
        // What a startup script or a task may leave there, for the next runs' numbers.
        if (planted == QLatin1String("runs")) {
            QVERIFY(QFile::link(outside.path(), runs));
        } else {
            // The number of the next run depends on the runs before it, so links are laid for 1 to
            // 20 rather than for one guessed number.
            for (int n = 1; n <= 20; ++n) {
                // mid(5) drops the leading "runs/". With n = 3, "runs/{n}/workflow" becomes
                // "3/workflow" under the runs folder, and the next line makes its parent folder
                // "3".
                QString link = runs + "/" + planted.mid(5).replace("{n}", QString::number(n));
                QVERIFY(QDir().mkpath(QFileInfo(link).absolutePath()));
                QVERIFY(QFile::link(outside.path(), link));
            }
        }
        const QString flow = qvn_test::data_dir(QStringLiteral("region")) + "/planted_flow";
        QVERIFY(QDir().mkpath(home() + "/planted_flow"));
        for (const QString& name : QDir(flow).entryList(QDir::Files)) {
            // QFile::copy() does not overwrite, so the copy left by the previous row has to go
            // first.
            QFile::remove(home() + "/planted_flow/" + name);
            QVERIFY(QFile::copy(flow + "/" + name, home() + "/planted_flow/" + name));
        }
        const OPResult deployed = deploy_through_worker("planted_flow", "ana/planted");
        QVERIFY2(deployed.success(), qPrintable(deployed.msg + deployed.details));

        // 202 means that the run was accepted, not that it has finished, so its outcome is polled
        // for below.
        QCOMPARE(call("POST", "/api/v1/workflow-services/wf-main/dags/planted/runs", access(), "{}")
                     .status,
                 202);
        QJsonObject run;
        // Each call refreshes run from the first entry of the list. An empty list or an unreadable
        // answer gives an empty object and counts as not ended, and the checks after the wait read
        // what the last poll stored.
        const auto ended = [&] {
            const auto doc =
                call("GET", "/api/v1/workflow-services/wf-main/dags/planted/runs", access()).json();
            run = doc ? doc->array().first().toObject() : QJsonObject();
            return !run.isEmpty() && run.value("status").toString() != QLatin1String("running");
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 60000);
        QCOMPARE(run.value("status").toString(), QStringLiteral("failed"));
        QVERIFY2(run.value("reason").toString().startsWith("The run's folder could not be made: "),
                 qPrintable(run.value("reason").toString()));
        // Hidden entries are listed too, so even a dot file written through a link would show up
        // here.
        QCOMPARE(
            QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    // A new password ends every credential given before it; the worker's next renewal holds.
    void credential_ends_with_a_password_change() {
        const QString before = credential(worker_);
        QCOMPARE(own_record(before), 200);
        const QString changed = password_ + QStringLiteral(" changed");
        const HttpResponse r =
            call("POST", "/api/v1/auth/change-password", access(),
                 QJsonDocument(QJsonObject{{"old_password", password_}, {"new_password", changed}})
                     .toJson());
        QCOMPARE(r.status, 200);
        // The answer carries a new login. Both members must follow the change, or the next
        // access() and log_in() would use what the change has ended.
        password_ = changed;
        login_ = r.json()->object();
        QCOMPARE(own_record(before), 401);
        // The worker renews with its own key, which the password change leaves alone, so it needs
        // nothing from the owner.
        QCOMPARE(own_record(credential(worker_)), 200);
    }

    // Once the owner's only login has ended, neither the credential nor a renewal opens
    // anything, and a credential given before stays ended when she logs in again; the next
    // login lets the worker renew.
    void credential_ends_with_the_last_login_data() {
        QTest::addColumn<bool>("spent_token_again");
        QTest::newRow("logout") << false;
        QTest::newRow("a spent refresh token sent again") << true;
    }
    // Each row starts from the login left by the one before and ends with a new one, so the two
    // ways of ending a login do not depend on each other.
    void credential_ends_with_the_last_login() {
        QFETCH(bool, spent_token_again);
        const QString before = credential(worker_);
        QCOMPARE(own_record(before), 200);
        // Built once, so both requests of the second row send the very same refresh token.
        const QByteArray refresh =
            QJsonDocument(QJsonObject{{"refresh_token", login_.value("refresh_token")}}).toJson();
        if (spent_token_again) {
            // The first use is accepted and spends the token. The second is refused, and the
            // checks below expect it to have ended the login together with the worker's
            // credential.
            QCOMPARE(call("POST", "/api/v1/auth/token", {}, refresh).status, 200);
            QCOMPARE(call("POST", "/api/v1/auth/token", {}, refresh).status, 401);
        } else {
            QCOMPARE(call("POST", "/api/v1/auth/logout", {}, refresh).status, 200);
        }
        QCOMPARE(own_record(before), 401);
        // The worker is still running and its key has not changed: the renewal is refused because
        // its owner has no login left.
        QCOMPARE(renew(worker_).status, 401);
        login_ = log_in();
        QVERIFY(!access().isEmpty());
        QCOMPARE(own_record(before), 401);
        const QString renewed = credential(worker_);
        QCOMPARE(own_record(renewed), 200);
        // Asked again after the renewal: neither the new login nor a newer credential brings the
        // old one back.
        QCOMPARE(own_record(before), 401);
    }

    // Must stay the last test, as it ends the worker that the others share.
    void credential_ends_with_its_worker() {
        const QString before = credential(worker_);
        QCOMPARE(own_record(before), 200);
        QCOMPARE(call("DELETE", "/api/v1/workers/" + worker_, access()).status, 200);
        // The deletion may be answered before the worker has stopped, so its state is polled. The
        // owner can still read the record afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(state_of(worker_), QStringLiteral("TERMINATED"), 20000);
        QCOMPARE(own_record(before), 401);
        // The owner's login is still open here, so it is the worker's own end that stops the
        // renewal.
        QCOMPARE(renew(worker_).status, 401);
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
QVN_TEST_CORE_MAIN(TestRegionWorkerCredential)
#include "test_region_worker_credential.moc"
