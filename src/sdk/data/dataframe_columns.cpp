// SPDX-License-Identifier: GPL-3.0-or-later
// A frame's columns: typed values, text storage and the rows they take.
#include "sdk/data/dataframe.h"

#include "sdk/core/core_def.h"
#include "sdk/data/dataframe_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <utility>

namespace quorvancore {

using dataframe_internal::NAT;

// ---------------------------------------------------------------------------------------------
// TextValues

TextValues::TextValues(Bytes bytes, Offsets offsets)
    : bytes_(std::move(bytes)), offsets_(std::move(offsets)) {
    // Value i is the bytes from offsets_[i] up to offsets_[i + 1], so n values need n + 1 offsets.
    // "ab", "" and "c" are stored as the bytes "abc" with the offsets 0, 2, 2, 3.
    if (offsets_.empty() || offsets_.front() != 0 ||
        offsets_.back() != static_cast<qint64>(bytes_.size()))
        throw ValueError(QStringLiteral("Text offsets do not fit their bytes"));
    // Matching ends do not rule out a step backwards in between, which would give a value a
    // negative length. Equal neighbours are allowed: they are empty values.
    for (size_t i = 1; i < offsets_.size(); ++i)
        if (offsets_[i] < offsets_[i - 1])
            throw ValueError(QStringLiteral("Text offsets do not fit their bytes"));
    size_ = offsets_.size() - 1;
}

// Takes over both buffers without the constructor's checks, sparing a pass over the offsets. The
// caller must pass offsets that already fit, with at least the leading 0, or the size would wrap
// around.
TextValues TextValues::fitted(Bytes bytes, Offsets offsets) {
    TextValues t;
    t.bytes_ = std::move(bytes);
    t.offsets_ = std::move(offsets);
    t.size_ = t.offsets_.size() - 1;
    return t;
}

void TextValues::resize(size_t n) {
    // Growing writes no offsets: only size_ rises, and the values past the last written one count
    // as empty. Hence offsets_ may be shorter than size_ + 1, and code that appends or sets has to
    // fill the gap first. Shrinking cuts the offsets, then the bytes at the new last offset.
    if (n + 1 < offsets_.size()) {
        offsets_.resize(n + 1);
        bytes_.resize(static_cast<size_t>(offsets_.back()));
    }
    size_ = n;
}

void TextValues::reserve(size_t n, size_t bytes) {
    offsets_.reserve(n + 1);
    if (bytes)
        bytes_.reserve(bytes);
}

// The data must not point into this object's own bytes, because the insertion may move them.
void TextValues::push_back_utf8(const char* data, size_t size) {
    // Values after the last written one are empty: give them their offsets first.
    offsets_.resize(size_ + 1, static_cast<qint64>(bytes_.size()));
    bytes_.insert(bytes_.end(), data, data + size);
    offsets_.push_back(static_cast<qint64>(bytes_.size()));
    ++size_;
}

void TextValues::push_back(const QString& v) {
    const QByteArray b = v.toUtf8();
    push_back_utf8(b.constData(), static_cast<size_t>(b.size()));
}

void TextValues::set(size_t i, const QString& v) {
    if (i >= size_)
        throw IndexError(QStringLiteral("single positional indexer is out-of-bounds"));
    const QByteArray b = v.toUtf8();
    const size_t written = offsets_.size() - 1;
    // Past the last written value there is nothing to shift, so the gap is filled with empty
    // values and the bytes are appended. Filling a resized column in ascending order therefore
    // stays cheap, while replacing an earlier value moves all bytes and offsets behind it.
    if (i >= written) {
        offsets_.resize(i + 1, static_cast<qint64>(bytes_.size()));
        bytes_.insert(bytes_.end(), b.constData(), b.constData() + b.size());
        offsets_.push_back(static_cast<qint64>(bytes_.size()));
        return;
    }
    const auto from = static_cast<size_t>(offsets_[i]);
    const auto to = static_cast<size_t>(offsets_[i + 1]);
    bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(to));
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(from), b.constData(),
                  b.constData() + b.size());
    // The difference is signed because the new value may be shorter: "abc" replaced by "z" moves
    // each later offset by -2. offsets_[i] itself stays, as the value still starts there.
    const qint64 delta = static_cast<qint64>(b.size()) - static_cast<qint64>(to - from);
    for (size_t k = i + 1; k < offsets_.size(); ++k)
        offsets_[k] += delta;
}

QString TextValues::value(size_t i) const {
    const std::string_view v = utf8(i);
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

qint64 TextValues::memory_bytes() const {
    // Capacity is counted, not size, so room reserved but not yet used is included.
    return static_cast<qint64>(bytes_.capacity() + offsets_.capacity() * sizeof(qint64));
}

// ---------------------------------------------------------------------------------------------
// Column

qint64 Column::size() const {
    // The kind names the one storage that holds the rows, so the vector for that kind must be the
    // filled one. A Category keeps its codes in ints.
    switch (kind) {
    case DtypeKind::Int:
    case DtypeKind::DateTime:
    case DtypeKind::Timedelta:
    case DtypeKind::Category:
        return static_cast<qint64>(ints.size());
    case DtypeKind::UInt:
        return static_cast<qint64>(uints.size());
    case DtypeKind::Float:
        return static_cast<qint64>(floats.size());
    case DtypeKind::Bool:
        return static_cast<qint64>(bools.size());
    case DtypeKind::Text:
        return static_cast<qint64>(texts.size());
    case DtypeKind::Object:
        return static_cast<qint64>(cells.size());
    }
    return 0;
}

bool Column::is_missing(qint64 r) const {
    // An empty mask means that no row is masked, so it must be tested before indexing. A row can
    // also be missing by its own value, even when the mask calls it valid: NaN, NAT, a negative
    // category code or a missing cell.
    if (!valid.empty() && !valid[static_cast<size_t>(r)])
        return true;
    switch (kind) {
    case DtypeKind::Float:
        return std::isnan(floats[static_cast<size_t>(r)]);
    case DtypeKind::DateTime:
    case DtypeKind::Timedelta:
        return ints[static_cast<size_t>(r)] == NAT;
    case DtypeKind::Category:
        return ints[static_cast<size_t>(r)] < 0;
    case DtypeKind::Object:
        return cells[static_cast<size_t>(r)].is_missing();
    default:
        return false;
    }
}

bool Column::is_numeric() const {
    return kind == DtypeKind::Int || kind == DtypeKind::UInt || kind == DtypeKind::Float;
}

Cell Column::cell(qint64 r) const {
    const auto i = static_cast<size_t>(r);
    const bool masked = !valid.empty() && !valid[i];
    // Nullable pandas types show <NA>; plain object columns keep their own marker.
    const bool nullable =
        !dtype.isEmpty() && (dtype[0].isUpper() || dtype == QLatin1String("boolean") ||
                             dtype == QLatin1String("string"));
    // The mask is looked at before the value, so whatever fills a masked slot never shows. The
    // dtype picks the marker: "Int64" gives <NA>, while "int64" gives the column's na_marker.
    if (masked)
        return Cell::missing(nullable ? Cell::Na::NA : na_marker);
    switch (kind) {
    case DtypeKind::Int:
        return Cell::from_int(ints[i]);
    case DtypeKind::UInt:
        return Cell::from_uint(uints[i]);
    case DtypeKind::Float:
        return Cell::from_double(floats[i]);
    case DtypeKind::Bool:
        return Cell::from_bool(bools[i] != 0);
    case DtypeKind::DateTime:
        return Cell::from_datetime_ns(ints[i], tz);
    case DtypeKind::Timedelta:
        return Cell::from_timedelta_ns(ints[i]);
    case DtypeKind::Category: {
        qint64 code = ints[i];
        // A code outside the category table reads as missing, just like a negative one, so the
        // lookup below stays in range.
        if (code < 0 || !categories || code >= categories->size())
            return Cell::missing(Cell::Na::NaN);
        return categories->cell(code);
    }
    case DtypeKind::Text:
        return Cell::from_text(texts[i]);
    case DtypeKind::Object:
        return cells[i];
    }
    return {};
}

QString Column::text(qint64 r) const {
    // float32 values are stored widened to double and must be narrowed again to get their short
    // digits, 0.1 and not 0.10000000149011612. Missing rows go through cell(), which knows their
    // marker.
    if (kind == DtypeKind::Float && dtype == QLatin1String("float32") && !is_missing(r))
        return Cell::float32_text(static_cast<float>(floats[static_cast<size_t>(r)]));
    return cell(r).text();
}

qint64 Column::memory_bytes() const {
    auto bytes = [](const auto& v) {
        return static_cast<qint64>(v.capacity() *
                                   sizeof(typename std::decay_t<decltype(v)>::value_type));
    };
    qint64 n = bytes(ints) + bytes(uints) + bytes(floats) + bytes(bools) + bytes(valid) +
               bytes(cells) + texts.memory_bytes();
    // The table is counted in full here, although columns taken from one another share it; adding
    // up several such columns counts it more than once.
    if (categories)
        n += categories->memory_bytes();
    return n;
}

namespace {

// A column described as `c` (name, type, zone, categories, missing marker), without values.
std::shared_ptr<Column> described_as(const Column& c) {
    auto out = std::make_shared<Column>();
    out->name = c.name;
    out->dtype = c.dtype;
    out->kind = c.kind;
    out->tz = c.tz;
    // The table is shared by pointer, so the codes copied later keep their meaning without copying
    // the categories.
    out->categories = c.categories;
    out->na_marker = c.na_marker;
    return out;
}

} // namespace

ColumnPtr Column::take(const std::vector<qint64>& rows) const {
    auto out = described_as(*this);
    // Storages that the column's kind does not use are empty and stay so. Rows may repeat and come
    // in any order, so {2, 0, 2} gives three values, but each must be a valid index, as none is
    // checked.
    auto pick = [&rows](const auto& src, auto& dst) {
        if (src.empty())
            return;
        dst.reserve(rows.size());
        for (qint64 r : rows)
            dst.push_back(src[static_cast<size_t>(r)]);
    };
    pick(ints, out->ints);
    pick(uints, out->uints);
    pick(floats, out->floats);
    pick(bools, out->bools);
    if (!texts.empty()) {
        out->texts.reserve(rows.size());
        for (qint64 r : rows) {
            const std::string_view v = texts.utf8(static_cast<size_t>(r));
            out->texts.push_back_utf8(v.data(), v.size());
        }
    }
    pick(cells, out->cells);
    pick(valid, out->valid);
    return out;
}

// Call this only once the tasks of both rounds have ended, since the finishing step moves the text
// buffers away and reads the mask. Clearing finish_ makes it run once, so a later call just
// returns the same column.
ColumnPtr ColumnTake::column() {
    if (finish_)
        finish_();
    finish_ = nullptr;
    return out_;
}

namespace {

// Numbers in a buffer of their own (one freed before where large_blocks holds it), left
// unwritten until the take's threads fill it.
template <class T> NumberValues<T> unfilled(size_t n) {
    // Even for no rows one element is allocated. The keeper captures this count, not n, because
    // deallocate has to be given the size that was allocated.
    const size_t count = std::max<size_t>(n, 1);
    T* data = UninitAllocator<T>().allocate(count);
    // Should the keeper not be made, it gives the buffer back itself.
    std::shared_ptr<const void> keeper(data, [count](const void* p) {
        UninitAllocator<T>().deallocate(static_cast<T*>(const_cast<void*>(p)), count);
    });
    return NumberValues<T>(data, n, std::move(keeper));
}

} // namespace

// Only prepares the take: the values are filled by the returned tasks. Tasks of one round may run
// at the same time, but the first round must be over before the second starts, as text is copied
// by the lengths measured there. `rows` is kept as a bare pointer, so the caller must keep the
// array until the tasks are done.
std::shared_ptr<ColumnTake> Column::take_rows(const qint64* rows, size_t n, size_t parts) const {
    std::vector<std::function<void()>> first, second;
    std::function<void()> finish, size_second;
    auto out = described_as(*this);
    // A part gets at least 16384 rows unless there is only one part: 40000 rows with 8 parts asked
    // for give 2, and 1000 rows give 1.
    parts = std::max<size_t>(1, std::min(parts, n / 16384));
    // Part p covers from(p) up to from(p + 1), so the parts meet without gap or overlap: 50000
    // rows in 3 parts split at 0, 16666, 33333 and 50000.
    const auto from = [n, parts](size_t p) { return p * n / parts; };
    // Each part of a round as a task; `this` and `out` outlive them (the caller holds both).
    const auto round = [&](std::vector<std::function<void()>>& tasks, auto fn) {
        for (size_t p = 0; p < parts; ++p)
            tasks.push_back([fn, p, a = from(p), b = from(p + 1)] { fn(p, a, b); });
    };
    Column* o = out.get();
    // The rows of `s` into `d`, sized for them, in the second round.
    const auto gather = [&](const auto* s, auto* d) {
        // The parts write separate index ranges of `d`, so they need no lock. The pointer is taken
        // when the task is made; the destination must have its final size by then and must not be
        // resized before the tasks end.
        round(second, [d, s, rows](size_t, size_t a, size_t b) {
            for (size_t i = a; i < b; ++i)
                d[i] = s[rows[i]];
        });
    };
    const auto numbers = [&](const auto& src, auto& dst) {
        using T = std::decay_t<decltype(src[0])>;
        if (src.empty())
            return;
        dst = unfilled<T>(n);
        gather(src.data(), const_cast<T*>(std::as_const(dst).data()));
    };
    const auto bytes = [&](const auto& src, auto& dst) {
        if (src.empty())
            return;
        // The elements must exist before the tasks assign to them, which matters for cells, as
        // these are objects and not plain numbers.
        dst.resize(n);
        gather(src.data(), dst.data());
    };
    numbers(ints, o->ints);
    numbers(uints, o->uints);
    numbers(floats, o->floats);
    bytes(bools, o->bools);
    bytes(valid, o->valid);
    bytes(cells, o->cells);
    if (!texts.empty()) {
        struct TextTake {
            // Slot i + 1 holds the length of value i after the first round and its end offset
            // after the second, so one array serves both.
            TextValues::Offsets offsets;
            TextValues::Bytes bytes;
            std::vector<const char*, UninitAllocator<const char*>> starts;
            std::vector<qint64> part_bytes;
            // Bytes and not std::vector<bool>, whose packed bits could not be written by several
            // parts at once.
            std::vector<uint8_t> part_ascending;
            std::once_flag starts_sized;
        };
        auto t = std::make_shared<TextTake>();
        t->offsets.resize(n + 1);
        t->part_bytes.assign(parts + 1, 0);
        t->part_ascending.assign(parts, 0);
        const TextValues* src = &texts;
        // How long each value is. Where rows go up (a filter), the second round reads the
        // source in order and copies each run of neighbouring rows at once; elsewhere (a sort)
        // it is told where each value starts, so it reads the scattered source only for the
        // bytes themselves.
        round(first, [t, src, rows](size_t p, size_t a, size_t b) {
            bool up = true;
            // The order must be strict: a repeated row makes the part count as not ascending. Each
            // part judges only its own rows, so one take can mix both ways of copying.
            for (size_t i = a + 1; i < b; ++i)
                up &= rows[i] > rows[i - 1];
            t->part_ascending[p] = up;
            qint64 sum = 0;
            if (up) {
                for (size_t i = a; i < b; ++i) {
                    const qint64 len =
                        static_cast<qint64>(src->utf8(static_cast<size_t>(rows[i])).size());
                    t->offsets[i + 1] = len;
                    sum += len;
                }
            } else {
                // The array is made only if some part is not ascending. Several parts may get here
                // together; call_once lets one size it while the others wait.
                std::call_once(t->starts_sized, [&] { t->starts.resize(t->offsets.size()); });
                for (size_t i = a; i < b; ++i) {
                    const std::string_view v = src->utf8(static_cast<size_t>(rows[i]));
                    t->starts[i] = v.data();
                    t->offsets[i + 1] = static_cast<qint64>(v.size());
                    sum += static_cast<qint64>(v.size());
                }
            }
            // Stored one slot further on, so that the running sum turns slot p into the place
            // where part p starts.
            t->part_bytes[p + 1] = sum;
        });
        // The bytes are sized once, between the rounds or by the first task of the second.
        auto sized = std::make_shared<std::once_flag>();
        const auto size_bytes = [t, sized, parts] {
            std::call_once(*sized, [&] {
                // Part sizes of 10, 4 and 6 bytes stand as 0, 10, 4, 6 and become 0, 10, 14, 20:
                // part 1 writes from 10 up to 14, and the last entry is the total.
                for (size_t k = 1; k <= parts; ++k)
                    t->part_bytes[k] += t->part_bytes[k - 1];
                t->bytes.resize(static_cast<size_t>(t->part_bytes[parts]));
                t->offsets[0] = 0;
            });
        };
        // The caller may run this between the rounds; if it does not, the first task of the second
        // round does the work. The shared flag keeps the sums from being added twice.
        size_second = size_bytes;
        round(second, [t, src, rows, size_bytes](size_t p, size_t a, size_t b) {
            // Has to come before the next two lines: until then part_bytes holds sizes instead of
            // starts, and the byte buffer has no storage to point to.
            size_bytes();
            qint64 at = t->part_bytes[p];
            char* dst = t->bytes.data();
            if (!t->part_ascending[p]) {
                for (size_t i = a; i < b; ++i) {
                    // The length is read before its slot is overwritten with the end offset.
                    const qint64 len = t->offsets[i + 1];
                    std::memcpy(dst + at, t->starts[i], static_cast<size_t>(len));
                    at += len;
                    t->offsets[i + 1] = at;
                }
                return;
            }
            for (size_t i = a; i < b;) {
                // Neighbouring rows hold neighbouring bytes in the source.
                const char* from = src->utf8(static_cast<size_t>(rows[i])).data();
                const qint64 run_at = at;
                size_t j = i;
                // The first row of a run is always taken, and j is checked against b before
                // rows[j] is read. Rows 4, 5, 6, 9 are copied in two steps, 4 to 6 and then 9.
                do {
                    at += t->offsets[j + 1];
                    t->offsets[j + 1] = at;
                    ++j;
                } while (j < b && rows[j] == rows[j - 1] + 1);
                std::memcpy(dst + run_at, from, static_cast<size_t>(at - run_at));
                i = j;
            }
        });
        finish = [t, o] {
            // The offsets are running sums from 0 up to the byte total, so they fit by
            // construction and the checks can be skipped.
            o->texts = TextValues::fitted(std::move(t->bytes), std::move(t->offsets));
        };
    }
    if (!valid.empty()) {
        // Wraps the text step, if there is one, so that a single function finishes the column.
        auto text_done = std::move(finish);
        finish = [o, text_done] {
            if (text_done)
                text_done();
            // When no taken row is masked, for instance after a filter that drops the missing
            // ones, the mask is removed, and an empty mask again means that all rows are valid. A
            // text column then goes back to the None marker.
            if (std::find(o->valid.begin(), o->valid.end(), uint8_t(0)) == o->valid.end()) {
                o->valid.clear();
                if (o->kind == DtypeKind::Text)
                    o->na_marker = Cell::Na::None;
            }
        };
    }
    // The tasks hold the new column only as a bare pointer; the ColumnTake owns it, so it must
    // outlive them.
    return std::make_shared<ColumnTake>(std::move(first), std::move(second), out, std::move(finish),
                                        std::move(size_second));
}

ColumnPtr Column::slice(qint64 start, qint64 count) const {
    // A negative count gives an empty column. The rows from `start` on must exist, since take()
    // does not check them; slice(3, 2) copies rows 3 and 4.
    std::vector<qint64> rows(static_cast<size_t>(std::max<qint64>(0, count)));
    std::iota(rows.begin(), rows.end(), start);
    return take(rows);
}

ColumnPtr Column::renamed(const QString& new_name) const {
    // The name is changed on a copy, so others who hold this column still see the old one.
    auto out = std::make_shared<Column>(*this);
    out->name = new_name;
    return out;
}

namespace {

// A column of that name and type whose `storage` holds `values`.
template <class Storage, class Values>
std::shared_ptr<Column> column_of(const QString& name, QString dtype, DtypeKind kind,
                                  Storage Column::*storage, Values&& values) {
    // Kind and storage must belong together, because size() and cell() look only where the kind
    // points.
    auto c = std::make_shared<Column>();
    c->name = name;
    c->dtype = std::move(dtype);
    c->kind = kind;
    (*c).*storage = std::forward<Values>(values);
    return c;
}

} // namespace

ColumnPtr Column::make_int(const QString& name, std::vector<qint64> v, QString dtype) {
    return column_of(name, std::move(dtype), DtypeKind::Int, &Column::ints, std::move(v));
}

ColumnPtr Column::make_float(const QString& name, std::vector<double> v, QString dtype) {
    return column_of(name, std::move(dtype), DtypeKind::Float, &Column::floats, std::move(v));
}

ColumnPtr Column::make_bool(const QString& name, std::vector<uint8_t> v) {
    return column_of(name, QStringLiteral("bool"), DtypeKind::Bool, &Column::bools, std::move(v));
}

ColumnPtr Column::make_text(const QString& name, std::vector<QString> v,
                            std::vector<uint8_t> valid_mask) {
    TextValues texts;
    texts.reserve(v.size());
    for (const QString& t : v)
        texts.push_back(t);
    return make_text(name, std::move(texts), std::move(valid_mask));
}

ColumnPtr Column::make_text(const QString& name, TextValues v, std::vector<uint8_t> valid_mask) {
    auto c =
        column_of(name, QStringLiteral("object"), DtypeKind::Text, &Column::texts, std::move(v));
    // The mask is stored unchecked: it must be empty or have one entry per value, where 0 marks a
    // missing one.
    c->valid = std::move(valid_mask);
    return c;
}

ColumnPtr Column::make_cells(const QString& name, std::vector<Cell> v, QString dtype) {
    return column_of(name, std::move(dtype), DtypeKind::Object, &Column::cells, std::move(v));
}

} // namespace quorvancore
