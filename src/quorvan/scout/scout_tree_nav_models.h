// SPDX-License-Identifier: GPL-3.0-or-later
// A region's model catalogue as a lazily loaded tree: the prefixes (slash paths shown as nested
// folders) listed at once, the models of a prefix listed in a job when it is opened. The app
// catalogue reuses the templates here with its own records.
#pragma once

#include "foundation/event_hub_macros.h"
#include "foundation/job_manager.h"
#include "foundation/qvn_thread.h"
#include "outline/outline_model_catalogue.h"
#include "platform/log_manager.h"
#include "scout/scout_def.h"
#include "sdk/cloud/api_k8s_catalogue.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMetaObject>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QVBoxLayout;

namespace quorvancore {
class K8sConsoleClient;
using K8sConsoleClientPtr = std::shared_ptr<K8sConsoleClient>;
} // namespace quorvancore

namespace quorvan::scout {

// The listing of one prefix's leaves (models or apps) on a job thread.
template <class T> class GetLocationLeavesThread : public QVNThread {
public:
    using Leaf = typename T::Leaf;

    GetLocationLeavesThread(QObject* parent, QString prefix_key_,
                            quorvancore::K8sConsoleClientPtr console_client, QString element_uuid_,
                            const QString& success_msg = QString(),
                            const QString& error_msg = QString())
        : QVNThread(parent, success_msg, error_msg), prefix_key(std::move(prefix_key_)),
          element_uuid(std::move(element_uuid_)), console_client_(std::move(console_client)) {}

    QString class_name() const override { return T::THREAD_NAME; }
    // None until the job has run, or when the listing raised.
    const std::optional<QList<Leaf>>& leaf_list() const { return leaf_list_; }
    void purge_payload() override { leaf_list_.reset(); }

    const QString prefix_key;
    const QString element_uuid;

protected:
    void _run() override {
        auto [result, list] = T::list_leaves(*console_client_, prefix_key);
        leaf_list_ = std::move(list);
        set_op_result(std::move(result));
    }

private:
    quorvancore::K8sConsoleClientPtr console_client_;
    std::optional<QList<Leaf>> leaf_list_;
};

// A forest of nested prefix elements, one per distinct path segment; the caller sorts the
// records by prefix text first. Names compare exactly; empty segments stay elements.
template <class T> class PrefixTreeElementConverter {
public:
    using ElementPtr = typename T::ElementPtr;
    using Prefix = typename T::Prefix;

    PrefixTreeElementConverter() : logger(log_manager::get_logger(log_manager::Log::EXPLORE)) {}

    QList<ElementPtr> convert(const QList<Prefix>& prefix_list) {
        root_elements = {};
        for (const Prefix& prefix : prefix_list)
            _insert_tree(prefix);
        return root_elements;
    }

    void _insert_tree(const Prefix& prefix) {
        const QStringList path = prefix.prefix.split(QLatin1Char('/'));
        ElementPtr current = find_(root_elements, path.first());
        if (path.size() == 1) {
            if (current)
                T::take_prefix(*current, prefix);
            else
                root_elements.append(T::make_prefix(path.first(), prefix));
            return;
        }
        if (!current) {
            current = T::make_prefix(path.first(), std::nullopt);
            root_elements.append(current);
        }
        for (qsizetype i = 1; i < path.size() - 1; ++i) {
            ElementPtr next = find_(current->sub_elements, path.at(i));
            if (!next) {
                next = T::make_prefix(path.at(i), std::nullopt);
                current->add_sub_element(next);
            }
            current = next;
        }
        if (ElementPtr last = find_(current->sub_elements, path.last()))
            T::take_prefix(*last, prefix);
        else
            current->add_sub_element(T::make_prefix(path.last(), prefix));
    }

    log_manager::Logger& logger;
    QList<ElementPtr> root_elements;

private:
    static ElementPtr find_(const QList<ElementPtr>& elements, const QString& name) {
        for (const ElementPtr& e : elements) {
            if (e->name && *e->name == name)
                return e;
        }
        return nullptr;
    }
};

// One leaf element per record, ordered by upper-cased name (stable); the list is sorted in place.
template <class T> class LeafTreeElementConverter {
public:
    using ElementPtr = typename T::ElementPtr;
    using Leaf = typename T::Leaf;

    LeafTreeElementConverter() : logger(log_manager::get_logger(log_manager::Log::EXPLORE)) {}

    static QList<ElementPtr> convert(QList<Leaf>& leaf_list) {
        std::stable_sort(leaf_list.begin(), leaf_list.end(), [](const Leaf& a, const Leaf& b) {
            return a.name.toUpper() < b.name.toUpper();
        });
        QList<ElementPtr> out;
        out.reserve(leaf_list.size());
        for (const Leaf& leaf : leaf_list)
            out.append(T::make_leaf(leaf));
        return out;
    }

    log_manager::Logger& logger;
};

// The tree view half: shows what it is given, asks for the leaves of an opened prefix that
// still needs them, reports clicks, and answers the current element.
template <class T> class LocationTreeNavWidget : public QWidget {
public:
    using Element = typename T::Element;
    using ElementPtr = typename T::ElementPtr;
    using Model = typename T::Model;
    using Events = typename T::Events;

    // Throws ValueError without a parent.
    explicit LocationTreeNavWidget(QWidget* parent)
        : QWidget(require_parent_(parent)),
          logger(log_manager::get_logger(log_manager::Log::EXPLORE)) {
        setObjectName(QStringLiteral("scout_tree_view_nav_widget"));
        scout_tree_view_nav_widget_vl = make_layout_(this);
        _create_tree_view();
        _create_event_handlers();
        events = new Events(this);
    }

    // Only moves of the current item made while the view handles a key are announced as such
    // (a click announces itself; a move made by code is no choice of the user's).
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && !current_moved_by_keyboard_) {
            current_moved_by_keyboard_ = true;
            // Runs once the view has handled the key.
            QTimer::singleShot(0, this, [this]() { current_moved_by_keyboard_ = false; });
        }
        return QWidget::eventFilter(watched, event);
    }

    // Without a parent uuid the elements become the new roots; with one they become the
    // children of that element (replacing its lone placeholder, else after its children). A
    // uuid that the current tree does not hold changes nothing.
    void bind_models_tree(const QList<ElementPtr>& elements,
                          const QString& parent_element_uuid = QString()) {
        if (parent_element_uuid.isEmpty()) {
            QAbstractItemModel* previous = navigate_tree_view->QTreeView::model();
            navigate_tree_view->setModel(new Model(navigate_tree_view, elements));
            follow_current_item_();
            // The old tree is never shown again; a refresh must not pile them up.
            if (previous)
                previous->deleteLater();
            return;
        }
        logger.debug(QStringLiteral("Starting to bind elements with uuid: ") + parent_element_uuid);
        OutlineModel* model = navigate_tree_view->model();
        if (!model)
            return;
        const std::optional<QModelIndex> parent_index = model->find_by_uuid(parent_element_uuid);
        if (!parent_index || !parent_index->isValid())
            return;
        Element& parent_element = element_at_(*parent_index);
        if (parent_element.has_load_element())
            parent_element.sub_elements = elements;
        else
            parent_element.sub_elements.append(elements);
        model->refresh_children(*parent_index, parent_element.sub_elements);
    }

    ElementPtr get_selected_element() const {
        const QModelIndex current = navigate_tree_view->currentIndex();
        if (!current.isValid() || !navigate_tree_view->model())
            return nullptr;
        return std::static_pointer_cast<Element>(OutlineModel::get_node(current)->ref);
    }

    log_manager::Logger& logger;
    QVBoxLayout* scout_tree_view_nav_widget_vl = nullptr;
    QVNTreeView* navigate_tree_view = nullptr;
    Events* events = nullptr;

    void _create_tree_view() {
        navigate_tree_view = new QVNTreeView(this);
        navigate_tree_view->setAutoScroll(false);
        navigate_tree_view->setObjectName(T::VIEW_OBJECT_NAME);
        navigate_tree_view->header()->setVisible(true);
        add_to_layout_(scout_tree_view_nav_widget_vl, navigate_tree_view);
    }

    void _create_event_handlers() {
        if constexpr (requires(Events & e, const ElementPtr& p) {
                          e.on_nav_element_current_changed(p);
                      }) {
            navigate_tree_view->installEventFilter(this);
        }
        connect(navigate_tree_view, &QTreeView::expanded, this,
                [this](const QModelIndex& index) { _on_tree_view_expand(index); });
        connect(navigate_tree_view, &QTreeView::clicked, this,
                [this](const QModelIndex& index) { _on_tree_view_item_click(index); });
        connect(navigate_tree_view, &QTreeView::doubleClicked, this,
                [this](const QModelIndex& index) { _on_tree_view_item_double_click(index); });
    }

    void _on_tree_view_expand(const QModelIndex& index) {
        const Element& element = element_at_(index);
        if (!element.needs_load())
            return;
        const auto& prefix = T::prefix_of(element);
        _load_elements(prefix ? prefix->key : QString(), element.uuid);
    }
    void _on_tree_view_item_click(const QModelIndex& index) {
        events->on_nav_element_selected(element_ptr_at_(index));
    }
    void _on_tree_view_item_double_click(const QModelIndex& index) {
        events->on_nav_element_double_clicked(element_ptr_at_(index));
    }
    void _load_elements(const QString& prefix_key, const QString& element_uuid) {
        events->on_load_elements(prefix_key, element_uuid);
    }
    // Each new model comes with a new selection model to follow.
    void follow_current_item_() {
        if constexpr (requires(Events & e, const ElementPtr& p) {
                          e.on_nav_element_current_changed(p);
                      }) {
            connect(navigate_tree_view->selectionModel(), &QItemSelectionModel::currentChanged,
                    this, [this](const QModelIndex& current, const QModelIndex&) {
                        on_tree_view_current_changed_(current);
                    });
        }
    }
    void on_tree_view_current_changed_(const QModelIndex& current) {
        if (!current_moved_by_keyboard_ || !current.isValid() ||
            !(current.flags() & Qt::ItemIsEnabled))
            return;
        events->on_nav_element_current_changed(element_ptr_at_(current));
    }

private:
    bool current_moved_by_keyboard_ = false;

    static QWidget* require_parent_(QWidget* parent) {
        if (!parent)
            throw quorvancore::ValueError(QStringLiteral("A catalogue tree needs a parent"));
        return parent;
    }
    static QVBoxLayout* make_layout_(QWidget* widget);
    static void add_to_layout_(QVBoxLayout* layout, QWidget* widget);
    static Element& element_at_(const QModelIndex& index) {
        return static_cast<Element&>(*OutlineModel::get_node(index)->ref);
    }
    static ElementPtr element_ptr_at_(const QModelIndex& index) {
        return std::static_pointer_cast<Element>(OutlineModel::get_node(index)->ref);
    }
};

// The layout every catalogue tree widget gets: vertical, 5 pixels on top, no spacing.
QVBoxLayout* make_tree_nav_layout(QWidget* widget);
void add_to_tree_nav_layout(QVBoxLayout* layout, QWidget* widget);

template <class T> QVBoxLayout* LocationTreeNavWidget<T>::make_layout_(QWidget* widget) {
    return make_tree_nav_layout(widget);
}
template <class T>
void LocationTreeNavWidget<T>::add_to_layout_(QVBoxLayout* layout, QWidget* widget) {
    add_to_tree_nav_layout(layout, widget);
}

// The controller of one catalogue tree: lists the prefixes on the calling thread, each opened
// prefix's leaves in a job owned by the tree widget, and binds the results.
template <class T> class LocationTreeNavWidgetMgr {
public:
    using Widget = typename T::Widget;
    using Element = typename T::Element;
    using Prefix = typename T::Prefix;
    using Thread = typename T::Thread;

    // Throws AssertionError unless `region` is a Kubernetes region.
    LocationTreeNavWidgetMgr(Widget* tree_nav_widget, const quorvancore::CloudRegionPtr& region,
                             Explore2TaskPtr explore2_task_)
        : tree_widget_(tree_nav_widget), explore2_task(std::move(explore2_task_)),
          logger(log_manager::get_logger(log_manager::Log::EXPLORE)),
          console_client(make_console_client_(region)) {
        _register_widget_events();
    }
    virtual ~LocationTreeNavWidgetMgr() { QObject::disconnect(load_connection_); }
    LocationTreeNavWidgetMgr(const LocationTreeNavWidgetMgr&) = delete;
    LocationTreeNavWidgetMgr& operator=(const LocationTreeNavWidgetMgr&) = delete;

    // Lists the prefixes at once: a failure goes to the notifier, an empty list keeps the tree.
    void initialize();
    void refresh() { initialize(); }

    void _register_widget_events() {
        load_connection_ = tree_widget_->events->connect_load_elements(
            tree_widget_.data(), [this](const QString& prefix_key, const QString& element_uuid) {
                start_get_thread_(prefix_key, element_uuid);
            });
    }

    void start_get_thread_(const QString& prefix_key, const QString& element_uuid) {
        logger.debug(QStringLiteral("Loading for prefix_key : ") + prefix_key);
        // The tree widget owns the job: it goes with the source, callbacks included.
        thread_manager.start(
            std::make_unique<Thread>(tree_widget_.data(), prefix_key, console_client, element_uuid),
            [this](Thread& done) { get_thread_finished_(done); });
    }

    // Binds the leaves unless the prefix already shows some (an earlier listing won) or is no
    // longer in the tree (a refresh replaced it).
    void get_thread_finished_(Thread& thread) {
        Element* element = _remove_loading_label(thread.element_uuid);
        if (!element || element->has_leaf_sub_element())
            return;
        if (!thread.op_result().success() || !thread.leaf_list() || thread.leaf_list()->isEmpty())
            return;
        QList<typename T::Leaf> leaves = *thread.leaf_list();
        tree_widget_->bind_models_tree(leaf_converter.convert(leaves), thread.element_uuid);
    }

    // Takes the element's placeholder out of the view; returns the element, or null when the
    // current tree does not hold it.
    Element* _remove_loading_label(const QString& element_uuid) {
        OutlineModel* model = tree_widget_ ? tree_widget_->navigate_tree_view->model() : nullptr;
        if (!model)
            return nullptr;
        const std::optional<QModelIndex> index = model->find_by_uuid(element_uuid);
        if (!index || !index->isValid())
            return nullptr;
        auto& element = static_cast<Element&>(*OutlineModel::get_node(*index)->ref);
        if (element.loading_element && element.sub_elements.removeAll(element.loading_element))
            model->refresh_children(*index, element.sub_elements);
        return &element;
    }

protected:
    QPointer<Widget> tree_widget_;

public:
    const Explore2TaskPtr explore2_task;
    log_manager::Logger& logger;
    PrefixTreeElementConverter<T> prefix_converter;
    LeafTreeElementConverter<T> leaf_converter;
    const quorvancore::K8sConsoleClientPtr console_client;
    ThreadManager thread_manager;

private:
    QMetaObject::Connection load_connection_;
    static quorvancore::K8sConsoleClientPtr
    make_console_client_(const quorvancore::CloudRegionPtr& region);
};

// The console client of a Kubernetes region; AssertionError for any other region.
quorvancore::K8sConsoleClientPtr
make_catalogue_console_client(const quorvancore::CloudRegionPtr& region);
// A failed listing goes to the notifier.
void notify_catalogue_failure(quorvancore::OPResult& op_result);

template <class T>
quorvancore::K8sConsoleClientPtr
LocationTreeNavWidgetMgr<T>::make_console_client_(const quorvancore::CloudRegionPtr& region) {
    return make_catalogue_console_client(region);
}

template <class T> void LocationTreeNavWidgetMgr<T>::initialize() {
    auto [result, prefixes] = T::list_prefixes(
        *console_client, explore2_task && explore2_task->only_with_model_write_access);
    if (!result.success()) {
        notify_catalogue_failure(result);
        return;
    }
    if (prefixes.isEmpty() || !tree_widget_)
        return;
    std::stable_sort(prefixes.begin(), prefixes.end(),
                     [](const Prefix& a, const Prefix& b) { return a.prefix < b.prefix; });
    tree_widget_->bind_models_tree(prefix_converter.convert(prefixes));
}

// ---------------------------------------------------------------------------------------------
// The model member

#define QVN_SCOUT_MODELS_TREE_NAV_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)                \
    EVENT(load_elements, (const QString& prefix_key, const QString& element_uuid),                 \
          (prefix_key, element_uuid))                                                              \
    EVENT(nav_element_selected, (const quorvan::ModelLocationTreeElementPtr& element), (element))  \
    EVENT(nav_element_double_clicked, (const quorvan::ModelLocationTreeElementPtr& element),       \
          (element))                                                                               \
    EVENT(nav_element_current_changed, (const quorvan::ModelLocationTreeElementPtr& element),      \
          (element))

// A prefix to list, and the model element chosen in the tree; current_changed is the current
// item moved with the keyboard (a click is reported as a selection instead).
class ScoutModelsTreeNavWidgetEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QVN_EVENTS_MEMBERS(QVN_SCOUT_MODELS_TREE_NAV_EVENTS)

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(QVN_SCOUT_MODELS_TREE_NAV_EVENTS)
};

class ScoutModelsTreeNavWidget;
class GetModelThread;

struct ModelTreeTraits {
    using Element = ModelLocationTreeElement;
    using ElementPtr = ModelLocationTreeElementPtr;
    using Model = ModelLocationOutlineModel;
    using Prefix = quorvancore::ModelPrefix;
    using Leaf = quorvancore::ModelMeta;
    using Events = ScoutModelsTreeNavWidgetEvents;
    using Widget = ScoutModelsTreeNavWidget;
    using Thread = GetModelThread;
    static inline const QString THREAD_NAME = QStringLiteral("GetModelThread");
    static inline const QString VIEW_OBJECT_NAME = QStringLiteral("navigate_tree_view");

    static std::pair<quorvancore::OPResult, QList<Prefix>>
    list_prefixes(quorvancore::K8sConsoleClient& client, bool only_with_model_write_access);
    static std::pair<quorvancore::OPResult, QList<Leaf>>
    list_leaves(quorvancore::K8sConsoleClient& client, const QString& prefix_key);
    static const std::optional<Prefix>& prefix_of(const Element& element) {
        return element.model_prefix;
    }
    static ElementPtr make_prefix(const QString& name, const std::optional<Prefix>& prefix) {
        return std::make_shared<Element>(Element::Init{.name = name, .model_prefix = prefix});
    }
    static void take_prefix(Element& element, const Prefix& prefix) {
        element.model_prefix = prefix;
        element.element_type = ModelLocationTreeElementType::PREFIX;
    }
    static ElementPtr make_leaf(const Leaf& leaf) {
        return std::make_shared<Element>(Element::Init{.model_meta = leaf});
    }
};

class GetModelThread : public GetLocationLeavesThread<ModelTreeTraits> {
public:
    using GetLocationLeavesThread::GetLocationLeavesThread;
    const std::optional<QList<quorvancore::ModelMeta>>& model_list() const { return leaf_list(); }
};

class ScoutModelsTreeNavWidget : public LocationTreeNavWidget<ModelTreeTraits> {
public:
    using LocationTreeNavWidget::LocationTreeNavWidget;
};

using ModelPrefixTreeElementConverter = PrefixTreeElementConverter<ModelTreeTraits>;
using ModelMetaTreeElementConverter = LeafTreeElementConverter<ModelTreeTraits>;

class ModelsTreeNavWidgetMgr : public LocationTreeNavWidgetMgr<ModelTreeTraits> {
public:
    ModelsTreeNavWidgetMgr(ScoutModelsTreeNavWidget* models_tree_nav_widget_,
                           const quorvancore::CloudRegionPtr& region,
                           Explore2TaskPtr explore2_task_)
        : LocationTreeNavWidgetMgr(models_tree_nav_widget_, region, std::move(explore2_task_)) {}

    ScoutModelsTreeNavWidget* models_tree_nav_widget() const { return tree_widget_.data(); }
    void _start_get_models_thread(const QString& prefix_key, const QString& element_uuid) {
        start_get_thread_(prefix_key, element_uuid);
    }
};

} // namespace quorvan::scout
