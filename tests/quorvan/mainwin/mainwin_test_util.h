// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the main-window tests: a window built over the test's application object.
#pragma once

#include "foundation/app_prefs.h"
#include "foundation/boot_sequence.h"
#include "mainwin/main_frame.h"
#include "support/main_frame_probe.h"
#include "support/tab_probe.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include <QApplication>
#include <QDateTime>

#include <memory>

namespace qvn_test {

// The start-up sequence the window is built from; the tutorial question is kept away, since a
// modal box three seconds after the start-up tasks would stop a test.
inline quorvan::BootSequence& test_boot_sequence() {
    static quorvan::BootSequence boot(qobject_cast<QApplication*>(QCoreApplication::instance()));
    quorvan::app_prefs_glbl().set_last_check_dates__tutorial(QDateTime::currentDateTime());
    return boot;
}

inline std::unique_ptr<quorvan::MainWin> make_main_win(bool skip_welcome,
                                                       const QStringList& requests = {}) {
    quorvan::app_prefs_glbl().set_user_settings__skip_welcome_screen(skip_welcome);
    return std::make_unique<quorvan::MainWin>(&test_boot_sequence(), requests);
}

// Keeps the window's own start-up (explorer, workers, initial files) from running; a test that
// looks at something else calls it before the window is entered. Sets the private flag through
// MainWinProbe.
inline void skip_start_up_tasks(quorvan::MainWin& win) {
    quorvan::MainWinProbe::start_up_tasks_done(win) = true;
}

// Whether a worksheet page of the window still loads; a test that opens worksheets waits for
// this to turn false, so no load job outlives the files and the window it reads.
inline bool page_loading(const quorvan::MainWin& win) {
    if (!win.tab_keeper())
        return false;
    for (const auto& tab : win.tab_keeper()->tab_list())
        if (auto* page = qobject_cast<quorvan::WorksheetPage*>(tab.get());
            page && quorvan::TabProbe::state(*page) == quorvan::TabState::LOADING)
            return true;
    return false;
}

} // namespace qvn_test
