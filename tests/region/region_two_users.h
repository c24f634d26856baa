// SPDX-License-Identifier: GPL-3.0-or-later
// Two users of one region, ana and carl, each logged in, and ana's small Worker running with
// her notes in its home: where the tests of what one user's code may reach start.
#pragma once

#include "region/region_user_code.h"
#include "sdk/cloud/k8s_console_client.h"
#include "support/region_fixture.h"

#include <QFile>
#include <QTest>

#include <memory>

namespace qvn_test {

inline const QString CARL_EMAIL = QStringLiteral("carl@example.org");

struct TwoUsers {
    std::unique_ptr<quorvancore::K8sConsoleClient> ana;
    std::unique_ptr<quorvancore::K8sConsoleClient> carl;
    QString ana_worker;
};

inline QString worker_state(quorvancore::K8sConsoleClient& client, const QString& id) {
    return client.get_worker(id).second.value("state").toString();
}

inline QString worker_home(const RegionFixture& region, const QString& id) {
    return region.data_dir() + QStringLiteral("/workers/") + id + QStringLiteral("/home");
}

// Adds carl (his password written to `password_file`), logs both in and starts ana's Worker
// with "diary.txt" in its home. A failed step fails the running test: callers check
// QTest::currentTestFailed().
inline void set_up_two_users(const RegionFixture& region, const QString& password_file,
                             TwoUsers& users) {
    QVERIFY(add_user(region, password_file, CARL_EMAIL, QStringLiteral("carl")));
    users.ana = std::make_unique<quorvancore::K8sConsoleClient>(logged_in_region(region), 20000);
    users.carl = std::make_unique<quorvancore::K8sConsoleClient>(
        logged_in_region(region, CARL_EMAIL), 20000);
    users.ana_worker = launch_small_worker(*users.ana);
    QVERIFY(!users.ana_worker.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(worker_state(*users.ana, users.ana_worker), QStringLiteral("RUNNING"),
                              60000);
    QFile diary(worker_home(region, users.ana_worker) + QStringLiteral("/diary.txt"));
    QVERIFY(diary.open(QIODevice::WriteOnly));
    diary.write("ana's own notes\n");
}

} // namespace qvn_test
