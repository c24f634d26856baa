// SPDX-License-Identifier: GPL-3.0-or-later
// Typed reads of a request's JSON fields: a wrong type, a missing required field or an overlong
// text is the 400 answer, never a crash or a silent default.
#pragma once

#include "region/region_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorvancore {

// Reads single fields out of a parsed JSON object and throws a RegionError where one does not fit.
// The opt_ reads treat a missing field and an explicit null alike, as nullopt or an empty object
// or list, and throw only for a value of the wrong kind or size; text builds on opt_text and adds
// the demand that something be there. Nothing here holds state: the throw carries the refusal up
// to whatever makes it an answer, such as RegionReply::answer_of.
class RegionJson {
public:
    // Counted in QString's UTF-16 units, not in bytes or visible characters: an emoji outside the
    // basic plane counts as two.
    static inline const int MAX_TEXT = 4096;

    static RegionError bad(const QString& message) {
        return RegionError(400, QStringLiteral("bad_request"), message);
    }

    static std::optional<QString> opt_text(const QJsonObject& obj, const QString& key,
                                           int max_len = MAX_TEXT) {
        const QJsonValue value = obj.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString())
            throw bad(QStringLiteral("\"%1\" must be text").arg(key));
        if (value.toString().size() > max_len)
            throw bad(QStringLiteral("\"%1\" is too long").arg(key));
        return value.toString();
    }
    static QString text(const QJsonObject& obj, const QString& key, int max_len = MAX_TEXT) {
        const std::optional<QString> value = opt_text(obj, key, max_len);
        // Blanks alone count as missing, but the trim is only for this test: "  a " passes and is
        // returned with its spaces.
        if (!value || value->trimmed().isEmpty())
            throw bad(QStringLiteral("\"%1\" is required").arg(key));
        return *value;
    }
    static std::optional<bool> opt_bool(const QJsonObject& obj, const QString& key) {
        const QJsonValue value = obj.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isBool())
            throw bad(QStringLiteral("\"%1\" must be true or false").arg(key));
        return value.toBool();
    }
    // JSON has one kind of number, so 3 and 3.0 both read as 3, while 3.5 and the text "3" are
    // refused.
    static std::optional<qint64> opt_int(const QJsonObject& obj, const QString& key) {
        const QJsonValue value = obj.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        const double number = value.toDouble();
        if (!value.isDouble() || number != static_cast<double>(static_cast<qint64>(number)) ||
            qAbs(number) > 9.0e15)
            throw bad(QStringLiteral("\"%1\" must be a whole number").arg(key));
        return static_cast<qint64>(number);
    }
    static QJsonObject opt_object(const QJsonObject& obj, const QString& key) {
        const QJsonValue value = obj.value(key);
        if (value.isUndefined() || value.isNull())
            return {};
        if (!value.isObject())
            throw bad(QStringLiteral("\"%1\" must be an object").arg(key));
        return value.toObject();
    }
    static QJsonArray opt_array(const QJsonObject& obj, const QString& key) {
        const QJsonValue value = obj.value(key);
        if (value.isUndefined() || value.isNull())
            return {};
        if (!value.isArray())
            throw bad(QStringLiteral("\"%1\" must be a list").arg(key));
        return value.toArray();
    }
    static QString compact(const QJsonObject& obj) {
        return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
    }
    // Unlike the field reads, this does not throw: text that is not JSON, or is JSON but no
    // object, gives an empty object that the caller cannot tell from "{}".
    static QJsonObject parse_object(const QString& text) {
        return QJsonDocument::fromJson(text.toUtf8()).object();
    }
    // A whole number from a path segment; 404 when it is not one.
    static qint64 path_id(const QString& segment) {
        bool ok = false;
        const qint64 id = segment.toLongLong(&ok);
        // "0", "-4", "12a" and an empty segment all end here.
        if (!ok || id <= 0)
            throw RegionError(404, QStringLiteral("not_found"), QStringLiteral("No such entry"));
        return id;
    }
};

} // namespace quorvancore
