// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_sample_options.h"

#include "scout/sample_options.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/data/sampling.h"

#include <QLabel>

namespace quorvan::scout {

ScoutSampleOptionsWidgetMgr::ScoutSampleOptionsWidgetMgr(SampleOptionsWidget* widget)
    : sample_options_widget(widget) {
    hide();
}

void ScoutSampleOptionsWidgetMgr::show_default() {
    show(std::make_shared<const quorvancore::SampleOptions>());
}

void ScoutSampleOptionsWidgetMgr::show(
    const std::shared_ptr<const quorvancore::SampleOptions>& sample_options,
    std::optional<qint64> sample_rows, std::optional<qint64> total_rows,
    std::optional<double> total_size_in_bytes) {
    // Built before the widget is touched, so a failure leaves it as it was.
    const quorvancore::SampleOptions options =
        sample_options ? *sample_options
                       : quorvancore::SampleOptions({.total_rows = total_rows,
                                                     .sample_size_app = sample_rows,
                                                     .sample_size_worker = sample_rows,
                                                     .total_size_in_bytes = total_size_in_bytes});
    *sample_options_widget->sample_options = options;
    sample_options_widget->summary_label->setText(options.to_description_text());
    sample_options_widget->setVisible(true);
}

std::shared_ptr<quorvancore::SampleOptions>
ScoutSampleOptionsWidgetMgr::get_selected_sample_options() const {
    std::shared_ptr<quorvancore::SampleOptions> out =
        sample_options_widget->sample_options->clone();
    const std::shared_ptr<quorvancore::CloudNode> node =
        node_ ? node_ : sample_options_widget->node;
    if (node && node->is_distributed())
        out->run_steps_only_on_cloud = true;
    return out;
}

void ScoutSampleOptionsWidgetMgr::hide() {
    sample_options_widget->setVisible(false);
}

void ScoutSampleOptionsWidgetMgr::update_node(std::shared_ptr<quorvancore::CloudNode> node) {
    node_ = std::move(node);
}

} // namespace quorvan::scout
