// SPDX-License-Identifier: GPL-3.0-or-later
// Group-by summary columns come out in the order the user gave them, in the worksheet and in
// the exported code alike.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/engine/step_runner.h"
#include "sdk/ws/wsm.h"

#include <QtTest>

#include "support/python_eval.h"

using namespace quorvancore;
using qvn_test::in_job;
namespace py = pybind11;

class TestWsmGroupBy : public QObject {
    Q_OBJECT

private slots:
    void summary_columns_keep_the_users_order();
};

void TestWsmGroupBy::summary_columns_keep_the_users_order() {
    auto wsm = std::make_shared<WorksheetManager>();
    OPResult loaded;
    in_job([&] {
        loaded = wsm->load(std::make_shared<LocalFileConnConf>(
            qvn_test::data_dir(QStringLiteral("sdk/data")) + QStringLiteral("/basic.csv")));
    });
    QVERIFY2(loaded.success(), qPrintable(loaded.details));
    // Not the order of the names: a map sorted by column name would put "id" first.
    const Step::Aggregations given{{"price", {"sum"}}, {"id", {"max", "count"}}};
    auto group = std::make_shared<Step>(
        StepType::GROUP_BY,
        StepParams{{StepParam::COLUMN_LIST, QStringList{"active"}},
                   {StepParam::GROUP_BY_AGG_DICT, Step::aggregations_value(given)}});
    QList<OPResult> r;
    in_job([&] { r = wsm->run_step_list({group}); });
    QVERIFY2(r.size() == 1 && r[0].success(), qPrintable(r.value(0).details));
    const QStringList expected{"active", "price_sum", "id_max", "id_count"};
    QCOMPARE(wsm->ws()->df()->columns(), expected);

    // The exported script, run on the first-loaded frame, makes the same columns.
    QStringList exported;
    in_job([&] {
        const QString text = StepRunner::export_code(wsm->process_uuid(), QStringLiteral("order"),
                                                     wsm->ws()->step_list());
        Engine::instance().run([&] {
            py::dict scope;
            scope["__name__"] = "qvn_exported";
            py::exec(text.toStdString(), scope);
            py::object original =
                engine_py::glue().attr("get")(wsm->process_uuid().toStdString(), "original");
            py::object out = scope["run"](original.attr("copy")());
            for (py::handle c : out.attr("columns"))
                exported << QString::fromStdString(py::str(c).cast<std::string>());
        });
    });
    QCOMPARE(exported, expected);
}

QVN_TEST_CORE_MAIN(TestWsmGroupBy)
#include "test_wsm_group_by.moc"
