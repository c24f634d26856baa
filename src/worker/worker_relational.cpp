// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/worker_relational.h"

#include "sdk/core/core_def.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"

#include <pybind11/eval.h>

namespace py = pybind11;

namespace quorvancore::worker_relational {

namespace {

// The engines come from the kinds' table (quorvancore.db_kinds), which builds each URL from its
// parts, so no field can change what it names. The user's SQL runs as written, without parameter
// substitution (a "%" stays a "%"); only what follows its last token (blanks, comments, closing
// semicolons) is left out, so that the count can wrap it as a sub-query and a trailing "-- ..."
// line comments nothing out.
const char* const RELATIONAL_PY = R"PY(
IF_EXISTS = ("fail", "replace", "append")


def engine_for(kind, fields, writing, title):
    from . import db_kinds
    return db_kinds.engine_for(kind, fields, writing, title)


def require_driver(kind, title):
    # A missing driver is named before anything else is looked at.
    from . import db_kinds
    db_kinds.require(kind, title, reading=True)


def statement_of(query, backslash_escapes):
    """The query up to its last token; quotes and comments are honoured."""
    i, n, end = 0, len(query), 0
    while i < n:
        c = query[i]
        if c in "'\"`":
            j = i + 1
            while j < n:
                if backslash_escapes and query[j] == "\\" and c != "`":
                    j += 2
                    continue
                if query[j] == c:
                    if j + 1 < n and query[j + 1] == c:
                        j += 2
                        continue
                    break
                j += 1
            i = min(j + 1, n)
            end = i
        elif query.startswith("--", i):
            j = query.find("\n", i)
            i = n if j < 0 else j + 1
        elif query.startswith("/*", i):
            j = query.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c.isspace() or c == ";":
            i += 1
        else:
            i += 1
            end = i
    return query[:end]


def checked_statement(kind, query):
    statement = statement_of(query or "", kind == "MYSQL")
    if not statement:
        raise ValueError("The query is empty")
    return statement


def run(conn, statement):
    return conn.execution_options(no_parameters=True, stream_results=True).exec_driver_sql(
        statement)


def count_rows(engine, kind, statement):
    alias = " qvn_count" if kind == "ORACLE" else " AS qvn_count"
    try:
        with engine.connect() as conn:
            return int(run(conn, "SELECT COUNT(*) FROM (\n" + statement + "\n)" + alias).scalar())
    except Exception:  # not every statement can be counted (SHOW, PRAGMA, ...)
        return None


def frame_of(rows, columns):
    import datetime
    import pandas as pd
    from . import sources
    df = pd.DataFrame.from_records([tuple(r) for r in rows], columns=range(len(columns)),
                                   coerce_float=True)
    for i in range(df.shape[1]):
        s = df.iloc[:, i]
        values = s.dropna()
        if s.dtype == object and len(values) and all(
                isinstance(v, (datetime.date, datetime.datetime)) for v in values):
            df[i] = pd.to_datetime(s)
    df.columns = sources._unique_names([str(c) for c in columns])
    return df


def preview(kind, fields, query, size, title=None):
    import io
    require_driver(kind, title)
    statement = checked_statement(kind, query)
    engine = engine_for(kind, fields, False, title)
    try:
        with engine.connect() as conn:
            result = run(conn, statement)
            columns = list(result.keys())
            rows = result.fetchmany(size) if size > 0 else []
            result.close()
        total = count_rows(engine, kind, statement)
    finally:
        engine.dispose()
    buf = io.StringIO()
    frame_of(rows, columns).to_csv(buf, index=False)
    return buf.getvalue(), len(rows), total


def read(kind, fields, query, method, size, title=None):
    from . import sampling
    require_driver(kind, title)
    statement = checked_statement(kind, query)
    whole = sampling.reads_whole_source(method) or size is None
    engine = engine_for(kind, fields, False, title)
    try:
        with engine.connect() as conn:
            result = run(conn, statement)
            columns = list(result.keys())
            rows = result.fetchall() if whole else result.fetchmany(max(0, int(size)))
            result.close()
        total = len(rows)
        if not whole and len(rows) >= int(size):
            total = count_rows(engine, kind, statement)
    finally:
        engine.dispose()
    df = frame_of(rows, columns)
    if method in ("BOTTOM", "RANDOM") and size is not None:
        df = sampling.renumber(sampling.sample_frame(df, method, int(size)))
    return df, total


def write(kind, fields, df, name, schema, if_exists, chunk_size, title=None):
    require_driver(kind, title)
    if not name:
        raise ValueError("No table name was given")
    if if_exists not in IF_EXISTS:
        raise ValueError("If exists must be fail, replace or append, not %r" % (if_exists,))
    for what, text in (("table", name), ("schema", schema or "")):
        if "\x00" in text:
            raise ValueError("A %s name cannot hold a NUL character" % what)
    engine = engine_for(kind, fields, True, title)
    try:
        # pandas names the table through SQLAlchemy, which quotes every identifier the
        # dialect needs quoted: the table is exactly the one named.
        df.to_sql(name, engine, schema=schema or None, if_exists=if_exists, index=False,
                  chunksize=chunk_size if chunk_size and chunk_size > 0 else None)
    finally:
        engine.dispose()
    return len(df)
)PY";

py::object relational_module() {
    // Kept in sys.modules, so it is made once per process and goes with the interpreter.
    const char* const name = "quorvancore.worker_relational";
    py::dict modules = py::module_::import("sys").attr("modules");
    if (modules.contains(name))
        return modules[name];
    // A module of the engine's package, so that its relative imports resolve.
    py::object m = py::module_::import("types").attr("ModuleType")(name);
    m.attr("__package__") = "quorvancore";
    py::exec(RELATIONAL_PY, m.attr("__dict__"));
    modules[name] = m;
    return m;
}

QVariantMap fields_of(const RelationalConnConf& conf, const WorkerHome& home) {
    QVariantMap fields = conf.fields;
    if (conf.conn_type() == QVNConn::SQLITE)
        fields.insert(QStringLiteral("file_path"),
                      home.resolve_or_throw(fields.value(QStringLiteral("file_path")).toString()));
    return fields;
}

// The kind's display name, which the missing-driver sentence names.
std::string title_of(const RelationalConnConf& conf) {
    return QVNConnNames::get_name(conf.conn_type()).toStdString();
}

py::object opt_py(const std::optional<QString>& text) {
    return text ? py::object(py::str(text->toStdString())) : py::object(py::none());
}

py::object opt_py(const std::optional<qint64>& n) {
    return n ? py::object(py::int_(*n)) : py::object(py::none());
}

} // namespace

Preview preview(const RelationalConnConf& conf, const WorkerHome& home, qint64 size) {
    const QVariantMap fields = fields_of(conf, home);
    Preview out;
    Engine::instance().run([&] {
        py::tuple r = relational_module().attr("preview")(
            conf.conn_type().name().toStdString(), engine_py::to_py(fields),
            conf.sql_query.toStdString(), size, py::arg("title") = title_of(conf));
        out.csv = QString::fromStdString(r[0].cast<std::string>());
        out.sample_rows = r[1].cast<qint64>();
        if (!r[2].is_none())
            out.total_rows = r[2].cast<qint64>();
    });
    return out;
}

Read read(const RelationalConnConf& conf, const WorkerHome& home,
          const std::optional<QString>& method, std::optional<qint64> size) {
    const QVariantMap fields = fields_of(conf, home);
    Read out;
    Engine::instance().run([&] {
        py::tuple r = relational_module().attr("read")(
            conf.conn_type().name().toStdString(), engine_py::to_py(fields),
            conf.sql_query.toStdString(), opt_py(method), opt_py(size),
            py::arg("title") = title_of(conf));
        out.df = engine_py::snapshot_of(r[0]);
        if (!r[1].is_none())
            out.total_rows = r[1].cast<qint64>();
    });
    return out;
}

qint64 write(const DataFrame& df, const RelationalConnConf& target, const WorkerHome& home) {
    const QVariantMap fields = fields_of(target, home);
    qint64 rows = 0;
    Engine::instance().run([&] {
        rows = relational_module()
                   .attr("write")(target.conn_type().name().toStdString(), engine_py::to_py(fields),
                                  engine_py::to_pandas(df),
                                  target.target_table_name.value_or(QString()).toStdString(),
                                  opt_py(target.target_schema),
                                  target.target_table_if_exists.toStdString(),
                                  opt_py(target.chunk_size), py::arg("title") = title_of(target))
                   .cast<qint64>();
    });
    return rows;
}

} // namespace quorvancore::worker_relational
