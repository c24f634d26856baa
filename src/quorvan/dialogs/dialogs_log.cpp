// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_log.h"

#include "dialogs/ui_form_activitylogdialog.h"
#include "feedback/icon_store.h"
#include "foundation/handler_guard.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"
#include "widgets/common_widgets_editors.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

namespace quorvan {

namespace {

ActivityLogDialog::Launcher& launcher() {
    static ActivityLogDialog::Launcher fn;
    return fn;
}

// AppleScript text literal: backslashes and double quotes escaped.
QString apple_script_string(QString text) {
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

constexpr int FOLLOW_POLL_MSEC = 500;
const QString STOP_FOLLOWING_TEXT = QStringLiteral("Stop live logs");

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
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        return Command{
            QStringLiteral("powershell"),
            {QStringLiteral("-NoProfile"), QStringLiteral("-NoExit"), QStringLiteral("-Command"),
             QStringLiteral("Get-Content -LiteralPath '") + quoted + QStringLiteral("' -Wait")}};
    }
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
    launcher() = std::move(fn);
}

bool ActivityLogDialog::is_following() const {
    return follow_timer_ && follow_timer_->isActive();
}

void ActivityLogDialog::_setup_live_logs(bool live_logs_enabled) {
    // On Linux the viewer follows the file itself, so the button is offered there too.
    const bool offered =
        live_logs_enabled && (quorvancore::OSHelper::is_windows() ||
                              quorvancore::OSHelper::is_mac() || quorvancore::OSHelper::is_linux());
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
        if (is_following()) {
            stop_following_();
            return;
        }
        const QString path = live_log_path();
        if (const auto command = live_logs_command(path)) {
            const Launcher& fn = launcher();
            if (fn)
                fn(*command);
            else
                QProcess::startDetached(command->program, command->arguments);
            reject();
            return;
        }
        if (quorvancore::OSHelper::is_linux()) {
            start_following_();
            return;
        }
        throw quorvancore::SystemError(
            QStringLiteral("Don't know how to open live logs for your OS"));
    });
}

void ActivityLogDialog::start_following_() {
    // What was passed in already ends with the file's tail: follow from its present end.
    QFile file(live_log_path());
    follow_offset_ = file.exists() ? file.size() : 0;
    partial_line_.clear();
    if (!follow_timer_) {
        follow_timer_ = new QTimer(this);
        follow_timer_->setInterval(FOLLOW_POLL_MSEC);
        connect(follow_timer_, &QTimer::timeout, this, &ActivityLogDialog::read_appended_);
    }
    follow_timer_->start();
    ui->live_logs_button->setText(STOP_FOLLOWING_TEXT);
}

void ActivityLogDialog::stop_following_() {
    if (follow_timer_)
        follow_timer_->stop();
    ui->live_logs_button->setText(QStringLiteral("Live logs"));
}

void ActivityLogDialog::read_appended_() {
    QFile file(live_log_path());
    if (!file.exists())
        return;
    if (file.size() < follow_offset_) {
        // Rotated or emptied: the new file is read from its start.
        follow_offset_ = 0;
        partial_line_.clear();
    }
    if (file.size() == follow_offset_ || !file.open(QIODevice::ReadOnly))
        return;
    if (!file.seek(follow_offset_))
        return;
    const QByteArray chunk = file.readAll();
    follow_offset_ += chunk.size();
    QByteArray data = partial_line_ + chunk;
    const qsizetype last_break = data.lastIndexOf('\n');
    if (last_break < 0) {
        partial_line_ = data;
        return;
    }
    partial_line_ = data.mid(last_break + 1);
    data.truncate(last_break);
    QPlainTextEdit* box = ui->activityLogsTextEdit;
    QScrollBar* bar = box->verticalScrollBar();
    const bool at_end = !bar || bar->value() == bar->maximum();
    box->appendPlainText(QString::fromUtf8(data));
    if (at_end && bar)
        bar->setSliderPosition(bar->maximum());
}

} // namespace quorvan
