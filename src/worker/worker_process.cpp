// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_process.h"

#include "worker/worker_files.h"
#include "worker/worker_relational.h"

#include "sdk/core/util.h"
#include "sdk/data/dataprep.h"
#include "sdk/data/frame_codec.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/engine/step_runner.h"

#include <pybind11/eval.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QUuid>

#include <unistd.h>

namespace py = pybind11;

namespace quorvancore {

namespace {

// Worker processes of the cluster a Dask worksheet runs on.
constexpr int DASK_WORKERS = 2;

QString answer_type(const QString& request_type) {
    QString t = request_type;
    if (t.endsWith(QLatin1String("Request")))
        t.chop(7);
    return t + QStringLiteral("Response");
}

WorkerProcess::Outgoing fail(const QString& msg, const QString& details = {}) {
    return {OPResult({.error = true, .msg = msg, .details = details})};
}

WorkerProcess::Outgoing done(const QString& msg, const QJsonObject& body = {}) {
    return {OPResult({.success = true, .msg = msg}), body};
}

// No method (or an empty one) keeps every row.
std::optional<QString> sampling_method_of(const QJsonObject& body) {
    const QString method = body.value(QStringLiteral("sampling_method")).toString();
    return method.isEmpty() ? std::nullopt : std::optional<QString>(method);
}

std::optional<qint64> opt_int(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble())
        return static_cast<qint64>(v.toDouble());
    return std::nullopt;
}

// The frames a request carries (in-memory sources of steps), by the names its dicts use.
FrameRefs frames_of(const WorkerProcess::Incoming& in) {
    FrameRefs refs;
    for (auto it = in.bulk.cbegin(); it != in.bulk.cend(); ++it)
        if (it->kind == QLatin1String("df"))
            refs.frames.insert(it.key(), FrameBytes::unpack(it->data));
    return refs;
}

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

} // namespace

WorkerProcess::WorkerProcess(const WorkerProcessOptions& options, QObject* parent)
    : QObject(parent), options_(options), home_(options.home) {}

WorkerProcess::~WorkerProcess() {
    {
        std::lock_guard<std::mutex> lock(jobs_mutex_);
        stopping_ = true;
    }
    jobs_cv_.notify_all();
    if (job_thread_.joinable())
        job_thread_.join();
    // The input thread blocks in read() until the service closes the pipe; it is left to
    // the process's exit.
    if (input_thread_.joinable())
        input_thread_.detach();
}

void WorkerProcess::start() {
    job_thread_ = std::thread([this] { job_loop_(); });
    const int fd = options_.in_fd;
    input_thread_ = std::thread([this, fd] {
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            QByteArray bytes(buf, static_cast<qsizetype>(n));
            QMetaObject::invokeMethod(this, [this, bytes] { on_input_(bytes); });
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit);
    });
}

void WorkerProcess::write_frame_(PipeFrame::Kind kind, const QByteArray& data) {
    const QByteArray frame = PipeFrames::encode(kind, data);
    std::lock_guard<std::mutex> lock(out_mutex_);
    qsizetype off = 0;
    while (off < frame.size()) {
        const ssize_t n = ::write(options_.out_fd, frame.constData() + off,
                                  static_cast<size_t>(frame.size() - off));
        if (n <= 0) {
            if (errno == EINTR)
                continue;
            return; // the service is gone; the input end will stop us
        }
        off += n;
    }
}

void WorkerProcess::send_(const QString& id, const QString& type, const Outgoing& out) {
    for (const auto& [name, kind, bytes] : out.bulk)
        for (const QByteArray& f : BulkWire::frames(id, kind, name, bytes))
            write_frame_(PipeFrame::BINARY, f);
    write_frame_(PipeFrame::TEXT,
                 WebsWire::to_text(WebsWire::answer(id, type, out.op_result, out.body)));
}

void WorkerProcess::on_input_(const QByteArray& bytes) {
    reader_.feed(bytes);
    while (std::optional<PipeFrame> f = reader_.next()) {
        if (f->kind == PipeFrame::TEXT) {
            on_text_(f->data);
            continue;
        }
        QString error;
        std::optional<BulkPart> part = BulkWire::parse(f->data, &error);
        if (part) {
            if (std::optional<QString> e = bulk_.add(*part))
                send_(part->id, QStringLiteral("Response"), fail(*e));
        } else {
            send_(QString(), QStringLiteral("Response"), fail(error));
        }
    }
    if (reader_.broken())
        QCoreApplication::quit();
}

void WorkerProcess::on_text_(const QByteArray& text) {
    QString error;
    std::optional<QJsonObject> env = WebsWire::parse(text, &error);
    if (!env) {
        send_(QString(), QStringLiteral("Response"), fail(error));
        return;
    }
    Incoming in;
    in.id = env->value(QStringLiteral("id")).toString();
    in.type = env->value(QStringLiteral("type")).toString();
    in.body = env->value(QStringLiteral("body")).toObject();
    in.bulk = bulk_.take(in.id);
    dispatch_(std::move(in));
}

void WorkerProcess::dispatch_(Incoming in) {
    const QString reply = answer_type(in.type);
    // Answered at once, whatever runs on the engine thread.
    if (in.type == QLatin1String("HeartBeatRequest")) {
        send_(in.id, reply, done(QStringLiteral("Alive")));
        return;
    }
    if (in.type == QLatin1String("GetWSStateRequest")) {
        QMutexLocker lock(&state_mutex_);
        QJsonArray steps, issues;
        if (wsm_)
            for (const QVariant& d : Step::steps_to_dicts(wsm_->ws()->step_list()))
                steps << QJsonValue::fromVariant(d);
        for (const QJsonObject& i : std::as_const(issues_))
            issues << i;
        issues_.clear(); // each issue is delivered once
        send_(in.id, reply,
              done(QStringLiteral("Worksheet state"),
                   {{"busy", busy_ > 0},
                    {"step_dict_list", steps},
                    {"async_op_issues_json_list", issues.isEmpty() ? QJsonValue() : issues}}));
        return;
    }
    if (in.type == QLatin1String("CreateModelRequest")) {
        create_model_(in, reply);
        return;
    }
    if (in.type == QLatin1String("UpdateWsNameRequest")) {
        QMutexLocker lock(&state_mutex_);
        ws_name_ = in.body.value(QStringLiteral("ws_name")).toString();
        if (wsm_)
            wsm_->set_tab_name(ws_name_);
        send_(in.id, reply, done(QStringLiteral("Renamed the worksheet")));
        return;
    }
    // File requests touch no frame and need no engine.
    using Handler = Outgoing (WorkerProcess::*)(const Incoming&);
    static const QHash<QString, Handler> quick = {
        {QStringLiteral("GetObjectStorageMetaRequest"), &WorkerProcess::list_files_},
        {QStringLiteral("CreateFolderRequest"), &WorkerProcess::create_folder_},
        {QStringLiteral("DeleteKeysRequest"), &WorkerProcess::delete_keys_},
        {QStringLiteral("GetFileStatusRequest"), &WorkerProcess::file_status_},
        {QStringLiteral("ReadFileChunkRequest"), &WorkerProcess::read_chunk_},
        {QStringLiteral("WriteFileChunkRequest"), &WorkerProcess::write_chunk_}};
    const bool on_s3 = in.body.value(QStringLiteral("conn_conf"))
                           .toObject()
                           .value(QStringLiteral("conn_type"))
                           .toString() == QLatin1String("S3");
    if (auto it = quick.constFind(in.type); it != quick.cend() && !on_s3) {
        Outgoing out;
        try {
            out = (this->*it.value())(in);
        } catch (const Error& e) {
            out = fail(e.text);
        }
        send_(in.id, reply, out);
        return;
    }
    static const QSet<QString> on_s3_types = {"GetObjectStorageMetaRequest", "CreateFolderRequest",
                                              "DeleteKeysRequest"};
    if (on_s3 && on_s3_types.contains(in.type)) {
        post_job_([this, in, reply] {
            Outgoing out;
            try {
                out = s3_files_(in);
            } catch (const Error& e) {
                out = fail(QStringLiteral("The object storage refused the request"), e.text);
            }
            send_(in.id, reply, out);
        });
        return;
    }
    static const QSet<QString> known = {
        "LoadWSRequest",        "GetDFRequest",      "RunStepsRequest",
        "SaveWSRequest",        "ExportDataRequest", "GenerateCodeRequest",
        "CreateProfileRequest", "PreviewRequest",    "TestCodeRequest",
        "XlImportRequest",      "RunScriptRequest",  "TestConnectionRequest",
        "RegisterModelRequest"};
    if (!known.contains(in.type)) {
        send_(in.id, reply, fail(QStringLiteral("Unknown request type: ") + in.type));
        return;
    }
    if (in.type == QLatin1String("RunStepsRequest")) {
        // Worker-only steps run in the background; the process is busy until they end.
        WorksheetManagerPtr wsm;
        {
            QMutexLocker lock(&state_mutex_);
            wsm = wsm_;
        }
        StepList steps;
        try {
            const FrameRefs refs = frames_of(in);
            steps = Step::steps_from_dicts(
                in.body.value(QStringLiteral("step_dict_list")).toArray().toVariantList(), &refs);
        } catch (const Error& e) {
            send_(in.id, reply, fail(QStringLiteral("Could not read the steps"), e.text));
            return;
        }
        if (wsm && wsm->has_node_only_step(steps)) {
            {
                QMutexLocker lock(&state_mutex_);
                ++busy_;
            }
            send_(in.id, reply, done(QStringLiteral("The steps are running on the Worker")));
            post_job_([this, in] {
                Outgoing out = run_steps_(in, true);
                QMutexLocker lock(&state_mutex_);
                if (!out.op_result.success())
                    issues_ << out.op_result.to_json();
                --busy_;
            });
            return;
        }
    }
    const bool marks_busy = in.type == QLatin1String("RunStepsRequest") ||
                            in.type == QLatin1String("LoadWSRequest") ||
                            in.type == QLatin1String("ExportDataRequest");
    if (marks_busy) {
        QMutexLocker lock(&state_mutex_);
        ++busy_;
    }
    post_job_([this, in, reply, marks_busy] {
        Outgoing out;
        try {
            out = handle_job_(in);
        } catch (const Error& e) {
            out = fail(QStringLiteral("The Worker could not answer ") + in.type, e.text);
        } catch (const std::exception& e) {
            out = fail(QStringLiteral("The Worker could not answer ") + in.type,
                       QString::fromUtf8(e.what()));
        }
        if (marks_busy) {
            QMutexLocker lock(&state_mutex_);
            --busy_;
        }
        send_(in.id, reply, out);
    });
}

void WorkerProcess::post_job_(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(jobs_mutex_);
        jobs_.push_back(std::move(job));
    }
    jobs_cv_.notify_one();
}

void WorkerProcess::job_loop_() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(jobs_mutex_);
            jobs_cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

WorkerProcess::Outgoing WorkerProcess::handle_job_(const Incoming& in) {
    const QString& t = in.type;
    if (t == QLatin1String("LoadWSRequest"))
        return load_ws_(in);
    if (t == QLatin1String("GetDFRequest"))
        return get_df_(in);
    if (t == QLatin1String("RunStepsRequest"))
        return run_steps_(in, false);
    if (t == QLatin1String("SaveWSRequest"))
        return save_ws_(in);
    if (t == QLatin1String("ExportDataRequest"))
        return export_data_(in);
    if (t == QLatin1String("GenerateCodeRequest"))
        return generate_code_(in);
    if (t == QLatin1String("CreateProfileRequest"))
        return create_profile_(in);
    if (t == QLatin1String("PreviewRequest"))
        return preview_(in);
    if (t == QLatin1String("TestCodeRequest"))
        return test_code_(in);
    if (t == QLatin1String("XlImportRequest"))
        return xl_import_(in);
    if (t == QLatin1String("RunScriptRequest"))
        return run_script_(in);
    if (t == QLatin1String("RegisterModelRequest"))
        return register_model_(in);
    return test_connection_(in);
}

ConnConfPtr WorkerProcess::local_conn_(const ConnConfPtr& conn) const {
    if (conn && conn->conn_type() == QVNConn::S3) {
        // An object is read from a copy in the home, fetched through the worker's boto3.
        const auto* s3 = conn->as<S3ConnConf>();
        const QString key = s3->s3_keys.value(0);
        if (key.isEmpty())
            throw ValueError(QStringLiteral("No object key was given"));
        QDir().mkpath(home_.real_home() + QStringLiteral("/.quorvan/tmp"));
        const QString suffix = QFileInfo(key).completeSuffix();
        const QString tmp = home_.real_home() + QStringLiteral("/.quorvan/tmp/") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces) +
                            (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        Engine::instance().run([&] {
            py::module_::import("quorvancore.worker_handlers")
                .attr("s3_download")(engine_py::to_py(conn->to_dict(true)), key.toStdString(),
                                     tmp.toStdString());
        });
        auto local =
            std::make_shared<LocalFileConnConf>(tmp, conn->sampling_method, conn->sample_size);
        local->sample_size_app = conn->sample_size_app;
        return local;
    }
    if (!conn || conn->conn_type() != QVNConn::WORKER_FILE)
        return conn;
    const QString real = home_.resolve_or_throw(conn->file_path_attr().value_or(QString()));
    auto local =
        std::make_shared<LocalFileConnConf>(real, conn->sampling_method, conn->sample_size);
    local->sample_size_app = conn->sample_size_app;
    local->ws_uuid = conn->ws_uuid;
    local->ws_name = conn->ws_name;
    return local;
}

WorksheetManagerPtr WorkerProcess::wsm_or_throw_() const {
    QMutexLocker lock(&state_mutex_);
    if (!wsm_)
        throw ValueError(QStringLiteral("No worksheet is loaded in this process"));
    return wsm_;
}

// ---------------------------------------------------------------------------------------------
// Worksheet

WorkerProcess::Outgoing WorkerProcess::load_ws_(const Incoming& in) {
    const FrameRefs refs = frames_of(in);
    const ConnConfPtr conn = ConnConfFactory::from_dict(
        in.body.value(QStringLiteral("conn_conf")).toObject().toVariantMap(), &refs);
    EngConfPtr eng;
    if (in.body.value(QStringLiteral("eng_conf")).isObject())
        eng =
            EngConf::from_dict(in.body.value(QStringLiteral("eng_conf")).toObject().toVariantMap());
    if (eng && eng->eng_type &&
        (*eng->eng_type == QVNEng::SPARK || *eng->eng_type == QVNEng::RAPIDS ||
         *eng->eng_type == QVNEng::RAPIDS_DASK))
        return fail(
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
    ConnConfPtr local;
    std::optional<qint64> relational_total;
    const auto* relational = conn->as<RelationalConnConf>();
    try {
        if (relational) {
            // The query is read here and handed to the worksheet as its frame; the step list
            // keeps naming the database.
            home_.seed_template_files();
            const SampleOptionsPtr so = wsm->ws()->sample_options;
            const std::optional<QString> method =
                conn->sampling_method ? conn->sampling_method : so->sampling_method;
            const std::optional<qint64> size =
                conn->sample_size ? conn->sample_size : so->sample_size_worker;
            worker_relational::Read read =
                worker_relational::read(*relational, home_, method, size);
            local = std::make_shared<InMemoryConnConf>(QString(), read.df);
            relational_total = read.total_rows;
        } else {
            local = local_conn_(conn);
        }
    } catch (const EngineError& e) {
        const QString text = e.py_type + QStringLiteral(": ") + e.text;
        return fail(QStringLiteral("Could not load ") + conn->friendly_desc(),
                    relational ? worker_relational::masked(text, *relational) : text);
    } catch (const Error& e) {
        return fail(QStringLiteral("Could not load ") + conn->friendly_desc(),
                    relational ? worker_relational::masked(e.text, *relational) : e.text);
    }
    OPResult r = wsm->load(local, eng);
    if (relational && r.success()) {
        const SampleOptionsPtr so = wsm->ws()->sample_options;
        so->total_rows = relational_total ? *relational_total : wsm->ws()->df()->row_count();
        so->total_rows_is_estimated = false;
    }
    if (conn->conn_type() == QVNConn::S3 && local->file_path_attr())
        QFile::remove(*local->file_path_attr()); // the copy has been read
    if (!r.success())
        return {r};
    const bool dask = eng && eng->eng_type && *eng->eng_type == QVNEng::DASK;
    if (dask) {
        const std::optional<QString> path = local ? local->file_path_attr() : std::nullopt;
        if (!path || !local->as<LocalFileConnConf>()) {
            wsm->delete_();
            return fail(QStringLiteral("Could not load ") + conn->friendly_desc(),
                        QStringLiteral("The Dask engine reads files of this Worker only"));
        }
        try {
            const QString key = wsm->process_uuid();
            Engine::instance().run([&] {
                py::module_::import("quorvancore.dask_engine")
                    .attr("load")(key.toStdString(), path->toStdString(), DASK_WORKERS);
            });
        } catch (const Error& e) {
            wsm->delete_();
            return fail(QStringLiteral("Could not load ") + conn->friendly_desc(), e.text);
        }
    }
    // The step list names the source as the desktop knows it.
    StepList steps = wsm->ws()->step_list();
    if (!steps.isEmpty() && local != conn)
        steps.first()->step_params[StepParam::CONN_CONF] = QVariant::fromValue(conn);
    wsm->update_steps(steps);
    WorksheetManagerPtr old;
    {
        QMutexLocker lock(&state_mutex_);
        old = wsm_;
        wsm_ = wsm;
        dask_ = dask;
    }
    if (old)
        old->delete_();
    const SampleOptionsPtr so = wsm->ws()->sample_options;
    QJsonObject meta{{"total_rows", so->total_rows ? QJsonValue(*so->total_rows) : QJsonValue()},
                     {"total_rows_is_estimated", so->total_rows_is_estimated},
                     {"sample_size_worker", wsm->ws()->df()->row_count()},
                     {"total_size_in_bytes", so->total_size_in_bytes
                                                 ? QJsonValue(*so->total_size_in_bytes)
                                                 : QJsonValue()}};
    return {r, {{"df_meta", meta}}};
}

WorkerProcess::Outgoing WorkerProcess::get_df_(const Incoming& in) {
    const WorksheetManagerPtr wsm = wsm_or_throw_();
    const DataFramePtr df = DataPrepC::sample(wsm->ws()->df(), sampling_method_of(in.body),
                                              opt_int(in.body, "sample_size_app"));
    const SampleOptionsPtr so = wsm->ws()->sample_options;
    QJsonObject meta{{"total_rows", so->total_rows ? QJsonValue(*so->total_rows)
                                                   : QJsonValue(wsm->ws()->df()->row_count())},
                     {"total_rows_is_estimated", so->total_rows_is_estimated},
                     {"sample_size_worker", wsm->ws()->df()->row_count()},
                     {"total_size_in_bytes", so->total_size_in_bytes
                                                 ? QJsonValue(*so->total_size_in_bytes)
                                                 : QJsonValue()}};
    Outgoing out = done(QStringLiteral("Sample of %1 rows").arg(df->row_count()),
                        {{"df", QJsonObject{{"$frame", "df"}}}, {"df_meta", meta}});
    out.bulk << std::make_tuple(QStringLiteral("df"), QStringLiteral("df"), FrameBytes::pack(*df));
    return out;
}

WorkerProcess::Outgoing WorkerProcess::run_steps_(const Incoming& in, bool) {
    const WorksheetManagerPtr wsm = wsm_or_throw_();
    const FrameRefs refs = frames_of(in);
    const StepList steps = Step::steps_from_dicts(
        in.body.value(QStringLiteral("step_dict_list")).toArray().toVariantList(), &refs);
    bool dask;
    {
        QMutexLocker lock(&state_mutex_);
        dask = dask_;
    }
    if (dask)
        return run_steps_dask_(wsm, steps, in.body.value(QStringLiteral("reset_steps")).toBool());
    const QList<OPResult> results =
        wsm->run_step_list(steps, in.body.value(QStringLiteral("reset_steps")).toBool());
    return {combined(results, QStringLiteral("Ran %1 steps on the Worker").arg(steps.size()))};
}

WorkerProcess::Outgoing WorkerProcess::run_steps_dask_(const WorksheetManagerPtr& wsm,
                                                       const StepList& steps, bool reset_steps) {
    DataFramePtr snap;
    try {
        const QString key = wsm->process_uuid();
        // Kept secrets (a prediction service's token) reach the engine as their text, as the
        // step runner gives them.
        StepList resolved;
        for (const StepPtr& s : steps)
            resolved << (s ? s->with_secrets_resolved() : s);
        Engine::instance().run([&] {
            py::object out =
                py::module_::import("quorvancore.dask_engine")
                    .attr("run_steps")(key.toStdString(),
                                       engine_py::to_py(Step::steps_to_dicts(resolved, true)),
                                       reset_steps);
            snap = engine_py::snapshot_of(out);
        });
    } catch (const Error& e) {
        OPResult r({.error = true,
                    .msg = QStringLiteral("Could not run the steps on the Dask engine"),
                    .details = e.text});
        wsm->add_sys_log_err(r.msg);
        return {r};
    }
    StepList record = reset_steps ? StepList() : wsm->ws()->step_list();
    for (const StepPtr& s : steps)
        if (s)
            record << s;
    wsm->update_steps(record);
    wsm->update_df(snap, {{QStringLiteral("total_rows"), snap->row_count()}});
    wsm->refresh_col_view_stat();
    return done(QStringLiteral("Ran %1 steps on the Dask engine").arg(steps.size()));
}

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
        const QString key = s3->s3_keys.value(0, s3->default_prefix.value_or(QString()));
        if (key.isEmpty())
            return fail(QStringLiteral("Could not save the worksheet"),
                        QStringLiteral("No object key was given"));
        QDir().mkpath(home_.real_home() + QStringLiteral("/.quorvan/tmp"));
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

WorkerProcess::Outgoing WorkerProcess::export_data_(const Incoming& in) {
    const ConnConfPtr target = ConnConfFactory::from_dict(
        in.body.value(QStringLiteral("conn_conf")).toObject().toVariantMap());
    const auto* database = target->as<RelationalConnConf>();
    if (target->conn_type() != QVNConn::WORKER_FILE && !database)
        return fail(QStringLiteral("Could not export the data"),
                    QStringLiteral("Exporting to %1 is not available on this Worker")
                        .arg(target->conn_type().name()));
    const QString real =
        database ? QString() : home_.resolve_or_throw(target->file_path_attr().value_or(QString()));
    WorksheetManagerPtr wsm;
    if (in.body.value(QStringLiteral("step_dict_list")).isArray()) {
        // Apply-steps mode: the source is read afresh and the steps run on all of it.
        const ConnConfPtr source = ConnConfFactory::from_dict(
            in.body.value(QStringLiteral("source_conn_conf")).toObject().toVariantMap());
        source->sampling_method = QStringLiteral("ALL");
        wsm = std::make_shared<WorksheetManager>();
        ConnConfPtr local;
        if (const auto* rel = source->as<RelationalConnConf>()) {
            try {
                local = std::make_shared<InMemoryConnConf>(
                    QString(),
                    worker_relational::read(*rel, home_, QStringLiteral("ALL"), std::nullopt).df);
            } catch (const EngineError& e) {
                return fail(
                    QStringLiteral("Could not load ") + source->friendly_desc(),
                    worker_relational::masked(e.py_type + QStringLiteral(": ") + e.text, *rel));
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
        if (!steps.isEmpty() && StepType::is_load_step(steps.first()->step_type))
            steps.removeFirst();
        const OPResult run = combined(wsm->run_step_list(steps), QString());
        if (!run.success()) {
            wsm->delete_();
            return {run};
        }
    } else {
        wsm = wsm_or_throw_();
    }
    OPResult r;
    const QString suffix = QFileInfo(real).suffix().toLower();
    if (database) {
        const QString what = QStringLiteral("Could not write the data to ") +
                             database->target_table_name.value_or(QString());
        try {
            const qint64 rows = worker_relational::write(*wsm->ws()->df(), *database, home_);
            r = done(QStringLiteral("Wrote %1 rows to %2")
                         .arg(rows)
                         .arg(database->target_table_name.value_or(QString())))
                    .op_result;
        } catch (const EngineError& e) {
            r = OPResult({.error = true,
                          .msg = worker_relational::masked(what, *database),
                          .details = worker_relational::masked(
                              e.py_type + QStringLiteral(": ") + e.text, *database)});
        } catch (const Error& e) {
            r = OPResult({.error = true,
                          .msg = worker_relational::masked(what, *database),
                          .details = worker_relational::masked(e.text, *database)});
        }
    } else if (suffix == QLatin1String("json"))
        r = wsm->export_to_json(real);
    else if (suffix == QLatin1String("xlsx"))
        r = wsm->export_to_xl(real);
    else
        r = wsm->export_to_csv(real);
    if (wsm != wsm_)
        wsm->delete_();
    return {r};
}

WorkerProcess::Outgoing WorkerProcess::generate_code_(const Incoming& in) {
    const QString template_ = in.body.value(QStringLiteral("template_")).toString();
    if (template_ != QLatin1String("JUPYTER") && template_ != QLatin1String("PYTHON_LIB"))
        return fail(QStringLiteral("Could not generate the code"),
                    QStringLiteral("Unknown code template: ") + template_);
    const QString export_name = in.body.value(QStringLiteral("export_name")).toString();
    const QString folder = home_.resolve_or_throw(
        CoreDef::NODE_HOME_PATH + QStringLiteral("/quorvan/exports/") + export_name);
    if (export_name.isEmpty() || export_name.contains(QLatin1Char('/')) ||
        QFileInfo(folder).fileName() != export_name)
        return fail(QStringLiteral("Could not generate the code"),
                    QStringLiteral("The export name is not a plain folder name: ") + export_name);
    QDir().mkpath(folder);
    const FrameRefs refs = frames_of(in);
    const QJsonObject sheets = in.body.value(QStringLiteral("worksheets_dict")).toObject();
    // The desktop's order first (a JSON object keeps none), then any name it did not list.
    QStringList names;
    for (const QJsonValue& v : in.body.value(QStringLiteral("worksheets_order")).toArray())
        if (sheets.contains(v.toString()) && !names.contains(v.toString()))
            names << v.toString();
    for (const QString& name : sheets.keys())
        if (!names.contains(name))
            names << name;
    QStringList module_names;
    QMap<QString, QString> code_of;
    for (const QString& name : std::as_const(names)) {
        const StepList steps =
            Step::steps_from_dicts(sheets.value(name).toArray().toVariantList(), &refs);
        const QString module =
            PythonModuleNameValidator::get_clean_module_name(name, QStringLiteral("worksheet"));
        code_of.insert(module,
                       StepRunner::export_code(QStringLiteral("export-") + module, name, steps));
        module_names << module;
    }
    // The settings header of every file, and the workflow file of a flow; a login to keep goes
    // to the worker's secret store, never into the code.
    QString header;
    QList<std::pair<QString, QString>> extras;
    const QJsonValue dag_flow = in.body.value(QStringLiteral("dag_flow"));
    try {
        Engine::instance().run([&] {
            auto opt_value = [](const QJsonValue& v) -> py::object {
                if (v.isNull() || v.isUndefined())
                    return py::none();
                if (v.isDouble())
                    return py::float_(v.toDouble());
                return py::str(v.toString().toStdString());
            };
            py::object params = py::module_::import("json").attr("loads")(
                QJsonDocument(in.body.value(QStringLiteral("params")).toObject())
                    .toJson(QJsonDocument::Compact)
                    .toStdString());
            py::list names;
            for (const QString& m : module_names)
                names.append(m.toStdString());
            py::tuple res =
                py::module_::import("quorvancore.worker_handlers")
                    .attr("generate_extras")(
                        home_.real_home().toStdString(), export_name.toStdString(), names, params,
                        in.body.value(QStringLiteral("app_user_name")).toString().toStdString(),
                        in.body.value(QStringLiteral("save_cloud_credentials")).toBool(),
                        opt_value(dag_flow),
                        opt_value(in.body.value(QStringLiteral("schedule_start_date_ts"))),
                        opt_value(in.body.value(QStringLiteral("schedule_interval"))));
            header = QString::fromStdString(res[0].cast<std::string>());
            for (py::handle item : res[1].cast<py::list>()) {
                py::tuple pair = item.cast<py::tuple>();
                extras.append({QString::fromStdString(pair[0].cast<std::string>()),
                               QString::fromStdString(pair[1].cast<std::string>())});
            }
        });
    } catch (const EngineError& e) {
        return fail(QStringLiteral("Could not generate the code"), e.text);
    }
    if (!header.isEmpty())
        for (auto it = code_of.begin(); it != code_of.end(); ++it)
            it.value() = header + QLatin1Char('\n') + it.value();
    QJsonArray paths;
    auto write = [&](const QString& name, const QByteArray& data) {
        QSaveFile f(folder + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
            throw SystemError(QStringLiteral("Could not write ") + name);
        paths << home_.to_virtual(folder + QLatin1Char('/') + name);
    };
    // A workflow runs the module files beside it, so a flow writes them whatever the template.
    if (template_ == QLatin1String("PYTHON_LIB") ||
        (!dag_flow.isNull() && !dag_flow.isUndefined())) {
        for (auto it = code_of.cbegin(); it != code_of.cend(); ++it)
            write(it.key() + QStringLiteral(".py"), it.value().toUtf8());
        write(QStringLiteral("__init__.py"), QByteArray());
    }
    if (template_ == QLatin1String("JUPYTER")) {
        QJsonArray cells;
        for (const QString& module : std::as_const(module_names)) {
            QJsonArray lines;
            const QStringList src = code_of.value(module).split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < src.size(); ++i)
                lines << (i + 1 < src.size() ? src[i] + QLatin1Char('\n') : src[i]);
            cells << QJsonObject{{"cell_type", "code"},
                                 {"execution_count", QJsonValue()},
                                 {"metadata", QJsonObject()},
                                 {"outputs", QJsonArray()},
                                 {"source", lines}};
        }
        const QJsonObject nb{
            {"cells", cells},
            {"metadata", QJsonObject{{"kernelspec", QJsonObject{{"name", "python3"},
                                                                {"display_name", "Python 3"},
                                                                {"language", "python"}}}}},
            {"nbformat", 4},
            {"nbformat_minor", 5}};
        write(export_name + QStringLiteral(".ipynb"), QJsonDocument(nb).toJson());
    }
    for (const auto& [name, text] : extras)
        write(name, text.toUtf8());
    return done(QStringLiteral("Generated the code of %1").arg(export_name),
                {{"generated_file_paths", paths}});
}

WorkerProcess::Outgoing WorkerProcess::create_profile_(const Incoming& in) {
    const WorksheetManagerPtr wsm = wsm_or_throw_();
    const QString uuid = in.body.value(QStringLiteral("profile_uuid")).toString();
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
    return done(QStringLiteral("Created the profile ") + title,
                {{"profile_path", home_.to_virtual(path)}});
}

namespace {

constexpr qint64 PREVIEW_TEXT_BYTES = 100 * 1024;

QStringList secrets_of(const ConnConf& conf) {
    QStringList out;
    if (const auto* s3 = conf.as<S3ConnConf>()) {
        out << s3->aws_secret_access_key;
        if (s3->aws_session_token)
            out << *s3->aws_session_token;
    }
    if (const auto* rel = conf.as<RelationalConnConf>())
        out << rel->fields.value(QStringLiteral("password")).toString();
    out.removeAll(QString());
    return out;
}

QString masked(QString text, const QStringList& secrets) {
    for (const QString& s : secrets)
        text.replace(s, QStringLiteral("********"));
    return text;
}

} // namespace

WorkerProcess::Outgoing WorkerProcess::preview_(const Incoming& in) {
    const ConnConfPtr conn = ConnConfFactory::from_dict(
        in.body.value(QStringLiteral("conn_conf")).toObject().toVariantMap());
    // A failure text may quote the connection (a driver's URL, say): never its secrets.
    const QStringList secrets = secrets_of(*conn);
    const QString what = QStringLiteral("Could not preview ") + conn->friendly_desc();
    try {
        return preview_of_(conn);
    } catch (const EngineError& e) {
        return fail(masked(what, secrets),
                    masked(e.py_type + QStringLiteral(": ") + e.text, secrets));
    } catch (const Error& e) {
        return fail(masked(what, secrets), masked(e.text, secrets));
    } catch (const std::exception& e) {
        return fail(masked(what, secrets), masked(QString::fromUtf8(e.what()), secrets));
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

WorkerProcess::Outgoing WorkerProcess::test_code_(const Incoming& in) {
    const WorksheetManagerPtr wsm = wsm_or_throw_();
    const DataFramePtr df = DataPrepC::sample(wsm->ws()->df(), sampling_method_of(in.body),
                                              opt_int(in.body, "sample_size"));
    const QByteArray code = QByteArray::fromBase64(
        in.body.value(QStringLiteral("code_block_encoded")).toString().toLatin1());
    const bool is_sql = in.body.value(QStringLiteral("is_sql")).toBool();
    QString csv, console;
    Engine::instance().run([&] {
        py::tuple r = py::module_::import("quorvancore.worker_handlers")
                          .attr("test_code")(engine_py::to_pandas(*df), code.toStdString(), is_sql,
                                             in.body.value(QStringLiteral("sql_table_name"))
                                                 .toString(QStringLiteral("df"))
                                                 .toStdString());
        csv = QString::fromStdString(r[0].cast<std::string>());
        console = QString::fromStdString(r[1].cast<std::string>());
    });
    Outgoing out = done(QStringLiteral("Tested the code"),
                        {{"test_result_csv_b", QString::fromLatin1(csv.toUtf8().toBase64())}});
    if (!console.isEmpty())
        out.op_result.msg += QStringLiteral("\nConsole Output:\n") + console;
    return out;
}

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
    if (!f.open(QIODevice::WriteOnly) || f.write(it->data) != it->data.size() || !f.commit())
        return fail(QStringLiteral("Could not import the workbook"), f.errorString());
    XlImportResult r = wsm->import_from_xl(tmp);
    QFile::remove(tmp);
    return {r.op_result, {{"dp_content", r.dp_content}, {"dp_err_warning", r.dp_err_warning}}};
}

WorkerProcess::Outgoing WorkerProcess::run_script_(const Incoming& in) {
    const QString script = in.body.value(QStringLiteral("script_path")).toString();
    // The driver installers belong to every home, also one made before they existed.
    home_.seed_template_files();
    if (in.body.value(QStringLiteral("run_as_sudo")).toBool() && !options_.allow_sudo)
        return fail(QStringLiteral("Running scripts as root is not allowed on this Worker"));
    const QString real = home_.resolve_or_throw(script);
    if (!QFileInfo(real).isFile())
        return fail(QStringLiteral("Could not run ") + script, QStringLiteral("File not found"));
    // Scripts run only through the two known interpreters, chosen by suffix.
    QString program;
    if (real.endsWith(QLatin1String(".sh")) || real.endsWith(QLatin1String(".command")))
        program = QStringLiteral("/bin/sh");
    else if (real.endsWith(QLatin1String(".py")))
        program = QStringLiteral("/usr/bin/python3");
    else
        return fail(QStringLiteral("Could not run ") + script,
                    QStringLiteral("Only .sh, .py and .command scripts can be run"));
    QProcess p;
    p.setWorkingDirectory(home_.real_home());
    if (in.body.value(QStringLiteral("run_as_sudo")).toBool())
        p.start(QStringLiteral("sudo"), {QStringLiteral("-n"), program, real});
    else
        p.start(program, {real});
    if (!p.waitForStarted(10000))
        return fail(QStringLiteral("Could not run ") + script, p.errorString());
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const int code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    QJsonObject body{{"std_out", out}, {"std_err", err}, {"exit_code", code}};
    if (code != 0)
        return {OPResult({.error = true,
                          .msg = QStringLiteral("%1 ended with exit code %2").arg(script).arg(code),
                          .details = out + err}),
                body};
    return done(QStringLiteral("Ran ") + script, body);
}

namespace {

// Tries a relational connection: the kind's driver is imported first, so a missing one fails
// with Python's own "ModuleNotFoundError: No module named '<driver>'"; the URL is built from
// its parts, so no field can change what it names. A SQLite file is opened read-only, so a
// test never creates or changes a database.
const char* const RELATIONAL_TEST_PY = R"PY(
def relational_test(kind, fields):
    import importlib
    drivers = {"POSTGRESQL": "psycopg2", "REDSHIFT": "psycopg2", "COCKROACHDB": "psycopg2",
               "MYSQL": "pymysql", "SQLITE": "sqlite3", "SNOWFLAKE": "snowflake.connector",
               "ORACLE": "oracledb", "MSSQL": "pyodbc", "TRINO": "trino",
               "DREMIO": "sqlalchemy_dremio", "HANA": "hdbcli", "ATHENA": "pyathena",
               "TERADATA": "teradatasqlalchemy", "DB2": "ibm_db_sa", "HIVE": "pyhive",
               "CLOUDERA": "impala", "ELASTICSEARCH": "elasticsearch",
               "OPENSEARCH": "opensearchpy"}
    try:
        if kind in drivers:
            importlib.import_module(drivers[kind])
    except ModuleNotFoundError as e:
        return "ModuleNotFoundError: %s" % e
    try:
        if kind == "SQLITE":
            import sqlite3
            import urllib.parse
            path = fields.get("file_path") or ""
            conn = sqlite3.connect("file:%s?mode=ro" % urllib.parse.quote(path), uri=True,
                                   timeout=10)
            try:
                conn.execute("SELECT COUNT(*) FROM sqlite_master").fetchone()
            finally:
                conn.close()
            return ""
        dialects = {"POSTGRESQL": "postgresql+psycopg2", "REDSHIFT": "postgresql+psycopg2",
                    "COCKROACHDB": "postgresql+psycopg2", "MYSQL": "mysql+pymysql"}
        if kind not in dialects:
            return "Testing %s connections is not available on this Worker" % kind
        import sqlalchemy as sa
        port = fields.get("port")
        url = sa.engine.URL.create(
            dialects[kind], username=fields.get("username") or None,
            password=fields.get("password") or None, host=fields.get("host") or None,
            port=int(port) if port not in (None, "") else None,
            database=fields.get("database") or None)
        timeout = {"connect_timeout": 10}
        engine = sa.create_engine(url, connect_args=timeout)
        try:
            with engine.connect() as conn:
                conn.exec_driver_sql("SELECT 1").scalar()
        finally:
            engine.dispose()
    except Exception as e:  # the driver's own failure is the answer
        return "%s: %s" % (type(e).__name__, e)
    return ""
)PY";

} // namespace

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
    const QStringList secrets = secrets_of(*conn);
    const QString what =
        masked(QStringLiteral("Could not connect to ") + conn->friendly_desc(), secrets);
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
        Engine::instance().run([&] {
            py::dict scope;
            scope["__builtins__"] = py::module_::import("builtins");
            py::exec(RELATIONAL_TEST_PY, scope);
            error = QString::fromStdString(
                scope["relational_test"](rel->conn_type().name().toStdString(),
                                         engine_py::to_py(fields))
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
        error = masked(error, secrets);
        OPResult r({.error = true, .msg = what, .details = error});
        r.msgs << error;
        return {r};
    }
    return done(QStringLiteral("Connected to ") + conn->friendly_desc());
}

// ---------------------------------------------------------------------------------------------
// Files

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
