// SPDX-License-Identifier: GPL-3.0-or-later
// A login saved while a keyring took its token, read where no keyring answers: core.conf names
// the login, the secrets file holds nothing of it. The failure says the keyring is out of reach
// rather than that the region refused the login; a login never saved is still a refusal. At a
// real region the window's start-up logs that cause.
#include "support/cloud_fleet_fixture.h"
#include "support/qvn_test_gui.h"

#include "cloud/k8s_login_store.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/core_def.h"
#include "sdk/core/log_manager.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvan;
using namespace quorvancore;

class TestSavedLoginKeyring : public QObject {
    Q_OBJECT

    QTemporaryDir runtime_;

private Q_SLOTS:
    void initTestCase() {
        // No session bus, so no Secret Service answers.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        QVERIFY(!SecretStore::instance().uses_keyring());
        K8sLoginStore::install_as_region_source();
        auto saved = std::make_shared<K8sConfig>(
            K8sConfigInit{.host_url = QStringLiteral("http://127.0.0.1:9"),
                          .email = QStringLiteral("ann@example.com"),
                          .refresh_token = QStringLiteral("kept-elsewhere")});
        K8sLoginStore::save_k8s_config_list({saved});
        // What a keyring leaves: its tokens are nowhere in the file.
        QVERIFY(QFile::remove(SecretStore::instance().file_path()));
    }

    void a_login_without_its_token_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        QTest::newRow("saved, its token in a keyring out of reach")
            << "ann@example.com"
            << "The stored login for http://127.0.0.1:9 cannot be read: the system keyring that "
               "holds it cannot be reached (no Secret Service answers on the session bus). Start "
               "the keyring and try again, or log in again.";
        QTest::newRow("never saved")
            << "bob@example.com"
            << "The Quorvan AI region refused the stored login. Please log in again.";
    }
    void a_login_without_its_token() {
        QFETCH(QString, email);
        QFETCH(QString, message);
        K8sTokenManager tokens({.host_url = QStringLiteral("http://127.0.0.1:9"), .email = email});
        const auto [result, access] = tokens.access_token_result();
        QVERIFY(!result.success());
        QVERIFY(access.isEmpty());
        QCOMPARE(result.msg, message);
        // Logging in again still stores a login that can be read.
        QVERIFY(result.is_unauthorized);
    }

    // The count as a hand-edited file may hold it, beside the one saved login: a count far past
    // the logins reads them at once, one that is no number is refused by name.
    void a_hand_edited_count_data() {
        QTest::addColumn<QString>("count");
        QTest::addColumn<int>("logins"); // -1: refused
        QTest::newRow("as written") << "1" << 1;
        QTest::newRow("a fraction") << "1.5" << 1;
        QTest::newRow("none") << "0" << 0;
        QTest::newRow("below none") << "-3" << 0;
        QTest::newRow("far past the logins") << "1000000000000000000" << 1;
        QTest::newRow("past every integer") << "1e300" << -1;
        QTest::newRow("infinite") << "inf" << -1;
        QTest::newRow("no number") << "nan" << -1;
        QTest::newRow("a word") << "two" << -1;
    }
    void a_hand_edited_count() {
        QFETCH(QString, count);
        QFETCH(int, logins);
        core_conf_glbl()._save_value(K8sLoginStore::SECTION, QStringLiteral("count"), count);
        if (logins < 0) {
            QVERIFY_THROWS_EXCEPTION(ValueError, K8sLoginStore::get_k8s_config_list());
        } else {
            const QList<K8sConfigPtr> read = K8sLoginStore::get_k8s_config_list();
            QCOMPARE(read.size(), logins);
            if (logins == 1)
                QCOMPARE(read[0]->email(), QStringLiteral("ann@example.com"));
        }
        core_conf_glbl()._save_value(K8sLoginStore::SECTION, QStringLiteral("count"), 1);
    }

    // A region that answers, its login's token in the keyring out of reach: the window's
    // manager starts by renewing the logins, and its failure is logged with the keyring as its
    // cause, never "None".
    void the_start_up_names_why_a_login_failed() {
        qvn_test::RegionFixture region;
        QVERIFY(region.start());
        const K8sConfigPtr login = qvn_test::login_at(region);
        QVERIFY(!login->refresh_token().isEmpty());
        qvn_test::save_logins({login});
        QVERIFY(QFile::remove(SecretStore::instance().file_path()));
        qvn_test::LogCapture log;
        // The application's own level, at which a record keeps one line of its details.
        LogManager::set_default_log_level(QStringLiteral("INFO"), false);
        const auto entry = [&log] {
            for (const QString& body : log.bodies(QStringLiteral("ERROR")))
                if (body.startsWith(QStringLiteral("Error in RefreshK8sConfigThread: ")))
                    return body;
            return QString();
        };
        {
            qvn_test::ManagedWindow window;
            QTRY_VERIFY_WITH_TIMEOUT(!entry().isEmpty(), 90000);
        }
        const QString logged = entry();
        QVERIFY2(
            logged.contains(QStringLiteral("The stored login for %1 cannot be read: the system "
                                           "keyring that holds it cannot be reached")
                                .arg(region.host_url())),
            qPrintable(logged));
        QVERIFY2(!logged.contains(QStringLiteral("None")), qPrintable(logged));
    }
};

QVN_TEST_MAIN(TestSavedLoginKeyring)
#include "test_saved_login_keyring.moc"
