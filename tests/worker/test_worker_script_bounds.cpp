// SPDX-License-Identifier: GPL-3.0-or-later
// A script whose output is more than its engine process may hold within its address-space bound
// (how a region bounds a worker of a size). Apart from the sample bounds because the sanitized
// suite cannot run it: the sanitizer ends a process whose allocation fails.
#include "support/qvn_test_core.h"

#include "worker/sample_bound_case.h"

#include "sdk/core/core_def.h"

using namespace quorvancore;

class TestWorkerScriptBounds : public qvn_test::SampleBoundCase {
    Q_OBJECT

private slots:
    void initTestCase() { start_service(); }
    void cleanupTestCase() { stop_service(); }

    // A script that prints more than its process may hold is answered in words that say so and
    // where a large result belongs (it was "std::bad_alloc"); the process and its worksheet go
    // on over the same connection.
    void a_script_printing_past_the_workers_memory_is_told_so_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("script");
        // 1 GiB of output against 256 MB of room.
        QTest::newRow("a shell script")
            << "flood.sh" << QByteArray("head -c 1073741824 /dev/zero | tr '\\0' x\n");
        QTest::newRow("a Python script")
            << "flood.py"
            << QByteArray(
                   "import sys\nfor _ in range(1024):\n    sys.stdout.write('x' * (1 << 20))\n");
    }
    void a_script_printing_past_the_workers_memory_is_told_so() {
        QFETCH(QString, name);
        QFETCH(QByteArray, script);
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        const qint64 os_pid = os_pids_.last();
        QVERIFY(load_sales(p.webs_client).success());
        write_file(QStringLiteral("quorvan/") + name, script);
        QVERIFY(qvn_test::bound_address_space(os_pid, 256LL << 20));

        RunScriptRequest run;
        run.script_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/quorvan/") + name;
        const OPResult r = api_manager_glbl().get_op_result(p.webs_client, run);
        QVERIFY(r.error());
        const QString words = r.msg + QLatin1Char(' ') + r.details;
        QVERIFY2(words.contains(QStringLiteral("larger than the Worker's memory allows")),
                 qPrintable(words.left(500)));
        QVERIFY2(words.contains(QStringLiteral("write a large result to a file on the Worker")),
                 qPrintable(words.left(500)));
        QVERIFY(api_manager_glbl().get_op_result(p.webs_client, HeartBeatRequest()).success());
        GetDFRequest top;
        const GetDfResult got = api_manager_glbl().get_df(p.webs_client, top);
        QVERIFY2(got.op_result.success(), qPrintable(got.op_result.msg + got.op_result.details));
        QCOMPARE(got.df->row_count(), 4);
        QVERIFY(api_manager_glbl().kill_process(node_, p.process_id).success());
    }
};

QVN_TEST_CORE_MAIN(TestWorkerScriptBounds)
#include "test_worker_script_bounds.moc"
