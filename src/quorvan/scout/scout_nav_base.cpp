// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_nav_base.h"

#include "foundation/app_status.h"
#include "platform/log_manager.h"
#include "scout/scout_conn_base.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorvan::scout {

// Gives navigation areas their shared context and their two visibility calls, and builds the plain
// variant that shows one centred line of text. The context is moved into const members at
// construction, so it stays the same for the widget's whole life.
ScoutConnNavBaseWidget::ScoutConnNavBaseWidget(QWidget* parent, Explore2TaskPtr explore2_task_,
                                               ScoutWebsClientMgrPtr webs_client_mgr_,
                                               DefinedConnectionPtr conn_)
    : QWidget(parent), logger(log_manager::get_logger(log_manager::Log::EXPLORE)),
      explore2_task(std::move(explore2_task_)), app_status(app_status_glbl()),
      webs_client_mgr(std::move(webs_client_mgr_)), conn(std::move(conn_)) {}

void ScoutConnNavBaseWidget::display() {
    setVisible(true);
}

// Uses setVisible because calling hide() here would enter this same method again. QWidget::hide is
// not virtual, so a call through a plain QWidget pointer does not reach this method or its
// overrides.
void ScoutConnNavBaseWidget::hide() {
    setVisible(false);
}

ScoutLabelNavWidget::ScoutLabelNavWidget(QWidget* parent, Explore2TaskPtr explore2_task_,
                                         const QString& text,
                                         ScoutWebsClientMgrPtr webs_client_mgr_,
                                         DefinedConnectionPtr conn_)
    : ScoutConnNavBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_),
                             std::move(conn_)) {
    // Given this as parent, the layout is installed on the widget; Qt then frees it and the label
    // together with the widget.
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("nav_label"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
}

} // namespace quorvan::scout
