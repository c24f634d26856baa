// SPDX-License-Identifier: GPL-3.0-or-later
// The network classes the SDK uses, behind a module each process opens on its first network
// call: linked at launch, Qt Network and the Kerberos and proxy libraries it pulls in cost more
// of the window's start than any other part the first paint does not need. Only Qt Core types
// cross, so the module needs none of the SDK's symbols. Every call runs on the caller's thread;
// the objects it makes belong to that thread and need its event loop.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <utility>

class QObject;

namespace quorvancore {

using NetHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct NetHttpRequest {
    QByteArray verb = {};
    QUrl url = {};
    // Raw headers, sent in this order.
    NetHeaders headers = {};
    QByteArray body = {};
    // Only when the user switched certificate checks off in the network settings.
    bool ignore_ssl_errors = false;
};

struct NetHttpReply {
    // 0 when no HTTP answer came.
    int status = 0;
    QByteArray body = {};
    // The transport failure, set only when status is 0.
    QString error = {};
};

// What a WebSocket tells its owner; each is called in the socket's thread.
struct NetWebSocketHooks {
    std::function<void(const QString&)> text;
    std::function<void(const QByteArray&)> binary;
    // Any frame or pong arrived: the peer is alive, whatever the message it belongs to.
    std::function<void()> heard;
    std::function<void()> connected;
    std::function<void()> disconnected;
    // A socket error; the socket may still be connected.
    std::function<void()> failed;
};

class NetWebSocket {
public:
    virtual ~NetWebSocket() = default;
    // The socket itself, a child of the parent it was made with: deleting it ends the socket.
    virtual QObject* object() = 0;
    virtual void open(const QUrl& url, const NetHeaders& headers) = 0;
    virtual void send_text(const QString& text) = 0;
    // Taken by value: data handed over whole (moved in) is masked where it is, not copied.
    virtual void send_binary(QByteArray data) = 0;
    virtual void ping() = 0;
    virtual void close() = 0;
    virtual void abort() = 0;
    virtual bool is_connected() const = 0;
    virtual bool is_unconnected() const = 0;
    virtual qint64 bytes_to_write() const = 0;
    virtual int close_code() const = 0;
    virtual QString close_reason() const = 0;
    virtual QString error_string() const = 0;
};

class NetBackend {
public:
    virtual ~NetBackend() = default;

    // Starts a request; `done` comes once, in this thread, aborted requests included (with an
    // error). Redirects are followed only within the same origin. The requests of one thread
    // share a manager, a child of `context` made with the first of them. The returned object is
    // the request, deleted by the backend after `done`.
    virtual QObject* send_http(QObject* context, const NetHttpRequest& request,
                               std::function<void(const NetHttpReply&)> done) = 0;
    // Ends a request send_http started; its `done` then tells of the abort.
    virtual void abort_http(QObject* request) = 0;

    virtual NetWebSocket* new_websocket(QObject* parent, NetWebSocketHooks hooks) = 0;

    // A listener on 127.0.0.1 at a free port whose connections are each piped to host:port; null
    // with `error` set when none can be opened. Deleting the listener ends its connections.
    virtual QObject* forward_tcp(QObject* parent, const QString& host, quint16 port,
                                 int* local_port, QString* error) = 0;
    // The same, each connection piped through a WebSocket opened at `url` with `headers`.
    virtual QObject* forward_over_websocket(QObject* parent, const QUrl& url,
                                            const NetHeaders& headers, int* local_port,
                                            QString* error) = 0;

    // The process's proxy for Qt's network classes: an HTTP proxy, or none.
    virtual void set_http_proxy(const QString& host, quint16 port, const QString& user,
                                const QString& password) = 0;
    virtual void clear_proxy() = 0;

    // Whether `text` is an IPv4 or IPv6 loopback address.
    virtual bool is_loopback_address(const QString& text) = 0;
};

// The module's backend, opened on the first call from any thread: "libquorvan_net.so" beside
// the executable, or the file QVN_NET_MODULE names. Throws SystemError naming the file and the
// reason when it cannot be opened, at every call.
NetBackend& net_backend();

// Whether `text` is a loopback address; false without the network module, so nothing is then
// taken for this computer.
bool net_is_loopback_address(const QString& text);

inline constexpr const char* NET_MODULE_ENTRY = "qvn_net_backend";

} // namespace quorvancore
