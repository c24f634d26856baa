// SPDX-License-Identifier: GPL-3.0-or-later
// Snippet files: what is read from them, how folders are listed, the paths a worksheet keeps
// and the parameter values written back as Python.
#include "support/qvn_test_core.h"

#include "sdk/core/core_def.h"
#include "sdk/ws/snippets_helper.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using namespace quorvancore;

namespace {

// Takes SnippetHelper from Python source to worksheet line: source text is parsed into a
// description of its function and parameters, folders of such files are listed, local paths are
// turned into shared ones and back, and values are written as Python. One long snippet is parsed
// before the tests and its result read by several of them, so they must leave it unchanged. Each
// _data function feeds the test of the same name. Tests that need files write them to a temporary
// folder, and one runs a real Python to read the written values back.
void write_file(const QString& path, const QByteArray& bytes) {
    // Creates the missing parent folders, so callers can name a path such as Text/b.py without
    // preparing Text first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // QVERIFY2 leaves through a plain return, so this helper has to stay void. It ends the helper
    // alone: the test is marked failed, but its caller goes on.
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(bytes);
}

// Every kind of parameter, the optional declaration block, a test function after the snippet.
const QByteArray FULL_SNIPPET = R"PY(
from datetime import date, datetime

SNIPPET = {
    "name_for_users": "Scale a column",
    "supported_engines": ["Pandas", "dask"],
    "worker_required": True,
    "params": {
        "col": {"name_for_users": "Column", "label_text": "Column to scale",
                "docs": "See <a href='https://example.org/doc'>the guide</a>",
                "is_column": True, "actual_column_type": "num"},
        "mode": {"docs": "", "enum_values": [{"value": "fast", "label": "Fast"}, "slow", 3]},
    },
}

def helper(df):
    return df

def scale(df, col: str, mode: str, factor: float = 1.0, times: int = 2, flag: bool = False,
          start: date = None, at: datetime = None, names: list[str] = ["a", "b"],
          counts: list[int] = [], anything=-5, *, extra: str = 'it\'s'):
    """Scales a column.

    Multiplies every value
    by the factor.
    """
    return df

def qvn_test_snippet(df):
    return scale(df, "x", "fast")
)PY";

// Runs the assignments in a separate Python and returns its variables as a map, passed back as
// JSON. On a timeout or error it returns Python's error output as a string instead, which turns
// into an empty map in the caller.
QVariant literal_in_python(const QString& assigner) {
    QProcess p;
    // -I and -S keep environment variables, user packages and the site module out of the run. exec
    // adds __builtins__ to ns, which JSON cannot hold, so it is removed before printing.
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-I"), QStringLiteral("-S"), QStringLiteral("-c"),
             QStringLiteral("import json,sys\nns={}\nexec(sys.stdin.read(), ns)\n"
                            "ns.pop('__builtins__')\nprint(json.dumps(ns))")});
    p.write(assigner.toUtf8());
    // sys.stdin.read() returns at end of input; without this close Python would wait until the
    // timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QString::fromUtf8(p.readAllStandardError());
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object().toVariantMap();
}

} // namespace

class TestSnippetsHelper : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void params_of_a_full_snippet_data();
    void params_of_a_full_snippet();
    void snippet_texts_and_engines();
    void kinds_from_defaults_data();
    void kinds_from_defaults();
    void declarations_refused_data();
    void declarations_refused();
    void not_utf8_is_named();
    void root_folder_listing();
    void parsing_runs_nothing_of_the_file();
    void sharing_paths_data();
    void sharing_paths();
    void sharing_path_cannot_leave_the_folder();
    void literals_data();
    void literals();
    void assigner_layout();
    void assigner_values_reach_python_unchanged();

private:
    // Filled by initTestCase from FULL_SNIPPET and shared by the parameter, text and assigner
    // tests.
    SnippetMetaPtr full_;
};

void TestSnippetsHelper::initTestCase() {
    // The code is handed over as text, so no file has to exist at this path; it is kept as the
    // snippet's path.
    full_ = SnippetHelper::get_snippet_meta(QStringLiteral("/x/scale.py"),
                                            QString::fromUtf8(FULL_SNIPPET));
    // When initTestCase fails, Qt Test runs none of the tests, so they can use full_ without
    // checking it for null.
    QVERIFY(full_);
}

// index counts the parameters after df, so col is 0. An invalid default_value has two meanings
// that optional tells apart: false means no default was written, true means the default is None.
void TestSnippetsHelper::params_of_a_full_snippet_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("is_list");
    QTest::addColumn<bool>("optional");
    QTest::addColumn<QVariant>("default_value");
    QTest::addColumn<bool>("is_column");
    QTest::addColumn<QString>("column_type");
    QTest::addColumn<QString>("label");

    using T = SnippetParamTypes;
    QTest::newRow("column") << 0 << "col" << int(T::STR) << false << false << QVariant() << true
                            << "num"
                            << "Column to scale";
    // mode declares no label_text, so its own name serves as the label.
    QTest::newRow("enum") << 1 << "mode" << int(T::STR) << false << false << QVariant() << false
                          << ""
                          << "mode";
    QTest::newRow("float") << 2 << "factor" << int(T::FLOAT) << false << true << QVariant(1.0)
                           << false << ""
                           << "factor";
    QTest::newRow("int") << 3 << "times" << int(T::INT) << false << true << QVariant(qlonglong(2))
                         << false << ""
                         << "times";
    QTest::newRow("bool") << 4 << "flag" << int(T::BOOL) << false << true << QVariant(false)
                          << false << ""
                          << "flag";
    // The default None gives no value, yet the parameter counts as optional.
    QTest::newRow("date") << 5 << "start" << int(T::DATE) << false << true << QVariant() << false
                          << ""
                          << "start";
    QTest::newRow("datetime") << 6 << "at" << int(T::DATE_TIME) << false << true << QVariant()
                              << false << ""
                              << "at";
    QTest::newRow("text list") << 7 << "names" << int(T::STR) << true << true
                               << QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")})
                               << false << ""
                               << "names";
    // The empty default says nothing about its items; INT comes from the annotation list[int].
    QTest::newRow("int list") << 8 << "counts" << int(T::INT) << true << true
                              << QVariant(QVariantList{}) << false << ""
                              << "counts";
    // Without an annotation the default's kind counts.
    QTest::newRow("no annotation")
        << 9 << "anything" << int(T::INT) << false << true << QVariant(qlonglong(-5)) << false << ""
        << "anything";
    // A parameter after the bare * is listed like the others. Its default is written with an
    // escaped quote in the source and arrives unescaped.
    QTest::newRow("keyword only") << 10 << "extra" << int(T::STR) << false << true
                                  << QVariant(QStringLiteral("it's")) << false << ""
                                  << "extra";
}

void TestSnippetsHelper::params_of_a_full_snippet() {
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(bool, is_list);
    QFETCH(bool, optional);
    QFETCH(QVariant, default_value);
    QFETCH(bool, is_column);
    QFETCH(QString, column_type);
    QFETCH(QString, label);
    // The eleven are col to extra: neither df nor the bare * counts. Checking the size first also
    // keeps at(index) within the list.
    QCOMPARE(full_->params.size(), 11);
    const SnippetParam& p = full_->params.at(index);
    QCOMPARE(p.name, name);
    QCOMPARE(int(p.param_type), type);
    QCOMPARE(p.is_list, is_list);
    QCOMPARE(p.optional, optional);
    // QVariant may convert between number types when comparing, so 2 and 2.0 can pass as equal
    // here.
    QCOMPARE(p.default_value, default_value);
    // An int default must not come back as a float, nor a float one as an int.
    QCOMPARE(p.default_value.typeId(), default_value.typeId());
    QCOMPARE(p.is_column, is_column);
    QCOMPARE(p.actual_column_type, column_type);
    QCOMPARE(p.label_text, label);
}

// A parameter without an annotation takes the kind of its default; an annotation still wins.
void TestSnippetsHelper::kinds_from_defaults_data() {
    using T = SnippetParamTypes;
    QTest::addColumn<QString>("param");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("is_list");
    QTest::newRow("float") << "factor=2.0" << int(T::FLOAT) << false;
    QTest::newRow("int") << "times=3" << int(T::INT) << false;
    // In Python's grammar -1 is a minus applied to 1, not a single number, so a reader of plain
    // constants alone would miss it.
    QTest::newRow("negative int") << "shift=-1" << int(T::INT) << false;
    // Python's bool is a kind of int, so True has to be recognised as a bool before ints are
    // considered.
    QTest::newRow("bool") << "flag=True" << int(T::BOOL) << false;
    QTest::newRow("int list") << "picks=[1, 2]" << int(T::INT) << true;
    // One float among the items makes the whole list FLOAT.
    QTest::newRow("ints and floats") << "cuts=[1, 2.5]" << int(T::FLOAT) << true;
    // With no item to judge by the kind stays ANY, but the parameter is still known to be a list.
    QTest::newRow("empty list") << "names=[]" << int(T::ANY) << true;
    // A text default is the exception: it leaves the kind at ANY, not STR.
    QTest::newRow("text") << "column_name='invest'" << int(T::ANY) << false;
    QTest::newRow("none") << "other=None" << int(T::ANY) << false;
    QTest::newRow("no default") << "bare" << int(T::ANY) << false;
    QTest::newRow("annotated") << "factor: str = 2.0" << int(T::STR) << false;
}

void TestSnippetsHelper::kinds_from_defaults() {
    QFETCH(QString, param);
    QFETCH(int, type);
    QFETCH(bool, is_list);
    // The row's text is placed after df in a one-line function, so the parameter under test is the
    // sole entry in params.
    const SnippetMetaPtr meta = SnippetHelper::get_snippet_meta(
        QStringLiteral("/x/k.py"), QStringLiteral("def k(df, %1):\n    return df\n").arg(param));
    QCOMPARE(meta->params.size(), 1);
    QCOMPARE(int(meta->params[0].param_type), type);
    QCOMPARE(meta->params[0].is_list, is_list);
}

void TestSnippetsHelper::snippet_texts_and_engines() {
    QCOMPARE(full_->name_for_users, QStringLiteral("Scale a column"));
    QCOMPARE(full_->primary_function_name, QStringLiteral("scale"));
    QCOMPARE(full_->short_desc, QStringLiteral("Scales a column."));
    // The docstring's first line becomes the short text. What follows the blank line becomes the
    // long one, with the indentation of the source removed and its line break kept.
    QCOMPARE(full_->long_desc, QStringLiteral("Multiplies every value\nby the factor."));
    // The snippet declares "Pandas"; engine names come back in lower case and in the declared
    // order.
    QCOMPARE(full_->supported_engines, QStringList({"pandas", "dask"}));
    QVERIFY(full_->worker_required);
    QCOMPARE(*full_->snippet_path, QStringLiteral("/x/scale.py"));
    const SnippetParam& col = full_->params.at(0);
    QCOMPARE(col.name_for_users, QStringLiteral("Column"));
    QCOMPARE(col.docs.value_or(QString()),
             QStringLiteral("See <a href='https://example.org/doc'>the guide</a>"));
    QVERIFY(!col.enum_values);
    const SnippetParam& mode = full_->params.at(1);
    QVERIFY(mode.enum_values);
    // Declared empty help is kept apart from none declared.
    QVERIFY(mode.docs && mode.docs->isEmpty());
    // factor has no entry in the SNIPPET block, so its docs are unset, whereas mode's are set and
    // empty.
    QVERIFY(!full_->params.at(2).docs);
    // A declared dict keeps its value and label. A bare item becomes a map with a value and no
    // label, and the number 3 stays a number.
    const QList<QVariantMap> expected = {
        {{"value", "fast"}, {"label", "Fast"}}, {{"value", "slow"}}, {{"value", qlonglong(3)}}};
    QCOMPARE(*mode.enum_values, expected);

    // Without a declaration block the function gives the names and pandas the engine.
    const SnippetMetaPtr bare = SnippetHelper::get_snippet_meta(
        QStringLiteral("/x/b.py"), QStringLiteral("def trim_all(df, n=0):\n    return df\n"));
    QCOMPARE(bare->name_for_users, QStringLiteral("trim_all"));
    QCOMPARE(bare->short_desc, QString());
    QCOMPARE(bare->supported_engines, QStringList({"pandas"}));
    QVERIFY(!bare->worker_required);
    // A default of 0 is a value like any other and must not be taken for a missing one.
    QCOMPARE(bare->params.at(0).default_value, QVariant(qlonglong(0)));
    QVERIFY(bare->params.at(0).optional);
}

void TestSnippetsHelper::declarations_refused_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("why");
    QTest::newRow("syntax") << "def f(df:\n"
                            << "SyntaxError";
    QTest::newRow("no function") << "x = 1\n"
                                 << "no snippet function";
    // qvn_test_snippet is passed over when the snippet's function is sought, even though it takes
    // df first.
    QTest::newRow("only the test function") << "def qvn_test_snippet(df):\n    return df\n"
                                            << "no snippet function";
    QTest::newRow("df not first") << "def f(data, df):\n    return df\n"
                                  << "must take df first";
    QTest::newRow("declaration not a dict") << "SNIPPET = [1]\ndef f(df):\n    return df\n"
                                            << "SNIPPET must be a dict";
    // dict(a=1) would give a dict if it were run, but it is a call, not a literal, and
    // declarations are read without running them.
    QTest::newRow("declaration not literal") << "SNIPPET = dict(a=1)\ndef f(df):\n    return df\n"
                                             << "ValueError";
    QTest::newRow("label not text")
        << "SNIPPET = {'params': {'n': {'label_text': 5}}}\ndef f(df, n):\n    return df\n"
        << "label_text must be a text";
}

void TestSnippetsHelper::declarations_refused() {
    QFETCH(QString, code);
    QFETCH(QString, why);
    try {
        SnippetHelper::get_snippet_meta(QStringLiteral("/x/bad.py"), code);
        QFAIL("accepted");
    } catch (const ValueError& e) {
        // The message names the file as well as the reason, so one bad snippet among many can be
        // found.
        QVERIFY2(e.text.contains(QStringLiteral("/x/bad.py")), qPrintable(e.text));
        QVERIFY2(e.text.contains(why), qPrintable(e.text));
    }
}

void TestSnippetsHelper::not_utf8_is_named() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("latin.py"));
    // The byte E9 is é in Latin-1. In UTF-8 it opens a three-byte sequence, and the quote after it
    // cannot continue one, so the text is invalid.
    write_file(path, "def f(df, s='caf\xe9'):\n    return df\n");
    try {
        SnippetHelper::read_snippet_code(path);
        QFAIL("read");
    } catch (const ValueError& e) {
        QCOMPARE(e.text, QStringLiteral("Snippet ") + path + QStringLiteral(" is not UTF-8 text"));
    }
    const QString good = dir.filePath(QStringLiteral("good.py"));
    // The same letter as the two UTF-8 bytes C3 A9, which must be read as one character.
    write_file(good, "def f(df, s='caf\xc3\xa9'):\n    return df\n");
    QCOMPARE(SnippetHelper::read_snippet_code(good),
             QStringLiteral("def f(df, s='caf\u00e9'):\n    return df\n"));
    // A file that cannot be opened gives a SystemError, which sets it apart from one whose content
    // is wrong.
    QVERIFY_THROWS_EXCEPTION(
        SystemError, SnippetHelper::read_snippet_code(dir.filePath(QStringLiteral("no.py"))));
}

void TestSnippetsHelper::root_folder_listing() {
    // The capture has to exist before the listing runs, as the warnings are counted from it
    // afterwards.
    qvn_test::LogCapture log;
    QTemporaryDir dir;
    const QString root = dir.path();
    const QByteArray body = "(df):\n    return df\n";
    write_file(root + "/Text/b.py", "def beta" + body);
    write_file(root + "/Text/a.py", "def alpha" + body);
    // The file name sorts last but the function name first, so the expected Alpha, alpha, beta
    // shows that the order follows the functions.
    write_file(root + "/Text/c.py", "def Alpha" + body);
    write_file(root + "/Text/broken.py", "def (df):\n");
    write_file(root + "/Text/latin.py", "def latin(df, s='\xe9'):\n    return df\n");
    write_file(root + "/Text/notes.txt", "def notes" + body);
    write_file(root + "/Numbers/n.py", "def n" + body);
    // A folder without snippets still appears as a category, with an empty list.
    QDir().mkpath(root + "/Empty");
    // A file directly in the root belongs to no category; it turns up further down, when the root
    // itself is listed as one folder.
    write_file(root + "/loose.py", "def loose" + body);

    const auto categories = SnippetHelper::generate_snippets_for_root_dir(root, true);
    QStringList shape;
    for (const auto& [category, metas] : categories) {
        QStringList names;
        for (const SnippetMetaPtr& m : metas) {
            names << m->primary_function_name;
            QVERIFY(m->system_snippet);
            QVERIFY(m->snippet_path->startsWith(root + QLatin1Char('/') + category + '/'));
        }
        shape << category + QLatin1Char(':') + names.join(QLatin1Char(','));
    }
    QCOMPARE(shape, QStringList({"Empty:", "Numbers:n", "Text:Alpha,alpha,beta"}));

    const QStringList warnings = log.messages(QStringLiteral("WARNING"));
    // The two unreadable snippets give one warning each and the rest of Text is still listed.
    // notes.txt is passed over without a warning.
    QCOMPARE(warnings.size(), 2);
    QVERIFY(warnings.filter(root + "/Text/broken.py").size() == 1);
    QVERIFY(warnings.filter(QStringLiteral("SyntaxError")).size() == 1);
    QVERIFY(warnings.filter(root + "/Text/latin.py").size() == 1);

    // Lists the files of this one folder and does not descend, so of all the snippets written
    // above loose is the one found.
    const QList<SnippetMetaPtr> loose = SnippetHelper::generate_snippets_for_dir(root, false);
    QCOMPARE(loose.size(), 1);
    QCOMPARE(loose.at(0)->primary_function_name, QStringLiteral("loose"));
    QVERIFY(!loose.at(0)->system_snippet);

    // A folder that does not exist gives an empty result, not an exception.
    QVERIFY(SnippetHelper::generate_snippets_for_root_dir(root + "/none", false).isEmpty());
    QVERIFY(SnippetHelper::generate_snippets_for_dir(root + "/none", false).isEmpty());
}

void TestSnippetsHelper::parsing_runs_nothing_of_the_file() {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("ran"));
    // The marker file would be created by the module-level open if the file were run, and by the
    // default of x as soon as def is executed. arg() fills both places marked %1.
    const QString code = QStringLiteral("import os\nopen(%1, 'w').close()\n"
                                        "SNIPPET = {'name_for_users': 'n'}\n"
                                        "def f(df, x=open(%1, 'w')):\n    return df\n")
                             .arg(SnippetHelper::python_literal(marker));
    write_file(dir.filePath(QStringLiteral("c/s.py")), code.toUtf8());
    const auto categories = SnippetHelper::generate_snippets_for_root_dir(dir.path(), false);
    QCOMPARE(categories.size(), 1);
    // The snippet must have been parsed, not refused: otherwise the missing marker at the end
    // would prove nothing.
    QCOMPARE(categories.at(0).second.size(), 1);
    // A default that is not a literal still makes the parameter optional, with no value.
    const SnippetParam& x = categories.at(0).second.at(0)->params.at(0);
    QVERIFY(x.optional);
    QVERIFY(!x.default_value.isValid());
    QVERIFY(!QFile::exists(marker));
}

void TestSnippetsHelper::sharing_paths_data() {
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("shared");
    const QString home = QDir::homePath();
    QTest::newRow("system") << home + "/.quorvan/snippets/system/Text/trim.py"
                            << "system:Text/trim.py";
    QTest::newRow("user loose") << home + "/quorvan/snippets/mine.py"
                                << "user:mine.py";
    // The space and the é stay as they are in the shared form, with no percent encoding.
    QTest::newRow("user category") << home + "/quorvan/snippets/A b/é.py"
                                   << "user:A b/é.py";
    // A path outside both snippet folders has no short form and passes through unchanged both
    // ways.
    QTest::newRow("elsewhere") << "/opt/s/x.py"
                               << "/opt/s/x.py";
}

void TestSnippetsHelper::sharing_paths() {
    QFETCH(QString, local);
    QFETCH(QString, shared);
    QCOMPARE(SnippetHelper::get_snippet_sharing_friendly_path(local), shared);
    // Resolving the shared form must give back the very path it was made from, so the prefix and
    // the rest together lose nothing.
    QCOMPARE(SnippetHelper::resolve_snippet_path(shared), local);
}

void TestSnippetsHelper::sharing_path_cannot_leave_the_folder() {
    // The form earlier worksheets kept still resolves.
    QCOMPARE(SnippetHelper::resolve_snippet_path(QStringLiteral("~/quorvan/snippets/old.py")),
             QDir::homePath() + QStringLiteral("/quorvan/snippets/old.py"));
    // The first two climb out of their folder with .. and the last names no file at all; each must
    // throw instead of giving a path.
    for (const QString& bad : {QStringLiteral("user:../../.ssh/id"),
                               QStringLiteral("system:../x.py"), QStringLiteral("user:")})
        QVERIFY_THROWS_EXCEPTION(ValueError, SnippetHelper::resolve_snippet_path(bad));
}

void TestSnippetsHelper::literals_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("literal");
    QTest::newRow("none") << QVariant() << "None";
    QTest::newRow("true") << QVariant(true) << "True";
    QTest::newRow("int") << QVariant(-42) << "-42";
    // This is 2^53 + 1, the first whole number a double cannot hold; a detour through double would
    // print a last digit of 2.
    QTest::newRow("big int") << QVariant(qlonglong(9007199254740993LL)) << "9007199254740993";
    // The .0 has to be written, or Python would read the value back as an int.
    QTest::newRow("whole float") << QVariant(2.0) << "2.0";
    QTest::newRow("float") << QVariant(0.1) << "0.1";
    QTest::newRow("tiny float") << QVariant(1e-300) << "1e-300";
    // Python has no literal for infinity or NaN, so both are written as calls to float.
    QTest::newRow("inf") << QVariant(qInf()) << "float('inf')";
    QTest::newRow("nan") << QVariant(qQNaN()) << "float('nan')";
    // The C++ escapes hide the result: x'y\z becomes 'x\'y\\z', with one backslash added before
    // the quote and one before the backslash.
    QTest::newRow("quote and backslash") << QVariant(QStringLiteral("x'y\\z")) << "'x\\'y\\\\z'";
    QTest::newRow("controls") << QVariant(QStringLiteral("a\nb\r\t\x01")) << "'a\\nb\\r\\t\\x01'";
    // Texts are written in single quotes, so a double quote inside needs no escape.
    QTest::newRow("double quote") << QVariant(QStringLiteral("\"")) << "'\"'";
    // Items follow the same rules as single values, so an invalid QVariant inside a list becomes
    // None.
    QTest::newRow("list") << QVariant(QVariantList{1, QStringLiteral("a"), QVariant()})
                          << "[1, 'a', None]";
}

void TestSnippetsHelper::literals() {
    QFETCH(QVariant, value);
    QFETCH(QString, literal);
    QCOMPARE(SnippetHelper::python_literal(value), literal);
}

void TestSnippetsHelper::assigner_layout() {
    const QVariantMap values{{"times", 3}, {"col", QStringLiteral("a")}, {"unknown", 1}};
    // unknown is no parameter of the snippet and gets no line, nor does a declared parameter
    // without a value, such as mode.
    QCOMPARE(SnippetHelper::get_snippet_params_assigner(values, *full_),
             QStringLiteral("col = 'a'\ntimes = 3\n"));
    // These options give the layout of arguments inside a call: indented, no spaces around the
    // equals sign, and a comma after the last one too.
    QCOMPARE(SnippetHelper::get_snippet_params_assigner(
                 values, *full_,
                 {.indent_count = 4, .space_around_equals = false, .add_comma_to_end = true}),
             QStringLiteral("    col='a',\n    times=3,\n"));
    QCOMPARE(SnippetHelper::get_snippet_params_assigner({}, *full_), QString());
}

void TestSnippetsHelper::assigner_values_reach_python_unchanged() {
    // If its quote were not escaped, this text would end the string early and the rest would be
    // read as an import statement.
    const QVariantMap values{{"col", QStringLiteral("x'); import os #")},
                             {"mode", QStringLiteral("line\nbreak\\ \"q\" \u2028 \x7f")},
                             {"factor", 2.5},
                             {"times", qlonglong(-7)},
                             {"flag", true},
                             {"names", QVariantList{QStringLiteral("a'b"), QStringLiteral("\\")}},
                             {"anything", QVariant()},
                             // A name the snippet does not declare never becomes code.
                             {"x=__import__('os')#", 1}};
    const QString code = SnippetHelper::get_snippet_params_assigner(values, *full_);
    // An error text from Python turns into an empty map here, and the next check then shows the
    // code that failed.
    const QVariantMap back = literal_in_python(code).toMap();
    QVERIFY2(!back.isEmpty(), qPrintable(code));
    QVariantMap expected = values;
    expected.remove(QStringLiteral("x=__import__('os')#"));
    // Both key lists come from sorted maps, so they can be compared directly. This also proves
    // that no extra variable was assigned.
    QCOMPARE(back.keys(), expected.keys());
    // Values are compared as text because JSON may bring a number back in another type. A list
    // turns into an empty text here, so names is compared again as a list below.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(back.value(it.key()).toString(), it.value().toString());
    QCOMPARE(back.value("names").toList(), expected.value("names").toList());
    QCOMPARE(back.value("times").toLongLong(), -7);
    // None travels as JSON null, which may come back as a QVariant that is valid but null, so
    // either form is accepted.
    QVERIFY(!back.value("anything").isValid() || back.value("anything").isNull());
}

QVN_TEST_CORE_MAIN(TestSnippetsHelper)
#include "test_snippets_helper.moc"
