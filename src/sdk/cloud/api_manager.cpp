// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_manager.h"

#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/core/util.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace quorvancore {

namespace {

// Starts, watches and ends workers through their region's console, and talks to their processes
// over pooled channels. A request for a worker and process id first gets a channel from the pool,
// or opens one, then is sent and read into its own typed response, with failures kept in
// op_result. Process id 0 is the worker's service, which creates and ends the other processes.
// Changes to a worker are put back in the cloud manager's registry, and channels are dropped when
// their process or worker ends. Downloads use the same requests but report failures by throwing.
bool inside(const QString& path, const QString& root) {
    // The added slash stops a sibling from passing as a child: with root /home/me, /home/me/a is
    // inside and /home/mel/a is not.
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

OPResult no_region_workers(const CloudRegionPtr& region) {
    return OPResult({.error = true,
                     .msg = QStringLiteral("%1 is not a Quorvan AI region")
                                .arg(region ? region->long_name() : QStringLiteral("No region"))});
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::pair<OPResult, WebsClientPtr> WebsClientManager::get_webs_client(const CloudNodePtr& given,
                                                                      int process_id,
                                                                      const QString& process_uuid) {
    if (!given)
        throw ValueError(QStringLiteral("No Worker was given"));
    // Callers may hold an object of the worker from before it moved (a restarted region gives
    // it another port when its old one is taken): a channel goes where the worker is listed now.
    const CloudNodePtr node = cloud_manager_glbl().current_node(given);
    {
        // The lock covers only the lookup, so getting a token and opening a channel do not hold up
        // other users of the pool.
        QMutexLocker lock(&mutex_);
        WebsClientPtr c = clients_.value(node->uuid()).value(process_id);
        // A pooled channel that has closed is passed over here; add() then replaces it under the
        // same process id.
        if (c && c->is_open())
            return {OPResult({.success = true, .msg = QStringLiteral("Connected")}), c};
    }
    // Worker tokens last minutes; a channel opened later gets a fresh one first.
    if (node->region() && node->region()->is_k8s()) {
        const OPResult token = cloud_manager_glbl().provide_worker_token(node);
        if (!token.success())
            return {token, nullptr};
    }
    auto [r, client] = WebsClient::open(node, process_id, process_uuid);
    if (client)
        add(client);
    return {r, client};
}

void WebsClientManager::add(const WebsClientPtr& client) {
    QMutexLocker lock(&mutex_);
    // Inserting replaces the entry already pooled for this worker and process, without closing it.
    clients_[client->node()->uuid()].insert(client->process_id(), client);
}

void WebsClientManager::remove(const QUuid& node_uuid, int process_id,
                               const QString& process_uuid) {
    WebsClientPtr c;
    {
        QMutexLocker lock(&mutex_);
        auto it = clients_.find(node_uuid);
        if (it == clients_.end())
            return;
        const WebsClientPtr pooled = it->value(process_id);
        // The uuids are compared only when both sides have one; if either is empty, the process id
        // alone decides and the channel is removed.
        if (pooled && !process_uuid.isEmpty() && !pooled->process_uuid().isEmpty() &&
            pooled->process_uuid() != process_uuid)
            return;
        c = it->take(process_id);
    }
    // Closing waits until the lock is released, so nothing that close() does runs while the pool
    // is locked.
    if (c)
        c->close();
}

QList<int> WebsClientManager::flush(const QUuid& node_uuid) {
    QHash<int, WebsClientPtr> taken;
    {
        QMutexLocker lock(&mutex_);
        // The worker's whole entry leaves the pool in one step, so a later lookup cannot return a
        // channel that is about to be closed below.
        taken = clients_.take(node_uuid);
    }
    QList<int> ids;
    for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
        it.value()->close();
        // The service's own channel, id 0, is closed with the rest but is not reported as a
        // process.
        if (it.key() != 0)
            ids << it.key();
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

QList<int> WebsClientManager::process_ids(const QUuid& node_uuid) const {
    QMutexLocker lock(&mutex_);
    QList<int> ids;
    const QHash<int, WebsClientPtr> h = clients_.value(node_uuid);
    for (auto it = h.cbegin(); it != h.cend(); ++it)
        if (it.key() != 0)
            ids << it.key();
    // QHash has no fixed order, so the ids are sorted to give callers a stable list.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// ---------------------------------------------------------------------------------------------

ApiManager::ApiManager() {
    // The provider keeps a bare pointer to this manager, which therefore has to live for as long
    // as workers may ask for their process ids.
    CloudNode::set_process_id_provider(
        [this](const QUuid& node_uuid) { return clients_.process_ids(node_uuid); });
}

ApiManager& api_manager_glbl() {
    // Never destroyed, for the threads that outlive the exit (see cloud_manager_glbl).
    static auto* manager = new ApiManager;
    return *manager;
}

CloudManager& ApiManager::cloud_manager() {
    return cloud_manager_glbl();
}

std::pair<OPResult, CloudNodePtr> ApiManager::launch_node(const LaunchNodeOptions& o) {
    CloudManager& registry = cloud_manager();
    const auto client = registry.console_client(o.region);
    if (!client)
        return {no_region_workers(o.region), nullptr};
    if (!o.instance_type_def || o.instance_type_def->instance_type.isEmpty())
        return {OPResult::error(QStringLiteral("No Worker size was chosen")), nullptr};
    LaunchWorkerOptions launch;
    launch.instance_type = o.instance_type_def->instance_type;
    // Without a template in the instance configuration, the worker starts from the default image.
    launch.instance_template_id = o.instance_config && o.instance_config->instance_template
                                      ? o.instance_config->instance_template->instance_template_id
                                      : DEFAULT_WORKER_IMAGE;
    launch.auto_shut_down_minutes = o.auto_shut_down_minutes;
    if (o.additional_params)
        launch.additional_params = o.additional_params->to_dict();
    auto [result, record] = client->launch_worker(launch);
    if (!result.success())
        return {result, nullptr};
    // The cast is unchecked; it relies on console_client() having given a client for this region
    // above.
    CloudNodePtr node =
        CloudManager::node_from_record(std::static_pointer_cast<K8sRegion>(o.region), record);
    if (!node)
        return {OPResult::error(QStringLiteral("The region's answer to the launch names no Worker"),
                                {.details = result.details}),
                nullptr};
    registry.put_node(node);
    return {OPResult({.success = true, .msg = QStringLiteral("Launching ") + node->name()}), node};
}

bool ApiManager::wait_until_node_to_be_ready(const CloudRegionPtr& region,
                                             const QString& instance_id,
                                             std::optional<int> initial_wait_secs) {
    CloudManager& registry = cloud_manager();
    const auto client = registry.console_client(region);
    if (!client)
        return false;
    if (initial_wait_secs && *initial_wait_secs > 0)
        QThread::sleep(static_cast<unsigned long>(*initial_wait_secs));
    const auto k8s = std::static_pointer_cast<K8sRegion>(region);
    // The bound starts after the initial wait, so that wait comes on top of the 600 seconds.
    QDeadlineTimer deadline(qint64(WAIT_READY_MAX_SEC) * 1000);
    for (;;) {
        auto [result, record] = client->get_worker(instance_id);
        if (result.success()) {
            CloudNodePtr node = CloudManager::node_from_record(k8s, record);
            if (!node)
                return false;
            if (node->ready()) {
                // The token is requested before the worker is put in the registry, so whoever
                // finds the ready worker there comes after that attempt.
                registry.provide_worker_token(node);
                registry.put_node(node);
                return true;
            }
            // These states end the wait early. The worker is still put in the registry, so its
            // final state is known there; states in between are only polled, not recorded.
            if (node->state() == NodeState::TERMINATED ||
                node->state() == NodeState::CAPACITY_NOT_AVAILABLE) {
                registry.put_node(node);
                return false;
            }
        } else if (!result.msgs.contains(QStringLiteral("region_unreachable"))) {
            // Refused, or no such worker: waiting longer changes nothing.
            return false;
        }
        // A region out of reach for a moment is asked again until the bound.
        if (deadline.remainingTime() < WAIT_READY_POLL_MSEC)
            return false;
        QThread::msleep(WAIT_READY_POLL_MSEC);
    }
}

OPResult ApiManager::terminate_node(const CloudRegionPtr& region, const QString& instance_id,
                                    std::optional<QString> stop_reason) {
    CloudManager& registry = cloud_manager();
    const auto client = registry.console_client(region);
    if (!client)
        return no_region_workers(region);
    auto [result, record] = client->terminate_worker(instance_id, stop_reason.value_or(QString()));
    if (!result.success())
        return result;
    // The token is dropped only after the region has accepted the termination; a refused one
    // leaves the token, the channels and the registry as they were.
    registry.forget_worker_token(region, instance_id);
    if (CloudNodePtr node =
            CloudManager::node_from_record(std::static_pointer_cast<K8sRegion>(region), record)) {
        // Its processes end with it; channels to them are of no further use.
        clients_.flush(node->uuid());
        registry.put_node(node);
    }
    return OPResult({.success = true,
                     .msg = QStringLiteral("Terminating Worker ") +
                            record.value(QStringLiteral("name")).toString()});
}

OPResult ApiManager::restart_node_svc(const CloudNodePtr& node, const QString& reason) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker was given"));
    CloudManager& registry = cloud_manager();
    const auto client = registry.console_client(node->region());
    if (!client)
        return no_region_workers(node->region());
    auto [result, record] = client->restart_worker(node->instance_id(), reason);
    if (!result.success())
        return result;
    // The processes end with the restart, so their channels are closed and the next request opens
    // new ones.
    clients_.flush(node->uuid());
    CloudNodePtr fresh =
        CloudManager::node_from_record(std::static_pointer_cast<K8sRegion>(node->region()), record);
    // A record that names no worker leaves the registry entry unchanged, yet the restart still
    // counts as successful because the region accepted it.
    if (fresh)
        registry.put_node(fresh);
    return OPResult({.success = true, .msg = QStringLiteral("Restarting ") + node->name()});
}

std::pair<OPResult, QString> ApiManager::view_logs(const CloudNodePtr& node) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker was given"));
    const auto client = cloud_manager().console_client(node->region());
    if (!client)
        return {no_region_workers(node->region()), {}};
    return client->get_worker_logs(node->instance_id());
}

bool ApiManager::is_webs_error(const OPResult& op_result) {
    // Tests the result's message tags, not its text, so rewording a message does not change the
    // outcome.
    return op_result.msgs.contains(QStringLiteral("webs_error"));
}

ResponsePtr ApiManager::get_response(const WebsClientPtr& webs_client, const Request& request) {
    if (!webs_client)
        throw ValueError(QStringLiteral("No Worker connection was given for ") +
                         request.type_name());
    return response_of(request,
                       webs_client->call(request.type_name(), request.body(), request.bulk()));
}

ResponsePtr ApiManager::response_of(const Request& request, WebsClient::Answer a) {
    // The request creates its matching response type, which is what lets callers cast the result
    // to the answer they expect.
    ResponsePtr response = request.make_response();
    // A failed answer may still carry its fields (a script's streams and exit code).
    try {
        response->read(a.body, a.bulk);
    } catch (const Error& e) {
        // Unreadable fields turn a successful answer into a failure. An answer that had already
        // failed keeps its own error, since that says more than the read error would.
        if (a.op_result.success())
            a.op_result = OPResult({.error = true,
                                    .msg = QStringLiteral("The Worker's answer to %1 is damaged")
                                               .arg(request.type_name()),
                                    .details = e.text});
    }
    // Set after reading, on both paths, so callers may dereference op_result without checking it
    // first.
    response->op_result = a.op_result;
    return response;
}

ResponsePtr ApiManager::get_response(const CloudNodePtr& node, int process_id,
                                     const Request& request) {
    auto [r, client] = clients_.get_webs_client(node, process_id);
    if (!client) {
        // A failed connection comes back as an ordinary response of the expected type, with the
        // reason in op_result, so callers handle it like a refused request.
        ResponsePtr response = request.make_response();
        response->op_result = r;
        return response;
    }
    return get_response(client, request);
}

OPResult ApiManager::get_op_result(const WebsClientPtr& webs_client, const Request& request) {
    return *get_response(webs_client, request)->op_result;
}

GetDfResult ApiManager::get_df(const WebsClientPtr& webs_client, const GetDFRequest& request) {
    ResponsePtr r = get_response(webs_client, request);
    GetDfResult out{*r->op_result};
    // The frame and its metadata are copied whatever the result says, so check op_result before
    // using df.
    if (auto df = std::dynamic_pointer_cast<GetDFResponse>(r)) {
        out.df = df->df;
        out.df_meta = df->df_meta;
    }
    return out;
}

CreateProcessResult ApiManager::create_process(const CloudNodePtr& node,
                                               std::optional<QString> process_uuid) {
    CreateProcessRequest req;
    req.process_uuid = process_uuid;
    // Process 0 is the service, which is the one that creates processes.
    ResponsePtr r = get_response(node, 0, req);
    auto created = std::dynamic_pointer_cast<CreateProcessResponse>(r);
    if (!r->op_result->success() || !created || created->process_id <= 0)
        return {*r->op_result};
    auto [open_result, client] =
        clients_.get_webs_client(node, created->process_id, created->process_uuid);
    if (!client) {
        // A process nobody can reach is ended at once.
        kill_process(node, created->process_id);
        return {open_result};
    }
    return {*r->op_result, client, created->process_id};
}

OPResult ApiManager::kill_process(const CloudNodePtr& node, std::optional<int> process_id,
                                  std::optional<QString> process_uuid) {
    // Id 0 would mean the service itself, so it is treated like a missing id and no request is
    // sent.
    if (!process_id || *process_id == 0)
        return OPResult({.success = true, .msg = QStringLiteral("No process to end")});
    KillProcessRequest req;
    req.process_id = *process_id;
    req.process_uuid = process_uuid;
    OPResult r = *get_response(node, 0, req)->op_result;
    // The channel is dropped only once the worker confirms. Passing the uuid keeps a channel that
    // already belongs to another process under the same id.
    if (r.success())
        clients_.remove(node->uuid(), *process_id, process_uuid.value_or(QString()));
    return r;
}

OPResult ApiManager::kill_processes(const CloudNodePtr& node, const QList<int>& process_id_list,
                                    bool kill_async) {
    if (process_id_list.isEmpty())
        return OPResult({.success = true, .msg = QStringLiteral("No process to end")});
    // The worker and the id list are captured by value because the work may run after this call
    // has returned. The manager is captured as a pointer and must outlive the thread.
    auto work = [this, node, process_id_list] {
        KillProcessesRequest req;
        req.process_id_list = process_id_list;
        OPResult r = *get_response(node, 0, req)->op_result;
        if (r.success())
            for (int id : process_id_list)
                clients_.remove(node->uuid(), id);
        return r;
    };
    // An asynchronous success only says that the work was started; the worker's answer is not
    // passed back to the caller.
    if (kill_async) {
        QThread* t = QThread::create([work] { work(); });
        // The thread object deletes itself once it has finished, as nobody else keeps a pointer to
        // it.
        QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
        t->start();
        return OPResult({.success = true, .msg = QStringLiteral("Ending the processes")});
    }
    return work();
}

OPResult ApiManager::download_files(const DownloadFilesOptions& o) {
    if (!o.webs_client)
        throw ValueError(QStringLiteral("No Worker connection was given for the download"));
    // Throws instead of returning; the declared return type only lets it stand in a return
    // statement. Files finished before a failure stay on disk.
    auto failed = [](const QString& text) -> OPResult { throw SystemError(text); };
    // Absolute and cleaned, so that the prefix check below compares paths in the same form.
    const QString root = QDir::cleanPath(QDir(o.client_dir_path).absolutePath());
    GetFileStatusRequest status;
    status.node_path_list = o.node_path_list;
    status.recursive = o.recursive;
    ResponsePtr sr = get_response(o.webs_client, status);
    if (!sr->op_result->success())
        return failed(QStringLiteral("Could not list the files to download: ") +
                      sr->op_result->msg + QLatin1Char(' ') + sr->op_result->details);
    const auto listing = std::dynamic_pointer_cast<GetFileStatusResponse>(sr);
    int fetched = 0, skipped = 0;
    for (const FileStatus& fs : listing->file_status_list) {
        QString rel = fs.file_path;
        // With /work/ to cut, /work/a/b.csv becomes a/b.csv; a path that does not start with that
        // text is kept whole below the chosen folder.
        if (!o.node_path_to_cut.isEmpty() && rel.startsWith(o.node_path_to_cut))
            rel = rel.mid(o.node_path_to_cut.size());
        // Cleaning resolves ".." before the check: for root /home/me/dl, the relative path ../x
        // becomes /home/me/x and is refused.
        const QString target = QDir::cleanPath(root + QLatin1Char('/') + rel);
        // A worker path never writes outside the folder the user chose.
        if (!inside(target, root) || target == root)
            return failed(
                QStringLiteral("Refused to write outside %1: %2").arg(root, fs.file_path));
        const QFileInfo local(target);
        // A local file counts as unchanged when its size matches and it is at least as new as the
        // worker's. file_epoch is in seconds, so 1.5 is compared as 1500 ms.
        if (o.skip_unmodified_files && local.isFile() && local.size() == fs.file_size &&
            local.lastModified().toMSecsSinceEpoch() >= static_cast<qint64>(fs.file_epoch * 1000)) {
            ++skipped;
            continue;
        }
        QDir().mkpath(local.absolutePath());
        // The data goes to a side file first, so a transfer that breaks off leaves an existing
        // target as it was.
        const QString part = target + QStringLiteral(".qvnpart");
        QFile out(part);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return failed(QStringLiteral("Could not write %1: %2").arg(target, out.errorString()));
        qint64 offset = 0;
        // Reads at most 4 MiB per request: a 10 MiB file takes requests at 0, 4 and 8 MiB, the
        // last one returning 2 MiB.
        for (;;) {
            ReadFileChunkRequest chunk;
            chunk.path = fs.file_path;
            chunk.offset = offset;
            chunk.length = DOWNLOAD_CHUNK;
            ResponsePtr cr = get_response(o.webs_client, chunk);
            const auto c = std::dynamic_pointer_cast<ReadFileChunkResponse>(cr);
            if (!cr->op_result->success() || !c) {
                out.close();
                QFile::remove(part);
                return failed(QStringLiteral("Could not download %1: %2 %3")
                                  .arg(fs.file_path, cr->op_result->msg, cr->op_result->details));
            }
            if (!write_in_pieces(out, c->data)) {
                out.close();
                QFile::remove(part);
                return failed(
                    QStringLiteral("Could not write %1: %2").arg(target, out.errorString()));
            }
            // Moves on by what arrived, not by what was asked for, so a short chunk leaves no gap.
            offset += c->data.size();
            // An empty chunk also ends the file; without that test, an answer with no data and no
            // last mark would be requested again forever.
            if (c->last || c->data.isEmpty())
                break;
        }
        out.close();
        // QFile::rename does not overwrite, so the old target has to go first.
        QFile::remove(target);
        if (!QFile::rename(part, target))
            return failed(QStringLiteral("Could not write ") + target);
        QFile done(target);
        // Setting the time needs an open file, and ReadWrite opens it without truncating. The
        // worker's time is what the unchanged test compares on the next download; if the file
        // cannot be opened here, it keeps its local write time.
        if (done.open(QIODevice::ReadWrite))
            done.setFileTime(
                QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(fs.file_epoch * 1000)),
                QFileDevice::FileModificationTime);
        ++fetched;
    }
    return OPResult(
        {.success = true,
         .msg = QStringLiteral("Downloaded %1 files (%2 unchanged)").arg(fetched).arg(skipped)});
}

} // namespace quorvancore
