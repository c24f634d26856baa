// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_workflow_runs.h"

#include "region/region_beneath.h"
#include "region/region_crypto.h"
#include "region/region_sandbox.h"
#include "sdk/core/cron_schedule.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

#include <cmath>
#include <memory>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace quorvancore {

namespace {

// Runs deployed workflows: it reads a generated workflow file into stages of tasks, gives each run
// one worker process, hands that process one task at a time, and keeps status, log and schedule in
// the store. start_run returns an id at once; on a later turn of the event loop it goes through
// read_plan, start_worker and next_task. Each answer comes back through on_worker_output to
// on_task_answer, which moves to the next task or calls finish. runs_ holds the live runs and
// finish takes them out, so callbacks look their run up again before touching it. A timer drives
// tick, which starts due workflows through the same start_run.
const char* const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS workflow_schedules (deployment_id INTEGER PRIMARY KEY, start_ts "
    "REAL, checked_through INTEGER NOT NULL, fired_once INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS workflow_runs (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "deployment_id INTEGER NOT NULL, trigger TEXT NOT NULL, status TEXT NOT NULL, reason TEXT NOT "
    "NULL DEFAULT '', log TEXT NOT NULL DEFAULT '', started_at INTEGER NOT NULL, ended_at "
    "INTEGER, scheduled_for INTEGER, runner_pid INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS workflow_worker_homes (deployment_id INTEGER PRIMARY KEY, "
    "instance_id TEXT NOT NULL)",
};

// Larger than any answer a task's process gives, so anything above is a broken stream.
constexpr quint32 MAX_FRAME = 64u << 20;

qint64 now_sec() {
    return QDateTime::currentSecsSinceEpoch();
}

// The message is written for the user: start_run's deferred step makes it the reason of the failed
// run, while note_deployed and outputs catch the error and carry on without a plan.
RegionError plan_error(const QString& what) {
    return RegionError(400, QStringLiteral("bad_workflow"), what);
}

// An ASCII identifier of at most 128 characters, one leading and up to 127 more. The name later
// becomes part of a path, and a slash or a dot in it is refused here.
bool is_task_name(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,127}$"));
    return pattern.match(name).hasMatch();
}

// The line "NAME = <literal>" of a generated workflow file, without its name.
std::optional<QString> assigned(const QStringList& lines, const QString& name) {
    // The name must stand at the start of the line with one space on each side of the equals sign,
    // so an indented assignment is not found. The first match wins, and the literal has to fit on
    // that one line.
    const QString lead = name + QStringLiteral(" = ");
    for (const QString& line : lines)
        if (line.startsWith(lead))
            return line.mid(lead.size()).trimmed();
    return std::nullopt;
}

// Reads the part of Python's literals that is also JSON, plus None. The brackets turn a bare
// string or number into a document the parser takes: "0 5 * * *" in quotes is read as a list of
// one string.
QJsonValue json_literal(const QString& text, const QString& name) {
    if (text == QLatin1String("None"))
        return QJsonValue::Null;
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    // The size check catches text that parses but is not one value: "1, 2" gives two elements and
    // empty text gives none.
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        throw plan_error(QStringLiteral("The workflow file's %1 cannot be read").arg(name));
    return doc.array().first();
}

// Linux keeps a /proc entry for each process. Zero, the column's default, counts as not alive.
bool pid_alive(qint64 pid) {
    return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// Gives the end of an output as a short reason, since a Python traceback names its exception last.
// Blank lines at the end are passed over, so "Traceback\nValueError: x\n \n" gives "ValueError:
// x", cut at 1000 characters.
QString last_line(const QByteArray& output) {
    const QStringList lines =
        QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (!lines[i].trimmed().isEmpty())
            return lines[i].trimmed().left(1000);
    return {};
}

} // namespace

// ---------------------------------------------------------------------------------------------

RegionWorkflowRuns::RegionWorkflowRuns(RegionStore& store, const QString& worker_program,
                                       QObject* parent)
    : QObject(parent), store_(store), worker_program_(worker_program),
      python_path_(python_path_for(worker_program)) {
    // A bare program name is taken from beside the application if an executable of that name lies
    // there; otherwise the name stays as it was given.
    if (!worker_program_.contains(QLatin1Char('/'))) {
        const QString beside =
            QCoreApplication::applicationDirPath() + QLatin1Char('/') + worker_program_;
        if (QFileInfo(beside).isExecutable())
            worker_program_ = beside;
    }
    // Each statement is IF NOT EXISTS, so running them at every construction leaves existing rows
    // alone.
    for (const char* statement : SCHEMA)
        store_.exec(QString::fromLatin1(statement));
}

RegionWorkflowRuns::~RegionWorkflowRuns() {
    // Live runs are ended while the members are still there, and finish writes each end to the
    // store, so the store has to outlive this object.
    stop_all();
}

void RegionWorkflowRuns::start_schedule() {
    for (const QVariantMap& r :
         store_.query(QStringLiteral("SELECT id, runner_pid FROM workflow_runs WHERE status = "
                                     "'running'"))) {
        // runner_pid is the region process that started the run, not the worker. A row with this
        // process's own id was left by an earlier region that had the same number, which holds
        // only if this method is called before the first start_run; a live run's row would be
        // marked failed too. Rows of another process that still exists are left alone.
        const qint64 pid = r.value(QStringLiteral("runner_pid")).toLongLong();
        if (pid == QCoreApplication::applicationPid() || !pid_alive(pid))
            store_.exec(QStringLiteral("UPDATE workflow_runs SET status = 'failed', reason = ?, "
                                       "ended_at = ? WHERE id = ?"),
                        {QStringLiteral("The region stopped during the run"), now_sec(),
                         r.value(QStringLiteral("id"))});
    }
    // The first check comes one interval after this call, not at once. tick works out the minutes
    // since its last check itself, so a late timeout loses none of them within its one-day reach.
    auto* timer = new QTimer(this);
    timer->setInterval(TICK_MSEC);
    connect(timer, &QTimer::timeout, this, [this] { tick(QDateTime::currentDateTimeUtc()); });
    timer->start();
}

// The environment variable wins over everything. Otherwise it is the python folder beside the
// program, so /opt/app/worker gives /opt/app/python. The folder is not checked for existence.
QString RegionWorkflowRuns::python_path_for(const QString& worker_program) {
    const QString env = qEnvironmentVariable("QVN_PYTHON_PATH");
    if (!env.isEmpty())
        return env;
    const QString program =
        worker_program.contains(QLatin1Char('/'))
            ? worker_program
            : QCoreApplication::applicationDirPath() + QLatin1Char('/') + worker_program;
    return QFileInfo(program).absolutePath() + QStringLiteral("/python");
}

// Reads the plan from the text of the workflow file without running any Python. Whatever makes the
// plan unusable is thrown as a RegionError, so a plan that is returned has at least one task and a
// schedule that is empty, "@once" or a cron expression that parses.
RegionWorkflowPlan RegionWorkflowRuns::read_plan(const QString& folder) {
    const QDir dir(folder);
    QStringList files =
        dir.entryList({QStringLiteral("*_workflow.py")}, QDir::Files | QDir::NoSymLinks);
    const QString own = dir.dirName() + QStringLiteral("_workflow.py");
    // A file named after its folder settles the choice: in a folder "etl", etl_workflow.py is
    // taken even when other_workflow.py lies beside it. Without it, exactly one candidate must be
    // left.
    if (files.contains(own))
        files = {own};
    if (files.isEmpty())
        throw plan_error(QStringLiteral("The deployed folder holds no workflow file "
                                        "(\"<name>_workflow.py\")"));
    if (files.size() > 1)
        throw plan_error(QStringLiteral("The deployed folder holds several workflow files: ") +
                         files.join(QStringLiteral(", ")));
    QFile file(dir.filePath(files.first()));
    // The size is looked at before opening, so an oversized file is refused without being read
    // into memory. The log's bound serves as the limit here too.
    if (file.size() > MAX_LOG_BYTES || !file.open(QIODevice::ReadOnly))
        throw plan_error(QStringLiteral("The workflow file cannot be read: ") + files.first());
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));

    const auto tasks_text = assigned(lines, QStringLiteral("TASKS"));
    const auto upstream_text = assigned(lines, QStringLiteral("UPSTREAM"));
    if (!tasks_text || !upstream_text)
        throw plan_error(QStringLiteral("The workflow file names no tasks: ") + files.first());
    const QJsonValue tasks = json_literal(*tasks_text, QStringLiteral("TASKS"));
    // A value that is not an object turns into an empty one, which puts every task in stage 0.
    const QJsonObject upstream =
        json_literal(*upstream_text, QStringLiteral("UPSTREAM")).toObject();
    if (!tasks.isArray() || tasks.toArray().isEmpty())
        throw plan_error(QStringLiteral("The workflow file names no tasks: ") + files.first());

    // A task runs in the stage after its latest upstream task.
    RegionWorkflowPlan plan;
    QHash<QString, int> stage_of;
    for (const QJsonValue& v : tasks.toArray()) {
        const QString name = v.toString();
        // An entry that is not a string becomes an empty name, which the pattern refuses. A
        // repeated name is refused because it would overwrite the stage its dependants were placed
        // by.
        if (!is_task_name(name) || stage_of.contains(name))
            throw plan_error(QStringLiteral("The workflow file names a task badly: ") +
                             name.left(100));
        // With TASKS a, b, c, where b needs a and c needs both, a stays at 0, b becomes 0 + 1 = 1,
        // and c takes the larger of 0 + 1 and 1 + 1, which is 2.
        int stage = 0;
        for (const QJsonValue& u : upstream.value(name).toArray()) {
            // A task enters stage_of only after its upstream list is checked, so this test also
            // refuses a task that names itself and any cycle.
            if (!stage_of.contains(u.toString()))
                throw plan_error(QStringLiteral("The workflow file lists %1 before its upstream "
                                                "task %2")
                                     .arg(name, u.toString().left(100)));
            stage = qMax(stage, stage_of.value(u.toString()) + 1);
        }
        stage_of.insert(name, stage);
        // A stage is at most one past the highest in use, so this adds one list at most and no
        // stage is left empty.
        while (plan.stages.size() <= stage)
            plan.stages.append(QStringList());
        plan.stages[stage].append(name);
    }

    // None becomes null and then an empty string, which means the workflow has no schedule.
    if (const auto interval = assigned(lines, QStringLiteral("SCHEDULE_INTERVAL"))) {
        const QJsonValue v = json_literal(*interval, QStringLiteral("SCHEDULE_INTERVAL"));
        plan.schedule = v.toString().trimmed();
    }
    if (const auto start = assigned(lines, QStringLiteral("SCHEDULE_START_DATE_TS"))) {
        const QJsonValue v = json_literal(*start, QStringLiteral("SCHEDULE_START_DATE_TS"));
        // Anything but a number leaves start_ts unset, and tick then treats the start as long
        // past.
        if (v.isDouble())
            plan.start_ts = v.toDouble();
    }
    // "@once" is let through by name, as tick handles it apart from the cron parser. Refusing a
    // bad expression here means note_deployed stores no schedule for it.
    if (!plan.schedule.isEmpty() && plan.schedule != QLatin1String("@once") &&
        !CronSchedule::parse(plan.schedule))
        throw plan_error(QStringLiteral("The workflow's schedule is not a cron expression: ") +
                         plan.schedule.left(100));
    return plan;
}

// Throws for an unknown deployment. start_run calls it before inserting its row, so a wrong id
// leaves no run behind.
QString RegionWorkflowRuns::folder_of(qint64 deployment_id) const {
    const auto d = store_.query_one(
        QStringLiteral("SELECT service_key, destination FROM workflow_deployments WHERE id = ?"),
        {deployment_id});
    if (!d)
        throw RegionError(404, QStringLiteral("not_found"), QStringLiteral("No such workflow"));
    return store_.data_dir() + QStringLiteral("/workflows/") +
           d->value(QStringLiteral("service_key")).toString() + QLatin1Char('/') +
           d->value(QStringLiteral("destination")).toString();
}

QString RegionWorkflowRuns::run_home(qint64 run_id) const {
    return store_.data_dir() + QStringLiteral("/workflow-runs/%1").arg(run_id);
}

// Gives an empty string when no worker was noted, its row is gone, its owner is not the
// deployment's owner, or its home is no folder. The owner is compared at each call, not just at
// deployment. start_worker falls back to the run's own folder on an empty answer.
QString RegionWorkflowRuns::worker_home_of(qint64 deployment_id) const {
    // Only a worker of the deployment's owner lends its home.
    const auto w = store_.query_one(
        QStringLiteral("SELECT h.instance_id FROM workflow_worker_homes h JOIN "
                       "workflow_deployments d ON d.id = h.deployment_id JOIN workers w ON "
                       "w.instance_id = h.instance_id AND w.owner_id = d.owner_id WHERE "
                       "h.deployment_id = ?"),
        {deployment_id});
    if (!w)
        return {};
    const QString home = store_.data_dir() + QStringLiteral("/workers/") +
                         w->value(QStringLiteral("instance_id")).toString() +
                         QStringLiteral("/home");
    return QFileInfo(home).isDir() ? home : QString();
}

QString RegionWorkflowRuns::credential_dir(qint64 run_id) const {
    return store_.data_dir() + QStringLiteral("/workflow-credentials/%1").arg(run_id);
}

// Called once before the worker starts and then by the renewal timer; each call signs a new token
// from the owner's current token generation. It gives false when the run, its deployment or its
// owner has no row, or when a file step fails.
bool RegionWorkflowRuns::write_credential(qint64 run_id) {
    const auto owner = store_.query_one(
        QStringLiteral("SELECT d.owner_id, u.token_generation FROM workflow_runs r JOIN "
                       "workflow_deployments d ON d.id = r.deployment_id JOIN users u ON u.id = "
                       "d.owner_id WHERE r.id = ?"),
        {run_id});
    const QString dir = credential_dir(run_id);
    // The folder is closed to other users before the credential is written into it.
    if (!owner || !QDir().mkpath(dir) ||
        !QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner))
        return false;
    const qint64 now = now_sec();
    const QString credential = RegionCrypto::sign_jwt(
        QJsonObject{
            {QStringLiteral("iss"), QStringLiteral("quorvan-region")},
            {QStringLiteral("sub"), owner->value(QStringLiteral("owner_id")).toString()},
            {QStringLiteral("kind"), QStringLiteral("workflow_credential")},
            {QStringLiteral("run_id"), run_id},
            {QStringLiteral("iat"), now},
            {QStringLiteral("exp"), now + CREDENTIAL_SEC},
            {QStringLiteral("gen"), owner->value(QStringLiteral("token_generation")).toLongLong()},
            {QStringLiteral("jti"), RegionCrypto::random_token(9)}},
        store_.signing_key());
    // Replaced whole, so a task never reads half of one.
    QSaveFile file(dir + QStringLiteral("/credential"));
    // Permissions are narrowed before the content goes in, so the file has them from the moment it
    // appears under its name. Returning without commit drops the temporary file and leaves the
    // earlier credential in place.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(credential.toLatin1()) < 0)
        return false;
    return file.commit();
}

// Has to be called once the deployed files are in place, since the schedule is read from them. An
// empty worker id removes the link to a worker's home, so a workflow deployed again from elsewhere
// does not keep the old one.
void RegionWorkflowRuns::note_deployed(qint64 deployment_id, const QString& worker_instance_id) {
    if (worker_instance_id.isEmpty())
        store_.exec(QStringLiteral("DELETE FROM workflow_worker_homes WHERE deployment_id = ?"),
                    {deployment_id});
    else
        store_.exec(QStringLiteral("INSERT INTO workflow_worker_homes (deployment_id, "
                                   "instance_id) VALUES (?, ?) ON CONFLICT (deployment_id) DO "
                                   "UPDATE SET instance_id = excluded.instance_id"),
                    {deployment_id, worker_instance_id});
    QString schedule;
    std::optional<double> start;
    // If the plan cannot be read, schedule stays empty and the update below clears what an earlier
    // deployment had set. tick selects non-empty schedules, so such a deployment is not started by
    // the timer.
    try {
        const RegionWorkflowPlan plan = read_plan(folder_of(deployment_id));
        schedule = plan.schedule;
        start = plan.start_ts;
    } catch (const RegionError&) {
        // Files that are no workflow of ours may be deployed too; they only run when asked.
    }
    store_.exec(QStringLiteral("UPDATE workflow_deployments SET schedule = ? WHERE id = ?"),
                {schedule, deployment_id});
    // Deploying again resets the schedule's state. checked_through becomes now, so times before
    // the deployment are not made up, and fired_once becomes 0, so an "@once" workflow fires
    // again. A missing start is stored as NULL.
    store_.exec(QStringLiteral("INSERT INTO workflow_schedules (deployment_id, start_ts, "
                               "checked_through, fired_once) VALUES (?, ?, ?, 0) ON CONFLICT "
                               "(deployment_id) DO UPDATE SET start_ts = excluded.start_ts, "
                               "checked_through = excluded.checked_through, fired_once = 0"),
                {deployment_id, start ? QVariant(*start) : QVariant(), now_sec()});
}

qint64 RegionWorkflowRuns::find_deployment(const QString& key, const QString& service_key) const {
    const QStringList parts = key.split(QLatin1Char('/'));
    // An empty part refuses "/x", "x/" and "a//b" alike, and three parts or more are refused too.
    if (key.isEmpty() || parts.size() > 2 || parts.contains(QString()))
        throw RegionError(400, QStringLiteral("bad_request"),
                          QStringLiteral("A workflow is named \"<key>\" or \"<user name>/<key>\""));
    // An empty service_key leaves the service open. A key in one part is compared with both the
    // destination and the dag_id, so a short name can match several users' workflows.
    const QList<QVariantMap> rows = store_.query(
        QStringLiteral("SELECT id, service_key, destination FROM workflow_deployments WHERE "
                       "(? = '' OR service_key = ?) AND (destination = ? OR dag_id = ?) ORDER BY "
                       "id"),
        {service_key, service_key, key, parts.size() == 1 ? key : QString()});
    if (rows.isEmpty())
        throw RegionError(404, QStringLiteral("not_found"),
                          QStringLiteral("No workflow %1 is deployed").arg(key.left(200)));
    // An ambiguous name is refused instead of taking the first row. The message lists each match
    // as service:destination, so the caller can see what to add.
    if (rows.size() > 1) {
        QStringList names;
        for (const QVariantMap& r : rows)
            names << r.value(QStringLiteral("service_key")).toString() + QLatin1Char(':') +
                         r.value(QStringLiteral("destination")).toString();
        throw RegionError(409, QStringLiteral("conflict"),
                          QStringLiteral("Several workflows are named %1 (%2); name the user or "
                                         "the service")
                              .arg(key.left(200), names.join(QStringLiteral(", "))));
    }
    return rows.first().value(QStringLiteral("id")).toLongLong();
}

// The row is written as running and the id returned before any work is done. Trouble with the plan
// or the worker therefore shows up as a failed run, while an unknown deployment throws here.
qint64 RegionWorkflowRuns::start_run(qint64 deployment_id, const QString& trigger) {
    const QString folder = folder_of(deployment_id);
    const qint64 run_id = store_.exec(
        QStringLiteral("INSERT INTO workflow_runs (deployment_id, trigger, status, started_at, "
                       "runner_pid) VALUES (?, ?, 'running', ?, ?)"),
        {deployment_id, trigger, now_sec(), QCoreApplication::applicationPid()});
    Run& run = runs_[run_id];
    run.deployment_id = deployment_id;
    run.folder = folder;
    // Deferred to the event loop so the caller has the id before run_finished can be emitted for
    // it; tick also relies on this to store scheduled_for first.
    QTimer::singleShot(0, this, [this, run_id] {
        // The run may have been aborted before this turn came. The check matters because
        // operator[] on a missing id would create an empty run.
        if (!runs_.contains(run_id))
            return;
        try {
            runs_[run_id].stages = read_plan(runs_[run_id].folder).stages;
        } catch (const RegionError& e) {
            finish(run_id, QStringLiteral("failed"), e.message);
            return;
        }
        // On false the run is already finished and out of runs_, so there is nothing left to
        // report.
        if (!start_worker(run_id))
            return;
        next_task(run_id);
    });
    return run_id;
}

// Returns true with a started worker, or false once the run has been finished with its reason.
// After a finish the reference run is dangling, which is why each failing branch returns without
// touching it again.
bool RegionWorkflowRuns::start_worker(qint64 run_id) {
    Run& run = runs_[run_id];
    // The tasks run on a copy, so a run never changes what was deployed. A workflow deployed
    // from a worker reads and writes that worker's files, as its worksheets did there; its
    // copy lies in a hidden folder of that home.
    const QString worker_home = worker_home_of(run.deployment_id);
    // home is what the worker gets as its home and may write to, while run_dir holds this run's
    // copy. They are the same folder unless a worker lends its home.
    const QString home = worker_home.isEmpty() ? run_home(run_id) : worker_home;
    run.run_dir = worker_home.isEmpty()
                      ? home
                      : worker_home + QStringLiteral("/.quorvan/workflow-runs/%1").arg(run_id);
    // A worker's home is the user's to write: the copy follows no link planted there.
    const QString base = worker_home.isEmpty() ? store_.data_dir() : worker_home;
    QString copy_error;
    // The target is given relative to base. For run 7 it is ".quorvan/workflow-runs/7/workflow"
    // under a worker's home, or "workflow-runs/7/workflow" under the data folder.
    if (!region_beneath::copy_folder(
            run.folder, base,
            QDir(base).relativeFilePath(run.run_dir) + QStringLiteral("/workflow"), &copy_error)) {
        finish(run_id, QStringLiteral("failed"),
               QStringLiteral("The run's folder could not be made: ") + copy_error);
        return false;
    }
    auto* worker = new QProcess(this);
    run.worker = worker;
    // Standard output carries the answer frames, so error text mixed into it would break the
    // framing.
    worker->setProcessChannelMode(QProcess::SeparateChannels);
    worker->setWorkingDirectory(run.run_dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), run.run_dir);
    env.insert(QStringLiteral("QVN_WORKER_HOME"), home);
    env.insert(QStringLiteral("PYTHONPATH"), python_path_);
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    // Bytecode stays out of the run's folder.
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QVN_WORKFLOW_RUN_ID"), QString::number(run_id));
    // A Predict with model service task asks the region for a model token with the run's own
    // credential, as a Worker's does with its; of the host's loopback it reaches the region's
    // port and those the administrator named, as a Worker does.
    RegionSandboxNetwork network;
    QStringList readable;
    // Without a region URL the run gets no credential, no renewal and no ports.
    if (!region_url_.isEmpty()) {
        if (!write_credential(run_id)) {
            worker->deleteLater();
            // Cleared before finish, so finish does not ask about the bounds of, or try to end, a
            // process that was not started.
            run.worker = nullptr;
            finish(run_id, QStringLiteral("failed"),
                   QStringLiteral("The run's credential could not be written"));
            return false;
        }
        env.insert(QStringLiteral("QVN_REGION_URL"), region_url_);
        env.insert(QStringLiteral("QVN_WORKER_CREDENTIAL_FILE"),
                   credential_dir(run_id) + QStringLiteral("/credential"));
        readable << credential_dir(run_id);
        network.outside = true;
        // A URL without an explicit port gives -1, and then no region port is added. A door of 0
        // means none was opened, and the port stays without a mapping.
        if (const int port = QUrl(region_url_).port(); port > 0) {
            network.outbound << port;
            if (const quint16 door =
                    open_door_ ? open_door_(QStringLiteral("run %1").arg(run_id), worker) : 0)
                network.outbound_to.insert(port, door);
        }
        for (const int allowed : store_.settings().worker_loopback_ports)
            if (!network.outbound.contains(allowed))
                network.outbound << allowed;
        auto* renewal = new QTimer(this);
        // Half of the credential's life, in milliseconds. The other half is the slack if a renewal
        // comes late or a write fails.
        renewal->setInterval(CREDENTIAL_SEC * 1000 / 2);
        connect(renewal, &QTimer::timeout, this, [this, run_id] {
            if (runs_.contains(run_id))
                write_credential(run_id);
        });
        renewal->start();
        run.renewal = renewal;
    }
    worker->setProcessEnvironment(env);
    // Its own process group, so ending it ends whatever its tasks started; and it ends with
    // the region.
    worker->setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    // The handlers capture the run's id and not a reference to its entry, because the entry may be
    // gone by the time they fire.
    connect(worker, &QProcess::readyReadStandardOutput, this,
            [this, run_id] { on_worker_output(run_id); });
    // The channel is drained before the run is looked up. Just the last 4096 bytes are kept,
    // enough for the line that explains an unexpected end, while a worker that writes a lot does
    // not grow the buffer.
    connect(worker, &QProcess::readyReadStandardError, this, [this, worker, run_id] {
        const QByteArray chunk = worker->readAllStandardError();
        if (!runs_.contains(run_id))
            return;
        QByteArray& err = runs_[run_id].worker_error;
        err.append(chunk);
        if (err.size() > 4096)
            err.remove(0, err.size() - 4096);
    });
    // Any exit that arrives here is a failure, even with code 0: end_worker disconnects the
    // signals before it kills, so a regular end of the run does not come this way.
    connect(
        worker, &QProcess::finished, this, [this, run_id](int code, QProcess::ExitStatus status) {
            if (!runs_.contains(run_id))
                return;
            const QString how = status == QProcess::NormalExit
                                    ? QStringLiteral("exit code %1").arg(code)
                                    : QStringLiteral("it was killed or crashed");
            const QString detail = last_line(runs_[run_id].worker_error);
            finish(run_id, QStringLiteral("failed"),
                   QStringLiteral("The run's worker process ended during the run (%1)").arg(how) +
                       (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
        });
    connect(worker, &QProcess::errorOccurred, this,
            [this, worker, run_id](QProcess::ProcessError error) {
                // A crash is also reported through finished, so only the failure to start, which
                // emits no finished signal, is handled here.
                if (error != QProcess::FailedToStart || !runs_.contains(run_id))
                    return;
                finish(run_id, QStringLiteral("failed"),
                       QStringLiteral("The run's worker process could not be started: ") +
                           worker->errorString());
            });
    const QString refused = RegionSandbox::start(
        *worker,
        {.region_dir = store_.data_dir(),
         .writable = {home},
         .readable = readable,
         .network = network,
         .bounds = RegionSandbox::bounds_of(store_, {})},
        worker_program_,
        {QStringLiteral("--process"), QStringLiteral("--id"), QStringLiteral("1"),
         QStringLiteral("--instance-id"), QStringLiteral("workflow-run-%1").arg(run_id),
         QStringLiteral("--home"), home});
    // The refusal comes back as text, empty when there is none. The worker is cut loose from its
    // handlers and cleared first, so finish is called once and with this reason.
    if (!refused.isEmpty()) {
        run.worker = nullptr;
        worker->disconnect(this);
        worker->deleteLater();
        finish(run_id, QStringLiteral("failed"), refused);
        return false;
    }
    // The error handler can run inside the start or the wait and finish the run there, so the
    // entry is looked up before the wait, after it and again below. The worker pointer outlives
    // that, since finish leaves its deletion to the event loop.
    if (runs_.contains(run_id) && !worker->waitForStarted(30000) && runs_.contains(run_id))
        finish(run_id, QStringLiteral("failed"),
               QStringLiteral("The run's worker process could not be started: ") +
                   worker->errorString());
    if (!runs_.contains(run_id))
        return false;
    Run& started = runs_[run_id];
    // end_worker reports worker_ended for a process id above zero, so setting it here, just before
    // worker_started, makes the two signals come in pairs.
    started.worker_pid = worker->processId();
    append_log(run_id,
               QStringLiteral("[worker] process %1 started\n").arg(started.worker_pid).toUtf8());
    emit worker_started(run_id, started.worker_pid);
    return true;
}

void RegionWorkflowRuns::end_worker(qint64 run_id, Run& run) {
    QProcess* worker = run.worker;
    run.worker = nullptr;
    if (!worker)
        return;
    // Done before the kill; otherwise the worker's end would be reported as an unexpected one.
    worker->disconnect(this);
    const qint64 pid = run.worker_pid;
    if (pid > 0) {
        // The whole group: the worker and any task it still runs. Its id stays reserved while
        // the worker is not yet collected or any of the group lives on.
        const bool group_gone = ::kill(pid_t(-pid), SIGKILL) == 0;
        // The worker made itself leader of its own group, so the negative id reaches its tasks as
        // well. If that signal fails, the worker alone is killed. The wait collects the process
        // and blocks for up to ten seconds.
        if (worker->state() != QProcess::NotRunning) {
            if (!group_gone)
                worker->kill();
            worker->waitForFinished(10000);
        }
        // append_log works on the stored row by id, so it still works though finish has already
        // taken the run out of runs_.
        append_log(run_id, QStringLiteral("[worker] process %1 ended\n").arg(pid).toUtf8());
    }
    // Not deleted directly, because this can run inside one of the worker's own signals, as when
    // on_worker_output finishes the run.
    worker->deleteLater();
    if (pid > 0)
        emit worker_ended(run_id, pid);
}

// Output arrives in pieces of any size, so it is gathered in frames and each complete frame is cut
// off the front. An incomplete one waits for the next signal.
void RegionWorkflowRuns::on_worker_output(qint64 run_id) {
    if (!runs_.contains(run_id))
        return;
    Run& run = runs_[run_id];
    if (!run.worker)
        return;
    run.frames.append(run.worker->readAllStandardOutput());
    // Frames as the worker writes them: a 4-byte big-endian length, a kind byte, the bytes.
    for (;;) {
        if (run.frames.size() < 5)
            return;
        // The length counts the kind byte and the data. An answer of 20 bytes has length 21 and
        // takes 25 bytes in all: data is the 20 bytes from offset 5, and 4 + 21 are removed.
        const quint32 len = qFromBigEndian<quint32>(run.frames.constData());
        const char kind = run.frames.at(4);
        // Checked before waiting for the rest, so a broken header ends the run instead of making
        // it gather bytes for a length that means nothing.
        if (len < 1 || len > MAX_FRAME || (kind != 'T' && kind != 'B')) {
            finish(run_id, QStringLiteral("failed"),
                   QStringLiteral("The run's worker process wrote what cannot be read"));
            return;
        }
        if (run.frames.size() - 4 < qsizetype(len))
            return;
        const QByteArray data = run.frames.mid(5, qsizetype(len) - 1);
        run.frames.remove(0, 4 + qsizetype(len));
        if (kind != 'T')
            continue; // no task answer carries bulk parts
        const QJsonObject answer = QJsonDocument::fromJson(data).object();
        // An answer to anything but the task now waiting is dropped, and with no request open
        // nothing matches.
        if (answer.value(QStringLiteral("id")).toString() != run.request_id ||
            run.request_id.isEmpty())
            continue;
        // Cleared before the call, because on_task_answer may go on to next_task, which sets the
        // id of the next request.
        run.request_id.clear();
        on_task_answer(run_id, answer);
        // The run may have ended, or the next task began with a fresh buffer.
        if (!runs_.contains(run_id))
            return;
    }
}

void RegionWorkflowRuns::on_task_answer(qint64 run_id, const QJsonObject& answer) {
    Run& run = runs_[run_id];
    // Copied, since finish destroys the run these strings belong to.
    const QString name = run.task_name;
    const QString prefix = run.prefix;
    const QJsonObject result = answer.value(QStringLiteral("op_result")).toObject();
    const QJsonObject body = answer.value(QStringLiteral("body")).toObject();
    const QByteArray out = body.value(QStringLiteral("std_out")).toString().toUtf8();
    const QByteArray err = body.value(QStringLiteral("std_err")).toString().toUtf8();
    for (const QByteArray& text : {out, err})
        if (!text.isEmpty())
            append_log(run_id, text.endsWith('\n') ? text : text + '\n');
    const QJsonValue exit_code = body.value(QStringLiteral("exit_code"));
    const QString status = result.value(QStringLiteral("status")).toString();
    // Both the status and the exit code must agree. A missing exit code reads as -1, so a success
    // without one does not count.
    if ((status == QLatin1String("success") || status == QLatin1String("warning")) &&
        exit_code.toInt(-1) == 0) {
        append_log(run_id, (prefix + QStringLiteral("succeeded\n")).toUtf8());
        // Counted up before next_task, which picks the task from this index.
        ++run.task;
        next_task(run_id);
        return;
    }
    if (!exit_code.isDouble()) {
        // Refused before it ran: the worker's own words.
        const QString why = result.value(QStringLiteral("msg")).toString();
        const QString details = result.value(QStringLiteral("details")).toString();
        append_log(run_id, (prefix + QStringLiteral("failed\n")).toUtf8());
        finish(run_id, QStringLiteral("failed"),
               QStringLiteral("Task %1 failed: %2").arg(name, why) +
                   (details.isEmpty() ? QString() : QStringLiteral(": ") + details.left(1000)));
        return;
    }
    // A negative code stands for a crash. A code of 0 can get here too, when the status was
    // neither success nor warning.
    const int code = exit_code.toInt();
    const QString how =
        code >= 0 ? QStringLiteral("exit code %1").arg(code) : QStringLiteral("it crashed");
    append_log(run_id, (prefix + QStringLiteral("failed (%1)\n").arg(how)).toUtf8());
    // Only the last 65536 bytes are searched. Standard error comes first, and standard output is
    // used when the other has no line to offer.
    QString detail = last_line(err.right(1 << 16));
    if (detail.isEmpty())
        detail = last_line(out.right(1 << 16));
    finish(run_id, QStringLiteral("failed"),
           QStringLiteral("Task %1 failed (%2)").arg(name, how) +
               (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
}

void RegionWorkflowRuns::append_log(qint64 run_id, const QByteArray& text) {
    // The log is kept whole up to its bound; what passes it is dropped, said once. A task's
    // output comes whole when the task ends, so a chunk that passes keeps what fits.
    static const QString cut = QStringLiteral("\n[The log ends here: it reached its bound]\n");
    const QString chunk = QString::fromUtf8(text);
    // One statement, so the log is not read back to be extended. With a bound of 100 and a log of
    // 90, a chunk of 10 is added whole; one of 30 keeps its first 100 - 90 = 10 characters and the
    // closing line follows. Later calls find that line at the end and leave the log as it is. The
    // bound values follow the order of the question marks.
    store_.exec(
        QStringLiteral("UPDATE workflow_runs SET log = CASE WHEN substr(log, -length(?)) "
                       "= ? THEN log WHEN length(log) + length(?) <= ? THEN log || ? ELSE "
                       "log || substr(?, 1, max(0, ? - length(log))) || ? END WHERE id = ?"),
        {cut, cut, chunk, MAX_LOG_BYTES, chunk, chunk, MAX_LOG_BYTES, cut, run_id});
}

// Starts the task at run.stage and run.task, or finishes the run as succeeded when none is left.
// Tasks within a stage also go one after another, because a run has one worker and one open
// request.
void RegionWorkflowRuns::next_task(qint64 run_id) {
    Run& run = runs_[run_id];
    // With stages [a, b] and [c], the index is 2 after b, so the stage moves to 1, the index
    // returns to 0, and c is next.
    while (run.stage < run.stages.size() && run.task >= run.stages[run.stage].size()) {
        ++run.stage;
        run.task = 0;
    }
    if (run.stage >= run.stages.size()) {
        finish(run_id, QStringLiteral("succeeded"), {});
        return;
    }
    const QString name = run.stages[run.stage][run.task];
    const QString prefix =
        QStringLiteral("[stage %1/%2] %3: ").arg(run.stage + 1).arg(run.stages.size()).arg(name);
    // The task's file must lie in the deployed folder itself, not reached through a link.
    const QFileInfo info(run.folder + QLatin1Char('/') + name + QStringLiteral(".py"));
    const QString root = QFileInfo(run.folder).canonicalFilePath();
    if (!info.isFile() || info.isSymLink() || root.isEmpty() ||
        info.canonicalFilePath() != root + QLatin1Char('/') + name + QStringLiteral(".py")) {
        append_log(run_id, (prefix + QStringLiteral("no task file\n")).toUtf8());
        finish(run_id, QStringLiteral("failed"),
               QStringLiteral("Task %1 has no file %1.py in the deployed folder").arg(name));
        return;
    }
    if (!run.worker) {
        finish(run_id, QStringLiteral("failed"), QStringLiteral("The run has no worker process"));
        return;
    }
    append_log(run_id, (prefix + QStringLiteral("started\n")).toUtf8());
    run.task_name = name;
    run.prefix = prefix;
    // A new id for each task lets on_worker_output tell this task's answer from anything else the
    // worker writes.
    run.request_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The worker judges paths against its home's real path.
    const QString script = QFileInfo(run.run_dir).canonicalFilePath() +
                           QStringLiteral("/workflow/") + name + QStringLiteral(".py");
    const QJsonObject request{
        {QStringLiteral("v"), 1},
        {QStringLiteral("id"), run.request_id},
        {QStringLiteral("type"), QStringLiteral("RunScriptRequest")},
        {QStringLiteral("body"), QJsonObject{{QStringLiteral("script_path"), script},
                                             {QStringLiteral("run_as_sudo"), false}}}};
    const QByteArray text = QJsonDocument(request).toJson(QJsonDocument::Compact);
    // The same layout on_worker_output reads. A request of 120 bytes gets the length 121, as the
    // kind byte counts, and 125 bytes are written.
    QByteArray frame(5, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(text.size() + 1), frame.data());
    frame[4] = 'T';
    run.worker->write(frame + text);
}

// The one way a run ends, whether it succeeded, failed or was aborted. A second call for the same
// run does nothing, so callers need not agree on who ends it.
void RegionWorkflowRuns::finish(qint64 run_id, const QString& status, const QString& reason) {
    if (!runs_.contains(run_id))
        return;
    // Taken out first, so whatever runs during the steps below no longer finds the run and cannot
    // end it twice.
    Run run = runs_.take(run_id);
    // Code that went over its bounds is told so first, before what it ended with.
    const QString over =
        status == QLatin1String("failed") && run.worker
            ? RegionSandbox::over_bound(*run.worker, QStringLiteral("The task"), reason)
            : QString();
    const QString told = over.isEmpty() ? reason : over + QLatin1Char(' ') + reason;
    end_worker(run_id, run);
    // The run's credential ends with it.
    delete run.renewal;
    QDir(credential_dir(run_id)).removeRecursively();
    if (!told.isEmpty())
        append_log(run_id, (told + QLatin1Char('\n')).toUtf8());
    // Written before the signal, so a listener that reads the record sees the final status and
    // reason.
    store_.exec(QStringLiteral("UPDATE workflow_runs SET status = ?, reason = ?, ended_at = ? "
                               "WHERE id = ?"),
                {status, told, now_sec(), run_id});
    emit run_finished(run_id, status);
}

void RegionWorkflowRuns::tick(const QDateTime& now) {
    // Rounded down to the full minute, as cron times are: 125 seconds becomes 120.
    const qint64 now_minute = now.toSecsSinceEpoch() / 60 * 60;
    // Runs started by hand count too, so the timer does not start a workflow that is already under
    // way.
    QSet<qint64> running;
    for (auto it = runs_.cbegin(); it != runs_.cend(); ++it)
        running.insert(it.value().deployment_id);
    const QList<QVariantMap> rows = store_.query(QStringLiteral(
        "SELECT d.id, d.schedule, s.start_ts, s.checked_through, s.fired_once FROM "
        "workflow_deployments d JOIN workflow_schedules s ON s.deployment_id = d.id WHERE "
        "d.schedule <> '' ORDER BY d.id"));
    for (const QVariantMap& row : rows) {
        const qint64 id = row.value(QStringLiteral("id")).toLongLong();
        const QString schedule = row.value(QStringLiteral("schedule")).toString();
        const QVariant start_value = row.value(QStringLiteral("start_ts"));
        // Rounded up, so a start of 100.2 seconds becomes 101 and nothing fires before it. A
        // missing start becomes 0, which any current time has passed.
        const qint64 start = start_value.isNull() ? 0 : qint64(std::ceil(start_value.toDouble()));
        const qint64 checked = row.value(QStringLiteral("checked_through")).toLongLong();
        // Several ticks may fall within one minute, and this lets a cron schedule be judged once
        // in each. "@once" is not bound to a minute and is looked at every time.
        if (now_minute <= checked / 60 * 60 && schedule != QLatin1String("@once"))
            continue;
        std::optional<qint64> due;
        if (schedule == QLatin1String("@once")) {
            if (row.value(QStringLiteral("fired_once")).toInt() == 0 &&
                now.toSecsSinceEpoch() >= start)
                due = now_minute;
        } else if (const auto cron = CronSchedule::parse(schedule)) {
            // Minutes after the last check, a day at most (a region long stopped does not
            // make up every missed run), the latest one due.
            qint64 from = qMax(checked / 60 * 60 + 60, now_minute - 24 * 3600);
            // Goes backwards and stops at the first match, so several missed times give one run.
            // If the last check was at 12:00 and it is now 12:10, a schedule for every five
            // minutes gives 12:10, and 12:05 is passed over.
            for (qint64 m = now_minute; m >= from; m -= 60)
                if (m >= start &&
                    cron->matches(QDateTime::fromSecsSinceEpoch(m, QTimeZone::utc()))) {
                    due = m;
                    break;
                }
        }
        // Moved on even when the workflow is still running, so a cron time that falls within a run
        // is dropped, not queued. An "@once" workflow keeps fired_once at 0 in that case and is
        // tried again at the next tick.
        if (schedule != QLatin1String("@once"))
            store_.exec(QStringLiteral("UPDATE workflow_schedules SET checked_through = ? WHERE "
                                       "deployment_id = ?"),
                        {now_minute, id});
        if (!due || running.contains(id))
            continue;
        store_.exec(QStringLiteral("UPDATE workflow_schedules SET fired_once = 1 WHERE "
                                   "deployment_id = ?"),
                    {id});
        const qint64 run_id = start_run(id, QStringLiteral("scheduled"));
        store_.exec(QStringLiteral("UPDATE workflow_runs SET scheduled_for = ? WHERE id = ?"),
                    {*due, run_id});
        running.insert(id);
    }
}

QJsonObject RegionWorkflowRuns::run_record(qint64 run_id, bool with_log) const {
    const auto r =
        store_.query_one(QStringLiteral("SELECT * FROM workflow_runs WHERE id = ?"), {run_id});
    if (!r)
        throw RegionError(404, QStringLiteral("not_found"), QStringLiteral("No such run"));
    // A NULL column becomes a JSON null, so a run that has not ended shows no end time instead of
    // 0.
    auto opt_int = [&](const char* name) -> QJsonValue {
        const QVariant v = r->value(QLatin1String(name));
        return v.isNull() ? QJsonValue() : QJsonValue(v.toLongLong());
    };
    QJsonObject o{{QStringLiteral("run_id"), run_id},
                  {QStringLiteral("trigger"), r->value(QStringLiteral("trigger")).toString()},
                  {QStringLiteral("status"), r->value(QStringLiteral("status")).toString()},
                  {QStringLiteral("reason"), r->value(QStringLiteral("reason")).toString()},
                  {QStringLiteral("started_at"), opt_int("started_at")},
                  {QStringLiteral("ended_at"), opt_int("ended_at")},
                  {QStringLiteral("scheduled_for"), opt_int("scheduled_for")}};
    if (with_log)
        o.insert(QStringLiteral("log"), r->value(QStringLiteral("log")).toString());
    return o;
}

// Collects the names the task files declare, in the order the tasks run and each once, by reading
// their text. A file that is too large or cannot be opened is passed over. A declaration that
// cannot be parsed ends the walk, and the names found so far are returned.
QStringList RegionWorkflowRuns::outputs(qint64 deployment_id) const {
    QStringList out;
    try {
        const QString folder = folder_of(deployment_id);
        for (const QStringList& stage : read_plan(folder).stages)
            for (const QString& task : stage) {
                QFile file(folder + QLatin1Char('/') + task + QStringLiteral(".py"));
                if (file.size() > MAX_LOG_BYTES || !file.open(QIODevice::ReadOnly))
                    continue;
                const auto text = assigned(QString::fromUtf8(file.readAll()).split(u'\n'),
                                           QStringLiteral("QVN_OUTPUT"));
                const QJsonValue named =
                    text ? json_literal(*text, QStringLiteral("QVN_OUTPUT")) : QJsonValue();
                if (named.isString() && !out.contains(named.toString()))
                    out << named.toString();
            }
    } catch (const RegionError&) {
        // A damaged folder names nothing; its runs say why they fail.
    }
    return out;
}

// Newest first, as ids grow with each run.
QJsonArray RegionWorkflowRuns::runs(qint64 deployment_id, int limit) const {
    QJsonArray out;
    for (const QVariantMap& r : store_.query(
             QStringLiteral("SELECT id FROM workflow_runs WHERE deployment_id = ? ORDER BY id "
                            "DESC LIMIT ?"),
             {deployment_id, limit}))
        out.append(run_record(r.value(QStringLiteral("id")).toLongLong()));
    return out;
}

// Leaves out the log, which can be as large as its bound. Empty when the workflow has not run yet.
std::optional<QJsonObject> RegionWorkflowRuns::last_run(qint64 deployment_id) const {
    const auto r = store_.query_one(
        QStringLiteral("SELECT id FROM workflow_runs WHERE deployment_id = ? ORDER BY id DESC "
                       "LIMIT 1"),
        {deployment_id});
    if (!r)
        return std::nullopt;
    return run_record(r->value(QStringLiteral("id")).toLongLong(), false);
}

// Asks about runs held by this object. A row still marked running by another region process does
// not count.
bool RegionWorkflowRuns::is_running(qint64 run_id) const {
    return runs_.contains(run_id);
}

// Also works on a run whose deferred start has not come yet; that step then finds no entry and
// does nothing. False means there was no live run to end.
bool RegionWorkflowRuns::abort_run(qint64 run_id, const QString& reason) {
    if (!runs_.contains(run_id))
        return false;
    finish(run_id, QStringLiteral("failed"), reason);
    return true;
}

void RegionWorkflowRuns::stop_all() {
    // A copy of the ids, because finish removes entries from runs_ while the loop goes on. The
    // runs are ended one after another, each waiting for its own worker.
    const QList<qint64> ids = runs_.keys();
    for (const qint64 id : ids)
        abort_run(id, QStringLiteral("The region stopped during the run"));
}

} // namespace quorvancore
