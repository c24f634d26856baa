// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_dialogs.h"

#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "platform/log_manager.h"
#include "scout/scout_panel.h"

#include <QHBoxLayout>
#include <QMainWindow>

namespace quorvan::scout {

// Wraps the explorer panel in a dialog. The constructor picks the title from the task's mode,
// builds the panel, then the controller that drives it, connects the controller's events and sizes
// the dialog from the main window. Dialog, panel and controller share the one task. The
// controller's ok event stores its result and accepts; its cancel event ends in reject(), which
// drops the result.
QString ScoutDialog::title_for(Explore2Mode mode) {
    switch (mode) {
    case Explore2Mode::SELECT_PATH:
        return QStringLiteral("Data Input Connection");
    case Explore2Mode::SAVE:
        return QStringLiteral("Data Output Connection");
    case Explore2Mode::LOAD:
        return QStringLiteral("Data Load Connection");
    case Explore2Mode::SELECT_MODEL:
        return QStringLiteral("Select Model");
    case Explore2Mode::SELECT_MODEL_PATH:
        return QStringLiteral("Select Model or Model prefix");
    default:
        return QString();
    }
}

// A side that falls outside its range is replaced by a fixed fallback, not clamped to the nearer
// limit. A 1500 x 900 main window gives 1300 x 700; a 1900 x 500 one gives 1700 and 300, both out
// of range, so 1100 x 600.
QSize ScoutDialog::initial_size(const QSize& main_window_size) {
    int width = main_window_size.width() - 200;
    if (width < 600 || width > 1600)
        width = 1100;
    int height = main_window_size.height() - 200;
    if (height < 400 || height > 1200)
        height = 600;
    return {width, height};
}

ScoutDialog::ScoutDialog(QWidget* parent, Explore2TaskPtr explore2_task_)
    : QVNDialog(parent), explore2_task(std::move(explore2_task_)) {
    const QString title = title_for(explore2_task->mode);
    if (title.isEmpty())
        logger().error(QStringLiteral("Unknown task Explore2Mode.") + name(explore2_task->mode));
    else
        setWindowTitle(title);
    scout_panel = new ScoutPanel(this, explore2_task);
    primary_h_layout = new QHBoxLayout(this);
    primary_h_layout->setObjectName(QStringLiteral("primary_h_layout"));
    primary_h_layout->setContentsMargins(0, 0, 0, 0);
    primary_h_layout->addWidget(scout_panel);
    // The controller works on the panel, so the panel must exist first; _register_events() in turn
    // needs the controller's events.
    scout_panel_mgr = std::make_unique<ScoutPanelMgr>(scout_panel, explore2_task);
    scout_panel_mgr->initialize(true);
    _register_events();
    setWindowIcon(icons().explore_icon());
    QMainWindow* main_window = app_status().main_frame_window;
    if (!main_window)
        throw quorvancore::SystemError(
            QStringLiteral("The explorer picker needs the main window to size itself"));
    resize(initial_size(main_window->size()));
}

// The controller goes first: its destructor detaches every handler before the widgets go.
ScoutDialog::~ScoutDialog() {
    scout_panel_mgr.reset();
}

void ScoutDialog::_register_events() {
    scout_panel_mgr->events->connect_ok(
        this, [this](const Explore2ResultPtr& result) { _on_ok(result); });
    scout_panel_mgr->events->connect_cancel(this, [this]() { reject(); });
}

void ScoutDialog::_on_ok(const Explore2ResultPtr& explore2_result_) {
    // Stored before accept(), because accepting ends the dialog and the caller then reads the
    // result.
    explore2_result = explore2_result_;
    accept();
}

void ScoutDialog::reject() {
    explore2_result.reset();
    if (scout_panel_mgr)
        scout_panel_mgr->delete_();
    QVNDialog::reject();
}

} // namespace quorvan::scout
