// SPDX-License-Identifier: GPL-3.0-or-later
// The window's commands: menus, toolbar, their visibility as the current tab asks, the tab-bar
// clicks and the modifier keys.
#include "mainwin/main_frame.h"

#include "dialogs/dialogs_about.h"
#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "foundation/handler_guard.h"
#include "mainwin/ui_form_welcome_widget.h"
#include "mainwin/welcome_holder.h"
#include "platform/log_manager.h"
#include "tabs/tab_keeper.h"

#include <QAction>
#include <QCursor>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>

namespace quorvan {

std::pair<QAction*, QAction*> MainWin::_create_action_duo(const QString& name, const QString& title,
                                                          const QIcon& icon,
                                                          void (MainWin::*on_action)(),
                                                          const QString& tooltip,
                                                          const QString& shortcut) {
    QAction* made[2] = {nullptr, nullptr};
    for (int index = 0; index < 2; ++index) {
        auto* action = new QAction(this);
        action->setObjectName(QStringLiteral("action_main_") + name + QLatin1Char('_') +
                              QString::number(index));
        action->setIcon(icon);
        action->setIconVisibleInMenu(true);
        action->setText(title);
        if (!tooltip.isEmpty())
            action->setToolTip(tooltip);
        // Only the menu entry carries the key, or Qt would see an ambiguous shortcut.
        if (!shortcut.isEmpty() && index != 1)
            action->setShortcut(QKeySequence(shortcut));
        connect(action, &QAction::triggered, this, on_action);
        made[index] = action;
    }
    return {made[0], made[1]};
}

void MainWin::_add_toolbar_action(QAction* action) {
    toolbar_actions_._toolbar_action_list.append(action);
    toolbar_->addAction(action);
}

void MainWin::_create_actions_menus() {
    logger().debug(QStringLiteral("Creating Main Window actions and menus"));
    IconStore& ic = icons();

    file_actions_.menu_file = new QMenu(menubar_);
    file_actions_.menu_file->setObjectName(QStringLiteral("menu_file"));
    file_actions_.menu_file->setTitle(QStringLiteral("File"));
    menubar_->addAction(file_actions_.menu_file->menuAction());
    tab_places_.menu_placeholder_for_tabs = new QMenu(menubar_);
    tab_places_.menu_placeholder_for_tabs->setObjectName(
        QStringLiteral("menu_placeholder_for_tabs"));
    tab_places_.menu_placeholder_for_tabs->setTitle(QString());
    tab_places_.menu_placeholder_for_tabs->menuAction()->setVisible(false);
    menubar_->addAction(tab_places_.menu_placeholder_for_tabs->menuAction());
    help_actions_.menu_help = new QMenu(menubar_);
    help_actions_.menu_help->setObjectName(QStringLiteral("menu_help"));
    help_actions_.menu_help->setTitle(QStringLiteral("Help"));
    menubar_->addAction(help_actions_.menu_help->menuAction());

    std::tie(file_actions_.action_open_menu, file_actions_.action_open) =
        _create_action_duo(QStringLiteral("open"), QStringLiteral("Open"), ic.open_icon(),
                           &MainWin::_on_open, {}, QStringLiteral("Ctrl+O"));
    file_actions_.menu_file->addAction(file_actions_.action_open_menu);
    _add_toolbar_action(file_actions_.action_open);

    const auto single = [this](const char* object_name, const QString& text, const QIcon& icon,
                               const char* key, void (MainWin::*handler)()) {
        auto* action = new QAction(this);
        action->setObjectName(QString::fromLatin1(object_name));
        action->setIcon(icon);
        action->setIconVisibleInMenu(true);
        action->setText(text);
        action->setShortcut(QKeySequence(QString::fromLatin1(key)));
        connect(action, &QAction::triggered, this, handler);
        file_actions_.menu_file->addAction(action);
        return action;
    };
    file_actions_.action_copy_menu = single("action_main_copy", QStringLiteral("Copy"),
                                            ic.copy_icon(), "Ctrl+C", &MainWin::_on_copy);
    file_actions_.action_paste_menu = single("action_main_paste", QStringLiteral("Paste"),
                                             ic.copy_icon(), "Ctrl+V", &MainWin::_on_paste);

    QAction* unused = nullptr;
    std::tie(file_actions_.action_save_menu, unused) =
        _create_action_duo(QStringLiteral("save"), QStringLiteral("Save"), ic.save_icon(),
                           &MainWin::_on_save, {}, QStringLiteral("Ctrl+S"));
    file_actions_.menu_file->addAction(file_actions_.action_save_menu);
    std::tie(file_actions_.action_save_as_menu, file_actions_.action_save_as) =
        _create_action_duo(QStringLiteral("save_as"), QStringLiteral("Save As"), ic.save_icon(),
                           &MainWin::_on_save_as);
    file_actions_.menu_file->addAction(file_actions_.action_save_as_menu);
    std::tie(file_actions_.action_export_data_menu, file_actions_.action_export_data) =
        _create_action_duo(QStringLiteral("export_data"), QStringLiteral("Export Data"),
                           ic.export_data_icon(), &MainWin::_on_export_data);
    file_actions_.menu_file->addAction(file_actions_.action_export_data_menu);
    std::tie(file_actions_.action_apply_steps_menu, file_actions_.action_apply_steps) =
        _create_action_duo(QStringLiteral("apply_steps"),
                           QStringLiteral("Apply Steps to Other Data"), ic.export_data_icon(),
                           &MainWin::_on_apply_steps);
    file_actions_.menu_file->addAction(file_actions_.action_apply_steps_menu);

    file_actions_.popup_menu_save = new QMenu(QStringLiteral("PopupMenuSave"), toolbar_);
    file_actions_.popup_menu_save->setToolTipsVisible(true);
    file_actions_.popup_menu_save->addAction(file_actions_.action_save_as);
    file_actions_.popup_menu_save->addAction(file_actions_.action_export_data);
    file_actions_.popup_menu_save->addAction(file_actions_.action_apply_steps);
    file_actions_.action_save_toolbar_popup = file_actions_.popup_menu_save->menuAction();
    file_actions_.action_save_toolbar_popup->setObjectName(QStringLiteral("save_toolbar"));
    file_actions_.action_save_toolbar_popup->setText(QStringLiteral("Save"));
    file_actions_.action_save_toolbar_popup->setIcon(ic.save_icon());
    connect(file_actions_.action_save_toolbar_popup, &QAction::triggered, this, &MainWin::_on_save);
    _add_toolbar_action(file_actions_.action_save_toolbar_popup);
    // A press on the button saves; its arrow opens the other save commands.
    if (auto* button = qobject_cast<QToolButton*>(
            toolbar_->widgetForAction(file_actions_.action_save_toolbar_popup)))
        button->setPopupMode(QToolButton::MenuButtonPopup);

    std::tie(file_actions_.action_rename_menu, unused) = _create_action_duo(
        QStringLiteral("rename"), QStringLiteral("Rename"), ic.rename_icon(), &MainWin::_on_rename);
    file_actions_.menu_file->addAction(file_actions_.action_rename_menu);
    std::tie(file_actions_.action_close_menu, file_actions_.action_close) = _create_action_duo(
        QStringLiteral("close"), QStringLiteral("Close"), ic.close_icon(), &MainWin::_on_close,
        QStringLiteral("Close Tab"), QStringLiteral("Ctrl+W"));
    file_actions_.menu_file->addAction(file_actions_.action_close_menu);
    _add_toolbar_action(file_actions_.action_close);
    toolbar_actions_.toolbar_separator_file = toolbar_->addSeparator();
    toolbar_actions_._toolbar_action_list.append(toolbar_actions_.toolbar_separator_file);

    std::tie(file_actions_.action_explore2_menu, file_actions_.action_explore2) =
        _create_action_duo(
            QStringLiteral("explore"), QStringLiteral("Explore"), ic.explore_icon(),
            &MainWin::_on_explore2,
            QStringLiteral("Explore files, databases, data warehouses and data lakes"),
            QStringLiteral("Ctrl+E"));
    file_actions_.menu_file->addAction(file_actions_.action_explore2_menu);
    _add_toolbar_action(file_actions_.action_explore2);
    std::tie(file_actions_.action_app_log_menu, unused) = _create_action_duo(
        QStringLiteral("app_log"), QStringLiteral("Application Log"), ic.activity_log_icon(),
        &MainWin::_on_app_log, QStringLiteral("Display Application log"), QStringLiteral("Ctrl+L"));
    file_actions_.menu_file->addAction(file_actions_.action_app_log_menu);
    toolbar_actions_.toolbar_separator_cloud = toolbar_->addSeparator();
    toolbar_actions_._toolbar_action_list.append(toolbar_actions_.toolbar_separator_cloud);

    tab_places_.action_placeholder_for_tabs = new QAction(this);
    tab_places_.action_placeholder_for_tabs->setObjectName(
        QStringLiteral("action_placeholder_for_tabs"));
    tab_places_.action_placeholder_for_tabs->setVisible(false);
    _add_toolbar_action(tab_places_.action_placeholder_for_tabs);
    toolbar_actions_.toolbar_separator_tabs = toolbar_->addSeparator();
    toolbar_actions_._toolbar_action_list.append(toolbar_actions_.toolbar_separator_tabs);

    std::tie(help_actions_.action_settings_menu, help_actions_.action_settings) =
        _create_action_duo(QStringLiteral("settings"), QStringLiteral("Settings"),
                           ic.settings_icon(), &MainWin::_on_settings);
    std::tie(file_actions_.action_cloud_menu, file_actions_.action_cloud) = _create_action_duo(
        QStringLiteral("cloud"), QStringLiteral("Workers"), ic.cloud_details_icon(),
        &MainWin::_on_cloud, QStringLiteral("Manage all workers"));
    file_actions_.menu_file->addAction(file_actions_.action_cloud_menu);
    _add_toolbar_action(file_actions_.action_cloud);
    help_actions_.menu_help->addAction(help_actions_.action_settings_menu);
    _add_toolbar_action(help_actions_.action_settings);

    std::tie(help_actions_.action_help_menu, unused) = _create_action_duo(
        QStringLiteral("help"), QStringLiteral("Help"), ic.help_icon(), &MainWin::_on_help);
    help_actions_.menu_help->addAction(help_actions_.action_help_menu);
    std::tie(help_actions_.action_tutorial_menu, unused) =
        _create_action_duo(QStringLiteral("tutorial"), QStringLiteral("Tutorial"),
                           ic.tutorial_icon(), &MainWin::_on_tutorial);
    help_actions_.menu_help->addAction(help_actions_.action_tutorial_menu);
    std::tie(help_actions_.action_about_menu, unused) = _create_action_duo(
        QStringLiteral("about"), QStringLiteral("About"), ic.quorvan_icon(), &MainWin::_on_about);
    help_actions_.menu_help->addAction(help_actions_.action_about_menu);

    tab_places_.popup_menu_tab_widget =
        new QMenu(QStringLiteral("MenuTabHolderWidget"), tab_holder_);
    tab_places_.popup_menu_tab_widget->setToolTipsVisible(true);
}

void MainWin::_register_signals_shortcuts() {
    logger().debug(QStringLiteral("Registering actions and menus"));
    EventHub& hub = *app_status().signals_;
    hub.connect_to_on_main_frame_toggle_toolbar_action_visibility(
        [this](bool is_visible) { _on_main_frame_toggle_toolbar_action_visibility(is_visible); },
        this);
    hub.connect_to_on_main_frame_toggle_actions(
        [this](const QStringList& names) { _on_main_frame_toggle_actions(names); }, this);
}

void MainWin::_connect_events() {
    logger().debug(QStringLiteral("Connecting events"));
    if (!skip_welcome_screen)
        connect(welcome_holder_widget_, &WelcomeHolderWidget::explore_clicked, this,
                &MainWin::_on_welcome_explore);
    for (const Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete}) {
        auto* shortcut = new QShortcut(QKeySequence(key), tab_holder_);
        connect(shortcut, &QShortcut::activated, this,
                [this] { run_command_([this] { tab_keeper_->on_delete_key_pressed(); }); });
    }
    // The colour scheme's changes reach changeEvent (main_frame_palette.cpp).
}

void MainWin::run_command_(const std::function<void()>& command) {
    run_reported(command);
}

void MainWin::_on_main_frame_toggle_actions(const QStringList& actions_to_hide) {
    const std::pair<const char*, QList<QAction*>> rows[] = {
        {"copy", {file_actions_.action_copy_menu}},
        {"paste", {file_actions_.action_paste_menu}},
        {"save", {file_actions_.action_save_menu}},
        {"save_as", {file_actions_.action_save_as, file_actions_.action_save_as_menu}},
        {"save_toolbar", {file_actions_.action_save_toolbar_popup}},
        {"rename", {file_actions_.action_rename_menu}},
        {"export_data", {file_actions_.action_export_data, file_actions_.action_export_data_menu}},
        {"apply_steps", {file_actions_.action_apply_steps, file_actions_.action_apply_steps_menu}},
        {"settings_separator", {toolbar_actions_.toolbar_separator_tabs}},
        {"settings", {help_actions_.action_settings}},
        {"cloud", {file_actions_.action_cloud}},
    };
    for (const auto& [name, actions] : rows) {
        const bool visible = !actions_to_hide.contains(QString::fromLatin1(name));
        for (QAction* action : actions)
            action->setVisible(visible);
    }
}

void MainWin::_on_main_frame_toggle_toolbar_action_visibility(bool is_visible) {
    for (QAction* action : std::as_const(toolbar_actions_._toolbar_action_list))
        if (!action->objectName().contains(QStringLiteral("placeholder")))
            action->setVisible(is_visible);
}

void MainWin::_on_copy() {
    run_command_([this] { tab_keeper_->on_copy(); });
}
void MainWin::_on_paste() {
    run_command_([this] { tab_keeper_->on_paste(); });
}
void MainWin::_on_save() {
    run_command_([this] { tab_keeper_->on_save(SaveMode::SAVE); });
}
void MainWin::_on_save_as() {
    run_command_([this] { tab_keeper_->on_save(SaveMode::SAVE_AS); });
}
void MainWin::_on_export_data() {
    run_command_([this] { tab_keeper_->on_save(SaveMode::EXPORT_DATA); });
}
void MainWin::_on_apply_steps() {
    run_command_([this] { tab_keeper_->on_save(SaveMode::APPLY_STEPS); });
}
void MainWin::_on_close() {
    run_command_([this] { tab_keeper_->close_current_tab(); });
}
void MainWin::_on_explore2() {
    run_command_([this] { tab_keeper_->on_explore2(); });
}
void MainWin::_on_cloud() {
    run_command_([this] { tab_keeper_->on_cloud(); });
}
void MainWin::_on_settings() {
    run_command_([] { app_status().signals_->on_settings(); });
}

void MainWin::_on_rename() {
    run_command_([this] {
        const Tab* current_tab = tab_keeper_->get_current_tab();
        if (!current_tab)
            return;
        // Taken before the dialog: the tab may be closed while it is open.
        const int tab_id = current_tab->tab_id;
        bool ok_clicked = false;
        const QString new_name =
            QInputDialog::getText(this, QStringLiteral("Rename Tab"), QString(), QLineEdit::Normal,
                                  current_tab->tab_name(), &ok_clicked);
        // The keeper makes the text a name no other tab has; the text goes as entered.
        if (ok_clicked)
            app_status().signals_->on_rename_tab(tab_id, new_name);
    });
}

void MainWin::_on_about() {
    run_command_([this] {
        AboutDialog dialog(this);
        dialog.exec();
    });
}

void MainWin::_on_tab_middle_click(int tab_holder_index) {
    tab_keeper_->close_tab(CloseTabOptions{.tab_holder_index = tab_holder_index});
}

void MainWin::_on_tab_right_click(int tab_holder_index) {
    const auto [main_win_actions, tab_actions] =
        tab_keeper_->get_get_tab_name_right_click_actions(tab_holder_index);
    tab_places_.popup_menu_tab_widget->clear();
    if (tab_actions)
        tab_places_.popup_menu_tab_widget->addActions(*tab_actions);
    // The window's own commands, so they follow its command visibility; always in this order.
    if (main_win_actions) {
        if (main_win_actions->contains(QStringLiteral("save")))
            tab_places_.popup_menu_tab_widget->addAction(file_actions_.action_save_menu);
        if (main_win_actions->contains(QStringLiteral("save_as")))
            tab_places_.popup_menu_tab_widget->addAction(file_actions_.action_save_as_menu);
        if (main_win_actions->contains(QStringLiteral("rename")))
            tab_places_.popup_menu_tab_widget->addAction(file_actions_.action_rename_menu);
    }
    tab_places_.popup_menu_tab_widget->addAction(file_actions_.action_close);
    tab_holder_->setCurrentIndex(tab_holder_index);
    tab_places_.popup_menu_tab_widget->popup(QCursor::pos() + QPoint(7, 7));
}

bool MainWin::eventFilter(QObject* event_object, QEvent* event) {
    try {
        QTabBar* bar = tab_holder_ ? tab_holder_->tabBar() : nullptr;
        const auto type = event->type();
        if (bar && event_object == bar &&
            (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease)) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) {
                const int tab_holder_index = bar->tabAt(mouse->position().toPoint());
                if (type == QEvent::MouseButtonPress) {
                    bar->setProperty("previous_index", tab_holder_index);
                } else {
                    bool ok = false;
                    int previous_index = bar->property("previous_index").toInt(&ok);
                    if (!ok) {
                        logger().debug(QStringLiteral("Cannot read previous_index"));
                        previous_index = tab_holder_index;
                    }
                    if (tab_holder_index != -1 && tab_holder_index == previous_index) {
                        if (mouse->button() == Qt::MiddleButton)
                            _on_tab_middle_click(tab_holder_index);
                        else if (mouse->button() == Qt::RightButton)
                            _on_tab_right_click(tab_holder_index);
                    }
                    bar->setProperty("previous_index", -1);
                }
                logger().debug(QStringLiteral("Ignoring mouse click event to tab holder"));
                return true;
            }
        }
    } catch (...) {
        logger().error(QStringLiteral("Could not process event filter"), {.exc_info = true});
    }
    return QMainWindow::eventFilter(event_object, event);
}

void MainWin::keyPressEvent(QKeyEvent* event) {
    AppStatus& status = app_status();
    status.shift_pressed = event->key() == Qt::Key_Shift;
    if (event->key() == Qt::Key_Control || event->key() == Qt::Key_Meta)
        status.ctl_pressed = true;
    QMainWindow::keyPressEvent(event);
}

void MainWin::keyReleaseEvent(QKeyEvent* event) {
    AppStatus& status = app_status();
    if (event->key() == Qt::Key_Shift)
        status.shift_pressed = false;
    if (event->key() == Qt::Key_Control || event->key() == Qt::Key_Meta)
        status.ctl_pressed = false;
    QMainWindow::keyReleaseEvent(event);
}

} // namespace quorvan
