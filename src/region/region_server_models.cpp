// SPDX-License-Identifier: GPL-3.0-or-later
// The model registry, the model host and workflow deployments: the parts of the region that
// take uploaded archives.
#include "region/region_archive.h"
#include "region/region_crypto.h"
#include "region/region_json.h"
#include "region/region_server.h"
#include "region/region_server_internal.h"
#include "region/region_serving.h"
#include "region/region_workflow_runs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

namespace quorvancore {

using namespace region_server_internal;

namespace {

// Builds the error without throwing it, so each use reads as "throw forbidden(...)" and the end of
// the control flow is visible at the call site.
RegionError forbidden(const QString& what) {
    return RegionError(403, QStringLiteral("forbidden"), what);
}

// Folders seeded before prefixes were kept in their normal form may hold "local/".
QString normal_prefix(const QString& prefix) {
    return RegionStore::normal_prefix(prefix);
}

// Turns one full model_versions row into its JSON form. The integer column "published" becomes a
// boolean, and the number also appears as a tag, so version 3 gives "v3". Each call runs a query
// of its own for the deployment's name, so listing a model costs one more query per version.
QJsonObject version_record(const QVariantMap& v, const RegionStore& store) {
    QJsonObject o{{QStringLiteral("id"), v.value(QStringLiteral("id")).toLongLong()},
                  {QStringLiteral("version"), v.value(QStringLiteral("version")).toInt()},
                  {QStringLiteral("version_tag"),
                   QStringLiteral("v%1").arg(v.value(QStringLiteral("version")).toInt())},
                  {QStringLiteral("published"), v.value(QStringLiteral("published")).toInt() != 0},
                  {QStringLiteral("stage"), v.value(QStringLiteral("stage")).toString()}};
    const QString key = v.value(QStringLiteral("deployment_key")).toString();
    // With no matching deployment row the "model_deployment" member is left out entirely rather
    // than set to null, so a reader of this record has to allow for its absence.
    if (const auto d =
            store.query_one(QStringLiteral("SELECT * FROM model_deployments WHERE key = ?"), {key}))
        o.insert(QStringLiteral("model_deployment"),
                 QJsonObject{{QStringLiteral("name"), d->value(QStringLiteral("name")).toString()},
                             {QStringLiteral("key"), key}});
    return o;
}

// A workflow's folder name: letters, digits, "_", "-", "." (not leading).
bool is_workflow_key(const QString& key) {
    // The leading character class has no dot, so ".etl" fails here. "a..b" passes the pattern and
    // is refused by the separate ".." test below, which matters because the key becomes a folder
    // name. The expression is static, so it is built once.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,127}$"));
    return pattern.match(key).hasMatch() && !key.contains(QLatin1String(".."));
}

// An upload's archive, read from the file its body was taken to when it was.
void unpack_upload(const RegionRequest& r, const QString& target) {
    // Both callers compare body_size() with the upload limit before they come here, so this helper
    // checks no size itself. A new caller has to do the same.
    if (r.body_file)
        RegionArchive::unpack_file(r.body_file->fileName(), target);
    else
        RegionArchive::unpack(r.body, target);
}

} // namespace

// Builds the JSON for one models row from its versions and its prefix. Single-model and list
// replies both use it, so a change of shape here reaches both.
QJsonObject RegionServer::model_record(const QVariantMap& m) {
    const qint64 id = m.value(QStringLiteral("id")).toLongLong();
    QJsonArray versions;
    std::optional<QJsonObject> production;
    std::optional<QJsonObject> staging;
    // Rows come in id order, and a later row with the same stage replaces an earlier one, so the
    // newest row would win if two shared a stage. Publishing clears the old production mark first,
    // which keeps that stage to one version.
    for (const QVariantMap& v : store_->query(
             QStringLiteral("SELECT * FROM model_versions WHERE model_id = ? ORDER BY id"), {id})) {
        const QJsonObject record = version_record(v, *store_);
        versions.append(record);
        const QString stage = v.value(QStringLiteral("stage")).toString();
        if (stage == QLatin1String("production"))
            production = record;
        else if (stage == QLatin1String("staging"))
            staging = record;
    }
    const auto prefix =
        store_->query_one(QStringLiteral("SELECT prefix FROM model_prefixes WHERE key = ?"),
                          {m.value(QStringLiteral("prefix_key"))});
    QJsonObject o{
        {QStringLiteral("model_id"), id},
        {QStringLiteral("name"), m.value(QStringLiteral("name")).toString()},
        {QStringLiteral("model_prefix"),
         QJsonObject{{QStringLiteral("prefix"),
                      prefix ? normal_prefix(prefix->value(QStringLiteral("prefix")).toString())
                             : QString()},
                     {QStringLiteral("key"), m.value(QStringLiteral("prefix_key")).toString()}}},
        {QStringLiteral("model_versions"), versions}};
    // Both stage members are present in every record, as JSON null when no version holds the
    // stage. That differs from "model_deployment" inside a version, which is dropped when unknown.
    o.insert(QStringLiteral("production_version"),
             production ? QJsonValue(*production) : QJsonValue());
    o.insert(QStringLiteral("staging_version"), staging ? QJsonValue(*staging) : QJsonValue());
    return o;
}

// Finds the id of the caller's own deployment from the service and dag in the path. The owner is
// part of the WHERE clause, so another user's workflow gives the same "No such workflow" as one
// that does not exist. The run methods rely on this as their ownership check.
qint64 RegionServer::own_workflow_(const RegionCall& call) {
    const auto d = store_->query_one(
        QStringLiteral("SELECT id FROM workflow_deployments WHERE service_key = ? AND "
                       "owner_id = ? AND dag_id = ?"),
        {call.args.text(QStringLiteral("service")), call.user.id,
         call.args.text(QStringLiteral("dag"))});
    if (!d)
        throw not_found(QStringLiteral("No such workflow"));
    return d->value(QStringLiteral("id")).toLongLong();
}

RegionReply RegionServer::workflow_runs_list(const RegionCall& call) {
    // One workflow's runs, newest first, with their logs.
    return RegionReply::json(workflow_runs_->runs(own_workflow_(call)));
}

RegionReply RegionServer::workflow_run_now(const RegionCall& call) {
    // Run now, as the schedule would; the run goes on after the answer.
    const qint64 run_id = workflow_runs_->start_run(own_workflow_(call), QStringLiteral("run-now"));
    // The record is read just after the start and shows the run as it stands at that moment.
    // Status 202 says the run was accepted, not that it has finished.
    return RegionReply::json(workflow_runs_->run_record(run_id), 202);
}

// Throws when the service is unknown and returns nothing otherwise. Listing and deploying call it
// first, so a mistyped service is reported as not found instead of looking like a service without
// workflows.
void RegionServer::require_workflow_service(const QString& key) const {
    if (!store_->query_one(QStringLiteral("SELECT key FROM workflow_services WHERE key = ?"),
                           {key}))
        throw not_found(QStringLiteral("No such workflow service"));
}

RegionReply RegionServer::workflow_dags(const RegionCall& call) {
    const RegionUser& user = call.user;
    const QString service_key = call.args.text(QStringLiteral("service"));
    require_workflow_service(service_key);
    QJsonArray out;
    for (const QVariantMap& d : store_->query(
             QStringLiteral("SELECT * FROM workflow_deployments WHERE service_key = ? AND "
                            "owner_id = ? ORDER BY dag_id"),
             {service_key, user.id})) {
        // One lookup per deployment. A workflow that has never run has no last run and gets a JSON
        // null in "last_run".
        const auto last = workflow_runs_->last_run(d.value(QStringLiteral("id")).toLongLong());
        out.append(QJsonObject{
            {QStringLiteral("dag_id"), d.value(QStringLiteral("dag_id")).toString()},
            {QStringLiteral("description"), d.value(QStringLiteral("description")).toString()},
            {QStringLiteral("schedule"), d.value(QStringLiteral("schedule")).toString()},
            {QStringLiteral("last_run"), last ? QJsonValue(*last) : QJsonValue()}});
    }
    return RegionReply::json(out);
}

// Takes an archive and makes it the caller's workflow at a destination. The order matters: all
// checks come before any file is written, the files are unpacked before the row is stored, and the
// row must exist before note_deployed can be given its id.
RegionReply RegionServer::workflow_deploy(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const RegionUser& user = call.user;
    const QString service_key = call.args.text(QStringLiteral("service"));
    require_workflow_service(service_key);
    if (r.body_size() > MAX_UPLOAD_BODY)
        throw RegionError(
            400, QStringLiteral("body_too_large"),
            QStringLiteral("The upload is larger than %1 bytes").arg(MAX_UPLOAD_BODY));
    // Full decoding turns an escaped slash into a real one before the split, so "ann%2Fetl" is
    // read as "ann/etl" and yields two parts.
    const QString destination =
        r.query.queryItemValue(QStringLiteral("destination"), QUrl::FullyDecoded);
    const QStringList parts = destination.split(QLatin1Char('/'));
    // The size test comes first because the later tests index parts[0] and parts[1]. For user
    // "ann", "ann/etl" passes, while "ann/a/b" has three parts, "ann/" has an empty key and
    // "bob/etl" names someone else. The user name is tested as a plain name too, since it becomes
    // a folder below.
    if (parts.size() != 2 || parts[0] != user.username || !is_workflow_key(parts[1]) ||
        !RegionArchive::is_plain_name(parts[0]))
        throw RegionError(400, QStringLiteral("bad_destination"),
                          QStringLiteral("A workflow destination is \"<user name>/<key>\" "
                                         "with no \"..\" or empty part"),
                          {QStringLiteral("bad_destination")});
    // The service key is known to be in the table by now, but it is about to become a path
    // component, so it must also be a plain name.
    if (!RegionArchive::is_plain_name(service_key))
        throw not_found(QStringLiteral("No such workflow service"));
    // A deployment is its owner's by user id: a destination another user holds (a
    // user name given twice before names were unique) is theirs, files and runs.
    if (const auto held = store_->query_one(
            QStringLiteral("SELECT owner_id FROM workflow_deployments WHERE service_key = "
                           "? AND destination = ?"),
            {service_key, destination});
        held && held->value(QStringLiteral("owner_id")).toLongLong() != user.id)
        throw RegionError(409, QStringLiteral("conflict"),
                          QStringLiteral("Another user's workflow is deployed at %1; "
                                         "deploy under another key")
                              .arg(destination),
                          {QStringLiteral("conflict")});
    const QString target = store_->data_dir() + QStringLiteral("/workflows/") + service_key +
                           QLatin1Char('/') + parts[0] + QLatin1Char('/') + parts[1];
    // If unpacking throws, the method ends here: no deployment row is added or changed and
    // note_deployed is not called.
    unpack_upload(r, target);
    QString description;
    QFile manifest(target + QStringLiteral("/workflow.json"));
    // The description is optional, so nothing here fails the deployment. A missing file has size
    // 0, passes the size test and is then stopped by open(). A manifest of 65536 bytes or more is
    // not read. Broken JSON, or a description that is not a string, gives an empty text, and a
    // long one is cut to 2000 characters.
    if (manifest.size() < (1 << 16) && manifest.open(QIODevice::ReadOnly))
        description = QJsonDocument::fromJson(manifest.readAll())
                          .object()
                          .value(QStringLiteral("description"))
                          .toString()
                          .left(2000);
    // Deploying again to the same destination updates the existing row, so its id stays the same
    // and its runs remain attached. Only the description needs refreshing: the owner was compared
    // above, and dag_id is the second half of the destination, so neither can differ.
    store_->exec(QStringLiteral("INSERT INTO workflow_deployments (service_key, owner_id, "
                                "destination, dag_id, description) VALUES (?, ?, ?, ?, ?) "
                                "ON CONFLICT (service_key, destination) DO UPDATE SET "
                                "description = excluded.description"),
                 {service_key, user.id, destination, parts[1], description});
    // The id is looked up by service and destination because the statement above may have updated
    // a row instead of inserting one, and then there is no newly inserted id to use. The row was
    // written just before, which is why the result is dereferenced directly.
    workflow_runs_->note_deployed(
        store_
            ->query_one(QStringLiteral("SELECT id FROM workflow_deployments WHERE "
                                       "service_key = ? AND destination = ?"),
                        {service_key, destination})
            ->value(QStringLiteral("id"))
            .toLongLong(),
        user.worker_instance_id);
    return RegionReply::json(QJsonObject{});
}

RegionReply RegionServer::model_prefixes(const RegionCall& call) {
    return prefixes_list(call, true);
}

// The reply does not depend on the caller. The keys listed here are the ones model_version_add
// accepts as "deployment_key".
RegionReply RegionServer::model_deployments(const RegionCall&) {
    QJsonArray out;
    for (const QVariantMap& d :
         store_->query(QStringLiteral("SELECT * FROM model_deployments ORDER BY name")))
        out.append(QJsonObject{{QStringLiteral("name"), d.value(QStringLiteral("name")).toString()},
                               {QStringLiteral("key"), d.value(QStringLiteral("key")).toString()}});
    return RegionReply::json(out);
}

RegionReply RegionServer::models_list(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const RegionUser& user = call.user;
    const QString prefix_key = r.query.queryItemValue(QStringLiteral("prefix_key"));
    // One check covers the whole list, because the right to read a model is decided by its prefix
    // alone and every row selected below has this prefix.
    if (!can_read_model_prefix(prefix_key, user))
        throw forbidden(QStringLiteral("You cannot read the models under this prefix"));
    QJsonArray out;
    for (const QVariantMap& m :
         store_->query(QStringLiteral("SELECT * FROM models WHERE prefix_key = ? ORDER BY name"),
                       {prefix_key}))
        out.append(model_record(m));
    return RegionReply::json(out);
}

RegionReply RegionServer::model_add(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const RegionUser& user = call.user;
    const QJsonObject body = r.json_object();
    // Trimming comes before the plain-name check and the insert, so the name that is checked is
    // the name that is stored. It later becomes one segment of the model's host URL, hence no
    // slash may occur in it.
    const QString name = RegionJson::text(body, QStringLiteral("name"), 200).trimmed();
    const QString prefix_key = RegionJson::text(body, QStringLiteral("prefix_key"), 200);
    if (!RegionArchive::is_plain_name(name))
        throw RegionJson::bad(
            QStringLiteral("A model name is one plain name (no \"/\" or \"..\")"));
    if (!can_write_prefix(QStringLiteral("model_prefixes"), prefix_key, user))
        throw forbidden(QStringLiteral("You cannot add models under this prefix"));
    const qint64 id = store_->exec(
        QStringLiteral("INSERT INTO models (name, prefix_key) VALUES (?, ?)"), {name, prefix_key});
    return RegionReply::json(QJsonObject{{QStringLiteral("model_id"), id}}, 201);
}

// The common entry for requests that name a model by id: it loads the row, throws not found if
// there is none, and throws forbidden if the caller may not read its prefix. Callers that change
// something must still ask can_write_model themselves.
QVariantMap RegionServer::readable_model(const RegionCall& call) const {
    const auto model = store_->query_one(QStringLiteral("SELECT * FROM models WHERE id = ?"),
                                         {call.args.id(QStringLiteral("model"))});
    if (!model)
        throw not_found(QStringLiteral("No such model"));
    // Every use of a model, its token included, starts with reading it.
    if (!can_read_model_prefix(model->value(QStringLiteral("prefix_key")).toString(), call.user))
        throw forbidden(QStringLiteral("You cannot read this model"));
    return *model;
}

// Needs nothing from the row but "prefix_key", so it works with a models row and also with a
// joined version row, as long as the query selects that column. Without it the check would run
// against an empty key.
bool RegionServer::can_write_model(const QVariantMap& row, const RegionUser& user) const {
    return can_write_prefix(QStringLiteral("model_prefixes"),
                            row.value(QStringLiteral("prefix_key")).toString(), user);
}

RegionReply RegionServer::model_get(const RegionCall& call) {
    return RegionReply::json(model_record(readable_model(call)));
}

RegionReply RegionServer::model_version_add(const RegionCall& call) {
    const QVariantMap model = readable_model(call);
    const qint64 id = model.value(QStringLiteral("id")).toLongLong();
    const QJsonObject body = call.request.json_object();
    const QString key = RegionJson::text(body, QStringLiteral("deployment_key"), 200);
    if (!can_write_model(model, call.user))
        throw forbidden(QStringLiteral("You cannot add versions to this model"));
    if (!store_->query_one(QStringLiteral("SELECT key FROM model_deployments WHERE key = ?"),
                           {key}))
        throw RegionJson::bad(QStringLiteral("No model deployment with that key"));
    // The next number is one above the highest, so versions 1, 2 and 3 lead to 4, and a model
    // without versions starts at 1 through COALESCE. Using the maximum instead of a count avoids a
    // number still in use when there are gaps. An aggregate without GROUP BY returns one row even
    // for an empty table, so the result can be dereferenced.
    const int version =
        store_
            ->query_one(QStringLiteral("SELECT COALESCE(MAX(version), 0) + 1 AS n FROM "
                                       "model_versions WHERE model_id = ?"),
                        {id})
            ->value(QStringLiteral("n"))
            .toInt();
    const qint64 vid = store_->exec(
        QStringLiteral("INSERT INTO model_versions (model_id, version, deployment_key) "
                       "VALUES (?, ?, ?)"),
        {id, version, key});
    // The row is read back so that the reply holds the stored values, including columns the insert
    // left to their defaults.
    return RegionReply::json(
        version_record(
            *store_->query_one(QStringLiteral("SELECT * FROM model_versions WHERE id = ?"), {vid}),
            *store_),
        201);
}

RegionReply RegionServer::model_token(const RegionCall& call) {
    const RegionUser& user = call.user;
    const QVariantMap model = readable_model(call);
    const qint64 id = model.value(QStringLiteral("id")).toLongLong();
    const QJsonObject body = call.request.json_object();
    // Without "upload" in the body the token is for reading, and the read check already made is
    // enough. Asking for upload also takes write access to the model.
    const bool upload = RegionJson::opt_bool(body, QStringLiteral("upload")).value_or(false);
    if (upload && !can_write_model(model, user))
        throw forbidden(QStringLiteral("You cannot upload into this model"));
    // A worker's credential asks only for the token its Predict step uses.
    if (upload && !user.worker_instance_id.isEmpty())
        throw forbidden(QStringLiteral("A Worker's credential does not upload models"));
    const qint64 now = now_sec();
    const int lifetime = store_->settings().model_token_sec;
    // These claims are read back by model_token_user and their types have to match there: "sub" is
    // a string, "model_id" a number and "upload" a boolean. A user id written as a number would be
    // read as an empty string and become user 0. "exp" is a point in time: issued at 1000 with a
    // lifetime of 600, the token carries 1600.
    const QString token = RegionCrypto::sign_jwt(
        QJsonObject{{QStringLiteral("iss"), QStringLiteral("quorvan-region")},
                    {QStringLiteral("sub"), QString::number(user.id)},
                    {QStringLiteral("kind"), QStringLiteral("model")},
                    {QStringLiteral("model_id"), id},
                    {QStringLiteral("upload"), upload},
                    {QStringLiteral("iat"), now},
                    {QStringLiteral("exp"), now + lifetime}},
        store_->signing_key());
    // "expires_in" is the lifetime in seconds, not the moment of expiry that the token itself
    // carries.
    return RegionReply::json(
        QJsonObject{{QStringLiteral("token"), token}, {QStringLiteral("expires_in"), lifetime}});
}

// Makes one version the production version of its model. It checks access and that files were
// uploaded, hashes the model file, ends the running server, and marks the version only when the
// file has loaded or there is no model file to load.
RegionReply RegionServer::model_version_publish(const RegionCall& call) {
    const RegionUser& user = call.user;
    const qint64 vid = call.args.id(QStringLiteral("version"));
    // The join adds the two things the version row lacks: the prefix key that can_write_model
    // reads and the model name used in messages and labels.
    const auto version = store_->query_one(
        QStringLiteral("SELECT model_versions.*, models.prefix_key AS prefix_key, models.name "
                       "AS model_name FROM model_versions JOIN models ON models.id = "
                       "model_versions.model_id WHERE model_versions.id = ?"),
        {vid});
    if (!version)
        throw not_found(QStringLiteral("No such model version"));
    if (!can_write_model(*version, user))
        throw forbidden(QStringLiteral("You cannot publish this model"));
    // Only files whose upload was accepted whole are published: a refused upload records none.
    const QString artefact = version->value(QStringLiteral("artefact_dir")).toString();
    // Both halves are needed: the column says an upload was recorded, and the folder test catches
    // files that have since gone from the data directory.
    if (artefact.isEmpty() || !QFileInfo(store_->data_dir() + QLatin1Char('/') + artefact).isDir())
        throw RegionError(409, QStringLiteral("not_uploaded"),
                          QStringLiteral("The model %1 v%2 cannot be published: no upload of its "
                                         "files was accepted")
                              .arg(version->value(QStringLiteral("model_name")).toString(),
                                   version->value(QStringLiteral("version")).toString()),
                          {QStringLiteral("not_uploaded")});
    // What is served later is what was published now: the model file's hash is kept and
    // checked by the server before it loads the file.
    const QString sha256 =
        RegionServing::model_file_sha256(store_->data_dir() + QLatin1Char('/') + artefact);
    // Done ahead of both outcomes below, so a server started for an earlier publish of this
    // version does not carry on past this one.
    serving_->stop(vid);
    const QVariant model_id = version->value(QStringLiteral("model_id"));
    // The values are captured by copy, so the callable does not depend on this method's locals if
    // it is kept and run later. The server itself is captured as a pointer and has to outlive it.
    // What it returns is the answer to the request on both paths.
    const auto mark_published = [this, vid, sha256, model_id] {
        store_->transaction();
        // The old mark is cleared before the new one is set, since the other way round would wipe
        // the new one as well. With v1 in production, publishing v2 leaves v1 with an empty stage
        // but still published, and a staging version is untouched. The transaction keeps readers
        // from finding the model with no production version in between.
        store_->exec(QStringLiteral("UPDATE model_versions SET stage = '' WHERE model_id = ? "
                                    "AND stage = 'production'"),
                     {model_id});
        store_->exec(QStringLiteral("UPDATE model_versions SET published = 1, stage = "
                                    "'production', artefact_sha256 = ? WHERE id = ?"),
                     {sha256, vid});
        store_->commit();
        return RegionReply::json(QJsonObject{});
    };
    // A version without a model file is published as it is (its predictions say so).
    if (sha256.isEmpty())
        return mark_published();
    // A model file the loader refuses is refused now, not at its first prediction; the
    // child that loaded it stays to serve it.
    return serving_->after_load(
        *version,
        QStringLiteral("%1 v%2").arg(version->value(QStringLiteral("model_name")).toString(),
                                     version->value(QStringLiteral("version")).toString()),
        sha256, user.id, mark_published);
}

// Resolves a model token from the Authorization header to the user it was issued to. A bad token
// or a vanished user gives 401, while a valid token whose user can no longer read the model gives
// 403.
RegionUser RegionServer::model_token_user(const RegionRequest& r, qint64 model_id, bool upload) {
    const QByteArray auth = r.header("authorization");
    // "Bearer " is seven characters, hence mid(7). The comparison is case-sensitive, and a header
    // in any other form gives no claims, so it ends in the same 401 as a bad signature.
    const auto claims = auth.startsWith("Bearer ")
                            ? RegionCrypto::verify_jwt(QString::fromLatin1(auth.mid(7).trimmed()),
                                                       store_->signing_key(), now_sec())
                            : std::nullopt;
    // The kind is compared so that another sort of token signed with the same key does not pass as
    // a model token. The token is bound to one model id. A token without the upload claim fails
    // when upload is asked for, while an upload token also passes where reading is enough.
    if (!claims || claims->value(QStringLiteral("kind")).toString() != QLatin1String("model") ||
        static_cast<qint64>(claims->value(QStringLiteral("model_id")).toDouble()) != model_id ||
        (upload && !claims->value(QStringLiteral("upload")).toBool()))
        throw RegionError(401, QStringLiteral("unauthorized"),
                          QStringLiteral("The model token is not valid for this model"),
                          {QStringLiteral("unauthorized")});
    const auto user = user_by_id(claims->value(QStringLiteral("sub")).toString().toLongLong());
    if (!user)
        throw RegionError(401, QStringLiteral("unauthorized"),
                          QStringLiteral("The model token is not valid for this model"),
                          {QStringLiteral("unauthorized")});
    // A token outlives the access it was minted with; what counts is the access now.
    const auto model =
        store_->query_one(QStringLiteral("SELECT prefix_key FROM models WHERE id = ?"), {model_id});
    if (!model ||
        !can_read_model_prefix(model->value(QStringLiteral("prefix_key")).toString(), *user))
        throw forbidden(QStringLiteral("You cannot use this model"));
    return *user;
}

// Stores an uploaded archive as the files of an existing version and answers with the URL where
// predictions are asked for. It does not create versions: model_version_add has to come first, and
// publishing comes after.
RegionReply RegionServer::model_upload(const RegionCall& call) {
    const RegionRequest& r = call.request;
    if (r.body_size() > MAX_UPLOAD_BODY)
        throw RegionError(
            400, QStringLiteral("body_too_large"),
            QStringLiteral("The upload is larger than %1 bytes").arg(MAX_UPLOAD_BODY));
    const QString deployment_key = call.args.text(QStringLiteral("deployment"));
    const qint64 model_id = call.args.id(QStringLiteral("model"));
    QString tag = call.args.text(QStringLiteral("tag"));
    // One leading "v" is optional, so "v3" and "3" both give 3. "vv3" becomes "v3", which is not a
    // number, and ends as not found without a query.
    if (tag.startsWith(QLatin1Char('v')))
        tag.remove(0, 1);
    bool ok = false;
    const int number = tag.toInt(&ok);
    const auto version =
        ok ? store_->query_one(QStringLiteral("SELECT * FROM model_versions WHERE model_id "
                                              "= ? AND version = ? AND deployment_key = ?"),
                               {model_id, number, deployment_key})
           : std::nullopt;
    if (!version)
        throw not_found(QStringLiteral("No such model version"));
    // The folder is built from the parsed number and not from the tag as sent, so "v3" and "v03"
    // lead to the same place and no text from the request enters the path.
    const QString target =
        store_->data_dir() + QStringLiteral("/models/%1/v%2").arg(model_id).arg(number);
    // A server of the files being replaced ends first.
    serving_->stop(version->value(QStringLiteral("id")).toLongLong());
    unpack_upload(r, target);
    // Recorded only once unpacking has returned, because publishing takes a non-empty artefact_dir
    // as proof of an accepted upload. The path is stored relative to the data directory, and
    // readers put data_dir() in front of it.
    store_->exec(QStringLiteral("UPDATE model_versions SET artefact_dir = ? WHERE id = ?"),
                 {QStringLiteral("models/%1/v%2").arg(model_id).arg(number),
                  version->value(QStringLiteral("id"))});
    const auto model = store_->query_one(
        QStringLiteral("SELECT models.name AS name, model_prefixes.prefix AS prefix FROM models "
                       "JOIN model_prefixes ON model_prefixes.key = models.prefix_key WHERE "
                       "models.id = ?"),
        {model_id});
    if (!model)
        throw not_found(QStringLiteral("No such model"));
    // Segments are encoded one at a time so that the slashes between them survive: "team a/nlp"
    // becomes "team%20a/nlp", whereas encoding the whole prefix would turn its slash into "%2F".
    QStringList segments;
    for (const QString& s : normal_prefix(model->value(QStringLiteral("prefix")).toString())
                                .split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments << QString::fromLatin1(QUrl::toPercentEncoding(s));
    // The arg() call applies to the last literal alone. Run over the joined string, it could take
    // an escape such as "%20" in the prefix or name for a place marker. For prefix "team a/nlp",
    // model "spam" and version 3, the path is /modelhost/team%20a/nlp/spam/v3/predict.
    const QString url = base_url() + QStringLiteral("/modelhost/") +
                        segments.join(QLatin1Char('/')) + QLatin1Char('/') +
                        QString::fromLatin1(QUrl::toPercentEncoding(
                            model->value(QStringLiteral("name")).toString())) +
                        QStringLiteral("/v%1/predict?get_meta=true").arg(number);
    return RegionReply::json(QJsonObject{{QStringLiteral("model_url"), url}});
}

// Finds a model by prefix and name, as host URLs give them, instead of by id. The stored prefix is
// trimmed of slashes and the requested one is normalised, so a folder kept as "local/" is still
// found under "local".
QVariantMap RegionServer::hosted_model(const RegionRouteArgs& args) const {
    const auto model = store_->query_one(
        QStringLiteral("SELECT models.* FROM models JOIN model_prefixes ON model_prefixes.key = "
                       "models.prefix_key WHERE models.name = ? AND TRIM(model_prefixes.prefix, "
                       "'/') = ?"),
        {args.text(QStringLiteral("name")), normal_prefix(args.text(QStringLiteral("prefix")))});
    if (!model)
        throw not_found(QStringLiteral("No such model"));
    return *model;
}

// The version of the hosted model the path's {tag} names: "latest", a stage or "v<number>".
QVariantMap RegionServer::hosted_version(const RegionCall& call) const {
    const qint64 model_id = hosted_model(call.args).value(QStringLiteral("id")).toLongLong();
    const QString tag = call.args.text(QStringLiteral("tag"));
    std::optional<QVariantMap> version;
    // "latest" is the highest version number, whatever its stage and whether or not it is
    // published. For "v<number>", text that is not a number parses as 0, and numbering starts at
    // 1, so "vx" finds no row. A tag of any other form leaves the version unset and gets the same
    // not found.
    if (tag == QLatin1String("latest"))
        version = store_->query_one(QStringLiteral("SELECT * FROM model_versions WHERE model_id "
                                                   "= ? ORDER BY version DESC LIMIT 1"),
                                    {model_id});
    else if (tag == QLatin1String("production") || tag == QLatin1String("staging"))
        version =
            store_->query_one(QStringLiteral("SELECT * FROM model_versions WHERE model_id "
                                             "= ? AND stage = ? ORDER BY version DESC LIMIT 1"),
                              {model_id, tag});
    else if (tag.startsWith(QLatin1Char('v')))
        version = store_->query_one(
            QStringLiteral("SELECT * FROM model_versions WHERE model_id = ? AND version = ?"),
            {model_id, tag.mid(1).toInt()});
    if (!version)
        throw not_found(QStringLiteral("No such model version"));
    return *version;
}

RegionReply RegionServer::model_predict(const RegionCall& call) {
    const RegionRequest& r = call.request;
    const QVariantMap version = hosted_version(call);
    const QString name = call.args.text(QStringLiteral("name"));
    // The body goes on exactly as received, together with its content-encoding header, so any
    // decompression is left to the serving side. The label, such as "spam v3", takes its name from
    // the path and its number from the row found.
    return serving_->predict(
        version,
        QStringLiteral("%1 v%2").arg(name, version.value(QStringLiteral("version")).toString()),
        call.user.id, r.body, r.header("content-encoding"));
}

RegionReply RegionServer::model_predict_not_posted(const RegionCall& call) {
    // Called only for what it throws: an unknown model or version is reported as such, and the
    // hint about POST is reached only for a version that exists.
    hosted_version(call);
    throw not_found(QStringLiteral("Predictions are asked for with POST"));
}

RegionReply RegionServer::model_config(const RegionCall& call) {
    const QVariantMap version = hosted_version(call);
    const qint64 model_id = hosted_model(call.args).value(QStringLiteral("id")).toLongLong();
    // Stays JSON null unless a usable model.json is found, and the request still succeeds. That
    // covers a version without an upload, a missing file, one of 8 MiB (8388608 bytes) or more,
    // and content that is not a JSON object.
    QJsonValue conf;
    const QString artefact = version.value(QStringLiteral("artefact_dir")).toString();
    if (!artefact.isEmpty()) {
        QFile file(store_->data_dir() + QLatin1Char('/') + artefact +
                   QStringLiteral("/model.json"));
        if (file.size() < (8 << 20) && file.open(QIODevice::ReadOnly)) {
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
            if (doc.isObject())
                conf = doc.object();
        }
    }
    return RegionReply::json(
        QJsonObject{{QStringLiteral("header_meta"),
                     QJsonObject{{QStringLiteral("model_id"), model_id},
                                 {QStringLiteral("model_deployment_key"),
                                  version.value(QStringLiteral("deployment_key")).toString()}}},
                    {QStringLiteral("model_conf"), conf}});
}

} // namespace quorvancore
