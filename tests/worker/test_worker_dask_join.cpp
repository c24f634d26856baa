// SPDX-License-Identifier: GPL-3.0-or-later
// A join on the Dask engine with a worksheet read from a file of the worker, open there on the
// Dask or the pandas engine: the step carries the file's source, as the join command records it,
// and the result is pandas' own merge of the two files. A joined worksheet that cannot fit the
// worker's memory is refused in a sentence.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "worker/worker_fixture.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/ws/wsm_node.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>

using namespace quorvancore;

namespace {

// A big side that the group-by brings to 1,000 rows over many blocks.
QByteArray big_text() {
    QByteArray out = "grp,x\n";
    for (int i = 0; i < 6000; ++i)
        out += QByteArray::number((i * 7) % 1000) + "," + QByteArray::number(i % 23) + ".5\n";
    return out;
}

// The small side: keys the big side lacks (1000 and up), keys it holds twice, a column name both
// sides have, unique texts.
QByteArray late_text() {
    QByteArray out = "v,name,x_sum\n";
    for (int i = 0; i < 2000; ++i)
        out += QByteArray::number((i * 3) % 1300) + ",n" + QByteArray::number(i) + "," +
               QByteArray::number(i % 5) + "\n";
    return out;
}

StepPtr make_step(StepType t, StepParams p) {
    return std::make_shared<Step>(t, std::move(p));
}

StepPtr group_step() {
    return make_step(
        StepType::GROUP_BY,
        {{StepParam::COLUMN_LIST, QStringList{"grp"}},
         {StepParam::GROUP_BY_AGG_DICT,
          // The pair as a QVariant: a list braced around one list is that list
          // itself to some compilers.
          QVariantList{QVariant(QVariantList{QStringLiteral("x"), QStringList{"sum"}})}}});
}

// Prepare > Join as the command records it: the joined worksheet's source from its load step.
StepPtr join_step(const WorksheetManager& right, const QString& how) {
    const ConnConfPtr source = ConnConfFactory::create_or_get(
        right.ws()->step_list().first()->step_params.value(StepParam::CONN_CONF));
    return make_step(StepType::JOIN,
                     {{StepParam::CONN_CONF, QVariant::fromValue(source)},
                      {StepParam::RIGHT_WS_UUID, right.ws()->ws_uuid},
                      {StepParam::RIGHT_WS_NAME, QStringLiteral("late.csv")},
                      {StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("grp")},
                      {StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("v")},
                      {StepParam::JOIN_TECHNIQUE, how},
                      {StepParam::JOIN_SUFFIX_FOR_OVERLAP, QStringLiteral("_right")},
                      {StepParam::JOIN_SUMMARY_COLUMN, false}});
}

// The worker process's own record and whether it is busy.
std::shared_ptr<GetWSStateResponse> worker_state(const WebsClientPtr& client) {
    return std::dynamic_pointer_cast<GetWSStateResponse>(
        api_manager_glbl().get_response(client, GetWSStateRequest()));
}

ConnConfPtr uploaded(const QString& name) {
    return std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH +
                                                QStringLiteral("/uploads/") + name);
}

EngConfPtr engine(QVNEng::Value kind) {
    auto eng = std::make_shared<EngConf>();
    eng->eng_type = kind;
    return eng;
}

// pandas on the two files, grouped and merged, against the exported result; empty when equal.
QString differs_from_pandas(const QString& home, const QString& how, const QString& exported) {
    QProcess py;
    py.setProcessChannelMode(QProcess::MergedChannels);
    py.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-I"), QStringLiteral("-c"),
         QStringLiteral("import io, sys\n"
                        "import pandas as pd\n"
                        "home, how, exported = sys.argv[1:4]\n"
                        "big = pd.read_csv(home + '/uploads/big.csv')\n"
                        "left = big.groupby(['grp'], sort=True, dropna=False).agg({'x': ['sum']})\n"
                        "left.columns = ['x_sum']\n"
                        "left = left.reset_index()\n"
                        "right = pd.read_csv(home + '/uploads/late.csv')\n"
                        "want = left.merge(right, how=how, left_on='grp', right_on='v',\n"
                        "                  suffixes=('', '_right'))\n"
                        "want = pd.read_csv(io.StringIO(want.to_csv(index=False)))\n"
                        "got = pd.read_csv(exported)\n"
                        "pd.testing.assert_frame_equal(got, want)\n"
                        "print('rows', len(got))\n"),
         home, how, exported});
    if (!py.waitForFinished(120000))
        return QStringLiteral("pandas did not finish");
    const QString said = QString::fromUtf8(py.readAll());
    return py.exitCode() == 0 && said.startsWith(QStringLiteral("rows ")) ? QString() : said;
}

} // namespace

class TestWorkerDaskJoin : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    CloudNodePtr node_;

    void write(const qvn_test::WorkerRun& w, const QString& name, const QByteArray& text) {
        QDir().mkpath(w.home() + QStringLiteral("/uploads"));
        QFile f(w.home() + QStringLiteral("/uploads/") + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(text), text.size());
    }

    // The uploaded file opened on the worker on that engine; its client is in `client`.
    static void open(WorksheetManager& wsm, WebsClientPtr& client, const QString& name,
                     QVNEng::Value kind) {
        OPResult r;
        qvn_test::in_job([&] { r = wsm_node::load(wsm, client, uploaded(name), engine(kind)); });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
    }

    // The big file on the Dask engine, grouped.
    static void grouped_on_dask(WorksheetManager& left, WebsClientPtr& client) {
        open(left, client, QStringLiteral("big.csv"), QVNEng::DASK);
        if (QTest::currentTestFailed())
            return;
        const OPResult r = wsm_node::run_step_list_on_node(left, client, {group_step()});
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(left.ws()->sample_options->total_rows, std::optional<qint64>(1000));
    }

    // Waits for the steps the worker runs in the background; their failures are in `issues`.
    static void settle(const WebsClientPtr& client, QList<QJsonObject>& issues,
                       std::shared_ptr<GetWSStateResponse>& state) {
        QTRY_VERIFY_WITH_TIMEOUT(
            (state = worker_state(client)) &&
                (issues += state->async_op_issues_json_list.value_or(QList<QJsonObject>{}),
                 !state->busy),
            120000);
    }

private slots:
    void initTestCase() {
        // Small blocks: the big file is read in many partitions.
        qputenv("QVN_DASK_BLOCK_SIZE", "4096");
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        write(worker_, QStringLiteral("big.csv"), big_text());
        write(worker_, QStringLiteral("late.csv"), late_text());
        node_ = worker_.make_node(QStringLiteral("alice"));
    }

    void cleanupTestCase() { QVERIFY(worker_.stop()); }

    void a_worksheet_read_from_a_file_joins_as_pandas_merges_it_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("right_engine");
        for (const char* how : {"left", "inner", "right", "outer"}) {
            QTest::addRow("%s, joined worksheet on the Dask engine", how)
                << QString::fromLatin1(how) << int(QVNEng::DASK);
            QTest::addRow("%s, joined worksheet on the pandas engine", how)
                << QString::fromLatin1(how) << int(QVNEng::PANDAS);
        }
    }
    void a_worksheet_read_from_a_file_joins_as_pandas_merges_it() {
        QFETCH(QString, how);
        QFETCH(int, right_engine);
        WorksheetManager right({.node = node_});
        WebsClientPtr right_client;
        open(right, right_client, QStringLiteral("late.csv"),
             static_cast<QVNEng::Value>(right_engine));
        if (QTest::currentTestFailed())
            return;
        const auto end_right = qScopeGuard(
            [&] { api_manager_glbl().kill_process(node_, right_client->process_id()); });
        WorksheetManager left({.node = node_});
        WebsClientPtr client;
        grouped_on_dask(left, client);
        if (QTest::currentTestFailed())
            return;
        const auto end_left =
            qScopeGuard([&] { api_manager_glbl().kill_process(node_, client->process_id()); });

        const StepPtr join = join_step(right, how);
        QVERIFY(left.has_node_only_step({join}));
        OPResult r = wsm_node::run_step_list_on_node(left, client, {join});
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QList<QJsonObject> issues;
        std::shared_ptr<GetWSStateResponse> state;
        settle(client, issues, state);
        if (!issues.isEmpty())
            QFAIL(qPrintable(OPResult::from_json(issues.first()).details));
        ExportDataRequest out;
        const QString name = QStringLiteral("joined-%1-%2.csv").arg(how).arg(right_engine);
        out.conn_conf = std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH +
                                                             QStringLiteral("/") + name);
        r = api_manager_glbl().get_op_result(client, out);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        const QString diff =
            differs_from_pandas(worker_.home(), how, worker_.home() + QStringLiteral("/") + name);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // A worker with room to read the joined file but not to send its frame to every partition
    // (the pandas engine could not open it there: both are opened on the Dask engine).
    void a_joined_worksheet_that_cannot_fit_is_refused_in_a_sentence() {
        qvn_test::WorkerRun small(QStringLiteral("w-small"));
        // The file's text needs three times its 30 KB to be read; its frame, with a text object
        // a row, takes several times that.
        qputenv("QVN_ENGINE_MEMORY_LIMIT", "250000");
        const QString started = small.start();
        qunsetenv("QVN_ENGINE_MEMORY_LIMIT");
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const auto stop = qScopeGuard([&] { small.stop(); });
        write(small, QStringLiteral("big.csv"), big_text());
        write(small, QStringLiteral("late.csv"), late_text());
        const CloudNodePtr node = small.make_node(QStringLiteral("alice"));
        WorksheetManager right({.node = node});
        WebsClientPtr right_client;
        open(right, right_client, QStringLiteral("late.csv"), QVNEng::DASK);
        WorksheetManager left({.node = node});
        WebsClientPtr client;
        open(left, client, QStringLiteral("big.csv"), QVNEng::DASK);
        if (QTest::currentTestFailed())
            return;
        const DataFramePtr before = left.ws()->df();

        // The join needs the worker: it runs there in the background, its failure kept for the
        // worksheet's state.
        const OPResult r =
            wsm_node::run_step_list_on_node(left, client, {join_step(right, "left")});
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QList<QJsonObject> issues;
        std::shared_ptr<GetWSStateResponse> state;
        settle(client, issues, state);
        QCOMPARE(issues.size(), 1);
        const OPResult failed = OPResult::from_json(issues.first());
        QCOMPARE(failed.msg, QStringLiteral("Could not run the steps on the Dask engine"));
        QVERIFY2(failed.details.startsWith(QStringLiteral("The worksheet to join, late.csv, takes "
                                                          "about ")) &&
                     failed.details.contains(QStringLiteral("so the join cannot run")),
                 qPrintable(failed.details));
        // The worksheet there is as it was: its load alone.
        QCOMPARE(state->step_dict_list.size(), 1);
        QCOMPARE(left.ws()->df(), before);
    }
};

QVN_TEST_CORE_MAIN(TestWorkerDaskJoin)
#include "test_worker_dask_join.moc"
