// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/net/tcp_tunnel.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/core/remote_io.h"

#include "sdk/core/core_def.h"
#include "sdk/core/io_thread.h"
#include "sdk/core/log_manager.h"
#include "sdk/core/net_backend.h"
#include "sdk/core/util.h"

#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QUrlQuery>

#include <functional>

namespace quorvancore {

namespace {

// Keeps a table of loopback listeners, one per worker and service, that pipe their connections
// either straight to a host and port or through a websocket. The table is read and changed under
// the manager's mutex, while the listeners live on one I/O thread shared by all managers and are
// made and deleted there by calls the caller waits for. A live listener for the same target is
// reused; one for another target is closed before its successor opens. As the mutex is held across
// those waits, code on the I/O thread must not wait for it.
struct Tunnel {
    // The listener; its connections are its children.
    QPointer<QObject> server;
    // For a forward over a websocket this is "ws:" and the node's address, with remote_port left
    // at 0, so that the two kinds never pass for each other under one key.
    QString remote_host;
    quint16 remote_port = 0;
    int local_port = 0;
};

// The thread of every forward; stopped with the application, its listeners and connections
// closed there first, so none of them runs on while the exit takes the libraries down.
IoThread& tunnels_io() {
    // Made by whichever caller comes first; a function's static is initialised once even when
    // several threads arrive together.
    static IoThread* io = IoThread::create(QStringLiteral("tcp_tunnels"));
    return *io;
}

} // namespace

struct TCPTunnelManager::Private {
    QPointer<QObject> io_context; // this manager's listeners' parent, on the tunnels' thread
    mutable QMutex mutex;
    QMap<std::pair<QString, QString>, Tunnel> tunnels;

    // Runs `fn` with the context on the tunnels' thread and waits for it; false once that
    // thread has stopped (the application has gone) and `fn` did not run.
    bool on_io(const std::function<void(QObject* ctx)>& fn) {
        IoThread& io = tunnels_io();
        // Already on the tunnels' thread, the call runs in place: waiting here would block the
        // very thread that has to run it.
        if (QThread::currentThread() == io.thread()) {
            fn(io_context);
            return true;
        }
        // Released when the queued call is done with, run or dropped with a stopped thread.
        auto done = std::make_shared<QSemaphore>();
        // Owns nothing: its deleter releases the semaphore when the last copy goes, and the `done`
        // captured there keeps the semaphore alive until that release is over.
        std::shared_ptr<QSemaphore> release(done.get(), [done](QSemaphore* s) { s->release(); });
        bool ran = false;
        if (!io.run([&fn, &ran, release, this](QObject* thread_ctx) {
                // The context is made on the tunnels' thread because a QObject belongs to the
                // thread that creates it, and a parent and its children must share one.
                if (!io_context)
                    io_context = new QObject(thread_ctx);
                fn(io_context);
                ran = true;
            }))
            return false;
        // This function's own copy has to go first; with it still held the count would never reach
        // zero and acquire() would wait forever.
        release.reset();
        done->acquire();
        // Still false where the queued call was destroyed without running.
        return ran;
    }

    // Called with the mutex held, and returns once the listener is deleted on its own thread. A
    // listener already gone makes the QPointer null, and deleting null does nothing.
    void close_locked(const Tunnel& t) {
        QPointer<QObject> server = t.server;
        on_io([server](QObject*) { delete server.data(); });
    }
};

TCPTunnelManager::TCPTunnelManager(bool is_dark_mode)
    : is_dark_mode_(is_dark_mode), d_(std::make_unique<Private>()) {}

TCPTunnelManager::~TCPTunnelManager() {
    // An exception leaving a destructor would end the process, so it stops here and the context
    // below is still deleted.
    try {
        disconnect_all_tcp_tunnels();
    } catch (...) {
    }
    // Comes after the table is emptied; a listener still parented to the context would go with it.
    d_->on_io([](QObject* ctx) { delete ctx; });
}

int TCPTunnelManager::open_tunnel(const QString& instance_id, const QString& svc_name,
                                  const QString& remote_host, quint16 remote_port) {
    // Held from the lookup to the insert, so two callers with the same key cannot both open a
    // listener: the second waits and gets the first one's port.
    TimedLocker lock(d_->mutex);
    const auto key = std::make_pair(instance_id, svc_name);
    const auto it = d_->tunnels.constFind(key);
    if (it != d_->tunnels.constEnd()) {
        // A listener destroyed elsewhere leaves a null pointer, and its entry is then replaced
        // like one with another target. Asking for port 5433 where the entry has 5432 also ends in
        // a new listener.
        if (it->server && it->remote_host == remote_host && it->remote_port == remote_port)
            return it->local_port;
        // Closed before the removal, which destroys the entry `it` points at.
        d_->close_locked(*it);
        d_->tunnels.remove(key);
    }
    NetBackend& backend = net_backend();
    Tunnel tunnel;
    tunnel.remote_host = remote_host;
    tunnel.remote_port = remote_port;
    QString error;
    const bool ran = d_->on_io([&](QObject* ctx) {
        tunnel.server =
            backend.forward_tcp(ctx, remote_host, remote_port, &tunnel.local_port, &error);
    });
    if (!ran)
        error = QStringLiteral("the application is closing");
    // Nothing has been inserted yet, so a failure leaves the key absent and the next call tries
    // afresh.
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
        // Folders and an empty path go to "tree/", other files to "edit/": "doc/tree/data/"
        // becomes "tree/data/" and "lab/tree/x.csv" becomes "edit/x.csv". A path outside these
        // prefixes, such as "terminals/1", is kept.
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
            // The token must stand before the fragment, which browsers do not send:
            // "tree/?a=1#top" becomes "tree/?a=1&token={token}#top".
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
    // Asked before the mutex is taken, so a service slow to start does not hold up the other
    // tunnels.
    ResponsePtr r = api_manager_glbl().get_response(o.node, 0, req);
    auto started = std::dynamic_pointer_cast<StartKnownServiceResponse>(r);
    if (!r->op_result->success() || !started)
        return {false, 0, QVariantMap{{QStringLiteral("reason"), r->op_result->msg}}};
    if (!started->healthy)
        return {false, 0, started->options};

    // Names the target in the table; a node whose address has changed gives another marker, and
    // its old forward is replaced.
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
            // Read only when a forward is opened: a reused one keeps the headers it was opened
            // with.
            const QByteArray token = o.node->get_jwt_access_token().toUtf8();
            NetHeaders headers;
            if (!token.isEmpty())
                headers.emplaceBack("Authorization", "Bearer " + token);
            NetBackend& backend = net_backend();
            Tunnel tunnel;
            tunnel.remote_host = marker;
            QString error;
            const bool ran = d_->on_io([&](QObject* ctx) {
                tunnel.server =
                    backend.forward_over_websocket(ctx, url, headers, &tunnel.local_port, &error);
            });
            if (!ran)
                error = QStringLiteral("the application is closing");
            if (!tunnel.server)
                throw SystemError(QStringLiteral("Could not open a local tunnel for ") +
                                  o.svc_name + QStringLiteral(": ") + error);
            d_->tunnels.insert(key, tunnel);
            local_port = tunnel.local_port;
        }
    }
    // Probed after the mutex is released, as it may take the full 10 s. A failed probe still
    // returns the port, and the forward stays in the table for the next call.
    const HttpResponse probe =
        HttpJsonClient(10000).get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(local_port)));
    return {probe.reached(), local_port, started->options};
}

std::optional<int> TCPTunnelManager::find_tunnel(const QString& instance_id,
                                                 const QString& svc_name) const {
    TimedLocker lock(d_->mutex);
    const auto it = d_->tunnels.constFind(std::make_pair(instance_id, svc_name));
    // An entry whose listener has gone counts as no tunnel here, though it stays in the table and
    // in tunnel_count().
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
        // erase() gives the next entry; the old iterator is no longer valid after it.
        it = d_->tunnels.erase(it);
    }
}

int TCPTunnelManager::tunnel_count() const {
    TimedLocker lock(d_->mutex);
    return static_cast<int>(d_->tunnels.size());
}

} // namespace quorvancore
