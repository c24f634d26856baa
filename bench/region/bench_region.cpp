// SPDX-License-Identifier: GPL-3.0-or-later
// Logins and worker-list requests per second against an idle quorvan-region on loopback, with
// the password hash rounds the tests use.
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/token_mgr.h"
#include "support/region_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace quorvancore;
using qvn_test::RegionFixture;

// Starts a region fixture, then times two loops against it one request at a time: password logins,
// and worker lists through a client that signs in with the last login's refresh token. The logins
// must therefore come first, and the fixture must run until both loops end. Rates come from
// wall-clock time, and the exit code is 1 if the fixture does not start or a list fails.
int main(int argc, char** argv) {
    QTemporaryDir home;
    // Set before the application object and the fixture exist, so what they look up under HOME
    // lands in the temporary directory.
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    const int logins = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200;
    const int listings = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1000;

    RegionFixture region;
    if (!region.start()) {
        std::fprintf(stderr, "bench_region: the region did not start\n");
        return 1;
    }
    std::printf("password hash: PBKDF2-HMAC-SHA256, %d rounds\n", RegionFixture::PASSWORD_ROUNDS);

    QString refresh;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < logins; ++i) {
        // A new manager for each round, so no token held by an earlier one can stand in for the
        // login.
        K8sTokenManager manager({.host_url = region.host_url(),
                                 .email = RegionFixture::PLAIN_EMAIL,
                                 .password = RegionFixture::PASSWORD});
        refresh = manager.login_with_credentials().refresh_token;
    }
    // elapsed() gives whole milliseconds; at least 1 is taken so the rate never divides by zero.
    const double login_sec = qMax<qint64>(1, clock.elapsed()) / 1000.0;

    auto config = std::make_shared<K8sConfig>(K8sConfigInit{.host_url = region.host_url(),
                                                            .email = RegionFixture::PLAIN_EMAIL,
                                                            .refresh_token = refresh});
    K8sConsoleClient client(std::make_shared<K8sRegion>(config));
    client.list_workers(); // the access token is fetched once, outside the timing
    clock.restart();
    int failures = 0;
    for (int i = 0; i < listings; ++i)
        failures += client.list_workers().first.success() ? 0 : 1;
    const double list_sec = qMax<qint64>(1, clock.elapsed()) / 1000.0;
    region.stop();

    const double login_rate = logins / login_sec;
    // Failed requests count here too, so read this rate together with the failure count.
    const double list_rate = listings / list_sec;
    std::printf("logins: %d in %.2f s\n", logins, login_sec);
    std::printf("worker lists: %d in %.2f s (%d failed)\n", listings, list_sec, failures);
    std::printf("summary: %.1f logins/s, %.1f worker-list requests/s, ratio %.1f lists per login\n",
                login_rate, list_rate, list_rate / login_rate);
    return failures == 0 ? 0 : 1;
}
