// SPDX-License-Identifier: GPL-3.0-or-later
// A region's app catalogue as a lazily loaded tree, built as the model catalogue is: the
// prefixes at once, the apps of an opened prefix in a job.
#pragma once

#include "foundation/event_hub_macros.h"
#include "scout/scout_tree_nav_models.h"

namespace quorvan::scout {

// A prefix to list, and the app element chosen in the tree.
#define QVN_SCOUT_APPS_TREE_NAV_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)                  \
    EVENT(load_elements, (const QString& prefix_key, const QString& element_uuid),                 \
          (prefix_key, element_uuid))                                                              \
    EVENT(nav_element_selected, (const quorvan::AppLocationTreeElementPtr& element), (element))    \
    EVENT(nav_element_double_clicked, (const quorvan::AppLocationTreeElementPtr& element),         \
          (element))

// Fits the shared location tree templates to the app catalogue. The traits struct supplies the
// element, model, widget and job types with the client calls, and thin subclasses bind the
// templates to it. A request to list a prefix carries its key and the element's uuid, and the
// manager passes both to the job it starts. This class is concrete because Qt's meta-object
// compiler does not accept templates with Q_OBJECT.
class ScoutAppsTreeNavWidgetEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QVN_EVENTS_MEMBERS(QVN_SCOUT_APPS_TREE_NAV_EVENTS)

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(QVN_SCOUT_APPS_TREE_NAV_EVENTS)
};

// Declared ahead to break a cycle: the traits name these two classes, while both derive from
// templates that take the traits.
class ScoutAppsTreeNavWidget;
class GetAppThread;

// Holds no state; the templates use it purely at compile time, so its member names and signatures
// must stay as they expect.
struct AppTreeTraits {
    using Element = AppLocationTreeElement;
    using ElementPtr = AppLocationTreeElementPtr;
    using Model = AppLocationOutlineModel;
    using Prefix = quorvancore::AppPrefix;
    using Leaf = quorvancore::AppMeta;
    using Events = ScoutAppsTreeNavWidgetEvents;
    using Widget = ScoutAppsTreeNavWidget;
    using Thread = GetAppThread;
    static inline const QString THREAD_NAME = QStringLiteral("GetAppThread");
    static inline const QString VIEW_OBJECT_NAME = QStringLiteral("navigate_tree_view2");

    static std::pair<quorvancore::OPResult, QList<Prefix>>
    list_prefixes(quorvancore::K8sConsoleClient& client, bool only_with_model_write_access);
    static std::pair<quorvancore::OPResult, QList<Leaf>>
    list_leaves(quorvancore::K8sConsoleClient& client, const QString& prefix_key);
    // The reference points into the element, so it must not outlive it, and a later take_prefix
    // shows through it.
    static const std::optional<Prefix>& prefix_of(const Element& element) {
        return element.app_prefix;
    }
    // Without a prefix the element carries just its name; take_prefix can fill in the rest later.
    static ElementPtr make_prefix(const QString& name, const std::optional<Prefix>& prefix) {
        return std::make_shared<Element>(Element::Init{.name = name, .app_prefix = prefix});
    }
    // Sets the prefix and the type together, so an element first made from a name alone becomes a
    // full prefix in place.
    static void take_prefix(Element& element, const Prefix& prefix) {
        element.app_prefix = prefix;
        element.element_type = AppLocationTreeElementType::PREFIX;
    }
    static ElementPtr make_leaf(const Leaf& leaf) {
        return std::make_shared<Element>(Element::Init{.app_meta = leaf});
    }
};

class GetAppThread : public GetLocationLeavesThread<AppTreeTraits> {
public:
    using GetLocationLeavesThread::GetLocationLeavesThread;
    // An absent list is distinct from an empty one, which means a prefix without apps. The
    // reference lives no longer than the job.
    const std::optional<QList<quorvancore::AppMeta>>& app_list() const { return leaf_list(); }
};

class ScoutAppsTreeNavWidget : public LocationTreeNavWidget<AppTreeTraits> {
public:
    using LocationTreeNavWidget::LocationTreeNavWidget;
};

using AppPrefixTreeElementConverter = PrefixTreeElementConverter<AppTreeTraits>;
using AppMetaTreeElementConverter = LeafTreeElementConverter<AppTreeTraits>;

class AppsTreeNavWidgetMgr : public LocationTreeNavWidgetMgr<AppTreeTraits> {
public:
    AppsTreeNavWidgetMgr(ScoutAppsTreeNavWidget* apps_tree_nav_widget_,
                         const quorvancore::CloudRegionPtr& region, Explore2TaskPtr explore2_task_)
        : LocationTreeNavWidgetMgr(apps_tree_nav_widget_, region, std::move(explore2_task_)) {}

    ScoutAppsTreeNavWidget* apps_tree_nav_widget() const { return tree_widget_.data(); }
    // The uuid travels with the key so that the result can be matched to the element that asked
    // for it.
    void _start_get_apps_thread(const QString& prefix_key, const QString& element_uuid) {
        start_get_thread_(prefix_key, element_uuid);
    }
};

} // namespace quorvan::scout
