// SPDX-License-Identifier: GPL-3.0-or-later
// Frame entries as a worksheet file or a worker's sample brings them: decoded, refused only with
// the codec's own error, and a frame that decodes encodes to entries that decode to itself.
//
// The input is a list of entries, each a name's length (1 byte), the name, the data's length
// (4 bytes, little-endian) and the data (cut short at the end of the input).
#include "sdk/core/fuzz/fuzz_support.h"
#include "sdk/data/frame_codec.h"

#include "sdk/core/core_def.h"

using namespace quorvancore;

namespace {

FrameEntries entries_of(const uint8_t* p, size_t size) {
    FrameEntries out;
    const uint8_t* end = p + size;
    while (end - p >= 1) {
        const size_t name_size = *p++;
        if (size_t(end - p) < name_size + 4)
            break;
        const QString name =
            QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(name_size));
        p += name_size;
        const size_t data_size =
            size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
        p += 4;
        const size_t n = std::min(data_size, size_t(end - p));
        out.insert(name, QByteArray(reinterpret_cast<const char*>(p), qsizetype(n)));
        p += n;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FrameEntries entries = entries_of(data, size);
    DataFramePtr df;
    try {
        df = FrameCodec::decode(entries);
    } catch (const ValueError&) {
        return 0; // refused in a sentence
    }
    if (!df)
        fuzz::fail("decode gave no frame and no error");
    const FrameEntries once = FrameCodec::encode(*df);
    DataFramePtr back;
    try {
        back = FrameCodec::decode(once);
    } catch (const ValueError&) {
        fuzz::fail("our own encoding of a frame is refused");
    }
    if (FrameCodec::encode(*back) != once)
        fuzz::fail("a frame does not survive its own encoding");
    return 0;
}
