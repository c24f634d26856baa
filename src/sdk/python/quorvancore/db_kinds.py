# SPDX-License-Identifier: GPL-3.0-or-later
"""The database kinds a Worker can reach: each kind's Python driver, the Debian package that
brings it, its SQLAlchemy dialect and the query that proves a connection works.

Test Connection, reads, writes and the driver installers all ask this one table, so a kind
that works for one works for all, and a missing driver is named in one sentence everywhere.
"""

import importlib
import importlib.util
import sys
from collections import namedtuple

Kind = namedtuple("Kind", "driver package dialect dialect_module ping")
Kind.__new__.__defaults__ = (None, None, None, None, "SELECT 1")

# dialect_module: the module the dialect lives in, when it is not SQLAlchemy's own.
KINDS = {
    "POSTGRESQL": Kind("psycopg2", "python3-psycopg2", "postgresql+psycopg2"),
    # Redshift and CockroachDB speak PostgreSQL's wire protocol.
    "REDSHIFT": Kind("psycopg2", "python3-psycopg2", "postgresql+psycopg2"),
    "COCKROACHDB": Kind("psycopg2", "python3-psycopg2", "postgresql+psycopg2"),
    "MYSQL": Kind("pymysql", "python3-pymysql", "mysql+pymysql"),
    # Reading the catalogue proves the file is a database.
    "SQLITE": Kind("sqlite3", None, "sqlite", None, "SELECT COUNT(*) FROM sqlite_master"),
    # oracledb stands in for cx_Oracle under SQLAlchemy 1.4's Oracle dialect.
    "ORACLE": Kind("oracledb", "python3-oracledb", "oracle+cx_oracle", None, "SELECT 1 FROM DUAL"),
    # pyodbc through the FreeTDS ODBC driver (Debian package tdsodbc).
    "MSSQL": Kind("pyodbc", "python3-pyodbc", "mssql+pyodbc"),
    "ELASTICSEARCH": Kind("elasticsearch", "python3-elasticsearch", "elasticsearch+http",
                          "es.elastic"),
    "OPENSEARCH": Kind("opensearchpy", None, "opensearch+http", "opensearch_dbapi"),
    "SNOWFLAKE": Kind("snowflake.connector", None, "snowflake", "snowflake.sqlalchemy"),
    "TRINO": Kind("trino", None, "trino", "trino.sqlalchemy"),
    "DREMIO": Kind("sqlalchemy_dremio", None, "dremio+flight"),
    "HANA": Kind("hdbcli", None, "hana", "sqlalchemy_hana"),
    "ATHENA": Kind("pyathena", None, "awsathena+rest"),
    "TERADATA": Kind("teradatasql", None, "teradatasql", "teradatasqlalchemy"),
    "DB2": Kind("ibm_db", None, "db2+ibm_db", "ibm_db_sa", "SELECT 1 FROM SYSIBM.SYSDUMMY1"),
    "HIVE": Kind("pyhive", None, "hive"),
    "CLOUDERA": Kind("impala", None, "impala"),
    "DYNAMODB": Kind("pydynamodb", None, "dynamodb", "pydynamodb.sqlalchemy_dynamodb"),
    "CUSTOM_DB": Kind(),
}

ODBC_DRIVER = "FreeTDS"
CONNECT_TIMEOUT = 10
# The keyword each driver takes for how long connecting may take, in seconds.
_TIMEOUT_ARG = {"psycopg2": "connect_timeout", "pymysql": "connect_timeout",
                "oracledb": "tcp_connect_timeout", "pyodbc": "timeout"}


class DriverMissing(ModuleNotFoundError):
    """The kind's driver (or dialect) is not installed; the text names it in one sentence."""


def _has(module):
    try:
        return importlib.util.find_spec(module) is not None
    except (ImportError, ValueError):  # a missing parent package
        return False


def _named(module, package):
    return "%s (Debian package %s)" % (module, package) if package else module


def missing_text(kind, title, reading=False):
    """The sentence that names what the kind lacks on this Worker, or the empty text."""
    k = KINDS.get(kind)
    if k is None or k.driver is None:
        return "%s connections are not available on this Worker." % title
    if not _has(k.driver):
        return ("Connecting to %s needs the Python driver %s, which is not installed on this "
                "Worker." % (title, _named(k.driver, k.package)))
    if kind == "MSSQL":
        import pyodbc
        if ODBC_DRIVER not in pyodbc.drivers():
            return ("Connecting to %s needs the ODBC driver %s (Debian package tdsodbc), which "
                    "is not installed on this Worker." % (title, ODBC_DRIVER))
    if reading and k.dialect_module and not _has(k.dialect_module):
        return ("Reading %s needs the SQLAlchemy dialect %s, which is not installed on this "
                "Worker." % (title, k.dialect_module))
    return ""


def require(kind, title, reading=False):
    text = missing_text(kind, title, reading)
    if text:
        raise DriverMissing(text)


def _import_driver(kind):
    k = KINDS[kind]
    module = importlib.import_module(k.driver)
    if kind == "ORACLE" and "cx_Oracle" not in sys.modules:
        # SQLAlchemy 1.4 checks the cx_Oracle version it finds; oracledb is its successor.
        module.version = "8.3.0"
        sys.modules["cx_Oracle"] = module
    if k.dialect_module:
        importlib.import_module(k.dialect_module)


def _url(kind, fields):
    import sqlalchemy as sa
    port = fields.get("port")
    query = {"driver": ODBC_DRIVER} if kind == "MSSQL" else {}
    # Built from its parts, so no field can change what the URL names; rendered, it hides the
    # password.
    return sa.engine.URL.create(
        KINDS[kind].dialect, username=fields.get("username") or None,
        password=fields.get("password") or None, host=fields.get("host") or None,
        port=int(port) if port not in (None, "") else None,
        database=fields.get("database") or None, query=query)


def engine_for(kind, fields, writing, title=None, timeout=None):
    """A SQLAlchemy engine of the connection; DriverMissing when its driver is not here."""
    import sqlalchemy as sa
    require(kind, title or kind, reading=True)
    _import_driver(kind)
    if kind == "SQLITE":
        import sqlite3
        import urllib.parse
        path = fields.get("file_path") or ""
        if writing:
            connect = lambda: sqlite3.connect(path)  # noqa: E731
        else:
            # Read-only: a query never creates or changes the file.
            uri = "file:" + urllib.parse.quote(path) + "?mode=ro"
            connect = lambda: sqlite3.connect(uri, uri=True, timeout=timeout or 5)  # noqa: E731
        return sa.create_engine("sqlite://", creator=connect)
    arg = _TIMEOUT_ARG.get(KINDS[kind].driver)
    connect_args = {arg: timeout} if arg and timeout else {}
    return sa.create_engine(_url(kind, fields), connect_args=connect_args)


def _search_client(fields):
    from elasticsearch import Elasticsearch
    host = fields.get("host") or "localhost"
    scheme = "http"
    if "://" in host:
        scheme, host = host.split("://", 1)
    port = fields.get("port")
    auth = None
    if fields.get("username"):
        auth = (fields.get("username"), fields.get("password") or "")
    return Elasticsearch(hosts=[{"host": host.rstrip("/"),
                                 "port": int(port) if port not in (None, "") else 9200,
                                 "scheme": scheme}],
                         http_auth=auth, request_timeout=CONNECT_TIMEOUT, max_retries=0)


def test_connection(kind, fields, title=None):
    """The empty text when a real connection and a trivial query work, else why not: the
    sentence naming a missing driver or dialect, or the driver's own failure."""
    title = title or kind
    # Every read needs the kind's dialect package too (the search client alone reads nothing):
    # named in its own sentence here, rather than as the engine's refusal.
    text = missing_text(kind, title, reading=True)
    if text:
        return text
    try:
        if kind == "ELASTICSEARCH":
            _search_client(fields).info()
            return ""
        if kind == "SQLITE" and not fields.get("file_path"):
            return "No database file was given"
        k = KINDS[kind]
        engine = engine_for(kind, fields, False, title, CONNECT_TIMEOUT)
        try:
            with engine.connect() as conn:
                conn.exec_driver_sql(k.ping).fetchall()
        finally:
            engine.dispose()
    except Exception as e:  # the driver's own failure is the answer
        return "%s: %s" % (type(e).__name__, e)
    return ""


def installer_script(kind, title):
    """The shell script Install Driver runs for the kind: it says whether the driver is here
    and, when not, what brings it; it installs nothing itself (it runs without root)."""
    missing = missing_text(kind, title, reading=True)
    if not missing:
        return ("#!/bin/sh\n# The %s database driver on this Worker.\n"
                "echo \"The %s driver is installed on this Worker.\"\n" % (title, title))
    k = KINDS.get(kind)
    how = ("Ask the Worker's administrator to install the Debian package %s." % k.package
           if k and k.package and not _has(k.driver)
           else "No %s driver is available for this Worker's system." % title)
    return ("#!/bin/sh\n# Installs the %s database driver on this Worker.\n"
            "echo %s >&2\necho %s >&2\nexit 1\n" % (title, _sh(missing), _sh(how)))


def _sh(text):
    return "'" + text.replace("'", "'\\''") + "'"


__all__ = ["KINDS", "DriverMissing", "missing_text", "require", "engine_for", "test_connection",
           "installer_script"]
