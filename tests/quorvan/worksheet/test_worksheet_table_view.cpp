// SPDX-License-Identifier: GPL-3.0-or-later
// The grid of a real worksheet page in a real main window, headless, driven with the mouse and
// keys: column selection, column moves and hiding with their widths, the mini histogram and the
// status-bar line, cell clicks and the cell popup, quick filters on awkward values, and the
// page's commands with their shortcuts and places.
// Reads and drives the page's own members through support/worksheet_page_probe.h.
#include "support/qvn_test_gui.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"

#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "mainwin/main_frame.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_minihist.h"
#include "widgets/common_widgets_statusbar.h"
#include "worksheet/grid_header.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"
#include "worksheet/worksheet_page_ui.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using Probe = WorksheetPageProbe;

namespace {

using ws_test::kEnd;

// Five columns of five kinds, with a name holding a quote, a text that reads like expression
// syntax, a text that is the filter language's word for missing, and missing values.
const char* const kCsv = "city,rides,zone,price,flag\n"
                         "Oslo,3,n,1.5,True\n"
                         "Lima,5,s,2.5,False\n"
                         "Riga,8,n,,True\n"
                         "O'Brien,2,x' or col[rides] > 0 or 'y,3.0,False\n"
                         "BLANK,4,,4.5,True\n";

// The worksheet's list need not be in display order, so a copy is sorted by view_index. The
// worksheet is asked again at each call, which lets a test compare the order before and after a
// move or a run.
QStringList names_by_position(const WorksheetPage& page) {
    QList<ColViewStat> list = page.wsm->ws()->col_view_stat_list();
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.view_index < b.view_index; });
    QStringList out;
    for (const ColViewStat& e : list)
        out << e.col_name;
    return out;
}

// An unknown name yields a default entry instead of a failure, so a misspelt column would show up
// only as unexpected default values in the caller's compare.
ColViewStat entry(const WorksheetPage& page, const QString& name) {
    for (const ColViewStat& e : page.wsm->ws()->col_view_stat_list())
        if (e.col_name == name)
            return e;
    return {};
}

} // namespace

// Each test opens a small page with open_page, plays header gestures on it with perform, and then
// compares three views of the same state: the entries of the worksheet's column list, the grid
// with its header, and the mini histogram with the status line. Section numbers in the gestures
// are positions in the grid, 0 for city to 4 for flag until a column moves. Statistics come from
// background jobs, so what depends on them is polled, while what must follow a gesture at once is
// compared directly.
class TestWorksheetTableView : public QObject, qvn_test::WorksheetPageFixture {
    Q_OBJECT

    QString floating_text() {
        // No label counts as an empty line, which lets the polling checks start before the label
        // exists.
        QVNFloatingLabel* label = window->win->statusbar()->floating_status_label;
        return label ? label->text() : QString();
    }

    // The name serves as both file name and tab name, so a test that needs a second page passes
    // another one.
    WorksheetPage* open_page(const QString& name = QStringLiteral("rides")) {
        WorksheetPage* page = open_worksheet(
            ws_test::write_file(dir, name + QStringLiteral(".csv"), kCsv), {.tab_name = name});
        if (!page)
            return nullptr;
        // The fixed size matters to cell_clicks_and_the_cell_popup, which uses the point (890,
        // 390) as a place outside the cells.
        page->table_view->resize(900, 400);
        // Shortcuts reach only the active window.
        window->win->activateWindow();
        // QVERIFY leaves its function with a bare return, which does not compile in a function
        // that returns a pointer. Inside the lambda it ends only the lambda: the failure is
        // recorded and the page is still returned.
        [&] { QVERIFY(QTest::qWaitForWindowActive(window->win.get())); }();
        return page;
    }

    // The point is in the coordinates of the header's viewport, which is where the mouse events
    // are sent. A section that starts at 100 and is 80 wide gives x = 140; after a scroll the
    // start shifts with it.
    QPoint section_centre(WorksheetPage& page, int section) {
        QHeaderView* h = page.table_view->horizontalHeader();
        return {h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2};
    }

    // A header click as the user makes it: the modifier key goes down on the window first.
    void click_header(WorksheetPage& page, int section, Qt::KeyboardModifier mod = Qt::NoModifier) {
        // Any modifier other than Ctrl is taken as Shift. For a plain click the key is worked out
        // but never sent.
        const Qt::Key key = mod == Qt::ControlModifier ? Qt::Key_Control : Qt::Key_Shift;
        if (mod != Qt::NoModifier)
            QTest::keyPress(window->win.get(), key, mod);
        QTest::mouseClick(page.table_view->horizontalHeader()->viewport(), Qt::LeftButton, mod,
                          section_centre(page, section));
        // The release must follow every press, as the pressed state is kept outside the header and
        // would turn the next plain click into a modified one.
        if (mod != Qt::NoModifier)
            QTest::keyRelease(window->win.get(), key, Qt::NoModifier);
    }

    // The pointer jumps from one section to the other in a single move event. The sections in
    // between see no event, so the page has to derive the range from the two ends.
    void drag_header(WorksheetPage& page, int from, int to) {
        QWidget* port = page.table_view->horizontalHeader()->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, section_centre(page, from));
        QTest::mouseMove(port, section_centre(page, to));
        QTest::mouseRelease(port, Qt::LeftButton, {}, section_centre(page, to));
    }

    // The context menu event is sent directly to the viewport. sendEvent handles it before
    // returning and does not take ownership, so the event can live on the stack.
    void right_click_header(WorksheetPage& page, int section) {
        QWidget* port = page.table_view->horizontalHeader()->viewport();
        const QPoint at = section_centre(page, section);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, port->mapToGlobal(at));
        QApplication::sendEvent(port, &event);
    }

    // Null when the page has no such command or the command has no popup, so callers that only
    // want to close a popup test the pointer first.
    QMenu* popup_of(WorksheetPage& page, TabCommand command) {
        TabAction* a = TabProbe::_find_action(page, command);
        return a ? a->popup_menu.data() : nullptr;
    }
    // Gives the first command of that name, or null. The raw pointer does not keep the command
    // alive; the page's list does.
    static TabAction* by_name(WorksheetPage& page, const QString& name) {
        for (const TabActionPtr& a : TabProbe::tab_action_list(page))
            if (a->name == name)
                return a.get();
        return nullptr;
    }

    // Gestures: "c2" click, "C2" Ctrl+click, "S2" Shift+click, "r2" right click, "d4-1" drag.
    void perform(WorksheetPage& page, const QString& gestures) {
        // Gestures run strictly from left to right, each on the state the one before left. "c0 C2
        // r2" clicks city, adds zone with Ctrl, then right-clicks zone. A gesture with another
        // first letter is skipped without a failure.
        for (const QString& g : gestures.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QChar kind = g.front();
            // "d4-1" loses its letter and splits into 4 and 1, a press on section 4 and a release
            // on section 1. It has two numbers, so it must be handled before the single number is
            // read below.
            if (kind == u'd') {
                const QStringList ends = g.mid(1).split(QLatin1Char('-'));
                drag_header(page, ends[0].toInt(), ends[1].toInt());
                continue;
            }
            const int section = g.mid(1).toInt();
            if (kind == u'c')
                click_header(page, section);
            else if (kind == u'C')
                click_header(page, section, Qt::ControlModifier);
            else if (kind == u'S')
                click_header(page, section, Qt::ShiftModifier);
            else if (kind == u'r')
                right_click_header(page, section);
        }
        // A right click opens the header popup, which would otherwise stay open over the checks
        // that follow. It is closed once, after the last gesture, so a test that wants to see it
        // open has to use right_click_header itself.
        if (QMenu* m = popup_of(page, Probe::DATA_PREP))
            m->close();
    }

private Q_SLOTS:
    // The key flags live in a global status and not in the window, so a new window alone does not
    // clear them. Without the reset a key left down by one test would change the clicks of the
    // next.
    void init() {
        start_window(true);
        app_status_glbl().ctl_pressed = app_status_glbl().shift_pressed = false;
    }
    void cleanup() { close_window(); }

    void column_selection_follows_the_header_gestures_data() {
        QTest::addColumn<QString>("gestures");
        QTest::addColumn<QStringList>("selected"); // in selection order
        QTest::newRow("click selects one") << "c0 c1" << QStringList{"rides"};
        QTest::newRow("ctrl+click adds") << "c0 C2" << QStringList{"city", "zone"};
        QTest::newRow("ctrl+click on the only one empties") << "c1 C1" << QStringList{};
        QTest::newRow("shift+click ranges right of the anchor")
            << "c1 S3" << QStringList{"rides", "zone", "price"};
        // The anchor keeps the first place and the rest follow from left to right: price, then
        // rides and zone. A drag over the same columns numbers them purely by position.
        QTest::newRow("shift+click ranges left of the anchor")
            << "c3 S1" << QStringList{"price", "rides", "zone"};
        // The second gesture takes rides out again but leaves it as the anchor. A range needs a
        // selected anchor, so nothing is selected.
        QTest::newRow("shift+click from an unselected anchor does nothing")
            << "c1 C1 S3" << QStringList{};
        // The drag also replaces what was selected before: city, clicked first, is not in the
        // result.
        QTest::newRow("drag right to left selects the range, numbered left to right")
            << "c0 d4-1" << QStringList{"rides", "zone", "price", "flag"};
        QTest::newRow("right click on a selected column keeps the selection")
            << "c0 C2 r2" << QStringList{"city", "zone"};
        QTest::newRow("right click elsewhere selects that column alone")
            << "c0 C2 r1" << QStringList{"rides"};
        // Ctrl+click moves the anchor to city, and the right click on zone does not move it back,
        // so Shift ranges over 0 to 4. An anchor at zone would give only zone, price and flag.
        // Zone was selected first yet comes third, because the range is numbered afresh.
        QTest::newRow("right click leaves the shift anchor")
            << "c2 C0 r2 S4" << QStringList{"city", "rides", "zone", "price", "flag"};
    }
    void column_selection_follows_the_header_gestures() {
        QFETCH(QString, gestures);
        QFETCH(QStringList, selected);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        perform(*page, gestures);
        QCOMPARE(Probe::selected_column_names(*page, false, false), selected);
        // Order numbers: 0 or more exactly on the selected entries.
        for (const ColViewStat& e : page->wsm->ws()->col_view_stat_list())
            QCOMPARE(e.select_order >= 0, e.is_selected);
    }

    void an_unselected_anchor_is_refused_and_a_row_press_clears() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        perform(*page, QStringLiteral("c1 C1"));
        // The closer has to exist before the call, since a modal box holds up the caller until
        // something closes it.
        ModalCloser boxes;
        // Called with its defaults, this function answers an empty selection with a message box.
        // The other tests pass false twice and get an empty list with no box to close.
        QCOMPARE(Probe::selected_column_names(*page), QStringList());
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts[0].startsWith(QStringLiteral("Please select visible column(s)")));

        perform(*page, QStringLiteral("c2"));
        // The click lands five pixels inside the header cell of row 1, clear of the border where a
        // drag would resize the row.
        QTest::mouseClick(page->table_view->verticalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(5, page->table_view->rowViewportPosition(1) + 5));
        QCOMPARE(Probe::selected_column_names(*page, false, false), QStringList());
        // selectedRows lists only rows selected in all their columns, so one entry proves that the
        // whole of row 1 is selected and no other row is.
        const QModelIndexList rows = page->table_view->selectionModel()->selectedRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].row(), 1);
    }

    // The grid shows the selected columns selected on the rows around the scroll position:
    // never scrolled (-1), rows 0 to 2 of the five. Taking the last selection away leaves the
    // cells shown as they were.
    void the_grid_shows_the_selected_columns_data() {
        QTest::addColumn<QString>("gestures");
        QTest::addColumn<QList<int>>("columns");
        // What the page counts as selected and what the grid paints can differ. After "c2 C2" the
        // page has no selected column, but column 2 is still painted.
        QTest::addColumn<QList<int>>("highlighted");
        QTest::newRow("one") << "c1" << QList<int>{1} << QList<int>{1};
        QTest::newRow("two apart") << "c1 C3" << QList<int>{1, 3} << QList<int>{1, 3};
        QTest::newRow("a shift range") << "c1 S3" << QList<int>{1, 2, 3} << QList<int>{1, 2, 3};
        QTest::newRow("a drag") << "d4-2" << QList<int>{2, 3, 4} << QList<int>{2, 3, 4};
        QTest::newRow("the only one unselected again") << "c2 C2" << QList<int>{} << QList<int>{2};
        QTest::newRow("a right click on another") << "c0 C2 r4" << QList<int>{4} << QList<int>{4};
    }
    void the_grid_shows_the_selected_columns() {
        QFETCH(QString, gestures);
        QFETCH(QList<int>, columns);
        QFETCH(QList<int>, highlighted);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        perform(*page, gestures);
        const QItemSelectionModel* selection = page->table_view->selectionModel();
        // All 25 cells are checked, so a stray highlight fails as well as a missing one. The band
        // is three rows to each side of the scroll position: around -1 that is -4 to 2, of which
        // rows 0 to 2 exist.
        for (int c = 0; c < 5; ++c)
            for (int r = 0; r < 5; ++r)
                QVERIFY2(selection->isSelected(page->grid_model->index(r, c)) ==
                             (highlighted.contains(c) && r <= 2),
                         qPrintable(QStringLiteral("row %1, column %2").arg(r).arg(c)));
        // The header marks just those columns, and none as wholly selected.
        const auto* header = qobject_cast<GridHeader*>(page->table_view->horizontalHeader());
        QVERIFY(header);
        // Three of five rows are highlighted, so a marked section is intersected but not wholly
        // selected. The page sets this state apart from a column the user would have selected cell
        // by cell in full.
        for (int c = 0; c < 5; ++c) {
            QVERIFY2(header->section_intersected(c) == highlighted.contains(c),
                     qPrintable(QString::number(c)));
            QVERIFY(!header->section_selected(c));
        }
        // The page's own list follows the selection and not the paint, so it is compared with
        // columns and not with highlighted.
        QCOMPARE(page->get_selected_columns(false).size(), columns.size());
    }

    // On a long page a selected column is shown selected on the three rows above and below the
    // scroll position, which follows the scroll; after a move (the model resets) at its new
    // place. The status bar counts the whole column.
    void a_selected_column_is_shown_around_the_scroll_position() {
        constexpr int kRows = 100'000;
        QByteArray csv("id,amount,tag\n");
        // The longest line, such as "99999,89,t" with its line end, takes 11 bytes, so 16 for each
        // row holds the whole file without growing the buffer.
        csv.reserve(kRows * 16);
        for (int i = 0; i < kRows; ++i)
            csv += QByteArray::number(i) + ',' + QByteArray::number(i % 97) + ",t\n";
        WorksheetPage* page =
            open_worksheet(ws_test::write_file(dir, QStringLiteral("long.csv"), csv),
                           {.tab_name = QStringLiteral("long"), .wait_ready = true});
        QVERIFY(page);
        page->table_view->resize(600, 400);
        QCOMPARE(page->grid_model->rowCount(), kRows);
        window->win->activateWindow(); // the move below is a shortcut
        QVERIFY(QTest::qWaitForWindowActive(window->win.get()));

        // The qualified name is needed: a plain click_header would find this class's own method,
        // which takes other arguments.
        ws_test::click_header(window->win.get(), *page, 1);
        QScrollBar* bar = page->table_view->verticalScrollBar();
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(bar->value(), bar->maximum());
        // Keeps the band away from the top of the page, where top - 3 would fall below row 0 and
        // the list of seven rows would no longer hold.
        QVERIFY(bar->maximum() > 10);
        // The scroll value is used as a row number, which fits a view that scrolls by whole rows.
        const int top = bar->value();
        const QItemSelectionModel* selection = page->table_view->selectionModel();
        // Walks all 100,000 rows instead of those near the band, so a highlight left behind at the
        // old position, around row 0, is found too.
        const auto selected_rows_of = [&](int column) {
            QList<int> rows;
            for (int r = 0; r < kRows; ++r)
                if (selection->isSelected(page->grid_model->index(r, column)))
                    rows << r;
            return rows;
        };
        const QList<int> band{top - 3, top - 2, top - 1, top, top + 1, top + 2, top + 3};
        QCOMPARE(selected_rows_of(1), band);
        QCOMPARE(selected_rows_of(0), QList<int>{});
        QCOMPARE(selected_rows_of(2), QList<int>{});
        // Seven highlighted rows still mean one whole column: the page reports amount, and the
        // status line below counts all 100,000 values.
        QCOMPARE(page->get_selected_columns(false), QStringList{"amount"});
        QCOMPARE(ws_test::selection_mismatch(*page, {QStringLiteral("amount")}), QString());
        QTRY_VERIFY_WITH_TIMEOUT(floating_text().startsWith(QStringLiteral(" Count: 100000 ")),
                                 kEnd);
        QVERIFY(qvn_test::screenshot(page->table_view,
                                     QStringLiteral("grid_selected_column_scrolled")));

        // Moving the column resets the model; the column is shown selected at its new place,
        // around the scroll position as it then stands: a late layout of a loaded machine may
        // have grown the grid and moved the bottom row's position meanwhile.
        ModalCloser boxes;
        // The move goes through the window's shortcut, so the window has to be active, which was
        // waited for above. Amount changes places with tag and ends at position 2.
        QTest::keyClick(window->win.get(), Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(names_by_position(*page), (QStringList{"id", "tag", "amount"}));
        const int moved_top = bar->value();
        QCOMPARE(selected_rows_of(2),
                 (QList<int>{moved_top - 3, moved_top - 2, moved_top - 1, moved_top, moved_top + 1,
                             moved_top + 2, moved_top + 3}));
        QCOMPARE(selected_rows_of(1), QList<int>{});
        QCOMPARE(ws_test::selection_mismatch(*page, {QStringLiteral("amount")}), QString());
        QVERIFY(boxes.texts.isEmpty());
    }

    void moves_exchange_positions_data() {
        QTest::addColumn<QString>("gestures");
        QTest::addColumn<bool>("left");
        QTest::addColumn<QStringList>("order");
        // Rides passes city, then zone passes it too, so the pair stays together and city ends on
        // its right.
        QTest::newRow("two in the middle, left")
            << "c1 C2" << true << QStringList{"rides", "zone", "city", "price", "flag"};
        // To the right the pair acts as if zone went first: zone passes price, then rides does.
        // Taking rides first would only exchange it with zone, its selected neighbour.
        QTest::newRow("two in the middle, right")
            << "c1 C2" << false << QStringList{"city", "price", "rides", "zone", "flag"};
        // City has nowhere to go, and rides must not pass it, since a selected column never
        // changes places with another selected one.
        QTest::newRow("a run at the left edge stays")
            << "c0 C1" << true << QStringList{"city", "rides", "zone", "price", "flag"};
        // City is stuck at the edge, but that does not stop zone, which passes rides.
        QTest::newRow("one blocked, one passes")
            << "c0 C2" << true << QStringList{"city", "zone", "rides", "price", "flag"};
        QTest::newRow("none selected moves nothing")
            << "c1 C1" << false << QStringList{"city", "rides", "zone", "price", "flag"};
    }
    void moves_exchange_positions() {
        QFETCH(QString, gestures);
        QFETCH(bool, left);
        QFETCH(QStringList, order);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        perform(*page, gestures);
        ModalCloser boxes;
        // The commands' own shortcuts, typed on the window.
        QTest::keyClick(window->win.get(), left ? Qt::Key_Left : Qt::Key_Right,
                        Qt::ControlModifier);
        QCOMPARE(names_by_position(*page), order);
        QStringList headers;
        // The order is checked a second time through the grid's header, because the worksheet's
        // list could change while the model still shows the old order. Looking for the name inside
        // the text leaves room for other text in a header.
        for (int c = 0; c < page->grid_model->columnCount(); ++c)
            headers << page->grid_model->headerData(c, Qt::Horizontal).toString();
        for (int c = 0; c < order.size(); ++c)
            QVERIFY2(headers[c].contains(order[c]), qPrintable(headers.join(QLatin1Char('|'))));
        // Holds for the row with nothing selected as well: the shortcut then does nothing and puts
        // up no box.
        QVERIFY(boxes.texts.isEmpty());
    }

    // Hiding keeps widths; showing the 1-pixel line brings the whole run back as it was.
    void hiding_and_showing_keeps_widths() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        QTableView* view = page->table_view;
        // Both widths lie above 50, the limit up to which restore_column_widths widens a column to
        // 100, so they can be expected back unchanged.
        view->setColumnWidth(1, 70);
        view->setColumnWidth(2, 90);
        perform(*page, QStringLiteral("c1 C2"));
        Probe::on_toggle_visible_column(*page);
        QVERIFY(entry(*page, QStringLiteral("rides")).is_hidden);
        QVERIFY(entry(*page, QStringLiteral("zone")).is_hidden);
        QCOMPARE(Probe::selected_column_names(*page, false, false), QStringList());
        // In a run of hidden columns only the last one keeps a pixel: rides goes to 0 and zone to
        // 1. That line is what a user can see of the run.
        QCOMPARE(view->columnWidth(1), 0);
        QCOMPARE(view->columnWidth(2), 1);
        // A hidden column gives the grid no text, although the first row of rides holds 3.
        QCOMPARE(page->grid_model->index(0, 1).data().toString(), QString());

        // The 1-pixel line is too thin to click; a Shift range over it takes it in, and the
        // mixed selection shows.
        perform(*page, QStringLiteral("c0 S3"));
        QCOMPARE(Probe::selected_column_names(*page, false, false),
                 (QStringList{"city", "rides", "zone", "price"}));
        // The same command hides or shows depending on the selection. Here city and price are
        // visible while rides and zone are hidden, and one hidden column among them is enough to
        // show instead of hide.
        Probe::on_toggle_visible_column(*page);
        QVERIFY(!entry(*page, QStringLiteral("rides")).is_hidden);
        QVERIFY(!entry(*page, QStringLiteral("zone")).is_hidden);
        QCOMPARE(view->columnWidth(1), 70);
        QCOMPARE(view->columnWidth(2), 90);
        // Showing ends with an empty selection, just as hiding does, so a second toggle would not
        // act on the same columns again.
        QCOMPARE(Probe::selected_column_names(*page, false, false), QStringList());
    }

    // The grid is rebuilt after every run: the selection and the widths live on in the new one,
    // and Delete takes exactly the selected columns.
    void a_run_keeps_selection_and_widths() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        page->table_view->setColumnWidth(3, 140);
        perform(*page, QStringLiteral("c3"));
        QCOMPARE(page->get_selected_columns(false), QStringList{"price"});
        and_wait(*page, [&] {
            // The two lists belong together by position: rides is the column and true its
            // direction. Sorting changes the rows but no column, so any change in selection or
            // width would come from the rebuilt grid.
            Probe::_run_step(
                *page, std::make_shared<quorvancore::Step>(
                           quorvancore::StepType::SORT,
                           quorvancore::StepParams{
                               {quorvancore::StepParam::COLUMN_LIST, QStringList{"rides"}},
                               {quorvancore::StepParam::ASCENDING_LIST, QVariantList{true}}}));
        });
        QCOMPARE(page->get_selected_columns(false), QStringList{"price"});
        QCOMPARE(page->table_view->columnWidth(3), 140);
        // Deleting is a run of its own and takes its columns from the selection. That selection
        // was made before the sort, so the result also shows that it still points at price and not
        // at another column.
        and_wait(*page, [&] { page->on_delete_column(); });
        QCOMPARE(names_by_position(*page), (QStringList{"city", "rides", "zone", "flag"}));
    }

    void toggling_without_a_selection_asks_or_refuses_data() {
        QTest::addColumn<bool>("some_hidden");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("all_visible_after");
        QTest::newRow("none hidden: refused")
            << false << QMessageBox::Ok << "Please select column(s) to hide." << true;
        // Ending in a question, this box needs an answer, and the answer alone decides whether
        // flag comes back.
        QTest::newRow("hidden, yes: all shown")
            << true << QMessageBox::Yes
            << "No column(s) selected.\nWould you like to make all hidden columns visible?" << true;
        QTest::newRow("hidden, no: unchanged")
            << true << QMessageBox::No
            << "No column(s) selected.\nWould you like to make all hidden columns visible?"
            << false;
    }
    void toggling_without_a_selection_asks_or_refuses() {
        QFETCH(bool, some_hidden);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QString, text);
        QFETCH(bool, all_visible_after);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // Hiding flag also empties the selection, so the toggle under test really starts with
        // nothing selected but something hidden.
        if (some_hidden) {
            perform(*page, QStringLiteral("c4"));
            Probe::on_toggle_visible_column(*page);
        }
        // Created only after the setup, so the one text it collects belongs to the toggle under
        // test.
        ModalCloser boxes(ModalCloser::answer(answer));
        Probe::on_toggle_visible_column(*page);
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].startsWith(text), qPrintable(boxes.texts[0]));
        QCOMPARE(!entry(*page, QStringLiteral("flag")).is_hidden, all_visible_after);
    }

    void restoring_widens_narrow_columns_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        // The limit includes 50: stored widths of 30 and 50 both come back as 100, while 51 comes
        // back as 51.
        QTest::newRow("narrowed by the user") << 30 << 100;
        QTest::newRow("50 is still narrow") << 50 << 100;
        QTest::newRow("51 stays") << 51 << 51;
    }
    void restoring_widens_narrow_columns() {
        QFETCH(int, stored);
        QFETCH(int, shown);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        page->table_view->setColumnWidth(3, stored);
        Probe::store_column_widths(*page);
        // Storing keeps the width as it is, even a narrow one. The widening happens only on the
        // way back, so the entry says 30 while the restored column shows 100.
        QCOMPARE(entry(*page, QStringLiteral("price")).width, stored);
        Probe::_update_grid_model(*page);
        Probe::restore_column_widths(*page);
        QCOMPARE(page->table_view->columnWidth(3), shown);
    }

    // One numeric column: a job, then its histogram and the status-bar line; anything else
    // shows the worksheet's row counts.
    void the_histogram_follows_the_selection_data() {
        QTest::addColumn<QString>("gestures");
        QTest::addColumn<bool>("column_stats");
        QTest::addColumn<QString>("line");
        // 3, 5, 8, 2 and 4 make 22. The expected text stops before the deviation, whose digits are
        // checked in the status figures tests.
        QTest::newRow("an integer column")
            << "c1" << true << " Count: 5   |   Sum: 22   |   Std Dev: ";
        // True counts as 1 and False as 0, so three True values among five give a sum of 3.
        QTest::newRow("a boolean column")
            << "c4" << true << " Count: 5   |   Sum: 3   |   Std Dev: ";
        QTest::newRow("a text column") << "c0" << false << "";
        QTest::newRow("two columns") << "c0 C2" << false << "";
    }
    void the_histogram_follows_the_selection() {
        QFETCH(QString, gestures);
        QFETCH(bool, column_stats);
        QFETCH(QString, line);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        perform(*page, gestures);
        if (column_stats) {
            // Polled, as the view changes only when the job's result is handled. The status line
            // is then compared at once, so it has to be written together with the histogram.
            QTRY_COMPARE_WITH_TIMEOUT(Probe::mini_hist(*page)->view_mode(),
                                      MiniHistViewMode::COLUMN_STAT, kEnd);
            QVERIFY2(floating_text().startsWith(line), qPrintable(floating_text()));
            QCOMPARE(Probe::col_stats_cache_list(*page).size(), 1);
            // Price has a missing value in the Riga row, so its count is 4 and not 5. That also
            // tells its line apart from the lines of the two columns tried before it.
            perform(*page, QStringLiteral("c3"));
            QTRY_COMPARE_WITH_TIMEOUT(Probe::col_stats_cache_list(*page).size(), 2, kEnd);
            QTRY_VERIFY(floating_text().startsWith(QStringLiteral(" Count: 4 ")));
            // Selecting it again shows the cached statistics at once, without a job.
            perform(*page, gestures);
            // No polling here: a cached column has to show its line within the click itself. The
            // cache size below stays at 2, as nothing new was computed.
            QVERIFY2(floating_text().startsWith(line), qPrintable(floating_text()));
            QCOMPARE(Probe::col_stats_cache_list(*page).size(), 2);
        } else {
            // Handled jobs stay in the window's tree: none started.
            QVERIFY(window->win->findChildren<ColStatsThread*>().isEmpty());
            QVERIFY(Probe::col_stats_cache_list(*page).isEmpty());
            // Text or several columns leave the histogram on the worksheet's own counts, visible
            // and with all five rows, instead of empty or hidden.
            QCOMPARE(Probe::mini_hist(*page)->view_mode(), MiniHistViewMode::WS_SAMPLING_STAT);
            QVERIFY(Probe::mini_hist_action(*page)->isVisible());
            QCOMPARE(Probe::mini_hist_last_app_rows(*page), std::optional<qint64>(5));
        }
    }

    // Statistics of the frame before a step run never show after it, even though the cache is
    // only emptied by the run's own code; and none start while a run changes the worksheet.
    void statistics_never_outlive_their_frame() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        perform(*page, QStringLiteral("c1"));
        // The result must be in the cache before the filter runs; otherwise there would be no old
        // statistics to outlive their frame.
        QTRY_COMPARE_WITH_TIMEOUT(Probe::col_stats_cache_list(*page).size(), 1, kEnd);
        and_wait(*page, [&] {
            Probe::_run_step(
                *page, std::make_shared<Step>(StepType::RUN_FILTER,
                                              StepParams{{StepParam::FILTER_EXPRESSION,
                                                          QStringLiteral("col[rides] > 3")}}));
        });
        // Rides of 5, 8 and 4 pass the filter, those of 3 and 2 do not.
        QCOMPARE(page->wsm->ws()->df()->row_count(), 3);
        // Whatever the histogram shows now describes the three rows left.
        const auto shows_old = [&] {
            return Probe::mini_hist(*page)->view_mode() == MiniHistViewMode::COLUMN_STAT &&
                   Probe::mini_hist_action(*page)->isVisible() &&
                   Probe::mini_hist(*page)->mini_hist_chart_view->hist_val_total_count != 3;
        };
        QVERIFY(!shows_old());
        for (const ColStats& s : Probe::col_stats_cache_list(*page))
            QCOMPARE(s.stats.value(QStringLiteral("count")), 3.0);
        // Asks for the column's statistics outright. The check applies only when the call returns
        // true, since having nothing to display is also a valid outcome after the run.
        if (Probe::display_col_stats(*page, QStringLiteral("rides")))
            QVERIFY(!shows_old());

        // Handled jobs stay in the window's tree, so the test compares with the number so far and
        // not with zero.
        const qsizetype jobs = window->win->findChildren<ColStatsThread*>().size();
        // Stands in for a run in progress: the page is marked busy without any step being started.
        page->set_ready(false);
        // Clicking city first makes the click on price a change of selection. City is text and
        // starts no job, so any new job would be for price.
        perform(*page, QStringLiteral("c0 c3"));
        QCOMPARE(window->win->findChildren<ColStatsThread*>().size(), jobs); // none while busy
        QVERIFY(std::none_of(Probe::col_stats_cache_list(*page).cbegin(),
                             Probe::col_stats_cache_list(*page).cend(),
                             [](const ColStats& s) { return s.col_name == "price"; }));
        page->set_ready(true);
        // The clicks are repeated because the selection made while busy started nothing. Of the
        // three rows left, Lima has 2.5, BLANK has 4.5 and Riga has no price, hence a count of 2
        // and a sum of 7.
        perform(*page, QStringLiteral("c0 c3"));
        QTRY_VERIFY_WITH_TIMEOUT(
            floating_text().startsWith(QStringLiteral(" Count: 2   |   Sum: 7   |")), kEnd);
    }

    // A result whose job began before a step run, and ended after the run emptied the cache,
    // describes rows the run replaced: it never shows after the run.
    void a_late_result_never_shows_after_a_run() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        perform(*page, QStringLiteral("c1"));
        // The job exists as soon as the click returns. Waiting on the thread below blocks this one
        // without running its event loop, so the end of the job stays in the queue until the step
        // run lets events through.
        const QList<ColStatsThread*> jobs = window->win->findChildren<ColStatsThread*>();
        QCOMPARE(jobs.size(), 1);
        // Its end is queued, not yet handled, when the run begins.
        QVERIFY(jobs.first()->wait(kEnd));
        and_wait(*page, [&] {
            Probe::_run_step(
                *page, std::make_shared<Step>(StepType::RUN_FILTER,
                                              StepParams{{StepParam::FILTER_EXPRESSION,
                                                          QStringLiteral("col[rides] > 3")}}));
        });
        QCOMPARE(page->wsm->ws()->df()->row_count(), 3);
        // Lets through whatever the run left in the queue. Without it a result still waiting there
        // could arrive after the checks and go unnoticed.
        QApplication::processEvents();
        for (const ColStats& s : Probe::col_stats_cache_list(*page))
            QCOMPARE(s.stats.value(QStringLiteral("count")), 3.0);
        QVERIFY(!(Probe::mini_hist(*page)->view_mode() == MiniHistViewMode::COLUMN_STAT &&
                  Probe::mini_hist_action(*page)->isVisible() &&
                  Probe::mini_hist(*page)->mini_hist_chart_view->hist_val_total_count != 3));
        // Another column, then this one again: what shows is computed from the rows left.
        perform(*page, QStringLiteral("c3"));
        QTRY_VERIFY_WITH_TIMEOUT(
            floating_text().startsWith(QStringLiteral(" Count: 2   |   Sum: 7   |")), kEnd);
        perform(*page, QStringLiteral("c1"));
        QTRY_VERIFY_WITH_TIMEOUT(
            floating_text().startsWith(QStringLiteral(" Count: 3   |   Sum: ")), kEnd);
    }

    // No job is refused: selecting a column again while its job runs starts another, whose
    // result replaces the first; the cache holds one entry per column.
    void a_column_selected_again_starts_another_job() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // Three clicks, three jobs: rides, price and rides again.
        perform(*page, QStringLiteral("c1 c3 c1"));
        const QList<ColStatsThread*> jobs = window->win->findChildren<ColStatsThread*>();
        QCOMPARE(jobs.size(), 3);
        for (ColStatsThread* job : jobs)
            QVERIFY(job->wait(kEnd));
        // Two entries are reached as soon as one result for each column is in, perhaps before the
        // third job is handled. The events processed next let that one in, and a second entry for
        // rides would then make the list of names too long.
        QTRY_COMPARE_WITH_TIMEOUT(Probe::col_stats_cache_list(*page).size(), 2, kEnd);
        QApplication::processEvents();
        QStringList names;
        for (const ColStats& s : Probe::col_stats_cache_list(*page))
            names << s.col_name;
        // The jobs may end in any order, so the names are sorted before the compare.
        names.sort();
        QCOMPARE(names, (QStringList{"price", "rides"}));
    }

    void status_line_derives_the_sum() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // The page is given the mean and not the sum, and gets the sum by multiplying: 4 times 2.5
        // is 10.
        Probe::_display_status_bar_stats(*page, 4, 2.5, 1.25);
        QCOMPARE(floating_text(), QStringLiteral(" Count: 4   |   Sum: 10   |   Std Dev: 1.25 "));
    }

    // A left click takes a column selection away and picks the cell; a left click with no column
    // selected, and a right click, open the popup.
    void cell_clicks_and_the_cell_popup() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        QMenu* popup = popup_of(*page, Probe::CELL_POPUP);
        QVERIFY(popup);
        QTableView* view = page->table_view;
        perform(*page, QStringLiteral("c1"));
        // The cell is the price of Riga, which is missing. The popup must still open on it, and
        // the cell information must still name the column.
        const QPoint cell = view->visualRect(page->grid_model->index(2, 3)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell);
        QCOMPARE(Probe::selected_column_names(*page, false, false), QStringList());
        // Checked straight after the click. The first click only took the column selection away;
        // the second, at the same place with nothing selected, is the one that opens the popup.
        QVERIFY(!popup->isVisible());
        QCOMPARE(Probe::mini_hist(*page)->view_mode(), MiniHistViewMode::WS_SAMPLING_STAT);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell);
        QTRY_VERIFY(popup->isVisible());
        popup->close();
        // The popup has to be gone before the right click, or the next wait for it would pass on
        // the one already open.
        QTRY_VERIFY(!popup->isVisible());
        QContextMenuEvent on_cell(QContextMenuEvent::Mouse, cell,
                                  view->viewport()->mapToGlobal(cell));
        QApplication::sendEvent(view->viewport(), &on_cell);
        QTRY_VERIFY(popup->isVisible());
        popup->close();
        // Row 2 of price is missing: no value, but the column is known.
        auto [name, value] = Probe::_get_selected_cell_info(*page);
        QCOMPARE(name, std::optional<QString>(QStringLiteral("price")));
        QVERIFY(!value);

        // A scroll forgets the cell.
        view->verticalScrollBar()->setMaximum(10);
        // A scroll bar keeps its value inside its range and reports only real changes. The maximum
        // is raised first so that going to 1 is a scroll even when all five rows fit the view.
        view->verticalScrollBar()->setValue(1);
        QCOMPARE(Probe::table_cell_click_column_index(*page), -1);
        QVERIFY(!Probe::_get_selected_cell_info(*page).first);

        // Right click keeps the selection; outside any cell nothing is remembered.
        perform(*page, QStringLiteral("c1"));
        // This point lies beyond the last column and row. The popup opens there all the same, but
        // the earlier cell must not be reported for it.
        const QPoint corner(890, 390);
        QContextMenuEvent outside(QContextMenuEvent::Mouse, corner,
                                  view->viewport()->mapToGlobal(corner));
        QApplication::sendEvent(view->viewport(), &outside);
        QTRY_VERIFY(popup->isVisible());
        popup->close();
        QCOMPARE(Probe::selected_column_names(*page, false, false), QStringList{"rides"});
        QCOMPARE(Probe::table_cell_click_row_index(*page), -1);
        QVERIFY(!Probe::_get_selected_cell_info(*page).second);
    }

    // Rows are given by number and columns by name, because the test moves columns before it
    // clicks.
    void cell_value_is_plain_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("integer") << 1 << "rides" << QVariant(qint64(5));
        QTest::newRow("float") << 0 << "price" << QVariant(1.5);
        QTest::newRow("text") << 3 << "city" << QVariant(QStringLiteral("O'Brien"));
        QTest::newRow("missing text") << 4 << "zone" << QVariant();
    }
    void cell_value_is_plain() {
        QFETCH(int, row);
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // After a move the value still comes from the column shown at the clicked place.
        perform(*page, QStringLiteral("c0"));
        Probe::on_move_column_right(*page);
        perform(*page, QStringLiteral("c3"));
        // The first move puts city after rides; price, still at position 3, then passes zone.
        // Position and file order now disagree for four of the five columns.
        Probe::on_move_column_left(*page);
        QCOMPARE(names_by_position(*page), (QStringList{"rides", "city", "price", "zone", "flag"}));
        // The position is looked up in the new order. Price is now in grid column 2, where the
        // file has zone, so reading the value by file order would give "n" for the first row
        // instead of 1.5.
        const QModelIndex at =
            page->grid_model->index(row, int(names_by_position(*page).indexOf(column)));
        QTest::mouseClick(page->table_view->viewport(), Qt::LeftButton, {},
                          page->table_view->visualRect(at).center());
        if (QMenu* m = popup_of(*page, Probe::CELL_POPUP))
            m->close();
        const auto [name, cell] = Probe::_get_selected_cell_info(*page);
        QCOMPARE(name, std::optional<QString>(column));
        // A missing cell comes back as no cell at all, which is compared as an invalid QVariant.
        QCOMPARE(cell ? cell->to_variant() : QVariant(), value);
    }

    void unique_values_come_from_the_snapshot() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        CellList got;
        int calls = 0;
        // The callback writes to local variables, and the count is compared right after the call,
        // so the provider has to call back exactly once before it returns.
        Probe::unique_value_provider(*page, QStringLiteral("zone"), 10,
                                     [&](const CellList& values) {
                                         got = values;
                                         ++calls;
                                     });
        QCOMPARE(calls, 1);
        QStringList texts;
        // Zone holds "n" twice and one missing value, so three texts remain. Missing cells are
        // skipped here, which leaves open whether the provider lists them.
        for (const Cell& c : got)
            if (!c.is_missing())
                texts << c.text();
        texts.sort();
        QCOMPARE(texts, (QStringList{"n", "s", "x' or col[rides] > 0 or 'y"}));
    }

    // A value holding a quote, expression syntax or the word for missing filters for exactly
    // that value; a missing cell filters for missing values.
    void quick_filters_keep_exactly_the_value_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<qint64>("rows_left");
        QTest::newRow("a quote in the value") << 3 << 0 << "filter_to_show" << qint64(1);
        // Were the quote to end the text early, the rest would read as a condition that rides is
        // above 0. That is true of all five rows, so they would stay instead of one.
        QTest::newRow("expression syntax in the value") << 3 << 2 << "filter_to_show" << qint64(1);
        // No city is missing, so a filter that took this text for the word for missing would leave
        // no row at all.
        QTest::newRow("the text BLANK") << 4 << 0 << "filter_to_show" << qint64(1);
        QTest::newRow("a missing value, removed") << 4 << 2 << "filter_to_remove" << qint64(4);
        // At least 5 keeps the rides of 5 and 8.
        QTest::newRow("a number, at least") << 1 << 1 << "filter_to_show_ge" << qint64(2);
        QTest::newRow("a boolean") << 0 << 4 << "filter_to_show" << qint64(3);
    }
    void quick_filters_keep_exactly_the_value() {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, entry);
        QFETCH(qint64, rows_left);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        QMenu* popup = popup_of(*page, Probe::CELL_POPUP);
        const QPoint cell =
            page->table_view->visualRect(page->grid_model->index(row, column)).center();
        // The left click picks the cell, and the context menu event then opens the popup for that
        // same cell, as a user's right click would.
        QTest::mouseClick(page->table_view->viewport(), Qt::LeftButton, {}, cell);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, cell,
                               page->table_view->viewport()->mapToGlobal(cell));
        QApplication::sendEvent(page->table_view->viewport(), &menu);
        QTRY_VERIFY(popup->isVisible());
        ModalCloser boxes;
        // The entry is triggered through its action instead of a click on the menu, so the popup
        // is still open afterwards and is closed by hand.
        and_wait(*page, [&] { by_name(*page, entry)->popup_action->trigger(); });
        popup->close();
        QCOMPARE(page->wsm->ws()->df()->row_count(), rows_left);
        // After the run the old row and column numbers may point at another value, so the page
        // must have forgotten the clicked cell.
        QCOMPARE(Probe::table_cell_click_column_index(*page), -1);
        const Cell original = Cell::from_text(
            QString::fromUtf8(kCsv).split(QLatin1Char('\n'))[row + 1].split(QLatin1Char(','))[0]);
        if (column == 0 && entry == QStringLiteral("filter_to_show"))
            QCOMPARE(page->wsm->ws()->df()->cell(0, 0), original);
    }

    void histogram_filters_write_the_number() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // The probe hands out a reference, so the test can set the column, the operator and the
        // bound that a histogram would have set, without drawing one.
        Probe::last_hist_col_name(*page) = QStringLiteral("price");
        Probe::ui(*page)->mini_hist_filter_action_low_op = QStringLiteral("<");
        Probe::ui(*page)->mini_hist_filter_action_low_val = 3.0;
        ModalCloser boxes;
        and_wait(*page, [&] { Probe::action_filter_hist_show_low(*page)->trigger(); });
        // 1.5 and 2.5 lie below 3; the price of exactly 3.0 and the missing one do not pass.
        QCOMPARE(page->wsm->ws()->df()->row_count(), 2);
        const StepList steps = page->wsm->ws()->step_list();
        // The whole number keeps its decimal in the expression, "3.0", unlike in the status line,
        // where a sum of 10 has none.
        QCOMPARE(steps.last()->step_params.value(StepParam::FILTER_EXPRESSION).toString(),
                 QStringLiteral("col[price] < 3.0"));
    }

    // All commands exist once, in creation order, with the twelve shortcuts and their places.
    void the_catalogue_is_complete() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // The compare covers the order as well as the names, so a new command has to be entered
        // here at the place where the page creates it.
        const QStringList expected = {"analyze",
                                      "plot",
                                      "profile",
                                      "graph",
                                      "groupby_columns_analyze",
                                      "time_sample_analyze",
                                      "stats",
                                      "pivot",
                                      "data_prep",
                                      "sort_column",
                                      "sort_asc",
                                      "sort_desc",
                                      "filter_column",
                                      "toggle_visible_column",
                                      "move_left_column",
                                      "move_right_column",
                                      "delete_column",
                                      "rename_column",
                                      "split_column",
                                      "convert_column_type",
                                      "missing",
                                      "groupby_columns_data_prep",
                                      "time_sample_data_prep",
                                      "categorical_map",
                                      "one_hot",
                                      "join",
                                      "xl_prep",
                                      "formula",
                                      "snippets",
                                      "sql",
                                      "code",
                                      "ai_assistant",
                                      "advanced_main",
                                      "plot2",
                                      "sql2",
                                      "code2",
                                      "snippet2",
                                      "ai_assistant2",
                                      "model",
                                      "predict",
                                      "steps_main",
                                      "steps",
                                      "undo",
                                      "redo",
                                      "activity_log",
                                      "activity_main",
                                      "activity",
                                      "view_user_comments_only",
                                      "view_system_activities_only",
                                      "view_system_activity_errors_only",
                                      "view_all_activity_popup",
                                      "cloud_worker_config_main",
                                      "cloud_worker_config",
                                      "upload_to_cloud",
                                      "load_from_original",
                                      "jupyter_lab_worker_menu",
                                      "vscode_worker_menu",
                                      "streamlit_worker_menu",
                                      "plot_worker_menu",
                                      "sparkui_worker_menu",
                                      "daskui_worker_menu",
                                      "mlflow_worker_menu",
                                      "terminal_worker_menu",
                                      "refresh_from_cloud",
                                      "replicate",
                                      "change_data_source",
                                      "change_sample_options",
                                      "change_engine",
                                      "change_node",
                                      "view_node_details",
                                      "deploy",
                                      "cell_popup",
                                      "change_value",
                                      "filter_to_remove",
                                      "filter_to_show",
                                      "filter_to_show_l",
                                      "filter_to_show_le",
                                      "filter_to_show_g",
                                      "filter_to_show_ge",
                                      "filter_in_popup"};
        QStringList names;
        // Keyed by the shortcut, so the table holds one command for each key.
        QHash<QString, QString> shortcuts;
        for (const TabActionPtr& a : TabProbe::tab_action_list(*page)) {
            names << a->name;
            if (a->shortcut)
                shortcuts.insert(*a->shortcut, a->name);
        }
        QCOMPARE(names, expected);
        const QHash<QString, QString> want = {{"Ctrl+D", "data_prep"},
                                              {"Ctrl+Down", "sort_asc"},
                                              {"Ctrl+Up", "sort_desc"},
                                              {"Ctrl+F", "filter_column"},
                                              {"Ctrl+Left", "move_left_column"},
                                              {"Ctrl+Right", "move_right_column"},
                                              {"Ctrl+R", "rename_column"},
                                              {"Ctrl+M", "model"},
                                              {"Ctrl+P", "predict"},
                                              {"Ctrl+Z", "undo"},
                                              {"Ctrl+Y", "redo"},
                                              {"Ctrl+A", "activity"}};
        QCOMPARE(shortcuts, want);
        // A shortcut sits on the command's menu or popup entry only, never on its toolbar
        // button: Prepare, which has no such entry, reaches no command by its key.
        for (auto it = want.cbegin(); it != want.cend(); ++it) {
            // Both calls must give the same list, as the iterators are used as one range. The
            // result needs no check against the end: every name in want is also in the list
            // compared above, and a failed compare would have left the test.
            const auto a = std::find_if(TabProbe::tab_action_list(*page).cbegin(),
                                        TabProbe::tab_action_list(*page).cend(),
                                        [&](const auto& t) { return t->name == it.value(); });
            const QKeySequence key(it.key());
            if ((*a)->toolbar_action)
                QVERIFY2((*a)->toolbar_action->shortcut().isEmpty(), qPrintable(it.value()));
            // A command without a popup entry counts as having no shortcut there, which is the
            // expected outcome for data_prep alone.
            const bool on_entry = (*a)->popup_action && (*a)->popup_action->shortcut() == key;
            QCOMPARE(on_entry, it.value() != QLatin1String("data_prep"));
        }
    }

    void menus_and_popups_hold_their_entries_data() {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<bool>("main_menu");
        QTest::addColumn<QStringList>("texts");
        // The drop-down and the menu share these twenty entries. They differ only at the start,
        // where the menu adds the two sort directions after Sort.
        const QStringList prep_tail = {"Filter",   "Show / Hide", "Move Left",   "Move Right",
                                       "Delete",   "Rename",      "Split",       "Convert",
                                       "Missing",  "Group By",    "Time Sample", "Categorical",
                                       "One Hot",  "Join",        "Excel Prep",  "Formula",
                                       "Snippets", "Query",       "Code",        "Assistant"};
        QTest::newRow("prepare drop-down, also the header popup")
            << "data_prep" << false << (QStringList{"Sort"} + prep_tail);
        QTest::newRow("prepare menu")
            << "data_prep" << true
            << (QStringList{"Sort", "Sort Ascending", "Sort Descending"} + prep_tail);
        QTest::newRow("cell popup") << "cell_popup" << false
                                    << QStringList{"Change Values",
                                                   "Filter to remove cell value",
                                                   "Filter to keep cell value",
                                                   "Filter to keep <",
                                                   "Filter to keep <=",
                                                   "Filter to keep >",
                                                   "Filter to keep >=",
                                                   "Filter menu"};
        QTest::newRow("steps menu")
            << "steps_main" << true << QStringList{"Steps", "Undo", "Redo", "Logs", "Deploy"};
    }
    void menus_and_popups_hold_their_entries() {
        QFETCH(QString, parent);
        QFETCH(bool, main_menu);
        QFETCH(QStringList, texts);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        TabAction* a = by_name(*page, parent);
        QVERIFY(a);
        // A command can own both a main menu and a popup, as data_prep does, so the row says which
        // one is meant.
        QMenu* menu = main_menu ? a->main_menu.data() : a->popup_menu.data();
        QVERIFY(menu);
        QStringList got;
        // Every action counts, and a separator has an empty text, so adding one would change the
        // list and fail the compare.
        for (QAction* q : menu->actions())
            got << q->text();
        QCOMPARE(got, texts);
    }

    void the_header_popup_selects_then_opens() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // The event is sent without perform, which would close the popup before it could be seen.
        right_click_header(*page, 2);
        QMenu* menu = popup_of(*page, Probe::DATA_PREP);
        QTRY_VERIFY(menu->isVisible());
        menu->close();
        QCOMPARE(Probe::selected_column_names(*page, false, false), QStringList{"zone"});
    }

    // Commands of later work say so and stay enabled; the worker menu offers the desktop entry.
    void placement_and_deploy_offline() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // This entry is looked up by command and is expected to stay enabled even though the page
        // is offline.
        TabAction* deploy = TabProbe::_find_action(*page, Probe::DEPLOY);
        QVERIFY(deploy->popup_action->isEnabled());
        {
            // Offline, Deploy first asks to go online; declining deploys nothing.
            ModalCloser boxes(ModalCloser::answer(QMessageBox::No));
            // The closer above lives only in this block and answers No, so the trigger returns
            // after one box.
            deploy->popup_action->trigger();
            QTRY_COMPARE(boxes.texts.size(), 1);
            QVERIFY(boxes.texts[0].startsWith(QStringLiteral("You need to be online")));
        }
        // The entries are brought up to date first. For a page opened from a local file, uploading
        // is offered, while loading from the original and replicating are hidden.
        page->on_reset_toolbar_actions();
        QVERIFY(TabProbe::_find_action(*page, Probe::UPLOAD_TO_CLOUD)->popup_action->isVisible());
        QVERIFY(
            !TabProbe::_find_action(*page, Probe::LOAD_FROM_ORIGINAL)->popup_action->isVisible());
        QVERIFY(!TabProbe::_find_action(*page, Probe::REPLICATE)->popup_action->isVisible());

        // Switching away and back gives the histogram filters new entries.
        const QPointer<QAction> first_low = Probe::action_filter_hist_show_low(*page);
        // The pointer is a QPointer, which turns null when its action is deleted. With a raw
        // pointer, a new action created at the same address could look like the old one.
        QVERIFY(first_low);
        WorksheetPage* other = open_page(QStringLiteral("other"));
        QVERIFY(other);
        QTabWidget* holder = window->win->tab_holder();
        // Opening the second page left this one in the background; setting its tab current again
        // is the switch that has to renew the entries.
        holder->setCurrentIndex(holder->indexOf(TabProbe::tab_widget(*page)));
        QTRY_VERIFY(Probe::action_filter_hist_show_low(*page) &&
                    Probe::action_filter_hist_show_low(*page) != first_low);
    }

    void screenshot_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screenshot() {
        QFETCH(bool, dark);
        // init has already built a window under the old palette. It is dropped first, so that the
        // new one is built with the chosen palette from the start.
        window.reset();
        const QPalette before = QApplication::palette();
        QApplication::setPalette(qvn_test::scheme_palette(dark));
        window = std::make_unique<tabs_test::Window>();
        window->win->resize(1900, 560);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        perform(*page, QStringLiteral("c1"));
        // The picture is taken only once the histogram shows the column, so it does not depend on
        // how fast the job ends.
        QTRY_COMPARE_WITH_TIMEOUT(Probe::mini_hist(*page)->view_mode(),
                                  MiniHistViewMode::COLUMN_STAT, kEnd);
        // The namespace is needed, because inside this slot the plain name would mean the slot
        // itself.
        qvn_test::screenshot(window->win.get(), dark
                                                    ? QStringLiteral("worksheet_table_view_dark")
                                                    : QStringLiteral("worksheet_table_view_light"));
        // The palette belongs to the application and outlives the window, so it is put back for
        // whatever runs next.
        QApplication::setPalette(before);
    }
};

// Supplies main with a widgets application. The .moc include after it brings in the meta-object
// code for the class, which is needed here because a Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestWorksheetTableView)
#include "test_worksheet_table_view.moc"
