// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/net/file_transfer_mgr.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/util.h"
#include "sdk/sources/conn_conf.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <array>
#include <cmath>
#include <deque>
#include <filesystem>

namespace quorvancore {

namespace {

// Moves files between this computer, workers and S3 buckets. get_ready() checks the definition,
// lists the sources, opens a worker process per remote side and pairs each accepted source with a
// target path; transfer() then copies the pairs one by one, or hands worker-to-bucket and
// bucket-to-worker jobs to transfer_on_worker_(). A copy pulls chunks from a Reader and pushes
// them into a Writer until the last one, then commits or aborts. The source list in handler_ and
// target_paths_ run in parallel, so an index means the same file in both. Failures of these steps
// pass through fail_(), after which get_ready() must succeed again before another transfer().
template <class Enum, size_t N>
std::optional<Enum> enum_from_name(QStringView text,
                                   const std::array<typename Enum::Value, N>& all) {
    for (typename Enum::Value v : all)
        if (Enum(v).name() == text)
            return Enum(v);
    return std::nullopt;
}

} // namespace

// These texts are also what from_str() compares against, so changing one changes what can be
// parsed back. A value outside the enum gives a null string.
QString FileTransferType::name() const {
    switch (value_) {
    case LOCAL_TO_NODE:
        return QStringLiteral("LOCAL_TO_NODE");
    case LOCAL_TO_CLOUD:
        return QStringLiteral("LOCAL_TO_CLOUD");
    case NODE_TO_LOCAL:
        return QStringLiteral("NODE_TO_LOCAL");
    case CLOUD_TO_LOCAL:
        return QStringLiteral("CLOUD_TO_LOCAL");
    case NODE_TO_NODE:
        return QStringLiteral("NODE_TO_NODE");
    case NODE_TO_CLOUD:
        return QStringLiteral("NODE_TO_CLOUD");
    case CLOUD_TO_NODE:
        return QStringLiteral("CLOUD_TO_NODE");
    case CLOUD_TO_CLOUD:
        return QStringLiteral("CLOUD_TO_CLOUD");
    case LOCAL_TO_LOCAL:
        return QStringLiteral("LOCAL_TO_LOCAL");
    }
    return {};
}

// Parses by asking each listed value for its name(), so the match is exact and case-sensitive. A
// new value must be added to this array as well as to name(), or its own text would come back as
// nullopt.
std::optional<FileTransferType> FileTransferType::from_str(QStringView text) {
    return enum_from_name<FileTransferType>(
        text, std::array{LOCAL_TO_NODE, LOCAL_TO_CLOUD, NODE_TO_LOCAL, CLOUD_TO_LOCAL, NODE_TO_NODE,
                         NODE_TO_CLOUD, CLOUD_TO_NODE, CLOUD_TO_CLOUD, LOCAL_TO_LOCAL});
}

// Paired with from_str() below in the same way as the transfer type: the text written here is the
// text accepted there.
QString FileTransferStatus::name() const {
    switch (value_) {
    case NOT_READY:
        return QStringLiteral("NOT_READY");
    case GETTING_READY:
        return QStringLiteral("GETTING_READY");
    case READY:
        return QStringLiteral("READY");
    case IN_PROGRESS:
        return QStringLiteral("IN_PROGRESS");
    case COMPLETED:
        return QStringLiteral("COMPLETED");
    case FAILED:
        return QStringLiteral("FAILED");
    }
    return {};
}

// Unknown text gives nullopt rather than a default status, so the caller has to decide what it
// means.
std::optional<FileTransferStatus> FileTransferStatus::from_str(QStringView text) {
    return enum_from_name<FileTransferStatus>(
        text, std::array{NOT_READY, GETTING_READY, READY, IN_PROGRESS, COMPLETED, FAILED});
}

// A side without a connection, or with one that is neither S3 nor a worker's files, counts as this
// computer. side_of() further down applies the same rule and has to stay in step with it.
FileTransferType FileTransferDef::file_transfer_type() const {
    enum Side { LOCAL, NODE, CLOUD };
    auto side = [](const std::shared_ptr<ConnConf>& conn) {
        if (conn && conn->conn_type() == QVNConn::S3)
            return CLOUD;
        if (conn && conn->conn_type() == QVNConn::WORKER_FILE)
            return NODE;
        return LOCAL;
    };
    // Rows are the source and columns the target, both in the order of the Side enum: LOCAL 0,
    // NODE 1, CLOUD 2. A worker source with an S3 target reads table[1][2], which is
    // NODE_TO_CLOUD. Reordering the enum without the table would swap directions silently.
    static const FileTransferType::Value table[3][3] = {
        {FileTransferType::LOCAL_TO_LOCAL, FileTransferType::LOCAL_TO_NODE,
         FileTransferType::LOCAL_TO_CLOUD},
        {FileTransferType::NODE_TO_LOCAL, FileTransferType::NODE_TO_NODE,
         FileTransferType::NODE_TO_CLOUD},
        {FileTransferType::CLOUD_TO_LOCAL, FileTransferType::CLOUD_TO_NODE,
         FileTransferType::CLOUD_TO_CLOUD}};
    return table[side(source_conn_conf)][side(target_conn_conf)];
}

namespace {

// The cast to S3ConnConf rests on conn_type() being S3, so the type check must stay ahead of it. A
// worker connection without its node still gets a readable label, "Worker".
QString side_text(const std::shared_ptr<ConnConf>& conn, const std::shared_ptr<CloudNode>& node,
                  const QString& paths) {
    if (conn && conn->conn_type() == QVNConn::S3)
        return QStringLiteral("S3 bucket ") + static_cast<const S3ConnConf&>(*conn).s3_bucket +
               QStringLiteral(": ") + paths;
    if (conn && conn->conn_type() == QVNConn::WORKER_FILE)
        return (node ? node->name() : QStringLiteral("Worker")) + QStringLiteral(": ") + paths;
    return QStringLiteral("This computer: ") + paths;
}

} // namespace

QString FileTransferDef::source_text() const {
    return side_text(source_conn_conf, source_node, source_path_list.join(QStringLiteral(", ")));
}

QString FileTransferDef::target_text() const {
    return side_text(target_conn_conf, target_node, target_dir_path);
}

// The loop walks over pointers to the two members, so each clone replaces the pointer inside def_
// itself. A null connection, meaning this computer, stays null.
FileTransferManager::FileTransferManager(FileTransferDef def, ProgressCallback progress_cb)
    : def_(std::move(def)), progress_cb_(std::move(progress_cb)) {
    // The transfer's thread reads settings of its own: the explorer that handed them over
    // rewrites its chosen key on its thread meanwhile.
    for (auto* conf : {&def_.source_conn_conf, &def_.target_conn_conf})
        if (*conf)
            *conf = (*conf)->clone();
}

// Ends the worker processes when the manager goes away before a transfer has finished or failed.
// After either of those the clients are already null and nothing happens.
FileTransferManager::~FileTransferManager() {
    close_channel_();
}

// Gives the path of a source below the target folder, or an empty string when it must be refused.
// With source "/a/b/c.txt", cut "/a" and target "/t/", the rest becomes "/b/c.txt", then
// "b/c.txt", and the result is "/t/b/c.txt".
QString FileTransferManager::target_path(const QString& source_path,
                                         const QString& source_path_to_cut,
                                         const QString& target_dir_path) {
    QString rest = source_path;
    // Without a cut the source is used whole, so an absolute source path is then refused by the
    // check for a leading slash below.
    if (!source_path_to_cut.isEmpty()) {
        if (!rest.startsWith(source_path_to_cut))
            return {};
        rest = rest.mid(source_path_to_cut.size());
    }
    // The cut names a folder: the separator after it does not make the rest absolute.
    if (!source_path_to_cut.isEmpty() && !source_path_to_cut.endsWith(u'/') &&
        rest.startsWith(u'/'))
        rest = rest.mid(1);
    // An empty rest means the source is the cut folder itself and leaves no file name. A rest that
    // still begins with a separator is absolute.
    if (rest.isEmpty() || rest.startsWith(u'/') || rest.startsWith(u'\\'))
        return {};
    // Both separators are split on, so a backslash cannot hide a parent step. Just a whole segment
    // of ".." is refused; a name such as "a..b" passes.
    if (rest.split(QRegularExpression(QStringLiteral("[/\\\\]"))).contains(QStringLiteral("..")))
        return {};
    QString dir = target_dir_path;
    // "/t//" becomes "/t", so one separator joins the two parts. A lone "/" is kept, and an empty
    // folder gives "/name", whose slash as_key() takes off for a bucket.
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    return dir + QLatin1Char('/') + rest;
}

// Closing the channels here lets callers simply return the result from any stage, even with one
// worker opened and the other not.
OPResult FileTransferManager::fail_(const QString& msg, const QString& details) {
    status_ = FileTransferStatus::FAILED;
    close_channel_();
    return OPResult({.error = true, .msg = msg, .details = details});
}

void FileTransferManager::close_channel_() {
    // The members are emptied before any process is ended, so a second call, for instance from the
    // destructor after fail_(), finds nothing to do.
    const std::shared_ptr<WebsClient> source = std::move(source_client_);
    const std::shared_ptr<WebsClient> target = std::move(target_client_);
    source_client_.reset();
    target_client_.reset();
    // Each process served this transfer only.
    if (source)
        api_manager_glbl().kill_process(source->node(), source->process_id(),
                                        source->process_uuid());
    // When one worker serves both sides the two pointers are the same client, and its process must
    // be ended once, not twice.
    if (target && target != source)
        api_manager_glbl().kill_process(target->node(), target->process_id(),
                                        target->process_uuid());
}

namespace {

enum class Side { LOCAL, NODE, CLOUD };

// A null connection stands for this computer, so CLOUD and NODE both guarantee a non-null
// connection; same_place() relies on that when it dereferences.
Side side_of(const std::shared_ptr<ConnConf>& conn) {
    if (conn && conn->conn_type() == QVNConn::S3)
        return Side::CLOUD;
    if (conn && conn->conn_type() == QVNConn::WORKER_FILE)
        return Side::NODE;
    return Side::LOCAL;
}

// The worker that serves one side: its own for a worker's files; for object storage the one
// named on its side, else the other side's.
std::shared_ptr<CloudNode> node_of(Side side, const std::shared_ptr<CloudNode>& own,
                                   const std::shared_ptr<CloudNode>& other) {
    if (side == Side::LOCAL)
        return {};
    if (side == Side::NODE)
        return own;
    // An upload from this computer to a bucket may name its worker on either side. If neither side
    // names one the result is null, which get_ready() turns into a refusal.
    return own ? own : other;
}

// Object keys have no root: a bucket-level target folder gives "key", not "/key".
QString as_key(QString path) {
    // All leading slashes go, so a target folder of "/" that yields "//key" also ends as "key". A
    // path made of slashes alone ends empty and is refused by the listing.
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    return path;
}

QString answer_text(const ResponsePtr& r) {
    // A null response has no op_result to read, so it gets a sentence of its own. Trimming removes
    // the joining space when one of the two texts is empty.
    if (!r)
        return QStringLiteral("The Worker gave no answer");
    return QString(r->op_result->msg + QLatin1Char(' ') + r->op_result->details).trimmed();
}

// One piece of a file on its way from a Reader to a Writer. An empty file still travels as one
// chunk, with no data and `last` set, so that the writer creates it.
struct Chunk {
    QByteArray data;
    bool last = true;
};

// Reads one source file chunk by chunk.
class Reader {
public:
    // Virtual because copy_() owns readers through a pointer to this base.
    virtual ~Reader() = default;
    // Empty when the chunk was read, else why not.
    virtual QString next(Chunk& chunk) = 0;
};

// Reads against the size noted by get_ready(), so a file that grew or shrank since the listing is
// reported instead of being copied as if whole.
class LocalReader : public Reader {
public:
    LocalReader(const QString& path, qint64 size) : in_(path), size_(size) {}
    QString next(Chunk& chunk) override {
        // Opened at the first chunk rather than in the constructor, which has no way to return the
        // reason for a failure.
        if (!in_.isOpen() && !in_.open(QIODevice::ReadOnly))
            return in_.errorString();
        chunk.data = in_.read(FileTransferManager::CHUNK_SIZE);
        if (in_.error() != QFileDevice::NoError)
            return in_.errorString();
        offset_ += chunk.data.size();
        // A file whose size is an exact multiple of the chunk size ends with its last full chunk,
        // since atEnd() already holds there. An empty read also counts as the end, so the copy
        // loop cannot run on without progress.
        chunk.last = in_.atEnd() || chunk.data.isEmpty();
        // The total can be judged only at the end: 90 bytes read of a listed 100 is an error, as
        // is 110.
        if (chunk.last && offset_ != size_)
            return QStringLiteral("The file changed while it was read");
        return {};
    }

private:
    QFile in_;
    qint64 size_ = 0;
    qint64 offset_ = 0;
};

// A worker's file, or an object read through the worker's boto3 (`conn` set). Asks for up to
// `window` chunks ahead, so the worker reads the next ones while one travels; they are taken
// in order.
class RemoteReader : public Reader {
public:
    // The window is raised to at least 1; with 0 no request would be sent and the first next()
    // would fail as if the file had ended.
    RemoteReader(std::shared_ptr<WebsClient> client, std::shared_ptr<ConnConf> conn,
                 const QString& path, qint64 size, int window)
        : client_(std::move(client)), conn_(std::move(conn)), path_(path), size_(size),
          window_(std::max(window, 1)) {}
    QString next(Chunk& chunk) override {
        // An empty file still gets one request: its answer says whether it is still empty.
        while (static_cast<int>(asked_.size()) < window_ &&
               (next_offset_ < size_ || next_offset_ == 0)) {
            // With a chunk size of 100, a size of 250 and a window of 4, the requests start at 0,
            // 100 and 200; the next start, 300, lies past the end and the loop stops. The last
            // request still asks for a full chunk and receives the 50 bytes that remain.
            Asked a;
            a.request.path = path_;
            a.request.offset = next_offset_;
            a.request.length = FileTransferManager::CHUNK_SIZE;
            a.request.conn_conf = conn_;
            a.sent = client_->send(a.request.type_name(), a.request.body());
            asked_.push_back(std::move(a));
            next_offset_ += FileTransferManager::CHUNK_SIZE;
            if (size_ == 0)
                break;
        }
        // Reached when next() is called again after the last chunk; the loop in copy_() stops
        // before that.
        if (asked_.empty())
            return QStringLiteral("The file was read to its end already");
        // Requests are queued by rising offset, so the front one is the piece that follows the
        // bytes already handed out.
        Asked a = std::move(asked_.front());
        asked_.pop_front();
        const ResponsePtr r = ApiManager::response_of(a.request, client_->wait(a.sent));
        const auto c = std::dynamic_pointer_cast<ReadFileChunkResponse>(r);
        // The answer must exist, report success and be of the expected type before its fields are
        // used.
        if (!r || !r->op_result->success() || !c)
            return answer_text(r);
        // Each answer carries the file's current size, so a change is noticed at the next chunk
        // and not just at the end.
        if (c->file_size != size_)
            return QStringLiteral("The file changed while it was read");
        chunk.data = c->data;
        offset_ += c->data.size();
        // An answer without data ends the file even if it is not marked as last; the size check
        // below then turns a premature end into an error.
        chunk.last = c->last || c->data.isEmpty();
        if (chunk.last && offset_ != size_)
            return QStringLiteral("The file changed while it was read");
        // Suppose 100 bytes were asked at 0 and 60 came back: the queued request at 100 would
        // leave bytes 60 to 99 out. The queue is dropped and asking resumes at 60. A short last
        // chunk is normal and is left alone.
        if (!chunk.last && c->data.size() != a.request.length) {
            // A worker that reads less a chunk: what was asked beyond is asked again from here.
            asked_.clear();
            next_offset_ = offset_;
        }
        return {};
    }

private:
    // The request is kept beside its pending answer because decoding the response needs it, and so
    // does the comparison with the length asked for.
    struct Asked {
        ReadFileChunkRequest request;
        WebsClient::PendingPtr sent;
    };
    std::shared_ptr<WebsClient> client_;
    std::shared_ptr<ConnConf> conn_;
    QString path_;
    qint64 size_ = 0;
    int window_ = 1;
    // Bytes handed out so far, without gaps. next_offset_ runs ahead of it by what is still queued
    // in asked_.
    qint64 offset_ = 0;
    qint64 next_offset_ = 0;
    std::deque<Asked> asked_;
};

// Writes one target file under a temporary name and puts it in place once whole.
class Writer {
public:
    virtual ~Writer() = default;
    // Hands one chunk on; `written` hears of the bytes once they are at the target, which for
    // a worker may be a few chunks later.
    virtual QString write(const Chunk& chunk) = 0;
    // Called after the chunk marked last was written. An empty string means the file is in place,
    // any other text is the reason it is not.
    virtual QString commit() = 0;
    // Removes what was written; the target stays as it was.
    virtual void abort() = 0;
    // May be unset, so writers test it before calling. It receives the length of one chunk, not a
    // running total.
    std::function<void(qint64)> written;
    // Set while a transfer runs: a writer that waits may stop short of finishing the file.
    const std::atomic_bool* cancelled = nullptr;
};

// Gathers the file in "<path>.qvnpart", as the worker does, and renames it over the target.
class LocalWriter : public Writer {
public:
    // Names the temporary file without opening it, so nothing is created on disk until the first
    // write(). `mtime` is in seconds since the epoch, with fractions.
    LocalWriter(const QString& path, double mtime)
        : path_(path), out_(path + QStringLiteral(".qvnpart")), mtime_(mtime) {}
    // Cleans up on any way out of copy_(), including an exception. After a successful commit() the
    // call does nothing.
    ~LocalWriter() override { abort(); }
    QString write(const Chunk& chunk) override {
        if (!out_.isOpen()) {
            // The folders made for this file go again with it when it fails.
            QString dir = QFileInfo(path_).absolutePath();
            while (!QFileInfo::exists(dir) && dir.size() > 1) {
                // Prepending leaves the outermost folder first. For "/t/a/b/f" with just "/t"
                // present the list is "/t/a", "/t/a/b". It must be gathered before mkpath(), after
                // which none would be missing.
                made_dirs_.prepend(dir);
                dir = QFileInfo(dir).absolutePath();
            }
            if (!QDir().mkpath(QFileInfo(path_).absolutePath()))
                return QStringLiteral("Could not create the folder ") +
                       QFileInfo(path_).absolutePath();
            // Unbuffered: a full disk shows at the chunk that meets it, with its reason.
            if (!out_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
                return out_.errorString();
        }
        if (!write_in_pieces(out_, chunk.data))
            return out_.errorString();
        // The bytes are already in the file here, so progress is told at once, unlike in
        // RemoteWriter.
        if (written)
            written(chunk.data.size());
        return {};
    }
    QString commit() override {
        if (!out_.isOpen() && !out_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return out_.errorString();
        // Set while the file is still open, as setFileTime() requires, and after the last write,
        // which would otherwise move the time again. 12.5 seconds become 12500 milliseconds. A
        // later run with skip_unmodified_files compares this time with the source's.
        out_.setFileTime(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(mtime_ * 1000)),
                         QFileDevice::FileModificationTime);
        out_.close();
        // Looked at after the close because closing can itself fail, and a file that did not close
        // properly must not replace the target.
        if (out_.error() != QFileDevice::NoError)
            return out_.errorString();
        // rename(2) replaces an earlier target in one step.
        std::error_code failed;
        // QFile::rename() refuses to overwrite an existing file, hence the standard library's
        // call. The temporary file lies in the target's own folder, which keeps the rename within
        // one directory. The error_code form reports a failure instead of throwing.
        std::filesystem::rename(QFile::encodeName(out_.fileName()).toStdString(),
                                QFile::encodeName(path_).toStdString(), failed);
        if (failed)
            return QString::fromStdString(failed.message());
        // From here on abort(), which the destructor also calls, must leave the finished file and
        // its folders alone.
        committed_ = true;
        return {};
    }
    void abort() override {
        if (committed_)
            return;
        // exists() also catches a part file left by an earlier attempt when this writer never came
        // to open its own.
        if (out_.isOpen() || out_.exists()) {
            out_.close();
            out_.remove();
        }
        // Walks the list backwards, innermost folder first, since rmdir() removes empty folders
        // only. A folder that received other files in the meantime therefore stays.
        for (auto it = made_dirs_.crbegin(); it != made_dirs_.crend(); ++it)
            QDir().rmdir(*it);
        made_dirs_.clear();
    }

private:
    QString path_;
    QFile out_;
    double mtime_ = 0;
    QStringList made_dirs_;
    bool committed_ = false;
};

// A worker's file, gathered in "<path>.qvnpart" and renamed by the worker on the last chunk;
// or an object (`conn` set), gathered in the worker's temporary folder and uploaded by its
// boto3 on the last chunk. Up to `window` chunks travel unanswered; the worker writes them in
// the order sent and refuses one that does not follow on, so after a failure none lands.
class RemoteWriter : public Writer {
public:
    // A window of 0 is valid and makes each write() wait for its own answer. Negative values are
    // raised to it.
    RemoteWriter(std::shared_ptr<WebsClient> client, std::shared_ptr<ConnConf> conn,
                 const QString& path, double mtime, int window)
        : client_(std::move(client)), conn_(std::move(conn)), path_(path), mtime_(mtime),
          window_(std::max(window, 0)) {}
    ~RemoteWriter() override { abort(); }
    QString write(const Chunk& chunk) override {
        WriteFileChunkRequest request;
        request.path = path_;
        request.offset = offset_;
        request.data = chunk.data;
        request.last = chunk.last;
        request.mtime = mtime_;
        request.conn_conf = conn_;
        // Set before anything is sent, so that a failure on the very first chunk still makes
        // abort() clean up at the worker.
        started_ = true;
        if (chunk.last) {
            // The last chunk puts the file in place: it goes once the others are in, unless the
            // transfer was cancelled meanwhile.
            while (!sent_.empty())
                if (const QString why = settle_(); !why.isEmpty())
                    return why;
            // Waiting for the earlier chunks can take a while, so the flag is read once more
            // before the step that cannot be undone. copy_() sees the same flag and reports a
            // cancellation, not a write failure.
            if (cancelled && *cancelled)
                return QStringLiteral("Cancelled");
        }
        // The length is stored with the pending answer because `written` may hear of it only some
        // calls later.
        sent_.push_back({chunk.data.size(),
                         client_->send(request.type_name(), request.body(), request.bulk())});
        offset_ += chunk.data.size();
        // With a window of 2 the third chunk makes three unanswered, so the oldest is waited for
        // and two remain. The last chunk waits until the queue is empty, because its own answer
        // tells whether the file was put in place.
        while (static_cast<int>(sent_.size()) > window_ || (chunk.last && !sent_.empty()))
            if (const QString why = settle_(); !why.isEmpty())
                return why;
        // Reached only when no awaited chunk failed, so after the last chunk it means that the
        // worker confirmed the whole file.
        done_ = chunk.last;
        return {};
    }
    // There is nothing left to send: the worker puts the file in place on the last chunk, and this
    // only tells whether that happened.
    QString commit() override {
        return done_ ? QString() : QStringLiteral("The last chunk was not written");
    }
    void abort() override {
        // Nothing is sent when no chunk ever left, when the file is complete, or without a client.
        if (!started_ || done_ || !client_)
            return;
        // copy_() calls abort() and the destructor calls it again; clearing the flag keeps the
        // second call from sending another drop.
        started_ = false;
        // The worker handles what is still on its way before the drop below.
        sent_.clear();
        if (conn_) {
            // A chunk that does not follow on makes the worker drop what it gathered.
            WriteFileChunkRequest drop;
            drop.path = path_;
            // No chunk can follow on at offset -1, whatever the worker has gathered so far, so
            // this one is certain to be out of order.
            drop.offset = -1;
            drop.last = false;
            drop.conn_conf = conn_;
            api_manager_glbl().get_response(client_, drop);
            return;
        }
        // A worker's file is gathered under a known name beside its target, so deleting that name
        // is enough. The answer is not looked at: the transfer has already failed or been
        // cancelled, and that is what gets reported.
        DeleteKeysRequest drop;
        drop.keys = {path_ + QStringLiteral(".qvnpart")};
        api_manager_glbl().get_response(client_, drop);
    }

private:
    struct Sent {
        qint64 length = 0;
        WebsClient::PendingPtr pending;
    };
    // Waits for the oldest chunk's answer.
    QString settle_() {
        // Taken off the queue before the wait, so a failed chunk is not waited for a second time.
        const Sent s = sent_.front();
        sent_.pop_front();
        const WebsClient::Answer a = client_->wait(s.pending);
        if (!a.op_result.success())
            return QString(a.op_result.msg + QLatin1Char(' ') + a.op_result.details).trimmed();
        // Told only after a successful answer, so progress never counts bytes the worker refused.
        if (written)
            written(s.length);
        return {};
    }

    std::shared_ptr<WebsClient> client_;
    std::shared_ptr<ConnConf> conn_;
    QString path_;
    double mtime_ = 0;
    int window_ = 0;
    // Counts bytes sent, answered or not; it is the position the next chunk will claim.
    qint64 offset_ = 0;
    std::deque<Sent> sent_;
    bool started_ = false;
    bool done_ = false;
};

// Both sides name the same place: one file copied onto itself would be lost.
bool same_place(const FileTransferDef& d) {
    // Compares places, not paths; get_ready() goes on to compare the paths file by file when this
    // is true. Two workers match by uuid, and a missing node never matches. Two buckets match when
    // both the name and the endpoint are equal, since different services may hold buckets of the
    // same name.
    const Side from = side_of(d.source_conn_conf), to = side_of(d.target_conn_conf);
    if (from != to)
        return false;
    if (from == Side::LOCAL)
        return true;
    if (from == Side::NODE)
        return d.source_node && d.target_node && d.source_node->uuid() == d.target_node->uuid();
    const auto& a = static_cast<const S3ConnConf&>(*d.source_conn_conf);
    const auto& b = static_cast<const S3ConnConf&>(*d.target_conn_conf);
    return a.s3_bucket == b.s3_bucket && a.endpoint_url == b.endpoint_url;
}

} // namespace

// A side on this computer has no node and keeps a null client. If the second process cannot be
// created, fail_() also ends the first.
OPResult FileTransferManager::open_channels_() {
    const Side from = side_of(def_.source_conn_conf), to = side_of(def_.target_conn_conf);
    const std::shared_ptr<CloudNode> source = node_of(from, def_.source_node, def_.target_node);
    const std::shared_ptr<CloudNode> target = node_of(to, def_.target_node, def_.source_node);
    // Returns a result only on failure; nullopt means the client was stored and the caller goes
    // on.
    auto open = [this](const std::shared_ptr<CloudNode>& node,
                       std::shared_ptr<WebsClient>& client) -> std::optional<OPResult> {
        CreateProcessResult created = api_manager_glbl().create_process(node);
        if (!created.webs_client)
            return fail_(
                QStringLiteral("Could not reach the Worker %1 for the transfer").arg(node->name()),
                created.op_result.msg + QLatin1Char(' ') + created.op_result.details);
        client = created.webs_client;
        return std::nullopt;
    };
    if (source)
        if (auto failed = open(source, source_client_))
            return *failed;
    // One worker on both sides shares one process. close_channel_() recognises this by the equal
    // pointers.
    if (target && source && target->uuid() == source->uuid())
        target_client_ = source_client_;
    else if (target)
        if (auto failed = open(target, target_client_))
            return *failed;
    return OPResult({.success = true});
}

// Can be called again at any time outside a running transfer, since it first drops what an earlier
// call left. Local files are listed before any worker process is created, so a missing file fails
// early; remote files can be listed only once the channel is open.
OPResult FileTransferManager::get_ready() {
    status_ = FileTransferStatus::GETTING_READY;
    handler_ = {};
    target_paths_.clear();
    existing_targets_.clear();
    // A cancel from before this call is forgotten. transfer() does not reset the flag, so one that
    // arrives between the two calls still stops the first copy.
    cancelled_ = false;
    // Must precede open_channels_(), which overwrites the client pointers and would leave the
    // earlier processes running.
    close_channel_();
    const Side from = side_of(def_.source_conn_conf), to = side_of(def_.target_conn_conf);
    const QString not_ready = QStringLiteral("Could not prepare the transfer");
    if (from != Side::LOCAL && !node_of(from, def_.source_node, def_.target_node))
        return fail_(not_ready, from == Side::NODE
                                    ? QStringLiteral("No Worker was given to read the files")
                                    : QStringLiteral("No Worker was given to reach the object "
                                                     "storage"));
    if (to != Side::LOCAL && !node_of(to, def_.target_node, def_.source_node))
        return fail_(not_ready, to == Side::NODE
                                    ? QStringLiteral("No Worker was given to receive the files")
                                    : QStringLiteral("No Worker was given to reach the object "
                                                     "storage"));
    if (def_.source_path_list.isEmpty())
        return fail_(not_ready, QStringLiteral("No file was given to transfer"));
    // A bucket accepts an empty folder, which puts the objects at its top level.
    if (def_.target_dir_path.isEmpty() && to != Side::CLOUD)
        return fail_(not_ready, QStringLiteral("No target folder was given"));
    // Filled by the listings so that one message can name all refused files; a single one stops
    // the whole transfer before anything is written.
    QStringList refused;
    if (from == Side::LOCAL)
        if (const OPResult listed = list_local_(refused); !listed.success())
            return listed;
    if (const OPResult opened = open_channels_(); !opened.success())
        return opened;
    if (from != Side::LOCAL)
        if (const OPResult listed = list_remote_(refused); !listed.success())
            return listed;
    if (!refused.isEmpty())
        return fail_(QStringLiteral("Refused to transfer files that would land outside ") +
                         def_.target_dir_path,
                     refused.join(QLatin1Char('\n')));
    if (same_place(def_)) {
        // Both lists grow together in the listings, so index i pairs a source with its own target.
        for (qsizetype i = 0; i < target_paths_.size(); ++i)
            if (target_paths_.at(i) == handler_.source_file_status_list.at(i).file_path)
                return fail_(QStringLiteral("Refused to copy a file onto itself"),
                             target_paths_.at(i));
    }
    find_existing_targets_();
    // The only place that sets READY, after all checks have passed; transfer() starts from no
    // other status.
    status_ = FileTransferStatus::READY;
    return OPResult({.success = true,
                     .msg = QStringLiteral("Ready to transfer %1 files")
                                .arg(handler_.source_file_status_list.size())});
}

// Expands folders into files and appends a source and its target together. Refused files go into
// `refused` and into neither list, which keeps the indexes aligned.
OPResult FileTransferManager::list_local_(QStringList& refused) {
    const bool to_cloud = side_of(def_.target_conn_conf) == Side::CLOUD;
    for (const QString& source : def_.source_path_list) {
        const QFileInfo info(source);
        QStringList files;
        if (info.isDir()) {
            // Hidden files are included and symbolic links inside the folder are left out. A link
            // to a file that is named directly as a source is followed by isFile() and copied. A
            // folder without files adds nothing and is no error.
            QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
            // QDirIterator promises no order; sorting makes the order of the copies repeatable.
            files.sort();
        } else if (info.isFile()) {
            files << source;
        } else {
            return fail_(QStringLiteral("Could not prepare the transfer"),
                         QStringLiteral("File not found: ") + source);
        }
        for (const QString& file : files) {
            QString target = target_path(file, def_.source_path_to_cut, def_.target_dir_path);
            if (to_cloud)
                target = as_key(target);
            // Empty either because target_path() refused the file or because no key was left once
            // the slashes were removed.
            if (target.isEmpty()) {
                refused << file;
                continue;
            }
            // The size taken here is what LocalReader later checks the read against. The time is
            // turned from milliseconds into seconds, 1500 becoming 1.5.
            const QFileInfo f(file);
            handler_.source_file_status_list
                << FileStatus{file, f.size(), f.lastModified().toMSecsSinceEpoch() / 1000.0};
            target_paths_ << target;
        }
    }
    return OPResult({.success = true});
}

// Needs source_client_, so open_channels_() must have run. The worker does the expansion of
// folders, or of keys when the bucket's connection is sent along.
OPResult FileTransferManager::list_remote_(QStringList& refused) {
    const bool from_cloud = side_of(def_.source_conn_conf) == Side::CLOUD;
    const bool to_cloud = side_of(def_.target_conn_conf) == Side::CLOUD;
    GetFileStatusRequest listing;
    listing.node_path_list = def_.source_path_list;
    listing.recursive = true;
    if (from_cloud)
        listing.conn_conf = def_.source_conn_conf;
    const ResponsePtr r = api_manager_glbl().get_response(source_client_, listing);
    const auto found = std::dynamic_pointer_cast<GetFileStatusResponse>(r);
    if (!r || !r->op_result->success() || !found)
        return fail_(from_cloud ? QStringLiteral("Could not list the objects to transfer")
                                : QStringLiteral("Could not list the files to transfer"),
                     answer_text(r));
    for (const FileStatus& fs : found->file_status_list) {
        QString target = target_path(fs.file_path, def_.source_path_to_cut, def_.target_dir_path);
        if (to_cloud)
            target = as_key(target);
        if (target.isEmpty()) {
            refused << fs.file_path;
            continue;
        }
        handler_.source_file_status_list << fs;
        target_paths_ << target;
    }
    // If files were found but all of them refused, this stays quiet so that get_ready() can report
    // the refusal with their names.
    if (handler_.source_file_status_list.isEmpty() && refused.isEmpty())
        return fail_(QStringLiteral("Could not prepare the transfer"),
                     (from_cloud ? QStringLiteral("No object found at ")
                                 : QStringLiteral("File not found: ")) +
                         def_.source_path_list.join(QStringLiteral(", ")));
    return OPResult({.success = true});
}

namespace {

// Those of `paths` that exist on a worker, or in the bucket `cloud` names; none when the
// worker cannot say.
QList<FileStatus> remote_statuses(const std::shared_ptr<WebsClient>& client,
                                  const QStringList& paths,
                                  const std::shared_ptr<ConnConf>& cloud) {
    GetFileStatusRequest request;
    request.node_path_list = paths;
    request.conn_conf = cloud;
    const ResponsePtr r = api_manager_glbl().get_response(client, request);
    if (auto listing = std::dynamic_pointer_cast<GetFileStatusResponse>(r);
        listing && r->op_result->success())
        return listing->file_status_list;
    // After a failed query find_existing_targets_() records nothing, and transfer() copies files
    // it might have skipped; neither treats it as an error.
    return {};
}

} // namespace

// Runs after the listing has filled target_paths_. For this computer a folder standing at the
// target path counts as existing too.
void FileTransferManager::find_existing_targets_() {
    const Side to = side_of(def_.target_conn_conf);
    if (to == Side::LOCAL) {
        for (const QString& target : std::as_const(target_paths_))
            if (QFileInfo::exists(target))
                existing_targets_ << target;
        return;
    }
    // With no targets there is nothing to ask, so the request to the worker is saved.
    if (target_paths_.isEmpty())
        return;
    for (const FileStatus& fs : remote_statuses(
             target_client_, target_paths_, to == Side::CLOUD ? def_.target_conn_conf : nullptr))
        existing_targets_ << fs.file_path;
}

OPResult FileTransferManager::transfer() {
    const Side to = side_of(def_.target_conn_conf);
    // A finished or failed transfer is no longer READY and its channels are closed, so each run
    // needs its own get_ready().
    if (status_ != FileTransferStatus::READY)
        return OPResult({.error = true,
                         .msg = QStringLiteral("The transfer is not ready"),
                         .details = QStringLiteral("get_ready() must succeed first")});
    status_ = FileTransferStatus::IN_PROGRESS;
    handler_.target_file_status_list.clear();
    // Keyed by target path, and looked up anew because existing_targets_ holds paths without size
    // or time. It stays empty unless skip_unmodified_files is set, and then no file is skipped.
    QHash<QString, FileStatus> existing;
    if (def_.skip_unmodified_files && to == Side::LOCAL) {
        for (const QString& target : std::as_const(target_paths_))
            if (const QFileInfo f(target); f.isFile())
                existing.insert(target, FileStatus{target, f.size(),
                                                   f.lastModified().toMSecsSinceEpoch() / 1000.0});
    } else if (def_.skip_unmodified_files) {
        for (const FileStatus& fs :
             remote_statuses(target_client_, target_paths_,
                             to == Side::CLOUD ? def_.target_conn_conf : nullptr))
            existing.insert(fs.file_path, fs);
    }
    // These two kinds leave here, taking the lookup with them. Transfers between two workers or
    // two buckets stay in the loop below, so their chunks pass through this computer.
    if (const FileTransferType kind = def_.file_transfer_type();
        kind == FileTransferType::NODE_TO_CLOUD || kind == FileTransferType::CLOUD_TO_NODE)
        return transfer_on_worker_(existing);
    int sent = 0, skipped = 0;
    for (qsizetype i = 0; i < handler_.source_file_status_list.size(); ++i) {
        const FileStatus source = handler_.source_file_status_list.at(i);
        const QString target = target_paths_.at(i);
        // Skips when the sizes agree and the target is no older than the source's whole second. A
        // source at 100.7 whose target kept only 100 passes, since floor(100.7) is 100; a target
        // at 99.9 is copied again. Without the floor, targets that store whole seconds would be
        // sent on each run.
        if (auto it = existing.constFind(target); it != existing.cend() &&
                                                  it->file_size == source.file_size &&
                                                  it->file_epoch >= std::floor(source.file_epoch)) {
            handler_.target_file_status_list << *it;
            ++skipped;
            continue;
        }
        const OPResult r = copy_(source, target);
        // The first failure ends the run. Files copied before it stay at the target, and those
        // after it are not tried.
        if (!r.success())
            return fail_(r.msg, r.details);
        // Records the source's time because the writer was given that time for the target; the
        // target is not asked again.
        handler_.target_file_status_list << FileStatus{target, source.file_size, source.file_epoch};
        ++sent;
    }
    close_channel_();
    status_ = FileTransferStatus::COMPLETED;
    return OPResult(
        {.success = true,
         .msg = QStringLiteral("Transferred %1 files (%2 unchanged)").arg(sent).arg(skipped)});
}

// Copies one file with whichever reader and writer suit the two sides. The return value is an
// error with the writer already aborted, or success with the file in place.
OPResult FileTransferManager::copy_(const FileStatus& source, const QString& target) {
    const Side from = side_of(def_.source_conn_conf), to = side_of(def_.target_conn_conf);
    // Object storage keeps one chunk at a time: its worker gathers and uploads the object in
    // a job of its own.
    std::unique_ptr<Reader> reader;
    // The connection is passed on only for a bucket; a null one makes the remote classes treat the
    // path as a worker's file.
    if (from == Side::LOCAL)
        reader = std::make_unique<LocalReader>(source.file_path, source.file_size);
    else
        reader = std::make_unique<RemoteReader>(
            source_client_, from == Side::CLOUD ? def_.source_conn_conf : nullptr, source.file_path,
            source.file_size, from == Side::CLOUD ? 1 : CHUNK_WINDOW);
    std::unique_ptr<Writer> writer;
    if (to == Side::LOCAL)
        writer = std::make_unique<LocalWriter>(target, source.file_epoch);
    else
        writer = std::make_unique<RemoteWriter>(
            target_client_, to == Side::CLOUD ? def_.target_conn_conf : nullptr, target,
            source.file_epoch, to == Side::CLOUD ? 0 : CHUNK_WINDOW);
    writer->cancelled = &cancelled_;
    // The callback gets the increment for one chunk, so the receiver has to add them up. Capturing
    // `source` by reference is fine because the writer ends with this call while the caller still
    // holds the status.
    if (progress_cb_)
        writer->written = [this, &source](qint64 length) {
            progress_cb_(source.file_path, length);
        };
    auto failed = [&](const QString& details) {
        writer->abort();
        // The two-argument arg() fills both places in one pass, so a source path that itself
        // contains "%2" is not replaced by the target.
        return OPResult(
            {.error = true,
             .msg = QStringLiteral("Could not transfer %1 to %2.").arg(source.file_path, target),
             .details = details});
    };
    auto stopped = [&] {
        writer->abort();
        return OPResult({.error = true,
                         .msg = QStringLiteral("The transfer was cancelled."),
                         .details = QStringLiteral("%1 was not written").arg(target)});
    };
    for (;;) {
        // Checked between chunks, so a cancel takes effect once the current read and write have
        // returned.
        if (cancelled_)
            return stopped();
        Chunk chunk;
        if (const QString why = reader->next(chunk); !why.isEmpty())
            return failed(QStringLiteral("Reading: ") + why);
        // A writer may give up because of the cancel itself, so the flag decides whether its text
        // is reported as a failure or as a cancellation.
        if (const QString why = writer->write(chunk); !why.isEmpty())
            return cancelled_ ? stopped() : failed(QStringLiteral("Writing: ") + why);
        // Tested after the write, so an empty file still reaches the writer once and gets created.
        if (chunk.last)
            break;
    }
    // The cancel flag is not read any more from here: a file whose last chunk was written is put
    // in place.
    if (const QString why = writer->commit(); !why.isEmpty())
        return failed(QStringLiteral("Writing: ") + why);
    return OPResult({.success = true});
}

} // namespace quorvancore
