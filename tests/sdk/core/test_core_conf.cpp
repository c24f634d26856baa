// SPDX-License-Identifier: GPL-3.0-or-later
// Settings read on the start-up road: a missing optional setting is an absent value, never an
// error made and caught; unreadable text still fails. The log folder is private whatever mode
// it had. Reading and changing core.conf see what another program wrote to it meanwhile. A save
// takes the file's lock whenever no live program holds it, waits its turn among many writers,
// says truly why it cannot write, and never writes through a link. The other writers are this
// test program started again with QVN_CONF_WRITER set.
#include "sdk/core/core_conf.h"
#include "sdk/core/core_context.h"
#include "sdk/core/core_def.h"
#include "sdk/core/log_manager.h"
#include "support/qvn_test_core.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <cxxabi.h>
#include <dlfcn.h>
#include <iostream>
#include <linux/capability.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// Atomic because a throw can come from any thread. Tests compare two readings and do not rely on
// the absolute value.
std::atomic<int> g_throws{0};

} // namespace

// Counts every C++ throw of the process, then throws as the runtime would.
namespace __cxxabiv1 {
// The program's own definition is found before the one in the shared C++ runtime, so throw
// expressions in the code under test land here. A bare rethrow uses another runtime entry and is
// not counted.
extern "C" void __cxa_throw(void* obj, std::type_info* type, void (*dest)(void*)) {
    using Real = void (*)(void*, std::type_info*, void (*)(void*));
    // RTLD_NEXT asks for the next definition after this one, which is the runtime's. A plain
    // lookup could find this function again and recurse without end. Being static, it is looked up
    // once.
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "__cxa_throw"));
    // Counted before the real call, because that call unwinds the stack and does not come back.
    ++g_throws;
    real(obj, type, dest);
    __builtin_unreachable();
}
} // namespace __cxxabiv1

using namespace quorvancore;

namespace {

// Its value is the writer's name, such as "w3". main tests whether it is set and then runs
// write_keys instead of the tests.
constexpr const char* WRITER = "QVN_CONF_WRITER";
constexpr int kEnd = 120000; // safety bound for a process, not a speed goal
// Shared by the writers and by the check of their work: twenty writers with ten keys each must
// leave 200 keys.
constexpr int kKeysEach = 10;

// The other program: keys of its own into core.conf, one save each.
int write_keys() {
    // The name starts every key, so writers never compete for the same one: "w3" saves w3_0 to
    // w3_9. A key missing afterwards was therefore lost by a save, not overwritten on purpose.
    const QString name = qEnvironmentVariable(WRITER);
    try {
        CoreConf conf;
        conf.init();
        for (int i = 0; i < kKeysEach; ++i)
            conf._save_value(QStringLiteral("writers"),
                             name + QLatin1Char('_') + QString::number(i), i);
    } catch (const Error& e) {
        // The parent reads this output and puts it in its failure message, while exit code 1 is
        // what tells it that a save was refused.
        std::cout << e.text.toStdString() << std::endl;
        return 1;
    }
    return 0;
}

// This thread without root's right to pass over file modes, as long as it lives: a folder
// without write permission is then read-only to it as to any user. Nothing for other users.
class ModesBindThisThread {
public:
    // Reads the thread's present capabilities, keeps them for the destructor, and sets a copy with
    // three of them cleared.
    ModesBindThisThread() {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct bound[2] = {saved_[0], saved_[1]};
        // Only the effective set is cut. The permitted set keeps the bits, and that is what lets
        // the destructor raise them again. All three capabilities have numbers below 32, so the
        // first of the two structures holds them.
        bound[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        ::syscall(SYS_capset, &header_, bound);
    }
    // Must run on the thread that built the object, since the call changes the calling thread
    // only.
    ~ModesBindThisThread() { ::syscall(SYS_capset, &header_, saved_); }
    ModesBindThisThread(const ModesBindThisThread&) = delete;
    ModesBindThisThread& operator=(const ModesBindThisThread&) = delete;

private:
    // A process number of 0 means the calling thread. Version 3 of this interface passes
    // capabilities as two 32-bit halves, hence the arrays of two.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// A file that cannot be opened gives empty bytes, the same as an empty file. The callers compare
// with text that is not empty, so either case fails their check.
QByteArray read_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A settings file of its own under home/CONFIG_DIR.
class TestConf : public ConfBase {
public:
    // init() is called here and not left to a base constructor, because virtual calls reach this
    // class's overrides only once its own constructor runs.
    TestConf() { init(); }

protected:
    QString get_default_config_dir() const override { return {}; }
    QString get_conf_file_name() const override { return QStringLiteral("test_conf.conf"); }
};

} // namespace

// The slots share one home folder and run in the order declared. The first must stay first: it
// expects no proxy setting to be stored, and later tests save some into core.conf. The others
// remove or rewrite the files they depend on at the start of each row, or use keys of their own.
// Rows that need a second program start a real process or use a second CoreConf, which keeps its
// own copy in memory.
class TestCoreConf : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void optional_settings_make_no_error();
    void find_reads_and_converts_data();
    void find_reads_and_converts();
    void log_folder_is_private_data();
    void log_folder_is_private();
    void a_save_keeps_what_another_program_wrote_data();
    void a_save_keeps_what_another_program_wrote();
    void a_save_takes_the_lock_it_may_and_says_why_not_data();
    void a_save_takes_the_lock_it_may_and_says_why_not();
};

void TestCoreConf::optional_settings_make_no_error() {
    CoreConf& conf = core_conf_glbl(); // nothing stored: every optional setting is absent
    // Taken after the global configuration has been fetched, so that throws from building it are
    // not counted against the getters.
    const int before = g_throws;
    QVERIFY(!conf.network__proxy_host());
    QVERIFY(!conf.network__proxy_user());
    QVERIFY(!conf.network__trust_local_certificates());
    QVERIFY(!conf.network__bypass_ssl_verification());
    conf.apply_proxy_settings(true);
    LogManager::configure_global_logger();
    core_context_glbl().certificates_location();
    // An exception caught inside these calls would go unseen by an ordinary test, but it still
    // raises the count.
    QCOMPARE(g_throws.load(), before);
    // The throwing getter still throws for a missing key, and the count sees it.
    QVERIFY_THROWS_EXCEPTION(KeyError, conf._get<QString>("network", "proxy_host"));
    // Proves that the hook is really in the path of throws. Without this, a hook that is never
    // called would let the comparison above pass for nothing.
    QVERIFY(g_throws.load() > before);
}

void TestCoreConf::find_reads_and_converts_data() {
    QTest::addColumn<QString>("stored"); // empty: not stored
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("expected"); // invalid: nullopt; "ValueError": throws
    QTest::newRow("missing bool") << ""
                                  << "bool" << QVariant();
    QTest::newRow("bool") << "yes"
                          << "bool" << QVariant(true);
    // Text that is present but unreadable must throw, so that a caller can tell a mistyped setting
    // from an absent one.
    QTest::newRow("bad bool") << "maybe"
                              << "bool" << QVariant("ValueError");
    QTest::newRow("missing int") << ""
                                 << "int" << QVariant();
    // The fraction is cut towards zero: -7.9 gives -7, where rounding down would give -8.
    QTest::newRow("int with fraction") << "-7.9"
                                       << "int" << QVariant(qint64(-7));
    QTest::newRow("bad int") << "seven"
                             << "int" << QVariant("ValueError");
    QTest::newRow("double") << "2.5"
                            << "double" << QVariant(2.5);
    // Blanks at both ends must survive being saved and read, not be trimmed away.
    QTest::newRow("text with blanks") << "  spaced  "
                                      << "text" << QVariant("  spaced  ");
    QTest::newRow("missing text") << QString() << "text" << QVariant();
}

void TestCoreConf::find_reads_and_converts() {
    QFETCH(QString, stored);
    QFETCH(QString, type);
    QFETCH(QVariant, expected);
    TestConf conf;
    const QString section = QStringLiteral("s");
    // The row's name becomes the key, "int with fraction" giving int_with_fraction. The rows share
    // one settings file, so a key of its own keeps each row from seeing another's value.
    const QString key = QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), '_');
    if (!stored.isEmpty())
        conf._save_value(section, key, stored);
    QVERIFY(conf.has_value(section, key) == !stored.isEmpty());
    const bool throws = expected == QVariant(QStringLiteral("ValueError"));
    try {
        // Stays invalid when find returns nothing, which is how the "missing" rows expect it.
        QVariant got;
        if (type == QLatin1String("bool")) {
            if (auto v = conf.find<bool>(section, key))
                got = *v;
        } else if (type == QLatin1String("int")) {
            if (auto v = conf.find<qint64>(section, key))
                got = *v;
        } else if (type == QLatin1String("double")) {
            if (auto v = conf.find<double>(section, key))
                got = *v;
        } else if (auto v = conf.find<QString>(section, key)) {
            got = *v;
        }
        // Reached only when find returned. A row that expects ValueError fails here, and a row
        // that does not fails in the handler below.
        QVERIFY(!throws);
        QCOMPARE(got, expected);
    } catch (const ValueError&) {
        QVERIFY(throws);
    }
}

void TestCoreConf::log_folder_is_private_data() {
    QTest::addColumn<int>("mode_before"); // -1: the folder does not exist yet
    QTest::newRow("missing") << -1;
    QTest::newRow("world-readable") << 0755;
    QTest::newRow("group-writable") << 0770;
}

void TestCoreConf::log_folder_is_private() {
    QFETCH(int, mode_before);
    const QString folder = CoreDef::CONFIG_PATH() + QStringLiteral("/logs");
    // Clears what an earlier row or test logged, so that the "missing" row really starts without a
    // folder.
    QDir(folder).removeRecursively();
    if (mode_before >= 0) {
        QVERIFY(QDir().mkpath(folder));
        // Set by chmod because the mode of a newly made folder depends on the process's umask, and
        // the row needs exactly this one.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode_before)), 0);
    }
    // Back to the default file, which (re)opens it on the next record.
    LogManager::set_log_file_path(folder + QStringLiteral("/quorvan.log"));
    // The folder is looked at only after a record is written, since that is when the file is
    // opened and its folder made or tightened.
    LogManager::write(QStringLiteral("test"), LogLevel::ERROR, QStringLiteral("a record"));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/quorvan.log")));
    const QFileDevice::Permissions p = QFileInfo(folder).permissions();
    // Every right of group and others. None may be left: a folder that was 0755 must end as 0700.
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                        QFile::WriteOther | QFile::ExeOther;
    QVERIFY(p.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(!(p & others));

    // A log file chosen elsewhere leaves its folder's mode alone.
    QTemporaryDir elsewhere;
    // A temporary folder starts out open to its owner alone. Group read is added so that there is
    // something to lose if the logger tightened this folder too.
    QCOMPARE(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0750), 0);
    LogManager::set_log_file_path(elsewhere.path() + QStringLiteral("/other.log"));
    LogManager::write(QStringLiteral("test"), LogLevel::ERROR, QStringLiteral("a record"));
    QVERIFY(QFileInfo(elsewhere.path()).permissions().testFlag(QFile::ReadGroup));
    // Points the logger back before the temporary folder is deleted at the end of the function, so
    // later records do not go to a path that is gone.
    LogManager::set_log_file_path(folder + QStringLiteral("/quorvan.log"));
}

void TestCoreConf::a_save_keeps_what_another_program_wrote_data() {
    // What the application saves after the other program wrote; proxy_host as it ends.
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("host");
    QTest::newRow("the host again, unchanged") << "host"
                                               << "app-host";
    QTest::newRow("another key") << "port"
                                 << "app-host";
    QTest::newRow("a key removed") << "no user"
                                   << "app-host";
    QTest::newRow("the key the other program wrote") << "host over theirs"
                                                     << "app-host";
}

void TestCoreConf::a_save_keeps_what_another_program_wrote() {
    QFETCH(QString, saved);
    QFETCH(QString, host);
    QFile::remove(CoreDef::CONFIG_PATH() + QStringLiteral("/core.conf"));
    CoreConf app; // the running application's copy
    app.init();
    app.set_network__proxy_host(QStringLiteral("app-host"));
    app.set_network__proxy_user(QStringLiteral("app-user"));

    // A second object in the same process stands in for the other program. It loads the file after
    // the application's two saves, so it starts out knowing both.
    CoreConf tool; // the login tool, run meanwhile
    tool.init();
    // From here on the application's memory is older than the file. A save that simply wrote that
    // memory out would drop these two keys.
    tool._save_value(QStringLiteral("k8s_logins"), QStringLiteral("count"), qint64(1));
    tool._save_value(QStringLiteral("k8s_logins"), QStringLiteral("login_0_host_url"),
                     QStringLiteral("http://127.0.0.1:9"));
    // Now the file says tool-host while the application still remembers app-host.
    if (saved == QLatin1String("host over theirs"))
        tool.set_network__proxy_host(QStringLiteral("tool-host"));
    // The running copy reads what the tool wrote.
    QCOMPARE(app.find<qint64>(QStringLiteral("k8s_logins"), QStringLiteral("count")),
             std::optional<qint64>(1));

    // Covers both host rows. The value equals the one the application already remembers, so
    // skipping the save as "unchanged" by looking at memory alone would leave tool-host in the
    // file. The last branch passes nullopt, which removes the key.
    if (saved.startsWith(QLatin1String("host")))
        app.set_network__proxy_host(QStringLiteral("app-host"));
    else if (saved == QLatin1String("port"))
        app.set_network__proxy_port(QStringLiteral("3128"));
    else
        app.set_network__proxy_user(std::nullopt);

    CoreConf after; // the file as the next start reads it
    after.init();
    QCOMPARE(after.find<qint64>(QStringLiteral("k8s_logins"), QStringLiteral("count")),
             std::optional<qint64>(1));
    QCOMPARE(after.find<QString>(QStringLiteral("k8s_logins"), QStringLiteral("login_0_host_url")),
             std::optional<QString>(QStringLiteral("http://127.0.0.1:9")));
    QCOMPARE(after.network__proxy_host(), std::optional<QString>(host));
    // A removed key must stay removed: merging with what is in the file must not bring the old
    // user back.
    QCOMPARE(after.network__proxy_user().has_value(), saved != QLatin1String("no user"));
    QCOMPARE(after.network__proxy_port().has_value(), saved == QLatin1String("port"));
}

void TestCoreConf::a_save_takes_the_lock_it_may_and_says_why_not_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("writers");     // other programs saving at once; 0: this one saves
    QTest::addColumn<QString>("refusal"); // empty: every save is written
    QTest::newRow("an empty lock file") << "empty lock" << 0 << "";
    QTest::newRow("the lock of a program that ended") << "stale pid" << 0 << "";
    // The refusal is a part of the error text, not all of it, so wording around it may change
    // freely.
    QTest::newRow("a read-only folder") << "read-only" << 0 << "its folder is read-only";
    QTest::newRow("a stopped holder") << "stopped holder" << 0 << "is stopped";
    QTest::newRow("core.conf a link to a file elsewhere") << "link" << 0 << "";
    // Its owner's choice, which even root's save keeps.
    QTest::newRow("core.conf made read-only while it runs")
        << "read-only file" << 0 << "the file is read-only";
    QTest::newRow("core.conf read-only when it is opened")
        << "read-only at start" << 0 << "the file is read-only";
    QTest::newRow("core.conf.lock a link to a file elsewhere")
        << "lock link" << 0 << "core.conf.lock is a link";
    QTest::newRow("twenty writers at once") << "" << 20 << "";
}

void TestCoreConf::a_save_takes_the_lock_it_may_and_says_why_not() {
    QFETCH(QString, setup);
    QFETCH(int, writers);
    QFETCH(QString, refusal);
    const QString folder = CoreDef::CONFIG_PATH();
    const QString path = folder + QStringLiteral("/core.conf");
    const QString lock = path + QStringLiteral(".lock");
    QFile::remove(lock);
    QFile::remove(path);
    // Serves both outcomes: after a refused save the file must equal these bytes exactly, and
    // after a written one the old value must still be found.
    const QByteArray before = "[kept]\nold = 1\n";
    QVERIFY(write_bytes(path, before));
    const auto read_only = [&] {
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    };
    // Runs on every way out, a failed check or a skip included, so that no row leaves a read-only
    // core.conf or a lock to the next.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(lock);
    });
    // Here the mode changes before the settings are loaded, while the "read-only file" row changes
    // it afterwards. Both must be refused, so the mode seen at loading cannot be the only one that
    // counts.
    if (setup == QLatin1String("read-only at start"))
        read_only();
    // Loaded before any lock or link is put in place, so that only the save meets them.
    CoreConf conf;
    conf.init();

    // Elsewhere: what the link points at.
    const QString target = qvn_test::fresh_home().path() + QStringLiteral("/dotfiles/core.conf");
    std::unique_ptr<QProcess> holder;
    if (setup == QLatin1String("empty lock")) {
        // An empty lock file names no holder, so it must not keep the save waiting or make it
        // fail.
        QVERIFY(write_bytes(lock, {}));
    } else if (setup == QLatin1String("stale pid")) {
        QProcess ended;
        ended.start(QStringLiteral("true"), {});
        QVERIFY(ended.waitForFinished(kEnd));
        QVERIFY(write_bytes(lock, QByteArray::number(ended.processId()) + "\nquorvan\n" +
                                      QSysInfo::machineHostName().toUtf8() + '\n'));
    } else if (setup == QLatin1String("stopped holder")) {
        const QString flock = QStandardPaths::findExecutable(QStringLiteral("flock"));
        if (flock.isEmpty())
            QSKIP("util-linux flock is not installed");
        holder = std::make_unique<QProcess>();
        // With -o the command does not inherit the lock, so the flock process itself holds it, and
        // that is the process stopped below. "held" is printed only once the lock is taken, and
        // cat then waits on its input to keep flock running.
        holder->start(flock, {"-o", lock, "-c", "echo held; exec cat"});
        QVERIFY(holder->waitForStarted(kEnd));
        QByteArray said;
        // Output can arrive in pieces, so it is gathered until the word is complete or the wait
        // gives up.
        while (!said.contains("held") && holder->waitForReadyRead(kEnd))
            said += holder->readAllStandardOutput();
        QVERIFY2(said.contains("held"), holder->readAllStandardError().constData());
        // A stopped process keeps its lock but cannot let go of it, so waiting would not help. The
        // save must say so instead.
        QCOMPARE(::kill(pid_t(holder->processId()), SIGSTOP), 0);
    } else if (setup == QLatin1String("read-only file")) {
        read_only();
    } else if (setup == QLatin1String("lock link")) {
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        // The target must not exist: the link then points at nothing, and a save that followed it
        // would give itself away by creating the file.
        QFile::remove(target);
        QVERIFY(QFile::link(target, lock));
    } else if (setup == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QFile::remove(target);
        // The real file moves to the target and a link takes its place, so the settings are still
        // readable through the old path.
        QVERIFY(QFile::rename(path, target));
        // Readable by everyone, unlike what a save leaves behind, so the checks at the end can
        // tell the two files' modes apart.
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(QFile::link(target, path));
    }

    QString refused;
    if (writers == 0) {
        const auto save = [&] {
            try {
                conf._save_value(QStringLiteral("writers"), QStringLiteral("here"), 1);
            } catch (const Error& e) {
                refused = e.text;
            }
        };
        if (setup == QLatin1String("read-only")) {
            // The folder can be read and entered but not written, so no lock or new file can be
            // made in it. This lasts only for the one save, and the write permission is given back
            // before anything is checked.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            {
                // Without this, a test run as root would write into the folder regardless of its
                // mode. The inner block gives the rights back as soon as the save is over.
                const ModesBindThisThread bound;
                save();
            }
            QVERIFY(QFile::setPermissions(folder,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        } else {
            save();
        }
    } else {
        // Held by pointer because a QProcess can be neither copied nor moved.
        std::vector<std::unique_ptr<QProcess>> others;
        for (int i = 0; i < writers; ++i) {
            auto p = std::make_unique<QProcess>();
            // Starts from this process's environment, so the writers find the same home and
            // therefore the same core.conf.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(WRITER), QStringLiteral("w%1").arg(i));
            p->setProcessEnvironment(env);
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(QCoreApplication::applicationFilePath(), {});
            // Kept without waiting, so that all the writers are started before the first is waited
            // for and their saves overlap.
            others.push_back(std::move(p));
        }
        QStringList failures;
        for (const auto& p : others)
            if (!p->waitForFinished(kEnd) || p->exitCode() != 0)
                failures << QString::fromUtf8(p->readAll()).trimmed();
        refused = failures.join(QLatin1Char('\n'));
    }
    // SIGKILL ends even a stopped process, where a gentler signal would stay pending until it was
    // continued.
    if (holder) {
        ::kill(pid_t(holder->processId()), SIGKILL);
        holder->waitForFinished(kEnd);
    }

    // A refused save must leave no trace. The mode check below covers "read-only file" and
    // "read-only at start" but not the "read-only" folder row, whose core.conf stays writable: the
    // space after the word tells them apart.
    if (!refusal.isEmpty()) {
        QVERIFY2(refused.contains(refusal), qPrintable(refused));
        QCOMPARE(read_bytes(path), before);
        // Left as it was: not made writable, nothing made where the lock's link points.
        if (setup.startsWith(QLatin1String("read-only ")))
            QVERIFY(!(QFileInfo(path).permissions() &
                      (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)));
        if (setup == QLatin1String("lock link")) {
            // exists() follows links, so this asks about the target itself, and the next line asks
            // about the link.
            QVERIFY(!QFileInfo::exists(target));
            QVERIFY(QFileInfo(lock).isSymLink());
        }
        return;
    }
    QCOMPARE(refused, QString());
    CoreConf after; // the file as the next start reads it
    after.init();
    QCOMPARE(after.find<qint64>(QStringLiteral("kept"), QStringLiteral("old")),
             std::optional<qint64>(1));
    if (writers == 0)
        QVERIFY(after.has_value(QStringLiteral("writers"), QStringLiteral("here")));
    // Each key of each writer is looked for. If two programs had read the same old file and saved
    // in turn, the second would have wiped out the first one's key. With no writers the loop does
    // nothing.
    for (int i = 0; i < writers; ++i)
        for (int k = 0; k < kKeysEach; ++k)
            QVERIFY(
                after.has_value(QStringLiteral("writers"), QStringLiteral("w%1_%2").arg(i).arg(k)));
    if (setup == QLatin1String("link")) {
        // The folder's own file now; what the link pointed at is as it was, mode and all.
        QVERIFY(!QFileInfo(path).isSymLink());
        // The save replaced the link and did not write through it, so the target still holds the
        // starting bytes without the new key.
        QCOMPARE(read_bytes(target), before);
        QVERIFY(QFileInfo(target).permissions().testFlag(QFile::ReadOther));
        // The new file must not take over the target's wider mode: what was readable by all is now
        // closed to group and others.
        QVERIFY(!(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther)));
    }
}

int main(int argc, char** argv) {
    // Tested before the environment is prepared, because a writer must keep the home it was given.
    // Preparing another would send its keys to a different core.conf, and the parent would miss
    // them.
    if (qEnvironmentVariableIsSet(WRITER)) {
        // The home is the parent's.
        QCoreApplication app(argc, argv);
        return write_keys();
    }
    // Comes before the application object and the first use of any settings, so that both start
    // from the test's own environment.
    qvn_test::prepare_environment();
    QCoreApplication app(argc, argv);
    TestCoreConf tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_core_conf.moc"
