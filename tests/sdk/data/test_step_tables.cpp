// SPDX-License-Identifier: GPL-3.0-or-later
// The step tables of the two halves agree: the C++ step types and parameters against the
// engine package's step dictionaries, and a code generator for every step type. A step the
// two halves name differently fails only when it is run, so the tables are compared here.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "sdk/data/steps.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"

#include <QtTest>

using namespace quorvancore;
namespace py = pybind11;

namespace {

QStringList cpp_step_types() {
    QStringList out;
    for (StepType t : StepType::all())
        out << t.name();
    return out;
}

QStringList cpp_step_params() {
    QStringList out;
    for (StepParam p : StepParam::all())
        out << p.name();
    return out;
}

// The names a module of the engine package holds in `attribute` (a sequence or a map's keys),
// in its order.
QStringList python_names(const QString& module, const QString& attribute) {
    QStringList out;
    qvn_test::in_job([&] {
        Engine::instance().run([&] {
            py::object names = py::module_::import(module.toStdString().c_str())
                                   .attr(attribute.toStdString().c_str());
            for (py::handle name : names)
                out << QString::fromStdString(py::str(name).cast<std::string>());
        });
    });
    return out;
}

QString listed(const QStringList& names) {
    return names.isEmpty() ? QStringLiteral("(none)") : names.join(QStringLiteral(", "));
}

} // namespace

class TestStepTables : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tables_agree_data();
    void tables_agree();
};

void TestStepTables::tables_agree_data() {
    QTest::addColumn<QStringList>("cpp");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("attribute");
    // Whether the position counts too: it is the step type's code on both sides.
    QTest::addColumn<bool>("ordered");
    QTest::newRow("step types") << cpp_step_types() << "quorvancore.stepdict"
                                << "STEP_TYPES" << true;
    QTest::newRow("step parameters") << cpp_step_params() << "quorvancore.stepdict"
                                     << "STEP_PARAMS" << true;
    QTest::newRow("a generator per step type") << cpp_step_types() << "quorvancore.stepgen"
                                               << "GENERATORS" << false;
}

void TestStepTables::tables_agree() {
    QFETCH(QStringList, cpp);
    QFETCH(QString, module);
    QFETCH(QString, attribute);
    QFETCH(bool, ordered);
    const QStringList python = python_names(module, attribute);

    QStringList cpp_only, python_only;
    for (const QString& n : cpp)
        if (!python.contains(n))
            cpp_only << n;
    for (const QString& n : python)
        if (!cpp.contains(n))
            python_only << n;
    QVERIFY2(cpp_only.isEmpty() && python_only.isEmpty(),
             qPrintable(QStringLiteral("only in C++: %1; only in %2.%3: %4")
                            .arg(listed(cpp_only), module, attribute, listed(python_only))));
    QCOMPARE(python.size(), cpp.size()); // no name twice on either side
    if (!ordered)
        return;
    for (qsizetype code = 0; code < cpp.size(); ++code)
        QVERIFY2(python[code] == cpp[code],
                 qPrintable(QStringLiteral("code %1 is %2 in C++ and %3 in %4.%5")
                                .arg(code)
                                .arg(cpp[code], python[code], module, attribute)));
}

QVN_TEST_CORE_MAIN(TestStepTables)
#include "test_step_tables.moc"
