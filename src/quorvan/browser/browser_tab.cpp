// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/browser_tab.h"

#include "browser/browser_view.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/core_def.h"
#include "sdk/core/remote_io.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace quorvan {

namespace {
log_manager::Logger& browser_logger() {
    return log_manager::get_logger(log_manager::Log::BROWSER);
}
} // namespace

// The first group keeps the "?token=" or "&token=" in front, and the value is replaced up to the
// next "&" or "#": "/tree?token=abc&x=1" becomes "/tree?token=*****&x=1". The argument itself is
// not changed.
QString mask_token_in_url(const QString& url) {
    static const QRegularExpression token(QStringLiteral("([?&]token=)[^&#]*"));
    QString masked = url;
    return masked.replace(token, QStringLiteral("\\1*****"));
}

// ---------------------------------------------------------------- readiness wait

WaitForHtmlOKThread::WaitForHtmlOKThread(QObject* parent, const QString& url_,
                                         const DisplayWebPageOptions& flags, int timeout_sec_,
                                         const QString& success_msg_, const QString& error_msg_)
    : QVNThread(parent, success_msg_, error_msg_), url(url_),
      called_from_open(flags.called_from_open), inject_jwt_auth_token(flags.inject_jwt_auth_token),
      inject_session_cookie(flags.inject_session_cookie), timeout_sec(timeout_sec_) {}

// Asks for the address again and again until it answers or the time is up. Success leaves the
// job's result untouched; a timeout stores an error in it.
void WaitForHtmlOKThread::_run() {
    const QDateTime deadline = QDateTime::currentDateTime().addSecs(timeout_sec);
    // Read once; the client applies the same settings on every try.
    core_conf().get_requests_proxy_settings();
    const quorvancore::HttpJsonClient client(1000);
    // The time is checked only before a try, so the last one may end after the deadline. A timeout
    // of zero seconds goes straight to the warning without a try.
    while (QDateTime::currentDateTime() < deadline) {
        ++tries_;
        try {
            const quorvancore::HttpResponse answer = client.get(QUrl(url));
            // A redirect such as 302 counts as ready, while 404 or 503 means that the server
            // answers but the page is not there yet, and leads to another try.
            if (answer.reached() && answer.status < 400) {
                ok_ = true;
                break;
            }
        } catch (const std::exception&) {
            // Any failed try only means "not ready yet".
        }
        // Waits a second between tries, after a refused or failed one alike; success has already
        // left the loop.
        msleep(1000);
    }
    if (ok_)
        return;
    // Both the log line and the message kept in the result use this masked form, so the token's
    // value appears in neither.
    const QString shown = mask_token_in_url(url);
    logger().warning(QStringLiteral("Waited for ") + QString::number(timeout_sec) +
                     QStringLiteral(" seconds and ") + shown +
                     QStringLiteral(" still did not respond html ok"));
    set_op_result(quorvancore::OPResult::error(QStringLiteral("Could not connect to ") + shown));
}

// ---------------------------------------------------------------- browser tab

BrowserTab::BrowserTab(int tab_id_, const QString& tab_name_, const QString& web_url_,
                       std::shared_ptr<quorvancore::CloudNode> node_,
                       std::shared_ptr<quorvancore::K8sRegion> k8s_region_,
                       const QString& tool_tip_, int delay_open_sec_,
                       const BrowserTabOptions& options)
    : Tab(tab_id_, tab_name_, tool_tip_, options.state), web_url(web_url_), node(std::move(node_)),
      k8s_region(std::move(k8s_region_)), delay_open_sec(delay_open_sec_),
      specific_login_url(options.specific_login_url),
      external_service_type(options.external_service_type),
      wait_until_html_ok(options.wait_until_html_ok) {}

BrowserTab::~BrowserTab() = default;

// Once the view exists its own flag decides, so the tab and its view agree; before that the
// general setting answers.
bool BrowserTab::web_browser_enabled() const {
    return browser_view ? browser_view->web_browser_enabled : browser_enabled();
}

// Used as the title of the tab's menu in _create_actions. The help and tutorial tabs give their
// own.
QString BrowserTab::page_name() const {
    return QStringLiteral("Page");
}

// Handed to the view when _create_widgets builds it, so a later change of the text would not reach
// a view that already exists.
QString BrowserTab::loading_msg() const {
    return QStringLiteral("Loading..");
}

std::optional<QIcon> BrowserTab::icon() const {
    return icons().browser_icon();
}

void BrowserTab::_create_widgets() {
    // The base page already has the holder as parent, the margins and the object name.
    vbox_layout = new QVBoxLayout(tab_widget);
    // A new layout brings margins of its own; without this the page would not reach the edges of
    // the tab.
    vbox_layout->setContentsMargins(0, 0, 0, 0);
    browser_view =
        new BrowserView(tab_widget, this, k8s_region, node, loading_msg(), external_service_type);
    browser_view->setObjectName(QStringLiteral("browser_view"));
    browser_view->setContentsMargins(0, 0, 0, 0);
    vbox_layout->addWidget(browser_view);
    // Comes last because it needs browser_view and its events.
    _connect_to_events();
}

// Without the embedded browser there is no page to steer, so the tab gets none of these actions,
// and lookups by their names find nothing.
void BrowserTab::_create_actions() {
    if (!web_browser_enabled())
        return;
    // The parent entry: the actions below name it in menu_parent_name, and it has no handler of
    // its own.
    create_action(WEB_MENU, {.text = page_name(),
                             .icon = icons().cloud_icon(),
                             .location = TabActionLocation::MAIN_MENU});
    create_action(BACK, {.text = QStringLiteral("Back"),
                         .icon = icons().undo_icon(),
                         .on_action = [this] { _on_back(); },
                         .tooltip = QStringLiteral("Go to previous page"),
                         .shortcut = QStringLiteral("Ctrl+B"),
                         .menu_parent_name = WEB_MENU});
    create_action(FORWARD, {.text = QStringLiteral("Forward"),
                            .icon = icons().redo_icon(),
                            .on_action = [this] { _on_forward(); },
                            .tooltip = QStringLiteral("Go to next page"),
                            .menu_parent_name = WEB_MENU});
    create_action(RELOAD, {.text = QStringLiteral("Reload"),
                           .icon = icons().reload_icon(),
                           .on_action = [this] { _on_reload(); },
                           .tooltip = QStringLiteral("Reload current page"),
                           .shortcut = QStringLiteral("Ctrl+R"),
                           .menu_parent_name = WEB_MENU});
    create_action(OPEN_IN_BROWSER, {.text = QStringLiteral("Open in browser"),
                                    .icon = icons().browser_icon(),
                                    .on_action = [this] { _on_open_in_browser(); },
                                    .tooltip = QStringLiteral("Open current web page in browser"),
                                    .menu_parent_name = WEB_MENU});
}

// The tab registers itself as the key for both handlers, and _disconnect_from_events uses the same
// key to remove them. A handler added here needs its counterpart there, because the lambdas hold
// this tab.
void BrowserTab::_connect_to_events() {
    if (!browser_view || !browser_view->web_browser_enabled || !browser_view->events)
        return;
    browser_view->events->connect_on_download_completed(
        this, [this](const QString& path) { _download_completed(path); });
    browser_view->events->connect_on_load_finished(this, [this] { load_finished(); });
}

// Tests the same conditions as _connect_to_events, so it does nothing where nothing was connected.
void BrowserTab::_disconnect_from_events() {
    if (!browser_view || !browser_view->web_browser_enabled || !browser_view->events)
        return;
    browser_view->events->disconnect_on_download_completed(this);
    browser_view->events->disconnect_on_load_finished(this);
}

// Returns false only when the address went to the external browser and this tab has nothing to
// show. An empty address counts as opened, with no page loaded.
bool BrowserTab::open(const std::optional<QVariantMap>&) {
    if (web_url.isEmpty())
        return true;
    if (web_browser_enabled()) {
        // called_from_open keeps display_web_page from removing the tab while it is still being
        // opened.
        display_web_page(
            web_url, {.called_from_open = true, .inject_session_cookie = inject_session_cookie});
        return true;
    }
    open_in_external_browser(web_url);
    return false;
}

// Chooses between four ways in a fixed order: wait until the address answers, hand it to the
// external browser, show it at once, or show it after the delay. The wait comes first, and its end
// leads back here for one of the other three.
void BrowserTab::display_web_page(const QString& url, const DisplayWebPageOptions& options) {
    // The call below clears the flag, so the second pass, made when the job has finished, gets
    // beyond this point.
    if (wait_until_html_ok) {
        run_wait_until_html_ok(url, options);
        return;
    }
    if (!web_browser_enabled()) {
        open_in_external_browser(url);
        notifier().popup_success(OPENING_IN_BROWSER_MSG);
        // With the page in the external browser this tab would stay empty, so it is removed,
        // except when open() is the caller. Without the signals object it simply remains.
        if (!options.called_from_open && app_status().signals_)
            app_status().signals_->on_remove_tab(tab_id);
        return;
    }
    // Zero and negative delays both mean at once.
    if (delay_open_sec <= 0) {
        show_in_view_(url, options);
        return;
    }
    browser_logger().debug(QStringLiteral("Delaying to open web page ") +
                           QString::number(delay_open_sec) + QStringLiteral(" seconds"));
    // The timer is the tab's child and is stopped on delete: a released view is never reached.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // The address and options are captured by value, since the caller's references may be gone
    // when the timer fires. The timer goes through deleteLater() because it must not be destroyed
    // inside its own signal.
    connect(timer, &QTimer::timeout, this, [this, timer, url, options] {
        timer->deleteLater();
        show_in_view_(url, options);
    });
    // Kept so that delete_() can stop a delay that is still running.
    delay_timer_ = timer;
    // The delay is given in seconds and the timer counts milliseconds: 3 becomes 3000.
    timer->start(delay_open_sec * 1000);
}

// Reached directly or from the delay timer. The cookie and token choices come with the call, while
// specific_login_url belongs to the tab and is the same for each page.
void BrowserTab::show_in_view_(const QString& url, const DisplayWebPageOptions& options) {
    if (!browser_view)
        return;
    browser_view->display_web_page(url, options.inject_jwt_auth_token,
                                   options.inject_session_cookie, specific_login_url);
}

void BrowserTab::run_wait_until_html_ok(const QString& url, const DisplayWebPageOptions& options) {
    // Cleared before the job starts. Otherwise its end would call display_web_page, which would
    // start another wait, and the page would never be shown.
    wait_until_html_ok = false;
    wait_job_ = thread_manager->start(
        std::make_unique<WaitForHtmlOKThread>(main_frame(), url, options),
        [this](WaitForHtmlOKThread& j) { _wait_until_html_ok_thread_finished(j); });
}

// Rebuilds the options from the fields the job carried along, so an option added to
// DisplayWebPageOptions is lost over the wait unless the job carries it too. A delay set for the
// tab starts counting only now, after the wait.
void BrowserTab::_wait_until_html_ok_thread_finished(WaitForHtmlOKThread& job) {
    display_web_page(job.url, {.called_from_open = job.called_from_open,
                               .inject_jwt_auth_token = job.inject_jwt_auth_token,
                               .inject_session_cookie = job.inject_session_cookie});
}

void BrowserTab::open_in_external_browser(const QString& url) {
    BrowserView::open_in_external_browser(url);
}

// Gives nothing when no address is known: the tab was opened without one and the view is missing
// or still busy.
std::optional<QString> BrowserTab::_get_url() {
    // While the first page loads, the address the tab was opened with; the view's own address
    // may still be a sign-in step on the way to it.
    if (!browser_view || browser_view->is_busy())
        return web_url.isEmpty() ? std::nullopt : std::optional<QString>(web_url);
    // Spaces are written as "%20", so the address stays in one piece when it is handed to another
    // program. A view that has no page yet yields an empty text here, not a missing value.
    return browser_view->current_url().toString(QUrl::EncodeSpaces);
}

// This and the next two handlers do nothing until _create_widgets has made the view.
void BrowserTab::_on_back() {
    if (browser_view)
        browser_view->on_back();
}

void BrowserTab::_on_forward() {
    if (browser_view)
        browser_view->on_forward();
}

void BrowserTab::_on_reload() {
    if (browser_view)
        browser_view->on_reload();
}

void BrowserTab::_on_open_in_browser() {
    const std::optional<QString> url = _get_url();
    // Both cases occur: no value while the view is busy and the tab has no address, and an empty
    // text from a view without a page.
    if (!url || url->isEmpty()) {
        alert_box->information(NOT_READY_MSG);
        return;
    }
    open_in_external_browser(*url);
}

// Runs when the view reports a finished download, through the handler set in _connect_to_events.
void BrowserTab::_download_completed(const QString& download_file_path) {
    open_local_file(download_file_path, true);
}

// The result follows the order of tab_action_list, not that of the names. A name without an
// action, or an action without a popup entry, is left out silently, so the list can be shorter
// than the request or empty.
QList<QAction*> BrowserTab::popup_actions_named(const QStringList& names) const {
    QList<QAction*> out;
    for (const TabActionPtr& a : tab_action_list)
        if (names.contains(a->name) && a->popup_action)
            out << a->popup_action.data();
    return out;
}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
BrowserTab::get_tab_name_right_click_actions() {
    // The first part stays unset and the second carries the actions. It is an empty list, not a
    // missing one, when _create_actions made none of the four.
    return {std::nullopt, popup_actions_named({BACK.name(), FORWARD.name(), RELOAD.name(),
                                               OPEN_IN_BROWSER.name()})};
}

QStringList BrowserTab::get_main_frame_actions_to_hide() const {
    // These are plain strings that have to match the names of the main frame's actions, so an
    // action renamed there must be renamed here too.
    return {QStringLiteral("copy"),        QStringLiteral("paste"),        QStringLiteral("save"),
            QStringLiteral("save_as"),     QStringLiteral("save_toolbar"), QStringLiteral("rename"),
            QStringLiteral("export_data"), QStringLiteral("apply_steps")};
}

void BrowserTab::gained_focus() {
    // The toolbar pointer can be null, and then there is nothing to hide.
    if (QToolBar* bar = app_status().toolbar)
        bar->setVisible(false);
}

// The order matters: the delay timer goes first so that it cannot fire into a released view, then
// the handlers are removed while the view's events still exist, then the view is released, and the
// base class comes last.
void BrowserTab::delete_() {
    if (delay_timer_)
        delay_timer_->stop();
    // Deleting a null pointer does nothing, so a tab that never had a delay, or whose timer is
    // already gone, needs no check.
    delete delay_timer_.data();
    _disconnect_from_events();
    if (browser_view)
        browser_view->delete_();
    Tab::delete_();
}

// ---------------------------------------------------------------- app tab

AppBrowserTab::AppBrowserTab(int tab_id_, const QString& tab_name_, const QString& web_url_,
                             std::shared_ptr<quorvancore::K8sRegion> k8s_region_,
                             std::shared_ptr<quorvancore::CloudNode> node_, int delay_open_sec_,
                             const QString& tool_tip_, TabState state_)
    : BrowserTab(tab_id_, tab_name_, web_url_, std::move(node_), std::move(k8s_region_), tool_tip_,
                 delay_open_sec_, {.specific_login_url = false, .state = state_}) {
    // The view sets the console's cookies host-only on the console's origin.
    inject_session_cookie = true;
}

// ---------------------------------------------------------------- help and tutorial

QString HelpTab::docs_url() {
    // Uses no member of the tab, because the constructor calls it for the base class's argument,
    // before the object is built. The address is read at that moment, so a later change of the
    // setting does not reach an open tab.
    return app_prefs_glbl().help__docs_root_url();
}

HelpTab::HelpTab(int tab_id_, const QString& tab_name_, const QString& tool_tip_, TabState state_)
    : BrowserTab(tab_id_, tab_name_, docs_url(), {}, {}, tool_tip_, 0, {.state = state_}) {}

QString HelpTab::page_name() const {
    // Overrides the general "Page" as the title of the tab's menu.
    return shared::AppDef::HELP_TAB_NAME;
}

QString HelpTab::loading_msg() const {
    return QStringLiteral(".. Loading Quorvan AI Documentation ..");
}

std::optional<QIcon> HelpTab::icon() const {
    return icons().help_icon();
}

QString TutorialTab::tutorial_url() {
    // Like docs_url(), called before the base class is built, so it must not touch the tab's own
    // state.
    return quorvancore::QVNDocsPageUrl::TUTORIAL();
}

TutorialTab::TutorialTab(int tab_id_, const QString& tab_name_, const QString& tool_tip_,
                         TabState state_)
    : BrowserTab(tab_id_, tab_name_, tutorial_url(), {}, {}, tool_tip_, 0, {.state = state_}) {}

QString TutorialTab::page_name() const {
    // The shared constant supplies the menu title, so a change of its text shows up here as well.
    return shared::AppDef::TUTORIAL_TAB_NAME;
}

QString TutorialTab::loading_msg() const {
    // Shown in place of the general loading text, which the view receives from _create_widgets.
    return QStringLiteral(".. Loading Quorvan AI Tutorial ..");
}

std::optional<QIcon> TutorialTab::icon() const {
    return icons().tutorial_icon();
}

} // namespace quorvan
