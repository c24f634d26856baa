// SPDX-License-Identifier: GPL-3.0-or-later
// The embedded interpreter: started once on the engine's own long-lived thread, the Python
// lock taken only for the length of one SDK call, never on the GUI thread.
#pragma once

#include "sdk/sources/read_progress.h"

#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace quorvancore {

// Lets another thread stop the engine runs it is given to (a Cancel button): the Python code
// running under it is interrupted with quorvancore.engine.RunCancelled, as a time bound
// interrupts (between two Python instructions; a long C call ends first). Once cancelled it
// stays so: a run given it afterwards stops at its first instruction. A load given it counts
// the rows the engine's own readers read into its progress, whose stop the cancel sets too, so
// that a reader amid a long file stops at its next block.
class RunCancel {
public:
    void cancel();
    bool cancelled() const;
    ReadProgress& read_progress() { return read_progress_; }
    const ReadProgress& read_progress() const { return read_progress_; }

    // Inside a run (the Python lock held): the Python code run while the scope lives stops when
    // `cancel` (may be null: nothing to stop by) is cancelled. Its end withdraws an
    // interruption not raised yet, so none lands in what follows.
    class Scope {
    public:
        explicit Scope(RunCancel* cancel);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        RunCancel* cancel_;
        unsigned long long id_ = 0;
    };

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    // The engine's bounds of the scopes armed with it now.
    std::vector<unsigned long long> armed_;
    ReadProgress read_progress_;
};

struct EngineRunOptions {
    int timeout_ms = 1500;
};

class Engine {
public:
    static Engine& instance();

    // Starts the interpreter on the engine thread (once) and waits until it is ready.
    // Throws EngineError when Python or the package cannot be started.
    void ensure_started();
    // Begins starting the engine thread and returns at once, so the first job does not wait
    // for pandas to import (the main window calls this once it has first painted). Every
    // caller that needs the engine before it is ready waits for the same start.
    void start_in_background();
    bool is_started() const;

    // Runs `fn` on the calling (job) thread holding the Python lock. A Python exception raised
    // inside becomes an EngineError with the Python type, text and traceback. In debug builds
    // a call from the GUI thread throws SystemError.
    void run(const std::function<void()>& fn);
    // The same under a time bound: Python code still running after `bound_ms` is interrupted
    // with quorvancore.engine.RunInterrupted (between two Python instructions; a long C call
    // ends first), so a runaway step fails by name and frees the engine for the others.
    void run(const std::function<void()>& fn, int bound_ms);
    // The bound of one step-list or step run: QVN_ENGINE_STEP_SECONDS, else 300 s; none (0)
    // for a run its user can cancel, whose long steps are theirs to stop.
    static int step_bound_ms(const RunCancel* cancel);

    // The GUI road: `fn` runs on the engine thread; the caller waits at most `timeout_ms`,
    // then gets TimeoutError("The data engine is busy, please try again") and the late
    // answer is dropped. Exceptions inside `fn` reach the caller. A run that has started
    // when the bound expires is interrupted, and since `fn` may refer to the caller's stack
    // the caller waits for it to end: prefer run_interactive_owned.
    void run_interactive(const std::function<void()>& fn, const EngineRunOptions& options = {});
    // As run_interactive for an `fn` that owns everything it touches (captured by value or
    // shared): the caller never waits past `timeout_ms`; a run still going then is interrupted
    // and abandoned, and its result is dropped.
    void run_interactive_owned(std::function<void()> fn, const EngineRunOptions& options = {});

    // Queues `fn` for the engine thread and returns at once (clean-ups).
    void post(std::function<void()> fn);

    // Where the engine's Python package is found: $QVN_PYTHON_PATH, else <exe dir>/python.
    static QString package_path();
    static bool on_gui_thread();

    struct Private;

private:
    Engine() = default;
    Private* d();
    // Run as the application object goes: new runs are refused, a start still running is
    // stopped where it stands, and Python is held still for the process's exit handlers.
    static void park_for_exit();
};

} // namespace quorvancore
