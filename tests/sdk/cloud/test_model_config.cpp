// SPDX-License-Identifier: GPL-3.0-or-later
// The model configuration's typed fields through JSON (unknown keys kept, wrong kinds refused),
// the model kinds by their texts, and the parameter literal reader checked case by case against
// Debian's Python, whose literal evaluation is the form the worker's builder takes.
#include "sdk/cloud/api_def.h"
#include "sdk/core/core_def.h"
#include "support/qvn_test_core.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using quorvancore::ModelConfig;
using quorvancore::ModelType;

namespace {

// Text that does not parse, or is not an object, gives an empty object, so a slip in a sample
// shows up as missing fields and not as a parse error.
QJsonObject obj(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// What Python's literal evaluation makes of each text, in the tagged form the worker reads:
// "error" when it refuses the text or reads no dictionary.
QStringList python_verdicts(const QStringList& texts) {
    // Reads a JSON list of texts from stdin and writes one verdict per text, in the same order.
    // Booleans are tested before integers because Python's bool is an int. Integers of 2**53 and
    // beyond are written as text, since a double cannot hold them all exactly. A dictionary with a
    // non-text key or one starting with "$" becomes pairs: {'$f': 1} turns into {"$map": [["$f",
    // 1]]} and cannot be mistaken for a tagged float.
    static const char* script = R"PY(
import ast, json, math, sys
def enc(v):
    if v is None or isinstance(v, (bool, str)):
        return v
    if isinstance(v, int):
        return v if -2**53 < v < 2**53 else {"$int": str(v)}
    if isinstance(v, float):
        if math.isnan(v): return {"$f": "nan"}
        if math.isinf(v): return {"$f": "inf" if v > 0 else "-inf"}
        return {"$f": v}
    if isinstance(v, complex):
        return {"$complex": [enc(v.real), enc(v.imag)]}
    if isinstance(v, tuple):
        return {"$tuple": [enc(x) for x in v]}
    if isinstance(v, (set, frozenset)):
        return {"$set": sorted((enc(x) for x in v), key=json.dumps)}
    if isinstance(v, list):
        return [enc(x) for x in v]
    if isinstance(v, dict):
        if all(isinstance(k, str) and not k.startswith("$") for k in v):
            return {k: enc(x) for k, x in v.items()}
        return {"$map": [[enc(k), enc(x)] for k, x in v.items()]}
    raise TypeError(type(v))
def canon(v):
    # sets compare without order, dictionaries by key
    if isinstance(v, dict):
        if "$set" in v and len(v) == 1:
            return {"$set": sorted((canon(x) for x in v["$set"]), key=json.dumps)}
        return {k: canon(x) for k, x in v.items()}
    if isinstance(v, list):
        return [canon(x) for x in v]
    return v
out = []
for text in json.load(sys.stdin):
    try:
        v = ast.literal_eval(text)
        out.append(json.dumps(canon(enc(v)), sort_keys=True) if isinstance(v, dict) else "error")
    except Exception:
        out.append("error")
json.dump(out, sys.stdout)
)PY";
    QProcess python;
    // The script travels as an argument, which leaves stdin free for the texts.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(script)});
    python.write(QJsonDocument(QJsonArray::fromStringList(texts)).toJson());
    // json.load reads up to the end of its input, so without closing the channel Python would wait
    // for more until the time ran out.
    python.closeWriteChannel();
    // An empty list stands for Python not starting, hanging or failing. The caller notices it by
    // comparing the sizes.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {};
    QStringList verdicts;
    for (const QJsonValue& v : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        verdicts << v.toString();
    return verdicts;
}

// Ours in the same canonical text: the wire form of the parsed dictionary.
QString our_verdict(const QString& text) {
    // Holds no value both for text that cannot be read and for text that is no dictionary;
    // Python's side uses the same single word for the two cases.
    const std::optional<QVariantMap> m = quorvancore::read_params_literal(text);
    if (!m)
        return QStringLiteral("error");
    // The map goes through a ModelConfig so that the comparison covers the written form with its
    // tags as well as the reader.
    ModelConfig c;
    c.setup_params = *m;
    const QJsonValue wire = c.to_json().value(QStringLiteral("setup_params"));
    // Canonical as Python's: sorted keys, sets sorted by their members' text.
    QProcess python;
    // This Python evaluates no literal, it only rewrites JSON in the other script's canonical
    // form. Qt writes the double 1.0 as 1, which Python would read as an integer and print as "1",
    // so a number under "$f" is made a float again and prints as "1.0". The texts "nan" and "inf"
    // under the same tag are left as they are.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral(
                      "import json,sys\n"
                      "def canon(v):\n"
                      "    if isinstance(v, dict):\n"
                      "        if len(v) == 1 and isinstance(v.get('$f'), (int, float)):\n"
                      "            return {'$f': float(v['$f'])}\n"
                      "        if '$set' in v and len(v) == 1:\n"
                      "            return {'$set': sorted((canon(x) for x in v['$set']), "
                      "key=json.dumps)}\n"
                      "        return {k: canon(x) for k, x in v.items()}\n"
                      "    if isinstance(v, list):\n"
                      "        return [canon(x) for x in v]\n"
                      "    return v\n"
                      "print(json.dumps(canon(json.load(sys.stdin)), sort_keys=True), end='')\n")});
    // QJsonDocument takes only an object or an array at the top, so the value is wrapped in an
    // array and the wrapping cut off again: one character for "[", two for "]" and the newline.
    // This fits the indented form only; the compact one has no final newline.
    python.write(QJsonDocument(QJsonArray{wire}).toJson().mid(1).chopped(2));
    python.closeWriteChannel();
    python.waitForFinished(60000);
    // If Python fails, this text is empty. No verdict is ever empty, so the case is reported as a
    // difference.
    return QString::fromUtf8(python.readAllStandardOutput());
}

} // namespace

// The slots share no state, so each can run alone. Only the comparison of the literals needs
// Python on the machine.
class TestModelConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void typed_fields_round_trip_and_unknown_keys_stay() {
        const QJsonObject in = obj(R"J({
            "model_name": "Churn", "model_desc": "d", "target": "is_churn",
            "re_sample_size": 5000, "problem_type": "CLASSIFICATION", "limit_to_models": "lr, rf",
            "use_gpu": true, "explain": false, "sensitive_features": "age",
            "feature_selection_percent": 95, "time_feature": null, "num_clusters": 4,
            "user_name": "ann", "log_exp_name": "Churn (ann)",
            "setup_params": {"fold": 5, "ratio": {"$f": 1.0}, "pair": {"$tuple": [1, "a"]}},
            "log_experiment_service_key": "svc-2",
            "summary": "10:00 - Reading data", "state": "RUNNING", "percent_complete": 10,
            "score": 0.875, "final_model": "rf", "input_columns": ["a", "b"], "model_id": 7,
            "future_key": {"nested": [1, 2]}})J");
        const auto conf = ModelConfig::from_json(in);
        QCOMPARE(conf->model_name, QStringLiteral("Churn"));
        QCOMPARE(conf->target, std::optional<QString>(QStringLiteral("is_churn")));
        QCOMPARE(conf->re_sample_size, std::optional<qint64>(5000));
        QVERIFY(conf->use_gpu && !conf->explain);
        QCOMPARE(conf->feature_selection_percent, std::optional<int>(95));
        // A JSON null reads as a field that is not set, the same as a missing key.
        QVERIFY(!conf->time_feature);
        // Both numbers are whole, and only the "$f" tag makes the second one a double. Losing it
        // would turn a float parameter into an integer one.
        QCOMPARE(conf->setup_params->value("fold").typeId(), QMetaType::LongLong);
        QCOMPARE(conf->setup_params->value("ratio").typeId(), QMetaType::Double);
        QCOMPARE(conf->score, std::optional<double>(0.875));
        QCOMPARE(conf->input_columns, QStringList({"a", "b"}));
        // Also proves that each other key of the sample, the null one included, was taken by a
        // typed field; a key the class does not know would appear here.
        QCOMPARE(conf->extra.keys(), QStringList{"future_key"});
        // Written again, nothing is lost and 1.0 stays a float.
        const auto again = ModelConfig::model_validate_json(conf->model_dump_json());
        QCOMPARE(again->to_json(), conf->to_json());
        QCOMPARE(again->to_json().value("setup_params").toObject().value("ratio"),
                 QJsonValue(QJsonObject{{"$f", 1.0}}));
        // Compared with the original input and not with `conf`, so the nested value must have come
        // through both readings unchanged.
        QCOMPARE(again->extra.value("future_key"), in.value("future_key"));
        // The readable text must not show the service key; the sample sets one so that there is
        // something to look for.
        QVERIFY(!conf->to_text().contains(QLatin1String("svc-2")));
    }

    void wrong_kinds_are_refused_data() {
        QTest::addColumn<QString>("json");
        QTest::newRow("not an object") << "[1]";
        QTest::newRow("name a number") << R"({"model_name": 1})";
        QTest::newRow("score a text") << R"({"score": "high"})";
        // 9.5 is a number, so checking the JSON kind is not enough here: a fraction has to be
        // refused and not cut to 9.
        QTest::newRow("percent a fraction") << R"({"feature_selection_percent": 9.5})";
        // The list itself is of the right kind; its member is what has to be refused.
        QTest::newRow("columns not texts") << R"({"input_columns": [1]})";
        QTest::newRow("params a list") << R"({"tune_params": [1]})";
        QTest::newRow("gpu a text") << R"({"use_gpu": "yes"})";
    }
    void wrong_kinds_are_refused() {
        QFETCH(QString, json);
        // The macro wants this exception type or one derived from it, so a failure of another kind
        // does not pass as a refusal.
        QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError, ModelConfig::model_validate_json(json));
    }

    void model_types_by_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind"); // -1: refused
        QTest::newRow("name") << "TIME_SERIES" << int(ModelType::TIME_SERIES);
        // The blank stands for the underscore of the name.
        QTest::newRow("words") << "time series" << int(ModelType::TIME_SERIES);
        QTest::newRow("any case") << "Classification" << int(ModelType::CLASSIFICATION);
        QTest::newRow("blanks around") << "  regression " << int(ModelType::REGRESSION);
        // Together with the next row this shows two texts for one kind, with and without the
        // second word.
        QTest::newRow("detection") << "Anomaly Detection" << int(ModelType::ANOMALY);
        QTest::newRow("short") << "anomaly" << int(ModelType::ANOMALY);
        QTest::newRow("clustering") << "CLUSTERING" << int(ModelType::CLUSTERING);
        // An empty text is refused and does not fall back to a default kind.
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("other") << "ranking" << -1;
    }
    void model_types_by_text() {
        QFETCH(QString, text);
        QFETCH(int, kind);
        if (kind < 0) {
            QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError, ModelType::get_from_str(text));
            // Without this return the same text would be read again below, and its exception would
            // leave the slot.
            return;
        }
        const ModelType t = ModelType::get_from_str(text);
        QCOMPARE(int(t), kind);
        // The text form is the name, which reads back as the same kind.
        QCOMPARE(int(ModelType::get_from_str(t.name())), kind);
    }

    // Each text read by our reader and by Python's: both accept it as the same dictionary, or
    // both refuse it.
    void literals_read_as_python_reads_them() {
        // No expected result is written beside the texts, as Python supplies it at run time; a new
        // case needs only its text. Many come in near pairs that fall on different sides: 1+2j is
        // a complex literal, but 1 + 2 is a sum and 2j + 1 has its parts the wrong way round.
        // Blanks before the dictionary are accepted on the first line, but after a newline they
        // count as an indent and are refused.
        const QStringList texts = {
            "{}",
            "{ \"fold\": 5 }",
            "{'fold': 5, 'x': 'a'}",
            "  \t{'a': 1}",
            "{\n  \"setting1\": \"value1\",\n  \"setting2\": 123\n}",
            "{'a': {'b': [1.5, 2.25, -3e2]}}",
            "{'t': (1, 'x'), 'one': (1,), 'none': ()}",
            "{'s': {1, 2, 3}}",
            "{'c': 1+2j, 'd': -1.5-0.5j, 'e': 3j}",
            "{'big': 123456789012345678901234567890}",
            "{'n': -9223372036854775808, 'm': 9223372036854775807}",
            "{'h': 0x1F, 'o': 0o17, 'b': 0b101, 'u': 1_000}",
            "{'f': 1., 'g': .5, 'h': 1e-3, 'i': 1E5, 'inf': 1e999}",
            "{1: 'a', (1, 2): 'b', None: 0}",
            "{'$f': 1}",
            "{'k': True, 'l': False, 'm': None}",
            "{'a': 1, 'a': 2}",
            "{'s': 'it\\'s', 'r': r'\\d+', 'e': '\\n\\t\\x41\\u00e9', 'cat': 'a' 'b'}",
            "{'tri': '''x\ny'''}",
            "{'a': 1,}",
            "{'a': 1} # note",
            "{'a': [1, 2,],}",
            "",
            "   ",
            "[1, 2]",
            "5",
            "{'a': foo}",
            "fold = 5",
            "{'a': print('x')}",
            "{'a': __import__('os').system('true')}",
            "{'a': 1 + 2}",
            "{'a': --1}",
            "{'a': 2j + 1}",
            "{[1]: 2}",
            "{'a': {[1], 2}}",
            "{'a': b'x'}",
            "{'a': f'x'}",
            "{'a': 007}",
            "{'a': 1}}",
            "{'a' 1}",
            "{'a': set()}",
            "{**{'a': 1}}",
            "{'a': 1} {'b': 2}",
            "{'a': set( )}",
            "{'a': set([1])}",
            "{'a': frozenset()}",
            "{'a': 'unterminated}",
            "{'a': 1_}",
            "{'a': 0x}",
            "{'a': (1)}",
            "\n  {'a': 1}",
            "# c\n  {'a': 1}",
            "\n\n{'a': 1}",
            "{'a': 1}\n  # c",
            "{'a': 1}\n  ",
            "{'a': 1}\n  \n",
            "\t{'a': 1}",
            "{'a': \\\n 1}",
            "\\\n  {'a': 1}",
            "\\\n{'a': 1}",
            "{'a': 1} \\\n",
            "{'a': 1}#c",
            " \n {'a': 1}",
            "{'a': '\\x4g'}",
            "{'a': '\\x 4'}",
            "{'a': '\\U0001F600'}",
            "((({'a': 1})))",
            "{'a': 1}, {'b': 2}",
        };
        // Nesting up to the parser's limit and one past it.
        QStringList all = texts;
        // The outer brace counts as a level too: 199 brackets make 200 levels, 200 make 201. The
        // deeper case must stay last, because the check on the last verdict below refers to it.
        for (const int n : {199, 200})
            all << QStringLiteral("{'a': ") + QString(n, QLatin1Char('[')) +
                       QString(n, QLatin1Char(']')) + QLatin1Char('}');
        const QStringList expected = python_verdicts(all);
        // Stops here if Python gave nothing, before at() would be asked for an index that does not
        // exist.
        QCOMPARE(expected.size(), all.size());
        // Makes sure that the deepest case really lies past Python's limit; otherwise both nesting
        // cases would test the same side.
        QCOMPARE(expected.at(expected.size() - 1), QStringLiteral("error"));
        // Differences are collected, so one run shows them all. Each text our reader accepts
        // starts a Python process of its own, which makes this the slow part.
        QStringList differ;
        for (qsizetype i = 0; i < all.size(); ++i) {
            const QString ours = our_verdict(all[i]);
            if (ours != expected[i])
                differ << QStringLiteral("%1: ours %2, Python %3")
                              .arg(all[i].left(80), ours, expected[i].left(80));
        }
        QVERIFY2(differ.isEmpty(), qPrintable(differ.join(QLatin1Char('\n'))));
        // The cases hold both verdicts, so neither side passes by refusing everything.
        QVERIFY(expected.contains(QStringLiteral("error")));
        QVERIFY(expected.count(QStringLiteral("error")) < expected.size());
    }

    // Nothing in a text runs: a call is refused before anything could call it.
    void a_call_is_refused_unrun() {
        const QString marker = QDir::temp().filePath(QStringLiteral("qvn_literal_marker"));
        // A file left by an earlier run would look as if the call had been made.
        QFile::remove(marker);
        // Opening with 'w' creates the file at once, so its existence alone would show that the
        // text had been executed.
        const QString text = QStringLiteral("{'a': open('%1', 'w')}").arg(marker);
        QVERIFY(!quorvancore::read_params_literal(text));
        QVERIFY(!QFile::exists(marker));
    }

    void deep_nesting_is_refused_not_crashing() {
        // The brackets are balanced, so the depth is the only reason to refuse. A reader that
        // recursed without a limit could run out of stack here, which would end the whole test
        // program and not just fail a check.
        const QString deep = QString(5000, QLatin1Char('[')) + QString(5000, QLatin1Char(']'));
        QVERIFY(
            !quorvancore::read_params_literal(QStringLiteral("{'a': ") + deep + QLatin1Char('}')));
    }
};

// As in any source file that declares a Q_OBJECT class, the moc include has to follow the class
// and carry the file's name.
QVN_TEST_CORE_MAIN(TestModelConfig)
#include "test_model_config.moc"
