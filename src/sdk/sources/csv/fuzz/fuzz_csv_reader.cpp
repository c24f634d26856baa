// SPDX-License-Identifier: GPL-3.0-or-later
// The native delimited-text reader, every way it reads one text: on one thread and on several,
// and a range of a file against the same bytes as a file of their own. Where two ways both
// read the file (neither hands it back to pandas), they must give the same columns, cell by cell.
// (What pandas itself gives is compared apart, by csv_vs_pandas.py beside this file.)
//
// The first byte picks the options (separator, header, decimal mark), the second where the
// range starts; the rest is the file.
#include "sdk/core/fuzz/fuzz_support.h"
#include "sdk/sources/csv/csv_reader.h"

#include <string_view>

using namespace quorvancore;
using namespace quorvancore::csvnative;

namespace {

std::unique_ptr<Table> read_or_null(const std::string& path, const Options& o) {
    try {
        return read(path, o);
    } catch (const LineTooLong&) {
        return nullptr;
    }
}

std::string_view text_of(const Table& t, const Column& c, int64_t row) {
    const Span sp = text_span(t.buffer, c.slots[row]);
    return {sp.s, sp.n};
}

bool same(const Table* a, const Table* b) {
    if (!a || !b)
        return !a && !b;
    // A hand-back is never wrong (pandas then reads the file), and a way that sees less of a
    // block at once may hand back where another reads on.
    if (!a->fallback.empty() || !b->fallback.empty())
        return true;
    if (a->rows != b->rows || a->columns.size() != b->columns.size())
        return false;
    for (size_t i = 0; i < a->columns.size(); ++i) {
        const Column& x = a->columns[i];
        const Column& y = b->columns[i];
        if (x.name != y.name || x.type != y.type || x.blocks != y.blocks)
            return false;
        // A number column is its slots; the others are read through their kinds (a column of
        // one kind throughout may leave them unwritten, so they are compared only here).
        const bool by_kind = x.type == ColumnType::Object || x.type == ColumnType::Bool;
        for (int64_t r = 0; r < a->rows; ++r) {
            const uint8_t kx = by_kind && x.kinds ? x.kinds[r] : KInt;
            const uint8_t ky = by_kind && y.kinds ? y.kinds[r] : KInt;
            if (kx != ky)
                return false;
            if (!x.slots || !y.slots || x.type == ColumnType::Bool)
                continue;
            if (kx == KText) {
                if (x.slots[r] != kFarText && y.slots[r] != kFarText &&
                    text_of(*a, x, r) != text_of(*b, y, r))
                    return false;
            } else if (kx != KNa && x.slots[r] != y.slots[r]) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static const char seps[] = {',', ';', '\t', '|', ' ', ',', ',', ','};
    Options o;
    o.sep = seps[data[0] & 7];
    o.header = (data[0] & 8) == 0;
    o.decimal = (data[0] & 16) ? ',' : '.';
    o.skip_lines = (data[0] >> 5) & 1;
    const uint8_t* text = data + 2;
    const size_t n = size - 2;
    const size_t cut = n ? data[1] % (n + 1) : 0;

    fuzz::MemFile file(text, n);
    o.threads = 1;
    const std::unique_ptr<Table> one = read_or_null(file.path(), o);
    o.threads = 3;
    const std::unique_ptr<Table> three = read_or_null(file.path(), o);
    if (!same(one.get(), three.get()))
        fuzz::fail("one thread and three read the file differently");

    o.threads = 1;
    o.range_begin = cut;
    const std::unique_ptr<Table> range = read_or_null(file.path(), o);
    fuzz::MemFile tail(text + cut, n - cut);
    o.range_begin = 0;
    const std::unique_ptr<Table> alone = read_or_null(tail.path(), o);
    if (!same(range.get(), alone.get()))
        fuzz::fail("a range of a file reads otherwise than its bytes alone");
    return 0;
}
