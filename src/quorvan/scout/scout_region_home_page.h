// SPDX-License-Identifier: GPL-3.0-or-later
// The landing page of a region in the explorer: its name and icon, and the buttons New
// Connection, New Worker and View Models.
#pragma once

#include "scout/scout_def.h"

#include <QObject>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace quorvan::scout {

class ScoutRegionHomePageWidgetEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const CloudRegionPtr&)>;
    using QObject::QObject;

    // `context` ends the connection when it is destroyed.
    void connect_view_models(QObject* context, Handler handler);
    void connect_new_connection_request(QObject* context, Handler handler);

signals:
    void _on_view_models(quorvan::scout::CloudRegionPtr region);
    void _on_new_connection_request(quorvan::scout::CloudRegionPtr region);
};

class ScoutRegionHomePageWidget : public QWidget {
    Q_OBJECT
public:
    ScoutRegionHomePageWidget(QWidget* parent, CloudRegionPtr region,
                              Explore2TaskPtr explore2_task);

    const CloudRegionPtr region;
    const Explore2TaskPtr explore2_task;
    ScoutRegionHomePageWidgetEvents* const events;
    QLabel* region_icon_label = nullptr;
    QLabel* region_name_label = nullptr;
    QPushButton* new_connection_button = nullptr;
    QPushButton* new_worker_button = nullptr;
    QPushButton* view_models_button = nullptr;

private:
    void on_new_worker_();
};

} // namespace quorvan::scout
