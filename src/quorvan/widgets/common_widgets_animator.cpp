// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/common_widgets_animator.h"

#include "platform/log_manager.h"
#include "sdk/core/core_def.h"
#include "widgets/common_widgets_theme.h"

#include <QGroupBox>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace quorvan {

namespace {

log_manager::Logger& logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}

// The emphasis in force on a widget: the style sheet to restore and which timer may restore it.
struct Emphasis {
    QString original_style_sheet;
    quint64 generation = 0;
    QMetaObject::Connection on_destroyed;
};

QHash<const QWidget*, Emphasis>& emphases() {
    static QHash<const QWidget*, Emphasis> table;
    return table;
}

quint64 next_generation() {
    static quint64 counter = 0;
    return ++counter;
}

} // namespace

void WidgetAnimator::highlight_widget(QWidget* widget, int highlight_for_msec) {
    const QString& style = theme::is_dark_mode() ? DARK_STYLE : LIGHT_STYLE;
    set_animation_to_widget(widget, style, highlight_for_msec);
}

QString WidgetAnimator::merge_style(const QString& original_style_sheet, const QString& style) {
    if (original_style_sheet.isEmpty())
        return style;
    const qsizetype p = original_style_sheet.lastIndexOf(QLatin1Char('}'));
    if (p < 0)
        return original_style_sheet + style;
    return original_style_sheet.left(p) + QLatin1Char(' ') + style + QLatin1Char(' ') +
           original_style_sheet.mid(p);
}

bool WidgetAnimator::is_emphasised(const QWidget* widget) {
    return widget && emphases().contains(widget);
}

void WidgetAnimator::set_animation_to_widget(QWidget* widget, const QString& style,
                                             int display_for_msec) {
    try {
        if (!widget)
            throw quorvancore::TypeError(QStringLiteral("No widget to change the style of"));
        QString rule = style;
        if (qobject_cast<QGroupBox*>(widget))
            rule = QStringLiteral("QGroupBox#") + widget->objectName() + QLatin1Char('{') + style +
                   QLatin1Char('}');

        // A widget still emphasised keeps the style sheet it had before its first emphasis, so
        // the emphasis never stacks and the real original comes back at the end.
        auto& table = emphases();
        auto found = table.find(widget);
        const bool already = found != table.end();
        const QString original_style_sheet =
            already ? found->original_style_sheet : widget->styleSheet();
        widget->setStyleSheet(merge_style(original_style_sheet, rule));

        const quint64 generation = next_generation();
        if (already) {
            found->generation = generation;
        } else {
            const QWidget* key = widget;
            table.insert(widget, Emphasis{original_style_sheet, generation,
                                          QObject::connect(widget, &QObject::destroyed,
                                                           [key] { emphases().remove(key); })});
        }

        QPointer<QWidget> guarded(widget);
        const QWidget* key = widget;
        QTimer::singleShot(display_for_msec, [this_animator = *this, guarded, key, generation,
                                              original_style_sheet]() mutable {
            auto& pending = emphases();
            auto entry = pending.find(key);
            // A later emphasis of the same widget took over; its own timer restores.
            if (entry == pending.end() || entry->generation != generation)
                return;
            QObject::disconnect(entry->on_destroyed);
            pending.erase(entry);
            if (guarded.isNull())
                return;
            this_animator.reset_style_sheet(guarded.data(), original_style_sheet);
        });
    } catch (...) {
        logger().debug(QStringLiteral("Could not change stylesheet"), {.exc_info = true});
    }
}

void WidgetAnimator::reset_style_sheet(QWidget* widget, const QString& original_style_sheet) {
    try {
        if (!widget)
            return;
        if (!widget->isVisible())
            return;
        widget->setStyleSheet(original_style_sheet);
    } catch (...) {
        logger().debug(QStringLiteral("Could not change stylesheet"), {.exc_info = true});
    }
}

void FontHelper::change_font_size(QWidget* widget, const ChangeFontSizeOptions& options) {
    try {
        if (!widget)
            throw quorvancore::TypeError(QStringLiteral("No widget to change the font of"));
        QFont font = widget->font();
        if (options.is_italic)
            font.setItalic(*options.is_italic);
        if (options.weight)
            font.setWeight(*options.weight);
        if (options.family)
            font.setFamily(*options.family);
        if (options.is_bold)
            font.setBold(*options.is_bold);
        if (options.increment_size)
            font.setPointSize(font.pointSize() + *options.increment_size);
        if (options.decrement_size)
            font.setPointSize(font.pointSize() - *options.decrement_size);
        widget->setFont(font);
    } catch (...) {
        log_manager::get_logger(log_manager::Log::APP)
            .warning(QStringLiteral("Could not change font"), {.exc_info = true});
    }
}

} // namespace quorvan
