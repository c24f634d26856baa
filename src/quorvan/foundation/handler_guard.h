// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace quorvan {

// Handlers run from Qt's event code (slots, timers, job callbacks) must not let a failure
// escape there, and an answer arriving after its owner went must be dropped. Every such
// handler goes through the calls below.

namespace handler_guard_detail {

// Inside a catch: hands the failure to the uncaught-error hook (log and error box).
void report_current_failure();

template <class T> bool lives(const QPointer<T>& owner) {
    return !owner.isNull();
}
template <class T> bool lives(const std::weak_ptr<T>& owner) {
    return !owner.expired();
}

template <class T> QPointer<T> watch(T* owner) requires std::is_base_of_v<QObject, T> {
    return QPointer<T>(owner);
}
template <class T> QPointer<T> watch(const QPointer<T>& owner) {
    return owner;
}
template <class T> std::weak_ptr<T> watch(const std::shared_ptr<T>& owner) {
    return owner;
}
template <class T> std::weak_ptr<T> watch(const std::weak_ptr<T>& owner) {
    return owner;
}

} // namespace handler_guard_detail

// Runs `handler` now. A throw ends there and reaches the uncaught-error hook. True when the
// handler returned.
template <class Fn> bool run_reported(Fn&& handler) {
    try {
        std::forward<Fn>(handler)();
        return true;
    } catch (...) {
        handler_guard_detail::report_current_failure();
        return false;
    }
}

// The handler as a callable for a connection: each call runs it as run_reported does. Callable
// with what the handler takes, so a connection passes only the signal arguments it uses.
template <class Fn> auto reported(Fn handler) {
    return [handler = std::move(handler)](
        auto&&... args) requires std::invocable<const Fn&, decltype(args)...> {
        run_reported([&] { handler(std::forward<decltype(args)>(args)...); });
    };
}

// The handler for a late answer: each call runs it as run_reported does, but only while
// `owner` lives (a QObject, a QPointer, or a shared or weak pointer to a liveness token);
// once the owner is gone the call does nothing.
template <class Owner, class Fn> auto guarded(const Owner& owner, Fn handler) {
    return [ watched = handler_guard_detail::watch(owner), handler = std::move(handler) ](
        auto&&... args) requires std::invocable<const Fn&, decltype(args)...> {
        if (!handler_guard_detail::lives(watched))
            return;
        run_reported([&] { handler(std::forward<decltype(args)>(args)...); });
    };
}

} // namespace quorvan
