// SPDX-License-Identifier: GPL-3.0-or-later
// The region's table of routes (region_routes.def): a route's method, path with its typed
// arguments, who may call it, the body it takes and its handler, in one row. The front asks the
// table on a request's head (who may call, how much body) and the router on its whole request.
#pragma once

#include "region/region_request.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvancore {

class RegionServer;

// Who may call a route. Checked on the request's head, before any of its body is read, and
// again when the request is answered.
enum class RegionAccess {
    anyone,
    // A login's access token (a worker's or a workflow run's credential is refused).
    user,
    // That, or a worker's credential.
    user_worker,
    // That, or the credential of the worker the path's {id} names.
    user_own_worker,
    // That, or a worker's or a workflow run's credential.
    user_run,
    // The worker itself: a renewal signed with the worker's own key.
    worker_key,
    // A model token of the path's model that may upload.
    model_upload,
    // A model token of the model the path names. The model is found with the request; on the
    // head, a body past a JSON body's bound needs a model token's signature.
    model_token,
    // A console session (the browser's cookie).
    console,
    // A console session's form, posted from the region's own pages.
    console_form,
    // A console session, else the browser is sent to log in and comes back.
    console_login,
};

// How much body a route takes, and where to.
enum class RegionBody {
    json,
    // An archive, taken into a file.
    upload,
    predict,
};

// A request's path arguments by name, as its route's pattern typed them.
class RegionRouteArgs {
public:
    QString text(const QString& name) const { return values_.value(name); }
    // An `{name:id}` argument: anything but a positive number names nothing (404).
    qint64 id(const QString& name) const;
    void set(const QString& name, const QString& value) { values_.insert(name, value); }

private:
    QHash<QString, QString> values_;
};

// A request at its route: the request, its path's arguments and the caller let in (empty for a
// route anyone may call).
struct RegionCall {
    const RegionRequest& request;
    const RegionRouteArgs& args;
    const RegionUser& user;
};

class RegionRoute {
public:
    using Handler = RegionReply (RegionServer::*)(const RegionCall&);

    RegionRoute(const char* method, const char* path, RegionAccess access, RegionBody body,
                Handler handler);

    // The path's arguments when the request is this route's.
    std::optional<RegionRouteArgs> match(const RegionRequest& r) const;
    // Throws the 404 for an `{name:id}` argument that names nothing.
    void check_args(const RegionRouteArgs& args) const;

    QByteArray method;
    QString path;
    RegionAccess access;
    RegionBody body;
    Handler handler;

private:
    enum class Kind { literal, text, id, one_of, path, rest };
    struct Segment {
        Kind kind = Kind::literal;
        QString name;
        QStringList values;
    };
    bool matches_segment_(const Segment& s, const QString& part) const;

    QList<Segment> segments_;
};

} // namespace quorvancore
