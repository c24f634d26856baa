// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_tracking.h"

#include "worker/worker_model_registry.h"
#include "worker/worker_token.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace quorvancore {

namespace {

// Serves the tracking pages over a small HTTP listener on loopback, one request per connection.
// Each connection goes to serve_, which runs again as data arrives until the request head is
// whole, then checks the bearer token, writes one answer and closes. Refusals are built by
// reply(), while the page server supplies its answer complete with headers.
constexpr qsizetype MAX_HEAD = 16384;

void reply(QTcpSocket* tcp, const QByteArray& status, const QByteArray& type,
           const QByteArray& body, const QByteArray& extra = {}) {
    tcp->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type +
               "\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'"
               "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n" +
               extra + "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\n\r\n" + body);
    // Pending bytes are still written before the socket closes, where abort() would discard them.
    tcp->disconnectFromHost();
}

} // namespace

WorkerTracking::WorkerTracking(QString home, QByteArray key, QString instance_id, QObject* parent)
    : QObject(parent), home_(std::move(home)), key_(std::move(key)),
      instance_id_(std::move(instance_id)) {}

std::optional<quint16> WorkerTracking::listen(QString* error) {
    // A repeated call gets the port already open instead of a second listener.
    if (server_)
        return server_->serverPort();
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        if (error)
            *error = server->errorString();
        delete server;
        return std::nullopt;
    }
    connect(server, &QTcpServer::newConnection, this, [this, server] {
        while (QTcpSocket* tcp = server->nextPendingConnection()) {
            connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
            connect(tcp, &QTcpSocket::readyRead, this, [this, tcp] { serve_(tcp); });
            // Data that arrived before readyRead was connected may raise no further signal, so it
            // is handled at once.
            if (tcp->bytesAvailable() > 0)
                serve_(tcp);
        }
    });
    server_ = server;
    return server_->serverPort();
}

void WorkerTracking::serve_(QTcpSocket* tcp) {
    // Peeking leaves the bytes in the socket, so a head arriving in pieces is seen from its start
    // each time.
    const QByteArray head = tcp->peek(MAX_HEAD);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= MAX_HEAD)
            tcp->abort();
        return;
    }
    // Later bytes, such as a body, would otherwise run serve_ again and answer twice.
    disconnect(tcp, &QTcpSocket::readyRead, this, nullptr);
    tcp->readAll();
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    QByteArray token;
    for (const QByteArray& line : lines) {
        const QByteArray l = line.trimmed();
        // The header name matches in any case and is 14 characters with its colon; "Bearer " must
        // match exactly. Of several such headers the last one wins, and with none the token stays
        // empty.
        if (l.toLower().startsWith("authorization:")) {
            const QByteArray value = l.mid(14).trimmed();
            if (value.startsWith("Bearer "))
                token = value.mid(7).trimmed();
        }
    }
    // The token is checked before anything of the registry is read.
    if (!WorkerToken::verify(key_, token, instance_id_)) {
        reply(tcp, "401 Unauthorized", "text/plain; charset=utf-8", "A Worker token is needed\n",
              "WWW-Authenticate: Bearer\r\n");
        return;
    }
    // The page and its data are the registry's; this front only lets the worker's token in.
    tcp->write(TrackingPageServer(WorkerHome(home_)).answer(first.value(0), first.value(1)));
    tcp->disconnectFromHost();
}

} // namespace quorvancore
