// SPDX-License-Identifier: GPL-3.0-or-later
// Modal message boxes bound to one parent window.
#pragma once

#include <QString>

class QWidget;

namespace quorvan {

struct AlertBoxErrorOptions {
    QString details = {};
    QString title = {};
    QString additional_question = {};
    bool exc_info = false;
    bool user_error = false;
    QString custom_pixmap_resource = {};
};

class AlertBox {
public:
    explicit AlertBox(QWidget* parent);
    // Shows a modal error box; returns when it is closed. Never throws.
    void error(const QString& msg, const AlertBoxErrorOptions& options = {});

private:
    QWidget* parent_ = nullptr;
};

} // namespace quorvan
