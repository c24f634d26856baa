// SPDX-License-Identifier: GPL-3.0-or-later
// Our WebSocket links against Qt's own WebSocket classes, an independent peer, and against raw
// frames Qt would never send: every byte of a message arrives as sent, whatever the frames and
// reads it comes in, and each breach of the protocol ends the connection with its close code.
#include "sdk/core/net_backend.h"
#include "sdk/core/ws_link.h"
#include "support/qvn_test_core.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvancore;

namespace quorvancore {

// What a link holds in memory for its peer, and bounds small enough for a test.
class WsLinkProbe {
public:
    // Counts both directions of Qt's own buffers: bytes not yet handed to the kernel and bytes not
    // yet read by the link. What sits in the kernel's buffers is not included. A link without a
    // socket holds 0; `link` itself must not be null.
    static qint64 held(const WsLink* link) {
        return link->tcp_ ? link->tcp_->bytesToWrite() + link->tcp_->bytesAvailable() : 0;
    }
    // Call it before traffic starts, so that the smaller bounds cover the whole exchange.
    static void set_bounds(WsLink* link, qint64 pause_at, qint64 close_at) {
        link->pause_at_ = pause_at;
        link->close_at_ = close_at;
    }
};

} // namespace quorvancore

namespace {

// Milliseconds, an upper limit only: the waits below poll and go on as soon as their condition
// holds.
constexpr int WAIT = 20000;
constexpr qint64 KIB = 1024;
constexpr qint64 MIB = 1024 * KIB;
// Opcodes, the low four bits of a frame's first byte. From 8 on they are control frames, which may
// come between the fragments of a message.
constexpr int CONT = 0, TEXT = 1, BINARY = 2, CLOSE = 8, PING = 9, PONG = 10;

// The key of the masked example in RFC 6455 5.7.
const uchar KEY[4] = {0x37, 0xfa, 0x21, 0x3d};

// Advances the caller's state, with unsigned wrap-around as the modulus. The low byte is dropped
// because the low bits of such a generator repeat after a few steps.
quint32 lcg(quint32& x) {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
}

// Bytes with no short period, so a key applied at a wrong offset shows.
QByteArray bytes_of(qint64 size, quint32 seed) {
    // `seed` is a copy, so the same size and seed always give the same bytes, and a test can build
    // its expected data again. Every byte is written below, so none needs to be set first.
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = static_cast<char>(lcg(seed));
    return out;
}

// Valid UTF-8 of exactly `size` bytes, characters of one to four bytes mixed, so that frames
// cut through characters.
QByteArray utf8_of(qint64 size, quint32 seed) {
    QByteArray out;
    out.reserve(size);
    while (out.size() < size) {
        const qint64 room = size - out.size();
        const quint32 r = lcg(seed);
        // With fewer than four bytes left, only one-byte characters are added, so the text ends on
        // `size` exactly and never inside a character.
        switch (room < 4 ? 0 : lcg(seed) % 4) {
        case 0:
            // 1 to 0x7f: zero is left out, so no NUL lands in the text.
            out += static_cast<char>(1 + r % 0x7f);
            break;
        case 1: {
            // 0x80 to 0x7ff, the range that needs two bytes; a lower value here would be an
            // overlong form, which is invalid.
            const quint32 c = 0x80 + r % 0x780;
            out += static_cast<char>(0xc0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3f));
            break;
        }
        case 2: { // below the surrogates
            // 0x800 to 0xd7ff, three bytes.
            const quint32 c = 0x800 + r % (0xd800 - 0x800);
            out += static_cast<char>(0xe0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
            break;
        }
        default: {
            // 0x10000 to 0x10ffff, up to the last code point Unicode has; these take four bytes in
            // UTF-8 and a surrogate pair in a QString.
            const quint32 c = 0x10000 + r % 0x100000;
            out += static_cast<char>(0xf0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
            break;
        }
        }
    }
    return out;
}

// Empty when equal; else where they part, since a multi-MiB dump says nothing.
QByteArray difference(const QByteArray& got, const QByteArray& want) {
    if (got == want)
        return {};
    // When one array is the start of the other, the scan stops at the shorter one's length, and
    // that is the position reported.
    qsizetype i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return "got " + QByteArray::number(got.size()) + " bytes, expected " +
           QByteArray::number(want.size()) + ", first difference at byte " + QByteArray::number(i);
}

// `why_` keeps the text alive while QVERIFY2 reads its pointer. QVERIFY2 returns from the
// enclosing function on failure, so this fits only in functions returning void. The do-while makes
// it one statement, which lets it stand under an `if` or `for` without braces.
#define COMPARE_BYTES(got, want)                                                                   \
    do {                                                                                           \
        const QByteArray why_ = difference(got, want);                                             \
        QVERIFY2(why_.isEmpty(), why_.constData());                                                \
    } while (false)

// A frame header claiming `length` bytes; masked when `key` is given.
QByteArray header(uchar first, quint64 length, const uchar* key) {
    // Only the claim is written: no payload has to follow or match, which lets a test announce a
    // terabyte and send none of it.
    QByteArray h(1, static_cast<char>(first));
    const uchar m = key ? 0x80 : 0;
    // Up to 125 the length fits in the second byte, beside the mask bit. The values 126 and 127
    // there mean that a longer length field follows.
    if (length < 126) {
        h += static_cast<char>(m | length);
    } else if (length <= 0xffff) {
        // Two bytes, high one first: 300 is 0x012c and goes out as 126, 0x01, 0x2c.
        h += static_cast<char>(m | 126);
        h += static_cast<char>(length >> 8);
        h += static_cast<char>(length);
    } else {
        h += static_cast<char>(m | 127);
        // Eight bytes, the highest first, all 64 bits as given, so even a length the protocol
        // forbids can be built.
        for (int shift = 56; shift >= 0; shift -= 8)
            h += static_cast<char>(length >> shift);
    }
    if (key)
        h.append(reinterpret_cast<const char*>(key), 4);
    return h;
}

// A client's frame, masked byte by byte here.
QByteArray frame(int opcode, const QByteArray& payload, bool fin = true, bool masked = true) {
    // FIN is the top bit: a whole binary message starts with 0x82, its first fragment with 0x02
    // when `fin` is false.
    QByteArray out = header(static_cast<uchar>((fin ? 0x80 : 0) | opcode),
                            static_cast<quint64>(payload.size()), masked ? KEY : nullptr);
    // The key repeats every four bytes, counted from the start of this frame's payload. Unmasked
    // payload is XORed with 0 and stays as it is.
    for (qsizetype i = 0; i < payload.size(); ++i)
        out += static_cast<char>(payload[i] ^ (masked ? KEY[i % 4] : 0));
    return out;
}

// The code goes first, high byte first: 4001 is 0x0fa1, so the payload starts with 0x0f, 0xa1.
QByteArray close_payload(int code, const QByteArray& reason) {
    return QByteArray(1, static_cast<char>(code >> 8)) + static_cast<char>(code & 0xff) + reason;
}

// One frame as frames_in() reads it; the payload is already unmasked.
struct Frame {
    uchar first = 0; // FIN, reserved bits, opcode
    bool masked = false;
    QByteArray payload;
    // -1 stands for a close without a code. The bytes go through uchar because char may be signed:
    // 1009 is 0x03, 0xf1, and 0xf1 as a negative char would spoil the sum.
    int close_code() const {
        return payload.size() < 2 ? -1 : uchar(payload[0]) << 8 | uchar(payload[1]);
    }
};

// The whole frames at the start of `bytes`; `used` gets the bytes they take.
QList<Frame> frames_in(const QByteArray& bytes, qsizetype* used) {
    // Stops at the first frame that is not whole and leaves it out, so it can run again from the
    // start of a buffer that has grown.
    QList<Frame> out;
    const auto b = [&bytes](qsizetype i) { return static_cast<uchar>(bytes[i]); };
    qsizetype at = 0;
    while (bytes.size() - at >= 2) {
        Frame f;
        f.first = b(at);
        f.masked = (b(at + 1) & 0x80) != 0;
        quint64 length = b(at + 1) & 0x7f;
        // Size of the header so far: 2 bytes, or 4 or 10 with a longer length field, and 4 more
        // when a key follows.
        qsizetype h = 2;
        if (length == 126) {
            if (bytes.size() - at < 4)
                break;
            length = quint64(b(at + 2)) << 8 | b(at + 3);
            h = 4;
        } else if (length == 127) {
            if (bytes.size() - at < 10)
                break;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = length << 8 | b(at + 2 + i);
            h = 10;
        }
        // Taken before `h` grows by the key, since the key stands between the length field and the
        // payload.
        const qsizetype key_at = at + h;
        if (f.masked)
            h += 4;
        // Compared unsigned, so a huge claimed length stays huge and simply counts as not arrived
        // yet.
        if (quint64(bytes.size() - at - h) < length)
            break;
        f.payload = bytes.mid(at + h, static_cast<qsizetype>(length));
        if (f.masked)
            for (qsizetype i = 0; i < f.payload.size(); ++i)
                f.payload[i] = static_cast<char>(f.payload[i] ^ bytes[key_at + i % 4]);
        out << f;
        at += h + static_cast<qsizetype>(length);
    }
    // Callers compare this with the buffer's size to show that nothing trails the last whole
    // frame.
    if (used)
        *used = at;
    return out;
}

// `lower_name` must already be in lower case, as only the line's own name is converted. The first
// match wins, and a missing header gives an empty value.
QByteArray header_value(const QByteArray& head, const QByteArray& lower_name) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, such as the request or status line here, are passed over.
        // Trimming the value also takes off the '\r' that splitting at '\n' leaves.
        if (colon > 0 && line.left(colon).trimmed().toLower() == lower_name)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// Answers upgrades itself and puts a server-role link on each connection, as the worker does.
class LinkServer : public QObject {
public:
    explicit LinkServer(qint64 max_message) : max_message_(max_message) {
        connect(&listener_, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* tcp = listener_.nextPendingConnection())
                take_(tcp);
        });
    }
    // Port 0 lets the system pick a free one; port() and url() give it after this call has
    // succeeded.
    bool listen() { return listener_.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return listener_.serverPort(); }
    QUrl url() const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?pid=1").arg(listener_.serverPort()));
    }

    // Set once a valid upgrade has been answered, and null again if the link is deleted. A further
    // connection would take its place, so each test uses one connection per server.
    QPointer<WsLink> link;
    // Each message with "T" or "B" before its bytes.
    QByteArrayList messages;
    // Counts `disconnected` signals, so that a link reporting its end twice would show.
    int ended = 0;

private:
    void take_(QTcpSocket* tcp) {
        tcp->setParent(this);
        connect(tcp, &QTcpSocket::readyRead, this, [this, tcp] {
            qsizetype size = 0;
            // Only peeks: a header that has arrived in part stays in the socket and is looked at
            // again, whole, on the next read.
            const auto head = ws_handshake::parse(tcp->peek(tcp->bytesAvailable()), &size);
            if (!head)
                return;
            // From here on the bytes belong to the link; this handler must not run again and look
            // for a header among the frames.
            disconnect(tcp, &QTcpSocket::readyRead, this, nullptr);
            // Takes off the header alone. Frames that came in the same read stay in the socket for
            // the link.
            tcp->skip(size);
            if (!ws_handshake::is_upgrade_request(*head, nullptr)) {
                tcp->abort();
                return;
            }
            // Written before the link exists, so the answer goes out ahead of any frame.
            tcp->write(ws_handshake::answer(*head));
            link = new WsLink(tcp, WsLink::Role::SERVER, max_message_, this);
            // Text comes as raw UTF-8 bytes, so the tests compare it byte for byte with what was
            // sent.
            connect(link, &WsLink::text_received, this,
                    [this](const QByteArray& t) { messages << "T" + t; });
            connect(link, &WsLink::binary_received, this,
                    [this](const QByteArray& b) { messages << "B" + b; });
            connect(link, &WsLink::disconnected, this, [this] { ++ended; });
        });
    }

    const qint64 max_message_;
    QTcpServer listener_;
};

// Writes frames built here, past a handshake it checks itself.
class RawClient : public QObject {
public:
    RawClient() {
        connect(&tcp, &QTcpSocket::readyRead, this, [this] { got += tcp.readAll(); });
    }
    // False unless the server accepted the RFC's example key as the RFC says it must.
    bool open(quint16 port) {
        // QTcpSocket keeps what is written while it is still connecting, so the request can follow
        // at once.
        tcp.connectToHost(QHostAddress::LocalHost, port);
        tcp.write("GET /ws?pid=7 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n");
        if (!QTest::qWaitFor([this] { return got.contains("\r\n\r\n"); }, WAIT))
            return false;
        // The 4 covers the blank line. What came after it is kept in `got`, which holds only
        // frames from then on.
        const qsizetype end = got.indexOf("\r\n\r\n") + 4;
        const QByteArray head = got.left(end);
        got.remove(0, end);
        return head.startsWith("HTTP/1.1 101 ") &&
               header_value(head, "sec-websocket-accept") == "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
    }
    // Parses `got` from its start on each call, so it always lists every frame since the
    // handshake, not just the new ones.
    QList<Frame> frames(qsizetype* used = nullptr) const { return frames_in(got, used); }

    QTcpSocket tcp;
    // What the server sent after its answer.
    QByteArray got;
};

// Qt's server takes each connection as `accepted` sets it up; it ends them when it goes.
struct QtServer {
    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    // Held by value in the lambda, as it is called for connections that come after this function
    // has returned.
    bool listen(std::function<void(QWebSocket*)> accepted) {
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this, accepted] {
            while (QWebSocket* s = server.nextPendingConnection()) {
                s->setParent(&server);
                accepted(s);
            }
        });
        return server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return server.serverPort(); }
};

// The desktop's client, opening a connection to 127.0.0.1:`port`.
NetWebSocket* open_client(QObject* parent, quint16 port, NetWebSocketHooks hooks) {
    // The hooks go in before open(), so they are in place for whatever happens while connecting.
    NetWebSocket* socket = net_backend().new_websocket(parent, std::move(hooks));
    socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)), {});
    return socket;
}

// A link in `role` on an accepted connection whose other end is `peer`, either a plain socket
// the test writes to and never reads, or a QTcpSocket that reads.
struct LinkPair {
    QTcpServer listener;
    QPointer<WsLink> link;
    // Belongs to the listener, as sockets from nextPendingConnection() do, so it goes when the
    // pair goes.
    QTcpSocket* accepted = nullptr;
    // Stays -1 unless open_plain() made a socket, and the destructor closes it only then.
    int fd = -1;
    QTcpSocket peer;
    ~LinkPair() {
        if (fd >= 0)
            ::close(fd);
    }
    bool open_plain(WsLink::Role role) {
        if (!listener.listen(QHostAddress::LocalHost, 0))
            return false;
        // A blocking socket: the connect below finishes in the kernel, which completes connections
        // for a listening port before Qt accepts them, so no event loop is needed. The receive
        // buffer is set first so that it already applies when the connection is made.
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Small buffers, so that what is not read piles up where the link holds it.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listener.serverPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            return false;
        return take(role);
    }
    bool open_reading(WsLink::Role role) {
        if (!listener.listen(QHostAddress::LocalHost, 0))
            return false;
        peer.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        return take(role);
    }
    // No HTTP handshake takes place: the link sits straight on the TCP connection, and the first
    // bytes the peer sends are already frames.
    bool take(WsLink::Role role) {
        if (!QTest::qWaitFor([this] { return listener.hasPendingConnections(); }, WAIT))
            return false;
        accepted = listener.nextPendingConnection();
        // Fixed sizes keep the kernel from growing its buffers, so the excess of a busy peer
        // gathers in Qt's buffers, where WsLinkProbe::held() sees it.
        accepted->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 65536);
        accepted->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 65536);
        // 1000 bytes is the message limit. The listener owns the link, so it outlives the
        // connection and can still be asked for its close code.
        link = new WsLink(accepted, role, 1000, &listener);
        return true;
    }
};

// Writes copies of `frame` to `fd` and never reads, letting the link run between writes, until
// the connection ends or `cap` bytes are written; `most` gets the most the link held meanwhile.
// Whether the connection ended.
bool flood(LinkPair& pair, const QByteArray& frame, qint64 cap, qint64* most) {
    // Whole copies only, so wrapping from the end of the batch to its start stays on a frame
    // boundary. A masked ping of 125 bytes takes 131, so 125 copies make a batch of 16375 bytes.
    const QByteArray batch = frame.repeated(std::max<qsizetype>(1, 16384 / frame.size()));
    qint64 sent = 0;
    qsizetype at = 0;
    *most = 0;
    // 100 seconds over the whole loop, for a link that neither reads on nor closes.
    QDeadlineTimer safety(5 * WAIT);
    while (sent < cap && !safety.hasExpired()) {
        // The link runs on this same thread, so a blocking send would stop it from ever making
        // room. MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
        // SIGPIPE that ends the process.
        const ssize_t n =
            ::send(pair.fd, batch.constData() + at, batch.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full buffer or an interrupted call is tried again; any other error means that the
        // connection is gone.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return true;
        if (n > 0) {
            sent += n;
            // A send may take part of the batch; the next one goes on from that byte, so the
            // stream has no gap.
            at = (at + n) % batch.size();
        }
        // Gives the link its turn to read, answer or close, a longer one when the peer's last
        // write took nothing.
        QCoreApplication::processEvents(QEventLoop::AllEvents, n > 0 ? 0 : 10);
        if (pair.link)
            *most = std::max(*most, WsLinkProbe::held(pair.link));
        // The link's side may be closed before a send on the peer's side fails, so both are looked
        // at.
        if (pair.link && pair.link->tcp()->state() == QAbstractSocket::UnconnectedState)
            return true;
    }
    // The cap or the time ran out with the connection still up.
    return false;
}

} // namespace

class TestWsLink : public QObject {
    Q_OBJECT
private slots:
    void server_link_with_a_qt_client_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("text");
        // Qt's client cuts its messages into frames of this size.
        QTest::addColumn<qint64>("frame_size");
        // 125/126 and 65535/65536 lie on both sides of the points where the length field grows. 3
        // MiB + 7 goes out from Qt as six full frames and one of 7 bytes.
        for (const qint64 size : {qint64(0), qint64(1), qint64(125), qint64(126), qint64(65535),
                                  qint64(65536), 3 * MIB + 7})
            for (const bool text : {false, true})
                QTest::addRow("%s %lld", text ? "text" : "binary", static_cast<long long>(size))
                    << size << text << 512 * KIB;
        // 65 frames of 1001 bytes and a last one of 471. The odd size makes the cuts fall inside
        // characters of the mixed text.
        QTest::addRow("text 65536 in 1001-byte frames") << qint64(65536) << true << qint64(1001);
        QTest::addRow("binary 65536 in 1001-byte frames") << qint64(65536) << false << qint64(1001);
    }

    void server_link_with_a_qt_client() {
        QFETCH(qint64, size);
        QFETCH(bool, text);
        QFETCH(qint64, frame_size);
        QByteArrayList heard;
        LinkServer server(16 * MIB);
        QVERIFY(server.listen());
        QWebSocket client;
        client.setOutgoingFrameSize(static_cast<quint64>(frame_size));
        connect(&client, &QWebSocket::textMessageReceived, this,
                [&](const QString& t) { heard << "T" + t.toUtf8(); });
        connect(&client, &QWebSocket::binaryMessageReceived, this,
                [&](const QByteArray& b) { heard << "B" + b; });
        client.open(server.url());
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::ConnectedState, WAIT);
        // No wait is needed: the server makes its link in the same handler that writes the answer,
        // and the client is connected only after reading that answer.
        QVERIFY(server.link);

        const QByteArray kind = text ? "T" : "B";
        // The two directions use different seeds, 11 and 12, so data sent back by mistake would
        // not pass for the reply.
        const QByteArray up = text ? utf8_of(size, 11) : bytes_of(size, 11);
        if (text)
            client.sendTextMessage(QString::fromUtf8(up));
        else
            client.sendBinaryMessage(up);
        QTRY_COMPARE_WITH_TIMEOUT(server.messages.size(), 1, WAIT);
        COMPARE_BYTES(server.messages[0], kind + up);

        const QByteArray down = text ? utf8_of(size, 12) : bytes_of(size, 12);
        if (text)
            server.link->send_text(down);
        else
            server.link->send_binary(down);
        QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 1, WAIT);
        COMPARE_BYTES(heard[0], kind + down);

        client.close();
        QTRY_COMPARE_WITH_TIMEOUT(server.ended, 1, WAIT);
        QCOMPARE(server.link->close_code(), WsLink::CLOSE_NORMAL);
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState, WAIT);
        // Closing must not deliver anything more to the owner.
        QCOMPARE(server.messages.size(), 1);
    }

    void desktop_client_with_a_qt_server_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("text");
        // Binary data the caller still holds is masked in a copy; data handed over whole is
        // masked where it is.
        QTest::addColumn<bool>("handed_over");
        for (const qint64 size :
             {qint64(0), qint64(125), qint64(126), qint64(65536), 3 * MIB + 7}) {
            QTest::addRow("text %lld", static_cast<long long>(size)) << size << true << true;
            for (const bool whole : {false, true})
                QTest::addRow("binary %lld%s", static_cast<long long>(size),
                              whole ? " handed over" : "")
                    << size << false << whole;
        }
    }

    // Qt's server unmasks what our client masked and cuts its answers into frames.
    void desktop_client_with_a_qt_server() {
        QFETCH(qint64, size);
        QFETCH(bool, text);
        QFETCH(bool, handed_over);
        QByteArrayList at_server, at_client;
        int connected = 0, ended = 0;
        QtServer server;
        // An echo server: it notes each message, then sends it back as the same kind, so one send
        // checks both directions.
        QVERIFY(server.listen([&](QWebSocket* s) {
            connect(s, &QWebSocket::textMessageReceived, s, [&, s](const QString& t) {
                at_server << "T" + t.toUtf8();
                s->sendTextMessage(t);
            });
            connect(s, &QWebSocket::binaryMessageReceived, s, [&, s](const QByteArray& b) {
                at_server << "B" + b;
                s->sendBinaryMessage(b);
            });
        }));
        NetWebSocketHooks hooks;
        hooks.text = [&](const QString& t) { at_client << "T" + t.toUtf8(); };
        hooks.binary = [&](const QByteArray& b) { at_client << "B" + b; };
        hooks.connected = [&] { ++connected; };
        hooks.disconnected = [&] { ++ended; };
        QObject parent;
        NetWebSocket* socket = open_client(&parent, server.port(), std::move(hooks));
        QTRY_COMPARE_WITH_TIMEOUT(connected, 1, WAIT);

        const QByteArray kind = text ? "T" : "B";
        const QByteArray payload = text ? utf8_of(size, 21) : bytes_of(size, 21);
        // The middle case passes a temporary with its own copy of the bytes, which nobody else
        // holds. The last passes `payload` itself, whose bytes are still shared with this
        // function, so masking in place there would change them.
        if (text)
            socket->send_text(QString::fromUtf8(payload));
        else if (handed_over)
            socket->send_binary(QByteArray(payload.constData(), payload.size()));
        else
            socket->send_binary(payload);
        // What the caller still holds is as it was.
        COMPARE_BYTES(payload, text ? utf8_of(size, 21) : bytes_of(size, 21));
        QTRY_COMPARE_WITH_TIMEOUT(at_server.size(), 1, WAIT);
        COMPARE_BYTES(at_server[0], kind + payload);
        QTRY_COMPARE_WITH_TIMEOUT(at_client.size(), 1, WAIT);
        COMPARE_BYTES(at_client[0], kind + payload);

        socket->close();
        QTRY_VERIFY_WITH_TIMEOUT(socket->is_unconnected(), WAIT);
        // One close gives one `disconnected` call, although both ends send a close frame.
        QCOMPARE(ended, 1);
        QCOMPARE(socket->close_code(), WsLink::CLOSE_NORMAL);
    }

    void desktop_client_hears_the_servers_close() {
        int connected = 0, ended = 0;
        QtServer server;
        // The server closes as soon as it accepts, so the close may reach the client right behind
        // the handshake answer.
        QVERIFY(server.listen([](QWebSocket* s) {
            s->close(static_cast<QWebSocketProtocol::CloseCode>(4001), QStringLiteral("done"));
        }));
        NetWebSocketHooks hooks;
        hooks.connected = [&] { ++connected; };
        hooks.disconnected = [&] { ++ended; };
        QObject parent;
        NetWebSocket* socket = open_client(&parent, server.port(), std::move(hooks));
        QTRY_COMPARE_WITH_TIMEOUT(ended, 1, WAIT);
        // Even then the client hears that it was connected before it hears the end.
        QCOMPARE(connected, 1);
        QVERIFY(socket->is_unconnected());
        // A code from the range for applications comes through unchanged, not replaced by a
        // general one.
        QCOMPARE(socket->close_code(), 4001);
        QCOMPARE(socket->close_reason(), QStringLiteral("done"));
    }

    void raw_frames_make_messages_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Where the bytes are cut into writes, each read by the server before the next.
        QTest::addColumn<QList<qint64>>("cuts");
        QTest::addColumn<QByteArrayList>("messages");
        QTest::addColumn<QByteArrayList>("pongs");
        // The header is 2 bytes, the key 4 and the payload 5; the cuts fall inside each of them.
        QTest::newRow("the RFC's masked Hello")
            << QByteArray::fromHex("818537fa213d7f9f4d5158") << QList<qint64>{1, 2, 4, 6, 9}
            << QByteArrayList{"THello"} << QByteArrayList{};
        const QByteArray mid = bytes_of(300, 31);
        // 300 bytes need the two-byte length: a header of 8 bytes with the key, cut between its
        // parts and within them, then twice inside the payload.
        QTest::newRow("16-bit length cut everywhere")
            << frame(BINARY, mid) << QList<qint64>{1, 2, 3, 4, 6, 8, 9, 150}
            << QByteArrayList{"B" + mid} << QByteArrayList{};
        const QByteArray big = bytes_of(70001, 32);
        // Above 65535 the length takes eight bytes and the header 14. Cutting at 15 and 33 leaves
        // the key at odd offsets for the pieces that follow.
        QTest::newRow("64-bit length cut everywhere")
            << frame(BINARY, big) << QList<qint64>{1, 2, 5, 10, 11, 13, 14, 15, 33, 40001}
            << QByteArrayList{"B" + big} << QByteArrayList{};
        const QByteArray ping_max = bytes_of(125, 33);
        // Each ping is answered with its own payload while the message around it goes on
        // collecting. 125 bytes is the most a control frame may carry.
        QTest::newRow("pings inside a message")
            << frame(TEXT, "frag", false) + frame(PING, "p") + frame(CONT, "men", false) +
                   frame(PING, ping_max) + frame(CONT, "t")
            << QList<qint64>{3, 12, 20, 40} << QByteArrayList{"Tfragment"}
            << QByteArrayList{"p", ping_max};
        // The bytes are the euro sign. Neither frame is valid UTF-8 alone, so the check has to
        // span the whole message.
        QTest::newRow("character cut between frames")
            << frame(TEXT, "\xe2\x82", false) + frame(CONT, "\xac") << QList<qint64>{}
            << QByteArrayList{"T\xe2\x82\xac"} << QByteArrayList{};
        // An empty message is still reported, and an empty last fragment still ends its message.
        QTest::newRow("empty messages")
            << frame(TEXT, "") + frame(BINARY, "") + frame(BINARY, "", false) + frame(CONT, "")
            << QList<qint64>{} << QByteArrayList{"T", "B", "B"} << QByteArrayList{};
        QTest::newRow("a pong is not answered")
            << frame(PONG, "x") << QList<qint64>{} << QByteArrayList{} << QByteArrayList{};
    }

    void raw_frames_make_messages() {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<qint64>, cuts);
        QFETCH(QByteArrayList, messages);
        QFETCH(QByteArrayList, pongs);
        LinkServer server(1000 * KIB);
        QVERIFY(server.listen());
        RawClient raw;
        QVERIFY(raw.open(server.port()));
        QVERIFY(server.link);
        int reads = 0;
        connect(server.link->tcp(), &QTcpSocket::readyRead, this, [&] { ++reads; });

        // The last ping's pong tells that the server has read everything before it.
        bytes += frame(PING, "end");
        pongs << "end";
        // The end of the data is the last cut, so the loop below sends everything, the closing
        // ping included.
        cuts << bytes.size();
        qint64 at = 0;
        for (const qint64 cut : cuts) {
            const int before = reads;
            raw.tcp.write(bytes.mid(at, cut - at));
            at = cut;
            // Waiting for a new read after each write keeps the pieces apart; otherwise TCP could
            // join them and the cuts would test nothing.
            QTRY_VERIFY_WITH_TIMEOUT(reads > before, WAIT);
        }
        QTRY_COMPARE_WITH_TIMEOUT(raw.frames().size(), pongs.size(), WAIT);
        qsizetype used = 0;
        const QList<Frame> frames = raw.frames(&used);
        // No half frame or stray byte follows the last pong.
        QCOMPARE(used, raw.got.size());
        for (qsizetype i = 0; i < frames.size(); ++i) {
            QCOMPARE(frames[i].first, uchar(0x80 | PONG));
            // A server's frames must go out unmasked; only a client masks.
            QVERIFY(!frames[i].masked);
            QCOMPARE(frames[i].payload, pongs[i]);
        }
        QCOMPARE(server.messages.size(), messages.size());
        for (qsizetype i = 0; i < messages.size(); ++i)
            COMPARE_BYTES(server.messages[i], messages[i]);
        QVERIFY(server.link->is_open());
        QCOMPARE(raw.tcp.state(), QAbstractSocket::ConnectedState);
    }

    void protocol_errors_close_the_link_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("code");
        // The server's limit is 1000 bytes.
        QTest::newRow("unmasked frame") << frame(BINARY, "abc", true, false) << 1002;
        QTest::newRow("message over the limit") << frame(BINARY, bytes_of(1001, 41)) << 1009;
        // Each fragment is within the limit but 600 + 401 is 1001, so the limit has to count the
        // message and not the frame.
        QTest::newRow("over the limit across frames")
            << frame(BINARY, bytes_of(600, 42), false) + frame(CONT, bytes_of(401, 43)) << 1009;
        // No payload follows, so the link must refuse on the claimed length alone and not wait for
        // the bytes or reserve room for them.
        QTest::newRow("length of a terabyte, none sent") << header(0x82, 1ull << 40, KEY) << 1009;
        // The protocol wants this bit to be zero, so it is a malformed frame (1002) and not merely
        // one that is too big (1009).
        QTest::newRow("length with its top bit set") << header(0x82, 1ull << 63, KEY) << 1002;
        // 0xc3 announces a two-byte character, but 0x28 is a plain "(" and not a continuation
        // byte.
        QTest::newRow("invalid UTF-8") << frame(TEXT, "ok \xc3\x28") << 1007;
        // These three bytes would be U+D800. Surrogates belong to UTF-16 and are not allowed in
        // UTF-8, though the bit pattern looks regular.
        QTest::newRow("UTF-8 of a surrogate") << frame(TEXT, "\xed\xa0\x80") << 1007;
        QTest::newRow("invalid UTF-8 in the last fragment")
            << frame(TEXT, "ok", false) + frame(CONT, "\xff") << 1007;
        QTest::newRow("continuation of nothing") << frame(CONT, "x") << 1002;
        QTest::newRow("message inside a message")
            << frame(TEXT, "a", false) + frame(BINARY, "b") << 1002;
        // One over the limit for control frames, and the first size that needs the longer length
        // field.
        QTest::newRow("ping of 126 bytes") << frame(PING, bytes_of(126, 44)) << 1002;
        QTest::newRow("fragmented ping") << frame(PING, "p", false) << 1002;
        QByteArray reserved = frame(BINARY, "r");
        // 0x40 is the first reserved bit. It has a meaning only after an extension was agreed, and
        // the handshake here asks for none.
        reserved[0] = static_cast<char>(reserved[0] | 0x40);
        QTest::newRow("reserved bit set") << reserved << 1002;
        // A close payload is either empty or starts with a two-byte code, so one byte cannot be
        // read as either.
        QTest::newRow("close of one byte") << frame(CLOSE, "\x03") << 1002;
    }

    void protocol_errors_close_the_link() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, code);
        expect_close_for(bytes, code);
    }

    void a_clients_close_is_echoed() {
        // 4000 is a valid application code, so the same helper that checks errors here checks that
        // code and reason come back as sent.
        expect_close_for(frame(CLOSE, close_payload(4000, "bye")), 4000, QStringLiteral("bye"));
    }

    void handshake_values_of_the_rfc() {
        const QByteArray key = "dGhlIHNhbXBsZSBub25jZQ==";
        QCOMPARE(ws_handshake::accept_for(key), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
        qsizetype size = 0;
        const QByteArray answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                  "Connection: Upgrade\r\n"
                                  "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
        // A small frame follows the header in the same bytes; parse() must report where the header
        // ends and leave the frame out of `size`.
        const auto head = ws_handshake::parse(answer + "\x81\x02hi", &size);
        QVERIFY(head);
        QCOMPARE(size, answer.size());
        QString why;
        QVERIFY2(ws_handshake::is_acceptance(*head, key, &why), qPrintable(why));
        // The accept value belongs to one key, so the same answer is refused for a fresh one, with
        // a reason given.
        QVERIFY(!ws_handshake::is_acceptance(*head, ws_handshake::new_key(), &why));
        QVERIFY(!why.isEmpty());
        // Without the blank line the header is not complete, and parse() gives nothing; LinkServer
        // relies on this to wait for more.
        QVERIFY(!ws_handshake::parse("HTTP/1.1 101 Switching Protocols\r\n", &size));
    }

    void upgrade_requests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("valid");
        const QByteArray get = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        const QByteArray up = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
        const QByteArray key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        const QByteArray v13 = "Sec-WebSocket-Version: 13\r\n";
        QTest::newRow("valid") << get + up + key + v13 + "\r\n" << true;
        // Header names and the upgrade token are compared without regard to case, and Connection
        // may hold a list in which Upgrade is one entry.
        QTest::newRow("names in any case, tokens in a list")
            << get + "upgrade: WebSocket\r\nCONNECTION: keep-alive, Upgrade\r\n" +
                   "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-version: "
                   "13\r\n\r\n"
            << true;
        QTest::newRow("no Sec-WebSocket-Key") << get + up + v13 + "\r\n" << false;
        QTest::newRow("version 12") << get + up + key + "Sec-WebSocket-Version: 12\r\n\r\n"
                                    << false;
        // A key has to decode to exactly 16 bytes; valid base64 alone is not enough.
        QTest::newRow("key of five bytes")
            << get + up + "Sec-WebSocket-Key: c2hvcnQ=\r\n" + v13 + "\r\n"
            << false;
        QTest::newRow("no Upgrade header") << get + "Connection: Upgrade\r\n" + key + v13 + "\r\n"
                                           << false;
        QTest::newRow("POST") << "POST /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n" + up + key + v13 +
                                     "\r\n"
                              << false;
        QTest::newRow("HTTP/1.0") << "GET /ws HTTP/1.0\r\nHost: 127.0.0.1\r\n" + up + key + v13 +
                                         "\r\n"
                                  << false;
        // The version is a minimum: HTTP/1.1 or a later 1.x is accepted, while 1.0 above is not.
        QTest::newRow("a later HTTP/1")
            << "GET /ws HTTP/1.2\r\nHost: 127.0.0.1\r\n" + up + key + v13 + "\r\n"
            << true;
        QTest::newRow("no Host") << "GET /ws HTTP/1.1\r\n" + up + key + v13 + "\r\n" << false;
        QTest::newRow("two Hosts") << get + "Host: 127.0.0.2\r\n" + up + key + v13 + "\r\n"
                                   << false;
        QTest::newRow("two keys") << get + up + key +
                                         "Sec-WebSocket-Key: AQIDBAUGBwgJCgsMDQ4PEA==\r\n" + v13 +
                                         "\r\n"
                                  << false;
        // A repeated key is refused even when both values agree; it is the count that matters.
        QTest::newRow("the same key twice") << get + up + key + key + v13 + "\r\n" << false;
    }

    void upgrade_requests() {
        QFETCH(QByteArray, request);
        QFETCH(bool, valid);
        qsizetype size = 0;
        const auto head = ws_handshake::parse(request, &size);
        // Refused requests still parse: parse() only splits the header, and is_upgrade_request()
        // judges what it says.
        QVERIFY(head);
        QCOMPARE(size, request.size());
        QString why;
        QCOMPARE(ws_handshake::is_upgrade_request(*head, &why), valid);
        // The reason is empty exactly when the request is accepted.
        QCOMPARE(why.isEmpty(), valid);
    }

    void desktop_client_checks_the_answer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("opens");
        const QByteArray switching =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
        // The test server puts the right value in place of {accept} at run time, as it depends on
        // the key the client sends.
        QTest::newRow("right accept") << switching + "Sec-WebSocket-Accept: {accept}\r\n\r\n"
                                      << true;
        // The RFC's value, for a key our client never sends.
        QTest::newRow("wrong accept")
            << switching + "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"
            << false;
        QTest::newRow("200 with the upgrade's headers")
            << QByteArray("HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: {accept}\r\n\r\n")
            << false;
        QTest::newRow("not found")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << false;
        // Everything else is right here; a server may not switch on an extension the client did
        // not offer.
        QTest::newRow("extension not asked for")
            << switching + "Sec-WebSocket-Accept: {accept}\r\nSec-WebSocket-Extensions: "
                           "permessage-deflate\r\n\r\n"
            << false;
        QTest::newRow("no Upgrade header")
            << QByteArray("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: {accept}\r\n\r\n")
            << false;
    }

    // A frame follows the answer at once: a client that took a bad answer would hear it.
    void desktop_client_checks_the_answer() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, opens);
        QByteArray request;
        int connected = 0, ended = 0, failed = 0;
        QStringList texts;
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        connect(&listener, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* tcp = listener.nextPendingConnection();
            tcp->setParent(&listener);
            connect(tcp, &QTcpSocket::readyRead, tcp, [&, tcp] {
                // Looked at before the new bytes are added: true means that the answer has already
                // gone out, so later reads do not send it again.
                const bool whole = request.contains("\r\n\r\n");
                request += tcp->readAll();
                if (whole || !request.contains("\r\n\r\n"))
                    return;
                // The rule of RFC 6455: SHA-1 over the key as sent plus a fixed GUID, in base64.
                // It is worked out here on its own, not with the code under test.
                const QByteArray accept =
                    QCryptographicHash::hash(QByteArray(header_value(request, "sec-websocket-key") +
                                                        "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                             QCryptographicHash::Sha1)
                        .toBase64();
                // Answer and frame leave in one write, so the client also has to keep the bytes
                // that follow the header.
                tcp->write(QByteArray(answer).replace("{accept}", accept) + "\x81\x02hi");
            });
        });
        NetWebSocketHooks hooks;
        hooks.text = [&](const QString& t) { texts << t; };
        hooks.connected = [&] { ++connected; };
        hooks.disconnected = [&] { ++ended; };
        hooks.failed = [&] { ++failed; };
        QObject parent;
        NetWebSocket* socket = open_client(&parent, listener.serverPort(), std::move(hooks));
        if (opens) {
            QTRY_COMPARE_WITH_TIMEOUT(texts, QStringList{QStringLiteral("hi")}, WAIT);
            QCOMPARE(connected, 1);
            QVERIFY(socket->is_connected());
            return;
        }
        // Either hook may report the refusal, so their sum is awaited; that the connection never
        // counted as open is checked next.
        QTRY_VERIFY_WITH_TIMEOUT(socket->is_unconnected() && failed + ended > 0, WAIT);
        QCOMPARE(connected, 0);
        QVERIFY(texts.isEmpty());
        QVERIFY(!socket->is_connected());
        QVERIFY(!socket->error_string().isEmpty());
    }

    void received_close_codes_data() {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QByteArray>("payload");
        // The close sent back: its code, or -1 for a close without one.
        QTest::addColumn<int>("answer");
        // Both roles go through the same codes, since the check must not depend on which end the
        // link is.
        for (const bool server : {true, false}) {
            const char* end = server ? "server" : "client";
            for (const int code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013,
                                   1014, 3000, 3999, 4000, 4999})
                QTest::addRow("%s echoes %d", end, code)
                    << server << close_payload(code, "why") << code;
            // Reserved codes, codes kept for local use, and codes outside the ranges open to use.
            // Each is answered with 1002, never echoed.
            for (const int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2000, 2999, 5000, 65535})
                QTest::addRow("%s refuses %d", end, code)
                    << server << close_payload(code, "") << 1002;
            QTest::addRow("%s answers a close without a code without one", end)
                << server << QByteArray() << -1;
        }
    }

    // A close's code is checked on the way in, and one that may not be sent is never sent.
    void received_close_codes() {
        QFETCH(bool, server);
        QFETCH(QByteArray, payload);
        QFETCH(int, answer);
        LinkPair pair;
        QVERIFY(pair.open_reading(server ? WsLink::Role::SERVER : WsLink::Role::CLIENT));
        QByteArray got;
        connect(&pair.peer, &QTcpSocket::readyRead, this, [&] { got += pair.peer.readAll(); });
        // The last argument masks the frame only when the link under test is a server, since then
        // the peer plays the client.
        pair.peer.write(frame(CLOSE, payload, true, server));
        QTRY_COMPARE_WITH_TIMEOUT(pair.peer.state(), QAbstractSocket::UnconnectedState, WAIT);
        qsizetype used = 0;
        const QList<Frame> frames = frames_in(got, &used);
        // Exactly one whole frame came back and nothing after it.
        QCOMPARE(used, got.size());
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames[0].first, uchar(0x80 | CLOSE));
        // The reverse of the peer's side: a link masks its own frames only in the client role.
        QCOMPARE(frames[0].masked, !server);
        QCOMPARE(frames[0].close_code(), answer);
        // close_code() gives -1 for a payload of one byte as well, so the empty payload is checked
        // separately.
        if (answer == -1)
            QCOMPARE(frames[0].payload.size(), 0);
    }

    void codes_never_sent_data() {
        QTest::addColumn<int>("code");
        for (const int code : {1005, 1006, 1015, 0, 5000})
            QTest::addRow("%d", code) << code;
    }

    // A caller asking for a code the wire may not carry sends a close without a code.
    void codes_never_sent() {
        QFETCH(int, code);
        LinkPair pair;
        QVERIFY(pair.open_reading(WsLink::Role::SERVER));
        QByteArray got;
        connect(&pair.peer, &QTcpSocket::readyRead, this, [&] { got += pair.peer.readAll(); });
        pair.link->close(code);
        // The peer never answers the close, so the test waits for the frame and not for the end of
        // the connection.
        QTRY_VERIFY_WITH_TIMEOUT(!frames_in(got, nullptr).isEmpty(), WAIT);
        const Frame f = frames_in(got, nullptr).first();
        QCOMPARE(f.first, uchar(0x80 | CLOSE));
        QCOMPARE(f.payload.size(), 0);
    }

    void a_peer_that_does_not_read_data() {
        QTest::addColumn<bool>("server");
        // Each frame the peer sends is answered: a ping by the link, a text by its owner.
        QTest::addColumn<bool>("pings");
        for (const bool server : {true, false})
            for (const bool pings : {true, false})
                QTest::addRow("%s, %s", server ? "server" : "client", pings ? "pings" : "requests")
                    << server << pings;
    }

    // A peer sending without end and reading nothing is closed with 1008 once the link holds a
    // bound for it; what it held is let go.
    void a_peer_that_does_not_read() {
        QFETCH(bool, server);
        QFETCH(bool, pings);
        // Far below the 64 MiB the peer is ready to send, so a link that keeps its bounds closes
        // long before the cap.
        constexpr qint64 pause_at = 256 * KIB, close_at = MIB;
        LinkPair pair;
        QVERIFY(pair.open_plain(server ? WsLink::Role::SERVER : WsLink::Role::CLIENT));
        WsLinkProbe::set_bounds(pair.link, pause_at, close_at);
        WsLink* link = pair.link;
        // Echoing each text makes this link's owner produce output at the peer's pace, which is
        // how unsent answers pile up.
        connect(link, &WsLink::text_received, link,
                [link](const QByteArray& t) { link->send_text(t); });
        const QByteArray f = pings ? frame(PING, bytes_of(125, 61), true, server)
                                   : frame(TEXT, "{\"id\":1}", true, server);
        qint64 most = 0;
        const bool ended = flood(pair, f, 64 * MIB, &most);
        // Beyond the bound: at most one read of the socket's buffers and one answer.
        QVERIFY2(most <= close_at + 256 * KIB, qPrintable(QString::number(most)));
        // False would mean that the cap or the time limit was reached with the link still open.
        QVERIFY(ended);
        QCOMPARE(link->close_code(), WsLink::CLOSE_POLICY);
        // The buffers are emptied once the connection is over, though the link object itself still
        // exists.
        QTRY_COMPARE_WITH_TIMEOUT(WsLinkProbe::held(link), qint64(0), WAIT);
    }

    void mask_in_pieces_data() {
        QTest::addColumn<qint64>("base");
        // Modulo 4 these are 0, 1, 3, 2 and 1, so the key is entered at each of its four bytes.
        for (const qint64 base : {qint64(0), qint64(1), qint64(3), qint64(6), qint64(13)})
            QTest::addRow("from byte %lld", static_cast<long long>(base)) << base;
        // An offset that does not fit in 32 bits; it enters the key at byte 3.
        QTest::newRow("from past 4 GiB") << qint64(0x100000003);
    }

    // Each piece starts anywhere in the frame and in memory; the result is the plain XOR.
    void mask_in_pieces() {
        QFETCH(qint64, base);
        // Four different bytes, so starting at a wrong one always shows. Two have the top bit set,
        // which would bring out a mistaken sign extension.
        const uchar key[4] = {0x01, 0x82, 0x43, 0xf4};
        const auto check = [&](const QByteArray& data, const QList<qint64>& cuts) {
            QByteArray want = data;
            // The expected bytes come straight from the definition, one at a time, with the key
            // counted from the frame's start.
            for (qint64 i = 0; i < want.size(); ++i)
                want[i] = static_cast<char>(want[i] ^ key[(base + i) % 4]);
            QByteArray got = data;
            qint64 at = 0;
            // The end of the data is added as a last cut, so the final piece is masked too.
            for (const qint64 cut : cuts + QList<qint64>{got.size()}) {
                // `base + at` is the piece's place in the frame. Passing 0 for each piece would
                // restart the key at every cut.
                WsLink::mask(got.data() + at, cut - at, key, base + at);
                at = cut;
            }
            return got == want;
        };
        // Every size up to 20 with every pair of cuts, empty pieces included, so short heads and
        // tails around any wider steps all occur.
        for (qint64 size = 0; size <= 20; ++size) {
            const QByteArray data = bytes_of(size, 51 + static_cast<quint32>(size));
            for (qint64 a = 0; a <= size; ++a)
                for (qint64 b = a; b <= size; ++b)
                    QVERIFY2(check(data, {a, b}),
                             qPrintable(
                                 QStringLiteral("%1 bytes cut at %2, %3").arg(size).arg(a).arg(b)));
        }
        // Long enough for many wide steps in a row, with cuts that leave the pieces on uneven
        // boundaries.
        QVERIFY(check(bytes_of(1000, 52), {1, 7, 12, 509, 997}));
    }

    // The largest length a frame may claim, added to what the message already holds, is still
    // over the limit. Last, since when it is not the peer's bytes land past the message's buffer
    // and may take the process down.
    void a_continuation_as_long_as_can_be_is_too_big() {
        // 0x80 is a final continuation, and the claimed length is 2^63 - 1. Added to the 10 bytes
        // already held, it would pass the qint64 maximum and turn negative, which looks smaller
        // than the limit. The 64 bytes after the header give the link payload to store if it takes
        // the frame.
        expect_close_for(frame(BINARY, "0123456789", false) + header(0x80, ~0ull >> 1, KEY) +
                             bytes_of(64, 45),
                         1009);
    }

private:
    // Writes `bytes` to a server link limited to 1000 bytes, after a valid handshake; the link
    // ends with `code` (and `reason`, when given).
    void expect_close_for(const QByteArray& bytes, int code, const QString& reason = {}) {
        LinkServer server(1000);
        QVERIFY(server.listen());
        RawClient raw;
        QVERIFY(raw.open(server.port()));
        raw.tcp.write(bytes);
        // Waits for the full end of the connection, so everything the server sent is in `got`
        // before it is counted.
        QTRY_COMPARE_WITH_TIMEOUT(raw.tcp.state(), QAbstractSocket::UnconnectedState, WAIT);
        qsizetype used = 0;
        const QList<Frame> frames = raw.frames(&used);
        QCOMPARE(used, raw.got.size());
        // The close must be the only frame: one error gives one close, and nothing is answered
        // before it or after it.
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames[0].first, uchar(0x80 | CLOSE));
        QVERIFY(!frames[0].masked);
        QCOMPARE(frames[0].close_code(), code);
        // A message that breaks the rules is never handed to the owner, not even in part.
        QVERIFY(server.messages.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(server.ended, 1, WAIT);
        // The link's own record has to agree with the code that went over the wire.
        QCOMPARE(server.link->close_code(), code);
        // The default argument is a null string, which means that the reason is not checked.
        if (!reason.isNull())
            QCOMPARE(server.link->close_reason(), reason);
    }
};

QVN_TEST_CORE_MAIN(TestWsLink)
#include "test_ws_link.moc"
