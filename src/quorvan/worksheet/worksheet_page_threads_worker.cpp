// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet page's jobs on its worker: reconfiguring, downloads, models, generated code,
// the heart beat, the worksheet's name, experiment services and profiles.
#include "worksheet/worksheet_page_threads.h"

#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/util.h"
#include "sdk/data/dataframe.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace quorvan {

using quorvancore::OPResult;

namespace {

// Tells a failure of the web socket link from a failure the Worker itself reported.
// CreateAndCheckModelThread retries after the first kind and gives up on the second.
bool is_webs_error(const OPResult& result) {
    return quorvancore::ApiManager::is_webs_error(result);
}

} // namespace

ReconfigureWorksheetThread::ReconfigureWorksheetThread(
    QObject* parent, std::shared_ptr<quorvancore::ConnConf> conn_conf,
    std::shared_ptr<quorvancore::SampleOptions> sample_options, int current_tab_id,
    const QString& current_tab_name, bool requires_cloud_upload,
    const ReconfigureWorksheetThreadOptions& options, const QString& success_msg,
    const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), conn_conf_(std::move(conn_conf)),
      sample_options_(std::move(sample_options)), current_tab_id_(current_tab_id),
      current_tab_name_(current_tab_name), requires_cloud_upload_(requires_cloud_upload),
      options_(options) {
    // The member is tested, not the parameter: std::move has already emptied the parameter. A null
    // sample_options is allowed, and _run() then hands over a null eng_conf.
    if (!conn_conf_)
        throw quorvancore::ValueError(
            QStringLiteral("ReconfigureWorksheetThread needs a data source"));
}

ReconfigureWorksheetThread::~ReconfigureWorksheetThread() = default;

// Drops this thread's hold on the data source, the sampling options and the copied steps. _run()
// uses conn_conf_, so the thread has nothing to run with after this call.
void ReconfigureWorksheetThread::purge_payload() {
    conn_conf_.reset();
    sample_options_.reset();
    options_.existing_steps.clear();
}

// Turns a tab name into a single file name, so a separator in the name cannot point into another
// folder. For example, "Q1/Q2: sales" becomes "Q1_Q2__sales.csv", since the colon and the space
// each give one underscore.
QString ReconfigureWorksheetThread::upload_file_name(const QString& tab_name) {
    QString name = tab_name;
    for (const QChar c : {QChar(u' '), QChar(u'/'), QChar(u'\\'), QChar(u':')})
        name.replace(c, QChar(u'_'));
    return name + QStringLiteral(".csv");
}

// The upload comes first because it swaps conn_conf_ for one that names the file on the Worker,
// and the signal must carry that one. An upload that ends in an error returns before the signal,
// so the current page stays in place.
void ReconfigureWorksheetThread::_run() {
    if (requires_cloud_upload_) {
        _upload();
        if (op_result().error())
            return;
    }
    const quorvancore::EngConfPtr eng_conf =
        sample_options_ ? sample_options_->create_eng_conf() : nullptr;
    // Runs on this worker thread and shares conn_conf_, sample_options_ and the steps with whoever
    // receives the signal.
    app_status().signals_->on_replace_worksheet_page(current_tab_id_, options_.node, conn_conf_,
                                                     eng_conf, sample_options_,
                                                     options_.existing_steps, options_.replicate);
}

// Works for in-memory data, which is first written to a temporary CSV file, and for a local file,
// which is sent from where it lies. Another kind of source is logged and left alone: neither
// conn_conf_ nor op_result() changes, so _run() carries on with the source it was given.
void ReconfigureWorksheetThread::_upload() {
    const quorvancore::QVNConn kind = conn_conf_->conn_type();
    if (kind != quorvancore::QVNConn::IN_MEMORY && kind != quorvancore::QVNConn::LOCAL_FILE) {
        logger().warning(QStringLiteral("conn_type : ") + kind.name() +
                         QStringLiteral(" is not available to upload to worker. Skipping upload"));
        return;
    }
    // Marks that upload_source_path_ is a file made here. It stays false for LOCAL_FILE, which
    // keeps the user's own file from being deleted below.
    bool copied = false;
    // The work sits in a lambda so that its early return, when the transfer cannot get ready,
    // still passes through clean_up().
    auto upload = [&] {
        if (kind == quorvancore::QVNConn::IN_MEMORY) {
            const auto* in_memory = static_cast<quorvancore::InMemoryConnConf*>(conn_conf_.get());
            if (!in_memory->df)
                throw quorvancore::ValueError(
                    QStringLiteral("The worksheet holds no data to upload"));
            const QString folder = quorvancore::CoreDef::TEMP_FOLDER();
            if (!QDir().mkpath(folder))
                throw quorvancore::SystemError(QStringLiteral("Could not create ") + folder);
            upload_source_path_ = QDir(folder).filePath(upload_file_name(current_tab_name_));
            // Set before the file is written: if to_csv() throws halfway, the partial file is
            // removed as well.
            copied = true;
            in_memory->df->to_csv(upload_source_path_);
        } else {
            upload_source_path_ =
                static_cast<quorvancore::LocalFileConnConf*>(conn_conf_.get())->file_path;
        }
        // An in-memory source has a path by this point, so this catches a local file source that
        // was set up without one.
        if (upload_source_path_.isEmpty())
            throw quorvancore::ValueError(
                QStringLiteral("file_path must not be None. file_path: ") + upload_source_path_);
        quorvancore::FileTransferDef def;
        def.source_conn_conf = std::make_shared<quorvancore::LocalFileConnConf>();
        def.target_conn_conf = std::make_shared<quorvancore::WorkerFileConnConf>();
        def.target_node = options_.node;
        def.source_path_list = {upload_source_path_};
        def.target_dir_path = quorvancore::CoreDef::UPLOAD_FOLDER_IN_NODE;
        // The folder part of the source path, without its last slash: "/tmp/q/sales.csv" gives
        // "/tmp/q".
        def.source_path_to_cut = upload_source_path_.left(upload_source_path_.lastIndexOf(u'/'));
        def.skip_unmodified_files = false;
        file_transfer_mgr_ = std::make_unique<quorvancore::FileTransferManager>(std::move(def));
        set_op_result(file_transfer_mgr_->get_ready());
        if (!op_result().success())
            return;
        set_op_result(file_transfer_mgr_->transfer());
        const QList<quorvancore::FileStatus>& sent =
            file_transfer_mgr_->handler().target_file_status_list;
        // first() on an empty list is undefined in Qt, so the list is checked before it is read.
        // One path was sent, hence the first entry is the file in question.
        if (sent.isEmpty())
            throw quorvancore::SystemError(
                QStringLiteral("The transfer reported no file on the Worker"));
        upload_worker_file_path_ = sent.first().file_path;
        // From here conn_conf_ describes the file on the Worker. The earlier object may be freed
        // by this assignment, so the raw in_memory pointer must not be used after it.
        conn_conf_ = std::make_shared<quorvancore::WorkerFileConnConf>(*upload_worker_file_path_);
        logger().debug(QStringLiteral("Upload local file : %1 to node  (%2) finished.")
                           .arg(upload_source_path_, *upload_worker_file_path_));
    };
    // Used when upload() returns normally. A copy that is already gone is no error, but one that
    // cannot be deleted makes the job fail even though the transfer went through.
    auto clean_up = [&] {
        if (copied && QFileInfo::exists(upload_source_path_) && !QFile::remove(upload_source_path_))
            throw quorvancore::SystemError(QStringLiteral("Could not delete the temporary copy ") +
                                           upload_source_path_);
    };
    try {
        // clean_up() stays outside this try block: an exception from it would otherwise land in
        // the handler below and be treated as an upload error.
        upload();
    } catch (...) {
        // The earlier error is the one reported; the copy goes whatever happens.
        if (copied)
            QFile::remove(upload_source_path_);
        throw;
    }
    clean_up();
}

DownloadFilesThread::DownloadFilesThread(QObject* parent,
                                         std::shared_ptr<quorvancore::WorksheetManager> wsm,
                                         const QStringList& node_path_list,
                                         const QString& client_dir, const QString& node_path_to_cut,
                                         const DownloadFilesThreadOptions& options,
                                         const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)),
      node_path_list_(node_path_list), client_dir_(client_dir), node_path_to_cut_(node_path_to_cut),
      options_(options) {
    // _run() takes the web socket client from the manager without another check, so a null one is
    // turned away here.
    if (!wsm_)
        throw quorvancore::ValueError(
            QStringLiteral("DownloadFilesThread needs a worksheet manager"));
}

// Returns the paths that would not stay below the client folder once the prefix is cut. With the
// cut "/home/u", "/home/u/data/a.csv" leaves "data/a.csv" and passes, while "/home/u/../x" leaves
// "../x" and is refused. A path equal to the cut leaves nothing and is refused too. With an empty
// cut, an absolute path is refused as it stands.
QStringList DownloadFilesThread::refused_node_paths(const QStringList& node_path_list,
                                                    const QString& node_path_to_cut) {
    QStringList refused;
    for (const QString& path : node_path_list) {
        QString rest = path;
        // A path that does not begin with the cut is judged whole, so an absolute path from
        // elsewhere on the node ends up refused.
        if (!node_path_to_cut.isEmpty() && rest.startsWith(node_path_to_cut)) {
            rest = rest.mid(node_path_to_cut.size());
            // The cut names a folder: the separator after it does not make the rest absolute.
            if (!node_path_to_cut.endsWith(u'/') && !node_path_to_cut.endsWith(u'\\') &&
                (rest.startsWith(u'/') || rest.startsWith(u'\\')))
                rest = rest.mid(1);
        }
        // The colon test catches drive paths such as "C:\x" and also "C:x", whatever system the
        // client runs on.
        const bool absolute = rest.startsWith(u'/') || rest.startsWith(u'\\') ||
                              (rest.size() > 1 && rest.at(1) == u':');
        // Both kinds of slash split the path, so "a\..\b" is caught as well. Whole parts are
        // compared, which lets a name like "a..b" through.
        const QStringList parts = rest.split(QRegularExpression(QStringLiteral("[/\\\\]")));
        if (rest.isEmpty() || absolute || parts.contains(QStringLiteral("..")))
            refused << path;
    }
    return refused;
}

void DownloadFilesThread::_run() {
    const QStringList refused = refused_node_paths(node_path_list_, node_path_to_cut_);
    // One refused path stops the whole download before a request is made. The details list every
    // refused path, one to a line.
    if (!refused.isEmpty()) {
        set_op_result(
            OPResult({.error = true,
                      .msg = QStringLiteral("Refused to download files that would land outside ") +
                             client_dir_,
                      .details = refused.join(QStringLiteral("\n"))}));
        return;
    }
    // The same node_path_to_cut_ that was used for the check goes to the download; the two must
    // stay equal, or the check would judge other target paths than the ones written.
    set_op_result(quorvancore::api_manager_glbl().download_files(
        {.node_path_list = node_path_list_,
         .client_dir_path = client_dir_,
         .node_path_to_cut = node_path_to_cut_,
         .recursive = options_.recursive,
         .skip_unmodified_files = options_.skip_unmodified_files,
         .webs_client = wsm_->webs_client()}));
}

// Releases the worksheet manager, which _run() needs, so this must come after the run.
void DownloadFilesThread::purge_payload() {
    wsm_.reset();
}

CreateAndCheckModelThread::CreateAndCheckModelThread(
    QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
    std::shared_ptr<quorvancore::ModelConfig> model_config,
    const CreateAndCheckModelThreadOptions& options, const QString& success_msg,
    const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg),
      notified_user_on_start_(options.notified_user_on_start), wsm_(std::move(wsm)),
      model_conf_(std::move(model_config)), options_(options) {
    if (!wsm_)
        throw quorvancore::ValueError(
            QStringLiteral("CreateAndCheckModelThread needs a worksheet manager"));
    // _run(), keep_polling() and get_last_summary_log_msg() work on the configuration without
    // testing it for null.
    if (!model_conf_)
        throw quorvancore::ValueError(
            QStringLiteral("CreateAndCheckModelThread needs a model configuration"));
}

// Does one round: either the request that starts the build or, with status_check set, one look at
// its progress. Repeating is up to the caller, who asks keep_polling() and passes
// next_check_options() to a new thread.
void CreateAndCheckModelThread::_run() {
    if (options_.status_check) {
        // Zero means no wait, and a negative value selects the default. If the default were 5
        // seconds, -1 would give 5 * 1000 = 5000 ms.
        const int delay = options_.check_delay_msec >= 0
                              ? options_.check_delay_msec
                              : shared::AppDef::CHECK_IF_MODEL_COMPLETED_SEC * 1000;
        QThread::msleep(static_cast<unsigned long>(delay));
    }
    const quorvancore::CloudNodePtr node = wsm_->node();
    if (!node)
        throw quorvancore::ValueError(QStringLiteral("The worksheet has no Worker"));
    auto& api = quorvancore::api_manager_glbl();
    // The cloud manager is asked for the node again by instance id and region, so the decision
    // rests on its present record and not on the object the worksheet holds.
    const quorvancore::CloudNodePtr current =
        api.cloud_manager().find_node_by_instance_id(node->instance_id(), node->region());
    if (!current || !current->ready()) {
        // A Worker that is gone is not reported as an error: op_result() is left alone, and this
        // flag alone makes keep_polling() return false.
        node_is_active_ = false;
        logger().info(QStringLiteral("Worker is no longer active. Will not check..."));
        return;
    }
    quorvancore::CreateModelRequest request;
    request.model_conf = model_conf_;
    request.status_check = options_.status_check;
    request.last_reported_log_byte = options_.last_reported_log_byte;
    const quorvancore::ResponsePtr response = api.get_response(wsm_->webs_client(), request);
    const auto* built = dynamic_cast<const quorvancore::CreateModelResponse*>(response.get());
    if (response->op_result->success() && built) {
        // An answer without a configuration keeps the last known one, so model_conf_ stays
        // non-null.
        if (built->model_conf)
            model_conf_ = built->model_conf;
        // The answer brings a piece of the log, which is appended; the whole log is carried from
        // round to round in the options.
        if (!built->current_log.isEmpty())
            options_.build_log += built->current_log;
        // The position goes back with the next request. Zero or less leaves it where it was, so an
        // answer with no position does not send the log back to its start.
        if (built->last_reported_log_byte > 0)
            options_.last_reported_log_byte = built->last_reported_log_byte;
        return;
    }
    set_op_result(*response->op_result);
    if (is_webs_error(op_result()))
        ++options_.subsequent_webs_error_count;
    else
        options_.subsequent_webs_error_count = 0;
}

// Gives the last line of the summary without the text before its first " - ". For "step 1 -
// Fitting trees" the separator is at 6, so the text from 9 on, "Fitting trees", is returned. A
// line with no separator comes back whole, and an empty summary gives the starting message.
QString CreateAndCheckModelThread::get_last_summary_log_msg() const {
    QString line = QStringLiteral("Starting to build AI model");
    const QString summary = model_conf_->summary;
    if (summary.isEmpty())
        return line;
    line = summary.section(u'\n', -1);
    const qsizetype at = line.indexOf(QStringLiteral(" - "));
    if (!line.isEmpty() && at >= 0)
        line = line.mid(at + 3);
    return line;
}

// After a success, polling goes on until the model's state is completed. After a failure it goes
// on for web socket errors alone, while their count is within the limit: with a limit of 3, counts
// 1 to 3 continue and 4 stops.
bool CreateAndCheckModelThread::keep_polling() const {
    if (!node_is_active_)
        return false;
    if (success())
        return model_conf_->state != quorvancore::CoreDef::MODEL_STATE_COMPLETED;
    return is_webs_error(op_result()) && options_.subsequent_webs_error_count <=
                                             shared::AppDef::MAX_SUBSEQUENT_WEBS_ERRORS_ACCEPTED;
}

// Copies the options as _run() left them, so the log, the log position and the error count carry
// over. Setting status_check turns the next round into a progress check, preceded by the delay,
// and not a second build.
CreateAndCheckModelThreadOptions CreateAndCheckModelThread::next_check_options() const {
    CreateAndCheckModelThreadOptions next = options_;
    next.status_check = true;
    next.notified_user_on_start = notified_user_on_start_;
    return next;
}

// model_conf_ stays, because keep_polling() and get_last_summary_log_msg() still read it once the
// run is over.
void CreateAndCheckModelThread::purge_payload() {
    wsm_.reset();
}

RegisterModelThread::RegisterModelThread(QObject* parent,
                                         std::shared_ptr<quorvancore::WorksheetManager> wsm,
                                         std::shared_ptr<quorvancore::ModelConfig> model_config,
                                         const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)),
      model_conf_(std::move(model_config)) {
    if (!wsm_)
        throw quorvancore::ValueError(
            QStringLiteral("RegisterModelThread needs a worksheet manager"));
    if (!model_conf_)
        throw quorvancore::ValueError(
            QStringLiteral("RegisterModelThread needs a model configuration"));
}

// Sends the model's directory and nothing else of the configuration. The outcome of the request
// becomes the outcome of the thread.
void RegisterModelThread::_run() {
    quorvancore::RegisterModelRequest request;
    request.model_dir = model_conf_->model_dir;
    set_op_result(quorvancore::api_manager_glbl().get_op_result(wsm_->webs_client(), request));
}

void RegisterModelThread::purge_payload() {
    wsm_.reset();
}

ExportCodeThread::ExportCodeThread(QObject* parent,
                                   std::shared_ptr<quorvancore::WorksheetManager> wsm,
                                   QList<std::shared_ptr<quorvancore::WorksheetManager>> wsm_list,
                                   const QString& template_name, const QString& export_name,
                                   const ExportCodeThreadOptions& options,
                                   const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)),
      wsm_list_(std::move(wsm_list)), template_name_(template_name), export_name_(export_name),
      options_(options) {
    // wsm_ supplies the connection and the Worker's settings, while the worksheets to export come
    // from wsm_list_. The two are independent: wsm_ is exported only if the list holds it too.
    if (!wsm_)
        throw quorvancore::ValueError(QStringLiteral("ExportCodeThread needs a worksheet manager"));
}

// Collects what the generated code has to know about its Worker. It throws when there is no node
// or the node's region is not a K8sRegion, so an export cannot go ahead for another kind of
// region.
QVariantMap ExportCodeThread::_get_instance_settings() const {
    const quorvancore::CloudNodePtr node = wsm_->node();
    if (!node)
        throw quorvancore::ValueError(QString());
    const auto region = std::dynamic_pointer_cast<quorvancore::K8sRegion>(node->region());
    if (!region)
        throw quorvancore::ValueError(QString());
    const quorvancore::K8sConfigPtr login = region->k8s_config();
    const std::shared_ptr<quorvancore::InstanceTemplate>& tmpl =
        node->instance_config().instance_template;
    QVariantMap settings;
    settings.insert(QStringLiteral("host_url"), login ? login->host_url() : QString());
    settings.insert(QStringLiteral("worker_size"), node->instance_type_def().instance_type);
    // A node set up without a template falls back to the default image.
    settings.insert(QStringLiteral("worker_image"),
                    tmpl ? tmpl->instance_template_id : quorvancore::DEFAULT_WORKER_IMAGE);
    // The login goes only to the worker, which keeps it in its own secret store.
    const bool keep = options_.save_cloud_credentials && login;
    // Both keys are present in either case; a null value stands for a login that is not to be
    // kept. Keeping it takes both the option and an existing login.
    settings.insert(QStringLiteral("email"), keep ? QVariant(login->email()) : QVariant());
    settings.insert(QStringLiteral("refresh_token"),
                    keep ? QVariant(login->refresh_token()) : QVariant());
    return settings;
}

// Turns each worksheet into a list of step dictionaries under a Python module name, has the Worker
// generate the code, and then builds a readable list of the files it made.
void ExportCodeThread::_run() {
    const quorvancore::CloudNodePtr node = wsm_->node();
    if (!node)
        throw quorvancore::ValueError(QString());
    const auto k8s_region = std::dynamic_pointer_cast<quorvancore::K8sRegion>(node->region());
    const QString app_user_name = k8s_region ? k8s_region->username() : QString();
    QMap<QString, QVariantList> worksheets;
    // QMap sorts by key, so the order of wsm_list_ would be lost: "sales" then "costs" would come
    // out as "costs", "sales". This list keeps the original sequence.
    QStringList order;
    quorvancore::GenerateCodeRequest request;
    for (const std::shared_ptr<quorvancore::WorksheetManager>& other : wsm_list_) {
        const QString name =
            quorvancore::PythonModuleNameValidator::get_clean_module_name(other->ws()->ws_name);
        // Without this check the later insert() would silently replace the steps of the earlier
        // worksheet with the same cleaned name.
        if (worksheets.contains(name))
            throw quorvancore::ValueError(
                QStringLiteral("While converting worksheet names to be python friendly names, "
                               "multiple worksheets got renamed to ") +
                name + QStringLiteral(". Please rename your Worksheets to prevent name collusion"));
        // A joined worksheet's data travels with the steps: the code carries it as the step did.
        // A workflow's task ends by writing where the worksheet's data export wrote, so a
        // deployed run leaves its output there.
        quorvancore::StepList steps = other->ws()->step_list();
        if (options_.dag_flow && other->ws()->export_data_step)
            steps << other->ws()->export_data_step;
        // The same request.frames is passed for each worksheet, so the data of all their steps is
        // gathered in one place and travels with the request.
        worksheets.insert(name, quorvancore::Step::steps_to_dicts(steps, false, &request.frames));
        order << name;
    }
    request.worksheets_dict = worksheets;
    request.worksheets_order = order;
    request.template_ = template_name_;
    request.app_user_name = app_user_name;
    request.params = _get_instance_settings();
    request.export_name = export_name_;
    request.dag_flow = options_.dag_flow;
    request.schedule_start_date_ts = options_.schedule_start_date_ts;
    request.schedule_interval = options_.schedule_interval;
    request.save_cloud_credentials = options_.save_cloud_credentials;
    const quorvancore::ResponsePtr response =
        quorvancore::api_manager_glbl().get_response(wsm_->webs_client(), request);
    // op_result is optional here, and reading it while empty would be undefined behaviour, so it
    // is tested before the first use.
    if (!response->op_result)
        throw quorvancore::SystemError(QString());
    set_op_result(*response->op_result);
    if (!op_result().success()) {
        // Replaces the Worker's outcome with a short message and moves its own messages to the
        // details, one to a line.
        set_op_result(OPResult({.error = true,
                                .msg = QStringLiteral("Export failed, please view in logs"),
                                .details = response->op_result->msgs.join(QLatin1Char('\n'))}));
        return;
    }
    const auto* generated = dynamic_cast<const quorvancore::GenerateCodeResponse*>(response.get());
    // A success that names no files counts as a failure, since there would be no location to show.
    if (!generated || generated->generated_file_paths.isEmpty())
        throw quorvancore::SystemError(QString());
    result_file_list_ = generated->generated_file_paths;
    QString location;
    // path is a copy, so only the displayed text is shortened and result_file_list_ keeps the full
    // paths. If the home path were "/home/u", "/home/u/code/a.py" would be shown as "~/code/a.py".
    for (QString path : result_file_list_) {
        if (const qsizetype at = path.indexOf(quorvancore::CoreDef::NODE_HOME_PATH); at >= 0)
            path.replace(at, quorvancore::CoreDef::NODE_HOME_PATH.size(), QStringLiteral("~"));
        location += path + QLatin1Char('\n');
    }
    logger().debug(QStringLiteral("Response : ") + result_file_list_.join(QStringLiteral(", ")));
    set_op_result(OPResult(
        {.success = true, .msg = QStringLiteral("Code location in Worker:\n") + location}));
}

void ExportCodeThread::purge_payload() {
    wsm_.reset();
    wsm_list_.clear();
}

NodeHeartBeatThread::NodeHeartBeatThread(QObject* parent,
                                         std::shared_ptr<quorvancore::WorksheetManager> wsm,
                                         const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)) {
    if (!wsm_)
        throw quorvancore::ValueError(
            QStringLiteral("NodeHeartBeatThread needs a worksheet manager"));
}

// Sends a beat only when the connection has been quiet for a full period. A skipped beat leaves
// both sent_ and op_result() untouched.
void NodeHeartBeatThread::_run() {
    const quorvancore::WebsClientPtr client = wsm_->webs_client();
    if (!client)
        throw quorvancore::SystemError(QStringLiteral("No web socket client found"));
    // Any request within the period counts as the beat; a clock set back skips it too.
    const double quiet_sec =
        client->last_request_time().msecsTo(QDateTime::currentDateTime()) / 1000.0;
    if (quiet_sec < quorvancore::CoreDef::PROC_HEART_BEAT_SEC)
        return;
    const quorvancore::ResponsePtr response =
        quorvancore::api_manager_glbl().get_response(client, quorvancore::HeartBeatRequest());
    // Reached once get_response() has returned, whatever the outcome says; an exception from it
    // leaves the flag as it was.
    sent_ = true;
    // An answer without an outcome is turned into an error, so it cannot pass for a successful
    // beat.
    set_op_result(response->op_result.value_or(
        OPResult({.error = true, .msg = QStringLiteral("The Worker sent no outcome")})));
}

void NodeHeartBeatThread::purge_payload() {
    wsm_.reset();
}

UpdateWsNameThread::UpdateWsNameThread(QObject* parent,
                                       std::shared_ptr<quorvancore::WorksheetManager> wsm,
                                       const QString& ws_name, const QString& success_msg,
                                       const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)), ws_name_(ws_name) {
    if (!wsm_)
        throw quorvancore::ValueError(
            QStringLiteral("UpdateWsNameThread needs a worksheet manager"));
}

// Sends the new name to the Worker and takes over its outcome. The local worksheet object is not
// changed here.
void UpdateWsNameThread::_run() {
    quorvancore::UpdateWsNameRequest request;
    request.ws_name = ws_name_;
    set_op_result(quorvancore::api_manager_glbl().get_op_result(wsm_->webs_client(), request));
}

void UpdateWsNameThread::purge_payload() {
    wsm_.reset();
}

GetExperimentServicesThread::GetExperimentServicesThread(QObject* parent,
                                                         quorvancore::K8sRegionPtr region,
                                                         const QString& success_msg,
                                                         const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), region_(std::move(region)) {
    if (!region_)
        throw quorvancore::ValueError(
            QStringLiteral("GetExperimentServicesThread needs a Kubernetes region"));
    // Built in the constructor, so it happens on the thread that creates this object, before
    // _run() uses the client.
    client_ = std::make_unique<quorvancore::K8sConsoleClient>(region_);
}

GetExperimentServicesThread::~GetExperimentServicesThread() = default;

// _run() uses client_ without a test, so this must not come before it. region_ is kept.
void GetExperimentServicesThread::purge_payload() {
    client_.reset();
}

// The services are stored whether or not the call succeeded, so a reader has to look at
// op_result() before relying on the list.
void GetExperimentServicesThread::_run() {
    auto [result, services] = client_->get_experiment_services();
    experiment_services_ = std::move(services);
    set_op_result(std::move(result));
}

CreateProfileThread::CreateProfileThread(QObject* parent,
                                         std::shared_ptr<quorvancore::WorksheetManager> wsm,
                                         const QString& ws_to_profiling_tab_name,
                                         const QString& profile_title, bool compare_to_original,
                                         const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), wsm_(std::move(wsm)),
      profile_uuid_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      ws_to_profiling_tab_name_(ws_to_profiling_tab_name), profile_title_(profile_title),
      compare_to_original_(compare_to_original) {
    if (!wsm_)
        throw quorvancore::ValueError(
            QStringLiteral("CreateProfileThread needs a worksheet manager"));
    // isNull() is true for a default QString() but not for an empty "" string, so an empty tab
    // name or title is accepted.
    if (ws_to_profiling_tab_name_.isNull() || profile_title_.isNull())
        throw quorvancore::TypeError(
            QStringLiteral("CreateProfileThread needs a tab name and a title"));
}

// The request goes through the worksheet manager, which is handed its own web socket client, and
// its outcome becomes the thread's.
void CreateProfileThread::_run() {
    set_op_result(
        wsm_->create_profile(wsm_->webs_client(), {.profile_uuid = profile_uuid_,
                                                   .profile_title = profile_title_,
                                                   .compare_to_original = compare_to_original_}));
}

void CreateProfileThread::purge_payload() {
    wsm_.reset();
}

} // namespace quorvan
