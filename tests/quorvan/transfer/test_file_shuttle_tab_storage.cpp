// SPDX-License-Identifier: GPL-3.0-or-later
// The file-transfer tab between a real worker's files and the S3 test server, which the worker
// copies by itself: a nested folder with an empty and a 3 MiB file goes to a bucket and back to
// another folder of the worker, each way with every row at 100 % and the offer to close, and
// what comes back is what went.
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/s3_fixture.h"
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
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::read_file;
using qvn_test::write_file;

// Sends a folder from a worker to an S3 bucket and back through the file-transfer tab, with no
// side on this computer. The single case builds one FileTransferDef for each direction, and
// run_leg takes each from the request on the event hub to the closed tab. The second leg reads
// what the first has stored, so it runs only if the first passed. Server, worker, node and window
// are set up once, in that order, and the window is destroyed before the worker stops.
class TestFileShuttleTabStorage : public QObject {
    Q_OBJECT

    qvn_test::WorkerRun worker_;
    qvn_test::S3Fixture s3_;
    // Null until the worker has started, which is how cleanupTestCase knows whether there is one
    // to stop.
    CloudNodePtr node_;
    std::unique_ptr<tabs_test::Window> window_;

    std::shared_ptr<S3ConnConf> sales() const {
        return s3_.conn_conf(QStringLiteral("tab-secret"));
    }

    // One way through the tab: the side labels, the totals, Start, then every row at 100 %, the
    // close text and the manager's own end; Start then closes it.
    void run_leg(const std::shared_ptr<FileTransferDef>& def, const QString& source_text,
                 const QString& target_text) {
        app_status_glbl().signals_->on_file_transfer_request(def);
        auto* tab = qobject_cast<FileShuttleTab*>(window_->win->tab_keeper()->get_current_tab());
        QVERIFY(tab);
        // The labels are read before the wait, so they have to be filled as soon as the tab opens,
        // not once the listing is done.
        QCOMPARE(tab->ui->source_label->text(), source_text);
        QCOMPARE(tab->ui->target_label->text(), target_text);
        QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 20000);
        QCOMPARE(tab->ui->total_files_label->text(), QStringLiteral("2"));
        QCOMPARE(tab->ui->total_size_label->text(), NumberFormatUtil::bytes_to_text(3 << 20));
        auto* model =
            qobject_cast<QVNFileTransferOutlineModel*>(tab->ui->file_transfer_tree_view->model());
        QVERIFY(model);
        // The empty file's row counts as complete from the start; the 3 MiB one must not.
        QVERIFY(!model->all_completed());
        // Both legs end with the same message, so the first leg's text would end the second leg's
        // wait too early.
        window_->win->statusbar()->clearMessage();
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(tab->ui->start_transfer_button->text(),
                                  FileShuttleTab::CLOSE_TEXT, 30000);
        // The close text depends on the rows and can come before the job's own end, which this
        // message reports.
        QTRY_VERIFY_WITH_TIMEOUT(
            window_->win->statusbar()->currentMessage().contains("Transferred 2 files"), 30000);
        QVERIFY(model->all_completed());
        for (int row = 0; row < model->rowCount(); ++row)
            QCOMPARE(model
                         ->data(model->index(
                             row, QVNFileTransferOutlineModel::COLUMN_INDEX_COMPLETED_PERCENTAGE))
                         .toInt(),
                     100);
        // Start now closes the tab, but the click counts only once the button is enabled again.
        QTRY_VERIFY_WITH_TIMEOUT(tab->ui->start_transfer_button->isEnabled(), 30000);
        const int before = window_->win->tab_holder()->count();
        QTest::mouseClick(tab->ui->start_transfer_button, Qt::LeftButton);
        QTRY_COMPARE(window_->win->tab_holder()->count(), before - 1);
    }

private slots:
    void initTestCase() {
        // Skips before the worker starts, so node_ stays null and the cleanup leaves the worker
        // alone.
        if (qvn_test::S3Fixture::program().isEmpty())
            QSKIP("s3rver is not installed (scripts/install-deps; or set QVN_S3RVER)");
        QString failed = s3_.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        failed = worker_.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        node_ = worker_.make_node(QStringLiteral("alice"));
        window_ = std::make_unique<tabs_test::Window>();
    }
    void cleanupTestCase() {
        window_.reset();
        if (node_) {
            api_manager_glbl().webs_client_manager().flush(node_->uuid());
            QVERIFY(worker_.stop());
        }
    }

    void worker_folder_to_s3_and_back() {
        QByteArray bytes(3 << 20, '\0');
        // Shifts by one every 1021 bytes, so that misplaced blocks differ: byte 1021 is 218, not
        // the 217 of the plain multiple.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 13 + i / 1021) & 0xff);
        // A space in the folder and an accented letter in the file name have to survive as bucket
        // keys in both directions.
        QVERIFY(write_file(worker_.home() + "/w data/inner/deeper/big é.bin", bytes));
        QVERIFY(write_file(worker_.home() + "/w data/inner/empty.txt", QByteArray()));
        qvn_test::ModalCloser closer;

        auto up = std::make_shared<FileTransferDef>();
        up->source_conn_conf = std::make_shared<WorkerFileConnConf>();
        // The node belongs to the worker's side here; the bucket's side is given none, in this leg
        // and the next.
        up->source_node = node_;
        up->target_conn_conf = sales();
        up->source_path_list = {CoreDef::NODE_HOME_PATH + "/w data"};
        // Cutting only the home path keeps "w data", so the files are stored below in/w data/.
        up->source_path_to_cut = CoreDef::NODE_HOME_PATH;
        up->target_dir_path = "in/";
        run_leg(up, QStringLiteral("Worker-1: /home/ubuntu/w data"),
                QStringLiteral("S3 bucket sales: in/"));
        // A failed check returns from run_leg alone, so the case has to stop itself here.
        if (QTest::currentTestFailed())
            return;

        auto down = std::make_shared<FileTransferDef>();
        down->source_conn_conf = sales();
        down->target_conn_conf = std::make_shared<WorkerFileConnConf>();
        down->target_node = node_;
        down->source_path_list = {"in/w data/"};
        down->source_path_to_cut = "in/";
        // A folder other than the source, so the comparison below reads copied files and not the
        // originals.
        down->target_dir_path = CoreDef::NODE_HOME_PATH + "/back";
        run_leg(down, QStringLiteral("S3 bucket sales: in/w data/"),
                QStringLiteral("Worker-1: /home/ubuntu/back"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(read_file(worker_.home() + "/back/w data/inner/deeper/big é.bin") == bytes);
        // Existence is checked on its own, because a missing file would also report size 0.
        QVERIFY(QFileInfo(worker_.home() + "/back/w data/inner/empty.txt").isFile());
        QCOMPARE(QFileInfo(worker_.home() + "/back/w data/inner/empty.txt").size(), 0);
        QCOMPARE(closer.seen.size(), 0);
    }
};

QVN_TEST_MAIN(TestFileShuttleTabStorage)
#include "test_file_shuttle_tab_storage.moc"
