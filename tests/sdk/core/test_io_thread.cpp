// SPDX-License-Identifier: GPL-3.0-or-later
// The network threads stop with the application object: what they own is deleted on them first,
// and calls made after that (by threads still running at exit) fail with a sentence instead of
// reaching freed objects. The test makes and destroys its own application object.
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/io_thread.h"
#include "sdk/core/remote_io.h"
#include "support/qvn_test_core.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>

#include <algorithm>
#include <atomic>
#include <memory>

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

        app.reset();

        QCOMPARE(seen->deleted.load(), 3);
        QVERIFY(seen->deleted_on_own_thread);
        QVERIFY(io->thread()->isFinished());
        // A finished QThread's system thread ends a moment later, on a busy machine visibly so.
        const QStringList names =
            names_once_gone({QStringLiteral("qvn-test-io"), QStringLiteral("quorvan-remote-")});
        QVERIFY2(!names.contains(QStringLiteral("qvn-test-io")), qPrintable(names.join(',')));
        QVERIFY2(!names.contains(QStringLiteral("quorvan-remote-")), qPrintable(names.join(',')));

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
};

int main(int argc, char** argv) {
    qvn_test::prepare_environment();
    TestIoThread tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "test_io_thread.moc"
