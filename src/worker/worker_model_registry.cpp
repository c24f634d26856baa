// SPDX-License-Identifier: GPL-3.0-or-later
// Registry lookups run the engine package's registry module; files are read only from under the
// home's models folder, so neither a URI nor a path can reach another file of the machine.
#include "worker/worker_model_registry.h"

#include "worker/worker_deploy.h"

#include "sdk/cloud/tracking_page.h"
#include "sdk/core/core_def.h"
#include "sdk/core/remote_io.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"

#include <functional>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUrl>

namespace py = pybind11;

namespace quorvancore {

namespace {

WorkerProcess::Outgoing meta_fail(const QString& details) {
    return {OPResult({.error = true,
                      .msg = QStringLiteral("Could not get the model's information"),
                      .details = details})};
}

QString models_root(const WorkerHome& home) {
    // The trailing slash makes prefix tests compare whole folder names, so a sibling folder whose
    // name merely begins the same does not match. Callers compare canonical paths with it, so a
    // models folder that is itself a link to elsewhere matches nothing.
    return QDir::cleanPath(home.real_home() + QLatin1Char('/') + CoreDef::MODELS_DIR) +
           QLatin1Char('/');
}

// The real folder of a virtual model folder, when it lies under the models folder.
std::optional<QString> model_folder(const WorkerHome& home, const QString& virtual_dir) {
    // resolve() also accepts paths that do not exist yet, while canonicalPath() is empty for them,
    // so a missing folder gives nullopt here.
    const std::optional<QString> real = home.resolve(virtual_dir);
    if (!real)
        return std::nullopt;
    const QString clean = QDir(*real).canonicalPath();
    // The slash is added for the comparison only. It lets the models folder itself pass, and the
    // returned path has none.
    if (clean.isEmpty() || !QString(clean + QLatin1Char('/')).startsWith(models_root(home)))
        return std::nullopt;
    return clean;
}

// Runs one function of the registry module under the engine's lock and gives its answer as JSON;
// a RegistryError becomes `error`.
QJsonValue call_registry(const char* name, const std::function<py::tuple()>& args, QString* error) {
    // `args` is a function rather than a finished tuple because Python objects may be created only
    // while the interpreter is held, which is inside run(). The result leaves as JSON text for the
    // same reason.
    QByteArray text;
    Engine::instance().run([&] {
        py::module_ registry = py::module_::import("quorvancore.model_registry");
        try {
            py::object out = registry.attr(name)(*args());
            text = QByteArray::fromStdString(
                py::module_::import("json").attr("dumps")(out).cast<std::string>());
        } catch (py::error_already_set& e) {
            // Only the registry's own errors become a message for the caller; any other Python
            // exception is thrown on. `error` is left untouched on success, so callers test it
            // before they use the value.
            if (!e.matches(registry.attr("RegistryError")))
                throw;
            *error = QString::fromStdString(py::str(e.value()).cast<std::string>());
        }
    });
    // QJsonDocument takes only an array or object at the top, so the text is wrapped: "null" is
    // parsed as "[null]" and the first element taken. After an error the text is empty, "[]" has
    // no first element, and the value is undefined.
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

} // namespace

// A model is named by a URI, looked up in the registry, or by the path of its JSON file. Both ways
// end in a `folder` and a `conf_path`, which the rest of the function reads alike.
WorkerProcess::Outgoing get_model_meta_request(const WorkerProcess::Incoming& in,
                                               const WorkerHome& home) {
    const QJsonValue uri_value = in.body.value(QStringLiteral("model_uri"));
    const QJsonValue path_value = in.body.value(QStringLiteral("model_json_path"));
    QString folder, conf_path;
    // The URI wins when both are given; a blank one counts as absent and leaves the choice to the
    // path.
    if (uri_value.isString() && !uri_value.toString().trimmed().isEmpty()) {
        QString error;
        const QString uri = uri_value.toString();
        const QJsonValue found = call_registry(
            "resolve",
            [&] { return py::make_tuple(home.real_home().toStdString(), uri.toStdString()); },
            &error);
        if (!error.isEmpty())
            return meta_fail(error);
        const QString dir = found.toObject().value(QStringLiteral("model_dir")).toString();
        // The folder the registry names is checked like one from a request. An answer without
        // "model_dir" gives "", which resolves to the home itself and is refused as outside the
        // models folder.
        const std::optional<QString> real = model_folder(home, dir);
        if (!real)
            return meta_fail(QStringLiteral("The model's folder is not in this Worker's "
                                            "models folder: ") +
                             dir);
        folder = *real;
        conf_path = folder + QLatin1Char('/') + CoreDef::MODEL_CONF_JSON_FILE_NAME;
    } else if (path_value.isString() && !path_value.toString().trimmed().isEmpty()) {
        const QString path = path_value.toString().trimmed();
        const std::optional<QString> real = home.resolve(path);
        // An empty `clean` covers both a path outside the home and a file that does not exist, so
        // the two get the same message. The test is on the canonical path, after links are
        // followed.
        const QString clean = real ? QFileInfo(*real).canonicalFilePath() : QString();
        if (clean.isEmpty() || !clean.startsWith(models_root(home)))
            return meta_fail(QStringLiteral("Model files are read only from this Worker's "
                                            "models folder: ") +
                             path);
        conf_path = clean;
        // The preparation file is looked for beside the JSON file that was named, whatever that
        // file is called.
        folder = QFileInfo(clean).absolutePath();
    } else {
        return meta_fail(QStringLiteral("Give a model URI or the path of a model .json file"));
    }
    QFile file(conf_path);
    // Messages name the path as the desktop knows it, through to_virtual(), and not the real one.
    if (!file.open(QIODevice::ReadOnly))
        return meta_fail(QStringLiteral("The model has no configuration file: ") +
                         home.to_virtual(conf_path));
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    // An array parses without error too, so the object test is needed as well.
    if (parse.error != QJsonParseError::NoError || !doc.isObject())
        return meta_fail(QStringLiteral("The model's configuration is not a JSON object: ") +
                         home.to_virtual(conf_path));
    // The configuration travels as a string holding compact JSON, not as a nested object, so the
    // receiver has to parse it once more.
    QJsonObject body{{"model_conf_json", QString::fromUtf8(doc.toJson(QJsonDocument::Compact))}};
    // This file is optional: without it the key is left out and the request still succeeds. Base64
    // carries its bytes unchanged through a JSON string.
    QFile ws(folder + QLatin1Char('/') + MODEL_PREPARE_WS_FILE);
    if (ws.open(QIODevice::ReadOnly))
        body.insert(QStringLiteral("prepare_ws_b64"), QString::fromLatin1(ws.readAll().toBase64()));
    return {OPResult({.success = true, .msg = QStringLiteral("Model information")}), body};
}

WorkerProcess::Outgoing search_models_request(const WorkerProcess::Incoming& in,
                                              const WorkerHome& home) {
    const QByteArray encoded =
        in.body.value(QStringLiteral("filter_string_b64")).toString().toLatin1();
    // Strict decoding turns a malformed filter into an error instead of a search for whatever
    // could be decoded. A missing field decodes to an empty filter, which is passed on.
    const auto decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {OPResult({.error = true,
                          .msg = QStringLiteral("Could not search models"),
                          .details = QStringLiteral("The filter is not Base64 text")})};
    const QString filter = QString::fromUtf8(*decoded);
    // 100 applies when the field is missing or is not a whole number.
    const int max_results = in.body.value(QStringLiteral("max_results")).toInt(100);
    QString error;
    const QJsonValue found = call_registry(
        "search",
        [&] {
            return py::make_tuple(home.real_home().toStdString(), filter.toStdString(),
                                  max_results);
        },
        &error);
    // Has to come before `found` is read: after an error it is undefined, and would pass for an
    // empty list of results.
    if (!error.isEmpty())
        return {OPResult(
            {.error = true, .msg = QStringLiteral("Could not search models"), .details = error})};
    const QJsonArray rows = found.toArray();
    // The number is that of the rows returned, so it does not tell whether more models matched
    // than were asked for.
    return {OPResult({.success = true, .msg = QStringLiteral("Found %1 models").arg(rows.size())}),
            {{"model_search_results", QJsonObject{{"results", rows}}}}};
}

namespace {

// Builds a whole response. `extra` is placed among the headers as it is, so it must consist of
// complete lines, each ending in "\r\n". A status other than 200 and 404 gets the reason "Bad
// Request".
QByteArray http(int status, const QByteArray& type, const QByteArray& body,
                const QByteArray& extra = {}) {
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
    // The length counts the bytes of the encoded body, not its characters. Each response announces
    // that the connection closes after it.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n" + extra +
           "Connection: close\r\n\r\n" + body;
}

// A missing, unreadable or malformed file gives an empty object, so the page shows empty lists
// instead of failing. log_internal is stricter with the same store because it writes it back.
QJsonObject read_json_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

TrackingPageServer::TrackingPageServer(WorkerHome home) : home_(std::move(home)) {}

QByteArray TrackingPageServer::answer(const QByteArray& method, const QByteArray& path) const {
    if (method != "GET")
        return http(400, "text/plain", "Only GET is served");
    // Drops the query, so "/api/tracking?x=1" is routed as "/api/tracking". Without a "?"
    // indexOf() gives -1 and the whole path is kept.
    const QByteArray route = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
    // The page gets a relative address for its data, which the browser resolves against the
    // address it loaded the page from.
    if (route == "/" || route == "/index.html")
        return http(
            200, "text/html; charset=utf-8", tracking_page::html(QStringLiteral("api/tracking")),
            "Content-Security-Policy: " + tracking_page::content_security_policy() + "\r\n");
    if (route == "/api/tracking") {
        // Both files are read again for each request, so the page shows runs and models added
        // since the last one without a restart.
        const QJsonObject store = read_json_file(tracking_store_path(home_));
        // The registry keeps versions by model name; the page lists models with their versions.
        QJsonArray models;
        const QJsonObject registry =
            read_json_file(home_.real_home() + QStringLiteral("/.quorvan/model_registry.json"))
                .value(QStringLiteral("models"))
                .toObject();
        for (auto it = registry.begin(); it != registry.end(); ++it) {
            QJsonArray versions;
            // Only three fields of a version are passed on, with "model_dir" renamed to "source";
            // anything else in the registry's entry stays out of the answer.
            for (const QJsonValue& v : it.value().toArray()) {
                const QJsonObject entry = v.toObject();
                versions.append(QJsonObject{{"version", entry.value(QStringLiteral("version"))},
                                            {"stage", entry.value(QStringLiteral("stage"))},
                                            {"source", entry.value(QStringLiteral("model_dir"))}});
            }
            models.append(QJsonObject{{"name", it.key()}, {"versions", versions}});
        }
        // toArray() gives an empty array for a missing key, so the page gets all three lists even
        // before the first run is logged.
        const QJsonObject out{{"experiments", store.value(QStringLiteral("experiments")).toArray()},
                              {"runs", store.value(QStringLiteral("runs")).toArray()},
                              {"models", models}};
        return http(200, "application/json", QJsonDocument(out).toJson(QJsonDocument::Compact));
    }
    return http(404, "text/plain", "Not found");
}

// Shared by log_internal, which writes the store, and the tracking page, which reads it, so both
// use the same file.
QString tracking_store_path(const WorkerHome& home) {
    return home.real_home() + QStringLiteral("/.quorvan/tracking.json");
}

namespace {

struct RunRecord {
    QJsonObject params;
    QJsonObject metrics;
    QString model_uri;
};

// Adds the runs to the worker's own store; gives (experiment id, parent run id).
std::pair<QString, QString> log_internal(const WorkerHome& home, const QString& experiment_name,
                                         const RunRecord& parent, const RunRecord& child) {
    const QString path = tracking_store_path(home);
    QJsonObject store;
    QFile in(path);
    // A missing file just means nothing was logged yet. One that exists but cannot be read or
    // parsed stops the logging, since going on with an empty store would overwrite the earlier
    // runs.
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly))
            throw ValueError(QStringLiteral("The Worker's tracking store cannot be read"));
        const QJsonDocument doc = QJsonDocument::fromJson(in.readAll());
        if (!doc.isObject())
            throw ValueError(QStringLiteral("The Worker's tracking store is damaged"));
        store = doc.object();
    }
    QJsonArray experiments = store.value(QStringLiteral("experiments")).toArray();
    QJsonArray runs = store.value(QStringLiteral("runs")).toArray();
    // 0 stands for "not found", which works because ids given here start at 1.
    qint64 experiment_id = 0, last_id = 0;
    for (const QJsonValue& e : experiments) {
        const qint64 id = e.toObject().value(QStringLiteral("id")).toInteger();
        last_id = std::max(last_id, id);
        if (e.toObject().value(QStringLiteral("name")).toString() == experiment_name)
            experiment_id = id;
    }
    if (experiment_id == 0) {
        // One above the highest id in use, not the count: with experiments 1 and 4, a new name
        // gets 5.
        experiment_id = last_id + 1;
        experiments.append(QJsonObject{{"id", experiment_id}, {"name", experiment_name}});
    }
    qint64 run_id = 0;
    // Run ids are counted across all experiments. If the highest is 7, the parent becomes 8 and
    // the child 9.
    for (const QJsonValue& r : runs)
        run_id = std::max(run_id, r.toObject().value(QStringLiteral("id")).toInteger());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 parent_id = ++run_id;
    // Both records get the same experiment and start time; only the id, the content and the link
    // to a parent differ.
    const auto record = [&](qint64 id, const RunRecord& r, const QJsonValue& parent_run) {
        return QJsonObject{
            {"id", id},           {"experiment_id", experiment_id}, {"parent_run_id", parent_run},
            {"params", r.params}, {"metrics", r.metrics},           {"model_uri", r.model_uri},
            {"start_time", now}};
    };
    // The null parent marks a top-level run; the child that follows names this run's id.
    runs.append(record(parent_id, parent, QJsonValue()));
    runs.append(record(++run_id, child, parent_id));
    // The arrays are copies, so they have to be put back into the store. Its other keys are kept
    // as they were read.
    store.insert(QStringLiteral("experiments"), experiments);
    store.insert(QStringLiteral("runs"), runs);
    // QSaveFile does not create folders, so the store's folder must exist before it is opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    // The new content replaces the old file only on commit, so a failed write leaves the previous
    // store whole. Both runs go in with the same commit.
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(QJsonDocument(store).toJson(QJsonDocument::Compact)) < 0 || !out.commit())
        throw ValueError(QStringLiteral("The Worker's tracking store cannot be written"));
    // Leaves the store readable and writable by its owner alone.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {QString::number(experiment_id), QString::number(parent_id)};
}

// Posts one run to the region's experiment service; gives (experiment id, run id).
std::pair<QString, QString> post_region_run(const QString& service_key,
                                            const QString& experiment_name, const RunRecord& run,
                                            const std::optional<qint64>& parent) {
    // The address and the credential are looked up for each post, so a change between two posts
    // takes effect. Without either of them nothing is sent.
    const QString region_url = qEnvironmentVariable(REGION_URL_ENV);
    const QString credential = WorkerCredential::current();
    if (region_url.isEmpty() || credential.isEmpty())
        throw ValueError(QStringLiteral("This Worker does not know its region"));
    QJsonObject body{{"experiment_name", experiment_name},
                     {"params", run.params},
                     {"metrics", run.metrics},
                     {"model_uri", run.model_uri}};
    // The key is left out for a top-level run, where the Worker's own store writes a null instead.
    if (parent)
        body.insert(QStringLiteral("parent_run_id"), *parent);
    // Encoding keeps the service key a single path segment: "a/b" becomes "a%2Fb" and cannot
    // change the route.
    const QUrl url = HttpJsonClient::join(
        region_url, QStringLiteral("/api/v1/experiments/") +
                        QString::fromLatin1(QUrl::toPercentEncoding(service_key)) +
                        QStringLiteral("/runs"));
    const HttpResponse r = HttpJsonClient().request(
        "POST", url, {.bearer_token = credential, .json_body = QJsonDocument(body)});
    if (!r.reached())
        throw ValueError(QStringLiteral("The region could not be reached: ") + r.network_error);
    const auto doc = r.json();
    // A body that is not a JSON object, such as a proxy's error page, is treated as an empty
    // answer, so the code below needs no further checks.
    const QJsonObject answer = doc && doc->isObject() ? doc->object() : QJsonObject();
    if (!r.ok()) {
        // The region's own message is preferred; without one the status stands in, as in "HTTP
        // 502".
        const QString why = answer.value(QStringLiteral("message")).toString();
        throw ValueError(why.isEmpty() ? QStringLiteral("HTTP %1").arg(r.status) : why);
    }
    // The region gives numeric ids, while callers take text as from log_internal; a missing id
    // reads as "0".
    return {QString::number(answer.value(QStringLiteral("experiment_id")).toInteger()),
            QString::number(answer.value(QStringLiteral("run_id")).toInteger())};
}

} // namespace

// Logs a parent run and a child run for the model described by `conf`. Returns empty text on
// success and the reason on an Error, so the caller can carry on without the log; other exceptions
// pass through.
QString log_model_runs(QJsonObject& conf, const WorkerHome& home) {
    const QString key = conf.value(QStringLiteral("log_experiment_service_key")).toString();
    QString name = conf.value(QStringLiteral("log_exp_name")).toString();
    // Without an experiment name the runs are filed under the model's name, so later logs of that
    // model share an experiment.
    if (name.isEmpty())
        name = conf.value(QStringLiteral("model_name")).toString();
    QJsonObject metrics;
    // A score that is missing or not a number is left out, so it does not appear as a zero.
    if (conf.value(QStringLiteral("score")).isDouble())
        metrics.insert(QStringLiteral("score"), conf.value(QStringLiteral("score")));
    const QString model_dir = conf.value(QStringLiteral("model_dir")).toString();
    // The parent describes the task and who ran it, the child only the final model. Both carry the
    // same metrics and model folder.
    const RunRecord parent{QJsonObject{{"model_name", conf.value(QStringLiteral("model_name"))},
                                       {"problem_type", conf.value(QStringLiteral("problem_type"))},
                                       {"target", conf.value(QStringLiteral("target"))},
                                       {"User", conf.value(QStringLiteral("user_name"))}},
                           metrics, model_dir};
    const RunRecord child{QJsonObject{{"final_model", conf.value(QStringLiteral("final_model"))}},
                          metrics, model_dir};
    try {
        std::pair<QString, QString> ids;
        // No service key means the Worker's own store, which takes both runs in one call. The
        // region takes one run per post, so the parent goes first and its returned id links the
        // child.
        if (key.isEmpty()) {
            ids = log_internal(home, name, parent, child);
        } else {
            ids = post_region_run(key, name, parent, std::nullopt);
            post_region_run(key, name, child, ids.second.toLongLong());
        }
        // Reached only when both runs are logged, so after an Error `conf` carries no new ids.
        conf.insert(QStringLiteral("log_exp_id"), ids.first);
        conf.insert(QStringLiteral("log_exp_full_parent_run_id"), ids.second);
    } catch (const Error& e) {
        return e.text;
    }
    return {};
}

} // namespace quorvancore
