// SPDX-License-Identifier: GPL-3.0-or-later
// The worker service: one per worker, on loopback (a small HTTP/1.1 listener that takes
// WebSocket upgrades itself). It checks every connection's token before
// serving anything, answers its own requests (processes, figures) and relays a client's
// frames to the engine process the connection names.
#pragma once

#include "sdk/core/ws_link.h"
#include "worker/pipe_frames.h"
#include "worker/worker_plot.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QProcess;
class QThread;
class QTcpServer;
class QTcpSocket;
class QTimer;

namespace quorvancore {

class WorkerCluster;
class WorkerCredential;
class WorkerKnownServices;

struct WorkerServiceOptions {
    QString instance_id = {};
    QString home = {};
    quint16 port = 0;
    // A listening socket on the host's loopback that the region made for this worker, served
    // on in place of `port`; -1: none.
    int listen_fd = -1;
    QByteArray key = {};
    QString region_url = {};
    bool allow_sudo = false;
    // The executable started with --process for each engine process.
    QString worker_program = {};
    // Worker processes of the worker's own Dask cluster (0: none) and memory of each.
    int dask_workers = 0;
    qint64 dask_memory_mb = 0;
    // The Dask scheduler of a cluster shared with other workers ("tcp://host:port"), joined
    // instead of starting one of our own; empty: none.
    QString dask_scheduler = {};
    // A connection's request head must be whole this long after it opens, or it is dropped.
    int head_wait_msec = 5000;
    // Connections one peer address may hold at once; one more is dropped as it opens.
    int connections_per_address = 512;
    // A cancelled request still running this long after its cancel is stuck where the engine
    // cannot stop it (one long C call): its process is ended and the request answered
    // "Cancelled".
    int cancel_grace_msec = 5000;
    // A process whose client has gone (or that never had one) is ended after this long
    // without one: the desktop comes back over a dropped connection well within it, and a
    // client that was killed leaves nothing running past it.
    int orphan_end_msec = 300000;
};

class WorkerService : public QObject {
    Q_OBJECT
    friend class WorkerServiceProbe;

public:
    static inline const int PROCESS_IDLE_REAP_SEC = 900;
    static inline const int KILL_WAIT_MSEC = 5000;

    explicit WorkerService(const WorkerServiceOptions& options, QObject* parent = nullptr);
    ~WorkerService() override;

    // Starts the Dask cluster when asked for one, then listens: the port, or nullopt with
    // `error` set when either fails.
    std::optional<quint16> listen(QString* error);

private:
    struct RelayBacklog;
    struct Proc {
        int id = 0;
        QString uuid;
        QString owner;
        QProcess* process = nullptr;
        QPointer<WsLink> socket;
        // Counts the clients attached so far; a client's end is only heeded while it is the
        // latest one.
        int attach_seq = 0;
        // Its client has gone; until another attaches it is not counted among the live ones.
        bool orphaned = false;
        // What the client's link has still to send: the process's frames are passed on only
        // while it holds little, so a large answer keeps pace with the client's reading.
        std::shared_ptr<RelayBacklog> backlog;
        // An object on the client's thread, where every call on the client runs.
        QObject* client_ctx = nullptr;
        PipeFrames reader;
        qint64 os_pid = 0;
        QDateTime last_request;
        // Requests relayed and not answered yet, by id with their type: a process working on
        // one is not idle.
        QHash<QString, QString> in_flight;
    };

    void on_new_tcp_();
    // Reads the request head and answers upgrades of "/ws" and "/tunnel" with a WebSocket;
    // anything else gets a plain HTTP answer.
    void route_(QTcpSocket* tcp);
    // Answers a WebSocket upgrade request (its head `head_size` bytes, still unread), then
    // serves the connection as a WebSocket.
    void upgrade_(QTcpSocket* tcp, const ws_handshake::Head& request, qsizetype head_size);
    // No request head is longer.
    static constexpr qsizetype HEAD_MAX = 16384;
    // Open connections by peer address.
    QHash<QString, int> per_address_;
    // Connections by peer address, oldest first, that have not shown a valid token yet.
    QHash<QString, QList<QPointer<QTcpSocket>>> unheard_;
    // A connection that has shown a valid token, by its socket.
    struct Heard {
        QString from;
        QPointer<QTcpSocket> tcp;
        // Where the connection lives: the service or its relay thread.
        QObject* ctx = nullptr;
        // The process it is the client of; 0: none.
        int process_id = 0;
        // When it last sent a message (steady clock, msec).
        qint64 active_at = 0;
    };
    QHash<const void*, Heard> heard_conns_;
    // Drops the oldest connection of `from` without a valid token; false when it has none.
    bool make_room_(const QString& from);
    // `tcp` showed a valid token: it no longer gives way to connections without one. Past the
    // bound of its address, the one of them idle longest gives way to it; false when none is
    // idle (it is then dropped itself).
    bool heard_(QTcpSocket* tcp);
    // The connection `key` sent a message.
    void active_(const void* key);
    // Has nothing under way: no request of its process is unanswered.
    bool idle_(const Heard& h) const;
    // The connections of `from` still open, with or without a token.
    int open_from_(const QString& from) const;
    // The idle connection of `from` idle longest, but `except`; nullptr when none.
    const void* longest_idle_(const QString& from, const void* except) const;
    void on_new_socket_(WsLink* socket, const ws_handshake::Head& request);
    void serve_service_client_(WsLink* socket, const QString& owner);
    void attach_process_client_(WsLink* socket, Proc* proc);
    void handle_service_message_(WsLink* socket, const QString& owner, const QByteArray& text);
    QByteArray hello_(int pid) const;
    // Runs `fn` with a process's client on its thread (`ctx`'s), unless it has gone by then.
    static void to_client_(QObject* ctx, const QPointer<WsLink>& socket,
                           std::function<void(WsLink*)> fn);
    Proc* create_process_(const QString& owner, const QString& uuid, QString* error);
    // After a cancel's grace: ends the process when one of `ids` is still unanswered, and
    // answers those itself.
    void end_if_still_running_(const std::weak_ptr<Proc>& proc, const QStringList& ids);
    void on_process_output_(int id);
    // A client's link never holds more than this of a process's frames unsent (its peer is
    // closed past WsLink::CLOSE_AT); the rest waits in the service until the link drains.
    static constexpr qint64 RELAY_HELD_MAX = 8 << 20;
    void on_process_finished_(int id);
    // Ends the processes and waits for them, at most KILL_WAIT_MSEC all together.
    QList<int> kill_(const QList<int>& ids);
    void reap_idle_();
    // From now on the process has no client: it ends unless one attaches within
    // orphan_end_msec.
    void watch_orphan_(const std::shared_ptr<Proc>& proc);

    WorkerServiceOptions options_;
    // The clients of processes live on a thread of their own: their frames (a transfer's
    // chunks above all) are read, unmasked and written there, while this thread serves
    // everyone's requests and the processes' pipes. Each client is a child of relay_ctx_.
    QThread* relay_ = nullptr;
    QObject* relay_ctx_ = nullptr;
    QTcpServer* tcp_ = nullptr;
    QMap<int, std::shared_ptr<Proc>> procs_;
    int next_id_ = 1;
    QTimer* reap_timer_ = nullptr;
    WorkerCredential* credential_ = nullptr;
    struct PlotAccess {
        QString owner;
        bool dark_mode = false;
    };
    // Answers "/wn/<instance>/plot/" for the holder of a plot token.
    void serve_plot_(QTcpSocket* tcp, const QByteArray& target);

    // Plot tokens, good while the service runs: one per user, who sees only their processes.
    QMap<QString, PlotAccess> plot_tokens_;
    WorkerPlot* plot_ = nullptr;
    // The notebook, the tracking page and their tunnels.
    WorkerKnownServices* known_ = nullptr;
    WorkerCluster* cluster_ = nullptr;
};

} // namespace quorvancore
