// SPDX-License-Identifier: GPL-3.0-or-later
// Deployed workflows run at the region: a workflow folder made by the worker's own generator is
// deployed through the desktop's deployment manager, then run by the admin command or by its
// schedule, and its runs are read back from the workflow catalogue.
#include "region/region_store.h"
#include "region/region_workflow_runs.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/workflow_dply_mgr.h"
#include "sdk/core/cron_schedule.h"
#include "support/region_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <csignal>

using namespace quorvancore;

namespace {

// The folder of Python modules sits beside the test binary. write_workflow puts it on PYTHONPATH,
// without which the child's import of quorvancore.worker_handlers would not resolve.
QString python_path() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/python");
}

// An absolute path beside the test binary, handed to the RegionWorkflowRuns objects that tests
// build in this process, so starting a worker does not hang on the current folder.
QString worker_program() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvan-worker");
}

// What a process is, for a failure's message: its name, state, parent and ids.
QByteArray described(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    QByteArray out = "process " + QByteArray::number(pid);
    if (!status.open(QIODevice::ReadOnly))
        return out + " is gone";
    // State tells a zombie from a live process. NSpid lists the id in each nested pid namespace,
    // the outermost first, so a sandboxed task shows both the id the test polls and the one it has
    // inside.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Name:") || line.startsWith("State:") || line.startsWith("PPid:") ||
            line.startsWith("NSpid:") || line.startsWith("NSpgid:") || line.startsWith("NSsid:"))
            out += "; " + line.simplified();
    QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // The kernel parts the arguments with zero bytes, which would end the text early in a C-string
    // message, so they become spaces. 200 bytes are enough to recognise the program.
    if (cmd.open(QIODevice::ReadOnly))
        out += "; cmdline " + cmd.readAll().replace('\0', ' ').left(200);
    return out;
}

// A task that leaves a "task.pid" file in the run's home and holds it open while it waits to
// be ended. Its own id there is the sandbox's, so the test finds it by the open file.
const QByteArray WAITING_TASK = "import os, time\n"
                                "held = open(os.path.join(os.environ['HOME'], 'task.pid'), 'w')\n"
                                "held.write(str(os.getpid()))\n"
                                "held.flush()\n"
                                "time.sleep(300)\n";

// The id of the process that holds a "task.pid" file under `folder` open; 0 until one does.
qint64 task_pid(const QString& folder) {
    // The search runs in two steps: first the paths of the pid files under the folder, then a walk
    // over the open files of the processes in /proc until one of them points at such a path.
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("task.pid")}, QDir::Files,
                    QDirIterator::Subdirectories);
    // The links in /proc name resolved paths, so the files are compared in canonical form. A
    // folder reached through a symbolic link would otherwise match nothing.
    while (it.hasNext())
        files << QFileInfo(it.next()).canonicalFilePath();
    // The callers poll this function while a worker is still starting. Until a file exists there
    // is nothing to look for, and the costly walk over /proc is spared.
    if (files.isEmpty())
        return 0;
    // Processes are the entries of /proc with a number for a name; others, such as "sys" or "net",
    // fail the conversion and are passed over.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        // The entries are links, and those to pipes and sockets have no file behind them;
        // QDir::System lists such links too. A process that ended meanwhile, or whose folder may
        // not be read, gives an empty list and is passed over.
        for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System)) {
            if (files.contains(fd.symLinkTarget()))
                return pid;
        }
    }
    return 0;
}

// Task scripts: each prints that it ran and leaves a mark in the run's home, which later
// tasks of the same run see; `report` insists that both earlier marks are there.
QByteArray task_code(const QString& name, const QString& failing) {
    // The failing task prints "starting" and not "ran", and leaves no mark. The text of its
    // ValueError is what the tests later look for in the run's reason, for example "the stock file
    // is missing".
    if (name == failing)
        return "print('" + name.toUtf8() + " starting')\nraise ValueError('the " + name.toUtf8() +
               " file is missing')\n";
    // The marks work because the tasks of one run share a HOME. If report started too early it
    // would exit with its own message, so a wrong order fails the run itself and not just the
    // check of the log.
    QByteArray code = "import os\n";
    if (name == QLatin1String("report"))
        code += "for mark in ('sales', 'stock'):\n"
                "    if not os.path.exists(os.path.join(os.environ['HOME'], mark + '.done')):\n"
                "        raise SystemExit('report ran before ' + mark)\n";
    code += "open(os.path.join(os.environ['HOME'], '" + name.toUtf8() +
            ".done'), 'w').close()\nprint('" + name.toUtf8() + " ran')\n";
    return code;
}

// Writes the tasks and the workflow file the worker's generator makes for `flow`.
bool write_workflow(const QString& folder, const QString& key, const QString& flow,
                    const QStringList& tasks, const QString& failing = {},
                    const QString& schedule = {}, std::optional<double> start_ts = {}) {
    // The scripts are written before the generator runs. Callers that want other task code replace
    // or extend the file after this function returns, since a later call would overwrite it.
    for (const QString& t : tasks) {
        QFile f(folder + QLatin1Char('/') + t + QStringLiteral(".py"));
        if (!f.open(QIODevice::WriteOnly) || f.write(task_code(t, failing)) < 0)
            return false;
    }
    // The workflow file comes from the worker's real generator, run in a Python child, so these
    // tests also cover the region reading what the generator writes. The five arguments travel as
    // one JSON text in argv[1], which spares quoting inside the Python code.
    QProcess py;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONPATH"), python_path());
    py.setProcessEnvironment(env);
    // A missing schedule or start date is passed as JSON null, which Python sees as None. A start
    // of 0.0 still counts as given, because the optional is tested and not its number.
    const QJsonArray names = QJsonArray::fromStringList(tasks);
    py.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import json, sys\n"
                        "from quorvancore.worker_handlers import workflow_code\n"
                        "a = json.loads(sys.argv[1])\n"
                        "sys.stdout.write(workflow_code(a[0], a[1], a[2], a[3], a[4]))\n"),
         QString::fromUtf8(QJsonDocument(QJsonArray{key, flow, names,
                                                    start_ts ? QJsonValue(*start_ts) : QJsonValue(),
                                                    schedule.isEmpty() ? QJsonValue() : schedule})
                               .toJson(QJsonDocument::Compact))});
    // False comes back both when Python could not be started and when it took more than a minute.
    // The child's error text goes to the test log, as callers learn nothing but true or false.
    if (!py.waitForFinished(60000) || py.exitCode() != 0) {
        qWarning() << py.readAllStandardError();
        return false;
    }
    // The file is named after the key, as in "daily_sales_workflow.py". Writing zero bytes counts
    // as failure, so a generator that exits well but prints nothing is caught here and not at the
    // deployment.
    QFile f(folder + QLatin1Char('/') + key + QStringLiteral("_workflow.py"));
    return f.open(QIODevice::WriteOnly) && f.write(py.readAllStandardOutput()) > 0;
}

// The answer to one request. The status stays 0 when no HTTP answer came at all, such as on a
// refused connection, and a body that is not JSON gives a null document, whose lookups yield empty
// values.
struct Reply {
    int status = 0;
    QByteArray body;
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

// Sends one request and blocks until it has ended, well or not. A method is passed as text so that
// one function serves GET and POST, and without a token no Authorization header is sent.
Reply http(const QString& method, const QString& url, const QByteArray& body = {},
           const QByteArray& token = {}) {
    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply* reply = nam.sendCustomRequest(request, method.toLatin1(), body);
    // The reply's finished signal comes out of the event loop, so connecting after the request was
    // sent misses nothing. The loop also keeps this thread's other Qt objects working during the
    // wait.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Status and body are copied out while the reply lives; it belongs to the local network
    // manager and does not outlast this function.
    Reply out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return out;
}

// Logs in over HTTP and returns the bearer token the other requests carry. A refused login has no
// "access_token" field and so gives an empty token, which initTestCase checks for.
QByteArray access_token(const qvn_test::RegionFixture& fixture) {
    const Reply login =
        http(QStringLiteral("POST"), fixture.host_url() + QStringLiteral("/api/v1/auth/login"),
             QJsonDocument(QJsonObject{{"email", qvn_test::RegionFixture::PLAIN_EMAIL},
                                       {"password", qvn_test::RegionFixture::PASSWORD}})
                 .toJson());
    return login.json().object().value("access_token").toString().toLatin1();
}

// The positions of each text in `log`, -1 for one that is missing.
QList<qsizetype> positions(const QString& log, const QStringList& texts) {
    // The result keeps the order of `texts`, so entry i belongs to text i and callers can compare
    // places directly. It is the first occurrence that counts when a text appears more than once.
    QList<qsizetype> out;
    for (const QString& t : texts)
        out << log.indexOf(t);
    return out;
}

// The console's workflow page for `search`: its body and its Refresh header.
struct Page {
    QByteArray body;
    // Seconds until the browser loads the page again, then the address, as in "30;
    // url=/workflows/wf-main/home?search=page_".
    QByteArray refresh;
};

} // namespace

// The tests share one region and its data folder, and deployments stay there from one test to the
// next. Each test therefore uses workflow keys of its own: a reused key would bring along older
// runs and upset the counts. Runs are started by the admin command, or by a RegionWorkflowRuns
// built in the test on the same folder when its signals or clock must be watched; results are then
// read over HTTP or from that object.
class TestRegionWorkflowRuns : public QObject {
    Q_OBJECT

    qvn_test::RegionFixture region_;
    // Sent with the catalogue requests and used to open console sessions. It is fetched again
    // after the schedule test, which stops and restarts the region.
    QByteArray token_;

    // Generates a workflow and deploys it as "ana/" plus the key. A failed QVERIFY in a helper
    // returns from the helper alone, so the calling test goes on and fails at its next check.
    void deploy(const QString& key, const QString& flow, const QStringList& tasks,
                const QString& failing = {}, const QString& schedule = {},
                std::optional<double> start_ts = {}) {
        // The folder is deleted when this function returns, so later runs depend on what the
        // deployment took from it and not on these files.
        QTemporaryDir files;
        QVERIFY(write_workflow(files.path(), key, flow, tasks, failing, schedule, start_ts));
        auto mgr = WorkflowDeployMgrFactory::create_with_console_client(
            std::make_shared<K8sConsoleClient>(qvn_test::logged_in_region(region_)));
        const OPResult ok = mgr->deploy_workflow(QStringLiteral("wf-main"),
                                                 QStringLiteral("ana/") + key, files.path());
        QVERIFY2(ok.success(), qPrintable(ok.msg));
    }

    // Deploys `key` with one task that waits until it is ended.
    void deploy_waiting(const QString& key) {
        // The workflow is generated first and its sales.py replaced afterwards. The other way
        // round, write_workflow would put the ordinary printing task back, and the run would end
        // before a test could stop it.
        QTemporaryDir files;
        QVERIFY(write_workflow(files.path(), key, "sales", {"sales"}));
        QFile sales(files.filePath("sales.py"));
        QVERIFY(sales.open(QIODevice::WriteOnly));
        sales.write(WAITING_TASK);
        // QFile buffers its writes, so the file must be closed before the deployment reads it;
        // otherwise an empty or partial task could be deployed.
        sales.close();
        auto mgr = WorkflowDeployMgrFactory::create_with_console_client(
            std::make_shared<K8sConsoleClient>(qvn_test::logged_in_region(region_)));
        QVERIFY(mgr->deploy_workflow("wf-main", "ana/" + key, files.path()).success());
    }

    // The page is opened with a session cookie, not with the bearer token, so the token is first
    // traded for a console session. `search` goes into the address as it stands and must need no
    // escaping.
    Page workflow_page(const QString& search) {
        const Reply session =
            http(QStringLiteral("POST"),
                 region_.host_url() + QStringLiteral("/api/v1/console/session"), "{}", token_);
        QNetworkAccessManager nam;
        QNetworkRequest request(
            QUrl(region_.host_url() + QStringLiteral("/workflows/wf-main/home?search=") + search));
        request.setRawHeader(
            "Cookie",
            "qvn_console_session=" +
                session.json().object().value("qvn_console_session").toString().toLatin1());
        QNetworkReply* reply = nam.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        Page out{reply->readAll(), reply->rawHeader("Refresh")};
        reply->deleteLater();
        return out;
    }

    // Asks the region afresh on each call, so it sees runs that another process has just recorded.
    // A key that is not listed gives an empty object, and the caller's comparison then fails on
    // the missing field.
    QJsonObject catalogue_entry(const QString& key) {
        const Reply dags =
            http(QStringLiteral("GET"),
                 region_.host_url() + QStringLiteral("/api/v1/workflow-services/wf-main/dags"), {},
                 token_);
        for (const QJsonValue& v : dags.json().array())
            if (v.toObject().value("dag_id").toString() == key)
                return v.toObject();
        return {};
    }

private slots:
    // Qt Test skips the test functions when this one fails, so they may rely on a running region
    // and a token that is not empty.
    void initTestCase() {
        QVERIFY(region_.start());
        token_ = access_token(region_);
        QVERIFY(!token_.isEmpty());
    }

    void run_now_runs_stages_in_order_data() {
        // The rows differ in key because each deploys a workflow and reads its last run. `flow` is
        // the generator's notation: >> puts one step after another, and brackets group tasks that
        // do not wait for each other.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QStringList>("ran");
        QTest::addColumn<QStringList>("never_ran");
        const QStringList all{"sales", "stock", "report"};
        QTest::newRow("two stages succeed")
            << "daily_sales"
            << "[sales, stock] >> report" << QString() << all << QStringList();
        QTest::newRow("first stage's second task fails")
            << "stock_first_stage"
            << "[sales, stock] >> report"
            << "stock" << QStringList{"sales"} << QStringList{"stock ran", "report"};
        QTest::newRow("middle stage fails")
            << "stock_middle"
            << "sales >> stock >> report"
            << "stock" << QStringList{"sales"} << QStringList{"stock ran", "report"};
        QTest::newRow("first task fails")
            << "sales_first"
            << "sales >> [stock, report]"
            << "sales" << QStringList() << QStringList{"stock", "report"};
    }

    // The admin command runs each stage after the one before; a failed task fails the run
    // with its reason and no later task starts. The catalogue shows the run and its log.
    void run_now_runs_stages_in_order() {
        QFETCH(QString, key);
        QFETCH(QString, flow);
        QFETCH(QString, failing);
        QFETCH(QStringList, ran);
        QFETCH(QStringList, never_ran);
        deploy(key, flow, {"sales", "stock", "report"}, failing);

        QByteArray out;
        // The command works on the data folder of the region that is still running, in a process
        // of its own. The checks that follow go over HTTP, so they also show that the region sees
        // runs it did not start itself.
        const int code = qvn_test::RegionFixture::admin(
            region_.data_dir(), {QStringLiteral("workflow"), QStringLiteral("run-now"), key}, &out);
        const QString status = failing.isEmpty() ? "succeeded" : "failed";
        QVERIFY2(out.contains(QByteArray(QByteArray("status=") + status.toLatin1())),
                 out.constData());
        // A script calling the command can tell from the exit code how the run ended: 0 for
        // success, 1 for a failed run.
        QCOMPARE(code, failing.isEmpty() ? 0 : 1);

        const QJsonObject entry = catalogue_entry(key);
        const QJsonObject last = entry.value("last_run").toObject();
        QCOMPARE(last.value("status").toString(), status);
        QCOMPARE(last.value("trigger").toString(), QStringLiteral("run-now"));
        // The console's workflow page names the last run's status beside the workflow.
        const QByteArray page_text = workflow_page(key).body;
        QVERIFY2(page_text.contains(
                     QByteArray(QByteArray("<span class=\"run-status\">") + status.toLatin1())),
                 page_text.constData());

        const Reply runs =
            http(QStringLiteral("GET"),
                 region_.host_url() + QStringLiteral("/api/v1/workflow-services/wf-main/dags/") +
                     key + QStringLiteral("/runs"),
                 {}, token_);
        QCOMPARE(runs.status, 200);
        const QJsonObject run = runs.json().array().first().toObject();
        // The runs are listed newest first, so the first entry must be the very run that the
        // catalogue calls the last one.
        QCOMPARE(run.value("run_id"), last.value("run_id"));
        const QString log = run.value("log").toString();
        QStringList marks;
        for (const QString& t : ran)
            marks << t + QStringLiteral(" ran");
        // Place i belongs to mark i. In the row where report ran, the marks are sales, stock,
        // report, so last() is report's place and 0 and 1 are those of the stage before it. When
        // the first task fails, `ran` is empty and nothing is indexed.
        const QList<qsizetype> at = positions(log, marks);
        for (qsizetype i = 0; i < at.size(); ++i)
            QVERIFY2(at[i] >= 0, qPrintable(marks[i] + QStringLiteral(" missing in:\n") + log));
        // The later stage starts only after the whole stage before it.
        if (ran.contains(QStringLiteral("report")))
            QVERIFY2(at.last() > at[0] && at.last() > at[1], qPrintable(log));
        for (const QString& t : never_ran)
            QVERIFY2(!log.contains(t + QStringLiteral(" ran")) &&
                         !log.contains(QStringLiteral("] ") + t + QStringLiteral(": started")),
                     qPrintable(log));
        if (failing.isEmpty()) {
            QCOMPARE(run.value("reason").toString(), QString());
        } else {
            // The reason joins the failed task's name with the last line of its traceback, so a
            // user learns the cause without opening the log. The catalogue and the command's own
            // output must give the same text.
            const QString reason = run.value("reason").toString();
            QVERIFY2(reason.startsWith(QStringLiteral("Task ") + failing + " failed"),
                     qPrintable(reason));
            QVERIFY2(
                reason.contains(QStringLiteral("ValueError: the ") + failing + " file is missing"),
                qPrintable(reason));
            QVERIFY(out.contains(QByteArray(QByteArray("reason=") + reason.toUtf8())));
        }
    }

    // A key that names no workflow, or names one of two users, fails clearly.
    void run_now_refuses_unknown_or_shared_keys() {
        QByteArray out;
        QCOMPARE(qvn_test::RegionFixture::admin(
                     region_.data_dir(),
                     {QStringLiteral("workflow"), QStringLiteral("run-now"), "no_such_flow"}, &out),
                 1);
        QVERIFY2(out.contains("No workflow no_such_flow is deployed"), out.constData());
        // A command without its key is a usage error with code 2, apart from code 1 for a
        // well-formed command that names no deployed workflow.
        QCOMPARE(
            qvn_test::RegionFixture::admin(
                region_.data_dir(), {QStringLiteral("workflow"), QStringLiteral("run-now")}, &out),
            2);
    }

    // A task that prints more than the log keeps leaves a log cut at its bound, said so, and
    // the run's outcome is kept whole.
    void long_output_is_cut_with_a_note() {
        QTemporaryDir files;
        QVERIFY(write_workflow(files.path(), "chatty", "sales", {"sales"}));
        QFile task(files.filePath("sales.py"));
        QVERIFY(task.open(QIODevice::WriteOnly));
        // Each line is 6 characters of number and space, 44 of filling and a newline, 51 bytes;
        // 30000 of them make 1,530,000 bytes. That total has to stay above MAX_LOG_BYTES, or the
        // log would not be cut and this test would fail.
        task.write("import sys\nfor i in range(30000):\n    print('%05d ' % i + 'x' * 44)\n"
                   "sys.exit(3)\n");
        task.close();
        auto mgr = WorkflowDeployMgrFactory::create_with_console_client(
            std::make_shared<K8sConsoleClient>(qvn_test::logged_in_region(region_)));
        QVERIFY(mgr->deploy_workflow("wf-main", "ana/chatty", files.path()).success());
        QByteArray out;
        // This key is given with its user, "ana/chatty"; other tests give the bare key, and the
        // command takes both forms.
        QCOMPARE(qvn_test::RegionFixture::admin(region_.data_dir(),
                                                {"workflow", "run-now", "ana/chatty"}, &out),
                 1);
        const Reply runs =
            http("GET", region_.host_url() + "/api/v1/workflow-services/wf-main/dags/chatty/runs",
                 {}, token_);
        const QJsonObject run = runs.json().array().first().toObject();
        const QString log = run.value("log").toString();
        // The log keeps its beginning: the worker's and the stage's lines come first and then the
        // first printed line, number 00000. What is dropped is the end.
        QVERIFY2(
            log.contains(QRegularExpression(
                "^\\[worker\\] process [0-9]+ started\n\\[stage 1/1\\] sales: started\n00000 ")),
            qPrintable(log.left(200)));
        QVERIFY(log.endsWith("[The log ends here: it reached its bound]\n"));
        // The closing note is added after the bound is reached, and the 100 characters more leave
        // room for it. The text is plain ASCII here, so characters and bytes count alike.
        QVERIFY(log.size() <= RegionWorkflowRuns::MAX_LOG_BYTES + 100);
        QVERIFY(log.count("The log ends here") == 1);
        // 29999 is the number of the last line printed, far behind the place where the log was
        // cut. The reason must therefore be drawn from the end of the task's output and not from
        // the stored log.
        QVERIFY2(
            run.value("reason").toString().startsWith("Task sales failed (exit code 3): 29999 "),
            qPrintable(run.value("reason").toString()));
    }

    // The schedule fires once per due minute from the start date on, each firing a run of
    // its own; the region's clock is the one the test hands to `tick`.
    void schedule_fires_each_due_minute() {
        // The start dates and ticks below derive from this one reading, so a minute that turns
        // during the test cannot shift them against each other.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        deploy(QStringLiteral("minutely"), QStringLiteral("[sales, stock] >> report"),
               {"sales", "stock", "report"}, {}, QStringLiteral("* * * * *"),
               double(now.addDays(-1).toSecsSinceEpoch()));
        deploy(QStringLiteral("later"), QStringLiteral("sales"), {"sales"}, {},
               QStringLiteral("* * * * *"), double(now.addDays(2).toSecsSinceEpoch()));
        QCOMPARE(catalogue_entry("minutely").value("schedule").toString(),
                 QStringLiteral("* * * * *"));
        // The region has to stop before the test plays its clock. Two schedulers on one data
        // folder could both fire the same workflow and spoil the counts.
        region_.stop();

        RegionStore store(region_.data_dir());
        RegionWorkflowRuns runs(store, worker_program(), nullptr);
        const qint64 minutely = runs.find_deployment(QStringLiteral("ana/minutely"));
        const qint64 later = runs.find_deployment(QStringLiteral("later"));
        // The running region may already have fired "minutely" between its deployment and the
        // stop, so the counts below are taken relative to this number. "later" starts in two days
        // and must have no run at all.
        const qsizetype before = runs.runs(minutely).size();
        QCOMPARE(runs.runs(later).size(), 0);
        QSignalSpy finished(&runs, &RegionWorkflowRuns::run_finished);

        // The start of a minute two minutes on: later than any check the region made.
        const QDateTime first =
            QDateTime::fromSecsSinceEpoch((now.toSecsSinceEpoch() / 60 + 2) * 60, QTimeZone::utc());
        // If `now` is 12:00:37, the division drops the seconds and the sum gives 12:02:00. The
        // tick is thus exactly on a minute and ahead of the real clock, so that minute cannot have
        // been fired before.
        runs.tick(first);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("succeeded"));
        QJsonArray listed = runs.runs(minutely);
        QCOMPARE(listed.size(), before + 1);
        const QJsonObject run = listed.first().toObject();
        QCOMPARE(run.value("trigger").toString(), QStringLiteral("scheduled"));
        // The run records the minute it was due, not the moment it began.
        QCOMPARE(run.value("scheduled_for").toInteger(), first.toSecsSinceEpoch());
        QVERIFY(run.value("log").toString().contains("report ran"));

        // The same minute again fires nothing; the next minute fires again.
        runs.tick(first.addSecs(20));
        // 12:02:20 lies in the minute already fired, so a clock that ticks several times a minute
        // starts no second run. The tick at 12:03:00 is a new minute and does.
        QCOMPARE(runs.runs(minutely).size(), before + 1);
        runs.tick(first.addSecs(60));
        QVERIFY(finished.wait(60000));
        QCOMPARE(runs.runs(minutely).size(), before + 2);
        // Before its start date a workflow never runs.
        QCOMPARE(runs.runs(later).size(), 0);
        // Later tests need the region again, and the token is renewed with it.
        QVERIFY(region_.start());
        token_ = access_token(region_);
    }

    void worker_process_ends_once_data() {
        // `road` picks how the run comes to its end: by itself, by a failing task, by abort_run,
        // or by killing the worker from outside. `reason` is compared as the beginning of the
        // recorded reason.
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("tasks succeed") << "succeed"
                                       << "succeeded" << QString();
        QTest::newRow("a task fails") << "fail"
                                      << "failed"
                                      << "Task sales failed (exit code 4)";
        QTest::newRow("the run is stopped") << "stop"
                                            << "failed"
                                            << "Stopped by the test";
        QTest::newRow("the worker dies") << "kill"
                                         << "failed"
                                         << "The run's worker process ended during the run";
    }

    // Each run starts one worker process, which runs its tasks and ends exactly once however
    // the run ends; a task still going when the run ends goes with it.
    void worker_process_ends_once() {
        QFETCH(QString, road);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        const QString key = QStringLiteral("roads_") + road;
        QTemporaryDir files;
        QVERIFY(write_workflow(files.path(), key, "sales >> stock", {"sales", "stock"}));
        QFile sales(files.filePath("sales.py"));
        QVERIFY(sales.open(QIODevice::WriteOnly));
        // Just the stop and kill roads use the waiting task, as they need a run that is surely
        // still going when the test steps in.
        if (road == QLatin1String("fail"))
            sales.write("raise SystemExit(4)\n");
        else if (road != QLatin1String("succeed"))
            sales.write(WAITING_TASK);
        else
            sales.write("print('sales ran')\n");
        sales.close();
        auto mgr = WorkflowDeployMgrFactory::create_with_console_client(
            std::make_shared<K8sConsoleClient>(qvn_test::logged_in_region(region_)));
        QVERIFY(mgr->deploy_workflow("wf-main", "ana/" + key, files.path()).success());

        // The runner is built in this process so that its signals can be counted. The region goes
        // on serving the same data folder beside it.
        RegionStore store(region_.data_dir());
        RegionWorkflowRuns runs(store, worker_program(), nullptr);
        // The spies are in place before the run starts, so that no early signal escapes the counts
        // below.
        QSignalSpy started(&runs, &RegionWorkflowRuns::worker_started);
        QSignalSpy ended(&runs, &RegionWorkflowRuns::worker_ended);
        QSignalSpy finished(&runs, &RegionWorkflowRuns::run_finished);
        const qint64 run_id =
            runs.start_run(runs.find_deployment("ana/" + key), QStringLiteral("run-now"));
        // wait() notices only signals sent after it is called. The worker's start must thus be
        // announced from the event loop, once start_run has returned, and not from within
        // start_run.
        QVERIFY(started.wait(60000));
        const qint64 worker = started.first().at(1).toLongLong();
        QVERIFY(qvn_test::os_pid_running(worker));
        qint64 task = 0;
        if (road == QLatin1String("stop") || road == QLatin1String("kill")) {
            // The macro runs the event loop between its tries, which the runner needs in order to
            // make progress in this same thread. The assignment keeps the id found by the
            // successful try for the checks further down.
            QTRY_VERIFY_WITH_TIMEOUT(
                (task = task_pid(store.data_dir() + QStringLiteral("/workflow-runs/") +
                                 QString::number(run_id))) > 0,
                60000);
            QVERIFY(qvn_test::os_pid_running(task));
            QVERIFY(finished.isEmpty());
            // abort_run tells the runner to end the run and gives the reason. SIGKILL goes to the
            // worker behind the runner's back, so the runner has to notice the death itself and
            // name the cause.
            if (road == QLatin1String("stop"))
                QVERIFY(runs.abort_run(run_id, QStringLiteral("Stopped by the test")));
            else
                ::kill(pid_t(worker), SIGKILL);
        }
        // The run may have ended during one of the waits above. Waiting again would then hold out
        // for a second signal that does not come, and time out.
        if (finished.isEmpty())
            QVERIFY(finished.wait(120000));
        // Lets signals that are still queued arrive, so that a second ending would be counted by
        // the checks for exactly one.
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(1).toString(), status);
        QCOMPARE(started.size(), 1);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().at(0).toLongLong(), run_id);
        QCOMPARE(ended.first().at(1).toLongLong(), worker);
        // The worker must already be gone when the run is reported finished. Its task is a
        // separate process and gets up to ten seconds, with its state in the message if it stays.
        QVERIFY(!qvn_test::os_pid_running(worker));
        if (task > 0)
            QTRY_VERIFY2_WITH_TIMEOUT(!qvn_test::os_pid_running(task), described(task).constData(),
                                      10000);
        QVERIFY(!runs.is_running(run_id));
        // Stopping a run that has ended reports false; the reason checked next is still the first
        // one and not "again".
        QVERIFY(!runs.abort_run(run_id, QStringLiteral("again")));
        const QJsonObject record = runs.run_record(run_id);
        QVERIFY2(record.value("reason").toString().startsWith(reason),
                 qPrintable(record.value("reason").toString()));
        const QString log = record.value("log").toString();
        // One start and one end carry this worker's id, and two worker lines exist in total, so no
        // second worker was started for the same run.
        QCOMPARE(log.count(QStringLiteral("[worker] process %1 started").arg(worker)), 1);
        QCOMPARE(log.count(QStringLiteral("[worker] process %1 ended").arg(worker)), 1);
        QCOMPARE(log.count(QStringLiteral("[worker] process ")), 2);
        // The later stage ran only when the first succeeded.
        QCOMPARE(log.contains(QStringLiteral("stock: started")), status == "succeeded");
        QCOMPARE(log.contains(QStringLiteral("stock ran")), status == "succeeded");
    }

    // Stopping the admin command stops its run: the run is failed as stopped and neither the
    // worker process nor its task outlive it.
    void stopped_run_now_ends_its_worker() {
        deploy_waiting(QStringLiteral("long_sales"));
        // The run's id is not known here, so task_pid searches the whole folder. Emptying it first
        // leaves just this run's files to be found.
        QDir(region_.data_dir() + "/workflow-runs").removeRecursively();

        // A QProcess is used because the command must be signalled while it is still going,
        // whereas RegionFixture::admin returns only with the exit code.
        QProcess admin;
        admin.start(qvn_test::RegionFixture::program(),
                    {"--data-dir", region_.data_dir(), "workflow", "run-now", "long_sales"});
        qint64 task = 0;
        QTRY_VERIFY_WITH_TIMEOUT((task = task_pid(region_.data_dir() + "/workflow-runs")) > 0,
                                 60000);
        QVERIFY(qvn_test::os_pid_running(task));
        // On Unix this sends SIGTERM. The command has to catch it and wind the run down: dying of
        // the signal would show as CrashExit and not as a normal end with code 1.
        admin.terminate();
        QVERIFY(admin.waitForFinished(60000));
        QCOMPARE(admin.exitStatus(), QProcess::NormalExit);
        QCOMPARE(admin.exitCode(), 1);
        const QByteArray out = admin.readAllStandardOutput();
        QVERIFY2(out.contains("status=failed\nreason=The run was stopped\n"), out.constData());
        // The outcome goes to standard output and the run's log to standard error. The worker's id
        // is known from that log alone, so it is taken from the line that announces the start.
        const QString log = QString::fromUtf8(admin.readAllStandardError());
        const QRegularExpressionMatch m =
            QRegularExpression("\\[worker\\] process ([0-9]+) started").match(log);
        QVERIFY2(m.hasMatch(), qPrintable(log));
        const qint64 worker = m.captured(1).toLongLong();
        QCOMPARE(log.count(QStringLiteral("[worker] process %1 ended").arg(worker)), 1);
        QVERIFY(!qvn_test::os_pid_running(worker));
        QTRY_VERIFY2_WITH_TIMEOUT(!qvn_test::os_pid_running(task), described(task).constData(),
                                  10000);
    }

    // The workflow page follows the region by itself: it asks again every half minute (a new
    // workflow shows), every few seconds while a run is going (its end shows), lists the runs
    // newest first with their states and times, and says where each workflow's output goes.
    void the_workflow_page_follows_the_region() {
        const QString self = QStringLiteral("url=/workflows/wf-main/home?search=page_");
        Page page = workflow_page(QStringLiteral("page_"));
        // The search must match nothing yet, so no test that runs before this one may deploy a key
        // it would find, such as one beginning with "page_".
        QVERIFY2(page.body.contains("No workflow is deployed here yet."), page.body.constData());
        QCOMPARE(QString::fromLatin1(page.refresh), QStringLiteral("30; ") + self);

        // Two finished runs of a workflow that only prints.
        deploy(QStringLiteral("page_sales"), QStringLiteral("sales"), {QStringLiteral("sales")});
        for (int i = 0; i < 2; ++i)
            QCOMPARE(qvn_test::RegionFixture::admin(
                         region_.data_dir(),
                         {QStringLiteral("workflow"), QStringLiteral("run-now"), "page_sales"}),
                     0);
        page = workflow_page(QStringLiteral("page_"));
        const QString text = QString::fromUtf8(page.body);
        QVERIFY2(text.contains("page_sales"), page.body.constData());
        QCOMPARE(text.count(QStringLiteral("<span class=\"run-status\">succeeded</span>")), 2);
        QVERIFY2(text.contains("no output: the run only prints"), page.body.constData());
        const QRegularExpression when(
            QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC"));
        // Two finished runs with a start and an end each give four times; more are allowed because
        // the page may show times elsewhere.
        QVERIFY2(text.count(when) >= 4, page.body.constData()); // each run's start and end
        QCOMPARE(QString::fromLatin1(page.refresh), QStringLiteral("30; ") + self);
        const QJsonArray runs =
            http(QStringLiteral("GET"),
                 region_.host_url() + QStringLiteral("/api/v1/workflow-services/wf-main/dags/"
                                                     "page_sales/runs"),
                 {}, token_)
                .json()
                .array();
        QCOMPARE(runs.size(), 2);
        const QString newer =
            QStringLiteral("#%1").arg(runs[0].toObject().value("run_id").toInteger());
        const QString older =
            QStringLiteral("#%1").arg(runs[1].toObject().value("run_id").toInteger());
        // The page must list the runs in the same order as the HTTP answer, the newer id, such as
        // "#8", before the older "#7".
        QVERIFY2(text.indexOf(newer) >= 0 && text.indexOf(newer) < text.indexOf(older),
                 page.body.constData());

        // A workflow whose task writes somewhere names the place.
        QTemporaryDir files;
        QVERIFY(write_workflow(files.path(), "page_out", "sales", {"sales"}));
        QFile task(files.filePath("sales.py"));
        // Append keeps the generated task and adds the line that names the output. The workflow is
        // not run here, so the page has to take the place from the deployed task file itself.
        QVERIFY(task.open(QIODevice::Append));
        task.write("QVN_OUTPUT = \"Worker File: /home/ubuntu/uploads/out.csv\"\n");
        task.close();
        auto mgr = WorkflowDeployMgrFactory::create_with_console_client(
            std::make_shared<K8sConsoleClient>(qvn_test::logged_in_region(region_)));
        QVERIFY(mgr->deploy_workflow("wf-main", "ana/page_out", files.path()).success());
        page = workflow_page(QStringLiteral("page_out"));
        QVERIFY2(page.body.contains("Output: Worker File: /home/ubuntu/uploads/out.csv"),
                 page.body.constData());
        QVERIFY2(!page.body.contains("no output"), page.body.constData());

        // A going run is shown going and the page asks again soon; once it ended, it shows so.
        deploy_waiting(QStringLiteral("page_wait"));
        QProcess admin;
        admin.start(qvn_test::RegionFixture::program(),
                    {"--data-dir", region_.data_dir(), "workflow", "run-now", "page_wait"});
        const QString wait_self = QStringLiteral("url=/workflows/wf-main/home?search=page_wait");
        // Each try opens a new session and loads the page again, until the command in the other
        // process has recorded its run as going.
        QTRY_VERIFY_WITH_TIMEOUT(workflow_page(QStringLiteral("page_wait"))
                                     .body.contains("<span class=\"run-status\">running</span>"),
                                 60000);
        QCOMPARE(QString::fromLatin1(workflow_page(QStringLiteral("page_wait")).refresh),
                 QStringLiteral("3; ") + wait_self);
        admin.terminate();
        QVERIFY(admin.waitForFinished(60000));
        // The command records the end of its run before it exits, so one load is enough here and
        // the page is back at its slow pace.
        page = workflow_page(QStringLiteral("page_wait"));
        QVERIFY2(page.body.contains("<span class=\"run-status\">failed</span>") &&
                     !page.body.contains("<span class=\"run-status\">running</span>"),
                 page.body.constData());
        QCOMPARE(QString::fromLatin1(page.refresh), QStringLiteral("30; ") + wait_self);
    }

    void cron_matches_data() {
        QTest::addColumn<QString>("schedule");
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<bool>("due");
        // The rows fix the year and UTC, so the weekdays do not depend on when or where the test
        // runs.
        auto utc = [](int month, int day, int hour, int minute) {
            return QDateTime(QDate(2026, month, day), QTime(hour, minute), QTimeZone::utc());
        };
        // 2026-12-17 is a Thursday, 2026-12-20 a Sunday, 2026-10-05 a Monday.
        QTest::newRow("every minute") << "* * * * *" << utc(12, 18, 13, 7) << true;
        // A step of 15 allows minutes 0, 15, 30 and 45: 45 is due and 46 in the next row is not.
        QTest::newRow("quarter hours, on") << "*/15 * * * *" << utc(12, 18, 13, 45) << true;
        QTest::newRow("quarter hours, off") << "*/15 * * * *" << utc(12, 18, 13, 46) << false;
        QTest::newRow("Thursday by name") << "0 2 * * thu" << utc(12, 17, 2, 0) << true;
        // Together with the row above, this one shows that day names are read in either case. The
        // date is a Friday, so the schedule is understood but not due.
        QTest::newRow("Friday is not Thursday") << "0 2 * * THU" << utc(12, 18, 2, 0) << false;
        QTest::newRow("weekday 7 is Sunday") << "30 6 * * 7" << utc(12, 20, 6, 30) << true;
        // 18 December 2026 is a Friday, day 5, and hour 17 closes the range 9-17: both range ends
        // belong to the range. In the next row hour 18 falls outside it.
        QTest::newRow("range and list") << "0 9-17 * JAN,DEC 1-5" << utc(12, 18, 17, 0) << true;
        QTest::newRow("range end passed") << "0 9-17 * * 1-5" << utc(12, 18, 18, 0) << false;
        // When both the day of the month and the weekday are limited, either one is enough, as in
        // classic cron. 5 October is a Monday but not the 1st, 1 December is the 1st but a
        // Tuesday, and 6 October is neither.
        QTest::newRow("day or weekday: weekday") << "0 0 1 * MON" << utc(10, 5, 0, 0) << true;
        QTest::newRow("day or weekday: day") << "0 0 1 * MON" << utc(12, 1, 0, 0) << true;
        QTest::newRow("day or weekday: neither") << "0 0 1 * MON" << utc(10, 6, 0, 0) << false;
        QTest::newRow("daily preset") << "@daily" << utc(12, 18, 0, 0) << true;
        QTest::newRow("daily preset, later") << "@daily" << utc(12, 18, 0, 1) << false;
        QTest::newRow("hourly preset") << "@hourly" << utc(12, 18, 5, 0) << true;
        QTest::newRow("weekly preset is Sunday") << "@weekly" << utc(12, 17, 0, 0) << false;
    }

    void cron_matches() {
        QFETCH(QString, schedule);
        QFETCH(QDateTime, at);
        QFETCH(bool, due);
        const auto cron = CronSchedule::parse(schedule);
        // A text that cannot be parsed gives an empty result, which must be ruled out before it is
        // used.
        QVERIFY(cron);
        QCOMPARE(cron->matches(at), due);
    }

    void cron_refuses() {
        // Among these are a sign from another cron dialect, a sixth field, values just past their
        // range (minute 60, hour 24, day 0), a step of zero and a range that runs backwards.
        for (const char* text : {"0 2 * * ?", "0 0 2 * * *", "every day", "60 * * * *",
                                 "* 24 * * *", "* * 0 * *", "*/0 * * * *", "5-1 * * * *", ""})
            QVERIFY2(!CronSchedule::parse(QString::fromLatin1(text)), text);
    }

    void damaged_workflow_files_are_refused_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("no tasks") << QByteArray("print('hi')\n") << "names no tasks";
        // Task names become file names, "sales" being "sales.py", so a name with a path in it
        // would reach outside the workflow's folder.
        QTest::newRow("a path as a task")
            << QByteArray("TASKS = [\"../outside\"]\nUPSTREAM = {}\n") << "names a task badly";
        // The tasks must be listed with upstream ones first. Here b waits for a but stands before
        // it.
        QTest::newRow("upstream after its task")
            << QByteArray("TASKS = [\"b\", \"a\"]\nUPSTREAM = {\"b\": [\"a\"], \"a\": []}\n")
            << "lists b before its upstream task a";
        QTest::newRow("not a cron schedule")
            << QByteArray("TASKS = [\"a\"]\nUPSTREAM = {\"a\": []}\nSCHEDULE_INTERVAL = "
                          "\"0 2 * * ?\"\n")
            << "not a cron expression";
        QTest::newRow("unreadable literal")
            << QByteArray("TASKS = [\"a\"\nUPSTREAM = {}\n") << "TASKS cannot be read";
    }

    // A workflow file the region cannot follow fails before any task runs.
    void damaged_workflow_files_are_refused() {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("flow"));
        QVERIFY(QDir().mkpath(folder));
        // read_plan is given the folder alone, so the file carries the folder's name before
        // "_workflow.py", as a deployed workflow's file carries its key.
        QFile f(folder + QStringLiteral("/flow_workflow.py"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        try {
            RegionWorkflowRuns::read_plan(folder);
            // Reached when read_plan accepts the damaged text. An exception other than RegionError
            // is not caught here and fails the test as well.
            QFAIL("read");
        } catch (const RegionError& e) {
            QVERIFY2(e.message.contains(message), qPrintable(e.message));
        }
    }

    // Stages of the generator's flows: each task after its latest upstream task.
    void plan_follows_the_flow() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("nested"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(write_workflow(folder, "nested", "[sales >> stock, report] >> summary",
                               {"sales", "stock", "report", "summary"}, {}, "@daily", 0.0));
        const RegionWorkflowPlan plan = RegionWorkflowRuns::read_plan(folder);
        // sales and report wait for nothing and form stage one, and stock follows sales in stage
        // two. summary waits for stock and report, and the later of them, stock, puts it in stage
        // three.
        QCOMPARE(plan.stages, (QList<QStringList>{{"sales", "report"}, {"stock"}, {"summary"}}));
        QCOMPARE(plan.schedule, QStringLiteral("@daily"));
        // A start of 0.0 must come back as a given date; taking zero for "no start" would lose it.
        QCOMPARE(plan.start_ts, std::optional<double>(0.0));
    }
};

// The tests need an event loop for signals, processes and the network but no windows, so this main
// makes a QCoreApplication and runs without a display.
QTEST_GUILESS_MAIN(TestRegionWorkflowRuns)
#include "test_region_workflow_runs.moc"
