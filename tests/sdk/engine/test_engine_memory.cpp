// SPDX-License-Identifier: GPL-3.0-or-later
// A step list whose result is too large to take a snapshot of fails by name and leaves the
// engine's frame as it was. The address space of this process is capped for the one run.
#include "support/qvn_test_core.h"

#include "sdk/data/steps.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/engine/step_runner.h"

#include <QFile>
#include <QUuid>

#include <future>

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <sys/resource.h>

namespace py = pybind11;
using namespace quorvancore;

namespace {

template <class Fn> auto job(Fn fn) {
    return std::async(std::launch::async, fn).get();
}

qint64 address_space_in_use() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Caps the address space for its life; the hard limit stays, so the cap can be lifted again.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(qint64 bytes) {
        getrlimit(RLIMIT_AS, &saved_);
        rlimit cap = saved_;
        cap.rlim_cur = static_cast<rlim_t>(bytes);
        applied_ = setrlimit(RLIMIT_AS, &cap) == 0;
    }
    ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &saved_); }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;
    bool applied() const { return applied_; }

private:
    rlimit saved_{};
    bool applied_ = false;
};

// Lets go now of what the engine would let go later, in the middle of a capped run, giving it
// room the cap did not count: the releases queued for the engine thread, and what only Python's
// collector frees (user code's namespace and its functions refer to each other, and hold the
// frame the code made until the collector's pass, which the run's own allocations may start).
void settle_engine() {
    std::promise<void> done;
    Engine::instance().post([&done] {
        try {
            py::module_::import("gc").attr("collect")();
        } catch (...) {
        }
        done.set_value();
    });
    done.get_future().wait();
}

// The steps run with the address space capped at what is in use now and `room` more.
StepListRun capped_run(const QString& ws, const StepList& steps, qint64 room) {
    settle_engine();
    const qint64 in_use = address_space_in_use();
    if (in_use <= 0)
        qFatal("the address space in use is unknown");
    AddressSpaceCap cap(in_use + room);
    if (!cap.applied())
        qFatal("the address space could not be capped");
    return job([&] { return StepRunner::run_step_list(ws, steps); });
}

} // namespace

class TestEngineMemory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Engine::instance().ensure_started(); }

    void result_too_large_to_snapshot_changes_nothing() {
        const QString ws = QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto df = std::make_shared<const DataFrame>(
            QList<ColumnPtr>{Column::make_int(QStringLiteral("id"), {1, 2})});
        job([&] {
            Engine::instance().run([&] {
                py::dict entries = engine_py::entries_of(*df);
                engine_py::glue().attr("put_entries")(ws.toStdString(), entries, "original");
                engine_py::glue().attr("put_entries")(ws.toStdString(), entries, "df");
            });
        });
        // Python can hold one 300 MB text; copying it into the snapshot needs as much again.
        const StepList steps = {std::make_shared<Step>(
            StepType::RUN_CODE,
            StepParams{
                {StepParam::CODE_BLOCK,
                 Step::encode_code(QStringLiteral(
                     "def grow(df):\n    df['big'] = 'x' * 300_000_000\n    return df\n"))}})};
        StepListRun run = capped_run(ws, steps, 450LL << 20);
        QVERIFY(!run.ok);
        QVERIFY(!run.df);
        QCOMPARE(run.results.size(), 1);
        QCOMPARE(run.results[0].msg,
                 QStringLiteral("Could not run step: ") + steps[0]->get_friendly_name());
        QVERIFY2(run.results[0].details.contains(QLatin1String("too large")),
                 qPrintable(run.results[0].details));
        const QStringList columns = job([&] {
            QStringList out;
            Engine::instance().run([&] {
                out = engine_py::snapshot_of(engine_py::glue().attr("get")(ws.toStdString()))
                          ->columns();
            });
            return out;
        });
        QCOMPARE(columns, QStringList{QStringLiteral("id")});
    }

    // A sort keeps its columns, so its snapshot takes them from the one before, at the new
    // rows; the old frame goes beside that copy. When the copy cannot be sized, nothing of the
    // run may have taken effect: the engine keeps the unsorted frame.
    void take_too_large_to_size_commits_nothing() {
        const QString ws = QUuid::createUuid().toString(QUuid::WithoutBraces);
        DataFramePtr before;
        job([&] {
            Engine::instance().run([&] {
                py::dict ns;
                py::exec(R"(
import pandas as pd
from quorvancore import engine
def make(ws):
    df = pd.DataFrame({"t": ["a" * 150_000_000, "b" * 150_000_000], "n": [1, 2]})
    engine._put(ws, df, df)
)",
                         ns);
                ns["make"](ws.toStdString());
                before = engine_py::snapshot_of(engine_py::glue().attr("get")(ws.toStdString()));
            });
        });
        QVERIFY(before);
        QCOMPARE(before->row_count(), 2);
        const StepList steps = {std::make_shared<Step>(
            StepType::SORT, StepParams{{StepParam::COLUMN_LIST, QStringList{QStringLiteral("t")}},
                                       {StepParam::ASCENDING_LIST, QVariantList{false}}})};
        StepListRun run = capped_run(ws, steps, 200LL << 20);
        QVERIFY(!run.ok);
        QVERIFY(!run.df);
        QVERIFY2(run.results.value(0).details.contains(QLatin1String("too large")),
                 qPrintable(run.results.value(0).details));
        const qint64 first = job([&] {
            qint64 n = 0;
            Engine::instance().run([&] {
                const DataFramePtr now =
                    engine_py::snapshot_of(engine_py::glue().attr("get")(ws.toStdString()));
                n = now->cell(0, now->column_index(QStringLiteral("n"))).text().toLongLong();
            });
            return n;
        });
        QCOMPARE(first, 1);
        // Room enough, the same run sorts.
        run = job([&] { return StepRunner::run_step_list(ws, steps); });
        QVERIFY(run.ok);
        QCOMPARE(run.df->cell(0, run.df->column_index(QStringLiteral("n"))).text(),
                 QStringLiteral("2"));
    }
};

QVN_TEST_CORE_MAIN(TestEngineMemory)
#include "test_engine_memory.moc"
