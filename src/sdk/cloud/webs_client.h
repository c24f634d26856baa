// SPDX-License-Identifier: GPL-3.0-or-later
// One WebSocket channel to one process of a worker (process id 0: the worker service). The
// socket lives on the SDK's WebSocket thread; callers block on a condition until the answer
// or until the connection is found dead, never in a nested event loop.
#pragma once

#include "sdk/cloud/api_def.h"
#include "sdk/cloud/cloud_def.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <utility>

namespace quorvancore {

class WebsClient;
using WebsClientPtr = std::shared_ptr<WebsClient>;

class WebsClient {
    friend class WebsClientProbe;

public:
    static inline const int WS_CONNECT_TIMEOUT_MSEC = 10000;
    static inline const int WS_PING_INTERVAL_MSEC = 15000;
    static inline const int WS_DEAD_AFTER_MSEC = 45000;
    // While a request waits for its answer: a ping each second, and no pong for this long
    // ends the channel.
    static inline const int WS_BUSY_PING_MSEC = 1000;
    static inline const int WS_BUSY_DEAD_AFTER_MSEC = 10000;

    ~WebsClient();
    WebsClient(const WebsClient&) = delete;
    WebsClient& operator=(const WebsClient&) = delete;

    CloudNodePtr node() const { return node_; }
    int process_id() const { return process_id_; }
    QString process_uuid() const { return process_uuid_; }
    QDateTime last_request_time() const;
    bool is_open() const;
    // Requests sent on this channel whose answers have not come yet.
    int requests_waiting() const;
    // Their ids, as the worker knows them (a cancel names them).
    QStringList waiting_request_ids() const;

    // Opens the channel and waits for the worker's hello. A refusal is a failed result whose
    // details name the handshake status ("... 404 Not Found") and whose msgs hold "webs_error".
    static std::pair<OPResult, WebsClientPtr> open(const CloudNodePtr& node, int process_id,
                                                   const QString& process_uuid = {});

    struct Answer {
        OPResult op_result;
        QString type;
        QJsonObject body;
        QHash<QString, BulkItem> bulk;
    };
    // Sends one request and waits for its answer; transport failures come back as failed
    // results carrying "webs_error".
    Answer call(const QString& type, const QJsonObject& body, const QList<BulkItem>& bulk = {});
    // The same in two steps, so that several requests can be on their way at once (the worker
    // answers each by its id). A sent request that is never waited for is dropped with its
    // answer.
    struct Pending;
    using PendingPtr = std::shared_ptr<Pending>;
    PendingPtr send(const QString& type, const QJsonObject& body, const QList<BulkItem>& bulk = {});
    Answer wait(const PendingPtr& sent);
    void close();

    struct Channel;

private:
    WebsClient(CloudNodePtr node, int process_id, QString process_uuid);
    // The bound on a pong while a request waits, WS_BUSY_DEAD_AFTER_MSEC unless set here.
    void set_busy_dead_after_(int msec);
    // The time of the last request, as a quiet channel would have it.
    void set_last_request_time_(const QDateTime& at);

    CloudNodePtr node_;
    int process_id_;
    QString process_uuid_;
    std::shared_ptr<Channel> channel_;
};

} // namespace quorvancore
