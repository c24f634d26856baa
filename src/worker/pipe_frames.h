// SPDX-License-Identifier: GPL-3.0-or-later
// Length-prefixed frames between the worker service and one engine process (over the
// process's standard input and output): a 4-byte big-endian length, a kind byte, the bytes.
// A text frame is one envelope, a binary frame one bulk part, as they travel on the socket.
#pragma once

#include <QByteArray>
#include <QIODevice>

#include <deque>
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

    // Each byte is copied once, into the frame it belongs to.
    void feed(const QByteArray& bytes);
    // Reads what `fd` has, a frame's bytes straight into that frame (no copy): the count read,
    // 0 at the end of the stream, -1 on an error.
    qsizetype read_from(int fd);
    // Reads all `device` holds now, the same way: the count read, -1 on a broken stream.
    qsizetype read_from(QIODevice* device);
    // The next whole frame; nullopt when more bytes are needed. Sets `broken` for a stream
    // that cannot be read on (the caller ends the process).
    std::optional<PipeFrame> next();
    bool broken() const { return broken_; }

private:
    static constexpr qsizetype HEAD = 5;
    // Checks a whole header and opens its frame.
    void header_done_();
    // `n` more bytes of the open frame are in; a whole frame is ready.
    void filled_(qsizetype n);
    // One read, by `read(to, at_most)`, of the header or the open frame's bytes.
    template <typename Read> qsizetype read_with_(Read read);

    char head_[HEAD] = {};
    qsizetype head_size_ = 0;
    // The frame being filled (after its header), and how much of it is there.
    PipeFrame open_;
    qsizetype open_size_ = 0;
    bool in_frame_ = false;
    std::deque<PipeFrame> ready_;
    bool broken_ = false;
};

} // namespace quorvancore
