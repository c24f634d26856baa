// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/first_rows.h"

#include "sdk/sources/first_rows_parquet.h"

// The native reader's columns hold `slots`, which Qt's keyword would take.
#undef slots
#include "sdk/sources/csv/csv_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <map>

namespace quorvancore {

namespace {

using csvnative::BlockType;
using csvnative::ColumnType;
using csvnative::Encoding;
using csvnative::Fields;
using csvnative::KFalse;
using csvnative::KNa;
using csvnative::KTrue;
using csvnative::Options;
using csvnative::Table;

// The loader's sniffing constants (its runtime's).
constexpr qint64 SNIFF_BYTES = 64 * 1024;
constexpr qsizetype SNIFF_LINES = 200;
constexpr qsizetype FIELD_LIMIT = 131072; // the standard csv module's field size limit

// A layout the loader settles in a way not followed here: no first rows.
struct Unsure {};

using Row = QStringList;
using Rows = QList<Row>;

// What Python's str.isspace() takes as white space.
bool py_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString py_strip(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && py_space(s.at(b).unicode()))
        ++b;
    while (e > b && py_space(s.at(e - 1).unicode()))
        --e;
    return s.mid(b, e - b);
}

// Python's int() and float() take digits of every script; only ASCII ones are followed here.
void ascii_digits_only(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() > 0x7F && c.isDigit())
            throw Unsure{};
}

bool is_digit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Digits with single underscores between them from `i`; false when there are none.
bool digit_part(const QString& t, qsizetype& i) {
    if (i >= t.size() || !is_digit(t[i]))
        return false;
    ++i;
    while (i < t.size()) {
        if (is_digit(t[i]))
            ++i;
        else if (t[i] == QLatin1Char('_') && i + 1 < t.size() && is_digit(t[i + 1]))
            i += 2;
        else
            break;
    }
    return true;
}

bool py_int(QString t) {
    t = py_strip(t);
    qsizetype i = 0;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ++i;
    return digit_part(t, i) && i == t.size();
}

bool py_float(QString t) {
    t = py_strip(t);
    qsizetype i = 0;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ++i;
    const QString word = t.mid(i).toLower();
    if (word == QLatin1String("inf") || word == QLatin1String("infinity") ||
        word == QLatin1String("nan"))
        return true;
    const bool whole = digit_part(t, i);
    bool fraction = false;
    if (i < t.size() && t[i] == QLatin1Char('.')) {
        ++i;
        fraction = digit_part(t, i);
    }
    if (!whole && !fraction)
        return false;
    if (i < t.size() && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        ++i;
        if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
            ++i;
        if (!digit_part(t, i))
            return false;
    }
    return i == t.size();
}

enum class NumberKind { None, Int, Float };

NumberKind number_kind(const QString& text) {
    QString t = py_strip(text);
    qsizetype b = 0, e = t.size();
    while (b < e && t[b] == QLatin1Char('"'))
        ++b;
    while (e > b && t[e - 1] == QLatin1Char('"'))
        --e;
    t = t.mid(b, e - b);
    if (t.isEmpty())
        return NumberKind::None;
    ascii_digits_only(t);
    if (py_int(t))
        return NumberKind::Int;
    return py_float(t) ? NumberKind::Float : NumberKind::None;
}

// Lines as the standard csv reader (the loader's dialect: double quotes, doubled inside, not
// strict) splits them: a quoted field left open takes in the next line, with no line break
// between, and one still open at the end is kept as it stands. `refused` is set where the
// reader raises its error (a NUL, a field over its limit); the rows are empty then.
Rows csv_rows(const QStringList& lines, QChar delim, bool* refused = nullptr) {
    enum { StartRecord, StartField, InField, InQuoted, QuoteInQuoted } st = StartRecord;
    Rows out;
    Row row;
    QString field;
    const auto save = [&] {
        row << field;
        field.clear();
    };
    // A character outside quotes: a separator ends the field, anything else goes into it.
    const auto plain = [&](QChar c) {
        if (c == delim) {
            save();
            st = StartField;
        } else {
            field += c;
            st = InField;
        }
    };
    const auto refuse = [&] {
        if (!refused)
            throw Unsure{};
        *refused = true;
        return Rows{};
    };
    for (const QString& line : lines) {
        for (const QChar c : line) {
            if (c.unicode() == 0)
                return refuse();
            switch (st) {
            case StartRecord:
            case StartField:
                if (c == QLatin1Char('"'))
                    st = InQuoted;
                else
                    plain(c);
                break;
            case InField:
                plain(c);
                break;
            case InQuoted:
                if (c == QLatin1Char('"'))
                    st = QuoteInQuoted;
                else
                    field += c;
                break;
            case QuoteInQuoted:
                if (c == QLatin1Char('"')) {
                    field += c; // a doubled quote
                    st = InQuoted;
                } else {
                    plain(c);
                }
                break;
            }
            if (field.size() > FIELD_LIMIT)
                return refuse();
        }
        // The line's end.
        if (st == InQuoted)
            continue;
        if (st != StartRecord)
            save();
        out << row;
        row.clear();
        st = StartRecord;
    }
    if (st == InQuoted || !field.isEmpty()) {
        save();
        out << row;
    }
    return out;
}

// The width nearly all lines share (the most common one, the widest of equals), else 0.
int consistent(const QList<int>& widths) {
    if (widths.isEmpty())
        return 0;
    std::map<int, int> seen;
    for (int w : widths)
        ++seen[w];
    int best = 0, count = 0;
    for (const auto& [w, n] : seen)
        if (n >= count) {
            best = w;
            count = n;
        }
    return best > 1 && double(count) / double(widths.size()) >= 0.9 ? best : 0;
}

bool has_header(const Rows& rows) {
    if (rows.size() < 2)
        return true;
    const Row& first = rows[0];
    int data_like = 0;
    for (qsizetype j = 0; j < first.size(); ++j) {
        QStringList below;
        for (qsizetype r = 1; r < rows.size(); ++r)
            if (j < rows[r].size()) {
                const QString v = py_strip(rows[r][j]);
                if (!v.isEmpty())
                    below << v;
            }
        if (below.isEmpty())
            continue;
        const QString cell = py_strip(first[j]);
        bool all_numbers = true, all_floats = true;
        for (const QString& v : below) {
            const NumberKind k = number_kind(v);
            all_numbers = all_numbers && k != NumberKind::None;
            all_floats = all_floats && k == NumberKind::Float;
        }
        if (all_numbers) {
            if (cell.isEmpty()) {
                ++data_like; // a missing number, as in the rows below
                continue;
            }
            const NumberKind kind = number_kind(cell);
            if (kind == NumberKind::None || (kind == NumberKind::Int && all_floats))
                return true;
            ++data_like;
        } else if (!cell.isEmpty() && below.contains(cell)) {
            ++data_like;
        } else {
            return true;
        }
    }
    return data_like == 0;
}

bool decimal_comma(const QStringList& lines, QChar delim) {
    if (delim == QLatin1Char(','))
        return false;
    static const QRegularExpression comma(QStringLiteral("^[-+]?\\d+(,\\d+)?$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression dot(QStringLiteral("^[-+]?\\d*\\.\\d+([eE][-+]?\\d+)?$"),
                                        QRegularExpression::UseUnicodePropertiesOption);
    bool refused = false;
    const Rows rows = csv_rows(lines.mid(1, 49), delim, &refused);
    qsizetype width = 0;
    for (const Row& r : rows)
        width = std::max(width, r.size());
    int comma_cols = 0;
    for (qsizetype j = 0; j < width; ++j) {
        QStringList cells;
        for (const Row& r : rows)
            if (j < r.size()) {
                const QString v = py_strip(r[j]);
                if (!v.isEmpty())
                    cells << v;
            }
        if (cells.isEmpty())
            continue;
        bool all_comma = true, any_comma = false;
        for (const QString& c : cells) {
            if (c.contains(QLatin1Char('.')) && dot.match(c).hasMatch())
                return false;
            all_comma = all_comma && comma.match(c).hasMatch();
            any_comma = any_comma || c.contains(QLatin1Char(','));
        }
        if (all_comma && any_comma)
            ++comma_cols;
    }
    return comma_cols > 0;
}

qsizetype code_points(const QString& s) {
    qsizetype n = s.size();
    for (const QChar c : s)
        if (c.isLowSurrogate())
            --n;
    return n;
}

struct Layout {
    Options opt;
    int width = 0;
};

// The loader's options for the file, when its sniffing settles them as followed here.
Layout sniff(const QByteArray& head, const QString& ext) {
    Layout out;
    const bool complete = head.size() < SNIFF_BYTES;
    QString text;
    if (head.startsWith("\xEF\xBB\xBF")) {
        out.opt.encoding = Encoding::Utf8Sig;
        QStringDecoder dec(QStringDecoder::Utf8);
        text = dec.decode(head.mid(3));
    } else if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF") || head.contains('\0')) {
        throw Unsure{}; // UTF-16 or binary: not the native reader's
    } else {
        QStringDecoder check(QStringDecoder::Utf8, complete ? QStringDecoder::Flag::Stateless
                                                            : QStringDecoder::Flag::Default);
        text = check.decode(head);
        if (check.hasError()) {
            out.opt.encoding = Encoding::Latin1;
            text = QString::fromLatin1(head);
        } else {
            out.opt.encoding = Encoding::Utf8;
        }
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList raw = text.split(QLatin1Char('\n'));
    if (raw.size() > 1 && code_points(text) >= SNIFF_BYTES / 2)
        raw.removeLast(); // the last line may be cut
    QStringList lines;
    for (const QString& l : raw)
        if (!py_strip(l).isEmpty())
            lines << l;
    if (lines.isEmpty())
        throw Unsure{};
    const QChar fallback = ext == QLatin1String("tsv") ? QLatin1Char('\t') : QLatin1Char(',');
    QList<QChar> order{fallback};
    for (const QChar c : {QLatin1Char(','), QLatin1Char('\t'), QLatin1Char(';'), QLatin1Char('|')})
        if (c != fallback)
            order << c;
    std::optional<QChar> best;
    qsizetype best_first = -1;
    Rows best_rows;
    for (const QChar d : order) {
        // Rows the reader refuses count as none.
        bool refused = false;
        const Rows rows = csv_rows(lines.mid(0, SNIFF_LINES), d, &refused);
        QList<int> widths;
        for (const Row& r : rows)
            widths << int(r.size());
        const int w = consistent(widths);
        if (w && widths.first() >= w && widths.first() > best_first) {
            best = d;
            best_first = widths.first();
            best_rows = rows;
        }
    }
    // No delimiter splits every line alike: lines above the table, or a guessed delimiter.
    if (!best)
        throw Unsure{};
    const QChar d = *best;
    // A count line above the names is skipped by the loader; such files wait for it.
    if (best_rows.size() >= 3) {
        Row count = best_rows[0];
        qsizetype filled = count.size();
        while (filled > 0 && py_strip(count[filled - 1]).isEmpty())
            --filled;
        if (filled > 0 && filled < count.size())
            throw Unsure{};
    }
    out.opt.sep = d.toLatin1();
    out.opt.header = has_header(csv_rows(lines.mid(0, 50), d));
    if (decimal_comma(lines, d))
        out.opt.decimal = ',';
    out.width = int(best_rows.first().size());
    return out;
}

QString decoded(const char* s, size_t n, bool escaped, Encoding enc) {
    std::string scratch;
    if (escaped) {
        csvnative::unescape({s, n, true, true}, &scratch);
        s = scratch.data();
        n = scratch.size();
    }
    return enc == Encoding::Latin1 ? QString::fromLatin1(s, qsizetype(n))
                                   : QString::fromUtf8(s, qsizetype(n));
}

// A column of objects as the frame's join of its blocks gives it: a text block's every value is
// its field's own text, another block's values are its numbers or truth values.
ColumnPtr object_column(const Table& t, size_t j, const QString& name, qint64 rows) {
    const csvnative::Column& c = t.columns[j];
    std::vector<Cell> cells(static_cast<size_t>(rows));
    Fields f(t.opt.sep);
    f.pieces = &t.pieces;
    bool odd = false;
    const char* q = t.block_starts.empty() ? t.end : t.block_starts.front();
    for (qint64 r = 0; r < rows; ++r) {
        q = csvnative::next_record(q, t.end, t.opt.sep, f, &odd);
        q = csvnative::skip_blank(q, t.end);
        const BlockType bt = c.blocks[static_cast<size_t>(r / t.block_rows)];
        const uint8_t k = c.kinds[r];
        uint64_t slot = c.slots[r];
        Cell& out = cells[static_cast<size_t>(r)];
        if (bt == BlockType::Text) {
            if (k == KNa)
                out = Cell::missing(Cell::Na::NaN);
            else if (j < f.size())
                out = Cell::from_text(decoded(f[j].s, f[j].n, f[j].escaped, t.opt.encoding));
        } else if (bt == BlockType::Int) {
            qint64 v;
            std::memcpy(&v, &slot, 8);
            out = Cell::from_int(v);
        } else if (bt == BlockType::Float || bt == BlockType::AllNa) {
            double v;
            std::memcpy(&v, &slot, 8);
            out = Cell::from_double(v);
        } else {
            out = k == KTrue    ? Cell::from_bool(true)
                  : k == KFalse ? Cell::from_bool(false)
                                : Cell::missing(Cell::Na::NaN);
        }
    }
    return Column::make_cells(name, std::move(cells));
}

} // namespace

DataFramePtr FirstRows::read(const QString& path, const std::optional<QString>& sampling_method,
                             std::optional<qint64> sample_size, qint64 rows) {
    try {
        const QString ext = QFileInfo(path).suffix().toLower();
        const bool parquet = ext == QLatin1String("parquet");
        if (ext != QLatin1String("csv") && ext != QLatin1String("tsv") &&
            ext != QLatin1String("txt") && !parquet)
            return nullptr;
        const QString method = sampling_method.value_or(QString());
        const bool whole = method == QLatin1String("ALL") || method == QLatin1String("BOTTOM") ||
                           method == QLatin1String("RANDOM") || !sample_size;
        // Samples drawn from the whole file do not start with its first rows.
        if (method == QLatin1String("BOTTOM") || method == QLatin1String("RANDOM"))
            return nullptr;
        if (!whole && *sample_size < 1)
            return nullptr;
        if (parquet)
            return parquet_first_rows(path, whole ? std::nullopt : sample_size, rows);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        Layout layout = sniff(file.read(SNIFF_BYTES), ext);
        file.close();
        // The first block of the parser's rows settles the types as the whole read settles
        // them there.
        qint64 want = csvnative::block_rows_for(static_cast<size_t>(std::max(1, layout.width)));
        if (!whole)
            want = std::min(want, *sample_size);
        layout.opt.nrows = want;
        layout.opt.threads = 4; // beside the engine importing pandas on one
        const std::unique_ptr<Table> t = csvnative::read(path.toStdString(), layout.opt);
        if (!t || !t->fallback.empty() || t->rows <= 0)
            return nullptr;
        const qint64 shown = std::min<qint64>(rows, t->rows);
        QStringList names;
        for (size_t j = 0; j < t->columns.size(); ++j) {
            const csvnative::Column& c = t->columns[j];
            if (!layout.opt.header)
                names << QStringLiteral("Column %1").arg(j + 1);
            else if (c.name.empty())
                names << QStringLiteral("Unnamed: %1").arg(j);
            else
                names << decoded(c.name.data(), c.name.size(), c.name_escaped, t->opt.encoding);
        }
        // The loader leaves repeated names to pandas, which numbers them its own way.
        if (QSet<QString>(names.begin(), names.end()).size() != names.size())
            return nullptr;
        QList<ColumnPtr> cols;
        for (size_t j = 0; j < t->columns.size(); ++j) {
            const csvnative::Column& c = t->columns[j];
            const QString& name = names[qsizetype(j)];
            const auto n = static_cast<size_t>(shown);
            switch (c.type) {
            case ColumnType::Int64: {
                std::vector<qint64> v(n);
                std::memcpy(v.data(), c.slots, n * 8);
                cols << Column::make_int(name, std::move(v));
                break;
            }
            case ColumnType::Float64: {
                std::vector<double> v(n);
                std::memcpy(v.data(), c.slots, n * 8);
                cols << Column::make_float(name, std::move(v));
                break;
            }
            case ColumnType::Bool: {
                std::vector<uint8_t> v(n);
                for (size_t r = 0; r < n; ++r)
                    v[r] = c.kinds[r] == KTrue;
                cols << Column::make_bool(name, std::move(v));
                break;
            }
            case ColumnType::Object:
                cols << object_column(*t, j, name, shown);
                break;
            }
        }
        return std::make_shared<const DataFrame>(cols, RowIndex{}, shown);
    } catch (...) {
        // Unsure, unreadable, or refused by the reader: the engine's load says why.
        return nullptr;
    }
}

} // namespace quorvancore
