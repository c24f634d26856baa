// SPDX-License-Identifier: GPL-3.0-or-later
// A quorvan-region of the test's own: a temporary data folder seeded with two users (one with
// one-time codes), a template, two sizes, a model prefix with a model, an app, a workflow and an
// experiment service and an assistant, served on a free loopback port.
#pragma once

#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/token_mgr.h"
#include "support/process_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvn_test {

struct RegionFixtureOptions {
    // The worker program the region starts; empty: quorvan-worker beside quorvan-region.
    QString worker_program = {};
    bool mfa_mandatory = false;
    // Where generation requests are forwarded; empty: the region's own patterns.
    QString ai_upstream_url = {};
    bool allow_sudo = false;
    // More region.json settings, put over the seeded ones key by key (say
    // {"auto_shut_down_unit_sec": 1} for idle workers that end within seconds).
    QJsonObject extra_settings = {};
    // The region in a process group of its own, as a terminal starts a command: a signal to
    // the group (Ctrl+C) reaches it and everything it started, and not the test.
    bool own_group = false;
    // The region run as this user and group (not the test's root), its folder theirs, and the
    // admin commands on it as well; 0 runs it as the test.
    uid_t as_uid = 0;
    gid_t as_gid = 0;
    // cgroup folders the region starts in, one per hierarchy: the groups delegated to it.
    QStringList cgroups = {};
    // More variables of the region's environment, which its workers get too.
    QMap<QString, QString> environment = {};
};

class RegionFixture {
public:
    static inline const QString PLAIN_EMAIL = QStringLiteral("ana@example.org");
    static inline const QString MFA_EMAIL = QStringLiteral("bo@example.org");
    static inline const QString PASSWORD = QStringLiteral("correct horse 1");
    static inline const int PASSWORD_ROUNDS = 1000;

    explicit RegionFixture(RegionFixtureOptions options = {})
        : options_(std::move(options)),
          // Another user cannot enter the test's own temporary folder.
          dir_(options_.as_uid
                   ? QStringLiteral("/tmp/qvn-region-XXXXXX")
                   : QDir::tempPath() + QLatin1Char('/') + QCoreApplication::applicationName() +
                         QStringLiteral("-XXXXXX")) {}
    // The workers outlive their region; the fixture's end ends them as an administrator does.
    ~RegionFixture() {
        stop();
        end_workers();
    }
    RegionFixture(const RegionFixture&) = delete;
    RegionFixture& operator=(const RegionFixture&) = delete;

    static QString program() {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvan-region");
    }
    // The region's program for the folder `data_dir`: the copy beside it where the region runs
    // as another user (see stage_programs), else the built one.
    static QString program_for(const QString& data_dir) {
        const QString staged = QFileInfo(data_dir).path() + QStringLiteral("/bin/quorvan-region");
        return QFileInfo::exists(staged) ? staged : program();
    }
    QString data_dir() const { return dir_.path() + QStringLiteral("/region"); }
    QString host_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    int port() const { return port_; }
    QString otp_secret() const { return otp_secret_; }
    QProcess* process() const { return process_.get(); }

    // The loopback ports a Worker's code may reach (a database or an object store of the
    // test's own), named before the first start as `extra_settings` are: a server's port is
    // known only once it runs.
    void allow_worker_ports(const QList<int>& ports) {
        QJsonArray list;
        for (const int port : ports)
            list.append(port);
        options_.extra_settings.insert(QStringLiteral("worker_loopback_ports"), list);
    }

    // Seeds the folder (first call only) and starts the service; `port` 0 picks a free one.
    bool start(int port = 0) {
        if (!seeded_ && !seed())
            return false;
        process_ = std::make_unique<QProcess>();
        QStringList args{QStringLiteral("--data-dir"), data_dir(), QStringLiteral("--port"),
                         QString::number(port)};
        if (!options_.worker_program.isEmpty())
            args << QStringLiteral("--worker-program") << options_.worker_program;
        if (options_.own_group)
            process_->setChildProcessModifier([] { ::setpgid(0, 0); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = options_.environment.cbegin(); it != options_.environment.cend(); ++it)
            env.insert(it.key(), it.value());
        if (options_.as_uid) {
            if (!stage_programs() || !hand_over())
                return false;
            env.insert(QStringLiteral("HOME"), dir_.path());
            env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
            process_->setChildProcessModifier(
                as_user(options_.as_uid, options_.as_gid, options_.cgroups));
        }
        process_->setProcessEnvironment(env);
        process_->start(program_for(data_dir()), args);
        if (!process_->waitForStarted(10000))
            return false;
        QByteArray out;
        while (!out.contains('\n')) {
            if (!process_->waitForReadyRead(10000))
                return false;
            out += process_->readAllStandardOutput();
        }
        const auto match =
            QRegularExpression(QStringLiteral("READY port=(\\d+)")).match(QString::fromLatin1(out));
        if (!match.hasMatch())
            return false;
        port_ = match.captured(1).toInt();
        return true;
    }

    // Ends the service as an administrator would (SIGTERM); its workers go on.
    void stop() {
        if (!process_)
            return;
        if (process_->state() != QProcess::NotRunning) {
            process_->terminate();
            if (!process_->waitForFinished(15000)) {
                process_->kill();
                process_->waitForFinished(5000);
            }
        }
        stderr_ += process_->readAllStandardError();
        process_.reset();
    }

    // Ends the service with `signal`, as its administrator does or a terminal's Ctrl+C (to the
    // region's group, when it has its own), and starts it again on its port; false when it did
    // not end or start.
    bool restart_after(int signal) {
        if (!process_)
            return false;
        const pid_t pid = pid_t(process_->processId());
        if (::kill(signal == SIGINT && options_.own_group ? -pid : pid, signal) != 0 ||
            !process_->waitForFinished(30000))
            return false;
        const int port = port_;
        stop();
        return start(port);
    }

    // Ends every worker of the folder (`worker stop`); false when the command failed.
    bool end_workers() {
        return !seeded_ ||
               admin(data_dir(), {QStringLiteral("worker"), QStringLiteral("stop")}) == 0;
    }

    QByteArray standard_error() {
        if (process_)
            stderr_ += process_->readAllStandardError();
        return stderr_;
    }

    // Runs an admin command on the data folder; the exit code, its output in `out`.
    static int admin(const QString& data_dir, const QStringList& args, QByteArray* out = nullptr) {
        const std::unique_ptr<QProcess> p = start_admin(data_dir, args);
        p->waitForFinished(30000);
        if (out)
            *out = p->readAllStandardOutput() + p->readAllStandardError();
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }

    // Starts an admin command on the data folder and leaves it running; as the folder's owner,
    // so that what it writes stays the region's, in `cgroups` when given.
    static std::unique_ptr<QProcess> start_admin(const QString& data_dir, const QStringList& args,
                                                 const QStringList& cgroups = {}) {
        auto p = std::make_unique<QProcess>();
        struct stat owner {};
        if (::geteuid() == 0 && ::stat(QFile::encodeName(data_dir).constData(), &owner) == 0 &&
            owner.st_uid != 0) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
            env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
            p->setProcessEnvironment(env);
            p->setChildProcessModifier(as_user(owner.st_uid, owner.st_gid, cgroups));
        }
        p->start(program_for(data_dir), QStringList{QStringLiteral("--data-dir"), data_dir} + args);
        return p;
    }

private:
    // What a child does before it runs the region as `uid`: it joins `cgroups`, as the test may
    // (delegated groups of that user), then becomes that user.
    static std::function<void()> as_user(uid_t uid, gid_t gid, const QStringList& cgroups) {
        QList<QByteArray> procs;
        for (const QString& group : cgroups)
            procs << QFile::encodeName(group + QStringLiteral("/cgroup.procs"));
        return [procs, uid, gid] {
            for (const QByteArray& file : procs) {
                const int fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC);
                if (fd < 0 || ::write(fd, "0", 1) != 1)
                    ::_exit(125);
                ::close(fd);
            }
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
        };
    }

    // Copies the region, the worker and what they read beside them (the engine's modules, the
    // templates) into the fixture's folder: another user may not reach the build tree (a clone
    // in a folder only its owner enters). The tests' and benches' programs stay behind.
    bool stage_programs() {
        const QString bin = dir_.path() + QStringLiteral("/bin");
        if (QFileInfo::exists(bin + QStringLiteral("/quorvan-region")))
            return true;
        // At the top, the region's own programs and whatever is not a program.
        const std::function<bool(const QString&, const QString&, bool)> copy =
            [&copy](const QString& from, const QString& to, bool top) {
                if (!QDir().mkpath(to))
                    return false;
                const QFileInfoList entries = QDir(from).entryInfoList(
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
                for (const QFileInfo& entry : entries) {
                    const QString target = to + QLatin1Char('/') + entry.fileName();
                    if (entry.isDir()) {
                        if (!copy(entry.filePath(), target, false))
                            return false;
                    } else if (!top || entry.fileName().startsWith(QLatin1String("quorvan-")) ||
                               !entry.isExecutable()) {
                        if (!QFile::copy(entry.filePath(), target))
                            return false;
                    }
                }
                return true;
            };
        return copy(QCoreApplication::applicationDirPath(), bin, true);
    }

    // Gives the folder to the user the region runs as.
    bool hand_over() {
        QProcess chown;
        chown.start(QStringLiteral("chown"),
                    {QStringLiteral("-R"),
                     QStringLiteral("%1:%2").arg(options_.as_uid).arg(options_.as_gid),
                     dir_.path()});
        return chown.waitForFinished(30000) && chown.exitCode() == 0;
    }

    bool seed() {
        QDir().mkpath(data_dir());
        QFile json(data_dir() + QStringLiteral("/region.json"));
        if (!json.open(QIODevice::WriteOnly))
            return false;
        QJsonObject settings =
            QJsonDocument::fromJson(
                QStringLiteral(R"({
  "cluster_name": "test-cluster", "region_name": "Test region", "password_rounds": %1,
  "password_passes": 1, "password_memory_kib": 8192,
  "mfa_mandatory": %2, "ai": {"upstream_url": "%4"}, "allow_sudo": %5,
  "templates": [{"name": "Standard", "version": "1.0", "order": 1,
                 "instance_template_id": "local/quorvan-standard:1.0"}],
  "types": [{"instance_type": "small", "default": true, "cpu_cores": 2, "memory_gb": 4},
            {"instance_type": "large", "cpu_cores": 8, "memory_gb": 32, "distributed": true}],
  "workflow_services": [{"key": "wf-main", "name": "Workflows"}],
  "experiment_services": [{"key": "exp-main", "name": "Experiments"}],
  "model_deployments": [{"key": "dep-1", "name": "Default deployment"}],
  "model_prefixes": [{"key": "team", "prefix": "team/models", "writers": ["%3"]},
                     {"key": "shared", "prefix": "shared/models", "writers": [],
                      "readers": ["*"]}],
  "models": [{"name": "churn", "prefix_key": "team"}],
  "app_prefixes": [{"key": "apps", "prefix": "team/apps", "writers": ["*"]}],
  "apps": [{"name": "dashboard", "prefix_key": "apps", "versions": [1, 2]}],
  "assistants": [{"key": "qa", "name": "Assistant", "models": ["pattern-1"]}]
})")
                    .arg(PASSWORD_ROUNDS)
                    .arg(options_.mfa_mandatory ? QStringLiteral("true") : QStringLiteral("false"),
                         PLAIN_EMAIL, options_.ai_upstream_url)
                    .arg(options_.allow_sudo ? QStringLiteral("true") : QStringLiteral("false"))
                    .toUtf8())
                .object();
        if (settings.isEmpty())
            return false; // the seed above no longer parses
        for (auto it = options_.extra_settings.begin(); it != options_.extra_settings.end(); ++it)
            settings.insert(it.key(), it.value());
        json.write(QJsonDocument(settings).toJson());
        json.close();
        const QString password_file = dir_.path() + QStringLiteral("/password.txt");
        QFile pw(password_file);
        if (!pw.open(QIODevice::WriteOnly))
            return false;
        pw.write(PASSWORD.toUtf8() + '\n');
        pw.close();
        if (admin(data_dir(),
                  {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--email"),
                   PLAIN_EMAIL, QStringLiteral("--password-file"), password_file,
                   QStringLiteral("--username"), QStringLiteral("ana")}) != 0)
            return false;
        QByteArray out;
        if (admin(data_dir(),
                  {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--email"),
                   MFA_EMAIL, QStringLiteral("--password-file"), password_file,
                   QStringLiteral("--username"), QStringLiteral("bo"), QStringLiteral("--mfa")},
                  &out) != 0)
            return false;
        const auto match = QRegularExpression(QStringLiteral("otp_secret=([A-Z2-7]+)"))
                               .match(QString::fromLatin1(out));
        if (!match.hasMatch())
            return false;
        otp_secret_ = match.captured(1);
        seeded_ = true;
        return true;
    }

    RegionFixtureOptions options_;
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    QByteArray stderr_;
    QString otp_secret_;
    int port_ = 0;
    bool seeded_ = false;
};

// A region object for a login at `fixture` (the desktop's form of a saved login).
inline quorvancore::K8sRegionPtr
logged_in_region(const RegionFixture& fixture, const QString& email = RegionFixture::PLAIN_EMAIL) {
    quorvancore::K8sTokenManager login(
        {.host_url = fixture.host_url(), .email = email, .password = RegionFixture::PASSWORD});
    return std::make_shared<quorvancore::K8sRegion>(std::make_shared<quorvancore::K8sConfig>(
        quorvancore::K8sConfigInit{.host_url = fixture.host_url(),
                                   .email = email,
                                   .refresh_token = login.login_with_credentials().refresh_token}));
}

// This machine's id of the child of `parent` that its own pid namespace knows as `inner`: a
// Worker the region started runs in a sandbox of its own, and reports its processes' ids there.
inline qint64 host_pid_of_child(qint64 inner, qint64 parent) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        QFile status(QStringLiteral("/proc/") + entry + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        qint64 ppid = 0;
        qint64 last_nspid = 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:"))
                ppid = line.mid(5).trimmed().toLongLong();
            else if (line.startsWith("NSpid:"))
                last_nspid = line.mid(6).simplified().split(' ').last().toLongLong();
        }
        if (inner > 0 && ppid == parent && last_nspid == inner)
            return entry.toLongLong();
    }
    return 0;
}

// The id a process of this machine has in its own pid namespace (the last of its "NSpid"
// ids); `pid` itself outside any.
inline qint64 inner_pid(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("NSpid:"))
            return line.mid(6).simplified().split(' ').last().toLongLong();
    }
    return pid;
}

// Processes of this machine by what they were started with: the ids of every running (not
// yet reaped counts as gone) process whose arguments hold all of `args`. How a test finds a
// worker's service and its processes by the worker's instance id.
inline QList<qint64> running_pids_with_args(const QStringList& args) {
    QList<qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> parts = cmdline.readAll().split('\0');
        bool all = !parts.isEmpty();
        for (const QString& arg : args)
            all = all && parts.contains(arg.toUtf8());
        if (all && os_pid_running(pid))
            out << pid;
    }
    return out;
}

// This machine's id of the engine process `process_id` (the worker's own number for it) of the
// worker `instance_id`'s service; 0 when none runs.
inline qint64 worker_engine_pid(const QString& instance_id, int process_id) {
    const QList<qint64> services = running_pids_with_args({QStringLiteral("--serve"), instance_id});
    if (services.size() != 1)
        return 0;
    const QByteArray parent = "\nPPid:\t" + QByteArray::number(services.first()) + '\n';
    for (const qint64 pid : running_pids_with_args(
             {QStringLiteral("--process"), QStringLiteral("--id"), QString::number(process_id)})) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly) && status.readAll().contains(parent))
            return pid;
    }
    return 0;
}

} // namespace qvn_test
