// SPDX-License-Identifier: GPL-3.0-or-later
// A job for one call that needs no class of its own: runs its work on the job's thread and
// keeps what the work returns until the job's end is handled.
#pragma once

#include "foundation/qvn_thread.h"
#include "sdk/core/core_def.h"

#include <functional>
#include <type_traits>
#include <utility>

namespace quorvan {

template <class Result> struct CallThreadWork {
    using type = std::function<std::pair<quorvancore::OPResult, Result>()>;
};
template <> struct CallThreadWork<void> { using type = std::function<quorvancore::OPResult()>; };

// The work returns the pair (OPResult, Result), or only the OPResult when Result is void, as
// the SDK's calls do. An outcome left "unknown" becomes a success with success_msg; a throw,
// a failure with error_msg. Result must be default-constructible.
template <class Result = void> class CallThread : public QVNThread {
public:
    using Work = typename CallThreadWork<Result>::type;

    // Throws ValueError without work, SystemError without a parent.
    CallThread(QObject* parent, Work work, const QString& success_msg = QString(),
               const QString& error_msg = QString())
        : QVNThread(parent, success_msg, error_msg), work_(std::move(work)) {
        if (!work_)
            throw quorvancore::ValueError(QStringLiteral("A CallThread needs work to run"));
    }

    QString class_name() const override { return QStringLiteral("CallThread"); }

    // Value-initialised until the work has returned, and again once purged.
    template <class R = Result>
    requires(!std::is_void_v<R>) const R& result() const { return result_; }

    // The work goes too: what it captured are the job's own references to its inputs.
    void purge_payload() override {
        result_ = Stored{};
        work_ = nullptr;
    }

protected:
    void _run() override {
        if constexpr (std::is_void_v<Result>) {
            set_op_result(work_());
        } else {
            auto [outcome, value] = work_();
            result_ = std::move(value);
            set_op_result(std::move(outcome));
        }
    }

private:
    struct NoResult {};
    using Stored = std::conditional_t<std::is_void_v<Result>, NoResult, Result>;

    Work work_;
    Stored result_{};
};

} // namespace quorvan
