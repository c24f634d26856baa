// SPDX-License-Identifier: GPL-3.0-or-later
// Snippet files are read by Debian's interpreter in isolated mode (-I -S) with the standard
// `ast` module only: the files are parsed, never imported or run.
#include "sdk/ws/snippets_helper.h"

#include "sdk/core/core_def.h"
#include "sdk/core/log_manager.h"
#include "sdk/core/py_literal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>

#include <algorithm>

namespace quorvancore {

namespace {

const QString LOG_AREA = QStringLiteral("snippets_helper");
// A whole folder is parsed in one run; past this the run is stopped.
constexpr int PARSE_WAIT_MSEC = 30000;

// Swallows whatever logging throws, so that a snippet being skipped cannot turn into a failure of
// the whole listing.
void log_warning(const QString& text) noexcept {
    try {
        LogManager::write(LOG_AREA, LogLevel::WARNING, text, QString());
    } catch (...) {
    }
}

// Reads {"test_name": ..., "codes": [...]} from standard input and answers one object per
// code: the snippet's declaration, or {"error": ...}.
constexpr char READ_SNIPPETS[] = R"PY(
import ast, json, sys

TYPES = {"str": "STR", "int": "INT", "float": "FLOAT", "bool": "BOOL",
         "date": "DATE", "datetime": "DATE_TIME"}

def enc(v):
    if v is None or isinstance(v, (bool, str)):
        return v
    if isinstance(v, int):
        return {"i": str(v)}
    if isinstance(v, float):
        return {"f": repr(v)}
    if isinstance(v, (list, tuple)):
        return [enc(x) for x in v]
    if isinstance(v, dict):
        return {"d": [[str(k), enc(x)] for k, x in v.items()]}
    raise ValueError("unsupported value %r" % (v,))

def annotation(a):
    is_list = False
    if isinstance(a, ast.Subscript) and isinstance(a.value, ast.Name) \
            and a.value.id in ("list", "List"):
        is_list, a = True, a.slice
    if isinstance(a, ast.Constant) and isinstance(a.value, str):
        name = a.value
    elif isinstance(a, ast.Name):
        name = a.id
    elif isinstance(a, ast.Attribute):
        name = a.attr
    else:
        name = ""
    return TYPES.get(name, "ANY"), is_list

def kind_of(v):
    """The kind an unannotated parameter takes from its default."""
    if isinstance(v, bool):
        return "BOOL", False
    if isinstance(v, int):
        return "INT", False
    if isinstance(v, float):
        return "FLOAT", False
    if isinstance(v, (list, tuple)):
        kinds = {kind_of(x)[0] for x in v if not isinstance(x, (list, tuple))}
        if kinds == {"INT", "FLOAT"}:
            kinds = {"FLOAT"}
        return (kinds.pop() if len(kinds) == 1 else "ANY"), True
    return "ANY", False

def text(d, key, default=""):
    v = d.get(key, default)
    if v is None:
        return default
    if not isinstance(v, str):
        raise ValueError("SNIPPET %s must be a text" % key)
    return v

def flag(d, key):
    v = d.get(key, False)
    if not isinstance(v, bool):
        raise ValueError("SNIPPET %s must be True or False" % key)
    return v

def read(code, test_name):
    tree = ast.parse(code)
    funcs = [n for n in tree.body
             if isinstance(n, ast.FunctionDef) and n.name != test_name]
    if not funcs:
        raise ValueError("no snippet function")
    f = funcs[-1]
    args = f.args.posonlyargs + f.args.args
    if not args or args[0].arg != "df":
        raise ValueError("the function %s must take df first" % f.name)
    defaults = [None] * (len(args) - len(f.args.defaults)) + list(f.args.defaults)
    pairs = list(zip(args, defaults))[1:] + list(zip(f.args.kwonlyargs, f.args.kw_defaults))
    extra = {}
    for n in tree.body:
        if isinstance(n, ast.Assign) and len(n.targets) == 1 \
                and isinstance(n.targets[0], ast.Name) and n.targets[0].id == "SNIPPET":
            extra = ast.literal_eval(n.value)
    if not isinstance(extra, dict):
        raise ValueError("SNIPPET must be a dict")
    extra_params = extra.get("params", {})
    if not isinstance(extra_params, dict):
        raise ValueError("SNIPPET params must be a dict")
    doc = (ast.get_docstring(f) or ast.get_docstring(tree) or "").strip()
    short, _, long = doc.partition("\n")
    params = []
    for a, d in pairs:
        p_type, is_list = annotation(a.annotation)
        x = extra_params.get(a.arg, {})
        if not isinstance(x, dict):
            raise ValueError("SNIPPET params entry %s must be a dict" % a.arg)
        name_for_users = text(x, "name_for_users", a.arg)
        p = {"name": a.arg, "type": p_type, "is_list": is_list,
             "optional": d is not None, "default": None,
             "name_for_users": name_for_users,
             "label_text": text(x, "label_text", name_for_users),
             "docs": text(x, "docs", None), "is_column": flag(x, "is_column"),
             "actual_column_type": text(x, "actual_column_type")}
        if d is not None:
            try:
                value = ast.literal_eval(d)
                p["default"] = enc(value)
            except ValueError:
                pass
            else:
                if a.annotation is None:
                    p["type"], p["is_list"] = kind_of(value)
        if "enum_values" in x and x["enum_values"] is not None:
            values = x["enum_values"]
            if not isinstance(values, (list, tuple)):
                raise ValueError("SNIPPET enum_values of %s must be a list" % a.arg)
            p["enum_values"] = [enc(v if isinstance(v, dict) else {"value": v})
                                for v in values]
        params.append(p)
    engines = extra.get("supported_engines", ["pandas"])
    if not isinstance(engines, (list, tuple)) or not all(isinstance(e, str) for e in engines):
        raise ValueError("SNIPPET supported_engines must be a list of texts")
    return {"name_for_users": text(extra, "name_for_users", f.name),
            "function": f.name, "short_desc": short.strip(), "long_desc": long.strip(),
            "supported_engines": [e.lower() for e in engines],
            "worker_required": flag(extra, "worker_required"), "params": params}

job = json.loads(sys.stdin.read())
out = []
for code in job["codes"]:
    try:
        out.append(read(code, job["test_name"]))
    except SyntaxError as e:
        out.append({"error": "SyntaxError: %s (line %s)" % (e.msg, e.lineno)})
    except (ValueError, TypeError, RecursionError, MemoryError) as e:
        out.append({"error": "%s: %s" % (type(e).__name__, e)})
sys.stdout.write(json.dumps(out))
)PY";

// Turns back what enc() in the script wrote. Numbers travel as text in a tagged object, {"i": "5"}
// or {"f": "5.0"}, so whole numbers and floats stay apart. A dict travels as {"d": [[key, value],
// ...]}, so one that has a key "i" of its own is not taken for a number. Tags added on one side
// need the other side changed too.
QVariant decode(const QJsonValue& v) {
    if (v.isNull() || v.isUndefined())
        return QVariant();
    if (v.isBool())
        return v.toBool();
    if (v.isString())
        return v.toString();
    if (v.isArray()) {
        QVariantList out;
        for (const QJsonValue& x : v.toArray())
            out << decode(x);
        return out;
    }
    const QJsonObject o = v.toObject();
    if (o.contains(QStringLiteral("i"))) {
        // 9223372036854775807 still fits and stays a whole number; 9223372036854775808 does not
        // and comes back as a double, which is no longer exact to the last digit for every such
        // number.
        const QString digits = o.value(QStringLiteral("i")).toString();
        bool ok = false;
        const qlonglong n = digits.toLongLong(&ok);
        // Beyond 64 bits the number is kept as a float rather than lost.
        return ok ? QVariant(n) : QVariant(digits.toDouble());
    }
    if (o.contains(QStringLiteral("f")))
        return o.value(QStringLiteral("f")).toString().toDouble();
    // The map is ordered by key, so the order of the Python dict is lost. Keys were made text by
    // the script: 1 and "1" meet in one entry, and the later one stays.
    QVariantMap map;
    for (const QJsonValue& pair : o.value(QStringLiteral("d")).toArray())
        map.insert(pair.toArray().at(0).toString(), decode(pair.toArray().at(1)));
    return map;
}

// Builds the declaration from one answer of the script that holds no "error". The answer knows
// nothing of files, so the path and the system mark are left for the callers to set.
SnippetMetaPtr meta_of(const QJsonObject& o) {
    auto meta = std::make_shared<SnippetMeta>();
    meta->name_for_users = o.value(QStringLiteral("name_for_users")).toString();
    meta->primary_function_name = o.value(QStringLiteral("function")).toString();
    meta->short_desc = o.value(QStringLiteral("short_desc")).toString();
    meta->long_desc = o.value(QStringLiteral("long_desc")).toString();
    // Emptied first, so that the list holds just the engines the script answered; it answers
    // pandas where the snippet names none.
    meta->supported_engines.clear();
    for (const QJsonValue& e : o.value(QStringLiteral("supported_engines")).toArray())
        meta->supported_engines << e.toString();
    meta->worker_required = o.value(QStringLiteral("worker_required")).toBool();
    for (const QJsonValue& pv : o.value(QStringLiteral("params")).toArray()) {
        const QJsonObject p = pv.toObject();
        SnippetParam param;
        param.name = p.value(QStringLiteral("name")).toString();
        param.name_for_users = p.value(QStringLiteral("name_for_users")).toString();
        param.label_text = p.value(QStringLiteral("label_text")).toString();
        // The script sends null for a parameter without docs. Testing for a string keeps that
        // apart from docs given as an empty text.
        if (const QJsonValue docs = p.value(QStringLiteral("docs")); docs.isString())
            param.docs = docs.toString();
        // The script sends the same names as SnippetParamTypes::name() gives, with ANY for
        // annotations it does not know. A name not found here falls back to ANY as well.
        param.param_type = SnippetParamTypes::from_str(p.value(QStringLiteral("type")).toString())
                               .value_or(SnippetParamTypes::ANY);
        // A null default has several causes: no default at all, a default of None, or one that is
        // not a plain literal, such as a function call. The optional flag is true for the last
        // two, so it is the one that tells whether the argument may be left out.
        param.default_value = decode(p.value(QStringLiteral("default")));
        param.optional = p.value(QStringLiteral("optional")).toBool();
        param.is_list = p.value(QStringLiteral("is_list")).toBool();
        param.is_column = p.value(QStringLiteral("is_column")).toBool();
        param.actual_column_type = p.value(QStringLiteral("actual_column_type")).toString();
        // Set only when the snippet gave a list, so an empty list stays distinct from none. The
        // script wraps bare values: ["a", "b"] arrives as two maps, {"value": "a"} and {"value":
        // "b"}, while entries that are dicts keep their own keys.
        if (p.contains(QStringLiteral("enum_values"))) {
            QList<QVariantMap> values;
            for (const QJsonValue& e : p.value(QStringLiteral("enum_values")).toArray())
                values << decode(e).toMap();
            param.enum_values = values;
        }
        meta->params << param;
    }
    return meta;
}

// One interpreter run for all the codes; one answer object per code, in order.
QJsonArray parse_codes(const QStringList& codes) {
    // The script takes the last top-level function not named like the test function as the
    // snippet. With functions load, clean and then the test function, clean is described.
    QJsonObject job{{QStringLiteral("test_name"), CoreDef::TEST_SNIPPET_FUNC_NAME},
                    {QStringLiteral("codes"), QJsonArray::fromStringList(codes)}};
    QProcess python;
    python.setProgram(python_executable());
    // With -I the interpreter ignores PYTHON variables, the user's site folder and the current
    // folder, and -S skips the site module. A stray json.py or ast.py in the current folder thus
    // cannot take the place of the standard module.
    python.setArguments({QStringLiteral("-I"), QStringLiteral("-S"), QStringLiteral("-c"),
                         QString::fromUtf8(READ_SNIPPETS)});
    python.start();
    // Starting and finishing each have the full limit, so the calling thread can be held for about
    // twice PARSE_WAIT_MSEC before it gets an answer or an exception.
    if (!python.waitForStarted(PARSE_WAIT_MSEC))
        throw SystemError(QStringLiteral("Could not start ") + python_executable() +
                          QStringLiteral(" to read snippets: ") + python.errorString());
    python.write(QJsonDocument(job).toJson(QJsonDocument::Compact));
    // The script reads its input to the end, so it begins work only once this channel is closed.
    // Left open, each run would wait until the time limit.
    python.closeWriteChannel();
    if (!python.waitForFinished(PARSE_WAIT_MSEC)) {
        python.kill();
        // A short wait lets the killed process be collected before the QProcess object goes out of
        // scope.
        python.waitForFinished(1000);
        throw TimeoutError(QStringLiteral("Reading the snippets took too long"));
    }
    const QJsonDocument doc = QJsonDocument::fromJson(python.readAllStandardOutput());
    // A code that does not parse is no failure here: it has an answer object with "error". This
    // throws only when the run as a whole went wrong. The size check is what lets callers match
    // answers to codes by index.
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0 || !doc.isArray() ||
        doc.array().size() != codes.size())
        throw SystemError(QStringLiteral("Could not read snippets: ") +
                          QString::fromUtf8(python.readAllStandardError()).trimmed());
    return doc.array();
}

// Makes the path absolute against the current folder and folds "." and ".." as text, so the file
// need not exist.
QString clean_abs(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The part of path below folder, or none when it is not below it.
std::optional<QString> relative_below(const QString& path, const QString& folder) {
    // The slash at the end keeps sibling folders out: /w/snippets2/a.py starts with /w/snippets
    // but not with /w/snippets/. The folder itself is not below itself and gives none.
    const QString base = clean_abs(folder) + QLatin1Char('/');
    const QString clean = clean_abs(path);
    if (!clean.startsWith(base) || clean.size() == base.size())
        return std::nullopt;
    return clean.mid(base.size());
}

} // namespace

QString SnippetParamTypes::name() const {
    // Indexed by the enum value, so the names must stand in the order of the enumerators.
    // from_str() walks the same range from STR to ANY, and the script's TYPES table uses the same
    // spellings.
    static const char* const names[] = {"STR", "INT", "FLOAT", "BOOL", "DATE", "DATE_TIME", "ANY"};
    return QString::fromLatin1(names[value_]);
}

// The match is exact, case included: "INT" is found, "int" gives none.
std::optional<SnippetParamTypes> SnippetParamTypes::from_str(QStringView text) {
    for (int v = STR; v <= ANY; ++v) {
        const SnippetParamTypes t(static_cast<Value>(v));
        if (t.name() == text)
            return t;
    }
    return std::nullopt;
}

QString SnippetHelper::SYSTEM_SNIPPET_DIR() {
    return CoreDef::CONFIG_PATH() + QStringLiteral("/snippets/system");
}

QString SnippetHelper::USER_SNIPPET_DIR() {
    return CoreDef::WORKING_DIR() + QStringLiteral("/snippets");
}

QString SnippetHelper::read_snippet_code(const QString& snippet_path) {
    // Opened without text mode, so the line breaks reach the caller as they stand in the file.
    QFile file(snippet_path);
    if (!file.open(QIODevice::ReadOnly))
        throw SystemError(QStringLiteral("Could not read snippet ") + snippet_path +
                          QStringLiteral(": ") + file.errorString());
    const QByteArray bytes = file.readAll();
    // Stateless makes a sequence cut off at the end of the file count as an error. Otherwise the
    // decoder would keep the loose bytes and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder returns a proxy that converts only when it becomes a QString. With auto here,
    // hasError() would be asked before anything was decoded.
    QString code = decoder(bytes);
    if (decoder.hasError())
        throw ValueError(QStringLiteral("Snippet ") + snippet_path +
                         QStringLiteral(" is not UTF-8 text"));
    return code;
}

// Works on the code given and does not read the file; the path only names the snippet in the error
// and in the result. A code that cannot be read throws ValueError here, whereas the folder listing
// logs it and goes on.
SnippetMetaPtr SnippetHelper::get_snippet_meta(const QString& snippet_path,
                                               const QString& code_block) {
    const QJsonObject o = parse_codes({code_block}).at(0).toObject();
    if (o.contains(QStringLiteral("error")))
        throw ValueError(QStringLiteral("Snippet ") + snippet_path + QStringLiteral(": ") +
                         o.value(QStringLiteral("error")).toString());
    SnippetMetaPtr meta = meta_of(o);
    meta->snippet_path = snippet_path;
    return meta;
}

// Lists the .py files directly in the folder, in name order; subfolders are not entered and a
// missing folder gives an empty list. Unreadable or faulty files are logged and left out, but a
// failure of the interpreter run itself is thrown to the caller.
QList<SnippetMetaPtr> SnippetHelper::generate_snippets_for_dir(const QString& snippet_dir_path,
                                                               bool system_snippet,
                                                               std::optional<QString> category) {
    Q_UNUSED(category);
    const QDir dir(snippet_dir_path);
    if (!dir.exists())
        return {};
    QStringList paths;
    QStringList codes;
    for (const QFileInfo& info :
         dir.entryInfoList({QStringLiteral("*.py")}, QDir::Files, QDir::Name)) {
        try {
            // The code is read before either list grows by this file: a throw leaves both lists as
            // they were, so codes[i] keeps belonging to paths[i]. The loop over the answers relies
            // on that.
            codes << read_snippet_code(info.absoluteFilePath());
            paths << info.absoluteFilePath();
        } catch (const Error& e) {
            log_warning(QStringLiteral("Skipping snippet: ") + e.text);
        }
    }
    QList<SnippetMetaPtr> out;
    // With nothing to parse, no interpreter is started.
    if (codes.isEmpty())
        return out;
    const QJsonArray answers = parse_codes(codes);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QJsonObject o = answers.at(i).toObject();
        if (o.contains(QStringLiteral("error"))) {
            log_warning(QStringLiteral("Skipping snippet ") + paths[i] + QStringLiteral(": ") +
                        o.value(QStringLiteral("error")).toString());
            continue;
        }
        SnippetMetaPtr meta = meta_of(o);
        meta->snippet_path = paths[i];
        meta->system_snippet = system_snippet;
        out << meta;
    }
    return out;
}

QList<std::pair<QString, QList<SnippetMetaPtr>>>
SnippetHelper::generate_snippets_for_root_dir(const QString& snippet_root_dir,
                                              bool system_snippet) {
    QList<std::pair<QString, QList<SnippetMetaPtr>>> out;
    const QDir root(snippet_root_dir);
    if (!root.exists())
        return out;
    // Each subfolder is a category with an interpreter run of its own, so the time limit counts
    // per category. One without usable snippets still appears, with an empty list. The order of
    // the folder listing does not matter, as the result is sorted below.
    for (const QString& category :
         root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort)) {
        QList<SnippetMetaPtr> metas =
            generate_snippets_for_dir(root.filePath(category), system_snippet, category);
        // Being stable, the sort leaves snippets with the same function name in the order of their
        // file names. The comparison is by character code, so Zeta comes before alpha.
        std::stable_sort(metas.begin(), metas.end(),
                         [](const SnippetMetaPtr& a, const SnippetMetaPtr& b) {
                             return a->primary_function_name < b->primary_function_name;
                         });
        out.append({category, metas});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// The counterpart of resolve_snippet_path(): a file a/b.py in the user folder becomes user:a/b.py,
// which resolves to the user folder of whichever machine reads it. A path outside both folders is
// returned just as it was given.
QString SnippetHelper::get_snippet_sharing_friendly_path(const QString& snippet_path) {
    if (const auto rel = relative_below(snippet_path, SYSTEM_SNIPPET_DIR()))
        return QStringLiteral("system:") + *rel;
    if (const auto rel = relative_below(snippet_path, USER_SNIPPET_DIR()))
        return QStringLiteral("user:") + *rel;
    return snippet_path;
}

// Only the two prefixed forms are held to their folder. A leading "~" stands for the home folder,
// and other paths come back unchanged, "~name/x.py" among them.
QString SnippetHelper::resolve_snippet_path(const QString& shared_path) {
    const auto below = [&](const QString& folder, qsizetype prefix) {
        // The ".." parts are folded before the check: user:a/../b.py is accepted as b.py, while
        // user:../b.py throws. A bare "user:" names the folder itself and throws too.
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + shared_path.mid(prefix));
        // A stored path from another machine must not lead out of the snippet folder.
        if (!relative_below(path, folder))
            throw ValueError(QStringLiteral("Snippet path ") + shared_path +
                             QStringLiteral(" leaves the snippet folder"));
        return path;
    };
    // The number is the length of the prefix, 7 for "system:" and 5 for "user:", and has to change
    // along with it.
    if (shared_path.startsWith(QLatin1String("system:")))
        return below(SYSTEM_SNIPPET_DIR(), 7);
    if (shared_path.startsWith(QLatin1String("user:")))
        return below(USER_SNIPPET_DIR(), 5);
    if (shared_path == QLatin1String("~"))
        return QDir::homePath();
    // Dropping just the "~" keeps the slash that joins the rest to the home folder: ~/a.py becomes
    // the home folder followed by /a.py.
    if (shared_path.startsWith(QLatin1String("~/")))
        return QDir::cleanPath(QDir::homePath() + shared_path.mid(1));
    return shared_path;
}

QString SnippetHelper::python_literal(const QVariant& value) {
    return py_literal(value);
}

// Writes one assignment a line, in the order of the snippet's declaration rather than that of the
// map. With an indent of 4, spaces and commas, n = 5 gives four spaces and then "n = 5,". The
// result is empty when no parameter matches.
QString SnippetHelper::get_snippet_params_assigner(const QVariantMap& params_dict,
                                                   const SnippetMeta& snippet_meta,
                                                   AssignerOptions O) {
    const QString indent(O.indent_count, QLatin1Char(' '));
    const QString equals = O.space_around_equals ? QStringLiteral(" = ") : QStringLiteral("=");
    QString out;
    for (const SnippetParam& param : snippet_meta.params) {
        // Looked up by the argument name, not the name for users. A parameter without a value is
        // left out, so a call made from these lines falls back on the function's default; keys the
        // snippet does not declare are ignored.
        const auto it = params_dict.constFind(param.name);
        if (it == params_dict.constEnd())
            continue;
        out += indent + param.name + equals + python_literal(*it);
        if (O.add_comma_to_end)
            out += QLatin1Char(',');
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace quorvancore
