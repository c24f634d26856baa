// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_app.h"

#include "worker/worker_cluster.h"
#include "worker/worker_model_serve.h"
#include "worker/worker_process.h"
#include "worker/worker_service.h"
#include "worker/worker_token.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>

#include <cstdio>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quorvancore {

namespace {

// A cluster is processes on this one machine; more than this is a mistake.
constexpr int MAX_DASK_WORKERS = 64;

// Goes to standard error because standard output carries the READY line or the frames. The
// returned 2 becomes the exit code.
int fail(const QString& text) {
    std::fprintf(stderr, "quorvan-worker: %s\n", qPrintable(text));
    return 2;
}

// Each connection is an open file: the service may keep as many as the system lets it.
void raise_open_files_limit() {
    rlimit r{};
    // A process may raise its soft limit as far as the hard one without privileges. When either
    // call fails, the service goes on with the limit it has.
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

} // namespace

// One program, three modes, tried in this order: --serve-model, --process, --serve. Each mode
// checks its own options before it starts, and a bad value ends the program with a message and
// code 2. The engine process mode never returns from here, while the other two hand back their
// exit code.
int run_worker(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvan-worker"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QVN_APP_VERSION));
    QCommandLineParser p;
    p.addHelpOption();
    p.addOptions(
        {{"serve", "Run the worker service."},
         {"process", "Run one engine process (started by the service)."},
         {"id", "Process id.", "N"},
         {"instance-id", "The worker's instance id.", "I"},
         {"home", "The worker's home folder.", "H"},
         {"port", "Port to listen on (0: any free one).", "P", "0"},
         {"listen-fd", "Serve on this listening socket, handed over, instead of --port.", "N",
          "-1"},
         {"key-file", "File holding the worker's key (-: standard input).", "K"},
         {"region-url", "The region that launched this worker.", "U"},
         {"allow-sudo", "Let scripts run as root through sudo -n."},
         {"serve-model", "Serve one published model version on standard input/output."},
         {"model-dir", "The published model version's folder.", "D"},
         {"model-sha256", "SHA-256 of the folder's model file, recorded at publish.", "H"},
         {"model-memory-mb", "Address space the model may use, in MiB (0: default).", "M", "0"},
         {"model-predict-sec", "Seconds one prediction may take (0: default).", "S", "0"},
         {"dask-workers", "Worker processes of the worker's own Dask cluster.", "N", "0"},
         {"dask-memory-mb", "Memory of each Dask cluster worker, in MiB.", "M", "0"},
         {"dask-scheduler",
          "Join the Dask cluster of this scheduler (tcp://host:port) instead of "
          "starting one.",
          "ADDRESS"},
         {"head-wait-ms", "Time a connection has to send its request head, in ms.", "MS", "5000"},
         {"connections-per-address", "Connections one address may hold at once.", "N", "512"},
         {"orphan-end-ms", "Time a process may go without a client before it is ended, in ms.",
          "MS", "300000"}});
    // Qt ends the program itself here for --help or an unknown option, so the code below sees only
    // options from the list.
    p.process(app);

    // Comes before the --home check because this mode uses no home folder. Text that is not a
    // number turns into 0 in toInt(), which stands for the default in both limits.
    if (p.isSet(QStringLiteral("serve-model")))
        return WorkerModelServe::run(
            {.model_dir = p.value(QStringLiteral("model-dir")),
             .model_sha256 = p.value(QStringLiteral("model-sha256")),
             .memory_mb = p.value(QStringLiteral("model-memory-mb")).toInt(),
             .predict_sec = p.value(QStringLiteral("model-predict-sec")).toInt()});

    const QString home = p.value(QStringLiteral("home"));
    if (home.isEmpty() || !QFileInfo(home).isDir())
        return fail(QStringLiteral("--home must name an existing folder"));

    if (p.isSet(QStringLiteral("process"))) {
        bool ok = false;
        WorkerProcessOptions o;
        o.id = p.value(QStringLiteral("id")).toInt(&ok);
        // A missing --id is an empty string, which fails to convert, so it is refused together
        // with 0 and negative ids.
        if (!ok || o.id <= 0)
            return fail(QStringLiteral("--process needs --id N"));
        o.instance_id = p.value(QStringLiteral("instance-id"));
        o.home = home;
        o.allow_sudo = p.isSet(QStringLiteral("allow-sudo"));
        // Frames go to a private copy of standard output; whatever else writes to standard
        // output (a library, a print) lands on standard error and cannot break the stream.
        o.out_fd = ::dup(1);
        ::dup2(2, 1);
        ::fcntl(o.out_fd, F_SETFD, FD_CLOEXEC);
        // Input gets the same treatment as output: the frames come in on a private descriptor, and
        // descriptor 0 becomes /dev/null. A script or library that reads standard input then meets
        // its end instead of taking bytes out of a frame. Close-on-exec keeps both private
        // descriptors out of programs started from here.
        o.in_fd = ::dup(0);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0)
            ::dup2(null_fd, 0);
        ::fcntl(o.in_fd, F_SETFD, FD_CLOEXEC);
        // Relative paths used in this process resolve from the home folder from here on.
        QDir::setCurrent(home);
        WorkerProcess process(o);
        process.start();
        // The code reaches the parent only when this process does not lead its group. A leader is
        // ended by its own SIGKILL below, so its parent sees a signal instead. Either way no
        // destructor runs, not even that of `process`.
        const int rc = app.exec();
        // The engine thread and the interpreter end with the process; so does anything it
        // started in its own group (a Dask cluster), when the service made it the leader.
        if (::getpgrp() == ::getpid())
            ::kill(0, SIGKILL);
        ::_exit(rc);
    }
    if (!p.isSet(QStringLiteral("serve")))
        return fail(QStringLiteral("give --serve, --process or --serve-model"));

    WorkerServiceOptions o;
    o.instance_id = p.value(QStringLiteral("instance-id"));
    // Absolute, so that the path holds whatever the current folder is later.
    o.home = QFileInfo(home).absoluteFilePath();
    o.port = static_cast<quint16>(p.value(QStringLiteral("port")).toUInt());
    o.region_url = p.value(QStringLiteral("region-url"));
    o.allow_sudo = p.isSet(QStringLiteral("allow-sudo"));
    o.worker_program = QCoreApplication::applicationFilePath();
    // Shared by all the number checks below: each conversion overwrites it, so a check has to
    // stand directly after its own conversion.
    bool ok = false;
    // The default of -1 means that no socket was handed over and --port counts. Anything lower is
    // refused.
    o.listen_fd = p.value(QStringLiteral("listen-fd")).toInt(&ok);
    if (!ok || o.listen_fd < -1)
        return fail(QStringLiteral("--listen-fd must be a descriptor's number"));
    // 0 is valid and the default: the worker then starts no Dask workers of its own.
    o.dask_workers = p.value(QStringLiteral("dask-workers")).toInt(&ok);
    if (!ok || o.dask_workers < 0 || o.dask_workers > MAX_DASK_WORKERS)
        return fail(
            QStringLiteral("--dask-workers must be a number from 0 to %1").arg(MAX_DASK_WORKERS));
    o.dask_memory_mb = p.value(QStringLiteral("dask-memory-mb")).toLongLong(&ok);
    if (!ok || o.dask_memory_mb < 0)
        return fail(QStringLiteral("--dask-memory-mb must be a number of MiB"));
    o.dask_scheduler = p.value(QStringLiteral("dask-scheduler")).trimmed();
    if (!o.dask_scheduler.isEmpty() && !WorkerCluster::is_scheduler_address(o.dask_scheduler))
        return fail(QStringLiteral("--dask-scheduler must be an address tcp://host:port"));
    // A worker either starts its own cluster or joins one, and both options would name two
    // clusters. --dask-workers 0 next to a scheduler address passes.
    if (!o.dask_scheduler.isEmpty() && o.dask_workers > 0)
        return fail(QStringLiteral("Give --dask-workers or --dask-scheduler, not both"));
    o.head_wait_msec = p.value(QStringLiteral("head-wait-ms")).toInt(&ok);
    if (!ok || o.head_wait_msec <= 0)
        return fail(QStringLiteral("--head-wait-ms must be a positive number of ms"));
    o.connections_per_address = p.value(QStringLiteral("connections-per-address")).toInt(&ok);
    if (!ok || o.connections_per_address <= 0)
        return fail(QStringLiteral("--connections-per-address must be a positive number"));
    o.orphan_end_msec = p.value(QStringLiteral("orphan-end-ms")).toInt(&ok);
    if (!ok || o.orphan_end_msec <= 0)
        return fail(QStringLiteral("--orphan-end-ms must be a positive number of ms"));
    if (o.instance_id.isEmpty())
        return fail(QStringLiteral("--serve needs --instance-id"));
    const QString key_file = p.value(QStringLiteral("key-file"));
    // With "-" the key comes through standard input, so it needs neither a file on disk nor a
    // place on the command line, where other accounts could read it.
    o.key = key_file == QLatin1String("-") ? WorkerToken::read_key_stdin()
                                           : WorkerToken::read_key_file(key_file);
    if (o.key.isEmpty())
        return fail(QStringLiteral("--key-file must name a readable, non-empty key file"));
    // The engine processes run as this account: with the key in memory only, they must not
    // read it through /proc or a debugger either.
    if (key_file == QLatin1String("-"))
        ::prctl(PR_SET_DUMPABLE, 0);
    // A terminate ends the service through its destructor, which ends every process. So does
    // Ctrl+C, which a terminal sends to the whole group the region and its workers share.
    static int term_pipe[2] = {-1, -1};
    // A signal handler may call very little, and Qt's quit() is not on that list, so the handler
    // only writes one byte and the event loop does the rest. The pipe is static because a handler
    // without captures can reach nothing local. If no pipe can be made, both signals keep their
    // default action and end the program without the destructor.
    if (::pipe2(term_pipe, O_CLOEXEC) == 0) {
        for (const int sig : {SIGTERM, SIGINT})
            std::signal(sig, [](int) {
                const char c = 1;
                [[maybe_unused]] ssize_t n = ::write(term_pipe[1], &c, 1);
            });
        // A signal that arrives before exec() is not lost: its byte waits in the pipe, and the
        // notifier fires once the loop runs.
        auto* notifier = new QSocketNotifier(term_pipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    }
    // Done before the service listens, so that the higher limit holds from the first connection
    // on.
    raise_open_files_limit();
    // Declared after `app`, so it is destroyed before it, while the Qt application still exists.
    WorkerService service(o);
    QString error;
    const std::optional<quint16> port = service.listen(&error);
    if (!port)
        return fail(error);
    // Tells whoever started the worker the port in use, which --port 0 leaves open until now:
    // "READY port=40123", for example. The flush is needed because output to a pipe is buffered,
    // and the line would otherwise stay inside this process.
    std::fprintf(stdout, "READY port=%u\n", static_cast<unsigned>(*port));
    std::fflush(stdout);
    return app.exec();
}

} // namespace quorvancore
