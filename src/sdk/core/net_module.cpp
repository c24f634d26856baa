// SPDX-License-Identifier: GPL-3.0-or-later
// The network module: Qt Network and our WebSockets behind the SDK's network backend. Built as
// libquorvan_net.so beside the executables; it uses no symbol of the SDK.
#include "sdk/core/net_backend.h"
#include "sdk/core/ws_link.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace quorvancore {

namespace {

// Implements the network backend with Qt Network and exports it through one C function. HTTP
// requests go through a manager kept under the caller's context object, and WebSockets run a
// handshake on a plain TCP socket before handing it to a frame link. The two forwarders share one
// listener helper and differ in the pipe they start for each accepted connection, TCP to TCP or
// TCP to WebSocket. Everything is driven by signals in the thread that made the objects, and
// parent links decide what is deleted with what.
QNetworkRequest request_with(const QUrl& url, const NetHeaders& headers) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    return request;
}

// A worker's largest message is 16 MiB; anything far above is a broken peer.
constexpr qint64 MESSAGE_MAX = 256 << 20;

// Passes through three stages: no tcp_ before open(), tcp_ alone while connecting and shaking
// hands, then link_ on top of it once the server has accepted. The methods test these pointers to
// tell the stages apart. Any hook may be empty, so each is checked before it is called.
class ModuleWebSocket : public QObject, public NetWebSocket {
public:
    ModuleWebSocket(QObject* parent, NetWebSocketHooks hooks)
        : QObject(parent), hooks_(std::move(hooks)) {}

    ~ModuleWebSocket() override {
        // The owner hears of the end while the socket is whole (its hooks ask it for the close
        // code); what the connection tells on its way out then goes to nobody.
        if (!is_unconnected())
            abort();
        hooks_ = {};
        // The link works on tcp_, so it goes before the socket.
        delete link_;
        delete tcp_;
    }

    QObject* object() override { return this; }

    void open(const QUrl& url, const NetHeaders& headers) override {
        // An object opens once; later calls are ignored, even after a failure.
        if (tcp_)
            return;
        tcp_ = new QTcpSocket(this);
        connect(tcp_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            // The first error is kept, since later ones are often only its consequences.
            if (error_.isEmpty())
                error_ = tcp_->errorString();
            if (hooks_.failed)
                hooks_.failed();
        });
        if (url.scheme() != QLatin1String("ws")) {
            error_ = QStringLiteral("Only ws:// WebSockets can be opened, not %1")
                         .arg(url.toDisplayString());
            // Queued so that the hook runs after open() has returned, as with a real connection
            // failure. If this object is deleted first, the call is dropped.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (hooks_.failed)
                        hooks_.failed();
                },
                Qt::QueuedConnection);
            return;
        }
        // Kept until the answer arrives, which must be checked against this same key.
        key_ = ws_handshake::new_key();
        const QByteArray request = ws_handshake::request(url, headers, key_);
        connect(tcp_, &QTcpSocket::connected, this, [this, request] { tcp_->write(request); });
        connect(tcp_, &QTcpSocket::readyRead, this, &ModuleWebSocket::read_handshake_);
        // Reports the end of the connection during the handshake only; read_handshake_ removes it
        // once the link takes over.
        connect(tcp_, &QTcpSocket::disconnected, this, [this] {
            if (hooks_.disconnected)
                hooks_.disconnected();
        });
        tcp_->connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    }
    void send_text(const QString& text) override {
        if (link_)
            link_->send_text(text.toUtf8());
    }
    void send_binary(QByteArray data) override {
        if (link_)
            link_->send_binary(std::move(data));
    }
    void ping() override {
        if (link_)
            link_->ping();
    }
    void close() override {
        // Before the handshake is done there is no WebSocket to close with a close frame, so the
        // TCP connection is simply dropped.
        if (link_)
            link_->close();
        else
            abort();
    }
    void abort() override {
        if (tcp_)
            tcp_->abort();
    }
    // Not the opposite of is_unconnected(): while connecting or shaking hands both are false.
    // Text, data and pings sent in that time are dropped, so callers wait for the connected hook.
    bool is_connected() const override { return link_ && link_->is_open(); }
    bool is_unconnected() const override {
        return !tcp_ || tcp_->state() == QAbstractSocket::UnconnectedState;
    }
    qint64 bytes_to_write() const override { return tcp_ ? tcp_->bytesToWrite() : 0; }
    int close_code() const override { return link_ ? link_->close_code() : WsLink::CLOSE_ABNORMAL; }
    QString close_reason() const override { return link_ ? link_->close_reason() : QString(); }
    QString error_string() const override {
        return error_.isEmpty() && tcp_ ? tcp_->errorString() : error_;
    }

private:
    // Runs on each readyRead until a whole head has arrived. It peeks, so a partial head stays in
    // the socket for the next try, and then skips just the head: if 200 bytes came and the head
    // takes 150, the other 50 stay there for the link.
    void read_handshake_() {
        qsizetype size = 0;
        const std::optional<ws_handshake::Head> head =
            ws_handshake::parse(tcp_->peek(HEAD_MAX), &size);
        if (!head) {
            if (tcp_->bytesAvailable() >= HEAD_MAX) {
                error_ =
                    QStringLiteral("The server's answer to the WebSocket handshake is too long");
                tcp_->abort();
            }
            return;
        }
        tcp_->skip(size);
        QString why;
        if (!ws_handshake::is_acceptance(*head, key_, &why)) {
            error_ = why;
            // The disconnected signal is still tied to the hook here, so the owner hears of the
            // refusal and finds the reason in error_string().
            tcp_->abort();
            return;
        }
        // From here on the connection speaks frames; its end is told by the link.
        disconnect(tcp_, &QTcpSocket::readyRead, this, nullptr);
        disconnect(tcp_, &QTcpSocket::disconnected, this, nullptr);
        link_ = new WsLink(tcp_, WsLink::Role::CLIENT, MESSAGE_MAX, this);
        connect(link_, &WsLink::text_received, this, [this](const QByteArray& t) {
            if (hooks_.text)
                hooks_.text(QString::fromUtf8(t));
        });
        connect(link_, &WsLink::binary_received, this, [this](const QByteArray& b) {
            if (hooks_.binary)
                hooks_.binary(b);
        });
        connect(link_, &WsLink::heard, this, [this] {
            if (hooks_.heard)
                hooks_.heard();
        });
        connect(link_, &WsLink::disconnected, this, [this] {
            if (hooks_.disconnected)
                hooks_.disconnected();
        });
        // Comes last, when the link and its signals are in place, so the owner can send from
        // inside this hook.
        if (hooks_.connected)
            hooks_.connected();
    }

    static constexpr qsizetype HEAD_MAX = 16384;
    NetWebSocketHooks hooks_;
    // These pointers turn null when their object is deleted, which is what the checks in the
    // methods rely on.
    QPointer<QTcpSocket> tcp_;
    QPointer<WsLink> link_;
    QByteArray key_;
    QString error_;
};

// One accepted connection and its upstream socket; both die together.
void pipe_connection(QTcpServer* server, QTcpSocket* client, const QString& host, quint16 port) {
    // Both sockets are children of the server, so deleting the listener ends its connections too.
    auto* upstream = new QTcpSocket(server);
    client->setParent(server);
    // Holds what the client sends before the upstream connection is up.
    auto pending = std::make_shared<QByteArray>();

    // Called whenever either side ends; only the call that finds both unconnected deletes them.
    // Deletion is deferred because this runs inside the sockets' own signals, and repeated
    // deleteLater calls do no harm.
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
        // The client may have sent its data and left while the upstream was connecting. Its data
        // has just been queued, and disconnectFromHost() sends it before closing.
        if (client->state() != QAbstractSocket::ConnectedState)
            upstream->disconnectFromHost();
    });
    QObject::connect(upstream, &QTcpSocket::readyRead, client,
                     [client, upstream] { client->write(upstream->readAll()); });
    // What happens depends on the upstream. If connected, it gets the client's last bytes and
    // closes after sending them. If still connecting or looking up the host, it is left alone so
    // that its connected handler can deliver the pending bytes. Otherwise it is aborted.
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
        // The upstream's last bytes are passed on before the client is closed;
        // disconnectFromHost() waits until they are written.
        client->write(upstream->readAll());
        client->disconnectFromHost();
        finish();
    });
    QObject::connect(upstream, &QTcpSocket::errorOccurred, client,
                     [client, upstream, finish](QAbstractSocket::SocketError err) {
                         // The ordinary end of a connection: disconnected follows and its handler
                         // passes on the remaining data, which an abort here would discard.
                         if (err == QAbstractSocket::RemoteHostClosedError)
                             return;
                         client->abort();
                         upstream->abort();
                         finish();
                     });
    // Started only after all handlers are connected, so no signal is missed.
    upstream->connectToHost(host, port);
}

// One accepted connection piped through a WebSocket.
void pipe_ws_connection(QTcpServer* server, QTcpSocket* client, const QUrl& url,
                        const NetHeaders& headers) {
    client->setParent(server);
    // The client can be deleted before the WebSocket's hooks stop coming, so they reach it through
    // a pointer that turns null.
    const QPointer<QTcpSocket> peer(client);
    auto pending = std::make_shared<QByteArray>();
    // The hooks are needed to construct the WebSocket, yet must refer to it. They share this
    // holder, which is filled in right after construction.
    auto holder = std::make_shared<QPointer<ModuleWebSocket>>();
    const auto ended = [peer, holder] {
        if (peer)
            peer->disconnectFromHost();
        if (*holder)
            (*holder)->deleteLater();
    };
    // The stream travels in binary messages only; with no text hook set, text messages are
    // ignored.
    NetWebSocketHooks hooks;
    hooks.binary = [peer](const QByteArray& b) {
        if (peer)
            peer->write(b);
    };
    hooks.connected = [holder, pending] {
        if (!pending->isEmpty() && *holder)
            (*holder)->send_binary(*pending);
        pending->clear();
    };
    hooks.disconnected = ended;
    // An error can leave the socket connected, and then the pipe goes on. A refused connection
    // never emits disconnected, so this hook has to end the pair itself.
    hooks.failed = [holder, ended] {
        if (*holder && (*holder)->is_unconnected())
            ended();
    };
    auto* ws = new ModuleWebSocket(server, std::move(hooks));
    *holder = ws;
    QObject::connect(client, &QTcpSocket::readyRead, ws, [client, ws, pending] {
        if (ws->is_connected())
            ws->send_binary(client->readAll());
        else
            *pending += client->readAll();
    });
    QObject::connect(client, &QTcpSocket::disconnected, ws, [client, ws] {
        ws->close();
        client->deleteLater();
    });
    ws->open(url, headers);
}

// Calls pipe(server, client) for each accepted connection. Port 0 lets the system choose a free
// port, which is read back into local_port; both output pointers may be null.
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
        // One signal can stand for several waiting connections, so the queue is emptied each time.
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
        // Looks at direct children only, so a manager belonging to an object further down is not
        // taken for this context's own.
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
            // Without an HTTP answer the attribute is unset and converts to 0. A 404 therefore
            // arrives as status 404 with its body and an empty error, while a refused connection
            // gives 0 and the transport's error text.
            answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            answer.body = reply->readAll();
            if (answer.status == 0)
                answer.error = reply->errorString();
            // Deletion waits for the event loop, and the answer holds its own data, so done can
            // run after this.
            reply->deleteLater();
            done(answer);
        });
        return reply;
    }

    void abort_http(QObject* request) override {
        // A null pointer or an object that is not a reply is ignored. Aborting makes the reply
        // emit finished, which is how done gets called.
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

// C linkage keeps the name unmangled, so it can be found by the string in NET_MODULE_ENTRY; the
// two must stay equal. The backend is one static object shared by all callers, who must not delete
// it.
extern "C" Q_DECL_EXPORT quorvancore::NetBackend* qvn_net_backend() {
    static quorvancore::ModuleBackend backend;
    return &backend;
}
