// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_web_page.h"

#include "browser/browser_view.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/defined_conn.h"

#include <QUrl>
#include <QVBoxLayout>

namespace quorvan::scout {

// ------------------------------------------------------------------ page

ScoutBrowserView::ScoutBrowserView(
    QWidget* parent, Explore2TaskPtr explore2_task_, CloudNodePtr,
    quorvancore::K8sRegionPtr k8s_region_, ScoutWebsClientMgrPtr webs_client_mgr_,
    DefinedConnectionPtr conn_,
    std::optional<quorvancore::ExternalServiceType> external_service_type_)
    : ScoutConnBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_),
                          std::move(conn_)),
      k8s_region(std::move(k8s_region_)), external_service_type(external_service_type_) {}

void ScoutBrowserView::create_widgets() {
    browser_view = new BrowserView(this, nullptr, k8s_region, node(),
                                   BrowserView::DEFAULT_LOADING_MSG, external_service_type);
    browser_view->setObjectName(QStringLiteral("browser_view"));
    browser_view->setContentsMargins(0, 0, 0, 0);
    conn_vl->addWidget(browser_view);
    // The splitter the base made has no place on this page.
    conn_splitter->hide();
}

void ScoutBrowserView::create_navigation_widgets(QSplitter*) {}

// ------------------------------------------------------------------ manager

namespace {
quorvancore::K8sRegionPtr as_k8s(const CloudRegionPtr& region) {
    if (!region)
        return nullptr;
    auto k8s = std::dynamic_pointer_cast<quorvancore::K8sRegion>(region);
    if (!k8s)
        throw quorvancore::AssertionError(ScoutWebPageConnMgr::NOT_K8S_MSG);
    return k8s;
}
} // namespace

ScoutWebPageConnMgr::ScoutWebPageConnMgr(
    DefinedConnectionPtr conn_, QString url_, Explore2TaskPtr explore2_task_,
    QWidget* conn_holder_widget_, CloudNodePtr node_, CloudRegionPtr k8s_region_,
    std::optional<quorvancore::ExternalServiceType> external_service_type_)
    : ScoutConnMgr(std::move(conn_), std::move(explore2_task_), conn_holder_widget_,
                   std::move(node_)),
      external_service_type(external_service_type_), k8s_region(as_k8s(k8s_region_)),
      url(std::move(url_)) {
    _enrich_url();
    scout_tree_type = ScoutTree::GENERIC_WEB_PAGE;
}

QString ScoutWebPageConnMgr::_get_airflow_url_suffix(const quorvancore::K8sRegionPtr& k8s_region) {
    if (!k8s_region || !k8s_region->k8s_config())
        throw quorvancore::ValueError(
            QStringLiteral("The workflows page needs a region login to search for"));
    // The name is a query value: "&", "#", "+" and spaces must not change the query.
    return QStringLiteral("home?search=") +
           QString::fromLatin1(QUrl::toPercentEncoding(k8s_region->k8s_config()->username()));
}

void ScoutWebPageConnMgr::_enrich_url() {
    start_url = url.endsWith(QLatin1Char('/')) ? url : url + QLatin1Char('/');
    if (external_service_type == quorvancore::ExternalServiceType::AIRFLOW)
        start_url += _get_airflow_url_suffix(k8s_region);
}

ScoutConnBaseWidget* ScoutWebPageConnMgr::create_conn_widget() {
    auto* page = ScoutConnBaseWidget::create<ScoutBrowserView>(
        conn_holder_widget.data(), explore2_task, CloudNodePtr(), k8s_region,
        ScoutWebsClientMgrPtr(), DefinedConnectionPtr(), external_service_type);
    conn_widget = page;
    _display_page();
    return page;
}

ScoutBrowserView* ScoutWebPageConnMgr::browser_page() const {
    return static_cast<ScoutBrowserView*>(conn_widget.data());
}

void ScoutWebPageConnMgr::_display_page() {
    if (ScoutBrowserView* page = browser_page(); page && page->browser_view)
        page->browser_view->display_web_page(start_url, false, true);
}

void ScoutWebPageConnMgr::refresh() {
    _display_page();
}

} // namespace quorvan::scout
