// SPDX-License-Identifier: GPL-3.0-or-later
// A real quorvan-region under load: twenty clients for thirty seconds, four of them sending
// wrong passwords (for a real account and for e-mails without one, from ever new addresses),
// the others plain API requests. The password checks must hold up no plain request.
#include "support/loopback_http.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include "sdk/cloud/token_mgr.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using qvn_test::RegionFixture;

namespace {

struct Sample {
    double msec = 0;
    int status = 0;
    bool account = false; // a wrong password for a real account
};

using Clock = std::chrono::steady_clock;

double msec_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double quantile(std::vector<double> values, double q) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

} // namespace

class TestRegionLoad : public QObject {
    Q_OBJECT

private slots:
    void wrong_passwords_hold_up_no_plain_request() {
        // The region's own rounds, so a check costs what it costs in use.
        // The region's own password cost, not the cheap one the other tests take.
        RegionFixture region({.extra_settings = {{"password_rounds", 200000},
                                                 {"password_passes", 2},
                                                 {"password_memory_kib", 65536}}});
        QVERIFY(region.start());
        quorvancore::K8sTokenManager login({.host_url = region.host_url(),
                                            .email = RegionFixture::PLAIN_EMAIL,
                                            .password = RegionFixture::PASSWORD});
        const QByteArray bearer =
            "Bearer " + login.login_with_credentials().access_token.toLatin1();
        const quint16 port = quint16(region.port());
        const int kPlain = 16;
        const int kWrong = 4;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(30);

        std::mutex lock;
        std::vector<Sample> plain, wrong;
        std::vector<std::thread> clients;
        for (int c = 0; c < kPlain; ++c)
            clients.emplace_back([&] {
                QTcpSocket socket;
                std::vector<Sample> mine;
                if (qvn_test::raw_connect(socket, port))
                    while (Clock::now() < end) {
                        const Clock::time_point start = Clock::now();
                        const qvn_test::RawReply reply = qvn_test::raw_exchange(
                            socket, "GET", "/api/v1/cluster", {}, {{"Authorization", bearer}});
                        mine.push_back({msec_since(start), reply.status});
                        if (reply.status == 0)
                            break;
                    }
                const std::lock_guard<std::mutex> hold(lock);
                plain.insert(plain.end(), mine.begin(), mine.end());
            });
        for (int c = 0; c < kWrong; ++c)
            clients.emplace_back([&, c] {
                std::vector<Sample> mine;
                for (int i = 0; Clock::now() < end; ++i) {
                    // A new address each time; every other attempt a new e-mail.
                    const QHostAddress from(
                        QStringLiteral("127.0.%1.%2").arg(10 + c).arg(2 + i % 250));
                    const bool account = i % 2 == 0;
                    const QString email =
                        account ? RegionFixture::PLAIN_EMAIL
                                : QStringLiteral("nobody-%1-%2@example.org").arg(c).arg(i);
                    const QByteArray body =
                        QJsonDocument(QJsonObject{{"email", email}, {"password", "wrong"}})
                            .toJson();
                    const Clock::time_point start = Clock::now();
                    const qvn_test::RawReply reply =
                        qvn_test::raw_call(from, port, "POST", "/api/v1/auth/login", body);
                    mine.push_back({msec_since(start), reply.status, account});
                }
                const std::lock_guard<std::mutex> hold(lock);
                wrong.insert(wrong.end(), mine.begin(), mine.end());
            });
        for (std::thread& client : clients)
            client.join();

        std::vector<double> plain_msec, check_msec;
        int plain_failed = 0, wrong_not_refused = 0, limited = 0;
        for (const Sample& s : plain) {
            plain_msec.push_back(s.msec);
            plain_failed += s.status != 200;
        }
        for (const Sample& s : wrong) {
            // The account is refused for a while after a few (429, at once); every other
            // answer comes after a password check.
            limited += s.status == 429;
            wrong_not_refused += s.status != 401 && !(s.account && s.status == 429);
            if (s.account && s.status == 401)
                check_msec.push_back(s.msec);
        }
        const double p99 = quantile(plain_msec, 0.99);
        // The shortest answer to a wrong password for the real account is about one check.
        const double check =
            check_msec.empty() ? 0 : *std::min_element(check_msec.begin(), check_msec.end());
        const auto waited = std::count_if(plain_msec.begin(), plain_msec.end(),
                                          [&](double ms) { return ms >= check / 2; });
        const QString figures =
            QStringLiteral("%1 plain requests: p50 %2 ms, p99 %3 ms (%4 50 ms), max %5 ms; %6 "
                           "that waited half a password check or more; %7 wrong passwords "
                           "(%8 refused for the limit), shortest check %9 ms")
                .arg(plain_msec.size())
                .arg(quantile(plain_msec, 0.5), 0, 'f', 1)
                .arg(p99, 0, 'f', 1)
                .arg(p99 < 50 ? QStringLiteral("under") : QStringLiteral("over"))
                .arg(quantile(plain_msec, 1.0), 0, 'f', 1)
                .arg(waited)
                .arg(wrong.size())
                .arg(limited)
                .arg(check, 0, 'f', 1);
        qInfo("%s", qPrintable(figures));
        QCOMPARE(plain_failed, 0);
        QCOMPARE(wrong_not_refused, 0);
        QVERIFY2(plain_msec.size() >= 100, qPrintable(figures));
        QVERIFY2(check_msec.size() >= 5, qPrintable(figures));
        // Measured against this run's own password check, so a loaded machine (which slows
        // both alike) does not decide it: no more than 1 in 100 plain requests waited for one.
        QVERIFY2(waited * 100 <= qsizetype(plain_msec.size()), qPrintable(figures));
    }
};

QVN_TEST_CORE_MAIN(TestRegionLoad)
#include "test_region_load.moc"
