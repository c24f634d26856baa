// SPDX-License-Identifier: GPL-3.0-or-later
// The model host's predictions: one "quorvan-worker --serve-model" child per published model
// version, started on the version's first predict request (or when it is published, whose
// answer waits for the load) and spoken to over its standard input and output, one JSON object
// a line. A request waits in its user's queue for that version and is answered when the child
// answers it, so the region goes on with other requests meanwhile. The users' queues are served
// in turn, one request each, so one user's load holds up another's request by at most one
// request; a user with MAX_WAITING_PER_USER requests on a version is refused more (429).
// The child caps its own memory and the seconds of its load and of each prediction; one that
// goes over, crashes or hangs ends the request it was on with a sentence, and the requests
// behind it get a new child. A child that ends between requests is reported once to the next
// request, which starts it again after that.
#pragma once

#include "region/region_request.h"
#include "region/region_store.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quorvancore {

class RegionServing : public QObject {
    Q_OBJECT
public:
    // The child's own bound on a load (120 s), and a margin.
    static inline const int LOAD_WAIT_MSEC = 130000;
    // Past a prediction's own seconds, how long the region waits before it ends the child.
    static inline const int GRACE_MSEC = 10000;
    static inline const int STOP_WAIT_MSEC = 5000;
    static inline const qint64 MAX_PREDICT_BODY = 16 << 20;
    static inline const qint64 MAX_ANSWER_LINE = 64 << 20;
    // A user's requests to one version, the one being answered included.
    static inline const int MAX_WAITING_PER_USER = 8;

    RegionServing(RegionStore& store, QString worker_program, QObject* parent);
    ~RegionServing() override;

    // SHA-256 (hex) of a published folder's model file; empty when it has none.
    static QString model_file_sha256(const QString& folder);

    // The answer to a predict request for that version (a row of model_versions); `label`
    // names the model in messages ("churn v1"). Throws RegionError for what it refuses at
    // once; the answer itself comes later, when the version's child gave it.
    RegionReply predict(const QVariantMap& version, const QString& label, qint64 user_id,
                        const QByteArray& body, const QByteArray& content_encoding);
    // `then`'s answer once the version's model, its file at `sha256`, has loaded in its child
    // (which stays to serve it); the refusal of the load otherwise.
    RegionReply after_load(const QVariantMap& version, const QString& label, const QString& sha256,
                           qint64 user_id, std::function<RegionReply()> then);
    // Ends the version's child, if any (its files changed or it was published again).
    void stop(qint64 version_id);
    void stop_all();

private:
    // One request's answer: predictions, or the refusal finish throws.
    struct Outcome {
        QJsonValue predictions;
        QJsonValue targets;
        std::optional<RegionError> error;
    };
    struct Request {
        // Empty: no prediction, answered as soon as the model has loaded.
        QByteArray line;
        qint64 user_id = 0;
        std::shared_ptr<Outcome> outcome;
        std::function<void()> done;
    };
    // The requests waiting for one child, a queue per user, taken in turn.
    class Turns {
    public:
        void add(Request request);
        // The next request in turn; the user it is taken from goes behind every user that
        // waits once the one after it is taken.
        std::optional<Request> take();
        int count(qint64 user_id) const;
        bool empty() const { return waiting_.empty(); }

    private:
        std::map<qint64, std::deque<Request>> waiting_;
        std::deque<qint64> turns_;
        // The user last taken from: behind every other waiting user for the next turn.
        std::optional<qint64> held_;
    };
    struct Child {
        QPointer<QProcess> process;
        QString sha256;
        QString folder;
        QString label;
        QByteArray output;
        bool ready = false;
        // The request the child is on, once it is ready.
        std::optional<Request> current;
        Turns waiting;
        // Why the child ended on its own; told to the next request, then cleared.
        QString ended;
        bool stopping = false;
        // Set when the load failed: every waiting request gets it once the child has ended.
        std::optional<RegionError> failure;
        QPointer<QTimer> deadline;
    };
    using ChildPtr = std::shared_ptr<Child>;

    ChildPtr start(qint64 version_id, const QString& folder, const QString& sha256,
                   const QString& label);
    void enqueue(qint64 version_id, const QString& folder, const QString& sha256,
                 const QString& label, Request request, bool accepted = false);
    // Every request of the child, the one it is on first, the others in turn.
    static std::deque<Request> take_all(Child& child);
    // The child's lines so far, each answering its first request.
    void read_lines(qint64 version_id, const ChildPtr& child);
    void on_line(qint64 version_id, const ChildPtr& child, const QByteArray& line);
    // Ends the child with `error` for the request it was on; the rest get a new child.
    void fail_first(qint64 version_id, const ChildPtr& child, const RegionError& error);
    // Ends the child with `error` for every request waiting for it.
    void fail_all(qint64 version_id, const ChildPtr& child, const RegionError& error);
    RegionError too_slow(const QString& label) const;
    void send_next(const ChildPtr& child);
    void on_deadline(qint64 version_id, const ChildPtr& child);
    void on_finished(qint64 version_id, const ChildPtr& child);
    static void answer(Request& request, std::optional<RegionError> error, QJsonValue value = {},
                       QJsonValue targets = {});
    // Ends the child at once, without its queue.
    void kill(qint64 version_id, const ChildPtr& child);
    QString end_text(QProcess* process) const;
    bool ended_by_alarm(QProcess* process) const;
    QString log_path(qint64 version_id) const;

    RegionStore& store_;
    QString worker_program_;
    QHash<qint64, ChildPtr> children_;
};

} // namespace quorvancore
