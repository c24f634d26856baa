// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/worksheet_page_threads.h"

#include "sdk/data/wsm.h"

#include <cxxabi.h>

namespace quorvan {

using quorvancore::OPResult;

// Runs a worksheet's load and its step runs as background jobs. Each constructor takes shared
// references and rejects a missing manager, _run makes one manager call and keeps its outcome, and
// purge_payload drops the references. _run uses the manager without a null check, so it must not
// run after a purge.
LoaderThread::LoaderThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                           std::shared_ptr<quorvancore::ConnConf> conn_conf,
                           std::shared_ptr<quorvancore::EngConf> node_eng_conf,
                           const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)),
      conn_conf_(std::move(conn_conf)), node_eng_conf_(std::move(node_eng_conf)) {
    // Tests the member, as the moved-from parameter is already null here.
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("LoaderThread needs a worksheet manager"));
    if (!conn_conf_)
        throw quorvancore::ValueError(QStringLiteral("LoaderThread needs a data source"));
}

void LoaderThread::_run() {
    // The engine configuration may be null: the constructor checks only the other two.
    set_op_result(wsm_->load(conn_conf_, node_eng_conf_));
}

void LoaderThread::purge_payload() {
    wsm_.reset();
    conn_conf_.reset();
    node_eng_conf_.reset();
}

StepThread::StepThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                       QList<std::shared_ptr<quorvancore::Step>> step_list,
                       const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)),
      step_list_(std::move(step_list)) {
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("StepThread needs a worksheet manager"));
}

void StepThread::_run() {
    try {
        op_result_list_ = wsm_->run_step_list(step_list_);
    } catch (abi::__forced_unwind&) {
        // Must stay ahead of catch (...), since swallowing a forced unwind aborts the whole
        // process.
        throw; // terminate() cancels the thread by unwinding it
    } catch (...) {
        // The failure becomes the run's one outcome; the job itself still ends normally.
        if (!op_result_list_)
            op_result_list_.emplace();
        // When run_step_list throws, its assignment never happens, so a first run has no list
        // until emplace() makes one; this entry is then its only one.
        op_result_list_->append(OPResult(
            OPResult::Init{.msg = QStringLiteral("Could not run step"), .exc_info = true}));
    }
}

void StepThread::purge_payload() {
    wsm_.reset();
    step_list_.clear();
    // Back to absent, not empty, so readers must test for a value first.
    op_result_list_.reset();
}

} // namespace quorvan
