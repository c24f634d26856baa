// SPDX-License-Identifier: GPL-3.0-or-later
// The background autosave writer: the last state asked for is the one a file ends with, each
// file of its own; a file it was told to forget is never made or changed again.
#include "support/qvn_test_core.h"

#include "sdk/ws/autosave_writer.h"
#include "sdk/ws/wsfile.h"

#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorvancore;

namespace {

AutosaveWriter::Document named(const QString& name) {
    return {QJsonObject{{"format", WsFile::FORMAT},
                        {"format_version", WsFile::FORMAT_VERSION},
                        {"ws_name", name}},
            {}};
}

QString name_in(const QString& path) {
    return WsFile::read(path).doc.value(QStringLiteral("ws_name")).toString();
}

} // namespace

class TestAutosaveWriter : public QObject {
    Q_OBJECT

private slots:
    // Many states of two files asked for at once: each file holds the last of its own.
    void each_file_ends_with_its_last_state() {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.qvn"));
        const QString b = dir.filePath(QStringLiteral("b.qvn"));
        AutosaveWriter& writer = AutosaveWriter::instance();
        for (int i = 0; i < 50; ++i) {
            writer.write(a, named(QStringLiteral("a %1").arg(i)));
            writer.write(b, named(QStringLiteral("b %1").arg(i)));
        }
        writer.drain();
        QVERIFY(!writer.pending(a));
        QVERIFY(!writer.pending(b));
        QCOMPARE(name_in(a), QStringLiteral("a 49"));
        QCOMPARE(name_in(b), QStringLiteral("b 49"));
    }

    // Forgotten right after it was asked for, the file is as forget() left it once every
    // write has ended: never written again after a removal that followed.
    void a_forgotten_file_is_never_written_again() {
        QTemporaryDir dir;
        AutosaveWriter& writer = AutosaveWriter::instance();
        const QString other = dir.filePath(QStringLiteral("other.qvn"));
        for (int i = 0; i < 30; ++i) {
            const QString path = dir.filePath(QStringLiteral("%1.qvn").arg(i));
            // Every other time another file first, so that the state is still queued when
            // forgotten; else its write is mostly under way by then.
            if (i % 2 == 0)
                writer.write(other, named(QStringLiteral("other")));
            writer.write(path, named(QStringLiteral("state")));
            writer.forget(path);
            QVERIFY(!writer.pending(path));
            QFile::remove(path);
            writer.drain();
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        }
        QCOMPARE(name_in(other), QStringLiteral("other"));
    }

    // A write that fails leaves the earlier file as it was and makes none where there was none;
    // the work counts as unsaved, and the listener hears why, until a write of it succeeds.
    void a_failed_write_keeps_the_earlier_file() {
        QTemporaryDir dir;
        AutosaveWriter& writer = AutosaveWriter::instance();
        QStringList told;     // "<file name> written" or "<file name> failed", each write in turn
        QStringList failures; // why each failed write was not written
        QMutex told_lock;
        writer.set_outcome_listener([&](const QString& path, const QString& failure) {
            QMutexLocker locker(&told_lock);
            told << QFileInfo(path).fileName() + (failure.isEmpty() ? QStringLiteral(" written")
                                                                    : QStringLiteral(" failed"));
            if (!failure.isEmpty())
                failures << failure;
        });
        const auto unlisten = qScopeGuard([&] { writer.set_outcome_listener({}); });
        const QString kept = dir.filePath(QStringLiteral("kept.qvn"));
        writer.write(kept, named(QStringLiteral("first")));
        writer.drain();
        // A record of a format version this build does not read would not open again.
        AutosaveWriter::Document bad = named(QStringLiteral("second"));
        bad.doc.insert(QStringLiteral("format_version"), WsFile::FORMAT_VERSION + 1);
        writer.write(kept, bad);
        writer.drain();
        QCOMPARE(name_in(kept), QStringLiteral("first"));
        QVERIFY(writer.pending(kept));
        const QString fresh = dir.filePath(QStringLiteral("fresh.qvn"));
        writer.write(fresh, bad);
        writer.drain();
        QVERIFY(!QFileInfo::exists(fresh));
        QVERIFY(writer.pending(fresh));
        writer.write(fresh, named(QStringLiteral("third")));
        writer.drain();
        QCOMPARE(name_in(fresh), QStringLiteral("third"));
        QVERIFY(!writer.pending(fresh));
        writer.forget(kept);
        QVERIFY(!writer.pending(kept));
        QMutexLocker locker(&told_lock);
        QCOMPARE(told, (QStringList{"kept.qvn written", "kept.qvn failed", "fresh.qvn failed",
                                    "fresh.qvn written"}));
        for (const QString& failure : failures)
            QVERIFY2(failure.startsWith(QStringLiteral("Could not save the worksheet")),
                     qPrintable(failure));
    }
};

QVN_TEST_CORE_MAIN(TestAutosaveWriter)
#include "test_autosave_writer.moc"
