// SPDX-License-Identifier: GPL-3.0-or-later
// The worker strip at the head of a worker-bound source panel (the kind's picture and the
// connection's description, the region's ready workers, a help button) and its controller,
// which feeds the strip from the cloud worker manager and offers a launch when no worker fits.
#pragma once

#include "foundation/event_hub_macros.h"
#include "scout/scout_def.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class Form_scout_wn_widget;
} // namespace Ui

class QComboBox;
class QLabel;

namespace log_manager {
class Logger;
} // namespace log_manager

namespace quorvan {
class AlertBox;
class CloudAppManager;
class IconStore;
} // namespace quorvan

namespace quorvan::scout_worker_node {

// The worker picked in the strip changed.
#define QVN_SCOUT_WORKER_NODE_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)                    \
    EVENT_IGNORING_MORE(worker_node_changed, (), ())

// The strip's signal holder (not the connection manager's class of the same name).
class ScoutConnMgrEvents : public QObject {
    Q_OBJECT
public:
    explicit ScoutConnMgrEvents(QObject* parent = nullptr) : QObject(parent) {}

    QVN_EVENTS_MEMBERS(QVN_SCOUT_WORKER_NODE_EVENTS)

    template <class R>
    QMetaObject::Connection connect_worker_node_changed(R* receiver, void (R::*handler)()) {
        return connect(this, &ScoutConnMgrEvents::_on_worker_node_changed, receiver, handler);
    }
    template <class R> void disconnect_worker_node_changed(R* receiver, void (R::*handler)()) {
        disconnect(this, &ScoutConnMgrEvents::_on_worker_node_changed, receiver, handler);
    }

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(QVN_SCOUT_WORKER_NODE_EVENTS)
};

} // namespace quorvan::scout_worker_node

namespace quorvan::scout {

// A view: the combo's entries and an optional fixed worker are its only state.
class ScoutWorkerNodeWidget : public QWidget {
    Q_OBJECT
public:
    // Item data of the combo's first entry.
    static inline const QString PLEASE_SELECT = QStringLiteral("PLEASE_SELECT");

    explicit ScoutWorkerNodeWidget(QWidget* parent);
    ~ScoutWorkerNodeWidget() override;

    // Fixes the source to one worker: the combo is disabled for good; the next bind_nodes
    // selects it.
    void set_constant_node(const QString& node_uuid);
    // Refills the combo with the ready workers, keeps or picks the selection and emits
    // `events->_on_worker_node_changed` once, also when the refill fails midway.
    void bind_nodes(const QList<CloudNodePtr>& node_list,
                    const std::optional<QString>& extension_name = std::nullopt);
    // The chosen worker; null for "Please select" and an empty combo.
    CloudNodePtr get_current_node() const;
    // The entry text of a worker: "w1 (7.5GB free memory)".
    static QString node_text(const quorvancore::CloudNode& node);

    log_manager::Logger& logger;
    std::unique_ptr<AlertBox> alert_box;
    IconStore& icons;
    scout_worker_node::ScoutConnMgrEvents* const events;

    // The form's labels, which the manager writes the connection into.
    QLabel* conn_icon_label = nullptr;
    QLabel* conn_desc_label = nullptr;

    std::optional<QString> constant_node_uuid() const { return _constant_node_uuid; }

private:
    // Tests reach the form through it.
    friend struct ScoutWorkerNodeWidgetProbe;

    const std::unique_ptr<Ui::Form_scout_wn_widget> ui;

    void _set_current_node(const QString& node_uuid);
    void refill_(QComboBox& combo, const QList<CloudNodePtr>& node_list,
                 const std::optional<QString>& extension_name);
    void _create_event_handlers();
    void _on_selected_cloud_node_changed();
    void _on_cloud_worker_help_button();

    std::optional<QString> _constant_node_uuid = {};
    QPointer<QComboBox> combo_guard_;
};

// Controller of one source's strip. Not a Qt object; it listens to the cloud worker manager
// from construction until un_register_events() (or its destruction).
class ScoutWorkerNodeMgr {
public:
    ScoutWorkerNodeMgr(ScoutWorkerNodeWidget* wn_widget, CloudRegionPtr region,
                       DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                       std::optional<QString> node_uuid = std::nullopt);
    ~ScoutWorkerNodeMgr();
    ScoutWorkerNodeMgr(const ScoutWorkerNodeMgr&) = delete;
    ScoutWorkerNodeMgr& operator=(const ScoutWorkerNodeMgr&) = delete;

    // Fixes the strip to `node_uuid` when one is given, then loads the region's workers.
    void initialize();
    // Each showing of the source's panel: opens the launch dialog when no worker fits.
    void on_display();
    CloudNodePtr get_current_node() const;
    // Stops following the worker manager; a second call does nothing.
    void un_register_events();
    void set_header_icon_desc();

    // Whether an active worker fits the connection (its extension on a Kubernetes region).
    bool _has_active_and_correct_node() const;
    bool _requires_auto_launch() const { return !_has_active_and_correct_node(); }

    const QPointer<ScoutWorkerNodeWidget> wn_widget;
    const CloudRegionPtr region;
    const DefinedConnectionPtr conn;
    const Explore2TaskPtr explore2_task;
    const std::optional<QString> node_uuid;
    CloudAppManager& cloud_fleet_mgr;
    // The region's workers as last read; none before the first load.
    std::optional<QList<CloudNodePtr>> node_list = {};

private:
    void load_nodes_();
    std::optional<QString> extension_name_for_strip_() const;

    std::unique_ptr<QObject> context_;
    QMetaObject::Connection nodes_changed_connection_;
};

// The name some sources use for the controller.
using ScoutWorkerNodeWidgetMgr = ScoutWorkerNodeMgr;

} // namespace quorvan::scout
