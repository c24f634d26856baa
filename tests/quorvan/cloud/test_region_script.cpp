// SPDX-License-Identifier: GPL-3.0-or-later
// scripts/region as a new user runs it, over the programs this build made: the first start
// seeds its data folder under the XDG data home and saves the login for the application, a
// login through the region works and Start New finds images and sizes, Ctrl+C ends it cleanly,
// and a second start reuses the folder. The password shows nowhere.
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include "cloud/k8s_login_store.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/core/core_conf.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace quorvancore;

namespace {

constexpr int kEnd = 120000; // safety bound for starting real programs, not a speed goal

const QString kEmail = QStringLiteral("kim@example.org");
const QString kPassword = QStringLiteral("Pässwort für den Test 7");

QString script() {
    return qEnvironmentVariable("QVN_TEST_SOURCE_DIR") + QStringLiteral("/scripts/region");
}

// Every file's bytes under `dir`, joined, for a search.
QByteArray all_bytes_under(const QString& dir) {
    QByteArray out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            out += f.readAll();
    }
    return out;
}

} // namespace

class TestRegionScript : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString data_home_;
    QString password_file_;

    // The script started over the built programs; false when it never said where it serves.
    bool start(QProcess& p, int port, const QStringList& extra) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", data_home_);
        env.insert("QVN_REGION_BIN_DIR", QCoreApplication::applicationDirPath());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("bash",
                QStringList{script(), "--port", QString::number(port), "--email", kEmail} + extra);
        if (!p.waitForStarted(kEnd))
            return false;
        QByteArray out;
        QDeadlineTimer deadline(kEnd);
        while (!out.contains("Press Ctrl+C") && !deadline.hasExpired()) {
            if (!p.waitForReadyRead(1000) && p.state() == QProcess::NotRunning)
                break;
            out += p.readAll();
        }
        seen_ += out;
        return out.contains("Press Ctrl+C");
    }
    // Ctrl+C as the terminal sends it to the script; its exit code, -1 when it did not end.
    int interrupt(QProcess& p) {
        ::kill(pid_t(p.processId()), SIGINT);
        if (!p.waitForFinished(kEnd))
            return -1;
        seen_ += p.readAll();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QString host() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

    QByteArray seen_;
    int port_ = 0;

private slots:
    void initTestCase() {
        QVERIFY(QFileInfo(script()).isFile());
        data_home_ = dir_.path() + "/data-home";
        password_file_ = dir_.path() + "/password.txt";
        QFile pw(password_file_);
        QVERIFY(pw.open(QIODevice::WriteOnly));
        pw.write(kPassword.toUtf8() + '\n');
        pw.close();
        // A port free now, which the script is told to serve on.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port_ = probe.serverPort();
    }

    void first_start_seeds_serves_and_saves_the_login() {
        QProcess p;
        QVERIFY2(start(p, port_, {"--password-file", password_file_, "--add-login"}),
                 seen_.constData());
        QVERIFY2(seen_.contains(("Region address: " + host()).toUtf8()), seen_.constData());
        QVERIFY(seen_.contains(("E-mail:         " + kEmail).toUtf8()));

        const QString data_dir = data_home_ + "/quorvan/region";
        QVERIFY(QFileInfo(data_dir + "/region.db").isFile());
        QCOMPARE(QFileInfo(data_dir).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFileDevice::Permissions());

        // A login as the application makes it, and what Start New reads.
        K8sTokenManager login({.host_url = host(), .email = kEmail, .password = kPassword});
        const QString refresh = login.login_with_credentials().refresh_token;
        QVERIFY(!refresh.isEmpty());
        K8sConsoleClient client(
            std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(
                K8sConfigInit{.host_url = host(), .email = kEmail, .refresh_token = refresh})),
            20000);
        const auto [types_result, types] = client.list_instance_types();
        QVERIFY2(types_result.success(), qPrintable(types_result.msg));
        QStringList sizes;
        for (const auto& t : types)
            sizes << t->instance_type;
        QCOMPARE(sizes, (QStringList{"small", "medium", "large"}));
        const auto [templates_result, templates] =
            client.list_instance_templates(QStringLiteral("cloud_worker"));
        QVERIFY(templates_result.success());
        QCOMPARE(templates.size(), 1);
        QCOMPARE(templates[0]->name, QStringLiteral("Standard AutoML"));
        // Every online feature finds what it needs: a prefix the user may deploy models
        // under, a deployment target, a workflow service and an experiment service.
        const auto [prefixes_result, prefixes] = client.get_model_prefixes(true);
        QVERIFY(prefixes_result.success());
        QCOMPARE(prefixes.size(), 1);
        QCOMPARE(prefixes[0].prefix, QStringLiteral("local")); // one folder in the picker
        const auto [deployments_result, deployments] = client.get_model_deployments();
        QVERIFY(deployments_result.success());
        QCOMPARE(deployments.size(), 1);
        const auto [workflows_result, workflows] = client.get_workflow_services();
        QVERIFY(workflows_result.success());
        QCOMPARE(workflows.size(), 1);
        const auto [experiments_result, experiments] = client.get_experiment_services();
        QVERIFY(experiments_result.success());
        QCOMPARE(experiments.size(), 1);

        // --add-login saved it through the application's login store: names in core.conf,
        // the token in the secret store only.
        const auto saved = quorvan::K8sLoginStore::get_k8s_config_list();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0]->host_url(), host());
        QCOMPARE(saved[0]->email(), kEmail);
        QCOMPARE(saved[0]->region_name(), QStringLiteral("Local region"));
        QVERIFY(!saved[0]->refresh_token().isEmpty());
        QVERIFY(saved[0]->password().value_or(QString()).isEmpty());
        K8sConsoleClient saved_client(std::make_shared<K8sRegion>(saved[0]), 20000);
        QVERIFY(saved_client.get_cluster_definition().first.success());
        QFile conf(CoreDef::CONFIG_PATH() + "/core.conf");
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QByteArray conf_text = conf.readAll();
        QVERIFY(conf_text.contains(kEmail.toUtf8()));
        QVERIFY(!conf_text.contains(saved[0]->refresh_token().toUtf8()));

        QCOMPARE(interrupt(p), 0);
        QVERIFY2(seen_.contains("The region stopped."), seen_.constData());
        // The region went with the script.
        K8sTokenManager after({.host_url = host(), .email = kEmail, .password = kPassword});
        QVERIFY_THROWS_EXCEPTION(K8sLoginError, after.login_with_credentials());
    }

    // No password is needed to start again; the user and the saved login still hold.
    // A folder seeded by an earlier script keeps its prefix as "local/": the application is
    // given "local", one folder and no unnamed one under it.
    void second_start_reuses_the_folder() {
        if (!QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            QCOMPARE(QProcess::execute(QStringLiteral("sqlite3"),
                                       {data_home_ + "/quorvan/region/region.db",
                                        "UPDATE model_prefixes SET prefix = 'local/'"}),
                     0);
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice()); // no terminal to ask at
        QVERIFY2(start(p, port_, {}), seen_.constData());
        QVERIFY(seen_.contains("Using the region's data folder"));
        K8sTokenManager login({.host_url = host(), .email = kEmail, .password = kPassword});
        QVERIFY(!login.login_with_credentials().refresh_token.isEmpty());
        const auto saved = quorvan::K8sLoginStore::get_k8s_config_list();
        QCOMPARE(saved.size(), 1);
        K8sConsoleClient saved_client(std::make_shared<K8sRegion>(saved[0]), 20000);
        QVERIFY(saved_client.get_cluster_definition().first.success());
        const auto [prefixes_result, prefixes] = saved_client.get_model_prefixes(true);
        QVERIFY(prefixes_result.success());
        QCOMPARE(prefixes.size(), 1);
        QCOMPARE(prefixes[0].prefix, QStringLiteral("local"));
        QCOMPARE(interrupt(p), 0);
    }

    // A login --add-login could not save is reported once, as not saved.
    void a_login_not_saved_is_said_so_alone() {
        const QString wrong = dir_.path() + "/wrong-password.txt";
        QFile pw(wrong);
        QVERIFY(pw.open(QIODevice::WriteOnly));
        pw.write("not the password\n");
        pw.close();
        const qsizetype from = seen_.size();
        QProcess p;
        QVERIFY2(start(p, port_, {"--password-file", wrong, "--add-login"}), seen_.constData());
        QCOMPARE(interrupt(p), 0);
        const QByteArray out = seen_.mid(from);
        QVERIFY2(out.contains("The login was not saved"), out.constData());
        QVERIFY2(!out.contains("The login is saved"), out.constData());
    }

    // Without a password to read, a first start says so and seeds nothing.
    void first_start_without_a_password_is_refused() {
        QTemporaryDir other;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", other.path());
        env.insert("QVN_REGION_BIN_DIR", QCoreApplication::applicationDirPath());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start("bash", {script(), "--port", "0"});
        QVERIFY(p.waitForFinished(kEnd));
        const QByteArray out = p.readAll();
        seen_ += out;
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(out.contains("a password is needed"), out.constData());
        QVERIFY(!QFileInfo::exists(other.path() + "/quorvan/region/region.db"));
    }

    void the_password_shows_nowhere() {
        QVERIFY(!seen_.isEmpty());
        QVERIFY(!seen_.contains(kPassword.toUtf8()));
        QVERIFY(!all_bytes_under(data_home_).contains(kPassword.toUtf8()));
        QVERIFY(!all_bytes_under(CoreDef::CONFIG_PATH()).contains(kPassword.toUtf8()));
    }
};

QVN_TEST_CORE_MAIN(TestRegionScript)
#include "test_region_script.moc"
