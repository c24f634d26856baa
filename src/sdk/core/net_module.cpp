// SPDX-License-Identifier: GPL-3.0-or-later
// The network module: Qt Network and WebSockets behind the SDK's network backend. Built as
// libquorvan_net.so beside the executables; it uses no symbol of the SDK.
#include "sdk/core/net_backend.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <memory>

namespace quorvancore {

namespace {

QNetworkRequest request_with(const QUrl& url, const NetHeaders& headers) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    return request;
}

class ModuleWebSocket : public QWebSocket, public NetWebSocket {
public:
    ModuleWebSocket(QObject* parent, NetWebSocketHooks hooks)
        : QWebSocket(QString(), QWebSocketProtocol::VersionLatest, parent),
          hooks_(std::move(hooks)) {
        // Every message in one frame (a worker's largest is 16 MiB): a receiver joins the
        // frames of one into a new buffer.
        setOutgoingFrameSize(16 << 20);
        connect(this, &QWebSocket::textMessageReceived, this, [this](const QString& t) {
            if (hooks_.text)
                hooks_.text(t);
        });
        connect(this, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& b) {
            if (hooks_.binary)
                hooks_.binary(b);
        });
        const auto heard = [this] {
            if (hooks_.heard)
                hooks_.heard();
        };
        connect(this, &QWebSocket::textFrameReceived, this, heard);
        connect(this, &QWebSocket::binaryFrameReceived, this, heard);
        connect(this, &QWebSocket::pong, this, heard);
        connect(this, &QWebSocket::connected, this, [this] {
            if (hooks_.connected)
                hooks_.connected();
        });
        connect(this, &QWebSocket::disconnected, this, [this] {
            if (hooks_.disconnected)
                hooks_.disconnected();
        });
        connect(this, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError) {
                    if (hooks_.failed)
                        hooks_.failed();
                });
    }

    ~ModuleWebSocket() override {
        // The owner hears of the end while the socket is whole (its hooks ask it for the close
        // code); what the base class tells on its way out then goes to nobody.
        if (state() != QAbstractSocket::UnconnectedState)
            QWebSocket::abort();
        hooks_ = {};
    }

    QObject* object() override { return this; }
    void open(const QUrl& url, const NetHeaders& headers) override {
        QWebSocket::open(request_with(url, headers));
    }
    void send_text(const QString& text) override { sendTextMessage(text); }
    void send_binary(const QByteArray& data) override { sendBinaryMessage(data); }
    void ping() override { QWebSocket::ping(); }
    void close() override { QWebSocket::close(); }
    void abort() override { QWebSocket::abort(); }
    bool is_connected() const override { return state() == QAbstractSocket::ConnectedState; }
    bool is_unconnected() const override { return state() == QAbstractSocket::UnconnectedState; }
    qint64 bytes_to_write() const override { return bytesToWrite(); }
    int close_code() const override { return closeCode(); }
    QString close_reason() const override { return closeReason(); }
    QString error_string() const override { return errorString(); }

private:
    NetWebSocketHooks hooks_;
};

// One accepted connection and its upstream socket; both die together.
void pipe_connection(QTcpServer* server, QTcpSocket* client, const QString& host, quint16 port) {
    auto* upstream = new QTcpSocket(server);
    client->setParent(server);
    auto pending = std::make_shared<QByteArray>();

    auto finish = [client, upstream] {
        if (client->state() == QAbstractSocket::UnconnectedState &&
            upstream->state() == QAbstractSocket::UnconnectedState) {
            client->deleteLater();
            upstream->deleteLater();
        }
    };
    QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream, pending] {
        if (upstream->state() == QAbstractSocket::ConnectedState)
            upstream->write(client->readAll());
        else
            *pending += client->readAll();
    });
    QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream, pending] {
        upstream->write(*pending);
        pending->clear();
        if (client->state() != QAbstractSocket::ConnectedState)
            upstream->disconnectFromHost();
    });
    QObject::connect(upstream, &QTcpSocket::readyRead, client,
                     [client, upstream] { client->write(upstream->readAll()); });
    QObject::connect(client, &QTcpSocket::disconnected, upstream, [client, upstream, finish] {
        if (upstream->state() == QAbstractSocket::ConnectedState) {
            upstream->write(client->readAll());
            upstream->disconnectFromHost();
        } else if (upstream->state() != QAbstractSocket::ConnectingState &&
                   upstream->state() != QAbstractSocket::HostLookupState) {
            upstream->abort();
        }
        finish();
    });
    QObject::connect(upstream, &QTcpSocket::disconnected, client, [client, upstream, finish] {
        client->write(upstream->readAll());
        client->disconnectFromHost();
        finish();
    });
    QObject::connect(upstream, &QTcpSocket::errorOccurred, client,
                     [client, upstream, finish](QAbstractSocket::SocketError err) {
                         if (err == QAbstractSocket::RemoteHostClosedError)
                             return;
                         client->abort();
                         upstream->abort();
                         finish();
                     });
    upstream->connectToHost(host, port);
}

// One accepted connection piped through a WebSocket.
void pipe_ws_connection(QTcpServer* server, QTcpSocket* client, const QUrl& url,
                        const NetHeaders& headers) {
    client->setParent(server);
    auto* ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, server);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(client, &QTcpSocket::readyRead, ws, [client, ws, pending] {
        if (ws->state() == QAbstractSocket::ConnectedState)
            ws->sendBinaryMessage(client->readAll());
        else
            *pending += client->readAll();
    });
    QObject::connect(ws, &QWebSocket::connected, client, [ws, pending] {
        if (!pending->isEmpty())
            ws->sendBinaryMessage(*pending);
        pending->clear();
    });
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, client,
                     [client](const QByteArray& b) { client->write(b); });
    QObject::connect(ws, &QWebSocket::disconnected, client, [client, ws] {
        client->disconnectFromHost();
        ws->deleteLater();
    });
    QObject::connect(client, &QTcpSocket::disconnected, ws, [client, ws] {
        ws->close();
        client->deleteLater();
    });
    ws->open(request_with(url, headers));
}

template <typename Pipe>
QObject* listen(QObject* parent, int* local_port, QString* error, Pipe pipe) {
    auto* server = new QTcpServer(parent);
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        if (error)
            *error = server->errorString();
        delete server;
        return nullptr;
    }
    QObject::connect(server, &QTcpServer::newConnection, server, [server, pipe] {
        while (QTcpSocket* client = server->nextPendingConnection())
            pipe(server, client);
    });
    if (local_port)
        *local_port = server->serverPort();
    return server;
}

class ModuleBackend : public NetBackend {
public:
    QObject* send_http(QObject* context, const NetHttpRequest& call,
                       std::function<void(const NetHttpReply&)> done) override {
        static const QString manager_name = QStringLiteral("qvn-http-manager");
        auto* manager =
            context->findChild<QNetworkAccessManager*>(manager_name, Qt::FindDirectChildrenOnly);
        if (!manager) {
            manager = new QNetworkAccessManager(context);
            manager->setObjectName(manager_name);
        }
        QNetworkRequest request = request_with(call.url, call.headers);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::SameOriginRedirectPolicy);
        QNetworkReply* reply = manager->sendCustomRequest(request, call.verb, call.body);
        if (call.ignore_ssl_errors)
            QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                             [reply](const QList<QSslError>&) { reply->ignoreSslErrors(); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
            NetHttpReply answer;
            answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            answer.body = reply->readAll();
            if (answer.status == 0)
                answer.error = reply->errorString();
            reply->deleteLater();
            done(answer);
        });
        return reply;
    }

    void abort_http(QObject* request) override {
        if (auto* reply = qobject_cast<QNetworkReply*>(request))
            reply->abort();
    }

    NetWebSocket* new_websocket(QObject* parent, NetWebSocketHooks hooks) override {
        return new ModuleWebSocket(parent, std::move(hooks));
    }

    QObject* forward_tcp(QObject* parent, const QString& host, quint16 port, int* local_port,
                         QString* error) override {
        return listen(parent, local_port, error, [host, port](QTcpServer* s, QTcpSocket* c) {
            pipe_connection(s, c, host, port);
        });
    }

    QObject* forward_over_websocket(QObject* parent, const QUrl& url, const NetHeaders& headers,
                                    int* local_port, QString* error) override {
        return listen(parent, local_port, error, [url, headers](QTcpServer* s, QTcpSocket* c) {
            pipe_ws_connection(s, c, url, headers);
        });
    }

    void set_http_proxy(const QString& host, quint16 port, const QString& user,
                        const QString& password) override {
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, host, port, user, password));
    }

    void clear_proxy() override { QNetworkProxy::setApplicationProxy(QNetworkProxy()); }

    bool is_loopback_address(const QString& text) override {
        QHostAddress address;
        return address.setAddress(text) && address.isLoopback();
    }
};

} // namespace

} // namespace quorvancore

extern "C" Q_DECL_EXPORT quorvancore::NetBackend* qvn_net_backend() {
    static quorvancore::ModuleBackend backend;
    return &backend;
}
