// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_conn_base_widget.h"

#include "foundation/app_status.h"
#include "platform/log_manager.h"
#include "scout/sample_options.h"
#include "scout/scout_common.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_nav_base.h"
#include "scout/scout_preview.h"
#include "scout/scout_worker_node.h"
#include "sdk/sources/defined_conn.h"

#include <QHBoxLayout>
#include <QSpacerItem>
#include <QSplitter>
#include <QVBoxLayout>

namespace quorvan::scout {

// Builds the shared panel in two stages: the constructor makes only the outer layout and an empty
// splitter, and init() then runs create_widgets() and register_events(), by which time virtual
// calls reach the kind's overrides. create_widgets() fills the layout and calls
// create_navigation_widgets() for the part that differs by kind. The plain panel puts a label
// there and then decides which shared boxes to show, from the options it copied at construction.
ScoutConnBaseWidget::ScoutConnBaseWidget(QWidget* parent, Explore2TaskPtr explore2_task_,
                                         ScoutWebsClientMgrPtr webs_client_mgr_,
                                         DefinedConnectionPtr conn_)
    : QWidget(parent), explore2_task(std::move(explore2_task_)),
      logger(log_manager::get_logger(log_manager::Log::EXPLORE)), app_status(app_status_glbl()),
      webs_client_mgr(std::move(webs_client_mgr_)), conn(std::move(conn_)) {
    conn_vl = new QVBoxLayout(this);
    conn_vl->setContentsMargins(0, 0, 0, 0);
    conn_vl->setObjectName(QStringLiteral("conn_vl"));
    conn_splitter = new QSplitter(this);
    conn_splitter->setOrientation(Qt::Vertical);
    conn_splitter->setObjectName(QStringLiteral("conn_splitter"));
}

void ScoutConnBaseWidget::init() {
    create_widgets();
    // Runs after create_widgets() so that an override can connect to widgets that already exist.
    register_events();
}

CloudNodePtr ScoutConnBaseWidget::node() const {
    return webs_client_mgr ? webs_client_mgr->node : nullptr;
}

void ScoutConnBaseWidget::create_navigation_widgets(QSplitter* parent) {
    Q_UNUSED(parent)
    throw quorvancore::NotImplementedError(QString());
}

void ScoutConnBaseWidget::create_widgets() {
    wn_widget = new ScoutWorkerNodeWidget(this);
    conn_vl->addWidget(wn_widget);
    // Splitter children take their place in creation order, so the navigation must be made before
    // the preview to sit above it.
    create_navigation_widgets(conn_splitter);
    preview_widget = new ScoutPreviewWidget(conn_splitter);
    conn_vl->addWidget(conn_splitter);
    // Set once both panes exist. QSplitter shares out the real height in proportion, so 2000 and
    // 2000 in a 600-pixel splitter give about 300 each, subject to the panes' minimum sizes.
    conn_splitter->setSizes({SPLITTER_PANE_SIZE, SPLITTER_PANE_SIZE});
    selected_key_widget = new ScoutSelectedKeyWidget(this);
    conn_vl->addWidget(selected_key_widget);
    auto* bottom_row = new QHBoxLayout();
    action_buttons_widget = new ScoutActionButtonsWidget(this);
    sample_options_widget =
        new SampleOptionsWidget(this, {}, node(), conn ? conn->conn_conf() : nullptr);
    bottom_row->addWidget(sample_options_widget);
    bottom_row->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Fixed));
    bottom_row->addWidget(action_buttons_widget);
    conn_vl->addLayout(bottom_row);
}

ScoutPlainConnWidget::ScoutPlainConnWidget(QWidget* parent, Explore2TaskPtr explore2_task_,
                                           QString nav_text,
                                           const ScoutPlainConnWidgetOptions& options)
    : ScoutConnBaseWidget(parent, std::move(explore2_task_), options.webs_client_mgr, options.conn),
      nav_text_(std::move(nav_text)), options_(options) {}

void ScoutPlainConnWidget::create_widgets() {
    // The base call comes first because wn_widget and the two result boxes are null until it has
    // run.
    ScoutConnBaseWidget::create_widgets();
    wn_widget->setVisible(options_.show_worker_header);
    if (options_.show_result_boxes) {
        selected_key_widget->setVisible(true);
        action_buttons_widget->set_ok_text(explore2_task->ok_button_text);
        action_buttons_widget->setVisible(true);
    }
}

void ScoutPlainConnWidget::create_navigation_widgets(QSplitter* parent) {
    navigation_widget =
        new ScoutLabelNavWidget(parent, explore2_task, nav_text_, webs_client_mgr, conn);
}

} // namespace quorvan::scout
