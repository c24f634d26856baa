// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/py_literal.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <cmath>

namespace quorvancore {

// Turns C++ and Qt values into Python source text. py_literal picks a form by the type a QVariant
// holds, passing text to py_string and floating point numbers to py_float; lists and maps call it
// again for their elements, so nested values become nested brackets. Both string functions rely on
// escaped and differ in which quote marks they escape and whether they add the outer ones. No
// state is kept between calls, so they need no order.
QString python_executable() {
    return QStringLiteral("/usr/bin/python3");
}

namespace {

// Escapes what cannot stand raw inside a literal, and the quote marks asked for. A surrogate
// without its partner cannot be written to a UTF-8 file: it goes as an escape too.
QString escaped(const QString& text, bool single_quote, bool double_quote) {
    QString out;
    out.reserve(text.size() + 8);
    // Each UTF-16 unit is looked at once and the result goes to a separate string, so a backslash
    // added here is not escaped a second time.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (u == u'\\') {
            out += QLatin1String("\\\\");
        } else if (u == u'\n') {
            out += QLatin1String("\\n");
        } else if (u == u'\r') {
            out += QLatin1String("\\r");
        } else if (u == u'\t') {
            out += QLatin1String("\\t");
        } else if ((u == u'\'' && single_quote) || (u == u'"' && double_quote)) {
            out += QLatin1Char('\\');
            out += c;
        } else if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            // Python's \x takes exactly two hex digits, hence the zero padding: unit 7 followed by
            // the letter "a" becomes \x07a and reads back as those two characters.
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else if (u == 0x2028 || u == 0x2029) {
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else if (c.isSurrogate()) {
            const bool paired =
                (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ||
                (c.isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate());
            if (paired)
                out += c;
            else
                out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString py_string_body(const QString& text) {
    return escaped(text, true, true);
}

QString py_string(const QString& text) {
    return QLatin1Char('\'') + escaped(text, true, false) + QLatin1Char('\'');
}

QString py_float(double value) {
    // NaN and the infinities leave before the formatting below, which would turn "nan" into
    // "nan.0".
    if (std::isnan(value))
        return QStringLiteral("float('nan')");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("float('inf')") : QStringLiteral("float('-inf')");
    // Qt drops the sign of a negative zero, which Python keeps.
    if (value == 0 && std::signbit(value))
        return QStringLiteral("-0.0");
    QString out = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Python would read a bare 3 as an int, so it becomes 3.0; 1e+30 is already a float and stays.
    if (!out.contains(QLatin1Char('.')) && !out.contains(QLatin1Char('e')))
        out += QStringLiteral(".0");
    return out;
}

QString py_literal(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return QStringLiteral("None");
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::SChar:
        return QString::number(value.toLongLong());
    // Unsigned types have their own branch because 18446744073709551615 does not fit in a signed
    // 64-bit integer.
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return py_float(value.toDouble());
    case QMetaType::QByteArray: {
        QString out = QStringLiteral("b'");
        // The uchar cast keeps byte 0xff at 255 where char is signed, giving \xff.
        for (const char c : value.toByteArray())
            out += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
        return out + QLatin1Char('\'');
    }
    case QMetaType::QDate:
        return py_string(value.toDate().toString(Qt::ISODate));
    case QMetaType::QDateTime:
        return py_string(value.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant& v : value.toList())
            items << py_literal(v);
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QStringList items;
        // A hash is copied into a sorted map, so its output follows key order.
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            items << py_string(it.key()) + QStringLiteral(": ") + py_literal(it.value());
        return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        return py_string(value.toString());
    }
}

} // namespace quorvancore
