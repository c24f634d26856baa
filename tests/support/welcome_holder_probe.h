// SPDX-License-Identifier: GPL-3.0-or-later
// The welcome page's generated form as its tests reach it.
#pragma once

#include "mainwin/ui_form_welcome_widget.h"
#include "mainwin/welcome_holder.h"

namespace quorvan {

struct WelcomeHolderWidgetProbe {
    static Ui::Form_welcome_widget& ui(WelcomeHolderWidget& holder) { return *holder.ui; }
};

} // namespace quorvan
