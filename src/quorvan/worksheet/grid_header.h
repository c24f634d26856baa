// SPDX-License-Identifier: GPL-3.0-or-later
// A header of a grid. It shows the view's selection as Qt's own header does (a section whose
// column or row holds selected cells is drawn "on", a fully selected one "sunken", its
// neighbours told so), but reads the selection's ranges once per paint: Qt's header asks the
// selection model whether a column is selected, which visits every row of that column, so a
// million-row grid with a selected column paid a million model calls at each repaint, and the
// row header cleared a bit per row of the million at each repaint.
#pragma once

#include <QHeaderView>
#include <QPointer>
#include <QStyleOptionHeader>

#include <optional>
#include <vector>

class QItemSelection;
class QItemSelectionModel;
class QTableView;

namespace quorvan {

class GridHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit GridHeader(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Puts a grid header in place of the view's header of that orientation, keeping the old
    // one's settings (clicks, alignment, moves, sizes, menu policy). Returns the new header.
    static GridHeader* install(QTableView* view, Qt::Orientation orientation = Qt::Horizontal);

    // Whether sections holding selected cells are highlighted (the header's own
    // highlightSections stays off: Qt would walk the rows for it).
    void set_highlight_selected(bool on) { highlight_selected_ = on; }
    bool highlight_selected() const { return highlight_selected_; }

    // The selection the header shows: the view's, whatever it has handed to the header.
    QItemSelectionModel* shown_selection() const { return shown_; }

    void setSelectionModel(QItemSelectionModel* selection_model) override;

    // Whether every cell of the section's column (or row) is selected, and whether any cell of
    // it is: what Qt's selection model answers, from the ranges alone.
    bool section_selected(int section) const;
    bool section_intersected(int section) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logical_index) const override;

private:
    // Every valid top-level range of a selection: the sections it spans, and the span across
    // them (rows for columns, columns for rows).
    struct Span {
        int first, last, from, to;
    };
    using Spans = std::vector<Span>;
    // What the selection adds to a section's look in Qt's header.
    struct Look {
        bool on = false, sunken = false;
        QStyleOptionHeader::SelectedPosition position = QStyleOptionHeader::NotAdjacent;
        bool operator==(const Look&) const = default;
    };

    void on_selection_changed_(const QItemSelection& selected, const QItemSelection& deselected);
    Spans spans_of_(const QItemSelection& selection) const;
    // The spans of the shown selection, read once per paint.
    void read_selection_() const;
    QModelIndex cell_(int section, int across) const;
    // Whether the section holds selected cells, or every cell of it is selected, by the
    // spans alone; empty where only the selection model can tell (a cell not selectable).
    std::optional<bool> intersected_(int section, const Spans& spans) const;
    std::optional<bool> selected_(int section, const Spans& spans) const;
    // The look by the spans; empty where the selection model must be asked.
    std::optional<Look> look_(int logical_index, const Spans& spans) const;
    mutable Spans spans_;
    mutable bool spans_read_ = false;
    bool highlight_selected_ = true;
    QPointer<QItemSelectionModel> shown_;
    // An empty selection model over the same model, handed to the base class.
    QPointer<QItemSelectionModel> blank_;
    QMetaObject::Connection shown_changed_;
};

} // namespace quorvan
