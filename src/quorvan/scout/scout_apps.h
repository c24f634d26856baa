// SPDX-License-Identifier: GPL-3.0-or-later
// A Kubernetes region's app catalogue as a source: its prefixes and apps as a tree, an app
// opened as a web page in a tab, or the choice handed back to a caller picking an app.
#pragma once

#include "scout/scout_conn_base.h"
#include "scout/scout_nav_base.h"
#include "scout/scout_tree_nav_apps.h"

#include <QMetaObject>

#include <memory>

namespace Ui {
class Form_scout_apps_nav_widget;
}

namespace quorvan {
class EventHub;
}

namespace quorvan::scout {

class ScoutActionButtonsWidgetMgr;

class ScoutAppsConnNavWidget : public ScoutConnNavBaseWidget {
    Q_OBJECT
public:
    ScoutAppsConnNavWidget(QWidget* parent, Explore2TaskPtr explore2_task);
    ~ScoutAppsConnNavWidget() override;

    void _register_events() {}

    ScoutAppsTreeNavWidget* tree_nav_widget = nullptr;

private:
    const std::unique_ptr<Ui::Form_scout_apps_nav_widget> ui;
};

class ScoutAppsConnWidget : public ScoutConnBaseWidget {
    Q_OBJECT
public:
    ScoutAppsConnWidget(QWidget* parent, Explore2TaskPtr explore2_task)
        : ScoutConnBaseWidget(parent, std::move(explore2_task)) {}

    ScoutAppsConnNavWidget* apps_navigation_widget() const;

protected:
    void create_widgets() override;
    void create_navigation_widgets(QSplitter* parent) override;
};

class ScoutAppsConnMgr : public ScoutConnMgr {
public:
    static inline const QString SELECT_APP_OR_PREFIX_MSG =
        QStringLiteral("You must select app or app prefix");
    static inline const QString SELECT_APP_MSG = QStringLiteral("You must select app");
    static inline const QString NOT_K8S_MSG =
        QStringLiteral("The app catalogue needs a Kubernetes region");

    // Throws AssertionError (with NOT_K8S_MSG) unless the connection's region is a K8sRegion.
    ScoutAppsConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                     QWidget* conn_holder_widget);
    ~ScoutAppsConnMgr() override;

    // The application event hub every instance opens pages through.
    static EventHub& signals_hub();
    // The page of the app `name` under `base` (which ends with "/"): the name is one
    // percent-encoded path segment. Throws ValueError for a name that cannot be one.
    static QString app_page_url(const QString& name, const QString& base);
    // The app-hosting base, one address for the whole system, with a final "/".
    static QString app_hosting_base_url();

    ScoutConnBaseWidget* create_conn_widget() override;
    void on_display() override {}
    void refresh() override;
    void _un_register_events() override;

    void _register_events();
    void _on_nav_element_selected(const AppLocationTreeElementPtr& element);
    void _on_nav_element_double_clicked(const AppLocationTreeElementPtr& element);
    // Throws ValueError when the selection does not fit a picking mode.
    void _on_ok();
    void _on_cancel();

    ScoutAppsConnWidget* apps_conn_widget() const;

    quorvancore::K8sRegionPtr k8s_region;
    std::unique_ptr<AppsTreeNavWidgetMgr> tree_nav_widget_mgr;
    std::unique_ptr<ScoutActionButtonsWidgetMgr> action_buttons_widget_mgr;

private:
    friend struct ScoutAppsConnMgrProbe;
    // Where tests serve the apps from; empty for the system's own address.
    static QString& hosting_base_for_tests_();
    void open_app_page_(const AppLocationTreeElement& element);

    QMetaObject::Connection selected_connection_;
    QMetaObject::Connection double_clicked_connection_;
    QMetaObject::Connection ok_connection_;
    QMetaObject::Connection cancel_connection_;
};

} // namespace quorvan::scout
