// SPDX-License-Identifier: GPL-3.0-or-later
// Programs that save region logins into one home at the same moment each keep theirs: every
// login is listed after with a refresh token the region still takes, and the secret store keeps
// no token that no saved login names. The programs are quorvan-add-login, as scripts/region
// --add-login runs it, and beside them other programs changing core.conf: this test program
// started again with QVN_CONF_WRITER set.
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include "cloud/k8s_login_store.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/core_def.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <iostream>
#include <memory>
#include <vector>

using namespace quorvancore;
using qvn_test::RegionFixture;

namespace {

constexpr const char* WRITER = "QVN_CONF_WRITER";
constexpr int kEnd = 120000; // safety bound for a process, not a speed goal
constexpr int kUsers = 6;

QString email_of(int i) {
    return QStringLiteral("user%1@example.org").arg(i);
}

// The other program: a few keys of its own into core.conf, one save each.
int write_keys() {
    const QString name = qEnvironmentVariable(WRITER);
    try {
        CoreConf conf;
        conf.init();
        for (int i = 0; i < 5; ++i)
            conf._save_value(QStringLiteral("others"), name + QLatin1Char('_') + QString::number(i),
                             i);
    } catch (const Error& e) {
        std::cout << e.text.toStdString() << std::endl;
        return 1;
    }
    return 0;
}

// The identity of every login whose refresh token the secrets file holds.
QStringList token_identities() {
    QFile file(SecretStore::instance().file_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    const QJsonObject secrets = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = secrets.begin(); it != secrets.end(); ++it)
        if (it.key().startsWith(QLatin1String("k8s_login/")) &&
            it.key().endsWith(QLatin1String("/refresh_token")))
            out << it.key().mid(10).chopped(14);
    out.sort();
    return out;
}

} // namespace

class TestAddLoginAtOnce : public QObject {
    Q_OBJECT

    RegionFixture region_;
    QString password_file_;

    std::unique_ptr<QProcess> start_add_login(int user) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QCoreApplication::applicationDirPath() + QStringLiteral("/quorvan-add-login"),
                 {"--host-url", region_.host_url(), "--email", email_of(user), "--password-file",
                  password_file_});
        return p;
    }
    std::unique_ptr<QProcess> start_writer(int n) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(WRITER), QStringLiteral("writer%1").arg(n));
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QCoreApplication::applicationFilePath(), {});
        return p;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(!SecretStore::instance().uses_keyring());
        QVERIFY(region_.start());
        password_file_ = QDir::tempPath() + QStringLiteral("/password.txt");
        QFile pw(password_file_);
        QVERIFY(pw.open(QIODevice::WriteOnly));
        pw.write(RegionFixture::PASSWORD.toUtf8() + '\n');
        pw.close();
        for (int i = 0; i < kUsers; ++i) {
            QByteArray out;
            QCOMPARE(RegionFixture::admin(region_.data_dir(),
                                          {"user", "add", "--email", email_of(i), "--password-file",
                                           password_file_, "--username",
                                           QStringLiteral("user%1").arg(i)},
                                          &out),
                     0);
        }
    }

    void every_login_saved_at_once_is_kept_data() {
        QTest::addColumn<int>("logins");
        QTest::addColumn<int>("writers"); // other programs changing core.conf meanwhile
        QTest::newRow("two logins") << 2 << 0;
        QTest::newRow("six logins") << 6 << 0;
        QTest::newRow("five logins beside twenty other writers") << 5 << 20;
    }

    void every_login_saved_at_once_is_kept() {
        QFETCH(int, logins);
        QFETCH(int, writers);
        QFile::remove(CoreDef::CONFIG_PATH() + QStringLiteral("/core.conf"));
        QFile::remove(SecretStore::instance().file_path());

        std::vector<std::unique_ptr<QProcess>> programs;
        for (int i = 0; i < logins; ++i)
            programs.push_back(start_add_login(i));
        for (int i = 0; i < writers; ++i)
            programs.push_back(start_writer(i));
        QStringList outcomes;
        for (const auto& p : programs) {
            if (!p->waitForFinished(kEnd))
                outcomes << QStringLiteral("did not end");
            else if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)
                outcomes << QString::fromUtf8(p->readAll()).trimmed();
        }
        QCOMPARE(outcomes, QStringList());

        QStringList listed;
        for (const K8sConfigPtr& login : quorvan::K8sLoginStore::get_k8s_config_list()) {
            listed << login->email();
            // The token saved with it is the one the region gave it.
            K8sTokenManager tokens({.host_url = login->host_url(),
                                    .email = login->email(),
                                    .refresh_token = login->refresh_token()});
            const auto [result, access] = tokens.access_token_result();
            QVERIFY2(result.success() && !access.isEmpty(), qPrintable(login->email()));
        }
        listed.sort();
        QStringList expected;
        QStringList identities;
        for (int i = 0; i < logins; ++i) {
            expected << email_of(i);
            identities
                << K8sConfig({.host_url = region_.host_url(), .email = email_of(i)}).identity_key();
        }
        identities.sort();
        QCOMPARE(listed, expected);
        QCOMPARE(token_identities(), identities);
        CoreConf after;
        after.init();
        for (int i = 0; i < writers; ++i)
            for (int k = 0; k < 5; ++k)
                QVERIFY(after.has_value(QStringLiteral("others"),
                                        QStringLiteral("writer%1_%2").arg(i).arg(k)));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(WRITER)) {
        // The home is the parent's.
        QCoreApplication app(argc, argv);
        return write_keys();
    }
    qvn_test::prepare_environment();
    // No keyring: the secrets go to the file, here and in the programs started.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    const QString runtime = qvn_test::fresh_home().path() + QStringLiteral("/run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    QCoreApplication app(argc, argv);
    TestAddLoginAtOnce tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_add_login_at_once.moc"
