// SPDX-License-Identifier: GPL-3.0-or-later
// The Explore tab in a real main window over a HOME with quorvan/samples/data: it opens on the
// local files with the sample folders expanded, hands the controller's own result on, opens a
// double-clicked CSV as a worksheet, and its New Folder and Delete change disk and tree.
// Members past the public ones are read through the explorer's probe (scout_probe.h).
#include "support/qvn_test_gui.h"
#include "support/scout_file_fixture.h"
#include "support/scout_probe.h"
#include "support/tab_probe.h"

#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "mainwin/main_frame.h"
#include "platform/shared.h"
#include "quorvan/mainwin/mainwin_test_util.h"
#include "scout/scout_local_file.h"
#include "scout/scout_panel.h"
#include "scout/scout_tab.h"
#include "scout/scout_tree_nav.h"
#include "sdk/core/core_def.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"
#include "tabs/tab_keeper.h"
#include "transfer/file_shuttle_tab.h"
#include "worksheet/worksheet_page.h"

#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quorvan;
using namespace quorvan::scout;

namespace {

// Makes the missing parent folders first, because opening a file for writing does not create them.
// The default text is a header row and two data rows. QVERIFY returns from the function it stands
// in, so a failed open skips the write and records the failure, while the caller goes on. The file
// is closed when f goes out of scope.
void make_file(const QString& path, const QByteArray& text = "a,b\n1,2\n3,4\n") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and they share one window, one
// HOME and one set of open tabs. Tabs opened by one test stay open for the next, so the tests
// compare tab counts with a value taken just before the action, not with fixed numbers.
class TestScoutTab : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWin> win_;
    // Absolute path without a trailing slash, set in initTestCase before anything else uses it.
    QString home_;

    // Expects a non-empty relative path; an empty one would give HOME with a trailing slash, which
    // is a different key from home_.
    QString home(const QString& rel) const { return home_ + QLatin1Char('/') + rel; }
    TabKeeper& keeper() { return *win_->tab_keeper(); }
    ScoutTab& tab() { return qvn_test::explore_tab(*win_); }
    // Null when the tab currently shows a source that is not the local files. The first test
    // checks this, and tree() relies on it.
    std::shared_ptr<ScoutLocalFileConnMgr> local() {
        return std::dynamic_pointer_cast<ScoutLocalFileConnMgr>(
            ScoutTabProbe::current_conn_mgr(tab()));
    }
    // Goes through local() on each call, so it follows the source the tab shows now instead of one
    // remembered earlier.
    ScoutTreeNavWidget& tree() { return *local()->tree_nav_widget_mgr->tree_nav_widget; }
    // Keys here are absolute paths. A key the model cannot find becomes an invalid index, so tests
    // can check presence and absence alike with isValid(). Look the index up again after the tree
    // changes rather than keeping an old one.
    QModelIndex index_of(const QString& key) {
        const auto hit = tree().directory_model()->find_by_key(key);
        return hit ? *hit : QModelIndex();
    }

private slots:
    void initTestCase() {
        home_ = QDir::homePath();
        // Guards a real home folder: if HOME is not the test one, the function returns here,
        // before any file is written.
        QVERIFY(home_.contains(QLatin1String("qvn-test-home")));
        make_file(home(QStringLiteral("quorvan/samples/data/sales.csv")));
        make_file(home(QStringLiteral("quorvan/samples/data/old/keep.csv")));
        // The files must be on disk before the window is built, as the first test expects
        // sales.csv in the tree without a reload.
        win_ = qvn_test::explore_main_win(QSize());
    }
    void cleanupTestCase() {
        // Lets a worksheet that is still loading finish, with the event loop running, before the
        // window it belongs to is destroyed.
        QTRY_VERIFY(!qvn_test::page_loading(*win_));
        win_.reset();
    }

    void opens_on_the_local_files_with_the_samples_expanded() {
        ScoutTab& t = tab();
        QCOMPARE(t.tab_id, shared::AppDef::TAB_ID_EXPLORE);
        QVERIFY(local());
        // Checks the whole chain from HOME down to data, since a folder is visible only if each
        // one above it is expanded. The empty name stands for HOME itself.
        for (const QString& folder :
             {QString(), QStringLiteral("quorvan"), QStringLiteral("quorvan/samples"),
              QStringLiteral("quorvan/samples/data")}) {
            const QModelIndex i = index_of(folder.isEmpty() ? home_ : home(folder));
            QVERIFY2(i.isValid(), qPrintable(folder));
            QVERIFY2(tree().navigate_tree_view->isExpanded(i), qPrintable(folder));
        }
        QVERIFY(index_of(home(QStringLiteral("quorvan/samples/data/sales.csv"))).isValid());
        // The comparison is sensitive to order as well as content.
        QCOMPARE(t.get_main_frame_actions_to_hide(),
                 (QStringList{"save", "save_as", "save_toolbar", "rename", "export_data",
                              "apply_steps"}));
        // A second open keeps the source already shown.
        const auto shown = ScoutTabProbe::current_conn_mgr(t);
        // The shared pointer held in shown keeps the first manager alive, so a newly made one
        // could not reuse its address and pass the comparison by chance.
        QVERIFY(t.open());
        QCOMPARE(ScoutTabProbe::current_conn_mgr(t), shown);
    }

    // The 65 commands in their order, with where each goes, and the menus they make.
    void the_explore_commands_in_order() {
        ScoutTab& t = tab();
        QStringList rows;
        for (const auto& a : TabProbe::tab_action_list(t)) {
            const auto parent = [](const std::optional<TabCommand>& c) {
                return c ? c->name() : QString();
            };
            // One row per command: name, text, location, then menu, toolbar and popup parent. A
            // missing text or parent leaves its field empty, so "upload_files|Upload
            // files|both|upload_main|upload|" ends with a bar because it has no popup parent.
            rows << QStringList{a->name,
                                a->text.value_or(QString()),
                                a->location.name(),
                                parent(a->menu_parent_name),
                                parent(a->toolbar_parent_name),
                                parent(a->popup_parent_name)}
                        .join(QLatin1Char('|'));
        }
        QStringList expected = {
            "explore2_menu|Explore|main_menu|||",
            "region_popup||popup|||",
            "reload|Reload|both|explore2_menu||",
            "copy|Copy|both|explore2_menu||",
            "paste|Paste|both|explore2_menu||",
            "upload_main|Upload|main_menu|||",
            "upload|Upload|both|upload_main||",
            "upload_files|Upload files|both|upload_main|upload|",
            "upload_directory|Upload directory|both|upload_main|upload|",
            "download|Download|both|explore2_menu||",
            "new_folder|New Folder|both|explore2_menu||",
            "delete|Delete|both|explore2_menu||",
            "run_script|Run Script|both|explore2_menu||",
            "install_driver|Install Driver|both|explore2_menu||",
            "deploy_main|Deploy|main_menu|||",
            "deploy|Deploy|toolbar|||",
            "deploy_model|Deploy Model|both|deploy_main|deploy|",
            "deploy_workflow|Deploy Workflow|both|deploy_main|deploy|",
            "new_connection_main|New Connection|main_menu|||",
            "new_connection|New Conn|toolbar|||",
        };
        // One entry per connection kind, in the menu's order: name and display name.
        const QList<std::pair<const char*, const char*>> kinds = {
            {"new_connection_s3", "S3"},
            {"new_connection_PostgreSQL", "PostgreSQL"},
            {"new_connection_MySQL", "MySQL"},
            {"new_connection_Snowflake", "Snowflake"},
            {"new_connection_Redshift", "Redshift"},
            {"new_connection_SQLite", "SQLite"},
            {"new_connection_Trino", "Trino"},
            {"new_connection_Dremio", "Dremio"},
            {"new_connection_Oracle", "Oracle"},
            {"new_connection_MSSQL", "SQL Server"},
            {"new_connection_ElasticSearch", "Elasticsearch"},
            {"new_connection_Opensearch", "OpenSearch"},
            {"new_connection_DynamoDB", "DynamoDB"},
            {"new_connection_CockroachDB", "CockroachDB"},
            {"new_connection_Hana", "HANA"},
            {"new_connection_Athena", "Athena"},
            {"new_connection_Teradata", "Teradata"},
            {"new_connection_Db2", "DB2"},
            {"new_connection_Cloudera", "Cloudera"},
            {"new_connection_Hive", "Hive"},
            {"new_connection_Custom_DB", "Custom Database"},
        };
        // The kinds differ only in name and text and share the same three parents. The first
        // becomes "new_connection_s3|S3|both|new_connection_main|new_connection|region_popup".
        for (const auto& [name, text] : kinds)
            expected << QString::fromLatin1(name) + QLatin1Char('|') + QString::fromLatin1(text) +
                            QStringLiteral("|both|new_connection_main|new_connection|region_popup");
        // Where a row is split over two literals there is no comma between them, so the compiler
        // joins them into one entry.
        expected << QStringList{
            "edit_connection|Edit Conn|both|explore2_menu||",
            "delete_connection|Delete Conn|both|explore2_menu||",
            "open_in_new_tab|New Tab|both|explore2_menu||",
            "open_in_browser|Browser|both|explore2_menu||",
            "conn_popup||popup|||",
            "edit_connection_conn_popup|Edit Conn|popup|||conn_popup",
            "delete_connection_conn_popup|Delete Conn|popup|||conn_popup",
            "duplicate_connection_conn_popup|Duplicate Conn|popup|||conn_popup",
            "launch|New Worker|popup|||region_popup",
            "worker_conn_popup||popup|||",
            "notebook|Jupyter Lab|popup|||worker_conn_popup",
            "vscode|Visual Studio Code|popup|||worker_conn_popup",
            "streamlit|GenAI App|popup|||worker_conn_popup",
            "plot|Plot|popup|||worker_conn_popup",
            "sparkui|Spark UI|popup|||worker_conn_popup",
            "daskui|Dask UI|popup|||worker_conn_popup",
            "mlflow|MLflow|popup|||worker_conn_popup",
            "ssh|Terminal|popup|||worker_conn_popup",
            "worker_log|Worker Log|popup|||worker_conn_popup",
            "reset|Reset|popup|||worker_conn_popup",
            "terminate|Terminate|popup|||worker_conn_popup",
            "external_service_popup||popup|||",
            "open_in_new_tab_external_service_popup|Open in new tab|popup|||"
            "external_service_popup",
            "open_in_browser_external_service_popup|Open in browser|popup|||"
            "external_service_popup",
        };
        // 20 rows before the connection kinds, 21 kinds and 24 rows after them. Adding a command
        // means changing this number and the list together.
        QCOMPARE(rows.size(), 65);
        QCOMPARE(rows, expected);
        QCOMPARE(ScoutTabProbe::new_connection_kinds().first().name.name(),
                 QStringLiteral("new_connection_s3"));

        // What the menus hold, separators as "-".
        const auto entries = [&t](TabCommand holder) {
            // A holder keeps its menu in one of two fields; main_menu wins when it is set. Pass
            // only commands that have one of the two.
            const TabAction* a = TabProbe::_find_action(t, holder);
            QMenu* menu = a->main_menu ? a->main_menu.data() : a->popup_menu.data();
            QStringList out;
            for (QAction* e : menu->actions())
                out << (e->isSeparator() ? QStringLiteral("-") : e->text());
            return out;
        };
        // These are the rows above whose menu parent is explore2_menu, in the same order. Upload
        // is absent because its parent is upload_main.
        QCOMPARE(entries(ScoutTabProbe::EXPLORE2_MENU),
                 (QStringList{"Reload", "Copy", "Paste", "Download", "New Folder", "Delete",
                              "Run Script", "Install Driver", "Edit Conn", "Delete Conn", "New Tab",
                              "Browser"}));
        QCOMPARE(entries(ScoutTabProbe::ACTION_NAME_DEPLOY),
                 (QStringList{"Deploy Model", "Deploy Workflow"}));
        // The separator before Reset is not a command, so it shows up here but not in the rows.
        QCOMPARE(entries(ScoutTabProbe::WORKER_CONN_POPUP),
                 (QStringList{"Jupyter Lab", "Visual Studio Code", "GenAI App", "Plot", "Spark UI",
                              "Dask UI", "MLflow", "Terminal", "Worker Log", "-", "Reset",
                              "Terminate"}));
        const QStringList region = entries(ScoutTabProbe::REGION_POPUP);
        // 21 connection kinds, a separator and New Worker. The kinds take positions 0 to 20, so
        // mid(21) leaves just the last two.
        QCOMPARE(region.size(), 23);
        QCOMPARE(region.mid(21), (QStringList{"-", "New Worker"}));
        QCOMPARE(entries(ScoutTabProbe::EXTERNAL_SERVICE_POPUP),
                 (QStringList{"Open in new tab", "Open in browser"}));
        QCOMPARE(TabProbe::_find_action(t, ScoutTabProbe::ACTION_NAME_VSCODE)->tooltip,
                 QStringLiteral("Visual Studio Code Platform. \nConsumes ~400MB RAM"));
        // No command answers a key.
        for (const auto& a : TabProbe::tab_action_list(t))
            QVERIFY2(!a->popup_action || a->popup_action->shortcut().isEmpty(),
                     qPrintable(a->name));
    }

    // The tab passes on the very object the controller emitted.
    void the_controllers_result_goes_out_unchanged() {
        ScoutTab& t = tab();
        QList<Explore2ResultPtr> seen;
        QObject context;
        // context is declared after seen and so destroyed before it; a connection tied to it ends
        // while the list the lambda writes to still exists.
        t.events->connect_explore2_ok([&](const Explore2ResultPtr& r) { seen << r; }, &context);
        auto result = std::make_shared<Explore2Result>(
            std::make_shared<quorvancore::LocalFileConnConf>(
                home(QStringLiteral("quorvan/samples/data/old/keep.csv"))),
            nullptr);
        const auto before = keeper().tab_list().size();
        ScoutTabProbe::scout_panel_mgr(t).events->on_ok(result);
        QCOMPARE(seen.size(), 1);
        // Shared pointers compare by address, so an equal copy of the result would fail here.
        QCOMPARE(seen.first(), Explore2ResultPtr(result));
        // The keeper got it too and opened the file.
        QCOMPARE(keeper().tab_list().size(), before + 1);
        QCOMPARE(keeper().get_current_tab()->tab_name(), QStringLiteral("keep"));
        // Waits so that the next test does not start while this worksheet is still loading.
        QTRY_VERIFY(!qvn_test::page_loading(*win_));
    }

    void double_clicking_a_csv_opens_its_worksheet() {
        tab();
        const QString csv = home(QStringLiteral("quorvan/samples/data/sales.csv"));
        QTreeView* view = tree().navigate_tree_view;
        const QModelIndex i = index_of(csv);
        // visualRect answers in viewport coordinates, so the row has to be scrolled into view and
        // laid out before its centre is a point that can be clicked.
        view->scrollTo(i);
        view->doItemsLayout();
        const QPoint p = view->visualRect(i).center();
        const auto before = keeper().tab_list().size();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, p);
        // Qt's item views take a double click as a plain press unless the same index was pressed
        // before, hence the single click first. The two together must open exactly one tab.
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, p);
        QCOMPARE(keeper().tab_list().size(), before + 1);
        auto* page = qobject_cast<WorksheetPage*>(keeper().get_current_tab());
        QVERIFY(page);
        QCOMPARE(page->tab_name(), QStringLiteral("sales"));
        QTRY_VERIFY(!qvn_test::page_loading(*win_));
    }

    // The selected key is the paste target as it stands, a file's too; the transfer tab opens
    // for each paste.
    void paste_targets_the_selected_key() {
        tab();
        const QString data = home(QStringLiteral("quorvan/samples/data"));
        QTreeView* view = tree().navigate_tree_view;
        QList<std::shared_ptr<quorvancore::FileTransferDef>> seen;
        QObject context;
        app_status_glbl().signals_->connect_to_on_file_transfer_request(
            [&seen](const HubFileTransferDefPtr& d) { seen << d; }, &context);
        const auto click = [&](const QString& key) {
            // Goes to the parent folder before the lookup, so for old/keep.csv the tree is taken
            // to old first.
            tree().go_to_path(QFileInfo(key).path());
            const QModelIndex i = index_of(key);
            QVERIFY2(i.isValid(), qPrintable(key));
            view->scrollTo(i);
            view->doItemsLayout();
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(i).center());
        };
        click(data + QStringLiteral("/old/keep.csv"));
        tab().copy();
        QVERIFY(ScoutTabProbe::copy_source(tab()));
        QCOMPARE(ScoutTabProbe::copy_source(tab())->source_path_to_cut,
                 data + QStringLiteral("/old"));
        click(data + QStringLiteral("/sales.csv"));
        tab().paste();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first()->target_dir_path, data + QStringLiteral("/sales.csv"));
        // Closes the first paste's tab without starting its transfer, before the tab count for the
        // second paste is taken.
        app_status_glbl().signals_->on_close_tab(keeper().get_current_tab());
        click(data);
        const auto before = keeper().tab_list().size();
        tab().paste();
        // The copy lands in the folder once Start is pressed in the tab that opened.
        qvn_test::ModalCloser boxes;
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.last()->target_dir_path, data);
        // Nothing was copied again in between, so this also shows that one copy serves more than
        // one paste.
        QCOMPARE(seen.last()->source_path_list,
                 QStringList{data + QStringLiteral("/old/keep.csv")});
        QCOMPARE(keeper().tab_list().size(), before + 1);
        auto* shuttle = qobject_cast<FileShuttleTab*>(keeper().get_current_tab());
        QVERIFY(shuttle);
        QVERIFY(shuttle->tab_name().startsWith(QStringLiteral("File Transfer")));
        // Start is not enabled at once, so the click has to wait for it. The transfer runs on
        // while the event loop spins, and the button changing to CLOSE_TEXT is taken as its end.
        QTRY_VERIFY_WITH_TIMEOUT(shuttle->ui->start_transfer_button->isEnabled(), 20000);
        QTest::mouseClick(shuttle->ui->start_transfer_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shuttle->ui->start_transfer_button->text(),
                                  FileShuttleTab::CLOSE_TEXT, 20000);
        QFile original(data + QStringLiteral("/old/keep.csv"));
        QFile pasted(data + QStringLiteral("/keep.csv"));
        QTRY_VERIFY_WITH_TIMEOUT(pasted.exists(), 20000);
        QVERIFY(original.open(QIODevice::ReadOnly) && pasted.open(QIODevice::ReadOnly));
        QCOMPARE(pasted.readAll(), original.readAll());
        // A message box during the transfer fails the test, and its text is printed.
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));
    }

    // New Folder under the selected folder, then Delete: Escape keeps it, Enter removes it.
    void new_folder_and_delete_change_disk_and_tree() {
        tab();
        const QString data = home(QStringLiteral("quorvan/samples/data"));
        tree().navigate_tree_view->setCurrentIndex(index_of(data));
        {
            // Must exist before the command runs, because the modal dialog holds up on_action()
            // until it is answered. The inner scope ends this closer before the next one is made.
            qvn_test::ModalCloser closer({}, [](QWidget* w) {
                auto* dialog = qobject_cast<QInputDialog*>(w);
                QVERIFY(dialog);
                dialog->setTextValue(QStringLiteral("fresh"));
                dialog->accept();
            });
            // Through the tab's own command, as the toolbar runs it.
            TabProbe::_find_action(tab(), ScoutTabProbe::ACTION_NAME_NEW_FOLDER)->on_action();
        }
        const QString fresh = data + QStringLiteral("/fresh");
        QVERIFY(QFileInfo(fresh).isDir());
        QVERIFY(index_of(fresh).isValid());
        // Looked up anew, as the added folder has changed the rows.
        tree().navigate_tree_view->setCurrentIndex(index_of(fresh));
        {
            qvn_test::ModalCloser escape(qvn_test::ModalCloser::key(Qt::Key_Escape));
            local()->on_nav_tree_item_delete_request();
            QCOMPARE(escape.seen.size(), 1);
        }
        // A cancelled request must leave both the disk and the tree as they were.
        QVERIFY(QFileInfo(fresh).isDir());
        QVERIFY(index_of(fresh).isValid());
        {
            qvn_test::ModalCloser enter(qvn_test::ModalCloser::key(Qt::Key_Return));
            // Acts on the same current item as the cancelled request, so cancelling must not have
            // moved the selection.
            local()->on_nav_tree_item_delete_request();
            QCOMPARE(enter.seen.size(), 1);
        }
        QVERIFY(!QFileInfo::exists(fresh));
        QVERIFY(!index_of(fresh).isValid());
        // Only the new folder may go; this sibling's file shows that the delete did not reach the
        // parent.
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/old/keep.csv")));
    }
};

// The Q_OBJECT class is declared in a .cpp, so the moc output has to be included here, after the
// class definition.
QVN_TEST_MAIN(TestScoutTab)
#include "test_scout_tab.moc"
