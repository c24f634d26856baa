// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/engine/engine.h"

#include "sdk/core/core_def.h"
#include "sdk/core/process_env.h"
#include "sdk/core/py_literal.h"
#include "sdk/core/util.h"
#include "sdk/engine/engine_py.h"

#include <QCoreApplication>
#include <QThread>

#pragma push_macro("slots")
#undef slots
#include <pybind11/embed.h>
#pragma pop_macro("slots")

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace quorvancore {

struct Engine::Private {
    std::mutex mutex;
    std::condition_variable cv;
    bool starting = false;
    bool started = false;
    // The interpreter exists (its lock can be taken), though the package may still import.
    bool interpreter_made = false;
    bool exiting = false;
    QString start_error;
    std::deque<std::function<void()>> queue;

    // Runs under a time bound, by id; the watchdog thread interrupts those past their deadline.
    struct Bound {
        unsigned long thread_id = 0;
        std::chrono::steady_clock::time_point deadline;
        bool fired = false;
        // What is raised: the package's interruption unless given (a cancel's).
        PyObject* exc = nullptr;
    };
    std::mutex bound_mutex;
    std::condition_variable bound_cv;
    std::map<quint64, Bound> bounds;
    quint64 next_bound = 1;
    bool watchdog_running = false;
    PyObject* interrupt_type = nullptr;
    PyObject* cancel_type = nullptr;
};

namespace {

Engine::Private* private_state() {
    // Never destroyed: the engine thread and the interpreter live until the process ends.
    static Engine::Private* p = new Engine::Private;
    return p;
}

// The bound `id` is due now.
void fire_now(Engine::Private* p, quint64 id) {
    std::lock_guard lock(p->bound_mutex);
    auto it = p->bounds.find(id);
    if (it == p->bounds.end())
        return;
    it->second.deadline = std::chrono::steady_clock::now();
    p->bound_cv.notify_all();
}

} // namespace

Engine::Private* Engine::d() {
    return private_state();
}

Engine& Engine::instance() {
    static Engine* engine = new Engine;
    return *engine;
}

QString Engine::package_path() {
    QString env = qEnvironmentVariable("QVN_PYTHON_PATH");
    if (!env.isEmpty())
        return env;
    return OSHelper::executable_dir() + QStringLiteral("/python");
}

bool Engine::on_gui_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace {

// Turns the Python exception being handled into an EngineError. The package's own user errors
// carry their text alone: the user did nothing wrong that a traceback would explain.
EngineError engine_error(py::error_already_set& e) {
    QString type, text, trace;
    bool user_error = false;
    try {
        type = QString::fromStdString(py::str(e.type().attr("__name__")).cast<std::string>());
        text = QString::fromStdString(py::str(e.value()).cast<std::string>());
        const std::string module = py::str(e.type().attr("__module__")).cast<std::string>();
        user_error = module.rfind("quorvancore", 0) == 0 &&
                     (type == QLatin1String("UserError") || type == QLatin1String("SourceError"));
        if (!user_error) {
            // Frames only: Err::format adds the one "<Type>: <text>" line itself. The user's
            // own frames; the package's are left out unless the failure is wholly its own.
            py::list lines;
            try {
                lines =
                    py::module_::import("quorvancore.tracebacks").attr("format_user_tb")(e.trace());
            } catch (const py::error_already_set&) {
                lines = py::module_::import("traceback").attr("format_tb")(e.trace());
            }
            QStringList parts{QStringLiteral("Traceback (most recent call last):\n")};
            for (py::handle l : lines)
                parts << QString::fromStdString(l.cast<std::string>());
            if (parts.size() > 1)
                trace = parts.join(QString());
        }
    } catch (...) {
        if (type.isEmpty())
            type = QStringLiteral("Exception");
    }
    EngineError err(type, text, trace.trimmed());
    if (user_error)
        err.trace = StackTrace();
    return err;
}

// Arms a time bound for the Python code the calling thread runs next; needs the Python lock.
quint64 arm_bound(Engine::Private* p, std::chrono::steady_clock::time_point deadline,
                  bool cancel = false);
// Ends the bound; a pending interruption that has not been raised yet is withdrawn, so it
// can never land in later code. Needs the Python lock.
void disarm_bound(Engine::Private* p, quint64 id);

// Holds a bound for the length of a scope (the Python lock held throughout).
class BoundScope {
public:
    BoundScope(Engine::Private* p, std::chrono::steady_clock::time_point deadline)
        : p_(p), id_(arm_bound(p, deadline)) {}
    ~BoundScope() { disarm_bound(p_, id_); }
    BoundScope(const BoundScope&) = delete;
    BoundScope& operator=(const BoundScope&) = delete;

private:
    Engine::Private* p_;
    quint64 id_;
};

void engine_main(Engine::Private* p_in, QString package, QString pre_error);
QString pre_initialize();

} // namespace

namespace {

EngineError start_error(const QString& reason) {
    return EngineError(QStringLiteral("EngineStartError"),
                       QStringLiteral("The data engine could not start: ") + reason);
}

} // namespace

void Engine::ensure_started() {
    start_in_background();
    Private* p = d();
    std::unique_lock lock(p->mutex);
    p->cv.wait(lock, [p] { return p->started || !p->start_error.isEmpty() || p->exiting; });
    if (!p->start_error.isEmpty())
        throw start_error(p->start_error);
    // Once the quit has begun nothing runs, and a start it stopped never ends.
    if (p->exiting)
        throw SystemError(QStringLiteral("The data engine has stopped: the application quits"));
}

void Engine::start_in_background() {
    Private* p = d();
    std::lock_guard lock(p->mutex);
    if (!p->started && p->start_error.isEmpty() && !p->starting) {
        p->starting = true;
        // Never joined; as the application object goes, park_for_exit() stops a start still
        // running where it stands. The thread reads nothing of the application object, which the
        // launcher destroys on its way out; the package folder is found here.
        std::thread(engine_main, p, Engine::package_path(), pre_initialize()).detach();
        qAddPostRoutine(&Engine::park_for_exit);
    }
}

void Engine::park_for_exit() {
    Private* p = instance().d();
    std::unique_lock lock(p->mutex);
    p->exiting = true;
    p->cv.notify_all();
    // Python importing while the exit handlers take libraries down (OpenSSL's clean-up, static
    // objects) reads what they freed. A start is not waited for (the package's imports take
    // most of a second), only the making of the interpreter, whose lock then stops it.
    p->cv.wait_for(lock, std::chrono::seconds(60),
                   [p] { return !p->starting || p->interpreter_made; });
    if (!p->started && !p->interpreter_made)
        return;
    lock.unlock();
    // The Python lock, taken for good by a thread of its own, keeps every Python thread still
    // until the process ends. A long C call that holds the lock is not waited for past the
    // bound.
    auto parked = std::make_shared<std::promise<void>>();
    std::future<void> held = parked->get_future();
    std::thread([parked] {
        PyGILState_Ensure();
        parked->set_value();
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }).detach();
    held.wait_for(std::chrono::seconds(10));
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

void Engine::run(const std::function<void()>& fn, int bound_ms) {
    if (bound_ms <= 0) {
        run(fn);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    run([&] {
        BoundScope bound(d(), deadline);
        fn();
    });
}

int Engine::step_bound_ms(const RunCancel* cancel) {
    if (cancel)
        return 0;
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("QVN_ENGINE_STEP_SECONDS", &ok);
    return ok && seconds > 0 ? seconds * 1000 : 300 * 1000;
}

void RunCancel::cancel() {
    read_progress_.stop();
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (unsigned long long id : armed_)
        fire_now(private_state(), id);
}

bool RunCancel::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

RunCancel::Scope::Scope(RunCancel* cancel) : cancel_(cancel) {
    if (!cancel_)
        return;
    id_ = arm_bound(private_state(), std::chrono::steady_clock::time_point::max(), true);
    if (id_ == 0)
        return;
    std::lock_guard lock(cancel_->mutex_);
    cancel_->armed_.push_back(id_);
    if (cancel_->cancelled_)
        fire_now(private_state(), id_);
}

RunCancel::Scope::~Scope() {
    if (!cancel_ || id_ == 0)
        return;
    disarm_bound(private_state(), id_);
    std::lock_guard lock(cancel_->mutex_);
    std::erase(cancel_->armed_, id_);
}

namespace {

const QString BUSY = QStringLiteral("The data engine is busy, please try again");

// One request on the interactive road. Once the caller has given up, the engine thread never
// starts it; a started one runs under the caller's deadline and is interrupted past it.
struct InteractiveCall {
    std::mutex mutex;
    bool started = false;
    bool abandoned = false;
    std::promise<void> done;
    std::function<void()> fn;
    std::chrono::steady_clock::time_point deadline;
};

std::future<void> submit(Engine& engine, Engine::Private* p,
                         const std::shared_ptr<InteractiveCall>& call) {
    std::future<void> done = call->done.get_future();
    engine.post([call, p] {
        try {
            py::gil_scoped_acquire gil;
            {
                std::lock_guard lock(call->mutex);
                if (call->abandoned)
                    return;
                call->started = true;
            }
            try {
                BoundScope bound(p, call->deadline);
                call->fn();
            } catch (py::error_already_set& e) {
                throw engine_error(e);
            }
            call->fn = nullptr; // what it holds goes while the lock is still held
            call->done.set_value();
        } catch (...) {
            call->fn = nullptr;
            call->done.set_exception(std::current_exception());
        }
    });
    return done;
}

} // namespace

void Engine::run_interactive(const std::function<void()>& fn, const EngineRunOptions& options) {
    ensure_started();
    auto call = std::make_shared<InteractiveCall>();
    // `fn` may refer to the caller's stack: the call holds a reference only, and a started
    // call is waited for (its bound makes it end soon after the deadline).
    call->fn = [&fn] { fn(); };
    call->deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    std::future<void> done = submit(*this, d(), call);
    if (done.wait_until(call->deadline) != std::future_status::ready) {
        std::unique_lock lock(call->mutex);
        if (!call->started) {
            call->abandoned = true;
            throw TimeoutError(BUSY);
        }
    }
    done.get();
}

void Engine::run_interactive_owned(std::function<void()> fn, const EngineRunOptions& options) {
    ensure_started();
    auto call = std::make_shared<InteractiveCall>();
    call->fn = std::move(fn);
    call->deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    std::future<void> done = submit(*this, d(), call);
    if (done.wait_until(call->deadline) != std::future_status::ready) {
        std::unique_lock lock(call->mutex);
        if (!call->started)
            call->abandoned = true;
        // A started run is being interrupted; its late answer is dropped.
        if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            throw TimeoutError(BUSY);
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

void watchdog_main(Engine::Private* p) {
    std::unique_lock lock(p->bound_mutex);
    for (;;) {
        auto next = std::chrono::steady_clock::time_point::max();
        std::vector<quint64> due;
        const auto now = std::chrono::steady_clock::now();
        for (const auto& [id, b] : p->bounds) {
            if (b.deadline <= now)
                due.push_back(id);
            else
                next = std::min(next, b.deadline);
        }
        if (due.empty()) {
            if (next == std::chrono::steady_clock::time_point::max())
                p->bound_cv.wait(lock);
            else
                p->bound_cv.wait_until(lock, next);
            continue;
        }
        // The Python lock first, then ours: the order every holder of both keeps.
        lock.unlock();
        PyGILState_STATE gil = PyGILState_Ensure();
        lock.lock();
        for (quint64 id : due) {
            auto it = p->bounds.find(id);
            if (it == p->bounds.end())
                continue;
            PyThreadState_SetAsyncExc(it->second.thread_id,
                                      it->second.exc ? it->second.exc : p->interrupt_type);
            it->second.fired = true;
            // Code that swallows every exception is interrupted again until its run ends.
            it->second.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
        lock.unlock();
        PyGILState_Release(gil);
        lock.lock();
    }
}

quint64 arm_bound(Engine::Private* p, std::chrono::steady_clock::time_point deadline, bool cancel) {
    std::lock_guard lock(p->bound_mutex);
    if (!p->interrupt_type || (cancel && !p->cancel_type))
        return 0; // the package could not give its interruption: runs stay unbounded
    const quint64 id = p->next_bound++;
    p->bounds[id] = {PyThread_get_thread_ident(), deadline, false,
                     cancel ? p->cancel_type : nullptr};
    if (!p->watchdog_running) {
        p->watchdog_running = true;
        std::thread(watchdog_main, p).detach();
    }
    p->bound_cv.notify_all();
    return id;
}

void disarm_bound(Engine::Private* p, quint64 id) {
    if (id == 0)
        return;
    std::lock_guard lock(p->bound_mutex);
    auto it = p->bounds.find(id);
    if (it == p->bounds.end())
        return;
    if (it->second.fired)
        PyThreadState_SetAsyncExc(it->second.thread_id, nullptr);
    p->bounds.erase(it);
}

// os.environ's writes go through the one writer of the environment: a library importing here
// (numpy sets and clears variables) must never free what another thread is reading.
void route_environment_writes() {
    py::module_ os = py::module_::import("os");
    py::object fsencode = os.attr("fsencode");
    const auto bytes = [fsencode](const py::object& text) {
        return QByteArray::fromStdString(fsencode(text).cast<std::string>());
    };
    // An empty name fails as Python's own putenv fails it; an empty value is a value.
    const auto name_bytes = [bytes](const py::object& name) {
        QByteArray out = bytes(name);
        if (out.isEmpty()) {
            errno = EINVAL;
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
        return out;
    };
    os.attr("putenv") = py::cpp_function(
        [bytes, name_bytes](const py::object& name, const py::object& value) {
            if (const QString why = process_env::set(name_bytes(name), bytes(value));
                !why.isEmpty())
                throw py::value_error(why.toStdString());
        },
        py::arg("name"), py::arg("value"));
    os.attr("unsetenv") = py::cpp_function(
        [name_bytes](const py::object& name) {
            if (const QString why = process_env::unset(name_bytes(name)); !why.isEmpty())
                throw py::value_error(why.toStdString());
        },
        py::arg("name"));
}

// Python's pre-initialisation sets LC_CTYPE (setlocale) and may coerce a C locale through the
// environment (setenv); neither is safe beside another thread's locale or environment reads (a
// window's text shaping reads the locale), so it runs on the thread that asks for the start,
// before the engine's own thread exists. Empty when done, else why not.
QString pre_initialize() {
    PyPreConfig pre;
    PyPreConfig_InitPythonConfig(&pre);
    // As the interpreter's own configuration (engine_main) would have it.
    pre.use_environment = 0;
    pre.parse_argv = 0;
    const PyStatus status = Py_PreInitialize(&pre);
    if (!PyStatus_Exception(status))
        return {};
    return QString::fromUtf8(status.err_msg ? status.err_msg : "pre-initialisation failed");
}

void engine_main(Engine::Private* p, QString package, QString pre_error) {
    QString error = pre_error;
    if (error.isEmpty()) {
        PyConfig config;
        PyConfig_InitPythonConfig(&config);
        // Debian's installation only: no PYTHONHOME/PYTHONPATH, no other python3 on PATH.
        config.use_environment = 0;
        config.site_import = 1;
        config.install_signal_handlers = 0;
        config.user_site_directory = 0;
        config.parse_argv = 0;
        const std::wstring program = python_executable().toStdWString();
        PyStatus status = PyConfig_SetString(&config, &config.program_name, program.c_str());
        if (!PyStatus_Exception(status))
            status = Py_InitializeFromConfig(&config);
        PyConfig_Clear(&config);
        if (PyStatus_Exception(status))
            error = QString::fromUtf8(status.err_msg ? status.err_msg : "initialisation failed");
    }
    if (error.isEmpty()) {
        {
            std::lock_guard lock(p->mutex);
            p->interpreter_made = true;
        }
        p->cv.notify_all();
        try {
            route_environment_writes();
            py::module_ sys = py::module_::import("sys");
            sys.attr("path").attr("insert")(0, package.toStdString());
            py::module_ glue = py::module_::import("quorvancore.engine");
            glue.attr("start")();
            {
                std::lock_guard lock(p->bound_mutex);
                p->interrupt_type = py::object(glue.attr("RunInterrupted")).release().ptr();
                // A package without it runs uncancellable.
                if (py::object cancel = py::getattr(glue, "RunCancelled", py::none());
                    !cancel.is_none())
                    p->cancel_type = cancel.release().ptr();
            }
            // pybind11 must make its internals here, on the interpreter's first thread.
            py::detail::get_internals();
        } catch (py::error_already_set& e) {
            EngineError err = engine_error(e);
            error = err.py_type + QStringLiteral(": ") + err.text;
        } catch (const std::exception& e) {
            // Whatever ends the start, its callers hear of it: none may wait for ever.
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("the start ended with an unknown failure");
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
