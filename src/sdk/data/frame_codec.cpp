// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/data/frame_codec.h"

#include "sdk/core/core_def.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>
#include <cstring>
#include <limits>

namespace quorvancore {

namespace {

// Turns a snapshot into a set of named byte entries and back. FrameCodec::encode writes each
// column's data under a key made from its position and gathers the descriptions in frame.json;
// decode reads frame.json first and uses it to find and check the other entries. encode_column and
// decode_column are mirror images joined by the storage name, so a change to one needs the
// matching change in the other. Values that need JSON, such as mixed cells and categories, go
// through encode_cell and decode_cell, with iso_ns and parse_iso_ns for date-times.
constexpr qint64 NAT = std::numeric_limits<qint64>::min();

// It never returns, so code after a failed check can rely on the condition, as need() does when it
// dereferences its result.
[[noreturn]] void damaged(const QString& why) {
    throw ValueError(QStringLiteral("The frame data is damaged: ") + why);
}

// Lays the values out back to back as T in the machine's own byte order. The cast narrows without
// a check, so the values must fit the width the dtype names.
template <class T, class V> QByteArray pack(const V& v) {
    QByteArray out;
    out.resize(static_cast<qsizetype>(v.size() * sizeof(T)));
    auto* p = reinterpret_cast<T*>(out.data());
    for (size_t i = 0; i < v.size(); ++i)
        p[i] = static_cast<T>(v[i]);
    return out;
}

// Widens each stored T to the element type of out. The entry must be exactly rows * sizeof(T)
// bytes, so 3 rows of int16 need 6; this check is what keeps the loop inside raw.
template <class T, class V> void unpack(const QByteArray& raw, qint64 rows, V& out) {
    if (raw.size() != static_cast<qsizetype>(rows * static_cast<qint64>(sizeof(T))))
        damaged(QStringLiteral("a column has the wrong size"));
    out.resize(static_cast<size_t>(rows));
    auto* dst = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(raw.constData());
    for (qint64 i = 0; i < rows; ++i) {
        T v;
        // The bytes need not be aligned for T, so they are copied rather than read through a T
        // pointer.
        std::memcpy(&v, p + i * static_cast<qint64>(sizeof(T)), sizeof(T));
        dst[i] = static_cast<typename V::value_type>(v);
    }
}

// Reads the bit width off the end of the dtype: "Int16" gives 2 bytes, "uint8" gives 1. A name
// without such an ending counts as 8 bytes.
int width_of(const QString& dtype) {
    for (int w : {8, 16, 32, 64})
        if (dtype.endsWith(QString::number(w)))
            return w / 8;
    return 8;
}

// Names the layout that encode_column writes, so both must choose widths alike. For floats there
// are only two: float16 has width 2 and goes out as f8, which loses nothing.
QString storage_of(const Column& c) {
    switch (c.kind) {
    case DtypeKind::Int:
        return QStringLiteral("i%1").arg(width_of(c.dtype));
    case DtypeKind::UInt:
        return QStringLiteral("u%1").arg(width_of(c.dtype));
    case DtypeKind::Float:
        return width_of(c.dtype) == 4 ? QStringLiteral("f4") : QStringLiteral("f8");
    case DtypeKind::Bool:
        return QStringLiteral("b1");
    case DtypeKind::DateTime:
        return QStringLiteral("dt64");
    case DtypeKind::Timedelta:
        return QStringLiteral("td64");
    case DtypeKind::Category:
        return QStringLiteral("cat");
    case DtypeKind::Text:
        return QStringLiteral("str");
    case DtypeKind::Object:
        return QStringLiteral("obj");
    }
    return QStringLiteral("obj");
}

// Expects an array or an object; any other value would come out as an empty object.
QByteArray json_bytes(const QJsonValue& v) {
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// Adds the column's bytes to out under key, as in "0.values" or "index.values", and returns the
// description that decode_column will need.
QJsonObject encode_column(const Column& c, const QString& key, FrameEntries& out) {
    const QString storage = storage_of(c);
    QJsonObject desc{{"name", c.name},
                     {"dtype", c.dtype},
                     {"storage", storage},
                     {"tz", c.tz.isEmpty() ? QJsonValue() : QJsonValue(c.tz)},
                     {"categories", QJsonValue()}};
    const qint64 n = c.size();
    // A copy, because some branches below change the mask while the column itself stays as it is.
    std::vector<uint8_t> mask = c.valid;
    const QString values = key + QStringLiteral(".values");
    switch (c.kind) {
    case DtypeKind::Int: {
        int w = width_of(c.dtype);
        out[values] = w == 1   ? pack<int8_t>(c.ints)
                      : w == 2 ? pack<int16_t>(c.ints)
                      : w == 4 ? pack<int32_t>(c.ints)
                               : pack<int64_t>(c.ints);
        break;
    }
    case DtypeKind::UInt: {
        int w = width_of(c.dtype);
        out[values] = w == 1   ? pack<uint8_t>(c.uints)
                      : w == 2 ? pack<uint16_t>(c.uints)
                      : w == 4 ? pack<uint32_t>(c.uints)
                               : pack<uint64_t>(c.uints);
        break;
    }
    case DtypeKind::Float:
        out[values] = width_of(c.dtype) == 4 ? pack<float>(c.floats) : pack<double>(c.floats);
        break;
    case DtypeKind::Bool:
        out[values] = pack<uint8_t>(c.bools);
        break;
    case DtypeKind::DateTime:
    case DtypeKind::Timedelta:
        out[values] = pack<int64_t>(c.ints);
        // A missing time may be marked by NAT alone, without a validity vector. A mask is then
        // started with all ones at the first NAT found, and the next loop clears the NAT rows: {5,
        // NAT, 7} gives the mask {1, 0, 1}.
        if (mask.empty()) {
            for (qint64 r = 0; r < n; ++r)
                if (c.ints[static_cast<size_t>(r)] == NAT) {
                    mask.assign(static_cast<size_t>(n), 1);
                    break;
                }
        }
        if (!mask.empty())
            for (qint64 r = 0; r < n; ++r)
                if (c.ints[static_cast<size_t>(r)] == NAT)
                    mask[static_cast<size_t>(r)] = 0;
        break;
    case DtypeKind::Category: {
        // The codes are positions in the category list, which is stored in the description and not
        // as an entry of its own.
        out[values] = pack<int32_t>(c.ints);
        QJsonArray cats;
        if (c.categories)
            for (qint64 r = 0; r < c.categories->size(); ++r)
                cats << FrameCodec::encode_cell(c.categories->cell(r));
        desc[QStringLiteral("categories")] = cats;
        desc[QStringLiteral("ordered")] = false;
        break;
    }
    case DtypeKind::Text: {
        QByteArray data;
        // One more offset than rows, so that row r covers the bytes from offsets[r] to offsets[r +
        // 1]. The texts "ab", missing and "é" give 0, 2, 2, 4, since the offsets count UTF-8 bytes
        // and not characters.
        std::vector<int64_t> offsets(static_cast<size_t>(n) + 1, 0);
        for (qint64 r = 0; r < n; ++r) {
            // A missing text adds no bytes and so looks like an empty one; only the mask tells
            // them apart.
            if (c.valid.empty() || c.valid[static_cast<size_t>(r)])
                data += c.texts[static_cast<size_t>(r)].toUtf8();
            offsets[static_cast<size_t>(r) + 1] = data.size();
        }
        out[values] = data;
        out[key + QStringLiteral(".offsets")] = pack<int64_t>(offsets);
        if (c.na_marker == Cell::Na::NaN)
            desc[QStringLiteral("na")] = QStringLiteral("nan");
        break;
    }
    case DtypeKind::Object: {
        QJsonArray arr;
        for (const Cell& cell : c.cells)
            arr << FrameCodec::encode_cell(cell);
        out[key + QStringLiteral(".json")] = json_bytes(arr);
        // Each mixed cell carries its own kind of missing value in the JSON, so a mask would say
        // the same thing twice.
        mask.clear();
        break;
    }
    }
    bool any_missing = false;
    for (uint8_t m : mask)
        any_missing = any_missing || !m;
    // The mask is written only if some row is missing. decode_column takes an absent mask to mean
    // that every row is present.
    if (any_missing)
        out[key + QStringLiteral(".mask")] = pack<uint8_t>(mask);
    return desc;
}

// The storage name alone decides how the bytes are read; the dtype is carried along as text, apart
// from one check for floats. Each branch compares its data with rows before using it and gives up
// through damaged() if they do not fit.
ColumnPtr decode_column(const QJsonObject& desc, const QString& key, const EntryGetter& get,
                        qint64 rows) {
    auto c = std::make_shared<Column>();
    c->name = desc.value(QStringLiteral("name")).toString();
    c->dtype = desc.value(QStringLiteral("dtype")).toString();
    c->tz = desc.value(QStringLiteral("tz")).toString();
    const QString storage = desc.value(QStringLiteral("storage")).toString();
    // For entries a column cannot do without. The mask is fetched with get directly, because its
    // absence is normal.
    auto need = [&](const QString& suffix) {
        std::optional<QByteArray> b = get(key + suffix);
        if (!b)
            damaged(key + suffix + QStringLiteral(" is missing"));
        return *b;
    };
    if (std::optional<QByteArray> m = get(key + QStringLiteral(".mask"))) {
        if (m->size() != rows)
            damaged(QStringLiteral("a mask has the wrong size"));
        c->valid.assign(m->begin(), m->end());
        // Brings any non-zero byte to 1, so that valid holds just 0 and 1 whatever was stored.
        for (auto& v : c->valid)
            v = v ? 1 : 0;
    }
    const QChar s0 = storage.isEmpty() ? QChar() : storage[0];
    if (storage == QLatin1String("obj")) {
        QJsonParseError err;
        QJsonDocument doc = QJsonDocument::fromJson(need(QStringLiteral(".json")), &err);
        // The array must have one element per row, or the cells would not line up with the other
        // columns.
        if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != rows)
            damaged(QStringLiteral("a mixed column is not readable"));
        c->kind = DtypeKind::Object;
        const QJsonArray arr = doc.array();
        c->cells.reserve(static_cast<size_t>(rows));
        for (const QJsonValue& v : arr)
            c->cells.push_back(FrameCodec::decode_cell(v));
        c->valid.clear();
    } else if (storage == QLatin1String("str")) {
        c->kind = DtypeKind::Text;
        if (desc.value(QStringLiteral("na")).toString() == QLatin1String("nan"))
            c->na_marker = Cell::Na::NaN;
        QByteArray data = need(QStringLiteral(".values"));
        std::vector<qint64> offsets;
        // As rows is not negative, there is at least one offset and front() and back() below are
        // valid.
        unpack<int64_t>(need(QStringLiteral(".offsets")), rows + 1, offsets);
        if (offsets.front() != 0 || offsets.back() != data.size())
            damaged(QStringLiteral("bad text offsets"));
        c->texts.resize(static_cast<size_t>(rows));
        for (qint64 r = 0; r < rows; ++r) {
            qint64 a = offsets[static_cast<size_t>(r)], b = offsets[static_cast<size_t>(r) + 1];
            // Every cell must lie inside the bytes the entry holds, whatever the offsets claim.
            if (a < 0 || b < a || b > data.size())
                damaged(QStringLiteral("bad text offsets"));
            c->texts[static_cast<size_t>(r)] = QString::fromUtf8(data.constData() + a, b - a);
        }
    } else if (storage == QLatin1String("cat")) {
        c->kind = DtypeKind::Category;
        unpack<int32_t>(need(QStringLiteral(".values")), rows, c->ints);
        std::vector<Cell> cats;
        for (const QJsonValue& v : desc.value(QStringLiteral("categories")).toArray())
            cats.push_back(FrameCodec::decode_cell(v));
        // A code must point into the category list; -1 is the one value allowed outside it.
        for (qint64 code : c->ints)
            if (code < -1 || code >= static_cast<qint64>(cats.size()))
                damaged(QStringLiteral("bad category codes"));
        // Categories that are all text become a text column, others a column of mixed cells. An
        // empty list counts as text.
        bool all_text = true;
        for (const Cell& x : cats)
            all_text = all_text && x.kind() == Cell::Text;
        if (all_text) {
            std::vector<QString> t;
            for (const Cell& x : cats)
                t.push_back(x.text());
            c->categories = Column::make_text(QString(), std::move(t));
        } else {
            c->categories = Column::make_cells(QString(), std::move(cats));
        }
    } else if (storage == QLatin1String("dt64") || storage == QLatin1String("td64")) {
        c->kind = storage == QLatin1String("dt64") ? DtypeKind::DateTime : DtypeKind::Timedelta;
        unpack<int64_t>(need(QStringLiteral(".values")), rows, c->ints);
        // Missing times are held as NAT in memory, so the mask is folded into the values and then
        // dropped. This undoes the step in encode_column that derives the mask from NAT.
        if (!c->valid.empty()) {
            for (qint64 r = 0; r < rows; ++r)
                if (!c->valid[static_cast<size_t>(r)])
                    c->ints[static_cast<size_t>(r)] = NAT;
            c->valid.clear();
        }
    } else if (storage == QLatin1String("b1")) {
        c->kind = DtypeKind::Bool;
        unpack<uint8_t>(need(QStringLiteral(".values")), rows, c->bools);
    } else if (storage == QLatin1String("f4") || storage == QLatin1String("f8")) {
        c->kind = DtypeKind::Float;
        if (storage == QLatin1String("f4"))
            unpack<float>(need(QStringLiteral(".values")), rows, c->floats);
        else
            unpack<double>(need(QStringLiteral(".values")), rows, c->floats);
        // Dtypes such as "Float64" with a capital F keep their mask, as pandas' nullable floats
        // do. For "float64" the missing rows become NaN and the mask goes; the test is
        // case-sensitive for this reason.
        if (!c->valid.empty() && !c->dtype.startsWith(QLatin1String("Float"))) {
            for (qint64 r = 0; r < rows; ++r)
                if (!c->valid[static_cast<size_t>(r)])
                    c->floats[static_cast<size_t>(r)] = std::numeric_limits<double>::quiet_NaN();
            c->valid.clear();
        }
    } else if ((s0 == QLatin1Char('i') || s0 == QLatin1Char('u')) && storage.size() == 2) {
        const QByteArray raw = need(QStringLiteral(".values"));
        const int w = storage[1].digitValue();
        if (s0 == QLatin1Char('i')) {
            c->kind = DtypeKind::Int;
            switch (w) {
            case 1:
                unpack<int8_t>(raw, rows, c->ints);
                break;
            case 2:
                unpack<int16_t>(raw, rows, c->ints);
                break;
            case 4:
                unpack<int32_t>(raw, rows, c->ints);
                break;
            case 8:
                unpack<int64_t>(raw, rows, c->ints);
                break;
            default:
                // Also reached if the second character is no digit, as digitValue() then gives -1.
                damaged(QStringLiteral("unknown storage ") + storage);
            }
        } else {
            c->kind = DtypeKind::UInt;
            switch (w) {
            case 1:
                unpack<uint8_t>(raw, rows, c->uints);
                break;
            case 2:
                unpack<uint16_t>(raw, rows, c->uints);
                break;
            case 4:
                unpack<uint32_t>(raw, rows, c->uints);
                break;
            case 8:
                unpack<uint64_t>(raw, rows, c->uints);
                break;
            default:
                damaged(QStringLiteral("unknown storage ") + storage);
            }
        }
    } else {
        damaged(QStringLiteral("unknown storage ") + storage);
    }
    return c;
}

} // namespace

// The time zone is not part of the text; encode_cell stores it beside it.
QString FrameCodec::iso_ns(qint64 ns) {
    qint64 secs = ns / 1000000000, frac = ns % 1000000000;
    // Division rounds toward zero, so times before 1970 need the fraction moved back into 0 to
    // 999999999. For ns = -1, secs goes from 0 to -1 and frac becomes 999999999, giving
    // 1969-12-31T23:59:59.999999999.
    if (frac < 0) {
        frac += 1000000000;
        secs -= 1;
    }
    QString text = QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc())
                       .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (frac)
        text += QStringLiteral(".%1").arg(frac, 9, 10, QLatin1Char('0'));
    return text;
}

// Reads what iso_ns writes, and also a bare date, which means midnight. Text it can't read gives
// nullopt and no exception; decode_cell turns that into an error.
std::optional<qint64> FrameCodec::parse_iso_ns(const QString& text) {
    QString main = text.left(19);
    QDateTime dt = QDateTime::fromString(main, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!dt.isValid()) {
        dt = QDateTime::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
        if (!dt.isValid())
            return std::nullopt;
    }
    // fromString yields local time. Setting the zone keeps the date and clock time and declares
    // them UTC, so the result does not depend on the machine's zone.
    dt.setTimeZone(QTimeZone::utc());
    qint64 frac = 0;
    if (text.size() > 20 && text[19] == QLatin1Char('.')) {
        QString digits = text.mid(20, 9);
        bool ok = false;
        // Padding on the right turns the digits into nanoseconds: ".5" becomes 500000000. Digits
        // after the ninth are ignored.
        frac = digits.leftJustified(9, QLatin1Char('0')).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Past the years 1677 to 2262 the nanoseconds would wrap into another time.
    const __int128 ns = __int128(dt.toSecsSinceEpoch()) * 1000000000 + frac;
    if (ns < std::numeric_limits<qint64>::min() || ns > std::numeric_limits<qint64>::max())
        return std::nullopt;
    return qint64(ns);
}

// Booleans, integers, texts and lists map to plain JSON, and the rest is wrapped in an object
// whose key starts with "$". The tag on floats matters because JSON does not tell 2.0 from 2, and
// the cell would come back as an integer.
QJsonValue FrameCodec::encode_cell(const Cell& c) {
    switch (c.kind()) {
    case Cell::Missing:
        switch (c.na()) {
        case Cell::Na::None:
            return QJsonValue();
        case Cell::Na::NaN:
            return QJsonObject{{"$f", "nan"}};
        case Cell::Na::NaT:
            return QJsonObject{{"$dt", QJsonValue()}, {"$tz", QJsonValue()}};
        case Cell::Na::NA:
            return QJsonObject{{"$na", true}};
        }
        return QJsonValue();
    case Cell::Bool:
        return c.to_bool();
    case Cell::Int:
        return c.to_int();
    case Cell::UInt:
        // JSON integers are held as qint64 here, so a larger value travels as tagged text and
        // comes back as an Other cell. Smaller ones come back as Int.
        if (c.to_uint() > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            return QJsonObject{{"$text", c.text()}};
        return static_cast<qint64>(c.to_uint());
    case Cell::Float: {
        double v = c.to_double();
        // JSON has no infinity, so it is spelled as a string under the same tag.
        if (std::isinf(v))
            return QJsonObject{{"$f", v > 0 ? "inf" : "-inf"}};
        return QJsonObject{{"$f", v}};
    }
    case Cell::Text:
        return c.text();
    case Cell::Other:
        return QJsonObject{{"$text", c.text()}};
    case Cell::DateTime:
        return QJsonObject{{"$dt", iso_ns(c.ns())},
                           {"$tz", c.tz().isEmpty() ? QJsonValue() : QJsonValue(c.tz())}};
    case Cell::Timedelta:
        return QJsonObject{{"$td", c.ns()}};
    case Cell::List: {
        QJsonArray arr;
        for (const Cell& x : c.items())
            arr << encode_cell(x);
        return arr;
    }
    }
    return QJsonValue();
}

// The inverse of encode_cell, calling itself for lists. An object with none of the known tags is
// an error and does not pass as a missing value.
Cell FrameCodec::decode_cell(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return Cell::missing();
    case QJsonValue::Bool:
        return Cell::from_bool(v.toBool());
    case QJsonValue::Double: {
        // Integers travel as plain JSON numbers; floats always as {"$f": ...}.
        double d = v.toDouble();
        // The limit lies just under 2^63, about 9.223e18, so toInteger() can't overflow. The
        // double serves only for the test; the value is read from v again to keep digits a double
        // would lose.
        if (std::floor(d) == d && std::abs(d) < 9.2e18)
            return Cell::from_int(v.toInteger());
        return Cell::from_double(d);
    }
    case QJsonValue::String:
        return Cell::from_text(v.toString());
    case QJsonValue::Array: {
        CellList items;
        for (const QJsonValue& x : v.toArray())
            items << decode_cell(x);
        return Cell::from_list(items);
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        if (o.contains(QLatin1String("$f"))) {
            QJsonValue f = o.value(QLatin1String("$f"));
            if (f.isString()) {
                QString t = f.toString();
                if (t == QLatin1String("nan"))
                    return Cell::missing(Cell::Na::NaN);
                if (t == QLatin1String("inf"))
                    return Cell::from_double(std::numeric_limits<double>::infinity());
                if (t == QLatin1String("-inf"))
                    return Cell::from_double(-std::numeric_limits<double>::infinity());
                throw ValueError(QStringLiteral("Unknown float value: ") + t);
            }
            return Cell::from_double(f.toDouble());
        }
        if (o.contains(QLatin1String("$na")))
            return Cell::missing(Cell::Na::NA);
        if (o.contains(QLatin1String("$dt"))) {
            QJsonValue dt = o.value(QLatin1String("$dt"));
            // A null date is NaT whatever the zone says. For a real date a null zone reads as an
            // empty string, which is how encode_cell marks a time without one.
            if (dt.isNull())
                return Cell::missing(Cell::Na::NaT);
            std::optional<qint64> ns = parse_iso_ns(dt.toString());
            if (!ns)
                throw ValueError(QStringLiteral("Unreadable date-time: ") + dt.toString());
            return Cell::from_datetime_ns(*ns, o.value(QLatin1String("$tz")).toString());
        }
        if (o.contains(QLatin1String("$td")))
            return Cell::from_timedelta_ns(o.value(QLatin1String("$td")).toInteger());
        if (o.contains(QLatin1String("$text")))
            return Cell::other(o.value(QLatin1String("$text")).toString());
        throw ValueError(QStringLiteral("Unknown tagged value"));
    }
    }
    return Cell::missing();
}

// Columns use their position as key, "0", "1" and so on, and a labelled index uses "index", so the
// two can't clash.
FrameEntries FrameCodec::encode(const DataFrame& df) {
    FrameEntries out;
    QJsonArray cols;
    for (int i = 0; i < df.column_count(); ++i)
        cols << encode_column(df.col(i), QString::number(i), out);
    QJsonObject index;
    const RowIndex& idx = df.index();
    if (idx.labels) {
        index = encode_column(*idx.labels, QStringLiteral("index"), out);
        // Set after encode_column has built the description, as it is what tells decode to read
        // the index like a column.
        index[QStringLiteral("kind")] = QStringLiteral("column");
    } else {
        // A range index needs only start and step, since its length is the row count.
        index = QJsonObject{{"kind", "range"}, {"start", idx.start}, {"step", idx.step}};
    }
    QJsonObject meta{{"row_count", df.row_count()}, {"index", index}, {"columns", cols}};
    out[QStringLiteral("frame.json")] = QJsonDocument(meta).toJson(QJsonDocument::Compact);
    return out;
}

// The row count from frame.json is the yardstick for every entry that follows, so it is checked
// before any column is read.
DataFramePtr FrameCodec::decode(const EntryGetter& get) {
    std::optional<QByteArray> meta_raw = get(QStringLiteral("frame.json"));
    if (!meta_raw)
        damaged(QStringLiteral("frame.json is missing"));
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(*meta_raw, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        damaged(QStringLiteral("frame.json is not readable"));
    const QJsonObject meta = doc.object();
    // A missing or non-numeric count becomes -1 and is refused by the check below.
    const qint64 rows = meta.value(QStringLiteral("row_count")).toInteger(-1);
    // No real frame has more rows than the 4 GiB a file may hold; a frame without columns
    // could otherwise claim any number.
    if (rows < 0 || rows > (qint64(1) << 32))
        damaged(QStringLiteral("bad row count"));
    QList<ColumnPtr> cols;
    const QJsonArray descs = meta.value(QStringLiteral("columns")).toArray();
    // A description that is no object turns into an empty one, whose storage name is unknown, so
    // decode_column refuses it.
    for (qsizetype i = 0; i < descs.size(); ++i)
        cols << decode_column(descs[i].toObject(), QString::number(i), get, rows);
    RowIndex idx;
    const QJsonObject index = meta.value(QStringLiteral("index")).toObject();
    if (index.value(QStringLiteral("kind")).toString() == QLatin1String("column")) {
        // The labels go through the same checks as a column and so must have one entry per row.
        idx.labels = decode_column(index, QStringLiteral("index"), get, rows);
    } else {
        // An index of any other kind is read as a range, counting from 0 in steps of 1 where
        // nothing else is given.
        idx.start = index.value(QStringLiteral("start")).toInteger(0);
        idx.step = index.value(QStringLiteral("step")).toInteger(1);
    }
    return std::make_shared<const DataFrame>(cols, idx, rows);
}

// The prefix lets a frame sit among other entries in one map: with "a/" the lookup for
// "frame.json" becomes "a/frame.json". encode adds no prefix itself, so the keys must have been
// given it beforehand.
DataFramePtr FrameCodec::decode(const FrameEntries& entries, const QString& prefix) {
    return decode([&](const QString& name) -> std::optional<QByteArray> {
        auto it = entries.constFind(prefix + name);
        if (it == entries.constEnd())
            return std::nullopt;
        return *it;
    });
}

} // namespace quorvancore
