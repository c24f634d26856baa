// SPDX-License-Identifier: GPL-3.0-or-later
// Where an axis puts its ticks: number axes on round steps, date axes on calendar boundaries.
#include "charts/graph_plot_internal.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <cmath>

namespace quorvan::graph_plot_internal {

namespace {

// Few enough labels to stay apart, enough to read values off the axis.
constexpr int kMaxNumberIntervals = 7;
constexpr int kMaxDateIntervals = 6;

constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

qint64 floor_div(qint64 a, qint64 b) {
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A step of the calendar: a fixed length in milliseconds, or a number of months.
struct CalendarStep {
    qint64 msecs = 0;
    int months = 0;
    QString format;
};

QDateTime utc(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

qint64 month_index(const QDate& d) {
    return qint64(d.year()) * 12 + (d.month() - 1);
}

qint64 month_start(qint64 index) {
    const qint64 year = floor_div(index, 12);
    const int month = int(index - year * 12) + 1;
    return QDateTime(QDate(int(year), month, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
}

// The last boundary of the step at or before `ms`.
qint64 step_floor(const CalendarStep& step, qint64 ms) {
    if (step.months) {
        const qint64 index = month_index(utc(ms).date());
        return month_start(floor_div(index, step.months) * step.months);
    }
    // Weeks start on Mondays; the epoch was a Thursday.
    const qint64 origin = step.msecs % (7 * kDay) == 0 ? -3 * kDay : 0;
    return origin + floor_div(ms - origin, step.msecs) * step.msecs;
}

qint64 step_next(const CalendarStep& step, qint64 boundary) {
    if (step.months)
        return month_start(month_index(utc(boundary).date()) + step.months);
    return boundary + step.msecs;
}

const QList<CalendarStep>& calendar_steps() {
    static const QList<CalendarStep> steps = [] {
        QList<CalendarStep> out;
        const auto fixed = [&](qint64 ms, const char* format) {
            out.append({.msecs = ms, .months = 0, .format = QString::fromLatin1(format)});
        };
        for (qint64 ms : {1, 2, 5, 10, 20, 50, 100, 200, 500})
            fixed(ms, "hh:mm:ss.zzz");
        for (qint64 s : {1, 2, 5, 10, 15, 30})
            fixed(s * kSecond, "hh:mm:ss");
        for (qint64 m : {1, 2, 5, 10, 15, 30})
            fixed(m * kMinute, "hh:mm");
        for (qint64 h : {1, 2, 3, 6, 12})
            fixed(h * kHour, "yyyy-MM-dd hh:mm");
        for (qint64 d : {1, 2, 7})
            fixed(d * kDay, "yyyy-MM-dd");
        for (int m : {1, 2, 3, 6})
            out.append({.msecs = 0, .months = m, .format = QStringLiteral("yyyy-MM")});
        for (int y = 1; y <= 100000; y *= 10)
            for (int f : {1, 2, 5})
                out.append({.msecs = 0, .months = 12 * y * f, .format = QStringLiteral("yyyy")});
        return out;
    }();
    return steps;
}

// Half a step: the room an axis leaves beyond its outer ticks for their labels.
qint64 half_step(const CalendarStep& step) {
    constexpr qint64 kMeanMonth = 2629746000; // a Gregorian year's twelfth
    return (step.msecs ? step.msecs : step.months * kMeanMonth) / 2;
}

// The finest step that spans [lo, hi] in few enough intervals; with `margins`, [lo, hi] less
// the room the step leaves at each end, so a range made by calendar_scale gets its own step.
const CalendarStep& calendar_step(qint64 lo, qint64 hi, bool margins) {
    for (const CalendarStep& step : calendar_steps()) {
        const qint64 from = margins ? lo + half_step(step) : lo;
        const qint64 to = margins ? hi - half_step(step) : hi;
        if (to <= from)
            continue;
        // Too fine by length alone: no need to walk the boundaries.
        const qint64 approx = step.msecs ? step.msecs : qint64(step.months) * 28 * kDay;
        if ((to - from) / approx > kMaxDateIntervals)
            continue;
        int intervals = 0;
        for (qint64 t = step_floor(step, from); t < to && intervals <= kMaxDateIntervals;
             t = step_next(step, t))
            ++intervals;
        if (intervals <= kMaxDateIntervals)
            return step;
    }
    return calendar_steps().last();
}

} // namespace

NiceScale nice_scale(double lo, double hi) {
    if (!std::isfinite(hi - lo))
        return {lo, hi, 5};
    if (!(hi > lo)) {
        const double pad = lo == 0.0 ? 1.0 : std::abs(lo) * 0.05;
        lo -= pad;
        hi += pad;
    }
    // Round steps 1, 2, 2.5 and 5 times a power of ten, from one finer than a single step
    // over the whole span: the first that covers the data in few enough intervals wins.
    double magnitude = std::pow(10.0, std::floor(std::log10((hi - lo) / kMaxNumberIntervals)));
    for (;;) {
        for (double f : {1.0, 2.0, 2.5, 5.0}) {
            const double step = f * magnitude;
            // A value a rounding error off a step's multiple counts as on it.
            const double first = std::floor(lo / step + 1e-9);
            const double last = std::ceil(hi / step - 1e-9);
            if (last - first <= kMaxNumberIntervals)
                return {first * step, last * step, int(last - first) + 1};
        }
        magnitude *= 10.0;
    }
}

QString value_label_format(double lo, double hi, int ticks) {
    if (ticks < 2 || !(hi > lo))
        return {};
    const double step = (hi - lo) / (ticks - 1);
    // The fewest decimals that write every tick as its value; none for whole numbers.
    for (int decimals = 0; decimals <= 12; ++decimals) {
        bool exact = true;
        for (int i = 0; i < ticks && exact; ++i) {
            const double value = lo + i * (hi - lo) / (ticks - 1);
            const double written = QString::number(value, 'f', decimals).toDouble();
            exact = std::abs(written - value) <= step * 1e-6;
        }
        if (exact)
            return QStringLiteral("%.%1f").arg(decimals);
    }
    return {};
}

CalendarScale calendar_scale(qint64 lo, qint64 hi) {
    if (hi <= lo) {
        lo -= kDay / 2;
        hi += kDay / 2;
    }
    const CalendarStep& step = calendar_step(lo, hi, false);
    const qint64 first = step_floor(step, lo);
    qint64 last = first;
    while (last < hi)
        last = step_next(step, last);
    // The outer ticks' labels are centred on them and need room on both sides.
    return {first - half_step(step), last + half_step(step)};
}

QList<std::pair<qint64, QString>> calendar_ticks(qint64 lo, qint64 hi) {
    QList<std::pair<qint64, QString>> out;
    if (hi <= lo)
        return out;
    const CalendarStep& step = calendar_step(lo, hi, true);
    qint64 t = step_floor(step, lo);
    if (t < lo)
        t = step_next(step, t);
    for (; t <= hi; t = step_next(step, t))
        out.append({t, utc(t).toString(step.format)});
    return out;
}

} // namespace quorvan::graph_plot_internal
