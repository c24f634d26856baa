// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/grid_header.h"

#include <QItemSelectionModel>
#include <QStyleOptionHeader>
#include <QTableView>

#include <algorithm>

namespace quorvan {

GridHeader::GridHeader(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent) {
    setSectionsClickable(true);
    QHeaderView::setHighlightSections(false);
}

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
        header->setVisible(!old->isHidden());
    }
    if (across)
        view->setHorizontalHeader(header);
    else
        view->setVerticalHeader(header);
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
    const bool columns = orientation() == Qt::Horizontal;
    for (const QItemSelectionRange& r : selection) {
        if (!r.isValid() || r.parent() != rootIndex())
            continue;
        if (columns)
            spans_.push_back({r.left(), r.right(), r.top(), r.bottom()});
        else
            spans_.push_back({r.top(), r.bottom(), r.left(), r.right()});
    }
}

QModelIndex GridHeader::cell_(int section, int across) const {
    QAbstractItemModel* m = model();
    if (!m)
        return {};
    return orientation() == Qt::Horizontal ? m->index(across, section, rootIndex())
                                           : m->index(section, across, rootIndex());
}

bool GridHeader::section_intersected(int section) const {
    if (!spans_read_)
        read_selection_();
    for (const Span& s : spans_) {
        if (section < s.first || section > s.last)
            continue;
        const Qt::ItemFlags flags = cell_(section, s.from).flags();
        if ((flags & Qt::ItemIsSelectable) && (flags & Qt::ItemIsEnabled))
            return true;
        // A model whose first cell of the range is not selectable: Qt's own answer.
        if (!shown_)
            return false;
        return orientation() == Qt::Horizontal
                   ? shown_->columnIntersectsSelection(section, rootIndex())
                   : shown_->rowIntersectsSelection(section, rootIndex());
    }
    return false;
}

bool GridHeader::section_selected(int section) const {
    if (!spans_read_)
        read_selection_();
    QAbstractItemModel* m = model();
    const bool columns = orientation() == Qt::Horizontal;
    const int cells = !m ? 0 : columns ? m->rowCount(rootIndex()) : m->columnCount(rootIndex());
    if (cells <= 0 || section < 0)
        return false;
    std::vector<std::pair<int, int>> covered;
    for (const Span& s : spans_)
        if (s.first <= section && section <= s.last)
            covered.emplace_back(s.from, s.to);
    if (covered.empty())
        return false;
    const Qt::ItemFlags flags = cell_(section, 0).flags();
    if (!(flags & Qt::ItemIsSelectable) || !(flags & Qt::ItemIsEnabled)) {
        if (!shown_)
            return false;
        return columns ? shown_->isColumnSelected(section, rootIndex())
                       : shown_->isRowSelected(section, rootIndex());
    }
    std::sort(covered.begin(), covered.end());
    int next = 0; // the first cell not known to be selected
    for (const auto& [from, to] : covered) {
        if (from > next)
            return false;
        next = std::max(next, to + 1);
        if (next >= cells)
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
        if (section_intersected(logical_index))
            option->state |= QStyle::State_On;
        if (section_selected(logical_index))
            option->state |= QStyle::State_Sunken;
    }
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
