// SPDX-License-Identifier: GPL-3.0-or-later
// Reopening the work a run that did not end cleanly left: a worksheet of this computer opens
// from its kept file, one of a worker on that worker again, or from its last sample here when
// the worker is gone.
#include "mainwin/main_frame.h"

#include "feedback/alert_box.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "mainwin/autosave_runs.h"
#include "platform/log_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/wsfile.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace quorvan {

namespace {

log_manager::Logger& logger() {
    return log_manager::get_logger(log_manager::Log::MAIN_WIN);
}

// The worker as its region lists it now; null when it is not listed (ended, or its region is
// no longer known).
quorvancore::CloudNodePtr find_worker(const AutosaveWorker& worker) {
    QList<quorvancore::CloudRegionPtr> regions{std::make_shared<quorvancore::LocalRegion>()};
    for (const auto& region : quorvancore::CloudRegions::get_k8s_regions())
        regions << region;
    auto& registry = quorvancore::cloud_manager_glbl();
    for (const auto& region : regions) {
        if (!region || region->hash_key() != worker.region_key)
            continue;
        // The cached list may be older than the crash: the region tells whether it still runs.
        if (std::dynamic_pointer_cast<quorvancore::K8sRegion>(region)) {
            const auto read = registry.refresh_node_list(region);
            if (!read.success())
                logger().warning(QStringLiteral("Could not read the Workers of ") +
                                 region->long_name() + QStringLiteral(": ") + read.msg);
        }
        return registry.find_node_by_instance_id(worker.instance_id, region);
    }
    return nullptr;
}

// What a worksheet needs to be loaded again on its worker: the load's source and engine, the
// sampling and the steps after the load.
struct WorkerReopen {
    std::shared_ptr<quorvancore::ConnConf> source;
    std::shared_ptr<quorvancore::EngConf> eng_conf;
    std::shared_ptr<quorvancore::SampleOptions> sample_options;
    QList<quorvancore::StepPtr> steps;
};

// None when the file is not this user's own or holds no load from a worker.
std::optional<WorkerReopen> worker_reopen_of(const QString& path) {
    try {
        const quorvancore::WsFile::Content content = quorvancore::WsFile::read(path);
        // Steps of a file someone else signed are held; only the open of a file checks them.
        if (!content.signed_by_this_user)
            return std::nullopt;
        quorvancore::FrameRefs refs;
        for (auto it = content.frames.cbegin(); it != content.frames.cend(); ++it)
            if (it.key().startsWith(QLatin1String("inmem-")))
                refs.frames.insert(it.key(), it.value());
        const quorvancore::StepList steps = quorvancore::Step::steps_from_dicts(
            content.doc.value(QStringLiteral("steps")).toArray().toVariantList(), &refs);
        if (steps.isEmpty() || !quorvancore::StepType::is_load_step(steps.first()->step_type))
            return std::nullopt;
        const auto& params = steps.first()->step_params;
        WorkerReopen out;
        out.source = params.value(quorvancore::StepParam::CONN_CONF)
                         .value<std::shared_ptr<quorvancore::ConnConf>>();
        if (!out.source)
            return std::nullopt;
        out.eng_conf = params.value(quorvancore::StepParam::NODE_ENG_CONF)
                           .value<std::shared_ptr<quorvancore::EngConf>>();
        const QJsonValue so = content.doc.value(QStringLiteral("sample_options"));
        if (so.isObject())
            out.sample_options =
                quorvancore::SampleOptions::from_dict(so.toObject().toVariantMap());
        out.steps = steps.mid(1);
        return out;
    } catch (...) {
        logger().warning(QStringLiteral("Could not read the kept worksheet ") + path,
                         {.exc_info = true});
        return std::nullopt;
    }
}

} // namespace

void MainWin::reopen_recovered_(const LostAutosave& kept) {
    const auto open_here = [&] {
        if (!_handle_auto_config(kept.path))
            app_status().signals_->on_open_worksheet_page(kept.path);
    };
    if (!kept.worker) {
        open_here();
        return;
    }
    const quorvancore::CloudNodePtr node = find_worker(*kept.worker);
    if (node && node->ready()) {
        if (const std::optional<WorkerReopen> r = worker_reopen_of(kept.path)) {
            auto page = tab_keeper_->create_worksheet_page({.conn_conf = r->source,
                                                            .tab_name = kept.ws_name,
                                                            .node = node,
                                                            .eng_conf = r->eng_conf,
                                                            .sample_options = r->sample_options});
            if (!page)
                return;
            // Its engine process may still run there, orphaned by the crash: the load takes it
            // over rather than start another beside it.
            if (kept.worker->process_id > 0)
                page->wsm->take_over_process(kept.worker->process_id, kept.worker->process_uuid);
            QVariantMap open_dict;
            if (!r->steps.isEmpty())
                open_dict.insert(QStringLiteral("initial_steps"), QVariant::fromValue(r->steps));
            if (page->open(open_dict))
                tab_keeper_->add_tab(std::move(page));
            return;
        }
        // Not this user's own file: the ordinary open checks what it may run.
        open_here();
        return;
    }
    const QString worker_name =
        kept.worker->name.isEmpty() ? kept.worker->instance_id : kept.worker->name;
    AlertBox box(this);
    const auto reply = box.question(
        QStringLiteral("The Worker %1 that ran worksheet %2 is gone; open its last sample on this "
                       "computer?")
            .arg(worker_name, kept.ws_name),
        {.details = kept.path,
         .title = QStringLiteral("Worker gone"),
         .buttons = AlertBox::Yes | AlertBox::No,
         .default_button = AlertBox::Yes});
    if (reply == AlertBox::Yes)
        open_here();
}

} // namespace quorvan
