// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/preference_pages.h"

#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace quorvan {

// Builds the scrolling frame shared by the settings tabs and binds each tab class to its page and
// object name. The frame is made in this base constructor because SettingsPageTab's constructor
// then creates its page inside scroll_area and passes it to host_().
SettingsTab::SettingsTab(QWidget* parent) : SettingsWidget(parent) {
    create_widgets_();
}

void SettingsTab::create_widgets_() {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A newly made policy does not carry the height-for-width flag, so it is copied over before
    // the old policy is replaced.
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    main_vertical_layout = new QVBoxLayout(this);
    scroll_area = new QScrollArea(this);
    // The frame grows no taller than 700 pixels; a taller page scrolls vertically.
    scroll_area->setMaximumSize(QSize(16777215, 700));
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the contents follow the frame's width, which matters because there is no horizontal
    // scroll bar.
    scroll_area->setWidgetResizable(true);
    scroll_area->setObjectName(QStringLiteral("scroll_area"));
    scroll_area_widget_contents = new QWidget();
    scroll_area_widget_contents->setGeometry(QRect(0, 0, 674, 634));
    QSizePolicy contents_policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    contents_policy.setHeightForWidth(
        scroll_area_widget_contents->sizePolicy().hasHeightForWidth());
    scroll_area_widget_contents->setSizePolicy(contents_policy);
    scroll_area_widget_contents->setObjectName(QStringLiteral("scroll_area_widget_contents"));
    scrollable_vl = new QVBoxLayout(scroll_area_widget_contents);
    scrollable_vl->setObjectName(QStringLiteral("scrollable_vl"));
    // The contents widget was made without a parent; the scroll area owns it from here.
    scroll_area->setWidget(scroll_area_widget_contents);
    main_vertical_layout->addWidget(scroll_area);
}

void SettingsTab::host_(QWidget* page) {
    scrollable_vl->addWidget(page);
    // The stretching spacer takes up spare height below the page.
    scrollable_vl->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Expanding));
}

SettingsK8sTab::SettingsK8sTab(QWidget* parent, std::function<void()> on_ui_changed)
    : SettingsPageTab(parent, std::move(on_ui_changed), "settings_k8s_tab") {}

SettingsNetworkTab::SettingsNetworkTab(QWidget* parent, std::function<void()> on_ui_changed)
    : SettingsPageTab(parent, std::move(on_ui_changed), "settings_network_tab") {}

SettingsGeneralTab::SettingsGeneralTab(QWidget* parent, std::function<void()> on_ui_changed)
    : SettingsPageTab(parent, std::move(on_ui_changed), "settings_general_tab") {}

} // namespace quorvan
