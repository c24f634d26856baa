// SPDX-License-Identifier: GPL-3.0-or-later
// Length-prefixed frames between the worker service and one engine process (over the
// process's standard input and output): a 4-byte big-endian length, a kind byte, the bytes.
// A text frame is one envelope, a binary frame one bulk part, as they travel on the socket.
#pragma once

#include <QByteArray>

#include <optional>

namespace quorvancore {

struct PipeFrame {
    enum Kind : char { TEXT = 'T', BINARY = 'B' };
    Kind kind = TEXT;
    QByteArray data;
};

class PipeFrames {
public:
    // Larger than any envelope or bulk part, so anything above is a broken stream.
    static constexpr quint32 MAX_FRAME = 16u << 20;

    static QByteArray encode(PipeFrame::Kind kind, const QByteArray& data);
    // The 5 bytes that go before a frame's data, for a writer that sends the data as it is.
    static QByteArray header(PipeFrame::Kind kind, qsizetype size);

    void feed(const QByteArray& bytes);
    // The next whole frame; nullopt when more bytes are needed. Sets `broken` for a stream
    // that cannot be read on (the caller ends the process).
    std::optional<PipeFrame> next();
    bool broken() const { return broken_; }

private:
    QByteArray buffer_;
    qsizetype pos_ = 0;
    bool broken_ = false;
};

} // namespace quorvancore
