// SPDX-License-Identifier: GPL-3.0-or-later
// A main window with the placeholders tabs place their commands at, and a tab kind whose
// commands a test declares.
#pragma once

#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "mainwin/main_frame.h"
#include "quorvan/mainwin/mainwin_test_util.h"
#include "tabs/tab.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <functional>
#include <memory>

namespace tabs_test {

// The main window, shown past its welcome page, with the places tabs insert their entries at.
struct Window {
    std::unique_ptr<quorvan::MainWin> win;

    Window() {
        quorvan::icons_glbl().reset_icons();
        win = qvn_test::make_main_win(true);
        // The window's own start-up (explorer, workers) is not what these tests look at.
        qvn_test::skip_start_up_tasks(*win);
        win->turn_welcome_screen_off();
        win->show();
    }
    QAction* placeholder() const { return win->tab_places().action_placeholder_for_tabs; }
    QAction* menu_placeholder() const {
        return win->tab_places().menu_placeholder_for_tabs->menuAction();
    }
};

// A tab kind that records its hooks and declares the commands the test gives it; what it answers
// the tab keeper and the window is the test's to set.
class ProbeTab : public quorvan::Tab {
public:
    using Declare = std::function<void(ProbeTab&)>;
    using RightClick = std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>;

    ProbeTab(int tab_id, const QString& name, Declare declare = {},
             quorvan::TabState state = quorvan::TabState::UNKNOWN)
        : Tab(tab_id, name, QString(), state), declare_(std::move(declare)) {}

    bool open(const std::optional<QVariantMap>&) override {
        if (open_fails)
            throw quorvancore::SystemError(QStringLiteral("The probe could not open"));
        return open_result;
    }
    void save(quorvan::SaveMode save_mode) override { saves << save_mode.value(); }
    void copy() override {
        if (copy_fails)
            throw quorvancore::ValueError(QStringLiteral("Nothing selected to copy"));
        ++copies;
    }
    void paste() override { ++pastes; }
    RightClick get_tab_name_right_click_actions() override { return right_click; }
    bool hides_on_close() const override { return only_hides; }
    std::optional<quorvan::CloseQuestion> close_question() override {
        ++questions_asked;
        return question;
    }
    void free_resources() override { ++freed; }
    bool pastes_itself() const override { return own_paste; }
    QStringList get_main_frame_actions_to_hide() const override {
        return hide ? *hide : Tab::get_main_frame_actions_to_hide();
    }

    bool open_result = true;
    bool open_fails = false;
    bool copy_fails = false;
    bool only_hides = false;
    bool own_paste = false;
    RightClick right_click = {};
    std::optional<quorvan::CloseQuestion> question = {};
    std::optional<QStringList> hide = {}; // the window's commands to hide; none: the base's
    QList<int> saves;
    int copies = 0;
    int pastes = 0;
    int questions_asked = 0;
    int freed = 0;
    QStringList hooks;
    bool page_ready_in_widgets_hook = false;
    bool content_ready_in_actions_hook = false;
    QWidget* content = nullptr;
    QStringList opened_with_os;
    bool os_open_fails = false;

protected:
    void _create_widgets() override {
        hooks << QStringLiteral("_create_widgets");
        page_ready_in_widgets_hook = tab_widget && back_toolbar_action && alert_box;
        content = new QWidget(tab_widget);
    }
    void _create_actions() override {
        hooks << QStringLiteral("_create_actions");
        content_ready_in_actions_hook = content != nullptr;
        if (declare_)
            declare_(*this);
    }
    void insert_actions() override {
        hooks << QStringLiteral("insert_actions");
        Tab::insert_actions();
    }
    void open_with_os_(const QString& file_path) override {
        if (os_open_fails)
            throw quorvancore::SystemError(QStringLiteral("Could not open ") + file_path);
        opened_with_os << file_path;
    }

private:
    Declare declare_;
};

} // namespace tabs_test
