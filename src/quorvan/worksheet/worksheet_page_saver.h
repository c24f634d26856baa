// SPDX-License-Identifier: GPL-3.0-or-later
// A worksheet page's copying, saving and exporting, its activity log viewer, and deploying its
// steps as code or as a workflow with the worksheets it joins.
#pragma once

#include "dialogs/dialogs2.h"
#include "worksheet/worksheet_page_part_host.h"
#include "worksheet/worksheet_page_threads.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>

class QObject;
class QWidget;
namespace log_manager {
class Logger;
}

namespace quorvancore {
class CloudNode;
class ConnConf;
struct EngConf;
class WorksheetManager;
} // namespace quorvancore

namespace quorvan {

class AlertBox;
class CloudAppManager;
class SaveDialog;
class ThreadManager;
class WorksheetPage;
class WorksheetPageRunner;
class SaveMode;

class WorksheetSaver {
    // Tests read and drive the saver's state and handlers through the page's probe.
    friend struct WorksheetPageProbe;

public:
    // What the saver needs of its page beyond the page's public calls.
    class Host : public virtual WorksheetPartHost {
    public:
        virtual std::shared_ptr<quorvancore::EngConf> page_eng_conf() const = 0;
        // The owner of a workflow's deployment: the page's widget, else the page.
        virtual QObject* workflow_deployer_parent() = 0;
        virtual bool ws_is_changing_() const = 0;
        // The activity pane's selected text; none when the pane is hidden or nothing is
        // selected.
        virtual std::optional<QString> activity_selected_text() const = 0;
        virtual QString _get_autosave_path() = 0;
        virtual void _reset_tab_name_with_edited_info() = 0;
        virtual void _get_ws_state_finished(GetWSStateThread& get_ws_state_thread) = 0;

    protected:
        virtual ~Host() = default;
    };

    WorksheetSaver(WorksheetPage& page, Host& host);

    void copy();
    void save(SaveMode save_mode);
    void on_activity_log();
    void on_ws_deploy();
    // Where the worksheet was last saved; none before its first save.
    const std::shared_ptr<quorvancore::ConnConf>& saved_to() const { return save_conn_conf; }
    void set_saved_to(std::shared_ptr<quorvancore::ConnConf> to) { save_conn_conf = std::move(to); }
    // The source the page's load could not read (none once a load has read it): the page holds
    // nothing of it, so nothing is written there.
    void set_unread_source(std::shared_ptr<quorvancore::ConnConf> source) {
        unread_source_ = std::move(source);
    }

private:
    static log_manager::Logger& logger();

    void _copy_df();
    void _save_ws(std::shared_ptr<quorvancore::ConnConf> conn_conf, bool include_data = true);
    void _on_save_dialog_ok(SaveDialog& dialog);
    // The one refusal of Save, Save As, Export and Apply Steps on a busy worksheet.
    static void popup_still_busy_();
    // Refuses, in a box, a write to the source the load could not read; true when it did.
    bool refuses_unread_source_(const quorvancore::ConnConf& to) const;
    void _on_export_data_finished(ExportDataThread& export_data_thread);

    // Deploying: the checks, the dialog and the code-export job, and its outcome.
    void _on_export_code_finished(ExportCodeThread& export_code_thread);
    void _display_exported_code(const ExportCodeThread& export_code_thread);
    void _on_open_worker_file_with_notebook(const QString& path, bool use_simple_mode = true);
    void _start_workflow_deployment(const quorvancore::K8sRegionPtr& region,
                                    const QString& workflow_service_key,
                                    const QString& workflow_key,
                                    const QString& workflow_files_dir_path);
    // The worksheets a workflow runs, upstream first, and its flow text.
    std::pair<QList<std::shared_ptr<quorvancore::WorksheetManager>>, QString>
    _generate_dagflow_details();
    // The flow of one worksheet with uuid tokens; empty when it takes no part. Throws
    // SystemError on a join cycle.
    QString
    _generate_dag_flow(const QList<std::shared_ptr<quorvancore::WorksheetManager>>& wsm_list,
                       const QString& ws_uuid, bool parent = true, int iter_count = 0);
    static std::pair<QList<std::shared_ptr<quorvancore::WorksheetManager>>, QString>
    _get_final_dag_flow_details(
        const QList<std::shared_ptr<quorvancore::WorksheetManager>>& active_wsm_list,
        const QString& dag_flow_with_uuids);

    WorksheetPage& page_;
    Host& host_;
    std::shared_ptr<quorvancore::ConnConf> save_conn_conf;
    std::shared_ptr<quorvancore::ConnConf> unread_source_;
};

} // namespace quorvan
