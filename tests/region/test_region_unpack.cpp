// SPDX-License-Identifier: GPL-3.0-or-later
// Uploaded archives land whole or not at all: a disk that refuses a write keeps what was stored
// before and says so, a region ended during an unpack settles what it left when it starts again,
// and a model version is published only from files whose upload was accepted.
#include "region/region_archive.h"
#include "region/region_beneath.h"
#include "region/region_store.h"
#include "support/http_call.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"
#include "support/zip_bytes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using qvn_test::RegionFixture;

namespace {

using Reply = qvn_test::HttpReply;
using qvn_test::http_call;
using qvn_test::zip_bytes;
using Entries = QList<qvn_test::ZipEntry>;

// The exact sentence expected with a 507, both from the unpack called directly and from the
// region's HTTP replies. A change of wording in the region has to be made here too.
const QString FULL = QStringLiteral(
    "The region could not store the archive: its disk is full; what was stored before is kept");

// The value of an Authorization header, for a user's token as well as for a model's upload token.
QByteArray bearer(const QString& token) {
    return "Bearer " + token.toLatin1();
}

// Bytes no compression shrinks, the same on every run.
QByteArray noise(qsizetype size, quint32 seed) {
    // The buffer starts uninitialized and is filled in words of four bytes, so size must be a
    // multiple of 4 or the last bytes stay undefined. The sizes used here all are: 22'511'616, for
    // example, is 5'627'904 words. Different seeds give different bytes, which keeps two versions
    // apart.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Makes the folders above the file as needed and replaces what the file held before.
bool write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing file reads as empty, so callers compare with text that is not empty; otherwise a lost
// file would pass.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under `dir` with its bytes' hash, so two states of a folder compare whole.
QStringList contents(const QString& dir) {
    QStringList out;
    // Hidden files count, empty folders do not, since only files are listed.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // One line per file, such as "lib/big.bin" followed by its hash. The path is relative, so
        // copies of a tree in two different places compare equal, which the killed deploy's test
        // relies on.
        out << QDir(dir).relativeFilePath(path) + QLatin1Char(' ') +
                   QString::fromLatin1(
                       QCryptographicHash::hash(read_file(path), QCryptographicHash::Sha256)
                           .toHex());
    }
    // The iterator promises no order, so the list is sorted before anyone compares it.
    out.sort();
    return out;
}

// One level only, hidden names included, so a left-over .upload- or .old- folder shows up.
// QDir::System adds links whose target is gone.
QStringList names_in(const QString& dir) {
    QStringList names =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Files this process writes are held to `bytes` while it lives; past them a write fails
// (EFBIG) as on a full disk.
class FileSizeLimit {
public:
    // The limit goes by the size of each file, not by their sum, and holds for the whole process.
    // By default the kernel ends a process that crosses it with SIGXFSZ; with the signal ignored,
    // the write returns an error the unpack can handle. Keep the object's scope to the call under
    // test, since other files written meanwhile are held to the same size.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Starting from a copy keeps the hard limit as it was. Only the soft one is lowered, so
        // the destructor can raise it again without special rights.
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in this order, there is no moment when the low limit is in force and the signal would
    // still end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, old_handler_);
    }
    // A copy would restore the limit and the handler a second time, possibly while the first
    // object still needs them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    void (*old_handler_)(int) = nullptr;
};

} // namespace

namespace quorvancore {

// The two renames taken where a file system cannot exchange two names.
class RegionArchiveProbe {
public:
    static void replace_in_two_steps(const QString& parent, const QString& staged,
                                     const QString& key) {
        // The opened folder is held in a local for the length of the call, because the call gets
        // just its bare descriptor. The staged name is passed on as file system bytes, the key as
        // a QString.
        const region_beneath::Fd folder = region_beneath::open_folder(parent, QString());
        RegionArchive::replace_in_two_steps(folder.get(), QFile::encodeName(staged), key);
    }
};

} // namespace quorvancore

// One region serves the tests that stop, start or kill it, and each of them has to leave it
// running for the next. The full-disk test brings a region of its own, and the tests of refused
// writes and of the two renames call the archive code directly in temporary folders, without HTTP.
class TestRegionUnpack : public QObject {
    Q_OBJECT

    RegionFixture region_;
    // Fetched once in initTestCase and used on after the region was stopped, killed and started
    // again, so the tests also count on a token outliving a restart.
    QString ana_;
    QTemporaryDir files_;

    QString url(const QString& path) const { return region_.host_url() + path; }

    // Takes the region as a parameter because the full-disk test logs in to its own. A failed
    // login gives an empty string, which callers check.
    QString login(const RegionFixture& region) const {
        const QJsonObject body{{"email", RegionFixture::PLAIN_EMAIL},
                               {"password", RegionFixture::PASSWORD}};
        return http_call("POST", region.host_url() + "/api/v1/auth/login",
                         QJsonDocument(body).toJson())
            .json()
            .value("access_token")
            .toString();
    }

    // The destination is ana/ and the key, with the slash escaped in the query. The files end up
    // in workflows/wf-main/ana/ under that key, the folder the tests then look into. The key goes
    // into the URL as it is, so use plain characters.
    static Reply deploy(const RegionFixture& region, const QString& token, const QString& key,
                        const QByteArray& zip) {
        return http_call(
            "POST",
            region.host_url() + "/api/v1/workflow-services/wf-main/deploy?destination=ana%2F" + key,
            zip, {{"Authorization", bearer(token)}, {"Content-Type", "application/zip"}});
    }

    // A new version of model 1; its id and number.
    static std::pair<qint64, int> new_version(const RegionFixture& region, const QString& token) {
        const QJsonObject v =
            http_call("POST", region.host_url() + "/api/v1/models/1/versions",
                      R"({"deployment_key": "dep-1"})", {{"Authorization", bearer(token)}})
                .json();
        // The two numbers serve different routes: publishing takes the id, while the upload's path
        // and the folder on disk take the version number, as in v1.
        return {v.value("id").toInteger(), v.value("version").toInt()};
    }

    // Works in two steps: the user's token buys a model token with the upload right, and the
    // archive is then sent with that second token. The version must exist already, made by
    // new_version.
    static Reply upload(const RegionFixture& region, const QString& token, int version,
                        const QByteArray& zip) {
        const QString model_token =
            http_call("POST", region.host_url() + "/api/v1/models/1/token", R"({"upload": true})",
                      {{"Authorization", bearer(token)}})
                .json()
                .value("token")
                .toString();
        return http_call(
            "PUT", region.host_url() + QStringLiteral("/modelhost/upload/dep-1/1/v%1").arg(version),
            zip, {{"Authorization", bearer(model_token)}, {"Content-Type", "application/zip"}});
    }

private slots:
    void initTestCase() {
        QVERIFY(region_.start());
        ana_ = login(region_);
        QVERIFY(!ana_.isEmpty());
    }

    // The unpack itself, on a file system that refuses writes past a size: the error is a
    // sentence and the target keeps the files it had, with nothing left beside it.
    void refused_writes_keep_the_earlier_content_data() {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<bool>("from_file");
        // 3 << 20 is 3 MiB, against the limit of 1 MiB (1 << 20) that the test sets per file.
        QTest::newRow("one file past the limit")
            << Entries{{"big.bin", QByteArray(3 << 20, 'x')}} << false;
        // The small file fits and is written before the large one fails, so this row shows that
        // files already unpacked are taken back too.
        QTest::newRow("a later file past the limit")
            << Entries{{"small.txt", "fits\n"}, {"lib/big.bin", QByteArray(3 << 20, 'y')}} << false;
        QTest::newRow("archive read from a file")
            << Entries{{"small.txt", "fits\n"}, {"big.bin", QByteArray(3 << 20, 'z')}} << true;
    }
    void refused_writes_keep_the_earlier_content() {
        QFETCH(Entries, entries);
        QFETCH(bool, from_file);
        QTemporaryDir parent;
        const QString target = parent.filePath("flow");
        // The target starts with content, so the test can tell a kept folder from one emptied or
        // half replaced.
        QVERIFY(write_file(target + "/flow.py", "earlier\n"));
        const QStringList before = contents(target);
        const QByteArray zip = zip_bytes(entries);
        const QString zip_path = files_.filePath("upload.zip");
        // The archive is written before the limit starts, since it may be larger than the limit
        // itself.
        QVERIFY(write_file(zip_path, zip));
        // Carries the error out of the limited block, so the checks and anything they write run
        // with the old limit restored.
        std::optional<quorvancore::RegionError> error;
        {
            const FileSizeLimit limit(1 << 20);
            try {
                if (from_file)
                    quorvancore::RegionArchive::unpack_file(zip_path, target);
                else
                    quorvancore::RegionArchive::unpack(zip, target);
            } catch (const quorvancore::RegionError& e) {
                error = e;
            }
        }
        // Still empty means the unpack returned normally, although a file could not have been
        // stored whole.
        QVERIFY2(error, "the unpack said it was done");
        QCOMPARE(error->status, 507);
        QCOMPARE(error->message, FULL);
        QCOMPARE(contents(target), before);
        // The parent folder must hold the target alone: a staging folder left beside it would be
        // listed, even a hidden one.
        QCOMPARE(names_in(parent.path()), QStringList{"flow"});
    }

    void two_renames_replace_whole_data() {
        QTest::addColumn<QStringList>("before"); // folders beside the target, each with a file
        QTest::newRow("earlier content") << QStringList{"flow"};
        // The name .old-flow is already taken by an earlier replace that was cut short. It must
        // neither stop the new replace nor remain after it.
        QTest::newRow("old content a cut replace left") << QStringList{"flow", ".old-flow"};
    }
    void two_renames_replace_whole() {
        QFETCH(QStringList, before);
        QTemporaryDir parent;
        for (const QString& name : before)
            QVERIFY(write_file(parent.filePath(name + "/flow.py"), "earlier\n"));
        // Stands in for a finished unpack waiting under its staging name to take the target's
        // place.
        QVERIFY(write_file(parent.filePath(".upload-abcdef/flow.py"), "newer\n"));
        quorvancore::RegionArchiveProbe::replace_in_two_steps(parent.path(), ".upload-abcdef",
                                                              "flow");
        // Both the staging name and any old content must be gone, with the new content under the
        // target's name.
        QCOMPARE(names_in(parent.path()), QStringList{"flow"});
        QCOMPARE(read_file(parent.filePath("flow/flow.py")), QByteArray("newer\n"));
    }

    // The region's data folder on a small file system: an upload that fills it is refused in
    // a sentence, the earlier version stays whole and the room is given back.
    void full_disk_keeps_the_earlier_version_data() {
        QTest::addColumn<QString>("target"); // "workflow" or "model"
        QTest::newRow("workflow deploy") << "workflow";
        QTest::newRow("model upload") << "model";
    }
    void full_disk_keeps_the_earlier_version() {
        QFETCH(QString, target);
        RegionFixture small;
        // The folder above the data folder is covered by the mount. That has to happen before
        // start(), so that everything the region writes counts against the small file system.
        const QString mount_point = QFileInfo(small.data_dir()).path();
        if (::mount("tmpfs", QFile::encodeName(mount_point).constData(), "tmpfs", 0,
                    "size=40m,mode=0700") != 0) {
            // Mounting needs root (or CAP_SYS_ADMIN), as the suite runs; without it the case
            // fails, saying so, rather than pass unseen.
            const int error = errno;
            QFAIL(qPrintable(QStringLiteral("A tmpfs could not be mounted at %1: %2")
                                 .arg(mount_point, QString::fromLocal8Bit(std::strerror(error)))));
        }
        // Runs on every way out, early returns of failed checks included. The region is stopped
        // before its file system is taken away, and MNT_DETACH lets the unmount go through even if
        // something is still open there. The fixture was declared earlier, so it is destroyed
        // after the unmount.
        const auto unmount = qScopeGuard([&] {
            small.stop();
            ::umount2(QFile::encodeName(mount_point).constData(), MNT_DETACH);
        });
        QVERIFY(small.start());
        const QString token = login(small);
        QVERIFY(!token.isEmpty());
        const QByteArray earlier =
            zip_bytes({{"flow.py", "earlier\n"}, {"data.bin", noise(4 << 20, 1)}});
        // About 21.5 MiB of noise. With the earlier 4 MiB that makes 25.5 of the 40 MiB, so the
        // unpacked files alone would fit; the expected refusal counts on an upload needing more
        // room than that while it is handled. Keep this in mind when changing a size or the
        // mount's.
        const QByteArray larger =
            zip_bytes({{"flow.py", "larger\n"}, {"data.bin", noise(22'511'616, 2)}});
        // Only the model case needs a version made first. For a workflow the 0 is never used.
        const int version = target == "model" ? new_version(small, token).second : 0;
        const QString folder =
            small.data_dir() + (target == "model" ? QStringLiteral("/models/1/v%1").arg(version)
                                                  : QStringLiteral("/workflows/wf-main/ana/daily"));
        // Hides which of the two routes is used, so both kinds of target go through the same steps
        // and the same checks.
        const auto send = [&](const QByteArray& zip) {
            return target == "model" ? upload(small, token, version, zip)
                                     : deploy(small, token, "daily", zip);
        };
        QCOMPARE(send(earlier).status, 200);
        const QStringList before = contents(folder);
        QCOMPARE(read_file(folder + "/flow.py"), QByteArray("earlier\n"));

        const Reply refused = send(larger);
        QCOMPARE(refused.status, 507);
        QCOMPARE(refused.json().value("message").toString(), FULL);
        QCOMPARE(contents(folder), before);
        // The version's own folder is the sole name beside which nothing may remain, neither a
        // staging folder nor old content.
        QCOMPARE(names_in(QFileInfo(folder).path()), QStringList{QFileInfo(folder).fileName()});
        // The room the refused upload took is free again.
        const Reply next =
            send(zip_bytes({{"flow.py", "next\n"}, {"data.bin", noise(12 << 20, 3)}}));
        QCOMPARE(next.status, 200);
        QCOMPARE(read_file(folder + "/flow.py"), QByteArray("next\n"));
    }

    // The states a region ended during an unpack leaves beside a deployed workflow (or a model
    // version), as the region starts again on them.
    void start_settles_what_an_unpack_left_data() {
        QTest::addColumn<QString>("parent"); // of the data folder
        // Each step is a verb and one or two names separated by spaces, carried out in order by
        // the test: fill, move, newer, earlier and link change the folder by hand, deploy goes
        // through the region.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QByteArray>("flow"); // what daily/flow.py holds then
        const QString wf = "workflows/wf-main/ana";
        QTest::newRow("folder being filled") << wf << QStringList{"fill .upload-a1B2c3"}
                                             << QStringList{"daily"} << QByteArray("earlier\n");
        QTest::newRow("two folders being filled")
            << wf << QStringList{"fill .upload-AAAAAA", "fill .upload-BBBBBB"}
            << QStringList{"daily"} << QByteArray("earlier\n");
        // With no daily in place, the start has to put the old content back and drop the
        // half-filled folder.
        QTest::newRow("old content moved aside, new one not yet in")
            << wf << QStringList{"move daily daily.old", "fill .upload-CCCCCC"}
            << QStringList{"daily"} << QByteArray("earlier\n");
        // Here daily exists, so the old content is the one to go. The pair of rows shows that the
        // choice depends on whether the target's name is taken.
        QTest::newRow("new content in, old one not yet removed")
            << wf << QStringList{"move daily daily.old", "newer daily"} << QStringList{"daily"}
            << QByteArray("newer\n");
        QTest::newRow("hidden old content, new one not yet in")
            << wf << QStringList{"move daily .old-daily"} << QStringList{"daily"}
            << QByteArray("earlier\n");
        QTest::newRow("hidden old content beside the new one")
            << wf << QStringList{"move daily .old-daily", "newer daily"} << QStringList{"daily"}
            << QByteArray("newer\n");
        // Clearing up must remove the link itself and not what it points to, which the test checks
        // in the outside folder.
        QTest::newRow("a link where a folder was being filled")
            << wf << QStringList{"link .upload-DDDDDD"} << QStringList{"daily"}
            << QByteArray("earlier\n");
        // The link bears the name of old content, but putting it back would make a deployment out
        // of a folder elsewhere. The link goes, daily stays absent, and the folder named gone is
        // left alone.
        QTest::newRow("a link as old content is not put back")
            << wf << QStringList{"move daily gone", "link .old-daily"} << QStringList{"gone"}
            << QByteArray("earlier\n");
        QTest::newRow("model version's folder being filled")
            << "models/1" << QStringList{"fill .upload-EEEEEE", "earlier v1", "move v1 v1.old"}
            << QStringList{"v1"} << QByteArray("earlier\n");
        // Unlike daily.old in the rows above, this folder was deployed under its name through the
        // region. The ending alone must not make the start rename or delete it.
        QTest::newRow("a deployment whose key ends in .old stays as it is")
            << wf << QStringList{"deploy weekly.old"} << QStringList{"daily", "weekly.old"}
            << QByteArray("earlier\n");
    }
    void start_settles_what_an_unpack_left() {
        QFETCH(QString, parent);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, left);
        QFETCH(QByteArray, flow);
        const QString dir = region_.data_dir() + QLatin1Char('/') + parent;
        QTemporaryDir outside;
        QVERIFY(write_file(outside.filePath("keep.txt"), "outside\n"));
        // Clears what the row before left, so each row starts from one fresh deploy. For the model
        // row it is models/1 that is cleared, and mkpath below makes it again.
        QDir(dir).removeRecursively();
        QCOMPARE(deploy(region_, ana_, "daily", zip_bytes({{"flow.py", "earlier\n"}})).status, 200);
        QDir().mkpath(dir);
        // The steps are walked twice. Deploys need a running region and come first; the second
        // walk, after the stop, skips them and does the rest by hand.
        for (const QString& step : steps) {
            const QStringList w = step.split(' ');
            if (w[0] == "deploy")
                QCOMPARE(deploy(region_, ana_, w[1], zip_bytes({{"flow.py", "kept\n"}})).status,
                         200);
        }
        // The region has to be down while the folder is changed, so that it meets these states at
        // its start, as after a crash.
        region_.stop();
        for (const QString& step : steps) {
            const QStringList w = step.split(' ');
            // The part file lies in a subfolder, so removing the staging folder has to work
            // through its whole depth.
            if (w[0] == "fill")
                QVERIFY(write_file(dir + "/" + w[1] + "/lib/part.bin", QByteArray(1000, 'p')));
            else if (w[0] == "newer" || w[0] == "earlier")
                QVERIFY(write_file(dir + "/" + w[1] + "/flow.py", w[0].toLatin1() + '\n'));
            else if (w[0] == "move")
                QVERIFY(QDir().rename(dir + "/" + w[1], dir + "/" + w[2]));
            else if (w[0] == "link")
                QVERIFY(QFile::link(outside.path(), dir + "/" + w[1]));
        }
        QVERIFY(region_.start());
        // names_in sorts, so the expected names in each row must be given in sorted order too, as
        // in daily before weekly.old.
        QCOMPARE(names_in(dir), left);
        // The first name left is the folder whose flow.py is checked: daily, gone or v1, depending
        // on the row.
        const QString first = dir + "/" + left.first();
        QCOMPARE(read_file(first + "/flow.py"), flow);
        // The file behind the link must still be there, proof that the clean-up did not follow it.
        QCOMPARE(names_in(outside.path()), QStringList{"keep.txt"});
        if (steps.contains("deploy weekly.old"))
            QCOMPARE(read_file(dir + "/weekly.old/flow.py"), QByteArray("kept\n"));
    }

    // A region killed during a real deploy, the moment its unpack starts a folder or moves the
    // target: started again, it holds one whole version, the earlier or the new one.
    void killed_deploy_leaves_one_whole_version_data() {
        QTest::addColumn<uint>("event");     // what the kill waits for in the user's folder
        QTest::addColumn<QString>("prefix"); // of the name it happens to
        // The staging folder has just appeared, so the archive is at most partly unpacked when the
        // kill comes.
        QTest::newRow("while the archive is written") << uint(IN_CREATE) << ".upload-";
        // The folder daily is leaving its name, so the kill lands around the swap, where either
        // version may be the one in place afterwards.
        QTest::newRow("while the folders are renamed") << uint(IN_MOVED_FROM) << "daily";
    }
    void killed_deploy_leaves_one_whole_version() {
        QFETCH(uint, event);
        QFETCH(QString, prefix);
        const QString dir = region_.data_dir() + "/workflows/wf-main/ana";
        QDir(dir).removeRecursively();
        const QByteArray earlier =
            zip_bytes({{"flow.py", "earlier\n"}, {"data.bin", noise(1 << 20, 4)}});
        // 48 MiB of noise keep the unpack busy for a while, which gives the kill time to land in
        // the middle of it.
        const QByteArray newer =
            zip_bytes({{"flow.py", "newer\n"}, {"data.bin", noise(48 << 20, 5)}});
        QCOMPARE(deploy(region_, ana_, "daily", earlier).status, 200);
        QTemporaryDir unpacked;
        QVERIFY(write_file(unpacked.filePath("earlier.zip"), earlier));
        QVERIFY(write_file(unpacked.filePath("newer.zip"), newer));
        // Both archives are unpacked here as well, giving two reference trees to hold against what
        // the region has after its restart.
        quorvancore::RegionArchive::unpack_file(unpacked.filePath("earlier.zip"),
                                                unpacked.filePath("earlier"));
        quorvancore::RegionArchive::unpack_file(unpacked.filePath("newer.zip"),
                                                unpacked.filePath("newer"));

        // Non-blocking, so a read with nothing queued returns at once, and closed on exec so that
        // child processes don't inherit it.
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(watch >= 0);
        const auto close_watch = qScopeGuard([watch] { ::close(watch); });
        // Added after the first deploy, whose own staging folder would otherwise set off the kill
        // too early. The watch needs the folder to exist, which that deploy has seen to, and it
        // covers this folder but not those inside it.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(dir).constData(), event) >= 0);
        const pid_t pid = pid_t(region_.process()->processId());
        // Both flags are shared between the two threads, hence atomic: the killer sets one, the
        // main thread the other.
        std::atomic<bool> killed = false;
        std::atomic<bool> done = false;
        std::thread killer([&] {
            alignas(inotify_event) char buffer[4096];
            // Events queued before the deploy's answer still count: the kill may come late.
            while (!killed) {
                pollfd p{watch, POLLIN, 0};
                // The 50 ms timeout lets the loop look at done regularly. It gives up only when
                // the deploy has ended and no event is waiting.
                if (::poll(&p, 1, 50) <= 0) {
                    if (done)
                        break;
                    continue;
                }
                const ssize_t got = ::read(watch, buffer, sizeof buffer);
                // One read may return several events of different lengths. If it failed, got is
                // negative and the loop does not run.
                for (ssize_t at = 0; at < got;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                    // len is 0 for an event without a name. The test of killed keeps a second
                    // matching event in the same buffer from sending the signal again.
                    if (e->len && QByteArray(e->name).startsWith(prefix.toUtf8()) && !killed) {
                        ::kill(pid, SIGKILL);
                        killed = true;
                    }
                    // len counts the name with its padding, so header plus len leads exactly to
                    // the next event.
                    at += ssize_t(sizeof(inotify_event) + e->len);
                }
            }
        });
        // Blocks until the region answers or the connection breaks. The status is not compared,
        // since a killed region may not have answered; it appears just in the failure text.
        const Reply reply = deploy(region_, ana_, "daily", newer);
        // Set before join(), or the thread would wait for ever when no matching event came. No
        // check that returns early may stand between starting the thread and joining it, because
        // destroying a running std::thread ends the program.
        done = true;
        killer.join();
        QVERIFY2(killed,
                 qPrintable(QStringLiteral("the deploy ended (%1) before the region was killed")
                                .arg(reply.status)));
        region_.stop();
        QVERIFY(region_.start());
        QCOMPARE(names_in(dir), QStringList{"daily"});
        const QStringList now = contents(dir + "/daily");
        // Either version is right, depending on when the kill landed; a mixture of the two or a
        // partly written file matches neither.
        QVERIFY2(now == contents(unpacked.filePath("earlier")) ||
                     now == contents(unpacked.filePath("newer")),
                 qPrintable(now.join('\n')));
    }

    // A version is published only once an upload of its files was accepted whole.
    void publishing_needs_an_accepted_upload_data() {
        QTest::addColumn<QByteArray>("archive"); // empty: nothing uploaded
        QTest::addColumn<int>("upload_status");
        QTest::addColumn<int>("publish_status");
        // The 0 is a filler: with an empty archive the upload is skipped and its status not looked
        // at.
        QTest::newRow("never uploaded") << QByteArray() << 0 << 409;
        QTest::newRow("not a ZIP") << QByteArray("not a zip at all") << 400 << 409;
        // The first entry is fine and the second climbs out of the folder, so the archive must be
        // refused as a whole and must not count as an upload.
        QTest::newRow("an entry leaving its folder")
            << zip_bytes({{"model.json", "{}"}, {"../../escape.py", "x"}}) << 400 << 409;
        QTest::newRow("accepted") << zip_bytes({{"model.json", "{}"}}) << 200 << 200;
    }
    void publishing_needs_an_accepted_upload() {
        QFETCH(QByteArray, archive);
        QFETCH(int, upload_status);
        QFETCH(int, publish_status);
        // Each row gets a version of its own, so an upload accepted in one row can't make another
        // row's publish succeed.
        const auto [id, version] = new_version(region_, ana_);
        QVERIFY(id > 0);
        if (!archive.isEmpty())
            QCOMPARE(upload(region_, ana_, version, archive).status, upload_status);
        const Reply published =
            http_call("POST", url(QStringLiteral("/api/v1/model-versions/%1/publish").arg(id)),
                      "{}", {{"Authorization", bearer(ana_)}});
        QCOMPARE(published.status, publish_status);
        // Asks the model itself besides trusting the publish reply: a refused publish must not
        // have set the flag. It stays false if the version is not listed, which fails the accepted
        // row.
        bool listed_published = false;
        for (const QJsonValue v :
             http_call("GET", url("/api/v1/models/1"), {}, {{"Authorization", bearer(ana_)}})
                 .json()
                 .value("model_versions")
                 .toArray())
            if (v.toObject().value("id").toInteger() == id)
                listed_published = v.toObject().value("published").toBool();
        QCOMPARE(listed_published, publish_status == 200);
        if (publish_status == 409) {
            QCOMPARE(published.json().value("error").toString(), QStringLiteral("not_uploaded"));
            // Compares the end of the message, so what comes before the version number is left
            // open, while the number must be the one just made.
            QVERIFY2(published.json().value("message").toString().endsWith(
                         QStringLiteral("v%1 cannot be published: no upload of its files was "
                                        "accepted")
                             .arg(version)),
                     published.body.constData());
        }
    }

    void cleanupTestCase() { region_.stop(); }
};

// A main function with a QCoreApplication and no window system, which is enough here: the fixture
// and the HTTP calls need no widgets.
QTEST_GUILESS_MAIN(TestRegionUnpack)
#include "test_region_unpack.moc"
