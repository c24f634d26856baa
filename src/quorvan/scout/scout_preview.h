// SPDX-License-Identifier: GPL-3.0-or-later
// The preview pane of a source panel: a table of the first rows or a text. Hidden and empty
// after construction; the source shows it when a preview is ready.
#pragma once

#include <QWidget>

class QPlainTextEdit;
class QTableView;

namespace quorvan::scout {

class ScoutPreviewWidget : public QWidget {
    Q_OBJECT
public:
    explicit ScoutPreviewWidget(QWidget* parent);

    void initialize();

    QTableView* table_view = nullptr;
    QPlainTextEdit* text_edit = nullptr;
};

} // namespace quorvan::scout
