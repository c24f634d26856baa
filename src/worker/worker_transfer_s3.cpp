// SPDX-License-Identifier: GPL-3.0-or-later
// Transfers to and from object storage, through this process's boto3: listings for a source,
// chunked reads by range, and chunked writes gathered in a file of the home, then uploaded once
// the last chunk is in; and whole copies between the home and object storage run here, whose
// bytes never leave this machine but for the storage.
#include "worker/worker_process.h"

#include "worker/worker_process_internal.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/conn_conf_schema.h"

#include <QDeadlineTimer>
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
// Shared by the requests of this process, so it is touched only under parts_mutex. An entry lasts
// from the chunk at offset 0 until drop_part takes it away, or until a new chunk at offset 0
// replaces it.
QHash<QString, QString> parts;

// The line break keeps the pair unambiguous: bucket "ab" with key "c" and bucket "a" with key "bc"
// would otherwise give the same id.
QString part_id(const QVariantMap& conn, const QString& key) {
    return conn.value(QStringLiteral("s3_bucket")).toString() + QLatin1Char('\n') + key;
}

// Forgets an upload and deletes its part file together, so no entry is left pointing at a removed
// file. An id without an entry is ignored.
void drop_part(const QString& id) {
    QMutexLocker lock(&parts_mutex);
    if (const QString path = parts.take(id); !path.isEmpty())
        QFile::remove(path);
}

} // namespace

// Answers three kinds of request in turn: a status listing, a read of one range, and, for whatever
// type is left, a write of one chunk. Python exceptions are not turned into replies here; they go
// on to the caller.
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
        // The Python objects are made and dropped inside the lambda run by the engine; only Qt
        // values such as list leave it.
        Engine::instance().run([&] {
            py::module_ h = py::module_::import("quorvancore.worker_handlers");
            // A recursive listing walks each path with a call of its own and joins the results in
            // the order of the paths. The plain one passes all keys in a single call.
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
    // Reads and writes concern one object, so an empty key or one that names a folder, such as
    // "data/", ends here.
    if (key.isEmpty() || key.endsWith(u'/'))
        return fail(QStringLiteral("No object key was given"), key);
    // A missing offset counts as 0, which for a write means starting afresh.
    const qint64 offset = opt_int(in.body, "offset").value_or(0);

    if (in.type == QLatin1String("ReadFileChunkRequest")) {
        // Without a length, one request reads at most 1 << 20 = 1048576 bytes.
        const qint64 length = opt_int(in.body, "length").value_or(1 << 20);
        QByteArray data;
        qint64 size = 0;
        double mtime = 0;
        Engine::instance().run([&] {
            py::tuple r = py::module_::import("quorvancore.worker_handlers")
                              .attr("s3_read_range")(engine_py::to_py(conn_dict), key.toStdString(),
                                                     offset, length);
            const std::string bytes = r[0].cast<std::string>();
            // The size is passed along so that zero bytes inside the chunk do not cut it short.
            data = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
            size = r[1].cast<qint64>();
            mtime = r[2].cast<double>();
        });
        // The end is found from the bytes really read, not from the length asked for. With a size
        // of 2500000 and an offset of 2097152, 402848 bytes come back, the sum reaches the size
        // and last is true.
        out = done(QStringLiteral("Read %1 bytes of %2").arg(data.size()).arg(key),
                   {{"file_size", size}, {"mtime", mtime}, {"last", offset + data.size() >= size}});
        out.bulk << std::make_tuple(QStringLiteral("chunk"), QStringLiteral("file"), data);
        return out;
    }

    // A write: the first chunk starts a new part file, each later one must follow on.
    const QString id = part_id(conn_dict, key);
    // A request without a chunk is an empty write. At offset 0 with last set it uploads an empty
    // object, since opening the part below creates the file.
    auto it = in.bulk.constFind(QStringLiteral("chunk"));
    const QByteArray data = it == in.bulk.cend() ? QByteArray() : it->data;
    QString part;
    {
        // The lock covers the lookup and the registration of the part, not the disk write or the
        // upload that follow.
        QMutexLocker lock(&parts_mutex);
        if (offset == 0) {
            // A sender that starts over at offset 0 gives up what was gathered so far for this
            // key.
            if (const QString old = parts.take(id); !old.isEmpty())
                QFile::remove(old);
            const QString dir = home_.real_home() + QStringLiteral("/.quorvan/tmp");
            QDir().mkpath(dir);
            // The random name keeps uploads apart that gather in the same folder, whatever their
            // keys are.
            part = dir + QStringLiteral("/upload-") +
                   QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
            parts.insert(id, part);
        } else {
            // With no upload under way this gives an empty path, which the next check reports as a
            // chunk out of order.
            part = parts.value(id);
        }
    }
    // The part must be exactly as long as the offset, or appending would leave a gap or repeat
    // bytes. After one chunk of 1048576 bytes, the next must carry offset 1048576. A missing file
    // has size 0, which lets the first chunk pass. On a mismatch the whole upload is dropped and
    // must start again at 0.
    if (part.isEmpty() || QFileInfo(part).size() != offset) {
        drop_part(id);
        return fail(QStringLiteral("Could not write %1").arg(key),
                    QStringLiteral("A chunk arrived out of order (offset %1)").arg(offset));
    }
    {
        // The block closes the file at its end, which flushes Qt's buffer: the size check of the
        // next chunk and the upload below both look at the file by its path.
        QFile f(part);
        // A short write counts as a failure too. The part is then of no use, as its length no
        // longer matches what the sender believes was written.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(data) != data.size()) {
            const QString why = f.errorString();
            drop_part(id);
            return fail(QStringLiteral("Could not write %1").arg(key), why);
        }
    }
    // The entry and its file stay in place for the next chunk.
    if (!in.body.value(QStringLiteral("last")).toBool())
        return done(QStringLiteral("Wrote %1 bytes of %2").arg(data.size()).arg(key));
    try {
        Engine::instance().run([&] {
            py::module_::import("quorvancore.worker_handlers")
                .attr("s3_upload")(engine_py::to_py(conn_dict), part.toStdString(),
                                   key.toStdString());
        });
    } catch (...) {
        // A failed upload also drops the part, so a retry sends the chunks again from offset 0.
        drop_part(id);
        throw;
    }
    drop_part(id);
    // The offset equalled the part's length before this chunk, so the sum is the size of the whole
    // object.
    return done(QStringLiteral("Uploaded %1 bytes to %2").arg(offset + data.size()).arg(key));
}

// Starts a copy or, with status_check, reports on one. A start checks the whole request first,
// then claims the single copy slot, replies, and leaves the work to a posted job. The outcome is
// fetched later through status requests.
void WorkerProcess::storage_copy_(const Incoming& in, const QString& reply) {
    if (in.body.value(QStringLiteral("status_check")).toBool()) {
        send_(in.id, reply, storage_copy_status_(in));
        return;
    }
    // The direction decides which side is local: going to storage, source is a path of the home
    // and target the key; coming from it, the other way round.
    const bool to_storage = in.body.value(QStringLiteral("to_object_storage")).toBool();
    const QString what = to_storage ? QStringLiteral("Could not copy to object storage")
                                    : QStringLiteral("Could not copy from object storage");
    ConnConfPtr conn;
    struct File {
        QString path, key;
        double mtime = 0;
    };
    // Filled completely before anything starts, so one bad entry refuses the request with no file
    // copied.
    QList<File> files;
    try {
        conn = ConnConfFactory::from_dict(
            in.body.value(QStringLiteral("conn_conf")).toObject().toVariantMap());
        if (!conn || conn->conn_type() != QVNConn::S3)
            throw ValueError(QStringLiteral("No object storage connection was given"));
        for (const QJsonValue& v : in.body.value(QStringLiteral("files")).toArray()) {
            const QJsonObject o = v.toObject();
            const QString source = o.value(QStringLiteral("source")).toString();
            const QString target = o.value(QStringLiteral("target")).toString();
            const QString named = to_storage ? source : target;
            const QString path = home_.resolve_or_throw(named);
            const QString key = to_storage ? target : source;
            if (key.isEmpty() || key.endsWith(u'/'))
                throw ValueError(QStringLiteral("No object key was given for ") + named);
            // A download must not land on a folder, and the target's name with .qvnpart added has
            // to resolve in the home as well.
            if (!to_storage &&
                (QFileInfo(path).isDir() || !home_.resolve(path + QStringLiteral(".qvnpart"))))
                throw ValueError(named + QStringLiteral(" cannot be written"));
            files << File{path, key, o.value(QStringLiteral("mtime")).toDouble()};
        }
    } catch (const Error& e) {
        // conn is still null when from_dict threw or gave nothing; there are then no secrets to
        // look up.
        const QStringList secrets = conn ? ConnConfSecrets::of(*conn) : QStringList();
        send_(in.id, reply, fail(what, ConnConfSecrets::masked(e.text, secrets)));
        return;
    }
    {
        // The check and the claim below share one lock, so two requests arriving together cannot
        // both start a copy.
        QMutexLocker lock(&state_mutex_);
        if (storage_copy_state_ && storage_copy_state_->running) {
            send_(in.id, reply, fail(what, QStringLiteral("Another copy runs in this process")));
            return;
        }
        // Replaces the state of an earlier copy, whose result can no longer be asked for
        // afterwards. The refusal above and the wait in end_storage_copy_ rely on a fresh
        // StorageCopy counting as running.
        storage_copy_state_ = StorageCopy{};
    }
    // This reply says that the copy was accepted, not how it ended.
    send_(in.id, reply, done(QStringLiteral("The copy runs on the Worker")));
    // The captures are copies, because the request and the locals end with this call while the job
    // may still run.
    post_job_([this, conn, files, to_storage, what] {
        // A failure text may quote the connection: never its secrets.
        const QStringList secrets = ConnConfSecrets::of(*conn);
        OPResult result;
        bool stopped = false;
        try {
            Engine::instance().run([&] {
                py::list triples;
                for (const File& f : files)
                    triples.append(
                        py::make_tuple(f.path.toStdString(), f.key.toStdString(), f.mtime));
                // Python calls this during the copy and goes on while it returns true. It takes
                // state_mutex_ with the interpreter lock held, so code that holds state_mutex_
                // must not wait for Python, or the two would block each other.
                const py::cpp_function progress([this](int index, qint64 bytes) {
                    QMutexLocker lock(&state_mutex_);
                    storage_copy_state_->file_index = index;
                    storage_copy_state_->file_bytes = bytes;
                    return !storage_copy_state_->cancel;
                });
                // s3_copy returns false when it stopped early. The outcome follows that value and
                // not the cancel flag, so a cancel that comes too late can still end as a finished
                // copy.
                stopped = !py::module_::import("quorvancore.worker_handlers")
                               .attr("s3_copy")(engine_py::to_py(conn->to_dict(true)), to_storage,
                                                triples, progress)
                               .cast<bool>();
            });
            // A cancelled copy is a success here too; the message and the cancelled field tell it
            // apart.
            result =
                OPResult({.success = true,
                          .msg = stopped ? QStringLiteral("The copy was cancelled")
                                         : QStringLiteral("Copied %1 files").arg(files.size())});
        } catch (const EngineError& e) {
            // The Python type goes ahead of the text, and the joined text is masked as a whole.
            result = OPResult({.error = true,
                               .msg = what,
                               .details = ConnConfSecrets::masked(
                                   e.py_type + QStringLiteral(": ") + e.text, secrets)});
        } catch (const Error& e) {
            result = OPResult(
                {.error = true, .msg = what, .details = ConnConfSecrets::masked(e.text, secrets)});
        } catch (const std::exception& e) {
            // Caught so that running is still cleared below. Left true, it would refuse later
            // copies and make end_storage_copy_ wait out its whole bound.
            result = OPResult(
                {.error = true,
                 .msg = what,
                 .details = ConnConfSecrets::masked(QString::fromUtf8(e.what()), secrets)});
        }
        // The flag and the result change under one lock, so a status request cannot see an ended
        // copy without its result.
        QMutexLocker lock(&state_mutex_);
        storage_copy_state_->running = false;
        storage_copy_state_->cancelled = stopped;
        storage_copy_state_->result = result;
        storage_copy_ended_.wakeAll();
    });
}

// Blocks the caller until the running copy has ended or 60 seconds are over; returns at once when
// there is none.
void WorkerProcess::end_storage_copy_() {
    // The process ends with its whole group the moment its loop ends, which would leave a
    // half-written file under its temporary name, its made folders, or an open upload.
    // Cancelled, the copy takes them away itself. The bound keeps a storage that no longer
    // answers from holding the process for ever.
    constexpr int BOUND_MSEC = 60000;
    QMutexLocker lock(&state_mutex_);
    if (!storage_copy_state_ || !storage_copy_state_->running)
        return;
    // The copy learns of this at its next progress call.
    storage_copy_state_->cancel = true;
    // One deadline serves the whole loop, so a wake-up without an ended copy does not start the 60
    // seconds anew.
    QDeadlineTimer bound(BOUND_MSEC);
    // The wait releases state_mutex_ meanwhile, which the progress calls and the end of the job
    // need.
    while (storage_copy_state_->running)
        if (!storage_copy_ended_.wait(&state_mutex_, bound))
            break;
}

// Reports progress or the final result, and carries the cancel request as well.
WorkerProcess::Outgoing WorkerProcess::storage_copy_status_(const Incoming& in) {
    QMutexLocker lock(&state_mutex_);
    if (!storage_copy_state_)
        return fail(QStringLiteral("Could not check the copy"),
                    QStringLiteral("No copy was started in this process"));
    StorageCopy& c = *storage_copy_state_;
    // This just sets the flag, so the same reply may still say running. The requester asks again
    // until running is false.
    if (in.body.value(QStringLiteral("cancel")).toBool())
        c.cancel = true;
    // A snapshot taken under the lock. The byte count goes out as a double, which holds whole
    // numbers exactly up to 2^53.
    const QJsonObject body{{"running", c.running},
                           {"cancelled", c.cancelled},
                           {"file_index", c.file_index},
                           {"file_bytes", static_cast<double>(c.file_bytes)}};
    if (c.running)
        return done(QStringLiteral("The copy runs"), body);
    // An ended copy gives its own result, failures included, and gives it again on each request
    // until a new copy starts.
    return {c.result, body};
}

} // namespace quorvancore
