// SPDX-License-Identifier: GPL-3.0-or-later
// The snapshot a step run gives, told through the loaded frame's snapshot where the steps kept
// columns, against the whole snapshot of the same engine frame: equal in every column, cell,
// type, mask and row label, for each storage kind and for rows kept, reordered or dropped.
#include "support/qvn_test_core.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/engine/step_runner.h"

#include <QUuid>

#include <future>

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;
using namespace quorvancore;

Q_DECLARE_METATYPE(quorvancore::StepList)

namespace {

template <class Fn> auto job(Fn fn) {
    return std::async(std::launch::async, fn).get();
}

// Every storage kind, with missing values of each marker spread so that a filter can keep
// rows without any (text and the mixed column then read as plain text).
const char* kMake = R"(
import numpy as np, pandas as pd
from quorvancore import engine
def make(key, n):
    r = range(n)
    df = pd.DataFrame({
        "id": np.arange(n, dtype="int64"),
        "price": [float(k % 97) if k % 5 else np.nan for k in r],
        "name": ["Zoë %d" % (k % 11) if k % 3 != 1 else None for k in r],
        "note": ["n%d" % (k % 5) if k % 4 else np.nan for k in r],
        "mixed": ["m%d" % k if k % 3 != 1 else k for k in r],
        "n": pd.array([k if k % 6 else None for k in r], dtype="Int64"),
        "ok": pd.array([bool(k % 2) if k % 7 else None for k in r], dtype="boolean"),
        "when": pd.to_datetime([k * 3600 * 10**9 if k % 8 else None for k in r], utc=True),
        "seg": pd.Categorical([("a", "b", "c")[k % 3] for k in r]),
        "s": pd.array(["s%d" % k if k % 9 else None for k in r], dtype="string"),
        "u": np.array([k % 200 for k in r], dtype="uint8"),
        "flag": np.array([k % 2 == 0 for k in r]),
    })
    engine._put(key, df, df)
)";

StepPtr step(StepType t, StepParams p) {
    return std::make_shared<Step>(t, std::move(p));
}

StepPtr sort_by(const QString& col, bool ascending) {
    return step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{col}},
                                 {StepParam::ASCENDING_LIST, QVariantList{ascending}}});
}

StepPtr filter(const QString& expr) {
    return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, expr}});
}

StepPtr formula(const QString& name, const QString& expr) {
    return step(StepType::RUN_FORMULA,
                {{StepParam::NEW_COLUMN_NAME, name}, {StepParam::FORMULA_EXPRESSION, expr}});
}

// A worksheet as a load leaves it: the engine's frames and the snapshot the worksheet holds.
struct Sheet {
    QString key;
    DataFramePtr loaded;
};

Sheet make_sheet(qint64 rows) {
    Sheet s{QUuid::createUuid().toString(QUuid::WithoutBraces), {}};
    job([&] {
        Engine::instance().run([&] {
            py::dict ns;
            py::exec(kMake, ns);
            ns["make"](s.key.toStdString(), rows);
            s.loaded = engine_py::snapshot_from_descriptor(
                engine_py::glue().attr("snapshot")(s.key.toStdString()));
        });
    });
    return s;
}

DataFramePtr whole_snapshot(const QString& key) {
    DataFramePtr out;
    job([&] {
        Engine::instance().run([&] {
            out = engine_py::snapshot_of(engine_py::glue().attr("get")(key.toStdString()));
        });
    });
    return out;
}

StepListRun run(const QString& key, const StepList& steps, bool reset) {
    return job([&] { return StepRunner::run_step_list(key, steps, reset); });
}

// Equal as the grid, the statistics and the codec read them, masks and markers included.
void compare_frames(const DataFrame& got, const DataFrame& want) {
    QCOMPARE(got.row_count(), want.row_count());
    QCOMPARE(got.columns(), want.columns());
    QCOMPARE(bool(got.index().labels), bool(want.index().labels));
    QCOMPARE(got.index().start, want.index().start);
    QCOMPARE(got.index().step, want.index().step);
    for (qint64 r = 0; r < got.row_count(); ++r)
        QCOMPARE(got.row_label(r), want.row_label(r));
    for (int c = 0; c < got.column_count(); ++c) {
        const Column& a = got.col(c);
        const Column& b = want.col(c);
        const QByteArray where = b.name.toUtf8();
        QVERIFY2(a.dtype == b.dtype, where.constData());
        QVERIFY2(a.kind == b.kind, where.constData());
        QVERIFY2(a.tz == b.tz, where.constData());
        QVERIFY2(a.valid.empty() == b.valid.empty(), where.constData());
        QVERIFY2(a.na_marker == b.na_marker, where.constData());
        QVERIFY2(bool(a.categories) == bool(b.categories), where.constData());
        for (qint64 r = 0; r < got.row_count(); ++r) {
            const Cell x = a.cell(r), y = b.cell(r);
            if (!(x == y) || x.text() != y.text() || x.na() != y.na())
                QFAIL(qPrintable(QStringLiteral("%1, row %2: %3 against %4")
                                     .arg(b.name)
                                     .arg(r)
                                     .arg(x.text(), y.text())));
        }
    }
}

} // namespace

class TestSnapshotSteps : public QObject {
    Q_OBJECT

private slots:
    void matches_the_whole_snapshot_data() {
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<StepList>("steps");
        // Small frames and frames large enough to be taken in several parts at once.
        for (qint64 rows : {qint64(14), qint64(70000)}) {
            const QByteArray n = QByteArray::number(rows);
            QTest::newRow(QByteArray("sort " + n).constData())
                << rows << StepList{sort_by(QStringLiteral("price"), false)};
            QTest::newRow(QByteArray("filter keeping rows with no missing text " + n).constData())
                << rows << StepList{filter(QStringLiteral("col[name] != BLANK"))};
            QTest::newRow(QByteArray("filter keeping nothing " + n).constData())
                << rows << StepList{filter(QStringLiteral("col[price] > 1000000"))};
            QTest::newRow(QByteArray("formula adding a column " + n).constData())
                << rows
                << StepList{formula(QStringLiteral("total"), QStringLiteral("col[price] * 2"))};
            QTest::newRow(QByteArray("formula over a kept column " + n).constData())
                << rows
                << StepList{formula(QStringLiteral("price"), QStringLiteral("col[price] + 1"))};
            QTest::newRow(QByteArray("delete, rename, then sort " + n).constData())
                << rows
                << StepList{step(StepType::DELETE_COLUMNS,
                                 {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("note")}}}),
                            step(StepType::RENAME_COLUMN,
                                 {{StepParam::FROM_COLUMN_NAME, QStringLiteral("name")},
                                  {StepParam::TO_COLUMN_NAME, QStringLiteral("who")}}),
                            sort_by(QStringLiteral("u"), true)};
            QTest::newRow(QByteArray("code reversing the rows " + n).constData())
                << rows
                << StepList{
                       step(StepType::RUN_CODE,
                            {{StepParam::CODE_BLOCK,
                              QString::fromLatin1(QByteArray("df = df.iloc[::-1]").toBase64())}})};
        }
    }

    void matches_the_whole_snapshot() {
        QFETCH(qint64, rows);
        QFETCH(StepList, steps);
        const Sheet sheet = make_sheet(rows);
        const StepListRun r = run(sheet.key, steps, true);
        QVERIFY2(r.ok, qPrintable(r.results.value(0).details));
        QVERIFY(r.df);
        compare_frames(*r.df, *whole_snapshot(sheet.key));
    }

    void steps_after_steps_match_too() {
        // The second run starts from the sorted frame, whose rows carry the loaded labels out of
        // order; the third from the filtered one.
        const Sheet sheet = make_sheet(70000);
        const StepListRun sorted = run(sheet.key, {sort_by(QStringLiteral("price"), true)}, true);
        QVERIFY(sorted.ok);
        const StepListRun filtered = run(sheet.key, {filter(QStringLiteral("col[u] < 90"))}, false);
        QVERIFY(filtered.ok);
        compare_frames(*filtered.df, *whole_snapshot(sheet.key));
        const StepListRun added = run(
            sheet.key, {formula(QStringLiteral("twice"), QStringLiteral("col[id] * 2"))}, false);
        QVERIFY(added.ok);
        compare_frames(*added.df, *whole_snapshot(sheet.key));
        // Held by the worksheet, the filtered frame's columns are what the formula kept.
        const int name = added.df->column_index(QStringLiteral("name"));
        QCOMPARE(added.df->column_ptr(name), filtered.df->column_ptr(name));
    }

    // A frame the worksheet holds is never written in place (a step that writes copies its
    // frame first), so the snapshots of the load and of a step's result read their numbers and
    // row labels where the frames hold them; a step writing into its own frame changes neither.
    void held_frames_share_their_numbers() {
        const Sheet sheet = make_sheet(70000);
        // (narrower numbers, such as u, are widened, so copied.)
        const char* numbers[] = {"id", "price", "when"};
        auto shared = [](const Column& c) {
            switch (c.kind) {
            case DtypeKind::Float:
                return c.floats.is_shared();
            case DtypeKind::UInt:
                return c.uints.is_shared();
            default:
                return c.ints.is_shared();
            }
        };
        for (const char* name : numbers)
            QVERIFY2(shared(sheet.loaded->col(sheet.loaded->column_index(QLatin1String(name)))),
                     name);
        const QByteArray writes = "df.loc[0, 'id'] = -5\ndf['price'] *= 2\n"
                                  "df.loc[df.index[:3], 'flag'] = ~df['flag'].iloc[:3]";
        const StepListRun written =
            run(sheet.key,
                {step(StepType::RUN_CODE,
                      {{StepParam::CODE_BLOCK, QString::fromLatin1(writes.toBase64())}}),
                 sort_by(QStringLiteral("price"), false)},
                true);
        QVERIFY2(written.ok, qPrintable(written.results.value(0).details));
        qint64 written_ids = 0;
        for (qint64 r = 0; r < written.df->row_count(); ++r)
            written_ids += written.df->cell(r, 0) == Cell::from_int(-5);
        QCOMPARE(written_ids, 1);
        // The loaded snapshot still shows the file as loaded.
        for (qint64 r : {0, 1, 2, 5}) {
            QCOMPARE(sheet.loaded->cell(r, 0), Cell::from_int(r));
            QCOMPARE(sheet.loaded->col(11).cell(r), Cell::from_bool(r % 2 == 0));
        }
        QCOMPARE(sheet.loaded->col(1).cell(1), Cell::from_double(1.0));
        compare_frames(*sheet.loaded, *job([&] {
            DataFramePtr out;
            Engine::instance().run([&] {
                out = engine_py::snapshot_of(
                    engine_py::glue().attr("get")(sheet.key.toStdString(), "original"));
            });
            return out;
        }));
        // The sort's result shares its numbers and labels with the frame now held.
        const DataFrame& sorted = *written.df;
        for (const char* name : numbers)
            QVERIFY2(shared(sorted.col(sorted.column_index(QLatin1String(name)))), name);
        QVERIFY(sorted.index().labels && sorted.index().labels->ints.is_shared());
        compare_frames(sorted, *whole_snapshot(sheet.key));
    }

    void commit_runs_beside_the_copies_data() {
        QTest::addColumn<QString>("categories");
        QTest::addColumn<bool>("must_run_beside");
        QTest::newRow("a few texts") << QStringLiteral("['a', 'b', 'c']") << true;
        QTest::newRow("a few numbers") << QStringLiteral("[3, 1, 2]") << true;
        QTest::newRow("many texts") << QStringLiteral("['c%d' % k for k in range(6000)]") << false;
    }

    // A sort's snapshot takes its text from the loaded one; the category's own values, read
    // from Python, must not hold the commit of the new frame back until the copies end.
    void commit_runs_beside_the_copies() {
        QFETCH(QString, categories);
        QFETCH(bool, must_run_beside);
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        bool ran = false;
        DataFramePtr got, want;
        job([&] {
            Engine::instance().run([&] {
                py::dict ns;
                py::exec(QStringLiteral(R"(
import numpy as np, pandas as pd
from quorvancore import engine
def make(key, n):
    cats = %1
    df = pd.DataFrame({
        "price": np.arange(n, dtype="float64") % 97,
        "name": ["Zoë %d" % k for k in range(n)],
        "seg": pd.Categorical([cats[k % len(cats)] for k in range(n)], categories=cats),
    })
    engine._put(key, df, df)
)")
                             .arg(categories)
                             .toStdString(),
                         ns);
                ns["make"](key.toStdString(), 70000);
                const DataFramePtr loaded = engine_py::snapshot_from_descriptor(
                    engine_py::glue().attr("snapshot")(key.toStdString()));
                FrameRefs frames;
                const py::object dicts = engine_py::to_py(
                    Step::steps_to_dicts({sort_by(QStringLiteral("price"), false)}, true, &frames));
                py::tuple r = engine_py::glue().attr("run_registered")(key.toStdString(), dicts,
                                                                       py::dict(), true, false);
                QVERIFY(r[0].cast<bool>());
                py::object after = r[2];
                const auto commit = [&] {
                    engine_py::glue().attr("commit_frame")(key.toStdString(), after, py::list());
                };
                got = engine_py::snapshot_after_steps(r[3], after, dicts, commit, &ran);
                if (!ran)
                    commit();
                want = engine_py::snapshot_of(after);
            });
        });
        QVERIFY(got && want);
        if (must_run_beside)
            QVERIFY(ran);
        compare_frames(*got, *want);
        compare_frames(*whole_snapshot(key), *want);
    }

    void kept_columns_are_the_loaded_ones() {
        const Sheet sheet = make_sheet(14);
        const StepListRun r = run(
            sheet.key, {formula(QStringLiteral("total"), QStringLiteral("col[price] * 2"))}, true);
        QVERIFY(r.ok);
        for (int c = 0; c < sheet.loaded->column_count(); ++c)
            QCOMPARE(r.df->column_ptr(c), sheet.loaded->column_ptr(c));
        // A code step may have changed anything: nothing is taken over.
        const StepListRun code = run(
            sheet.key,
            {step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK,
                                        QString::fromLatin1(QByteArray("df = df").toBase64())}})},
            true);
        QVERIFY(code.ok);
        for (int c = 0; c < sheet.loaded->column_count(); ++c)
            QVERIFY(code.df->column_ptr(c) != sheet.loaded->column_ptr(c));
        compare_frames(*code.df, *sheet.loaded);
    }
};

QVN_TEST_CORE_MAIN(TestSnapshotSteps)
#include "test_snapshot_steps.moc"
