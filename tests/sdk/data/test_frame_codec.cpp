// SPDX-License-Identifier: GPL-3.0-or-later
// Crafted frame entries: offsets, lengths and counts that claim more than the bytes hold are
// refused with a sentence, never read past the end or allocated for.
#include "support/qvn_test_core.h"

#include "sdk/core/core_def.h"
#include "sdk/data/frame_codec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace quorvancore;

namespace {

// A text column "t" and an int column "n" of two rows, as the writer encodes them.
FrameEntries good_entries() {
    // The texts hold 2 and 1 characters, 3 in all, so the three-value offset lists below start at
    // 0 and end at 3 and only their middle value is wrong.
    DataFrame df(
        {Column::make_text(QStringLiteral("t"), {QStringLiteral("ab"), QStringLiteral("c")}),
         Column::make_int(QStringLiteral("n"), {1, 2})});
    return FrameCodec::encode(df);
}

// Eight bytes per value in the machine's own byte order, with no count or padding, so two values
// make 16 bytes.
QByteArray int64s(std::initializer_list<qint64> values) {
    QByteArray out;
    for (qint64 v : values)
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
}

// Changes one key of the description and keeps the others. The entries passed in stay as they are;
// the caller stores the returned bytes under frame.json.
QByteArray with_meta(const FrameEntries& e, const char* key, const QJsonValue& value) {
    QJsonObject meta = QJsonDocument::fromJson(e.value(QStringLiteral("frame.json"))).object();
    meta[QLatin1String(key)] = value;
    return QJsonDocument(meta).toJson(QJsonDocument::Compact);
}

} // namespace

// Both refusal tests accept a ValueError alone; another exception type escapes the catch and fails
// the test.
class TestFrameCodec : public QObject {
    Q_OBJECT

private slots:
    void good_entries_decode();
    void crafted_entries_are_refused_data();
    void crafted_entries_are_refused();
    void date_times_decode_data();
    void date_times_decode();
};

void TestFrameCodec::good_entries_decode() {
    DataFramePtr df = FrameCodec::decode(good_entries());
    QCOMPARE(df->row_count(), 2);
    QCOMPARE(df->cell(0, 0).text(), QStringLiteral("ab"));
    QCOMPARE(df->cell(1, 1).to_int(), 2);
}

void TestFrameCodec::crafted_entries_are_refused_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const FrameEntries e = good_entries();
    // The cast comes before the shift so that it is done in 64 bits. The offset is 2147483653,
    // which no signed 32-bit number holds.
    QTest::newRow("text offset 2 GiB past the end")
        << "0.offsets" << int64s({0, (qint64(1) << 31) + 5, 3}) << "bad text offsets";
    // The last offset is still the right 3, so checking the end alone would miss the 1000 before
    // it.
    QTest::newRow("text offset past the end, then back")
        << "0.offsets" << int64s({0, 1000, 3}) << "bad text offsets";
    QTest::newRow("negative text offset")
        << "0.offsets" << int64s({0, -8, 3}) << "bad text offsets";
    // Two rows need three offsets, one more than the rows, since each text lies between two
    // neighbours.
    QTest::newRow("offsets fewer than the rows") << "0.offsets" << int64s({0, 3}) << "wrong size";
    // One value is 8 bytes where two rows need 16.
    QTest::newRow("values shorter than the rows") << "1.values" << int64s({1}) << "wrong size";
    QTest::newRow("mask longer than the rows") << "1.mask" << QByteArray(5, '\1') << "wrong size";
    QTest::newRow("row count of 2^40")
        << "frame.json" << with_meta(e, "row_count", qint64(1) << 40) << "bad row count";
    // 2^31 gets past the row count check that stops 2^40 and has to be caught by comparing it with
    // the bytes present.
    QTest::newRow("row count above the bytes")
        << "frame.json" << with_meta(e, "row_count", qint64(1) << 31) << "wrong size";
    QTest::newRow("negative row count")
        << "frame.json" << with_meta(e, "row_count", -1) << "bad row count";
    QTest::newRow("description not JSON")
        << "frame.json" << QByteArray("{\"row_count\": ") << "not readable";
    // The brackets balance, so nothing but the depth is wrong with this JSON.
    QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    QTest::newRow("mixed values nested 100,000 deep") << "0.json" << deep << "not readable";
}

void TestFrameCodec::crafted_entries_are_refused() {
    QFETCH(QString, entry);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    // Every row starts from fresh good entries and replaces one, so the refusal can be traced to
    // that entry.
    FrameEntries e = good_entries();
    e[entry] = bytes;
    if (QTest::currentDataTag() == QLatin1String("mixed values nested 100,000 deep")) {
        // Column 0 becomes a mixed column whose values are the nested text.
        QJsonObject meta = QJsonDocument::fromJson(e.value(QStringLiteral("frame.json"))).object();
        QJsonArray cols = meta.value(QStringLiteral("columns")).toArray();
        QJsonObject c0 = cols[0].toObject();
        c0[QStringLiteral("storage")] = QStringLiteral("obj");
        // Qt's JSON values are copies, so each changed level is put back into the one above: c0
        // into cols, cols into meta, meta into the entry's bytes.
        cols[0] = c0;
        meta[QStringLiteral("columns")] = cols;
        e[QStringLiteral("frame.json")] = QJsonDocument(meta).toJson(QJsonDocument::Compact);
    }
    try {
        FrameCodec::decode(e);
        QFAIL("a crafted frame was accepted");
    } catch (const ValueError& err) {
        QVERIFY2(err.text.startsWith(QLatin1String("The frame data is damaged: ")),
                 qPrintable(err.text));
        // The reason shows that the intended check refused the entry, not an earlier one that
        // happened to fail.
        QVERIFY2(err.text.contains(reason), qPrintable(err.text));
    }
}

void TestFrameCodec::date_times_decode_data() {
    QTest::addColumn<QString>("iso");
    QTest::addColumn<QString>("shown"); // empty: refused
    QTest::newRow("microseconds") << "2024-01-01T20:34:56.123456"
                                  << "2024-01-01 20:34:56.123456";
    // This is 2^63 - 1 nanoseconds after 1970, the largest signed 64-bit count; the first time
    // below is the same count negated.
    QTest::newRow("the last nanosecond time") << "2262-04-11T23:47:16.854775807"
                                              << "2262-04-11 23:47:16.854775807";
    QTest::newRow("the first nanosecond time") << "1677-09-21T00:12:43.145224193"
                                               << "1677-09-21 00:12:43.145224193";
    // One more than the largest count would wrap round to a time in 1677.
    QTest::newRow("one nanosecond past the last") << "2262-04-11T23:47:16.854775808"
                                                  << "";
    QTest::newRow("a second before the first") << "1677-09-21T00:12:42"
                                               << "";
    QTest::newRow("a second past the last") << "2262-04-11T23:47:17"
                                            << "";
    QTest::newRow("year 9999") << "9999-12-31T03:00:00"
                               << "";
    QTest::newRow("year 1") << "0001-01-01T00:00:00"
                            << "";
}

// A time no nanosecond count holds is refused, never read as the time it wraps to.
void TestFrameCodec::date_times_decode() {
    QFETCH(QString, iso);
    QFETCH(QString, shown);
    // The null $tz goes with every row, and the expected text keeps the clock time of iso
    // unshifted.
    const QJsonObject tagged{{"$dt", iso}, {"$tz", QJsonValue()}};
    try {
        const Cell c = FrameCodec::decode_cell(tagged);
        QCOMPARE(c.kind(), Cell::DateTime);
        // Rows to be refused have an empty shown, so a time accepted by mistake fails this
        // comparison.
        QCOMPARE(c.text(), shown);
    } catch (const ValueError& err) {
        // A refusal is right just for rows with no shown text; for the others it is the failure.
        QVERIFY2(shown.isEmpty(), qPrintable(err.text));
        QVERIFY2(err.text.contains(iso), qPrintable(err.text));
    }
}

QVN_TEST_CORE_MAIN(TestFrameCodec)
#include "test_frame_codec.moc"
