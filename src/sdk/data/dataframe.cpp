// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/data/dataframe.h"

#include "sdk/core/core_def.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_set>

namespace quorvancore {

namespace {

constexpr qint64 NAT = std::numeric_limits<qint64>::min();

int kind_rank(Cell::Kind k) {
    switch (k) {
    case Cell::Missing:
        return 0;
    case Cell::Bool:
        return 1;
    case Cell::Int:
    case Cell::UInt:
    case Cell::Float:
        return 2;
    case Cell::DateTime:
        return 3;
    case Cell::Timedelta:
        return 4;
    case Cell::Text:
    case Cell::Other:
        return 5;
    case Cell::List:
        return 6;
    }
    return 7;
}

const CellList& empty_cell_list() {
    static const CellList list;
    return list;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Cell

Cell Cell::missing(Na na) {
    Cell c;
    c.na_ = na;
    return c;
}

Cell Cell::from_bool(bool v) {
    Cell c;
    c.kind_ = Bool;
    c.b_ = v;
    return c;
}

Cell Cell::from_int(qint64 v) {
    Cell c;
    c.kind_ = Int;
    c.i_ = v;
    return c;
}

Cell Cell::from_uint(quint64 v) {
    Cell c;
    c.kind_ = UInt;
    c.u_ = v;
    return c;
}

Cell Cell::from_double(double v) {
    if (std::isnan(v))
        return missing(Na::NaN);
    Cell c;
    c.kind_ = Float;
    c.f_ = v;
    return c;
}

Cell Cell::from_text(const QString& v) {
    Cell c;
    c.kind_ = Text;
    c.s_ = v;
    return c;
}

Cell Cell::from_datetime_ns(qint64 ns, const QString& tz) {
    if (ns == NAT)
        return missing(Na::NaT);
    Cell c;
    c.kind_ = DateTime;
    c.i_ = ns;
    c.s_ = tz;
    return c;
}

Cell Cell::from_timedelta_ns(qint64 ns) {
    if (ns == NAT)
        return missing(Na::NaT);
    Cell c;
    c.kind_ = Timedelta;
    c.i_ = ns;
    return c;
}

Cell Cell::from_list(const CellList& items) {
    Cell c;
    c.kind_ = List;
    c.list_ = std::make_shared<const CellList>(items);
    return c;
}

Cell Cell::other(const QString& text) {
    Cell c;
    c.kind_ = Other;
    c.s_ = text;
    return c;
}

qint64 Cell::to_int() const {
    switch (kind_) {
    case Bool:
        return b_ ? 1 : 0;
    case UInt:
        return static_cast<qint64>(u_);
    case Float:
        return static_cast<qint64>(f_);
    default:
        return i_;
    }
}

double Cell::to_double() const {
    switch (kind_) {
    case Bool:
        return b_ ? 1.0 : 0.0;
    case Int:
        return static_cast<double>(i_);
    case UInt:
        return static_cast<double>(u_);
    case Float:
        return f_;
    case Missing:
        return std::numeric_limits<double>::quiet_NaN();
    default:
        return static_cast<double>(i_);
    }
}

const CellList& Cell::items() const {
    return list_ ? *list_ : empty_cell_list();
}

QVariant Cell::to_variant() const {
    switch (kind_) {
    case Missing:
        return {};
    case Bool:
        return b_;
    case Int:
        return i_;
    case UInt:
        return u_;
    case Float:
        return f_;
    case Text:
    case Other:
        return s_;
    case DateTime: {
        QDateTime utc = QDateTime::fromMSecsSinceEpoch(i_ / 1000000, QTimeZone::utc());
        if (s_.isEmpty())
            return QDateTime(utc.date(), utc.time());
        QTimeZone zone(s_.toUtf8());
        return zone.isValid() ? utc.toTimeZone(zone) : utc;
    }
    case Timedelta:
        return i_;
    case List: {
        QVariantList out;
        for (const Cell& c : items())
            out << c.to_variant();
        return out;
    }
    }
    return {};
}

QString Cell::float_text(double v) {
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Shortest round-trip digits, laid out as Python's repr does (exponent outside -4..15).
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    int exp = std::stoi(sci.substr(epos + 1));
    bool neg = !mant.empty() && mant[0] == '-';
    if (neg)
        mant.erase(0, 1);
    std::string digits;
    for (char ch : mant)
        if (ch != '.')
            digits += ch;
    std::string out;
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    } else if (exp < 0) {
        out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else {
        size_t int_len = static_cast<size_t>(exp) + 1;
        if (digits.size() <= int_len)
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        else
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
    return QString::fromLatin1(((neg ? "-" : "") + out).c_str());
}

QString Cell::datetime_text(qint64 ns, const QString& tz) {
    qint64 secs = ns / 1000000000;
    qint64 frac = ns % 1000000000;
    if (frac < 0) {
        frac += 1000000000;
        secs -= 1;
    }
    QDateTime utc = QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc());
    QDateTime shown = utc;
    QString offset;
    if (!tz.isEmpty()) {
        QTimeZone zone(tz.toUtf8());
        if (zone.isValid())
            shown = utc.toTimeZone(zone);
        int off = shown.offsetFromUtc();
        offset = QStringLiteral("%1%2:%3")
                     .arg(off < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                     .arg(std::abs(off) / 3600, 2, 10, QLatin1Char('0'))
                     .arg((std::abs(off) % 3600) / 60, 2, 10, QLatin1Char('0'));
    }
    QString text = shown.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (frac != 0) {
        if (frac % 1000 == 0)
            text += QStringLiteral(".%1").arg(frac / 1000, 6, 10, QLatin1Char('0'));
        else
            text += QStringLiteral(".%1").arg(frac, 9, 10, QLatin1Char('0'));
    }
    return text + offset;
}

QString Cell::timedelta_text(qint64 ns) {
    // pandas: "-1 days +23:00:00" for negatives, "1 days 02:00:00" otherwise.
    const qint64 day = 86400LL * 1000000000LL;
    qint64 days = ns / day;
    qint64 rest = ns % day;
    if (rest < 0) {
        rest += day;
        days -= 1;
    }
    qint64 secs = rest / 1000000000;
    qint64 frac = rest % 1000000000;
    QString text = QStringLiteral("%1 days %2%3:%4:%5")
                       .arg(days)
                       .arg(days < 0 ? QStringLiteral("+") : QString())
                       .arg(secs / 3600, 2, 10, QLatin1Char('0'))
                       .arg((secs % 3600) / 60, 2, 10, QLatin1Char('0'))
                       .arg(secs % 60, 2, 10, QLatin1Char('0'));
    if (frac != 0) {
        if (frac % 1000 == 0)
            text += QStringLiteral(".%1").arg(frac / 1000, 6, 10, QLatin1Char('0'));
        else
            text += QStringLiteral(".%1").arg(frac, 9, 10, QLatin1Char('0'));
    }
    return text;
}

QString Cell::text() const {
    switch (kind_) {
    case Missing:
        switch (na_) {
        case Na::None:
            return QStringLiteral("None");
        case Na::NaN:
            return QStringLiteral("nan");
        case Na::NaT:
            return QStringLiteral("NaT");
        case Na::NA:
            return QStringLiteral("<NA>");
        }
        return QStringLiteral("None");
    case Bool:
        return b_ ? QStringLiteral("True") : QStringLiteral("False");
    case Int:
        return QString::number(i_);
    case UInt:
        return QString::number(u_);
    case Float:
        return float_text(f_);
    case Text:
    case Other:
        return s_;
    case DateTime:
        return datetime_text(i_, s_);
    case Timedelta:
        return timedelta_text(i_);
    case List: {
        QStringList parts;
        for (const Cell& c : items())
            parts << (c.kind() == Text ? QLatin1Char('\'') + c.s_ + QLatin1Char('\'') : c.text());
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    }
    return {};
}

std::strong_ordering Cell::operator<=>(const Cell& o) const {
    int ra = kind_rank(kind_), rb = kind_rank(o.kind_);
    if (ra != rb)
        return ra <=> rb;
    switch (ra) {
    case 0:
        return std::strong_ordering::equal;
    case 1:
        return b_ <=> o.b_;
    case 2: {
        if (kind_ == Int && o.kind_ == Int)
            return i_ <=> o.i_;
        if (kind_ == UInt && o.kind_ == UInt)
            return u_ <=> o.u_;
        double a = to_double(), b = o.to_double();
        if (a < b)
            return std::strong_ordering::less;
        if (a > b)
            return std::strong_ordering::greater;
        // Equal as doubles: keep a strict order between kinds so sorting stays stable.
        return static_cast<int>(kind_) <=> static_cast<int>(o.kind_);
    }
    case 3:
    case 4:
        return i_ <=> o.i_;
    case 5: {
        int c = s_.compare(o.s_);
        if (c != 0)
            return c <=> 0;
        return static_cast<int>(kind_) <=> static_cast<int>(o.kind_);
    }
    case 6: {
        const CellList& a = items();
        const CellList& b = o.items();
        for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
            auto c = a[i] <=> b[i];
            if (c != 0)
                return c;
        }
        return a.size() <=> b.size();
    }
    }
    return std::strong_ordering::equal;
}

// ---------------------------------------------------------------------------------------------
// TextValues

TextValues::TextValues(Bytes bytes, Offsets offsets)
    : bytes_(std::move(bytes)), offsets_(std::move(offsets)) {
    if (offsets_.empty() || offsets_.front() != 0 ||
        offsets_.back() != static_cast<qint64>(bytes_.size()))
        throw ValueError(QStringLiteral("Text offsets do not fit their bytes"));
    for (size_t i = 1; i < offsets_.size(); ++i)
        if (offsets_[i] < offsets_[i - 1])
            throw ValueError(QStringLiteral("Text offsets do not fit their bytes"));
    size_ = offsets_.size() - 1;
}

void TextValues::resize(size_t n) {
    if (n + 1 < offsets_.size()) {
        offsets_.resize(n + 1);
        bytes_.resize(static_cast<size_t>(offsets_.back()));
    }
    size_ = n;
}

void TextValues::reserve(size_t n, size_t bytes) {
    offsets_.reserve(n + 1);
    if (bytes)
        bytes_.reserve(bytes);
}

void TextValues::push_back_utf8(const char* data, size_t size) {
    // Values after the last written one are empty: give them their offsets first.
    offsets_.resize(size_ + 1, static_cast<qint64>(bytes_.size()));
    bytes_.insert(bytes_.end(), data, data + size);
    offsets_.push_back(static_cast<qint64>(bytes_.size()));
    ++size_;
}

void TextValues::push_back(const QString& v) {
    const QByteArray b = v.toUtf8();
    push_back_utf8(b.constData(), static_cast<size_t>(b.size()));
}

void TextValues::set(size_t i, const QString& v) {
    if (i >= size_)
        throw IndexError(QStringLiteral("single positional indexer is out-of-bounds"));
    const QByteArray b = v.toUtf8();
    const size_t written = offsets_.size() - 1;
    if (i >= written) {
        offsets_.resize(i + 1, static_cast<qint64>(bytes_.size()));
        bytes_.insert(bytes_.end(), b.constData(), b.constData() + b.size());
        offsets_.push_back(static_cast<qint64>(bytes_.size()));
        return;
    }
    const auto from = static_cast<size_t>(offsets_[i]);
    const auto to = static_cast<size_t>(offsets_[i + 1]);
    bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(to));
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(from), b.constData(),
                  b.constData() + b.size());
    const qint64 delta = static_cast<qint64>(b.size()) - static_cast<qint64>(to - from);
    for (size_t k = i + 1; k < offsets_.size(); ++k)
        offsets_[k] += delta;
}

std::string_view TextValues::utf8(size_t i) const {
    const qint64 a = offset(i), b = offset(i + 1);
    return {bytes_.data() + a, static_cast<size_t>(b - a)};
}

QString TextValues::value(size_t i) const {
    const std::string_view v = utf8(i);
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

qint64 TextValues::memory_bytes() const {
    return static_cast<qint64>(bytes_.capacity() + offsets_.capacity() * sizeof(qint64));
}

// ---------------------------------------------------------------------------------------------
// Column

qint64 Column::size() const {
    switch (kind) {
    case DtypeKind::Int:
    case DtypeKind::DateTime:
    case DtypeKind::Timedelta:
    case DtypeKind::Category:
        return static_cast<qint64>(ints.size());
    case DtypeKind::UInt:
        return static_cast<qint64>(uints.size());
    case DtypeKind::Float:
        return static_cast<qint64>(floats.size());
    case DtypeKind::Bool:
        return static_cast<qint64>(bools.size());
    case DtypeKind::Text:
        return static_cast<qint64>(texts.size());
    case DtypeKind::Object:
        return static_cast<qint64>(cells.size());
    }
    return 0;
}

bool Column::is_missing(qint64 r) const {
    if (!valid.empty() && !valid[static_cast<size_t>(r)])
        return true;
    switch (kind) {
    case DtypeKind::Float:
        return std::isnan(floats[static_cast<size_t>(r)]);
    case DtypeKind::DateTime:
    case DtypeKind::Timedelta:
        return ints[static_cast<size_t>(r)] == NAT;
    case DtypeKind::Category:
        return ints[static_cast<size_t>(r)] < 0;
    case DtypeKind::Object:
        return cells[static_cast<size_t>(r)].is_missing();
    default:
        return false;
    }
}

bool Column::is_numeric() const {
    return kind == DtypeKind::Int || kind == DtypeKind::UInt || kind == DtypeKind::Float;
}

Cell Column::cell(qint64 r) const {
    const auto i = static_cast<size_t>(r);
    const bool masked = !valid.empty() && !valid[i];
    // Nullable pandas types show <NA>; plain object columns keep their own marker.
    const bool nullable =
        !dtype.isEmpty() && (dtype[0].isUpper() || dtype == QLatin1String("boolean") ||
                             dtype == QLatin1String("string"));
    if (masked)
        return Cell::missing(nullable ? Cell::Na::NA : na_marker);
    switch (kind) {
    case DtypeKind::Int:
        return Cell::from_int(ints[i]);
    case DtypeKind::UInt:
        return Cell::from_uint(uints[i]);
    case DtypeKind::Float:
        return Cell::from_double(floats[i]);
    case DtypeKind::Bool:
        return Cell::from_bool(bools[i] != 0);
    case DtypeKind::DateTime:
        return Cell::from_datetime_ns(ints[i], tz);
    case DtypeKind::Timedelta:
        return Cell::from_timedelta_ns(ints[i]);
    case DtypeKind::Category: {
        qint64 code = ints[i];
        if (code < 0 || !categories || code >= categories->size())
            return Cell::missing(Cell::Na::NaN);
        return categories->cell(code);
    }
    case DtypeKind::Text:
        return Cell::from_text(texts[i]);
    case DtypeKind::Object:
        return cells[i];
    }
    return {};
}

qint64 Column::memory_bytes() const {
    auto bytes = [](const auto& v) {
        return static_cast<qint64>(v.capacity() *
                                   sizeof(typename std::decay_t<decltype(v)>::value_type));
    };
    qint64 n = bytes(ints) + bytes(uints) + bytes(floats) + bytes(bools) + bytes(valid) +
               bytes(cells) + texts.memory_bytes();
    if (categories)
        n += categories->memory_bytes();
    return n;
}

ColumnPtr Column::take(const std::vector<qint64>& rows) const {
    auto out = std::make_shared<Column>();
    out->name = name;
    out->dtype = dtype;
    out->kind = kind;
    out->tz = tz;
    out->categories = categories;
    out->na_marker = na_marker;
    auto pick = [&rows](const auto& src, auto& dst) {
        if (src.empty())
            return;
        dst.reserve(rows.size());
        for (qint64 r : rows)
            dst.push_back(src[static_cast<size_t>(r)]);
    };
    pick(ints, out->ints);
    pick(uints, out->uints);
    pick(floats, out->floats);
    pick(bools, out->bools);
    if (!texts.empty()) {
        out->texts.reserve(rows.size());
        for (qint64 r : rows) {
            const std::string_view v = texts.utf8(static_cast<size_t>(r));
            out->texts.push_back_utf8(v.data(), v.size());
        }
    }
    pick(cells, out->cells);
    pick(valid, out->valid);
    return out;
}

ColumnPtr Column::slice(qint64 start, qint64 count) const {
    std::vector<qint64> rows(static_cast<size_t>(std::max<qint64>(0, count)));
    std::iota(rows.begin(), rows.end(), start);
    return take(rows);
}

ColumnPtr Column::renamed(const QString& new_name) const {
    auto out = std::make_shared<Column>(*this);
    out->name = new_name;
    return out;
}

ColumnPtr Column::make_int(const QString& name, std::vector<qint64> v, QString dtype) {
    auto c = std::make_shared<Column>();
    c->name = name;
    c->dtype = std::move(dtype);
    c->kind = DtypeKind::Int;
    c->ints = std::move(v);
    return c;
}

ColumnPtr Column::make_float(const QString& name, std::vector<double> v, QString dtype) {
    auto c = std::make_shared<Column>();
    c->name = name;
    c->dtype = std::move(dtype);
    c->kind = DtypeKind::Float;
    c->floats = std::move(v);
    return c;
}

ColumnPtr Column::make_bool(const QString& name, std::vector<uint8_t> v) {
    auto c = std::make_shared<Column>();
    c->name = name;
    c->dtype = QStringLiteral("bool");
    c->kind = DtypeKind::Bool;
    c->bools = std::move(v);
    return c;
}

ColumnPtr Column::make_text(const QString& name, std::vector<QString> v,
                            std::vector<uint8_t> valid_mask) {
    auto c = std::make_shared<Column>();
    c->name = name;
    c->dtype = QStringLiteral("object");
    c->kind = DtypeKind::Text;
    c->texts.reserve(v.size());
    for (const QString& t : v)
        c->texts.push_back(t);
    c->valid = std::move(valid_mask);
    return c;
}

ColumnPtr Column::make_text(const QString& name, TextValues v, std::vector<uint8_t> valid_mask) {
    auto c = std::make_shared<Column>();
    c->name = name;
    c->dtype = QStringLiteral("object");
    c->kind = DtypeKind::Text;
    c->texts = std::move(v);
    c->valid = std::move(valid_mask);
    return c;
}

ColumnPtr Column::make_cells(const QString& name, std::vector<Cell> v, QString dtype) {
    auto c = std::make_shared<Column>();
    c->name = name;
    c->dtype = std::move(dtype);
    c->kind = DtypeKind::Object;
    c->cells = std::move(v);
    return c;
}

// ---------------------------------------------------------------------------------------------
// DataFrame

DataFrame::DataFrame(QList<ColumnPtr> columns, RowIndex index, std::optional<qint64> rows)
    : cols_(std::move(columns)), index_(std::move(index)) {
    rows_ = rows ? *rows
                 : (cols_.isEmpty() ? (index_.labels ? index_.labels->size() : 0)
                                    : cols_.first()->size());
    for (const ColumnPtr& c : cols_) {
        if (!c || c->size() != rows_)
            throw ValueError(QStringLiteral("All columns of a frame must have the same length"));
        if (!c->valid.empty() && static_cast<qint64>(c->valid.size()) != rows_)
            throw ValueError(QStringLiteral("A column mask does not fit its column"));
    }
    if (index_.labels && index_.labels->size() != rows_)
        throw ValueError(QStringLiteral("The row labels do not fit the frame"));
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
    for (int i = 0; i < cols_.size(); ++i)
        if (cols_[i]->name == name)
            return i;
    return -1;
}

qint64 DataFrame::resolve_row(qint64 row) const {
    qint64 r = row < 0 ? rows_ + row : row;
    if (r < 0 || r >= rows_)
        throw IndexError(QStringLiteral("single positional indexer is out-of-bounds"));
    return r;
}

Cell DataFrame::row_label(qint64 row) const {
    qint64 r = resolve_row(row);
    if (index_.labels)
        return index_.labels->cell(r);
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
    const qint64 n = c.size();
    bool seen_missing = false;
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
        std::unordered_set<std::string_view> seen;
        for (qint64 r = 0; r < n; ++r) {
            if (c.is_missing(r)) {
                if (!missing_once(r))
                    return;
                continue;
            }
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
    for_each_distinct(*cols_[col], false, [&](qint64) {
        ++n;
        return true;
    });
    return n;
}

bool DataFrame::is_unique(int col) const {
    check_col(col);
    qint64 distinct = 0;
    for_each_distinct(*cols_[col], true, [&](qint64) {
        ++distinct;
        return true;
    });
    return distinct == rows_;
}

DataFramePtr DataFrame::take(const QList<qint64>& rows) const {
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
        std::vector<qint64> labels;
        labels.reserve(picked.size());
        for (qint64 r : picked)
            labels.push_back(index_.start + r * index_.step);
        idx.labels = Column::make_int(QString(), std::move(labels));
    }
    return std::make_shared<const DataFrame>(cols, idx, static_cast<qint64>(picked.size()));
}

DataFramePtr DataFrame::head(qint64 n) const {
    qint64 count = n < 0 ? std::max<qint64>(0, rows_ + n) : std::min(n, rows_);
    if (count == rows_)
        return std::make_shared<const DataFrame>(*this);
    QList<ColumnPtr> cols;
    for (const ColumnPtr& c : cols_)
        cols << c->slice(0, count);
    RowIndex idx = index_;
    if (index_.labels)
        idx.labels = index_.labels->slice(0, count);
    return std::make_shared<const DataFrame>(cols, idx, count);
}

DataFramePtr DataFrame::tail(qint64 n) const {
    qint64 count = n < 0 ? std::max<qint64>(0, rows_ + n) : std::min(n, rows_);
    qint64 start = rows_ - count;
    QList<ColumnPtr> cols;
    for (const ColumnPtr& c : cols_)
        cols << c->slice(start, count);
    RowIndex idx = index_;
    if (index_.labels)
        idx.labels = index_.labels->slice(start, count);
    else
        idx.start = index_.start + start * index_.step;
    return std::make_shared<const DataFrame>(cols, idx, count);
}

DataFramePtr DataFrame::select(const QStringList& names) const {
    QList<ColumnPtr> cols;
    for (const QString& n : names) {
        int i = column_index(n);
        if (i < 0)
            throw KeyError(n);
        cols << cols_[i];
    }
    return std::make_shared<const DataFrame>(cols, index_, rows_);
}

} // namespace quorvancore
