// SPDX-License-Identifier: GPL-3.0-or-later
// The grid's column and row headers against Qt's own highlighting headers: the same pixels for
// every kind of selection, a pressed section and a selection that changes while shown; the same
// answers as the selection model; no visit of every row of a selected long column; and the old
// header's settings kept when it takes its place.
#include "support/qvn_test_gui.h"
#include "worksheet/grid_header.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QImage>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QWindow>

using namespace quorvan;

namespace {

// A plain table that counts how often the views ask for a cell's flags.
class CountingModel : public QAbstractTableModel {
public:
    CountingModel(int rows, int columns) : rows_(rows), columns_(columns) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : rows_;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : columns_;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        return QStringLiteral("%1:%2").arg(index.row()).arg(index.column());
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        ++flag_reads;
        return QAbstractTableModel::flags(index);
    }
    mutable qint64 flag_reads = 0;

private:
    int rows_;
    int columns_;
};

constexpr int kRows = 40;
constexpr int kColumns = 6;

// Two views of one model in one window: Qt's header on the left, the grid's on the right.
struct SideBySide {
    QWidget window;
    CountingModel model{kRows, kColumns};
    QTableView plain;
    QTableView grid;
    GridHeader* header = nullptr;
    GridHeader* rows = nullptr;

    SideBySide() {
        auto* layout = new QHBoxLayout(&window);
        for (QTableView* v : {&plain, &grid}) {
            v->setParent(&window);
            v->setModel(&model);
            v->setSelectionMode(QAbstractItemView::SingleSelection);
            v->setSelectionBehavior(QAbstractItemView::SelectItems);
            layout->addWidget(v);
        }
        header = GridHeader::install(&grid, Qt::Horizontal);
        rows = GridHeader::install(&grid, Qt::Vertical);
        grid.setSelectionModel(plain.selectionModel());
        window.resize(1400, 300);
    }

    void select(const QList<QRect>& cells) {
        QItemSelection selection;
        for (const QRect& r : cells)
            selection.select(model.index(r.top(), r.left()), model.index(r.bottom(), r.right()));
        plain.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }

    static QImage picture(QTableView& view) {
        return view.horizontalHeader()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    static QImage row_picture(QTableView& view) {
        return view.verticalHeader()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// Counts the paints of a widget and gathers the area they covered.
struct PaintRecorder : QObject {
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
            area += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
    void reset() {
        count = 0;
        area = QRegion();
    }
    int count = 0;
    QRegion area;
};

QPoint centre_of(QHeaderView* header, int section) {
    return {header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
            header->height() / 2};
}

} // namespace

class TestGridHeader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void paints_as_qt_header_does_data() {
        QTest::addColumn<QList<QRect>>("cells"); // x: column, y: row
        QTest::addColumn<bool>("highlighted");
        QTest::newRow("nothing") << QList<QRect>{} << false;
        QTest::newRow("one column") << QList<QRect>{{2, 0, 1, kRows}} << true;
        QTest::newRow("two neighbours") << QList<QRect>{{2, 0, 2, kRows}} << true;
        QTest::newRow("both edges") << QList<QRect>{{0, 0, 1, kRows}, {5, 0, 1, kRows}} << true;
        QTest::newRow("a column in two ranges")
            << QList<QRect>{{1, 0, 1, 20}, {1, 20, 1, kRows - 20}} << true;
        QTest::newRow("a column missing one row")
            << QList<QRect>{{1, 0, 1, 20}, {1, 21, 1, kRows - 21}} << true;
        QTest::newRow("a column short of its last row")
            << QList<QRect>{{4, 0, 1, kRows - 1}} << true;
        QTest::newRow("one cell") << QList<QRect>{{3, 5, 1, 1}} << true;
        QTest::newRow("a row") << QList<QRect>{{0, 7, kColumns, 1}} << true;
        QTest::newRow("a row in two ranges")
            << QList<QRect>{{0, 9, 2, 1}, {2, 9, kColumns - 2, 1}} << true;
        QTest::newRow("a row short of its last cell")
            << QList<QRect>{{0, 9, kColumns - 1, 1}} << true;
        QTest::newRow("everything") << QList<QRect>{{0, 0, kColumns, kRows}} << true;
    }
    void paints_as_qt_header_does() {
        QFETCH(QList<QRect>, cells);
        QFETCH(bool, highlighted);
        SideBySide views;
        views.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&views.window));
        const QImage unselected = SideBySide::picture(views.plain);
        views.select(cells);
        const QImage expected = SideBySide::picture(views.plain);
        // The case shows something, so equal pictures mean the highlight was drawn.
        QCOMPARE(expected != unselected, highlighted);
        QCOMPARE(SideBySide::picture(views.grid), expected);
        QCOMPARE(SideBySide::row_picture(views.grid), SideBySide::row_picture(views.plain));
        // The same answers as the selection model gives, column by column and row by row.
        QItemSelectionModel* selection = views.plain.selectionModel();
        for (int c = 0; c < kColumns; ++c) {
            QCOMPARE(views.header->section_selected(c), selection->isColumnSelected(c, {}));
            QCOMPARE(views.header->section_intersected(c),
                     selection->columnIntersectsSelection(c, {}));
        }
        for (int r = 0; r < kRows; ++r) {
            QCOMPARE(views.rows->section_selected(r), selection->isRowSelected(r, {}));
            QCOMPARE(views.rows->section_intersected(r), selection->rowIntersectsSelection(r, {}));
        }
    }

    // A pressed section is drawn pressed, not highlighted, as Qt draws it.
    void a_pressed_section_looks_as_in_qt() {
        SideBySide views;
        views.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&views.window));
        views.select({{2, 0, 2, kRows}, {0, 3, 1, 1}});
        for (QTableView* v : {&views.plain, &views.grid})
            QTest::mousePress(v->horizontalHeader()->viewport(), Qt::LeftButton, {},
                              centre_of(v->horizontalHeader(), 3));
        QCOMPARE(SideBySide::picture(views.grid), SideBySide::picture(views.plain));
        QCOMPARE(SideBySide::row_picture(views.grid), SideBySide::row_picture(views.plain));
        for (QTableView* v : {&views.plain, &views.grid})
            QTest::mouseRelease(v->horizontalHeader()->viewport(), Qt::LeftButton, {},
                                centre_of(v->horizontalHeader(), 3));
        QCOMPARE(SideBySide::picture(views.grid), SideBySide::picture(views.plain));
    }

    // What is on screen follows a selection made while the header shows: no section keeps an
    // old highlight, none misses a new one.
    void a_changed_selection_is_repainted() {
        SideBySide views;
        views.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&views.window));
        QScreen* screen = views.window.screen();
        const auto grab_of = [&](QHeaderView* h) {
            const QPoint at = h->mapTo(&views.window, QPoint(0, 0));
            return screen
                ->grabWindow(views.window.windowHandle()->winId(), at.x(), at.y(), h->width(),
                             h->height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        const auto on_screen = [&](QTableView& v) { return grab_of(v.horizontalHeader()); };
        const auto on_screen_rows = [&](QTableView& v) { return grab_of(v.verticalHeader()); };
        const QImage before = on_screen(views.grid);
        QVERIFY(!before.isNull());
        const QList<QList<QRect>> steps = {{{1, 0, 1, kRows}},
                                           {{4, 0, 1, kRows}},
                                           {{1, 0, 1, kRows}, {4, 0, 1, kRows}},
                                           {{0, 3, kColumns, 1}},
                                           {{0, 0, kColumns, kRows}},
                                           {{3, 2, 1, 1}},
                                           {}};
        for (const QList<QRect>& cells : steps) {
            views.select(cells);
            QCoreApplication::processEvents();
            QCOMPARE(on_screen(views.grid), on_screen(views.plain));
            QCOMPARE(on_screen_rows(views.grid), on_screen_rows(views.plain));
        }
        QCOMPARE(on_screen(views.grid), before);
    }

    // A selection moved from one column to the next changes no row's look: the row header is
    // left unpainted, and the column header repaints the two columns and their neighbours.
    void a_moved_column_leaves_the_row_header_unpainted() {
        SideBySide views;
        views.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&views.window));
        PaintRecorder rows(views.rows->viewport());
        PaintRecorder columns(views.header->viewport());
        views.select({{0, 0, 1, kRows}});
        QCoreApplication::processEvents();
        QVERIFY(rows.count > 0);
        rows.reset();
        columns.reset();
        views.select({{1, 0, 1, kRows}});
        QCoreApplication::processEvents();
        QCOMPARE(rows.count, 0);
        const auto section = [&](int s) {
            return QRect(views.header->sectionViewportPosition(s), 0, views.header->sectionSize(s),
                         views.header->height());
        };
        for (int s = 0; s <= 2; ++s)
            QVERIFY2(columns.area.contains(section(s)), qPrintable(QString::number(s)));
        QVERIFY(!columns.area.intersects(section(4)));
        // Taking the selection away changes every row.
        rows.reset();
        views.select({});
        QCoreApplication::processEvents();
        QVERIFY(rows.count > 0);
    }

    // Painting the header of a long table with a selected column reads a few flags, not one
    // per row as the selection model's own column test does.
    void a_selected_long_column_is_painted_without_visiting_its_rows() {
        constexpr int kLong = 1'000'000;
        CountingModel model(kLong, kColumns);
        QTableView view;
        view.setModel(&model);
        GridHeader* header = GridHeader::install(&view, Qt::Horizontal);
        GridHeader* rows = GridHeader::install(&view, Qt::Vertical);
        view.resize(900, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QItemSelection columns;
        columns.select(model.index(0, 1), model.index(kLong - 1, 1));
        columns.select(model.index(0, 2), model.index(kLong / 2, 2));
        columns.select(model.index(kLong / 2 + 1, 2), model.index(kLong - 1, 2));
        view.selectionModel()->select(columns, QItemSelectionModel::ClearAndSelect);
        QVERIFY(header->section_selected(1));
        QVERIFY(header->section_selected(2));
        QVERIFY(!header->section_selected(3));
        QVERIFY(rows->section_intersected(kLong - 1));
        QVERIFY(!rows->section_selected(kLong - 1));
        model.flag_reads = 0;
        header->viewport()->repaint();
        rows->viewport()->repaint();
        QVERIFY2(model.flag_reads < 1000, qPrintable(QString::number(model.flag_reads)));
    }

    void install_keeps_the_old_headers_settings() {
        CountingModel model(kRows, kColumns);
        QTableView view;
        view.setModel(&model);
        QHeaderView* old = view.horizontalHeader();
        old->setObjectName(QStringLiteral("columns"));
        old->setContextMenuPolicy(Qt::CustomContextMenu);
        old->setDefaultAlignment(Qt::AlignHCenter | Qt::AlignAbsolute);
        old->setSectionsMovable(true);
        old->setHighlightSections(false);
        old->setMinimumSectionSize(1);
        old->setDefaultSectionSize(77);
        old->setStretchLastSection(true);
        old->setTextElideMode(Qt::ElideMiddle);
        GridHeader* header = GridHeader::install(&view);
        QCOMPARE(view.horizontalHeader(), header);
        QCOMPARE(header->orientation(), Qt::Horizontal);
        QCOMPARE(header->objectName(), QStringLiteral("columns"));
        QCOMPARE(header->contextMenuPolicy(), Qt::CustomContextMenu);
        QCOMPARE(header->defaultAlignment(), Qt::AlignHCenter | Qt::AlignAbsolute);
        QVERIFY(header->sectionsMovable());
        QVERIFY(header->sectionsClickable());
        QVERIFY(!header->highlight_selected());
        QCOMPARE(header->minimumSectionSize(), 1);
        QCOMPARE(header->defaultSectionSize(), 77);
        QVERIFY(header->stretchLastSection());
        QCOMPARE(header->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(header->count(), kColumns);
        // The view's selection is the one shown, and clicks still reach the view's owner.
        QCOMPARE(header->shown_selection(), view.selectionModel());
        view.resize(900, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy clicked(header, &QHeaderView::sectionClicked);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre_of(header, 4));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().first().toInt(), 4);
        // A new model brings a new selection model, which the header follows.
        CountingModel other(3, 2);
        view.setModel(&other);
        QCOMPARE(header->shown_selection(), view.selectionModel());
        QCOMPARE(header->count(), 2);
        // The row header alike, with its own row height.
        view.verticalHeader()->setDefaultSectionSize(19);
        GridHeader* rows = GridHeader::install(&view, Qt::Vertical);
        QCOMPARE(view.verticalHeader(), rows);
        QCOMPARE(rows->orientation(), Qt::Vertical);
        QCOMPARE(rows->defaultSectionSize(), 19);
        QCOMPARE(rows->count(), 3);
        QCOMPARE(rows->shown_selection(), view.selectionModel());
    }
};

QVN_TEST_MAIN(TestGridHeader)
#include "test_grid_header.moc"
