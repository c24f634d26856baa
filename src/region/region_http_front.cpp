// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_http_front.h"

#include "region/region_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace quorvancore {

namespace {

// What Qt's socket keeps unread for a connection: the most any one of them holds beside its
// head and body.
constexpr qint64 SOCKET_BUFFER = 64 << 10;
constexpr qint64 PIECE = 64 << 10;
// What is read and dropped after a refusal whose body's length is not known.
constexpr qint64 UNKNOWN_REST = 1 << 20;
// Answers a client has not read yet: past this no further request of its is read.
constexpr qint64 UNREAD_ANSWERS = 1 << 20;
// Connections taken in one turn of the event loop: what the ones taken have sent is read before
// more may push them out, so a flood of new connections cannot push out every one of them
// before its first request is read.
constexpr int ACCEPTED_AT_ONCE = 16;

struct Head {
    RegionRequest request;
    qint64 length = 0;
    bool close = false;
    bool expect_continue = false;
    bool chunked = false;
};

bool has_token(const QByteArray& value, const QByteArray& token) {
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray method_of(const QByteArray& verb) {
    static const QByteArray known[] = {"GET", "PUT", "DELETE", "POST", "HEAD", "PATCH"};
    for (const QByteArray& k : known)
        if (verb == k)
            return k;
    return "OTHER";
}

// The request's head (its lines before the blank one); none when it is not HTTP/1.x.
std::optional<Head> parse_head(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    const QList<QByteArray> first = lines.value(0).split(' ');
    if (first.size() != 3 || first[0].isEmpty() || !first[1].startsWith('/') ||
        (first[2] != "HTTP/1.1" && first[2] != "HTTP/1.0"))
        return std::nullopt;
    Head h;
    RegionRequest& r = h.request;
    r.method = method_of(first[0]);
    const QUrl url = QUrl::fromEncoded("http://region" + first[1]);
    if (!url.isValid())
        return std::nullopt;
    r.parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    r.query = QUrlQuery(url);
    std::optional<qint64> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // No folded lines, no blanks or nothing before a name's colon.
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t') ||
            line.left(colon).contains(' ') || line.left(colon).contains('\t'))
            return std::nullopt;
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        r.headers << std::pair<QByteArray, QByteArray>(name, value);
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            bool ok = value.size() <= 18 && !value.isEmpty();
            for (const char ch : value)
                ok = ok && ch >= '0' && ch <= '9';
            if (!ok || (length && *length != value.toLongLong()))
                return std::nullopt;
            length = value.toLongLong();
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            h.chunked = true;
        }
    }
    h.length = length.value_or(0);
    const QByteArray connection = r.header("connection");
    h.close = has_token(connection, "close") ||
              (first[2] == "HTTP/1.0" && !has_token(connection, "keep-alive"));
    h.expect_continue = has_token(r.header("expect"), "100-continue");
    r.host = QString::fromLatin1(r.header("host"));
    return h;
}

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// The end of a head: its first blank line, ended LF or CR LF, whichever comes first. The
// index of the LF ending the head's last line and the length of what ends it; -1 when none.
std::pair<qsizetype, qsizetype> head_end(const QByteArray& buffer) {
    for (qsizetype at = buffer.indexOf('\n'); at >= 0; at = buffer.indexOf('\n', at + 1)) {
        if (at + 1 < buffer.size() && buffer[at + 1] == '\n')
            return {at, 2};
        if (at + 2 < buffer.size() && buffer[at + 1] == '\r' && buffer[at + 2] == '\n')
            return {at, 3};
    }
    return {-1, 0};
}

} // namespace

struct RegionHttpFront::Conn {
    QTcpSocket* socket = nullptr;
    // The address its bounds count by: the client's, or its sandbox's door.
    QString peer;
    // Whose bodies' bounds it counts by: the caller's user once logged in, else `peer`.
    QString holder;
    bool with_login = false;
    QElapsedTimer body_clock;
    qint64 body_taken = 0;
    // Which bound the body's timer is set for.
    BodyLimit body_limit = BodyLimit::STALL;
    // A given-up upload: its rest is drained while it keeps coming, not for `drain_msec`.
    bool drain_all = false;
    quint64 serial = 0;
    State state = State::HEAD;
    // A request was read whole on this connection once.
    bool spoke = false;
    // Bytes read and not yet taken: the head so far, or what came after it.
    QByteArray buffer;
    RegionRequest request;
    qint64 left = 0;
    qint64 reserved = 0;
    bool holds_file = false;
    bool close = false;
    bool expect_continue = false;
    QTimer* timer = nullptr;
};

RegionHttpFront::RegionHttpFront(RegionServer* region, const QString& incoming_dir, QObject* parent)
    : QObject(parent), region_(region), incoming_dir_(incoming_dir) {
    // What a crash left half taken is no one's.
    QDir(incoming_dir_).removeRecursively();
    QDir().mkpath(incoming_dir_);
    tcp_ = new QTcpServer(this);
    connect(tcp_, &QTcpServer::newConnection, this, [this] { on_new_connection_(tcp_, {}); });
    bool ok = false;
    const double scale = qEnvironmentVariable("QVN_REGION_FRONT_TIME_SCALE").toDouble(&ok);
    if (ok && scale > 0 && scale <= 1) {
        time_scale_ = scale;
        for (int* msec :
             {&bounds_.head_wait_msec, &bounds_.idle_msec, &bounds_.body_stall_msec,
              &bounds_.drain_msec, &bounds_.body_grace_msec, &bounds_.anonymous_body_msec})
            *msec = qMax(1, int(*msec * scale));
    }
}

RegionHttpFront::~RegionHttpFront() {
    for (const std::shared_ptr<Conn>& c : std::as_const(conns_))
        c->socket->disconnect(this);
}

quint16 RegionHttpFront::listen(const QHostAddress& address, quint16 port) {
    if (!tcp_->listen(address, port))
        return 0;
    return tcp_->serverPort();
}

quint16 RegionHttpFront::open_door(const QString& name, QObject* holder) {
    // On loopback whatever the region listens on: pasta forwards to the host's loopback.
    const QHostAddress at = tcp_->serverAddress().isLoopback()
                                ? tcp_->serverAddress()
                                : QHostAddress(QHostAddress::LocalHost);
    auto* door = new QTcpServer(this);
    if (!tcp_->isListening() || !door->listen(at, 0)) {
        delete door;
        return 0;
    }
    const QString peer = QStringLiteral("sandbox ") + name;
    connect(door, &QTcpServer::newConnection, this,
            [this, door, peer] { on_new_connection_(door, peer); });
    connect(holder, &QObject::destroyed, door, &QObject::deleteLater);
    return door->serverPort();
}

void RegionHttpFront::on_new_connection_(QTcpServer* server, const QString& door) {
    for (int taken = 0; taken < ACCEPTED_AT_ONCE; ++taken) {
        QTcpSocket* socket = server->nextPendingConnection();
        if (!socket)
            return;
        // Its own, not its server's: a door that closes leaves its connections served.
        socket->setParent(this);
        const QString peer = door.isEmpty() ? socket->peerAddress().toString() : door;
        if (!make_room_(peer, door.isEmpty() ? bounds_.connections_per_peer
                                             : bounds_.connections_per_door)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto c = std::make_shared<Conn>();
        c->socket = socket;
        c->peer = peer;
        c->holder = peer;
        c->serial = ++serial_;
        c->timer = new QTimer(socket);
        c->timer->setSingleShot(true);
        connect(c->timer, &QTimer::timeout, this, [this, socket] {
            // A body given up is answered with the bound it missed, and its rest read and
            // dropped, so the client reads why instead of a bare close. An upload's rest is
            // taken while it keeps coming: a client may read nothing before its body is sent
            // (Qt's does), and a large one was then told only that the connection closed.
            if (const auto c = conns_.value(socket); c && c->state == State::BODY) {
                const bool upload = c->with_login;
                c->expect_continue = false;
                refuse_(c.get(), late_body_(*c));
                c->drain_all = upload;
                if (upload && c->state == State::DRAINING)
                    c->timer->start(bounds_.body_stall_msec);
                return;
            }
            socket->abort();
            drop_(socket);
        });
        socket->setReadBufferSize(SOCKET_BUFFER);
        conns_.insert(socket, c);
        ++peers_[peer].connections;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (const auto c = conns_.value(socket))
                pump_(c.get());
        });
        // Requests held back behind unread answers are read once those are taken.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            const auto c = conns_.value(socket);
            if (c && c->state == State::HEAD && has_unread_(c.get()))
                pump_(c.get());
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop_(socket); });
        set_state_(c.get(), State::HEAD);
        pump_(c.get());
    }
    if (!server->hasPendingConnections())
        return;
    const QPointer<QTcpServer> later(server);
    QMetaObject::invokeMethod(
        this,
        [this, later, door] {
            if (later)
                on_new_connection_(later, door);
        },
        Qt::QueuedConnection);
}

bool RegionHttpFront::make_room_(const QString& peer, int bound) {
    const bool peer_full = peers_.value(peer).connections >= bound;
    if (!peer_full && conns_.size() < bounds_.connections)
        return true;
    // The oldest connection already refused, else the oldest that never sent a whole head or
    // is sending a body without a login, else the oldest one kept idle. A logged-in caller's
    // body and a request being answered stay.
    const auto rank = [](const Conn& c) {
        return c.state == State::DRAINING ? 0 : c.state == State::BODY || !c.spoke ? 1 : 2;
    };
    Conn* victim = nullptr;
    for (const std::shared_ptr<Conn>& c : std::as_const(conns_)) {
        const bool may_go = c->state == State::HEAD || c->state == State::DRAINING ||
                            (c->state == State::BODY && !c->with_login);
        if (!may_go || (peer_full && c->peer != peer))
            continue;
        if (!victim || rank(*c) < rank(*victim) ||
            (rank(*c) == rank(*victim) && c->serial < victim->serial))
            victim = c.get();
    }
    if (!victim)
        return false;
    QTcpSocket* socket = victim->socket;
    socket->abort();
    drop_(socket);
    return true;
}

void RegionHttpFront::set_state_(Conn* c, State state) {
    c->state = state;
    switch (state) {
    case State::HEAD:
        c->expect_continue = false;
        c->timer->start(c->spoke && c->buffer.isEmpty() ? bounds_.idle_msec
                                                        : bounds_.head_wait_msec);
        break;
    case State::BODY:
        c->body_clock.start();
        c->body_taken = 0;
        arm_body_timer_(c);
        break;
    case State::ANSWERING:
        c->timer->stop();
        break;
    case State::DRAINING:
        c->timer->start(bounds_.drain_msec);
        break;
    }
}

void RegionHttpFront::pump_(Conn* c) {
    const QPointer<QTcpSocket> socket(c->socket);
    for (;;) {
        if (!socket || !conns_.contains(socket))
            return;
        switch (c->state) {
        case State::HEAD:
            if (!take_head_(c))
                return;
            break;
        case State::BODY:
            if (!take_body_(c))
                return;
            break;
        case State::DRAINING: {
            char sink[16384];
            const bool draining = c->left > 0;
            if (c->drain_all && c->left > 0)
                c->timer->start(bounds_.body_stall_msec);
            while (c->left > 0) {
                const qint64 n = c->socket->read(sink, qMin<qint64>(c->left, sizeof sink));
                if (n <= 0)
                    return;
                c->left -= n;
            }
            if (draining)
                c->socket->disconnectFromHost();
            return;
        }
        case State::ANSWERING:
            return;
        }
    }
}

bool RegionHttpFront::take_head_(Conn* c) {
    if (c->socket->bytesToWrite() > UNREAD_ANSWERS)
        return false;
    const bool began = !c->buffer.isEmpty();
    const qint64 room =
        qMin<qint64>(bounds_.head_bytes + 4 - c->buffer.size(), c->socket->bytesAvailable());
    if (room > 0) {
        const qsizetype at = c->buffer.size();
        c->buffer.resize(at + room);
        c->buffer.resize(at + qMax<qint64>(0, c->socket->read(c->buffer.data() + at, room)));
    }
    // Blank lines before a request are allowed and skipped.
    qsizetype blank = 0;
    while (blank < c->buffer.size() && (c->buffer[blank] == '\r' || c->buffer[blank] == '\n'))
        ++blank;
    c->buffer.remove(0, blank);
    if (!began && !c->buffer.isEmpty())
        c->timer->start(bounds_.head_wait_msec);
    const auto [end, skip] = head_end(c->buffer);
    if (end < 0 || end > bounds_.head_bytes) {
        if (c->buffer.size() > bounds_.head_bytes) {
            c->left = UNKNOWN_REST;
            refuse_(c, RegionReply::error(431, QStringLiteral("bad_request"),
                                          QStringLiteral("The request head is longer than %1 "
                                                         "bytes")
                                              .arg(bounds_.head_bytes)));
            return true;
        }
        return false;
    }
    const QByteArray head = c->buffer.left(end);
    c->buffer.remove(0, end + skip);
    begin_request_(c, head);
    return true;
}

void RegionHttpFront::begin_request_(Conn* c, const QByteArray& text) {
    c->spoke = true;
    std::optional<Head> head = parse_head(text);
    if (!head) {
        c->left = UNKNOWN_REST;
        refuse_(c, RegionReply::error(400, QStringLiteral("bad_request"),
                                      QStringLiteral("The request is not valid HTTP/1.1")));
        return;
    }
    c->request = std::move(head->request);
    c->request.peer = c->peer;
    c->left = head->length;
    c->close = head->close;
    c->expect_continue = head->expect_continue;
    if (head->chunked) {
        c->left = UNKNOWN_REST;
        refuse_(c, RegionReply::error(411, QStringLiteral("bad_request"),
                                      QStringLiteral("The request must give the length of its "
                                                     "body (Content-Length)")));
        return;
    }
    RegionBodyPlan plan;
    if (const std::optional<RegionReply> refusal = region_->admit(c->request, c->left, plan)) {
        refuse_(c, *refusal);
        return;
    }
    c->with_login = plan.caller > 0;
    c->holder = c->with_login ? QStringLiteral("user %1").arg(plan.caller) : c->peer;
    PeerUse& use = peers_[c->holder];
    if (c->left > 0) {
        // Only a logged-in caller holds memory for what has not come yet.
        const qint64 ahead = c->with_login ? c->left : 0;
        const bool full = plan.to_file ? files_ >= bounds_.file_bodies ||
                                             use.files >= bounds_.file_bodies_per_caller
                                       : memory_ + ahead > bounds_.memory_bodies ||
                                             use.memory + ahead > bounds_.memory_bodies_per_caller;
        if (full) {
            refuse_(c, busy_());
            return;
        }
        if (plan.to_file) {
            auto file =
                std::make_shared<QTemporaryFile>(incoming_dir_ + QStringLiteral("/body-XXXXXX"));
            if (!file->open()) {
                refuse_(c, RegionReply::error(500, QStringLiteral("storage"),
                                              QStringLiteral("The region cannot store the "
                                                             "upload")));
                return;
            }
            c->request.body_file = file;
            c->holds_file = true;
            ++files_;
            ++use.files;
        } else if (c->with_login) {
            c->reserved = c->left;
            memory_ += c->reserved;
            use.memory += c->reserved;
            c->request.body.reserve(c->left);
        }
        if (c->expect_continue)
            c->socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    set_state_(c, State::BODY);
}

bool RegionHttpFront::take_body_(Conn* c) {
    while (c->left > 0) {
        QByteArray piece;
        if (!c->buffer.isEmpty()) {
            piece = c->buffer.left(c->left);
            c->buffer.remove(0, piece.size());
        } else {
            piece = c->socket->read(std::min({c->left, PIECE, c->socket->bytesAvailable()}));
            if (piece.isEmpty())
                return false;
        }
        if (!c->request.body_file && !c->with_login && !hold_arrived_(c, piece.size())) {
            c->left -= piece.size();
            refuse_(c, busy_());
            return true;
        }
        c->left -= piece.size();
        c->body_taken += piece.size();
        arm_body_timer_(c);
        if (!c->request.body_file) {
            c->request.body += piece;
        } else if (c->request.body_file->write(piece) != piece.size()) {
            refuse_(c, RegionReply::error(500, QStringLiteral("storage"),
                                          QStringLiteral("The region cannot store the upload")));
            return true;
        }
    }
    if (c->request.body_file)
        c->request.body_file->flush();
    dispatch_(c);
    return true;
}

bool RegionHttpFront::hold_arrived_(Conn* c, qint64 size) {
    PeerUse& use = peers_[c->holder];
    if (memory_ + size > bounds_.memory_bodies ||
        use.memory + size > bounds_.memory_bodies_per_caller)
        return false;
    c->reserved += size;
    memory_ += size;
    use.memory += size;
    return true;
}

void RegionHttpFront::arm_body_timer_(Conn* c) {
    const qint64 spent = c->body_clock.elapsed();
    // When what has come falls behind the least rate, past the grace.
    const qint64 behind =
        bounds_.body_grace_msec +
        qint64(double(c->body_taken) * 1000 / double(bounds_.body_least_rate) * time_scale_);
    qint64 wait = bounds_.body_stall_msec;
    c->body_limit = BodyLimit::STALL;
    if (behind - spent < wait) {
        wait = behind - spent;
        c->body_limit = BodyLimit::RATE;
    }
    if (!c->with_login && bounds_.anonymous_body_msec - spent < wait) {
        wait = bounds_.anonymous_body_msec - spent;
        c->body_limit = BodyLimit::DEADLINE;
    }
    c->timer->start(int(qBound<qint64>(0, wait, qint64(bounds_.body_stall_msec))));
}

RegionReply RegionHttpFront::late_body_(const Conn& c) const {
    const auto seconds = [](int msec) { return QString::number(msec / 1000.0); };
    QString why;
    switch (c.body_limit) {
    case BodyLimit::RATE:
        why = QStringLiteral("The request's body came slower than the least rate the region "
                             "takes, %1 KiB a second")
                  .arg(qRound64(double(bounds_.body_least_rate) / time_scale_ / 1024));
        break;
    case BodyLimit::DEADLINE:
        why = QStringLiteral("The request's body did not come whole within %1 seconds, as one "
                             "without a login must")
                  .arg(seconds(bounds_.anonymous_body_msec));
        break;
    case BodyLimit::STALL:
        why = QStringLiteral("The request's body stopped coming for %1 seconds")
                  .arg(seconds(bounds_.body_stall_msec));
        break;
    }
    return RegionReply::error(408, QStringLiteral("timeout"), why);
}

RegionReply RegionHttpFront::busy_() {
    RegionReply busy = RegionReply::error(
        503, QStringLiteral("busy"),
        QStringLiteral("The region is taking as many requests as it can; try again"));
    busy.headers << std::pair<QByteArray, QByteArray>("Retry-After", "1");
    return busy;
}

void RegionHttpFront::dispatch_(Conn* c) {
    set_state_(c, State::ANSWERING);
    answer_(c, region_->handle(c->request));
}

void RegionHttpFront::answer_(Conn* c, const RegionReply& reply) {
    if (!reply.deferred) {
        write_(c, reply);
        finish_(c);
        return;
    }
    // A deferred answer is dropped unwritten when its client went away meanwhile.
    const QPointer<QTcpSocket> socket(c->socket);
    const std::shared_ptr<RegionDeferred> deferred = reply.deferred;
    const auto deliver = [this, socket, deferred] {
        if (!socket)
            return;
        const std::shared_ptr<Conn> conn = conns_.value(socket);
        if (!conn || conn->state != State::ANSWERING)
            return;
        answer_(conn.get(), RegionReply::answer_of(deferred->finish));
    };
    if (deferred->begin) {
        deferred->begin(deliver);
        return;
    }
    region_->pool().start([this, deferred, deliver] {
        try {
            deferred->work();
        } catch (...) {
            // The answer's own check refuses what the work could not decide.
        }
        QMetaObject::invokeMethod(this, deliver, Qt::QueuedConnection);
    });
}

void RegionHttpFront::write_(Conn* c, const RegionReply& reply) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) +
                     "\r\nContent-Type: " + reply.content_type +
                     "\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
                     "\r\nCache-Control: no-store\r\n";
    for (const auto& [name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    if (c->close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (c->request.method != "HEAD")
        out += reply.body;
    c->socket->write(out);
}

void RegionHttpFront::release_(Conn* c) {
    if (c->reserved > 0 || c->holds_file) {
        PeerUse& use = peers_[c->holder];
        memory_ -= c->reserved;
        use.memory -= c->reserved;
        c->reserved = 0;
        if (c->holds_file) {
            --files_;
            --use.files;
            c->holds_file = false;
        }
    }
    tidy_(c->holder);
    c->request = {};
    c->holder = c->peer;
    c->with_login = false;
}

void RegionHttpFront::tidy_(const QString& key) {
    const auto use = peers_.constFind(key);
    if (use != peers_.cend() && use->connections <= 0 && use->memory == 0 && use->files == 0)
        peers_.erase(use);
}

void RegionHttpFront::finish_(Conn* c) {
    release_(c);
    if (c->close) {
        // A client that never reads its answer does not keep the connection.
        c->state = State::DRAINING;
        c->timer->start(bounds_.idle_msec);
        c->socket->disconnectFromHost();
        return;
    }
    set_state_(c, State::HEAD);
    if (!has_unread_(c))
        return;
    // What came while the answer was made is the next request; the socket tells of no more.
    const QPointer<QTcpSocket> socket(c->socket);
    QMetaObject::invokeMethod(
        this,
        [this, socket] {
            if (const auto conn = socket ? conns_.value(socket) : nullptr)
                pump_(conn.get());
        },
        Qt::QueuedConnection);
}

bool RegionHttpFront::has_unread_(const Conn* c) {
    return !c->buffer.isEmpty() || c->socket->bytesAvailable() > 0;
}

void RegionHttpFront::refuse_(Conn* c, const RegionReply& reply) {
    c->close = true;
    write_(c, reply);
    release_(c);
    // A client that waits to be told to go on sends no body.
    c->left = c->expect_continue ? 0 : c->left - qMin(c->left, c->buffer.size());
    c->buffer.clear();
    set_state_(c, State::DRAINING);
    if (c->left == 0)
        c->socket->disconnectFromHost();
}

void RegionHttpFront::drop_(QTcpSocket* socket) {
    const std::shared_ptr<Conn> c = conns_.take(socket);
    if (!c)
        return;
    release_(c.get());
    --peers_[c->peer].connections;
    tidy_(c->peer);
    socket->disconnect(this);
    socket->deleteLater();
}

} // namespace quorvancore
