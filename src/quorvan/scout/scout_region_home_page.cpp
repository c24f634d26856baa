// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_region_home_page.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "sdk/cloud/cloud_def.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvan::scout {

void ScoutRegionHomePageWidgetEvents::connect_view_models(QObject* context, Handler handler) {
    connect(this, &ScoutRegionHomePageWidgetEvents::_on_view_models, context, std::move(handler));
}

void ScoutRegionHomePageWidgetEvents::connect_new_connection_request(QObject* context,
                                                                     Handler handler) {
    connect(this, &ScoutRegionHomePageWidgetEvents::_on_new_connection_request, context,
            std::move(handler));
}

ScoutRegionHomePageWidget::ScoutRegionHomePageWidget(QWidget* parent, CloudRegionPtr region_,
                                                     Explore2TaskPtr explore2_task_)
    : QWidget(parent), region(std::move(region_)), explore2_task(std::move(explore2_task_)),
      events(new ScoutRegionHomePageWidgetEvents(this)) {
    setObjectName(QStringLiteral("scout_region_home_page_widget"));
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout();
    region_icon_label = new QLabel(this);
    try {
        region_icon_label->setPixmap(icons_glbl().cloud_icon().pixmap(48, 48));
    } catch (const quorvancore::Error&) {
        // No icon store before the main window: the page shows its name alone.
    }
    region_name_label = new QLabel(region->long_name(), this);
    region_name_label->setObjectName(QStringLiteral("region_name_label"));
    QFont font = region_name_label->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    region_name_label->setFont(font);
    header->addWidget(region_icon_label);
    header->addWidget(region_name_label, 1);
    layout->addLayout(header);
    auto* buttons = new QHBoxLayout();
    new_connection_button = new QPushButton(QStringLiteral("New Connection"), this);
    new_connection_button->setObjectName(QStringLiteral("new_connection_button"));
    new_worker_button = new QPushButton(QStringLiteral("New Worker"), this);
    new_worker_button->setObjectName(QStringLiteral("new_worker_button"));
    view_models_button = new QPushButton(QStringLiteral("View Models"), this);
    view_models_button->setObjectName(QStringLiteral("view_models_button"));
    buttons->addWidget(new_connection_button);
    buttons->addWidget(new_worker_button);
    buttons->addWidget(view_models_button);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    connect(new_connection_button, &QPushButton::clicked, this,
            [this]() { emit events->_on_new_connection_request(region); });
    connect(view_models_button, &QPushButton::clicked, this,
            [this]() { emit events->_on_view_models(region); });
    connect(new_worker_button, &QPushButton::clicked, this,
            &ScoutRegionHomePageWidget::on_new_worker_);
}

void ScoutRegionHomePageWidget::on_new_worker_() {
    CloudAppManagerFactory::get_singleton().launch_with_dialog(region);
}

} // namespace quorvan::scout
