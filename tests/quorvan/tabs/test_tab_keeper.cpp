// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the tab keeper's private members through TabKeeperProbe and a worksheet page's
// connection through support/worksheet_page_probe.h.
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"

#include "browser/browser_tab.h"
#include "cloud/cloud_fleet_mgr.h"
#include "cloud/fleet_tab.h"
#include "code/script_tab.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "platform/shared.h"
#include "scout/scout_tab.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTabWidget>
#include <QThread>

using namespace quorvan;
using shared::AppDef;

namespace {
constexpr TabCommand RUN{"run"};

// A worksheet page with unsaved work.
class UnsavedPage : public WorksheetPage {
public:
    using WorksheetPage::WorksheetPage;
    // Answers true without any edit being made, so the closing test gets its question from a page
    // over an empty frame.
    bool has_changes() override { return true; }
};

// Goes through create_worksheet_page, so a tab id is used up and the open-tab limit applies: at
// the limit the result is null. The page is not in the keeper's list yet; the caller owns it until
// it passes it to add_tab.
std::unique_ptr<WorksheetPage> in_memory_page(TabKeeper& keeper, const QString& name) {
    auto page =
        keeper.create_worksheet_page({.conn_conf = std::make_shared<quorvancore::InMemoryConnConf>(
                                          QString(), quorvancore::DataFrame::empty_frame()),
                                      .tab_name = name});
    return page;
}
} // namespace

// Drives a real main window's tab keeper and compares its list of tabs with what the tab holder
// and toolbar show. QTest runs init and cleanup around each test function, and around each row
// where a matching _data function supplies rows, so no tab, id or name carries over from one row
// to the next. Modal boxes would block a test, so a ModalCloser has to exist before the call that
// may raise one; it answers the box and records it in seen.
class TestTabKeeper : public QObject {
    Q_OBJECT
    std::unique_ptr<tabs_test::Window> window;
    // Read from the current window on each call, because init builds a new window for each run. A
    // pointer kept past cleanup would refer to a keeper that is gone.
    TabKeeper* keeper() { return window->win->tab_keeper(); }
    QTabWidget* holder() { return window->win->tab_holder(); }

    // Adds a worksheet page without loading anything.
    WorksheetPage* add_sheet(const QString& name) {
        // Must be called below the open-tab limit, since in_memory_page can return null there. The
        // page may end up with another name than the one given: a second "Sheet" becomes "Sheet
        // 2".
        auto page = in_memory_page(*keeper(), name);
        // Taken before the move, which empties the unique pointer. From add_tab on, the keeper
        // owns the page and the raw pointer holds only until the tab is closed.
        WorksheetPage* raw = page.get();
        keeper()->add_tab(std::unique_ptr<Tab>(std::move(page)));
        return raw;
    }

private Q_SLOTS:
    void init() {
        // The preferences are global and outlive the window, and two of the closing tests switch
        // this warning off. Setting it here keeps their choice from leaking into the next test.
        app_prefs_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(true);
        window = std::make_unique<tabs_test::Window>();
        // The keeper is tested on its own: the window's start-up (Explore, initial files, the
        // tutorial question) is the main window's and would open tabs and boxes mid-test.
        qvn_test::skip_start_up_tasks(*window->win);
    }
    // Loads run in jobs the window owns: they end before the window goes.
    void cleanup() {
        // Read the list afresh on each try: events handled while waiting may add or replace tabs.
        const auto loading = [this] {
            // A worksheet page counts as busy while its state is LOADING; other kinds of tab fail
            // the cast and are passed over.
            for (const auto& tab : keeper()->tab_list())
                if (auto* page = qobject_cast<WorksheetPage*>(tab.get());
                    page && TabProbe::state(*page) == TabState::LOADING)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!loading(), 60000);
        // Runs the event loop for another 50 ms, so that events posted by a load that has just
        // ended are handled while the window still exists.
        QTest::qWait(50);
        window.reset();
    }

    void ids_skip_refusals_and_singletons() {
        TabKeeper& k = *keeper();
        // The counter stands at 1 in a new window. With Explore opened in between, the sheet below
        // gets 3 and not 2, so ids must not be worked out by counting tabs.
        QCOMPARE(TabKeeperProbe::last_tab_id(k), 1);
        QCOMPARE(k.get_current_tab_id(), -1);
        QVERIFY(!k.get_current_tab());
        k.on_explore2();
        QCOMPARE(k.single_explore2_tab()->tab_id, AppDef::TAB_ID_EXPLORE);
        WorksheetPage* sheet = add_sheet(QStringLiteral("Sheet"));
        QCOMPARE(sheet->tab_id, 3);
        QCOMPARE(k.get_current_worksheet_page(), sheet);
        // The count is one past the last position, so there is no tab to name. The -1 returned is
        // also what get_current_tab_id gives with no tabs, and get_tab turns it into null, so the
        // two lookups can be chained.
        QCOMPARE(TabKeeperProbe::get_tab_id(k, holder()->count()), -1);
        QVERIFY(!k.get_tab(-1));
    }

    // The keeper's own commands reach a kind only through the opener registered for it: a
    // recording opener put in the kind's place receives the command and its values, and the
    // tab it opens is the one the keeper keeps and shows.
    void commands_open_kinds_through_their_registration_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariantMap>("args");
        QTest::newRow("explore") << "explore" << QVariantMap();
        QTest::newRow("workers") << "workers" << QVariantMap();
        // Settings is the row with values: they go in as two separate strings, and the opener must
        // get them back under these two keys.
        QTest::newRow("settings") << "settings"
                                  << QVariantMap{{"auto_config", "cfg.qvn"},
                                                 {"view_tab_name", "Regions"}};
    }
    void commands_open_kinds_through_their_registration() {
        QFETCH(QString, kind);
        QFETCH(QVariantMap, args);
        TabKeeper& k = *keeper();
        QList<QVariantMap> asked;
        Tab* opened = nullptr;
        // Registering a kind again replaces the window's own opener for it. The lambda refers to
        // locals of this test, so the kind must not be opened once the test function has returned.
        k.register_opener(kind, [&](const QVariantMap& given) -> Tab* {
            asked << given;
            opened = k.open_new<tabs_test::ProbeTab>(
                {.tab_name = QStringLiteral("Recorded"), .check_open_tab_limit = false});
            return opened;
        });
        // Each kind is reached through the keeper's public command rather than open_kind, so the
        // link between command and kind name is tested too.
        if (kind == QLatin1String("explore"))
            k.on_explore2();
        else if (kind == QLatin1String("workers"))
            k.on_cloud();
        else
            k.on_settings(args.value("auto_config").toString(),
                          args.value("view_tab_name").toString());
        // Exactly one request per command: a second one would mean that the keeper opened the kind
        // twice for a single call.
        QCOMPARE(asked.size(), 1);
        // Rows without values make no claim about what the opener receives.
        if (!args.isEmpty())
            QCOMPARE(asked.first(), args);
        QVERIFY(opened);
        QCOMPARE(k.get_current_tab(), opened);
        // Asked for as a plain Tab because the tab kept in the singleton's place is here a
        // ProbeTab, not the usual class of that kind.
        if (kind == QLatin1String("explore"))
            QCOMPARE(k.single_explore2_tab<Tab>(), opened);
        if (kind == QLatin1String("workers"))
            QCOMPARE(k.single_fleet_tab<Tab>(), opened);
        // A singleton is asked for once; showing it again needs no opener.
        if (kind == QLatin1String("explore")) {
            k.on_explore2();
            QCOMPARE(asked.size(), 1);
        }
    }

    void an_unregistered_kind_is_refused() {
        TabKeeper& k = *keeper();
        // Both counts are taken before the refused call, since the list and the holder are
        // separate and a half-opened tab could show up in either.
        const size_t listed = k.tab_list().size();
        const int shown = holder()->count();
        try {
            k.open_kind(QStringLiteral("sketch"));
            // Reached only if open_kind returns normally; the expected path leaves through the
            // exception, whose text has to name the kind.
            QFAIL("a kind nobody registered was opened");
        } catch (const AssertionError& e) {
            QVERIFY2(e.text.contains(QStringLiteral("sketch")), qPrintable(e.text));
        }
        QCOMPARE(k.tab_list().size(), listed);
        QCOMPARE(holder()->count(), shown);

        k.register_opener(QStringLiteral("sketch"), [&k](const QVariantMap& args) -> Tab* {
            return k.open_new<tabs_test::ProbeTab>({.tab_name = args.value("name").toString()});
        });
        // The same kind works as soon as an opener exists. The map is handed through unchanged:
        // "name" goes in as "Draft" and comes out as the tab's name.
        Tab* tab = k.open_kind(QStringLiteral("sketch"), {{"name", "Draft"}});
        QVERIFY(tab);
        QCOMPARE(tab->tab_name(), QStringLiteral("Draft"));
        QCOMPARE(k.get_current_tab(), tab);
        QCOMPARE(holder()->count(), shown + 1);
    }

    void increment_tab_name_data() {
        // A number is raised only when the name ends in a blank followed by nothing but digits;
        // otherwise " 2" is appended. "Sheet 9" becomes "Sheet 10", while "Sheet" becomes "Sheet
        // 2".
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("next");
        QTest::newRow("plain") << "Sheet"
                               << "Sheet 2";
        QTest::newRow("number") << "Sheet 9"
                                << "Sheet 10";
        // The digits are read as a value, so leading zeros are lost: 007 is 7 and the next is 8,
        // not 008.
        QTest::newRow("zeros") << "Sheet 007"
                               << "Sheet 8";
        QTest::newRow("width") << "Sheet 99"
                               << "Sheet 100";
        QTest::newRow("year") << "sales 2021"
                              << "sales 2022";
        // The last word is "1.5", which is not all digits, so the 5 is not raised to 6. The minus
        // sign in the next row has the same effect.
        QTest::newRow("decimal") << "Sheet 1.5"
                                 << "Sheet 1.5 2";
        QTest::newRow("negative") << "Sheet -3"
                                  << "Sheet -3 2";
        // Digits alone have no blank before them, so the whole name is kept and numbered. With a
        // leading blank, as in " 7" below, the number counts even though no word precedes it.
        QTest::newRow("bare number") << "2021"
                                     << "2021 2";
        // The appended text brings its own blank, which gives two blanks in a row; the name is not
        // trimmed first.
        QTest::newRow("trailing blank") << "Sheet "
                                        << "Sheet  2";
        QTest::newRow("leading blank") << " 7"
                                       << " 8";
        QTest::newRow("underscore") << "Sheet_4"
                                    << "Sheet_4 2";
        // Superscript two is a digit in some Unicode classifications, but it must not be read as a
        // number here.
        QTest::newRow("superscript")
            << QString::fromUtf8("Sheet \u00b2") << QString::fromUtf8("Sheet \u00b2 2");
        // Twenty nines are more than an unsigned 64-bit integer can hold (about 1.8e19), so the
        // increment must not go through one: the carry has to give a one followed by twenty zeros.
        QTest::newRow("huge") << "a 99999999999999999999"
                              << "a 100000000000000000000";
    }
    void increment_tab_name() {
        QFETCH(QString, name);
        QFETCH(QString, next);
        QCOMPARE(TabKeeperProbe::_increment_tab_name(name), next);
    }

    void unique_names_follow_the_list() {
        TabKeeper& k = *keeper();
        add_sheet(QStringLiteral("Sheet"));
        WorksheetPage* s3 = add_sheet(QStringLiteral("Sheet 3"));
        // "Sheet" is taken, the next candidate "Sheet 2" is free, and the search stops there
        // although "Sheet 3" exists: gaps are filled.
        QCOMPARE(TabKeeperProbe::_get_session_unique_tab_name(k, QStringLiteral("Sheet")),
                 QStringLiteral("Sheet 2"));
        WorksheetPage* s2 = add_sheet(QStringLiteral("Sheet"));
        QCOMPARE(s2->tab_name(), QStringLiteral("Sheet 2"));
        // The search starts from the name given: "Sheet 2" is taken, "Sheet 3" is taken, "Sheet 4"
        // is free.
        QCOMPARE(TabKeeperProbe::_get_session_unique_tab_name(k, QStringLiteral("Sheet 2")),
                 QStringLiteral("Sheet 4"));
        // Closing leaves an entry named "Sheet 2_deleted" in the list. This frees "Sheet 2" for
        // the next check, but the entry's new name is itself taken, as the check after that shows.
        k.close_tab(CloseTabOptions{.tab = s2});
        QCOMPARE(TabKeeperProbe::_get_session_unique_tab_name(k, QStringLiteral("Sheet")),
                 QStringLiteral("Sheet 2"));
        QCOMPARE(TabKeeperProbe::_get_session_unique_tab_name(k, QStringLiteral("Sheet 2_deleted")),
                 QStringLiteral("Sheet 2_deleted 2"));
        // A null name is treated as a request for "Sheet", which is taken, so it comes out
        // numbered.
        QCOMPARE(TabKeeperProbe::_get_session_unique_tab_name(k, QString()),
                 QStringLiteral("Sheet 2"));
        // Rename to the tab's own name numbers it; case matters.
        TabKeeperProbe::_on_rename_tab(k, s3->tab_id, QStringLiteral("Sheet 3"));
        QCOMPARE(s3->tab_name(), QStringLiteral("Sheet 4"));
        // The name is held by the tab and shown by the holder, and a rename has to change both.
        QCOMPARE(holder()->tabText(holder()->indexOf(TabProbe::tab_widget(*s3))),
                 QStringLiteral("Sheet 4"));
        TabKeeperProbe::_on_rename_tab(k, s3->tab_id, QStringLiteral("sheet"));
        QCOMPARE(s3->tab_name(), QStringLiteral("sheet"));
        // The script name is the sheet's name, a blank and the language. The language is matched
        // exactly: "sql" is known, while "SQL" throws instead of being folded to lower case.
        QCOMPARE(TabKeeperProbe::_generate_script_tab_name(k, QStringLiteral("sales"),
                                                           QStringLiteral("sql")),
                 QStringLiteral("sales sql"));
        QVERIFY_THROWS_EXCEPTION(quorvancore::NotImplementedError,
                                 TabKeeperProbe::_generate_script_tab_name(
                                     k, QStringLiteral("sales"), QStringLiteral("SQL")));
    }

    void names_from_paths_data() {
        // The name is the last path component without its leading dots and without its last
        // extension, then made unique in the session.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("csv") << "/data/orders.csv"
                             << "orders";
        // Backslashes separate folders whatever platform the test runs on, and only the last
        // extension goes, so "sales.2021" keeps its dot.
        QTest::newRow("windows") << "D:\\data\\sales.2021.csv"
                                 << "sales.2021";
        // Leading dots are stripped before the extension is looked for; otherwise ".profile" would
        // be all extension and leave no name.
        QTest::newRow("dot file") << "/home/u/.profile"
                                  << "profile";
        QTest::newRow("dots") << "/x/..data"
                              << "data";
        QTest::newRow("trailing dot") << "/x/report."
                                      << "report";
        QTest::newRow("two extensions") << "/x/archive.tar.gz"
                                        << "archive.tar";
        // A path that ends in a separator has an empty last component, and the fallback
        // "Worksheet" is used.
        QTest::newRow("folder") << "/data/exports/"
                                << "Worksheet";
        QTest::newRow("explore taken") << "/x/Explore.csv"
                                       << "Explore 2";
    }
    void names_from_paths() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        // Explore is opened and then closed so that its name is in use without the tab being
        // visible; the "explore taken" row depends on this and gets "Explore 2".
        keeper()->on_explore2();
        keeper()->close_tab(
            CloseTabOptions{.tab = keeper()->single_explore2_tab()}); // hidden still counts
        QCOMPARE(TabKeeperProbe::generate_tab_name_from_file_path(*keeper(), path), name);
        // No path at all gives "sheet", a different fallback from the "Worksheet" of a path
        // without a file name.
        QCOMPARE(TabKeeperProbe::generate_tab_name_from_file_path(*keeper(), std::nullopt),
                 QStringLiteral("sheet"));
    }

    // Each change takes every tab's commands out and puts only the current tab's back.
    void switching_moves_actions() {
        TabKeeper& k = *keeper();
        WorksheetPage* a = add_sheet(QStringLiteral("A"));
        // Tab::create does not draw an id by itself, so the counter is moved by hand, as the
        // keeper would do. Reusing the old value would give two tabs the same id.
        auto probe = Tab::create<tabs_test::ProbeTab>(
            ++TabKeeperProbe::last_tab_id(k), QStringLiteral("P"), [](tabs_test::ProbeTab& t) {
                // The action is declared while the tab is being made, so it already exists when
                // add_tab makes the tab current and puts its commands on the toolbar.
                TabProbe::create_action(t, RUN,
                                        {.text = QStringLiteral("Run"),
                                         .on_action = [] {},
                                         .location = TabActionLocation::TOOLBAR});
            });
        tabs_test::ProbeTab* p = probe.get();
        // The spy is set up after sheet A was added and before the probe is, so the count of 1
        // below belongs to the probe's arrival alone.
        QSignalSpy toggles(app_status_glbl().signals_.get(),
                           &EventHub::_on_main_frame_toggle_actions);
        k.add_tab(std::unique_ptr<Tab>(std::move(probe)));
        QCOMPARE(TabKeeperProbe::active_tab_id(k), p->tab_id);
        QCOMPARE(TabKeeperProbe::previous_tab_id(k), a->tab_id);
        QVERIFY(TabProbe::has_focus(*p));
        QVERIFY(!TabProbe::has_focus(*a));
        QAction* run = TabProbe::_find_action(*p, RUN)->toolbar_action;
        QVERIFY(window->win->toolbar()->actions().contains(run));
        QCOMPARE(toggles.count(), 1);
        QCOMPARE(toggles.last().at(0).toStringList(), p->get_main_frame_actions_to_hide());
        // The switch is made on the holder, as a click on a tab would do, so the keeper has to
        // notice it and move the actions by itself.
        holder()->setCurrentWidget(TabProbe::tab_widget(*a));
        QVERIFY(!window->win->toolbar()->actions().contains(run));
        QVERIFY(TabProbe::has_focus(*a));
        // Right-click pair of a missing position.
        const auto pair = k.get_get_tab_name_right_click_actions(42);
        // Position 42 is beyond the two tabs; both halves of the pair are empty instead of the
        // lookup failing.
        QVERIFY(!pair.first && !pair.second);
    }

    void closing_asks_for_unsaved_work_data() {
        QTest::addColumn<bool>("warn");
        QTest::addColumn<int>("reply");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("questions");
        QTest::newRow("no keeps") << true << int(QMessageBox::No) << false << 1;
        QTest::newRow("yes closes") << true << int(QMessageBox::Yes) << true << 1;
        // With the warning off no box appears, so the reply No has no effect and the page closes.
        QTest::newRow("setting off") << false << int(QMessageBox::No) << true << 0;
    }
    void closing_asks_for_unsaved_work() {
        QFETCH(bool, warn);
        QFETCH(int, reply);
        QFETCH(bool, closed);
        QFETCH(int, questions);
        app_prefs_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(warn);
        TabKeeper& k = *keeper();
        ++TabKeeperProbe::last_tab_id(k);
        // Built directly because create_worksheet_page makes a plain WorksheetPage and could not
        // give the subclass that reports changes. The id was moved on just above for the same
        // reason as in any page made by hand.
        auto page =
            Tab::create<UnsavedPage>(TabKeeperProbe::last_tab_id(k), QStringLiteral("sales"),
                                     std::make_shared<quorvancore::InMemoryConnConf>(
                                         QString(), quorvancore::DataFrame::empty_frame()),
                                     nullptr, nullptr, nullptr, QString());
        const int id = page->tab_id;
        k.add_tab(std::unique_ptr<Tab>(std::move(page)));
        qvn_test::ModalCloser boxes(
            qvn_test::ModalCloser::click(QMessageBox::StandardButton(reply)));
        // Only asks and closes nothing, so the page is still there for close_current_tab. Each of
        // the two calls raises its own box, hence questions * 2: one question per call gives two
        // boxes, the first about the app and the second about the worksheet.
        const bool may_quit = k.can_safely_close_tabs();
        k.close_current_tab();
        QCOMPARE(boxes.seen.size(), questions * 2);
        if (questions) {
            QCOMPARE(boxes.seen[0].title, QStringLiteral("Not Saved"));
            QCOMPARE(
                boxes.seen[0].text,
                QStringLiteral("You have unsaved work.\n\nDo you still want to close the app?"));
            QCOMPARE(boxes.seen[1].text,
                     QStringLiteral("Worksheet is not saved.\n\nDo you still want to close it?"));
            // No is the default, so pressing Enter by accident keeps the unsaved work.
            QCOMPARE(boxes.seen[1].default_button, QMessageBox::No);
        }
        QCOMPARE(may_quit, closed);
        Tab* entry = k.get_tab(id);
        // A closed tab's id stays valid in the list: it now leads to a DeletedTab that carries the
        // old name with "_deleted" added. Code that holds an id must therefore check what kind of
        // entry it gets back.
        QCOMPARE(bool(qobject_cast<DeletedTab*>(entry)), closed);
        if (closed) {
            QCOMPARE(entry->tab_name(), QStringLiteral("sales_deleted"));
            QCOMPARE(TabProbe::state(*entry), TabState::DELETED);
            QVERIFY(!TabKeeperProbe::get_tab_by_name(k, QStringLiteral("sales")));
            QVERIFY(k.get_active_wsm_list().isEmpty());
            QVERIFY(window->win->toolbar()->isVisible());
        }
    }

    void singletons_are_only_hidden() {
        TabKeeper& k = *keeper();
        k.on_explore2();
        k.on_cloud();
        FleetTab* fleet = k.single_fleet_tab();
        // With Explore at position 0 the fleet tab goes right after it. Once Explore is hidden the
        // same command puts it at 0.
        QCOMPARE(holder()->indexOf(TabProbe::tab_widget(*fleet)), 1);
        add_sheet(QStringLiteral("A"));
        // Taken with both singletons and the sheet open; an unchanged size after the two closes
        // shows that they stay listed and are not replaced.
        const size_t entries = k.tab_list().size();
        k.close_tab(CloseTabOptions{.tab = k.single_explore2_tab()});
        k.close_tab(CloseTabOptions{.tab = fleet});
        QCOMPARE(k.tab_list().size(), entries);
        QVERIFY(k.single_explore2_tab()->is_hidden_tab());
        QCOMPARE(k.get_tab(AppDef::TAB_ID_EXPLORE), k.single_explore2_tab());
        // Being listed and being shown are separate: the tab is still found by its id, but it has
        // no position in the holder.
        QVERIFY(!TabKeeperProbe::_get_tab_index_of(k, k.single_explore2_tab()));
        k.on_cloud(); // Explore hidden: at the front
        QCOMPARE(holder()->indexOf(TabProbe::tab_widget(*fleet)), 0);
        k.on_explore2(); // appended
        QCOMPARE(holder()->indexOf(TabProbe::tab_widget(*k.single_explore2_tab())),
                 holder()->count() - 1);
        QCOMPARE(k.get_current_tab(), static_cast<Tab*>(k.single_explore2_tab()));
        // The same object comes back, so whatever the tab held before it was hidden is still
        // there.
        QCOMPARE(k.single_fleet_tab(), fleet);
    }

    void paste_reads_a_table_from_the_clipboard_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("columns");
        // A value of -1 marks the rows where nothing can be pasted and a box is expected instead
        // of a page.
        QTest::addColumn<int>("rows");
        QTest::newRow("copy of a sheet") << "a\tb\n1\tx\n2\ty\n" << QStringList{"a", "b"} << 2;
        // Column b has a heading but no value in either row, so it is left out; both rows stay
        // because a has values.
        QTest::newRow("empty column dropped") << "a\tb\n1\t\n2\t\n" << QStringList{"a"} << 2;
        // Text without tabs is one column: the first line is its heading and the second its single
        // row.
        QTest::newRow("one column") << "just text\nmore" << QStringList{"just text"} << 1;
        // A heading without any row below it counts as nothing to paste, the same as an empty
        // clipboard.
        QTest::newRow("header only") << "a\tb" << QStringList{} << -1;
        QTest::newRow("empty") << "" << QStringList{} << -1;
    }
    void paste_reads_a_table_from_the_clipboard() {
        QFETCH(QString, text);
        QFETCH(QStringList, columns);
        QFETCH(int, rows);
        QApplication::clipboard()->setText(text);
        qvn_test::ModalCloser boxes;
        keeper()->on_paste();
        if (rows < 0) {
            QCOMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen[0].text, QStringLiteral("Nothing to paste"));
            QVERIFY(keeper()->tab_list().empty());
            return;
        }
        WorksheetPage* page = keeper()->get_current_worksheet_page();
        QVERIFY(page);
        QCOMPARE(page->tab_name(), QStringLiteral("Sheet"));
        // An in-memory connection shows that the pasted table is held by the page itself and not
        // read from a file.
        auto* in_memory = dynamic_cast<quorvancore::InMemoryConnConf*>(
            WorksheetPageProbe::conn_conf(*page).get());
        QVERIFY(in_memory);
        // Parses the clipboard a second time with the keeper's own function, since pasting does
        // not clear it. The columns and rows are checked on this frame, not on the page's.
        const auto df = TabKeeperProbe::_create_df_from_clipboard();
        QCOMPARE(df->columns(), columns);
        QCOMPARE(int(df->row_count()), rows);
        keeper()->on_paste();
        QCOMPARE(keeper()->get_current_tab()->tab_name(), QStringLiteral("Sheet 2"));
    }

    void paste_on_explore_never_reads_the_clipboard() {
        // A valid table is put there on purpose: if paste read the clipboard, a sheet would open
        // instead of the message.
        QApplication::clipboard()->setText(QStringLiteral("a\tb\n1\t2\n"));
        keeper()->on_explore2();
        qvn_test::ModalCloser boxes;
        keeper()->on_paste();
        QCOMPARE(keeper()->tab_list().size(), size_t(1));
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].text, QStringLiteral("Please copy an item first before pasting"));
    }

    void open_tab_limit_counts_live_tabs() {
        TabKeeper& k = *keeper();
        k.on_explore2();
        k.close_tab(CloseTabOptions{.tab = k.single_explore2_tab()});
        // Adds one sheet fewer than the limit. With the 30 from the message that is 29 sheets, and
        // the hidden Explore tab makes 30, so a hidden singleton takes up a place.
        for (int i = 1; i < AppDef::MAX_OPEN_WS; ++i)
            add_sheet(QStringLiteral("S"));
        qvn_test::ModalCloser boxes;
        const int before = TabKeeperProbe::last_tab_id(k);
        QVERIFY(!in_memory_page(k, QStringLiteral("x")));
        // A refused request still uses up an id, so gaps in the numbering are normal.
        QCOMPARE(TabKeeperProbe::last_tab_id(k), before + 1);
        QCOMPARE(boxes.seen.at(0).text.contains(
                     QStringLiteral("You can have a maximum of 30 number of worksheets.")),
                 true);
        // The closed sheet leaves a DeletedTab in the list, but that does not count towards the
        // limit, so one more page can be made.
        k.close_current_tab();
        QVERIFY(in_memory_page(k, QStringLiteral("x")));
    }

    // A replacement whose old tab was closed meanwhile loads nothing.
    void replace_checks_the_old_tab() {
        TabKeeper& k = *keeper();
        WorksheetPage* old = add_sheet(QStringLiteral("sales"));
        const int old_id = old->tab_id;
        k.close_tab(CloseTabOptions{.tab = old});
        const size_t entries = k.tab_list().size();
        qvn_test::ModalCloser boxes;
        // The old id now leads to a DeletedTab. The request has to stop before a page is added, so
        // the list keeps its size and the user sees one box.
        TabKeeperProbe::_on_replace_worksheet_page(
            k, old_id, nullptr,
            std::make_shared<quorvancore::InMemoryConnConf>(QString(),
                                                            quorvancore::DataFrame::empty_frame()),
            nullptr, nullptr, {}, false);
        QCOMPARE(k.tab_list().size(), entries);
        QCOMPARE(boxes.seen.size(), 1);
    }

    void replace_finished_swaps_and_keeps_names_data() {
        QTest::addColumn<bool>("replicate");
        QTest::addColumn<bool>("success");
        QTest::newRow("replace") << false << true;
        QTest::newRow("replicate") << true << true;
        QTest::newRow("failed") << false << false;
    }
    void replace_finished_swaps_and_keeps_names() {
        QFETCH(bool, replicate);
        QFETCH(bool, success);
        TabKeeper& k = *keeper();
        // Puts "sales" at position 2 with neighbours on both sides, so a page that lands in the
        // wrong place shows up in the index checks.
        for (const char* n : {"a", "b", "sales", "d", "e"})
            add_sheet(QString::fromLatin1(n));
        WorksheetPage* old = qobject_cast<WorksheetPage*>(
            TabKeeperProbe::get_tab_by_name(k, QStringLiteral("sales")));
        auto fresh_page = in_memory_page(k, QStringLiteral("Sheet"));
        fresh_page->set_tab_name(TabKeeperProbe::_get_session_unique_tab_name(k, old->tab_name()));
        WorksheetPage* fresh = fresh_page.get();
        // Same positions as a real request: a replacement takes the old page's place at 2 and
        // pushes it to 3, while a copy goes right after it at 3.
        k.add_tab(std::unique_ptr<Tab>(std::move(fresh_page)), replicate ? 3 : 2);
        QCOMPARE(holder()->indexOf(TabProbe::tab_widget(*fresh)), replicate ? 3 : 2);
        QCOMPARE(fresh->tab_name(), QStringLiteral("sales 2"));
        const int fresh_id = fresh->tab_id;
        // Sends the answer that a page gives after loading, without a load, so that the failed
        // case can be tested as well.
        app_status_glbl().signals_->on_replace_worksheet_page_finished(old->tab_id, fresh_id,
                                                                       success, replicate);
        // On failure the new page is deleted, and the old one slides back from 3 to 2 with its
        // name untouched.
        if (!success) {
            QVERIFY(qobject_cast<DeletedTab*>(k.get_tab(fresh_id)));
            QCOMPARE(holder()->indexOf(TabProbe::tab_widget(*old)), 2);
            QCOMPARE(TabKeeperProbe::get_tab_by_name(k, QStringLiteral("sales")), old);
        } else if (replicate) {
            QCOMPARE(TabKeeperProbe::get_tab_by_name(k, QStringLiteral("sales 2")), fresh);
            QCOMPARE(TabKeeperProbe::get_tab_by_name(k, QStringLiteral("sales")), old);
        } else {
            // The new page can take over the name "sales" only because the old tab has given it
            // up; its position stays 2 as the old tab behind it goes.
            QCOMPARE(TabKeeperProbe::get_tab_by_name(k, QStringLiteral("sales")), fresh);
            QCOMPARE(holder()->indexOf(TabProbe::tab_widget(*fresh)), 2);
        }
    }

    // The whole road: the new page loads its source in a job and answers once it has loaded.
    void replacement_answers_after_its_load_data() {
        QTest::addColumn<bool>("replicate");
        QTest::addColumn<bool>("loads");
        QTest::newRow("replace, loaded") << false << true;
        QTest::newRow("replicate, loaded") << true << true;
        QTest::newRow("replace, load fails") << false << false;
        QTest::newRow("replicate, load fails") << true << false;
    }
    void replacement_answers_after_its_load() {
        QFETCH(bool, replicate);
        QFETCH(bool, loads);
        TabKeeper& k = *keeper();
        add_sheet(QStringLiteral("a"));
        WorksheetPage* old = add_sheet(QStringLiteral("sales"));
        const int old_id = old->tab_id;
        const QString path = qvn_test::fresh_home().path() + QStringLiteral("/replacement.csv");
        // The rows share one path, so a file left by an earlier row would make the "load fails"
        // rows succeed.
        QFile::remove(path);
        if (loads) {
            // The file is closed at the end of this block, which flushes it before the page's job
            // reads it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("a,b\n1,2\n");
        }
        qvn_test::ModalCloser boxes;
        TabKeeperProbe::_on_replace_worksheet_page(
            k, old_id, nullptr, std::make_shared<quorvancore::LocalFileConnConf>(path), nullptr,
            nullptr, {}, replicate);
        // The new page is added and made current at once, before its source is read, so it can be
        // checked here while it may still be loading.
        WorksheetPage* fresh = k.get_current_worksheet_page();
        QVERIFY(fresh && fresh != old);
        const int fresh_id = fresh->tab_id;
        // The tabs are a at 0 and sales at 1. A replacement goes in at 1 and moves sales to 2; a
        // copy goes in at 2.
        QCOMPARE(holder()->indexOf(TabProbe::tab_widget(*fresh)), replicate ? 2 : 1);
        QTRY_VERIFY_WITH_TIMEOUT(TabProbe::state(*fresh) != TabState::LOADING, 60000);
        if (!loads) {
            // No answer: both pages stay, the old one as it was, and the user was told why.
            QCOMPARE(k.get_tab(fresh_id), fresh);
            QCOMPARE(fresh->tab_name(), QStringLiteral("sales 2"));
            QCOMPARE(holder()->count(), 3);
            QCOMPARE(k.get_tab(old_id), old);
            QCOMPARE(holder()->indexOf(TabProbe::tab_widget(*old)), replicate ? 1 : 2);
            QCOMPARE(old->tab_name(), QStringLiteral("sales"));
            QCOMPARE(boxes.seen.size(), 1);
            // The first lines say what failed and why.
            QVERIFY2(boxes.seen[0].text.contains(
                         QStringLiteral("Could not load replacement.csv. File not found: ")),
                     qPrintable(boxes.seen[0].text));
            QVERIFY2(boxes.seen[0].detailed_text.contains(QStringLiteral("File not found")),
                     qPrintable(boxes.seen[0].detailed_text));
            return;
        }
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(k.get_tab(fresh_id), fresh);
        if (replicate) {
            QCOMPARE(k.get_tab(old_id), old);
            QCOMPARE(fresh->tab_name(), QStringLiteral("sales 2"));
            QCOMPARE(holder()->count(), 3);
        } else {
            // The old tab is closed only now that the new data is there, which is why a failed
            // load above costs the user nothing. Of the three tabs in the holder two remain.
            QVERIFY(qobject_cast<DeletedTab*>(k.get_tab(old_id)));
            QCOMPARE(fresh->tab_name(), QStringLiteral("sales"));
            QCOMPARE(holder()->indexOf(TabProbe::tab_widget(*fresh)), 1);
            QCOMPARE(holder()->count(), 2);
        }
    }

    // A worksheet taken out of the holder or closed under its code tab: the apply fails as an
    // uncaught error (heading, trace, log), nothing is recorded and the code tab stays open.
    void apply_code_to_a_hidden_sheet_is_refused_data() {
        QTest::addColumn<bool>("closed");
        QTest::newRow("removed from the holder") << false;
        QTest::newRow("closed") << true;
    }
    void apply_code_to_a_hidden_sheet_is_refused() {
        QFETCH(bool, closed);
        TabKeeper& k = *keeper();
        WorksheetPage* sheet = add_sheet(QStringLiteral("sales"));
        const int sheet_id = sheet->tab_id;
        // The application makes the worker manager at start-up; a code tab asks it.
        CloudAppManagerFactory::create_singleton(window->win.get());
        // Opens a code tab for the sheet and makes it current, which is how the test gets hold of
        // it on the next line.
        app_status_glbl().signals_->on_create_script_tab(sheet);
        Tab* script = k.get_current_tab();
        QVERIFY(qobject_cast<ScriptTab*>(script));
        // Counted before the sheet is taken away, to show later that the refused code added no
        // step.
        const qsizetype steps = sheet->wsm->ws()->step_list().size();
        if (closed)
            k.delete_tab(sheet);
        else
            TabKeeperProbe::remove_tab(k, sheet);
        const QString refusal = QStringLiteral("Cannot apply code to removed worksheet tab. Please "
                                               "load data into a new worksheet and try again.");
        qvn_test::LogCapture log;
        qvn_test::ModalCloser boxes;
        // The request names both tabs by id, so it can still be sent after the sheet has gone. The
        // error does not come back to the sender; it is reported through the box and the log.
        app_status_glbl().signals_->on_apply_code(sheet_id, script->tab_id,
                                                  QStringLiteral("df = df"), false,
                                                  QStringLiteral("sales"), false);
        QCOMPARE(boxes.seen.size(), 1);
        // The text between the heading and the refusal is left open, so only its start and end are
        // compared.
        QVERIFY2(boxes.seen[0].text.startsWith(QStringLiteral("An error occurred:\n\n")) &&
                     boxes.seen[0].text.endsWith(refusal),
                 qPrintable(boxes.seen[0].text));
        QVERIFY2(boxes.seen[0].detailed_text.startsWith(
                     QStringLiteral("Traceback (most recent call last):\n")) &&
                     boxes.seen[0].detailed_text.endsWith(QStringLiteral("MemoryError: ") +
                                                          refusal + QLatin1Char('\n')),
                 qPrintable(boxes.seen[0].detailed_text));
        QVERIFY(log.messages(QStringLiteral("ERROR")).contains(QStringLiteral("Error:")));
        QCOMPARE(k.get_tab(script->tab_id), script); // stays open
        // Read only when the sheet was merely removed from the holder; after delete_tab the
        // pointer must not be used.
        if (!closed)
            QCOMPARE(sheet->wsm->ws()->step_list().size(), steps);
    }

    void help_is_found_by_kind() {
        TabKeeper& k = *keeper();
        // A lookup by name would find this worksheet and show it instead of the help tab.
        add_sheet(AppDef::HELP_TAB_NAME); // a user's own tab of that name
        app_status_glbl().signals_->on_open_help();
        auto* help = qobject_cast<HelpTab*>(k.get_current_tab());
        QVERIFY(help);
        const int counter = TabKeeperProbe::last_tab_id(k);
        app_status_glbl().signals_->on_open_help();
        QCOMPARE(k.get_current_tab(), static_cast<Tab*>(help));
        // The second request shows the tab that is already open and draws no id.
        QCOMPARE(TabKeeperProbe::last_tab_id(k), counter);
    }

    void failed_transfer_tab_leaves_the_list() {
        TabKeeper& k = *keeper();
        qvn_test::ModalCloser boxes;
        // A null definition makes opening fail, and the tab must leave the list entirely, without
        // even a DeletedTab entry.
        app_status_glbl().signals_->on_file_transfer_request(nullptr); // the tab cannot open
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(
            boxes.seen[0].text.contains(QStringLiteral("Could not start file transfer request")),
            true);
        QVERIFY(k.tab_list().empty());
        const auto def = std::make_shared<quorvancore::FileTransferDef>();
        app_status_glbl().signals_->on_file_transfer_request(def);
        app_status_glbl().signals_->on_file_transfer_request(def);
        // The second of two requests gets the number 2 and not 3, so the failed first request
        // holds no name.
        QCOMPARE(k.get_current_tab()->tab_name(), QStringLiteral("File Transfer 2"));
        // Each tab's preparation fails for an empty definition and says so in a box.
        QTRY_COMPARE(boxes.seen.size(), 3);
    }

    // Only the application's own temporary files go after opening.
    void delete_after_open_only_in_temp_folder() {
        const QString temp = quorvancore::CoreDef::TEMP_FOLDER() + QStringLiteral("/made.csv");
        const QString own = qvn_test::fresh_home().path() + QStringLiteral("/mine.csv");
        for (const QString& p : {temp, own}) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("a,b\n1,2\n");
        }
        // Both files are opened with the same flag set, so their folder is the only thing that
        // decides whether they are deleted. The temporary one goes last, to be the current page
        // below.
        app_status_glbl().signals_->on_open_worksheet_page(own, QString(), true);
        app_status_glbl().signals_->on_open_worksheet_page(temp, QString(), true);
        WorksheetPage* page = keeper()->get_current_worksheet_page();
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(TabProbe::state(*page) != TabState::LOADING, 60000);
        // Deletion may come a little after the state changes, so it is waited for and not checked
        // once.
        QTRY_VERIFY(!QFile::exists(temp));
        QVERIFY(QFile::exists(own));
        QCOMPARE(page->tab_name(), QStringLiteral("made"));
    }

    // The request from a job thread runs on the GUI thread, after the emitter returned.
    void replace_request_from_a_job_thread_is_queued() {
        TabKeeper& k = *keeper();
        WorksheetPage* old = add_sheet(QStringLiteral("sales"));
        const size_t before = k.tab_list().size();
        // The thread is given the id by value and not the page, because the page belongs to the
        // GUI thread.
        std::unique_ptr<QThread> job(QThread::create([id = old->tab_id] {
            app_status_glbl().signals_->on_replace_worksheet_page(
                id, nullptr,
                std::make_shared<quorvancore::InMemoryConnConf>(
                    QString(), quorvancore::DataFrame::empty_frame()),
                nullptr, nullptr, {}, true);
        }));
        job->start();
        // Waiting for the thread does not run this thread's event loop, so the queued request
        // cannot have been handled yet and the list still has its old size. The retry after it
        // runs the loop and lets the page appear.
        job->wait();
        QCOMPARE(k.tab_list().size(), before);
        QTRY_COMPARE(k.tab_list().size(), before + 1);
        QCOMPARE(k.get_current_tab()->tab_name(), QStringLiteral("sales 2"));
    }

    // The keeper asks the kind what closing means; it never tells kinds apart itself.
    void closing_follows_what_the_kind_answers_data() {
        QTest::addColumn<bool>("warn");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("question");
        QTest::addColumn<bool>("default_yes");
        QTest::addColumn<int>("reply");
        QTest::addColumn<bool>("only_hides");
        QTest::addColumn<int>("asked_kind");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<QString>("outcome"); // "deleted", "hidden" or "kept"
        // The reply column is declared as int, and QTest requires each value to have its column's
        // exact type, so the button values are converted here.
        const int yes = QMessageBox::Yes, no = QMessageBox::No;
        QTest::newRow("question, Yes closes")
            << true << true << true << false << yes << false << 1 << 1 << "deleted";
        QTest::newRow("question, No keeps")
            << true << true << true << false << no << false << 1 << 1 << "kept";
        // The default only selects the button that is active at first; the user's No still keeps
        // the tab.
        QTest::newRow("question with Yes as default")
            << true << true << true << true << no << false << 1 << 1 << "kept";
        QTest::newRow("no question")
            << true << true << false << false << no << false << 1 << 0 << "deleted";
        // With the preference off the kind is not even consulted, hence 0 for asked_kind. Leaving
        // out the confirmation in a single call is different: the kind is asked once, but its
        // question is not shown.
        QTest::newRow("warning off asks nobody")
            << false << true << true << false << no << false << 0 << 0 << "deleted";
        QTest::newRow("without confirmation the kind is asked, the user is not")
            << true << false << true << false << no << false << 1 << 0 << "deleted";
        // Hiding loses nothing, so there is no question; the tab leaves the holder but stays in
        // the list.
        QTest::newRow("a kind that only hides")
            << true << true << false << false << no << true << 1 << 0 << "hidden";
    }
    void closing_follows_what_the_kind_answers() {
        QFETCH(bool, warn);
        QFETCH(bool, confirm);
        QFETCH(bool, question);
        QFETCH(bool, default_yes);
        QFETCH(int, reply);
        QFETCH(bool, only_hides);
        QFETCH(int, asked_kind);
        QFETCH(int, boxes);
        QFETCH(QString, outcome);
        app_prefs_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(warn);
        TabKeeper& k = *keeper();
        auto* probe = k.open_new<tabs_test::ProbeTab>({.tab_name = QStringLiteral("P")});
        probe->only_hides = only_hides;
        if (question)
            probe->question = CloseQuestion{.title = QStringLiteral("Unsaved probe"),
                                            .text = QStringLiteral("Close the probe?"),
                                            .default_yes = default_yes};
        const int id = probe->tab_id;
        qvn_test::ModalCloser driver(
            qvn_test::ModalCloser::click(QMessageBox::StandardButton(reply)));
        // The tab is named by id here, while other tests pass a pointer; the confirmation flag
        // applies to this one call.
        k.close_tab(CloseTabOptions{.tab_id = id, .ask_close_confirmation = confirm});
        QCOMPARE(driver.seen.size(), boxes);
        if (boxes) {
            QCOMPARE(driver.seen[0].title, QStringLiteral("Unsaved probe"));
            QCOMPARE(driver.seen[0].text, QStringLiteral("Close the probe?"));
            QCOMPARE(driver.seen[0].default_button,
                     default_yes ? QMessageBox::Yes : QMessageBox::No);
        }
        // A deleted probe is disposed of from the event loop, so it can still be asked here.
        QCOMPARE(probe->questions_asked, asked_kind);
        Tab* entry = k.get_tab(id);
        if (outcome == QLatin1String("deleted")) {
            QVERIFY(qobject_cast<DeletedTab*>(entry));
            return;
        }
        // Kept and hidden tabs are both still the same entry; only the hidden flag and the
        // position in the holder tell them apart.
        QCOMPARE(entry, probe);
        QCOMPARE(probe->is_hidden_tab(), outcome == QLatin1String("hidden"));
        QCOMPARE(bool(TabKeeperProbe::_get_tab_index_of(k, probe)),
                 outcome == QLatin1String("kept"));
    }

    void freeing_resources_is_the_kinds() {
        TabKeeper& k = *keeper();
        auto* probe = k.open_new<tabs_test::ProbeTab>({.tab_name = QStringLiteral("P")});
        const int id = probe->tab_id;
        QCOMPARE(probe->freed, 0);
        // A QPointer turns null when its object is destroyed, so it can show the moment of
        // deletion where a raw pointer would dangle.
        QPointer<tabs_test::ProbeTab> gone = probe;
        TabKeeperProbe::_free_tab_resources(k, probe);
        QCOMPARE(gone->freed, 1); // the object itself goes later, from the event loop
        QVERIFY(qobject_cast<DeletedTab*>(k.get_tab(id)));
        QTRY_VERIFY(!gone);
    }

    // open_new: one id per request, a unique name, shown and current; a kind whose open()
    // says no or fails leaves nothing behind, not even its commands on the toolbar.
    void open_new_shows_or_leaves_nothing_data() {
        QTest::addColumn<QString>("open"); // "yes", "no" or "throws"
        QTest::addColumn<bool>("list_before_open");
        // With list_before_open the tab is already in the list while open() runs, so a refusal has
        // to take it out again. The rows run each outcome both ways to show that the end result is
        // the same.
        QTest::newRow("shown") << "yes" << false;
        QTest::newRow("shown, listed first") << "yes" << true;
        QTest::newRow("open says no") << "no" << false;
        QTest::newRow("open says no, listed first") << "no" << true;
        QTest::newRow("open fails") << "throws" << false;
        QTest::newRow("open fails, listed first") << "throws" << true;
    }
    void open_new_shows_or_leaves_nothing() {
        QFETCH(QString, open);
        QFETCH(bool, list_before_open);
        TabKeeper& k = *keeper();
        tabs_test::ProbeTab* first =
            k.open_new<tabs_test::ProbeTab>({.tab_name = QStringLiteral("P")});
        const size_t entries = k.tab_list().size();
        const int counter = TabKeeperProbe::last_tab_id(k);
        // Guarded pointers, because a failed open destroys the tab and its action while the test
        // still needs to ask about them.
        QPointer<QAction> run;
        QPointer<tabs_test::ProbeTab> made;
        const auto declare = [](tabs_test::ProbeTab& t) {
            TabProbe::create_action(t, RUN,
                                    {.on_action = [] {}, .location = TabActionLocation::TOOLBAR});
        };
        tabs_test::ProbeTab* result = nullptr;
        bool failed = false;
        try {
            // The steps run in a fixed order: declare creates the action, before_open finds it and
            // sets how open() will behave, then open() runs. Setting the outcome after open_new
            // returned would be too late.
            result = k.open_new<tabs_test::ProbeTab>(
                {.tab_name = QStringLiteral("P"),
                 .list_before_open = list_before_open,
                 .before_open =
                     [&](tabs_test::ProbeTab& t) {
                         made = &t;
                         run = TabProbe::_find_action(t, RUN)->toolbar_action;
                         t.open_result = open == "yes";
                         t.open_fails = open == "throws";
                     }},
                declare);
        } catch (const quorvancore::SystemError&) {
            failed = true;
        }
        QCOMPARE(failed, open == QLatin1String("throws"));
        // One id is drawn whether or not the tab opens, so a failed attempt leaves a gap.
        QCOMPARE(TabKeeperProbe::last_tab_id(k), counter + 1);
        QVERIFY(run);
        if (open == QLatin1String("yes")) {
            QCOMPARE(result, made.data());
            QCOMPARE(result->tab_id, counter + 1);
            QCOMPARE(result->tab_name(), QStringLiteral("P 2"));
            QCOMPARE(k.get_current_tab(), result);
            QCOMPARE(k.tab_list().size(), entries + 1);
            QVERIFY(window->win->toolbar()->actions().contains(run));
            return;
        }
        QVERIFY(!result);
        QCOMPARE(k.tab_list().size(), entries);
        // The id leads nowhere, unlike that of a closed tab, which leaves a DeletedTab behind.
        QVERIFY(!k.get_tab(counter + 1));
        // The tab that was current before the attempt is current again, even in the rows that
        // listed the new one first.
        QCOMPARE(k.get_current_tab(), first);
        QVERIFY(!window->win->toolbar()->actions().contains(run));
        // The tab is marked deleted at once, but the object is still alive here; it goes from the
        // event loop, which the next line waits for.
        QCOMPARE(TabProbe::state(*made), TabState::DELETED);
        QTRY_VERIFY(!made);
    }

    // Compares nothing; it saves a picture of the window with Explore and one sheet open.
    void screenshot() {
        keeper()->on_explore2();
        add_sheet(QStringLiteral("sales"));
        qvn_test::screenshot(window->win.get(), QStringLiteral("tab_keeper"));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included after it;
// without that the meta-object code is missing and the program does not link.
QVN_TEST_MAIN(TestTabKeeper)
#include "test_tab_keeper.moc"
