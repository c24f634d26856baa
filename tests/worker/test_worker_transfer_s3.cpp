// SPDX-License-Identifier: GPL-3.0-or-later
// Files between this computer and object storage through a real worker's boto3 and the S3 test
// server: a nested folder up and back with its listing, progress and contents; a missing bucket
// or object fails clearly; the secret key stays out of the log.
#include "support/log_capture.h"
#include "support/qvn_test_core.h"
#include "support/s3_fixture.h"
#include "support/transfer_files.h"

#include "worker/worker_fixture.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using namespace quorvancore;
using qvn_test::read_file;
using qvn_test::write_file;

namespace {

// The secret access key of each connection that bucket() builds. The text is distinctive, so
// finding it in the captured log can only mean that the key was written there.
const QString MARK = QStringLiteral("s3-transfer-secret-MARK-81c2");

// Three MiB whose bytes differ by position, so a chunk out of place shows.
QByteArray patterned(qint64 size) {
    QByteArray out(size, '\0');
    // i * 7 alone repeats every 256 bytes; i / 4099 adds one more after each 4099 bytes, a step
    // that falls on no power-of-two boundary. Byte 0 is 0, byte 4096 is 0 as well, byte 4099 is
    // (28693 + 1) & 0xff = 22, and the byte at 1 MiB is 255, so swapped chunks change the contents
    // even where the size stays right.
    for (qint64 i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
    return out;
}

} // namespace

// Runs a real worker against the S3 test server and moves files between a temporary folder and a
// bucket through FileTransferManager. The worker, server, node and folder are started once and
// shared by the tests, so each test uses names of its own under local_. Objects stay in the bucket
// between tests, and the folder test compares the bucket's whole key list: a test that stores
// objects there and runs earlier would break it.
class TestWorkerTransferS3 : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    qvn_test::S3Fixture s3_;
    // Null until both the server and the worker have started; cleanupTestCase reads that as the
    // sign of a finished setup.
    CloudNodePtr node_;
    QTemporaryDir local_;

    // Only the bucket name varies, so a test gets a missing bucket on a server that is otherwise
    // reachable with the same key.
    std::shared_ptr<S3ConnConf> bucket(const QString& name) const {
        auto conf = std::make_shared<S3ConnConf>(
            S3ConnConf::Init{.aws_access_key_id = qvn_test::S3Fixture::ACCESS_KEY,
                             .aws_secret_access_key = MARK,
                             .s3_bucket = name});
        conf->endpoint_url = s3_.endpoint_url();
        conf->region_name = qvn_test::S3Fixture::REGION_NAME;
        return conf;
    }

    // The node goes on the storage side, since the bucket is reached through the worker; the local
    // side has none. Sources must lie under local_, whose path is cut from each:
    // local_/data/inner/empty.txt sent to "in/" becomes the key in/data/inner/empty.txt.
    FileTransferDef up(const QStringList& sources, const QString& target_dir,
                       const QString& bucket_name) const {
        FileTransferDef def;
        def.source_conn_conf = std::make_shared<LocalFileConnConf>();
        def.target_conn_conf = bucket(bucket_name);
        def.target_node = node_;
        def.source_path_list = sources;
        def.source_path_to_cut = local_.path();
        def.target_dir_path = target_dir;
        return def;
    }

    // The mirror of up(), with the node on the source side. The part to cut is a key prefix here:
    // with "in/" cut, in/data/inner/empty.txt lands at data/inner/empty.txt under target_dir.
    FileTransferDef down(const QStringList& keys, const QString& cut, const QString& target_dir,
                         const QString& bucket_name) const {
        FileTransferDef def;
        def.source_conn_conf = bucket(bucket_name);
        def.source_node = node_;
        def.target_conn_conf = std::make_shared<LocalFileConnConf>();
        def.source_path_list = keys;
        def.source_path_to_cut = cut;
        def.target_dir_path = target_dir;
        return def;
    }

    // key -> (size, sha256) of every object in the bucket, read by boto3 on its own.
    QMap<QString, QPair<qint64, QByteArray>> bucket_objects() const {
        QProcess py;
        // With -c, sys.argv[0] is "-c" itself, so the four arguments after the script are argv[1]
        // to argv[4]. The script signs with a secret of its own, which keeps MARK off the command
        // line. It makes one list call without paging, enough for the few objects stored here.
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-I"), QStringLiteral("-c"),
                  QStringLiteral(
                      "import boto3, hashlib, json, sys\n"
                      "s3 = boto3.client('s3', endpoint_url=sys.argv[1], region_name=sys.argv[2],"
                      " aws_access_key_id=sys.argv[3], aws_secret_access_key='reading')\n"
                      "out = {}\n"
                      "for o in s3.list_objects_v2(Bucket=sys.argv[4]).get('Contents', []):\n"
                      "    body = s3.get_object(Bucket=sys.argv[4], Key=o['Key'])['Body'].read()\n"
                      "    out[o['Key']] = [len(body), hashlib.sha256(body).hexdigest()]\n"
                      "print(json.dumps(out))\n"),
                  s3_.endpoint_url(), qvn_test::S3Fixture::REGION_NAME,
                  qvn_test::S3Fixture::ACCESS_KEY, s3_.bucket()});
        QMap<QString, QPair<qint64, QByteArray>> out;
        // A script that fails or times out gives an empty map, which the caller's comparison of
        // keys then reports as a mismatch.
        if (!py.waitForFinished(60000) || py.exitCode() != 0)
            return out;
        const QJsonObject o = QJsonDocument::fromJson(py.readAllStandardOutput()).object();
        for (auto it = o.begin(); it != o.end(); ++it)
            out.insert(it.key(), {static_cast<qint64>(it.value().toArray().at(0).toDouble()),
                                  it.value().toArray().at(1).toString().toLatin1()});
        return out;
    }

private slots:
    void initTestCase() {
        // A skip here skips every test of the class, and node_ stays null.
        if (qvn_test::S3Fixture::program().isEmpty())
            QSKIP("s3rver is not installed (scripts/install-deps; or set QVN_S3RVER)");
        QString failed = s3_.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        failed = worker_.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        node_ = worker_.make_node(QStringLiteral("alice"));
    }
    void cleanupTestCase() {
        // cleanupTestCase runs even after a skipped or failed setup, when there is no node to
        // flush.
        if (!node_)
            return;
        if (node_)
            api_manager_glbl().webs_client_manager().flush(node_->uuid());
        QVERIFY(worker_.stop());
    }

    // A nested folder with an empty and a 3 MiB file goes to "in/" and comes back whole: both
    // listings, progress adding up to the sizes, the objects as boto3 itself reads them, the
    // files byte for byte; the secret key is nowhere in the log.
    void folder_to_s3_and_back() {
        const QString root = local_.filePath(QStringLiteral("data"));
        const QByteArray big = patterned(3 << 20);
        QVERIFY(write_file(root + QStringLiteral("/inner/empty.txt"), QByteArray()));
        QVERIFY(write_file(root + QStringLiteral("/inner/deeper/big.bin"), big));
        // Made before the first manager, so it covers preparation as well as copying in both
        // directions up to the check for MARK.
        qvn_test::LogCapture log;

        QHash<QString, qint64> progress;
        // Reports are summed per source path, as one file may be reported in several pieces.
        // operator[] creates the entry even for a length of 0, which is how an empty file leaves a
        // trace.
        FileTransferManager send(
            up({root}, QStringLiteral("in/"), s3_.bucket()),
            [&](const QString& path, qint64 length) { progress[path] += length; });
        QCOMPARE(send.definition().file_transfer_type(), FileTransferType::LOCAL_TO_CLOUD);
        QCOMPARE(send.definition().target_text(), QStringLiteral("S3 bucket sales: in/"));
        OPResult r = send.get_ready();
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(send.handler().source_file_status_list.size(), 2);
        r = send.transfer();
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(send.status(), FileTransferStatus::COMPLETED);
        QCOMPARE(progress.value(root + QStringLiteral("/inner/deeper/big.bin")), big.size());
        // The default of -1 tells a file reported with 0 bytes from one never reported.
        QCOMPARE(progress.value(root + QStringLiteral("/inner/empty.txt"), -1), 0);
        QStringList targets;
        for (const FileStatus& fs : send.handler().target_file_status_list)
            targets << fs.file_path;
        // Sorted to match the order of QMap keys, which the comparison with the bucket relies on;
        // "deeper" comes before "empty.txt".
        targets.sort();
        QCOMPARE(targets, (QStringList{"in/data/inner/deeper/big.bin", "in/data/inner/empty.txt"}));
        const auto objects = bucket_objects();
        // Compares the whole bucket, so a stray or leftover object fails it too.
        QCOMPARE(objects.keys(), targets);
        QCOMPARE(objects.value("in/data/inner/deeper/big.bin").first, big.size());
        QCOMPARE(objects.value("in/data/inner/deeper/big.bin").second,
                 QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
        QCOMPARE(objects.value("in/data/inner/empty.txt").first, 0);

        // Back again, from the folder key, into a folder of this computer.
        progress.clear();
        const QString back = local_.filePath(QStringLiteral("back"));
        FileTransferManager fetch(
            down({QStringLiteral("in/data")}, QStringLiteral("in/"), back, s3_.bucket()),
            [&](const QString& path, qint64 length) { progress[path] += length; });
        QCOMPARE(fetch.definition().file_transfer_type(), FileTransferType::CLOUD_TO_LOCAL);
        QCOMPARE(fetch.definition().source_text(), QStringLiteral("S3 bucket sales: in/data"));
        r = fetch.get_ready();
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QStringList listed;
        qint64 total = 0;
        for (const FileStatus& fs : fetch.handler().source_file_status_list) {
            listed << fs.file_path;
            total += fs.file_size;
        }
        // Not sorted first, unlike the targets above: the listing itself has to arrive in key
        // order.
        QCOMPARE(listed, targets);
        QCOMPARE(total, big.size());
        r = fetch.transfer();
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(progress.value(QStringLiteral("in/data/inner/deeper/big.bin")), big.size());
        QCOMPARE(progress.value(QStringLiteral("in/data/inner/empty.txt"), -1), 0);
        QCOMPARE(read_file(back + QStringLiteral("/data/inner/deeper/big.bin")), big);
        QCOMPARE(read_file(back + QStringLiteral("/data/inner/empty.txt")), QByteArray());
        QVERIFY(!log.text().contains(MARK));

        // Unchanged files are left alone the second time.
        progress.clear();
        // The folder key ends in a slash this time; the earlier fetch named it without one, and
        // both must select the same two files.
        FileTransferDef again_def =
            down({QStringLiteral("in/data/")}, QStringLiteral("in/"), back, s3_.bucket());
        again_def.skip_unmodified_files = true;
        FileTransferManager again(
            again_def, [&](const QString& path, qint64 length) { progress[path] += length; });
        QVERIFY(again.get_ready().success());
        r = again.transfer();
        // Both files count as unchanged, the empty one included, and neither may cause even a
        // report of 0 bytes.
        QVERIFY2(r.msg.contains(QStringLiteral("(2 unchanged)")), qPrintable(r.msg + r.details));
        QVERIFY(progress.isEmpty());
    }

    // A bucket that is not there fails both ways with the storage's own reason, and writes
    // nothing here; a key with nothing under it fails the listing.
    void missing_bucket_or_object() {
        const QString file = local_.filePath(QStringLiteral("one.csv"));
        QVERIFY(write_file(file, "a\n1\n"));
        FileTransferManager send(up({file}, QStringLiteral("in/"), QStringLiteral("no-such")));
        OPResult r = send.get_ready();
        // Either step may be the one that meets the missing bucket; the checks below hold for
        // both.
        if (r.success())
            r = send.transfer();
        QVERIFY(!r.success());
        QCOMPARE(send.status(), FileTransferStatus::FAILED);
        QVERIFY2(r.msg.contains(file), qPrintable(r.msg));
        QVERIFY2(r.details.contains(QStringLiteral("NoSuchBucket")), qPrintable(r.details));

        const QString back = local_.filePath(QStringLiteral("nothing"));
        FileTransferManager fetch(
            down({QStringLiteral("in/")}, QStringLiteral("in/"), back, QStringLiteral("no-such")));
        // A download has to list the bucket to get ready, so the failure is expected already here.
        r = fetch.get_ready();
        QVERIFY(!r.success());
        QCOMPARE(fetch.status(), FileTransferStatus::FAILED);
        QVERIFY2(r.details.contains(QStringLiteral("NoSuchBucket")), qPrintable(r.details));
        // Calling transfer() after a failed get_ready() must fail as well, and must not create the
        // target folder.
        QVERIFY(!fetch.transfer().success());
        QVERIFY(!QFileInfo::exists(back));

        // The bucket exists this time and only the prefix matches nothing, so the details must
        // name the key asked for.
        FileTransferManager none(down({QStringLiteral("nowhere/")}, QString(), back, s3_.bucket()));
        r = none.get_ready();
        QVERIFY(!r.success());
        QVERIFY2(r.details.contains(QStringLiteral("nowhere/")), qPrintable(r.details));
        QVERIFY(!QFileInfo::exists(back));
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its moc output has to be included after it.
QVN_TEST_CORE_MAIN(TestWorkerTransferS3)
#include "test_worker_transfer_s3.moc"
