// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's private members as its tests reach them: the start-up bookkeeping, the
// argument list, and the handlers and helpers a test calls without a real click or event.
#pragma once

#include "mainwin/main_frame.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quorvancore {
class CloudNode;
}

namespace quorvan {

struct MainWinProbe {
    // Set true, the window's own start-up (explorer, workers, initial files) never runs.
    static bool& start_up_tasks_done(MainWin& win) { return win.start_up_tasks_done; }
    static int _enable_entry_count(const MainWin& win) { return win._enable_entry_count; }
    // Replaces the process's argument list the window reads its initial files from.
    static void set_arguments(MainWin& win, const QStringList& arguments) {
        win.arguments_override_ = arguments;
    }

    static void _on_welcome_explore(MainWin& win) { win._on_welcome_explore(); }
    static void _ask_to_show_tutorial_startup_blocking(MainWin& win) {
        win._ask_to_show_tutorial_startup_blocking();
    }
    static void _open_initial_files_startup_blocking(MainWin& win) {
        win._open_initial_files_startup_blocking();
    }
    static void _open_initial_file(MainWin& win, const QString& file_path) {
        win._open_initial_file(file_path);
    }
    static bool _has_initial_files_requested(const MainWin& win) {
        return win._has_initial_files_requested();
    }
    static void _dev_open(MainWin& win) { win._dev_open(); }
    static void _on_app_log(MainWin& win) { win._on_app_log(); }
    static QString build_log_view_text(const QString& content, int max_chars,
                                       const QString& log_path) {
        return MainWin::build_log_view_text(content, max_chars, log_path);
    }

    static void print_top_memory_trace() { MainWin::print_top_memory_trace(); }
    static QString memory_blocks_line(qint64 blocks, qint64 bytes) {
        return MainWin::memory_blocks_line(blocks, bytes);
    }
    static QList<int> processes_to_end_at_shutdown(const quorvancore::CloudNode& node) {
        return MainWin::processes_to_end_at_shutdown(node);
    }
};

} // namespace quorvan
