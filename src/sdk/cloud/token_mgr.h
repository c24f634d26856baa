// SPDX-License-Identifier: GPL-3.0-or-later
// A region login: the credential grant that gives a refresh token, and the access tokens got
// with it. Tokens stay in memory; the desktop keeps the refresh token in the secret store.
#pragma once

#include "sdk/core/core_def.h"
#include "sdk/core/remote_io.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace quorvancore {

// Short codes a refused login carries (the region's answer "codes").
inline constexpr const char* ERR_MISSING_MANDATORY_MFA = "missing_mandatory_mfa";
inline constexpr const char* ERR_OTP_MISSING_CODE = "otp_missing";
inline constexpr const char* ERR_OTP_WRONG_CODE = "otp_incorrect";

// The region refused a login with credentials, or could not be asked.
class K8sLoginError : public Error {
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("K8sLoginError"); }
};

// The stored login no longer gives access tokens.
class K8sAuthError : public Error {
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("K8sAuthError"); }
};

struct K8sToken {
    QString refresh_token = {};
    QString username = {};
    QString access_token = {};
    QDateTime expires_at = {};
};

struct K8sTokenManagerInit {
    QString host_url = {};
    QString email = {};
    std::optional<QString> password = {};
    std::optional<QString> one_time_password = {};
    std::optional<QString> refresh_token = {};
    int timeout_msec = HttpJsonClient::HTTP_TIMEOUT_MSEC;
};

class K8sTokenManager {
public:
    // Access tokens are renewed this long before the region says they expire.
    static inline const int TOKEN_RENEW_MARGIN_SEC = 60;

    explicit K8sTokenManager(const K8sTokenManagerInit& init);

    // Password (and one-time code) grant. Throws K8sLoginError, whose codes hold the region's
    // (ERR_* above when they apply); afterwards refresh_token() is the new login.
    K8sToken login_with_credentials();
    QString refresh_token() const;
    QString username() const;
    // A cached access token, or a new one from the refresh token. Throws K8sAuthError.
    QString get_access_token();
    // The same as a result: the failure says whether the region refused or could not be reached.
    std::pair<OPResult, QString> access_token_result();
    // Forgets the cached access token (the region refused it), so the next call renews it.
    void invalidate_access_token();
    // Takes the pair a region answer carries ("access_token", "expires_in", "refresh_token"),
    // as after a password change that ended the old login. False, and nothing changed, when
    // the answer holds no full pair.
    bool adopt_token_pair(const QJsonObject& answer);
    // Ends this login at the region (its refresh token and every one renewed from it) and
    // forgets its tokens here.
    OPResult logout();
    QString host_url() const { return host_url_; }

    // A refresh token is good for one renewal only, which gives the next one. The newest this
    // process knows of in the chain starting at `refresh_token` (itself when never renewed).
    static QString latest_refresh_token(const QString& refresh_token);
    // Called, on the renewing thread, with each spent token and the one that replaces it, so
    // whoever keeps the login can store the new one.
    static void
    set_renewal_listener(std::function<void(const QString& spent, const QString& fresh)> listener);
    // The saved login holds `refresh_token` now, so other processes may renew it from here on
    // (a login made in this process is not taken for theirs until it is saved).
    static void note_saved(const QString& refresh_token);
    // The refresh token the saved login of `host_url` and `email` holds now (empty when none is
    // saved). Once it is set, renewals of one region by this user's processes take turns, and a
    // token another process already replaced there is not sent again.
    static void set_stored_login_source(
        std::function<QString(const QString& host_url, const QString& email)> source);
    // Why the saved login of `host_url` and `email` cannot be read here (empty: it can, or none
    // is saved); a manager without a refresh token says it instead of a refusal.
    static void set_unreadable_login_source(
        std::function<QString(const QString& host_url, const QString& email)> source);

private:
    const QString host_url_;
    const QString email_;
    std::optional<QString> password_;
    std::optional<QString> one_time_password_;
    HttpJsonClient http_;
    const int timeout_msec_;
    mutable QMutex mutex_;
    QString refresh_token_;
    QString username_;
    QString access_token_;
    QDateTime access_token_expires_at_;
};

} // namespace quorvancore
