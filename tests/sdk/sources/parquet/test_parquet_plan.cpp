// SPDX-License-Identifier: GPL-3.0-or-later
// A read's plan from the footer's figures alone, without a thread: which chunks are cut into
// runs of pages, the parts in the order they are read (handed ones first, a group at a time,
// then the others group by group), each part's leaf and group, and the memory each asks for.
#include "sdk/sources/parquet/parquet_read_plan.h"

#include <QtTest>

#include <set>

using namespace quorvancore::parquet;

namespace {

constexpr int64_t MB = int64_t(1) << 20;

using Leaf = ReadPlan::Leaf;
using Chunk = ReadPlan::Chunk;
using Order = std::vector<std::pair<size_t, size_t>>; // (leaf, group) per part

// `leaves` leaves of `groups` groups of 10 rows, every chunk of `bytes` bytes.
std::vector<Chunk> even(size_t leaves, size_t groups, int64_t bytes) {
    return std::vector<Chunk>(leaves * groups, Chunk{bytes, 2 * bytes, 10});
}

// The (leaf, group) of each part in the order they are read.
Order read_order(const ReadPlan& p) {
    Order out;
    for (size_t t : p.order())
        out.emplace_back(p.leaf_of(t), p.group_of(t));
    return out;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Place>)
Q_DECLARE_METATYPE(Order)

class TestParquetPlan : public QObject {
    Q_OBJECT

private slots:
    void order_data() {
        QTest::addColumn<std::vector<Place>>("places");
        QTest::addColumn<Order>("expected");
        QTest::addColumn<int>("handed");
        QTest::newRow("none handed: group by group")
            << std::vector<Place>{Place::NONE, Place::VALUES, Place::DICT_ROWS}
            << Order{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}} << 0;
        QTest::newRow("the handed leaf's groups first")
            << std::vector<Place>{Place::NONE, Place::HANDED, Place::SPREAD}
            << Order{{1, 0}, {1, 1}, {0, 0}, {2, 0}, {0, 1}, {2, 1}} << 2;
        QTest::newRow("two handed leaves a group at a time")
            << std::vector<Place>{Place::HANDED, Place::NONE, Place::HANDED}
            << Order{{0, 0}, {2, 0}, {0, 1}, {2, 1}, {1, 0}, {1, 1}} << 4;
    }
    void order() {
        QFETCH(std::vector<Place>, places);
        QFETCH(Order, expected);
        QFETCH(int, handed);
        std::vector<Leaf> leaves;
        for (Place p : places)
            leaves.push_back({true, false, p});
        const ReadPlan plan(leaves, {10, 10}, even(3, 2, 1000), 4);
        QVERIFY(plan.large().empty()); // small chunks are read whole
        QCOMPARE(read_order(plan), expected);
        QCOMPARE(plan.handed(), size_t(handed));
        QCOMPARE(plan.starts(), (std::vector<int64_t>{0, 10, 20}));
    }

    // About four parts a thread, a megabyte at least: a chunk of twice that or more is cut,
    // none with one thread, and never a chunk of a repeated leaf.
    void large_chunks_data() {
        QTest::addColumn<unsigned>("threads");
        QTest::addColumn<bool>("flat");
        QTest::addColumn<int64_t>("target");
        QTest::addColumn<size_t>("cut");
        // 2 leaves x 2 groups of 64 MB: 256 MB in all.
        QTest::newRow("one thread") << 1u << true << int64_t(0) << size_t(0);
        QTest::newRow("four threads") << 4u << true << 16 * MB << size_t(4);
        QTest::newRow("thirty-two threads") << 32u << true << 2 * MB << size_t(4);
        QTest::newRow("two threads") << 2u << true << 32 * MB << size_t(4);
        QTest::newRow("repeated leaves") << 4u << false << 16 * MB << size_t(0);
    }
    void large_chunks() {
        QFETCH(unsigned, threads);
        QFETCH(bool, flat);
        QFETCH(int64_t, target);
        QFETCH(size_t, cut);
        const ReadPlan plan({{flat, false, Place::NONE}, {flat, false, Place::NONE}}, {10, 10},
                            even(2, 2, 64 * MB), threads);
        QCOMPARE(plan.run_bytes(), target);
        QCOMPARE(plan.large().size(), cut);
    }

    void a_chunk_in_runs() {
        // Leaf 0's chunk in group 1 cut into three runs: its parts follow one another in the
        // chunk's place, each of its leaf and group, the first one standing for its chunk.
        ReadPlan plan(
            {{true, true, Place::NONE}, {true, false, Place::VALUES}}, {10, 30},
            {Chunk{100, 300, 10}, Chunk{8 * MB, 20 * MB, 30}, Chunk{50, 50, 10}, Chunk{70, 70, 30}},
            8);
        QCOMPARE(plan.large(), (std::vector<size_t>{1}));
        std::vector<ParquetFile::PageRun> runs(3);
        for (int64_t r = 0; r < 3; ++r)
            runs[size_t(r)] = {16, 100 + r * MB, MB, 10, 10 * r, 2 * MB};
        plan.cut(1, runs);
        plan.plan();
        QCOMPARE(plan.parts().size(), size_t(6));
        QCOMPARE(plan.parts_of_leaf(0), (std::pair<size_t, size_t>(0, 4)));
        QCOMPARE(plan.parts_of_leaf(1), (std::pair<size_t, size_t>(4, 6)));
        QVERIFY(!plan.run(0));
        for (size_t t = 1; t < 4; ++t) {
            QCOMPARE(plan.leaf_of(t), size_t(0));
            QCOMPARE(plan.group_of(t), size_t(1));
            QCOMPARE(plan.chunk_first(t), t == 1);
            QCOMPARE(plan.run(t)->first_row, int64_t(10 * (t - 1)));
        }
        // Group 0's chunks, then group 1's (the runs in their order).
        QCOMPARE(plan.order(), (std::vector<size_t>{0, 4, 1, 2, 3, 5}));
        // A text part not placed asks for its bytes, its text unpacked and a word a value;
        // numbers placed for their bytes alone.
        QCOMPARE(plan.share(0), uint64_t(100 + 300 + 10 * 8));
        QCOMPARE(plan.share(1), uint64_t(16 + MB + 2 * MB + 10 * 8));
        QCOMPARE(plan.share(4), uint64_t(50));
        uint64_t all = 0;
        for (size_t t = 0; t < plan.parts().size(); ++t)
            all += plan.share(t);
        QCOMPARE(plan.all_shares(), all);
    }

    void footer_figures_out_of_range() {
        // A footer's negative or vast sizes count as nothing or a bound, never wrap around.
        const ReadPlan plan({{true, true, Place::HANDED}}, {10}, {Chunk{-5, int64_t(1) << 62, -1}},
                            4);
        QCOMPARE(plan.share(0), uint64_t(1) << 40);
        QVERIFY(plan.large().empty());
    }
};

QTEST_GUILESS_MAIN(TestParquetPlan)
#include "test_parquet_plan.moc"
