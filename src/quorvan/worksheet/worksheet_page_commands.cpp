// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's data-preparation commands that users meet most: sort, filter, delete and
// rename, type change, formula, join, group by, time sample and missing values. Each checks
// everything first, then hands one complete step (or one list) to the step runner.
#include "worksheet/worksheet_page.h"

#include "dialogs/dialogs2_group_by.h"
#include "dialogs/dialogs_filter.h"
#include "dialogs/dialogs_formula.h"
#include "dialogs/dialogs_join.h"
#include "dialogs/dialogs_sort.h"
#include "dialogs/dialogs_time_sample.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "worksheet/grid_model.h"

#include <QAction>
#include <QDateTime>
#include <QInputDialog>
#include <QLineEdit>
#include <QTableView>

#include <algorithm>
#include <array>

namespace quorvan {

using quorvancore::Step;
using quorvancore::StepParam;
using quorvancore::StepParams;
using quorvancore::StepPtr;
using quorvancore::StepType;

namespace {

// Turns a user's command on the worksheet into a step and hands it to the step runner. A command
// first makes sure that the page is ready, then gathers the selection and the dialog's answers,
// and returns without touching the step list when something is missing or cancelled. Sorts and
// renames go through a shared helper that can swap the step list before the run and put it back if
// the run fails. The frame, the step list and the column views all belong to the worksheet
// manager's current worksheet, so they are read anew for each command.
constexpr int MAX_SORT_COLUMNS = 5;

// Gives each command a new step object. The pointer matters later: a run counts as successful when
// this very object is found in the worksheet's step list.
StepPtr make_step(StepType type, StepParams params) {
    return std::make_shared<Step>(type, std::move(params));
}

QStringList column_names(const quorvancore::WorksheetManager& wsm) {
    return wsm.ws()->df()->columns();
}

// Names come out in frame column order, so entry i here belongs to entry i of column_names.
// Grouping and time sampling walk both lists with one index and depend on that.
QStringList column_types(const quorvancore::WorksheetManager& wsm) {
    const auto df = wsm.ws()->df();
    QStringList out;
    for (int i = 0; i < df->columns().size(); ++i)
        out << df->dtype_name(i);
    return out;
}

// Matching on the start of the name covers all widths, so int64, uint8 and float32 are numeric,
// while bool, object and datetime64[ns] are not.
bool is_numeric_type(const QString& type) {
    return type.startsWith(QStringLiteral("int")) || type.startsWith(QStringLiteral("uint")) ||
           type.startsWith(QStringLiteral("float"));
}

// Tells data that the application holds itself from data that a Worker reads. The join uses it to
// keep both sides in the same place.
bool is_local_kind(quorvancore::QVNConn kind) {
    return kind == quorvancore::QVNConn::IN_MEMORY || kind == quorvancore::QVNConn::LOCAL_FILE;
}

} // namespace

void WorksheetPage::connect_data_prep_actions_first_() {
    // Some actions share a command, such as the filter action and its popup twin. Each entry is a
    // lambda that calls without arguments, so the commands' default parameters apply; a plain
    // sort_column therefore opens the dialog instead of sorting at once.
    const std::array<std::pair<QString, std::function<void()>>, 15> commands{{
        {QStringLiteral("sort_column"), [this] { on_sort_column(); }},
        {QStringLiteral("sort_asc"), [this] { _on_sort_asc(); }},
        {QStringLiteral("sort_desc"), [this] { _on_sort_desc(); }},
        {QStringLiteral("filter_column"), [this] { on_filter(); }},
        {QStringLiteral("filter_in_popup"), [this] { on_filter(); }},
        {QStringLiteral("delete_column"), [this] { on_delete_column(); }},
        {QStringLiteral("rename_column"), [this] { on_rename_column(); }},
        {QStringLiteral("convert_column_type"), [this] { on_convert_column_type(); }},
        {QStringLiteral("formula"), [this] { on_formula(); }},
        {QStringLiteral("join"), [this] { on_join(); }},
        {QStringLiteral("groupby_columns_data_prep"), [this] { on_group_by(); }},
        {QStringLiteral("groupby_columns_analyze"), [this] { on_group_by(); }},
        {QStringLiteral("time_sample_data_prep"), [this] { on_time_sample(); }},
        {QStringLiteral("time_sample_analyze"), [this] { on_time_sample(); }},
        {QStringLiteral("missing"), [this] { on_handle_missing(); }},
    }};
    for (const auto& [name, command] : commands)
        replace_action_handler_(name, command);
}

// Runs a step on top of a prepared list that may differ from the current one, and puts the current
// list back if the step does not make it in. Take a list of load, sort by A and filter, with a new
// sort by B: the prepared list is load and filter, the replay is filter and sort by B, and a
// failure brings back load, sort by A and filter.
void WorksheetPage::run_step_replacing_list_(StepPtr step, const QList<StepPtr>& prepared_step_list,
                                             std::function<void()> on_success,
                                             const QString& success_msg) {
    // The earlier list has to be copied before the prepared one is set, as it is both the fallback
    // after a failure and the measure of whether a replay is needed.
    const QList<StepPtr> earlier = wsm->ws()->step_list();
    wsm->ws()->set_step_list(prepared_step_list);
    // A failed run leaves the list as the run found it; the earlier steps then come back.
    auto finished = std::make_shared<QList<QMetaObject::Connection>>();
    // Both connections and the direct call at the end share this closure. The connection list sits
    // behind a shared pointer because the closure is made before the connections exist, and every
    // copy must see them.
    const auto settle = [this, step, earlier, prepared_step_list, finished, on_success] {
        for (const QMetaObject::Connection& c : *finished)
            disconnect(c);
        // The emptied list marks the run as settled, so the check at the end of the method does
        // not settle it a second time.
        finished->clear();
        const QList<StepPtr> now = wsm->ws()->step_list();
        // Steps are compared by pointer, so an equal looking step from an earlier command does not
        // count as success. The earlier list returns only while the prepared one is still in
        // place; a list that has been changed in the meantime is left alone.
        if (now.contains(step)) {
            if (on_success)
                on_success();
        } else if (now == prepared_step_list) {
            wsm->ws()->set_step_list(earlier);
        }
    };
    *finished << connect(this, &WorksheetPage::step_run_finished, this, settle)
              << connect(this, &WorksheetPage::node_steps_finished, this, settle);
    // With an unchanged list the frame already shows what the list gives, so the new step alone is
    // enough. The connections are made before this point, so that a run which finishes at once is
    // still noticed.
    if (prepared_step_list == earlier) {
        _run_step(step, false, success_msg);
    } else {
        // The frame still holds what the steps taken out did (an earlier sort's order of ties):
        // the list runs again from the load, so the page shows what its steps give.
        QList<StepPtr> replay = wsm->ws()->steps_without_load_step();
        // The prepared list is already set on the worksheet, so the replay holds its steps without
        // the load, and the new step comes last.
        replay << step;
        _run_step_list(replay, {.reset_steps = true, .success_msg = success_msg});
    }
    // Refused before any job started (a step that needs a Worker): nothing will finish.
    if (ready() && !finished->isEmpty())
        settle();
}

// Sorting.

void WorksheetPage::on_sort_column(bool quick_sort, bool quick_sort_is_ascending) {
    if (!_ws_ready_check())
        return;
    const QStringList selected = get_selected_columns(false);
    // Five columns pass and six are refused, for the quick sorts as well as for the dialog. The
    // message spells the limit out, so it has to change together with the constant.
    if (selected.size() > MAX_SORT_COLUMNS) {
        alert_box->error(QStringLiteral("Please select 5 or less columns to sort."),
                         {.user_error = true});
        return;
    }
    const QStringList all_columns = column_names(*wsm);
    QStringList columns;
    QVariantList ascending;
    if (quick_sort) {
        columns = selected;
        // The step expects one direction per column, so a quick sort repeats the same direction
        // for the whole selection.
        for (qsizetype i = 0; i < selected.size(); ++i)
            ascending << quick_sort_is_ascending;
    } else {
        SortDialog dialog(main_window_(), all_columns, selected);
        if (!dialog.exec())
            return;
        columns = dialog.selected_columns();
        for (bool asc : dialog.ascending())
            ascending << asc;
    }
    // A new sort takes the place of every earlier one instead of piling up behind it. Steps of
    // other types keep their order, and the new sort runs after them.
    QList<StepPtr> without_sorts;
    for (const StepPtr& s : wsm->ws()->step_list())
        if (!s || s->step_type != StepType::SORT)
            without_sorts << s;
    run_step_replacing_list_(make_step(StepType::SORT, {{StepParam::COLUMN_LIST, columns},
                                                        {StepParam::ASCENDING_LIST, ascending}}),
                             without_sorts);
}

void WorksheetPage::_on_sort_asc() {
    on_sort_column(true, true);
}

void WorksheetPage::_on_sort_desc() {
    on_sort_column(true, false);
}

// Filtering.

void WorksheetPage::on_filter() {
    if (!_ws_ready_check())
        return;
    // The clicked cell's column and value when columns are selected too, else the first
    // selected column in frame order.
    const QStringList selected = get_selected_columns(false);
    QString column;
    std::optional<quorvancore::Cell> value;
    // The clicked cell counts only while columns are selected; a column of -1 means that no cell
    // was clicked.
    if (!selected.isEmpty() && table_.clicked_cell_column() > -1) {
        const auto [cell_column, cell_value] = table_._get_selected_cell_info();
        column = cell_column.value_or(QString());
        // An empty cell reads as the missing-value word.
        value = cell_value.value_or(quorvancore::Cell::missing());
    } else {
        // This path leaves the value unset, so the dialog opens with a column at most. With
        // nothing selected the column name stays empty as well.
        for (const quorvancore::ColViewStat& view : wsm->ws()->col_view_stat_list())
            if (view.is_selected) {
                column = view.col_name;
                break;
            }
    }
    // The dialog asks for a column's unique values through this callback and gets them through the
    // receiver it passes in, so it needs no access to the grid itself.
    const auto provider = [this](const QString& col_name, int rows_to_return,
                                 const UniqueValueReceiver& receiver) {
        table_.unique_value_provider(col_name, rows_to_return, receiver);
    };
    FilterDialog dialog(main_window_(), provider, column, value, column_names(*wsm),
                        column_types(*wsm));
    if (!dialog.exec())
        return;
    const QString expression = dialog.filter_expression();
    // An accepted dialog can still give no expression, and then no filter step is added.
    if (expression.isEmpty())
        return;
    _run_step(make_step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, expression}}));
}

// Deleting and renaming columns.

void WorksheetPage::on_delete_column() {
    if (!_ws_ready_check())
        return;
    const QStringList cols = get_selected_columns();
    if (cols.isEmpty())
        return;
    // All selected columns go into one step, so they are deleted together and take one place in
    // the step list.
    _run_step(make_step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, cols}}));
}

void WorksheetPage::on_rename_column() {
    if (!_ws_ready_check())
        return;
    if (get_selected_columns().isEmpty())
        return;
    // The questions are asked here, before any step exists. Empty lists mean that every rename was
    // cancelled, left unchanged or refused.
    const auto [old_names, new_names] = _get_old_and_new_rename_col_names();
    if (old_names.isEmpty())
        return;
    // One rename and several renames are different step types with different parameters, hence the
    // two helpers.
    if (old_names.size() == 1)
        _rename_column(old_names.first(), new_names.first());
    else
        _rename_columns(old_names, new_names);
}

// Asks for a new name for each selected column in turn and returns two lists in which equal
// positions belong together. A cancelled, unchanged or refused name drops only its own column, so
// with A, B and C selected and B cancelled the lists still hold A and C.
std::pair<QStringList, QStringList> WorksheetPage::_get_old_and_new_rename_col_names() {
    const QStringList selected = get_selected_columns();
    QStringList old_col_name_list;
    QStringList new_col_name_list;
    for (const QString& current : selected) {
        bool ok = false;
        const QString new_name = QInputDialog::getText(
            main_window_(), QStringLiteral("Rename Column"), QStringLiteral("New Column Name:"),
            QLineEdit::Normal, current, &ok);
        if (!ok || new_name == current)
            continue;
        // Names already borne, and names given earlier in this command, are both taken.
        const QString lower = new_name.toLower();
        // The comparison ignores case, so with a column Price the name PRICE is refused for
        // another column. The views still carry the old names while the questions are asked, so a
        // name being given up counts as taken too, and A and B cannot be swapped in one command.
        const QList<quorvancore::ColViewStat> views = wsm->ws()->col_view_stat_list();
        bool taken = std::any_of(views.cbegin(), views.cend(), [&](const auto& view) {
            return view.col_name.toLower() == lower;
        });
        taken = taken || std::any_of(new_col_name_list.cbegin(), new_col_name_list.cend(),
                                     [&](const QString& n) { return n.toLower() == lower; });
        if (taken) {
            alert_box->error(QStringLiteral("Column name ") + new_name +
                                 QStringLiteral(" already exists."),
                             {.user_error = true});
            continue;
        }
        old_col_name_list << current;
        new_col_name_list << new_name;
    }
    Q_ASSERT(old_col_name_list.size() == new_col_name_list.size());
    return {old_col_name_list, new_col_name_list};
}

namespace {

// The view entries of the renamed columns keep their place, width and selection under their
// new names; the run itself only knows the frame's columns.
void rename_views(quorvancore::WorksheetManager& wsm, const QList<quorvancore::ColViewStat>& before,
                  const QStringList& old_names, const QStringList& new_names) {
    // Works on the views as they were before the run and replaces whatever the run made of them.
    // Going through the pairs one by one does not rename an entry twice, because a new name that
    // matches an existing column was refused earlier.
    QList<quorvancore::ColViewStat> views = before;
    for (qsizetype i = 0; i < old_names.size(); ++i)
        for (quorvancore::ColViewStat& view : views)
            if (view.col_name == old_names[i]) {
                view.col_name = new_names[i];
                break;
            }
    // The renamed views must be in place before the refresh, so that it works with the new names.
    wsm.ws()->set_col_view_stat_list(views);
    wsm.refresh_col_view_stat();
}

// Once the rename has run, the renamed columns' view entries take the new names and the grid
// is built again over them.
std::function<void()> after_rename(WorksheetPage* page, const QStringList& old_names,
                                   const QStringList& new_names) {
    // The views are copied when this function is called, which is while the arguments for the run
    // are being built and so before the rename starts. Taken inside the closure, they would
    // already be the views left by the run.
    const QList<quorvancore::ColViewStat> views_before = page->wsm->ws()->col_view_stat_list();
    return [page, views_before, old_names, new_names] {
        rename_views(*page->wsm, views_before, old_names, new_names);
        auto model = std::make_unique<QVNTM>(page->wsm->ws());
        // A Qt view does not own its model. The view therefore moves to the new model first, and
        // only then does the page replace the pointer it holds, so the old model is not released
        // while the view still shows it.
        page->table_view->setModel(model.get());
        page->grid_model = std::move(model);
    };
}

} // namespace

void WorksheetPage::_rename_column(const QString& old_col_name, const QString& new_col_name) {
    // Passing the current list as the prepared one means that nothing is taken out and only the
    // rename runs. The helper is used for its success callback, which must not touch the views
    // after a failed run.
    run_step_replacing_list_(
        make_step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, old_col_name},
                                            {StepParam::TO_COLUMN_NAME, new_col_name}}),
        wsm->ws()->step_list(), after_rename(this, {old_col_name}, {new_col_name}));
}

void WorksheetPage::_rename_columns(const QStringList& old_col_name_list,
                                    const QStringList& new_col_name_list) {
    Q_ASSERT(old_col_name_list.size() == new_col_name_list.size());
    // The step gets one map from old name to new name, which orders itself by old name. The views
    // are renamed from the two lists, so those must keep matching positions.
    QVariantMap mapping;
    for (qsizetype i = 0; i < old_col_name_list.size(); ++i)
        mapping.insert(old_col_name_list[i], new_col_name_list[i]);
    run_step_replacing_list_(
        make_step(StepType::RENAME_COLUMNS, {{StepParam::COLUMNS_DICT, mapping}}),
        wsm->ws()->step_list(), after_rename(this, old_col_name_list, new_col_name_list));
}

// Column types.

void WorksheetPage::on_convert_column_type() {
    if (!_ws_ready_check())
        return;
    const QString now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The order of the labels is tied to the indexes set below, where 0 is text and 4 is boolean.
    // The text before the bracket becomes the step's type value, so rewording a label changes what
    // the step receives.
    const QStringList labels{QStringLiteral("Text (ABC)"), QStringLiteral("Integer (123)"),
                             QStringLiteral("Decimal (123.45)"),
                             QStringLiteral("Date Time (%1)").arg(now),
                             QStringLiteral("Boolean (True/False)")};
    const QStringList selected = get_selected_columns(false);
    if (selected.isEmpty()) {
        alert_box->error(QStringLiteral("Please select column(s) to change data type."),
                         {.user_error = true});
        return;
    }
    const auto df = wsm->ws()->df();
    QList<StepPtr> steps;
    for (const QString& column : selected) {
        const QString type = df->dtype_name(static_cast<int>(df->columns().indexOf(column)));
        // Preselects the column's present type: uint8 gives 1, float64 gives 2 and datetime64[ns]
        // gives 3. A type that matches no case stays at 0, the text entry.
        int current = 0;
        if (type == QStringLiteral("object"))
            current = 0;
        else if (type.startsWith(QStringLiteral("int")) || type.startsWith(QStringLiteral("uint")))
            current = 1;
        else if (type.startsWith(QStringLiteral("float")))
            current = 2;
        else if (type.startsWith(QStringLiteral("datetime")))
            current = 3;
        else if (type == QStringLiteral("bool"))
            current = 4;
        bool ok = false;
        const QString chosen =
            QInputDialog::getItem(main_window_(), QStringLiteral("Convert Data Type"),
                                  QStringLiteral("[") + column + QStringLiteral("] new data type:"),
                                  labels, current, false, &ok);
        // Cancelling skips this column only; the questions go on for the rest of the selection.
        if (!ok)
            continue;
        // Cuts off the example and the space before it. In Integer (123) the bracket is at
        // position 8, so the first 7 characters remain, which is Integer; Date Time keeps its
        // inner space in the same way.
        const QString value = chosen.left(chosen.indexOf(QLatin1Char('(')) - 1);
        steps << make_step(StepType::CHANGE_COLUMN_TYPE,
                           {{StepParam::COLUMN_NAME, column}, {StepParam::COLUMN_TYPE, value}});
    }
    if (steps.isEmpty())
        return;
    // Nothing runs until all columns have been asked about, so the types offered above come from
    // the unchanged frame. The steps then run as one list.
    _run_step_list(steps);
}

// Formulas.

void WorksheetPage::on_formula() {
    if (!_ws_ready_check())
        return;
    // The dialog works on the current frame, which is why the page has to be ready before it
    // opens. The column name and the formula go into the step just as the dialog returns them.
    FormulaDialog dialog(main_window_(), wsm->ws()->df());
    if (!dialog.exec())
        return;
    const QString new_column = dialog.new_column_name();
    const QString formula = dialog.get_formula_text();
    _run_step(make_step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, new_column},
                                                {StepParam::FORMULA_EXPRESSION, formula}}));
}

// Joining another worksheet.

void WorksheetPage::on_join() {
    if (!_ws_ready_check())
        return;
    const WorksheetManagerList wsm_list = app_status().get_active_wsm_list();
    // The list of active worksheets includes this one, so a join needs at least two entries.
    if (wsm_list.size() < 2) {
        notifier().popup_error(QStringLiteral("Please open another worksheet to join with."),
                               {.user_error = true});
        return;
    }
    const QStringList selected = get_selected_columns(false);
    const std::optional<QString> preselect =
        selected.isEmpty() ? std::nullopt : std::optional<QString>(selected.first());
    JoinDialog dialog(main_window_(), tab_name(), wsm_list, preselect);
    if (!dialog.exec())
        return;
    const QString technique = dialog.join_technique();
    // Without an engine setting this stays empty, and the engine questions below are skipped.
    const std::optional<quorvancore::QVNEng> eng_type =
        node_eng_conf ? node_eng_conf->eng_type : std::nullopt;
    const auto ask = [this](const QString& title, const QString& msg) {
        return alert_box->question(msg, {.title = title,
                                         .buttons = AlertBox::Yes | AlertBox::No,
                                         .default_button = AlertBox::No}) == AlertBox::Yes;
    };
    // A right join is questioned only for the two RAPIDS engines. No is the default button, so
    // confirming by habit stops the command.
    if (technique == QStringLiteral("right") && eng_type &&
        (*eng_type == quorvancore::QVNEng::RAPIDS ||
         *eng_type == quorvancore::QVNEng::RAPIDS_DASK) &&
        !ask(QStringLiteral("Right Join?"),
             eng_type->name() +
                 QStringLiteral(" might not execute right join..\n\nWould you like to try it "
                                "anyways?")))
        return;
    // A cross join pairs every left row with every right row and has no key, so the checks for key
    // columns are left out for it.
    const bool cross = technique == QStringLiteral("cross");
    QString left_key = dialog.left_column().value_or(QString());
    QString right_key = dialog.right_column().value_or(QString());
    if (left_key.isEmpty() && !cross) {
        notifier().popup_error(QStringLiteral("Please select left worksheet column to join on"),
                               {.user_error = true});
        return;
    }
    if (right_key.isEmpty() && !cross) {
        notifier().popup_error(QStringLiteral("Please select right worksheet column to join on"),
                               {.user_error = true});
        return;
    }
    QString suffix = dialog.suffix();
    if (suffix.isEmpty())
        suffix = QStringLiteral("_right");
    const bool add_summary = dialog.add_summary();
    if (cross) {
        // Engines other than PANDAS and AUTO bring up an extra question, so such a user confirms
        // twice: once for the engine and once for the size.
        if (eng_type && *eng_type != quorvancore::QVNEng::PANDAS &&
            *eng_type != quorvancore::QVNEng::AUTO &&
            !ask(QStringLiteral("Cross Join?"),
                 eng_type->name() + QStringLiteral(" engine might not execute Cross (Cartesian) "
                                                   "join\n\nWould you like to try it anyways?")))
            return;
        // The dialog may still hold columns chosen before the technique was changed, and these
        // must not travel with the step. The size question matters because the counts multiply:
        // 1,000 left rows and 5,000 right rows give 5,000,000.
        left_key.clear();
        right_key.clear();
        if (!ask(QStringLiteral("Cross Join?"),
                 QStringLiteral("Cross (Cartesian) join is rarely used and will result in:\n( "
                                "left rows count x right row count )\nnumber of rows, and quite "
                                "often it will be too big to fit in memory.\n\nWould you like to "
                                "continue with cross join operation?")))
            return;
    }
    const std::optional<QString> right_name = dialog.right_tab_name();
    if (!right_name) {
        notifier().popup_error(QStringLiteral("Please select a worksheet to join with."),
                               {.user_error = true});
        return;
    }
    quorvancore::ConnConfPtr right_conf;
    QString right_uuid;
    quorvancore::DataFramePtr right_df;
    quorvancore::CloudNodePtr right_node;
    // Looks for the worksheet by the tab name picked in the dialog and stops at the first match
    // that has a source. A match without one is passed over, and if no other turns up the
    // configuration stays empty and the command ends below.
    for (const quorvancore::WorksheetManagerPtr& other : wsm_list) {
        if (!other || other->tab_name() != *right_name || !other->ws())
            continue;
        const quorvancore::WorksheetPtr ws = other->ws();
        right_uuid = ws->ws_uuid;
        // The original frame is preferred and the current one is the fallback. It is used only
        // when the data has to travel with the step.
        right_df = ws->original_df() ? ws->original_df() : ws->df();
        right_node = other->node();
        QVariant source;
        // An export comes first, so the join reads the exported data. Otherwise the source is that
        // of the first load step.
        if (ws->export_data_step) {
            source = ws->export_data_step->step_params.value(StepParam::CONN_CONF);
        } else {
            for (const StepPtr& s : ws->step_list())
                if (s && s->step_type == StepType::LOAD) {
                    source = s->step_params.value(StepParam::CONN_CONF);
                    break;
                }
        }
        if (!source.isValid() || source.isNull())
            continue;
        // A source the SDK cannot read is no user's mistake: it leaves the command.
        right_conf = quorvancore::ConnConfFactory::create_or_get(source);
        break;
    }
    if (!right_conf) {
        notifier().popup_error(QStringLiteral("The data of worksheet ") + *right_name +
                                   QStringLiteral(" cannot be read for the join: it has no "
                                                  "source that can be read again."),
                               {.user_error = true});
        return;
    }
    // Both sides have to be local or both have to come from a Worker. The two mixed cases are
    // refused separately, because the message names the side that has to be uploaded.
    const bool left_local = is_local_kind(conn_conf->conn_type());
    const bool right_local = is_local_kind(right_conf->conn_type());
    if (!left_local && right_local) {
        notifier().popup_error(
            QStringLiteral("Since Left worksheet is loaded using a Worker, Right worksheet also "
                           "needs to be read using Worker.\n\nPlease consider temporarily "
                           "uploading the file to a Worker location. Such as: Worker file, S3 "
                           "etc."),
            {.user_error = true});
        return;
    }
    if (left_local && !right_local) {
        notifier().popup_error(
            QStringLiteral("Since Right worksheet is loaded using a Worker, left worksheet also "
                           "needs to be read using Worker.\n\nPlease consider temporarily "
                           "uploading it to a Worker location. Such as: Worker file, S3 etc."),
            {.user_error = true});
        return;
    }
    // The worker that runs the join reads the other worksheet's file at its path: another
    // worker's file there would be joined in its place.
    if (!left_local && node && right_node && node->instance_id() != right_node->instance_id() &&
        !right_conf->file_path_attr().value_or(QString()).isEmpty()) {
        // This applies only when both nodes are known, their instance ids differ and the right
        // source has a file path. A source without a path is let through, since there is no file
        // to mix up.
        notifier().popup_error(
            QStringLiteral("Worksheet %1 reads its file on %2 and this worksheet "
                           "runs on %3, so they cannot be joined: please open "
                           "both worksheets on one Worker.")
                .arg(*right_name, right_node->name(), node->name()),
            {.user_error = true});
        return;
    }
    // A local file's data travels with the step instead of being read from the file again.
    if (right_conf->conn_type() == quorvancore::QVNConn::LOCAL_FILE)
        right_conf = std::make_shared<quorvancore::InMemoryConnConf>(right_conf->ws_uuid, right_df);
    StepPtr step =
        make_step(StepType::JOIN, {{StepParam::CONN_CONF, QVariant::fromValue(right_conf)},
                                   {StepParam::RIGHT_WS_UUID, right_uuid},
                                   {StepParam::RIGHT_WS_NAME, *right_name},
                                   {StepParam::LEFT_KEY_COLUMN_NAME, left_key},
                                   {StepParam::RIGHT_KEY_COLUMN_NAME, right_key},
                                   {StepParam::JOIN_TECHNIQUE, technique},
                                   {StepParam::JOIN_SUFFIX_FOR_OVERLAP, suffix},
                                   {StepParam::JOIN_SUMMARY_COLUMN, add_summary}});
    // The engine setting is added only when there is one, so the step carries no empty entry for
    // it.
    if (node_eng_conf)
        step->step_params[StepParam::NODE_ENG_CONF] = QVariant::fromValue(node_eng_conf);
    _run_step(step, false,
              QStringLiteral("Join ") + wsm->tab_name() + QStringLiteral(" with ") + *right_name +
                  QStringLiteral(" finished."));
    notifier().show_status_bar(QStringLiteral("Starting join ") + wsm->tab_name() +
                               QStringLiteral(" with ") + *right_name);
}

// Grouping.

void WorksheetPage::on_group_by() {
    if (!_ws_ready_check())
        return;
    const QStringList all_columns = column_names(*wsm);
    const QStringList types = column_types(*wsm);
    QStringList numeric;
    // Relies on names and types having the same order, and offers only numeric columns to the
    // dialog as its second list.
    for (qsizetype i = 0; i < all_columns.size(); ++i)
        if (is_numeric_type(types[i]))
            numeric << all_columns[i];
    GroupByDialog dialog(main_window_(), all_columns, numeric);
    if (!dialog.exec())
        return;
    const auto [group_by, aggregations] = dialog.get_dialog_output();
    if (group_by.isEmpty()) {
        alert_box->error(QStringLiteral("Please select one or more columns to group by."),
                         {.user_error = true});
        return;
    }
    if (aggregations.isEmpty()) {
        alert_box->error(QStringLiteral("Please select one or more columns to summarize "
                                        "(aggregate)."),
                         {.user_error = true});
        return;
    }
    // Both parts are known to be filled at this point. The aggregations are converted by the step
    // class itself, so that they are stored in the form it uses.
    StepPtr step =
        make_step(StepType::GROUP_BY,
                  {{StepParam::COLUMN_LIST, group_by},
                   {StepParam::GROUP_BY_AGG_DICT, Step::aggregations_value(aggregations)}});
    const auto options = sample_options();
    // Both sample sizes must be known and the Worker's must be strictly larger. With 100,000 rows
    // there and 10,000 here the grouping runs on the Worker and covers more data; with equal sizes
    // the step is left as it is.
    if (node && options && options->sample_size_worker && options->sample_size_app &&
        *options->sample_size_worker > *options->sample_size_app) {
        notifier().show_status_bar(
            QStringLiteral("Waiting for group by result from Worker since it has more rows.."));
        step->run_on_node = true;
    }
    _run_step(step);
}

// Time sampling.

void WorksheetPage::on_time_sample(const QStringList& initial_selected_col_list,
                                   bool visualize_now_checked) {
    // The model build calls this too; a busy worksheet must not take a step from either.
    if (!_ws_ready_check())
        return;
    const QStringList all_columns = column_names(*wsm);
    const QStringList types = column_types(*wsm);
    QStringList date_columns;
    QStringList numeric_columns;
    // The date test comes first and looks anywhere in the type name, so datetime64[ns] lands with
    // the dates. Columns that are neither dates nor numbers are not offered.
    for (qsizetype i = 0; i < all_columns.size(); ++i) {
        if (types[i].contains(QStringLiteral("date")))
            date_columns << all_columns[i];
        else if (is_numeric_type(types[i]))
            numeric_columns << all_columns[i];
    }
    // A summary over time needs a column of each kind, so both checks come before the dialog,
    // which could not be filled in otherwise.
    if (date_columns.isEmpty()) {
        alert_box->warning(QStringLiteral("No date columns detected.\n\nYou need at least one "
                                          "date column to calculate time sampled summary."));
        return;
    }
    if (numeric_columns.isEmpty()) {
        alert_box->warning(QStringLiteral("No numeric columns detected.\n\nYou need at least one "
                                          "numeric column calculate the time sampled summary "
                                          "for."));
        return;
    }
    // Columns given by the caller win over the selection in the grid, which is read only when the
    // caller gives none.
    const QStringList preselect = !initial_selected_col_list.isEmpty()
                                      ? initial_selected_col_list
                                      : get_selected_columns(false, true);
    TimeSampleDialog dialog(main_window_(), date_columns, numeric_columns, preselect,
                            visualize_now_checked);
    if (!dialog.exec())
        return;
    const QString date_column = dialog.date_column_name();
    if (date_column.isEmpty()) {
        notifier().popup_error(QStringLiteral("Please select date column"), {.user_error = true});
        return;
    }
    const QString summary_column = dialog.summary_column_name();
    if (summary_column.isEmpty()) {
        notifier().popup_error(QStringLiteral("Please select a column"), {.user_error = true});
        return;
    }
    const QString agg_method = dialog.agg_method();
    const QString frequency = dialog.frequency().value_or(QString());
    // The plot is queued before the step is started, so that it is already waiting when the run
    // finishes. The outer list holds a single layer, and that layer is a list of name and value
    // pairs for type, x and y.
    if (dialog.visualize_now()) {
        const QVariantList layer{QVariantList{QStringLiteral("type"), QStringLiteral("plot")},
                                 QVariantList{QStringLiteral("x"), date_column},
                                 QVariantList{QStringLiteral("y"), summary_column}};
        _add_future_action(FutureAction(
            FutureActionType::VISUALIZE_PLOT,
            QVariantMap{{QStringLiteral("layer_struct"), QVariantList{QVariant(layer)}}}));
    }
    _run_step(
        make_step(StepType::TIME_SAMPLE, {{StepParam::TIME_SAMPLE_DATE_COL, date_column},
                                          {StepParam::TIME_SAMPLE_SUMMARY_COL, summary_column},
                                          {StepParam::TIME_SAMPLE_AGG_METHOD, agg_method},
                                          {StepParam::TIME_SAMPLE_FREQUENCY, frequency}}));
}

// Missing values.

void WorksheetPage::on_handle_missing() {
    if (!_ws_ready_check())
        return;
    const QStringList selected = get_selected_columns(false);
    // This default is what the path without a selection uses, since that path offers deleting rows
    // and nothing else.
    QString technique = QStringLiteral("delete");
    QVariant custom_value;
    if (selected.isEmpty()) {
        // Yes is the default button here, unlike in the join's questions. Both questions must be
        // answered with Yes before rows are deleted for the whole worksheet.
        const auto yes = [this](const QString& title, const QString& msg) {
            return alert_box->question(msg, {.title = title,
                                             .buttons = AlertBox::Yes | AlertBox::No,
                                             .default_button = AlertBox::Yes}) == AlertBox::Yes;
        };
        if (!yes(QStringLiteral("Handle missing for all columns?"),
                 QStringLiteral("No column selected. \n\nWould you like to handle missing values "
                                "for all columns?")))
            return;
        if (!yes(QStringLiteral("Delete missing?"),
                 QStringLiteral("Would you like to delete all rows that have missing values?"))) {
            alert_box->information(
                QStringLiteral("Since no technique is selected missing values will not be "
                               "handled.\nPlease select individual columns and try again"),
                {.title = QStringLiteral("No method selected")});
            return;
        }
    } else {
        const QStringList labels{
            QStringLiteral("Delete rows with missing values"),
            QStringLiteral("Replace missing values with column average"),
            QStringLiteral("Replace missing values with column minimum"),
            QStringLiteral("Replace missing values with column maximum"),
            QStringLiteral("Replace missing values with a custom value"),
            QStringLiteral("Polynomial interpolation (needs to be sorted in natural order)")};
        bool ok = false;
        const QString label = QInputDialog::getItem(
            main_window_(), QStringLiteral("Handle missing values"),
            QStringLiteral("Please select technique:"), labels, 0, false, &ok);
        const QString lower = label.toLower();
        // The first keyword found in the label becomes the technique, so Replace missing values
        // with column minimum gives minimum. Each label has to contain exactly one of these words,
        // which must be kept in mind when a label is reworded.
        for (const char* keyword :
             {"delete", "average", "minimum", "maximum", "polynomial", "custom"})
            if (lower.contains(QLatin1String(keyword))) {
                technique = QLatin1String(keyword);
                break;
            }
        // The second question writes to the same flag, so the single check below covers a cancel
        // in either dialog. The value is passed on as text, with 0 offered as a start.
        if (ok && technique == QStringLiteral("custom"))
            custom_value = QInputDialog::getText(
                main_window_(), QStringLiteral("Handle missing values"),
                QStringLiteral("Please enter a custom value to replace missing values with:"),
                QLineEdit::Normal, QStringLiteral("0"), &ok);
        if (!ok)
            return;
    }
    // An empty column list stands for the whole worksheet, as agreed in the questions above. The
    // custom value stays a null variant for the other techniques.
    StepPtr step = make_step(StepType::HANDLE_MISSING,
                             {{StepParam::HANDLE_MISSING_TECHNIQUE, technique},
                              {StepParam::COLUMN_LIST, selected},
                              {StepParam::HANDLE_MISSING_CUSTOM_VALUE, custom_value}});
    if (technique == QStringLiteral("polynomial")) {
        // Interpolation runs on the worksheet's Worker only; without one the command ends with
        // the offer to upload, and is given again there.
        if (!ensure_worker_for_command_())
            return;
        step->run_on_node = true;
    }
    _run_step(step);
}

} // namespace quorvan
