// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/first_rows_parquet.h"

#include "sdk/sources/parquet/parquet_reader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

#include <cstring>
#include <limits>

namespace quorvancore {

namespace {

using parquet::ColumnData;
using parquet::LeafColumn;
using parquet::ParquetFile;
using parquet::Physical;
using parquet::Repetition;

// A column whose pandas form is not followed here: no first rows.
struct Unsure {};

// A date's day count times this gives its nanoseconds. The bounds below keep the product inside a
// qint64: 106'751 days are about 9.22329e18 ns, the limit about 9.22337e18.
constexpr qint64 NS_DAY = 86'400'000'000'000;
// The days either side of 1970 that datetime64[ns] holds.
constexpr qint64 MIN_DAY = -106'751, MAX_DAY = 106'750;

enum class Kind { Bool, Int, Double, Text, Date, Timestamp };

// How one column becomes its pandas form: plan_for fills it from the schema, check_groups then
// settles `gaps` from the statistics, and column_of builds the column by it.
struct Plan {
    Kind kind = Kind::Int;
    QString dtype;     // of a whole-number column
    qint64 factor = 1; // nanoseconds per unit of a timestamp
    // Set for Bool and Int alone; the other kinds hold a gap as NaN, None or NaT without changing
    // their type.
    bool gaps = false; // in some row group the load reads
};

// Goes by the physical type first, then the logical one. A pair not matched leaves the switch and
// throws, so one such column gives up the whole file.
Plan plan_for(const LeafColumn& leaf) {
    const parquet::Logical& lg = leaf.logical;
    switch (leaf.type) {
    case Physical::BOOLEAN:
        if (lg.kind.empty())
            return {Kind::Bool, {}, 1};
        break;
    case Physical::DOUBLE:
        if (lg.kind.empty())
            return {Kind::Double, {}, 1};
        break;
    case Physical::BYTE_ARRAY:
        if (lg.kind == "STRING" || lg.kind == "ENUM" || lg.kind == "JSON")
            return {Kind::Text, {}, 1};
        break;
    case Physical::INT32:
    case Physical::INT64: {
        const bool wide = leaf.type == Physical::INT64;
        if (lg.kind.empty())
            return {Kind::Int, wide ? "int64" : "int32"};
        // Narrower signed integers are checked to fit by the load, which fails otherwise.
        if (lg.kind == "INTEGER" && lg.is_signed &&
            (lg.bit_width == 8 || lg.bit_width == 16 || lg.bit_width == (wide ? 64 : 32)))
            return {Kind::Int, QStringLiteral("int%1").arg(lg.bit_width)};
        // Days are taken from 32-bit storage only; a DATE on INT64 falls through to the throw.
        if (lg.kind == "DATE" && !wide)
            return {Kind::Date, {}, 1};
        // Timestamps adjusted to UTC become tz-aware columns, not followed here.
        if (lg.kind == "TIMESTAMP" && wide && !lg.utc && lg.unit >= 1 && lg.unit <= 3)
            return {Kind::Timestamp, {}, lg.unit == 1 ? 1'000'000 : lg.unit == 2 ? 1'000 : 1};
        break;
    }
    default:
        break;
    }
    throw Unsure{};
}

// Statistics hold a bound as raw bytes. One that is absent or of another size than T proves
// nothing about the range, so it throws.
template <class T> T stat_value(const std::optional<std::string>& s) {
    if (!s || s->size() != sizeof(T))
        throw Unsure{};
    T v;
    std::memcpy(&v, s->data(), sizeof(T));
    return v;
}

// The load settles a column's type over every row group it reads (a gap anywhere makes whole
// numbers floats and truth values objects; a time past datetime64[ns] makes Python objects):
// the footer's statistics of those groups must say where the gaps are and show no such time,
// or there are no first rows.
void check_groups(const ParquetFile& f, int leaf, const LeafColumn& c, Plan& plan,
                  const std::vector<int>& groups) {
    const bool gaps_matter = plan.kind == Kind::Bool || plan.kind == Kind::Int;
    const bool range_matters = plan.kind == Kind::Date || plan.kind == Kind::Timestamp;
    for (int g : groups) {
        const auto& chunk = f.meta().row_groups[size_t(g)].columns[size_t(leaf)];
        if (!chunk.meta)
            throw Unsure{};
        const parquet::Statistics& st = chunk.meta->statistics;
        // A max_def of 0 marks a column that cannot hold nulls, so it needs no null count.
        if (gaps_matter && c.max_def > 0) {
            if (!st.null_count)
                throw Unsure{};
            // One group is enough: with null counts 0 and 3 in two groups, a whole-number column
            // is shown as floats even if the rows shown have no gap.
            plan.gaps = plan.gaps || *st.null_count != 0;
        }
        // A chunk of nulls alone has no bounds to check. The -1 for an absent count equals no real
        // number of values, so the bounds are then required.
        if (!range_matters || chunk.meta->num_values == st.null_count.value_or(-1))
            continue;
        if (plan.kind == Kind::Date) {
            const auto lo = stat_value<int32_t>(st.min_value);
            const auto hi = stat_value<int32_t>(st.max_value);
            if (lo < MIN_DAY || hi > MAX_DAY)
                throw Unsure{};
        } else {
            // Dividing the limit avoids an overflow in the test itself: a factor of 1'000'000
            // allows units up to 9'223'372'036'854.
            const qint64 limit = std::numeric_limits<qint64>::max() / plan.factor;
            const auto lo = stat_value<int64_t>(st.min_value);
            const auto hi = stat_value<int64_t>(st.max_value);
            // The product is formed only after both bounds hold, so it cannot overflow. The lowest
            // qint64 means NaT in datetime64[ns], so it cannot pass as a time.
            if (lo < -limit || hi > limit || lo * plan.factor == std::numeric_limits<qint64>::min())
                throw Unsure{};
        }
    }
}

// Rows of `d` in order: where each has its value (its index among the present ones), else -1.
std::vector<qint64> value_at_row(const ColumnData& d, const LeafColumn& c, qint64 rows) {
    // Parquet stores only the present values, packed together, so a row number is no index into
    // them. With max_def 1, levels 1, 0, 1 give 0, -1, 1.
    std::vector<qint64> at(static_cast<size_t>(rows), -1);
    qint64 next = 0;
    for (qint64 r = 0; r < rows; ++r)
        if (c.max_def == 0 || d.def[size_t(r)] == c.max_def)
            at[size_t(r)] = next++;
    return at;
}

// `i` counts present values, not rows: it comes from value_at_row and must not be -1.
template <class T> T fixed_at(const ColumnData& d, qint64 i) {
    T v;
    std::memcpy(&v, d.values.fixed.data() + size_t(i) * sizeof(T), sizeof(T));
    return v;
}

// The physical type decides the width read, not the dtype: an int8 column is still stored in 32 or
// 64 bits.
qint64 whole_at(const ColumnData& d, const LeafColumn& c, qint64 i) {
    return c.type == Physical::INT64 ? fixed_at<int64_t>(d, i) : fixed_at<int32_t>(d, i);
}

ColumnPtr column_of(const QString& name, const LeafColumn& c, const Plan& plan, const ColumnData& d,
                    qint64 rows) {
    const std::vector<qint64> at = value_at_row(d, c, rows);
    const auto n = static_cast<size_t>(rows);
    switch (plan.kind) {
    case Kind::Bool: {
        if (plan.gaps) {
            std::vector<Cell> v(n, Cell::missing(Cell::Na::None));
            for (size_t r = 0; r < n; ++r)
                if (at[r] >= 0)
                    v[r] = Cell::from_bool(d.values.fixed[size_t(at[r])] != 0);
            return Column::make_cells(name, std::move(v));
        }
        // The index is used without a test for -1. This relies on check_groups having seen a null
        // count of zero, or a column that cannot hold nulls.
        std::vector<uint8_t> v(n);
        for (size_t r = 0; r < n; ++r)
            v[r] = d.values.fixed[size_t(at[r])] != 0;
        return Column::make_bool(name, std::move(v));
    }
    case Kind::Int: {
        if (plan.gaps) {
            // Doubles hold whole numbers exactly up to 2^53; past that they round, so
            // 9'007'199'254'740'993 shows as 9'007'199'254'740'992.
            std::vector<double> v(n, std::numeric_limits<double>::quiet_NaN());
            for (size_t r = 0; r < n; ++r)
                if (at[r] >= 0)
                    v[r] = double(whole_at(d, c, at[r]));
            return Column::make_float(name, std::move(v));
        }
        std::vector<qint64> v(n);
        for (size_t r = 0; r < n; ++r)
            v[r] = whole_at(d, c, at[r]);
        return Column::make_int(name, std::move(v), plan.dtype);
    }
    case Kind::Double: {
        std::vector<double> v(n, std::numeric_limits<double>::quiet_NaN());
        for (size_t r = 0; r < n; ++r)
            if (at[r] >= 0)
                v[r] = fixed_at<double>(d, at[r]);
        return Column::make_float(name, std::move(v));
    }
    case Kind::Text: {
        std::vector<Cell> v(n, Cell::missing(Cell::Na::None));
        for (size_t r = 0; r < n; ++r) {
            if (at[r] < 0)
                continue;
            // Text i runs from offset i to offset i + 1. Offsets 0, 3, 3 make the second value an
            // empty text, which stays distinct from a gap's None.
            const int64_t a = d.values.offsets[size_t(at[r])];
            const int64_t b = d.values.offsets[size_t(at[r]) + 1];
            // Stateless makes a sequence cut off at the value's end an error; otherwise the
            // decoder would wait for more bytes.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString s = utf8.decode(QByteArrayView(d.values.bytes.data() + a, b - a));
            if (utf8.hasError())
                throw Unsure{}; // the load refuses the file
            v[r] = Cell::from_text(s);
        }
        return Column::make_cells(name, std::move(v));
    }
    case Kind::Date:
    case Kind::Timestamp: {
        // Day 1 becomes 86'400'000'000'000 ns, midnight of 2 January 1970. check_groups has
        // already ruled out values whose product would overflow.
        const qint64 factor = plan.kind == Kind::Date ? NS_DAY : plan.factor;
        std::vector<Cell> v(n, Cell::missing(Cell::Na::NaT));
        for (size_t r = 0; r < n; ++r)
            if (at[r] >= 0)
                v[r] = Cell::from_datetime_ns(whole_at(d, c, at[r]) * factor);
        return Column::make_cells(name, std::move(v), QStringLiteral("datetime64[ns]"));
    }
    }
    throw Unsure{};
}

} // namespace

// `load_rows` is the load's own row limit, absent for a whole file; `rows` is how many to show.
// Only Unsure is caught here, so the reader's other exceptions reach the caller.
DataFramePtr parquet_first_rows(const QString& path, std::optional<qint64> load_rows, qint64 rows) {
    try {
        const ParquetFile f(path.toStdString());
        const parquet::SchemaNode& root = f.root();
        // With as many leaves as top-level fields, and each field checked below to be a leaf, one
        // index serves names, leaves and plans.
        if (root.children.empty() || f.leaves().size() != root.children.size())
            return nullptr; // nested columns
        QStringList names;
        for (const parquet::SchemaNode& top : root.children) {
            if (top.leaf < 0 || top.repetition == Repetition::REPEATED || top.def_level > 1 ||
                top.rep_level != 0)
                return nullptr;
            names << QString::fromStdString(top.name);
        }
        if (QSet<QString>(names.begin(), names.end()).size() != names.size())
            return nullptr; // the load refuses it
        for (const auto& [key, value] : f.meta().key_values) {
            if (key == "quorvan.names")
                return nullptr; // names that are not all text
            if (key == "quorvan.dtypes") {
                // Types our writer noted are restored by the load: such columns wait for it.
                const QJsonDocument note =
                    QJsonDocument::fromJson(QByteArray::fromStdString(value));
                // An empty object restores nothing and lets the file through; a note that does not
                // parse as an object does not.
                if (!note.isObject() || !note.object().isEmpty())
                    return nullptr;
            }
        }
        const qint64 all = f.num_rows();
        const qint64 shown = std::min<qint64>({rows, all, load_rows.value_or(all)});
        if (shown <= 0)
            return nullptr;
        // Types are settled over the groups the load reads, while the values below come only from
        // those holding the rows shown.
        const std::vector<int> load_groups = f.row_groups_for(load_rows.value_or(-1));
        std::vector<Plan> plans;
        std::vector<int> leaves;
        for (size_t j = 0; j < f.leaves().size(); ++j) {
            plans.push_back(plan_for(f.leaves()[j]));
            check_groups(f, int(j), f.leaves()[j], plans.back(), load_groups);
            leaves.push_back(int(j));
        }
        // Data is read only after each column has a plan, so an unfollowed type costs no more than
        // the footer.
        std::vector<ColumnData> data = f.read(leaves, f.row_groups_for(shown), 2);
        QList<ColumnPtr> cols;
        for (size_t j = 0; j < data.size(); ++j) {
            // column_of takes values straight from `fixed`, `offsets` and `bytes`, so dictionary
            // codes must be turned into values first.
            if (data[j].dict_mode)
                data[j].materialize();
            // value_at_row looks up a level for each shown row of a nullable column; fewer levels
            // would take it past their end.
            if (data[j].num_levels < shown)
                return nullptr;
            cols << column_of(names[qsizetype(j)], f.leaves()[j], plans[j], data[j], shown);
        }
        return std::make_shared<const DataFrame>(cols, RowIndex{}, shown);
    } catch (const Unsure&) {
        return nullptr;
    }
}

} // namespace quorvancore
