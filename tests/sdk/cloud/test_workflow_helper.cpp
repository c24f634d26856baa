// SPDX-License-Identifier: GPL-3.0-or-later
// Flow texts read into stages and written back, the texts that cannot be read or written, and
// a folder of workflow files deployed to a real region's workflow service.
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/workflow_dply_mgr.h"
#include "sdk/cloud/workflow_helper.h"
#include "sdk/core/core_def.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace quorvancore;

using Stages = QList<QStringList>;

// Each table test is a pair: the slot ending in _data fills rows, and QTest runs its partner once
// per row. The reading and writing tests call only the static converter and touch no files. The
// last test needs a region, so it starts and logs into one of its own.
class TestWorkflowHelper : public QObject {
    Q_OBJECT

private slots:
    void reads_flows_data() {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<Stages>("stages");
        // Text without any task is a flow of no stages, not an error. An empty place beside an
        // arrow or a comma is an error, as the refusal rows further down show.
        QTest::newRow("empty") << "" << Stages{};
        QTest::newRow("blanks only") << "   " << Stages{};
        QTest::newRow("one task") << "sales" << Stages{{"sales"}};
        QTest::newRow("chain") << "f >> b >> a" << Stages{{"f"}, {"b"}, {"a"}};
        QTest::newRow("side by side")
            << "[sales, stock] >> report" << Stages{{"sales", "stock"}, {"report"}};
        QTest::newRow("no blanks")
            << "[sales,stock]>>report" << Stages{{"sales", "stock"}, {"report"}};
        // Each task stands in the stage after its latest upstream task.
        QTest::newRow("chain inside a group")
            << "[d >> b, f] >> a" << Stages{{"d", "f"}, {"b"}, {"a"}};
        // d and e follow nothing and share stage 0. The arrow inside the brackets puts b after
        // both, in stage 1, and a follows the group in stage 2.
        QTest::newRow("group inside a group")
            << "[[d, e] >> b] >> a" << Stages{{"d", "e"}, {"b"}, {"a"}};
        // Both mentions of d are the same task, so it stands once, and b and f, one step after it,
        // share the next stage.
        QTest::newRow("shared upstream")
            << "[d >> b, d >> f] >> a" << Stages{{"d"}, {"b", "f"}, {"a"}};
        QTest::newRow("name twice in a group") << "[b, b] >> a" << Stages{{"b"}, {"a"}};
        // v follows both z (stage 2) and w (stage 0), and the later one decides, so v lands in
        // stage 3. w has no upstream task and stays in the first stage, although it is written
        // beside the end of the longer branch.
        QTest::newRow("longer branch wins")
            << "[x >> y >> z, w] >> v" << Stages{{"x", "w"}, {"y"}, {"z"}, {"v"}};
        QTest::newRow("group at the end") << "a >> [b, c]" << Stages{{"a"}, {"b", "c"}};
        // One worksheet saved as two tasks stands once, after what it follows first.
        QTest::newRow("task written twice")
            << "sales >> [stock, report] >> sales" << Stages{{"stock", "report"}, {"sales"}};
        // Coming back to a is not refused as a circle. a is kept once, after b, which leaves b to
        // open the flow.
        QTest::newRow("back to the start") << "a >> b >> a" << Stages{{"b"}, {"a"}};
    }
    void reads_flows() {
        QFETCH(QString, flow);
        QFETCH(Stages, stages);
        QCOMPARE(DagFlowConverter::dag_string_to_list(flow), stages);
    }

    void writes_flows_data() {
        QTest::addColumn<Stages>("stages");
        QTest::addColumn<QString>("flow");
        QTest::newRow("none") << Stages{} << "";
        QTest::newRow("one task bare") << Stages{{"sales"}} << "sales";
        QTest::newRow("stages") << Stages{{"sales", "stock"}, {"report"}}
                                << "[sales, stock] >> report";
        QTest::newRow("three stages") << Stages{{"d", "f"}, {"b"}, {"a"}} << "[d, f] >> b >> a";
    }
    void writes_flows() {
        QFETCH(Stages, stages);
        QFETCH(QString, flow);
        QCOMPARE(DagFlowConverter::list_to_dag_string(stages), flow);
        // What is written reads back as the same stages.
        QCOMPARE(DagFlowConverter::dag_string_to_list(flow), stages);
    }

    void refuses_unreadable_flows_data() {
        QTest::addColumn<QString>("flow");
        QTest::newRow("open group") << "[a, b >> c";
        QTest::newRow("stray close") << "a] >> b";
        QTest::newRow("missing task") << "a >> >> b";
        // The blank after the comma does not count as a name, so the group has an entry with
        // nothing in it.
        QTest::newRow("empty group entry") << "[a, ] >> b";
        QTest::newRow("trailing arrow") << "a >>";
    }
    void refuses_unreadable_flows() {
        QFETCH(QString, flow);
        // Passes only for a ValueError: returning some stages, or throwing an unrelated type,
        // fails the row.
        QVERIFY_THROWS_EXCEPTION(ValueError, DagFlowConverter::dag_string_to_list(flow));
    }

    // Names holding the flow's own signs could not be read back as one task: "a>>b" would come
    // back as two stages. The writer must throw instead of producing such text.
    void refuses_unwritable_names_data() {
        QTest::addColumn<Stages>("stages");
        QTest::newRow("bracket") << Stages{{"a[1]"}};
        QTest::newRow("comma") << Stages{{"a,b"}};
        QTest::newRow("arrow") << Stages{{"a>>b"}};
        QTest::newRow("empty name") << Stages{{""}};
        // A stage without tasks would leave an arrow with nothing after it, which the reader
        // refuses too.
        QTest::newRow("empty stage") << Stages{{"a"}, {}};
    }
    void refuses_unwritable_names() {
        QFETCH(Stages, stages);
        QVERIFY_THROWS_EXCEPTION(ValueError, DagFlowConverter::list_to_dag_string(stages));
    }

    // The folder reaches the service under "<user>/<key>" at a real region.
    void deploys_a_local_folder() {
        // Declared first and so destroyed last, after the manager and the region handle that work
        // against it.
        qvn_test::RegionFixture fixture;
        QVERIFY(fixture.start());
        const K8sRegionPtr region = qvn_test::logged_in_region(fixture);
        QTemporaryDir files;
        QFile dag(files.filePath(QStringLiteral("daily_sales.py")));
        QVERIFY(dag.open(QIODevice::WriteOnly));
        dag.write("print('daily')\n");
        // Closing flushes the buffered bytes to disk. The deployment reads the folder by path and
        // could otherwise find the file still empty.
        dag.close();
        auto mgr = WorkflowDeployMgrFactory::create_with_console_client(
            std::make_shared<K8sConsoleClient>(region));
        const OPResult ok = mgr->deploy_workflow(QStringLiteral("wf-main"),
                                                 QStringLiteral("ana/daily_sales"), files.path());
        QVERIFY2(ok.success(), qPrintable(ok.msg));
        // Looks in the region's own data folder, so the test does not rest on the reported success
        // alone. The file sits directly under the key: the temporary folder's name is not part of
        // the path.
        QFile landed(fixture.data_dir() +
                     QStringLiteral("/workflows/wf-main/ana/daily_sales/daily_sales.py"));
        QVERIFY(landed.open(QIODevice::ReadOnly));
        QCOMPARE(landed.readAll(), QByteArray("print('daily')\n"));

        // A source folder that does not exist must come back as a failed result, and must leave no
        // empty target folder behind at the service.
        const OPResult missing = mgr->deploy_workflow(
            QStringLiteral("wf-main"), QStringLiteral("ana/other"), files.filePath("nothing"));
        QVERIFY(!missing.success());
        QVERIFY(
            !QDir(fixture.data_dir() + QStringLiteral("/workflows/wf-main/ana/other")).exists());
    }
};

QVN_TEST_CORE_MAIN(TestWorkflowHelper)
#include "test_workflow_helper.moc"
