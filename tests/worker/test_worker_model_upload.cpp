// SPDX-License-Identifier: GPL-3.0-or-later
// A worker's engine process uploading a model folder of its home to a real region's model host
// with the upload token it is given: the folder arrives as the region's copy of the version,
// and every refusal (a folder outside the home or missing, no region, a region that cannot be
// reached, a token the host refuses) names its reason and never the token.
#include "support/closed_port.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"
#include "worker/worker_fixture.h"

#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/k8s_console_client.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace quorvancore;
using qvn_test::RegionFixture;

// Drives an upload from end to end: a request goes through an engine process of the worker to the
// region, and the result is checked both in the answer and in the region's data folder on disk.
// The worker, the region and the console client are started once and shared by the tests. Each
// test or row then creates its own model, version and token with new_target(), builds a valid
// request with request_for() and passes it to send(); the refusal rows spoil one field in between.
class TestWorkerModelUpload : public QObject {
    Q_OBJECT

    qvn_test::WorkerRun worker_;
    RegionFixture region_;
    CloudNodePtr node_;
    std::unique_ptr<K8sConsoleClient> console_;
    int next_name_ = 0;

    struct Target {
        qint64 model_id = 0;
        ModelMetaVersion version;
        QString token;
    };
    // A new model of the region's "team" prefix with one version and its upload token.
    Target new_target(const QString& name) {
        // A missing token becomes an empty string here rather than an error, so both tests check
        // that the token is not empty before they send.
        Target t;
        t.model_id = console_->create_model(name, "team").second;
        t.version = console_->create_model_meta_version(t.model_id, "dep-1").second;
        t.token = console_->get_model_token(t.model_id, true).second.value_or(QString());
        return t;
    }
    // The folder is named under NODE_HOME_PATH, while initTestCase creates it under
    // worker_.home(); the "/models/ice" tail must stay the same in both. The deployment key must
    // likewise stay the one new_target() gave the version.
    ModelUploaderFilesRequest request_for(const Target& t, const QString& name) const {
        ModelUploaderFilesRequest r;
        r.model_dir = CoreDef::NODE_HOME_PATH + QStringLiteral("/models/ice");
        r.region_url = region_.host_url();
        r.deployment_key = QStringLiteral("dep-1");
        r.token = t.token;
        r.prefix = QStringLiteral("team/models");
        r.model_id = t.model_id;
        r.model_name = name;
        r.version = QString::number(t.version.version);
        return r;
    }
    // Each request gets a fresh engine process, killed once the answer is in, so no process state
    // carries over between rows. The result is null if no channel was opened or the answer is of
    // another type; callers must check it before use.
    std::shared_ptr<ModelUploaderFilesResponse> send(const ModelUploaderFilesRequest& r) {
        CreateProcessResult p = api_manager_glbl().create_process(node_);
        if (!p.webs_client)
            return nullptr;
        auto answer = std::dynamic_pointer_cast<ModelUploaderFilesResponse>(
            api_manager_glbl().get_response(p.webs_client, r));
        api_manager_glbl().kill_process(node_, p.process_id);
        return answer;
    }

private slots:
    void initTestCase() {
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        node_ = worker_.make_node(QStringLiteral("alice"));
        QVERIFY(QDir().mkpath(worker_.home() + "/models/ice"));
        QFile json(worker_.home() + "/models/ice/model.json");
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write(R"({"model_name": "ice"})");
        // Closing flushes the bytes to disk, where the engine, a separate process, has to read
        // them.
        json.close();
        QVERIFY(region_.start());
        console_ = std::make_unique<K8sConsoleClient>(qvn_test::logged_in_region(region_));
    }
    void cleanupTestCase() {
        // Qt Test runs this even when initTestCase failed, so node_ may still be null. The node's
        // channels are flushed while the worker is still running.
        if (node_)
            api_manager_glbl().webs_client_manager().flush(node_->uuid());
        QVERIFY(worker_.stop());
    }

    void folder_reaches_the_model_host() {
        const Target t = new_target(QStringLiteral("ice"));
        QVERIFY(!t.token.isEmpty());
        const auto answer = send(request_for(t, QStringLiteral("ice")));
        QVERIFY(answer);
        QVERIFY2(answer->op_result->success(), qPrintable(answer->op_result->msg));
        // The URL is built from the prefix, name and version: version 1 would end in
        // "/modelhost/team/models/ice/v1/predict?get_meta=true". The copy on disk is filed under
        // the model's id instead, so model 7 would land in "models/7/v1".
        QCOMPARE(answer->model_url.value_or(QString()),
                 region_.host_url() + QStringLiteral("/modelhost/team/models/ice/v%1/predict"
                                                     "?get_meta=true")
                                          .arg(t.version.version));
        QFile landed(
            region_.data_dir() +
            QStringLiteral("/models/%1/v%2/model.json").arg(t.model_id).arg(t.version.version));
        QVERIFY(landed.open(QIODevice::ReadOnly));
        QCOMPARE(landed.readAll(), QByteArray(R"({"model_name": "ice"})"));
    }

    // "change" picks the field that refusals() spoils; "reason" is a fragment to be found in the
    // message or its details, not the whole text.
    void refusals_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("outside the home") << "outside"
                                          << "Path is outside the Worker's home folder";
        QTest::newRow("missing folder") << "missing"
                                        << "The model folder does not exist";
        QTest::newRow("no region") << "no region"
                                   << "The request names no region";
        QTest::newRow("region unreachable") << "closed"
                                            << "Could not reach";
        QTest::newRow("refused token") << "token"
                                       << "The model token is not valid for this model";
    }
    void refusals() {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        // The counter gives each row a model name of its own, and so a separate version folder for
        // the last check to look at.
        const QString name = QStringLiteral("refused-%1").arg(++next_name_);
        const Target t = new_target(name);
        ModelUploaderFilesRequest r = request_for(t, name);
        // "/etc" is a folder that exists, so this row cannot be refused merely because the folder
        // is missing.
        if (change == "outside")
            r.model_dir = QStringLiteral("/etc");
        if (change == "missing")
            r.model_dir = CoreDef::NODE_HOME_PATH + QStringLiteral("/models/none");
        if (change == "no region")
            r.region_url.clear();
        if (change == "closed")
            r.region_url =
                QStringLiteral("http://127.0.0.1:%1").arg(qvn_test::closed_loopback_port());
        // This is a token issued for the same model, but asked for with false instead of true, so
        // the host has to refuse a real token rather than a malformed one.
        if (change == "token")
            r.token = console_->get_model_token(t.model_id, false).second.value_or(QString());
        // An empty string is contained in any string, so with an empty token the leak check below
        // would fail without anything having leaked.
        QVERIFY(!r.token.isEmpty());
        const auto answer = send(r);
        QVERIFY(answer);
        const OPResult& result = *answer->op_result;
        QVERIFY(!result.success());
        QVERIFY(result.msg.startsWith(QStringLiteral("Could not upload the model files: ")));
        const QString all = result.msg + QLatin1Char('\n') + result.details;
        QVERIFY2(all.contains(reason), qPrintable(all));
        QVERIFY2(!all.contains(r.token), qPrintable(all));
        QVERIFY(!answer->model_url);
        // A refusal must also leave nothing behind: the version exists in the console, but its
        // folder must not have been created.
        QVERIFY(!QDir(region_.data_dir() +
                      QStringLiteral("/models/%1/v%2").arg(t.model_id).arg(t.version.version))
                     .exists());
    }
};

QVN_TEST_CORE_MAIN(TestWorkerModelUpload)
#include "test_worker_model_upload.moc"
