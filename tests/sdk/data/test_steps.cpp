// SPDX-License-Identifier: GPL-3.0-or-later
// Step types and keys, the step-dict codec, friendly names, step files and worker-only tests.
#include "support/qvn_test_core.h"

#include "sdk/data/steps.h"
#include "sdk/ws/wsm.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>

using namespace quorvancore;

namespace {

// Builds a new Step on each call and moves the parameters in, so a test can set `run_on_node` or
// `held` on one step without touching another. Those two marks are members of Step and not
// parameters, which is why tests set them after the call.
StepPtr step(StepType t, StepParams p) {
    return std::make_shared<Step>(t, std::move(p));
}

// What a step dict looks like after a trip through JSON text, as in files and on the wire.
QVariantMap through_json(const QVariantMap& d) {
    // JSON text has one number type and no NaN or infinity (Qt writes those as null), and it knows
    // nothing of Cell or connection objects. Whatever a step must keep beyond that has to be
    // spelled out by `to_dict` in plain JSON values. Comparing without this trip would let a codec
    // pass that merely hands the same QVariants back.
    QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(d)).toJson();
    return QJsonDocument::fromJson(text).object().toVariantMap();
}

} // namespace

// Qt Test runs the private slots as tests and pairs each `x_data` slot with `x`, calling `x` once
// per row. A new test therefore has to be declared here as well as defined. The class has Q_OBJECT
// inside a .cpp file, so the moc output must be included at the end of the file.
class TestSteps : public QObject {
    Q_OBJECT

private slots:
    void names_round_trip();
    void dict_round_trip_data();
    void dict_round_trip();
    void in_memory_frames_travel_by_name();
    void secrets_stay_out_of_dicts();
    void bad_dicts_throw_data();
    void bad_dicts_throw();
    void code_is_base64_of_utf8();
    void friendly_names_data();
    void friendly_names();
    void params_keep_insertion_order();
    void step_files_data();
    void step_files();
    void worker_only_steps_data();
    void worker_only_steps();
    void outside_steps_data();
    void outside_steps();
    void held_mark_travels();
    void aggregations_keep_the_users_order();
};

// Walks the full tables, so a type or parameter added later is covered without a change here. A
// name that two entries shared would fail, because `from_str` can return only one of them.
void TestSteps::names_round_trip() {
    for (StepType t : StepType::all())
        QCOMPARE(StepType::from_str(t.name()).value(), t);
    for (StepParam p : StepParam::all())
        QCOMPARE(StepParam::from_str(p.name()).value(), p);
    // The loops above would still pass if a name changed, since both directions would change
    // together. This literal pins one name, which is also the text stored in step dicts.
    QCOMPARE(StepType(StepType::NODE_HANDLE_MISSING_INFER).name(),
             QStringLiteral("NODE_HANDLE_MISSING_INFER"));
    // The type is named SORT; the lookup does not accept it in lower case.
    QVERIFY(!StepType::from_str(u"sort"));
    QVERIFY(StepType::is_load_step(StepType::LOAD));
    QVERIFY(!StepType::is_load_step(StepType::SAVE));
}

// Most rows hold a value that a naive trip through JSON would change or drop. The steps need not
// be runnable: some leave out parameters, since only the codec is under test.
void TestSteps::dict_round_trip_data() {
    QTest::addColumn<StepPtr>("original");
    QTest::newRow("sort") << step(StepType::SORT,
                                  {{StepParam::COLUMN_LIST, QStringList{"a", "b"}},
                                   {StepParam::ASCENDING_LIST, QVariantList{true, false}}});
    // As bare JSON numbers, 1.0 and 1 mean the same, so the dict has to record which one was a
    // double. The type check in `dict_round_trip` is what this row is for.
    QTest::newRow("int and double stay apart")
        << step(StepType::UPDATE_VALUES, {{StepParam::COLUMN_NAME, "p"},
                                          {StepParam::OLD_VALUE, 1.0},
                                          {StepParam::NEW_VALUE, qint64(1)}});
    // The key is present and its value is an invalid QVariant, which the friendly name shows as
    // "blank". It must come back as a present key, not as a parameter that was left out.
    QTest::newRow("missing old value")
        << step(StepType::UPDATE_VALUES, {{StepParam::COLUMN_NAME, "p"},
                                          {StepParam::OLD_VALUE, QVariant()},
                                          {StepParam::NEW_VALUE, "x"}});
    // NaN is unequal to itself as a plain double, so this row passes only if the comparison of
    // `step_params` counts two NaNs as equal.
    QTest::newRow("nan and infinity")
        << step(StepType::UPDATE_VALUES,
                {{StepParam::OLD_VALUE, std::nan("")}, {StepParam::NEW_VALUE, -INFINITY}});
    // The nanosecond count ends in 1 on purpose. At about 1.6e18 neighbouring doubles are 256
    // apart, so a count that went through a JSON double would lose that last digit.
    QTest::newRow("date-time cell")
        << step(StepType::UPDATE_VALUES,
                {{StepParam::OLD_VALUE,
                  QVariant::fromValue(Cell::from_datetime_ns(1614816000000000001LL, "UTC"))}});
    // The codec marks special values with keys that start with a dollar sign, such as
    // `$conn_conf`. A user's column may be named like that too, and the map must then come back as
    // ordinary data instead of being read as a tag.
    QTest::newRow("map with tag-like keys")
        << step(StepType::RENAME_COLUMNS,
                {{StepParam::COLUMNS_DICT, QVariantMap{{"$f", "f"}, {"a", "b"}}}});
    QTest::newRow("aggregations") << step(
        StepType::GROUP_BY,
        {{StepParam::COLUMN_LIST, QStringList{"k"}},
         {StepParam::GROUP_BY_AGG_DICT, QVariantMap{{"v", QStringList{"sum", "mean"}}}}});
    QTest::newRow("load with engine")
        << step(StepType::LOAD,
                {{StepParam::CONN_CONF,
                  QVariant::fromValue<ConnConfPtr>(
                      std::make_shared<LocalFileConnConf>("/data/a.csv", "TOP", 500))},
                 {StepParam::NODE_ENG_CONF, QVariant::fromValue(std::make_shared<EngConf>(
                                                EngConf{QVNEng::DASK, 1000, true, true}))}});
    QTest::newRow("model config") << step(
        StepType::NODE_MODEL_BUILD,
        {{StepParam::MODEL_CONF,
          QVariant::fromValue(ModelConfigDict{{{"model_name", "m1"}, {"re_sample_size", 100}}})}});
    StepPtr on_node =
        step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "polynomial"},
                                        {StepParam::COLUMN_LIST, QStringList{}},
                                        {StepParam::HANDLE_MISSING_CUSTOM_VALUE, QVariant()}});
    // The mark sits beside the parameters, so the dict has to carry it separately from
    // `step_params`.
    on_node->run_on_node = true;
    QTest::newRow("run on node") << on_node;
}

// Encodes without secrets or frame references, goes through JSON text, decodes and compares. Rows
// must therefore not hold a token, a password or an in-memory frame.
void TestSteps::dict_round_trip() {
    QFETCH(StepPtr, original);
    StepPtr back = Step::from_dict(through_json(original->to_dict()));
    QCOMPARE(back->step_type, original->step_type);
    QCOMPARE(back->run_on_node, original->run_on_node);
    // `from_dict` builds new connection and engine objects, so this comparison has to go by their
    // contents and not by pointer.
    QVERIFY(back->step_params == original->step_params);
    for (StepParam k : original->step_params.keys()) {
        const QVariant a = original->step_params.value(k), b = back->step_params.value(k);
        // QVariant converts between numeric types when it compares, so 1.0 and qint64 1 can count
        // as equal above. The type ids tell them apart; other types are left to the equality
        // check.
        if (a.typeId() == QMetaType::Double || a.typeId() == QMetaType::LongLong)
            QCOMPARE(b.typeId(), a.typeId());
    }
    QCOMPARE(back->get_friendly_name(), original->get_friendly_name());
}

// With a FrameRefs, `to_dict` puts the frame in `refs` and leaves only a reference in the dict.
// `from_dict` needs the same `refs` to find it again, so the two have to travel together.
void TestSteps::in_memory_frames_travel_by_name() {
    auto df = std::make_shared<const DataFrame>(QList<ColumnPtr>{Column::make_int("k", {1, 2})});
    auto conf = std::make_shared<InMemoryConnConf>(QStringLiteral("right-ws"), df);
    StepPtr join =
        step(StepType::JOIN, {{StepParam::CONN_CONF, QVariant::fromValue<ConnConfPtr>(conf)},
                              {StepParam::RIGHT_WS_NAME, "Sheet 2"},
                              {StepParam::JOIN_TECHNIQUE, "left"}});
    FrameRefs refs;
    // The first argument decides whether secrets are included, as `secrets_stay_out_of_dicts`
    // shows; `false` leaves them out.
    QVariantMap d = through_json(join->to_dict(false, &refs));
    QCOMPARE(refs.frames.size(), 1);
    // The frame's only column is called k, so its quoted name in the JSON would show that the
    // frame had been written inline.
    QVERIFY(!QJsonDocument(QJsonObject::fromVariantMap(d))
                 .toJson()
                 .contains("\"k\"")); // no data inline
    StepPtr back = Step::from_dict(d, &refs);
    auto* mem =
        back->step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>()->as<InMemoryConnConf>();
    QVERIFY(mem);
    // Compares pointers: the decoded step must share the very same frame, not hold an equal copy.
    QCOMPARE(mem->df, df);
    QCOMPARE(mem->ws_uuid, QStringLiteral("right-ws"));
    QCOMPARE(back->get_friendly_name(), QStringLiteral("Join with Sheet 2 (left)"));
}

// Covers a secret held directly as a parameter and one nested in a connection object. Both steps
// use the default `to_dict()`, so leaving secrets out is the default and including them must be
// asked for.
void TestSteps::secrets_stay_out_of_dicts() {
    StepPtr s =
        step(StepType::PREDICT_API, {{StepParam::PREDICT_API_URL, "https://models.example/predict"},
                                     {StepParam::PREDICT_API_TOKEN, "tok-123-secret"},
                                     {StepParam::PREDICT_API_BATCH_SIZE, qint64(100)}});
    auto s3 = std::make_shared<S3ConnConf>(S3ConnConf::Init{
        .aws_access_key_id = "AKIA", .aws_secret_access_key = "s3cr3t", .s3_bucket = "b"});
    StepPtr save =
        step(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue<ConnConfPtr>(s3)}});
    for (const StepPtr& st : {s, save}) {
        // Searching the finished text finds a secret at any depth and under any key.
        const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(st->to_dict())).toJson();
        QVERIFY(!text.contains("tok-123-secret"));
        QVERIFY(!text.contains("s3cr3t"));
        QVERIFY(!st->get_friendly_name().contains(QLatin1String("secret")));
    }
    // The worker wire carries them.
    QVERIFY(QJsonDocument(QJsonObject::fromVariantMap(s->to_dict(true)))
                .toJson()
                .contains("tok-123-secret"));
    // After a trip through an ordinary dict the token reads as an invalid QVariant, so whoever
    // loads such a step has to supply the token again before using it.
    QVERIFY(
        !Step::from_dict(s->to_dict())->step_params.value(StepParam::PREDICT_API_TOKEN).isValid());
}

// Each dict is well formed except for the one thing its row names, so the throw can be put down to
// that. The last row puts the fault two levels down, inside a tagged value, to show that nested
// errors reach the caller too.
void TestSteps::bad_dicts_throw_data() {
    QTest::addColumn<QVariantMap>("dict");
    QTest::newRow("unknown type") << QVariantMap{{"step_type", "FOO"},
                                                 {"step_params", QVariantMap{}}};
    QTest::newRow("unknown key") << QVariantMap{{"step_type", "SORT"},
                                                {"step_params", QVariantMap{{"NOPE", 1}}}};
    QTest::newRow("unknown connection kind") << QVariantMap{
        {"step_type", "LOAD"},
        {"step_params",
         QVariantMap{
             {"CONN_CONF", QVariantMap{{"$conn_conf", QVariantMap{{"conn_type", "FTP"}}}}}}}};
}

// The exception type is part of the contract: anything other than ValueError is not caught here
// and does not count as a pass.
void TestSteps::bad_dicts_throw() {
    QFETCH(QVariantMap, dict);
    bool threw = false;
    try {
        Step::from_dict(dict);
    } catch (const ValueError&) {
        threw = true;
    }
    QVERIFY(threw);
}

// The text mixes characters of different UTF-8 length: ü and ß take two bytes each, → and ✓ three.
// The last two do not exist in Latin-1, so encoding by way of Latin-1 would lose them.
void TestSteps::code_is_base64_of_utf8() {
    const QString code = QStringLiteral("def f(df):\n    return df.assign(ü='ß→✓')\n");
    const QString enc = Step::encode_code(code);
    // A round trip alone would accept any reversible encoding. This fixes the stored form to Qt's
    // default base64 alphabet with padding.
    QCOMPARE(enc, QString::fromLatin1(code.toUtf8().toBase64()));
    QCOMPARE(Step::decode_code(enc), code);
    bool threw = false;
    try {
        // Qt's default base64 decoding skips characters outside the alphabet, here the space and
        // the exclamation mark, and returns bytes anyway. `decode_code` must report such input
        // instead of returning wrong code.
        Step::decode_code(QStringLiteral("not base64!"));
    } catch (const ValueError&) {
        threw = true;
    }
    QVERIFY(threw);
}

// The expected strings are exact, arrows and spacing included, so a change of wording in
// `get_friendly_name` has to be made here as well.
void TestSteps::friendly_names_data() {
    QTest::addColumn<StepPtr>("s");
    QTest::addColumn<QString>("name");
    // Directions are matched to columns by position: a takes true and gets ↑, b takes false and
    // gets ↓.
    QTest::newRow("sort") << step(StepType::SORT,
                                  {{StepParam::COLUMN_LIST, QStringList{"a", "b"}},
                                   {StepParam::ASCENDING_LIST, QVariantList{true, false}}})
                          << "Sort by a ↑, b ↓";
    QTest::newRow("filter") << step(StepType::RUN_FILTER,
                                    {{StepParam::FILTER_EXPRESSION, "col[a] > 3"}})
                            << "Filter: col[a] > 3";
    // The name comes from the last part of the path: the folder prefix and the .py ending go, and
    // the underscore becomes a space.
    QTest::newRow("snippet") << step(StepType::RUN_CODE,
                                     {{StepParam::SNIPPET_PATH, "system:clean/Remove_outliers.py"}})
                             << "Snippet: Remove outliers";
    QTest::newRow("load") << step(StepType::LOAD,
                                  {{StepParam::CONN_CONF,
                                    QVariant::fromValue<ConnConfPtr>(
                                        std::make_shared<LocalFileConnConf>("/x/sales.csv"))}})
                          << "Load sales.csv";
    // A number stands where a list belongs and the directions are missing. The number is shown as
    // a single column, and a missing direction reads as ascending.
    QTest::newRow("broken params never throw")
        << step(StepType::SORT, {{StepParam::COLUMN_LIST, 5}}) << "Sort by 5 ↑";
    QTest::newRow("missing value")
        << step(StepType::UPDATE_VALUES, {{StepParam::COLUMN_NAME, "c"},
                                          {StepParam::OLD_VALUE, QVariant()},
                                          {StepParam::NEW_VALUE, 2.5}})
        << "Update values in c: blank → 2.5";
    QTest::newRow("renames in their order")
        << step(StepType::RENAME_COLUMNS,
                {{StepParam::COLUMNS_DICT, QVariantMap{{"a", "x"}, {"b", "y"}}}})
        << "Rename columns a → x, b → y";
    // An empty column list means every column, not none.
    QTest::newRow("missing values in every column")
        << step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "average"},
                                           {StepParam::COLUMN_LIST, QStringList{}}})
        << "Handle missing values (average): all columns";
    QTest::newRow("missing values inferred")
        << step(StepType::NODE_HANDLE_MISSING_INFER,
                {{StepParam::COLUMN_LIST, QStringList{"p", "q"}}})
        << "Handle missing values (infer): p, q";
    QTest::newRow("code without a snippet")
        << step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, "eA=="}}) << "Custom code";
    QTest::newRow("model build with its name")
        << step(StepType::NODE_MODEL_BUILD,
                {{StepParam::MODEL_CONF,
                  QVariant::fromValue(ModelConfigDict{{{QStringLiteral("model_name"), "churn"}}})}})
        << "Build model churn";
    QTest::newRow("model build without a name")
        << step(StepType::NODE_MODEL_BUILD, {{StepParam::MODEL_CONF, QVariant()}}) << "Build model";
    // No output column is given, so the name falls back to "prediction". The token is set to show
    // that it does not get into the name.
    QTest::newRow("model service without a column name")
        << step(StepType::PREDICT_API, {{StepParam::PREDICT_API_TOKEN, "secret-token"}})
        << "Predict with model service into prediction";
    QTest::newRow("time sample") << step(StepType::TIME_SAMPLE,
                                         {{StepParam::TIME_SAMPLE_DATE_COL, "d"},
                                          {StepParam::TIME_SAMPLE_SUMMARY_COL, "v"},
                                          {StepParam::TIME_SAMPLE_AGG_METHOD, "sum"},
                                          {StepParam::TIME_SAMPLE_FREQUENCY, "W"}})
                                 << "Time sample d by W (sum of v)";
    // With no connection at all, the word "data" takes the place of the target.
    QTest::newRow("save without a target") << step(StepType::SAVE, {}) << "Save to data";
}

void TestSteps::friendly_names() {
    QFETCH(StepPtr, s);
    QFETCH(QString, name);
    QCOMPARE(s->get_friendly_name(), name);
}

// StepParams is compared by its key sequence here, because a map that sorted its keys would pass
// every lookup and still lose the order.
void TestSteps::params_keep_insertion_order() {
    StepParams p{{StepParam::NEW_COLUMN_NAME, "x"}, {StepParam::COLUMN_LIST, QStringList{}}};
    // A key that is not there yet is added at the end, so the order is now NEW_COLUMN_NAME,
    // COLUMN_LIST, CONN_CONF.
    p[StepParam::CONN_CONF] = 1;
    p[StepParam::NEW_COLUMN_NAME] = "y"; // reassigning keeps its place
    QCOMPARE(p.keys(), (QList<StepParam>{StepParam::NEW_COLUMN_NAME, StepParam::COLUMN_LIST,
                                         StepParam::CONN_CONF}));
    p.remove(StepParam::COLUMN_LIST);
    QVERIFY(!p.contains(StepParam::COLUMN_LIST));
    QCOMPARE(p.value(StepParam::NEW_COLUMN_NAME).toString(), QStringLiteral("y"));
    // Clones do not share connection objects.
    StepPtr s =
        step(StepType::LOAD,
             {{StepParam::CONN_CONF,
               QVariant::fromValue<ConnConfPtr>(std::make_shared<LocalFileConnConf>("/a.csv"))}});
    StepPtr c = s->clone();
    // Writes through the pointer held by the clone. If `clone` copied only the shared pointer,
    // this would change the original step's path to /b.csv as well.
    c->step_params.value(StepParam::CONN_CONF)
        .value<ConnConfPtr>()
        ->as<LocalFileConnConf>()
        ->file_path = "/b.csv";
    QCOMPARE(s->step_params.value(StepParam::CONN_CONF)
                 .value<ConnConfPtr>()
                 ->as<LocalFileConnConf>()
                 ->file_path,
             QStringLiteral("/a.csv"));
}

// `problems` is the whole message text: one entry per refused line, joined by newlines with none
// at the end, and empty when all went well.
void TestSteps::step_files_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QString>("problems");
    // Also covers a line ending in CR LF and a last line without a newline.
    QTest::newRow("good lines, comments and blanks")
        << "# quorvan data-prep commands 1\n\nSORT {\"COLUMN_LIST\": [\"a\"], \"ASCENDING_LIST\": "
           "[true]}\r\n"
           "DELETE_COLUMNS {\"COLUMN_LIST\": [\"b\"]}"
        << QStringList{"SORT", "DELETE_COLUMNS"} << "";
    QTest::newRow("code is refused")
        << "SORT {\"COLUMN_LIST\": [\"a\"], \"ASCENDING_LIST\": [true]}\n#\n\nRUN_CODE "
           "{\"CODE_BLOCK\": \"aW1wb3J0IG9z\"}"
        << QStringList{"SORT"} << "Line 4: RUN_CODE steps are not allowed in step files";
    // Parsing goes on after a bad line, so one pass reports all four. `LOAD {}` is reported as not
    // allowed, with no word about its empty parameters.
    QTest::newRow("unknown, missing, not JSON")
        << "FOO {}\nRENAME_COLUMN {\"FROM_COLUMN_NAME\": \"a\"}\nSORT {nope\nLOAD {}"
        << QStringList{}
        << "Line 1: unknown step type FOO\nLine 2: missing parameter TO_COLUMN_NAME\nLine 3: not "
           "valid JSON\n"
           "Line 4: LOAD steps are not allowed in step files";
}

// Steps and problems come back together, so a caller that wants all or nothing has to look at
// `errors_and_warnings` and not just at whether there are steps.
void TestSteps::step_files() {
    QFETCH(QString, content);
    QFETCH(QStringList, types);
    QFETCH(QString, problems);
    DpCommands cmds = WorksheetManager::process_dp_commands(content);
    QStringList got;
    for (const StepPtr& s : cmds.steps)
        got << s->step_type.name();
    QCOMPARE(got, types);
    QCOMPARE(cmds.errors_and_warnings, problems);
}

// Covers the separate grounds for needing a worker: the step type, a technique parameter, the kind
// of connection, and the mark on the step itself.
void TestSteps::worker_only_steps_data() {
    QTest::addColumn<StepPtr>("s");
    QTest::addColumn<bool>("node_only");
    QTest::newRow("sort") << step(StepType::SORT, {}) << false;
    QTest::newRow("predict on worker") << step(StepType::NODE_PREDICT, {}) << true;
    QTest::newRow("infer missing") << step(StepType::NODE_HANDLE_MISSING_INFER, {}) << true;
    // The same step type gives both answers, here and in the next row, so the check has to read
    // the technique and not only the type.
    QTest::newRow("polynomial") << step(StepType::HANDLE_MISSING,
                                        {{StepParam::HANDLE_MISSING_TECHNIQUE, "polynomial"}})
                                << true;
    QTest::newRow("average") << step(StepType::HANDLE_MISSING,
                                     {{StepParam::HANDLE_MISSING_TECHNIQUE, "average"}})
                             << false;
    QTest::newRow("join with worker file")
        << step(StepType::JOIN, {{StepParam::CONN_CONF,
                                  QVariant::fromValue<ConnConfPtr>(
                                      std::make_shared<WorkerFileConnConf>("/home/ubuntu/r.csv"))}})
        << true;
    // Calling a model service does not need a worker, although `outside_steps` counts it as
    // reaching outside. The two checks answer different questions and must not be merged.
    QTest::newRow("model service alone") << step(StepType::PREDICT_API, {}) << false;
    StepPtr flagged = step(StepType::SORT, {});
    flagged->run_on_node = true;
    QTest::newRow("flagged") << flagged << true;
}

void TestSteps::worker_only_steps() {
    QFETCH(StepPtr, s);
    QFETCH(bool, node_only);
    WorksheetManager wsm;
    QCOMPARE(wsm.has_node_only_step({s}), node_only);
    // With this option on, even a plain sort counts as a worker step. The first check has to run
    // before it is set, or the rows that expect false would fail.
    wsm.ws()->sample_options->run_steps_only_on_cloud = true;
    QVERIFY(wsm.has_node_only_step({s}));
}

void TestSteps::outside_steps_data() {
    QTest::addColumn<StepPtr>("s");
    QTest::addColumn<bool>("outside");
    // Taking a ConnConfPtr converts the derived pointer to the base type before it is stored. A
    // QVariant remembers the exact type it was given, so storing a pointer to LocalFileConnConf
    // would leave `value<ConnConfPtr>()` with nothing to find.
    auto conf = [](ConnConfPtr c) { return QVariant::fromValue(c); };
    // Loading from a file does not count as reaching outside, while saving to the same path in the
    // next row does.
    QTest::newRow("load") << step(StepType::LOAD,
                                  {{StepParam::CONN_CONF,
                                    conf(std::make_shared<LocalFileConnConf>("/tmp/a.csv"))}})
                          << false;
    QTest::newRow("save") << step(StepType::SAVE,
                                  {{StepParam::CONN_CONF,
                                    conf(std::make_shared<LocalFileConnConf>("/tmp/a.csv"))}})
                          << true;
    QTest::newRow("join of a file")
        << step(StepType::JOIN,
                {{StepParam::CONN_CONF, conf(std::make_shared<LocalFileConnConf>("/x.csv"))}})
        << true;
    // The frame is already in memory, so this join reads nothing from elsewhere; the same step
    // type with a file connection gives true.
    QTest::newRow("join of a carried frame")
        << step(StepType::JOIN,
                {{StepParam::CONN_CONF,
                  conf(std::make_shared<InMemoryConnConf>("u", DataFrame::empty_frame()))}})
        << false;
    // Rows with empty parameters show that the step type alone settles the answer.
    QTest::newRow("code") << step(StepType::RUN_CODE, {}) << true;
    QTest::newRow("SQL on the worksheet's table") << step(StepType::RUN_SQL, {}) << false;
    QTest::newRow("model service") << step(StepType::PREDICT_API, {}) << true;
    QTest::newRow("worker prediction") << step(StepType::NODE_PREDICT, {}) << true;
    QTest::newRow("model build") << step(StepType::NODE_MODEL_BUILD, {}) << true;
    QTest::newRow("inferred missing values")
        << step(StepType::NODE_HANDLE_MISSING_INFER, {}) << true;
    QTest::newRow("polynomial missing values")
        << step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "polynomial"}})
        << true;
    QTest::newRow("average missing values")
        << step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "average"}})
        << false;
    QTest::newRow("filter") << step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "1"}})
                            << false;
    // A plain sort gives no other reason, so the true here comes from `run_on_node` alone.
    StepPtr on_worker = step(StepType::SORT, {});
    on_worker->run_on_node = true;
    QTest::newRow("any step sent to a Worker") << on_worker << true;
}

void TestSteps::outside_steps() {
    QFETCH(StepPtr, s);
    QFETCH(bool, outside);
    QCOMPARE(s->reaches_outside(), outside);
}

// `held` has to survive both ways of copying a step, the dict and the clone; if either dropped it,
// a held step would turn into an ordinary one.
void TestSteps::held_mark_travels() {
    StepPtr s = step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, Step::encode_code("x = 1")}});
    QVERIFY(!Step::from_dict(through_json(s->to_dict()))->held);
    // The key is written only when the mark is set, and a dict without it reads as not held, so
    // dicts that lack the key stay readable.
    QVERIFY(!s->to_dict().contains(QStringLiteral("held"))); // ordinary dicts stay as they were
    s->held = true;
    QVERIFY(s->clone()->held);
    QVERIFY(Step::from_dict(through_json(s->to_dict()))->held);
}

void TestSteps::aggregations_keep_the_users_order() {
    // zeta comes before alpha on purpose: a QVariantMap sorts its keys, so a codec that went
    // through one would return alpha first.
    const Step::Aggregations given{{"zeta", {"sum"}}, {"alpha", {"max", "count"}}};
    StepPtr g =
        step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QStringList{"k"}},
                                  {StepParam::GROUP_BY_AGG_DICT, Step::aggregations_value(given)}});
    StepPtr back = Step::from_dict(through_json(g->to_dict()));
    QCOMPARE(Step::aggregations_of(back->step_params.value(StepParam::GROUP_BY_AGG_DICT)), given);
    // Step dicts stored before kept a map: they still read, in the map's order.
    QVariantMap old = g->to_dict();
    // `toMap` returns a copy, so the changed parameters have to be put back into `old` below.
    QVariantMap params = old.value("step_params").toMap();
    // The two values differ in form: a list for zeta and a bare string for alpha. The string is
    // read as a list of one, giving {"max"}.
    params["GROUP_BY_AGG_DICT"] = QVariantMap{{"zeta", QVariantList{"sum"}}, {"alpha", "max"}};
    old["step_params"] = params;
    StepPtr old_step = Step::from_dict(through_json(old));
    // Sorted by key, alpha now leads although zeta was written first; a map cannot give back the
    // order the user chose.
    const Step::Aggregations expected{{"alpha", {"max"}}, {"zeta", {"sum"}}};
    QCOMPARE(Step::aggregations_of(old_step->step_params.value(StepParam::GROUP_BY_AGG_DICT)),
             expected);
}

QVN_TEST_CORE_MAIN(TestSteps)
#include "test_steps.moc"
