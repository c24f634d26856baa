// SPDX-License-Identifier: GPL-3.0-or-later
// The base of every dialog: the shared objects under short names, a message box bound to the
// dialog, a widget animator, the dark-mode fix for combo boxes and font changes.
#pragma once

#include "feedback/alert_box.h"
#include "widgets/common_widgets_animator.h"

#include <QDialog>

#include <memory>

class QComboBox;

namespace log_manager {
class Logger;
}
namespace quorvancore {
class CoreConf;
}

namespace quorvan {

class AppPrefs;
class AppStatus;
class IconStore;
class Notifier;

class QVNDialog : public QDialog {
    Q_OBJECT

public:
    // `parent` may be null; it is also the dialog's Qt parent.
    explicit QVNDialog(QWidget* parent);

    // The application's shared objects, for the dialogs built on this base.
    static log_manager::Logger& logger();
    static AppStatus& app_status();
    static quorvancore::CoreConf& core_conf();
    static AppPrefs& app_prefs();
    static IconStore& icons();
    static Notifier& notifier();

    // The object given to the constructor (the Qt accessor parent() is QObject's).
    QWidget* parent_widget() const { return parent_; }

    // In dark mode, gives a combo box made at run time readable text.
    void fix_dark_mode(QComboBox* combo_widget);
    static void change_font_size(QWidget* widget, const ChangeFontSizeOptions& options = {});
    void highlight_widget(QWidget* widget, int highlight_for_msec = 3000);

    AlertBox alert_box;
    WidgetAnimator widget_animator;

private:
    QWidget* parent_ = nullptr;
};

} // namespace quorvan
