// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_serving.h"

#include "region/region_sandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/prctl.h>

namespace quorvancore {

namespace {

// The 503 answer for trouble with the server process: it did not start, ended, was too slow or was
// stopped. A later request may succeed.
RegionError unavailable(const QString& message) {
    return RegionError(503, QStringLiteral("serving_unavailable"), message,
                       {QStringLiteral("serving_unavailable")});
}

// The 422 answer for trouble with the model itself, such as a file that does not load or
// predictions that cannot be sent.
RegionError bad_model(const QString& message) {
    return RegionError(422, QStringLiteral("bad_model"), message, {QStringLiteral("bad_model")});
}

} // namespace

// Users take turns, however many requests one of them has. A user with waiting requests stands in
// turns_ once, or is held_, the user whose request was taken last. So a first request adds a turn,
// further ones do not, and the held user gets the next turn from take().
void RegionServing::Turns::add(Request request) {
    const qint64 user = request.user_id;
    std::deque<Request>& own = waiting_[user];
    own.push_back(std::move(request));
    if (own.size() == 1 && held_ != user)
        turns_.push_back(user);
}

// With A's requests a1 and a2 and B's b1 waiting, the calls give a1, b1, a2: A is held after a1
// and goes back behind B on the next call. A call also marks the held user's turn as over, even
// when nothing is left to take.
std::optional<RegionServing::Request> RegionServing::Turns::take() {
    if (held_) {
        // Behind every user who came while its request was taken.
        if (waiting_.count(*held_))
            turns_.push_back(*held_);
        held_.reset();
    }
    if (turns_.empty())
        return std::nullopt;
    const qint64 user = turns_.front();
    turns_.pop_front();
    // A user in turns_ has at least one waiting request, so front() is valid. The emptied queue is
    // erased because the test for the held user goes by the entry's presence, not by its size.
    std::deque<Request>& own = waiting_[user];
    Request request = std::move(own.front());
    own.pop_front();
    if (own.empty())
        waiting_.erase(user);
    held_ = user;
    return request;
}

// Counts what still waits; a request already taken is not included, so enqueue() adds the current
// one itself.
int RegionServing::Turns::count(qint64 user_id) const {
    const auto it = waiting_.find(user_id);
    return it == waiting_.end() ? 0 : static_cast<int>(it->second.size());
}

// Empties the child: first the request it is working on, then the waiting ones in the order their
// turns would have come. fail_first() relies on that order to blame the right request.
std::deque<RegionServing::Request> RegionServing::take_all(Child& child) {
    std::deque<Request> all;
    if (child.current)
        all.push_back(std::move(*child.current));
    // Moving the value out leaves the optional set, so it has to be cleared, or the child would
    // still seem busy with a request.
    child.current.reset();
    while (std::optional<Request> r = child.waiting.take())
        all.push_back(std::move(*r));
    return all;
}

RegionServing::RegionServing(RegionStore& store, QString worker_program, QObject* parent)
    : QObject(parent), store_(store), worker_program_(std::move(worker_program)) {}

// Waiting requests are answered and processes ended while the members they use still exist.
RegionServing::~RegionServing() {
    stop_all();
}

// Returns the hash as hex text, or an empty text if there is no plain readable model.joblib.
// isFile() follows links, so a link needs its own test. An empty folder is refused since the path
// would then be "/model.joblib" at the root. predict() treats an empty stored hash as a version
// without a model.
QString RegionServing::model_file_sha256(const QString& folder) {
    const QFileInfo info(folder + QStringLiteral("/model.joblib"));
    if (folder.isEmpty() || !info.isFile() || info.isSymLink())
        return {};
    QFile file(info.filePath());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// The file goes by the version id, so restarts of the same version append to one log.
QString RegionServing::log_path(qint64 version_id) const {
    return store_.data_dir() + QStringLiteral("/serving/%1.log").arg(version_id);
}

QString RegionServing::end_text(QProcess* process) const {
    if (!process)
        return QStringLiteral("it was stopped");
    if (RegionSandbox::killed(*process))
        return QStringLiteral("it crashed or was killed");
    return QStringLiteral("exit code %1").arg(process->exitCode());
}

// SIGALRM is 14 on Linux, so the code is 14 when the process itself was ended by it, or 128 + 14 =
// 142 when a parent in between passes it on the way a shell does.
bool RegionServing::ended_by_alarm(QProcess* process) const {
    // The child's own bound on its seconds: the kernel ends it with SIGALRM.
    return process && RegionSandbox::killed(*process) &&
           (process->exitCode() == SIGALRM || process->exitCode() == 128 + SIGALRM);
}

// Puts a new child in place and returns it before its model is loaded; requests wait in it until
// on_line() sees the ready line. Throws if the sandbox refuses the start, and the caller then
// answers its own request, which is not in the child yet.
RegionServing::ChildPtr RegionServing::start(qint64 version_id, const QString& folder,
                                             const QString& sha256, const QString& label) {
    // Ends a child left over for this version, for instance one with another hash, and answers its
    // requests. This can block while the old process ends.
    stop(version_id);
    auto child = std::make_shared<Child>();
    child->sha256 = sha256;
    child->folder = folder;
    child->label = label;
    children_.insert(version_id, child);
    QDir().mkpath(store_.data_dir() + QStringLiteral("/serving"));
    auto* process = new QProcess(this);
    child->process = process;
    // One timer bounds the load, then each prediction, and after a failed load the wait for the
    // end. on_deadline() tells them apart by the child's state. Its parent is the process, so it
    // is deleted along with it.
    child->deadline = new QTimer(process);
    child->deadline->setSingleShot(true);
    connect(child->deadline, &QTimer::timeout, this,
            [this, version_id, child] { on_deadline(version_id, child); });
    // A child never outlives the region, even one killed without a chance to clean up.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    connect(process, &QProcess::readyReadStandardError, this, [this, process, version_id] {
        QFile log(log_path(version_id));
        // The text is read even when the log is full, or it would pile up in memory. The size is
        // tested before the write, so the log can pass 16 MiB by the last piece.
        const QByteArray text = process->readAllStandardError();
        if (log.size() < (16 << 20) && log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.write(text);
    });
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, version_id, child] { read_lines(version_id, child); });
    connect(process, &QProcess::finished, this, [this, process, version_id, child] {
        // The deletion waits for the event loop, so on_finished() can still read the process's
        // last output and exit code.
        process->deleteLater();
        on_finished(version_id, child);
    });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, version_id, child](QProcess::ProcessError error) {
                // Other errors, such as a crash, are followed by finished() and handled there. A
                // process that failed to start sends no finished(), so this handler has to delete
                // it and answer its requests.
                if (error != QProcess::FailedToStart)
                    return;
                // Read now, as the process may be deleted by the time the queued call runs.
                const QString why = process->errorString();
                process->deleteLater();
                // Later, so a request queued after the start that failed is answered too.
                QMetaObject::invokeMethod(
                    this,
                    [this, version_id, child, why] {
                        fail_all(version_id, child,
                                 unavailable(QStringLiteral(
                                                 "The model server of %1 could not be started: %2")
                                                 .arg(child->label, why)));
                    },
                    Qt::QueuedConnection);
            });
    const RegionSettings& bounds = store_.settings();
    const QString refused = RegionSandbox::start(
        *process,
        {.region_dir = store_.data_dir(),
         .readable = {folder},
         .bounds = RegionSandbox::bounds_of(store_, {})},
        worker_program_,
        {QStringLiteral("--serve-model"), QStringLiteral("--model-dir"), folder,
         QStringLiteral("--model-sha256"), sha256, QStringLiteral("--model-memory-mb"),
         QString::number(bounds.model_host_memory_mb), QStringLiteral("--model-predict-sec"),
         QString::number(bounds.model_host_predict_sec)});
    // kill() takes the child out of the map again, so the next request makes a fresh start.
    if (!refused.isEmpty()) {
        kill(version_id, child);
        throw unavailable(refused);
    }
    child->deadline->start(LOAD_WAIT_MSEC);
    return child;
}

// Queues a request with the version's child and starts a child if none with this hash is running.
// Failures are given through answer() and not thrown. With accepted set, the limit per user is
// skipped: for after_load(), and for requests that fail_first() queues a second time.
void RegionServing::enqueue(qint64 version_id, const QString& folder, const QString& sha256,
                            const QString& label, Request request, bool accepted) {
    ChildPtr child = children_.value(version_id);
    const bool live = child && !child->stopping && child->sha256 == sha256;
    // Counts the user's waiting requests plus the one being worked on. A child that is stopping or
    // has another hash counts as none, since its queue will not take this request.
    const int held = !live ? 0
                           : child->waiting.count(request.user_id) +
                                 (child->current && child->current->user_id == request.user_id);
    // One user's many requests wait in their own queue, and only so many of them.
    if (!accepted && held >= MAX_WAITING_PER_USER) {
        answer(request,
               RegionError(429, QStringLiteral("too_many_requests"),
                           QStringLiteral("%1 of your requests to the model %2 are waiting; ask "
                                          "again once they are answered")
                               .arg(held)
                               .arg(label),
                           {QStringLiteral("too_many_requests")}));
        return;
    }
    if (!child || child->stopping || !child->process ||
        child->process->state() == QProcess::NotRunning || child->sha256 != sha256) {
        // start() throws before the request was moved into a queue, so it is still whole here and
        // can be answered.
        try {
            child = start(version_id, folder, sha256, label);
        } catch (const RegionError& e) {
            answer(request, e);
            return;
        }
    }
    child->waiting.add(std::move(request));
    send_next(child);
}

// Gives the child its next request if it is loaded, running and idle. The child works on one
// request at a time, which is how on_line() knows whose answer a line is. Calling this in any
// other state does nothing, so callers need not check.
void RegionServing::send_next(const ChildPtr& child) {
    while (child->ready && !child->current && child->process &&
           child->process->state() == QProcess::Running) {
        // A loop, because load-only requests are answered here without the child, and the next one
        // may be a real prediction. The conditions are tested again each round, as answer() runs
        // the caller's code.
        std::optional<Request> next = child->waiting.take();
        if (!next)
            return;
        if (next->line.isEmpty()) {
            // It waited only for the load.
            answer(*next, std::nullopt);
            continue;
        }
        child->current = std::move(next);
        child->process->write(child->current->line);
        // The child has its own limit on its seconds; the grace on top lets that one strike first.
        // With a limit of 10 s this timer runs for 10000 ms plus the grace.
        if (child->deadline)
            child->deadline->start(store_.settings().model_host_predict_sec * 1000 + GRACE_MSEC);
    }
}

// Output arrives in pieces of any size, so an unfinished line stays in child->output until its
// line break comes. Two answers in one piece are handled one after the other.
void RegionServing::read_lines(qint64 version_id, const ChildPtr& child) {
    if (!child->process)
        return;
    child->output += child->process->readAllStandardOutput();
    qsizetype end = 0;
    // on_line() can kill the child, and the lines after that belong to requests already taken from
    // it, hence the test for stopping in each round.
    while (!child->stopping && (end = child->output.indexOf('\n')) >= 0) {
        const QByteArray line = child->output.left(end);
        child->output.remove(0, end + 1);
        on_line(version_id, child, line);
    }
    // What is left here is one line without an end. Beyond the limit the child is given up, so a
    // runaway answer cannot fill the region's memory.
    if (!child->stopping && child->output.size() > MAX_ANSWER_LINE)
        fail_first(version_id, child,
                   unavailable(QStringLiteral("The model server of %1 gave an answer the region "
                                              "cannot read")
                                   .arg(child->label)));
}

// Before the child is ready, a line reports the result of the load; after that, a line answers the
// current request. Text that is not a JSON object parses to an empty one and so counts as having
// no field at all. on_finished() passes an empty line to get just that.
void RegionServing::on_line(qint64 version_id, const ChildPtr& child, const QByteArray& line) {
    const QJsonObject reply = QJsonDocument::fromJson(line).object();
    if (!child->ready) {
        if (reply.value(QStringLiteral("ready")).toBool()) {
            child->ready = true;
            if (child->deadline)
                child->deadline->stop();
            send_next(child);
            return;
        }
        // The first reason stands; later lines of a child that failed to load are ignored.
        if (child->failure)
            return;
        // The child ends by itself; every request waiting for the load is told why then.
        const QString error = reply.value(QStringLiteral("error")).toString();
        child->failure =
            error.isEmpty()
                ? unavailable(QStringLiteral("The model server of %1 did not start (%2)")
                                  .arg(child->label, end_text(child->process)))
                : bad_model(QStringLiteral("The model %1 could not be loaded: %2")
                                .arg(child->label, error));
        // Closing its input tells the child to end. The timer covers one that hangs: on_deadline()
        // then kills it, and on_finished() answers the requests.
        if (child->process && child->process->state() != QProcess::NotRunning) {
            child->process->closeWriteChannel();
            if (child->deadline)
                child->deadline->start(STOP_WAIT_MSEC);
        }
        return;
    }
    if (!child->current)
        return;
    if (child->deadline)
        child->deadline->stop();
    if (reply.value(QStringLiteral("predictions")).isArray()) {
        // The request leaves the child before it is answered, because done() may run code that
        // comes back through enqueue() or stop(), which must not find it as the current one.
        Request r = std::move(*child->current);
        child->current.reset();
        answer(r, std::nullopt, reply.value(QStringLiteral("predictions")),
               reply.value(QStringLiteral("targets")));
        send_next(child);
        return;
    }
    const QString error = reply.value(QStringLiteral("error")).toString();
    if (error.isEmpty()) {
        // Neither predictions nor an error: later lines could no longer be matched to requests, so
        // the child is replaced and the others are queued again.
        fail_first(version_id, child,
                   unavailable(QStringLiteral("The model server of %1 gave an answer the region "
                                              "cannot read")
                                   .arg(child->label)));
        return;
    }
    Request r = std::move(*child->current);
    child->current.reset();
    // A missing status reads as 0 and falls to the last branch, a 400 that blames the request's
    // input. In all three cases the child stays and takes the next request.
    const int status = reply.value(QStringLiteral("status")).toInt();
    // 503: the rows asked for more memory than the model may use; the child stays.
    if (status == 503)
        answer(r,
               unavailable(
                   QStringLiteral("The model %1 could not answer: %2").arg(child->label, error)));
    else if (status == 422)
        answer(r, bad_model(QStringLiteral("The model %1 gave predictions that cannot be sent: %2")
                                .arg(child->label, error)));
    else
        answer(r, RegionError(400, QStringLiteral("bad_request"), error,
                              {QStringLiteral("bad_input")}));
    send_next(child);
}

// Answers just the request the child failed on and gives the others a new child. If a1 is current
// and b1 and a2 wait, a1 gets the error, and b1 and a2 are queued again. Every round answers one
// request for good, so a model that crashes on each of them still comes to an end.
void RegionServing::fail_first(qint64 version_id, const ChildPtr& child, const RegionError& error) {
    std::deque<Request> rest = take_all(*child);
    // This has to come before enqueue(): it takes the child out of the map, so the first request
    // queued again starts a new one and the rest join it.
    kill(version_id, child);
    if (rest.empty())
        return;
    Request first = std::move(rest.front());
    rest.pop_front();
    answer(first, error);
    for (Request& r : rest)
        enqueue(version_id, child->folder, child->sha256, child->label, std::move(r), true);
}

// For a child that did not start or load: a new one would most likely fail the same way for each
// request, so none is queued again.
void RegionServing::fail_all(qint64 version_id, const ChildPtr& child, const RegionError& error) {
    std::deque<Request> all = take_all(*child);
    kill(version_id, child);
    for (Request& r : all)
        answer(r, error);
}

RegionError RegionServing::too_slow(const QString& label) const {
    return unavailable(
        QStringLiteral("The model %1 did not answer within %2 s; the next request starts it again")
            .arg(label)
            .arg(store_.settings().model_host_predict_sec));
}

// The timer means one of three things: the child failed to load and did not end, a prediction took
// too long, or the load took too long. The failure is tested first, as such a child is not ready
// either.
void RegionServing::on_deadline(qint64 version_id, const ChildPtr& child) {
    if (child->stopping)
        return;
    if (child->failure) {
        // It said why it cannot load but did not end: its requests are answered as it ends.
        if (child->process)
            child->process->kill();
        return;
    }
    if (child->ready) {
        fail_first(version_id, child, too_slow(child->label));
        return;
    }
    const RegionError failed =
        unavailable(QStringLiteral("The model server of %1 did not load the model within %2 s")
                        .arg(child->label)
                        .arg(LOAD_WAIT_MSEC / 1000));
    fail_all(version_id, child, failed);
}

void RegionServing::on_finished(qint64 version_id, const ChildPtr& child) {
    // What it wrote just before it ended still counts.
    read_lines(version_id, child);
    // Whoever set stopping has already taken the requests out and dealt with them.
    if (child->stopping)
        return;
    QProcess* process = child->process;
    // The child ended without a word about its load. An empty line makes on_line() record a
    // failure with the exit code, and the branch below tells it to everyone waiting.
    if (!child->ready && !child->failure)
        on_line(version_id, child, {});
    if (child->failure) {
        const RegionError failed = *child->failure;
        fail_all(version_id, child, failed);
        return;
    }
    if (!child->current && child->waiting.empty()) {
        // Asked before kill() removes the entry; a newer child may already stand in the map, and
        // its place must not be taken by the note below.
        const bool current = children_.value(version_id) == child;
        kill(version_id, child);
        if (current) {
            // Told to the next request, which starts it again after that.
            auto ended = std::make_shared<Child>();
            // This entry has no process and just keeps the reason, such as "exit code 1".
            // predict() reports it once and erases it. As it is marked stopping, enqueue() does
            // not use it and start() replaces it.
            ended->ended = end_text(process);
            ended->stopping = true;
            children_.insert(version_id, ended);
        }
        return;
    }
    if (ended_by_alarm(process))
        fail_first(version_id, child, too_slow(child->label));
    else
        fail_first(version_id, child,
                   unavailable(QStringLiteral("The model server of %1 ended (%2); the next "
                                              "request starts it again")
                                   .arg(child->label, end_text(process))));
}

// Stores the result first and calls done() last, since done() lets the waiting reply read the
// outcome. A request without done was answered before, and a second answer to it does nothing.
void RegionServing::answer(Request& request, std::optional<RegionError> error, QJsonValue value,
                           QJsonValue targets) {
    if (!request.done)
        return;
    request.outcome->error = std::move(error);
    request.outcome->predictions = std::move(value);
    request.outcome->targets = std::move(targets);
    // Moved out before the call, so the request is already marked as answered if done() leads back
    // here.
    const std::function<void()> done = std::move(request.done);
    request.done = nullptr;
    done();
}

// Checks that need no model server throw at once. After that the reply stays open: the first
// function queues the request, the second builds the answer when done() is called.
RegionReply RegionServing::predict(const QVariantMap& version, const QString& label, qint64 user_id,
                                   const QByteArray& body, const QByteArray& content_encoding) {
    const qint64 version_id = version.value(QStringLiteral("id")).toLongLong();
    if (version.value(QStringLiteral("published")).toInt() == 0)
        throw RegionError(409, QStringLiteral("not_published"),
                          QStringLiteral("The model %1 is not published").arg(label),
                          {QStringLiteral("not_published")});
    const QString artefact = version.value(QStringLiteral("artefact_dir")).toString();
    if (artefact.isEmpty())
        throw RegionError(409, QStringLiteral("not_uploaded"),
                          QStringLiteral("No files were uploaded for the model %1").arg(label),
                          {QStringLiteral("not_uploaded")});
    const QString sha256 = version.value(QStringLiteral("artefact_sha256")).toString();
    if (sha256.isEmpty())
        throw bad_model(
            QStringLiteral("The model %1 had no model.joblib when it was published").arg(label));
    if (body.size() > MAX_PREDICT_BODY)
        throw RegionError(
            400, QStringLiteral("body_too_large"),
            QStringLiteral("The request body is larger than %1 bytes").arg(MAX_PREDICT_BODY));

    QByteArray line;
    if (content_encoding.trimmed().compare("lz4", Qt::CaseInsensitive) == 0) {
        // The child reads one JSON document per line, so compressed bytes travel as base64, which
        // turns 3 bytes into 4 characters. The region does not unpack them.
        line = QJsonDocument(
                   QJsonObject{{QStringLiteral("lz4_b64"), QString::fromLatin1(body.toBase64())}})
                   .toJson(QJsonDocument::Compact);
    } else if (!content_encoding.trimmed().isEmpty() &&
               content_encoding.trimmed().compare("identity", Qt::CaseInsensitive) != 0) {
        throw RegionError(400, QStringLiteral("bad_request"),
                          QStringLiteral("Predict requests are JSON or lz4, not %1")
                              .arg(QString::fromLatin1(content_encoding.left(40))));
    } else {
        // Parsed and written again in compact form, since line breaks in the body would split the
        // request into several lines.
        line = RegionRequest::json_document(body).toJson(QJsonDocument::Compact);
    }

    const auto it = children_.find(version_id);
    // The entry left by on_finished() for a child that ended while idle. It is erased before the
    // throw, so the next request gets a new child.
    if (it != children_.end() && !(*it)->ended.isEmpty()) {
        const QString ended = (*it)->ended;
        children_.erase(it);
        throw unavailable(
            QStringLiteral("The model server of %1 ended (%2); the next request starts it again")
                .arg(label, ended));
    }
    const QString folder = store_.data_dir() + QLatin1Char('/') + artefact;
    auto outcome = std::make_shared<Outcome>();
    return RegionReply::when(
        [this, version_id, folder, sha256, label, line, user_id,
         outcome](std::function<void()> done) {
            // The line break ends the request for the child, and it means the line is not empty,
            // which send_next() would take for a load-only request.
            enqueue(version_id, folder, sha256, label,
                    Request{.line = line + '\n',
                            .user_id = user_id,
                            .outcome = outcome,
                            .done = std::move(done)});
        },
        [outcome] {
            if (outcome->error)
                throw *outcome->error;
            QJsonObject answer{{QStringLiteral("predictions"), outcome->predictions}};
            // A model with several outputs names them where it knows them.
            if (outcome->targets.isArray())
                answer.insert(QStringLiteral("targets"), outcome->targets);
            return RegionReply::json(answer);
        });
}

// Runs then() once the version's model is loaded, or throws the load's error in its place. It uses
// the same queue as predictions, with an empty line that is not sent to the child. The hash comes
// from the caller and not from the version's row.
RegionReply RegionServing::after_load(const QVariantMap& version, const QString& label,
                                      const QString& sha256, qint64 user_id,
                                      std::function<RegionReply()> then) {
    const qint64 version_id = version.value(QStringLiteral("id")).toLongLong();
    const QString folder = store_.data_dir() + QLatin1Char('/') +
                           version.value(QStringLiteral("artefact_dir")).toString();
    auto outcome = std::make_shared<Outcome>();
    return RegionReply::when(
        [this, version_id, folder, sha256, label, user_id, outcome](std::function<void()> done) {
            enqueue(
                version_id, folder, sha256, label,
                Request{
                    .line = {}, .user_id = user_id, .outcome = outcome, .done = std::move(done)},
                true);
        },
        [outcome, then = std::move(then)] {
            if (outcome->error)
                throw *outcome->error;
            return then();
        });
}

// Ends a child without waiting and without answering anyone, so callers must take its requests out
// first. stopping is set before the process dies, so on_finished() leaves it alone. The map entry
// is removed only if it is still this child.
void RegionServing::kill(qint64 version_id, const ChildPtr& child) {
    child->stopping = true;
    if (child->deadline)
        child->deadline->stop();
    if (children_.value(version_id) == child)
        children_.remove(version_id);
    if (child->process && child->process->state() != QProcess::NotRunning)
        child->process->kill();
}

// Unlike kill(), this answers the waiting requests itself and blocks until the process has ended,
// for up to twice STOP_WAIT_MSEC.
void RegionServing::stop(qint64 version_id) {
    const auto it = children_.find(version_id);
    if (it == children_.end())
        return;
    // A copy of the shared pointer, as the map's own is erased next. Erasing before answering
    // matters: done() may queue a new request for this version, which must not find this child.
    const ChildPtr child = *it;
    child->stopping = true;
    children_.erase(it);
    if (child->deadline)
        child->deadline->stop();
    std::deque<Request> waiting = take_all(*child);
    for (Request& r : waiting)
        answer(r, unavailable(QStringLiteral("The model server of %1 was stopped before it "
                                             "answered; ask again")
                                  .arg(child->label)));
    // A guarded pointer, since the process can be deleted while the requests are answered or the
    // end is awaited. It is null for an entry that just holds the reason of an earlier end.
    QPointer<QProcess> process = child->process;
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        // Its input closed, the server ends by itself; a stuck one is killed.
        process->closeWriteChannel();
        if (!process->waitForFinished(STOP_WAIT_MSEC)) {
            process->kill();
            process->waitForFinished(STOP_WAIT_MSEC);
        }
    }
    if (process)
        process->deleteLater();
}

void RegionServing::stop_all() {
    // stop() erases from children_, so the loop runs over a copy of the keys.
    const QList<qint64> ids = children_.keys();
    for (const qint64 id : ids)
        stop(id);
}

} // namespace quorvancore
