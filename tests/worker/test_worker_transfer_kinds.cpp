// SPDX-License-Identifier: GPL-3.0-or-later
// Every transfer kind between this computer, two real workers and the S3 test server, each with
// one file, a folder tree and an awkward name, checked byte for byte at the target; and what a
// cancel, a worker that dies or a full disk leaves behind: a sentence and no partial file.
#include "support/qvn_test_core.h"
#include "support/s3_fixture.h"
#include "support/transfer_files.h"

#include "worker/worker_fixture.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/core_def.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <thread>

#include <sys/mount.h>

using namespace quorvancore;
using qvn_test::patterned;
using qvn_test::read_tree;
using qvn_test::write_file;

namespace quorvancore {
// Runs FileTransferManager over pairings of the local disk, two workers and an S3 bucket, and
// compares whole trees at the target. A Side picks the connection, the node and the way folders
// are named; seed writes the source without the manager, def builds the definition, and contents
// reads the target back as a map to compare with the seeded one. The services start once and are
// shared, so each test uses folder names of its own. Stops come either from the progress callback
// or, while a transfer runs on a second thread, from the test itself, which watches the channel
// handed out here.
struct FileTransferManagerProbe {
    // The channel of the side that talks to a worker: the source's when it has one.
    static WebsClientPtr channel(const FileTransferManager& m) {
        return m.source_client_ ? m.source_client_ : m.target_client_;
    }
};
} // namespace quorvancore

namespace {

// The data tables carry a side as an int and the tests cast it back. NODE is the first worker,
// OTHER_NODE the second.
enum class Side { LOCAL, NODE, OTHER_NODE, CLOUD };

// The processes a worker service started (its engine processes).
QList<qint64> children_of(qint64 pid) {
    // Linux lists children per thread, under the thread that created them, so every thread of the
    // process is walked. A line such as "812 815 " gives 812 and 815, the blank end being dropped.
    // The list is empty when the process is gone or the files can't be read, so callers must check
    // it.
    QList<qint64> out;
    QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        QFile f(tasks.next() + QStringLiteral("/children"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& id : f.readAll().split(' '))
                if (!id.trimmed().isEmpty())
                    out << id.trimmed().toLongLong();
    }
    return out;
}

// The result of kill is not looked at: a process that has ended is passed over, and SIGCONT to one
// that already runs changes nothing, so a second call does no harm.
void signal_all(const QList<qint64>& pids, int sig) {
    for (qint64 pid : pids)
        ::kill(static_cast<pid_t>(pid), sig);
}

// The three shapes of a source, as relative path -> bytes, and what is selected of them.
struct Shape {
    const char* name;
    QMap<QString, QByteArray> files;
    // Relative like the keys of `files`, but an entry may name a folder, which then stands for
    // everything below it.
    QStringList selected;
};

// The sizes sit around chunk borders: one.bin needs two full chunks and a short third, b.bin runs
// five bytes into its second chunk, and empty.txt has no bytes to send at all but must still
// arrive.
QList<Shape> shapes() {
    const qint64 chunk = FileTransferManager::CHUNK_SIZE;
    return {
        {"one file", {{"one.bin", patterned(chunk * 2 + 333, 1)}}, {"one.bin"}},
        {"folder tree",
         {{"tree/a.csv", "a,b\n1,2\n"},
          {"tree/inner/empty.txt", QByteArray()},
          {"tree/inner/deeper/b.bin", patterned(chunk + 5, 2)}},
         {"tree"}},
        {"odd name",
         {{QStringLiteral("Été données v2 (final).txt"), "wide ü and spaces\n"}},
         {QStringLiteral("Été données v2 (final).txt")}},
    };
}

} // namespace

class TestWorkerTransferKinds : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    qvn_test::WorkerRun other_{QStringLiteral("w-test-2")};
    qvn_test::S3Fixture s3_;
    // Both nodes stay null if initTestCase skips or fails early; cleanupTestCase relies on that.
    CloudNodePtr node_;
    CloudNodePtr other_node_;
    QTemporaryDir local_;

    std::shared_ptr<S3ConnConf> bucket() const {
        return s3_.conn_conf(QStringLiteral("kinds-secret"));
    }

    // Both workers share one kind of connection; which of them is meant is told only by node().
    std::shared_ptr<ConnConf> conn(Side side) const {
        if (side == Side::CLOUD)
            return bucket();
        if (side == Side::LOCAL)
            return std::make_shared<LocalFileConnConf>();
        return std::make_shared<WorkerFileConnConf>();
    }
    // Null only for the local disk. CLOUD falls through to node_, so an S3 side also carries the
    // first worker's node.
    CloudNodePtr node(Side side) const {
        return side == Side::OTHER_NODE ? other_node_ : side == Side::LOCAL ? nullptr : node_;
    }

    // The folder a side's files are named under: a path here, a worker path, or a key prefix.
    QString folder(Side side, const QString& name) const {
        // For "src1" this gives a path in the temporary folder, the bare key prefix src1, or src1
        // below the worker's home as the worker itself names it.
        if (side == Side::LOCAL)
            return local_.filePath(name);
        if (side == Side::CLOUD)
            return name;
        return CoreDef::NODE_HOME_PATH + QLatin1Char('/') + name;
    }
    // Where a worker's path lives on this machine.
    QString real(Side side, const QString& folder_path) const {
        // Swaps the worker's home prefix for the real folder. The prefix is cut by length, without
        // a comparison, so the path must come from folder() or begin the same way. Every side but
        // OTHER_NODE is looked up in the first worker's home.
        const QString home = side == Side::OTHER_NODE ? other_.home() : worker_.home();
        return home + folder_path.mid(CoreDef::NODE_HOME_PATH.size());
    }

    void put_objects(const QString& prefix, const QMap<QString, QByteArray>& files) const {
        // The bytes travel as base64 because a JSON string can't hold arbitrary ones; the script
        // decodes them before it stores each object. The objects go through standard input, not
        // the script's text.
        QJsonObject o;
        for (auto it = files.begin(); it != files.end(); ++it)
            o.insert(prefix + QLatin1Char('/') + it.key(), QString::fromLatin1(it->toBase64()));
        const QString failed = s3_.boto(
            QStringLiteral("for k, v in json.load(sys.stdin).items():\n"
                           "    s3.put_object(Bucket=B, Key=k, Body=base64.b64decode(v))\n"),
            {}, QJsonDocument(o).toJson(QJsonDocument::Compact));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // Writes to the disk or the bucket directly, so the expected bytes never pass through the code
    // under test.
    void seed(Side side, const QString& dir, const QMap<QString, QByteArray>& files) const {
        if (side == Side::CLOUD) {
            put_objects(dir, files);
            return;
        }
        const QString root = side == Side::LOCAL ? dir : real(side, dir);
        for (auto it = files.begin(); it != files.end(); ++it)
            QVERIFY(write_file(root + QLatin1Char('/') + it.key(), *it));
    }

    // Keys are relative to `dir`, the same form as Shape::files, so the result can be compared
    // with the seeded map as it is.
    QMap<QString, QByteArray> contents(Side side, const QString& dir) const {
        if (side == Side::CLOUD)
            return s3_.objects(dir);
        return read_tree(side == Side::LOCAL ? dir : real(side, dir));
    }

    FileTransferDef def(Side from, Side to, const QString& source_dir, const QStringList& selected,
                        const QString& target_dir) const {
        FileTransferDef d;
        d.source_conn_conf = conn(from);
        d.source_node = node(from);
        d.target_conn_conf = conn(to);
        d.target_node = node(to);
        for (const QString& s : selected)
            d.source_path_list << source_dir + QLatin1Char('/') + s;
        // Only the source folder is cut, so the selected name survives: src2/tree/a.csv arrives as
        // dst2/tree/a.csv.
        d.source_path_to_cut = source_dir + QLatin1Char('/');
        d.target_dir_path = target_dir;
        return d;
    }

    // A transfer stopped by `stop` after its first chunk; `mgr` names the manager meanwhile.
    static OPResult run_until_first_chunk(FileTransferDef d, const std::function<void()>& stop,
                                          FileTransferManager*& mgr) {
        // More chunks may still report progress after the stop, so this flag keeps `stop` to one
        // call.
        bool stopped = false;
        FileTransferManager m(std::move(d), [&](const QString&, qint64 length) {
            if (!stopped && length > 0) {
                stopped = true;
                stop();
            }
        });
        // Set before any work begins, because `stop` may call cancel through it from inside
        // transfer. It is cleared before the return, as the manager lives on this function's
        // stack.
        mgr = &m;
        const OPResult ready = m.get_ready();
        // When get_ready fails, its own result is returned and transfer is not tried.
        const OPResult r = ready.success() ? m.transfer() : ready;
        mgr = nullptr;
        return r;
    }

private slots:
    void initTestCase() {
        // A skip in initTestCase skips every test of the class, while cleanupTestCase still runs
        // and finds both nodes null.
        if (qvn_test::S3Fixture::program().isEmpty())
            QSKIP("s3rver is not installed (scripts/install-deps; or set QVN_S3RVER)");
        QString failed = s3_.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        failed = worker_.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        failed = other_.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        node_ = worker_.make_node(QStringLiteral("alice"));
        other_node_ = other_.make_node(QStringLiteral("alice"));
    }
    void cleanupTestCase() {
        // Both channels are flushed before the first check, since a failed QVERIFY on one worker
        // would otherwise leave the other's channel open.
        for (const CloudNodePtr& n : {node_, other_node_})
            if (n)
                api_manager_glbl().webs_client_manager().flush(n->uuid());
        if (node_)
            QVERIFY(worker_.stop());
        if (other_node_)
            QVERIFY(other_.stop());
    }

    void every_kind_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("shape");
        struct Kind {
            const char* name;
            Side from, to;
        };
        const Kind kinds[] = {{"local to local", Side::LOCAL, Side::LOCAL},
                              {"local to worker", Side::LOCAL, Side::NODE},
                              {"local to s3", Side::LOCAL, Side::CLOUD},
                              {"worker to local", Side::NODE, Side::LOCAL},
                              {"worker to same worker", Side::NODE, Side::NODE},
                              {"worker to other worker", Side::NODE, Side::OTHER_NODE},
                              {"worker to s3", Side::NODE, Side::CLOUD},
                              {"s3 to local", Side::CLOUD, Side::LOCAL},
                              {"s3 to worker", Side::CLOUD, Side::NODE},
                              {"s3 to s3", Side::CLOUD, Side::CLOUD}};
        // Rows hold an index into this list, not the shape itself, and every_kind builds the list
        // again to look it up. Ten kinds with three shapes make 30 rows.
        const QList<Shape> all = shapes();
        for (const Kind& k : kinds)
            for (int s = 0; s < all.size(); ++s)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(k.name, all[s].name)))
                    << static_cast<int>(k.from) << static_cast<int>(k.to) << s;
    }

    // Whatever is selected arrives under the target folder with its tree, every byte in place
    // and nothing else beside it (no temporary file left over).
    void every_kind() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, shape);
        // The function runs once per row, so a static counter gives each row folders of its own.
        // Without it existing_targets would find what an earlier row left.
        static int row = 0;
        ++row;
        const Shape s = shapes().at(shape);
        const Side f = static_cast<Side>(from), t = static_cast<Side>(to);
        const QString source_dir = folder(f, QStringLiteral("src%1").arg(row));
        const QString target_dir = folder(t, QStringLiteral("dst%1").arg(row));
        seed(f, source_dir, s.files);
        QHash<QString, qint64> progress;
        FileTransferManager mgr(def(f, t, source_dir, s.selected, target_dir),
                                [&](const QString& path, qint64 n) { progress[path] += n; });
        OPResult r = mgr.get_ready();
        QVERIFY2(r.success(), qPrintable(r.msg + QLatin1Char(' ') + r.details));
        // Counts files, not selected entries: "folder tree" selects one name and yields three
        // files.
        QCOMPARE(mgr.handler().source_file_status_list.size(), s.files.size());
        QVERIFY(mgr.existing_targets().isEmpty());
        r = mgr.transfer();
        QVERIFY2(r.success(), qPrintable(r.msg + QLatin1Char(' ') + r.details));
        QCOMPARE(mgr.status(), FileTransferStatus::COMPLETED);
        // The maps must be equal as a whole, so a file too many fails just as a missing one does.
        QCOMPARE(contents(t, target_dir), s.files);
        qint64 total = 0, expected = 0;
        for (qint64 n : std::as_const(progress))
            total += n;
        for (const QByteArray& b : s.files)
            expected += b.size();
        // For "folder tree" this is 8 + 0 + (chunk + 5) bytes.
        QCOMPARE(total, expected);

        // Again onto the same target: the manager names what it would replace.
        FileTransferManager again(def(f, t, source_dir, s.selected, target_dir));
        // Only made ready, not transferred: existing_targets is already filled at that point,
        // before anything is overwritten.
        QVERIFY(again.get_ready().success());
        QCOMPARE(again.existing_targets().size(), s.files.size());
    }

    // A transfer cancelled mid-file, a worker that dies mid-file: each ends in a sentence and
    // leaves no target, old or partial, beside what was there before.
    void stopped_midway_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("kill");
        QTest::newRow("cancel, worker to local") << int(Side::NODE) << int(Side::LOCAL) << false;
        QTest::newRow("cancel, local to worker") << int(Side::LOCAL) << int(Side::NODE) << false;
        QTest::newRow("cancel, worker to other worker")
            << int(Side::NODE) << int(Side::OTHER_NODE) << false;
        QTest::newRow("cancel, local to s3") << int(Side::LOCAL) << int(Side::CLOUD) << false;
        QTest::newRow("cancel, s3 to local") << int(Side::CLOUD) << int(Side::LOCAL) << false;
        QTest::newRow("worker killed, worker to local")
            << int(Side::NODE) << int(Side::LOCAL) << true;
    }
    void stopped_midway() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, kill);
        static int row = 0;
        ++row;
        const Side f = static_cast<Side>(from), t = static_cast<Side>(to);
        // A worker of its own to kill, so the shared one stays up for the tests that follow. It is
        // built for every row but started only where `kill` is set.
        qvn_test::WorkerRun doomed(QStringLiteral("w-doomed-%1").arg(row));
        CloudNodePtr doomed_node;
        if (kill) {
            const QString failed = doomed.start();
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            doomed_node = doomed.make_node(QStringLiteral("alice"));
        }
        const QString source_dir = folder(f, QStringLiteral("stop-src%1").arg(row));
        const QString target_dir = folder(t, QStringLiteral("stop-dst%1").arg(row));
        // A killed worker leaves chunks to ask for only when the file has more of them than
        // go ahead at once: fewer may all be answered before the kill lands.
        const qint64 chunks = kill ? FileTransferManager::CHUNK_WINDOW + 2 : 4;
        const QMap<QString, QByteArray> files = {
            {"big.bin", patterned(FileTransferManager::CHUNK_SIZE * chunks, 3)}};
        // No Side stands for the doomed worker, so seed can't reach its home; the file is written
        // straight to where that worker will look for it.
        if (kill)
            for (auto it = files.begin(); it != files.end(); ++it)
                QVERIFY(write_file(
                    doomed.home() + QStringLiteral("/stop-src%1/").arg(row) + it.key(), *it));
        else
            seed(f, source_dir, files);
        FileTransferDef d = def(f, t, source_dir, {QStringLiteral("big.bin")}, target_dir);
        // def filled in the shared worker's node for this side, so it has to be replaced before
        // the manager is built.
        if (kill)
            d.source_node = doomed_node;
        // Captured by reference below: it is null now and points at the running manager by the
        // time the callback uses it.
        FileTransferManager* mgr = nullptr;
        const OPResult r = run_until_first_chunk(
            d,
            [&] {
                if (kill)
                    QVERIFY(doomed.kill_service());
                else
                    mgr->cancel();
            },
            mgr);
        QVERIFY(!r.success());
        QVERIFY2(r.msg.endsWith(u'.'), qPrintable(r.msg));
        // A cancel has one fixed message, while a lost worker must at least name the file that was
        // on its way.
        if (!kill)
            QCOMPARE(r.msg, QStringLiteral("The transfer was cancelled."));
        else
            QVERIFY2(r.msg.contains(QStringLiteral("big.bin")), qPrintable(r.msg));
        QCOMPARE(contents(t, target_dir), (QMap<QString, QByteArray>()));
        // An empty map would not tell a missing folder from an empty one, so the local rows also
        // check that no folder is left.
        if (t == Side::LOCAL)
            QVERIFY(!QFileInfo::exists(target_dir));
        if (doomed_node)
            api_manager_glbl().webs_client_manager().flush(doomed_node->uuid());
    }

    // Files of many chunks, more than go ahead at once, along each road that keeps several
    // chunks on their way: every byte lands in its place.
    void beyond_window_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("worker to local") << int(Side::NODE) << int(Side::LOCAL);
        QTest::newRow("local to worker") << int(Side::LOCAL) << int(Side::NODE);
        QTest::newRow("worker to same worker") << int(Side::NODE) << int(Side::NODE);
        QTest::newRow("worker to other worker") << int(Side::NODE) << int(Side::OTHER_NODE);
    }
    void beyond_window() {
        QFETCH(int, from);
        QFETCH(int, to);
        static int row = 0;
        ++row;
        const Side f = static_cast<Side>(from), t = static_cast<Side>(to);
        const qint64 chunk = FileTransferManager::CHUNK_SIZE;
        const qint64 ahead = chunk * FileTransferManager::CHUNK_WINDOW;
        // long.bin is two full windows and 4097 bytes, so the window has to move on more than once
        // and end on a remainder; window.bin fills it exactly, with nothing to follow; short.bin
        // is a third of one chunk and never fills it.
        const QMap<QString, QByteArray> files = {{"long.bin", patterned(ahead * 2 + 4097, 5)},
                                                 {"short.bin", patterned(chunk / 3, 6)},
                                                 {"window.bin", patterned(ahead, 7)}};
        const QString source_dir = folder(f, QStringLiteral("win-src%1").arg(row));
        const QString target_dir = folder(t, QStringLiteral("win-dst%1").arg(row));
        seed(f, source_dir, files);
        QHash<QString, qint64> progress;
        FileTransferManager mgr(def(f, t, source_dir, files.keys(), target_dir),
                                [&](const QString& path, qint64 n) { progress[path] += n; });
        OPResult r = mgr.get_ready();
        QVERIFY2(r.success(), qPrintable(r.msg + QLatin1Char(' ') + r.details));
        r = mgr.transfer();
        QVERIFY2(r.success(), qPrintable(r.msg + QLatin1Char(' ') + r.details));
        QVERIFY(contents(t, target_dir) == files);
        // Checked file by file, under the source path: a sum alone would hide bytes credited to
        // the wrong file.
        for (auto it = files.begin(); it != files.end(); ++it)
            QCOMPARE(progress.value(source_dir + QLatin1Char('/') + it.key()), it->size());
    }

    // While the worker's process is held still, the chunks ahead wait on the channel (one
    // round trip per chunk would leave a single request waiting); a cancel then leaves neither
    // the target nor its temporary file.
    void chunks_ahead_then_cancel_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("worker to local") << int(Side::NODE) << int(Side::LOCAL);
        QTest::newRow("local to worker") << int(Side::LOCAL) << int(Side::NODE);
    }
    void chunks_ahead_then_cancel() {
        QFETCH(int, from);
        QFETCH(int, to);
        static int row = 0;
        ++row;
        const Side f = static_cast<Side>(from), t = static_cast<Side>(to);
        const QString source_dir = folder(f, QStringLiteral("ahead-src%1").arg(row));
        const QString target_dir = folder(t, QStringLiteral("ahead-dst%1").arg(row));
        // Twice what goes ahead at once, so even a full window on its way leaves half the file
        // unsent when the cancel comes.
        const qint64 size =
            FileTransferManager::CHUNK_SIZE * (FileTransferManager::CHUNK_WINDOW * 2);
        seed(f, source_dir, {{"big.bin", patterned(size, 8)}});
        FileTransferManager mgr(def(f, t, source_dir, {QStringLiteral("big.bin")}, target_dir));
        QVERIFY(mgr.get_ready().success());
        // Asked for after get_ready, and before the thread starts using the manager. Each row has
        // one worker side, so there is a single channel to watch.
        const WebsClientPtr channel = FileTransferManagerProbe::channel(mgr);
        QVERIFY(channel);
        const QList<qint64> engines = children_of(worker_.service_pid());
        // With no process to hold still, the wait below would prove nothing, so the test ends
        // here, before a thread exists.
        QVERIFY(!engines.isEmpty());
        // A stopped process keeps its connections open but answers nothing, so requests pile up
        // instead of failing. It must be stopped before the transfer starts, or the first chunks
        // would be answered.
        signal_all(engines, SIGSTOP);
        // Written by the thread and read only after join, so it needs no lock.
        OPResult r;
        std::thread run([&] { r = mgr.transfer(); });
        // Also when a check below fails: the transfer is let go before it is waited for.
        struct Release {
            FileTransferManager& mgr;
            const QList<qint64>& pids;
            std::thread& run;
            // Cancel comes first, then the wake-up, so the transfer can't run on to its end, and
            // the join comes last because it would wait on a worker held still. A std::thread
            // destroyed while joinable ends the whole program. `release` is declared after what it
            // refers to, so it is destroyed before them.
            ~Release() {
                mgr.cancel();
                signal_all(pids, SIGCONT);
                // False on the normal path, where the test has already joined.
                if (run.joinable())
                    run.join();
            }
        } release{mgr, engines, run};
        // Two requests waiting together show that the second chunk did not wait for the first
        // one's answer. The transfer gets 20 seconds to reach that point.
        QTRY_VERIFY2_WITH_TIMEOUT(
            channel->requests_waiting() >= 2,
            qPrintable(
                QStringLiteral("%1 request(s) on their way").arg(channel->requests_waiting())),
            20000);
        // Cancelled while the worker is still held, so the answers that come after the wake-up
        // find the transfer already called off.
        mgr.cancel();
        signal_all(engines, SIGCONT);
        run.join();
        QVERIFY(!r.success());
        QCOMPARE(r.msg, QStringLiteral("The transfer was cancelled."));
        QCOMPARE(contents(t, target_dir), (QMap<QString, QByteArray>()));
    }

    // A disk that fills up mid-file: a sentence that says so, no partial file, and an earlier
    // file of that name left as it was.
    void full_disk() {
        QTemporaryDir small;
        const QString mount_dir = small.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mount_dir));
        // The tests run as root, as these machines do: a refused mount is a failure, not a skip.
        QVERIFY2(::mount("tmpfs", mount_dir.toLocal8Bit().constData(), "tmpfs", 0, "size=1m") == 0,
                 "a 1 MB tmpfs could not be mounted for the full-disk case");
        // Declared after `small`, so it is destroyed first and the mount is gone before the
        // temporary folder is deleted. MNT_DETACH takes the mount off the tree even while
        // something in it is still open.
        struct Unmount {
            QByteArray dir;
            ~Unmount() { ::umount2(dir.constData(), MNT_DETACH); }
        } unmount{mount_dir.toLocal8Bit()};
        // Written after the mount, so it lies on the small disk, at the very path the transfer
        // wants to replace.
        QVERIFY(write_file(mount_dir + QStringLiteral("/big.bin"), "earlier"));
        const QString source_dir = folder(Side::NODE, QStringLiteral("full-src"));
        // 3 << 20 is 3,145,728 bytes against a disk of 1,048,576, so the space runs out about a
        // third of the way in.
        seed(Side::NODE, source_dir, {{"big.bin", patterned(3 << 20, 4)}});
        FileTransferManager mgr(
            def(Side::NODE, Side::LOCAL, source_dir, {QStringLiteral("big.bin")}, mount_dir));
        QVERIFY(mgr.get_ready().success());
        // An existing target is reported, not refused: get_ready has just succeeded with it in
        // place.
        QCOMPARE(mgr.existing_targets(), QStringList{mount_dir + QStringLiteral("/big.bin")});
        const OPResult r = mgr.transfer();
        QVERIFY(!r.success());
        QVERIFY2(r.msg.endsWith(u'.') && r.msg.contains(QStringLiteral("big.bin")),
                 qPrintable(r.msg));
        // The system's own text is "No space left on device"; one word of it, in either case, is
        // enough here.
        QVERIFY2(r.details.contains(QStringLiteral("space"), Qt::CaseInsensitive),
                 qPrintable(r.details));
        // One comparison covers both promises: a leftover temporary file would be an extra key,
        // and a damaged earlier file a different value.
        QCOMPARE(read_tree(mount_dir), (QMap<QString, QByteArray>{{"big.bin", "earlier"}}));
    }

    // A source that is its own target is refused before anything is written.
    void onto_itself() {
        const QString dir = folder(Side::NODE, QStringLiteral("self"));
        seed(Side::NODE, dir, {{"x.txt", "keep me"}});
        // With the folder as both source and target, the cut leaves x.txt and the target path
        // comes out equal to the source path.
        FileTransferDef d = def(Side::NODE, Side::NODE, dir, {QStringLiteral("x.txt")}, dir);
        FileTransferManager mgr(d);
        const OPResult r = mgr.get_ready();
        QVERIFY(!r.success());
        // transfer is never called, so this shows that get_ready alone leaves the file as it was.
        QCOMPARE(contents(Side::NODE, dir), (QMap<QString, QByteArray>{{"x.txt", "keep me"}}));
    }
};

QVN_TEST_CORE_MAIN(TestWorkerTransferKinds)
#include "test_worker_transfer_kinds.moc"
