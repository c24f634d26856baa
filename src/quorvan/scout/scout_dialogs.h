// SPDX-License-Identifier: GPL-3.0-or-later
// The explorer as a modal picker: a dialog that needs a data source, a save target, a path or a
// model builds an Explore2Task, runs this dialog and, once it is accepted, reads
// explore2_result.
#pragma once

#include "scout/scout_def.h"

#include "widgets/common_widgets_dialog.h"

#include <QSize>

#include <memory>

class QHBoxLayout;

namespace quorvan::scout {

class ScoutPanel;
class ScoutPanelMgr;

class ScoutDialog : public QVNDialog {
    Q_OBJECT
public:
    ScoutDialog(QWidget* parent, Explore2TaskPtr explore2_task);
    ~ScoutDialog() override;

    // The window title of a mode; empty for a mode the picker does not serve.
    static QString title_for(Explore2Mode mode);
    // The dialog's size for a main window of `main_window_size`.
    static QSize initial_size(const QSize& main_window_size);

    void _register_events();
    void _on_ok(const Explore2ResultPtr& explore2_result);
    // Deletes the controller (every opened source goes), then closes rejected; Escape and the
    // window's close button come here too.
    void reject() override;

    const Explore2TaskPtr explore2_task;
    // The confirmed result after acceptance; null after any rejection.
    Explore2ResultPtr explore2_result;
    ScoutPanel* scout_panel = nullptr;
    QHBoxLayout* primary_h_layout = nullptr;
    std::unique_ptr<ScoutPanelMgr> scout_panel_mgr;
};

} // namespace quorvan::scout
