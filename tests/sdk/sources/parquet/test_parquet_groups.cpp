// SPDX-License-Identifier: GPL-3.0-or-later
// How the writer cuts a frame into row groups: 122,880 rows, whatever the width (other readers
// merge smaller ones), fewer only where a group would pass its bound of bytes, and every cell
// reads back where it was written; a large chunk written a few pages at a time and read a run
// of pages per thread; a column's validity read where its caller keeps it.
#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/parquet/parquet_reader.h"
#include "sdk/sources/parquet/parquet_writer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

using namespace quorvancore::parquet;

namespace {

// Column j's row i holds base[i + j]: each column borrows the same buffer at its own offset.
std::vector<int64_t> numbers(int64_t count) {
    std::vector<int64_t> v(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        v[size_t(i)] = i * 7 % 1000;
    return v;
}

// A column of ints with gaps, its present values borrowed from `present`; its validity is the
// caller's to set.
WriteColumn optional_ints(const std::vector<int64_t>& present) {
    WriteColumn c;
    c.name = "n";
    c.type = c.values.type = Physical::INT64;
    c.values.width = 8;
    c.optional = true;
    c.borrowed = reinterpret_cast<const uint8_t*>(present.data());
    c.borrowed_count = present.size();
    return c;
}

} // namespace

class TestParquetGroups : public QObject {
    Q_OBJECT

private slots:
    void groups_follow_the_width_and_read_back() {
        struct Case {
            const char* name;
            int columns; // INT64 columns, eight bytes a row each
            int64_t rows;
            int64_t most_bytes; // 0: the default bound on a group
            std::vector<int64_t> groups;
        };
        const std::vector<Case> cases = {
            // 1,040 bytes a row: 128 MB would hold 129,055 rows, the bound 1,032,444. Groups of
            // 122,880 rows and the rest.
            {"wide", 130, 300'000, 0, {122'880, 122'880, 54'240}},
            {"wide, a group and a little more", 130, 130'000, 0, {122'880, 7'120}},
            {"wide, fewer rows than a group", 130, 5'000, 0, {5'000}},
            // 122,880 rows would pass a bound of 64 MiB: what the bound holds, 64,527 rows.
            {"wide, past the bound",
             130,
             300'000,
             int64_t(64) << 20,
             {64'527, 64'527, 64'527, 64'527, 41'892}},
            // Eight columns: not cut for the cores, as the reader cuts large chunks itself.
            {"narrow", 8, 300'000, 0, {122'880, 122'880, 54'240}},
            {"narrow, groups and a few rows", 8, 2 * 122'880 + 7, 0, {122'880, 122'880, 7}},
            {"narrow, one group", 8, 122'880, 0, {122'880}},
        };
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("g.parquet")).toStdString();
        for (const Case& k : cases) {
            const std::vector<int64_t> base = numbers(k.rows + k.columns);
            std::vector<WriteColumn> cols(size_t(k.columns));
            for (int j = 0; j < k.columns; ++j) {
                WriteColumn& c = cols[size_t(j)];
                c.name = "c" + std::to_string(j);
                c.type = Physical::INT64;
                c.values.type = Physical::INT64;
                c.values.width = 8;
                c.borrowed = reinterpret_cast<const uint8_t*>(base.data() + j);
                c.borrowed_count = size_t(k.rows);
            }
            WriteOptions o;
            if (k.most_bytes)
                o.row_group_most_bytes = k.most_bytes;
            write_file(path, cols, k.rows, o);

            ParquetFile f(path);
            std::vector<int64_t> groups;
            for (const RowGroup& g : f.meta().row_groups)
                groups.push_back(g.num_rows);
            QVERIFY2(groups == k.groups, k.name);
            // The first, a middle and the last column, every row.
            const std::vector<int> leaves = {0, k.columns / 2, k.columns - 1};
            const std::vector<ColumnData> got = f.read(leaves, f.row_groups_for(-1));
            for (size_t l = 0; l < leaves.size(); ++l) {
                QCOMPARE(got[l].values.size(), size_t(k.rows));
                QVERIFY2(std::memcmp(got[l].values.fixed.data(), base.data() + leaves[l],
                                     size_t(k.rows) * 8) == 0,
                         k.name);
            }
        }
    }

    void a_large_chunk_is_written_in_pieces_and_read_in_runs() {
        // One group of 600,000 rows: each chunk is megabytes, several pages, several pieces.
        constexpr int64_t rows = 600'000;
        std::vector<int64_t> ints(static_cast<size_t>(rows), 0);
        for (int64_t i = 0; i < rows; ++i)
            ints[size_t(i)] = i * 7 % 100'003;
        ints[size_t(rows / 2 + 11)] = 5'000'000; // the greatest in a middle piece
        ints[size_t(rows - 3)] = -4;             // the least in the last
        std::vector<WriteColumn> cols(3);
        WriteColumn& n = cols[0];
        n.name = "n";
        n.type = n.values.type = Physical::INT64;
        n.values.width = 8;
        n.borrowed = reinterpret_cast<const uint8_t*>(ints.data());
        n.borrowed_count = size_t(rows);
        // Floats with gaps that run across the pages' borders.
        WriteColumn& f = cols[1];
        f.name = "f";
        f.type = f.values.type = Physical::DOUBLE;
        f.values.width = 8;
        f.optional = true;
        std::vector<double> present;
        for (int64_t i = 0; i < rows; ++i) {
            const bool gap = i % 9 == 4 || (i / 1000) % 131 == 7;
            f.valid.push_back(gap ? 0 : 1);
            if (!gap)
                present.push_back(double(i) / 8);
        }
        f.values.fixed.resize(present.size() * 8);
        std::memcpy(f.values.fixed.data(), present.data(), f.values.fixed.size());
        // Distinct texts: plain pages, never a dictionary.
        WriteColumn& t = cols[2];
        t.name = "t";
        t.type = t.values.type = Physical::BYTE_ARRAY;
        t.values.width = 0;
        for (int64_t i = 0; i < rows; ++i) {
            const std::string x =
                i == rows - 5 ? std::string("!first") : "text " + std::to_string(i);
            append_bytes(t.values.bytes, x.data(), x.size());
            t.values.offsets.push_back(int64_t(t.values.bytes.size()));
        }
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("large.parquet")).toStdString();
        WriteOptions o;
        o.row_group_rows = rows;
        write_file(path, cols, rows, o);

        ParquetFile file(path);
        QCOMPARE(file.meta().row_groups.size(), size_t(1));
        const ColumnMeta& nm = *file.meta().row_groups[0].columns[0].meta;
        auto as_int = [](const std::optional<std::string>& s) {
            int64_t v = 0;
            if (s && s->size() == 8)
                std::memcpy(&v, s->data(), 8);
            return v;
        };
        // The chunk's extremes over all its pieces.
        QCOMPARE(as_int(nm.statistics.min_value), int64_t(-4));
        QCOMPARE(as_int(nm.statistics.max_value), int64_t(5'000'000));
        const ColumnMeta& tm = *file.meta().row_groups[0].columns[2].meta;
        QCOMPARE(tm.statistics.min_value.value_or(""), std::string("!first"));
        QCOMPARE(tm.statistics.max_value.value_or(""), std::string("text 99999"));
        QCOMPARE(file.meta().row_groups[0].columns[1].meta->statistics.null_count.value_or(-1),
                 rows - int64_t(present.size()));
        // Each chunk cut into runs that follow each other, all its rows among them.
        for (int leaf = 0; leaf < 3; ++leaf) {
            const auto runs = file.page_runs(0, leaf, int64_t(1) << 20);
            QVERIFY2(runs.size() >= 2, cols[size_t(leaf)].name.c_str());
            int64_t next = 0;
            for (const ParquetFile::PageRun& r : runs) {
                QCOMPARE(r.first_row, next);
                next += r.rows;
            }
            QCOMPARE(next, rows);
        }
        // Read on four threads, placed and not, every row where it was written.
        const std::vector<std::vector<Place>> placings = {
            {Place::VALUES, Place::SPREAD, Place::NONE}, {Place::NONE, Place::NONE, Place::NONE}};
        for (const std::vector<Place>& places : placings) {
            const std::vector<ColumnData> got = file.read({0, 1, 2}, {0}, 4, places);
            const bool placed = places[0] == Place::VALUES;
            const uint8_t* nv = placed ? got[0].placed.get() : got[0].values.fixed.data();
            QVERIFY(std::memcmp(nv, ints.data(), size_t(rows) * 8) == 0);
            if (placed) {
                const double* fv = reinterpret_cast<const double*>(got[1].placed.get());
                size_t k = 0;
                for (int64_t i = 0; i < rows; ++i)
                    if (f.valid[size_t(i)])
                        QCOMPARE(fv[i], present[k++]);
                    else
                        QVERIFY(std::isnan(fv[i]));
            } else {
                QCOMPARE(got[1].values.fixed, f.values.fixed);
                QCOMPARE(got[1].def.size(), size_t(rows));
                for (int64_t i = 0; i < rows; ++i)
                    QCOMPARE(int(got[1].def[size_t(i)]), int(f.valid[size_t(i)]));
            }
            const Values& tv = got[2].values;
            QCOMPARE(tv.size(), size_t(rows));
            QVERIFY(std::equal(tv.offsets.begin(), tv.offsets.end(), t.values.offsets.begin(),
                               t.values.offsets.end()));
            QVERIFY(std::equal(tv.bytes.begin(), tv.bytes.end(), t.values.bytes.begin(),
                               t.values.bytes.end()));
        }
    }

    void a_short_last_group_keeps_its_dictionary() {
        // 20,000 codes: a quarter of a whole group's 122,880 rows is 30,720, so its chunk goes
        // through a dictionary; the last group's 16,960 rows hold some 11,000 of them, more
        // than a quarter of its own rows, and are allowed the whole group's share.
        constexpr int64_t rows = 122'880 + 16'960;
        std::vector<WriteColumn> cols(1);
        WriteColumn& t = cols[0];
        t.name = "code";
        t.type = t.values.type = Physical::BYTE_ARRAY;
        t.values.width = 0;
        std::vector<std::string> want;
        for (int64_t i = 0; i < rows; ++i) {
            want.push_back("code " + std::to_string(i * 7919 % 20'000));
            append_bytes(t.values.bytes, want.back().data(), want.back().size());
            t.values.offsets.push_back(int64_t(t.values.bytes.size()));
        }
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("codes.parquet")).toStdString();
        write_file(path, cols, rows, WriteOptions());
        ParquetFile f(path);
        QCOMPARE(f.meta().row_groups.size(), size_t(2));
        QCOMPARE(f.meta().row_groups[1].num_rows, int64_t(16'960));
        for (const RowGroup& g : f.meta().row_groups)
            QVERIFY(g.columns[0].meta->dictionary_page_offset.has_value());
        // Read through the dictionaries alone, as a coded column's fast road takes it.
        std::vector<ColumnData> got = f.read({0}, f.row_groups_for(-1));
        QVERIFY(got[0].dict_mode);
        got[0].materialize();
        const Values& v = got[0].values;
        QCOMPARE(v.size(), size_t(rows));
        for (int64_t i = 0; i < rows; i += 997)
            QCOMPARE(
                std::string(reinterpret_cast<const char*>(v.bytes.data()) + v.offsets[size_t(i)],
                            size_t(v.offsets[size_t(i) + 1] - v.offsets[size_t(i)])),
                want[size_t(i)]);
    }

    void validity_read_where_the_caller_keeps_it() {
        // Validity as a byte a row, any byte but 0 a value: the writer's own copy or the
        // caller's bytes, over several pages and pieces.
        constexpr int64_t rows = 300'000;
        std::vector<uint8_t> bytes(size_t(rows), 0);
        std::vector<int64_t> present;
        for (int64_t i = 0; i < rows; ++i)
            if (i % 7 != 3 && (i / 5000) % 11 != 2) {
                bytes[size_t(i)] = uint8_t(i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 255);
                present.push_back(i * 3);
            }
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("v.parquet")).toStdString();
        for (const bool borrowed : {false, true}) {
            std::vector<WriteColumn> cols = {optional_ints(present)};
            WriteColumn& c = cols[0];
            if (borrowed) {
                c.borrowed_valid = bytes.data();
                c.borrowed_valid_count = bytes.size();
            } else {
                c.valid = bytes;
            }
            WriteOptions o;
            o.row_group_rows = rows;
            write_file(path, cols, rows, o);
            ParquetFile f(path);
            const std::vector<ColumnData> got = f.read({0}, {0});
            QCOMPARE(got[0].values.size(), present.size());
            QVERIFY(std::memcmp(got[0].values.fixed.data(), present.data(), present.size() * 8) ==
                    0);
            QCOMPARE(got[0].def.size(), size_t(rows));
            for (int64_t i = 0; i < rows; ++i)
                QCOMPARE(int(got[0].def[size_t(i)]), bytes[size_t(i)] ? 1 : 0);
        }
    }

    void values_other_than_the_rows_say_are_refused() {
        // Six rows with a value: four values are too few to read (past their end), eight too
        // many to place. Either is refused in a sentence and leaves no file.
        const std::vector<uint8_t> valid = {1, 0, 1, 1, 0, 1, 1, 1};
        for (const size_t count : {size_t(4), size_t(8)}) {
            const std::vector<int64_t> values(count, 5);
            std::vector<WriteColumn> cols = {optional_ints(values)};
            WriteColumn& c = cols[0];
            c.borrowed_valid = valid.data();
            c.borrowed_valid_count = valid.size();
            QTemporaryDir dir;
            const std::string path = dir.filePath(QStringLiteral("n.parquet")).toStdString();
            QString error;
            try {
                write_file(path, cols, int64_t(valid.size()), WriteOptions());
            } catch (const ParquetError& e) {
                error = QString::fromUtf8(e.what());
            }
            QCOMPARE(error,
                     QStringLiteral("A column to write has a number of values other than its "
                                    "rows say"));
            QVERIFY(!QFileInfo::exists(QString::fromStdString(path)));
        }
    }
};

QTEST_GUILESS_MAIN(TestParquetGroups)
#include "test_parquet_groups.moc"
