// SPDX-License-Identifier: GPL-3.0-or-later
// Huge pages asked for only while they come quickly: a buffer whose first huge page came slowly,
// or asked for soon after one did, is left in small pages, and faulting a buffer in stops asking
// at the first slow page; while they are quick the buffer is marked whole.
#include "sdk/sources/huge_pages.h"

#include <QtTest>

#include <sys/mman.h>

#include <fstream>
#include <sstream>
#include <string>

namespace hp = quorvancore::huge_pages;

namespace {

constexpr size_t PAGES = 8;

// Whether the mapping holding `p` is marked for huge pages (its "hg" flag).
bool marked(const void* p) {
    std::ifstream f("/proc/self/smaps");
    std::string line;
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    while (std::getline(f, line)) {
        unsigned long from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (line.find('-') != std::string::npos && head >> std::hex >> from >> dash >> to &&
            dash == '-' && line.find(':') > line.find(' ')) {
            inside = at >= from && at < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return (line.substr(8) + " ").find(" hg ") != std::string::npos;
    }
    return false;
}

// Whether the page holding `p` is resident.
bool resident(const void* p) {
    unsigned char v = 0;
    auto* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(4095));
    return ::mincore(page, 4096, &v) == 0 && (v & 1);
}

// A mapping of `PAGES` huge pages on a huge page's bounds, unmapped when it goes.
struct Buffer {
    char* raw = nullptr;
    char* at = nullptr;
    Buffer() {
        void* m = ::mmap(nullptr, (PAGES + 1) * hp::HUGE_PAGE, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return;
        raw = static_cast<char*>(m);
        at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + hp::HUGE_PAGE - 1) &
                                     ~uintptr_t(hp::HUGE_PAGE - 1));
    }
    ~Buffer() {
        if (raw)
            ::munmap(raw, (PAGES + 1) * hp::HUGE_PAGE);
    }
    char* page(size_t i) const { return at + i * hp::HUGE_PAGE; }
};

} // namespace

class TestHugePages : public QObject {
    Q_OBJECT

private slots:
    void init() {
        hp::state().slow_until = 0;
        hp::state().slow_ns = 500'000;
        hp::state().pause_ns = int64_t(3600) * 1'000'000'000; // however loaded the machine
    }

    void ask_data() {
        QTest::addColumn<bool>("quick");          // every page comes quickly, or every one slowly
        QTest::addColumn<bool>("slow_just_seen"); // a slow one came just before
        QTest::addColumn<bool>("asked");
        QTest::newRow("quick") << true << false << true;
        QTest::newRow("slow") << false << false << false;
        QTest::newRow("quick, soon after a slow one") << true << true << false;
    }
    void ask() {
        QFETCH(bool, quick);
        QFETCH(bool, slow_just_seen);
        QFETCH(bool, asked);
        if (slow_just_seen)
            hp::noted(INT64_MAX / 2, 1);
        hp::state().slow_ns = quick ? INT64_MAX / 64 : 0;
        Buffer b;
        QVERIFY(b.at);
        QCOMPARE(hp::ask(b.at, PAGES * hp::HUGE_PAGE), asked);
        QCOMPARE(marked(b.page(PAGES - 1)), asked);
        // Asked for after a slow one: nothing faulted in here, and the next ask waits too.
        if (slow_just_seen)
            QVERIFY(!resident(b.at));
        if (!quick || slow_just_seen) {
            hp::state().slow_ns = INT64_MAX / 64;
            Buffer next;
            QVERIFY(!hp::ask(next.at, PAGES * hp::HUGE_PAGE));
            QVERIFY(!marked(next.page(PAGES - 1)));
        }
    }

    void fault_in_data() {
        QTest::addColumn<bool>("quick");
        QTest::newRow("quick") << true;
        QTest::newRow("slow") << false;
    }
    void fault_in() {
        QFETCH(bool, quick);
        hp::state().slow_ns = quick ? INT64_MAX / 64 : 0;
        Buffer b;
        QVERIFY(b.at);
        hp::fault_in(b.at, PAGES * hp::HUGE_PAGE);
        // The first pages are tried either way; past slow ones the rest is left to its writer.
        QVERIFY(resident(b.page(0)));
        QCOMPARE(resident(b.page(PAGES - 1)), quick);
        QCOMPARE(marked(b.page(PAGES - 1)), quick);
        QCOMPARE(hp::quick(), quick);
    }
};

QTEST_GUILESS_MAIN(TestHugePages)
#include "test_huge_pages.moc"
