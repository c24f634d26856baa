// SPDX-License-Identifier: GPL-3.0-or-later
// The region's AI assistants, which it forwards to the assistant service.
#include "region/region_server.h"

#include "region/region_ai.h"
#include "region/region_json.h"
#include "region/region_server_internal.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

namespace quorvancore {

using namespace region_server_internal;

// ---------------------------------------------------------------------------------------------
// AI assistants

RegionReply RegionServer::ai_assistants(const RegionCall&) {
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

// The path's one text is bound twice, so an assistant is found by its key or by its name; when
// neither matches, the answer is 404.
RegionReply RegionServer::ai_assistant_models(const RegionCall& call) {
    const QString key = call.args.text(QStringLiteral("assistant"));
    const auto a = store_->query_one(
        QStringLiteral("SELECT models FROM ai_assistants WHERE key = ? OR name = ?"), {key, key});
    if (!a)
        throw not_found(QStringLiteral("No such assistant"));
    // A models column that does not hold a JSON array becomes an empty list, since fromJson() and
    // array() give empty values instead of throwing.
    return RegionReply::json(
        QJsonDocument::fromJson(a->value(QStringLiteral("models")).toByteArray()).array());
}

RegionReply RegionServer::ai_generate(const RegionCall& call) {
    const QJsonObject body = call.request.json_object();
    RegionAiRequest request;
    // Both fields are read for their checks alone. The built-in generator is not given them, while
    // forward_ai passes them on inside the body.
    RegionJson::opt_text(body, QStringLiteral("assistant_key"), 200);
    RegionJson::opt_text(body, QStringLiteral("model"), 200);
    request.query = RegionJson::text(body, QStringLiteral("query"), 4000);
    // The defaults go into the built-in generator's request only: a body without language counts
    // as python here, yet is forwarded without that field.
    request.language = RegionJson::opt_text(body, QStringLiteral("language"), 20)
                           .value_or(QStringLiteral("python"));
    request.sql_table_name = RegionJson::opt_text(body, QStringLiteral("sql_table_name"), 200)
                                 .value_or(QStringLiteral("df"));
    // A column is a plain string or an object with a string name, so ["a", {"name": "b"}] gives a
    // and b, while a number refuses the whole request.
    for (const QJsonValue& c : RegionJson::opt_array(body, QStringLiteral("columns"))) {
        if (c.isString())
            request.columns << c.toString();
        else if (c.isObject() && c.toObject().value(QStringLiteral("name")).isString())
            request.columns << c.toObject().value(QStringLiteral("name")).toString();
        else
            throw RegionJson::bad(QStringLiteral("\"columns\" must list names"));
    }
    // This stands before the look at ai_assistants, so a region with an upstream service forwards
    // requests even when that table is empty.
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
    return RegionReply::json(
        QJsonObject{{QStringLiteral("code"), *code}, {QStringLiteral("next_token"), QJsonValue()}});
}

// Posts the body and waits for the answer, blocking the calling thread meanwhile. There are three
// outcomes: the upstream's code, a 422 when it answered 422, and a 503 for the rest, such as
// another status, a body without a string code, or no connection.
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
        // A silent upstream is given up after 30000 ms: the timeout aborts the transfer, finished
        // is emitted and loop.exec() returns.
        request.setTransferTimeout(AI_UPSTREAM_TIMEOUT_MSEC);
        QNetworkReply* reply = manager.post(request, payload);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A longer answer is cut here, and a JSON object cut short no longer parses, so it ends in
        // the 503 as well.
        answer = reply->read(MAX_JSON_BODY + 1);
        delete reply;
    }));
    thread->start();
    // The lambda writes status and answer by reference, so nothing may read them, or leave this
    // function, before wait() returns.
    thread->wait();
    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    const QJsonObject obj = doc.object();
    // An upstream answer without next_token gives a reply without it, because QJsonObject drops a
    // key whose value is undefined.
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

} // namespace quorvancore
