// SPDX-License-Identifier: GPL-3.0-or-later
// How the writer cuts a frame into row groups by its width: wide rows make groups of at least
// 131,072 rows (other readers merge smaller ones), narrow ones are still cut for the cores,
// and every cell reads back where it was written.
#include "sdk/sources/parquet/parquet_reader.h"
#include "sdk/sources/parquet/parquet_writer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace quorvancore::parquet;

namespace {

// Column j's row i holds base[i + j]: each column borrows the same buffer at its own offset.
std::vector<int64_t> numbers(int64_t count) {
    std::vector<int64_t> v(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        v[size_t(i)] = i * 7 % 1000;
    return v;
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
            // 1,040 bytes a row: 128 MB would hold 129,055 rows; not cut for the cores either.
            {"wide", 130, 300'000, 0, {131'072, 131'072, 37'856}},
            {"wide, fewer rows than a group", 130, 5'000, 0, {5'000}},
            // A group of 131,072 rows would pass the bound: the 128 MB target stays.
            {"wide, past the bound", 130, 300'000, int64_t(64) << 20, {129'055, 129'055, 41'890}},
            // Eight columns: sixteen groups, so that the chunks go round the cores.
            {"narrow", 8, 300'000, 0, std::vector<int64_t>(16, 18'750)},
            // Twenty columns: seven groups make 140 chunks.
            {"twenty columns",
             20,
             300'000,
             0,
             {42'858, 42'858, 42'858, 42'858, 42'858, 42'858, 42'852}},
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
};

QTEST_GUILESS_MAIN(TestParquetGroups)
#include "test_parquet_groups.moc"
