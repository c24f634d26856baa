// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers the worker process's request files share: answers, and what a request body carries.
#pragma once

#include "worker/worker_process.h"

#include "sdk/data/frame_codec.h"

#include <optional>

namespace quorvancore::worker_process_internal {

inline WorkerProcess::Outgoing fail(const QString& msg, const QString& details = {}) {
    return {OPResult({.error = true, .msg = msg, .details = details})};
}

// A script that could not run, or whose answer could not be sent: the desktop shows only its
// streams, so the reason is its error output as well as its details.
inline WorkerProcess::Outgoing script_not_run(const QString& msg, const QString& reason,
                                              const QJsonValue& exit_code = -1) {
    WorkerProcess::Outgoing out = fail(msg, reason);
    out.body = {{"std_out", QString()}, {"std_err", reason}, {"exit_code", exit_code}};
    return out;
}

inline WorkerProcess::Outgoing done(const QString& msg, const QJsonObject& body = {}) {
    return {OPResult({.success = true, .msg = msg}), body};
}

// A Python failure as an answer gives it: "<Type>: <text>", but a missing database driver only
// as its own sentence, which names the driver.
inline QString failure_text(const EngineError& e) {
    if (e.py_type == QLatin1String("DriverMissing"))
        return e.text;
    return e.py_type + QStringLiteral(": ") + e.text;
}

// No method (or an empty one) keeps every row.
inline std::optional<QString> sampling_method_of(const QJsonObject& body) {
    const QString method = body.value(QStringLiteral("sampling_method")).toString();
    return method.isEmpty() ? std::nullopt : std::optional<QString>(method);
}

inline std::optional<qint64> opt_int(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble())
        return static_cast<qint64>(v.toDouble());
    return std::nullopt;
}

// The frames a request carries (in-memory sources of steps), by the names its dicts use.
inline FrameRefs frames_of(const WorkerProcess::Incoming& in) {
    FrameRefs refs;
    for (auto it = in.bulk.cbegin(); it != in.bulk.cend(); ++it)
        if (it->kind == QLatin1String("df"))
            refs.frames.insert(it.key(), FrameBytes::unpack(it->data));
    return refs;
}

} // namespace quorvancore::worker_process_internal
