// SPDX-License-Identifier: GPL-3.0-or-later
// A real worker service on a free loopback port, its engine processes and the desktop's
// client: worksheets loaded and run there, samples, refusals and hostile input, and no
// process left running afterwards.
#include "support/closed_port.h"
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "worker/worker_service_case.h"

#include "sdk/core/remote_io.h"
#include "sdk/data/frame_codec.h"
#include "sdk/ws/wsm.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QWebSocket>

#include <future>

using namespace quorvancore;

class TestWorkerService : public QObject, public qvn_test::WorkerServiceCase {
    Q_OBJECT

private slots:
    void initTestCase() { start_service(); }
    void cleanupTestCase() { stop_service(); }

    // ---------------------------------------------------------------------------------------

    void service_answers_heart_beat_and_figures() {
        ResponsePtr hb = api_manager_glbl().get_response(node_, 0, HeartBeatRequest());
        QVERIFY2(hb->op_result->success(), qPrintable(hb->op_result->details));
        QVERIFY(cloud_manager_glbl().refresh_node(node_).success());
        QVERIFY(node_->system_stat());
        QVERIFY(node_->disk_total().value_or(0) > 0);
        // The disk figures are the free tools' own: the size is what is used plus what is still
        // free to a user, not the blocks held back for the system.
        QProcess df;
        df.start(QStringLiteral("df"),
                 {QStringLiteral("-B1"), QStringLiteral("--output=used,avail"), worker_.home()});
        QVERIFY(df.waitForFinished(10000));
        const QStringList figures = QString::fromLatin1(df.readAllStandardOutput())
                                        .split(QLatin1Char('\n'))
                                        .value(1)
                                        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QCOMPARE(figures.size(), 2);
        const qint64 used = figures[0].toLongLong(), avail = figures[1].toLongLong();
        // Other programs write meanwhile: a tolerance of 1 GB.
        constexpr qint64 slack = 1LL << 30;
        QVERIFY2(std::abs(*node_->disk_total() - (used + avail)) < slack,
                 qPrintable(
                     QStringLiteral("%1 against %2").arg(*node_->disk_total()).arg(used + avail)));
        QVERIFY2(
            std::abs(node_->disk_free().value_or(-1) - avail) < slack,
            qPrintable(
                QStringLiteral("%1 against %2").arg(node_->disk_free().value_or(-1)).arg(avail)));
    }

    void figures_list_only_the_askers_processes_data() {
        QTest::addColumn<QString>("asker");
        QTest::newRow("the first user") << "carol";
        QTest::newRow("the second user") << "dave";
    }
    // On a worker that users share, each one's figures list that user's own processes alone.
    void figures_list_only_the_askers_processes() {
        QFETCH(QString, asker);
        ApiManager& api = api_manager_glbl();
        // Channels of their own: the desktop's pool keys a worker's channels by the worker.
        QMap<QString, WebsClientPtr> service;
        QMap<QString, int> owned;
        for (const QString& user : {QStringLiteral("carol"), QStringLiteral("dave")}) {
            auto [r, client] = WebsClient::open(make_node(user), 0);
            QVERIFY2(client, qPrintable(r.details));
            auto created = std::dynamic_pointer_cast<CreateProcessResponse>(
                api.get_response(client, CreateProcessRequest()));
            QVERIFY(created && created->process_id > 0);
            service.insert(user, client);
            owned.insert(user, created->process_id);
        }
        auto stat = std::dynamic_pointer_cast<SystemStatResponse>(
            api.get_response(service.value(asker), SystemStatRequest()));
        QVERIFY(stat && stat->op_result->success());
        QList<int> listed;
        for (const ProcessStat& p : stat->system_stat.processes)
            listed << p.process_id;
        QCOMPARE(listed, QList<int>{owned.value(asker)});
        for (auto it = owned.cbegin(); it != owned.cend(); ++it) {
            KillProcessRequest kill;
            kill.process_id = it.value();
            QVERIFY(api.get_op_result(service.value(it.key()), kill).success());
            service.value(it.key())->close();
        }
    }

    void plot_page_needs_its_token_data() {
        QTest::addColumn<bool>("good_token");
        QTest::newRow("token from the service") << true;
        QTest::newRow("made-up token") << false;
    }
    void plot_page_needs_its_token() {
        QFETCH(bool, good_token);
        auto plot = std::dynamic_pointer_cast<CreatePlotResponse>(
            api_manager_glbl().get_response(node_, 0, CreatePlotRequest()));
        QVERIFY(plot && plot->op_result->success());
        QVERIFY(plot->plot_token.size() >= 24);
        const QString token = good_token ? plot->plot_token : QStringLiteral("guess");
        const HttpResponse page =
            HttpJsonClient().get(QUrl(QStringLiteral("http://127.0.0.1:%1/wn/%2/plot/?token=%3")
                                          .arg(port_)
                                          .arg(qvn_test::WorkerRun::INSTANCE, token)));
        QCOMPARE(page.status, good_token ? 200 : 401);
    }

    void sample_is_the_desktop_frame_bit_for_bit() {
        CreateProcessResult p = new_process();
        QVERIFY2(p.webs_client, qPrintable(p.op_result.details));
        LoadWSRequest load;
        load.conn_conf = worker_csv(QStringLiteral("uploads/sales.csv"));
        load.ws_name = QStringLiteral("sales");
        OPResult r = api_manager_glbl().get_op_result(p.webs_client, load);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        RunStepsRequest run;
        run.step_dict_list = dicts(typed_steps());
        r = api_manager_glbl().get_op_result(p.webs_client, run);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        GetDfResult got = api_manager_glbl().get_df(p.webs_client, GetDFRequest{});
        QVERIFY2(got.op_result.success(), qPrintable(got.op_result.details));
        QVERIFY(got.df);
        QCOMPARE(got.df_meta.value("total_rows").toLongLong(), 4);

        // The same file read and run on this desktop.
        const QString local = dir_.filePath(QStringLiteral("sales.csv"));
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(source_csv().toUtf8());
        f.close();
        WorksheetManager wsm;
        qvn_test::in_job([&] {
            QVERIFY(wsm.load(std::make_shared<LocalFileConnConf>(local)).success());
            QVERIFY(wsm.run_step_list(typed_steps()).first().success());
        });
        const FrameEntries mine = FrameCodec::encode(*wsm.ws()->df());
        const FrameEntries theirs = FrameCodec::encode(*got.df);
        QCOMPARE(theirs.keys(), mine.keys());
        for (auto it = mine.cbegin(); it != mine.cend(); ++it)
            QVERIFY2(theirs.value(it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(got.df->col(got.df->column_index("city")).dtype, QStringLiteral("category"));
        QCOMPARE(got.df->col(got.df->column_index("id")).dtype, QStringLiteral("int64"));
        QCOMPARE(got.df->cell(0, 0).text(), QStringLiteral("9007199254740993"));
        QVERIFY(api_manager_glbl().kill_process(node_, p.process_id).success());
    }

    void steps_run_async_and_state_polls_until_free_data() {
        QTest::addColumn<bool>("on_node");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("ok");
        QTest::newRow("in answer") << false << "col[price] > 5" << true;
        QTest::newRow("in background") << true << "col[price] > 5" << true;
        QTest::newRow("background failure is an issue") << true << "col[nope] > 5" << false;
    }
    void steps_run_async_and_state_polls_until_free() {
        QFETCH(bool, on_node);
        QFETCH(QString, filter);
        QFETCH(bool, ok);
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        QVERIFY(load_sales(p.webs_client).success());
        RunStepsRequest run;
        run.step_dict_list = dicts(
            {make_step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, filter}}, on_node)});
        const OPResult answered = api_manager_glbl().get_op_result(p.webs_client, run);
        QCOMPARE(answered.success(), ok || on_node);
        std::shared_ptr<GetWSStateResponse> state;
        QList<QJsonObject> issues;
        for (int polls = 0; polls < 200; ++polls) {
            state = std::dynamic_pointer_cast<GetWSStateResponse>(
                api_manager_glbl().get_response(p.webs_client, GetWSStateRequest()));
            QVERIFY(state && state->op_result->success());
            if (state->async_op_issues_json_list)
                issues << *state->async_op_issues_json_list;
            if (!state->busy)
                break;
            QThread::msleep(50);
        }
        QVERIFY(!state->busy);
        QCOMPARE(issues.isEmpty(), ok || !on_node);
        QCOMPARE(state->step_dict_list.size(), ok ? 2 : 1); // the load, then the filter
        GetDfResult got = api_manager_glbl().get_df(p.webs_client, GetDFRequest{});
        QCOMPARE(got.df->row_count(), ok ? 2 : 4);
        QVERIFY(api_manager_glbl().kill_process(node_, p.process_id).success());
    }

    void busy_process_answers_heart_beats_and_dies_when_killed() {
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        const qint64 os_pid = os_pids_.last();
        QVERIFY(load_sales(p.webs_client).success());
        RunStepsRequest slow;
        slow.step_dict_list = dicts(
            {make_step(StepType::RUN_CODE,
                       {{StepParam::CODE_BLOCK,
                         Step::encode_code(QStringLiteral("import time\ntime.sleep(60)\n"))}})});
        WebsClientPtr client = p.webs_client;
        auto pending = std::async(std::launch::async, [client, slow] {
            return api_manager_glbl().get_op_result(client, slow);
        });
        bool saw_busy = false;
        for (int i = 0; i < 200 && !saw_busy; ++i) {
            auto s = std::dynamic_pointer_cast<GetWSStateResponse>(
                api_manager_glbl().get_response(client, GetWSStateRequest()));
            saw_busy = s && s->busy;
            if (!saw_busy)
                QThread::msleep(25);
        }
        QVERIFY(saw_busy);
        QVERIFY(api_manager_glbl().get_op_result(client, HeartBeatRequest()).success());
        QVERIFY(api_manager_glbl().kill_process(node_, p.process_id).success());
        const OPResult lost = pending.get();
        QVERIFY(!lost.success());
        QVERIFY(ApiManager::is_webs_error(lost));
        QVERIFY(gone_within(os_pid, 10000));
    }

    void connection_refusals_data() {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("details");
        QTest::newRow("wrong key") << "wrong key"
                                   << "401";
        QTest::newRow("no token") << "no token"
                                  << "401";
        QTest::newRow("missing process") << "missing process"
                                         << "404 Not Found";
        QTest::newRow("another user's process") << "other user"
                                                << "401";
        QTest::newRow("dead worker") << "dead worker"
                                     << "WebSocketConnectionClosedException";
    }
    void connection_refusals() {
        QFETCH(QString, case_);
        QFETCH(QString, details);
        CloudNodePtr node = node_;
        int pid = 0;
        CreateProcessResult owned;
        if (case_ == QLatin1String("wrong key"))
            node = make_node(QStringLiteral("alice"), "another-key");
        else if (case_ == QLatin1String("no token"))
            node = make_node(QStringLiteral("alice"), QByteArray());
        else if (case_ == QLatin1String("missing process"))
            pid = 9999;
        else if (case_ == QLatin1String("other user")) {
            owned = new_process();
            QVERIFY(owned.webs_client);
            node = make_node(QStringLiteral("mallory"));
            pid = *owned.process_id;
        } else {
            CloudNodeDesc d;
            d.instance_id = qvn_test::WorkerRun::INSTANCE;
            d.name = QStringLiteral("Worker-9");
            d.region = std::make_shared<LocalRegion>();
            d.port = qvn_test::closed_loopback_port();
            QVERIFY(d.port > 0);
            node = std::make_shared<CloudNode>(d);
        }
        auto [r, client] = WebsClient::open(node, pid);
        QVERIFY(!client);
        QVERIFY(ApiManager::is_webs_error(r));
        QVERIFY2(r.details.contains(details), qPrintable(r.details));
        QVERIFY(r.msg.startsWith(QStringLiteral("Could not connect to Worker ")));
        if (owned.webs_client) {
            // The owner's channel is untouched.
            QVERIFY(
                api_manager_glbl().get_op_result(owned.webs_client, HeartBeatRequest()).success());
            QVERIFY(api_manager_glbl().kill_process(node_, owned.process_id).success());
        }
    }

    // A stale clean-up (its service restarted and handed the id on) ends nothing and is no
    // failure: the process under that id is another worksheet's and keeps running.
    void kill_with_another_worksheets_uuid_ends_nothing() {
        CreateProcessResult p = api_manager_glbl().create_process(node_, QStringLiteral("ws-now"));
        QVERIFY(p.webs_client);
        const OPResult stale =
            api_manager_glbl().kill_process(node_, p.process_id, QStringLiteral("ws-before"));
        QVERIFY2(stale.success(), qPrintable(stale.msg));
        QVERIFY(api_manager_glbl().get_op_result(p.webs_client, HeartBeatRequest()).success());
        QVERIFY(api_manager_glbl()
                    .kill_process(node_, p.process_id, QStringLiteral("ws-now"))
                    .success());
    }

    void second_connection_replaces_the_first() {
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        auto [r, second] = WebsClient::open(node_, *p.process_id);
        QVERIFY(second);
        const OPResult old = api_manager_glbl().get_op_result(p.webs_client, HeartBeatRequest());
        QVERIFY(ApiManager::is_webs_error(old));
        QVERIFY2(old.details.contains("4409"), qPrintable(old.details));
        QVERIFY(api_manager_glbl().get_op_result(second, HeartBeatRequest()).success());
        second->close();
        QVERIFY(api_manager_glbl().kill_process(node_, p.process_id).success());
    }

    // A process's client moves to the service's relay thread as it is attached; a request sent
    // the moment its hello arrives must still be read there and answered.
    void each_new_process_client_is_answered() {
        const QByteArray hb = R"({"v":1,"id":"hb","type":"HeartBeatRequest","body":{}})";
        for (int round = 0; round < 20; ++round) {
            CreateProcessResult p = new_process();
            QVERIFY(p.webs_client);
            p.webs_client->close();
            QWebSocket s;
            QNetworkRequest req(
                QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?pid=%2").arg(port_).arg(*p.process_id)));
            req.setRawHeader("Authorization", "Bearer " + node_->get_jwt_access_token().toUtf8());
            QSignalSpy texts(&s, &QWebSocket::textMessageReceived);
            s.open(req);
            // Sent the moment the hello is in, while the service may still be attaching.
            QVERIFY(texts.wait(10000));
            s.sendTextMessage(QString::fromUtf8(hb));
            QTRY_VERIFY2_WITH_TIMEOUT(texts.size() == 2, qPrintable(QString::number(round)), 10000);
            const QJsonObject answer =
                QJsonDocument::fromJson(texts.last().first().toString().toUtf8()).object();
            QCOMPARE(answer.value("id").toString(), QStringLiteral("hb"));
            s.close();
            QVERIFY(api_manager_glbl().kill_process(node_, p.process_id).success());
        }
    }

    void hostile_messages_data() {
        QTest::addColumn<int>("pid_kind"); // 0 service, 1 process
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("failure");
        const QByteArray big =
            "{\"v\":1,\"id\":\"a\",\"type\":\"HeartBeatRequest\",\"body\":{\"x\":\"" +
            QByteArray(9 << 20, 'x') + "\"}}";
        QByteArray lying(4, '\0');
        lying[3] = 100; // declares a 100-byte header
        lying += "{\"id\":\"b\"}";
        for (int kind : {0, 1}) {
            const char* where = kind ? "process" : "service";
            QTest::addRow("%s: not json", where)
                << kind << false << QByteArray("{nope") << "not a JSON object";
            QTest::addRow("%s: no type", where)
                << kind << false << QByteArray("{\"v\":1,\"id\":\"x\"}") << "no id or type";
            QTest::addRow("%s: unknown type", where)
                << kind << false
                << QByteArray("{\"v\":1,\"id\":\"u\",\"type\":\"FormatDiskRequest\",\"body\":{}}")
                << "Unknown request type: FormatDiskRequest";
            QTest::addRow("%s: oversized", where) << kind << false << big << "too large";
        }
        QTest::newRow("process: bulk header beyond its bytes")
            << 1 << true << lying << "declares a header";
        QTest::newRow("process: damaged frame named by a step")
            << 1 << false
            << QByteArray(
                   "{\"v\":1,\"id\":\"d\",\"type\":\"LoadWSRequest\",\"body\":{\"conn_conf\":"
                   "{\"conn_type\":\"IN_MEMORY\",\"frame_id\":\"f\"}}}")
            << "Could not load";
    }
    void hostile_messages() {
        QFETCH(int, pid_kind);
        QFETCH(bool, binary);
        QFETCH(QByteArray, message);
        QFETCH(QString, failure);
        int pid = 0;
        CreateProcessResult p;
        if (pid_kind == 1) {
            p = new_process();
            QVERIFY(p.webs_client);
            pid = *p.process_id;
            p.webs_client->close();
        }
        QWebSocket s;
        QNetworkRequest req(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?pid=%2").arg(port_).arg(pid)));
        req.setRawHeader("Authorization", "Bearer " + node_->get_jwt_access_token().toUtf8());
        QSignalSpy texts(&s, &QWebSocket::textMessageReceived);
        s.open(req);
        QVERIFY(texts.wait(10000)); // hello
        if (binary)
            s.sendBinaryMessage(message);
        else
            s.sendTextMessage(QString::fromUtf8(message));
        QVERIFY(texts.wait(20000));
        const QJsonObject answer =
            QJsonDocument::fromJson(texts.last().first().toString().toUtf8()).object();
        const OPResult r = OPResult::from_json(answer.value("op_result").toObject());
        QVERIFY(!r.success());
        QVERIFY2(QString(r.msg + r.details).contains(failure),
                 qPrintable(r.msg + " / " + r.details));
        // Still serving on the same connection.
        s.sendTextMessage(
            QStringLiteral("{\"v\":1,\"id\":\"hb\",\"type\":\"HeartBeatRequest\",\"body\":{}}"));
        QVERIFY(texts.wait(10000));
        const QJsonObject hb =
            QJsonDocument::fromJson(texts.last().first().toString().toUtf8()).object();
        QCOMPARE(hb.value("id").toString(), QStringLiteral("hb"));
        QVERIFY(OPResult::from_json(hb.value("op_result").toObject()).success());
        s.close();
        if (p.process_id)
            QVERIFY(api_manager_glbl().kill_process(node_, p.process_id).success());
    }

    void flush_returns_process_ids() {
        CreateProcessResult a = new_process();
        CreateProcessResult b = new_process();
        QVERIFY(a.webs_client && b.webs_client);
        const QList<int> open = node_->process_id_list();
        QVERIFY(open.contains(*a.process_id) && open.contains(*b.process_id));
        const QList<int> flushed =
            cloud_manager_glbl().flush_webs_client_pool(node_->uuid().toString());
        QVERIFY(flushed.contains(*a.process_id) && flushed.contains(*b.process_id));
        QVERIFY(!a.webs_client->is_open());
        // The next request reconnects.
        ResponsePtr r = api_manager_glbl().get_response(node_, *a.process_id, HeartBeatRequest());
        QVERIFY(r->op_result->success());
        QVERIFY(api_manager_glbl().kill_processes(node_, flushed).success());
        QVERIFY(gone_within(os_pids_.last(), 10000));
    }
};

QVN_TEST_CORE_MAIN(TestWorkerService)
#include "test_worker_service.moc"
