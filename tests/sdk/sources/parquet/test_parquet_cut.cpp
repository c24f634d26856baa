// SPDX-License-Identifier: GPL-3.0-or-later
// A Parquet file cut short after it was opened and before its columns are read: the read
// ends with a sentence, never with a fault in the pages past the file's new end.
#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/parquet/parquet_reader.h"
#include "sdk/sources/parquet/parquet_writer.h"

#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace quorvancore::parquet;

class TestParquetCut : public QObject {
    Q_OBJECT

private slots:
    void a_file_cut_after_opening_reads_as_a_sentence() {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("cut.parquet")).toStdString();
        // Eight megabytes of numbers in one uncompressed column, many pages past the cut.
        constexpr int64_t rows = 1 << 20;
        WriteColumn c;
        c.name = std::string(1, 'n');
        c.type = Physical::INT64;
        c.values.type = Physical::INT64;
        c.values.width = 8;
        c.values.fixed.resize(size_t(rows) * 8);
        for (int64_t i = 0; i < rows; ++i)
            std::memcpy(c.values.fixed.data() + i * 8, &i, 8);
        WriteOptions o;
        o.codec = Codec::UNCOMPRESSED;
        write_file(path, {c}, rows, o);

        ParquetFile f(path);
        QCOMPARE(f.num_rows(), rows);
        QCOMPARE(::truncate(path.c_str(), 4096), 0);
        try {
            f.read({0}, f.row_groups_for(-1), 1);
            QFAIL("a file cut short was read whole");
        } catch (const ParquetError& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("The Parquet file was cut short while it was read"));
        }
    }
};

QTEST_GUILESS_MAIN(TestParquetCut)
#include "test_parquet_cut.moc"
