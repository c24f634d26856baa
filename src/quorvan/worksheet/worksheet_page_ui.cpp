// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/worksheet_page_ui.h"

#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/core_def.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_minihist.h"
#include "widgets/common_widgets_statusbar.h"
#include "worksheet/run_progress_strip.h"
#include "worksheet/ui_form_ws_colab_activity_widget.h"
#include "worksheet/ui_form_ws_colab_inbound_msg_widget.h"
#include "worksheet/ui_form_ws_colab_outbound_msg_widget.h"
#include "worksheet/ui_form_ws_colab_widget.h"

#include <QAbstractBarSeries>
#include <QAction>
#include <QBarSeries>
#include <QCursor>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvan {

namespace {

// DATE_STRING_PATTERN in Qt's date notation; the C locale keeps the names English.
const QString kDatePattern = QStringLiteral("dd MMM yy, ddd HH:mm:ss");

// Each string is the whole style sheet of a line's content_label. setStyleSheet replaces the
// previous sheet, so radius and padding are repeated in every variant and must be changed in all
// of them together.
const QString kOutboundLight = QStringLiteral(
    "background-color: rgb(217, 253, 211); border-radius: 10px; padding: 5px 5px 5px 5px;");
const QString kOutboundDark = QStringLiteral(
    "background-color: rgb(70, 115, 36); border-radius: 10px; padding: 5px 5px 5px 5px;");
const QString kInboundLight =
    QStringLiteral("background-color: white; border-radius: 10px; padding: 5px 5px 5px 5px;");
const QString kInboundDark = QStringLiteral(
    "background-color: rgb(88, 88, 102); border-radius: 10px; padding: 5px 5px 5px 5px;");
const QString kActivityLight =
    QStringLiteral("background-color: lightgray; border-radius: 5px; padding: 2px 2px 2px 2px;");
const QString kActivityDark = QStringLiteral(
    "background-color: rgb(36, 36, 36); border-radius: 5px; padding: 2px 2px 2px 2px;");
// The error variants keep the background, radius and padding of the normal activity ones and add
// only the red text colour.
const QString kActivityErrLight =
    QStringLiteral("background-color: lightgray; color: rgb(255, 72, 59); border-radius: 5px; "
                   "padding: 2px 2px 2px 2px;");
const QString kActivityErrDark =
    QStringLiteral("background-color: rgb(36, 36, 36); color: rgb(255, 72, 59); "
                   "border-radius: 5px; padding: 2px 2px 2px 2px;");

// A missing record counts as no error, so callers may pass an empty optional without testing it
// first.
bool is_error(const std::optional<quorvancore::ActivityLog>& activity_log) {
    return activity_log && activity_log->activity_state == quorvancore::ActivityState::ERROR;
}

// Builds a line's form on it and fills the text and the time of its record. Each form chooses
// its text format: comments are plain, a system line may carry links. A record without a time
// shows none, never the form's sample date.
template <class Form, class Line>
void set_up_line(Form& ui, Line* line, const std::optional<quorvancore::ActivityLog>& record) {
    // The order matters: setupUi creates the labels that _set_colors_for_mode styles, and the
    // record must be stored before the colours are chosen because the system line reads its state
    // to decide on red. The caller must already have constructed its `ui`.
    ui.setupUi(line);
    line->activity_log = record;
    line->_set_colors_for_mode();
    if (!record)
        return;
    // From here on the record exists. Without one, the labels keep whatever setupUi put in them.
    ui.content_label->setText(record->activity_text);
    ui.date_time_label->setText(record->log_time ? format_activity_time(*record->log_time)
                                                 : QString());
}

} // namespace

QString format_activity_time(const QDateTime& time) {
    return QLocale::c().toString(time, kDatePattern);
}

// ---------------------------------------------------------------------------------------------
// Lines

WSColabOutboundMsgWidget::WSColabOutboundMsgWidget(
    QWidget* parent, std::optional<quorvancore::ActivityLog> activity_log)
    : QWidget(parent), ui(std::make_unique<Ui::Form_ws_colab_outbound_msg_widget>()) {
    set_up_line(*ui, this, activity_log);
}

// Defaulted here and not in the header, because the header only forward-declares the Ui form and
// unique_ptr needs the complete type to delete it. The same holds for the other destructors
// defaulted in this source.
WSColabOutboundMsgWidget::~WSColabOutboundMsgWidget() = default;

// The mode is read at the moment of the call, so a line already built keeps its colours until this
// runs again. A pane refresh has the same effect, since it constructs new lines.
void WSColabOutboundMsgWidget::_set_colors_for_mode() {
    ui->content_label->setStyleSheet(app_status_glbl().is_dark_mode ? kOutboundDark
                                                                    : kOutboundLight);
}

WSColabInboundMsgWidget::WSColabInboundMsgWidget(
    QWidget* parent, std::optional<quorvancore::ActivityLog> activity_log)
    : QWidget(parent), ui(std::make_unique<Ui::Form_ws_colab_inbound_msg_widget>()) {
    set_up_line(*ui, this, activity_log);
    // Without a record there is no writer, and the username label stays as the form made it.
    if (!activity_log)
        return;
    // The fallback covers only an absent name; a name that is present but empty is shown empty.
    const QString name = activity_log->activity_username.value_or(QStringLiteral("unknown user"));
    // The name is escaped so that only the bold of the frame is markup.
    ui->username_label->setText(
        QStringLiteral("<html><head/><body><p><span style=\" font-weight:700;\">") %
        name.toHtmlEscaped() % QStringLiteral("</span></p></body></html>"));
}

WSColabInboundMsgWidget::~WSColabInboundMsgWidget() = default;

void WSColabInboundMsgWidget::_set_colors_for_mode() {
    ui->content_label->setStyleSheet(app_status_glbl().is_dark_mode ? kInboundDark : kInboundLight);
}

WSColabActivityWidget::WSColabActivityWidget(QWidget* parent,
                                             std::optional<quorvancore::ActivityLog> activity_log)
    : QWidget(parent), ui(std::make_unique<Ui::Form_ws_colab_activity_widget>()) {
    set_up_line(*ui, this, activity_log);
}

WSColabActivityWidget::~WSColabActivityWidget() = default;

void WSColabActivityWidget::_set_colors_for_mode() {
    // A line without a record has no state: it takes the normal colours.
    const bool dark = app_status_glbl().is_dark_mode;
    if (is_error(activity_log))
        ui->content_label->setStyleSheet(dark ? kActivityErrDark : kActivityErrLight);
    else
        ui->content_label->setStyleSheet(dark ? kActivityDark : kActivityLight);
}

// ---------------------------------------------------------------------------------------------
// The pane

WSColabWidget::WSColabWidget(QWidget* parent, CommentEntry on_comment_entry)
    : QWidget(parent), _on_comment_entry(std::move(on_comment_entry)),
      core_conf(quorvancore::core_conf_glbl()) {
    ui = std::make_unique<Ui::Form_ws_colab_widget>();
    ui->setupUi(this);
    // The lambda drops the `checked` argument of clicked. Passing `this` as context ends the
    // connection when the pane is destroyed.
    connect(ui->add_msg_tool_button, &QToolButton::clicked, this,
            [this] { _on_add_msg_button_clicked(); });
    // A line just added has no height until the layout has run, so scrolling straight after the
    // append would stop at the old maximum. rangeChanged arrives once the scroll bar knows its new
    // range.
    connect(ui->scroll_area->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &WSColabWidget::_on_scroll_bar_move_to_bottom);
}

WSColabWidget::~WSColabWidget() = default;

void WSColabWidget::initialize(std::shared_ptr<quorvancore::WorksheetManager> wsm,
                               std::optional<ColabTask> task) {
    // The parameter hides the member, hence `this->`. A null manager is accepted: the filtered
    // list is then empty and the pane ends up cleared.
    this->wsm = std::move(wsm);
    // The view is sticky. After a call with VIEW_COMMENTS, a later call without a task still lists
    // comments only.
    if (task)
        this->task = *task;
    // The old lines must go before the loop, or each refresh would list the trail once more below
    // the previous copy.
    _clear_activity_widgets();
    for (const quorvancore::ActivityLog& activity_log : _get_filtered_logs())
        _append_activity_widget(activity_log);
}

void WSColabWidget::_on_add_msg_button_clicked() {
    // Plain text is taken, so formatting pasted into the editor is lost. Only a truly empty editor
    // is ignored; blanks or line breaks alone still count as a comment.
    const QString text = ui->msg_text_edit->toPlainText();
    if (text.isEmpty())
        return;
    // This is reached only with text to add, so pressing the button over an empty editor never
    // throws, even before initialize() has supplied a worksheet.
    if (!wsm)
        throw quorvancore::AssertionError(
            QStringLiteral("The activity pane has no worksheet to add the comment to"));
    // If this throws, the two steps below are skipped, which is what keeps the typed text in the
    // editor.
    wsm->add_comment(text);
    ui->msg_text_edit->setText(QString());
    // No line is appended here: the new comment shows up in the list at the next initialize(). The
    // callback is optional and runs last, when the comment is stored and the editor is empty.
    if (_on_comment_entry)
        _on_comment_entry();
}

void WSColabWidget::_on_scroll_bar_move_to_bottom(int min_index, int max_index) {
    Q_UNUSED(min_index);
    // Setting the value does not alter the range, so this cannot trigger itself. It runs on every
    // range change, which includes one caused by resizing the pane, and then also moves a reader
    // who had scrolled up.
    ui->scroll_area->verticalScrollBar()->setValue(max_index);
}

QList<quorvancore::ActivityLog> WSColabWidget::_get_filtered_logs() const {
    QList<quorvancore::ActivityLog> out;
    // Both a missing manager and a manager without a worksheet give an empty list, not an error.
    if (!wsm || !wsm->ws())
        return out;
    for (const quorvancore::ActivityLog& activity_log : wsm->ws()->activity_log_list())
        if (_filter_log_by_task(activity_log))
            out.append(activity_log);
    // The records are copies in the order of the trail. Nothing sorts them, so the order on screen
    // is the order of activity_log_list().
    return out;
}

bool WSColabWidget::_filter_log_by_task(const quorvancore::ActivityLog& activity_log) const {
    // There is no default branch; VIEW_ALL leaves the switch and accepts the record. is_comment
    // and is_sys_log are tested separately, so a record with neither flag appears under VIEW_ALL
    // alone.
    switch (task) {
    case ColabTask::VIEW_COMMENTS:
        return activity_log.is_comment;
    case ColabTask::VIEW_SYS_ALL_ACTIVITY:
        return activity_log.is_sys_log;
    // Both conditions are needed: a record in the ERROR state that is not a system log is left out
    // of this view.
    case ColabTask::VIEW_SYS_ERR_ACTIVITY:
        return activity_log.is_sys_log &&
               activity_log.activity_state == quorvancore::ActivityState::ERROR;
    case ColabTask::VIEW_ALL:
        break;
    }
    return true;
}

void WSColabWidget::_clear_activity_widgets() {
    // At once, not later: the page's Copy must never find a selection in a line already gone.
    for (QWidget* line : std::as_const(widgets)) {
        // Taking the line off its parent also makes the layout drop its item, so no empty slot
        // remains in the scroll area.
        line->setParent(nullptr);
        delete line;
    }
    // The list holds plain pointers, so it must be emptied together with the deletions;
    // entry_texts() and selected_text() would otherwise follow pointers to freed lines.
    widgets.clear();
}

void WSColabWidget::_append_activity_widget(const quorvancore::ActivityLog& activity_log) {
    QWidget* line = nullptr;
    // Ownership is asked only of comments. A comment of the current user gets the outbound form,
    // any other comment the inbound one, and everything that is not a comment the system line.
    if (activity_log.is_comment && activity_log.belongs_to(core_conf.current_username()))
        line = new WSColabOutboundMsgWidget(this, activity_log);
    else if (activity_log.is_comment)
        line = new WSColabInboundMsgWidget(this, activity_log);
    else
        line = new WSColabActivityWidget(this, activity_log);
    ui->scroll_area_vl->setAlignment(Qt::AlignBottom);
    // The line is created with the pane as parent, and this call hands it to the widget that
    // carries the layout. From then on that widget owns it.
    ui->scroll_area_vl->addWidget(line, 0, Qt::AlignBottom);
    // Appending in step with the layout keeps the list in top-to-bottom order, which entry_texts()
    // and selected_text() rely on.
    widgets.append(line);
}

QLabel* WSColabWidget::content_label(QWidget* line) {
    // The lookup goes by object name, which lets one function serve all three line classes.
    // Renaming the label in one of the forms would make this return null for its lines. A null
    // line gives null as well.
    return line ? line->findChild<QLabel*>(QStringLiteral("content_label")) : nullptr;
}

QStringList WSColabWidget::entry_texts() const {
    QStringList out;
    // Lines without a text label are skipped, so an index into the result need not match an index
    // into `widgets`.
    for (QWidget* line : widgets)
        if (QLabel* label = content_label(line))
            out << label->text();
    return out;
}

std::optional<QString> WSColabWidget::selected_text() const {
    for (QWidget* line : widgets) {
        QLabel* label = content_label(line);
        if (!label) {
            // A line without the label is logged and passed over, so that a selection further down
            // is still found.
            log_manager::get_logger(log_manager::Log::WORKSHEET)
                .error(QStringLiteral("Collaboration widget does not have child ui.content_label"));
            continue;
        }
        // The first hit wins: with text selected in the second and the fourth line, only the
        // second line's selection is returned.
        if (label->hasSelectedText())
            return label->selectedText();
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The page's widget tree

WorksheetPageUI::WorksheetPageUI(QWidget* parent, int tab_id, CommentEntry on_comment_entry)
    : QWidget(parent), parent(parent), app_status(app_status_glbl()), icons(icons_glbl()),
      tab_id(tab_id), _on_comment_entry(std::move(on_comment_entry)) {
    // The tree lives on the page widget; this object must not lie over the grid and take its
    // mouse presses.
    hide();
    // The second step reaches for the toolbar and the tab holder and may throw. The widgets made
    // by the first step then stay with the page widget, which owns them.
    _create_widgets_core();
    _create_widgets_additional();
}

WorksheetPageUI::~WorksheetPageUI() {
    release_proposals_();
    // The histogram's click callback calls this object, so nothing of the group may stay on
    // the toolbar. A widget action frees its widget with it.
    delete toolbar_spacer_action.data();
    // Freeing this action frees the histogram too, and the QPointer `mini_hist` turns null by
    // itself, so the later delete of it does nothing. When insert_actions never ran, the actions
    // are null and the deletes of the three widgets do the work.
    delete mini_hist_action.data();
    delete toolbar_spacer_right_most_action.data();
    delete mini_hist.data();
    delete toolbar_spacer.data();
    delete toolbar_spacer_right_most.data();
}

QToolBar* WorksheetPageUI::toolbar() const {
    // The registration is looked up at every call and not kept, since the main window may withdraw
    // it during the life of a tab. Code that must run without a toolbar, as remove_actions does,
    // reads app_status.toolbar directly.
    if (!app_status.toolbar)
        throw quorvancore::AssertionError(QStringLiteral("The main toolbar is not registered"));
    return app_status.toolbar;
}

QStatusBar* WorksheetPageUI::statusbar() const {
    if (!app_status.statusbar)
        throw quorvancore::AssertionError(QStringLiteral("The status bar is not registered"));
    return app_status.statusbar;
}

QTabWidget* WorksheetPageUI::tab_holder() const {
    if (!app_status.tab_holder)
        throw quorvancore::AssertionError(QStringLiteral("The tab holder is not registered"));
    return app_status.tab_holder;
}

QList<int> WorksheetPageUI::initial_splitter_sizes(int screen_width, double left_fraction) {
    // The cast cuts off the fraction and the right side takes the remainder, so the two always add
    // up to the screen width. For 1001 and 0.75, the left gets 750 (from 750.75) and the right
    // 251.
    const int left_section_size = static_cast<int>(screen_width * left_fraction);
    return {left_section_size, screen_width - left_section_size};
}

void WorksheetPageUI::_create_widgets_core() {
    // Constructing the layout on `parent` installs it there. The page widget must come without a
    // layout, because Qt does not install a second one.
    main_v_layout = new QVBoxLayout(parent);
    main_v_layout->setContentsMargins(0, 0, 0, 0);
    main_v_layout->setObjectName(QStringLiteral("main_v_layout"));

    splitter = new QSplitter(parent);
    splitter->setOrientation(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("splitter"));

    // A widget created as a child of a QSplitter becomes its next section. Creating the left
    // widget before the right one therefore fixes their sides, and also which entry of setSizes
    // belongs to which.
    left_section_widget = new QWidget(splitter);
    left_section_widget->setObjectName(QStringLiteral("left_section_widget"));
    QSizePolicy left_policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The stretch of 5 here against 1 on the right section governs how the splitter shares out
    // space when it is resized; the first widths come from setSizes further down.
    left_policy.setHorizontalStretch(5);
    left_policy.setVerticalStretch(0);
    left_policy.setHeightForWidth(left_section_widget->sizePolicy().hasHeightForWidth());
    left_section_widget->setSizePolicy(left_policy);

    left_section_v_layout = new QVBoxLayout(left_section_widget);
    left_section_v_layout->setContentsMargins(0, 0, 0, 0);
    left_section_v_layout->setObjectName(QStringLiteral("left_section_v_layout"));

    table_view = new QTableView(left_section_widget);
    // The grid, the busy label and the progress bar all start hidden. The code that drives the
    // page has to show the one it needs.
    table_view->setVisible(false);
    // This is a second pointer to left_section_v_layout, not another layout. It must follow the
    // construction of that layout, or layout() would return null. The zero spacing set through it
    // applies to the whole left column.
    vbox_layout = qobject_cast<QVBoxLayout*>(left_section_widget->layout());
    vbox_layout->setContentsMargins(0, 0, 0, 0);
    vbox_layout->setSpacing(0);
    // The tab id makes the name unique per tab, for example tableView_3 for tab 3.
    table_view->setObjectName(QStringLiteral("tableView_") + QString::number(tab_id));
    table_view->setContentsMargins(0, 0, 0, 0);
    table_view->setSelectionMode(QAbstractItemView::SingleSelection);
    table_view->setSelectionBehavior(QAbstractItemView::SelectItems);
    table_view_font = QFont();
    // The size builds on the application's default font, and the row height below builds on the
    // enlarged size. With a 9-point default, rows are 9 plus both increments high, so raising the
    // font increment also makes the rows taller.
    table_view_font.setPointSize(table_view_font.pointSize() +
                                 shared::AppDef::TBL_VIEW_FONT_SIZE_INCREMENT);
    table_view->setFont(table_view_font);
    table_view->verticalHeader()->setDefaultSectionSize(
        table_view_font.pointSize() + shared::AppDef::TBL_VIEW_VERTICAL_HEADER_INCREMENT);
    table_view->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    table_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With this policy Qt shows no menu of its own and emits customContextMenuRequested. The
    // header and the grid each have their own signal, and neither is connected here.
    table_view->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    table_view->horizontalHeader()->setDefaultAlignment(Qt::AlignHCenter | Qt::AlignAbsolute);
    table_view->setContextMenuPolicy(Qt::CustomContextMenu);
    table_view->horizontalHeader()->setSectionsMovable(false);
    left_section_v_layout->addWidget(table_view);

    tab_is_busy_label = new QLabel(left_section_widget);
    tab_is_busy_label->setObjectName(QStringLiteral("tab_busy_label") + QString::number(tab_id));
    tab_is_busy_label->setText(QString());
    tab_is_busy_label->setVisible(false);
    tab_is_busy_label->setAlignment(Qt::AlignCenter);
    left_section_v_layout->addWidget(tab_is_busy_label, 0, Qt::AlignHCenter);

    // It is created on the page widget, but adding it to the left column's layout moves it to
    // left_section_widget. It therefore shares the column's width and sits below the busy label.
    progress_bar = new QProgressBar(parent);
    progress_bar_size_policy = QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    progress_bar_size_policy.setHorizontalStretch(1);
    progress_bar_size_policy.setVerticalStretch(0);
    progress_bar->setSizePolicy(progress_bar_size_policy);
    progress_bar->setVisible(false);
    left_section_v_layout->addWidget(progress_bar);

    run_progress = new RunProgressStrip(left_section_widget);
    left_section_v_layout->addWidget(run_progress);

    right_section_widget = new QWidget(splitter);
    right_section_widget->setObjectName(QStringLiteral("right_section_widget"));
    QSizePolicy right_policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    right_policy.setHorizontalStretch(1);
    right_policy.setVerticalStretch(0);
    right_policy.setHeightForWidth(right_section_widget->sizePolicy().hasHeightForWidth());
    right_section_widget->setSizePolicy(right_policy);

    right_section_v_layout = new QVBoxLayout(right_section_widget);
    right_section_v_layout->setContentsMargins(0, 0, 0, 0);
    right_section_v_layout->setObjectName(QStringLiteral("right_section_v_layout"));

    // The pane receives a copy of the callback. The member was set in the initializer list, so it
    // is ready before this function runs.
    colab_widget = new WSColabWidget(right_section_widget, _on_comment_entry);
    right_section_v_layout->addWidget(colab_widget);

    main_v_layout->addWidget(splitter);

    // The width is that of the whole screen, not of the tab, which may have no final size yet. The
    // splitter treats the two numbers as weights and fits them to its real width. Without a screen
    // both are 0.
    const QScreen* screen = parent->window()->screen();
    const int current_screen_width = screen ? screen->geometry().width() : 0;
    splitter->setSizes(initial_splitter_sizes(
        current_screen_width, shared::AppDef::WORKSHEET_PAGE_LEFT_SECTION_SCREEN_PERCENT));

    // Only this one widget is hidden, so the grid takes the full width until it is shown again,
    // and the pane inside comes back with it.
    right_section_widget->setVisible(false);
}

void WorksheetPageUI::_create_widgets_additional() {
    // Parented to the page widget until the toolbar takes it, so that it never leaks.
    toolbar_spacer = new QWidget(parent);
    // Expanding makes this spacer swallow the free width of the toolbar, which pushes the
    // histogram behind it to the right end.
    toolbar_spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    toolbar_spacer->hide();

    // The toolbar is the parent and outlives the tab, while the callback captures `this`. That is
    // why the destructor has to delete the histogram itself.
    mini_hist = new MiniHist(toolbar(), [this] { _on_mini_hist_qvn_click_handler(); });

    // These are the values in force until the first press on a bar replaces them.
    mini_hist_filter_action_low_op = QStringLiteral(">");
    mini_hist_filter_action_low_val = 0.0;
    mini_hist_filter_action_high_op = QStringLiteral("<");
    mini_hist_filter_action_high_val = 0.0;

    mini_hist_size_policy = QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    mini_hist_size_policy.setHorizontalStretch(0);
    mini_hist_size_policy.setVerticalStretch(0);
    mini_hist->setSizePolicy(mini_hist_size_policy);
    mini_hist->setMaximumSize(shared::AppDef::M_HIST_WITH_LABELS_MAX_WIDTH,
                              shared::AppDef::M_HIST_MIN_MAX_HEIGHT);
    mini_hist->hide();

    qvn_number_format_util = quorvancore::NumberFormatUtil();

    // The property sits on the tab bar shared by all tabs, so building any tab sets it back to -1.
    // The call to tab_holder() also enforces that the tab holder is registered.
    tab_holder()->tabBar()->setProperty("previous_index", -1);

    toolbar_spacer_right_most = new QWidget(parent);
    toolbar_spacer_right_most->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    toolbar_spacer_right_most->setFixedSize(3, 1);
    toolbar_spacer_right_most->hide();
}

void WorksheetPageUI::insert_actions() {
    // The toolbar is fetched first: if it is missing, the exception leaves the existing group as
    // it was.
    QToolBar* bar = toolbar();
    // A switch back without a loss of focus between must not leave a second pair behind.
    release_proposals_();
    // release_proposals_ takes only the proposals out of the list. The widget actions would still
    // be in it from the last insertion and would be listed twice.
    toolbar_mini_hist_actions.clear();

    // The widget actions are made once: freeing one would free its widget with it.
    const auto place = [bar](QPointer<QAction>& action, QWidget* widget) {
        // On a later insertion the same action is added again. If it is still on the toolbar, Qt
        // moves it to the end, so the group keeps its order in either case.
        if (action)
            bar->addAction(action);
        else
            action = bar->addWidget(widget);
        // A widget on a toolbar is shown and hidden through its action, not by its own show() or
        // hide(). This is also why display_mini_hist and hide_mini_hist work on the list of
        // actions.
        action->setVisible(false);
    };
    place(toolbar_spacer_action, toolbar_spacer);
    toolbar_mini_hist_actions.append(toolbar_spacer_action);
    place(mini_hist_action, mini_hist);
    toolbar_mini_hist_actions.append(mini_hist_action);

    // The proposals have the toolbar as parent but are placed only in the popup menu. They are
    // listed with the group so that they switch visibility with it.
    action_filter_hist_show_low = new QAction(bar);
    action_filter_hist_show_low->setIcon(icons.filter_to_show_icon());
    // This text stands only until a bar is pressed, when the click handler writes the real
    // condition into it.
    action_filter_hist_show_low->setText(QStringLiteral("Filter to show x"));
    toolbar_mini_hist_actions.append(action_filter_hist_show_low);

    action_filter_hist_show_high = new QAction(bar);
    action_filter_hist_show_high->setIcon(icons.filter_to_show_icon());
    action_filter_hist_show_high->setText(QStringLiteral("Filter to show x"));
    toolbar_mini_hist_actions.append(action_filter_hist_show_high);

    // As a child of the histogram the menu cannot outlive it, even when no release takes place.
    popup_menu_mini_hist = new QMenu(mini_hist);
    popup_menu_mini_hist->addAction(action_filter_hist_show_low);
    popup_menu_mini_hist->addAction(action_filter_hist_show_high);

    place(toolbar_spacer_right_most_action, toolbar_spacer_right_most);
    toolbar_mini_hist_actions.append(toolbar_spacer_right_most_action);
}

void WorksheetPageUI::remove_actions() {
    // While the main window closes its toolbar may already be unregistered: then there is
    // nothing left to take off.
    if (QToolBar* bar = app_status.toolbar)
        for (const QPointer<QAction>& action : std::as_const(toolbar_mini_hist_actions))
            if (action)
                bar->removeAction(action);
    // This stays outside the toolbar check, so the proposals are freed even when the toolbar is
    // gone. The widget actions survive for the next insert_actions.
    release_proposals_();
}

void WorksheetPageUI::release_proposals_() {
    // Later, not at once: the page may be handling one of these actions' own signals.
    for (QObject* object : {static_cast<QObject*>(action_filter_hist_show_low.data()),
                            static_cast<QObject*>(action_filter_hist_show_high.data()),
                            static_cast<QObject*>(popup_menu_mini_hist.data())})
        if (object)
            object->deleteLater();
    // The entries must be removed while the pointers still hold their addresses; after clear() the
    // comparison would be against null and the old actions would stay in the list.
    toolbar_mini_hist_actions.removeAll(action_filter_hist_show_low);
    toolbar_mini_hist_actions.removeAll(action_filter_hist_show_high);
    // deleteLater leaves the objects alive until the event loop runs, so the QPointers would not
    // turn null by themselves yet. Clearing them now makes the checks elsewhere see the group as
    // released.
    action_filter_hist_show_low.clear();
    action_filter_hist_show_high.clear();
    popup_menu_mini_hist.clear();
}

void WorksheetPageUI::display_mini_hist() {
    // This touches the actions only and leaves the histogram's visible_state alone. hide_mini_hist
    // does nothing while that flag is false.
    for (const QPointer<QAction>& action : std::as_const(toolbar_mini_hist_actions))
        if (action)
            action->setVisible(true);
}

void WorksheetPageUI::hide_mini_hist() {
    // The histogram can be null here because its parent, the toolbar, may have been destroyed
    // first.
    if (!mini_hist || !mini_hist->visible_state)
        return;
    for (const QPointer<QAction>& action : std::as_const(toolbar_mini_hist_actions))
        if (action)
            action->setVisible(false);
    mini_hist->visible_state = false;
}

void WorksheetPageUI::_on_mini_hist_qvn_click_handler() {
    if (!mini_hist)
        return;
    const MiniHistChartView* view = mini_hist->mini_hist_chart_view;
    const QList<double>& edges = view->bin_edges;
    const qsizetype p = view->current_series_pos;
    // The kind of series tells the two layouts apart: a QBarSeries has upright bars that each span
    // a range, any other series is read as bars that each stand for a single value.
    const bool vertical = qobject_cast<const QBarSeries*>(view->series) != nullptr;
    // A press beside the bars names no bin: nothing is offered.
    const bool needs_next = vertical || p > 0;
    // An upright bar p needs edges p and p + 1. In the other layout bar 0 reads only edges[0], so
    // one edge is enough there. Everything below may index without further checks.
    if (p < 0 || (needs_next && p + 1 >= edges.size()) || edges.isEmpty())
        return;

    double low = 0.0;
    double high = 0.0;
    if (vertical) {
        low = edges[p];
        high = edges[p + 1];
    } else {
        // With edges 0, 0.5 and 1, bar 0 stands for the value 0 and bar 1 for edges[2], which is
        // 1.
        low = high = p == 0 ? edges[0] : edges[p + 1];
    }
    QString low_op;
    QString high_op;
    double low_val = 0.0;
    double high_val = 0.0;
    // With upright bars and edges 0, 10, 20, 30, the first bar offers < 10 and >= 10, the middle
    // one >= 10 and < 20, and the last < 20 and >= 20. An outer bar thus splits at its inner edge,
    // the middle one names both its bounds.
    if (p == 0) {
        low_op = vertical ? QStringLiteral("<") : QStringLiteral("==");
        high_op = vertical ? QStringLiteral(">=") : QStringLiteral("!=");
        low_val = high_val = high;
    } else if (p + 2 == edges.size()) {
        // In the single-value layout the operators trade places against the first bar: with edges
        // 0, 0.5 and 1, bar 0 offers == 0 and != 0, bar 1 offers != 1 and == 1.
        low_op = vertical ? QStringLiteral("<") : QStringLiteral("!=");
        high_op = vertical ? QStringLiteral(">=") : QStringLiteral("==");
        low_val = high_val = low;
    } else {
        low_op = QStringLiteral(">=");
        high_op = QStringLiteral("<");
        low_val = low;
        high_val = high;
    }
    // Formatted first: a formatter failure changes nothing.
    const QString low_text = qvn_number_format_util.format_number(low_val);
    const QString high_text = qvn_number_format_util.format_number(high_val);

    // Operators and values are stored before the menu opens, because the choice arrives later
    // through the action's signal. The values stay unrounded; only the texts carry the formatted
    // number.
    mini_hist_filter_action_low_op = low_op;
    mini_hist_filter_action_low_val = low_val;
    mini_hist_filter_action_high_op = high_op;
    mini_hist_filter_action_high_val = high_val;
    // The proposals and the menu are null after remove_actions, so each is checked on its own.
    if (action_filter_hist_show_low)
        action_filter_hist_show_low->setText(QStringLiteral("Filter to keep ") % low_op %
                                             QStringLiteral(" ") % low_text);
    if (action_filter_hist_show_high)
        action_filter_hist_show_high->setText(QStringLiteral("Filter to keep ") % high_op %
                                              QStringLiteral(" ") % high_text);
    // popup() returns at once and does not wait for a choice. The menu opens 5 pixels right of and
    // 15 below the mouse pointer.
    if (popup_menu_mini_hist)
        popup_menu_mini_hist->popup(QCursor::pos() + QPoint(5, 15));
}

} // namespace quorvan

// Compiled here: the header pulls in declarations of metatypes that the combined moc unit
// instantiates before them.
#include "moc_worksheet_page_ui.cpp"
