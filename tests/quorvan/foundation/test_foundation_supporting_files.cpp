// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up's install of the supporting files: the SDK's installer run with the
// application's version, snippet folders and log area.
#include "foundation/boot_sequence.h"
#include "platform/shared.h"
#include "sdk/core/core_def.h"
#include "support/qvn_test_core.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

using namespace quorvan;
using quorvancore::CoreDef;
using shared::AppDef;

namespace {

// Writes a two-member zip with libzip, makes its folder the library folder, runs the start-up's
// install and compares the files on disk with the bytes that went in. The archive has to be
// written and the library folder set before the install runs, since the supporting files come from
// there. A second unpack over an edited snippet then shows that files installed for the same
// version are left alone.
void write_archive(const QString& path, const QList<std::pair<QByteArray, QByteArray>>& members) {
    QFile::remove(path);
    int error = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    QVERIFY(archive);
    for (const auto& [name, content] : members) {
        // The last argument, 0, leaves the bytes with the caller: libzip keeps only a pointer to
        // them, so `content` has to be a reference into `members` and not a copy that ends with
        // the loop pass.
        zip_source_t* src = zip_source_buffer(archive, content.constData(),
                                              static_cast<zip_uint64_t>(content.size()), 0);
        QVERIFY(src);
        QVERIFY2(zip_file_add(archive, name.constData(), src, ZIP_FL_ENC_UTF_8) >= 0,
                 zip_strerror(archive));
    }
    // The buffers are read here, while `members` still holds them.
    QCOMPARE(zip_close(archive), 0);
}

QByteArray read(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as a marker, so a failed comparison tells it apart from
    // an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestFoundationSupportingFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void installs_into_the_application_folders();
};

void TestFoundationSupportingFiles::installs_into_the_application_folders() {
    qvn_test::LogCapture log;
    QTemporaryDir library;
    BootSequence::set_library_dir(library.path());
    QCOMPARE(BootSequence::library_dir(), library.path());
    write_archive(library.path() + QStringLiteral("/supporting_files.zip"),
                  {{"supporting_files/system_snippets/clean.py", "def clean(df):\n    return df\n"},
                   {"supporting_files/samples/cities.csv", "city,pop\nOslo,700000\n"}});

    BootSequence::create_folders_and_save_supporting_files();
    // The member's leading folder is dropped on the way: supporting_files/system_snippets/clean.py
    // arrives as clean.py in the system snippet folder.
    QCOMPARE(read(AppDef::SYSTEM_SNIPPET_PATH() + QStringLiteral("/clean.py")),
             QByteArray("def clean(df):\n    return df\n"));
    QCOMPARE(read(CoreDef::WORKING_DIR() + QStringLiteral("/samples/cities.csv")),
             QByteArray("city,pop\nOslo,700000\n"));
    // Neither archive member names a user snippet, so this folder has to exist without a file to
    // put in it.
    QVERIFY(QFileInfo(AppDef::USER_SNIPPET_PATH()).isDir());
    QCOMPARE(read(QDir::homePath() + QLatin1Char('/') + CoreDef::CONFIG_DIR +
                  QStringLiteral("/supporting_files_version.txt")),
             AppDef::APP_VERSION.toUtf8());
    QVERIFY2(log.text().contains(
                 QStringLiteral("[APP] Unpacking supporting compressed files if needed")),
             qPrintable(log.text()));

    // Installed for this version: a user's edit stays.
    QFile edited(AppDef::SYSTEM_SNIPPET_PATH() + QStringLiteral("/clean.py"));
    QVERIFY(edited.open(QIODevice::WriteOnly | QIODevice::Truncate));
    edited.write("edited");
    edited.close();
    // Unpacking again here would bring back the archive's text, which the next comparison would
    // show.
    BootSequence::unpack_supporting_files_if_required();
    QCOMPARE(read(AppDef::SYSTEM_SNIPPET_PATH() + QStringLiteral("/clean.py")),
             QByteArray("edited"));
}

QVN_TEST_CORE_MAIN(TestFoundationSupportingFiles)
#include "test_foundation_supporting_files.moc"
