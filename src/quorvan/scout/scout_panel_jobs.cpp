// SPDX-License-Identifier: GPL-3.0-or-later
// The jobs through which the explorer's controller removes opened sources and lists, reads,
// creates, updates and deletes saved connections.
#include "scout/scout_panel.h"

#include "platform/log_manager.h"
#include "scout/scout_conn_base.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/util.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

namespace quorvan::scout {

using quorvancore::OPResult;

DeleteConnMgrThread::DeleteConnMgrThread(QObject* parent, ScoutConnMgrPtr conn_mgr,
                                         const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), conn_mgr_(std::move(conn_mgr)) {}

// Calls delete_ without a try block, unlike the other jobs here, which turn exceptions into
// results themselves. Whatever it throws leaves this method.
void DeleteConnMgrThread::_run() {
    conn_mgr_->delete_();
}

GetDefinedConnListThread::GetDefinedConnListThread(QObject* parent, CloudRegionPtr region_,
                                                   ScoutTree scout_tree_type_,
                                                   const GetDefinedConnListThreadOptions& options)
    : QVNThread(parent, options.success_msg, options.error_msg), region(std::move(region_)),
      scout_tree_type(scout_tree_type_), can_write(options.can_write),
      allowed_node_instance_ids(options.allowed_node_instance_ids) {}

namespace {

// Translates a section of the tree into the kind a provider can list. The result is optional
// because not every section has such a kind.
std::optional<DefinedConnectionType> kind_of(ScoutTree section) {
    switch (section) {
    case ScoutTree::DATA_CONNECTION:
        return DefinedConnectionType::DATA_CONNECTION;
    case ScoutTree::WN_FILE:
        return DefinedConnectionType::WN_FILE;
    case ScoutTree::MODEL:
        return DefinedConnectionType::MODEL;
    case ScoutTree::APP:
        return DefinedConnectionType::APP;
    case ScoutTree::WORKFLOW:
        return DefinedConnectionType::WORKFLOW;
    case ScoutTree::EXPERIMENT:
        return DefinedConnectionType::EXPERIMENT;
    case ScoutTree::OBSERVABILITY:
        return DefinedConnectionType::OBSERVABILITY;
    // LOCAL_FILE, for one, ends here: the controller builds that section itself and no provider is
    // asked.
    default:
        return std::nullopt;
    }
}

// Accepts a null region, because it is called while an error is being reported, where another
// failure would hide the first one.
QString region_text(const CloudRegionPtr& region) {
    return region ? region->to_text() : QStringLiteral("None");
}

QString region_name(const CloudRegionPtr& region) {
    return region ? region->name() : QStringLiteral("None");
}

} // namespace

// Lists one section of one region and leaves the outcome in conn_list_ and the operation result,
// which the controller reads after the job has finished. Exceptions are turned into an error
// result here.
void GetDefinedConnListThread::_run() {
    try {
        DefinedConnectionProviderPtr provider =
            DefinedConnectionProviderFactory::get_defined_conn_provider(region);
        const std::optional<DefinedConnectionType> kind = kind_of(scout_tree_type);
        if (!kind)
            return;
        QList<DefinedConnectionPtr> listed = provider->get_conn_list(*kind);
        // A job made with can_write keeps only the data connections that can be written to.
        // Without it the last branch applies, and read-only and writable ones are listed alike.
        if (scout_tree_type == ScoutTree::DATA_CONNECTION && can_write) {
            for (const DefinedConnectionPtr& conn : listed)
                if (conn->can_write())
                    conn_list_ << conn;
        } else if (scout_tree_type == ScoutTree::WN_FILE && allowed_node_instance_ids &&
                   !allowed_node_instance_ids->isEmpty()) {
            // Keeps connections on an allowed node and those that name no node at all. With
            // allowed ids a and b, connections on a and c and one without an id give two entries:
            // the one on a and the one without. A missing or empty set of ids does not reach this
            // branch, and the list stays whole.
            for (const DefinedConnectionPtr& conn : listed) {
                const std::optional<QString> id = conn->node_instance_id();
                if (!id || allowed_node_instance_ids->contains(*id))
                    conn_list_ << conn;
            }
        } else {
            conn_list_ = listed;
        }
    } catch (...) {
        // The loops above may have added some entries before the exception. Clearing them keeps a
        // failed job from carrying part of a list.
        conn_list_.clear();
        const QString msg =
            QStringLiteral("Couldn't get defined connections for region : ") + region_text(region);
        logger().error(msg, {.exc_info = true});
        set_op_result(OPResult::error(msg, {.exc_info = true}));
    }
}

CreateNewDefinedConnThread::CreateNewDefinedConnThread(QObject* parent, CloudRegionPtr region_,
                                                       QString conn_name_,
                                                       ConnConfPtr conn_conf_to_create,
                                                       const SavedConnWriteOptions& options)
    : QVNThread(parent, options.success_msg, options.error_msg), region(std::move(region_)),
      conn_name(std::move(conn_name_)), tree_path(options.tree_path), can_write(options.can_write),
      conn_conf_to_create_(std::move(conn_conf_to_create)) {}

// Two kinds of failure end up in the operation result: one the provider reports, passed on with
// its own message, and an exception, for which a message is written here.
void CreateNewDefinedConnThread::_run() {
    try {
        auto [result, uuid] =
            DefinedConnectionProviderFactory::get_defined_conn_provider(region)->create(
                {.name = conn_name,
                 .conn_conf = conn_conf_to_create_,
                 .tree_path = tree_path,
                 .can_write = can_write});
        // The uuid is kept only after success, as the controller uses it to open the new
        // connection once it appears in a listing.
        if (result.success())
            created_conn_uuid_ = uuid;
        set_op_result(result);
    } catch (...) {
        // The text names the region only: the settings carry secrets.
        const QString msg =
            QStringLiteral("Couldn't create connection for region : ") + region_name(region);
        logger().error(msg, {.exc_info = true});
        set_op_result(OPResult::error(msg, {.exc_info = true}));
    }
}

UpdateDefinedConnThread::UpdateDefinedConnThread(QObject* parent, CloudRegionPtr region_,
                                                 QString conn_uuid_, QString conn_name_,
                                                 ConnConfPtr conn_conf_to_create,
                                                 const SavedConnWriteOptions& options)
    : QVNThread(parent, options.success_msg, options.error_msg), region(std::move(region_)),
      conn_uuid(std::move(conn_uuid_)), conn_name(std::move(conn_name_)),
      tree_path(options.tree_path), can_write(options.can_write),
      conn_conf_to_create_(std::move(conn_conf_to_create)) {}

// Sends the whole set of values under the existing uuid, not only those that changed. The
// provider's answer becomes the result of the job unchanged, so a refusal reaches the user in the
// provider's words.
void UpdateDefinedConnThread::_run() {
    try {
        set_op_result(DefinedConnectionProviderFactory::get_defined_conn_provider(region)->update(
            {.conn_uuid = conn_uuid,
             .name = conn_name,
             .conn_conf = conn_conf_to_create_,
             .tree_path = tree_path,
             .can_write = can_write}));
    } catch (...) {
        // Names the region alone, for the same reason as in the create job: the settings must not
        // get into the log or the message.
        const QString msg =
            QStringLiteral("Couldn't update connection for region : ") + region_name(region);
        logger().error(msg, {.exc_info = true});
        set_op_result(OPResult::error(msg, {.exc_info = true}));
    }
}

// edit_mode does not affect the reading. The job only carries it to the controller's handler,
// which chooses between updating and creating once the dialog is accepted.
GetEditableDefinedConnThread::GetEditableDefinedConnThread(QObject* parent, CloudRegionPtr region_,
                                                           QString conn_uuid_, bool edit_mode_,
                                                           const QString& success_msg,
                                                           const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), region(std::move(region_)),
      conn_uuid(std::move(conn_uuid_)), edit_mode(edit_mode_) {}

void GetEditableDefinedConnThread::_run() {
    try {
        auto [result, conn] =
            DefinedConnectionProviderFactory::get_defined_conn_provider(region)->get_conn(
                conn_uuid);
        // Stored whatever the result says, so a connection may be missing even after success. The
        // handler therefore checks both before it opens a dialog.
        conn_ = std::move(conn);
        set_op_result(result);
    } catch (...) {
        // A load that raised is a failure of that connection, not an empty success.
        conn_.reset();
        const QString msg =
            QStringLiteral("Couldn't get defined connection for conn_uuid : ") + conn_uuid;
        logger().error(msg, {.exc_info = true});
        set_op_result(OPResult::error(msg, {.exc_info = true}));
    }
}

DeleteDefinedConnThread::DeleteDefinedConnThread(QObject* parent, CloudRegionPtr region_,
                                                 QString conn_uuid_, const QString& success_msg,
                                                 const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), region(std::move(region_)),
      conn_uuid(std::move(conn_uuid_)) {}

// Passes the provider's result on as it is. The controller removes the opened connection only if
// this result is a success, using the uuid the job still holds.
void DeleteDefinedConnThread::_run() {
    try {
        set_op_result(
            DefinedConnectionProviderFactory::get_defined_conn_provider(region)->delete_conn(
                conn_uuid));
    } catch (...) {
        const QString msg =
            QStringLiteral("Couldn't get defined connection for conn_uuid : ") + conn_uuid;
        logger().error(msg, {.exc_info = true});
        set_op_result(OPResult::error(msg, {.exc_info = true}));
    }
}

} // namespace quorvan::scout
