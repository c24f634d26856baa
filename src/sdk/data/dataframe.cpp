// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/data/dataframe.h"

#include "sdk/core/core_def.h"

#include <QSet>

#include <algorithm>
#include <unordered_set>

namespace quorvancore {

// ---------------------------------------------------------------------------------------------
// DataFrame

DataFrame::DataFrame(QList<ColumnPtr> columns, RowIndex index, std::optional<qint64> rows)
    : cols_(std::move(columns)), index_(std::move(index)) {
    // An explicit count wins, then the first column's length, then the labels'. A frame without
    // columns can so still have rows.
    rows_ = rows ? *rows
                 : (cols_.isEmpty() ? (index_.labels ? index_.labels->size() : 0)
                                    : cols_.first()->size());
    for (const ColumnPtr& c : cols_) {
        // This also checks an explicit count against the columns.
        if (!c || c->size() != rows_)
            throw ValueError(QStringLiteral("All columns of a frame must have the same length"));
        if (!c->valid.empty() && static_cast<qint64>(c->valid.size()) != rows_)
            throw ValueError(QStringLiteral("A column mask does not fit its column"));
    }
    if (index_.labels && index_.labels->size() != rows_)
        throw ValueError(QStringLiteral("The row labels do not fit the frame"));
    // A step of 0 would give every row of a range the same label.
    if (index_.step == 0)
        index_.step = 1;
}

qint64 DataFrame::memory_bytes() const {
    qint64 n = index_.labels ? index_.labels->memory_bytes() : 0;
    for (const ColumnPtr& c : cols_)
        n += c->memory_bytes();
    return n;
}

DataFramePtr DataFrame::empty_frame() {
    // One frame is shared by all callers, which its being const allows.
    static const DataFramePtr empty = std::make_shared<const DataFrame>();
    return empty;
}

QStringList DataFrame::columns() const {
    QStringList out;
    out.reserve(cols_.size());
    for (const ColumnPtr& c : cols_)
        out << c->name;
    return out;
}

void DataFrame::check_col(int col) const {
    if (col < 0 || col >= cols_.size())
        throw IndexError(QStringLiteral("single positional indexer is out-of-bounds"));
}

QString DataFrame::column(int col) const {
    check_col(col);
    return cols_[col]->name;
}

int DataFrame::column_index(const QString& name) const {
    // With duplicate names the first column wins; the later ones can be reached by position only.
    for (int i = 0; i < cols_.size(); ++i)
        if (cols_[i]->name == name)
            return i;
    return -1;
}

qint64 DataFrame::resolve_row(qint64 row) const {
    // With 5 rows, -1 becomes 4 and -5 becomes 0, while -6 becomes -1 and throws.
    qint64 r = row < 0 ? rows_ + row : row;
    if (r < 0 || r >= rows_)
        throw IndexError(QStringLiteral("single positional indexer is out-of-bounds"));
    return r;
}

Cell DataFrame::row_label(qint64 row) const {
    qint64 r = resolve_row(row);
    if (index_.labels)
        return index_.labels->cell(r);
    // A range starting at 10 with step 2 labels row 3 as 16.
    return Cell::from_int(index_.start + r * index_.step);
}

QString DataFrame::dtype_name(int col) const {
    check_col(col);
    return cols_[col]->dtype;
}

DtypeKind DataFrame::dtype_kind(int col) const {
    check_col(col);
    return cols_[col]->kind;
}

Cell DataFrame::cell(qint64 row, int col) const {
    check_col(col);
    return cols_[col]->cell(resolve_row(row));
}

bool DataFrame::is_missing(qint64 row, int col) const {
    check_col(col);
    return cols_[col]->is_missing(resolve_row(row));
}

const Column& DataFrame::col(int col) const {
    check_col(col);
    return *cols_[col];
}

const Column& DataFrame::col(const QString& name) const {
    int i = column_index(name);
    if (i < 0)
        throw KeyError(name);
    return *cols_[i];
}

ColumnPtr DataFrame::column_ptr(int col) const {
    check_col(col);
    return cols_[col];
}

namespace {

// Distinct values of a column in first-occurrence order; `limit` < 0 = all. Missing values
// are reported once when `with_missing`.
template <class F> void for_each_distinct(const Column& c, bool with_missing, F&& on_value) {
    // `on_value` gets the row where a value first occurs, not the value, and returns false to stop
    // the walk.
    const qint64 n = c.size();
    bool seen_missing = false;
    // Returns whether to go on. All missing values count as one, whichever marker they show.
    auto missing_once = [&](qint64 r) {
        if (!seen_missing && with_missing) {
            seen_missing = true;
            return on_value(r);
        }
        seen_missing = true;
        return true;
    };
    switch (c.kind) {
    case DtypeKind::Int:
    case DtypeKind::DateTime:
    case DtypeKind::Timedelta:
    case DtypeKind::Category:
    case DtypeKind::UInt:
    case DtypeKind::Float:
    case DtypeKind::Bool: {
        // One set of 64-bit keys serves all these kinds, since a column has a single kind.
        // Categories are told apart by their codes, without reading the category values.
        std::unordered_set<quint64> seen;
        for (qint64 r = 0; r < n; ++r) {
            if (c.is_missing(r)) {
                if (!missing_once(r))
                    return;
                continue;
            }
            quint64 key = 0;
            const auto i = static_cast<size_t>(r);
            if (c.kind == DtypeKind::Float) {
                // -0.0 equals 0.0 but has other bits, and the key is made of the bits, so both
                // zeros are turned into the same one first.
                double v = c.floats[i] == 0.0 ? 0.0 : c.floats[i];
                std::memcpy(&key, &v, sizeof key);
            } else if (c.kind == DtypeKind::UInt) {
                key = c.uints[i];
            } else if (c.kind == DtypeKind::Bool) {
                key = c.bools[i];
            } else {
                key = static_cast<quint64>(c.ints[i]);
            }
            if (seen.insert(key).second && !on_value(r))
                return;
        }
        return;
    }
    case DtypeKind::Text: {
        // The views point into the column's own bytes, so no text is copied; they hold because the
        // column does not change during the walk.
        std::unordered_set<std::string_view> seen;
        for (qint64 r = 0; r < n; ++r) {
            if (c.is_missing(r)) {
                if (!missing_once(r))
                    return;
                continue;
            }
            // `on_value` runs only when the insert was new, so a repeated value can't stop the
            // walk.
            if (seen.insert(c.texts.utf8(static_cast<size_t>(r))).second && !on_value(r))
                return;
        }
        return;
    }
    case DtypeKind::Object: {
        QSet<QString> seen;
        for (qint64 r = 0; r < n; ++r) {
            const Cell& v = c.cells[static_cast<size_t>(r)];
            if (v.is_missing()) {
                if (!missing_once(r))
                    return;
                continue;
            }
            // Numbers equal in value are one value, as pandas hashes them.
            QString key = v.is_number()
                              ? QString(QStringLiteral("n:") + Cell::float_text(v.to_double()))
                              : QString(QString::number(v.kind()) + QLatin1Char(':') + v.text());
            // The prefix keeps kinds apart: the number 1 has the key "n:1.0", the text "1" has
            // "5:1".
            if (!seen.contains(key)) {
                seen.insert(key);
                if (!on_value(r))
                    return;
            }
        }
        return;
    }
    }
}

} // namespace

CellList DataFrame::unique_values(int col, qsizetype limit) const {
    check_col(col);
    const Column& c = *cols_[col];
    CellList out;
    // Needed because the callback below appends before it tests the limit, and would return one
    // value for a limit of 0.
    if (limit == 0)
        return out;
    for_each_distinct(c, true, [&](qint64 r) {
        out << c.cell(r);
        return limit < 0 || out.size() < limit;
    });
    return out;
}

qint64 DataFrame::unique_count(int col) const {
    check_col(col);
    qint64 n = 0;
    // Missing values are left out here, unlike in unique_values and is_unique.
    for_each_distinct(*cols_[col], false, [&](qint64) {
        ++n;
        return true;
    });
    return n;
}

bool DataFrame::is_unique(int col) const {
    check_col(col);
    qint64 distinct = 0;
    // Missing values count as one value together: a single missing cell leaves the column unique,
    // but 1, missing, missing gives 2 distinct values for 3 rows. A column without rows is unique.
    for_each_distinct(*cols_[col], true, [&](qint64) {
        ++distinct;
        return true;
    });
    return distinct == rows_;
}

DataFramePtr DataFrame::take(const QList<qint64>& rows) const {
    // All rows are resolved before any column is copied, so one out of range throws early. Order
    // and repeats are kept.
    std::vector<qint64> picked;
    picked.reserve(static_cast<size_t>(rows.size()));
    for (qint64 r : rows)
        picked.push_back(resolve_row(r));
    QList<ColumnPtr> cols;
    for (const ColumnPtr& c : cols_)
        cols << c->take(picked);
    RowIndex idx;
    if (index_.labels) {
        idx.labels = index_.labels->take(picked);
    } else {
        // Picked rows need not be evenly spaced, so a range turns into a label column: rows 4 and
        // 1 of a range from 10 with step 2 keep the labels 18 and 12.
        std::vector<qint64> labels;
        labels.reserve(picked.size());
        for (qint64 r : picked)
            labels.push_back(index_.start + r * index_.step);
        idx.labels = Column::make_int(QString(), std::move(labels));
    }
    return std::make_shared<const DataFrame>(cols, idx, static_cast<qint64>(picked.size()));
}

DataFramePtr DataFrame::head(qint64 n) const {
    // A negative n leaves out that many rows at the end: of 10 rows, -3 keeps the first 7, and -12
    // is clamped to none.
    qint64 count = n < 0 ? std::max<qint64>(0, rows_ + n) : std::min(n, rows_);
    // Copying the frame copies only the column pointers; the column data is shared.
    if (count == rows_)
        return std::make_shared<const DataFrame>(*this);
    QList<ColumnPtr> cols;
    for (const ColumnPtr& c : cols_)
        cols << c->slice(0, count);
    // The slice begins at row 0, so a range keeps its start and step.
    RowIndex idx = index_;
    if (index_.labels)
        idx.labels = index_.labels->slice(0, count);
    return std::make_shared<const DataFrame>(cols, idx, count);
}

DataFramePtr DataFrame::tail(qint64 n) const {
    // A negative n leaves out that many rows at the front: of 10 rows, -3 keeps 7, starting at row
    // 3.
    qint64 count = n < 0 ? std::max<qint64>(0, rows_ + n) : std::min(n, rows_);
    qint64 start = rows_ - count;
    QList<ColumnPtr> cols;
    for (const ColumnPtr& c : cols_)
        cols << c->slice(start, count);
    RowIndex idx = index_;
    // Labels are sliced like the columns, while a range moves its start instead: from 10 with step
    // 2, dropping 3 rows gives a start of 16.
    if (index_.labels)
        idx.labels = index_.labels->slice(start, count);
    else
        idx.start = index_.start + start * index_.step;
    return std::make_shared<const DataFrame>(cols, idx, count);
}

DataFramePtr DataFrame::select(const QStringList& names) const {
    QList<ColumnPtr> cols;
    // Columns come in the order of the names, and a name given twice gives its column twice. They
    // are shared, not copied.
    for (const QString& n : names) {
        int i = column_index(n);
        if (i < 0)
            throw KeyError(n);
        cols << cols_[i];
    }
    // The row count is passed on so that an empty list of names still gives a frame with this
    // one's rows.
    return std::make_shared<const DataFrame>(cols, index_, rows_);
}

} // namespace quorvancore
