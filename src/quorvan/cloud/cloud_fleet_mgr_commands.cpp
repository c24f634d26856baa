// SPDX-License-Identifier: GPL-3.0-or-later
// The worker manager: termination and the shutdown clean-up, worker logs, and the worker
// commands and service links.
#include "cloud/cloud_fleet_mgr.h"

#include "cloud/fleet_jobs.h"
#include "dialogs/dialogs_log.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/util.h"
#include "widgets/common_widgets_misc.h"

#include <QFile>
#include <QFileDialog>
#include <QSemaphore>
#include <QStringConverter>
#include <QTextStream>
#include <QThread>

namespace quorvan {

using quorvancore::api_manager_glbl;
using quorvancore::CloudNodePtr;
using quorvancore::CloudRegionPtr;
using quorvancore::ValueError;

namespace {
// A missing region reads "None", so callers can build their log text without testing the region
// first.
QString region_name(const CloudRegionPtr& region) {
    return region ? region->name() : QStringLiteral("None");
}
} // namespace

// --- termination and shutdown ---

namespace {
// Never throws: a failure is logged (in the manager's log) and the clean-up goes on.
void kill_our_processes(const CloudNodePtr& node) {
    // Runs on a background thread during the shutdown clean-up and on the caller's thread for a
    // single worker, so it uses nothing of the manager object.
    log_manager::Logger& log = log_manager::get_logger(log_manager::Log::APP);
    // The shutdown clean-up has already filtered on readiness, but the thread runs a little later
    // and the single-worker path filters nothing, so the tests are made here too.
    if (!node || !node->ready())
        return;
    // The list is read once, so the emptiness test, the logged count and the request all refer to
    // the same processes.
    const QList<int> ids = node->process_id_list();
    if (ids.isEmpty())
        return;
    const CloudRegionPtr region = node->region();
    // Built ahead of the request because both failure paths log it: an answer that reports no
    // success, and an exception.
    const QString error_text = QStringLiteral("Could not kill processes of ") + node->name() +
                               QStringLiteral(" for worker ") + region_name(region) +
                               QStringLiteral(".");
    try {
        log.debug(QStringLiteral("Quitting ") + QString::number(ids.size()) +
                  QStringLiteral(" processes of ") + node->name() + QStringLiteral(" in region ") +
                  (region ? region->long_name() : QStringLiteral("None")));
        const auto result = api_manager_glbl().kill_processes(node, ids);
        if (!result.success())
            log.info(error_text);
    } catch (...) {
        log.info(error_text, {.exc_info = true});
    }
}
} // namespace

// Asks the user, hands the termination to a background job and returns while that job may still
// run; the outcome arrives in _on_terminate_node_finished.
void CloudAppManager::terminate_node(const CloudNodePtr& node) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker to terminate"));
    if (!node->can_be_terminated()) {
        alert_box->information(QStringLiteral("Worker is already terminated."));
        return;
    }
    const QString worker = QStringLiteral("Name: ") + node->name() +
                           QStringLiteral("\nInstance-id: ") + node->instance_id() +
                           QStringLiteral("\n\n");
    // No is the default button, since a hasty Enter would otherwise cost the user the data on the
    // worker's local disk.
    const auto answer = alert_box->question(
        QStringLiteral("Would you like to continue terminating Worker?\n\n") + worker +
            QStringLiteral("Please note that you will lose the data on Worker's local disk."),
        {.title = QStringLiteral("Terminating Worker"),
         .buttons = AlertBox::Yes | AlertBox::No,
         .default_button = AlertBox::No});
    if (answer != AlertBox::Yes)
        return;
    // Read outside the try because the failure path and the normal path both announce this region.
    const CloudRegionPtr region = node->region();
    try {
        const QString instance_id = node->instance_id();
        notifier().show_status_bar(QStringLiteral("Terminating ") + node->name());
        // The job is given the region and the instance id, not the worker object.
        thread_manager->start(std::make_unique<TerminateNodeThread>(
                                  parent, region, instance_id, QStringLiteral("user_requested"),
                                  QString(), QStringLiteral("Could not terminate Worker")),
                              [this](TerminateNodeThread& j) { _on_terminate_node_finished(j); });
    } catch (...) {
        // Listeners are told even when the start fails, and the exception then travels on to the
        // caller. The call after the block does the same for the normal path.
        on_cloud_nodes_changed(region);
        throw;
    }
    on_cloud_nodes_changed(region);
}

// The result is reported but not tested: the worker list is read again after a failed termination
// as well as after a successful one.
void CloudAppManager::_on_terminate_node_finished(TerminateNodeThread& thread) {
    const CloudRegionPtr region = thread.region();
    try {
        notifier().notify_thread_result(&thread);
        refresh_nodes_async(region);
        // The read just started may come too early to show the final state, so a second one
        // follows later.
        _schedule_new_job_to_refresh_nodes_after_terminate(region);
    } catch (...) {
        on_cloud_nodes_changed(region);
        throw;
    }
    on_cloud_nodes_changed(region);
}

void CloudAppManager::_schedule_new_job_to_refresh_nodes_after_terminate(
    const CloudRegionPtr& region) {
    // The timer counts in milliseconds: 30 * 1000 gives 30000, half a minute. The region is
    // captured by value because the reference parameter no longer exists when the timer fires.
    after(CHECK_AGAIN_AFTER_TERMINATE_SEC * 1000, [this, region] { refresh_nodes_async(region); });
}

void CloudAppManager::clean_up_workers_for_all_regions() {
    // Every worker is asked at once and the wait is bounded: a dead worker cannot hold the
    // exit. Requests still out after the wait finish, or not, on their own.
    QList<CloudNodePtr> nodes;
    // Workers are collected before any thread starts, since their number is also the number of
    // permits to wait for. Those not ready or without processes of ours are left out.
    for (const auto& region : get_region_list())
        for (const auto& node : get_node_list(region))
            if (node && node->ready() && !node->process_id_list().isEmpty())
                nodes.append(node);
    if (nodes.isEmpty())
        return;
    // Shared ownership is needed here: after a timeout this function returns while threads may
    // still run, and a semaphore on the stack would be gone when they release it.
    auto done = std::make_shared<QSemaphore>();
    for (const auto& node : nodes) {
        // The lambda holds copies of the worker and the semaphore pointer and does not capture the
        // manager, so a late thread does not depend on it.
        QThread* worker = QThread::create([node, done] {
            // What fails is logged inside; the count must go up whatever happens.
            kill_our_processes(node);
            done->release();
        });
        // The thread object has no parent and deletes itself once finished. The connection is made
        // before the start, so the signal cannot be missed.
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
    }
    // Takes one permit per worker under a single time limit. With three workers it returns as soon
    // as the third has released, or after 5000 ms in total, not 5000 ms for each.
    if (!done->tryAcquire(int(nodes.size()), CLEAN_UP_WAIT_MSEC))
        logger().info(QStringLiteral("Not every Worker answered the shutdown clean-up in time"));
}

void CloudAppManager::_clean_up_processes_for_a_node(const CloudNodePtr& node) {
    // Called directly, so the caller waits until the request has ended; the time limit of the
    // shutdown clean-up does not apply here.
    kill_our_processes(node);
}

// --- logs ---

void CloudAppManager::get_node_logs(const CloudNodePtr& node) {
    // One flag covers all workers: while the log of one is loading, a request for another is
    // turned away too.
    if (loading_node_logs) {
        alert_box->information(
            QStringLiteral("Already loading Worker logs, please retry again soon."));
        return;
    }
    if (!node)
        throw ValueError(QStringLiteral("No Worker to read the log of"));
    notifier().show_status_bar(QStringLiteral("Loading logs of ") + node->name());
    auto job = std::make_unique<NodeLogsThread>(
        parent, node, QString(), QStringLiteral("Could not complete loading Worker logs"));
    // Raised only after the job object exists, so a failing constructor cannot leave it set, and
    // before the start, so that the finish handler is sure to clear it afterwards.
    loading_node_logs = true;
    try {
        thread_manager->start(std::move(job),
                              [this](NodeLogsThread& j) { _on_node_log_finished(j); });
    } catch (...) {
        // A job that never started will not reach the finish handler, and a flag left set would
        // block every later log request.
        loading_node_logs = false;
        throw;
    }
}

void CloudAppManager::_on_node_log_finished(NodeLogsThread& thread) {
    // Cleared before anything else, because the dialogs below can stay open for long and the early
    // returns would otherwise skip it.
    loading_node_logs = false;
    notifier().notify_thread_result(&thread);
    if (!thread.success())
        return;
    // A successful job without any text opens the viewer with an empty log.
    const QString logs = thread.node_logs().value_or(QString());
    ActivityLogDialog viewer(parent, logs, QStringLiteral("Worker Log"));
    // Closing the viewer is not enough to go on: it must be accepted and the user must have chosen
    // to save.
    if (!viewer.exec() || !viewer.was_saved())
        return;
    QFileDialog file_dialog;
    file_dialog.setAcceptMode(QFileDialog::AcceptSave);
    file_dialog.setNameFilters({QStringLiteral("Log File (*.log)")});
    file_dialog.selectNameFilter(QStringLiteral("Log File (*.log)"));
    if (!file_dialog.exec())
        return;
    // Each path is handled on its own; a failure or a No moves on to the next one and does not end
    // the loop.
    for (const QString& path : file_dialog.selectedFiles()) {
        QFile file(path);
        // Truncate replaces the content of an existing file, and Text writes line ends the way the
        // platform expects.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            // The user must learn the log was not saved, and where.
            alert_box->error(QStringLiteral("Could not save the Worker log to ") + path,
                             {.details = file.errorString(), .user_error = true});
            continue;
        }
        QTextStream out(&file);
        out.setEncoding(QStringConverter::Utf8);
        out << logs;
        // The stream keeps text in its own buffer, which has to reach the file before the file is
        // closed.
        out.flush();
        file.close();
        if (file.error() != QFileDevice::NoError) {
            alert_box->error(QStringLiteral("Could not save the Worker log to ") + path,
                             {.details = file.errorString(), .user_error = true});
            continue;
        }
        const auto answer =
            alert_box->question(QStringLiteral("Worker log saved to ") + path +
                                    QStringLiteral("\n\nWould you like to open the file?"),
                                {.title = QStringLiteral("Logs saved"),
                                 .buttons = AlertBox::Yes | AlertBox::No,
                                 .default_button = AlertBox::Yes});
        if (answer != AlertBox::Yes)
            continue;
        // The log is already saved at this point, so a failure to open it is only logged and does
        // not disturb the user.
        try {
            quorvancore::OSHelper::open_file(path);
        } catch (...) {
            logger().error(QStringLiteral("Could not open ") + path, {.exc_info = true});
        }
    }
}

// --- worker commands and services ---

void CloudAppManager::reset_node(const CloudNodePtr& node) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker to reset"));
    // Readiness is tested before the question, so the user is not asked to confirm something that
    // would then be refused.
    if (!node->ready()) {
        alert_box->information(QStringLiteral(
            "Worker is not in ready state. Please wait until it is ready or reboot instead"));
        return;
    }
    // Yes is the default here, unlike in terminate_node, where the local disk is lost.
    const auto answer = alert_box->question(
        QStringLiteral("Resetting a Worker will terminate all active processes and free up "
                       "memory.\n\nWould you like to continue resetting?"),
        {.title = QStringLiteral("Reset?"),
         .buttons = AlertBox::Yes | AlertBox::No,
         .default_button = AlertBox::Yes});
    if (answer != AlertBox::Yes)
        return;
    restart_service(node);
}

void CloudAppManager::restart_service(const CloudNodePtr& node) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker to restart"));
    try {
        notifier().show_status_bar(QStringLiteral("Resetting Worker service .."));
        // Marked before the request goes out, so commands that test readiness, such as reset_node
        // and ssh_node, turn the worker away from now on.
        node->set_ready(false);
        api_manager_glbl().cloud_manager().flush_webs_client_pool(node->uuid().toString());
        const auto result = api_manager_glbl().restart_node_svc(
            node, QStringLiteral("Service restart requested by the user"));
        // An answer without success is shown to the user but does not throw, so the announcement
        // below still follows.
        if (!result.success())
            notifier().popup_error(QStringLiteral("Could not reset Worker service"),
                                   {.details = result.details});
    } catch (...) {
        on_cloud_nodes_changed(node->region());
        throw;
    }
    // The announced list keeps its own copy of the readiness, so a worker last announced as ready
    // now differs from it and listeners are told.
    on_cloud_nodes_changed(node->region());
}

void CloudAppManager::ssh_node(const CloudNodePtr& node) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker to open a terminal on"));
    if (!node->ready()) {
        alert_box->information(
            QStringLiteral("Please select a running Worker to use ssh connection"));
        return;
    }
    // No ssh session is started: the terminal is reached through the Jupyter page, which is why
    // the reminder below explains where to find it.
    notebook_node(node);
    if (!app_prefs().confirmation_settings__remind_how_k8s_terminal_works())
        return;
    alert_box->information(QStringLiteral("Please open the terminal using the Jupyter Launcher.\n\n"
                                          "The terminal button is located at lower left."),
                           {.additional_question = QStringLiteral("Do not remind again")});
    // The reply belongs to the box just closed. A ticked box turns the setting off, and the next
    // call stops at the test above.
    if (alert_box->additional_question_reply())
        app_prefs().set_confirmation_settings__remind_how_k8s_terminal_works(false);
}

// The shared path of the service links: it builds the tool tip and tab title and leaves the
// opening to the event hub. Readiness is not tested here.
void CloudAppManager::open_ext_svc(const CloudNodePtr& node, const QString& ext_svc_name,
                                   const QString& tab_suffix, const QString& tool_tip_intro,
                                   const QString& url_suffix) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker to open ") + ext_svc_name +
                         QStringLiteral(" on"));
    OpenExtSvcWebPageOptions options{.node = node,
                                     .tool_tip = tool_tip_intro + _get_tooltip_node_info(node)};
    // An empty suffix leaves the option at its default instead of overwriting it.
    if (!url_suffix.isEmpty())
        options.url_suffix = url_suffix;
    // The worker's name is shortened before the suffix is added, so the ending that tells the
    // service, such as " nb" or " vs", is not cut off.
    event_hub.on_open_ext_svc_web_page(
        ext_svc_name, TabNameHelper::shorten_node_name(node->name()) + tab_suffix, options);
}

void CloudAppManager::notebook_node(const CloudNodePtr& node) {
    open_ext_svc(node, QStringLiteral("jupyter_lab"), QStringLiteral(" nb"),
                 QStringLiteral("jupyter notebook on "));
}

QString CloudAppManager::_get_tooltip_node_info(const CloudNodePtr& node) {
    // The number of regions is asked anew for each link, so the text follows a region list that
    // has changed meanwhile.
    return TabNameHelper::get_tooltip_node_info(node, multi_region());
}

bool CloudAppManager::_verify_https_for_vscode(const CloudNodePtr& node) {
    if (!node)
        throw ValueError(QStringLiteral("No Worker to open vscode on"));
    // Both questions below share these settings and differ in title and text; No is the default
    // for each.
    AlertBoxQuestionOptions ask{.buttons = AlertBox::Yes | AlertBox::No,
                                .default_button = AlertBox::No,
                                .custom_pixmap_resource =
                                    QStringLiteral(":/rc/img/logos/vscode.svg")};
    // The port alone decides what counts as https: 443 does, while any other, such as 8080, leads
    // to the http question.
    if (node->port() != 443) {
        ask.title = QStringLiteral("VS Code on http");
        return alert_box->question(
                   QStringLiteral(
                       "Your connection to the Worker is not secure (https) and certain "
                       "file types such as Jupyter notebooks will NOT work on VS Code. As "
                       "an alternative, Jupyter Lab works with http "
                       "connections.\n\nContinue?"),
                   ask) == AlertBox::Yes;
    }
    // A setting that was never made counts as false, meaning the checks are on and no question is
    // asked.
    if (core_conf().network__bypass_ssl_verification().value_or(false)) {
        ask.title = QStringLiteral(" VS Code on unverified https");
        return alert_box->question(
                   QStringLiteral(
                       "You are currently bypassing security (SSL) checks for https "
                       "connections to your Worker, and certain file types such as "
                       "Jupyter notebooks might NOT work on VS Code. As an alternative, "
                       "Jupyter Lab works on unverified https connections.\n\nContinue?"),
                   ask) == AlertBox::Yes;
    }
    return true;
}

void CloudAppManager::vscode_node(const CloudNodePtr& node) {
    // This call also rejects a missing worker by throwing; a No from the user ends the command
    // without a further message.
    if (!_verify_https_for_vscode(node))
        return;
    open_ext_svc(node, QStringLiteral("vscode"), QStringLiteral(" vs"),
                 QStringLiteral("Visual Studio Code on "));
}

void CloudAppManager::streamlit_node(const CloudNodePtr& node) {
    open_ext_svc(node, QStringLiteral("streamlit"), QStringLiteral(" app"),
                 QStringLiteral("GenAI App on "));
}

void CloudAppManager::sparkui_node(const CloudNodePtr& node) {
    // The one link here that passes a URL suffix, "jobs/".
    open_ext_svc(node, QStringLiteral("sparkui"), QStringLiteral(" spark"),
                 QStringLiteral("Spark UI on "), QStringLiteral("jobs/"));
}

void CloudAppManager::daskui_node(const CloudNodePtr& node) {
    open_ext_svc(node, QStringLiteral("daskui"), QStringLiteral(" dask"),
                 QStringLiteral("Dask UI on "));
}

void CloudAppManager::mlflow_node(const CloudNodePtr& node) {
    open_ext_svc(node, QStringLiteral("mlflow"), QStringLiteral(" exp"),
                 QStringLiteral("MLflow UI on "));
}

void CloudAppManager::plot_node(const CloudNodePtr& node) {
    // Goes straight to the event hub: no tab title, tool tip or service name is put together here.
    event_hub.on_open_plot(node);
}

} // namespace quorvan
