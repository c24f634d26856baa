// SPDX-License-Identifier: GPL-3.0-or-later
// Code through a real worker service: generated and exported, tested and previewed, scripts
// run (never as root), known services tunnelled, failures that never quote a secret, and
// database kinds whose driver is missing.
#include "support/closed_port.h"
#include "support/qvn_test_core.h"

#include "worker/worker_known_services.h"
#include "worker/worker_service.h"
#include "worker/worker_service_case.h"

#include "sdk/core/remote_io.h"
#include "sdk/net/tcp_tunnel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace quorvancore;

namespace quorvancore {
// The notebook's launch and state, which no request shows before the notebook is up.
class WorkerServiceProbe {
public:
    static void launch_notebook(WorkerService& s, const QString& svc, int port) {
        auto k = std::make_shared<WorkerKnownServices::KnownService>();
        k->token = QStringLiteral("a-token-of-the-test");
        s.known_->services_.insert(svc, k);
        s.known_->launch_notebook_(svc, port);
    }
    static void set_notebook_program(WorkerService& s, const QString& program) {
        s.known_->notebook_program_ = program;
    }
    // The port it serves on once up; 0 before, -1 once given up.
    static int notebook_port(const WorkerService& s, const QString& svc) {
        const auto k = s.known_->services_.value(svc);
        return !k ? -1 : k->ready ? k->port : 0;
    }
};
} // namespace quorvancore

class TestWorkerServiceCode : public QObject, public qvn_test::WorkerServiceCase {
    Q_OBJECT

private slots:
    void initTestCase() { start_service(); }
    void cleanupTestCase() { stop_service(); }

    // ---------------------------------------------------------------------------------------

    void code_generation_export_and_sudo() {
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        ApiManager& api = api_manager_glbl();
        QVERIFY(load_sales(p.webs_client).success());

        GenerateCodeRequest gen;
        gen.template_ = QStringLiteral("PYTHON_LIB");
        gen.export_name = QStringLiteral("sales_lib");
        gen.worksheets_dict.insert(
            QStringLiteral("sales"),
            dicts({make_step(StepType::LOAD, {{StepParam::CONN_CONF, QVariant::fromValue(worker_csv(
                                                                         "uploads/sales.csv"))}}),
                   make_step(StepType::RUN_FILTER,
                             {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[price] > 5")}})}));
        auto code =
            std::dynamic_pointer_cast<GenerateCodeResponse>(api.get_response(p.webs_client, gen));
        QVERIFY2(code->op_result->success(), qPrintable(code->op_result->details));
        QVERIFY2(code->generated_file_paths.contains(
                     QString(CoreDef::NODE_HOME_PATH + "/quorvan/exports/sales_lib/sales.py")),
                 qPrintable(code->generated_file_paths.join(",")));
        {
            QFile lib(home_ + QStringLiteral("/quorvan/exports/sales_lib/sales.py"));
            QVERIFY(lib.open(QIODevice::ReadOnly));
            // Shebang and docstring first, where Python reads them; the settings below.
            const QByteArray text = lib.readAll();
            QVERIFY2(text.startsWith("#!/usr/bin/env python3\n\"\"\"Data preparation"),
                     text.left(300).constData());
            QVERIFY(text.indexOf("# Settings of the Worker") > text.indexOf("\"\"\"\n"));
        }
        // A flow adds its workflow file beside the modules; a bad flow writes nothing.
        gen.export_name = QStringLiteral("sales_flow");
        gen.dag_flow = QStringLiteral("sales");
        QVERIFY2(api.get_op_result(p.webs_client, gen).success(), "flow");
        QVERIFY(QFileInfo::exists(
            home_ + QStringLiteral("/quorvan/exports/sales_flow/sales_flow_workflow.py")));
        gen.export_name = QStringLiteral("sales_bad_flow");
        gen.dag_flow = QStringLiteral("sales >> nowhere");
        QVERIFY(!api.get_op_result(p.webs_client, gen).success());
        QVERIFY(!QFileInfo::exists(
            home_ + QStringLiteral("/quorvan/exports/sales_bad_flow/sales_bad_flow_workflow.py")));
        gen.dag_flow = std::nullopt;
        gen.template_ = QStringLiteral("JUPYTER");
        gen.export_name = QStringLiteral("sales_nb");
        code =
            std::dynamic_pointer_cast<GenerateCodeResponse>(api.get_response(p.webs_client, gen));
        QVERIFY2(code->op_result->success(), qPrintable(code->op_result->details));
        QFile nb(home_ + QStringLiteral("/quorvan/exports/sales_nb/sales_nb.ipynb"));
        QVERIFY(nb.open(QIODevice::ReadOnly));
        const QJsonObject notebook = QJsonDocument::fromJson(nb.readAll()).object();
        QCOMPARE(notebook.value("nbformat").toInt(), 4);
        QCOMPARE(notebook.value("cells").toArray().size(), 1);
        for (const QString& bad :
             {QStringLiteral("../../escape"), QStringLiteral("a/b"), QString()}) {
            gen.export_name = bad;
            QVERIFY2(!api.get_op_result(p.webs_client, gen).success(), qPrintable(bad));
        }
        QVERIFY(!QFileInfo::exists(QFileInfo(home_ + "/../escape").absoluteFilePath()));

        ExportDataRequest exp;
        exp.conn_conf = worker_csv(QStringLiteral("uploads/out.csv"));
        QVERIFY(api.get_op_result(p.webs_client, exp).success());
        QFile out(home_ + QStringLiteral("/uploads/out.csv"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QVERIFY(out.readAll().startsWith("id,price,city,when,note"));

        write_file(QStringLiteral("quorvan/hello.sh"), "echo out; echo err >&2; exit 3\n");
        RunScriptRequest script;
        script.script_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/quorvan/hello.sh");
        auto ran =
            std::dynamic_pointer_cast<RunScriptResponse>(api.get_response(p.webs_client, script));
        QVERIFY(!ran->op_result->success());
        QCOMPARE(ran->exit_code.value_or(0), 3);
        QCOMPARE(ran->std_out, QStringLiteral("out\n"));
        script.run_as_sudo = true;
        const OPResult sudo = api.get_op_result(p.webs_client, script);
        QCOMPARE(sudo.msg, QStringLiteral("Running scripts as root is not allowed on this Worker"));
        QVERIFY(api.kill_process(node_, p.process_id).success());
    }

    void a_too_large_answer_is_a_sentence_and_the_process_lives_on_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("megabytes");
        // Past what one pipe frame to the service holds, and past what one envelope may be.
        QTest::newRow("a script printing 24 MB") << "script" << 24;
        QTest::newRow("a script printing 12 MB") << "script" << 12;
        QTest::newRow("a code test printing 24 MB") << "code test" << 24;
    }
    void a_too_large_answer_is_a_sentence_and_the_process_lives_on() {
        QFETCH(QString, kind);
        QFETCH(int, megabytes);
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        ApiManager& api = api_manager_glbl();
        QVERIFY(load_sales(p.webs_client).success());
        OPResult r;
        if (kind == QLatin1String("script")) {
            write_file(QStringLiteral("quorvan/loud.sh"),
                       QStringLiteral("head -c %1 /dev/zero | tr '\\0' x\n")
                           .arg(megabytes << 20)
                           .toUtf8());
            RunScriptRequest script;
            script.script_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/quorvan/loud.sh");
            r = api.get_op_result(p.webs_client, script);
        } else {
            TestCodeRequest t;
            t.code_block_encoded = QString::fromLatin1(
                QStringLiteral("print('x' * (%1 << 20))\n").arg(megabytes).toUtf8().toBase64());
            r = api.get_op_result(p.webs_client, t);
        }
        QVERIFY(r.error());
        QVERIFY2(r.msg.startsWith(QStringLiteral("The answer is too large to send (")),
                 qPrintable(r.msg.left(300) + r.details.left(300)));
        // The same channel, the same process, its worksheet as loaded.
        QVERIFY(api.get_op_result(p.webs_client, HeartBeatRequest()).success());
        auto state = std::dynamic_pointer_cast<GetWSStateResponse>(
            api.get_response(p.webs_client, GetWSStateRequest()));
        QVERIFY(state && state->op_result->success());
        QCOMPARE(state->step_dict_list.size(), 1);
        QCOMPARE(api.get_df(p.webs_client, GetDFRequest{}).df->row_count(), 4);
        QVERIFY(api.kill_process(node_, p.process_id).success());
    }

    // A file export writes what its extension names, in any case; an extension that names no
    // writer is refused and leaves no file.
    void a_file_export_writes_its_extensions_kind_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("start"); // empty: refused
        QTest::newRow("tsv") << "out.tsv" << QByteArray("id\tprice\tcity\twhen\tnote");
        QTest::newRow("upper-case tsv") << "OUT.TSV" << QByteArray("id\tprice\tcity\twhen\tnote");
        QTest::newRow("upper-case csv") << "OUT.CSV" << QByteArray("id,price,city,when,note");
        QTest::newRow("parquet") << "out.Parquet" << QByteArray("PAR1");
        QTest::newRow("json") << "out.json" << QByteArray("[{\"id\":");
        QTest::newRow("unknown") << "out.dat" << QByteArray();
    }
    void a_file_export_writes_its_extensions_kind() {
        QFETCH(QString, name);
        QFETCH(QByteArray, start);
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        ApiManager& api = api_manager_glbl();
        QVERIFY(load_sales(p.webs_client).success());
        const QString rel = QStringLiteral("uploads/") + name;
        ExportDataRequest exp;
        exp.conn_conf = worker_csv(rel);
        const OPResult r = api.get_op_result(p.webs_client, exp);
        QVERIFY(api.kill_process(node_, p.process_id).success());
        QFile out(home_ + QLatin1Char('/') + rel);
        if (start.isEmpty()) {
            QVERIFY(!r.success());
            QVERIFY2(r.details.contains(name), qPrintable(r.details));
            QVERIFY(!out.exists());
            return;
        }
        QVERIFY2(r.success(), qPrintable(r.msg + QLatin1Char('\n') + r.details));
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray data = out.readAll();
        QVERIFY2(data.startsWith(start), data.left(80).constData());
    }

    void code_test_and_preview_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("is_sql");
        QTest::addColumn<QString>("csv_start");
        QTest::addColumn<QString>("console");
        QTest::newRow("python") << "print('seen')\ndf = df[['id']].head(2)\n"
                                << false << "id\n9007199254740993\n2\n"
                                << "seen";
        QTest::newRow("sql") << "SELECT city FROM sales WHERE price > 5" << true << "city\nParis"
                             << "";
    }
    void code_test_and_preview() {
        QFETCH(QString, code);
        QFETCH(bool, is_sql);
        QFETCH(QString, csv_start);
        QFETCH(QString, console);
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        ApiManager& api = api_manager_glbl();
        QVERIFY(load_sales(p.webs_client).success());
        TestCodeRequest t;
        t.sample_size = 10;
        t.code_block_encoded = QString::fromLatin1(code.toUtf8().toBase64());
        t.is_sql = is_sql;
        t.sql_table_name = QStringLiteral("sales");
        auto tested =
            std::dynamic_pointer_cast<TestCodeResponse>(api.get_response(p.webs_client, t));
        QVERIFY2(tested->op_result->success(), qPrintable(tested->op_result->details));
        const QString csv =
            QString::fromUtf8(QByteArray::fromBase64(tested->test_result_csv_b.toLatin1()));
        QVERIFY2(csv.startsWith(csv_start), qPrintable(csv));
        if (!console.isEmpty())
            QVERIFY(tested->op_result->msg.contains("\nConsole Output:\n" + console));
        // Not recorded: the worksheet's data is as loaded.
        GetDfResult got = api.get_df(p.webs_client, GetDFRequest{});
        QCOMPARE(got.df->row_count(), 4);

        PreviewRequest prev;
        prev.conn_conf = worker_csv(QStringLiteral("uploads/sales.csv"));
        prev.conn_conf->sample_size = 2;
        auto shown =
            std::dynamic_pointer_cast<PreviewResponse>(api.get_response(p.webs_client, prev));
        QVERIFY2(shown->op_result->success(), qPrintable(shown->op_result->details));
        QVERIFY(shown->csv_str->startsWith("id,price,city,when,note\n"));
        QCOMPARE(shown->selection_stats->sample_rows.value_or(-1), 2);
        QVERIFY(api.kill_process(node_, p.process_id).success());
    }

    void known_services_data() {
        QTest::addColumn<QString>("svc");
        QTest::addColumn<bool>("healthy");
        QTest::newRow("notebook") << "jupyter_lab" << true;
        QTest::newRow("editor") << "vscode" << false;
        QTest::newRow("unknown") << "nope" << false;
    }
    void known_services() {
        QFETCH(QString, svc);
        QFETCH(bool, healthy);
        TCPTunnelManager tunnels(false);
        const KnownServiceResult r =
            tunnels.get_or_start_known_service({.svc_name = svc, .node = node_});
        QVERIFY2(r.healthy == healthy,
                 qPrintable(r.options.value_or(QVariantMap()).value("reason").toString() +
                            QString::number(r.local_port)));
        if (!healthy) {
            QCOMPARE(r.local_port, 0);
            QCOMPARE(r.options.value_or(QVariantMap()).value("reason").toString(),
                     svc + " is not available on this Worker");
            return;
        }
        const QString token = r.options->value("token").toString();
        QVERIFY(!token.isEmpty());
        // The notebook answers through the tunnel, and only with its token (asked without it
        // first: the client keeps the login cookie the token gives).
        const HttpResponse refused = HttpJsonClient().get(
            QUrl(QStringLiteral("http://127.0.0.1:%1/api/contents").arg(r.local_port)));
        QCOMPARE(refused.status, 403);
        const HttpResponse api =
            HttpJsonClient().get(QUrl(QStringLiteral("http://127.0.0.1:%1/api/contents?token=%2")
                                          .arg(r.local_port)
                                          .arg(token)));
        QCOMPARE(api.status, 200);
        // One forward per worker and service, reused.
        QCOMPARE(tunnels.get_or_start_known_service({.svc_name = svc, .node = node_}).local_port,
                 r.local_port);
        QCOMPARE(tunnels.tunnel_count(), 1);
        tunnels.disconnect_all_tcp_tunnels(node_->instance_id());
        QCOMPARE(tunnels.tunnel_count(), 0);
    }

    // A port picked free can be taken by another program before the notebook binds it; the
    // notebook is then started on another instead of failing. The service ends with the
    // notebook still running, which its clean-up must survive.
    void a_notebook_port_taken_meanwhile_is_given_up_for_another() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        WorkerService service({.instance_id = QStringLiteral("w-ports"), .home = home.path()});
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        WorkerServiceProbe::launch_notebook(service, QStringLiteral("jupyter_lab"),
                                            taken.serverPort());
        // A bound, not a speed goal: the notebook's start imports much.
        QTRY_VERIFY_WITH_TIMEOUT(
            WorkerServiceProbe::notebook_port(service, QStringLiteral("jupyter_lab")) != 0, 120000);
        const int port = WorkerServiceProbe::notebook_port(service, QStringLiteral("jupyter_lab"));
        QVERIFY2(port > 0, "the notebook was given up");
        QVERIFY(port != taken.serverPort());
    }

    // A notebook program that cannot be started is given up at once, not when the minute its
    // start may take is up: whoever waits for it is told then.
    void a_notebook_that_cannot_start_is_given_up_at_once() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        WorkerService service(
            {.instance_id = QStringLiteral("w-no-notebook"), .home = home.path()});
        WorkerServiceProbe::set_notebook_program(service, home.filePath("no-such-notebook"));
        WorkerServiceProbe::launch_notebook(service, QStringLiteral("jupyter_lab"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(
            WorkerServiceProbe::notebook_port(service, QStringLiteral("jupyter_lab")), -1, 10000);
    }

    // Each failure below quotes its connection: boto names the bucket in the endpoint URL it
    // could not reach, and the database test names the port it could not read. The secret is
    // given that same text, so the answer must carry the mask instead.
    void failure_texts_never_quote_a_secret_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("source");
        QTest::newRow("test connection to object storage") << "test"
                                                           << "s3";
        QTest::newRow("test connection to object storage, session token") << "test"
                                                                          << "s3-token";
        QTest::newRow("preview of object storage") << "preview"
                                                   << "s3";
        QTest::newRow("test connection to a database") << "test"
                                                       << "database";
        QTest::newRow("preview of a database") << "preview"
                                               << "database";
        QTest::newRow("load from a database") << "load"
                                              << "database";
        QTest::newRow("export to a database") << "export"
                                              << "database";
    }
    void failure_texts_never_quote_a_secret() {
        QFETCH(QString, request);
        QFETCH(QString, source);
        const QString secret = QStringLiteral("5x-secret-7q");
        const quint16 closed = qvn_test::closed_loopback_port();
        QVERIFY(closed != 0);
        ConnConfPtr conn;
        if (source.startsWith("s3")) {
            auto s3 = std::make_shared<S3ConnConf>(S3ConnConf::Init{
                .aws_access_key_id = "AKIA-TEST",
                .aws_secret_access_key = source == "s3" ? secret : QStringLiteral("SK-other"),
                .aws_session_token =
                    source == "s3" ? std::optional<QString>() : std::optional<QString>(secret),
                .s3_bucket = secret});
            s3->endpoint_url = QStringLiteral("http://127.0.0.1:%1").arg(closed);
            s3->region_name = QStringLiteral("us-east-1");
            s3->s3_keys = {QStringLiteral("in/a.csv")};
            conn = s3;
        } else {
            auto db = std::make_shared<RelationalConnConf>(QVNConn::POSTGRESQL);
            db->fields = {{"host", "127.0.0.1"},
                          {"port", secret},
                          {"database", "shop"},
                          {"username", "ann"},
                          {"password", secret}};
            db->sql_query = QStringLiteral("SELECT 1");
            db->target_table_name = QStringLiteral("orders");
            conn = db;
        }
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        ApiManager& api = api_manager_glbl();
        OPResult r;
        if (request == "test") {
            TestConnectionRequest t;
            t.conn_conf = conn;
            r = api.get_op_result(p.webs_client, t);
        } else if (request == "preview") {
            PreviewRequest prev;
            prev.conn_conf = conn;
            r = *api.get_response(p.webs_client, prev)->op_result;
        } else if (request == "load") {
            LoadWSRequest load;
            load.conn_conf = conn;
            r = api.get_op_result(p.webs_client, load);
        } else {
            QVERIFY(load_sales(p.webs_client).success());
            ExportDataRequest exp;
            exp.conn_conf = conn;
            r = api.get_op_result(p.webs_client, exp);
        }
        QVERIFY(api.kill_process(node_, p.process_id).success());
        QVERIFY2(!r.success(), qPrintable(r.msg));
        const QString all = r.msg + QLatin1Char('\n') + r.details + QLatin1Char('\n') +
                            r.msgs.join(QLatin1Char('\n'));
        QVERIFY2(!all.contains(secret), qPrintable(all));
        QVERIFY2(r.details.contains(QStringLiteral("********")), qPrintable(all));
    }

    // A kind whose driver this Worker lacks names it in one sentence wherever the kind is
    // reached: Test Connection, a preview, a worksheet's load and an export into it. The
    // preview keeps the error's name, on which the explorer offers to install the driver.
    void a_missing_driver_is_named_in_one_sentence_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("tested"); // what Test Connection says, in full or in part
        QTest::addColumn<QString>("read");   // what a preview, a load and an export say
        const auto needs = [](const QString& title, const QString& driver) {
            return QStringLiteral("Connecting to %1 needs the Python driver %2, which is not "
                                  "installed on this Worker.")
                .arg(title, driver);
        };
        const struct {
            const char* kind;
            const char* title;
            const char* driver;
        } missing[] = {{"SNOWFLAKE", "Snowflake", "snowflake.connector"},
                       {"TRINO", "Trino", "trino"},
                       {"DREMIO", "Dremio", "sqlalchemy_dremio"},
                       {"HANA", "HANA", "hdbcli"},
                       {"ATHENA", "Athena", "pyathena"},
                       {"TERADATA", "Teradata", "teradatasql"},
                       {"DB2", "DB2", "ibm_db"},
                       {"HIVE", "Hive", "pyhive"},
                       {"CLOUDERA", "Cloudera", "impala"},
                       {"OPENSEARCH", "OpenSearch", "opensearchpy"},
                       {"DYNAMODB", "DynamoDB", "pydynamodb"}};
        for (const auto& m : missing) {
            const QString text = needs(QString::fromLatin1(m.title), QString::fromLatin1(m.driver));
            QTest::newRow(m.kind) << m.kind << text << text;
        }
        const QString custom =
            QStringLiteral("Custom Database connections are not available on this Worker.");
        QTest::newRow("CUSTOM_DB") << "CUSTOM_DB" << custom << custom;
        // The search client is Debian's, its SQL dialect is not: the test, like every read,
        // names the dialect.
        const QString dialect =
            QStringLiteral("Reading Elasticsearch needs the SQLAlchemy dialect es.elastic, which "
                           "is not installed on this Worker.");
        QTest::newRow("ELASTICSEARCH") << "ELASTICSEARCH" << dialect << dialect;
    }
    void a_missing_driver_is_named_in_one_sentence() {
        QFETCH(QString, kind);
        QFETCH(QString, tested);
        QFETCH(QString, read);
        const QString secret = QStringLiteral("pw-3k9-never-shown");
        const quint16 closed = qvn_test::closed_loopback_port();
        QVERIFY(closed != 0);
        auto db = std::make_shared<RelationalConnConf>(QVNConn::from_value(kind));
        db->fields = {{"host", "127.0.0.1"},
                      {"port", closed},
                      {"database", "shop"},
                      {"username", "ann"},
                      {"password", secret}};
        db->sql_query = QStringLiteral("SELECT 1");
        db->target_table_name = QStringLiteral("orders");
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        ApiManager& api = api_manager_glbl();
        TestConnectionRequest t;
        t.conn_conf = db;
        const OPResult test = api.get_op_result(p.webs_client, t);
        PreviewRequest prev;
        prev.conn_conf = db;
        const OPResult preview = *api.get_response(p.webs_client, prev)->op_result;
        LoadWSRequest load;
        load.conn_conf = db;
        const OPResult loaded = api.get_op_result(p.webs_client, load);
        QVERIFY(load_sales(p.webs_client).success());
        ExportDataRequest exp;
        exp.conn_conf = db;
        const OPResult exported = api.get_op_result(p.webs_client, exp);
        QVERIFY(api.kill_process(node_, p.process_id).success());

        QVERIFY(!test.success());
        if (tested.endsWith(QLatin1Char('.')))
            QCOMPARE(test.details, tested);
        else
            QVERIFY2(test.details.startsWith(tested), qPrintable(test.details));
        QVERIFY2(!test.details.contains(QLatin1String("No module named")),
                 qPrintable(test.details));
        QVERIFY(!preview.success());
        QCOMPARE(preview.details, QStringLiteral("ModuleNotFoundError: ") + read);
        QVERIFY(!loaded.success());
        QCOMPARE(loaded.details, read);
        QVERIFY(!exported.success());
        QCOMPARE(exported.details, read);
        for (const OPResult* r : {&test, &preview, &loaded, &exported}) {
            const QString all = r->msg + QLatin1Char('\n') + r->details + QLatin1Char('\n') +
                                r->msgs.join(QLatin1Char('\n'));
            QVERIFY2(!all.contains(secret), qPrintable(all));
            QVERIFY2(!all.contains(QLatin1String("Traceback")), qPrintable(all));
        }
    }
};

QVN_TEST_CORE_MAIN(TestWorkerServiceCode)
#include "test_worker_service_code.moc"
