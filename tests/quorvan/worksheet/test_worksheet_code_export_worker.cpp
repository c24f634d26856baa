// SPDX-License-Identifier: GPL-3.0-or-later
// Code exported on a real worker runs as written: Debian's python3 runs the generated file (its
// help, the worksheet's own source, another file of the same shape) and writes byte for byte
// what the worksheet's exports write; the worker runs it as a workflow's task. A worksheet
// joined with data its join step carries exports the same way, as code and by applying steps.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "worker/worker_fixture.h"

#include "foundation/job_manager.h"
#include "sdk/cloud/api_code.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "worksheet/worksheet_page_threads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace quorvan;
using namespace quorvancore;

namespace {

// Milliseconds, so two minutes. It bounds the wait for a job's callback as well as the wait for a
// python process.
constexpr int kEnd = 120000;

// Two files of one shape: the worksheet's source and another one the code is given.
const QByteArray kSource = "id,station,co2,when\n"
                           "1,Mauna Loa,415.2,2021-01-03\n"
                           "2,Cape Grim,,2021-01-20\n"
                           "3,Zeppelin,411.75,2021-02-11\n"
                           "4,Mauna Loa,418.1,2021-03-30\n";
// Same columns as kSource, but the rows differ so that a result built from the wrong file can't
// match. Izaña occurs here and not in kSource, id 1 has another co2 value, and the empty co2 has
// moved from Cape Grim to Zeppelin.
const QByteArray kOther = "id,station,co2,when\n"
                          "5,Izaña,409.5,2022-01-01\n"
                          "1,Mauna Loa,420.25,2022-02-01\n"
                          "3,Zeppelin,,2022-03-01\n";

// Starts the job and spins the event loop until its callback has counted one call. On a timeout
// the macro returns from this helper and not from the calling test, so callers check job.success()
// themselves afterwards.
template <class Job> void run_to_end(Job& job) {
    ThreadManager manager;
    int calls = 0;
    manager.start(&job, [&](Job&) { ++calls; });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEnd);
}

// A file that can't be opened and an empty file both give an empty array, so callers that need
// content test for emptiness.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The path as the worker names it. The test reaches the same file on its own side through
// worker_.home() plus the same relative path; don't swap the two forms.
QString worker_path(const QString& rel) {
    return CoreDef::NODE_HOME_PATH + QLatin1Char('/') + rel;
}

struct Ran {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The file run as a user runs it: Debian's python3, without the engine's package on the path.
Ran python(const QString& file, const QStringList& args) {
    // No shell is involved: the arguments reach the script as they stand, and paths need no
    // quoting.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("PYTHONPATH"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{file} + args);
    if (!p.waitForFinished(kEnd))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

StepPtr step(StepType type, const StepParams& params) {
    return std::make_shared<Step>(type, params);
}

} // namespace

// One worker and one node serve all data rows. State left on the worker is therefore shared, and
// rows keep their files apart by building the file names from the row's name.
class TestWorksheetCodeExportWorker : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    // Set in initTestCase once the worker has started, because it is built from the worker's
    // instance id and port.
    CloudNodePtr node_;
    QObject page_;
    // Holds what the generated script writes when the test runs it directly. The directory goes
    // away with the test object.
    QTemporaryDir out_;

    // The worker in a region with a login, as code export needs.
    CloudNodePtr k8s_node() const {
        CloudNodeDesc d;
        d.instance_id = worker_.instance_id();
        d.name = QStringLiteral("Worker-1");
        d.region = std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(
            K8sConfigInit{.host_url = "http://127.0.0.1:9", .username = "ann"}));
        d.state = NodeState::RUNNING;
        d.port = worker_.port();
        d.ready = true;
        auto n = std::make_shared<CloudNode>(d);
        // The expiry is 900 seconds from now, and the same value goes into the signed token and
        // into the node's record of it. The token names the same user as the region's config and
        // the same instance id as the node.
        const qint64 exp = QDateTime::currentSecsSinceEpoch() + 900;
        n->set_jwt_access_token(
            QString::fromLatin1(WorkerToken::sign(qvn_test::WorkerRun::KEY,
                                                  {QStringLiteral("ann"), d.instance_id, exp})),
            QDateTime::fromSecsSinceEpoch(exp));
        return n;
    }

    // Writes straight to the worker's home on disk, without a request to the worker. A short write
    // counts as failure, and the file is closed when f goes out of scope.
    bool write_upload(const QString& name, const QByteArray& data) {
        QDir().mkpath(worker_.home() + QStringLiteral("/uploads"));
        QFile f(worker_.home() + QStringLiteral("/uploads/") + name);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }

    // The worksheet's own export of `rel` (or, with `input`, its steps applied to that file),
    // written on the worker and read back; empty on failure (reported).
    QByteArray worker_export(const WorksheetManagerPtr& wsm, const QString& rel,
                             const QString& input = {}) {
        // With default options the worksheet is exported as it stands. With an input, its current
        // step list is applied to that file instead, so the steps must have run on the worksheet
        // before this is called.
        ExportDataThreadOptions options;
        if (!input.isEmpty()) {
            options.input_conn_conf = std::make_shared<WorkerFileConnConf>(worker_path(input));
            options.step_list = wsm->ws()->step_list();
        }
        ExportDataThread job(&page_, wsm, std::make_shared<WorkerFileConnConf>(worker_path(rel)),
                             options);
        run_to_end(job);
        if (!job.success()) {
            qWarning() << "export failed:" << job.op_result().msg << job.op_result().details;
            return {};
        }
        return read_file(worker_.home() + QLatin1Char('/') + rel);
    }

private slots:
    // The order matters: the uploads need the worker's home, and the node needs its port. start()
    // returns an error text, which is empty on success.
    void initTestCase() {
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(write_upload(QStringLiteral("co2.csv"), kSource));
        QVERIFY(write_upload(QStringLiteral("co2_other.csv"), kOther));
        node_ = k8s_node();
    }
    void cleanupTestCase() {
        // Done while the worker is still running, and before stop().
        api_manager_glbl().webs_client_manager().flush(node_->uuid());
        QVERIFY(worker_.stop());
    }

    void exported_code_runs_as_written_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("join");
        QTest::newRow("sorted, with a formula") << "co2" << false;
        // A local worksheet's data travels in the join step, as the join dialog makes it.
        QTest::newRow("joined with data the step carries") << "co2_joined" << true;
    }
    void exported_code_runs_as_written() {
        QFETCH(QString, name);
        QFETCH(bool, join);
        auto wsm = std::make_shared<WorksheetManager>(WorksheetManagerOptions{.node = node_});
        wsm->set_tab_name(name);
        wsm->ws()->ws_name = name;
        // Filled inside the job and checked outside it, because QVERIFY2 within the lambda would
        // return from the lambda and let the test go on.
        OPResult load;
        qvn_test::in_job([&] {
            load = wsm->load(std::make_shared<WorkerFileConnConf>(
                worker_path(QStringLiteral("uploads/co2.csv"))));
        });
        QVERIFY2(load.success(), qPrintable(load.msg + load.details));
        // The ascending flags pair with the columns by position: co2 descending, then id
        // ascending. In kSource the rows with a value come in the order id 4, 1, 3, and the
        // formula doubles them to 836.2, 830.4 and 823.5.
        QList<StepPtr> steps{
            step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"co2", "id"}},
                                  {StepParam::ASCENDING_LIST, QVariantList{false, true}}}),
            step(StepType::RUN_FORMULA,
                 {{StepParam::NEW_COLUMN_NAME, QStringLiteral("double")},
                  {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[co2] * 2")}})};
        if (join) {
            // Ids 1 and 3 match in both input files, while 5 exists only in kOther. A left join
            // keeps ids 2 and 4 of kSource without a region.
            const ConnConfPtr right = std::make_shared<InMemoryConnConf>(
                QStringLiteral("ws-regions"),
                DataFrame::read_csv_text(QStringLiteral("id,region\n1,north\n3,south\n5,west\n")));
            steps << step(StepType::JOIN,
                          {{StepParam::CONN_CONF, QVariant::fromValue(right)},
                           {StepParam::RIGHT_WS_UUID, QStringLiteral("ws-regions")},
                           {StepParam::RIGHT_WS_NAME, QStringLiteral("Regions")},
                           {StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("id")},
                           {StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("id")},
                           {StepParam::JOIN_TECHNIQUE, QStringLiteral("left")},
                           {StepParam::JOIN_SUFFIX_FOR_OVERLAP, QStringLiteral("_r")},
                           {StepParam::JOIN_SUMMARY_COLUMN, true}});
        }
        StepOnNodeThread run(&page_, wsm);
        run.hand_over(steps, false, false);
        run_to_end(run);
        QVERIFY2(run.success(), qPrintable(run.op_result().msg + run.op_result().details));

        // The reference bytes for the source file, compared further down with what the generated
        // script writes.
        const QByteArray own = worker_export(wsm, QStringLiteral("uploads/") + name + "_ws.csv");
        QVERIFY(!own.isEmpty());
        // Two outputs could agree even if the join had matched nothing. This pins one real match:
        // id 1 gets north, and the summary column after it says both.
        if (join)
            QVERIFY2(own.contains(",north,both"), own.constData());
        const QByteArray applied = worker_export(wsm, QStringLiteral("uploads/") + name + "_ap.csv",
                                                 QStringLiteral("uploads/co2_other.csv"));
        QVERIFY(!applied.isEmpty());
        // The station is found only in kOther, so its presence shows that the steps ran on the
        // given input and not on the worksheet's own source.
        QVERIFY2(applied.contains("Izaña"), applied.constData());
        // After a worker export the page takes the worker's record of the steps over.
        GetWSStateThread state(&page_, wsm, {.refresh_df_when_ready = false});
        run_to_end(state);
        QVERIFY2(state.success(), qPrintable(state.op_result().msg + state.op_result().details));

        // A workflow writes the module files beside its own, whatever the template.
        const QString export_name = name + QStringLiteral("_code");
        ExportCodeThread code(&page_, wsm, {wsm}, QStringLiteral("PYTHON_LIB"), export_name,
                              {.dag_flow = name}, {}, QStringLiteral("Could not export"));
        run_to_end(code);
        QVERIFY2(code.success(), qPrintable(code.op_result().msg + code.op_result().details));
        // For the row co2 the folder is quorvan/exports/co2_code, holding co2.py for the worksheet
        // and co2_code_workflow.py for the workflow.
        const QString folder = QStringLiteral("quorvan/exports/") + export_name;
        const QString file = worker_.home() + QLatin1Char('/') + folder + QLatin1Char('/') + name +
                             QStringLiteral(".py");
        // Needs no data, so a failure here points at the script itself, such as a syntax error or
        // an import that python can't resolve, before any input is involved.
        const Ran help = python(file, {QStringLiteral("--help")});
        QVERIFY2(help.code == 0, help.err.constData());
        QVERIFY2(help.out.contains(QByteArray("Data preparation of worksheet " + name.toUtf8())),
                 help.out.constData());
        QVERIFY2(read_file(file).startsWith("#!/usr/bin/env python3\n\"\"\"Data preparation"),
                 read_file(file).left(300).constData());
        // Pairs each input with the bytes the worksheet's own export gave for that same input.
        const struct {
            QString input;
            QByteArray expected;
        } runs[] = {{QStringLiteral("uploads/co2.csv"), own},
                    {QStringLiteral("uploads/co2_other.csv"), applied}};
        for (const auto& r : runs) {
            // The input's file name is part of the result's name, as in co2-co2.csv and
            // co2-co2_other.csv, so the second run can't pass on the file left by the first.
            const QString result =
                out_.filePath(name + QLatin1Char('-') + QFileInfo(r.input).fileName());
            // The script runs here as a local process, so the input is given by its path under
            // worker_.home() and not by worker_path().
            const Ran ran =
                python(file, {worker_.home() + QLatin1Char('/') + r.input, "-o", result});
            QVERIFY2(ran.code == 0, ran.err.constData());
            // Compares bytes, so column order, number format and line ends count too. A result
            // that was never written reads as empty and fails, since both references were checked
            // to be non-empty.
            QCOMPARE(read_file(result), r.expected);
        }

        // A workflow's task on the worker: the file as written, on the source it records.
        RunScriptRequest task;
        // The worker opens this script itself, hence the worker's form of the path.
        task.script_path =
            worker_path(folder + QLatin1Char('/') + export_name + QStringLiteral("_workflow.py"));
        // The cast gives null for a reply of another type, so the pointer and its op_result are
        // checked before either is used.
        auto done = std::dynamic_pointer_cast<RunScriptResponse>(
            api_manager_glbl().get_response(wsm->webs_client(), task));
        QVERIFY(done && done->op_result);
        QVERIFY2(done->op_result->success(), qPrintable(done->op_result->details));
        // A station name from the data shows that the task handled rows, beyond merely ending
        // without an error.
        QVERIFY2(done->std_out.contains(QStringLiteral("Zeppelin")), qPrintable(done->std_out));
        // Ends the process behind this worksheet's client, as the worker goes on to serve the next
        // row.
        api_manager_glbl().kill_process(wsm->node(), wsm->webs_client()->process_id());
    }
};

QVN_TEST_CORE_MAIN(TestWorksheetCodeExportWorker)
#include "test_worksheet_code_export_worker.moc"
