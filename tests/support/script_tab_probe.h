// SPDX-License-Identifier: GPL-3.0-or-later
// How tests reach the code tab's own members: a field comes back as a reference; a call
// forwards the test's arguments, so the member's own defaults hold.
#pragma once

#include "code/script_tab.h"

#include <utility>

// A field of a changeable or a const tab, as a reference.
#define QVN_TAB_FIELD(name)                                                                        \
    template <class Obj> static auto& name(Obj& t) {                                               \
        return t.name;                                                                             \
    }
// A member function called on a tab, with the test's arguments.
#define QVN_TAB_CALL(name)                                                                         \
    template <class Obj, class... Args> static decltype(auto) name(Obj& t, Args&&... args) {       \
        return t.name(std::forward<Args>(args)...);                                                \
    }

namespace quorvan {

struct ScriptTabProbe {
    static QString sql_table_name_of(const QString& tab_name) {
        return ScriptTab::sql_table_name_of(tab_name);
    }
    static QString column_reference(const QString& label, bool is_sql, bool bare_inside_quotes) {
        return ScriptTab::column_reference(label, is_sql, bare_inside_quotes);
    }
    static QString console_time() { return ScriptTab::console_time(); }
    static QList<AIAssistantRegionMeta>& ai_assistant_region_cache() {
        return ScriptTab::ai_assistant_region_cache();
    }

    // The tab's state.
    QVN_TAB_FIELD(is_python)
    QVN_TAB_FIELD(is_sql)
    QVN_TAB_FIELD(is_ai_assistant)
    QVN_TAB_FIELD(grid_model)
    QVN_TAB_FIELD(last_saved_snippet_location)
    QVN_TAB_FIELD(sample_code)
    QVN_TAB_FIELD(test_cancel_)
    QVN_TAB_FIELD(sql_table_name)
    QVN_TAB_FIELD(ai_assistant_region)
    QVN_TAB_FIELD(ai_assistant_last_user_query)
    QVN_TAB_FIELD(ai_assistant_generated_python_code)
    QVN_TAB_FIELD(ai_assistant_generated_sql_code)
    QVN_TAB_FIELD(code_err_icon_resource)
    QVN_TAB_FIELD(comment_text)

    // The page's widgets.
    QVN_TAB_FIELD(code_result_table_view)
    QVN_TAB_FIELD(ai_assistant_prompt_edit)
    QVN_TAB_FIELD(advanced_button)
    QVN_TAB_FIELD(code_sql_text_edit)
    QVN_TAB_FIELD(code_python_text_edit)
    QVN_TAB_FIELD(test_code_group_widget)
    QVN_TAB_FIELD(ai_assistant_combo)
    QVN_TAB_FIELD(ai_assistant_model_combo)
    QVN_TAB_FIELD(ai_assistant_lang_combo)
    QVN_TAB_FIELD(sampling_combo)
    QVN_TAB_FIELD(sample_size_edit)
    QVN_TAB_FIELD(rows_label)
    QVN_TAB_FIELD(engine_combo)
    QVN_TAB_FIELD(test_code_button)
    QVN_TAB_FIELD(apply_code_button)
    QVN_TAB_FIELD(console_text_edit)

    // The commands and the console.
    QVN_TAB_CALL(_on_save_as_snippet)
    QVN_TAB_CALL(_on_table_double_clicked)
    QVN_TAB_CALL(_on_test_code)
    QVN_TAB_CALL(_on_test_toolbar)
    QVN_TAB_CALL(add_to_console_text)
    QVN_TAB_CALL(current_code)
    QVN_TAB_CALL(node_available)
};

} // namespace quorvan

#undef QVN_TAB_FIELD
#undef QVN_TAB_CALL
