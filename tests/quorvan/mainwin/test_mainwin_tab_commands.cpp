// SPDX-License-Identifier: GPL-3.0-or-later
// The window's commands on tabs as a user gives them: File > Rename with its dialog, the caption
// popup of a right click, the commands the current tab receives, and a failing command.
#include "quorvan/tabs/tab_test_util.h"
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"

#include "cloud/fleet_tab.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "scout/scout_tab.h"
#include "sdk/data/dataframe.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

using namespace quorvan;
using tabs_test::ProbeTab;

namespace {

// Answers the rename dialog as a user would: types the name and presses Enter, or presses
// Cancel when `name` is null. Records what each dialog showed.
class RenameHand : public QObject {
public:
    // Copied out of the dialog while it is open, so a test can check the values after the dialog
    // is gone. `parent` is kept to compare addresses and is not followed.
    struct Seen {
        QString title;
        QString label;
        QString text;
        QWidget* parent = nullptr;
    };

    // Must exist before the command that opens the dialog: the tests read `seen` as soon as that
    // command returns, so the answer has to come from inside the dialog's own event loop, where
    // this timer still fires. A tick that finds no visible input dialog, or the one already
    // answered, does nothing.
    explicit RenameHand(const QString& name) : name_(name) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || handled_ == dialog)
                return;
            // Marked before a key or click is sent, so a later tick that meets the same dialog
            // while it closes does not answer it twice.
            handled_ = dialog;
            // Recorded before typing, so `text` holds the name the dialog came up with and not the
            // one typed into it.
            seen.append({dialog->windowTitle(), dialog->labelText(), dialog->textValue(),
                         dialog->parentWidget()});
            auto* edit = dialog->findChild<QLineEdit*>();
            // Null and empty differ here: QString() presses Cancel, while "" goes on below, clears
            // the field and confirms it empty.
            if (name_.isNull()) {
                auto* buttons = dialog->findChild<QDialogButtonBox*>();
                QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
                return;
            }
            // The field comes up filled with the present name. Selecting and deleting it first
            // keeps the typed text from being joined to it: "Other" and "Report" must give
            // "Report", not a mix of both.
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, name_);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        timer_.start(10);
    }
    QList<Seen> seen;

private:
    QString name_;
    QPointer<QInputDialog> handled_;
    QTimer timer_;
};

// Clicks an entry of a menu that is open.
void choose(QMenu* menu, QAction* entry) {
    QTRY_VERIFY(menu->isVisible());
    // For an action that is not in this menu Qt gives an empty rectangle, so the check below fails
    // with the entry's text instead of clicking at a wrong place.
    const QRect where = menu->actionGeometry(entry);
    QVERIFY2(where.isValid(), qPrintable(entry->text()));
    QTest::mouseClick(menu, Qt::LeftButton, {}, where.center());
}

// Object names tell apart actions with the same text, such as the `_0` and `_1` copies of a
// command, and the list keeps the menu's order, so comparing it checks identity and order
// together.
QStringList names_of(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions)
        out << a->objectName();
    return out;
}

} // namespace

// A test gets a new window from init() and loses it in cleanup(), so tab names, indexes and counts
// start from an empty holder. The log capture is shared by the whole run, so a test that reads it
// clears it first.
class TestMainWinTabCommands : public QObject {
    Q_OBJECT
    std::unique_ptr<tabs_test::Window> w;
    std::unique_ptr<qvn_test::LogCapture> log_;

    MainWin& win() { return *w->win; }
    TabKeeper& keeper() { return *w->win->tab_keeper(); }

    // A probe tab in the holder, made current; it hides none of the window's commands.
    ProbeTab* add_probe(const QString& name) {
        auto* tab = keeper().open_new<ProbeTab>(
            {.tab_name = name, .before_open = [](ProbeTab& t) { t.hide = QStringList{}; }});
        return tab;
    }
    // Reads the caption from the holder and not from the tab object, so tests that also look at
    // tab_name() cover both places. A tab that is not in the holder has index -1 and gives an
    // empty caption.
    QString caption_of(const Tab* tab) {
        return win().tab_holder()->tabText(win().tab_holder()->indexOf(TabProbe::tab_widget(*tab)));
    }
    // File > Rename, through the menu bar and the File menu.
    void choose_rename_from_file_menu() {
        QMenuBar* bar = win().menubar();
        QTest::mouseClick(
            bar, Qt::LeftButton, {},
            bar->actionGeometry(win().file_menu_actions().menu_file->menuAction()).center());
        choose(win().file_menu_actions().menu_file, win().file_menu_actions().action_rename_menu);
    }
    // Press and release are sent apart but at one point, since the window notes the tab under the
    // press and opens the popup only when the release comes over the same tab.
    void right_click_caption(int index) {
        QTabBar* bar = win().tab_holder()->tabBar();
        const QPoint at = bar->tabRect(index).center();
        QTest::mousePress(bar, Qt::RightButton, {}, at);
        QTest::mouseRelease(bar, Qt::RightButton, {}, at);
    }

private Q_SLOTS:
    void initTestCase() { log_ = std::make_unique<qvn_test::LogCapture>(); }
    void init() {
        w = std::make_unique<tabs_test::Window>();
        // Clicks are aimed by the geometry of menus and captions, so the window must be on screen
        // before a test starts.
        QVERIFY(QTest::qWaitForWindowExposed(w->win.get()));
    }
    void cleanup() { w.reset(); }

    // The tabs are "Sheet" and then "Other", which is current and gets the new name. `caption` is
    // what both the tab and the holder must show afterwards.
    void rename_from_the_file_menu_data() {
        QTest::addColumn<QString>("typed"); // null: Cancel
        QTest::addColumn<QString>("caption");
        QTest::newRow("a new name") << "Report"
                                    << "Report";
        QTest::newRow("another tab's name is numbered") << "Sheet"
                                                        << "Sheet 2";
        // The tab's present name counts as taken during its own rename, so confirming "Other"
        // unchanged gives "Other 2".
        QTest::newRow("its own name is numbered too") << "Other"
                                                      << "Other 2";
        QTest::newRow("empty becomes the default name") << ""
                                                        << "Sheet 2";
        QTest::newRow("cleaned") << "a/b"
                                 << "a_b";
        QTest::newRow("cancel changes nothing") << QString() << "Other";
    }
    void rename_from_the_file_menu() {
        QFETCH(QString, typed);
        QFETCH(QString, caption);
        ProbeTab* sheet = add_probe(QStringLiteral("Sheet"));
        ProbeTab* other = add_probe(QStringLiteral("Other"));
        QCOMPARE(keeper().get_current_tab(), other);
        // The spy and the hand are both set up before the command, as the dialog opens, is
        // answered and closes within it.
        QSignalSpy requests(app_status_glbl().signals_.get(), &EventHub::_on_rename_tab);
        RenameHand hand(typed);
        choose_rename_from_file_menu();
        QCOMPARE(hand.seen.size(), 1);
        QCOMPARE(hand.seen[0].title, QStringLiteral("Rename Tab"));
        QCOMPARE(hand.seen[0].label, QString());
        QCOMPARE(hand.seen[0].text, QStringLiteral("Other"));
        QCOMPARE(hand.seen[0].parent, w->win.get());
        QCOMPARE(caption_of(other), caption);
        QCOMPARE(other->tab_name(), caption);
        QCOMPARE(sheet->tab_name(), QStringLiteral("Sheet"));
        // The text goes to the keeper as typed; Cancel sends nothing.
        QCOMPARE(requests.size(), typed.isNull() ? 0 : 1);
        // After Cancel there is no request to index. Otherwise the request holds the raw text, so
        // cleaning and numbering come after it: for "a/b" it carries "a/b" while the caption ends
        // up as "a_b".
        if (!typed.isNull()) {
            QCOMPARE(requests[0][0].toInt(), other->tab_id);
            QCOMPARE(requests[0][1].toString(), typed);
        }
    }

    void rename_without_a_current_tab_opens_nothing() {
        QCOMPARE(win().tab_holder()->count(), 0);
        QSignalSpy requests(app_status_glbl().signals_.get(), &EventHub::_on_rename_tab);
        RenameHand hand(QStringLiteral("x"));
        choose_rename_from_file_menu();
        QVERIFY(qvn_test::look_when_timer_fires(50)); // a dialog would have shown by now
        QVERIFY(hand.seen.isEmpty());
        QCOMPARE(requests.size(), 0);
    }

    // The window's own entries come in the order save, save as, rename, close, whatever order a
    // tab names them in: {"rename", "save"} still lists save first. Close needs no name and ends
    // the list in each row.
    void caption_popup_data() {
        QTest::addColumn<bool>("own_action");
        QTest::addColumn<QStringList>("names"); // {"-"}: none
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("own command, then the window's in their fixed order")
            << true << QStringList{"rename", "save"}
            << QStringList{"probe_command", "action_main_save_0", "action_main_rename_0",
                           "action_main_close_1"};
        QTest::newRow("all three names")
            << false << QStringList{"save_as", "rename", "save"}
            << QStringList{"action_main_save_0", "action_main_save_as_0", "action_main_rename_0",
                           "action_main_close_1"};
        QTest::newRow("own command only")
            << true << QStringList{"-"} << QStringList{"probe_command", "action_main_close_1"};
        // "close" adds no second Close entry, and "Save" does not match "save", since names are
        // compared with their case.
        QTest::newRow("names the popup does not offer")
            << false << QStringList{"help", "close", "Save"} << QStringList{"action_main_close_1"};
        QTest::newRow("nothing") << false << QStringList{"-"} << QStringList{"action_main_close_1"};
    }
    void caption_popup() {
        QFETCH(bool, own_action);
        QFETCH(QStringList, names);
        QFETCH(QStringList, entries);
        ProbeTab* first = add_probe(QStringLiteral("First"));
        add_probe(QStringLiteral("Second"));
        auto* own = new QAction(QStringLiteral("Probe command"), w->win.get());
        own->setObjectName(QStringLiteral("probe_command"));
        // "-" turns into std::nullopt, a tab that gives no names at all, which is kept apart from
        // an empty list.
        first->right_click = {names == QStringList{"-"} ? std::nullopt : std::optional(names),
                              own_action ? std::optional(QList<QAction*>{own}) : std::nullopt};
        // The second tab is current at first, so the check after the click proves that a right
        // click also selects the tab under it.
        QCOMPARE(win().tab_holder()->currentIndex(), 1);
        right_click_caption(0);
        QMenu* popup = win().tab_places().popup_menu_tab_widget;
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(names_of(popup->actions()), entries);
        QCOMPARE(keeper().get_current_tab(), first);
        popup->hide();
    }

    void rename_from_the_caption_popup() {
        ProbeTab* first = add_probe(QStringLiteral("First"));
        add_probe(QStringLiteral("Second"));
        first->right_click = {QStringList{QStringLiteral("rename")}, std::nullopt};
        right_click_caption(0);
        RenameHand hand(QStringLiteral("Quarterly"));
        choose(win().tab_places().popup_menu_tab_widget,
               win().file_menu_actions().action_rename_menu);
        QCOMPARE(hand.seen.size(), 1);
        // "Second" was current before the right click. The dialog shows "First" because the click
        // made that tab current before the rename ran.
        QCOMPARE(hand.seen[0].text, QStringLiteral("First"));
        QCOMPARE(caption_of(first), QStringLiteral("Quarterly"));
        QCOMPARE(first->tab_name(), QStringLiteral("Quarterly"));
    }

    // The name reaches the worksheet itself, which files and workers know it by.
    void rename_a_worksheet_from_its_caption() {
        auto df = quorvancore::DataFrame::read_csv_text(QStringLiteral("a\n1\n"), {});
        auto page = keeper().create_worksheet_page(
            {.conn_conf = std::make_shared<quorvancore::InMemoryConnConf>(QString(), df),
             .tab_name = QStringLiteral("Sales")});
        QVERIFY(page);
        WorksheetPage* sheet = page.get();
        keeper().add_tab(std::unique_ptr<Tab>(std::move(page)));
        add_probe(QStringLiteral("Other"));
        right_click_caption(0);
        RenameHand hand(QStringLiteral("Quarterly"));
        choose(win().tab_places().popup_menu_tab_widget,
               win().file_menu_actions().action_rename_menu);
        QCOMPARE(hand.seen.size(), 1);
        QCOMPARE(hand.seen[0].text, QStringLiteral("Sales"));
        QCOMPARE(caption_of(sheet), QStringLiteral("Quarterly"));
        // The caption could change alone, so the names kept behind the page are checked as well.
        QCOMPARE(sheet->wsm->tab_name(), QStringLiteral("Quarterly"));
        QCOMPARE(sheet->wsm->ws()->ws_name, QStringLiteral("Quarterly"));
    }

    void worksheet_caption_offers_save_and_rename_and_close_frees_it() {
        auto df = quorvancore::DataFrame::read_csv_text(QStringLiteral("a,b\n1,x\n2,y\n"), {});
        auto page = keeper().create_worksheet_page(
            {.conn_conf = std::make_shared<quorvancore::InMemoryConnConf>(QString(), df),
             .tab_name = QStringLiteral("Sales")});
        QVERIFY(page);
        // This copy outlasts the move of the page and the close, so the data can still be looked
        // at when the test ends.
        const auto wsm = page->wsm;
        wsm->ws()->set_df(df);
        const int id = page->tab_id;
        keeper().add_tab(std::unique_ptr<Tab>(std::move(page)));
        add_probe(QStringLiteral("Other"));
        right_click_caption(0);
        QMenu* popup = win().tab_places().popup_menu_tab_widget;
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(names_of(popup->actions()),
                 (QStringList{"action_main_save_0", "action_main_save_as_0", "action_main_rename_0",
                              "action_main_close_1"}));
        QCOMPARE(keeper().get_current_tab_id(), id);
        choose(popup, win().file_menu_actions().action_close);
        // The keeper still answers for the id of a closed tab, but with a DeletedTab; the cast
        // gives null for another kind of tab.
        QVERIFY(qobject_cast<DeletedTab*>(keeper().get_tab(id)));
        // Closing let go of the worksheet's data.
        QCOMPARE(wsm->ws()->df()->row_count(), 0);
    }

    void close_from_the_caption_popup() {
        ProbeTab* first = add_probe(QStringLiteral("First"));
        add_probe(QStringLiteral("Second"));
        const int id = first->tab_id;
        right_click_caption(0);
        choose(win().tab_places().popup_menu_tab_widget, win().file_menu_actions().action_close);
        QVERIFY(qobject_cast<DeletedTab*>(keeper().get_tab(id)));
        QCOMPARE(win().tab_holder()->count(), 1);
    }

    // A row names an action by its object name and says what one trigger must leave in the current
    // tab: the save modes received, in order, and the counts of copies and pastes.
    void commands_reach_the_current_tab_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QList<int>>("saves");
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("pastes");
        QTest::newRow("copy") << "action_main_copy" << QList<int>{} << 1 << 0;
        QTest::newRow("paste") << "action_main_paste" << QList<int>{} << 0 << 1;
        QTest::newRow("save") << "action_main_save_0" << QList<int>{SaveMode::SAVE} << 0 << 0;
        QTest::newRow("save from the toolbar")
            << "save_toolbar" << QList<int>{SaveMode::SAVE} << 0 << 0;
        QTest::newRow("save as") << "action_main_save_as_0" << QList<int>{SaveMode::SAVE_AS} << 0
                                 << 0;
        QTest::newRow("export data from the drop-down")
            << "action_main_export_data_1" << QList<int>{SaveMode::EXPORT_DATA} << 0 << 0;
        QTest::newRow("apply steps")
            << "action_main_apply_steps_0" << QList<int>{SaveMode::APPLY_STEPS} << 0 << 0;
    }
    void commands_reach_the_current_tab() {
        QFETCH(QString, command);
        QFETCH(QList<int>, saves);
        QFETCH(int, copies);
        QFETCH(int, pastes);
        // Added first, so it is in the background when the command runs; the last check shows that
        // nothing reached it.
        ProbeTab* other = add_probe(QStringLiteral("Other"));
        ProbeTab* tab = add_probe(QStringLiteral("Current"));
        tab->own_paste = true;
        auto* action = win().findChild<QAction*>(command);
        QVERIFY2(action, qPrintable(command));
        action->trigger();
        QCOMPARE(tab->saves, saves);
        QCOMPARE(tab->copies, copies);
        QCOMPARE(tab->pastes, pastes);
        QVERIFY(other->saves.isEmpty() && other->copies == 0 && other->pastes == 0);
    }

    // Explore opens first and takes index 0, Workers index 1. Hiding takes a caption out of the
    // holder but keeps the tab object, which is why both tabs can still be asked is_hidden_tab()
    // afterwards.
    void explore_close_and_workers_commands() {
        win().file_menu_actions().action_explore2_menu->trigger();
        Tab* explore = keeper().single_explore2_tab();
        QVERIFY(explore);
        QCOMPARE(keeper().get_current_tab(), explore);
        win().file_menu_actions().action_cloud->trigger();
        QCOMPARE(keeper().get_current_tab(), static_cast<Tab*>(keeper().single_fleet_tab()));
        QCOMPARE(win().tab_holder()->indexOf(TabProbe::tab_widget(*keeper().single_fleet_tab())),
                 1);
        // Close hides the Workers tab; a middle click on the Explore caption hides it too.
        win().file_menu_actions().action_close->trigger();
        QVERIFY(keeper().single_fleet_tab()->is_hidden_tab());
        QTabBar* bar = win().tab_holder()->tabBar();
        const QPoint at = bar->tabRect(0).center();
        QTest::mousePress(bar, Qt::MiddleButton, {}, at);
        QTest::mouseRelease(bar, Qt::MiddleButton, {}, at);
        QVERIFY(explore->is_hidden_tab());
        QCOMPARE(win().tab_holder()->count(), 0);
    }

    // The failure is reported by the uncaught-error hook; the window goes on taking commands.
    void a_failing_command_goes_to_the_error_hook() {
        ProbeTab* tab = add_probe(QStringLiteral("Current"));
        tab->copy_fails = true;
        log_->clear();
        // Must exist before the trigger: the error box is modal and would hold the test until
        // something closes it.
        qvn_test::ModalCloser boxes;
        win().file_menu_actions().action_copy_menu->trigger();
        QCOMPARE(boxes.seen.size(), 1);
        QVERIFY(boxes.seen[0].text.contains(QStringLiteral("Nothing selected to copy")));
        QVERIFY(log_->text().contains(QStringLiteral("Nothing selected to copy")));
        // With the failure switched off the same command must work: one copy is counted, and the
        // box from before is still the only one.
        tab->copy_fails = false;
        win().file_menu_actions().action_copy_menu->trigger();
        QCOMPARE(tab->copies, 1);
        QCOMPARE(boxes.seen.size(), 1);
    }
};

QVN_TEST_MAIN(TestMainWinTabCommands)
#include "test_mainwin_tab_commands.moc"
