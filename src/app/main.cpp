// SPDX-License-Identifier: GPL-3.0-or-later
// The launcher: installs the uncaught-error hook, creates the application object, prepares the
// folders and supporting files, runs the start-up and the event loop, then the shutdown
// clean-up.
#include "app/qvn_app.h"
#include "app/timing_marks.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/boot_sequence.h"
#include "foundation/job_manager.h"
#include "mainwin/main_frame.h"
#include "platform/log_manager.h"
#include "sdk/core/log_manager.h"
#include "sdk/core/malloc_arenas.h"

#include <QTimer>

int main(int argc, char** argv) {
    quorvancore::share_malloc_arenas();
    quorvancore::keep_buffers_for_reuse();
    quorvan::start_mark("main");
    if (const std::optional<int> answered = app::answer_command_line(argc, argv))
        return *answered;
    app::allow_web_engine_as_root();
    app::QVNApp application(argc, argv);
    quorvan::start_mark("application");
    quorvan::UncaughtExcHook& hook = quorvan::qt_exception_hook();
    quorvan::install_error_box(hook);
    quorvancore::LogManager::configure_global_logger();
    // The GUI thread creates the shared state first, so it belongs to this thread.
    quorvan::app_status_glbl();
    quorvan::thread_coordinator_glbl();

    quorvan::BootSequence boot_sequence(&application);
    quorvan::MainWin* main_win = nullptr;
    const bool timing_marks = !qEnvironmentVariableIsEmpty("QVN_TIMING_MARKS");
    quorvan::BootSequence::set_main_window_factory(
        [&main_win, timing_marks](quorvan::BootSequence* boot,
                                  const QStringList& qt_open_file_requests) {
            quorvan::start_mark("window-begin");
            auto win = std::make_unique<quorvan::MainWin>(boot, qt_open_file_requests);
            quorvan::start_mark("window-built");
            main_win = win.get();
            if (timing_marks)
                new app::TimingMarks(win.get()); // owned by the window
            return std::unique_ptr<QMainWindow>(std::move(win));
        });

    // For automated runs: close the main window after this many milliseconds.
    bool ok = false;
    const int quit_after_ms = qEnvironmentVariableIntValue("QVN_QUIT_AFTER_MS", &ok);
    if (ok && quit_after_ms >= 0)
        QTimer::singleShot(quit_after_ms, &application, [&boot_sequence] {
            if (boot_sequence.main_window)
                boot_sequence.main_window->close();
            else
                QCoreApplication::quit();
        });

    int exit_code = 0;
    try {
        quorvan::BootSequence::create_folders_and_save_supporting_files();
        quorvan::start_mark("supporting-files");
        boot_sequence.start();
    } catch (...) {
        hook.report(std::current_exception());
        exit_code = 1;
    }
    if (boot_sequence.main_window && main_win)
        main_win->run_shutdown_cleanup_tasks();
    return exit_code;
}
