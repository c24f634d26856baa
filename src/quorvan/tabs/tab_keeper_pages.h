// SPDX-License-Identifier: GPL-3.0-or-later
// The plain page a tab kind shows while its own content is not built yet: it says what the
// page will hold and never pretends to hold it.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace quorvan {

QLabel* add_plain_page(QWidget* page, const QString& text);

} // namespace quorvan

#include <memory>

namespace quorvancore {
class CloudNode;
}

namespace quorvan {

// The worker naming helpers, behind plain functions so the least tab kinds need not include
// the widgets headers.
QString tooltip_node_info(const std::shared_ptr<const quorvancore::CloudNode>& node,
                          bool multi_region);
QString shorten_node_name(const QString& node_name);

} // namespace quorvan
