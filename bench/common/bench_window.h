// SPDX-License-Identifier: GPL-3.0-or-later
// The real main window a benchmark measures in: offscreen unless told otherwise, its settings
// under a temporary HOME so the user's own stay untouched, and past its start-up tasks and
// welcome screen, as a user's window is once it is up.
#pragma once

#include "feedback/icon_store.h"
#include "foundation/app_prefs.h"
#include "foundation/boot_sequence.h"
#include "mainwin/main_frame.h"
#include "support/main_frame_probe.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include <QApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace qvn_bench {

// Before the QApplication: the platform and the HOME the window reads and writes.
inline void use_offscreen_home(const QTemporaryDir& home) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.path().toLocal8Bit());
}

class BenchWindow {
public:
    explicit BenchWindow(QApplication& app) {
        quorvan::icons_glbl().reset_icons();
        boot_ = std::make_unique<quorvan::BootSequence>(&app);
        quorvan::app_prefs_glbl().set_user_settings__skip_welcome_screen(true);
        quorvan::app_prefs_glbl().set_last_check_dates__tutorial(QDateTime::currentDateTime());
        win_ = std::make_unique<quorvan::MainWin>(boot_.get(), QStringList{});
        quorvan::MainWinProbe::start_up_tasks_done(*win_) = true;
        win_->turn_welcome_screen_off();
        win_->resize(1300, 900);
        win_->show();
    }

    quorvan::MainWin& win() { return *win_; }

    // A worksheet page of `options` opened in a tab and loaded within `timeout_ms`; nullptr,
    // said on stderr, when it did not load.
    quorvan::WorksheetPage* open_page(const quorvan::CreateWorksheetPageOptions& options,
                                      int timeout_ms) {
        auto made = win_->tab_keeper()->create_worksheet_page(options);
        quorvan::WorksheetPage* page = made.get();
        bool loaded = false;
        QObject::connect(page, &quorvan::WorksheetPage::load_finished, page,
                         [&](bool ok) { loaded = ok; });
        page->open();
        win_->tab_keeper()->add_tab(std::unique_ptr<quorvan::Tab>(std::move(made)));
        if (!QTest::qWaitFor([&] { return loaded && page->ready(); }, timeout_ms)) {
            std::fprintf(stderr, "the page did not load\n");
            return nullptr;
        }
        return page;
    }

private:
    // The window goes before the boot sequence it was made with.
    std::unique_ptr<quorvan::BootSequence> boot_;
    std::unique_ptr<quorvan::MainWin> win_;
};

} // namespace qvn_bench
