// SPDX-License-Identifier: GPL-3.0-or-later
// The region's HTTP/1.1 front over a plain listener. A request's head is judged by the region
// (route, login, declared length) before any of its body is read; an admitted body is taken in
// bounded pieces into memory or straight into the upload's file. Connections are bounded per
// peer address (each sandbox's door counting as an address of its own) and in all; bodies are
// bounded per caller (a user, else the address) and in all, and must keep a least rate; one
// given up is answered 408 with the bound it missed. Slow connections give way to new ones, so
// no client holds the region's memory or its door.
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
        // Of one sandbox's door: its code shares no room with the host's or another's.
        int connections_per_door = 32;
        qint64 head_bytes = 64 << 10;
        // Bodies held in memory (JSON, predictions): a logged-in caller's by their declared
        // length, any other's by what has come.
        qint64 memory_bodies = 64 << 20;
        qint64 memory_bodies_per_caller = 32 << 20;
        // Bodies being taken to files (uploads, always with a login).
        int file_bodies = 16;
        int file_bodies_per_caller = 4;
        // A new connection's first head, or a begun head, must be whole within this.
        int head_wait_msec = 20000;
        // A kept-alive connection between requests.
        int idle_msec = 120000;
        // A body that stops coming this long is given up.
        int body_stall_msec = 30000;
        // A body must keep this rate, after a grace, or be given up; one without a login must
        // also be whole within `anonymous_body_msec`.
        qint64 body_least_rate = 8 << 10; // bytes a second
        int body_grace_msec = 10000;
        int anonymous_body_msec = 30000;
        // A refused request's body is read and dropped this long at most, so its client
        // reads the refusal rather than a reset.
        int drain_msec = 5000;
    };

    // Bodies taken to files go to `incoming_dir` (made, and emptied of any left there).
    RegionHttpFront(RegionServer* region, const QString& incoming_dir, QObject* parent);
    ~RegionHttpFront() override;

    // The port listened on; 0 when listening failed.
    quint16 listen(const QHostAddress& address, quint16 port);
    // A door of one sandbox named `name`: a port beside the region's own, on loopback, whose
    // connections count as one address of their own. It closes when `holder` goes (what came
    // through it is served to its end); 0 when no port could be had.
    quint16 open_door(const QString& name, QObject* holder);

private:
    struct Conn;
    // Of an address (connections), or of a caller (bodies): a user, else the address.
    struct PeerUse {
        int connections = 0;
        qint64 memory = 0;
        int files = 0;
    };
    enum class State { HEAD, BODY, ANSWERING, DRAINING };
    enum class BodyLimit { STALL, RATE, DEADLINE };

    void on_new_connection_(QTcpServer* server, const QString& door);
    // Makes room for one more connection of `peer`: drops the oldest connection waiting for a
    // head or a body without a login (one that never sent a head first); false when every
    // connection is busy.
    bool make_room_(const QString& peer, int bound);
    void pump_(Conn* c);
    bool take_head_(Conn* c);
    bool take_body_(Conn* c);
    // Takes `size` more bytes of memory for a body without a login; false when it is busy.
    bool hold_arrived_(Conn* c, qint64 size);
    // The next moment the body must have come further: its stall, its least rate, its deadline.
    void arm_body_timer_(Conn* c);
    // The answer to a body given up at its timer: the bound it missed, in words.
    RegionReply late_body_(const Conn& c) const;
    static RegionReply busy_();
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
    // The use of `key` forgotten once it holds nothing.
    void tidy_(const QString& key);

    RegionServer* region_;
    QString incoming_dir_;
    Bounds bounds_;
    // How long one second of the bounds lasts, in seconds (tests make it short).
    double time_scale_ = 1;
    QTcpServer* tcp_ = nullptr;
    QHash<QTcpSocket*, std::shared_ptr<Conn>> conns_;
    QHash<QString, PeerUse> peers_;
    qint64 memory_ = 0;
    int files_ = 0;
    quint64 serial_ = 0;
};

} // namespace quorvancore
