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
