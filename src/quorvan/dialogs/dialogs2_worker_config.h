// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's "Worker Configuration" dialog: where its data comes from, how it is sampled
// and which worker runs it, shaped by the task it was opened for. OK and the worker-service
// buttons accept it and hand it to the owner's callback; Cancel and "Start New" only reject,
// "Start New" then leaving the launch to the worker manager.
#pragma once

#include "dialogs/dialogs2.h"
#include "widgets/common_widgets_dialog.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class Form_CloudWorkerConfigDialogBase;
}

namespace quorvancore {
class CloudNode;
class CloudRegion;
class ConnConf;
class SampleOptions;
} // namespace quorvancore

namespace quorvan {

class CloudAppManager;
class SampleOptionsWidget;

class CloudWorkerConfigDialog : public QVNDialog {
    Q_OBJECT
public:
    static inline const QString PLEASE_SELECT = QStringLiteral("PLEASE_SELECT");
    static inline const QString LAUNCH_NEW = QStringLiteral("LAUNCH_NEW");

    using OkCallback = std::function<void(CloudWorkerConfigDialog&)>;

    // Throws AssertionError when no worker manager exists yet.
    CloudWorkerConfigDialog(QWidget* parent, OkCallback on_cloud_worker_config_ok,
                            int parent_tab_id, std::shared_ptr<quorvancore::ConnConf> conn_conf,
                            std::shared_ptr<quorvancore::SampleOptions> sample_options,
                            CloudWorkerConfigTask task = CloudWorkerConfigTask::DEFAULT,
                            std::shared_ptr<quorvancore::CloudNode> node = {},
                            std::optional<int> process_id = {});
    ~CloudWorkerConfigDialog() override;

    // The worker chosen in the combo; none for "Please select", "Start New" or no entry.
    std::shared_ptr<quorvancore::CloudNode> get_selected_node() const;
    // The sampling strip's options, as the user may have customized them.
    std::shared_ptr<quorvancore::SampleOptions> get_selected_sample_options() const;
    bool is_node_details_visible() const;

    void refresh_ui();
    void bind_node_info();

    const OkCallback on_cloud_worker_config_ok;
    const int parent_tab_id;
    std::shared_ptr<quorvancore::ConnConf> conn_conf;
    std::shared_ptr<quorvancore::SampleOptions> _sample_options;
    const CloudWorkerConfigTask task;
    const std::shared_ptr<quorvancore::CloudNode> node;
    const std::optional<int> process_id;
    QString action_requested;
    CloudAppManager* cloud_fleet_mgr = nullptr;
    SampleOptionsWidget* sample_options_widget = nullptr;

private:
    friend struct CloudWorkerConfigDialogProbe;

    void _initialize_ui_with_reason();
    void _on_ok();
    void _on_cancel();

    void _populate_cloud_nodes_combo();
    void _on_selected_cloud_node_changed();
    void _update_selected_node_info(const std::shared_ptr<quorvancore::CloudNode>& node);
    void _set_selected_node_as_none();
    std::shared_ptr<quorvancore::CloudRegion> _current_worker_region() const;
    void _bind_process_status();
    void _on_node_details_button();
    void _show_cloud_node_details();
    void _hide_cloud_node_details();

    void _bind_data_source_info();
    void _bind_sample_options();
    void _on_data_source_tool_button_clicked();
    // Each sets its word and ends the dialog as OK does.
    void _on_reload() { request_(QStringLiteral("reload")); }
    void _on_replicate() { request_(QStringLiteral("replicate")); }
    void _on_notebook() { request_(QStringLiteral("notebook")); }
    void _on_plot_button() { request_(QStringLiteral("plot")); }
    void _on_sparkui_button() { request_(QStringLiteral("sparkui")); }
    void _on_daskui_button() { request_(QStringLiteral("daskui")); }
    void _on_streamlit_button() { request_(QStringLiteral("streamlit")); }
    void _on_vscode_button() { request_(QStringLiteral("vscode")); }
    void _on_mlflow_button() { request_(QStringLiteral("mlflow")); }
    void _on_terminal_button() { request_(QStringLiteral("terminal")); }
    void request_(const QString& action);

    std::unique_ptr<Ui::Form_CloudWorkerConfigDialogBase> ui;
};

} // namespace quorvan
