// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's known services: the notebook server it starts, the tracking page it serves
// itself, and the tunnels to them. The worker service owns one and hands it the requests and
// tunnel connections that name a service.
#pragma once

#include "sdk/core/ws_link.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class QProcess;

namespace quorvancore {

class WorkerTracking;

class WorkerKnownServices : public QObject {
    Q_OBJECT
    friend class WorkerServiceProbe;

public:
    // `active` is told of each frame a tunnel carries, by its connection's socket.
    WorkerKnownServices(const QString& home, const QByteArray& key, const QString& instance_id,
                        std::function<void(const void*)> active, QObject* parent = nullptr);
    // Ends the notebook servers and waits for them.
    ~WorkerKnownServices() override;

    // Answers the request `id` to start `svc` once it is up or has failed; false when `svc` is
    // none of the services known here (nothing is answered then).
    bool start(WsLink* socket, const QString& id, const QString& svc);
    // Pipes a "/tunnel" WebSocket to the service's local port.
    void serve_tunnel(WsLink* socket, const QString& svc);

private:
    struct KnownService {
        QProcess* process = nullptr;
        int port = 0;
        QString token;
        bool ready = false;
        int launches = 0;
        QByteArray output;
        // Answers waiting for the service to come up: (socket, request id).
        QList<std::pair<QPointer<WsLink>, QString>> waiting;
    };

    void start_notebook_(WsLink* socket, const QString& id, const QString& svc);
    void answer_(const QString& svc, const QString& failure = {});
    // Starts the notebook of `svc` on `port`; once more on another port when that one was
    // taken meanwhile, up to NOTEBOOK_LAUNCHES starts in all.
    void launch_notebook_(const QString& svc, int port);
    static inline const int NOTEBOOK_LAUNCHES = 3;
    static inline const int NOTEBOOK_START_MSEC = 60000;
    // The experiment-tracking page, served in this process behind the tunnel.
    void start_tracking_(WsLink* socket, const QString& id, const QString& svc);

    QString home_;
    QByteArray key_;
    QString instance_id_;
    std::function<void(const void*)> active_;
    QString notebook_program_ = QStringLiteral("/usr/bin/jupyter-notebook");
    QMap<QString, std::shared_ptr<KnownService>> services_;
    // The "mlflow" service: the tracking page over the worker's runs and registry.
    WorkerTracking* tracking_ = nullptr;
};

} // namespace quorvancore
