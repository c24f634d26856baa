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

#include <cmath>

namespace quorvancore {

namespace {

const char* const STEP_TYPE_NAMES[] = {"LOAD",
                                       "SAVE",
                                       "SORT",
                                       "RUN_FILTER",
                                       "RUN_FORMULA",
                                       "DELETE_COLUMNS",
                                       "RENAME_COLUMN",
                                       "RENAME_COLUMNS",
                                       "CHANGE_COLUMN_TYPE",
                                       "ONE_HOT",
                                       "CATEGORICAL_MAP",
                                       "SPLIT_COLUMN",
                                       "UPDATE_VALUES",
                                       "HANDLE_MISSING",
                                       "NODE_HANDLE_MISSING_INFER",
                                       "GROUP_BY",
                                       "TIME_SAMPLE",
                                       "JOIN",
                                       "RUN_CODE",
                                       "RUN_SQL",
                                       "NODE_MODEL_BUILD",
                                       "NODE_PREDICT",
                                       "PREDICT_API"};
static_assert(sizeof(STEP_TYPE_NAMES) / sizeof(STEP_TYPE_NAMES[0]) == StepType::COUNT);

const char* const STEP_PARAM_NAMES[] = {"CONN_CONF",
                                        "COLUMN_LIST",
                                        "ASCENDING_LIST",
                                        "FILTER_EXPRESSION",
                                        "NEW_COLUMN_NAME",
                                        "FORMULA_EXPRESSION",
                                        "FROM_COLUMN_NAME",
                                        "TO_COLUMN_NAME",
                                        "COLUMNS_DICT",
                                        "COLUMN_NAME",
                                        "COLUMN_TYPE",
                                        "COLUMN_PREFIX",
                                        "COLUMN_SUFFIX",
                                        "SPLIT_USING",
                                        "NUMBER_OF_SPLITS",
                                        "OLD_VALUE",
                                        "NEW_VALUE",
                                        "HANDLE_MISSING_TECHNIQUE",
                                        "HANDLE_MISSING_CUSTOM_VALUE",
                                        "GROUP_BY_AGG_DICT",
                                        "TIME_SAMPLE_DATE_COL",
                                        "TIME_SAMPLE_SUMMARY_COL",
                                        "TIME_SAMPLE_AGG_METHOD",
                                        "TIME_SAMPLE_FREQUENCY",
                                        "RIGHT_WS_UUID",
                                        "RIGHT_WS_NAME",
                                        "LEFT_KEY_COLUMN_NAME",
                                        "RIGHT_KEY_COLUMN_NAME",
                                        "JOIN_TECHNIQUE",
                                        "JOIN_SUFFIX_FOR_OVERLAP",
                                        "JOIN_SUMMARY_COLUMN",
                                        "NODE_ENG_CONF",
                                        "CODE_BLOCK",
                                        "TABLE_NAME",
                                        "SNIPPET_PATH",
                                        "SNIPPET_PARAMS",
                                        "MODEL_CONF",
                                        "NODE_MODEL_MLFLOW_MODEL_URI",
                                        "MODEL_PROBLEM_TYPE",
                                        "MODEL_COLUMN_LIST",
                                        "MODEL_FORECAST_HORIZON",
                                        "MODEL_CONF_FILE",
                                        "PREDICT_API_URL",
                                        "PREDICT_API_MODEL_ID",
                                        "PREDICT_API_TOKEN",
                                        "PREDICT_API_BATCH_SIZE",
                                        "COMPRESSION_ALGO",
                                        "PREDICT_API_GROUND_TRUTH_COL"};
static_assert(sizeof(STEP_PARAM_NAMES) / sizeof(STEP_PARAM_NAMES[0]) == StepParam::COUNT);

// A list parameter; a single value counts as a list of one, so names never come out empty.
QVariantList as_list(const QVariant& v) {
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList)
        return v.toList();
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

QList<StepParam> StepParam::all() {
    QList<StepParam> out;
    for (int i = 0; i < COUNT; ++i)
        out << StepParam(static_cast<Value>(i));
    return out;
}

// ---------------------------------------------------------------------------------------------

StepParams::StepParams(std::initializer_list<std::pair<StepParam, QVariant>> items) {
    for (const auto& [k, v] : items)
        (*this)[k] = v;
}

QVariant& StepParams::operator[](StepParam key) {
    for (auto& item : items_)
        if (item.first == key)
            return item.second;
    items_.append({key, QVariant()});
    return items_.last().second;
}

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
    for (qsizetype i = 0; i < items_.size(); ++i) {
        if (!other.contains(items_[i].first))
            return false;
        const QVariant& a = items_[i].second;
        const QVariant b = other.value(items_[i].first);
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

bool Step::reaches_outside() const {
    if (run_on_node)
        return true;
    switch (step_type) {
    case StepType::LOAD:
        return false;
    case StepType::SAVE:
    case StepType::RUN_CODE:
    case StepType::NODE_HANDLE_MISSING_INFER:
    case StepType::NODE_MODEL_BUILD:
    case StepType::NODE_PREDICT:
    case StepType::PREDICT_API:
        return true;
    case StepType::HANDLE_MISSING:
        // The polynomial technique runs on a Worker.
        return step_params.value(StepParam::HANDLE_MISSING_TECHNIQUE).toString() ==
               QLatin1String("polynomial");
    case StepType::JOIN: {
        // A joined worksheet's frame carried in the step is data the file itself holds.
        ConnConfPtr c = step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>();
        return !(c && c->as<InMemoryConnConf>());
    }
    default:
        return false;
    }
}

QVariant Step::aggregations_value(const Aggregations& aggregations) {
    QVariantList out;
    for (const auto& [column, methods] : aggregations)
        out << QVariant(QVariantList{column, methods});
    return out;
}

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

QString Step::get_friendly_name() const {
    try {
        const StepParams& p = step_params;
        auto text = [&p](StepParam k) { return p.value(k).toString(); };
        switch (step_type) {
        case StepType::LOAD:
        case StepType::SAVE: {
            ConnConfPtr c = p.value(StepParam::CONN_CONF).value<ConnConfPtr>();
            QString where = c ? c->friendly_desc() : QStringLiteral("data");
            return (step_type == StepType::LOAD ? QStringLiteral("Load ")
                                                : QStringLiteral("Save to ")) +
                   where;
        }
        case StepType::SORT: {
            QStringList parts;
            const QVariantList cols = as_list(p.value(StepParam::COLUMN_LIST));
            const QVariantList asc = as_list(p.value(StepParam::ASCENDING_LIST));
            for (qsizetype i = 0; i < cols.size(); ++i)
                parts << cols[i].toString() + (i < asc.size() && !asc[i].toBool()
                                                   ? QStringLiteral(" ↓")
                                                   : QStringLiteral(" ↑"));
            return QStringLiteral("Sort by ") + parts.join(QStringLiteral(", "));
        }
        case StepType::RUN_FILTER:
            return QStringLiteral("Filter: ") + text(StepParam::FILTER_EXPRESSION);
        case StepType::RUN_FORMULA:
            return QStringLiteral("Formula: %1 = %2")
                .arg(text(StepParam::NEW_COLUMN_NAME), text(StepParam::FORMULA_EXPRESSION));
        case StepType::DELETE_COLUMNS:
            return QStringLiteral("Delete columns ") + list_text(p.value(StepParam::COLUMN_LIST));
        case StepType::RENAME_COLUMN:
            return QStringLiteral("Rename column %1 to %2")
                .arg(text(StepParam::FROM_COLUMN_NAME), text(StepParam::TO_COLUMN_NAME));
        case StepType::RENAME_COLUMNS: {
            QStringList parts;
            const QVariantMap m = p.value(StepParam::COLUMNS_DICT).toMap();
            for (auto it = m.cbegin(); it != m.cend(); ++it)
                parts << it.key() + QStringLiteral(" → ") + it.value().toString();
            return QStringLiteral("Rename columns ") + parts.join(QStringLiteral(", "));
        }
        case StepType::CHANGE_COLUMN_TYPE:
            return QStringLiteral("Change type of %1 to %2")
                .arg(text(StepParam::COLUMN_NAME), text(StepParam::COLUMN_TYPE));
        case StepType::ONE_HOT:
            return QStringLiteral("One-hot encode ") + text(StepParam::COLUMN_NAME);
        case StepType::CATEGORICAL_MAP:
            return QStringLiteral("Categorical map of ") + text(StepParam::COLUMN_NAME);
        case StepType::SPLIT_COLUMN:
            return QStringLiteral("Split column %1 by '%2'")
                .arg(text(StepParam::COLUMN_NAME), text(StepParam::SPLIT_USING));
        case StepType::UPDATE_VALUES:
            return QStringLiteral("Update values in %1: %2 → %3")
                .arg(text(StepParam::COLUMN_NAME), value_text(p.value(StepParam::OLD_VALUE)),
                     value_text(p.value(StepParam::NEW_VALUE)));
        case StepType::HANDLE_MISSING:
        case StepType::NODE_HANDLE_MISSING_INFER: {
            QString cols = list_text(p.value(StepParam::COLUMN_LIST));
            QString how = step_type == StepType::NODE_HANDLE_MISSING_INFER
                              ? QStringLiteral("infer")
                              : text(StepParam::HANDLE_MISSING_TECHNIQUE);
            return QStringLiteral("Handle missing values (%1): %2")
                .arg(how, cols.isEmpty() ? QStringLiteral("all columns") : cols);
        }
        case StepType::GROUP_BY:
            return QStringLiteral("Group by ") + list_text(p.value(StepParam::COLUMN_LIST));
        case StepType::TIME_SAMPLE:
            return QStringLiteral("Time sample %1 by %2 (%3 of %4)")
                .arg(text(StepParam::TIME_SAMPLE_DATE_COL), text(StepParam::TIME_SAMPLE_FREQUENCY),
                     text(StepParam::TIME_SAMPLE_AGG_METHOD),
                     text(StepParam::TIME_SAMPLE_SUMMARY_COL));
        case StepType::JOIN:
            return QStringLiteral("Join with %1 (%2)")
                .arg(text(StepParam::RIGHT_WS_NAME), text(StepParam::JOIN_TECHNIQUE));
        case StepType::RUN_CODE: {
            QString path = text(StepParam::SNIPPET_PATH);
            if (!path.isEmpty()) {
                QString name = QFileInfo(path.section(QLatin1Char(':'), -1)).completeBaseName();
                return QStringLiteral("Snippet: ") +
                       name.replace(QLatin1Char('_'), QLatin1Char(' '));
            }
            return QStringLiteral("Custom code");
        }
        case StepType::RUN_SQL:
            return QStringLiteral("SQL query on ") + text(StepParam::TABLE_NAME);
        case StepType::NODE_MODEL_BUILD: {
            QString name = p.value(StepParam::MODEL_CONF)
                               .value<ModelConfigDict>()
                               .fields.value(QStringLiteral("model_name"))
                               .toString();
            return name.isEmpty() ? QStringLiteral("Build model")
                                  : QStringLiteral("Build model ") + name;
        }
        case StepType::NODE_PREDICT:
            return QStringLiteral("Predict into ") + text(StepParam::NEW_COLUMN_NAME);
        case StepType::PREDICT_API: {
            QString col = text(StepParam::NEW_COLUMN_NAME);
            return QStringLiteral("Predict with model service into ") +
                   (col.isEmpty() ? QStringLiteral("prediction") : col);
        }
        }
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
    SecretRef ref{id.toString()};
    if (m.contains(QStringLiteral("$value")))
        ref.value = m.value(QStringLiteral("$value")).toString();
    return QVariant::fromValue(ref);
}

} // namespace

QVariant Step::encode_value(const QVariant& v, bool with_secrets, FrameRefs* frames) {
    if (!v.isValid() || v.isNull())
        return QVariant();
    const int t = v.typeId();
    if (t == qMetaTypeId<ConnConfPtr>()) {
        ConnConfPtr c = v.value<ConnConfPtr>();
        if (!c)
            return QVariant();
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
        return v.toString();
    }
}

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
            DataFramePtr df = frames ? frames->frames.value(inner.toString()) : DataFramePtr();
            return df ? QVariant::fromValue(df) : QVariant();
        }
        if (key == QLatin1String("$map")) {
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
    QVariantMap out;
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        out.insert(it.key(), decode_value(it.value(), frames));
    return out;
}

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
    for (const StepPtr& s : steps)
        if (s)
            out << s->to_dict(with_secrets, frames);
    return out;
}

StepList Step::steps_from_dicts(const QVariantList& dicts, const FrameRefs* frames) {
    StepList out;
    for (const QVariant& d : dicts) {
        if (d.typeId() != QMetaType::QVariantMap)
            throw ValueError(QStringLiteral("A step must be a dictionary"));
        out << from_dict(d.toMap(), frames);
    }
    return out;
}

QVariant Step::keep_secret(const QString& secret) {
    const QString id =
        QStringLiteral("step_secret/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    SecretStore::instance().set(id, secret);
    return QVariant::fromValue(SecretRef{id});
}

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

QString Step::encode_code(const QString& code) {
    return QString::fromLatin1(code.toUtf8().toBase64());
}

QString Step::decode_code(const QString& base64) {
    auto res =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!res)
        throw ValueError(QStringLiteral("The code is not valid Base64 text"));
    return QString::fromUtf8(*res);
}

} // namespace quorvancore
