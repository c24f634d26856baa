// SPDX-License-Identifier: GPL-3.0-or-later
// The native readers count the rows they read into a ReadProgress while they read a file of
// several blocks (delimited text) or row groups (Parquet): the figure only rises, ends at the
// file's rows, and a stop set once the read has begun ends it after the block or row group in
// hand, the figure short of the file's rows.
#include "sdk/sources/csv/csv_reader.h"
#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/parquet/parquet_reader.h"
#include "sdk/sources/parquet/parquet_writer.h"
#include "sdk/sources/read_progress.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

using namespace quorvancore;

namespace {

// Eight columns of small whole numbers: pandas' blocks of a table this wide hold 65,536 rows,
// so this is three whole blocks and a part.
constexpr int64_t kCsvRows = 3 * 65536 + 1234;
// Row groups of 10,000 rows: eleven groups, the last a part.
constexpr int64_t kParquetRows = 104321;
constexpr int64_t kGroupRows = 10000;

std::string write_csv(const QTemporaryDir& dir) {
    const std::string path = dir.filePath(QStringLiteral("blocks.csv")).toStdString();
    std::ofstream out(path, std::ios::binary);
    out << "a,b,c,d,e,f,g,h\n";
    for (int64_t r = 0; r < kCsvRows; ++r) {
        for (int c = 0; c < 8; ++c)
            out << (r + c) % 10 << (c < 7 ? ',' : '\n');
    }
    return path;
}

std::string write_parquet(const QTemporaryDir& dir) {
    const std::string path = dir.filePath(QStringLiteral("groups.parquet")).toStdString();
    parquet::WriteColumn c;
    c.name = "n";
    c.type = parquet::Physical::INT64;
    c.values.type = parquet::Physical::INT64;
    c.values.width = 8;
    c.values.fixed.resize(size_t(kParquetRows) * 8);
    for (int64_t i = 0; i < kParquetRows; ++i)
        std::memcpy(c.values.fixed.data() + i * 8, &i, 8);
    parquet::WriteOptions o;
    o.row_group_rows = kGroupRows;
    parquet::write_file(path, {c}, kParquetRows, o);
    return path;
}

// Reads the file through the reader named, counting into `progress`; false when it was
// stopped.
bool read_with(const QString& reader, const std::string& path, ReadProgress& progress) {
    if (reader == QLatin1String("csv")) {
        csvnative::Options opt;
        opt.threads = 1;
        opt.progress = &progress;
        try {
            const auto table = csvnative::read(path, opt);
            if (!table->fallback.empty())
                qWarning("the reader handed the file back: %s", table->fallback.c_str());
            return true;
        } catch (const csvnative::Cancelled&) {
            return false;
        }
    }
    parquet::ParquetFile f(path);
    try {
        f.read({0}, f.row_groups_for(-1), 1, {}, &progress);
        return true;
    } catch (const parquet::ReadCancelled&) {
        return false;
    }
}

} // namespace

class TestReadProgress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void a_read_counts_its_rows_and_stops_when_told_data() {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<qint64>("counted");
        QTest::newRow("delimited text, four blocks")
            << QStringLiteral("csv") << false << qint64(kCsvRows);
        // Stopped once the read has begun: the one thread reading ends with the block it is
        // in, the first.
        QTest::newRow("delimited text, stopped") << QStringLiteral("csv") << true << qint64(65536);
        QTest::newRow("Parquet, eleven row groups")
            << QStringLiteral("parquet") << false << qint64(kParquetRows);
        QTest::newRow("Parquet, stopped")
            << QStringLiteral("parquet") << true << qint64(kGroupRows);
    }
    void a_read_counts_its_rows_and_stops_when_told() {
        QFETCH(QString, reader);
        QFETCH(bool, stop);
        QFETCH(qint64, counted);
        QTemporaryDir dir;
        const std::string path =
            reader == QLatin1String("csv") ? write_csv(dir) : write_parquet(dir);
        ReadProgress progress;
        QCOMPARE(progress.rows(), qint64(-1)); // nobody knows before a reader begins
        if (stop)
            progress.stop();
        // Another thread watches the figure as the desktop does: it only rises.
        std::atomic<bool> done{false};
        std::vector<int64_t> seen;
        std::thread watcher([&] {
            while (!done.load()) {
                const int64_t now = progress.rows();
                if (seen.empty() || seen.back() != now)
                    seen.push_back(now);
                std::this_thread::yield();
            }
        });
        const bool whole = read_with(reader, path, progress);
        done = true;
        watcher.join();
        QCOMPARE(whole, !stop);
        QCOMPARE(progress.rows(), counted);
        for (size_t i = 1; i < seen.size(); ++i)
            QVERIFY2(seen[i - 1] <= seen[i],
                     qPrintable(QStringLiteral("%1 then %2").arg(seen[i - 1]).arg(seen[i])));
        for (int64_t v : seen)
            QVERIFY(v <= counted);
    }
};

QTEST_GUILESS_MAIN(TestReadProgress)
#include "test_read_progress.moc"
