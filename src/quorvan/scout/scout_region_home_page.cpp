// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_region_home_page.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "sdk/cloud/cloud_def.h"
#include "widgets/common_widgets_animator.h"

#include "scout/ui_form_scout_region_home_page_widget.h"

#include <QLabel>
#include <QPushButton>

namespace quorvan::scout {

namespace {

CloudRegionPtr require_region(CloudRegionPtr region) {
    if (!region)
        throw quorvancore::ValueError(QStringLiteral("A region home page needs a region"));
    return region;
}

} // namespace

ScoutRegionHomePageWidget::ScoutRegionHomePageWidget(QWidget* parent, CloudRegionPtr region_,
                                                     Explore2TaskPtr explore2_task_)
    : QWidget(parent), region(require_region(std::move(region_))),
      explore2_task(std::move(explore2_task_)),
      cloud_fleet_mgr(CloudAppManagerFactory::get_singleton()),
      events(new ScoutRegionHomePageWidgetEvents(this)),
      ui(std::make_unique<Ui::Form_scout_region_home_page_widget>()) {
    ui->setupUi(this);
    _initialize();
    _register_events();
}

ScoutRegionHomePageWidget::~ScoutRegionHomePageWidget() = default;

void ScoutRegionHomePageWidget::_initialize() {
    ui->region_name_label->setText(region->long_name());
    try {
        if (const std::optional<QIcon> icon = icons_glbl().get_icon_by_region(region, true)) {
            // An icon holding only smaller pictures is drawn up to the header's size.
            QPixmap picture = icon->pixmap(ICON_SIZE, ICON_SIZE);
            if (picture.size() != QSize(ICON_SIZE, ICON_SIZE))
                picture = picture.scaled(ICON_SIZE, ICON_SIZE, Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation);
            ui->region_icon_label->setPixmap(picture);
        }
    } catch (const quorvancore::Error&) {
        // No icon store before the main window: the form's picture stays.
    }
    FontHelper::change_font_size(ui->region_name_label, {.increment_size = 1, .is_bold = true});
    if (!region->is_k8s())
        ui->models_widget->setVisible(false);
    if (!explore2_task || !explore2_task->load()) {
        ui->new_connection_push_button_frame->setVisible(false);
        ui->new_worker_push_button_frame->setVisible(false);
        ui->view_models_push_button_frame->setVisible(false);
    }
}

void ScoutRegionHomePageWidget::_register_events() {
    connect(ui->new_worker_push_button, &QPushButton::clicked, this,
            &ScoutRegionHomePageWidget::_on_new_worker);
    connect(ui->view_models_push_button, &QPushButton::clicked, this,
            &ScoutRegionHomePageWidget::_on_view_models);
    connect(ui->new_connection_push_button, &QPushButton::clicked, this,
            &ScoutRegionHomePageWidget::_on_new_connection_request);
}

void ScoutRegionHomePageWidget::_on_new_worker() {
    cloud_fleet_mgr.launch_with_dialog(region);
}

void ScoutRegionHomePageWidget::_on_view_models() {
    events->on_view_models(region);
}

void ScoutRegionHomePageWidget::_on_new_connection_request() {
    events->on_new_connection_request(region);
}

} // namespace quorvan::scout
