// SPDX-License-Identifier: GPL-3.0-or-later
// Snippet parameters as Python assignments: rendered as literals, and read back by Python's own
// parser with ast.literal_eval, in a separate interpreter, so nothing typed is ever evaluated.
#include "dialogs/step_editor_dialog.h"

#include "foundation/call_thread.h"
#include "sdk/core/core_def.h"
#include "sdk/core/py_literal.h"
#include "sdk/ws/snippets_helper.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <limits>

using quorvancore::Step;
using quorvancore::StepParam;

namespace quorvan {

namespace {

// Turns a snippet step's parameters into editable Python assignments and merges the edited text
// back into the parameter map. On the way back a child interpreter runs READ_ASSIGNMENTS over the
// text and answers in JSON, where each value carries a type tag that decode() turns into a
// QVariant. The merge starts from the old parameters, so the text can change known names but
// cannot add or remove any. read_snippet_params_ runs this as a CallThread job while a local event
// loop waits, and rethrows the job's failure to its own caller.
constexpr int PARSE_WAIT_MSEC = 15000;

// Prints, as JSON, the top-level single-name assignments of stdin with their values through
// ast.literal_eval (absent when the right side is not a literal), or the syntax error.
const char* const READ_ASSIGNMENTS = R"PY(
import ast, json, sys
src = sys.stdin.read()
try:
    tree = ast.parse(src)
except SyntaxError as e:
    print(json.dumps({"error": "%s (line %s)" % (e.msg, e.lineno)}))
    sys.exit(0)
def enc(v):
    if v is None: return {"t": "none"}
    if isinstance(v, bool): return {"t": "bool", "v": v}
    if isinstance(v, int): return {"t": "int", "v": str(v)}
    if isinstance(v, float): return {"t": "float", "v": repr(v)}
    if isinstance(v, str): return {"t": "str", "v": v}
    if isinstance(v, bytes): return {"t": "bytes", "v": v.hex()}
    if isinstance(v, (list, tuple)): return {"t": "list", "v": [enc(x) for x in v]}
    if isinstance(v, dict): return {"t": "dict", "v": [[enc(k), enc(x)] for k, x in v.items()]}
    return {"t": type(v).__name__}
out = []
for node in tree.body:
    if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
        item = {"name": node.targets[0].id, "line": node.lineno,
                "text": ast.get_source_segment(src, node) or ""}
        try:
            item["value"] = enc(ast.literal_eval(node.value))
        except (ValueError, TypeError, SyntaxError, MemoryError, RecursionError):
            pass
        out.append(item)
print(json.dumps({"assignments": out}))
)PY";

// The merge compares a line's source text with this one to find untouched lines, so name, spacing
// and literal must match the rendered form character for character.
QString assignment(const QString& name, const QVariant& value) {
    return name + QStringLiteral(" = ") + quorvancore::py_literal(value);
}

// One value as literal_eval gave it, or none for a kind a parameter cannot take.
std::optional<QVariant> decode(const QJsonObject& o) {
    // The tag alone picks the branch, so these names have to stay in step with those enc() writes
    // in the script.
    const QString t = o.value(QStringLiteral("t")).toString();
    const QJsonValue v = o.value(QStringLiteral("v"));
    if (t == QLatin1String("bool"))
        return QVariant(v.toBool());
    // Integers travel as decimal text because Python's have no upper limit. One past 64 bits, such
    // as 9223372036854775808, fails the conversion and is refused instead of being rounded.
    if (t == QLatin1String("int")) {
        bool ok = false;
        const qlonglong n = v.toString().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        // Values that fit stay plain int and only larger ones widen: 2147483647 gives an int,
        // 2147483648 a qlonglong.
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return QVariant(int(n));
        return QVariant(n);
    }
    // The text is Python's repr, which reads back to the same double. It also carries infinity,
    // which JSON has no number for: 1e999 arrives as "inf".
    if (t == QLatin1String("float"))
        return QVariant(v.toString().toDouble());
    if (t == QLatin1String("str"))
        return QVariant(v.toString());
    // JSON has no byte strings, so they come as hex: the two bytes 1 and 255 arrive as "01ff".
    if (t == QLatin1String("bytes"))
        return QVariant(QByteArray::fromHex(v.toString().toLatin1()));
    // Tuples share this tag, so (1, 2) comes back as a list. One element that cannot be decoded
    // refuses the whole list: [1, None] gives none.
    if (t == QLatin1String("list")) {
        QVariantList items;
        for (const QJsonValue& item : v.toArray()) {
            const auto d = decode(item.toObject());
            if (!d)
                return std::nullopt;
            items << *d;
        }
        return QVariant(items);
    }
    // Entries come as [key, value] pairs because Python keys need not be text. QVariantMap takes
    // only string keys, so {1: 2} is refused; it also sorts by key, so the typed order is not
    // kept.
    if (t == QLatin1String("dict")) {
        QVariantMap map;
        for (const QJsonValue& pair : v.toArray()) {
            const QJsonArray kv = pair.toArray();
            const QJsonObject key = kv.at(0).toObject();
            if (key.value(QStringLiteral("t")).toString() != QLatin1String("str"))
                return std::nullopt;
            const auto d = decode(kv.at(1).toObject());
            if (!d)
                return std::nullopt;
            map.insert(key.value(QStringLiteral("v")).toString(), *d);
        }
        return QVariant(map);
    }
    return std::nullopt; // none, complex, set
}

// What the reading job brings back: the parameters, or what the reading threw.
struct SnippetParamsReading {
    // Meaningful only while failure is null; a reading that threw leaves it empty.
    QVariantMap params;
    std::exception_ptr failure;
};

// Blocks until the interpreter has answered. A syntax error in the text is a normal answer, an
// object with "error", since the script then exits with code 0; exceptions are kept for an
// interpreter that does not start, hangs or fails.
QJsonObject read_assignments(const QString& text) {
    QProcess python;
    python.setProgram(quorvancore::python_executable());
    // Isolated: no user site, no environment variables, no current folder on the path.
    python.setArguments({QStringLiteral("-I"), QStringLiteral("-S"), QStringLiteral("-c"),
                         QString::fromUtf8(READ_ASSIGNMENTS)});
    python.start();
    // The limit counts for the start and again for the finish, so a reading may take close to 30
    // seconds before it is given up.
    if (!python.waitForStarted(PARSE_WAIT_MSEC))
        throw quorvancore::SystemError(QStringLiteral("Could not start ") +
                                       quorvancore::python_executable() +
                                       QStringLiteral(" to read the snippet parameters"));
    python.write(text.toUtf8());
    // The script reads stdin to its end before it parses, so without this close it would wait for
    // more input until the time limit.
    python.closeWriteChannel();
    if (!python.waitForFinished(PARSE_WAIT_MSEC)) {
        // The short wait lets the killed process end before the QProcess object is destroyed,
        // which would otherwise happen with it still running.
        python.kill();
        python.waitForFinished(1000);
        throw quorvancore::TimeoutError(
            QStringLiteral("Reading the snippet parameters took too long"));
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(python.readAllStandardOutput(), &err);
    // An exception the script does not catch ends it with a non-zero code and a traceback on
    // stderr, which becomes the message here.
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0 ||
        err.error != QJsonParseError::NoError || !doc.isObject())
        throw quorvancore::SystemError(QStringLiteral("Could not read the snippet parameters: ") +
                                       QString::fromUtf8(python.readAllStandardError()).trimmed());
    return doc.object();
}

} // namespace

QString StepEditorDialog::get_snippet_params_as_code(const Step& step) {
    if (!step.step_params.contains(StepParam::SNIPPET_PARAMS))
        throw quorvancore::KeyError(QStringLiteral("The snippet step carries no parameters"));
    const QString path = step.step_params.value(StepParam::SNIPPET_PATH).toString();
    const QString code = decode_code_block(step.step_params.value(StepParam::CODE_BLOCK));
    const quorvancore::SnippetMetaPtr meta =
        quorvancore::SnippetHelper::get_snippet_meta(path, code);
    // The layout serves the way back. An indented line would be a syntax error at top level, a
    // trailing comma would turn "n = 5," into a tuple, and the spaces around the equals sign match
    // what assignment() builds.
    const QString assignments = quorvancore::SnippetHelper::get_snippet_params_assigner(
        step.step_params.value(StepParam::SNIPPET_PARAMS).toMap(), *meta,
        {.indent_count = 0, .space_around_equals = true, .add_comma_to_end = false});
    return QStringLiteral("# Update snippet parameters for ") + meta->name_for_users +
           QStringLiteral("\n\n") + assignments;
}

// Works on a copy and throws at the first line it cannot take, so the caller gets either a
// complete map or none. A parameter whose line was deleted keeps its old value.
QVariantMap StepEditorDialog::get_updated_snippet_params_dict(const QVariantMap& params,
                                                              const QString& new_statement) {
    const QJsonObject answer = read_assignments(new_statement);
    if (answer.contains(QStringLiteral("error")))
        throw quorvancore::ValueError(QStringLiteral("The parameters are not valid Python: ") +
                                      answer.value(QStringLiteral("error")).toString());
    QVariantMap updated = params;
    for (const QJsonValue& entry : answer.value(QStringLiteral("assignments")).toArray()) {
        const QJsonObject a = entry.toObject();
        const QString name = a.value(QStringLiteral("name")).toString();
        // Unknown names are passed over before their value is looked at, so a helper line such as
        // "tmp = f()" is no error.
        if (!updated.contains(name))
            continue;
        const QString text = a.value(QStringLiteral("text")).toString();
        // A line left as it was rendered keeps its value, whatever its kind.
        if (text == assignment(name, params.value(name)))
            continue;
        const QString where =
            QStringLiteral("Line %1: ").arg(a.value(QStringLiteral("line")).toInt());
        // The script leaves "value" out when literal_eval refuses the right side, as for "n = a +
        // 1".
        if (!a.contains(QStringLiteral("value")))
            throw quorvancore::ValueError(
                where + QStringLiteral("the value of ") + name +
                QStringLiteral(" must be a literal (text, number, True or False, or a list of "
                               "them), not an expression:\n") +
                text);
        const QJsonObject value = a.value(QStringLiteral("value")).toObject();
        // Asked before decode(), which also gives none for this tag and would lead to the vaguer
        // message below.
        if (value.value(QStringLiteral("t")).toString() == QLatin1String("none"))
            throw quorvancore::ValueError(where + name +
                                          QStringLiteral(" cannot be set to None:\n") + text);
        // What still fails here are sets, complex numbers, integers past 64 bits, dictionaries
        // with other than text keys, and containers holding any of these or None.
        const auto decoded = decode(value);
        if (!decoded)
            throw quorvancore::ValueError(where +
                                          QStringLiteral("a snippet parameter cannot take "
                                                         "this kind of value:\n") +
                                          text);
        updated.insert(name, *decoded);
    }
    return updated;
}

QVariantMap StepEditorDialog::read_snippet_params_(const QVariantMap& params,
                                                   const QString& new_statement) {
    using Job = CallThread<SnippetParamsReading>;
    SnippetParamsReading answer;
    QEventLoop wait;
    // Tells an answer from a loop that ended because the application is quitting.
    bool landed = false;
    // The job takes its own copies of the inputs, because it can still be running after an
    // interrupted wait has left this frame.
    auto job = std::make_unique<Job>(this, [params, new_statement] {
        SnippetParamsReading reading;
        try {
            reading.params = get_updated_snippet_params_dict(params, new_statement);
        } catch (...) {
            reading.failure = std::current_exception();
        }
        // The operation counts as successful even when the reading threw; the exception travels
        // inside the reading, so its type survives for the caller to catch.
        return std::pair{quorvancore::OPResult({.success = true}), reading};
    });
    // A job stopped at shutdown never calls back.
    connect(qApp, &QCoreApplication::aboutToQuit, &wait, &QEventLoop::quit);
    // The callback refers to locals of this frame, so it must not run after the function has
    // returned.
    thread_manager_.start(std::move(job), [&](Job& done) {
        answer = done.result();
        landed = true;
        wait.quit();
    });
    // The answer comes through the event loop, never before the wait begins.
    reading_snippet_params_ = true;
    // Repaints and the job's answer still get through, but keys and clicks are held back, so the
    // user cannot change the text or start a second reading meanwhile.
    if (!landed)
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    // Lowered before both throws below, so a failed reading does not leave the dialog marked as
    // busy.
    reading_snippet_params_ = false;
    if (!landed) {
        // The answer must not reach this frame once it is gone.
        thread_manager_.disconnect();
        throw quorvancore::SystemError(
            QStringLiteral("Reading the snippet parameters was interrupted"));
    }
    if (answer.failure)
        std::rethrow_exception(answer.failure);
    return answer.params;
}

} // namespace quorvan
