// SPDX-License-Identifier: GPL-3.0-or-later
// Installing the shipped supporting files from an archive built here: once per version,
// snippets replaced, samples merged, other members left in the configuration folder, and hostile
// member names kept out of it.
#include "sdk/ws/supporting_files.h"

#include "sdk/core/core_def.h"
#include "support/qvn_test_core.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <zip.h>

using namespace quorvancore;

namespace {

// Builds small zip archives with libzip, runs the installer on them and compares the files and log
// lines it leaves behind. The library folder is set once for the whole run, while the version
// file, the system snippets and the samples are cleared before each test and a default archive is
// written in their place. A test that needs other members therefore rewrites the archive first and
// installs afterwards. The configuration and working folders are shared by the tests, so a file
// left elsewhere in them outlives its test unless that test removes it.
const QString kVersion = QStringLiteral("7.3.1-test");

// One archive entry. The name reaches libzip as given, so it can hold parent steps or a leading
// slash. For a symlink the content is the link's target, which is how zip stores links made on
// Unix.
struct Member {
    QByteArray name;
    QByteArray content;
    bool symlink = false;
};

// Replaces the archive at path with one that holds the members in list order. That order matters
// to tests which check that a refused or broken member does not stop the ones after it.
void write_archive(const QString& path, const QList<Member>& members) {
    QFile::remove(path);
    int error = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    QVERIFY(archive);
    for (const Member& m : members) {
        // The extra byte keeps the size above zero for an empty member, since malloc(0) may return
        // null and memcpy must not be given a null pointer.
        auto* copy = static_cast<char*>(malloc(static_cast<size_t>(m.content.size()) + 1));
        memcpy(copy, m.content.constData(), static_cast<size_t>(m.content.size()));
        // The last argument hands the buffer to libzip, which releases it with free(), hence
        // malloc above. The bytes are read as late as zip_close, so the source needs a buffer of
        // its own that lasts until then.
        zip_source_t* src =
            zip_source_buffer(archive, copy, static_cast<zip_uint64_t>(m.content.size()), 1);
        QVERIFY(src);
        const zip_int64_t index = zip_file_add(archive, m.name.constData(), src, ZIP_FL_ENC_UTF_8);
        QVERIFY2(index >= 0, zip_strerror(archive));
        // The Unix file mode sits in the upper 16 bits of the external attributes: S_IFLNK | 0777
        // is 0xA1FF, stored as 0xA1FF0000. Without it the entry would be an ordinary file holding
        // a path.
        if (m.symlink)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    }
    // libzip writes the archive out here, so trouble reading a source or writing the file shows up
    // in this result and not in the calls above.
    QCOMPARE(zip_close(archive), 0);
}

QString config_path() {
    return QDir::homePath() + QLatin1Char('/') + CoreDef::CONFIG_DIR;
}
QString version_file() {
    return config_path() + QStringLiteral("/supporting_files_version.txt");
}
QString samples() {
    return CoreDef::WORKING_DIR() + QStringLiteral("/samples");
}
// Installed snippets live under the configuration folder, apart from the user's own, which sit in
// the working folder. This is what lets an install replace one set and keep the other.
QString system_snippets() {
    return config_path() + QStringLiteral("/snippets/system");
}
QString user_snippets() {
    return CoreDef::WORKING_DIR() + QStringLiteral("/snippets");
}

// The system snippet path is given twice: as the place where shipped snippets go and as one of the
// folders to create.
SupportingFilesOptions options() {
    return {.app_version = kVersion,
            .system_snippet_path = system_snippets(),
            .folders = {CoreDef::WORKING_DIR(), system_snippets(), user_snippets()}};
}

void create_folders_and_install() {
    SupportingFiles::create_folders_and_install(options());
}
void install_if_required() {
    SupportingFiles::install_if_required(options());
}

// A file that cannot be opened reads as a marker text, so a failed comparison tells a missing file
// from an empty one.
QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates the parent folders first, so tests can plant files before any install has run. The file
// is closed on return, and the installer sees the full content.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// Qt Test runs initTestCase once and init before each test function, and again before each data
// row. A slot ending in _data supplies the rows for the slot of the same name without that ending.
class TestSupportingFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void installs_once_per_version();
    void hostile_members_stay_out();
    void other_members_land_in_the_config_folder_data();
    void other_members_land_in_the_config_folder();
    void samples_merge_and_snippets_replace();
    void missing_or_broken_archive_is_reported_once_data();
    void missing_or_broken_archive_is_reported_once();
    void interrupted_install_runs_again();
    void folder_step_leaves_files_in_place();
    void member_failing_midway_leaves_no_partial_file();

private:
    QTemporaryDir library_;
    std::unique_ptr<qvn_test::LogCapture> log_;
    // The installer looks for this file name in the library folder, so it has to match the name in
    // the "Could not locate" message expected further down.
    QString archive() const { return library_.path() + QStringLiteral("/supporting_files.zip"); }
};

void TestSupportingFiles::initTestCase() {
    log_ = std::make_unique<qvn_test::LogCapture>();
    SupportingFiles::set_library_dir(library_.path());
}

// With the version file gone, the next install counts as due. The default archive has a bare
// folder entry, a snippet, a sample, a nested sample and a file directly in the top folder, one
// for each route a member can take.
void TestSupportingFiles::init() {
    QFile::remove(version_file());
    QDir(system_snippets()).removeRecursively();
    QDir(samples()).removeRecursively();
    write_archive(archive(), {
                                 {"supporting_files/", ""},
                                 {"supporting_files/system_snippets/clean.py",
                                  "def clean(df):\n    return df\n"},
                                 {"supporting_files/samples/cities.csv", "city,pop\nOslo,700000\n"},
                                 {"supporting_files/samples/deep/more.csv", "a\n1\n"},
                                 {"supporting_files/readme.txt", "top level"},
                             });
    // Cleared last, so that log counts in a test start from zero.
    log_->clear();
}

// Follows one version through a first install, a repeat that must do nothing and a version file
// that no longer matches exactly.
void TestSupportingFiles::installs_once_per_version() {
    create_folders_and_install();
    QCOMPARE(read(version_file()), kVersion.toUtf8());
    QCOMPARE(read(system_snippets() + QStringLiteral("/clean.py")),
             QByteArray("def clean(df):\n    return df\n"));
    QCOMPARE(read(samples() + QStringLiteral("/deep/more.csv")), QByteArray("a\n1\n"));
    // A member in the top folder itself stays in the configuration folder.
    QCOMPARE(read(config_path() + QStringLiteral("/readme.txt")), QByteArray("top level"));
    // The archive has no member for this folder, so it can only come from the folder step.
    QVERIFY(QFileInfo(user_snippets()).isDir());
    // Samples pass through the configuration folder on their way to the working folder, and the
    // staging copy must be gone afterwards.
    QVERIFY(!QFileInfo::exists(config_path() + QStringLiteral("/samples")));

    // Same version: nothing is touched, even a user's edit of a snippet.
    write(system_snippets() + QStringLiteral("/clean.py"), "edited");
    log_->clear();
    install_if_required();
    QCOMPARE(read(system_snippets() + QStringLiteral("/clean.py")), QByteArray("edited"));
    // One line break in the captured text means that a skipped install writes a single log line.
    QCOMPARE(log_->text().count(QLatin1Char('\n')), 1);

    // The version followed by a line break is another version.
    write(version_file(), kVersion.toUtf8() + '\n');
    install_if_required();
    QCOMPARE(read(version_file()), kVersion.toUtf8());
    // The edited snippet is back to its shipped text, which shows that a full install ran and not
    // just a rewrite of the version file.
    QCOMPARE(read(system_snippets() + QStringLiteral("/clean.py")),
             QByteArray("def clean(df):\n    return df\n"));
}

void TestSupportingFiles::hostile_members_stay_out() {
    QTemporaryDir outside;
    // The way from the configuration folder to a folder outside it: from /home/u/.cfg to /tmp/x
    // this is ../../../tmp/x. The member name below climbs further still, which changes nothing
    // once the root is reached, because its parent is the root itself.
    const QByteArray escape = QDir(config_path()).relativeFilePath(outside.path()).toUtf8();
    write_archive(archive(),
                  {
                      {"supporting_files/samples/good.csv", "ok"},
                      {"../evil.txt", "x"},
                      {"supporting_files/../../evil2.txt", "x"},
                      {"supporting_files/samples/../../../" + escape + "/evil3.txt", "x"},
                      {"/tmp/qvn_abs_member.txt", "x"},
                      {"supporting_files/samples/link_to_passwd", "/etc/passwd", true},
                      {"supporting_files/__MACOSX/samples/._good.csv", "junk"},
                      {"supporting_files/samples/.ds_store", "junk"},
                      {"supporting_files/samples/after.csv", "still installed"},
                  });
    // A file left by an earlier run would fail the check below although this install had not
    // written it.
    QFile::remove(QStringLiteral("/tmp/qvn_abs_member.txt"));
    create_folders_and_install();
    QCOMPARE(read(samples() + QStringLiteral("/good.csv")), QByteArray("ok"));
    // This member comes last in the archive, so its presence shows that refused members do not end
    // the unpacking.
    QCOMPARE(read(samples() + QStringLiteral("/after.csv")), QByteArray("still installed"));
    QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/evil.txt")));
    // With the top folder dropped the name reads ../../evil2.txt, which leads one level above home
    // when CONFIG_DIR is a single folder.
    QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/../evil2.txt")));
    QVERIFY(QDir(outside.path()).isEmpty());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/qvn_abs_member.txt")));
    // The absolute name must not be turned into a path below the configuration folder either.
    QVERIFY(!QFileInfo::exists(config_path() + QStringLiteral("/tmp/qvn_abs_member.txt")));
    // A member stored as a link is written as a plain file of its stored bytes.
    const QFileInfo link(samples() + QStringLiteral("/link_to_passwd"));
    QVERIFY(!link.isSymLink());
    QCOMPARE(read(link.filePath()), QByteArray("/etc/passwd"));
    QVERIFY(!QFileInfo::exists(samples() + QStringLiteral("/.ds_store")));
    QVERIFY(!QFileInfo::exists(config_path() + QStringLiteral("/__MACOSX")));
    // The four are the three names with parent steps and the absolute one. The __MACOSX and
    // .ds_store entries are left out without this message, and the link is installed as a file.
    QCOMPARE(log_->count(QStringLiteral("are not unpacked")), 4);
}

void TestSupportingFiles::other_members_land_in_the_config_folder_data() {
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<QString>("landed"); // under home/CONFIG_DIR
    QTest::newRow("in the top folder") << QByteArray("supporting_files/notes.txt") << "notes.txt";
    QTest::newRow("in another folder")
        << QByteArray("supporting_files/extra/deep/notes.txt") << "extra/deep/notes.txt";
    QTest::newRow("without the top folder") << QByteArray("extra/notes.txt") << "extra/notes.txt";
    QTest::newRow("samples without the top folder, staged and merged")
        << QByteArray("samples/bare.csv") << "<samples>/bare.csv";
    QTest::newRow("only the first top folder is dropped")
        << QByteArray("supporting_files/extra/supporting_files/notes.txt")
        << "extra/supporting_files/notes.txt";
}

void TestSupportingFiles::other_members_land_in_the_config_folder() {
    QFETCH(QByteArray, member);
    QFETCH(QString, landed);
    // The marker "<samples>" is 9 characters long, so mid(9) turns "<samples>/bare.csv" into
    // "/bare.csv" below the samples folder.
    const QString path = landed.startsWith(QStringLiteral("<samples>"))
                             ? QString(samples() + landed.mid(9))
                             : QString(config_path() + QLatin1Char('/') + landed);
    // The configuration folder is not emptied between rows, so a file from an earlier run could
    // pass for this one.
    QFile::remove(path);
    write_archive(archive(), {
                                 {member, "from the archive"},
                                 {"supporting_files/samples/good.csv", "ok"},
                             });
    create_folders_and_install();
    QCOMPARE(read(path), QByteArray("from the archive"));
    QCOMPARE(read(samples() + QStringLiteral("/good.csv")), QByteArray("ok"));
    QCOMPARE(log_->count(QStringLiteral("Skipped")), 0);
    QFile::remove(path);
}

// Samples are merged by name, so cities.csv is overwritten and mine.csv stays. The system snippet
// folder is replaced as a whole, so old.py goes, and the user's snippet folder is left alone.
void TestSupportingFiles::samples_merge_and_snippets_replace() {
    write(samples() + QStringLiteral("/cities.csv"), "changed by the user");
    write(samples() + QStringLiteral("/mine.csv"), "user's own");
    write(system_snippets() + QStringLiteral("/old.py"), "from an older version");
    write(user_snippets() + QStringLiteral("/my.py"), "user snippet");
    create_folders_and_install();
    QCOMPARE(read(samples() + QStringLiteral("/cities.csv")),
             QByteArray("city,pop\nOslo,700000\n"));
    QCOMPARE(read(samples() + QStringLiteral("/mine.csv")), QByteArray("user's own"));
    QVERIFY(!QFileInfo::exists(system_snippets() + QStringLiteral("/old.py")));
    QCOMPARE(read(user_snippets() + QStringLiteral("/my.py")), QByteArray("user snippet"));
}

void TestSupportingFiles::missing_or_broken_archive_is_reported_once_data() {
    QTest::addColumn<QByteArray>("archive_bytes"); // empty: no archive at all
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << QByteArray()
                             << "Could not locate supporting_files.zip in library dir";
    QTest::newRow("not a zip") << QByteArray("definitely not a zip archive")
                               << "Could not unpack supporting files";
}

void TestSupportingFiles::missing_or_broken_archive_is_reported_once() {
    QFETCH(QByteArray, archive_bytes);
    QFETCH(QString, error);
    QFile::remove(archive());
    if (!archive_bytes.isEmpty())
        write(archive(), archive_bytes);
    // A failed install must not cost the user the snippets already in place, so the old folder may
    // go only once new snippets have been unpacked.
    write(system_snippets() + QStringLiteral("/kept.py"), "kept");
    // This is the staging folder system_snippets directly below the configuration folder, not the
    // final snippets/system.
    const QString stale = config_path() + QStringLiteral("/system_snippets/stale.py");
    write(stale, "left by an earlier install");
    create_folders_and_install();
    QCOMPARE(log_->count(error), 1);
    // A missing archive ends the install before the staging folders; a broken one after them.
    QCOMPARE(QFileInfo::exists(stale), archive_bytes.isEmpty());
    QFile::remove(stale);
    // The version is recorded even though the install failed. That is what keeps the second call
    // below from reporting the same error again.
    QCOMPARE(read(version_file()), kVersion.toUtf8());
    QCOMPARE(read(system_snippets() + QStringLiteral("/kept.py")), QByteArray("kept"));
    log_->clear();
    create_folders_and_install();
    QCOMPARE(log_->count(error), 0);
}

void TestSupportingFiles::interrupted_install_runs_again() {
    // A process that died mid-install left its marker behind with the version recorded.
    write(version_file(), kVersion.toUtf8());
    // The recorded version alone would mean there is nothing to do; the marker has to outweigh it.
    write(config_path() + QStringLiteral("/supporting_files_install.pending"), kVersion.toUtf8());
    install_if_required();
    QCOMPARE(read(samples() + QStringLiteral("/cities.csv")),
             QByteArray("city,pop\nOslo,700000\n"));
    QVERIFY(
        !QFileInfo::exists(config_path() + QStringLiteral("/supporting_files_install.pending")));
}

void TestSupportingFiles::folder_step_leaves_files_in_place() {
    // The folder has to go first, because a file cannot be opened for writing where a folder
    // stands.
    QDir(user_snippets()).removeRecursively();
    write(user_snippets(), "a file where a folder belongs");
    create_folders_and_install();
    QCOMPARE(read(user_snippets()), QByteArray("a file where a folder belongs"));
    QCOMPARE(read(version_file()), kVersion.toUtf8());
    // Later tests need a real folder at this path.
    QFile::remove(user_snippets());
}

void TestSupportingFiles::member_failing_midway_leaves_no_partial_file() {
    // A large deflated member whose stream breaks past its start: reading it fails midway.
    QByteArray big;
    // Joins multiples of 7919 ("0,7919,15838,") up to 4 MiB. The changing digits keep the
    // compressed stream long; one repeated byte would shrink to almost nothing and leave no middle
    // to damage.
    for (int i = 0; big.size() < 4 * 1024 * 1024; ++i)
        big += QByteArray::number(i * 7919) + ',';
    write_archive(archive(), {
                                 {"supporting_files/samples/big.csv", big},
                                 {"supporting_files/samples/good.csv", "ok"},
                             });
    {
        QFile f(archive());
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Well inside the compressed data, past what the first reads take.
        for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
            bytes[i] = static_cast<char>(~bytes[i]);
        // Reading moved the position to the end, where a write would append. Overwriting in place
        // with the same length keeps the zip directory at the end of the file valid, so the
        // archive still opens and just the one member fails.
        f.seek(0);
        f.write(bytes);
    }
    write(samples() + QStringLiteral("/big.csv"), "the previous sample");
    create_folders_and_install();
    QCOMPARE(log_->count(QStringLiteral("Could not extract supporting_files/samples/big.csv")), 1);
    QCOMPARE(read(samples() + QStringLiteral("/good.csv")), QByteArray("ok"));
    // The broken member is missing from the install; the sample in place stays whole.
    QCOMPARE(read(samples() + QStringLiteral("/big.csv")), QByteArray("the previous sample"));
}

QVN_TEST_CORE_MAIN(TestSupportingFiles)
#include "test_supporting_files.moc"
