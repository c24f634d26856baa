// SPDX-License-Identifier: GPL-3.0-or-later
// The Explore tab's commands: saved connections, the navigation tree, workers and their
// services, deployments, and copy, paste, upload and download between sources.
#include "cloud/cloud_fleet_mgr.h"
#include "deploy/deployment.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "models/model_uploader.h"
#include "outline/outline_model_catalogue.h"
#include "platform/log_manager.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_panel.h"
#include "scout/scout_tab.h"
#include "scout/scout_wn_file.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"

#include <QFileDialog>
#include <QMenu>

namespace quorvan {

using quorvancore::QVNConn;

namespace {

// The kinds whose selected key can be copied or pasted onto; _on_copy and _on_paste both gate on
// it. It is wider than worker_side_kind, which leaves LOCAL_FILE out because in an upload or a
// download the local machine is already the other end.
bool is_file_like(QVNConn kind) {
    return kind == QVNConn::LOCAL_FILE || kind == QVNConn::WORKER_FILE || kind == QVNConn::S3;
}

// The kind of a source that uploads and downloads go to or come from (worker files, a
// bucket); none for any other.
std::optional<QVNConn> worker_side_kind(const scout::ScoutConnMgr& mgr) {
    // A manager without a configuration has no kind to test, so it is refused in the same way as
    // an unsupported kind.
    if (!mgr.conn_conf)
        return std::nullopt;
    const QVNConn kind = mgr.conn_conf->conn_type();
    if (kind != QVNConn::WORKER_FILE && kind != QVNConn::S3)
        return std::nullopt;
    return kind;
}

// Names the kind for the refusal messages. A manager without a configuration is one of the cases
// worker_side_kind refuses, so this has to give a text for it too instead of reading the kind
// through a null pointer.
QString kind_text(const scout::ScoutConnMgr& mgr) {
    return mgr.conn_conf ? mgr.conn_conf->conn_type().name() : QStringLiteral("None");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Saved connections and the navigation tree

void ScoutTab::_on_new_connection_toolbar_click() {
    // Either the action or its menu may be unset, and the click then does nothing.
    if (new_conn_toolbar_tab_action && new_conn_toolbar_tab_action->popup_menu)
        new_conn_toolbar_tab_action->popup_menu->popup(popup_position_(10, 20));
}

void ScoutTab::_on_new_connection(QVNConn conn_type) {
    // When the check fails the command ends here, before the panel is asked for anything, and this
    // method adds no message of its own.
    if (!fleet_mgr_().verify_wn_is_active())
        return;
    scout_panel_mgr->on_new_connection(conn_type);
}

void ScoutTab::_on_edit_current_connection() {
    scout_panel_mgr->on_edit_current_connection();
}

void ScoutTab::_on_delete_current_connection() {
    scout_panel_mgr->on_delete_current_connection();
}

void ScoutTab::_on_edit_connection() {
    // The context menu commands act on the element recorded by the right click, which need not be
    // the connection that is open. Region and uuid are passed together to name it, and without a
    // recorded element the command is ignored.
    if (_right_clicked_element)
        scout_panel_mgr->on_edit_connection(_right_clicked_element->region,
                                            _right_clicked_element->uuid);
}

void ScoutTab::_on_duplicate_connection() {
    if (_right_clicked_element)
        scout_panel_mgr->on_duplicate_connection(_right_clicked_element->region,
                                                 _right_clicked_element->uuid);
}

void ScoutTab::_on_delete_connection() {
    if (_right_clicked_element)
        scout_panel_mgr->on_delete_connection(_right_clicked_element->region,
                                              _right_clicked_element->uuid);
}

void ScoutTab::_on_reload() {
    scout_panel_mgr->on_reload();
}

void ScoutTab::_on_new_folder() {
    scout_panel_mgr->on_new_folder();
}

void ScoutTab::_on_nav_tree_item_delete_request() {
    scout_panel_mgr->on_nav_tree_item_delete_request();
}

void ScoutTab::_on_open_current_connection_in_new_tab() {
    // Keeps the manager alive while the panel works with its uuid; with no connection open the
    // command does nothing.
    if (const auto mgr = current_conn_mgr())
        scout_panel_mgr->open_conn_in_new_tab(mgr->uuid);
}

void ScoutTab::_on_open_current_connection_in_browser() {
    if (const auto mgr = current_conn_mgr())
        scout_panel_mgr->open_conn_in_browser(mgr->uuid);
}

// ---------------------------------------------------------------------------------------------
// Workers, scripts, drivers and deployments

void ScoutTab::on_worker_command_(bool needs_ready, const QString& refusal,
                                  const std::function<void(const scout::CloudNodePtr&)>& command) {
    // The command runs only with a node, and with a ready one when needs_ready is set, so it may
    // use its argument without a null check. A missing node and a node that is not ready show the
    // same refusal, so the text passed in has to fit both.
    const scout::CloudNodePtr node = _get_right_clicked_node();
    if (!node || (needs_ready && !node->ready())) {
        alert_box->information(refusal);
        return;
    }
    command(node);
}

void ScoutTab::_on_run_script() {
    const auto mgr = current_conn_mgr();
    // The cast is only a type test: a manager that is not a worker file one ignores the command.
    if (mgr && dynamic_cast<scout::ScoutWnFileConnMgr*>(mgr.get()))
        mgr->on_run_script();
}

void ScoutTab::_on_install_driver() {
    const auto mgr = current_conn_mgr();
    // The manager decides whether it can install a driver, so this method needs no list of kinds.
    if (mgr && mgr->can_install_driver())
        mgr->on_install_driver();
}

void ScoutTab::_on_deploy_toolbar_click() {
    if (deploy_toolbar_tab_action && deploy_toolbar_tab_action->popup_menu)
        deploy_toolbar_tab_action->popup_menu->popup(popup_position_(10, 20));
}

void ScoutTab::_on_deploy_model() {
    // The dialog object is a temporary that is destroyed once start() returns, so nothing that
    // runs later may refer to it.
    ModelFilesUploadWithDialog(tab_widget).start();
}

void ScoutTab::_on_deploy_workflow() {
    DeployWithDialog(tab_widget).start();
}

// ---------------------------------------------------------------------------------------------
// Copy, paste, upload and download

void ScoutTab::_on_copy() {
    const auto mgr = current_conn_mgr();
    // The order matters: the manager and its configuration are tested before conn_type() is read
    // through them. Other kinds are ignored without a message.
    if (!mgr || !mgr->conn_conf || !is_file_like(mgr->conn_conf->conn_type()))
        return;
    // The result can be dropped, because the method has already told the user why nothing was
    // copied.
    _set_copy_source_with_selection();
}

// Fills copy_source from the current selection and returns whether it did; on a refusal the
// earlier copy_source stays as it was. _on_copy and _on_download share it, so a download also
// replaces what the next paste will use.
bool ScoutTab::_set_copy_source_with_selection() {
    const auto mgr = current_conn_mgr();
    // A dynamic_cast of a null pointer gives null, so having no connection open takes the same
    // path as having one without object storage.
    const auto* storage = dynamic_cast<scout::ScoutObjectStorageConnMgr*>(mgr.get());
    if (!storage) {
        notifier().show_status_bar(QStringLiteral("Wrong connection manager"));
        return false;
    }
    // No selection and an empty key are folded into one case, and both are refused.
    QString key = storage->get_selected_key().value_or(QString());
    if (key.isEmpty()) {
        alert_box->error(QStringLiteral("Please select an item to copy"), {.user_error = true});
        return false;
    }
    // A folder key may end in a slash. With "data/in/" the key becomes "data/in", so the parent
    // path below is worked out from the folder's name and not from an empty last part.
    if (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    // Configuration, region and node are stored with the key because another connection may be the
    // current one by the time of the paste.
    copy_source = std::make_unique<CopySource>(mgr->conn_conf, QStringList{key},
                                               explore_parent_path(key), mgr->region, mgr->node);
    return true;
}

void ScoutTab::_on_paste() {
    // A paste reads copy_source without clearing it, so the same item can be pasted several times.
    if (!copy_source) {
        alert_box->error(QStringLiteral("Please copy an item first before pasting"),
                         {.user_error = true});
        return;
    }
    const auto mgr = current_conn_mgr();
    if (!mgr || !mgr->conn_conf)
        return;
    const QVNConn kind = mgr->conn_conf->conn_type();
    if (!is_file_like(kind)) {
        notifier().popup_error(QStringLiteral("Pasting to target type : ") + kind.name() +
                               QStringLiteral(" is not supported yet"));
        return;
    }
    const scout::CloudRegionPtr& from = copy_source->region;
    const scout::CloudRegionPtr& to = mgr->region;
    // Refused only when both regions are known, differ by hash key and neither is local. Two
    // different cloud regions are stopped, while a copy between the local region and a cloud one
    // goes on, as does one where either side has no region.
    if (from && to && from->hash_key() != to->hash_key() && !from->is_local() && !to->is_local()) {
        alert_box->error(QStringLiteral("Transfer file source and destination regions must be "
                                        "same. \nSource : ") +
                             from->name() + QStringLiteral("\nDestination: ") + to->name(),
                         {.user_error = true});
        return;
    }
    const auto* storage = dynamic_cast<scout::ScoutObjectStorageConnMgr*>(mgr.get());
    if (!storage) {
        notifier().show_status_bar(QStringLiteral("Wrong connection manager"));
        return;
    }
    const QString target = storage->get_selected_key().value_or(QString());
    if (target.isEmpty()) {
        alert_box->error(QStringLiteral("Please select a directory to paste"),
                         {.user_error = true});
        return;
    }
    // Nothing is transferred here. The source half comes from copy_source, the target half from
    // the connection open now, and the finished definition is handed over through the signal.
    auto def = std::make_shared<quorvancore::FileTransferDef>();
    def->source_conn_conf = copy_source->conn_conf;
    def->source_node = copy_source->node;
    def->source_path_list = copy_source->path_list;
    def->source_path_to_cut = copy_source->source_path_to_cut;
    def->target_conn_conf = mgr->conn_conf;
    def->target_node = mgr->node;
    def->target_dir_path = target;
    def->skip_unmodified_files = false;
    signals_().on_file_transfer_request(def);
}

void ScoutTab::_on_upload(bool upload_directory) {
    logger().debug(QStringLiteral("Upload beginning"));
    const auto mgr = current_conn_mgr();
    if (!mgr)
        return;
    // Local files are refused here although they can be pasted onto: the source of an upload is
    // already the local machine.
    const std::optional<QVNConn> kind = worker_side_kind(*mgr);
    if (!kind) {
        notifier().popup_error(QStringLiteral("Target explore type: ") + kind_text(*mgr) +
                               QStringLiteral(" to upload is not supported yet"));
        return;
    }
    const auto* storage = dynamic_cast<scout::ScoutObjectStorageConnMgr*>(mgr.get());
    if (!storage) {
        notifier().show_status_bar(QStringLiteral("Wrong connection manager"));
        return;
    }
    const std::optional<QString> target = storage->get_selected_key();
    // The target is settled before the file dialog opens, so the user does not pick files that
    // have nowhere to go. Only a missing selection is refused; an empty key is passed on as the
    // target directory.
    if (!target) {
        alert_box->error(QStringLiteral("Please select a directory to upload"),
                         {.user_error = true});
        return;
    }
    QStringList paths;
    try {
        const QString start = app_status().last_used_folder;
        if (upload_directory) {
            const QString dir =
                QFileDialog::getExistingDirectory(tab_widget, QStringLiteral("Open Folder"), start);
            // An empty string means the dialog was cancelled, which ends the upload quietly.
            if (dir.isEmpty())
                return;
            paths = {dir};
        } else {
            paths = QFileDialog::getOpenFileNames(tab_widget, QStringLiteral("Open File"), start);
            if (paths.isEmpty())
                return;
        }
        // The parent of the first path serves for the whole list, which is known not to be empty
        // at this point.
        QString cut = explore_parent_path(paths.first());
        // For a bucket the part to cut includes the slash. Taking "/tmp/in/" off "/tmp/in/x.csv"
        // leaves "x.csv", while taking off "/tmp/in" would leave "/x.csv" with a leading slash.
        if (*kind == QVNConn::S3)
            cut += QLatin1Char('/');
        auto def = std::make_shared<quorvancore::FileTransferDef>();
        // A default local configuration stands for this machine, and the source node stays unset
        // because these files belong to no worker.
        def->source_conn_conf = std::make_shared<quorvancore::LocalFileConnConf>();
        def->target_conn_conf = mgr->conn_conf;
        def->target_node = mgr->node;
        def->source_path_list = paths;
        def->target_dir_path = *target;
        def->source_path_to_cut = cut;
        def->skip_unmodified_files = false;
        signals_().on_file_transfer_request(def);
    } catch (const std::exception&) {
        // The first exception stays nested inside the SystemError, so a handler further up can
        // still reach the cause. Whatever the signal lets through inside the try is wrapped in the
        // same way.
        std::throw_with_nested(quorvancore::SystemError(QStringLiteral("Couldn't open file")));
    }
}

void ScoutTab::_on_download() {
    logger().debug(QStringLiteral("Download beginning"));
    const auto mgr = current_conn_mgr();
    if (!mgr)
        return;
    if (!worker_side_kind(*mgr)) {
        notifier().popup_error(QStringLiteral("Download from Explore type: ") + kind_text(*mgr) +
                               QStringLiteral(" is not supported yet"));
        return;
    }
    // From here on copy_source is set, so it can be read below without a check. On a refusal the
    // user has already seen the reason.
    if (!_set_copy_source_with_selection())
        return;
    try {
        const QString dir = QFileDialog::getExistingDirectory(
            tab_widget, QStringLiteral("Select Folder to download"), app_status().last_used_folder);
        if (dir.isEmpty())
            return;
        auto def = std::make_shared<quorvancore::FileTransferDef>();
        def->source_conn_conf = copy_source->conn_conf;
        def->source_node = copy_source->node;
        // The mirror of an upload: the local machine is the target, so the target node stays unset
        // and the chosen folder becomes the target directory.
        def->target_conn_conf = std::make_shared<quorvancore::LocalFileConnConf>();
        def->source_path_list = copy_source->path_list;
        def->target_dir_path = dir;
        def->source_path_to_cut = copy_source->source_path_to_cut;
        def->skip_unmodified_files = false;
        signals_().on_file_transfer_request(def);
    } catch (const std::exception&) {
        std::throw_with_nested(quorvancore::SystemError(QStringLiteral("Couldn't open directory")));
    }
}

} // namespace quorvan
