// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/error_text.h"

#include "sdk/core/core_def.h"

#include <algorithm>

namespace quorvan {

namespace {

const QString kKeyError = QStringLiteral("KeyError");

// The engine's own failures whose texts are written for the user; their class names say
// nothing to them ("Qv step error").
bool engine_own_kind(const QString& type_name) {
    static const QStringList own{QStringLiteral("QvStepError"), QStringLiteral("StepCodeError"),
                                 QStringLiteral("MissingColumnError"),
                                 QStringLiteral("DaskStepError"), QStringLiteral("SourceError")};
    return own.contains(type_name);
}

QString led_by_kind(const QString& type_name, const QString& text) {
    const QString kind = error_kind_in_words(type_name);
    if (text.isEmpty())
        return kind.isEmpty() ? QStringLiteral("Unknown error") : kind;
    return kind.isEmpty() ? text : kind + QStringLiteral(": ") + text;
}

} // namespace

QString error_kind_in_words(const QString& type_name) {
    // Words start at a capital after a small letter, or at the last capital of a run that a
    // small letter follows ("JSONDecodeError": "JSON", "Decode", "Error").
    QStringList words;
    QString word;
    for (qsizetype i = 0; i < type_name.size(); ++i) {
        const QChar c = type_name.at(i);
        const bool starts =
            c.isUpper() && !word.isEmpty() &&
            (word.back().isLower() || (i + 1 < type_name.size() && type_name.at(i + 1).isLower()));
        if (starts) {
            words << word;
            word.clear();
        }
        word += c;
    }
    if (!word.isEmpty())
        words << word;
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString& w = words[i];
        const bool acronym = w.size() > 1 && w == w.toUpper();
        if (acronym)
            continue;
        w = i == 0 ? w.left(1).toUpper() + w.mid(1) : w.toLower();
    }
    return words.join(QLatin1Char(' '));
}

// A missing key's text is often the key itself: a quoted name, or one word.
bool key_alone(const QString& text) {
    const QChar first = text.front();
    if (text.size() >= 2 && (first == QLatin1Char('\'') || first == QLatin1Char('"')) &&
        text.back() == first)
        return true;
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

QString error_text(const QString& type_name, const QString& text) {
    if (text.isEmpty() || (type_name == kKeyError && key_alone(text)))
        return led_by_kind(type_name, text);
    return text;
}

QString error_text(const std::exception& e) {
    if (const auto* engine = dynamic_cast<const quorvancore::EngineError*>(&e)) {
        // Raised by Python code: its kind is part of what the user reads ("Name error: ...").
        if (engine_own_kind(engine->py_type) && !engine->text.isEmpty())
            return engine->text;
        if (!engine->py_traceback.isEmpty())
            return led_by_kind(engine->py_type, engine->text);
        return error_text(engine->py_type, engine->text);
    }
    if (const auto* err = dynamic_cast<const quorvancore::Error*>(&e))
        return error_text(err->type_name(), err->text);
    return QString::fromUtf8(e.what());
}

QString error_text(std::exception_ptr exc) {
    if (!exc)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(exc);
    } catch (const std::exception& e) {
        return error_text(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString typed_error_text(std::exception_ptr exc) {
    if (!exc)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(exc);
    } catch (const quorvancore::Error& e) {
        return e.type_name() + QStringLiteral(": ") + e.text;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString outcome_details(const quorvancore::OPResult& result, const QString& empty_part) {
    const auto part = [&](const QString& text) { return text.isEmpty() ? empty_part : text; };
    return part(result.msg) + QLatin1Char('\n') + part(result.details);
}

} // namespace quorvan
