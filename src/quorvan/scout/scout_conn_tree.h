// SPDX-License-Identifier: GPL-3.0-or-later
// The explorer's connection tree: the widget (regions, their "New Worker" item and their saved
// connections in folders) and the manager that draws it from the panel's connection groups.
#pragma once

#include "foundation/event_hub_macros.h"
#include "scout/scout_def.h"

#include "outline/outline_model_catalogue.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class Form_scout_conn_tree_widget;
}

namespace quorvan {
class QVNTreeView;
}

namespace quorvan::scout {

// Clicks on an item of the connection tree.
#define QVN_SCOUT_CONN_TREE_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)                      \
    EVENT(conn_tree_item_right_clicked, (const quorvan::ExploreConnTreeElementPtr& tree_element),  \
          (tree_element))                                                                          \
    EVENT(conn_tree_item_clicked, (const quorvan::ExploreConnTreeElementPtr& tree_element),        \
          (tree_element))

class ScoutConnTreeWidgetEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const ExploreConnTreeElementPtr&)>;
    using QObject::QObject;

    QVN_EVENTS_MEMBERS(QVN_SCOUT_CONN_TREE_EVENTS)

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(QVN_SCOUT_CONN_TREE_EVENTS)
};

class ScoutConnTreeWidget : public QWidget {
    Q_OBJECT
public:
    explicit ScoutConnTreeWidget(QWidget* parent);
    ~ScoutConnTreeWidget() override;

    void bind_conn_tree(const QList<ExploreConnTreeElementPtr>& elements);
    // Selects the first element whose uuid is `conn_uuid` (a prefix is not enough: another
    // element's uuid may begin with it); nothing when none is.
    void mark_as_selected(const QString& conn_uuid);
    CloudRegionPtr current_region() const;
    // The elements of the last bind.
    QList<ExploreConnTreeElementPtr> root_elements() const;

    QVNTreeView* conn_tree_view = nullptr;
    const std::unique_ptr<ScoutConnTreeWidgetEvents> events;

private:
    const std::unique_ptr<Ui::Form_scout_conn_tree_widget> ui;

    void _on_tree_view_item_click(const QModelIndex& index);
    void _on_tree_view_item_right_clicked(const QPoint& event);
};

// Turns one group's allowed connections into tree elements.
class ScoutDefinedConnectionConnTreeElementConverter {
public:
    QList<ExploreConnTreeElementPtr> convert(const QList<DefinedConnectionPtr>& conn_list,
                                             const CloudRegionPtr& region,
                                             bool show_in_a_branch = true) const;

private:
    static void _insert_tree(const ExploreConnTreeElementPtr& root,
                             const DefinedConnectionPtr& conn, const QString& key);
};

class ScoutConnTreeWidgetMgr {
public:
    ScoutConnTreeWidgetMgr(ScoutConnTreeWidget* conn_tree_widget, Explore2TaskPtr explore2_task);

    void show(const QList<std::shared_ptr<ScoutDefinedConnectionGroup>>& conn_groups);
    CloudRegionPtr current_region() const;

    ScoutConnTreeWidget* const conn_tree_widget;
    const Explore2TaskPtr explore2_task;
    const ScoutDefinedConnectionConnTreeElementConverter converter{};

private:
    QList<DefinedConnectionPtr>
    _get_filtered_conn_list(const ScoutDefinedConnectionGroup& conn_group) const;
};

} // namespace quorvan::scout
