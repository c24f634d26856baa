// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/common_widgets_dialog.h"

#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "platform/log_manager.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/core_def.h"
#include "widgets/common_widgets_theme.h"

#include <QComboBox>

namespace quorvan {

QVNDialog::QVNDialog(QWidget* parent) : QDialog(parent), alert_box(this), parent_(parent) {}

log_manager::Logger& QVNDialog::logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}

AppStatus& QVNDialog::app_status() {
    return app_status_glbl();
}
quorvancore::CoreConf& QVNDialog::core_conf() {
    return quorvancore::core_conf_glbl();
}
AppPrefs& QVNDialog::app_prefs() {
    return app_prefs_glbl();
}
IconStore& QVNDialog::icons() {
    return icons_glbl();
}
Notifier& QVNDialog::notifier() {
    return notifier_glbl();
}

void QVNDialog::fix_dark_mode(QComboBox* combo_widget) {
    try {
        if (!theme::is_dark_mode())
            return;
        if (!combo_widget)
            throw quorvancore::TypeError(QStringLiteral("No combo box to fix"));
        combo_widget->setStyleSheet(QStringLiteral("color: white;"));
    } catch (...) {
        logger().error(QStringLiteral("Could not change stylesheet for dark mode"),
                       {.exc_info = true});
    }
}

void QVNDialog::change_font_size(QWidget* widget, const ChangeFontSizeOptions& options) {
    FontHelper::change_font_size(widget, options);
}

void QVNDialog::highlight_widget(QWidget* widget, int highlight_for_msec) {
    try {
        widget_animator.highlight_widget(widget, highlight_for_msec);
    } catch (...) {
        logger().error(QStringLiteral("Could not highlight widget ") +
                           (widget ? widget->objectName() : QStringLiteral("?")),
                       {.exc_info = true});
    }
}

} // namespace quorvan
