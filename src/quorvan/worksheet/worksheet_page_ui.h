// SPDX-License-Identifier: GPL-3.0-or-later
// The widgets of one worksheet tab: the grid, busy label and progress bar beside the activity
// pane in a splitter, and the group the tab puts on the main toolbar while it is active (the
// column mini histogram with its two quick-filter proposals). The page builds one and keeps it
// as its `ui`; the page drives everything here.
#pragma once

#include "sdk/core/util.h"
#include "sdk/ws/ws.h"
#include "worksheet/colab_task.h"

#include <QFont>
#include <QList>
#include <QPointer>
#include <QSizePolicy>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QDateTime;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTableView;
class QToolBar;
class QVBoxLayout;

namespace Ui {
class Form_ws_colab_activity_widget;
class Form_ws_colab_inbound_msg_widget;
class Form_ws_colab_outbound_msg_widget;
class Form_ws_colab_widget;
} // namespace Ui

namespace quorvancore {
class CoreConf;
class WorksheetManager;
} // namespace quorvancore

namespace quorvan {

class AppStatus;
class IconStore;
class MiniHist;
class RunProgressStrip;

// The date of a system line, as strftime writes it; always with English month and day names,
// whatever the user's locale.
inline constexpr const char* DATE_STRING_PATTERN = "%d %b %y, %a %H:%M:%S";
// `time` in DATE_STRING_PATTERN, in its own time zone: "29 Sep 22, Thu 08:23:27".
QString format_activity_time(const QDateTime& time);

// A comment by the current user: a green bubble on the right.
class WSColabOutboundMsgWidget : public QWidget {
    Q_OBJECT
public:
    explicit WSColabOutboundMsgWidget(
        QWidget* parent, std::optional<quorvancore::ActivityLog> activity_log = std::nullopt);
    ~WSColabOutboundMsgWidget() override;

    void _set_colors_for_mode();

    std::optional<quorvancore::ActivityLog> activity_log;

private:
    std::unique_ptr<Ui::Form_ws_colab_outbound_msg_widget> ui;
};

// A comment by another user: a bubble on the left under the writer's name.
class WSColabInboundMsgWidget : public QWidget {
    Q_OBJECT
public:
    explicit WSColabInboundMsgWidget(
        QWidget* parent, std::optional<quorvancore::ActivityLog> activity_log = std::nullopt);
    ~WSColabInboundMsgWidget() override;

    void _set_colors_for_mode();

    std::optional<quorvancore::ActivityLog> activity_log;

private:
    // Tests read the writer's name on the form.
    friend struct WSColabInboundMsgWidgetProbe;

    std::unique_ptr<Ui::Form_ws_colab_inbound_msg_widget> ui;
};

// A system line: its time, and its text in a grey box (red text for a failure).
class WSColabActivityWidget : public QWidget {
    Q_OBJECT
public:
    explicit WSColabActivityWidget(
        QWidget* parent, std::optional<quorvancore::ActivityLog> activity_log = std::nullopt);
    ~WSColabActivityWidget() override;

    void _set_colors_for_mode();

    std::optional<quorvancore::ActivityLog> activity_log;

private:
    std::unique_ptr<Ui::Form_ws_colab_activity_widget> ui;
};

// The activity pane: the worksheet's activity trail in one of the ColabTask views, newest at
// the bottom, and the comment entry under it. It keeps no records: each initialize() reads the
// trail again and builds every line anew.
class WSColabWidget : public QWidget {
    Q_OBJECT
public:
    using CommentEntry = std::function<void()>;

    WSColabWidget(QWidget* parent, CommentEntry on_comment_entry);
    ~WSColabWidget() override;

    // Lists the trail of `wsm` in `task`, or in the current view when no task is given.
    void initialize(std::shared_ptr<quorvancore::WorksheetManager> wsm,
                    std::optional<ColabTask> task = std::nullopt);

    // Adds the editor's text as a comment of the current user, empties the editor and calls
    // the owner back; an empty editor does nothing. A failure keeps the text.
    void _on_add_msg_button_clicked();
    void _on_scroll_bar_move_to_bottom(int min_index, int max_index);
    QList<quorvancore::ActivityLog> _get_filtered_logs() const;
    bool _filter_log_by_task(const quorvancore::ActivityLog& activity_log) const;
    void _clear_activity_widgets();
    void _append_activity_widget(const quorvancore::ActivityLog& activity_log);

    // The text box of a line of `widgets`.
    static QLabel* content_label(QWidget* line);
    // The texts of the lines shown, top to bottom.
    QStringList entry_texts() const;
    // The first selection in a line's text, top to bottom; none when nothing is selected.
    std::optional<QString> selected_text() const;

    std::shared_ptr<quorvancore::WorksheetManager> wsm;
    ColabTask task = ColabTask::VIEW_ALL;
    CommentEntry _on_comment_entry;
    quorvancore::CoreConf& core_conf;
    // Owned by the scroll area's inner widget once placed.
    QList<QWidget*> widgets;

private:
    // Tests type into the form's editor and read its list.
    friend struct WSColabWidgetProbe;

    std::unique_ptr<Ui::Form_ws_colab_widget> ui;
};

// The widget tree of one worksheet tab. It lays out its parent, the page widget, and takes no
// room of its own. The toolbar and the tab holder must be registered with the application
// state before one is made.
class WorksheetPageUI : public QWidget {
    Q_OBJECT
    // Tests read the tree's own parts through it.
    friend struct WorksheetPageUIProbe;

public:
    using CommentEntry = std::function<void()>;

    // Throws AssertionError when the main window has not registered its toolbar or tab holder.
    WorksheetPageUI(QWidget* parent, int tab_id, CommentEntry on_comment_entry);
    // Takes the toolbar group with it: the toolbar outlives the tab.
    ~WorksheetPageUI() override;

    // The toolbar group while the page is current. insert_actions puts it at the end of the
    // main toolbar, hidden, and makes a new pair of proposals and their menu, which the page
    // connects right after; remove_actions takes it off and frees the proposals and the menu.
    void insert_actions();
    void remove_actions();
    void display_mini_hist();
    void hide_mini_hist();

    // The widgets the page drives, built by _create_widgets_core.
    QTableView* table_view = nullptr;
    QLabel* tab_is_busy_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    // Long work on this computer: its time and its Cancel.
    RunProgressStrip* run_progress = nullptr;
    QWidget* right_section_widget = nullptr;
    WSColabWidget* colab_widget = nullptr;

    // The histogram, built by _create_widgets_additional, and its toolbar entries, made by
    // insert_actions: the widget action once, the proposals and the menu at each insertion.
    QPointer<MiniHist> mini_hist;
    QPointer<QAction> mini_hist_action;
    QPointer<QAction> action_filter_hist_show_low;
    QPointer<QAction> action_filter_hist_show_high;
    QPointer<QMenu> popup_menu_mini_hist;
    // The chosen proposal's operator and the exact edge it names; the texts only show them.
    QString mini_hist_filter_action_low_op = QStringLiteral(">");
    double mini_hist_filter_action_low_val = 0.0;
    QString mini_hist_filter_action_high_op = QStringLiteral("<");
    double mini_hist_filter_action_high_val = 0.0;

private:
    // The main window's parts; each throws AssertionError while it is not registered.
    QToolBar* toolbar() const;
    QStatusBar* statusbar() const;
    QTabWidget* tab_holder() const;

    // The splitter's first sizes for a screen: the left share truncated, the rest on the right.
    static QList<int> initial_splitter_sizes(int screen_width, double left_fraction);

    // A press on a bar of the histogram: two filter proposals in a menu at the mouse. A press
    // beside the bars does nothing.
    void _on_mini_hist_qvn_click_handler();

    void _create_widgets_core();
    void _create_widgets_additional();
    void release_proposals_();

    QWidget* parent;
    AppStatus& app_status;
    IconStore& icons;
    int tab_id;
    CommentEntry _on_comment_entry;
    // The group in toolbar order: spacer, histogram, the two proposals, right spacer.
    QList<QPointer<QAction>> toolbar_mini_hist_actions;

    // The rest of the tree, built by _create_widgets_core.
    QVBoxLayout* main_v_layout = nullptr;
    QSplitter* splitter = nullptr;
    QWidget* left_section_widget = nullptr;
    QVBoxLayout* left_section_v_layout = nullptr;
    QVBoxLayout* vbox_layout = nullptr;
    QFont table_view_font;
    QSizePolicy progress_bar_size_policy;
    QVBoxLayout* right_section_v_layout = nullptr;

    // The rest of the group, built by _create_widgets_additional and insert_actions.
    QPointer<QWidget> toolbar_spacer;
    QSizePolicy mini_hist_size_policy;
    quorvancore::NumberFormatUtil qvn_number_format_util;
    QPointer<QWidget> toolbar_spacer_right_most;
    QPointer<QAction> toolbar_spacer_action;
    QPointer<QAction> toolbar_spacer_right_most_action;
};

} // namespace quorvan
