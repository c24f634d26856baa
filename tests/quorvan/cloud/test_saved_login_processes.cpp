// SPDX-License-Identifier: GPL-3.0-or-later
// Several processes of one user renew one saved login, as two windows on one home do. The
// other processes are this test program started again with QVN_RENEW_HOLDING set: each
// holds that refresh token (what it read from the saved login at its start), renews it once
// with the desktop's login store in place, and prints how that went.
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include "cloud/k8s_login_store.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/token_mgr.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <iostream>
#include <memory>
#include <vector>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::RegionFixture;

namespace {

constexpr const char* HOLDING = "QVN_RENEW_HOLDING";
constexpr const char* HOST = "QVN_RENEW_HOST";
constexpr int kEnd = 90000; // safety bound for a process, not a speed goal

// The other process: one renewal of the token it holds.
int renew_once() {
    K8sLoginStore::install_as_region_source();
    K8sTokenManager tokens({.host_url = qEnvironmentVariable(HOST),
                            .email = RegionFixture::PLAIN_EMAIL,
                            .refresh_token = qEnvironmentVariable(HOLDING)});
    const auto [result, access] = tokens.access_token_result();
    if (result.success() && !access.isEmpty()) {
        std::cout << "renewed" << std::endl;
        return 0;
    }
    std::cout << "refused: " << result.msg.toStdString() << std::endl;
    return 1;
}

QString saved_token() {
    const auto saved = K8sLoginStore::get_k8s_config_list();
    return saved.size() == 1 ? saved[0]->refresh_token() : QString();
}

// Another process of this user (same home) holding `token`.
std::unique_ptr<QProcess> start_holding(const QString& host, const QString& token) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(HOLDING), token);
    env.insert(QString::fromLatin1(HOST), host);
    process->setProcessEnvironment(env);
    // Its log lines (the keyring's fallback, say) go to the test's own error output; only its
    // answer is read.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QCoreApplication::applicationFilePath(), {});
    return process;
}

// What the process printed, once it ended.
QString outcome(QProcess& process) {
    if (!process.waitForFinished(kEnd))
        return QStringLiteral("did not end");
    const QString out = QString::fromUtf8(process.readAll()).trimmed();
    return process.exitCode() == 0 ? out
                                   : out + QStringLiteral(" (exit %1)").arg(process.exitCode());
}

} // namespace

class TestSavedLoginProcesses : public QObject {
    Q_OBJECT

    RegionFixture region_;

    // A new login at the region, saved as the desktop saves it; its refresh token.
    QString save_new_login() {
        const K8sConfigPtr login = qvn_test::logged_in_region(region_)->k8s_config()->clone();
        K8sLoginStore::install_as_region_source();
        K8sLoginStore::save_k8s_config_list({login});
        return login->refresh_token();
    }

    // The login lives: what is saved now renews, here.
    void the_saved_login_renews() {
        K8sTokenManager fresh({.host_url = region_.host_url(),
                               .email = RegionFixture::PLAIN_EMAIL,
                               .refresh_token = saved_token()});
        const auto [result, access] = fresh.access_token_result();
        QVERIFY2(result.success(), qPrintable(result.msg));
        QVERIFY(!access.isEmpty());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(region_.start()); }

    // Windows opened one after another each renew what the one before saved; the first
    // window still holds the token it read at its start, and its renewal keeps the login.
    void one_after_another_while_a_window_holds_the_first_token() {
        const QString first = save_new_login();
        K8sTokenManager window({.host_url = region_.host_url(),
                                .email = RegionFixture::PLAIN_EMAIL,
                                .refresh_token = first});
        for (int i = 0; i < 3; ++i) {
            const QString held = saved_token();
            auto other = start_holding(region_.host_url(), held);
            QCOMPARE(outcome(*other), QStringLiteral("renewed"));
            QVERIFY(saved_token() != held);
        }
        const auto [result, access] = window.access_token_result();
        QVERIFY2(result.success(), qPrintable(result.msg));
        QVERIFY(!access.isEmpty());
        // What this window got is saved, and the login lives on.
        QCOMPARE(saved_token(), window.refresh_token());
        the_saved_login_renews();
    }

    // Windows that read the saved login at the same moment renew it at once: every one
    // gets access and the login lives on.
    void several_at_once_holding_one_token() {
        const QString first = save_new_login();
        std::vector<std::unique_ptr<QProcess>> others;
        for (int i = 0; i < 4; ++i)
            others.push_back(start_holding(region_.host_url(), first));
        QStringList outcomes;
        for (auto& other : others)
            outcomes << outcome(*other);
        QCOMPARE(outcomes, QStringList(4, QStringLiteral("renewed")));
        QVERIFY(saved_token() != first);
        the_saved_login_renews();
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(HOLDING)) {
        // The home is the parent's: the saved login is shared.
        QCoreApplication app(argc, argv);
        return renew_once();
    }
    qvn_test::prepare_environment();
    QCoreApplication app(argc, argv);
    TestSavedLoginProcesses tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_saved_login_processes.moc"
