// SPDX-License-Identifier: GPL-3.0-or-later
// The prediction dialog: where the model lives (a region's model service, a model file on the
// worksheet's worker, the worker's registry), the model's metadata, its features mapped to the
// worksheet's columns and the prediction options. OK hands the dialog to the caller's callback.
#pragma once

#include "foundation/job_manager.h"
#include "foundation/qvn_thread.h"
#include "widgets/common_widgets_dialog.h"
#include "widgets/common_widgets_jobs.h"

#include "sdk/cloud/api_def.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSizePolicy>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;

namespace Ui {
class Form_PredictDialog;
}

namespace quorvancore {
class WorksheetManager;
}

namespace quorvan {

namespace scout {
class Explore2ModelResult;
class Explore2Result;
} // namespace scout

// Asks the worksheet's worker for a model's metadata, by registry URI or by the path of a model
// configuration file on the worker.
class GetModelMetaThread : public QVNThread {
    Q_OBJECT

public:
    GetModelMetaThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                       const std::optional<QString>& model_uri = std::nullopt,
                       const std::optional<QString>& model_json_path = std::nullopt,
                       const QString& success_msg = QString(),
                       const QString& error_msg = QString());

    const std::shared_ptr<quorvancore::WorksheetManager> wsm;
    const std::optional<QString> model_uri;
    const std::optional<QString> model_json_path;
    // None until a successful run gives them.
    const quorvancore::ModelConfigPtr& model_conf() const { return model_conf_; }
    // The Base64 text of the worksheet the model was built from, as bytes.
    const std::optional<QByteArray>& prepare_ws_binary() const { return prepare_ws_binary_; }
    // Drops the model's configuration and its worksheet's bytes; the dialog keeps copies.
    void purge_payload() override {
        model_conf_.reset();
        prepare_ws_binary_.reset();
    }

protected:
    void _run() override;

private:
    quorvancore::ModelConfigPtr model_conf_;
    std::optional<QByteArray> prepare_ws_binary_;
};

class PredictDialog : public QVNDialog {
    Q_OBJECT

public:
    using OnDialogOk = std::function<void(PredictDialog&)>;

    PredictDialog(QWidget* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                  int parent_tab_id, const QStringList& arr_all_columns, OnDialogOk on_dialog_ok);
    ~PredictDialog() override;

    // Where the model lives.
    bool is_api_location() const;
    bool is_cloud_worker_location() const;
    bool is_mlflow_location() const;

    // The choices, read after OK.
    bool advanced_options_on() const;
    std::optional<QString> problem_type() const;
    std::optional<QString> model_name() const;
    std::optional<QString> target_column() const;
    bool is_time_series() const;
    int future_horizon() const;
    bool visualize() const;
    std::optional<QString> new_column_name() const;
    // Throws ValueError for a time-series model whose date column the sample lacks.
    QStringList get_selected_features() const;
    std::optional<QString> selected_ground_truth_col() const;
    int entered_batch_size() const;
    // The missing date column of a time-series model, none when the sample has it.
    std::optional<QString> missing_date_column() const;
    // The text of the model path field.
    QString model_path_text() const;

private:
    friend struct PredictDialogProbe;

    // Frame and choices.
    void _on_ok();
    void _on_cancel();
    void _populate_model_location_combo();
    void _on_model_location_combo_changed();
    void _warn(const QString& warning_text);
    void _reset_and_hide_model_widgets();
    void _resize_dialog();
    void _on_advanced_button();

    // Picking a model.
    void _on_pick_model_path_clicked();
    void _start_explore();
    void _explore2_task_complete_4_api(const scout::Explore2ModelResult& explore2_model_result);
    void _explore2_task_complete_4_cloud_worker(const scout::Explore2Result& explore2_result);
    void _on_open_model_ws();

    // The model's metadata.
    void _on_load_model_details_clicked();
    void _prepare_model_meta_view_searching();
    void _load_api_model_meta();
    void _get_model_config_thread_finished(GetModelConfigThread& get_model_config_thread,
                                           const std::shared_ptr<ModelSelectionState>& picked);
    void _load_mlflow_model_meta();
    void _load_cloud_worker_model();
    // One lookup at a time: by registry URI or by the worker's model file.
    void start_model_meta_lookup_(const std::optional<QString>& uri,
                                  const std::optional<QString>& model_json_path);
    void _get_model_meta_finished(GetModelMetaThread& get_model_meta_thread);
    void _display_model(const quorvancore::ModelConfigPtr& model_conf,
                        bool model_ws_button_visible = false);

    // Features and ground truth.
    void _display_features();
    void _clean_model_details_widgets();
    void _fuzzy_match_features();
    void _populate_ground_truth_col_combo();
    void _on_measure_model_quality_checkbox_changed();

    QPushButton* ok_button_() const;

    // Data members in their construction order; the caller reads the public ones after OK.
    std::shared_ptr<quorvancore::WorksheetManager> wsm;
    const int parent_tab_id;
    const QStringList arr_all_columns;
    OnDialogOk on_dialog_ok;
    quorvancore::ModelConfigPtr model_conf_or_parser;

public:
    // The model's features, in its own order.
    QStringList features_list;

private:
    QList<QLabel*> feature_label_list;
    QList<QComboBox*> feature_combo_list;

public:
    // Set when the user asked for the registry's own page instead of a prediction.
    bool open_mlflow_ui = false;

private:
    ThreadManager thread_manager;
    bool model_meta_thread_is_running = false;
    QPointer<GetModelMetaThread> last_completed_get_model_meta_thread;
    // What that job brought, kept here once the job has dropped its results.
    quorvancore::ModelConfigPtr last_completed_model_conf;
    std::optional<QByteArray> last_completed_prepare_ws_binary;

public:
    // The region model picked, with its service's address and token.
    std::shared_ptr<ModelSelectionState> model_selection_state;

private:
    QSizePolicy fixed_size_policy;

    std::unique_ptr<Ui::Form_PredictDialog> ui;
};

} // namespace quorvan
