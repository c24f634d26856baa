// SPDX-License-Identifier: GPL-3.0-or-later
// A Dask cluster as several machines run it: a scheduler and two workers of Debian's programs
// on loopback, and a worker service joined to them. An object in object storage is read by the
// cluster in byte ranges, its steps run there and the result goes back to the bucket; an engine
// process killed in the middle of a run fails it clearly and leaves the worksheet as it was.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"
#include "support/s3_fixture.h"

#include "worker/worker_fixture.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/data/frame_codec.h"
#include "sdk/ws/wsm_node.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <future>

using namespace quorvancore;

namespace {

// Searched for in the cluster's output, the service's logs and the error messages. It has to stay
// a text that turns up nowhere else, or a match would prove nothing.
const QString SECRET = QStringLiteral("dask-secret-5q7x");

// Long enough for many blocks of the block size set below; quoted line breaks cross them.
QByteArray sales_text() {
    // Row 1 is 1,"city 1<line break>north",1.5,c1. Every eleventh row, from row 0 on, has no
    // amount, and the others run from 0.5 to 39.5. The whole comes to about 40,000 bytes, some ten
    // blocks of 4096.
    QByteArray out = "id,city,amount,code\n";
    for (int i = 0; i < 1500; ++i)
        out += QByteArray::number(i) + ",\"city " + QByteArray::number(i % 9) + "\nnorth\"," +
               (i % 11 == 0 ? QByteArray() : QByteArray::number(i % 40) + ".5") + ",c" +
               QByteArray::number(i % 5) + "\n";
    return out;
}

// Compares the encoded bytes, so whatever the codec writes has to agree. A null frame equals
// nothing, not even another null, so two failed loads cannot pass as a match.
bool same_frame(const DataFramePtr& a, const DataFramePtr& b) {
    return a && b && FrameCodec::encode(*a) == FrameCodec::encode(*b);
}

StepPtr make_step(StepType t, StepParams p) {
    return std::make_shared<Step>(t, std::move(p));
}

} // namespace

// The set-up starts the bucket, the scheduler, its two workers and then the service, each needing
// the one before. Each test loads a worksheet over that shared cluster and compares it with
// local_with(), the pandas engine on the same text. Qt runs the slots in the order they are
// declared, which the last test depends on.
class TestWorkerDaskCluster : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    qvn_test::S3Fixture s3_;
    QProcess scheduler_;
    // The scheduler comes first and the workers after it, so mid(1) means the workers alone. The
    // processes are children of this object, which deletes them.
    QList<QProcess*> cluster_;
    qvn_test::WorkerRun worker_{QStringLiteral("w-joined")};
    CloudNodePtr node_;
    QString local_csv_;

    // Source and target differ only in the key, so one helper serves both loads and exports. The
    // secret travels in each of these, which is what the later searches for it rest on.
    std::shared_ptr<S3ConnConf> bucket(const QString& key) const {
        auto conn = std::make_shared<S3ConnConf>(
            S3ConnConf::Init{.aws_access_key_id = qvn_test::S3Fixture::ACCESS_KEY,
                             .aws_secret_access_key = SECRET,
                             .s3_bucket = s3_.bucket()});
        conn->endpoint_url = s3_.endpoint_url();
        conn->region_name = qvn_test::S3Fixture::REGION_NAME;
        conn->s3_keys = {key};
        return conn;
    }

    QProcess* start_python_program(const QString& program, const QStringList& args) {
        auto* p = new QProcess(this);
        // With both channels in one, a single readAll() finds the scheduler's address and, later,
        // any trace of the secret, whichever channel it was written to.
        p->setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The tasks call the engine package's functions: every Dask worker has it.
        env.insert(QStringLiteral("PYTHONPATH"),
                   qEnvironmentVariable("QVN_TEST_BUILD_DIR") + QStringLiteral("/bin/python"));
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(dir_.path());
        // Returns without waiting: the caller has to check waitForStarted() before it relies on
        // the process.
        p->start(program, args);
        return p;
    }

    // The object's bytes as the bucket holds them, read with boto3.
    QByteArray object(const QString& key) {
        // Reads with a separate client, so a wrong export is not hidden by the code that wrote it.
        // The -I option keeps Python from taking up PYTHONPATH and the user's own packages, and
        // sys.stdout.buffer passes the bytes on unchanged, which Parquet needs.
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-I"), QStringLiteral("-c"),
                  QStringLiteral("import boto3, sys\n"
                                 "s3 = boto3.client('s3', endpoint_url=sys.argv[1], "
                                 "region_name=sys.argv[2], aws_access_key_id=sys.argv[3], "
                                 "aws_secret_access_key='reading')\n"
                                 "sys.stdout.buffer.write(s3.get_object(Bucket=sys.argv[4], "
                                 "Key=sys.argv[5])['Body'].read())\n"),
                  s3_.endpoint_url(), qvn_test::S3Fixture::REGION_NAME,
                  qvn_test::S3Fixture::ACCESS_KEY, s3_.bucket(), key});
        py.waitForFinished(60000);
        // A script that failed gives an empty array, which no reference file with a header line or
        // records can equal.
        return py.exitCode() == 0 ? py.readAllStandardOutput() : QByteArray();
    }

    // Turns the service's own number for a process into the operating system's pid, which kill()
    // needs. 0 means the service lists no such process.
    qint64 engine_pid(int process_id) {
        ResponsePtr stat = api_manager_glbl().get_response(node_, 0, SystemStatRequest());
        for (const ProcessStat& p :
             std::dynamic_pointer_cast<SystemStatResponse>(stat)->system_stat.processes)
            if (p.process_id == process_id)
                return p.os_pid;
        return 0;
    }

    // Asks for the Dask engine explicitly. The lambda fills r by reference, so r may be read only
    // after in_job() has returned.
    OPResult load(WorksheetManager& remote, WebsClientPtr& client, const ConnConfPtr& conn) {
        auto eng = std::make_shared<EngConf>();
        eng->eng_type = QVNEng::DASK;
        OPResult r;
        qvn_test::in_job([&] { r = wsm_node::load(remote, client, conn, eng); });
        return r;
    }

    // The pandas engine on this machine, on the same text and steps.
    std::shared_ptr<WorksheetManager> local_with(const StepList& steps) {
        auto local = std::make_shared<WorksheetManager>();
        qvn_test::in_job([&] {
            QVERIFY(local->load(std::make_shared<LocalFileConnConf>(local_csv_)).success());
            // last() needs a list that is not empty, and with no steps there is no result to look
            // at. A failed QVERIFY in here leaves the lambda alone: the failure is recorded and
            // the caller still gets its worksheet.
            if (!steps.isEmpty())
                QVERIFY(local->run_step_list(steps).last().success());
        });
        return local;
    }

private slots:
    void initTestCase() {
        if (qvn_test::S3Fixture::program().isEmpty())
            QSKIP("s3rver is not installed (scripts/install-deps installs it)");
        QString why = s3_.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        why = s3_.put({{QStringLiteral("in/sales.csv"), sales_text()}});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // The same bytes go to the bucket and to this file, so any difference between the two
        // engines' results comes from the engines.
        local_csv_ = dir_.filePath(QStringLiteral("sales.csv"));
        QFile f(local_csv_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(sales_text());
        f.close();

        // The scheduler takes a port of its own and names it, so no other program can take the
        // port between a probe's close and the scheduler's listen.
        QProcess* scheduler =
            start_python_program(QStringLiteral("/usr/bin/dask-scheduler"),
                                 {"--host", "127.0.0.1", "--port", "0", "--no-dashboard"});
        QVERIFY(scheduler->waitForStarted());
        // Added once it runs, and before any worker, since the other code takes the first entry
        // for the scheduler.
        cluster_ << scheduler;
        const QRegularExpression listening(
            QStringLiteral("Scheduler at:\\s*(tcp://127\\.0\\.0\\.1:\\d+)"));
        QByteArray said;
        QString address;
        QDeadlineTimer deadline(120000);
        // Ends with an address, at the deadline, or when the scheduler itself has ended. What it
        // says is gathered in said, because the line may arrive in pieces; until it matches,
        // captured(1) is empty and the loop goes on.
        while (address.isEmpty() && !deadline.hasExpired() &&
               scheduler->state() == QProcess::Running) {
            if (scheduler->waitForReadyRead(1000))
                said += scheduler->readAll();
            address = listening.match(QString::fromUtf8(said)).captured(1);
        }
        QVERIFY2(!address.isEmpty(), said.constData());
        for (const QString& name : {QStringLiteral("m1"), QStringLiteral("m2")}) {
            QDir().mkpath(dir_.filePath(name));
            // Without a nanny the process started here is the worker itself, so a SIGSTOP to its
            // pid halts the tasks and not merely a parent watching over them. Each worker has a
            // directory of its own, as separate machines would.
            QProcess* w = start_python_program(QStringLiteral("/usr/bin/dask-worker"),
                                               {address, "--host", "127.0.0.1", "--nthreads", "1",
                                                "--no-nanny", "--no-dashboard", "--name", name,
                                                "--local-directory", dir_.filePath(name)});
            QVERIFY(w->waitForStarted());
            cluster_ << w;
        }
        // Small blocks, so even this object is read in many ranges.
        qputenv("QVN_DASK_BLOCK_SIZE", "4096");
        // A process takes its environment when it starts, so the block size has to be set before
        // this line.
        why = worker_.start({"--dask-scheduler", address});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        node_ = worker_.make_node(QStringLiteral("alice"));
    }

    void cleanupTestCase() {
        // node_ is the last thing the set-up assigns. It is still null when the set-up failed or
        // was skipped, and then there is no running service to stop.
        if (node_)
            QVERIFY(worker_.stop());
        // SIGCONT lifts a SIGSTOP that the last test may have left behind by ending early. The
        // cluster goes after the service, which is joined to it.
        for (QProcess* p : cluster_) {
            ::kill(static_cast<pid_t>(p->processId()), SIGCONT);
            p->kill();
            p->waitForFinished(10000);
        }
    }

    void an_object_is_read_by_the_cluster_and_exported_back() {
        WorksheetManager remote({.node = node_});
        WebsClientPtr client;
        OPResult r = load(remote, client, bucket(QStringLiteral("in/sales.csv")));
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QVERIFY(same_frame(remote.ws()->df(), local_with({})->ws()->df()));
        // The text has 3001 lines for these 1500 rows, as each city holds a line break. Cutting
        // the ranges at any line break would give another count.
        QCOMPARE(remote.ws()->sample_options->total_rows, std::optional<qint64>(1500));
        // The engine process joined the shared cluster: it started no cluster of its own, and
        // the object never landed in the worker's home.
        QCOMPARE(QDir(worker_.home() + QStringLiteral("/.quorvan/tmp"))
                     .entryList(QDir::Files | QDir::NoDotAndDotDot),
                 QStringList());

        // A small worksheet joined to it travels with the step to every partition.
        auto labels = std::make_shared<const DataFrame>(QList<ColumnPtr>{
            Column::make_text("code", std::vector<QString>{"c0", "c1", "c3"}),
            Column::make_text("label", std::vector<QString>{"zero", "one", "three"})});
        // The filter keeps amounts from 12.5 up. The labels lack c2 and c4, so the left join also
        // has to keep rows that find no partner. Sorting by code leaves long runs of equal keys,
        // and the comparison below asks for the same row order within them too.
        const StepList steps{
            make_step(StepType::RUN_FILTER,
                      {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[amount] > 12")}}),
            make_step(StepType::JOIN,
                      {{StepParam::CONN_CONF,
                        QVariant::fromValue<ConnConfPtr>(std::make_shared<InMemoryConnConf>(
                            QStringLiteral("labels-ws"), labels))},
                       {StepParam::JOIN_TECHNIQUE, QStringLiteral("left")},
                       {StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("code")},
                       {StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("code")},
                       {StepParam::JOIN_SUFFIX_FOR_OVERLAP, QStringLiteral("_r")}}),
            make_step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"code"}},
                                       {StepParam::ASCENDING_LIST, QVariantList{false}}})};
        r = wsm_node::run_step_list_on_node(remote, client, steps);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        const auto local = local_with(steps);
        QVERIFY(same_frame(remote.ws()->df(), local->ws()->df()));

        ExportDataRequest out;
        // No source is named, so what is exported is the worksheet as it stands after the three
        // steps.
        out.conn_conf = bucket(QStringLiteral("out/sales.csv"));
        r = api_manager_glbl().get_op_result(client, out);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        const QString reference = dir_.filePath(QStringLiteral("reference.csv"));
        qvn_test::in_job([&] { QVERIFY(local->export_to_csv(reference).success()); });
        QFile ref(reference);
        QVERIFY(ref.open(QIODevice::ReadOnly));
        // Compared byte for byte: the header must appear once, and quoting, number format and row
        // order must hold across the partitions' borders.
        QCOMPARE(object(QStringLiteral("out/sales.csv")), ref.readAll());

        // JSON joined from the partitions' records, and one Parquet file of their row groups.
        out.conn_conf = bucket(QStringLiteral("out/sales.json"));
        r = api_manager_glbl().get_op_result(client, out);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        const QString json_ref = dir_.filePath(QStringLiteral("reference.json"));
        qvn_test::in_job([&] { QVERIFY(local->export_to_json(json_ref).success()); });
        QFile json_file(json_ref);
        QVERIFY(json_file.open(QIODevice::ReadOnly));
        QCOMPARE(object(QStringLiteral("out/sales.json")), json_file.readAll());
        out.conn_conf = bucket(QStringLiteral("out/sales.parquet"));
        r = api_manager_glbl().get_op_result(client, out);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        const QString parquet_copy = dir_.filePath(QStringLiteral("copy.parquet"));
        QFile copy(parquet_copy);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        // Two Parquet files can hold the same data in different bytes, so this one is written to
        // disk and loaded again instead of being compared directly.
        copy.write(object(QStringLiteral("out/sales.parquet")));
        copy.close();
        // Read back, it is the frame the pandas engine's own Parquet file reads back as.
        const QString parquet_ref = dir_.filePath(QStringLiteral("reference.parquet"));
        WorksheetManager back, back_ref;
        qvn_test::in_job([&] {
            QVERIFY(local->export_to_file(parquet_ref).success());
            QVERIFY(back.load(std::make_shared<LocalFileConnConf>(parquet_copy)).success());
            QVERIFY(back_ref.load(std::make_shared<LocalFileConnConf>(parquet_ref)).success());
        });
        // The next check sets two files read back against each other; this one ties them to the
        // worksheet they came from.
        QCOMPARE(back.ws()->df()->row_count(), local->ws()->df()->row_count());
        QVERIFY(same_frame(back.ws()->df(), back_ref.ws()->df()));

        // Apply-steps mode: the source read afresh on the cluster, the steps over all of it.
        const StepList unjoined{steps.first(), steps.last()};
        ExportDataRequest applied;
        applied.source_conn_conf = bucket(QStringLiteral("in/sales.csv"));
        applied.conn_conf = bucket(QStringLiteral("out/applied.csv"));
        applied.eng_conf = std::make_shared<EngConf>();
        applied.eng_conf->eng_type = QVNEng::DASK;
        // The steps travel in the request as dictionaries, apart from those the worksheet has
        // already run.
        applied.step_dict_list = Step::steps_to_dicts(unjoined);
        r = api_manager_glbl().get_op_result(client, applied);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        const QString applied_ref = dir_.filePath(QStringLiteral("applied.csv"));
        const auto local_applied = local_with(unjoined);
        qvn_test::in_job([&] { QVERIFY(local_applied->export_to_csv(applied_ref).success()); });
        QFile applied_file(applied_ref);
        QVERIFY(applied_file.open(QIODevice::ReadOnly));
        QCOMPARE(object(QStringLiteral("out/applied.csv")), applied_file.readAll());

        // The secret went to the tasks and nowhere else.
        for (QProcess* p : cluster_)
            QVERIFY(!p->readAll().contains(SECRET.toUtf8()));
        QDir logs(worker_.home() + QStringLiteral("/.quorvan/logs"));
        for (const QString& name : logs.entryList(QDir::Files)) {
            QFile log(logs.filePath(name));
            QVERIFY(log.open(QIODevice::ReadOnly));
            QVERIFY2(!log.readAll().contains(SECRET.toUtf8()), qPrintable(name));
        }
        // Ends this worksheet's engine process by the service's number for it, so that it does not
        // stay on the cluster during the next tests.
        QVERIFY(api_manager_glbl().kill_process(node_, client->process_id()).success());
    }

    void a_missing_object_fails_with_its_name() {
        WorksheetManager remote({.node = node_});
        WebsClientPtr client;
        const OPResult r = load(remote, client, bucket(QStringLiteral("in/gone.csv")));
        QVERIFY(!r.success());
        // The key has to be in the message itself and not just in the details, while the secret
        // may be in neither.
        QVERIFY2(r.msg.contains("in/gone.csv"), qPrintable(r.msg));
        QVERIFY2(!QString(r.msg + r.details).contains(SECRET), qPrintable(r.details));
        // A load that failed may have left no client, and then there is no process to end.
        if (client)
            QVERIFY(api_manager_glbl().kill_process(node_, client->process_id()).success());
    }

    // Runs last: it stops the cluster's workers.
    void an_engine_killed_during_a_run_fails_it_and_keeps_the_worksheet() {
        WorksheetManager remote({.node = node_});
        WebsClientPtr client;
        OPResult r = load(remote, client, bucket(QStringLiteral("in/sales.csv")));
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        // Holds on to the frame so that the check at the end can ask for the very same object, not
        // just an equal one.
        const DataFramePtr before = remote.ws()->df();
        // Looked up before the run begins, while the process is still there to be listed.
        const qint64 os_pid = engine_pid(client->process_id());
        // kill() with pid 0 would signal the test's own process group, so an engine that was not
        // found must stop the test here.
        QVERIFY(os_pid > 0);
        // With the cluster's workers stopped the run cannot end before the kill.
        for (QProcess* p : cluster_.mid(1))
            QVERIFY(::kill(static_cast<pid_t>(p->processId()), SIGSTOP) == 0);
        const StepList steps{make_step(
            StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[id] > 3")}})};
        // The call blocks until it is answered, so it runs on a second thread and leaves this one
        // free to send the kill. remote is captured by reference and left alone here until get()
        // returns.
        auto pending = std::async(std::launch::async, [&remote, client, steps] {
            return wsm_node::run_step_list_on_node(remote, client, steps);
        });
        QVERIFY(::kill(static_cast<pid_t>(os_pid), SIGKILL) == 0);
        // Returns once the run has failed. The workers stay stopped until then, so they cannot
        // finish its tasks in the meantime.
        const OPResult lost = pending.get();
        // The workers go on before the first check: a failed QVERIFY leaves the function at once
        // and would leave them stopped.
        for (QProcess* p : cluster_.mid(1))
            ::kill(static_cast<pid_t>(p->processId()), SIGCONT);
        QVERIFY(!lost.success());
        QVERIFY(!lost.msg.isEmpty());
        QVERIFY2(!QString(lost.msg + lost.details).contains(SECRET), qPrintable(lost.details));
        QCOMPARE(remote.ws()->df(), before);
        // The load counts as the first step, so 1 means the failed filter was not added to the
        // worksheet's record.
        QCOMPARE(remote.ws()->step_list().size(), 1);
        QVERIFY(qvn_test::WorkerRun::gone_within(os_pid, 10000));
    }
};

QVN_TEST_CORE_MAIN(TestWorkerDaskCluster)
#include "test_worker_dask_cluster.moc"
