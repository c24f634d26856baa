// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/preference_widgets.h"

#include "feedback/notifier.h"
#include "foundation/call_thread.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/token_mgr.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvan {

using quorvancore::K8sConfig;
using quorvancore::K8sConfigInit;
using quorvancore::K8sConfigPtr;
using quorvancore::OPResult;

namespace {

using LoginThread = CallThread<K8sConfigPtr>;

struct LoginInput {
    QString host_url = {};
    QString email = {};
    QString password = {};
    std::optional<QString> one_time_password = {};
};

// Runs on the job's thread. The password stays inside the job; what fails is told by the
// region's message and codes, never by the password.
std::pair<OPResult, K8sConfigPtr> sign_in(const LoginInput& in) {
    const QString host_url = in.host_url.contains(QStringLiteral("://"))
                                 ? in.host_url
                                 : QStringLiteral("https://") + in.host_url;
    quorvancore::K8sTokenManager tokens({.host_url = host_url,
                                         .email = in.email,
                                         .password = in.password,
                                         .one_time_password = in.one_time_password});
    quorvancore::K8sToken token;
    try {
        token = tokens.login_with_credentials();
    } catch (const quorvancore::K8sLoginError& e) {
        return {OPResult(OPResult::Init{
                    .success = false, .msg = e.text, .msgs = e.codes, .user_error = true}),
                nullptr};
    }
    auto config = std::make_shared<K8sConfig>(K8sConfigInit{.host_url = host_url,
                                                            .email = in.email,
                                                            .refresh_token = token.refresh_token,
                                                            .username = token.username});
    // The region's names, so the renewed login shows as the region did; a region that
    // cannot tell them now still gives a valid login.
    quorvancore::K8sConsoleClient client(std::make_shared<quorvancore::K8sRegion>(config));
    auto [named, definition] = client.get_cluster_definition();
    if (named.success()) {
        config->set_cluster_name(definition.name);
        config->set_region_name(definition.region_name);
    }
    return {OPResult(OPResult::Init{.success = true}), config};
}

} // namespace

SettingsK8sLoginDialog::SettingsK8sLoginDialog(QWidget* parent, K8sConfigPtr initial_k8s_config_)
    : QVNDialog(parent), initial_k8s_config(std::move(initial_k8s_config_)),
      thread_manager(std::make_unique<ThreadManager>()), ui(std::make_unique<Form>()) {
    setObjectName(QStringLiteral("SettingsK8sLoginDialog"));
    setWindowTitle(QStringLiteral("Secure Login"));
    setMinimumWidth(450);
    auto* layout = new QVBoxLayout(this);
    ui->header_label = new QLabel(this);
    ui->header_label->setObjectName(QStringLiteral("header_label"));
    ui->header_label->setWordWrap(true);
    change_font_size(ui->header_label, {.increment_size = 2, .is_bold = true});
    layout->addWidget(ui->header_label);
    auto* form = new QFormLayout();
    auto line = [this](const char* name, const QString& placeholder) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setPlaceholderText(placeholder);
        return edit;
    };
    ui->host_url_line_edit = line("host_url_line_edit", QStringLiteral("https://"));
    ui->email_line_edit = line("email_line_edit", QString());
    ui->password_line_edit = line("password_line_edit", QString());
    ui->password_line_edit->setEchoMode(QLineEdit::Password);
    ui->otp_code_line_edit = line("otp_code_line_edit", QStringLiteral("Only with MFA"));
    form->addRow(QStringLiteral("Service URL:"), ui->host_url_line_edit);
    form->addRow(QStringLiteral("Email:"), ui->email_line_edit);
    form->addRow(QStringLiteral("Password:"), ui->password_line_edit);
    form->addRow(QStringLiteral("One-time password:"), ui->otp_code_line_edit);
    layout->addLayout(form);
    ui->save_password_checkbox = new QCheckBox(QStringLiteral("Save password"), this);
    ui->save_password_checkbox->setObjectName(QStringLiteral("save_password_checkbox"));
    // Not ticked unless the user asks: a saved password is a secret kept on this computer.
    ui->save_password_checkbox->setChecked(false);
    layout->addWidget(ui->save_password_checkbox);
    ui->button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ui->button_box->setObjectName(QStringLiteral("button_box"));
    layout->addWidget(ui->button_box);
    resize(450, sizeHint().height());

    _initialize();
    _create_event_handlers();
    ui->header_label->setText(QStringLiteral("Login to Enterprise Cloud Service"));
}

SettingsK8sLoginDialog::~SettingsK8sLoginDialog() {
    try {
        // A sign-in still running must not call back into a dialog that is gone.
        thread_manager->disconnect();
    } catch (...) {
        logger().warning(QStringLiteral("Could not detach the login dialog's jobs"));
    }
}

void SettingsK8sLoginDialog::_initialize() {
    if (!initial_k8s_config)
        return;
    ui->host_url_line_edit->setText(initial_k8s_config->host_url());
    ui->email_line_edit->setText(initial_k8s_config->email());
    ui->password_line_edit->setFocus();
}

void SettingsK8sLoginDialog::_create_event_handlers() {
    connect(ui->button_box, &QDialogButtonBox::accepted, this, &SettingsK8sLoginDialog::_on_ok);
    connect(ui->button_box, &QDialogButtonBox::rejected, this, &SettingsK8sLoginDialog::_on_cancel);
}

void SettingsK8sLoginDialog::_on_ok() {
    _login();
}

void SettingsK8sLoginDialog::_on_cancel() {
    reject();
}

QString SettingsK8sLoginDialog::_get_icon_url(const QString& task) {
    if (task == QStringLiteral("CHANGE_PWD"))
        return QStringLiteral(":/rc/img/other/change_password.png");
    if (task == QStringLiteral("RESET_PWD_SEND_CODE") ||
        task == QStringLiteral("RESET_PWD_CHANGE_WITH_CODE"))
        return QStringLiteral(":/rc/img/other/forgot_password.png");
    return QStringLiteral(":/rc/img/other/login.png");
}

std::optional<QString> SettingsK8sLoginDialog::_get_email() {
    const QString email = ui->email_line_edit->text();
    if (email.size() > 4 && email.contains(QLatin1Char('@')) && email.contains(QLatin1Char('.')))
        return email;
    alert_box.error(QStringLiteral("Please enter a valid email address"),
                    {.user_error = true, .custom_pixmap_resource = _get_icon_url(LOGIN)});
    return std::nullopt;
}

void SettingsK8sLoginDialog::_login() {
    if (k8s_logging_in)
        return;
    LoginInput input{.host_url = ui->host_url_line_edit->text()};
    const auto email = _get_email();
    input.email = email.value_or(QString());
    input.password = ui->password_line_edit->text();
    if (!ui->otp_code_line_edit->text().isEmpty())
        input.one_time_password = ui->otp_code_line_edit->text();
    if (input.host_url.isEmpty() || input.email.isEmpty() || input.password.isEmpty()) {
        alert_box.error(QStringLiteral("Please enter all of the information to login"),
                        {.title = QStringLiteral("Login error"),
                         .user_error = true,
                         .custom_pixmap_resource = _get_icon_url(LOGIN)});
        return;
    }
    // The job's Qt owner outlives a dialog closed while it runs.
    QObject* owner = parent_widget() ? static_cast<QObject*>(parent_widget()) : this;
    auto* job = new LoginThread(
        owner, [input] { return sign_in(input); }, QString(), QStringLiteral("Could not log in"));
    k8s_logging_in = true;
    const QString password = input.password;
    try {
        thread_manager->start(job, [this, password](LoginThread& done) {
            k8s_logging_in = false;
            if (!done.success() || !done.result()) {
                notifier().notify_thread_result(&done);
                return;
            }
            k8s_config = done.result();
            if (ui->save_password_checkbox->isChecked())
                k8s_config->set_password(password);
            accept();
        });
    } catch (...) {
        k8s_logging_in = false;
        throw;
    }
}

} // namespace quorvan
