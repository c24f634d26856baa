// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_cli.h"

#include "region/region_server.h"
#include "region/region_workers.h"
#include "region/region_workflow_runs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvancore {

namespace {

// Parses the command line and either carries out one administration command on the store or runs
// the region server until a signal ends it. Plain words select a command; without any, the server
// starts. Both the server and a workflow run started by hand wait in a Qt event loop, and this
// socket pair carries signals into it: the handler writes to the first end and a notifier watches
// the second. Errors arrive as RegionError and become an exit code in one place.
int signal_fds[2] = {-1, -1};

// A signal handler may call very little, and write is among what is allowed. The real work happens
// in the notifier's slot, within the event loop.
void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signal_fds[0], &byte, 1);
}

// Flushed line by line because stdout is buffered when it goes to a pipe, and a waiting script
// would otherwise see the line late.
void print_line(const QString& text, FILE* stream = stdout) {
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stream);
    std::fflush(stream);
}

const char USAGE[] =
    "Usage: quorvan-region --data-dir DIR [--port 8470] [--listen 127.0.0.1] [--allow-any-listen]\n"
    "                      [--worker-program PATH]\n"
    "       quorvan-region --data-dir DIR user add --email E --password-file F [--username U] "
    "[--mfa]\n"
    "       quorvan-region --data-dir DIR template add --json OBJECT\n"
    "       quorvan-region --data-dir DIR type add --json OBJECT\n"
    "       quorvan-region --data-dir DIR app add --json OBJECT\n"
    "       quorvan-region --data-dir DIR service add|list --kind workflow|experiment [--json "
    "OBJECT]\n"
    "       quorvan-region --data-dir DIR prefix add|list [--json OBJECT]\n"
    "       quorvan-region --data-dir DIR deployment add|list [--json OBJECT]\n"
    "       quorvan-region --data-dir DIR workflow run-now [--service S] KEY|USER/KEY\n"
    "       quorvan-region --data-dir DIR worker stop [INSTANCE_ID...]\n";

// The command line sorted into three kinds: plain words in order, options with their values, and
// "--" switches without one.
struct Args {
    QStringList words;
    QMap<QString, QString> options;
    QStringList flags;
};

// Starts at 1 to skip the program's name. Status 2 in the errors thrown here and below marks wrong
// usage, which run answers with the usage text.
Args parse(const QStringList& arguments) {
    static const QStringList valued = {
        QStringLiteral("--data-dir"), QStringLiteral("--port"),
        QStringLiteral("--listen"),   QStringLiteral("--worker-program"),
        QStringLiteral("--email"),    QStringLiteral("--password-file"),
        QStringLiteral("--username"), QStringLiteral("--json"),
        QStringLiteral("--kind"),     QStringLiteral("--service")};
    Args args;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (valued.contains(a)) {
            if (i + 1 >= arguments.size())
                throw RegionError(2, QStringLiteral("usage"), a + QStringLiteral(" needs a value"));
            // Takes the next argument whatever it looks like, even one starting with "--". If an
            // option is given twice, the last value stands.
            args.options.insert(a, arguments[++i]);
        } else if (a.startsWith(QLatin1String("--"))) {
            args.flags << a;
        } else {
            args.words << a;
        }
    }
    return args;
}

// Without --json the empty text fails to parse, so a missing option gives the same error as a
// malformed one. An array is refused too.
QJsonObject json_option(const Args& args) {
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(args.options.value(QStringLiteral("--json")).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw RegionError(2, QStringLiteral("usage"), QStringLiteral("--json needs a JSON object"));
    return doc.object();
}

// Runs a deployed workflow here and now, as its schedule would, and waits for its end.
int run_workflow_now(RegionStore& store, const Args& args) {
    if (args.words.size() != 3)
        throw RegionError(2, QStringLiteral("usage"),
                          QStringLiteral("workflow run-now needs the workflow's key"));
    QString program =
        args.options.value(QStringLiteral("--worker-program"), QStringLiteral("quorvan-worker"));
    RegionWorkflowRuns runs(store, program, nullptr);
    const qint64 deployment =
        runs.find_deployment(args.words[2], args.options.value(QStringLiteral("--service")));
    QEventLoop loop;
    // Connected before the run starts, so its end cannot be missed once the loop is running.
    QObject::connect(&runs, &RegionWorkflowRuns::run_finished, &loop, &QEventLoop::quit);
    // Stopping the command stops the run: its worker process ends, the run is failed.
    qint64 run_id = 0;
    std::unique_ptr<QSocketNotifier> stopper;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_fds) == 0) {
        // If no socket pair can be made, the run still goes ahead, but the signals keep their
        // default effect and end the command at once.
        stopper = std::make_unique<QSocketNotifier>(signal_fds[1], QSocketNotifier::Read);
        // run_id is captured by reference because the number is known only after start_run. It
        // must therefore outlive the notifier, which is reset further down.
        QObject::connect(stopper.get(), &QSocketNotifier::activated, &runs, [&runs, &run_id] {
            runs.abort_run(run_id, QStringLiteral("The run was stopped"));
        });
        std::signal(SIGTERM, on_signal);
        std::signal(SIGINT, on_signal);
    }
    run_id = runs.start_run(deployment, QStringLiteral("run-now"));
    // A run may already be over when start_run returns. The quit would then have come before exec
    // and been lost, and the loop would wait for ever.
    if (runs.is_running(run_id))
        loop.exec();
    // The order counts: the default handlers come back first, so a late signal does not write to a
    // closed descriptor, then the notifier goes, and only then are the descriptors closed.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    stopper.reset();
    for (int& fd : signal_fds)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    const QJsonObject record = runs.run_record(run_id);
    // The log goes to stderr, which leaves stdout with just the key=value lines for a script to
    // read.
    std::fputs(record.value(QStringLiteral("log")).toString().toUtf8().constData(), stderr);
    const QString status = record.value(QStringLiteral("status")).toString();
    print_line(QStringLiteral("run_id=%1").arg(run_id));
    print_line(QStringLiteral("status=") + status);
    if (status != QLatin1String("succeeded")) {
        print_line(QStringLiteral("reason=") + record.value(QStringLiteral("reason")).toString());
        // A status other than "succeeded" gives exit code 1, so a caller need not read the output
        // to notice.
        return 1;
    }
    return 0;
}

int admin(RegionStore& store, const Args& args) {
    // value() gives an empty string for a word that is not there, so a short command falls through
    // to the "Unknown command" error instead of reading past the list.
    const QString what = args.words.value(0);
    if (what == QLatin1String("workflow") && args.words.value(1) == QLatin1String("run-now"))
        return run_workflow_now(store, args);
    // Workers outlive the region; this is how they end on purpose.
    if (what == QLatin1String("worker") && args.words.value(1) == QLatin1String("stop"))
        return RegionWorkers::stop_by_admin(store, args.words.mid(2),
                                            [](const QString& line) { print_line(line); });
    // Exactly two words are needed; "prefix list extra" goes on and is refused as unknown.
    if (args.words.value(1) == QLatin1String("list") && args.words.size() == 2) {
        // One JSON object a line, so scripts can tell whether an entry is there.
        for (const QJsonValue& v : store.list(what, args.options.value(QStringLiteral("--kind"))))
            print_line(
                QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)));
        return 0;
    }
    if (args.words.value(1) != QLatin1String("add"))
        throw RegionError(2, QStringLiteral("usage"), QStringLiteral("Unknown command"));
    if (what == QLatin1String("user")) {
        QFile file(args.options.value(QStringLiteral("--password-file")));
        if (!file.open(QIODevice::ReadOnly))
            throw RegionError(2, QStringLiteral("usage"),
                              QStringLiteral("--password-file must name a readable file"));
        // Only the first line is the password, read up to 4096 bytes. A file holding "abc" and a
        // Windows line end gives "abc"; spaces are kept.
        QString password = QString::fromUtf8(file.readLine(4096));
        while (password.endsWith(QLatin1Char('\n')) || password.endsWith(QLatin1Char('\r')))
            password.chop(1);
        // Filled in by add_user through the pointer, and printed below only when it is not empty.
        QString secret;
        const qint64 id = store.add_user(args.options.value(QStringLiteral("--email")), password,
                                         args.options.value(QStringLiteral("--username")),
                                         args.flags.contains(QStringLiteral("--mfa")), &secret);
        print_line(QStringLiteral("user_id=%1").arg(id));
        // The administrator hands this to the user once, as the enrolment page would.
        if (!secret.isEmpty())
            print_line(QStringLiteral("otp_secret=") + secret);
        return 0;
    }
    if (what == QLatin1String("template"))
        store.add_template(json_option(args));
    else if (what == QLatin1String("type"))
        store.add_type(json_option(args));
    else if (what == QLatin1String("app"))
        store.add_app(json_option(args));
    else if (what == QLatin1String("service"))
        store.add_service(args.options.value(QStringLiteral("--kind")), json_option(args));
    else if (what == QLatin1String("prefix"))
        store.add_model_prefix(json_option(args));
    else if (what == QLatin1String("deployment"))
        store.add_model_deployment(json_option(args));
    else
        throw RegionError(2, QStringLiteral("usage"), QStringLiteral("Unknown command"));
    return 0;
}

} // namespace

// Returns the exit code of the process: 0 for success, 2 for wrong usage, 1 for other failures, or
// whatever the command or the event loop returned. Only RegionError is caught here.
int RegionCli::run(const QStringList& arguments) {
    try {
        const Args args = parse(arguments);
        if (args.flags.contains(QStringLiteral("--help"))) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        const QString data_dir = args.options.value(QStringLiteral("--data-dir"));
        if (data_dir.isEmpty())
            throw RegionError(2, QStringLiteral("usage"), QStringLiteral("--data-dir is required"));
        // Any plain word means an administration command, which works on the store directly in
        // this process without starting a server.
        if (!args.words.isEmpty()) {
            RegionStore store(data_dir);
            return admin(store, args);
        }

        RegionServerOptions options;
        options.data_dir = data_dir;
        options.allow_any_listen = args.flags.contains(QStringLiteral("--allow-any-listen"));
        options.worker_program = args.options.value(QStringLiteral("--worker-program"));
        // Workers start in folders of their own: a relative path is the caller's, made whole
        // here. A bare name is still looked up on PATH.
        if (options.worker_program.contains(QLatin1Char('/')))
            options.worker_program = QFileInfo(options.worker_program).absoluteFilePath();
        if (args.options.contains(QStringLiteral("--listen"))) {
            // QHostAddress takes only a literal address and looks nothing up, so "localhost" comes
            // out null and is refused.
            options.listen = QHostAddress(args.options.value(QStringLiteral("--listen")));
            if (options.listen.isNull())
                throw RegionError(2, QStringLiteral("usage"),
                                  QStringLiteral("--listen needs an IP address"));
        }
        if (args.options.contains(QStringLiteral("--port"))) {
            bool ok = false;
            const int port = args.options.value(QStringLiteral("--port")).toInt(&ok);
            // The check comes before the cast to 16 bits, where 65536 would turn into 0. Zero
            // itself is accepted.
            if (!ok || port < 0 || port > 65535)
                throw RegionError(2, QStringLiteral("usage"),
                                  QStringLiteral("--port needs a number from 0 to 65535"));
            options.port = static_cast<quint16>(port);
        }

        RegionServer server(options);
        // A return of 0 stands for failure here. The error has status 1, so the usage text is not
        // printed for it.
        if (server.listen() == 0)
            throw RegionError(1, QStringLiteral("listen"),
                              QStringLiteral("Cannot listen on %1 port %2")
                                  .arg(options.listen.toString())
                                  .arg(options.port));

        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_fds) == 0) {
            // The server is the notifier's parent and deletes it when it goes out of scope.
            auto* notifier = new QSocketNotifier(signal_fds[1], QSocketNotifier::Read, &server);
            // Quitting the loop instead of ending the process lets exec return, so leave_all below
            // still runs.
            QObject::connect(notifier, &QSocketNotifier::activated, &server,
                             [] { QCoreApplication::quit(); });
            std::signal(SIGTERM, on_signal);
            std::signal(SIGINT, on_signal);
        }
        // Printed after listening and after the handlers are set, so whoever waits for this line
        // can connect or send a signal straight away. The port is the server's own answer, not the
        // option's value.
        print_line(QStringLiteral("READY port=%1").arg(server.port()));
        const int code = QCoreApplication::exec();
        server.workers().leave_all();
        return code;
    } catch (const RegionError& e) {
        print_line(QStringLiteral("quorvan-region: ") + e.message, stderr);
        if (e.status == 2)
            std::fputs(USAGE, stderr);
        // Statuses such as 400 or 507 are meant for HTTP answers and do not suit an exit code, so
        // everything but 2 becomes 1.
        return e.status == 2 ? 2 : 1;
    }
}

} // namespace quorvancore
