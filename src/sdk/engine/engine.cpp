// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/engine/engine.h"

#include "sdk/core/core_def.h"
#include "sdk/engine/engine_py.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#pragma push_macro("slots")
#undef slots
#include <pybind11/embed.h>
#pragma pop_macro("slots")

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace py = pybind11;

namespace quorvancore {

struct Engine::Private {
    std::mutex mutex;
    std::condition_variable cv;
    bool starting = false;
    bool started = false;
    QString start_error;
    std::deque<std::function<void()>> queue;
};

Engine::Private* Engine::d() {
    // Never destroyed: the engine thread and the interpreter live until the process ends.
    static Private* p = new Private;
    return p;
}

Engine& Engine::instance() {
    static Engine* engine = new Engine;
    return *engine;
}

QString Engine::package_path() {
    QString env = qEnvironmentVariable("QVN_PYTHON_PATH");
    if (!env.isEmpty())
        return env;
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                               : QFileInfo(QStringLiteral("/proc/self/exe"))
                                                     .canonicalFilePath()
                                                     .section(QLatin1Char('/'), 0, -2);
    return dir + QStringLiteral("/python");
}

bool Engine::on_gui_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace {

// Turns the Python exception being handled into an EngineError.
EngineError engine_error(py::error_already_set& e) {
    QString type, text, trace;
    try {
        type = QString::fromStdString(py::str(e.type().attr("__name__")).cast<std::string>());
        text = QString::fromStdString(py::str(e.value()).cast<std::string>());
        py::module_ tb = py::module_::import("traceback");
        py::list lines = tb.attr("format_exception")(e.type(), e.value(), e.trace());
        QStringList parts;
        for (py::handle l : lines)
            parts << QString::fromStdString(l.cast<std::string>());
        trace = parts.join(QString());
        // The last line repeats "<Type>: <text>"; Err::format adds it back.
        qsizetype cut = trace.lastIndexOf(type + QLatin1Char(':'));
        if (cut > 0)
            trace = trace.left(cut);
    } catch (...) {
        if (type.isEmpty())
            type = QStringLiteral("Exception");
    }
    return EngineError(type, text, trace.trimmed());
}

void engine_main(Engine::Private* p_in, QString package);

} // namespace

void Engine::ensure_started() {
    start_in_background();
    Private* p = d();
    std::unique_lock lock(p->mutex);
    p->cv.wait(lock, [p] { return p->started || !p->start_error.isEmpty(); });
    if (!p->start_error.isEmpty())
        throw EngineError(QStringLiteral("EngineStartError"),
                          QStringLiteral("The data engine could not start: ") + p->start_error);
}

void Engine::start_in_background() {
    Private* p = d();
    std::lock_guard lock(p->mutex);
    if (!p->started && p->start_error.isEmpty() && !p->starting) {
        p->starting = true;
        // Never joined: a start still running when the application quits is abandoned with
        // the process. So the thread reads nothing of the application object, which the
        // launcher destroys on its way out; the package folder is found here.
        std::thread(engine_main, p, Engine::package_path()).detach();
    }
}

bool Engine::is_started() const {
    Private* p = const_cast<Engine*>(this)->d();
    std::lock_guard lock(p->mutex);
    return p->started;
}

void Engine::run(const std::function<void()>& fn) {
#ifdef QVN_DEBUG_CHECKS
    if (on_gui_thread())
        throw SystemError(QStringLiteral(
            "The data engine was called on the GUI thread; use a job or the interactive road"));
#endif
    ensure_started();
    py::gil_scoped_acquire gil;
    try {
        fn();
    } catch (py::error_already_set& e) {
        throw engine_error(e);
    } catch (const py::cast_error& e) {
        throw EngineError(QStringLiteral("TypeError"), QString::fromUtf8(e.what()));
    }
}

void Engine::run_interactive(const std::function<void()>& fn, const EngineRunOptions& options) {
    ensure_started();
    // The caller's `fn` may refer to its stack: once the caller has given up, the engine
    // thread must not start it, and once started, the caller waits for it to end.
    struct Call {
        std::mutex mutex;
        bool started = false;
        bool abandoned = false;
        std::promise<void> done;
    };
    auto call = std::make_shared<Call>();
    std::future<void> done = call->done.get_future();
    post([fn, call] {
        try {
            py::gil_scoped_acquire gil;
            {
                std::lock_guard lock(call->mutex);
                if (call->abandoned)
                    return;
                call->started = true;
            }
            try {
                fn();
            } catch (py::error_already_set& e) {
                throw engine_error(e);
            }
            call->done.set_value();
        } catch (...) {
            call->done.set_exception(std::current_exception());
        }
    });
    if (done.wait_for(std::chrono::milliseconds(options.timeout_ms)) != std::future_status::ready) {
        std::unique_lock lock(call->mutex);
        if (!call->started) {
            call->abandoned = true;
            throw TimeoutError(QStringLiteral("The data engine is busy, please try again"));
        }
    }
    done.get();
}

void Engine::post(std::function<void()> fn) {
    Private* p = d();
    {
        std::lock_guard lock(p->mutex);
        p->queue.push_back(std::move(fn));
    }
    p->cv.notify_all();
}

namespace {

void engine_main(Engine::Private* p, QString package) {
    QString error;
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // Debian's installation only: no PYTHONHOME/PYTHONPATH, no other python3 on PATH.
    config.use_environment = 0;
    config.site_import = 1;
    config.install_signal_handlers = 0;
    config.user_site_directory = 0;
    config.parse_argv = 0;
    PyStatus status = PyConfig_SetString(&config, &config.program_name, L"/usr/bin/python3");
    if (!PyStatus_Exception(status))
        status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        error = QString::fromUtf8(status.err_msg ? status.err_msg : "initialisation failed");
    } else {
        try {
            py::module_ sys = py::module_::import("sys");
            sys.attr("path").attr("insert")(0, package.toStdString());
            py::module_::import("quorvancore.engine").attr("start")();
            // pybind11 must make its internals here, on the interpreter's first thread.
            py::detail::get_internals();
        } catch (py::error_already_set& e) {
            EngineError err = engine_error(e);
            error = err.py_type + QStringLiteral(": ") + err.text;
        }
    }
    if (error.isEmpty() || Py_IsInitialized())
        PyEval_SaveThread(); // nobody holds the lock between calls
    {
        std::lock_guard lock(p->mutex);
        p->starting = false;
        if (error.isEmpty())
            p->started = true;
        else
            p->start_error = error;
    }
    p->cv.notify_all();
    if (!error.isEmpty())
        return;
    // The interactive road and queued clean-ups.
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(p->mutex);
            p->cv.wait(lock, [p] { return !p->queue.empty(); });
            task = std::move(p->queue.front());
            p->queue.pop_front();
        }
        try {
            py::gil_scoped_acquire gil;
            task();
        } catch (...) {
            // A clean-up that failed has nobody to tell; interactive calls carry their own.
        }
    }
}

} // namespace

namespace engine_py {

py::module_ glue() {
    static py::module_* mod = nullptr;
    if (!mod)
        mod = new py::module_(py::module_::import("quorvancore.engine"));
    return *mod;
}

} // namespace engine_py

} // namespace quorvancore
