// SPDX-License-Identifier: GPL-3.0-or-later
// What passes between the region's front and its routes: a request, its answer (at once or
// after slow work), the body's plan and the caller a route lets in. The parts below the router
// (workers, the model host) speak these without knowing the router.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <utility>

class QFile;

namespace quorvancore {

struct RegionDeferred;

struct RegionRequest {
    static inline const qint64 MAX_JSON_BODY = 1 << 20;

    QByteArray method = {};
    QStringList parts = {};
    QUrlQuery query = {};
    QByteArray body = {};
    // Where an upload's body was taken instead of `body`: a file of the data folder, gone with
    // the request.
    std::shared_ptr<QFile> body_file = {};
    QList<std::pair<QByteArray, QByteArray>> headers = {};
    QString host = {};
    // The client's address, which failed logins are counted by.
    QString peer = {};

    QByteArray header(const QByteArray& name) const;
    QString cookie(const QString& name) const;
    // The body as a JSON object; throws the 400 error when it is not one.
    QJsonObject json_object() const;
    // The JSON a body holds; throws the 400 "bad_json" error when it is not JSON.
    static QJsonDocument json_document(const QByteArray& body);
    qint64 body_size() const;
};

// How an admitted request's body is taken: at most `limit` bytes, into a file when `to_file`.
struct RegionBodyPlan {
    qint64 limit = 0;
    bool to_file = false;
    // The user the head's login names; 0 when it names none.
    qint64 caller = 0;
};

struct RegionReply {
    int status = 200;
    QByteArray body = {};
    QByteArray content_type = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers = {};
    // Set when the answer waits for slow work (password hashing) that must not hold up the
    // other requests: the region runs it on its pool and answers when it is done.
    std::shared_ptr<RegionDeferred> deferred = {};

    static RegionReply json(const QJsonValue& value, int status = 200);
    static RegionReply error(int status, const QString& code, const QString& message,
                             const QStringList& codes = {});
    static RegionReply html(const QString& page, int status = 200);
    static RegionReply redirect(const QString& location);
    // The answer `finish` gives on the request thread once `work` has run on the pool.
    static RegionReply after(std::function<void()> work, std::function<RegionReply()> finish);
    // The answer `finish` gives once `begin`, started on the request thread, has called its
    // `done` there (a child process answered): no thread waits meanwhile.
    static RegionReply when(std::function<void(std::function<void()> done)> begin,
                            std::function<RegionReply()> finish);
    // `next` applied to the answer, at once or once a deferred answer is there.
    static RegionReply then(RegionReply reply, std::function<RegionReply(RegionReply)> next);
    // What `make` answers, a refusal it throws turned into the region's JSON error.
    static RegionReply answer_of(const std::function<RegionReply()>& make);
};

struct RegionDeferred {
    // Runs off the request thread: it touches no store, only what it captured.
    std::function<void()> work;
    std::function<RegionReply()> finish;
    // Set instead of `work`: runs on the request thread and calls `done` there once.
    std::function<void(std::function<void()> done)> begin = {};
};

struct RegionUser {
    qint64 id = 0;
    QString email = {};
    QString username = {};
    // The worker whose credential made the request; empty for the user's own login.
    QString worker_instance_id = {};
    // The login (refresh token family) the request's access token came from.
    QString family = {};
};

} // namespace quorvancore
