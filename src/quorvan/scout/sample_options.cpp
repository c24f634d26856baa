// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/sample_options.h"

#include "sdk/cloud/api_base.h"
#include "sdk/data/sampling.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quorvan {

std::shared_ptr<const quorvancore::SampleOptions> SampleOptionsWidget::default_sample_options() {
    static const auto options = std::make_shared<const quorvancore::SampleOptions>();
    return options;
}

SampleOptionsWidget::SampleOptionsWidget(
    QWidget* parent, std::shared_ptr<const quorvancore::SampleOptions> sample_options_,
    std::shared_ptr<quorvancore::CloudNode> node_,
    std::shared_ptr<quorvancore::ConnConf> conn_conf_)
    : QWidget(parent), sample_options(std::make_shared<quorvancore::SampleOptions>(
                           sample_options_ ? *sample_options_ : *default_sample_options())),
      node(std::move(node_)), conn_conf(conn_conf_ ? conn_conf_->clone() : nullptr) {
    setObjectName(QStringLiteral("sample_options_widget"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 0);
    summary_label = new QLabel(sample_options->to_description_text(), this);
    customize_button = new QPushButton(QStringLiteral("Customize Sampling"), this);
    layout->addWidget(summary_label);
    layout->addWidget(customize_button);
    setVisible(false);
}

} // namespace quorvan
