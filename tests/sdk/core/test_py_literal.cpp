// SPDX-License-Identifier: GPL-3.0-or-later
// Python literals: hostile texts and awkward numbers, each rendered and read back by the real
// interpreter, must come back exactly as they went in.
#include "sdk/core/py_literal.h"
#include "support/qvn_test_core.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cmath>
#include <cstring>
#include <limits>

using namespace quorvancore;

namespace {

// The interpreter the test trusts, named here rather than taken from the module under test.
const QString REAL_PYTHON = QStringLiteral("/usr/bin/python3");

// Reads sources as "<byte count>\n<UTF-8 bytes>" from stdin, evaluates each with no builtins
// but float, and prints every value tagged by its kind; strings as their UTF-16 units in hex,
// so lone surrogates and NULs survive the trip.
const char* const EVALUATE = R"PY(
import json, sys
data = sys.stdin.buffer.read()
def enc(v):
    if v is None: return ["none"]
    if isinstance(v, bool): return ["bool", v]
    if isinstance(v, int): return ["int", str(v)]
    if isinstance(v, float): return ["float", repr(v)]
    if isinstance(v, str): return ["str", v.encode("utf-16-le", "surrogatepass").hex()]
    if isinstance(v, bytes): return ["bytes", v.hex()]
    if isinstance(v, list): return ["list", [enc(x) for x in v]]
    if isinstance(v, dict): return ["dict", [[enc(k), enc(x)] for k, x in v.items()]]
    return ["other", type(v).__name__]
out = []
while data:
    head, _, data = data.partition(b"\n")
    n = int(head)
    src, data = data[:n], data[n:]
    try:
        out.append(enc(eval(src.decode("utf-8"), {"__builtins__": {}, "float": float})))
    except Exception as e:
        out.append(["error", "%s: %s" % (type(e).__name__, e)])
print(json.dumps(out))
)PY";

// Evaluates all sources in one interpreter run and returns one tagged array for each, in order.
// The result is empty when Python does not start or finish in time, so callers compare the size
// before they read an element.
QJsonArray evaluate(const QStringList& sources) {
    QByteArray input;
    for (const QString& s : sources) {
        // The script slices bytes, so the count must be of UTF-8 bytes, not of characters: 'é'
        // with its quotes is 3 characters but 4 bytes. UTF-8 has no form for a lone surrogate, so
        // one survives only if the literal spells it as an escape.
        const QByteArray bytes = s.toUtf8();
        input += QByteArray::number(bytes.size()) + '\n' + bytes;
    }
    QProcess python;
    // -I makes Python ignore its environment variables and the user's packages, and -S skips the
    // site module, so the machine's setup cannot change the result.
    python.start(REAL_PYTHON, {QStringLiteral("-I"), QStringLiteral("-S"), QStringLiteral("-c"),
                               QString::fromUtf8(EVALUATE)});
    if (!python.waitForStarted(30000))
        return {};
    python.write(input);
    // The script reads stdin to its end before it evaluates anything; with the channel left open
    // it would wait until the timeout.
    python.closeWriteChannel();
    if (!python.waitForFinished(60000))
        return {};
    // Errors raised by a source are caught in the script and come back as the kind "error". Text
    // here means the script itself complained; it is only logged, and the missing output then
    // shows as a wrong size.
    const QByteArray err = python.readAllStandardError();
    if (!err.isEmpty())
        qWarning("%s", err.constData());
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

// Low byte first, to match the script's utf-16-le: "A" gives 4100, and U+1F680, held as the units
// d83d de80, gives 3dd880de.
QString utf16_hex(const QString& s) {
    QByteArray bytes;
    for (const QChar c : s) {
        bytes += char(c.unicode() & 0xff);
        bytes += char(c.unicode() >> 8);
    }
    return QString::fromLatin1(bytes.toHex());
}

// Compares bit by bit, because == would take -0.0 for 0.0. NaN is matched by name instead, since
// its bits need not survive the trip through text.
bool same_double(double want, const QString& repr) {
    if (std::isnan(want))
        return repr == QLatin1String("nan");
    if (std::isinf(want))
        return repr == (want > 0 ? QLatin1String("inf") : QLatin1String("-inf"));
    bool ok = false;
    const double got = repr.toDouble(&ok);
    return ok && std::memcmp(&got, &want, sizeof got) == 0;
}

// Whether Python's tagged value is `want`; says where it is not.
bool matches(const QVariant& want, const QJsonArray& got, QString* why) {
    // Element 0 is the kind and element 1 the payload. Reading past the end of a QJsonArray gives
    // an undefined value, so an empty array has an empty kind and fails in every case below.
    const QString kind = got.at(0).toString();
    // Returns false in every case, so "check || fail(...)" writes the reason only on a mismatch
    // and leaves it alone on success.
    const auto fail = [&](const QString& what) {
        *why = what + QStringLiteral(": Python gave ") +
               QString::fromUtf8(QJsonDocument(got).toJson(QJsonDocument::Compact));
        return false;
    };
    if (!want.isValid())
        return kind == QLatin1String("none") || fail(QStringLiteral("None expected"));
    switch (want.typeId()) {
    // Python's bool is a subclass of int, so the script tests for bool first. True written as 1
    // would come back as "int" and fail here.
    case QMetaType::Bool:
        return (kind == QLatin1String("bool") && got.at(1).toBool() == want.toBool()) ||
               fail(QStringLiteral("bool expected"));
    // Integers travel as decimal text: a JSON number read as a double would lose digits beyond
    // 2^53, as in 9223372036854775807.
    case QMetaType::Int:
    case QMetaType::LongLong:
        return (kind == QLatin1String("int") &&
                got.at(1).toString() == QString::number(want.toLongLong())) ||
               fail(QStringLiteral("int expected"));
    // Kept apart from the signed kinds because 18446744073709551615 does not fit a signed 64-bit
    // integer.
    case QMetaType::ULongLong:
        return (kind == QLatin1String("int") &&
                got.at(1).toString() == QString::number(want.toULongLong())) ||
               fail(QStringLiteral("unsigned int expected"));
    // The kind is checked as well as the value, so 2.0 written as 2 fails as an "int".
    case QMetaType::Double:
        return (kind == QLatin1String("float") &&
                same_double(want.toDouble(), got.at(1).toString())) ||
               fail(QStringLiteral("float %1 expected").arg(want.toDouble(), 0, 'g', 17));
    case QMetaType::QString:
        return (kind == QLatin1String("str") &&
                got.at(1).toString() == utf16_hex(want.toString())) ||
               fail(QStringLiteral("str expected"));
    case QMetaType::QByteArray:
        return (kind == QLatin1String("bytes") &&
                got.at(1).toString() == QString::fromLatin1(want.toByteArray().toHex())) ||
               fail(QStringLiteral("bytes expected"));
    case QMetaType::QVariantList: {
        const QVariantList items = want.toList();
        const QJsonArray values = got.at(1).toArray();
        if (kind != QLatin1String("list") || values.size() != items.size())
            return fail(QStringLiteral("list expected"));
        // The recursion passes the same reason on, so the message names the innermost value that
        // differs, not the whole list.
        for (int i = 0; i < items.size(); ++i)
            if (!matches(items[i], values.at(i).toArray(), why))
                return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = want.toMap();
        const QJsonArray pairs = got.at(1).toArray();
        if (kind != QLatin1String("dict") || pairs.size() != map.size())
            return fail(QStringLiteral("dict expected"));
        // Pairs are compared by position. QVariantMap iterates in key order and a Python dict
        // keeps insertion order, so the literal must write its keys in the map's order.
        int i = 0;
        for (auto it = map.begin(); it != map.end(); ++it, ++i) {
            const QJsonArray kv = pairs.at(i).toArray();
            if (!matches(it.key(), kv.at(0).toArray(), why) ||
                !matches(it.value(), kv.at(1).toArray(), why))
                return false;
        }
        return true;
    }
    default:
        return fail(QStringLiteral("a kind the test does not know"));
    }
}

// Builds a text from single UTF-16 units, which allows NULs and lone surrogates. A plain C string
// would end at the first NUL.
QString hostile(std::initializer_list<char16_t> units) {
    QString s;
    for (const char16_t u : units)
        s += QChar(u);
    return s;
}

// Covers 0x00 to 0x1f, then 0x7f to 0xa0, which takes in DEL, the C1 controls and the no-break
// space: 32 + 34 = 66 units.
QString all_controls() {
    QString s;
    for (char16_t u = 0; u < 0x20; ++u)
        s += QChar(u);
    for (char16_t u = 0x7f; u <= 0xa0; ++u)
        s += QChar(u);
    return s;
}

} // namespace

// The read-back cases render a value, have Python evaluate the source and compare the tagged
// result with the original, so they accept any spelling that means the same. The quote and float
// cases compare the exact text instead.
class TestPyLiteral : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this first and skips the other cases if it fails. Each slot ending in _data
    // fills the table for the slot of the same name without that ending.
    void initTestCase();
    void texts_read_back_data();
    void texts_read_back();
    void values_read_back_data();
    void values_read_back();
    void no_literal_floats_evaluate();
    void quote_choice_data();
    void quote_choice();
    void the_interpreter_is_debians();
};

void TestPyLiteral::initTestCase() {
    // The engine itself runs on this interpreter (scripts/install-deps installs it).
    QVERIFY2(QFileInfo(REAL_PYTHON).isExecutable(), "/usr/bin/python3 is not installed");
}

void TestPyLiteral::texts_read_back_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("single quote") << "it's";
    QTest::newRow("double quote") << "say \"hi\"";
    QTest::newRow("both quotes") << "it's \"q\"";
    QTest::newRow("only quotes") << "'\"'\"\"''";
    QTest::newRow("triple quotes") << "'''\"\"\"";
    // Left unescaped, \n and \t here would read back as a line break and a tab, and \x41 as "A".
    QTest::newRow("backslashes") << "C:\\new\\table\\x41\\u0041\\N{DASH}";
    // A lone backslash at the end would escape the closing quote.
    QTest::newRow("trailing backslash") << "end\\";
    QTest::newRow("escaped quote text") << "\\'\\\"";
    QTest::newRow("line breaks") << "one\ntwo\r\nthree\rfour";
    QTest::newRow("tab and form feed") << "a\tb\fc\vd";
    QTest::newRow("NUL") << hostile({u'a', 0, u'b', 0});
    QTest::newRow("every control character") << all_controls();
    QTest::newRow("line and paragraph separators") << hostile({u'x', 0x2028, u'y', 0x2029});
    QTest::newRow("non-ASCII") << QStringLiteral("café Zürich 東京 Ωμέγα");
    QTest::newRow("outside the BMP") << QStringLiteral("rocket 🚀 𝄞");
    QTest::newRow("byte order mark and zero width") << hostile({0xfeff, u'a', 0x200b, 0x200e});
    QTest::newRow("lone high surrogate") << hostile({u'a', 0xd83d, u'b'});
    QTest::newRow("lone low surrogate at end") << hostile({u'a', 0xde80});
    QTest::newRow("code injection") << "'); __import__('os').system('echo x'); ('";
    QTest::newRow("format markers") << "{0} %s {name} f'{x}'";
    QTest::newRow("comment marker") << "# not a comment";
}

// Every way a text is written into code: a whole literal, and the inside between either quote.
void TestPyLiteral::texts_read_back() {
    QFETCH(QString, text);
    // The last two sources put the same body between single and between double quotes, so
    // py_string_body() has to escape both marks; escaping one alone would end the other literal
    // early.
    const QStringList sources{py_string(text), py_literal(text),
                              QLatin1Char('\'') + py_string_body(text) + QLatin1Char('\''),
                              QLatin1Char('"') + py_string_body(text) + QLatin1Char('"')};
    const QJsonArray values = evaluate(sources);
    QCOMPARE(values.size(), sources.size());
    for (int i = 0; i < sources.size(); ++i) {
        QString why;
        QVERIFY2(matches(text, values.at(i).toArray(), &why),
                 qPrintable(sources[i] + QStringLiteral(" -> ") + why));
        // A literal stays on its line.
        QVERIFY2(!sources[i].contains(QLatin1Char('\n')) && !sources[i].contains(QLatin1Char('\r')),
                 qPrintable(sources[i]));
    }
}

void TestPyLiteral::values_read_back_data() {
    QTest::addColumn<QVariant>("value");
    QTest::newRow("None") << QVariant();
    QTest::newRow("True") << QVariant(true);
    QTest::newRow("False") << QVariant(false);
    QTest::newRow("zero") << QVariant(0);
    QTest::newRow("negative int") << QVariant(-42);
    QTest::newRow("long long limits") << QVariant(
        QVariantList{std::numeric_limits<qlonglong>::min(), std::numeric_limits<qlonglong>::max()});
    QTest::newRow("unsigned maximum") << QVariant(std::numeric_limits<qulonglong>::max());
    QTest::newRow("integral float") << QVariant(2.0);
    // Equal to 0.0 under ==, so only the bitwise comparison sees a lost sign.
    QTest::newRow("negative zero") << QVariant(-0.0);
    QTest::newRow("a tenth") << QVariant(0.1);
    QTest::newRow("third") << QVariant(1.0 / 3.0);
    QTest::newRow("large") << QVariant(1e300);
    QTest::newRow("beyond 2^53") << QVariant(12345678901234567890.0);
    QTest::newRow("smallest subnormal") << QVariant(std::numeric_limits<double>::denorm_min());
    // Too few digits would overflow: 1.7976931348623157e308 is finite, but rounded up to 1.798e308
    // it reads as infinity.
    QTest::newRow("largest") << QVariant(std::numeric_limits<double>::max());
    QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN());
    QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity());
    QTest::newRow("minus infinity") << QVariant(-std::numeric_limits<double>::infinity());
    // The length is given because the array starts with a NUL, where a constructor without it
    // would stop and leave the array empty.
    QTest::newRow("bytes") << QVariant(QByteArray("\0'\"\\\n\xff", 6));
    QTest::newRow("mixed list") << QVariant(QVariantList{1, "it's", 2.5, true, QVariant(),
                                                         QVariantList{"\n", -0.0},
                                                         std::numeric_limits<double>::infinity()});
    // The map sorts its keys, so a"b comes before it's in the literal, whatever the order written
    // here.
    QTest::newRow("dict with hostile keys")
        << QVariant(QVariantMap{{"it's", 1},
                                {"a\"b", QVariantList{"x", 0.5}},
                                {QString(hostile({u'k', 0})), QVariantMap{{"\\", false}}},
                                {"nan", std::numeric_limits<double>::quiet_NaN()}});
    QTest::newRow("empty list and dict") << QVariant(QVariantList{QVariantList{}, QVariantMap{}});
}

void TestPyLiteral::values_read_back() {
    QFETCH(QVariant, value);
    const QString source = py_literal(value);
    const QJsonArray values = evaluate({source});
    // Also catches an interpreter that failed to run, before element 0 is read.
    QCOMPARE(values.size(), 1);
    QString why;
    QVERIFY2(matches(value, values.at(0).toArray(), &why),
             qPrintable(source + QStringLiteral(" -> ") + why));
}

// Floats without a literal are written as calls that Python evaluates, not as overflowing
// literals that only happen to read as infinity.
void TestPyLiteral::no_literal_floats_evaluate() {
    QCOMPARE(py_float(std::numeric_limits<double>::infinity()), QStringLiteral("float('inf')"));
    QCOMPARE(py_float(-std::numeric_limits<double>::infinity()), QStringLiteral("float('-inf')"));
    QCOMPARE(py_float(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("float('nan')"));
    // An integral float stays a float when read back.
    QCOMPARE(py_float(3.0), QStringLiteral("3.0"));
    // No decimal point is needed here: the exponent alone makes Python read a float.
    QCOMPARE(py_float(1e22), QStringLiteral("1e+22"));
}

void TestPyLiteral::quote_choice_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("literal");
    QTest::newRow("plain") << "abc"
                           << "'abc'";
    // Python's own repr would switch to double quotes for this text; py_string() keeps the single
    // ones and escapes the apostrophe.
    QTest::newRow("single quote only") << "it's"
                                       << "'it\\'s'";
    QTest::newRow("double quote only") << "a\"b"
                                       << "'a\"b'";
    QTest::newRow("both") << "it's \"q\""
                          << "'it\\'s \"q\"'";
    // Units below 0x100 take two hex digits and 0x2028 takes four. The fixed width keeps a
    // following digit out of the escape, which a short \0 would not.
    QTest::newRow("controls") << QString(hostile({0, 0x1b, 0x85, 0x2028}))
                              << "'\\x00\\x1b\\x85\\u2028'";
}

// One quote mark, whatever the text holds; escapes as Python's own repr writes them.
void TestPyLiteral::quote_choice() {
    QFETCH(QString, text);
    QFETCH(QString, literal);
    QCOMPARE(py_string(text), literal);
}

// Ties python_executable() to the path the other cases use: an interpreter started from elsewhere
// would report another sys.executable. A failed start needs no check of its own, since
// waitForFinished() then returns false.
void TestPyLiteral::the_interpreter_is_debians() {
    QProcess python;
    python.start(python_executable(), {QStringLiteral("-I"), QStringLiteral("-c"),
                                       QStringLiteral("import sys; print(sys.executable)")});
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), REAL_PYTHON);
}

QVN_TEST_CORE_MAIN(TestPyLiteral)
#include "test_py_literal.moc"
