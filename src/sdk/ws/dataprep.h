// SPDX-License-Identifier: GPL-3.0-or-later
// The data-preparation facade: the formula catalogue, the one-row formula evaluator, sampling
// and single step runs on a frame (code tests of code tabs and snippets).
#pragma once

#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvancore {

class RunCancel;

// One function of the formula catalogue. Each parameter is [name with "*" (repeatable) and
// "!" (required) markers, type text, description].
struct QVNFunction {
    QString category;
    QString name;
    QString description;
    QString return_type;
    QList<QStringList> arr_param;
    QString help_url;
};

struct RunStepOutput {
    DataFramePtr df;
    QString console;
};

struct InstantEvalOptions {
    bool warnings_as_errors = true;
    int timeout_ms = 1500;
};

class DataPrepC {
public:
    DataPrepC() = default;

    // The catalogue in its fixed order, read once per process from the engine package's
    // formula_catalogue.json (the table the Python functions are checked against).
    const QList<QVNFunction>& arr_f() const;

    // The value of a formula (or one call) on one row of `df`; a negative row counts from the
    // end. On the GUI thread it runs on the engine's interactive road and returns within
    // `timeout_ms` (TimeoutError): a run still going then is interrupted and abandoned. Errors
    // throw EngineError ("ZeroDivisionError: division by zero"); warnings are errors for this
    // call.
    Cell instant_eval(const QString& text, const DataFramePtr& df, qint64 row,
                      const InstantEvalOptions& options = {}) const;

    // TOP head, BOTTOM tail, RANDOM seeded rows kept in frame order, ALL or no size the whole
    // frame; a size <= 0 gives no rows, a larger size the whole frame.
    static DataFramePtr sample(const DataFramePtr& df,
                               const std::optional<QString>& sampling_method,
                               std::optional<qint64> sample_size);

    // Runs one step (code, SQL or any other type) on `df` in the desktop engine on the calling
    // job thread; what it prints is captured for this call and returned in `console`.
    // Failures throw EngineError with the user-readable text and the Python traceback; a run
    // stopped by `cancel` throws EngineError of type RunCancelled.
    RunStepOutput run_step(const DataFramePtr& df, const Step& step,
                           RunCancel* cancel = nullptr) const;

    // The one way a text enters a filter or formula: a quoted literal that the expression
    // language reads back as exactly this text, whatever quotes or syntax it holds.
    static QString quote_text(const QString& text);

    // Snippet paths that occur with different code in one step list.
    static QStringList get_duplicate_snippets(const StepList& steps);
};

} // namespace quorvancore
