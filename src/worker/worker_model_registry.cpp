// SPDX-License-Identifier: GPL-3.0-or-later
// Registry lookups run the engine package's registry module; files are read only from under the
// home's models folder, so neither a URI nor a path can reach another file of the machine.
#include "worker/worker_model_registry.h"

#include "worker/worker_deploy.h"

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
#include <QTcpServer>
#include <QTcpSocket>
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
    return QDir::cleanPath(home.real_home() + QLatin1Char('/') + CoreDef::MODELS_DIR) +
           QLatin1Char('/');
}

// The real folder of a virtual model folder, when it lies under the models folder.
std::optional<QString> model_folder(const WorkerHome& home, const QString& virtual_dir) {
    const std::optional<QString> real = home.resolve(virtual_dir);
    if (!real)
        return std::nullopt;
    const QString clean = QDir(*real).canonicalPath();
    if (clean.isEmpty() || !QString(clean + QLatin1Char('/')).startsWith(models_root(home)))
        return std::nullopt;
    return clean;
}

// Runs one function of the registry module under the engine's lock and gives its answer as JSON;
// a RegistryError becomes `error`.
QJsonValue call_registry(const char* name, const std::function<py::tuple()>& args, QString* error) {
    QByteArray text;
    Engine::instance().run([&] {
        py::module_ registry = py::module_::import("quorvancore.model_registry");
        try {
            py::object out = registry.attr(name)(*args());
            text = QByteArray::fromStdString(
                py::module_::import("json").attr("dumps")(out).cast<std::string>());
        } catch (py::error_already_set& e) {
            if (!e.matches(registry.attr("RegistryError")))
                throw;
            *error = QString::fromStdString(py::str(e.value()).cast<std::string>());
        }
    });
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

} // namespace

WorkerProcess::Outgoing get_model_meta_request(const WorkerProcess::Incoming& in,
                                               const WorkerHome& home) {
    const QJsonValue uri_value = in.body.value(QStringLiteral("model_uri"));
    const QJsonValue path_value = in.body.value(QStringLiteral("model_json_path"));
    QString folder, conf_path;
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
        const std::optional<QString> real = model_folder(home, dir);
        if (!real)
            return meta_fail(QStringLiteral("The registered folder is not in this Worker's "
                                            "models folder: ") +
                             dir);
        folder = *real;
        conf_path = folder + QLatin1Char('/') + CoreDef::MODEL_CONF_JSON_FILE_NAME;
    } else if (path_value.isString() && !path_value.toString().trimmed().isEmpty()) {
        const QString path = path_value.toString().trimmed();
        const std::optional<QString> real = home.resolve(path);
        const QString clean = real ? QFileInfo(*real).canonicalFilePath() : QString();
        if (clean.isEmpty() || !clean.startsWith(models_root(home)))
            return meta_fail(QStringLiteral("Model files are read only from this Worker's "
                                            "models folder: ") +
                             path);
        conf_path = clean;
        folder = QFileInfo(clean).absolutePath();
    } else {
        return meta_fail(QStringLiteral("Give a model URI or the path of a model .json file"));
    }
    QFile file(conf_path);
    if (!file.open(QIODevice::ReadOnly))
        return meta_fail(QStringLiteral("The model has no configuration file: ") +
                         home.to_virtual(conf_path));
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject())
        return meta_fail(QStringLiteral("The model's configuration is not a JSON object: ") +
                         home.to_virtual(conf_path));
    QJsonObject body{{"model_conf_json", QString::fromUtf8(doc.toJson(QJsonDocument::Compact))}};
    QFile ws(folder + QLatin1Char('/') + MODEL_PREPARE_WS_FILE);
    if (ws.open(QIODevice::ReadOnly))
        body.insert(QStringLiteral("prepare_ws_b64"), QString::fromLatin1(ws.readAll().toBase64()));
    return {OPResult({.success = true, .msg = QStringLiteral("Model information")}), body};
}

WorkerProcess::Outgoing search_models_request(const WorkerProcess::Incoming& in,
                                              const WorkerHome& home) {
    const QByteArray encoded =
        in.body.value(QStringLiteral("filter_string_b64")).toString().toLatin1();
    const auto decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {OPResult({.error = true,
                          .msg = QStringLiteral("Could not search models"),
                          .details = QStringLiteral("The filter is not Base64 text")})};
    const QString filter = QString::fromUtf8(*decoded);
    const int max_results = in.body.value(QStringLiteral("max_results")).toInt(100);
    QString error;
    const QJsonValue found = call_registry(
        "search",
        [&] {
            return py::make_tuple(home.real_home().toStdString(), filter.toStdString(),
                                  max_results);
        },
        &error);
    if (!error.isEmpty())
        return {OPResult(
            {.error = true, .msg = QStringLiteral("Could not search models"), .details = error})};
    const QJsonArray rows = found.toArray();
    return {OPResult({.success = true, .msg = QStringLiteral("Found %1 models").arg(rows.size())}),
            {{"model_search_results", QJsonObject{{"results", rows}}}}};
}

namespace {

const char* const TRACKING_PAGE = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tracking</title>
<style>body{font-family:sans-serif;margin:16px}table{border-collapse:collapse}
td,th{border:1px solid #999;padding:3px 8px;text-align:left}.child td:first-child{padding-left:24px}
nav a{margin-right:12px}</style></head>
<body><nav><a href="#/experiments">Experiments</a><a href="#/models">Models</a></nav>
<h1 id="title"></h1><div id="view"></div>
<script>
function cell(row, text) { const td = document.createElement('td'); td.textContent = text; row.appendChild(td); }
function table(heads) { const t = document.createElement('table'); const r = t.insertRow(); for (const h of heads) { const th = document.createElement('th'); th.textContent = h; r.appendChild(th); } return t; }
function show(data) {
  const hash = decodeURIComponent(location.hash || '#/experiments');
  const view = document.getElementById('view'); view.textContent = '';
  const title = document.getElementById('title');
  if (hash.startsWith('#/models')) {
    title.textContent = 'Registered models';
    const t = table(['Model', 'Version', 'Stage', 'Folder']);
    for (const [name, versions] of Object.entries(data.models || {}))
      for (const v of versions) { const r = t.insertRow(); cell(r, name); cell(r, String(v.version)); cell(r, v.stage || ''); cell(r, v.model_dir || ''); }
    view.appendChild(t); return;
  }
  const m = hash.match(/^#\/experiments\/([^?]+)/);
  const expanded = (hash.match(/runsExpanded\[([^\]]+)\]=true/) || [])[1];
  if (!m) {
    title.textContent = 'Experiments';
    const t = table(['Id', 'Name']);
    for (const e of data.experiments || []) { const r = t.insertRow(); cell(r, String(e.id)); cell(r, e.name); }
    view.appendChild(t); return;
  }
  const exp = (data.experiments || []).find(e => String(e.id) === m[1]);
  title.textContent = exp ? exp.name : 'No experiment ' + m[1];
  const runs = (data.runs || []).filter(r => String(r.experiment_id) === m[1]).sort((a, b) => b.start_time - a.start_time);
  const t = table(['Run', 'User', 'Model', 'Score']);
  for (const run of runs.filter(r => r.parent_run_id == null)) {
    const r = t.insertRow(); cell(r, String(run.id)); cell(r, (run.params || {}).User || ''); cell(r, (run.params || {}).model_name || ''); cell(r, String((run.metrics || {}).score ?? ''));
    if (String(run.id) === expanded)
      for (const c of runs.filter(x => x.parent_run_id === run.id)) { const cr = t.insertRow(); cr.className = 'child'; cell(cr, String(c.id)); cell(cr, ''); cell(cr, (c.params || {}).final_model || ''); cell(cr, String((c.metrics || {}).score ?? '')); }
  }
  view.appendChild(t);
}
function load() { fetch('api/tracking').then(r => r.json()).then(show); }
window.addEventListener('hashchange', load); load();
</script></body></html>
)HTML";

QByteArray http(int status, const QByteArray& type, const QByteArray& body) {
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

QJsonObject read_json_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

TrackingPageServer::TrackingPageServer(WorkerHome home, QObject* parent)
    : QObject(parent), home_(std::move(home)) {}

TrackingPageServer::~TrackingPageServer() = default;

quint16 TrackingPageServer::start() {
    if (server_)
        return server_->serverPort();
    server_ = new QTcpServer(this);
    if (!server_->listen(QHostAddress::LocalHost, 0))
        return 0;
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // One request per connection; its line is all that is read.
                if (!socket->canReadLine())
                    return;
                const QList<QByteArray> line = socket->readLine(8192).trimmed().split(' ');
                socket->write(answer(line.value(0), line.value(1)));
                socket->disconnectFromHost();
            });
        }
    });
    return server_->serverPort();
}

QByteArray TrackingPageServer::answer(const QByteArray& method, const QByteArray& path) const {
    if (method != "GET")
        return http(400, "text/plain", "Only GET is served");
    const QByteArray route = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
    if (route == "/" || route == "/index.html")
        return http(200, "text/html; charset=utf-8", TRACKING_PAGE);
    if (route == "/api/tracking") {
        QJsonObject out = read_json_file(tracking_store_path(home_));
        out.insert(
            QStringLiteral("models"),
            read_json_file(home_.real_home() + QStringLiteral("/.quorvan/model_registry.json"))
                .value(QStringLiteral("models")));
        return http(200, "application/json", QJsonDocument(out).toJson(QJsonDocument::Compact));
    }
    return http(404, "text/plain", "Not found");
}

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
    qint64 experiment_id = 0, last_id = 0;
    for (const QJsonValue& e : experiments) {
        const qint64 id = e.toObject().value(QStringLiteral("id")).toInteger();
        last_id = std::max(last_id, id);
        if (e.toObject().value(QStringLiteral("name")).toString() == experiment_name)
            experiment_id = id;
    }
    if (experiment_id == 0) {
        experiment_id = last_id + 1;
        experiments.append(QJsonObject{{"id", experiment_id}, {"name", experiment_name}});
    }
    qint64 run_id = 0;
    for (const QJsonValue& r : runs)
        run_id = std::max(run_id, r.toObject().value(QStringLiteral("id")).toInteger());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 parent_id = ++run_id;
    const auto record = [&](qint64 id, const RunRecord& r, const QJsonValue& parent_run) {
        return QJsonObject{
            {"id", id},           {"experiment_id", experiment_id}, {"parent_run_id", parent_run},
            {"params", r.params}, {"metrics", r.metrics},           {"model_uri", r.model_uri},
            {"start_time", now}};
    };
    runs.append(record(parent_id, parent, QJsonValue()));
    runs.append(record(++run_id, child, parent_id));
    store.insert(QStringLiteral("experiments"), experiments);
    store.insert(QStringLiteral("runs"), runs);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(QJsonDocument(store).toJson(QJsonDocument::Compact)) < 0 || !out.commit())
        throw ValueError(QStringLiteral("The Worker's tracking store cannot be written"));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {QString::number(experiment_id), QString::number(parent_id)};
}

// Posts one run to the region's experiment service; gives (experiment id, run id).
std::pair<QString, QString> post_region_run(const QString& service_key,
                                            const QString& experiment_name, const RunRecord& run,
                                            const std::optional<qint64>& parent) {
    const QString region_url = qEnvironmentVariable(REGION_URL_ENV);
    const QString credential = qEnvironmentVariable(WORKER_CREDENTIAL_ENV);
    if (region_url.isEmpty() || credential.isEmpty())
        throw ValueError(QStringLiteral("This Worker does not know its region"));
    QJsonObject body{{"experiment_name", experiment_name},
                     {"params", run.params},
                     {"metrics", run.metrics},
                     {"model_uri", run.model_uri}};
    if (parent)
        body.insert(QStringLiteral("parent_run_id"), *parent);
    const QUrl url = HttpJsonClient::join(
        region_url, QStringLiteral("/api/v1/experiments/") +
                        QString::fromLatin1(QUrl::toPercentEncoding(service_key)) +
                        QStringLiteral("/runs"));
    const HttpResponse r = HttpJsonClient().request(
        "POST", url, {.bearer_token = credential, .json_body = QJsonDocument(body)});
    if (!r.reached())
        throw ValueError(QStringLiteral("The region could not be reached: ") + r.network_error);
    const auto doc = r.json();
    const QJsonObject answer = doc && doc->isObject() ? doc->object() : QJsonObject();
    if (!r.ok()) {
        const QString why = answer.value(QStringLiteral("message")).toString();
        throw ValueError(why.isEmpty() ? QStringLiteral("HTTP %1").arg(r.status) : why);
    }
    return {QString::number(answer.value(QStringLiteral("experiment_id")).toInteger()),
            QString::number(answer.value(QStringLiteral("run_id")).toInteger())};
}

} // namespace

QString log_model_runs(QJsonObject& conf, const WorkerHome& home) {
    const QString key = conf.value(QStringLiteral("log_experiment_service_key")).toString();
    QString name = conf.value(QStringLiteral("log_exp_name")).toString();
    if (name.isEmpty())
        name = conf.value(QStringLiteral("model_name")).toString();
    QJsonObject metrics;
    if (conf.value(QStringLiteral("score")).isDouble())
        metrics.insert(QStringLiteral("score"), conf.value(QStringLiteral("score")));
    const QString model_dir = conf.value(QStringLiteral("model_dir")).toString();
    const RunRecord parent{QJsonObject{{"model_name", conf.value(QStringLiteral("model_name"))},
                                       {"problem_type", conf.value(QStringLiteral("problem_type"))},
                                       {"target", conf.value(QStringLiteral("target"))},
                                       {"User", conf.value(QStringLiteral("user_name"))}},
                           metrics, model_dir};
    const RunRecord child{QJsonObject{{"final_model", conf.value(QStringLiteral("final_model"))}},
                          metrics, model_dir};
    try {
        std::pair<QString, QString> ids;
        if (key.isEmpty()) {
            ids = log_internal(home, name, parent, child);
        } else {
            ids = post_region_run(key, name, parent, std::nullopt);
            post_region_run(key, name, child, ids.second.toLongLong());
        }
        conf.insert(QStringLiteral("log_exp_id"), ids.first);
        conf.insert(QStringLiteral("log_exp_full_parent_run_id"), ids.second);
    } catch (const Error& e) {
        return e.text;
    }
    return {};
}

} // namespace quorvancore
