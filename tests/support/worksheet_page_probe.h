// SPDX-License-Identifier: GPL-3.0-or-later
// How tests reach the worksheet page's and its widget tree's own members: a field comes back as
// a reference; a call forwards the test's arguments, so the member's own defaults hold.
#pragma once

#include "worksheet/worksheet_page.h"
#include "worksheet/worksheet_page_ui.h"

#include <concepts>
#include <type_traits>
#include <utility>

// A field of `Class` as a reference, of a changeable or a const object.
#define QVN_PROBE_FIELD(Class, name)                                                               \
    static auto& name(Class& o) {                                                                  \
        return o.name;                                                                             \
    }                                                                                              \
    static const auto& name(const Class& o) {                                                      \
        return o.name;                                                                             \
    }
// A member function of `Class` called on an object of it, const or not.
#define QVN_PROBE_CALL(Class, name)                                                                \
    template <class Obj, class... Args>                                                            \
    requires std::derived_from<std::remove_const_t<Obj>, Class>                                    \
    static decltype(auto) name(Obj& o, Args&&... args) {                                           \
        return o.name(std::forward<Args>(args)...);                                                \
    }

// A field or a member function of the part `part` of a `Class` object.
#define QVN_PROBE_PART_FIELD(Class, part, name)                                                    \
    static auto& name(Class& o) {                                                                  \
        return o.part.name;                                                                        \
    }                                                                                              \
    static const auto& name(const Class& o) {                                                      \
        return o.part.name;                                                                        \
    }
// The call site passes the page, not the part: with table_ and display_col_stats,
// display_col_stats(page, x) runs page.table_.display_col_stats(x). The requires clause therefore
// tests the page's type, and Obj is deduced as const for a const page, so the const has to come
// off before derived_from compares it. decltype(auto) hands back exactly what the member returns,
// so a reference stays a reference to the part's own data. A braced list such as {} cannot be
// deduced for Args; the caller has to write its type out.
#define QVN_PROBE_PART_CALL(Class, part, name)                                                     \
    template <class Obj, class... Args>                                                            \
    requires std::derived_from<std::remove_const_t<Obj>, Class>                                    \
    static decltype(auto) name(Obj& o, Args&&... args) {                                           \
        return o.part.name(std::forward<Args>(args)...);                                           \
    }

namespace quorvan {

// The generated paths of an export job, as its worker would have answered.
struct ExportCodeThreadProbe {
    // The reference is to the job's own list, so a test can put paths in place without running the
    // job, or look at what a run left there. It is good only as long as the job object lives.
    static QStringList& result_file_list(ExportCodeThread& job) { return job.result_file_list_; }
};

// Holds no state: each function is static, and those that work on a page take it as their first
// argument. Where a member is not public, access rests on friendship given to this exact name in
// this namespace, and a part such as table_ or saver_ has to grant it in its own class, since
// friendship with the page does not carry over. The field functions are ordinary functions, so a
// renamed field breaks the build of every test that includes this header. The call functions are
// templates, so a renamed method shows only in a test that calls it.
struct WorksheetPageProbe {
    // Command names of the page's catalogue.
    static constexpr TabCommand CELL_POPUP = WorksheetPage::CELL_POPUP;
    // These are compile-time copies of the page's constants, so each of them must itself be a
    // constant expression there. A command whose value changes is followed here after a rebuild,
    // while a renamed one stops the build.
    static constexpr TabCommand CHANGE_VALUE = WorksheetPage::CHANGE_VALUE;
    static constexpr TabCommand DATA_PREP = WorksheetPage::DATA_PREP;
    static constexpr TabCommand DEPLOY = WorksheetPage::DEPLOY;
    static constexpr TabCommand FILTER_IN_POPUP = WorksheetPage::FILTER_IN_POPUP;
    static constexpr TabCommand LOAD_FROM_ORIGINAL = WorksheetPage::LOAD_FROM_ORIGINAL;
    static constexpr TabCommand REPLICATE = WorksheetPage::REPLICATE;
    static constexpr TabCommand UPLOAD_TO_CLOUD = WorksheetPage::UPLOAD_TO_CLOUD;

    using NotAvailable = WorksheetPage::NotAvailable;

    // Needs no page, so a test can try answer texts without opening a window. Unlike the macro
    // calls, the parameter has a fixed type: whatever the test passes becomes a QString here,
    // before the page's function sees it.
    static QVariant change_value_answer(const QString& answer) {
        return WorksheetPage::change_value_answer(answer);
    }

    // The page's state and widgets.
    QVN_PROBE_FIELD(WorksheetPage, colab_widget)
    QVN_PROBE_FIELD(WorksheetPage, conn_conf)
    QVN_PROBE_FIELD(WorksheetPage, node_eng_conf)
    QVN_PROBE_FIELD(WorksheetPage, heart_beat_concurrent_failures)
    QVN_PROBE_FIELD(WorksheetPage, heart_beat_warned_user)
    QVN_PROBE_FIELD(WorksheetPage, initial_steps)
    QVN_PROBE_FIELD(WorksheetPage, keep_heart_beat_on)
    QVN_PROBE_FIELD(WorksheetPage, node)
    QVN_PROBE_PART_FIELD(WorksheetPage, saver_, save_conn_conf)
    QVN_PROBE_FIELD(WorksheetPage, tab_is_busy_label)
    QVN_PROBE_FIELD(WorksheetPage, ui)
    QVN_PROBE_FIELD(WorksheetPage, undo_step_list)

    // The worker's step job the page's runner holds.
    static QPointer<StepOnNodeThread> current_step_node_thread(const WorksheetPage& p) {
        // The step job belongs to the page's runner and not to the page, so a field macro on the
        // page would not reach it. The QPointer turns null once the job object is destroyed, so a
        // test that lets the event loop run can hold on to it and must check it again before each
        // use; a plain pointer would be left dangling. A null answer means that there is no live
        // job to look at.
        return p.runner_.worker_job();
    }

    // Loading, steps, changes, the worker heart beat, the activity pane and the commands.
    QVN_PROBE_CALL(WorksheetPage, _add_future_action)
    QVN_PROBE_CALL(WorksheetPage, _check_to_load_from_original_source)
    QVN_PROBE_CALL(WorksheetPage, connect_data_prep_actions_first_)
    QVN_PROBE_CALL(WorksheetPage, connect_data_prep_actions_second_)
    QVN_PROBE_CALL(WorksheetPage, _display_step_op_result)
    QVN_PROBE_CALL(WorksheetPage, _get_autosave_path)
    QVN_PROBE_CALL(WorksheetPage, _has_loadable_original_conn_conf)
    QVN_PROBE_CALL(WorksheetPage, _heart_beat_thread_finished)
    QVN_PROBE_CALL(WorksheetPage, _on_comment_entry)
    QVN_PROBE_CALL(WorksheetPage, _on_sort_asc)
    QVN_PROBE_CALL(WorksheetPage, _on_sort_desc)
    QVN_PROBE_CALL(WorksheetPage, _on_step_editor_dialog_ok)
    QVN_PROBE_CALL(WorksheetPage, _peek_at_future_action)
    QVN_PROBE_CALL(WorksheetPage, _pop_future_action)
    QVN_PROBE_CALL(WorksheetPage, _profile_compare_to_original)
    QVN_PROBE_CALL(WorksheetPage, _rename_column)
    QVN_PROBE_CALL(WorksheetPage, _reset_tab_name_with_edited_info)
    QVN_PROBE_CALL(WorksheetPage, _run_step)
    QVN_PROBE_CALL(WorksheetPage, _run_step_list)
    QVN_PROBE_CALL(WorksheetPage, _start_get_experiment_services)
    QVN_PROBE_CALL(WorksheetPage, _ws_ready_check)
    QVN_PROBE_CALL(WorksheetPage, activity_pane_entries)
    QVN_PROBE_CALL(WorksheetPage, activity_pane_visible)
    QVN_PROBE_CALL(WorksheetPage, check_and_confirm_non_sql_friendly_columns)
    QVN_PROBE_CALL(WorksheetPage, get_not_sql_friendly_cols)
    QVN_PROBE_CALL(WorksheetPage, heart_beat_next_starts_beat)
    QVN_PROBE_CALL(WorksheetPage, heart_beat_timer)
    QVN_PROBE_CALL(WorksheetPage, on_activity)
    QVN_PROBE_CALL(WorksheetPage, on_activity_log)
    QVN_PROBE_CALL(WorksheetPage, on_ai_assistant)
    QVN_PROBE_CALL(WorksheetPage, on_categorical_map)
    QVN_PROBE_CALL(WorksheetPage, on_change_value)
    QVN_PROBE_CALL(WorksheetPage, on_code)
    QVN_PROBE_CALL(WorksheetPage, on_convert_column_type)
    QVN_PROBE_CALL(WorksheetPage, on_filter)
    QVN_PROBE_CALL(WorksheetPage, on_formula)
    QVN_PROBE_CALL(WorksheetPage, on_graph)
    QVN_PROBE_CALL(WorksheetPage, on_group_by)
    QVN_PROBE_CALL(WorksheetPage, on_handle_missing)
    QVN_PROBE_CALL(WorksheetPage, on_join)
    QVN_PROBE_CALL(WorksheetPage, on_one_hot)
    QVN_PROBE_CALL(WorksheetPage, on_plot)
    QVN_PROBE_CALL(WorksheetPage, on_predict)
    QVN_PROBE_CALL(WorksheetPage, on_profile)
    QVN_PROBE_CALL(WorksheetPage, on_quick_pivot)
    QVN_PROBE_CALL(WorksheetPage, on_quick_stats)
    QVN_PROBE_CALL(WorksheetPage, on_redo)
    QVN_PROBE_CALL(WorksheetPage, on_rename_column)
    QVN_PROBE_CALL(WorksheetPage, on_snippets)
    QVN_PROBE_CALL(WorksheetPage, on_sort_column)
    QVN_PROBE_CALL(WorksheetPage, on_split_column)
    QVN_PROBE_CALL(WorksheetPage, on_declared_step_)
    QVN_PROBE_CALL(WorksheetPage, on_sql)
    QVN_PROBE_CALL(WorksheetPage, on_steps)
    QVN_PROBE_CALL(WorksheetPage, on_time_sample)
    QVN_PROBE_CALL(WorksheetPage, on_undo)
    QVN_PROBE_CALL(WorksheetPage, on_xl_prep)
    QVN_PROBE_CALL(WorksheetPage, show_tab_is_busy_msg)
    QVN_PROBE_CALL(WorksheetPage, ws_changed)

    // The table: widths, selection, column moves, the clicked cell, the statistics and the
    // histogram.
    QVN_PROBE_PART_FIELD(WorksheetPage, table_, action_filter_hist_show_low)
    QVN_PROBE_PART_FIELD(WorksheetPage, table_, col_stats_cache_list)
    QVN_PROBE_PART_FIELD(WorksheetPage, table_, last_displayed_row)
    QVN_PROBE_PART_FIELD(WorksheetPage, table_, last_hist_col_name)
    QVN_PROBE_PART_FIELD(WorksheetPage, table_, mini_hist)
    QVN_PROBE_PART_FIELD(WorksheetPage, table_, mini_hist_action)
    QVN_PROBE_PART_FIELD(WorksheetPage, table_, mini_hist_last_app_rows)
    QVN_PROBE_PART_FIELD(WorksheetPage, table_, mini_hist_last_worker_rows)
    QVN_PROBE_PART_FIELD(WorksheetPage, table_, table_cell_click_column_index)
    QVN_PROBE_PART_FIELD(WorksheetPage, table_, table_cell_click_row_index)
    QVN_PROBE_PART_CALL(WorksheetPage, table_, _display_status_bar_stats)
    QVN_PROBE_PART_CALL(WorksheetPage, table_, _get_selected_cell_info)
    QVN_PROBE_PART_CALL(WorksheetPage, table_, _on_table_cell_right_clicked)
    QVN_PROBE_PART_CALL(WorksheetPage, table_, _update_grid_model)
    QVN_PROBE_PART_CALL(WorksheetPage, table_, display_col_stats)
    QVN_PROBE_PART_CALL(WorksheetPage, table_, on_move_column_left)
    QVN_PROBE_PART_CALL(WorksheetPage, table_, on_move_column_right)
    QVN_PROBE_PART_CALL(WorksheetPage, table_, on_toggle_visible_column)
    QVN_PROBE_PART_CALL(WorksheetPage, table_, restore_column_widths)
    QVN_PROBE_PART_CALL(WorksheetPage, table_, selected_column_names)
    QVN_PROBE_PART_CALL(WorksheetPage, table_, store_column_widths)
    QVN_PROBE_PART_CALL(WorksheetPage, table_, unique_value_provider)

    // The worker link, the heart beat's pause and deploying.
    QVN_PROBE_FIELD(WorksheetPage, cloud_worker_config_dialogs)
    QVN_PROBE_PART_CALL(WorksheetPage, saver_, _generate_dag_flow)
    QVN_PROBE_PART_CALL(WorksheetPage, saver_, _generate_dagflow_details)
    QVN_PROBE_CALL(WorksheetPage, _get_existing_steps)
    QVN_PROBE_CALL(WorksheetPage, _long_running_node_task_finished)
    QVN_PROBE_CALL(WorksheetPage, _on_cloud_worker_config_clicked)
    QVN_PROBE_CALL(WorksheetPage, _on_cloud_worker_config_ok)
    QVN_PROBE_PART_CALL(WorksheetPage, saver_, _on_open_worker_file_with_notebook)
    QVN_PROBE_PART_CALL(WorksheetPage, saver_, _display_exported_code)
    QVN_PROBE_PART_CALL(WorksheetPage, saver_, _on_export_code_finished)
    QVN_PROBE_PART_CALL(WorksheetPage, saver_, _on_export_data_finished)
    QVN_PROBE_CALL(WorksheetPage, _reconfigure_worksheet)
    QVN_PROBE_CALL(WorksheetPage, _start_node_heart_beat_thread)
    QVN_PROBE_CALL(WorksheetPage, _starting_long_running_node_task)
    QVN_PROBE_CALL(WorksheetPage, on_ws_deploy)
    QVN_PROBE_CALL(WorksheetPage, sample_options)
    QVN_PROBE_CALL(WorksheetPage, start_cloud_worker_config_task)
    // Models: the links, the model command and the prediction step.
    QVN_PROBE_PART_FIELD(WorksheetPage, model_link_, active_model_build_task_model_config)
    QVN_PROBE_PART_FIELD(WorksheetPage, model_link_, experiment_services)
    QVN_PROBE_PART_FIELD(WorksheetPage, model_link_, building_model)
    QVN_PROBE_PART_FIELD(WorksheetPage, model_link_, model_build_starting)
    QVN_PROBE_PART_CALL(WorksheetPage, model_link_, build_predict_step_)
    QVN_PROBE_PART_CALL(WorksheetPage, model_link_, _get_experiment_service)
    QVN_PROBE_PART_CALL(WorksheetPage, model_link_, _get_time_frequency_from_steps)
    QVN_PROBE_CALL(WorksheetPage, _on_model)
    QVN_PROBE_PART_CALL(WorksheetPage, model_link_, _open_mlflow_ui)
    QVN_PROBE_PART_CALL(WorksheetPage, model_link_, _open_model_dir_in_jupyter)
    QVN_PROBE_PART_CALL(WorksheetPage, model_link_, _predict_time_series_extra_steps)
    QVN_PROBE_PART_CALL(WorksheetPage, model_link_, _view_experiment_result)
    QVN_PROBE_PART_CALL(WorksheetPage, model_link_, _visualize_after_predicting)
    template <class... Args> static auto _get_mlflow_exp_view_url(Args&&... args) {
        // A static member of the link's class, named through the class, so a test needs neither a
        // page nor its model_link_. The macros cannot serve here because their first argument is
        // always an object. With a plain auto return type the test gets a value of its own, even
        // where the member would return a reference; the macro calls, with decltype(auto), keep
        // the reference.
        return WorksheetModelLink::_get_mlflow_exp_view_url(std::forward<Args>(args)...);
    }
    // The arguments pass through with their value category kept: a temporary arrives as a
    // temporary and may be moved from, while a named variable arrives as an lvalue. Since the
    // return type is deduced from the body, a change of the member's result type needs no edit
    // here.
    template <class... Args> static auto _generate_plot_struct(Args&&... args) {
        return WorksheetModelLink::_generate_plot_struct(std::forward<Args>(args)...);
    }
    // No constraint guards the argument list, so a wrong count or type is reported from inside
    // this body and not at the test's own line. The cause is then in the test's call, to be
    // compared with the member's declaration in WorksheetModelLink.
    template <class... Args> static auto _model_column_matches_selected_columns(Args&&... args) {
        return WorksheetModelLink::_model_column_matches_selected_columns(
            std::forward<Args>(args)...);
    }
    // This one goes to WorksheetSaver, not to the model link as the three before it do. It is
    // static and takes no page, whereas the saver's other calls in this probe run on the saver_ of
    // the page they are given.
    template <class... Args> static auto _get_final_dag_flow_details(Args&&... args) {
        return WorksheetSaver::_get_final_dag_flow_details(std::forward<Args>(args)...);
    }
};

// Built from the same macros, but with WorksheetPageUI as the class they check, so an object of an
// unrelated type is turned away at compile time. For a field that is a pointer, a const object
// gives a pointer that cannot be set anew, though the widget behind it can still be changed; a
// non-const object lets a test replace the pointer itself.
struct WorksheetPageUIProbe {
    // The sizes are worked out from the two numbers alone, so a test can try any screen width
    // without a window or a real screen of that width. The types are spelled out, so a fraction
    // passed as the integer 1 becomes 1.0 here, and a width with decimals is cut to an int.
    static QList<int> initial_splitter_sizes(int screen_width, double left_fraction) {
        return WorksheetPageUI::initial_splitter_sizes(screen_width, left_fraction);
    }

    // The main window's parts and the histogram's click.
    QVN_PROBE_CALL(WorksheetPageUI, _on_mini_hist_qvn_click_handler)
    QVN_PROBE_CALL(WorksheetPageUI, statusbar)
    QVN_PROBE_CALL(WorksheetPageUI, tab_holder)
    QVN_PROBE_CALL(WorksheetPageUI, toolbar)

    // The rest of the tree and the toolbar group.
    QVN_PROBE_FIELD(WorksheetPageUI, left_section_v_layout)
    QVN_PROBE_FIELD(WorksheetPageUI, left_section_widget)
    QVN_PROBE_FIELD(WorksheetPageUI, main_v_layout)
    QVN_PROBE_FIELD(WorksheetPageUI, right_section_v_layout)
    QVN_PROBE_FIELD(WorksheetPageUI, splitter)
    QVN_PROBE_FIELD(WorksheetPageUI, table_view_font)
    QVN_PROBE_FIELD(WorksheetPageUI, toolbar_mini_hist_actions)
    QVN_PROBE_FIELD(WorksheetPageUI, toolbar_spacer_action)
    QVN_PROBE_FIELD(WorksheetPageUI, toolbar_spacer_right_most_action)
    QVN_PROBE_FIELD(WorksheetPageUI, vbox_layout)
};

} // namespace quorvan

#undef QVN_PROBE_FIELD
#undef QVN_PROBE_CALL
