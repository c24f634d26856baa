// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_sample_options.h"

#include "scout/sample_options.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/sampling.h"

namespace quorvan::scout {

// Widget is not owned here: only the plain pointer is kept, so it must outlive this object.
ScoutSampleOptionsWidgetMgr::ScoutSampleOptionsWidgetMgr(SampleOptionsWidget* widget)
    : sample_options_widget(widget) {
    hide();
}

// Passing real options takes the first branch of show(), where no preview figures count.
void ScoutSampleOptionsWidgetMgr::show_default() {
    show(std::make_shared<quorvancore::SampleOptions>());
}

// For example, 1000 sample rows of 50000 without given options set total_rows to 50000 and both
// sample sizes to 1000. Figures left out stay unset.
void ScoutSampleOptionsWidgetMgr::show(
    const std::shared_ptr<quorvancore::SampleOptions>& sample_options,
    std::optional<qint64> sample_rows, std::optional<qint64> total_rows,
    std::optional<double> total_size_in_bytes) {
    // Built before the widget is touched, so a failure leaves it as it was.
    const std::shared_ptr<quorvancore::SampleOptions> options =
        sample_options ? sample_options
                       : std::make_shared<quorvancore::SampleOptions>(quorvancore::SampleOptions(
                             {.total_rows = total_rows,
                              .sample_size_app = sample_rows,
                              .sample_size_worker = sample_rows,
                              .total_size_in_bytes = total_size_in_bytes}));
    // Filled before it is shown, so the former options are never on display.
    sample_options_widget->initialize(options);
    sample_options_widget->display();
}

std::shared_ptr<quorvancore::SampleOptions>
ScoutSampleOptionsWidgetMgr::get_selected_sample_options() const {
    return sample_options_widget->get_selected_sample_options();
}

// Only the visibility changes; the options last given to the widget are not reset here.
void ScoutSampleOptionsWidgetMgr::hide() {
    sample_options_widget->setVisible(false);
}

void ScoutSampleOptionsWidgetMgr::update_node(std::shared_ptr<quorvancore::CloudNode> node) {
    sample_options_widget->update_node(std::move(node));
}

} // namespace quorvan::scout
