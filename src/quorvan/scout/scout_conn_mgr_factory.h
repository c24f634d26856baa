// SPDX-License-Identifier: GPL-3.0-or-later
// The one place where a connection's kind is mapped to the manager of its source.
#pragma once

#include "scout/scout_def.h"

#include <memory>

class QWidget;

namespace quorvan::scout {

class ScoutConnMgr;

class ScoutConnMgrFactory {
public:
    // The manager of the connection's kind, its panel built and hidden. Throws AssertionError for
    // a service connection outside a Kubernetes region and SystemError for a kind without a
    // manager; a manager's own refusal reaches the caller as it is.
    static std::unique_ptr<ScoutConnMgr> create(const DefinedConnectionPtr& conn, QWidget* parent,
                                                const Explore2TaskPtr& explore2_task,
                                                const CloudNodePtr& node);
};

} // namespace quorvan::scout
