// SPDX-License-Identifier: GPL-3.0-or-later
// The region's HTTP service: its JSON API, the console pages and the model host, all on one
// loopback port. Every request is routed here; every failure answers the region's JSON error.
#pragma once

#include "region/region_store.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QFile;
class QThreadPool;

namespace quorvancore {

class RegionWorkers;
class RegionServing;
class RegionWorkflowRuns;
class RegionHttpFront;
class RegionAttempts;
struct RegionDeferred;

struct RegionRequest {
    QByteArray method = {};
    QStringList parts = {};
    QUrlQuery query = {};
    QByteArray body = {};
    // Where an upload's body was taken instead of `body`: a file of the data folder, gone with
    // the request.
    std::shared_ptr<QFile> body_file = {};
    QList<std::pair<QByteArray, QByteArray>> headers = {};
    QString host = {};
    // The client's address, which failed logins are counted by.
    QString peer = {};

    QByteArray header(const QByteArray& name) const;
    QString cookie(const QString& name) const;
    // The body as a JSON object; throws the 400 error when it is not one.
    QJsonObject json_object() const;
    qint64 body_size() const;
};

// How an admitted request's body is taken: at most `limit` bytes, into a file when `to_file`.
struct RegionBodyPlan {
    qint64 limit = 0;
    bool to_file = false;
};

struct RegionReply {
    int status = 200;
    QByteArray body = {};
    QByteArray content_type = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers = {};
    // Set when the answer waits for slow work (password hashing) that must not hold up the
    // other requests: the region runs it on its pool and answers when it is done.
    std::shared_ptr<RegionDeferred> deferred = {};

    static RegionReply json(const QJsonValue& value, int status = 200);
    static RegionReply error(int status, const QString& code, const QString& message,
                             const QStringList& codes = {});
    static RegionReply html(const QString& page, int status = 200);
    static RegionReply redirect(const QString& location);
    // The answer `finish` gives on the request thread once `work` has run on the pool.
    static RegionReply after(std::function<void()> work, std::function<RegionReply()> finish);
    // The answer `finish` gives once `begin`, started on the request thread, has called its
    // `done` there (a child process answered): no thread waits meanwhile.
    static RegionReply when(std::function<void(std::function<void()> done)> begin,
                            std::function<RegionReply()> finish);
    // `next` applied to the answer, at once or once a deferred answer is there.
    static RegionReply then(RegionReply reply, std::function<RegionReply(RegionReply)> next);
    // What `make` answers, a refusal it throws turned into the region's JSON error.
    static RegionReply answer_of(const std::function<RegionReply()>& make);
};

struct RegionDeferred {
    // Runs off the request thread: it touches no store, only what it captured.
    std::function<void()> work;
    std::function<RegionReply()> finish;
    // Set instead of `work`: runs on the request thread and calls `done` there once.
    std::function<void(std::function<void()> done)> begin = {};
};

struct RegionServerOptions {
    QString data_dir = {};
    QHostAddress listen = QHostAddress::LocalHost;
    quint16 port = 8470;
    bool allow_any_listen = false;
    QString worker_program = {};
};

struct RegionUser {
    qint64 id = 0;
    QString email = {};
    QString username = {};
    // The worker whose credential made the request; empty for the user's own login.
    QString worker_instance_id = {};
    // The login (refresh token family) the request's access token came from.
    QString family = {};
};

class RegionServer : public QObject {
    Q_OBJECT
public:
    static inline const qint64 MAX_JSON_BODY = 1 << 20;
    static inline const qint64 MAX_UPLOAD_BODY = 64 << 20;
    static inline const int ACCESS_TOKEN_SEC = 15 * 60;
    // A worker's credential, signed by the region, holds this long; the worker renews it.
    static inline const int WORKER_CREDENTIAL_SEC = 10 * 60;
    // The longest a worker's signed renewal request may hold.
    static inline const int WORKER_RENEWAL_SEC = 5 * 60;
    static inline const qint64 REFRESH_TOKEN_SEC = 30LL * 24 * 3600;
    static inline const int AI_UPSTREAM_TIMEOUT_MSEC = 30000;

    // Throws RegionError when the data folder cannot be used or the address is refused.
    explicit RegionServer(const RegionServerOptions& options, QObject* parent = nullptr);
    ~RegionServer() override;

    // The port actually listened on (0 when listening failed).
    quint16 listen();
    quint16 port() const { return port_; }
    RegionStore& store() { return *store_; }
    RegionWorkers& workers() { return *workers_; }
    RegionWorkflowRuns& workflow_runs() { return *workflow_runs_; }
    QString base_url() const;

    // The whole answer to one request (it may be deferred); never throws.
    RegionReply handle(const RegionRequest& request);
    // Judges a request on its head alone (route, login, the body's declared `length`) before
    // any of its body is read: the refusal, or none with `plan` set.
    std::optional<RegionReply> admit(const RegionRequest& head, qint64 length,
                                     RegionBodyPlan& plan);
    // Runs deferred work on the region's hashing pool.
    QThreadPool& pool() { return *pool_; }

private:
    RegionReply route(const RegionRequest& r);
    RegionReply route_auth(const RegionRequest& r);
    RegionReply route_workers(const RegionRequest& r);
    RegionReply route_connections(const RegionRequest& r);
    RegionReply route_models(const RegionRequest& r);
    RegionReply route_modelhost(const RegionRequest& r);
    RegionReply route_catalogue(const RegionRequest& r);
    RegionReply route_ai(const RegionRequest& r);
    RegionReply route_pages(const RegionRequest& r);
    RegionReply workflow_run_now_page(const RegionRequest& r);
    // Hands a generation request to the configured assistant service and relays its code.
    RegionReply forward_ai(const QJsonObject& body);

    RegionUser require_user(const RegionRequest& r);
    // The owner a region-signed worker credential acts for, on the routes it opens.
    RegionUser credential_user(const RegionRequest& r, const QJsonObject& claims);
    // The owner a region-signed workflow run credential acts for, while its run goes.
    RegionUser workflow_credential_user(const RegionRequest& r, const QJsonObject& claims);
    // The owner of a worker that is not terminated, while that owner has a live login;
    // `owner_id` given, only when it is that worker's owner.
    std::optional<RegionUser> worker_owner(const QString& instance_id,
                                           const QString& owner_id) const;
    bool current_generation(qint64 user_id, const QJsonObject& claims) const;
    // POST /api/v1/workers/{id}/credential, asked by the worker itself.
    RegionReply renew_worker_credential(const RegionRequest& r, const QString& instance_id);
    std::optional<RegionUser> user_by_id(qint64 id) const;
    RegionUser console_user(const RegionRequest& r) const;
    // A new refresh token of `family` (a new login when empty) with the pair that goes with it.
    QJsonObject issue_tokens(const RegionUser& user, QString family = {},
                             std::optional<qint64> expires_at = std::nullopt);
    QJsonObject access_token(const RegionUser& user, const QString& family);
    // Ends the user's refresh tokens, console sessions and access tokens (inside the caller's
    // transaction).
    void revoke_logins(qint64 user_id);
    // Ends one login: its refresh tokens (so its access tokens) and its console sessions.
    void end_login(const QString& family);
    RegionReply route_login(const RegionRequest& r, const QJsonObject& body);
    RegionReply route_refresh(const QJsonObject& body);
    RegionReply route_change_password(const RegionRequest& r, const QJsonObject& body);
    RegionReply route_reset_password(const RegionRequest& r, const QJsonObject& body);
    // The one-time code page: the secret once, after the password is given again.
    RegionReply route_mfa_enrol(const RegionRequest& r, const RegionUser& user);
    // The refusal while `account` or `address` has failed too often; none when it may try.
    std::optional<RegionReply> attempts_refusal(const QString& account, const QString& address);
    // A stored hash for e-mails without an account, so their check does the same work.
    const QString& dummy_hash() const { return dummy_hash_; }
    // Whether the account's hash is still the one a check ran against (or what that check's
    // login made of it for a new scheme or cost).
    bool still_stored(const QString& current, const QString& checked) const;
    bool is_own_origin(const QString& next) const;
    bool can_write_prefix(const QString& table, const QString& key, const RegionUser& user) const;
    // Writers of a model prefix read it too.
    bool can_read_model_prefix(const QString& key, const RegionUser& user) const;
    QJsonObject model_record(const QVariantMap& model);
    RegionUser model_token_user(const RegionRequest& r, qint64 model_id, bool upload);
    static bool route_is_models_list(const QStringList& parts, const char* name);

    RegionServerOptions options_;
    std::unique_ptr<RegionStore> store_;
    RegionWorkers* workers_ = nullptr;
    RegionServing* serving_ = nullptr;
    RegionWorkflowRuns* workflow_runs_ = nullptr;
    RegionHttpFront* front_ = nullptr;
    QThreadPool* pool_ = nullptr;
    std::unique_ptr<RegionAttempts> attempts_;
    QString dummy_hash_;
    // Hashes made again at a login, by the hash they replace.
    QHash<QString, QString> rehashed_;
    quint16 port_ = 0;
};

} // namespace quorvancore
