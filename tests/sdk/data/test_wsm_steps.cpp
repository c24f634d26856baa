// SPDX-License-Identifier: GPL-3.0-or-later
// Every step type the desktop runs, through the worksheet manager's own road: a file loaded
// as a worksheet, one recorded step run, the snapshot the grid reads checked.
#include "support/qvn_test_core.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/step_runner.h"
#include "sdk/ws/wsm.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <future>

using namespace quorvancore;

namespace {

// Runs fn on a thread of its own and blocks until it is done, so the lambdas may capture the
// caller's locals by reference. An exception thrown in fn comes out of get() in the calling test.
// The test thread handles no events while it waits, so fn must not depend on its event loop.
template <class Fn> auto job(Fn fn) {
    return std::async(std::launch::async, fn).get();
}

StepPtr make_step(StepType t, StepParams p) {
    return std::make_shared<Step>(t, std::move(p));
}

// Flattens one column to text such as `1|4|3|2`, so a single compare checks values and row order
// together. In the tables below a missing cell reads as `nan`.
QString column_text(const DataFramePtr& df, const QString& name) {
    const int c = df->column_index(name);
    // An unknown name gives a marker text instead of a bad cell access, so the failed compare
    // shows which column was absent.
    if (c < 0)
        return QStringLiteral("<no column %1>").arg(name);
    QStringList out;
    for (qint64 r = 0; r < df->row_count(); ++r)
        out << df->cell(r, c).text();
    return out.join(QLatin1Char('|'));
}

} // namespace

// The tests share the source file and the temporary directory, while each test, and each row of a
// table, builds its own WorksheetManager. No step can therefore leak from one case into the next.
// The directory and the files exported into it go away with the test object.
class TestWsmSteps : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString source_;

private slots:
    // Qt Test calls this once before the other tests, and they all load the file written here. The
    // four ids are unique, so the id column shows which rows a step kept and in what order. Row 2
    // lacks a price, row 3 lacks a city and row 4 has an apostrophe in its city. Changing a cell
    // here changes expected values throughout the class. The QFile closes as the function ends,
    // which flushes the text before the first load.
    void initTestCase() {
        source_ = dir_.filePath(QStringLiteral("sales.csv"));
        QFile f(source_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("id,price,city,when\n1,10.5,Paris,2021-01-03\n2,,Rome,2021-01-20\n3,3,,2021-02-"
                "11\n4,7.25,it's,2021-03-30\n");
    }

    // A row gives the step, the full column list in order, one column to probe and that column's
    // cells from top to bottom. Cells outside the probe are not compared, so the probe should be
    // the column that best shows the step's effect.
    void step_types_data() {
        QTest::addColumn<StepPtr>("step");
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("values");
        const QString base = QStringLiteral("id,price,city,when");
        // Code blocks, Python and SQL alike, are put into the step in encoded form, never as raw
        // text.
        auto code = [](const char* text) { return Step::encode_code(QString::fromUtf8(text)); };
        // The right-hand table of the join row: keys 2 and 4 match two of the four ids.
        auto right = std::make_shared<const DataFrame>(
            QList<ColumnPtr>{Column::make_int(QStringLiteral("key"), {2, 4}),
                             Column::make_text(QStringLiteral("extra"),
                                               {QStringLiteral("x"), QStringLiteral("y")})});

        // Prices descending are 10.5, 7.25 and 3, which belong to ids 1, 4 and 3. Id 2 has no
        // price and goes last, even in descending order.
        QTest::newRow("sort") << make_step(StepType::SORT,
                                           {{StepParam::COLUMN_LIST, QStringList{"price"}},
                                            {StepParam::ASCENDING_LIST, QVariantList{false}}})
                              << base << "id"
                              << "1|4|3|2";
        // The expression holds a line break on purpose of the case: a filter may span lines. The
        // first condition drops id 3 for its blank city, the second drops id 1.
        QTest::newRow("filter") << make_step(
                                       StepType::RUN_FILTER,
                                       {{StepParam::FILTER_EXPRESSION,
                                         QStringLiteral("col[city] != BLANK and\ncol[id] > 1")}})
                                << base << "id"
                                << "2|4";
        // The formula adds a number to text, so id has to be turned into text on the way. In row 3
        // the blank city makes the whole result missing, not `-3`.
        QTest::newRow("formula") << make_step(
                                        StepType::RUN_FORMULA,
                                        {{StepParam::NEW_COLUMN_NAME, QStringLiteral("label")},
                                         {StepParam::FORMULA_EXPRESSION,
                                          QStringLiteral("UPPER(col[city]) + '-' + col[id]")}})
                                 << base + ",label"
                                 << "label"
                                 << "PARIS-1|ROME-2|nan|IT'S-4";
        QTest::newRow("delete") << make_step(StepType::DELETE_COLUMNS,
                                             {{StepParam::COLUMN_LIST, QStringList{"when"}}})
                                << "id,price,city"
                                << "id"
                                << "1|2|3|4";
        // The renamed column keeps its place between price and when; it is not moved to the end.
        QTest::newRow("rename") << make_step(StepType::RENAME_COLUMN,
                                             {{StepParam::FROM_COLUMN_NAME, QStringLiteral("city")},
                                              {StepParam::TO_COLUMN_NAME, QStringLiteral("town")}})
                                << "id,price,town,when"
                                << "town"
                                << "Paris|Rome|nan|it's";
        QTest::newRow("renames") << make_step(StepType::RENAME_COLUMNS,
                                              {{StepParam::COLUMNS_DICT,
                                                QVariantMap{{"id", "key"}, {"price", "cost"}}}})
                                 << "key,cost,city,when"
                                 << "key"
                                 << "1|2|3|4";
        QTest::newRow("type")
            << make_step(StepType::CHANGE_COLUMN_TYPE,
                         {{StepParam::COLUMN_NAME, QStringLiteral("when")},
                          {StepParam::COLUMN_TYPE, QStringLiteral("Date Time")}})
            << base << "when"
            << "2021-01-03 00:00:00|2021-01-20 00:00:00|2021-02-11 00:00:00|2021-03-30 00:00:00";
        // Each city gets a column named from the prefix, an underscore and the value, apostrophe
        // included. The blank city gets no column, and its row holds 0 in the probed one.
        QTest::newRow("one hot") << make_step(StepType::ONE_HOT,
                                              {{StepParam::COLUMN_NAME, QStringLiteral("city")},
                                               {StepParam::COLUMN_PREFIX, QStringLiteral("c")}})
                                 << base + ",c_Paris,c_Rome,c_it's"
                                 << "c_Rome"
                                 << "0|1|0|0";
        // Paris, Rome and it's are coded 0, 1 and 2. A blank city gets -1 and takes up no code of
        // its own.
        QTest::newRow("categories")
            << make_step(StepType::CATEGORICAL_MAP,
                         {{StepParam::COLUMN_NAME, QStringLiteral("city")},
                          {StepParam::COLUMN_SUFFIX, QStringLiteral("_code")}})
            << base + ",city_code"
            << "city_code"
            << "0|1|-1|2";
        // With -1 as the number of splits, 2021-01-03 yields all three of its parts, and the
        // original column stays in front of them. The second part keeps its leading zero, so it is
        // not turned into a number.
        QTest::newRow("split") << make_step(StepType::SPLIT_COLUMN,
                                            {{StepParam::COLUMN_NAME, QStringLiteral("when")},
                                             {StepParam::SPLIT_USING, QStringLiteral("-")},
                                             {StepParam::NUMBER_OF_SPLITS, -1}})
                               << "id,price,city,when,when_1,when_2,when_3"
                               << "when_2"
                               << "01|01|02|03";
        // The old value travels as a Cell inside the QVariant, while the new one is plain text.
        // The blank city does not match and stays missing.
        QTest::newRow("change value")
            << make_step(StepType::UPDATE_VALUES,
                         {{StepParam::COLUMN_NAME, QStringLiteral("city")},
                          {StepParam::OLD_VALUE,
                           QVariant::fromValue(Cell::from_text(QStringLiteral("Rome")))},
                          {StepParam::NEW_VALUE, QStringLiteral("Roma")}})
            << base << "city"
            << "Paris|Roma|nan|it's";
        // The empty column list here means that all columns count: row 2 goes for its missing
        // price and row 3 for its missing city.
        QTest::newRow("missing")
            << make_step(StepType::HANDLE_MISSING,
                         {{StepParam::HANDLE_MISSING_TECHNIQUE, QStringLiteral("delete")},
                          {StepParam::COLUMN_LIST, QStringList{}},
                          {StepParam::HANDLE_MISSING_CUSTOM_VALUE, QVariant()}})
            << base << "id"
            << "1|4";
        // The result column is named from the source column and the aggregate, `id_sum`. Rows with
        // a blank city form a group of their own, placed last: 1 for Paris, 2 for Rome, 4 for
        // it's, then 3.
        QTest::newRow("group by") << make_step(StepType::GROUP_BY,
                                               {{StepParam::COLUMN_LIST, QStringList{"city"}},
                                                {StepParam::GROUP_BY_AGG_DICT,
                                                 QVariantMap{{"id", QStringList{"sum"}}}}})
                                  << "city,id_sum"
                                  << "id_sum"
                                  << "1|2|4|3";
        // Rows are summed by month: January holds ids 1 and 2, which gives 3, while February and
        // March hold one row each, 3 and 4.
        QTest::newRow("time sample")
            << make_step(StepType::TIME_SAMPLE,
                         {{StepParam::TIME_SAMPLE_DATE_COL, QStringLiteral("when")},
                          {StepParam::TIME_SAMPLE_SUMMARY_COL, QStringLiteral("id")},
                          {StepParam::TIME_SAMPLE_AGG_METHOD, QStringLiteral("sum")},
                          {StepParam::TIME_SAMPLE_FREQUENCY, QStringLiteral("MS")}})
            << "when,id"
            << "id"
            << "3|3|4";
        QTest::newRow("code") << make_step(
                                     StepType::RUN_CODE,
                                     {{StepParam::CODE_BLOCK,
                                       code("def f(df):\n    df['n'] = len(df)\n    return df\n")}})
                              << base + ",n"
                              << "n"
                              << "4|4|4|4";
        // TABLE_NAME is the name by which the query refers to the worksheet's data, so it has to
        // match the one after FROM.
        QTest::newRow("sql") << make_step(StepType::RUN_SQL,
                                          {{StepParam::CODE_BLOCK,
                                            code("SELECT id FROM t WHERE id >= 3")},
                                           {StepParam::TABLE_NAME, QStringLiteral("t")}})
                             << "id"
                             << "id"
                             << "3|4";
        // The connection is stored as ConnConfPtr, the base pointer, because a QVariant remembers
        // the exact type put in and a pointer to the derived class would be a different one. Ids 2
        // and 4 find a key. Both key columns stay, and as no other names clash, the suffix does
        // not appear in the result.
        QTest::newRow("join") << make_step(
                                     StepType::JOIN,
                                     {{StepParam::CONN_CONF, QVariant::fromValue<ConnConfPtr>(
                                                                 std::make_shared<InMemoryConnConf>(
                                                                     QStringLiteral("r"), right))},
                                      {StepParam::RIGHT_WS_UUID, QStringLiteral("r")},
                                      {StepParam::RIGHT_WS_NAME, QStringLiteral("Right")},
                                      {StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("id")},
                                      {StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("key")},
                                      {StepParam::JOIN_TECHNIQUE, QStringLiteral("inner")},
                                      {StepParam::JOIN_SUFFIX_FOR_OVERLAP, QStringLiteral("_r")},
                                      {StepParam::JOIN_SUMMARY_COLUMN, false}})
                              << base + ",key,extra"
                              << "id"
                              << "2|4";
    }
    // Loads and runs through job(), then reads the snapshot from the test thread once the run has
    // ended. Load and step are checked separately, so a failed load is not mistaken for a fault of
    // the step.
    void step_types() {
        QFETCH(StepPtr, step);
        QFETCH(QString, columns);
        QFETCH(QString, probe);
        QFETCH(QString, values);
        auto wsm = std::make_shared<WorksheetManager>();
        const OPResult loaded =
            job([&]() { return wsm->load(std::make_shared<LocalFileConnConf>(source_)); });
        QVERIFY2(loaded.success(), qPrintable(loaded.details));
        const QList<OPResult> results = job([&]() { return wsm->run_step_list({step}); });
        QCOMPARE(results.size(), 1);
        QVERIFY2(results[0].success(), qPrintable(results[0].details));
        const DataFramePtr df = wsm->ws()->df();
        QCOMPARE(df->columns().join(QLatin1Char(',')), columns);
        QCOMPARE(column_text(df, probe), values);
        // The record holds the LOAD step that the load itself put there, plus the step just run.
        QCOMPARE(wsm->ws()->step_list().size(), 2);
    }

    // A run whose second step fails names it and leaves the data and the step list as they were.
    void failing_run_changes_nothing() {
        auto wsm = std::make_shared<WorksheetManager>();
        QVERIFY(job([&]() {
                    return wsm->load(std::make_shared<LocalFileConnConf>(source_));
                }).success());
        const QString before = column_text(wsm->ws()->df(), QStringLiteral("price"));
        // The sort is valid and comes first, so the run has already done some work when the second
        // step fails. The same step object is run again further down.
        const StepPtr sort =
            make_step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"price"}},
                                       {StepParam::ASCENDING_LIST, QVariantList{false}}});
        const StepPtr bad = make_step(StepType::DELETE_COLUMNS,
                                      {{StepParam::COLUMN_LIST, QStringList{"no such column"}}});
        const QList<OPResult> results = job([&]() { return wsm->run_step_list({sort, bad}); });
        // Two steps went in but one result comes back: a failed run reports the failure alone,
        // without a success for the sort.
        QCOMPARE(results.size(), 1);
        QVERIFY(results[0].error());
        QVERIFY2(results[0].msg.contains(bad->get_friendly_name()), qPrintable(results[0].msg));
        QCOMPARE(column_text(wsm->ws()->df(), QStringLiteral("price")), before);
        // The LOAD alone remains; the sort is not recorded although it was not the step that
        // failed.
        QCOMPARE(wsm->ws()->step_list().size(), 1);
        // The engine's frame was not touched either: a later good step starts from the original.
        QVERIFY(job([&]() { return wsm->run_step_list({sort}); })[0].success());
        QCOMPARE(column_text(wsm->ws()->df(), QStringLiteral("price")),
                 QStringLiteral("10.5|7.25|3.0|nan"));
    }

    // A reset run restarts from the loaded data; whether the list brings its LOAD or not, the
    // record keeps exactly one, first.
    void reset_run_keeps_the_load_data() {
        QTest::addColumn<bool>("with_load");
        QTest::addColumn<bool>("with_sort");
        QTest::newRow("list without its load") << false << true;
        QTest::newRow("whole record") << true << true;
        // Undoing the only step: back to the loaded data, not left as it was.
        QTest::newRow("empty list") << false << false;
        QTest::newRow("the load alone") << true << false;
    }
    void reset_run_keeps_the_load() {
        QFETCH(bool, with_load);
        QFETCH(bool, with_sort);
        auto wsm = std::make_shared<WorksheetManager>();
        QVERIFY(job([&]() {
                    return wsm->load(std::make_shared<LocalFileConnConf>(source_));
                }).success());
        // Keeps the very step object that the load recorded, to be handed back in the list and
        // compared with the record after the reset.
        const StepPtr load = wsm->ws()->step_list().first();
        // A step whose effect is easy to see and has to vanish: the reset must bring city back and
        // drop this step from the record.
        const StepPtr drop =
            make_step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, QStringList{"city"}}});
        QVERIFY(job([&]() { return wsm->run_step_list({drop}); })[0].success());
        const StepPtr sort =
            make_step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"id"}},
                                       {StepParam::ASCENDING_LIST, QVariantList{false}}});
        StepList list;
        if (with_load)
            list << load;
        if (with_sort)
            list << sort;
        // The second argument asks for the reset. Without it the list would be run on top of the
        // data that has already lost its city column.
        const QList<OPResult> results = job([&]() { return wsm->run_step_list(list, true); });
        // The number of results is left open, since the list may be empty; whatever comes back
        // must be a success.
        for (const OPResult& r : results)
            QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        const StepList record = wsm->ws()->step_list();
        QCOMPARE(record.size(), with_sort ? 2 : 1);
        // Step pointers are compared, so the record must hold the same LOAD object and not merely
        // an equal one.
        QCOMPARE(record[0], load);
        if (with_sort)
            QCOMPARE(record[1], sort);
        // Restarted from the loaded data: the deleted column is back, sorted by id.
        QVERIFY(wsm->ws()->df()->columns().contains(QStringLiteral("city")));
        // Ids run 4, 3, 2, 1 after the sort, so the cities appear in the reverse of the file's
        // order.
        if (with_sort)
            QCOMPARE(column_text(wsm->ws()->df(), QStringLiteral("city")),
                     QStringLiteral("it's|nan|Rome|Paris"));
    }

    // The exported script, run by plain python3 without the package, writes the same table as
    // the worksheet's own export.
    void export_round_trip() {
        auto wsm = std::make_shared<WorksheetManager>();
        QVERIFY(job([&]() {
                    return wsm->load(std::make_shared<LocalFileConnConf>(source_));
                }).success());
        // Keys 1 and 4 leave id 2 without a partner, so the left join below has a row to fill with
        // missing values.
        auto right = std::make_shared<const DataFrame>(
            QList<ColumnPtr>{Column::make_int(QStringLiteral("key"), {1, 4}),
                             Column::make_text(QStringLiteral("extra"),
                                               {QStringLiteral("x"), QStringLiteral("y")})});
        // The order matters, as each step works on the result of the one before. The sort gives
        // ids 4, 3, 2, 1 and the filter drops 3 for its blank city. Doubling the price gives 14.5,
        // missing and 21. The one-hot step needs city, and makes a column name with an apostrophe
        // that the later steps and the script must cope with. The left join keeps id 2. The code
        // step numbers the three rows 0 to 2, so the query's `n < 5` keeps them all, but needs n
        // to exist first.
        const StepList steps = {
            make_step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"id"}},
                                       {StepParam::ASCENDING_LIST, QVariantList{false}}}),
            make_step(StepType::RUN_FILTER,
                      {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[city] != BLANK")}}),
            make_step(StepType::RUN_FORMULA,
                      {{StepParam::NEW_COLUMN_NAME, QStringLiteral("double")},
                       {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[price] * 2")}}),
            make_step(StepType::CHANGE_COLUMN_TYPE,
                      {{StepParam::COLUMN_NAME, QStringLiteral("when")},
                       {StepParam::COLUMN_TYPE, QStringLiteral("Date Time")}}),
            make_step(StepType::ONE_HOT, {{StepParam::COLUMN_NAME, QStringLiteral("city")},
                                          {StepParam::COLUMN_PREFIX, QStringLiteral("c")}}),
            make_step(StepType::JOIN,
                      {{StepParam::CONN_CONF,
                        QVariant::fromValue<ConnConfPtr>(
                            std::make_shared<InMemoryConnConf>(QStringLiteral("r"), right))},
                       {StepParam::RIGHT_WS_UUID, QStringLiteral("r")},
                       {StepParam::RIGHT_WS_NAME, QStringLiteral("Right")},
                       {StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("id")},
                       {StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("key")},
                       {StepParam::JOIN_TECHNIQUE, QStringLiteral("left")},
                       {StepParam::JOIN_SUFFIX_FOR_OVERLAP, QStringLiteral("_r")},
                       {StepParam::JOIN_SUMMARY_COLUMN, true}}),
            make_step(StepType::RUN_CODE,
                      {{StepParam::CODE_BLOCK,
                        Step::encode_code(QStringLiteral(
                            "def f(df):\n    df['n'] = range(len(df))\n    return df\n"))}}),
            make_step(StepType::RUN_SQL,
                      {{StepParam::CODE_BLOCK,
                        Step::encode_code(QStringLiteral("SELECT * FROM sheet WHERE n < 5"))},
                       {StepParam::TABLE_NAME, QStringLiteral("sheet")}}),
        };
        const QList<OPResult> results = job([&]() { return wsm->run_step_list(steps); });
        for (const OPResult& r : results)
            QVERIFY2(r.success(), qPrintable(r.details));
        const QString expected_csv = dir_.filePath(QStringLiteral("worksheet.csv"));
        QVERIFY(job([&]() { return wsm->export_to_csv(expected_csv); }).success());

        // The worksheet's own record is exported, not `steps`: the record begins with the LOAD,
        // which `steps` does not contain and without which the script would have no table to start
        // from.
        const QString code = job([&]() {
            return StepRunner::export_code(wsm->process_uuid(), wsm->ws()->ws_name,
                                           wsm->ws()->step_list());
        });
        const QString script = dir_.filePath(QStringLiteral("sheet.py"));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(code.toUtf8());
        // Closing flushes the script to disk before python3 opens it; f itself lives on until the
        // end of the test.
        f.close();
        const QString got_csv = dir_.filePath(QStringLiteral("script.csv"));
        QProcess p;
        p.setProcessEnvironment(QProcessEnvironment()); // no PYTHONPATH: plain python3
        // The interpreter is given by its full path, so the choice does not depend on PATH. The
        // `-o` argument tells the script where to write its table.
        p.start(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("-o"), got_csv});
        // False if the process did not start or is still running after 60 seconds, so the exit
        // code below is read only from a run that ended.
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        // Gives back empty bytes when the file cannot be opened. Two unreadable files would then
        // compare as equal, which is why the expected one is first checked to hold something.
        auto read = [](const QString& path) {
            QFile in(path);
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        };
        QVERIFY(!read(expected_csv).isEmpty());
        // The match is byte for byte, so number formats, missing values, column order and line
        // ends must agree as well as the data.
        QCOMPARE(read(got_csv), read(expected_csv));
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
QVN_TEST_CORE_MAIN(TestWsmSteps)
#include "test_wsm_steps.moc"
