// SPDX-License-Identifier: GPL-3.0-or-later
// One HTTP request to a loopback server, redirects not followed, so a test sees where the
// server sends the browser, and the headers it checks.
#pragma once

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>

namespace qvn_test {

struct HttpReply {
    int status = 0;
    QByteArray body;
    QByteArray location;
    QByteArray set_cookie;
    QByteArray content_type;
    QByteArray csp;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// A body without a Content-Type header of its own goes as JSON.
inline HttpReply http_call(const QByteArray& verb, const QString& url, const QByteArray& body = {},
                           const QList<std::pair<QByteArray, QByteArray>>& headers = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(20000);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
        request.setRawHeader("Content-Type", "application/json");
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpReply out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->readAll(),
                  reply->rawHeader("Location"),
                  reply->rawHeader("Set-Cookie"),
                  reply->rawHeader("Content-Type"),
                  reply->rawHeader("Content-Security-Policy")};
    reply->deleteLater();
    return out;
}

} // namespace qvn_test
