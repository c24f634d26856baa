// SPDX-License-Identifier: GPL-3.0-or-later
// A web service a Kubernetes region hosts (workflows, experiments, observability) as a source:
// one embedded browser signed in with the region console's session.
#pragma once

#include "scout/scout_conn_base.h"

#include "sdk/cloud/cloud_def.h"

#include <optional>

namespace quorvan {
class BrowserView;
}

namespace quorvan::scout {

// The page of a web-page source: the browser view alone, no navigation, preview or OK/Cancel.
class ScoutBrowserView : public ScoutConnBaseWidget {
    Q_OBJECT
public:
    ScoutBrowserView(QWidget* parent, Explore2TaskPtr explore2_task, CloudNodePtr node = {},
                     quorvancore::K8sRegionPtr k8s_region = {},
                     ScoutWebsClientMgrPtr webs_client_mgr = {}, DefinedConnectionPtr conn = {},
                     std::optional<quorvancore::ExternalServiceType> external_service_type = {});

    const quorvancore::K8sRegionPtr k8s_region;
    const std::optional<quorvancore::ExternalServiceType> external_service_type;
    BrowserView* browser_view = nullptr;

protected:
    void create_widgets() override;
    // Builds nothing: this page has no navigation part.
    void create_navigation_widgets(QSplitter* parent) override;
};

class ScoutWebPageConnMgr : public ScoutConnMgr {
public:
    static inline const QString NOT_K8S_MSG =
        QStringLiteral("A region web page needs a Kubernetes region");

    // Made through ScoutConnMgr::make, which loads the completed address. Throws
    // AssertionError (NOT_K8S_MSG) when `k8s_region` is given and is no Kubernetes region,
    // and ValueError when a workflows page has no region login to search for.
    ScoutWebPageConnMgr(DefinedConnectionPtr conn, QString url, Explore2TaskPtr explore2_task,
                        QWidget* conn_holder_widget, CloudNodePtr node = {},
                        CloudRegionPtr k8s_region = {},
                        std::optional<quorvancore::ExternalServiceType> external_service_type = {});

    // "home?search=" and the region login's user name, percent-encoded.
    static QString _get_airflow_url_suffix(const quorvancore::K8sRegionPtr& k8s_region);
    void _enrich_url();
    void _display_page();

    ScoutConnBaseWidget* create_conn_widget() override;
    void on_display() override {}
    // Back to the start address, the session applied again.
    void refresh() override;
    void _un_register_events() override {}
    bool can_open_in_browser() const override { return true; }

    ScoutBrowserView* browser_page() const;

    const std::optional<quorvancore::ExternalServiceType> external_service_type;
    const quorvancore::K8sRegionPtr k8s_region;
    // The service address as given (the saved connection's).
    const QString url;
    // What the page opens: `url` with its final "/" and, for workflows, the user's search.
    QString start_url;
};

} // namespace quorvan::scout
