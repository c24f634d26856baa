// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/k8s_console_client.h"

#include "sdk/cloud/cloud_def.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

namespace quorvancore {

namespace {

OPResult success_result() {
    return OPResult(OPResult::Init{.success = true});
}

// Builds the refusals this client makes itself, before any request goes out. The codes land in
// msgs beside the readable text, so a caller can tell the case without parsing msg;
// deploy_workflow passes "bad_destination" this way, while reset_password leaves the list empty.
OPResult failed(const QString& msg, const QStringList& codes = {}) {
    return OPResult(OPResult::Init{.error = true, .msg = msg, .msgs = codes});
}

// Makes an identifier fit into one path segment: "a/b" becomes "a%2Fb", so a slash, question mark
// or hash inside an id cannot split the path or start a query. Encode each segment on its own
// before joining, because encoding a finished path would also escape the slashes that separate its
// parts.
QString encoded(const QString& segment) {
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

// Appends the items as a query and leaves out those with an empty value, so an empty filter is not
// sent at all. For example, "/api/v1/workers" with service_type "x" gives
// "/api/v1/workers?service_type=x", and with an empty service_type the path comes back unchanged.
// Values are percent-encoded before they are added, since QUrlQuery would otherwise let a plus
// sign through as it is and take an ampersand for a separator. The path must not hold a query yet,
// because a question mark is put after it.
QString with_query(const QString& path, const QList<std::pair<QString, QString>>& items) {
    QUrlQuery query;
    for (const auto& [key, value] : items)
        if (!value.isEmpty())
            query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    const QString text = query.toString(QUrl::FullyEncoded);
    return text.isEmpty() ? path : path + QLatin1Char('?') + text;
}

// Keeps one map per element in the region's order. An element that is not an object turns into an
// empty map rather than being dropped, so the list is as long as the array.
QList<QVariantMap> maps_of(const QJsonArray& array) {
    QList<QVariantMap> out;
    for (const QJsonValue& value : array)
        out << value.toObject().toVariantMap();
    return out;
}

// A missing or non-text field reads as an empty string, so this never fails on an incomplete
// object.
ModelDeployment deployment_of(const QJsonObject& o) {
    return ModelDeployment{o.value(QStringLiteral("name")).toString(),
                           o.value(QStringLiteral("key")).toString()};
}

// Reads one version leniently: a missing number becomes 0. Used for the versions of a model and
// for the answer to create_model_meta_version. Do not hand it the empty object of a failed call,
// since that would yield a version tagged "v0" that looks real.
ModelMetaVersion version_of(const QJsonObject& o) {
    ModelMetaVersion v;
    // JSON numbers are read as doubles, so ids are exact up to 2^53; the same holds for the other
    // 64-bit ids in these answers.
    v.id = static_cast<qint64>(o.value(QStringLiteral("id")).toDouble());
    v.version = o.value(QStringLiteral("version")).toInt();
    v.version_tag = o.value(QStringLiteral("version_tag")).toString();
    // A version without a tag gets one made from its number, so version 3 shows as "v3" and
    // callers can rely on the tag not being empty.
    if (v.version_tag.isEmpty())
        v.version_tag = QStringLiteral("v%1").arg(v.version);
    // The deployment is filled in only when the region sent an object; a null or absent one leaves
    // the field at its default instead of a deployment with empty name and key.
    if (o.value(QStringLiteral("model_deployment")).isObject())
        v.model_deployment = deployment_of(o.value(QStringLiteral("model_deployment")).toObject());
    return v;
}

// Turns one model object into a ModelMeta, with version_of doing the work for the version list and
// for the production and staging versions. Those two are separate copies, not references into
// model_versions, so changing one does not change the other.
ModelMeta model_of(const QJsonObject& o) {
    ModelMeta m;
    m.model_id = static_cast<qint64>(o.value(QStringLiteral("model_id")).toDouble());
    m.name = o.value(QStringLiteral("name")).toString();
    const QJsonObject prefix = o.value(QStringLiteral("model_prefix")).toObject();
    m.model_prefix = ModelPrefix{prefix.value(QStringLiteral("prefix")).toString(),
                                 prefix.value(QStringLiteral("key")).toString()};
    for (const QJsonValue& v : o.value(QStringLiteral("model_versions")).toArray())
        m.model_versions << version_of(v.toObject());
    // Without this test a model that has no production version would get one tagged "v0", because
    // version_of makes up a tag for an empty object. The staging version below is guarded for the
    // same reason.
    if (o.value(QStringLiteral("production_version")).isObject())
        m.production_version = version_of(o.value(QStringLiteral("production_version")).toObject());
    if (o.value(QStringLiteral("staging_version")).isObject())
        m.staging_version = version_of(o.value(QStringLiteral("staging_version")).toObject());
    return m;
}

// Shared by create_connection and update_connection, so an update sends the whole record and not
// just the changed fields. A caller that changes one field must fill in the others with their
// present values.
QJsonObject connection_body(const ConnectionRecordOptions& options) {
    return QJsonObject{
        {QStringLiteral("name"), options.name},
        {QStringLiteral("kind"), options.kind},
        {QStringLiteral("conn_conf"), QJsonObject::fromVariantMap(options.conn_conf)},
        {QStringLiteral("tree_path"), options.tree_path},
        {QStringLiteral("can_write"), options.can_write}};
}

HttpRequestOptions json_options(const QJsonObject& body) {
    return HttpRequestOptions{.json_body = QJsonDocument(body)};
}

} // namespace

// Both the HTTP client and the token manager get the same timeout, which applies to each request
// by itself: one call() may wait for a token renewal and for up to two sends.
K8sConsoleClient::K8sConsoleClient(K8sRegionPtr region, int timeout_msec)
    : region_(std::move(region)), http_(timeout_msec) {
    // The member is tested and not the parameter, which was moved from in the initializer list.
    // Every later method dereferences region_ without a check and relies on this throw.
    if (!region_)
        throw TypeError(QStringLiteral("K8sConsoleClient needs a region"));
    // A region may have no login yet. The client can still be built then, with an empty host and
    // email and no refresh token; whether that suffices shows only when a request is made.
    const K8sConfigPtr config = region_->k8s_config();
    token_manager_ = std::make_shared<K8sTokenManager>(K8sTokenManagerInit{
        .host_url = config ? config->host_url() : QString(),
        .email = config ? config->email() : QString(),
        .refresh_token = config ? std::optional<QString>(config->refresh_token()) : std::nullopt,
        .timeout_msec = timeout_msec});
}

// Reads the region's login anew at each use and gives an empty string when there is none.
QString K8sConsoleClient::host_url() const {
    const K8sConfigPtr config = region_->k8s_config();
    return config ? config->host_url() : QString();
}

// The one way to the region for all methods below. It gets a bearer token when authenticated is
// true, sends the request, repeats it once after a 401, and then turns the response into an Answer
// of the expected shape. On any failure it returns only the result, so doc and body are empty;
// several methods depend on this and read doc without testing the result, which gives them empty
// lists or maps.
K8sConsoleClient::Answer K8sConsoleClient::call(const QByteArray& verb, const QString& path,
                                                const HttpRequestOptions& options, Expect expect,
                                                bool authenticated) {
    const QString host = host_url();
    // A copy is needed because options is const and the bearer token can differ between the two
    // attempts; body and content type stay the same for both.
    HttpRequestOptions sent = options;
    HttpResponse response;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (authenticated) {
            // Asked for inside the loop, so that the second attempt picks up a renewed token after
            // the first one was invalidated. When no token can be had, its failure is returned and
            // the request is not sent.
            auto [auth, bearer] = token_manager_->access_token_result();
            if (!auth.success())
                return {auth};
            sent.bearer_token = bearer;
            // A renewal spent the login's refresh token; the login keeps the one that replaced
            // it.
            const K8sConfigPtr config = region_->k8s_config();
            // Written back before the request goes out, so the new refresh token is kept even when
            // the request itself fails. Comparing first avoids setting the login when nothing
            // changed, and the empty test keeps a manager without a refresh token from wiping the
            // stored one.
            const QString refresh = token_manager_->refresh_token();
            if (config && !refresh.isEmpty() && config->refresh_token() != refresh)
                config->set_refresh_token(refresh);
        }
        // With a 401 on attempt 0 the loop drops the access token and goes round again; a 401 on
        // attempt 1 falls through to the break and is reported below. An unauthenticated call is
        // sent once, as a new token could not change its answer.
        response = http_.request(verb, HttpJsonClient::join(host, path), sent);
        // An access token the region no longer takes is renewed once, then the refusal stands.
        if (authenticated && response.status == 401 && attempt == 0) {
            token_manager_->invalidate_access_token();
            continue;
        }
        break;
    }
    // Must come before the body is looked at, so that a refusal is reported as such and not as an
    // answer of the wrong shape.
    if (auto failure = RegionAnswer::failure(host, response))
        return {*failure};
    // Text answers skip JSON parsing altogether; their bytes are handed on in body and doc stays
    // empty.
    if (expect == Expect::TEXT)
        return {success_result(), {}, response.body};
    // The missing document is tested first, since the shape tests dereference it. A body of {}
    // where a list is expected ends in "Expected a list", so after a success callers may use
    // object() or array() without checking the shape again.
    const auto doc = response.json();
    if (!doc || (expect == Expect::OBJECT && !doc->isObject()) ||
        (expect == Expect::ARRAY && !doc->isArray()))
        return {RegionAnswer::unreadable(host, response,
                                         expect == Expect::ARRAY
                                             ? QStringLiteral("Expected a list")
                                             : QStringLiteral("Expected an object"))};
    // The raw body goes along with the parsed document so that a method which finds fault with the
    // content, such as get_model_token, can still report what the region sent.
    return {success_result(), *doc, response.body};
}

// ---------------------------------------------------------------------------------------------

std::pair<OPResult, ClusterDefinition> K8sConsoleClient::get_cluster_definition() {
    const Answer a = call("GET", QStringLiteral("/api/v1/cluster"), {}, Expect::OBJECT);
    if (!a.op_result.success())
        return {a.op_result, {}};
    const QJsonObject o = a.doc.object();
    return {a.op_result, ClusterDefinition{o.value(QStringLiteral("name")).toString(),
                                           o.value(QStringLiteral("region_name")).toString()}};
}

// Gives nullopt both when the request fails and when the answer holds no usable cookie, so the
// reason of a failure is not passed on. A map that is returned has at least one entry.
std::optional<QVariantMap> K8sConsoleClient::get_console_browser_session_cookies() {
    const Answer a = call("POST", QStringLiteral("/api/v1/console/session"),
                          json_options(QJsonObject{}), Expect::OBJECT);
    if (!a.op_result.success())
        return std::nullopt;
    QVariantMap cookies;
    const QJsonObject o = a.doc.object();
    // Each text field of the answer is taken as one cookie, with its key as the name; empty
    // strings and values of other types are left out.
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        if (it.value().isString() && !it.value().toString().isEmpty())
            cookies.insert(it.key(), it.value().toString());
    if (cookies.isEmpty())
        return std::nullopt;
    return cookies;
}

// The new token pair is adopted only after a success, and the login is updated only when the
// adoption worked, so a refused change leaves both the manager and the login as they were. The
// returned result tells of the region's answer alone, not of the adoption.
OPResult K8sConsoleClient::change_password(const QString& old_password,
                                           const QString& new_password) {
    const Answer a = call("POST", QStringLiteral("/api/v1/auth/change-password"),
                          json_options(QJsonObject{{QStringLiteral("old_password"), old_password},
                                                   {QStringLiteral("new_password"), new_password}}),
                          Expect::OBJECT);
    // The change ended every login of the account, this one's included; the answer carries
    // this client's new pair, and the region's login keeps the new refresh token.
    if (a.op_result.success() && token_manager_->adopt_token_pair(a.doc.object()))
        if (const K8sConfigPtr config = region_->k8s_config())
            config->set_refresh_token(token_manager_->refresh_token());
    return a.op_result;
}

// Works in two forms: with the email alone, or with the email plus both the code and the new
// password. It is the one method here that is sent without a bearer token, as someone who forgot
// the password may have no login to get one from.
OPResult K8sConsoleClient::reset_password(const QString& email, std::optional<QString> temp_code,
                                          std::optional<QString> new_password) {
    // Exactly one of the two present makes the has_value() results differ, and the call stops
    // before anything is sent. Past this line testing temp_code is enough to know that
    // new_password can be dereferenced too.
    if (temp_code.has_value() != new_password.has_value())
        return failed(QStringLiteral("A password reset needs both the code and the new password"));
    QJsonObject body{{QStringLiteral("email"), email}};
    if (temp_code) {
        body.insert(QStringLiteral("temp_code"), *temp_code);
        body.insert(QStringLiteral("new_password"), *new_password);
    }
    return call("POST", QStringLiteral("/api/v1/auth/reset-password"), json_options(body),
                Expect::OBJECT, false)
        .op_result;
}

// ---------------------------------------------------------------------------------------------
// Workers

std::pair<OPResult, QList<QVariantMap>>
K8sConsoleClient::list_workers(const QString& service_type) {
    const Answer a =
        call("GET", with_query(QStringLiteral("/api/v1/workers"), {{"service_type", service_type}}),
             {}, Expect::ARRAY);
    if (!a.op_result.success())
        return {a.op_result, {}};
    return {a.op_result, maps_of(a.doc.array())};
}

// Needs no test of the result, since a failed call leaves doc empty and the map comes out empty.
// Callers must look at the result to tell that from a worker without fields.
std::pair<OPResult, QVariantMap> K8sConsoleClient::get_worker(const QString& instance_id) {
    const Answer a =
        call("GET", QStringLiteral("/api/v1/workers/") + encoded(instance_id), {}, Expect::OBJECT);
    return {a.op_result, a.doc.object().toVariantMap()};
}

std::pair<OPResult, QVariantMap>
K8sConsoleClient::launch_worker(const LaunchWorkerOptions& options) {
    const Answer a =
        call("POST", QStringLiteral("/api/v1/workers"),
             json_options(QJsonObject{
                 {QStringLiteral("instance_type"), options.instance_type},
                 {QStringLiteral("instance_template_id"), options.instance_template_id},
                 {QStringLiteral("auto_shut_down_minutes"), options.auto_shut_down_minutes},
                 {QStringLiteral("additional_params"),
                  QJsonObject::fromVariantMap(options.additional_params)}}),
             Expect::OBJECT);
    return {a.op_result, a.doc.object().toVariantMap()};
}

// The reason travels in the query because this DELETE has no body; an empty one is left out by
// with_query.
std::pair<OPResult, QVariantMap> K8sConsoleClient::terminate_worker(const QString& instance_id,
                                                                    const QString& stop_reason) {
    const Answer a = call("DELETE",
                          with_query(QStringLiteral("/api/v1/workers/") + encoded(instance_id),
                                     {{"stop_reason", stop_reason}}),
                          {}, Expect::OBJECT);
    return {a.op_result, a.doc.object().toVariantMap()};
}

std::pair<OPResult, QVariantMap> K8sConsoleClient::restart_worker(const QString& instance_id,
                                                                  const QString& reason) {
    const Answer a =
        call("POST",
             QStringLiteral("/api/v1/workers/") + encoded(instance_id) + QStringLiteral("/restart"),
             json_options(QJsonObject{{QStringLiteral("reason"), reason}}), Expect::OBJECT);
    return {a.op_result, a.doc.object().toVariantMap()};
}

// The bytes are decoded as UTF-8, and sequences that are not valid become replacement characters
// instead of failing the call.
std::pair<OPResult, QString> K8sConsoleClient::get_worker_logs(const QString& instance_id) {
    const Answer a = call(
        "GET", QStringLiteral("/api/v1/workers/") + encoded(instance_id) + QStringLiteral("/logs"),
        {}, Expect::TEXT);
    return {a.op_result, QString::fromUtf8(a.body)};
}

// An answer with a missing, non-text or empty token still counts as a success but gives nullopt,
// so callers have to test both halves of the pair.
std::pair<OPResult, std::optional<QString>>
K8sConsoleClient::get_worker_token(const QString& instance_id) {
    const Answer a =
        call("POST",
             QStringLiteral("/api/v1/workers/") + encoded(instance_id) + QStringLiteral("/token"),
             json_options(QJsonObject{}), Expect::OBJECT);
    if (!a.op_result.success())
        return {a.op_result, std::nullopt};
    const QString token = a.doc.object().value(QStringLiteral("token")).toString();
    if (token.isEmpty())
        return {a.op_result, std::nullopt};
    return {a.op_result, token};
}

std::pair<OPResult, QList<std::shared_ptr<InstanceTemplate>>>
K8sConsoleClient::list_instance_templates(const QString& service_type) {
    const Answer a = call(
        "GET",
        with_query(QStringLiteral("/api/v1/instance-templates"), {{"service_type", service_type}}),
        {}, Expect::ARRAY);
    QList<std::shared_ptr<InstanceTemplate>> out;
    if (!a.op_result.success())
        return {a.op_result, out};
    for (const QJsonValue& value : a.doc.array()) {
        const QJsonObject o = value.toObject();
        auto t = std::make_shared<InstanceTemplate>();
        t->name = o.value(QStringLiteral("name")).toString();
        t->version = o.value(QStringLiteral("version")).toString();
        // Order stays unset unless the region sent a number, which keeps a real order of 0 apart
        // from none at all; the sort below relies on the difference.
        if (o.value(QStringLiteral("order")).isDouble())
            t->order = o.value(QStringLiteral("order")).toInt();
        t->description = o.value(QStringLiteral("description")).toString();
        t->instance_template_id = o.value(QStringLiteral("instance_template_id")).toString();
        t->is_gpu = o.value(QStringLiteral("is_gpu")).toBool();
        if (o.value(QStringLiteral("min_app_version")).isString())
            t->min_app_version = o.value(QStringLiteral("min_app_version")).toString();
        if (o.value(QStringLiteral("rec_app_version")).isString())
            t->rec_app_version = o.value(QStringLiteral("rec_app_version")).toString();
        t->notebook_flavour = o.value(QStringLiteral("notebook_flavour")).toString();
        out << t;
    }
    // Templates without an order go last, the rest by their order.
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
        // Orders 2, none and 1 compare as 2, INT_MAX and 1, which sorts them to 1, 2, none. The
        // sort is stable, so templates with equal or no order keep the sequence the region sent.
        return x->order.value_or(INT_MAX) < y->order.value_or(INT_MAX);
    });
    return {a.op_result, out};
}

std::pair<OPResult, QList<std::shared_ptr<CloudInstanceTypeDef>>>
K8sConsoleClient::list_instance_types() {
    const Answer a = call("GET", QStringLiteral("/api/v1/instance-types"), {}, Expect::ARRAY);
    QList<std::shared_ptr<CloudInstanceTypeDef>> out;
    if (!a.op_result.success())
        return {a.op_result, out};
    // The region's sequence is kept, and missing fields read as 0, false or empty text.
    for (const QJsonValue& value : a.doc.array()) {
        const QJsonObject o = value.toObject();
        auto t = std::make_shared<CloudInstanceTypeDef>();
        t->instance_type = o.value(QStringLiteral("instance_type")).toString();
        t->default_ = o.value(QStringLiteral("default")).toBool();
        t->cpu_cores = o.value(QStringLiteral("cpu_cores")).toDouble();
        t->memory_gb = o.value(QStringLiteral("memory_gb")).toDouble();
        t->gpu_cores = o.value(QStringLiteral("gpu_cores")).toDouble();
        t->distributed = o.value(QStringLiteral("distributed")).toBool();
        t->max_process_count = o.value(QStringLiteral("max_process_count")).toInt();
        out << t;
    }
    return {a.op_result, out};
}

// ---------------------------------------------------------------------------------------------
// Saved connections

std::pair<OPResult, QList<QVariantMap>> K8sConsoleClient::list_connections(const QString& kind) {
    const Answer a =
        call("GET", with_query(QStringLiteral("/api/v1/connections"), {{"kind", kind}}), {},
             Expect::ARRAY);
    if (!a.op_result.success())
        return {a.op_result, {}};
    return {a.op_result, maps_of(a.doc.array())};
}

std::pair<OPResult, QVariantMap> K8sConsoleClient::get_connection(const QString& conn_uuid) {
    const Answer a = call("GET", QStringLiteral("/api/v1/connections/") + encoded(conn_uuid), {},
                          Expect::OBJECT);
    return {a.op_result, a.doc.object().toVariantMap()};
}

// The uuid is empty after a failure, and also when a successful answer does not carry one as text.
std::pair<OPResult, QString>
K8sConsoleClient::create_connection(const ConnectionRecordOptions& options) {
    const Answer a = call("POST", QStringLiteral("/api/v1/connections"),
                          json_options(connection_body(options)), Expect::OBJECT);
    return {a.op_result, a.doc.object().value(QStringLiteral("uuid")).toString()};
}

OPResult K8sConsoleClient::update_connection(const QString& conn_uuid,
                                             const ConnectionRecordOptions& options) {
    return call("PUT", QStringLiteral("/api/v1/connections/") + encoded(conn_uuid),
                json_options(connection_body(options)), Expect::OBJECT)
        .op_result;
}

// The region has to answer with a JSON object even to a delete; call() reports any other body as a
// failure although the status was good.
OPResult K8sConsoleClient::delete_connection(const QString& conn_uuid) {
    return call("DELETE", QStringLiteral("/api/v1/connections/") + encoded(conn_uuid), {},
                Expect::OBJECT)
        .op_result;
}

// ---------------------------------------------------------------------------------------------
// Models

std::pair<OPResult, std::optional<QString>> K8sConsoleClient::get_model_token(qint64 model_id,
                                                                              bool upload) {
    const Answer a =
        call("POST", QStringLiteral("/api/v1/models/%1/token").arg(model_id),
             json_options(QJsonObject{{QStringLiteral("upload"), upload}}), Expect::OBJECT);
    if (!a.op_result.success())
        return {a.op_result, std::nullopt};
    const QJsonValue token = a.doc.object().value(QStringLiteral("token"));
    if (token.isNull() || token.isUndefined())
        return {success_result(), std::nullopt};
    if (!token.isString()) {
        // RegionAnswer::unreadable takes a whole response, but call() hands back only the body.
        // The response is rebuilt from that body with status 200 to stand for an answer that had
        // already passed as a success.
        HttpResponse response;
        response.status = 200;
        response.body = a.body;
        return {
            RegionAnswer::unreadable(host_url(), response, QStringLiteral("The token is not text")),
            std::nullopt};
    }
    return {success_result(), token.toString()};
}

// The flag is always written out as true or false and never omitted. The loop needs no test of the
// result because a failed call has an empty array; the same pattern recurs in the other list
// methods that go straight to the loop.
std::pair<OPResult, QList<ModelPrefix>>
K8sConsoleClient::get_model_prefixes(bool only_with_model_write_access) {
    const Answer a = call(
        "GET",
        QStringLiteral("/api/v1/model-prefixes?write_access=%1")
            .arg(only_with_model_write_access ? QStringLiteral("true") : QStringLiteral("false")),
        {}, Expect::ARRAY);
    QList<ModelPrefix> out;
    for (const QJsonValue& v : a.doc.array())
        out << ModelPrefix{v.toObject().value(QStringLiteral("prefix")).toString(),
                           v.toObject().value(QStringLiteral("key")).toString()};
    return {a.op_result, out};
}

std::pair<OPResult, QList<ModelMeta>> K8sConsoleClient::get_models(const QString& prefix_key) {
    const Answer a =
        call("GET", with_query(QStringLiteral("/api/v1/models"), {{"prefix_key", prefix_key}}), {},
             Expect::ARRAY);
    QList<ModelMeta> out;
    for (const QJsonValue& v : a.doc.array())
        out << model_of(v.toObject());
    return {a.op_result, out};
}

std::pair<OPResult, QList<ModelDeployment>> K8sConsoleClient::get_model_deployments() {
    const Answer a = call("GET", QStringLiteral("/api/v1/model-deployments"), {}, Expect::ARRAY);
    QList<ModelDeployment> out;
    for (const QJsonValue& v : a.doc.array())
        out << deployment_of(v.toObject());
    return {a.op_result, out};
}

// The id is 0 after a failure or when the answer has no number, so 0 must not be used as the id of
// a model.
std::pair<OPResult, qint64> K8sConsoleClient::create_model(const QString& name,
                                                           const QString& prefix_key) {
    const Answer a = call("POST", QStringLiteral("/api/v1/models"),
                          json_options(QJsonObject{{QStringLiteral("name"), name},
                                                   {QStringLiteral("prefix_key"), prefix_key}}),
                          Expect::OBJECT);
    return {a.op_result,
            static_cast<qint64>(a.doc.object().value(QStringLiteral("model_id")).toDouble())};
}

std::pair<OPResult, ModelMeta> K8sConsoleClient::get_model_by_id(qint64 model_id) {
    const Answer a =
        call("GET", QStringLiteral("/api/v1/models/%1").arg(model_id), {}, Expect::OBJECT);
    if (!a.op_result.success())
        return {a.op_result, {}};
    return {a.op_result, model_of(a.doc.object())};
}

std::pair<OPResult, ModelMetaVersion>
K8sConsoleClient::create_model_meta_version(qint64 model_id, const QString& deployment_key) {
    const Answer a =
        call("POST", QStringLiteral("/api/v1/models/%1/versions").arg(model_id),
             json_options(QJsonObject{{QStringLiteral("deployment_key"), deployment_key}}),
             Expect::OBJECT);
    // Returns before version_of sees an empty object, which would otherwise come back as a version
    // tagged "v0".
    if (!a.op_result.success())
        return {a.op_result, {}};
    return {a.op_result, version_of(a.doc.object())};
}

OPResult K8sConsoleClient::publish_model_meta_version(qint64 version_id) {
    return call("POST", QStringLiteral("/api/v1/model-versions/%1/publish").arg(version_id),
                json_options(QJsonObject{}), Expect::OBJECT)
        .op_result;
}

// ---------------------------------------------------------------------------------------------
// Apps

std::pair<OPResult, QList<AppPrefix>>
K8sConsoleClient::get_app_prefixes(bool only_with_model_write_access) {
    const Answer a = call(
        "GET",
        QStringLiteral("/api/v1/app-prefixes?write_access=%1")
            .arg(only_with_model_write_access ? QStringLiteral("true") : QStringLiteral("false")),
        {}, Expect::ARRAY);
    QList<AppPrefix> out;
    for (const QJsonValue& v : a.doc.array())
        out << AppPrefix{v.toObject().value(QStringLiteral("prefix")).toString(),
                         v.toObject().value(QStringLiteral("key")).toString()};
    return {a.op_result, out};
}

std::pair<OPResult, QList<AppMeta>> K8sConsoleClient::get_apps(const QString& prefix_key) {
    const Answer a =
        call("GET", with_query(QStringLiteral("/api/v1/apps"), {{"prefix_key", prefix_key}}), {},
             Expect::ARRAY);
    QList<AppMeta> out;
    for (const QJsonValue& v : a.doc.array()) {
        const QJsonObject o = v.toObject();
        AppMeta app;
        app.app_id = static_cast<qint64>(o.value(QStringLiteral("app_id")).toDouble());
        app.name = o.value(QStringLiteral("name")).toString();
        const QJsonObject prefix = o.value(QStringLiteral("app_prefix")).toObject();
        app.app_prefix = AppPrefix{prefix.value(QStringLiteral("prefix")).toString(),
                                   prefix.value(QStringLiteral("key")).toString()};
        // App versions carry just an id and a number; unlike version_of, nothing makes up a tag
        // here.
        for (const QJsonValue& ver : o.value(QStringLiteral("versions")).toArray())
            app.versions << AppMetaVersion{
                static_cast<qint64>(ver.toObject().value(QStringLiteral("id")).toDouble()),
                ver.toObject().value(QStringLiteral("version")).toInt()};
        out << app;
    }
    return {a.op_result, out};
}

// ---------------------------------------------------------------------------------------------
// Workflows and experiments

std::pair<OPResult, QList<WorkflowService>> K8sConsoleClient::get_workflow_services() {
    const Answer a = call("GET", QStringLiteral("/api/v1/workflow-services"), {}, Expect::ARRAY);
    if (!a.op_result.success())
        return {a.op_result, {}};
    QList<WorkflowService> services;
    for (const QJsonValue& value : a.doc.array()) {
        const QJsonObject obj = value.toObject();
        // One service without a text key fails the whole list instead of being skipped, because
        // deploy_workflow and get_dags address a service by that key. Name and url are optional
        // and read as empty text when absent.
        if (!value.isObject() || !obj.value(QStringLiteral("key")).isString()) {
            HttpResponse response;
            response.status = 200;
            response.body = a.body;
            return {RegionAnswer::unreadable(host_url(), response,
                                             QStringLiteral("A service without a key")),
                    {}};
        }
        services << WorkflowService{obj.value(QStringLiteral("key")).toString(),
                                    obj.value(QStringLiteral("name")).toString(),
                                    obj.value(QStringLiteral("url")).toString()};
    }
    return {a.op_result, services};
}

// Checks the destination here, before the archive is sent, so a bad one costs no upload. Only then
// is the zip posted as the raw body, with the destination as a query item whose slash is encoded.
OPResult K8sConsoleClient::deploy_workflow(const QString& workflow_service_key,
                                           const QString& destination,
                                           const QByteArray& zip_bytes) {
    // Splitting keeps empty parts, which is what exposes stray slashes: "ann/etl" gives two usable
    // parts and passes, "ann/" and "/etl" have an empty part, and "a/b/c" has three. "ann/.." and
    // a part with a backslash are refused by the loop, as either could be read as a step to
    // another folder.
    const QStringList parts = destination.split(QLatin1Char('/'));
    bool plain = parts.size() == 2;
    for (const QString& part : parts)
        plain = plain && !part.isEmpty() && part != QLatin1String("..") &&
                part != QLatin1String(".") && !part.contains(QLatin1Char('\\'));
    if (!plain)
        return failed(QStringLiteral("A workflow destination is \"<user name>/<key>\" with no "
                                     "\"..\" or empty part: ") +
                          destination,
                      {QStringLiteral("bad_destination")});
    return call("POST",
                with_query(QStringLiteral("/api/v1/workflow-services/") +
                               encoded(workflow_service_key) + QStringLiteral("/deploy"),
                           {{"destination", destination}}),
                HttpRequestOptions{.raw_body = zip_bytes, .content_type = "application/zip"},
                Expect::OBJECT)
        .op_result;
}

std::pair<OPResult, QList<WorkflowDag>>
K8sConsoleClient::get_dags(const QString& workflow_service_key) {
    const Answer a = call("GET",
                          QStringLiteral("/api/v1/workflow-services/") +
                              encoded(workflow_service_key) + QStringLiteral("/dags"),
                          {}, Expect::ARRAY);
    QList<WorkflowDag> out;
    for (const QJsonValue& v : a.doc.array())
        out << WorkflowDag{v.toObject().value(QStringLiteral("dag_id")).toString(),
                           v.toObject().value(QStringLiteral("description")).toString()};
    return {a.op_result, out};
}

std::pair<OPResult, QList<ExperimentService>> K8sConsoleClient::get_experiment_services() {
    const Answer a = call("GET", QStringLiteral("/api/v1/experiment-services"), {}, Expect::ARRAY);
    QList<ExperimentService> out;
    for (const QJsonValue& v : a.doc.array())
        out << ExperimentService{v.toObject().value(QStringLiteral("key")).toString(),
                                 v.toObject().value(QStringLiteral("name")).toString(),
                                 v.toObject().value(QStringLiteral("url")).toString()};
    return {a.op_result, out};
}

// The run map is sent as the body as it stands. Both ids are 0 after a failure, so the result has
// to be tested before they are used.
std::pair<OPResult, ExperimentRun>
K8sConsoleClient::log_experiment_run(const QString& experiment_service_key,
                                     const QVariantMap& run) {
    const Answer a = call("POST",
                          QStringLiteral("/api/v1/experiments/") + encoded(experiment_service_key) +
                              QStringLiteral("/runs"),
                          json_options(QJsonObject::fromVariantMap(run)), Expect::OBJECT);
    const QJsonObject o = a.doc.object();
    return {a.op_result,
            ExperimentRun{static_cast<qint64>(o.value(QStringLiteral("experiment_id")).toDouble()),
                          static_cast<qint64>(o.value(QStringLiteral("run_id")).toDouble())}};
}

// ---------------------------------------------------------------------------------------------
// AI assistants

std::pair<OPResult, QList<QVariantMap>> K8sConsoleClient::get_ai_assistants() {
    const Answer a = call("GET", QStringLiteral("/api/v1/ai/assistants"), {}, Expect::ARRAY);
    if (!a.op_result.success())
        return {a.op_result, {}};
    return {a.op_result, maps_of(a.doc.array())};
}

std::pair<OPResult, QStringList>
K8sConsoleClient::get_ai_assistant_models(const QString& assistant_name) {
    const Answer a = call("GET",
                          QStringLiteral("/api/v1/ai/assistants/") + encoded(assistant_name) +
                              QStringLiteral("/models"),
                          {}, Expect::ARRAY);
    QStringList out;
    for (const QJsonValue& v : a.doc.array())
        out << v.toString();
    return {a.op_result, out};
}

// The table name and the API token are added only when they are not empty, so their absence
// reaches the region as a missing field and not as an empty text.
std::pair<OPResult, AiCode> K8sConsoleClient::generate_code(const GenerateAiCodeOptions& options) {
    QJsonObject body{{QStringLiteral("assistant_key"), options.assistant_key},
                     {QStringLiteral("model"), options.model},
                     {QStringLiteral("query"), options.query},
                     {QStringLiteral("language"), options.language},
                     {QStringLiteral("columns"), QJsonArray::fromVariantList(options.columns)}};
    if (!options.sql_table_name.isEmpty())
        body.insert(QStringLiteral("sql_table_name"), options.sql_table_name);
    if (options.api_token && !options.api_token->isEmpty())
        body.insert(QStringLiteral("api_token"), *options.api_token);
    const Answer a =
        call("POST", QStringLiteral("/api/v1/ai/generate"), json_options(body), Expect::OBJECT);
    if (!a.op_result.success())
        return {a.op_result, {}};
    const QJsonObject o = a.doc.object();
    AiCode code{o.value(QStringLiteral("code")).toString(), std::nullopt};
    // The token for the next request is set only when the answer holds text; null or a missing
    // field leaves it at nullopt, which callers can tell from an empty string.
    if (o.value(QStringLiteral("next_token")).isString())
        code.next_token = o.value(QStringLiteral("next_token")).toString();
    return {a.op_result, code};
}

// Logs in with the credentials held by tokens, then proves the new login by asking for the cluster
// definition. k8s_config is an output that is replaced before this second step, so it is already
// set when the returned result is a failure; callers must test the result before keeping it.
OPResult sign_in_to_region(K8sTokenManager& tokens, const QString& host_url, const QString& email,
                           K8sConfigPtr& k8s_config) {
    const K8sToken token = tokens.login_with_credentials();
    k8s_config = std::make_shared<K8sConfig>(K8sConfigInit{.host_url = host_url,
                                                           .email = email,
                                                           .refresh_token = token.refresh_token,
                                                           .username = token.username});
    const QString k8s = QStringLiteral("k8s");
    // The temporary region shares the k8s_config pointer, so when the client renews its access
    // token, call() writes the replacing refresh token into the very object the caller receives.
    // The region needs names to be built, and the real ones arrive only with the definition.
    K8sConsoleClient client(std::make_shared<K8sRegion>(
        k8s_config, K8sRegionNames{.name = k8s, .long_name = k8s, .short_name = k8s}));
    auto [result, definition] = client.get_cluster_definition();
    if (result.success()) {
        k8s_config->set_cluster_name(definition.name);
        k8s_config->set_region_name(definition.region_name);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Model tokens of the desktop's own runs

namespace {

QString origin_of(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(port);
}

} // namespace

// Finds the region that serves service_url and asks it for a token for the model. The answer holds
// either a token or a message for the user. The first region with the same origin decides: every
// path after the match returns, so later regions are not tried.
ModelTokenAnswer region_model_token_for(const QString& service_url, const QVariant& model_id) {
    const QUrl url(service_url, QUrl::StrictMode);
    const QString where = url.isValid() && !url.host().isEmpty()
                              ? url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath |
                                             QUrl::RemoveQuery | QUrl::RemoveFragment)
                                    .toString()
                              : QStringLiteral("of the model service");
    // Prepared up front because three cases share it: an unusable address, a matching region
    // without a refresh token, and no matching region.
    const QString log_in =
        QStringLiteral("Log in to the region at %1 to predict with its model service: the "
                       "step asks that region for a new model token with your login each "
                       "time it runs.")
            .arg(where);
    if (!url.isValid() || url.host().isEmpty())
        return {std::nullopt, log_in};
    for (const K8sRegionPtr& region : CloudRegions::get_k8s_regions()) {
        const K8sConfigPtr config = region ? region->k8s_config() : nullptr;
        // Comparing origins and not whole addresses lets a service under any path of the region
        // match, while another port or scheme on the same host does not. A region without a login
        // is passed over.
        if (!config || origin_of(QUrl(config->host_url())) != origin_of(url))
            continue;
        if (config->refresh_token().isEmpty())
            return {std::nullopt, log_in};
        // The variant goes through text, so the number 42 and the string "42" both give 42, while
        // an empty value or a name leaves numeric false.
        bool numeric = false;
        const qint64 id = model_id.toString().toLongLong(&numeric);
        // The model's text is cut to 100 characters to keep the message readable. Both values are
        // given to one arg() call, which fills them in together, so a percent sign in the model's
        // text is not taken for a placeholder.
        if (!numeric)
            return {std::nullopt, QStringLiteral("The step names no model of the region at %1 "
                                                 "(its model is \"%2\")")
                                      .arg(where, model_id.toString().left(100))};
        // A client is made for this one request. If it has to renew the access token, call()
        // stores the new refresh token in the region's login, so the next run starts from a
        // current one. The pair is held by value and outlives the client.
        auto [result, token] = K8sConsoleClient(region).get_model_token(id);
        if (result.success() && token && !token->isEmpty())
            return {*token, {}};
        // A success without a token has no error text of its own, so the message supplies one;
        // otherwise the region's own msg is quoted.
        return {std::nullopt,
                QStringLiteral("The region at %1 gave no token for model %2 (%3). Log in to the "
                               "region again to predict with its model service.")
                    .arg(where)
                    .arg(id)
                    .arg(result.success() ? QStringLiteral("its answer held none") : result.msg)};
    }
    return {std::nullopt, log_in};
}

// Hands region_model_token_for to StepRunner as its source of model tokens. Call it before the
// runs that need such tokens.
void install_region_model_tokens() {
    StepRunner::set_model_token_source(region_model_token_for);
}

} // namespace quorvancore
