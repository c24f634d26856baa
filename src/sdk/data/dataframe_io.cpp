// SPDX-License-Identifier: GPL-3.0-or-later
// Delimited text in and out of snapshots: the writer the exports use and the small reader for
// clipboard and preview text.
#include "sdk/data/dataframe.h"

#include "sdk/core/core_def.h"

#include <QHash>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <limits>

namespace quorvancore {

namespace {

// Writes a frame out as delimited text and builds a frame from such text. On the way out
// to_delimited does the work for both formats and passes names and cell texts through quote_field.
// On the way in read_csv_text splits the text with parse_delimited, settles the column names, lets
// infer_column pick one type per column and, if asked, drops empty columns and rows. Writer and
// reader must keep the same quoting rule: a field holding a separator, quote or line break is
// wrapped in quotes and its inner quotes are doubled, so a"b travels as "a""b".
QString quote_field(const QString& v, QChar sep) {
    if (v.contains(sep) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\n')) ||
        v.contains(QLatin1Char('\r'))) {
        QString q = v;
        q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + q + QLatin1Char('"');
    }
    return v;
}

} // namespace

// The row index is not written. A missing cell leaves nothing between its separators, and so does
// an empty text, so read_csv_text takes both for missing.
QString DataFrame::to_delimited(QChar sep, bool header) const {
    QString out;
    if (header) {
        QStringList names;
        for (const ColumnPtr& c : cols_)
            names << quote_field(c->name, sep);
        out += names.join(sep) + QLatin1Char('\n');
    }
    for (qint64 r = 0; r < rows_; ++r) {
        for (int c = 0; c < cols_.size(); ++c) {
            if (c)
                out += sep;
            const Column& col = *cols_[c];
            if (!col.is_missing(r))
                out += quote_field(col.text(r), sep);
        }
        out += QLatin1Char('\n');
    }
    return out;
}

QString DataFrame::to_tsv(const TsvOptions& options) const {
    return to_delimited(QLatin1Char('\t'), options.header);
}

void DataFrame::to_csv(const QString& path) const {
    // QSaveFile writes to a temporary file and moves it into place in commit(), so a failure
    // halfway leaves an existing file at path as it was. Write errors surface at commit() too.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw SystemError(QStringLiteral("Could not write %1: %2").arg(path, f.errorString()));
    f.write(to_delimited(QLatin1Char(','), true).toUtf8());
    if (!f.commit())
        throw SystemError(QStringLiteral("Could not write %1: %2").arg(path, f.errorString()));
}

namespace {

// A one-pass state machine over the characters. Inside quotes separators and line breaks are plain
// text, and a quote that is never closed takes the rest of the text into its field. Rows may
// differ in length; read_csv_text evens them out.
QList<QStringList> parse_delimited(const QString& text, QChar sep) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool in_quotes = false, field_started = false;
    const qsizetype n = text.size();
    auto end_field = [&] {
        row << field;
        field.clear();
        field_started = false;
    };
    auto end_row = [&] {
        end_field();
        rows << row;
        row.clear();
    };
    for (qsizetype i = 0; i < n; ++i) {
        QChar ch = text[i];
        if (in_quotes) {
            if (ch == QLatin1Char('"')) {
                // A doubled quote stands for one quote character and the second is skipped; a
                // single one ends the quoted part.
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    field += ch;
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                field += ch;
            }
        } else if (ch == QLatin1Char('"') && !field_started) {
            // A quote opens a quoted part only as the first character of a field. In 5"x the quote
            // is ordinary text, because the 5 has already set field_started.
            in_quotes = true;
            field_started = true;
        } else if (ch == sep) {
            end_field();
        } else if (ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) {
            // CR LF counts as one line end; a lone CR or LF ends a row as well.
            if (ch == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            end_row();
        } else {
            field += ch;
            field_started = true;
        }
    }
    // Takes in a last row that has no line end. After "a," the field is empty but row already
    // holds "a", so the row still gets its empty second field.
    if (field_started || !field.isEmpty() || !row.isEmpty())
        end_row();
    // Blank lines are no rows.
    rows.removeIf([](const QStringList& r) { return r.size() == 1 && r[0].isEmpty(); });
    return rows;
}

// The match is exact and case-sensitive, with no trimming: "NA" is missing, "na" and " NA" are
// text.
bool is_na_text(const QString& v) {
    static const QSet<QString> na = {QString(),
                                     QStringLiteral("NA"),
                                     QStringLiteral("NaN"),
                                     QStringLiteral("nan"),
                                     QStringLiteral("null"),
                                     QStringLiteral("NULL"),
                                     QStringLiteral("None"),
                                     QStringLiteral("N/A"),
                                     QStringLiteral("n/a"),
                                     QStringLiteral("<NA>"),
                                     QStringLiteral("#N/A")};
    return na.contains(v);
}

// Tries the types from narrow to wide in one pass, then builds the column in a second: integers,
// floats, booleans, and text as the fallback. Missing values do not rule out a type but can change
// how the column is stored.
ColumnPtr infer_column(const QString& name, const std::vector<QString>& raw) {
    bool all_int = true, all_num = true, all_bool = true, any_missing = false, any_value = false;
    for (const QString& v : raw) {
        if (is_na_text(v)) {
            any_missing = true;
            continue;
        }
        any_value = true;
        bool ok = false;
        if (all_int) {
            v.trimmed().toLongLong(&ok);
            all_int = ok;
        }
        // The float test starts with the first value that is no integer, as integers parse as
        // floats too. With "1" and "2.5", the second value clears all_int and is then tested here
        // in the same turn.
        if (all_num && !all_int) {
            v.trimmed().toDouble(&ok);
            all_num = ok;
        }
        if (all_bool) {
            all_bool = v == QLatin1String("True") || v == QLatin1String("False") ||
                       v == QLatin1String("TRUE") || v == QLatin1String("FALSE") ||
                       v == QLatin1String("true") || v == QLatin1String("false");
        }
    }
    const size_t n = raw.size();
    // With nothing but missing values all three flags are still true, so this case must be settled
    // before they are read.
    if (!any_value) {
        std::vector<double> f(n, std::numeric_limits<double>::quiet_NaN());
        return Column::make_float(name, std::move(f));
    }
    if (all_int && !any_missing) {
        std::vector<qint64> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = raw[i].trimmed().toLongLong();
        return Column::make_int(name, std::move(v));
    }
    // Integers with gaps land here too, because the missing cells need NaN: "1", "", "3" becomes
    // 1.0, NaN, 3.0.
    if (all_int || all_num) {
        std::vector<double> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = is_na_text(raw[i]) ? std::numeric_limits<double>::quiet_NaN()
                                      : raw[i].trimmed().toDouble();
        return Column::make_float(name, std::move(v));
    }
    if (all_bool && !any_missing) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = raw[i].compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        return Column::make_bool(name, std::move(v));
    }
    std::vector<Cell> cells(n);
    bool all_text = true;
    for (size_t i = 0; i < n; ++i) {
        if (is_na_text(raw[i])) {
            cells[i] = Cell::missing(Cell::Na::NaN);
        } else if (all_bool) {
            cells[i] =
                Cell::from_bool(raw[i].compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
            // Booleans with gaps are the one case that leaves all_text false and ends in a column
            // of mixed cells.
            all_text = false;
        } else {
            cells[i] = Cell::from_text(raw[i]);
        }
    }
    if (all_text) {
        std::vector<QString> texts(n);
        std::vector<uint8_t> valid(n, 1);
        for (size_t i = 0; i < n; ++i) {
            if (cells[i].is_missing())
                valid[i] = 0;
            else
                texts[i] = raw[i];
        }
        // An empty valid vector means that no row is missing.
        if (!any_missing)
            valid.clear();
        auto col =
            std::make_shared<Column>(*Column::make_text(name, std::move(texts), std::move(valid)));
        col->na_marker = Cell::Na::NaN;
        return col;
    }
    return Column::make_cells(name, std::move(cells));
}

} // namespace

// The widest row sets the number of columns, and shorter rows are filled up with missing values.
// An empty header name becomes "Unnamed: " and its position; without a header the names are just
// the positions.
DataFramePtr DataFrame::read_csv_text(const QString& text, const CsvReadOptions& options) {
    QList<QStringList> rows = parse_delimited(text, options.sep);
    QStringList header;
    qsizetype width = 0;
    for (const QStringList& r : rows)
        width = std::max(width, r.size());
    if (options.header && !rows.isEmpty()) {
        header = rows.takeFirst();
        width = std::max(width, header.size());
    }
    // Duplicated names get ".1", ".2" as pandas gives them.
    QStringList names;
    QHash<QString, int> used;
    for (qsizetype j = 0; j < width; ++j) {
        QString n =
            j < header.size() && !header[j].isEmpty()
                ? header[j]
                : (options.header ? QStringLiteral("Unnamed: %1").arg(j) : QString::number(j));
        QString unique = n;
        // used[n] holds the next suffix for n, and the loop goes on past suffixes already taken.
        // The names a, a, a give a, a.1, a.2.
        while (used.contains(unique))
            unique = n + QLatin1Char('.') + QString::number(used[n]++);
        used[unique] = 1;
        names << unique;
    }
    QList<ColumnPtr> cols;
    for (qsizetype j = 0; j < width; ++j) {
        std::vector<QString> raw;
        raw.reserve(static_cast<size_t>(rows.size()));
        for (const QStringList& r : rows)
            raw.push_back(j < r.size() ? r[j] : QString());
        cols << infer_column(names[j], raw);
    }
    auto df = std::make_shared<const DataFrame>(cols, RowIndex{}, static_cast<qint64>(rows.size()));
    if (!options.drop_empty)
        return df;
    QList<ColumnPtr> kept;
    for (const ColumnPtr& c : cols) {
        bool all_missing = true;
        for (qint64 r = 0; r < c->size() && all_missing; ++r)
            all_missing = c->is_missing(r);
        if (!all_missing)
            kept << c;
    }
    QList<qint64> keep_rows;
    for (qint64 r = 0; r < df->row_count(); ++r) {
        bool all_missing = true;
        // Dropped columns hold no values, so testing the kept ones is enough. If no column was
        // kept, no row is kept either.
        for (const ColumnPtr& c : kept)
            all_missing = all_missing && c->is_missing(r);
        if (!all_missing)
            keep_rows << r;
    }
    auto trimmed = std::make_shared<const DataFrame>(kept, RowIndex{}, df->row_count());
    QList<ColumnPtr> final_cols;
    std::vector<qint64> picked(keep_rows.begin(), keep_rows.end());
    for (const ColumnPtr& c : kept)
        final_cols << c->take(picked);
    return std::make_shared<const DataFrame>(final_cols, RowIndex{},
                                             static_cast<qint64>(picked.size()));
}

} // namespace quorvancore
