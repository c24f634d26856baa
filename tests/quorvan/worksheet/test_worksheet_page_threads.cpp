// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet page's load and step jobs on a real worksheet and engine: what the callback
// reads, what the jobs still hold once their ends are handled, the steps' outcomes and the
// inputs they refuse.
#include "foundation/job_manager.h"
#include "sdk/cloud/api_base.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/data/ws.h"
#include "sdk/data/wsm.h"
#include "support/job_runner.h"
#include "support/qvn_test_core.h"
#include "worksheet/worksheet_page_threads.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvan;
using namespace quorvancore;

namespace {

// Loads and engine start-up can take a while on a busy machine; this only bounds the wait.
constexpr int kEndHandled = 60000;

QString write_rides_csv(const QTemporaryDir& dir) {
    const QString path = dir.path() + QStringLiteral("/rides.csv");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("city,rides,zone\nOslo,3,n\nLima,5,s\nRiga,8,n\n");
    return path;
}

StepPtr delete_columns(const QStringList& cols) {
    return std::make_shared<Step>(StepType::DELETE_COLUMNS,
                                  StepParams{{StepParam::COLUMN_LIST, cols}});
}

int column_count(const WorksheetManagerPtr& wsm) {
    const DataFramePtr df = wsm->ws() ? wsm->ws()->df() : nullptr;
    return df ? df->column_count() : -1;
}

} // namespace

class TestWorksheetPageThreads : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QObject page_; // the owner, as the worksheet page is

private slots:
    void loader_hands_over_then_lets_go_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("csv file") << true;
        QTest::newRow("missing file") << false;
    }
    void loader_hands_over_then_lets_go() {
        QFETCH(bool, existing);
        const QString path =
            existing ? write_rides_csv(dir_) : dir_.path() + QStringLiteral("/absent.csv");
        auto wsm = std::make_shared<WorksheetManager>();
        ThreadManager manager;
        LoaderThread job(&page_, wsm, std::make_shared<LocalFileConnConf>(path), {}, {},
                         QStringLiteral("Could not load data"));
        int calls = 0;
        bool same_wsm = false, success = false;
        int columns = -1;
        QString msg;
        manager.start(&job, [&](LoaderThread& j) {
            ++calls;
            same_wsm = j.wsm() == wsm;
            success = j.success();
            msg = j.op_result().msg;
            columns = column_count(j.wsm());
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEndHandled);
        QVERIFY(same_wsm);
        QCOMPARE(success, existing);
        if (existing)
            QCOMPARE(columns, 3);
        else
            QVERIFY(!msg.isEmpty());
        // The job let go of its references; the page's worksheet is left as it was.
        QVERIFY(!job.wsm());
        QVERIFY(!job.conn_conf());
        QCOMPARE(wsm.use_count(), 1);
        if (existing)
            QCOMPARE(wsm->ws()->df()->row_count(), 3);
    }

    // The page went away while it loaded: the worksheet nobody takes goes with the job's hold.
    void detached_load_lets_go_of_the_worksheet() {
        auto wsm = std::make_shared<WorksheetManager>();
        const std::weak_ptr<WorksheetManager> held = wsm;
        ThreadManager manager;
        LoaderThread job(&page_, wsm, std::make_shared<LocalFileConnConf>(write_rides_csv(dir_)));
        int calls = 0;
        manager.start(&job, [&](LoaderThread&) { ++calls; });
        manager.disconnect();
        wsm.reset();
        QTRY_VERIFY_WITH_TIMEOUT(
            !thread_coordinator_glbl().registered_ids().contains(job.thread_id()), kEndHandled);
        QCOMPARE(calls, 0);
        QVERIFY(job.success());
        QVERIFY(held.expired());
    }

    void step_thread_outcomes_data() {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QStringList>("deleted"); // empty: an empty step list
        QTest::addColumn<int>("outcomes");
        QTest::addColumn<QString>("failure"); // message of the failed outcome, if any
        QTest::addColumn<int>("columns");
        QTest::newRow("one step") << true << QStringList{"zone"} << 1 << QString() << 2;
        QTest::newRow("step fails inside the engine")
            << true << QStringList{"nope"} << 1 << "Could not run step: Delete columns nope" << 3;
        QTest::newRow("empty list passed unchanged")
            << true << QStringList() << 0 << QString() << 3;
        QTest::newRow("call throws: the job's own outcome")
            << false << QStringList{"zone"} << 1 << "Could not run step" << -1;
    }
    void step_thread_outcomes() {
        QFETCH(bool, loaded);
        QFETCH(QStringList, deleted);
        QFETCH(int, outcomes);
        QFETCH(QString, failure);
        QFETCH(int, columns);
        auto wsm = std::make_shared<WorksheetManager>();
        if (loaded) {
            OPResult load;
            qvn_test::in_job([&] {
                load = wsm->load(std::make_shared<LocalFileConnConf>(write_rides_csv(dir_)));
            });
            QVERIFY(load.success());
        }
        StepList steps;
        if (!deleted.isEmpty())
            steps << delete_columns(deleted);
        ThreadManager manager;
        StepThread job(&page_, wsm, steps, QStringLiteral("Steps completed successfully"));
        steps << delete_columns({QStringLiteral("city")}); // too late to reach the job
        int calls = 0;
        qsizetype steps_run = -1;
        std::optional<QList<OPResult>> results;
        bool success = false;
        QString msg;
        manager.start(&job, [&](StepThread& j) {
            ++calls;
            steps_run = j.step_list().size();
            results = j.op_result_list();
            success = j.success();
            msg = j.op_result().msg;
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEndHandled);
        QCOMPARE(steps_run, steps.size() - 1);
        QVERIFY(results);
        QCOMPARE(results->size(), outcomes);
        // The steps' outcomes are the list's; the job itself always succeeds.
        QVERIFY(success);
        QCOMPARE(msg, QStringLiteral("Steps completed successfully"));
        QStringList failed;
        for (const OPResult& r : *results)
            if (!r.success())
                failed << r.msg;
        QCOMPARE(failed, failure.isEmpty() ? QStringList() : QStringList{failure});
        if (!loaded)
            QVERIFY(results->first().exc_info);
        if (loaded)
            QCOMPARE(column_count(wsm), columns);
        QVERIFY(!job.wsm());
        QVERIFY(job.step_list().isEmpty());
        QVERIFY(!job.op_result_list());
    }

    void refused_inputs() {
        auto wsm = std::make_shared<WorksheetManager>();
        auto conn = std::make_shared<LocalFileConnConf>(dir_.path() + QStringLiteral("/a.csv"));
        QVERIFY_THROWS_EXCEPTION(ValueError, LoaderThread(&page_, wsm, nullptr));
        QVERIFY_THROWS_EXCEPTION(ValueError, LoaderThread(&page_, nullptr, conn));
        QVERIFY_THROWS_EXCEPTION(SystemError, LoaderThread(nullptr, wsm, conn));
        QVERIFY_THROWS_EXCEPTION(ValueError, StepThread(&page_, nullptr, {}));
        ThreadManager manager;
        QVERIFY_THROWS_EXCEPTION(ValueError,
                                 manager.start(static_cast<StepThread*>(nullptr), nullptr));
    }
};

QVN_TEST_CORE_MAIN(TestWorksheetPageThreads)
#include "test_worksheet_page_threads.moc"
