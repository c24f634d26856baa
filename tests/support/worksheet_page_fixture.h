// SPDX-License-Identifier: GPL-3.0-or-later
// The set-up the worksheet page tests share: a real main window per test function, a folder for
// the files they load, worksheets opened there from a file the way the explorer opens them, and
// waits for a command's step run.
#pragma once

#include "quorvan/mainwin/mainwin_test_util.h"
#include "quorvan/tabs/tab_test_util.h"
#include "quorvan/worksheet/worksheet_test_util.h"

#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "support/tab_probe.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_statusbar.h"
#include "worksheet/worksheet_page.h"

#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace qvn_test {

// Opens a worksheet page in `keeper` as the explorer does and waits for its load's end handler
// (and, with `wait_ready`, for the steps the load starts); null when the load failed.
// `before_open` sees the page before it opens (to watch its signals from the start).
inline quorvan::WorksheetPage*
open_worksheet_page(quorvan::TabKeeper& keeper, const quorvan::CreateWorksheetPageOptions& create,
                    const std::optional<QVariantMap>& open_dict = {}, bool wait_ready = true,
                    const std::function<void(quorvan::WorksheetPage&)>& before_open = {}) {
    auto page = keeper.create_worksheet_page(create);
    if (!page)
        return nullptr;
    quorvan::WorksheetPage* raw = page.get();
    QSignalSpy loaded(raw, &quorvan::WorksheetPage::load_finished);
    if (before_open)
        before_open(*raw);
    raw->open(open_dict);
    keeper.add_tab(std::unique_ptr<quorvan::Tab>(std::move(page)));
    [&] { QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, ws_test::kEnd); }();
    if (wait_ready)
        [&] { QTRY_VERIFY_WITH_TIMEOUT(raw->ready(), ws_test::kEnd); }();
    return loaded.size() == 1 && loaded.first().first().toBool() ? raw : nullptr;
}

struct OpenWorksheetOptions {
    QString tab_name = QStringLiteral("rides");
    std::optional<QVariantMap> open_dict = {};
    // Also waits until the page is ready, past the steps its load starts.
    bool wait_ready = false;
    // Made before the page opens, so it sees the runs the load starts; the caller owns it.
    QSignalSpy** steps_spy = nullptr;
};

// A base of a test class (after QObject): init() calls start_window(), cleanup() close_window().
class WorksheetPageFixture {
public:
    std::unique_ptr<tabs_test::Window> window;
    QTemporaryDir dir;

    quorvan::TabKeeper& keeper() { return *window->win->tab_keeper(); }
    QString caption(const quorvan::WorksheetPage& page) {
        QTabWidget* holder = window->win->tab_holder();
        return holder->tabText(holder->indexOf(quorvan::TabProbe::tab_widget(page)));
    }
    QString status_text() { return window->win->statusbar()->currentMessage(); }

    // `skip_start_up`: the window's start-up tasks are taken as done, so none runs while the
    // test looks at its pages.
    void start_window(bool skip_start_up = false) {
        window = std::make_unique<tabs_test::Window>();
        if (skip_start_up)
            qvn_test::skip_start_up_tasks(*window->win);
    }
    // Waits until no worksheet page loads and every page is ready or closed, so no job outlives
    // the window and the files it reads, then closes the window.
    void close_window() {
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*window->win), ws_test::kEnd);
        for (const auto& tab : keeper().tab_list())
            if (auto* page = qobject_cast<quorvan::WorksheetPage*>(tab.get()))
                QTRY_VERIFY_WITH_TIMEOUT(page->ready() || quorvan::TabProbe::state(*page) ==
                                                              quorvan::TabState::DELETED,
                                         ws_test::kEnd);
        QTest::qWait(50);
        window.reset();
    }

    // Opens the file at `path` as a worksheet in the window and waits for the load's end
    // handler; null when the load failed.
    quorvan::WorksheetPage* open_worksheet(const QString& path,
                                           const OpenWorksheetOptions& options = {}) {
        return open_worksheet_page(
            keeper(),
            {.conn_conf = std::make_shared<quorvancore::LocalFileConnConf>(path),
             .tab_name = options.tab_name},
            options.open_dict, options.wait_ready, [&](quorvan::WorksheetPage& page) {
                if (options.steps_spy)
                    *options.steps_spy =
                        new QSignalSpy(&page, &quorvan::WorksheetPage::step_run_finished);
            });
    }

    // Runs `command`, which must start one step run, and waits for its end and the page's
    // readiness.
    template <class F> static void and_wait(quorvan::WorksheetPage& page, F command) {
        QSignalSpy ran(&page, &quorvan::WorksheetPage::step_run_finished);
        command();
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, ws_test::kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page.ready(), ws_test::kEnd);
    }

    // Selects the named columns, in order, in the worksheet's column view list (what the
    // grid's header clicks write). False when the page does not answer with them.
    static bool select_columns(quorvan::WorksheetPage& page, const QStringList& names) {
        page.wsm->ws()->change_col_view_stat_list([&](QList<quorvancore::ColViewStat>& views) {
            for (quorvancore::ColViewStat& view : views) {
                view.is_selected = names.contains(view.col_name);
                view.select_order = view.is_selected ? int(names.indexOf(view.col_name)) : -1;
            }
        });
        return page.get_selected_columns(false) == names;
    }
};

} // namespace qvn_test
