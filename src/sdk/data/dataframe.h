// SPDX-License-Identifier: GPL-3.0-or-later
// The immutable, columnar C++ snapshot of a pandas frame: what the grid, the histograms and
// the statistics read on any thread without the Python lock.
#pragma once

#include "sdk/data/large_blocks.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvancore {

class Cell;
using CellList = QList<Cell>;

// One value of a frame, typed as pandas holds it.
class Cell {
public:
    enum Kind { Missing, Bool, Int, UInt, Float, Text, DateTime, Timedelta, List, Other };
    // Which missing marker pandas shows: None, nan, NaT or <NA>.
    enum class Na { None, NaN, NaT, NA };

    Cell() = default; // missing (None)
    static Cell missing(Na na = Na::None);
    static Cell from_bool(bool v);
    static Cell from_int(qint64 v);
    static Cell from_uint(quint64 v);
    static Cell from_double(double v); // NaN becomes a missing nan
    static Cell from_text(const QString& v);
    static Cell from_datetime_ns(qint64 ns, const QString& tz = {});
    static Cell from_timedelta_ns(qint64 ns);
    static Cell from_list(const CellList& items);
    static Cell other(const QString& text); // a value kept by its text form only

    Kind kind() const { return kind_; }
    Na na() const { return na_; }
    bool is_missing() const { return kind_ == Missing; }
    bool is_number() const { return kind_ == Int || kind_ == UInt || kind_ == Float; }
    bool to_bool() const { return b_; }
    qint64 to_int() const;
    quint64 to_uint() const { return u_; }
    double to_double() const;
    qint64 ns() const { return i_; } // DateTime and Timedelta
    QString tz() const { return kind_ == DateTime ? s_ : QString(); }
    const CellList& items() const;

    // Plain Qt values: bool, qint64, quint64, double, QString, QDateTime, QVariantList; an
    // invalid QVariant for a missing value; a time span as its nanoseconds.
    QVariant to_variant() const;
    // The text pandas prints for the value ("None", "nan", "NaT", "True", "1.5",
    // "2021-03-04 00:00:00", "1 days 02:00:00").
    QString text() const;

    // Total order: missing < bool < numbers < date-times < spans < text < lists.
    std::strong_ordering operator<=>(const Cell& other) const;
    bool operator==(const Cell& other) const { return (*this <=> other) == 0; }

    // Python's repr of a float ("1.0", "1e-05", "inf").
    static QString float_text(double v);
    // numpy's repr of a float32 ("1.1" for the float32 nearest 1.1, "1e-04").
    static QString float32_text(float v);
    static QString datetime_text(qint64 ns, const QString& tz);
    static QString timedelta_text(qint64 ns);

private:
    // A cell of `kind` whose `slot` holds `value`.
    template <class T> static Cell holding(Kind kind, T Cell::*slot, T value);

    Kind kind_ = Missing;
    Na na_ = Na::None;
    bool b_ = false;
    qint64 i_ = 0;
    quint64 u_ = 0;
    double f_ = 0.0;
    QString s_;
    std::shared_ptr<const CellList> list_;
};

enum class DtypeKind { Int, UInt, Float, Bool, DateTime, Timedelta, Category, Text, Object };

// Leaves new elements uninitialised, so a buffer sized before it is filled is written once.
// Large buffers come from large_blocks, which hands freed ones out again.
template <class T> struct UninitAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitAllocator<U>; };
    UninitAllocator() = default;
    template <class U> UninitAllocator(const UninitAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        if (n * sizeof(T) < large_blocks::MIN_BYTES)
            return std::allocator<T>::allocate(n);
        return static_cast<T*>(large_blocks::take(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n * sizeof(T) < large_blocks::MIN_BYTES)
            std::allocator<T>::deallocate(p, n);
        else
            large_blocks::give(p, n * sizeof(T));
    }
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The values of a text column as one UTF-8 buffer with an offset per value, rather than one
// QString each: the engine's text copies in one pass, and a value becomes a QString only when
// it is read. Reads by position like a vector of QString; writes in position order append
// (a write before the last one written moves the later bytes).
class TextValues {
public:
    using Bytes = std::vector<char, UninitAllocator<char>>;
    using Offsets = std::vector<qint64, UninitAllocator<qint64>>;

    TextValues() = default;
    // `offsets` holds one more entry than there are values, first 0, last bytes.size().
    // Throws ValueError when it does not fit the bytes.
    TextValues(Bytes bytes, Offsets offsets);
    // The same for offsets made to fit (no check).
    static TextValues fitted(Bytes bytes, Offsets offsets);

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void resize(size_t n); // new values are empty
    void reserve(size_t n, size_t bytes = 0);
    void push_back(const QString& v);
    void push_back_utf8(const char* data, size_t size);
    void set(size_t i, const QString& v);

    QString operator[](size_t i) const { return value(i); }
    QString value(size_t i) const;
    // The value's UTF-8 bytes, valid while this object lives unchanged.
    std::string_view utf8(size_t i) const {
        const qint64 a = offset(i), b = offset(i + 1);
        return {bytes_.data() + a, static_cast<size_t>(b - a)};
    }

    // What `texts[i] = text` writes through.
    class Ref {
    public:
        Ref(TextValues* owner, size_t i) : owner_(owner), i_(i) {}
        Ref& operator=(const QString& v) {
            owner_->set(i_, v);
            return *this;
        }
        operator QString() const { return owner_->value(i_); }
        QByteArray toUtf8() const { return owner_->value(i_).toUtf8(); }

    private:
        TextValues* owner_;
        size_t i_;
    };
    Ref operator[](size_t i) { return Ref(this, i); }

    qint64 memory_bytes() const;

private:
    qint64 offset(size_t i) const {
        return i < offsets_.size() ? offsets_[i] : static_cast<qint64>(bytes_.size());
    }

    Bytes bytes_;
    // Offsets of the values written so far (one more than them); the values after those are
    // empty and take no entry.
    Offsets offsets_ = Offsets(1, 0);
    size_t size_ = 0;
};

// The numbers of a column: its own vector, or memory it borrows from a buffer nobody writes
// (an engine array, kept alive by `keeper` and let go wherever the last copy of it goes).
// Reads by position like a vector; a write first gives the values their own copy.
template <class T> class NumberValues {
public:
    using value_type = T;

    NumberValues() = default;
    NumberValues(std::vector<T> v) : own_(std::move(v)) {} // implicit: assigned like a vector
    NumberValues(std::initializer_list<T> v) : own_(v) {}
    NumberValues(const T* data, size_t n, std::shared_ptr<const void> keeper)
        : borrowed_(data), n_(n), keeper_(std::move(keeper)) {}

    bool is_shared() const { return keeper_ != nullptr; }
    size_t size() const { return keeper_ ? n_ : own_.size(); }
    bool empty() const { return size() == 0; }
    size_t capacity() const { return keeper_ ? n_ : own_.capacity(); }
    const T* data() const { return keeper_ ? borrowed_ : own_.data(); }
    const T& operator[](size_t i) const { return data()[i]; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size(); }

    T* data() {
        own();
        return own_.data();
    }
    T& operator[](size_t i) {
        own();
        return own_[i];
    }
    void resize(size_t n) {
        own();
        own_.resize(n);
    }
    void reserve(size_t n) {
        own();
        own_.reserve(n);
    }
    void push_back(T v) {
        own();
        own_.push_back(v);
    }
    template <class It> void assign(It first, It last) {
        release();
        own_.assign(first, last);
    }
    void clear() {
        release();
        own_.clear();
    }

private:
    void own() {
        if (!keeper_)
            return;
        own_.assign(borrowed_, borrowed_ + n_);
        release();
    }
    void release() {
        keeper_.reset();
        borrowed_ = nullptr;
        n_ = 0;
    }

    std::vector<T> own_;
    const T* borrowed_ = nullptr;
    size_t n_ = 0;
    std::shared_ptr<const void> keeper_;
};

class Column;
using ColumnPtr = std::shared_ptr<const Column>;

// One column: typed contiguous storage and a validity mask (empty = nothing missing).
class Column {
public:
    QString name;
    QString dtype; // pandas' own text: "int64", "float32", "object", "category", ...
    DtypeKind kind = DtypeKind::Object;
    QString tz;                  // DateTime columns with a zone
    NumberValues<qint64> ints;   // Int, DateTime, Timedelta (NaT = INT64_MIN), Category codes
    NumberValues<quint64> uints; // UInt
    NumberValues<double> floats; // Float (NaN missing)
    std::vector<uint8_t> bools;  // Bool
    TextValues texts;            // Text
    std::vector<Cell> cells;     // Object (mixed values)
    std::vector<uint8_t> valid;  // 1 = present; empty when no value is masked
    Cell::Na na_marker = Cell::Na::None; // how a masked value of a plain object column shows
    ColumnPtr categories; // Category: the category values, codes index them (-1 missing)

    qint64 size() const;
    bool is_missing(qint64 row) const;
    Cell cell(qint64 row) const;
    // The text pandas prints for the value at `row`: cell(row).text(), but with a float32's
    // own digits rather than those of the double it is held as.
    QString text(qint64 row) const;
    bool is_numeric() const; // int, uint or float storage (not bool)
    // Bytes the column's storage holds (buffers shared with other columns counted in full).
    qint64 memory_bytes() const;

    // A new column holding the given rows of this one, in that order.
    ColumnPtr take(const std::vector<qint64>& rows) const;
    // The same for many rows, gathered in `parts` pieces that threads may run at once (see
    // ColumnTake); every row must be in range and `rows` must outlive the take. A mask left
    // with nothing missing is dropped, as the snapshot of those rows would hold it.
    std::shared_ptr<class ColumnTake> take_rows(const qint64* rows, size_t n, size_t parts) const;
    ColumnPtr slice(qint64 start, qint64 count) const;
    ColumnPtr renamed(const QString& new_name) const;

    static ColumnPtr make_int(const QString& name, std::vector<qint64> v, QString dtype = "int64");
    static ColumnPtr make_float(const QString& name, std::vector<double> v,
                                QString dtype = "float64");
    static ColumnPtr make_bool(const QString& name, std::vector<uint8_t> v);
    static ColumnPtr make_text(const QString& name, std::vector<QString> v,
                               std::vector<uint8_t> valid = {});
    static ColumnPtr make_text(const QString& name, TextValues v, std::vector<uint8_t> valid = {});
    static ColumnPtr make_cells(const QString& name, std::vector<Cell> v, QString dtype = "object");
};

// A take in pieces: every task of `first` may run on its own thread, then every task of
// `second`; `column()` then gives the column (on one thread, after both rounds). `first` only
// measures text; every copy is in `second`, sized before either round but for the text.
class ColumnTake {
public:
    // Made by Column::take_rows: `finish` completes `out` once both rounds ran, `size_second`
    // (may be empty) sizes what `second` writes.
    ColumnTake(std::vector<std::function<void()>> first_,
               std::vector<std::function<void()>> second_, std::shared_ptr<Column> out,
               std::function<void()> finish, std::function<void()> size_second)
        : first(std::move(first_)), second(std::move(second_)), out_(std::move(out)),
          finish_(std::move(finish)), size_second_(std::move(size_second)) {}

    std::vector<std::function<void()>> first, second;
    // Between the rounds, on one thread: sizes what `second` writes, which `second` otherwise
    // does itself. Afterwards no task of `second` allocates, so none can fail.
    void size_second() const {
        if (size_second_)
            size_second_();
    }
    ColumnPtr column();

private:
    std::shared_ptr<Column> out_;
    std::function<void()> finish_;
    std::function<void()> size_second_;
};

struct ColStats {
    QString col_name;
    QList<double> hist_values;
    QList<double> bin_edges;
    QMap<QString, double> stats;
    bool is_boolean_field = false;
};

struct TsvOptions {
    bool header = true;
};

struct CsvReadOptions {
    QChar sep = QLatin1Char(',');
    bool header = true;
    bool drop_empty = false;
};

struct PivotOptions {
    QString values = {};
    QStringList index = {};
    std::optional<QString> columns = {};
    QString aggfunc = {};
};

class DataFrame;
using DataFramePtr = std::shared_ptr<const DataFrame>;

// Frames met while writing or reading dicts: in-memory sources carry theirs by name.
struct FrameRefs {
    QMap<QString, DataFramePtr> frames;
};

// Row labels: a range (start, step) or a label column.
struct RowIndex {
    qint64 start = 0;
    qint64 step = 1;
    ColumnPtr labels; // set for a non-range index
};

class DataFrame {
public:
    DataFrame() = default; // no rows, no columns
    // Throws ValueError when the columns differ in length or the labels do not fit.
    DataFrame(QList<ColumnPtr> columns, RowIndex index = {}, std::optional<qint64> rows = {});
    static DataFramePtr empty_frame();

    qint64 row_count() const { return rows_; }
    int column_count() const { return static_cast<int>(cols_.size()); }
    QStringList columns() const;
    QString column(int col) const;
    int column_index(const QString& name) const;
    Cell row_label(qint64 row) const;
    const RowIndex& index() const { return index_; }
    bool empty() const { return rows_ == 0 || cols_.isEmpty(); }

    QString dtype_name(int col) const;
    DtypeKind dtype_kind(int col) const;

    // Positional; a negative row counts from the end. Out of range throws IndexError.
    Cell cell(qint64 row, int col) const;
    bool is_missing(qint64 row, int col) const;
    const Column& col(int col) const;
    const Column& col(const QString& name) const; // throws KeyError
    ColumnPtr column_ptr(int col) const;
    const QList<ColumnPtr>& column_list() const { return cols_; }
    // Bytes the columns and the row labels hold.
    qint64 memory_bytes() const;

    CellList unique_values(int col, qsizetype limit) const;
    qint64 unique_count(int col) const;
    bool is_unique(int col) const;

    DataFramePtr head(qint64 n) const;
    DataFramePtr tail(qint64 n) const;
    DataFramePtr take(const QList<qint64>& rows) const;
    DataFramePtr select(const QStringList& cols) const; // throws KeyError

    QString to_tsv(const TsvOptions& options = {}) const;
    QString to_delimited(QChar sep, bool header = true) const;
    void to_csv(const QString& path) const; // throws SystemError
    static DataFramePtr read_csv_text(const QString& text, const CsvReadOptions& options = {});

    DataFramePtr describe() const;
    ColStats col_stats(int col) const; // throws ValueError for a non-numeric column
    // Job thread (runs in the engine): pandas.pivot_table(..., dropna=True).reset_index();
    // errors as EngineError, an unknown aggregation as ValueError.
    DataFramePtr pivot_table(const PivotOptions& options) const;

private:
    QList<ColumnPtr> cols_;
    RowIndex index_;
    qint64 rows_ = 0;

    qint64 resolve_row(qint64 row) const;
    void check_col(int col) const;
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::Cell)
Q_DECLARE_METATYPE(quorvancore::DataFramePtr)
