// SPDX-License-Identifier: GPL-3.0-or-later
// The region's HTTP/1.1 front over a plain listener. A request's head is judged by the region
// (route, login, declared length) before any of its body is read; an admitted body is taken in
// bounded pieces into memory or straight into the upload's file. Connections, heads and bodies
// in flight are bounded per peer address and in all, and silent connections give way to new
// ones, so no client holds the region's memory or its door.
#pragma once

#include "region/region_request.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

class QTcpServer;
class QTcpSocket;

namespace quorvancore {

class RegionServer;

class RegionHttpFront : public QObject {
    Q_OBJECT
    friend class RegionHttpFrontProbe;

public:
    struct Bounds {
        int connections = 512;
        int connections_per_peer = 128;
        qint64 head_bytes = 64 << 10;
        // Bodies held in memory (JSON, predictions) by their declared length.
        qint64 memory_bodies = 64 << 20;
        qint64 memory_bodies_per_peer = 32 << 20;
        // Bodies being taken to files (uploads).
        int file_bodies = 8;
        int file_bodies_per_peer = 4;
        // A new connection's first head, or a begun head, must be whole within this.
        int head_wait_msec = 20000;
        // A kept-alive connection between requests.
        int idle_msec = 120000;
        // A body that stops coming this long is given up.
        int body_stall_msec = 30000;
        // A refused request's body is read and dropped this long at most, so its client
        // reads the refusal rather than a reset.
        int drain_msec = 5000;
    };

    // Bodies taken to files go to `incoming_dir` (made, and emptied of any left there).
    RegionHttpFront(RegionServer* region, const QString& incoming_dir, QObject* parent);
    ~RegionHttpFront() override;

    // The port listened on; 0 when listening failed.
    quint16 listen(const QHostAddress& address, quint16 port);

private:
    struct Conn;
    struct PeerUse {
        int connections = 0;
        qint64 memory = 0;
        int files = 0;
    };
    enum class State { HEAD, BODY, ANSWERING, DRAINING };

    void on_new_connection_();
    // Makes room for one more connection of `peer`: drops the oldest connection waiting for a
    // head (one that never sent one first); false when every connection is busy.
    bool make_room_(const QString& peer);
    void pump_(Conn* c);
    bool take_head_(Conn* c);
    bool take_body_(Conn* c);
    // Head read: admits the request or refuses it.
    void begin_request_(Conn* c, const QByteArray& head);
    void dispatch_(Conn* c);
    void answer_(Conn* c, const RegionReply& reply);
    void write_(Conn* c, const RegionReply& reply);
    // The request answered: what it held is given back and the next one is read.
    void finish_(Conn* c);
    // Answers `reply`, closing the connection once the rest of the request is read and dropped.
    void refuse_(Conn* c, const RegionReply& reply);
    void release_(Conn* c);
    // Bytes of the client's that are there and not yet taken.
    static bool has_unread_(const Conn* c);
    void drop_(QTcpSocket* socket);
    void set_state_(Conn* c, State state);

    RegionServer* region_;
    QString incoming_dir_;
    Bounds bounds_;
    QTcpServer* tcp_ = nullptr;
    QHash<QTcpSocket*, std::shared_ptr<Conn>> conns_;
    QHash<QString, PeerUse> peers_;
    qint64 memory_ = 0;
    int files_ = 0;
    quint64 serial_ = 0;
};

} // namespace quorvancore
