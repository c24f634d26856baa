// SPDX-License-Identifier: GPL-3.0-or-later
// The code tab itself: construction by mode, opening with sample code, the console and result
// table, testing, applying, column names, snippets. The page is built in script_tab_ui.cpp.
#include "code/script_tab.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/error_text.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/py_literal.h"
#include "sdk/core/util.h"
#include "sdk/engine/code_meta.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/dataprep.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_editors.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSpacerItem>
#include <QSplitter>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvan {

using quorvancore::DataFramePtr;

namespace {

// A name SQL takes unquoted: letters and numeric characters only, not all numeric.
bool plain_sql_name(const QString& name) {
    // An empty name is not plain, so column_reference() writes it as an empty pair of quotes
    // instead of leaving a gap in the SQL.
    if (name.isEmpty())
        return false;
    bool all_numeric = true;
    for (const QChar c : name) {
        if (!c.isLetterOrNumber())
            return false;
        // Stays true only while each character so far is numeric. Q4 turns it false at the Q and
        // passes as plain, 2024 keeps it true and gets quoted, and unit_price never gets this far
        // because the underscore has already failed the check above.
        all_numeric = all_numeric && c.isNumber();
    }
    return !all_numeric;
}

// A comment ends at a line break: on a comment line those are written as escapes.
QString comment_safe(const QString& text) {
    // The escapes are ordinary characters, so a label of a, line feed, b comes back as the four
    // characters a, backslash, n, b. Other control characters and the Unicode line and paragraph
    // separators become a backslash, u and four zero-padded hex digits: a tab ends in u0009.
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
                 c.category() == QChar::Separator_Paragraph)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and state

QList<AIAssistantRegionMeta>& ScriptTab::ai_assistant_region_cache() {
    // One list for the whole program, built on the first call and handed out by reference, so what
    // one code tab puts in it is there for the next.
    static QList<AIAssistantRegionMeta> cache;
    return cache;
}

// Sets plain state only; no widget exists yet. The page may be null: its id is then kept as -1,
// the engine type stays unset and cloud_only is false.
ScriptTab::ScriptTab(int tab_id_, const QString& tab_name_, WorksheetPage* parent_page,
                     const QString& mode_, const std::optional<QString>& initial_code_block,
                     TabState state_, const QString& tool_tip_)
    : Tab(tab_id_, tab_name_, tool_tip_, state_) {
    parent_worksheet_page = parent_page;
    parent_worksheet_page_id = parent_page ? parent_page->tab_id : -1;
    cloud_fleet_mgr = &CloudAppManagerFactory::get_singleton();
    mode.clear();
    _switch_mode(mode_);
    grid_model.reset();
    last_saved_snippet_location.reset();
    // Left unset, open() composes a sample for the mode. A given block is shown as it is, and
    // either one then serves has_changes() as the text to compare with.
    sample_code = initial_code_block;
    if (parent_page)
        node_engine_type = parent_page->node_engine_type();
    // Each link from the page to the sample options can be null, and a gap anywhere in the chain
    // leaves cloud_only false.
    const auto wsm = parent_page ? parent_page->wsm : nullptr;
    const auto options = wsm && wsm->ws() ? wsm->ws()->sample_options : nullptr;
    cloud_only = options && options->run_steps_only_on_cloud;
    // The page, the actions and the rest of construction follow in init(): the hooks read
    // the mode flags set above.
}

ScriptTab::~ScriptTab() {
    // Closed while testing: the answer never comes, so the page is let go here.
    if (holds_page_ && parent_worksheet_page)
        parent_worksheet_page->hold_for_code_tab(false);
}

void ScriptTab::_switch_mode(const QString& mode_) {
    mode = mode_;
    is_python = is_sql = is_ai_assistant = false;
    if (mode == QLatin1String("python")) {
        is_python = true;
    } else if (mode == QLatin1String("sql")) {
        is_sql = true;
    } else if (mode == QLatin1String("ai_assistant")) {
        // This mode raises two flags, so code that tells the modes apart has to ask for
        // is_ai_assistant before is_python, as icon() and _create_actions() do. A mode matching no
        // branch leaves the three flags false, which _create_actions() answers with
        // NotImplementedError.
        is_ai_assistant = true;
        is_python = true;
    }
}

// Called at the end of _create_actions(), not from the constructor: the connections below
// dereference buttons and a table view that must already be there.
void ScriptTab::finish_construction_() {
    connect(test_code_button, &QPushButton::clicked, this, [this] { _on_test_code(); });
    connect(apply_code_button, &QPushButton::clicked, this, [this] { _on_apply_code(); });
    connect(code_result_table_view->horizontalHeader(), &QHeaderView::sectionDoubleClicked, this,
            [this](int section) { _on_table_double_clicked(section); });
    // Derived before open() can run, which writes the name into the sample query; tests and Apply
    // pass the same name on.
    sql_table_name = _get_sql_table_name();
    ai_assistant_region.reset();
    _prepare_for_ai_assistant();
    connect(advanced_button, &QToolButton::pressed, this, [this] { _on_advanced_button(); });
    // The saved preference is brought back by running the button's own handler once, so a restored
    // advanced view and a clicked one take the same path.
    if (app_prefs->ai_assistant__advanced_on())
        _on_advanced_button();
    // run_on_node() compares the combo's text with these same constants, so a caption changed here
    // alone would make it answer false.
    engine_combo->addItem(RUN_LOCAL);
    engine_combo->addItem(RUN_ON_NODE);
    _update_widget_visibility();
}

// Lowercases the caption, then turns each run of other characters into one underscore: "Q1 Sales -
// 2024" becomes q1_sales_2024. A leading digit gets an underscore in front, so "2024 Sales"
// becomes _2024_sales. Captions that differ only in case or punctuation share a name: "A-B" and "a
// b" both give a_b.
QString ScriptTab::sql_table_name_of(const QString& tab_name_) {
    QString name = tab_name_.toLower();
    name.replace(QRegularExpression(QStringLiteral("[^0-9a-z]+")), QStringLiteral("_"));
    // An empty caption gives the empty name, which Apply refuses.
    if (!name.isEmpty() && name.front().isDigit())
        name.prepend(QLatin1Char('_'));
    return name;
}

QString ScriptTab::_get_sql_table_name() const {
    return sql_table_name_of(parent_worksheet_page ? parent_worksheet_page->tab_name() : QString());
}

bool ScriptTab::has_changes() {
    // Generated code counts as a change by itself, before the editor text is compared with
    // anything.
    if (is_ai_assistant && (!ai_assistant_generated_python_code.isEmpty() ||
                            !ai_assistant_generated_sql_code.isEmpty()))
        return true;
    // A tab without a baseline counts as changed. Otherwise the texts are compared exactly, so an
    // edit put back to the baseline raises no close question.
    return !sample_code || *sample_code != current_code();
}

std::optional<CloseQuestion> ScriptTab::close_question() {
    if (!has_changes())
        return std::nullopt;
    return CloseQuestion{
        .title = QStringLiteral("Code not Applied"),
        .text =
            QStringLiteral("Your ") + (is_sql ? QStringLiteral("SQL") : QStringLiteral("code")) +
            QStringLiteral(" is not applied to the worksheet.\nAre you sure you want to close it?"),
        .default_yes = true};
}

void ScriptTab::free_resources() {
    // The view lets go of the model before the model is destroyed, so it never points at a dead
    // one. A repeated call finds both already empty and does no harm.
    if (code_result_table_view)
        code_result_table_view->setModel(nullptr);
    grid_model.reset();
}

std::optional<QIcon> ScriptTab::icon() const {
    if (is_ai_assistant)
        return icons().ai_assistant_icon();
    if (is_sql)
        return icons().sql_icon();
    if (is_python)
        return icons().code_icon();
    return std::nullopt;
}

QStringList ScriptTab::main_frame_actions_to_hide() {
    return {QStringLiteral("copy"),        QStringLiteral("paste"),        QStringLiteral("save"),
            QStringLiteral("save_as"),     QStringLiteral("save_toolbar"), QStringLiteral("rename"),
            QStringLiteral("export_data"), QStringLiteral("apply_steps")};
}

QStringList ScriptTab::get_main_frame_actions_to_hide() const {
    return main_frame_actions_to_hide();
}

// The AI mode reads the Python editor here, since _switch_mode() leaves is_sql off for it. An
// editor that does not exist yet gives an empty string.
QString ScriptTab::current_code() const {
    if (is_sql)
        return code_sql_text_edit ? code_sql_text_edit->toPlainText() : QString();
    return code_python_text_edit ? code_python_text_edit->toPlainText() : QString();
}

bool ScriptTab::run_on_node() const {
    // Without a combo the answer is false, meaning the code runs in the app.
    return engine_combo && engine_combo->currentText() == RUN_ON_NODE;
}

bool ScriptTab::node_available() const {
    return parent_worksheet_page && parent_worksheet_page->wsm &&
           parent_worksheet_page->wsm->node();
}

void ScriptTab::_set_yourself_and_parent_enabled(bool enabled) {
    // The page's own work decides its readiness too: the tab only takes or lets go of its hold.
    if (parent_worksheet_page && holds_page_ == enabled) {
        // The condition above holds only when the hold is the opposite of what is asked: disabling
        // without a hold takes it, enabling with one lets it go. A repeated call with the same
        // value leaves the page alone, so a Cancel and the later end of the test can both enable.
        holds_page_ = !enabled;
        parent_worksheet_page->hold_for_code_tab(holds_page_);
    }
    code_result_table_view->setEnabled(enabled);
    // Cancel is named apart from the other actions because _on_cancel() is what stops a running
    // test, and a test runs while the rest is switched off.
    set_actions_enabled(enabled, QList<TabCommand>{ACTION_CANCEL});
    test_code_button->setEnabled(enabled);
    apply_code_button->setEnabled(enabled);
}

DataFramePtr ScriptTab::worksheet_df_() const {
    // Throws instead of returning null, so callers can use the frame unchecked. The worksheet rows
    // shown by open() come through here too, so opening needs a loaded worksheet even when the
    // code block was given.
    if (!parent_worksheet_page || !parent_worksheet_page->wsm || !parent_worksheet_page->wsm->ws())
        throw quorvancore::ValueError(QStringLiteral("The worksheet has no data loaded"));
    return parent_worksheet_page->wsm->ws()->df();
}

// ---------------------------------------------------------------------------------------------
// Actions, applying and cancelling

void ScriptTab::_create_actions() {
    QString menu_text;
    QString test_text;
    QString apply_text;
    // Asked first, because the AI mode has is_python set as well and would otherwise get the
    // Python captions. An unknown mode throws below before any action exists.
    if (is_ai_assistant) {
        menu_text = QStringLiteral("AI Assistant");
        test_text = QStringLiteral("Test Prompt");
        apply_text = QStringLiteral("Apply Prompt");
    } else if (is_sql) {
        menu_text = QStringLiteral("SQL");
        test_text = QStringLiteral("Test SQL");
        apply_text = QStringLiteral("Apply SQL");
    } else if (is_python) {
        menu_text = QStringLiteral("Python Code");
        test_text = QStringLiteral("Test Code");
        apply_text = QStringLiteral("Apply Code");
    } else {
        throw quorvancore::NotImplementedError(QStringLiteral("Unknown coding mode ") + mode);
    }
    using L = TabActionLocation;
    create_action(CODE_MENU,
                  {.text = menu_text, .icon = icons().code_icon(), .location = L::MAIN_MENU});
    create_action(TEST, {.text = test_text,
                         .icon = icons().test_icon(),
                         .on_action = [this] { _on_test_toolbar(); },
                         .tooltip = QStringLiteral("Test (Shift + F10)"),
                         .shortcut = QStringLiteral("Shift+F10"),
                         .menu_parent_name = CODE_MENU});
    create_action(APPLY,
                  {.text = apply_text,
                   .icon = icons().checked_icon(),
                   .on_action = [this] { _on_apply_toolbar(); },
                   .tooltip = QStringLiteral("Close the tab and apply changes to the worksheet"),
                   .menu_parent_name = CODE_MENU});
    create_action(ACTION_CANCEL, {.text = QStringLiteral("Cancel"),
                                  .icon = icons().cancel_icon(),
                                  .on_action = [this] { _on_cancel(); },
                                  .tooltip = QStringLiteral("Cancel and close this tab"),
                                  .menu_parent_name = CODE_MENU});
    // Saving a snippet parses the text for a Python function name and proposes a .py file, so the
    // SQL mode does not get this action.
    if (!is_sql)
        create_action(SAVE_AS_SNIPPET,
                      {.text = QStringLiteral("Save Snippet"),
                       .icon = icons().snippets_icon(),
                       .on_action = [this] { _on_save_as_snippet(); },
                       .tooltip = QStringLiteral("Save current code as a snippet (Ctrl + S)"),
                       .shortcut = QStringLiteral("Ctrl+S"),
                       .menu_parent_name = CODE_MENU});
    // The last hook the base runs: the constructor's remaining steps need the page and the
    // actions both.
    finish_construction_();
}

void ScriptTab::_on_apply_toolbar() {
    // Outside the AI mode the code is applied as it stands. In the AI mode that needs a last query
    // whose size is above 1; otherwise the prompt is executed first.
    if (!is_ai_assistant || ai_assistant_last_user_query.size() > 1)
        _on_apply_code();
    else
        _on_exec_ai_assistant_prompt(true);
}

void ScriptTab::_on_apply_code() {
    // A refusal leaves the tab open with its code untouched, since nothing has been sent to the
    // hub yet.
    if (run_on_node() && !_node_active_check())
        return;
    // The hub's handler deletes this tab: nothing of it may run after the emit.
    signals_().on_apply_code(parent_worksheet_page_id, tab_id, current_code(), is_sql,
                             sql_table_name, run_on_node());
}

void ScriptTab::_on_cancel() {
    // A test in the desktop engine stops first; kept open, the tab says so when it has.
    if (test_cancel_ && !test_cancel_->cancelled()) {
        // Only a test in the app has a cancel object; for one on a Worker test_cancel_ is null and
        // this block is skipped. The check for an earlier cancel keeps a second click from writing
        // the console line again.
        test_cancel_->cancel();
        add_to_console_text(QStringLiteral("Cancelling the test at ") + console_time() +
                            QStringLiteral("\n"));
    }
    // The page is let go now, without waiting for the test to stop, so it is usable whether or not
    // the tab then closes.
    _set_yourself_and_parent_enabled(true);
    signals_().on_close_current_tab();
}

bool ScriptTab::_node_active_check() {
    // Two separate conditions: the manager must accept the worker, and then this page's own data
    // must be on one. This method's message is only for the second; after a refusal by the manager
    // it returns without adding one.
    if (!cloud_fleet_mgr->verify_wn_is_active())
        return false;
    if (node_available())
        return true;
    alert_box->warning(
        QStringLiteral("Your data needs to be on a Worker to use this type coding capabilities. "
                       "\n\nYou can quickly upload your data and current steps to a Worker by "
                       "clicking the worker button on the ") +
            (parent_worksheet_page ? parent_worksheet_page->tab_name() : QString()) +
            QStringLiteral(" worksheet tab AND refresh this coding tab by reopening it."),
        {.details = std::nullopt,
         .title = QStringLiteral("Worker needed"),
         .custom_pixmap_resource = code_err_icon_resource});
    return false;
}

// ---------------------------------------------------------------------------------------------
// Opening

QString ScriptTab::get_first_numeric_column() const {
    const DataFramePtr df = worksheet_df_();
    const QStringList labels = df->columns();
    for (int c = 0; c < labels.size(); ++c) {
        // Lowercasing lets Int64 match as well as int64 and float32. The first match in column
        // order wins, and without one the placeholder name keeps the sample code readable.
        const QString type = df->dtype_name(c).toLower();
        if (type.startsWith(QLatin1String("int")) || type.startsWith(QLatin1String("float")))
            return labels[c];
    }
    return QStringLiteral("some_column");
}

bool ScriptTab::has_col_with_space() const {
    for (const QString& label : worksheet_df_()->columns())
        if (label.contains(QLatin1Char(' ')))
            return true;
    return false;
}

bool ScriptTab::open(const std::optional<QVariantMap>&) {
    if (!sample_code) {
        if (is_ai_assistant) {
            // The baseline is empty here while the editors get hints, which differ by language and
            // so are written to each editor directly.
            sample_code = QString();
            code_sql_text_edit->setPlainText(
                QStringLiteral("-- Type your AI Assistant prompt and click 'Test Prompt' button\n"
                               "-- You will see the generated SQL code here.."));
            code_python_text_edit->setPlainText(
                QStringLiteral("# Type your AI Assistant prompt and click 'Test Prompt' button\n"
                               "# You will see the generated Python code here.."));
        } else if (is_sql) {
            // The name needs no escaping inside the double quotes, because sql_table_name_of()
            // leaves only lowercase letters, digits and underscores: for q1_sales the second line
            // reads FROM "q1_sales".
            sample_code =
                QStringLiteral("SELECT * \nFROM \"") + sql_table_name + QStringLiteral("\"");
        } else {
            // The label is outside text: inside the quotes as a literal's body, on the
            // comment line without its line breaks.
            const QString n = get_first_numeric_column();
            // For a column named price the working line reads df['price x 2'] = df['price'] * 2.
            // The suffix is joined to the label before column_reference() runs, so the new name is
            // escaped as one piece.
            sample_code = QStringLiteral("def some_operation(df):\n    print('hello')\n    \n"
                                         "    # Multiply ") +
                          comment_safe(n) +
                          QStringLiteral(" column by 2 and add as a new column \n    df['") +
                          column_reference(n + QStringLiteral(" x 2"), false, true) +
                          QStringLiteral("'] = df['") + column_reference(n, false, true) +
                          QStringLiteral("'] * 2\n\n    return df\n");
        }
    }
    QString tips = QStringLiteral(
        "Test results will appear here..\nTips: \n- You can double click on a column to append "
        "its name to the text editor, or select some text first to replace. \n");
    if (is_sql) {
        // An unset engine type is treated as Pandas. An engine matching none of these branches
        // leaves the pair empty, and the conversion tip is left out.
        std::optional<std::pair<QString, QString>> engines;
        if (!node_engine_type || *node_engine_type == quorvancore::QVNEng::PANDAS)
            engines = std::pair{QStringLiteral("Pandas"), QStringLiteral("DASK")};
        else if (*node_engine_type == quorvancore::QVNEng::AUTO)
            engines = std::pair{QStringLiteral("Auto (Pandas)"), QStringLiteral("DASK")};
        else if (*node_engine_type == quorvancore::QVNEng::RAPIDS)
            engines = std::pair{QStringLiteral("RAPIDS"), QStringLiteral("RAPIDS+DASK")};
        if (engines)
            tips += QStringLiteral("- Since ") + engines->first +
                    QStringLiteral(" cannot run SQL,  your Worker engine will be converted to ") +
                    engines->second +
                    QStringLiteral(".\n   You can load your data with a SQL compatible engine at "
                                   "first place to save on the conversion time.");
        if (has_col_with_space())
            tips += QStringLiteral(
                "\n- Worksheet has column(s) with space in it e.g. \"my column\"\n   Some of our "
                "SQL engines have problems with this and we are working on it. \n   If you get "
                "SQL errors, please consider renaming first e.g. to \"my_column\"");
    }
    // Without given code the AI mode has its hints in the editors already, and the empty sample
    // would wipe them. The other modes fill both editors alike, and current_code() picks the one
    // that counts.
    if (!is_ai_assistant) {
        code_sql_text_edit->setPlainText(*sample_code);
        code_python_text_edit->setPlainText(*sample_code);
    }
    // The casts give the braced list a single element type, so one loop can move both cursors to
    // the end of their text.
    for (QPlainTextEdit* editor : {static_cast<QPlainTextEdit*>(code_sql_text_edit),
                                   static_cast<QPlainTextEdit*>(code_python_text_edit)})
        editor->moveCursor(QTextCursor::End);
    add_to_console_text(tips);
    // _on_test_code() uppercases the chosen caption and uses it as the sampling method, with ALL
    // switching the row count off. These captions are therefore values as well as labels.
    sampling_combo->addItems({QStringLiteral("Top"), QStringLiteral("Bottom"),
                              QStringLiteral("Random"), QStringLiteral("All")});
    sample_size_edit->setText(QStringLiteral("10000"));
    refresh_grid_model();
    ai_assistant_prompt_edit->setPlaceholderText(QString::fromUtf8(
        "Enter your AI Assistant prompt here. Here are some sample ideas:\n\n"
        "\u2022 Average sales by country\n\u2022 Income below Switzerland's average\n"
        "\u2022 Users older than Alice in Wonderland\n...\n\nWhen you're ready, click 'Test "
        "Prompt' or press Shift+F10 to view the results."));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Console and result table

QString ScriptTab::console_time() {
    const QDateTime now = QDateTime::currentDateTime();
    const int ms = now.time().msec();
    QString text = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The fraction is written as six digits, so 7 ms gives .007000, and at exactly 0 ms it is left
    // out altogether.
    if (ms != 0)
        text += QLatin1Char('.') + QStringLiteral("%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
    return text;
}

void ScriptTab::add_to_console_text(const QString& message, bool exc_info) {
    QString entry = message;
    if (exc_info) {
        QString details;
        // A failure while fetching the traceback becomes part of the entry instead of leaving this
        // method, so the message itself still reaches the console.
        try {
            details =
                QStringLiteral("Exception traceback:\n") + quorvancore::Err::get_err_traceback();
        } catch (const std::exception& e) {
            details = QStringLiteral("Could not receive error details. ") + error_text(e);
        }
        entry += QLatin1Char('\n') + details;
    }
    // A test that reports no text ends here, without leaving a lone separator in the console.
    if (entry.isEmpty())
        return;
    // The newest entry goes in at the top; the text before it stays as it is.
    QTextCursor cursor(console_text_edit->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(entry + CONSOLE_SEPARATOR);
}

void ScriptTab::show_worksheet_rows_() {
    // Fixed at TOP and 10000 whatever the sampling combo and size field say; those two apply to
    // tests only.
    update_grid_model(
        quorvancore::DataPrepC::sample(worksheet_df_(), QStringLiteral("TOP"), 10000));
}

void ScriptTab::refresh_grid_model(TestCodeThread* test_code_thread, bool use_last_test_result) {
    // The test's frame is shown only when the caller wants it and the job has one. In the other
    // cases the grid goes back to the worksheet's rows, so it is not left showing an older result.
    if (use_last_test_result && test_code_thread && test_code_thread->test_df()) {
        update_grid_model(test_code_thread->test_df(), !is_sql);
        return;
    }
    show_worksheet_rows_();
}

void ScriptTab::update_grid_model(const DataFramePtr& new_df, bool python_code_executed) {
    // The old model is detached before it is destroyed and the new one attached only once built.
    // The selection model is fetched after that, because Qt gives the view a new one with each
    // model set.
    code_result_table_view->setModel(nullptr);
    grid_model.reset();
    grid_model = std::make_unique<QVNTM>(nullptr, new_df);
    code_result_table_view->setModel(grid_model.get());
    code_result_table_view->selectionModel()->clear();
    refresh_model_view();
    if (python_code_executed) {
        // Selecting the last column makes it current, which is where a newly added column such as
        // the sample's normally sits. Clearing removes the highlight but keeps the current cell. A
        // frame without columns asks for -1, which Qt ignores.
        code_result_table_view->selectColumn(grid_model->columnCount() - 1);
        code_result_table_view->clearSelection();
    }
}

void ScriptTab::refresh_model_view() {
    // The cast gives null for a view without a model, and nothing happens. Otherwise the begin and
    // end pair tells the view to drop what it knows of the model and read it again.
    if (auto* model = qobject_cast<QVNTM*>(code_result_table_view->model())) {
        model->beginResetModel();
        model->endResetModel();
    }
}

// ---------------------------------------------------------------------------------------------
// Testing

void ScriptTab::_on_test_toolbar() {
    if (is_ai_assistant)
        _on_exec_ai_assistant_prompt();
    else
        _on_test_code();
}

void ScriptTab::_on_test_code(bool apply_after_finish) {
    // Read once, so the console line, the cancel object and the job agree on where this run takes
    // place. The refusals below return before the page is held, which leaves the tab as usable as
    // it was.
    const bool on_node = run_on_node();
    if (on_node && !_node_active_check())
        return;
    if (!parent_worksheet_page || parent_worksheet_page->is_hidden_tab()) {
        alert_box->error(QStringLiteral("Cannot test code since the parent worksheet tab is "
                                        "removed. Please load data into a new worksheet and try "
                                        "again"),
                         {.user_error = true});
        return;
    }
    const QString code = current_code();
    if (!is_sql) {
        try {
            // The name is not used; the call is here because it throws on code that cannot be
            // parsed, which stops the test before a job is started. SQL gets no such check.
            quorvancore::CodeMetaUtil::get_last_function_name(code);
        } catch (const std::exception& e) {
            AlertBox& box = notifier().alert_box ? *notifier().alert_box : *alert_box;
            box.error(QStringLiteral("Could not parse code. (") + error_text(e) +
                          QStringLiteral(")"),
                      {.exc_info = true});
            return;
        }
    }
    const QString method = sampling_combo->currentText().toUpper();
    std::optional<qint64> size;
    // With ALL the size stays unset and the field is not read, so leftover text in it cannot block
    // the test.
    if (method != QLatin1String("ALL")) {
        bool ok = false;
        // Surrounding blanks are accepted, but the rest must be a whole number: " 500 " gives 500,
        // while an empty field, 1e4 or 10,000 is refused.
        const qint64 n = sample_size_edit->text().trimmed().toLongLong(&ok);
        if (!ok) {
            notifier().popup_error(QStringLiteral("Please enter an integer for sample row count"));
            return;
        }
        size = n;
    }
    add_to_console_text(QStringLiteral("Started testing ") +
                        (is_sql ? QStringLiteral("SQL") : QStringLiteral("code")) +
                        QLatin1Char(' ') +
                        (on_node ? QStringLiteral("in Worker") : QStringLiteral("in the app")) +
                        QStringLiteral(" at ") + console_time() + QStringLiteral("\n\n"));
    notifier().show_status_bar(QStringLiteral("Starting to run code"));
    // Shared between the tab and the job, so either can let go of it first. A Worker run has none,
    // and _on_cancel() then has nothing to stop.
    test_cancel_ = on_node ? nullptr : std::make_shared<quorvancore::RunCancel>();
    auto job = std::make_unique<TestCodeThread>(
        tab_widget.data(), parent_worksheet_page->wsm, method, size, code, on_node,
        TestCodeThreadOptions{.cancel = test_cancel_,
                              .is_sql = is_sql,
                              .sql_table_name = sql_table_name,
                              .apply_after_finish = apply_after_finish,
                              .error_msg =
                                  QStringLiteral("Could not test ") +
                                  (is_sql ? QStringLiteral("SQL") : QStringLiteral("code"))});
    // Comes before the start, so the buttons cannot begin a second test beside this one;
    // _on_test_code_finished() switches them on again.
    _set_yourself_and_parent_enabled(false);
    thread_manager->start(std::move(job), [this](TestCodeThread& j) { _on_test_code_finished(j); });
}

void ScriptTab::_on_test_code_finished(TestCodeThread& job) {
    // A test started after a Cancel keeps its own.
    if (job.run_cancel() == test_cancel_)
        test_cancel_.reset();
    _set_yourself_and_parent_enabled(true);
    const quorvancore::OPResult& result = job.op_result();
    // A cancelled test leaves the grid as it was, raises no alert and skips the apply that may
    // have been asked for.
    if (job.cancelled()) {
        add_to_console_text(result.msg + QLatin1Char('\n'));
        notifier().show_status_bar(QStringLiteral("Cancelled"));
        return;
    }
    QString report = run_on_node() ? QStringLiteral("Response from Worker:\n") : QString();
    if (!result.msg.isEmpty())
        report += result.msg;
    if (!result.details.isEmpty())
        report += QLatin1Char('\n') + result.details;
    add_to_console_text(report);
    notifier().show_status_bar(QStringLiteral("Completed running request"));
    if (job.success()) {
        try {
            // The grid is updated before applying, because _on_apply_code() can end with this tab
            // deleted. After it only the return may follow.
            refresh_grid_model(&job);
            if (job.apply_after_finish)
                _on_apply_code();
        } catch (const std::exception& e) {
            alert_box->error(QStringLiteral("Error occurred while updating table data. ") +
                                 error_text(e),
                             {.exc_info = true});
        }
        return;
    }
    // The alert's texts go through replace_table_name() with this tab's table name, while the
    // console above received them as they came.
    const QString message =
        result.msg.isEmpty() ? QStringLiteral("Error occurred")
                             : quorvancore::SQLUtil::replace_table_name(result.msg, sql_table_name);
    // Empty details become nullopt, so the alert gets no details instead of a blank text.
    const std::optional<QString> details =
        result.details.isEmpty() ? std::nullopt
                                 : std::optional<QString>(quorvancore::SQLUtil::replace_table_name(
                                       result.details, sql_table_name));
    const QString title =
        (is_sql ? QStringLiteral("SQL") : QStringLiteral("Code")) + QStringLiteral(" error");
    logger().debug(title + QStringLiteral(": ") + message + QLatin1Char('\n') +
                   details.value_or(QStringLiteral("None")));
    alert_box->warning(
        message,
        {.details = details, .title = title, .custom_pixmap_resource = code_err_icon_resource});
}

// ---------------------------------------------------------------------------------------------
// Column names

QString ScriptTab::column_reference(const QString& label, bool sql, bool bare_inside_quotes) {
    // A plain name is returned bare in either form. Otherwise inner double quotes are doubled, as
    // SQL asks: the label 5" pipe gives "5"" pipe", or 5"" pipe when the caller supplies the outer
    // quotes.
    if (sql) {
        if (plain_sql_name(label))
            return label;
        QString body = label;
        body.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return bare_inside_quotes ? body : QLatin1Char('"') + body + QLatin1Char('"');
    }
    // Python has no bare form of its own: a label is a string there, so even a simple name gets
    // quotes unless the caller already has them.
    const QString body = quorvancore::py_string_body(label);
    return bare_inside_quotes ? body : QLatin1Char('\'') + body + QLatin1Char('\'');
}

void ScriptTab::_on_table_double_clicked(int item) {
    try {
        if (!grid_model || !grid_model->df)
            throw quorvancore::ValueError(QStringLiteral("No result table yet"));
        const QStringList labels = grid_model->df->columns();
        if (item < 0 || item >= labels.size())
            throw quorvancore::IndexError(QStringLiteral("No column at ") + QString::number(item));
        const QString name = labels[item];
        // The quote to put around a replaced selection. It is empty for a plain SQL name, which
        // switches off both quote checks further down.
        const QString q = is_sql ? (plain_sql_name(name) ? QString() : QStringLiteral("\""))
                                 : QStringLiteral("'");
        QPlainTextEdit* editor = is_sql ? static_cast<QPlainTextEdit*>(code_sql_text_edit)
                                        : static_cast<QPlainTextEdit*>(code_python_text_edit);
        const QString text = current_code();
        QTextCursor selection = editor->textCursor();
        // These document positions also index the plain text, because toPlainText() gives one line
        // feed for each block break.
        const int s = selection.selectionStart();
        const int e = selection.selectionEnd();
        if (s == e) {
            editor->moveCursor(QTextCursor::End);
            QTextCursor at_end(editor->document());
            at_end.movePosition(QTextCursor::End);
            // A one-line text counts whole as its last line.
            const qsizetype last_break = text.lastIndexOf(QLatin1Char('\n'));
            // The text from the last line break on, with the break itself, which does no harm to
            // the search for the comment mark.
            const QString last_line = last_break < 0 ? text : text.mid(last_break);
            // A line break inside the label would end the comment and leave its remainder as code,
            // hence the escaping. The first double click starts a comment line with the name, and
            // the next one adds to it after a comma: 'price', 'qty' in Python.
            const QString quoted = comment_safe(column_reference(name, is_sql, false));
            if (!text.isEmpty() && last_line.contains(comment_text))
                at_end.insertText(QStringLiteral(", ") + quoted);
            else
                at_end.insertText(QLatin1Char('\n') + comment_text + QLatin1Char(' ') + quoted);
            return;
        }
        const auto is_quote = [](QChar c) {
            return c == QLatin1Char('"') || c == QLatin1Char('\'');
        };
        // Each side is judged on its own by the character next to the selection. Replacing old in
        // df['old'] finds quotes on both sides and inserts only the name; in df[old] it finds
        // brackets, and the quotes are added.
        const bool open_q = s > 0 && !q.isEmpty() && !is_quote(text.at(s - 1));
        const bool close_q = e < text.size() && !q.isEmpty() && !is_quote(text.at(e));
        QString insert = column_reference(name, is_sql, true);
        if (open_q)
            insert.prepend(q);
        if (close_q)
            insert.append(q);
        // Inserting through a cursor that has a selection replaces the selected text, so no
        // separate delete is needed.
        selection.insertText(insert);
    } catch (const std::exception&) {
        logger().warning(QStringLiteral("Could not handle double click on col ") +
                             QString::number(item),
                         {.exc_info = true});
    }
}

// ---------------------------------------------------------------------------------------------
// Snippets

void ScriptTab::_on_save_as_snippet() {
    AlertBox& box = notifier().alert_box ? *notifier().alert_box : *alert_box;
    QString function_name;
    try {
        // Parsed before any path is chosen, so code that cannot be parsed is never written. The
        // name found also serves as the proposed file name: some_operation gives
        // some_operation.py, and no name gives my_snippet.py.
        function_name = quorvancore::CodeMetaUtil::get_last_function_name(current_code(), true);
    } catch (const std::exception& e) {
        box.error(QStringLiteral("Could not parse code (") + error_text(e) +
                      QStringLiteral("). Please check for errors."),
                  {.exc_info = true});
        return;
    }
    // After the first choice the tab keeps writing to the same file without asking again.
    QString path = last_saved_snippet_location.value_or(QString());
    if (path.isEmpty()) {
        // The dialog opens in the snippet folder only once it exists.
        QDir().mkpath(shared::AppDef::USER_SNIPPET_PATH());
        const QString proposed =
            QDir(shared::AppDef::USER_SNIPPET_PATH())
                .filePath((function_name.isEmpty() ? QStringLiteral("my_snippet") : function_name) +
                          QStringLiteral(".py"));
        const QString filter = QStringLiteral("Snippet Python File (*.py);;");
        QString initial = filter;
        path = QFileDialog::getSaveFileName(main_frame(), QStringLiteral("Save Snippet File"),
                                            proposed, filter, &initial);
        // A dismissed dialog gives an empty path. The remembered location stays unset, so the next
        // save asks again.
        if (path.isEmpty())
            return;
        last_saved_snippet_location = path;
    }
    // Written whole or not at all: a failed write leaves the earlier file as it was.
    QSaveFile file(path);
    // Encoded up front because the write is checked against the number of bytes, which exceeds the
    // number of characters once the code holds non-ASCII text.
    const QByteArray bytes = current_code().toUtf8();
    // A failed write is left to the uncaught-error hook; the path stays for the next save.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw quorvancore::SystemError(QStringLiteral("Could not save snippet to ") + path +
                                       QStringLiteral(": ") + file.errorString());
    box.success(QStringLiteral("Saved snippet to:\n\n") + path);
}

} // namespace quorvan
