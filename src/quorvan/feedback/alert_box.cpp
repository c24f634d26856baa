// SPDX-License-Identifier: GPL-3.0-or-later
#include "feedback/alert_box.h"

#include "sdk/core_def.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace quorvan {

AlertBox::AlertBox(QWidget* parent) : parent_(parent) {}

void AlertBox::error(const QString& msg, const AlertBoxErrorOptions& options) {
    QString details = options.details;
    if (options.exc_info) {
        const QString trace = quorvancore::Err::get_err_traceback();
        details += QStringLiteral("Exception traceback:\n") + trace;
    }
    if (!qApp) {
        std::fprintf(stderr, "Error occurred. %s\nDetails: %s\n", msg.toUtf8().constData(),
                     details.toUtf8().constData());
        return;
    }
    try {
        QMessageBox box(QMessageBox::Critical,
                        options.title.isEmpty() ? QStringLiteral("Error") : options.title,
                        options.user_error ? msg : QStringLiteral("An error occurred:\n\n") + msg,
                        QMessageBox::Ok, parent_);
        if (!details.isEmpty())
            box.setDetailedText(details);
        box.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "Error occurred while displaying error message. %s.\n\nOriginal Message: "
                     "%s\nDetails: %s\n",
                     e.what(), msg.toUtf8().constData(),
                     details.isEmpty() ? "None" : details.toUtf8().constData());
    }
}

} // namespace quorvan
