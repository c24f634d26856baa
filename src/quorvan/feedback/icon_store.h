// SPDX-License-Identifier: GPL-3.0-or-later
// The application's named icons, built from the resource tree for the desktop's light or dark
// colour scheme, and the icons of connection kinds and regions.
//
// Every named icon is read through a member function of its catalogue name:
// `icons_glbl().open_icon()`, `icons_glbl().folder_mini_icon()`. Eager icons are rebuilt by
// each reset_icons(); lazy icons are built on their first read after a reset and kept until the
// next one. Reading any named icon before the first reset_icons() throws SystemError naming it.
// GUI thread only.
#pragma once

#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"

#include <QIcon>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace log_manager {
// A declaration is enough here because logger() returns a reference; code that logs through it
// needs the full class from the log manager's header.
class Logger;
}

namespace quorvan {

// Eager icons: X(name, light-scheme file, dark-scheme file or "").
#define QVN_EAGER_ICONS(X)                                                                         \
    X(quorvan_icon, ":/rc/img/quorvan_32_32.png", "")                                              \
    X(quorvan_mini_icon, ":/rc/img/mini/quorvan.png", "")                                          \
    X(open_icon, ":/rc/img/toolbar/open.png", "")                                                  \
    X(save_icon, ":/rc/img/toolbar/save.png", "")                                                  \
    X(export_data_icon, ":/rc/img/toolbar/export.png", "")                                         \
    X(close_icon, ":/rc/img/toolbar/close.png", "")                                                \
    X(cloud_icon, ":/rc/img/toolbar/cloud.png", "")                                                \
    X(cloud_details_icon, ":/rc/img/toolbar/cloud-details.png", "")                                \
    X(explore_icon, ":/rc/img/toolbar/explore.png", "")                                            \
    X(settings_icon, ":/rc/img/toolbar/settings.png", "")                                          \
    X(help_icon, ":/rc/img/toolbar/help.png", "")                                                  \
    X(txt_icon, ":/rc/img/mini/abc.png", ":/rc/img/mini/abc_dark.png")                             \
    X(int_icon, ":/rc/img/mini/hashtag.png", ":/rc/img/mini/hashtag_dark.png")                     \
    X(float_icon, ":/rc/img/mini/hashtag2.png", ":/rc/img/mini/hashtag2_dark.png")                 \
    X(date_icon, ":/rc/img/mini/clock.png", ":/rc/img/mini/clock_dark.png")                        \
    X(bool_icon, ":/rc/img/mini/check.png", ":/rc/img/mini/check_dark.png")                        \
    X(exp_conn_visible_icon, ":/rc/img/other/exp_divider_light_left.png",                          \
      ":/rc/img/other/exp_divider_dark_left.png")                                                  \
    X(exp_conn_invisible_icon, ":/rc/img/other/exp_divider_light_right.png",                       \
      ":/rc/img/other/exp_divider_dark_right.png")

// Lazy icons, in declaration order: X(name, light-scheme file, dark-scheme file or "").
#define QVN_LAZY_ICONS(X)                                                                          \
    X(err_icon, ":/rc/img/error.png", "")                                                          \
    X(analyze_icon, ":/rc/img/toolbar/analyze.png", "")                                            \
    X(graph_icon, ":/rc/img/toolbar/line-chart.png", "")                                           \
    X(data_prep_icon, ":/rc/img/toolbar/prepare.png", "")                                          \
    X(back_icon, ":/rc/img/toolbar/back.png", "")                                                  \
    X(steps_icon, ":/rc/img/toolbar/steps.png", "")                                                \
    X(delete_columns_icon, ":/rc/img/toolbar/delete_column.png", "")                               \
    X(rename_columns_icon, ":/rc/img/toolbar/rename_column.png", "")                               \
    X(join_icon, ":/rc/img/toolbar/join.png", "")                                                  \
    X(activity_log_icon, ":/rc/img/toolbar/activity_log.png", "")                                  \
    X(formula_icon, ":/rc/img/toolbar/function.png", "")                                           \
    X(groupby_columns_icon, ":/rc/img/toolbar/tree.png", "")                                       \
    X(split_column_icon, ":/rc/img/toolbar/split_column.png", "")                                  \
    X(move_left_column_icon, ":/rc/img/toolbar/move_left.png", "")                                 \
    X(move_right_column_icon, ":/rc/img/toolbar/move_right.png", "")                               \
    X(one_hot_icon, ":/rc/img/toolbar/one_hot.png", "")                                            \
    X(categorical_map_icon, ":/rc/img/toolbar/categorical.png", "")                                \
    X(missing_icon, ":/rc/img/toolbar/missing.png", "")                                            \
    X(convert_column_type_icon, ":/rc/img/toolbar/convert-type.png", "")                           \
    X(copy_icon, ":/rc/img/toolbar/copy.png", "")                                                  \
    X(paste_icon, ":/rc/img/toolbar/paste.png", "")                                                \
    X(delete_icon, ":/rc/img/toolbar/delete.png", "")                                              \
    X(reload_icon, ":/rc/img/toolbar/refresh.png", "")                                             \
    X(launch_icon, ":/rc/img/toolbar/launch.png", "")                                              \
    X(start_icon, ":/rc/img/toolbar/play.png", "")                                                 \
    X(start_orange_icon, ":/rc/img/toolbar/play_orange.png", "")                                   \
    X(restart_icon, ":/rc/img/toolbar/restart.png", "")                                            \
    X(reset_icon, ":/rc/img/toolbar/reset.png", "")                                                \
    X(stop_icon, ":/rc/img/toolbar/stop.png", "")                                                  \
    X(terminate_icon, ":/rc/img/toolbar/terminate.png", "")                                        \
    X(node_log_icon, ":/rc/img/toolbar/activity_log.png", "")                                      \
    X(replicate_icon, ":/rc/img/toolbar/replicate.png", "")                                        \
    X(ssh_icon, ":/rc/img/toolbar/ssh.png", "")                                                    \
    X(toggle_visible_column_icon, ":/rc/img/toolbar/hide_column.png", "")                          \
    X(filter_column_icon, ":/rc/img/toolbar/filter.png", "")                                       \
    X(filter_to_show_icon, ":/rc/img/mini/filter_green.png", "")                                   \
    X(filter_to_remove_icon, ":/rc/img/mini/filter_red.png", "")                                   \
    X(sort_column_icon, ":/rc/img/toolbar/sort.png", "")                                           \
    X(sort_asc_icon, ":/rc/img/mini/sort_asc.png", "")                                             \
    X(sort_desc_icon, ":/rc/img/mini/sort_desc.png", "")                                           \
    X(change_value_icon, ":/rc/img/mini/pencil.png", "")                                           \
    X(undo_icon, ":/rc/img/mini/undo.png", "")                                                     \
    X(redo_icon, ":/rc/img/mini/redo.png", "")                                                     \
    X(profile_icon, ":/rc/img/toolbar/profile.png", "")                                            \
    X(quick_stats_icon, ":/rc/img/toolbar/bellcurve.png", "")                                      \
    X(quick_pivot_icon, ":/rc/img/toolbar/pivot-table.png", "")                                    \
    X(model_icon, ":/rc/img/toolbar/model.png", "")                                                \
    X(predict_icon, ":/rc/img/toolbar/predict.png", "")                                            \
    X(sql_icon, ":/rc/img/toolbar/sql.png", "")                                                    \
    X(code_icon, ":/rc/img/logos/python_logo.svg", "")                                             \
    X(plot_icon, ":/rc/img/toolbar/plot.png", "")                                                  \
    X(snippets_icon, ":/rc/img/toolbar/snippets.png", "")                                          \
    X(ai_assistant_icon, ":/rc/img/toolbar/ai_assistant.png", "")                                  \
    X(deploy_icon, ":/rc/img/toolbar/deploy.png", "")                                              \
    X(model_api_icon, ":/rc/img/toolbar/model-api.png", "")                                        \
    X(xl_prep_icon, ":/rc/img/toolbar/excel.png", "")                                              \
    X(test_icon, ":/rc/img/toolbar/play.png", "")                                                  \
    X(checked_icon, ":/rc/img/toolbar/checked.png", "")                                            \
    X(cancel_icon, ":/rc/img/toolbar/cancel.png", "")                                              \
    X(upload_icon, ":/rc/img/toolbar/upload.png", "")                                              \
    X(download_icon, ":/rc/img/toolbar/download.png", "")                                          \
    X(run_script_icon, ":/rc/img/toolbar/script.png", "")                                          \
    X(new_folder_icon, ":/rc/img/toolbar/new_folder.png", "")                                      \
    X(install_driver_icon, ":/rc/img/toolbar/install_driver.png", "")                              \
    X(jupyter_icon, ":/rc/img/logos/jupyter_logo.svg", "")                                         \
    X(mlflow_icon, ":/rc/img/logos/mlflow_logo.svg", "")                                           \
    X(airflow_icon, ":/rc/img/logos/airflow_logo.svg", "")                                         \
    X(grafana_icon, ":/rc/img/logos/grafana_logo.png", "")                                         \
    X(spark_icon, ":/rc/img/logos/spark_logo.svg", "")                                             \
    X(spark_square_icon, ":/rc/img/logos/spark_square_logo.png", "")                               \
    X(dask_icon, ":/rc/img/logos/dask_logo.svg", "")                                               \
    X(streamlit_icon, ":/rc/img/logos/streamlit.svg", "")                                          \
    X(vscode_icon, ":/rc/img/logos/vscode.svg", "")                                                \
    X(table_mini_icon, ":/rc/img/mini/table_black.png", ":/rc/img/mini/table_white.png")           \
    X(xl_mini_icon, ":/rc/img/mini/excel.png", "")                                                 \
    X(folder_mini_icon, ":/rc/img/mini/folder.png", "")                                            \
    X(notebook_mini_icon, ":/rc/img/mini/notebook.png", "")                                        \
    X(script_mini_icon, ":/rc/img/mini/script.png", "")                                            \
    X(python_mini_icon, ":/rc/img/logos/python_logo.svg", "")                                      \
    X(other_mini_icon, ":/rc/img/mini/other.png", "")                                              \
    X(browser_icon, ":/rc/img/other/browser.png", "")                                              \
    X(new_tab_icon, ":/rc/img/other/new_tab.png", "")                                              \
    X(formula_math_icon, ":/rc/img/formula/calculator.png",                                        \
      ":/rc/img/formula/calculator_light.png")                                                     \
    X(formula_text_icon, ":/rc/img/formula/text.png", ":/rc/img/formula/text_light.png")           \
    X(formula_statistics_icon, ":/rc/img/formula/statistics.png",                                  \
      ":/rc/img/formula/statistics_light.png")                                                     \
    X(formula_datetime_icon, ":/rc/img/formula/calendar.png",                                      \
      ":/rc/img/formula/calendar_light.png")                                                       \
    X(formula_logic_icon, ":/rc/img/formula/logical.png", ":/rc/img/formula/logical_light.png")    \
    X(graph_plot_icon, ":/rc/img/graph/plot.png", "")                                              \
    X(graph_bar_icon, ":/rc/img/graph/bar.png", "")                                                \
    X(graph_barh_icon, ":/rc/img/graph/barh.png", "")                                              \
    X(graph_hist_icon, ":/rc/img/graph/histogram.png", "")                                         \
    X(graph_boxplot_icon, ":/rc/img/graph/boxplot.png", "")                                        \
    X(graph_scatter_icon, ":/rc/img/graph/scatter.png", "")                                        \
    X(mini_check_icon, ":/rc/img/mini/check.png", ":/rc/img/mini/check_dark.png")                  \
    X(mini_link_icon, ":/rc/img/mini/link.png", ":/rc/img/mini/link_dark.png")                     \
    X(rename_icon, ":/rc/img/toolbar/rename.png", "")                                              \
    X(database_icon, ":/rc/img/explorer_types/database.png", "")                                   \
    X(sample_icon, ":/rc/img/other/sample.png", "")                                                \
    X(engine_icon, ":/rc/img/toolbar/engine.png", "")                                              \
    X(activity_icon, ":/rc/img/toolbar/activity.png", "")                                          \
    X(activity_icon_with_comment, ":/rc/img/toolbar/activity_with_comment.png", "")                \
    X(tutorial_icon, ":/rc/img/other/tutorial.png", "")                                            \
    X(new_connection_icon, ":/rc/img/toolbar/add_connection.png", "")                              \
    X(edit_connection_icon, ":/rc/img/toolbar/edit_connection.png", "")                            \
    X(delete_connection_icon, ":/rc/img/toolbar/delete_connection.png", "")                        \
    X(time_sample_icon, ":/rc/img/toolbar/time_sample.png", "")                                    \
    X(cloud_data_icon, ":/rc/img/explorer_types/cloud-data.png", "")                               \
    X(apps_icon, ":/rc/img/toolbar/apps.png", "")

// IconEntry::read takes a store by reference and is declared before the class itself.
class IconStore;

// Tells which of the two lists an entry comes from, and so when its icon is built: Eager at each
// reset_icons(), Lazy at the first read after one. It does not tell when the file is decoded,
// since most eager icons also wait for their first use.
enum class IconLoad { Eager, Lazy };

// One named icon of the catalogue.
struct IconEntry {
    // The macro name turned into text, so it matches the member function exactly: "open_icon" for
    // open_icon(). Like the two paths, it points to a string literal, which lives as long as the
    // program and must not be freed.
    const char* name;
    // Also the file used in dark mode when dark_path is empty.
    const char* light_path;
    // Code that picks a file looks at the first character, so a missing dark picture has to be
    // written as "" and not as a null pointer.
    const char* dark_path; // "" when one picture serves both schemes
    // Informational for users of the catalogue: read works the same way for both kinds.
    IconLoad load;
    // Calls the member function of the same name on the given store, so it follows the same rules:
    // it throws SystemError before that store's first reset, and for a lazy entry it may fill the
    // store's cache. The entry holds no store of its own, so one catalogue serves any number of
    // them.
    QIcon (*read)(const IconStore& store);
};

// Keeps one slot per named icon in two arrays, one per list, and guards both with a single flag.
// The usual order is to set is_dark_mode, call reset_icons(), then read. Changing is_dark_mode
// without a reset leaves a mixture: icons already built keep their old scheme, while lazy ones not
// yet read take the new one. Reads return copies, so an icon held elsewhere does not follow a
// later reset and has to be fetched again.
class IconStore {
public:
    // Builds no icon; is_dark_mode starts true.
    IconStore();

    // Written by the main window before each reset_icons(); read when an icon is built.
    bool is_dark_mode = true;

    // Rebuilds the eager icons for is_dark_mode and forgets every lazy icon. Icons callers
    // already hold are left as they are.
    void reset_icons();
    // Drops the pictures it holds, as the process store does before the application object
    // ends: eager icons come back empty until the next reset_icons(), lazy ones are read anew.
    void release_icons();

// The lists drive the declarations here, the index enums below, and the definitions and catalogue
// entries in the source file. One new X(...) line therefore adds an icon everywhere at once, and
// its name must be unique across both lists because each name becomes a member function of this
// class.
#define QVN_DECLARE_ICON(name, light, dark) QIcon name() const;
    // Expands to `QIcon quorvan_icon() const;` and so on, one function per entry. They are const
    // although a lazy read may fill the cache, so sharing a const store between threads is no
    // protection.
    QVN_EAGER_ICONS(QVN_DECLARE_ICON)
    QVN_LAZY_ICONS(QVN_DECLARE_ICON)
#undef QVN_DECLARE_ICON

    // A new icon per call, never cached, the same in both schemes. A failure is logged as a
    // warning and gives none.
    std::optional<QIcon> get_icon_by_conn_type(quorvancore::QVNConn conn_type) const;
    // None for no region or a region of another kind.
    std::optional<QIcon> get_icon_by_region(const quorvancore::CloudRegionPtr& region,
                                            bool large = false) const;

    // A new icon holding the picture at path, decoded now; a missing picture gives an icon
    // without image. No path throws TypeError.
    static QIcon _get_icon(const QString& path);
    // For callers whose path comes from a lookup that may find nothing. With a path it does the
    // same as the overload above, which a plain QString argument selects directly.
    static QIcon _get_icon(const std::optional<QString>& path);

    // Static because the static and const members alike need it, and it depends on no store.
    static log_manager::Logger& logger();

    // Every named icon, eager ones first, in build and declaration order.
    static const QList<IconEntry>& catalogue();

    // Where connection-kind pictures are looked up; QVNConnIcons::get_icon_path unless
    // replaced (an extension, or a test). None means the kind has no picture.
    using ConnIconPathLookup = std::function<std::optional<QString>(quorvancore::QVNConn)>;
    // Applies to the whole process, not to one store. It takes effect at the next
    // get_icon_by_conn_type() call, with no reset needed, because those icons are not cached.
    // Passing an empty function brings back the built-in lookup. The function may throw: the
    // failure is then logged and that call gives none.
    static void set_conn_icon_path_lookup(ConnIconPathLookup lookup);

private:
    // Slot numbers in list order, starting at 0. reset_icons() depends on two things here: its
    // running counter must meet the entries in this same order, and quorvan_icon and
    // quorvan_mini_icon must stay the first two, since it skips positions up to
    // eager_quorvan_mini_icon and fills those by hand. An icon placed ahead of them would be
    // skipped as well and stay empty.
    enum EagerIndex {
// The prefix keeps the enumerator apart from the member function: both live in class scope, so a
// bare open_icon would be declared twice.
#define QVN_ICON_INDEX(name, light, dark) eager_##name,
        // Each expansion brings its own comma, so the count follows directly. Being last, it
        // equals the number of entries: with 18 icons numbered 0 to 17 it is 18, which sizes
        // eager_icons_.
        QVN_EAGER_ICONS(QVN_ICON_INDEX) eager_count_
    };
#undef QVN_ICON_INDEX
// Same macro name with another prefix; the #undef above is needed because a macro may not be
// redefined with a different body.
#define QVN_ICON_INDEX(name, light, dark) lazy_##name,
    // Numbering starts at 0 again, so an index has a meaning only together with its own array:
    // eager_open_icon and lazy_graph_icon are both 2. Names that share a file still get a slot
    // each, as activity_log_icon and node_log_icon do, and so are built separately.
    enum LazyIndex { QVN_LAZY_ICONS(QVN_ICON_INDEX) lazy_count_ };
#undef QVN_ICON_INDEX

    // Shared body of the eager member functions. The name serves only the text of the SystemError
    // thrown before the first reset. The index is not range-checked, so it must be an EagerIndex
    // value below eager_count_.
    QIcon eager_(int index, const char* name) const;
    // Shared body of the lazy member functions. Both paths come in on every call, but they matter
    // only while the slot is empty; after that the cached icon is returned whatever is_dark_mode
    // says by then. The index must be a LazyIndex value below lazy_count_, as it is not checked.
    QIcon lazy_(int index, const char* name, const char* light, const char* dark) const;

    // Turned on at the end of reset_icons() and not turned off again, not even by release_icons().
    // It separates "no reset yet", which throws, from "released", where an eager read gives an
    // empty icon.
    bool was_reset_ = false;
    // Holds empty icons until the first reset, which is why eager_() checks was_reset_ before
    // reading a slot. Assigning a slot replaces only this handle; copies given out earlier keep
    // the old engine alive.
    std::array<QIcon, eager_count_> eager_icons_;
    // Empty until first read after a reset; an icon without picture is still a filled cache.
    mutable std::array<std::optional<QIcon>, lazy_count_> lazy_cache_;
};

// The process's one icon store, created on first call.
IconStore& icons_glbl();

} // namespace quorvan
