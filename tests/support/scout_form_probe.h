// SPDX-License-Identifier: GPL-3.0-or-later
// The forms of the explorer's panes as their tests press and read them: form_of(widget) gives
// the widget's own form. A test includes the form's generated header itself, which its target's
// form compiler only builds for the includes it sees.
#pragma once

#include "scout/scout_common.h"
#include "scout/scout_models.h"
#include "scout/scout_models_preview.h"
#include "scout/scout_panel.h"
#include "scout/scout_preview.h"
#include "scout/scout_region_home_page.h"
#include "scout/scout_relational.h"
#include "scout/scout_s3.h"
#include "scout/scout_worker_node.h"

namespace quorvan::scout {

#define QVN_SCOUT_FORM_PROBE(Widget, Form)                                                         \
    struct Widget##Probe {                                                                         \
        static Ui::Form& form(const Widget& widget) { return *widget.ui.get(); }                   \
    };                                                                                             \
    inline Ui::Form& form_of(const Widget& widget) {                                               \
        return Widget##Probe::form(widget);                                                        \
    }

QVN_SCOUT_FORM_PROBE(ScoutActionButtonsWidget, Form_scout_action_buttons_widget)
QVN_SCOUT_FORM_PROBE(ScoutModelPreviewWidget, Form_scout_model_preview_widget)
QVN_SCOUT_FORM_PROBE(ScoutModelsConnNavWidget, Form_scout_models_nav_widget)
QVN_SCOUT_FORM_PROBE(ScoutPanel, Form_scout_panel)
QVN_SCOUT_FORM_PROBE(ScoutPreviewWidget, Form_scout_preview_widget)
QVN_SCOUT_FORM_PROBE(ScoutRegionHomePageWidget, Form_scout_region_home_page_widget)
QVN_SCOUT_FORM_PROBE(ScoutRelationalConnNavWidget, Form_scout_relational_nav_widget)
QVN_SCOUT_FORM_PROBE(ScoutRelationalConnSaveNavWidget, Form_scout_relational_save_nav_widget)
QVN_SCOUT_FORM_PROBE(ScoutS3ConnNavWidget, Form_scout_s3_nav_widget)
QVN_SCOUT_FORM_PROBE(ScoutWorkerNodeWidget, Form_scout_wn_widget)

#undef QVN_SCOUT_FORM_PROBE

} // namespace quorvan::scout
