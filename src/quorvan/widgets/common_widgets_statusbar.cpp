// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/common_widgets_statusbar.h"

#include "foundation/app_status.h"
#include "platform/log_manager.h"
#include "sdk/core/core_def.h"

#include <QMouseEvent>
#include <QTimer>

namespace quorvan {

// Shows status messages in the bar or in a label floating at the window's lower right, and clears
// both once a shared deadline has passed. Each non-empty message moves that deadline, while the
// timer merely checks it on every tick. Clicking the floating label hides it but keeps its text,
// so has_messages() still counts it until the text is cleared.
void QVNFloatingLabel::mousePressEvent(QMouseEvent* event) {
    Q_UNUSED(event);
    hide();
}

namespace {

QVNFloatingLabel* make_floating_label(QWidget* window) {
    auto* label = new QVNFloatingLabel(window);
    label->setObjectName(QStringLiteral("qvn_floating_status_label"));
    label->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    // An explicit hide keeps Qt from showing the label together with its window.
    label->hide();
    return label;
}

} // namespace

// The floating label is a child of the parent, not of the bar, so it can be destroyed first; the
// other methods test it before use. The font metrics are taken once, so a later font change on the
// label does not affect the measured size.
QVNStatusBar::QVNStatusBar(QWidget* parent)
    : QStatusBar(parent), app_status(&app_status_glbl()), status_label(new QLabel(this)),
      floating_status_label(make_floating_label(parent)),
      floating_status_font_metrics(floating_status_label->font()),
      hide_status_bar_timer(std::make_unique<QTimer>()) {
    status_label->setObjectName(QStringLiteral("qvn_status_label"));
    status_label->setAlignment(Qt::AlignRight);
    addWidget(status_label, 1);
    // The timer is not single-shot: it keeps ticking until the handler finds the deadline reached
    // and stops it.
    connect(hide_status_bar_timer.get(), &QTimer::timeout, this,
            &QVNStatusBar::_on_status_bar_timer);
}

QVNStatusBar::~QVNStatusBar() {
    // A label without a window would otherwise outlive the bar.
    if (floating_status_label && !floating_status_label->parent())
        delete floating_status_label.data();
}

log_manager::Logger& QVNStatusBar::logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}

// An empty message clears the base class's text but neither shows the bar nor moves the deadline.
void QVNStatusBar::showMessage(const QString& message, int msecs) {
    QStatusBar::showMessage(message, msecs);
    if (message.isEmpty())
        return;
    show();
    set_timer_to_hide(msecs);
}

void QVNStatusBar::showMessage2(const QString& message, int msecs, bool use_floating_label) {
    bool floating = use_floating_label;
    if (floating) {
        try {
            // Both throws in this block lead to the handler below, which falls back to the label
            // inside the bar.
            if (!floating_status_label)
                throw quorvancore::SystemError(QStringLiteral("The floating label is gone"));
            const int msg_width = floating_status_font_metrics.horizontalAdvance(message);
            const int msg_height = floating_status_font_metrics.height();
            floating_status_label->setText(message);
            QWidget* holder = parentWidget();
            if (!holder)
                throw quorvancore::SystemError(
                    QStringLiteral("The status bar has no window to float a message over"));
            const QRect window_rect = holder->window()->geometry();
            // Only the window's size matters, as a child is placed relative to its parent. In an
            // 800 by 600 window, a text of 200 by 16 gives x 562, y 574, width 210 and height 21.
            floating_status_label->setGeometry(window_rect.width() - msg_width - 38,
                                               window_rect.height() - msg_height - 10,
                                               msg_width + 10, msg_height + 5);
            const QColor colour = palette().color(QPalette::Window);
            const QString sheet = QStringLiteral("background-color: rgb(%1, %2, %3)")
                                      .arg(colour.red())
                                      .arg(colour.green())
                                      .arg(colour.blue());
            // Setting a style sheet re-polishes the label, even an unchanged one: per message
            // that is most of what a header click costs beyond the grid's own painting.
            if (floating_status_label->styleSheet() != sheet)
                floating_status_label->setStyleSheet(sheet);
            floating_status_label->show();
            // Created before the window's other content: keep it in front of it.
            floating_status_label->raise();
        } catch (...) {
            logger().warning(QStringLiteral("Could not display floating status label"),
                             {.exc_info = true});
            // The missing label may itself be the failure. Otherwise its text is emptied so that
            // has_messages() does not count a message that was never floated.
            if (floating_status_label) {
                floating_status_label->setText(QString());
                floating_status_label->hide();
            }
            floating = false;
        }
    }
    // Also taken after a failed float, since the handler resets the flag.
    if (!floating) {
        status_label->setText(message);
        if (!message.isEmpty())
            show();
    }
    if (!message.isEmpty())
        set_timer_to_hide(msecs);
}

void QVNStatusBar::set_timer_to_hide(int msecs) {
    if (!app_status)
        return;
    try {
        // UTC: the same instant as local time, without a time-zone lookup per message.
        time_to_hide = QDateTime::currentDateTimeUtc().addMSecs(msecs);
        // A running timer keeps its interval, so hiding can come later than the deadline. With
        // 5000 ms messages at 0 s and 3 s, the deadline becomes 8 s; the tick at 5 s does nothing
        // and the one at 10 s clears.
        if (!hide_status_bar_timer->isActive())
            hide_status_bar_timer->start(qMax(0, msecs));
    } catch (...) {
        // Without a deadline the message would stay up, so it is dropped at once.
        clear_messages_and_hide();
    }
}

void QVNStatusBar::_on_status_bar_timer() {
    if (time_to_hide && QDateTime::currentDateTimeUtc() >= *time_to_hide) {
        clear_messages_and_hide();
        hide_status_bar_timer->stop();
    }
}

// Leaves the deadline and the timer as they are; the timer's handler does the stopping.
void QVNStatusBar::clear_messages_and_hide() {
    clearMessage();
    status_label->setText(QString());
    hide();
    if (floating_status_label) {
        floating_status_label->setText(QString());
        floating_status_label->hide();
    }
}

// The base class knows nothing of the separate label, so both texts are cleared. The floating
// label is left alone.
void QVNStatusBar::clearMessage() {
    QStatusBar::clearMessage();
    status_label->setText(QString());
}

bool QVNStatusBar::has_messages() const {
    if (!currentMessage().isEmpty())
        return true;
    if (!status_label->text().isEmpty())
        return true;
    return floating_status_label && !floating_status_label->text().isEmpty();
}

} // namespace quorvan
