// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's start as its first callers meet it: calls racing the start on several threads
// all get a working engine, and a start that fails reaches every caller, those waiting and
// those coming later, as one sentence, never as a wait without end. A failing start is tried in
// a child process of this test, since the engine starts once per process.
#include "support/qvn_test_core.h"

#include "sdk/core/core_def.h"
#include "sdk/engine/engine.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// Python's headers use the name `slots`, which Qt defines as a macro.
#pragma push_macro("slots")
#undef slots
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#pragma pop_macro("slots")

#include <atomic>
#include <clocale>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace py = pybind11;
using namespace quorvancore;

namespace {

constexpr char CHILD_ENV[] = "QVN_TEST_ENGINE_START_CHILD";
constexpr char LOCALE_CHILD_ENV[] = "QVN_TEST_ENGINE_LOCALE_CHILD";

// One caller's outcome: "ok <value>" or "<error type>: <text>".
QString outcome(const std::function<long()>& call) {
    try {
        return QStringLiteral("ok %1").arg(call());
    } catch (...) {
        const std::exception_ptr e = std::current_exception();
        return Err::type_name(e) + QStringLiteral(": ") + Err::text(e);
    }
}

// `call`'s outcome on a thread of its own (the engine refuses the GUI thread), or "hangs" when
// it has not returned within `seconds`; that thread is then left behind.
QString outcome_on_thread(const std::function<long()>& call, int seconds) {
    auto result = std::make_shared<std::promise<QString>>();
    std::future<QString> done = result->get_future();
    std::thread([call, result] { result->set_value(outcome(call)); }).detach();
    return done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready
               ? done.get()
               : QStringLiteral("hangs");
}

long py_sum_through_run() {
    long value = 0;
    Engine::instance().run([&] { value = py::eval("sum(range(10))").cast<long>(); });
    return value;
}

long py_sum_through_interactive() {
    auto value = std::make_shared<std::atomic<long>>(0);
    Engine::instance().run_interactive_owned(
        [value] { *value = py::eval("sum(range(10))").cast<long>(); }, {.timeout_ms = 60000});
    return *value;
}

long wait_for_start() {
    Engine::instance().ensure_started();
    return 45;
}

// The callers of one start: each on its own thread, let go together, the start begun among
// them. Waits at most `seconds`; a caller still waiting then is reported as "hangs".
QStringList race_the_start(int seconds) {
    const std::vector<std::function<long()>> calls = {
        py_sum_through_run, py_sum_through_interactive, wait_for_start,
        py_sum_through_run, py_sum_through_interactive, wait_for_start};
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::vector<std::shared_ptr<std::promise<QString>>> results;
    std::vector<std::future<QString>> futures;
    for (const auto& call : calls) {
        auto result = std::make_shared<std::promise<QString>>();
        futures.push_back(result->get_future());
        results.push_back(result);
        // Detached: a caller that never returns must fail the test, not hang it.
        std::thread([gate, call, result] {
            gate.wait();
            result->set_value(outcome(call));
        }).detach();
    }
    go.set_value();
    Engine::instance().start_in_background();
    QStringList out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (auto& f : futures)
        out << (f.wait_until(deadline) == std::future_status::ready ? f.get()
                                                                    : QStringLiteral("hangs"));
    return out;
}

// The child's part: the racing callers, then one caller after the start has ended.
int run_child() {
    const QStringList racing = race_the_start(90);
    for (const QString& line : racing)
        std::printf("caller: %s\n", qPrintable(line));
    std::printf("later: %s\n", qPrintable(outcome_on_thread(py_sum_through_run, 90)));
    std::fflush(stdout);
    // The engine thread of a failed start has ended; one of a good start is left to the exit.
    std::_Exit(0);
}

// The locale of this process before the start is asked for, once the ask returned, and once the
// engine has started: one line each.
int run_locale_child() {
    const auto ctype = [] { return QByteArray(std::setlocale(LC_CTYPE, nullptr)); };
    std::printf("before: %s\n", ctype().constData());
    Engine::instance().start_in_background();
    std::printf("asked: %s\n", ctype().constData());
    const QString started = outcome_on_thread(wait_for_start, 90);
    std::printf("started: %s (%s)\n", ctype().constData(), qPrintable(started));
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

class TestEngineStart : public QObject {
    Q_OBJECT

private slots:
    // First in this process: nothing has started the engine before.
    void calls_racing_the_start_all_get_a_working_engine() {
        QVERIFY(!Engine::instance().is_started());
        const QStringList got = race_the_start(120);
        QCOMPARE(got.size(), 6);
        for (const QString& line : got)
            QCOMPARE(line, QStringLiteral("ok 45"));
        QVERIFY(Engine::instance().is_started());
        QCOMPARE(outcome_on_thread(py_sum_through_run, 120), QStringLiteral("ok 45"));
    }

    // The interpreter's set-up changes the process's locale (a C locale becomes C.UTF-8); that
    // is done by the time the start was asked for, never later on the engine's own thread while
    // the window's threads read the locale.
    void the_locale_is_set_before_the_engine_thread_runs() {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(LOCALE_CHILD_ENV), QStringLiteral("1"));
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANGUAGE"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines, (QStringList{"before: C", "asked: C.UTF-8", "started: C.UTF-8 (ok 45)"}));
    }

    void a_failing_start_reaches_every_caller_data() {
        QTest::addColumn<QString>("engine_py"); // the package's engine module; empty: none
        QTest::addColumn<QString>("expected");  // each caller's outcome
        // Control: a package that starts, so the child's callers are seen to work.
        QTest::newRow("package that starts")
            << "class RunInterrupted(BaseException):\n    pass\n\ndef start():\n    pass\n"
            << "ok 45";
        QTest::newRow("start raises")
            << "class RunInterrupted(BaseException):\n    pass\n\ndef start():\n"
               "    raise RuntimeError('no console today')\n"
            << "EngineStartError: The data engine could not start: RuntimeError: no console "
               "today";
        QTest::newRow("start exits")
            << "import sys\nclass RunInterrupted(BaseException):\n    pass\n\ndef start():\n"
               "    sys.exit(3)\n"
            << "EngineStartError: The data engine could not start: SystemExit: 3";
        QTest::newRow("module does not compile")
            << "def start(:\n    pass\n"
            << "EngineStartError: The data engine could not start: SyntaxError: ";
        QTest::newRow("no interruption type")
            << "def start():\n    pass\n"
            << "EngineStartError: The data engine could not start: AttributeError: ";
        QTest::newRow("no package") << QString()
                                    << "EngineStartError: The data engine could not start: "
                                       "ModuleNotFoundError: ";
    }
    void a_failing_start_reaches_every_caller() {
        QFETCH(QString, engine_py);
        QFETCH(QString, expected);
        QTemporaryDir package;
        QVERIFY(package.isValid());
        if (!engine_py.isEmpty()) {
            QVERIFY(QDir(package.path()).mkpath(QStringLiteral("quorvancore")));
            QFile init(package.filePath(QStringLiteral("quorvancore/__init__.py")));
            QVERIFY(init.open(QIODevice::WriteOnly));
            init.close();
            QFile engine(package.filePath(QStringLiteral("quorvancore/engine.py")));
            QVERIFY(engine.open(QIODevice::WriteOnly));
            engine.write(engine_py.toUtf8());
            engine.close();
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(CHILD_ENV), QStringLiteral("1"));
        env.insert(QStringLiteral("QVN_PYTHON_PATH"), package.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        if (!child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished();
            QFAIL("the child's callers still wait for the start");
        }
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 7);
        for (int i = 0; i < lines.size(); ++i) {
            const QString prefix = i < 6 ? QStringLiteral("caller: ") : QStringLiteral("later: ");
            QVERIFY2(lines[i].startsWith(prefix + expected), qPrintable(lines[i]));
        }
    }
};

int main(int argc, char** argv) {
    qvn_test::prepare_environment();
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsEmpty(CHILD_ENV))
        return run_child();
    if (!qEnvironmentVariableIsEmpty(LOCALE_CHILD_ENV))
        return run_locale_child();
    TestEngineStart tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_engine_start.moc"
