// SPDX-License-Identifier: GPL-3.0-or-later
// Settings read on the start-up road: a missing optional setting is an absent value, never an
// error made and caught; unreadable text still fails. The log folder is private whatever mode
// it had. Reading and changing core.conf see what another program wrote to it meanwhile.
#include "sdk/core/core_conf.h"
#include "sdk/core/core_context.h"
#include "sdk/core/core_def.h"
#include "sdk/core/log_manager.h"
#include "support/qvn_test_core.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/stat.h>

namespace {

std::atomic<int> g_throws{0};

} // namespace

// Counts every C++ throw of the process, then throws as the runtime would.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* obj, std::type_info* type, void (*dest)(void*)) {
    using Real = void (*)(void*, std::type_info*, void (*)(void*));
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "__cxa_throw"));
    ++g_throws;
    real(obj, type, dest);
    __builtin_unreachable();
}
} // namespace __cxxabiv1

using namespace quorvancore;

namespace {

// A settings file of its own under home/CONFIG_DIR.
class TestConf : public ConfBase {
public:
    TestConf() { init(); }

protected:
    QString get_default_config_dir() const override { return {}; }
    QString get_conf_file_name() const override { return QStringLiteral("test_conf.conf"); }
};

} // namespace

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
};

void TestCoreConf::optional_settings_make_no_error() {
    CoreConf& conf = core_conf_glbl(); // nothing stored: every optional setting is absent
    const int before = g_throws;
    QVERIFY(!conf.network__proxy_host());
    QVERIFY(!conf.network__proxy_user());
    QVERIFY(!conf.network__trust_local_certificates());
    QVERIFY(!conf.network__bypass_ssl_verification());
    conf.apply_proxy_settings(true);
    LogManager::configure_global_logger();
    core_context_glbl().certificates_location();
    QCOMPARE(g_throws.load(), before);
    // The throwing getter still throws for a missing key, and the count sees it.
    QVERIFY_THROWS_EXCEPTION(KeyError, conf._get<QString>("network", "proxy_host"));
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
    QTest::newRow("bad bool") << "maybe"
                              << "bool" << QVariant("ValueError");
    QTest::newRow("missing int") << ""
                                 << "int" << QVariant();
    QTest::newRow("int with fraction") << "-7.9"
                                       << "int" << QVariant(qint64(-7));
    QTest::newRow("bad int") << "seven"
                             << "int" << QVariant("ValueError");
    QTest::newRow("double") << "2.5"
                            << "double" << QVariant(2.5);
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
    const QString key = QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), '_');
    if (!stored.isEmpty())
        conf._save_value(section, key, stored);
    QVERIFY(conf.has_value(section, key) == !stored.isEmpty());
    const bool throws = expected == QVariant(QStringLiteral("ValueError"));
    try {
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
    QDir(folder).removeRecursively();
    if (mode_before >= 0) {
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode_before)), 0);
    }
    // Back to the default file, which (re)opens it on the next record.
    LogManager::set_log_file_path(folder + QStringLiteral("/quorvan.log"));
    LogManager::write(QStringLiteral("test"), LogLevel::ERROR, QStringLiteral("a record"));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/quorvan.log")));
    const QFileDevice::Permissions p = QFileInfo(folder).permissions();
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                        QFile::WriteOther | QFile::ExeOther;
    QVERIFY(p.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(!(p & others));

    // A log file chosen elsewhere leaves its folder's mode alone.
    QTemporaryDir elsewhere;
    QCOMPARE(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0750), 0);
    LogManager::set_log_file_path(elsewhere.path() + QStringLiteral("/other.log"));
    LogManager::write(QStringLiteral("test"), LogLevel::ERROR, QStringLiteral("a record"));
    QVERIFY(QFileInfo(elsewhere.path()).permissions().testFlag(QFile::ReadGroup));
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

    CoreConf tool; // the login tool, run meanwhile
    tool.init();
    tool._save_value(QStringLiteral("k8s_logins"), QStringLiteral("count"), qint64(1));
    tool._save_value(QStringLiteral("k8s_logins"), QStringLiteral("login_0_host_url"),
                     QStringLiteral("http://127.0.0.1:9"));
    if (saved == QLatin1String("host over theirs"))
        tool.set_network__proxy_host(QStringLiteral("tool-host"));
    // The running copy reads what the tool wrote.
    QCOMPARE(app.find<qint64>(QStringLiteral("k8s_logins"), QStringLiteral("count")),
             std::optional<qint64>(1));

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
    QCOMPARE(after.network__proxy_user().has_value(), saved != QLatin1String("no user"));
    QCOMPARE(after.network__proxy_port().has_value(), saved == QLatin1String("port"));
}

QVN_TEST_CORE_MAIN(TestCoreConf)
#include "test_core_conf.moc"
