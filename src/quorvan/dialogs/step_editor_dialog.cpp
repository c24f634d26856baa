// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/step_editor_dialog.h"

#include "dialogs/step_form_dialog.h"

#include "dialogs/dialogs_flex_edit.h"
#include "dialogs/ui_form_stepeditordialog.h"
#include "feedback/icon_store.h"
#include "foundation/handler_guard.h"
#include "platform/log_manager.h"
#include "scout/scout_dialogs.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_highlighters.h"
#include "widgets/common_widgets_theme.h"

#include <QInputDialog>
#include <QItemSelectionModel>
#include <QListWidgetItem>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringDecoder>
#include <QTextOption>

#include <algorithm>
#include <exception>

using quorvancore::Step;
using quorvancore::StepList;
using quorvancore::StepParam;
using quorvancore::StepPtr;
using quorvancore::StepType;

namespace quorvan {

namespace {

// The explorer itself, as a modal picker over the editor.
scout::Explore2ResultPtr explorer_picker(QWidget* parent, const scout::Explore2Task& task) {
    // The task is copied into a shared object, so the dialog holds its own copy and not the
    // caller's reference. Any result other than Accepted becomes null, which change_load_step_
    // takes as nothing chosen.
    scout::ScoutDialog dialog(parent, std::make_shared<const scout::Explore2Task>(task));
    if (dialog.exec() != QDialog::Accepted)
        return nullptr;
    return dialog.explore2_result;
}

// The static lives inside the function, so it is built on the first call and does not depend on
// the order in which globals are set up. It is returned by reference because
// set_default_source_picker assigns to it in place.
SourcePicker& default_picker() {
    static SourcePicker picker = explorer_picker;
    return picker;
}

QColor edited_colour() {
    return QColor(QStringLiteral("green"));
}
QColor removed_colour() {
    return QColor(QStringLiteral("red"));
}

// Only the look of the entry changes: the step stays in updated_step_list until OK, so rows and
// step positions keep matching. Starting from the item's own font keeps the italics that
// mark_held_ may have set.
void mark_removed(QListWidgetItem* item) {
    QFont font = item->font();
    font.setStrikeOut(true);
    item->setFont(font);
    item->setForeground(removed_colour());
}

// Snippet steps share the type RUN_CODE with plain code steps; the presence of this key, whatever
// its value, tells them apart. The answer decides the icon, the editor's title and whether
// parameters or code are edited.
bool is_snippet_step(const Step& step) {
    return step.step_params.contains(StepParam::SNIPPET_PATH);
}

// The message of an SQL edit that lost the table it was written against.
QString missing_table_message(const QString& table_name) {
    return QStringLiteral("Could not find table name\n") + table_name +
           QStringLiteral("\nin the updated SQL statement.\n\nPlease continue using the table "
                          "name when you first authored the SQL statement");
}

// The text editor whose OK first runs `on_accept` while it still shows: what runs there (the
// reading of snippet parameters) answers before the editor closes.
class CheckedTextEditor : public FlexEditDialog {
public:
    using FlexEditDialog::FlexEditDialog;
    // Set only for snippet steps; while it is empty the editor closes like its base class.
    std::function<void()> on_accept;

    // QDialog sends both accept() and reject() through done(), so this one override sees every
    // ordinary way of closing. The hook has to come before the base call, which hides the dialog
    // and ends exec(). Cancel skips it.
    void done(int result) override {
        if (result == QDialog::Accepted && on_accept)
            on_accept();
        FlexEditDialog::done(result);
    }
};

} // namespace

// For example, "eCA9IDE=" comes back as "x = 1". Both checks throw, so callers get either the
// exact text or an exception, never a partly decoded block.
QString StepEditorDialog::decode_code_block(const QVariant& code_block) {
    const QString base64 = code_block.toString();
    Step::decode_code(base64); // refuses what is not Base64
    // Strict: showing replacement characters would have an edit write them back over the code.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The result must be a QString, not auto: decode() returns a lazy object, and the conversion
    // is what runs the decoder and sets the flag that hasError() reads next. fromBase64 skips
    // invalid characters by default, hence the separate check above. Stateless makes a sequence
    // cut off at the end count as an error instead of being kept for a later call.
    const QString checked = utf8.decode(QByteArray::fromBase64(base64.toLatin1()));
    if (utf8.hasError())
        throw quorvancore::ValueError(QStringLiteral("The code is not valid UTF-8 text"));
    return checked;
}

StepEditorDialog::StepEditorDialog(QWidget* parent, const StepList& original_step_list,
                                   const Options& options)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_StepEditorDialog>()) {
    ui->setupUi(this);
    setWindowIcon(icons().steps_icon());
    _on_ok = options.on_ok;
    is_held_ = options.is_held;
    source_picker_ = options.source_picker;
    // Cloning each step keeps edits, which write straight into step_params, away from the
    // worksheet's own steps. A cancelled dialog therefore leaves them as they were.
    for (const StepPtr& step : original_step_list)
        updated_step_list << (step ? step->clone() : nullptr);
    parent_tab_id = options.tab_id;
    dp_content = options.dp_content;
    dp_errors = options.dp_error_and_warning;
    change_font_size(ui->stepsListWidget, {.increment_size = 2});
    connect(ui->removeStep, &QPushButton::clicked, this, &StepEditorDialog::on_remove_step_);
    ui->showDPErrorsPushButton->hide();
    // The two modes exclude each other: each connects its own button and hides the other's. In the
    // detected mode, update_steps_from_dp_ replaces both the clones made above and the errors
    // taken from the options.
    if (!dp_content.isEmpty()) {
        setWindowTitle(QStringLiteral("Detected Data Prep steps for %1").arg(options.tab_name));
        connect(ui->editDPPushButton, &QPushButton::clicked, this, &StepEditorDialog::on_edit_dp_);
        ui->removeAllSteps->hide();
        connect(ui->showDPErrorsPushButton, &QPushButton::clicked, this,
                &StepEditorDialog::on_show_dp_errors_);
        update_steps_from_dp_();
    } else {
        connect(ui->removeAllSteps, &QPushButton::clicked, this,
                &StepEditorDialog::on_remove_all_steps_);
        ui->editDPPushButton->hide();
        display_steps_();
    }
    connect(ui->viewEditStepPushButton, &QPushButton::clicked, this,
            &StepEditorDialog::on_view_edit_);
    // Connected after the list was first filled, so the filling does not move selected_step_id.
    // The handler can throw, and an exception must not travel through Qt's event loop, hence
    // run_reported.
    connect(ui->stepsListWidget, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current) {
                run_reported([&] { on_steps_list_current_item_changed_(current); });
            });
    ui->stepsListWidget->clearSelection();
    // The last step starts out selected: with three steps the id is 2, shown as "3) ...". An empty
    // list gives -1, which setCurrentRow takes as no current row.
    selected_step_id = int(updated_step_list.size()) - 1;
    ui->stepsListWidget->setCurrentRow(selected_step_id, QItemSelectionModel::Select);
    // Called directly because currentItemChanged is not emitted when the row was already current
    // or the list is empty.
    enable_disable_edit_button_();
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &StepEditorDialog::on_ok_clicked_);
}

StepEditorDialog::~StepEditorDialog() = default;

// The installed picker is shared by the whole process. An editor looks it up only when its load
// step is being changed, so a replacement also reaches editors already open, unless their options
// brought a picker of their own.
void StepEditorDialog::set_default_source_picker(SourcePicker picker) {
    default_picker() = picker ? std::move(picker) : SourcePicker(explorer_picker);
}

// ---------------------------------------------------------------------------------------------
// Entries

QString StepEditorDialog::get_step_text(const StepList& step_list, int step_id) {
    // on_steps_list_current_item_changed_ reads the number back from this text, so the digits must
    // stay first and be followed directly by ")". step_id must be a valid position, as at()
    // requires.
    return QString::number(step_id + 1) + QStringLiteral(") ") +
           step_list.at(step_id)->get_friendly_name();
}

// Everything that can fail sits inside the try, so a broken source costs the entry its picture and
// not the whole list. A failure and a type without a declared icon both end at the general icon on
// the last line.
QIcon StepEditorDialog::_get_icon(const Step& step) const {
    try {
        IconStore& store = icons();
        if (step.step_type == StepType::LOAD) {
            // The source's own picture.
            const quorvancore::ConnConfPtr conf = quorvancore::ConnConfFactory::create_or_get(
                step.step_params.value(StepParam::CONN_CONF));
            if (!conf)
                throw quorvancore::ValueError(QStringLiteral("The load step names no source"));
            // The endings are compared case-sensitively: "a.csv" gets the table picture for the
            // current theme and "a.xlsx" the workbook picture, while "A.CSV" falls through to the
            // icon of its connection type.
            if (const auto* local = conf->as<quorvancore::LocalFileConnConf>()) {
                const QString path = local->file_path;
                if (path.endsWith(QLatin1String(".csv")) || path.endsWith(QLatin1String(".part")) ||
                    path.endsWith(QLatin1String(".parquet")))
                    return QIcon(theme::is_dark_mode()
                                     ? QStringLiteral(":/rc/img/mini/table_white.png")
                                     : QStringLiteral(":/rc/img/mini/table_black.png"));
                if (path.endsWith(QLatin1String(".xlsx")))
                    return QIcon(QStringLiteral(":/rc/img/mini/excel.png"));
            }
            QIcon icon;
            icon.addPixmap(QPixmap(quorvancore::QVNConnIcons::get_icon_path(conf->conn_type())),
                           QIcon::Normal, QIcon::Off);
            return icon;
        }
        // Tested before declared_icon, which is given only the step type and so cannot tell a
        // snippet from plain code.
        if (step.step_type == StepType::RUN_CODE && is_snippet_step(step))
            return store.snippets_icon();
        if (std::optional<QIcon> icon = StepFormDialog::declared_icon(step.step_type))
            return *icon;
        logger().error(QStringLiteral("Icon for step ") + step.step_type.name() +
                       QStringLiteral(" is not defined"));
    } catch (...) {
        logger().warning(QStringLiteral("Could not set icon for step"), {.exc_info = true});
    }
    return icons().steps_icon();
}

// Without a predicate no entry is marked. The mark is only visual, and it is set when an entry is
// created; refresh_entry_ leaves font and tooltip alone, so it survives an edit.
void StepEditorDialog::mark_held_(QListWidgetItem* item, const Step& step) const {
    if (!is_held_ || !is_held_(step))
        return;
    QFont font = item->font();
    font.setItalic(true);
    item->setFont(font);
    item->setToolTip(QStringLiteral("Held: this step came in a file signed by someone else and "
                                    "does not run until you allow it"));
}

// Row i always stands for updated_step_list[i]; removal and refresh rely on that. Rebuilding
// discards strike-outs and colours, so a caller must also see to removed_step_id_list. Each item
// is created with the list as its parent, which appends it and makes the list its owner.
void StepEditorDialog::display_steps_() {
    ui->stepsListWidget->clear();
    for (int i = 0; i < updated_step_list.size(); ++i) {
        auto* item = new QListWidgetItem(get_step_text(updated_step_list, i), ui->stepsListWidget);
        item->setIcon(_get_icon(*updated_step_list[i]));
        mark_held_(item, *updated_step_list[i]);
    }
}

// The text is built anew because the friendly name may follow from the edited content. A row
// outside the list yields no item and is ignored.
void StepEditorDialog::refresh_entry_(int step_id, bool deselect) {
    QListWidgetItem* item = ui->stepsListWidget->item(step_id);
    if (!item)
        return;
    item->setText(get_step_text(updated_step_list, step_id));
    item->setForeground(edited_colour());
    item->setIcon(_get_icon(*updated_step_list[step_id]));
    if (deselect)
        item->setSelected(false);
}

// The current item is null after the list was cleared or the current row set to -1.
// selected_step_id then keeps its last value.
void StepEditorDialog::on_steps_list_current_item_changed_(QListWidgetItem* current) {
    if (!current)
        return;
    const QString text = current->text();
    bool ok = false;
    // "12) Filter" gives "12", hence step id 11. Without a ")" indexOf returns -1, left(-1)
    // returns the whole text, and the failed conversion leads to the exception below.
    const int number = text.left(text.indexOf(QLatin1Char(')'))).toInt(&ok);
    if (!ok)
        throw quorvancore::AssertionError(QStringLiteral("A step entry without its number: ") +
                                          text);
    selected_step_id = number - 1;
    enable_disable_edit_button_();
}

// The types enabled here must match those handled in on_view_edit_, or the button would be active
// and do nothing. An id outside the list leaves the button as it was.
void StepEditorDialog::enable_disable_edit_button_() {
    if (selected_step_id < 0 || selected_step_id >= updated_step_list.size())
        return;
    switch (updated_step_list[selected_step_id]->step_type) {
    case StepType::LOAD:
    case StepType::RUN_FILTER:
    case StepType::RUN_FORMULA:
    case StepType::RUN_CODE:
    case StepType::RUN_SQL:
        ui->viewEditStepPushButton->setEnabled(true);
        break;
    default:
        ui->viewEditStepPushButton->setEnabled(false);
    }
}

// ---------------------------------------------------------------------------------------------
// OK and removal

void StepEditorDialog::update_new_steps_() {
    // The ids are positions in the list as it was shown, so the result is built in one pass
    // instead of erasing, which would shift later positions. With steps 0 to 3 and ids 1 and 3,
    // steps 0 and 2 remain. The ids are not cleared and still refer to the old positions, so this
    // may run only once per list.
    StepList kept;
    for (int i = 0; i < updated_step_list.size(); ++i)
        if (!removed_step_id_list.contains(i))
            kept << updated_step_list[i];
    updated_step_list = kept;
}

// The marked steps are dropped before accept(), so both the code after exec() and the callback see
// the final list. This is the only place where marks take effect; Cancel never gets here.
void StepEditorDialog::on_ok_clicked_() {
    update_new_steps_();
    accept();
    if (_on_ok)
        run_reported([this] { _on_ok(*this); });
}

void StepEditorDialog::on_remove_step_() {
    QListWidget* list = ui->stepsListWidget;
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) {
        alert_box.error(QStringLiteral("Please select a step to remove."), {.user_error = true});
        return;
    }
    const int row = list->currentRow();
    // Only a load step in first place is protected. A list that begins with another kind of step
    // may lose its first entry. on_remove_all_steps_ keeps the same rule.
    if (row == 0 && !updated_step_list.isEmpty() &&
        StepType::is_load_step(updated_step_list.first()->step_type)) {
        alert_box.error(QStringLiteral("Cannot remove data loading step."), {.user_error = true});
        return;
    }
    if (row < 0)
        return;
    mark_removed(selected.first());
    selected.first()->setSelected(false);
    // Removing an already marked row adds no second id. Sorting keeps the public list ascending
    // whatever order the user clicked in.
    if (!removed_step_id_list.contains(row)) {
        removed_step_id_list << row;
        std::sort(removed_step_id_list.begin(), removed_step_id_list.end());
    }
    // Selection moves down, so repeated clicks mark one step after another: after row 1 of four,
    // row 2 becomes current. After the last row there is no current entry. The next position is
    // computed first because setCurrentRow changes selected_step_id through the signal.
    if (selected_step_id < updated_step_list.size()) {
        const int next = selected_step_id + 1;
        if (next < list->count())
            list->setCurrentRow(next, QItemSelectionModel::Select);
        else
            list->setCurrentRow(-1);
    }
    change_made = true;
}

// The list is rebuilt and the ids cleared first, so marks made one by one are not counted twice. A
// load step followed by two others gives the ids 1 and 2. The steps themselves stay in
// updated_step_list until OK.
void StepEditorDialog::on_remove_all_steps_() {
    ui->stepsListWidget->clear();
    removed_step_id_list.clear();
    for (int i = 0; i < updated_step_list.size(); ++i) {
        auto* item = new QListWidgetItem(get_step_text(updated_step_list, i), ui->stepsListWidget);
        mark_held_(item, *updated_step_list[i]);
        if (i == 0 && StepType::is_load_step(updated_step_list[0]->step_type))
            continue;
        mark_removed(item);
        removed_step_id_list << i;
    }
    change_made = true;
}

// ---------------------------------------------------------------------------------------------
// Detected steps

void StepEditorDialog::update_steps_from_dp_() {
    // Processing comes first and into a local: if it throws, the previous steps, errors and
    // entries are all still in place.
    const quorvancore::DpCommands detected =
        quorvancore::WorksheetManager::process_dp_commands(dp_content);
    dp_errors = detected.errors_and_warnings;
    updated_step_list.clear();
    for (const StepPtr& step : detected.steps)
        updated_step_list << step->clone();
    // The old ids were positions in the replaced list and would drop the wrong steps on OK.
    removed_step_id_list.clear();
    // Set on the first detection too, so in this mode the dialog reports a change even when the
    // user edits nothing.
    change_made = true;
    display_steps_();
    ui->showDPErrorsPushButton->setVisible(!dp_errors.isEmpty());
}

void StepEditorDialog::on_edit_dp_() {
    QInputDialog input(this);
    input.setWindowTitle(QStringLiteral("Excel Data Prep"));
    input.setInputMode(QInputDialog::TextInput);
    input.setLabelText(
        QStringLiteral("You can manually edit Data Prep (.dp) commands that has been detected:"));
    input.setTextValue(dp_content);
    input.resize(600, 500);
    // Gives a multi-line field; the default line edit could not hold a text with line breaks.
    input.setOption(QInputDialog::UsePlainTextEditForTextInput);
    if (input.exec() != QDialog::Accepted)
        return;
    // The whole text is processed again, so edits and removals made on the previously detected
    // steps are replaced by the new result.
    dp_content = input.textValue();
    run_reported([this] { update_steps_from_dp_(); });
}

void StepEditorDialog::on_show_dp_errors_() {
    QInputDialog input(this);
    input.setWindowTitle(QStringLiteral("Excel Data Prep Errors"));
    input.setInputMode(QInputDialog::TextInput);
    input.setLabelText(QStringLiteral("Following errors happened while processing changes:"));
    input.setTextValue(dp_errors);
    input.resize(500, 300);
    input.setOption(QInputDialog::UsePlainTextEditForTextInput);
    input.setCancelButtonText(QString());
    // The result and the field's text are ignored, so typing here does not alter dp_errors.
    input.exec();
}

// ---------------------------------------------------------------------------------------------
// Editing one step

void StepEditorDialog::on_view_edit_() {
    run_reported([this] {
        if (selected_step_id < 0 || selected_step_id >= updated_step_list.size())
            return;
        // The pointer refers to the same step object as the list, so what edit_step_text_ writes
        // through it shows up in updated_step_list.
        const StepPtr step = updated_step_list[selected_step_id];
        switch (step->step_type) {
        case StepType::LOAD:
            change_load_step_();
            break;
        case StepType::RUN_FILTER:
        case StepType::RUN_FORMULA:
        case StepType::RUN_CODE:
        case StepType::RUN_SQL:
            edit_step_text_(step);
            break;
        default:
            break;
        }
    });
}

void StepEditorDialog::change_load_step_() {
    logger().debug(QStringLiteral("LOAd_STEP_WILL_CHANGE"));
    // The picker from the options wins over the installed one.
    const SourcePicker& picker = source_picker_ ? source_picker_ : default_picker();
    if (!picker)
        throw quorvancore::SystemError(
            QStringLiteral("The explorer is not available to choose a new data source"));
    const scout::Explore2Task task(scout::Explore2Mode::SELECT_PATH,
                                   {.ok_button_text = QStringLiteral("Select")});
    const scout::Explore2ResultPtr picked = picker(this, task);
    if (!picked)
        return;
    const auto* result = dynamic_cast<const scout::Explore2Result*>(picked.get());
    if (!result)
        throw quorvancore::AssertionError(
            QStringLiteral("The explorer answered a data source choice with another kind"));
    // An accepted answer without a source counts as no choice.
    if (!result->conn_conf)
        return;
    // The load step is taken to be the first in the list, and the entry refreshed below is row 0
    // for the same reason.
    const StepPtr load = updated_step_list.first();
    const quorvancore::ConnConfPtr current =
        quorvancore::ConnConfFactory::create_or_get(load->step_params.value(StepParam::CONN_CONF));
    // The sources are compared by value, not by pointer, so choosing the current one again leaves
    // the step and the load members untouched.
    if (current && *result->conn_conf == *current)
        return;
    // A new source is reported through this flag and not through change_made, so the owner of the
    // dialog has to look at both.
    load_step_changed = true;
    load_step_new_node = result->node;
    sample_options = result->sample_options;
    load->step_params[StepParam::CONN_CONF] = QVariant::fromValue(result->conn_conf);
    refresh_entry_(0, false);
}

// Nothing is written to the step until an accepted text has passed its checks. The texts differ by
// type: filters and formulas are stored plain, code and SQL as Base64, snippet parameters as a
// map.
void StepEditorDialog::edit_step_text_(StepPtr step) {
    const StepType type = step->step_type;
    const bool snippet = type == StepType::RUN_CODE && is_snippet_step(*step);
    CheckedTextEditor editor(this);
    editor.resize(600, 400);
    editor.hide_spare_buttons();
    QTextDocument* document = editor.document();
    // The text as first shown, against which every later OK is compared to tell whether anything
    // was edited.
    QString shown;
    bool wrap = true;
    // Each highlighter is a child of the editor's document, so it lives as long as the editor.
    switch (type) {
    case StepType::RUN_FILTER:
        editor.setWindowTitle(QStringLiteral("Edit Filter Step"));
        new QVNHighlighter(document, false);
        shown = step->step_params.value(StepParam::FILTER_EXPRESSION).toString();
        break;
    case StepType::RUN_FORMULA:
        editor.setWindowTitle(QStringLiteral("Edit Formula Step"));
        new QVNHighlighter(document, true);
        shown = step->step_params.value(StepParam::FORMULA_EXPRESSION).toString();
        break;
    case StepType::RUN_CODE:
        editor.setWindowTitle(snippet ? QStringLiteral("Edit Snippet Parameters")
                                      : QStringLiteral("Edit Code Step"));
        new QVNPythonHighlighter(document);
        shown = snippet ? get_snippet_params_as_code(*step)
                        : decode_code_block(step->step_params.value(StepParam::CODE_BLOCK));
        wrap = false;
        break;
    case StepType::RUN_SQL:
        editor.setWindowTitle(QStringLiteral("Edit SQL Step"));
        new QVNSQLHighlighter(document);
        shown = decode_code_block(step->step_params.value(StepParam::CODE_BLOCK));
        wrap = false;
        break;
    default:
        return;
    }
    editor.set_text(shown, wrap);
    // Snippet parameters are read while the editor still shows; a refusal is reported once
    // it has closed.
    const QVariantMap params_before =
        snippet ? step->step_params.value(StepParam::SNIPPET_PARAMS).toMap() : QVariantMap();
    QVariantMap params_read;
    std::exception_ptr params_failure;
    if (snippet)
        editor.on_accept = [&] {
            // Clears the failure of an earlier round, which would otherwise refuse a text the user
            // has since corrected.
            params_failure = nullptr;
            // Unchanged text is not read at all; the loop below makes the same comparison and
            // returns before params_read is used.
            if (editor.text() == shown)
                return;
            try {
                params_read = read_snippet_params_(params_before, editor.text());
            } catch (...) {
                // Kept instead of thrown, because this runs inside the editor's event loop. The
                // loop below rethrows it after exec() has returned.
                params_failure = std::current_exception();
            }
        };

    // A refused text goes back into the editor, so the user's typing is never lost.
    while (editor.exec() == QDialog::Accepted) {
        const QString text = editor.text();
        // Compared with the opening text, not the last refused one: typing the original back and
        // pressing OK ends the edit with no change recorded.
        if (text == shown)
            return;
        switch (type) {
        case StepType::RUN_FILTER:
            step->step_params[StepParam::FILTER_EXPRESSION] = text;
            break;
        case StepType::RUN_FORMULA:
            step->step_params[StepParam::FORMULA_EXPRESSION] = text;
            break;
        case StepType::RUN_CODE:
            if (snippet) {
                // Only ValueError, a text that cannot be read, brings the editor back. Any other
                // exception leaves this method and reaches run_reported in on_view_edit_.
                try {
                    if (params_failure)
                        std::rethrow_exception(params_failure);
                } catch (const quorvancore::ValueError& e) {
                    alert_box.error(e.text, {.user_error = true});
                    // Inside the switch, continue acts on the while loop: the same editor opens
                    // again, and since set_text is not repeated it still holds the refused text.
                    continue;
                }
                // An edit that changes the text but not the values read from it, such as extra
                // spacing, is not recorded as a change.
                if (params_read == params_before)
                    return;
                step->step_params[StepParam::SNIPPET_PARAMS] = params_read;
            } else {
                step->step_params[StepParam::CODE_BLOCK] = Step::encode_code(text);
            }
            break;
        case StepType::RUN_SQL: {
            const QString table_name = step->step_params.value(StepParam::TABLE_NAME).toString();
            // A plain, case-sensitive substring test: for the table "sales", "SELECT * FROM sales"
            // passes and "SELECT * FROM Sales" is refused.
            if (!text.contains(table_name, Qt::CaseSensitive)) {
                alert_box.error(missing_table_message(table_name), {.user_error = true});
                continue;
            }
            step->step_params[StepParam::CODE_BLOCK] = Step::encode_code(text);
            step->step_params[StepParam::TABLE_NAME] = table_name;
            break;
        }
        default:
            return;
        }
        // Reached only when the step was written. Cancelled, unchanged and refused texts never get
        // here, so change_made stays as it was for them.
        refresh_entry_(selected_step_id, true);
        change_made = true;
        return;
    }
}

} // namespace quorvan
