// SPDX-License-Identifier: GPL-3.0-or-later
// Application preferences and the settings files beneath them: typed reads with fallbacks,
// writes that persist at once, text that round-trips, secrets kept out of the files.
#include "foundation/app_prefs.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/core_def.h"
#include "sdk/core/log_manager.h"
#include "support/qvn_test_gui.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QTest>

#include <sys/stat.h>

using namespace quorvan;
using quorvancore::CoreDef;

namespace {

QString app_conf_path() {
    return CoreDef::CONFIG_PATH() + QStringLiteral("/app.conf");
}

void write_app_conf(const QByteArray& content) {
    QFile f(app_conf_path());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A fresh AppPrefs over whatever app.conf holds now.
std::unique_ptr<AppPrefs> open_prefs() {
    auto prefs = std::make_unique<AppPrefs>();
    prefs->init();
    return prefs;
}

int mode_of(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : -1;
}

} // namespace

class TestFoundationPrefs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { QFile::remove(app_conf_path()); }

    void fallbacks_when_nothing_is_stored_data();
    void fallbacks_when_nothing_is_stored();
    void unreadable_values_fall_back_data();
    void unreadable_values_fall_back();
    void writes_persist_and_read_back();
    void cloud_keys_write_only_changes();
    void tutorial_date_round_trips();
    void failed_write_reaches_caller_and_keeps_fallback();
    void text_values_round_trip_data();
    void text_values_round_trip();
    void hand_edited_file_is_kept();
    void secrets_stay_out_of_core_conf();
    void proxy_settings_apply_and_clear();
    void log_levels_are_stored_in_core_conf();
};

void TestFoundationPrefs::fallbacks_when_nothing_is_stored_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");
    auto p = open_prefs();
    QTest::newRow("help__development_mode")
        << QVariant(p->help__development_mode()) << QVariant(false);
    QTest::newRow("ai_assistant__advanced_on")
        << QVariant(p->ai_assistant__advanced_on()) << QVariant(false);
    QTest::newRow("skip_welcome_screen")
        << QVariant(p->user_settings__skip_welcome_screen()) << QVariant(false);
    QTest::newRow("warn_for_unsaved_while_closing")
        << QVariant(p->confirmation_settings__warn_for_unsaved_while_closing()) << QVariant(true);
    QTest::newRow("remind_how_k8s_terminal_works")
        << QVariant(p->confirmation_settings__remind_how_k8s_terminal_works()) << QVariant(true);
    QTest::newRow("skip_advanced_browser_pages_on_linux")
        << QVariant(p->user_settings__skip_advanced_browser_pages_on_linux()) << QVariant(true);
    QTest::newRow("tutorial date absent")
        << QVariant(p->last_check_dates__tutorial().has_value()) << QVariant(false);
    QTest::newRow("region key absent")
        << QVariant(p->cloud__last_region_key().has_value()) << QVariant(false);
    QTest::newRow("experiment service empty")
        << QVariant(p->cloud__last_used_experiment_service_key()) << QVariant(QString());
    QTest::newRow("worker size empty")
        << QVariant(p->user_settings__last_worker_size()) << QVariant(QString());
    QTest::newRow("worker image empty")
        << QVariant(p->user_settings__last_worker_image()) << QVariant(QString());
    QTest::newRow("auto shut down 0")
        << QVariant(p->user_settings__auto_shut_down_minutes()) << QVariant(0);
}

void TestFoundationPrefs::fallbacks_when_nothing_is_stored() {
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    QCOMPARE(value, expected);
}

void TestFoundationPrefs::unreadable_values_fall_back_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("what");
    QTest::newRow("minutes not a number")
        << QByteArray("[user_settings]\nauto_shut_down_minutes = soon\n") << "minutes";
    QTest::newRow("minutes with a fraction")
        << QByteArray("[user_settings]\nauto_shut_down_minutes = 12.9\n") << "minutes";
    QTest::newRow("minutes past an int")
        << QByteArray("[user_settings]\nauto_shut_down_minutes = 4294967296\n") << "minutes";
    QTest::newRow("minutes a whole number")
        << QByteArray("[user_settings]\nauto_shut_down_minutes = 45\n") << "minutes45";
    QTest::newRow("date not a number")
        << QByteArray("[last_check_dates]\ntutorial = yesterday\n") << "date";
    QTest::newRow("date out of range")
        << QByteArray("[last_check_dates]\ntutorial = 1e300\n") << "date";
    QTest::newRow("bool not a bool")
        << QByteArray("[user_settings]\nskip_welcome_screen = maybe\n") << "skip";
    QTest::newRow("bool as text True")
        << QByteArray("[user_settings]\nskip_welcome_screen = True\n") << "skip_true";
    QTest::newRow("empty region key") << QByteArray("[cloud]\nlast_region_key =\n") << "region";
}

void TestFoundationPrefs::unreadable_values_fall_back() {
    QFETCH(QByteArray, content);
    QFETCH(QString, what);
    write_app_conf(content);
    auto p = open_prefs();
    if (what == QLatin1String("minutes"))
        QCOMPARE(p->user_settings__auto_shut_down_minutes(), 0);
    else if (what == QLatin1String("minutes45"))
        QCOMPARE(p->user_settings__auto_shut_down_minutes(), 45);
    else if (what == QLatin1String("date"))
        QVERIFY(!p->last_check_dates__tutorial().has_value());
    else if (what == QLatin1String("skip"))
        QCOMPARE(p->user_settings__skip_welcome_screen(), false);
    else if (what == QLatin1String("skip_true"))
        QCOMPARE(p->user_settings__skip_welcome_screen(), true);
    else if (what == QLatin1String("region"))
        QVERIFY(!p->cloud__last_region_key().has_value());
}

void TestFoundationPrefs::writes_persist_and_read_back() {
    {
        auto p = open_prefs();
        p->set_user_settings__auto_shut_down_minutes(-1);
        p->set_confirmation_settings__remind_how_k8s_terminal_works(false);
        p->set_ai_assistant__advanced_on(true);
        p->set_user_settings__last_worker_size(QStringLiteral("large"));
        p->set_user_settings__skip_welcome_screen(true);
    }
    const QString text = QString::fromUtf8(read_file(app_conf_path()));
    QVERIFY2(text.contains(QStringLiteral("remind_how_k8s_terminal_works = False")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("advanced_on = True")));
    auto again = open_prefs(); // a later run of the program
    QCOMPARE(again->user_settings__auto_shut_down_minutes(), -1);
    QCOMPARE(again->confirmation_settings__remind_how_k8s_terminal_works(), false);
    QCOMPARE(again->ai_assistant__advanced_on(), true);
    QCOMPARE(again->user_settings__last_worker_size(), QStringLiteral("large"));
    QCOMPARE(again->user_settings__skip_welcome_screen(), true);
    QCOMPARE(mode_of(app_conf_path()), 0600);
}

void TestFoundationPrefs::cloud_keys_write_only_changes() {
    auto p = open_prefs();
    p->set_cloud__last_region_key(QStringLiteral("k8s|a|b"));
    // Every write puts a new file in the old one's place; a line another program added is
    // kept by it.
    const auto file_id = [] {
        struct stat st {};
        return ::stat(QFile::encodeName(app_conf_path()).constData(), &st) == 0 ? st.st_ino
                                                                                : ino_t(0);
    };
    QFile f(app_conf_path());
    QVERIFY(f.open(QIODevice::Append));
    f.write("# marker\n");
    f.close();
    const ino_t unwritten = file_id();
    p->set_cloud__last_region_key(QStringLiteral("k8s|a|b"));
    QCOMPARE(file_id(), unwritten);
    p->set_cloud__last_used_experiment_service_key(std::nullopt); // already reads as empty
    QCOMPARE(file_id(), unwritten);

    p->set_cloud__last_region_key(QString());
    QVERIFY(file_id() != unwritten);
    QVERIFY(read_file(app_conf_path()).contains("# marker"));
    QVERIFY(!p->cloud__last_region_key().has_value());
    p->set_cloud__last_used_experiment_service_key(QStringLiteral("svc"));
    QCOMPARE(p->cloud__last_used_experiment_service_key(), QStringLiteral("svc"));
    p->set_cloud__last_used_experiment_service_key(std::nullopt);
    QCOMPARE(p->cloud__last_used_experiment_service_key(), QString());
    QVERIFY(read_file(app_conf_path()).contains("last_used_experiment_service_key = \n"));
}

void TestFoundationPrefs::tutorial_date_round_trips() {
    auto p = open_prefs();
    const QDateTime when = QDateTime(QDate(2024, 3, 31), QTime(2, 30, 15, 250));
    p->set_last_check_dates__tutorial(when);
    const QString text = QString::fromUtf8(read_file(app_conf_path()));
    const qsizetype at = text.indexOf(QStringLiteral("tutorial = "));
    QVERIFY(at >= 0);
    const QString stored = text.mid(at + 11).section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(stored.contains(QLatin1Char('.')), qPrintable(stored)); // a decimal number
    QCOMPARE(open_prefs()->last_check_dates__tutorial(), std::optional<QDateTime>(when));

    p->set_last_check_dates__tutorial(QDateTime::fromSecsSinceEpoch(1700000000));
    QVERIFY(read_file(app_conf_path()).contains("tutorial = 1700000000.0"));
}

void TestFoundationPrefs::failed_write_reaches_caller_and_keeps_fallback() {
    auto p = open_prefs();
    p->set_user_settings__last_worker_size(QStringLiteral("small"));
    // A folder where the file must go makes every write fail.
    QVERIFY(QFile::remove(app_conf_path()));
    QVERIFY(QDir().mkpath(app_conf_path()));
    QVERIFY_THROWS_EXCEPTION(quorvancore::SystemError,
                             p->set_user_settings__last_worker_image(QStringLiteral("gpu")));
    QCOMPARE(p->user_settings__last_worker_image(), QString());
    QVERIFY(QDir(app_conf_path()).removeRecursively());
}

void TestFoundationPrefs::text_values_round_trip_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << QStringLiteral("m5.large");
    QTest::newRow("equals and colon") << QStringLiteral("a=b:c");
    QTest::newRow("blanks around") << QStringLiteral("  spaced  ");
    QTest::newRow("line breaks") << QStringLiteral("one\ntwo\r\nthree");
    QTest::newRow("quotes and backslash") << QStringLiteral("\"q\" \\ end\"");
    QTest::newRow("comment-like") << QStringLiteral("# not a comment");
    QTest::newRow("unicode") << QStringLiteral("Zürich – 東京");
    QTest::newRow("empty") << QString();
}

void TestFoundationPrefs::text_values_round_trip() {
    QFETCH(QString, value);
    open_prefs()->set_user_settings__last_worker_image(value);
    QCOMPARE(open_prefs()->user_settings__last_worker_image(), value);
}

void TestFoundationPrefs::hand_edited_file_is_kept() {
    write_app_conf(
        "# my notes\n[user_settings]\n; keep me\nlast_worker_size = small\n\n[other]\nx = 1\n");
    auto p = open_prefs();
    p->set_user_settings__last_worker_image(QStringLiteral("cpu"));
    p->set_user_settings__last_worker_size(QStringLiteral("medium"));
    const QString text = QString::fromUtf8(read_file(app_conf_path()));
    QVERIFY(text.contains(QStringLiteral("# my notes")));
    QVERIFY(text.contains(QStringLiteral("; keep me")));
    QVERIFY(text.contains(QStringLiteral("[other]\nx = 1")));
    QCOMPARE(text.count(QStringLiteral("last_worker_size")), 1);
    auto again = open_prefs();
    QCOMPARE(again->user_settings__last_worker_size(), QStringLiteral("medium"));
    QCOMPARE(again->user_settings__last_worker_image(), QStringLiteral("cpu"));
}

void TestFoundationPrefs::secrets_stay_out_of_core_conf() {
    quorvancore::CoreConf& conf = quorvancore::core_conf_glbl();
    conf.set_network__proxy_user(QStringLiteral("ann"));
    conf.set_network__proxy_pwd(QStringLiteral("s3cr=t pass"));
    conf.set_network__proxy_custom_ssh(QStringLiteral("ProxyCommand nc -X 5 -x h:1080 %%h %%p"));
    QCOMPARE(conf.network__proxy_pwd(), std::optional<QString>(QStringLiteral("s3cr=t pass")));
    QCOMPARE(conf.network__proxy_custom_ssh(),
             std::optional<QString>(QStringLiteral("ProxyCommand nc -X 5 -x h:1080 %h %p")));
    QVERIFY(!read_file(conf.conf_file_path()).contains("s3cr"));
    const QString secrets = quorvancore::SecretStore::instance().file_path();
    QVERIFY(read_file(secrets).contains("s3cr=t pass"));
    QCOMPARE(mode_of(secrets), 0600);
    QCOMPARE(mode_of(conf.conf_file_path()), 0600);
    conf.set_network__proxy_pwd(std::nullopt);
    QVERIFY(!conf.network__proxy_pwd().has_value());
    QVERIFY(!read_file(secrets).contains("s3cr"));
    conf.set_network__proxy_user(std::nullopt);
}

void TestFoundationPrefs::proxy_settings_apply_and_clear() {
    quorvancore::CoreConf& conf = quorvancore::core_conf_glbl();
    qunsetenv("HTTP_PROXY");
    conf.set_network__proxy_host(QStringLiteral("proxy.example"));
    conf.set_network__proxy_port(QStringLiteral("3128"));
    conf.set_network__proxy_user(QStringLiteral("a b"));
    conf.set_network__proxy_pwd(QStringLiteral("p@ss"));
    conf.apply_proxy_settings();
    QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("proxy.example"));
    QCOMPARE(QNetworkProxy::applicationProxy().port(), quint16(3128));
    QCOMPARE(qEnvironmentVariable("HTTP_PROXY"),
             QStringLiteral("http://a%20b:p%40ss@proxy.example:3128"));
    QCOMPARE(qEnvironmentVariable("NO_PROXY"), QStringLiteral("localhost,127.0.0.1,::1"));

    conf.set_network__proxy_port(QStringLiteral("eighty"));
    QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError, conf.apply_proxy_settings());

    conf.set_network__proxy_host(std::nullopt);
    conf.set_network__proxy_pwd(std::nullopt);
    conf.set_network__proxy_user(std::nullopt);
    conf.apply_proxy_settings();
    QVERIFY(qEnvironmentVariable("HTTP_PROXY").isEmpty());
    QVERIFY(QNetworkProxy::applicationProxy().type() != QNetworkProxy::HttpProxy);
    conf.set_network__proxy_port(std::nullopt);
}

void TestFoundationPrefs::log_levels_are_stored_in_core_conf() {
    using quorvancore::LogManager;
    LogManager::set_default_log_level(QStringLiteral("warning"));
    LogManager::set_modules_log_level(QStringLiteral("threading:DEBUG, app:ERROR"));
    const QByteArray text = read_file(quorvancore::core_conf_glbl().conf_file_path());
    QVERIFY(text.contains("[logging]"));
    QVERIFY(text.contains("default_log_level = WARNING"));
    // Levels changed in memory only come back from the file.
    LogManager::set_default_log_level(QStringLiteral("ERROR"), false);
    LogManager::set_modules_log_level(QString(), false);
    LogManager::configure_global_logger();
    QCOMPARE(LogManager::get_default_log_level(), QStringLiteral("WARNING"));
    QVERIFY(LogManager::is_enabled(QStringLiteral("threading"), quorvancore::LogLevel::DEBUG));
    QVERIFY(!LogManager::is_enabled(QStringLiteral("app"), quorvancore::LogLevel::WARNING));
    QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError,
                             LogManager::set_default_log_level(QStringLiteral("LOUD")));
}

QVN_TEST_CORE_MAIN(TestFoundationPrefs)
#include "test_foundation_prefs.moc"
