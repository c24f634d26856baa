// SPDX-License-Identifier: GPL-3.0-or-later
// WebSocket connections (RFC 6455), both ends, over a connected QTcpSocket: the desktop's
// sockets to a worker and the worker's side of them. Our own rather than Qt's, because a file
// transfer's chunks pass through here: they are masked and unmasked eight bytes at a time, read
// straight into their message, and a server's frames are written without a copy. No extension
// is offered or taken.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QUrl>

#include <optional>
#include <utility>

class QTimer;

namespace quorvancore {

// The opening handshake.
namespace ws_handshake {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

struct Head {
    // "GET /ws?pid=1 HTTP/1.1" or "HTTP/1.1 101 Switching Protocols".
    QByteArray first_line;
    // Names lower-cased, values trimmed, in their order.
    Headers headers;
    QByteArray value(const QByteArray& lower_name) const;
    // Whether a comma-separated header holds `lower_token`, case aside.
    bool has_token(const QByteArray& lower_name, const QByteArray& lower_token) const;
};

// The head at the start of `bytes`, once its blank line is there; `size` gets its length with it.
std::optional<Head> parse(const QByteArray& bytes, qsizetype* size);
// A fresh Sec-WebSocket-Key.
QByteArray new_key();
QByteArray accept_for(const QByteArray& key);
// The client's request for `url`, its own headers after the protocol's.
QByteArray request(const QUrl& url, const Headers& headers, const QByteArray& key);
// Whether `head` is a client's valid upgrade request; `why` gets what is wrong when not.
bool is_upgrade_request(const Head& head, QString* why);
// The server's answer to a valid upgrade request.
QByteArray answer(const Head& head);
// Whether `head` is the server's acceptance of `key`; `why` gets what is wrong when not.
bool is_acceptance(const Head& head, const QByteArray& key, QString* why);

} // namespace ws_handshake

class WsLink : public QObject {
    Q_OBJECT
    friend class WsLinkProbe;

public:
    enum class Role { CLIENT, SERVER };
    static constexpr int CLOSE_NORMAL = 1000;
    static constexpr int CLOSE_PROTOCOL_ERROR = 1002;
    static constexpr int CLOSE_ABNORMAL = 1006;
    static constexpr int CLOSE_BAD_DATA = 1007;
    static constexpr int CLOSE_POLICY = 1008;
    static constexpr int CLOSE_TOO_BIG = 1009;
    // A close sent and not answered ends the connection after this.
    static constexpr int CLOSE_WAIT_MSEC = 3000;
    // A peer that does not read what it is sent: nothing more of it is read while more than
    // PAUSE_AT bytes wait to go to it, and it is closed with CLOSE_POLICY once what is held for
    // it (those bytes and what it sent meanwhile) passes CLOSE_AT.
    static constexpr qint64 PAUSE_AT = 16 << 20;
    static constexpr qint64 CLOSE_AT = 64 << 20;
    // Whether a close frame may carry `code`: those of 7.4.1 a peer may send, the ones
    // registered since (1012-1014), and the registered and private ranges.
    static bool is_valid_close_code(int code);

    // Takes over `tcp` (its child from now on), connected and past the handshake; bytes it
    // holds already are frames. A message above `max_message` bytes ends the connection.
    WsLink(QTcpSocket* tcp, Role role, qint64 max_message, QObject* parent = nullptr);
    ~WsLink() override;

    // Taken by value: a client masks data handed over whole (moved in) where it is.
    void send_text(QByteArray utf8);
    void send_binary(QByteArray data);
    void ping(const QByteArray& payload = {});
    // Starts the closing handshake; the connection ends when the peer answers it.
    void close(int code = CLOSE_NORMAL, const QString& reason = {});
    void abort();
    // Connected, and no close sent or heard.
    bool is_open() const;
    qint64 bytes_to_write() const;
    // The first close sent or heard; CLOSE_ABNORMAL when the connection ended without one.
    int close_code() const { return close_code_; }
    QString close_reason() const { return close_reason_; }
    QTcpSocket* tcp() const { return tcp_; }

    // XORs `data` with `key`, as bytes `offset` onwards of a frame's payload.
    static void mask(char* data, qint64 size, const uchar key[4], qint64 offset);

signals:
    // A whole text message, valid UTF-8.
    void text_received(const QByteArray& utf8);
    void binary_received(const QByteArray& data);
    // Bytes of any frame, a pong's or part of a long message's: the peer is alive, even while
    // its pong waits behind what it sends.
    void heard();
    void disconnected();

private:
    enum Opcode : uchar { CONTINUATION = 0, TEXT = 1, BINARY = 2, CLOSE = 8, PING = 9, PONG = 10 };
    void on_ready_read_();
    // Reads the next frame's header; false when it is not all there yet.
    bool read_header_();
    void frame_done_();
    void on_close_frame_(const QByteArray& payload);
    void send_frame_(Opcode opcode, QByteArray payload);
    void send_close_(int code, const QString& reason);
    // Ends the connection with a close for what the peer did wrong.
    void fail_(int code, const QString& reason);
    void end_tcp_();
    // Ends the connection CLOSE_WAIT_MSEC from now, unless it ends by itself first.
    void wait_then_abort_();
    // What is held for the peer: bytes not yet sent and, while reading waits, bytes not read.
    qint64 held_bytes_() const;
    // Closes a peer that holds more than close_at_.
    void check_held_();

    QPointer<QTcpSocket> tcp_;
    const Role role_;
    const qint64 max_message_;
    QTimer* close_wait_ = nullptr;
    bool close_sent_ = false;
    bool close_heard_ = false;
    bool ended_ = false;
    int close_code_ = CLOSE_ABNORMAL;
    QString close_reason_;
    qint64 pause_at_ = PAUSE_AT;
    qint64 close_at_ = CLOSE_AT;
    // Reading waits for the peer to take what it is sent.
    bool paused_ = false;
    // Reading waited so once: much was held for the peer.
    bool held_much_ = false;

    // The frame being read.
    bool in_frame_ = false;
    bool fin_ = false;
    Opcode opcode_ = CONTINUATION;
    bool masked_ = false;
    uchar key_[4] = {};
    qint64 frame_size_ = 0;
    qint64 frame_read_ = 0;
    // Where its payload goes: the message or the control frame's own bytes.
    QByteArray control_;
    // The message being put together from its frames.
    bool in_message_ = false;
    Opcode message_opcode_ = BINARY;
    QByteArray message_;
    qint64 message_size_ = 0;
};

} // namespace quorvancore
