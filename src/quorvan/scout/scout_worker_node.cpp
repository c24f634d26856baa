// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_worker_node.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace quorvan::scout {

ScoutWorkerNodeWidget::ScoutWorkerNodeWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("scout_wn_widget"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    conn_icon_label = new QLabel(this);
    conn_desc_label = new QLabel(this);
    node_combo = new QComboBox(this);
    node_combo->setObjectName(QStringLiteral("node_combo"));
    help_button = new QToolButton(this);
    help_button->setText(QStringLiteral("?"));
    layout->addWidget(conn_icon_label);
    layout->addWidget(conn_desc_label, 1);
    layout->addWidget(node_combo);
    layout->addWidget(help_button);
}

} // namespace quorvan::scout
