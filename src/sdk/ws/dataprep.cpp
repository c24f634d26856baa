// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/ws/dataprep.h"

#include "sdk/core/core_def.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <numeric>
#include <random>

namespace py = pybind11;

namespace quorvancore {

namespace {

// The bundled formula page, installed beside the tutorial; one anchor per function.
QString formula_help_url(const QString& name) {
    // The ".." is folded as text, so a program in /opt/q/bin points at
    // /opt/q/share/quorvan/docs/formulas.html. Whether the page exists is not checked here.
    QUrl url = QUrl::fromLocalFile(
        QDir::cleanPath(QCoreApplication::applicationDirPath() +
                        QStringLiteral("/../share/quorvan/docs/formulas.html")));
    // The fragment is the lower-cased name, so the page's anchors must be lower case too: ROUND
    // leads to #round.
    url.setFragment(name.toLower());
    return url.toString();
}

// Throws SystemError when the file cannot be opened or is not a JSON object. Smaller gaps pass
// quietly: a missing field becomes an empty text and a missing "functions" gives an empty list.
// The order of the file is kept.
QList<QVNFunction> read_catalogue() {
    const QString path =
        Engine::package_path() + QStringLiteral("/quorvancore/formula_catalogue.json");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw SystemError(QStringLiteral("Could not read the formula catalogue %1").arg(path));
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw SystemError(QStringLiteral("The formula catalogue %1 is damaged").arg(path));
    QList<QVNFunction> out;
    for (const QJsonValue& v : doc.object().value(QStringLiteral("functions")).toArray()) {
        const QJsonObject o = v.toObject();
        QVNFunction fn;
        fn.category = o.value(QStringLiteral("category")).toString();
        fn.name = o.value(QStringLiteral("name")).toString();
        fn.description = o.value(QStringLiteral("description")).toString();
        fn.return_type = o.value(QStringLiteral("return_type")).toString();
        // Each parameter is itself an array of texts, kept as one string list in the order of the
        // file.
        for (const QJsonValue& p : o.value(QStringLiteral("arr_param")).toArray()) {
            QStringList param;
            for (const QJsonValue& part : p.toArray())
                param << part.toString();
            fn.arr_param << param;
        }
        fn.help_url = formula_help_url(fn.name);
        out << fn;
    }
    return out;
}

} // namespace

const QList<QVNFunction>& DataPrepC::arr_f() const {
    // Built once; a failure is retried on the next call instead of caching an empty list.
    static QMutex mutex;
    static QList<QVNFunction> catalogue;
    static bool loaded = false;
    QMutexLocker lock(&mutex);
    // The flag is set only after read_catalogue() has returned, so a throw leaves it false. The
    // reference handed out stays usable without the lock because the list is not assigned again
    // once the flag is set.
    if (!loaded) {
        catalogue = read_catalogue();
        loaded = true;
    }
    return catalogue;
}

Cell DataPrepC::instant_eval(const QString& text, const DataFramePtr& df, qint64 row,
                             const InstantEvalOptions& options) const {
    // Everything the run touches is its own: on the GUI thread a run that overstays its bound
    // is abandoned while it is being interrupted.
    struct Call {
        std::string text;
        DataFramePtr whole;
        qint64 row = 0;
        bool warnings_as_errors = true;
        Cell result;
    };
    auto call = std::make_shared<Call>();
    call->text = text.toStdString();
    call->whole = df ? df : DataFrame::empty_frame();
    call->row = row;
    call->warnings_as_errors = options.warnings_as_errors;
    // The lambda holds the shared pointer by value, so the Call outlives this function if the run
    // is abandoned. Capturing text, df or options by reference would leave a late run reading dead
    // stack.
    auto work = [call]() {
        py::module_ engine = engine_py::glue();
        // Each keystroke of the formula dialog lands here: hand pandas the one row unless the
        // formula needs whole columns (statistics), or the row is out of range (the error
        // then names it).
        const qint64 n = call->whole->row_count();
        // Only the position is made non-negative; call->row keeps what was asked. With 10 rows, -1
        // becomes 9 and -11 becomes -1, which is still out of range.
        const qint64 pos = call->row < 0 ? call->row + n : call->row;
        py::list columns;
        for (const QString& c : call->whole->columns())
            columns.append(py::str(c.toStdString()));
        // The range test comes first, so an out-of-range row skips the Python call. An empty frame
        // has n = 0 and therefore takes this road for any row.
        const bool needs_all = pos < 0 || pos >= n ||
                               engine.attr("uses_whole_column")(call->text, columns).cast<bool>();
        const DataFramePtr part = needs_all ? call->whole : call->whole->take({pos});
        // A cut frame holds just the wanted row, so its index there is 0: row 7 of 10 is sent as a
        // one-row frame and row 0. A whole frame goes with the row as the caller gave it.
        py::object value =
            engine.attr("instant_eval")(call->text, engine_py::to_pandas(*part),
                                        needs_all ? call->row : 0, call->warnings_as_errors);
        call->result = engine_py::cell_of_value(value);
    };
    // The time limit applies on the GUI thread only; other threads run the formula without using
    // timeout_ms.
    if (Engine::on_gui_thread())
        Engine::instance().run_interactive_owned(work, {.timeout_ms = options.timeout_ms});
    else
        Engine::instance().run(work);
    return call->result;
}

// The order of the checks decides the odd cases: no frame gives an empty one, then ALL or no size
// gives the whole frame, then the size is judged. An unknown method is therefore refused only when
// the size lies between 1 and the row count less one.
DataFramePtr DataPrepC::sample(const DataFramePtr& df,
                               const std::optional<QString>& sampling_method,
                               std::optional<qint64> sample_size) {
    if (!df)
        return DataFrame::empty_frame();
    const QString method = sampling_method.value_or(QStringLiteral("ALL")).toUpper();
    if (method == QLatin1String("ALL") || !sample_size)
        return df;
    const qint64 n = *sample_size;
    const qint64 rows = df->row_count();
    if (n <= 0)
        return df->head(0);
    // Past this point 0 < n < rows holds, which the random branch needs for its index ranges.
    if (n >= rows)
        return df;
    if (method == QLatin1String("TOP"))
        return df->head(n);
    if (method == QLatin1String("BOTTOM"))
        return df->tail(n);
    if (method == QLatin1String("RANDOM")) {
        // Seeded partial shuffle, so the same frame gives the same sample; frame order kept.
        std::vector<qint64> pos(static_cast<size_t>(rows));
        std::iota(pos.begin(), pos.end(), 0);
        std::mt19937_64 rng(42);
        for (qint64 i = 0; i < n; ++i) {
            // Slot i draws from the positions not fixed yet, so no row is taken twice. With 5 rows
            // and n = 2, slot 0 draws from 0 to 4 and slot 1 from 1 to 4.
            std::uniform_int_distribution<qint64> pick(i, rows - 1);
            std::swap(pos[static_cast<size_t>(i)], pos[static_cast<size_t>(pick(rng))]);
        }
        pos.resize(static_cast<size_t>(n));
        std::sort(pos.begin(), pos.end());
        return df->take(QList<qint64>(pos.begin(), pos.end()));
    }
    // The optional holds a value here, since an absent method counted as ALL and returned above.
    throw ValueError(QStringLiteral("Unknown sampling method: %1").arg(*sampling_method));
}

RunStepOutput DataPrepC::run_step(const DataFramePtr& df, const Step& step,
                                  RunCancel* cancel) const {
    RunStepOutput out;
    // The lambda fills out by reference, so run() must not return before it is done. The Python
    // objects are created and released inside it; only C++ values leave.
    Engine::instance().run(
        [&]() {
            FrameRefs frames;
            // to_dict fills frames as it builds the dictionary, so it has to run before both are
            // handed to Python.
            const QVariantMap d = step.to_dict(true, &frames);
            py::object frame = engine_py::to_pandas(df ? *df : *DataFrame::empty_frame());
            py::tuple res;
            {
                // The scope covers the step's own run only; turning the frames to and from pandas
                // lies outside it.
                RunCancel::Scope cancellable(cancel);
                res = engine_py::glue().attr("run_step_on_frame")(frame, engine_py::to_py(d),
                                                                  engine_py::frames_to_py(frames));
            }
            // Copying the result out can run short of memory after the step itself succeeded; the
            // user then gets a readable EngineError instead of a bare bad_alloc.
            try {
                out.df = engine_py::snapshot_of(res[0]);
            } catch (const std::bad_alloc&) {
                throw EngineError(QStringLiteral("MemoryError"),
                                  QStringLiteral("The step's result is too large for the memory "
                                                 "this computer has"));
            }
            out.console = QString::fromStdString(res[1].cast<std::string>());
        },
        Engine::step_bound_ms(cancel));
    return out;
}

// The first code seen for a path is the one the later ones are compared with. Codes A, B, B for
// one path list it once; A, A does not list it. Paths come in the order their first conflict is
// met.
QStringList DataPrepC::get_duplicate_snippets(const StepList& steps) {
    QHash<QString, QString> first_code;
    QStringList dup;
    for (const StepPtr& s : steps) {
        if (!s || s->step_type != StepType::RUN_CODE ||
            !s->step_params.contains(StepParam::SNIPPET_PATH))
            continue;
        const QString path = s->step_params.value(StepParam::SNIPPET_PATH).toString();
        const QString code = s->step_params.value(StepParam::CODE_BLOCK).toString();
        auto it = first_code.constFind(path);
        if (it == first_code.cend())
            first_code.insert(path, code);
        else if (*it != code && !dup.contains(path))
            dup << path;
    }
    return dup;
}

QString DataPrepC::quote_text(const QString& text) {
    // The expression language keeps a text literal's characters as they stand, line breaks
    // included; only a backslash before the quote or another backslash escapes.
    QString body = text;
    // Backslashes are doubled first. The other way round, the backslash put before a quote would
    // be doubled as well and the quote would end the literal early. The text it's becomes 'it\'s'.
    body.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    body.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + body + QLatin1Char('\'');
}

} // namespace quorvancore
