// SPDX-License-Identifier: GPL-3.0-or-later
// The settings schema of each connection kind, from which the saved-connection dialogs build
// their fields, and the checks a kind's settings must pass before they are used or saved.
#pragma once

#include "sdk/core/core_def.h"
#include "sdk/sources/conn_conf.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace quorvancore {

// One field of a kind's settings. Extras: `auto_ui` (the dialog shows it), `auto_display`,
// `is_required`, `is_password`.
struct FieldInfo {
    QString name = {};
    QString title = {};
    QString description = {};
    QVariant default_value = {};
    std::optional<QVariantMap> json_schema_extra = {};
};

// A text its field cannot take; `field` names the field.
class FieldValueError : public ValueError {
public:
    FieldValueError(const QString& field, const QString& message);
    QString type_name() const override { return QStringLiteral("ValueError"); }
    QString field;
    QString message;
};

// The settings class of one kind.
class ConnConfClass {
public:
    explicit ConnConfClass(QVNConn kind, QList<FieldInfo> fields);

    QVNConn kind() const { return kind_; }
    // Settings with the fields' defaults.
    ConnConfPtr create() const;
    // In declaration order.
    const QList<FieldInfo>& model_fields() const { return fields_; }
    const FieldInfo* field(const QString& name) const;
    // Builds settings from texts by field name, converting each to its field's type; an empty
    // text leaves the field unset. Unknown names are ignored. Throws FieldValueError.
    ConnConfPtr model_validate(const QMap<QString, QString>& values) const;

private:
    QVNConn kind_;
    QList<FieldInfo> fields_;
};

class ConnConfClassFactory {
public:
    // Throws ValueError for a kind without settings of its own (files, in-memory frames).
    static const ConnConfClass& get_conn_conf_class(QVNConn conn_type);
};

// The secrets a settings object carries (passwords, secret keys, session tokens), so that no
// text leaving a job or a worker quotes them.
class ConnConfSecrets {
public:
    static QStringList of(const ConnConf& settings);
    // `text` (any free text: a message, a driver's failure, a URL) with "********" where a secret
    // stands: each secret wherever it is not part of a longer word (taken literally; an empty one
    // masks nothing; a longer one first, so one that holds a shorter one leaves no part of itself
    // behind), a URL's password and the value of a "password=" parameter. Nothing else changes.
    static QString masked(QString text, const QStringList& secrets);
};

class QVNValidator {
public:
    // (field at fault, message); an empty message means the settings are valid.
    static std::pair<std::optional<QString>, QString> validate(const ConnConf& settings);
};

} // namespace quorvancore
