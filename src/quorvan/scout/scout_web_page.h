// SPDX-License-Identifier: GPL-3.0-or-later
// A web service a Kubernetes region hosts (workflows, experiments, observability) as a source.
#pragma once

#include "scout/scout_conn_base.h"

#include "sdk/cloud/cloud_def.h"

#include <optional>

namespace quorvan::scout {

class ScoutWebPageConnMgr : public ScoutConnMgr {
public:
    ScoutWebPageConnMgr(DefinedConnectionPtr conn, QString url, Explore2TaskPtr explore2_task,
                        QWidget* conn_holder_widget, CloudNodePtr node = {},
                        CloudRegionPtr k8s_region = {},
                        std::optional<quorvancore::ExternalServiceType> external_service_type = {});

    ScoutConnBaseWidget* create_conn_widget() override;
    void on_display() override;
    void refresh() override {}
    void _un_register_events() override {}
    bool can_open_in_browser() const override { return true; }

    const std::optional<quorvancore::ExternalServiceType> external_service_type;
    const CloudRegionPtr k8s_region;
    const QString url;
};

} // namespace quorvan::scout
