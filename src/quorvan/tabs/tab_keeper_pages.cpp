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
