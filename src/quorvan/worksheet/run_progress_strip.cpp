// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/run_progress_strip.h"

#include "platform/shared.h"
#include "sdk/core/util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quorvan {

namespace {

QString elapsed_text(qint64 ms) {
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

RunProgressStrip::RunProgressStrip(QWidget* parent)
    : QFrame(parent), label_(new QLabel(this)), cancel_(new QPushButton(tr("Cancel"), this)) {
    setObjectName(QStringLiteral("run_progress_strip"));
    label_->setObjectName(QStringLiteral("run_progress_label"));
    cancel_->setObjectName(QStringLiteral("run_progress_cancel"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(label_, 1);
    layout->addWidget(cancel_);
    setVisible(false);
    tick_timer_.setInterval(250);
    connect(&tick_timer_, &QTimer::timeout, this, &RunProgressStrip::tick_);
    show_timer_.setSingleShot(true);
    show_timer_.setInterval(
        static_cast<int>(shared::AppDef::SLEEP_TO_DISPLAY_TAB_IS_BUSY_SEC * 1000.0));
    connect(&show_timer_, &QTimer::timeout, this, [this] {
        if (running_)
            setVisible(true);
    });
    connect(cancel_, &QPushButton::clicked, this, &RunProgressStrip::cancel_pressed_);
}

void RunProgressStrip::begin(const QString& what, std::function<void()> on_cancel) {
    what_ = what;
    on_cancel_ = std::move(on_cancel);
    rows_read_ = nullptr;
    cancelling_ = false;
    cancel_->setVisible(true);
    cancel_->setEnabled(true);
    clock_.start();
    if (!running_) {
        running_ = true;
        setVisible(false);
        show_timer_.start();
    }
    tick_timer_.start();
    tick_();
}

void RunProgressStrip::count_rows(std::function<qint64()> rows_read) {
    rows_read_ = std::move(rows_read);
    if (running_)
        tick_();
}

void RunProgressStrip::end(bool cancelled) {
    running_ = false;
    tick_timer_.stop();
    show_timer_.stop();
    on_cancel_ = nullptr;
    rows_read_ = nullptr;
    if (!cancelled) {
        setVisible(false);
        return;
    }
    label_->setText(tr("Cancelled. The worksheet is as it was before it began."));
    cancel_->setVisible(false);
    setVisible(true);
}

QString RunProgressStrip::text() const {
    return label_->text();
}

void RunProgressStrip::tick_() {
    QString done = elapsed_text(clock_.elapsed());
    if (const qint64 rows = rows_read_ ? rows_read_() : -1; rows >= 0)
        done = (rows == 1 ? tr("%1 row read · %2") : tr("%1 rows read · %2"))
                   .arg(quorvancore::NumberFormatUtil().format_int(rows), done);
    label_->setText(cancelling_ ? tr("Cancelling %1 … %2").arg(what_, done)
                                : tr("%1 … %2").arg(what_, done));
}

void RunProgressStrip::cancel_pressed_() {
    if (!running_ || cancelling_)
        return;
    cancelling_ = true;
    cancel_->setEnabled(false);
    tick_();
    if (auto fn = std::move(on_cancel_))
        fn();
}

} // namespace quorvan
