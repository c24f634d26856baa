// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/pipe_frames.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace quorvancore {

// The length counts the kind byte too, so 3 bytes of text give 00 00 00 04 and then 'T'. The
// reader refuses a length above MAX_FRAME, which leaves at most MAX_FRAME - 1 bytes of data for a
// writer to send.
QByteArray PipeFrames::header(PipeFrame::Kind kind, qsizetype size) {
    QByteArray out(5, Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(size + 1), out.data());
    out[4] = static_cast<char>(kind);
    return out;
}

QByteArray PipeFrames::encode(PipeFrame::Kind kind, const QByteArray& data) {
    QByteArray out = header(kind, data.size());
    out += data;
    return out;
}

void PipeFrames::header_done_() {
    const quint32 len = qFromBigEndian<quint32>(head_);
    const char kind = head_[4];
    // A length of 0 would make the data size -1 below. Nothing clears `broken_`: with no marker to
    // find the next header by, the stream cannot be picked up again.
    if (len < 1 || len > MAX_FRAME || (kind != PipeFrame::TEXT && kind != PipeFrame::BINARY)) {
        broken_ = true;
        return;
    }
    head_size_ = 0;
    open_.kind = static_cast<PipeFrame::Kind>(kind);
    // The whole frame at once (at most MAX_FRAME): its bytes land where they stay.
    open_.data = QByteArray(static_cast<qsizetype>(len) - 1, Qt::Uninitialized);
    open_size_ = 0;
    in_frame_ = true;
    // A length of 1 means a frame without data, complete already. Left open, it would make the
    // next read ask for 0 bytes and look like the end of the stream.
    filled_(0);
}

void PipeFrames::filled_(qsizetype n) {
    open_size_ += n;
    if (open_size_ < open_.data.size())
        return;
    in_frame_ = false;
    ready_.push_back(std::move(open_));
    open_ = {};
}

void PipeFrames::feed(const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0 && !broken_) {
        qsizetype n = 0;
        if (!in_frame_) {
            // A header may arrive split: with 2 bytes held, only the 3 missing ones are taken, and
            // the rest of the piece goes to the frame in the next round.
            n = std::min<qsizetype>(left, HEAD - head_size_);
            memcpy(head_ + head_size_, p, static_cast<size_t>(n));
            head_size_ += n;
            if (head_size_ == HEAD)
                header_done_();
        } else {
            n = std::min(left, open_.data.size() - open_size_);
            memcpy(open_.data.data() + open_size_, p, static_cast<size_t>(n));
            filled_(n);
        }
        p += n;
        left -= n;
    }
}

template <typename Read> qsizetype PipeFrames::read_with_(Read read) {
    if (broken_)
        return -1;
    // A header alone, so that the frame after it is read into its own bytes.
    const qsizetype n = in_frame_
                            ? read(open_.data.data() + open_size_, open_.data.size() - open_size_)
                            : read(head_ + head_size_, HEAD - head_size_);
    // Nothing has moved on yet, so a later read continues at the same byte.
    if (n <= 0)
        return n;
    if (in_frame_) {
        filled_(n);
    } else {
        head_size_ += n;
        if (head_size_ == HEAD)
            header_done_();
    }
    return n;
}

qsizetype PipeFrames::read_from(int fd) {
    return read_with_([fd](char* to, qsizetype at_most) -> qsizetype {
        for (;;) {
            const ssize_t n = ::read(fd, to, static_cast<size_t>(at_most));
            // A signal that interrupts the read is no error of the stream; the read is tried
            // again.
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 ? -1 : n;
        }
    });
}

qsizetype PipeFrames::read_from(QIODevice* device) {
    qsizetype total = 0;
    // Each round stops at the end of a header or of a frame's data, so a frame with data takes at
    // least two.
    while (device->bytesAvailable() > 0) {
        const qsizetype n =
            read_with_([device](char* to, qsizetype at_most) { return device->read(to, at_most); });
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        total += n;
    }
    // The last round may have read a bad header and still returned its byte count.
    return broken_ ? -1 : total;
}

// Frames completed before a break still come out, so a caller drains them first and then asks
// `broken()`.
std::optional<PipeFrame> PipeFrames::next() {
    if (ready_.empty())
        return std::nullopt;
    PipeFrame f = std::move(ready_.front());
    ready_.pop_front();
    return f;
}

} // namespace quorvancore
