// SPDX-License-Identifier: GPL-3.0-or-later
// Cancelling a step run from another thread: the run stops where it stands (a sleeping step
// too, a sort amid the engine's native sort), fails as "Cancelled" and leaves the engine's
// frame as it was; a run not cancelled ends as before, and a run given a cancelled Cancel
// stops before its first step.
#include "support/qvn_test_core.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/engine/step_runner.h"

#include <QUuid>

#include <future>
#include <thread>

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;
using namespace quorvancore;

namespace {

QString new_worksheet() {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::async(std::launch::async, [uuid] {
        Engine::instance().run([&] {
            py::module_ pd = py::module_::import("pandas");
            py::dict cols;
            cols["n"] = py::list(py::make_tuple(3, 1, 2));
            py::object df = pd.attr("DataFrame")(cols);
            engine_py::glue().attr("_put")(uuid.toStdString(), df, df);
        });
    }).get();
    return uuid;
}

QStringList engine_columns(const QString& uuid) {
    QStringList out;
    std::async(std::launch::async, [&] {
        Engine::instance().run([&] {
            for (py::handle c : engine_py::glue().attr("get")(uuid.toStdString()).attr("columns"))
                out << QString::fromStdString(py::str(c).cast<std::string>());
        });
    }).get();
    return out;
}

// Rows enough for the native sort to work in many pieces, texts and numbers out of order.
QString new_sort_worksheet() {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::async(std::launch::async, [uuid] {
        Engine::instance().run([&] {
            py::dict ns;
            ns["uuid"] = uuid.toStdString();
            py::exec(R"(
import numpy as np, pandas as pd
from quorvancore import engine
n = 300007
df = pd.DataFrame({"t": np.array(["w%d" % (i * 7919 % 1009) for i in range(n)], dtype=object),
                   "x": (np.arange(n) * 104729 % 65537).astype(float)})
engine._put(uuid, df, df)
)",
                     ns);
        });
    }).get();
    return uuid;
}

// Whether the worksheet's frame is in its first order still; sets the native sort's stop to
// be set after `pieces` of its work (below 0: never).
bool unsorted_and_stop_after(const QString& uuid, int pieces) {
    bool out = false;
    std::async(std::launch::async, [&] {
        Engine::instance().run([&] {
            py::module_::import("quorvancore._qvn_sort").attr("_stop_after_pieces")(pieces);
            py::object df = engine_py::glue().attr("get")(uuid.toStdString());
            out = df.attr("index").attr("is_monotonic_increasing").cast<bool>() &&
                  df.attr("__len__")().cast<int>() == 300007;
        });
    }).get();
    return out;
}

StepPtr code_step(const QString& code) {
    return std::make_shared<Step>(StepType::RUN_CODE,
                                  StepParams{{StepParam::CODE_BLOCK, Step::encode_code(code)}});
}

} // namespace

class TestEngineCancel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Engine::instance().ensure_started(); }

    void cancel_stops_the_run_and_keeps_the_frame_data() {
        QTest::addColumn<QString>("code");
        // -1: never cancelled; 0: cancelled before the run starts; else ms into the run
        QTest::addColumn<int>("cancel_after_ms");
        QTest::addColumn<bool>("cancelled");
        const QString sleeping =
            QStringLiteral("import time\ntime.sleep(3600)\ndf = df.assign(x=1)\n");
        QTest::newRow("an hour's sleep") << sleeping << 400 << true;
        QTest::newRow("a busy loop swallowing exceptions")
            << QStringLiteral("while True:\n    try:\n        sum(range(1000))\n"
                              "    except Exception:\n        pass\n")
            << 400 << true;
        QTest::newRow("cancelled before the start") << sleeping << 0 << true;
        QTest::newRow("not cancelled") << QStringLiteral("df = df.assign(x=1)\n") << -1 << false;
    }
    void cancel_stops_the_run_and_keeps_the_frame() {
        QFETCH(QString, code);
        QFETCH(int, cancel_after_ms);
        QFETCH(bool, cancelled);
        const QString ws = new_worksheet();
        RunCancel cancel;
        if (cancel_after_ms == 0)
            cancel.cancel();
        auto run = std::async(std::launch::async, [&] {
            return StepRunner::run_step_list(ws, {code_step(code)}, false, 1, {},
                                             {.cancel = &cancel});
        });
        if (cancel_after_ms > 0) {
            QTest::qWait(cancel_after_ms);
            cancel.cancel();
        }
        // A run that is not stopped ends on its own (the sleep) or at the engine's bound.
        const StepListRun out = run.get();
        if (!cancelled) {
            QVERIFY(out.ok);
            QCOMPARE(engine_columns(ws), (QStringList{QStringLiteral("n"), QStringLiteral("x")}));
            return;
        }
        QVERIFY(!out.ok);
        QCOMPARE(out.results.size(), 1);
        QCOMPARE(out.results[0].msg, QStringLiteral("Cancelled"));
        QVERIFY2(out.results[0].details.contains(QLatin1String("Step 2 of 2")) &&
                     out.results[0].details.contains(QLatin1String("left as it was")),
                 qPrintable(out.results[0].details));
        QCOMPARE(engine_columns(ws), QStringList{QStringLiteral("n")});
        // the engine runs the next step as usual: nothing of the cancel is left behind
        RunCancel fresh;
        const StepListRun next = std::async(std::launch::async, [&] {
                                     return StepRunner::run_step_list(
                                         ws, {code_step(QStringLiteral("df = df.assign(y=2)\n"))},
                                         false, 1, {}, {.cancel = &fresh});
                                 }).get();
        QVERIFY(next.ok);
        QCOMPARE(engine_columns(ws), (QStringList{QStringLiteral("n"), QStringLiteral("y")}));
    }

    // The stop the cancel sets is what the native sort watches, on a worker as here: set amid
    // the sort (after its first pieces), the step ends cancelled with the frame unsorted.
    void a_stop_amid_the_native_sort_cancels_the_step() {
        const QString ws = new_sort_worksheet();
        QVERIFY(unsorted_and_stop_after(ws, 1));
        RunCancel cancel;
        const StepPtr sort = std::make_shared<Step>(
            StepType::SORT, StepParams{{StepParam::COLUMN_LIST,
                                        QStringList{QStringLiteral("t"), QStringLiteral("x")}},
                                       {StepParam::ASCENDING_LIST, QVariantList{false, true}}});
        const StepListRun out =
            std::async(std::launch::async, [&] {
                return StepRunner::run_step_list(ws, {sort}, false, 1, {}, {.cancel = &cancel});
            }).get();
        QVERIFY(cancel.read_progress().stopped());
        QVERIFY(!out.ok);
        QCOMPARE(out.results.size(), 1);
        QCOMPARE(out.results[0].msg, QStringLiteral("Cancelled"));
        QVERIFY(unsorted_and_stop_after(ws, -1));
        // not stopped, the same step sorts
        RunCancel fresh;
        const StepListRun next =
            std::async(std::launch::async, [&] {
                return StepRunner::run_step_list(ws, {sort}, false, 1, {}, {.cancel = &fresh});
            }).get();
        QVERIFY(next.ok);
        QVERIFY(!unsorted_and_stop_after(ws, -1));
    }
};

QVN_TEST_CORE_MAIN(TestEngineCancel)
#include "test_engine_cancel.moc"
