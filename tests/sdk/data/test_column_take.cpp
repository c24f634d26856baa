// SPDX-License-Identifier: GPL-3.0-or-later
// A column's rows taken in parts on several threads, as a step's snapshot takes them from the
// loaded one: every value, missing mark and byte in the order asked, whether the rows go up
// (a filter), come in runs of neighbours, fall back, or are shuffled (a sort).
#include "support/qvn_test_core.h"

#include "sdk/data/dataframe.h"

#include <QtTest>

#include <algorithm>
#include <future>
#include <random>

using namespace quorvancore;

Q_DECLARE_METATYPE(std::vector<qint64>)

namespace {

constexpr qint64 kSource = 100000;

// Text of every width UTF-8 has, empty values, and a missing one in every 13.
QString source_text(qint64 i) {
    static const char* const words[] = {"a", "", "Zoë", "東京", "\xF0\x9F\x99\x82 smile", "plain"};
    return QString::fromUtf8(words[i % 6]) + (i % 4 ? QString::number(i) : QString());
}

bool source_missing(qint64 i) {
    return i % 13 == 5;
}

ColumnPtr text_source() {
    std::vector<QString> values;
    std::vector<uint8_t> valid;
    for (qint64 i = 0; i < kSource; ++i) {
        values.push_back(source_missing(i) ? QString() : source_text(i));
        valid.push_back(source_missing(i) ? 0 : 1);
    }
    return Column::make_text(QStringLiteral("t"), std::move(values), std::move(valid));
}

ColumnPtr int_source() {
    std::vector<qint64> v(static_cast<size_t>(kSource));
    for (qint64 i = 0; i < kSource; ++i)
        v[static_cast<size_t>(i)] = i * 7 - 3;
    return Column::make_int(QStringLiteral("i"), std::move(v));
}

// Each round's tasks on threads of their own, all at once, as the snapshot runs them.
ColumnPtr run_take(const Column& c, const std::vector<qint64>& rows, size_t parts) {
    const std::shared_ptr<ColumnTake> take = c.take_rows(rows.data(), rows.size(), parts);
    for (auto* round : {&take->first, &take->second}) {
        std::vector<std::future<void>> running;
        for (auto& task : *round)
            running.push_back(std::async(std::launch::async, task));
        for (auto& f : running)
            f.get();
    }
    return take->column();
}

std::vector<qint64> every(qint64 from, qint64 to, qint64 step) {
    std::vector<qint64> out;
    for (qint64 i = from; step > 0 ? i < to : i > to; i += step)
        out.push_back(i);
    return out;
}

} // namespace

class TestColumnTake : public QObject {
    Q_OBJECT

private slots:
    void takes_the_rows_asked_data() {
        QTest::addColumn<std::vector<qint64>>("rows");
        QTest::addColumn<int>("parts");
        QTest::newRow("every other row, in parts") << every(0, kSource, 2) << 4;
        QTest::newRow("every row, in parts") << every(0, kSource, 1) << 4;
        QTest::newRow("every row, one part") << every(0, kSource, 1) << 1;
        // Runs of neighbours broken by gaps, as a filter on a sorted column keeps them.
        std::vector<qint64> runs;
        for (qint64 i = 0; i < kSource; ++i)
            if ((i / 9) % 3 != 1)
                runs.push_back(i);
        QTest::newRow("runs of neighbouring rows") << runs << 4;
        QTest::newRow("falling rows") << every(kSource - 1, -1, -1) << 4;
        // Up within each half and falling between them: some parts go up, one does not.
        std::vector<qint64> halves = every(kSource / 2, kSource, 1);
        const std::vector<qint64> first = every(0, kSource / 2, 1);
        halves.insert(halves.end(), first.begin(), first.end());
        QTest::newRow("two rising halves") << halves << 3;
        std::vector<qint64> mixed = every(0, 60000, 3);
        std::vector<qint64> shuffled = every(0, kSource, 5);
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
        mixed.insert(mixed.end(), shuffled.begin(), shuffled.end());
        QTest::newRow("rising, then shuffled") << mixed << 4;
        QTest::newRow("a row again and again") << std::vector<qint64>(40000, 17) << 2;
        QTest::newRow("rows with nothing missing")
            << std::vector<qint64>{0, 1, 2, 3, 4, 6, 7, 99999} << 4;
        QTest::newRow("no rows") << std::vector<qint64>{} << 4;
    }

    void takes_the_rows_asked() {
        QFETCH(std::vector<qint64>, rows);
        QFETCH(int, parts);
        const ColumnPtr texts = run_take(*text_source(), rows, static_cast<size_t>(parts));
        const ColumnPtr ints = run_take(*int_source(), rows, static_cast<size_t>(parts));
        QCOMPARE(texts->size(), qint64(rows.size()));
        QCOMPARE(ints->size(), qint64(rows.size()));
        bool any_missing = false;
        for (size_t k = 0; k < rows.size(); ++k) {
            const qint64 r = rows[k];
            any_missing = any_missing || source_missing(r);
            if (texts->is_missing(static_cast<qint64>(k)) != source_missing(r))
                QFAIL(qPrintable(QStringLiteral("row %1 (source %2): missing mark").arg(k).arg(r)));
            if (!source_missing(r) && texts->texts[k] != source_text(r))
                QFAIL(qPrintable(QStringLiteral("row %1 (source %2): %3 against %4")
                                     .arg(k)
                                     .arg(r)
                                     .arg(QString(texts->texts[k]), source_text(r))));
            if (ints->ints[k] != r * 7 - 3)
                QFAIL(qPrintable(QStringLiteral("row %1: number %2").arg(k).arg(ints->ints[k])));
        }
        // A mask with nothing missing left is dropped, as a snapshot of those rows holds none.
        QCOMPARE(texts->valid.empty(), !any_missing);
    }
};

QVN_TEST_CORE_MAIN(TestColumnTake)
#include "test_column_take.moc"
