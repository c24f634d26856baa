// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's experiment services, listed from a real local region: the job alone, and the
// page that keeps the list of its worker's region.
// Reads and drives the page's own members through support/worksheet_page_probe.h.
#include "support/closed_port.h"
#include "support/qvn_test_gui.h"
#include "support/region_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"

#include "foundation/job_manager.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/sources/conn_conf.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_statusbar.h"
#include "worksheet/worksheet_page.h"

#include <QTcpServer>
#include <QTemporaryDir>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::RegionFixture;
using Probe = WorksheetPageProbe;

namespace {

// Lists experiment services from one local region that is started once for the class. The first
// step trades a password for a refresh token, which the later tests reuse to build their region
// objects. The job tests run the listing through a thread manager and cover success, a bad token,
// a closed port and a null region. The last test starts the listing from a worksheet page and
// waits for the result to be stored there.
constexpr int kEnd = 60000;

// Host and token are separate arguments so that a test can spoil either one; the email is the same
// throughout.
K8sRegionPtr region_with(const QString& host, const QString& refresh) {
    return std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(K8sConfigInit{
        .host_url = host, .email = RegionFixture::PLAIN_EMAIL, .refresh_token = refresh}));
}

// A loopback port nobody listens on.
QString closed_host() {
    return QStringLiteral("http://127.0.0.1:%1").arg(qvn_test::closed_loopback_port());
}

} // namespace

class TestWorksheetPageRegion : public QObject {
    Q_OBJECT
    RegionFixture region_;
    // Set once in initTestCase and only read afterwards.
    QString refresh_;

    // Runs the job and returns once its callback has been called. On a timeout the failed check
    // leaves this helper alone, and the caller's own checks still run.
    void run_to_end(GetExperimentServicesThread& job) {
        ThreadManager manager;
        int calls = 0;
        manager.start(&job, [&](GetExperimentServicesThread&) { ++calls; });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEnd);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(region_.start());
        K8sTokenManager manager({.host_url = region_.host_url(),
                                 .email = RegionFixture::PLAIN_EMAIL,
                                 .password = RegionFixture::PASSWORD});
        // If the sign-in fails here, Qt Test skips the test functions, so none of them runs with
        // an empty token.
        refresh_ = manager.login_with_credentials().refresh_token;
        QVERIFY(!refresh_.isEmpty());
    }

    void job_lists_the_region_services() {
        // Declared before the job, so it is destroyed after the job that was given its address.
        QObject owner;
        GetExperimentServicesThread job(&owner, region_with(region_.host_url(), refresh_));
        // No value before the run, as opposed to an empty list: the two states are told apart by
        // the optional.
        QVERIFY(!job.experiment_services());
        run_to_end(job);
        QVERIFY2(job.success(), qPrintable(job.op_result().msg));
        QVERIFY(job.experiment_services());
        QCOMPARE(job.experiment_services()->size(), 1);
        QCOMPARE(job.experiment_services()->first().key, QStringLiteral("exp-main"));
    }

    void job_fails_without_a_console_data() {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("signed out") << true;
        QTest::newRow("no console there") << false;
    }
    void job_fails_without_a_console() {
        QFETCH(bool, reachable);
        QObject owner;
        // The token is wrong in both rows. "signed out" reaches the real region with it, while "no
        // console there" already fails to connect.
        GetExperimentServicesThread job(&owner,
                                        region_with(reachable ? region_.host_url() : closed_host(),
                                                    QStringLiteral("not-a-token")),
                                        QString(),
                                        QStringLiteral("Could not list experiment services"));
        run_to_end(job);
        QVERIFY(!job.success());
        // After a failure the list may be unset or empty; only one with entries is wrong.
        if (job.experiment_services())
            QVERIFY(job.experiment_services()->isEmpty());
    }

    void job_needs_a_region() {
        QObject owner;
        // The null region is refused in the constructor, so no job exists that could be started.
        QVERIFY_THROWS_EXCEPTION(ValueError, GetExperimentServicesThread(&owner, nullptr));
    }

    // A page on a worker of a Kubernetes region keeps that region's list.
    void page_keeps_its_region_services() {
        tabs_test::Window window;
        QTemporaryDir dir;
        CloudNodeDesc desc;
        desc.name = QStringLiteral("Worker-1");
        desc.region = region_with(region_.host_url(), refresh_);
        // No a.csv is written to the folder: the test needs the page's worker and its region, not
        // any data.
        auto page = window.win->tab_keeper()->create_worksheet_page(
            {.conn_conf = std::make_shared<LocalFileConnConf>(dir.path() + "/a.csv"),
             .tab_name = QStringLiteral("a"),
             .node = std::make_shared<CloudNode>(desc)});
        QVERIFY(page);
        // Taken before the move below, which leaves page empty; the tab keeper owns the page from
        // then on.
        WorksheetPage* raw = page.get();
        window.win->tab_keeper()->add_tab(std::unique_ptr<Tab>(std::move(page)));
        // Adding the tab has not filled the list, so what appears later comes from the explicit
        // start.
        QVERIFY(!Probe::experiment_services(*raw));
        Probe::_start_get_experiment_services(*raw);
        // Waits for a value, not for a size: an empty list would end the wait and then fail the
        // count.
        QTRY_VERIFY_WITH_TIMEOUT(Probe::experiment_services(*raw).has_value(), kEnd);
        QCOMPARE(Probe::experiment_services(*raw)->size(), 1);
        QCOMPARE(Probe::experiment_services(*raw)->first().key, QStringLiteral("exp-main"));
    }
};

QVN_TEST_MAIN(TestWorksheetPageRegion)
#include "test_worksheet_page_region.moc"
