// SPDX-License-Identifier: GPL-3.0-or-later
// A test program that aborts, crashes or times out prints every thread's stack before it ends,
// through gdb, so a failure seen once under load names the code that made it. Qt Test's own dump
// stays off: it starts the debugger with the C library's fork, whose handlers take the heap's
// locks, so a crash inside malloc never ended. Here the debugger starts with vfork and execv
// alone, its command line made before anything failed, and is given a minute.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvn_test {

namespace fatal_stacks_detail {

struct Command {
    pid_t pid = 0;
    char pid_text[24] = {};
    char* const* argv = nullptr;
};

inline Command& command() {
    static Command c;
    return c;
}

inline void on_fatal(int sig) {
    const Command& c = command();
    // A child forked without exec has its own pid: its parent's stacks say nothing of it.
    if (::getpid() == c.pid) {
        const pid_t debugger = ::vfork();
        if (debugger == 0) {
            ::execv(c.argv[0], c.argv);
            ::_exit(127);
        }
        int status = 0;
        while (debugger > 0 && ::waitpid(debugger, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace fatal_stacks_detail

// Installs the dump for this process: abort (a failed assertion, Qt Test's timeout) always; a
// crash unless a sanitizer reports those itself.
inline void print_stacks_on_fatal_signals() {
    static const char timeout[] = "/usr/bin/timeout";
    static const char gdb[] = "/usr/bin/gdb";
    if (::access(timeout, X_OK) != 0 || ::access(gdb, X_OK) != 0)
        return;
    fatal_stacks_detail::Command& c = fatal_stacks_detail::command();
    c.pid = ::getpid();
    std::snprintf(c.pid_text, sizeof c.pid_text, "%d", int(c.pid));
    static char* const argv[] = {
        const_cast<char*>(timeout), const_cast<char*>("-k"), const_cast<char*>("10"),
        const_cast<char*>("60"), const_cast<char*>(gdb), const_cast<char*>("-batch"),
        const_cast<char*>("-nx"), const_cast<char*>("-q"), const_cast<char*>("-p"), c.pid_text,
        // The main thread first: a debugger cut short by its
        // minute on a loaded machine has shown that one at least.
        const_cast<char*>("-ex"), const_cast<char*>("thread apply 1 bt 40"),
        const_cast<char*>("-ex"), const_cast<char*>("thread apply all bt 40"), nullptr};
    c.argv = argv;
    // A user other than root may be kept from tracing its parent.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    struct sigaction action {};
    action.sa_handler = fatal_stacks_detail::on_fatal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = false;
#endif
#else
    constexpr bool sanitized = false;
#endif
    for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
        if (sig == SIGABRT || !sanitized)
            ::sigaction(sig, &action, nullptr);
    }
}

} // namespace qvn_test
