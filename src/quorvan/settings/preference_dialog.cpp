// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/preference_dialog.h"

#include "feedback/icon_store.h"
#include "foundation/handler_guard.h"
#include "platform/log_manager.h"
#include "sdk/core/core_def.h"
#include "settings/preference_pages.h"
#include "ui_form_settings_dialog.h"

#include <QDialogButtonBox>

namespace quorvan {

// Builds the settings dialog from three tab pages and saves them in the order they were added. The
// constructor rewires the Save button, builds the tabs and then opens the requested one, which
// needs the tabs to exist. A page that fails to build is reported and left out while the others
// still appear. On Save, accept() walks tab_list and closes the dialog only if no page refused.
SettingsDialog::SettingsDialog(QWidget* parent, const QString& auto_config_,
                               const QString& view_tab_name)
    : QVNDialog(parent), auto_config(auto_config_),
      ui(std::make_unique<Ui::Form_SettingsDialog>()) {
    ui->setupUi(this);
    // A page's refusal reaches the error hook from here, not through Qt's button code, whose
    // box then stayed unpainted.
    disconnect(ui->button_box, &QDialogButtonBox::accepted, this, nullptr);
    connect(ui->button_box, &QDialogButtonBox::accepted, this, reported([this] { accept(); }));
    setWindowIcon(icons().settings_icon());
    _initialize_tabs();
    adjustSize();
    // The height comes from min_ideal_height, not from adjustSize(); only the adjusted width is
    // kept, plus 40.
    resize(width() + 40, min_ideal_height);
    if (!view_tab_name.isEmpty())
        view_tab(nullptr, view_tab_name);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::_initialize_tabs() {
    ui->tab_holder->clear();
    const auto on_ui_changed = [this] { _on_ui_changed(); };
    // Gives each page its own try block, so one failure does not stop the next page. If a page's
    // constructor throws, its pointer stays null and it never enters tab_list, so accept() does
    // not meet it.
    const auto guarded = [this](const char* field, const QString& message, auto build) {
        try {
            if (before_tab_built)
                before_tab_built(field);
            build();
        } catch (...) {
            if (QString::fromLatin1(field) == QStringLiteral("k8s_tab"))
                logger().error(QStringLiteral("Could not initialize settings tab"),
                               {.exc_info = true});
            alert_box.error(message, {.exc_info = true});
        }
    };
    const QString revert = QStringLiteral(
        " settings. If you manually changed .conf files, please revert your changes.");
    guarded("k8s_tab", QStringLiteral("Could not initialize region") + revert, [&] {
        k8s_tab = new SettingsK8sTab(this, on_ui_changed);
        _add_tab(k8s_tab, QStringLiteral("Region"), QStringLiteral(":/rc/img/toolbar/cloud.png"));
    });
    guarded("network_tab", QStringLiteral("Could not initialize network") + revert, [&] {
        network_tab = new SettingsNetworkTab(this, on_ui_changed);
        _add_tab(network_tab, QStringLiteral("Network"),
                 QStringLiteral(":/rc/img/other/network.png"));
    });
    guarded("general_tab", QStringLiteral("Could not initialize general") + revert, [&] {
        general_tab = new SettingsGeneralTab(this, on_ui_changed);
        _add_tab(general_tab, QStringLiteral("Other"),
                 QStringLiteral(":/rc/img/toolbar/install_driver.png"));
    });
    ui->tab_holder->setCurrentIndex(0);
}

void SettingsDialog::_add_tab(SettingsTab* tab, const QString& tab_name,
                              const std::optional<QString>& icon_path) {
    // The order of this list is the order in which accept() checks and saves.
    tab_list.append(tab);
    if (icon_path) {
        QIcon icon;
        icon.addPixmap(QPixmap(*icon_path), QIcon::Normal, QIcon::Off);
        ui->tab_holder->addTab(tab, icon, tab_name);
    } else {
        ui->tab_holder->addTab(tab, tab_name);
    }
}

void SettingsDialog::view_tab(QWidget* tab_widget, const QString& tab_name) {
    if (!tab_widget && tab_name.isEmpty())
        throw quorvancore::AssertionError(
            QStringLiteral("One of tab_widget or tab_name must be provided"));
    if (tab_widget && !tab_name.isEmpty())
        throw quorvancore::AssertionError(
            QStringLiteral("Only one of tab_widget or tab_name must be provided"));
    if (tab_widget) {
        ui->tab_holder->setCurrentWidget(tab_widget);
    } else if (tab_name == QStringLiteral("k8s_tab")) {
        // The pointer is null when the region page failed to build; the current tab then stays as
        // it is.
        if (k8s_tab)
            ui->tab_holder->setCurrentWidget(k8s_tab);
    } else {
        logger().error(QStringLiteral("Auto open tab code for ") + tab_name +
                       QStringLiteral(" not implemented yet"));
    }
}

// The tabs built here return true from verify(), so they refuse by throwing from on_save(). With
// two different proxy passwords, the region page is already saved, the network page throws, the
// general page is not reached and the dialog stays open.
void SettingsDialog::accept() {
    // Page by page: a page that verifies saves at once; one that refuses in its save stops the
    // pages after it.
    bool all_verified = true;
    for (SettingsTab* tab : std::as_const(tab_list)) {
        if (tab->verify())
            tab->on_save();
        else
            all_verified = false;
    }
    if (all_verified)
        QDialog::accept();
}

void SettingsDialog::_on_ui_changed() {
    logger().debug(QStringLiteral("Adjusting size"));
    adjustSize();
}

} // namespace quorvan
