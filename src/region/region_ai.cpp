// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_ai.h"

#include "sdk/core/py_literal.h"

#include <QJsonValue>
#include <QRegularExpression>

namespace quorvancore {

namespace {

// A Python string literal, in the double quotes the assistant's code has always used.
QString py_text(const QString& text) {
    return QLatin1Char('"') + py_string_body(text) + QLatin1Char('"');
}

QString sql_name(const QString& name) {
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

bool is_number(const QString& text) {
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

QString py_value(const QString& value) {
    return is_number(value) ? value : py_text(value);
}

QString sql_value(const QString& value) {
    return is_number(value) ? value
                            : QLatin1Char('\'') +
                                  QString(value).replace(QLatin1Char('\''), QStringLiteral("''")) +
                                  QLatin1Char('\'');
}

QString unquote(QString text) {
    text = text.trimmed();
    if (text.size() >= 2 &&
        (text.startsWith(QLatin1Char('"')) || text.startsWith(QLatin1Char('\''))) &&
        text.endsWith(text.front()))
        text = text.mid(1, text.size() - 2);
    return text;
}

QStringList name_list(const QString& text) {
    QStringList names;
    for (const QString& part : text.split(
             QRegularExpression(QStringLiteral("\\s*(?:,|\\band\\b)\\s*")), Qt::SkipEmptyParts))
        names << unquote(part);
    return names;
}

bool known(const RegionAiRequest& r, const QStringList& names) {
    if (names.isEmpty())
        return false;
    if (r.columns.isEmpty())
        return true;
    for (const QString& name : names)
        if (!r.columns.contains(name))
            return false;
    return true;
}

QString join_py(const QStringList& names) {
    QStringList out;
    for (const QString& name : names)
        out << py_text(name);
    return out.join(QStringLiteral(", "));
}

QString join_sql(const QStringList& names) {
    QStringList out;
    for (const QString& name : names)
        out << sql_name(name);
    return out.join(QStringLiteral(", "));
}

} // namespace

std::optional<QString> RegionAi::generate(const RegionAiRequest& r) {
    const bool sql = r.language.compare(QLatin1String("sql"), Qt::CaseInsensitive) == 0;
    const QString table =
        sql_name(r.sql_table_name.isEmpty() ? QStringLiteral("df") : r.sql_table_name);
    const QString q = r.query.trimmed();
    const auto opts = QRegularExpression::CaseInsensitiveOption;
    QRegularExpressionMatch m;

    m = QRegularExpression(QStringLiteral("^(keep|drop)\\s+columns?\\s+(.+?)\\.?$"), opts).match(q);
    if (m.hasMatch()) {
        const QStringList names = name_list(m.captured(2));
        if (!known(r, names))
            return std::nullopt;
        const bool keep = m.captured(1).toLower() == QLatin1String("keep");
        if (sql) {
            if (!keep)
                return std::nullopt;
            return QStringLiteral("SELECT %1 FROM %2").arg(join_sql(names), table);
        }
        return keep ? QStringLiteral("df = df[[%1]]").arg(join_py(names))
                    : QStringLiteral("df = df.drop(columns=[%1])").arg(join_py(names));
    }

    m = QRegularExpression(QStringLiteral("^rename\\s+column\\s+(.+?)\\s+to\\s+(.+?)\\.?$"), opts)
            .match(q);
    if (m.hasMatch() && !sql) {
        const QString from = unquote(m.captured(1));
        const QString to = unquote(m.captured(2));
        if (!known(r, {from}) || to.isEmpty())
            return std::nullopt;
        return QStringLiteral("df = df.rename(columns={%1: %2})").arg(py_text(from), py_text(to));
    }

    m = QRegularExpression(
            QStringLiteral(
                "^(?:keep\\s+)?rows\\s+where\\s+(.+?)\\s*(>=|<=|!=|==|=|>|<)\\s*(.+?)\\.?$"),
            opts)
            .match(q);
    if (m.hasMatch()) {
        const QString column = unquote(m.captured(1));
        QString op = m.captured(2);
        const QString value = unquote(m.captured(3));
        if (!known(r, {column}) || value.isEmpty())
            return std::nullopt;
        if (sql)
            return QStringLiteral("SELECT * FROM %1 WHERE %2 %3 %4")
                .arg(table, sql_name(column), op == QLatin1String("==") ? QStringLiteral("=") : op,
                     sql_value(value));
        if (op == QLatin1String("="))
            op = QStringLiteral("==");
        return QStringLiteral("df = df[df[%1] %2 %3]").arg(py_text(column), op, py_value(value));
    }

    m = QRegularExpression(
            QStringLiteral("^sort\\s+by\\s+(.+?)(?:\\s+(ascending|descending|asc|desc))?\\.?$"),
            opts)
            .match(q);
    if (m.hasMatch()) {
        const QStringList names = name_list(m.captured(1));
        const bool descending = m.captured(2).toLower().startsWith(QLatin1String("desc"));
        if (!known(r, names))
            return std::nullopt;
        if (sql)
            return QStringLiteral("SELECT * FROM %1 ORDER BY %2%3")
                .arg(table, join_sql(names), descending ? QStringLiteral(" DESC") : QString());
        return QStringLiteral("df = df.sort_values(by=[%1], ascending=%2)")
            .arg(join_py(names), descending ? QStringLiteral("False") : QStringLiteral("True"));
    }

    m = QRegularExpression(QStringLiteral("^(sum|mean)\\s+of\\s+(.+?)\\s+by\\s+(.+?)\\.?$"), opts)
            .match(q);
    if (m.hasMatch()) {
        const QString func = m.captured(1).toLower();
        const QStringList values = name_list(m.captured(2));
        const QStringList keys = name_list(m.captured(3));
        if (!known(r, values) || !known(r, keys))
            return std::nullopt;
        if (sql) {
            QStringList aggs;
            for (const QString& v : values)
                aggs << QStringLiteral("%1(%2) AS %3")
                            .arg(func == QLatin1String("sum") ? QStringLiteral("SUM")
                                                              : QStringLiteral("AVG"),
                                 sql_name(v), sql_name(v));
            return QStringLiteral("SELECT %1, %2 FROM %3 GROUP BY %1")
                .arg(join_sql(keys), aggs.join(QStringLiteral(", ")), table);
        }
        return QStringLiteral("df = df.groupby([%1], as_index=False)[[%2]].%3()")
            .arg(join_py(keys), join_py(values), func);
    }
    return std::nullopt;
}

} // namespace quorvancore
