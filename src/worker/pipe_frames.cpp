// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/pipe_frames.h"

#include <QtEndian>

namespace quorvancore {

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

void PipeFrames::feed(const QByteArray& bytes) {
    // What was read is dropped here, once per feed: dropping it after each frame moved the
    // rest of a large read again for every frame taken from it.
    if (pos_ > 0) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    buffer_ += bytes;
}

std::optional<PipeFrame> PipeFrames::next() {
    if (broken_ || buffer_.size() - pos_ < 5)
        return std::nullopt;
    const quint32 len = qFromBigEndian<quint32>(buffer_.constData() + pos_);
    const char kind = buffer_.at(pos_ + 4);
    if (len < 1 || len > MAX_FRAME || (kind != PipeFrame::TEXT && kind != PipeFrame::BINARY)) {
        broken_ = true;
        return std::nullopt;
    }
    if (buffer_.size() - pos_ - 4 < static_cast<qsizetype>(len))
        return std::nullopt;
    PipeFrame f;
    f.kind = static_cast<PipeFrame::Kind>(kind);
    f.data = buffer_.mid(pos_ + 5, static_cast<qsizetype>(len) - 1);
    pos_ += 4 + static_cast<qsizetype>(len);
    return f;
}

} // namespace quorvancore
