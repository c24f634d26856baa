// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/ws/wsm.h"

#include "sdk/core/util.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/ws/dataprep.h"
#include "sdk/ws/wsm_node.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace py = pybind11;

namespace quorvancore {

// Drives one worksheet: its history, questions about the sample, exports, Excel import, step
// files, column views and copies. Questions are answered here from the frame in ws_, while exports
// name the engine's frame by process_uuid_ and call Python through the glue; profiles and the
// take-up of a Worker go to wsm_node. take_up_lock_ lets one take-up run at a time, and
// client_lock_ covers just the client pointer. copy_with_own_worksheet() swaps ws_ alone, so such
// a copy keeps the same process key.
WorksheetManager::WorksheetManager(const Options& options)
    : ws_(std::make_shared<Worksheet>()), node_(options.node),
      client_lock_(std::make_shared<QMutex>()), take_up_lock_(std::make_shared<QMutex>()),
      process_uuid_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      engine_stale_(std::make_shared<std::atomic<bool>>(false)),
      engine_push_lock_(std::make_shared<QMutex>()) {
    if (options.sample_options)
        ws_->sample_options = options.sample_options;
}

WorksheetManager::~WorksheetManager() = default;

void WorksheetManager::take_over_process(int process_id, const QString& process_uuid) {
    // Without the worksheet's old key the process under that id may be another worksheet's:
    // the worksheet starts afresh in a process of its own.
    if (process_uuid.isEmpty())
        return;
    // process_uuid_ is also the key under which exports, local imports and delete_() reach the
    // engine, so those calls use the new key from here on.
    take_over_id_ = process_id;
    process_uuid_ = process_uuid;
}

WebsClientPtr WorksheetManager::webs_client() const {
    QMutexLocker lock(client_lock_.get());
    return webs_client_;
}

OPResult WorksheetManager::take_up_worker(const StepList& sent_by_caller, bool* taken_up) {
    // Held for the whole take-up, while client_lock_ is held just to read and to write the
    // pointer, so webs_client() does not wait for a take-up to end. The client is handled in a
    // local and published afterwards; if the call throws, webs_client_ keeps its old value. Code
    // that needs both locks must take them in this order.
    QMutexLocker one_at_a_time(take_up_lock_.get());
    WebsClientPtr client = webs_client();
    wsm_node::TakeUp r = wsm_node::take_up_worker(*this, client, sent_by_caller);
    {
        QMutexLocker lock(client_lock_.get());
        webs_client_ = client;
    }
    if (taken_up)
        *taken_up = r.taken_up;
    return r.op_result;
}

void WorksheetManager::set_tab_name(const QString& name) {
    tab_name_ = name;
    ws_->ws_name = name;
}

QString WorksheetManager::current_username() {
    return OSHelper::get_current_user_name();
}

// Leaves activity_username unset, which is why get_activity_text() shows these entries as System.
void WorksheetManager::add_activity_(ActivityState state, const QString& text) {
    ActivityLog a;
    a.is_sys_log = true;
    a.activity_state = state;
    a.activity_text = text;
    a.log_time = QDateTime::currentDateTime();
    ws_->add_activity(a);
}

void WorksheetManager::add_sys_log_success(const QString& text) {
    add_activity_(ActivityState::SUCCESS, text);
}

void WorksheetManager::add_sys_log_err(const QString& text) {
    add_activity_(ActivityState::ERROR, text);
}

void WorksheetManager::add_comment(const QString& text) {
    // Blanks and line feeds are a comment of their own; only no text at all is none.
    if (text.isEmpty())
        throw ValueError(QStringLiteral("A comment cannot be empty"));
    ActivityLog a;
    a.is_comment = true;
    a.activity_state = ActivityState::INFO;
    a.activity_text = text;
    a.activity_username = current_username();
    a.log_time = QDateTime::currentDateTime();
    ws_->add_activity(a);
}

// A comment without a user name counts as another's, because belongs_to() is false when there is
// no name.
bool WorksheetManager::has_others_comment_in_activities() const {
    const QString me = current_username();
    for (const ActivityLog& a : ws_->activity_log_list())
        if (a.is_comment && !a.belongs_to(me))
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Questions about the sample (C++ only)

std::optional<ColStats> WorksheetManager::get_col_stats(const QString& col_name) const {
    // The local pointer holds one snapshot, so the index found stays right for the column read
    // even if set_df() swaps the frame meanwhile. The same goes for the two methods below.
    DataFramePtr df = ws_->df();
    int i = df->column_index(col_name);
    if (i < 0)
        throw KeyError(col_name);
    const Column& c = df->col(i);
    // Only numeric and Bool columns have stats; others give an empty result, while an unknown name
    // has already thrown KeyError.
    if (!c.is_numeric() && c.kind != DtypeKind::Bool)
        return std::nullopt;
    return df->col_stats(i);
}

CellList WorksheetManager::get_unique_values(const QString& col_name, int rows_to_return) const {
    DataFramePtr df = ws_->df();
    int i = df->column_index(col_name);
    if (i < 0)
        throw KeyError(col_name);
    return df->unique_values(i, std::max(0, rows_to_return));
}

qint64 WorksheetManager::get_unique_values_count(const QString& col_name) const {
    DataFramePtr df = ws_->df();
    int i = df->column_index(col_name);
    if (i < 0)
        throw KeyError(col_name);
    return df->unique_count(i);
}

OPResult WorksheetManager::create_profile(const WebsClientPtr& webs_client,
                                          const CreateProfileOptions& options) {
    // The caller's client goes first, then the manager's own. With neither, the failure comes back
    // as a result and not as an exception.
    const WebsClientPtr client = webs_client ? webs_client : this->webs_client();
    if (!client)
        return OPResult(
            {.error = true, .msg = QStringLiteral("A Worker is needed to create a profile")});
    return wsm_node::create_profile(*this, client, options);
}

// ---------------------------------------------------------------------------------------------
// Exports

OPResult WorksheetManager::export_(const QString& path, const QString& kind, const QString& method,
                                   std::optional<qint64> size) {
    qint64 rows = 0;
    try {
        // Has to come before the glue call, which sends the key, path and options but no frame
        // data: Python exports the frame it holds under that key.
        push_frame_if_stale_();
        const QString key = process_uuid_;
        // pybind11 objects need the interpreter lock, so they are made and cast to a plain value
        // inside the callback, and only rows leaves it.
        Engine::instance().run([&] {
            py::object size_arg = size ? py::object(py::int_(*size)) : py::object(py::none());
            // Spreadsheets get texts that stay texts: a cell reading "=..." is never a formula.
            rows = (kind == QLatin1String("xlsx")
                        ? engine_py::glue().attr("wsm_export_xlsx")(
                              key.toStdString(), path.toStdString(), method.toStdString(), size_arg)
                        : engine_py::glue().attr("export")(key.toStdString(), path.toStdString(),
                                                           kind.toStdString(), method.toStdString(),
                                                           size_arg))
                       .cast<qint64>();
        });
    } catch (const Error& e) {
        // A failure reaches the caller as a SystemError that names the target path. The trace is
        // copied over so that the place of the first error is not lost.
        SystemError err(QStringLiteral("Could not export to %1: %2").arg(path, e.text));
        err.trace = e.trace;
        throw err;
    }
    return OPResult(
        {.success = true,
         .msg =
             QStringLiteral("Exported %1 rows to %2").arg(rows).arg(QFileInfo(path).fileName())});
}

OPResult WorksheetManager::export_to_csv(const QString& file_path) {
    return export_(file_path, QStringLiteral("csv"), QStringLiteral("ALL"), std::nullopt);
}

OPResult WorksheetManager::export_to_json(const QString& file_path) {
    return export_(file_path, QStringLiteral("json"), QStringLiteral("ALL"), std::nullopt);
}

// Judges by the last suffix, ignoring case: DATA.CSV, list.txt and out.csv.part all give csv. An
// empty string means the type is not supported, which export_to_file() turns into a ValueError.
QString WorksheetManager::export_kind(const QString& file_path) {
    const QString suffix = QFileInfo(file_path).suffix().toLower();
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt") ||
        suffix == QLatin1String("part"))
        return QStringLiteral("csv");
    for (const char* kind : {"tsv", "json", "xlsx", "parquet"})
        if (suffix == QLatin1String(kind))
            return suffix;
    return {};
}

OPResult WorksheetManager::export_to_file(const QString& file_path) {
    const QString kind = export_kind(file_path);
    if (kind.isEmpty())
        throw ValueError(QStringLiteral("Exporting to file type not implemented: ") + file_path);
    if (kind == QLatin1String("xlsx"))
        return export_to_xl(file_path, {.for_xl_prep = false});
    return export_(file_path, kind, QStringLiteral("ALL"), std::nullopt);
}

OPResult WorksheetManager::export_to_xl(const QString& path, const ExportToXlOptions& o) {
    if (!o.for_xl_prep) {
        DataFramePtr df = DataPrepC::sample(ws_->df(), o.sampling_method, o.sample_size);
        // Tested on the frame held here, so a worksheet with too many rows is refused before the
        // engine is asked to write a file.
        if (o.sampling_method == QLatin1String("ALL") && df->row_count() > CoreDef::MAX_EXCEL_ROWS)
            throw ValueError(QStringLiteral("The worksheet has %1 rows; an Excel sheet holds at "
                                            "most %2. Choose a smaller sample.")
                                 .arg(df->row_count())
                                 .arg(CoreDef::MAX_EXCEL_ROWS));
        return export_(path, QStringLiteral("xlsx"), o.sampling_method, o.sample_size);
    }
    qint64 rows = 0;
    try {
        push_frame_if_stale_();
        const QString key = process_uuid_;
        Engine::instance().run([&] {
            rows = engine_py::glue()
                       .attr("export_for_xl_prep")(
                           key.toStdString(), path.toStdString(), o.sampling_method.toStdString(),
                           o.sample_size ? py::object(py::int_(*o.sample_size))
                                         : py::object(py::none()),
                           CoreDef::MAX_EXCEL_ROWS)
                       .cast<qint64>();
        });
    } catch (const EngineError& e) {
        // A Python ValueError keeps its text and its kind; other failures become a SystemError
        // with the path. This handler stands ahead of the one for Error because it has to look at
        // py_type.
        if (e.py_type == QLatin1String("ValueError"))
            throw ValueError(e.text);
        throw SystemError(QStringLiteral("Could not export to %1: %2").arg(path, e.text));
    } catch (const Error& e) {
        throw SystemError(QStringLiteral("Could not export to %1: %2").arg(path, e.text));
    }
    return OPResult(
        {.success = true,
         .msg =
             QStringLiteral("Exported %1 rows to %2").arg(rows).arg(QFileInfo(path).fileName())});
}

XlImportResult WorksheetManager::import_from_xl(const QString& path) {
    // With a client present the workbook is read through it; the steps below serve the local
    // engine. The pointer is held in a local, so the client stays alive during the call.
    if (const WebsClientPtr client = webs_client())
        return wsm_node::import_from_xl(*this, client, path);
    XlImportResult out;
    try {
        const QString key = process_uuid_;
        Engine::instance().run([&] {
            py::tuple res =
                engine_py::glue().attr("import_from_xl")(key.toStdString(), path.toStdString());
            out.dp_content = QString::fromStdString(res[0].cast<std::string>());
            out.dp_err_warning = QString::fromStdString(res[1].cast<std::string>());
        });
        out.op_result =
            OPResult({.success = true,
                      .msg = QStringLiteral("Read the changes of ") + QFileInfo(path).fileName()});
    } catch (const EngineError& e) {
        // Failures of the local engine come back in op_result and not as an exception; a Python
        // UserError is marked through user_error.
        out.op_result =
            OPResult({.error = true,
                      .msg = QStringLiteral("Could not import ") + QFileInfo(path).fileName(),
                      .details = e.text,
                      .user_error = e.py_type == QLatin1String("UserError")});
    } catch (...) {
        out.op_result =
            OPResult({.error = true,
                      .msg = QStringLiteral("Could not import ") + QFileInfo(path).fileName(),
                      .exc_info = true});
    }
    return out;
}

// Reads one step per line, written as a type, a blank and a JSON object of parameters. A bad line
// adds a problem and the loop goes on, so the result can hold steps and errors together, and
// callers have to look at both.
DpCommands WorksheetManager::process_dp_commands(const QString& dp_content) {
    DpCommands out;
    QStringList problems;
    // The pair \r\n stands first in the pattern: "a\r\nb" then gives two lines, whereas \r first
    // would give three and shift the line numbers in the messages.
    const QStringList lines = dp_content.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        const QString where = QStringLiteral("Line %1: ").arg(i + 1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype sp = line.indexOf(QLatin1Char(' '));
        const QString type = sp < 0 ? line : line.left(sp);
        // A type by itself leaves rest empty, which is not valid JSON, so a step without
        // parameters has to be written with {}.
        const QString rest = sp < 0 ? QString() : line.mid(sp + 1).trimmed();
        std::optional<StepType> st = StepType::from_str(type);
        if (!st) {
            problems << where + QStringLiteral("unknown step type ") + type;
            continue;
        }
        // The types declared `step_file`: never code, SQL, loads, saves or model steps.
        const step_table::Type& decl = st->decl();
        if (!decl.step_file) {
            problems << where + type + QStringLiteral(" steps are not allowed in step files");
            continue;
        }
        QJsonParseError err;
        QJsonDocument doc = QJsonDocument::fromJson(rest.toUtf8(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) {
            problems << where + QStringLiteral("not valid JSON");
            continue;
        }
        const QVariantMap params = doc.object().toVariantMap();
        QString missing;
        // Stops at the first required parameter that is absent. Only presence is checked: a key
        // set to null passes here and is left to Step::from_dict().
        for (int k = 0; k < decl.param_count && missing.isEmpty(); ++k)
            if (decl.params[k].required && !params.contains(QLatin1String(decl.params[k].name)))
                missing = QLatin1String(decl.params[k].name);
        if (!missing.isEmpty()) {
            problems << where + QStringLiteral("missing parameter ") + missing;
            continue;
        }
        try {
            out.steps << Step::from_dict(
                {{QStringLiteral("step_type"), type}, {QStringLiteral("step_params"), params}});
        } catch (const Error& e) {
            problems << where + e.text;
        }
    }
    out.errors_and_warnings = problems.join(QLatin1Char('\n'));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Column views

void WorksheetManager::refresh_col_view_stat() {
    // Read before the edit starts: df() takes the same mutex that the edit runs under, so calling
    // it inside would deadlock.
    const QStringList cols = ws_->df()->columns();
    const QSet<QString> names(cols.cbegin(), cols.cend());
    // One lock for read, compute and write: an edit from the page cannot fall in between.
    ws_->change_col_view_stat_list([&](QList<ColViewStat>& list) {
        QList<ColViewStat> kept;
        for (const ColViewStat& v : list)
            if (names.contains(v.col_name))
                kept << v;
        std::stable_sort(kept.begin(), kept.end(), [](const ColViewStat& a, const ColViewStat& b) {
            return a.view_index < b.view_index;
        });
        // By name through a hash: a worksheet may have tens of thousands of columns.
        QHash<QString, int> position;
        for (int i = static_cast<int>(kept.size()) - 1; i >= 0; --i)
            position.insert(kept[i].col_name, i); // the first entry of a name wins
        int next = static_cast<int>(kept.size());
        QList<ColViewStat> out;
        QSet<QString> seen;
        // For columns a, b, c and old views a at 0, d at 1 and c at 2, d is dropped and kept is a,
        // c. The result is a 0, b 2, c 1: known columns close the gap in their old order and new
        // ones follow at the end. The list itself is in frame order; view_index carries the order
        // of display.
        for (const QString& c : cols) {
            if (seen.contains(c))
                continue; // a duplicated label keeps one entry
            seen.insert(c);
            auto it = position.constFind(c);
            ColViewStat v;
            if (it != position.constEnd()) {
                v = kept[it.value()];
                v.view_index = it.value();
            } else {
                v.col_name = c;
                v.view_index = next++;
            }
            out << v;
        }
        list = out;
    });
}

// Goes back to one view per column in frame order, with width, hidden flag and selection at their
// defaults. refresh_col_view_stat() keeps those settings for columns that remain.
void WorksheetManager::reset_col_view_stat_list() {
    QList<ColViewStat> out;
    const QStringList cols = ws_->df()->columns();
    for (int i = 0; i < cols.size(); ++i) {
        ColViewStat v;
        v.col_name = cols[i];
        v.view_index = i;
        out << v;
    }
    ws_->set_col_view_stat_list(out);
}

// ---------------------------------------------------------------------------------------------

void WorksheetManager::delete_() {
    const QString key = process_uuid_;
    // The worksheet is emptied, not replaced, so whoever else holds this worksheet sees it empty
    // too. ws_uuid, ws_name and sample_options stay.
    ws_->set_df(DataFrame::empty_frame());
    ws_->set_original_df(nullptr);
    ws_->set_step_list({});
    ws_->set_activity_log_list({});
    ws_->set_col_view_stat_list({});
    ws_->export_data_step.reset();
    ws_->build_model_step.reset();
    Engine& engine = Engine::instance();
    // An engine that was not started holds no frame to drop. The key is captured by value because
    // a posted callback may run after this manager is gone.
    if (engine.is_started())
        engine.post([key] { engine_py::glue().attr("drop")(key.toStdString()); });
}

QString WorksheetManager::get_code_friendly_ws_name() const {
    return PythonModuleNameValidator::get_clean_module_name(ws_->ws_name,
                                                            QStringLiteral("worksheet"));
}

WorksheetManagerPtr WorksheetManager::copy() const {
    // make_shared cannot reach the private copy constructor.
    return WorksheetManagerPtr(new WorksheetManager(*this));
}

// Steps and options are cloned, since steps can be edited in place, as change_load_step() does;
// the frames are shared, since they are replaced whole. Edits to one worksheet then leave the
// other alone, though ws_uuid is the same in both.
WorksheetManagerPtr WorksheetManager::copy_with_own_worksheet() const {
    WorksheetManagerPtr out = copy();
    auto ws = std::make_shared<Worksheet>();
    ws->ws_uuid = ws_->ws_uuid;
    ws->ws_name = ws_->ws_name;
    ws->sample_options = ws_->sample_options ? ws_->sample_options->clone() : nullptr;
    ws->export_data_step = ws_->export_data_step ? ws_->export_data_step->clone() : nullptr;
    ws->build_model_step = ws_->build_model_step ? ws_->build_model_step->clone() : nullptr;
    ws->set_col_view_stat_list(ws_->col_view_stat_list());
    StepList steps;
    for (const StepPtr& step : ws_->step_list())
        steps << (step ? step->clone() : step);
    ws->set_step_list(steps);
    ws->set_df(ws_->df());
    ws->set_original_df(ws_->original_df());
    ws->set_activity_log_list(ws_->activity_log_list());
    // The new worksheet is put in only when complete. The rest of out, process_uuid_ included,
    // stays as copy() made it.
    out->ws_ = ws;
    return out;
}

} // namespace quorvancore
