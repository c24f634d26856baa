// SPDX-License-Identifier: GPL-3.0-or-later
// The form of one snippet parameter row, as the row and dialog tests fill and read its editors.
// A test includes the form's generated header itself.
#pragma once

#include "code/snippets.h"

namespace quorvan {

struct SnippetParamContainerProbe {
    static Ui::Form_snippet_param_widget_holder& form(const SnippetParamContainer& row) {
        return *row.ui.get();
    }
};

} // namespace quorvan
