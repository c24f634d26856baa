// SPDX-License-Identifier: GPL-3.0-or-later
// The frames between the worker service and a process: a stream cut anywhere reads back as
// the frames that were written, from bytes handed in, straight from a pipe or from a
// process's buffer, and a stream that cannot be read on stops at the frame before the damage.
#include "support/qvn_test_core.h"

#include "worker/pipe_frames.h"

#include <QProcess>
#include <QtEndian>

#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace quorvancore;

namespace {

// The samples cover the shapes a cut can hit: an empty frame, which is a header and nothing after
// it, a large one, and short ones right behind it. Multiplying by 31 alone would repeat every 256
// bytes, so i / 4099 shifts the pattern by one every 4099 bytes and a block put in the wrong place
// shows up in the comparison.
QList<PipeFrame> sample_frames() {
    QByteArray big(PipeFrames::MAX_FRAME / 8 + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + i / 4099);
    return {{PipeFrame::TEXT, R"({"id":"a","type":"T"})"},
            {PipeFrame::BINARY, QByteArray()},
            {PipeFrame::BINARY, big},
            {PipeFrame::TEXT, "x"},
            {PipeFrame::BINARY, big.left(5)}};
}

QByteArray stream_of(const QList<PipeFrame>& frames) {
    QByteArray out;
    for (const PipeFrame& f : frames)
        out += PipeFrames::encode(f.kind, f.data);
    return out;
}

// One feed can complete several frames, so next() is asked until it has none. An empty answer
// means either "wait for more" or "broken", which is why the tests check broken() separately.
QList<PipeFrame> drain(PipeFrames& reader) {
    QList<PipeFrame> out;
    while (std::optional<PipeFrame> f = reader.next())
        out << *f;
    return out;
}

// The sizes are compared first, so that b[i] stays in range. Order counts as well as content.
bool same(const QList<PipeFrame>& a, const QList<PipeFrame>& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].data != b[i].data)
            return false;
    return true;
}

// Builds a header by hand, so that it can hold what no sample has: four bytes of length, highest
// first, then the kind. header_of(4, 'X') gives 00 00 00 04 58.
QByteArray header_of(quint32 len, char kind) {
    QByteArray h(5, Qt::Uninitialized);
    qToBigEndian<quint32>(len, h.data());
    h[4] = kind;
    return h;
}

} // namespace

class TestPipeFrames : public QObject {
    Q_OBJECT
private slots:
    void fed_in_pieces_data() {
        QTest::addColumn<int>("piece");
        // Against the first header, pieces of 1, 2 and 4 bytes end inside it, 5 ends exactly with
        // it and 6 takes one byte of data along. mid() clips the last piece to what is left.
        for (int piece : {1, 2, 4, 5, 6, 4097, 1 << 20, 1 << 30})
            QTest::newRow(qPrintable(QString::number(piece))) << piece;
    }
    void fed_in_pieces() {
        QFETCH(int, piece);
        const QList<PipeFrame> frames = sample_frames();
        const QByteArray stream = stream_of(frames);
        PipeFrames reader;
        QList<PipeFrame> got;
        // Each piece is gone once fed: a frame must not point into it.
        for (qsizetype at = 0; at < stream.size(); at += piece) {
            reader.feed(stream.mid(at, piece));
            got << drain(reader);
        }
        QVERIFY(!reader.broken());
        QVERIFY(same(got, frames));
    }

    // The writer has its own thread because a pipe holds a limited amount: writing the whole
    // stream before the first read would block.
    void read_from_a_pipe() {
        const QList<PipeFrame> frames = sample_frames();
        const QByteArray stream = stream_of(frames);
        int fds[2];
        QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
        // Writes of odd sizes, so that reads end inside headers and frames.
        std::thread writer([&] {
            // The steps run 3, 21, 147, 1029, 7203, 50421, 25342 and so on. 65521 is prime, so the
            // remainder does not become 0 and the loop moves on. The comma order matters: at
            // advances by the old step before the next one is worked out.
            for (qsizetype at = 0, step = 3; at < stream.size();
                 at += step, step = step * 7 % 65521)
                for (qsizetype done = 0, n = std::min(step, stream.size() - at); done < n;) {
                    // write() may take fewer bytes than it was given, so done counts what went
                    // through and the rest is offered again.
                    const ssize_t w = ::write(fds[1], stream.constData() + at + done,
                                              static_cast<size_t>(n - done));
                    if (w <= 0)
                        return;
                    done += w;
                }
            ::close(fds[1]);
        });
        PipeFrames reader;
        QList<PipeFrame> got;
        qsizetype n = 0;
        // n outlives the loop so that the end of the stream, 0, can be told from a failed read,
        // which is negative. The 0 comes once the writer has closed its end.
        while ((n = reader.read_from(fds[0])) > 0)
            got << drain(reader);
        // The thread uses stream and fds by reference, and a write after the read end is closed
        // would raise SIGPIPE, so it is joined first.
        writer.join();
        ::close(fds[0]);
        QCOMPARE(n, 0); // the end of the stream
        QVERIFY(!reader.broken());
        QVERIFY(same(got, frames));
    }

    // The service's road: a process's output as Qt's buffer holds it, read on each signal.
    void read_from_a_process() {
        const QList<PipeFrame> frames = sample_frames();
        const QByteArray stream = stream_of(frames);
        QProcess cat;
        cat.start(QStringLiteral("/bin/cat"), {});
        QVERIFY(cat.waitForStarted());
        PipeFrames reader;
        QList<PipeFrame> got;
        connect(&cat, &QProcess::readyReadStandardOutput, this, [&] {
            QVERIFY(reader.read_from(&cat) >= 0);
            got << drain(reader);
        });
        for (qsizetype at = 0, step = 3; at < stream.size(); at += step, step = step * 7 % 65521)
            cat.write(stream.mid(at, step));
        // cat ends when its input does. Without this it would wait for more and the check for
        // NotRunning would time out.
        cat.closeWriteChannel();
        // The event loop runs in here and delivers the signals. A broken reader ends the wait at
        // once, as no further frame can come.
        QTRY_VERIFY_WITH_TIMEOUT(got.size() == frames.size() || reader.broken(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(cat.state(), QProcess::NotRunning, 20000);
        QVERIFY(!reader.broken());
        QVERIFY(same(got, frames));
    }

    void broken_streams_data() {
        QTest::addColumn<QByteArray>("damage");
        // The length counts the kind byte too: an empty frame is valid, yet a length of 0 is
        // damage.
        QTest::newRow("length 0") << header_of(0, 'B');
        QTest::newRow("beyond the largest frame") << header_of(PipeFrames::MAX_FRAME + 1, 'T');
        // 4 is the kind and the three bytes of "abc", so the length is right and the kind alone is
        // at fault.
        QTest::newRow("unknown kind") << header_of(4, 'X') + "abc";
    }
    void broken_streams() {
        QFETCH(QByteArray, damage);
        const PipeFrame before{PipeFrame::TEXT, "before"};
        const QByteArray stream = PipeFrames::encode(before.kind, before.data) + damage +
                                  PipeFrames::encode(PipeFrame::TEXT, "after");
        PipeFrames reader;
        reader.feed(stream);
        // The damage is known as soon as the bytes are fed, while the whole frame ahead of it can
        // still be taken out.
        QVERIFY(reader.broken());
        QVERIFY(same(drain(reader), {before}));
        // Being broken is final: even a well-formed frame fed afterwards is not read.
        reader.feed(PipeFrames::encode(PipeFrame::TEXT, "later"));
        QVERIFY(!reader.next());
    }
};

QVN_TEST_CORE_MAIN(TestPipeFrames)
#include "test_pipe_frames.moc"
