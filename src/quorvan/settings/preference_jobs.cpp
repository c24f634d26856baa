// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/preference_jobs.h"

#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/core/net_backend.h"

namespace quorvan {

using quorvancore::K8sConfig;
using quorvancore::K8sConfigInit;
using quorvancore::OPResult;

namespace {

// Signs in to a region, changes a password or resets it, as one job whose task is fixed at
// construction. _run() picks the branch, and the changing branches end in _login() with the new
// password, so a successful job leaves a fresh login behind. Exceptions inside the branches become
// failed results instead of leaving the job. After a failed sign-in, the service's message codes
// are turned into flags that tell the dialog what to ask for.
const QString LOGIN_FAILED =
    QStringLiteral("Login was not successful. Please check your information and try again.");
const QString CHANGE_FAILED = QStringLiteral(
    "Changing password was not successful. Please check your information and try again.");
const QString SEND_CODE_FAILED = QStringLiteral("Password reset code was not sent successfully");
const QString RESET_FAILED = QStringLiteral("Password reset was not successful");

// Called from inside catch blocks, so the exception is still the current one when exc_info is set.
OPResult failure(const QString& msg) {
    return OPResult(OPResult::Init{
        .error = true, .msg = msg, .exc_info = true, .exc_msg_in_details_only = true});
}

} // namespace

K8sLoginThread::K8sLoginThread(QObject* parent, const K8sLoginThreadArgs& args)
    : QVNThread(parent, args.success_msg, args.error_msg),
      host_url_(normalize_host_url(args.host_url)), email_(args.email.trimmed().toLower()),
      task_(args.task), password_(args.password), old_password_(args.old_password),
      one_time_password_(args.one_time_password), reset_code_(args.reset_code) {
    if (task_ != LOGIN && task_ != CHANGE_PWD && task_ != RESET_PWD_SEND_CODE &&
        task_ != RESET_PWD_CHANGE_WITH_CODE)
        throw quorvancore::AssertionError(QStringLiteral("Unknown task"));
}

K8sLoginThread::~K8sLoginThread() = default;

bool K8sLoginThread::is_loopback_host(const QString& host) {
    QString h = host;
    // An IPv6 host arrives in brackets, as "[::1]", and the address check gets it without them, as
    // "::1".
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    if (h.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    return quorvancore::net_is_loopback_address(h);
}

QString K8sLoginThread::normalize_host_url(const QString& host_url) {
    QString rest = host_url.trimmed();
    for (const QString& scheme : {QStringLiteral("https://"), QStringLiteral("http://")})
        if (rest.startsWith(scheme, Qt::CaseInsensitive)) {
            rest = rest.mid(scheme.size());
            break;
        }
    // The host is what comes before the path and the port ("[::1]:8470" included).
    QString authority = rest.section(QLatin1Char('/'), 0, 0);
    authority = authority.section(QLatin1Char('@'), -1);
    QString host;
    // "[::1]:8470" gives "[::1]" and "localhost:8470" gives "localhost". A bare "::1" has more
    // than one colon, so it is taken whole instead of being cut at a port.
    if (authority.startsWith(QLatin1Char('[')))
        host = authority.left(authority.indexOf(QLatin1Char(']')) + 1);
    else if (authority.count(QLatin1Char(':')) == 1)
        host = authority.section(QLatin1Char(':'), 0, 0);
    else
        host = authority;
    return (is_loopback_host(host) ? QStringLiteral("http://") : QStringLiteral("https://")) + rest;
}

// Drops the token manager, which was built with the password. The job's own fields stay, so
// password() and k8s_config() still answer afterwards.
void K8sLoginThread::purge_payload() {
    k8s_token_mgr.reset();
}

void K8sLoginThread::_run() {
    if (task_ == LOGIN)
        _login();
    else if (task_ == CHANGE_PWD)
        _change_password();
    else if (task_ == RESET_PWD_SEND_CODE || task_ == RESET_PWD_CHANGE_WITH_CODE)
        _reset_password();
}

void K8sLoginThread::_prepare_token_manager(const std::optional<QString>& password) {
    if (!password)
        throw quorvancore::TypeError(QStringLiteral("A password is needed to login"));
    k8s_token_mgr = std::make_unique<quorvancore::K8sTokenManager>(
        quorvancore::K8sTokenManagerInit{.host_url = host_url_,
                                         .email = email_,
                                         .password = *password,
                                         .one_time_password = one_time_password_});
}

void K8sLoginThread::_login() {
    try {
        _prepare_token_manager(password_);
        set_op_result(
            quorvancore::sign_in_to_region(*k8s_token_mgr, host_url_, email_, k8s_config_));
    } catch (...) {
        set_op_result(failure(LOGIN_FAILED));
    }
    if (op_result().success())
        return;
    const QStringList& msgs = op_result().msgs;
    // The codes are matched as whole list entries, not as parts of a longer message. The flags are
    // reached only after a failed sign-in.
    missing_mandatory_mfa_ = msgs.contains(ERR_MISSING_MANDATORY_MFA);
    otp_error_missing_ = msgs.contains(ERR_OTP_MISSING_CODE);
    otp_error_incorrect_ = msgs.contains(ERR_OTP_WRONG_CODE);
}

void K8sLoginThread::_change_password() {
    try {
        // The old password has to sign in first, because the change request is made through a
        // region that carries the resulting refresh token.
        _prepare_token_manager(old_password_);
        const quorvancore::K8sToken token = k8s_token_mgr->login_with_credentials();
        k8s_config_ =
            std::make_shared<K8sConfig>(K8sConfigInit{.host_url = host_url_,
                                                      .email = email_,
                                                      .refresh_token = token.refresh_token,
                                                      .username = token.username});
        const QString k8s = QStringLiteral("k8s");
        quorvancore::K8sConsoleClient client(std::make_shared<quorvancore::K8sRegion>(
            k8s_config_,
            quorvancore::K8sRegionNames{.name = k8s, .long_name = k8s, .short_name = k8s}));
        set_op_result(client.change_password(old_password_.value_or(QString()),
                                             password_.value_or(QString())));
        // Signs in again with the new password, replacing the token manager. That result
        // overwrites the one from the change, so the job succeeds only if both steps did.
        if (op_result().success())
            _login();
    } catch (...) {
        set_op_result(failure(CHANGE_FAILED));
    }
}

void K8sLoginThread::_reset_password() {
    try {
        // Nobody is signed in during a reset, so the configuration holds just the address and the
        // e-mail.
        k8s_config_ =
            std::make_shared<K8sConfig>(K8sConfigInit{.host_url = host_url_, .email = email_});
        quorvancore::K8sConsoleClient client(std::make_shared<quorvancore::K8sRegion>(k8s_config_));
        set_op_result(client.reset_password(email_, reset_code_, password_));
        // Both reset stages use the same call above. Sending the code ends there, as there is no
        // new password yet to sign in with.
        if (op_result().success() && task_ == RESET_PWD_CHANGE_WITH_CODE)
            _login();
    } catch (...) {
        set_op_result(
            failure(reset_code_ && !reset_code_->isEmpty() ? RESET_FAILED : SEND_CODE_FAILED));
    }
}

} // namespace quorvan
