// SPDX-License-Identifier: GPL-3.0-or-later
// A worker process's file requests: the home's files and object storage.
#include "worker/worker_process.h"

#include "worker/worker_files.h"
#include "worker/worker_process_internal.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"

#include <QJsonArray>

namespace py = pybind11;

namespace quorvancore {

using namespace worker_process_internal;

WorkerProcess::Outgoing WorkerProcess::s3_files_(const Incoming& in) {
    const ConnConfPtr conn = ConnConfFactory::from_dict(
        in.body.value(QStringLiteral("conn_conf")).toObject().toVariantMap());
    const QVariant conn_dict = conn->to_dict(true);
    Outgoing out;
    Engine::instance().run([&] {
        py::module_ h = py::module_::import("quorvancore.worker_handlers");
        if (in.type == QLatin1String("GetObjectStorageMetaRequest")) {
            py::tuple r = h.attr("s3_list")(
                engine_py::to_py(conn_dict),
                in.body.value(QStringLiteral("prefix")).toString().toStdString(),
                in.body.value(QStringLiteral("max_size")).toInt(1000),
                in.body.value(QStringLiteral("starting_token")).toString().toStdString());
            const QJsonArray list = QJsonArray::fromVariantList(engine_py::from_py(r[0]).toList());
            const QVariant next = engine_py::from_py(r[1]);
            out =
                done(QStringLiteral("Listed ") + in.body.value(QStringLiteral("prefix")).toString(),
                     {{"meta_list", list},
                      {"next_token", next.isNull() ? QJsonValue() : QJsonValue(next.toString())},
                      {"element_uuid", in.body.value(QStringLiteral("element_uuid"))}});
        } else if (in.type == QLatin1String("CreateFolderRequest")) {
            const QString path = in.body.value(QStringLiteral("full_path")).toString();
            h.attr("s3_create_folder")(engine_py::to_py(conn_dict), path.toStdString());
            out = done(QStringLiteral("Created folder ") + path);
        } else {
            py::list keys;
            for (const QJsonValue& v : in.body.value(QStringLiteral("keys")).toArray())
                keys.append(py::str(v.toString().toStdString()));
            const int n =
                h.attr("s3_delete_keys")(engine_py::to_py(conn_dict), keys,
                                         in.body.value(QStringLiteral("delete_sub_keys")).toBool())
                    .cast<int>();
            out = done(QStringLiteral("Deleted %1 items").arg(n));
        }
    });
    return out;
}

WorkerProcess::Outgoing WorkerProcess::list_files_(const Incoming& in) {
    const QString prefix = in.body.value(QStringLiteral("prefix")).toString();
    const int max_size = in.body.value(QStringLiteral("max_size")).toInt(1000);
    const WorkerFiles::Listing l = WorkerFiles(home_).list(
        prefix, max_size, in.body.value(QStringLiteral("starting_token")).toString());
    return done(QStringLiteral("Listed ") + prefix,
                {{"meta_list", l.meta_list},
                 {"next_token", l.next_token ? QJsonValue(*l.next_token) : QJsonValue()},
                 {"element_uuid", in.body.value(QStringLiteral("element_uuid"))}});
}

WorkerProcess::Outgoing WorkerProcess::create_folder_(const Incoming& in) {
    const QString path = in.body.value(QStringLiteral("full_path")).toString();
    WorkerFiles(home_).create_folder(path);
    return done(QStringLiteral("Created folder ") + path);
}

WorkerProcess::Outgoing WorkerProcess::delete_keys_(const Incoming& in) {
    QStringList keys;
    for (const QJsonValue& v : in.body.value(QStringLiteral("keys")).toArray())
        keys << v.toString();
    const int n = WorkerFiles(home_).delete_keys(
        keys, in.body.value(QStringLiteral("delete_sub_keys")).toBool());
    return done(QStringLiteral("Deleted %1 items").arg(n));
}

WorkerProcess::Outgoing WorkerProcess::file_status_(const Incoming& in) {
    QStringList paths;
    for (const QJsonValue& v : in.body.value(QStringLiteral("node_path_list")).toArray())
        paths << v.toString();
    const QJsonArray list =
        WorkerFiles(home_).status(paths, in.body.value(QStringLiteral("recursive")).toBool());
    return done(QStringLiteral("File status"), {{"file_status_list", list}});
}

WorkerProcess::Outgoing WorkerProcess::read_chunk_(const Incoming& in) {
    const QString path = in.body.value(QStringLiteral("path")).toString();
    const WorkerFiles::Chunk c = WorkerFiles(home_).read_chunk(
        path, opt_int(in.body, "offset").value_or(0), opt_int(in.body, "length").value_or(1 << 20));
    Outgoing out = done(QStringLiteral("Read %1 bytes of %2").arg(c.data.size()).arg(path),
                        {{"file_size", c.file_size}, {"mtime", c.mtime}, {"last", c.last}});
    out.bulk << std::make_tuple(QStringLiteral("chunk"), QStringLiteral("file"), c.data);
    return out;
}

WorkerProcess::Outgoing WorkerProcess::write_chunk_(const Incoming& in) {
    const QString path = in.body.value(QStringLiteral("path")).toString();
    auto it = in.bulk.constFind(QStringLiteral("chunk"));
    const QByteArray data = it == in.bulk.cend() ? QByteArray() : it->data;
    const QJsonValue mtime = in.body.value(QStringLiteral("mtime"));
    WorkerFiles(home_).write_chunk(path, opt_int(in.body, "offset").value_or(0), data,
                                   in.body.value(QStringLiteral("last")).toBool(),
                                   mtime.isDouble() ? std::optional<double>(mtime.toDouble())
                                                    : std::nullopt);
    return done(QStringLiteral("Wrote %1 bytes of %2").arg(data.size()).arg(path));
}

} // namespace quorvancore
