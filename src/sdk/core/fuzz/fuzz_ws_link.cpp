// SPDX-License-Identifier: GPL-3.0-or-later
// The WebSocket link fed a peer's bytes: the head as this end parses and checks it, then the
// same bytes as frames through a socket pair. QVN_FUZZ_SERVER picks the end (1: the worker's,
// reading a client's masked frames; 0: the desktop's, reading a server's).
#include "sdk/core/fuzz/fuzz_socket.h"
#include "sdk/core/ws_link.h"

#include <QByteArrayView>
#include <QPointer>

using namespace quorvancore;

namespace {

constexpr bool SERVER = QVN_FUZZ_SERVER != 0;
constexpr qint64 MAX_MESSAGE = 1 << 16;
// Rounds of the event loop: far more than any input of the size taken needs.
constexpr int ROUNDS = 2000;

void check_head(const QByteArray& bytes) {
    qsizetype size = -1;
    const std::optional<ws_handshake::Head> head = ws_handshake::parse(bytes, &size);
    if (!head)
        return;
    if (size < 4 || size > bytes.size())
        fuzz::fail("a head's size outside the bytes");
    QString why;
    if (SERVER) {
        if (ws_handshake::is_upgrade_request(*head, &why)) {
            if (!why.isEmpty())
                fuzz::fail("a valid request with a reason against it");
            const QByteArray answer = ws_handshake::answer(*head);
            qsizetype answer_size = 0;
            const std::optional<ws_handshake::Head> back =
                ws_handshake::parse(answer, &answer_size);
            if (!back || answer_size != answer.size() ||
                !ws_handshake::is_acceptance(*back, head->value("sec-websocket-key"), &why))
                fuzz::fail("our answer to a valid request is not an acceptance");
        } else if (why.isEmpty()) {
            fuzz::fail("a refused request without a reason");
        }
    } else if (!ws_handshake::is_acceptance(*head, "dGhlIHNhbXBsZSBub25jZQ==", &why) &&
               why.isEmpty()) {
        fuzz::fail("a refused answer without a reason");
    }
}

// Every close this end sent carries a code a peer may receive (or none), whatever it was sent.
void check_sent_closes(const QByteArray& sent) {
    const auto byte = [&sent](qsizetype i) { return quint8(sent.at(i)); };
    qsizetype at = 0;
    while (at + 2 <= sent.size()) {
        const int opcode = byte(at) & 0x0F;
        const bool masked = byte(at + 1) & 0x80;
        quint64 length = byte(at + 1) & 0x7F;
        qsizetype head = 2;
        if (length == 126) {
            if (at + 4 > sent.size())
                return;
            length = (quint64(byte(at + 2)) << 8) | byte(at + 3);
            head = 4;
        } else if (length == 127) {
            if (at + 10 > sent.size())
                return;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | byte(at + 2 + i);
            head = 10;
        }
        const qsizetype mask_at = at + head;
        if (masked)
            head += 4;
        if (length > quint64(sent.size() - at - head))
            return; // cut short when the link ended: nothing more to read
        if (SERVER == masked)
            fuzz::fail(SERVER ? "the server masked a frame" : "the client sent an unmasked frame");
        if (opcode == 0x8) {
            if (length == 1)
                fuzz::fail("a close of one byte sent");
            if (length >= 2) {
                quint8 b0 = byte(at + head), b1 = byte(at + head + 1);
                if (masked) {
                    b0 ^= byte(mask_at);
                    b1 ^= byte(mask_at + 1);
                }
                const int code = (b0 << 8) | b1;
                // RFC 6455 7.4 and IANA's registry: what may travel in a close frame.
                if (!((code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                      (code >= 3000 && code <= 4999)))
                    fuzz::fail("a close code a peer may not receive was sent");
                QByteArray reason = sent.mid(at + head + 2, qsizetype(length) - 2);
                for (qsizetype i = 0; masked && i < reason.size(); ++i)
                    reason[i] = char(quint8(reason[i]) ^ byte(mask_at + (i + 2) % 4));
                if (!QByteArrayView(reason).isValidUtf8())
                    fuzz::fail("a close reason that is not UTF-8 was sent");
            }
        }
        at += head + qsizetype(length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // What a socket pair holds at once, so every byte reaches the link.
    if (size > 65536)
        return 0;
    fuzz::ensure_app();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check_head(bytes);

    fuzz::SocketPair pair;
    pair.send_and_end(data, size);
    bool ended = false;
    QByteArray sent;
    {
        WsLink link(pair.socket, SERVER ? WsLink::Role::SERVER : WsLink::Role::CLIENT, MAX_MESSAGE);
        QObject::connect(&link, &WsLink::text_received, [](const QByteArray& utf8) {
            if (!QByteArrayView(utf8).isValidUtf8())
                fuzz::fail("a text message that is not UTF-8");
            if (utf8.size() > MAX_MESSAGE)
                fuzz::fail("a text message above the bound");
        });
        QObject::connect(&link, &WsLink::binary_received, [](const QByteArray& message) {
            if (message.size() > MAX_MESSAGE)
                fuzz::fail("a binary message above the bound");
        });
        QObject::connect(&link, &WsLink::disconnected, [&ended] { ended = true; });
        for (int i = 0; i < ROUNDS && !ended; ++i) {
            QCoreApplication::processEvents();
            pair.drain(&sent);
        }
    }
    pair.drain(&sent);
    check_sent_closes(sent);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
