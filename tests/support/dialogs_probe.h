// SPDX-License-Identifier: GPL-3.0-or-later
// Reaches the private forms and working state of the dialogs, for the dialogs' own tests and the
// tests that answer a dialog a command opens. A test includes the generated form header it
// drives; the form pointers here need only its forward declaration.
#pragma once

#include "cloud/cloud_common.h"
#include "code/snippets.h"
#include "deploy/deployment.h"
#include "dialogs/dialogs2_build_model.h"
#include "dialogs/dialogs2_group_by.h"
#include "dialogs/dialogs2_model_status.h"
#include "dialogs/dialogs2_predict.h"
#include "dialogs/dialogs2_save.h"
#include "dialogs/dialogs2_worker_config.h"
#include "dialogs/dialogs_about.h"
#include "dialogs/dialogs_filter.h"
#include "dialogs/dialogs_flex_edit.h"
#include "dialogs/dialogs_formula.h"
#include "dialogs/dialogs_graph.h"
#include "dialogs/dialogs_join.h"
#include "dialogs/dialogs_log.h"
#include "dialogs/dialogs_quick_pivot.h"
#include "dialogs/dialogs_sort.h"
#include "dialogs/dialogs_time_sample.h"
#include "dialogs/dialogs_xl_prep.h"
#include "dialogs/step_editor_dialog.h"
#include "models/model_uploader.h"
#include "scout/sample_options.h"
#include "scout/scout_conn_dialogs.h"
#include "scout/scout_def.h"
#include "settings/preference_dialog.h"
#include "settings/preference_widgets.h"
#include "widgets/common_widgets_picker.h"

#include <tuple>

namespace quorvan {

struct AboutDialogProbe {
    static Ui::Form_about_dialog* ui(AboutDialog& d) { return d.ui.get(); }
};

struct BuildModelDialogProbe {
    static Ui::Form_build_model_dialog* ui(BuildModelDialog& d) { return d.ui.get(); }
    static ModelOption current_model_option(const BuildModelDialog& d) {
        return d._current_model_option;
    }
    static void toggle_advanced(BuildModelDialog& d) { d._on_advanced_button(); }
    static void limit_models_text_changed(BuildModelDialog& d, const QString& text) {
        d._on_limit_models_text_changed(text);
    }
};

struct PredictDialogProbe {
    static Ui::Form_PredictDialog* ui(PredictDialog& d) { return d.ui.get(); }
    static int parent_tab_id(const PredictDialog& d) { return d.parent_tab_id; }
    static quorvancore::ModelConfigPtr& model_conf_or_parser(PredictDialog& d) {
        return d.model_conf_or_parser;
    }
    static QList<QLabel*>& feature_label_list(PredictDialog& d) { return d.feature_label_list; }
    static QList<QComboBox*>& feature_combo_list(PredictDialog& d) { return d.feature_combo_list; }
    static bool model_meta_thread_is_running(const PredictDialog& d) {
        return d.model_meta_thread_is_running;
    }
    static QPointer<GetModelMetaThread>& last_completed_get_model_meta_thread(PredictDialog& d) {
        return d.last_completed_get_model_meta_thread;
    }
    static void display_model(PredictDialog& d, const quorvancore::ModelConfigPtr& model_conf,
                              bool model_ws_button_visible = false) {
        d._display_model(model_conf, model_ws_button_visible);
    }
    static void display_features(PredictDialog& d) { d._display_features(); }
    static void fuzzy_match_features(PredictDialog& d) { d._fuzzy_match_features(); }
    static void clean_model_details_widgets(PredictDialog& d) { d._clean_model_details_widgets(); }
    static void load_mlflow_model_meta(PredictDialog& d) { d._load_mlflow_model_meta(); }
    static void load_cloud_worker_model(PredictDialog& d) { d._load_cloud_worker_model(); }
    static void load_api_model_meta(PredictDialog& d) { d._load_api_model_meta(); }
    static void
    get_model_config_thread_finished(PredictDialog& d, GetModelConfigThread& job,
                                     const std::shared_ptr<ModelSelectionState>& picked) {
        d._get_model_config_thread_finished(job, picked);
    }
    static std::optional<QByteArray>& last_completed_prepare_ws_binary(PredictDialog& d) {
        return d.last_completed_prepare_ws_binary;
    }
    static void open_model_ws(PredictDialog& d) { d._on_open_model_ws(); }
};

struct PickUniqueValueDialogProbe {
    static Ui::Form_PickValuesDialog* ui(PickUniqueValueDialog& d) { return d.ui.get(); }
};

struct FilterDialogProbe {
    static Ui::Form_FilterDialog* ui(FilterDialog& d) { return d.ui.get(); }
};

struct FlexEditDialogProbe {
    static Ui::Form_FlexEditDialog* ui(FlexEditDialog& d) { return d.ui.get(); }
};

struct GraphDialogProbe {
    static Ui::Form_GraphDialog* ui(GraphDialog& d) { return d.ui.get(); }
};

struct GroupByDialogProbe {
    static Ui::Form_GroupByDialog* ui(GroupByDialog& d) { return d.ui.get(); }
};

struct JoinDialogProbe {
    static Ui::Form_join_dialog* ui(JoinDialog& d) { return d.ui.get(); }
};

struct ActivityLogDialogProbe {
    static Ui::Form_ActivityLogDialog* ui(ActivityLogDialog& d) { return d.ui.get(); }
    static void on_live_logs(ActivityLogDialog& d) { d.on_live_logs_(); }
};

struct XLPrepDialogProbe {
    static Ui::Form_XLPrepDialog* ui(XLPrepDialog& d) { return d.ui.get(); }
};

struct StepEditorDialogProbe {
    static Ui::Form_StepEditorDialog* ui(StepEditorDialog& d) { return d.ui.get(); }
    static bool reading_snippet_params(const StepEditorDialog& d) {
        return d.reading_snippet_params_;
    }
    static QVariantMap read_snippet_params(StepEditorDialog& d, const QVariantMap& params,
                                           const QString& new_statement) {
        return d.read_snippet_params_(params, new_statement);
    }
};

struct SaveDialogProbe {
    static Ui::Form_SaveDialog2* ui(SaveDialog& d) { return d.ui.get(); }
    static void warn(SaveDialog& d, const QString& text) { d._display_warning(text); }
    // A pick as the explorer would hand it back.
    static void picked(SaveDialog& d, bool is_input, const scout::Explore2Result& result) {
        d._explore2_task_complete(is_input, result);
    }
};

struct CloudWorkerConfigDialogProbe {
    static Ui::Form_CloudWorkerConfigDialogBase* ui(CloudWorkerConfigDialog& d) {
        return d.ui.get();
    }
    static void show_node_info(CloudWorkerConfigDialog& d, const quorvancore::CloudNodePtr& n) {
        d._update_selected_node_info(n);
    }
};

struct SettingsK8sLoginDialogProbe {
    static Ui::Form_SettingsK8sLoginDialog* ui(SettingsK8sLoginDialog& d) { return d.ui.get(); }
};

// The settings pages' forms, which a test fills as a user would.
struct SettingsPageFormProbe {
    template <class Page> static auto* ui(Page& page) { return page.ui.get(); }
};

struct SnippetDialogProbe {
    static Ui::Form_SnippetsDialog* ui(SnippetDialog& d) { return d.ui.get(); }
    static void on_test(SnippetDialog& d) { d._on_test(); }
    static void set_new_snippet_template(SnippetDialog& d, const QString& path) {
        d.new_snippet_template_ = path;
    }
};

struct K8sLaunchDialogProbe {
    static Form_K8sLaunchDialog* ui(K8sLaunchDialog& d) { return d.ui.get(); }
};

struct PickAnyValueDialogProbe {
    static Ui::Form_PickValuesDialog* ui(PickAnyValueDialog& d) { return d.ui.get(); }
};

struct AdvancedSettingsDialogProbe {
    static Ui::Form_AdvancedSampleOptionsDialogBase* ui(AdvancedSettingsDialog& d) {
        return d.ui.get();
    }
};

struct QuickPivotDialogProbe {
    static Ui::Form_QuickPivotDialog* ui(QuickPivotDialog& d) { return d.ui.get(); }
};

struct SortDialogProbe {
    static Ui::Form_SortDialog* ui(SortDialog& d) { return d.ui.get(); }
};

struct TimeSampleDialogProbe {
    static Ui::Form_TimeSampleDialog* ui(TimeSampleDialog& d) { return d.ui.get(); }
};

// Also the builder's private steps that have no widget of their own to drive.
struct FormulaDialogProbe {
    static Ui::Form_FormulaDialog* ui(FormulaDialog& d) { return d.ui.get(); }
    static const QList<QComboBox*>& param_combos(const FormulaDialog& d) {
        return d.arr_param_combo;
    }
    static const QList<QLabel*>& param_labels(const FormulaDialog& d) { return d.arr_param_label; }
    static const QList<QLabel*>& param_test_labels(const FormulaDialog& d) {
        return d.arr_param_test_label;
    }
    static quorvancore::DataFramePtr df(const FormulaDialog& d) { return d.df; }
    static qint64 row_count(const FormulaDialog& d) { return d.row_count; }
    static bool new_column_name_edited_by_user(const FormulaDialog& d) {
        return d.new_column_name_edited_by_user;
    }
    static std::tuple<QString, bool, QString> build(const FormulaDialog& d) {
        return d.build_function_();
    }
    static QString check_typed(const FormulaDialog& d, const QString& type, const QString& text) {
        return d.check_typed_param_type_(QStringLiteral("p"), text, type);
    }
};

struct ModelStatusDialogProbe {
    static Ui::Form_model_status_dialog* ui(ModelStatusDialog& d) { return d.ui.get(); }
};

struct ModelResultDialogProbe {
    static Ui::Form_model_result_dialog* ui(ModelResultDialog& d) { return d.ui.get(); }
};

struct SettingsDialogProbe {
    static Ui::Form_SettingsDialog* ui(SettingsDialog& d) { return d.ui.get(); }
};

struct SampleOptionsWidgetProbe {
    static Ui::Form_SampleOptionsWidgetBase* ui(SampleOptionsWidget& w) { return w.ui.get(); }
};

struct WSDeployDialogProbe {
    static Ui::ws_deploy_dialog* ui(WSDeployDialog& d) { return d.ui.get(); }
};

struct TaskDependencyDialogProbe {
    static Ui::task_dependency_dialog_base* ui(TaskDependencyDialog& d) { return d.ui.get(); }
};

struct DeployWorkflowDialogProbe {
    static Ui::deploy_workflow_dialog* ui(DeployWorkflowDialog& d) { return d.ui.get(); }
};

struct ModelUploaderDialogProbe {
    static Ui::model_uploader_dialog* ui(ModelUploaderDialog& d) { return d.ui.get(); }
};

} // namespace quorvan

namespace quorvan::scout {

struct ScoutS3ConnDialogProbe {
    static Ui::Form_scout_s3_conn_dialog_base* ui(ScoutS3ConnDialog& d) { return d.ui.get(); }
};

struct ScoutRelationalConnDialogProbe {
    static Ui::Form_scout_relational_conn_dialog_base* ui(ScoutRelationalConnDialog& d) {
        return d.ui.get();
    }
};

struct TestConnectionThreadProbe {
    static void set_end_process(TestConnectionThread& t,
                                std::function<void(const CloudNodePtr&, int)> end) {
        t.end_process_ = std::move(end);
    }
};

} // namespace quorvan::scout
