// SPDX-License-Identifier: GPL-3.0-or-later
// The one top-level window: welcome page, then the tab area with the menu bar, the main toolbar
// and the status bar. Turns the user's commands into requests to the tab keeper and the event
// hub, opens the files named at start-up, shows the application log, follows the colour scheme
// and runs the clean-up at exit. From its registration with the application state on, it is
// the Qt parent of every job.
#pragma once

#include "foundation/boot_sequence.h"
#include "tabs/tab_host.h"

#include <QFont>
#include <QList>
#include <QMainWindow>
#include <QPalette>
#include <QPointer>
#include <QSizePolicy>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QAction;
class QDateTime;
class QMenu;
class QStackedWidget;
class QTabWidget;
class QHBoxLayout;

namespace log_manager {
class Logger;
}
namespace quorvancore {
class CloudNode;
class CoreConf;
} // namespace quorvancore

namespace quorvan {

class AppPrefs;
class AppStatus;
class AutosaveRuns;
struct LostAutosave;
class BootSequence;
class IconStore;
class QVNStatusBar;
class TabKeeper;
class ThreadCoordinator;
class ThreadManager;
class WelcomeHolderWidget;

// The File menu's entries, with the toolbar twins of those the toolbar shows and the toolbar's
// Save button with its drop-down.
struct MainWinFileActions {
    QMenu* menu_file = nullptr;
    QAction* action_open_menu = nullptr;
    QAction* action_open = nullptr;
    QAction* action_copy_menu = nullptr;
    QAction* action_paste_menu = nullptr;
    QAction* action_save_menu = nullptr;
    QAction* action_save_as_menu = nullptr;
    QAction* action_save_as = nullptr;
    QAction* action_export_data_menu = nullptr;
    QAction* action_export_data = nullptr;
    QAction* action_apply_steps_menu = nullptr;
    QAction* action_apply_steps = nullptr;
    QMenu* popup_menu_save = nullptr;
    QAction* action_save_toolbar_popup = nullptr;
    QAction* action_rename_menu = nullptr;
    QAction* action_close_menu = nullptr;
    QAction* action_close = nullptr;
    QAction* action_explore2_menu = nullptr;
    QAction* action_explore2 = nullptr;
    QAction* action_app_log_menu = nullptr;
    QAction* action_cloud_menu = nullptr;
    QAction* action_cloud = nullptr;
};

// The Help menu's entries and the toolbar's Settings.
struct MainWinHelpActions {
    QMenu* menu_help = nullptr;
    QAction* action_settings_menu = nullptr;
    QAction* action_settings = nullptr;
    QAction* action_help_menu = nullptr;
    QAction* action_tutorial_menu = nullptr;
    QAction* action_about_menu = nullptr;
};

// The toolbar's own entries in order (tabs' entries are not among them) and the separators
// between its sections.
struct MainWinToolbarActions {
    QList<QAction*> _toolbar_action_list = {};
    QAction* toolbar_separator_file = nullptr;
    QAction* toolbar_separator_cloud = nullptr;
    QAction* toolbar_separator_tabs = nullptr;
};

class MainWin : public QMainWindow, public StartableWindow, public TabHost {
    Q_OBJECT
public:
    // Builds the whole window without showing it. `qt_open_file_requests` are the files the
    // operating system asked to open before the window existed.
    MainWin(BootSequence* boot_sequence, const QStringList& qt_open_file_requests);
    ~MainWin() override;

    // --- colour scheme (main_frame_palette.cpp) ---
    // Dark when the window colour is darker than its text (Qt 6.4 has no colour scheme hint).
    static bool palette_is_dark(const QPalette& palette);
    // Read again on every call, from the application object's palette. Never throws.
    bool is_dark_mode() const;

    // --- welcome entry and start-up (main_frame.cpp) ---
    void enable_entry_when_ready() override;
    void turn_welcome_screen_off() override;
    // Builds the worker manager through the installed hook and hands it to the tab keeper; the
    // keeper calls it when the explorer opens before the start-up tasks have run.
    void create_cloud_fleet_mgr() override;

    // Once, at exit: ends this desktop's worker processes, closes all tunnels, waits a second,
    // stops the running jobs.
    void run_shutdown_cleanup_tasks();

    // --- the window's parts ---
    TabKeeper* tab_keeper() const { return tab_keeper_; }
    ThreadManager* thread_manager() const { return thread_manager_.get(); }
    // The cloud worker manager once the start-up has built it.
    QObject* cloud_fleet_mgr() const override { return cloud_fleet_mgr_.data(); }
    QVNStatusBar* statusbar() const override { return statusbar_; }
    QToolBar* toolbar() const { return toolbar_; }
    QMenuBar* menubar() const { return menubar_; }
    QTabWidget* tab_holder() const override { return tab_holder_; }
    QWidget* central_widget() const { return central_widget_; }
    // The welcome page and the working area in one stack; none when the window starts without
    // the welcome page.
    QStackedWidget* central_stacked_widget() const { return central_stacked_widget_; }
    WelcomeHolderWidget* welcome_holder_widget() const { return welcome_holder_widget_; }
    // This run's mark in the autosave folder, made once the window has painted or when first
    // asked for; null when the folder could not be written.
    AutosaveRuns* autosave_runs();

    // --- the window's commands, by menu ---
    const MainWinFileActions& file_menu_actions() const { return file_actions_; }
    const MainWinHelpActions& help_menu_actions() const { return help_actions_; }
    const MainWinToolbarActions& toolbar_actions() const { return toolbar_actions_; }
    const MainWinTabPlaces& tab_places() const override { return tab_places_; }

    // --- what the tabs reach the window through ---
    QWidget* host_widget() override { return this; }
    void add_tab_tool_bar(QToolBar* tool_bar) override;
    void remove_tab_tool_bar(QToolBar* tool_bar) override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* event_object, QEvent* event) override;

private:
    friend struct MainWinProbe;

    static log_manager::Logger& logger();
    static AppStatus& app_status();
    static quorvancore::CoreConf& core_conf();
    static AppPrefs& app_prefs();
    static IconStore& icons();
    static ThreadCoordinator& _thread_coordinator();

    void _on_color_scheme_changed(bool dark);

    // --- welcome entry and start-up (main_frame.cpp) ---
    void _enable_entry();
    void _on_welcome_explore();
    void _on_welcome();
    static void _on_welcome_title();
    void start_up_tasks();
    void _delayed_start_tasks_async_non_blocking();
    void _delayed_start_tasks_sync_blocking();
    void _ask_to_show_tutorial_startup_blocking();
    // Offers the autosaves that runs which did not end cleanly left: Reopen, Later or Discard.
    void offer_lost_autosaves_startup_blocking_();
    // One kept worksheet opened again: a worker's on that worker, or, once the user agrees,
    // from its last sample when the worker is gone (main_frame_recovery.cpp).
    void reopen_recovered_(const LostAutosave& kept);
    // Whether an opt-out recorded at `opted_out` still keeps the tutorial question away.
    static bool tutorial_opt_out_still_recent(const QDateTime& opted_out, const QDateTime& now);
    void _on_help();
    void _on_tutorial();

    // --- files (main_frame_files.cpp) ---
    void _on_open();
    // True when the path is a configuration file (whatever the answer), so it is not to be
    // opened as a worksheet.
    bool _handle_auto_config(const QString& file_path);
    void _open_initial_files_startup_blocking();
    void _open_initial_file(const QString& file_path);
    bool _has_initial_files_requested() const;
    // The file ends with the worksheet extension but is no ZIP archive.
    static bool is_config_file(const QString& file_path);
    // The process's argument list; tests replace it.
    QStringList arguments() const;

    // --- commands, tab bar and keys (main_frame_menus.cpp) ---
    void _on_main_frame_toggle_actions(const QStringList& actions_to_hide);
    void _on_main_frame_toggle_toolbar_action_visibility(bool is_visible = true);
    void _on_copy();
    void _on_paste();
    void _on_save();
    void _on_save_as();
    void _on_export_data();
    void _on_apply_steps();
    void _on_rename();
    void _on_close();
    void _on_explore2();
    void _on_cloud();
    void _on_settings();
    void _on_about();
    void _on_tab_middle_click(int tab_holder_index);
    void _on_tab_right_click(int tab_holder_index);

    // --- application log (main_frame_logview.cpp) ---
    void _on_app_log();
    // The viewer's text: the whole log, or its last max_chars characters behind a header.
    static QString build_log_view_text(const QString& content, int max_chars,
                                       const QString& log_path);

    // --- developer tools ---
    void _dev_open();
    // The memory report on standard output; SystemError while the trace is off.
    static void print_top_memory_trace();
    // "<blocks> memory blocks: <KiB with one decimal> KiB", the report's line for its top group.
    static QString memory_blocks_line(qint64 blocks, qint64 bytes);

    // The processes the shutdown ends on one worker: only those this desktop opened there (a
    // worker serves other desktops too), and none on a worker that is not ready. The worker
    // manager's clean-up ends these and nothing else.
    static QList<int> processes_to_end_at_shutdown(const quorvancore::CloudNode& node);

    void _create_widgets();
    void _cosmetics();
    void _main_win_default_size();
    void _create_actions_menus();
    std::pair<QAction*, QAction*> _create_action_duo(const QString& name, const QString& title,
                                                     const QIcon& icon,
                                                     void (MainWin::*on_action)(),
                                                     const QString& tooltip = {},
                                                     const QString& shortcut = {});
    void _add_toolbar_action(QAction* action);
    void _register_signals_shortcuts();
    void _connect_events();
    // Runs a command of the window; its failure goes to the uncaught-error hook, never back
    // through Qt's event handling.
    void run_command_(const std::function<void()>& command);

    BootSequence* boot_sequence;
    QApplication* app;
    bool skip_welcome_screen;
    QStringList qt_open_file_requests;
    std::unique_ptr<ThreadManager> thread_manager_;

    QSizePolicy main_size_policy;
    QVNStatusBar* statusbar_ = nullptr;
    QFont statusbar_font;
    QToolBar* toolbar_ = nullptr;
    QMenuBar* menubar_ = nullptr;
    QStackedWidget* central_stacked_widget_ = nullptr;
    QWidget* central_widget_ = nullptr;
    QHBoxLayout* central_widget_h_layout = nullptr;
    QTabWidget* tab_holder_ = nullptr;
    WelcomeHolderWidget* welcome_holder_widget_ = nullptr;

    // The window's own actions and menus, grouped as their accessors hand them out.
    MainWinFileActions file_actions_;
    MainWinHelpActions help_actions_;
    MainWinToolbarActions toolbar_actions_;
    MainWinTabPlaces tab_places_;

    QPointer<QObject> cloud_fleet_mgr_;
    TabKeeper* tab_keeper_ = nullptr;
    int _enable_entry_count = 0;
    // Set once the start-up tasks have run; they run once per process.
    bool start_up_tasks_done = false;
    bool shutdown_cleanup_done = false;

    // The product's home page, opened from the welcome title.
    static inline const QString HOME_PAGE_URL = QStringLiteral("https://quorvan.ai");

    std::optional<QStringList> arguments_override_;
    std::unique_ptr<AutosaveRuns> autosave_runs_;
    bool autosave_runs_made_ = false;
    QMetaObject::Connection autosave_refresh_;
    bool engine_start_posted_ = false;
};

} // namespace quorvan
