// SPDX-License-Identifier: GPL-3.0-or-later
// The one-line sampling summary of a source panel with its "Customize Sampling" button. Each
// widget keeps its own copy of the options; hidden after construction.
#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace quorvancore {
class CloudNode;
class ConnConf;
class SampleOptions;
} // namespace quorvancore

namespace quorvan {

class SampleOptionsWidget : public QWidget {
    Q_OBJECT
public:
    SampleOptionsWidget(QWidget* parent,
                        std::shared_ptr<const quorvancore::SampleOptions> sample_options = {},
                        std::shared_ptr<quorvancore::CloudNode> node = {},
                        std::shared_ptr<quorvancore::ConnConf> conn_conf = {});

    // The options every widget starts from unless given its own.
    static std::shared_ptr<const quorvancore::SampleOptions> default_sample_options();

    const std::shared_ptr<quorvancore::SampleOptions> sample_options;
    const std::shared_ptr<quorvancore::CloudNode> node;
    const std::shared_ptr<quorvancore::ConnConf> conn_conf;
    QLabel* summary_label = nullptr;
    QPushButton* customize_button = nullptr;
};

} // namespace quorvan
