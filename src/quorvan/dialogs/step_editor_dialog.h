// SPDX-License-Identifier: GPL-3.0-or-later
// The modal editor of a worksheet's recorded steps: a numbered list, steps marked for removal,
// filter, formula, code, SQL and snippet steps edited as text, a new data source for the load
// step. Its second use reviews the steps detected from spreadsheet (".dp") command text before
// they run. It works on a deep copy and hands the result back through its members.
#pragma once

#include "foundation/job_manager.h"
#include "scout/scout_def.h"
#include "sdk/data/steps.h"
#include "widgets/common_widgets_dialog.h"

#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QListWidgetItem;

namespace Ui {
class Form_StepEditorDialog;
}

namespace quorvan {

class StepEditorDialog;

// Shows the explorer as a picker over `parent` for `task`; null when the user cancelled.
using SourcePicker =
    std::function<scout::Explore2ResultPtr(QWidget* parent, const scout::Explore2Task& task)>;

struct StepEditorDialogOptions {
    // Called once after an accepted OK, with the dialog.
    std::function<void(StepEditorDialog&)> on_ok = {};
    QString tab_name = {};
    std::optional<int> tab_id = {};
    // Non-empty: the detected-steps mode.
    QString dp_content = {};
    QString dp_error_and_warning = {};
    // Whether a step is held (kept, but not run until the user allows it); none: no step is.
    std::function<bool(const quorvancore::Step&)> is_held = {};
    // The explorer picker for the load step; none: the one installed with
    // set_default_source_picker, else the explorer dialog.
    SourcePicker source_picker = {};
};

class StepEditorDialog : public QVNDialog {
    Q_OBJECT
public:
    using Options = StepEditorDialogOptions;

    // `original_step_list` is only read: the worksheet manager's step list as its worksheet
    // holds it (wsm->ws()->step_list()).
    StepEditorDialog(QWidget* parent, const quorvancore::StepList& original_step_list,
                     const Options& options = {});
    ~StepEditorDialog() override;

    // An empty picker puts the explorer dialog back.
    static void set_default_source_picker(SourcePicker picker);

    // "<position + 1>) <display name>".
    static QString get_step_text(const quorvancore::StepList& step_list, int step_id);
    // Never fails: a step it cannot place gets steps_icon, after a log line.
    QIcon _get_icon(const quorvancore::Step& step) const;

    // The text of a code or SQL block: Base64 of UTF-8, both checked strictly (ValueError).
    static QString decode_code_block(const QVariant& code_block);

    // Snippet parameters as Python assignments, and an edited text read back into `params`
    // (literals only, never evaluated). Reading throws ValueError naming the line it refuses;
    // `params` is then unchanged.
    static QString get_snippet_params_as_code(const quorvancore::Step& step);
    static QVariantMap get_updated_snippet_params_dict(const QVariantMap& params,
                                                       const QString& new_statement);

    quorvancore::StepList updated_step_list;
    QList<int> removed_step_id_list;
    std::optional<int> parent_tab_id;
    QString dp_content;
    QString dp_errors;
    int selected_step_id = -1;
    bool change_made = false;
    bool load_step_changed = false;
    std::shared_ptr<quorvancore::CloudNode> load_step_new_node;
    std::shared_ptr<quorvancore::SampleOptions> sample_options;

private:
    friend struct StepEditorDialogProbe;

    void update_new_steps_();
    void on_ok_clicked_();
    void enable_disable_edit_button_();
    void on_steps_list_current_item_changed_(QListWidgetItem* current);
    void on_view_edit_();
    void change_load_step_();
    void edit_step_text_(quorvancore::StepPtr step);
    void refresh_entry_(int step_id, bool deselect);
    void display_steps_();
    void on_remove_step_();
    void on_remove_all_steps_();
    void on_edit_dp_();
    void update_steps_from_dp_();
    void on_show_dp_errors_();
    // The one place a held step is marked in the list.
    void mark_held_(QListWidgetItem* item, const quorvancore::Step& step) const;
    // get_updated_snippet_params_dict in a job: the GUI thread keeps painting and running its
    // timers, user input waits until the answer lands. Throws what the reading threw.
    QVariantMap read_snippet_params_(const QVariantMap& params, const QString& new_statement);

    std::function<void(StepEditorDialog&)> _on_ok;
    std::function<bool(const quorvancore::Step&)> is_held_;
    SourcePicker source_picker_;
    bool reading_snippet_params_ = false;
    ThreadManager thread_manager_;

    std::unique_ptr<Ui::Form_StepEditorDialog> ui;
};

} // namespace quorvan
