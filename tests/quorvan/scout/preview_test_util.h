// SPDX-License-Identifier: GPL-3.0-or-later
// What the worker preview tests share: the desktop over a worker run on loopback, and a preview
// pane on its worker controller that records every preview-ready announcement.
#pragma once

#include "worker/worker_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_preview.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "widgets/common_widgets_statusbar.h"

#include <QList>
#include <QMainWindow>
#include <QWidget>

#include <memory>
#include <optional>

namespace preview_test {

// A bound for a worker's answer; a safety net, not a speed goal.
inline constexpr int WAIT_MSEC = 30000;

// Gives `win` the system's status bar (`bar`) and makes it the desktop's window (the worker
// manager, the jobs' parent, the notifier's window), then starts `worker`: why it did not
// start, or an empty text.
inline QString start_on_desktop(QMainWindow& win, quorvan::QVNStatusBar*& bar,
                                qvn_test::WorkerRun& worker) {
    bar = new quorvan::QVNStatusBar(&win);
    win.setStatusBar(bar);
    quorvan::CloudAppManagerFactory::create_singleton(&win);
    quorvan::app_status_glbl().main_frame_window = &win;
    quorvan::notifier_glbl().set_main_win(&win);
    return worker.start();
}

// Undoes start_on_desktop: the window is let go, the clients of `node` (when made) closed and
// the worker stopped; whether it stopped.
inline bool stop_on_desktop(qvn_test::WorkerRun& worker, const quorvancore::CloudNodePtr& node) {
    quorvan::app_status_glbl().main_frame_window = nullptr;
    if (node)
        quorvancore::api_manager_glbl().webs_client_manager().flush(node->uuid());
    return worker.stop();
}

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
