// SPDX-License-Identifier: GPL-3.0-or-later
// Files through a real worker service: written in chunks, listed, downloaded and deleted in
// its home, paths that lead out of the home refused, and a bucket of a local S3-compatible
// server reached through the worker.
#include "support/qvn_test_core.h"
#include "support/s3_fixture.h"

#include "worker/worker_service_case.h"

#include <QDir>
#include <QFile>
#include <QProcess>

using namespace quorvancore;

class TestWorkerServiceFiles : public QObject, public qvn_test::WorkerServiceCase {
    Q_OBJECT

private slots:
    void initTestCase() { start_service(); }
    void cleanupTestCase() { stop_service(); }

    // ---------------------------------------------------------------------------------------

    void file_requests_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("small") << 1000;
        QTest::newRow("larger than one bulk frame") << (5 << 20) + 17;
    }
    void file_requests() {
        QFETCH(int, size);
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        ApiManager& api = api_manager_glbl();
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 131 + 7) & 0xff);
        const QString folder = CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/t%1").arg(size);
        CreateFolderRequest mk;
        mk.full_path = folder;
        QVERIFY(api.get_op_result(p.webs_client, mk).success());
        const qsizetype chunk = 2 << 20;
        qint64 off = 0;
        do {
            WriteFileChunkRequest w;
            w.path = folder + QStringLiteral("/blob.bin");
            w.offset = off;
            w.data = data.mid(off, chunk);
            w.last = off + chunk >= size;
            OPResult wr = api.get_op_result(p.webs_client, w);
            QVERIFY2(wr.success(), qPrintable(wr.msg));
            off += chunk;
        } while (off < size);
        GetObjectStorageMetaRequest ls;
        ls.prefix = folder;
        auto listing = std::dynamic_pointer_cast<GetObjectStorageMetaResponse>(
            api.get_response(p.webs_client, ls));
        QCOMPARE(listing->meta_list.size(), 1);
        QCOMPARE(listing->meta_list[0]->name, QStringLiteral("blob.bin"));
        QCOMPARE(listing->meta_list[0]->size.value_or(-1), size);

        const QString target = dir_.filePath(QStringLiteral("down%1").arg(size));
        OPResult dl = api.download_files({.node_path_list = {folder},
                                          .client_dir_path = target,
                                          .node_path_to_cut = folder,
                                          .recursive = true,
                                          .webs_client = p.webs_client});
        QVERIFY(dl.success());
        QFile got(target + QStringLiteral("/blob.bin"));
        QVERIFY(got.open(QIODevice::ReadOnly));
        QVERIFY(got.readAll() == data);

        DeleteKeysRequest del;
        del.keys = {folder};
        QVERIFY(!api.get_op_result(p.webs_client, del).success()); // not empty
        del.delete_sub_keys = true;
        QVERIFY(api.get_op_result(p.webs_client, del).success());
        QVERIFY(!QFileInfo::exists(home_ + QStringLiteral("/uploads/t%1").arg(size)));
        QVERIFY(api.kill_process(node_, p.process_id).success());
    }

    void paths_outside_the_home_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("dot dot") << CoreDef::NODE_HOME_PATH + "/../../etc/passwd";
        QTest::newRow("absolute") << "/etc/passwd";
        QTest::newRow("relative dot dot") << "../outside.txt";
        QTest::newRow("link out") << CoreDef::NODE_HOME_PATH + "/uploads/out-link/passwd";
    }
    void paths_outside_the_home() {
        QFETCH(QString, path);
        QFile::link(QStringLiteral("/etc"), home_ + QStringLiteral("/uploads/out-link"));
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        ApiManager& api = api_manager_glbl();
        const QString expected =
            QStringLiteral("Path is outside the Worker's home folder: ") + path;
        ReadFileChunkRequest read;
        read.path = path;
        OPResult r = api.get_op_result(p.webs_client, read);
        QVERIFY(!r.success());
        QCOMPARE(r.msg, expected);
        WriteFileChunkRequest write;
        write.path = path + QStringLiteral(".new");
        write.data = "x";
        r = api.get_op_result(p.webs_client, write);
        QVERIFY(!r.success());
        QVERIFY(r.msg.startsWith(QStringLiteral("Path is outside the Worker's home folder: ")));
        DeleteKeysRequest del;
        del.keys = {path};
        QVERIFY(!api.get_op_result(p.webs_client, del).success());
        LoadWSRequest load;
        load.conn_conf = std::make_shared<WorkerFileConnConf>(path);
        r = api.get_op_result(p.webs_client, load);
        QVERIFY(!r.success());
        QVERIFY2(r.details.contains(expected), qPrintable(r.details));
        QVERIFY(QFileInfo::exists(QStringLiteral("/etc/passwd")));
        QVERIFY(api.get_op_result(p.webs_client, HeartBeatRequest()).success());
        QVERIFY(api.kill_process(node_, p.process_id).success());
    }

    // Object storage through the worker's boto3, against a local S3-compatible server
    // (s3rver from npm: on PATH or named by QVN_S3RVER).
    void object_storage_through_the_worker() {
        if (qvn_test::S3Fixture::program().isEmpty())
            QSKIP("s3rver is not installed (scripts/install-deps; or set QVN_S3RVER)");
        qvn_test::S3Fixture server(QStringLiteral("sales"), false);
        const QString why = server.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        auto conn = std::make_shared<S3ConnConf>(S3ConnConf::Init{.aws_access_key_id = "S3RVER",
                                                                  .aws_secret_access_key = "S3RVER",
                                                                  .s3_bucket = "sales"});
        conn->endpoint_url = server.endpoint_url();
        conn->region_name = QStringLiteral("us-east-1");
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        ApiManager& api = api_manager_glbl();
        CreateFolderRequest mk;
        mk.full_path = QStringLiteral("in/");
        mk.conn_conf = conn;
        OPResult r = api.get_op_result(p.webs_client, mk);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));

        // A worksheet saved into the bucket, then read back from it.
        QVERIFY(load_sales(p.webs_client).success());
        SaveWSRequest save;
        auto target = std::static_pointer_cast<S3ConnConf>(conn->clone());
        target->s3_keys = {QStringLiteral("in/sales.qvn")};
        save.conn_conf = target;
        r = api.get_op_result(p.webs_client, save);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));

        GetObjectStorageMetaRequest ls;
        ls.conn_conf = conn;
        ls.prefix = QStringLiteral("in/");
        ls.element_uuid = QStringLiteral("e-1");
        auto listing = std::dynamic_pointer_cast<GetObjectStorageMetaResponse>(
            api.get_response(p.webs_client, ls));
        QVERIFY2(listing->op_result->success(), qPrintable(listing->op_result->details));
        QCOMPARE(listing->element_uuid, QStringLiteral("e-1"));
        QCOMPARE(listing->meta_list.size(), 1);
        QCOMPARE(listing->meta_list[0]->key, QStringLiteral("in/sales.qvn"));

        LoadWSRequest from_s3;
        from_s3.conn_conf = target;
        r = api.get_op_result(p.webs_client, from_s3);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(api.get_df(p.webs_client, GetDFRequest{}).df->row_count(), 4);

        DeleteKeysRequest del;
        del.conn_conf = conn;
        del.keys = {QStringLiteral("in/")};
        QVERIFY(!api.get_op_result(p.webs_client, del).success()); // not empty
        del.delete_sub_keys = true;
        QVERIFY(api.get_op_result(p.webs_client, del).success());
        listing = std::dynamic_pointer_cast<GetObjectStorageMetaResponse>(
            api.get_response(p.webs_client, ls));
        QVERIFY(listing->meta_list.isEmpty());
        QVERIFY(api.kill_process(node_, p.process_id).success());
    }
};

QVN_TEST_CORE_MAIN(TestWorkerServiceFiles)
#include "test_worker_service_files.moc"
