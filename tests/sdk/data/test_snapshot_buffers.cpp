// SPDX-License-Identifier: GPL-3.0-or-later
// Snapshot numbers borrowed from engine arrays: only arrays nobody can write are borrowed, the
// borrowed memory outlives the pandas frame it came from, and the engine lets it go once the
// last column reading it is gone.
#include "support/qvn_test_core.h"

#include "sdk/data/frame_codec.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"

#include <QtTest>

#pragma push_macro("slots")
#undef slots
#include <pybind11/eval.h>
#pragma pop_macro("slots")

#include <future>

namespace py = pybind11;
using namespace quorvancore;

namespace {

template <class Fn> auto job(Fn fn) {
    return std::async(std::launch::async, fn).get();
}

// Runs Python `code` (with `np` and `pd`) on a job thread and returns the snapshot of its `df`.
DataFramePtr snapshot_of_code(const QString& code) {
    return job([&] {
        DataFramePtr out;
        Engine::instance().run([&] {
            py::dict scope;
            scope["np"] = py::module_::import("numpy");
            scope["pd"] = py::module_::import("pandas");
            py::exec(code.toStdString(), scope, scope);
            out = engine_py::snapshot_of(scope["df"]);
        });
        return out;
    });
}

// Python `code` run on the engine thread itself, after everything queued there before it.
bool engine_says(const QString& expr) {
    bool out = false;
    Engine::instance().run_interactive(
        [&] {
            out = py::eval(expr.toStdString(), py::module_::import("__main__").attr("__dict__"))
                      .cast<bool>();
        },
        EngineRunOptions{20000});
    return out;
}

} // namespace

class TestSnapshotBuffers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Engine::instance().ensure_started(); }

    void only_unchangeable_arrays_are_borrowed_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("shared");
        // A frame's own block can be written in place later: it is copied.
        QTest::newRow("frame block") << "df = pd.DataFrame({'a': [1.5, 2.5, -3.0]})" << false;
        QTest::newRow("frame block, ints") << "df = pd.DataFrame({'a': [7, -8, 9]})" << false;
        QTest::newRow("read-only bytes") << "buf = np.array([1.5, 2.5, -3.0]).tobytes()\n"
                                            "df = pd.DataFrame({'a': np.frombuffer(buf)}, "
                                            "copy=False)"
                                         << true;
        // Read-only, but its owner can be made writeable again by whoever holds it.
        QTest::newRow("read-only array held elsewhere")
            << "keep = np.array([1.5, 2.5, -3.0])\nkeep.setflags(write=False)\n"
               "df = pd.DataFrame({'a': keep}, copy=False)"
            << false;
        // Zoned stamps are converted for the snapshot: the new array is nobody else's.
        QTest::newRow("converted for the snapshot")
            << "df = pd.DataFrame({'a': pd.to_datetime(['2021-03-04', '2021-03-05', None])"
               ".tz_localize('Europe/Paris')})"
            << true;
    }
    void only_unchangeable_arrays_are_borrowed() {
        QFETCH(QString, code);
        QFETCH(bool, shared);
        const DataFramePtr df = snapshot_of_code(code);
        const Column& c = df->col(0);
        QCOMPARE(c.kind == DtypeKind::Float ? c.floats.is_shared() : c.ints.is_shared(), shared);
        // Borrowed or copied, the values and the frame codec's form are those of a copy.
        DataFramePtr copied = FrameCodec::decode(FrameCodec::encode(*df));
        QCOMPARE(copied->row_count(), 3);
        for (qint64 r = 0; r < 3; ++r)
            QCOMPARE(df->cell(r, 0), copied->cell(r, 0));
    }

    void copied_block_keeps_its_values_when_the_frame_changes() {
        DataFramePtr df;
        job([&] {
            Engine::instance().run([&] {
                py::dict scope;
                scope["pd"] = py::module_::import("pandas");
                py::exec("df = pd.DataFrame({'a': [1.5, 2.5], 'b': [1, 2]})", scope, scope);
                df = engine_py::snapshot_of(scope["df"]);
                py::exec("df.iloc[0, 0] = 99.0\ndf.iloc[0, 1] = 99", scope, scope);
            });
        });
        QCOMPARE(df->cell(0, 0), Cell::from_double(1.5));
        QCOMPARE(df->cell(0, 1), Cell::from_int(1));
    }

    void borrowed_numbers_outlive_the_frame_and_are_let_go_on_the_engine() {
        DataFramePtr df = snapshot_of_code(
            QStringLiteral("import weakref, __main__\n"
                           "a = np.frombuffer(np.arange(5, dtype='float64').tobytes())\n"
                           "df = pd.DataFrame({'a': a}, copy=False)\n"
                           "__main__.qvn_probe = weakref.ref(a)\n"
                           "del a"));
        QVERIFY(df->col(0).floats.is_shared());
        // The frame and every Python name for it are gone; the column still reads its memory.
        job([&] { Engine::instance().run([] { py::module_::import("gc").attr("collect")(); }); });
        QVERIFY(engine_says(QStringLiteral("qvn_probe() is not None")));
        ColumnPtr kept = df->column_ptr(0);
        df.reset(); // the frame goes first; the column is still drawn
        QCOMPARE(kept->cell(4), Cell::from_double(4.0));
        QVERIFY(engine_says(QStringLiteral("qvn_probe() is not None")));
        // A copy taken to write into owns its numbers; the borrowed memory stays as it was.
        auto written = std::make_shared<Column>(*kept);
        written->floats[4] = -1.0;
        QVERIFY(!written->floats.is_shared());
        QCOMPARE(kept->cell(4), Cell::from_double(4.0));
        // The last reader goes on this thread, which never takes the Python lock for it.
        kept.reset();
        QVERIFY(engine_says(QStringLiteral("qvn_probe() is None")));
    }
};

QVN_TEST_CORE_MAIN(TestSnapshotBuffers)
#include "test_snapshot_buffers.moc"
