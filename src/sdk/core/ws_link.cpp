// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/ws_link.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <cstring>
#include <malloc.h>

namespace quorvancore {

namespace ws_handshake {

namespace {

// Fixed by the WebSocket standard: both ends append it to the key before hashing, so a change
// would break every handshake.
const QByteArray GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

QByteArray status_of(const Head& head) {
    return head.first_line.isEmpty() ? QByteArray("no answer") : head.first_line;
}

} // namespace

// parse stores the names in lower case, so a name with capitals finds nothing. The first match
// wins, and a missing header looks the same as an empty one.
QByteArray Head::value(const QByteArray& lower_name) const {
    for (const auto& [name, v] : headers)
        if (name == lower_name)
            return v;
    return {};
}

// Looks through every header of that name, as a list may be spread over several lines.
// "Connection: keep-alive, Upgrade" holds the tokens "keep-alive" and "upgrade".
bool Head::has_token(const QByteArray& lower_name, const QByteArray& lower_token) const {
    for (const auto& [name, v] : headers)
        if (name == lower_name)
            for (const QByteArray& t : v.split(','))
                if (t.trimmed().toLower() == lower_token)
                    return true;
    return false;
}

// No result means the head is not complete yet; `size` is then left untouched. Otherwise it counts
// the blank line too, so the bytes from there on belong to what follows the head.
std::optional<Head> parse(const QByteArray& bytes, qsizetype* size) {
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    if (size)
        *size = end + 4;
    Head head;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // removes.
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    head.first_line = lines.value(0).trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // A line without a colon, or with nothing before it, is dropped without failing the whole
        // head.
        if (colon > 0)
            head.headers.emplaceBack(lines[i].left(colon).trimmed().toLower(),
                                     lines[i].mid(colon + 1).trimmed());
    }
    return head;
}

QByteArray new_key() {
    char raw[16];
    // Four 32-bit words fill the 16 bytes that is_upgrade_request expects after decoding the key.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw), 4);
    return QByteArray(raw, sizeof raw).toBase64();
}

QByteArray accept_for(const QByteArray& key) {
    // The hash covers the key's Base64 text as it was sent, not the bytes it stands for.
    return QCryptographicHash::hash(QByteArray(key + GUID), QCryptographicHash::Sha1).toBase64();
}

QByteArray request(const QUrl& url, const Headers& headers, const QByteArray& key) {
    // The encoded form keeps blanks out of the target, which would otherwise split the request
    // line into more than three parts.
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // Only an IPv6 address holds a colon here. QUrl gives it without brackets, so "::1" becomes
    // "[::1]" and stays apart from the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    // -1 means the URL names no port, so none is sent.
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    QByteArray out = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                     "\r\nSec-WebSocket-Version: 13\r\n";
    for (const auto& [name, value] : headers) {
        // A line break would start a header of its own.
        if (name.contains('\r') || name.contains('\n') || value.contains('\r') ||
            value.contains('\n'))
            continue;
        out += name + ": " + value + "\r\n";
    }
    return out + "\r\n";
}

bool is_upgrade_request(const Head& head, QString* why) {
    const QList<QByteArray> first = head.first_line.split(' ');
    // Headers are counted because value() shows only the first one and would hide a repeated Host
    // or key.
    const auto count = [&head](const QByteArray& lower_name) {
        qsizetype n = 0;
        for (const auto& [name, v] : head.headers)
            n += name == lower_name;
        return n;
    };
    bool minor_ok = false;
    // value(2) gives an empty text when the line has fewer parts, so first[2] is read only when it
    // exists. "HTTP/1.1" gives 1; "HTTP/1.0" gives 0 and is refused below.
    const int minor = first.value(2).startsWith("HTTP/1.") ? first[2].mid(7).toInt(&minor_ok) : 0;
    QString wrong;
    // The number of parts is tested before they are indexed. The first rule broken gives the
    // reason.
    if (first.size() != 3 || first[0] != "GET" || !first[2].startsWith("HTTP/1."))
        wrong = QStringLiteral("not a GET request");
    else if (!minor_ok || minor < 1)
        wrong = QStringLiteral("not an HTTP/1.1 request");
    else if (count("host") != 1)
        wrong = QStringLiteral("not one Host header");
    else if (count("sec-websocket-key") != 1)
        wrong = QStringLiteral("not one Sec-WebSocket-Key");
    else if (!head.has_token("upgrade", "websocket") || !head.has_token("connection", "upgrade"))
        wrong = QStringLiteral("no upgrade to a WebSocket");
    else if (head.value("sec-websocket-version") != "13")
        wrong = QStringLiteral("not version 13 of the protocol");
    else if (QByteArray::fromBase64(head.value("sec-websocket-key")).size() != 16)
        wrong = QStringLiteral("no valid Sec-WebSocket-Key");
    // `why` may be null; on success it is set to the empty text, which clears an earlier reason.
    if (why)
        *why = wrong;
    return wrong.isEmpty();
}

// Expects a head that passed is_upgrade_request, so that there is exactly one key to answer.
QByteArray answer(const Head& head) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
           "Upgrade\r\nSec-WebSocket-Accept: " +
           accept_for(head.value("sec-websocket-key")) + "\r\n\r\n";
}

// `key` must be the one given to request(), as the expected Sec-WebSocket-Accept is worked out
// from it again.
bool is_acceptance(const Head& head, const QByteArray& key, QString* why) {
    const QList<QByteArray> first = head.first_line.split(' ');
    QString wrong;
    // Two parts are enough: the words after the status code may be missing or hold blanks of their
    // own.
    if (first.size() < 2 || !first[0].startsWith("HTTP/1.") || first[1] != "101")
        wrong = QStringLiteral("The server answered \"%1\" instead of opening a WebSocket")
                    .arg(QString::fromUtf8(status_of(head)));
    else if (!head.has_token("upgrade", "websocket") || !head.has_token("connection", "upgrade") ||
             head.value("sec-websocket-accept") != accept_for(key))
        wrong = QStringLiteral("The server's WebSocket handshake is not valid");
    else if (!head.value("sec-websocket-extensions").isEmpty() ||
             !head.value("sec-websocket-protocol").isEmpty())
        wrong = QStringLiteral("The server chose a WebSocket extension or protocol not asked for");
    if (why)
        *why = wrong;
    return wrong.isEmpty();
}

} // namespace ws_handshake

namespace {

// The header's longest form: two bytes, an 8-byte length, a 4-byte key.
constexpr qsizetype HEADER_MAX = 14;

// Gives the eight key bytes that apply from `offset` on. Offset 5 starts at key[1]: 1, 2, 3, 0, 1,
// 2, 3, 0. Copied as raw bytes, the word fits data loaded the same way, whatever the machine's
// byte order.
quint64 key_run(const uchar key[4], qint64 offset) {
    uchar k[8];
    for (int i = 0; i < 8; ++i)
        k[i] = key[(offset + i) & 3];
    quint64 run;
    memcpy(&run, k, sizeof run);
    return run;
}

// `dst` = `src` XOR the key, as bytes `offset` onwards; dst may be src.
void masked_copy(char* dst, const char* src, qint64 size, const uchar key[4], qint64 offset) {
    // One run serves every block, because a step of eight bytes is two whole turns of the 4-byte
    // key.
    const quint64 run = key_run(key, offset);
    qint64 i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 v;
        // memcpy allows any alignment; a payload need not start at a multiple of eight.
        memcpy(&v, src + i, sizeof v);
        v ^= run;
        memcpy(dst + i, &v, sizeof v);
    }
    // The last 0 to 7 bytes. `i` carries on from the blocks, so the key stays in step.
    for (; i < size; ++i)
        dst[i] = static_cast<char>(src[i] ^ key[(offset + i) & 3]);
}

} // namespace

// XOR undoes itself, so the same call masks and unmasks. `offset` lets a payload be handled piece
// by piece.
void WsLink::mask(char* data, qint64 size, const uchar key[4], qint64 offset) {
    masked_copy(data, data, size, key, offset);
}

bool WsLink::is_valid_close_code(int code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

WsLink::WsLink(QTcpSocket* tcp, Role role, qint64 max_message, QObject* parent)
    : QObject(parent), tcp_(tcp), role_(role), max_message_(max_message) {
    // The link takes ownership of the socket, which is destroyed with it.
    tcp->setParent(this);
    connect(tcp, &QTcpSocket::readyRead, this, &WsLink::on_ready_read_);
    // Bytes left unread during a pause may bring no new readyRead, so reading is resumed once
    // enough of the output has drained.
    connect(tcp, &QTcpSocket::bytesWritten, this, [this] {
        if (paused_ && tcp_ && tcp_->bytesToWrite() <= pause_at_)
            on_ready_read_();
    });
    connect(tcp, &QTcpSocket::disconnected, this, [this] {
        if (ended_)
            return;
        // Set before the signal goes out, so that a handler already sees the link as closed and
        // the end is told only once.
        ended_ = true;
        if (close_wait_)
            close_wait_->stop();
        emit disconnected();
    });
    // A socket that is no longer connected will not emit disconnected, so the link starts as
    // ended. Bytes that came before the connections above were made raise no new signal either:
    // they are read from the event loop, when the owner has had time to connect.
    if (tcp->state() != QAbstractSocket::ConnectedState)
        ended_ = true;
    else if (tcp->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &WsLink::on_ready_read_, Qt::QueuedConnection);
}

WsLink::~WsLink() {
    // Its end is not told: the owner is the one ending it.
    ended_ = true;
    if (tcp_)
        tcp_->abort();
    // What was held for a peer that did not read is free now (the socket's buffers go with
    // the abort), but malloc keeps freed blocks for reuse: they are handed back to the system.
    if (held_much_)
        malloc_trim(0);
}

bool WsLink::is_open() const {
    // Turns false with the first close in either direction, though the TCP connection may last a
    // little longer.
    return !ended_ && tcp_ && !close_sent_ && !close_heard_;
}

qint64 WsLink::bytes_to_write() const {
    return tcp_ ? tcp_->bytesToWrite() : 0;
}

qint64 WsLink::held_bytes_() const {
    if (!tcp_)
        return 0;
    // Unread input counts only during a pause; otherwise on_ready_read_ is taking it anyway.
    return tcp_->bytesToWrite() + (paused_ ? tcp_->bytesAvailable() : 0);
}

void WsLink::check_held_() {
    if (ended_ || close_sent_ || held_bytes_() <= close_at_)
        return;
    // send_close_ records code and reason only while close_heard_ is false, so it must come before
    // the next line. Its close frame does not call check_held_ again.
    send_close_(CLOSE_POLICY, QStringLiteral("The peer does not read what it is sent"));
    close_heard_ = true; // nothing more is read
    // The close waits behind all the peer does not read: the connection ends at once, though
    // not inside the caller's send.
    QMetaObject::invokeMethod(this, &WsLink::abort, Qt::QueuedConnection);
}

void WsLink::send_text(QByteArray utf8) {
    send_frame_(TEXT, std::move(utf8));
}

void WsLink::send_binary(QByteArray data) {
    send_frame_(BINARY, std::move(data));
}

void WsLink::ping(const QByteArray& payload) {
    // A control frame may carry at most 125 bytes; the rest is cut off.
    send_frame_(PING, payload.left(125));
}

void WsLink::send_frame_(Opcode opcode, QByteArray payload) {
    // After a close nothing more may be sent, so later frames are dropped without an error.
    if (ended_ || !tcp_ || close_sent_)
        return;
    const qint64 size = payload.size();
    uchar head[HEADER_MAX];
    qsizetype h = 0;
    // 0x80 marks the final frame: each message goes out whole, in one frame.
    head[h++] = static_cast<uchar>(0x80 | opcode);
    const uchar mask_bit = role_ == Role::CLIENT ? 0x80 : 0;
    // The length takes the shortest of three forms. 100 fits the second byte; 300 is written as
    // 126 and then 0x01 0x2C; 70000 is written as 127 and then eight bytes.
    if (size < 126) {
        head[h++] = static_cast<uchar>(mask_bit | size);
    } else if (size <= 0xFFFF) {
        head[h++] = mask_bit | 126;
        qToBigEndian<quint16>(static_cast<quint16>(size), head + h);
        h += 2;
    } else {
        head[h++] = mask_bit | 127;
        qToBigEndian<quint64>(static_cast<quint64>(size), head + h);
        h += 8;
    }
    if (role_ == Role::CLIENT) {
        // A client masks every frame with a key of its own: in place when the payload is its
        // alone, else while making the one copy.
        uchar key[4];
        const quint32 k = QRandomGenerator::system()->generate();
        memcpy(key, &k, sizeof key);
        memcpy(head + h, key, 4);
        h += 4;
        // Writing to shared data would make Qt copy it first and then mask the copy, which is two
        // passes over the payload; the other branch does both in one.
        if (payload.isDetached()) {
            mask(payload.data(), size, key, 0);
        } else {
            QByteArray own(size, Qt::Uninitialized);
            masked_copy(own.data(), payload.constData(), size, key, 0);
            payload = std::move(own);
        }
    }
    tcp_->write(reinterpret_cast<const char*>(head), h);
    // Qt keeps a large buffer as it is in its write queue: no copy.
    if (size > 0)
        tcp_->write(payload);
    // check_held_ sends a close itself, so checking after one would lead back here.
    if (opcode != CLOSE)
        check_held_();
}

void WsLink::send_close_(int code, const QString& reason) {
    // 1005, 1006 and 1015 stand for "none" and may not be sent: a close without a code then.
    QByteArray payload;
    if (is_valid_close_code(code)) {
        payload.resize(2);
        qToBigEndian<quint16>(static_cast<quint16>(code), payload.data());
        // 123 bytes of reason and the 2 of the code make 125, the most a control frame may carry.
        payload += reason.toUtf8().left(123);
    }
    // Must come before close_sent_ is set, as send_frame_ drops everything after that.
    send_frame_(CLOSE, payload);
    close_sent_ = true;
    // If the peer closed first, its code and reason are already recorded and are kept.
    if (!close_heard_) {
        close_code_ = code;
        close_reason_ = reason;
    }
}

void WsLink::close(int code, const QString& reason) {
    if (ended_ || close_sent_)
        return;
    send_close_(code, reason);
    // With the peer's close already in, the handshake is complete. Otherwise its answer is
    // awaited, for CLOSE_WAIT_MSEC at most.
    if (close_heard_)
        end_tcp_();
    else
        wait_then_abort_();
}

void WsLink::wait_then_abort_() {
    if (!close_wait_) {
        close_wait_ = new QTimer(this);
        close_wait_->setSingleShot(true);
        connect(close_wait_, &QTimer::timeout, this, &WsLink::abort);
    }
    // disconnectFromHost, called just before by end_tcp_, can end the connection at once; the
    // timer must not start after that. Starting a timer that is running begins its wait anew.
    if (!ended_)
        close_wait_->start(CLOSE_WAIT_MSEC);
}

void WsLink::abort() {
    if (tcp_)
        tcp_->abort();
}

void WsLink::end_tcp_() {
    // disconnectFromHost sends what is still queued first, so the close frame gets out; abort
    // would throw it away.
    if (tcp_)
        tcp_->disconnectFromHost();
    // A peer that reads nothing more still lets go of the connection.
    wait_then_abort_();
}

void WsLink::fail_(int code, const QString& reason) {
    // If a close has gone out already, a second may not follow; reading just stops. Sending comes
    // before close_heard_ is set, so that this code and reason are recorded.
    if (!close_sent_)
        send_close_(code, reason);
    close_heard_ = true; // nothing more is read
    end_tcp_();
}

bool WsLink::read_header_() {
    // Only peeks: with too few bytes nothing is consumed, and the next call starts again at the
    // same place. True means a header was taken, even a refused one, so the caller must look at
    // close_heard_.
    const QByteArray h = tcp_->peek(HEADER_MAX);
    if (h.size() < 2)
        return false;
    const auto* b = reinterpret_cast<const uchar*>(h.constData());
    const int len7 = b[1] & 0x7F;
    masked_ = (b[1] & 0x80) != 0;
    // A masked frame of 300 bytes needs 2 + 2 + 4 = 8 bytes.
    const qsizetype need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + (masked_ ? 4 : 0);
    if (h.size() < need)
        return false;
    // `b` points into the peeked copy, so it stays valid after the bytes are taken from the
    // socket.
    tcp_->skip(need);
    fin_ = (b[0] & 0x80) != 0;
    opcode_ = static_cast<Opcode>(b[0] & 0x0F);
    quint64 size = static_cast<quint64>(len7);
    if (len7 == 126)
        size = qFromBigEndian<quint16>(b + 2);
    else if (len7 == 127)
        size = qFromBigEndian<quint64>(b + 2);
    if (masked_)
        memcpy(key_, b + need - 4, 4);
    // A length with its top bit set turns negative here; it is refused below before the number is
    // used.
    frame_size_ = static_cast<qint64>(size);
    frame_read_ = 0;
    in_frame_ = true;

    const bool control = (opcode_ & 0x08) != 0;
    // The first rule broken ends the link. The range test comes before the size test, which
    // subtracts from the limit rather than adding two lengths, so that nothing can overflow.
    if ((b[0] & 0x70) != 0)
        fail_(CLOSE_PROTOCOL_ERROR, QStringLiteral("Reserved bits set"));
    else if (masked_ != (role_ == Role::SERVER))
        fail_(CLOSE_PROTOCOL_ERROR, masked_ ? QStringLiteral("A server's frame was masked")
                                            : QStringLiteral("A client's frame was not masked"));
    else if (opcode_ != CONTINUATION && opcode_ != TEXT && opcode_ != BINARY && opcode_ != CLOSE &&
             opcode_ != PING && opcode_ != PONG)
        fail_(CLOSE_PROTOCOL_ERROR, QStringLiteral("Unknown opcode %1").arg(int(opcode_)));
    else if (size >> 63)
        fail_(CLOSE_PROTOCOL_ERROR, QStringLiteral("Frame length out of range"));
    else if (control && (!fin_ || size > 125))
        fail_(CLOSE_PROTOCOL_ERROR, QStringLiteral("A control frame was split or too long"));
    else if (!control && (opcode_ == CONTINUATION) != in_message_)
        fail_(CLOSE_PROTOCOL_ERROR, in_message_ ? QStringLiteral("A message began inside another")
                                                : QStringLiteral("A continuation of nothing"));
    else if (!control && frame_size_ > max_message_ - message_size_)
        fail_(CLOSE_TOO_BIG,
              QStringLiteral("The message is too large (at most %1 bytes)").arg(max_message_));
    // A refused frame leaves before any buffer is made, so the length it claimed costs no memory.
    if (close_heard_)
        return true;
    if (control) {
        // Control frames may come between the frames of a message, so they have a buffer of their
        // own and leave the message's state alone.
        control_ = QByteArray(frame_size_, Qt::Uninitialized);
    } else {
        if (!in_message_) {
            in_message_ = true;
            // Later frames of the message carry CONTINUATION, so its kind must be remembered from
            // the first.
            message_opcode_ = opcode_;
            message_size_ = 0;
            // A message in one frame, the usual case, lands in a buffer of its own size.
            message_ = QByteArray(frame_size_, Qt::Uninitialized);
        } else {
            message_.resize(message_size_ + frame_size_);
        }
    }
    return true;
}

void WsLink::on_ready_read_() {
    // Nothing comes after a close: what still arrives is dropped, not kept.
    if (close_heard_ && tcp_)
        tcp_->skip(tcp_->bytesAvailable());
    // Handlers of the signals sent below may delete this link. The pointer turns null then, and
    // the loop tests it before any member.
    const QPointer<WsLink> self(this);
    while (self && tcp_ && !close_heard_ && !ended_) {
        if (!in_frame_) {
            // A frame is taken only while the peer takes what it is sent.
            paused_ = tcp_->bytesToWrite() > pause_at_;
            if (paused_) {
                held_much_ = true;
                check_held_();
                return;
            }
            if (!read_header_())
                return;
        }
        // read_header_ also returns true after a failure, when no buffer fits the frame.
        if (close_heard_)
            return;
        const bool control = (opcode_ & 0x08) != 0;
        // A continuation is placed behind the message_size_ bytes that earlier frames have filled.
        char* const to = control ? control_.data() : message_.data() + message_size_;
        const qint64 want = frame_size_ - frame_read_;
        // An empty frame must skip the read: a result of 0 would look like "nothing has arrived",
        // and the frame would not be finished.
        if (want > 0) {
            const qint64 n = tcp_->read(to + frame_read_, want);
            if (n <= 0)
                return;
            // Only the new bytes are unmasked. After 5 bytes the next piece starts with key_[1],
            // which is why the position is passed on.
            if (masked_)
                mask(to + frame_read_, n, key_, frame_read_);
            frame_read_ += n;
            // The rest comes with a later readyRead; in_frame_ stays set, so that call continues
            // this payload. heard() tells of life during a long frame.
            if (frame_read_ < frame_size_) {
                emit heard();
                return;
            }
        }
        // The frame's state is settled before frame_done_, whose handlers may delete the link.
        in_frame_ = false;
        if (!control)
            message_size_ += frame_size_;
        frame_done_();
    }
}

void WsLink::frame_done_() {
    const QPointer<WsLink> self(this);
    emit heard();
    if (!self)
        return;
    switch (opcode_) {
    case PING:
        // The answer returns the ping's own payload; once a close has been sent, send_frame_ drops
        // it.
        send_frame_(PONG, control_);
        return;
    case PONG:
        return;
    case CLOSE:
        on_close_frame_(control_);
        return;
    default:
        break;
    }
    if (!fin_)
        return;
    // The state is reset and the buffer moved out, without a copy, before the signal, so a handler
    // finds the link ready for the next message.
    in_message_ = false;
    QByteArray whole = std::exchange(message_, {});
    message_size_ = 0;
    // opcode_ would be CONTINUATION here for a message that came in several frames.
    if (message_opcode_ == TEXT) {
        // Checked on the whole message, since a character may be split between two frames.
        if (!QByteArrayView(whole).isValidUtf8()) {
            fail_(CLOSE_BAD_DATA, QStringLiteral("A text message was not valid UTF-8"));
            return;
        }
        emit text_received(whole);
    } else {
        emit binary_received(whole);
    }
}

void WsLink::on_close_frame_(const QByteArray& payload) {
    int code = 1005; // none given
    QString reason;
    // A close carries either nothing or a code of two bytes with an optional reason.
    if (payload.size() == 1) {
        fail_(CLOSE_PROTOCOL_ERROR, QStringLiteral("A close frame of one byte"));
        return;
    }
    if (payload.size() >= 2) {
        code = qFromBigEndian<quint16>(payload.constData());
        if (!is_valid_close_code(code)) {
            fail_(CLOSE_PROTOCOL_ERROR, QStringLiteral("A close with code %1").arg(code));
            return;
        }
        const QByteArray text = payload.mid(2);
        if (!QByteArrayView(text).isValidUtf8()) {
            fail_(CLOSE_BAD_DATA, QStringLiteral("A close reason was not valid UTF-8"));
            return;
        }
        reason = QString::fromUtf8(text);
    }
    // Set before send_close_, so that the answer does not overwrite the peer's code and reason.
    close_heard_ = true;
    // If this side closed first, the frame is the peer's answer, and the recorded code and reason
    // stay this side's own.
    if (!close_sent_) {
        close_code_ = code;
        close_reason_ = reason;
        // Sends the peer's code back. For 1005, when none was given, send_close_ leaves the
        // payload empty.
        send_close_(code, QString());
    }
    end_tcp_();
}

} // namespace quorvancore
