// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_preview.h"

#include <QPlainTextEdit>
#include <QTableView>
#include <QVBoxLayout>

namespace quorvan::scout {

ScoutPreviewWidget::ScoutPreviewWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("scout_preview_widget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    table_view = new QTableView(this);
    text_edit = new QPlainTextEdit(this);
    text_edit->setReadOnly(true);
    layout->addWidget(table_view);
    layout->addWidget(text_edit);
    initialize();
}

void ScoutPreviewWidget::initialize() {
    setVisible(false);
    table_view->setModel(nullptr);
    text_edit->clear();
}

} // namespace quorvan::scout
