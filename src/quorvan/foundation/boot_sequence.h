// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: folders and shipped supporting files, the certificate environment, the proxy, the
// main window and the event loop; and the hook that every error nothing else handled reaches.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QApplication;

namespace log_manager {
class Logger;
}

namespace quorvan {

class BootSequence;

// The record of an error that ended a thread of the platform's own thread facility.
struct ThreadExcArgs {
    QString exc_type = {};
    QString exc_value = {};
    QString exc_traceback = {};
    QString thread = {};
};

// The type name that stands for the user's interrupt request from the console.
inline const QString kUserInterruptType = QStringLiteral("KeyboardInterrupt");

// Logs every unhandled error with its trace and shows it in an error box on the GUI thread.
// Reaches it: exceptions leaving an event handler or slot (the application object's
// notify()), leaving a job's run, reaching the top of main(), and std::terminate.
class UncaughtExcHook : public QObject {
    Q_OBJECT
public:
    explicit UncaughtExcHook(QObject* parent = nullptr);
    static log_manager::Logger& logger();

    // Emits the report: shown at once (the call returns when the box is closed) on the GUI
    // thread, queued from any other thread. Never throws.
    void exception_hook(const QString& exc_type, const QString& exc_value,
                        const QString& exc_traceback,
                        const std::optional<QString>& thread = std::nullopt);
    void exception_hook_thread(const ThreadExcArgs& args);
    // Type, text and trace of a caught failure handed to exception_hook.
    void report(std::exception_ptr exc, const std::optional<QString>& thread = std::nullopt);

    void on_show_exception_box(const QString& err_msg, const QString& details);

    // How the report is shown over `parent`; the feedback layer above this one installs its
    // error box (the launcher and the main window do). Without one, a plain message box.
    using ErrorBox =
        std::function<void(QWidget* parent, const QString& err_msg, const QString& details)>;
    void set_error_box(ErrorBox show);

    QPointer<QWidget> parent_window;

Q_SIGNALS:
    void _exception_caught(const QString& message, const QString& details);

private:
    // Logs the report and emits it: "<type>: <text>" as the box's message, the trace as details.
    void show_report_(const QString& exc_type, const QString& exc_value,
                      const QString& exc_traceback, const std::optional<QString>& thread);

    ErrorBox error_box_;
    int failed_fallback_boxes_ = 0;
};

// Created (and the handlers installed) on first call; the launcher calls it first thing.
UncaughtExcHook& qt_exception_hook();

// What the start-up and the hook ask of the main window, which sits above this layer.
class StartableWindow {
public:
    virtual ~StartableWindow() = default;
    // Returns at once; the welcome page's entry is enabled once the window is ready.
    virtual void enable_entry_when_ready() = 0;
    virtual void turn_welcome_screen_off() = 0;
};

// Makes the main window (a StartableWindow) for the start-up; installed by the launcher, since the
// window sits above this layer.
using MainWindowFactory = std::function<std::unique_ptr<QMainWindow>(
    BootSequence* boot_sequence, const QStringList& qt_open_file_requests)>;

class BootSequence {
public:
    explicit BootSequence(QApplication* quorvan_app);
    ~BootSequence();
    BootSequence(const BootSequence&) = delete;
    BootSequence& operator=(const BootSequence&) = delete;

    static log_manager::Logger& logger();

    static void set_main_window_factory(MainWindowFactory factory);
    // Runs the start-up and then the event loop; returns when the loop ends. Throws
    // SystemError when no main window factory is installed.
    void start();

    static void _set_cert_location();
    static void _setup_proxy();
    static void create_folders_and_save_supporting_files();
    static void unpack_supporting_files_if_required();

    // The package folder that holds supporting_files.zip: beside the executable unless set.
    static QString library_dir();
    static void set_library_dir(const QString& dir);

    // Memory trace, started by start() when AppDef.TRACE_MEMORY is set: the report lists the
    // process's largest resident mappings and how they grew since the trace started.
    static void start_memory_trace();
    static bool memory_trace_started();
    static QString memory_trace_report(int top_n);

    // The application object: a QApplication whose properties "is_windows", "is_mac",
    // "is_packaged_app" and, when the operating system delivered any, "open_file_event_list"
    // the start-up reads.
    QApplication* app;
    std::unique_ptr<QMainWindow> main_window;
};

} // namespace quorvan
