// SPDX-License-Identifier: GPL-3.0-or-later
// A worker process's source requests: previews and connection tests, whose failure texts never
// quote the connection's secrets.
#include "worker/worker_process.h"

#include "worker/worker_process_internal.h"
#include "worker/worker_relational.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/sources/conn_conf_schema.h"

#include <QFileInfo>
#include <QScopeGuard>

namespace py = pybind11;

namespace quorvancore {

using namespace worker_process_internal;

namespace {

constexpr qint64 PREVIEW_TEXT_BYTES = 100 * 1024;

} // namespace

WorkerProcess::Outgoing WorkerProcess::preview_(const Incoming& in) {
    const ConnConfPtr conn = ConnConfFactory::from_dict(
        in.body.value(QStringLiteral("conn_conf")).toObject().toVariantMap());
    // A failure text may quote the connection (a driver's URL, say): never its secrets.
    const QStringList secrets = ConnConfSecrets::of(*conn);
    const QString what = QStringLiteral("Could not preview ") + conn->friendly_desc();
    try {
        return preview_of_(conn);
    } catch (const EngineError& e) {
        // The explorer offers to install a missing driver when the preview names the error.
        const QString text = e.py_type == QLatin1String("DriverMissing")
                                 ? QStringLiteral("ModuleNotFoundError: ") + e.text
                                 : failure_text(e);
        return fail(ConnConfSecrets::masked(what, secrets), ConnConfSecrets::masked(text, secrets));
    } catch (const Error& e) {
        return fail(ConnConfSecrets::masked(what, secrets),
                    ConnConfSecrets::masked(e.text, secrets));
    } catch (const std::exception& e) {
        return fail(ConnConfSecrets::masked(what, secrets),
                    ConnConfSecrets::masked(QString::fromUtf8(e.what()), secrets));
    }
}

WorkerProcess::Outgoing WorkerProcess::preview_of_(const ConnConfPtr& conn) {
    const qint64 size = conn->sample_size.value_or(1000);
    if (const auto* rel = conn->as<RelationalConnConf>()) {
        home_.seed_template_files();
        const worker_relational::Preview p = worker_relational::preview(*rel, home_, size);
        return done(
            QStringLiteral("Preview of ") + conn->friendly_desc(),
            {{"csv_str", p.csv},
             {"preview_text", QJsonValue()},
             {"selection_stats",
              QJsonObject{{"sample_rows", p.sample_rows},
                          {"total_rows", p.total_rows ? QJsonValue(*p.total_rows) : QJsonValue()},
                          {"total_size_in_bytes", QJsonValue()}}}});
    }
    const ConnConfPtr local = local_conn_(conn);
    const QString path = local->file_path_attr().value_or(QString());
    // An object fetched for the preview is removed afterwards.
    const bool fetched = conn->conn_type() == QVNConn::S3;
    auto drop_copy = qScopeGuard([&] {
        if (fetched)
            QFile::remove(path);
    });
    const QFileInfo info(path);
    if (!info.isFile())
        throw ValueError(QStringLiteral("File not found: ") +
                         conn->file_path_attr().value_or(path));
    bool has_reader = true;
    Engine::instance().run([&] {
        has_reader = !py::module_::import("quorvancore.sources")
                          .attr("reader_for")(path.toStdString())
                          .is_none();
    });
    if (!has_reader) {
        // Scripts, queries and notes are shown as their text.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw ValueError(QStringLiteral("Could not read ") + info.fileName());
        const QByteArray head = f.read(PREVIEW_TEXT_BYTES);
        if (head.contains('\0'))
            throw ValueError(QStringLiteral("The file does not look like text: ") +
                             info.fileName());
        return done(QStringLiteral("Preview of ") + conn->friendly_desc(),
                    {{"csv_str", QJsonValue()},
                     {"preview_text", QString::fromUtf8(head)},
                     {"selection_stats", QJsonObject{{"sample_rows", QJsonValue()},
                                                     {"total_rows", QJsonValue()},
                                                     {"total_size_in_bytes", info.size()}}}});
    }
    QString csv;
    qint64 rows = 0;
    std::optional<qint64> total;
    Engine::instance().run([&] {
        py::tuple r =
            py::module_::import("quorvancore.worker_handlers")
                .attr("preview")(
                    path.toStdString(),
                    local->sampling_method.value_or(QStringLiteral("TOP")).toStdString(), size);
        csv = QString::fromStdString(r[0].cast<std::string>());
        rows = r[1].cast<qint64>();
        if (!r[2].is_none())
            total = r[2].cast<qint64>();
    });
    return done(
        QStringLiteral("Preview of ") + conn->friendly_desc(),
        {{"csv_str", csv},
         {"preview_text", QJsonValue()},
         {"selection_stats", QJsonObject{{"sample_rows", rows},
                                         {"total_rows", total ? QJsonValue(*total) : QJsonValue()},
                                         {"total_size_in_bytes", info.size()}}}});
}

WorkerProcess::Outgoing WorkerProcess::test_connection_(const Incoming& in) {
    const ConnConfPtr conn = ConnConfFactory::from_dict(
        in.body.value(QStringLiteral("conn_conf")).toObject().toVariantMap());
    if (conn->conn_type() == QVNConn::WORKER_FILE) {
        const QString real = home_.resolve_or_throw(conn->file_path_attr().value_or(QString()));
        if (!QFileInfo::exists(real))
            return fail(QStringLiteral("Could not connect to ") + conn->friendly_desc(),
                        QStringLiteral("File not found"));
        return done(QStringLiteral("Connected to ") + conn->friendly_desc());
    }
    // A driver's failure text may quote the connection: never its secrets.
    const QStringList secrets = ConnConfSecrets::of(*conn);
    const QString what = ConnConfSecrets::masked(
        QStringLiteral("Could not connect to ") + conn->friendly_desc(), secrets);
    QString error;
    if (const auto* rel = conn->as<RelationalConnConf>()) {
        QVariantMap fields = rel->fields;
        if (rel->conn_type() == QVNConn::SQLITE) {
            const QString path = fields.value(QStringLiteral("file_path")).toString();
            const std::optional<QString> resolved = home_.resolve(path);
            if (!resolved)
                return fail(what, home_.outside_msg(path));
            const QString real = *resolved;
            if (!QFileInfo(real).isFile())
                return fail(what, QStringLiteral("Database file not found: ") + path);
            fields.insert(QStringLiteral("file_path"), real);
        }
        // A real connection and a trivial query; a SQLite file is opened read-only, so a test
        // never creates or changes a database.
        Engine::instance().run([&] {
            error = QString::fromStdString(
                py::module_::import("quorvancore.db_kinds")
                    .attr("test_connection")(rel->conn_type().name().toStdString(),
                                             engine_py::to_py(fields),
                                             QVNConnNames::get_name(rel->conn_type()).toStdString())
                    .cast<std::string>());
        });
    } else {
        Engine::instance().run([&] {
            error = QString::fromStdString(
                py::module_::import("quorvancore.worker_handlers")
                    .attr("test_connection")(engine_py::to_py(conn->to_dict(true)))
                    .cast<std::string>());
        });
    }
    if (!error.isEmpty()) {
        error = ConnConfSecrets::masked(error, secrets);
        OPResult r({.error = true, .msg = what, .details = error});
        r.msgs << error;
        return {r};
    }
    return done(QStringLiteral("Connected to ") + conn->friendly_desc());
}

} // namespace quorvancore
