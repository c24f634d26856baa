// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog with its Region, Network and Other pages.
#pragma once

#include "widgets/common_widgets_dialog.h"

class QTabWidget;

namespace quorvan {

class SettingsDialog : public QVNDialog {
    Q_OBJECT
public:
    // `auto_config` is the configuration text the dialog was opened to add (shown without
    // waiting); `view_tab_name` names the page shown first ("k8s_tab", "network_tab",
    // "other_tab").
    SettingsDialog(QWidget* parent, const QString& auto_config = QString(),
                   const QString& view_tab_name = QString());

private:
    friend struct SettingsDialogProbe;

    QString auto_config;
    QTabWidget* pages = nullptr;
};

} // namespace quorvan
