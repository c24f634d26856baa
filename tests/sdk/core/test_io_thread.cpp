// SPDX-License-Identifier: GPL-3.0-or-later
// The network threads stop with the application object: what they own is deleted on them first,
// and calls made after that (by threads still running at exit) fail with a sentence instead of
// reaching freed objects. The test makes and destroys its own application object.
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/io_thread.h"
#include "sdk/core/remote_io.h"
#include "sdk/net/tcp_tunnel.h"
#include "support/qvn_test_core.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QSet>
#include <QTcpServer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

using namespace quorvancore;

namespace {

int app_argc = 1;
char app_name[] = "test_sdk_io_thread";
char* app_argv[] = {app_name, nullptr};

// The names of this process's threads, as the system shows them (at most 15 characters).
QStringList thread_names() {
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

// The thread names once none of `gone` is among them, or after ten seconds as they are then.
QStringList names_once_gone(const QStringList& gone) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QStringList names = thread_names();
        const bool left = std::any_of(gone.begin(), gone.end(),
                                      [&](const QString& n) { return names.contains(n); });
        if (!left || clock.hasExpired(10000))
            return names;
        QThread::msleep(5);
    }
}

// What a thread still at work after main has returned reads of the cloud state: kept here,
// never destroyed, and checked by an exit handler registered before that state was made, so
// it runs after every static object made later has been destroyed.
struct LateState {
    CloudRegionPtr region;
    QUuid node_uuid;
};
LateState* late = nullptr;

void check_late_calls() {
    if (!late)
        return;
    const QList<CloudNodePtr> nodes = cloud_manager_glbl().get_node_list(late->region);
    const bool listed = nodes.size() == 1 && nodes.first()->name() == QLatin1String("Worker-late");
    const bool ids = listed && nodes.first()->process_id_list() == QList<int>{7, 8};
    const bool clients =
        api_manager_glbl().webs_client_manager().process_ids(late->node_uuid) == QList<int>{};
    const bool local = CloudRegions::get_local_region() &&
                       CloudRegions::get_local_region()->hash_key() == LOCAL_REGION_HASH_KEY;
    if (listed && ids && clients && local)
        return;
    std::fprintf(stderr, "FAIL!  : the cloud state was gone for a call at exit (%d%d%d%d)\n",
                 listed, ids, clients, local);
    std::fflush(stderr);
    _exit(1);
}

// Whether a socket of this process listens on the loopback port (another process may take the
// port once it is free, so a refused connection would not tell).
bool listens_here(int port) {
    QSet<QString> ours;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString link = QFile::symLinkTarget(fds.filePath(fd));
        if (link.startsWith(QLatin1String("/proc/self/fd/socket:[")) ||
            link.startsWith(QLatin1String("socket:[")))
            ours << link.section(QLatin1Char('['), 1).chopped(1);
    }
    QFile table(QStringLiteral("/proc/self/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QString local =
        QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QStringList f = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        // local address, state (0A: listening), inode
        if (f.size() > 9 && f[1] == local && f[3] == QLatin1String("0A") && ours.contains(f[9]))
            return true;
    }
    return false;
}

} // namespace

class TestIoThread : public QObject {
    Q_OBJECT

private slots:
    void work_stops_with_the_application() {
        auto app = std::make_unique<QCoreApplication>(app_argc, app_argv);
        IoThread* io = IoThread::create(QStringLiteral("qvn-test-io"));

        // Objects made on the thread, one of them with work still queued behind it.
        struct Seen {
            std::atomic<int> deleted{0};
            std::atomic<bool> deleted_on_own_thread{true};
        };
        auto seen = std::make_shared<Seen>();
        QSemaphore made;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(io->run([seen, &made](QObject* ctx) {
                auto* child = new QObject(ctx);
                QThread* own = QThread::currentThread();
                QObject::connect(child, &QObject::destroyed, [seen, own] {
                    if (QThread::currentThread() != own)
                        seen->deleted_on_own_thread = false;
                    ++seen->deleted;
                });
                made.release();
            }));
        }
        QVERIFY(made.tryAcquire(3, 10000));
        QVERIFY(io->run([](QObject*) { QThread::msleep(50); }));
        HttpResponse before = HttpJsonClient(5000).get(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        QVERIFY2(before.network_error != QLatin1String("The application is closing"),
                 qPrintable(before.network_error));
        QVERIFY(thread_names().contains(QStringLiteral("quorvan-remote-")));
        // A forward open at exit, its manager never destroyed (as the application's is not).
        QTcpServer target;
        QVERIFY(target.listen(QHostAddress::LocalHost, 0));
        auto* tunnels = new TCPTunnelManager(false);
        const int forward = tunnels->open_tunnel(QStringLiteral("w-late"), QStringLiteral("svc"),
                                                 QStringLiteral("127.0.0.1"), target.serverPort());
        QVERIFY(forward > 0 && listens_here(forward));
        QVERIFY(thread_names().contains(QStringLiteral("tcp_tunnels")));

        app.reset();

        QCOMPARE(seen->deleted.load(), 3);
        QVERIFY(seen->deleted_on_own_thread);
        QVERIFY(io->thread()->isFinished());
        // A finished QThread's system thread ends a moment later, on a busy machine visibly so.
        const QStringList names =
            names_once_gone({QStringLiteral("qvn-test-io"), QStringLiteral("quorvan-remote-"),
                             QStringLiteral("tcp_tunnels")});
        for (const QString& gone :
             {QStringLiteral("qvn-test-io"), QStringLiteral("quorvan-remote-"),
              QStringLiteral("tcp_tunnels")})
            QVERIFY2(!names.contains(gone), qPrintable(names.join(',')));
        // The forward closed with its thread, and a new one is refused in words.
        QVERIFY(listens_here(target.serverPort()));
        QVERIFY(!listens_here(forward));
        QVERIFY(!tunnels->find_tunnel(QStringLiteral("w-late"), QStringLiteral("svc")));
        QString refused;
        try {
            tunnels->open_tunnel(QStringLiteral("w-late"), QStringLiteral("other"),
                                 QStringLiteral("127.0.0.1"), target.serverPort());
        } catch (const SystemError& e) {
            refused = e.text;
        }
        QVERIFY2(refused.contains(QStringLiteral("the application is closing")),
                 qPrintable(refused));

        // Late callers: refused, in words, on every road.
        bool ran = false;
        QVERIFY(!io->run([&ran](QObject*) { ran = true; }));
        QVERIFY(!ran);
        const HttpResponse after =
            HttpJsonClient(5000).get(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        QVERIFY(!after.reached());
        QCOMPARE(after.network_error, QStringLiteral("The application is closing"));

        CloudNodeDesc d;
        d.instance_id = QStringLiteral("w-late");
        d.name = QStringLiteral("Worker-late");
        d.region = std::make_shared<LocalRegion>();
        d.state = NodeState::RUNNING;
        d.port = 9;
        d.ready = true;
        auto [r, client] = WebsClient::open(std::make_shared<CloudNode>(d), 1);
        QVERIFY(!client);
        QVERIFY2(r.details.contains(QStringLiteral("The application is closing")),
                 qPrintable(r.details));
    }

    // The worker lists, the process ids and the clients stay whole for a thread that calls
    // while the process's static objects go (a clean-up's kill still waiting on a worker).
    void cloud_state_outlives_the_exit() {
        CloudNodeDesc d;
        d.instance_id = QStringLiteral("w-late");
        d.name = QStringLiteral("Worker-late");
        d.region = CloudRegions::get_local_region();
        d.state = NodeState::RUNNING;
        d.port = 9;
        d.ready = true;
        auto node = std::make_shared<CloudNode>(d);
        const QUuid uuid = node->uuid();
        QCOMPARE(api_manager_glbl().webs_client_manager().process_ids(uuid), QList<int>{});
        // After the manager, which names its own provider when made.
        CloudNode::set_process_id_provider([uuid, ids = QList<int>{7, 8}](const QUuid& asked) {
            return asked == uuid ? ids : QList<int>{};
        });
        cloud_manager_glbl().set_node_list(d.region, {node});
        QCOMPARE(node->process_id_list(), (QList<int>{7, 8}));
        late = new LateState{d.region, uuid};
    }
};

int main(int argc, char** argv) {
    std::atexit(&check_late_calls);
    qvn_test::prepare_environment();
    TestIoThread tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "test_io_thread.moc"
