// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of widgets for a reviewer, in <build>/screenshots/: taken in their end state (chart
// animations and Qt's UI effects off, so nothing is caught half-way) and refused when blank.
#pragma once

#include "support/qvn_test_core.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <source_location>
#include <utility>

namespace qvn_test {

// Combo, menu, tool-tip and tool-box effects play over time.
inline void ui_effects_off() {
    QApplication::setEffectEnabled(Qt::UI_General, false);
}

// A picture of one colour shows nothing: a widget not laid out, painted or shown yet.
inline bool is_one_colour(const QImage& picture) {
    const QImage img = picture.convertToFormat(QImage::Format_ARGB32);
    if (img.isNull())
        return true;
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (line[x] != first)
                return false;
    }
    return true;
}

// Saves <build>/screenshots/<name>.png of `widget` (of `area` of it, when given). A blank or
// unsaved picture fails the test at the caller's line; the answer says whether it was good.
inline bool screenshot(QWidget* widget, const QString& name, const QRect& area = QRect(),
                       const std::source_location where = std::source_location::current()) {
    const auto fail = [&](const QString& why) {
        QTest::qFail(qPrintable(QStringLiteral("screenshot %1: %2").arg(name, why)),
                     where.file_name(), static_cast<int>(where.line()));
        return false;
    };
    if (!widget)
        return fail(QStringLiteral("no widget"));
    ui_effects_off();
    // A chart's running animations jump to their last frame; without animation the chart then
    // lays out any further change at once.
    QCoreApplication::processEvents(); // a chart starts its animations from a zero timer
    QList<std::pair<QPointer<QChart>, QChart::AnimationOptions>> charts;
    QList<QChartView*> views = widget->findChildren<QChartView*>();
    if (auto* view = qobject_cast<QChartView*>(widget))
        views.prepend(view);
    for (QChartView* view : views) {
        QChart* chart = view->chart();
        if (!chart)
            continue;
        for (QGraphicsItem* item : view->scene()->items())
            if (QGraphicsObject* object = item->toGraphicsObject())
                for (QAbstractAnimation* a : object->findChildren<QAbstractAnimation*>())
                    if (a->state() != QAbstractAnimation::Stopped)
                        a->setCurrentTime(a->totalDuration());
        charts.append({chart, chart->animationOptions()});
        chart->setAnimationOptions(QChart::NoAnimation);
    }
    if (widget->isVisible() && !QTest::qWaitForWindowExposed(widget->window()))
        return fail(QStringLiteral("the window was never shown"));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QPixmap picture = area.isNull() ? widget->grab() : widget->grab(area);
    for (const auto& [chart, options] : charts)
        if (chart)
            chart->setAnimationOptions(options);
    const QString path = screenshot_dir() + QLatin1Char('/') + name + QStringLiteral(".png");
    if (picture.isNull())
        return fail(QStringLiteral("nothing to draw"));
    if (!picture.save(path))
        return fail(QStringLiteral("could not write ") + path);
    if (is_one_colour(picture.toImage()))
        return fail(QStringLiteral("the picture is one colour: ") + path);
    return true;
}

} // namespace qvn_test
