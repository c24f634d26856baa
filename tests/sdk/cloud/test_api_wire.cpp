// SPDX-License-Identifier: GPL-3.0-or-later
// The worker wire on its own: envelopes, bulk parts and their reassembly, packed frames, and
// what each does with damaged or lying input.
#include "support/qvn_test_core.h"

#include "sdk/cloud/webs_client_wire.h"
#include "sdk/core/core_def.h"
#include "sdk/data/frame_codec.h"

#include <QJsonDocument>
#include <QtEndian>

using namespace quorvancore;

namespace {

// The values here are ones a lossy path would change. 9007199254740993 is 2^53 + 1, which a double
// cannot hold, so an integer passed through a double would come back as 9007199254740992. The
// texts carry both kinds of quote and characters outside ASCII.
DataFramePtr sample_frame() {
    return std::make_shared<const DataFrame>(QList<ColumnPtr>{
        Column::make_int(QStringLiteral("id"), {9007199254740993LL, -1, 0}),
        Column::make_text(QStringLiteral("note"), {QStringLiteral("He said \"hi\""),
                                                   QStringLiteral("it's"), QStringLiteral("«»")})});
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table that its
// namesake goes through row by row. The error column holds a fragment of the expected message, so
// the rest of the wording may change freely.
class TestApiWire : public QObject {
    Q_OBJECT
private slots:
    void envelopes_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("request") << QByteArray(R"({"v":1,"id":"a","type":"T","body":{}})") << "";
        QTest::newRow("not json") << QByteArray("{") << "not a JSON object";
        QTest::newRow("array") << QByteArray("[]") << "not a JSON object";
        QTest::newRow("other version")
            << QByteArray(R"({"v":2,"id":"a","type":"T"})") << "unknown protocol version";
        QTest::newRow("no id") << QByteArray(R"({"v":1,"type":"T"})") << "no id or type";
        QTest::newRow("body not an object")
            << QByteArray(R"({"v":1,"id":"a","type":"T","body":3})") << "body is not a JSON object";
        // One byte past the limit. The spaces are not a JSON object either, so this row also fixes
        // the order of the checks: size is judged before content.
        QTest::newRow("too large") << QByteArray(WebsWire::ENVELOPE_MAX + 1, ' ') << "too large";
    }
    void envelopes() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QString why;
        const std::optional<QJsonObject> env = WebsWire::parse(text, &why);
        QCOMPARE(env.has_value(), error.isEmpty());
        // Any string contains the empty one, so for an accepted row the comparison above decides
        // alone.
        QVERIFY2(why.contains(error), qPrintable(why));
    }

    void bulk_round_trip_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("frames");
        // No data still makes one frame, so the receiver gets an item with no bytes rather than no
        // item.
        QTest::newRow("empty") << 0 << 1;
        QTest::newRow("one frame exactly") << int(WebsWire::BULK_PAYLOAD_MAX) << 1;
        QTest::newRow("one byte more") << int(WebsWire::BULK_PAYLOAD_MAX) + 1 << 2;
        QTest::newRow("three") << int(WebsWire::BULK_PAYLOAD_MAX) * 2 + 5 << 3;
    }
    void bulk_round_trip() {
        QFETCH(int, size);
        QFETCH(int, frames);
        QByteArray data(size, Qt::Uninitialized);
        // As 7 is odd, the pattern runs through all 256 byte values before it repeats, zero
        // included, so bytes that a text path would alter are covered.
        for (int i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 7);
        BulkAssembler a;
        {
            QList<QByteArray> parts = BulkWire::frames("id1", "file", "chunk", data);
            QCOMPARE(parts.size(), frames);
            for (const QByteArray& f : std::as_const(parts)) {
                QString error;
                std::optional<BulkPart> p = BulkWire::parse(f, &error);
                QVERIFY2(p, qPrintable(error));
                // add() returns a value when it refuses a part, so an empty result means the part
                // was taken.
                QVERIFY(!a.add(*p));
            }
            // The frames as a socket hands them are gone, or reused, before the text comes.
            for (QByteArray& f : parts)
                f.fill('\xee');
        }
        // The frames have been overwritten and destroyed by now, so the data can match only if the
        // assembler kept bytes of its own.
        const auto items = a.take("id1");
        QCOMPARE(items.size(), 1);
        QVERIFY(items.value("chunk").data == data);
        QVERIFY(a.take("id1").isEmpty()); // forgotten once taken
    }

    void damaged_bulk_parts_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("error");
        QByteArray lying(4, '\0');
        // The first four bytes give the header's length, most significant byte first. They claim
        // 500 here while 53 follow, so the parser has to compare the claim with the size before it
        // reads the header.
        qToBigEndian<quint32>(500, lying.data());
        lying += R"({"id":"a","seq":0,"last":true,"kind":"df","name":"x"})";
        QByteArray bad_kind(4, '\0');
        const QByteArray h = R"({"id":"a","seq":0,"last":true,"kind":"exe","name":"x"})";
        // The length is right this time, which leaves the kind as the one reason to refuse.
        qToBigEndian<quint32>(h.size(), bad_kind.data());
        bad_kind += h;
        QByteArray big(4, '\0');
        const QByteArray h2 = R"({"id":"a","seq":0,"last":true,"kind":"df","name":"x"})";
        qToBigEndian<quint32>(h2.size(), big.data());
        big += h2 + QByteArray(WebsWire::BULK_PAYLOAD_MAX + 1, 'x');
        QTest::newRow("short") << QByteArray("ab") << "shorter than its header";
        QTest::newRow("header beyond the bytes") << lying << "declares a header of 500 bytes";
        QTest::newRow("unknown kind") << bad_kind << "damaged header";
        QTest::newRow("payload over 1 MiB") << big << "more than 1 MiB";
    }
    void damaged_bulk_parts() {
        QFETCH(QByteArray, frame);
        QFETCH(QString, error);
        QString why;
        QVERIFY(!BulkWire::parse(frame, &why));
        QVERIFY2(why.contains(error), qPrintable(why));
    }

    void parts_out_of_order_are_dropped() {
        const QList<QByteArray> parts =
            BulkWire::frames("m", "df", "f", QByteArray(WebsWire::BULK_PAYLOAD_MAX * 2, 'z'));
        BulkAssembler a;
        QString e;
        // The part is well formed and parses; it is the assembler that refuses it, having seen no
        // first part for this id. Nothing may then be left to take.
        QVERIFY(a.add(*BulkWire::parse(parts[1], &e)).has_value());
        QVERIFY(a.take("m").isEmpty());
    }

    void packed_frames() {
        const DataFramePtr df = sample_frame();
        const QByteArray packed = FrameBytes::pack(*df);
        const DataFramePtr back = FrameBytes::unpack(packed);
        QVERIFY(FrameCodec::encode(*back) == FrameCodec::encode(*df));

        // Three kinds of damage: no bytes, a ZIP signature with no archive behind it, and a real
        // pack cut in half.
        const QList<QByteArray> damaged = {QByteArray(), QByteArray("PK\x03\x04garbage"),
                                           packed.left(packed.size() / 2)};
        for (const QByteArray& bytes : damaged) {
            // Another type of exception is not caught here, so it does not pass as a proper
            // refusal.
            try {
                FrameBytes::unpack(bytes);
                QFAIL("damaged bytes were accepted");
            } catch (const ValueError& e) {
                QVERIFY2(e.text.startsWith("The frame data is damaged"), qPrintable(e.text));
            }
        }
    }
};

QVN_TEST_CORE_MAIN(TestApiWire)
#include "test_api_wire.moc"
