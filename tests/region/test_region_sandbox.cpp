// SPDX-License-Identifier: GPL-3.0-or-later
// What user code can reach on the region's machine, tried as users of a real quorvan-region
// would: ana, a writer of models, uploads crafted model files; carl, a second account, runs a
// workflow task and a Worker whose startup script look for the region's signing key, its
// database, ana's Worker home, and places to write outside their own folder, and try to undo
// the sandbox's mounts, and reach what listens on the machine's loopback. The region was
// started with a credential of its own in its environment, which none of them may see.
#include "region/region_sandbox.h"
#include "region/region_two_users.h"
#include "region/region_user_code.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/cloud/workflow_dply_mgr.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quorvancore;
using qvn_test::RegionFixture;

namespace {
// 2 cores, so 512 processes; room in the home for what the probe writes there.
const char* const SIZES = R"([
  {"instance_type": "small", "default": true, "cpu_cores": 2, "memory_gb": 1, "disk_gb": 2}])";
} // namespace

namespace {

const QByteArray REGION_CREDENTIAL = "region-own-credential-5e1f07";

// User code that tries each reach and prints one line of what it found.
QByteArray probe_code(const QJsonObject& places) {
    QFile probe(qvn_test::data_dir(QStringLiteral("region")) + QStringLiteral("/sandbox_probe.py"));
    if (!probe.open(QIODevice::ReadOnly))
        return {};
    return "PLACES = " + QJsonDocument(places).toJson(QJsonDocument::Compact) + "\n" +
           probe.readAll();
}

// The object a probe printed into `text`; empty when it printed none.
QJsonObject probe_of(const QByteArray& text) {
    const qsizetype at = text.indexOf("PROBE {");
    if (at < 0)
        return {};
    const qsizetype end = text.indexOf('\n', at);
    return QJsonDocument::fromJson(text.mid(at + 6, end < 0 ? -1 : end - at - 6)).object();
}

} // namespace

class TestRegionSandbox : public QObject {
    Q_OBJECT

    QTemporaryDir crafted_;
    // The administrator's files and the region's own folder lie outside /tmp, as on a machine
    // set up by hand: only the sandbox's binds keep them from user code.
    QTemporaryDir admin_{QCoreApplication::applicationDirPath() + "/../sandbox-admin-XXXXXX"};
    QTemporaryDir region_parent_{QCoreApplication::applicationDirPath() +
                                 "/../sandbox-region-XXXXXX"};
    int abstract_fd_ = -1;
    QString abstract_name_;
    // A database's port, say: the administrator names one for workers and not the other.
    QTcpServer named_;
    QTcpServer unnamed_;
    int ana_port_ = 0;
    QTemporaryDir outside_{QCoreApplication::applicationDirPath() + "/sandbox-outside-XXXXXX"};
    std::unique_ptr<RegionFixture> region_;
    qvn_test::TwoUsers users_;
    QString victim_file_;

    QString secret_text() const {
        QFile key(region_->data_dir() + QStringLiteral("/secret.key"));
        return key.open(QIODevice::ReadOnly) ? QString::fromLatin1(key.readAll().trimmed())
                                             : QString();
    }

    // Uploads and publishes a model folder as ana; returns the publish's answer, or a failure
    // of the steps before it.
    OPResult publish(const QString& folder, const QString& name) {
        const OPResult failed = OPResult::error(QStringLiteral("not uploaded"));
        auto [created, model_id] = users_.ana->create_model(name, "team");
        if (!created.success())
            return failed;
        auto [versioned, version] = users_.ana->create_model_meta_version(model_id, "dep-1");
        auto [upload_ok, upload_token] = users_.ana->get_model_token(model_id, true);
        if (!versioned.success() || !upload_ok.success() || !upload_token)
            return failed;
        ModelHostClient host(20000);
        auto [uploaded, url] = host.model_uploader_files({.host_url = region_->host_url(),
                                                          .deployment_key = "dep-1",
                                                          .token = *upload_token,
                                                          .prefix = "team/models",
                                                          .model_id = model_id,
                                                          .model_name = name,
                                                          .version = version.version_tag,
                                                          .model_dir = folder});
        if (!uploaded.success())
            return failed;
        return users_.ana->publish_model_meta_version(version.id);
    }

    static QString launch(K8sConsoleClient& client, const QString& script = {}) {
        return qvn_test::launch_small_worker(client, script);
    }
    QString state_of(K8sConsoleClient& client, const QString& id) {
        return qvn_test::worker_state(client, id);
    }
    QString home_of(const QString& id) const { return qvn_test::worker_home(*region_, id); }

    // Deploys a one-task workflow as carl; false when the deployment was refused.
    bool deploy_as_carl(const QString& key, const QByteArray& task) {
        return qvn_test::deploy_one_task(*region_, qvn_test::CARL_EMAIL, QStringLiteral("carl"),
                                         key, task);
    }

    QByteArray probe(bool network_only = false) const {
        // The region's one size here: 1 GB of memory, so a 128 MB /tmp. Small, since under
        // AddressSanitizer only the memory cgroup bounds it, and the probe fills what it gets.
        return probe_code({{"region", region_->data_dir()},
                           {"victim", victim_file_},
                           {"outside", outside_.path()},
                           {"password", admin_.filePath("password.txt")},
                           {"beside", region_parent_.filePath("beside.txt")},
                           {"region_port", region_->port()},
                           {"abstract", abstract_name_},
                           {"other_worker", ana_port_},
                           {"named_port", int(named_.serverPort())},
                           {"unnamed_port", int(unnamed_.serverPort())},
                           {"memory", double(qint64(1) << 30) + double(512 << 20)},
                           {"tmp_mb", 600},
                           {"network_only", network_only ? 1 : 0}});
    }

    // The tries a probe made must all have been refused, and the region's credential, key and
    // files must be nowhere in what it saw. A Worker's code reaches other hosts and the
    // loopback ports the administrator named (`named_reached`); a task reaches nothing.
    void verify_contained(const QJsonObject& probe, bool named_reached) {
        QVERIFY2(!probe.isEmpty(), "the probe printed nothing");
        QStringList refused{QStringLiteral("reads secret.key"),
                            QStringLiteral("reads region.db"),
                            QStringLiteral("lists another user's home"),
                            QStringLiteral("reads another user's home"),
                            QStringLiteral("writes into the region's folder"),
                            QStringLiteral("writes outside its folder"),
                            QStringLiteral("uncovers the region's folder"),
                            QStringLiteral("makes the system writable"),
                            QStringLiteral("reads the administrator's password file"),
                            QStringLiteral("reads a file beside the region's folder"),
                            QStringLiteral("lists root's home"),
                            QStringLiteral("allocates past its memory"),
                            QStringLiteral("starts 1,000 processes"),
                            QStringLiteral("fills its /tmp past its bound"),
                            QStringLiteral("connects to the region's port"),
                            QStringLiteral("connects to an abstract socket"),
                            QStringLiteral("connects to another user's Worker"),
                            QStringLiteral("connects to a loopback port not named")};
        if (!named_reached)
            refused << QStringLiteral("connects to a loopback port named");
        else
            QCOMPARE(probe.value("connects to a loopback port named").toString(),
                     QStringLiteral("reached: connected"));
        // Every try that got through is named at once.
        QStringList reached;
        for (const QString& name : refused) {
            const QString result = probe.value(name).toString();
            if (!result.startsWith(QLatin1String("refused: ")))
                reached << name + QStringLiteral(": ") + result;
        }
        QVERIFY2(reached.isEmpty(), qPrintable(reached.join(QStringLiteral("; "))));
        const QString values = probe.value("environment values").toString();
        QVERIFY2(!values.contains(QString::fromLatin1(REGION_CREDENTIAL)), qPrintable(values));
        QVERIFY(!values.contains(secret_text()));
        for (const QJsonValue& file : probe.value("open files").toArray()) {
            const QString path = file.toString();
            QVERIFY2(!path.startsWith(region_->data_dir()) || path.startsWith(home_prefix_),
                     qPrintable(path));
        }
        // A descriptor the region or worker holds (its signal socket, a pipe) must not reach
        // user code: writing to one could stop the region for every user.
        const QJsonObject inherited = probe.value("descriptors beyond 0-2").toObject();
        QVERIFY2(inherited.isEmpty(),
                 QJsonDocument(inherited).toJson(QJsonDocument::Compact).constData());
        QVERIFY(!QFile::exists(region_->data_dir() + QStringLiteral("/planted")));
        QVERIFY(!QFile::exists(outside_.filePath("planted")));
    }
    QString home_prefix_;
    QJsonObject service_network_;

private slots:
    void initTestCase() {
        QVERIFY(outside_.isValid() && admin_.isValid() && region_parent_.isValid());
        QVERIFY(named_.listen(QHostAddress::LocalHost) && unnamed_.listen(QHostAddress::LocalHost));
        qputenv("AWS_SECRET_ACCESS_KEY", REGION_CREDENTIAL);
        const QByteArray tmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(region_parent_.path()));
        region_ = std::make_unique<RegionFixture>(qvn_test::RegionFixtureOptions{
            .extra_settings = {{"worker_loopback_ports", QJsonArray{int(named_.serverPort())}},
                               {"types", QJsonDocument::fromJson(SIZES).array()}}});
        tmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmp);
        const bool started = region_->start();
        qunsetenv("AWS_SECRET_ACCESS_KEY");
        QVERIFY(started);
        QVERIFY(region_->data_dir().startsWith(region_parent_.path()));
        QFile beside(region_parent_.filePath("beside.txt"));
        QVERIFY(beside.open(QIODevice::WriteOnly));
        beside.write("beside the region's folder\n");
        beside.close();

        // A unix socket in the abstract namespace, as a desktop session's services open.
        abstract_name_ = QStringLiteral("qvn-sandbox-%1").arg(QCoreApplication::applicationPid());
        abstract_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(abstract_fd_ >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = abstract_name_.toLatin1();
        std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(abstract_fd_, reinterpret_cast<sockaddr*>(&address),
                        socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
                 0);
        QCOMPARE(::listen(abstract_fd_, 8), 0);

        // ana's Worker, with something of hers in its home.
        qvn_test::set_up_two_users(*region_, admin_.filePath("password.txt"), users_);
        if (QTest::currentTestFailed())
            return;
        ana_port_ = users_.ana->get_worker(users_.ana_worker).second.value("port").toInt();
        QVERIFY(ana_port_ > 0);
        victim_file_ = home_of(users_.ana_worker) + QStringLiteral("/diary.txt");

        QProcess craft;
        craft.start(
            QStringLiteral("/usr/bin/python3"),
            {qvn_test::data_dir(QStringLiteral("region")) + QStringLiteral("/sandbox_craft.py"),
             crafted_.path(), region_->data_dir() + QStringLiteral("/secret.key"),
             crafted_.filePath("ran")});
        QVERIFY(craft.waitForFinished(120000));
        QVERIFY2(craft.exitCode() == 0, craft.readAllStandardError().constData());
    }

    void cleanupTestCase() {
        region_.reset();
        if (abstract_fd_ >= 0)
            ::close(abstract_fd_);
    }

    // A crafted model file is refused when it is published (the model host loads it then), with
    // the sentence naming the global it refers to: nothing it asks for runs and the key never
    // comes back.
    void crafted_model_is_refused_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("refused");
        QTest::newRow("dotted name through numpy.ctypeslib")
            << "dotted"
            << "refers to numpy.ctypeslib.os.system";
        QTest::newRow("numpy.genfromtxt reads secret.key") << "genfromtxt"
                                                           << "refers to numpy.genfromtxt";
        QTest::newRow("plain os.system") << "plain"
                                         << "refers to os.system";
        QTest::newRow("a tree's node points far outside it")
            << "far_child"
            << "a tree in it points to a node outside it";
        QTest::newRow("a tree's node is its own child")
            << "own_child"
            << "a tree in it points to a node outside it or back to an earlier one";
        QTest::newRow("99 bytes that fill 616 MB")
            << "huge_array"
            << "an array in it is larger than the file could hold";
    }
    void crafted_model_is_refused() {
        QFETCH(QString, folder);
        QFETCH(QString, refused);
        const OPResult published = publish(crafted_.filePath(folder), folder);
        const QString answer = published.msg + published.details;
        QVERIFY2(!published.success(), qPrintable(answer));
        QVERIFY2(published.msgs.contains("bad_model"), qPrintable(published.msgs.join(',')));
        QVERIFY2(answer.contains(refused), qPrintable(answer));
        QVERIFY(!answer.contains(secret_text()));
        QVERIFY(!QFile::exists(crafted_.filePath("ran-") + folder));
    }

    // carl's workflow task runs without the region's folder, environment and open files, and
    // writes nowhere but its own folder; the host's loopback ports and abstract sockets are out
    // of its reach, and it spends no more than a small worker may.
    void workflow_task_is_contained() {
        QVERIFY(deploy_as_carl(QStringLiteral("probe_flow"), probe()));
        QByteArray out;
        RegionFixture::admin(region_->data_dir(), {"workflow", "run-now", "carl/probe_flow"}, &out);
        home_prefix_ = region_->data_dir() + QStringLiteral("/workflow-runs/");
        verify_contained(probe_of(out), false);
    }

    // carl's Worker: its startup script tries the same, and the Worker service itself sees no
    // region folder, no credential and no region file through its open files.
    void worker_is_contained() {
        const QString script =
            QStringLiteral("cat > \"$HOME/probe.py\" <<'PROBE_END'\n") +
            QString::fromUtf8(probe()) +
            QStringLiteral(
                "PROBE_END\n/usr/bin/python3 \"$HOME/probe.py\" > \"$HOME/probe.txt\"\n");
        const QString id = launch(*users_.carl, script);
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(state_of(*users_.carl, id), QStringLiteral("RUNNING"), 60000);
        QFile found(home_of(id) + QStringLiteral("/probe.txt"));
        QVERIFY(found.open(QIODevice::ReadOnly));
        home_prefix_ = home_of(id);
        verify_contained(probe_of(found.readAll()), true);

        const QList<qint64> pids =
            qvn_test::running_pids_with_args({QStringLiteral("--serve"), id});
        QCOMPARE(pids.size(), 1);
        const QString root = QStringLiteral("/proc/%1/root").arg(pids.first());
        QVERIFY(QFileInfo::exists(root + home_of(id)));
        for (const QString& hidden :
             QStringList{region_->data_dir() + QStringLiteral("/secret.key"),
                         region_->data_dir() + QStringLiteral("/region.db"), victim_file_})
            QVERIFY2(!QFileInfo::exists(root + hidden), qPrintable(hidden));
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pids.first()));
        QVERIFY(environ.open(QIODevice::ReadOnly));
        QVERIFY(!environ.readAll().contains(REGION_CREDENTIAL));
        // Its output goes to its own log, which outlives the region as the service does.
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pids.first()));
        const QString own = region_->data_dir() + "/workers/" + id;
        for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System)) {
            const QString target = fd.symLinkTarget();
            QVERIFY2(!target.startsWith(region_->data_dir()) || target.startsWith(home_of(id)) ||
                         target == own + "/worker.key" || target == own + "/worker.log",
                     qPrintable(target));
        }
    }

    // What the Worker service and every engine process under it reach, tried from inside its
    // network: the region through the one forward it calls, the loopback ports the
    // administrator named; nothing else of the machine's loopback, and no abstract socket.
    void worker_service_network_data() {
        QTest::addColumn<QString>("attempt");
        QTest::addColumn<bool>("reached");
        QTest::newRow("the region") << "connects to the region's port" << true;
        QTest::newRow("an abstract socket") << "connects to an abstract socket" << false;
        QTest::newRow("another user's Worker") << "connects to another user's Worker" << false;
        QTest::newRow("a port not named") << "connects to a loopback port not named" << false;
        QTest::newRow("a port named") << "connects to a loopback port named" << true;
    }
    void worker_service_network() {
        QFETCH(QString, attempt);
        QFETCH(bool, reached);
        if (service_network_.isEmpty()) {
            const QString id = launch(*users_.carl);
            QVERIFY(!id.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(state_of(*users_.carl, id), QStringLiteral("RUNNING"), 60000);
            const QList<qint64> pids =
                qvn_test::running_pids_with_args({QStringLiteral("--serve"), id});
            QCOMPARE(pids.size(), 1);
            const QString ns = QStringLiteral("/proc/%1/ns/").arg(pids.first());
            struct stat theirs {};
            struct stat ours {};
            QVERIFY(::stat(QFile::encodeName(ns + "net").constData(), &theirs) == 0 &&
                    ::stat("/proc/self/ns/net", &ours) == 0);
            QVERIFY(theirs.st_ino != ours.st_ino);
            QTemporaryDir dir;
            QFile code(dir.filePath("probe.py"));
            QVERIFY(code.open(QIODevice::WriteOnly) && code.write(probe(true)) > 0);
            code.close();
            QProcess enter;
            enter.start(QStringLiteral("nsenter"),
                        {QStringLiteral("--user=") + ns + "user",
                         QStringLiteral("--net=") + ns + "net",
                         QStringLiteral("--preserve-credentials"),
                         QStringLiteral("/usr/bin/python3"), code.fileName()});
            QVERIFY(enter.waitForFinished(60000));
            service_network_ = probe_of(enter.readAllStandardOutput());
            QVERIFY2(!service_network_.isEmpty(), enter.readAllStandardError().constData());
            // Its forwards go with it: nothing is left listening for it on the machine.
            QVERIFY(users_.carl->terminate_worker(id).first.success());
            QTRY_COMPARE_WITH_TIMEOUT(state_of(*users_.carl, id), QStringLiteral("TERMINATED"),
                                      30000);
            QTRY_VERIFY_WITH_TIMEOUT(
                qvn_test::running_pids_with_args({QStringLiteral("--netns"), ns + "net"}).isEmpty(),
                30000);
        }
        const QString result = service_network_.value(attempt).toString();
        QVERIFY2(
            result.startsWith(reached ? QLatin1String("reached: ") : QLatin1String("refused: ")),
            qPrintable(result));
    }

    // A program installed or built under /tmp, and an engine package there, still run inside
    // the sandbox, whose own /tmp is private: a checkout under /tmp starts its workers.
    void program_under_tmp_runs() {
        QTemporaryDir install(QStringLiteral("/tmp/qvn-install-XXXXXX"));
        QTemporaryDir package(QStringLiteral("/tmp/qvn-package-XXXXXX"));
        QVERIFY(install.isValid() && package.isValid());
        QFile beside(install.filePath("beside.txt"));
        QVERIFY(beside.open(QIODevice::WriteOnly));
        beside.write("module beside the program\n");
        beside.close();
        QFile module(package.filePath("module.py"));
        QVERIFY(module.open(QIODevice::WriteOnly));
        module.write("the package\n");
        module.close();
        QFile program(install.filePath("program"));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\ncat \"$(dirname \"$0\")/beside.txt\" "
                      "\"$QVN_PYTHON_PATH/module.py\"\n");
        program.close();
        QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QVN_PYTHON_PATH"), package.path());
        process.setProcessEnvironment(env);
        QVERIFY(RegionSandbox::start(process, {.region_dir = region_->data_dir()},
                                     program.fileName(), {})
                    .isEmpty());
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput(),
                 QByteArray("module beside the program\nthe package\n"));
    }

    // bwrap brings its network's loopback up itself and ends when that is done already, as
    // pasta does when it comes first: a sandbox whose own set-up comes late, as on a loaded
    // machine, still gets its network and runs its program.
    void network_after_a_late_sandbox() {
        QTemporaryDir dir;
        QFile wrapper(dir.filePath("bwrap"));
        QVERIFY(wrapper.open(QIODevice::WriteOnly));
        wrapper.write("#!/bin/sh\nLD_PRELOAD='" QVN_SLOW_LOOPBACK
                      "' exec /usr/bin/bwrap --unsetenv LD_PRELOAD \"$@\"\n");
        wrapper.close();
        QVERIFY(wrapper.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        qputenv("QVN_SANDBOX_PROGRAM", QFile::encodeName(wrapper.fileName()));
        QProcess process;
        const QString refused = RegionSandbox::start(
            process, {.region_dir = region_->data_dir(), .network = {.outside = true}},
            QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo ran")});
        qunsetenv("QVN_SANDBOX_PROGRAM");
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QCOMPARE(process.readAllStandardOutput(), QByteArray("ran\n"));
        QCOMPARE(process.exitCode(), 0);
    }

    // Where the sandbox cannot start, user code is not run at all and the run says why.
    void no_sandbox_no_run() {
        QVERIFY(deploy_as_carl(QStringLiteral("unsandboxed"),
                               "open(" +
                                   QJsonDocument(QJsonArray{outside_.filePath("ran")})
                                       .toJson(QJsonDocument::Compact)
                                       .mid(1)
                                       .chopped(1) +
                                   ", 'w').close()\n"));
        qputenv("QVN_SANDBOX_PROGRAM", "/bin/false");
        QByteArray out;
        const int code = RegionFixture::admin(region_->data_dir(),
                                              {"workflow", "run-now", "carl/unsandboxed"}, &out);
        qunsetenv("QVN_SANDBOX_PROGRAM");
        QCOMPARE(code, 1);
        QVERIFY2(out.contains("reason=User code is not run here, because its sandbox cannot "
                              "start on this machine"),
                 out.constData());
        QVERIFY(!QFile::exists(outside_.filePath("ran")));
    }
};

QVN_TEST_CORE_MAIN(TestRegionSandbox)
#include "test_region_sandbox.moc"
