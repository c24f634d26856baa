// SPDX-License-Identifier: GPL-3.0-or-later
// Data-preparation steps: their types, parameter keys, the parameter map and the codec of
// step dicts (files and the worker wire).
#pragma once

#include "sdk/data/dataframe.h"
#include "sdk/data/step_table.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>

namespace quorvancore {

// The step types and their parameters are declared once, in the engine package's stepgen.py;
// the build generates sdk/data/step_table.h from those declarations.
#define QVN_STEP_ENUM_ENTRY(name) name,
#define QVN_STEP_COUNT_ONE(name) +1

class StepType {
public:
    enum Value { QVN_STEP_TYPES(QVN_STEP_ENUM_ENTRY) };
    static constexpr int COUNT = 0 QVN_STEP_TYPES(QVN_STEP_COUNT_ONE);

    StepType() = default;
    constexpr StepType(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    QString name() const;
    static std::optional<StepType> from_str(QStringView text);
    static bool is_load_step(StepType t) { return t == LOAD; }
    static QList<StepType> all();
    // What the step type's declaration says of it.
    const step_table::Type& decl() const { return step_table::TYPES[value_]; }

private:
    Value value_ = LOAD;
};

class StepParam {
public:
    enum Value { QVN_STEP_PARAMS(QVN_STEP_ENUM_ENTRY) };
    static constexpr int COUNT = 0 QVN_STEP_PARAMS(QVN_STEP_COUNT_ONE);

    StepParam() = default;
    constexpr StepParam(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    QString name() const;
    static std::optional<StepParam> from_str(QStringView text);
    static QList<StepParam> all();
    // Values that are never written to files or logs (declared of the kind "secret").
    bool is_secret() const;

private:
    Value value_ = CONN_CONF;
};

// Insertion-ordered map StepParam -> value; a key added by assignment goes to the end.
class StepParams {
public:
    StepParams() = default;
    StepParams(std::initializer_list<std::pair<StepParam, QVariant>> items);

    QVariant& operator[](StepParam key);
    QVariant value(StepParam key, const QVariant& fallback = {}) const;
    bool contains(StepParam key) const;
    void remove(StepParam key);
    QList<StepParam> keys() const;
    qsizetype size() const { return items_.size(); }
    bool operator==(const StepParams& other) const;

private:
    QList<std::pair<StepParam, QVariant>> items_;
};

class Step;
using StepPtr = std::shared_ptr<Step>;
using StepList = QList<StepPtr>;

class Step {
public:
    Step(StepType step_type, StepParams step_params);

    StepType step_type;
    StepParams step_params;
    bool run_on_node = false;
    // Kept and shown but never run until the user allows it: the step came in a worksheet file
    // this user did not sign and it reaches outside the worksheet's own data. Travels with
    // copies, clones and the step's dict, so a resave or a copy keeps it.
    bool held = false;

    // Whether running the step reads or writes a file, a database or the network (a Worker
    // included), or runs code. The load step is the worksheet's own data: replays start from
    // what it loaded and never read it again.
    bool reaches_outside() const;

    // One line naming the step; never throws and never shows a token or password.
    QString get_friendly_name() const;
    StepPtr clone() const;
    // {"step_type", "step_params", "run_on_node"} (and "held": true for a held step) with the
    // value codec; secrets are left out unless `with_secrets`, in-memory frames go to `frames`.
    QVariantMap to_dict(bool with_secrets = false, FrameRefs* frames = nullptr) const;
    static StepPtr from_dict(const QVariantMap& d, const FrameRefs* frames = nullptr);

    static QVariantList steps_to_dicts(const StepList& steps, bool with_secrets = false,
                                       FrameRefs* frames = nullptr);
    static StepList steps_from_dicts(const QVariantList& dicts, const FrameRefs* frames = nullptr);

    // The aggregations of a GROUP_BY step in the order the user gave them. GROUP_BY_AGG_DICT
    // holds them as a list of [column, [method codes]] pairs, since a map would sort them by
    // column name; a map (older step dicts) still reads, in its key order.
    using Aggregations = QList<std::pair<QString, QStringList>>;
    static QVariant aggregations_value(const Aggregations& aggregations);
    static Aggregations aggregations_of(const QVariant& value);

    // Puts `secret` into the secret store under a new id and gives the value a step keeps for
    // it in a secret parameter.
    static QVariant keep_secret(const QString& secret);
    // The text of a secret parameter: the store's entry for a kept secret, the plain text of
    // a step made before secrets were kept apart; none when absent or not in the store.
    std::optional<QString> secret_text(StepParam key) const;
    // A copy whose secret parameters hold their plain text, for the engine that runs the step.
    // Throws ValueError when a kept secret is not in this computer's secret store.
    StepPtr with_secrets_resolved() const;

    // Base64 of the UTF-8 bytes (code and SQL in steps); decode throws ValueError.
    static QString encode_code(const QString& code);
    static QString decode_code(const QString& base64);

    // Values in JSON-safe form: doubles {"$f": 1.5}, cells, configurations, frames.
    static QVariant encode_value(const QVariant& v, bool with_secrets, FrameRefs* frames);
    static QVariant decode_value(const QVariant& v, const FrameRefs* frames);
};

// A secret of a step (the model service's token) kept in the secret store under its id. The
// step holds the id alone; `value` carries the text only on the way to the worker that runs
// the step, never into a file or a log.
struct SecretRef {
    QString secret_id;
    std::optional<QString> value = {};
    bool operator==(const SecretRef& o) const { return secret_id == o.secret_id; }
};

// A model configuration carried inside a step as its JSON fields (the model builder owns the
// typed form); kept whole through files and copies.
struct ModelConfigDict {
    QVariantMap fields;
    bool operator==(const ModelConfigDict& o) const { return fields == o.fields; }
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::StepType)
Q_DECLARE_METATYPE(quorvancore::StepParam)
Q_DECLARE_METATYPE(quorvancore::StepPtr)
Q_DECLARE_METATYPE(quorvancore::ModelConfigDict)
Q_DECLARE_METATYPE(quorvancore::SecretRef)
