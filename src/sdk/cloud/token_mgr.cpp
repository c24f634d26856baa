// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/token_mgr.h"

#include "sdk/core/core_conf.h"
#include "sdk/core/util.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QThread>

#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvancore {

namespace {

// Every manager of the process learns here what replaced a spent refresh token (and the
// access token that came with it): a stored login read again, or two jobs holding one, renew
// once between them and never send a spent token, which would end the login at the region.
struct Renewal {
    QString refresh;
    QString access;
    QDateTime access_until;
};

struct Renewals {
    QMutex mutex;
    QHash<QString, Renewal> next;
    // The same renewals by the token they gave: a manager that starts from the newest token
    // takes up its access token instead of renewing again.
    QHash<QString, Renewal> issued;
    std::function<void(const QString&, const QString&)> listener;
    std::function<QString(const QString&, const QString&)> stored_login;
    std::function<QString(const QString&, const QString&)> unreadable_login;
    // Tokens of logins made here (and their renewals) that the saved login was not yet seen
    // to hold: a different saved token is then an older login, not another process's renewal.
    QSet<QString> unsaved;
    // One per refresh token, held for the whole of its renewal, so a region that answers late
    // holds up no other login's renewals.
    QHash<QString, std::shared_ptr<QMutex>> renewing;
};

Renewals& renewals() {
    static auto* shared = new Renewals; // never destroyed, like the managers that use it
    return *shared;
}

// The newest token of the chain from `token`, with the last renewal on the way.
std::pair<QString, std::optional<Renewal>> follow(QString token) {
    Renewals& shared = renewals();
    TimedLocker lock(shared.mutex);
    std::optional<Renewal> last;
    while (shared.next.contains(token)) {
        last = shared.next.value(token);
        token = last->refresh;
    }
    if (!last && shared.issued.contains(token))
        last = shared.issued.value(token);
    return {token, last};
}

// This user's processes renew one region's saved login one at a time: a lock on a file beside
// the secret store, which the system drops with a process that dies holding it. Not had in
// time, the renewal goes on without it.
class RenewalFileLock {
public:
    RenewalFileLock(const QString& host_url, int wait_msec) {
        const QString dir = QFileInfo(SecretStore::instance().file_path()).absolutePath();
        const QByteArray name =
            QCryptographicHash::hash(host_url.toUtf8(), QCryptographicHash::Sha256)
                .toHex()
                .left(24);
        const QString path = dir + QStringLiteral("/k8s_renewal_") + QString::fromLatin1(name) +
                             QStringLiteral(".lock");
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return;
        const QDeadlineTimer deadline(wait_msec);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired()) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
            QThread::msleep(10);
        }
    }
    ~RenewalFileLock() {
        if (fd_ >= 0)
            ::close(fd_); // lets the lock go
    }
    RenewalFileLock(const RenewalFileLock&) = delete;
    RenewalFileLock& operator=(const RenewalFileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

void made_here(const QString& refresh_token) {
    Renewals& shared = renewals();
    TimedLocker lock(shared.mutex);
    shared.unsaved.insert(refresh_token);
}

OPResult success_result() {
    return OPResult(OPResult::Init{.success = true});
}

OPResult no_login(const QString& host, const QString& email) {
    std::function<QString(const QString&, const QString&)> unreadable;
    {
        Renewals& shared = renewals();
        TimedLocker lock(shared.mutex);
        unreadable = shared.unreadable_login;
    }
    // A saved login whose token cannot be read here was not refused by anyone.
    const QString why = unreadable ? unreadable(host, email) : QString();
    OPResult result(OPResult::Init{
        .error = true,
        .msg = why.isEmpty()
                   ? QStringLiteral("The Quorvan AI region refused the stored login. Please log "
                                    "in again.")
                   : why,
        .msgs = {QStringLiteral("unauthorized")},
        .details = QStringLiteral("No stored login for ") + host});
    result.is_unauthorized = true;
    return result;
}

} // namespace

K8sTokenManager::K8sTokenManager(const K8sTokenManagerInit& init)
    : host_url_(init.host_url), email_(init.email), password_(init.password),
      one_time_password_(init.one_time_password), http_(init.timeout_msec),
      timeout_msec_(init.timeout_msec), refresh_token_(init.refresh_token.value_or(QString())) {}

QString K8sTokenManager::refresh_token() const {
    TimedLocker lock(mutex_);
    return refresh_token_;
}

QString K8sTokenManager::username() const {
    TimedLocker lock(mutex_);
    return username_;
}

void K8sTokenManager::invalidate_access_token() {
    QString refused;
    {
        TimedLocker lock(mutex_);
        refused.swap(access_token_);
    }
    // A token the region refused is taken up by no other manager either.
    if (refused.isEmpty())
        return;
    Renewals& shared = renewals();
    TimedLocker lock(shared.mutex);
    for (auto* renewals : {&shared.next, &shared.issued})
        for (Renewal& r : *renewals)
            if (r.access == refused)
                r.access.clear();
}

K8sToken K8sTokenManager::login_with_credentials() {
    if (!password_ || password_->isEmpty())
        throw K8sLoginError(QStringLiteral("A password is needed to log in"));
    QJsonObject body{{QStringLiteral("email"), email_}, {QStringLiteral("password"), *password_}};
    if (one_time_password_ && !one_time_password_->trimmed().isEmpty())
        body.insert(QStringLiteral("otp"), one_time_password_->trimmed());
    const HttpResponse response = http_.post_json(
        HttpJsonClient::join(host_url_, QStringLiteral("/api/v1/auth/login")), QJsonDocument(body));
    if (!response.reached())
        throw K8sLoginError(QStringLiteral("Could not reach the Quorvan AI region at ") + host_url_,
                            {QStringLiteral("region_unreachable")});
    const auto doc = response.json();
    const QJsonObject obj = doc && doc->isObject() ? doc->object() : QJsonObject();
    if (!response.ok()) {
        QStringList codes;
        for (const QJsonValue& code : obj.value(QStringLiteral("codes")).toArray())
            codes << code.toString();
        QString message = obj.value(QStringLiteral("message")).toString();
        if (message.isEmpty())
            message =
                QStringLiteral("The Quorvan AI region at %1 refused the login (HTTP status %2)")
                    .arg(host_url_)
                    .arg(response.status);
        throw K8sLoginError(message, codes);
    }
    K8sToken token;
    token.refresh_token = obj.value(QStringLiteral("refresh_token")).toString();
    token.access_token = obj.value(QStringLiteral("access_token")).toString();
    token.username = obj.value(QStringLiteral("username")).toString();
    const int expires_in = obj.value(QStringLiteral("expires_in")).toInt(0);
    if (token.refresh_token.isEmpty() || token.access_token.isEmpty())
        throw K8sLoginError(
            QStringLiteral("The Quorvan AI region at %1 sent an answer that could not be read")
                .arg(host_url_),
            {QStringLiteral("bad_response")});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    token.expires_at = now.addSecs(expires_in);
    TimedLocker lock(mutex_);
    refresh_token_ = token.refresh_token;
    username_ = token.username;
    access_token_ = token.access_token;
    access_token_expires_at_ = now.addSecs(qMax(0, expires_in - TOKEN_RENEW_MARGIN_SEC));
    made_here(token.refresh_token);
    // The password has done its work; it is not kept longer than needed.
    password_.reset();
    one_time_password_.reset();
    return token;
}

std::pair<OPResult, QString> K8sTokenManager::access_token_result() {
    const auto cached = [this]() -> std::optional<QString> {
        TimedLocker lock(mutex_);
        if (!access_token_.isEmpty() && QDateTime::currentDateTimeUtc() < access_token_expires_at_)
            return access_token_;
        return std::nullopt;
    };
    if (auto token = cached())
        return {success_result(), *token};
    Renewals& shared = renewals();
    QString own;
    {
        TimedLocker lock(mutex_);
        own = refresh_token_;
    }
    // A renewal of the chain made elsewhere in this process whose access token still holds.
    const auto adopt = [this](const QString& latest,
                              const std::optional<Renewal>& known) -> std::optional<QString> {
        if (!known || known->access.isEmpty() ||
            QDateTime::currentDateTimeUtc() >= known->access_until)
            return std::nullopt;
        TimedLocker lock(mutex_);
        refresh_token_ = latest;
        access_token_ = known->access;
        access_token_expires_at_ = known->access_until;
        return access_token_;
    };
    // One renewal of a token at a time: wait for one under way, then take what it gave.
    QString refresh;
    std::shared_ptr<QMutex> token_lock;
    std::unique_ptr<QMutexLocker<QMutex>> renewing;
    for (;;) {
        auto [latest, known] = follow(own);
        if (latest.isEmpty())
            return {no_login(host_url_, email_), {}};
        if (auto token = adopt(latest, known))
            return {success_result(), *token};
        if (renewing && latest == refresh)
            break;
        renewing.reset();
        {
            TimedLocker lock(shared.mutex);
            std::shared_ptr<QMutex>& slot = shared.renewing[latest];
            if (!slot)
                slot = std::make_shared<QMutex>();
            token_lock = slot;
        }
        refresh = latest;
        renewing = std::make_unique<QMutexLocker<QMutex>>(token_lock.get());
        // Another thread may have renewed this manager while this one waited.
        if (auto token = cached())
            return {success_result(), *token};
    }
    // The saved login may be renewed by another process of this user as well (a second
    // window): one renewal of it at a time, and the token that process left is the one to
    // send, since the one held here may be spent already. The new one is saved before the
    // lock goes. A holder waits for one answer of the region at most.
    std::function<QString(const QString&, const QString&)> stored_login;
    std::function<QString(const QString&, const QString&)> unreadable_login;
    {
        TimedLocker lock(shared.mutex);
        stored_login = shared.stored_login;
    }
    std::optional<RenewalFileLock> file_lock;
    if (stored_login)
        file_lock.emplace(host_url_, timeout_msec_ + 5000);
    if (file_lock && file_lock->held()) {
        // A renewal of this region by another thread, of another token, may have ended
        // while this one waited.
        auto [latest, known] = follow(refresh);
        if (auto token = adopt(latest, known))
            return {success_result(), *token};
        refresh = latest;
        // A saved token this process never led to was put there by another process, unless
        // the token here is of a login made here that was never seen saved.
        const QString stored = stored_login(host_url_, email_);
        const QString newest = stored.isEmpty() ? QString() : follow(stored).first;
        TimedLocker lock(shared.mutex);
        if (newest == refresh)
            shared.unsaved.remove(refresh);
        else if (!newest.isEmpty() && !shared.unsaved.contains(refresh)) {
            shared.next.insert(refresh, Renewal{newest, {}, {}});
            refresh = newest;
        }
    }
    const HttpResponse response =
        http_.post_json(HttpJsonClient::join(host_url_, QStringLiteral("/api/v1/auth/token")),
                        QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), refresh}}));
    if (auto failure = RegionAnswer::failure(host_url_, response))
        return {*failure, {}};
    const auto doc = response.json();
    const QJsonObject obj = doc && doc->isObject() ? doc->object() : QJsonObject();
    const QString token = obj.value(QStringLiteral("access_token")).toString();
    if (token.isEmpty())
        return {RegionAnswer::unreadable(host_url_, response, QStringLiteral("No access token")),
                {}};
    const int expires_in = obj.value(QStringLiteral("expires_in")).toInt(0);
    const QDateTime until =
        QDateTime::currentDateTimeUtc().addSecs(qMax(0, expires_in - TOKEN_RENEW_MARGIN_SEC));
    const QString renewed = obj.value(QStringLiteral("refresh_token")).toString();
    std::function<void(const QString&, const QString&)> listener;
    if (!renewed.isEmpty() && renewed != refresh) {
        TimedLocker lock(shared.mutex);
        shared.next.insert(refresh, Renewal{renewed, token, until});
        shared.issued.insert(renewed, Renewal{renewed, token, until});
        if (shared.unsaved.remove(refresh))
            shared.unsaved.insert(renewed);
        listener = shared.listener;
    }
    {
        TimedLocker lock(mutex_);
        access_token_ = token;
        access_token_expires_at_ = until;
        refresh_token_ = renewed.isEmpty() ? refresh : renewed;
        if (username_.isEmpty())
            username_ = obj.value(QStringLiteral("username")).toString();
    }
    // The listener may wait for other threads (the secret store); no renewal waits for it.
    renewing.reset();
    if (listener)
        listener(refresh, renewed);
    return {success_result(), token};
}

OPResult K8sTokenManager::logout() {
    QString own;
    {
        TimedLocker lock(mutex_);
        own = refresh_token_;
    }
    const QString refresh = follow(own).first;
    if (refresh.isEmpty())
        return success_result();
    const HttpResponse response =
        http_.post_json(HttpJsonClient::join(host_url_, QStringLiteral("/api/v1/auth/logout")),
                        QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), refresh}}));
    if (auto failure = RegionAnswer::failure(host_url_, response))
        return *failure;
    TimedLocker lock(mutex_);
    refresh_token_.clear();
    access_token_.clear();
    return success_result();
}

QString K8sTokenManager::latest_refresh_token(const QString& refresh_token) {
    return follow(refresh_token).first;
}

void K8sTokenManager::note_saved(const QString& refresh_token) {
    Renewals& shared = renewals();
    TimedLocker lock(shared.mutex);
    shared.unsaved.remove(refresh_token);
}

void K8sTokenManager::set_stored_login_source(
    std::function<QString(const QString& host_url, const QString& email)> source) {
    Renewals& shared = renewals();
    TimedLocker lock(shared.mutex);
    shared.stored_login = std::move(source);
}

void K8sTokenManager::set_unreadable_login_source(
    std::function<QString(const QString& host_url, const QString& email)> source) {
    Renewals& shared = renewals();
    TimedLocker lock(shared.mutex);
    shared.unreadable_login = std::move(source);
}

void K8sTokenManager::set_renewal_listener(
    std::function<void(const QString& spent, const QString& fresh)> listener) {
    Renewals& shared = renewals();
    TimedLocker lock(shared.mutex);
    shared.listener = std::move(listener);
}

bool K8sTokenManager::adopt_token_pair(const QJsonObject& answer) {
    const QString access = answer.value(QStringLiteral("access_token")).toString();
    const QString refresh = answer.value(QStringLiteral("refresh_token")).toString();
    if (access.isEmpty() || refresh.isEmpty())
        return false;
    const int expires_in = answer.value(QStringLiteral("expires_in")).toInt(0);
    TimedLocker lock(mutex_);
    access_token_ = access;
    access_token_expires_at_ =
        QDateTime::currentDateTimeUtc().addSecs(qMax(0, expires_in - TOKEN_RENEW_MARGIN_SEC));
    refresh_token_ = refresh;
    made_here(refresh);
    return true;
}

QString K8sTokenManager::get_access_token() {
    auto [result, token] = access_token_result();
    if (!result.success())
        throw K8sAuthError(result.msg, result.msgs);
    return token;
}

} // namespace quorvancore
