// SPDX-License-Identifier: GPL-3.0-or-later
// Cancelling a worksheet's step run on a real worker through its channel: a step the engine can
// stop answers "Cancelled" from the same process; one stuck in a long C call is answered so by
// the worker, which ends its process, and a new process takes the worksheet up from its record.
// Either way the worksheet is as before the step, on the worker and here, and the next step runs.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "worker/worker_fixture.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/ws/wsm_node.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUuid>

#include <future>

using namespace quorvancore;

namespace {

const QByteArray CSV = "id,price,city\n1,10.5,Paris\n2,,Rome\n3,3,\n4,7.25,Paris\n5,1,Rome\n";

StepPtr code_step(const QString& code) {
    return std::make_shared<Step>(StepType::RUN_CODE,
                                  StepParams{{StepParam::CODE_BLOCK, Step::encode_code(code)}});
}

StepPtr filter_step(const QString& expression) {
    return std::make_shared<Step>(StepType::RUN_FILTER,
                                  StepParams{{StepParam::FILTER_EXPRESSION, expression}});
}

// The worker process's own record and whether it is busy.
std::shared_ptr<GetWSStateResponse> worker_state(const WebsClientPtr& client) {
    return std::dynamic_pointer_cast<GetWSStateResponse>(
        api_manager_glbl().get_response(client, GetWSStateRequest()));
}

} // namespace

class TestWorkerCancel : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    CloudNodePtr node_;

    ConnConfPtr worker_csv() const {
        return std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH +
                                                    QStringLiteral("/uploads/sales.csv"));
    }

private slots:
    void initTestCase() {
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QDir().mkpath(worker_.home() + QStringLiteral("/uploads"));
        QFile f(worker_.home() + QStringLiteral("/uploads/sales.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(CSV);
        f.close();
        node_ = worker_.make_node(QStringLiteral("alice"));
        // Listed as ready, as a worker the desktop takes a worksheet up on is.
        cloud_manager_glbl().put_node(node_);
    }

    void cleanupTestCase() { QVERIFY(worker_.stop()); }

    void a_cancelled_step_leaves_the_worksheet_as_it_was_data() {
        QTest::addColumn<QString>("work");
        QTest::addColumn<bool>("process_ended");
        // The step marks the moment it runs, so the cancel lands in it and not before it.
        QTest::newRow("a sleep the engine interrupts")
            << QStringLiteral("import time\ntime.sleep(20)\n") << false;
        // The regular expression backtracks for half a minute or more inside one C call, where
        // no interruption is seen.
        QTest::newRow("one long C call") << QStringLiteral("import re\nre.match(r'(a+)+$', 'a' * "
                                                           "29 + 'b')\n")
                                         << true;
    }
    void a_cancelled_step_leaves_the_worksheet_as_it_was() {
        QFETCH(QString, work);
        QFETCH(bool, process_ended);
        WorksheetManager remote({.node = node_});
        WebsClientPtr client;
        OPResult r;
        qvn_test::in_job([&] { r = wsm_node::load(remote, client, worker_csv()); });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        const int first_process = client->process_id();
        const QString marker =
            QStringLiteral("running-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const StepPtr slow = code_step(
            QStringLiteral("open('%1/%2', 'w').close()\n").arg(worker_.home(), marker) + work);
        auto running = std::async(std::launch::async, [&remote, client, slow] {
            return wsm_node::run_step_list_on_node(remote, client, {slow});
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(worker_.home() + QLatin1Char('/') + marker),
                                 60000);
        QVERIFY(wsm_node::cancel_waiting(client));
        r = running.get();
        QCOMPARE(r.msg, QStringLiteral("Cancelled"));
        QVERIFY(r.error());
        QCOMPARE(wsm_node::cancel_ended_process(r), process_ended);
        // This computer's copy is as before the step.
        QCOMPARE(remote.ws()->step_list().size(), 1);
        QCOMPARE(remote.ws()->df()->row_count(), 5);

        if (process_ended) {
            QTRY_VERIFY_WITH_TIMEOUT(!client->is_open(), 30000);
            wsm_node::TakeUp up = wsm_node::take_up_worker(remote, client);
            QVERIFY2(up.op_result.success(), qPrintable(up.op_result.msg + up.op_result.details));
            QVERIFY(up.taken_up);
            QVERIFY(client->process_id() != first_process);
        } else {
            QVERIFY(client->is_open());
            QCOMPARE(client->process_id(), first_process);
        }
        // The worker's copy is as before the step, and free.
        std::shared_ptr<GetWSStateResponse> state = worker_state(client);
        QVERIFY(state && state->op_result->success());
        QCOMPARE(state->busy, false);
        QCOMPARE(state->step_dict_list.size(), 1);

        // The next step runs on the worksheet as it was.
        r = wsm_node::run_step_list_on_node(remote, client,
                                            {filter_step(QStringLiteral("col[id] > 2"))});
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(remote.ws()->step_list().size(), 2);
        QCOMPARE(remote.ws()->df()->row_count(), 3);
        state = worker_state(client);
        QVERIFY(state && state->op_result->success());
        QCOMPARE(state->step_dict_list.size(), 2);
        client->close();
    }

    // A cancel reaches what waits behind the running step too: a reload queued there is
    // answered "Cancelled" without being read, and the worksheet keeps its data.
    void a_cancel_reaches_a_reload_still_queued() {
        QFile other(worker_.home() + QStringLiteral("/uploads/other.csv"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("id\n1\n2\n");
        other.close();
        WorksheetManager remote({.node = node_});
        WebsClientPtr client;
        OPResult r;
        qvn_test::in_job([&] { r = wsm_node::load(remote, client, worker_csv()); });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        const QString marker =
            QStringLiteral("running-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const StepPtr slow =
            code_step(QStringLiteral("open('%1/%2', 'w').close()\nimport time\ntime.sleep(20)\n")
                          .arg(worker_.home(), marker));
        auto running = std::async(std::launch::async, [&remote, client, slow] {
            return wsm_node::run_step_list_on_node(remote, client, {slow});
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(worker_.home() + QLatin1Char('/') + marker),
                                 60000);
        LoadWSRequest reload;
        reload.conn_conf = std::make_shared<WorkerFileConnConf>(
            CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/other.csv"));
        auto reloading = std::async(std::launch::async, [client, reload] {
            return api_manager_glbl().get_op_result(client, reload);
        });
        QTRY_COMPARE_WITH_TIMEOUT(client->requests_waiting(), 2, 60000);
        QVERIFY(wsm_node::cancel_waiting(client));
        r = running.get();
        QCOMPARE(r.msg, QStringLiteral("Cancelled"));
        r = reloading.get();
        QCOMPARE(r.msg, QStringLiteral("Cancelled"));
        QVERIFY(r.error());
        std::shared_ptr<GetWSStateResponse> state = worker_state(client);
        QVERIFY(state && state->op_result->success());
        QCOMPARE(state->busy, false);
        QCOMPARE(state->step_dict_list.size(), 1);
        GetDFRequest sample;
        sample.sample_size_app = 100;
        const GetDfResult got = api_manager_glbl().get_df(client, sample);
        QVERIFY2(got.op_result.success(), qPrintable(got.op_result.msg + got.op_result.details));
        QVERIFY(got.df);
        QCOMPARE(got.df->row_count(), 5);
        QCOMPARE(got.df->columns(), (QStringList{"id", "price", "city"}));
        client->close();
    }

    // A cancel names requests by id: one that does not run there leaves the process's work be.
    void a_cancel_of_another_request_changes_nothing() {
        WorksheetManager remote({.node = node_});
        WebsClientPtr client;
        OPResult r;
        qvn_test::in_job([&] { r = wsm_node::load(remote, client, worker_csv()); });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        const WebsClient::Answer answer = client->call(
            QStringLiteral("CancelRequest"),
            {{"request_ids", QJsonArray{QStringLiteral("no-such-request"), QString()}}});
        QVERIFY2(answer.op_result.success(), qPrintable(answer.op_result.msg));
        QCOMPARE(answer.body.value(QStringLiteral("running")).toInt(), 0);
        QCOMPARE(answer.body.value(QStringLiteral("queued")).toInt(), 0);
        r = wsm_node::run_step_list_on_node(remote, client,
                                            {filter_step(QStringLiteral("col[id] > 2"))});
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(remote.ws()->df()->row_count(), 3);
        // Nothing waits on this channel now: there is nothing to cancel.
        QVERIFY(!wsm_node::cancel_waiting(client));
        client->close();
    }
};

QVN_TEST_CORE_MAIN(TestWorkerCancel)
#include "test_worker_cancel.moc"
