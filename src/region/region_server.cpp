// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_server.h"

#include "region/region_ai.h"
#include "region/region_crypto.h"
#include "region/region_json.h"
#include "region/region_qt.h"
#include "region/region_serving.h"
#include "region/region_workers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <cstdio>

namespace quorvancore {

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

namespace {

qint64 now_sec() {
    return QDateTime::currentSecsSinceEpoch();
}

RegionError unauthorized(const QString& message = QStringLiteral("The login is not valid"),
                         const QStringList& codes = {}) {
    return RegionError(401, QStringLiteral("unauthorized"), message,
                       codes.isEmpty() ? QStringList{QStringLiteral("unauthorized")} : codes);
}

RegionError not_found(const QString& what = QStringLiteral("No such entry")) {
    return RegionError(404, QStringLiteral("not_found"), what);
}

QString html_escape(const QString& text) {
    return text.toHtmlEscaped();
}

bool route_is(const QStringList& parts, std::initializer_list<const char*> want) {
    if (parts.size() != static_cast<qsizetype>(want.size()))
        return false;
    int i = 0;
    for (const char* w : want) {
        if (QLatin1String(w) != QLatin1String("*") && parts[i] != QLatin1String(w))
            return false;
        ++i;
    }
    return true;
}

} // namespace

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
    front_ = new RegionHttpFront(this, this);
}

RegionServer::~RegionServer() {
    // The workers' records live in the store, so they go first.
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
                if (const auto user = user_by_id(w->value(QStringLiteral("owner_id")).toLongLong()))
                    return *user;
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
            if (!RegionCrypto::verify_totp(row->value(QStringLiteral("totp_secret")).toString(),
                                           otp->trimmed(), now_sec()))
                throw unauthorized(QStringLiteral("The one-time code is not correct"),
                                   {QStringLiteral("otp_incorrect")});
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
        store_->exec(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"),
                     {RegionCrypto::hash_password(new_password, store_->settings().password_rounds),
                      user.id});
        return RegionReply::json(QJsonObject{});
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
        store_->transaction();
        store_->exec(
            QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"),
            {RegionCrypto::hash_password(*new_password, store_->settings().password_rounds), uid});
        store_->exec(QStringLiteral("DELETE FROM reset_codes WHERE user_id = ?"), {uid});
        store_->commit();
        return RegionReply::json(QJsonObject{});
    }
    throw not_found();
}

// ---------------------------------------------------------------------------------------------
// Saved connections

RegionReply RegionServer::route_connections(const RegionRequest& r) {
    const RegionUser user = require_user(r);
    const QStringList& p = r.parts;
    auto record = [](const QVariantMap& c) {
        return QJsonObject{
            {QStringLiteral("uuid"), c.value(QStringLiteral("uuid")).toString()},
            {QStringLiteral("name"), c.value(QStringLiteral("name")).toString()},
            {QStringLiteral("kind"), c.value(QStringLiteral("kind")).toString()},
            {QStringLiteral("conn_conf"),
             RegionJson::parse_object(c.value(QStringLiteral("conn_conf")).toString())},
            {QStringLiteral("tree_path"), c.value(QStringLiteral("tree_path")).toString()},
            {QStringLiteral("can_write"), c.value(QStringLiteral("can_write")).toInt() != 0},
            {QStringLiteral("shared"), c.value(QStringLiteral("shared")).toInt() != 0}};
    };
    if (p.size() == 3) {
        if (r.method == "GET") {
            const QString kind = r.query.queryItemValue(QStringLiteral("kind"));
            QJsonArray out;
            for (const QVariantMap& c : store_->query(
                     QStringLiteral("SELECT * FROM connections WHERE (owner_id = ? OR shared = 1) "
                                    "AND (? = '' OR kind = ?) ORDER BY tree_path, name"),
                     {user.id, kind, kind}))
                out.append(record(c));
            return RegionReply::json(out);
        }
        if (r.method == "POST") {
            const QJsonObject body = r.json_object();
            const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            store_->exec(
                QStringLiteral("INSERT INTO connections (uuid, owner_id, name, kind, "
                               "conn_conf, tree_path, can_write) VALUES (?, ?, ?, ?, ?, ?, "
                               "?)"),
                {uuid, user.id, RegionJson::text(body, QStringLiteral("name"), 500),
                 RegionJson::opt_text(body, QStringLiteral("kind"), 100)
                     .value_or(QStringLiteral("data")),
                 RegionJson::compact(RegionJson::opt_object(body, QStringLiteral("conn_conf"))),
                 RegionJson::opt_text(body, QStringLiteral("tree_path"), 1000).value_or(QString()),
                 RegionJson::opt_bool(body, QStringLiteral("can_write")).value_or(true) ? 1 : 0});
            return RegionReply::json(QJsonObject{{QStringLiteral("uuid"), uuid}}, 201);
        }
    }
    if (p.size() == 4) {
        const QString uuid = p[3];
        const auto c = store_->query_one(
            QStringLiteral(
                "SELECT * FROM connections WHERE uuid = ? AND (owner_id = ? OR shared = 1)"),
            {uuid, user.id});
        if (!c)
            throw not_found(QStringLiteral("No such connection"));
        if (r.method == "GET")
            return RegionReply::json(record(*c));
        if (c->value(QStringLiteral("owner_id")).toLongLong() != user.id)
            throw RegionError(403, QStringLiteral("forbidden"),
                              QStringLiteral("Only its owner may change this connection"));
        if (r.method == "PUT") {
            const QJsonObject body = r.json_object();
            const QJsonObject conf =
                body.contains(QStringLiteral("conn_conf"))
                    ? RegionJson::opt_object(body, QStringLiteral("conn_conf"))
                    : RegionJson::parse_object(c->value(QStringLiteral("conn_conf")).toString());
            store_->exec(
                QStringLiteral("UPDATE connections SET name = ?, conn_conf = ?, tree_path = ?, "
                               "can_write = ? WHERE uuid = ?"),
                {RegionJson::opt_text(body, QStringLiteral("name"), 500)
                     .value_or(c->value(QStringLiteral("name")).toString()),
                 RegionJson::compact(conf),
                 RegionJson::opt_text(body, QStringLiteral("tree_path"), 1000)
                     .value_or(c->value(QStringLiteral("tree_path")).toString()),
                 RegionJson::opt_bool(body, QStringLiteral("can_write"))
                         .value_or(c->value(QStringLiteral("can_write")).toInt() != 0)
                     ? 1
                     : 0,
                 uuid});
            return RegionReply::json(QJsonObject{});
        }
        if (r.method == "DELETE") {
            store_->exec(QStringLiteral("DELETE FROM connections WHERE uuid = ?"), {uuid});
            return RegionReply::json(QJsonObject{});
        }
    }
    throw not_found();
}

// ---------------------------------------------------------------------------------------------
// Cluster, templates, types, apps, services

RegionReply RegionServer::route_catalogue(const RegionRequest& r) {
    const QStringList& p = r.parts;
    const RegionUser user = require_user(r);
    const QString area = p.value(2);
    if (r.method == "GET" && route_is(p, {"api", "v1", "cluster"}))
        return RegionReply::json(
            QJsonObject{{QStringLiteral("name"), store_->settings().cluster_name},
                        {QStringLiteral("region_name"), store_->settings().region_name}});
    if (r.method == "POST" && route_is(p, {"api", "v1", "console", "session"})) {
        const QString session = RegionCrypto::random_token(32);
        store_->exec(QStringLiteral("INSERT INTO console_sessions (session_hash, user_id, "
                                    "expires_at) VALUES (?, ?, ?)"),
                     {RegionCrypto::sha256_hex(session), user.id, now_sec() + 12 * 3600});
        return RegionReply::json(QJsonObject{{QStringLiteral("qvn_console_session"), session}});
    }
    if (r.method == "GET" && route_is(p, {"api", "v1", "instance-templates"})) {
        const QString service_type = r.query.queryItemValue(QStringLiteral("service_type"));
        QJsonArray out;
        for (const QVariantMap& t : store_->query(
                 QStringLiteral("SELECT * FROM instance_templates WHERE ? = '' OR service_type = ? "
                                "ORDER BY ord IS NULL, ord, name"),
                 {service_type, service_type})) {
            QJsonObject o{
                {QStringLiteral("name"), t.value(QStringLiteral("name")).toString()},
                {QStringLiteral("version"), t.value(QStringLiteral("version")).toString()},
                {QStringLiteral("description"), t.value(QStringLiteral("description")).toString()},
                {QStringLiteral("instance_template_id"),
                 t.value(QStringLiteral("instance_template_id")).toString()},
                {QStringLiteral("is_gpu"), t.value(QStringLiteral("is_gpu")).toInt() != 0},
                {QStringLiteral("notebook_flavour"),
                 t.value(QStringLiteral("notebook_flavour")).toString()},
                {QStringLiteral("service_type"),
                 t.value(QStringLiteral("service_type")).toString()}};
            for (const char* key : {"min_app_version", "rec_app_version"})
                if (!t.value(QLatin1String(key)).isNull())
                    o.insert(QLatin1String(key), t.value(QLatin1String(key)).toString());
            if (!t.value(QStringLiteral("ord")).isNull())
                o.insert(QStringLiteral("order"), t.value(QStringLiteral("ord")).toInt());
            out.append(o);
        }
        return RegionReply::json(out);
    }
    if (r.method == "GET" && route_is(p, {"api", "v1", "instance-types"})) {
        QJsonArray out;
        for (const QVariantMap& t :
             store_->query(QStringLiteral("SELECT * FROM instance_types ORDER BY cpu_cores, "
                                          "memory_gb, instance_type")))
            out.append(QJsonObject{
                {QStringLiteral("instance_type"),
                 t.value(QStringLiteral("instance_type")).toString()},
                {QStringLiteral("default"), t.value(QStringLiteral("is_default")).toInt() != 0},
                {QStringLiteral("cpu_cores"), t.value(QStringLiteral("cpu_cores")).toDouble()},
                {QStringLiteral("memory_gb"), t.value(QStringLiteral("memory_gb")).toDouble()},
                {QStringLiteral("gpu_cores"), t.value(QStringLiteral("gpu_cores")).toDouble()},
                {QStringLiteral("distributed"),
                 t.value(QStringLiteral("distributed")).toInt() != 0},
                {QStringLiteral("max_process_count"),
                 t.value(QStringLiteral("max_process_count")).toInt()}});
        return RegionReply::json(out);
    }
    if (r.method == "GET" && route_is(p, {"api", "v1", "app-prefixes"})) {
        const bool write_only =
            r.query.queryItemValue(QStringLiteral("write_access")) == QLatin1String("true");
        QJsonArray out;
        for (const QVariantMap& row :
             store_->query(QStringLiteral("SELECT * FROM app_prefixes ORDER BY prefix"))) {
            const QString key = row.value(QStringLiteral("key")).toString();
            if (write_only && !can_write_prefix(QStringLiteral("app_prefixes"), key, user))
                continue;
            out.append(QJsonObject{
                {QStringLiteral("prefix"), row.value(QStringLiteral("prefix")).toString()},
                {QStringLiteral("key"), key}});
        }
        return RegionReply::json(out);
    }
    if (r.method == "GET" && route_is(p, {"api", "v1", "apps"})) {
        const QString prefix_key = r.query.queryItemValue(QStringLiteral("prefix_key"));
        QJsonArray out;
        for (const QVariantMap& a : store_->query(
                 QStringLiteral("SELECT apps.*, app_prefixes.prefix AS prefix FROM apps JOIN "
                                "app_prefixes ON app_prefixes.key = apps.prefix_key WHERE "
                                "apps.prefix_key = ? ORDER BY apps.name"),
                 {prefix_key})) {
            QJsonArray versions;
            for (const QVariantMap& v : store_->query(
                     QStringLiteral("SELECT * FROM app_versions WHERE app_id = ? ORDER BY version"),
                     {a.value(QStringLiteral("id"))}))
                versions.append(QJsonObject{
                    {QStringLiteral("id"), v.value(QStringLiteral("id")).toLongLong()},
                    {QStringLiteral("version"), v.value(QStringLiteral("version")).toInt()}});
            out.append(
                QJsonObject{{QStringLiteral("app_id"), a.value(QStringLiteral("id")).toLongLong()},
                            {QStringLiteral("name"), a.value(QStringLiteral("name")).toString()},
                            {QStringLiteral("app_prefix"),
                             QJsonObject{{QStringLiteral("prefix"),
                                          a.value(QStringLiteral("prefix")).toString()},
                                         {QStringLiteral("key"), prefix_key}}},
                            {QStringLiteral("versions"), versions}});
        }
        return RegionReply::json(out);
    }
    if (r.method == "GET" && (route_is(p, {"api", "v1", "workflow-services"}) ||
                              route_is(p, {"api", "v1", "experiment-services"}))) {
        const bool workflow = area == QLatin1String("workflow-services");
        QJsonArray out;
        for (const QVariantMap& s : store_->query(
                 workflow ? QStringLiteral("SELECT * FROM workflow_services ORDER BY key")
                          : QStringLiteral("SELECT * FROM experiment_services ORDER BY key"))) {
            const QString key = s.value(QStringLiteral("key")).toString();
            const QString url =
                base_url() + (workflow ? QStringLiteral("/workflows/%1/home")
                                       : QStringLiteral("/experiments/%1/"))
                                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(key)));
            out.append(
                QJsonObject{{QStringLiteral("key"), key},
                            {QStringLiteral("name"), s.value(QStringLiteral("name")).toString()},
                            {QStringLiteral("url"), url}});
        }
        return RegionReply::json(out);
    }
    if (area == QLatin1String("workflow-services") && p.size() == 5)
        return route_models(r);
    if (r.method == "POST" && route_is(p, {"api", "v1", "experiments", "*", "runs"})) {
        const QJsonObject body = r.json_object();
        const QString svc = p[3];
        if (!store_->query_one(QStringLiteral("SELECT key FROM experiment_services WHERE key = ?"),
                               {svc}))
            throw not_found(QStringLiteral("No such experiment service"));
        const QString name = RegionJson::opt_text(body, QStringLiteral("experiment_name"), 500)
                                 .value_or(QStringLiteral("Default"));
        auto experiment = store_->query_one(
            QStringLiteral("SELECT id FROM experiments WHERE service_key = ? AND name = ?"),
            {svc, name});
        const qint64 experiment_id =
            experiment ? experiment->value(QStringLiteral("id")).toLongLong()
                       : store_->exec(QStringLiteral("INSERT INTO experiments (service_key, name, "
                                                     "owner_id) VALUES (?, ?, ?)"),
                                      {svc, name, user.id});
        const std::optional<qint64> parent =
            RegionJson::opt_int(body, QStringLiteral("parent_run_id"));
        const qint64 run_id = store_->exec(
            QStringLiteral("INSERT INTO runs (experiment_id, parent_run_id, params, metrics, "
                           "model_uri) VALUES (?, ?, ?, ?, ?)"),
            {experiment_id, parent ? QVariant(*parent) : QVariant(),
             RegionJson::compact(RegionJson::opt_object(body, QStringLiteral("params"))),
             RegionJson::compact(RegionJson::opt_object(body, QStringLiteral("metrics"))),
             RegionJson::opt_text(body, QStringLiteral("model_uri"), 2000).value_or(QString())});
        return RegionReply::json(QJsonObject{{QStringLiteral("experiment_id"), experiment_id},
                                             {QStringLiteral("run_id"), run_id}},
                                 201);
    }
    throw not_found();
}

bool RegionServer::can_write_prefix(const QString& table, const QString& key,
                                    const RegionUser& user) const {
    const auto row = store_->query_one(QStringLiteral("SELECT writers FROM %1 WHERE key = ?")
                                           .arg(table == QLatin1String("app_prefixes")
                                                    ? QStringLiteral("app_prefixes")
                                                    : QStringLiteral("model_prefixes")),
                                       {key});
    if (!row)
        return false;
    const QJsonArray writers =
        QJsonDocument::fromJson(row->value(QStringLiteral("writers")).toByteArray()).array();
    for (const QJsonValue& w : writers) {
        const QString who = w.toString();
        if (who == QLatin1String("*") || who.compare(user.email, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Workers

RegionReply RegionServer::route_workers(const RegionRequest& r) {
    const RegionUser user = require_user(r);
    const QStringList& p = r.parts;
    if (p.size() == 3 && r.method == "GET")
        return RegionReply::json(
            workers_->list(user, r.query.queryItemValue(QStringLiteral("service_type"))));
    if (p.size() == 3 && r.method == "POST")
        return RegionReply::json(workers_->launch(user, r.json_object()), 201);
    if (p.size() == 4 && r.method == "GET")
        return RegionReply::json(workers_->get(user, p[3]));
    if (p.size() == 4 && r.method == "DELETE")
        return RegionReply::json(workers_->terminate(user, p[3]));
    if (p.size() == 5 && r.method == "POST" && p[4] == QLatin1String("restart")) {
        const QJsonObject body = r.json_object();
        RegionJson::opt_text(body, QStringLiteral("reason"), 2000);
        return RegionReply::json(workers_->restart(user, p[3]));
    }
    if (p.size() == 5 && r.method == "GET" && p[4] == QLatin1String("logs")) {
        RegionReply reply;
        reply.content_type = "text/plain; charset=utf-8";
        reply.body = workers_->logs(user, p[3]).toUtf8();
        return reply;
    }
    if (p.size() == 5 && r.method == "POST" && p[4] == QLatin1String("token")) {
        const QByteArray key = workers_->worker_key(user, p[3]);
        const qint64 now = now_sec();
        const QString token = RegionCrypto::sign_jwt(
            QJsonObject{{QStringLiteral("iss"), QStringLiteral("quorvan-region")},
                        {QStringLiteral("sub"), QString::number(user.id)},
                        {QStringLiteral("kind"), QStringLiteral("worker")},
                        {QStringLiteral("instance_id"), p[3]},
                        {QStringLiteral("iat"), now},
                        {QStringLiteral("exp"), now + ACCESS_TOKEN_SEC}},
            key);
        return RegionReply::json(QJsonObject{{QStringLiteral("token"), token},
                                             {QStringLiteral("expires_in"), ACCESS_TOKEN_SEC}});
    }
    throw not_found();
}

// ---------------------------------------------------------------------------------------------
// AI assistants

RegionReply RegionServer::route_ai(const RegionRequest& r) {
    require_user(r);
    const QStringList& p = r.parts;
    if (r.method == "GET" && route_is(p, {"api", "v1", "ai", "assistants"})) {
        QJsonArray out;
        for (const QVariantMap& a :
             store_->query(QStringLiteral("SELECT * FROM ai_assistants ORDER BY key")))
            out.append(QJsonObject{
                {QStringLiteral("name"), a.value(QStringLiteral("name")).toString()},
                {QStringLiteral("key"), a.value(QStringLiteral("key")).toString()},
                {QStringLiteral("description"), a.value(QStringLiteral("description")).toString()},
                {QStringLiteral("model_name"), a.value(QStringLiteral("model_name")).toString()},
                {QStringLiteral("custom_api"), false}});
        return RegionReply::json(out);
    }
    if (r.method == "GET" && route_is(p, {"api", "v1", "ai", "assistants", "*", "models"})) {
        const auto a = store_->query_one(
            QStringLiteral("SELECT models FROM ai_assistants WHERE key = ? OR name = ?"),
            {p[4], p[4]});
        if (!a)
            throw not_found(QStringLiteral("No such assistant"));
        return RegionReply::json(
            QJsonDocument::fromJson(a->value(QStringLiteral("models")).toByteArray()).array());
    }
    if (r.method == "POST" && route_is(p, {"api", "v1", "ai", "generate"})) {
        const QJsonObject body = r.json_object();
        RegionAiRequest request;
        RegionJson::opt_text(body, QStringLiteral("assistant_key"), 200);
        RegionJson::opt_text(body, QStringLiteral("model"), 200);
        request.query = RegionJson::text(body, QStringLiteral("query"), 4000);
        request.language = RegionJson::opt_text(body, QStringLiteral("language"), 20)
                               .value_or(QStringLiteral("python"));
        request.sql_table_name = RegionJson::opt_text(body, QStringLiteral("sql_table_name"), 200)
                                     .value_or(QStringLiteral("df"));
        for (const QJsonValue& c : RegionJson::opt_array(body, QStringLiteral("columns"))) {
            if (c.isString())
                request.columns << c.toString();
            else if (c.isObject() && c.toObject().value(QStringLiteral("name")).isString())
                request.columns << c.toObject().value(QStringLiteral("name")).toString();
            else
                throw RegionJson::bad(QStringLiteral("\"columns\" must list names"));
        }
        if (!store_->settings().ai_upstream_url.isEmpty())
            return forward_ai(body);
        if (store_->query(QStringLiteral("SELECT key FROM ai_assistants")).isEmpty())
            throw RegionError(503, QStringLiteral("ai_unavailable"),
                              QStringLiteral("No AI assistant service is configured for Quorvan "
                                             "AI region %1")
                                  .arg(store_->settings().region_name),
                              {QStringLiteral("ai_unavailable")});
        const std::optional<QString> code = RegionAi::generate(request);
        if (!code)
            throw RegionError(422, QStringLiteral("not_understood"),
                              QStringLiteral("The assistant could not turn this request into code"),
                              {QStringLiteral("not_understood")});
        return RegionReply::json(QJsonObject{{QStringLiteral("code"), *code},
                                             {QStringLiteral("next_token"), QJsonValue()}});
    }
    throw not_found();
}

RegionReply RegionServer::forward_ai(const QJsonObject& body) {
    const QUrl url(store_->settings().ai_upstream_url, QUrl::StrictMode);
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    int status = 0;
    QByteArray answer;
    // A thread of its own with its own loop: the region's loop is not re-entered meanwhile.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(AI_UPSTREAM_TIMEOUT_MSEC);
        QNetworkReply* reply = manager.post(request, payload);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer = reply->read(MAX_JSON_BODY + 1);
        delete reply;
    }));
    thread->start();
    thread->wait();
    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    const QJsonObject obj = doc.object();
    if (status == 200 && doc.isObject() && obj.value(QStringLiteral("code")).isString())
        return RegionReply::json(
            QJsonObject{{QStringLiteral("code"), obj.value(QStringLiteral("code"))},
                        {QStringLiteral("next_token"), obj.value(QStringLiteral("next_token"))}});
    if (status == 422)
        throw RegionError(422, QStringLiteral("not_understood"),
                          QStringLiteral("The assistant could not turn this request into code"),
                          {QStringLiteral("not_understood")});
    throw RegionError(503, QStringLiteral("ai_unavailable"),
                      QStringLiteral("The AI assistant service of Quorvan AI region %1 did not "
                                     "answer")
                          .arg(store_->settings().region_name),
                      {QStringLiteral("ai_unavailable")});
}

// ---------------------------------------------------------------------------------------------
// Console pages

RegionUser RegionServer::console_user(const RegionRequest& r) const {
    const QString session = r.cookie(QStringLiteral("qvn_console_session"));
    if (session.isEmpty() || session.size() > 200)
        throw unauthorized();
    const auto row = store_->query_one(
        QStringLiteral("SELECT user_id FROM console_sessions WHERE session_hash = ? AND "
                       "expires_at > ?"),
        {RegionCrypto::sha256_hex(session), now_sec()});
    if (!row)
        throw unauthorized();
    const auto user = user_by_id(row->value(QStringLiteral("user_id")).toLongLong());
    if (!user)
        throw unauthorized();
    return *user;
}

bool RegionServer::is_own_origin(const QString& next) const {
    if (next.isEmpty())
        return false;
    // "//host" and "/\host" are other origins to a browser.
    if (next.startsWith(QLatin1Char('/')))
        return !next.startsWith(QLatin1String("//")) && !next.startsWith(QLatin1String("/\\"));
    const QUrl url(next, QUrl::StrictMode);
    const QUrl own(base_url());
    return url.isValid() && url.scheme() == own.scheme() &&
           url.host().compare(own.host(), Qt::CaseInsensitive) == 0 &&
           url.port(80) == own.port(80) && url.userInfo().isEmpty();
}

RegionReply RegionServer::route_pages(const RegionRequest& r) {
    const QStringList& p = r.parts;
    auto page = [](const QString& title, const QString& content) {
        return RegionReply::html(
            QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                           "<title>%1</title></head><body><h1>%1</h1>%2</body>"
                           "</html>")
                .arg(html_escape(title), content));
    };
    const bool login_page =
        p.size() == 2 && p[0] == QLatin1String("login") &&
        (p[1] == QLatin1String("quorvan_ai") || p[1] == QLatin1String("generic_oauth"));
    if (login_page && r.method == "GET") {
        const QString next = r.query.queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded);
        try {
            console_user(r);
            return RegionReply::redirect(is_own_origin(next) ? next : QStringLiteral("/"));
        } catch (const RegionError&) {
            return page(
                QStringLiteral("Log in to the Quorvan AI region"),
                QStringLiteral("<form method=\"post\"><input type=\"hidden\" name=\"next\" "
                               "value=\"%1\"><p><label>E-mail <input name=\"email\"></label>"
                               "</p><p><label>Password <input type=\"password\" "
                               "name=\"password\"></label></p><p><label>One-time code "
                               "<input name=\"otp\"></label></p><button>Log in</button>"
                               "</form>")
                    .arg(html_escape(next)));
        }
    }
    if (login_page && r.method == "POST") {
        if (r.body.size() > MAX_JSON_BODY)
            throw RegionError(400, QStringLiteral("body_too_large"),
                              QStringLiteral("The request body is too large"));
        const QUrlQuery form(QString::fromUtf8(r.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
        RegionRequest login;
        login.method = "POST";
        login.parts = {QStringLiteral("api"), QStringLiteral("v1"), QStringLiteral("auth"),
                       QStringLiteral("login")};
        QJsonObject body{{QStringLiteral("email"),
                          form.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded)},
                         {QStringLiteral("password"),
                          form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded)}};
        const QString otp = form.queryItemValue(QStringLiteral("otp"), QUrl::FullyDecoded);
        if (!otp.isEmpty())
            body.insert(QStringLiteral("otp"), otp);
        login.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        const RegionReply answer = handle(login);
        if (answer.status != 200)
            return page(QStringLiteral("Log in to the Quorvan AI region"),
                        QStringLiteral("<p>%1</p>")
                            .arg(html_escape(QJsonDocument::fromJson(answer.body)
                                                 .object()
                                                 .value(QStringLiteral("message"))
                                                 .toString())));
        const auto user =
            store_->query_one(QStringLiteral("SELECT id FROM users WHERE email = ?"),
                              {body.value(QStringLiteral("email")).toString().trimmed()});
        if (!user)
            throw unauthorized();
        const QString session = RegionCrypto::random_token(32);
        store_->exec(QStringLiteral("INSERT INTO console_sessions (session_hash, user_id, "
                                    "expires_at) VALUES (?, ?, ?)"),
                     {RegionCrypto::sha256_hex(session), user->value(QStringLiteral("id")),
                      now_sec() + 12 * 3600});
        const QString next = form.queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded);
        RegionReply reply = RegionReply::redirect(is_own_origin(next) ? next : QStringLiteral("/"));
        reply.headers << std::pair<QByteArray, QByteArray>(
            "Set-Cookie",
            "qvn_console_session=" + session.toLatin1() + "; Path=/; HttpOnly; SameSite=Lax");
        return reply;
    }
    if (r.method != "GET")
        throw not_found();
    if (p.isEmpty())
        return page(QStringLiteral("Quorvan AI region ") + store_->settings().region_name,
                    QStringLiteral("<p>%1</p>").arg(html_escape(store_->settings().cluster_name)));
    const RegionUser user = console_user(r);
    if (p.size() == 3 && p[0] == QLatin1String("authx") && p[1] == QLatin1String("accounts") &&
        p[2] == QLatin1String("mfa-enroll")) {
        const auto row = store_->query_one(
            QStringLiteral("SELECT totp_secret FROM users WHERE id = ?"), {user.id});
        const QString secret = row->value(QStringLiteral("totp_secret")).toString();
        const QString link =
            QStringLiteral("otpauth://totp/Quorvan%20AI:%1?secret=%2&issuer=Quorvan%20AI")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(user.email)), secret);
        return page(QStringLiteral("One-time codes"),
                    QStringLiteral("<p>Secret: <code>%1</code></p><p><a href=\"%2\">%2</a></p>")
                        .arg(html_escape(secret), html_escape(link)));
    }
    if (p.size() == 3 && p[0] == QLatin1String("workflows") && p[2] == QLatin1String("home")) {
        QString rows;
        for (const QVariantMap& d : store_->query(
                 QStringLiteral("SELECT * FROM workflow_deployments WHERE service_key = ? AND "
                                "owner_id = ? AND instr(destination, ?) > 0 ORDER BY destination"),
                 {p[1], user.id,
                  r.query.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded)}))
            rows += QStringLiteral("<li>%1 (%2)</li>")
                        .arg(html_escape(d.value(QStringLiteral("dag_id")).toString()),
                             html_escape(d.value(QStringLiteral("destination")).toString()));
        return page(QStringLiteral("Workflows"), QStringLiteral("<ul>%1</ul>").arg(rows));
    }
    if (p.size() == 2 && p[0] == QLatin1String("experiments")) {
        QString rows;
        for (const QVariantMap& e : store_->query(
                 QStringLiteral("SELECT * FROM experiments WHERE service_key = ? ORDER BY id"),
                 {p[1]}))
            rows += QStringLiteral("<li id=\"experiment-%1\">%2</li>")
                        .arg(e.value(QStringLiteral("id")).toLongLong())
                        .arg(html_escape(e.value(QStringLiteral("name")).toString()));
        return page(QStringLiteral("Experiments"), QStringLiteral("<ul>%1</ul>").arg(rows));
    }
    if (p.size() == 1 && p[0] == QLatin1String("observability")) {
        QString rows;
        for (const QJsonValue& w : workers_->list(user, {}))
            rows += QStringLiteral("<li>%1: %2</li>")
                        .arg(html_escape(w.toObject().value(QStringLiteral("name")).toString()),
                             html_escape(w.toObject().value(QStringLiteral("state")).toString()));
        return page(QStringLiteral("Workers"), QStringLiteral("<ul>%1</ul>").arg(rows));
    }
    if (p.size() == 2 && p[0] == QLatin1String("apps")) {
        const auto app =
            store_->query_one(QStringLiteral("SELECT * FROM apps WHERE name = ?"), {p[1]});
        if (!app)
            throw not_found(QStringLiteral("No such app"));
        QString rows;
        for (const QVariantMap& v : store_->query(
                 QStringLiteral(
                     "SELECT version FROM app_versions WHERE app_id = ? ORDER BY version"),
                 {app->value(QStringLiteral("id"))}))
            rows += QStringLiteral("<li>v%1</li>").arg(v.value(QStringLiteral("version")).toInt());
        return page(QStringLiteral("App ") + p[1], QStringLiteral("<ul>%1</ul>").arg(rows));
    }
    throw not_found();
}

} // namespace quorvancore
