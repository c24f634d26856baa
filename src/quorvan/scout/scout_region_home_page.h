// SPDX-License-Identifier: GPL-3.0-or-later
// The landing page of a region in the explorer: its icon and name over three sections,
// Connections, Workers and Models, each with its button (shown only when loading data).
#pragma once

#include "scout/scout_def.h"

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace Ui {
class Form_scout_region_home_page_widget;
}

namespace quorvan {
class CloudAppManager;
}

namespace quorvan::scout {

class ScoutRegionHomePageWidgetEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const CloudRegionPtr&)>;
    using QObject::QObject;

    // `context` ends the connection when it is destroyed.
    QMetaObject::Connection connect_view_models(QObject* context, Handler handler);
    QMetaObject::Connection connect_new_connection_request(QObject* context, Handler handler);
    // Further arguments are accepted and ignored.
    template <class... Ignored> void on_view_models(const CloudRegionPtr& region, Ignored&&...) {
        emit _on_view_models(region);
    }
    template <class... Ignored>
    void on_new_connection_request(const CloudRegionPtr& region, Ignored&&...) {
        emit _on_new_connection_request(region);
    }

signals:
    void _on_view_models(quorvan::scout::CloudRegionPtr region);
    void _on_new_connection_request(quorvan::scout::CloudRegionPtr region);
};

class ScoutRegionHomePageWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int ICON_SIZE = 50;

    // Throws AssertionError when the worker service does not exist yet.
    ScoutRegionHomePageWidget(QWidget* parent, CloudRegionPtr region,
                              Explore2TaskPtr explore2_task);
    ~ScoutRegionHomePageWidget() override;

    const std::unique_ptr<Ui::Form_scout_region_home_page_widget> ui;
    const CloudRegionPtr region;
    const Explore2TaskPtr explore2_task;
    CloudAppManager& cloud_fleet_mgr;
    ScoutRegionHomePageWidgetEvents* const events;
    // The form's widgets that callers press.
    QLabel* region_icon_label = nullptr;
    QLabel* region_name_label = nullptr;
    QPushButton* new_connection_button = nullptr;
    QPushButton* new_worker_button = nullptr;
    QPushButton* view_models_button = nullptr;

    void _initialize();
    void _register_events();
    void _on_new_worker();
    void _on_view_models();
    void _on_new_connection_request();
};

} // namespace quorvan::scout
