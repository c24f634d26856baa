// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_apps.h"

#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/handler_guard.h"
#include "platform/log_manager.h"
#include "scout/scout_common.h"
#include "scout/scout_worker_node.h"
#include "scout/ui_form_scout_apps_nav.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/defined_conn.h"

#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

namespace quorvan::scout {

// ------------------------------------------------------------------ navigation and panel

ScoutAppsConnNavWidget::ScoutAppsConnNavWidget(QWidget* parent, Explore2TaskPtr explore2_task_)
    : ScoutConnNavBaseWidget(parent, std::move(explore2_task_)),
      ui(std::make_unique<Ui::Form_scout_apps_nav_widget>()) {
    ui->setupUi(this);
    // Runs while tree_nav_widget is still null, so a body given to it could not touch the tree;
    // the one in the header is empty.
    _register_events();
    tree_nav_widget = new ScoutAppsTreeNavWidget(this);
    ui->scout_apps_nav_vl->addWidget(tree_nav_widget);
}

ScoutAppsConnNavWidget::~ScoutAppsConnNavWidget() = default;

// The base step runs first, so nothing done there can show wn_widget again after it is hidden. The
// widget is hidden rather than deleted, so the pointer stays usable.
void ScoutAppsConnWidget::create_widgets() {
    ScoutConnBaseWidget::create_widgets();
    wn_widget->hide();
}

// Whatever is stored here must be a ScoutAppsConnNavWidget, because apps_navigation_widget() casts
// it back without a check.
void ScoutAppsConnWidget::create_navigation_widgets(QSplitter* parent) {
    navigation_widget = new ScoutAppsConnNavWidget(parent, explore2_task);
}

ScoutAppsConnNavWidget* ScoutAppsConnWidget::apps_navigation_widget() const {
    return static_cast<ScoutAppsConnNavWidget*>(navigation_widget);
}

// ------------------------------------------------------------------ manager

namespace {
// Called in the constructor's initializer list, so a bad connection is refused before the base
// class is built from it. A missing connection gives ValueError; a missing region fails the cast
// like one of another kind and gives AssertionError.
DefinedConnectionPtr require_k8s(DefinedConnectionPtr conn) {
    if (!conn)
        throw quorvancore::ValueError(QStringLiteral("The manager has no connection"));
    if (!std::dynamic_pointer_cast<quorvancore::K8sRegion>(conn->region()))
        throw quorvancore::AssertionError(ScoutAppsConnMgr::NOT_K8S_MSG);
    return conn;
}
} // namespace

ScoutAppsConnMgr::ScoutAppsConnMgr(DefinedConnectionPtr conn_, Explore2TaskPtr explore2_task_,
                                   QWidget* conn_holder_widget_)
    : ScoutConnMgr(require_k8s(std::move(conn_)), std::move(explore2_task_), conn_holder_widget_) {
    scout_tree_type = ScoutTree::APP;
    k8s_region = std::dynamic_pointer_cast<quorvancore::K8sRegion>(region);
}

// Drops the connections first, since their handlers capture this manager and use members that are
// about to be destroyed. The base destructor deletes the panel afterwards.
ScoutAppsConnMgr::~ScoutAppsConnMgr() {
    _un_register_events();
}

EventHub& ScoutAppsConnMgr::signals_hub() {
    return *app_status_glbl().signals_;
}

// Reached through the base's finish_construction_, not from a constructor. Both managers exist
// before the events are connected, because the handlers work through them.
ScoutConnBaseWidget* ScoutAppsConnMgr::create_conn_widget() {
    auto* panel =
        ScoutConnBaseWidget::create<ScoutAppsConnWidget>(conn_holder_widget.data(), explore2_task);
    // The panel is complete here; the managers and handlers need nothing else of the base.
    tree_nav_widget_mgr = std::make_unique<AppsTreeNavWidgetMgr>(
        panel->apps_navigation_widget()->tree_nav_widget, conn->region(), explore2_task);
    action_buttons_widget_mgr =
        std::make_unique<ScoutActionButtonsWidgetMgr>(panel->action_buttons_widget, explore2_task);
    // The base stores the returned panel as well, but _register_events() reads it through
    // apps_conn_widget() and would connect nothing if it were still null.
    conn_widget = panel;
    _register_events();
    // Comes last so that a selection made while the tree fills already finds its handler. The
    // manager's own events object does not exist yet at this point, which is one reason the
    // handlers test it.
    tree_nav_widget_mgr->initialize();
    return panel;
}

ScoutAppsConnWidget* ScoutAppsConnMgr::apps_conn_widget() const {
    return static_cast<ScoutAppsConnWidget*>(conn_widget.data());
}

void ScoutAppsConnMgr::refresh() {
    if (tree_nav_widget_mgr)
        tree_nav_widget_mgr->refresh();
}

// Keeps one handle for each connection. A second call without _un_register_events() in between
// would overwrite the handles, and the first set could no longer be undone through them.
void ScoutAppsConnMgr::_register_events() {
    ScoutAppsConnWidget* panel = apps_conn_widget();
    if (!panel)
        return;
    auto* tree_events = panel->apps_navigation_widget()->tree_nav_widget->events;
    selected_connection_ = tree_events->connect_nav_element_selected(
        panel, [this](const AppLocationTreeElementPtr& e) { _on_nav_element_selected(e); });
    double_clicked_connection_ = tree_events->connect_nav_element_double_clicked(
        panel, [this](const AppLocationTreeElementPtr& e) {
            // Opening a page can throw, for example ValueError for an app named "..", and Qt does
            // not support exceptions leaving a slot.
            run_reported([&] { _on_nav_element_double_clicked(e); });
        });
    auto* bar_events = panel->action_buttons_widget->events;
    ok_connection_ = bar_events->connect_ok(panel, [this] { run_reported([&] { _on_ok(); }); });
    cancel_connection_ = bar_events->connect_cancel(panel, [this] { _on_cancel(); });
}

// Can run more than once, from delete_() or delete_async() and again from the destructor.
// Disconnecting an empty or already undone handle does nothing.
void ScoutAppsConnMgr::_un_register_events() {
    // Disconnecting needs no widget: a connection is undone by its handle alone.
    QObject::disconnect(selected_connection_);
    QObject::disconnect(double_clicked_connection_);
    QObject::disconnect(ok_connection_);
    QObject::disconnect(cancel_connection_);
}

// Shows the buttons even if their manager hid them at the start because the task cannot write.
void ScoutAppsConnMgr::_on_nav_element_selected(const AppLocationTreeElementPtr&) {
    if (action_buttons_widget_mgr)
        action_buttons_widget_mgr->show();
}

// Opens the page in every mode, but neither stores a result nor tells the caller; only OK makes a
// choice. Prefixes are ignored.
void ScoutAppsConnMgr::_on_nav_element_double_clicked(const AppLocationTreeElementPtr& element) {
    if (element && element->is_app())
        open_app_page_(*element);
}

// With only select_app_path set, a prefix is stored as the result and reported. With select_app
// set, the same prefix throws. With neither set, it is stored but not reported.
void ScoutAppsConnMgr::_on_ok() {
    if (!tree_nav_widget_mgr)
        return;
    auto* tree = tree_nav_widget_mgr->apps_tree_nav_widget();
    AppLocationTreeElementPtr element = tree ? tree->get_selected_element() : nullptr;
    if (!element)
        return;
    const bool picking = explore2_task->select_app() || explore2_task->select_app_path();
    if (explore2_task->select_app_path() && !element->is_app_prefix() && !element->is_app())
        throw quorvancore::ValueError(SELECT_APP_OR_PREFIX_MSG);
    if (explore2_task->select_app() && !element->is_app())
        throw quorvancore::ValueError(SELECT_APP_MSG);

    if (element->is_app_prefix()) {
        // Stored before the event goes out, because the receiver is handed only this manager and
        // has to find the choice in it.
        explore2_result = std::make_shared<Explore2AppResult>(region, element->app_prefix);
        if (picking && events)
            events->on_connection_ok(this);
        return;
    }
    if (element->is_app()) {
        explore2_result =
            std::make_shared<Explore2AppResult>(region, element->app_prefix, element->app_meta);
        open_app_page_(*element);
        // A caller picking an app gets the choice too.
        if (picking && events)
            events->on_connection_ok(this);
        return;
    }
    // Reached only when no app or path is being picked, since the checks above throw for such
    // elements in both picking modes.
    logger.warning(QStringLiteral("Nothing to do with the selected element : ") +
                   element_type_name(element->element_type) + QStringLiteral(" ") +
                   element->name.value_or(QString()));
}

void ScoutAppsConnMgr::_on_cancel() {
    if (events)
        events->on_connection_cancel(this);
}

// One string for the whole process, created on first use. It is returned by reference, so an
// assignment changes the base for every manager.
QString& ScoutAppsConnMgr::hosting_base_for_tests_() {
    static QString base;
    return base;
}

QString ScoutAppsConnMgr::app_hosting_base_url() {
    QString base = hosting_base_for_tests_();
    if (base.isEmpty())
        base = quorvancore::CoreDef::APP_HOSTING_BASE_URL();
    // app_page_url() appends "apps/" directly, so without this slash the last step of the base
    // would run into it.
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

// The name "my app/1" gives the base followed by "apps/my%20app%2F1/": the slash is encoded too,
// so a name cannot add path steps.
QString ScoutAppsConnMgr::app_page_url(const QString& name, const QString& base) {
    // "." and ".." would be read as path steps even when encoded.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throw quorvancore::ValueError(QStringLiteral("The app name \"") + name +
                                      QStringLiteral("\" cannot be part of a page address"));
    return base + QStringLiteral("apps/") + QString::fromLatin1(QUrl::toPercentEncoding(name)) +
           QLatin1Char('/');
}

// An element without a name becomes an empty string, for which app_page_url() throws, so no signal
// is sent.
void ScoutAppsConnMgr::open_app_page_(const AppLocationTreeElement& element) {
    const QString name = element.name.value_or(QString());
    const QString url = app_page_url(name, app_hosting_base_url());
    signals_hub().on_open_app_web_page(name, url, k8s_region);
}

} // namespace quorvan::scout
