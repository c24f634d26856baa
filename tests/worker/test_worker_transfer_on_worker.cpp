// SPDX-License-Identifier: GPL-3.0-or-later
// Transfers between a real worker's files and the S3 test server run on the worker: every byte
// arrives in place while this process reads and writes far fewer bytes than the files hold;
// a cancel midway leaves no target; a refused credential ends in a sentence that never quotes
// the secret, neither here nor in any log.
#include "support/qvn_test_core.h"
#include "support/s3_fixture.h"
#include "support/transfer_files.h"

#include "worker/worker_fixture.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvancore;
using qvn_test::patterned;
using qvn_test::read_tree;
using qvn_test::write_file;

namespace {

// Bytes this process has passed through read and write calls (sockets and files alike).
qint64 own_io_bytes() {
    QFile f(QStringLiteral("/proc/self/io"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 sum = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("rchar:") || line.startsWith("wchar:"))
            sum += line.mid(6).trimmed().toLongLong();
    return sum;
}

// The processes whose parent is pid (the worker's engine processes, of a service).
QList<qint64> children_of(qint64 pid) {
    QList<qint64> out;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile stat(it.next() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toLongLong() == pid)
            out << it.fileName().toLongLong();
    }
    return out;
}

struct Shape {
    const char* name;
    QMap<QString, QByteArray> files;
    QStringList selected;
};

// Each shape holds at least a megabyte, so bytes that crossed this process would show.
QList<Shape> shapes() {
    return {
        {"one file", {{"one.bin", patterned((8 << 20) + 333, 1)}}, {"one.bin"}},
        {"folder tree",
         {{"tree/a.csv", "a,b\n1,2\n"},
          {"tree/inner/empty.txt", QByteArray()},
          {"tree/inner/deeper/b.bin", patterned((2 << 20) + 5, 2)}},
         {"tree"}},
        {"odd name",
         {{QStringLiteral("Été données v2 (final).bin"), patterned((1 << 20) + 17, 3)}},
         {QStringLiteral("Été données v2 (final).bin")}},
    };
}

} // namespace

class TestWorkerTransferOnWorker : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    qvn_test::S3Fixture s3_;
    CloudNodePtr node_;
    QTemporaryDir scratch_;

    std::shared_ptr<S3ConnConf> bucket(const QString& access_key = qvn_test::S3Fixture::ACCESS_KEY,
                                       const QString& secret = QStringLiteral("w-secret")) const {
        auto conf = std::make_shared<S3ConnConf>(S3ConnConf::Init{.aws_access_key_id = access_key,
                                                                  .aws_secret_access_key = secret,
                                                                  .s3_bucket = s3_.bucket()});
        conf->endpoint_url = s3_.endpoint_url();
        conf->region_name = qvn_test::S3Fixture::REGION_NAME;
        return conf;
    }

    QString worker_dir(const QString& name) const {
        return CoreDef::NODE_HOME_PATH + QLatin1Char('/') + name;
    }
    QString real(const QString& worker_path) const {
        return worker_.home() + worker_path.mid(CoreDef::NODE_HOME_PATH.size());
    }

    // Uploads through files of this machine: a large object never rides a pipe as text.
    void put_objects(const QString& prefix, const QMap<QString, QByteArray>& files) {
        QTemporaryDir dir(scratch_.filePath(QStringLiteral("seed-XXXXXX")));
        QJsonObject map;
        int n = 0;
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString path = dir.filePath(QString::number(n++));
            QVERIFY(write_file(path, *it));
            map.insert(prefix + QLatin1Char('/') + it.key(), path);
        }
        const QString failed =
            s3_.boto(QStringLiteral("for k, p in json.loads(sys.argv[3]).items():\n"
                                    "    s3.upload_file(p, B, k)\n"),
                     {QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact))});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    FileTransferDef def(bool to_cloud, const QString& source_dir, const QStringList& selected,
                        const QString& target_dir,
                        std::shared_ptr<S3ConnConf> storage = nullptr) const {
        FileTransferDef d;
        if (!storage)
            storage = bucket();
        const auto files = std::make_shared<WorkerFileConnConf>();
        d.source_conn_conf = to_cloud ? std::shared_ptr<ConnConf>(files) : storage;
        d.target_conn_conf = to_cloud ? std::shared_ptr<ConnConf>(storage) : files;
        d.source_node = to_cloud ? node_ : nullptr;
        d.target_node = to_cloud ? nullptr : node_;
        for (const QString& s : selected)
            d.source_path_list << source_dir + QLatin1Char('/') + s;
        d.source_path_to_cut = source_dir + QLatin1Char('/');
        d.target_dir_path = target_dir;
        return d;
    }

    // The source folder of a case, seeded: a worker folder, or a key prefix.
    QString seed(bool to_cloud, const QString& name, const QMap<QString, QByteArray>& files) {
        if (!to_cloud) {
            put_objects(name, files);
            return name;
        }
        const QString dir = worker_dir(name);
        for (auto it = files.begin(); it != files.end(); ++it)
            if (!write_file(real(dir) + QLatin1Char('/') + it.key(), *it))
                QTest::qFail("the source could not be written", __FILE__, __LINE__);
        return dir;
    }
    QString target(bool to_cloud, const QString& name) const {
        return to_cloud ? name : worker_dir(name);
    }
    QMap<QString, QByteArray> contents(bool to_cloud, const QString& dir) const {
        return to_cloud ? s3_.objects(dir) : read_tree(real(dir));
    }

private slots:
    void initTestCase() {
        if (qvn_test::S3Fixture::program().isEmpty())
            QSKIP("s3rver is not installed (scripts/install-deps; or set QVN_S3RVER)");
        QVERIFY2(own_io_bytes() >= 0, "/proc/self/io cannot be read");
        QString failed = s3_.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        failed = worker_.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        node_ = worker_.make_node(QStringLiteral("alice"));
    }
    void cleanupTestCase() {
        if (node_) {
            api_manager_glbl().webs_client_manager().flush(node_->uuid());
            QVERIFY(worker_.stop());
        }
    }

    void copies_on_worker_data() {
        QTest::addColumn<bool>("to_cloud");
        QTest::addColumn<int>("shape");
        const QList<Shape> all = shapes();
        for (bool to_cloud : {true, false})
            for (int s = 0; s < all.size(); ++s)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(
                    to_cloud ? "worker to s3" : "s3 to worker", all[s].name)))
                    << to_cloud << s;
    }
    // The tree arrives whole, empty file and all, with each file's progress adding up to its
    // size (an empty file reported too); this process moves only the talk about it; a second run
    // names what it would replace.
    void copies_on_worker() {
        QFETCH(bool, to_cloud);
        QFETCH(int, shape);
        static int row = 0;
        ++row;
        const Shape s = shapes().at(shape);
        const QString source_dir = seed(to_cloud, QStringLiteral("src%1").arg(row), s.files);
        const QString target_dir = target(to_cloud, QStringLiteral("dst%1").arg(row));
        QHash<QString, qint64> progress;
        FileTransferManager mgr(def(to_cloud, source_dir, s.selected, target_dir),
                                [&](const QString& path, qint64 n) { progress[path] += n; });
        OPResult r = mgr.get_ready();
        QVERIFY2(r.success(), qPrintable(r.msg + QLatin1Char(' ') + r.details));
        QCOMPARE(mgr.handler().source_file_status_list.size(), s.files.size());
        QVERIFY(mgr.existing_targets().isEmpty());
        const qint64 io_before = own_io_bytes();
        r = mgr.transfer();
        const qint64 io = own_io_bytes() - io_before;
        QVERIFY2(r.success(), qPrintable(r.msg + QLatin1Char(' ') + r.details));
        QCOMPARE(mgr.status(), FileTransferStatus::COMPLETED);
        QCOMPARE(contents(to_cloud, target_dir), s.files);

        qint64 total = 0;
        QHash<QString, qint64> expected;
        for (auto it = s.files.begin(); it != s.files.end(); ++it) {
            total += it->size();
            expected.insert(source_dir + QLatin1Char('/') + it.key(), it->size());
        }
        QCOMPARE(progress, expected);
        QVERIFY2(io < total / 2, qPrintable(QStringLiteral("%1 bytes passed through this process "
                                                           "for %2 bytes of files")
                                                .arg(io)
                                                .arg(total)));

        FileTransferManager again(def(to_cloud, source_dir, s.selected, target_dir));
        QVERIFY(again.get_ready().success());
        QCOMPARE(again.existing_targets().size(), s.files.size());
    }

    void cancelled_midway_data() {
        QTest::addColumn<bool>("to_cloud");
        QTest::newRow("worker to s3") << true;
        QTest::newRow("s3 to worker") << false;
    }
    // Cancelled as the first bytes are reported: the worker stops, and neither a file, a
    // temporary file, a made folder nor an object is left at the target.
    void cancelled_midway() {
        QFETCH(bool, to_cloud);
        static int row = 0;
        ++row;
        // Sizes that take the worker many times a status poll: s3rver reads out much faster
        // than it takes parts in.
        const qint64 size = to_cloud ? qint64(64) << 20 : qint64(256) << 20;
        const QString source_dir = seed(to_cloud, QStringLiteral("stop-src%1").arg(row),
                                        {{"big.bin", patterned(size, 4)}});
        const QString target_dir = target(to_cloud, QStringLiteral("stop-dst%1/inner").arg(row));
        FileTransferManager* mgr = nullptr;
        bool stopped = false;
        FileTransferManager m(def(to_cloud, source_dir, {QStringLiteral("big.bin")}, target_dir),
                              [&](const QString&, qint64 length) {
                                  if (!stopped && length > 0) {
                                      stopped = true;
                                      mgr->cancel();
                                  }
                              });
        mgr = &m;
        QVERIFY(m.get_ready().success());
        const OPResult r = m.transfer();
        QVERIFY(stopped);
        QVERIFY(!r.success());
        QCOMPARE(r.msg, QStringLiteral("The transfer was cancelled."));
        QCOMPARE(contents(to_cloud, target_dir), (QMap<QString, QByteArray>()));
        if (!to_cloud)
            QVERIFY(!QFileInfo::exists(real(worker_dir(QStringLiteral("stop-dst%1").arg(row)))));
    }

    void worker_killed_midway_data() {
        QTest::addColumn<bool>("to_cloud");
        QTest::newRow("worker to s3") << true;
        QTest::newRow("s3 to worker") << false;
    }
    // The worker's service is killed as the first bytes are reported: the transfer ends as a
    // failure naming the file; once its processes are gone, neither the target, its temporary
    // file, a made folder nor an object is left; the worker, started again, copies the same.
    void worker_killed_midway() {
        QFETCH(bool, to_cloud);
        static int row = 0;
        ++row;
        qvn_test::WorkerRun doomed(QStringLiteral("w-killed-%1").arg(row));
        QString failed = doomed.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        CloudNodePtr doomed_node = doomed.make_node(QStringLiteral("alice"));
        const qint64 size = to_cloud ? qint64(64) << 20 : qint64(256) << 20;
        const QByteArray bytes = patterned(size, 5);
        const QString name = QStringLiteral("kill-src%1").arg(row);
        QString source_dir = name;
        if (to_cloud) {
            source_dir = worker_dir(name);
            QVERIFY(write_file(doomed.home() + QLatin1Char('/') + name + "/big.bin", bytes));
        } else {
            put_objects(name, {{"big.bin", bytes}});
        }
        const QString made = QStringLiteral("kill-dst%1").arg(row);
        const QString target_dir = target(to_cloud, made + QStringLiteral("/inner"));
        auto on_doomed = [&] {
            FileTransferDef d = def(to_cloud, source_dir, {QStringLiteral("big.bin")}, target_dir);
            (to_cloud ? d.source_node : d.target_node) = doomed_node;
            return d;
        };
        QList<qint64> engines;
        bool killed = false;
        FileTransferManager m(on_doomed(), [&](const QString&, qint64 length) {
            if (!killed && length > 0) {
                killed = true;
                engines = children_of(doomed.service_pid());
                QVERIFY(doomed.kill_service());
            }
        });
        QVERIFY(m.get_ready().success());
        const OPResult r = m.transfer();
        QVERIFY(killed);
        QVERIFY(!engines.isEmpty());
        QVERIFY(!r.success());
        QCOMPARE(r.msg, QStringLiteral("Could not transfer %1/big.bin to %2/big.bin.")
                            .arg(source_dir, target_dir));
        QVERIFY2(!r.details.isEmpty(), qPrintable(r.msg));
        QCOMPARE(m.status(), FileTransferStatus::FAILED);
        // The bound is a safety net: an engine process ends once it has cleaned up.
        for (qint64 pid : engines)
            QVERIFY(qvn_test::WorkerRun::gone_within(pid, 120000));
        api_manager_glbl().webs_client_manager().flush(doomed_node->uuid());
        if (to_cloud) {
            QCOMPARE(s3_.objects(made), (QMap<QString, QByteArray>()));
        } else {
            const QString home_dir = doomed.home() + QLatin1Char('/') + made;
            QStringList left;
            for (QDirIterator it(home_dir, QDir::Files | QDir::Hidden,
                                 QDirIterator::Subdirectories);
                 it.hasNext();)
                left << it.next();
            QVERIFY2(!QFileInfo::exists(home_dir), qPrintable(left.join(u' ')));
        }

        failed = doomed.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        doomed_node = doomed.make_node(QStringLiteral("alice"));
        FileTransferManager again(on_doomed());
        OPResult done = again.get_ready();
        QVERIFY2(done.success(), qPrintable(done.msg + QLatin1Char(' ') + done.details));
        done = again.transfer();
        QVERIFY2(done.success(), qPrintable(done.msg + QLatin1Char(' ') + done.details));
        const QString landed =
            to_cloud ? QString(made + QStringLiteral("/inner"))
                     : QString(doomed.home() + QLatin1Char('/') + made + QStringLiteral("/inner"));
        QVERIFY((to_cloud ? s3_.objects(landed) : read_tree(landed)) ==
                (QMap<QString, QByteArray>{{"big.bin", bytes}}));
        api_manager_glbl().webs_client_manager().flush(doomed_node->uuid());
        QVERIFY(doomed.stop());
    }

    void refused_credential_data() {
        QTest::addColumn<bool>("to_cloud");
        QTest::newRow("worker to s3") << true;
        QTest::newRow("s3 to worker") << false;
    }
    // s3rver knows one access key: another is refused. What the user reads names the failure
    // and never the secret; neither this process's log nor the worker's output quotes it.
    void refused_credential() {
        QFETCH(bool, to_cloud);
        static int row = 0;
        ++row;
        const QString secret = QStringLiteral("Zq9-marked-secret-%1").arg(row);
        qvn_test::LogCapture log;
        qvn_test::StderrCapture err;
        // A worker of its own, started under the capture: its output is caught too.
        qvn_test::WorkerRun own(QStringLiteral("w-cred-%1").arg(row));
        QString failed = own.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const CloudNodePtr own_node = own.make_node(QStringLiteral("alice"));
        QString source_dir;
        if (to_cloud) {
            source_dir = worker_dir(QStringLiteral("cred-src"));
            QVERIFY(write_file(own.home() + QStringLiteral("/cred-src/x.bin"), "some bytes"));
        } else {
            source_dir = seed(false, QStringLiteral("cred-src%1").arg(row), {{"x.bin", "bytes"}});
        }
        const QString target_dir = target(to_cloud, QStringLiteral("cred-dst%1").arg(row));
        FileTransferDef d = def(to_cloud, source_dir, {QStringLiteral("x.bin")}, target_dir,
                                bucket(QStringLiteral("NOT-KNOWN-HERE"), secret));
        (to_cloud ? d.source_node : d.target_node) = own_node;
        FileTransferManager mgr(d);
        OPResult r = mgr.get_ready();
        if (r.success())
            r = mgr.transfer();
        api_manager_glbl().webs_client_manager().flush(own_node->uuid());
        QVERIFY(own.stop());
        err.restore();
        QVERIFY(!r.success());
        const QString said = r.msg + QLatin1Char('\n') + r.details;
        QVERIFY2(!said.contains(secret), qPrintable(said));
        // A refused read by key (HEAD) carries no error body: only its status.
        QVERIFY2(said.contains(QStringLiteral("InvalidAccessKeyId")) ||
                     said.contains(QStringLiteral("Forbidden")),
                 qPrintable(said));
        if (to_cloud)
            QCOMPARE(r.msg, QStringLiteral("Could not transfer %1/x.bin to %2/x.bin.")
                                .arg(source_dir, target_dir));
        QVERIFY2(!log.text().contains(secret), qPrintable(log.text()));
        QVERIFY2(!err.text().contains(secret), qPrintable(err.text()));
        QCOMPARE(contents(to_cloud, target_dir), (QMap<QString, QByteArray>()));
    }
};

QVN_TEST_CORE_MAIN(TestWorkerTransferOnWorker)
#include "test_worker_transfer_on_worker.moc"
