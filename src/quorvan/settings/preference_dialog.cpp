// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/preference_dialog.h"

#include "tabs/tab_keeper_pages.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quorvan {

SettingsDialog::SettingsDialog(QWidget* parent, const QString& auto_config_,
                               const QString& view_tab_name)
    : QVNDialog(parent), auto_config(auto_config_) {
    setWindowTitle(QStringLiteral("Settings"));
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    pages = new QTabWidget(this);
    const struct {
        const char* name;
        const char* title;
        const char* text;
    } rows[] = {
        {"k8s_tab", "Region", "The regions and their logins will be edited here."},
        {"network_tab", "Network", "The proxy and certificate settings will be edited here."},
        {"other_tab", "Other", "The remaining settings will be edited here."}};
    for (const auto& row : rows) {
        auto* page = new QWidget(pages);
        page->setObjectName(QString::fromLatin1(row.name));
        add_plain_page(page, QString::fromLatin1(row.text));
        pages->addTab(page, QString::fromLatin1(row.title));
        if (view_tab_name == QString::fromLatin1(row.name))
            pages->setCurrentWidget(page);
    }
    layout->addWidget(pages);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 380);
}

} // namespace quorvan
