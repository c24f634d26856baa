// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/grid_header.h"

#include <QItemSelectionModel>
#include <QStyleOptionHeader>
#include <QTableView>

#include <algorithm>

namespace quorvan {

// Draws a table header's selection marks from the ranges of the real selection, while the base
// class is given an empty selection model. setSelectionModel() keeps the real one in shown_ and
// listens to it. On a change, the looks before and after are compared and only sections that
// differ are scheduled for repainting; the paint then reads the spans once, and
// initStyleOptionForIndex() adds the marks to each section's option. Both paths rest on
// intersected_() and selected_(), whose empty answer means that the spans cannot decide.
GridHeader::GridHeader(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent) {
    // A QHeaderView built on its own starts with unclickable sections, and the highlight is drawn
    // on clickable ones only.
    setSectionsClickable(true);
    QHeaderView::setHighlightSections(false);
}

// Settings of single sections (sizes, hiding, order) are not carried over, so they belong after
// this call.
GridHeader* GridHeader::install(QTableView* view, Qt::Orientation orientation) {
    const bool across = orientation == Qt::Horizontal;
    QHeaderView* old = across ? view->horizontalHeader() : view->verticalHeader();
    auto* header = new GridHeader(orientation, view);
    if (old) {
        header->setObjectName(old->objectName());
        header->setSectionsClickable(old->sectionsClickable());
        header->set_highlight_selected(old->highlightSections());
        header->setSectionsMovable(old->sectionsMovable());
        header->setDefaultAlignment(old->defaultAlignment());
        header->setContextMenuPolicy(old->contextMenuPolicy());
        header->setStretchLastSection(old->stretchLastSection());
        header->setCascadingSectionResizes(old->cascadingSectionResizes());
        header->setTextElideMode(old->textElideMode());
        header->setSortIndicatorShown(old->isSortIndicatorShown());
        header->setMaximumSectionSize(old->maximumSectionSize());
        // Sizes the style gives stay the style's, so they follow a later change of style.
        if (old->minimumSectionSize() != header->minimumSectionSize())
            header->setMinimumSectionSize(old->minimumSectionSize());
        if (old->defaultSectionSize() != header->defaultSectionSize())
            header->setDefaultSectionSize(old->defaultSectionSize());
        // isHidden() tells an explicit hide; isVisible() would also be false while the window is
        // not shown yet.
        header->setVisible(!old->isHidden());
    }
    // The view deletes a header of its own when it is replaced, so `old` must not be read from
    // here on.
    if (across)
        view->setHorizontalHeader(header);
    else
        view->setVerticalHeader(header);
    return header;
}

void GridHeader::setSelectionModel(QItemSelectionModel* selection_model) {
    if (!selection_model)
        return;
    // Dropping the old connection keeps a replaced selection from triggering repaints here.
    if (shown_ != selection_model) {
        disconnect(shown_changed_);
        shown_ = selection_model;
        shown_changed_ = connect(selection_model, &QItemSelectionModel::selectionChanged, this,
                                 &GridHeader::on_selection_changed_);
    }
    // A view refuses a selection model made for another model, so the empty one is renewed when
    // the model changes and otherwise kept.
    if (!blank_ || blank_->model() != selection_model->model()) {
        QItemSelectionModel* previous = blank_;
        blank_ = new QItemSelectionModel(selection_model->model(), this);
        QHeaderView::setSelectionModel(blank_);
        // Deleted only after the base class has switched to the new one and let go of this one.
        delete previous;
    }
}

void GridHeader::on_selection_changed_(const QItemSelection& selected,
                                       const QItemSelection& deselected) {
    // Showing the header or enabling its updates again repaints it anyway, so nothing is lost by
    // leaving here.
    if (!isVisible() || !updatesEnabled() || !shown_)
        return;
    // Only sections whose look changes are repainted. A column's selection spans every row,
    // so moving it to another column leaves every row's header as it was, yet Qt's own
    // header repaints them all.
    const bool across = orientation() == Qt::Horizontal;
    const int extent = across ? viewport()->width() : viewport()->height();
    if (extent <= 0)
        return; // nothing of it shows
    // The signal comes after the change, so the earlier selection is rebuilt by taking out what
    // was added and putting back what was removed.
    const QItemSelection now = shown_->selection();
    QItemSelection before = now;
    before.merge(selected, QItemSelectionModel::Deselect);
    before.merge(deselected, QItemSelectionModel::Select);
    const Spans was = spans_of_(before);
    const Spans is = spans_of_(now);
    int first = visualIndexAt(0);
    int last = visualIndexAt(extent - 1);
    if (first < 0)
        first = 0;
    // visualIndexAt() gives -1 where no section lies: with 5 sections of 100 pixels in a viewport
    // of 800, position 799 has none and `last` becomes 4.
    if (last < 0)
        last = count() - 1;
    QRegion dirty;
    for (int visual = first; visual <= last; ++visual) {
        const int logical = logicalIndex(visual);
        if (logical < 0 || isSectionHidden(logical))
            continue;
        const std::optional<Look> old_look = look_(logical, was);
        const std::optional<Look> new_look = look_(logical, is);
        // An empty look on either side counts as a change. When a full selection moves from column
        // 2 to column 8, columns 1 to 3 and 7 to 9 differ, through their own marks or a
        // neighbour's, and 4 to 6 are skipped.
        if (old_look && new_look && *old_look == *new_look)
            continue;
        const int at = sectionViewportPosition(logical);
        const int size = sectionSize(logical);
        dirty += across ? QRect(at, 0, size, viewport()->height())
                        : QRect(0, at, viewport()->width(), size);
    }
    if (!dirty.isEmpty())
        viewport()->update(dirty);
}

// Turns ranges so that first and last count sections whatever the orientation: rows 2-4 of columns
// 1-3 become {1, 3, 2, 4} for a horizontal header and {2, 4, 1, 3} for a vertical one.
GridHeader::Spans GridHeader::spans_of_(const QItemSelection& selection) const {
    Spans spans;
    spans.reserve(static_cast<size_t>(selection.size()));
    const bool columns = orientation() == Qt::Horizontal;
    for (const QItemSelectionRange& r : selection) {
        if (!r.isValid() || r.parent() != rootIndex())
            continue;
        if (columns)
            spans.push_back({r.left(), r.right(), r.top(), r.bottom()});
        else
            spans.push_back({r.top(), r.bottom(), r.left(), r.right()});
    }
    return spans;
}

void GridHeader::read_selection_() const {
    spans_ = shown_ ? spans_of_(shown_->selection()) : Spans();
}

QModelIndex GridHeader::cell_(int section, int across) const {
    QAbstractItemModel* m = model();
    if (!m)
        return {};
    return orientation() == Qt::Horizontal ? m->index(across, section, rootIndex())
                                           : m->index(section, across, rootIndex());
}

// The first span over the section settles the answer, so at most one cell's flags are read.
std::optional<bool> GridHeader::intersected_(int section, const Spans& spans) const {
    for (const Span& s : spans) {
        if (section < s.first || section > s.last)
            continue;
        const Qt::ItemFlags flags = cell_(section, s.from).flags();
        if ((flags & Qt::ItemIsSelectable) && (flags & Qt::ItemIsEnabled))
            return true;
        // A model whose first cell of the range is not selectable: Qt's own answer.
        return std::nullopt;
    }
    return false;
}

std::optional<bool> GridHeader::selected_(int section, const Spans& spans) const {
    QAbstractItemModel* m = model();
    const bool columns = orientation() == Qt::Horizontal;
    const int cells = !m ? 0 : columns ? m->rowCount(rootIndex()) : m->columnCount(rootIndex());
    // A section of -1 is what logicalIndex() gives beyond either end, so the neighbours missing at
    // the edges count as unselected.
    if (cells <= 0 || section < 0)
        return false;
    // By the spans first, the model's flags only for a section they cover: a repaint asks
    // this three times for each section shown.
    bool covered = false;
    int spanning = 0;
    for (const Span& s : spans) {
        if (s.first > section || section > s.last)
            continue;
        ++spanning;
        if (s.from <= 0 && s.to >= cells - 1)
            covered = true;
    }
    // Several spans may cover the section only together. If row 50 of a fully selected column of
    // 100 is deselected, the rebuilt earlier selection holds 0-49, 51-99 and 50-50; sorted, they
    // move `next` to 50, 51 and 100, which is full coverage.
    if (!covered && spanning > 1) {
        std::vector<std::pair<int, int>> parts;
        parts.reserve(static_cast<size_t>(spanning));
        for (const Span& s : spans)
            if (s.first <= section && section <= s.last)
                parts.emplace_back(s.from, s.to);
        std::sort(parts.begin(), parts.end());
        int next = 0; // the first cell not known to be selected
        for (const auto& [from, to] : parts) {
            if (from > next)
                break;
            // The maximum keeps a span lying inside an earlier one from moving `next` back: after
            // 0-9, a span 2-4 leaves it at 10.
            next = std::max(next, to + 1);
        }
        covered = next >= cells;
    }
    if (spanning == 0)
        return false;
    const Qt::ItemFlags flags = cell_(section, 0).flags();
    if (!(flags & Qt::ItemIsSelectable) || !(flags & Qt::ItemIsEnabled))
        return std::nullopt;
    return covered;
}

bool GridHeader::section_intersected(int section) const {
    if (!spans_read_)
        read_selection_();
    // This tests whether there is an answer, not what it is: a definite false returns here too.
    if (const std::optional<bool> answer = intersected_(section, spans_))
        return *answer;
    if (!shown_)
        return false;
    return orientation() == Qt::Horizontal ? shown_->columnIntersectsSelection(section, rootIndex())
                                           : shown_->rowIntersectsSelection(section, rootIndex());
}

// Outside a paint the spans may be out of date, so each call reads them again.
bool GridHeader::section_selected(int section) const {
    if (!spans_read_)
        read_selection_();
    if (const std::optional<bool> answer = selected_(section, spans_))
        return *answer;
    if (!shown_)
        return false;
    return orientation() == Qt::Horizontal ? shown_->isColumnSelected(section, rootIndex())
                                           : shown_->isRowSelected(section, rootIndex());
}

// Must stay in step with initStyleOptionForIndex(): a mark added there but not compared here would
// not be repainted when the selection changes. It takes the spans as an argument so that it can
// also judge the earlier selection.
std::optional<GridHeader::Look> GridHeader::look_(int logical_index, const Spans& spans) const {
    Look look;
    if (sectionsClickable() && highlight_selected_) {
        const std::optional<bool> on = intersected_(logical_index, spans);
        const std::optional<bool> sunken = selected_(logical_index, spans);
        if (!on || !sunken)
            return std::nullopt;
        look.on = *on;
        look.sunken = *sunken;
    }
    // Neighbours go by place on screen, as sections can be moved: in the order 0, 2, 1, section 2
    // lies between 0 and 1.
    const int visual = visualIndex(logical_index);
    const std::optional<bool> previous = selected_(logicalIndex(visual - 1), spans);
    const std::optional<bool> next = selected_(logicalIndex(visual + 1), spans);
    if (!previous || !next)
        return std::nullopt;
    if (*previous && *next)
        look.position = QStyleOptionHeader::NextAndPreviousAreSelected;
    else if (*previous)
        look.position = QStyleOptionHeader::PreviousIsSelected;
    else if (*next)
        look.position = QStyleOptionHeader::NextIsSelected;
    return look;
}

void GridHeader::paintEvent(QPaintEvent* event) {
    // One reading of the selection serves every section of this paint.
    read_selection_();
    spans_read_ = true;
    QHeaderView::paintEvent(event);
    // Cleared so that later calls outside a paint do not trust these spans.
    spans_read_ = false;
}

void GridHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logical_index) const {
    // Runs first because the marks below are added to, or replace, what it fills in.
    QHeaderView::initStyleOptionForIndex(option, logical_index);
    if (!option)
        return;
    // The base class sees an empty selection: "sunken" now means the pressed section alone,
    // which the highlight leaves as it is.
    const bool pressed = option->state & QStyle::State_Sunken;
    if (sectionsClickable() && !pressed && highlight_selected_) {
        if (section_intersected(logical_index))
            option->state |= QStyle::State_On;
        if (section_selected(logical_index))
            option->state |= QStyle::State_Sunken;
    }
    // With column 3 alone fully selected and no sections moved, column 2 gets NextIsSelected,
    // column 4 PreviousIsSelected and column 3 itself NotAdjacent.
    const int visual = visualIndex(logical_index);
    const bool previous = section_selected(logicalIndex(visual - 1));
    const bool next = section_selected(logicalIndex(visual + 1));
    if (previous && next)
        option->selectedPosition = QStyleOptionHeader::NextAndPreviousAreSelected;
    else if (previous)
        option->selectedPosition = QStyleOptionHeader::PreviousIsSelected;
    else if (next)
        option->selectedPosition = QStyleOptionHeader::NextIsSelected;
    else
        option->selectedPosition = QStyleOptionHeader::NotAdjacent;
}

} // namespace quorvan
