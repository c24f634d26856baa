// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's commands: every menu, toolbar and popup entry of the page, created once in a
// fixed order so that parents come before their children, and their placement while the page
// is current.
#include "worksheet/worksheet_page.h"

#include "dialogs/step_form_dialog.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "sdk/ws/wsm.h"
#include "worksheet/worksheet_page_ui.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <array>
#include <utility>

namespace quorvan {

// Swaps the command behind an existing entry by comparing names with tab_action_list. The loop
// does not stop at the first match, so entries sharing a name all get the handler, and a name that
// matches nothing leaves the list unchanged without any report. The handler has to be callable,
// because an empty std::function throws when the action is triggered.
void WorksheetPage::replace_action_handler_(const QString& name, std::function<void()> handler) {
    for (const TabActionPtr& action : tab_action_list) {
        if (!action || action->name != name)
            continue;
        // The stored handler and the Qt connections are separate copies, so both have to be
        // replaced. Changing on_action alone would leave clicks on the existing QActions running
        // the old command.
        action->on_action = handler;
        // A TabAction wires its Qt actions to the handler it was built with (in their own
        // context): that one goes, so only the command runs.
        for (QAction* qt_action : {action->toolbar_action.data(), action->popup_action.data()}) {
            // An entry may have just one of the two actions, or neither. In that case only
            // on_action changes.
            if (!qt_action)
                continue;
            // The null slot drops every triggered connection whose receiver is qt_action itself,
            // while connections to other receivers stay. It must come before the connect below,
            // which uses the same receiver and would otherwise be removed with the old ones. For
            // the same reason a second replacement cleanly removes the first.
            QObject::disconnect(qt_action, &QAction::triggered, qt_action, nullptr);
            // The lambda keeps its own copy of handler, so it does not depend on the TabAction's
            // on_action afterwards. It also discards the checked flag that triggered sends. With
            // qt_action as context, the connection ends when that action is destroyed.
            QObject::connect(qt_action, &QAction::triggered, qt_action, [handler] { handler(); });
        }
    }
}

namespace {

// Every declared step type with a command named as the type: the names are the declarations'
// own texts, known when the program is compiled.
template <std::size_t... I, typename Add>
void each_declared_step(std::index_sequence<I...>, const Add& add) {
    (add(TabCommand{quorvancore::step_table::TYPES[I].name},
         quorvancore::StepType(static_cast<quorvancore::StepType::Value>(I))),
     ...);
}

} // namespace

void WorksheetPage::NotAvailable::operator()() const {
    // The entry stays enabled and says so, rather than doing something else.
    notifier().show_status_bar(text + QStringLiteral(" is not available yet"));
}

// Wraps the label in a callable that owns its text, so the result can be stored in an entry and
// run long after the caller's string is gone.
std::function<void()> WorksheetPage::not_available_(const QString& text) const {
    return NotAvailable{text};
}

// Builds the entries in dependency order: a heading first, then the children that name it as
// parent. The helper lambdas capture locals by reference and must not outlive this call. Handlers
// that are stored in entries capture this, and any task or step type, by value instead, so the
// page has to outlive the actions that call it.
void WorksheetPage::_create_actions() {
    using L = TabActionLocation;
    IconStore& ic = icons();
    // Placeholder factory: na("Plot") gives a handler that shows "Plot is not available yet" in
    // the status bar. The text is converted to a QString at once, so the stored handler holds no
    // pointer to the literal. Such a handler stays in place until replace_action_handler_ is
    // called with the entry's name.
    const auto na = [this](const char* text) { return not_available_(QString::fromUtf8(text)); };
    // For entries whose menu parent and toolbar parent are both ANALYZE. It has no shortcut
    // parameter, so an entry here that needs one has to call create_action directly.
    const auto analyze_child = [&](TabCommand name, const char* text, const QIcon& icon,
                                   std::optional<QString> tooltip, std::function<void()> handler) {
        // Designated initializers must follow the order in which the struct declares its fields,
        // so a new field has to be slotted in at the right place here and in the other helpers.
        // Fields left out keep their defaults.
        create_action(name, {.text = QString::fromUtf8(text),
                             .icon = icon,
                             .on_action = std::move(handler),
                             .location = L::BOTH,
                             .tooltip = std::move(tooltip),
                             .menu_parent_name = ANALYZE,
                             .toolbar_parent_name = ANALYZE});
    };
    // Same shape as analyze_child but under DATA_PREP, with an optional shortcut as last argument.
    // Leaving it out passes nullopt, meaning no shortcut is given.
    const auto prep_child = [&](TabCommand name, const char* text, const QIcon& icon,
                                std::optional<QString> tooltip, std::function<void()> handler,
                                std::optional<QString> shortcut = std::nullopt) {
        create_action(name, {.text = QString::fromUtf8(text),
                             .icon = icon,
                             .on_action = std::move(handler),
                             .location = L::BOTH,
                             .tooltip = std::move(tooltip),
                             .shortcut = std::move(shortcut),
                             .menu_parent_name = DATA_PREP,
                             .toolbar_parent_name = DATA_PREP});
    };
    // Sets only a menu parent. ADVANCED_MAIN is created for the main menu alone and offers no
    // toolbar drop-down, so these entries name no toolbar parent even though their location is
    // BOTH.
    const auto advanced_child = [&](TabCommand name, const char* text, const QIcon& icon,
                                    const QString& tooltip, std::function<void()> handler,
                                    std::optional<QString> shortcut = std::nullopt) {
        create_action(name, {.text = QString::fromUtf8(text),
                             .icon = icon,
                             .on_action = std::move(handler),
                             .location = L::BOTH,
                             .tooltip = tooltip,
                             .shortcut = std::move(shortcut),
                             .menu_parent_name = ADVANCED_MAIN});
    };
    // For groups where the menu heading and the toolbar drop-down are two different entries, such
    // as STEPS_MAIN and STEPS. The menu parent comes first and the toolbar parent second; both are
    // TabCommand values, so swapping them still compiles and only puts the entry under the wrong
    // parents.
    const auto child_of = [&](TabCommand menu, TabCommand toolbar, TabCommand name,
                              const char* text, const QIcon& icon, std::optional<QString> tooltip,
                              std::function<void()> handler,
                              std::optional<QString> shortcut = std::nullopt) {
        create_action(name, {.text = QString::fromUtf8(text),
                             .icon = icon,
                             .on_action = std::move(handler),
                             .location = L::BOTH,
                             .tooltip = std::move(tooltip),
                             .shortcut = std::move(shortcut),
                             .menu_parent_name = menu,
                             .toolbar_parent_name = toolbar});
    };
    // Fixes both parents for the worker group, so its rows cannot get the two the wrong way round.
    const auto worker_child = [&](TabCommand name, const char* text, const QIcon& icon,
                                  const QString& tooltip, std::function<void()> handler) {
        child_of(CLOUD_WORKER_CONFIG_MAIN, CLOUD_WORKER_CONFIG, name, text, icon, tooltip,
                 std::move(handler));
    };
    // Cell entries exist only in the context menu: location is POPUP and the sole parent is
    // CELL_POPUP, with no menu or toolbar parent.
    const auto cell_child = [&](TabCommand name, const char* text, const QIcon& icon,
                                const QString& tooltip, std::function<void()> handler) {
        create_action(name, {.text = QString::fromUtf8(text),
                             .icon = icon,
                             .on_action = std::move(handler),
                             .location = L::POPUP,
                             .tooltip = tooltip,
                             .popup_parent_name = CELL_POPUP});
    };
    // These tooltips are kept as variables because each is used by two entries that offer the same
    // operation from different menus, so the wording stays the same in both.
    const QString group_by_tip = QStringLiteral("Group By (Summarize)");
    const QString time_sample_tip =
        QStringLiteral("Time Sample to summarize for time and a numeric column");
    const QString plot_tip = QStringLiteral("View Plot to visualize using data in your worker");
    const QString sql_tip = QStringLiteral("Run SQL query");
    const QString code_tip = QStringLiteral("Run custom Python code");
    const QString snippets_tip = QStringLiteral("View and use code snippets");
    const QString assistant_tip = QStringLiteral("Transform data using AI Assistant");

    // Analyze.
    create_action(ANALYZE, {.text = QStringLiteral("Analyze"),
                            .icon = ic.analyze_icon(),
                            .on_action = na("Analyze"),
                            .location = L::BOTH,
                            .tooltip = QStringLiteral("Statistical Analysis"),
                            .add_drop_down_menu_to_toolbar = true});
    // The children come after ANALYZE itself, which sets add_drop_down_menu_to_toolbar and so
    // gives them a toolbar menu to sit in.
    analyze_child(PLOT, "Plot", ic.plot_icon(), plot_tip, na("Plot"));
    analyze_child(PROFILE, "Profile", ic.profile_icon(), QStringLiteral("Advanced Data Profiling"),
                  na("Profile"));
    // A nullopt tooltip means that none is supplied for this entry, as for Sort, Filter and Logs
    // further down.
    analyze_child(GRAPH, "Graph", ic.graph_icon(), std::nullopt, na("Graph"));
    // Group By and Time Sample appear under both Analyze and Prepare with the same text but
    // different command names. Handlers are replaced by name, so giving this entry a real command
    // does not affect GROUPBY_COLUMNS_DATA_PREP; each needs its own replacement.
    analyze_child(GROUPBY_COLUMNS_ANALYZE, "Group By", ic.groupby_columns_icon(), group_by_tip,
                  na("Group By"));
    analyze_child(TIME_SAMPLE_ANALYZE, "Time Sample", ic.time_sample_icon(), time_sample_tip,
                  na("Time Sample"));
    analyze_child(STATS, "Quick Stats", ic.quick_stats_icon(), QStringLiteral("Quick Statistics"),
                  na("Quick Stats"));
    analyze_child(PIVOT, "Quick Pivot", ic.quick_pivot_icon(),
                  QStringLiteral("Quick Pivot Table to groupby and summarize"), na("Quick Pivot"));

    // Prepare.
    create_action(DATA_PREP, {.text = QStringLiteral("Prepare"),
                              .icon = ic.data_prep_icon(),
                              .on_action = na("Prepare"),
                              .location = L::BOTH,
                              .tooltip = QStringLiteral("Data preparation and cleaning menu"),
                              .shortcut = QStringLiteral("Ctrl+D"),
                              .add_drop_down_menu_to_toolbar = true});
    prep_child(SORT_COLUMN, "Sort", ic.sort_column_icon(), std::nullopt, na("Sort"));
    // The two directed sorts skip prep_child because that helper fixes the location to BOTH. They
    // belong in the main menu only, so they set MAIN_MENU and name no toolbar parent.
    create_action(SORT_ASC, {.text = QStringLiteral("Sort Ascending"),
                             .icon = ic.sort_asc_icon(),
                             .on_action = na("Sort Ascending"),
                             .location = L::MAIN_MENU,
                             .shortcut = QStringLiteral("Ctrl+Down"),
                             .menu_parent_name = DATA_PREP});
    create_action(SORT_DESC, {.text = QStringLiteral("Sort Descending"),
                              .icon = ic.sort_desc_icon(),
                              .on_action = na("Sort Descending"),
                              .location = L::MAIN_MENU,
                              .shortcut = QStringLiteral("Ctrl+Up"),
                              .menu_parent_name = DATA_PREP});
    prep_child(FILTER_COLUMN, "Filter", ic.filter_column_icon(), std::nullopt, na("Filter"),
               QStringLiteral("Ctrl+F"));
    // From here some entries act straight away instead of using a placeholder. Column visibility
    // and moves are forwarded to table_, which takes no argument and so has to know the selected
    // columns itself.
    prep_child(TOGGLE_VISIBLE_COLUMN, "Show / Hide", ic.toggle_visible_column_icon(),
               QStringLiteral("Show / Hide Columns"),
               [this] { table_.on_toggle_visible_column(); });
    prep_child(
        MOVE_LEFT_COLUMN, "Move Left", ic.move_left_column_icon(),
        QStringLiteral("Move selected column(s) to left"), [this] { table_.on_move_column_left(); },
        QStringLiteral("Ctrl+Left"));
    prep_child(
        MOVE_RIGHT_COLUMN, "Move Right", ic.move_right_column_icon(),
        QStringLiteral("Move selected column(s) to right"),
        [this] { table_.on_move_column_right(); }, QStringLiteral("Ctrl+Right"));
    // Deletion goes through the page's own on_delete_column rather than directly to table_, unlike
    // the column moves above.
    prep_child(DELETE_COLUMN, "Delete", ic.delete_columns_icon(),
               QStringLiteral("Delete selected column"), [this] { on_delete_column(); });
    prep_child(RENAME_COLUMN, "Rename", ic.rename_columns_icon(),
               QStringLiteral("Rename selected column"), na("Rename"), QStringLiteral("Ctrl+R"));
    prep_child(SPLIT_COLUMN, "Split", ic.split_column_icon(),
               QStringLiteral("Split Column using a certain character or text"), na("Split"));
    prep_child(CONVERT_COLUMN_TYPE, "Convert", ic.convert_column_type_icon(),
               QStringLiteral("Convert Data Type"), na("Convert"));
    prep_child(MISSING, "Missing", ic.missing_icon(), QStringLiteral("Handle missing values"),
               na("Missing"));
    // The Prepare twin of GROUPBY_COLUMNS_ANALYZE, with the same icon and tooltip under a separate
    // name.
    prep_child(GROUPBY_COLUMNS_DATA_PREP, "Group By", ic.groupby_columns_icon(), group_by_tip,
               na("Group By"));
    prep_child(TIME_SAMPLE_DATA_PREP, "Time Sample", ic.time_sample_icon(), time_sample_tip,
               na("Time Sample"));
    prep_child(CATEGORICAL_MAP, "Categorical", ic.categorical_map_icon(),
               QStringLiteral("Map categorical values to index"), na("Categorical"));
    prep_child(ONE_HOT, "One Hot", ic.one_hot_icon(),
               QStringLiteral("One Hot Encoding for Categorical Columns"), na("One Hot"));
    prep_child(JOIN, "Join", ic.join_icon(), QStringLiteral("Join two Worksheets"), na("Join"));
    prep_child(XL_PREP, "Excel Prep", ic.xl_prep_icon(),
               QStringLiteral("Data preparation using Excel"), na("Excel Prep"));
    prep_child(FORMULA, "Formula", ic.formula_icon(), QStringLiteral("Add a Formula"),
               na("Formula"));
    prep_child(SNIPPETS, "Snippets", ic.snippets_icon(), snippets_tip, na("Snippets"));
    prep_child(SQL, "Query", ic.sql_icon(), sql_tip, na("Query"));
    prep_child(CODE, "Code", ic.code_icon(), code_tip, na("Code"));
    prep_child(AI_ASSISTANT, "Assistant", ic.ai_assistant_icon(), assistant_tip, na("Assistant"));
    // Step types declared with a Data Prep entry of their own: a form made from their
    // declaration asks their parameters.
    each_declared_step(std::make_index_sequence<quorvancore::StepType::COUNT>{},
                       [&](TabCommand name, quorvancore::StepType type) {
                           const char* menu = type.decl().menu;
                           // An empty menu text means the type has no entry of its own, and the
                           // test reads the first character, so menu must never be null. A type
                           // whose parameters the form cannot ask is skipped as well. The entry
                           // that is made shows the declared menu text, uses the declared label as
                           // tooltip, and falls back to the general steps icon when no icon is
                           // declared.
                           if (*menu && StepFormDialog::can_ask(type))
                               prep_child(
                                   name, menu,
                                   StepFormDialog::declared_icon(type).value_or(ic.steps_icon()),
                                   QString::fromUtf8(type.decl().label),
                                   [this, type] { on_declared_step_(type); });
                       });

    // Advanced.
    create_action(
        ADVANCED_MAIN,
        {.text = QStringLiteral("Advanced"), .icon = ic.analyze_icon(), .location = L::MAIN_MENU});
    // The trailing 2 keeps these names distinct from those under Analyze and Prepare: PLOT2 and
    // PLOT show the same text and tooltip but are separate entries, each with its own handler.
    advanced_child(PLOT2, "Plot", ic.plot_icon(), plot_tip, na("Plot"));
    advanced_child(SQL2, "Query", ic.sql_icon(), sql_tip, na("Query"));
    advanced_child(CODE2, "Code", ic.code_icon(), code_tip, na("Code"));
    advanced_child(SNIPPET2, "Snippets", ic.snippets_icon(), snippets_tip, na("Snippets"));
    advanced_child(AI_ASSISTANT2, "Assistant", ic.ai_assistant_icon(), assistant_tip,
                   na("Assistant"));
    advanced_child(MODEL, "Model", ic.model_icon(),
                   QStringLiteral("Create AI/ML models to predict the unknown"), na("Model"),
                   QStringLiteral("Ctrl+M"));
    advanced_child(PREDICT, "Predict", ic.predict_icon(),
                   QStringLiteral("Predict the unknown using AI/ML models"), na("Predict"),
                   QStringLiteral("Ctrl+P"));

    // Steps.
    create_action(
        STEPS_MAIN,
        {.text = QStringLiteral("Steps"), .icon = ic.steps_icon(), .location = L::MAIN_MENU});
    // STEPS plays two roles: in the main menu it is a row under STEPS_MAIN, and on the toolbar it
    // is a button with a drop-down that is the parent of Undo, Redo and Logs. It therefore has to
    // be created after STEPS_MAIN and before those three.
    create_action(STEPS,
                  {.text = QStringLiteral("Steps"),
                   .icon = ic.steps_icon(),
                   .on_action = [this] { on_steps(); },
                   .location = L::BOTH,
                   .tooltip = QStringLiteral("View and update all the steps executed so far"),
                   .menu_parent_name = STEPS_MAIN,
                   .add_drop_down_menu_to_toolbar = true});
    child_of(
        STEPS_MAIN, STEPS, UNDO, "Undo", ic.undo_icon(), QStringLiteral("Undo last step"),
        [this] { on_undo(); }, QStringLiteral("Ctrl+Z"));
    child_of(
        STEPS_MAIN, STEPS, REDO, "Redo", ic.redo_icon(),
        QStringLiteral("Redo last step that was undone"), [this] { on_redo(); },
        QStringLiteral("Ctrl+Y"));
    // The log is grouped with the steps rather than with Activity, and opens through
    // on_activity_log instead of on_activity.
    child_of(STEPS_MAIN, STEPS, ACTIVITY_LOG, "Logs", ic.activity_log_icon(), std::nullopt,
             [this] { on_activity_log(); });

    // Activity.
    create_action(
        ACTIVITY_MAIN,
        {.text = QStringLiteral("Activity"), .icon = ic.activity_icon(), .location = L::MAIN_MENU});
    // Same double role as STEPS, here for the activity group. The button calls on_activity with no
    // arguments, whereas the rows below pass it a task.
    create_action(ACTIVITY, {.text = QStringLiteral("Activity"),
                             .icon = ic.activity_icon(),
                             .on_action = [this] { on_activity(); },
                             .location = L::BOTH,
                             .tooltip = QStringLiteral("Open / close activity pane to view system "
                                                       "logs and messages from all users"),
                             .shortcut = QStringLiteral("Ctrl+A"),
                             .menu_parent_name = ACTIVITY_MAIN,
                             .add_drop_down_menu_to_toolbar = true});
    // Builds the handler for one activity view. The inner lambda copies task and this, so it stays
    // valid after activity_task goes out of scope; capturing task by reference would leave it
    // dangling.
    const auto activity_task = [this](ColabTask task) {
        return [this, task] { on_activity(task, true); };
    };
    // Triggering this row calls on_activity(ColabTask::VIEW_COMMENTS, true). The other three rows
    // differ only in the task, so a new view needs just a ColabTask value and another row.
    child_of(ACTIVITY_MAIN, ACTIVITY, VIEW_USER_COMMENTS_ONLY, "View user comments only",
             ic.filter_to_show_icon(),
             QStringLiteral("View user comments only, eliminating system activities"),
             activity_task(ColabTask::VIEW_COMMENTS));
    child_of(ACTIVITY_MAIN, ACTIVITY, VIEW_SYSTEM_ACTIVITIES_ONLY, "View system activities only",
             ic.filter_to_show_icon(),
             QStringLiteral("View system activities only, eliminating user comments"),
             activity_task(ColabTask::VIEW_SYS_ALL_ACTIVITY));
    child_of(ACTIVITY_MAIN, ACTIVITY, VIEW_SYSTEM_ACTIVITY_ERRORS_ONLY,
             "View system activity errors only", ic.filter_to_remove_icon(),
             QStringLiteral("View system activities which are about errors only, eliminating all "
                            "other activities"),
             activity_task(ColabTask::VIEW_SYS_ERR_ACTIVITY));
    child_of(ACTIVITY_MAIN, ACTIVITY, VIEW_ALL_ACTIVITY_POPUP, "View all activities",
             ic.activity_icon(), QStringLiteral("View all activities without any filtering"),
             activity_task(ColabTask::VIEW_ALL));

    // Worker.
    create_action(
        CLOUD_WORKER_CONFIG_MAIN,
        {.text = QStringLiteral("Worker"), .icon = ic.cloud_icon(), .location = L::MAIN_MENU});
    // The toolbar side of the worker group. Its command name differs from the menu heading
    // CLOUD_WORKER_CONFIG_MAIN, and worker_child refers to both, so both must exist before the
    // first row.
    create_action(CLOUD_WORKER_CONFIG,
                  {.text = QStringLiteral("Worker"),
                   .icon = ic.cloud_icon(),
                   .on_action = na("Worker"),
                   .location = L::BOTH,
                   .tooltip = QStringLiteral("View and configure Worker and sampling settings"),
                   .menu_parent_name = CLOUD_WORKER_CONFIG_MAIN,
                   .add_drop_down_menu_to_toolbar = true});
    // This row and the next are alternatives for a page without a worker: on_reset_toolbar_actions
    // shows at most one of them, depending on whether the data can be loaded again from its
    // original connection.
    worker_child(UPLOAD_TO_CLOUD, "Upload To Worker", ic.upload_icon(),
                 QStringLiteral("Upload your local data to a Worker and start using advanced "
                                "features"),
                 na("Upload To Worker"));
    worker_child(LOAD_FROM_ORIGINAL, "Load fresh data", ic.database_icon(),
                 QStringLiteral("Load fresh data from its original source and re-apply steps"),
                 na("Load fresh data"));
    // The tool rows from here to Terminal are not named in on_reset_toolbar_actions, so its
    // override does not switch their visibility.
    worker_child(JUPYTER_LAB_WORKER_MENU, "Jupyter Lab", ic.jupyter_icon(),
                 QStringLiteral("Jupyter Lab. \nConsumes ~100MB RAM"), na("Jupyter Lab"));
    worker_child(VSCODE_WORKER_MENU, "Visual Studio Code", ic.vscode_icon(),
                 QStringLiteral("Visual Studio Code Platform. \nConsumes ~400MB RAM"),
                 na("Visual Studio Code"));
    worker_child(STREAMLIT_WORKER_MENU, "GenAI App", ic.streamlit_icon(),
                 QStringLiteral("View the GenAI App you are building.\nConsumes ~200MB RAM"),
                 na("GenAI App"));
    worker_child(PLOT_WORKER_MENU, "Plot", ic.plot_icon(), QStringLiteral("Open Plot to visualize"),
                 na("Plot"));
    worker_child(SPARKUI_WORKER_MENU, "Spark UI", ic.spark_square_icon(),
                 QStringLiteral("Open Spark UI"), na("Spark UI"));
    worker_child(DASKUI_WORKER_MENU, "Dask UI", ic.dask_icon(), QStringLiteral("Open Dask UI"),
                 na("Dask UI"));
    worker_child(MLFLOW_WORKER_MENU, "MLFlow", ic.mlflow_icon(), QStringLiteral("Open MLFlow UI"),
                 na("MLFlow"));
    worker_child(TERMINAL_WORKER_MENU, "Terminal", ic.ssh_icon(), QStringLiteral("Open Terminal"),
                 na("Terminal"));
    // The seven rows from here to VIEW_NODE_DETAILS are the ones listed in worker_rows, which ties
    // them to the presence of a node. A new row that makes sense only with a worker has to be
    // added to that list too, otherwise it is not hidden when there is none.
    worker_child(REFRESH_FROM_CLOUD, "Reload", ic.reload_icon(),
                 QStringLiteral("Get fresh data from Worker using sampling settings"),
                 na("Reload"));
    worker_child(REPLICATE, "Replicate", ic.replicate_icon(),
                 QStringLiteral("Replicate this tab using the same or different Worker and "
                                "sampling settings"),
                 na("Replicate"));
    worker_child(CHANGE_DATA_SOURCE, "Change Data Source", ic.database_icon(),
                 QStringLiteral("Change data source to read new data"), na("Change Data Source"));
    worker_child(CHANGE_SAMPLE_OPTIONS, "Change Sampling", ic.sample_icon(),
                 QStringLiteral("Change sampling settings to reload fresh data and re-execute "
                                "steps"),
                 na("Change Sampling"));
    worker_child(CHANGE_ENGINE, "Change Data Engine", ic.engine_icon(),
                 QStringLiteral("Change data processing engine to reload fresh data and "
                                "re-execute steps"),
                 na("Change Data Engine"));
    worker_child(CHANGE_NODE, "Change Worker", ic.cloud_icon(),
                 QStringLiteral("Change Worker to reload fresh data and re-execute steps"),
                 na("Change Worker"));
    worker_child(VIEW_NODE_DETAILS, "View Worker Details", ic.cloud_icon(),
                 QStringLiteral("View Worker instance, capacity and worker information"),
                 na("View Worker Details"));

    // Deploy.
    create_action(DEPLOY, {.text = QStringLiteral("Deploy"),
                           .icon = ic.deploy_icon(),
                           .on_action = na("Deploy"),
                           .location = L::BOTH,
                           .tooltip = QStringLiteral("Deploy your work to production and execute "
                                                     "data pipelines, build AI models, make "
                                                     "predictions etc."),
                           .menu_parent_name = STEPS_MAIN});

    // The cell popup.
    create_action(CELL_POPUP, {.location = L::POPUP});
    // CELL_POPUP, created just above, carries only a location: it has no text, icon or handler and
    // serves as the parent of these rows. cell_popup_menu later looks for that same entry to get
    // the menu.
    cell_child(CHANGE_VALUE, "Change Values", ic.change_value_icon(),
               QStringLiteral("Change this value to a new one for ALL cells in this column"),
               na("Change Values"));
    // The filter handlers pass no cell or value. table_ has to work out for itself which cell the
    // popup was opened on.
    cell_child(FILTER_TO_REMOVE, "Filter to remove cell value", ic.filter_to_remove_icon(),
               QStringLiteral("Filter and remove all rows with this value"),
               [this] { table_._on_filter_to_remove(); });
    cell_child(FILTER_TO_SHOW, "Filter to keep cell value", ic.filter_to_show_icon(),
               QStringLiteral("Filter to remove other values, and only show only this value"),
               [this] { table_._on_filter_to_show(); });
    // The suffixes give the comparison: L is <, LE is <=, G is > and GE is >=. Each has its own
    // table_ method, so the text, the tooltip and the method called must be kept in step.
    cell_child(FILTER_TO_SHOW_L, "Filter to keep <", ic.filter_to_show_icon(),
               QStringLiteral("Filter and only show rows less than this value"),
               [this] { table_._on_filter_to_show_l(); });
    cell_child(FILTER_TO_SHOW_LE, "Filter to keep <=", ic.filter_to_show_icon(),
               QStringLiteral("Filter and only show rows less than or equal to this value"),
               [this] { table_._on_filter_to_show_le(); });
    cell_child(FILTER_TO_SHOW_G, "Filter to keep >", ic.filter_to_show_icon(),
               QStringLiteral("Filter and only show rows greater than this value"),
               [this] { table_._on_filter_to_show_g(); });
    cell_child(FILTER_TO_SHOW_GE, "Filter to keep >=", ic.filter_to_show_icon(),
               QStringLiteral("Filter and only show rows greater than or equal to this value"),
               [this] { table_._on_filter_to_show_ge(); });
    cell_child(FILTER_IN_POPUP, "Filter menu", ic.filter_column_icon(),
               QStringLiteral("Open filter menu"), na("Filter menu"));

    // These calls stay at the end, after the last create_action. A handler can be swapped through
    // replace_action_handler_ only for an entry already in tab_action_list, and a missing name is
    // passed over silently.
    connect_data_prep_actions_first_();
    connect_data_prep_actions_second_();
    connect_worker_actions_();
}

// ---------------------------------------------------------------------------------------------
// Placement while the page is current

void WorksheetPage::insert_actions() {
    // The page's own entries go in first through the base class, then the table adds its own.
    Tab::insert_actions();
    table_.insert_actions();
}

void WorksheetPage::remove_actions() {
    Tab::remove_actions();
    // ui may be null, in which case only the base class's entries are removed. Insertion goes
    // through table_ while removal goes through ui, so a change to one side should be checked
    // against the other.
    if (ui)
        ui->remove_actions();
}

// Adjusts which worker rows can be seen for the page's current data source. The base class runs
// first, so the visibility set here is applied on top of whatever it did.
void WorksheetPage::on_reset_toolbar_actions(bool checked) {
    Tab::on_reset_toolbar_actions(checked);
    const bool loadable = _has_loadable_original_conn_conf();
    // Exactly one of the three flags is true. With a node, worker holds whatever loadable says.
    // Without a node, loadable selects reload, and otherwise desktop_only holds. For example, no
    // node and loadable true gives false, true, false: "Load fresh data" is shown, while "Upload
    // To Worker" and the worker rows are hidden.
    const bool desktop_only = !node && !loadable;
    const bool reload = !node && loadable;
    const bool worker = static_cast<bool>(node);
    // Order does not matter here, since the list is only searched for membership.
    static constexpr std::array worker_rows = {
        REFRESH_FROM_CLOUD,    REPLICATE,        CHANGE_DATA_SOURCE, CHANGE_NODE, CHANGE_ENGINE,
        CHANGE_SAMPLE_OPTIONS, VIEW_NODE_DETAILS};
    for (const TabActionPtr& a : tab_action_list) {
        if (a->command == UPLOAD_TO_CLOUD) {
            // Only popup_action is switched, and an entry that has none is left alone. The entry's
            // toolbar_action is not touched here, nor is it for the other rows.
            if (a->popup_action)
                a->popup_action->setVisible(desktop_only);
        } else if (a->command == LOAD_FROM_ORIGINAL) {
            if (a->popup_action)
                a->popup_action->setVisible(reload);
        } else if (std::find(worker_rows.cbegin(), worker_rows.cend(), a->command) !=
                   worker_rows.cend()) {
            if (a->popup_action)
                a->popup_action->setVisible(worker);
        } else if (a->command == ACTIVITY) {
            // wsm is tested first because it can be null. When nobody else has commented, this
            // branch leaves the icon as it is.
            if (wsm && wsm->has_others_comment_in_activities())
                change_action_icon(ACTIVITY, icons().activity_icon_with_comment());
        }
    }
}

// The column popup is not a menu of its own: it is the popup_menu held by the Prepare entry, so
// whatever is placed in that menu also shows up for columns. The result is null while DATA_PREP
// has no menu or is not in the list, so callers must check it.
QMenu* WorksheetPage::column_popup_menu() const {
    for (const TabActionPtr& a : tab_action_list)
        if (a->command == DATA_PREP && a->popup_menu)
            return a->popup_menu;
    return nullptr;
}

// Finds the menu of the CELL_POPUP entry and additionally requires its location to be POPUP. As
// with the column menu, the pointer still belongs to the entry's side, and null means that no such
// menu exists at the moment.
QMenu* WorksheetPage::cell_popup_menu() const {
    for (const TabActionPtr& a : tab_action_list)
        if (a->command == CELL_POPUP && a->location == TabActionLocation::POPUP && a->popup_menu)
            return a->popup_menu;
    return nullptr;
}

} // namespace quorvan
