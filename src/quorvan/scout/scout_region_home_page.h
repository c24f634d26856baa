// SPDX-License-Identifier: GPL-3.0-or-later
// The landing page of a region in the explorer: its icon and name over three sections,
// Connections, Workers and Models, each with its button (shown only when loading data).
#pragma once

#include "foundation/event_hub_macros.h"
#include "scout/scout_def.h"

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class Form_scout_region_home_page_widget;
}

namespace quorvan {
class CloudAppManager;
}

namespace quorvan::scout {

// The region page's two buttons.
#define QVN_SCOUT_REGION_HOME_PAGE_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)               \
    EVENT_IGNORING_MORE(view_models, (const quorvan::scout::CloudRegionPtr& region), (region))     \
    EVENT_IGNORING_MORE(new_connection_request, (const quorvan::scout::CloudRegionPtr& region),    \
                        (region))

class ScoutRegionHomePageWidgetEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const CloudRegionPtr&)>;
    using QObject::QObject;

    QVN_EVENTS_MEMBERS(QVN_SCOUT_REGION_HOME_PAGE_EVENTS)

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(QVN_SCOUT_REGION_HOME_PAGE_EVENTS)
};

class ScoutRegionHomePageWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int ICON_SIZE = 50;

    // Throws AssertionError when the worker service does not exist yet.
    ScoutRegionHomePageWidget(QWidget* parent, CloudRegionPtr region,
                              Explore2TaskPtr explore2_task);
    ~ScoutRegionHomePageWidget() override;

    const CloudRegionPtr region;
    const Explore2TaskPtr explore2_task;
    CloudAppManager& cloud_fleet_mgr;
    ScoutRegionHomePageWidgetEvents* const events;

    void _initialize();
    void _register_events();
    void _on_new_worker();
    void _on_view_models();
    void _on_new_connection_request();

private:
    // Tests reach the form through it.
    friend struct ScoutRegionHomePageWidgetProbe;

    const std::unique_ptr<Ui::Form_scout_region_home_page_widget> ui;
};

} // namespace quorvan::scout
