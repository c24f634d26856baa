// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_log.h"

#include "dialogs/ui_form_activitylogdialog.h"
#include "feedback/icon_store.h"
#include "foundation/handler_guard.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"
#include "widgets/common_widgets_editors.h"

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>

namespace quorvan {

namespace {

// Shows a log text scrolled to its end, remembers whether Save was clicked, and can open a
// terminal window that follows the application log file. The constructor fills the form and wires
// the buttons. A click on the live logs button builds a platform command from the log path, passes
// it to the launcher and closes the dialog as rejected. The launcher is one static object shared
// by all these dialogs; while it is empty, QProcess::startDetached runs the command.
ActivityLogDialog::Launcher& launcher() {
    static ActivityLogDialog::Launcher fn;
    return fn;
}

// AppleScript text literal: backslashes and double quotes escaped.
QString apple_script_string(QString text) {
    // Backslashes go first: done second, this step would also double the backslash that escapes a
    // quote, and the quote would then end the literal. With this order a"b becomes "a\"b".
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

ActivityLogDialog::ActivityLogDialog(QWidget* parent, const QString& activity_log_,
                                     const QString& title, bool live_logs_enabled)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_ActivityLogDialog>()) {
    ui->setupUi(this);
    setWindowIcon(icons().activity_log_icon());
    save_clicked = false;
    setWindowTitle(title);
    activity_log = activity_log_;
    _setup_live_logs(live_logs_enabled);
    QPlainTextEdit* box = ui->activityLogsTextEdit;
    box->setFont(code_font(box->font(), 1));
    box->setPlainText(activity_log);
    if (QScrollBar* bar = box->verticalScrollBar())
        bar->setSliderPosition(bar->maximum());
    if (QPushButton* save = ui->buttonBox->button(QDialogButtonBox::Save))
        connect(save, &QPushButton::clicked, this, &ActivityLogDialog::on_save_);
}

ActivityLogDialog::~ActivityLogDialog() = default;

QString ActivityLogDialog::live_log_path() {
    return QDir::toNativeSeparators(QDir::homePath() +
                                    QStringLiteral("/.quorvan/logs/quorvan.log"));
}

std::optional<ActivityLogDialog::Command>
ActivityLogDialog::live_logs_command(const QString& log_path) {
    if (quorvancore::OSHelper::is_windows()) {
        // A single-quoted PowerShell string takes the path literally ($ and ` stay as they are);
        // a quote inside is doubled.
        QString quoted = log_path;
        // A path part such as it's becomes it''s, which PowerShell reads back as one quote inside
        // the string.
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        return Command{
            QStringLiteral("powershell"),
            {QStringLiteral("-NoProfile"), QStringLiteral("-NoExit"), QStringLiteral("-Command"),
             QStringLiteral("Get-Content -LiteralPath '") + quoted + QStringLiteral("' -Wait")}};
    }
    // The path is quoted twice for two readers: apple_script_string makes it a literal for
    // AppleScript, and "quoted form of" then quotes its value for the shell when the script runs.
    if (quorvancore::OSHelper::is_mac()) {
        // "quoted form of" hands the shell in the terminal one single-quoted word.
        return Command{QStringLiteral("osascript"),
                       {QStringLiteral("-e"),
                        QStringLiteral("tell app \"Terminal\" to do script \"tail -f \" & "
                                       "quoted form of ") +
                            apple_script_string(log_path)}};
    }
    return std::nullopt;
}

void ActivityLogDialog::set_launcher(Launcher fn) {
    // Passing an empty function brings back QProcess::startDetached, because on_live_logs_ tests
    // the launcher before calling it.
    launcher() = std::move(fn);
}

void ActivityLogDialog::_setup_live_logs(bool live_logs_enabled) {
    // These are the platforms for which live_logs_command has a command; a platform added there
    // stays without a button until it is added here too.
    const bool offered = live_logs_enabled &&
                         (quorvancore::OSHelper::is_windows() || quorvancore::OSHelper::is_mac());
    if (offered)
        connect(ui->live_logs_button, &QPushButton::clicked, this,
                &ActivityLogDialog::on_live_logs_);
    ui->live_logs_button->setVisible(offered);
}

void ActivityLogDialog::on_save_() {
    save_clicked = true;
}

void ActivityLogDialog::on_live_logs_() {
    run_reported([this] {
        const auto command = live_logs_command(live_log_path());
        // The throw skips both the launch and reject(), so the dialog is not closed when there is
        // no command.
        if (!command)
            throw quorvancore::SystemError(
                QStringLiteral("Don't know how to open live logs for your OS"));
        const Launcher& fn = launcher();
        if (fn)
            fn(*command);
        else
            QProcess::startDetached(command->program, command->arguments);
        reject();
    });
}

} // namespace quorvan
