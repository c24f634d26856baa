// SPDX-License-Identifier: GPL-3.0-or-later
// Plain HTTP/1.1 exchanges with a loopback server from a chosen loopback address (any of
// 127.0.0.0/8 is this machine), so a test can be several clients; blocking, for any thread.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>

#include <utility>

namespace qvn_test {

struct RawReply {
    int status = 0; // 0: no whole answer came
    QByteArray head;
    QByteArray body;
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// One request on a connected socket, kept open for the next one.
inline RawReply raw_exchange(QTcpSocket& socket, const QByteArray& verb, const QByteArray& path,
                             const QByteArray& body = {},
                             const QList<std::pair<QByteArray, QByteArray>>& headers = {},
                             int timeout_msec = 60000) {
    QByteArray request = verb + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    if (!body.isEmpty())
        request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket.write(request);
    QElapsedTimer clock;
    clock.start();
    const auto more = [&] {
        const qint64 left = timeout_msec - clock.elapsed();
        return left > 0 && socket.waitForReadyRead(int(left));
    };
    QByteArray data;
    while (!data.contains("\r\n\r\n")) {
        if (!more())
            return {};
        data += socket.readAll();
    }
    RawReply reply;
    const qsizetype end = data.indexOf("\r\n\r\n");
    reply.head = data.left(end);
    QByteArray rest = data.mid(end + 4);
    const QList<QByteArray> status_line = reply.head.left(reply.head.indexOf('\r')).split(' ');
    const qsizetype length = reply.header("content-length").toLongLong();
    while (rest.size() < length) {
        if (!more())
            return {};
        rest += socket.readAll();
    }
    reply.body = rest.left(length);
    reply.status = status_line.value(1).toInt();
    return reply;
}

// A socket from `from` to the server's loopback port; null address: the default one.
inline bool raw_connect(QTcpSocket& socket, quint16 port, const QHostAddress& from = {}) {
    if (!from.isNull() && !socket.bind(from))
        return false;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(20000);
}

// One request on a connection of its own from `from`.
inline RawReply raw_call(const QHostAddress& from, quint16 port, const QByteArray& verb,
                         const QByteArray& path, const QByteArray& body = {},
                         const QList<std::pair<QByteArray, QByteArray>>& headers = {}) {
    QTcpSocket socket;
    if (!raw_connect(socket, port, from))
        return {};
    return raw_exchange(socket, verb, path, body, headers);
}

} // namespace qvn_test
