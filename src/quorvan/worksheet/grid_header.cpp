// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/grid_header.h"

#include <QItemSelectionModel>
#include <QStyleOptionHeader>
#include <QTableView>

#include <algorithm>

namespace quorvan {

GridHeader::GridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    QHeaderView::setHighlightSections(false);
}

GridHeader* GridHeader::install(QTableView* view) {
    QHeaderView* old = view->horizontalHeader();
    auto* header = new GridHeader(view);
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
        header->setVisible(!old->isHidden());
    }
    view->setHorizontalHeader(header);
    return header;
}

void GridHeader::setSelectionModel(QItemSelectionModel* selection_model) {
    if (!selection_model)
        return;
    if (shown_ != selection_model) {
        disconnect(shown_changed_);
        shown_ = selection_model;
        shown_changed_ = connect(selection_model, &QItemSelectionModel::selectionChanged, this,
                                 &GridHeader::on_selection_changed_);
    }
    if (!blank_ || blank_->model() != selection_model->model()) {
        QItemSelectionModel* previous = blank_;
        blank_ = new QItemSelectionModel(selection_model->model(), this);
        QHeaderView::setSelectionModel(blank_);
        delete previous;
    }
}

void GridHeader::on_selection_changed_(const QItemSelection& selected,
                                       const QItemSelection& deselected) {
    // What the base class repaints when its own selection model changes.
    if (isVisible() && updatesEnabled())
        viewport()->update(visualRegionForSelection(selected) |
                           visualRegionForSelection(deselected));
}

void GridHeader::read_selection_() const {
    spans_.clear();
    if (!shown_)
        return;
    const QItemSelection selection = shown_->selection();
    spans_.reserve(static_cast<size_t>(selection.size()));
    for (const QItemSelectionRange& r : selection)
        if (r.isValid() && r.parent() == rootIndex())
            spans_.push_back({r.left(), r.right(), r.top(), r.bottom()});
}

bool GridHeader::column_intersected(int column) const {
    if (!spans_read_)
        read_selection_();
    QAbstractItemModel* m = model();
    for (const Span& s : spans_) {
        if (column < s.left || column > s.right)
            continue;
        const Qt::ItemFlags flags = m->index(s.top, column, rootIndex()).flags();
        if ((flags & Qt::ItemIsSelectable) && (flags & Qt::ItemIsEnabled))
            return true;
        // A model whose first cell of the range is not selectable: Qt's own answer.
        return shown_ && shown_->columnIntersectsSelection(column, rootIndex());
    }
    return false;
}

bool GridHeader::column_selected(int column) const {
    if (!spans_read_)
        read_selection_();
    QAbstractItemModel* m = model();
    const int rows = m ? m->rowCount(rootIndex()) : 0;
    if (rows <= 0 || column < 0)
        return false;
    std::vector<std::pair<int, int>> covered;
    for (const Span& s : spans_)
        if (s.left <= column && column <= s.right)
            covered.emplace_back(s.top, s.bottom);
    if (covered.empty())
        return false;
    const Qt::ItemFlags flags = m->index(0, column, rootIndex()).flags();
    if (!(flags & Qt::ItemIsSelectable) || !(flags & Qt::ItemIsEnabled))
        return shown_ && shown_->isColumnSelected(column, rootIndex());
    std::sort(covered.begin(), covered.end());
    int next = 0; // the first row not known to be selected
    for (const auto& [top, bottom] : covered) {
        if (top > next)
            return false;
        next = std::max(next, bottom + 1);
        if (next >= rows)
            return true;
    }
    return false;
}

void GridHeader::paintEvent(QPaintEvent* event) {
    // One reading of the selection serves every section of this paint.
    read_selection_();
    spans_read_ = true;
    QHeaderView::paintEvent(event);
    spans_read_ = false;
}

void GridHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logical_index) const {
    QHeaderView::initStyleOptionForIndex(option, logical_index);
    if (!option)
        return;
    // The base class sees an empty selection: "sunken" now means the pressed section alone,
    // which the highlight leaves as it is.
    const bool pressed = option->state & QStyle::State_Sunken;
    if (sectionsClickable() && !pressed && highlight_selected_) {
        if (column_intersected(logical_index))
            option->state |= QStyle::State_On;
        if (column_selected(logical_index))
            option->state |= QStyle::State_Sunken;
    }
    const int visual = visualIndex(logical_index);
    const bool previous = column_selected(logicalIndex(visual - 1));
    const bool next = column_selected(logicalIndex(visual + 1));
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
