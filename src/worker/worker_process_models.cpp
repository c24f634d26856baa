// SPDX-License-Identifier: GPL-3.0-or-later
// Model builds and registrations of a worker process. Builds read the worksheet's frame on the
// engine thread; their folders and the registry live under the home's models folder only.
#include "worker/worker_process.h"

#include "worker/worker_model_registry.h"

#include "sdk/core/core_def.h"
#include "sdk/core/util.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/ws/ws.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

namespace py = pybind11;

namespace quorvancore {

namespace {

WorkerProcess::Outgoing model_fail(const QString& msg, const QString& details = {}) {
    return {OPResult({.error = true, .msg = msg, .details = details})};
}

// The build's folder name: the model's name with anything but letters, digits, "_" and "-"
// replaced, so no name can reach outside the models folder.
QString model_folder_name(const QString& model_name) {
    QString name = model_name;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    while (name.startsWith(u'_'))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("model") : name;
}

QString log_line(const QString& message) {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" - ") +
           message;
}

} // namespace

void WorkerProcess::create_model_(const Incoming& in, const QString& reply) {
    if (in.body.value(QStringLiteral("status_check")).toBool()) {
        send_(in.id, reply, model_status_(in));
        return;
    }
    const QJsonValue conf_value = in.body.value(QStringLiteral("model_conf"));
    if (!conf_value.isObject()) {
        send_(in.id, reply,
              model_fail(QStringLiteral("Could not build model"),
                         QStringLiteral("The request carries no model configuration")));
        return;
    }
    QJsonObject conf = conf_value.toObject();
    const QString models_root =
        home_.real_home() + QLatin1Char('/') + CoreDef::MODELS_DIR + QLatin1Char('/');
    const QString version =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_HHmmss_zzz"));
    const QString folder = models_root +
                           model_folder_name(conf.value(QStringLiteral("model_name")).toString()) +
                           QLatin1Char('/') + version;
    // The log lies where the page's Jupyter link opens it.
    const QString log_path = folder + QLatin1Char('/') + CoreDef::MODEL_EXPERIMENT_DIR +
                             QLatin1Char('/') + CoreDef::MODEL_LOG_FILE;
    {
        QMutexLocker lock(&state_mutex_);
        if (!wsm_) {
            send_(in.id, reply,
                  model_fail(QStringLiteral("Could not build model"),
                             QStringLiteral("No worksheet is loaded in this process")));
            return;
        }
        if (model_build_ && model_build_->running) {
            send_(in.id, reply,
                  model_fail(QStringLiteral("Could not build model"),
                             QStringLiteral("A model is already being built for this worksheet")));
            return;
        }
        if (!QDir().mkpath(folder + QLatin1Char('/') + CoreDef::MODEL_EXPERIMENT_DIR)) {
            send_(in.id, reply,
                  model_fail(QStringLiteral("Could not build model"),
                             QStringLiteral("Could not make the model's folder")));
            return;
        }
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        conf.insert(QStringLiteral("state"), QStringLiteral("RUNNING"));
        conf.insert(QStringLiteral("percent_complete"), 0);
        conf.insert(QStringLiteral("summary"), QString());
        conf.insert(QStringLiteral("errors"), QString());
        conf.insert(QStringLiteral("model_dir"), home_.to_virtual(folder));
        model_build_ = ModelBuild{conf, log_path, true};
    }
    send_(in.id, reply,
          {OPResult({.success = true, .msg = QStringLiteral("Started building model")}),
           {{"model_conf", conf}, {"current_log", QString()}, {"last_reported_log_byte", 0}}});
    post_job_([this, conf, folder, log_path] { build_model_(conf, folder, log_path); });
}

void WorkerProcess::build_model_(QJsonObject conf, const QString& folder, const QString& log_path) {
    QString error;
    try {
        const WorksheetManagerPtr wsm = wsm_or_throw_();
        const DataFramePtr df = wsm->ws()->df();
        if (!df)
            throw ValueError(QStringLiteral("The worksheet holds no data"));
        Engine::instance().run([&] {
            py::object json = py::module_::import("json");
            py::object in_conf = json.attr("loads")(
                QJsonDocument(conf).toJson(QJsonDocument::Compact).toStdString());
            py::module_ builder = py::module_::import("quorvancore.model_builder");
            try {
                py::object out =
                    builder.attr("build")(engine_py::to_pandas(*df), in_conf, folder.toStdString(),
                                          log_path.toStdString());
                const QByteArray text =
                    QByteArray::fromStdString(json.attr("dumps")(out).cast<std::string>());
                conf = QJsonDocument::fromJson(text).object();
            } catch (py::error_already_set& e) {
                if (!e.matches(builder.attr("ModelBuildError")))
                    throw;
                error = QString::fromStdString(py::str(e.value()).cast<std::string>());
            }
        });
    } catch (const Error& e) {
        error = e.text;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // The model keeps the worksheet it was built from, so it can be opened again from the model.
    if (error.isEmpty()) {
        try {
            const OPResult kept = wsm_or_throw_()->save_ws_to_local_path(
                folder + QLatin1Char('/') + MODEL_PREPARE_WS_FILE, true);
            if (!kept.success())
                error = QStringLiteral("Could not keep the model's worksheet: ") + kept.msg;
        } catch (const Error& e) {
            error = QStringLiteral("Could not keep the model's worksheet: ") + e.text;
        }
    }
    if (error.isEmpty()) {
        conf.insert(QStringLiteral("model_dir"), home_.to_virtual(folder));
        const QString not_logged = log_model_runs(conf, home_);
        if (!not_logged.isEmpty()) {
            QFile log(log_path);
            if (log.open(QIODevice::Append | QIODevice::Text))
                log.write((log_line(QStringLiteral("The runs were not logged: ") + not_logged) +
                           QLatin1Char('\n'))
                              .toUtf8());
        }
    }
    if (!error.isEmpty()) {
        QFile log(log_path);
        if (log.open(QIODevice::Append | QIODevice::Text))
            log.write((log_line(QStringLiteral("Failed: ") + error) + QLatin1Char('\n')).toUtf8());
        log.close();
        conf.insert(QStringLiteral("state"), QStringLiteral("FAILED"));
        conf.insert(QStringLiteral("errors"), error);
    }
    conf.insert(QStringLiteral("model_dir"), home_.to_virtual(folder));
    QMutexLocker lock(&state_mutex_);
    model_build_ = ModelBuild{conf, log_path, false};
}

WorkerProcess::Outgoing WorkerProcess::model_status_(const Incoming& in) {
    ModelBuild build;
    {
        QMutexLocker lock(&state_mutex_);
        if (!model_build_)
            return model_fail(QStringLiteral("Could not check the model build"),
                              QStringLiteral("No model is being built for this worksheet"));
        build = *model_build_;
    }
    QFile log(build.log_path);
    QByteArray all;
    if (log.open(QIODevice::ReadOnly))
        all = log.readAll();
    qint64 from = 0;
    if (const QJsonValue v = in.body.value(QStringLiteral("last_reported_log_byte")); v.isDouble())
        from = std::clamp(static_cast<qint64>(v.toDouble()), qint64(0), qint64(all.size()));
    QJsonObject conf = build.conf;
    // While the build runs its summary is the log so far, whose last line is the progress.
    if (build.running)
        conf.insert(QStringLiteral("summary"), QString::fromUtf8(all).trimmed());
    const QJsonObject body{{"model_conf", conf},
                           {"current_log", QString::fromUtf8(all.mid(from))},
                           {"last_reported_log_byte", static_cast<double>(all.size())}};
    // A failed build ends the polling with the builder's reason.
    if (conf.value(QStringLiteral("state")).toString() == QLatin1String("FAILED"))
        return {OPResult({.error = true,
                          .msg = QStringLiteral("Could not build model"),
                          .details = conf.value(QStringLiteral("errors")).toString()}),
                body};
    return {OPResult({.success = true, .msg = QStringLiteral("Model build state")}), body};
}

WorkerProcess::Outgoing WorkerProcess::register_model_(const Incoming& in) {
    const QString model_dir = in.body.value(QStringLiteral("model_dir")).toString();
    const std::optional<QString> real = home_.resolve(model_dir);
    const QString models_root =
        QDir::cleanPath(home_.real_home() + QLatin1Char('/') + CoreDef::MODELS_DIR) +
        QLatin1Char('/');
    // Only folders this worker's builder wrote are registered.
    if (model_dir.isEmpty() || !real || !QDir::cleanPath(*real).startsWith(models_root) ||
        !QFileInfo(*real).isDir())
        return model_fail(QStringLiteral("Could not register the model"),
                          QStringLiteral("Models are registered only from this Worker's models "
                                         "folder: ") +
                              model_dir);
    QString name, error;
    int number = 0;
    Engine::instance().run([&] {
        py::module_ builder = py::module_::import("quorvancore.model_builder");
        try {
            py::tuple r = builder.attr("register")(home_.real_home().toStdString(),
                                                   QDir::cleanPath(*real).toStdString(),
                                                   model_dir.toStdString());
            name = QString::fromStdString(r[0].cast<std::string>());
            number = r[1].cast<int>();
        } catch (py::error_already_set& e) {
            if (!e.matches(builder.attr("ModelBuildError")))
                throw;
            error = QString::fromStdString(py::str(e.value()).cast<std::string>());
        }
    });
    if (!error.isEmpty())
        return model_fail(QStringLiteral("Could not register the model"), error);
    return {
        OPResult({.success = true,
                  .msg = QStringLiteral("Registered model %1 version %2").arg(name).arg(number)}),
        {{"model_name", name}, {"version", number}}};
}

} // namespace quorvancore
