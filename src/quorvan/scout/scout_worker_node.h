// SPDX-License-Identifier: GPL-3.0-or-later
// The worker header strip of a source panel: the connection's icon and description, the
// region's workers and a help button. Visible after construction; sources without a worker
// hide it.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QToolButton;

namespace quorvan::scout {

class ScoutWorkerNodeWidget : public QWidget {
    Q_OBJECT
public:
    explicit ScoutWorkerNodeWidget(QWidget* parent);

    QLabel* conn_icon_label = nullptr;
    QLabel* conn_desc_label = nullptr;
    QComboBox* node_combo = nullptr;
    QToolButton* help_button = nullptr;
};

} // namespace quorvan::scout
