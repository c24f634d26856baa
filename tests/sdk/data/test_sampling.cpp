// SPDX-License-Identifier: GPL-3.0-or-later
// Sampling options: defaults, how they reach a connection, and their description.
#include "support/qvn_test_core.h"

#include "sdk/sources/sampling.h"

#include <QtTest>

using namespace quorvancore;

// Follows SampleOptions from its defaults to the places that use it: the description text, a file
// or database connection, an engine configuration, and a dict or clone. Setting a field on the
// options and reading it back from the result shows which option lands where. Each test builds its
// own options, so none depends on another.
class TestSampling : public QObject {
    Q_OBJECT

private slots:
    void defaults_and_description_data();
    void defaults_and_description();
    void update_conn_conf_in_place();
    void dict_round_trip();
};

void TestSampling::defaults_and_description_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("steps_on_worker");
    QTest::addColumn<QString>("text");
    QTest::newRow("auto")
        << QString() << false
        << "Auto sampling, up to 100,000 rows in app, 1,000,000 on Worker, engine Auto";
    QTest::newRow("random on worker") << "RANDOM" << true
                                      << "Random sampling, up to 100,000 rows in app, 1,000,000 on "
                                         "Worker, engine Auto, steps only on Worker";
    // With all rows taken, the two row limits drop out of the text.
    QTest::newRow("all") << "ALL" << false << "All rows, engine Auto";
}

void TestSampling::defaults_and_description() {
    QFETCH(QString, method);
    QFETCH(bool, steps_on_worker);
    QFETCH(QString, text);
    SampleOptions so;
    QCOMPARE(*so.sample_size_app, CoreDef::SAMPLING_SIZE_DEFAULT_APP);
    QCOMPARE(*so.sample_size_worker, CoreDef::SAMPLING_SIZE_DEFAULT_WORKER);
    // An empty method leaves the option untouched, so the auto row describes the default.
    if (!method.isEmpty())
        so.sampling_method = method;
    so.run_steps_only_on_cloud = steps_on_worker;
    QCOMPARE(so.to_description_text(), text);
}

void TestSampling::update_conn_conf_in_place() {
    SampleOptions so({.sample_size_app = 500, .sample_size_worker = 5000});
    so.sampling_method = QStringLiteral("BOTTOM");
    so.chunk_size = 100;
    so.prefer_db_api = true;
    ConnConfPtr file = std::make_shared<LocalFileConnConf>(QStringLiteral("/a.csv"));
    // Comparing the pointers shows that the given object itself was changed and returned, not a
    // copy.
    QCOMPARE(so.update_conn_conf(file), file);
    QCOMPARE(*file->sampling_method, QStringLiteral("BOTTOM"));
    // The connection's plain sample_size takes the worker's 5000; the app's 500 has a field of its
    // own.
    QCOMPARE(*file->sample_size, 5000);
    QCOMPARE(*file->sample_size_app, 500);
    auto db = std::make_shared<RelationalConnConf>(QVNConn::POSTGRESQL);
    so.update_conn_conf(db);
    QCOMPARE(*db->chunk_size, 100);
    QVERIFY(*db->prefer_db_api);
    EngConfPtr e = so.create_eng_conf();
    // No engine was chosen, so the configuration says AUTO yet still carries the chunk size.
    QCOMPARE(e->text(), QStringLiteral("AUTO"));
    QCOMPARE(*e->chunk_size, 100);
}

void TestSampling::dict_round_trip() {
    SampleOptions so({.total_rows = 12, .total_size_in_bytes = 1.5e6});
    so.sampling_method = QStringLiteral("TOP");
    so.engine = QVNEng::DASK;
    so.total_rows_is_estimated = true;
    // Both sides are dereferenced to compare the options' values; the pointers would differ.
    QVERIFY(*SampleOptions::from_dict(so.to_dict()) == so);
    QVERIFY(*so.clone() == so);
}

QVN_TEST_CORE_MAIN(TestSampling)
#include "test_sampling.moc"
