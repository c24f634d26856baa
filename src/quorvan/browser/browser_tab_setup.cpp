// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/browser_tab_setup.h"

#include "browser/browser_tab.h"
#include "feedback/link_opener.h"
#include "foundation/app_status.h"
#include "platform/shared.h"
#include "sdk/cloud/cloud_def.h"
#include "tabs/tab_keeper.h"

#include <QUrl>

namespace quorvan {

using shared::AppDef;

namespace {

struct ExtSvcRequest {
    HubK8sRegionPtr k8s_region = {};
    HubCloudNodePtr node = {};
    QString service_url = {};
    QString url_suffix = {};
    QString tool_tip = {};
    int delay_open_sec = 0;
};

void open_ext_svc_web_page(TabKeeper& keeper, const QString& ext_svc_name, const QString& tab_name,
                           const ExtSvcRequest& o) {
    if (!o.k8s_region && !o.node)
        throw quorvancore::ValueError(
            QStringLiteral("A Kubernetes region or Worker must be provided"));
    if (o.k8s_region && !o.service_url.isEmpty())
        keeper.open_new<ExtSvcTab>({.tab_name = tab_name}, ext_svc_name, o.k8s_region,
                                   o.service_url, o.url_suffix, o.tool_tip, o.delay_open_sec);
    else
        keeper.open_new<ExtSvcNodeTab>({.tab_name = tab_name}, ext_svc_name, o.node, o.url_suffix,
                                       o.tool_tip, o.delay_open_sec);
}

void open_plot(TabKeeper& keeper, const HubCloudNodePtr& node) {
    // Without a worker the plot tab refuses to be built ("No Worker provided").
    const QString worker = node ? TabNameHelper::shorten_node_name(node->name()) : QString();
    keeper.open_new<PlotTab>({.tab_name = worker + QStringLiteral(" plot")}, node);
}

// The help and tutorial tabs are found by kind, so a user's own tab of that name is no match.
template <class Kind> Kind* find_kind(const TabKeeper& keeper) {
    for (const auto& tab : keeper.tab_list())
        if (auto* found = qobject_cast<Kind*>(tab.get()))
            return found;
    return nullptr;
}

void open_help(TabKeeper& keeper) {
    if (HelpTab* found = find_kind<HelpTab>(keeper)) {
        keeper.add_tab(static_cast<Tab*>(found)); // puts a removed one back, then makes it current
        return;
    }
    keeper.open_new<HelpTab>({.tab_name = AppDef::HELP_TAB_NAME, .check_open_tab_limit = false},
                             QStringLiteral("Quorvan AI documentation"));
}

void open_tutorial(TabKeeper& keeper) {
    if (quorvancore::QVNDocsPageUrl::DISPLAY_TUTORIAL_IN_BROWSER) {
        open_link(QUrl(TutorialTab::tutorial_url()));
        return;
    }
    if (TutorialTab* found = find_kind<TutorialTab>(keeper)) {
        keeper.add_tab(static_cast<Tab*>(found)); // puts a removed one back, then makes it current
        return;
    }
    keeper.open_new<TutorialTab>(
        {.tab_name = AppDef::TUTORIAL_TAB_NAME, .check_open_tab_limit = false},
        QStringLiteral("Quorvan AI tutorial"));
}

} // namespace

void setup_browser(TabKeeper& keeper, TabHost&) {
    EventHub& hub = *app_status_glbl().signals_;
    TabKeeper* k = &keeper;
    hub.connect_to_on_open_web_page(
        [k](const QString& n, const QString& u) { k->open_new<BrowserTab>({.tab_name = n}, u); },
        k);
    hub.connect_to_on_open_app_web_page(
        [k](const QString& n, const QString& u, const HubK8sRegionPtr& r) {
            k->open_new<AppBrowserTab>({.tab_name = n}, u, r);
        },
        k);
    hub.connect_to_on_open_plot([k](const HubCloudNodePtr& n) { open_plot(*k, n); }, k);
    hub.connect_to_on_open_ext_svc_web_page(
        [k](const QString& svc, const QString& name, const HubK8sRegionPtr& region,
            const HubCloudNodePtr& node, const QString& url, const QString& suffix,
            const QString& tip, int delay) {
            open_ext_svc_web_page(*k, svc, name,
                                  {.k8s_region = region,
                                   .node = node,
                                   .service_url = url,
                                   .url_suffix = suffix,
                                   .tool_tip = tip,
                                   .delay_open_sec = delay});
        },
        k);
    hub.connect_to_on_open_help([k] { open_help(*k); }, k);
    hub.connect_to_on_open_tutorial([k] { open_tutorial(*k); }, k);
}

} // namespace quorvan
