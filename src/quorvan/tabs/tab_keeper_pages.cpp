// SPDX-License-Identifier: GPL-3.0-or-later
#include "tabs/tab_keeper_pages.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace quorvan {

QLabel* add_plain_page(QWidget* page, const QString& text) {
    auto* layout =
        page->layout() ? qobject_cast<QVBoxLayout*>(page->layout()) : new QVBoxLayout(page);
    auto* label = new QLabel(text, page);
    label->setObjectName(QStringLiteral("plain_page_label"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    if (layout)
        layout->addWidget(label);
    return label;
}

} // namespace quorvan

#include "widgets/common_widgets_misc.h"

namespace quorvan {

QString tooltip_node_info(const std::shared_ptr<const quorvancore::CloudNode>& node,
                          bool multi_region) {
    return TabNameHelper::get_tooltip_node_info(node, multi_region);
}

QString shorten_node_name(const QString& node_name) {
    return TabNameHelper::shorten_node_name(node_name);
}

} // namespace quorvan
