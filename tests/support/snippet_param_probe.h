// SPDX-License-Identifier: GPL-3.0-or-later
// The form of one snippet parameter row, as the row and dialog tests fill and read its editors.
#pragma once

#include "code/snippets.h"
#include "code/ui_form_snippet_param_widget.h"

namespace quorvan {

struct SnippetParamContainerProbe {
    static Ui::snippet_param_widget_holder& form(const SnippetParamContainer& row) {
        return *row.ui;
    }
};

} // namespace quorvan
