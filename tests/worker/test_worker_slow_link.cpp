// SPDX-License-Identifier: GPL-3.0-or-later
// A real worker behind a slow link: its answer arrives a few kilobytes at a time, so one data
// frame takes longer than the bound on a pong while a request waits, and the pong waits behind
// it. Bytes that keep coming show the worker alive; a worker whose bytes stop is still found dead.
#include "support/link_proxy.h"
#include "support/qvn_test_core.h"
#include "support/webs_client_probe.h"

#include "worker/sample_bound_case.h"

#include "sdk/cloud/webs_client.h"

#include <QTcpSocket>
#include <QTimer>

#include <atomic>

using namespace quorvancore;

namespace {

// Pipes each connection to a worker's port on a thread of its own; what the worker sends goes
// on BYTES_PER_TICK bytes each TICK_MSEC (about 100 KiB/s), or not at all while frozen.
class SlowLink {
public:
    static constexpr qint64 BYTES_PER_TICK = 4 << 10;
    static constexpr int TICK_MSEC = 40;

    explicit SlowLink(quint16 upstream)
        : proxy_(upstream, [this](QTcpSocket* down, QTcpSocket* up) { tick_(down, up); }) {}
    quint16 port() const { return proxy_.port(); }
    void freeze() { frozen_ = true; }

private:
    void tick_(QTcpSocket* down, QTcpSocket* up) {
        auto* tick = new QTimer(down);
        QObject::connect(tick, &QTimer::timeout, down, [this, down, up] {
            if (frozen_)
                return;
            if (up->bytesAvailable() > 0)
                down->write(up->read(BYTES_PER_TICK));
            else if (up->state() == QAbstractSocket::UnconnectedState)
                down->disconnectFromHost();
        });
        tick->start(TICK_MSEC);
    }

    std::atomic<bool> frozen_ = false;
    qvn_test::LinkProxy proxy_;
};

} // namespace

class TestWorkerSlowLink : public qvn_test::SampleBoundCase {
    Q_OBJECT

private slots:
    void initTestCase() { start_service(); }
    void cleanupTestCase() { stop_service(); }

    void an_answer_slower_than_the_pong_bound_data() {
        QTest::addColumn<bool>("frozen");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("bytes keep coming") << false << true;
        QTest::newRow("nothing comes") << true << false;
    }
    void an_answer_slower_than_the_pong_bound() {
        QFETCH(bool, frozen);
        QFETCH(bool, loaded);
        SlowLink link(port_);
        const CloudNodePtr node = qvn_test::WorkerRun::node_at(worker_.instance_id(), link.port(),
                                                               QStringLiteral("alice"));
        CreateProcessResult p = api_manager_glbl().create_process(node);
        QVERIFY2(p.webs_client, qPrintable(p.op_result.msg + p.op_result.details));
        QVERIFY(load_sales(p.webs_client).success());
        // About 1.6 MB packed: its first data frame alone takes some ten seconds to come.
        constexpr qint64 ROWS = 200'000;
        QVERIFY(grow_frame(p.webs_client, ROWS));
        WebsClientProbe::set_busy_dead_after(p.webs_client, 4000);
        if (frozen)
            link.freeze();

        GetDFRequest all;
        all.sampling_method = QStringLiteral("ALL");
        const GetDfResult got = api_manager_glbl().get_df(p.webs_client, all);
        if (loaded) {
            QVERIFY2(got.op_result.success(),
                     qPrintable(got.op_result.msg + got.op_result.details));
            QVERIFY(got.df);
            QCOMPARE(got.df->row_count(), ROWS);
            QVERIFY(p.webs_client->is_open());
        } else {
            QVERIFY(ApiManager::is_webs_error(got.op_result));
            QVERIFY2(got.op_result.details.contains("stopped answering"),
                     qPrintable(got.op_result.details));
        }
        // Ended over a channel of its own, not the link's.
        api_manager_glbl().webs_client_manager().flush(node->uuid());
        const OPResult killed = api_manager_glbl().kill_process(node_, p.process_id);
        QVERIFY2(killed.success(), qPrintable(killed.msg + killed.details));
    }
};

QVN_TEST_CORE_MAIN(TestWorkerSlowLink)
#include "test_worker_slow_link.moc"
