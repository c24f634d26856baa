// SPDX-License-Identifier: GPL-3.0-or-later
// The Application Log command: the tail of the application's log in the log viewer, with its
// live logs offered; the text shown can be saved as a UTF-8 ".log" file.
#include "mainwin/main_frame.h"

#include "dialogs/dialogs_log.h"
#include "feedback/alert_box.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/util.h"

#include <QFile>
#include <QFileDialog>

namespace quorvan {

QString MainWin::build_log_view_text(const QString& content, int max_chars,
                                     const QString& log_path) {
    if (content.size() <= max_chars)
        return content;
    return QStringLiteral("Truncated top of log, displaying bottom ") +
           QString::number(max_chars / 1024) +
           QStringLiteral(" KBytes only.\nYou can view entire log file (") +
           QString::number(content.size() / 1024) + QStringLiteral(" KBytes) located in ") +
           log_path + QStringLiteral("\n\n... ") + content.right(max_chars);
}

void MainWin::_on_app_log() {
    const QString log_path = core_conf().log_path();
    QString logs;
    {
        QFile file(log_path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            throw quorvancore::SystemError(QStringLiteral("Could not read the application log ") +
                                           log_path + QStringLiteral(": ") + file.errorString());
        logs = build_log_view_text(QString::fromUtf8(file.readAll()),
                                   shared::AppDef::APP_LOG_TO_VIEW_MAX_BYTES, log_path);
    }
    // Save writes the text as it was read: what is typed into the box is never read back.
    ActivityLogDialog viewer(this, logs, QStringLiteral("Quorvan Lumara Log"), true);
    viewer.exec();
    if (!viewer.was_saved())
        return;
    logger().debug(QStringLiteral("Save Clicked"));
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("Log File (*.log)")});
    dialog.selectNameFilter(QStringLiteral("Log File (*.log)"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (const QString& path : dialog.selectedFiles()) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(logs.toUtf8()) < 0)
            throw quorvancore::SystemError(QStringLiteral("Could not write ") + path +
                                           QStringLiteral(": ") + out.errorString());
        out.close();
        try {
            quorvancore::OSHelper::open_file(path);
            AlertBox(this).information(QStringLiteral("App logs saved to : ") + path +
                                       QStringLiteral("\n\nOpening file."));
        } catch (...) {
            // The file is written; not being able to show it is no failure of the command.
        }
    }
}

} // namespace quorvan
