// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/cron_schedule.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>

namespace quorvancore {

namespace {

// The field's values as bits; names[i] stands for low + i. nullopt when anything is off.
template <std::size_t N>
std::optional<std::bitset<N>> cron_field(const QString& text, int low, int high,
                                         const QStringList& names, bool* any) {
    std::bitset<N> bits;
    *any = text == QLatin1String("*");
    // Two digits at most, so toInt cannot overflow, and signs and blanks are refused.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
    auto value = [&](const QString& v) -> std::optional<int> {
        if (digits.match(v).hasMatch()) {
            const int n = v.toInt();
            return n >= low && n <= high ? std::optional<int>(n) : std::nullopt;
        }
        // Names match in any case. With low = 1, "mar" is at index 2 and gives 3. An empty item,
        // as in "1,,2", is no digit and no name, so it fails here.
        const qsizetype i = names.indexOf(v.toUpper());
        return i < 0 ? std::nullopt : std::optional<int>(low + int(i));
    };
    for (const QString& item : text.split(QLatin1Char(','))) {
        QString range = item;
        int step = 1;
        const qsizetype slash = item.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            const QString s = item.mid(slash + 1);
            // A step of 0 must be refused, since the loop below would never advance.
            if (!digits.match(s).hasMatch() || s.toInt() < 1)
                return std::nullopt;
            step = s.toInt();
            range = item.left(slash);
        }
        int from = low;
        int to = high;
        if (range != QLatin1String("*")) {
            const QStringList bounds = range.split(QLatin1Char('-'));
            if (bounds.size() > 2)
                return std::nullopt;
            const auto a = value(bounds[0]);
            const auto b = bounds.size() == 2 ? value(bounds[1]) : a;
            // Ranges do not wrap: among weekdays "FRI-SUN" is 5 to 0 and is refused, while "5-7"
            // is taken.
            if (!a || !b || *a > *b)
                return std::nullopt;
            from = *a;
            // "5/15" runs from 5 to the end of the field.
            to = bounds.size() == 1 && slash >= 0 ? high : *b;
        }
        // For minutes, "5/15" sets 5, 20, 35 and 50, and "10-20/5" sets 10, 15 and 20. The modulo
        // changes a value only for weekdays, where 7 would be outside the seven bits.
        for (int v = from; v <= to; v += step)
            bits.set(std::size_t(v) % N);
    }
    return bits;
}

} // namespace

std::optional<CronSchedule> CronSchedule::parse(const QString& text) {
    static const QHash<QString, QString> presets = {
        {QStringLiteral("@hourly"), QStringLiteral("0 * * * *")},
        {QStringLiteral("@daily"), QStringLiteral("0 0 * * *")},
        {QStringLiteral("@weekly"), QStringLiteral("0 0 * * 0")},
        {QStringLiteral("@monthly"), QStringLiteral("0 0 1 * *")},
        {QStringLiteral("@yearly"), QStringLiteral("0 0 1 1 *")}};
    // Presets are looked up before the split and are case-sensitive. An unknown "@" word stays one
    // field and fails the count below.
    const QString expr = presets.value(text.trimmed(), text);
    const QStringList f = expr.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (f.size() != 5)
        return std::nullopt;
    static const QStringList months = {
        QStringLiteral("JAN"), QStringLiteral("FEB"), QStringLiteral("MAR"), QStringLiteral("APR"),
        QStringLiteral("MAY"), QStringLiteral("JUN"), QStringLiteral("JUL"), QStringLiteral("AUG"),
        QStringLiteral("SEP"), QStringLiteral("OCT"), QStringLiteral("NOV"), QStringLiteral("DEC")};
    static const QStringList days = {
        QStringLiteral("SUN"), QStringLiteral("MON"), QStringLiteral("TUE"), QStringLiteral("WED"),
        QStringLiteral("THU"), QStringLiteral("FRI"), QStringLiteral("SAT")};
    CronSchedule c;
    bool any = false;
    // Minute, hour and month share a throwaway flag, because only the two day fields need theirs
    // in matches().
    const auto minute = cron_field<60>(f[0], 0, 59, {}, &any);
    const auto hour = cron_field<24>(f[1], 0, 23, {}, &any);
    // Bits are indexed by the calendar value itself, so 32 bits hold days 1 to 31 and bit 0 stays
    // clear; months do the same with 13.
    const auto day = cron_field<32>(f[2], 1, 31, {}, &c.any_day_);
    const auto month = cron_field<13>(f[3], 1, 12, months, &any);
    // Weekday 7 is Sunday again, so it folds onto 0.
    const auto weekday = cron_field<7>(f[4], 0, 7, days, &c.any_weekday_);
    if (!minute || !hour || !day || !month || !weekday)
        return std::nullopt;
    c.minute_ = *minute;
    c.hour_ = *hour;
    c.day_ = *day;
    c.month_ = *month;
    c.weekday_ = *weekday;
    return c;
}

// Seconds play no part, so each moment within a matching minute matches. The time must be valid:
// an invalid one yields minute -1, and bitset::test throws on that index.
bool CronSchedule::matches(const QDateTime& utc_minute) const {
    const QDateTime t = utc_minute.toUTC();
    const QDate d = t.date();
    if (!minute_.test(std::size_t(t.time().minute())) ||
        !hour_.test(std::size_t(t.time().hour())) || !month_.test(std::size_t(d.month())))
        return false;
    const bool day = day_.test(std::size_t(d.day()));
    // Qt numbers Monday 1 to Sunday 7; the modulo turns Sunday into 0, as the parsed bits have it.
    const bool weekday = weekday_.test(std::size_t(d.dayOfWeek() % 7));
    // Both day fields restricted: either one will do, as cron has it.
    if (!any_day_ && !any_weekday_)
        return day || weekday;
    // A field given as "*" has all its bits set, so this comes down to the other field.
    return day && weekday;
}

} // namespace quorvancore
