// SPDX-License-Identifier: GPL-3.0-or-later
// Runs engine calls on a job thread, as the application does: the GUI (main) thread never
// takes the Python lock.
#pragma once

#include <QThread>

#include <exception>
#include <functional>

namespace qvn_test {

inline void in_job(const std::function<void()>& fn) {
    std::exception_ptr failure;
    QThread* t = QThread::create([&] {
        try {
            fn();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    t->start();
    t->wait();
    delete t;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace qvn_test
