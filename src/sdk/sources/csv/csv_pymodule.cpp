// SPDX-License-Identifier: GPL-3.0-or-later
// quorvancore._qvn_csv: the native delimited-text reader as the engine's package sees it.
// read() gives {"names": [...] or None, "columns": [numpy arrays]}, {"fallback": why} when the
// file is left to pandas, {"too_long_row": n, "limit": bytes} for a record over the limit, or
// {"cancelled": True} when the `progress` it counts its rows into was stopped.
// With texts=False the text columns come empty and "object_blocks" gives their blocks' kinds.
// texts_at_hand bounds the text cells whose strings are made at a time.
// Numbers are parsed without the interpreter lock; text becomes Python objects under it, the
// bytes of ASCII texts copied into theirs beside, by a thread of their own.
#include "sdk/sources/ascii_layout.h"
#include "sdk/sources/cell_refs.h"
#include "sdk/sources/csv/csv_reader.h"
#include "sdk/sources/csv/csv_scan.h"
#include "sdk/sources/csv/csv_string_fill.h"
#include "sdk/sources/read_progress_py.h"
#include "sdk/sources/string_arenas.h"
#include "sdk/sources/text_bytes.h"
#include "sdk/sources/thread_runtime.h"
#include "sdk/sources/work_pool.h"
#include "sdk/sources/work_pool_py.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>

namespace py = pybind11;
using namespace quorvancore::csvnative;

namespace {

PyObject* decode(const char* s, size_t n, Encoding enc) {
    PyObject* o = enc == Encoding::Latin1 ? PyUnicode_DecodeLatin1(s, n, nullptr)
                                          : PyUnicode_DecodeUTF8(s, n, nullptr);
    if (!o)
        throw py::error_already_set();
    return o;
}

py::object decode_span(const Span& sp, Encoding enc, std::string* scratch) {
    if (sp.escaped) {
        unescape(sp, scratch);
        return py::reinterpret_steal<py::object>(decode(scratch->data(), scratch->size(), enc));
    }
    return py::reinterpret_steal<py::object>(decode(sp.s, sp.n, enc));
}

int64_t block_len(const Table& t, int64_t b) {
    return std::min(t.block_rows, t.rows - b * t.block_rows);
}

constexpr uint32_t kMissing = 0xFFFFFFFFu;

// What a distinct text's string is made from: decoded, or ASCII copied as it is or with its
// doubled quotes made single.
enum : uint8_t { kNotAscii, kPlainAscii, kEscapedAscii };

size_t quotes_in(const char* s, size_t n) {
    size_t count = 0;
    for (const char* e = s + n; (s = static_cast<const char*>(std::memchr(s, '"', e - s))); ++s)
        ++count;
    return count;
}

// One text column of one block: each cell's index among the block's distinct texts.
// A value is eight bytes: where its text lies in the buffer (a text cell's slot), or its place
// among `far` where that does not fit, and once its object is made, the object. A block's
// distinct texts are held beside the file while the strings of the block before are made, so
// they take as little as a slot: as spans with their objects beside them they took about a
// block's text again.
struct Distinct {
    static constexpr uint64_t kFar = uint64_t(1) << 63;
    static_assert(sizeof(PyObject*) == sizeof(uint64_t));
    std::vector<uint32_t> ids; // kMissing for a missing value
    std::vector<uint64_t> values;
    std::vector<Span> far;
    std::vector<uint8_t> ascii; // per value: kNotAscii, kPlainAscii or kEscapedAscii
    std::vector<uint32_t> uses; // per value: the cells that hold it
    int64_t missing = 0;
    size_t made = 0; // values whose objects are made, from the first

    void add(const char* base, const Span& sp) {
        const uint64_t slot = text_slot(base, sp);
        if (slot != kFarText && !(slot & kFar)) {
            values.push_back(slot);
            return;
        }
        values.push_back(kFar | far.size());
        far.push_back(sp);
    }
    Span span(const char* base, size_t v) const {
        const uint64_t x = values[v];
        return x & kFar ? far[x & ~kFar] : text_span(base, x);
    }
    void set_object(size_t v, PyObject* o) {
        values[v] = reinterpret_cast<uint64_t>(o);
        made = v + 1;
    }
    PyObject* object(size_t v) const { return reinterpret_cast<PyObject*>(values[v]); }
};

inline bool same_bytes(const char* a, const char* b, size_t n) {
    // Short texts too compared a word at a time, not by a call: codes and single words are
    // most of some columns' cells, each compared with the text it repeats.
    if (n < 8) {
        if (n >= 4) {
            uint32_t x, y, u, w; // the first and the last four bytes, overlapping
            std::memcpy(&x, a, 4);
            std::memcpy(&y, b, 4);
            std::memcpy(&u, a + n - 4, 4);
            std::memcpy(&w, b + n - 4, 4);
            return x == y && u == w;
        }
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return false;
    }
    uint64_t x, y; // the last eight bytes, overlapping what was compared
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
}

// The fields' places kept while parsing serve when every cell is text or missing; a number or a
// truth value in a text block is its field's own text, found again from the block's records.
bool fields_kept(const Table& t, int64_t b, const std::vector<size_t>& cols) {
    const int64_t n = block_len(t, b), r0 = b * t.block_rows;
    for (size_t j : cols)
        for (int64_t r = r0; r < r0 + n; ++r) {
            const uint8_t k = t.columns[j].kinds[r];
            if (k != KNa && (k != KText || t.columns[j].slots[r] == kFarText))
                return false;
        }
    return true;
}

// The text columns' fields of one block, and
// repeated texts made one (pandas too shares one object per repeated text of a block).
void block_texts(const Table& t, int64_t b, const std::vector<size_t>& cols,
                 std::vector<Distinct>* out) {
    const int64_t n = block_len(t, b), r0 = b * t.block_rows;
    out->resize(cols.size());
    for (auto& d : *out) {
        d.ids.resize(n);
        d.values.clear();
        d.far.clear();
        d.made = 0;
        d.ascii.clear();
        d.uses.clear();
        d.missing = 0;
    }
    // Per column, a table of distinct texts that starts small and doubles, so that a column of a
    // few repeated texts is looked up in cache; each slot holds a value's index and the high half
    // of its hash, which places it in the table and is compared first, so that a text is
    // compared only with one that likely equals it. Nothing else is kept per distinct text: its
    // length is in its value, and the table grows from the slots alone (24 bytes more a text,
    // 1.5 MB a block of a near-unique column, were at hand beside the whole file as a small
    // file's texts were found, its read's peak). The first distinct texts are copied side by
    // side and compared with, instead of their first place in the file, which lies anywhere in
    // the block and is rarely in cache. Only the first: the texts of a column of few are all
    // among them, while a column of near-unique texts, whose texts are seldom compared, would
    // copy most of its bytes (8 MB a block of a sentence column, at hand beside the file while
    // the strings are made).
    struct Slot {
        uint32_t id = kMissing;
        uint32_t tag = 0;
    };
    constexpr size_t kCopiedBytes = size_t(256) << 10; // per column and block
    struct Lookup {
        std::vector<Slot> slots = std::vector<Slot>(64);
        std::vector<uint32_t> copied_at; // of the first distinct texts, in `copies`
        std::vector<char> copies;
        bool copying = true;
    };
    std::vector<Lookup> lookup(cols.size());
    const bool kept = fields_kept(t, b, cols);
    Fields f(t.opt.sep);
    f.pieces = &t.pieces;
    bool odd = false;
    const char* q = t.block_starts[b];
    constexpr int64_t ahead = 8; // rows whose text is fetched into cache ahead of its turn
    for (int64_t r = 0; r < n; ++r) {
        if (!kept) {
            q = next_record(q, t.end, t.opt.sep, f, &odd);
            q = skip_blank(q, t.end);
        } else if (r + ahead < n) {
            for (size_t j : cols)
                if (t.columns[j].kinds[r0 + r + ahead] == KText)
                    __builtin_prefetch(t.buffer + (t.columns[j].slots[r0 + r + ahead] >> 24));
        }
        for (size_t k = 0; k < cols.size(); ++k) {
            Distinct& d = (*out)[k];
            const Column& c = t.columns[cols[k]];
            if (c.kinds[r0 + r] == KNa) {
                d.ids[r] = kMissing;
                ++d.missing;
                continue;
            }
            const Span sp = kept ? text_span(t.buffer, c.slots[r0 + r]) : f[cols[k]];
            Lookup& l = lookup[k];
            const auto tag = static_cast<uint32_t>(quorvancore::text_bytes::hash(sp.s, sp.n) >> 32);
            const size_t mask = l.slots.size() - 1;
            for (size_t h = tag & mask;; h = (h + 1) & mask) {
                const Slot e = l.slots[h];
                if (e.id == kMissing) {
                    const auto id = static_cast<uint32_t>(d.values.size());
                    l.slots[h] = {id, tag};
                    d.ids[r] = id;
                    d.add(t.buffer, sp);
                    d.ascii.push_back(!quorvancore::text_bytes::is_ascii(sp.s, sp.n) ? kNotAscii
                                      : sp.escaped                                   ? kEscapedAscii
                                                                                     : kPlainAscii);
                    d.uses.push_back(1);
                    if (l.copying && l.copies.size() + sp.n <= kCopiedBytes) {
                        l.copied_at.push_back(static_cast<uint32_t>(l.copies.size()));
                        l.copies.insert(l.copies.end(), sp.s, sp.s + sp.n);
                    } else {
                        l.copying = false; // so that the copied ones are the first
                    }
                    if (d.values.size() * 2 > l.slots.size()) {
                        std::vector<Slot> grown(l.slots.size() * 2);
                        const size_t m = grown.size() - 1;
                        for (const Slot& old : l.slots) {
                            if (old.id == kMissing)
                                continue;
                            size_t g = old.tag & m;
                            while (grown[g].id != kMissing)
                                g = (g + 1) & m;
                            grown[g] = old;
                        }
                        l.slots.swap(grown);
                    }
                    break;
                }
                if (e.tag != tag)
                    continue;
                const Span first = d.span(t.buffer, e.id);
                if (first.n != sp.n)
                    continue;
                if (same_bytes(e.id < l.copied_at.size() ? l.copies.data() + l.copied_at[e.id]
                                                         : first.s,
                               sp.s, sp.n) &&
                    first.escaped == sp.escaped) {
                    d.ids[r] = e.id;
                    ++d.uses[e.id];
                    break;
                }
            }
        }
    }
}

// Object columns: each block's values as pandas' join of its blocks gives them.
void fill_objects(const Table& t, std::vector<py::array>& arrays, int threads,
                  size_t texts_at_hand) {
    const int64_t nblocks = static_cast<int64_t>(t.block_starts.size());
    std::vector<std::vector<size_t>> text_cols(nblocks);
    for (size_t j = 0; j < t.columns.size(); ++j)
        if (t.columns[j].type == ColumnType::Object)
            for (int64_t b = 0; b < nblocks; ++b)
                if (t.columns[j].blocks[b] == BlockType::Text)
                    text_cols[b].push_back(j);
    py::object nan = py::module_::import("numpy").attr("nan");
    std::string scratch;
    const Encoding enc = t.opt.encoding;

    std::vector<PyObject*> first_cell(t.columns.size(), nullptr);
    for (size_t j = 0; j < t.columns.size(); ++j)
        if (t.columns[j].type == ColumnType::Object && t.rows > 0)
            first_cell[j] = static_cast<PyObject**>(arrays[j].mutable_data())[0];

    // Non-text blocks straight from their slots.
    for (size_t j = 0; j < t.columns.size(); ++j) {
        const Column& c = t.columns[j];
        if (c.type != ColumnType::Object)
            continue;
        auto** out = static_cast<PyObject**>(arrays[j].mutable_data());
        for (int64_t b = 0; b < nblocks; ++b) {
            const BlockType bt = c.blocks[b];
            if (bt == BlockType::Text)
                continue;
            const int64_t r0 = b * t.block_rows, r1 = r0 + block_len(t, b);
            for (int64_t r = r0; r < r1; ++r) {
                PyObject* o;
                if (bt == BlockType::Int) {
                    int64_t v;
                    std::memcpy(&v, c.slots + r, 8);
                    o = PyLong_FromLongLong(v);
                } else if (bt == BlockType::Float || bt == BlockType::AllNa) {
                    double d;
                    std::memcpy(&d, c.slots + r, 8);
                    o = PyFloat_FromDouble(d);
                } else {
                    const uint8_t k = c.kinds[r];
                    o = k == KTrue ? Py_True : k == KFalse ? Py_False : nan.ptr();
                    Py_INCREF(o);
                }
                if (!o)
                    throw py::error_already_set();
                Py_XDECREF(out[r]);
                out[r] = o;
            }
        }
    }

    // Text blocks: fields found and made distinct in parallel without the lock, then one
    // object per distinct text under it, a group of blocks at a time: as many as keep about
    // `texts_at_hand` text cells at hand (two million; tests ask for fewer). A group's strings
    // are made while the threads write the cells of the group before and find the next group's
    // texts: only the string making waits on the lock, and the load holds three groups' texts at
    // most beside the frame. On a file of 32 MiB or more the strings' arenas come from regions
    // faulted in ahead while they are made, one at a time (StringArenas).
    // On a smaller file a group is at most a twelfth of its text cells, so that the three at
    // hand stay a quarter of them there too: with all of them at hand, a 150 MB file's read
    // peaked at 3.6 times the file.
    size_t text_cells = 0, all_text_cells = 0;
    for (int64_t b = 0; b < nblocks; ++b) {
        const size_t cells = text_cols[b].size() * static_cast<size_t>(block_len(t, b));
        text_cells = std::max(text_cells, cells);
        all_text_cells += cells;
    }
    constexpr size_t kFewestAtHand = size_t(1) << 18;
    texts_at_hand = std::min(texts_at_hand, std::max(kFewestAtHand, all_text_cells / 12));
    const int64_t group =
        std::max<int64_t>(1, static_cast<int64_t>(texts_at_hand / std::max<size_t>(text_cells, 1)));
    std::vector<PyObject**> cells(t.columns.size(), nullptr);
    for (size_t j = 0; j < t.columns.size(); ++j)
        if (t.columns[j].type == ColumnType::Object)
            cells[j] = static_cast<PyObject**>(arrays[j].mutable_data());
    // Whether a new object array came cleared, as its first cell tells (an array starts all
    // None or all nothing); the non-text blocks above wrote theirs only in their own rows.
    std::vector<char> cleared(t.columns.size(), 0);
    for (size_t j = 0; j < t.columns.size(); ++j)
        cleared[j] = cells[j] && t.rows > 0 && first_cell[j] == nullptr;
    // Work shared out to the threads: job(0) to job(count - 1).
    auto share_out = [&](int64_t count, const std::function<void(int64_t)>& job) {
        std::atomic<int64_t> next{0};
        run_parallel(static_cast<int>(std::min<int64_t>(count, std::max(1, threads))), [&](int) {
            for (int64_t x; (x = next++) < count;)
                job(x);
        });
    };
    // A group's texts made distinct: nothing of it needs the interpreter, so the next group's
    // runs while this one's strings are made under the lock.
    struct Ready {
        std::vector<std::vector<Distinct>> texts;
    };
    // Group i is at ready[i % 3]: its strings are made under the lock while, beside it, the
    // threads write the cells of group i - 1 and then prepare group i + 1.
    Ready ready[3];
    const bool trim_each = static_cast<size_t>(t.end - t.buffer) < (size_t(512) << 20);
    const auto prepare = [&](int64_t g0, Ready* r) {
        const int64_t g1 = std::min(nblocks, g0 + group);
        r->texts.resize(static_cast<size_t>(g1 - g0));
        // A block whose fields' places were kept is found a column at a time, so that a group
        // of fewer blocks than threads keeps them all busy; any other, its records at once.
        std::vector<std::pair<int64_t, int64_t>> jobs; // (block, column or -1 for all)
        for (int64_t b = g0; b < g1; ++b) {
            const auto& cols = text_cols[b];
            if (cols.size() > 1 && fields_kept(t, b, cols)) {
                r->texts[b - g0].resize(cols.size());
                for (size_t k = 0; k < cols.size(); ++k)
                    jobs.emplace_back(b, static_cast<int64_t>(k));
            } else if (!cols.empty()) {
                jobs.emplace_back(b, -1);
            }
        }
        share_out(static_cast<int64_t>(jobs.size()), [&](int64_t x) {
            const auto [b, k] = jobs[x];
            auto& out = r->texts[b - g0];
            if (k < 0) {
                block_texts(t, b, text_cols[b], &out);
                return;
            }
            std::vector<Distinct> one;
            block_texts(t, b, {text_cols[b][k]}, &one);
            out[k] = std::move(one[0]);
        });
        // The object columns' slots and every column's kinds are read no more once the texts
        // are found: back to the system now, not once the strings are made (two groups later).
        // Not on the thread that makes strings: giving pages back stops every thread of the
        // process a moment, which that thread would wait out each time.
        share_out(g1 - g0, [&](int64_t x) {
            const int64_t b = g0 + x;
            const int64_t n = block_len(t, b), r0 = b * t.block_rows;
            for (const Column& c : t.columns) {
                if (c.kinds)
                    release_pages(c.kinds + r0, c.kinds + r0 + n);
                if (c.type == ColumnType::Object && c.slots)
                    release_pages(c.slots + r0, c.slots + r0 + n);
            }
        });
        // The tables the texts were found with are gone too, but a process that has malloc keep
        // freed blocks (the application's and the worker's rule, for their transfers) keeps
        // their pages: 0.2 times a 15 MB file, beside the whole file at the read's peak. From
        // 512 MiB a group's tables are about a percent of the file, and the next group takes
        // their pages up again: given back once, after the last group's texts are found, as a
        // trim after every group held up the string making (figures in bench_scaling.py).
#if defined(__GLIBC__)
        if (trim_each || g1 == nblocks)
            malloc_trim(0);
#endif
    };
    // The cells of a group whose strings are made: written by the threads without the lock, as
    // the objects' counts already hold them. A cell holds what a new object array starts with:
    // None, or nothing where its memory comes cleared (then it is written without being read,
    // which would first map the page as zeros and fault again on the write). What a cell held
    // is counted (None) or kept (anything else) to be released under the lock.
    struct Written {
        std::vector<std::vector<PyObject*>> held;
        std::atomic<int64_t> nones{0};
    };
    Written written;
    StringFiller filler;
    const bool apart = quorvancore::ascii_layout::allowed(); // ASCII strings laid out by it
    uint64_t filled_by[3] = {}; // per group at hand: the filler's batch its bytes end with
    const auto write_cells = [&](int64_t g0, Ready* r, Written* w) {
        const int64_t g1 = std::min(nblocks, g0 + group);
        filler.wait(filled_by[r - ready]);
        w->held.assign(static_cast<size_t>(g1 - g0), {});
        share_out(g1 - g0, [&](int64_t x) {
            // What the block's strings were made from, its part of the file's text, is read no
            // more (given back here for the reason above).
            const int64_t b = g0 + x;
            const int64_t n = block_len(t, b), r0 = b * t.block_rows;
            release_pages(t.block_starts[b], b + 1 < nblocks ? t.block_starts[b + 1] : t.end);
            const auto& cols = text_cols[b];
            int64_t seen = 0;
            // Room for what the cells held asked for first, so that a block is written whole
            // or not at all.
            for (size_t k = 0; k < cols.size(); ++k)
                if (!cleared[cols[k]]) {
                    w->held[b - g0].reserve(cols.size() * static_cast<size_t>(n));
                    break;
                }
            for (size_t k = 0; k < cols.size(); ++k) {
                const Distinct& d = r->texts[b - g0][k];
                PyObject** out = cells[cols[k]] + r0;
                quorvancore::CellRefs::check_uses(d.ids.data(), d.ids.size(), kMissing,
                                                  d.uses.data(), d.values.size(), d.missing);
                if (cleared[cols[k]]) {
                    for (int64_t i = 0; i < n; ++i)
                        out[i] = d.ids[i] == kMissing ? nan.ptr() : d.object(d.ids[i]);
                    continue;
                }
                for (int64_t i = 0; i < n; ++i) {
                    PyObject* was = out[i];
                    if (was == Py_None)
                        ++seen;
                    else if (was)
                        w->held[b - g0].push_back(was);
                    out[i] = d.ids[i] == kMissing ? nan.ptr() : d.object(d.ids[i]);
                }
            }
            w->nones += seen;
            for (Distinct& d : r->texts[b - g0])
                d.made = 0; // its objects are the cells' now
        });
        *r = Ready{}; // the group's texts, read no more
    };
    // Under the lock, on a failure: the objects of a group's blocks whose cells were not written.
    const auto drop = [](Ready& r) {
        for (auto& block : r.texts)
            for (Distinct& d : block) {
                for (size_t v = 0; v < d.made; ++v) {
                    PyObject* o = d.object(v);
                    quorvancore::CellRefs::take_back(o, static_cast<Py_ssize_t>(d.uses[v]) - 1);
                    Py_DECREF(o);
                }
                d.made = 0;
            }
    };
    // Under the lock, once a group's cells are written.
    const auto let_go = [](Written* w) {
        quorvancore::CellRefs::take_back(Py_None, w->nones.exchange(0));
        for (auto& h : w->held)
            for (PyObject* o : h)
                Py_DECREF(o);
        w->held.clear();
    };
    // Regions faulted in ahead, of ordinary pages; up to two are at hand beside the frame at
    // the read's peak. A thirty-second of a smaller file, none where that is less than an
    // arena (a file under 32 MiB), where they only added to the peak. Two threads fault each
    // region in, half each, and twice as far ahead from 512 MiB: one filler fell behind the
    // string making on a busy machine (figures in bench/engine/notes.md).
    const size_t region = std::min(static_cast<size_t>(t.end - t.buffer) / 32, size_t(16) << 20);
    std::optional<quorvancore::StringArenas> arenas;
    if (region >= (size_t(2) << 20))
        arenas.emplace(quorvancore::StringArenas::Ahead{
            .region = region / 2,
            .ahead = region >= (size_t(16) << 20) ? 2 * region : region,
            .fillers = 2});
    else if (region >= (size_t(1) << 20))
        arenas.emplace(quorvancore::StringArenas::Ahead{.region = region, .ahead = region});
    // What a block's strings are made from goes back a stripe at a time as they are made: a
    // sixty-fourth of the file, at least 256 KiB and at most 16 MiB, so that a large file's
    // read gives pages back about a hundred times.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t stripe =
        std::clamp(static_cast<size_t>(t.end - t.buffer) / 64, size_t(256) << 10, size_t(16) << 20);
    {
        py::gil_scoped_release nogil;
        prepare(0, &ready[0]);
    }
    int64_t i = 0;
    for (int64_t g0 = 0; g0 < nblocks; g0 += group, ++i) {
        const int64_t g1 = std::min(nblocks, g0 + group);
        Ready& now = ready[i % 3];
        std::vector<std::vector<Distinct>>& texts = now.texts;
        // Joined before anything it reads can go, on every way out.
        std::exception_ptr ahead_failed;
        bool ahead_refused = false;
        const auto work_ahead = [&, g0, g1, i] {
            if (i > 0)
                write_cells(g0 - group, &ready[(i + 2) % 3], &written);
            if (g1 < nblocks)
                prepare(g1, &ready[(i + 1) % 3]);
        };
        // One thread of the pool; none to be had, the work is done here after the strings.
        std::optional<quorvancore::Crew> ahead;
        if (i > 0 || g1 < nblocks) {
            ahead.emplace(1, [&] {
                try {
                    work_ahead();
                } catch (...) {
                    ahead_failed = std::current_exception();
                }
            });
            ahead_refused = ahead->size() == 0;
        }
        struct Join {
            std::optional<quorvancore::Crew>& crew;
            void operator()() {
                if (crew) {
                    py::gil_scoped_release nogil;
                    crew->wait();
                }
            }
            ~Join() { (*this)(); }
        } join{ahead};

        // One object per distinct text, under the lock; a failure (or one beside it) drops the
        // group's objects.
        // Each object takes the references of all its cells as it is made (ours the first), so
        // that the cells can be written by the threads without touching a count. Added, not
        // set: the interpreter hands out shared objects for short texts.
        // A block's strings are made a stripe of its text at a time (every column's texts that
        // first appear there), and the stripe is given back once they are: a column's distinct
        // texts lie in the file in the order they are numbered. Given back only after all the
        // block's strings, a file of two blocks was whole in memory beside the frame (2.6 times
        // a 15 MB file at the read's peak).
        // ASCII strings are only made here: their bytes are copied by the filler a batch at a
        // time, and it gives each stripe back once its strings are filled.
        int64_t missing = 0;
        constexpr size_t ahead_texts = 8; // texts fetched into cache ahead of their turn
        constexpr size_t kBatch = size_t(1) << 14;
        std::vector<StringFiller::Text> batch = filler.batch();
        // The strings of a column's stripe only allocated so far: handed to the filler to lay
        // out once the stripe's are made, or on a failure, before they are dropped.
        struct Pending {
            Distinct* d = nullptr;
            size_t from = 0;
        } pending;
        const auto lay_out_pending = [&] {
            if (apart && pending.d && pending.d->made > pending.from)
                filler.hand_over(StringFiller::Run{
                    reinterpret_cast<PyObject* const*>(pending.d->values.data() + pending.from),
                    pending.d->ascii.data() + pending.from, pending.d->uses.data() + pending.from,
                    pending.d->made - pending.from});
            pending = {};
        };
        try {
            for (int64_t b = g0; b < g1; ++b) {
                std::vector<Distinct>& block = texts[b - g0];
                std::vector<size_t> next(block.size(), 0);
                const char* from = t.block_starts[b];
                const char* const end = b + 1 < nblocks ? t.block_starts[b + 1] : t.end;
                for (;;) {
                    const char* to = end;
                    if (static_cast<size_t>(end - from) > 2 * stripe)
                        to = t.buffer + ((from - t.buffer + stripe) & ~(page - 1));
                    for (size_t k = 0; k < block.size(); ++k) {
                        Distinct& d = block[k];
                        size_t v = next[k];
                        pending = {&d, v};
                        for (; v < d.values.size(); ++v) {
                            const Span sp = d.span(t.buffer, v);
                            if (sp.s >= to)
                                break;
                            // Only the texts read here fetched ahead: the others' bytes are
                            // the filler's to read.
                            if (v + ahead_texts < d.values.size() &&
                                d.ascii[v + ahead_texts] != kPlainAscii)
                                __builtin_prefetch(d.span(t.buffer, v + ahead_texts).s);
                            const uint8_t how = d.ascii[v];
                            size_t n = 0;
                            PyObject* o;
                            bool laid = false; // by the filler, with all its references
                            if (how != kNotAscii) {
                                n = how == kPlainAscii ? sp.n : sp.n - quotes_in(sp.s, sp.n) / 2;
                                if (apart && n) {
                                    o = quorvancore::ascii_layout::allocate(n);
                                    if (!o) {
                                        PyErr_NoMemory();
                                        throw py::error_already_set();
                                    }
                                    // The allocator hands out next the block this one's first
                                    // word leads to, and reads it then: fetched now, as it is
                                    // seldom in cache.
                                    __builtin_prefetch(*reinterpret_cast<void* const*>(o), 1);
                                    StringFiller::stash(o, sp.s, sp.n, how == kEscapedAscii);
                                    d.ascii[v] = StringFiller::kApart;
                                    laid = true;
                                } else {
                                    o = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
                                    if (!o)
                                        throw py::error_already_set();
                                }
                            } else {
                                o = decode_span(sp, enc, &scratch).release().ptr();
                            }
                            if (!laid)
                                quorvancore::CellRefs::hand_out(
                                    o, static_cast<Py_ssize_t>(d.uses[v]) - 1);
                            d.set_object(v, o); // dropped with the rest on a failure from here
                            if (n && !laid) {
                                batch.push_back({o, sp.s, sp.n, how == kEscapedAscii});
                                if (batch.size() == kBatch) {
                                    filler.hand_over(std::move(batch));
                                    batch = filler.batch();
                                }
                            }
                        }
                        lay_out_pending();
                        next[k] = v;
                    }
                    if (to == end)
                        break;
                    filler.hand_over(std::move(batch), from, to);
                    batch = filler.batch();
                    from = to;
                }
                for (const Distinct& d : block)
                    missing += d.missing;
            }
            filler.hand_over(std::move(batch));
            filled_by[i % 3] = filler.handed();
            // Nothing holds the group's objects until their cells are written, after this.
            join();
            if (ahead_failed)
                std::rethrow_exception(ahead_failed);
            if (ahead_refused) {
                py::gil_scoped_release nogil;
                work_ahead();
            }
        } catch (...) {
            join(); // the group before is written, or its failure is in
            {
                py::gil_scoped_release nogil;
                // Every string allocated laid out, and nothing written into what is dropped.
                lay_out_pending();
                filler.wait();
            }
            drop(now);
            if (i > 0) // the group before, where its cells could not be written
                drop(ready[(i + 2) % 3]);
            throw;
        }
        quorvancore::CellRefs::hand_out(nan.ptr(), missing);
        if (i > 0)
            let_go(&written);
        if (g1 == nblocks) { // the last group's cells
            try {
                py::gil_scoped_release nogil;
                write_cells(g0, &now, &written);
            } catch (...) {
                drop(now);
                throw;
            }
            let_go(&written);
        }
    }
}

py::object read_py(const std::string& path, const std::string& sep, bool header, int64_t skip_lines,
                   const std::string& decimal, int64_t nrows, const std::string& encoding,
                   uint64_t max_line_bytes, int threads, uint64_t range_begin, int64_t range_length,
                   bool texts, const py::object& progress, size_t texts_at_hand) {
    if (!quorvancore::take_up_thread_runtime()) // the calling thread's too
        throw std::bad_alloc();
    py::dict result;
    if (sep.size() != 1 || decimal.size() != 1) {
        result["fallback"] = "dialect";
        return result;
    }
    Options opt;
    opt.sep = sep[0];
    opt.header = header;
    opt.skip_lines = skip_lines;
    opt.decimal = decimal[0];
    opt.nrows = nrows;
    opt.max_line_bytes = max_line_bytes;
    opt.threads = threads;
    opt.range_begin = range_begin;
    opt.range_length = range_length;
    opt.progress = quorvancore::read_progress_of(progress);
    if (encoding == "utf-8")
        opt.encoding = Encoding::Utf8;
    else if (encoding == "utf-8-sig")
        opt.encoding = Encoding::Utf8Sig;
    else if (encoding == "latin-1")
        opt.encoding = Encoding::Latin1;
    else {
        result["fallback"] = "encoding";
        return result;
    }
    std::unique_ptr<Table> table;
    try {
        py::gil_scoped_release nogil;
        table = read(path, opt);
    } catch (const LineTooLong& e) {
        result["too_long_row"] = e.row;
        result["limit"] = e.limit;
        return result;
    } catch (const ReadFailed& e) {
        result["fallback"] = e.what(); // pandas says what is wrong with the file
        return result;
    } catch (const Cancelled&) {
        result["cancelled"] = true;
        return result;
    }
    Table& t = *table;
    if (!t.fallback.empty()) {
        result["fallback"] = t.fallback;
        return result;
    }
    const size_t ncols = t.columns.size();
    if (!texts) {
        // Only the columns' types: a text column gives the kinds of its blocks instead of its
        // values, so that no string is made.
        static const char* const kBlockNames[] = {"int",    "float", "bool",
                                                  "boolna", "text",  "allna"};
        py::list blocks;
        for (size_t j = 0; j < ncols; ++j) {
            if (t.columns[j].type != ColumnType::Object) {
                blocks.append(py::none());
                continue;
            }
            py::set seen;
            for (BlockType b : t.columns[j].blocks)
                seen.add(py::str(kBlockNames[static_cast<int>(b)]));
            blocks.append(seen);
        }
        result["object_blocks"] = blocks;
        result["rows"] = t.rows;
    }
    std::vector<py::array> arrays;
    arrays.reserve(ncols);
    py::list names;
    std::string scratch;
    for (size_t j = 0; j < ncols; ++j) {
        Column& c = t.columns[j];
        if (header) {
            if (c.name.empty())
                names.append(py::str("Unnamed: " + std::to_string(j)));
            else
                names.append(decode_span({c.name.data(), c.name.size(), true, c.name_escaped},
                                         opt.encoding, &scratch));
        }
        const auto n = static_cast<py::ssize_t>(t.rows);
        switch (c.type) {
        case ColumnType::Int64:
        case ColumnType::Float64: {
            uint64_t* buf = c.release_slots();
            py::capsule owner(buf, [](void* p) { std::free(p); });
            if (c.type == ColumnType::Int64)
                arrays.push_back(
                    py::array_t<int64_t>({n}, {8}, reinterpret_cast<int64_t*>(buf), owner));
            else
                arrays.push_back(
                    py::array_t<double>({n}, {8}, reinterpret_cast<double*>(buf), owner));
            break;
        }
        case ColumnType::Bool: {
            py::array_t<bool> a(n);
            bool* out = a.mutable_data();
            for (py::ssize_t r = 0; r < n; ++r)
                out[r] = c.kinds[r] == KTrue;
            arrays.push_back(a);
            if (c.slots) // read no more: back before the strings are made, at the read's peak
                release_pages(c.slots, c.slots + n);
            break;
        }
        case ColumnType::Object:
            arrays.push_back(py::array(py::dtype("O"), std::vector<py::ssize_t>{texts ? n : 0}));
            break;
        }
    }
    if (texts)
        fill_objects(t, arrays, thread_count(opt, static_cast<size_t>(t.end - t.buffer)),
                     texts_at_hand);
    result["names"] = header ? py::object(names) : py::none();
    py::list cols;
    for (auto& a : arrays)
        cols.append(a);
    result["columns"] = cols;
    return result;
}

// (quotes, stray) of count_quotes over the bytes [begin, end) of a file, with the line ends, the
// quote and the bytes of `sep` as edges; None when the file cannot be read whole there. Read a
// piece at a time into one buffer, which stays in cache, each piece with a byte of its
// neighbours on either side.
py::object quote_scan_py(const std::string& path, uint64_t begin, uint64_t end,
                         const py::bytes& sep) {
    bool edge[256] = {};
    for (const char c : std::string(sep))
        edge[static_cast<unsigned char>(c)] = true;
    edge[static_cast<unsigned char>('\r')] = edge[static_cast<unsigned char>('\n')] = true;
    edge[static_cast<unsigned char>('"')] = true;
    int64_t quotes = 0;
    bool stray = false, whole = true;
    {
        py::gil_scoped_release nogil;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        whole = fd >= 0;
        constexpr uint64_t kPiece = uint64_t(1) << 20;
        std::unique_ptr<char[]> buf(new char[kPiece + 2]);
        for (uint64_t at = begin; whole && at < end; at += kPiece) {
            const uint64_t from = at > begin ? at - 1 : at;
            const uint64_t to = std::min(end, at + kPiece + 1);
            for (uint64_t got_all = 0; whole && from + got_all < to;) {
                const ssize_t got = ::pread(fd, buf.get() + got_all, to - from - got_all,
                                            static_cast<off_t>(from + got_all));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    whole = false;
                else
                    got_all += static_cast<uint64_t>(got);
            }
            if (whole) {
                const char* p = buf.get() + (at - from);
                quotes += count_quotes(p, p + (std::min(end, at + kPiece) - at), buf.get(),
                                       buf.get() + (to - from), edge, &stray);
            }
        }
        if (fd >= 0)
            ::close(fd);
    }
    if (!whole)
        return py::none();
    return py::make_tuple(quotes, stray);
}

} // namespace

PYBIND11_MODULE(_qvn_csv, m) {
    quorvancore::share_work_pool();
    m.doc() = "The engine's multi-threaded reader of delimited text";
    m.def("read", &read_py, py::arg("path"), py::arg("sep"), py::arg("header"),
          py::arg("skip_lines"), py::arg("decimal"), py::arg("nrows"), py::arg("encoding"),
          py::arg("max_line_bytes"), py::arg("threads") = 0, py::arg("range_begin") = 0,
          py::arg("range_length") = -1, py::arg("texts") = true, py::arg("progress") = py::none(),
          py::arg("texts_at_hand") = size_t(2) << 20);
    m.def("quote_scan", &quote_scan_py, py::arg("path"), py::arg("begin"), py::arg("end"),
          py::arg("sep"));
    m.def("block_rows", [](size_t width) { return block_rows_for(width); });
}
