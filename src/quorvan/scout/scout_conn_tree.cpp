// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_conn_tree.h"

#include "outline/outline_model.h"
#include "sdk/sources/defined_conn.h"

#include "scout/ui_form_scout_conn_tree_widget.h"

#include <QItemSelectionModel>
#include <QVBoxLayout>

namespace quorvan::scout {

// Shows saved connections as a tree and reports clicks on its elements through an event object. A
// redraw starts in the manager's show, which filters the connection groups by the explorer's task,
// has the converter turn what is left into elements, and hands the result to the widget. The
// widget puts those elements into a new outline model, replaces the old one and reselects what was
// selected. Lookups go the other way, from a model index through its node to the element. Before
// the first bind the view has no model, so the lookups allow for that.
ScoutConnTreeWidget::ScoutConnTreeWidget(QWidget* parent)
    : QWidget(parent), events(std::make_unique<ScoutConnTreeWidgetEvents>()),
      ui(std::make_unique<Ui::Form_scout_conn_tree_widget>()) {
    ui->setupUi(this);
    conn_tree_view = new QVNTreeView(this);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(conn_tree_view->sizePolicy().hasHeightForWidth());
    conn_tree_view->setSizePolicy(policy);
    conn_tree_view->setObjectName(QStringLiteral("conn_tree_view"));
    conn_tree_view->setHeaderHidden(false);
    // The view emits customContextMenuRequested under this policy alone, and the second connect
    // below depends on that signal.
    conn_tree_view->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->verticalLayout->addWidget(conn_tree_view);
    connect(conn_tree_view, &QTreeView::clicked, this,
            &ScoutConnTreeWidget::_on_tree_view_item_click);
    connect(conn_tree_view, &QWidget::customContextMenuRequested, this,
            &ScoutConnTreeWidget::_on_tree_view_item_right_clicked);
}

// Defined here because the header merely forward-declares the form class, and unique_ptr needs the
// complete type to delete it.
ScoutConnTreeWidget::~ScoutConnTreeWidget() = default;

namespace {

// Returns null both when the index has no node and when the node refers to something other than a
// connection element, so callers need a single test.
ExploreConnTreeElementPtr element_at(const QModelIndex& index) {
    TreeNode* node = OutlineModel::get_node(index);
    if (!node)
        return nullptr;
    return std::dynamic_pointer_cast<ExploreConnTreeElement>(node->ref);
}

} // namespace

void ScoutConnTreeWidget::_on_tree_view_item_click(const QModelIndex& index) {
    if (ExploreConnTreeElementPtr element = element_at(index))
        events->on_conn_tree_item_clicked(element);
}

void ScoutConnTreeWidget::_on_tree_view_item_right_clicked(const QPoint& event) {
    // The signal's position is in viewport coordinates, which is what indexAt expects, so it needs
    // no mapping.
    if (ExploreConnTreeElementPtr element = element_at(conn_tree_view->indexAt(event)))
        events->on_conn_tree_item_right_clicked(element);
}

void ScoutConnTreeWidget::bind_conn_tree(const QList<ExploreConnTreeElementPtr>& elements) {
    // The selection is remembered by uuid because model indexes do not outlive the model they came
    // from.
    QString current_uuid;
    if (QItemSelectionModel* selection = conn_tree_view->selectionModel()) {
        const QModelIndexList selected = selection->selectedIndexes();
        if (!selected.isEmpty())
            if (ExploreConnTreeElementPtr element = element_at(selected.first()))
                current_uuid = element->uuid;
    }
    // The qualified call fetches the model as the view holds it; on the first bind it is null, and
    // deleting null does nothing.
    QAbstractItemModel* previous = conn_tree_view->QTreeView::model();
    conn_tree_view->setModel(new ExploreConnOutlineModel(conn_tree_view, elements));
    // A view does not own its model, so the old one is freed here, after setModel has moved the
    // view off it.
    delete previous;
    conn_tree_view->expandAll();
    if (!current_uuid.isEmpty())
        mark_as_selected(current_uuid);
}

void ScoutConnTreeWidget::mark_as_selected(const QString& conn_uuid) {
    const OutlineModel* model = conn_tree_view->model();
    const std::optional<QModelIndex> index = model ? model->find_by_uuid(conn_uuid) : std::nullopt;
    if (!index)
        return;
    conn_tree_view->selectionModel()->select(*index, QItemSelectionModel::SelectCurrent);
}

CloudRegionPtr ScoutConnTreeWidget::current_region() const {
    // Goes by the view's current index, not by its selection.
    const ExploreConnTreeElementPtr element = element_at(conn_tree_view->currentIndex());
    return element ? element->region : nullptr;
}

QList<ExploreConnTreeElementPtr> ScoutConnTreeWidget::root_elements() const {
    auto* model = qobject_cast<ExploreConnOutlineModel*>(conn_tree_view->QTreeView::model());
    return model ? model->root_elements : QList<ExploreConnTreeElementPtr>();
}

QList<ExploreConnTreeElementPtr> ScoutDefinedConnectionConnTreeElementConverter::convert(
    const QList<DefinedConnectionPtr>& conn_list, const CloudRegionPtr& region,
    bool show_in_a_branch) const {
    QList<ExploreConnTreeElementPtr> out;
    // In a branch, the region becomes one root whose first child is the launch item, even when the
    // list is empty. Otherwise the connections themselves are the top level, with their keys left
    // unsplit.
    if (show_in_a_branch) {
        ExploreConnTreeElementPtr root = ExploreConnTreeElement::create_region_element(region);
        root->sub_elements << ExploreConnTreeElement::create_launch_new_element(region);
        for (const DefinedConnectionPtr& conn : conn_list)
            _insert_tree(root, conn, conn->key());
        out << root;
        return out;
    }
    for (const DefinedConnectionPtr& conn : conn_list)
        out << ExploreConnTreeElement::create_from_defined_connection(conn->key(), *conn);
    return out;
}

// Walks the key's folders from the root, creating those that are missing, then appends the
// connection. With key "sales/eu/orders" the loop handles "sales" and "eu", and "orders" becomes
// the leaf. A key without a slash goes directly under the root.
void ScoutDefinedConnectionConnTreeElementConverter::_insert_tree(
    const ExploreConnTreeElementPtr& root, const DefinedConnectionPtr& conn, const QString& key) {
    const QStringList segments = key.split(QLatin1Char('/'));
    ExploreConnTreeElementPtr current = root;
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        ExploreConnTreeElementPtr next;
        for (const ExploreConnTreeElementPtr& child : current->sub_elements) {
            if (child->name == segments[i]) {
                next = child;
                break;
            }
        }
        if (!next) {
            next = std::make_shared<ExploreConnTreeElement>(segments[i], conn->region(),
                                                            ExploreConnTreeElementType::DIRECTORY);
            current->sub_elements << next;
        }
        current = next;
    }
    // split returns at least one segment, even for an empty key, so last() is valid. The leaf is
    // appended without a lookup, so two connections with equal keys both appear.
    current->sub_elements << ExploreConnTreeElement::create_from_defined_connection(segments.last(),
                                                                                    *conn);
}

ScoutConnTreeWidgetMgr::ScoutConnTreeWidgetMgr(ScoutConnTreeWidget* conn_tree_widget_,
                                               Explore2TaskPtr explore2_task_)
    : conn_tree_widget(conn_tree_widget_), explore2_task(std::move(explore2_task_)) {}

QList<DefinedConnectionPtr>
ScoutConnTreeWidgetMgr::_get_filtered_conn_list(const ScoutDefinedConnectionGroup& group) const {
    QList<DefinedConnectionPtr> out;
    for (const DefinedConnectionPtr& conn : group.conn_list()) {
        // A task that saves needs a writable target, so read-only connections are dropped before
        // their kind is tested.
        if (explore2_task->can_write() && !conn->can_write())
            continue;
        if (explore2_task->conn_allowed(*conn))
            out << conn;
    }
    return out;
}

// Group order is kept at the top level, and a group whose connections are all filtered out still
// shows its region when it is drawn as a branch.
void ScoutConnTreeWidgetMgr::show(
    const QList<std::shared_ptr<ScoutDefinedConnectionGroup>>& conn_groups) {
    QList<ExploreConnTreeElementPtr> elements;
    for (const auto& group : conn_groups)
        elements << converter.convert(_get_filtered_conn_list(*group), group->region,
                                      group->show_in_a_branch);
    conn_tree_widget->bind_conn_tree(elements);
}

CloudRegionPtr ScoutConnTreeWidgetMgr::current_region() const {
    return conn_tree_widget->current_region();
}

} // namespace quorvan::scout
