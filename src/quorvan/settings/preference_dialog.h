// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog with its Region, Network and Other pages.
#pragma once

#include <QDialog>

class QTabWidget;

namespace quorvan {

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(QWidget* parent, const QString& auto_config = QString(),
                   const QString& view_tab_name = QString());

    QString auto_config;
    QTabWidget* pages = nullptr;
};

} // namespace quorvan
