// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/local_file.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/ws/wsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <optional>

namespace py = pybind11;

namespace quorvancore {

namespace {
// Builds quick previews of local files, works out the encoding and delimiter of text, and creates
// and deletes folders and files. A preview takes its route from the file's suffix: app files go
// through WsFile, workbooks through the engine, and JSON and text are read here. For text, the
// first bytes are decoded, cut at a line end, searched for a delimiter and lead lines, and then
// parsed. Files longer than those first bytes also get a row estimate from blocks sampled along
// their length. Failures are mostly raised as SystemError.
constexpr qint64 PREVIEW_BYTES = 64 * 1024;
constexpr qint64 PREVIEW_ROWS = 1000;
const QStringList TEXT_SUFFIXES = {"csv", "tsv", "txt", "part"};
constexpr int MAX_LEAD_LINES = 5; // title or count lines above a table

// Blank lines are dropped before counting, so `count` means non-blank lines, the same counting
// that without_lead_lines uses to remove them.
QStringList first_lines(const QString& text, qsizetype count) {
    return text.left(PREVIEW_BYTES)
        .split(QRegularExpression(QStringLiteral("\r\n|\r|\n")), Qt::SkipEmptyParts)
        .mid(0, count);
}

// Fields of one line split at `sep`; separators inside double quotes do not count.
int field_count(const QString& line, QChar sep) {
    // Counting starts at one because n separators make n + 1 fields: `a,"b,c",d` gives 3. A
    // doubled quote flips the state twice and so leaves it unchanged.
    int fields = 1;
    bool quoted = false;
    for (const QChar c : line) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == sep && !quoted)
            ++fields;
    }
    return fields;
}

// The field count nearly all lines share, or 0 when they do not agree (or hold one field).
int shared_count(const QList<int>& counts) {
    if (counts.isEmpty())
        return 0;
    QHash<int, int> seen;
    for (int c : counts)
        ++seen[c];
    int best = 0;
    int best_lines = 0;
    // On a tie the larger field count wins, which keeps the result independent of the hash's
    // iteration order.
    for (auto it = seen.constBegin(); it != seen.constEnd(); ++it)
        if (it.value() > best_lines || (it.value() == best_lines && it.key() > best)) {
            best = it.key();
            best_lines = it.value();
        }
    // At least 90% of the lines must agree: nine of ten lines with 4 fields give 4, eight of ten
    // give 0. With fewer than ten lines all must agree, since 8 of 9 is already too few (80 < 81).
    return best > 1 && best_lines * 10 >= static_cast<int>(counts.size()) * 9 ? best : 0;
}

// How many first lines are narrower than the table of equal lines under them.
int lead_line_count(const QList<int>& counts) {
    // The smallest fitting n wins, and at least two lines must remain below it to count as a
    // table. Counts {1, 2, 5, 5, 5} fail at n = 1, where only three of four lines agree, and give
    // 2 at n = 2.
    for (int n = 1; n <= MAX_LEAD_LINES && n + 2 <= counts.size(); ++n) {
        const QList<int> lead = counts.mid(0, n);
        if (n > 1 && lead.count(lead.first()) == n && lead.first() > 1)
            break; // equal lines of several fields are a table themselves
        const int width = shared_count(counts.mid(n));
        if (width && std::all_of(lead.begin(), lead.end(), [&](int c) { return c < width; }))
            return n;
    }
    return 0;
}

// The fields of one line split at `sep`, quotes removed; separators inside quotes do not count.
QStringList fields_of(const QString& line, QChar sep) {
    // Starts with one empty field, so `a,,` yields three fields and the list is as long as
    // field_count says.
    QStringList out{QString()};
    bool quoted = false;
    for (const QChar c : line) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == sep && !quoted)
            out << QString();
        else
            out.last() += c;
    }
    return out;
}

// A count line padded with separators to the table's width (`506,13,,,`), as a spreadsheet
// saves it, over a line of distinct column names: the loader's runtime skips it too.
bool padded_count_line(const QStringList& lines, QChar sep) {
    // Needs a count line, a line of names and at least one line of data.
    if (lines.size() < 3)
        return false;
    QStringList count = fields_of(lines[0], sep);
    // `filled` ends as the number of fields before the trailing empty ones: 2 for `506,13,,,`. A
    // line with nothing filled, or with no padding at all, is not this case.
    qsizetype filled = count.size();
    while (filled > 0 && count[filled - 1].trimmed().isEmpty())
        --filled;
    if (filled == 0 || filled == count.size())
        return false;
    static const QRegularExpression whole(QStringLiteral("^[-+]?\\d+$"));
    for (qsizetype i = 0; i < filled; ++i)
        if (!whole.match(count[i].trimmed()).hasMatch())
            return false;
    const QStringList names = fields_of(lines[1], sep);
    QSet<QString> seen;
    for (const QString& raw : names) {
        const QString n = raw.trimmed();
        bool number = false;
        (void)n.toDouble(&number);
        // Column names must be non-empty, not numeric and distinct. A data row under a numeric
        // first line usually fails here, so that first line is kept.
        if (n.isEmpty() || number || seen.contains(n))
            return false;
        seen.insert(n);
    }
    return names.size() >= 2;
}

// What sniff_table found: the separator, and how many non-blank lines to drop before the header.
struct TextTable {
    QChar sep;
    int lead_lines = 0;
};

// The delimiter that splits every line alike; failing that, one under which a few narrower
// first lines (a title, a count) sit above a table of equal lines.
TextTable sniff_table(const QString& text, const QString& suffix) {
    const QStringList lines = first_lines(text, 50);
    const QChar fallback = suffix == QLatin1String("tsv") ? QLatin1Char('\t') : QLatin1Char(',');
    // The suffix's own delimiter comes first, and later ones must beat it strictly, so it wins
    // ties.
    QList<QChar> order = {fallback};
    for (QChar c : {QLatin1Char(','), QLatin1Char('\t'), QLatin1Char(';'), QLatin1Char('|')})
        if (c != fallback)
            order << c;
    QHash<QChar, QList<int>> counts;
    for (QChar c : order)
        for (const QString& l : lines)
            counts[c] << field_count(l, c);
    std::optional<QChar> best;
    for (QChar c : order) {
        const int width = shared_count(counts[c]);
        // The first line must be as wide as the table. With one title line over 19 lines of 5
        // fields, 95% agree on 5, but the title's single field sends the choice on to
        // lead_line_count. Testing `width` first also keeps first() from being called on an empty
        // list, as happens with empty text.
        if (width && counts[c].first() >= width &&
            (!best || counts[c].first() > counts[*best].first()))
            best = c;
    }
    if (best)
        return {*best, padded_count_line(lines, *best) ? 1 : 0};
    for (QChar c : order)
        if (const int lead = lead_line_count(counts[c]))
            return {c, lead};
    // No delimiter splits the lines consistently, as in a file with a single column, so the
    // suffix's default is used.
    return {fallback, 0};
}

// Sixteen blocks of 32 KiB read 512 KiB at most, whatever the size of the file.
constexpr int ESTIMATE_BLOCKS = 16;
constexpr qint64 ESTIMATE_BLOCK_BYTES = 32 * 1024;

// `\r` is used only when the data holds no `\n`, so a `\r\n` pair counts as one break.
char line_break_in(const QByteArray& data) {
    return data.contains('\n') || !data.contains('\r') ? '\n' : '\r';
}

// The lines of a text file: the head's counted, the rest's estimated from blocks at the middles
// of equal stretches of it, each counted from its first line break to its last, so lines that
// grow along the file are weighed as they lie; a small file is counted whole. The engine's
// reader estimates a load's rows the same way.
qint64 estimate_lines(QFile& f, qint64 file_size) {
    // The caller has already read from this file, so the position is set back to the start.
    if (!f.seek(0))
        return 1;
    if (file_size <= (ESTIMATE_BLOCKS + 2) * ESTIMATE_BLOCK_BYTES) {
        const QByteArray data = f.readAll();
        const char brk = line_break_in(data);
        // A last line without a closing break is still a line.
        return data.count(brk) + (!data.isEmpty() && !data.endsWith(brk) ? 1 : 0);
    }
    const QByteArray head = f.read(2 * ESTIMATE_BLOCK_BYTES);
    const char brk = line_break_in(head);
    // Without a break in the head, lastIndexOf gives -1, so this becomes 0 and the whole file is
    // left to the sampling.
    const qint64 head_end = head.lastIndexOf(brk) + 1;
    const qint64 head_lines = head.count(brk);
    const qint64 rest = file_size - head_end;
    qint64 spans = 0, lines = 0;
    for (int i = 0; i < ESTIMATE_BLOCKS; ++i) {
        // The middle of stretch i of 16 lies at (2i + 1)/32 of the rest: 1/32 for the first, 31/32
        // for the last. The block is centred there, then kept between the end of the head and the
        // last full block of the file.
        const qint64 middle = head_end + rest * (2 * i + 1) / (2 * ESTIMATE_BLOCKS);
        if (!f.seek(std::min(std::max(head_end, middle - ESTIMATE_BLOCK_BYTES / 2),
                             file_size - ESTIMATE_BLOCK_BYTES)))
            continue;
        const QByteArray block = f.read(ESTIMATE_BLOCK_BYTES);
        const qsizetype first = block.indexOf(brk), last = block.lastIndexOf(brk);
        if (first < 0 || last == first)
            continue; // a line longer than the block: no span to measure
        // From the first break to the last lie only whole lines. Breaks at offsets 10, 30 and 50
        // add 40 bytes and 2 lines, which is 20 bytes a line.
        spans += last - first;
        lines += block.mid(first + 1, last - first).count(brk);
    }
    if (spans == 0)
        return std::max<qint64>(1, head_lines);
    // Scales the sampled lines per byte to the rest: 1,000,000 bytes at 2 lines per 40 bytes add
    // 50,000 lines to the head's own count.
    return std::max<qint64>(1, head_lines +
                                   std::llround(double(rest) * double(lines) / double(spans)));
}

// `text` without its first `count` non-blank lines.
QString without_lead_lines(const QString& text, int count) {
    // With nothing to drop, the text keeps its blank lines and line breaks; otherwise blank lines
    // go and every break becomes `\n`.
    if (count <= 0)
        return text;
    QStringList lines =
        text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")), Qt::SkipEmptyParts);
    return lines.mid(count).join(QLatin1Char('\n'));
}
} // namespace

// Decides by name alone, without opening the file. The app's own type is matched with case, the
// other suffixes without.
bool LocalFile::can_app_open(const QString& file_path) {
    if (file_path.endsWith(CoreDef::APP_FILE_TYPE))
        return true;
    const QString suffix = QFileInfo(file_path).suffix().toLower();
    return TEXT_SUFFIXES.contains(suffix) || suffix == QLatin1String("json") ||
           suffix == QLatin1String("xlsx") || suffix == QLatin1String("parquet");
}

bool LocalFile::is_zip_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4);
    // A ZIP archive starts with a local file header, or with the end record when it is empty. A
    // file shorter than four bytes matches neither.
    return head == QByteArray("PK\x03\x04", 4) || head == QByteArray("PK\x05\x06", 4);
}

std::optional<QString> LocalFile::sniff_encoding(const QByteArray& head) {
    if (head.startsWith("\xEF\xBB\xBF"))
        return QStringLiteral("utf-8-sig");
    // The byte order marks are tested before the null byte check, because UTF-16 text normally
    // contains null bytes and would be taken for binary.
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
        return QStringLiteral("utf-16");
    if (head.contains('\0'))
        return std::nullopt;
    QStringDecoder dec(QStringDecoder::Utf8);
    // A cut multi-byte character at the end is not an error.
    QByteArray body = head;
    // A UTF-8 character has at most four bytes, so a cut one leaves at most three, all with the
    // high bit set. Whole characters removed here are only missing from the check, not from the
    // text.
    for (int i = 0; i < 3 && !body.isEmpty() && (static_cast<uchar>(body.back()) & 0x80); ++i)
        body.chop(1);
    (void)dec.decode(body);
    // Latin-1 gives every byte a meaning, so it is the fallback for whatever is not valid UTF-8.
    return dec.hasError() ? QStringLiteral("latin-1") : QStringLiteral("utf-8");
}

QChar LocalFile::sniff_delimiter(const QString& text, const QString& suffix) {
    return sniff_table(text, suffix).sep;
}

// Fills either preview_df or preview_text. estimated_rows stays unset where no count is at hand,
// as for workbooks and plain text previews.
FileReadStats LocalFile::get_file_read_stats(const QString& file_path) const {
    QFileInfo info(file_path);
    if (!info.exists() || info.isDir() || !info.isReadable())
        throw SystemError(QStringLiteral("Could not read ") + file_path);
    FileReadStats out;
    out.file_size = info.size();
    const QString suffix = info.suffix().toLower();
    if (file_path.endsWith(CoreDef::APP_FILE_TYPE)) {
        try {
            WsFile::Content c = WsFile::read(file_path);
            DataFramePtr df = c.frames.value(QStringLiteral("current"));
            // A worksheet without a "current" frame previews as an empty frame and gets no row
            // count.
            out.preview_df = df ? df->head(PREVIEW_ROWS) : DataFrame::empty_frame();
            if (df)
                out.estimated_rows = df->row_count();
        } catch (const Error& e) {
            throw SystemError(e.text);
        }
        return out;
    }
    if (suffix == QLatin1String("xlsx")) {
        // Shared, so a read abandoned at the bound writes into nothing of this frame.
        auto df = std::make_shared<DataFramePtr>();
        try {
            // The lambda holds its own copies of the path and the shared pointer, so it depends on
            // nothing in this call's stack.
            Engine::instance().run_interactive_owned([df, path = file_path.toStdString()] {
                *df = engine_py::snapshot_from_descriptor(
                    engine_py::glue().attr("describe_file")(path, "TOP", PREVIEW_ROWS));
            });
        } catch (const TimeoutError&) {
            // A timeout leaves with its own type, so callers can tell it from an unreadable file;
            // other errors become SystemError.
            throw;
        } catch (const Error& e) {
            throw SystemError(e.text);
        }
        out.preview_df = *df;
        return out;
    }
    QFile f(file_path);
    if (!f.open(QIODevice::ReadOnly))
        throw SystemError(QStringLiteral("Could not read %1: %2").arg(file_path, f.errorString()));
    const QByteArray head = f.read(PREVIEW_BYTES);
    if (suffix == QLatin1String("json")) {
        // A head shorter than the limit is already the whole file. Otherwise the rest is read too,
        // since a cut JSON document does not parse.
        QByteArray all = head.size() < PREVIEW_BYTES ? head : head + f.readAll();
        QJsonDocument doc = QJsonDocument::fromJson(all);
        if (doc.isArray()) {
            QStringList names;
            QList<QJsonObject> rows;
            for (const QJsonValue& v : doc.array()) {
                if (rows.size() >= PREVIEW_ROWS)
                    break;
                // An array element that is not an object turns into an empty one and gives a row
                // of missing cells.
                QJsonObject o = v.toObject();
                // Columns appear in the order their keys are first met, and QJsonObject lists keys
                // sorted: [{"b":1,"a":2},{"c":3}] gives a, b, c.
                for (const QString& k : o.keys())
                    if (!names.contains(k))
                        names << k;
                rows << o;
            }
            QList<ColumnPtr> cols;
            for (const QString& n : names) {
                std::vector<Cell> cells;
                for (const QJsonObject& o : rows) {
                    QJsonValue v = o.value(n);
                    // JSON has one number type, so whole values become integers (3.0 gives 3) and
                    // 3.5 stays a double. Null, nested arrays, nested objects and absent keys
                    // become missing cells.
                    cells.push_back(v.isDouble()   ? (v.toDouble() == std::floor(v.toDouble())
                                                          ? Cell::from_int(v.toInteger())
                                                          : Cell::from_double(v.toDouble()))
                                    : v.isString() ? Cell::from_text(v.toString())
                                    : v.isBool()   ? Cell::from_bool(v.toBool())
                                                   : Cell::missing(Cell::Na::NaN));
                }
                cols << Column::make_cells(n, std::move(cells));
            }
            out.preview_df = std::make_shared<const DataFrame>(cols, RowIndex{}, rows.size());
            // Counts every element of the array, not just the rows in the preview.
            out.estimated_rows = doc.array().size();
            return out;
        }
        // Anything but a top-level array, including JSON that does not parse, is shown as the text
        // of its first bytes.
        out.preview_text = QString::fromUtf8(head);
        return out;
    }
    std::optional<QString> enc = sniff_encoding(head);
    if (!enc)
        throw SystemError(QStringLiteral("The file does not look like text: ") + file_path);
    QString text;
    if (*enc == QLatin1String("utf-16")) {
        QStringDecoder dec(QStringDecoder::Utf16);
        text = dec.decode(head);
    } else if (*enc == QLatin1String("latin-1")) {
        text = QString::fromLatin1(head);
    } else {
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The mark's three bytes are skipped so they do not end up in the first column's name.
        text = dec.decode(*enc == QLatin1String("utf-8-sig") ? head.mid(3) : head);
    }
    if (!TEXT_SUFFIXES.contains(suffix)) {
        out.preview_text = text;
        return out;
    }
    // The last line may be cut by the preview size.
    if (head.size() == PREVIEW_BYTES) {
        qsizetype cut =
            std::max(text.lastIndexOf(QLatin1Char('\n')), text.lastIndexOf(QLatin1Char('\r')));
        // A single line longer than the preview has no break to cut at and is kept as it is.
        if (cut > 0)
            text = text.left(cut);
    }
    // Runs after the cut, since a half line would have too few fields and could upset the
    // agreement between lines.
    const TextTable table = sniff_table(text, suffix);
    text = without_lead_lines(text, table.lead_lines);
    DataFramePtr df = DataFrame::read_csv_text(text, {.sep = table.sep});
    out.preview_df = df->head(PREVIEW_ROWS);
    // A file read whole has an exact count. For a longer one the header is taken off the estimated
    // lines, and the result is never below the rows already parsed.
    out.estimated_rows = head.size() < PREVIEW_BYTES
                             ? df->row_count()
                             : std::max(df->row_count(), estimate_lines(f, info.size()) - 1);
    return out;
}

OPResult LocalFile::create_folder(const QString& path) {
    // An existing folder counts as success, so repeated calls are harmless; mkpath also creates
    // missing parents.
    if (QFileInfo(path).isDir())
        return OPResult({.success = true, .msg = QStringLiteral("Folder exists: ") + path});
    if (!QDir().mkpath(path))
        throw SystemError(QStringLiteral("Could not create folder ") + path);
    return OPResult({.success = true, .msg = QStringLiteral("Created folder ") + path});
}

// Keys are deleted in order and the first failure throws, so the keys before it are already gone
// by then.
OPResult LocalFile::delete_keys(const QStringList& keys, bool delete_sub_keys) {
    for (const QString& key : keys) {
        QFileInfo info(key);
        // exists() follows links and is false for one whose target is gone; the second test still
        // lets such a link be deleted.
        if (!info.exists() && !info.isSymLink())
            throw SystemError(QStringLiteral("Not found: ") + key);
        // A link to a folder goes to QFile::remove below, which removes the link and leaves the
        // folder's contents alone.
        if (info.isDir() && !info.isSymLink()) {
            QDir dir(key);
            // Hidden and system entries count as content, so a folder holding only a dot file is
            // not treated as empty.
            if (!dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                             QDir::System)) {
                if (!delete_sub_keys)
                    throw SystemError(QStringLiteral("Folder is not empty: ") + key);
                if (!dir.removeRecursively())
                    throw SystemError(QStringLiteral("Could not delete ") + key);
                continue;
            }
            if (!QDir().rmdir(key))
                throw SystemError(QStringLiteral("Could not delete ") + key);
        } else if (!QFile::remove(key)) {
            throw SystemError(QStringLiteral("Could not delete ") + key);
        }
    }
    return OPResult(
        {.success = true, .msg = QStringLiteral("Deleted %1 item(s)").arg(keys.size())});
}

} // namespace quorvancore
