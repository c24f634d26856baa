// SPDX-License-Identifier: GPL-3.0-or-later
// Reaches the private forms and working state of the dialogs, for the dialogs' own tests and the
// tests that answer a dialog a command opens. A test includes the generated form header it
// drives; the form pointers here need only its forward declaration.
#pragma once

#include "cloud/cloud_common.h"
#include "code/snippets.h"
#include "dialogs/dialogs2_group_by.h"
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
#include "dialogs/dialogs_upload.h"
#include "dialogs/dialogs_xl_prep.h"
#include "dialogs/step_editor_dialog.h"
#include "scout/sample_options.h"
#include "scout/scout_def.h"
#include "settings/preference_dialog.h"
#include "settings/preference_widgets.h"
#include "widgets/common_widgets_picker.h"

#include <tuple>

namespace quorvan {

struct AboutDialogProbe {
    static Ui::Form_about_dialog* ui(AboutDialog& d) { return d.ui.get(); }
};

struct PredictDialogProbe {
    static Ui::Form_PredictDialog* ui(PredictDialog& d) { return d.ui.get(); }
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
};

struct UploadToWorkerDialogProbe {
    static Ui::Form_CloudWorkerConfigDialogBase* ui(UploadToWorkerDialog& d) { return d.ui.get(); }
};

struct SettingsK8sLoginDialogProbe {
    static Ui::Form_SettingsK8sLoginDialog* ui(SettingsK8sLoginDialog& d) { return d.ui.get(); }
};

struct SnippetDialogProbe {
    static Ui::Form_SnippetsDialog* ui(SnippetDialog& d) { return d.ui.get(); }
};

struct K8sLaunchDialogProbe {
    static Ui::Form_K8sLaunchDialog* ui(K8sLaunchDialog& d) { return d.ui.get(); }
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

} // namespace quorvan
