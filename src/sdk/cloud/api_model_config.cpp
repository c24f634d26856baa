// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_model_config.h"

#include "sdk/core/core_def.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace quorvancore {

namespace {

// Parameter literals on the wire: floats tagged as in step dicts, so 1 and 1.0 stay apart.
QJsonValue literal_json(const QVariant& v) {
    // The choice goes by the stored type, not by what the value could convert to, so a bool stays
    // a bool. Lists and maps call back here for their elements, which gives floats their tag at
    // every level.
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue::Null;
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong: {
        // JSON numbers are doubles: past 2^53 a whole number travels as its digits.
        const qlonglong n = v.toLongLong();
        // Both bounds are exclusive: 9007199254740991 goes as a plain number, 9007199254740992 as
        // {"$int": "9007199254740992"}.
        if (n > -(qlonglong(1) << 53) && n < (qlonglong(1) << 53))
            return static_cast<double>(n);
        return QJsonObject{{"$int", QString::number(n)}};
    }
    case QMetaType::Double: {
        const double d = v.toDouble();
        // JSON has no form for NaN or the infinities, so they go as texts under the float tag, and
        // json_literal knows the same three texts.
        if (std::isnan(d))
            return QJsonObject{{"$f", QStringLiteral("nan")}};
        if (std::isinf(d))
            return QJsonObject{{"$f", d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf")}};
        return QJsonObject{{"$f", d}};
    }
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QVariantList: {
        QJsonArray out;
        for (const QVariant& x : v.toList())
            out.append(literal_json(x));
        return out;
    }
    case QMetaType::QVariantMap: {
        QJsonObject out;
        const QVariantMap m = v.toMap();
        // A map tagged by read_params_literal, such as {"$tuple": [1, 2.0]}, passes as an ordinary
        // one-key map: the tag stays as it is, and the items inside still get their own form, here
        // 1 and {"$f": 2.0}.
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            out.insert(it.key(), literal_json(it.value()));
        return out;
    }
    default:
        // Kinds not listed above, unsigned integers among them, are refused rather than converted.
        throw TypeError(QStringLiteral("A model parameter cannot hold a ") +
                        QString::fromLatin1(v.metaType().name()));
    }
}

// The way back from literal_json. Only the float tag is undone: {"$int": "..."} and the other
// tagged objects stay one-key maps, which literal_json writes out again unchanged.
QVariant json_literal(const QJsonValue& v) {
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        if (o.size() == 1 && o.contains(QStringLiteral("$f"))) {
            const QJsonValue f = o.value(QStringLiteral("$f"));
            // {"$f": 2} gives the double 2.0, where a bare 2 would give a whole number further
            // down.
            if (f.isDouble())
                return f.toDouble();
            // A value that is neither number nor text gives an empty text here and so ends at the
            // throw.
            const QString t = f.toString();
            if (t == QLatin1String("nan"))
                return std::numeric_limits<double>::quiet_NaN();
            if (t == QLatin1String("inf"))
                return std::numeric_limits<double>::infinity();
            if (t == QLatin1String("-inf"))
                return -std::numeric_limits<double>::infinity();
            throw ValueError(QStringLiteral("Bad number in model parameters"));
        }
        QVariantMap out;
        for (auto it = o.constBegin(); it != o.constEnd(); ++it)
            out.insert(it.key(), json_literal(it.value()));
        return out;
    }
    if (v.isArray()) {
        QVariantList out;
        for (const QJsonValue& x : v.toArray())
            out << json_literal(x);
        return out;
    }
    if (v.isDouble()) {
        const double d = v.toDouble();
        // An untagged number without a fraction is a whole number: 5 gives qlonglong 5, 2.5 stays
        // a double. The bound lies just under 2^63, about 9.223e18, so the cast cannot leave the
        // range of qlonglong.
        if (std::trunc(d) == d && std::abs(d) < 9.2e18)
            return static_cast<qlonglong>(d);
        return d;
    }
    if (v.isBool())
        return v.toBool();
    if (v.isString())
        return v.toString();
    // Null ends here as an invalid QVariant, which literal_json writes as null again.
    return QVariant();
}

// The callers go on to use the value right after their check, so this must not return; noreturn
// tells the compiler the same.
[[noreturn]] void wrong_kind(const QString& key, const char* kind) {
    throw ValueError(QStringLiteral("The model configuration's ") + key +
                     QStringLiteral(" must be ") + QLatin1String(kind));
}

// Absent and null read as none.
bool absent(const QJsonValue& v) {
    return v.isUndefined() || v.isNull();
}

// Reads a configuration's keys one at a time and checks their kinds. Each reader takes its key out
// of obj_, so what is left at the end are the keys nobody asked for, and a second read of the same
// key would find it absent. A missing or null key gives an empty result; a value of the wrong kind
// throws ValueError with the key's name.
class ConfReader {
public:
    explicit ConfReader(QJsonObject obj) : obj_(std::move(obj)) {}
    QJsonObject rest() const { return obj_; }

    std::optional<QString> opt_text(const char* key) {
        // take() gives Undefined for a key that is not there, which absent() treats like null.
        const QJsonValue v = obj_.take(QLatin1String(key));
        if (absent(v))
            return std::nullopt;
        if (!v.isString())
            wrong_kind(QLatin1String(key), "text");
        return v.toString();
    }
    // Missing and null both become an empty text here, so to_json writes such a field back as ""
    // and the difference is lost. Fields that must keep it use opt_text.
    QString text(const char* key) {
        const std::optional<QString> t = opt_text(key);
        return t ? *t : QString();
    }
    std::optional<qint64> opt_whole(const char* key) {
        const QJsonValue v = obj_.take(QLatin1String(key));
        if (absent(v))
            return std::nullopt;
        // JSON has one kind of number, so wholeness is tested on the value: 3.0 passes, 3.5
        // throws.
        if (!v.isDouble() || std::trunc(v.toDouble()) != v.toDouble())
            wrong_kind(QLatin1String(key), "a whole number");
        return static_cast<qint64>(v.toDouble());
    }
    std::optional<int> opt_int(const char* key) {
        const std::optional<qint64> n = opt_whole(key);
        // Tested before the narrowing cast: 2147483648 throws instead of turning into a different
        // int.
        if (n && (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()))
            wrong_kind(QLatin1String(key), "a smaller whole number");
        return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
    }
    std::optional<double> opt_double(const char* key) {
        const QJsonValue v = obj_.take(QLatin1String(key));
        if (absent(v))
            return std::nullopt;
        if (!v.isDouble())
            wrong_kind(QLatin1String(key), "a number");
        return v.toDouble();
    }
    bool flag(const char* key) {
        const QJsonValue v = obj_.take(QLatin1String(key));
        if (absent(v))
            return false;
        if (!v.isBool())
            wrong_kind(QLatin1String(key), "true or false");
        return v.toBool();
    }
    QStringList texts(const char* key) {
        const QJsonValue v = obj_.take(QLatin1String(key));
        if (absent(v))
            return {};
        if (!v.isArray())
            wrong_kind(QLatin1String(key), "a list of texts");
        QStringList out;
        for (const QJsonValue& x : v.toArray()) {
            // One element that is not a text refuses the whole list; nothing is dropped or
            // converted.
            if (!x.isString())
                wrong_kind(QLatin1String(key), "a list of texts");
            out << x.toString();
        }
        return out;
    }
    std::optional<QVariantMap> params(const char* key) {
        const QJsonValue v = obj_.take(QLatin1String(key));
        // No dictionary and an empty one stay apart: nullopt here, an empty map for {}.
        if (absent(v))
            return std::nullopt;
        if (!v.isObject())
            wrong_kind(QLatin1String(key), "a dictionary");
        return json_literal(v).toMap();
    }
    QVariant any(const char* key) {
        const QJsonValue v = obj_.take(QLatin1String(key));
        if (absent(v))
            return {};
        if (!v.isDouble() && !v.isString())
            wrong_kind(QLatin1String(key), "a number or a text");
        // The id keeps its kind, so the text "12" does not become the number 12.
        return v.toVariant();
    }

private:
    QJsonObject obj_;
};

// An empty optional writes no key at all, not a null; ConfReader reads both the same way.
template <class T> void put(QJsonObject& obj, const char* key, const std::optional<T>& v) {
    if (v)
        obj.insert(QLatin1String(key), *v);
}

// For qint64 this overload is chosen before the template, and the number goes out as a double.
void put(QJsonObject& obj, const char* key, const std::optional<qint64>& v) {
    if (v)
        obj.insert(QLatin1String(key), static_cast<double>(*v));
}

// Parameter dictionaries must go through literal_json, or 1.0 would lose its float tag and come
// back as the whole number 1. A value of a kind it does not know makes this throw TypeError.
void put(QJsonObject& obj, const char* key, const std::optional<QVariantMap>& v) {
    if (v)
        obj.insert(QLatin1String(key), literal_json(*v));
}

} // namespace

// Plain fields are written even when empty or false, optional ones only when set. The keys must
// match those from_json reads: a key written here but not read there would come back in extra
// instead of its field.
QJsonObject ModelConfig::to_json() const {
    // The unknown keys go in first, so a field written below wins over an entry of the same name
    // in extra.
    QJsonObject obj = extra;
    obj.insert(QStringLiteral("model_name"), model_name);
    put(obj, "model_desc", model_desc);
    put(obj, "target", target);
    put(obj, "re_sample_size", re_sample_size);
    obj.insert(QStringLiteral("problem_type"), problem_type);
    put(obj, "limit_to_models", limit_to_models);
    obj.insert(QStringLiteral("use_gpu"), use_gpu);
    obj.insert(QStringLiteral("explain"), explain);
    put(obj, "sensitive_features", sensitive_features);
    put(obj, "feature_selection_percent", feature_selection_percent);
    put(obj, "time_feature", time_feature);
    put(obj, "time_frequency", time_frequency);
    put(obj, "num_clusters", num_clusters);
    obj.insert(QStringLiteral("user_name"), user_name);
    put(obj, "node_name", node_name);
    put(obj, "node_instance_id", node_instance_id);
    obj.insert(QStringLiteral("log_exp_name"), log_exp_name);
    put(obj, "setup_params", setup_params);
    put(obj, "tune_params", tune_params);
    put(obj, "log_experiment_service_key", log_experiment_service_key);
    obj.insert(QStringLiteral("summary"), summary);
    obj.insert(QStringLiteral("state"), state);
    put(obj, "percent_complete", percent_complete);
    obj.insert(QStringLiteral("errors"), errors);
    put(obj, "score", score);
    obj.insert(QStringLiteral("final_model"), final_model);
    obj.insert(QStringLiteral("input_columns"), QJsonArray::fromStringList(input_columns));
    obj.insert(QStringLiteral("model_signature_json"), model_signature_json);
    obj.insert(QStringLiteral("model_dir"), model_dir);
    obj.insert(QStringLiteral("short_model_name"), short_model_name);
    obj.insert(QStringLiteral("version_name"), version_name);
    obj.insert(QStringLiteral("log_exp_id"), log_exp_id);
    obj.insert(QStringLiteral("log_exp_full_parent_run_id"), log_exp_full_parent_run_id);
    // A null id leaves its key out, and any() reads the missing key as a null QVariant again.
    if (!model_id.isNull())
        obj.insert(QStringLiteral("model_id"), QJsonValue::fromVariant(model_id));
    return obj;
}

QString ModelConfig::model_dump_json() const {
    return QString::fromUtf8(QJsonDocument(to_json()).toJson(QJsonDocument::Compact));
}

// One ConfReader serves all the fields, since it is the taking of keys that separates known from
// unknown. A key of the wrong kind throws out of here, so no half-filled configuration is
// returned.
ModelConfigPtr ModelConfig::from_json(const QJsonObject& obj) {
    ConfReader r(obj);
    auto c = std::make_shared<ModelConfig>();
    c->model_name = r.text("model_name");
    c->model_desc = r.opt_text("model_desc");
    c->target = r.opt_text("target");
    c->re_sample_size = r.opt_whole("re_sample_size");
    c->problem_type = r.text("problem_type");
    c->limit_to_models = r.opt_text("limit_to_models");
    c->use_gpu = r.flag("use_gpu");
    c->explain = r.flag("explain");
    c->sensitive_features = r.opt_text("sensitive_features");
    c->feature_selection_percent = r.opt_int("feature_selection_percent");
    c->time_feature = r.opt_text("time_feature");
    c->time_frequency = r.opt_text("time_frequency");
    c->num_clusters = r.opt_int("num_clusters");
    c->user_name = r.text("user_name");
    c->node_name = r.opt_text("node_name");
    c->node_instance_id = r.opt_text("node_instance_id");
    c->log_exp_name = r.text("log_exp_name");
    c->setup_params = r.params("setup_params");
    c->tune_params = r.params("tune_params");
    c->log_experiment_service_key = r.opt_text("log_experiment_service_key");
    c->summary = r.text("summary");
    c->state = r.text("state");
    c->percent_complete = r.opt_int("percent_complete");
    c->errors = r.text("errors");
    c->score = r.opt_double("score");
    c->final_model = r.text("final_model");
    c->input_columns = r.texts("input_columns");
    c->model_signature_json = r.text("model_signature_json");
    c->model_dir = r.text("model_dir");
    c->short_model_name = r.text("short_model_name");
    c->version_name = r.text("version_name");
    c->log_exp_id = r.text("log_exp_id");
    c->log_exp_full_parent_run_id = r.text("log_exp_full_parent_run_id");
    c->model_id = r.any("model_id");
    // This must stay after the last read: a known key not yet taken would land in extra as well as
    // in its field.
    c->extra = r.rest();
    return c;
}

ModelConfigPtr ModelConfig::model_validate_json(const QString& json_text_) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json_text_.toUtf8(), &error);
    // A JSON array parses without error too, so the test for an object is needed beside the parse
    // error.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw ValueError(QStringLiteral("A model configuration must be a JSON object"));
    return from_json(doc.object());
}

// Works on the output of to_json, so unset optionals do not show and the keys in extra do. The
// model's name comes first and the rest follow in QJsonObject's key order.
QString ModelConfig::to_text() const {
    const QJsonObject obj = to_json();
    QStringList parts{QStringLiteral("model_name=") + model_name};
    for (auto it = obj.constBegin(); it != obj.constEnd(); ++it) {
        if (it.key() == QLatin1String("model_name"))
            continue;
        // Keys that may hold secrets stay out of log lines.
        const QString key = it.key().toLower();
        // The test runs on the lower-cased name and covers keys from extra too;
        // log_experiment_service_key drops out by its ending.
        if (key.contains(QStringLiteral("token")) || key.contains(QStringLiteral("password")) ||
            key.contains(QStringLiteral("secret")) || key.endsWith(QLatin1String("_key")))
            continue;
        const QJsonValue v = it.value();
        QString text;
        // toString() on a map or list variant gives an empty text, so these two are written as
        // compact JSON instead.
        if (v.isObject())
            text = QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        else if (v.isArray())
            text = QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        else
            text = v.toVariant().toString();
        parts << it.key() + QLatin1Char('=') + text;
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace quorvancore
