// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's commands on values and encodings (split, one-hot, categorical mapping), its
// analysis jobs (quick statistics and pivot), applied code and SQL, and SQL-friendly names.
#include "worksheet/worksheet_page.h"

#include "cloud/cloud_fleet_mgr.h"
#include "code/snippets.h"
#include "dialogs/dialogs_quick_pivot.h"
#include "dialogs/dialogs_xl_prep.h"
#include "dialogs/step_editor_dialog.h"
#include "dialogs/step_form_dialog.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/util.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <QAction>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvan {

using quorvancore::Step;
using quorvancore::StepParam;
using quorvancore::StepParams;
using quorvancore::StepType;

namespace {

// The last candidate number tried for a free SQL-friendly name.
constexpr int kLastNameSuffix = 9998;

constexpr TabCommand kAnalyzeMenu{"analyze"};
constexpr TabCommand kDataPrepMenu{"data_prep"};

// Workbook paths may come from any system: both slashes separate folders.
qsizetype last_separator(const QString& path) {
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}
QString folder_of(const QString& path) {
    const qsizetype at = last_separator(path);
    return at < 0 ? QString() : path.left(at);
}
QString file_name_of(const QString& path) {
    return path.mid(last_separator(path) + 1);
}

bool is_numeric_dtype(const QString& dtype) {
    return dtype.startsWith(QLatin1String("int")) || dtype.startsWith(QLatin1String("uint")) ||
           dtype.startsWith(QLatin1String("float"));
}

QString sql_friendly_name(const QString& name) {
    QString out;
    for (const char32_t c : name.toUcs4()) {
        const bool keep = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
                          (c >= U'0' && c <= U'9') || c == U'_';
        if (keep)
            out += QChar(static_cast<char16_t>(c));
        else
            out += QLatin1Char('_');
    }
    if (!out.isEmpty() && out.front() >= QLatin1Char('0') && out.front() <= QLatin1Char('9'))
        out.prepend(QLatin1Char('_'));
    return out;
}

bool is_sql_friendly(const QString& name) {
    QString probe = name;
    probe.replace(QLatin1Char('_'), QLatin1Char('x'));
    const QList<uint> points = probe.toUcs4();
    if (points.isEmpty())
        return false;
    for (const uint c : points)
        if (!QChar::isLetterOrNumber(c))
            return false;
    // Digits of every script count, not only 0 to 9.
    return QChar::digitValue(name.toUcs4().front()) < 0;
}

} // namespace

// The shape that one-hot encoding and categorical mapping share.
struct WorksheetPage::SingleColumnCommand {
    QString no_column_msg = {};
    QString many_columns_msg = {};
    bool ask_when_not_text = false;
    QString many_values_tail = {}; // after "Selected column <name> has <count>"
    QString input_title = {};      // followed by the column's name
    QString input_label = {};
    std::optional<QString> input_default = {}; // none: the column's name
    StepType step_type = StepType::ONE_HOT;
    StepParam text_key = StepParam::COLUMN_PREFIX;
};

void WorksheetPage::on_split_column() {
    if (!_ws_ready_check())
        return;
    const QStringList cols = get_selected_columns(false);
    if (cols.isEmpty()) {
        alert_box->error(QStringLiteral("Please select a column to split."), {.user_error = true});
        return;
    }
    if (cols.size() > 1) {
        alert_box->error(QStringLiteral("Please select only one column to split."),
                         {.user_error = true});
        return;
    }
    const QString& column = cols.front();
    bool ok = false;
    const QString delimiter = QInputDialog::getText(
        main_window_(), QStringLiteral("Split ") + column,
        QStringLiteral("Please enter a delimiter character, \nor text to use while splitting "
                       "the column:"),
        QLineEdit::Normal, QStringLiteral(","), &ok);
    if (!ok)
        return;
    _run_step(std::make_shared<Step>(StepType::SPLIT_COLUMN,
                                     StepParams{{StepParam::COLUMN_NAME, column},
                                                {StepParam::SPLIT_USING, delimiter},
                                                {StepParam::NUMBER_OF_SPLITS, -1}}));
}

void WorksheetPage::on_declared_step_(quorvancore::StepType step_type) {
    if (!_ws_ready_check())
        return;
    StepFormDialog dialog(main_window_(), step_type, wsm->ws()->df()->columns(),
                          get_selected_columns(false));
    if (!dialog.exec())
        return;
    _run_step(dialog.step());
}

QVariant WorksheetPage::change_value_answer(const QString& answer) {
    if (answer.isEmpty())
        return QVariant();
    bool ok = false;
    const double number = answer.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return answer;
    const double whole = std::trunc(number);
    if (whole != number)
        return number;
    // Beyond 64 bits a whole number stays a floating-point one.
    if (whole >= -9.2233720368547758e18 && whole < 9.2233720368547758e18)
        return static_cast<qlonglong>(whole);
    return number;
}

void WorksheetPage::on_change_value() {
    if (!_ws_ready_check())
        return;
    const auto [column, value] = table_._get_selected_cell_info();
    if (!column)
        return;
    const QString initial = value ? value->text() : QString();
    // The cell is used up before the box opens, whatever the answer.
    table_.forget_clicked_cell();
    bool ok = false;
    const QString answer = QInputDialog::getText(
        main_window_(), QStringLiteral("Change value for ") + *column,
        QStringLiteral("ALL rows with the current value for this column \nwill be replaced with "
                       "the new one. \n\nPlease enter new value:"),
        QLineEdit::Normal, initial, &ok);
    if (!ok)
        return;
    _run_step(std::make_shared<Step>(
        StepType::UPDATE_VALUES,
        StepParams{{StepParam::COLUMN_NAME, *column},
                   {StepParam::OLD_VALUE, value ? value->to_variant() : QVariant()},
                   {StepParam::NEW_VALUE, change_value_answer(answer)}}));
}

void WorksheetPage::run_single_column_command_(const SingleColumnCommand& command) {
    if (!_ws_ready_check())
        return;
    const QStringList cols = get_selected_columns(false);
    if (cols.isEmpty()) {
        alert_box->error(command.no_column_msg, {.user_error = true});
        return;
    }
    if (cols.size() > 1) {
        alert_box->error(command.many_columns_msg, {.user_error = true});
        return;
    }
    const QString& column = cols.front();
    if (command.ask_when_not_text) {
        const quorvancore::DataFramePtr df = wsm->ws()->df();
        if (df->col(column).dtype != QLatin1String("object")) {
            const auto answer = alert_box->question(
                QStringLiteral("Categorical mapping is usually done on Text columns. \n\nDo you "
                               "want to continue?"),
                {.title = QStringLiteral("Categorical mapping for non-text?"),
                 .buttons = QMessageBox::Yes | QMessageBox::No,
                 .default_button = QMessageBox::No});
            if (answer != QMessageBox::Yes)
                return;
        }
    }
    const qint64 count = wsm->get_unique_values_count(column);
    if (count > shared::AppDef::ASK_USER_TO_ONE_HOT_IF_UNIQUE_VALUE_MORE_THAN) {
        const auto answer = alert_box->question(
            QStringLiteral("Selected column ") + column + QStringLiteral(" has ") +
                QString::number(count) + command.many_values_tail,
            {.title = QStringLiteral("Many Unique Values"),
             .buttons = QMessageBox::Yes | QMessageBox::No,
             .default_button = QMessageBox::No});
        if (answer != QMessageBox::Yes)
            return;
    }
    bool ok = false;
    const QString text =
        QInputDialog::getText(main_window_(), command.input_title + column, command.input_label,
                              QLineEdit::Normal, command.input_default.value_or(column), &ok);
    if (!ok)
        return;
    _run_step(std::make_shared<Step>(
        command.step_type, StepParams{{StepParam::COLUMN_NAME, column}, {command.text_key, text}}));
}

void WorksheetPage::on_one_hot() {
    run_single_column_command_(
        {.no_column_msg = QStringLiteral("Please select a column to create one hot encoding."),
         .many_columns_msg =
             QStringLiteral("Please select only one column to create one hot encoding."),
         .many_values_tail = QStringLiteral(" unique values.\nA new column will be created for "
                                            "each unique value. \n\nDo you want to continue?"),
         .input_title = QStringLiteral("One Hot Encoding for "),
         .input_label = QStringLiteral("Please enter a prefix for new column names:"),
         .step_type = StepType::ONE_HOT,
         .text_key = StepParam::COLUMN_PREFIX});
}

void WorksheetPage::on_categorical_map() {
    run_single_column_command_(
        {.no_column_msg = QStringLiteral("Please select a column to create categorical mapping."),
         .many_columns_msg =
             QStringLiteral("Please select only one column to create categorical mapping."),
         .ask_when_not_text = true,
         .many_values_tail = QStringLiteral(" unique values. \n\nDo you want to continue?"),
         .input_title = QStringLiteral("Categorical Map for "),
         .input_label = QStringLiteral("Please enter a suffix for new column name:"),
         .input_default = QStringLiteral("category"),
         .step_type = StepType::CATEGORICAL_MAP,
         .text_key = StepParam::COLUMN_SUFFIX});
}

void WorksheetPage::on_quick_stats() {
    if (!_ws_ready_check())
        return;
    auto job = std::make_unique<QuickStatThread>(main_window_(), wsm,
                                                 QStringLiteral("Quick stat generated"),
                                                 QStringLiteral("Could not generate quick stat"));
    runner_.begin(WorksheetPageRunner::Work::COMMAND);
    thread_manager->start(std::move(job), [this](QuickStatThread& j) { _quick_stat_finished(j); });
}

void WorksheetPage::_quick_stat_finished(QuickStatThread& quick_stat_thread) {
    runner_.end(WorksheetPageRunner::Work::COMMAND);
    notifier().notify_thread_result(&quick_stat_thread);
    if (!quick_stat_thread.success() || !quick_stat_thread.quick_stat_df())
        return;
    app_status().signals_->on_display_in_memory_conn(quick_stat_thread.quick_stat_df(),
                                                     tab_name() + QStringLiteral(" stats"));
}

void WorksheetPage::on_quick_pivot() {
    if (!_ws_ready_check())
        return;
    const QStringList selected = get_selected_columns(false);
    const quorvancore::DataFramePtr df = wsm->ws()->df();
    const QStringList all_columns = df->columns();
    QStringList numeric_columns;
    for (int i = 0; i < df->column_count(); ++i)
        if (is_numeric_dtype(df->dtype_name(i)))
            numeric_columns << df->column(i);
    QuickPivotDialog dialog(main_window_(), all_columns, numeric_columns, selected);
    if (!dialog.exec())
        return;
    if (!dialog.summary_column_chosen()) {
        notifier().popup_error(
            QStringLiteral("Please select summary column to calculate the summary for"));
        return;
    }
    if (!dialog.first_level_chosen()) {
        notifier().popup_error(QStringLiteral("Please select at least one column to group by"));
        return;
    }
    const QString value_column = dialog.summary_column();
    const std::optional<QString> column_label = dialog.column_label();
    const QString summary_method = dialog.summary_method();
    const QStringList group_by = dialog.group_by_columns();
    auto job = std::make_unique<QuickPivotThread>(
        main_window_(), wsm, value_column, group_by, column_label, summary_method,
        QStringLiteral("Quick pivot generated"), QStringLiteral("Could not generate quick pivot"));
    runner_.begin(WorksheetPageRunner::Work::COMMAND);
    thread_manager->start(std::move(job),
                          [this](QuickPivotThread& j) { _quick_pivot_finished(j); });
}

void WorksheetPage::_quick_pivot_finished(QuickPivotThread& quick_pivot_thread) {
    runner_.end(WorksheetPageRunner::Work::COMMAND);
    notifier().notify_thread_result(&quick_pivot_thread);
    if (!quick_pivot_thread.success() || !quick_pivot_thread.quick_pivot_df())
        return;
    app_status().signals_->on_display_in_memory_conn(
        quick_pivot_thread.quick_pivot_df(), tab_name() + QStringLiteral(" pivot"),
        quick_pivot_thread.quick_pivot_summary().value_or(QString()));
}

void WorksheetPage::apply_custom_code(const QString& custom_code, bool is_sql,
                                      const QString& sql_table_name, bool run_on_node,
                                      std::function<void(bool)> on_end) {
    const QString encoded = QString::fromLatin1(custom_code.toUtf8().toBase64());
    std::shared_ptr<Step> step;
    if (is_sql) {
        if (sql_table_name.isEmpty())
            throw quorvancore::ValueError(QStringLiteral("No SQL able name defined"));
        step = std::make_shared<Step>(
            StepType::RUN_SQL,
            StepParams{{StepParam::CODE_BLOCK, encoded}, {StepParam::TABLE_NAME, sql_table_name}});
    } else {
        step = std::make_shared<Step>(StepType::RUN_CODE,
                                      StepParams{{StepParam::CODE_BLOCK, encoded}});
    }
    if (run_on_node)
        step->run_on_node = true;
    _run_step_list({std::move(step)}, {.on_desktop_end = std::move(on_end)});
}

QStringList WorksheetPage::get_not_sql_friendly_cols() const {
    QStringList failing;
    for (const QString& name : wsm->ws()->df()->columns())
        if (!is_sql_friendly(name))
            failing << name;
    return failing;
}

void WorksheetPage::make_col_names_sql_friendly() {
    const QStringList names = wsm->ws()->df()->columns();
    const QSet<QString> taken_by_columns(names.begin(), names.end());
    QVariantMap mapping;
    QSet<QString> new_names;
    for (const QString& name : names) {
        const QString base = sql_friendly_name(name);
        if (base == name)
            continue;
        const auto is_free = [&](const QString& candidate) {
            return !new_names.contains(candidate) && !taken_by_columns.contains(candidate);
        };
        QString chosen = base;
        for (int n = 2; !is_free(chosen); ++n) {
            if (n > kLastNameSuffix)
                throw quorvancore::ValueError(QStringLiteral("No free SQL friendly name for ") +
                                              QStringLiteral("column ") + name);
            chosen = base + QLatin1Char('_') + QString::number(n);
        }
        mapping.insert(name, chosen);
        new_names.insert(chosen);
    }
    if (mapping.isEmpty())
        return;
    _run_step(std::make_shared<Step>(StepType::RENAME_COLUMNS,
                                     StepParams{{StepParam::COLUMNS_DICT, mapping}}));
    QThread::msleep(100);
}

bool WorksheetPage::check_and_confirm_non_sql_friendly_columns() {
    const QStringList failing = get_not_sql_friendly_cols();
    if (failing.isEmpty())
        return true;
    QString listing;
    for (const QString& name : failing)
        listing += name + QLatin1Char(' ');
    const QList<uint> points = listing.toUcs4();
    if (points.size() > 100)
        listing = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 100) +
                  QStringLiteral(" ...");
    const auto answer = alert_box->question(
        QStringLiteral("The below columns names are not SQL friendly. Would you like to auto "
                       "rename them? (You can undo this change using the steps menu)\n\n") +
            listing,
        {.title = QStringLiteral("SQL friendly"),
         .buttons = QMessageBox::Yes | QMessageBox::No,
         .default_button = QMessageBox::Yes});
    if (answer != QMessageBox::Yes)
        return false;
    make_col_names_sql_friendly();
    return true;
}

void WorksheetPage::on_graph() {
    if (!_ws_ready_check())
        return;
    app_status().signals_->on_create_chart_tab(this);
}

void WorksheetPage::on_code() {
    if (!_ws_ready_check())
        return;
    app_status().signals_->on_create_script_tab(this, QStringLiteral("python"));
}

void WorksheetPage::on_sql() {
    if (!_ws_ready_check())
        return;
    app_status().signals_->on_create_script_tab(this, QStringLiteral("sql"));
}

void WorksheetPage::on_ai_assistant() {
    if (!_ws_ready_check())
        return;
    if (!cloud_fleet_mgr().verify_k8s_is_active())
        return;
    app_status().signals_->on_create_script_tab(this, QStringLiteral("ai_assistant"));
}

void WorksheetPage::on_plot() {
    if (!_ws_ready_check())
        return;
    if (!ensure_worker_for_command_())
        return;
    cloud_fleet_mgr().plot_node(wsm->node() ? wsm->node() : node);
}

void WorksheetPage::on_snippets() {
    if (!_ws_ready_check())
        return;
    SnippetDialog dialog(main_window_(), this);
    if (!dialog.exec())
        return;
    const std::shared_ptr<Step> step = dialog.get_current_snippet_as_step();
    if (!step) {
        logger().warning(QStringLiteral("Received step as None from snippet dialog"));
        return;
    }
    _run_step(step);
}

void WorksheetPage::on_analyze() {
    show_toolbar_sub_menu(kAnalyzeMenu);
}

void WorksheetPage::on_data_prep() {
    set_main_frame_toolbar_action_visibility(false);
    show_toolbar_sub_menu(kDataPrepMenu);
}

void WorksheetPage::on_xl_prep() {
    if (!_ws_ready_check())
        return;
    if (!cloud_fleet_mgr().verify_wn_is_active())
        return;
    XLPrepDialog dialog(main_window_(), tab_name(), wsm->ws()->row_count(),
                        wsm->webs_client() != nullptr);
    if (!dialog.exec())
        return;
    const QString& file_name = dialog.file_name;
    if (dialog.operation == QLatin1String("move_to_cloud")) {
        start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
        return;
    }
    if (dialog.operation == QLatin1String("export")) {
        const std::optional<qint64> rows = dialog.sample_size();
        if (!rows)
            return; // the dialog has told the user
        auto job = std::make_unique<XLExportThread>(
            main_window_(), wsm, file_name,
            XLExportThreadOptions{.sampling_method = dialog.sampling_method, .sample_size = *rows},
            QStringLiteral("Excel export completed"), QStringLiteral("Could not export to Excel"));
        runner_.begin(WorksheetPageRunner::Work::COMMAND);
        thread_manager->start(std::move(job),
                              [this](XLExportThread& j) { _xl_export_finished(j); });
    } else if (dialog.operation == QLatin1String("import")) {
        if (file_name.endsWith(QLatin1String(".xlsx"))) {
            auto job = std::make_unique<XLImportThread>(
                main_window_(), wsm, file_name, QStringLiteral("Excel Prep completed"),
                QStringLiteral("Could not import from Excel"));
            runner_.begin(WorksheetPageRunner::Work::COMMAND);
            thread_manager->start(std::move(job),
                                  [this](XLImportThread& j) { _xl_import_finished(j); });
        } else if (file_name.endsWith(QLatin1String(".dp"))) {
            QFile file(file_name);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
                throw quorvancore::SystemError(QStringLiteral("Could not read ") + file_name +
                                               QStringLiteral(": ") + file.errorString());
            const QString text = QString::fromUtf8(file.readAll());
            file.close();
            if (!text.isEmpty())
                _handle_dp_file(text);
        }
    }
    app_status().last_used_folder = folder_of(file_name);
}

void WorksheetPage::_xl_export_finished(XLExportThread& xl_export_thread) {
    runner_.end(WorksheetPageRunner::Work::COMMAND);
    notifier().notify_thread_result(&xl_export_thread);
    if (!xl_export_thread.success())
        return;
    const QString path = xl_export_thread.export_file_path();
    const auto answer = alert_box->question(
        QStringLiteral("Export to ") + file_name_of(path) +
            QStringLiteral(" is completed.\n\nWould you like to open the file in Excel?"),
        {.title = QStringLiteral("Export completed"),
         .buttons = QMessageBox::Yes | QMessageBox::No,
         .default_button = QMessageBox::Yes});
    if (answer == QMessageBox::Yes)
        quorvancore::OSHelper::open_file(path);
}

void WorksheetPage::_xl_import_finished(XLImportThread& xl_import_thread) {
    runner_.end(WorksheetPageRunner::Work::COMMAND);
    if (!xl_import_thread.success()) {
        notifier().notify_thread_result(&xl_import_thread);
        return;
    }
    _handle_dp_file(xl_import_thread.dp_content().value_or(QString()),
                    xl_import_thread.dp_err_warning().value_or(QString()));
}

void WorksheetPage::_handle_dp_file(const QString& dp_content,
                                    const QString& dp_error_and_warning) {
    StepEditorDialog dialog(main_window_(), wsm->ws()->step_list(),
                            {.tab_name = tab_name(),
                             .dp_content = dp_content,
                             .dp_error_and_warning = dp_error_and_warning});
    if (!dialog.exec() || !dialog.change_made)
        return;
    _run_step_list(dialog.updated_step_list, {.is_undo_redo = false, .reset_steps = false});
}

void WorksheetPage::on_profile() {
    if (!_ws_ready_check())
        return;
    if (!ensure_worker_for_command_())
        return;
    const bool compare_to_original = _profile_compare_to_original();
    const QString name = tab_name();
    const QString title =
        name.left(1).toUpper() + name.mid(1).toLower() + QStringLiteral(" Profile");
    auto job = std::make_unique<CreateProfileThread>(
        main_window_(), wsm, name, title, compare_to_original,
        QStringLiteral("Started creating advanced profile generated"),
        QStringLiteral("Could not generate advanced profile"));
    thread_manager->start(std::move(job), [this](CreateProfileThread& j) {
        _start_creating_profile_thread_finished(j);
    });
}

bool WorksheetPage::_profile_compare_to_original() {
    for (const quorvancore::StepPtr& step : wsm->ws()->step_list()) {
        const StepType t = step->step_type;
        if (t == StepType::LOAD || t == StepType::SAVE || t == StepType::CHANGE_COLUMN_TYPE)
            continue;
        const auto answer = alert_box->question(
            QStringLiteral("Would you like to compare the current data with the original state "
                           "while creating the profile?\n\nOnly compare if required since this "
                           "operation takes longer to perform."),
            {.title = QStringLiteral("Compare to Original?"),
             .buttons = QMessageBox::Yes | QMessageBox::No,
             .default_button = QMessageBox::No});
        return answer == QMessageBox::Yes;
    }
    return false;
}

void WorksheetPage::_start_creating_profile_thread_finished(
    CreateProfileThread& create_profile_thread) {
    notifier().notify_thread_result(&create_profile_thread);
    const QString name = tab_name();
    if (!create_profile_thread.success()) {
        wsm->add_sys_log_err(QStringLiteral("Could not create ") + name +
                             QStringLiteral(" profile"));
        return;
    }
    wsm->add_sys_log_success(QStringLiteral("Creating ") + name + QStringLiteral(" profile"));
    app_status().signals_->on_create_profiling_tab(node, name + QStringLiteral(" profile"),
                                                   create_profile_thread.profile_uuid());
}

void WorksheetPage::connect_data_prep_actions_second_() {
    const QList<std::pair<QString, void (WorksheetPage::*)()>> commands = {
        {QStringLiteral("split_column"), &WorksheetPage::on_split_column},
        {QStringLiteral("one_hot"), &WorksheetPage::on_one_hot},
        {QStringLiteral("categorical_map"), &WorksheetPage::on_categorical_map},
        {QStringLiteral("stats"), &WorksheetPage::on_quick_stats},
        {QStringLiteral("pivot"), &WorksheetPage::on_quick_pivot},
        {QStringLiteral("graph"), &WorksheetPage::on_graph},
        {QStringLiteral("code"), &WorksheetPage::on_code},
        {QStringLiteral("code2"), &WorksheetPage::on_code},
        {QStringLiteral("sql"), &WorksheetPage::on_sql},
        {QStringLiteral("sql2"), &WorksheetPage::on_sql},
        {QStringLiteral("analyze"), &WorksheetPage::on_analyze},
        {QStringLiteral("data_prep"), &WorksheetPage::on_data_prep},
        {QStringLiteral("xl_prep"), &WorksheetPage::on_xl_prep},
        {QStringLiteral("profile"), &WorksheetPage::on_profile},
        {QStringLiteral("change_value"), &WorksheetPage::on_change_value},
        {QStringLiteral("ai_assistant"), &WorksheetPage::on_ai_assistant},
        {QStringLiteral("ai_assistant2"), &WorksheetPage::on_ai_assistant},
        {QStringLiteral("plot"), &WorksheetPage::on_plot},
        {QStringLiteral("plot2"), &WorksheetPage::on_plot},
        {QStringLiteral("snippets"), &WorksheetPage::on_snippets},
        {QStringLiteral("snippet2"), &WorksheetPage::on_snippets},
    };
    for (const auto& [name, handler] : commands)
        replace_action_handler_(name, [this, h = handler]() { (this->*h)(); });
}

} // namespace quorvan
