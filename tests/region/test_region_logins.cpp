// SPDX-License-Identifier: GPL-3.0-or-later
// Logins that end, at a real quorvan-region: a new password (reset or change) ends the refresh
// tokens, console sessions and access tokens taken before, while the client that made the
// change goes on with its new pair; logout; single-use refresh tokens with a fixed end; the
// one-time code secret shown once after the password; failed attempts limited per account
// and per address; unknown e-mails checked with the same work.
#include "support/http_call.h"
#include "support/k8s_console_client_probe.h"
#include "support/loopback_http.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/token_mgr.h"

#include "region/region_crypto.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <thread>
#include <vector>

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

K8sToken take_login(const RegionFixture& region, const QString& password) {
    K8sTokenManager login(
        {.host_url = region.host_url(), .email = RegionFixture::PLAIN_EMAIL, .password = password});
    return login.login_with_credentials();
}

QString take_refresh_token(const RegionFixture& region, const QString& password) {
    return take_login(region, password).refresh_token;
}

// What POST /api/v1/auth/token answers for a refresh token (a 200 spends it).
Reply renew(const RegionFixture& region, const QString& refresh_token) {
    return call("POST", region.host_url() + "/api/v1/auth/token",
                {{"refresh_token", refresh_token}});
}

int token_status(const RegionFixture& region, const QString& refresh_token) {
    return renew(region, refresh_token).status;
}

// What an API request with this access token is answered.
int access_status(const RegionFixture& region, const QString& access_token) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(region.host_url() + "/api/v1/cluster")};
    request.setTransferTimeout(20000);
    request.setRawHeader("Authorization", "Bearer " + access_token.toLatin1());
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

// The end the region keeps for a refresh token, read from its database.
qint64 stored_end(const RegionFixture& region, const QString& refresh_token) {
    qint64 end = -1;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-read"));
        db.setDatabaseName(region.data_dir() + "/region.db");
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT expires_at FROM refresh_tokens WHERE token_hash = ?"));
            q.addBindValue(RegionCrypto::sha256_hex(refresh_token));
            if (q.exec() && q.next())
                end = q.value(0).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-read"));
    return end;
}

// The plain user's password hash as the region stores it; writes it when `hash` is given.
QString stored_hash(const RegionFixture& region, const QString& hash = {}) {
    QString out;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-hash"));
        db.setDatabaseName(region.data_dir() + "/region.db");
        if (db.open()) {
            QSqlQuery q(db);
            if (!hash.isEmpty()) {
                q.prepare(QStringLiteral("UPDATE users SET password_hash = ? WHERE email = ?"));
                q.addBindValue(hash);
                q.addBindValue(RegionFixture::PLAIN_EMAIL);
                q.exec();
            }
            q.prepare(QStringLiteral("SELECT password_hash FROM users WHERE email = ?"));
            q.addBindValue(RegionFixture::PLAIN_EMAIL);
            if (q.exec() && q.next())
                out = q.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-hash"));
    return out;
}

bool write_hash(const RegionFixture& region, const QString& hash) {
    return stored_hash(region, hash) == hash;
}

// The region's process CPU time (all its threads), in clock ticks.
qint64 cpu_ticks(const RegionFixture& region) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(region.process()->processId()));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are the 14th and 15th fields; the list starts at the 3rd.
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// A console session bought with an access token of the login `refresh_token` belongs to, as
// the desktop buys one (it renews the login first).
QByteArray console_cookie_of(const RegionFixture& region, const QString& refresh_token) {
    K8sConsoleClient client(std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(
                                K8sConfigInit{.host_url = region.host_url(),
                                              .email = RegionFixture::PLAIN_EMAIL,
                                              .refresh_token = refresh_token})),
                            20000);
    const auto cookies = client.get_console_browser_session_cookies();
    return cookies ? "qvn_console_session=" +
                         cookies->value("qvn_console_session").toString().toLatin1()
                   : QByteArray();
}

QByteArray console_cookie(const RegionFixture& region) {
    return console_cookie_of(region, take_refresh_token(region, RegionFixture::PASSWORD));
}

qvn_test::RawReply login_from(const RegionFixture& region, const QHostAddress& from,
                              const QString& email, const QString& password) {
    return qvn_test::raw_call(
        from, quint16(region.port()), "POST", "/api/v1/auth/login",
        QJsonDocument(QJsonObject{{"email", email}, {"password", password}}).toJson());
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
        const K8sToken other = take_login(region, RegionFixture::PASSWORD);
        const QString second = other.refresh_token;
        QVERIFY(!first.isEmpty() && first != second);
        QCOMPARE(access_status(region, other.access_token), 200);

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
        // Access tokens too, long before they would run out.
        QCOMPARE(access_status(region, other.access_token), 401);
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
            const QString kept =
                K8sConsoleClientProbe::region(client)->k8s_config()->refresh_token();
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
        // The client's login is the one it had, renewed once on the way.
        const QString kept = K8sConsoleClientProbe::region(client)->k8s_config()->refresh_token();
        QCOMPARE(kept, K8sTokenManager::latest_refresh_token(first));
        QCOMPARE(token_status(region, kept), 200);
        QCOMPARE(token_status(region, second), 200);
        QCOMPARE(login_status(region, RegionFixture::PASSWORD), 200);
    }

    // Logout ends that login, its access tokens with it, and no other login.
    void logout_ends_the_login() {
        RegionFixture region;
        QVERIFY(region.start());
        const K8sToken ended = take_login(region, RegionFixture::PASSWORD);
        const K8sToken other = take_login(region, RegionFixture::PASSWORD);
        QCOMPARE(call("POST", region.host_url() + "/api/v1/auth/logout",
                      {{"refresh_token", ended.refresh_token}})
                     .status,
                 200);
        QCOMPARE(token_status(region, ended.refresh_token), 401);
        QCOMPARE(access_status(region, ended.access_token), 401);
        QCOMPARE(access_status(region, other.access_token), 200);

        // The desktop's login renews before it logs out; the logout ends what it renewed to.
        K8sTokenManager tokens({.host_url = region.host_url(),
                                .email = RegionFixture::PLAIN_EMAIL,
                                .refresh_token = other.refresh_token});
        QVERIFY(tokens.access_token_result().first.success());
        const QString renewed = tokens.refresh_token();
        QVERIFY(!renewed.isEmpty() && renewed != other.refresh_token);
        const OPResult out = tokens.logout();
        QVERIFY2(out.success(), qPrintable(out.msg));
        QCOMPARE(token_status(region, renewed), 401);
        QCOMPARE(access_status(region, other.access_token), 401);
    }

    // A console session ends with the login it was bought with, and no other login's does.
    void ending_a_login_ends_its_console_sessions_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("logout") << "logout";
        QTest::newRow("spent refresh token used again") << "reuse";
    }
    void ending_a_login_ends_its_console_sessions() {
        QFETCH(QString, how);
        RegionFixture region;
        QVERIFY(region.start());
        const QString ended = take_refresh_token(region, RegionFixture::PASSWORD);
        const QString kept = take_refresh_token(region, RegionFixture::PASSWORD);
        // Buying the session renews the login, so `ended` is spent from here on.
        const QByteArray ended_cookie = console_cookie_of(region, ended);
        const QByteArray kept_cookie = console_cookie_of(region, kept);
        QVERIFY(!ended_cookie.isEmpty() && !kept_cookie.isEmpty());
        const QString page = region.host_url() + "/apps/dashboard/";
        QCOMPARE(call("GET", page, {}, ended_cookie).status, 200);
        if (how == "logout")
            QCOMPARE(
                call("POST", region.host_url() + "/api/v1/auth/logout", {{"refresh_token", ended}})
                    .status,
                200);
        else
            QCOMPARE(token_status(region, ended), 401);
        QCOMPARE(call("GET", page, {}, ended_cookie).status, 401);
        QCOMPARE(call("GET", page, {}, kept_cookie).status, 200);
    }

    // Many clients logging in as one user at once with the right password all get in, and
    // their tokens work.
    void parallel_right_logins_all_succeed() {
        RegionFixture region;
        QVERIFY(region.start());
        const QHostAddress here(QStringLiteral("127.0.0.1"));
        constexpr int clients = 20;
        constexpr int rounds = 3;
        std::vector<std::thread> jobs;
        std::vector<std::vector<qvn_test::RawReply>> replies(clients);
        for (int c = 0; c < clients; ++c)
            jobs.emplace_back([&, c] {
                for (int i = 0; i < rounds; ++i)
                    replies[c].push_back(login_from(region, here, RegionFixture::PLAIN_EMAIL,
                                                    RegionFixture::PASSWORD));
            });
        for (auto& job : jobs)
            job.join();
        for (const auto& of_client : replies)
            for (const qvn_test::RawReply& reply : of_client) {
                QCOMPARE_EQ(reply.status, 200);
                const QString token =
                    QJsonDocument::fromJson(reply.body).object().value("access_token").toString();
                QCOMPARE(access_status(region, token), 200);
            }
    }

    // Wrong guesses sent all at once are judged no more often than one after another: past
    // the free ones they are refused, and so is the right password after them.
    void parallel_guesses_stay_limited() {
        RegionFixture region({.extra_settings = {{"login_backoff_sec", 60}}});
        QVERIFY(region.start());
        const QHostAddress here(QStringLiteral("127.0.0.1"));
        constexpr int guesses = 30;
        std::vector<std::thread> jobs;
        std::vector<int> statuses(guesses, 0);
        for (int g = 0; g < guesses; ++g)
            jobs.emplace_back([&, g] {
                statuses[g] = login_from(region, here, RegionFixture::PLAIN_EMAIL,
                                         QStringLiteral("guess %1").arg(g))
                                  .status;
            });
        for (auto& job : jobs)
            job.join();
        int judged = 0;
        for (const int status : statuses) {
            QVERIFY2(status == 401 || status == 429, qPrintable(QString::number(status)));
            judged += status == 401 ? 1 : 0;
        }
        QVERIFY2(judged >= 1 && judged <= 5, qPrintable(QString::number(judged)));
        QCOMPARE(
            login_from(region, here, RegionFixture::PLAIN_EMAIL, RegionFixture::PASSWORD).status,
            429);
    }

    // A hash of the form used before (PBKDF2) still lets its user in, and that login makes it
    // Argon2id; the new hash lets the user in and nobody else.
    void older_hash_is_made_anew_at_login() {
        RegionFixture region;
        QVERIFY(region.start());
        const QString older = RegionCrypto::hash_password(RegionFixture::PASSWORD, 1000);
        QVERIFY(older.startsWith(QLatin1String("pbkdf2_sha256$")));
        QVERIFY(write_hash(region, older));
        QCOMPARE(stored_hash(region), older);
        QCOMPARE(login_status(region, "not it"), 401);
        QCOMPARE(stored_hash(region), older);
        QCOMPARE(login_status(region, RegionFixture::PASSWORD), 200);
        const QString made = stored_hash(region);
        QVERIFY2(made.startsWith(QLatin1String("argon2id$v=19$")), qPrintable(made));
        QVERIFY(RegionCrypto::verify_password(RegionFixture::PASSWORD, made));
        QCOMPARE(login_status(region, RegionFixture::PASSWORD), 200);
        QCOMPARE(stored_hash(region), made);
        QCOMPARE(login_status(region, "not it"), 401);
    }

    // A renewal gives a new refresh token that keeps the login's end.
    void refresh_keeps_its_end() {
        RegionFixture region;
        QVERIFY(region.start());
        const QString first = take_refresh_token(region, RegionFixture::PASSWORD);
        const qint64 end = stored_end(region, first);
        QVERIFY(end > 0);
        // A later second, so an end counted from the renewal would differ.
        QTRY_VERIFY(QDateTime::currentSecsSinceEpoch() + 30LL * 24 * 3600 > end);
        const Reply renewed = renew(region, first);
        QCOMPARE(renewed.status, 200);
        const QString next = renewed.json.value("refresh_token").toString();
        QCOMPARE(stored_end(region, next.isEmpty() ? first : next), end);
    }

    // Each refresh token renews once; a spent one sent again ends the whole login (every
    // token renewed from it and their access tokens), not the account's other logins.
    void reused_refresh_token_ends_the_login() {
        RegionFixture region;
        QVERIFY(region.start());
        const QString first = take_refresh_token(region, RegionFixture::PASSWORD);
        const K8sToken other = take_login(region, RegionFixture::PASSWORD);
        const Reply renewed = renew(region, first);
        QCOMPARE(renewed.status, 200);
        const QString second = renewed.json.value("refresh_token").toString();
        const QString access = renewed.json.value("access_token").toString();
        QVERIFY(!second.isEmpty());
        QVERIFY(second != first);
        QCOMPARE(access_status(region, access), 200);
        const Reply reused = renew(region, first);
        QCOMPARE(reused.status, 401);
        QCOMPARE(token_status(region, second), 401);
        QCOMPARE(access_status(region, access), 401);
        QCOMPARE(access_status(region, other.access_token), 200);
        QCOMPARE(token_status(region, other.refresh_token), 200);
    }

    // Stored logins read again, or held by two jobs at once, renew without sending a spent
    // token: the login lives on and its configuration holds the newest token.
    void desktop_renewals_follow_the_rotation() {
        RegionFixture region;
        QVERIFY(region.start());
        const QString stored = take_refresh_token(region, RegionFixture::PASSWORD);
        K8sConsoleClient one(region_with(region, stored), 20000);
        QVERIFY(one.get_cluster_definition().first.success());
        const QString after_one = K8sConsoleClientProbe::region(one)->k8s_config()->refresh_token();
        QVERIFY(after_one != stored);
        QList<std::shared_ptr<K8sConsoleClient>> again;
        for (int i = 0; i < 3; ++i)
            again << std::make_shared<K8sConsoleClient>(region_with(region, stored), 20000);
        std::vector<std::thread> jobs;
        std::atomic<int> ok{0};
        for (const auto& client : again) {
            client->k8s_token_manager()->invalidate_access_token();
            jobs.emplace_back([client, &ok] {
                if (client->get_cluster_definition().first.success())
                    ++ok;
            });
        }
        for (auto& job : jobs)
            job.join();
        QCOMPARE(ok.load(), 3);
        const QString newest = K8sTokenManager::latest_refresh_token(stored);
        for (const auto& client : again)
            QCOMPARE(K8sConsoleClientProbe::region(*client)->k8s_config()->refresh_token(), newest);
        QCOMPARE(token_status(region, newest), 200);
    }

    // The one-time code page: a session bought with an access token does not show the
    // secret; the password does, once.
    void one_time_code_secret_needs_the_password_once() {
        RegionFixture region;
        QVERIFY(region.start());
        const QByteArray cookie = console_cookie(region);
        QVERIFY(!cookie.isEmpty());
        const QString page = region.host_url() + "/authx/accounts/mfa-enroll";
        const auto post = [&](const QString& password) {
            return qvn_test::http_call(
                "POST", page, "password=" + QUrl::toPercentEncoding(password),
                {{"Cookie", cookie}, {"Content-Type", "application/x-www-form-urlencoded"}});
        };
        const qvn_test::HttpReply asked =
            qvn_test::http_call("GET", page, {}, {{"Cookie", cookie}});
        QCOMPARE(asked.status, 200);
        QVERIFY(!asked.body.contains("otpauth://"));
        QVERIFY(asked.body.contains("type=\"password\""));
        const qvn_test::HttpReply wrong = post("not it");
        QVERIFY(!wrong.body.contains("otpauth://"));
        QCOMPARE(wrong.status, 401);
        const qvn_test::HttpReply shown = post(RegionFixture::PASSWORD);
        QCOMPARE(shown.status, 200);
        const auto secret = QRegularExpression(QStringLiteral("secret=([A-Z2-7]+)"))
                                .match(QString::fromUtf8(shown.body));
        QVERIFY2(secret.hasMatch(), shown.body.constData());
        QVERIFY(!RegionCrypto::base32_decode(secret.captured(1)).isEmpty());
        for (const qvn_test::HttpReply& later :
             {qvn_test::http_call("GET", page, {}, {{"Cookie", cookie}}),
              post(RegionFixture::PASSWORD)}) {
            QCOMPARE(later.status, 200);
            QVERIFY(!later.body.contains("otpauth://"));
            QVERIFY(!later.body.contains(secret.captured(1).toLatin1()));
        }
    }

    // Failed logins: an account is refused for a while after five, an address after twenty
    // (with many e-mails); the answer says how long, the right password waits too, other
    // accounts and addresses go on.
    void failed_logins_are_limited() {
        RegionFixture region({.extra_settings = {{"login_backoff_sec", 8}}});
        QVERIFY(region.start());
        const QHostAddress here(QStringLiteral("127.0.0.1"));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(login_from(region, here, RegionFixture::PLAIN_EMAIL, "wrong").status, 401);
        const qvn_test::RawReply refused =
            login_from(region, here, RegionFixture::PLAIN_EMAIL, RegionFixture::PASSWORD);
        QCOMPARE(refused.status, 429);
        const QJsonObject why = QJsonDocument::fromJson(refused.body).object();
        QCOMPARE(why.value("error").toString(), QStringLiteral("too_many_attempts"));
        QVERIFY2(QRegularExpression(QStringLiteral("try again in [1-8] s"))
                     .match(why.value("message").toString())
                     .hasMatch(),
                 refused.body.constData());
        QVERIFY(refused.header("retry-after").toInt() >= 1);
        const qvn_test::RawReply other =
            login_from(region, here, RegionFixture::MFA_EMAIL, RegionFixture::PASSWORD);
        QCOMPARE(other.status, 401);
        QVERIFY(other.body.contains("otp_missing"));
        QTRY_COMPARE_WITH_TIMEOUT(
            login_from(region, here, RegionFixture::PLAIN_EMAIL, RegionFixture::PASSWORD).status,
            200, 30000);

        const QHostAddress many(QStringLiteral("127.0.0.7"));
        for (int i = 0; i < 20; ++i)
            QCOMPARE(
                login_from(region, many, QStringLiteral("nobody%1@example.org").arg(i), "x").status,
                401);
        QCOMPARE(login_from(region, many, "someone@example.org", "x").status, 429);
        QCOMPARE(login_from(region, QHostAddress(QStringLiteral("127.0.0.8")),
                            "someone@example.org", "x")
                     .status,
                 401);
    }

    // Mailed reset codes are guessed as passwords are: after five wrong codes even the right
    // one waits, and it opens the account once the wait is over.
    void failed_reset_codes_are_limited() {
        RegionFixture region({.extra_settings = {{"login_backoff_sec", 8}}});
        QVERIFY(region.start());
        const QHostAddress here(QStringLiteral("127.0.0.1"));
        const auto reset = [&](const QString& code) {
            return qvn_test::raw_call(
                here, quint16(region.port()), "POST", "/api/v1/auth/reset-password",
                QJsonDocument(QJsonObject{{"email", RegionFixture::PLAIN_EMAIL},
                                          {"temp_code", code},
                                          {"new_password", kNewPassword}})
                    .toJson());
        };
        QCOMPARE(call("POST", region.host_url() + "/api/v1/auth/reset-password",
                      {{"email", RegionFixture::PLAIN_EMAIL}})
                     .status,
                 200);
        const QString code = last_reset_code(region);
        QVERIFY(!code.isEmpty());
        const QString wrong = code == "00000000" ? "00000001" : "00000000";
        for (int i = 0; i < 5; ++i)
            QCOMPARE(reset(wrong).status, 400);
        const qvn_test::RawReply refused = reset(code);
        QCOMPARE(refused.status, 429);
        QVERIFY2(refused.body.contains("too_many_attempts"), refused.body.constData());
        QCOMPARE(login_status(region, RegionFixture::PASSWORD), 429);
        // A code opens once, so each try is a request of its own (QTRY_* would send it again).
        int status = 429;
        const QDeadlineTimer until(30000);
        while ((status = reset(code).status) == 429 && !until.hasExpired())
            QTest::qWait(200);
        QCOMPARE(status, 200);
        QCOMPARE(login_status(region, kNewPassword), 200);
    }

    // An e-mail without an account is answered as a wrong password is, after the same
    // password work: the region's CPU time for it is that of a known e-mail's check.
    void unknown_email_gets_the_same_work() {
        // The region's own password cost, not the cheap one the other tests take.
        RegionFixture region({.extra_settings = {{"password_rounds", 200000},
                                                 {"password_passes", 2},
                                                 {"password_memory_kib", 65536}}});
        QVERIFY(region.start());
        QList<Reply> answers;
        const auto cost = [&](const QString& email) {
            const qint64 before = cpu_ticks(region);
            for (int i = 0; i < 3; ++i)
                answers << call("POST", region.host_url() + "/api/v1/auth/login",
                                {{"email", email}, {"password", "not it"}});
            return cpu_ticks(region) - before;
        };
        const qint64 known = cost(RegionFixture::PLAIN_EMAIL);
        const qint64 unknown = cost(QStringLiteral("nobody@example.org"));
        for (const Reply& answer : answers) {
            QCOMPARE(answer.status, 401);
            QCOMPARE(answer.json, answers.first().json);
        }
        const QString figures =
            QStringLiteral("known %1, unknown %2 ticks").arg(known).arg(unknown);
        qInfo("%s", qPrintable(figures));
        QVERIFY2(known >= 6, qPrintable(figures)); // the check itself must show
        QVERIFY2(unknown * 2 >= known, qPrintable(figures));
    }
};

QVN_TEST_CORE_MAIN(TestRegionLogins)
#include "test_region_logins.moc"
