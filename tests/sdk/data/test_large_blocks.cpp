// SPDX-License-Identifier: GPL-3.0-or-later
// Freed large buffers handed out again: a buffer is never smaller than asked, the memory kept
// stays within its bound, and a column taken into buffers that still hold an earlier column's
// bytes shows only its own values.
#include "support/qvn_test_core.h"

#include "sdk/data/dataframe.h"
#include "sdk/data/large_blocks.h"

#include <QtTest>

#include <cstring>

using namespace quorvancore;

namespace {

constexpr size_t MiB = size_t(1) << 20;

// The rows of `c` given, taken in parts one after another, as the snapshot of a step takes them.
ColumnPtr take_in_parts(const Column& c, const std::vector<qint64>& rows) {
    const std::shared_ptr<ColumnTake> take = c.take_rows(rows.data(), rows.size(), 4);
    for (auto& task : take->first)
        task();
    take->size_second();
    for (auto& task : take->second)
        task();
    return take->column();
}

} // namespace

class TestLargeBlocks : public QObject {
    Q_OBJECT

private slots:
    void init() { large_blocks::drop_all(); }
    void cleanup() { large_blocks::drop_all(); }

    void room_data() {
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<qulonglong>("room");
        QTest::newRow("small: as asked") << qulonglong(1000) << qulonglong(1000);
        QTest::newRow("just below the least") << qulonglong(MiB - 1) << qulonglong(MiB - 1);
        QTest::newRow("the least") << qulonglong(MiB) << qulonglong(MiB);
        QTest::newRow("one byte more: an eighth more")
            << qulonglong(MiB + 1) << qulonglong(MiB + MiB / 8);
        QTest::newRow("three MiB: a whole step") << qulonglong(3 * MiB) << qulonglong(3 * MiB);
        QTest::newRow("past three MiB") << qulonglong(3 * MiB + 1) << qulonglong(3 * MiB + MiB / 4);
        QTest::newRow("a 500,000-row column of numbers")
            << qulonglong(4000000) << qulonglong(4 * MiB);
        QTest::newRow("a GiB and a little")
            << qulonglong(1024 * MiB + 5) << qulonglong(1024 * MiB + 128 * MiB);
    }
    void room() {
        QFETCH(qulonglong, bytes);
        QFETCH(qulonglong, room);
        QCOMPARE(qulonglong(large_blocks::room_for(bytes)), room);
    }

    void given_back_blocks_come_again_for_their_room_only() {
        void* a = large_blocks::take(4000000);
        std::memset(a, 1, 4000000);
        large_blocks::give(a, 4000000);
        QCOMPARE(large_blocks::kept_bytes(), large_blocks::room_for(4000000));
        // A larger room must not get it (it would be written past its end), nor a smaller one.
        void* larger = large_blocks::take(5 * MiB);
        void* smaller = large_blocks::take(2 * MiB);
        QVERIFY(larger != a);
        QVERIFY(smaller != a);
        QCOMPARE(large_blocks::kept_bytes(), large_blocks::room_for(4000000));
        // Another size of the same room does.
        void* again = large_blocks::take(4100000);
        QCOMPARE(again, a);
        QCOMPARE(large_blocks::kept_bytes(), size_t(0));
        for (auto [p, n] : {std::pair{larger, 5 * MiB}, {smaller, 2 * MiB}, {again, 4100000ul}})
            large_blocks::give(p, n);
    }

    void kept_memory_stays_within_its_bound() {
        // Blocks given back past the bound push the oldest out.
        std::vector<void*> blocks;
        for (int i = 0; i < 40; ++i)
            blocks.push_back(large_blocks::take(8 * MiB));
        for (void* b : blocks)
            large_blocks::give(b, 8 * MiB);
        QVERIFY(large_blocks::kept_bytes() <= large_blocks::KEEP_BYTES);
        QVERIFY(large_blocks::kept_bytes() >= large_blocks::KEEP_BYTES - 8 * MiB);
        // One larger than the bound is let go at once.
        const size_t before = large_blocks::kept_bytes();
        large_blocks::give(large_blocks::take(large_blocks::KEEP_BYTES + MiB),
                           large_blocks::KEEP_BYTES + MiB);
        QCOMPARE(large_blocks::kept_bytes(), before);
        large_blocks::drop_all();
        QCOMPARE(large_blocks::kept_bytes(), size_t(0));
    }

    void a_take_into_used_buffers_holds_its_own_values() {
        // 300,000 rows: every buffer of a take of them is large.
        constexpr qint64 n = 300000;
        std::vector<qint64> ints(n);
        std::vector<QString> texts(n);
        std::vector<uint8_t> valid(n, 1);
        for (qint64 i = 0; i < n; ++i) {
            ints[size_t(i)] = i * 3 + 1;
            texts[size_t(i)] = i % 5 ? QStringLiteral("value %1").arg(i) : QString();
            valid[size_t(i)] = i % 17 != 4;
        }
        const ColumnPtr num = Column::make_int(QStringLiteral("n"), std::move(ints));
        const ColumnPtr txt =
            Column::make_text(QStringLiteral("t"), std::move(texts), std::move(valid));
        std::vector<qint64> odd, even;
        for (qint64 i = 0; i < n; ++i)
            (i % 2 ? odd : even).push_back(i);
        // The odd rows first, let go; their buffers then hold the even rows' take.
        take_in_parts(*num, odd);
        take_in_parts(*txt, odd);
        QVERIFY(large_blocks::kept_bytes() > 0);
        const ColumnPtr nums = take_in_parts(*num, even);
        const ColumnPtr words = take_in_parts(*txt, even);
        for (size_t k = 0; k < even.size(); ++k) {
            const qint64 r = even[k];
            if (nums->ints[k] != r * 3 + 1)
                QFAIL(qPrintable(QStringLiteral("row %1: number %2").arg(k).arg(nums->ints[k])));
            const bool missing = r % 17 == 4;
            if (words->is_missing(qint64(k)) != missing)
                QFAIL(qPrintable(QStringLiteral("row %1: missing mark").arg(k)));
            const QString want = r % 5 ? QStringLiteral("value %1").arg(r) : QString();
            if (!missing && words->texts[k] != want)
                QFAIL(qPrintable(QStringLiteral("row %1: %2 against %3")
                                     .arg(k)
                                     .arg(QString(words->texts[k]), want)));
        }
    }
};

QVN_TEST_CORE_MAIN(TestLargeBlocks)
#include "test_large_blocks.moc"
