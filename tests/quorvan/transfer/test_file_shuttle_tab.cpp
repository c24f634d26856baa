// SPDX-License-Identifier: GPL-3.0-or-later
// The file-transfer tab over a real worker: a nested folder with an empty and a 3 MiB file is
// listed with its totals, copied with progress to 100 % and then offers to close; a transfer
// that cannot get ready says so twice and stays closed to Start; the progress cells.
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/s3_fixture.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"
#include "support/tab_probe.h"
#include "support/transfer_files.h"

#include "quorvan/tabs/tab_test_util.h"
#include "worker/worker_fixture.h"

#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "outline/outline_model_transfer.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"
#include "tabs/tab_keeper.h"
#include "transfer/file_shuttle_tab.h"
#include "widgets/common_widgets_statusbar.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::read_file;
using qvn_test::write_file;

// Drives the file-transfer tab in a real window against a running worker and, for the bucket round
// trip, an S3 test server. A FileTransferDef names both sides, the sources and the prefix to cut;
// open_tab sends it through the event hub and hands back the tab that is then current. A case
// waits for Start to be enabled, clicks it, waits for the close text or a message, and then looks
// at the files on disk. Worker, node, window and temporary folder are shared, so each case uses
// its own file names. The progress cell checks need none of them.
class TestFileShuttleTab : public QObject {
    Q_OBJECT

    qvn_test::WorkerRun worker_;
    // Started only by the bucket round trip, so the other cases run without the S3 program.
    qvn_test::S3Fixture s3_;
    // Null until the worker has started; cleanupTestCase relies on that.
    CloudNodePtr node_;
    QTemporaryDir local_;
    // Made after the worker has started and destroyed before it stops.
    std::unique_ptr<tabs_test::Window> window_;

    // Sources must lie under local_, whose path is the prefix cut from them:
    // local_/data/inner/empty.txt arrives as data/inner/empty.txt below the upload folder.
    std::shared_ptr<FileTransferDef> to_worker(const QStringList& sources) const {
        auto def = std::make_shared<FileTransferDef>();
        def->source_conn_conf = std::make_shared<LocalFileConnConf>();
        def->target_conn_conf = std::make_shared<WorkerFileConnConf>();
        def->target_node = node_;
        def->source_path_list = sources;
        def->source_path_to_cut = local_.path();
        def->target_dir_path = CoreDef::UPLOAD_FOLDER_IN_NODE;
        return def;
    }

    // Both legs of the round trip take their bucket side from here; the labels are expected to
    // name it "S3 bucket sales".
    std::shared_ptr<S3ConnConf> sales() const {
        return s3_.conn_conf(QStringLiteral("tab-secret"));
    }

    // Start, then wait for every row at 100 % and the close text; closes the tab after.
    void run_to_close(FileShuttleTab* tab) {
        // The tab gets ready on its own time after opening, and a click on a disabled button would
        // do nothing.
        QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 20000);
        // Taken only once Start is enabled: a transfer that does not get ready leaves the view
        // without a model.
        auto* model =
            qobject_cast<QVNFileTransferOutlineModel*>(tab->ui->file_transfer_tree_view->model());
        // A failed check returns from this helper alone, so callers with more to do must ask
        // QTest::currentTestFailed().
        QVERIFY(model);
        // Both legs of a round trip end with the same "Transferred 2 files", so a message left by
        // the first would satisfy the second leg's wait at once.
        window_->win->statusbar()->clearMessage();
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        // The wait keeps the event loop running, which lets reports from the transfer's thread
        // reach the tab.
        QTRY_COMPARE_WITH_TIMEOUT(tab->ui->start_transfer_button->text(),
                                  FileShuttleTab::CLOSE_TEXT, 30000);
        // Rows of empty files are complete from the start, so the close text can come before
        // the job has written them: its own end is awaited too.
        QTRY_VERIFY_WITH_TIMEOUT(
            window_->win->statusbar()->currentMessage().contains("Transferred 2 files"), 30000);
        QVERIFY(model->all_completed());
        for (int row = 0; row < model->rowCount(); ++row) {
            QCOMPARE(model
                         ->data(model->index(
                             row, QVNFileTransferOutlineModel::COLUMN_INDEX_COMPLETED_PERCENTAGE))
                         .toInt(),
                     100);
        }
        // The same button now closes the tab, and it has to be enabled again before the click can
        // count.
        QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 30000);
        // The window is shared between cases, so the check is one tab fewer than before, not a
        // fixed number.
        const int before = window_->win->tab_holder()->count();
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QTRY_COMPARE(window_->win->tab_holder()->count(), before - 1);
    }

    // The mirror of to_worker. Paths are given as the worker names them, below NODE_HOME_PATH,
    // while the cases reach the same files on disk through worker_.home(). Only the home prefix is
    // cut, so "results" copied to `to` ends up in to/results.
    std::shared_ptr<FileTransferDef> from_worker(const QString& name, const QString& to) const {
        auto def = std::make_shared<FileTransferDef>();
        def->source_conn_conf = std::make_shared<WorkerFileConnConf>();
        def->source_node = node_;
        def->target_conn_conf = std::make_shared<LocalFileConnConf>();
        def->source_path_list = {CoreDef::NODE_HOME_PATH + QLatin1Char('/') + name};
        def->source_path_to_cut = CoreDef::NODE_HOME_PATH;
        def->target_dir_path = to;
        return def;
    }

    // Holds the transfer's own thread in the first package of at least `bytes` until `resume`
    // is released; `reached` tells it is held.
    void hold_at_package(FileShuttleTab* tab, qint64 bytes, QSemaphore& reached,
                         QSemaphore& resume) {
        // Shared with the lambda, since the connection outlives this function. The semaphores are
        // captured by reference and belong to the caller, who must keep them alive until the hold
        // is over; later packages return at the flag without touching them.
        auto held = std::make_shared<bool>(false);
        // The direct connection runs the lambda in the thread that emits. A queued one would run
        // it in the thread of the test object, and acquire() would then block the window instead
        // of the copy. It must be connected before Start is clicked, or the first packages are
        // missed.
        connect(
            tab, &FileShuttleTab::file_package_transferred, this,
            [held, bytes, &reached, &resume](const QString&, qint64 n) {
                // With `bytes` at 1 << 20, an 8-byte file's package passes and the first one of 1
                // MiB or more is held; with 0 the very first report is held.
                if (*held || n < bytes)
                    return;
                *held = true;
                // Told before blocking: the other way round, the waiting test would never learn of
                // the hold and never release `resume`.
                reached.release();
                resume.acquire();
            },
            Qt::DirectConnection);
    }

    // The tab is read right after the signal, so the request must be handled before the emit
    // returns. Gives null if the current tab is of another kind, which callers check before using
    // it.
    FileShuttleTab* open_tab(const std::shared_ptr<FileTransferDef>& def) {
        app_status_glbl().signals_->on_file_transfer_request(def);
        auto* tab = qobject_cast<FileShuttleTab*>(window_->win->tab_keeper()->get_current_tab());
        return tab;
    }
    // One way of the bucket round trip: the tab names the bucket's side (`place`, the target
    // going up, the source coming down) and shows that way's icon and the two files, then runs.
    void run_bucket_leg(const std::shared_ptr<FileTransferDef>& def, bool up,
                        const QString& place) {
        FileShuttleTab* tab = open_tab(def);
        QVERIFY(tab);
        // Only the bucket's side is checked here: with `up` it is the target label, otherwise the
        // source label.
        QCOMPARE((up ? tab->ui->target_label : tab->ui->source_label)->text(), place);
        // QIcon has no equality operator; copies of one icon share a cache key, so the keys are
        // compared.
        QCOMPARE(
            tab->icon()->cacheKey(),
            (up ? TabProbe::icons().upload_icon() : TabProbe::icons().download_icon()).cacheKey());
        QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 20000);
        QCOMPARE(tab->ui->total_files_label->text(), QStringLiteral("2"));
        // 3 << 20 is 3145728 bytes, all from the big file; the empty one counts as a file but adds
        // nothing to the size.
        QCOMPARE(tab->ui->total_size_label->text(), NumberFormatUtil::bytes_to_text(3 << 20));
        run_to_close(tab);
    }

private slots:
    void initTestCase() {
        // start() gives back an error text, empty on success. A failure here keeps Qt Test from
        // running any of the cases.
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        node_ = worker_.make_node(QStringLiteral("alice"));
        window_ = std::make_unique<tabs_test::Window>();
    }
    void cleanupTestCase() {
        // The window and its tabs go first, while the worker still runs; then the node's clients
        // are flushed, and only then is the worker stopped.
        window_.reset();
        // If the worker did not start, there is no node and no uuid to flush.
        if (node_)
            api_manager_glbl().webs_client_manager().flush(node_->uuid());
        QVERIFY(worker_.stop());
    }

    // Follows one upload from the readiness check to the closed tab, looking at the widgets at
    // each stage, where run_to_close checks only the end.
    void folder_to_a_worker() {
        const QString root = local_.filePath("data");
        QVERIFY(QDir().mkpath(root + "/inner/deeper"));
        // Opening for writing creates the file, and closing it without a write leaves it at 0
        // bytes.
        QFile empty(root + "/inner/empty.txt");
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QFile big(root + "/inner/deeper/big.bin");
        QVERIFY(big.open(QIODevice::WriteOnly));
        QByteArray chunk(1024, 'x');
        // 3072 chunks of 1024 bytes make 3145728, the 3 << 20 expected in the total and at the
        // worker.
        for (int i = 0; i < 3 * 1024; ++i)
            big.write(chunk);
        big.close();

        // In place before the tab opens, so that a box shown at any point of the transfer is
        // recorded; the case expects none.
        qvn_test::ModalCloser closer;
        FileShuttleTab* tab = open_tab(to_worker({root}));
        QVERIFY(tab);
        QCOMPARE(tab->ui->source_label->text(), QStringLiteral("This computer: ") + root);
        QVERIFY(tab->icon().has_value());
        QCOMPARE(tab->icon()->cacheKey(), TabProbe::icons().upload_icon().cacheKey());
        QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 20000);
        // The toolbar action and the button both start the transfer, so they have to be enabled
        // and disabled together.
        QVERIFY(tab->_start_transfer_action->toolbar_action->isEnabled());
        QCOMPARE(tab->ui->total_files_label->text(), QStringLiteral("2"));
        QCOMPARE(tab->ui->total_size_label->text(), NumberFormatUtil::bytes_to_text(3 << 20));
        auto* model =
            qobject_cast<QVNFileTransferOutlineModel*>(tab->ui->file_transfer_tree_view->model());
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 2);
        QVERIFY(!model->all_completed()); // the empty file alone is complete
        // The list's four columns, path, size and date fitted to their contents and no more;
        // the details block shows the four values and no progress of its own.
        QAbstractItemView* view = tab->ui->file_transfer_tree_view;
        QHeaderView* header = tab->ui->file_transfer_tree_view->header();
        QCOMPARE(header->count(), 4);
        for (int column = 0; column < 3; ++column)
            QCOMPARE(header->sectionSize(column),
                     std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column)));
        QVERIFY(TabProbe::tab_widget(*tab)->findChildren<QProgressBar*>().isEmpty());
        QCOMPARE(tab->ui->start_transfer_button->minimumWidth(), 0);

        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        // Checked without a wait: the click itself must disable Start, so that a second click
        // cannot start the same copy again.
        QVERIFY(!tab->ui->start_transfer_button->isEnabled());
        // A picture once some progress is shown.
        QTRY_VERIFY_WITH_TIMEOUT(
            model->data(model->index(
                            1, QVNFileTransferOutlineModel::COLUMN_INDEX_COMPLETED_PERCENTAGE))
                        .toInt() > 0 ||
                model->all_completed(),
            30000);
        // Each scheme is held by an object local to one pass, which has to live until the picture
        // is taken.
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scope(dark);
            QVERIFY(qvn_test::screenshot(TabProbe::tab_widget(*tab),
                                         dark ? "transfer_dark" : "transfer_light"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(tab->ui->start_transfer_button->text(),
                                  FileShuttleTab::CLOSE_TEXT, 30000);
        QVERIFY(model->all_completed());
        // The close text follows the rows and can precede the end of the job, so the files are
        // looked at only after Cancel has gone off.
        QTRY_VERIFY_WITH_TIMEOUT(!tab->ui->cancel_transfer_button->isEnabled(), 30000);
        // Asked a second time because the button's text has changed since the first check.
        QCOMPARE(tab->ui->start_transfer_button->minimumWidth(), 0);
        // The upload folder of the def, seen from disk, is "uploads" in the worker's home; "data"
        // is kept because only its parent was cut.
        QCOMPARE(QFileInfo(worker_.home() + "/uploads/data/inner/deeper/big.bin").size(), 3 << 20);
        QVERIFY(QFileInfo::exists(worker_.home() + "/uploads/data/inner/empty.txt"));
        QCOMPARE(closer.seen.size(), 0);

        // The close text makes Start close the tab.
        const int before = window_->win->tab_holder()->count();
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QTRY_COMPARE(window_->win->tab_holder()->count(), before - 1);
    }

    // The same kind of folder to a bucket's "in/" and back to this computer, both through the
    // tab: the labels name the bucket, the totals and rows are the files, and what comes back
    // is what went.
    void folder_to_s3_and_back() {
        // Skips before anything is created or started, so a machine without the server loses only
        // this case.
        if (qvn_test::S3Fixture::program().isEmpty())
            QSKIP("s3rver is not installed (scripts/install-deps; or set QVN_S3RVER)");
        const QString failed = s3_.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QString root = local_.filePath("s3data");
        QVERIFY(QDir().mkpath(root + "/inner/deeper"));
        QFile empty(root + "/inner/empty.txt");
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QByteArray bytes(3 << 20, '\0');
        // The pattern shifts by one every 1021 bytes, so blocks that are swapped or repeated on
        // the way show up in the comparison. Byte 1 is 13, byte 20 is 260 & 0xff = 4, and byte
        // 1021 is 218 where the plain multiple would give 217.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 13 + i / 1021) & 0xff);
        QFile big(root + "/inner/deeper/big.bin");
        QVERIFY(big.open(QIODevice::WriteOnly));
        // write() returns the number of bytes taken, so a short write fails here and not as a
        // puzzling difference at the end.
        QCOMPARE(big.write(bytes), bytes.size());
        big.close();

        qvn_test::ModalCloser closer;
        auto up = std::make_shared<FileTransferDef>();
        up->source_conn_conf = std::make_shared<LocalFileConnConf>();
        up->target_conn_conf = sales();
        // The node goes on the bucket's side in both directions; this computer's side has none.
        up->target_node = node_;
        up->source_path_list = {root};
        up->source_path_to_cut = local_.path();
        // With local_ cut, s3data/inner/empty.txt is stored as in/s3data/inner/empty.txt, which is
        // where the way back looks for it.
        up->target_dir_path = "in/";
        run_bucket_leg(up, true, QStringLiteral("S3 bucket sales: in/"));
        // A failed check inside the leg ends only the leg; without this the download would run on
        // an incomplete bucket.
        if (QTest::currentTestFailed())
            return;

        auto down = std::make_shared<FileTransferDef>();
        down->source_conn_conf = sales();
        down->source_node = node_;
        down->target_conn_conf = std::make_shared<LocalFileConnConf>();
        // The folder is named with a closing slash. Cutting "in/" leaves s3data/..., so the files
        // land in back/s3data and not over the originals.
        down->source_path_list = {"in/s3data/"};
        down->source_path_to_cut = "in/";
        down->target_dir_path = local_.filePath("back");
        run_bucket_leg(down, false, QStringLiteral("S3 bucket sales: in/s3data/"));
        if (QTest::currentTestFailed())
            return;
        QFile back(local_.filePath("back/s3data/inner/deeper/big.bin"));
        QVERIFY(back.open(QIODevice::ReadOnly));
        QVERIFY(back.readAll() == bytes);
        QCOMPARE(QFileInfo(local_.filePath("back/s3data/inner/empty.txt")).size(), 0);
        // A missing file also reports size 0, so the check above cannot prove that the empty file
        // came back.
        QVERIFY(QFileInfo(local_.filePath("back/s3data/inner/empty.txt")).isFile());
        QCOMPARE(closer.seen.size(), 0);
    }

    // A worker's folder comes home through the tab: Cancel offered while it runs, every file byte
    // for byte after, pictures of both moments. The transfer is held at its first chunk (from its
    // own thread) while the pictures are taken.
    void folder_from_a_worker() {
        // 5 MiB leaves room for the package of at least 1 MiB at which the transfer is to be held.
        QByteArray big(5 << 20, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>((i * 31 + i / 977) & 0xff);
        // The space and the accented letter take the path through the listing, the copy and the
        // local write.
        QVERIFY(write_file(worker_.home() + "/results/run 1/model é.bin", big));
        QVERIFY(write_file(worker_.home() + "/results/run 1/empty.txt", QByteArray()));
        QVERIFY(write_file(worker_.home() + "/results/summary.csv", "k,v\na,1\n"));
        // Nothing creates this folder beforehand; the transfer has to.
        const QString home = local_.filePath("home");
        qvn_test::ModalCloser closer;
        FileShuttleTab* tab = open_tab(from_worker("results", home));
        QVERIFY(tab);
        QCOMPARE(tab->icon()->cacheKey(), TabProbe::icons().download_icon().cacheKey());
        // The label shows the path as the worker names it, not the folder on disk behind
        // worker_.home().
        QCOMPARE(tab->ui->source_label->text(), QStringLiteral("Worker-1: /home/ubuntu/results"));
        QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 20000);
        QCOMPARE(tab->ui->total_files_label->text(), QStringLiteral("3"));
        QVERIFY(!tab->ui->cancel_transfer_button->isEnabled());

        QSemaphore reached, resume;
        hold_at_package(tab, 1 << 20, reached, resume);
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QVERIFY(tab->ui->cancel_transfer_button->isEnabled());
        // Polled rather than acquired: acquire() would block this thread, whose event loop has to
        // keep serving the tab.
        QTRY_VERIFY_WITH_TIMEOUT(reached.available() > 0, 30000);
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scope(dark);
            QVERIFY(qvn_test::screenshot(TabProbe::tab_widget(*tab),
                                         dark ? "transfer_home_during_dark"
                                              : "transfer_home_during_light"));
        }
        // Until this release the transfer's thread stays blocked in acquire(), and the close text
        // could not come.
        resume.release();
        QTRY_COMPARE_WITH_TIMEOUT(tab->ui->start_transfer_button->text(),
                                  FileShuttleTab::CLOSE_TEXT, 30000);
        // Waits for the end of the job itself, since the empty file's row is complete before that
        // file is written.
        QTRY_VERIFY_WITH_TIMEOUT(!tab->ui->cancel_transfer_button->isEnabled(), 30000);
        QCOMPARE(read_file(home + "/results/run 1/model é.bin"), big);
        QCOMPARE(read_file(home + "/results/run 1/empty.txt"), QByteArray());
        QCOMPARE(read_file(home + "/results/summary.csv"), QByteArray("k,v\na,1\n"));
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scope(dark);
            QVERIFY(qvn_test::screenshot(TabProbe::tab_widget(*tab),
                                         dark ? "transfer_home_after_dark"
                                              : "transfer_home_after_light"));
        }
        QCOMPARE(closer.seen.size(), 0);
        // Closes the tab through the event hub, so the window is left as it was found for the next
        // case.
        app_status_glbl().signals_->on_close_current_tab();
    }

    // Cancel pressed mid-file: the status bar says so, nothing is left at the target, and Start
    // is offered again.
    void cancel_mid_file() {
        QVERIFY(write_file(worker_.home() + "/cancel/big.bin", QByteArray(6 << 20, 'c')));
        const QString home = local_.filePath("cancelled");
        qvn_test::ModalCloser closer;
        FileShuttleTab* tab = open_tab(from_worker("cancel", home));
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 20000);
        QSemaphore reached, resume;
        // With a limit of 0 the copy is held at its first report.
        hold_at_package(tab, 0, reached, resume);
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(reached.available() > 0, 30000);
        // Cancel is clicked while the copy is held, so the request is already there when the copy
        // goes on. Releasing first could let it finish before the click.
        QTest::mouseClick(tab->ui->cancel_transfer_button, Qt::LeftButton);
        resume.release();
        QTRY_COMPARE_WITH_TIMEOUT(window_->win->statusbar()->currentMessage(),
                                  QStringLiteral("The transfer was cancelled."), 30000);
        QTRY_VERIFY(tab->ui->start_transfer_button->isEnabled());
        // Start enabled is not enough: after a complete transfer it is enabled too, but then it
        // closes the tab.
        QVERIFY(tab->ui->start_transfer_button->text() != FileShuttleTab::CLOSE_TEXT);
        // Stricter than a missing big.bin: the folder did not exist before, so not even an empty
        // one may stay behind.
        QVERIFY(!QFileInfo::exists(home));
        QCOMPARE(closer.seen.size(), 0);
        app_status_glbl().signals_->on_close_current_tab();
    }

    // A file already at the target is replaced only after the user says yes.
    void replace_only_when_agreed() {
        QVERIFY(write_file(worker_.home() + "/again/report.csv", "new\n"));
        const QString home = local_.filePath("agreed");
        // Lies exactly where the transfer will write: home plus the source path without the
        // worker's home prefix.
        QVERIFY(write_file(home + "/again/report.csv", "old\n"));
        {
            // The block ends this closer before the one that answers Yes is made, so the two do
            // not compete for a box.
            qvn_test::ModalCloser closer(qvn_test::ModalCloser::click(QMessageBox::No));
            FileShuttleTab* tab = open_tab(from_worker("again", home));
            QVERIFY(tab);
            QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 20000);
            QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
            // Exactly one box, and only after Start; getting ready does not ask.
            QTRY_COMPARE(closer.seen.size(), 1);
            QVERIFY2(closer.seen[0].text.contains("already exists"),
                     qPrintable(closer.seen[0].text));
            QVERIFY(closer.seen[0].detailed_text.contains(home + "/again/report.csv"));
            // After No, the tab is back where it was before the click, with Start enabled and the
            // old file untouched.
            QVERIFY(tab->ui->start_transfer_button->isEnabled());
            QCOMPARE(read_file(home + "/again/report.csv"), QByteArray("old\n"));
            app_status_glbl().signals_->on_close_current_tab();
        }
        qvn_test::ModalCloser closer(qvn_test::ModalCloser::click(QMessageBox::Yes));
        FileShuttleTab* tab = open_tab(from_worker("again", home));
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 20000);
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(tab->ui->start_transfer_button->text(),
                                  FileShuttleTab::CLOSE_TEXT, 30000);
        // Both contents are 4 bytes long, so only reading the file tells them apart. It is polled,
        // as the close text alone is not taken as proof that the new file is in place.
        QTRY_COMPARE_WITH_TIMEOUT(read_file(home + "/again/report.csv"), QByteArray("new\n"),
                                  30000);
        QCOMPARE(closer.seen.size(), 1);
        app_status_glbl().signals_->on_close_current_tab();
    }

    // The source is never created. The tab opens all the same and finds out afterwards, so the box
    // is awaited; Start, its toolbar action and the list then have to stay without effect.
    void a_transfer_that_cannot_get_ready() {
        qvn_test::ModalCloser closer;
        auto def = to_worker({local_.filePath("missing.csv")});
        FileShuttleTab* tab = open_tab(def);
        QVERIFY(tab);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 20000);
        QVERIFY(closer.seen[0].text.contains("File transfer is not ready"));
        QVERIFY(window_->win->statusbar()->currentMessage().contains("File transfer is not ready"));
        QVERIFY(!tab->ui->start_transfer_button->isEnabled());
        QVERIFY(!tab->_start_transfer_action->toolbar_action->isEnabled());
        // No list is shown at all, rather than an empty one.
        QVERIFY(!tab->ui->file_transfer_tree_view->model());
    }

    // Closing the tab while its copy runs: the copy ends on its own, its reports and its end
    // reach nothing, and no box is shown.
    void closing_mid_transfer() {
        // 24 MiB, so that the copy is unlikely to be over before the tab is closed right after the
        // click.
        const QString file = local_.filePath("large.bin");
        QFile large(file);
        QVERIFY(large.open(QIODevice::WriteOnly));
        QByteArray chunk(1 << 20, 'y');
        for (int i = 0; i < 24; ++i)
            large.write(chunk);
        large.close();
        qvn_test::ModalCloser closer;
        FileShuttleTab* tab = open_tab(to_worker({file}));
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 20000);
        // Turns null by itself if closing deletes the page, so the last check can accept both a
        // deleted and a hidden page.
        QPointer<QWidget> page = TabProbe::tab_widget(*tab).data();
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        app_status_glbl().signals_->on_close_current_tab();
        // With the tab gone, the size of the file at the worker is the sign that the copy went
        // through: 24 << 20 is 25165824 bytes.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo(worker_.home() + "/uploads/large.bin").size() == (24 << 20), 30000);
        // Gives late reports time to be delivered; a box they caused would otherwise appear only
        // after the check.
        QTest::qWait(200);
        QCOMPARE(closer.seen.size(), 0);
        QVERIFY(!page || !page->isVisible());
    }

    void progress_cells_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("drawn");
        // The rows sit on both sides of the limit: 0 and below leave the cell untouched, and 1 is
        // the first value that must draw.
        QTest::newRow("0 % draws nothing") << 0 << false;
        QTest::newRow("negative draws nothing") << -3 << false;
        QTest::newRow("1 %") << 1 << true;
        QTest::newRow("100 %") << 100 << true;
    }
    void progress_cells() {
        QFETCH(int, percent);
        QFETCH(bool, drawn);
        QStandardItemModel model(1, 1);
        // Stored under the edit role, which a standard item shares with the display role, so a
        // delegate finds it under either.
        model.setData(model.index(0, 0), percent);
        ProgressDelegate delegate;
        QImage image(120, 20, QImage::Format_ARGB32);
        // A solid backdrop makes any painted pixel visible as a difference.
        image.fill(Qt::magenta);
        {
            // The painter has to end before the image is read, hence the block.
            QPainter painter(&image);
            QStyleOptionViewItem option;
            option.rect = image.rect();
            delegate.paint(&painter, option, model.index(0, 0));
        }
        bool changed = false;
        // Both loops stop at the first pixel that differs; only a cell that drew nothing is
        // scanned in full.
        for (int x = 0; x < image.width() && !changed; ++x)
            for (int y = 0; y < image.height() && !changed; ++y)
                changed = image.pixelColor(x, y) != QColor(Qt::magenta);
        QCOMPARE(changed, drawn);
    }
};

// The class is declared in a .cpp, so the moc output has to be included after it.
QVN_TEST_MAIN(TestFileShuttleTab)
#include "test_file_shuttle_tab.moc"
