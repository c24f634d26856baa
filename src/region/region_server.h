// SPDX-License-Identifier: GPL-3.0-or-later
// The region's HTTP service: its JSON API, the console pages and the model host, all on one
// loopback port. Every request is routed here; every failure answers the region's JSON error.
#pragma once

#include "region/region_request.h"
#include "region/region_routes.h"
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

struct RegionServerOptions {
    QString data_dir = {};
    QHostAddress listen = QHostAddress::LocalHost;
    quint16 port = 8470;
    bool allow_any_listen = false;
    QString worker_program = {};
};

class RegionServer : public QObject {
    Q_OBJECT
public:
    static inline const qint64 MAX_JSON_BODY = RegionRequest::MAX_JSON_BODY;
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
    friend class RegionServerProbe;

    // The handlers, one a route, with the table's rows (region_routes.def).
#define QVN_ROUTE(method, path, access, body, handler) RegionReply handler(const RegionCall& call);
#define QVN_ROUTE_TOO(method, path, access, body, handler)
#define QVN_UNKNOWN(method, path, access)
#include "region/region_routes.def"
#undef QVN_ROUTE
#undef QVN_ROUTE_TOO
#undef QVN_UNKNOWN
    // What no route takes: "No such entry".
    RegionReply unknown(const RegionCall& call);
    // The caller's own workflow deployment the path names (service, dag); "No such workflow".
    qint64 own_workflow_(const RegionCall& call);

    static const QList<RegionRoute>& routes();
    // The first route of the table that takes the request, with its path's arguments.
    static std::optional<std::pair<const RegionRoute*, RegionRouteArgs>>
    route_of(const RegionRequest& r);
    RegionReply route(const RegionRequest& r);
    // Lets the caller `access` names in (`caller` set) or throws the refusal; on the head (its
    // body's declared length given) only what the head shows is judged. An answer instead of
    // the route's when there is one (the way to log in).
    std::optional<RegionReply> let_in(RegionAccess access, const RegionRequest& r,
                                      const RegionRouteArgs& args,
                                      std::optional<qint64> head_length, RegionUser& caller);
    // Hands a generation request to the configured assistant service and relays its code.
    RegionReply forward_ai(const QJsonObject& body);

    // The caller a login or credential lets in on a route of `access` (`worker_id`: the path's
    // worker, which its own credential opens).
    RegionUser require_user(const RegionRequest& r, RegionAccess access, const QString& worker_id);
    // The owner a region-signed worker credential acts for, on the routes it opens.
    RegionUser credential_user(const QJsonObject& claims, RegionAccess access,
                               const QString& worker_id);
    // The owner a region-signed workflow run credential acts for, while its run goes.
    RegionUser workflow_credential_user(const QJsonObject& claims, RegionAccess access);
    // The owner of a worker that is not terminated, while that owner has a live login;
    // `owner_id` given, only when it is that worker's owner.
    std::optional<RegionUser> worker_owner(const QString& instance_id,
                                           const QString& owner_id) const;
    bool current_generation(qint64 user_id, const QJsonObject& claims) const;
    // The owner of the worker that signed this renewal with its own key.
    RegionUser renewal_owner(const RegionRequest& r, const QString& instance_id);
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
    // The refusal while `account` or `address` has failed too often; none when it may try.
    std::optional<RegionReply> attempts_refusal(const QString& account, const QString& address);
    // A stored hash for e-mails without an account, so their check does the same work.
    const QString& dummy_hash() const {
        return dummy_hash_;
    }
    // Whether the account's hash is still the one a check ran against (or what that check's
    // login made of it for a new scheme or cost).
    bool still_stored(const QString& current, const QString& checked) const;
    bool is_own_origin(const QString& next) const;
    bool can_write_prefix(const QString& table, const QString& key, const RegionUser& user) const;
    // Writers of a model prefix read it too.
    bool can_read_model_prefix(const QString& key, const RegionUser& user) const;
    QJsonObject model_record(const QVariantMap& model);
    RegionUser model_token_user(const RegionRequest& r, qint64 model_id, bool upload);
    // The model a model host path names ({prefix}/{name}); 404 when none.
    QVariantMap hosted_model(const RegionRouteArgs& args) const;
    // The model the path's {model} names, which the caller may read; 404 or 403 otherwise.
    QVariantMap readable_model(const RegionCall& call) const;
    // Whether the user writes under the prefix of a model's row (or of a version's row that
    // carries its model's prefix_key).
    bool can_write_model(const QVariantMap& row, const RegionUser& user) const;
    // A workflow service that is there; 404 otherwise.
    void require_workflow_service(const QString& key) const;
    void require_experiment_service(const QString& key) const;
    QVariantMap hosted_version(const RegionCall& call) const;
    QVariantMap connection_of(const RegionCall& call, bool change) const;
    RegionReply services_list(bool workflow) const;
    RegionReply prefixes_list(const RegionCall& call, bool models) const;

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
