// SPDX-License-Identifier: GPL-3.0-or-later
// The background autosave writer: the last state asked for is the one a file ends with, each
// file of its own; a file it was told to forget is never made or changed again.
#include "support/qvn_test_core.h"

#include "sdk/ws/autosave_writer.h"
#include "sdk/ws/wsfile.h"

#include <QFileInfo>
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

    // A write that fails leaves the earlier file as it was; with none, an empty one marks
    // the work unsaved.
    void a_failed_write_keeps_the_earlier_file() {
        QTemporaryDir dir;
        AutosaveWriter& writer = AutosaveWriter::instance();
        const QString kept = dir.filePath(QStringLiteral("kept.qvn"));
        writer.write(kept, named(QStringLiteral("first")));
        writer.drain();
        // A record of a format version this build does not read would not open again.
        AutosaveWriter::Document bad = named(QStringLiteral("second"));
        bad.doc.insert(QStringLiteral("format_version"), WsFile::FORMAT_VERSION + 1);
        writer.write(kept, bad);
        writer.drain();
        QCOMPARE(name_in(kept), QStringLiteral("first"));
        const QString fresh = dir.filePath(QStringLiteral("fresh.qvn"));
        writer.write(fresh, bad);
        writer.drain();
        QVERIFY(QFileInfo::exists(fresh));
        QCOMPARE(QFileInfo(fresh).size(), 0);
    }
};

QVN_TEST_CORE_MAIN(TestAutosaveWriter)
#include "test_autosave_writer.moc"
