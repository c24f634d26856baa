// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: toolbar, menu bar, status bar and the tab holder behind a welcome page.
// From its registration with the application state on, it is the Qt parent of every job.
#pragma once

#include <QMainWindow>
#include <QStringList>

#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;

namespace log_manager {
class Logger;
}

namespace quorvan {

class BootSequence;
class QVNStatusBar;
class TabKeeper;
class ThreadManager;

class MainWin : public QMainWindow {
    Q_OBJECT
public:
    // Builds the whole window without showing it. `qt_open_file_requests` are the files the
    // operating system asked to open before start.
    MainWin(BootSequence* boot_sequence, const QStringList& qt_open_file_requests);
    ~MainWin() override;

    static log_manager::Logger& logger();
    // Dark when the window colour is darker than its text (Qt 6.4 has no colour scheme hint).
    static bool palette_is_dark(const QPalette& palette);

    // Read again on every call, from the application object's palette.
    bool is_dark_mode() const;
    // Returns at once; re-checks every 1000 ms (at most 10 times) until the window is up,
    // then enables the welcome page's entry, or goes straight on when the user skips it.
    void enable_entry_when_ready();
    void turn_welcome_screen_off();
    void print_top_memory_trace();
    // Once, at exit: closes all tunnels, waits a second, stops the running jobs.
    void run_shutdown_cleanup_tasks();

    BootSequence* boot_sequence;
    QStringList qt_open_file_requests;
    std::unique_ptr<ThreadManager> thread_manager;
    QToolBar* toolbar = nullptr;
    QMenuBar* menubar = nullptr;
    QVNStatusBar* statusbar = nullptr;
    QTabWidget* tab_holder = nullptr;
    TabKeeper* tab_keeper = nullptr;

    // The welcome page and the working view it gives way to.
    QStackedWidget* central_stack = nullptr;
    QWidget* welcome_widget = nullptr;
    QLabel* starting_up_label = nullptr;
    QPushButton* start_exploring_button = nullptr;
    QWidget* central_working_widget = nullptr;
    int entry_recheck_count = 0;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void create_widgets_();
    void start_exploring();
};

} // namespace quorvan
