// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet page's background jobs: each makes its SDK calls on its own thread and leaves
// the outcome in getters that the page reads in its callback.
#pragma once

#include "foundation/qvn_thread.h"

#include <QList>

#include <memory>
#include <optional>

namespace quorvancore {
class ConnConf;
struct EngConf;
class Step;
class WorksheetManager;
} // namespace quorvancore

namespace quorvan {

// Loads the worksheet's data from its source into the page's worksheet manager.
class LoaderThread : public QVNThread {
    Q_OBJECT

public:
    // Throws ValueError without a worksheet manager or a data source.
    LoaderThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                 std::shared_ptr<quorvancore::ConnConf> conn_conf,
                 std::shared_ptr<quorvancore::EngConf> node_eng_conf = {},
                 const QString& success_msg = QString(), const QString& error_msg = QString());

    // Null once purged.
    const std::shared_ptr<quorvancore::WorksheetManager>& wsm() const { return wsm_; }
    const std::shared_ptr<quorvancore::ConnConf>& conn_conf() const { return conn_conf_; }
    const std::shared_ptr<quorvancore::EngConf>& node_eng_conf() const { return node_eng_conf_; }
    // Only the job's references go: the page keeps its worksheet, and a worksheet nobody else
    // holds is released with them. The source goes too, as an in-memory one carries its frame.
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    std::shared_ptr<quorvancore::ConnConf> conn_conf_;
    std::shared_ptr<quorvancore::EngConf> node_eng_conf_;
};

// Runs a step list on the desktop's copy of the worksheet. The steps' outcomes are in
// op_result_list(); the job's own op_result() stays a success.
class StepThread : public QVNThread {
    Q_OBJECT

public:
    // Keeps its own copy of `step_list`. Throws ValueError without a worksheet manager.
    StepThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
               QList<std::shared_ptr<quorvancore::Step>> step_list,
               const QString& success_msg = QString(), const QString& error_msg = QString());

    // Null and empty once purged.
    const std::shared_ptr<quorvancore::WorksheetManager>& wsm() const { return wsm_; }
    const QList<std::shared_ptr<quorvancore::Step>>& step_list() const { return step_list_; }
    // Absent until the run has ended, and again once purged.
    const std::optional<QList<quorvancore::OPResult>>& op_result_list() const {
        return op_result_list_;
    }
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    QList<std::shared_ptr<quorvancore::Step>> step_list_;
    std::optional<QList<quorvancore::OPResult>> op_result_list_;
};

} // namespace quorvan
