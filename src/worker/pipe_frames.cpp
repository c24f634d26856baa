// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/pipe_frames.h"

#include <QtEndian>

namespace quorvancore {

QByteArray PipeFrames::encode(PipeFrame::Kind kind, const QByteArray& data) {
    QByteArray out;
    out.resize(5);
    qToBigEndian<quint32>(static_cast<quint32>(data.size() + 1), out.data());
    out[4] = static_cast<char>(kind);
    out += data;
    return out;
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
    if (pos_ > (1 << 20)) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    return f;
}

} // namespace quorvancore
