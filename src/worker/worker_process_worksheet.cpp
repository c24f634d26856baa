// SPDX-License-Identifier: GPL-3.0-or-later
// A worker process's worksheet requests: loading, reading the sample, running steps, saving,
// exporting, profiles and workbook imports.
#include "worker/worker_process.h"

#include "worker/worker_process_internal.h"
#include "worker/worker_relational.h"

#include "sdk/data/frame_codec.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/sources/conn_conf_schema.h"
#include "sdk/ws/dataprep.h"
#include "sdk/ws/wsfile.h"
#include "sdk/ws/wsm_node.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QUuid>

namespace py = pybind11;

namespace quorvancore {

using namespace worker_process_internal;

namespace {

// Worker processes of the cluster a Dask worksheet runs on.
constexpr int DASK_WORKERS = 2;

// The first failure in list order is returned as it stands, and the results after it are not
// reported. When all succeeded, their messages are gathered in order under `success_msg`. An empty
// list counts as success with no messages.
OPResult combined(const QList<OPResult>& results, const QString& success_msg) {
    for (const OPResult& r : results)
        if (!r.success())
            return r;
    QStringList msgs;
    for (const OPResult& r : results)
        msgs << r.msg;
    OPResult ok({.success = true, .msg = success_msg});
    ok.msgs = msgs;
    return ok;
}

// Lowers `size` (and turns ALL into TOP) so the sample of `df` fits in `max_bytes`, judged by
// the frame's own bytes a row; the rows asked for when it did, none when it fits as asked.
std::optional<qint64> cap_to_bytes(const DataFramePtr& df, std::optional<QString>& method,
                                   std::optional<qint64>& size, std::optional<qint64> max_bytes) {
    // A missing, zero or negative bound means no limit, so callers must not pass 0 to mean
    // "nothing fits". A frame without rows leaves here too, since the bytes a row below divide by
    // the row count.
    if (!df || !max_bytes || *max_bytes <= 0 || df->row_count() == 0)
        return std::nullopt;
    const qint64 rows = df->row_count();
    // Without a size the whole frame is meant, whatever the method says. A size above the row
    // count is cut to it, so the estimate never counts rows the frame does not have.
    const bool all = !size || (method && *method == QLatin1String("ALL"));
    const qint64 wanted = all ? rows : std::min(*size, rows);
    const double per_row = double(df->memory_bytes()) / double(rows);
    if (double(wanted) * per_row <= double(*max_bytes))
        return std::nullopt;
    // For 1,000,000 rows of 200 bytes and a bound of 50,000,000 bytes, `size` becomes 250,000 and
    // the function returns 1,000,000. The divisor is at least 1.0, which keeps tiny rows from
    // inflating the result, and the outer maximum keeps one row even when that row alone is over
    // the bound.
    size = std::max<qint64>(1, qint64(double(*max_bytes) / std::max(per_row, 1.0)));
    // ALL would make the new size be ignored, so the method has to change with it. This also turns
    // a method given without a size into TOP.
    if (all)
        method = QStringLiteral("TOP");
    return wanted;
}

// Sending a sample holds it about this many times over at its peak (the sample, its typed
// columns, the archive being written and its bytes), with a share to spare.
constexpr qint64 SAMPLE_SEND_COPIES = 5;
// Smaller samples tried after the first that could not be sent, each at most half the last.
constexpr int PACK_TRIES = 8;
// What one answer's data may take; the desktop's assembler takes no more.
constexpr qint64 MESSAGE_DATA_MAX = WebsWire::BULK_TOTAL_MAX - (16 << 20);

// Bytes this process may still take (under its address-space bound too).
qint64 free_for_engine() {
    // An unknown amount of free memory counts as the largest integer, so it sets no practical
    // bound. A negative reading becomes 0.
    return std::max<qint64>(WsFile::available_memory().value_or(INT64_MAX), 0);
}

// Units of 2^30 bytes with one decimal: 1,610,612,736 bytes reads "1.5 GB", and a few megabytes
// read "0.0 GB".
QString gb_text(qint64 bytes) {
    return QStringLiteral("%1 GB").arg(double(bytes) / double(1LL << 30), 0, 'f', 1);
}

// A failed load names its cause in its message, as the desktop's box shows it.
WorkerProcess::Outgoing fail_load(const QString& what, const QString& cause) {
    return fail(load_failure_text(what, cause), cause);
}

} // namespace

// Builds a new worksheet beside the current one and swaps it in only once the load has succeeded,
// so a failed load leaves the previous worksheet usable. A database is read into a frame first,
// other sources go through local_conn_, and a Dask request branches off to load_ws_dask_ before
// anything is read here.
WorkerProcess::Outgoing WorkerProcess::load_ws_(const Incoming& in) {
    const FrameRefs refs = frames_of(in);
    const ConnConfPtr conn = ConnConfFactory::from_dict(
        in.body.value(QStringLiteral("conn_conf")).toObject().toVariantMap(), &refs);
    EngConfPtr eng;
    if (in.body.value(QStringLiteral("eng_conf")).isObject())
        eng =
            EngConf::from_dict(in.body.value(QStringLiteral("eng_conf")).toObject().toVariantMap());
    // Refused before the source is touched. A request without an engine configuration leaves `eng`
    // null and passes this check and the Dask one below.
    if (eng && eng->eng_type &&
        (*eng->eng_type == QVNEng::SPARK || *eng->eng_type == QVNEng::RAPIDS ||
         *eng->eng_type == QVNEng::RAPIDS_DASK))
        return fail_load(
            QStringLiteral("Could not load ") + conn->friendly_desc(),
            QStringLiteral("Engine %1 is not available on this Worker").arg(eng->eng_type->name()));
    WorksheetManagerOptions opts;
    if (in.body.value(QStringLiteral("sample_options")).isObject())
        opts.sample_options = SampleOptions::from_dict(
            in.body.value(QStringLiteral("sample_options")).toObject().toVariantMap());
    auto wsm = std::make_shared<WorksheetManager>(opts);
    const QString name = in.body.value(QStringLiteral("ws_name")).toString();
    wsm->set_tab_name(name);
    if (in.body.value(QStringLiteral("ws_uuid")).isString())
        wsm->ws()->ws_uuid = in.body.value(QStringLiteral("ws_uuid")).toString();
    const bool dask = eng && eng->eng_type && *eng->eng_type == QVNEng::DASK;
    if (dask)
        return load_ws_dask_(in, conn, eng, wsm);
    ConnConfPtr local;
    std::optional<qint64> relational_total;
    const auto* relational = conn->as<RelationalConnConf>();
    // A failure text may quote the connection (a database's settings, the endpoint URL or the
    // bucket of an object store): never its secrets.
    const QStringList secrets = ConnConfSecrets::of(*conn);
    // Built and masked once, ahead of the try block, because each handler below puts it in its
    // answer.
    const QString what =
        ConnConfSecrets::masked(QStringLiteral("Could not load ") + conn->friendly_desc(), secrets);
    try {
        if (relational) {
            // The query is read here and handed to the worksheet as its frame; the step list
            // keeps naming the database.
            home_.seed_template_files();
            const SampleOptionsPtr so = wsm->ws()->sample_options;
            // The connection's own sampling settings win over the worksheet's sample options.
            // Method and size are chosen separately, so one may come from each.
            const std::optional<QString> method =
                conn->sampling_method ? conn->sampling_method : so->sampling_method;
            const std::optional<qint64> size =
                conn->sample_size ? conn->sample_size : so->sample_size_worker;
            worker_relational::Read read =
                worker_relational::read(*relational, home_, method, size);
            // Wrapping the frame as an in-memory connection lets the load below treat a database
            // like other sources. The total is kept apart because the frame may hold only a sample
            // of the table.
            local = std::make_shared<InMemoryConnConf>(QString(), read.df);
            relational_total = read.total_rows;
        } else {
            local = local_conn_(conn);
        }
    } catch (const EngineError& e) {
        // Engine errors take their text from failure_text, the other two kinds from the exception
        // itself. All three texts are masked before they leave, since any of them may quote the
        // connection.
        return fail_load(what, ConnConfSecrets::masked(failure_text(e), secrets));
    } catch (const Error& e) {
        return fail_load(what, ConnConfSecrets::masked(e.text, secrets));
    } catch (const std::exception& e) {
        return fail_load(what, ConnConfSecrets::masked(QString::fromUtf8(e.what()), secrets));
    }
    OPResult r = wsm->load(local, eng, job_cancel_);
    if (relational && r.success()) {
        const SampleOptionsPtr so = wsm->ws()->sample_options;
        // Set after the load, which saw only the in-memory frame. A table of 5,000,000 rows read
        // as a sample of 10,000 is thus reported with 5,000,000 rows in total. Without a total
        // from the read, the rows of the loaded frame stand in.
        so->total_rows = relational_total ? *relational_total : wsm->ws()->df()->row_count();
        so->total_rows_is_estimated = false;
    }
    // This comes before the success check so that a failed load does not leave the downloaded copy
    // on disk either.
    if (conn->conn_type() == QVNConn::S3 && local->file_path_attr())
        QFile::remove(*local->file_path_attr()); // the copy has been read
    if (!r.success()) {
        // The failure's own trace travels as text too: one that quotes a secret goes masked.
        if (r.exc_info) {
            // The stored exception is replaced only when masking changes its trace. Otherwise the
            // original object stays, with its type and trace; a replacement is a SystemError that
            // carries just the masked text.
            const QString trace = Err::format(r.exc_info);
            const QString masked_trace = ConnConfSecrets::masked(trace, secrets);
            if (masked_trace != trace)
                r.exc_info = std::make_exception_ptr(SystemError(masked_trace));
        }
        r.msg = ConnConfSecrets::masked(r.msg, secrets);
        r.details = ConnConfSecrets::masked(r.details, secrets);
        for (QString& m : r.msgs)
            m = ConnConfSecrets::masked(m, secrets);
        // The current worksheet has not been touched yet, so returning here keeps it in service.
        return {r};
    }
    // The step list names the source as the desktop knows it.
    StepList steps = wsm->ws()->step_list();
    if (!steps.isEmpty() && local != conn)
        steps.first()->step_params[StepParam::CONN_CONF] = QVariant::fromValue(conn);
    wsm->update_steps(steps);
    WorksheetManagerPtr old;
    {
        // The worksheet and its engine flag change together under the lock, because other requests
        // read the flag to choose between the pandas and the Dask path. The old worksheet is
        // deleted after the lock is released, so others do not wait for that work.
        QMutexLocker lock(&state_mutex_);
        old = wsm_;
        wsm_ = wsm;
        dask_ = false;
    }
    if (old)
        old->delete_();
    const SampleOptionsPtr so = wsm->ws()->sample_options;
    // Unknown totals go out as JSON null rather than 0. The sample size is the row count of the
    // loaded frame, not the size that was asked for, which may have been larger than the source.
    QJsonObject meta{{"total_rows", so->total_rows ? QJsonValue(*so->total_rows) : QJsonValue()},
                     {"total_rows_is_estimated", so->total_rows_is_estimated},
                     {"sample_size_worker", wsm->ws()->df()->row_count()},
                     {"total_size_in_bytes", so->total_size_in_bytes
                                                 ? QJsonValue(*so->total_size_in_bytes)
                                                 : QJsonValue()}};
    return {r, {{"df_meta", meta}}};
}

// Loads in two halves: the cluster reads the source and holds it under the worksheet's process
// uuid, then a sample of it becomes the frame of the local worksheet. From the moment the cluster
// may hold data, each failure path drops the key again.
WorkerProcess::Outgoing WorkerProcess::load_ws_dask_(const Incoming& in, const ConnConfPtr& conn,
                                                     const EngConfPtr& eng,
                                                     const WorksheetManagerPtr& wsm) {
    Q_UNUSED(in);
    const QStringList secrets = ConnConfSecrets::of(*conn);
    const QString what =
        ConnConfSecrets::masked(QStringLiteral("Could not load ") + conn->friendly_desc(), secrets);
    // The cluster reads the source itself: a file by its path, an object by byte ranges.
    py::object source;
    QString path;
    // Only a file of this Worker fills `path`. For an object store it stays empty, and that
    // emptiness later decides whether the engine gets a path string or the connection's
    // dictionary.
    if (conn->conn_type() == QVNConn::WORKER_FILE) {
        try {
            path = home_.resolve_or_throw(conn->file_path_attr().value_or(QString()));
        } catch (const Error& e) {
            return fail_load(what, e.text);
        }
    } else if (conn->conn_type() != QVNConn::S3) {
        return fail_load(what,
                         QStringLiteral("The Dask engine reads files of this Worker and objects "
                                        "in object storage only"));
    }
    const SampleOptionsPtr so = wsm->ws()->sample_options;
    const std::optional<QString> method =
        conn->sampling_method ? conn->sampling_method : so->sampling_method;
    const std::optional<qint64> size =
        conn->sample_size ? conn->sample_size : so->sample_size_worker;
    // run_steps_dask_ and export_dask_ find the frame on the cluster by this same uuid, so it ties
    // the local worksheet to its remote data for as long as both exist.
    const QString key = wsm->process_uuid();
    DataFramePtr sample;
    QVariantMap meta;
    try {
        // The Python values made in this block stay inside it; only `meta` and `sample`, already
        // converted, are used afterwards. pybind11 objects must not be handled without the
        // interpreter lock.
        Engine::instance().run([&] {
            py::module_ de = py::module_::import("quorvancore.dask_engine");
            py::object src = path.isEmpty() ? engine_py::to_py(conn->to_dict(true))
                                            : py::object(py::str(path.toStdString()));
            // Has to run before the sample call, which looks the frame up by the key that this
            // call fills.
            meta =
                engine_py::from_py(de.attr("load")(key.toStdString(), src, DASK_WORKERS)).toMap();
            sample = engine_py::snapshot_of(de.attr("sample")(
                key.toStdString(),
                method ? py::object(py::str(method->toStdString())) : py::object(py::none()),
                size ? py::object(py::int_(*size)) : py::object(py::none())));
        });
    } catch (const EngineError& e) {
        // The sample call can fail after the load call has succeeded, and then the cluster would
        // keep a frame that no worksheet refers to.
        drop_dask_(key);
        return fail_load(what, ConnConfSecrets::masked(failure_text(e), secrets));
    } catch (const Error& e) {
        drop_dask_(key);
        return fail_load(what, ConnConfSecrets::masked(e.text, secrets));
    }
    // The worksheet here holds the sample; the frame itself stays on the cluster.
    OPResult r = wsm->load(std::make_shared<InMemoryConnConf>(QString(), sample), eng);
    if (!r.success()) {
        drop_dask_(key);
        return {r};
    }
    StepList steps = wsm->ws()->step_list();
    // Done without the comparison load_ws_ makes, since what was loaded here is always the
    // in-memory sample and the step must name the real source.
    if (!steps.isEmpty())
        steps.first()->step_params[StepParam::CONN_CONF] = QVariant::fromValue(conn);
    wsm->update_steps(steps);
    so->total_rows = meta.value(QStringLiteral("total_rows")).toLongLong();
    so->total_rows_is_estimated = false;
    so->total_size_in_bytes = meta.value(QStringLiteral("total_size_in_bytes")).toDouble();
    WorksheetManagerPtr old;
    {
        QMutexLocker lock(&state_mutex_);
        old = wsm_;
        wsm_ = wsm;
        dask_ = true;
    }
    if (old) {
        // The previous worksheet may have run on either engine. drop_dask_ ignores engine errors,
        // so it can be called without knowing which.
        drop_dask_(old->process_uuid());
        old->delete_();
    }
    // The message from the load spoke of the in-memory sample, so it is replaced by one that names
    // the source and its partitions.
    r.msg = QStringLiteral("Loaded %1 on the Dask engine in %2 partitions")
                .arg(conn->friendly_desc())
                .arg(meta.value(QStringLiteral("partitions")).toInt());
    QJsonObject df_meta{{"total_rows", *so->total_rows},
                        {"total_rows_is_estimated", false},
                        {"sample_size_worker", sample->row_count()},
                        {"total_size_in_bytes", *so->total_size_in_bytes}};
    return {r, {{"df_meta", df_meta}}};
}

// Releases what the cluster holds under `key`. Errors are swallowed because callers use this while
// cleaning up, often with a more useful failure already on its way to the desktop.
void WorkerProcess::drop_dask_(const QString& key) {
    try {
        Engine::instance().run([&] {
            py::module_::import("quorvancore.dask_engine").attr("drop")(key.toStdString());
        });
    } catch (const Error&) {
        // Nothing held under the key.
    }
}

// Sends a sample of the worksheet's frame. It takes the smallest of three bounds, lowers the
// requested rows to fit, then samples and packs; when that fails it tries again with fewer rows.
// The answer says how many rows were asked for and which bound cut them.
WorkerProcess::Outgoing WorkerProcess::get_df_(const Incoming& in) {
    const WorksheetManagerPtr wsm = wsm_or_throw_();
    const DataFramePtr whole = wsm->ws()->df();
    std::optional<QString> method = sampling_method_of(in.body);
    std::optional<qint64> size = opt_int(in.body, "sample_size_app");
    // What the desktop cannot hold, this process cannot send or one answer cannot carry is
    // capped here, before anything is sent; the frame stays. The smallest bound is named.
    const qint64 room = free_for_engine() / SAMPLE_SEND_COPIES;
    qint64 bound = MESSAGE_DATA_MAX;
    QString capped_by = QStringLiteral("message");
    if (room < bound) {
        bound = room;
        capped_by = QStringLiteral("worker");
    }
    // A missing, zero or negative limit from the desktop is ignored. On a tie the desktop is
    // named, because the comparison is "at most", while the worker's bound above must be strictly
    // smaller to be named.
    if (const std::optional<qint64> desktop = opt_int(in.body, "max_bytes");
        desktop && *desktop > 0 && *desktop <= bound) {
        bound = *desktop;
        capped_by = QStringLiteral("desktop");
    }
    // cap_to_bytes overwrites `method` and `size`. Each retry starts again from these copies, so
    // `capped_from` keeps giving the rows first asked for and not those of the previous try.
    std::optional<QString> asked_method = method;
    std::optional<qint64> asked_size = size;
    std::optional<qint64> capped_from = cap_to_bytes(whole, method, size, bound);
    // The rows a sample asks for, and what they take in the frame.
    const qint64 all_rows = whole ? whole->row_count() : 0;
    // Captures by reference, so the result follows each change cap_to_bytes makes. The rule for
    // "all rows" must stay the same as the one in that function.
    auto rows_of = [&] {
        const bool all = !size || (method && *method == QLatin1String("ALL"));
        return all ? all_rows : std::min(*size, all_rows);
    };
    // Scales the frame's memory in proportion to the rows: 1,000 of 10,000 rows in a frame of 80
    // MB count as 8 MB. The row check also covers a null frame, which would otherwise be read
    // here.
    auto bytes_of = [&](qint64 rows) {
        return all_rows > 0
                   ? qint64(double(whole->memory_bytes()) * double(rows) / double(all_rows))
                   : 0;
    };
    DataFramePtr df;
    QByteArray packed;
    qint64 rows = rows_of();
    // The bytes a row takes in memory only estimate what taking and packing the sample takes: a
    // sample that cannot be had or packed in the memory left, or that packs larger than one
    // answer, is sent with fewer rows rather than not at all.
    for (int tries = 0;; ++tries) {
        rows = rows_of();
        df.reset();
        packed.clear();
        try {
            df = DataPrepC::sample(whole, method, size);
            packed = FrameBytes::pack(*df);
        } catch (const SystemError&) {
            packed.clear(); // the archive could not be had in the memory left
        } catch (const std::bad_alloc&) {
            packed.clear(); // nor the sample, or the archive
        }
        // An empty archive marks a failed try, whether the sample or its packing ran out of
        // memory. A full archive can still be too large, because the estimate used the size in
        // memory and not the packed size.
        const bool fits = !packed.isEmpty() && packed.size() <= MESSAGE_DATA_MAX;
        // The loop ends on success, at a single row, or when `tries` reaches PACK_TRIES, which
        // makes nine attempts in all. With each at most half the last, the ninth asks for no more
        // than about 1/256 of the first. Only the check after the loop tells success from giving
        // up.
        if (fits || rows <= 1 || tries == PACK_TRIES)
            break;
        double share = 0.5;
        capped_by = QStringLiteral("worker");
        if (!packed.isEmpty()) {
            // An archive three times the limit gives 1/3 * 0.9 = 0.3, so the next try takes 30
            // percent. At 1.2 times the limit the formula gives 0.75 and the cap of one half
            // applies. The factor 0.9 leaves room for rows that pack less well than the average.
            share = std::min(share, double(MESSAGE_DATA_MAX) / double(packed.size()) * 0.9);
            capped_by = QStringLiteral("message");
        }
        const qint64 bytes = qint64(double(bytes_of(rows)) * share);
        // Freed before the next sample is taken, so the memory of the failed try is available to
        // the new one.
        packed.clear();
        df.reset();
        method = asked_method;
        size = asked_size;
        // The bound is kept at 1 or more because cap_to_bytes reads 0 as "no limit" and would put
        // back the full request that has just failed.
        capped_from = cap_to_bytes(whole, method, size, std::max<qint64>(bytes, 1));
    }
    // Repeats the loop's test, since the loop also ends without a usable archive. `rows` still
    // holds the count of the last try, so the message describes that one and not the original
    // request.
    if (!df || packed.isEmpty() || packed.size() > MESSAGE_DATA_MAX)
        return fail(QStringLiteral("Could not send the sample of %1 rows").arg(rows),
                    QStringLiteral("The sample takes %1 in memory and this Worker has %2 free to "
                                   "send it. Choose a smaller sample (TOP or RANDOM with fewer "
                                   "rows); the Worker keeps the whole frame.")
                        .arg(gb_text(bytes_of(rows)), gb_text(free_for_engine())));
    const SampleOptionsPtr so = wsm->ws()->sample_options;
    // Unlike the answer to a load, an unknown total falls back to the rows of the frame held here,
    // so this field always carries a number.
    QJsonObject meta{{"total_rows", so->total_rows ? QJsonValue(*so->total_rows)
                                                   : QJsonValue(wsm->ws()->df()->row_count())},
                     {"total_rows_is_estimated", so->total_rows_is_estimated},
                     {"sample_size_worker", wsm->ws()->df()->row_count()},
                     {"total_size_in_bytes", so->total_size_in_bytes
                                                 ? QJsonValue(*so->total_size_in_bytes)
                                                 : QJsonValue()}};
    // `capped_by` always holds some bound's name, even when nothing was cut, so it is sent only
    // together with `capped_from`.
    if (capped_from) {
        meta.insert(QStringLiteral("sample_capped_from"), QJsonValue(double(*capped_from)));
        meta.insert(QStringLiteral("sample_capped_by"), capped_by);
        if (capped_by == QLatin1String("worker"))
            meta.insert(QStringLiteral("worker_free_bytes"), QJsonValue(double(free_for_engine())));
    }
    Outgoing out = done(QStringLiteral("Sample of %1 rows").arg(df->row_count()),
                        {{"df", QJsonObject{{"$frame", "df"}}}, {"df_meta", meta}});
    // The "$frame" marker in the body refers to this bulk part by its name, so the two must stay
    // equal. The bytes are moved, not copied, and `packed` must not be read after this.
    out.bulk << std::make_tuple(QStringLiteral("df"), QStringLiteral("df"), std::move(packed));
    return out;
}

// Parses the steps and hands them to the engine the worksheet was loaded on. wsm_or_throw_ comes
// first, so a request made before any load ends there.
WorkerProcess::Outgoing WorkerProcess::run_steps_(const Incoming& in, bool) {
    const WorksheetManagerPtr wsm = wsm_or_throw_();
    const FrameRefs refs = frames_of(in);
    const StepList steps = Step::steps_from_dicts(
        in.body.value(QStringLiteral("step_dict_list")).toArray().toVariantList(), &refs);
    bool dask;
    {
        // The flag is copied under the lock and the lock let go, so the run itself does not block
        // other requests.
        QMutexLocker lock(&state_mutex_);
        dask = dask_;
    }
    if (dask)
        return run_steps_dask_(wsm, steps, in.body.value(QStringLiteral("reset_steps")).toBool());
    // The worksheet is changed in place. Of the results only the first failure, or one joint
    // success, goes back to the desktop.
    const QList<OPResult> results = wsm->run_step_list(
        steps, in.body.value(QStringLiteral("reset_steps")).toBool(), job_cancel_);
    const DataFramePtr df = wsm->ws()->df();
    return {combined(results, QStringLiteral("Ran %1 steps on the Worker").arg(steps.size())),
            {{"df_meta", QJsonObject{{"sample_size_worker", df ? df->row_count() : 0}}}}};
}

// Runs the steps on the cluster's frame and gets back a pair: a new sample and the total row
// count. The local step list and frame are updated only after the engine call returns, so a failed
// run leaves both as they were.
WorkerProcess::Outgoing WorkerProcess::run_steps_dask_(const WorksheetManagerPtr& wsm,
                                                       const StepList& steps, bool reset_steps) {
    DataFramePtr snap;
    qint64 rows = 0;
    try {
        const QString key = wsm->process_uuid();
        // Kept secrets (a prediction service's token) reach the engine as their text, as the
        // step runner gives them.
        StepList resolved;
        // Only this copy, made for the engine, has the secrets filled in. The list recorded
        // further down is built from `steps`, so the plain text does not enter the worksheet's
        // history. Null entries pass through unchanged.
        for (const StepPtr& s : steps)
            resolved << (s ? s->with_secrets_resolved() : s);
        const SampleOptionsPtr so = wsm->ws()->sample_options;
        // A small worksheet joined to this one comes along as a pandas frame for every task.
        FrameRefs carried;
        const QVariantList dicts = Step::steps_to_dicts(resolved, true, &carried);
        Engine::instance().run([&] {
            py::tuple out =
                py::module_::import("quorvancore.dask_engine")
                    .attr("run_steps")(key.toStdString(), engine_py::to_py(dicts), reset_steps,
                                       so->sampling_method
                                           ? py::object(py::str(so->sampling_method->toStdString()))
                                           : py::object(py::none()),
                                       so->sample_size_worker
                                           ? py::object(py::int_(*so->sample_size_worker))
                                           : py::object(py::none()),
                                       engine_py::frames_to_py(carried));
            snap = engine_py::snapshot_of(out[0]);
            rows = out[1].cast<qint64>();
        });
    } catch (const Error& e) {
        OPResult r({.error = true,
                    .msg = QStringLiteral("Could not run the steps on the Dask engine"),
                    .details = e.text});
        wsm->add_sys_log_err(r.msg);
        return {r};
    }
    // A replay keeps the worksheet's load first, as on the pandas engine.
    wsm->update_steps(wsm_node::recorded(wsm->ws()->step_list(), steps, reset_steps));
    // The local frame is only the sample, so the total has to be handed over beside it: 3,000,000
    // rows on the cluster may come with a sample of 10,000.
    wsm->update_df(snap, {{QStringLiteral("total_rows"), rows}});
    // Comes after the new frame is in place, so that the column statistics are taken from it and
    // not from the frame before the steps.
    wsm->refresh_col_view_stat();
    return done(QStringLiteral("Ran %1 steps on the Dask engine").arg(steps.size()),
                {{"df_meta", QJsonObject{{"total_rows", rows},
                                         {"sample_size_worker", snap ? snap->row_count() : 0}}}});
}

// Writes the worksheet to a file of the Worker's home, or by way of a temporary file to an object
// store. Data is included unless the request says otherwise.
WorkerProcess::Outgoing WorkerProcess::save_ws_(const Incoming& in) {
    const WorksheetManagerPtr wsm = wsm_or_throw_();
    const ConnConfPtr conn = ConnConfFactory::from_dict(
        in.body.value(QStringLiteral("conn_conf")).toObject().toVariantMap());
    const bool include_data = in.body.value(QStringLiteral("include_data")).toBool(true);
    if (conn->conn_type() == QVNConn::WORKER_FILE) {
        const QString real = home_.resolve_or_throw(conn->file_path_attr().value_or(QString()));
        return {wsm->save_ws_to_local_path(real, include_data)};
    }
    if (conn->conn_type() == QVNConn::S3) {
        const auto* s3 = conn->as<S3ConnConf>();
        // The first key is used, and the default prefix only when the key list is empty. If that
        // is missing too, the key is empty and the request is refused.
        const QString key = s3->s3_keys.value(0, s3->default_prefix.value_or(QString()));
        if (key.isEmpty())
            return fail(QStringLiteral("Could not save the worksheet"),
                        QStringLiteral("No object key was given"));
        QDir().mkpath(home_.real_home() + QStringLiteral("/.quorvan/tmp"));
        // A fresh uuid in the name keeps two saves from writing to the same temporary file.
        const QString tmp = home_.real_home() + QStringLiteral("/.quorvan/tmp/") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces) +
                            CoreDef::APP_FILE_TYPE;
        OPResult r = wsm->save_ws_to_local_path(tmp, include_data);
        if (!r.success())
            return {r};
        try {
            Engine::instance().run([&] {
                py::module_::import("quorvancore.worker_handlers")
                    .attr("s3_upload")(engine_py::to_py(conn->to_dict(true)), tmp.toStdString(),
                                       key.toStdString());
            });
        } catch (const Error& e) {
            // The file has to exist until the upload has returned, so it is removed here on
            // failure and again below on success.
            QFile::remove(tmp);
            return fail(QStringLiteral("Could not save the worksheet to ") + conn->friendly_desc(),
                        e.text);
        }
        QFile::remove(tmp);
        return done(QStringLiteral("Saved worksheet to ") + conn->friendly_desc());
    }
    return fail(
        QStringLiteral("Saving to location : %1 is not implemented").arg(conn->conn_type().name()));
}

// Exports either the loaded worksheet or, when the request carries a step list, a source read
// afresh with those steps applied. Dask cases leave early for export_dask_; the rest end in a
// database write or a file written from a local frame.
WorkerProcess::Outgoing WorkerProcess::export_data_(const Incoming& in) {
    const ConnConfPtr target = ConnConfFactory::from_dict(
        in.body.value(QStringLiteral("conn_conf")).toObject().toVariantMap());
    const auto* database = target->as<RelationalConnConf>();
    bool dask;
    {
        QMutexLocker lock(&state_mutex_);
        dask = dask_ && wsm_;
    }
    const bool apply_steps = in.body.value(QStringLiteral("step_dict_list")).isArray();
    // On Dask the local worksheet holds just a sample, so the export has to be made from the frame
    // on the cluster.
    if (!database && !apply_steps && dask)
        return export_dask_(target, nullptr);
    if (!database && apply_steps && in.body.value(QStringLiteral("eng_conf")).isObject()) {
        const EngConfPtr eng =
            EngConf::from_dict(in.body.value(QStringLiteral("eng_conf")).toObject().toVariantMap());
        if (eng && eng->eng_type && *eng->eng_type == QVNEng::DASK)
            return export_dask_(target, &in);
    }
    if (target->conn_type() != QVNConn::WORKER_FILE && !database)
        return fail(QStringLiteral("Could not export the data"),
                    QStringLiteral("Exporting to %1 is not available on this Worker")
                        .arg(target->conn_type().name()));
    const QString real =
        database ? QString() : home_.resolve_or_throw(target->file_path_attr().value_or(QString()));
    // The kind by the extension (export_kind), refused before any source is read: a .tsv
    // written as CSV would pass for a success.
    if (!database && WorksheetManager::export_kind(real).isEmpty())
        return fail(QStringLiteral("Could not export the data"),
                    QStringLiteral("Exporting to file type not implemented: ") +
                        QFileInfo(real).fileName());
    WorksheetManagerPtr wsm;
    if (in.body.value(QStringLiteral("step_dict_list")).isArray()) {
        // Apply-steps mode: the source is read afresh and the steps run on all of it.
        const ConnConfPtr source = ConnConfFactory::from_dict(
            in.body.value(QStringLiteral("source_conn_conf")).toObject().toVariantMap());
        // Overrides the sampling stored with the source, which would otherwise limit the export to
        // a sample.
        source->sampling_method = QStringLiteral("ALL");
        wsm = std::make_shared<WorksheetManager>();
        ConnConfPtr local;
        if (const auto* rel = source->as<RelationalConnConf>()) {
            try {
                local = std::make_shared<InMemoryConnConf>(
                    QString(),
                    worker_relational::read(*rel, home_, QStringLiteral("ALL"), std::nullopt).df);
            } catch (const EngineError& e) {
                return fail(QStringLiteral("Could not load ") + source->friendly_desc(),
                            ConnConfSecrets::masked(failure_text(e), ConnConfSecrets::of(*rel)));
            }
        } else {
            local = local_conn_(source);
        }
        OPResult r = wsm->load(local);
        if (!r.success())
            return {r};
        const FrameRefs refs = frames_of(in);
        StepList steps = Step::steps_from_dicts(
            in.body.value(QStringLiteral("step_dict_list")).toArray().toVariantList(), &refs);
        // The load above has already done the work of this step; running it again would read the
        // source a second time, with the step's own settings.
        if (!steps.isEmpty() && StepType::is_load_step(steps.first()->step_type))
            steps.removeFirst();
        const OPResult run = combined(wsm->run_step_list(steps), QString());
        if (!run.success()) {
            // The temporary worksheet is released here because this return skips the shared
            // clean-up at the end.
            wsm->delete_();
            return {run};
        }
    } else {
        wsm = wsm_or_throw_();
    }
    OPResult r;
    if (database) {
        const QStringList secrets = ConnConfSecrets::of(*database);
        const QString what = QStringLiteral("Could not write the data to ") +
                             database->target_table_name.value_or(QString());
        // Failures are stored in `r` instead of being returned, so the clean-up of a temporary
        // worksheet below still runs.
        try {
            const qint64 rows = worker_relational::write(*wsm->ws()->df(), *database, home_);
            r = done(QStringLiteral("Wrote %1 rows to %2")
                         .arg(rows)
                         .arg(database->target_table_name.value_or(QString())))
                    .op_result;
        } catch (const EngineError& e) {
            r = OPResult({.error = true,
                          .msg = ConnConfSecrets::masked(what, secrets),
                          .details = ConnConfSecrets::masked(failure_text(e), secrets)});
        } catch (const Error& e) {
            r = OPResult({.error = true,
                          .msg = ConnConfSecrets::masked(what, secrets),
                          .details = ConnConfSecrets::masked(e.text, secrets)});
        }
    } else {
        r = wsm->export_to_file(real);
    }
    // A worksheet made for this export differs from the one the process holds and is deleted. The
    // held one must survive for later requests.
    if (wsm != wsm_)
        wsm->delete_();
    return {r};
}

// Exports from the cluster. With `apply_steps` null it uses the frame of the loaded worksheet;
// otherwise `wsm` stays null and the source is prepared under a new key, which is dropped on both
// the success and the failure path.
WorkerProcess::Outgoing WorkerProcess::export_dask_(const ConnConfPtr& target,
                                                    const Incoming* apply_steps) {
    // Apply-steps mode reads the source afresh on the cluster under a key of its own.
    const WorksheetManagerPtr wsm = apply_steps ? WorksheetManagerPtr() : wsm_or_throw_();
    const QString key =
        wsm ? wsm->process_uuid() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString fail_msg = QStringLiteral("Could not export the data");
    QStringList secrets = ConnConfSecrets::of(*target);
    ConnConfPtr source;
    QString source_path;
    QVariantList step_dicts;
    FrameRefs carried;
    if (apply_steps) {
        source = ConnConfFactory::from_dict(
            apply_steps->body.value(QStringLiteral("source_conn_conf")).toObject().toVariantMap());
        // An error text may quote either end of the export, so the secrets of both are masked.
        secrets << ConnConfSecrets::of(*source);
        if (source->conn_type() == QVNConn::WORKER_FILE)
            source_path = home_.resolve_or_throw(source->file_path_attr().value_or(QString()));
        else if (source->conn_type() != QVNConn::S3)
            return fail(QStringLiteral("Could not load ") + source->friendly_desc(),
                        QStringLiteral("The Dask engine reads files of this Worker and objects "
                                       "in object storage only"));
        const FrameRefs refs = frames_of(*apply_steps);
        StepList resolved;
        for (const StepPtr& s :
             Step::steps_from_dicts(apply_steps->body.value(QStringLiteral("step_dict_list"))
                                        .toArray()
                                        .toVariantList(),
                                    &refs))
            resolved << (s ? s->with_secrets_resolved() : s);
        step_dicts = Step::steps_to_dicts(resolved, true, &carried);
    }
    QString real;
    QString object_key;
    if (target->conn_type() == QVNConn::WORKER_FILE) {
        const QString given = target->file_path_attr().value_or(QString());
        real = home_.resolve_or_throw(given);
        // A trailing slash asks for a folder of parts. It is put back after the path is resolved,
        // so the engine can still tell a folder from a file.
        if (given.endsWith(QLatin1Char('/')))
            real += QLatin1Char('/');
    } else if (const auto* s3 = target->as<S3ConnConf>()) {
        object_key = s3->s3_keys.value(0, s3->default_prefix.value_or(QString()));
        // A key that ends in a slash names a folder and gives no file name or extension to write
        // to.
        if (object_key.isEmpty() || object_key.endsWith(QLatin1Char('/')))
            return fail(fail_msg, QStringLiteral("No object key was given"));
        // The object is written to a file of the home first, then sent.
        QDir().mkpath(home_.real_home() + QStringLiteral("/.quorvan/tmp"));
        // The temporary file takes the key's last extension, so "reports/june.parquet" is written
        // as a uuid followed by ".parquet".
        real = home_.real_home() + QStringLiteral("/.quorvan/tmp/") +
               QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('.') +
               QFileInfo(object_key).suffix();
    } else {
        return fail(fail_msg, QStringLiteral("Exporting to %1 is not available on this Worker")
                                  .arg(target->conn_type().name()));
    }
    // By the extension too, so the engine refuses a kind it cannot write (.tsv) instead of
    // writing commas; a folder of parts has no extension and stays CSV.
    QString kind = WorksheetManager::export_kind(object_key.isEmpty() ? real : object_key);
    if (kind.isEmpty())
        kind = QStringLiteral("csv");
    qint64 rows = 0;
    try {
        Engine::instance().run([&] {
            py::module_ de = py::module_::import("quorvancore.dask_engine");
            // `source` is set only in apply-steps mode. Otherwise the key already holds the
            // worksheet's frame and nothing needs preparing.
            if (source)
                de.attr("prepare")(
                    key.toStdString(),
                    source_path.isEmpty() ? engine_py::to_py(source->to_dict(true))
                                          : py::object(py::str(source_path.toStdString())),
                    engine_py::to_py(step_dicts), DASK_WORKERS, engine_py::frames_to_py(carried));
            rows = de.attr("export")(key.toStdString(), real.toStdString(), kind.toStdString())
                       .cast<qint64>();
            if (!object_key.isEmpty())
                de.attr("upload")(engine_py::to_py(target->to_dict(true)), real.toStdString(),
                                  object_key.toStdString());
        });
    } catch (const Error& e) {
        // Only a key made for this export is dropped; the worksheet's own frame stays on the
        // cluster. In the same way, only the temporary file of an object export is removed, not a
        // file the user named.
        if (source)
            drop_dask_(key);
        if (!object_key.isEmpty())
            QFile::remove(real);
        OPResult r({.error = true,
                    .msg = ConnConfSecrets::masked(fail_msg, secrets),
                    .details = ConnConfSecrets::masked(e.text, secrets)});
        if (wsm)
            wsm->add_sys_log_err(r.msg);
        return {r};
    }
    if (source)
        drop_dask_(key);
    // Waits until the engine call is over, since the upload inside it reads this file.
    if (!object_key.isEmpty())
        QFile::remove(real);
    return done(QStringLiteral("Exported %1 rows from the Dask engine to %2")
                    .arg(rows)
                    .arg(target->friendly_desc()));
}

// Writes an HTML profile of the frame held in this process and answers with its path. Errors from
// the engine are not caught here and leave the method as exceptions.
WorkerProcess::Outgoing WorkerProcess::create_profile_(const Incoming& in) {
    const WorksheetManagerPtr wsm = wsm_or_throw_();
    const QString uuid = in.body.value(QStringLiteral("profile_uuid")).toString();
    // The id becomes the file's name below, so text that does not parse as a uuid is refused
    // before a path is built. The all-zero uuid counts as null and is refused as well.
    if (QUuid::fromString(uuid).isNull())
        return fail(QStringLiteral("Could not create the profile"),
                    QStringLiteral("The profile id is not a uuid"));
    const QString dir =
        home_.real_home() + QStringLiteral("/.quorvan/") + CoreDef::DATA_PROFILE_DIR;
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + uuid + QStringLiteral(".html");
    const QString title = in.body.value(QStringLiteral("profile_title")).toString();
    const DataFramePtr df = wsm->ws()->df();
    Engine::instance().run([&] {
        py::module_::import("quorvancore.worker_handlers")
            .attr("write_profile")(engine_py::to_pandas(*df), path.toStdString(),
                                   title.toStdString());
    });
    // The answer gives the path as seen from the Worker's home, not the real location on disk.
    return done(QStringLiteral("Created the profile ") + title,
                {{"profile_path", home_.to_virtual(path)}});
}

// Writes the workbook that came with the request to a temporary file, because the import takes a
// path, and then imports it into the loaded worksheet.
WorkerProcess::Outgoing WorkerProcess::xl_import_(const Incoming& in) {
    const WorksheetManagerPtr wsm = wsm_or_throw_();
    auto it = in.bulk.constFind(QStringLiteral("workbook"));
    if (it == in.bulk.cend())
        return fail(QStringLiteral("Could not import the workbook"),
                    QStringLiteral("No workbook came with the request"));
    QDir().mkpath(home_.real_home() + QStringLiteral("/.quorvan/tmp"));
    const QString tmp = home_.real_home() + QStringLiteral("/.quorvan/tmp/") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces) +
                        QStringLiteral(".xlsx");
    QSaveFile f(tmp);
    // The conditions run in order and stop at the first failure; comparing the written size
    // catches a short write. QSaveFile puts the file under its final name only on commit, so the
    // import never sees half a workbook, and an uncommitted file is discarded.
    if (!f.open(QIODevice::WriteOnly) || f.write(it->data) != it->data.size() || !f.commit())
        return fail(QStringLiteral("Could not import the workbook"), f.errorString());
    XlImportResult r = wsm->import_from_xl(tmp);
    QFile::remove(tmp);
    // The import's own result is passed on, successful or not, with its content and warnings
    // beside it.
    return {r.op_result, {{"dp_content", r.dp_content}, {"dp_err_warning", r.dp_err_warning}}};
}

} // namespace quorvancore
