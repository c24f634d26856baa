// SPDX-License-Identifier: GPL-3.0-or-later
// The modal viewer of a long log text (a worksheet's activity, the application log, a worker's
// log): shown scrolled to its end, with Save telling the caller to write its own copy, and a
// terminal following the application log file on Windows and macOS where the caller enables it.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class Form_ActivityLogDialog;
}

namespace quorvan {

class ActivityLogDialog : public QVNDialog {
    Q_OBJECT
public:
    // A program and its arguments, started detached without a shell in between.
    struct Command {
        QString program;
        QStringList arguments;
    };
    using Launcher = std::function<bool(const Command&)>;

    ActivityLogDialog(QWidget* parent, const QString& activity_log,
                      const QString& title = QStringLiteral("Activity Log"),
                      bool live_logs_enabled = false);
    ~ActivityLogDialog() override;

    // The application log file that live logs follow (not the SDK's log settings).
    static QString live_log_path();
    // The terminal window that follows `log_path` on Windows or macOS; none elsewhere.
    static std::optional<Command> live_logs_command(const QString& log_path);
    // For tests: what starts the terminal (QProcess::startDetached unless replaced).
    static void set_launcher(Launcher launcher);

    // True once the dialog was closed with Save: the caller then writes its own copy.
    bool was_saved() const { return save_clicked; }
    // The text the dialog opened with.
    const QString& log_text() const { return activity_log; }

protected:
    void _setup_live_logs(bool live_logs_enabled);

private:
    friend struct ActivityLogDialogProbe;

    bool save_clicked = false;
    QString activity_log;

    void on_save_();
    void on_live_logs_();

    std::unique_ptr<Ui::Form_ActivityLogDialog> ui;
};

} // namespace quorvan
