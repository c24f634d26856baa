// SPDX-License-Identifier: GPL-3.0-or-later
// The worker manager: worker images and sizes, the launch and the low-capacity warnings.
#include "cloud/cloud_fleet_mgr.h"

#include "cloud/cloud_common.h"
#include "cloud/fleet_jobs.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/util.h"

#include <QThread>

namespace quorvan {

using quorvancore::AssertionError;
using quorvancore::CloudNodePtr;
using quorvancore::CloudRegionPtr;
using quorvancore::CoreDef;
using quorvancore::K8sRegion;
using quorvancore::K8sRegionPtr;
using quorvancore::NotImplementedError;
using quorvancore::TimedLocker;
using quorvancore::ValueError;
using shared::AppDef;

// --- templates and types ---

std::optional<QList<std::shared_ptr<quorvancore::InstanceTemplate>>>
CloudAppManager::get_instance_templates(const CloudRegionPtr& region) {
    // The holder is read under its own lock because the finished handlers replace entries in it. A
    // null region is not an error here: it reads as nothing known, whereas the setter throws for
    // it.
    TimedLocker lock(instance_template_holder_lock_);
    if (!region)
        return std::nullopt;
    // Entries are kept per region hash key. No value means nothing is stored for the region, while
    // a stored empty list comes back as an empty list, so callers test for both before using the
    // result. The list is returned by value and stays usable after the lock is released and the
    // entry replaced.
    const auto found = instance_template_holder_.constFind(region->hash_key());
    if (found == instance_template_holder_.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<QList<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>>
CloudAppManager::get_instance_types(const CloudRegionPtr& region) {
    // Worker types have a separate holder and lock, so one region can have types but no images, or
    // the reverse. Code that needs both has to check both.
    TimedLocker lock(instance_type_holder_lock_);
    if (!region)
        return std::nullopt;
    const auto found = instance_type_holder_.constFind(region->hash_key());
    if (found == instance_type_holder_.constEnd())
        return std::nullopt;
    return *found;
}

void CloudAppManager::set_instance_templates(
    const CloudRegionPtr& region,
    const std::optional<QList<std::shared_ptr<quorvancore::InstanceTemplate>>>&
        instance_templates) {
    // Checked before the lock is taken, so a bad call never touches the holder.
    if (!region)
        throw ValueError(QStringLiteral("No region to store Worker images for"));
    TimedLocker lock(instance_template_holder_lock_);
    // No value removes the region's entry. A list, even an empty one, replaces it whole; nothing
    // is merged with the earlier images.
    if (instance_templates)
        instance_template_holder_.insert(region->hash_key(), *instance_templates);
    else
        instance_template_holder_.remove(region->hash_key());
}

void CloudAppManager::set_instance_types(
    const CloudRegionPtr& region,
    const std::optional<QList<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>>&
        instance_types) {
    if (!region)
        throw ValueError(QStringLiteral("No region to store Worker types for"));
    TimedLocker lock(instance_type_holder_lock_);
    // Same rule as for images: no value forgets the region, any list replaces the earlier one.
    if (instance_types)
        instance_type_holder_.insert(region->hash_key(), *instance_types);
    else
        instance_type_holder_.remove(region->hash_key());
}

void CloudAppManager::refresh_instance_templates(const CloudRegionPtr& region, bool popup) {
    // One job brings back both the images and the types, so this is also the way to reload types.
    // It returns at once, and the holders change only when the finished handler runs; reading them
    // right after this call still gives the old content.
    thread_manager->start(
        std::make_unique<GetInstanceTemplatesThread>(parent, region, popup),
        [this](GetInstanceTemplatesThread& j) { _get_instance_templates_thread_finished(j); });
}

void CloudAppManager::_refresh_instance_templates_if_needed(const CloudRegionPtr& region) {
    const auto templates = get_instance_templates(region);
    // A missing entry and an empty list both count as not loaded. The lists are not filled on
    // return, so the caller has to read them again later.
    if (!templates || templates->isEmpty())
        refresh_instance_templates(region);
}

std::shared_ptr<quorvancore::InstanceTemplate>
CloudAppManager::_get_default_instance_template(const CloudRegionPtr& region) {
    const auto templates = get_instance_templates(region);
    // The default is simply the first image in stored order, so the order of the stored list
    // matters. The result is null while nothing is loaded.
    return templates && !templates->isEmpty() ? templates->first() : nullptr;
}

QStringList CloudAppManager::get_versions_from_instance_templates_(
    const QList<std::shared_ptr<quorvancore::InstanceTemplate>>& instance_templates) {
    QStringList out;
    // A null image adds an empty version instead of being skipped, so index i in the result always
    // belongs to index i in the input.
    for (const auto& instance_template : instance_templates)
        out.append(instance_template ? instance_template->version : QString());
    return out;
}

std::shared_ptr<quorvancore::InstanceTemplate> CloudAppManager::find_instance_template_by_version_(
    const QList<std::shared_ptr<quorvancore::InstanceTemplate>>& instance_templates,
    const QString& version) {
    // The first match wins when two images share a version. Null entries are passed over, and null
    // comes back when nothing matches.
    for (const auto& instance_template : instance_templates)
        if (instance_template && instance_template->version == version)
            return instance_template;
    return nullptr;
}

void CloudAppManager::_get_instance_templates_thread_finished(GetInstanceTemplatesThread& thread) {
    // A failed job leaves the stored lists as they were, so images loaded earlier stay usable. The
    // notice is forced to the status bar unless the job was started with popup on.
    if (!thread.success()) {
        notifier().notify_thread_result(&thread, {.force_status_bar = !thread.popup()});
        return;
    }
    // Images and types are stored independently, and an empty answer is ignored. If the job brings
    // 3 images and no types, the images are replaced and the earlier types remain.
    if (thread.instance_templates() && !thread.instance_templates()->isEmpty())
        set_instance_templates(thread.region(), thread.instance_templates());
    if (thread.instance_types() && !thread.instance_types()->isEmpty())
        set_instance_types(thread.region(), thread.instance_types());
}

// --- launch and capacity ---

void CloudAppManager::launch_with_dialog(const CloudRegionPtr& region,
                                         const LaunchWithDialogOptions& options) {
    if (!region)
        throw ValueError(QStringLiteral("No region to start a Worker in"));
    // This may ask the user to go online, and it returns false even when the answer is yes. The
    // launch is then dropped, and the user has to start it again.
    if (!verify_wn_is_active())
        return;
    // Kubernetes is the one region type with a launch path; any other type ends in the exception
    // below. A new type needs its own branch before that throw.
    if (auto k8s = std::dynamic_pointer_cast<K8sRegion>(region)) {
        _on_k8s_launch(k8s, options);
        return;
    }
    throw NotImplementedError(QStringLiteral("Quorvan AI region type not implemented: ") +
                              region->cloud());
}

void CloudAppManager::_on_k8s_launch(const K8sRegionPtr& k8s_region,
                                     const LaunchWithDialogOptions& options) {
    // These are local copies on purpose: the dialog below is given pointers into them, so they
    // have to outlive it. A refresh that finishes while the dialog is open replaces the holders'
    // entries, not the lists the dialog works on.
    auto instance_templates = get_instance_templates(k8s_region);
    auto instance_types = get_instance_types(k8s_region);
    // The dialog needs at least one image and one type. Either one missing is enough to reload,
    // and the single refresh asks for both.
    if (!instance_templates || instance_templates->isEmpty() || !instance_types ||
        instance_types->isEmpty()) {
        // Started before the message, so loading can already be under way while the user reads it.
        // The launch is not resumed when the lists arrive.
        refresh_instance_templates(k8s_region);
        notifier().alert_box->information(QStringLiteral("Loading available Worker types for ") +
                                          k8s_region->long_name() +
                                          QStringLiteral("\n\nPlease retry in a moment."));
        // A blocking moment before the user can ask again: nothing else runs meanwhile.
        QThread::msleep(LOADING_MOMENT_MSEC);
        return;
    }
    K8sLaunchDialog dialog(
        parent, k8s_region, &*instance_templates, &*instance_types,
        {.subtitle = options.subtitle, .extension_requested = options.extension_requested});
    dialog.setWindowIcon(icons().cloud_icon());
    if (!dialog.exec())
        return;
    const auto instance_template = dialog.selected_instance_template();
    // An accepted dialog without an image is treated as a program error and throws, while one
    // without a type just ends the launch quietly.
    if (!instance_template)
        throw AssertionError(QStringLiteral("No Instance Template found to launch a new Worker"));
    const auto instance_type = dialog.selected_instance_type();
    if (!instance_type)
        return;
    const auto startup_script = dialog.get_startup_script();
    const auto distributed_conf_dict = dialog.get_distributed_conf_dict();
    // Passed on even when nothing is set in it, so the launch job always gets an object. Missing
    // and empty input are treated alike: the setter is not called for either.
    auto additional_params = std::make_shared<quorvancore::AdditionalParams>();
    if (startup_script && !startup_script->isEmpty())
        additional_params->set_startup_script(*startup_script);
    if (distributed_conf_dict && !distributed_conf_dict->isEmpty())
        additional_params->set_distributed_conf_dict(*distributed_conf_dict);
    launch_k8s(k8s_region, instance_template, instance_type, additional_params);
}

void CloudAppManager::launch_k8s(
    const K8sRegionPtr& region,
    const std::shared_ptr<quorvancore::InstanceTemplate>& instance_template,
    const std::shared_ptr<quorvancore::CloudInstanceTypeDef>& instance_type,
    const std::shared_ptr<quorvancore::AdditionalParams>& additional_params) {
    auto config =
        std::make_shared<quorvancore::CloudInstanceConfig>(quorvancore::CloudInstanceConfig{
            .name = std::nullopt, .instance_template = instance_template});
    // The job reports back through the finished handler. The box that follows only says that the
    // start was requested; a failure is reported later, by that handler.
    thread_manager->start(
        std::make_unique<LaunchWorkerThread>(parent, region, config, instance_type,
                                             additional_params),
        [this](LaunchWorkerThread& j) { _on_launch_qvn_container_thread_finished(j); });
    alert_box->information(QStringLiteral("Starting new worker. It should be ready in a moment."),
                           {.title = QStringLiteral("New Worker")});
}

void CloudAppManager::_on_launch_qvn_container_thread_finished(LaunchWorkerThread& thread) {
    notifier().notify_thread_result(&thread);
    // The workers are read again even after a failed launch, so the list is brought up to date
    // either way.
    refresh_nodes_async(thread.region(), {.initial_sleep = 0});
    // Waiting needs the instance id of the created node, so a job that succeeded without returning
    // a node ends here. The last argument is the initial wait of one second.
    if (thread.success() && thread.node())
        start_wait_node_until_ready_thread(thread.region(), thread.node()->instance_id(),
                                           thread.node()->name(), 1);
}

void CloudAppManager::start_wait_node_until_ready_thread(const CloudRegionPtr& region,
                                                         const QString& instance_id,
                                                         std::optional<QString> node_name,
                                                         std::optional<int> initial_wait_secs) {
    logger().debug(QStringLiteral("Waiting instance to be ready"));
    // The two texts are the job's messages for a worker that became ready and for one that did
    // not. The outcome, good or bad, goes to the same finished handler.
    thread_manager->start(
        std::make_unique<WaitNodeUntilReadyThread>(
            parent, region, instance_id, std::move(node_name), initial_wait_secs,
            QStringLiteral("New Worker is ready"), QStringLiteral("Could not get Worker ready")),
        [this](WaitNodeUntilReadyThread& j) { _on_wait_for_node_after_launch_finished(j); });
}

void CloudAppManager::_on_wait_for_node_after_launch_finished(WaitNodeUntilReadyThread& thread) {
    // May be null: the test at the end of this method treats a null region as not Kubernetes and
    // shows the warm-up note.
    const CloudRegionPtr region = thread.region();
    QString node_name;
    bool ready = false;
    try {
        // The not-ready notice is the job's whole outcome, without the ready text before it.
        if (thread.success() && !thread.node_ready())
            notifier().notify_op_result(thread.op_result());
        else
            notifier().notify_thread_result(&thread);
        // The job's own result is not enough for the ready box: the node must also be found in the
        // region's list and be ready there. If it is not in that list, ready stays false and the
        // method ends after the lists are compared.
        const CloudNodePtr node = find_node_by_instance_id(thread.instance_id(), region);
        if (node && node->ready()) {
            node_name = thread.node_name().value_or(QString());
            ready = true;
        }
    } catch (...) {
        // The lists are compared whatever went wrong before the error goes on.
        on_cloud_nodes_changed(region);
        throw;
    }
    // The normal path makes the same call as the catch block, so it happens before the ready box
    // and also when the worker is not ready.
    on_cloud_nodes_changed(region);
    if (!ready)
        return;
    alert_box->information(
        node_name.isEmpty() ? QStringLiteral("Your worker is ready")
                            : node_name + QStringLiteral(" is ready."),
        {.title = QStringLiteral("Worker ready"),
         .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")});
    // Kubernetes workers start warm; others need a few minutes first.
    if (!(region && region->is_k8s()))
        notifier().show_status_bar(
            QStringLiteral("Please note that fresh Workers need to warm up for a few minutes "
                           "before they reach peak performance."));
}

QStringList CloudAppManager::low_capacity_messages(const quorvancore::CloudNode& node) {
    QStringList out;
    // Each figure is optional, and one the node has not reported gives no warning. Disk and memory
    // warn at the limit itself, free processes only below theirs.
    const QString name = node.name();
    const auto disk = node.disk_free_percentage();
    if (disk && *disk <= CoreDef::LOW_DISK_WARNING_LEVEL_PERCENTAGE)
        out.append(name + QStringLiteral(" is running low on disk space. \nPlease free up some "
                                         "space to work with Worker as expected."));
    const auto mem = node.free_mem_percentage();
    // Low memory ends the checks, so the free process warning never joins it. A node low on disk,
    // memory and processes gives two messages, disk and memory; with enough memory it would give
    // disk and processes.
    if (mem && *mem <= CoreDef::LOW_MEMORY_WARNING_LEVEL_PERCENTAGE) {
        out.append(name + QStringLiteral(" is running low on memory (% ") + QString::number(*mem) +
                   QStringLiteral(").\n\nPlease consider starting a new Worker with more "
                                  "capacity."));
        return out;
    }
    const auto free_processes = node.free_process_count();
    if (free_processes && *free_processes < AppDef::WARN_IF_NODE_HAS_LESS_PROCESSES_THAN)
        out.append(name + QStringLiteral(" has ") + QString::number(*free_processes) +
                   QStringLiteral(" free processes left and will not be able to perform new "
                                  "work soon.\n\nPlease consider starting a new Worker with more "
                                  "capacity."));
    return out;
}

void CloudAppManager::warn_user_if_there_is_low_capacity(const CloudRegionPtr& region) {
    for (const auto& node : get_node_list(region)) {
        if (!node->ready())
            continue;
        logger().debug(QStringLiteral("Checking for low capacity on region: ") + region->name() +
                       QStringLiteral(" Worker: ") + node->name());
        // A local copy, which has to be written back with update_cloud_node_state for the warning
        // time to be kept.
        CloudNodeState state = get_cloud_node_state(node->instance_id());
        if (state.last_warned_on_low_capacity) {
            // Divided as a double to keep parts of a minute: 90 seconds give 1.5, where
            // whole-number division would give 1 and stretch the silent period.
            const double minutes =
                double(state.last_warned_on_low_capacity->secsTo(QDateTime::currentDateTime())) /
                60.0;
            if (minutes < WARN_LOW_CAPACITY_EVERY_X_MIN)
                continue;
        }
        // The silent period was tested once per node, above, so two messages for the same node are
        // both shown. A node without messages gets no new time and is checked again on the next
        // call.
        for (const QString& message : low_capacity_messages(*node)) {
            // The time is stored before the box is shown, so a check that runs while the box is up
            // finds the node already warned.
            state.last_warned_on_low_capacity = QDateTime::currentDateTime();
            update_cloud_node_state(state);
            alert_box->information(message);
        }
    }
}

} // namespace quorvan
