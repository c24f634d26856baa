// SPDX-License-Identifier: GPL-3.0-or-later
// The front of the worker's experiment-tracking page (the registry's `TrackingPageServer`). It
// listens on loopback, where only the worker's tunnel reaches it, and lets through only requests
// that carry a bearer token for this worker.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

class QTcpServer;
class QTcpSocket;

namespace quorvancore {

class WorkerTracking : public QObject {
    Q_OBJECT
public:
    WorkerTracking(QString home, QByteArray key, QString instance_id, QObject* parent = nullptr);

    // The loopback port, opened on first call; nullopt with `error` when it cannot be.
    std::optional<quint16> listen(QString* error);

private:
    void serve_(QTcpSocket* tcp);

    QString home_;
    QByteArray key_;
    QString instance_id_;
    QTcpServer* server_ = nullptr;
};

} // namespace quorvancore
