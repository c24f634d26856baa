// SPDX-License-Identifier: GPL-3.0-or-later
// What the worker preview tests share: a preview pane on its worker controller that records
// every preview-ready announcement.
#pragma once

#include "scout/scout_conn_base.h"
#include "scout/scout_preview.h"

#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

namespace preview_test {

struct Ready {
    bool has_df = false;
    std::optional<QString> key;
    std::optional<qint64> sample_rows, total_rows, total_size;
};

struct Pane {
    QWidget parent;
    quorvan::scout::ScoutPreviewWidget* pane = new quorvan::scout::ScoutPreviewWidget(&parent);
    QList<Ready> ready;
    std::unique_ptr<quorvan::scout::ScoutCloudPreviewWidgetMgr> mgr;
    explicit Pane(const quorvan::scout::ScoutWebsClientMgrPtr& client) {
        mgr = std::make_unique<quorvan::scout::ScoutCloudPreviewWidgetMgr>(pane, client);
        mgr->events->connect_preview_ready(
            &parent, [this](bool has_df, std::optional<QString> key, std::optional<qint64> s,
                            std::optional<qint64> t, std::optional<qint64> z) {
                ready.append({has_df, key, s, t, z});
            });
    }
};

} // namespace preview_test
