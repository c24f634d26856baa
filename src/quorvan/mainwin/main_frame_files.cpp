// SPDX-License-Identifier: GPL-3.0-or-later
// Files the user opens: the Open command, the paths named at start-up, and configuration files
// that carry settings instead of a worksheet.
#include "mainwin/main_frame.h"

#include "feedback/alert_box.h"
#include "foundation/app_status.h"
#include "platform/log_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/local_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringDecoder>

namespace quorvan {

bool MainWin::is_config_file(const QString& file_path) {
    return file_path.endsWith(quorvancore::CoreDef::APP_FILE_TYPE, Qt::CaseSensitive) &&
           !quorvancore::LocalFile::is_zip_file(file_path);
}

bool MainWin::_handle_auto_config(const QString& file_path) {
    if (!is_config_file(file_path))
        return false;
    AlertBox box(this);
    const auto reply = box.question(
        QStringLiteral("The file you are about to open contains some configuration, which can "
                       "help you setup quicker.\n\nWould you like to open app settings to view "
                       "this configuration?"),
        {.title = QStringLiteral("Add configuration?"),
         .buttons = AlertBox::Yes | AlertBox::No,
         .default_button = AlertBox::Yes});
    if (reply != AlertBox::Yes)
        return true;
    // A file that cannot be read or decoded fails the caller.
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly))
        throw quorvancore::SystemError(QStringLiteral("Could not open ") + file_path + ": " +
                                       file.errorString());
    QStringDecoder decoder(QStringDecoder::System);
    const QString content = decoder.decode(file.readAll());
    if (decoder.hasError())
        throw quorvancore::ValueError(QStringLiteral("Could not decode ") + file_path);
    app_status().signals_->on_settings(content);
    return true;
}

void MainWin::_on_open() {
    try {
        const QStringList paths = QFileDialog::getOpenFileNames(
            this, QStringLiteral("Open File"), app_status().last_used_folder,
            QStringLiteral("Data and Quorvan AI files (*.csv *") +
                quorvancore::CoreDef::APP_FILE_TYPE + QStringLiteral(" *.xlsx *.json)"));
        for (const QString& path : paths)
            if (!_handle_auto_config(path))
                app_status().signals_->on_open_worksheet_page(path);
    } catch (...) {
        quorvancore::SystemError err(QStringLiteral("Couldn't open file"));
        err.trace = quorvancore::Err::format(std::current_exception()) +
                    QStringLiteral("\nThe above error caused:\n") + err.trace;
        throw err;
    }
}

QStringList MainWin::arguments() const {
    return arguments_override_ ? *arguments_override_ : QCoreApplication::arguments();
}

bool MainWin::_has_initial_files_requested() const {
    return arguments().size() > 1 || !qt_open_file_requests.isEmpty();
}

void MainWin::_open_initial_files_startup_blocking() {
    const QStringList args = arguments();
    for (qsizetype i = 1; i < args.size(); ++i)
        _open_initial_file(args[i]);
    for (const QString& path : std::as_const(qt_open_file_requests))
        if (!args.contains(path))
            _open_initial_file(path);
}

void MainWin::_open_initial_file(const QString& file_path) {
    const QString name = QFileInfo(file_path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 && dot < name.size() - 1 ? name.mid(dot) : QString();
    static const QStringList skipped = {QStringLiteral(".py"), QStringLiteral(".app"),
                                        QStringLiteral(".so"), QStringLiteral(".dll"),
                                        QStringLiteral(".exe")};
    if (skipped.contains(extension) || file_path.endsWith(QStringLiteral("start_app")))
        return;
    if (!QFileInfo::exists(file_path))
        return;
    if (!_handle_auto_config(file_path))
        app_status().signals_->on_open_worksheet_page(file_path);
}

} // namespace quorvan
