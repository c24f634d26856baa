// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/preference_widgets.h"

#include "cloud/cloud_fleet_mgr.h"
#include "cloud/k8s_login_store.h"
#include "feedback/icon_store.h"
#include "feedback/link_opener.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/handler_guard.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/log_manager.h"
#include "sdk/core/util.h"
#include "settings/preference_jobs.h"
#include "ui_form_settings_general_widget.h"
#include "ui_form_settings_k8s_conf_widget.h"
#include "ui_form_settings_k8s_login_dialog.h"
#include "ui_form_settings_network_widget.h"

#include <QUrl>

#include <algorithm>

namespace quorvan {

using quorvancore::K8sConfigPtr;

// ---------------------------------------------------------------- SettingsWidget

SettingsWidget::SettingsWidget(QWidget* parent)
    : QWidget(parent), parent_widget(parent), icons(icons_glbl()), alert_box(this) {}

log_manager::Logger& SettingsWidget::logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}
AppStatus& SettingsWidget::app_status() {
    return app_status_glbl();
}
quorvancore::CoreConf& SettingsWidget::core_conf() {
    return quorvancore::core_conf_glbl();
}
AppPrefs& SettingsWidget::app_prefs() {
    return app_prefs_glbl();
}
CloudAppManager& SettingsWidget::cloud_fleet_mgr() {
    return CloudAppManagerFactory::get_singleton();
}

void SettingsWidget::open_in_system_browser(const QString& url) {
    open_link(QUrl(url));
}

// ---------------------------------------------------------------- SettingsK8sLoginDialog

SettingsK8sLoginDialog::SettingsK8sLoginDialog(QWidget* parent, K8sConfigPtr initial_k8s_config_,
                                               bool change_password_)
    : QVNDialog(parent), initial_k8s_config(std::move(initial_k8s_config_)),
      change_password(change_password_), ui(std::make_unique<Ui::Form_SettingsK8sLoginDialog>()),
      thread_manager(std::make_unique<ThreadManager>()) {
    ui->setupUi(this);
    _initialize();
    _create_event_handlers();
    // Set before _set_visibility_and_labels(), which replaces this header when the dialog changes
    // a password. In the other order the login header would win.
    ui->header_label->setText(QStringLiteral("Login to Enterprise Cloud Service"));
    if (change_password)
        ui->password_current_line_edit->setFocus();
    _set_visibility_and_labels();
}

SettingsK8sLoginDialog::~SettingsK8sLoginDialog() {
    // An exception that left a destructor would end the program, so a failure to detach is logged
    // here instead.
    try {
        // A job still running must not call back into a dialog that is gone.
        thread_manager->disconnect();
    } catch (...) {
        logger().warning(QStringLiteral("Could not detach the login dialog's jobs"));
    }
}

// Without an earlier login the fields keep what the form gave them. With one, just the address and
// e-mail are copied, so the password has to be typed again.
void SettingsK8sLoginDialog::_initialize() {
    if (!initial_k8s_config)
        return;
    ui->host_url_line_edit->setText(initial_k8s_config->host_url());
    ui->email_line_edit->setText(initial_k8s_config->email());
}

void SettingsK8sLoginDialog::_create_event_handlers() {
    connect(ui->button_box, &QDialogButtonBox::accepted, this, &SettingsK8sLoginDialog::_on_ok);
    connect(ui->button_box, &QDialogButtonBox::rejected, this, &SettingsK8sLoginDialog::_on_cancel);
    connect(ui->forgot_password_button, &QPushButton::clicked, this,
            [this] { _on_forgot_password(); });
}

// Two flags give three looks: sign-in, password change, and reset after a code was requested. With
// change_password false and password_reset_code_sent true, the code field and the repeated
// password appear and the forgot button goes. It runs once at construction and again when the
// reset begins, so each widget's visibility is set from the flags and not from its earlier state.
void SettingsK8sLoginDialog::_set_visibility_and_labels() {
    ui->password_current_label->setVisible(change_password);
    ui->password_current_line_edit->setVisible(change_password);
    ui->password_again_label->setVisible(change_password || password_reset_code_sent);
    ui->password_again_line_edit->setVisible(change_password || password_reset_code_sent);
    ui->forgot_password_button->setVisible(!change_password && !password_reset_code_sent);
    if (change_password) {
        ui->header_icon_label->setPixmap(
            QPixmap(QStringLiteral(":/rc/img/other/change_password.png")));
        ui->header_label->setText(QStringLiteral("Change Quorvan AI Service password"));
        setWindowTitle(QStringLiteral("Change Password"));
    } else if (!password_reset_code_sent) {
        ui->password_label->setText(QStringLiteral("Password:"));
    }
    ui->password_reset_label->setVisible(password_reset_code_sent);
    ui->password_reset_line_edit->setVisible(password_reset_code_sent);
    if (password_reset_code_sent) {
        ui->header_icon_label->setPixmap(
            QPixmap(QStringLiteral(":/rc/img/other/forgot_password.png")));
        ui->header_label->setText(QStringLiteral("Reset Quorvan AI Service password"));
        setWindowTitle(QStringLiteral("Reset Password"));
        ui->password_label->setText(QStringLiteral("New password:"));
        // The password field now takes a new password, so a hint written for the sign-in would no
        // longer fit.
        ui->password_line_edit->setPlaceholderText(QString());
    }
    adjustSize();
}

// The same button serves all three looks, so the flags decide the task here in the way they decide
// the visible fields.
void SettingsK8sLoginDialog::_on_ok() {
    if (change_password)
        _change_or_reset_password(K8sLoginThread::CHANGE_PWD);
    else if (password_reset_code_sent)
        _change_or_reset_password(K8sLoginThread::RESET_PWD_CHANGE_WITH_CODE);
    else
        _login();
}

void SettingsK8sLoginDialog::_on_cancel() {
    reject();
}

// Any task other than the change and reset ones gets the login picture, so an unknown task does
// not fail here.
QString SettingsK8sLoginDialog::_get_icon_url(const QString& task) {
    if (task == K8sLoginThread::CHANGE_PWD)
        return QStringLiteral(":/rc/img/other/change_password.png");
    if (task == K8sLoginThread::RESET_PWD_SEND_CODE ||
        task == K8sLoginThread::RESET_PWD_CHANGE_WITH_CODE)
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

void SettingsK8sLoginDialog::start_job_(K8sLoginThread* job) {
    // Set before the start, so a second click finds the flag and starts no second job.
    // _k8s_login_finished() clears it, but that callback does not come for a job that failed to
    // start, so the catch block must clear it or the dialog would accept no further attempt.
    k8s_logging_in = true;
    try {
        thread_manager->start<K8sLoginThread>(
            job, [this](K8sLoginThread& done) { _k8s_login_finished(done); });
    } catch (...) {
        k8s_logging_in = false;
        throw;
    }
}

void SettingsK8sLoginDialog::_login() {
    if (k8s_logging_in)
        return;
    const QString host_url = ui->host_url_line_edit->text();
    // A refused address becomes an empty string, so the one test for empty fields below also stops
    // the sign-in for a bad e-mail.
    const QString email = _get_email().value_or(QString());
    const QString password = ui->password_line_edit->text();
    // Stays absent when the field is blank, so the job passes on "no code" and not an empty code.
    std::optional<QString> otp;
    if (!ui->otp_code_line_edit->text().isEmpty())
        otp = ui->otp_code_line_edit->text();
    if (host_url.isEmpty() || email.isEmpty() || password.isEmpty()) {
        alert_box.error(QStringLiteral("Please enter all of the information to login"),
                        {.title = QStringLiteral("Login error"),
                         .user_error = true,
                         .custom_pixmap_resource = _get_icon_url(LOGIN)});
        return;
    }
    // The job is a child of this dialog and gets copies of the field texts, so later typing does
    // not affect a running sign-in.
    start_job_(new K8sLoginThread(this, {.task = K8sLoginThread::LOGIN,
                                         .host_url = host_url,
                                         .email = email,
                                         .password = password,
                                         .one_time_password = otp}));
}

void SettingsK8sLoginDialog::_on_forgot_password() {
    const auto email = _get_email();
    if (!email)
        return;
    const auto answer = alert_box.question(
        QStringLiteral("We will send a password reset code to your email %1\n\nWould you like to "
                       "continue?")
            .arg(*email),
        {.title = QStringLiteral("Forgot password"),
         .buttons = AlertBox::Yes | AlertBox::No,
         .default_button = AlertBox::Yes});
    if (answer != AlertBox::Yes)
        return;
    // Switched before the job starts, so the code and new password fields are ready while the
    // message is on its way. From now on OK means RESET_PWD_CHANGE_WITH_CODE instead of a sign-in.
    password_reset_code_sent = true;
    _set_visibility_and_labels();
    _change_or_reset_password(K8sLoginThread::RESET_PWD_SEND_CODE);
}

// Checks go from the shared fields to the task's own: address, e-mail, new password, then the
// current password or the reset code. The first refusal returns before a job is made. LOGIN is not
// accepted here, as it goes through _login(), and raises NotImplementedError.
void SettingsK8sLoginDialog::_change_or_reset_password(const QString& task) {
    if (task != K8sLoginThread::CHANGE_PWD && task != K8sLoginThread::RESET_PWD_SEND_CODE &&
        task != K8sLoginThread::RESET_PWD_CHANGE_WITH_CODE)
        throw quorvancore::NotImplementedError(QStringLiteral("Unknown task ") + task);
    if (k8s_logging_in)
        return;
    // Returns nothing, which lets the checks below write "return refuse(...)" in a void function.
    // It holds the task by reference and so must not outlive this call.
    auto refuse = [this, &task](const QString& title, const QString& msg) {
        alert_box.error(
            msg,
            {.title = title, .user_error = true, .custom_pixmap_resource = _get_icon_url(task)});
    };
    const QString host_url = ui->host_url_line_edit->text();
    if (host_url.isEmpty())
        return refuse(QStringLiteral("Login Error"),
                      QStringLiteral("Please enter service address"));
    const auto email = _get_email();
    if (!email)
        return refuse(QStringLiteral("Login Error"), QStringLiteral("Please enter email"));
    // Requesting a code needs no new password, and the user has had no chance to repeat one at
    // that point.
    if (task != K8sLoginThread::RESET_PWD_SEND_CODE && !_validate_new_password(task))
        return;
    std::optional<QString> otp;
    if (!ui->otp_code_line_edit->text().isEmpty())
        otp = ui->otp_code_line_edit->text();
    // For RESET_PWD_SEND_CODE these three values are all the job gets. The missing reset code also
    // makes a failure read as a code that was not sent, instead of a failed reset.
    K8sLoginThreadArgs args{.task = task, .host_url = host_url, .email = *email};
    if (task == K8sLoginThread::CHANGE_PWD) {
        const QString current = ui->password_current_line_edit->text();
        if (current.isEmpty())
            return refuse(QStringLiteral("Login Error"),
                          QStringLiteral("Please enter your current password"));
        // The visible password field holds the new password in this task; the one in use so far
        // goes into old_password, with which the job signs in first.
        args.password = ui->password_line_edit->text();
        args.old_password = current;
        args.one_time_password = otp;
    } else if (task == K8sLoginThread::RESET_PWD_CHANGE_WITH_CODE) {
        const QString code = ui->password_reset_line_edit->text();
        if (code.isEmpty())
            return refuse(QStringLiteral("Login  Error"),
                          QStringLiteral("Please enter reset email code"));
        args.password = ui->password_line_edit->text();
        args.reset_code = code;
        args.one_time_password = otp;
    }
    start_job_(new K8sLoginThread(this, args));
}

// Strength is tested before equality, so a weak password is reported as weak even when the
// repetition differs too. A false result means the user has already been told.
bool SettingsK8sLoginDialog::_validate_new_password(const QString& task) {
    const QString password = ui->password_line_edit->text();
    const QString again = ui->password_again_line_edit->text();
    // Despite its name, the function returns text, not a yes or no: the reason for a refusal, or
    // an empty string when the password is good enough.
    const QString weak = quorvancore::PasswordUtil::is_complex_password(password);
    const QString picture = _get_icon_url(task);
    if (!weak.isEmpty()) {
        alert_box.error(weak, {.title = QStringLiteral("Password Error"),
                               .user_error = true,
                               .custom_pixmap_resource = picture});
        return false;
    }
    if (password != again) {
        alert_box.error(QStringLiteral("Your new passwords are not the same"),
                        {.title = QStringLiteral("Password Error"),
                         .user_error = true,
                         .custom_pixmap_resource = picture});
        return false;
    }
    return true;
}

QString SettingsK8sLoginDialog::host_url_hint() {
    const QString example = QStringLiteral("https://quorvan.your-company.example");
    return QStringLiteral("The service url is usually in the below format:\n\n") + example +
           QStringLiteral("\n\nPlease make sure you removed all sub path elements E.g.\n\n") +
           example + QStringLiteral("/remove-this-part");
}

void SettingsK8sLoginDialog::_validate_host_url(const QString& host_url) {
    // Strict mode reports a malformed address; the default tolerant mode would try to repair it
    // and hide the mistake.
    const QUrl url(host_url, QUrl::StrictMode);
    if (!url.isValid()) {
        const QString error = url.errorString();
        logger().error(QStringLiteral("Could not validate url: ") + host_url);
        notifier().popup_error(QStringLiteral("Could not validate url: ") + host_url +
                               QStringLiteral("\n\n") + error);
        return;
    }
    const QString path = url.path();
    const QString last_segment = path.section(QLatin1Char('/'), -1);
    const bool has_params = last_segment.contains(QLatin1Char(';'));
    if ((!path.isEmpty() && path != QStringLiteral("/")) || has_params || url.hasQuery() ||
        url.hasFragment())
        notifier().alert_box->warning(host_url_hint());
}

// Decides what follows a job: success closes the dialog, except after sending a code, and a
// failure leaves it open for another try. Failures are tested from the most specific to the
// general, and the first match returns, so the user gets one explanation.
void SettingsK8sLoginDialog::_k8s_login_finished(K8sLoginThread& job) {
    // Cleared before any branch, because several of them return early and the user must be able to
    // try again after each.
    k8s_logging_in = false;
    if (job.success()) {
        if (job.task() == K8sLoginThread::RESET_PWD_SEND_CODE) {
            alert_box.information(QStringLiteral("Your password reset code has been sent"),
                                  {.details = job.op_result().msg,
                                   .title = QStringLiteral("Password reset"),
                                   .custom_pixmap_resource = _get_icon_url(job.task())});
            // The dialog stays open here, since the user still has to enter the code and a new
            // password.
            return;
        }
        if (job.task() == K8sLoginThread::CHANGE_PWD)
            alert_box.information(QStringLiteral("Your password has been changed"),
                                  {.title = QStringLiteral("Change Password"),
                                   .custom_pixmap_resource = _get_icon_url(job.task())});
        k8s_config = job.k8s_config();
        // For a change or a reset this is the new password, so a remembered login matches what the
        // service now expects. Without the tick the configuration leaves the dialog with no
        // password added here.
        if (k8s_config && ui->save_password_checkbox->isChecked() && job.password())
            k8s_config->set_password(*job.password());
        accept();
        return;
    }
    if (job.missing_mandatory_mfa()) {
        const auto answer = alert_box.question(
            QStringLiteral("Multi-factor authentication (MFA) is required but you haven't "
                           "enrolled in it yet.\n\nWould you like to enroll to MFA now?"),
            {.title = QStringLiteral("MFA enrollment missing"),
             .buttons = AlertBox::Yes | AlertBox::No,
             .default_button = AlertBox::Yes});
        if (answer == AlertBox::Yes) {
            // The address the job reached, so one typed without a scheme opens too.
            QString address = job.host_url();
            if (!address.endsWith(QLatin1Char('/')))
                address += QLatin1Char('/');
            address += QStringLiteral("authx/accounts/mfa-enroll/");
            SettingsWidget::open_in_system_browser(address);
            alert_box.information(QStringLiteral("Opening ") + address +
                                  QStringLiteral(" in your browser."));
        }
        return;
    }
    const QString codes = job.op_result().msgs.join(QStringLiteral("\n"));
    if (job.otp_error_missing()) {
        notifier().popup_error(
            QStringLiteral("One-time password is missing.\n\nPlease enter the code using your "
                           "authenticator app (e.g. Google authenticator)"),
            {.details = codes,
             .title = QStringLiteral("Missing one-time password"),
             .user_error = true});
        return;
    }
    if (job.otp_error_incorrect()) {
        notifier().popup_error(
            QStringLiteral("Incorrect one-time password. Please try again.\n\nIf the problem "
                           "persists, please contact your system admin and request to reset your "
                           "Multi-factor Authentication (MFA) setup."),
            {.details = codes,
             .title = QStringLiteral("Incorrect one-time password"),
             .user_error = true});
        return;
    }
    // Reached when no flag explains the failure. The general report comes first, then a look at
    // the address, because extra path elements in it can be the cause.
    notifier().notify_thread_result(&job);
    _validate_host_url(job.host_url());
}

// ---------------------------------------------------------------- SettingsK8sWidget

namespace {

// The default behind run_login_dialog. The dialog lives on the stack and blocks until closed;
// cancelling it, or accepting it without a configuration, gives null, which the callers take as no
// change.
K8sConfigPtr run_real_login_dialog(SettingsK8sWidget* page, const K8sConfigPtr& initial,
                                   bool change_password) {
    SettingsK8sLoginDialog dialog(page, initial, change_password);
    if (dialog.exec() == QDialog::Accepted && dialog.k8s_config)
        return dialog.k8s_config;
    return nullptr;
}

QString or_none(const QString& text) {
    return text.isEmpty() ? QStringLiteral("None") : text;
}

} // namespace

SettingsK8sWidget::SettingsK8sWidget(QWidget* parent)
    : SettingsWidget(parent), ui(std::make_unique<Ui::Form_SettingsK8sConfWidget>()),
      run_login_dialog(run_real_login_dialog) {
    ui->setupUi(this);
    // Fresh objects: the manager compares against its own list and stores only a change.
    k8s_config_list = K8sLoginStore::get_k8s_config_list();
    // Remembers which logins existed when the page opened. save() needs this to tell a login
    // deleted on this page from one that another program added meanwhile.
    for (const K8sConfigPtr& config : std::as_const(k8s_config_list))
        keys_at_open_ << config->identity_key();
    // Filled before the handlers are connected, so building the list does not call them;
    // refresh_ui() sets the button states itself.
    refresh_ui();
    _create_event_handlers();
    _adjust_fonts();
}

SettingsK8sWidget::~SettingsK8sWidget() = default;

QString SettingsK8sWidget::row_text(const quorvancore::K8sConfig& c) {
    return or_none(c.host_dns()) + QStringLiteral(" - ") + or_none(c.cluster_name()) +
           QStringLiteral(" at ") + or_none(c.region_name()) + QStringLiteral(" - ") +
           or_none(c.email());
}

// Merges the page's list with what is stored now. If the page opened with A and B, the user
// deleted B and another program added C, the store holds A, B and C. B was known at opening and
// stays deleted, C was not and is appended, so A and C are saved.
void SettingsK8sWidget::save() {
    // Logins another program saved while the page was open (quorvan-add-login) are kept.
    QList<K8sConfigPtr> list = k8s_config_list;
    // A login added both here and elsewhere under the same identity key is taken once, in this
    // page's version.
    for (const K8sConfigPtr& saved : K8sLoginStore::get_k8s_config_list())
        if (!keys_at_open_.contains(saved->identity_key()) &&
            std::none_of(list.cbegin(), list.cend(), [&saved](const K8sConfigPtr& c) {
                return c && c->identity_key() == saved->identity_key();
            }))
            list << saved;
    cloud_fleet_mgr().set_k8s_config_list(list);
}

void SettingsK8sWidget::refresh_ui() {
    refresh_cluster_list_widget();
    _on_selected_cluster_changed();
}

// Rows are added in the order of k8s_config_list, so a row number is also an index into that list.
// The edit and delete handlers depend on this; sorting or filtering the widget alone would make
// them act on the wrong login. Each rebuild moves the selection to the first row.
void SettingsK8sWidget::refresh_cluster_list_widget() {
    ui->k8s_cluster_list_widget->clear();
    bool shown = false;
    if (!k8s_config_list.isEmpty()) {
        for (const K8sConfigPtr& config : std::as_const(k8s_config_list))
            ui->k8s_cluster_list_widget->addItem(row_text(*config));
        if (ui->k8s_cluster_list_widget->count() > 0)
            ui->k8s_cluster_list_widget->setCurrentRow(0);
        ui->k8s_group_header->setText(QStringLiteral("Quorvan AI Regions"));
        shown = true;
    } else {
        ui->k8s_group_header->setText(QStringLiteral("Already have an account?"));
    }
    // With no login left there is nothing to select, edit or delete, so the list and its buttons
    // are hidden together.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->k8s_cluster_list_widget),
          static_cast<QWidget*>(ui->change_password_button),
          static_cast<QWidget*>(ui->k8s_edit_button), static_cast<QWidget*>(ui->k8s_delete_button),
          static_cast<QWidget*>(ui->k8s_group_footer)})
        w->setVisible(shown);
}

// Gives -1 when no row is current, because an invalid model index has row -1. Callers must test
// for that before indexing the list.
int SettingsK8sWidget::_selected_cluster_index() const {
    return ui->k8s_cluster_list_widget->currentIndex().row();
}

void SettingsK8sWidget::_on_selected_cluster_changed() {
    const bool enabled = _selected_cluster_index() > -1;
    ui->change_password_button->setEnabled(enabled);
    ui->k8s_edit_button->setEnabled(enabled);
    ui->k8s_delete_button->setEnabled(enabled);
}

void SettingsK8sWidget::_create_event_handlers() {
    connect(ui->k8s_cluster_list_widget, &QListWidget::currentItemChanged, this,
            [this] { _on_selected_cluster_changed(); });
    connect(ui->k8s_add_new_button, &QPushButton::clicked, this,
            [this] { on_add_new_k8s_cluster(); });
    connect(ui->change_password_button, &QPushButton::clicked, this,
            [this] { _on_change_password(); });
    connect(ui->k8s_delete_button, &QPushButton::clicked, this,
            [this] { _on_delete_k8s_cluster_config(); });
    connect(ui->k8s_edit_button, &QPushButton::clicked, this,
            [this] { _on_edit_k8s_cluster_config(); });
}

void SettingsK8sWidget::_adjust_fonts() {
    for (QWidget* w : {static_cast<QWidget*>(ui->cloud_header_label),
                       static_cast<QWidget*>(ui->k8s_group_header),
                       static_cast<QWidget*>(ui->k8s_cluster_list_widget),
                       static_cast<QWidget*>(ui->k8s_add_new_button)})
        FontHelper::change_font_size(w, {.increment_size = 1});
}

void SettingsK8sWidget::on_add_new_k8s_cluster() {
    // A cancelled dialog gives null and changes nothing. A new login is added to this page's list
    // alone and reaches the store in save().
    if (K8sConfigPtr config = run_login_dialog(this, nullptr, false)) {
        k8s_config_list.append(config);
        refresh_ui();
    }
}

// Serves both editing and changing the password, which differ just in how the dialog opens. The
// new login takes the old one's place in the list, so the order is kept and nothing is stored
// before save().
void SettingsK8sWidget::replace_selected_(bool change_password) {
    const int i = _selected_cluster_index();
    if (i < 0 || k8s_config_list.size() < i + 1)
        return;
    K8sConfigPtr config = run_login_dialog(this, k8s_config_list[i], change_password);
    // The dialog runs its own event loop, so the list or selection may have changed by the time it
    // returns. The row is read again: if nothing is selected any more it is -1 and the result is
    // dropped, instead of being written past the end of the list.
    const int at = _selected_cluster_index();
    if (!config || at < 0 || at >= k8s_config_list.size())
        return;
    k8s_config_list[at] = config;
    refresh_ui();
}

void SettingsK8sWidget::_on_edit_k8s_cluster_config() {
    replace_selected_(false);
}

void SettingsK8sWidget::_on_change_password() {
    replace_selected_(true);
}

void SettingsK8sWidget::_on_delete_k8s_cluster_config() {
    const int i = _selected_cluster_index();
    if (i < 0 || i >= k8s_config_list.size())
        return;
    // The key stays in keys_at_open_, which stops save() from bringing the login back from the
    // store.
    k8s_config_list.removeAt(i);
    // Selects the first remaining row, or hides the list and its buttons if this was the last
    // login.
    refresh_cluster_list_widget();
}

// ---------------------------------------------------------------- SettingsNetworkWidget

SettingsNetworkWidget::SettingsNetworkWidget(QWidget* parent)
    : SettingsWidget(parent), ui(std::make_unique<Ui::Form_SettingsNetworkWidget>()) {
    ui->setupUi(this);
    // Must come before the connection below: setting the check box would otherwise emit
    // stateChanged and save the page while it is still being filled.
    refresh_ui();
    connect(ui->bypass_ssl_verification, &QCheckBox::stateChanged, this,
            reported([this] { _bypass_ssl_verification_changed(); }));
    ui->trust_local_certificates->setText(trust_caption());
}

SettingsNetworkWidget::~SettingsNetworkWidget() = default;

QString SettingsNetworkWidget::trust_caption() {
    if (quorvancore::OSHelper::is_windows())
        return QStringLiteral("Trust local SSL certificates in Windows Credential Manager");
    if (quorvancore::OSHelper::is_mac())
        return QStringLiteral("Trust local SSL certificates in MacOS Keychain Access");
    return QStringLiteral("Trust local SSL certificates (KWallet, Keyring or similar)");
}

// A setting that is absent shows as an unticked box, or leaves its text field untouched.
void SettingsNetworkWidget::refresh_ui() {
    quorvancore::CoreConf& conf = core_conf();
    ui->bypass_ssl_verification->setChecked(
        conf.network__bypass_ssl_verification().value_or(false));
    ui->trust_local_certificates->setChecked(
        conf.network__trust_local_certificates().value_or(false));
    if (const auto v = conf.network__proxy_host())
        ui->proxy_host_edit->setText(*v);
    if (const auto v = conf.network__proxy_port())
        ui->proxy_port_edit->setText(*v);
    if (const auto v = conf.network__proxy_user())
        ui->proxy_user_edit->setText(*v);
    if (const auto v = conf.network__proxy_pwd()) {
        // Both fields get the stored password, so verify() finds them equal on a page the user did
        // not touch.
        ui->proxy_password_edit->setText(*v);
        ui->proxy_password_repeat_edit->setText(*v);
    }
    if (const auto v = conf.network__proxy_custom_ssh())
        ui->proxy_custom_ssh_edit->setText(*v);
    // Taken from the fields, not from the configuration, so an absent setting compares equal to
    // its field as long as nobody types in it.
    stored_host_ = ui->proxy_host_edit->text();
    stored_port_ = ui->proxy_port_edit->text();
}

// Looks at host and port alone; a new proxy user or password does not count as a change. save()
// does not update the remembered texts, so the comparison is with the values from the last
// refresh_ui().
bool SettingsNetworkWidget::proxy_as_stored_() const {
    return ui->proxy_host_edit->text() == stored_host_ &&
           ui->proxy_port_edit->text() == stored_port_;
}

void SettingsNetworkWidget::verify() const {
    // Compared first: a mistyped repetition must not become the stored proxy password.
    if (ui->proxy_password_edit->text() != ui->proxy_password_repeat_edit->text())
        throw quorvancore::ValueError(
            QStringLiteral("Your network proxy passwords do not match. Please enter again"));
    // Only what the user typed is refused: a bad port already stored must not stop every save.
    if (!proxy_as_stored_())
        quorvancore::CoreConf::proxy_port(ui->proxy_port_edit->text());
}

void SettingsNetworkWidget::save() {
    // Checked whole before the first write: a refused page leaves core.conf as it was.
    verify();
    quorvancore::CoreConf& conf = core_conf();
    conf.set_network__bypass_ssl_verification(ui->bypass_ssl_verification->isChecked());
    conf.set_network__trust_local_certificates(ui->trust_local_certificates->isChecked());
    conf.set_network__proxy_host(ui->proxy_host_edit->text());
    conf.set_network__proxy_port(ui->proxy_port_edit->text());
    conf.set_network__proxy_user(ui->proxy_user_edit->text());
    conf.set_network__proxy_pwd(ui->proxy_password_edit->text());
    QString ssh = ui->proxy_custom_ssh_edit->text();
    // Percent signs are stored doubled, so "nc %h %p" is written as "nc %%h %%p". This works on a
    // local copy, and the field keeps what the user typed.
    conf.set_network__proxy_custom_ssh(ssh.replace(QStringLiteral("%"), QStringLiteral("%%")));
    try {
        // Comes after all the setters, because it works from the stored values. If the user
        // changed host or port, a refusal is thrown on, which ends the dialog's Save and keeps it
        // open.
        conf.apply_proxy_settings(true);
    } catch (const quorvancore::ValueError&) {
        // A stored proxy left as it was is applied as start-up applies it: a refusal is logged.
        if (!proxy_as_stored_())
            throw;
        logger().error(QStringLiteral("Proxy could not be configured"), {.exc_info = true});
    }
}

// A click on this box saves the whole page at once, without waiting for the dialog's Save, so
// proxy fields typed so far are checked and stored too. If the two proxy passwords differ at that
// moment, verify() throws and none of it is written.
void SettingsNetworkWidget::_bypass_ssl_verification_changed() {
    save();
}

// ---------------------------------------------------------------- SettingsGeneralWidget

SettingsGeneralWidget::SettingsGeneralWidget(QWidget* parent)
    : SettingsWidget(parent), ui(std::make_unique<Ui::Form_SettingsGeneralWidget>()) {
    ui->setupUi(this);
    refresh_ui();
    connect(ui->get_new_google_maps_api_key_button, &QPushButton::clicked, this,
            [this] { _on_get_new_google_maps_api_key_button_clicked(); });
}

SettingsGeneralWidget::~SettingsGeneralWidget() = default;

void SettingsGeneralWidget::refresh_ui() {
    using quorvancore::LogManager;
    // The box knows two states: DEBUG shows as ticked, any other level as unticked. save() writes
    // DEBUG or INFO accordingly.
    ui->debug_mode_check_box->setChecked(LogManager::get_default_log_level() ==
                                         QStringLiteral("DEBUG"));
    ui->modules_logging_edit->setText(LogManager::get_modules_log_level());
    ui->warn_for_unsaved_checkbox->setChecked(
        app_prefs().confirmation_settings__warn_for_unsaved_while_closing());
    ui->skip_welcome_screen_checkbox->setChecked(app_prefs().user_settings__skip_welcome_screen());
    ui->google_maps_api_key_edit->setText(
        core_conf().cloud__google_maps_api_key().value_or(QString()));
}

void SettingsGeneralWidget::save() {
    using quorvancore::LogManager;
    LogManager::set_default_log_level(
        ui->debug_mode_check_box->isChecked() ? QStringLiteral("DEBUG") : QStringLiteral("INFO"),
        true);
    LogManager::set_modules_log_level(ui->modules_logging_edit->text(), true);
    // Runs after both levels are set, so that the logger is configured with the new values and not
    // the previous ones.
    LogManager::configure_global_logger();
    app_prefs().set_confirmation_settings__warn_for_unsaved_while_closing(
        ui->warn_for_unsaved_checkbox->isChecked());
    app_prefs().set_user_settings__skip_welcome_screen(
        ui->skip_welcome_screen_checkbox->isChecked());
    // A cleared field is stored as an empty string, not as an absent setting; refresh_ui() shows
    // both as an empty field.
    core_conf().set_cloud__google_maps_api_key(ui->google_maps_api_key_edit->text());
}

void SettingsGeneralWidget::_on_get_new_google_maps_api_key_button_clicked() {
    open_in_system_browser(GET_GOOGLE_MAPS_API_KEY_URL);
}

} // namespace quorvan
