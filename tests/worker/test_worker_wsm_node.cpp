// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet manager's worker roads against a real worker: load there, run steps there,
// profile and save there; the sample that comes back is the frame a desktop run makes. A
// cancelled run leaves the worksheet as it was, also one stuck in a long C call, whose process
// the worker ends so that a new one takes the worksheet up.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "worker/worker_fixture.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/data/frame_codec.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/wsfile.h"
#include "sdk/ws/wsm_node.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMultiHash>
#include <QUuid>

#include <csignal>
#include <future>

using namespace quorvancore;

namespace {

StepPtr make_step(StepType t, StepParams p) {
    return std::make_shared<Step>(t, std::move(p));
}

// The gaps are deliberate: row 2 has no price and row 3 no city, so the steps meet missing values.
// The expected counts below rest on the ids: "col[id] > 2" keeps rows 3, 4 and 5, and "col[id] >
// 1" keeps four rows.
const QByteArray CSV = "id,price,city\n1,10.5,Paris\n2,,Rome\n3,3,\n4,7.25,Paris\n5,1,Rome\n";

// Every process below `pid` (its Dask cluster, say), from /proc.
QList<qint64> descendants(qint64 pid) {
    // Maps a parent pid to its children. The kernel gives a process only its parent, so the table
    // is built for the whole system first and walked afterwards.
    QMultiHash<qint64, qint64> children;
    for (const QString& e : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 p = e.toLongLong(&ok);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(e));
        // Names in /proc that are not numbers are no processes. A process can also end between the
        // listing and the open, and is then passed over.
        if (!ok || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name in the second field may itself hold spaces and brackets, so the split
        // starts two characters after the last ')'. From "42 (my (x) y) S 17 ..." the rest is "S",
        // "17", ..., which puts the parent pid at index 1.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        children.insert(rest.value(1).toLongLong(), p);
    }
    // Walks the tree breadth first. `pid` itself is only the starting point and is not in the
    // result; a process has one parent, so none is listed twice.
    QList<qint64> out, todo{pid};
    while (!todo.isEmpty())
        for (qint64 c : children.values(todo.takeFirst()))
            out << c, todo << c;
    return out;
}

StepPtr code_step(const QString& code) {
    // The step holds its code in the form Step::encode_code gives, so plain source text must pass
    // through it here.
    return std::make_shared<Step>(StepType::RUN_CODE,
                                  StepParams{{StepParam::CODE_BLOCK, Step::encode_code(code)}});
}

StepPtr filter_step(const QString& expression) {
    return std::make_shared<Step>(StepType::RUN_FILTER,
                                  StepParams{{StepParam::FILTER_EXPRESSION, expression}});
}

// The worker process's own record and whether it is busy.
std::shared_ptr<GetWSStateResponse> worker_state(const WebsClientPtr& client) {
    // The cast gives null when the answer is of another type, so callers test the pointer before
    // they read op_result or busy.
    return std::dynamic_pointer_cast<GetWSStateResponse>(
        api_manager_glbl().get_response(client, GetWSStateRequest()));
}

bool same_frame(const DataFramePtr& a, const DataFramePtr& b) {
    // Frames count as equal when their encoded bytes are equal. A null on either side counts as
    // different, even two nulls, so a step that yields no frame cannot pass as a match.
    return a && b && FrameCodec::encode(*a) == FrameCodec::encode(*b);
}

} // namespace

// One worker service serves the whole class, and slots that load a worksheet do so with a
// WorksheetManager and client of their own. A slot that kills or freezes the service must start
// its own WorkerRun, or the slots after it would lose theirs.
class TestWorkerWsmNode : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    // Made in initTestCase once the worker listens, then shared by the slots that use the common
    // worker.
    CloudNodePtr node_;
    // Holds the same bytes as the worker's sales.csv, so that a desktop run and a worker run start
    // from equal data.
    QString local_csv_;

    // Names the file as the worker sees it, below NODE_HOME_PATH. It must stay in step with the
    // uploads/sales.csv that initTestCase writes below worker_.home().
    ConnConfPtr worker_csv() const {
        return std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH +
                                                    QStringLiteral("/uploads/sales.csv"));
    }

private slots:
    void initTestCase() {
        // start() returns an empty text on success and the reason otherwise, which QVERIFY2 then
        // prints.
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QDir().mkpath(worker_.home() + QStringLiteral("/uploads"));
        QFile f(worker_.home() + QStringLiteral("/uploads/sales.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(CSV);
        // Closed here so that the bytes are on disk before a worker process reads the file.
        f.close();
        // One level above the home, inside the same temporary directory: outside the folder the
        // worker serves, yet removed along with it.
        local_csv_ = worker_.home() + QStringLiteral("/../sales-local.csv");
        QFile l(local_csv_);
        QVERIFY(l.open(QIODevice::WriteOnly));
        l.write(CSV);
        // Has to come after start(), which learns the port from the service's READY line. The
        // token is signed once here and expires 900 seconds later, so the slots that share this
        // node share that time limit too.
        node_ = worker_.make_node(QStringLiteral("alice"));
    }

    // Asks the service to terminate and fails if it has not ended within ten seconds.
    void cleanupTestCase() { QVERIFY(worker_.stop()); }

    void steps_on_the_worker_match_the_desktop_data() {
        QTest::addColumn<StepPtr>("step");
        // Descending by price: 10.5, 7.25, 3, 1, with the missing price of row 2 to be placed as
        // the desktop places it.
        QTest::newRow("sort") << make_step(StepType::SORT,
                                           {{StepParam::COLUMN_LIST, QStringList{"price"}},
                                            {StepParam::ASCENDING_LIST, QVariantList{false}}});
        QTest::newRow("filter") << make_step(
            StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[id] > 2")}});
        // Doubles the price into a new column: 10.5 becomes 21 and 7.25 becomes 14.5, while row 2
        // has no price to double.
        QTest::newRow("formula") << make_step(
            StepType::RUN_FORMULA,
            {{StepParam::NEW_COLUMN_NAME, QStringLiteral("twice")},
             {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[price] * 2")}});
        // Two aggregates on one column, so the names of the result columns are compared as well.
        // The price sum for Paris is 10.5 + 7.25 = 17.75.
        QTest::newRow("group by") << make_step(
            StepType::GROUP_BY,
            {{StepParam::COLUMN_LIST, QStringList{"city"}},
             {StepParam::GROUP_BY_AGG_DICT, QVariantMap{{"price", QStringList{"sum", "count"}}}}});
    }
    void steps_on_the_worker_match_the_desktop() {
        QFETCH(StepPtr, step);
        WorksheetManager remote({.node = node_});
        // Starts out null; load fills it with the channel to the process that holds the worksheet,
        // and the later calls go through it.
        WebsClientPtr client;
        OPResult r;
        qvn_test::in_job([&] { r = wsm_node::load(remote, client, worker_csv()); });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QVERIFY(client);
        // The load itself counts as the first step, so one further step makes two.
        QCOMPARE(remote.ws()->step_list().size(), 1);
        QCOMPARE(remote.ws()->df()->row_count(), 5);
        r = wsm_node::run_step_list_on_node(remote, client, {step});
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(remote.ws()->step_list().size(), 2);

        // A manager without a node runs the same step in this process, which gives the frame to
        // compare with.
        WorksheetManager local;
        qvn_test::in_job([&] {
            QVERIFY(local.load(std::make_shared<LocalFileConnConf>(local_csv_)).success());
            QVERIFY(local.run_step_list({step}).first().success());
        });
        QVERIFY(same_frame(remote.ws()->df(), local.ws()->df()));
        // Ends the engine process of this data row, so that processes do not pile up on the shared
        // worker from row to row.
        QVERIFY(api_manager_glbl().kill_process(node_, client->process_id()).success());
    }

    void dask_engine_gives_the_pandas_frame_data() {
        QTest::addColumn<StepPtr>("step");
        QTest::addColumn<QString>("failure"); // empty: the pandas frame is expected
        const StepPtr sort =
            make_step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"price"}},
                                       {StepParam::ASCENDING_LIST, QVariantList{false}}});
        QTest::newRow("sort") << sort << QString();
        QTest::newRow("filter") << make_step(StepType::RUN_FILTER,
                                             {{StepParam::FILTER_EXPRESSION,
                                               QStringLiteral("col[id] > 2")}})
                                << QString();
        QTest::newRow("formula")
            << make_step(StepType::RUN_FORMULA,
                         {{StepParam::NEW_COLUMN_NAME, QStringLiteral("twice")},
                          {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[price] * 2")}})
            << QString();
        QTest::newRow("group by") << make_step(StepType::GROUP_BY,
                                               {{StepParam::COLUMN_LIST, QStringList{"city"}},
                                                {StepParam::GROUP_BY_AGG_DICT,
                                                 QVariantMap{{"price", QStringList{"sum"}}}}})
                                  << QString();
        QTest::newRow("one-hot") << make_step(StepType::ONE_HOT,
                                              {{StepParam::COLUMN_NAME, QStringLiteral("city")},
                                               {StepParam::COLUMN_PREFIX, QStringLiteral("c_")}})
                                 << QString();
        // Here the text in `failure` is the name of the absent column, which the error details
        // have to mention.
        QTest::newRow("a column that is not there")
            << make_step(StepType::ONE_HOT, {{StepParam::COLUMN_NAME, QStringLiteral("nowhere")},
                                             {StepParam::COLUMN_PREFIX, QStringLiteral("c_")}})
            << "nowhere";
    }
    void dask_engine_gives_the_pandas_frame() {
        QFETCH(StepPtr, step);
        QFETCH(QString, failure);
        WorksheetManager remote({.node = node_});
        WebsClientPtr client;
        auto eng = std::make_shared<EngConf>();
        eng->eng_type = QVNEng::DASK;
        OPResult r;
        qvn_test::in_job([&] { r = wsm_node::load(remote, client, worker_csv(), eng); });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        // SystemStat lists the worker's processes with both their process_id and their os_pid. The
        // entry with this client's process_id gives the pid under which /proc knows the engine
        // process.
        qint64 os_pid = 0;
        ResponsePtr stat = api_manager_glbl().get_response(node_, 0, SystemStatRequest());
        for (const ProcessStat& p :
             std::dynamic_pointer_cast<SystemStatResponse>(stat)->system_stat.processes)
            if (p.process_id == client->process_id())
                os_pid = p.os_pid;
        // Taken before the kill on purpose: once the engine process is gone its children get
        // another parent, and a walk from os_pid would no longer find them.
        const QList<qint64> cluster = descendants(os_pid);
        QVERIFY2(cluster.size() >= 2, qPrintable(QString::number(cluster.size())));

        r = wsm_node::run_step_list_on_node(remote, client, {step});
        // Both outcomes go on to the kill below, so the cluster has to be gone after a failed step
        // as well.
        if (failure.isEmpty()) {
            QVERIFY2(r.success(), qPrintable(r.msg + r.details));
            WorksheetManager local;
            qvn_test::in_job([&] {
                QVERIFY(local.load(std::make_shared<LocalFileConnConf>(local_csv_)).success());
                QVERIFY(local.run_step_list({step}).first().success());
            });
            QVERIFY(same_frame(remote.ws()->df(), local.ws()->df()));
        } else {
            QVERIFY(!r.success());
            QVERIFY2(r.details.contains(failure), qPrintable(r.details));
        }
        // Only the engine process is named here; the cluster processes recorded earlier have to go
        // with it, with up to ten seconds allowed for each.
        QVERIFY(api_manager_glbl().kill_process(node_, client->process_id()).success());
        for (qint64 pid : cluster)
            QVERIFY2(qvn_test::WorkerRun::gone_within(pid, 10000),
                     qPrintable(QString::number(pid)));
    }

    // "At worker" tells the rows the worker holds: on Dask the whole frame, whatever sample it
    // sends; there the worker sample stays the row limit the next reload asks for.
    void rows_at_the_worker_data() {
        QTest::addColumn<bool>("dask");
        // Rows in the sample that comes back after the load. With a worker sample of 2, Dask sends
        // 2 of the 5 rows, while the pandas row expects all 5.
        QTest::addColumn<int>("here");
        // Rows the worker holds after "col[id] > 1": ids 2 to 5 make 4, also on Dask, where only 2
        // rows were sent here before.
        QTest::addColumn<qint64>("filtered");
        QTest::newRow("pandas: the file it read") << false << 5 << qint64(4);
        QTest::newRow("dask: the whole frame, not the sample") << true << 2 << qint64(4);
    }
    void rows_at_the_worker() {
        QFETCH(bool, dask);
        QFETCH(int, here);
        QFETCH(qint64, filtered);
        // The limit lies below the file's 5 rows, otherwise the sample and the whole frame would
        // have the same count and the Dask row would prove nothing.
        auto so = std::make_shared<SampleOptions>(SampleOptions::Init{.sample_size_worker = 2});
        so->sampling_method = QStringLiteral("TOP");
        WorksheetManager remote({.node = node_, .sample_options = so});
        WebsClientPtr client;
        auto eng = std::make_shared<EngConf>();
        if (dask)
            eng->eng_type = QVNEng::DASK;
        OPResult r;
        qvn_test::in_job([&] { r = wsm_node::load(remote, client, worker_csv(), eng); });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(remote.ws()->df()->row_count(), here);
        // Five on both engines, although the sample here has only 2 rows on Dask: the number must
        // come from the worker and not from the local frame.
        QCOMPARE(wsm_node::rows_at_worker(remote), std::optional<qint64>(5));

        qvn_test::in_job([&] {
            r = wsm_node::run_step_list_on_node(remote, client, {filter_step("col[id] > 1")});
        });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(wsm_node::rows_at_worker(remote), std::optional<qint64>(filtered));
        // The filter changed the count of rows held from 5 to 4, and neither number may overwrite
        // the limit of 2.
        if (dask)
            QCOMPARE(remote.ws()->sample_options->sample_size_worker, std::optional<qint64>(2));
        QVERIFY(api_manager_glbl().kill_process(node_, client->process_id()).success());
    }

    void engines_the_worker_lacks_data() {
        // The engine travels through the data table as a plain int and is cast back to
        // QVNEng::Value in the test.
        QTest::addColumn<int>("engine");
        QTest::newRow("spark") << int(QVNEng::SPARK);
        QTest::newRow("rapids") << int(QVNEng::RAPIDS);
    }
    void engines_the_worker_lacks() {
        QFETCH(int, engine);
        WorksheetManager remote({.node = node_});
        WebsClientPtr client;
        auto eng = std::make_shared<EngConf>();
        eng->eng_type = static_cast<QVNEng::Value>(engine);
        // The load is refused, yet it has to leave `client` set, since the process it names is
        // ended below.
        const OPResult r = wsm_node::load(remote, client, worker_csv(), eng);
        QVERIFY(!r.success());
        QCOMPARE(
            r.details,
            QStringLiteral("Engine %1 is not available on this Worker").arg(eng->eng_type->name()));
        QVERIFY(api_manager_glbl().kill_process(node_, client->process_id()).success());
    }

    void a_failed_step_leaves_the_sample() {
        WorksheetManager remote({.node = node_});
        WebsClientPtr client;
        qvn_test::in_job([&] { QVERIFY(wsm_node::load(remote, client, worker_csv()).success()); });
        // Keeps the frame object itself. The comparison after the failed step is between pointers,
        // so the worksheet must still hold this very frame and not an equal copy.
        const DataFramePtr before = remote.ws()->df();
        const OPResult r = wsm_node::run_step_list_on_node(
            remote, client,
            {make_step(StepType::RUN_FILTER,
                       {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[missing] > 2")}})});
        QVERIFY(!r.success());
        QCOMPARE(remote.ws()->df(), before);
        QCOMPARE(remote.ws()->step_list().size(), 1);
        QVERIFY(api_manager_glbl().kill_process(node_, client->process_id()).success());
    }

    // A held step (from someone else's file) never reaches the worker; the process still has
    // the worksheet as it was.
    void held_steps_are_not_sent() {
        WorksheetManager remote({.node = node_});
        qvn_test::in_job([&] { QVERIFY(remote.load(worker_csv()).success()); });
        const DataFramePtr before = remote.ws()->df();
        StepPtr sort = make_step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"price"}},
                                                  {StepParam::ASCENDING_LIST, QVariantList{true}}});
        // Only this flag differs between the two runs below, so the refusal of the first can come
        // from nothing else in the step.
        sort->held = true;
        // The refusal has to say "held" and leave both the frame object and the step list alone.
        OPResult r = remote.run_step_list_on_node({sort});
        QVERIFY(!r.success());
        QVERIFY(r.details.contains("held"));
        QCOMPARE(remote.ws()->df(), before);
        QCOMPARE(remote.ws()->step_list().size(), 1);
        // The same step object, released, now runs and becomes the second step after the load.
        sort->held = false;
        r = remote.run_step_list_on_node({sort});
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(remote.ws()->step_list().size(), 2);
        QVERIFY(
            api_manager_glbl().kill_process(node_, remote.webs_client()->process_id()).success());
    }

    // Through the worksheet manager's own members, as the worksheet page calls them.
    void profile_and_save_on_the_worker() {
        WorksheetManager remote({.node = node_});
        qvn_test::in_job([&] { QVERIFY(remote.load(worker_csv()).success()); });
        // The manager opened this channel during its own load; the copy is kept for ending the
        // process at the end.
        const WebsClientPtr client = remote.webs_client();
        QVERIFY(client);
        // The profile page is stored as this id plus ".html", so the braces of the usual form are
        // left out.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The title carries a tag on purpose: in the page it must appear escaped, as "Sales
        // &lt;b&gt;", and not as markup.
        OPResult r =
            remote.create_profile(nullptr, {.profile_uuid = uuid, .profile_title = "Sales <b>"});
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QFile page(worker_.home() + QStringLiteral("/.quorvan/profiles/") + uuid +
                   QStringLiteral(".html"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QByteArray html = page.readAll();
        QVERIFY(html.contains("Sales &lt;b&gt;"));

        auto target = std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH +
                                                           QStringLiteral("/sales.qvn"));
        r = remote.save_ws(target, true);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        // The worker runs on this computer, so the saved file can be read straight from its home.
        // Its "current" frame must equal the sample held here, which has all 5 rows.
        const WsFile::Content saved = WsFile::read(worker_.home() + QStringLiteral("/sales.qvn"));
        QVERIFY(same_frame(saved.frames.value(QStringLiteral("current")), remote.ws()->df()));

        // An absolute path outside the home must be refused with the message checked below, and no
        // file may be left there.
        auto outside = std::make_shared<WorkerFileConnConf>(QStringLiteral("/tmp/escape.qvn"));
        r = remote.save_ws(outside, true);
        QVERIFY(!r.success());
        QVERIFY(QString(r.msg + r.details).contains("Path is outside the Worker's home folder"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/escape.qvn")));
        QVERIFY(api_manager_glbl().kill_process(node_, client->process_id()).success());
    }

    // A worker service that dies under a running request: the request fails as a transport
    // failure and the engine process it served ends too.
    void worker_dying_during_a_request() {
        // A worker of its own, since this one is killed and the shared one has to live on for the
        // other slots.
        qvn_test::WorkerRun doomed(QStringLiteral("w-doomed"));
        const QString started = doomed.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const CloudNodePtr node = doomed.make_node(QStringLiteral("alice"));
        CreateProcessResult p = api_manager_glbl().create_process(node);
        QVERIFY(p.webs_client);
        qint64 os_pid = 0;
        // This fresh worker runs just the one process created above, so the loop needs no match on
        // process_id.
        ResponsePtr stat = api_manager_glbl().get_response(node, 0, SystemStatRequest());
        for (const ProcessStat& s :
             std::dynamic_pointer_cast<SystemStatResponse>(stat)->system_stat.processes)
            os_pid = s.os_pid;
        QVERIFY(os_pid > 0);
        WebsClientPtr client = p.webs_client;
        QFile script(doomed.home() + QStringLiteral("/sleep.sh"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Far longer than the test takes, so the request cannot finish by itself before the
        // service dies.
        script.write("sleep 120\n");
        script.close();
        // get_op_result blocks until there is an answer, so it runs on another thread while this
        // one kills the service.
        auto pending = std::async(std::launch::async, [client] {
            RunScriptRequest slow;
            slow.script_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/sleep.sh");
            return api_manager_glbl().get_op_result(client, slow);
        });
        QThread::msleep(300);
        // A kill leaves the service no chance to answer or to end its children, so the engine
        // process has to notice the loss itself.
        QVERIFY(doomed.kill_service());
        const OPResult lost = pending.get();
        QVERIFY(ApiManager::is_webs_error(lost));
        QVERIFY2(lost.details.startsWith("WebSocketConnectionClosedException"),
                 qPrintable(lost.details));
        QVERIFY(qvn_test::WorkerRun::gone_within(os_pid, 10000));
        api_manager_glbl().webs_client_manager().flush(node->uuid());
    }

    // A worker that stops answering without closing anything (a frozen host): the missing
    // pongs fail the pending request as a transport failure. Takes the dead-connection bound.
    void frozen_worker_fails_pending_requests() {
        qvn_test::WorkerRun frozen(QStringLiteral("w-frozen"));
        const QString started = frozen.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const CloudNodePtr node = frozen.make_node(QStringLiteral("alice"));
        auto [r, client] = WebsClient::open(node, 0);
        QVERIFY2(client, qPrintable(r.details));
        // A stopped process keeps its sockets open, so no close reaches the client and silence is
        // the only sign it gets.
        QVERIFY(::kill(static_cast<pid_t>(frozen.service_pid()), SIGSTOP) == 0);
        // Blocks until the client gives the connection up. SIGCONT follows before any check,
        // because a failed check leaves the slot and a stopped process acts on the SIGTERM of
        // stop() only once it continues.
        const OPResult lost = api_manager_glbl().get_op_result(client, HeartBeatRequest());
        ::kill(static_cast<pid_t>(frozen.service_pid()), SIGCONT);
        QVERIFY(ApiManager::is_webs_error(lost));
        QVERIFY2(lost.details.contains("stopped answering"), qPrintable(lost.details));
        QVERIFY(frozen.stop());
    }

    void a_cancelled_step_leaves_the_worksheet_as_it_was_data() {
        // Python code appended to the line that creates the marker file. In the regular expression
        // each further 'a' about doubles the time, so the count of 29 decides how long the call
        // holds out.
        QTest::addColumn<QString>("work");
        // True when the cancel can only work by ending the engine process. The test then expects a
        // closed channel and a new process; with false the channel and the process id stay.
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
        // Kept to tell later whether the worksheet is still in the same process or was taken up by
        // a new one.
        const int first_process = client->process_id();
        // Listed as ready, as a worker the desktop takes a worksheet up on is.
        cloud_manager_glbl().put_node(node_);
        // A fresh name for each run, so a marker left in the shared home by an earlier row cannot
        // end the wait too soon.
        const QString marker =
            QStringLiteral("running-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // arg() fills in only the first line, before `work` is added, so a percent sign in `work`
        // would be left as it is.
        const StepPtr slow = code_step(
            QStringLiteral("open('%1/%2', 'w').close()\n").arg(worker_.home(), marker) + work);
        // The task uses `remote` by reference, so this thread leaves it alone until get() returns.
        // Should a check fail before that, the future, declared after `remote`, is destroyed first
        // and waits for the task.
        auto running = std::async(std::launch::async, [&remote, client, slow] {
            return wsm_node::run_step_list_on_node(remote, client, {slow});
        });
        // Once the file exists the step is running on the worker, and the cancel cannot come
        // before it.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(worker_.home() + QLatin1Char('/') + marker),
                                 60000);
        QVERIFY(wsm_node::cancel_waiting(client));
        r = running.get();
        // A cancelled step counts as an error and is told apart by its message;
        // cancel_ended_process reads from the same result whether the process had to go.
        QCOMPARE(r.msg, QStringLiteral("Cancelled"));
        QVERIFY(r.error());
        QCOMPARE(wsm_node::cancel_ended_process(r), process_ended);
        // This computer's copy is as before the step.
        QCOMPARE(remote.ws()->step_list().size(), 1);
        QCOMPARE(remote.ws()->df()->row_count(), 5);

        if (process_ended) {
            // The channel may close somewhat later than the cancelled answer arrives, so this
            // waits before the worksheet is taken up again.
            QTRY_VERIFY_WITH_TIMEOUT(!client->is_open(), 30000);
            wsm_node::TakeUp up = wsm_node::take_up_worker(remote, client);
            QVERIFY2(up.op_result.success(), qPrintable(up.op_result.msg + up.op_result.details));
            QVERIFY(up.taken_up);
            // A different id shows that a new process holds the worksheet, and not the one that
            // was stuck.
            QVERIFY(client->process_id() != first_process);
        } else {
            QVERIFY(client->is_open());
            QCOMPARE(client->process_id(), first_process);
        }
        // The worker's copy is as before the step, and free.
        std::shared_ptr<GetWSStateResponse> state = worker_state(client);
        // Asked of the worker itself, since the counts above only speak for the local copy. The
        // single step is the load.
        QVERIFY(state && state->op_result->success());
        QCOMPARE(state->busy, false);
        QCOMPARE(state->step_dict_list.size(), 1);

        // The next step runs on the worksheet as it was.
        r = wsm_node::run_step_list_on_node(remote, client,
                                            {filter_step(QStringLiteral("col[id] > 2"))});
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(remote.ws()->step_list().size(), 2);
        // Rows 3, 4 and 5 of the original five, so the cancelled step left no trace in the data.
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
        // One column and two rows, unlike sales.csv, so the shape of the frame fetched at the end
        // tells which file the process holds.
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
        // Sent only after the marker shows the step running, so the reload is the request that has
        // to queue.
        LoadWSRequest reload;
        reload.conn_conf = std::make_shared<WorkerFileConnConf>(
            CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/other.csv"));
        auto reloading = std::async(std::launch::async, [client, reload] {
            return api_manager_glbl().get_op_result(client, reload);
        });
        // Two waiting requests are the running step and the reload. A cancel sent earlier could
        // miss the reload.
        QTRY_COMPARE_WITH_TIMEOUT(client->requests_waiting(), 2, 60000);
        // One call has to cancel both requests, and both futures below must come back as
        // "Cancelled".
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
        // The limit of 100 is above the 5 rows, so the sample is the whole frame.
        GetDFRequest sample;
        sample.sample_size_app = 100;
        // Fetched from the worker, because the local worksheet would not show a reload that had
        // run there after all.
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
        // Sent as a raw call, since cancel_waiting takes no ids. An unknown id and an empty one
        // must both be accepted and match nothing, hence success with 0 running and 0 queued.
        const WebsClient::Answer answer = client->call(
            QStringLiteral("CancelRequest"),
            {{"request_ids", QJsonArray{QStringLiteral("no-such-request"), QString()}}});
        QVERIFY2(answer.op_result.success(), qPrintable(answer.op_result.msg));
        QCOMPARE(answer.body.value(QStringLiteral("running")).toInt(), 0);
        QCOMPARE(answer.body.value(QStringLiteral("queued")).toInt(), 0);
        // The process still takes work after the cancel that matched nothing: the filter leaves 3
        // rows.
        r = wsm_node::run_step_list_on_node(remote, client,
                                            {filter_step(QStringLiteral("col[id] > 2"))});
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(remote.ws()->df()->row_count(), 3);
        // Nothing waits on this channel now: there is nothing to cancel.
        QVERIFY(!wsm_node::cancel_waiting(client));
        client->close();
    }
    void without_a_worker_each_road_says_so() {
        // Neither a node nor a client is set, so each call has to return a failed result instead
        // of using the null client. The empty step list must fail as well and not pass as nothing
        // to do.
        WorksheetManager wsm;
        WebsClientPtr none;
        QVERIFY(!wsm_node::load(wsm, none, worker_csv()).success());
        QVERIFY(!wsm_node::run_step_list_on_node(wsm, none, {}).success());
        QVERIFY(!wsm_node::create_profile(wsm, none).success());
        QVERIFY(!wsm_node::save_ws(wsm, none, worker_csv()).success());
    }
};

QVN_TEST_CORE_MAIN(TestWorkerWsmNode)
#include "test_worker_wsm_node.moc"
