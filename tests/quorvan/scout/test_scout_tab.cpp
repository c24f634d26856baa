// SPDX-License-Identifier: GPL-3.0-or-later
// The Explore tab in a real main window over a HOME with quorvan/samples/data: it opens on the
// local files with the sample folders expanded, hands the controller's own result on, opens a
// double-clicked CSV as a worksheet, and its New Folder and Delete change disk and tree.
#include "support/qvn_test_gui.h"

#include "feedback/icon_store.h"
#include "mainwin/main_frame.h"
#include "platform/shared.h"
#include "quorvan/mainwin/mainwin_test_util.h"
#include "scout/scout_local_file.h"
#include "scout/scout_panel.h"
#include "scout/scout_tab.h"
#include "scout/scout_tree_nav.h"
#include "sdk/cloud/api_base.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QSignalSpy>
#include <QTest>

using namespace quorvan;
using namespace quorvan::scout;

namespace {

void make_file(const QString& path, const QByteArray& text = "a,b\n1,2\n3,4\n") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

class TestScoutTab : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWin> win_;
    QString home_;

    QString home(const QString& rel) const { return home_ + QLatin1Char('/') + rel; }
    TabKeeper& keeper() { return *win_->tab_keeper; }
    ScoutTab& tab() {
        keeper().on_explore2();
        return *keeper().single_explore2_tab;
    }
    std::shared_ptr<ScoutLocalFileConnMgr> local() {
        return std::dynamic_pointer_cast<ScoutLocalFileConnMgr>(tab().current_conn_mgr());
    }
    ScoutTreeNavWidget& tree() { return *local()->tree_nav_widget_mgr->tree_nav_widget; }
    QModelIndex index_of(const QString& key) {
        const auto hit = tree().directory_model()->find_by_key(key);
        return hit ? *hit : QModelIndex();
    }

private slots:
    void initTestCase() {
        home_ = QDir::homePath();
        QVERIFY(home_.contains(QLatin1String("qvn-test-home")));
        make_file(home(QStringLiteral("quorvan/samples/data/sales.csv")));
        make_file(home(QStringLiteral("quorvan/samples/data/old/keep.csv")));
        icons_glbl().reset_icons();
        win_ = qvn_test::make_main_win(true);
        win_->start_up_tasks_done = true;
        win_->turn_welcome_screen_off();
        win_->show();
    }
    void cleanupTestCase() {
        QTRY_VERIFY(!qvn_test::page_loading(*win_));
        win_.reset();
    }

    void opens_on_the_local_files_with_the_samples_expanded() {
        ScoutTab& t = tab();
        QCOMPARE(t.tab_id, shared::AppDef::TAB_ID_EXPLORE);
        QVERIFY(local());
        for (const QString& folder :
             {QString(), QStringLiteral("quorvan"), QStringLiteral("quorvan/samples"),
              QStringLiteral("quorvan/samples/data")}) {
            const QModelIndex i = index_of(folder.isEmpty() ? home_ : home(folder));
            QVERIFY2(i.isValid(), qPrintable(folder));
            QVERIFY2(tree().navigate_tree_view->isExpanded(i), qPrintable(folder));
        }
        QVERIFY(index_of(home(QStringLiteral("quorvan/samples/data/sales.csv"))).isValid());
        QCOMPARE(t.get_main_frame_actions_to_hide(),
                 (QStringList{"save", "save_as", "save_toolbar", "rename", "export_data",
                              "apply_steps"}));
        // A second open keeps the source already shown.
        const auto shown = t.current_conn_mgr();
        QVERIFY(t.open());
        QCOMPARE(t.current_conn_mgr(), shown);
    }

    // The commands built so far, in their order, with where they go.
    void the_explore_commands_in_order() {
        ScoutTab& t = tab();
        QStringList rows;
        for (const auto& a : t.tab_action_list)
            rows << a->name + QLatin1Char('|') + a->text.value_or(QString()) + QLatin1Char('|') +
                        (a->menu_parent_name ? a->menu_parent_name->name() : QString()) +
                        QLatin1Char('|') +
                        (a->toolbar_parent_name ? a->toolbar_parent_name->name() : QString());
        const QStringList expected = {
            "explore2_menu|Explore||",
            "reload|Reload|explore2_menu|",
            "copy|Copy|explore2_menu|",
            "paste|Paste|explore2_menu|",
            "upload_main|Upload||",
            "upload|Upload|upload_main|",
            "upload_files|Upload files|upload_main|upload",
            "upload_directory|Upload directory|upload_main|upload",
            "download|Download|explore2_menu|",
            "new_folder|New Folder|explore2_menu|",
            "delete|Delete|explore2_menu|",
            "run_script|Run Script|explore2_menu|",
            "install_driver|Install Driver|explore2_menu|",
        };
        QCOMPARE(rows, expected);
    }

    // The tab passes on the very object the controller emitted.
    void the_controllers_result_goes_out_unchanged() {
        ScoutTab& t = tab();
        QList<Explore2ResultPtr> seen;
        QObject context;
        t.events->connect_explore2_ok([&](const Explore2ResultPtr& r) { seen << r; }, &context);
        auto result = std::make_shared<Explore2Result>(
            std::make_shared<quorvancore::LocalFileConnConf>(
                home(QStringLiteral("quorvan/samples/data/old/keep.csv"))),
            nullptr);
        const auto before = keeper().tab_list.size();
        t.scout_panel_mgr->events->on_ok(result);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first(), Explore2ResultPtr(result));
        // The keeper got it too and opened the file.
        QCOMPARE(keeper().tab_list.size(), before + 1);
        QCOMPARE(keeper().get_current_tab()->tab_name(), QStringLiteral("keep"));
        QTRY_VERIFY(!qvn_test::page_loading(*win_));
    }

    void double_clicking_a_csv_opens_its_worksheet() {
        tab();
        const QString csv = home(QStringLiteral("quorvan/samples/data/sales.csv"));
        QTreeView* view = tree().navigate_tree_view;
        const QModelIndex i = index_of(csv);
        view->scrollTo(i);
        view->doItemsLayout();
        const QPoint p = view->visualRect(i).center();
        const auto before = keeper().tab_list.size();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, p);
        QCOMPARE(keeper().tab_list.size(), before + 1);
        auto* page = qobject_cast<WorksheetPage*>(keeper().get_current_tab());
        QVERIFY(page);
        QCOMPARE(page->tab_name(), QStringLiteral("sales"));
        QTRY_VERIFY(!qvn_test::page_loading(*win_));
    }

    // New Folder under the selected folder, then Delete: Enter keeps it, Yes removes it.
    void new_folder_and_delete_change_disk_and_tree() {
        tab();
        const QString data = home(QStringLiteral("quorvan/samples/data"));
        tree().navigate_tree_view->setCurrentIndex(index_of(data));
        {
            qvn_test::ModalCloser closer({}, [](QWidget* w) {
                auto* dialog = qobject_cast<QInputDialog*>(w);
                QVERIFY(dialog);
                dialog->setTextValue(QStringLiteral("fresh"));
                dialog->accept();
            });
            // Through the tab's own command, as the toolbar runs it.
            tab()._find_action(ScoutTab::ACTION_NAME_NEW_FOLDER)->on_action();
        }
        const QString fresh = data + QStringLiteral("/fresh");
        QVERIFY(QFileInfo(fresh).isDir());
        QVERIFY(index_of(fresh).isValid());
        tree().navigate_tree_view->setCurrentIndex(index_of(fresh));
        {
            qvn_test::ModalCloser enter(qvn_test::ModalCloser::key(Qt::Key_Return));
            local()->on_nav_tree_item_delete_request();
            QCOMPARE(enter.seen.size(), 1);
        }
        QVERIFY(QFileInfo(fresh).isDir());
        QVERIFY(index_of(fresh).isValid());
        {
            qvn_test::ModalCloser yes(qvn_test::ModalCloser::click(QMessageBox::Yes));
            local()->on_nav_tree_item_delete_request();
        }
        QVERIFY(!QFileInfo::exists(fresh));
        QVERIFY(!index_of(fresh).isValid());
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/old/keep.csv")));
    }
};

QVN_TEST_MAIN(TestScoutTab)
#include "test_scout_tab.moc"
