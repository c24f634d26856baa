// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_process.h"

#include "worker/worker_deploy.h"
#include "worker/worker_model_registry.h"
#include "worker/worker_model_upload.h"

#include "worker/worker_process_internal.h"

#include "sdk/core/process_env.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/conn_conf_schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QUuid>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace py = pybind11;

namespace quorvancore {

using namespace worker_process_internal;

namespace {

// Runs one worker process that takes framed requests from a pipe and writes framed answers to
// another. An input thread only reads frames and hands them to the thread of the process object,
// which dispatches them. Short requests are answered there, and the others are queued for a single
// job thread that runs them one by one in order of arrival. Both threads send answers, so the
// output has its own mutex, while the worksheet pointer, busy count, issues and cancel ids are
// shared under the state mutex.
QString answer_type(const QString& request_type) {
    QString t = request_type;
    // "GetDFRequest" loses its last 7 characters and becomes "GetDFResponse"; a type without that
    // ending keeps its whole name before "Response".
    if (t.endsWith(QLatin1String("Request")))
        t.chop(7);
    return t + QStringLiteral("Response");
}

// A failure text may quote the connection a request carries: never its secrets.
QString masked_for(const WorkerProcess::Incoming& in, const QString& text) {
    try {
        const ConnConfPtr conn = ConnConfFactory::from_dict(
            in.body.value(QStringLiteral("conn_conf")).toObject().toVariantMap());
        return conn ? ConnConfSecrets::masked(text, ConnConfSecrets::of(*conn)) : text;
    } catch (const Error&) {
        return text;
    }
}

} // namespace

// Starts no thread: the environment variable is set before start(), while this object has no
// threads that could be reading the environment.
WorkerProcess::WorkerProcess(const WorkerProcessOptions& options, QObject* parent)
    : QObject(parent), options_(options), home_(options.home) {
    // The engine package's steps find the worker's home (its models and registry) here.
    process_env::set("QVN_WORKER_HOME", home_.real_home().toLocal8Bit());
}

WorkerProcess::~WorkerProcess() {
    {
        std::lock_guard<std::mutex> lock(jobs_mutex_);
        // Set under the mutex, so the job thread cannot miss it between testing its condition and
        // going to sleep.
        stopping_ = true;
    }
    jobs_cv_.notify_all();
    // Waits for the job now running; jobs still queued are dropped unanswered.
    if (job_thread_.joinable())
        job_thread_.join();
    // The input thread blocks in read() until the service closes the pipe; it is left to
    // the process's exit.
    if (input_thread_.joinable())
        input_thread_.detach();
}

namespace {
constexpr int PIPE_BYTES = 1 << 20;
} // namespace

// Starts the job thread before the input thread, so that a consumer exists when the first frame
// can post a job. It must be called once: assigning to a std::thread that is still joinable ends
// the program.
void WorkerProcess::start() {
    job_thread_ = std::thread([this] { job_loop_(); });
    const int fd = options_.in_fd;
    // Pipes of 1 MiB instead of 64 KiB: a file chunk crosses in a few reads and writes, not in
    // dozens, each of which wakes the other side. Where the system refuses, they stay as they
    // are.
    for (int end : {fd, options_.out_fd})
        ::fcntl(end, F_SETPIPE_SZ, PIPE_BYTES);
    input_thread_ = std::thread([this, fd] {
        // Read here, each frame straight into its own bytes, and handed over whole.
        PipeFrames reader;
        // Zero means the other end closed the pipe and a negative value means a read error; both
        // end the loop.
        while (reader.read_from(fd) > 0) {
            // One read may complete several frames or none, so the reader is emptied before the
            // next blocking read.
            while (std::optional<PipeFrame> f = reader.next())
                QMetaObject::invokeMethod(this,
                                          [this, frame = std::move(*f)] { on_frame_(frame); });
            if (reader.broken())
                break;
        }
        // The service is gone (ended, or killed), or its stream cannot be read on: nobody
        // will ask for a copy's outcome.
        end_storage_copy_();
        // Asks the event loop to end, from a thread that does not own the application object.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit);
    });
}

// Writes one whole frame from either thread. Of the four slots one is the header's, so at most
// three non-empty pieces may be passed: the size in the header counts each piece given, and a
// fourth would be counted but not written.
void WorkerProcess::write_frame_(PipeFrame::Kind kind, std::initializer_list<QByteArrayView> data) {
    // The header and the data in one call, without copying the data behind the header.
    qsizetype size = 0;
    for (QByteArrayView d : data)
        size += d.size();
    const QByteArray head = PipeFrames::header(kind, size);
    iovec parts[4];
    int count = 0;
    parts[count++] = {const_cast<char*>(head.constData()), static_cast<size_t>(head.size())};
    for (QByteArrayView d : data)
        if (!d.isEmpty() && count < 4)
            parts[count++] = {const_cast<char*>(d.data()), static_cast<size_t>(d.size())};
    // Held until the whole frame is out, as writev may need several rounds; otherwise frames from
    // the two threads could mix in the pipe.
    std::lock_guard<std::mutex> lock(out_mutex_);
    iovec* next = parts;
    while (count > 0) {
        const ssize_t n = ::writev(options_.out_fd, next, count);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return; // the service is gone; the input end will stop us
        }
        // Past what went: whole parts, then into the one cut short.
        for (size_t left = static_cast<size_t>(n); left > 0;) {
            // With a 10-byte header and 100 bytes of data, a write of 40 first takes a step of 10
            // and moves on to the data, then a step of 30 that leaves 70 bytes for the next round.
            const size_t step = std::min(left, next->iov_len);
            next->iov_base = static_cast<char*>(next->iov_base) + step;
            next->iov_len -= step;
            left -= step;
            if (next->iov_len == 0) {
                ++next;
                --count;
            }
        }
    }
}

namespace {

// An answer that cannot be sent, told in words instead. A script's asker shows only its
// streams and logs only the details, so for a script the reason goes in both.
WorkerProcess::Outgoing told_instead(const WorkerProcess::Outgoing& out, const QString& reason) {
    // A "std_err" field marks the answer as a script's. In the other case the old message is kept
    // as details, cut to 500 characters so that the replacement stays small.
    if (!out.body.contains(QStringLiteral("std_err")))
        return fail(reason, out.op_result.msg.left(500));
    return script_not_run(reason, reason, out.body.value(QStringLiteral("exit_code")));
}

} // namespace

// Sends one answer: its bulk frames first, then the TEXT envelope that closes it. The envelope is
// built and measured before anything is written, so an answer that has to be replaced leaves no
// stray bulk parts in the pipe.
void WorkerProcess::send_(const QString& id, const QString& type, const Outgoing& out) {
    QByteArray text;
    try {
        text = WebsWire::to_text(WebsWire::answer(id, type, out.op_result, out.body));
    } catch (const std::bad_alloc&) {
        // Out of the job's try: a memory failure here ended the process.
        send_(id, type,
              told_instead(out, QStringLiteral("The answer is larger than the Worker's memory "
                                               "allows: write a large result to a file on the "
                                               "Worker instead")));
        return;
    }
    if (text.size() > WebsWire::ENVELOPE_MAX) {
        // No peer takes a message this large (the service would end the process for it): the
        // asker is told so in words instead, and the process and its worksheet go on.
        constexpr double MB = 1 << 20;
        send_(id, type,
              told_instead(out, QStringLiteral("The answer is too large to send (%1 MB; at most "
                                               "%2 MB at once): write a large result to a file "
                                               "on the Worker instead")
                                    .arg(text.size() / MB, 0, 'f', 1)
                                    .arg(WebsWire::ENVELOPE_MAX / MB, 0, 'f', 0)));
        return;
    }
    // Each bulk frame's head, then its payload where it lies in the data: no frame is made.
    for (const auto& [name, kind, bytes] : out.bulk) {
        const qsizetype count = BulkWire::frame_count(bytes.size());
        for (qsizetype seq = 0; seq < count; ++seq) {
            // For data of two and a half payloads, seq 2 starts after two full payloads and its
            // length is the remaining half.
            const qsizetype from = seq * WebsWire::BULK_PAYLOAD_MAX;
            const qsizetype length = std::min(bytes.size() - from, WebsWire::BULK_PAYLOAD_MAX);
            // The output lock is taken for each frame, not for the whole answer, so another
            // answer's frames may come in between; the id in each head keeps them apart.
            write_frame_(PipeFrame::BINARY,
                         {BulkWire::frame_head(id, kind, name, seq, count),
                          QByteArrayView(bytes).sliced(from, std::max<qsizetype>(length, 0))});
        }
    }
    write_frame_(PipeFrame::TEXT, {text});
}

// Runs on this object's thread. Binary parts are stored until the TEXT frame with the same id
// arrives and takes them.
void WorkerProcess::on_frame_(const PipeFrame& f) {
    if (f.kind == PipeFrame::TEXT) {
        on_text_(f.data);
        return;
    }
    QString error;
    std::optional<BulkPart> part = BulkWire::parse(f.data, &error);
    if (part) {
        // The request's own type is not known yet at this point, so the failure goes out under its
        // id with the plain type "Response".
        if (std::optional<QString> e = bulk_.add(*part))
            send_(part->id, QStringLiteral("Response"), fail(*e));
    } else {
        // Without a readable part there is no id to answer, so it stays empty.
        send_(QString(), QStringLiteral("Response"), fail(error));
    }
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
    // Collects the parts stored for this id, so a request's bulk frames must arrive before its
    // text.
    in.bulk = bulk_.take(in.id);
    dispatch_(std::move(in));
}

// Sorts a request by where it may run. What is answered here holds up the frames behind it, so it
// has to be short; anything that needs the engine or the network is posted as a job. The order of
// the tests matters, since later branches rely on the earlier ones having returned.
void WorkerProcess::dispatch_(Incoming in) {
    const QString reply = answer_type(in.type);
    // Answered at once, whatever runs on the engine thread.
    if (in.type == QLatin1String("HeartBeatRequest")) {
        send_(in.id, reply, done(QStringLiteral("Alive")));
        return;
    }
    if (in.type == QLatin1String("GetWSStateRequest")) {
        // Held while the answer is written as well, so the output mutex is taken inside the state
        // mutex here. Code that holds the output mutex must therefore not ask for the state mutex.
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
    // Handled here and not as a job, which would wait behind the very run it is meant to stop.
    if (in.type == QLatin1String("CancelRequest")) {
        cancel_(in, reply);
        return;
    }
    if (in.type == QLatin1String("CreateModelRequest")) {
        create_model_(in, reply);
        return;
    }
    if (in.type == QLatin1String("ObjectStorageCopyRequest")) {
        storage_copy_(in, reply);
        return;
    }
    if (in.type == QLatin1String("UpdateWsNameRequest")) {
        QMutexLocker lock(&state_mutex_);
        // Kept apart from the manager too, so the name is stored even when no worksheet is loaded.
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
    // A request without a connection gives an empty type here and so counts as a local one.
    const bool on_s3 = in.body.value(QStringLiteral("conn_conf"))
                           .toObject()
                           .value(QStringLiteral("conn_type"))
                           .toString() == QLatin1String("S3");
    // For S3 the same six request types pass on to the two branches below, which split them
    // between listing, creating and deleting on one side and transfers on the other.
    if (auto it = quick.constFind(in.type); it != quick.cend() && !on_s3) {
        Outgoing out;
        // An exception must not escape into the event loop that called this, so it becomes a
        // failure answer.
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
        // The request is captured by value, because the job runs after this method has returned.
        post_job_([this, in, reply] {
            Outgoing out;
            try {
                out = s3_files_(in);
            } catch (const Error& e) {
                out = fail(QStringLiteral("The object storage refused the request"),
                           masked_for(in, e.text));
            }
            send_(in.id, reply, out);
        });
        return;
    }
    static const QSet<QString> s3_transfer_types = {"GetFileStatusRequest", "ReadFileChunkRequest",
                                                    "WriteFileChunkRequest"};
    if (on_s3 && s3_transfer_types.contains(in.type)) {
        post_job_([this, in, reply] {
            Outgoing out;
            try {
                out = s3_transfer_(in);
            } catch (const Error& e) {
                out = fail(QStringLiteral("The object storage refused the request"),
                           masked_for(in, e.text));
            }
            send_(in.id, reply, out);
        });
        return;
    }
    static const QSet<QString> known = {
        "LoadWSRequest",        "GetDFRequest",          "RunStepsRequest",
        "SaveWSRequest",        "ExportDataRequest",     "GenerateCodeRequest",
        "CreateProfileRequest", "PreviewRequest",        "TestCodeRequest",
        "XlImportRequest",      "RunScriptRequest",      "TestConnectionRequest",
        "RegisterModelRequest", "DeployWorkflowRequest", "GetModelMetaRequest",
        "SearchModelsRequest"};
    // Unknown types must stop here: handle_job_ treats whatever it does not recognise as a
    // connection test.
    if (!known.contains(in.type) && in.type != QLatin1String("ModelUploaderFilesRequest")) {
        send_(in.id, reply, fail(QStringLiteral("Unknown request type: ") + in.type));
        return;
    }
    if (in.type == QLatin1String("RunStepsRequest")) {
        // Worker-only steps run in the background; the process is busy until they end.
        WorksheetManagerPtr wsm;
        {
            QMutexLocker lock(&state_mutex_);
            // The copied pointer keeps the manager alive while it is used below without the lock.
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
        // Without a loaded worksheet the request takes the ordinary path below and is answered by
        // its job.
        if (wsm && wsm->has_node_only_step(steps)) {
            {
                QMutexLocker lock(&state_mutex_);
                // Raised before the reply goes out, so an asker who then queries the state does
                // not find the process idle before the steps have run.
                ++busy_;
            }
            send_(in.id, reply, done(QStringLiteral("The steps are running on the Worker")));
            post_job_([this, in] {
                Outgoing out = run_steps_(in, true);
                // The issue is added and the count lowered under one lock, so a state query that
                // sees this run ended also gets its failure. The request itself was answered
                // before the run, which leaves the issues list as the way to report it.
                QMutexLocker lock(&state_mutex_);
                if (!out.op_result.success())
                    issues_ << out.op_result.to_json();
                --busy_;
            });
            return;
        }
    }
    // These types count as busy from the moment they are queued. It is a count and not a flag
    // because several may wait at once: a load and a step run make it 2, and it reaches 0 only
    // after both.
    const bool marks_busy = in.type == QLatin1String("RunStepsRequest") ||
                            in.type == QLatin1String("LoadWSRequest") ||
                            in.type == QLatin1String("ExportDataRequest");
    // A step run or a load may be cancelled by its id, while queued or running.
    const bool cancellable = !in.id.isEmpty() && (in.type == QLatin1String("RunStepsRequest") ||
                                                  in.type == QLatin1String("LoadWSRequest"));
    {
        // Done before the job is posted. Otherwise the job could start first, find no id to remove
        // and leave it listed as queued after its end.
        QMutexLocker lock(&state_mutex_);
        if (marks_busy)
            ++busy_;
        if (cancellable)
            queued_ids_.insert(in.id);
    }
    post_job_([this, in, reply, marks_busy, cancellable] {
        Outgoing out;
        std::shared_ptr<RunCancel> cancel;
        bool cancelled_before = false;
        if (cancellable) {
            // The id passes from queued to running under one lock, so a cancel request finds it in
            // one of the two places and cannot slip between them.
            QMutexLocker lock(&state_mutex_);
            queued_ids_.remove(in.id);
            // remove() tells whether the id was there, which means a cancel came while the request
            // was waiting.
            cancelled_before = cancelled_ids_.remove(in.id);
            if (!cancelled_before) {
                cancel = std::make_shared<RunCancel>();
                running_id_ = in.id;
                running_cancel_ = cancel;
            }
        }
        // A borrowed pointer, valid while the local shared pointer lives; it is null for jobs that
        // cannot be cancelled and is cleared again before the job ends.
        job_cancel_ = cancel.get();
        // An exception that left the job would leave the thread's function too and end the whole
        // process.
        try {
            out = cancelled_before
                      ? Outgoing{OPResult({.error = true,
                                           .msg = QStringLiteral("Cancelled"),
                                           .details = QStringLiteral(
                                               "Cancelled before it began; the worksheet was "
                                               "left as it was."),
                                           .user_error = true})}
                      : handle_job_(in);
        } catch (const Error& e) {
            out = fail(QStringLiteral("The Worker could not answer ") + in.type, e.text);
        } catch (const std::exception& e) {
            out = fail(QStringLiteral("The Worker could not answer ") + in.type,
                       QString::fromUtf8(e.what()));
        }
        job_cancel_ = nullptr;
        {
            // The state is settled before the answer is sent, so an asker who has the answer no
            // longer finds this request counted as busy or running.
            QMutexLocker lock(&state_mutex_);
            if (marks_busy)
                --busy_;
            if (cancel) {
                running_id_.clear();
                running_cancel_.reset();
            }
        }
        send_(in.id, reply, out);
    });
}

// Cancels by id and tells how many were reached. With "a" running, "b" waiting and "c" already
// finished, a request for all three answers running 1 and queued 1; "c" is passed over.
void WorkerProcess::cancel_(const Incoming& in, const QString& reply) {
    int running = 0, queued = 0;
    {
        QMutexLocker lock(&state_mutex_);
        for (const QJsonValue& v : in.body.value(QStringLiteral("request_ids")).toArray()) {
            const QString id = v.toString();
            if (id.isEmpty())
                continue;
            if (id == running_id_ && running_cancel_) {
                // Only signals the running job, which still sends its own answer when it ends.
                running_cancel_->cancel();
                ++running;
            } else if (queued_ids_.contains(id)) {
                // Only ids known to be queued are remembered, and the job removes its id when it
                // starts, so the set does not fill up with ids that no job will claim.
                cancelled_ids_.insert(id);
                ++queued;
            }
        }
    }
    send_(
        in.id, reply,
        done(
            QStringLiteral("Cancelled %1 running and %2 waiting requests").arg(running).arg(queued),
            {{"running", running}, {"queued", queued}}));
}

// May be called from any thread. Jobs run in the order in which they were posted.
void WorkerProcess::post_job_(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(jobs_mutex_);
        jobs_.push_back(std::move(job));
    }
    jobs_cv_.notify_one();
}

// The job thread's loop. Since it is the only consumer, two jobs never run at the same time.
void WorkerProcess::job_loop_() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(jobs_mutex_);
            jobs_cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Tested before the queue is looked at, so a stop wins over waiting jobs.
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so new jobs can be posted during a long one.
        job();
    }
}

// Picks the handler on the job thread. Handlers may throw: the job that calls this turns the
// exception into a failure answer.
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
    if (t == QLatin1String("DeployWorkflowRequest"))
        return deploy_workflow_request(in, home_);
    if (t == QLatin1String("ModelUploaderFilesRequest"))
        return model_uploader_files_request(in, home_);
    if (t == QLatin1String("GetModelMetaRequest"))
        return get_model_meta_request(in, home_);
    if (t == QLatin1String("SearchModelsRequest"))
        return search_models_request(in, home_);
    // The only type left is TestConnectionRequest, as dispatch_ has refused the types it does not
    // know. A type added there needs its own branch above, or it would end up here.
    return test_connection_(in);
}

// Turns a connection into one that the engine can read as a local file. S3 objects are downloaded
// first, worker files are resolved inside the home, and other connections, null included, come
// back unchanged.
ConnConfPtr WorkerProcess::local_conn_(const ConnConfPtr& conn) const {
    if (conn && conn->conn_type() == QVNConn::S3) {
        // An object is read from a copy in the home, fetched through the worker's boto3.
        const auto* s3 = conn->as<S3ConnConf>();
        // value(0) gives an empty key for an empty list, which the next test refuses. Only the
        // first key is used.
        const QString key = s3->s3_keys.value(0);
        if (key.isEmpty())
            throw ValueError(QStringLiteral("No object key was given"));
        QDir().mkpath(home_.real_home() + QStringLiteral("/.quorvan/tmp"));
        // The full suffix is kept for the copy: "data/sales.csv.gz" is stored as "<uuid>.csv.gz".
        // A key without a suffix gets no trailing dot, and the fresh UUID keeps downloads from
        // overwriting one another.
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
    // A connection without a path is resolved as an empty text, so the home's own check decides
    // what becomes of it.
    const QString real = home_.resolve_or_throw(conn->file_path_attr().value_or(QString()));
    auto local =
        std::make_shared<LocalFileConnConf>(real, conn->sampling_method, conn->sample_size);
    local->sample_size_app = conn->sample_size_app;
    local->ws_uuid = conn->ws_uuid;
    local->ws_name = conn->ws_name;
    return local;
}

// Hands out a shared pointer copied under the lock, so the caller's manager stays alive even if
// the process replaces its own meanwhile. The lock covers only the copy, not the later use.
WorksheetManagerPtr WorkerProcess::wsm_or_throw_() const {
    QMutexLocker lock(&state_mutex_);
    if (!wsm_)
        throw ValueError(QStringLiteral("No worksheet is loaded in this process"));
    return wsm_;
}

} // namespace quorvancore
