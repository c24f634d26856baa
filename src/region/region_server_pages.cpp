// SPDX-License-Identifier: GPL-3.0-or-later
// The region's console pages: signing in, and the pages a browser opens (an experiment
// service's is the tracking page the worker serves too).
#include "region/region_server.h"

#include "region/region_crypto.h"
#include "region/region_json.h"
#include "region/region_server_internal.h"
#include "region/region_workers.h"
#include "region/region_workflow_runs.h"

#include "sdk/cloud/tracking_page.h"

#include <functional>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>

namespace quorvancore {

using namespace region_server_internal;

// ---------------------------------------------------------------------------------------------
// Console pages

namespace {

// The data of an experiment service's tracking page: the viewer's own experiments and runs and
// the models of the prefixes `can_read` lets the viewer read.
RegionReply tracking_data(RegionStore& store, const QString& service, const RegionUser& viewer,
                          const std::function<bool(const QString&, const RegionUser&)>& can_read) {
    // Three flat lists go out: a run names its experiment by experiment_id and its parent by
    // parent_run_id, so the page has to join them itself. Experiments and runs are filtered by
    // owner in the SQL, models row by row through can_read.
    QJsonArray experiments, runs, models;
    for (const QVariantMap& e : store.query(
             QStringLiteral("SELECT id, name FROM experiments WHERE service_key = ? AND owner_id "
                            "= ? ORDER BY id"),
             {service, viewer.id}))
        experiments.append(
            QJsonObject{{QStringLiteral("id"), e.value(QStringLiteral("id")).toLongLong()},
                        {QStringLiteral("name"), e.value(QStringLiteral("name")).toString()}});
    // The service and the owner are read from the experiment a run belongs to, hence the join.
    // Selecting runs.* and not * keeps the experiment's own id from clashing with the run's id in
    // the row map.
    for (const QVariantMap& run :
         store.query(QStringLiteral("SELECT runs.* FROM runs JOIN experiments ON experiments.id = "
                                    "runs.experiment_id WHERE experiments.service_key = ? AND "
                                    "experiments.owner_id = ? ORDER BY runs.id"),
                     {service, viewer.id})) {
        // A run without a parent has NULL here. toLongLong() would turn that into 0, which reads
        // like a run id, so it goes out as JSON null instead.
        const QVariant parent = run.value(QStringLiteral("parent_run_id"));
        runs.append(QJsonObject{
            {QStringLiteral("id"), run.value(QStringLiteral("id")).toLongLong()},
            {QStringLiteral("experiment_id"),
             run.value(QStringLiteral("experiment_id")).toLongLong()},
            {QStringLiteral("parent_run_id"),
             parent.isNull() ? QJsonValue() : QJsonValue(parent.toLongLong())},
            {QStringLiteral("params"),
             RegionJson::parse_object(run.value(QStringLiteral("params")).toString())},
            {QStringLiteral("metrics"),
             RegionJson::parse_object(run.value(QStringLiteral("metrics")).toString())},
            {QStringLiteral("model_uri"), run.value(QStringLiteral("model_uri")).toString()}});
    }
    // A region model is addressed by its prefix and name, as its model host serves it.
    for (const QVariantMap& m : store.query(
             QStringLiteral("SELECT models.id AS id, models.name AS name, models.prefix_key AS "
                            "prefix_key, model_prefixes.prefix AS prefix FROM models LEFT JOIN "
                            "model_prefixes ON model_prefixes.key = models.prefix_key ORDER BY "
                            "prefix, name"))) {
        // The test comes before the versions are read, so a model the viewer may not read costs no
        // second query and leaves no trace in the answer. A model whose prefix_key is NULL is
        // tested with an empty key.
        if (!can_read(m.value(QStringLiteral("prefix_key")).toString(), viewer))
            continue;
        QJsonArray versions;
        for (const QVariantMap& v :
             store.query(QStringLiteral("SELECT version, stage, deployment_key FROM model_versions "
                                        "WHERE model_id = ? ORDER BY version"),
                         {m.value(QStringLiteral("id"))}))
            versions.append(QJsonObject{
                {QStringLiteral("version"), v.value(QStringLiteral("version")).toInt()},
                {QStringLiteral("stage"), v.value(QStringLiteral("stage")).toString()},
                {QStringLiteral("source"), v.value(QStringLiteral("deployment_key")).toString()}});
        // The LEFT JOIN keeps a model whose prefix row is missing; its prefix is then NULL and
        // reads as empty. Prefix "team" and name "churn" give "team/churn", no prefix gives plain
        // "churn".
        const QString prefix = m.value(QStringLiteral("prefix")).toString();
        const QString name = m.value(QStringLiteral("name")).toString();
        models.append(QJsonObject{
            {QStringLiteral("name"), prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name},
            {QStringLiteral("versions"), versions}});
    }
    return RegionReply::json(QJsonObject{{QStringLiteral("experiments"), experiments},
                                         {QStringLiteral("runs"), runs},
                                         {QStringLiteral("models"), models}});
}

// The title is escaped here, so callers pass it raw; the content goes in as it is, so callers must
// escape the values they put into it. The two-argument arg() fills the markers in one pass, so a
// "%1" inside the content stays text.
RegionReply page(const QString& title, const QString& content) {
    return RegionReply::html(QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                            "<title>%1</title></head><body><h1>%1</h1>%2</body>"
                                            "</html>")
                                 .arg(html_escape(title), content));
}

// A run's time on the workflow page; a dash before it has one.
QString run_time_text(const QJsonValue& secs) {
    // A null or missing time is not a number: the run has not started or not ended. The result is
    // HTML, an entity in this case, so runs_text() inserts it without escaping.
    if (!secs.isDouble())
        return QStringLiteral("&ndash;");
    // The inner quotes make UTC literal text in the format. For example, 3661 gives "1970-01-01
    // 01:01:01 UTC".
    return QDateTime::fromSecsSinceEpoch(secs.toInteger(), QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

// One workflow's runs, newest first, each with its state and times; the newest one's log.
QString runs_text(const QJsonArray& runs) {
    // This return also protects runs.first() below, which needs a non-empty array.
    if (runs.isEmpty())
        return QStringLiteral("<p>Not run yet.</p>");
    QString rows;
    for (const QJsonValue& v : runs) {
        const QJsonObject run = v.toObject();
        // The run id is filled in by its own arg() call, which leaves %2 to %6. The five texts
        // then go in together in one pass, so a reason that happens to contain "%3" is not
        // replaced again.
        rows += QStringLiteral("<tr><td>#%1</td><td><span class=\"run-status\">%2</span></td>"
                               "<td>%3</td><td>%4</td><td>%5</td><td>%6</td></tr>")
                    .arg(run.value(QStringLiteral("run_id")).toInteger())
                    .arg(html_escape(run.value(QStringLiteral("status")).toString()),
                         html_escape(run.value(QStringLiteral("trigger")).toString()),
                         run_time_text(run.value(QStringLiteral("started_at"))),
                         run_time_text(run.value(QStringLiteral("ended_at"))),
                         html_escape(run.value(QStringLiteral("reason")).toString()));
    }
    // Callers must pass the newest run first, as first() decides whose log is shown. The logs of
    // the older runs do not reach the page.
    return QStringLiteral("<table class=\"runs\"><tr><th>Run</th><th>State</th><th>Trigger</th>"
                          "<th>Started</th><th>Ended</th><th>Reason</th></tr>%1</table>"
                          "<pre class=\"run-log\">%2</pre>")
        .arg(rows, html_escape(runs.first().toObject().value(QStringLiteral("log")).toString()));
}

} // namespace

// Goes from the cookie to its hash, to the session row, to the user. A failure at any step throws
// the same unauthorized(), so a caller cannot tell a missing cookie from an expired session or a
// user who is gone. login_page() uses the throw as its test for being signed in.
RegionUser RegionServer::console_user(const RegionRequest& r) const {
    const QString session = r.cookie(QStringLiteral("qvn_console_session"));
    // The cookie is whatever text the browser sent, so an overlong one is refused before it is
    // hashed and looked up.
    if (session.isEmpty() || session.size() > 200)
        throw unauthorized();
    // The table holds the SHA-256 of the token, so the cookie is hashed the same way as in
    // login_form(). The expiry is strict: a session with expires_at 1000 works at second 999 and
    // is refused at second 1000.
    const auto row = store_->query_one(
        QStringLiteral("SELECT user_id FROM console_sessions WHERE session_hash = ? AND "
                       "expires_at > ?"),
        {RegionCrypto::sha256_hex(session), now_sec()});
    if (!row)
        throw unauthorized();
    // The session row holds just an id, so the user is read afresh for each request, and a row
    // whose user no longer exists is refused.
    const auto user = user_by_id(row->value(QStringLiteral("user_id")).toLongLong());
    if (!user)
        throw unauthorized();
    return *user;
}

// Decides whether an address may be a redirect target after a login. Two forms can pass: a rooted
// path such as "/workflows/a/home", and an address whose scheme, host and port match base_url().
// On false, both login methods go to "/" instead.
bool RegionServer::is_own_origin(const QString& next) const {
    if (next.isEmpty())
        return false;
    // A browser drops tabs and line breaks anywhere in an address and reads "\" as "/", so
    // "/<tab>/host" and "/\host" are other origins to it: text that a browser reads otherwise
    // than this parser never passes.
    for (const QChar c : next)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\'))
            return false;
    // Strict mode rejects malformed text where the default mode would repair it; a repaired
    // address would no longer be the one the browser is sent.
    const QUrl url(next, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    // An address without a scheme must start with a slash: "home" or "?a=1" would be resolved by
    // the browser against the login page's own path, so they are refused.
    const QUrl own(base_url());
    // A path of this origin: no scheme, no authority ("//host"), rooted.
    if (url.scheme().isEmpty() && !next.startsWith(QLatin1String("//")))
        return next.startsWith(QLatin1Char('/'));
    // What gets here has a scheme or starts with "//". "//h/x" takes its scheme from base_url()
    // and is then judged by host and port like a full address.
    const QUrl resolved = own.resolved(url);
    return resolved.scheme() == own.scheme() && !url.host().isEmpty() &&
           resolved.host().compare(own.host(), Qt::CaseInsensitive) == 0 &&
           resolved.port(80) == own.port(80) && resolved.userInfo().isEmpty();
}

// The console's Run now button: a form post of the user's own session, from the region's own
// pages only.
RegionReply RegionServer::workflow_run_now_page(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const RegionUser& user = call.user;
    const QString service = call.args.text(QStringLiteral("service"));
    if (r.body.size() > MAX_JSON_BODY)
        throw RegionError(400, QStringLiteral("body_too_large"),
                          QStringLiteral("The request body is too large"));
    // QUrlQuery leaves "+" alone, but a form post writes a space that way, so it is replaced
    // before parsing. A typed plus arrives as "%2B" and is decoded later: "a+b%2Bc" becomes "a
    // b+c". Replacing after the decoding would lose real plus signs.
    const QUrlQuery form(QString::fromUtf8(r.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
    const QString dag_id = form.queryItemValue(QStringLiteral("dag_id"), QUrl::FullyDecoded);
    // The owner is part of the lookup, so another user's workflow gives the same "No such
    // workflow" as one that does not exist, whatever dag_id the form carries.
    const auto d = store_->query_one(
        QStringLiteral("SELECT id FROM workflow_deployments WHERE service_key = ? AND owner_id "
                       "= ? AND dag_id = ?"),
        {service, user.id, dag_id});
    if (!d)
        throw not_found(QStringLiteral("No such workflow"));
    workflow_runs_->start_run(d->value(QStringLiteral("id")).toLongLong(),
                              QStringLiteral("run-now"));
    // The search text came along in a hidden field, so the user lands on the same filtered list.
    // Both parts are percent-encoded: a service "a/b" becomes "a%2Fb" and stays one path segment,
    // and an "&" in the search does not start a new parameter.
    return RegionReply::redirect(QStringLiteral("/workflows/") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(service)) +
                                 QStringLiteral("/home?search=") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(form.queryItemValue(
                                     QStringLiteral("search"), QUrl::FullyDecoded))));
}

// A visitor with a valid session is sent on at once, anyone else gets the form. The form has no
// action, so the browser posts it back to the address it was loaded from.
RegionReply RegionServer::login_page(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const QString next = r.query.queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded);
    try {
        // Called for its exception alone; the user it returns is not needed here.
        console_user(r);
        return RegionReply::redirect(is_own_origin(next) ? next : QStringLiteral("/"));
    } catch (const RegionError&) {
        // At this point next may be any text. It is escaped for the attribute but not judged,
        // because a hidden field can be changed in the browser and login_form() has to run
        // is_own_origin() on what comes back anyway.
        return page(QStringLiteral("Log in to the Quorvan AI region"),
                    QStringLiteral("<form method=\"post\"><input type=\"hidden\" name=\"next\" "
                                   "value=\"%1\"><p><label>E-mail <input name=\"email\"></label>"
                                   "</p><p><label>Password <input type=\"password\" "
                                   "name=\"password\"></label></p><p><label>One-time code "
                                   "<input name=\"otp\"></label></p><button>Log in</button>"
                                   "</form>")
                        .arg(html_escape(next)));
    }
}

// Rebuilds the form as the JSON request an API client would send and passes it to handle(), so the
// console keeps no password check of its own. The session and its cookie are made in the
// continuation, after a 200 answer.
RegionReply RegionServer::login_form(const RegionCall& call) {
    const RegionRequest& r = call.request;
    if (r.body.size() > MAX_JSON_BODY)
        throw RegionError(400, QStringLiteral("body_too_large"),
                          QStringLiteral("The request body is too large"));
    const QUrlQuery form(QString::fromUtf8(r.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
    // This request is built by hand, so the browser's peer has to be copied over; without it the
    // login would not know who is calling.
    RegionRequest login;
    login.method = "POST";
    login.peer = r.peer;
    login.parts = {QStringLiteral("api"), QStringLiteral("v1"), QStringLiteral("auth"),
                   QStringLiteral("login")};
    QJsonObject body{
        {QStringLiteral("email"), form.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded)},
        {QStringLiteral("password"),
         form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded)}};
    const QString otp = form.queryItemValue(QStringLiteral("otp"), QUrl::FullyDecoded);
    // A blank code field is left out, so the login sees a request without a code and not one with
    // an empty code.
    if (!otp.isEmpty())
        body.insert(QStringLiteral("otp"), otp);
    login.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // The login's answer comes once its password check is done.
    return RegionReply::then(handle(login), [this, body, form](const RegionReply& answer) {
        // A refused login ends here, with no session row and no cookie. The message is taken from
        // the JSON answer; if it has none, the paragraph stays empty.
        if (answer.status != 200)
            return page(QStringLiteral("Log in to the Quorvan AI region"),
                        QStringLiteral("<p>%1</p>")
                            .arg(html_escape(QJsonDocument::fromJson(answer.body)
                                                 .object()
                                                 .value(QStringLiteral("message"))
                                                 .toString())));
        const auto user =
            store_->query_one(QStringLiteral("SELECT id FROM users WHERE email = ?"),
                              {body.value(QStringLiteral("email")).toString().trimmed()});
        if (!user)
            throw unauthorized();
        // The session belongs to the login just made, and ends with it.
        const auto login_row = store_->query_one(
            QStringLiteral("SELECT family FROM refresh_tokens WHERE token_hash = ?"),
            {RegionCrypto::sha256_hex(QJsonDocument::fromJson(answer.body)
                                          .object()
                                          .value(QStringLiteral("refresh_token"))
                                          .toString())});
        // The token goes into the cookie and its hash into the table. The row runs out 12 * 3600 =
        // 43200 seconds from now. Its family is copied from the row of the refresh token just
        // issued, and stays NULL if there is no such row.
        const QString session = RegionCrypto::random_token(32);
        store_->exec(QStringLiteral("INSERT INTO console_sessions (session_hash, user_id, "
                                    "expires_at, family) VALUES (?, ?, ?, ?)"),
                     {RegionCrypto::sha256_hex(session), user->value(QStringLiteral("id")),
                      now_sec() + 12 * 3600,
                      login_row ? login_row->value(QStringLiteral("family")) : QVariant()});
        const QString next = form.queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded);
        RegionReply reply = RegionReply::redirect(is_own_origin(next) ? next : QStringLiteral("/"));
        // With no Max-Age or Expires the browser drops the cookie with its own session, while
        // expires_at sets the limit on the server. HttpOnly hides it from page scripts, and
        // SameSite=Lax keeps it off form posts from other sites, which matters for the Run now
        // button.
        reply.headers << std::pair<QByteArray, QByteArray>(
            "Set-Cookie",
            "qvn_console_session=" + session.toLatin1() + "; Path=/; HttpOnly; SameSite=Lax");
        return reply;
    });
}

// The region name goes in raw because page() escapes titles; the cluster name is content and has
// to be escaped here.
RegionReply RegionServer::home_page(const RegionCall&) {
    return page(QStringLiteral("Quorvan AI region ") + store_->settings().region_name,
                QStringLiteral("<p>%1</p>").arg(html_escape(store_->settings().cluster_name)));
}

// Both experiment methods call this before they build a reply, so an unknown key ends in an error
// and not in an empty page.
void RegionServer::require_experiment_service(const QString& key) const {
    if (!store_->query_one(QStringLiteral("SELECT key FROM experiment_services WHERE key = ?"),
                           {key}))
        throw not_found(QStringLiteral("No such experiment service"));
}

// Sends the page without any records: it gets the address to load them from, below its own path.
// The service "lab" gives "/experiments/lab/api/tracking".
RegionReply RegionServer::experiments_page(const RegionCall& call) {
    const QString service = call.args.text(QStringLiteral("service"));
    const QString page_path = QStringLiteral("/experiments/") +
                              QString::fromLatin1(QUrl::toPercentEncoding(service)) +
                              QLatin1Char('/');
    require_experiment_service(service);
    RegionReply reply = RegionReply::html(
        QString::fromUtf8(tracking_page::html(page_path + QStringLiteral("api/tracking"))));
    // The policy comes from the same helper as the HTML, so a change to the page's scripts or
    // styles has to keep the two in step. nosniff holds the browser to the declared content type.
    reply.headers << std::pair<QByteArray, QByteArray>("Content-Security-Policy",
                                                       tracking_page::content_security_policy())
                  << std::pair<QByteArray, QByteArray>("X-Content-Type-Options", "nosniff");
    return reply;
}

RegionReply RegionServer::experiments_data(const RegionCall& call) {
    const QString service = call.args.text(QStringLiteral("service"));
    require_experiment_service(service);
    // tracking_data() is a free function, so the member check is handed in as a callable. It is
    // used before that function returns, so capturing this is enough.
    return tracking_data(*store_, service, call.user,
                         [this](const QString& key, const RegionUser& viewer) {
                             return can_read_model_prefix(key, viewer);
                         });
}

RegionReply RegionServer::workflows_page(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const RegionUser& user = call.user;
    const QString service = call.args.text(QStringLiteral("service"));
    // Each workflow with where it writes, its recent runs and a button that runs it now.
    const QString search = r.query.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded);
    const QString service_path =
        QStringLiteral("/workflows/") + QString::fromLatin1(QUrl::toPercentEncoding(service));
    const QString run_url = service_path + QStringLiteral("/run");
    // One flag serves the whole page: a single running run of any listed workflow sets it.
    bool going = false;
    QString rows;
    // instr() compares plain text, so "%" and "_" in the search are no wildcards as they would be
    // with LIKE. An empty search is found at position 1 and so lets every destination through.
    for (const QVariantMap& d : store_->query(
             QStringLiteral("SELECT * FROM workflow_deployments WHERE service_key = ? AND "
                            "owner_id = ? AND instr(destination, ?) > 0 ORDER BY destination"),
             {service, user.id, search})) {
        const qint64 id = d.value(QStringLiteral("id")).toLongLong();
        const QJsonArray runs = workflow_runs_->runs(id, 10);
        for (const QJsonValue& v : runs)
            going = going || v.toObject().value(QStringLiteral("status")).toString() ==
                                 QLatin1String("running");
        const QStringList outputs = workflow_runs_->outputs(id);
        QStringList shown;
        // An empty list and an empty name differ: no outputs at all gives "no output", while one
        // output with an empty name gives "Output: a target it does not name".
        for (const QString& o : outputs)
            shown << html_escape(o.isEmpty() ? QStringLiteral("a target it does not name") : o);
        // This is finished HTML: the outputs were escaped above and runs_text() escapes its own
        // values, so the row below inserts it unchanged.
        const QString run =
            (outputs.isEmpty()
                 ? QStringLiteral("<p class=\"run-output\">no output: the run only prints</p>")
                 : QStringLiteral("<p class=\"run-output\">Output: %1</p>")
                       .arg(shown.join(QStringLiteral("; ")))) +
            runs_text(runs);
        const QString schedule = d.value(QStringLiteral("schedule")).toString();
        // The seven values go in with one arg() call, so a "%" in a name or a log is not taken for
        // a marker. The hidden dag_id and search are the fields workflow_run_now_page() reads.
        rows += QStringLiteral("<li>%1 (%2)%3%4<form method=\"post\" action=\"%5\"><input "
                               "type=\"hidden\" name=\"dag_id\" value=\"%6\"><input "
                               "type=\"hidden\" name=\"search\" value=\"%7\"><button>Run "
                               "now</button></form></li>")
                    .arg(html_escape(d.value(QStringLiteral("dag_id")).toString()),
                         html_escape(d.value(QStringLiteral("destination")).toString()),
                         schedule.isEmpty() ? QString()
                                            : QStringLiteral(", schedule ") + html_escape(schedule),
                         run, html_escape(run_url),
                         html_escape(d.value(QStringLiteral("dag_id")).toString()),
                         html_escape(search));
    }
    if (rows.isEmpty())
        rows = QStringLiteral("<li>No workflow is deployed here yet.</li>");
    // The Refresh header names the address again so that the filter survives the reload: 3 seconds
    // while a run goes, 30 otherwise. The search is percent-encoded, so a line break in it cannot
    // reach the header.
    RegionReply reply = page(QStringLiteral("Workflows"), QStringLiteral("<ul>%1</ul>").arg(rows));
    // The page follows the region by itself: soon while a run goes, else now and then, so
    // a run's end and a new workflow show without a reload.
    reply.headers << std::pair<QByteArray, QByteArray>(
        "Refresh", (going ? QByteArrayLiteral("3; url=") : QByteArrayLiteral("30; url=")) +
                       (service_path + QStringLiteral("/home?search=") +
                        QString::fromLatin1(QUrl::toPercentEncoding(search)))
                           .toUtf8());
    return reply;
}

RegionReply RegionServer::observability_page(const RegionCall& call) {
    const RegionUser& user = call.user;
    QString rows;
    // A worker without a name or state shows an empty text there, as a missing JSON value reads as
    // an empty string.
    for (const QJsonValue& w : workers_->list(user, {}))
        rows += QStringLiteral("<li>%1: %2</li>")
                    .arg(html_escape(w.toObject().value(QStringLiteral("name")).toString()),
                         html_escape(w.toObject().value(QStringLiteral("state")).toString()));
    return page(QStringLiteral("Workers"), QStringLiteral("<ul>%1</ul>").arg(rows));
}

RegionReply RegionServer::app_page(const RegionCall& call) {
    const QString name = call.args.text(QStringLiteral("app"));
    const auto app = store_->query_one(QStringLiteral("SELECT * FROM apps WHERE name = ?"), {name});
    if (!app)
        throw not_found(QStringLiteral("No such app"));
    QString rows;
    // The version is read as a number and so needs no escaping. An app without versions gives an
    // empty list, not an error.
    for (const QVariantMap& v : store_->query(
             QStringLiteral("SELECT version FROM app_versions WHERE app_id = ? ORDER BY version"),
             {app->value(QStringLiteral("id"))}))
        rows += QStringLiteral("<li>v%1</li>").arg(v.value(QStringLiteral("version")).toInt());
    return page(QStringLiteral("App ") + name, QStringLiteral("<ul>%1</ul>").arg(rows));
}

} // namespace quorvancore
