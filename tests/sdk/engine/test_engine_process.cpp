// SPDX-License-Identifier: GPL-3.0-or-later
// What the embedded interpreter does to the process it lives in: its os.environ writes never
// free what another thread is reading, and a process that quits while Python starts or runs
// ends cleanly. Each quit is tried in a child process of this test.
#include "support/qvn_test_core.h"

#include "sdk/core/core_def.h"
#include "sdk/core/process_env.h"
#include "sdk/engine/engine.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#pragma push_macro("slots")
#undef slots
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#pragma pop_macro("slots")

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;
using namespace quorvancore;

namespace {

constexpr char CHILD_ENV[] = "QVN_TEST_ENGINE_PROCESS_CHILD";

// Python run on a thread of its own (the engine refuses the GUI thread); the text of what it
// raised, else "".
QString run_python(const std::string& code) {
    QString failure;
    std::thread([&] {
        try {
            Engine::instance().run([&] { py::exec(code); });
        } catch (const EngineError& e) {
            failure = e.py_type + QStringLiteral(": ") + e.text;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
    }).join();
    return failure;
}

// In the child, the exit handlers run slowly, as on a loaded machine: this object is made
// before main, so its destructor runs after every exit handler registered later (OpenSSL's
// clean-up among them). It waits until Python has passed the point the row names, or 8 s
// (beyond the start's own wait, so a start left running would import in them).
struct SlowExit {
    ~SlowExit() {
        const QByteArray marker = qgetenv("QVN_TEST_ENGINE_PROCESS_MARKER");
        if (marker.isEmpty())
            return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (!QFile::exists(QString::fromLocal8Bit(marker)) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
} slow_exit;

// The child: OpenSSL ready in this process (as the network module makes it), then Python
// started or set running as the row says, then straight out of main.
int run_child(const QString& row) {
    if (!QSslSocket::supportsSsl())
        return 3;
    if (row == QLatin1String("start") || row == QLatin1String("waiting job")) {
        Engine::instance().start_in_background();
        // The application object's end waits for the pool's jobs, after the engine's park.
        if (row == QLatin1String("waiting job"))
            QThreadPool::globalInstance()->start([] {
                try {
                    Engine::instance().run([] {});
                } catch (...) {
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } else {
        std::thread([] {
            try {
                Engine::instance().run([] {
                    py::exec("import hashlib, os\n"
                             "open(os.environ['QVN_TEST_ENGINE_PROCESS_MARKER'], 'w').close()\n"
                             "while True:\n"
                             "    hashlib.sha256(b'x' * 4096).digest()\n");
                });
            } catch (...) {
            }
        }).detach();
        const QString marker = qEnvironmentVariable("QVN_TEST_ENGINE_PROCESS_MARKER");
        while (!QFile::exists(marker))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

} // namespace

class TestEngineProcess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Engine::instance().ensure_started(); }

    // A reader holds the environment's array (as getenv does while it walks it) while Python
    // adds and removes hundreds of names: what it holds stays as it was.
    void python_environment_writes_leave_readers_whole() {
        // A name of the C library's own adding: the array is then one it would reallocate.
        qputenv("QVN_TEST_HELD_ARRAY", "1");
        char** held = environ;
        std::vector<char*> entries;
        std::vector<std::string> texts;
        for (char** e = held; *e; ++e) {
            entries.push_back(*e);
            texts.emplace_back(*e);
        }
        QCOMPARE(run_python("import os\n"
                            "for i in range(400):\n"
                            "    os.environ['QVN_TEST_GROWN_%d' % i] = 'x' * 40\n"
                            "for i in range(400):\n"
                            "    del os.environ['QVN_TEST_GROWN_%d' % i]\n"),
                 QString());
        for (size_t i = 0; i < entries.size(); ++i) {
            QVERIFY2(held[i] == entries[i], qPrintable(QString::number(i)));
            QCOMPARE(std::string(held[i]), texts[i]);
        }
        QVERIFY(held[entries.size()] == nullptr);
        QVERIFY(!qEnvironmentVariableIsSet("QVN_TEST_GROWN_7"));
    }

    void python_environment_writes_are_seen_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("failure");  // what Python raised; empty: nothing
        QTest::addColumn<QByteArray>("value"); // QVN_TEST_SEEN afterwards; "-": not set
        QTest::newRow("new name") << "os.environ['QVN_TEST_SEEN'] = 'é 1'" << QString()
                                  << QByteArray("é 1");
        QTest::newRow("replaced") << "os.environ['QVN_TEST_SEEN'] = 'a'\n"
                                     "os.environ['QVN_TEST_SEEN'] = 'b'"
                                  << QString() << QByteArray("b");
        QTest::newRow("removed") << "os.environ['QVN_TEST_SEEN'] = 'a'\n"
                                    "del os.environ['QVN_TEST_SEEN']"
                                 << QString() << QByteArray("-");
        QTest::newRow("empty value")
            << "os.environ['QVN_TEST_SEEN'] = ''" << QString() << QByteArray("");
        QTest::newRow("putenv itself")
            << "os.putenv('QVN_TEST_SEEN', 'p')" << QString() << QByteArray("p");
        QTest::newRow("name with =")
            << "os.environ['QVN_TEST=SEEN'] = 'x'"
            << "ValueError: illegal environment variable name" << QByteArray("-");
        QTest::newRow("empty name") << "os.putenv('', 'x')"
                                    << "OSError: [Errno 22] Invalid argument" << QByteArray("-");
        QTest::newRow("zero byte in the value")
            << "os.putenv('QVN_TEST_SEEN', 'a\\0b')"
            << "ValueError: embedded null byte" << QByteArray("-");
    }
    void python_environment_writes_are_seen() {
        QFETCH(QString, code);
        QFETCH(QString, failure);
        QFETCH(QByteArray, value);
        process_env::unset("QVN_TEST_SEEN");
        QCOMPARE(
            run_python("import os\nos.environ.pop('QVN_TEST_SEEN', None)\n" + code.toStdString()),
            failure);
        if (value == "-") {
            QVERIFY(!qEnvironmentVariableIsSet("QVN_TEST_SEEN"));
            return;
        }
        QCOMPARE(qgetenv("QVN_TEST_SEEN"), value);
        // Children see it, those Python starts and those this process starts.
        QCOMPARE(
            run_python("import subprocess\n"
                       "out = subprocess.run(['/bin/sh', '-c', 'printf %s \"$QVN_TEST_SEEN\"'],"
                       " capture_output=True).stdout\n"
                       "assert out == bytes.fromhex('" +
                       value.toHex().toStdString() + "'), out\n"),
            QString());
        QProcess sh;
        sh.start(QStringLiteral("/bin/sh"), {"-c", "printf %s \"$QVN_TEST_SEEN\""});
        QVERIFY(sh.waitForFinished(60000));
        QCOMPARE(sh.readAllStandardOutput(), value);
    }

    void quitting_while_python_works_ends_cleanly_data() {
        QTest::addColumn<QString>("row");
        QTest::newRow("while the engine starts") << "start";
        QTest::newRow("while a job waits for the start") << "waiting job";
        QTest::newRow("while a run goes on") << "run";
    }
    void quitting_while_python_works_ends_cleanly() {
        QFETCH(QString, row);
        QTemporaryDir package;
        QVERIFY(package.isValid());
        const QString marker = package.filePath(QStringLiteral("marker"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(CHILD_ENV), row);
        env.insert(QStringLiteral("QVN_TEST_ENGINE_PROCESS_MARKER"), marker);
        const bool starting = row != QLatin1String("run");
        if (starting) {
            // A start that is still importing (OpenSSL's bindings) when main has returned; the
            // quit stops it where it stands rather than waiting for it.
            QVERIFY(QDir(package.path()).mkpath(QStringLiteral("quorvancore")));
            QFile init(package.filePath(QStringLiteral("quorvancore/__init__.py")));
            QVERIFY(init.open(QIODevice::WriteOnly));
            init.close();
            QFile engine(package.filePath(QStringLiteral("quorvancore/engine.py")));
            QVERIFY(engine.open(QIODevice::WriteOnly));
            engine.write("import os, time\n"
                         "time.sleep(5.0)\n"
                         "import _hashlib, hashlib\n"
                         "hashlib.sha256(b'x').hexdigest()\n"
                         "open(os.environ['QVN_TEST_ENGINE_PROCESS_MARKER'], 'w').close()\n"
                         "class RunInterrupted(BaseException):\n    pass\n\n"
                         "def start():\n    pass\n");
            engine.close();
            env.insert(QStringLiteral("QVN_PYTHON_PATH"), package.path());
        }
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        if (!child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished();
            QFAIL("the child did not end");
        }
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, err.constData());
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QFile::exists(marker), !starting);
    }
};

int main(int argc, char** argv) {
    qvn_test::prepare_environment();
    QCoreApplication app(argc, argv);
    const QString child = qEnvironmentVariable(CHILD_ENV);
    if (!child.isEmpty())
        return run_child(child);
    TestEngineProcess tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_engine_process.moc"
