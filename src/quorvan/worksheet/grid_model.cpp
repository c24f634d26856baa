// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/grid_model.h"

#include "feedback/icon_store.h"
#include "platform/log_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/ws/ws.h"

#include <algorithm>

namespace quorvan {

using quorvancore::Cell;
using quorvancore::Column;
using quorvancore::DtypeKind;

// Serves a frame to Qt views by turning each grid column into a frame column through column_map_,
// then reading and formatting the cell. data() goes from frame_column_ to a cached slot and, when
// that slot holds another cell, on through display_text_ and format_float_. headerData uses the
// same map and puts the sort mark before the column name. The map, the texts and the alignments
// are derived state, refreshed on modelReset, so a change to the frame or the view entries needs a
// reset before it shows. Const calls write to the text and alignment caches too.
log_manager::Logger& QVNTM::logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}

QVNTM::QVNTM(std::shared_ptr<quorvancore::Worksheet> ws_, quorvancore::DataFramePtr df_,
             bool display_column_types_)
    : QAbstractTableModel(nullptr), ws(std::move(ws_)) {
    // When a worksheet is given, df_ is not consulted at all: a worksheet without a frame throws
    // below even if df_ holds one.
    df = ws ? ws->df() : std::move(df_);
    if (!df)
        throw quorvancore::SystemError();
    format_numbers = true;
    display_column_types = display_column_types_;
    // Owners reset the model after they change the view entries or the frame.
    connect(this, &QAbstractItemModel::modelReset, this, &QVNTM::build_column_map_);
    // Slots run in connection order, and no view can be attached yet, so the map and caches are
    // renewed before a view's own reset handling reads them.
    connect(this, &QAbstractItemModel::modelReset, this, &QVNTM::forget_shown_texts_);
    build_column_map_();
}

void QVNTM::delete_() {
    ws = std::make_shared<quorvancore::Worksheet>();
    df = quorvancore::DataFrame::empty_frame();
    // No modelReset is emitted here, so the two steps it would trigger are run by hand; otherwise
    // the map and texts would still describe the released frame.
    build_column_map_();
    forget_shown_texts_();
}

void QVNTM::forget_shown_texts_() const {
    // Emptied in place: a formatting failure comes while a slot is being filled.
    std::fill(shown_texts_.begin(), shown_texts_.end(), ShownText{});
    // Empty is the sign for data() to size the list again to the current frame's column count.
    right_aligned_.clear();
}

void QVNTM::build_column_map_() {
    const int n = df ? df->column_count() : 0;
    column_map_.assign(static_cast<size_t>(n), {});
    // Start from the identity, so a column that no view entry names shows the frame column at its
    // own position.
    for (int g = 0; g < n; ++g)
        column_map_[static_cast<size_t>(g)].frame_col = g;
    if (!ws)
        return;
    const auto views = ws->col_view_stat_list();
    // The position in the list is the frame column and view_index is the grid column showing it.
    // Entries with view_index 2, 0, 1 make grid columns 0, 1, 2 show frame columns 1, 2, 0.
    for (qsizetype i = 0; i < views.size(); ++i) {
        const int g = views[i].view_index;
        if (g < 0 || g >= n)
            continue;
        ColumnMapEntry& e = column_map_[static_cast<size_t>(g)];
        // The first entry naming a grid column decides its frame column, while hiding adds up over
        // all of them. With a visible entry followed by a hidden one for the same column, hidden
        // is true and first_hidden stays false.
        if (!e.has_entry) {
            e.has_entry = true;
            e.frame_col = static_cast<int>(i);
            e.first_hidden = views[i].is_hidden;
        }
        e.hidden = e.hidden || views[i].is_hidden;
    }
}

// A cell has no children: a view that asks would otherwise see the whole table again under
// every cell.
int QVNTM::rowCount(const QModelIndex& parent) const {
    return df && !parent.isValid() ? static_cast<int>(df->row_count()) : 0;
}

int QVNTM::columnCount(const QModelIndex& parent) const {
    return df && !parent.isValid() ? df->column_count() : 0;
}

int QVNTM::frame_column_(int g) const {
    if (g >= 0 && static_cast<size_t>(g) < column_map_.size())
        return column_map_[static_cast<size_t>(g)].frame_col;
    // Outside the map the view entries are scanned directly, with the same rule that the first
    // match wins; without a match g stands for itself.
    if (ws) {
        const auto views = ws->col_view_stat_list();
        for (qsizetype i = 0; i < views.size(); ++i)
            if (views[i].view_index == g)
                return static_cast<int>(i);
    }
    return g;
}

bool QVNTM::is_hidden_(int g) const {
    if (g >= 0 && static_cast<size_t>(g) < column_map_.size())
        return column_map_[static_cast<size_t>(g)].hidden;
    if (!ws)
        return false;
    for (const auto& view : ws->col_view_stat_list())
        if (view.view_index == g && view.is_hidden)
            return true;
    return false;
}

QVariant QVNTM::format_float_(double value) const {
    if (format_numbers) {
        try {
            return qvn_number_format_util.format_float(value);
        } catch (...) {
            logger().error(QStringLiteral("Could not format number ") + Cell::float_text(value) +
                               QStringLiteral("  Will skip formatting all numbers"),
                           {.exc_info = true});
            // One failure switches formatting off for the whole model, so the error is logged once
            // and not for every cell painted.
            format_numbers = false;
            // Texts cached so far were made with the formatter; dropping them keeps formatted and
            // plain numbers from mixing on the next repaint.
            forget_shown_texts_();
        }
    }
    return Cell::float_text(value);
}

QVariant QVNTM::display_text_(qint64 row, int frame_col) const {
    const Column& c = df->col(frame_col);
    const auto r = static_cast<size_t>(row);
    // Tested before any typed storage is read, so a missing value shows as empty text whatever the
    // column's kind.
    if (c.is_missing(row))
        return QString();
    switch (c.kind) {
    case DtypeKind::Float:
        // Only the generic 64-bit float goes through the formatter; narrower or extended
        // floats keep their own text form.
        if (c.dtype == QLatin1String("float64"))
            return format_float_(c.floats[r]);
        return c.text(row);
    case DtypeKind::Bool:
        return c.bools[r] ? QStringLiteral("True") : QStringLiteral("False");
    case DtypeKind::Int:
        return QString::number(c.ints[r]);
    case DtypeKind::UInt:
        return QString::number(c.uints[r]);
    case DtypeKind::Text:
        return c.texts[r];
    // An object column can mix kinds, so each cell is formatted by its own kind and floats take
    // the same formatter as a float64 column.
    case DtypeKind::Object: {
        const Cell& cell = c.cells[r];
        switch (cell.kind()) {
        case Cell::Float:
            return format_float_(cell.to_double());
        case Cell::Bool:
            return cell.to_bool() ? QStringLiteral("True") : QStringLiteral("False");
        // A plain integer object stays a number; the view renders it.
        case Cell::Int:
            return QVariant::fromValue(cell.to_int());
        default:
            return cell.text();
        }
    }
    default:
        return c.text(row);
    }
}

QVariant QVNTM::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::TextAlignmentRole)
        return {};
    const int g = index.column();
    const int frame_col = frame_column_(g);
    if (role == Qt::DisplayRole) {
        // Answered before the cache is looked at, so hidden columns take no slots.
        if (is_hidden_(g))
            return QString();
        const qint64 row = index.row();
        // Allocated at the first text asked for, so a model that is never painted does not pay for
        // the slots.
        if (shown_texts_.empty())
            shown_texts_.resize(kShownTexts);
        // The mask works as a modulo because kShownTexts is a power of two. Row 2, column 5 gives
        // 133; row 130, column 5 gives 8325, which also lands on 133.
        ShownText& slot =
            shown_texts_[(static_cast<size_t>(row) * 64 + static_cast<size_t>(frame_col)) &
                         (kShownTexts - 1)];
        // Different cells can share a slot, so the stored row and column must both match before
        // the text is reused.
        if (slot.row != row || slot.frame_col != frame_col)
            slot = {row, frame_col, display_text_(row, frame_col)};
        return slot.text;
    }
    if (df->row_count() == 0)
        return {};
    const Column& c = df->col(frame_col);
    // Asked for every cell painted: settled once per column of the frame.
    if (right_aligned_.empty())
        right_aligned_.assign(static_cast<size_t>(df->column_count()), -1);
    signed char& right = right_aligned_[static_cast<size_t>(frame_col)];
    if (right < 0) {
        // Settled as left first, so the kinds the switch does not handle are not examined again.
        right = 0;
        // The numeric types numpy names: generic float and int, double, longdouble, the sized
        // signed and unsigned integers. Nullable, 16- and 32-bit float and other columns stay
        // left.
        switch (c.kind) {
        case DtypeKind::Float:
            right = c.dtype == QLatin1String("float64") || c.dtype == QLatin1String("float128");
            break;
        case DtypeKind::Int:
        case DtypeKind::UInt:
            // The case of the first letter tells numpy names from nullable ones: "int64" goes
            // right, "Int64" stays left. The empty check must come first because at(0) needs a
            // character.
            right = !c.dtype.isEmpty() && c.dtype.at(0).isLower();
            break;
        default:
            break;
        }
    }
    return QVariant::fromValue(
        Qt::Alignment(Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft)));
}

int QVNTM::get_column_index(const QString& col_name) const {
    if (!df || df->row_count() == 0)
        return -1;
    return df->column_index(col_name);
}

QString QVNTM::sort_mark(const QString& col_name) const {
    if (!ws)
        return {};
    // A const copy: walking a temporary list would copy every step pointer to detach it.
    const quorvancore::StepList steps = ws->step_list();
    for (const auto& step : steps) {
        if (step->step_type != quorvancore::StepType::SORT)
            continue;
        const QVariantList sorted =
            step->step_params.value(quorvancore::StepParam::COLUMN_LIST).toList();
        const QVariantList asc =
            step->step_params.contains(quorvancore::StepParam::ASCENDING_LIST)
                ? step->step_params.value(quorvancore::StepParam::ASCENDING_LIST).toList()
                : QVariantList();
        for (qsizetype p = 0; p < sorted.size(); ++p) {
            if (sorted[p].toString() != col_name)
                continue;
            // Directions count only when there is one for each key; otherwise every key is taken
            // as ascending. For keys a, b with directions true, false, a gets one down arrow and b
            // gets two up arrows.
            const bool descending = asc.size() == sorted.size() && !asc[p].toBool();
            // Down for ascending, up for descending.
            return QString(static_cast<int>(p + 1), descending ? QChar(0x2191) : QChar(0x2193));
        }
        return {}; // only the first sort step decides
    }
    return {};
}

QVariant QVNTM::headerData(int section, Qt::Orientation orientation, int role) const {
    // A frame without rows gives no headers at all, not even column names.
    if (!df || df->row_count() == 0)
        return {};
    if (role == Qt::DisplayRole) {
        if (df->column_count() == 0)
            return QString();
        if (orientation == Qt::Vertical)
            return section < df->row_count() ? df->row_label(section).text() : QString();
        // Both tests use the grid position; only afterwards is it turned into a frame column to
        // look up the name.
        if (is_hidden_(section) || section >= df->column_count())
            return QString();
        const QString col_name = df->column(frame_column_(section));
        return QString(sort_mark(col_name) + col_name);
    }
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft));
    if (role != Qt::DecorationRole)
        return {};
    int df_col_no = section;
    bool col_is_hidden = false;
    if (section >= 0 && static_cast<size_t>(section) < column_map_.size()) {
        // The icon follows the first entry's visibility, not the combined flag is_hidden_ returns,
        // so a column hidden only by a later entry has a blank name but keeps its icon.
        const ColumnMapEntry& e = column_map_[static_cast<size_t>(section)];
        if (e.has_entry) {
            df_col_no = e.frame_col;
            col_is_hidden = e.first_hidden;
        }
    } else if (ws) {
        const auto views = ws->col_view_stat_list();
        for (qsizetype i = 0; i < views.size(); ++i)
            if (views[i].view_index == section) {
                df_col_no = static_cast<int>(i);
                col_is_hidden = views[i].is_hidden;
                break;
            }
    }
    if (!display_column_types || col_is_hidden || df_col_no < 0)
        return {};
    const QString type_str = df->dtype_name(df_col_no);
    IconStore& icons = icons_glbl();
    if (type_str.startsWith(QLatin1String("object")))
        return icons.txt_icon();
    // Prefixes cover all widths, and "uint" needs its own test because it does not begin with
    // "int". The match is case-sensitive, so a name such as "Int64" gets no icon.
    if (type_str.startsWith(QLatin1String("int")) || type_str.startsWith(QLatin1String("uint")))
        return icons.int_icon();
    if (type_str.startsWith(QLatin1String("float")))
        return icons.float_icon();
    if (type_str.startsWith(QLatin1String("datetime")))
        return icons.date_icon();
    if (type_str.startsWith(QLatin1String("bool")))
        return icons.bool_icon();
    return {};
}

} // namespace quorvan
