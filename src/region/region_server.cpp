// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_server.h"

#include "region/region_crypto.h"
#include "region/region_json.h"
#include "region/region_qt.h"
#include "region/region_server_internal.h"
#include "region/region_serving.h"
#include "region/region_workers.h"
#include "region/region_workflow_runs.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrl>

#include <cstdio>

namespace quorvancore {

using namespace region_server_internal;

// Hands every request to the region and writes its answer.
class RegionHttpFront : public QAbstractHttpServer {
public:
    RegionHttpFront(RegionServer* region, QObject* parent)
        : QAbstractHttpServer(parent), region_(region) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        RegionRequest r;
        r.method = method_text(request.method());
        const QString path = request.url().path(QUrl::FullyDecoded);
        r.parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        r.query = request.query();
        r.body = request.body();
        r.headers = request.headers();
        r.host = QString::fromLatin1(r.header("host"));
        const RegionReply reply = region_->handle(r);
        QHttpServerResponder responder = makeResponder(request, socket);
        responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
        responder.writeHeader("Content-Type", reply.content_type);
        responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        responder.writeHeader("Cache-Control", "no-store");
        for (const auto& [name, value] : reply.headers)
            responder.writeHeader(name, value);
        responder.writeBody(reply.body);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    static QByteArray method_text(QHttpServerRequest::Method method) {
        switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        default:
            return "OTHER";
        }
    }

    RegionServer* region_;
};

// ---------------------------------------------------------------------------------------------

QByteArray RegionRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QString RegionRequest::cookie(const QString& name) const {
    for (const QByteArray& part : header("cookie").split(';')) {
        const QByteArray item = part.trimmed();
        const qsizetype eq = item.indexOf('=');
        if (eq > 0 && QString::fromLatin1(item.left(eq)) == name)
            return QString::fromLatin1(item.mid(eq + 1));
    }
    return {};
}

QJsonObject RegionRequest::json_object() const {
    if (body.size() > RegionServer::MAX_JSON_BODY)
        throw RegionError(400, QStringLiteral("body_too_large"),
                          QStringLiteral("The request body is larger than %1 bytes")
                              .arg(RegionServer::MAX_JSON_BODY));
    if (body.trimmed().isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw RegionError(400, QStringLiteral("bad_json"),
                          QStringLiteral("The request body is not valid JSON: ") +
                              error.errorString());
    if (!doc.isObject())
        throw RegionError(400, QStringLiteral("bad_json"),
                          QStringLiteral("The request body must be a JSON object"));
    return doc.object();
}

RegionReply RegionReply::json(const QJsonValue& value, int status) {
    RegionReply reply;
    reply.status = status;
    if (value.isArray())
        reply.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        reply.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return reply;
}

RegionReply RegionReply::error(int status, const QString& code, const QString& message,
                               const QStringList& codes) {
    QJsonArray list;
    for (const QString& c : codes)
        list.append(c);
    return json(QJsonObject{{QStringLiteral("error"), code},
                            {QStringLiteral("message"), message},
                            {QStringLiteral("codes"), list}},
                status);
}

RegionReply RegionReply::html(const QString& page, int status) {
    RegionReply reply;
    reply.status = status;
    reply.content_type = "text/html; charset=utf-8";
    reply.body = page.toUtf8();
    reply.headers << std::pair<QByteArray, QByteArray>("X-Frame-Options", "SAMEORIGIN");
    return reply;
}

RegionReply RegionReply::redirect(const QString& location) {
    RegionReply reply;
    reply.status = 302;
    reply.content_type = "text/plain";
    reply.headers << std::pair<QByteArray, QByteArray>("Location", location.toUtf8());
    return reply;
}

// ---------------------------------------------------------------------------------------------

RegionServer::RegionServer(const RegionServerOptions& options, QObject* parent)
    : QObject(parent), options_(options) {
    if (!options_.listen.isLoopback() && !options_.allow_any_listen)
        throw RegionError(400, QStringLiteral("listen_refused"),
                          QStringLiteral("The region listens on a loopback address only (%1 was "
                                         "asked); pass --allow-any-listen to listen there")
                              .arg(options_.listen.toString()));
    store_ = std::make_unique<RegionStore>(options_.data_dir);
    QString program = options_.worker_program;
    if (program.isEmpty())
        program = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvan-worker");
    workers_ = new RegionWorkers(*store_, program, this);
    serving_ = new RegionServing(*store_, program, this);
    workflow_runs_ = new RegionWorkflowRuns(*store_, program, this);
    workflow_runs_->start_schedule();
    front_ = new RegionHttpFront(this, this);
}

RegionServer::~RegionServer() {
    // The workers' records live in the store, so they go first.
    delete workflow_runs_;
    workflow_runs_ = nullptr;
    delete workers_;
    workers_ = nullptr;
    delete serving_;
    serving_ = nullptr;
}

quint16 RegionServer::listen() {
    port_ = front_->listen(options_.listen, options_.port);
    workers_->set_region_url(base_url());
    return port_;
}

QString RegionServer::base_url() const {
    QString host = options_.listen.toString();
    if (options_.listen.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("http://%1:%2").arg(host).arg(port_);
}

RegionReply RegionServer::handle(const RegionRequest& request) {
    try {
        return route(request);
    } catch (const RegionError& e) {
        return RegionReply::error(e.status, e.code, e.message, e.codes);
    } catch (const std::exception&) {
        return RegionReply::error(500, QStringLiteral("internal"),
                                  QStringLiteral("The Quorvan AI region failed to answer"));
    }
}

RegionReply RegionServer::route(const RegionRequest& r) {
    const QStringList& p = r.parts;
    if (p.size() >= 2 && p[0] == QLatin1String("api") && p[1] == QLatin1String("v1")) {
        if (r.method == "GET" && route_is(p, {"api", "v1", "health"}))
            return RegionReply::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
        const QString area = p.value(2);
        if (area == QLatin1String("auth"))
            return route_auth(r);
        if (area == QLatin1String("workers"))
            return route_workers(r);
        if (area == QLatin1String("connections"))
            return route_connections(r);
        if (area.startsWith(QLatin1String("model")))
            return route_models(r);
        if (area == QLatin1String("ai"))
            return route_ai(r);
        return route_catalogue(r);
    }
    if (p.value(0) == QLatin1String("modelhost"))
        return route_modelhost(r);
    return route_pages(r);
}

// ---------------------------------------------------------------------------------------------
// Logins and tokens

std::optional<RegionUser> RegionServer::user_by_id(qint64 id) const {
    const auto row = store_->query_one(
        QStringLiteral("SELECT id, email, username FROM users WHERE id = ?"), {id});
    if (!row)
        return std::nullopt;
    return RegionUser{row->value(QStringLiteral("id")).toLongLong(),
                      row->value(QStringLiteral("email")).toString(),
                      row->value(QStringLiteral("username")).toString()};
}

RegionUser RegionServer::require_user(const RegionRequest& r) {
    const QByteArray auth = r.header("authorization");
    if (!auth.startsWith("Bearer "))
        throw unauthorized(QStringLiteral("A login is required"));
    const QString token = QString::fromLatin1(auth.mid(7).trimmed());
    std::optional<QJsonObject> claims =
        RegionCrypto::verify_jwt(token, store_->signing_key(), now_sec());
    if (claims) {
        if (claims->value(QStringLiteral("kind")).toString() != QLatin1String("access"))
            throw unauthorized();
        const auto user = user_by_id(claims->value(QStringLiteral("sub")).toString().toLongLong());
        if (!user)
            throw unauthorized();
        return *user;
    }
    // A worker acts for its owner with a credential it signs with its own key, while it is
    // not terminated.
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() == 3) {
        const QJsonObject unverified =
            QJsonDocument::fromJson(
                QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding |
                                                     QByteArray::OmitTrailingEquals))
                .object();
        const QString instance_id = unverified.value(QStringLiteral("instance_id")).toString();
        const auto w = instance_id.isEmpty()
                           ? std::nullopt
                           : store_->query_one(QStringLiteral("SELECT owner_id, worker_key FROM "
                                                              "workers WHERE instance_id = ? AND "
                                                              "state <> 'TERMINATED'"),
                                               {instance_id});
        if (w) {
            claims = RegionCrypto::verify_jwt(
                token, w->value(QStringLiteral("worker_key")).toByteArray(), now_sec());
            if (claims &&
                claims->value(QStringLiteral("kind")).toString() ==
                    QLatin1String("worker_credential") &&
                claims->value(QStringLiteral("sub")).toString() ==
                    w->value(QStringLiteral("owner_id")).toString()) {
                if (auto user = user_by_id(w->value(QStringLiteral("owner_id")).toLongLong())) {
                    user->worker_instance_id = instance_id;
                    return *user;
                }
            }
        }
    }
    throw unauthorized(QStringLiteral("The login has expired or is not valid"));
}

QJsonObject RegionServer::access_token(const RegionUser& user) {
    const qint64 now = now_sec();
    const QString token = RegionCrypto::sign_jwt(
        QJsonObject{{QStringLiteral("iss"), QStringLiteral("quorvan-region")},
                    {QStringLiteral("sub"), QString::number(user.id)},
                    {QStringLiteral("kind"), QStringLiteral("access")},
                    {QStringLiteral("iat"), now},
                    {QStringLiteral("exp"), now + ACCESS_TOKEN_SEC},
                    {QStringLiteral("jti"), RegionCrypto::random_token(9)}},
        store_->signing_key());
    return QJsonObject{{QStringLiteral("access_token"), token},
                       {QStringLiteral("expires_in"), ACCESS_TOKEN_SEC}};
}

QJsonObject RegionServer::issue_tokens(const RegionUser& user, const QString& refresh_token) {
    QJsonObject answer = access_token(user);
    answer.insert(QStringLiteral("refresh_token"), refresh_token);
    answer.insert(QStringLiteral("username"), user.username);
    return answer;
}

void RegionServer::revoke_logins(qint64 user_id) {
    store_->exec(QStringLiteral("DELETE FROM refresh_tokens WHERE user_id = ?"), {user_id});
    store_->exec(QStringLiteral("DELETE FROM console_sessions WHERE user_id = ?"), {user_id});
}

RegionReply RegionServer::route_auth(const RegionRequest& r) {
    const QStringList& p = r.parts;
    if (r.method != "POST")
        throw not_found();
    const QJsonObject body = r.json_object();
    if (route_is(p, {"api", "v1", "auth", "login"})) {
        const QString email = RegionJson::text(body, QStringLiteral("email"), 320).trimmed();
        const QString password = RegionJson::text(body, QStringLiteral("password"), 1024);
        const std::optional<QString> otp = RegionJson::opt_text(body, QStringLiteral("otp"), 16);
        const auto row =
            store_->query_one(QStringLiteral("SELECT * FROM users WHERE email = ?"), {email});
        if (!row || !RegionCrypto::verify_password(
                        password, row->value(QStringLiteral("password_hash")).toString()))
            throw unauthorized(QStringLiteral("The e-mail or password is not correct"),
                               {QStringLiteral("invalid_credentials")});
        const bool mfa = row->value(QStringLiteral("mfa")).toInt() != 0;
        if (!mfa && store_->settings().mfa_mandatory)
            throw unauthorized(
                QStringLiteral("This Quorvan AI region requires one-time codes; set them up first"),
                {QStringLiteral("missing_mandatory_mfa")});
        if (mfa) {
            if (!otp || otp->trimmed().isEmpty())
                throw unauthorized(QStringLiteral("A one-time code is required"),
                                   {QStringLiteral("otp_missing")});
            const std::optional<qint64> step = RegionCrypto::totp_step(
                row->value(QStringLiteral("totp_secret")).toString(), otp->trimmed(), now_sec());
            // A code counts once: one seen on the way (or already used) opens nothing again.
            const qint64 user_id = row->value(QStringLiteral("id")).toLongLong();
            const auto used = store_->query_one(
                QStringLiteral("SELECT last_step FROM otp_used WHERE user_id = ?"), {user_id});
            if (!step || (used && used->value(QStringLiteral("last_step")).toLongLong() >= *step))
                throw unauthorized(QStringLiteral("The one-time code is not correct"),
                                   {QStringLiteral("otp_incorrect")});
            store_->exec(QStringLiteral("INSERT OR REPLACE INTO otp_used (user_id, last_step) "
                                        "VALUES (?, ?)"),
                         {user_id, *step});
        }
        const RegionUser user{row->value(QStringLiteral("id")).toLongLong(),
                              row->value(QStringLiteral("email")).toString(),
                              row->value(QStringLiteral("username")).toString()};
        const QString refresh = RegionCrypto::random_token(32);
        store_->exec(QStringLiteral("INSERT INTO refresh_tokens (token_hash, user_id, expires_at) "
                                    "VALUES (?, ?, ?)"),
                     {RegionCrypto::sha256_hex(refresh), user.id, now_sec() + REFRESH_TOKEN_SEC});
        return RegionReply::json(issue_tokens(user, refresh));
    }
    if (route_is(p, {"api", "v1", "auth", "token"})) {
        const QString refresh = RegionJson::text(body, QStringLiteral("refresh_token"), 512);
        const QString hash = RegionCrypto::sha256_hex(refresh);
        const auto row = store_->query_one(
            QStringLiteral("SELECT * FROM refresh_tokens WHERE token_hash = ? AND expires_at > ?"),
            {hash, now_sec()});
        if (!row)
            throw unauthorized(QStringLiteral("The stored login is no longer valid"));
        const auto user = user_by_id(row->value(QStringLiteral("user_id")).toLongLong());
        if (!user)
            throw unauthorized();
        // Sliding expiry; the token itself stays the same.
        store_->exec(
            QStringLiteral("UPDATE refresh_tokens SET expires_at = ? WHERE token_hash = ?"),
            {now_sec() + REFRESH_TOKEN_SEC, hash});
        return RegionReply::json(issue_tokens(*user, refresh));
    }
    if (route_is(p, {"api", "v1", "auth", "change-password"})) {
        const RegionUser user = require_user(r);
        const QString old_password = RegionJson::text(body, QStringLiteral("old_password"), 1024);
        const QString new_password = RegionJson::text(body, QStringLiteral("new_password"), 1024);
        const auto row = store_->query_one(
            QStringLiteral("SELECT password_hash FROM users WHERE id = ?"), {user.id});
        if (!row || !RegionCrypto::verify_password(
                        old_password, row->value(QStringLiteral("password_hash")).toString()))
            throw RegionError(400, QStringLiteral("wrong_password"),
                              QStringLiteral("The current password is not correct"),
                              {QStringLiteral("wrong_password")});
        // Every login the old password gave ends with it; the caller stays signed in with a
        // new pair.
        const QString refresh = RegionCrypto::random_token(32);
        const QString hash =
            RegionCrypto::hash_password(new_password, store_->settings().password_rounds);
        store_->transaction();
        try {
            store_->exec(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"),
                         {hash, user.id});
            revoke_logins(user.id);
            store_->exec(
                QStringLiteral("INSERT INTO refresh_tokens (token_hash, user_id, expires_at) "
                               "VALUES (?, ?, ?)"),
                {RegionCrypto::sha256_hex(refresh), user.id, now_sec() + REFRESH_TOKEN_SEC});
            store_->commit();
        } catch (...) {
            store_->rollback();
            throw;
        }
        return RegionReply::json(issue_tokens(user, refresh));
    }
    if (route_is(p, {"api", "v1", "auth", "reset-password"})) {
        const QString email = RegionJson::text(body, QStringLiteral("email"), 320).trimmed();
        const std::optional<QString> code =
            RegionJson::opt_text(body, QStringLiteral("temp_code"), 64);
        const std::optional<QString> new_password =
            RegionJson::opt_text(body, QStringLiteral("new_password"), 1024);
        const auto user_row =
            store_->query_one(QStringLiteral("SELECT id FROM users WHERE email = ?"), {email});
        if (!code && !new_password) {
            // The same answer whether the address is known or not.
            if (user_row) {
                const QString temp = QStringLiteral("%1").arg(
                    QRandomGenerator::system()->bounded(100000000), 8, 10, QLatin1Char('0'));
                store_->exec(QStringLiteral("INSERT INTO reset_codes (code_hash, user_id, "
                                            "expires_at) VALUES (?, ?, ?)"),
                             {RegionCrypto::sha256_hex(email.toLower() + QLatin1Char(':') + temp),
                              user_row->value(QStringLiteral("id")), now_sec() + 1800});
                const QString mail =
                    QStringLiteral("To: %1\nSubject: Your Quorvan AI password reset code\n\n"
                                   "Your code is %2. It is valid for 30 minutes.\n\n")
                        .arg(email, temp);
                QFile log(store_->data_dir() + QStringLiteral("/mail.log"));
                if (log.open(QIODevice::WriteOnly | QIODevice::Append))
                    log.write(mail.toUtf8());
                std::fputs(mail.toUtf8().constData(), stderr);
                std::fflush(stderr);
            }
            return RegionReply::json(QJsonObject{});
        }
        if (!code || !new_password || new_password->isEmpty())
            throw RegionJson::bad(
                QStringLiteral("A reset needs both the code and the new password"));
        const QString hash =
            RegionCrypto::sha256_hex(email.toLower() + QLatin1Char(':') + code->trimmed());
        const auto code_row = store_->query_one(
            QStringLiteral(
                "SELECT user_id FROM reset_codes WHERE code_hash = ? AND expires_at > ?"),
            {hash, now_sec()});
        if (!user_row || !code_row ||
            code_row->value(QStringLiteral("user_id")) != user_row->value(QStringLiteral("id")))
            throw RegionError(400, QStringLiteral("reset_code_incorrect"),
                              QStringLiteral("The reset code is not correct or has expired"),
                              {QStringLiteral("reset_code_incorrect")});
        const QVariant uid = user_row->value(QStringLiteral("id"));
        const QString password_hash =
            RegionCrypto::hash_password(*new_password, store_->settings().password_rounds);
        // A reset ends every login of the account: whoever held one may be why it was reset.
        store_->transaction();
        try {
            store_->exec(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"),
                         {password_hash, uid});
            store_->exec(QStringLiteral("DELETE FROM reset_codes WHERE user_id = ?"), {uid});
            revoke_logins(uid.toLongLong());
            store_->commit();
        } catch (...) {
            store_->rollback();
            throw;
        }
        return RegionReply::json(QJsonObject{});
    }
    throw not_found();
}

} // namespace quorvancore
