// SPDX-License-Identifier: GPL-3.0-or-later
// Parquet files through the SDK as the application uses it: a local file loaded as a
// worksheet, and a worker's file and an object in storage previewed and loaded by a real
// worker service on loopback.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"
#include "support/s3_fixture.h"

#include "worker/worker_fixture.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/data/frame_codec.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/local_file.h"
#include "sdk/ws/wsm.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorvancore;
using qvn_test::in_job;

namespace {

// A frame written by the engine's own writer, in row groups of two rows.
const char* WRITE_FRAME = R"(
import sys
import pandas as pd
from quorvancore import parquet
df = pd.DataFrame({
    "id": [1, 2, 3],
    "score": [1.5, None, 3.0],
    "city": ["Oslo", None, "Lima"],
    "when": pd.to_datetime(["2021-01-03", "2021-02-04 10:30", "2021-03-05"]),
    "ok": [True, False, True],
    "tags": [[1, 2], [], None],
})
parquet.write_frame(df, sys.argv[1], row_group_rows=2)
)";

// What WRITE_FRAME's frame has to come back as, in its column order. The local loads, the worker's
// load and the reloaded export are all compared with these, so a column changed in the script must
// be changed here too. The gap in score is no trouble to float64, while text and lists both come
// back as object.
const QStringList COLUMNS{"id", "score", "city", "when", "ok", "tags"};
const QStringList DTYPES{"int64", "float64", "object", "datetime64[ns]", "bool", "object"};

// Taken from the environment on each call. With QVN_TEST_BUILD_DIR unset the path shrinks to
// "/bin/python", and the scripts then find the quorvancore module only if the interpreter knows it
// from elsewhere.
QString python_path() {
    return qEnvironmentVariable("QVN_TEST_BUILD_DIR") + QStringLiteral("/bin/python");
}

// Empty when done, else the interpreter's complaint.
QString run_python(const QString& code, const QStringList& args, const QByteArray& input = {}) {
    QProcess py;
    // Standard error joins standard output, so the readAll below returns the traceback as well as
    // anything printed.
    py.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces a PYTHONPATH inherited from the shell; the rest of the environment is passed on as
    // it is.
    env.insert(QStringLiteral("PYTHONPATH"), python_path());
    py.setProcessEnvironment(env);
    // With -c the code itself is no argument: the first of `args` is sys.argv[1] in the script.
    py.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), code} + args);
    if (!py.waitForStarted())
        return QStringLiteral("python3 did not start");
    py.write(input);
    // Ends the script's standard input. A script that read to its end would otherwise wait until
    // the timeout below.
    py.closeWriteChannel();
    // Two minutes in place of Qt's default of thirty seconds. After a timeout the process is still
    // running, and QProcess's destructor kills it on return.
    if (!py.waitForFinished(120000))
        return QStringLiteral("python3 did not finish");
    // The exit code means something only after a normal exit, so a crash is asked about first.
    if (py.exitStatus() != QProcess::NormalExit || py.exitCode() != 0)
        return QString::fromUtf8(py.readAll());
    return {};
}

// The target's directories are made first; mkpath also succeeds where they already exist. The
// result is run_python's: empty once the file is written.
QString write_parquet(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return run_python(QString::fromLatin1(WRITE_FRAME), {path});
}

QStringList dtypes(const DataFramePtr& df) {
    QStringList out;
    for (int c = 0; c < df->column_count(); ++c)
        out << df->dtype_name(c);
    return out;
}

// One row as text, the cells in column order, for comparing whole rows at once. A missing cell
// reads "None", as in the expected row "2|None".
QString row_text(const DataFramePtr& df, qint64 r) {
    QStringList cells;
    for (int c = 0; c < df->column_count(); ++c)
        cells << df->cell(r, c).text();
    return cells.join(QLatin1Char('|'));
}

} // namespace

// The tests share one temporary directory but write under separate subdirectories of it (local,
// bad, s3), so the file cut short on purpose is never the one another test loads.
class TestParquetSources : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // The outcome goes to `r`, and the manager is returned whether or not the load succeeded, so a
    // caller can also look at the worksheet a failed load leaves. A method or size left out
    // reaches the settings as an empty optional.
    WorksheetManagerPtr load_local(const QString& path, OPResult& r,
                                   std::optional<QString> method = {},
                                   std::optional<qint64> size = {}) {
        auto wsm = std::make_shared<WorksheetManager>();
        in_job([&] { r = wsm->load(std::make_shared<LocalFileConnConf>(path, method, size)); });
        return wsm;
    }

private slots:
    void local_file_loads_as_a_worksheet_data() {
        QTest::addColumn<QString>("method");
        // -1 stands for no size: the test turns it into an empty optional before loading.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("rows");
        QTest::newRow("all rows") << "ALL" << qint64(-1) << qint64(3);
        // Groups of two rows put ids 1 and 2 in the first and id 3 alone in the second, so this
        // read ends exactly on a group's edge, and the bottom one below needs the last group only.
        QTest::newRow("top two: the first row group") << "TOP" << qint64(2) << qint64(2);
        QTest::newRow("bottom one") << "BOTTOM" << qint64(1) << qint64(1);
    }
    void local_file_loads_as_a_worksheet() {
        QFETCH(QString, method);
        QFETCH(qint64, size);
        QFETCH(qint64, rows);
        const QString path = dir_.filePath(QStringLiteral("local/t.parquet"));
        // Written by whichever data row runs first and reused by the others, which only read it.
        // Each row can therefore also be run alone.
        if (!QFile::exists(path)) {
            const QString written = write_parquet(path);
            QVERIFY2(written.isEmpty(), qPrintable(written));
        }
        OPResult r;
        WorksheetManagerPtr wsm =
            load_local(path, r, method, size < 0 ? std::nullopt : std::optional<qint64>(size));
        QVERIFY2(r.success(), qPrintable(r.msg + QLatin1Char('\n') + r.details));
        const DataFramePtr df = wsm->ws()->df();
        QCOMPARE(df->columns(), COLUMNS);
        QCOMPARE(dtypes(df), DTYPES);
        QCOMPARE(df->row_count(), rows);
        // Row 0 is the frame's first row, not the file's: with the bottom one asked for it is the
        // file's third, id 3.
        if (method == QLatin1String("BOTTOM")) {
            QVERIFY2(row_text(df, 0).startsWith(QLatin1String("3|3.0|Lima|2021-03-05")),
                     qPrintable(row_text(df, 0)));
        } else {
            // ALL and TOP both begin at the file's first row and both hold the second, id 2, whose
            // score and city were written as None. The checks on row 1 below rely on that.
            QVERIFY2(row_text(df, 0).startsWith(QLatin1String("1|1.5|Oslo|2021-01-03")),
                     qPrintable(row_text(df, 0)));
            // The gap in score and city, and the list cell, as the grid shows them.
            QVERIFY2(df->cell(1, 1).is_missing(), qPrintable(row_text(df, 1)));
            QVERIFY2(df->cell(1, 2).is_missing(), qPrintable(row_text(df, 1)));
            QVERIFY2(df->cell(0, 5).text().contains(QLatin1String("1, 2")),
                     qPrintable(row_text(df, 0)));
        }
    }

    void damaged_local_file_fails_cleanly() {
        const QString path = dir_.filePath(QStringLiteral("bad/cut.parquet"));
        QVERIFY(write_parquet(path).isEmpty());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // A Parquet file ends with the four bytes PAR1. Three bytes fewer leave only the P, so the
        // mark is gone while everything before it is intact.
        QVERIFY(f.resize(f.size() - 3));
        f.close();
        OPResult r;
        WorksheetManagerPtr wsm = load_local(path, r);
        QVERIFY(r.error());
        QVERIFY2(r.msg.startsWith(QLatin1String("Could not load")), qPrintable(r.msg));
        QVERIFY2(r.details.contains(QLatin1String("lacks the format's mark")),
                 qPrintable(r.details));
        // A failed load still leaves a worksheet with a frame to ask, one without rows.
        QCOMPARE(wsm->ws()->df()->row_count(), 0);
    }

    // Files of other writers, kept beside this test, opened as File > Open opens them. The
    // values are the files' own, decoded by hand from their pages.
    void other_writers_files_open_as_worksheets_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("method");
        QTest::addColumn<qint64>("size"); // -1: none given
        // Rows in the whole file, however few are loaded: the top three of the INT96 file give 3
        // rows and a total of 6.
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QStringList>("dtypes");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QList<int>>("kinds");       // of the first column's cells
        QTest::addColumn<QList<qint64>>("distinct"); // present values, per column
        // Kinds are held as plain ints, to match the QList<int> column they are compared through.
        const int dt = Cell::DateTime, other = Cell::Other, none = Cell::Missing;
        // Spark wrote 290000-12-31 01:00 (+02:00) past 64-bit microseconds.
        const QStringList times{"2024-01-01 20:34:56.123456",
                                "2024-01-01 01:00:00",
                                "9999-12-31 03:00:00",
                                "2024-12-30 23:00:00",
                                "None",
                                "290000-12-30 23:00:00"};
        // 64-bit nanoseconds end in the year 2262, so 9999-12-31 is expected as Other and not as
        // DateTime. The year 290000 is expected as Text. A column mixing these has the dtype
        // object.
        const QList<int> time_kinds{dt, dt, other, dt, none, Cell::Text};
        const QString spark = QStringLiteral("int96_from_spark.parquet");
        // Six rows less the missing one make five distinct values.
        QTest::newRow("INT96 times past nanoseconds")
            << spark << "ALL" << qint64(-1) << qint64(6) << QStringList{"a"}
            << QStringList{"object"} << times << time_kinds << QList<qint64>{5};
        QTest::newRow("INT96 times, the top three")
            << spark << "TOP" << qint64(3) << qint64(6) << QStringList{"a"} << QStringList{"object"}
            << times.mid(0, 3) << time_kinds.mid(0, 3) << QList<qint64>{3};
        // mid(4) keeps the last two of the six, the missing value and the year 290000, so one
        // present value is counted.
        QTest::newRow("INT96 times, the bottom two")
            << spark << "BOTTOM" << qint64(2) << qint64(6) << QStringList{"a"}
            << QStringList{"object"} << times.mid(4) << time_kinds.mid(4) << QList<qint64>{1};
        // Without rows there are no cells to compare, but the columns, their dtypes, a total of 0
        // and a distinct count for each column are still expected.
        QTest::newRow("key-value notes on column chunks, no rows")
            << "column_chunk_key_value_metadata.parquet"
            << "ALL" << qint64(-1) << qint64(0) << QStringList{"column1", "column2"}
            << QStringList{"int32", "int32"} << QStringList{} << QList<int>{}
            << QList<qint64>{0, 0};
        const QString home = QStringLiteral("{'number': 1111111111, 'kind': 'home'}");
        // Rows 1 and 2 have no phoneNumbers at all, while row 3 has one whose list is empty; the
        // two must stay apart. Hence four distinct values: six rows less two missing, the rest all
        // different. The number 5555555555 is also too large for 32 bits.
        QTest::newRow("repeated group without a list annotation")
            << "repeated_no_annotation.parquet"
            << "ALL" << qint64(-1) << qint64(6) << QStringList{"id", "phoneNumbers"}
            << QStringList{"int32", "object"}
            << QStringList{"1|None",
                           "2|None",
                           "3|{'phone': []}",
                           "4|{'phone': [{'number': 5555555555, 'kind': None}]}",
                           "5|{'phone': [" + home + "]}",
                           "6|{'phone': [" + home +
                               ", {'number': 2222222222, 'kind': None}, {'number': 3333333333, "
                               "'kind': 'mobile'}]}"}
            << QList<int>(6, Cell::Int) << QList<qint64>{6, 4};
    }
    void other_writers_files_open_as_worksheets() {
        QFETCH(QString, file);
        QFETCH(QString, method);
        QFETCH(qint64, size);
        QFETCH(qint64, total);
        QFETCH(QStringList, columns);
        QFETCH(QStringList, dtypes);
        QFETCH(QStringList, rows);
        QFETCH(QList<int>, kinds);
        QFETCH(QList<qint64>, distinct);
        const QString path =
            qvn_test::data_dir(QStringLiteral("sdk/sources/parquet")) + QLatin1Char('/') + file;
        OPResult r;
        WorksheetManagerPtr wsm =
            load_local(path, r, method, size < 0 ? std::nullopt : std::optional<qint64>(size));
        QVERIFY2(r.success(), qPrintable(r.msg + QLatin1Char('\n') + r.details));
        const DataFramePtr df = wsm->ws()->df();
        QCOMPARE(df->columns(), columns);
        // The fetched `dtypes` hides the helper of that name, so the helper is called through the
        // global scope.
        QCOMPARE(::dtypes(df), dtypes);
        QCOMPARE(df->row_count(), qint64(rows.size()));
        // A total that was never set shows as -1 and fails, even for the file without rows, where
        // 0 is expected.
        QCOMPARE(wsm->ws()->sample_options->total_rows.value_or(-1), total);
        QStringList got;
        QList<int> got_kinds;
        for (qint64 i = 0; i < df->row_count(); ++i) {
            got << row_text(df, i);
            got_kinds << int(df->cell(i, 0).kind());
        }
        QCOMPARE(got, rows);
        QCOMPARE(got_kinds, kinds);
        // One entry for each column, also when the frame has no rows.
        QCOMPARE(wsm->ws()->col_view_stat_list().size(), columns.size());
        // What the worksheet page counts of each column, and the frame as it is saved.
        QList<qint64> got_distinct;
        for (const QString& c : columns)
            got_distinct << wsm->get_unique_values_count(c);
        QCOMPARE(got_distinct, distinct);
        // Encoding and decoding must keep every cell's text, including the times held as Other or
        // Text. The rows' text alone is compared here, not the kinds.
        const DataFramePtr back = FrameCodec::decode(FrameCodec::encode(*df));
        QStringList back_rows;
        for (qint64 i = 0; i < back->row_count(); ++i)
            back_rows << row_text(back, i);
        QCOMPARE(back_rows, rows);
    }

    void worker_file_and_stored_object_preview_and_load_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("worker file") << "worker";
        QTest::newRow("object storage") << "s3";
    }
    void worker_file_and_stored_object_preview_and_load() {
        QFETCH(QString, source);
        qvn_test::WorkerRun worker;
        const QString started = worker.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        qvn_test::S3Fixture s3rver;
        ConnConfPtr conn;
        if (source == QLatin1String("worker")) {
            // One file under two names: the test writes it by its real path in the worker's home,
            // and the settings name it from NODE_HOME_PATH.
            QVERIFY(write_parquet(worker.home() + QStringLiteral("/uploads/t.parquet")).isEmpty());
            conn = std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH +
                                                        QStringLiteral("/uploads/t.parquet"));
        } else {
            // Skips this data row only; the worker file's row runs without s3rver.
            if (qvn_test::S3Fixture::program().isEmpty())
                QSKIP("s3rver is not installed (npm install s3rver; or set QVN_S3RVER)");
            const QString local = dir_.filePath(QStringLiteral("s3/t.parquet"));
            QVERIFY(write_parquet(local).isEmpty());
            const QString up = s3rver.start();
            QVERIFY2(up.isEmpty(), qPrintable(up));
            const QString endpoint = s3rver.endpoint_url();
            // The object is put there by boto3, not by the code under test. The script creates no
            // bucket, so "sales" must exist once the server has started.
            const QString put = run_python(
                QStringLiteral(
                    "import boto3, sys\n"
                    "s3 = boto3.client('s3', endpoint_url=sys.argv[1], region_name='us-east-1',"
                    " aws_access_key_id='S3RVER', aws_secret_access_key='S3RVER')\n"
                    "s3.put_object(Bucket='sales', Key='data/t.parquet',"
                    " Body=open(sys.argv[2], 'rb').read())\n"),
                {endpoint, local});
            QVERIFY2(put.isEmpty(), qPrintable(put));
            auto s3 = std::make_shared<S3ConnConf>(
                S3ConnConf::Init{.aws_access_key_id = qvn_test::S3Fixture::ACCESS_KEY,
                                 .aws_secret_access_key = "S3RVER",
                                 .s3_bucket = "sales"});
            // Sends the requests to the local server instead of the public service. Endpoint,
            // region, bucket and key must match those the script above used.
            s3->endpoint_url = endpoint;
            s3->region_name = QStringLiteral("us-east-1");
            s3->s3_keys = {QStringLiteral("data/t.parquet")};
            conn = s3;
        }
        CloudNodePtr node = worker.make_node(QStringLiteral("alice"));
        ApiManager& api = api_manager_glbl();
        CreateProcessResult p = api.create_process(node);
        QVERIFY2(p.webs_client, qPrintable(p.op_result.details));

        PreviewRequest prev;
        // A clone, so that the sample size of 2 stays with the preview: the load below clones
        // `conn` again and has to bring all three rows.
        prev.conn_conf = conn->clone();
        prev.conn_conf->sample_size = 2;
        auto shown =
            std::dynamic_pointer_cast<PreviewResponse>(api.get_response(p.webs_client, prev));
        QVERIFY2(shown->op_result->success(), qPrintable(shown->op_result->details));
        // The header and the first row as far as the city; how the time is written as text is left
        // open.
        QVERIFY2(shown->csv_str && shown->csv_str->startsWith(
                                       QLatin1String("id,score,city,when,ok,tags\n1,1.5,Oslo,")),
                 qPrintable(shown->csv_str.value_or(QString())));
        QCOMPARE(shown->selection_stats->sample_rows.value_or(-1), 2);
        // Two rows are sampled, yet the total is the file's three.
        QCOMPARE(shown->selection_stats->total_rows.value_or(-1), 3);

        LoadWSRequest load;
        load.conn_conf = conn->clone();
        // The load answers with its outcome only. The frame is fetched by the next request, which
        // names no source, so both must go through the same client.
        const OPResult loaded = api.get_op_result(p.webs_client, load);
        QVERIFY2(loaded.success(), qPrintable(loaded.msg + QLatin1Char('\n') + loaded.details));
        const GetDfResult got = api.get_df(p.webs_client, GetDFRequest{});
        QVERIFY2(got.op_result.success(), qPrintable(got.op_result.details));
        QCOMPARE(got.df->columns(), COLUMNS);
        QCOMPARE(dtypes(got.df), DTYPES);
        QCOMPARE(got.df->row_count(), qint64(3));

        if (source == QLatin1String("worker")) {
            // Exported on the worker as Parquet (not as text under a .parquet name), and read
            // back as the same frame.
            ExportDataRequest exp;
            exp.conn_conf = std::make_shared<WorkerFileConnConf>(
                CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/result.parquet"));
            const OPResult exported = api.get_op_result(p.webs_client, exp);
            QVERIFY2(exported.success(), qPrintable(exported.msg + '\n' + exported.details));
            const QString out = worker.home() + QStringLiteral("/uploads/result.parquet");
            QFile file(out);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The mark a Parquet file begins with. An export as comma-separated text would begin
            // with the column names instead.
            QCOMPARE(file.read(4), QByteArray("PAR1"));
            file.close();
            OPResult r;
            // Read back by this process's own local loader, not through the worker, so the
            // exported file must stand by itself.
            WorksheetManagerPtr back = load_local(out, r, QStringLiteral("ALL"), std::nullopt);
            QVERIFY2(r.success(), qPrintable(r.msg + QLatin1Char('\n') + r.details));
            QCOMPARE(back->ws()->df()->columns(), COLUMNS);
            QCOMPARE(dtypes(back->ws()->df()), DTYPES);
            QCOMPARE(row_text(back->ws()->df(), 0), row_text(got.df, 0));
            QCOMPARE(back->ws()->df()->row_count(), qint64(3));
        }
        // Taken down in the reverse of the order it was set up: the process while its worker still
        // runs, then what the client manager holds for this node, and the worker last.
        QVERIFY(api.kill_process(node, p.process_id).success());
        api.webs_client_manager().flush(node->uuid());
        QVERIFY(worker.stop());
    }
};

QVN_TEST_CORE_MAIN(TestParquetSources)
#include "test_parquet_sources.moc"
