// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/data/steps.h"

#include "sdk/core/core_conf.h"
#include "sdk/data/frame_codec.h"
#include "sdk/sources/conn_conf.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QUuid>

#include <array>
#include <cmath>

namespace quorvancore {

namespace {

// Turns each list entry into its own text, so a name in a saved step is exactly the identifier in
// the list macro. Renaming an entry makes steps saved under the old name unreadable, since
// from_dict throws for a name it cannot find.
#define QVN_STEP_NAME_TEXT(name) #name,
const char* const STEP_TYPE_NAMES[] = {QVN_STEP_TYPES(QVN_STEP_NAME_TEXT)};
const char* const STEP_PARAM_NAMES[] = {QVN_STEP_PARAMS(QVN_STEP_NAME_TEXT)};
#undef QVN_STEP_NAME_TEXT
// name() and from_str() use the enum's number as the index into these tables. The assertions catch
// a missing or extra entry, but not two entries in a different order from the enum.
static_assert(sizeof(STEP_TYPE_NAMES) / sizeof(STEP_TYPE_NAMES[0]) == StepType::COUNT);
static_assert(sizeof(step_table::TYPES) / sizeof(step_table::TYPES[0]) == StepType::COUNT);
static_assert(sizeof(STEP_PARAM_NAMES) / sizeof(STEP_PARAM_NAMES[0]) == StepParam::COUNT);

// A list parameter; a single value counts as a list of one, so names never come out empty.
QVariantList as_list(const QVariant& v) {
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList)
        return v.toList();
    // An unset value gives an empty list rather than a list holding one blank, so list_text
    // returns empty text and a pattern's fallback can take its place.
    if (!v.isValid() || v.isNull())
        return {};
    return {v};
}

QString list_text(const QVariant& v) {
    QStringList parts;
    for (const QVariant& x : as_list(v))
        parts << x.toString();
    return parts.join(QStringLiteral(", "));
}

// An unset value and a missing cell both read as "blank" here, where param_text without a format
// would give an empty string. Because the result is then not empty, a fallback in the pattern does
// not apply to them.
QString value_text(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return QStringLiteral("blank");
    if (v.typeId() == qMetaTypeId<Cell>())
        return v.value<Cell>().is_missing() ? QStringLiteral("blank") : v.value<Cell>().text();
    if (v.typeId() == QMetaType::Double)
        return Cell::float_text(v.toDouble());
    return v.toString();
}

} // namespace

QString StepType::name() const {
    return QString::fromLatin1(STEP_TYPE_NAMES[value_]);
}

// The match is exact, including case. Text that names no type gives nullopt, and the caller
// decides whether that is an error.
std::optional<StepType> StepType::from_str(QStringView text) {
    for (int i = 0; i < COUNT; ++i)
        if (text == QLatin1String(STEP_TYPE_NAMES[i]))
            return StepType(static_cast<Value>(i));
    return std::nullopt;
}

QList<StepType> StepType::all() {
    QList<StepType> out;
    for (int i = 0; i < COUNT; ++i)
        out << StepType(static_cast<Value>(i));
    return out;
}

QString StepParam::name() const {
    return QString::fromLatin1(STEP_PARAM_NAMES[value_]);
}

std::optional<StepParam> StepParam::from_str(QStringView text) {
    for (int i = 0; i < COUNT; ++i)
        if (text == QLatin1String(STEP_PARAM_NAMES[i]))
            return StepParam(static_cast<Value>(i));
    return std::nullopt;
}

// Whether a parameter is secret is derived from the step table: it is secret as soon as one step
// type declares it with kind "secret", and then counts as secret in every step type that uses it.
// The flags are worked out once, on the first call, and the initialisation of a function-local
// static is thread-safe.
bool StepParam::is_secret() const {
    static const std::array<bool, COUNT> secret = [] {
        std::array<bool, COUNT> out{};
        for (const step_table::Type& t : step_table::TYPES)
            for (int i = 0; i < t.param_count; ++i)
                if (qstrcmp(t.params[i].kind, "secret") == 0)
                    if (std::optional<StepParam> p =
                            from_str(QString::fromLatin1(t.params[i].name)))
                        out[p->value_] = true;
        return out;
    }();
    return secret[value_];
}

QList<StepParam> StepParam::all() {
    QList<StepParam> out;
    for (int i = 0; i < COUNT; ++i)
        out << StepParam(static_cast<Value>(i));
    return out;
}

// ---------------------------------------------------------------------------------------------

StepParams::StepParams(std::initializer_list<std::pair<StepParam, QVariant>> items) {
    // Goes through operator[], so a key listed twice keeps its first position and takes the last
    // value.
    for (const auto& [k, v] : items)
        (*this)[k] = v;
}

// Finds the key by a linear search and appends it with an unset value when it is absent, so
// reading through this operator also adds the key; use value() or contains() to look without
// changing anything. This search is what keeps keys unique. Do not hold the reference while adding
// another key, because appending can move the stored items.
QVariant& StepParams::operator[](StepParam key) {
    for (auto& item : items_)
        if (item.first == key)
            return item.second;
    items_.append({key, QVariant()});
    return items_.last().second;
}

// The fallback is for an absent key only. A key that is present with an unset value returns that
// unset value.
QVariant StepParams::value(StepParam key, const QVariant& fallback) const {
    for (const auto& item : items_)
        if (item.first == key)
            return item.second;
    return fallback;
}

bool StepParams::contains(StepParam key) const {
    for (const auto& item : items_)
        if (item.first == key)
            return true;
    return false;
}

void StepParams::remove(StepParam key) {
    items_.removeIf([key](const auto& item) { return item.first == key; });
}

QList<StepParam> StepParams::keys() const {
    QList<StepParam> out;
    for (const auto& item : items_)
        out << item.first;
    return out;
}

bool StepParams::operator==(const StepParams& other) const {
    // Value equality as for a dictionary: the same keys with equal values, in any order.
    if (items_.size() != other.items_.size())
        return false;
    // Keys are unique within each object, so equal sizes plus each key of this one being found in
    // the other means the key sets are the same; no second pass the other way is needed.
    for (qsizetype i = 0; i < items_.size(); ++i) {
        if (!other.contains(items_[i].first))
            return false;
        const QVariant& a = items_[i].second;
        const QVariant b = other.value(items_[i].first);
        // Configurations are held by pointer and are compared by content, so a step equals its
        // clone although the clone has its own objects. Two null pointers are equal; a null and a
        // non-null one are not.
        if (a.typeId() == qMetaTypeId<ConnConfPtr>() && b.typeId() == qMetaTypeId<ConnConfPtr>()) {
            ConnConfPtr x = a.value<ConnConfPtr>(), y = b.value<ConnConfPtr>();
            if (!(x == y || (x && y && *x == *y)))
                return false;
        } else if (a.typeId() == qMetaTypeId<EngConfPtr>() &&
                   b.typeId() == qMetaTypeId<EngConfPtr>()) {
            EngConfPtr x = a.value<EngConfPtr>(), y = b.value<EngConfPtr>();
            if (!(x == y || (x && y && *x == *y)))
                return false;
        } else if (a.typeId() == qMetaTypeId<Cell>() && b.typeId() == qMetaTypeId<Cell>()) {
            // Values of other types are compared in their encoded form, which evens out integer
            // widths: an int 3 and a qint64 3 are equal. A double 3.0 encodes as a tagged map and
            // so differs from the integer 3, while two NaN values both encode as "nan" and compare
            // equal.
            if (!(a.value<Cell>() == b.value<Cell>()))
                return false;
        } else if (Step::encode_value(a, true, nullptr) != Step::encode_value(b, true, nullptr)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

Step::Step(StepType type, StepParams params) : step_type(type), step_params(std::move(params)) {}

// Connection and engine configurations are cloned, so that changing one in the copy leaves this
// step alone. Other values are copied as variants, which means that a frame pointer still refers
// to the same frame in both steps. The two flags are not constructor arguments and have to be
// carried over by hand; a new field of Step needs the same.
StepPtr Step::clone() const {
    StepParams copy;
    for (StepParam k : step_params.keys()) {
        QVariant v = step_params.value(k);
        if (v.typeId() == qMetaTypeId<ConnConfPtr>() && v.value<ConnConfPtr>())
            v = QVariant::fromValue(v.value<ConnConfPtr>()->clone());
        else if (v.typeId() == qMetaTypeId<EngConfPtr>() && v.value<EngConfPtr>())
            v = QVariant::fromValue(v.value<EngConfPtr>()->clone());
        copy[k] = v;
    }
    auto s = std::make_shared<Step>(step_type, copy);
    s->run_on_node = run_on_node;
    s->held = held;
    return s;
}

// The run_on_node flag settles the answer before the type is looked at. After that two types
// depend on their parameters, and the rest take the answer from their declaration.
bool Step::reaches_outside() const {
    if (run_on_node)
        return true;
    switch (step_type) {
    case StepType::HANDLE_MISSING:
        // The polynomial technique runs on a Worker.
        return step_params.value(StepParam::HANDLE_MISSING_TECHNIQUE).toString() ==
               QLatin1String("polynomial");
    case StepType::JOIN: {
        // A joined worksheet's frame carried in the step is data the file itself holds.
        ConnConfPtr c = step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>();
        // Only an in-memory source counts as staying inside. A join with no configuration, or with
        // one of another kind, is reported as reaching outside.
        return !(c && c->as<InMemoryConnConf>());
    }
    default:
        return step_type.decl().outside;
    }
}

// Writes a list of [column, methods] pairs rather than a map, which keeps the order of the columns
// and allows a column to occur twice.
QVariant Step::aggregations_value(const Aggregations& aggregations) {
    QVariantList out;
    // The pair is wrapped in a QVariant so that it is appended as one element; streaming a bare
    // list into a QVariantList would append its items one by one.
    for (const auto& [column, methods] : aggregations)
        out << QVariant(QVariantList{column, methods});
    return out;
}

// Accepts both shapes of the parameter: a map from column to methods, which comes out in key
// order, and the list of pairs that aggregations_value writes. The methods may be a list or a
// single name, so ["price", "sum"] gives price with the one method sum. List items that are not
// pairs are skipped without an error.
Step::Aggregations Step::aggregations_of(const QVariant& value) {
    Aggregations out;
    auto methods_of = [](const QVariant& v) {
        QStringList m;
        for (const QVariant& x : as_list(v))
            m << x.toString();
        return m;
    };
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = value.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            out.append({it.key(), methods_of(it.value())});
        return out;
    }
    for (const QVariant& item : as_list(value)) {
        const QVariantList pair = item.toList();
        if (pair.size() == 2)
            out.append({pair[0].toString(), methods_of(pair[1])});
    }
    return out;
}

namespace {

// One parameter's text in a step's line, as its declaration's pattern formats it.
QString param_text(QStringView how, StepParam key, const StepParams& p) {
    const QVariant v = p.value(key);
    if (how.isEmpty())
        return v.toString();
    // The format names here are the part after the colon in a declaration's pattern. A new format
    // must be added here before a pattern uses it, since an unknown one ends in the ValueError
    // below.
    if (how == u"list")
        return list_text(v);
    if (how == u"value")
        return value_text(v);
    if (how == u"pairs") {
        QStringList parts;
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            parts << it.key() + QStringLiteral(" → ") + it.value().toString();
        return parts.join(QStringLiteral(", "));
    }
    if (how == u"sort") {
        QStringList parts;
        // The directions are matched to the columns by position, and a column without one counts
        // as ascending: columns a, b with directions [false] give "a ↓, b ↑".
        const QVariantList cols = as_list(v);
        const QVariantList asc = as_list(p.value(StepParam::ASCENDING_LIST));
        for (qsizetype i = 0; i < cols.size(); ++i)
            parts << cols[i].toString() + (i < asc.size() && !asc[i].toBool()
                                               ? QStringLiteral(" ↓")
                                               : QStringLiteral(" ↑"));
        return parts.join(QStringLiteral(", "));
    }
    if (how == u"source") {
        ConnConfPtr c = v.value<ConnConfPtr>();
        // Without a configuration the text is "data", so a fallback in the pattern does not come
        // into play for a missing source.
        return c ? c->friendly_desc() : QStringLiteral("data");
    }
    if (how == u"snippet") {
        const QString path = v.toString();
        if (path.isEmpty())
            return {};
        // Takes what follows the last colon as the path and drops the directory and the last
        // suffix, so "x:dir/fill_gaps.py" reads "Snippet: fill gaps".
        QString name = QFileInfo(path.section(QLatin1Char(':'), -1)).completeBaseName();
        return QStringLiteral("Snippet: ") + name.replace(QLatin1Char('_'), QLatin1Char(' '));
    }
    if (how == u"model_name") {
        const QString name =
            v.value<ModelConfigDict>().fields.value(QStringLiteral("model_name")).toString();
        // The space is part of the text, so a pattern can put the field directly after a word and
        // leaves no stray space when there is no model name.
        return name.isEmpty() ? QString() : QStringLiteral(" ") + name;
    }
    throw ValueError(QStringLiteral("No step text format ") + how.toString());
}

// A declaration's pattern: "{PARAM}", "{PARAM:format}", "{PARAM|text where it is empty}".
QString described(const char* pattern, const StepParams& p) {
    const QString t = QString::fromUtf8(pattern);
    QString out;
    qsizetype i = 0;
    while (i < t.size()) {
        const qsizetype open = t.indexOf(QLatin1Char('{'), i);
        const qsizetype close = open < 0 ? -1 : t.indexOf(QLatin1Char('}'), open);
        // With no further complete field, whether there is no opening brace or one that is not
        // closed, the rest is copied literally and the loop ends.
        if (close < 0) {
            out += QStringView(t).mid(i);
            break;
        }
        out += QStringView(t).mid(i, open - i);
        QStringView field = QStringView(t).mid(open + 1, close - open - 1);
        QStringView fallback, how;
        // The fallback is cut off before the format is looked for, so it may itself contain a
        // colon: "{X:list|none: all}" gives field X, format list and fallback "none: all". The
        // views point into t, which stays unchanged for the whole scan.
        if (const qsizetype bar = field.indexOf(QLatin1Char('|')); bar >= 0) {
            fallback = field.mid(bar + 1);
            field = field.left(bar);
        }
        if (const qsizetype colon = field.indexOf(QLatin1Char(':')); colon >= 0) {
            how = field.mid(colon + 1);
            field = field.left(colon);
        }
        const std::optional<StepParam> key = StepParam::from_str(field);
        if (!key)
            throw ValueError(QStringLiteral("No step parameter ") + field.toString());
        const QString text = param_text(how, *key, p);
        out += text.isEmpty() ? fallback.toString() : text;
        i = close + 1;
    }
    return out;
}

} // namespace

// The text is only for display, so a pattern with an unknown parameter or format falls back to the
// name of the step type instead of failing the caller.
QString Step::get_friendly_name() const {
    try {
        return described(step_type.decl().describe, step_params);
    } catch (...) {
    }
    return step_type.name();
}

// ---------------------------------------------------------------------------------------------
// Value codec

namespace {

// Apart from the value codec, which recurses as deep as a value nests: its frame stays small.
[[gnu::noinline]] QVariant encode_secret_ref(const QVariant& v, bool with_secrets) {
    const SecretRef ref = v.value<SecretRef>();
    QVariantMap out{{QStringLiteral("$secret"), ref.secret_id}};
    // The text held by the reference itself comes before the one in the store. If neither has it,
    // only the id is written, and decode_secret_ref accepts that form as well.
    if (with_secrets) {
        const std::optional<QString> text =
            ref.value ? ref.value : SecretStore::instance().get(ref.secret_id);
        if (text)
            out.insert(QStringLiteral("$value"), *text);
    }
    return out;
}

[[gnu::noinline]] QVariant decode_secret_ref(const QVariantMap& m) {
    const QVariant id = m.value(QStringLiteral("$secret"));
    // Older files left the secret out altogether.
    if (!id.isValid() || id.isNull())
        return QVariant();
    // Without "$value" the reference keeps only its id, and the text is looked up when secret_text
    // asks for it.
    SecretRef ref{id.toString()};
    if (m.contains(QStringLiteral("$value")))
        ref.value = m.value(QStringLiteral("$value")).toString();
    return QVariant::fromValue(ref);
}

} // namespace

// Turns a parameter's value into plain maps, lists, strings and numbers, marking types that these
// cannot express with a single "$" key that decode_value recognises. A new tag has to be added to
// both methods. The custom types are tested with if because their ids are not constants that could
// serve as case labels.
QVariant Step::encode_value(const QVariant& v, bool with_secrets, FrameRefs* frames) {
    if (!v.isValid() || v.isNull())
        return QVariant();
    const int t = v.typeId();
    if (t == qMetaTypeId<ConnConfPtr>()) {
        ConnConfPtr c = v.value<ConnConfPtr>();
        if (!c)
            return QVariant();
        // The configuration's own dict is encoded once more, since it may hold values that need
        // tags. decode_value undoes this in the opposite order: first the inner values, then the
        // factory.
        return QVariantMap{{QStringLiteral("$conn_conf"),
                            encode_value(c->to_dict(with_secrets, frames), with_secrets, frames)}};
    }
    if (t == qMetaTypeId<EngConfPtr>()) {
        EngConfPtr e = v.value<EngConfPtr>();
        return e ? QVariant(QVariantMap{{QStringLiteral("$eng_conf"), e->to_dict()}}) : QVariant();
    }
    if (t == qMetaTypeId<ModelConfigDict>())
        return QVariantMap{{QStringLiteral("$model_config"),
                            encode_value(v.value<ModelConfigDict>().fields, with_secrets, frames)}};
    if (t == qMetaTypeId<SecretRef>())
        return encode_secret_ref(v, with_secrets);
    if (t == qMetaTypeId<Cell>())
        return FrameCodec::encode_cell(v.value<Cell>()).toVariant();
    if (t == qMetaTypeId<DataFramePtr>()) {
        DataFramePtr df = v.value<DataFramePtr>();
        // A frame is not written into the value. It goes into the caller's collection under a
        // fresh name, and the value keeps only that name; decoding needs the same collection.
        // Without a collection the frame is dropped and an unset value is written.
        if (!df || !frames)
            return QVariant();
        QString name =
            QStringLiteral("inmem-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        frames->frames.insert(name, df);
        return QVariantMap{{QStringLiteral("$frame"), name}};
    }
    switch (t) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return v.toLongLong();
    case QMetaType::ULongLong:
        return v.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        // Doubles are tagged because a plain JSON number does not tell 3.0 from 3, and JSON has no
        // NaN or infinity. So 3.0 becomes {"$f": 3.0} and returns as a double, while a bare 3
        // returns as an integer.
        double d = v.toDouble();
        if (std::isnan(d))
            return QVariantMap{{QStringLiteral("$f"), QStringLiteral("nan")}};
        if (std::isinf(d))
            return QVariantMap{
                {QStringLiteral("$f"), d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf")}};
        return QVariantMap{{QStringLiteral("$f"), d}};
    }
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QDateTime: {
        QDateTime dt = v.toDateTime();
        // Cells count in nanoseconds and QDateTime in milliseconds, so 1500 ms becomes 1500000000
        // ns. A local-time value gets an empty zone id; others carry the id of their time zone.
        qint64 ns = dt.toMSecsSinceEpoch() * 1000000;
        return FrameCodec::encode_cell(
                   Cell::from_datetime_ns(ns, dt.timeSpec() == Qt::LocalTime
                                                  ? QString()
                                                  : QString::fromUtf8(dt.timeZone().id())))
            .toVariant();
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant& x : v.toList())
            out << encode_value(x, with_secrets, frames);
        return out;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        QVariantMap out;
        bool tagged_keys = false;
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            tagged_keys = tagged_keys || it.key().startsWith(QLatin1Char('$'));
            out.insert(it.key(), encode_value(it.value(), with_secrets, frames));
        }
        // A user map whose keys look like tags is wrapped, so it reads back as a map.
        if (tagged_keys)
            return QVariantMap{{QStringLiteral("$map"), out}};
        return out;
    }
    default:
        // Other types are reduced to their text, and come back from decode_value as a string.
        return v.toString();
    }
}

// The reverse of encode_value. It recognises a tag only when the map has exactly the keys that tag
// is written with, so a map with "$f" and a second key is read as an ordinary map.
QVariant Step::decode_value(const QVariant& v, const FrameRefs* frames) {
    if (!v.isValid() || v.isNull())
        return QVariant();
    const int t = v.typeId();
    if (t == QMetaType::QVariantList) {
        QVariantList out;
        for (const QVariant& x : v.toList())
            out << decode_value(x, frames);
        return out;
    }
    if (t == QMetaType::Double) {
        // A plain JSON number is an integer (doubles travel tagged).
        double d = v.toDouble();
        // The bound lies just under the largest qint64, about 9.22e18, because converting a larger
        // double is undefined behaviour. Larger whole numbers and fractions stay doubles.
        if (std::floor(d) == d && std::abs(d) < 9.2e18)
            return static_cast<qint64>(d);
        return d;
    }
    if (t != QMetaType::QVariantMap)
        return v;
    const QVariantMap m = v.toMap();
    if (m.size() == 1) {
        const QString key = m.firstKey();
        const QVariant inner = m.first();
        if (key == QLatin1String("$f")) {
            Cell c = FrameCodec::decode_cell(QJsonValue::fromVariant(m));
            // A missing cell becomes NaN, so a value tagged "$f" is a double in each case, never
            // an unset value.
            return c.is_missing() ? std::numeric_limits<double>::quiet_NaN() : c.to_double();
        }
        if (key == QLatin1String("$conn_conf"))
            return QVariant::fromValue(
                ConnConfFactory::from_dict(decode_value(inner, frames).toMap(), frames));
        if (key == QLatin1String("$eng_conf"))
            return QVariant::fromValue(EngConf::from_dict(inner.toMap()));
        if (key == QLatin1String("$model_config"))
            return QVariant::fromValue(ModelConfigDict{decode_value(inner, frames).toMap()});
        if (key == QLatin1String("$frame")) {
            // A name that is not in the collection, or no collection at all, gives an unset value
            // rather than an error.
            DataFramePtr df = frames ? frames->frames.value(inner.toString()) : DataFramePtr();
            return df ? QVariant::fromValue(df) : QVariant();
        }
        if (key == QLatin1String("$map")) {
            // The keys are taken as they stand and only the values are decoded. A user map {"$f":
            // "x"} was written as {"$map": {"$f": "x"}}, and without this branch it would be read
            // as a number.
            QVariantMap out;
            const QVariantMap im = inner.toMap();
            for (auto it = im.cbegin(); it != im.cend(); ++it)
                out.insert(it.key(), decode_value(it.value(), frames));
            return out;
        }
        if (key == QLatin1String("$td") || key == QLatin1String("$na") ||
            key == QLatin1String("$text"))
            return QVariant::fromValue(FrameCodec::decode_cell(QJsonValue::fromVariant(m)));
        if (key == QLatin1String("$secret"))
            return decode_secret_ref(m);
    }
    if (m.size() == 2 && m.contains(QStringLiteral("$secret")) &&
        m.contains(QStringLiteral("$value")))
        return decode_secret_ref(m);
    if (m.contains(QStringLiteral("$dt")) && m.size() == 2 && m.contains(QStringLiteral("$tz")))
        return QVariant::fromValue(FrameCodec::decode_cell(QJsonValue::fromVariant(m)));
    // A map that matched no tag, including one with a "$" key that is not known here, is decoded
    // entry by entry.
    QVariantMap out;
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        out.insert(it.key(), decode_value(it.value(), frames));
    return out;
}

// When secrets are withheld, a secret parameter that is not a reference is written as {"$secret":
// null}. The key therefore survives, and from_dict brings it back with an unset value. The same
// collection passed as frames can serve several steps, as the generated names keep their frames
// apart.
QVariantMap Step::to_dict(bool with_secrets, FrameRefs* frames) const {
    QVariantMap params;
    for (StepParam k : step_params.keys()) {
        QVariant v = step_params.value(k);
        // A kept secret writes its id; plain text is left out.
        if (k.is_secret() && !with_secrets && v.typeId() != qMetaTypeId<SecretRef>())
            params.insert(k.name(), QVariantMap{{QStringLiteral("$secret"), QVariant()}});
        else
            params.insert(k.name(), encode_value(v, with_secrets, frames));
    }
    QVariantMap d{{QStringLiteral("step_type"), step_type.name()},
                  {QStringLiteral("step_params"), params},
                  {QStringLiteral("run_on_node"), run_on_node}};
    // Written only when set; from_dict reads an absent "held" as false.
    if (held)
        d.insert(QStringLiteral("held"), true);
    return d;
}

StepPtr Step::from_dict(const QVariantMap& d, const FrameRefs* frames) {
    const QString type_text = d.value(QStringLiteral("step_type")).toString();
    std::optional<StepType> type = StepType::from_str(type_text);
    if (!type)
        throw ValueError(QStringLiteral("Unknown step type: ") + type_text);
    const QVariantMap params = d.value(QStringLiteral("step_params")).toMap();
    // Names are checked before any value is decoded, so a dict with an unknown parameter is
    // refused as a whole instead of losing that parameter unnoticed.
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        if (!StepParam::from_str(it.key()))
            throw ValueError(QStringLiteral("Unknown step parameter: ") + it.key());
    // Dicts do not keep the order of keys: parameters come back in catalogue order.
    StepParams p;
    for (StepParam k : StepParam::all())
        if (params.contains(k.name()))
            p[k] = decode_value(params.value(k.name()), frames);
    auto s = std::make_shared<Step>(*type, p);
    s->run_on_node = d.value(QStringLiteral("run_on_node")).toBool();
    s->held = d.value(QStringLiteral("held")).toBool();
    return s;
}

QVariantList Step::steps_to_dicts(const StepList& steps, bool with_secrets, FrameRefs* frames) {
    QVariantList out;
    // Null steps are left out, so positions in the result can differ from positions in the list.
    for (const StepPtr& s : steps)
        if (s)
            out << s->to_dict(with_secrets, frames);
    return out;
}

StepList Step::steps_from_dicts(const QVariantList& dicts, const FrameRefs* frames) {
    StepList out;
    for (const QVariant& d : dicts) {
        // One item that is not a map, or one that from_dict refuses, fails the whole list; no
        // partial list is returned.
        if (d.typeId() != QMetaType::QVariantMap)
            throw ValueError(QStringLiteral("A step must be a dictionary"));
        out << from_dict(d.toMap(), frames);
    }
    return out;
}

// Each call makes a new id, even for a text stored before. The returned reference carries the id
// alone, so the step itself does not hold the text.
QVariant Step::keep_secret(const QString& secret) {
    const QString id =
        QStringLiteral("step_secret/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    SecretStore::instance().set(id, secret);
    return QVariant::fromValue(SecretRef{id});
}

// Gives the text of a secret in either form: a reference, whose own text comes before the store's,
// or a plain string. An unset parameter, another type or an id the store does not know gives
// nullopt.
std::optional<QString> Step::secret_text(StepParam key) const {
    const QVariant v = step_params.value(key);
    if (v.typeId() == qMetaTypeId<SecretRef>()) {
        const SecretRef ref = v.value<SecretRef>();
        return ref.value ? ref.value : SecretStore::instance().get(ref.secret_id);
    }
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

// Works on a clone, so this step keeps its references and stays unchanged even when a secret is
// missing and the method throws. The result holds secrets as plain strings; to_dict without
// secrets writes those as an empty secret, without their ids.
StepPtr Step::with_secrets_resolved() const {
    StepPtr out = clone();
    for (StepParam k : step_params.keys()) {
        if (!k.is_secret() || step_params.value(k).typeId() != qMetaTypeId<SecretRef>())
            continue;
        const std::optional<QString> text = secret_text(k);
        if (!text)
            throw ValueError(QStringLiteral("The ") + k.name() + QStringLiteral(" of step ") +
                             get_friendly_name() +
                             QStringLiteral(" is not in the secret store of this computer. "
                                            "Please enter it again."));
        out->step_params[k] = *text;
    }
    return out;
}

// Goes through UTF-8 so that code in any script survives: "é" is the bytes C3 A9 and becomes
// "w6k=". Base64 text is plain ASCII, which Latin-1 holds without loss.
QString Step::encode_code(const QString& code) {
    return QString::fromLatin1(code.toUtf8().toBase64());
}

QString Step::decode_code(const QString& base64) {
    // The option makes an invalid character an error; by default Qt skips such characters, and
    // damaged text would decode to different code.
    auto res =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!res)
        throw ValueError(QStringLiteral("The code is not valid Base64 text"));
    return QString::fromUtf8(*res);
}

} // namespace quorvancore
