// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's processes keep one malloc arena for all their threads, unless the environment
// says otherwise. Each case runs this program again as a fresh process (its arenas are as a
// process starts), which reports how many arenas its threads used.
#include "sdk/core/malloc_arenas.h"
#include "support/qvn_test_core.h"

#include <QProcess>

#include <malloc.h>
#include <sys/resource.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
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

// Pages faulted in while four buffers of 4 MiB are filled, as a transfer's chunks in flight
// are, after two such rounds have come and gone: few where the rounds reuse the same memory.
long faults_in_a_third_round(bool kept) {
    if (kept)
        quorvancore::keep_buffers_for_reuse();
    constexpr size_t kSize = size_t(4) << 20;
    long faults = 0;
    for (int round = 0; round < 3; ++round) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        std::vector<void*> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::malloc(kSize));
            std::memset(held.back(), round + 1, kSize);
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        faults = after.ru_minflt - before.ru_minflt;
        for (void* p : held)
            std::free(p);
    }
    return faults;
}

// Runs this program again with `mode` (NAME=value) and `env` (the same, or empty) set and the
// variables `cleared` unset; its output in `out`. False when it did not end normally.
bool run_child(std::initializer_list<const char*> cleared, const QByteArray& mode,
               const QString& env, QByteArray* out) {
    QProcess child;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char* name : cleared)
        e.remove(QString::fromLatin1(name));
    for (const QString& set : {QString::fromLatin1(mode), env})
        if (!set.isEmpty())
            e.insert(set.section(QLatin1Char('='), 0, 0), set.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(e);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
        return false;
    *out = child.readAllStandardOutput();
    return true;
}

} // namespace

class TestMallocArenas : public QObject {
    Q_OBJECT

private slots:
    void threads_share_one_arena_data();
    void threads_share_one_arena();
    void buffers_are_kept_for_reuse_data();
    void buffers_are_kept_for_reuse();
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
    QByteArray out;
    QVERIFY(run_child({"MALLOC_ARENA_MAX", "GLIBC_TUNABLES"},
                      "QVN_ARENAS_CHILD=" + QByteArray(shared ? "shared" : "plain"), env, &out));
    const int heaps = out.trimmed().toInt();
    QVERIFY2(heaps >= fewest && heaps <= most, qPrintable(QString::number(heaps)));
}

void TestMallocArenas::buffers_are_kept_for_reuse_data() {
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("env");
    QTest::addColumn<bool>("reused");
    // Without the call the allocator gives the memory back as the buffers go.
    QTest::newRow("left as it is") << false << "" << false;
    QTest::newRow("kept") << true << "" << true;
    QTest::newRow("MALLOC_MMAP_THRESHOLD_ decides")
        << true << "MALLOC_MMAP_THRESHOLD_=131072" << false;
    QTest::newRow("GLIBC_TUNABLES decides")
        << true << "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072" << false;
}

void TestMallocArenas::buffers_are_kept_for_reuse() {
    QFETCH(bool, kept);
    QFETCH(QString, env);
    QFETCH(bool, reused);
    QByteArray out;
    QVERIFY(run_child({"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "GLIBC_TUNABLES"},
                      "QVN_BUFFERS_CHILD=" + QByteArray(kept ? "kept" : "plain"), env, &out));
    // 16 MiB are 4,096 pages.
    const qint64 faults = out.trimmed().toLongLong();
    QVERIFY2(reused ? faults < 256 : faults >= 2048, qPrintable(QString::number(faults)));
}

int main(int argc, char** argv) {
    if (const char* child = std::getenv("QVN_BUFFERS_CHILD")) {
        std::printf("%ld\n", faults_in_a_third_round(std::strcmp(child, "kept") == 0));
        return 0;
    }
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
