// SPDX-License-Identifier: GPL-3.0-or-later
// The table of routes, and what the region does with it: a request's head is judged by its
// route's caller and body bound, the whole request is answered by its handler.
#include "region/region_routes.h"

#include "region/region_crypto.h"
#include "region/region_json.h"
#include "region/region_server.h"
#include "region/region_server_internal.h"
#include "region/region_serving.h"

#include <QJsonObject>
#include <QUrl>

namespace quorvancore {

using namespace region_server_internal;

// Turns each route's path pattern into segments and uses them to find a request's row and its
// named path arguments. A request goes through twice: admit sees the head alone and fills the body
// plan or returns a refusal, then route sees the whole request and calls the handler. Both use
// route_of and let_in, so the caller is worked out afresh the second time; let_in tells the two
// passes apart by head_length, which only admit sets. admit turns thrown RegionErrors into replies
// itself, while route leaves them to its caller.
qint64 RegionRouteArgs::id(const QString& name) const {
    return RegionJson::path_id(values_.value(name));
}

RegionRoute::RegionRoute(const char* method, const char* path, RegionAccess access, RegionBody body,
                         Handler handler)
    : method(method), path(QString::fromLatin1(path)), access(access), body(body),
      handler(handler) {
    for (const QString& part : this->path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        Segment s;
        if (part == QLatin1String("**")) {
            s.kind = Kind::rest;
        } else if (part.startsWith(QLatin1Char('{')) && part.endsWith(QLatin1Char('}'))) {
            const QString inner = part.mid(1, part.size() - 2);
            const qsizetype colon = inner.indexOf(QLatin1Char(':'));
            // Without a colon the index is -1, and left(-1) gives the whole text: "{name}" is a
            // text segment called name. "{name:id}" and "{name:path}" pick those kinds, and any
            // other type is a list of allowed words, so "{name:a|b}" takes only a or b.
            s.name = inner.left(colon);
            const QString type = colon < 0 ? QString() : inner.mid(colon + 1);
            s.kind = type.isEmpty()                  ? Kind::text
                     : type == QLatin1String("id")   ? Kind::id
                     : type == QLatin1String("path") ? Kind::path
                                                     : Kind::one_of;
            if (s.kind == Kind::one_of)
                s.values = type.split(QLatin1Char('|'));
        } else {
            s.name = part;
        }
        segments_ << s;
    }
}

// An id segment takes any text here. Whether it is a number is judged later by check_args, so a
// bad id is a 404 from the matched route and does not fall through to a later row.
bool RegionRoute::matches_segment_(const Segment& s, const QString& part) const {
    switch (s.kind) {
    case Kind::literal:
        return part == s.name;
    case Kind::one_of:
        return s.values.contains(part);
    default:
        return true;
    }
}

std::optional<RegionRouteArgs> RegionRoute::match(const RegionRequest& r) const {
    if (method != "*" && r.method != method)
        return std::nullopt;
    const QStringList& p = r.parts;
    // One segment at most takes several parts: those before it match from the start, those
    // after it from the end.
    qsizetype wide = -1;
    for (qsizetype i = 0; i < segments_.size(); ++i)
        if (segments_[i].kind == Kind::path || segments_[i].kind == Kind::rest)
            wide = i;
    // The number of segments that take exactly one part each. A path segment needs at least one
    // part beyond these, while "**" is content with none.
    const qsizetype fixed = segments_.size() - (wide < 0 ? 0 : 1);
    if (wide < 0 ? p.size() != fixed
                 : p.size() < fixed + (segments_[wide].kind == Kind::path ? 1 : 0))
        return std::nullopt;
    RegionRouteArgs args;
    const qsizetype tail = wide < 0 ? 0 : segments_.size() - wide - 1;
    for (qsizetype i = 0; i < segments_.size(); ++i) {
        const Segment& s = segments_[i];
        if (i == wide) {
            // With segments a, {p:path}, b and the parts a/x/y/b, fixed is 2 and p takes 4 - 2 = 2
            // parts from index 1, "x/y". What "**" covers is not recorded.
            if (s.kind == Kind::path)
                args.set(s.name, p.mid(i, p.size() - fixed).join(QLatin1Char('/')));
            continue;
        }
        // Segments after the wide one count from the end: in a/x/y/b, tail is 1 and b at i = 2
        // reads p[4 - 1 + 0], the last part.
        const QString& part = wide >= 0 && i > wide ? p[p.size() - tail + (i - wide - 1)] : p[i];
        if (!matches_segment_(s, part))
            return std::nullopt;
        if (s.kind != Kind::literal)
            args.set(s.name, part);
    }
    return args;
}

void RegionRoute::check_args(const RegionRouteArgs& args) const {
    // Called for its throw alone: id raises the 404 when the segment is not a positive whole
    // number.
    for (const Segment& s : segments_)
        if (s.kind == Kind::id)
            args.id(s.name);
}

// ---------------------------------------------------------------------------------------------

const QList<RegionRoute>& RegionServer::routes() {
    // Built once, on the first call, from the rows of the .def file, whose order is the order of
    // matching. An unknown row is given the json body kind, so its path still has a bound on what
    // may be sent to it.
    static const QList<RegionRoute> table = {
#define QVN_ROUTE(method, path, access, body, handler)                                             \
    RegionRoute(method, path, RegionAccess::access, RegionBody::body, &RegionServer::handler),
#define QVN_ROUTE_TOO QVN_ROUTE
#define QVN_UNKNOWN(method, path, access)                                                          \
    RegionRoute(method, path, RegionAccess::access, RegionBody::json, &RegionServer::unknown),
#include "region/region_routes.def"
#undef QVN_ROUTE
#undef QVN_ROUTE_TOO
#undef QVN_UNKNOWN
    };
    return table;
}

std::optional<std::pair<const RegionRoute*, RegionRouteArgs>>
RegionServer::route_of(const RegionRequest& r) {
    // The first row that matches wins, so a narrow path must stand above a wider one that would
    // also take it. The pointer returned stays good because the table is static.
    for (const RegionRoute& route : routes())
        if (std::optional<RegionRouteArgs> args = route.match(r))
            return std::pair(&route, std::move(*args));
    return std::nullopt;
}

std::optional<RegionReply> RegionServer::let_in(RegionAccess access, const RegionRequest& r,
                                                const RegionRouteArgs& args,
                                                std::optional<qint64> head_length,
                                                RegionUser& caller) {
    switch (access) {
    case RegionAccess::anyone:
        break;
    case RegionAccess::user:
    case RegionAccess::user_worker:
    case RegionAccess::user_own_worker:
    case RegionAccess::user_run:
        caller = require_user(r, access, args.text(QStringLiteral("id")));
        break;
    case RegionAccess::worker_key:
        caller = renewal_owner(r, args.text(QStringLiteral("id")));
        break;
    case RegionAccess::model_upload:
        caller = model_token_user(r, args.id(QStringLiteral("model")), true);
        break;
    case RegionAccess::model_token:
        // With the whole request there, the model is looked up and the token checked against it.
        // At the head, only a body over MAX_JSON_BODY (1048576 bytes) has its token's signature
        // and kind checked before it is taken; caller stays unset in that pass, so the plan names
        // no user.
        if (!head_length) {
            caller = model_token_user(
                r, hosted_model(args).value(QStringLiteral("id")).toLongLong(), false);
        } else if (*head_length > MAX_JSON_BODY) {
            const QByteArray auth = r.header("authorization");
            const auto claims =
                auth.startsWith("Bearer ")
                    ? RegionCrypto::verify_jwt(QString::fromLatin1(auth.mid(7).trimmed()),
                                               store_->signing_key(), now_sec())
                    : std::nullopt;
            if (!claims ||
                claims->value(QStringLiteral("kind")).toString() != QLatin1String("model"))
                throw unauthorized(QStringLiteral("The model token is not valid"));
        }
        break;
    case RegionAccess::console_form: {
        const QByteArray origin = r.header("origin");
        // An Origin header ends without a slash, so one is added to make it a URL with a path.
        if (!origin.isEmpty() && !is_own_origin(QString::fromUtf8(origin) + QLatin1Char('/')))
            throw RegionError(403, QStringLiteral("forbidden"),
                              QStringLiteral("Workflows are run from the region's own pages"));
        caller = console_user(r);
        break;
    }
    case RegionAccess::console:
        caller = console_user(r);
        break;
    case RegionAccess::console_login:
        // A page: asked for with no body, it answers a stranger with the way to log in.
        if (head_length)
            break;
        try {
            caller = console_user(r);
        } catch (const RegionError&) {
            QStringList path;
            // Each part is encoded by itself, so a slash inside a part does not become a
            // separator. The joined path is then encoded again as a query value: the part "a b"
            // becomes "/a%20b/" and then "%2Fa%2520b%2F".
            for (const QString& part : r.parts)
                path << QString::fromLatin1(QUrl::toPercentEncoding(part));
            return RegionReply::redirect(
                QStringLiteral("/login/quorvan_ai?next=") +
                QString::fromLatin1(QUrl::toPercentEncoding(
                    QLatin1Char('/') + path.join(QLatin1Char('/')) + QLatin1Char('/'))));
        }
        break;
    }
    return std::nullopt;
}

std::optional<RegionReply> RegionServer::admit(const RegionRequest& r, qint64 length,
                                               RegionBodyPlan& plan) {
    // The lambda has to return a reply even on success, and that empty one looks like a plain 200.
    // This flag, set only after every check has passed, is what tells it from a refusal.
    bool admitted = false;
    RegionReply refusal = RegionReply::answer_of([&] {
        const auto found = route_of(r);
        // The last row takes every path; a table without it takes no body.
        if (!found)
            throw not_found();
        const auto& [route, args] = *found;
        RegionUser caller;
        let_in(route->access, r, args, length, caller);
        // A length equal to the limit still passes. It is called after let_in, so a caller who is
        // turned away hears of that before hearing of the size.
        const auto bound = [length](qint64 limit, const char* what) {
            if (length > limit)
                throw RegionError(400, QStringLiteral("body_too_large"),
                                  QString::fromLatin1(what).arg(limit));
        };
        switch (route->body) {
        case RegionBody::json:
            bound(MAX_JSON_BODY, "The request body is larger than %1 bytes");
            plan = {.limit = MAX_JSON_BODY, .to_file = false};
            break;
        case RegionBody::upload:
            bound(MAX_UPLOAD_BODY, "The upload is larger than %1 bytes");
            plan = {.limit = MAX_UPLOAD_BODY, .to_file = true};
            break;
        case RegionBody::predict:
            bound(RegionServing::MAX_PREDICT_BODY, "The request body is larger than %1 bytes");
            plan = {.limit = RegionServing::MAX_PREDICT_BODY, .to_file = false};
            break;
        }
        // Set after the switch, since each case there assigns the whole plan and would wipe it.
        plan.caller = caller.id;
        admitted = true;
        return RegionReply{};
    });
    if (admitted)
        return std::nullopt;
    return refusal;
}

RegionReply RegionServer::route(const RegionRequest& r) {
    const auto found = route_of(r);
    if (!found)
        throw not_found();
    const auto& [route, args] = *found;
    RegionUser caller;
    // A reply here ends the request without its handler; it is the redirect to the login page.
    // Access is judged again although admit did so, because some checks are left until the body is
    // in.
    if (std::optional<RegionReply> answer = let_in(route->access, r, args, std::nullopt, caller))
        return *answer;
    // Handlers can rely on their id segments being positive whole numbers.
    route->check_args(args);
    return (this->*(route->handler))(RegionCall{r, args, caller});
}

RegionReply RegionServer::unknown(const RegionCall&) {
    throw not_found();
}

RegionReply RegionServer::unknown_auth(const RegionCall& call) {
    // Read as every login route reads its body: one that is not JSON is told so first.
    call.request.json_object();
    // An empty body passes the read above and gets this 404.
    throw not_found();
}

RegionReply RegionServer::health(const RegionCall&) {
    return RegionReply::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
}

} // namespace quorvancore
