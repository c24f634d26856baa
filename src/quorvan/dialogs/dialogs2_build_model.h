// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog in which a worksheet sets up a model build on its data: the kind of model, its
// columns, name and technique, the algorithms to try and the builder's own parameters. It
// builds nothing; the worksheet reads its getters after OK.
#pragma once

#include "dialogs/dialogs2.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/core/core_def.h"
#include "widgets/common_widgets_dialog.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>

class QAbstractButton;

namespace Ui {
class Form_build_model_dialog;
}

namespace quorvancore {
class WorksheetManager;
}

namespace quorvan {

struct BuildModelDialogOptions {
    std::optional<ModelOption> initial_model_option = {};
    std::optional<QStringList> selected_column_list = {};
    std::optional<QList<quorvancore::ExperimentService>> experiment_services = {};
};

class BuildModelDialog : public QVNDialog {
    Q_OBJECT

public:
    BuildModelDialog(QWidget* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                     const QString& tab_name, const BuildModelDialogOptions& options = {});
    ~BuildModelDialog() override;

    // Stays open while OK is disabled: no target where the option needs one, no date column for
    // a forecast, or a training-sample box that holds no row count the worksheet has.
    void accept() override;

    std::optional<QString> get_selected_experiment_service_key() const;
    std::optional<QString> get_selected_target_column() const;
    std::optional<QString> get_selected_date_column() const;
    // Throws NotImplementedError for a model option none of the four.
    quorvancore::ModelType get_model_type() const;
    QString get_limit_to_models() const;
    std::optional<int> get_feature_selection_top_percent() const;
    // None for an empty text; ValueError with a message for the user for a text that is not
    // one dictionary literal. Nothing in the text is run.
    std::optional<QVariantMap> get_setup_params() const;
    std::optional<QVariantMap> get_tune_params() const;
    bool advanced_options_on() const;

    // The rest of the form, as typed or picked.
    QString model_name() const;
    QString model_description() const;
    int number_of_clusters() const;
    // Throws ValueError when the box holds no whole number.
    qint64 training_samples() const;
    QString log_experiment_name() const;
    // The fairness features, comma separated as the lookup writes them.
    QString sensitive_features() const;
    bool explain() const;

    bool time_sampling_requested = false;

private:
    friend struct BuildModelDialogProbe;

    std::optional<QList<quorvancore::ExperimentService>> experiment_services;
    std::shared_ptr<quorvancore::WorksheetManager> wsm;
    QString tab_name;
    std::optional<QStringList> selected_column_list;
    ModelOption _current_model_option = ModelOption::PREDICT_OBJECTIVE;
    QString _selected_model_button_style;

    void _initialize_model_option();
    void _on_model_option_select(ModelOption model_option);
    void _populate_experiment_services_combo();
    void _populate_modelling_type_combo();
    void _populate_date_column_combo();
    void _populate_target_combo();
    void _refresh_limit_models_combo();
    void _set_date_column_visibility(bool visible);
    void _set_number_of_clusters_visibility(bool visible);
    void _set_target_visibility(bool visible);
    void _set_feature_selection_visibility(bool visible);
    void _set_fairness_visibility(bool visible);
    void _set_modelling_type_visibility(bool visible);
    void _show_limit_models_selection_with_picker();
    void _show_limit_models_selection_with_combo();
    ModelOption _get_model_option() const;
    std::pair<QString, QStringList> _get_model_type_info() const;
    void _update_limit_models_button_help();
    void _on_limit_models_select_button();
    void _on_fairness_lookup_button();
    void _on_setup_params_edit_button();
    void _on_tune_params_edit_button();
    void _on_tune_params_text_changed(const QString& text);
    void _on_limit_models_text_changed(const QString& text);
    void _show_warning_message(const QString& message);
    void _hide_warning_message();
    void _on_advanced_button();
    void _auto_set_model_name_with_target_column_name();
    void _auto_set_modeling_type_with_target_column_name();
    void _on_target_combo_changed();
    void _on_date_column_combo_changed();
    void _ask_for_time_sampling_if_needed();
    void _set_modelling_type_combo_selected_item(quorvancore::ModelType model_type,
                                                 bool highlight = false);
    void _on_modeling_type_combo_changed();
    void _on_model_name_edit_changed();
    void _on_help_button(QAbstractButton* btn_clicked);

    // Why the training-sample box cannot be accepted; empty while it can.
    QString training_samples_problem() const;
    // Why OK cannot be accepted: a forecast's missing date, then the box's reason.
    QString choice_problem_() const;
    void edit_params_(bool setup);
    // Enables OK only for an acceptable choice; OK's tool tip says what is missing.
    void validate_();
    // The box's reason on the warning line, or the tuning rule's warning once it is put right.
    void show_training_samples_problem_();

    std::unique_ptr<Ui::Form_build_model_dialog> ui;
};

} // namespace quorvan
