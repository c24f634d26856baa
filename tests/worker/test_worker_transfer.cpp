// SPDX-License-Identifier: GPL-3.0-or-later
// Files from this computer to a real worker through the transfer manager: folders with their
// cut, progress by chunk, unchanged files skipped, and the paths it refuses.
#include "support/qvn_test_core.h"
#include "support/transfer_files.h"

#include "worker/worker_fixture.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace quorvancore;
using qvn_test::read_file;
using qvn_test::write_file;

// Runs FileTransferManager against one worker service shared by all the tests here: initTestCase
// starts it and makes a node, cleanupTestCase flushes that node's channels and stops it. Sources
// are written under a temporary folder, to_worker turns their paths into a definition, and a
// manager is then taken through get_ready and transfer, in that order. Results are read straight
// from the worker's home folder on this machine, so the content check does not depend on what the
// manager reports.
class TestWorkerTransfer : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    // Stays null until the worker has started, which is how cleanupTestCase knows whether there is
    // a channel to flush.
    CloudNodePtr node_;
    QTemporaryDir local_;

    // `cut` is the leading part taken off each source path before the rest is put under the upload
    // folder, so it decides how much of the tree appears there. No source node is set, since the
    // source side is the local disk.
    FileTransferDef to_worker(const QStringList& sources, const QString& cut,
                              bool skip_unmodified = false) const {
        FileTransferDef def;
        def.source_conn_conf = std::make_shared<LocalFileConnConf>();
        def.target_conn_conf = std::make_shared<WorkerFileConnConf>();
        def.target_node = node_;
        def.source_path_list = sources;
        def.source_path_to_cut = cut;
        def.target_dir_path = CoreDef::UPLOAD_FOLDER_IN_NODE;
        def.skip_unmodified_files = skip_unmodified;
        return def;
    }

private slots:
    void initTestCase() {
        const QString started = worker_.start();
        // start() reports a failure as text, so an empty string means success.
        QVERIFY2(started.isEmpty(), qPrintable(started));
        node_ = worker_.make_node(QStringLiteral("alice"));
    }
    void cleanupTestCase() {
        // Flushed ahead of the check below, because a failed QVERIFY returns at once and would
        // skip whatever follows it.
        if (node_)
            api_manager_glbl().webs_client_manager().flush(node_->uuid());
        QVERIFY(worker_.stop());
    }

    // A folder goes whole, under its name after the cut; a file bigger than one chunk arrives
    // intact and the progress adds up to the sizes. A second run skips what is unchanged.
    void folder_to_worker_then_unchanged() {
        const QString root = local_.filePath(QStringLiteral("data"));
        // Two full chunks and 17 bytes, so the file needs a third, short chunk. The single 'y'
        // makes the first chunk differ from the second, so swapping them would show in the
        // comparison.
        QByteArray big(FileTransferManager::CHUNK_SIZE * 2 + 17, 'x');
        big[5] = 'y';
        QVERIFY(write_file(root + QStringLiteral("/a.csv"), "a,b\n1,2\n"));
        QVERIFY(write_file(root + QStringLiteral("/sub/big.bin"), big));
        QVERIFY(write_file(root + QStringLiteral("/sub/empty.txt"), QByteArray()));
        qint64 progress = 0;
        QStringList reported;
        // The callback gets the source path and the bytes just moved, not a running total, hence
        // the summing.
        FileTransferManager mgr(to_worker({root}, local_.path()),
                                [&](const QString& path, qint64 length) {
                                    progress += length;
                                    reported << path;
                                });
        QCOMPARE(mgr.definition().file_transfer_type(), FileTransferType::LOCAL_TO_NODE);
        const OPResult ready = mgr.get_ready();
        QVERIFY2(ready.success(), qPrintable(ready.msg + ready.details));
        QCOMPARE(mgr.status(), FileTransferStatus::READY);
        // One folder went in and get_ready lists three files, the empty one among them.
        QCOMPARE(mgr.handler().source_file_status_list.size(), 3);
        const OPResult sent = mgr.transfer();
        QVERIFY2(sent.success(), qPrintable(sent.msg + sent.details));
        QCOMPARE(mgr.status(), FileTransferStatus::COMPLETED);
        // The 8 is a.csv: two lines of four bytes each, newline included. The empty file adds
        // nothing.
        QCOMPARE(progress, big.size() + 8);
        QVERIFY(reported.contains(root + QStringLiteral("/sub/big.bin")));
        QStringList targets;
        for (const FileStatus& fs : mgr.handler().target_file_status_list)
            targets << fs.file_path;
        // Sorted so that the check does not depend on the order in which the folder was listed.
        targets.sort();
        QCOMPARE(targets, (QStringList{"/home/ubuntu/uploads/data/a.csv",
                                       "/home/ubuntu/uploads/data/sub/big.bin",
                                       "/home/ubuntu/uploads/data/sub/empty.txt"}));
        // The worker's /home/ubuntu is this folder on the test machine, so uploads/data is looked
        // up below it.
        const QString there = worker_.home() + QStringLiteral("/uploads/data");
        QCOMPARE(read_file(there + QStringLiteral("/a.csv")), QByteArray("a,b\n1,2\n"));
        QCOMPARE(read_file(there + QStringLiteral("/sub/big.bin")), big);
        QCOMPARE(read_file(there + QStringLiteral("/sub/empty.txt")), QByteArray());

        // The second callback adds to the same counter, so it has to start again from zero.
        progress = 0;
        FileTransferManager again(to_worker({root}, local_.path(), true),
                                  [&](const QString&, qint64 length) { progress += length; });
        QVERIFY(again.get_ready().success());
        const OPResult second = again.transfer();
        QVERIFY2(second.success(), qPrintable(second.msg + second.details));
        QVERIFY2(second.msg.contains(QStringLiteral("(3 unchanged)")), qPrintable(second.msg));
        QCOMPARE(progress, 0);
        // Skipped files still count as targets: the list holds all three although no byte was
        // reported.
        QCOMPARE(again.handler().target_file_status_list.size(), 3);
    }

    // An empty target stands for a refusal. The paths are only text here; none of the files has to
    // exist.
    void target_paths_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("cut");
        QTest::addColumn<QString>("target");
        QTest::newRow("under the cut") << "/tmp/x/a.csv"
                                       << "/tmp/x"
                                       << "/home/ubuntu/uploads/a.csv";
        QTest::newRow("cut with its separator") << "/tmp/x/s/a.csv"
                                                << "/tmp/x/"
                                                << "/home/ubuntu/uploads/s/a.csv";
        QTest::newRow("outside the cut") << "/etc/passwd"
                                         << "/tmp/x"
                                         << "";
        // The text does begin with the cut, so a plain prefix test would let it through; the ".."
        // parts are what must be refused.
        QTest::newRow("climbs out") << "/tmp/x/../../etc/passwd"
                                    << "/tmp/x"
                                    << "";
        // Once /tmp/x and one separator are gone, /etc/passwd is left, which is still an absolute
        // path.
        QTest::newRow("absolute after the cut") << "/tmp/x//etc/passwd"
                                                << "/tmp/x"
                                                << "";
        QTest::newRow("nothing left") << "/tmp/x"
                                      << "/tmp/x"
                                      << "";
        // Only a whole ".." path part climbs; two dots inside a name must not be refused.
        QTest::newRow("dots in names are fine") << "/tmp/x/a..b"
                                                << "/tmp/x"
                                                << "/home/ubuntu/uploads/a..b";
    }
    void target_paths() {
        QFETCH(QString, source);
        QFETCH(QString, cut);
        QFETCH(QString, target);
        QCOMPARE(FileTransferManager::target_path(source, cut, CoreDef::UPLOAD_FOLDER_IN_NODE),
                 target);
    }

    // Nothing is sent when a source is missing, lands outside the target folder, or no worker
    // is named; a transfer that was not made ready sends nothing either.
    void refusals() {
        const QString file = local_.filePath(QStringLiteral("one.csv"));
        QVERIFY(write_file(file, "a\n1\n"));
        FileTransferManager missing(
            to_worker({local_.filePath(QStringLiteral("nope.csv"))}, local_.path()));
        OPResult r = missing.get_ready();
        QVERIFY(!r.success());
        QVERIFY(r.details.contains(QStringLiteral("nope.csv")));
        QCOMPARE(missing.status(), FileTransferStatus::FAILED);
        // The file exists, so the refusal can only come from a cut that is not the start of its
        // path; details then holds exactly that path.
        FileTransferManager outside(to_worker({file}, QStringLiteral("/elsewhere")));
        r = outside.get_ready();
        QVERIFY(!r.success());
        QCOMPARE(r.details, file);
        FileTransferDef no_node = to_worker({file}, local_.path());
        no_node.target_node.reset();
        FileTransferManager nowhere(no_node);
        QVERIFY(!nowhere.get_ready().success());
        // get_ready is left out on purpose: transfer must fail by itself when nothing was
        // prepared.
        FileTransferManager unready(to_worker({file}, local_.path()));
        QVERIFY(!unready.transfer().success());
        // The three managers before this all had one.csv as their source, so this one path shows
        // whether any of them sent it.
        QVERIFY(!QFile::exists(worker_.home() + QStringLiteral("/uploads/one.csv")));
    }
};

QVN_TEST_CORE_MAIN(TestWorkerTransfer)
#include "test_worker_transfer.moc"
