// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog: the Region, Network and Other pages as tabs, each checked and saved in
// turn on Save.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <QList>
#include <QPointer>

#include <memory>

namespace Ui {
class Form_SettingsDialog;
}

namespace quorvan {

class SettingsTab;
class SettingsK8sTab;
class SettingsNetworkTab;
class SettingsGeneralTab;

class SettingsDialog : public QVNDialog {
    Q_OBJECT
public:
    static constexpr int min_ideal_height = 800;

    // `auto_config` is the text of a configuration file the user opened; it is kept and
    // applied nowhere, so outside text never changes settings unseen. `view_tab_name` names
    // the page shown first ("k8s_tab").
    SettingsDialog(QWidget* parent, const QString& auto_config = QString(),
                   const QString& view_tab_name = QString());
    ~SettingsDialog() override;

    // Exactly one of the two (AssertionError otherwise).
    void view_tab(QWidget* tab_widget, const QString& tab_name = QString());
    void accept() override;

    const QString auto_config;
    QList<SettingsTab*> tab_list;
    QPointer<SettingsK8sTab> k8s_tab;
    QPointer<SettingsNetworkTab> network_tab;
    QPointer<SettingsGeneralTab> general_tab;

    // Tests make a page fail to build through it.
    static inline std::function<void(const char* tab_field)> before_tab_built;

private:
    friend struct SettingsDialogProbe;

    void _initialize_tabs();
    void _add_tab(SettingsTab* tab, const QString& tab_name,
                  const std::optional<QString>& icon_path = std::nullopt);
    void _on_ui_changed();

    const std::unique_ptr<Ui::Form_SettingsDialog> ui;
};

} // namespace quorvan
