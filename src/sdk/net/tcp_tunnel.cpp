// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/net/tcp_tunnel.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/core/remote_io.h"

#include "sdk/core/core_def.h"
#include "sdk/core/log_manager.h"
#include "sdk/core/util.h"

#include <QHostAddress>
#include <QMap>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrlQuery>
#include <QWebSocket>

#include <functional>

namespace quorvancore {

namespace {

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

// One accepted connection piped through a WebSocket to the worker service's "/tunnel".
void pipe_ws_connection(QTcpServer* server, QTcpSocket* client, const QUrl& url,
                        const QByteArray& token) {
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
    QNetworkRequest request(url);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    ws->open(request);
}

struct Tunnel {
    QPointer<QTcpServer> server;
    QString remote_host;
    quint16 remote_port = 0;
    int local_port = 0;
};

} // namespace

struct TCPTunnelManager::Private {
    QThread io_thread;
    QObject* io_context = nullptr; // lives on io_thread
    mutable QMutex mutex;
    QMap<std::pair<QString, QString>, Tunnel> tunnels;

    // Runs `fn` on the I/O thread and waits for it.
    void on_io(const std::function<void()>& fn) {
        if (QThread::currentThread() == &io_thread)
            fn();
        else
            QMetaObject::invokeMethod(io_context, fn, Qt::BlockingQueuedConnection);
    }

    void close_locked(const Tunnel& t) {
        QPointer<QTcpServer> server = t.server;
        on_io([server] {
            if (server) {
                server->close();
                delete server.data(); // its connections are its children
            }
        });
    }
};

TCPTunnelManager::TCPTunnelManager(bool is_dark_mode)
    : is_dark_mode_(is_dark_mode), d_(std::make_unique<Private>()) {
    d_->io_thread.setObjectName(QStringLiteral("tcp_tunnels"));
    d_->io_context = new QObject;
    d_->io_context->moveToThread(&d_->io_thread);
    d_->io_thread.start();
}

TCPTunnelManager::~TCPTunnelManager() {
    try {
        disconnect_all_tcp_tunnels();
    } catch (...) {
    }
    d_->io_thread.quit();
    d_->io_thread.wait();
    delete d_->io_context; // its thread has ended, so it can go from here
}

int TCPTunnelManager::open_tunnel(const QString& instance_id, const QString& svc_name,
                                  const QString& remote_host, quint16 remote_port) {
    TimedLocker lock(d_->mutex);
    const auto key = std::make_pair(instance_id, svc_name);
    const auto it = d_->tunnels.constFind(key);
    if (it != d_->tunnels.constEnd()) {
        if (it->server && it->remote_host == remote_host && it->remote_port == remote_port)
            return it->local_port;
        d_->close_locked(*it);
        d_->tunnels.remove(key);
    }
    Tunnel tunnel;
    tunnel.remote_host = remote_host;
    tunnel.remote_port = remote_port;
    QString error;
    d_->on_io([&] {
        auto* server = new QTcpServer(d_->io_context);
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            error = server->errorString();
            delete server;
            return;
        }
        QObject::connect(server, &QTcpServer::newConnection, server,
                         [server, remote_host, remote_port] {
                             while (QTcpSocket* client = server->nextPendingConnection())
                                 pipe_connection(server, client, remote_host, remote_port);
                         });
        tunnel.server = server;
        tunnel.local_port = server->serverPort();
    });
    if (!tunnel.server)
        throw SystemError(QStringLiteral("Could not open a local tunnel for ") + svc_name +
                          QStringLiteral(": ") + error);
    d_->tunnels.insert(key, tunnel);
    LogManager::write(QStringLiteral("tcp_tunnel"), LogLevel::DEBUG,
                      QStringLiteral("Tunnel 127.0.0.1:%1 -> %2:%3 for %4 %5")
                          .arg(tunnel.local_port)
                          .arg(remote_host)
                          .arg(remote_port)
                          .arg(instance_id, svc_name));
    return tunnel.local_port;
}

QString TCPTunnel::generate_ext_svc_url(const QString& svc_name, const CloudNodePtr&,
                                        const QString& url_suffix, bool token_auth_required) {
    QString path = url_suffix;
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (svc_name == QLatin1String("jupyter_lab")) {
        QString item;
        for (const QLatin1String prefix : {QLatin1String("doc/tree/"), QLatin1String("lab/tree/")})
            if (path.startsWith(prefix))
                item = path.mid(prefix.size());
        if (!item.isEmpty() || path.startsWith(QLatin1String("doc/tree")) ||
            path.startsWith(QLatin1String("lab/tree")) || path.isEmpty()) {
            if (item.isEmpty() || item.endsWith(QLatin1Char('/')))
                path = QStringLiteral("tree/") + item;
            else if (item.endsWith(QLatin1String(".ipynb")))
                path = QStringLiteral("notebooks/") + item;
            else
                path = QStringLiteral("edit/") + item;
        }
        if (token_auth_required) {
            const qsizetype hash = path.indexOf(QLatin1Char('#'));
            const QString head = hash < 0 ? path : path.left(hash);
            const QString tail = hash < 0 ? QString() : path.mid(hash);
            path = head +
                   (head.contains(QLatin1Char('?')) ? QStringLiteral("&token={token}")
                                                    : QStringLiteral("?token={token}")) +
                   tail;
        }
    }
    return QStringLiteral("http://127.0.0.1:{port}/") + path;
}

KnownServiceResult TCPTunnelManager::get_or_start_known_service(const KnownServiceOptions& o) {
    if (!o.node)
        throw ValueError(QStringLiteral("No Worker was given for ") + o.svc_name);
    StartKnownServiceRequest req;
    req.svc_name = o.svc_name;
    req.dark_mode = is_dark_mode_;
    ResponsePtr r = api_manager_glbl().get_response(o.node, 0, req);
    auto started = std::dynamic_pointer_cast<StartKnownServiceResponse>(r);
    if (!r->op_result->success() || !started)
        return {false, 0, QVariantMap{{QStringLiteral("reason"), r->op_result->msg}}};
    if (!started->healthy)
        return {false, 0, started->options};

    const QString marker = QStringLiteral("ws:") + o.node->dns_address();
    int local_port = 0;
    {
        TimedLocker lock(d_->mutex);
        const auto key = std::make_pair(o.node->instance_id(), o.svc_name);
        const auto it = d_->tunnels.constFind(key);
        if (it != d_->tunnels.constEnd() && it->server && it->remote_host == marker) {
            local_port = it->local_port;
        } else {
            if (it != d_->tunnels.constEnd()) {
                d_->close_locked(*it);
                d_->tunnels.remove(key);
            }
            QUrl url(QStringLiteral("ws://") + o.node->dns_address() + QStringLiteral("/tunnel"));
            QUrlQuery q;
            q.addQueryItem(QStringLiteral("svc"), o.svc_name);
            url.setQuery(q);
            const QByteArray token = o.node->get_jwt_access_token().toUtf8();
            Tunnel tunnel;
            tunnel.remote_host = marker;
            QString error;
            d_->on_io([&] {
                auto* server = new QTcpServer(d_->io_context);
                if (!server->listen(QHostAddress::LocalHost, 0)) {
                    error = server->errorString();
                    delete server;
                    return;
                }
                QObject::connect(server, &QTcpServer::newConnection, server, [server, url, token] {
                    while (QTcpSocket* c = server->nextPendingConnection())
                        pipe_ws_connection(server, c, url, token);
                });
                tunnel.server = server;
                tunnel.local_port = server->serverPort();
            });
            if (!tunnel.server)
                throw SystemError(QStringLiteral("Could not open a local tunnel for ") +
                                  o.svc_name + QStringLiteral(": ") + error);
            d_->tunnels.insert(key, tunnel);
            local_port = tunnel.local_port;
        }
    }
    const HttpResponse probe =
        HttpJsonClient(10000).get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(local_port)));
    return {probe.reached(), local_port, started->options};
}

std::optional<int> TCPTunnelManager::find_tunnel(const QString& instance_id,
                                                 const QString& svc_name) const {
    TimedLocker lock(d_->mutex);
    const auto it = d_->tunnels.constFind(std::make_pair(instance_id, svc_name));
    if (it == d_->tunnels.constEnd() || !it->server)
        return std::nullopt;
    return it->local_port;
}

void TCPTunnelManager::disconnect_all_tcp_tunnels(std::optional<QString> instance_id) {
    TimedLocker lock(d_->mutex);
    for (auto it = d_->tunnels.begin(); it != d_->tunnels.end();) {
        if (instance_id && it.key().first != *instance_id) {
            ++it;
            continue;
        }
        d_->close_locked(*it);
        it = d_->tunnels.erase(it);
    }
}

int TCPTunnelManager::tunnel_count() const {
    TimedLocker lock(d_->mutex);
    return static_cast<int>(d_->tunnels.size());
}

} // namespace quorvancore
