// SPDX-License-Identifier: GPL-3.0-or-later
// What the plot area's files share: an axis as the plot area keeps it, and the helpers both
// the area and the graph operations draw with.
#pragma once

#include "charts/graph_plot.h"

#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"

#include <QAbstractAxis>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quorvan {

struct GraphAxes::Axis {
    explicit Axis(Qt::Orientation o) : orientation(o) {}
    Qt::Orientation orientation;
    AxisKind kind = AxisKind::None;
    QPointer<QAbstractAxis> axis;
    QStringList categories;
    QHash<QString, int> category_index;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool touches_zero = false; // bars grow from 0, which stays in view
    QString label;
};

namespace graph_plot_internal {

using quorvancore::DataFrame;
using quorvancore::DtypeKind;
using quorvancore::ValueError;

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Our own colour cycle, readable on light and dark backgrounds.
inline const QList<QColor>& color_cycle() {
    static const QList<QColor> colors{QColor(0x35, 0x74, 0xc4), QColor(0xe8, 0x83, 0x3a),
                                      QColor(0x3f, 0xa3, 0x4d), QColor(0xd6, 0x45, 0x45),
                                      QColor(0x8a, 0x63, 0xc9), QColor(0x9c, 0x6a, 0x52),
                                      QColor(0xd6, 0x6f, 0xb8), QColor(0x8f, 0x8f, 0x8f),
                                      QColor(0xb8, 0xb8, 0x32), QColor(0x2f, 0xb4, 0xc4)};
    return colors;
}

// The colour ramp of a numeric colour column: deep blue through teal to yellow.
inline QColor ramp(double t) {
    static const QList<QColor> stops{QColor(0x3b, 0x1f, 0x77), QColor(0x2c, 0x6f, 0x9a),
                                     QColor(0x24, 0xa6, 0x8c), QColor(0x8c, 0xcf, 0x4c),
                                     QColor(0xf4, 0xe0, 0x3a)};
    if (!std::isfinite(t))
        t = 0;
    t = std::clamp(t, 0.0, 1.0) * (stops.size() - 1);
    const int i = std::min(int(t), int(stops.size()) - 2);
    const double f = t - i;
    const QColor& a = stops[i];
    const QColor& b = stops[i + 1];
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * f),
                            float(a.greenF() + (b.greenF() - a.greenF()) * f),
                            float(a.blueF() + (b.blueF() - a.blueF()) * f));
}

inline double number(const GraphParams& params, const QString& name, double fallback) {
    return params.contains(name) ? params.value(name).toDouble() : fallback;
}

inline const quorvancore::Column& column_of(const DataFrame& data, const QString& name) {
    const int index = data.column_index(name);
    if (index < 0)
        throw quorvancore::KeyError(QStringLiteral("Column \"%1\" is not in the data").arg(name));
    return data.col(index);
}

// A marker's diameter in pixels for a value of the size column: from 6 for its smallest value
// to 28 for its largest, so every point stays visible whatever the column's scale.
inline double marker_px(double s, double lo, double hi) {
    const double t = hi > lo ? (s - lo) / (hi - lo) : 0.5;
    return 6.0 + 22.0 * std::clamp(t, 0.0, 1.0);
}

// A number axis's range on round steps around [lo, hi], and its number of ticks.
struct NiceScale {
    double lo = 0;
    double hi = 1;
    int ticks = 2;
};
NiceScale nice_scale(double lo, double hi);
// The label format of evenly spaced ticks from lo to hi: the fewest decimals that write each
// tick exactly ("%.0f" for whole numbers), or empty for the axis's own when none does.
QString value_label_format(double lo, double hi, int ticks);

// A date axis's range (milliseconds since the epoch, UTC): the calendar boundaries around
// [lo, hi] and half a step beyond them.
struct CalendarScale {
    qint64 lo = 0;
    qint64 hi = 0;
};
CalendarScale calendar_scale(qint64 lo, qint64 hi);
// The calendar boundaries within [lo, hi] and their labels.
QList<std::pair<qint64, QString>> calendar_ticks(qint64 lo, qint64 hi);

} // namespace graph_plot_internal
} // namespace quorvan
