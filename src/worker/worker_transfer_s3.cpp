// SPDX-License-Identifier: GPL-3.0-or-later
// Transfers to and from object storage, through this process's boto3: listings for a source,
// chunked reads by range, and chunked writes gathered in a file of the home, then uploaded once
// the last chunk is in.
#include "worker/worker_process.h"

#include "worker/worker_process_internal.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/sources/conn_conf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QUuid>

namespace py = pybind11;

namespace quorvancore {

using namespace worker_process_internal;

namespace {

// Uploads under way in this process: bucket and key -> the file gathering their chunks.
QMutex parts_mutex;
QHash<QString, QString> parts;

QString part_id(const QVariantMap& conn, const QString& key) {
    return conn.value(QStringLiteral("s3_bucket")).toString() + QLatin1Char('\n') + key;
}

void drop_part(const QString& id) {
    QMutexLocker lock(&parts_mutex);
    if (const QString path = parts.take(id); !path.isEmpty())
        QFile::remove(path);
}

} // namespace

WorkerProcess::Outgoing WorkerProcess::s3_transfer_(const Incoming& in) {
    const ConnConfPtr conn = ConnConfFactory::from_dict(
        in.body.value(QStringLiteral("conn_conf")).toObject().toVariantMap());
    const QVariantMap conn_dict = conn->to_dict(true);
    Outgoing out;
    if (in.type == QLatin1String("GetFileStatusRequest")) {
        QStringList paths;
        for (const QJsonValue& v : in.body.value(QStringLiteral("node_path_list")).toArray())
            paths << v.toString();
        const bool recursive = in.body.value(QStringLiteral("recursive")).toBool();
        QJsonArray list;
        Engine::instance().run([&] {
            py::module_ h = py::module_::import("quorvancore.worker_handlers");
            if (recursive) {
                for (const QString& path : paths)
                    for (const QVariant& v :
                         engine_py::from_py(
                             h.attr("s3_walk")(engine_py::to_py(conn_dict), path.toStdString()))
                             .toList())
                        list << QJsonValue::fromVariant(v);
            } else {
                py::list keys;
                for (const QString& p : paths)
                    keys.append(py::str(p.toStdString()));
                list = QJsonArray::fromVariantList(
                    engine_py::from_py(h.attr("s3_status")(engine_py::to_py(conn_dict), keys))
                        .toList());
            }
        });
        return done(QStringLiteral("File status"), {{"file_status_list", list}});
    }

    const QString key = in.body.value(QStringLiteral("path")).toString();
    if (key.isEmpty() || key.endsWith(u'/'))
        return fail(QStringLiteral("No object key was given"), key);
    const qint64 offset = opt_int(in.body, "offset").value_or(0);

    if (in.type == QLatin1String("ReadFileChunkRequest")) {
        const qint64 length = opt_int(in.body, "length").value_or(1 << 20);
        QByteArray data;
        qint64 size = 0;
        double mtime = 0;
        Engine::instance().run([&] {
            py::tuple r = py::module_::import("quorvancore.worker_handlers")
                              .attr("s3_read_range")(engine_py::to_py(conn_dict), key.toStdString(),
                                                     offset, length);
            const std::string bytes = r[0].cast<std::string>();
            data = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
            size = r[1].cast<qint64>();
            mtime = r[2].cast<double>();
        });
        out = done(QStringLiteral("Read %1 bytes of %2").arg(data.size()).arg(key),
                   {{"file_size", size}, {"mtime", mtime}, {"last", offset + data.size() >= size}});
        out.bulk << std::make_tuple(QStringLiteral("chunk"), QStringLiteral("file"), data);
        return out;
    }

    // A write: the first chunk starts a new part file, each later one must follow on.
    const QString id = part_id(conn_dict, key);
    auto it = in.bulk.constFind(QStringLiteral("chunk"));
    const QByteArray data = it == in.bulk.cend() ? QByteArray() : it->data;
    QString part;
    {
        QMutexLocker lock(&parts_mutex);
        if (offset == 0) {
            if (const QString old = parts.take(id); !old.isEmpty())
                QFile::remove(old);
            const QString dir = home_.real_home() + QStringLiteral("/.quorvan/tmp");
            QDir().mkpath(dir);
            part = dir + QStringLiteral("/upload-") +
                   QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
            parts.insert(id, part);
        } else {
            part = parts.value(id);
        }
    }
    if (part.isEmpty() || QFileInfo(part).size() != offset) {
        drop_part(id);
        return fail(QStringLiteral("Could not write %1").arg(key),
                    QStringLiteral("A chunk arrived out of order (offset %1)").arg(offset));
    }
    {
        QFile f(part);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(data) != data.size()) {
            const QString why = f.errorString();
            drop_part(id);
            return fail(QStringLiteral("Could not write %1").arg(key), why);
        }
    }
    if (!in.body.value(QStringLiteral("last")).toBool())
        return done(QStringLiteral("Wrote %1 bytes of %2").arg(data.size()).arg(key));
    try {
        Engine::instance().run([&] {
            py::module_::import("quorvancore.worker_handlers")
                .attr("s3_upload")(engine_py::to_py(conn_dict), part.toStdString(),
                                   key.toStdString());
        });
    } catch (...) {
        drop_part(id);
        throw;
    }
    drop_part(id);
    return done(QStringLiteral("Uploaded %1 bytes to %2").arg(offset + data.size()).arg(key));
}

} // namespace quorvancore
