// SPDX-License-Identifier: GPL-3.0-or-later
// Drives a source's sampling summary: hides it, shows it with default options or with options made
// from a finished preview's figures, and hands back the options the user settled on.
#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

namespace quorvancore {
class CloudNode;
class SampleOptions;
} // namespace quorvancore

namespace quorvan {
class SampleOptionsWidget;
}

namespace quorvan::scout {

class ScoutSampleOptionsWidgetMgr {
public:
    // Hides the widget until the next show.
    explicit ScoutSampleOptionsWidgetMgr(SampleOptionsWidget* sample_options_widget);

    void show_default();
    // Given options become the widget's own object and the figures are not used; without
    // options they are built from the figures (the preview's rows go to both sample sizes).
    void show(const std::shared_ptr<quorvancore::SampleOptions>& sample_options = {},
              std::optional<qint64> sample_rows = std::nullopt,
              std::optional<qint64> total_rows = std::nullopt,
              std::optional<double> total_size_in_bytes = std::nullopt);
    // The widget's current options object itself. On a distributed worker the steps run on the
    // worker only.
    std::shared_ptr<quorvancore::SampleOptions> get_selected_sample_options() const;
    void hide();
    // The worker whose distributed rule applies.
    void update_node(std::shared_ptr<quorvancore::CloudNode> node);

    SampleOptionsWidget* const sample_options_widget;
};

} // namespace quorvan::scout
