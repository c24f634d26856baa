// SPDX-License-Identifier: GPL-3.0-or-later
// The region login job: signs in to a region's service, changes the password, or resets it
// with an e-mailed code, and gives the new region login. Passwords and codes stay inside the
// job; none of them reaches a log line.
#pragma once

#include "foundation/qvn_thread.h"
#include "sdk/cloud/api_k8s.h"

#include <memory>
#include <optional>

namespace quorvancore {
class K8sTokenManager;
}

namespace quorvan {

struct K8sLoginThreadArgs {
    QString task = {};
    QString host_url = {};
    QString email = {};
    std::optional<QString> password = {};
    std::optional<QString> old_password = {};
    std::optional<QString> one_time_password = {};
    std::optional<QString> reset_code = {};
    QString success_msg = {};
    QString error_msg = {};
};

class K8sLoginThread : public QVNThread {
    Q_OBJECT
public:
    static inline const QString LOGIN = QStringLiteral("LOGIN");
    static inline const QString CHANGE_PWD = QStringLiteral("CHANGE_PWD");
    static inline const QString RESET_PWD_SEND_CODE = QStringLiteral("RESET_PWD_SEND_CODE");
    static inline const QString RESET_PWD_CHANGE_WITH_CODE =
        QStringLiteral("RESET_PWD_CHANGE_WITH_CODE");
    static inline const QString ERR_OTP_MISSING_CODE = QStringLiteral("otp_missing");
    static inline const QString ERR_OTP_WRONG_CODE = QStringLiteral("otp_incorrect");
    static inline const QString ERR_MISSING_MANDATORY_MFA = QStringLiteral("missing_mandatory_mfa");

    // Throws AssertionError "Unknown task" for a task other than the four above.
    K8sLoginThread(QObject* parent, const K8sLoginThreadArgs& args);
    ~K8sLoginThread() override;

    // The address as the job reaches it: trimmed, with one scheme in lower case; plain http
    // only for this computer's own addresses, so a password never crosses the network in clear.
    static QString normalize_host_url(const QString& host_url);
    static bool is_loopback_host(const QString& host);

    const QString& host_url() const { return host_url_; }
    const QString& email() const { return email_; }
    const QString& task() const { return task_; }
    const std::optional<QString>& password() const { return password_; }
    const std::optional<QString>& old_password() const { return old_password_; }
    const std::optional<QString>& one_time_password() const { return one_time_password_; }
    const std::optional<QString>& reset_code() const { return reset_code_; }
    bool missing_mandatory_mfa() const { return missing_mandatory_mfa_; }
    bool otp_error_missing() const { return otp_error_missing_; }
    bool otp_error_incorrect() const { return otp_error_incorrect_; }
    const quorvancore::K8sConfigPtr& k8s_config() const { return k8s_config_; }

    void purge_payload() override;

protected:
    void _run() override;

private:
    // Throws TypeError for an absent password; keeps the earlier manager then.
    void _prepare_token_manager(const std::optional<QString>& password);
    void _login();
    void _change_password();
    void _reset_password();

    QString host_url_;
    QString email_;
    QString task_;
    std::optional<QString> password_;
    std::optional<QString> old_password_;
    std::optional<QString> one_time_password_;
    std::optional<QString> reset_code_;
    bool missing_mandatory_mfa_ = false;
    bool otp_error_missing_ = false;
    bool otp_error_incorrect_ = false;
    std::unique_ptr<quorvancore::K8sTokenManager> k8s_token_mgr;
    quorvancore::K8sConfigPtr k8s_config_;
};

} // namespace quorvan
