// SPDX-License-Identifier: GPL-3.0-or-later
// A frame's cells: their kinds, conversions, texts and order.
#include "sdk/data/dataframe.h"

#include "sdk/data/dataframe_internal.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quorvancore {

using dataframe_internal::NAT;

namespace {

// Cells of different kinds are ordered by these ranks alone, before a value is looked at. Int,
// UInt and Float share rank 2 so that they compare by value with each other, and Text and Other
// share rank 5 so that they compare as strings. operator<=> switches on the numbers returned here,
// so the two must change together.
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

// Gives items() something to return by reference when a cell holds no list. The static is built on
// the first call and lives on, so the reference does not dangle.
const CellList& empty_cell_list() {
    static const CellList list;
    return list;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Cell

template <class T> Cell Cell::holding(Kind kind, T Cell::*slot, T value) {
    // Only the chosen slot and the kind are set; the rest stays as in a default cell. The slot
    // must be the member that the kind is read from elsewhere, such as i_ for DateTime.
    Cell c;
    c.kind_ = kind;
    c.*slot = std::move(value);
    return c;
}

Cell Cell::missing(Na na) {
    Cell c;
    c.na_ = na;
    return c;
}

Cell Cell::from_bool(bool v) {
    return holding(Bool, &Cell::b_, v);
}

Cell Cell::from_int(qint64 v) {
    return holding(Int, &Cell::i_, v);
}

Cell Cell::from_uint(quint64 v) {
    return holding(UInt, &Cell::u_, v);
}

Cell Cell::from_double(double v) {
    // A NaN becomes a missing cell, so no Float cell made here holds one. operator<=> counts on
    // that: with a NaN both its `<` and `>` tests would fail and the NaN would pass for equal.
    if (std::isnan(v))
        return missing(Na::NaN);
    return holding(Float, &Cell::f_, v);
}

Cell Cell::from_text(const QString& v) {
    return holding(Text, &Cell::s_, v);
}

Cell Cell::from_datetime_ns(qint64 ns, const QString& tz) {
    if (ns == NAT)
        return missing(Na::NaT);
    Cell c = holding(DateTime, &Cell::i_, ns);
    // For a DateTime, s_ carries the zone name beside the nanoseconds in i_. An empty name means a
    // time without a zone.
    c.s_ = tz;
    return c;
}

Cell Cell::from_timedelta_ns(qint64 ns) {
    if (ns == NAT)
        return missing(Na::NaT);
    return holding(Timedelta, &Cell::i_, ns);
}

Cell Cell::from_list(const CellList& items) {
    // The list is held behind a shared pointer to const, so copies of the cell share one list and
    // none of them can change it for the others.
    return holding(List, &Cell::list_, std::make_shared<const CellList>(items));
}

Cell Cell::other(const QString& text) {
    return holding(Other, &Cell::s_, text);
}

qint64 Cell::to_int() const {
    switch (kind_) {
    case Bool:
        return b_ ? 1 : 0;
    case UInt:
        return static_cast<qint64>(u_);
    case Float:
        // The cast cuts the fraction off towards zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<qint64>(f_);
    default:
        // Int returns its value, DateTime and Timedelta their nanoseconds. Text is not parsed:
        // such a cell gives whatever a default cell has in i_.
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
        // Nanosecond counts are exact as doubles only up to 2^53, which is about 104 days; larger
        // ones are rounded.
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
        // QDateTime counts in milliseconds, so finer digits do not reach the variant.
        // datetime_text keeps them by formatting the fraction itself.
        QDateTime utc = QDateTime::fromMSecsSinceEpoch(i_ / 1000000, QTimeZone::utc());
        // Without a zone the value is a clock reading: rebuilding it from date and time drops the
        // UTC mark but keeps the digits, where a conversion to local time would shift them.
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

namespace {
// Shortest round-trip digits `sci` (as to_chars writes them in scientific form) laid out as
// Python's repr does: positional unless `scientific`.
QString repr_layout(const std::string& sci, bool scientific) {
    // For "1.25e-03" the parts are the digits "125" and the exponent -3. The sign is taken off
    // first so that the zeros and the point can be placed by counting digits alone.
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
    if (scientific) {
        out = digits.substr(0, 1);
        // A single digit gets no point, as in "1e+16". The exponent is padded to two digits, so -5
        // becomes "e-05", while 100 keeps its three.
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    } else if (exp < 0) {
        // The first digit stands at place -exp after the point, so -exp - 1 zeros precede it:
        // "125" with exponent -3 gives "0.00125".
        out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else {
        // An exponent of e means e + 1 digits before the point. "15" with exponent 2 is filled up
        // to "150.0", and "1234" with exponent 1 is split into "12.34". Whole numbers keep ".0",
        // so they still read as floats.
        size_t int_len = static_cast<size_t>(exp) + 1;
        if (digits.size() <= int_len)
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        else
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
    return QString::fromLatin1(((neg ? "-" : "") + out).c_str());
}

// The type F decides the digits, because to_chars writes the fewest that read back as the same F.
// 0.1f gives "1e-01"; widened to double first, it would give 0.10000000149011612. The buffer is
// far longer than the longest such text, so the result code is not looked at.
template <class F> std::string shortest_scientific(F v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    return std::string(buf, res.ptr);
}
} // namespace

QString Cell::float_text(double v) {
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Python's repr: scientific when the exponent is outside -4..15.
    const std::string sci = shortest_scientific(v);
    // The exponent is read from the finished digits, not from a logarithm, so rounding cannot put
    // it off by one. 1e15 prints as "1000000000000000.0" and 1e16 as "1e+16"; zero has exponent 0
    // and prints as "0.0".
    const int exp = std::stoi(sci.substr(sci.find('e') + 1));
    return repr_layout(sci, exp < -4 || exp >= 16);
}

QString Cell::float32_text(float v) {
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // numpy's repr of a float32: its own shortest digits, positional for 0 and for magnitudes
    // from 1e-4 up to 1e16 (judged by the value, so float32(0.0001) is scientific).
    const double a = std::fabs(static_cast<double>(v));
    return repr_layout(shortest_scientific(v), !(a == 0.0 || (a >= 1e-4 && a < 1e16)));
}

QString Cell::datetime_text(qint64 ns, const QString& tz) {
    qint64 secs = ns / 1000000000;
    qint64 frac = ns % 1000000000;
    // Division truncates towards zero, so times before 1970 leave a negative remainder. Borrowing
    // a second makes the fraction positive: -1 ns becomes second -1 with 999999999 ns, shown as
    // 1969-12-31 23:59:59.999999999.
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
        // If the zone name is not known, `shown` is still UTC and the offset reads "+00:00". The
        // sign is written apart from the magnitude so that the padding works: -19800 seconds gives
        // "-05:30".
        int off = shown.offsetFromUtc();
        offset = QStringLiteral("%1%2:%3")
                     .arg(off < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                     .arg(std::abs(off) / 3600, 2, 10, QLatin1Char('0'))
                     .arg((std::abs(off) % 3600) / 60, 2, 10, QLatin1Char('0'));
    }
    QString text = shown.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (frac != 0) {
        // Whole microseconds take six digits and anything finer takes nine: 500000000 ns prints
        // ".500000" and 1500 ns prints ".000001500".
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
    // Only the day count may be negative; the clock part is always counted forwards. Minus one
    // hour leaves 0 days and -1 h, which becomes -1 days and 23 h.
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
        // The marker does not count: None, NaN, NaT and NA all compare equal.
        return std::strong_ordering::equal;
    case 1:
        return b_ <=> o.b_;
    case 2: {
        // Two integers of one kind are compared exactly, since beyond 2^53 neighbouring values can
        // turn into the same double. Mixed kinds go through doubles, and a tie there is settled by
        // kind, so Int 1 and Float 1.0 are not equal.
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
        // Only the nanoseconds count, so the same instant in two zones compares equal.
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
        // The first differing item decides; if one list is the start of the other, the shorter
        // comes first, so [1, 2] precedes [1, 2, 0].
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

} // namespace quorvancore
