// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_request.h"

#include "region/region_store.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace quorvancore {

// Reads what a request carries and builds the replies that answer it. A header or cookie that is
// not there reads as empty, whereas a body that does not fit is thrown as a RegionError, which
// answer_of turns into an error reply. A reply is either finished or carries a RegionDeferred;
// then adds a further step to both kinds without waiting, so its callers need not know which they
// hold.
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
        // Only the first "=" splits, so a value may hold more of them: "t=a=b" gives "a=b" for t.
        // A part without a name or without "=" is skipped, and of two cookies with one name the
        // first wins.
        if (eq > 0 && QString::fromLatin1(item.left(eq)) == name)
            return QString::fromLatin1(item.mid(eq + 1));
    }
    return {};
}

qint64 RegionRequest::body_size() const {
    return body_file ? body_file->size() : body.size();
}

QJsonDocument RegionRequest::json_document(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw RegionError(400, QStringLiteral("bad_json"),
                          QStringLiteral("The request body is not valid JSON: ") +
                              error.errorString());
    return doc;
}

QJsonObject RegionRequest::json_object() const {
    if (body.size() > MAX_JSON_BODY)
        throw RegionError(
            400, QStringLiteral("body_too_large"),
            QStringLiteral("The request body is larger than %1 bytes").arg(MAX_JSON_BODY));
    // An absent or blank body reads as an empty object, so the caller goes on to meet missing
    // fields rather than bad JSON.
    if (body.trimmed().isEmpty())
        return {};
    const QJsonDocument doc = json_document(body);
    if (!doc.isObject())
        throw RegionError(400, QStringLiteral("bad_json"),
                          QStringLiteral("The request body must be a JSON object"));
    return doc.object();
}

RegionReply RegionReply::json(const QJsonValue& value, int status) {
    RegionReply reply;
    reply.status = status;
    // A value that is neither a list nor an object comes out as "{}", since toObject gives an
    // empty object for it; a bare text or number has to be wrapped by the caller.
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
    // Browsers then show the page in a frame only on pages of the same origin.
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

RegionReply RegionReply::after(std::function<void()> work, std::function<RegionReply()> finish) {
    RegionReply reply;
    reply.deferred =
        std::make_shared<RegionDeferred>(RegionDeferred{std::move(work), std::move(finish)});
    return reply;
}

RegionReply RegionReply::when(std::function<void(std::function<void()> done)> begin,
                              std::function<RegionReply()> finish) {
    RegionReply reply;
    reply.deferred = std::make_shared<RegionDeferred>(
        RegionDeferred{.work = {}, .finish = std::move(finish), .begin = std::move(begin)});
    return reply;
}

RegionReply RegionReply::then(RegionReply reply, std::function<RegionReply(RegionReply)> next) {
    // Nothing to wait for: next runs right here, and what it throws goes to the caller of then.
    if (!reply.deferred)
        return next(std::move(reply));
    const std::shared_ptr<RegionDeferred> first = reply.deferred;
    // answer_of makes a throw in the first finish reach next as an error reply. The inner then
    // covers a finish that itself returns a deferred reply: next waits for that one too.
    RegionReply out =
        after(first->work, [first, next] { return then(answer_of(first->finish), next); });
    // after sets only work, so begin is carried over by hand; without this a reply made by when
    // would have nothing left to start it.
    out.deferred->begin = first->begin;
    return out;
}

RegionReply RegionReply::answer_of(const std::function<RegionReply()>& make) {
    try {
        return make();
    } catch (const RegionError& e) {
        return error(e.status, e.code, e.message, e.codes);
    } catch (const std::exception&) {
        // The exception's own text is kept out of the answer; the client sees only this fixed
        // message.
        return error(500, QStringLiteral("internal"),
                     QStringLiteral("The Quorvan AI region failed to answer"));
    }
}

} // namespace quorvancore
