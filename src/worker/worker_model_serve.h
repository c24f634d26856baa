// SPDX-License-Identifier: GPL-3.0-or-later
// "quorvan-worker --serve-model": serves one published model version to the region that
// started it, one JSON object a line on standard input and output. The folder is checked
// here; the interpreter then takes over the process and loads the model.
#pragma once

#include "sdk/core/py_literal.h"

#include <QString>

namespace quorvancore {

struct ModelServeOptions {
    QString model_dir = {};
    // SHA-256 (hex) of model.joblib as the region recorded it when the version was published.
    QString model_sha256 = {};
    // The model's bounds, which the interpreter sets on itself; 0 keeps its defaults.
    int memory_mb = 0;
    int predict_sec = 0;
    QString python = python_executable();
    // The serving script; empty: model_serve.py of the engine's package.
    QString script = {};
};

class WorkerModelServe {
public:
    static inline const char* const CONF_FILE = "model.json";
    static inline const char* const MODEL_FILE = "model.joblib";

    // Why the folder cannot be served, or an empty text when it can: it must be a real folder
    // holding model.json and model.joblib as plain files, with no link anywhere inside.
    static QString check_folder(const QString& model_dir);
    // Checks, then replaces this process with the interpreter; returns only on a failure,
    // after writing {"ready": false, "error": ...} on standard output.
    static int run(const ModelServeOptions& options);
};

} // namespace quorvancore
