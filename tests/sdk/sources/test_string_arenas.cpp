// SPDX-License-Identifier: GPL-3.0-or-later
// The interpreter's arenas from regions faulted in ahead while strings are made: every string
// whole however its arena came (faulted ahead, unfaulted from the space mapped for the regions,
// or the interpreter's own past the bound), and what was mapped and not used given back once
// the arenas end, also when they end while the regions are still being faulted in; the fillers
// and the end after the reader run on the work pool's threads, none of their own.
#include "sdk/sources/string_arenas.h"
#include "sdk/sources/work_pool.h"
#include "support/process_state.h"

#include <pybind11/embed.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QtTest>

#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvancore {

struct StringArenasProbe {
    static uint64_t used(const StringArenas& a) {
        std::lock_guard lock(a.stock_->mutex);
        return a.stock_->used;
    }
};

} // namespace quorvancore

using quorvancore::StringArenas;

namespace {

constexpr size_t MiB = size_t(1) << 20;

// Strings of 100 to 299 characters (the interpreter's small objects), each all of one
// character of its own, so that two sharing memory show.
char fill_of(size_t i) {
    return char(32 + i % 95);
}

std::vector<PyObject*> make_strings(size_t n) {
    std::vector<PyObject*> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t len = 100 + i % 200;
        PyObject* o = PyUnicode_New(Py_ssize_t(len), 127);
        if (!o)
            break;
        std::memset(PyUnicode_DATA(o), fill_of(i), len);
        out.push_back(o);
    }
    return out;
}

// The first string not as it was made, or -1.
qsizetype first_spoilt(const std::vector<PyObject*>& strings) {
    for (size_t i = 0; i < strings.size(); ++i) {
        const size_t len = 100 + i % 200;
        if (size_t(PyUnicode_GET_LENGTH(strings[i])) != len)
            return qsizetype(i);
        const char* c = static_cast<const char*>(PyUnicode_DATA(strings[i]));
        for (size_t k = 0; k < len; ++k)
            if (c[k] != fill_of(i))
                return qsizetype(i);
    }
    return -1;
}

void let_go(std::vector<PyObject*>& strings) {
    for (PyObject* o : strings)
        Py_DECREF(o);
    strings.clear();
}

// The names of this process's threads but the main one and the test's watchdog.
QStringList other_threads() {
    QStringList names;
    const QString main = QString::number(::getpid());
    for (const QString& tid :
         QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + tid + "/comm");
        if (tid == main || !comm.open(QIODevice::ReadOnly)) // gone meanwhile where it fails
            continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (name != "QtTest Watchdog")
            names << name;
    }
    return names;
}

// Mapped and resident memory, in bytes.
struct Held {
    qint64 mapped = 0, resident = 0;
};

Held held() {
    return {qvn_test::status_bytes(::getpid(), "VmSize:"),
            qvn_test::status_bytes(::getpid(), "VmRSS:")};
}

// Waits (up to 10 s) for the arenas' memory to be back within `slack` of `before`, as a far
// reach gives it back on a thread of its own; what is held then.
Held back_to(const Held& before, qint64 slack) {
    QElapsedTimer t;
    t.start();
    Held now = held();
    while ((now.mapped > before.mapped + slack || now.resident > before.resident + slack) &&
           t.elapsed() < 10000) {
        QThread::msleep(20);
        now = held();
    }
    return now;
}

} // namespace

class TestStringArenas : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        interpreter_.emplace();
        // The fillers run on the work pool's threads, kept with their stacks and malloc arenas
        // for the process's life: more of them than the arenas here hold at once (an ending
        // beside the next fillers) started first, so that none starts within a figure.
        {
            std::mutex mutex;
            std::condition_variable all;
            size_t left = 16;
            quorvancore::Crew crew(left, [&] {
                std::unique_lock lock(mutex);
                if (--left == 0)
                    all.notify_all();
                all.wait(lock, [&] { return left == 0; });
            });
            QCOMPARE(crew.size(), size_t(16));
        }
        // The fillers' threads once, so that what the first use of the arenas keeps is in the
        // figures before as after.
        for (bool later : {false, true}) {
            std::vector<PyObject*> strings;
            {
                StringArenas arenas(StringArenas::Ahead{
                    .region = 4 * MiB, .ahead = 8 * MiB, .fillers = 4, .end_later = later});
                strings = make_strings(100'000);
            }
            let_go(strings);
        }
        QThread::msleep(200);
    }
    void cleanupTestCase() { interpreter_.reset(); }

    void strings_whole_however_their_arenas_came_data() {
        QTest::addColumn<quint64>("bound");
        QTest::addColumn<quint64>("region");
        QTest::addColumn<quint64>("ahead");
        QTest::addColumn<unsigned>("fillers");
        QTest::addColumn<bool>("huge");
        QTest::addColumn<bool>("later");
        // One filler one arena ahead cannot keep up: most arenas come unfaulted.
        QTest::newRow("one filler, one arena ahead")
            << quint64(UINT64_MAX) << quint64(MiB) << quint64(MiB) << 1u << false << false;
        QTest::newRow("four fillers, huge pages, ended later")
            << quint64(UINT64_MAX) << quint64(4 * MiB) << quint64(32 * MiB) << 4u << true << true;
        // Past the bound, the interpreter's own arenas.
        QTest::newRow("a bound below the strings")
            << quint64(16 * MiB) << quint64(4 * MiB) << quint64(8 * MiB) << 2u << false << false;
    }

    void strings_whole_however_their_arenas_came() {
        QFETCH(quint64, bound);
        QFETCH(quint64, region);
        QFETCH(quint64, ahead);
        QFETCH(unsigned, fillers);
        QFETCH(bool, huge);
        QFETCH(bool, later);
        const Held before = held();
        std::vector<PyObject*> strings;
        {
            StringArenas arenas(StringArenas::Ahead{.bytes = bound,
                                                    .region = size_t(region),
                                                    .ahead = size_t(ahead),
                                                    .fillers = fillers,
                                                    .huge_pages = huge,
                                                    .end_later = later});
            // About 80 MB of strings.
            strings = make_strings(400'000);
            QCOMPARE(strings.size(), size_t(400'000));
            // The arenas were the reader's, up to the bound where there is one.
            QVERIFY(quorvancore::StringArenasProbe::used(arenas) >=
                    std::min<quint64>(bound, 32 * MiB));
            QVERIFY(quorvancore::StringArenasProbe::used(arenas) <= bound);
        }
        QCOMPARE(first_spoilt(strings), qsizetype(-1));
        // More strings after: from the interpreter's own arenas again, beside the first.
        std::vector<PyObject*> more = make_strings(50'000);
        QCOMPARE(first_spoilt(strings), qsizetype(-1));
        QCOMPARE(first_spoilt(more), qsizetype(-1));
        let_go(strings);
        let_go(more);
        if (qvn_test::ADDRESS_SANITIZED)
            return; // its quarantine keeps what is freed
        expect_given_back(before);
    }

    void fillers_on_the_pool_data() {
        QTest::addColumn<bool>("later");
        QTest::newRow("ended at once") << false;
        QTest::newRow("ended later") << true;
    }
    void fillers_on_the_pool() {
        QFETCH(bool, later);
        std::vector<PyObject*> strings;
        {
            StringArenas arenas(StringArenas::Ahead{
                .region = 4 * MiB, .ahead = 8 * MiB, .fillers = 4, .end_later = later});
            strings = make_strings(50'000);
            const QStringList during = other_threads();
            QVERIFY2(during.count("qvn-pool") >= 4, qPrintable(during.join(' ')));
            QCOMPARE(during.count("qvn-pool"), during.size());
        }
        const QStringList after = other_threads();
        QCOMPARE(after.count("qvn-pool"), after.size());
        QCOMPARE(first_spoilt(strings), qsizetype(-1));
        let_go(strings);
    }

    void ended_while_filling_gives_all_back_data() {
        QTest::addColumn<bool>("later");
        QTest::newRow("at once") << false;
        QTest::newRow("later") << true;
    }

    void ended_while_filling_gives_all_back() {
        QFETCH(bool, later);
        const Held before = held();
        std::vector<PyObject*> strings;
        {
            StringArenas arenas(StringArenas::Ahead{
                .region = 16 * MiB, .ahead = 512 * MiB, .fillers = 4, .end_later = later});
            strings = make_strings(20'000);
            // Long enough for regions to be faulted in ahead, not for all the reach.
            QThread::msleep(100);
        }
        QCOMPARE(first_spoilt(strings), qsizetype(-1));
        let_go(strings);
        if (qvn_test::ADDRESS_SANITIZED)
            return;
        expect_given_back(before);
    }

private:
    // Mapped and resident memory back within 24 MiB of `before`, the megabytes over printed.
    static void expect_given_back(const Held& before) {
        const Held after = back_to(before, qint64(24 * MiB));
        QVERIFY2(after.resident <= before.resident + qint64(24 * MiB),
                 qPrintable(QString::number((after.resident - before.resident) / qint64(MiB))));
        QVERIFY2(after.mapped <= before.mapped + qint64(24 * MiB),
                 qPrintable(QString::number((after.mapped - before.mapped) / qint64(MiB))));
    }

    std::optional<pybind11::scoped_interpreter> interpreter_;
};

QTEST_GUILESS_MAIN(TestStringArenas)
#include "test_string_arenas.moc"
