// SPDX-License-Identifier: GPL-3.0-or-later
// Statistics of snapshots as pandas gives them: describe(), per-column figures and histograms.
#include "sdk/data/dataframe.h"

#include "sdk/core/core_def.h"

#include <QHash>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvancore {

namespace {

// Computes summary figures from the values that are present in a column. present_values turns
// numbers and booleans into doubles without the missing rows, and numeric_stats reduces them to
// named figures, using quantile_sorted for the quartiles. col_stats adds a histogram for one
// column, while describe builds a frame with one column of figures per source column. If a frame
// has no numeric column, describe falls back to counting distinct values by their text.
std::vector<double> present_values(const Column& c) {
    std::vector<double> v;
    const qint64 n = c.size();
    v.reserve(static_cast<size_t>(n));
    for (qint64 r = 0; r < n; ++r) {
        if (c.is_missing(r))
            continue;
        const auto i = static_cast<size_t>(r);
        switch (c.kind) {
        case DtypeKind::Int:
            v.push_back(static_cast<double>(c.ints[i]));
            break;
        case DtypeKind::UInt:
            v.push_back(static_cast<double>(c.uints[i]));
            break;
        case DtypeKind::Float:
            v.push_back(c.floats[i]);
            break;
        case DtypeKind::Bool:
            v.push_back(c.bools[i] ? 1.0 : 0.0);
            break;
        default:
            break;
        }
    }
    return v;
}

// Expects s in ascending order and q from 0 to 1, and interpolates between the two nearest values.
// For {1, 2, 3, 4} and q = 0.25, pos is 0.75, so the result is 1 + (2 - 1) * 0.75 = 1.75. The cap
// on hi keeps q = 1 inside the vector.
double quantile_sorted(const std::vector<double>& s, double q) {
    if (s.empty())
        return std::numeric_limits<double>::quiet_NaN();
    double pos = q * static_cast<double>(s.size() - 1);
    auto lo = static_cast<size_t>(std::floor(pos));
    size_t hi = std::min(lo + 1, s.size() - 1);
    double frac = pos - static_cast<double>(lo);
    return s[lo] + (s[hi] - s[lo]) * frac;
}

// Takes its vector by value because it sorts it. Min, max and the quartiles rely on that sort.
QMap<QString, double> numeric_stats(std::vector<double> v) {
    QMap<QString, double> st;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto n = static_cast<double>(v.size());
    st[QStringLiteral("count")] = n;
    if (v.empty()) {
        for (const char* k : {"mean", "std", "min", "25%", "50%", "75%", "max"})
            st[QString::fromLatin1(k)] = nan;
        return st;
    }
    // Two-pass mean and variance keep the precision pandas has.
    double sum = 0;
    for (double x : v)
        sum += x;
    double mean = sum / n;
    double ss = 0;
    for (double x : v)
        ss += (x - mean) * (x - mean);
    std::sort(v.begin(), v.end());
    st[QStringLiteral("mean")] = mean;
    // This is the sample deviation with n - 1 below the line, so a single value has none and gives
    // NaN.
    st[QStringLiteral("std")] = v.size() > 1 ? std::sqrt(ss / (n - 1)) : nan;
    st[QStringLiteral("min")] = v.front();
    st[QStringLiteral("25%")] = quantile_sorted(v, 0.25);
    st[QStringLiteral("50%")] = quantile_sorted(v, 0.5);
    st[QStringLiteral("75%")] = quantile_sorted(v, 0.75);
    st[QStringLiteral("max")] = v.back();
    return st;
}

} // namespace

// Accepts numeric and boolean columns and throws ValueError for others.
ColStats DataFrame::col_stats(int col) const {
    check_col(col);
    const Column& c = *cols_[col];
    if (!c.is_numeric() && c.kind != DtypeKind::Bool)
        throw ValueError(QStringLiteral("Column %1 is not numeric").arg(c.name));
    ColStats out;
    out.col_name = c.name;
    out.is_boolean_field = c.kind == DtypeKind::Bool || c.dtype == QLatin1String("boolean");
    std::vector<double> v = present_values(c);
    std::vector<double> finite;
    finite.reserve(v.size());
    for (double x : v)
        if (std::isfinite(x))
            finite.push_back(x);
    // The figures cover infinities as well, while the histogram below counts only finite values,
    // as an infinite bound would leave no usable bin width.
    out.stats = numeric_stats(v);
    // Histogram as numpy's: ten equal bins over [min, max]; a constant v spans v-0.5..v+0.5.
    const int bins = 10;
    // With no finite value the edges run from 0 to 1 and the counts are all zero.
    double lo = 0, hi = 1;
    if (!finite.empty()) {
        auto [mn, mx] = std::minmax_element(finite.begin(), finite.end());
        lo = *mn;
        hi = *mx;
    }
    if (lo == hi) {
        lo -= 0.5;
        hi += 0.5;
    }
    // Edges as numpy.linspace makes them (i * step + lo, the last one exactly hi), and the
    // bin of each value corrected against those edges as numpy.histogram does.
    const double step = (hi - lo) / bins;
    for (int i = 0; i < bins; ++i)
        out.bin_edges << i * step + lo;
    out.bin_edges << hi;
    std::vector<double> counts(bins, 0.0);
    const double norm = bins / (hi - lo);
    for (double x : finite) {
        auto idx = static_cast<int>((x - lo) * norm);
        idx = std::clamp(idx, 0, bins);
        // Bins are half-open except the last, which also takes the maximum. For a range of 0 to 10
        // the value 10 gives index 10 and is moved to bin 9.
        if (idx == bins)
            idx -= 1;
        // Rounding in the product can put a value next to an edge one bin off, so it is compared
        // with the stored edges and moved by one if needed.
        if (x < out.bin_edges[idx])
            idx -= 1;
        if (idx < bins - 1 && x >= out.bin_edges[idx + 1])
            idx += 1;
        counts[static_cast<size_t>(std::clamp(idx, 0, bins - 1))] += 1;
    }
    for (double n : counts)
        out.hist_values << n;
    return out;
}

// Numeric columns, if there are any, are the only ones described; the counts by text come into
// play only without them.
DataFramePtr DataFrame::describe() const {
    static const QStringList num_rows = {"count", "mean", "std", "min", "25%", "50%", "75%", "max"};
    QList<int> numeric;
    for (int i = 0; i < cols_.size(); ++i)
        if (cols_[i]->is_numeric())
            numeric << i;
    QList<ColumnPtr> out;
    RowIndex idx;
    if (!numeric.isEmpty()) {
        for (int i : numeric) {
            QMap<QString, double> st = numeric_stats(present_values(*cols_[i]));
            std::vector<double> v;
            // The map is sorted by key, so this list sets the row order. A name the map lacks
            // would silently read as 0, so both must use the same names.
            for (const QString& k : num_rows)
                v.push_back(st.value(k));
            out << Column::make_float(cols_[i]->name, std::move(v));
        }
        idx.labels =
            Column::make_text(QString(), std::vector<QString>(num_rows.begin(), num_rows.end()));
        return std::make_shared<const DataFrame>(out, idx, num_rows.size());
    }
    static const QStringList obj_rows = {"count", "unique", "top", "freq"};
    for (int i = 0; i < cols_.size(); ++i) {
        const Column& c = *cols_[i];
        qint64 count = 0;
        QHash<QString, qint64> freq;
        QHash<QString, Cell> first;
        QStringList order;
        for (qint64 r = 0; r < rows_; ++r) {
            if (c.is_missing(r))
                continue;
            ++count;
            Cell v = c.cell(r);
            QString key = v.text();
            // Values with equal text count as one. order remembers who came first, since QHash has
            // no fixed order, and first keeps the cell itself so that top has its original type.
            if (!freq.contains(key)) {
                order << key;
                first.insert(key, v);
            }
            ++freq[key];
        }
        Cell top = Cell::missing(Cell::Na::NaN);
        qint64 top_n = 0;
        // The strict comparison lets the earliest value win a tie: b, a, a, b gives b with a
        // frequency of 2.
        for (const QString& k : order)
            if (freq[k] > top_n) {
                top_n = freq[k];
                top = first[k];
            }
        // A column without values gets count 0, unique 0 and NaN for both top and freq.
        std::vector<Cell> cells = {Cell::from_int(count), Cell::from_int(order.size()), top,
                                   count ? Cell::from_int(top_n) : Cell::missing(Cell::Na::NaN)};
        out << Column::make_cells(c.name, std::move(cells));
    }
    idx.labels =
        Column::make_text(QString(), std::vector<QString>(obj_rows.begin(), obj_rows.end()));
    return std::make_shared<const DataFrame>(out, idx, obj_rows.size());
}

} // namespace quorvancore
