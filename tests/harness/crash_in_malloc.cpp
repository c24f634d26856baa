// SPDX-License-Identifier: GPL-3.0-or-later
// A test that aborts inside malloc, with the heap's lock held, as a heap overrun found at exit
// does. Run with the suite's environment and its stack dump, it must print where it failed and
// end instead of deadlocking in a crash handler.
#include "support/fatal_stacks.h"

#include <QtTest>

#include <cstdlib>

class CrashInMalloc : public QObject {
    Q_OBJECT
private slots:
    void abort_while_malloc_holds_its_lock() {
        char* chunks[8];
        for (char*& c : chunks)
            c = static_cast<char*>(std::malloc(40));
        for (int i = 0; i < 7; ++i) // the thread's cache is full: the last goes to a fast bin
            std::free(chunks[i]);
        std::free(chunks[7]);
        // the size field ahead of the freed chunk overwritten, as an overrun would
        *reinterpret_cast<volatile size_t*>(chunks[7] - sizeof(size_t)) = 0x1234567;
        // a large request gathers the fast bins, finds the broken size and aborts
        void* big = std::malloc(std::size_t(2) << 20);
        std::free(big);
        QFAIL("the broken heap went unnoticed");
    }
};

int main(int argc, char** argv) {
    qvn_test::print_stacks_on_fatal_signals();
    QCoreApplication app(argc, argv);
    CrashInMalloc test;
    return QTest::qExec(&test, argc, argv);
}
#include "crash_in_malloc.moc"
