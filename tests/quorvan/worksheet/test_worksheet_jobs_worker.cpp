// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet jobs that need a worker, against real local workers: the upload before a
// worksheet reopens there, code export, a model build followed to its end, its registration,
// and the polling that stops when the worker's connection dies.
#include "support/closed_port.h"
#include "support/job_runner.h"
#include "support/link_proxy.h"
#include "support/log_capture.h"
#include "support/qvn_test_core.h"

#include "worker/worker_fixture.h"

#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/shared.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/api_ws.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "worksheet/worksheet_page_threads.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>

using namespace quorvan;
using namespace quorvancore;

namespace {

// Milliseconds, so a job gets two minutes before the wait for it fails.
constexpr int kEnd = 120000;
// Status checks a model build may take here; a bound for a broken build, not a speed goal.
constexpr int kMaxChecks = 600;
// The export test puts this token and the address below into the worker's login and then searches
// the exported files for both, so neither text may occur there for another reason.
const QString kToken = QStringLiteral("rt-must-stay-out-of-code");
const QString kEmail = QStringLiteral("ann@example.org");

// Runs a job as the application does and returns once its end callback has come. The wait keeps
// the event loop turning, which is how the callback reaches this thread. The job object stays with
// the caller, who reads the results from it afterwards.
template <class Job> void run_to_end(Job& job) {
    ThreadManager manager;
    int calls = 0;
    manager.start(&job, [&](Job&) { ++calls; });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEnd);
}

// A missing file and an empty one both give empty bytes, so a caller that expects content must
// check for that content.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file of this computer holding `bytes`; empty when it could not be written.
QString write_local(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    // A short write counts as failure as well. The file is closed when `f` goes out of scope, so
    // the bytes are on disk when the caller gets the path.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? path : QString();
}

// Forty rides: the label follows the distance, so any classifier learns it.
QByteArray rides_csv() {
    QByteArray csv = "distance,city,long_ride\n";
    for (int i = 0; i < 40; ++i)
        csv +=
            QByteArray::number(i) + (i % 2 ? ",Oslo," : ",Lima,") + (i >= 20 ? "yes" : "no") + "\n";
    return csv;
}

// Starts the worker with the rides in its uploads folder; empty when that went well.
QString start_with_rides(qvn_test::WorkerRun& worker) {
    const QString started = worker.start();
    if (!started.isEmpty())
        return started;
    // The worker's home is a folder of this computer. Tests write and read files there directly,
    // while jobs name the same files by the path the worker uses.
    QDir().mkpath(worker.home() + QStringLiteral("/uploads"));
    QFile f(worker.home() + QStringLiteral("/uploads/rides.csv"));
    if (!f.open(QIODevice::WriteOnly) || f.write(rides_csv()) != rides_csv().size())
        return QStringLiteral("cannot write the rides");
    return {};
}

} // namespace

// The tests share one running worker and the node that initTestCase registers for it. Most of them
// load the rides into a worksheet manager of their own, run one or more jobs to their end, then
// compare the job's result with the files found in the worker's home. A test that alters the
// registry, the worker's files or the connection has to undo it or use a worker of its own,
// because later tests go on with the same one.
class TestWorksheetJobsWorker : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    CloudNodePtr node_;
    // The jobs take the page they work for as a plain QObject, so this empty one is enough and no
    // window is needed.
    QObject page_;

    // The worker in a region with a login, as code export needs.
    CloudNodePtr k8s_node() const {
        // Builds a new node at each call, with the same instance id and port as node_. The
        // difference is its region, which carries a login whose token and address the export test
        // can look for.
        CloudNodeDesc d;
        d.instance_id = worker_.instance_id();
        d.name = QStringLiteral("Worker-1");
        d.region = std::make_shared<K8sRegion>(
            std::make_shared<K8sConfig>(K8sConfigInit{.host_url = "http://127.0.0.1:9",
                                                      .email = kEmail,
                                                      .refresh_token = kToken,
                                                      .username = "ann"}));
        d.state = NodeState::RUNNING;
        d.port = worker_.port();
        d.ready = true;
        d.instance_type_def.instance_type = QStringLiteral("standard-2");
        auto n = std::make_shared<CloudNode>(d);
        // The same expiry, 15 minutes ahead, goes into the signed token and into the node's record
        // of it, so the two agree on how long it may be used.
        const qint64 exp = QDateTime::currentSecsSinceEpoch() + 900;
        // The token is signed with the key of the test worker and names this user and instance.
        n->set_jwt_access_token(
            QString::fromLatin1(WorkerToken::sign(qvn_test::WorkerRun::KEY,
                                                  {QStringLiteral("ann"), d.instance_id, exp})),
            QDateTime::fromSecsSinceEpoch(exp));
        return n;
    }

    // Loads the uploaded rides into a new worksheet under the given name. A failed load is logged
    // with its reason and gives null, so a caller checks the pointer before using it. The export
    // tests depend on the name, which appears in the exported code.
    std::shared_ptr<WorksheetManager> load_on(const CloudNodePtr& node, const QString& name) {
        auto wsm = std::make_shared<WorksheetManager>(WorksheetManagerOptions{.node = node});
        wsm->set_tab_name(name);
        wsm->ws()->ws_name = name;
        OPResult load;
        qvn_test::in_job([&] {
            load = wsm->load(std::make_shared<WorkerFileConnConf>(
                CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/rides.csv")));
        });
        if (!load.success())
            qWarning() << "load failed:" << load.msg << load.details;
        return load.success() ? wsm : nullptr;
    }

    std::shared_ptr<ModelConfig> model_conf(const QString& name, const QString& target) {
        auto conf = std::make_shared<ModelConfig>();
        conf->model_name = name;
        conf->target = target;
        conf->problem_type = QStringLiteral("CLASSIFICATION");
        // Two model types keep the build short, and the build test can check that the winner is
        // one of them.
        conf->limit_to_models = QStringLiteral("dt, lr");
        return conf;
    }

private slots:
    void initTestCase() {
        const QString started = start_with_rides(worker_);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        node_ = worker_.make_node(QStringLiteral("alice"));
        // The model job looks its worker up in the registry before each pass.
        api_manager_glbl().cloud_manager().put_node(node_);
    }
    void cleanupTestCase() {
        api_manager_glbl().webs_client_manager().flush(node_->uuid());
        api_manager_glbl().webs_client_manager().flush(k8s_node()->uuid());
        QVERIFY(worker_.stop());
    }

    // A load from object storage that fails on the worker: boto names the endpoint and the
    // bucket it could not reach, and the secret is given that same text, so the load job's
    // failure must carry the mask instead. The session-token row keeps the key apart.
    void a_failed_object_storage_load_quotes_no_secret_data() {
        QTest::addColumn<bool>("as_session_token");
        QTest::newRow("secret key") << false;
        QTest::newRow("session token") << true;
    }
    void a_failed_object_storage_load_quotes_no_secret() {
        QFETCH(bool, as_session_token);
        // One text serves as the secret and as the bucket name. The error about the unreachable
        // bucket is then bound to quote the secret, unless it is masked.
        const QString secret = QStringLiteral("9k-secret-3w");
        const quint16 closed = qvn_test::closed_loopback_port();
        // Nothing listens on this port, so the connection fails at once; 0 would mean that no such
        // port was found.
        QVERIFY(closed != 0);
        auto s3 = std::make_shared<S3ConnConf>(S3ConnConf::Init{
            .aws_access_key_id = "AKIA-TEST",
            .aws_secret_access_key = as_session_token ? QStringLiteral("SK-other") : secret,
            .aws_session_token =
                as_session_token ? std::optional<QString>(secret) : std::optional<QString>(),
            .s3_bucket = secret});
        s3->endpoint_url = QStringLiteral("http://127.0.0.1:%1").arg(closed);
        s3->region_name = QStringLiteral("us-east-1");
        s3->s3_keys = {QStringLiteral("in/rides.csv")};
        auto wsm = std::make_shared<WorksheetManager>(WorksheetManagerOptions{.node = node_});
        LoaderThread load(&page_, wsm, s3, {}, QStringLiteral("Load complete"),
                          QStringLiteral("Load failed"));
        run_to_end(load);
        QVERIFY(!load.success());
        const OPResult& r = load.op_result();
        // The text a user or a log could get is spread over the message, the details, the short
        // messages and the exception, so all four are searched together.
        const QString all = r.msg + QLatin1Char('\n') + r.details + QLatin1Char('\n') +
                            r.msgs.join(QLatin1Char('\n')) + QLatin1Char('\n') +
                            (r.exc_info ? Err::format(r.exc_info) : QString());
        QVERIFY2(!all.contains(secret), qPrintable(all));
        // Absence alone would also hold for an error that quotes nothing. The mask shows that the
        // secret was in the text and was replaced.
        QVERIFY2(all.contains(QStringLiteral("********")), qPrintable(all));
        // Even a failed load can leave a process on the worker. It is ended here, if there is one,
        // so that it does not stay for the tests that follow.
        if (wsm->webs_client())
            api_manager_glbl().kill_process(node_, wsm->webs_client()->process_id());
    }

    // A load answered "404" (its process's channel refused, as when the process ended as it
    // opened) flushes the worker's channels and loads again, ending only this worksheet's own
    // process: another worksheet's process on that worker, whose channel the flush closed too,
    // lives on and answers when reached again (every flushed process used to be ended, and that
    // worksheet's work with it).
    void a_404_load_ends_only_its_own_process() {
        // Once armed, the link sends the next process channel's opening to a process id the
        // worker never had, so the worker refuses it with 404.
        auto armed = std::make_shared<std::atomic<bool>>(false);
        qvn_test::LinkProxy link(worker_.port(), [armed](QTcpSocket* down, QTcpSocket* up) {
            // Drops the forwarding already set up between these sockets. Otherwise bytes would be
            // sent by both that one and the lambda below.
            QObject::disconnect(down, &QTcpSocket::readyRead, up, nullptr);
            const auto forward = [down, up, armed] {
                QByteArray bytes = down->readAll();
                static const QByteArray opening = "GET /ws?pid=";
                // A request whose process id starts with 0 passes unchanged and leaves the link
                // armed, because the test stops before the exchange. For a real id the exchange
                // disarms the link in the same step, so exactly one opening is altered.
                if (bytes.startsWith(opening) && bytes.at(opening.size()) != '0' &&
                    armed->exchange(false))
                    bytes.insert(opening.size(), "9999");
                up->write(bytes);
            };
            QObject::connect(down, &QTcpSocket::readyRead, up, forward);
            // Bytes that arrived before the connection above was made raise no further signal, so
            // they are fetched by hand once.
            forward();
            QObject::connect(up, &QTcpSocket::readyRead, down,
                             [down, up] { down->write(up->readAll()); });
            QObject::connect(up, &QTcpSocket::disconnected, down,
                             [down] { down->disconnectFromHost(); });
        });
        // This node is the same worker under the same instance id, reached through the link's
        // port. Putting it in the registry makes every lookup of the worker take that way.
        const CloudNodePtr node = qvn_test::WorkerRun::node_at(worker_.instance_id(), link.port(),
                                                               QStringLiteral("alice"));
        api_manager_glbl().cloud_manager().put_node(node);
        // The link ends with this test, so the direct node must be back in the registry however
        // the test ends, and channels opened through the link are flushed.
        const auto listed_again = qScopeGuard([this] {
            api_manager_glbl().webs_client_manager().flush(node_->uuid());
            api_manager_glbl().cloud_manager().put_node(node_);
        });
        // This worksheet is loaded before the link is armed, so its channel opens normally and its
        // process is the one that must survive.
        const std::shared_ptr<WorksheetManager> other = load_on(node, QStringLiteral("other"));
        QVERIFY(other);
        const int other_id = other->webs_client()->process_id();

        auto wsm = std::make_shared<WorksheetManager>(WorksheetManagerOptions{.node = node});
        LoaderThread load(&page_, wsm,
                          std::make_shared<WorkerFileConnConf>(
                              CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/rides.csv")),
                          {}, QStringLiteral("Load complete"), QStringLiteral("Load failed"));
        // Armed right before the job starts, so the next opening with a real process id is the one
        // this load makes.
        armed->store(true);
        run_to_end(load);
        QVERIFY(!armed->load()); // the first load met the 404
        QVERIFY2(load.success(), qPrintable(load.op_result().msg + load.op_result().details));

        // The old channel was closed by the flush, so a new one is opened to the remembered
        // process id. It can answer only if that process is still alive.
        const auto [reached, again] = api_manager_glbl().webs_client_manager().get_webs_client(
            node, other_id, other->process_uuid());
        QVERIFY2(again, qPrintable(reached.msg + reached.details));
        const ResponsePtr state = api_manager_glbl().get_response(again, GetWSStateRequest());
        QVERIFY(state && state->op_result);
        QVERIFY2(state->op_result->success(),
                 qPrintable(state->op_result->msg + state->op_result->details));
        api_manager_glbl().kill_process(node, other_id);
        api_manager_glbl().kill_process(node, wsm->webs_client()->process_id());
    }

    // A replay sent to the worker without its load step keeps the worksheet's load first, in
    // the desktop's record and in the worker's own, on either engine of the worker.
    void a_replay_on_the_worker_keeps_the_load_step_data() {
        QTest::addColumn<bool>("dask");
        QTest::newRow("pandas") << false;
        QTest::newRow("dask") << true;
    }
    void a_replay_on_the_worker_keeps_the_load_step() {
        QFETCH(bool, dask);
        auto wsm = std::make_shared<WorksheetManager>(WorksheetManagerOptions{.node = node_});
        EngConfPtr eng;
        // Without a configuration the load uses the default engine, which is what the pandas row
        // runs on.
        if (dask) {
            eng = std::make_shared<EngConf>();
            eng->eng_type = QVNEng::DASK;
        }
        OPResult loaded;
        qvn_test::in_job([&] {
            loaded = wsm->load(std::make_shared<WorkerFileConnConf>(
                                   CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/rides.csv")),
                               eng);
        });
        QVERIFY2(loaded.success(), qPrintable(loaded.msg + loaded.details));
        // value(0) gives a null pointer for an empty list instead of failing on the index, so the
        // next check can report it.
        const StepPtr load = wsm->ws()->step_list().value(0);
        QVERIFY(load && load->step_type == StepType::LOAD);
        const StepPtr sort = std::make_shared<Step>(
            StepType::SORT, StepParams{{StepParam::COLUMN_LIST, QStringList{"distance"}},
                                       {StepParam::ASCENDING_LIST, QVariantList{false}}});
        StepOnNodeThread job(&page_, wsm);
        // Just the sort is handed over. The load step is left out, which is the case in which it
        // could get lost from the record.
        job.hand_over({sort}, true, false);
        run_to_end(job);
        QVERIFY2(job.success(), qPrintable(job.op_result().msg + job.op_result().details));
        const StepList record = wsm->ws()->step_list();
        QCOMPARE(record.size(), 2);
        // Both comparisons are between pointers: the desktop's record must hold the very load step
        // from before and the very sort that was handed over.
        QCOMPARE(record.at(0), load);
        QCOMPARE(record.at(1), sort);
        // The worker's own record, as the state job takes it over, and its sample.
        GetWSStateThread state(&page_, wsm, {});
        // This job replaces the desktop's record with the worker's, so afterwards the steps are
        // compared by type name and no longer by pointer.
        run_to_end(state);
        QVERIFY2(state.success(), qPrintable(state.op_result().msg + state.op_result().details));
        QStringList types;
        for (const StepPtr& s : wsm->ws()->step_list())
            types << s->step_type.name();
        QCOMPARE(types, (QStringList{"LOAD", "SORT"}));
        GetDFThread sample(&page_, wsm, {.sample_size_app = 100});
        run_to_end(sample);
        QVERIFY2(sample.success(), qPrintable(sample.op_result().msg + sample.op_result().details));
        // The distances run from 0 to 39 and the sort is descending, so the first cell is 39. It
        // shows that the worker's data was sorted too, not just its record.
        QCOMPARE(wsm->ws()->df()->cell(0, 0).to_int(), qint64(39));
        api_manager_glbl().kill_process(node_, wsm->webs_client()->process_id());
    }

    void upload_then_reopen_data() {
        QTest::addColumn<bool>("in_memory");
        QTest::addColumn<QString>("tab_name");
        QTest::addColumn<QString>("worker_path");
        // The tab name gives the uploaded file its name, with blanks turned into underscores: "My
        // Data 2" becomes My_Data_2.csv. A file of this computer keeps its own name, so the tab
        // name in that row must have no effect.
        QTest::newRow("a pasted table") << true << "My Data 2"
                                        << "/home/ubuntu/uploads/My_Data_2.csv";
        QTest::newRow("a file of this computer") << false << "ignored"
                                                 << "/home/ubuntu/uploads/trips.csv";
    }
    // The data reaches the worker's uploads folder; the reopening names that worker file and
    // the engine made from the sampling; a temporary copy is gone afterwards.
    void upload_then_reopen() {
        QFETCH(bool, in_memory);
        QFETCH(QString, tab_name);
        QFETCH(QString, worker_path);
        QTemporaryDir local;
        ConnConfPtr conn;
        if (in_memory) {
            conn = std::make_shared<InMemoryConnConf>(
                QString(), DataFrame::read_csv_text(QStringLiteral("a,b\n1,x\n2,y\n")));
        } else {
            const QString path = write_local(local, QStringLiteral("trips.csv"), "a,b\n1,x\n2,y\n");
            QVERIFY(!path.isEmpty());
            conn = std::make_shared<LocalFileConnConf>(path);
        }
        QList<HubConnConfPtr> reopened;
        QObject context;
        // The signal is connected before the job starts, so the reopening cannot be missed.
        // `context` is declared after `reopened` and so is destroyed first, which ends the
        // connection while the list still exists.
        app_status_glbl().signals_->connect_on_replace_worksheet_page(
            [&](int, const HubCloudNodePtr&, const HubConnConfPtr& c, const HubEngConfPtr& e,
                const HubSampleOptionsPtr&, const HubStepList&, bool) {
                QVERIFY(e);
                reopened << c;
            },
            &context);
        ReconfigureWorksheetThread job(&page_, conn, std::make_shared<SampleOptions>(), 4, tab_name,
                                       true, {.node = node_}, {},
                                       QStringLiteral("Could not move worksheet"));
        run_to_end(job);
        QVERIFY2(job.success(), qPrintable(job.op_result().msg + job.op_result().details));
        QCOMPARE(job.upload_worker_file_path(), std::optional<QString>(worker_path));
        // The request to reopen can reach this thread after the job's end callback, so it is
        // waited for; more than one would fail the comparison.
        QTRY_COMPARE(reopened.size(), 1);
        const auto* target = dynamic_cast<const WorkerFileConnConf*>(reopened.first().get());
        QVERIFY(target);
        QCOMPARE(target->file_path, worker_path);
        // "/home/ubuntu" is 12 characters long. Cutting it off turns the worker's path into one
        // below its home folder on this computer: "/uploads/trips.csv" is left of the second row's
        // path.
        const QByteArray there = read_file(worker_.home() + worker_path.mid(12));
        // The last line break is left out of the comparison, since the pasted table is written out
        // anew and just its content matters.
        QVERIFY2(there.startsWith("a,b\n1,x\n2,y"), there.constData());
        // For a pasted table the source is a temporary copy the job made. In the other row it is
        // the user's own file, which this check leaves alone.
        if (in_memory)
            QVERIFY(!QFile::exists(job.upload_source_path()));
    }

    // A transfer that placed no file on the worker fails in the job's own words; the worksheet
    // keeps its source and is not reopened.
    void upload_that_placed_nothing_fails_in_the_jobs_words() {
        QTemporaryDir local;
        const QString path = write_local(local, QStringLiteral("blocked.csv"), "a,b\n1,x\n");
        QVERIFY(!path.isEmpty());
        // A folder where the upload would land: no file can be written there.
        const QString in_the_way = worker_.home() + QStringLiteral("/uploads/blocked.csv");
        // The folder inside makes the obstacle non-empty, so it cannot be replaced like an empty
        // folder.
        QVERIFY(QDir().mkpath(in_the_way + QStringLiteral("/kept")));
        // Later tests share this worker, so the obstacle is removed on every way out of the test.
        const auto removed = qScopeGuard([&] { QDir(in_the_way).removeRecursively(); });
        const ConnConfPtr conn = std::make_shared<LocalFileConnConf>(path);
        int reopened = 0;
        QObject context;
        app_status_glbl().signals_->connect_on_replace_worksheet_page(
            [&](int, const HubCloudNodePtr&, const HubConnConfPtr&, const HubEngConfPtr&,
                const HubSampleOptionsPtr&, const HubStepList&, bool) { ++reopened; },
            &context);
        ReconfigureWorksheetThread job(&page_, conn, std::make_shared<SampleOptions>(), 4,
                                       QStringLiteral("blocked"), true, {.node = node_}, {},
                                       QStringLiteral("Could not move worksheet"));
        ThreadManager manager;
        HubConnConfPtr source_at_end;
        int calls = 0;
        // The source is read inside the end callback, the moment at which a page would decide what
        // it goes on with.
        manager.start(&job, [&](ReconfigureWorksheetThread& j) {
            source_at_end = j.conn_conf();
            ++calls;
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEnd);
        QVERIFY(!job.success());
        QCOMPARE(job.op_result().msg, QStringLiteral("Could not move worksheet"));
        QVERIFY(job.file_transfer_mgr());
        // The transfer itself was made and can be inspected, but it lists no file as placed. That
        // empty list is what sets this failure apart from a job that never began a transfer.
        QVERIFY(job.file_transfer_mgr()->handler().target_file_status_list.isEmpty());
        QVERIFY(!job.upload_worker_file_path());
        // A comparison of pointers: the worksheet keeps the same source object, not an equal copy.
        QCOMPARE(source_at_end, HubConnConfPtr(conn));
        // The upload must not have removed or replaced what stood at its target.
        QVERIFY(QFileInfo(in_the_way).isDir());
        QCOMPARE(reopened, 0);
    }

    // The generated files are listed as the worker gave them, shown with "~" for its home; a
    // kept login goes to the worker's secret store and into no generated file.
    void export_code_keeps_the_login_out_of_the_code() {
        const CloudNodePtr node = k8s_node();
        auto rides = load_on(node, QStringLiteral("rides"));
        QVERIFY(rides);
        auto copy = load_on(node, QStringLiteral("rides copy"));
        QVERIFY(copy);
        ExportCodeThread job(&page_, rides, {rides, copy}, QStringLiteral("PYTHON_LIB"),
                             QStringLiteral("nightly"), {.save_cloud_credentials = true}, {},
                             QStringLiteral("Could not export"));
        QVERIFY(!job.has_airflow_export());
        const QVariantMap settings = job._get_instance_settings();
        QCOMPARE(settings.value("worker_image").toString(), DEFAULT_WORKER_IMAGE);
        QCOMPARE(settings.value("worker_size").toString(), QStringLiteral("standard-2"));
        run_to_end(job);
        QVERIFY2(job.success(), qPrintable(job.op_result().msg + job.op_result().details));
        QVERIFY(job.result_file_list().size() >= 3);
        QString expected = QStringLiteral("Code location in Worker:\n");
        for (const QString& path : job.result_file_list()) {
            QVERIFY(path.startsWith(QStringLiteral("/home/ubuntu/quorvan/exports/nightly/")));
            // The worker's home is cut off by its 12 characters and "~" put in its place, so
            // "/home/ubuntu/quorvan/exports/nightly/x.py" is shown as
            // "~/quorvan/exports/nightly/x.py". The text is built in the order of the job's list,
            // so the message must follow that order.
            expected += QStringLiteral("~") + path.mid(12) + QLatin1Char('\n');
        }
        QCOMPARE(job.op_result().msg, expected);
        // The iterator looks at the files directly in this folder and does not enter subfolders.
        QDirIterator files(worker_.home() + QStringLiteral("/quorvan/exports/nightly"),
                           QDir::Files);
        int seen = 0;
        while (files.hasNext()) {
            const QByteArray text = read_file(files.next());
            ++seen;
            QVERIFY2(!text.contains(kToken.toUtf8()), qPrintable(files.filePath()));
            QVERIFY2(!text.contains(kEmail.toUtf8()), qPrintable(files.filePath()));
        }
        // Equal counts show that each generated file was searched and that the worker wrote none
        // it did not list.
        QCOMPARE(seen, job.result_file_list().size());
        // The token did reach the worker. Without this check a login that was dropped on the way
        // would pass the search above.
        QVERIFY(read_file(worker_.home() + QStringLiteral("/.quorvan/secrets.json"))
                    .contains(kToken.toUtf8()));

        // Not kept: both login keys travel empty.
        ExportCodeThread plain(&page_, rides, {rides}, QStringLiteral("JUPYTER"),
                               QStringLiteral("plain"), {.dag_flow = QString()});
        // This job is not run; the test reads just what it would send.
        QVERIFY(plain.has_airflow_export());
        const QVariantMap plain_settings = plain._get_instance_settings();
        // value() gives a null variant for an absent key as well, so contains() is needed to tell
        // a key sent empty from one left out.
        QVERIFY(plain_settings.contains("email") && plain_settings.value("email").isNull());
        QVERIFY(plain_settings.contains("refresh_token") &&
                plain_settings.value("refresh_token").isNull());
    }

    // A notebook holds the worksheets in the order the desktop listed them.
    void export_code_keeps_the_worksheets_order() {
        const CloudNodePtr node = k8s_node();
        // The names are loaded and listed against the alphabet, so an export that sorted them
        // would put alpha first and fail.
        auto zeta = load_on(node, QStringLiteral("zeta"));
        auto alpha = load_on(node, QStringLiteral("alpha"));
        QVERIFY(zeta && alpha);
        ExportCodeThread job(&page_, zeta, {zeta, alpha}, QStringLiteral("JUPYTER"),
                             QStringLiteral("ordered"));
        run_to_end(job);
        QVERIFY2(job.success(), qPrintable(job.op_result().msg + job.op_result().details));
        QCOMPARE(job.result_file_list(),
                 QStringList{"/home/ubuntu/quorvan/exports/ordered/ordered.ipynb"});
        const QByteArray notebook =
            read_file(worker_.home() + QStringLiteral("/quorvan/exports/ordered/ordered.ipynb"));
        const qsizetype z = notebook.indexOf("of worksheet zeta");
        const qsizetype a = notebook.indexOf("of worksheet alpha");
        // indexOf gives -1 for a text that is not found. With z at 0 or more, a position above z
        // also proves that alpha is in the notebook.
        QVERIFY(z >= 0);
        QVERIFY(a > z);
    }

    void export_code_failures_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("template_name");
        QTest::addColumn<QString>("message");
        // "a b" becomes a_b when it is turned into a module name and so meets the second
        // worksheet's name. The job then fails with the words it was given, while the unknown
        // template brings the export's own message.
        QTest::newRow("names that clean to one module") << "a b"
                                                        << "a_b"
                                                        << "JUPYTER"
                                                        << "Could not export";
        QTest::newRow("a template the worker does not know")
            << "a"
            << "b"
            << "NO_SUCH"
            << "Export failed, please view in logs";
    }
    void export_code_failures() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, template_name);
        QFETCH(QString, message);
        const CloudNodePtr node = k8s_node();
        auto a = load_on(node, first);
        auto b = load_on(node, second);
        QVERIFY(a && b);
        // Capturing starts after both loads, so the log holds what the export writes. The reason
        // for the name clash is looked for there, as the message shown does not give it.
        qvn_test::LogCapture log;
        ExportCodeThread job(&page_, a, {a, b}, template_name, QStringLiteral("bad"), {}, {},
                             QStringLiteral("Could not export"));
        run_to_end(job);
        QVERIFY(!job.success());
        QCOMPARE(job.op_result().msg, message);
        QVERIFY(job.result_file_list().isEmpty());
        if (first == QLatin1String("a b"))
            QVERIFY(log.text().contains(QStringLiteral("multiple worksheets got renamed to a_b")));
        else // the worker's outcome names its reason in msg only, without short messages
            QCOMPARE(job.op_result().details, QString());
    }

    // Start, then status checks until the build is complete: the log arrives in parts, the
    // position moves on, the progress line is the builder's; the model then registers.
    void model_build_followed_to_its_end_then_registered() {
        auto wsm = load_on(node_, QStringLiteral("rides"));
        QVERIFY(wsm);
        CreateAndCheckModelThreadOptions options;
        std::shared_ptr<ModelConfig> conf =
            model_conf(QStringLiteral("Long rides"), QStringLiteral("long_ride"));
        // A job makes one pass and ends. The loop does what the page would do: it takes the
        // configuration and the options from the finished job and hands them to the next. The
        // first pass has default options and starts the build, the later ones ask for its status.
        int checks = 0;
        bool keep = true;
        std::shared_ptr<ModelConfig> last;
        QString log;
        while (keep && checks < kMaxChecks) {
            CreateAndCheckModelThread job(&page_, wsm, conf, options,
                                          QStringLiteral("Started building model"),
                                          QStringLiteral("Could not build model"));
            run_to_end(job);
            QVERIFY2(job.success(), qPrintable(job.op_result().msg + job.op_result().details));
            QVERIFY(job.node_is_active());
            keep = job.keep_polling();
            conf = job.model_conf();
            log = job.build_log();
            // The position in the log may stand still between two checks but must not go back, or
            // parts of the log would be fetched twice.
            QVERIFY(job.last_reported_log_byte() >= options.last_reported_log_byte);
            options = job.next_check_options();
            // The delay is cut to 50 milliseconds so that the loop does not wait at the
            // application's pace; 600 checks then wait about 30 seconds in all.
            options.check_delay_msec = 50;
            ++checks;
            if (!keep)
                QCOMPARE(job.get_last_summary_log_msg(), QStringLiteral("Completed"));
        }
        // Fails if the loop ended at the limit of checks instead of at the end of the build.
        QVERIFY(!keep);
        QCOMPARE(conf->state, CoreDef::MODEL_STATE_COMPLETED);
        QVERIFY(QStringList({"dt", "lr"}).contains(conf->final_model));
        QVERIFY(log.contains(QStringLiteral(" - Training dt\n")));
        QVERIFY(log.endsWith(QStringLiteral(" - Completed\n")));
        // The position counts bytes, not characters, so it is compared with the UTF-8 size.
        // Equality means that the collected log has no gap and no part twice.
        QCOMPARE(qsizetype(options.last_reported_log_byte), log.toUtf8().size());
        const QString model_dir = conf->model_dir;
        // The model's name becomes a folder name, with the blank turned into an underscore.
        QVERIFY2(model_dir.startsWith(QStringLiteral("/home/ubuntu/models/Long_rides/")),
                 qPrintable(model_dir));
        QVERIFY(
            QFile::exists(worker_.home() + model_dir.mid(12) + QStringLiteral("/model.joblib")));

        // The same model is registered twice and must get versions 1 and 2. This needs a worker on
        // which no earlier test has registered a model of that name.
        for (const QString& version : {QStringLiteral("1"), QStringLiteral("2")}) {
            RegisterModelThread reg(&page_, wsm, conf,
                                    QStringLiteral("Successfully registered model Long rides to "
                                                   "MLflow"),
                                    QStringLiteral("Could not register model Long rides to "
                                                   "MLflow"));
            run_to_end(reg);
            QVERIFY2(reg.success(), qPrintable(reg.op_result().msg + reg.op_result().details));
            QVERIFY2(reg.op_result().msg.endsWith(QStringLiteral("version ") + version),
                     qPrintable(reg.op_result().msg));
        }
    }

    void register_refuses_folders_it_did_not_build_data() {
        QTest::addColumn<QString>("model_dir");
        QTest::newRow("uploads") << "/home/ubuntu/uploads";
        // This path starts like a model folder, so a check of its beginning alone would accept it;
        // resolved, it is the uploads folder.
        QTest::newRow("climbs out of models") << "/home/ubuntu/models/../uploads";
        QTest::newRow("outside the home") << "/etc";
        QTest::newRow("none") << "";
        QTest::newRow("an empty models folder") << "/home/ubuntu/models/none-here";
    }
    void register_refuses_folders_it_did_not_build() {
        QFETCH(QString, model_dir);
        // The folder of the last row must exist, so that it is refused for holding no model and
        // not for being absent.
        QDir().mkpath(worker_.home() + QStringLiteral("/models/none-here"));
        auto wsm = load_on(node_, QStringLiteral("rides"));
        QVERIFY(wsm);
        auto conf = std::make_shared<ModelConfig>();
        conf->model_dir = model_dir;
        RegisterModelThread reg(&page_, wsm, conf, {}, QStringLiteral("Could not register"));
        run_to_end(reg);
        QVERIFY(!reg.success());
        // The message differs from the text given to the job above, so the refusal keeps its own
        // words.
        QCOMPARE(reg.op_result().msg, QStringLiteral("Could not register the model"));
        // The registry file need not exist yet. If it does, from a registration in another test,
        // it must not name the refused folder.
        QVERIFY(!QFile::exists(worker_.home() + QStringLiteral("/.quorvan/model_registry.json")) ||
                !read_file(worker_.home() + QStringLiteral("/.quorvan/model_registry.json"))
                     .contains("none-here"));
    }

    // A build the builder cannot make ends the polling with its reason, not as a success.
    void failed_build_ends_the_polling() {
        auto wsm = load_on(node_, QStringLiteral("rides"));
        QVERIFY(wsm);
        // The rides have no column "gone", so the build has no target to learn.
        CreateAndCheckModelThread start(
            &page_, wsm, model_conf(QStringLiteral("broken"), QStringLiteral("gone")));
        run_to_end(start);
        // Starting still succeeds, since the missing column comes to light in the build itself.
        // The failure has to arrive through a later status check.
        QVERIFY(start.success());
        CreateAndCheckModelThreadOptions options = start.next_check_options();
        options.check_delay_msec = 50;
        int checks = 0;
        bool keep = true;
        OPResult last;
        while (keep && checks < kMaxChecks) {
            CreateAndCheckModelThread job(&page_, wsm, start.model_conf(), options);
            run_to_end(job);
            keep = job.keep_polling();
            // The result of the latest check is kept outside the loop, because the job is gone
            // when its pass ends. After the loop it is the one that ended the polling.
            last = job.op_result();
            options = job.next_check_options();
            options.check_delay_msec = 50;
            ++checks;
        }
        QVERIFY(!keep);
        QVERIFY(!last.success());
        QCOMPARE(last.msg, QStringLiteral("Could not build model"));
        // The reason names the missing column, so the user can see what was wrong with the
        // request.
        QVERIFY2(last.details.contains(QStringLiteral("gone")), qPrintable(last.details));
    }

    // Each status check is a new job: the connection's failures add up across them, so a dead
    // worker ends the polling after the accepted number, the log position kept throughout.
    void dead_connection_ends_the_polling() {
        // This test kills its worker, so it starts one of its own and leaves the shared one
        // running.
        qvn_test::WorkerRun doomed(QStringLiteral("w-doomed"));
        const QString started = start_with_rides(doomed);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const CloudNodePtr node = doomed.make_node(QStringLiteral("alice"));
        api_manager_glbl().cloud_manager().put_node(node);
        auto wsm = load_on(node, QStringLiteral("rides"));
        QVERIFY(wsm);
        // The service is killed after the load, so the worksheet has a process and a channel to
        // it, and the status checks are what runs into the dead connection.
        QVERIFY(doomed.kill_service());
        // The options describe a build already under way: a status check with 40 bytes of log
        // reported and one line collected. The failed checks must hand both on unchanged.
        CreateAndCheckModelThreadOptions options{.status_check = true,
                                                 .last_reported_log_byte = 40,
                                                 .build_log = QStringLiteral("started\n"),
                                                 .check_delay_msec = 0};
        int checks = 0;
        bool keep = true;
        // The limit of 20 keeps a polling that does not stop from running on; the comparison after
        // the loop would then fail.
        while (keep && checks < 20) {
            CreateAndCheckModelThread job(&page_, wsm, model_conf("m", "long_ride"), options);
            run_to_end(job);
            ++checks;
            QVERIFY(!job.success());
            QVERIFY(ApiManager::is_webs_error(job.op_result()));
            // The count travels in next_check_options. A job that began again at zero would report
            // 1 at the second check, and the polling would not end.
            QCOMPARE(job.subsequent_webs_error_count(), checks);
            QCOMPARE(job.last_reported_log_byte(), 40);
            QCOMPARE(job.build_log(), QStringLiteral("started\n"));
            keep = job.keep_polling();
            options = job.next_check_options();
            options.check_delay_msec = 0;
        }
        // The accepted number of failures is tolerated and the next one ends the polling. If 3
        // were accepted, checks one to three would go on and the fourth would stop, which makes
        // four checks.
        QCOMPARE(checks, shared::AppDef::MAX_SUBSEQUENT_WEBS_ERRORS_ACCEPTED + 1);
        api_manager_glbl().webs_client_manager().flush(node->uuid());
    }
};

// As the class with its Q_OBJECT stands in a .cpp file, its moc output is included right below.
QVN_TEST_CORE_MAIN(TestWorksheetJobsWorker)
#include "test_worksheet_jobs_worker.moc"
