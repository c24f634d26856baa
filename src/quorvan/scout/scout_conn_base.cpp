// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_conn_base.h"

#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "scout/scout_common.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/sources/defined_conn.h"

#include <QMutexLocker>

namespace quorvan::scout {

using quorvancore::OPResult;

ScoutWebsClientMgr::ScoutWebsClientMgr(CloudNodePtr node_) : node(std::move(node_)) {}

// Starts a new process on the worker at each call and remembers its id until forget_process() or a
// release takes it out. Failures come back in the result, with no client.
std::pair<OPResult, std::shared_ptr<quorvancore::WebsClient>>
ScoutWebsClientMgr::get_webs_client() {
    if (!node)
        return {OPResult::error(QStringLiteral("No Worker is selected")), {}};
    quorvancore::CreateProcessResult created = quorvancore::api_manager_glbl().create_process(node);
    // Turns a success without a client into an error, so a caller that sees success can use the
    // client without another test.
    if (created.op_result.success() && !created.webs_client)
        return {OPResult::error(QStringLiteral("The Worker gave no channel to its process")), {}};
    if (created.op_result.success() && created.process_id) {
        // The lock covers only the list, not the creation above, so a slow worker does not hold up
        // a release running on another thread.
        QMutexLocker lock(&mutex_);
        process_ids_ << *created.process_id;
    }
    return {created.op_result, created.webs_client};
}

void ScoutWebsClientMgr::forget_process(int process_id) {
    QMutexLocker lock(&mutex_);
    process_ids_.removeAll(process_id);
}

// Reads and empties the list in one locked step, so two releases cannot both receive the same id;
// the later one gets an empty list and sends no request.
QList<int> ScoutWebsClientMgr::take_process_ids_() {
    QMutexLocker lock(&mutex_);
    return std::exchange(process_ids_, {});
}

void ScoutWebsClientMgr::delete_() {
    const QList<int> ids = take_process_ids_();
    if (node && !ids.isEmpty())
        quorvancore::api_manager_glbl().kill_processes(node, ids, false);
}

// Differs from delete_() only in the last argument of kill_processes. In both, the mutex is
// already free again when the request is made.
void ScoutWebsClientMgr::delete_async() {
    const QList<int> ids = take_process_ids_();
    if (node && !ids.isEmpty())
        quorvancore::api_manager_glbl().kill_processes(node, ids, true);
}

RunScriptThread::RunScriptThread(QObject* parent, ScoutWebsClientMgrPtr webs_client_mgr,
                                 QString script_path_, bool run_as_sudo_,
                                 const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), script_path(std::move(script_path_)),
      run_as_sudo(run_as_sudo_), webs_client_mgr_(std::move(webs_client_mgr)) {}

// Also discards the script's output, so script_std_out() and script_std_err() have to be read
// before this. A _run() after it would throw for want of a manager.
void RunScriptThread::purge_payload() {
    webs_client_mgr_.reset();
    script_std_out_.reset();
    script_std_err_.reset();
}

// The manager must not be null; _run() tests it first. On failure op_result holds the reason and
// the client stays empty, so the destructor has nothing to end.
OneShotClient::OneShotClient(const ScoutWebsClientMgrPtr& mgr) : mgr_(mgr) {
    auto [result, client] = mgr->get_webs_client();
    op_result = result;
    client_ = std::move(client);
}

OneShotClient::~OneShotClient() {
    if (!client_)
        return;
    // An exception leaving a destructor would terminate the program. The id is forgotten only
    // after the kill returned, so a kill that throws leaves it in the manager's list.
    try {
        quorvancore::api_manager_glbl().kill_process(client_->node(), client_->process_id());
        mgr_->forget_process(client_->process_id());
    } catch (...) {
        // The manager's own release ends it later.
    }
}

void RunScriptThread::_run() {
    logger().debug(QStringLiteral("Started running script"));
    // Without a worker there is no client to ask: the job fails as any failure does.
    if (!webs_client_mgr_)
        throw quorvancore::ValueError(QStringLiteral("The source has no Worker"));
    // Lives until the end of _run(), so the worker process is ended on every way out, including an
    // exception from the request.
    OneShotClient client(webs_client_mgr_);
    if (!client.ready()) {
        set_op_result(client.op_result);
        return;
    }
    quorvancore::RunScriptRequest request;
    request.script_path = script_path;
    request.run_as_sudo = run_as_sudo;
    request.wait_for_end = true;
    const quorvancore::ResponsePtr response =
        quorvancore::api_manager_glbl().get_response(client.client(), request);
    OPResult result = response->op_result.value_or(
        OPResult::error(QStringLiteral("The Worker gave no outcome for the script")));
    // Replaces only the text, not the outcome. A failed script started by
    // _start_run_script_thread() therefore reports "Error occurred while running script" instead
    // of the worker's own words; an empty message would leave those in place.
    const QString& msg = result.success() ? success_msg : error_msg;
    if (!msg.isEmpty())
        result.msg = msg;
    set_op_result(result);
    // A response of another type leaves both outputs unset, and _run_script_finished() then shows
    // them as "None".
    if (const auto* script_response =
            dynamic_cast<const quorvancore::RunScriptResponse*>(response.get())) {
        script_std_out_ = script_response->std_out;
        script_std_err_ = script_response->std_err;
    }
    logger().debug(QStringLiteral("Run Script Response : ") + response->to_text());
}

namespace {

// The test has to happen while conn is being initialized, because uuid, conn_conf and region are
// read from it in the same list. This also requires conn to stay declared ahead of them.
DefinedConnectionPtr checked_conn(DefinedConnectionPtr conn) {
    if (!conn)
        throw quorvancore::ValueError(QStringLiteral("A connection manager needs a connection"));
    return conn;
}

} // namespace

ScoutConnMgr::ScoutConnMgr(DefinedConnectionPtr conn_, Explore2TaskPtr explore2_task_,
                           QWidget* conn_holder_widget_, CloudNodePtr node_)
    : logger(log_manager::get_logger(log_manager::Log::EXPLORE)),
      conn(checked_conn(std::move(conn_))), uuid(conn->uuid()), conn_conf(conn->conn_conf()),
      region(conn->region()), notifier(notifier_glbl()),
      thread_manager(std::make_unique<ThreadManager>()), conn_holder_widget(conn_holder_widget_),
      alert_box(std::make_unique<AlertBox>(conn_holder_widget_)),
      explore2_task(std::move(explore2_task_)), node(std::move(node_)) {
    // Without a node webs_client_mgr stays null, which both delete functions and the script thread
    // test for.
    if (node)
        webs_client_mgr = std::make_shared<ScoutWebsClientMgr>(node);
}

ScoutConnMgr::~ScoutConnMgr() {
    // The manager owns its panel; the page area only parents it. Taken out of its window
    // first: a focused button deleted inside the window's tree makes the dialog walk children
    // that are being destroyed.
    if (QWidget* panel = conn_widget.data()) {
        panel->setParent(nullptr);
        delete panel;
    }
}

// Kept out of the constructor because create_widgets() calls the virtual create_conn_widget();
// during base construction that would reach the version here, which throws. The events object is
// made last, so it is null while the panel is being built.
void ScoutConnMgr::finish_construction_() {
    create_widgets();
    events = std::make_unique<ScoutConnMgrEvents>();
}

// Nothing may leave a noexcept function, so the exception thrown for a missing connection is
// caught below like any other, logged, and answered with "?".
QString ScoutConnMgr::to_text() const noexcept {
    try {
        if (!conn)
            throw quorvancore::ValueError(QStringLiteral("The manager has no connection"));
        return conn->key() + QStringLiteral(" (") + uuid + QStringLiteral(")");
    } catch (...) {
        logger.warning(QStringLiteral("Could not get string of ScoutConnMgr"), {.exc_info = true});
        return QStringLiteral("?");
    }
}

void ScoutConnMgr::create_widgets() {
    conn_widget = create_conn_widget();
    if (!conn_widget)
        throw quorvancore::SystemError(
            QStringLiteral("The connection manager built no panel for ") + to_text());
    // The panel stays hidden until show_panel_() is called.
    conn_widget->setVisible(false);
}

ScoutConnBaseWidget* ScoutConnMgr::create_conn_widget() {
    throw quorvancore::NotImplementedError(QString());
}

void ScoutConnMgr::hide() {
    try {
        if (conn_widget)
            conn_widget->setVisible(false);
    } catch (...) {
        logger.warning(QStringLiteral("Couldn't make conn widget invisible"), {.exc_info = true});
    }
}

// Undoes the event connections before the worker processes are ended, so no handler acts on a
// source that is being released. Neither the manager nor its panel is destroyed here; the
// destructor deletes the panel.
void ScoutConnMgr::delete_() {
    logger.debug(QStringLiteral("Deleting conn mgr uuid: ") + uuid);
    _un_register_events();
    logger.debug(QStringLiteral("Unregistered from events. conn mgr uuid: ") + uuid);
    if (webs_client_mgr)
        webs_client_mgr->delete_();
}

void ScoutConnMgr::delete_async() {
    logger.debug(QStringLiteral("Deleting conn mgr uuid: ") + uuid);
    _un_register_events();
    logger.debug(QStringLiteral("Unregistered from events. conn mgr uuid: ") + uuid);
    if (webs_client_mgr)
        webs_client_mgr->delete_async();
}

void ScoutConnMgr::show_panel_() {
    if (conn_widget)
        conn_widget->setVisible(true);
}

// Blanks around the key are cut: " a/b " gives "a/b", while a line holding only blanks counts as
// no key.
std::optional<QString> ScoutConnMgr::typed_selected_key_() const {
    if (!conn_widget)
        return std::nullopt;
    const QString key = conn_widget->selected_key_widget->selected_key().trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

// Returns its argument so that a derived class can use it inside its initializer list. A null
// connection gives the same AssertionError as a region of another kind.
DefinedConnectionPtr ScoutConnMgr::require_k8s_region_(DefinedConnectionPtr conn) {
    if (!conn || !std::dynamic_pointer_cast<quorvancore::K8sRegion>(conn->region()))
        throw quorvancore::AssertionError(QStringLiteral("This source needs a Kubernetes region"));
    return conn;
}

// make_result is copied into the handler and called at each OK. A null result means there is
// nothing to hand over: no event is sent and an earlier explore2_result stays.
void ScoutConnMgr::connect_result_boxes_(ScoutConnBaseWidget* panel,
                                         std::function<Explore2ResultPtr()> make_result) {
    panel->action_buttons_widget->events->connect_ok(panel, [this, make_result]() {
        Explore2ResultPtr result = make_result();
        if (!result || !events)
            return;
        // Must precede the event, whose receiver gets only this manager.
        explore2_result = std::move(result);
        events->on_connection_ok(this);
    });
    panel->action_buttons_widget->events->connect_cancel(panel, [this]() {
        if (events)
            events->on_connection_cancel(this);
    });
}

bool ScoutConnMgr::is_editable() const {
    return conn->editable();
}

// A source without a worker is not refused here; the thread starts with a null client manager and
// _run() throws.
void ScoutConnMgr::_start_run_script_thread(const QString& file_path, bool run_as_sudo) {
    logger.debug(QStringLiteral("Will run : ") + file_path);
    thread_manager->start(
        std::make_unique<RunScriptThread>(conn_widget.data(), webs_client_mgr, file_path,
                                          run_as_sudo, QStringLiteral("Run script finished"),
                                          QStringLiteral("Error occurred while running script")),
        [this](RunScriptThread& finished) { _run_script_finished(finished); });
    alert_box->information(QStringLiteral("Starting running script"));
}

// Counts as clean only if the job succeeded and the error output is unset or empty. A script that
// succeeds but writes one line to std err takes the warning path.
void ScoutConnMgr::_run_script_finished(const RunScriptThread& run_script_thread) {
    const auto or_none = [](const std::optional<QString>& text) {
        return text ? *text : QStringLiteral("None");
    };
    const QString details =
        QStringLiteral("std err: ") + or_none(run_script_thread.script_std_err()) +
        QStringLiteral("\n\nstd out: ") + or_none(run_script_thread.script_std_out());
    const std::optional<QString>& std_err = run_script_thread.script_std_err();
    if (run_script_thread.success() && (!std_err || std_err->isEmpty())) {
        alert_box->information(QStringLiteral("Your script completed running successfully"),
                               {.details = details, .title = QStringLiteral("Script completed")});
        return;
    }
    // Also runs for a successful job with error output, so the result passed on here is not
    // necessarily a failure.
    notifier.notify_thread_result(&run_script_thread, {.force_status_bar = true});
    alert_box->warning(
        QStringLiteral("Your script completed running with some potential errors or "
                       "warnings.\n\nPlease check details for more information."),
        {.details = details, .title = QStringLiteral("Script completed with errors")});
}

} // namespace quorvan::scout
