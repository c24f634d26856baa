// SPDX-License-Identifier: GPL-3.0-or-later
// Secrets in a real Secret Service: gnome-keyring on a private session bus this test starts,
// its keyring unlocked with a test password. Nothing reaches the secrets file while the
// keyring answers; a secret the file held from before is still read and moves into the keyring.
#include "sdk/core/core_conf.h"

#include "support/qvn_test_core.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace quorvancore;

namespace {

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything gnome-keyring keeps on disk, one text.
QByteArray keyring_files() {
    QByteArray all;
    QDirIterator it(QDir::homePath() + QStringLiteral("/.local/share/keyrings"), QDir::Files);
    while (it.hasNext())
        all += read_all(it.next());
    return all;
}

} // namespace

class TestSecretKeyring : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is missing (scripts/install-deps installs it)")
                                     .arg(QString::fromLatin1(program))));
        // Each in a session of its own: what gnome-keyring signals on its way out reaches
        // its own group, not this test.
        for (QProcess* process : {&bus_, &keyring_})
            process->setChildProcessModifier([] { ::setsid(); });
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
        QVERIFY(bus_.waitForStarted());
        QTRY_VERIFY(bus_.canReadLine());
        const QByteArray address = bus_.readLine().trimmed();
        QVERIFY(address.startsWith("unix:"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        runtime_dir_ = QDir::homePath() + QStringLiteral("/run");
        QVERIFY(QDir().mkpath(runtime_dir_));
        QFile::setPermissions(runtime_dir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime_dir_.toLocal8Bit());
        keyring_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        keyring_.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                        QStringLiteral("--components=secrets")});
        QVERIFY(keyring_.waitForStarted());
        keyring_.write("keyring test password");
        keyring_.closeWriteChannel();
        QDBusConnection probe =
            QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("probe"));
        QVERIFY(probe.isConnected());
        QTRY_VERIFY(probe.interface()
                        ->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
                        .value());
    }

    void cleanupTestCase() {
        // The keyring client's bus connection (GLib's) ends its process with SIGTERM when
        // the bus closes, as a desktop session's end should; here the bus closes on purpose.
        std::signal(SIGTERM, SIG_IGN);
        for (QProcess* process : {&keyring_, &bus_}) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }

    void secrets_go_to_the_keyring_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("secret");
        QTest::newRow("region login") << "cloud_login/ana/export"
                                      << "refresh-token-4f9a2c7e1b";
        QTest::newRow("proxy password") << "network__proxy_pwd"
                                        << "p@ss wörd; with \"quotes\"";
    }
    void secrets_go_to_the_keyring() {
        QFETCH(QString, id);
        QFETCH(QString, secret);
        SecretStore& store = SecretStore::instance();
        QVERIFY(store.uses_keyring());
        const QByteArray before = keyring_files();
        store.set(id, secret);
        QCOMPARE(store.get(id), std::optional<QString>(secret));
        QVERIFY(!read_all(store.file_path()).contains(secret.toUtf8()));
        // gnome-keyring stored it, and not in the clear.
        const QByteArray after = keyring_files();
        QVERIFY(after != before);
        QVERIFY(!after.contains(secret.toUtf8()));
        store.set(id, std::nullopt);
        QCOMPARE(store.get(id), std::nullopt);
        QVERIFY(keyring_files() != after);
    }

    // A login kept in the file before the keyring was used goes on working, and leaves the
    // file when it is next written.
    void a_secret_from_the_file_moves_into_the_keyring() {
        SecretStore& store = SecretStore::instance();
        const QString path = store.file_path();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"cloud_login/bo/old": "kept-before", "other": "stays"})");
        file.close();
        QCOMPARE(store.get("cloud_login/bo/old"), std::optional<QString>("kept-before"));
        store.set("cloud_login/bo/old", QStringLiteral("renewed-token"));
        QCOMPARE(store.get("cloud_login/bo/old"), std::optional<QString>("renewed-token"));
        const QByteArray left = read_all(path);
        QVERIFY2(!left.contains("cloud_login/bo/old"), left.constData());
        QVERIFY(left.contains("stays"));
        QVERIFY(!left.contains("renewed-token"));
    }

private:
    QProcess bus_;
    QProcess keyring_;
    QString runtime_dir_;
};

QVN_TEST_CORE_MAIN(TestSecretKeyring)
#include "test_secret_keyring.moc"
