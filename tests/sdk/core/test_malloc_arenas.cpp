// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's processes keep one malloc arena for all their threads, unless the environment
// says otherwise. Each case runs this program again as a fresh process (its arenas are as a
// process starts), which reports how many arenas its threads used.
#include "sdk/core/malloc_arenas.h"
#include "support/qvn_test_core.h"

#include <QProcess>

#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Eight threads allocating at once, each holding what it took until all have: the arenas the
// allocator then reports.
int arenas_used_by_threads(bool shared) {
    if (shared)
        quorvancore::share_malloc_arenas();
    constexpr int kThreads = 8;
    std::barrier all_in(kThreads);
    std::vector<std::thread> pool;
    for (int i = 0; i < kThreads; ++i)
        pool.emplace_back([&all_in] {
            std::vector<void*> held;
            all_in.arrive_and_wait();
            for (int k = 0; k < 2000; ++k)
                held.push_back(std::malloc(4096));
            all_in.arrive_and_wait();
            for (void* p : held)
                std::free(p);
        });
    for (std::thread& t : pool)
        t.join();
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    malloc_info(0, f);
    std::fclose(f);
    int heaps = 0;
    for (const char* p = text; (p = std::strstr(p, "<heap nr=")); ++p)
        ++heaps;
    std::free(text);
    return heaps;
}

} // namespace

class TestMallocArenas : public QObject {
    Q_OBJECT

private slots:
    void threads_share_one_arena_data();
    void threads_share_one_arena();
};

void TestMallocArenas::threads_share_one_arena_data() {
    QTest::addColumn<bool>("shared");
    QTest::addColumn<QString>("env");
    QTest::addColumn<int>("fewest");
    QTest::addColumn<int>("most");
    // Without the call the allocator gives the threads arenas of their own.
    QTest::newRow("left as it is") << false << "" << 3 << 99;
    QTest::newRow("shared") << true << "" << 1 << 1;
    QTest::newRow("MALLOC_ARENA_MAX decides") << true << "MALLOC_ARENA_MAX=3" << 3 << 3;
    QTest::newRow("GLIBC_TUNABLES decides")
        << true << "GLIBC_TUNABLES=glibc.malloc.arena_max=2" << 2 << 2;
}

void TestMallocArenas::threads_share_one_arena() {
    QFETCH(bool, shared);
    QFETCH(QString, env);
    QFETCH(int, fewest);
    QFETCH(int, most);
    QProcess child;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove(QStringLiteral("MALLOC_ARENA_MAX"));
    e.remove(QStringLiteral("GLIBC_TUNABLES"));
    e.insert(QStringLiteral("QVN_ARENAS_CHILD"),
             shared ? QStringLiteral("shared") : QStringLiteral("plain"));
    if (!env.isEmpty())
        e.insert(env.section(QLatin1Char('='), 0, 0), env.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(e);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    const int heaps = QString::fromLatin1(child.readAllStandardOutput()).trimmed().toInt();
    QVERIFY2(heaps >= fewest && heaps <= most, qPrintable(QString::number(heaps)));
}

int main(int argc, char** argv) {
    if (const char* child = std::getenv("QVN_ARENAS_CHILD")) {
        std::printf("%d\n", arenas_used_by_threads(std::strcmp(child, "shared") == 0));
        return 0;
    }
    qvn_test::prepare_environment();
    QCoreApplication app(argc, argv);
    TestMallocArenas tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_malloc_arenas.moc"
