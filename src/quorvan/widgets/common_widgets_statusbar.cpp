// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/common_widgets_statusbar.h"

#include "foundation/app_status.h"
#include "platform/log_manager.h"

#include <QDateTime>
#include <QLabel>
#include <QTimer>

namespace quorvan {

QVNStatusBar::QVNStatusBar(QWidget* parent) : QStatusBar(parent), app_status(&app_status_glbl()) {
    hide_timer_ = new QTimer(this);
    hide_timer_->setSingleShot(true);
    connect(hide_timer_, &QTimer::timeout, this, [this] {
        const qint64 left = hide_at_msecs_ - QDateTime::currentMSecsSinceEpoch();
        if (left > 0)
            hide_timer_->start(static_cast<int>(left));
        else
            hide_now();
    });
}

void QVNStatusBar::move_hide_moment(int msecs) {
    if (msecs <= 0) {
        hide_timer_->stop(); // kept until the next message
        hide_at_msecs_ = 0;
        return;
    }
    hide_at_msecs_ = QDateTime::currentMSecsSinceEpoch() + msecs;
    hide_timer_->start(msecs);
}

void QVNStatusBar::hide_now() {
    hide();
    if (floating_label_)
        floating_label_->hide();
}

void QVNStatusBar::showMessage(const QString& message, int msecs) {
    QStatusBar::showMessage(message, msecs);
    if (message.isEmpty())
        return;
    show();
    move_hide_moment(msecs);
}

void QVNStatusBar::showMessage2(const QString& message, int msecs, bool use_floating_label) {
    try {
        if (use_floating_label) {
            QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
            if (!floating_label_) {
                floating_label_ = new QLabel(window);
                floating_label_->setObjectName(QStringLiteral("qvn_floating_status_label"));
                floating_label_->setAutoFillBackground(true);
                floating_label_->setBackgroundRole(QPalette::Window);
                floating_label_->setContentsMargins(8, 2, 8, 2);
            }
            floating_label_->setText(message);
            floating_label_->adjustSize();
            if (window)
                floating_label_->move(window->width() - floating_label_->width(),
                                      window->height() - floating_label_->height());
            floating_label_->show();
            floating_label_->raise();
        } else {
            QStatusBar::showMessage(message, msecs);
            if (!message.isEmpty())
                show();
        }
    } catch (...) {
        log_manager::get_logger(log_manager::Log::APP)
            .warning(QStringLiteral("Could not display floating status label"), {.exc_info = true});
        if (floating_label_) {
            floating_label_->clear();
            floating_label_->hide();
        }
        return;
    }
    if (!message.isEmpty())
        move_hide_moment(msecs);
}

} // namespace quorvan
