// SPDX-License-Identifier: GPL-3.0-or-later
// What the parts of a worksheet page (the model link, the saver, the table) reach of their
// page beyond the page's public calls: the worker, the runner and jobs, the boxes' parent, the
// checks before a worker command, and a step run.
#pragma once

#include "dialogs/dialogs2.h"

#include <QString>

#include <memory>

class QWidget;

namespace quorvancore {
class CloudNode;
class Step;
} // namespace quorvancore

namespace quorvan {

class AlertBox;
class CloudAppManager;
class ThreadManager;
class WorksheetPageRunner;

class WorksheetPartHost {
public:
    virtual std::shared_ptr<quorvancore::CloudNode> page_node() const = 0;
    virtual WorksheetPageRunner& page_runner() = 0;
    virtual ThreadManager& page_jobs() = 0;
    virtual AlertBox& page_alert_box() = 0;
    virtual QWidget* main_window_() const = 0;
    virtual bool _ws_ready_check() = 0;
    virtual CloudAppManager& cloud_fleet_mgr() = 0;
    virtual bool ask_for_uploading_file_to_cloud_node() = 0;
    virtual void start_cloud_worker_config_task(CloudWorkerConfigTask task) = 0;
    virtual void _run_step(std::shared_ptr<quorvancore::Step> step, bool is_undo_redo,
                           const QString& success_msg) = 0;

protected:
    virtual ~WorksheetPartHost() = default;
};

} // namespace quorvan
