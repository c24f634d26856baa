// SPDX-License-Identifier: GPL-3.0-or-later
// A new password ends the account's logins: after a reset or a change at a real quorvan-region,
// the refresh tokens and console sessions taken before are refused, while the client that made
// the change goes on with the new pair the region gave it.
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/token_mgr.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

using namespace quorvancore;
using qvn_test::RegionFixture;

namespace {

const QString kNewPassword = QStringLiteral("battery staple 2");

struct Reply {
    int status = 0;
    QJsonObject json;
};

Reply call(const QByteArray& verb, const QString& url, const QJsonObject& body = {},
           const QByteArray& cookie = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(20000);
    request.setRawHeader("Content-Type", "application/json");
    if (!cookie.isEmpty())
        request.setRawHeader("Cookie", cookie);
    QNetworkReply* reply = manager.sendCustomRequest(
        request, verb, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
              QJsonDocument::fromJson(reply->readAll()).object()};
    reply->deleteLater();
    return out;
}

QString take_refresh_token(const RegionFixture& region, const QString& password) {
    K8sTokenManager login(
        {.host_url = region.host_url(), .email = RegionFixture::PLAIN_EMAIL, .password = password});
    return login.login_with_credentials().refresh_token;
}

// What POST /api/v1/auth/token answers for a refresh token.
int token_status(const RegionFixture& region, const QString& refresh_token) {
    return call("POST", region.host_url() + "/api/v1/auth/token",
                {{"refresh_token", refresh_token}})
        .status;
}

int login_status(const RegionFixture& region, const QString& password) {
    return call("POST", region.host_url() + "/api/v1/auth/login",
                {{"email", RegionFixture::PLAIN_EMAIL}, {"password", password}})
        .status;
}

K8sRegionPtr region_with(const RegionFixture& region, const QString& refresh_token) {
    return std::make_shared<K8sRegion>(
        std::make_shared<K8sConfig>(K8sConfigInit{.host_url = region.host_url(),
                                                  .email = RegionFixture::PLAIN_EMAIL,
                                                  .refresh_token = refresh_token}));
}

// The code of the last reset mail the region wrote to its mail log.
QString last_reset_code(const RegionFixture& region) {
    QFile log(region.data_dir() + "/mail.log");
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(log.readAll());
    QString code;
    auto it = QRegularExpression(QStringLiteral("Your code is (\\d{8})")).globalMatch(text);
    while (it.hasNext())
        code = it.next().captured(1);
    return code;
}

} // namespace

class TestRegionLogins : public QObject {
    Q_OBJECT

private slots:
    void new_password_ends_old_logins_data() {
        QTest::addColumn<QString>("flow");
        QTest::newRow("reset with a mailed code") << "reset";
        QTest::newRow("change by the signed-in user") << "change";
    }
    void new_password_ends_old_logins() {
        QFETCH(QString, flow);
        RegionFixture region;
        QVERIFY(region.start());
        const QString first = take_refresh_token(region, RegionFixture::PASSWORD);
        const QString second = take_refresh_token(region, RegionFixture::PASSWORD);
        QVERIFY(!first.isEmpty() && first != second);

        // A console session taken with the first login, and working.
        K8sConsoleClient client(region_with(region, first), 20000);
        const auto cookies = client.get_console_browser_session_cookies();
        QVERIFY(cookies && cookies->contains("qvn_console_session"));
        const QByteArray cookie =
            "qvn_console_session=" + cookies->value("qvn_console_session").toString().toLatin1();
        QCOMPARE(call("GET", region.host_url() + "/apps/dashboard/", {}, cookie).status, 200);
        QCOMPARE(token_status(region, second), 200);

        if (flow == "reset") {
            K8sConsoleClient open_client(region_with(region, QString()), 20000);
            QVERIFY(open_client.reset_password(RegionFixture::PLAIN_EMAIL).success());
            const QString code = last_reset_code(region);
            QVERIFY(!code.isEmpty());
            const OPResult reset =
                open_client.reset_password(RegionFixture::PLAIN_EMAIL, code, kNewPassword);
            QVERIFY2(reset.success(), qPrintable(reset.msg));
        } else {
            const OPResult changed = client.change_password(RegionFixture::PASSWORD, kNewPassword);
            QVERIFY2(changed.success(), qPrintable(changed.msg));
        }

        // Every login from before is refused: both refresh tokens and the console session.
        QCOMPARE(token_status(region, first), 401);
        QCOMPARE(token_status(region, second), 401);
        QCOMPARE(call("GET", region.host_url() + "/apps/dashboard/", {}, cookie).status, 401);
        QCOMPARE(login_status(region, RegionFixture::PASSWORD), 401);
        QCOMPARE(login_status(region, kNewPassword), 200);

        if (flow == "change") {
            // The changing client holds a new pair: it keeps working, also once its access
            // token has to be renewed, and its login carries the new refresh token.
            QVERIFY(client.get_cluster_definition().first.success());
            client.k8s_token_manager()->invalidate_access_token();
            const auto [renewed, cluster] = client.get_cluster_definition();
            QVERIFY2(renewed.success(), qPrintable(renewed.msg));
            QCOMPARE(cluster.name, QStringLiteral("test-cluster"));
            const QString kept = client.region()->k8s_config()->refresh_token();
            QVERIFY(!kept.isEmpty() && kept != first && kept != second);
            QCOMPARE(token_status(region, kept), 200);
        }
    }

    // A refused change (wrong current password, empty new one) leaves every login as it was.
    void refused_change_keeps_logins_data() {
        QTest::addColumn<QString>("old_password");
        QTest::addColumn<QString>("new_password");
        QTest::newRow("wrong current password") << "not it" << kNewPassword;
        QTest::newRow("empty new password") << RegionFixture::PASSWORD << "";
    }
    void refused_change_keeps_logins() {
        QFETCH(QString, old_password);
        QFETCH(QString, new_password);
        RegionFixture region;
        QVERIFY(region.start());
        const QString first = take_refresh_token(region, RegionFixture::PASSWORD);
        const QString second = take_refresh_token(region, RegionFixture::PASSWORD);
        K8sConsoleClient client(region_with(region, first), 20000);
        QVERIFY(!client.change_password(old_password, new_password).success());
        QCOMPARE(token_status(region, first), 200);
        QCOMPARE(token_status(region, second), 200);
        QCOMPARE(client.region()->k8s_config()->refresh_token(), first);
        QCOMPARE(login_status(region, RegionFixture::PASSWORD), 200);
    }
};

QVN_TEST_CORE_MAIN(TestRegionLogins)
#include "test_region_logins.moc"
