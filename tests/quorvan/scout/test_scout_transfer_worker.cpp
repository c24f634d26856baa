// SPDX-License-Identifier: GPL-3.0-or-later
// The explorer's Download and Copy/Paste from a real worker's files, as a user does them: a
// worker file selected, Download (or Copy, then Paste onto a folder of this computer), a folder
// chosen, Start in the File Transfer tab that opens, and the file on this computer.
// Members past the public ones are read through the explorer's probe (scout_probe.h).
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/scout_file_fixture.h"
#include "support/scout_probe.h"
#include "support/tab_probe.h"
#include "support/transfer_files.h"

#include "quorvan/mainwin/mainwin_test_util.h"
#include "worker/worker_fixture.h"

#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "mainwin/main_frame.h"
#include "scout/scout_common.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_conn_base_widget.h"
#include "scout/scout_panel.h"
#include "scout/scout_tab.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"
#include "tabs/tab_keeper.h"
#include "transfer/file_shuttle_tab.h"

#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvan;
using namespace quorvan::scout;
using quorvancore::QVNConn;
using qvn_test::ModalCloser;
using qvn_test::read_file;
using qvn_test::write_file;

namespace {

// A file source whose panel is the plain one: the user types or picks the selected key in its
// box, which is what the explorer's commands read.
class FileSource : public ScoutObjectStorageConnMgr {
public:
    // The node is passed on by move and may be null: the worker's source gets the running worker's
    // node, the source for this computer gets none.
    FileSource(quorvancore::ConnConfPtr conf, QWidget* holder, const QString& uuid,
               quorvancore::CloudNodePtr node)
        : ScoutObjectStorageConnMgr(defined(std::move(conf), uuid),
                                    std::make_shared<const Explore2Task>(Explore2Mode::LOAD),
                                    holder, std::move(node)) {}
    // Builds the panel whose selected-key box select() writes to and get_selected_key() answers
    // from, so the key a command works on is the one the test typed.
    ScoutConnBaseWidget* create_conn_widget() override {
        return ScoutConnBaseWidget::create<ScoutPlainConnWidget>(
            conn_holder_widget.data(), explore2_task, QStringLiteral("files"),
            ScoutPlainConnWidgetOptions{.show_result_boxes = true});
    }
    // The empty overrides here and below keep the source passive: displaying it lists nothing, and
    // no tree can change the key behind the test's back.
    void on_display() override {}
    // Counts the call instead of reading anything, so a case can tell whether a transfer made the
    // explorer reload its target.
    void refresh() override { ++refreshes; }
    void _un_register_events() override {}
    std::optional<QString> get_selected_key() const override { return typed_selected_key_(); }
    void on_new_folder() override {}
    void on_nav_tree_item_delete_request() override {}
    // Needs the panel to exist, since conn_widget is dereferenced unchecked; the cases call it on
    // a source that show() has already handed to the explorer.
    void select(const QString& key) { conn_widget->selected_key_widget->set_selected_key(key); }

    int refreshes = 0;

private:
    // Static, because it runs while the base class is still being initialised, before this
    // object's own members exist. The uuid also serves as the name.
    static DefinedConnectionPtr defined(quorvancore::ConnConfPtr conf, const QString& uuid) {
        quorvancore::DefinedConnectionInit init;
        init.uuid = uuid;
        init.name = uuid;
        // Read before the next statement moves conf away; the other way round this would
        // dereference an empty pointer.
        init.conn_type = conf->conn_type();
        init.conn_conf = std::move(conf);
        return std::make_shared<quorvancore::DefinedConnection>(init);
    }
};

} // namespace

// One worker, one node and one main window serve both cases. They stay apart by their folders: out
// and downloads for the download, res and pasted for the paste.
class TestScoutTransferWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWin> win_;
    qvn_test::WorkerRun worker_;
    quorvancore::CloudNodePtr node_;
    QTemporaryDir local_;

    ScoutTab& tab() { return qvn_test::explore_tab(*win_); }
    // Makes a new source the explorer's current one and then gives the tab focus, in that order,
    // so that the focus handling meets the new source. The caller keeps the typed pointer to
    // select keys on it.
    std::shared_ptr<FileSource> show(quorvancore::ConnConfPtr conf, const QString& uuid,
                                     quorvancore::CloudNodePtr node = {}) {
        auto source = std::shared_ptr<FileSource>(
            ScoutConnMgr::make<FileSource>(std::move(conf), win_.get(), uuid, std::move(node)));
        ScoutPanelMgrProbe::set_current_conn_mgr(ScoutTabProbe::scout_panel_mgr(tab()), source);
        tab().gained_focus();
        return source;
    }
    // Runs the command's handler directly, without a menu or button, so whatever dialog it opens
    // appears inside this call.
    void trigger(TabCommand command) { TabProbe::_find_action(tab(), command)->on_action(); }

    // Start in the File Transfer tab that opened, and wait for its end.
    void run_opened_transfer() {
        // The cast gives null when some other kind of tab is current, which is how a command that
        // opened no transfer shows up.
        auto* shuttle = qobject_cast<FileShuttleTab*>(win_->tab_keeper()->get_current_tab());
        QVERIFY(shuttle);
        // The button is not taken to be enabled as soon as the tab opens; a click on a disabled
        // button would be lost and the wait after it would run out.
        QTRY_VERIFY_WITH_TIMEOUT(shuttle->ui->start_transfer_button->isEnabled(), 30000);
        QTest::mouseClick(shuttle->ui->start_transfer_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shuttle->ui->start_transfer_button->text(),
                                  FileShuttleTab::CLOSE_TEXT, 30000);
        // The close text comes with the last bytes; the last file is put in place after.
        QTRY_VERIFY_WITH_TIMEOUT(!shuttle->ui->cancel_transfer_button->isEnabled(), 30000);
        // The same button now carries the close text, so this second click closes the tab instead
        // of starting again.
        QTest::mouseClick(shuttle->ui->start_transfer_button, Qt::LeftButton);
    }

private slots:
    void initTestCase() {
        // start() hands back an error text, and an empty one means the worker runs; the text
        // becomes the failure message.
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        node_ = worker_.make_node(QStringLiteral("alice"));
        win_ = qvn_test::explore_main_win(QSize());
    }
    // Runs even when initTestCase failed, hence the null checks. The order goes from user to used:
    // the source leaves the panel, the window goes, the node's client connections are flushed, and
    // the worker stops last.
    void cleanupTestCase() {
        if (win_)
            ScoutPanelMgrProbe::set_current_conn_mgr(ScoutTabProbe::scout_panel_mgr(tab()),
                                                     nullptr);
        win_.reset();
        if (node_)
            quorvancore::api_manager_glbl().webs_client_manager().flush(node_->uuid());
        QVERIFY(worker_.stop());
    }

    void download_a_worker_file() {
        // 3 * 1048576 + 11 = 3145739 bytes, deliberately no whole number of mebibytes, so a
        // transfer that lost or padded an uneven tail would fail the comparison.
        const QByteArray bytes(3 * (1 << 20) + 11, 'r');
        QVERIFY(write_file(worker_.home() + "/out/report 1.csv", bytes));
        const QString here = local_.filePath("downloads");
        QVERIFY(QDir().mkpath(here));
        auto files =
            show(std::make_shared<quorvancore::WorkerFileConnConf>(), "worker-files", node_);
        // The key is the path as the worker names it, while the bytes were written through
        // worker_.home(); both must lead to the same file. The blank in the name has to survive
        // the whole way.
        files->select(QStringLiteral("/home/ubuntu/out/report 1.csv"));
        app_status_glbl().last_used_folder = here;
        {
            // Lives just for the command, so the folder dialog is answered here and the closer
            // made after this block starts with an empty record.
            ModalCloser choose({}, [&](QWidget* w) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                QVERIFY(dialog);
                dialog->setDirectory(here);
                // QFileDialog declares accept() protected, while QDialog has it public; the call
                // is virtual and still runs the file dialog's own version.
                static_cast<QDialog*>(dialog)->accept();
            });
            trigger(ScoutTabProbe::ACTION_NAME_DOWNLOAD);
        }
        ModalCloser closer;
        run_opened_transfer();
        QCOMPARE(read_file(here + "/report 1.csv"), bytes);
        QCOMPARE(closer.seen.size(), 0);
    }

    void paste_a_worker_folder_onto_this_computer() {
        QVERIFY(write_file(worker_.home() + "/res/a.csv", "a\n1\n"));
        // A nested folder holding a file of no bytes: the copy must make the subfolder and the
        // file although there is no content to send.
        QVERIFY(write_file(worker_.home() + "/res/inner/empty.txt", QByteArray()));
        const QString here = local_.filePath("pasted");
        QVERIFY(QDir().mkpath(here));
        auto files =
            show(std::make_shared<quorvancore::WorkerFileConnConf>(), "worker-files", node_);
        files->select(QStringLiteral("/home/ubuntu/res"));
        trigger(ScoutTabProbe::ACTION_NAME_COPY);
        // Replaces the worker's source in the explorer, so what Copy noted has to outlast the
        // change of source for Paste to work.
        auto mine = show(std::make_shared<quorvancore::LocalFileConnConf>(), "this-computer");
        mine->select(here);
        ModalCloser closer;
        trigger(ScoutTabProbe::ACTION_NAME_PASTE);
        run_opened_transfer();
        // The copied folder arrives under its own name: /home/ubuntu/res pasted onto pasted gives
        // pasted/res/a.csv, not pasted/a.csv.
        QCOMPARE(read_file(here + "/res/a.csv"), QByteArray("a\n1\n"));
        QCOMPARE(read_file(here + "/res/inner/empty.txt"), QByteArray());
        QCOMPARE(closer.seen.size(), 0);
        // The source on show, the transfer's target, is read again only on the user's Reload.
        QCoreApplication::processEvents();
        // A refresh queued by the transfer would have been delivered by the event processing just
        // before, so the zero is not merely read too early.
        QCOMPARE(mine->refreshes, 0);
    }
};

QVN_TEST_MAIN(TestScoutTransferWorker)
#include "test_scout_transfer_worker.moc"
