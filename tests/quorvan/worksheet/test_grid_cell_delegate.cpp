// SPDX-License-Identifier: GPL-3.0-or-later
// The grid's cell painter against Qt's styled delegate: the same pixels for every kind of text,
// alignment, selection, colour and font it draws itself, and for each cell it hands to Qt; and
// a changed text or font shown at once, not a kept layout of the old one.
#include "support/qvn_test_gui.h"
#include "worksheet/grid_cell_delegate.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QTableView>

using namespace quorvan;

namespace {

// Two table views share one model and one selection, and each case sets both up alike, renders
// them and compares the images pixel by pixel. Qt's default delegate provides the expected image,
// so no reference pictures are stored. The delegate's two counters are read around the grid's
// render, which shows which painter took each cell as well as that the result matches. Setup has
// to finish before the first render, since only what changes between two renders is compared
// afterwards.
constexpr int kRows = 3;
// Cases address rows 0 and 1 and column 1 by number, so neither count may drop below 2.
constexpr int kColumns = 2;

// Two views of one model in one window: Qt's delegate on the left, the grid's on the right.
struct SideBySide {
    // Members are destroyed in reverse order: the views go before the window that parents them, so
    // the window never deletes them itself, and the model outlives both views.
    QWidget window;
    QStandardItemModel model{kRows, kColumns};
    QTableView plain;
    QTableView grid;
    // Declared after the grid because it takes the grid as parent. The grid deletes it;
    // setItemDelegate() does not take ownership.
    GridCellDelegate* delegate = new GridCellDelegate(&grid);

    SideBySide() {
        auto* layout = new QHBoxLayout(&window);
        for (QTableView* v : {&plain, &grid}) {
            v->setParent(&window);
            v->setModel(&model);
            // The default section size applies only to sections in Fixed or Interactive mode, and
            // size_cells() sets the row height through it.
            v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
            // Neither takes the focus unless a case gives it: a focused view frames its current
            // cell.
            v->setFocusPolicy(Qt::NoFocus);
            layout->addWidget(v);
        }
        grid.setItemDelegate(delegate);
        // With one shared selection model, a single select() or current index change reaches both
        // views. This has to follow setModel(), which gives each view a selection model of its
        // own.
        grid.setSelectionModel(plain.selectionModel());
        // Each view needs room for all six cells, because the counters expect every cell to be
        // painted. The largest case sizes come to 2 x 200 = 400 pixels across and 3 x 40 = 120
        // down, headers not included.
        window.resize(900, 200);
    }

    // Puts the same text and roles in all cells. Each cell needs its own item because the model
    // takes ownership, and setItem() deletes the item it replaces.
    void fill(const QString& text, const QMap<int, QVariant>& roles) {
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                auto* item = new QStandardItem(text);
                for (auto it = roles.cbegin(); it != roles.cend(); ++it)
                    item->setData(it.value(), it.key());
                model.setItem(r, c, item);
            }
    }

    void size_cells(int width, int height) {
        for (QTableView* v : {&plain, &grid}) {
            // A style's minimum section size can be more than 6 pixels, the lowest row height used
            // here; lowering it to 1 keeps it from getting in the way.
            v->verticalHeader()->setMinimumSectionSize(1);
            v->verticalHeader()->setDefaultSectionSize(height);
            for (int c = 0; c < kColumns; ++c)
                v->setColumnWidth(c, width);
        }
    }

    // Grabbing the viewport leaves out headers and scroll bars, and paints at once, without
    // waiting for the event loop, so the delegate's counters move during this call. RGB32 drops
    // alpha, leaving the colours to be compared.
    static QImage picture(QTableView& view) {
        return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// Hebrew letters followed by Latin ones, so the line mixes both directions and has to be reordered
// for display.
const QString kRightToLeft = QStringLiteral("\u05e9\u05dc\u05d5\u05dd abc");

} // namespace

// Each test run builds its own SideBySide, so no selection, palette, counter or kept layout passes
// from one case to the next.
class TestGridCellDelegate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this with the slot of the same name without _data and runs that slot once per
    // row.
    void paints_as_qt_delegate_does_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // A keyword the test body compares literally; an unknown one sets nothing up and the case
        // runs as a plain one.
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("drawn_here");
        // Held as int because a row's values must match the column types exactly; a Qt::Alignment
        // streamed directly would not fit, hence the int(...) casts below.
        const int left = Qt::AlignLeft | Qt::AlignVCenter;
        const int right = Qt::AlignRight | Qt::AlignVCenter;
        QTest::newRow("a number on the right") << "1234.5678" << right << 120 << 24 << "" << true;
        QTest::newRow("a word on the left") << "north" << left << 120 << 24 << "" << true;
        // An odd height makes centring round a half pixel one way or the other, and the letters
        // reach below the baseline.
        QTest::newRow("odd row height") << "Wg,jy" << left << 90 << 23 << "" << true;
        QTest::newRow("at the top")
            << "Top" << int(Qt::AlignLeft | Qt::AlignTop) << 90 << 30 << "" << true;
        QTest::newRow("at the bottom right")
            << "0.25" << int(Qt::AlignRight | Qt::AlignBottom) << 90 << 30 << "" << true;
        QTest::newRow("no vertical alignment")
            << "7" << int(Qt::AlignRight) << 90 << 30 << "" << true;
        QTest::newRow("accents and symbols")
            << QStringLiteral("Zoë · €12 — naïve") << left << 200 << 24 << "" << true;
        QTest::newRow("selected") << "-42" << right << 90 << 24 << "selected" << true;
        QTest::newRow("own colours") << "red on yellow" << left << 160 << 24 << "colours" << true;
        QTest::newRow("bold italic font") << "Bold 12" << right << 160 << 30 << "font" << true;
        QTest::newRow("dark, selected") << "0.5" << right << 90 << 24 << "dark" << true;
        QTest::newRow("disabled view") << "greyed" << left << 120 << 24 << "disabled" << true;
        // There is no text to lay out, but the selected background still has to be filled.
        QTest::newRow("empty") << "" << left << 90 << 24 << "selected" << true;
        // Wider than the cell: wrapped in lines of its width, the lines that show, the last of
        // them elided.
        const QString sentence = QStringLiteral(
            "zenesa zehoru pabeka gupalo guhovo kasasa paguvo mitilo hopasa dizesa misami");
        QTest::newRow("too wide: elided")
            << "a text far wider than its column" << left << 60 << 24 << "" << true;
        QTest::newRow("too wide: a sentence in a grid row")
            << sentence << left << 99 << 18 << "" << true;
        QTest::newRow("too wide: date and time")
            << "2021-08-15 00:45:51" << left << 99 << 18 << "" << true;
        QTest::newRow("too wide: no word wrap") << sentence << left << 99 << 24 << "nowrap" << true;
        QTest::newRow("too wide: a number on the right")
            << "12345678901234.5678" << right << 60 << 24 << "" << true;
        QTest::newRow("too wide: two lines show") << sentence << left << 90 << 40 << "" << true;
        QTest::newRow("too wide: half a line more") << sentence << left << 90 << 30 << "" << true;
        QTest::newRow("too wide: at the top")
            << sentence << int(Qt::AlignLeft | Qt::AlignTop) << 60 << 40 << "" << true;
        QTest::newRow("too wide: at the bottom")
            << sentence << int(Qt::AlignLeft | Qt::AlignBottom) << 60 << 40 << "" << true;
        QTest::newRow("too wide: one long word")
            << "supercalifragilisticexpialidocious" << left << 60 << 24 << "" << true;
        QTest::newRow("too wide: a long word after a short one")
            << "to supercalifragilisticexpialidocious" << left << 60 << 40 << "" << true;
        QTest::newRow("too wide: elided in the middle")
            << sentence << left << 99 << 24 << "middle" << true;
        QTest::newRow("too wide: selected") << sentence << right << 99 << 18 << "selected" << true;
        QTest::newRow("too wide: a short one") << "north south" << left << 30 << 24 << "" << true;
        // Same 90 by 6 cell as "taller than the row" below, yet expected from the other painter:
        // this text is also too wide.
        QTest::newRow("too wide and taller than the row")
            << sentence << left << 90 << 6 << "" << true;
        // What Qt draws itself: taller than the row, multi-line, right-to-left, spaces at the
        // ends, control characters, a centred text, the focused cell.
        QTest::newRow("a variant separator")
            << QStringLiteral("long text\u009cshort") << left << 60 << 24 << "" << false;
        QTest::newRow("taller than the row") << "tall" << left << 90 << 6 << "" << false;
        QTest::newRow("two lines") << "one\ntwo" << left << 90 << 40 << "" << false;
        QTest::newRow("right to left") << kRightToLeft << left << 160 << 24 << "" << false;
        QTest::newRow("trailing space") << "pad " << right << 90 << 24 << "" << false;
        // Like the 34-letter word above it has no place to break, but at 500 characters it is
        // expected from Qt.
        QTest::newRow("very long")
            << QString(500, QLatin1Char('x')) << left << 90 << 24 << "" << false;
        QTest::newRow("centred") << "mid" << int(Qt::AlignCenter) << 90 << 24 << "" << false;
        // True describes the five other cells; the test body allows for the focused one.
        QTest::newRow("focused") << "here" << left << 90 << 24 << "focus" << true;
    }
    void paints_as_qt_delegate_does() {
        QFETCH(QString, text);
        QFETCH(int, alignment);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, extra);
        QFETCH(bool, drawn_here);
        SideBySide views;
        QMap<int, QVariant> roles{{Qt::TextAlignmentRole, alignment}};
        // Colours and font are item roles, so they must be in the map before fill() copies it into
        // the items. The other keywords change the views later.
        if (extra == QLatin1String("colours")) {
            roles[Qt::ForegroundRole] = QColor(Qt::red);
            roles[Qt::BackgroundRole] = QColor(Qt::yellow);
        }
        if (extra == QLatin1String("font")) {
            QFont font = views.plain.font();
            font.setBold(true);
            font.setItalic(true);
            font.setPointSize(font.pointSize() + 4);
            roles[Qt::FontRole] = font;
        }
        views.fill(text, roles);
        views.size_cells(width, height);
        views.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&views.window));
        if (extra == QLatin1String("dark")) {
            QPalette dark(QColor(45, 45, 48), QColor(30, 30, 30));
            dark.setColor(QPalette::Text, QColor(230, 230, 230));
            dark.setColor(QPalette::Highlight, QColor(200, 90, 20));
            dark.setColor(QPalette::HighlightedText, QColor(255, 255, 240));
            for (QTableView* v : {&views.plain, &views.grid})
                v->setPalette(dark);
        }
        // Selects two of the six cells, rows 0 and 1 of the first column, so one picture shows
        // both selected and unselected cells. The dark case needs this for its highlight colours
        // to appear.
        if (extra == QLatin1String("selected") || extra == QLatin1String("dark"))
            views.plain.selectionModel()->select(
                QItemSelection(views.model.index(0, 0), views.model.index(1, 0)),
                QItemSelectionModel::ClearAndSelect);
        if (extra == QLatin1String("nowrap"))
            for (QTableView* v : {&views.plain, &views.grid})
                v->setWordWrap(false);
        if (extra == QLatin1String("middle"))
            for (QTableView* v : {&views.plain, &views.grid})
                v->setTextElideMode(Qt::ElideMiddle);
        if (extra == QLatin1String("disabled")) {
            views.plain.setEnabled(false);
            views.grid.setEnabled(false);
        }
        const bool focus = extra == QLatin1String("focus");
        if (focus) {
            // A current cell in a focused view is drawn with its focus frame; one view at a time
            // has the focus, so each is grabbed while it has it.
            QApplication::setActiveWindow(&views.window);
            for (QTableView* v : {&views.plain, &views.grid}) {
                v->setFocusPolicy(Qt::StrongFocus);
                // Making the cell current also selects it. The index is shared, so it has to be
                // set before the first grab or the two pictures would differ.
                v->setCurrentIndex(views.model.index(1, 1));
            }
            views.plain.setFocus();
            QVERIFY(QTest::qWaitFor([&] { return views.plain.hasFocus(); }));
        }
        // Taken while the left view still has the focus, before the grid takes it below.
        const QImage expected = SideBySide::picture(views.plain);
        if (focus) {
            views.grid.setFocus();
            QVERIFY(QTest::qWaitFor([&] { return views.grid.hasFocus(); }));
        }
        // Showing the window and moving the focus may already have painted the grid, so the
        // counters are read just before the grab and only the difference is checked.
        const qint64 here = views.delegate->drawn_here();
        const qint64 by_qt = views.delegate->drawn_by_qt();
        const QImage painted = SideBySide::picture(views.grid);
        QCOMPARE(painted, expected);
        // Every cell of the case is drawn by the one painter it names; the focused cell alone
        // goes to Qt.
        const qint64 cells = kRows * kColumns;
        // In numbers: the focused case expects 1 cell from Qt and 5 here, a case drawn here 0 and
        // 6, and one left to Qt 6 and 0.
        const qint64 to_qt = focus ? 1 : drawn_here ? 0 : cells;
        QCOMPARE(views.delegate->drawn_by_qt() - by_qt, to_qt);
        QCOMPARE(views.delegate->drawn_here() - here, cells - to_qt);
    }

    // A kept layout never stands in for a new text or a new font.
    void shows_a_changed_text_and_font() {
        SideBySide views;
        views.fill(QStringLiteral("1.5"), {{Qt::TextAlignmentRole, int(Qt::AlignRight)}});
        views.size_cells(100, 24);
        views.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&views.window));
        // This first grab paints every cell with the old text, so any layout the delegate keeps
        // exists before the change.
        const QImage before = SideBySide::picture(views.grid);
        QCOMPARE(before, SideBySide::picture(views.plain));
        // The new text has the same length and only one cell changes, while the other five still
        // show "1.5".
        views.model.item(1, 1)->setText(QStringLiteral("2.5"));
        const QImage changed = SideBySide::picture(views.grid);
        // Shows that the edit is visible at all, so the match with Qt below is not between two
        // unchanged pictures.
        QVERIFY(changed != before);
        QCOMPARE(changed, SideBySide::picture(views.plain));
        QFont bigger = views.plain.font();
        bigger.setPointSize(bigger.pointSize() + 3);
        // The items carry no font role, so the view's font is the one used, and the texts stay the
        // same while it grows.
        for (QTableView* v : {&views.plain, &views.grid})
            v->setFont(bigger);
        const QImage larger = SideBySide::picture(views.grid);
        QVERIFY(larger != changed);
        QCOMPARE(larger, SideBySide::picture(views.plain));
    }
};

QVN_TEST_MAIN(TestGridCellDelegate)
#include "test_grid_cell_delegate.moc"
