// SPDX-License-Identifier: GPL-3.0-or-later
// The base of every source the explorer opens: its connection manager (the controller that owns
// the source's panel, worker client, job manager and message box and tells the explorer panel
// about OK and Cancel), the base of the file-like sources, the worker client of one manager and
// the job that runs a script on that worker.
#pragma once

#include "scout/scout_conn_base_widget.h"
#include "scout/scout_def.h"

#include "foundation/event_hub_macros.h"
#include "foundation/qvn_thread.h"
#include "sdk/core/core_def.h"

#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace log_manager {
class Logger;
}
namespace quorvancore {
class WebsClient;
}

namespace quorvan {
class AlertBox;
class Notifier;
class ThreadManager;
} // namespace quorvan

namespace quorvan::scout {

class ScoutConnMgr;

#define QVN_SCOUT_CONN_MGR_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)                       \
    EVENT_IGNORING_MORE(connection_ok, (quorvan::scout::ScoutConnMgr * conn_mgr), (conn_mgr))      \
    EVENT_IGNORING_MORE(connection_cancel, (quorvan::scout::ScoutConnMgr * conn_mgr), (conn_mgr))

// The signal holder of one manager. Both signals carry the manager, not the result.
class ScoutConnMgrEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(ScoutConnMgr*)>;

    explicit ScoutConnMgrEvents(QObject* parent = nullptr) : QObject(parent) {}

    QVN_EVENTS_MEMBERS(QVN_SCOUT_CONN_MGR_EVENTS)

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(QVN_SCOUT_CONN_MGR_EVENTS)
};

// One manager's client to its worker: each request gets its own engine process there, and the
// release ends whatever processes are still open.
class ScoutWebsClientMgr {
public:
    explicit ScoutWebsClientMgr(CloudNodePtr node);
    virtual ~ScoutWebsClientMgr() = default;
    ScoutWebsClientMgr(const ScoutWebsClientMgr&) = delete;
    ScoutWebsClientMgr& operator=(const ScoutWebsClientMgr&) = delete;

    // A new engine process on the worker and the channel to it. Any thread.
    virtual std::pair<quorvancore::OPResult, std::shared_ptr<quorvancore::WebsClient>>
    get_webs_client();
    // The caller ended that process itself.
    void forget_process(int process_id);
    // Ends the open processes and waits for it; not on the GUI thread.
    virtual void delete_();
    // Asks for the same end and returns at once.
    virtual void delete_async();

    const CloudNodePtr node;

protected:
    QList<int> take_process_ids_();

private:
    QMutex mutex_;
    QList<int> process_ids_;
};
using ScoutWebsClientMgrPtr = std::shared_ptr<ScoutWebsClientMgr>;

// One request on a new engine process of the worker, which ends with this object however the
// request went.
class OneShotClient {
public:
    explicit OneShotClient(const ScoutWebsClientMgrPtr& mgr);
    ~OneShotClient();
    OneShotClient(const OneShotClient&) = delete;
    OneShotClient& operator=(const OneShotClient&) = delete;

    bool ready() const { return op_result.success() && client_; }
    const std::shared_ptr<quorvancore::WebsClient>& client() const { return client_; }

    quorvancore::OPResult op_result;

private:
    ScoutWebsClientMgrPtr mgr_;
    std::shared_ptr<quorvancore::WebsClient> client_;
};

// Runs one script on the manager's worker and keeps what it wrote.
class RunScriptThread : public QVNThread {
    Q_OBJECT
public:
    RunScriptThread(QObject* parent, ScoutWebsClientMgrPtr webs_client_mgr, QString script_path,
                    bool run_as_sudo, const QString& success_msg = QString(),
                    const QString& error_msg = QString());

    // None until the worker answered with a script response.
    const std::optional<QString>& script_std_out() const { return script_std_out_; }
    const std::optional<QString>& script_std_err() const { return script_std_err_; }

    void purge_payload() override;

    const QString script_path;
    const bool run_as_sudo;

protected:
    void _run() override;

private:
    ScoutWebsClientMgrPtr webs_client_mgr_;
    std::optional<QString> script_std_out_;
    std::optional<QString> script_std_err_;
};

// The controller of one opened source. Kinds are made through make<Kind>(...), which finishes
// the construction once the kind's own constructor has run, so create_conn_widget reaches it.
class ScoutConnMgr {
public:
    virtual ~ScoutConnMgr();
    ScoutConnMgr(const ScoutConnMgr&) = delete;
    ScoutConnMgr& operator=(const ScoutConnMgr&) = delete;

    template <class Kind, class... Args> static std::unique_ptr<Kind> make(Args&&... args) {
        static_assert(std::is_base_of_v<ScoutConnMgr, Kind>, "managers derive from ScoutConnMgr");
        std::unique_ptr<Kind> mgr(new Kind(std::forward<Args>(args)...));
        mgr->finish_construction_();
        return mgr;
    }

    // "<key> (<uuid>)"; never throws ("?" when the connection cannot be read).
    QString to_text() const noexcept;
    // Stores the kind's panel in conn_widget, hidden.
    void create_widgets();
    // The kind's panel, built on conn_holder_widget; the base throws NotImplementedError.
    virtual ScoutConnBaseWidget* create_conn_widget();
    virtual void on_display() = 0;
    void hide();
    virtual void refresh() = 0;
    // Final teardown; may block on the worker, so it runs on the removal job.
    void delete_();
    // Teardown before a worker switch, on the GUI thread; does not block.
    void delete_async();
    virtual void _un_register_events() = 0;

    bool is_editable() const;
    virtual bool can_install_driver() const { return false; }
    virtual void on_install_driver() {}
    virtual bool can_open_in_browser() const { return false; }
    // Only the worker-file source runs scripts; the others ignore the command.
    virtual void on_run_script() {}
    void _start_run_script_thread(const QString& file_path, bool run_as_sudo);
    void _run_script_finished(const RunScriptThread& run_script_thread);

    ScoutTree scout_tree_type = ScoutTree::UNKNOWN;
    log_manager::Logger& logger;
    const DefinedConnectionPtr conn;
    const QString uuid;
    const ConnConfPtr conn_conf;
    const CloudRegionPtr region;
    Notifier& notifier;
    const std::unique_ptr<ThreadManager> thread_manager;
    const QPointer<QWidget> conn_holder_widget;
    const std::unique_ptr<AlertBox> alert_box;
    const Explore2TaskPtr explore2_task;
    Explore2ResultPtr explore2_result;
    CloudNodePtr node;
    ScoutWebsClientMgrPtr webs_client_mgr;
    QPointer<ScoutConnBaseWidget> conn_widget;
    std::unique_ptr<ScoutConnMgrEvents> events;

protected:
    // Throws ValueError without a connection.
    ScoutConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                 QWidget* conn_holder_widget, CloudNodePtr node = {});

    // Shows the panel (what most kinds do when displayed).
    void show_panel_();
    // The key typed or picked in the panel's selected-key box; none when it is blank.
    std::optional<QString> typed_selected_key_() const;
    // The connection, when its region is a Kubernetes region; AssertionError otherwise.
    static DefinedConnectionPtr require_k8s_region_(DefinedConnectionPtr conn);
    // Wires a panel's OK/Cancel box to this manager's signals; `make_result` builds the result
    // OK hands on, or returns null after telling the user why there is none.
    void connect_result_boxes_(ScoutConnBaseWidget* panel,
                               std::function<Explore2ResultPtr()> make_result);

private:
    void finish_construction_();
};

// The base of the file-like sources (local files, worker files, object storage).
class ScoutObjectStorageConnMgr : public ScoutConnMgr {
public:
    // The key (path) now selected in the source.
    virtual std::optional<QString> get_selected_key() const = 0;
    virtual void on_new_folder() = 0;
    virtual void on_nav_tree_item_delete_request() = 0;

protected:
    using ScoutConnMgr::ScoutConnMgr;
};

} // namespace quorvan::scout
