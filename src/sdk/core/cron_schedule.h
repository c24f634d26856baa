// SPDX-License-Identifier: GPL-3.0-or-later
// The one cron grammar of the desktop and the region: what the deploy dialog accepts is what
// the region schedules.
#pragma once

#include <QDateTime>
#include <QString>

#include <bitset>
#include <optional>

namespace quorvancore {

// A five-field cron schedule (minute, hour, day of month, month, weekday) or one of the
// "@hourly"-style presets, matched against whole UTC minutes.
class CronSchedule {
public:
    static std::optional<CronSchedule> parse(const QString& text);
    bool matches(const QDateTime& utc_minute) const;

private:
    std::bitset<60> minute_;
    std::bitset<24> hour_;
    std::bitset<32> day_;
    std::bitset<13> month_;
    std::bitset<7> weekday_;
    bool any_day_ = true;
    bool any_weekday_ = true;
};

} // namespace quorvancore
