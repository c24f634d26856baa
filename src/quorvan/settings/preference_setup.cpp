// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/preference_setup.h"

#include "feedback/notifier.h"
#include "settings/preference_dialog.h"
#include "tabs/tab_host.h"
#include "tabs/tab_keeper.h"

namespace quorvan {

// Registers an opener that builds the settings dialog from the keeper's arguments and returns no
// tab. The opener keeps a bare pointer to the host, which must outlive it.
void setup_settings(TabKeeper& keeper, TabHost& host) {
    TabHost* h = &host;
    keeper.register_opener(TabKinds::SETTINGS, [h](const QVariantMap& args) -> Tab* {
        const QString auto_config = args.value(QStringLiteral("auto_config")).toString();
        const QString view_tab_name = args.value(QStringLiteral("view_tab_name")).toString();
        auto* dialog = new SettingsDialog(h->host_widget(), auto_config, view_tab_name);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Opened with configuration text, the dialog is shown without waiting. Otherwise exec()
        // blocks, and the dialog must not be used after it because it deletes itself on closing.
        if (!auto_config.isEmpty()) {
            dialog->show();
            return nullptr;
        }
        if (dialog->exec() == QDialog::Accepted)
            notifier_glbl().show_status_bar(QStringLiteral("Successfully saved settings"));
        return nullptr;
    });
}

} // namespace quorvan
