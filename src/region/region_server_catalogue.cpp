// SPDX-License-Identifier: GPL-3.0-or-later
// The region's catalogues: saved connections; the cluster, templates, types, apps and
// services; and workers.
#include "region/region_server.h"

#include "region/region_crypto.h"
#include "region/region_json.h"
#include "region/region_server_internal.h"
#include "region/region_workers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

namespace quorvancore {

using namespace region_server_internal;

// ---------------------------------------------------------------------------------------------
// Saved connections

namespace {

// The outward form of a connections row. The stored text of conn_conf is turned back into an
// object and the 0 or 1 flags into booleans; owner_id is not passed on, so a reader of a shared
// connection is not told whose it is.
QJsonObject connection_record(const QVariantMap& c) {
    return QJsonObject{
        {QStringLiteral("uuid"), c.value(QStringLiteral("uuid")).toString()},
        {QStringLiteral("name"), c.value(QStringLiteral("name")).toString()},
        {QStringLiteral("kind"), c.value(QStringLiteral("kind")).toString()},
        {QStringLiteral("conn_conf"),
         RegionJson::parse_object(c.value(QStringLiteral("conn_conf")).toString())},
        {QStringLiteral("tree_path"), c.value(QStringLiteral("tree_path")).toString()},
        {QStringLiteral("can_write"), c.value(QStringLiteral("can_write")).toInt() != 0},
        {QStringLiteral("shared"), c.value(QStringLiteral("shared")).toInt() != 0}};
}

} // namespace

// A saved connection the user sees (its own or a shared one); `change`: one it may change.
QVariantMap RegionServer::connection_of(const RegionCall& call, bool change) const {
    // Ownership or sharing is part of the query, so a private connection of someone else answers
    // the same 404 as one that does not exist. With shared = 1 and owner 7, user 9 gets the row to
    // read but a 403 when change is true. The can_write column plays no part in this check.
    const auto c = store_->query_one(
        QStringLiteral("SELECT * FROM connections WHERE uuid = ? AND (owner_id = ? OR shared = 1)"),
        {call.args.text(QStringLiteral("uuid")), call.user.id});
    if (!c)
        throw not_found(QStringLiteral("No such connection"));
    if (change && c->value(QStringLiteral("owner_id")).toLongLong() != call.user.id)
        throw RegionError(403, QStringLiteral("forbidden"),
                          QStringLiteral("Only its owner may change this connection"));
    return *c;
}

RegionReply RegionServer::connections_list(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const RegionUser& user = call.user;
    const QString kind = r.query.queryItemValue(QStringLiteral("kind"));
    QJsonArray out;
    // The kind value is bound twice: the first copy is tested against '' to switch the filter off,
    // the second is compared with the column.
    for (const QVariantMap& c : store_->query(
             QStringLiteral("SELECT * FROM connections WHERE (owner_id = ? OR shared = 1) "
                            "AND (? = '' OR kind = ?) ORDER BY tree_path, name"),
             {user.id, kind, kind}))
        out.append(connection_record(c));
    return RegionReply::json(out);
}

RegionReply RegionServer::connection_add(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const RegionUser& user = call.user;
    const QJsonObject body = r.json_object();
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The insert leaves shared to the column's default. When the body leaves them out, kind
    // becomes data, tree_path empty and can_write true.
    store_->exec(
        QStringLiteral("INSERT INTO connections (uuid, owner_id, name, kind, "
                       "conn_conf, tree_path, can_write) VALUES (?, ?, ?, ?, ?, ?, "
                       "?)"),
        {uuid, user.id, RegionJson::text(body, QStringLiteral("name"), 500),
         RegionJson::opt_text(body, QStringLiteral("kind"), 100).value_or(QStringLiteral("data")),
         RegionJson::compact(RegionJson::opt_object(body, QStringLiteral("conn_conf"))),
         RegionJson::opt_text(body, QStringLiteral("tree_path"), 1000).value_or(QString()),
         RegionJson::opt_bool(body, QStringLiteral("can_write")).value_or(true) ? 1 : 0});
    return RegionReply::json(QJsonObject{{QStringLiteral("uuid"), uuid}}, 201);
}

RegionReply RegionServer::connection_get(const RegionCall& call) {
    return RegionReply::json(connection_record(connection_of(call, false)));
}

RegionReply RegionServer::connection_change(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const QString uuid = call.args.text(QStringLiteral("uuid"));
    // The stored row serves two ends: connection_of throws unless the caller owns it, and its
    // values fill in for the fields the body leaves out. kind and shared are not in the UPDATE, so
    // a change keeps them.
    const QVariantMap c = connection_of(call, true);
    const QJsonObject body = r.json_object();
    // conn_conf is replaced whole, not merged: sending {"a": 1} over a stored {"a": 0, "b": 2}
    // leaves {"a": 1}. A body without the key keeps the stored object.
    const QJsonObject conf =
        body.contains(QStringLiteral("conn_conf"))
            ? RegionJson::opt_object(body, QStringLiteral("conn_conf"))
            : RegionJson::parse_object(c.value(QStringLiteral("conn_conf")).toString());
    store_->exec(QStringLiteral("UPDATE connections SET name = ?, conn_conf = ?, tree_path = ?, "
                                "can_write = ? WHERE uuid = ?"),
                 {RegionJson::opt_text(body, QStringLiteral("name"), 500)
                      .value_or(c.value(QStringLiteral("name")).toString()),
                  RegionJson::compact(conf),
                  RegionJson::opt_text(body, QStringLiteral("tree_path"), 1000)
                      .value_or(c.value(QStringLiteral("tree_path")).toString()),
                  RegionJson::opt_bool(body, QStringLiteral("can_write"))
                          .value_or(c.value(QStringLiteral("can_write")).toInt() != 0)
                      ? 1
                      : 0,
                  uuid});
    return RegionReply::json(QJsonObject{});
}

RegionReply RegionServer::connection_delete(const RegionCall& call) {
    const QString uuid = call.args.text(QStringLiteral("uuid"));
    // Called for its refusals alone. The DELETE names just the uuid, so without this call first a
    // user could delete a connection of another owner.
    connection_of(call, true);
    store_->exec(QStringLiteral("DELETE FROM connections WHERE uuid = ?"), {uuid});
    return RegionReply::json(QJsonObject{});
}

// ---------------------------------------------------------------------------------------------
// Cluster, templates, types, apps, services

RegionReply RegionServer::cluster(const RegionCall&) {
    return RegionReply::json(
        QJsonObject{{QStringLiteral("name"), store_->settings().cluster_name},
                    {QStringLiteral("region_name"), store_->settings().region_name}});
}

RegionReply RegionServer::console_session(const RegionCall& call) {
    const RegionUser& user = call.user;
    // The table gets only the SHA-256 of the session, so the plain value is given out in this one
    // reply and cannot be read back later. The row expires 12 * 3600 = 43200 seconds from now.
    const QString session = RegionCrypto::random_token(32);
    // It belongs to the login that bought it, and ends with it.
    store_->exec(QStringLiteral("INSERT INTO console_sessions (session_hash, user_id, "
                                "expires_at, family) VALUES (?, ?, ?, ?)"),
                 {RegionCrypto::sha256_hex(session), user.id, now_sec() + 12 * 3600,
                  user.family.isEmpty() ? QVariant() : QVariant(user.family)});
    return RegionReply::json(QJsonObject{{QStringLiteral("qvn_console_session"), session}});
}

RegionReply RegionServer::instance_templates(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const QString service_type = r.query.queryItemValue(QStringLiteral("service_type"));
    QJsonArray out;
    // Templates with an ord come first, in its order, and those without follow by name, because
    // ord IS NULL sorts as 0 before 1. Rows with ord 2, NULL and 1 come out as 1, 2, NULL.
    for (const QVariantMap& t : store_->query(
             QStringLiteral("SELECT * FROM instance_templates WHERE ? = '' OR service_type = ? "
                            "ORDER BY ord IS NULL, ord, name"),
             {service_type, service_type})) {
        QJsonObject o{
            {QStringLiteral("name"), t.value(QStringLiteral("name")).toString()},
            {QStringLiteral("version"), t.value(QStringLiteral("version")).toString()},
            {QStringLiteral("description"), t.value(QStringLiteral("description")).toString()},
            {QStringLiteral("instance_template_id"),
             t.value(QStringLiteral("instance_template_id")).toString()},
            {QStringLiteral("is_gpu"), t.value(QStringLiteral("is_gpu")).toInt() != 0},
            {QStringLiteral("notebook_flavour"),
             t.value(QStringLiteral("notebook_flavour")).toString()},
            {QStringLiteral("service_type"), t.value(QStringLiteral("service_type")).toString()}};
        // These columns may be NULL, and then the key is missing from the record instead of
        // holding an empty text, so a client can tell unset from set. The ord below follows the
        // same rule, where a plain toInt() would turn NULL into order 0.
        for (const char* key : {"min_app_version", "rec_app_version"})
            if (!t.value(QLatin1String(key)).isNull())
                o.insert(QLatin1String(key), t.value(QLatin1String(key)).toString());
        if (!t.value(QStringLiteral("ord")).isNull())
            o.insert(QStringLiteral("order"), t.value(QStringLiteral("ord")).toInt());
        out.append(o);
    }
    return RegionReply::json(out);
}

// Sorted from the smallest machine up by cores, then memory, with the type's name settling ties.
// Cores and memory go out as doubles, so a type with 0.5 cores keeps its fraction.
RegionReply RegionServer::instance_types(const RegionCall&) {
    QJsonArray out;
    for (const QVariantMap& t :
         store_->query(QStringLiteral("SELECT * FROM instance_types ORDER BY cpu_cores, "
                                      "memory_gb, instance_type")))
        out.append(QJsonObject{
            {QStringLiteral("instance_type"), t.value(QStringLiteral("instance_type")).toString()},
            {QStringLiteral("default"), t.value(QStringLiteral("is_default")).toInt() != 0},
            {QStringLiteral("cpu_cores"), t.value(QStringLiteral("cpu_cores")).toDouble()},
            {QStringLiteral("memory_gb"), t.value(QStringLiteral("memory_gb")).toDouble()},
            {QStringLiteral("gpu_cores"), t.value(QStringLiteral("gpu_cores")).toDouble()},
            {QStringLiteral("distributed"), t.value(QStringLiteral("distributed")).toInt() != 0},
            {QStringLiteral("max_process_count"),
             t.value(QStringLiteral("max_process_count")).toInt()}});
    return RegionReply::json(out);
}

RegionReply RegionServer::app_prefixes(const RegionCall& call) {
    return prefixes_list(call, false);
}

// Lists the apps of the one prefix the query names, each with its versions. The join supplies the
// prefix text next to the key; a prefix_key that matches nothing gives an empty list, not a 404.
RegionReply RegionServer::apps(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const QString prefix_key = r.query.queryItemValue(QStringLiteral("prefix_key"));
    QJsonArray out;
    for (const QVariantMap& a :
         store_->query(QStringLiteral("SELECT apps.*, app_prefixes.prefix AS prefix FROM apps JOIN "
                                      "app_prefixes ON app_prefixes.key = apps.prefix_key WHERE "
                                      "apps.prefix_key = ? ORDER BY apps.name"),
                       {prefix_key})) {
        QJsonArray versions;
        for (const QVariantMap& v : store_->query(
                 QStringLiteral("SELECT * FROM app_versions WHERE app_id = ? ORDER BY version"),
                 {a.value(QStringLiteral("id"))}))
            versions.append(QJsonObject{
                {QStringLiteral("id"), v.value(QStringLiteral("id")).toLongLong()},
                {QStringLiteral("version"), v.value(QStringLiteral("version")).toInt()}});
        out.append(QJsonObject{
            {QStringLiteral("app_id"), a.value(QStringLiteral("id")).toLongLong()},
            {QStringLiteral("name"), a.value(QStringLiteral("name")).toString()},
            {QStringLiteral("app_prefix"),
             QJsonObject{{QStringLiteral("prefix"), a.value(QStringLiteral("prefix")).toString()},
                         {QStringLiteral("key"), prefix_key}}},
            {QStringLiteral("versions"), versions}});
    }
    return RegionReply::json(out);
}

// Serves both service tables, which share the columns read here. The flag picks the table and the
// URL path separately, so the two choices must stay in step.
RegionReply RegionServer::services_list(bool workflow) const {
    QJsonArray out;
    for (const QVariantMap& s : store_->query(
             workflow ? QStringLiteral("SELECT * FROM workflow_services ORDER BY key")
                      : QStringLiteral("SELECT * FROM experiment_services ORDER BY key"))) {
        const QString key = s.value(QStringLiteral("key")).toString();
        // The key is percent-encoded before it enters the path: a key "a/b" gives
        // /workflows/a%2Fb/ and stays one path segment. arg() runs on the path alone, before
        // base_url() is put in front.
        const QString url =
            base_url() +
            (workflow ? QStringLiteral("/workflows/%1/") : QStringLiteral("/experiments/%1/"))
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(key)));
        out.append(QJsonObject{{QStringLiteral("key"), key},
                               {QStringLiteral("name"), s.value(QStringLiteral("name")).toString()},
                               {QStringLiteral("url"), url}});
    }
    return RegionReply::json(out);
}

RegionReply RegionServer::workflow_services(const RegionCall&) {
    return services_list(true);
}

RegionReply RegionServer::experiment_services(const RegionCall&) {
    return services_list(false);
}

// Records a run, and makes its experiment when the service has none by that name. The order
// matters: service, owner and parent are checked before the first INSERT, so a refusal by one of
// them leaves no empty experiment behind.
RegionReply RegionServer::experiment_run_add(const RegionCall& call) {
    const RegionUser& user = call.user;
    const QJsonObject body = call.request.json_object();
    const QString svc = call.args.text(QStringLiteral("service"));
    if (!store_->query_one(QStringLiteral("SELECT key FROM experiment_services WHERE key = ?"),
                           {svc}))
        throw not_found(QStringLiteral("No such experiment service"));
    const QString name = RegionJson::opt_text(body, QStringLiteral("experiment_name"), 500)
                             .value_or(QStringLiteral("Default"));
    // An experiment is found by service and name, not by user, so the first user to take a name
    // under a service holds it there; the same name under another service is a separate
    // experiment. That includes "Default", which a body without experiment_name gets.
    auto experiment = store_->query_one(
        QStringLiteral("SELECT id, owner_id FROM experiments WHERE service_key = ? AND name = ?"),
        {svc, name});
    // An experiment and its runs are its owner's: no one else adds to them.
    if (experiment && experiment->value(QStringLiteral("owner_id")).toLongLong() != user.id)
        throw RegionError(403, QStringLiteral("forbidden"),
                          QStringLiteral("The experiment \"%1\" belongs to another user; log "
                                         "the runs under another experiment name")
                              .arg(name));
    // A new experiment has no runs yet, so a parent_run_id sent with a new experiment name is
    // refused. If run 5 belongs to experiment 2, naming it as parent of a run in experiment 3 is
    // refused too, since both ids must match one row.
    const std::optional<qint64> parent = RegionJson::opt_int(body, QStringLiteral("parent_run_id"));
    // A child run hangs under a run of its own experiment, or the tracking page loses it.
    if (parent &&
        (!experiment || !store_->query_one(QStringLiteral("SELECT id FROM runs WHERE id = ? AND "
                                                          "experiment_id = ?"),
                                           {*parent, experiment->value(QStringLiteral("id"))})))
        throw RegionJson::bad(QStringLiteral("The parent run is not a run of experiment ") + name);
    const qint64 experiment_id =
        experiment ? experiment->value(QStringLiteral("id")).toLongLong()
                   : store_->exec(QStringLiteral("INSERT INTO experiments (service_key, name, "
                                                 "owner_id) VALUES (?, ?, ?)"),
                                  {svc, name, user.id});
    // A run without a parent stores NULL rather than 0, so it is not taken for a child of a run
    // numbered 0.
    const qint64 run_id = store_->exec(
        QStringLiteral("INSERT INTO runs (experiment_id, parent_run_id, params, metrics, "
                       "model_uri) VALUES (?, ?, ?, ?, ?)"),
        {experiment_id, parent ? QVariant(*parent) : QVariant(),
         RegionJson::compact(RegionJson::opt_object(body, QStringLiteral("params"))),
         RegionJson::compact(RegionJson::opt_object(body, QStringLiteral("metrics"))),
         RegionJson::opt_text(body, QStringLiteral("model_uri"), 2000).value_or(QString())});
    return RegionReply::json(QJsonObject{{QStringLiteral("experiment_id"), experiment_id},
                                         {QStringLiteral("run_id"), run_id}},
                             201);
}

namespace {

// True when the JSON list of e-mail addresses in `column` of the row names the user or "*".
bool lists_user(const QVariantMap& row, const char* column, const RegionUser& user) {
    // A column that is NULL, empty or not a JSON array becomes an empty list, which names no one,
    // so the answer is false: access has to be granted by an entry. Addresses match without regard
    // to case.
    const QJsonArray who_all =
        QJsonDocument::fromJson(row.value(QLatin1String(column)).toByteArray()).array();
    for (const QJsonValue& w : who_all) {
        const QString who = w.toString();
        if (who == QLatin1String("*") || who.compare(user.email, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

// A table name cannot be a bound parameter, so the text put into the SQL is picked from two
// constants and the table argument itself never reaches the query. Any name other than
// app_prefixes means model_prefixes. A key without a row gives false.
bool RegionServer::can_write_prefix(const QString& table, const QString& key,
                                    const RegionUser& user) const {
    const auto row = store_->query_one(QStringLiteral("SELECT writers FROM %1 WHERE key = ?")
                                           .arg(table == QLatin1String("app_prefixes")
                                                    ? QStringLiteral("app_prefixes")
                                                    : QStringLiteral("model_prefixes")),
                                       {key});
    return row && lists_user(*row, "writers", user);
}

bool RegionServer::can_read_model_prefix(const QString& key, const RegionUser& user) const {
    const auto row = store_->query_one(
        QStringLiteral("SELECT writers, readers FROM model_prefixes WHERE key = ?"), {key});
    return row && (lists_user(*row, "readers", user) || lists_user(*row, "writers", user));
}

// With ?write_access=true the prefixes the caller may write; else every app prefix, or the
// model prefixes the caller may read. A model prefix is shown in its normal form.
RegionReply RegionServer::prefixes_list(const RegionCall& call, bool models) const {
    const QString table =
        models ? QStringLiteral("model_prefixes") : QStringLiteral("app_prefixes");
    // Only the exact text true turns the filter on; 1 or True counts as not given.
    const bool write_only =
        call.request.query.queryItemValue(QStringLiteral("write_access")) == QLatin1String("true");
    QJsonArray out;
    for (const QVariantMap& row :
         store_->query(QStringLiteral("SELECT * FROM %1 ORDER BY prefix").arg(table))) {
        const QString key = row.value(QStringLiteral("key")).toString();
        // With write_access=true both kinds must pass can_write_prefix. Without it a model prefix
        // needs reader or writer rights, while for apps the condition is false and the row is
        // kept. A model prefix whose writers name the user shows up either way.
        if (write_only ? !can_write_prefix(table, key, call.user)
                       : models && !can_read_model_prefix(key, call.user))
            continue;
        const QString prefix = row.value(QStringLiteral("prefix")).toString();
        out.append(QJsonObject{
            {QStringLiteral("prefix"), models ? RegionStore::normal_prefix(prefix) : prefix},
            {QStringLiteral("key"), key}});
    }
    return RegionReply::json(out);
}

// ---------------------------------------------------------------------------------------------
// Workers

RegionReply RegionServer::workers_list(const RegionCall& call) {
    // The worker handlers make no ownership check of their own; they hand the caller to
    // RegionWorkers with each call, so a new worker route must pass call.user along too.
    return RegionReply::json(workers_->list(
        call.user, call.request.query.queryItemValue(QStringLiteral("service_type"))));
}

RegionReply RegionServer::worker_launch(const RegionCall& call) {
    return RegionReply::json(workers_->launch(call.user, call.request.json_object()), 201);
}

RegionReply RegionServer::worker_get(const RegionCall& call) {
    return RegionReply::json(workers_->get(call.user, call.args.text(QStringLiteral("id"))));
}

RegionReply RegionServer::worker_terminate(const RegionCall& call) {
    return RegionReply::json(workers_->terminate(call.user, call.args.text(QStringLiteral("id"))));
}

RegionReply RegionServer::worker_restart(const RegionCall& call) {
    const QJsonObject body = call.request.json_object();
    // The reason is read for its check alone and goes no further: restart() is given just the
    // caller and the worker's id.
    RegionJson::opt_text(body, QStringLiteral("reason"), 2000);
    return RegionReply::json(workers_->restart(call.user, call.args.text(QStringLiteral("id"))));
}

// Logs are plain text, not JSON, so the reply is filled in by hand; toUtf8() matches the charset
// declared in content_type.
RegionReply RegionServer::worker_logs(const RegionCall& call) {
    RegionReply reply;
    reply.content_type = "text/plain; charset=utf-8";
    reply.body = workers_->logs(call.user, call.args.text(QStringLiteral("id"))).toUtf8();
    return reply;
}

RegionReply RegionServer::worker_token(const RegionCall& call) {
    const RegionUser& user = call.user;
    const QString instance_id = call.args.text(QStringLiteral("id"));
    // The token is signed with the key kept for this worker, so it does not verify against a
    // different key. worker_key() gets the caller as well as the id, and runs before anything is
    // signed.
    const QByteArray key = workers_->worker_key(user, instance_id);
    const qint64 now = now_sec();
    // sub is the user's id as text, since a JWT subject is a string. With iat 1000 and
    // ACCESS_TOKEN_SEC at 15 * 60 = 900, exp is 1900; expires_in gives the client the same 900
    // seconds as a span, so it need not compare clocks with the region.
    const QString token = RegionCrypto::sign_jwt(
        QJsonObject{{QStringLiteral("iss"), QStringLiteral("quorvan-region")},
                    {QStringLiteral("sub"), QString::number(user.id)},
                    {QStringLiteral("kind"), QStringLiteral("worker")},
                    {QStringLiteral("instance_id"), instance_id},
                    {QStringLiteral("iat"), now},
                    {QStringLiteral("exp"), now + ACCESS_TOKEN_SEC}},
        key);
    return RegionReply::json(QJsonObject{{QStringLiteral("token"), token},
                                         {QStringLiteral("expires_in"), ACCESS_TOKEN_SEC}});
}

} // namespace quorvancore
