// SPDX-License-Identifier: GPL-3.0-or-later
// An engine process's output read three ways (whole, in pieces, from a device and from a file
// descriptor): each must give the same frames and break at the same place, and every frame
// given must encode back to the bytes it came from.
#include "sdk/core/fuzz/fuzz_support.h"
#include "worker/pipe_frames.h"

#include <QBuffer>

#include <vector>

using namespace quorvancore;

namespace {

struct Outcome {
    std::vector<PipeFrame> frames;
    bool broken = false;
};

void collect(PipeFrames& r, Outcome& out) {
    while (std::optional<PipeFrame> f = r.next())
        out.frames.push_back(std::move(*f));
    out.broken = r.broken();
}

bool same(const Outcome& a, const Outcome& b) {
    if (a.broken != b.broken || a.frames.size() != b.frames.size())
        return false;
    for (size_t i = 0; i < a.frames.size(); ++i)
        if (a.frames[i].kind != b.frames[i].kind || a.frames[i].data != b.frames[i].data)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte sets the piece sizes; the rest is the stream.
    const size_t piece = size_t(data[0] % 17) + 1;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    Outcome whole;
    {
        PipeFrames r;
        r.feed(stream);
        collect(r, whole);
    }
    Outcome pieces;
    {
        PipeFrames r;
        for (qsizetype at = 0; at < stream.size(); at += qsizetype(piece))
            r.feed(stream.mid(at, qsizetype(piece)));
        collect(r, pieces);
    }
    Outcome device;
    {
        QByteArray copy = stream;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        PipeFrames r;
        r.read_from(&buffer);
        collect(r, device);
    }
    Outcome fd;
    {
        fuzz::MemFile file(data + 1, size - 1);
        const int in = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
        PipeFrames r;
        while (r.read_from(in) > 0) {
        }
        ::close(in);
        collect(r, fd);
    }
    if (!same(whole, pieces) || !same(whole, device) || !same(whole, fd))
        fuzz::fail("two ways of reading gave different frames");

    QByteArray again;
    for (const PipeFrame& f : whole.frames) {
        if (f.data.size() > qsizetype(PipeFrames::MAX_FRAME))
            fuzz::fail("a frame above the bound");
        again += PipeFrames::encode(f.kind, f.data);
    }
    if (!stream.startsWith(again))
        fuzz::fail("frames that do not encode back to their bytes");
    return 0;
}
