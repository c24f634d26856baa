// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue trees on the outline framework: the explorer's connections, a region's model
// and app locations (prefixes load their content when expanded), the workflows of a service and
// the tasks of a workflow deployment. Callers build the elements and a new model whenever the
// content changes as a whole; every model answers WhatsThisRole with the row's uuid.
#pragma once

#include "outline/outline_model.h"
#include "sdk/cloud/api_k8s_catalogue.h"
#include "sdk/core/core_def.h"

#include <QIcon>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// Forward only: the full region header declares meta types, which must not follow their use
// in the generated code of other headers.
namespace quorvancore {
class CloudRegion;
using CloudRegionPtr = std::shared_ptr<CloudRegion>;
class DefinedConnection;
} // namespace quorvancore

namespace quorvan {

// ---------------------------------------------------------------------------------------------
// Explorer connection tree

enum class ExploreConnTreeElementType {
    WORKER_CONNECTION,
    LOCAL_FILES_CONNECTION,
    REGION,
    LAUNCH_NEW,
    DIRECTORY,
    STANDARD_CONNECTION,
    EXTERNAL_SERVICE,
    MODELS,
    APPS
};
QString element_type_name(ExploreConnTreeElementType type);

class ExploreConnTreeElement;
using ExploreConnTreeElementPtr = std::shared_ptr<ExploreConnTreeElement>;

struct ExploreConnTreeElementOptions {
    std::optional<QString> uuid = {};
    std::optional<QString> node_instance_id = {};
    QList<ExploreConnTreeElementPtr> sub_elements = {};
    std::optional<QIcon> icon = {};
    bool disabled = false;
    bool editable = false;
};

class ExploreConnTreeElement : public TreeElement {
public:
    // Throws ValueError for a worker connection without a node instance id.
    ExploreConnTreeElement(const QString& name, quorvancore::CloudRegionPtr region,
                           ExploreConnTreeElementType element_type,
                           const ExploreConnTreeElementOptions& options = {});

    static inline const QString LAUNCH_NEW_UUID = QStringLiteral("LAUNCH_NEW");

    bool is_standard_connection() const;
    bool is_worker_connection() const;
    bool is_local_files_connection() const;
    bool is_models() const;
    bool is_apps() const;
    bool is_external_service() const;
    bool is_launch_new() const;
    bool is_region() const;

    // The "New Worker" item of a region: its uuid is "LAUNCH_NEW_" + the region's uuid, so each
    // region's item stays findable across rebuilds and a search for "LAUNCH_NEW" finds the first.
    static ExploreConnTreeElementPtr
    create_launch_new_element(const quorvancore::CloudRegionPtr& region);
    static ExploreConnTreeElementPtr
    create_region_element(const quorvancore::CloudRegionPtr& region);
    static ExploreConnTreeElementPtr
    create_from_defined_connection(const QString& name, const quorvancore::DefinedConnection& conn);

    QString name;
    quorvancore::CloudRegionPtr region;
    ExploreConnTreeElementType element_type;
    std::optional<QString> node_instance_id;
    QList<ExploreConnTreeElementPtr> sub_elements;
    std::optional<QIcon> icon;
    bool editable = false;
};

class ExploreConnTreeNode : public TreeNodeOf<ExploreConnTreeNode, ExploreConnTreeElement> {
public:
    using TreeNodeOf::TreeNodeOf;
};

class ExploreConnOutlineModel : public OutlineModelOf<ExploreConnTreeNode> {
    Q_OBJECT
public:
    static constexpr int COLUMN_INDEX_NAME = 0;
    static constexpr int COLUMN_COUNT = 1;
    static inline const QString HEADER_COLUMN_NAME_TEXT = QStringLiteral("Connections");

    ExploreConnOutlineModel(QObject* parent, QList<ExploreConnTreeElementPtr> root_elements);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = -1) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = -1) const override;
};

// ---------------------------------------------------------------------------------------------
// Model and app location trees: the same shape over different records

// The lazy-load rules both trees share. `Self` is the concrete element, `Kind` its enumeration
// with PREFIX, PREFIX_PART, LOADING and the leaf kind `LEAF`.
template <class Self, class Kind, Kind LEAF> class LocationTreeElement : public TreeElement {
public:
    static inline const QString LOADING_TEXT = QStringLiteral("Loading...");

    // First before every child, the placeholder included.
    void add_sub_element(std::shared_ptr<Self> sub_element) {
        sub_elements.prepend(std::move(sub_element));
    }
    // The placeholder is the only child.
    bool has_load_element() const {
        return sub_elements.size() == 1 && sub_elements.first()->element_type == Kind::LOADING;
    }
    bool has_leaf_sub_element() const {
        for (const auto& e : sub_elements) {
            if (e->element_type == LEAF)
                return true;
        }
        return false;
    }
    bool needs_load() const {
        if (has_load_element())
            return true;
        return element_type == Kind::PREFIX && !has_leaf_sub_element();
    }

    std::optional<QString> name;
    std::shared_ptr<Self> loading_element;
    QList<std::shared_ptr<Self>> sub_elements;
    Kind element_type = Kind::PREFIX_PART;

protected:
    LocationTreeElement(std::optional<QString> name_, QList<std::shared_ptr<Self>> subs)
        : name(std::move(name_)), sub_elements(std::move(subs)) {}

    // The kind by the first record given (a given name always wins over the record's); a
    // prefix then gets a disabled "Loading..." child, last after any given children. Throws
    // ValueError with `refusal` when neither a name nor a record is given.
    void build_(const std::optional<QString>& leaf_name, const std::optional<QString>& prefix_key,
                const QString& refusal) {
        if (!name && !leaf_name && !prefix_key)
            throw quorvancore::ValueError(refusal);
        if (leaf_name) {
            if (!name)
                name = leaf_name;
            element_type = LEAF;
        } else if (prefix_key) {
            if (!name)
                name = prefix_key;
            element_type = Kind::PREFIX;
        } else {
            element_type = Kind::PREFIX_PART;
        }
        if (element_type != Kind::PREFIX)
            return;
        auto placeholder = std::make_shared<Self>(typename Self::Init{.name = LOADING_TEXT});
        placeholder->element_type = Kind::LOADING;
        placeholder->disabled = true;
        loading_element = placeholder;
        sub_elements.append(std::move(placeholder));
    }
};

// One cell of a location tree: the name, the row's uuid under WhatsThisRole in every column,
// the folder icon or `leaf_icon` in the name column.
QVariant location_cell(const QModelIndex& index, int role, const TreeElement& element,
                       const std::optional<QString>& name, bool is_folder, bool is_leaf,
                       const QIcon& leaf_icon);

// The one-column model both location trees share.
template <class Node> class LocationOutlineModel : public OutlineModelOf<Node> {
public:
    static constexpr int COLUMN_COUNT = 1;
    static constexpr int COLUMN_INDEX_NAME = 0;
    static inline const QString HEADER_COLUMN_NAME = QStringLiteral("Name");

    int columnCount(const QModelIndex& = QModelIndex()) const override { return COLUMN_COUNT; }

    QVariant data(const QModelIndex& index, int role = -1) const override {
        if (!index.isValid())
            return {};
        using Kind = decltype(Node::element_type::element_type);
        const auto& e =
            static_cast<const typename Node::element_type&>(*OutlineModel::get_node(index)->ref);
        const bool folder = e.element_type == Kind::PREFIX || e.element_type == Kind::PREFIX_PART;
        const bool leaf = !folder && e.element_type != Kind::LOADING;
        return location_cell(index, role, e, e.name, folder, leaf, leaf ? leaf_icon() : QIcon());
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role = -1) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole &&
            section == COLUMN_INDEX_NAME)
            return HEADER_COLUMN_NAME;
        return {};
    }

protected:
    using OutlineModelOf<Node>::OutlineModelOf;
    virtual QIcon leaf_icon() const = 0;
};

enum class ModelLocationTreeElementType { PREFIX, PREFIX_PART, MODEL, LOADING };
QString element_type_name(ModelLocationTreeElementType type);

class ModelLocationTreeElement;
using ModelLocationTreeElementPtr = std::shared_ptr<ModelLocationTreeElement>;

struct ModelLocationTreeElementInit {
    std::optional<QString> name = {};
    std::optional<quorvancore::ModelPrefix> model_prefix = {};
    std::optional<quorvancore::ModelMeta> model_meta = {};
    std::optional<quorvancore::ModelMetaVersion> model_meta_version = {};
    QList<ModelLocationTreeElementPtr> sub_elements = {};
};

class ModelLocationTreeElement
    : public LocationTreeElement<ModelLocationTreeElement, ModelLocationTreeElementType,
                                 ModelLocationTreeElementType::MODEL> {
public:
    // Throws ValueError when neither a name nor a model nor a prefix record is given.
    using Init = ModelLocationTreeElementInit;
    explicit ModelLocationTreeElement(const ModelLocationTreeElementInit& init);

    bool has_model_sub_element() const { return has_leaf_sub_element(); }
    bool is_model_prefix() const { return element_type == ModelLocationTreeElementType::PREFIX; }
    bool is_model() const { return element_type == ModelLocationTreeElementType::MODEL; }

    std::optional<quorvancore::ModelPrefix> model_prefix;
    std::optional<quorvancore::ModelMeta> model_meta;
    std::optional<quorvancore::ModelMetaVersion> model_meta_version;
};

class ModelLocationTreeNode : public TreeNodeOf<ModelLocationTreeNode, ModelLocationTreeElement> {
public:
    using TreeNodeOf::TreeNodeOf;
};

class ModelLocationOutlineModel : public LocationOutlineModel<ModelLocationTreeNode> {
    Q_OBJECT
public:
    ModelLocationOutlineModel(QObject* parent, QList<ModelLocationTreeElementPtr> root_elements);

protected:
    QIcon leaf_icon() const override;
};

enum class AppLocationTreeElementType { PREFIX, PREFIX_PART, APP, LOADING };
QString element_type_name(AppLocationTreeElementType type);

class AppLocationTreeElement;
using AppLocationTreeElementPtr = std::shared_ptr<AppLocationTreeElement>;

struct AppLocationTreeElementInit {
    std::optional<QString> name = {};
    std::optional<quorvancore::AppPrefix> app_prefix = {};
    std::optional<quorvancore::AppMeta> app_meta = {};
    std::optional<quorvancore::AppMetaVersion> app_meta_version = {};
    QList<AppLocationTreeElementPtr> sub_elements = {};
};

class AppLocationTreeElement
    : public LocationTreeElement<AppLocationTreeElement, AppLocationTreeElementType,
                                 AppLocationTreeElementType::APP> {
public:
    // Throws ValueError when neither a name nor an app nor a prefix record is given.
    using Init = AppLocationTreeElementInit;
    explicit AppLocationTreeElement(const AppLocationTreeElementInit& init);

    // A disabled placeholder like the one a prefix makes for itself.
    static AppLocationTreeElementPtr create_loading_element();

    bool has_app_sub_element() const { return has_leaf_sub_element(); }
    bool is_app_prefix() const { return element_type == AppLocationTreeElementType::PREFIX; }
    bool is_app() const { return element_type == AppLocationTreeElementType::APP; }

    std::optional<quorvancore::AppPrefix> app_prefix;
    std::optional<quorvancore::AppMeta> app_meta;
    std::optional<quorvancore::AppMetaVersion> app_meta_version;
};

class AppLocationTreeNode : public TreeNodeOf<AppLocationTreeNode, AppLocationTreeElement> {
public:
    using TreeNodeOf::TreeNodeOf;
};

class AppLocationOutlineModel : public LocationOutlineModel<AppLocationTreeNode> {
    Q_OBJECT
public:
    AppLocationOutlineModel(QObject* parent, QList<AppLocationTreeElementPtr> root_elements);

protected:
    QIcon leaf_icon() const override;
};

// ---------------------------------------------------------------------------------------------
// Workflow tree

enum class WorkflowTreeElementType { DAG, FOLDER };
QString element_type_name(WorkflowTreeElementType type);

class WorkflowTreeElement;
using WorkflowTreeElementPtr = std::shared_ptr<WorkflowTreeElement>;

class WorkflowTreeElement : public TreeElement {
public:
    WorkflowTreeElement(const QString& key, const QString& name,
                        WorkflowTreeElementType element_type,
                        QList<WorkflowTreeElementPtr> sub_elements = {});

    QString key;
    QString name;
    WorkflowTreeElementType element_type;
    QList<WorkflowTreeElementPtr> sub_elements;
};

class WorkflowTreeNode : public TreeNodeOf<WorkflowTreeNode, WorkflowTreeElement> {
public:
    using TreeNodeOf::TreeNodeOf;
};

class WorkflowOutlineModel : public OutlineModelOf<WorkflowTreeNode> {
    Q_OBJECT
public:
    static constexpr int COLUMN_COUNT = 2;
    static constexpr int COLUMN_INDEX_KEY = 0;
    static constexpr int COLUMN_INDEX_NAME = 1;
    static inline const QString HEADER_COLUMN_KEY = QStringLiteral("Key");
    static inline const QString HEADER_COLUMN_NAME = QStringLiteral("Name");

    WorkflowOutlineModel(QObject* parent, QList<WorkflowTreeElementPtr> root_elements);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = -1) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = -1) const override;
};

// ---------------------------------------------------------------------------------------------
// Task dependency tree

class TaskDependencyTreeElement;
using TaskDependencyTreeElementPtr = std::shared_ptr<TaskDependencyTreeElement>;

class TaskDependencyTreeElement : public TreeElement {
public:
    TaskDependencyTreeElement(int execution_order, const QString& name,
                              const QString& sampling_description,
                              std::optional<QString> uuid = std::nullopt,
                              QList<TaskDependencyTreeElementPtr> sub_elements = {});

    int execution_order = 0;
    QString name;
    QString sampling_description;
    QList<TaskDependencyTreeElementPtr> sub_elements;
};

class TaskDependencyTreeNode
    : public TreeNodeOf<TaskDependencyTreeNode, TaskDependencyTreeElement> {
public:
    using TreeNodeOf::TreeNodeOf;
};

class TaskDependencyOutlineModel : public OutlineModelOf<TaskDependencyTreeNode> {
    Q_OBJECT
public:
    static constexpr int COLUMN_COUNT = 3;
    static constexpr int COLUMN_INDEX_EXECUTION_ORDER = 0;
    static constexpr int COLUMN_INDEX_NAME = 1;
    static constexpr int COLUMN_INDEX_SAMPLING = 2;
    static inline const QString HEADER_COLUMN_EXECUTION_ORDER = QStringLiteral("Order");
    static inline const QString HEADER_COLUMN_NAME = QStringLiteral("Task");
    static inline const QString HEADER_COLUMN_SAMPLING = QStringLiteral("Sampling");

    TaskDependencyOutlineModel(QObject* parent, QList<TaskDependencyTreeElementPtr> root_elements);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = -1) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = -1) const override;
};

} // namespace quorvan
