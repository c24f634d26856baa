// SPDX-License-Identifier: GPL-3.0-or-later
#include "deploy/deployment.h"

#include <QRegularExpression>

namespace quorvan {

namespace {

struct CronField {
    int low;
    int high;
    QStringList names; // names[i] stands for low + i
};

std::optional<int> cron_value(const QString& text, const CronField& field) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
    if (digits.match(text).hasMatch()) {
        const int v = text.toInt();
        if (v < field.low || v > field.high)
            return std::nullopt;
        return v;
    }
    const qsizetype i = field.names.indexOf(text.toUpper());
    if (i < 0)
        return std::nullopt;
    return field.low + int(i);
}

bool cron_item(const QString& item, const CronField& field) {
    QString range = item;
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        static const QRegularExpression step_rx(QStringLiteral("^[0-9]{1,2}$"));
        const QString step = item.mid(slash + 1);
        if (!step_rx.match(step).hasMatch() || step.toInt() < 1)
            return false;
        range = item.left(slash);
    }
    if (range == QLatin1String("*"))
        return true;
    const QStringList bounds = range.split(QLatin1Char('-'));
    if (bounds.size() == 1)
        return cron_value(bounds[0], field).has_value();
    if (bounds.size() != 2)
        return false;
    const auto from = cron_value(bounds[0], field);
    const auto to = cron_value(bounds[1], field);
    return from && to && *from <= *to;
}

} // namespace

bool is_valid_cron_expression(const QString& text) {
    static const QList<CronField> fields = {
        {0, 59, {}},
        {0, 23, {}},
        {1, 31, {}},
        {1,
         12,
         {QStringLiteral("JAN"), QStringLiteral("FEB"), QStringLiteral("MAR"),
          QStringLiteral("APR"), QStringLiteral("MAY"), QStringLiteral("JUN"),
          QStringLiteral("JUL"), QStringLiteral("AUG"), QStringLiteral("SEP"),
          QStringLiteral("OCT"), QStringLiteral("NOV"), QStringLiteral("DEC")}},
        // 0 and 7 both stand for Sunday.
        {0,
         7,
         {QStringLiteral("SUN"), QStringLiteral("MON"), QStringLiteral("TUE"),
          QStringLiteral("WED"), QStringLiteral("THU"), QStringLiteral("FRI"),
          QStringLiteral("SAT")}},
    };
    const QStringList parts = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != fields.size())
        return false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QStringList items = parts[i].split(QLatin1Char(','));
        for (const QString& item : items)
            if (item.isEmpty() || !cron_item(item, fields[i]))
                return false;
    }
    return true;
}

} // namespace quorvan
