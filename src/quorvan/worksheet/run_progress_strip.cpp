// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/run_progress_strip.h"

#include "platform/shared.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quorvan {

// Shows a busy text and a Cancel button for long work, but only after a delay: begin() starts a
// single-shot timer whose timeout reveals the strip if the work still runs. end() stops the timer
// and either hides the strip or leaves a cancelled notice. The running_ flag ties these together.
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
    show_timer_.setSingleShot(true);
    show_timer_.setInterval(
        static_cast<int>(shared::AppDef::SLEEP_TO_DISPLAY_TAB_IS_BUSY_SEC * 1000.0));
    connect(&show_timer_, &QTimer::timeout, this, [this] {
        if (running_)
            setVisible(true);
    });
    connect(cancel_, &QPushButton::clicked, this, &RunProgressStrip::cancel_pressed_);
}

void RunProgressStrip::begin(const QString& busy_text, std::function<void()> on_cancel) {
    on_cancel_ = std::move(on_cancel);
    label_->setText(busy_text);
    cancel_->setVisible(true);
    cancel_->setEnabled(true);
    // Work already running keeps its timer and visibility; only the text and the callback are
    // replaced.
    if (!running_) {
        running_ = true;
        setVisible(false);
        show_timer_.start();
    }
}

void RunProgressStrip::end(bool cancelled) {
    running_ = false;
    show_timer_.stop();
    on_cancel_ = nullptr;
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

void RunProgressStrip::cancel_pressed_() {
    if (!running_ || !on_cancel_)
        return;
    cancel_->setEnabled(false);
    // Moved to a local first, so a callback that calls end(), which clears on_cancel_, does not
    // destroy the function while it runs.
    if (auto fn = std::move(on_cancel_))
        fn();
}

} // namespace quorvan
