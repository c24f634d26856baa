// SPDX-License-Identifier: GPL-3.0-or-later
// The first rows a worksheet's grid shows while the engine loads a file: the same names, cell
// texts and alignment as the loaded frame's grid, for fixture files of every kind of column;
// none for files the load does not read natively; on a real page, the rows shown while the
// engine is held, then the loaded frame's model, and after a failed load the failure as it
// shows without them.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"
#include "support/qvn_test_gui.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/worksheet/worksheet_test_util.h"
#include "sdk/engine/engine.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/first_rows.h"
#include "sdk/sources/parquet/parquet_writer.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/grid_model.h"
#include "worksheet/provisional_grid.h"
#include "worksheet/worksheet_page.h"

#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

#include <functional>
#include <future>
#include <thread>

using namespace quorvan;
using namespace quorvancore;
using Probe = WorksheetPageProbe;

namespace {

// Every caption, then every cell's text and alignment of the first `rows` rows.
QStringList grid_texts(const QAbstractItemModel& m, int rows) {
    // The captions come first, then the cells row by row, so with 6 columns entry 6 is the cell at
    // row 0, column 0. The model must have at least that many rows.
    QStringList out;
    for (int c = 0; c < m.columnCount(); ++c)
        out << m.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < m.columnCount(); ++c) {
            const QModelIndex i = m.index(r, c);
            // Both values go in by one call to arg, so a cell text that itself contains "%2" is
            // left as it is. Two chained calls would replace it.
            out << QStringLiteral("%1|%2").arg(
                m.data(i, Qt::DisplayRole).toString(),
                QString::number(m.data(i, Qt::TextAlignmentRole).toInt()));
        }
    return out;
}

// Gives the path, or an empty string when the file cannot be opened or is written short. An
// existing file is replaced, and empty bytes count as success and leave an empty file;
// a_failed_load_takes_the_first_rows_away needs both.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// 500 rows: ids, prices with a gap every seventh row, a code, a sentence, some quoted with a
// separator inside, a date and a timestamp as text.
QByteArray long_table() {
    QByteArray out = "id,price,code,note,day,at\n";
    for (int i = 0; i < 500; ++i) {
        // Runs from -4000 in row 0 to 14463 in row 499, so the column has negative and positive
        // numbers.
        out += QByteArray::number(i * 37 - 4000) + ',';
        // The first gap is in row 3, then row 10 and so on, well within the rows shown first. Gaps
        // make the column one of decimals with missing values.
        out += (i % 7 == 3 ? QByteArray() : QByteArray::number(i * 1.125 + 0.01, 'g', 12)) + ',';
        out += "C" + QByteArray::number(i % 13) + ',';
        // Row 0 is written as "word 0, and ""more""" and reads as word 0, and "more", the text the
        // page test looks for. The comma inside must not start a new column.
        out += i % 5 == 0 ? QByteArray("\"word " + QByteArray::number(i) + ", and \"\"more\"\"\"")
                          : QByteArray("plain words " + QByteArray::number(i * i));
        out += ',';
        // Months run from 1 to 12 and days from 1 to 28, so each date exists in its month. Row 13,
        // for example, gives 2024-02-14.
        out += QStringLiteral("2024-%1-%2")
                   .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                   .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                   .toLatin1() +
               ',';
        // The hours run from 10 to 21, always two digits, so the times all have one form.
        out += "2024-01-01 " + QByteArray::number(10 + i % 12) + ":30:00\n";
    }
    return out;
}

// Whole numbers for 300 rows, then one decimal: the column is of decimals from the first row.
QByteArray decimals_late() {
    QByteArray out = "n,label\n";
    for (int i = 0; i < 300; ++i)
        out += QByteArray::number(i) + ",r" + QByteArray::number(i) + '\n';
    // This is row 300 counted from 0, well past the 200 rows shown first. To give the same texts
    // as the loaded frame, the first rows must already be typed as decimals.
    out += "2.5,last\n";
    return out;
}

// Whole numbers for 250 rows, then a text: the column is of texts, each number its own text.
QByteArray text_late() {
    QByteArray out = "code,v\n";
    // The trailing zero is what tells the cases apart: as a number 3.50 would lose it, as a text
    // it stays "3.50".
    for (int i = 0; i < 250; ++i)
        out += QByteArray::number(i % 9) + ".50," + QByteArray::number(i) + '\n';
    // One text in row 250 turns the whole code column into texts, the 200 rows shown first
    // included.
    out += "x9,1\n";
    return out;
}

namespace pq = quorvancore::parquet;

// One column for our Parquet writer: `cell(row, present)` gives a row's value (bytes, fixed
// width little-endian for numbers) and says whether it has one.
using PqCell = std::function<QByteArray(int row, bool* present)>;

// Calls the cell function once per row and packs the results. The validity list has an entry for
// every row, while the values hold only the rows that are present, so the two differ in length as
// soon as there is a gap.
pq::WriteColumn pq_column(const char* name, pq::Physical type, pq::Logical logical, int rows,
                          const PqCell& cell) {
    pq::WriteColumn c;
    c.name = name;
    c.type = type;
    c.logical = std::move(logical);
    c.values.type = type;
    // A width of zero marks values of varying length, which go into bytes with offsets. Any other
    // width sends them to the fixed buffer below, where each value has to bring just that many
    // bytes.
    c.values.width = pq::value_width(type, 0);
    std::vector<uint8_t> valid;
    for (int r = 0; r < rows; ++r) {
        bool present = true;
        const QByteArray v = cell(r, &present);
        valid.push_back(present);
        // One gap makes the column optional, and it stays so for the rest of the rows.
        c.optional = c.optional || !present;
        // The bytes a cell function returns for a missing row are dropped here, so the functions
        // below may compute a value in any case.
        if (!present)
            continue;
        if (c.values.width) {
            c.values.fixed.insert(c.values.fixed.end(), v.begin(), v.end());
        } else {
            c.values.bytes.insert(c.values.bytes.end(), v.begin(), v.end());
            // The end of the value just added: after "C0" and "C10" the offsets 2 and 5 have been
            // pushed.
            c.values.offsets.push_back(int64_t(c.values.bytes.size()));
        }
    }
    // A column without gaps stays required and gets no validity list.
    if (c.optional)
        c.valid = std::move(valid);
    return c;
}

// Takes the bytes as they lie in memory, so the result is little-endian on a little-endian
// machine. The template argument sets the width and must fit the physical type: int32_t for INT32,
// int64_t for INT64.
template <class T> QByteArray le(T v) {
    return QByteArray(reinterpret_cast<const char*>(&v), sizeof(T));
}

pq::Logical logical(const char* kind, int unit = 0, bool utc = false) {
    pq::Logical l;
    l.kind = kind;
    l.unit = unit;
    l.utc = utc;
    return l;
}

// An integer note narrower than its storage: the column small is declared as 16 bits but its
// values are still written as INT32.
pq::Logical integer(int bits) {
    pq::Logical l = logical("INTEGER");
    l.bit_width = bits;
    return l;
}

// Microseconds in a day: 24 times 3600 times 1,000,000.
constexpr qint64 US_DAY = 86'400'000'000LL;

// 500 rows in row groups of 150: whole numbers of 64 and 16 bits, floats with a gap every
// seventh row, texts with gaps and few distinct values (dictionary pages), texts of their own,
// truth values, dates and microsecond times with gaps.
std::vector<pq::WriteColumn> every_kind(int rows) {
    using P = pq::Physical;
    // Adapts a function of the row alone to the shape pq_column wants. The present flag is left
    // untouched and so stays true, which makes the column one without gaps. The function is copied
    // into the result, so nothing refers back to this scope.
    const auto always = [](auto f) { return [f](int r, bool*) { return QByteArray(f(r)); }; };
    return {
        pq_column("id", P::INT64, {}, rows,
                  always([](int r) { return le<int64_t>(r * 37 - 4000); })),
        pq_column("small", P::INT32, integer(16), rows,
                  always([](int r) { return le<int32_t>((r * 311) % 30000 - 15000); })),
        pq_column("price", P::DOUBLE, {}, rows,
                  [](int r, bool* ok) {
                      *ok = r % 7 != 3;
                      // Rows 3, 10, 17 and so on still return a number, but pq_column discards it
                      // because the flag is false.
                      return le<double>(r * 1.125 + 0.01);
                  }),
        pq_column("code", P::BYTE_ARRAY, logical("STRING"), rows,
                  [](int r, bool* ok) -> QByteArray {
                      *ok = r % 11 != 5;
                      // Only 13 different texts, C0 to C12, so values repeat often within a row
                      // group.
                      return QByteArray("C") + QByteArray::number(r % 13);
                  }),
        pq_column(
            "note", P::BYTE_ARRAY, logical("STRING"), rows, always([](int r) {
                // Row 3 gives 9 as its number, the text the page test expects in the Parquet case.
                // The umlaut takes two bytes in UTF-8, so lengths in bytes and in characters
                // differ.
                return QStringLiteral("J\u00fcrgen's note %1, \"quoted\"").arg(r * r).toUtf8();
            })),
        pq_column("ok", P::BOOLEAN, {}, rows,
                  always([](int r) { return QByteArray(1, char(r % 3 == 0)); })),
        pq_column("day", P::INT32, logical("DATE"), rows,
                  [](int r, bool* ok) {
                      *ok = r % 9 != 4;
                      // Days since 1970: 19700 is 2023-12-09, and each row moves on by three days.
                      return le<int32_t>(19'700 + r * 3);
                  }),
        pq_column("at", P::INT64, logical("TIMESTAMP", 2), rows,
                  [](int r, bool* ok) {
                      *ok = r % 13 != 6;
                      // Each row adds a day and 1.234567 seconds, so row 1 is 2023-12-10
                      // 00:00:01.234567. The fraction uses all six digits, and a loss of precision
                      // would show in the text.
                      return le<int64_t>((19'700LL + r) * US_DAY + r * 1'234'567LL);
                  }),
    };
}

// Whole numbers and truth values with no gap in the first row group and one in the third: the
// load makes the one floats and the other objects.
std::vector<pq::WriteColumn> late_gap(int rows) {
    return {pq_column("n", pq::Physical::INT64, {}, rows,
                      [](int r, bool* ok) {
                          *ok = r != 420;
                          return le<int64_t>(r * 1'000'003LL);
                      }),
            pq_column("flag", pq::Physical::BOOLEAN, {}, rows, [](int r, bool* ok) {
                *ok = r != 430;
                return QByteArray(1, char(r % 2));
            })};
}

QString write_parquet(const QTemporaryDir& dir, const QString& name,
                      const std::vector<pq::WriteColumn>& cols, int rows,
                      std::vector<std::pair<std::string, std::string>> key_values = {}) {
    pq::WriteOptions o;
    // Small enough that the 200 rows shown first cross from one row group into the next.
    o.row_group_rows = 150;
    o.key_values = std::move(key_values);
    const QString path = dir.filePath(name);
    pq::write_file(path.toStdString(), cols, rows, o);
    return path;
}

// The Parquet fixtures a test writes, by name.
QString parquet_fixture(const QTemporaryDir& dir, const QString& which) {
    using P = pq::Physical;
    // A file with a single column of 40 rows, so that the one type in question is all that can
    // decide the outcome.
    const auto one = [](const char* name, P type, pq::Logical l, PqCell cell) {
        return std::vector<pq::WriteColumn>{pq_column(name, type, std::move(l), 40, cell)};
    };
    if (which == "every kind")
        return write_parquet(dir, "kinds.parquet", every_kind(500), 500);
    if (which == "late gap")
        return write_parquet(dir, "gap.parquet", late_gap(500), 500);
    // Row 30 is 200,000 days after 1970, in the 26th century. Nanoseconds in 64 bits reach only
    // about 106,751 days, into the year 2262, so datetime64[ns] cannot hold it.
    if (which == "far date")
        return write_parquet(dir, "far.parquet",
                             one("d", P::INT32, logical("DATE"),
                                 [](int r, bool*) { return le<int32_t>(r == 30 ? 200'000 : r); }),
                             40);
    // The same microsecond unit as the column at in every_kind. The difference is the flag for
    // times adjusted to UTC.
    if (which == "utc times")
        return write_parquet(dir, "utc.parquet",
                             one("t", P::INT64, logical("TIMESTAMP", 2, true),
                                 [](int r, bool*) { return le<int64_t>(r * US_DAY); }),
                             40);
    if (which == "float32")
        return write_parquet(
            dir, "f32.parquet",
            one("f", P::FLOAT, {}, [](int r, bool*) { return le<float>(float(r) / 3.0f); }), 40);
    // The same columns as "every kind", which do give first rows. Here the note in the file's
    // metadata asks for another dtype for id, and that alone must rule them out.
    if (which == "noted types")
        return write_parquet(dir, "noted.parquet", every_kind(40), 40,
                             {{"quorvan.dtypes", R"({"id": "Int64"})"}});
    // An empty result means that the name is not a fixture. Callers then take it as the name of an
    // ordinary file.
    return {};
}

// The worksheet's frame after a load of `path` with that sampling, or null.
std::shared_ptr<Worksheet> loaded(const QString& path, const std::optional<QString>& method,
                                  std::optional<qint64> size) {
    // Loads the whole file through the manager, as the reference that the first rows are compared
    // with. The caller gets the worksheet itself, and null when the load reports a failure.
    auto wsm = std::make_shared<WorksheetManager>();
    OPResult r;
    // The result is written through a reference and read right after, so this relies on in_job
    // returning only when the job is done.
    qvn_test::in_job(
        [&] { r = wsm->load(std::make_shared<LocalFileConnConf>(path, method, size)); });
    return r.success() ? wsm->ws() : nullptr;
}

} // namespace

class TestProvisionalGrid : public QObject, qvn_test::WorksheetPageFixture {
    Q_OBJECT

    // Holds the engine (its Python lock) on a thread of its own until the promise is kept.
    struct EngineHold {
        // The two promises run in opposite directions: held tells the constructor that the engine
        // is taken, release tells the thread to give it back.
        std::promise<void> release;
        std::promise<void> held;
        std::thread thread;
        EngineHold() {
            thread = std::thread([this] {
                Engine::instance().run([this] {
                    // Signalled from inside the engine call, so it proves that the engine is
                    // occupied and not just that the thread has started.
                    held.set_value();
                    release.get_future().wait();
                });
            });
            // Without this wait the page could be opened before the thread has got hold of the
            // engine, and the load could finish first.
            held.get_future().wait();
        }
        void let_go() {
            // After the join the thread is no longer joinable, so a second call does nothing.
            // Setting the promise twice would throw, and the destructor does call this again after
            // a test has let go by itself.
            if (thread.joinable()) {
                release.set_value();
                thread.join();
            }
        }
        // Covers a test that returns early at a failed check: the engine is freed for the tests
        // that follow, and the thread is joined, as destroying a running std::thread would end the
        // program.
        ~EngineHold() { let_go(); }
    };

    // Opens a page on the file and hands back a pointer that does not own it, since the keeper
    // takes the page over. The spy passes to the caller, who must delete it. It exists before open
    // is called, so that even a load that ends at once is counted.
    WorksheetPage* open_held(const QString& path, QSignalSpy** done) {
        auto page =
            keeper().create_worksheet_page({.conn_conf = std::make_shared<LocalFileConnConf>(path),
                                            .tab_name = QStringLiteral("first")});
        // Taken before the move below, after which page is empty.
        WorksheetPage* raw = page.get();
        *done = new QSignalSpy(raw, &WorksheetPage::load_finished);
        raw->open();
        keeper().add_tab(std::unique_ptr<Tab>(std::move(page)));
        return raw;
    }

private Q_SLOTS:
    void initTestCase() {
        // The engine is started once for all tests, so EngineHold and the loads find it running
        // and no start falls into a timed wait.
        qvn_test::in_job([] { Engine::instance().ensure_started(); });
    }
    // Every test, and every data row, gets a fresh window, which cleanup closes again, so no page
    // is carried over.
    void init() { start_window(true); }
    void cleanup() { close_window(); }

    void first_rows_show_the_loaded_texts_data() {
        QTest::addColumn<QString>("path");
        // Written to `path` in a fresh folder when set; a Parquet fixture's name is written too.
        QTest::addColumn<QByteArray>("bytes");
        // Empty means that no sampling method is passed at all.
        QTest::addColumn<QString>("method");
        QTest::addColumn<qint64>("size"); // 0: none
        // Minus one stands for a number worked out from the loaded frame: its row count, but at
        // most 200.
        QTest::addColumn<int>("rows");    // rows shown first
        const QString data = qvn_test::data_dir(QStringLiteral("sdk/data"));
        QTest::newRow("ints, decimals with gaps, truth values, dates")
            << data + "/basic.csv" << QByteArray() << QString() << qint64(0) << 3;
        QTest::newRow("quoted texts, a line break inside quotes")
            << data + "/quoted.csv" << QByteArray() << QString() << qint64(0) << 2;
        QTest::newRow("latin-1") << data + "/latin1.csv" << QByteArray() << QString() << qint64(0)
                                 << 2;
        QTest::newRow("semicolons")
            << data + "/semicolon.csv" << QByteArray() << QString() << qint64(0) << 2;
        QTest::newRow("decimal commas") << data + "/loading/semicolon_decimal_comma.csv"
                                        << QByteArray() << QString() << qint64(0) << 3;
        QTest::newRow("no header")
            << data + "/no_header.csv" << QByteArray() << QString() << qint64(0) << 3;
        QTest::newRow("data on the first line")
            << data + "/loading/data_first_line.csv" << QByteArray() << QString() << qint64(0) << 3;
        QTest::newRow("years as names")
            << data + "/loading/year_columns.csv" << QByteArray() << QString() << qint64(0) << 3;
        QTest::newRow("no final line break")
            << data + "/no_final_newline.csv" << QByteArray() << QString() << qint64(0) << 2;
        QTest::newRow("tabs") << data + "/tabbed.tsv" << QByteArray() << QString() << qint64(0)
                              << -1;
        QTest::newRow("tabs in a text file")
            << data + "/loading/tab_separated.txt" << QByteArray() << QString() << qint64(0) << -1;
        QTest::newRow("500 rows of every kind")
            << "long.csv" << long_table() << QString() << qint64(0) << 200;
        // The sample is smaller than the usual 200 rows, so the first rows must stop at 7 as well
        // and not show rows the load leaves out.
        QTest::newRow("500 rows, a top sample of 7")
            << "long.csv" << long_table() << "TOP" << qint64(7) << 7;
        // With "ALL" the size of 20 has no say: 200 rows are still expected first.
        QTest::newRow("500 rows, all of them")
            << "long.csv" << long_table() << "ALL" << qint64(20) << 200;
        QTest::newRow("a decimal past the rows shown")
            << "late.csv" << decimals_late() << QString() << qint64(0) << 200;
        QTest::newRow("a text past the rows shown")
            << "text.csv" << text_late() << QString() << qint64(0) << 200;
        // The names line has an empty second name, and the second data row an empty field below
        // it. The mark at the start must not become part of the first name, and the long decimal
        // and 1e300 test how extreme numbers are written.
        QTest::newRow("a byte order mark, CRLF, a 17-digit decimal, an unnamed column")
            << "bom.csv"
            << QByteArray("\xEF\xBB\xBFname,,v\r\nJ\xC3\xBCrgen,1,0.12345678901234567\r\n"
                          "\"Ann \"\"A\"\"\",,1e300\r\n")
            << QString() << qint64(0) << 2;
        // The gap stands between two truth values spelled differently, True and FALSE, while the
        // second column has quotes around plain numbers.
        QTest::newRow("truth values with a gap, quoted numbers")
            << "flags.csv" << QByteArray("ok,q\nTrue,\"12\"\n,\"7\"\nFALSE,\"3\"\n") << QString()
            << qint64(0) << 3;
        QTest::newRow("parquet of every kind, several row groups")
            << "every kind" << QByteArray() << QString() << qint64(0) << 200;
        QTest::newRow("parquet of every kind, a top sample of 7")
            << "every kind" << QByteArray() << "TOP" << qint64(7) << 7;
        QTest::newRow("parquet of every kind, all rows")
            << "every kind" << QByteArray() << "ALL" << qint64(20) << 200;
        // The 200 rows shown have no gap, yet their texts must already be those of floats and
        // objects, because the load sees the gaps in rows 420 and 430.
        QTest::newRow("parquet, a gap in a later row group")
            << "late gap" << QByteArray() << QString() << qint64(0) << 200;
        // The counterpart: the top 160 rows end in the second row group, and the gaps lie in the
        // third. The first rows must match what the load makes of the sample, not of the whole
        // file.
        QTest::newRow("parquet, a gap past the row groups a top sample reads")
            << "late gap" << QByteArray() << "TOP" << qint64(160) << 160;
    }
    void first_rows_show_the_loaded_texts() {
        QFETCH(QString, path);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, method);
        QFETCH(qint64, size);
        QFETCH(int, rows);
        QTemporaryDir tmp;
        // Three sources share the path column. With bytes, it names a file to write; a known
        // fixture name is replaced by the path of the file written for it; anything else is
        // already the path of a data file.
        if (!bytes.isEmpty())
            path = write_file(tmp, path, bytes);
        else if (const QString written = parquet_fixture(tmp, path); !written.isEmpty())
            path = written;
        // Also catches a write that failed, as write_file then gives an empty path.
        QVERIFY(QFileInfo::exists(path));
        const std::optional<QString> m = method.isEmpty() ? std::nullopt : std::optional(method);
        const std::optional<qint64> n = size ? std::optional(size) : std::nullopt;
        const DataFramePtr first = FirstRows::read(path, m, n);
        const auto ws = loaded(path, m, n);
        // The load is checked before the first rows, so a file that does not load at all is
        // reported as that.
        QVERIFY(ws && ws->df());
        QVERIFY2(first, "no first rows");
        // The 200 is the most rows that are shown first, whatever the length of the file.
        const int expected = rows < 0 ? int(std::min<qint64>(200, ws->df()->row_count())) : rows;
        QCOMPARE(first->row_count(), expected);
        // The first rows go through a model over a bare frame, the loaded ones through a model
        // over a worksheet. Comparing what the models answer, not the frames, covers dtype,
        // formatting and alignment together.
        QVNTM shown(nullptr, first);
        QVNTM final(ws);
        // Compared before the texts, since a differing column count would shift every entry and
        // make the lists hard to read.
        QCOMPARE(shown.columnCount(), final.columnCount());
        QCOMPARE(grid_texts(shown, expected), grid_texts(final, expected));
    }

    // Files laid out in ways the loader settles by other rules: first rows, where any come,
    // are the loaded frame's.
    void any_first_rows_are_the_loaded_ones_data() {
        QTest::addColumn<QString>("file");
        for (const char* f : {"loading/title_line.csv", "loading/count_line.csv",
                              "loading/labelled_rows.csv", "loading/wider_row.csv",
                              "loading/year_columns_only.csv", "junk.csv", "cr_endings.csv"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }
    void any_first_rows_are_the_loaded_ones() {
        QFETCH(QString, file);
        const QString path = qvn_test::data_dir(QStringLiteral("sdk/data")) + "/" + file;
        QVERIFY(QFileInfo::exists(path));
        const DataFramePtr first = FirstRows::read(path, std::nullopt, std::nullopt);
        const auto ws = loaded(path, std::nullopt, std::nullopt);
        // The check is conditional: for these layouts it is allowed to show nothing first, but
        // rows that do come must agree with the load.
        if (!first || !ws)
            return; // nothing shown first, or a failure that takes the rows away
        QVNTM shown(nullptr, first);
        QVNTM final(ws);
        QCOMPARE(shown.columnCount(), final.columnCount());
        // The rows shown must also be complete: the whole file when it is short, otherwise 200.
        QCOMPARE(first->row_count(), std::min<qint64>(200, ws->df()->row_count()));
        QCOMPARE(grid_texts(shown, int(first->row_count())),
                 grid_texts(final, int(first->row_count())));
    }

    // Nothing changes where the load does not read the file natively from its start.
    void files_the_load_leaves_to_pandas_show_nothing_data() {
        // A fixture name, or a path relative to the data folder.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("method");
        QTest::newRow("utf-16") << "utf16.csv" << QString();
        QTest::newRow("repeated names") << "dup_headers.csv" << QString();
        QTest::newRow("carriage returns alone") << "cr_endings.csv" << QString();
        QTest::newRow("json records") << "records.json" << QString();
        QTest::newRow("parquet") << "table.parquet" << QString();
        // Parquet columns whose pandas form is not followed: no first rows at all.
        QTest::newRow("parquet, a date past datetime64") << "far date" << QString();
        QTest::newRow("parquet, times adjusted to UTC") << "utc times" << QString();
        QTest::newRow("parquet, float32") << "float32" << QString();
        QTest::newRow("parquet, our writer's note of types") << "noted types" << QString();
        QTest::newRow("parquet, nested")
            << "../../sources/parquet/data/repeated_no_annotation.parquet" << QString();
        QTest::newRow("parquet, int96 times")
            << "../../sources/parquet/data/int96_from_spark.parquet" << QString();
        // The very file that gives first rows without a method or with "TOP". Rows from the end
        // cannot be known from the start of the file.
        QTest::newRow("parquet, bottom sample") << "every kind"
                                                << "BOTTOM";
        QTest::newRow("bottom sample") << "basic.csv"
                                       << "BOTTOM";
        QTest::newRow("random sample") << "basic.csv"
                                       << "RANDOM";
    }
    void files_the_load_leaves_to_pandas_show_nothing() {
        QFETCH(QString, file);
        QFETCH(QString, method);
        QTemporaryDir tmp;
        QString path = parquet_fixture(tmp, file);
        // No fixture has this name, so it is a file of the data folder.
        if (path.isEmpty())
            path = qvn_test::data_dir(QStringLiteral("sdk/data")) + "/" + file;
        QVERIFY(QFileInfo::exists(path));
        const std::optional<QString> m = method.isEmpty() ? std::nullopt : std::optional(method);
        // The size of 2 goes along only with a method, so the rows without one test a plain load
        // and are not turned away because of the size.
        QVERIFY(!FirstRows::read(path, m, method.isEmpty() ? std::nullopt : std::optional(2LL)));
    }

    // With the engine held, the page shows the file's first rows; once it lets go, the loaded
    // frame's model takes their place with the same texts.
    void a_page_shows_the_first_rows_before_the_engine_frame_data() {
        QTest::addColumn<QString>("file"); // long.csv, or a Parquet fixture's name
        QTest::addColumn<int>("column");   // the note column
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("note"); // its text in that row
        // Row 0 is one of the quoted texts, so the expected note has the comma inside and the
        // doubled quotes reduced to one.
        QTest::newRow("csv") << "long.csv" << 3 << 0 << QStringLiteral("word 0, and \"more\"");
        // In this file the note is the fifth column, after id, small, price and code, and row 3
        // gives 3 times 3.
        QTest::newRow("parquet") << "every kind" << 4 << 3
                                 << QStringLiteral("J\u00fcrgen's note 9, \"quoted\"");
    }
    void a_page_shows_the_first_rows_before_the_engine_frame() {
        QFETCH(QString, file);
        QFETCH(int, column);
        QFETCH(int, row);
        QFETCH(QString, note);
        const QString path = file == QLatin1String("long.csv") ? write_file(dir, file, long_table())
                                                               : parquet_fixture(dir, file);
        QSignalSpy* done = nullptr;
        // Must come before the page is opened. Otherwise the load could finish before the first
        // rows are looked at.
        auto hold = std::make_unique<EngineHold>();
        WorksheetPage* page = open_held(path, &done);
        std::unique_ptr<QSignalSpy> own(done);
        // The grid is found as a child object of the page, which also owns it, so it is not
        // deleted here.
        auto* provisional = page->findChild<ProvisionalGrid*>();
        QVERIFY(provisional);
        QTRY_VERIFY_WITH_TIMEOUT(provisional->shown(), ws_test::kEnd);
        // No finished signal and a page that is not ready: the rows on the screen are provisional
        // and must not be taken for the end of the load.
        QCOMPARE(done->size(), 0);
        QVERIFY(!page->ready());
        QCOMPARE(page->table_view->model(), provisional->model());
        QVERIFY(page->table_view->isVisible());
        // The file has 500 rows, of which the first 200 are shown.
        QCOMPARE(provisional->model()->rowCount(), 200);
        QCOMPARE(provisional->model()->headerData(column, Qt::Horizontal).toString(),
                 QStringLiteral("note"));
        QCOMPARE(provisional->model()->data(provisional->model()->index(row, column)).toString(),
                 note);
        QLabel* status = Probe::tab_is_busy_label(*page);
        QVERIFY(status->isVisible());
        QVERIFY2(status->text().contains(QStringLiteral("the rest is loading")),
                 qPrintable(status->text()));
        // Copied while the provisional model is still in use, to be compared with the loaded grid
        // after the switch.
        const QStringList first_texts = grid_texts(*provisional->model(), 200);
        // A click on the first rows reaches nothing of the page.
        QTest::mouseClick(page->table_view->viewport(), Qt::LeftButton, {},
                          page->table_view->visualRect(provisional->model()->index(1, 1)).center());
        QCOMPARE(page->table_view->selectionModel()->selectedIndexes().size(), 0);
        // From here on the load can go through. Everything checked above had to come about without
        // the engine.
        hold->let_go();
        QTRY_COMPARE_WITH_TIMEOUT(done->size(), 1, ws_test::kEnd);
        QCOMPARE(done->first().first().toBool(), true);
        QVERIFY(!provisional->shown());
        QVERIFY(page->grid_model);
        // The view must have changed to the page's own model, not just have the same rows in the
        // old one.
        QCOMPARE(page->table_view->model(), page->grid_model.get());
        QVERIFY(page->table_view->isVisible());
        QVERIFY(status->isHidden());
        // The switch must not be visible in the rows already shown: captions, texts and alignment
        // stay the same.
        QCOMPARE(grid_texts(*page->grid_model, 200), first_texts);
    }

    // A load that fails after the first rows were shown shows the failure as it shows without
    // them, and the rows go.
    void a_failed_load_takes_the_first_rows_away() {
        const QString path = dir.filePath(QStringLiteral("gone.csv"));
        // An empty file makes the load fail. The engine is not held for this first page, so its
        // message is the reference for how a failure looks without first rows.
        QVERIFY(!write_file(dir, QStringLiteral("gone.csv"), QByteArray()).isEmpty());
        QSignalSpy* plain_done = nullptr;
        WorksheetPage* plain = open_held(path, &plain_done);
        std::unique_ptr<QSignalSpy> own_plain(plain_done);
        QTRY_COMPARE_WITH_TIMEOUT(plain_done->size(), 1, ws_test::kEnd);
        QCOMPARE(plain_done->first().first().toBool(), false);
        // Kept as a string, to be compared with the label of the second page.
        const QString failure = Probe::tab_is_busy_label(*plain)->text();
        QVERIFY(!failure.isEmpty());

        // The same path is used again, so a message that mentions the file would still be equal
        // for both pages.
        QVERIFY(!write_file(dir, QStringLiteral("gone.csv"), long_table()).isEmpty());
        QSignalSpy* done = nullptr;
        auto hold = std::make_unique<EngineHold>();
        WorksheetPage* page = open_held(path, &done);
        std::unique_ptr<QSignalSpy> own(done);
        auto* provisional = page->findChild<ProvisionalGrid*>();
        // The rows must be on the screen before the file is emptied, or there would be nothing for
        // the failure to take away.
        QTRY_VERIFY_WITH_TIMEOUT(provisional->shown(), ws_test::kEnd);
        // Emptied before the engine reads it.
        QVERIFY(!write_file(dir, QStringLiteral("gone.csv"), QByteArray()).isEmpty());
        // The file was emptied while the engine was still held, so the load meets the empty file
        // although the first rows came from the full one.
        hold->let_go();
        QTRY_COMPARE_WITH_TIMEOUT(done->size(), 1, ws_test::kEnd);
        QCOMPARE(done->first().first().toBool(), false);
        QVERIFY(!provisional->shown());
        QLabel* status = Probe::tab_is_busy_label(*page);
        // Equal text means that the first rows leave no trace in the failure, such as a remainder
        // of the loading message.
        QCOMPARE(status->text(), failure);
        QVERIFY(status->isVisible());
        QVERIFY(page->table_view->isHidden());
        // The view may have no model at all or one without rows. Either way nothing of the 200
        // rows is left behind the hidden table.
        QVERIFY(!page->table_view->model() || page->table_view->model()->rowCount() == 0);
    }
};

QVN_TEST_MAIN(TestProvisionalGrid)
#include "test_provisional_grid.moc"
