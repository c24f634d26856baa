// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's free memory under an address-space bound (a worker's engine process): what its
// parent's other processes hold is not free, as a worker's processes share its sandbox's bound;
// a program outside that family does not count against it.
#include "support/qvn_test_core.h"

#include "sdk/ws/wsfile.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvancore;

namespace {

constexpr qint64 MB = 1 << 20;
constexpr qint64 ROOM = 1536 * MB;
constexpr qint64 HOLDS = 1024 * MB;
constexpr char INSIDE[] = "QVN_SHARED_BOUND_INSIDE";

qint64 status_kb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// In the measured process: an address-space bound of ROOM beyond what it maps, then the
// engine's free memory before and while another process holds HOLDS beyond what this one maps
// but does not hold, printed as "<before> <while>". That process is a child, or, when
// `detached`, a grandchild whose parent has ended, so that it belongs to no one here.
int measure(bool detached) {
    const qint64 mapped = status_kb("VmSize:") * 1024;
    const qint64 resident = status_kb("VmRSS:") * 1024;
    rlimit as{};
    as.rlim_cur = as.rlim_max = rlim_t(mapped + ROOM);
    if (::setrlimit(RLIMIT_AS, &as) != 0)
        return 2;
    const qint64 holds = HOLDS + std::max<qint64>(0, mapped - resident);
    const qint64 before = WsFile::available_memory().value_or(-1);
    int ready[2];
    if (::pipe(ready) != 0)
        return 2;
    const pid_t child = ::fork();
    if (child == 0) {
        if (detached && ::fork() != 0)
            ::_exit(0);
        // The holder's own bound is lifted: it must hold more than the measured one may.
        rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &none);
        char* held = static_cast<char*>(::malloc(size_t(holds)));
        if (held)
            std::memset(held, 1, size_t(holds));
        const pid_t me = held ? ::getpid() : 0;
        (void)::write(ready[1], &me, sizeof me);
        ::pause();
        ::_exit(0);
    }
    pid_t holder = 0;
    (void)::read(ready[0], &holder, sizeof holder);
    if (detached)
        ::waitpid(child, nullptr, 0); // its parent gone, the holder is no longer ours
    const qint64 during = WsFile::available_memory().value_or(-1);
    if (holder > 0)
        ::kill(holder, SIGKILL);
    if (!detached)
        ::waitpid(child, nullptr, 0);
    std::printf("%lld %lld\n", static_cast<long long>(before), static_cast<long long>(during));
    return holder > 0 ? 0 : 3;
}

} // namespace

class TestEngineSharedBound : public QObject {
    Q_OBJECT

private slots:
    void a_siblings_memory_counts_only_within_the_family_data() {
        QTest::addColumn<bool>("detached");
        QTest::addColumn<bool>("counted");
        QTest::newRow("a process of the same parent") << false << true;
        QTest::newRow("a program of no one here") << true << false;
    }

    void a_siblings_memory_counts_only_within_the_family() {
        QFETCH(bool, detached);
        QFETCH(bool, counted);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(INSIDE),
                   detached ? QStringLiteral("detached") : QStringLiteral("child"));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QList<QByteArray> figures = p.readAllStandardOutput().simplified().split(' ');
        QCOMPARE(figures.size(), 2);
        const qint64 before = figures[0].toLongLong();
        const qint64 during = figures[1].toLongLong();
        const QString said = QStringLiteral("%1 MB free before, %2 MB beside the holder")
                                 .arg(before / MB)
                                 .arg(during / MB);
        // The bound, not the machine, is what is free while the machine has more than it.
        QVERIFY2(before > ROOM / 2, qPrintable(said));
        if (counted)
            QVERIFY2(before - during > HOLDS / 2, qPrintable(said));
        else
            QVERIFY2(before - during < HOLDS / 4, qPrintable(said));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(INSIDE))
        return measure(qEnvironmentVariable(INSIDE) == QLatin1String("detached"));
    QCoreApplication app(argc, argv);
    TestEngineSharedBound t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_engine_shared_bound.moc"
