// SPDX-License-Identifier: GPL-3.0-or-later
// A Kubernetes region's model catalogue as a source; it takes no worker.
#pragma once

#include "scout/scout_conn_base.h"

namespace quorvan::scout {

class ScoutModelsConnMgr : public ScoutConnMgr {
public:
    // Throws AssertionError unless the connection's region is a K8sRegion.
    ScoutModelsConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                       QWidget* conn_holder_widget);

    ScoutConnBaseWidget* create_conn_widget() override;
    void on_display() override;
    void refresh() override {}
    void _un_register_events() override {}
};

} // namespace quorvan::scout
