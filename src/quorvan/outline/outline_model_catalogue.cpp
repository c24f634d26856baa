// SPDX-License-Identifier: GPL-3.0-or-later
#include "outline/outline_model_catalogue.h"

#include "feedback/icon_store.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/defined_conn.h"

#include <array>

namespace quorvan {

namespace {

// Supplies the concrete rows and columns of five trees: connections, model locations, app
// locations, workflows and task dependencies. Constructors and factories fill the elements, and
// each model hands its root elements to the shared base, which builds the nodes. When a view asks
// for a cell, the index leads to the node, the node to its element, and the answer is chosen by
// role and column; an invalid variant means there is nothing to show. The uuid is answered under
// `WhatsThisRole` in whatever column is asked, which is what `find_by_uuid` searches.
template <size_t N> QString name_from(const std::array<const char*, N>& names, int value) {
    return (value >= 0 && size_t(value) < N) ? QString::fromLatin1(names[size_t(value)])
                                             : QString();
}

// A missing icon becomes an invalid variant rather than a variant holding an empty icon, so the
// view sees no decoration at all.
QVariant icon_value(const std::optional<QIcon>& icon) {
    return icon ? QVariant(*icon) : QVariant();
}

// The header text of `section` from the horizontal display headers; nothing otherwise.
QVariant horizontal_header(const QStringList& headers, int section, Qt::Orientation orientation,
                           int role) {
    // The range is tested before `at`, which must not be given a position outside the list. With
    // the explorer's single header, section 0 gets its text and section 1 an invalid variant.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= headers.size())
        return {};
    return headers.at(section);
}

// The cast is unchecked, so `Element` must be the element class of the model that made the index.
// `TreeNodeOf` keeps to this by building nodes from typed elements and refusing others in
// `add_child`. A node without an element also yields null, so callers need one test for both
// cases.
template <class Element> const Element* element_at(const QModelIndex& index) {
    if (!index.isValid())
        return nullptr;
    TreeNode* node = OutlineModel::get_node(index);
    return node ? static_cast<const Element*>(node->ref.get()) : nullptr;
}

} // namespace

QVariant location_cell(const QModelIndex& index, int role, const TreeElement& element,
                       const std::optional<QString>& name, bool is_folder, bool is_leaf,
                       const QIcon& leaf_icon) {
    // Answered before the column test, so a search by uuid works from any column, while text and
    // icon belong to column 0 alone.
    if (role == Qt::WhatsThisRole)
        return element.uuid;
    if (index.column() != 0)
        return {};
    if (role == Qt::DisplayRole)
        return name ? QVariant(*name) : QVariant();
    if (role == Qt::DecorationRole) {
        // The folder test comes first, so an element flagged as both shows the folder icon; one
        // that is neither falls through and has no icon.
        if (is_folder)
            return icons_glbl().folder_mini_icon();
        if (is_leaf)
            return leaf_icon;
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Explorer connection tree

QString element_type_name(ExploreConnTreeElementType type) {
    // The enumerator's value is the position in this array, so the two orders must stay the same;
    // an enumerator inserted in the middle shifts every name after it. Value 2 gives "REGION",
    // while a value of 9 or below 0 gives a null string.
    static constexpr std::array<const char*, 9> names = {
        "WORKER_CONNECTION",   "LOCAL_FILES_CONNECTION", "REGION", "LAUNCH_NEW", "DIRECTORY",
        "STANDARD_CONNECTION", "EXTERNAL_SERVICE",       "MODELS", "APPS"};
    return name_from(names, int(type));
}

ExploreConnTreeElement::ExploreConnTreeElement(const QString& name_,
                                               quorvancore::CloudRegionPtr region_,
                                               ExploreConnTreeElementType element_type_,
                                               const ExploreConnTreeElementOptions& o)
    : TreeElement(o.uuid, o.disabled), name(name_), region(std::move(region_)),
      element_type(element_type_), node_instance_id(o.node_instance_id),
      sub_elements(o.sub_elements), icon(o.icon), editable(o.editable) {
    // Keeps the rule that a worker element has a `node_instance_id`, so later code can count on it
    // at construction. Throwing here means no element is made; other types may leave the id out.
    if (is_worker_connection() && !node_instance_id)
        throw quorvancore::ValueError(
            QStringLiteral("node_instance_id must be provided for worker connection"));
}

// These tests compare one `element_type` field, so at most one of them holds for an element.
bool ExploreConnTreeElement::is_standard_connection() const {
    return element_type == ExploreConnTreeElementType::STANDARD_CONNECTION;
}
bool ExploreConnTreeElement::is_worker_connection() const {
    return element_type == ExploreConnTreeElementType::WORKER_CONNECTION;
}
bool ExploreConnTreeElement::is_local_files_connection() const {
    return element_type == ExploreConnTreeElementType::LOCAL_FILES_CONNECTION;
}
bool ExploreConnTreeElement::is_models() const {
    return element_type == ExploreConnTreeElementType::MODELS;
}
bool ExploreConnTreeElement::is_apps() const {
    return element_type == ExploreConnTreeElementType::APPS;
}
bool ExploreConnTreeElement::is_external_service() const {
    return element_type == ExploreConnTreeElementType::EXTERNAL_SERVICE;
}
bool ExploreConnTreeElement::is_launch_new() const {
    return element_type == ExploreConnTreeElementType::LAUNCH_NEW;
}
bool ExploreConnTreeElement::is_region() const {
    return element_type == ExploreConnTreeElementType::REGION;
}

ExploreConnTreeElementPtr
ExploreConnTreeElement::create_launch_new_element(const quorvancore::CloudRegionPtr& region) {
    // One text for every region made a rebuilt tree select the first region's item.
    const QString uuid =
        region ? LAUNCH_NEW_UUID + QLatin1Char('_') + region->uuid().toString(QUuid::WithoutBraces)
               : LAUNCH_NEW_UUID;
    // The region may be null on this path: the element then carries no region and uses the bare
    // `LAUNCH_NEW_UUID`.
    return std::make_shared<ExploreConnTreeElement>(
        QStringLiteral("New Worker"), region, ExploreConnTreeElementType::LAUNCH_NEW,
        ExploreConnTreeElementOptions{.uuid = uuid, .icon = icons_glbl().launch_icon()});
}

// `region` must not be null, since its name and uuid are read straight away. Reusing the region's
// uuid lets a rebuilt tree find the same row again.
ExploreConnTreeElementPtr
ExploreConnTreeElement::create_region_element(const quorvancore::CloudRegionPtr& region) {
    return std::make_shared<ExploreConnTreeElement>(
        region->long_name(), region, ExploreConnTreeElementType::REGION,
        ExploreConnTreeElementOptions{.uuid = region->uuid().toString(QUuid::WithoutBraces),
                                      .icon = icons_glbl().get_icon_by_region(region)});
}

ExploreConnTreeElementPtr
ExploreConnTreeElement::create_from_defined_connection(const QString& name,
                                                       const quorvancore::DefinedConnection& conn) {
    using T = ExploreConnTreeElementType;
    // The kind is settled in two passes: a worker node replaces this default first, then the chain
    // below may replace the kind once more. A connection that matches nothing stays standard.
    T kind = T::STANDARD_CONNECTION;
    bool disabled = false;
    if (conn.is_worker_node()) {
        kind = T::WORKER_CONNECTION;
        // A worker that is not ready is still listed, but `flags` makes its row neither enabled
        // nor selectable. The value survives even if the chain below changes the kind.
        disabled = !conn.ready();
    }
    std::optional<QIcon> icon;
    // This icon by connection type is a starting value. The service branches below overwrite it,
    // so it remains for workers, standard connections and local files.
    if (const auto conn_type = conn.conn_type())
        icon = icons_glbl().get_icon_by_conn_type(*conn_type);
    const IconStore& icons = icons_glbl();
    // The first match wins, so the order decides for a connection that answers yes to several
    // questions: one that is both a model and an app connection becomes `MODELS`.
    if (conn.is_model_connection()) {
        kind = T::MODELS;
        icon = icons.model_icon();
    } else if (conn.is_app_connection()) {
        kind = T::APPS;
        icon = icons.apps_icon();
    } else if (conn.is_workflow_connection()) {
        kind = T::EXTERNAL_SERVICE;
        icon = icons.airflow_icon();
    } else if (conn.is_experiment_connection()) {
        kind = T::EXTERNAL_SERVICE;
        icon = icons.mlflow_icon();
    } else if (conn.is_observability_connection()) {
        kind = T::EXTERNAL_SERVICE;
        icon = icons.grafana_icon();
    } else if (conn.is_local_files()) {
        // Changes the kind alone and keeps the icon found by connection type, or none.
        kind = T::LOCAL_FILES_CONNECTION;
    }
    // If the kind is still `WORKER_CONNECTION` and the connection has no `node_instance_id`, the
    // constructor's `ValueError` passes on to the caller.
    return std::make_shared<ExploreConnTreeElement>(
        name, conn.region(), kind,
        ExploreConnTreeElementOptions{.uuid = conn.uuid(),
                                      .node_instance_id = conn.node_instance_id(),
                                      .icon = icon,
                                      .disabled = disabled,
                                      .editable = conn.editable()});
}

// The base constructor builds the nodes for all roots and their subtrees at once. Changing
// `root_elements` afterwards adds no rows by itself; rows change through `add_child`,
// `refresh_children` and `delete_node`.
ExploreConnOutlineModel::ExploreConnOutlineModel(QObject* parent,
                                                 QList<ExploreConnTreeElementPtr> roots)
    : OutlineModelOf(parent, std::move(roots)) {}

// The same count holds at every level, whatever the parent. `OutlineModel::index` checks columns
// against it, so a smaller value makes the cells beyond it unreachable.
int ExploreConnOutlineModel::columnCount(const QModelIndex&) const {
    return COLUMN_COUNT;
}

QVariant ExploreConnOutlineModel::data(const QModelIndex& index, int role) const {
    const auto* e = element_at<ExploreConnTreeElement>(index);
    if (!e)
        return {};
    if (role == Qt::WhatsThisRole)
        return e->uuid;
    // Sits after the uuid answer on purpose: other columns show nothing but can still be searched
    // by uuid.
    if (index.column() != COLUMN_INDEX_NAME)
        return {};
    if (role == Qt::DisplayRole)
        return e->name;
    if (role == Qt::DecorationRole)
        return icon_value(e->icon);
    return {};
}

QVariant ExploreConnOutlineModel::headerData(int section, Qt::Orientation orientation,
                                             int role) const {
    return horizontal_header({HEADER_COLUMN_NAME_TEXT}, section, orientation, role);
}

// ---------------------------------------------------------------------------------------------
// Model location tree

QString element_type_name(ModelLocationTreeElementType type) {
    static constexpr std::array<const char*, 4> names = {"PREFIX", "PREFIX_PART", "MODEL",
                                                         "LOADING"};
    return name_from(names, int(type));
}

ModelLocationTreeElement::ModelLocationTreeElement(const ModelLocationTreeElementInit& init)
    : LocationTreeElement(init.name, init.sub_elements), model_prefix(init.model_prefix),
      model_meta(init.model_meta), model_meta_version(init.model_meta_version) {
    // Runs in the body because its arguments read members that must be initialised first. An unset
    // meta or prefix is passed as `nullopt` instead of being dereferenced, and the last argument
    // is the message for an element given no name, meta or prefix.
    build_(model_meta ? std::optional(model_meta->name) : std::nullopt,
           model_prefix ? std::optional(model_prefix->key) : std::nullopt,
           QStringLiteral("name or model_meta or model_prefix must be assigned"));
}

ModelLocationOutlineModel::ModelLocationOutlineModel(QObject* parent,
                                                     QList<ModelLocationTreeElementPtr> roots)
    : LocationOutlineModel(parent, std::move(roots)) {}

// Read from the icon store on each call and not kept, so nothing is loaded while the model is
// being constructed.
QIcon ModelLocationOutlineModel::leaf_icon() const {
    return icons_glbl().model_icon();
}

// ---------------------------------------------------------------------------------------------
// App location tree

QString element_type_name(AppLocationTreeElementType type) {
    static constexpr std::array<const char*, 4> names = {"PREFIX", "PREFIX_PART", "APP", "LOADING"};
    return name_from(names, int(type));
}

AppLocationTreeElement::AppLocationTreeElement(const AppLocationTreeElementInit& init)
    : LocationTreeElement(init.name, init.sub_elements), app_prefix(init.app_prefix),
      app_meta(init.app_meta), app_meta_version(init.app_meta_version) {
    // Follows the same pattern as the model location element: the names are taken from the members
    // just initialised, with `nullopt` for an unset one.
    build_(app_meta ? std::optional(app_meta->name) : std::nullopt,
           app_prefix ? std::optional(app_prefix->key) : std::nullopt,
           QStringLiteral("name or app_meta or app_prefix must be assigned"));
}

AppLocationTreeElementPtr AppLocationTreeElement::create_loading_element() {
    auto e =
        std::make_shared<AppLocationTreeElement>(AppLocationTreeElementInit{.name = LOADING_TEXT});
    // Written after construction so that these values stand whatever `build_` chose. With
    // `disabled` set, the row cannot be selected and the tree view ignores presses on it.
    // `refresh_children` drops such a placeholder with the other sub-nodes when the real rows
    // arrive.
    e->element_type = AppLocationTreeElementType::LOADING;
    e->disabled = true;
    return e;
}

AppLocationOutlineModel::AppLocationOutlineModel(QObject* parent,
                                                 QList<AppLocationTreeElementPtr> roots)
    : LocationOutlineModel(parent, std::move(roots)) {}

QIcon AppLocationOutlineModel::leaf_icon() const {
    return icons_glbl().apps_icon();
}

// ---------------------------------------------------------------------------------------------
// Workflow tree

QString element_type_name(WorkflowTreeElementType type) {
    static constexpr std::array<const char*, 2> names = {"DAG", "FOLDER"};
    return name_from(names, int(type));
}

// The base is given no uuid and draws a random one, so two elements made for the same `key` have
// different uuids. A uuid kept from an earlier element does not lead to its rebuilt counterpart.
WorkflowTreeElement::WorkflowTreeElement(const QString& key_, const QString& name_,
                                         WorkflowTreeElementType element_type_,
                                         QList<WorkflowTreeElementPtr> sub_elements_)
    : TreeElement(), key(key_), name(name_), element_type(element_type_),
      sub_elements(std::move(sub_elements_)) {}

WorkflowOutlineModel::WorkflowOutlineModel(QObject* parent, QList<WorkflowTreeElementPtr> roots)
    : OutlineModelOf(parent, std::move(roots)) {}

int WorkflowOutlineModel::columnCount(const QModelIndex&) const {
    return COLUMN_COUNT;
}

QVariant WorkflowOutlineModel::data(const QModelIndex& index, int role) const {
    const auto* e = element_at<WorkflowTreeElement>(index);
    if (!e)
        return {};
    if (role == Qt::WhatsThisRole)
        return e->uuid;
    if (role == Qt::DisplayRole) {
        if (index.column() == COLUMN_INDEX_KEY)
            return e->key;
        if (index.column() == COLUMN_INDEX_NAME)
            return e->name;
        return {};
    }
    // The icon goes with the key column alone, so a row shows it once and not beside the name as
    // well.
    if (role == Qt::DecorationRole && index.column() == COLUMN_INDEX_KEY) {
        if (e->element_type == WorkflowTreeElementType::FOLDER)
            return icons_glbl().folder_mini_icon();
        if (e->element_type == WorkflowTreeElementType::DAG)
            return icons_glbl().airflow_icon();
    }
    return {};
}

QVariant WorkflowOutlineModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    // The list order must agree with the `COLUMN_INDEX_` constants: headers are picked by
    // position, cells by constant. If they differ, titles stand over the wrong columns.
    return horizontal_header({HEADER_COLUMN_KEY, HEADER_COLUMN_NAME}, section, orientation, role);
}

// ---------------------------------------------------------------------------------------------
// Task dependency tree

TaskDependencyTreeElement::TaskDependencyTreeElement(int execution_order_, const QString& name_,
                                                     const QString& sampling_description_,
                                                     std::optional<QString> uuid_,
                                                     QList<TaskDependencyTreeElementPtr> subs)
    : TreeElement(std::move(uuid_)), execution_order(execution_order_), name(name_),
      sampling_description(sampling_description_), sub_elements(std::move(subs)) {}

TaskDependencyOutlineModel::TaskDependencyOutlineModel(QObject* parent,
                                                       QList<TaskDependencyTreeElementPtr> roots)
    : OutlineModelOf(parent, std::move(roots)) {}

int TaskDependencyOutlineModel::columnCount(const QModelIndex&) const {
    return COLUMN_COUNT;
}

QVariant TaskDependencyOutlineModel::data(const QModelIndex& index, int role) const {
    const auto* e = element_at<TaskDependencyTreeElement>(index);
    if (!e)
        return {};
    if (role == Qt::WhatsThisRole)
        return e->uuid;
    // Tasks have no icon or other extra role, so the switch below deals with text alone.
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case COLUMN_INDEX_EXECUTION_ORDER:
        // Returned as an integer, not as text, so a sorting proxy compares numbers and puts 10
        // after 9.
        return e->execution_order;
    case COLUMN_INDEX_NAME:
        return e->name;
    case COLUMN_INDEX_SAMPLING:
        return e->sampling_description;
    default:
        return {};
    }
}

QVariant TaskDependencyOutlineModel::headerData(int section, Qt::Orientation orientation,
                                                int role) const {
    // As in the workflow tree, the position in this list is the column number, so a new column
    // needs its header here, its constant, its case in `data` and a higher `COLUMN_COUNT`.
    return horizontal_header(
        {HEADER_COLUMN_EXECUTION_ORDER, HEADER_COLUMN_NAME, HEADER_COLUMN_SAMPLING}, section,
        orientation, role);
}

} // namespace quorvan
