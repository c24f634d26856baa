// SPDX-License-Identifier: GPL-3.0-or-later
// A worker process's code requests: generated code, code tested on the sample, and scripts.
#include "sdk/core/child_fds.h"
#include "worker/worker_process.h"

#include "worker/worker_process_internal.h"

#include "sdk/core/py_literal.h"
#include "sdk/core/util.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/engine/step_runner.h"
#include "sdk/ws/dataprep.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>

namespace py = pybind11;

namespace quorvancore {

using namespace worker_process_internal;

// Works in three stages: exports each worksheet's steps to Python text, lets the Python side add a
// settings header and extra files, and only then writes. A failure in the first two stages
// therefore leaves no generated file behind, though the folder may already exist. The paths
// returned are virtual ones, in the order written.
WorkerProcess::Outgoing WorkerProcess::generate_code_(const Incoming& in) {
    const QString template_ = in.body.value(QStringLiteral("template_")).toString();
    if (template_ != QLatin1String("JUPYTER") && template_ != QLatin1String("PYTHON_LIB"))
        return fail(QStringLiteral("Could not generate the code"),
                    QStringLiteral("Unknown code template: ") + template_);
    const QString export_name = in.body.value(QStringLiteral("export_name")).toString();
    const QString folder = home_.resolve_or_throw(
        CoreDef::NODE_HOME_PATH + QStringLiteral("/quorvan/exports/") + export_name);
    // The last part of the resolved path must equal the name given, so a name that resolving turns
    // into another folder is refused. This has to stay ahead of mkpath, which would otherwise
    // create that folder.
    if (export_name.isEmpty() || export_name.contains(QLatin1Char('/')) ||
        QFileInfo(folder).fileName() != export_name)
        return fail(QStringLiteral("Could not generate the code"),
                    QStringLiteral("The export name is not a plain folder name: ") + export_name);
    QDir().mkpath(folder);
    const FrameRefs refs = frames_of(in);
    const QJsonObject sheets = in.body.value(QStringLiteral("worksheets_dict")).toObject();
    // The desktop's order first (a JSON object keeps none), then any name it did not list.
    QStringList names;
    // Names without a worksheet and repeats are dropped. With sheets A, B and C and the order [B,
    // A, B, X], this loop gives B, A and the next one appends C.
    for (const QJsonValue& v : in.body.value(QStringLiteral("worksheets_order")).toArray())
        if (sheets.contains(v.toString()) && !names.contains(v.toString()))
            names << v.toString();
    for (const QString& name : sheets.keys())
        if (!names.contains(name))
            names << name;
    QStringList module_names;
    // Keyed by module name and so iterated alphabetically; module_names beside it keeps the
    // worksheet order, which the notebook's cells follow.
    QMap<QString, QString> code_of;
    for (const QString& name : std::as_const(names)) {
        const StepList steps =
            Step::steps_from_dicts(sheets.value(name).toArray().toVariantList(), &refs);
        const QString module =
            PythonModuleNameValidator::get_clean_module_name(name, QStringLiteral("worksheet"));
        code_of.insert(module,
                       StepRunner::export_code(QStringLiteral("export-") + module, name, steps));
        module_names << module;
    }
    // The settings header of every file, and the workflow file of a flow; a login to keep goes
    // to the worker's secret store, never into the code.
    QString header;
    QList<std::pair<QString, QString>> extras;
    const QJsonValue dag_flow = in.body.value(QStringLiteral("dag_flow"));
    try {
        // Every Python object is created and dropped inside this call; only Qt strings leave it
        // through the captured variables. An EngineError becomes a failed answer below, while
        // other exceptions pass on to the caller.
        Engine::instance().run([&] {
            // Keeps "not given" apart from an empty text: null or missing becomes None, a number
            // becomes a float (5 arrives as 5.0) and the rest goes through toString(), which
            // yields an empty string for a value that is not a string.
            auto opt_value = [](const QJsonValue& v) -> py::object {
                if (v.isNull() || v.isUndefined())
                    return py::none();
                if (v.isDouble())
                    return py::float_(v.toDouble());
                return py::str(v.toString().toStdString());
            };
            // Passing the object as JSON text gives Python native dicts, lists and numbers without
            // a converter here. Missing params arrive as an empty dict.
            py::object params = py::module_::import("json").attr("loads")(
                QJsonDocument(in.body.value(QStringLiteral("params")).toObject())
                    .toJson(QJsonDocument::Compact)
                    .toStdString());
            py::list names;
            for (const QString& m : module_names)
                names.append(m.toStdString());
            py::tuple res =
                py::module_::import("quorvancore.worker_handlers")
                    .attr("generate_extras")(
                        home_.real_home().toStdString(), export_name.toStdString(), names, params,
                        in.body.value(QStringLiteral("app_user_name")).toString().toStdString(),
                        in.body.value(QStringLiteral("save_cloud_credentials")).toBool(),
                        opt_value(dag_flow),
                        opt_value(in.body.value(QStringLiteral("schedule_start_date_ts"))),
                        opt_value(in.body.value(QStringLiteral("schedule_interval"))));
            header = QString::fromStdString(res[0].cast<std::string>());
            // Each item is a pair of file name and text. They are copied out here and written
            // after the worksheet files.
            for (py::handle item : res[1].cast<py::list>()) {
                py::tuple pair = item.cast<py::tuple>();
                extras.append({QString::fromStdString(pair[0].cast<std::string>()),
                               QString::fromStdString(pair[1].cast<std::string>())});
            }
            // Below the shebang and the docstring, which Python reads only at the very top.
            py::object place = py::module_::import("quorvancore.export").attr("with_settings");
            // Replaces the code in the map itself, so the module files and the notebook cells,
            // both built from it later, carry the same header.
            for (auto it = code_of.begin(); it != code_of.end(); ++it)
                it.value() = QString::fromStdString(
                    place(it.value().toStdString(), header.toStdString()).cast<std::string>());
        });
    } catch (const EngineError& e) {
        return fail(QStringLiteral("Could not generate the code"), e.text);
    }
    QJsonArray paths;
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed write
    // leaves no half-written file under the final name. The path is listed only after the commit.
    // A failure throws out of the method, and files committed before it stay.
    auto write = [&](const QString& name, const QByteArray& data) {
        QSaveFile f(folder + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
            throw SystemError(QStringLiteral("Could not write ") + name);
        paths << home_.to_virtual(folder + QLatin1Char('/') + name);
    };
    // A workflow runs the module files beside it, so a flow writes them whatever the template.
    if (template_ == QLatin1String("PYTHON_LIB") ||
        (!dag_flow.isNull() && !dag_flow.isUndefined())) {
        for (auto it = code_of.cbegin(); it != code_of.cend(); ++it)
            write(it.key() + QStringLiteral(".py"), it.value().toUtf8());
        // An empty __init__.py makes the folder importable as a regular package. Writing no bytes
        // passes the size check, since 0 equals 0.
        write(QStringLiteral("__init__.py"), QByteArray());
    }
    // With a flow, the JUPYTER template yields both the module files above and this notebook.
    if (template_ == QLatin1String("JUPYTER")) {
        QJsonArray cells;
        for (const QString& module : std::as_const(module_names)) {
            QJsonArray lines;
            const QStringList src = code_of.value(module).split(QLatin1Char('\n'));
            // The notebook format stores a cell's source as a list of lines that keep their line
            // breaks, except the last. "a\nb" becomes ["a\n", "b"]; without the added breaks the
            // lines would run together when joined.
            for (qsizetype i = 0; i < src.size(); ++i)
                lines << (i + 1 < src.size() ? src[i] + QLatin1Char('\n') : src[i]);
            cells << QJsonObject{{"cell_type", "code"},
                                 {"execution_count", QJsonValue()},
                                 {"metadata", QJsonObject()},
                                 {"outputs", QJsonArray()},
                                 {"source", lines}};
        }
        const QJsonObject nb{
            {"cells", cells},
            {"metadata", QJsonObject{{"kernelspec", QJsonObject{{"name", "python3"},
                                                                {"display_name", "Python 3"},
                                                                {"language", "python"}}}}},
            {"nbformat", 4},
            {"nbformat_minor", 5}};
        write(export_name + QStringLiteral(".ipynb"), QJsonDocument(nb).toJson());
    }
    for (const auto& [name, text] : extras)
        write(name, text.toUtf8());
    return done(QStringLiteral("Generated the code of %1").arg(export_name),
                {{"generated_file_paths", paths}});
}

// Runs the given code on a sample of the open worksheet, not on the whole frame, and throws when
// there is no worksheet. The result goes back in the answer only; nothing here stores it in the
// worksheet.
WorkerProcess::Outgoing WorkerProcess::test_code_(const Incoming& in) {
    const WorksheetManagerPtr wsm = wsm_or_throw_();
    const DataFramePtr df = DataPrepC::sample(wsm->ws()->df(), sampling_method_of(in.body),
                                              opt_int(in.body, "sample_size"));
    // The code travels as Base64, whose characters are all ASCII, so toLatin1 loses nothing. The
    // CSV result goes back the same way.
    const QByteArray code = QByteArray::fromBase64(
        in.body.value(QStringLiteral("code_block_encoded")).toString().toLatin1());
    const bool is_sql = in.body.value(QStringLiteral("is_sql")).toBool();
    QString csv, console;
    // The conversion to pandas and the Python call share one engine call, so the temporary frame
    // does not outlive it. A missing table name falls back to "df".
    Engine::instance().run([&] {
        py::tuple r = py::module_::import("quorvancore.worker_handlers")
                          .attr("test_code")(engine_py::to_pandas(*df), code.toStdString(), is_sql,
                                             in.body.value(QStringLiteral("sql_table_name"))
                                                 .toString(QStringLiteral("df"))
                                                 .toStdString());
        csv = QString::fromStdString(r[0].cast<std::string>());
        console = QString::fromStdString(r[1].cast<std::string>());
    });
    Outgoing out = done(QStringLiteral("Tested the code"),
                        {{"test_result_csv_b", QString::fromLatin1(csv.toUtf8().toBase64())}});
    // Printed output joins the message, so it reaches the user beside the CSV without mixing into
    // it.
    if (!console.isEmpty())
        out.op_result.msg += QStringLiteral("\nConsole Output:\n") + console;
    return out;
}

// Blocks the calling thread until the script ends, as there is no time limit on the run itself.
WorkerProcess::Outgoing WorkerProcess::run_script_(const Incoming& in) {
    const QString script = in.body.value(QStringLiteral("script_path")).toString();
    // The driver installers belong to every home, also one made before they existed.
    home_.seed_template_files();
    // Root needs both the request's flag and the process option. The refusal comes before the path
    // is even resolved.
    if (in.body.value(QStringLiteral("run_as_sudo")).toBool() && !options_.allow_sudo) {
        const QString refusal =
            QStringLiteral("Running scripts as root is not allowed on this Worker");
        return script_not_run(refusal, refusal);
    }
    const QString real = home_.resolve_or_throw(script);
    if (!QFileInfo(real).isFile())
        return script_not_run(QStringLiteral("Could not run ") + script,
                              QStringLiteral("File not found"));
    // Scripts run only through the two known interpreters, chosen by suffix.
    QString program;
    // The resolved path is tested, not the one in the request, and case matters: "x.SH" is
    // refused.
    if (real.endsWith(QLatin1String(".sh")) || real.endsWith(QLatin1String(".command")))
        program = QStringLiteral("/bin/sh");
    else if (real.endsWith(QLatin1String(".py")))
        program = python_executable();
    else
        return script_not_run(QStringLiteral("Could not run ") + script,
                              QStringLiteral("Only .sh, .py and .command scripts can be run"));
    QProcess p;
    p.setWorkingDirectory(home_.real_home());
    // The modifier runs in the child between fork and exec, where only async-signal-safe calls are
    // allowed. It keeps the script from holding on to this process's other descriptors, such as
    // its pipes.
    p.setChildProcessModifier([] { child_fds::close_beyond_stdio_on_exec(); });
    // With -n, sudo fails instead of asking for a password that nobody could type. Program and
    // path are separate arguments, so no shell splits a path with spaces.
    if (in.body.value(QStringLiteral("run_as_sudo")).toBool())
        p.start(QStringLiteral("sudo"), {QStringLiteral("-n"), program, real});
    else
        p.start(program, {real});
    if (!p.waitForStarted(10000))
        return script_not_run(QStringLiteral("Could not run ") + script, p.errorString());
    // A script that reads its input sees the end at once instead of waiting forever.
    p.closeWriteChannel();
    // The output is taken as it comes, so what the process holds of it is its own. Output past
    // what the process's memory allows ends the script: a memory failure out of QProcess's own
    // reading, or out of its destructor reading the rest, ended the whole process.
    QByteArray out_bytes, err_bytes;
    bool past_memory = false;
    // Frees both buffers before the kill. It does not wait: the waitForFinished below still
    // collects the ended child.
    const auto give_up = [&] {
        past_memory = true;
        out_bytes = QByteArray();
        err_bytes = QByteArray();
        p.kill();
    };
    // readAll and skip act on the current read channel, so it must be set first. Once past_memory
    // is set, further output is discarded unread. The catch keeps the exception from passing
    // through Qt's signal delivery.
    const auto take = [&](QByteArray& into, QProcess::ProcessChannel channel) {
        p.setReadChannel(channel);
        if (past_memory) {
            p.skip(p.bytesAvailable());
            return;
        }
        try {
            into += p.readAll();
        } catch (const std::bad_alloc&) {
            give_up();
        }
    };
    // These signals fire from within waitForFinished, so no event loop is needed.
    QObject::connect(&p, &QProcess::readyReadStandardOutput,
                     [&] { take(out_bytes, QProcess::StandardOutput); });
    QObject::connect(&p, &QProcess::readyReadStandardError,
                     [&] { take(err_bytes, QProcess::StandardError); });
    const QString too_large =
        QStringLiteral("The output of %1 is larger than the Worker's memory allows: write a large "
                       "result to a file on the Worker instead")
            .arg(script);
    try {
        p.waitForFinished(-1);
        // Picks up whatever was still buffered when the last signal had been handled; on an empty
        // channel it adds nothing.
        take(out_bytes, QProcess::StandardOutput);
        take(err_bytes, QProcess::StandardError);
    } catch (const std::bad_alloc&) {
        // Reached when the allocation failed outside take's own catch. The second wait lets the
        // killed child finish before p is destroyed.
        give_up();
        p.waitForFinished(-1);
    }
    if (past_memory)
        return script_not_run(too_large, too_large);
    try {
        // Decoding ASCII output doubles its size, as QString holds two bytes per character: 100 MB
        // becomes 200 MB. The exchange releases the raw bytes once decoded, before the other
        // stream is converted.
        const QString out = QString::fromUtf8(std::exchange(out_bytes, {}));
        const QString err = QString::fromUtf8(std::exchange(err_bytes, {}));
        // A script ended by a signal has no meaningful exit code and reports -1, so it counts as
        // failed below.
        const int code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        QJsonObject body{{"std_out", out}, {"std_err", err}, {"exit_code", code}};
        // The body goes along with the error too, so the caller still gets both streams and the
        // code.
        if (code != 0)
            return {
                OPResult({.error = true,
                          .msg = QStringLiteral("%1 ended with exit code %2").arg(script).arg(code),
                          .details = out + err}),
                body};
        return done(QStringLiteral("Ran ") + script, body);
    } catch (const std::bad_alloc&) {
        return script_not_run(too_large, too_large);
    }
}

} // namespace quorvancore
