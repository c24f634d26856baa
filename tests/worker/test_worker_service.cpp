// SPDX-License-Identifier: GPL-3.0-or-later
// A real worker service on a free loopback port, its engine processes and the desktop's
// client: worksheets loaded and run there, samples, files, refusals and hostile input, and no
// process left running afterwards.
#include "support/closed_port.h"
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "worker/worker_fixture.h"
#include "worker/worker_token.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/webs_client_wire.h"
#include "sdk/core/remote_io.h"
#include "sdk/data/frame_codec.h"
#include "sdk/net/tcp_tunnel.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/wsm.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>
#include <QWebSocket>

#include <csignal>
#include <future>

using namespace quorvancore;

namespace {

const QByteArray KEY = qvn_test::WorkerRun::KEY;

bool gone_within(qint64 pid, int msec) {
    return qvn_test::WorkerRun::gone_within(pid, msec);
}

StepPtr make_step(StepType t, StepParams p, bool on_node = false) {
    auto s = std::make_shared<Step>(t, std::move(p));
    s->run_on_node = on_node;
    return s;
}

QVariantList dicts(const StepList& steps) {
    return Step::steps_to_dicts(steps, true);
}

} // namespace

class TestWorkerService : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    qvn_test::WorkerRun worker_;
    QString home_;
    quint16 port_ = 0;
    CloudNodePtr node_;
    QList<qint64> os_pids_;

    CloudNodePtr make_node(const QString& user, const QByteArray& key = KEY) {
        return worker_.make_node(user, key);
    }

    CreateProcessResult new_process() {
        CreateProcessResult p = api_manager_glbl().create_process(node_);
        if (p.webs_client) {
            ResponsePtr r = api_manager_glbl().get_response(node_, 0, SystemStatRequest());
            for (const ProcessStat& s :
                 std::dynamic_pointer_cast<SystemStatResponse>(r)->system_stat.processes)
                if (s.process_id == *p.process_id)
                    os_pids_ << s.os_pid;
        }
        return p;
    }

    void write_file(const QString& rel, const QByteArray& data) {
        QDir().mkpath(QFileInfo(home_ + QLatin1Char('/') + rel).absolutePath());
        QFile f(home_ + QLatin1Char('/') + rel);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    ConnConfPtr worker_csv(const QString& rel) {
        return std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH + QLatin1Char('/') +
                                                    rel);
    }

    QString source_csv() {
        return QStringLiteral("id,price,city,when,note\n"
                              "9007199254740993,10.5,Paris,2021-01-03,\"He said \"\"hi\"\"\"\n"
                              "2,,Rome,,it's `odd` «here»\n"
                              "3,3,,2021-02-11,\"a,b\"\n"
                              "4,7.25,Paris,2021-03-30,plain\n");
    }

    StepList typed_steps() {
        const QString code =
            QStringLiteral("df['city'] = df['city'].astype('category')\n"
                           "df['when'] = pd.to_datetime(df['when'], errors='coerce')\n");
        return {make_step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, Step::encode_code(code)}})};
    }

private slots:
    void initTestCase() {
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        home_ = worker_.home();
        port_ = worker_.port();
        write_file(QStringLiteral("uploads/sales.csv"), source_csv().toUtf8());
        node_ = make_node(QStringLiteral("alice"));
    }

    void cleanupTestCase() {
        if (node_)
            api_manager_glbl().webs_client_manager().flush(node_->uuid());
        QVERIFY(worker_.stop());
        // The engine processes end with their service: nothing is left running.
        for (qint64 pid : std::as_const(os_pids_))
            QVERIFY2(gone_within(pid, 10000), qPrintable(QString::number(pid)));
    }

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
        LoadWSRequest load;
        load.conn_conf = worker_csv(QStringLiteral("uploads/sales.csv"));
        QVERIFY(api_manager_glbl().get_op_result(p.webs_client, load).success());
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
        LoadWSRequest load;
        load.conn_conf = worker_csv(QStringLiteral("uploads/sales.csv"));
        QVERIFY(api_manager_glbl().get_op_result(p.webs_client, load).success());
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
            QTcpServer probe; // a port nobody listens on
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            d.port = probe.serverPort();
            probe.close();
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

    void file_requests_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("small") << 1000;
        QTest::newRow("larger than one bulk frame") << (5 << 20) + 17;
    }
    void file_requests() {
        QFETCH(int, size);
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        ApiManager& api = api_manager_glbl();
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 131 + 7) & 0xff);
        const QString folder = CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/t%1").arg(size);
        CreateFolderRequest mk;
        mk.full_path = folder;
        QVERIFY(api.get_op_result(p.webs_client, mk).success());
        const qsizetype chunk = 2 << 20;
        qint64 off = 0;
        do {
            WriteFileChunkRequest w;
            w.path = folder + QStringLiteral("/blob.bin");
            w.offset = off;
            w.data = data.mid(off, chunk);
            w.last = off + chunk >= size;
            OPResult wr = api.get_op_result(p.webs_client, w);
            QVERIFY2(wr.success(), qPrintable(wr.msg));
            off += chunk;
        } while (off < size);
        GetObjectStorageMetaRequest ls;
        ls.prefix = folder;
        auto listing = std::dynamic_pointer_cast<GetObjectStorageMetaResponse>(
            api.get_response(p.webs_client, ls));
        QCOMPARE(listing->meta_list.size(), 1);
        QCOMPARE(listing->meta_list[0]->name, QStringLiteral("blob.bin"));
        QCOMPARE(listing->meta_list[0]->size.value_or(-1), size);

        const QString target = dir_.filePath(QStringLiteral("down%1").arg(size));
        OPResult dl = api.download_files({.node_path_list = {folder},
                                          .client_dir_path = target,
                                          .node_path_to_cut = folder,
                                          .recursive = true,
                                          .webs_client = p.webs_client});
        QVERIFY(dl.success());
        QFile got(target + QStringLiteral("/blob.bin"));
        QVERIFY(got.open(QIODevice::ReadOnly));
        QVERIFY(got.readAll() == data);

        DeleteKeysRequest del;
        del.keys = {folder};
        QVERIFY(!api.get_op_result(p.webs_client, del).success()); // not empty
        del.delete_sub_keys = true;
        QVERIFY(api.get_op_result(p.webs_client, del).success());
        QVERIFY(!QFileInfo::exists(home_ + QStringLiteral("/uploads/t%1").arg(size)));
        QVERIFY(api.kill_process(node_, p.process_id).success());
    }

    void paths_outside_the_home_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("dot dot") << CoreDef::NODE_HOME_PATH + "/../../etc/passwd";
        QTest::newRow("absolute") << "/etc/passwd";
        QTest::newRow("relative dot dot") << "../outside.txt";
        QTest::newRow("link out") << CoreDef::NODE_HOME_PATH + "/uploads/out-link/passwd";
    }
    void paths_outside_the_home() {
        QFETCH(QString, path);
        QFile::link(QStringLiteral("/etc"), home_ + QStringLiteral("/uploads/out-link"));
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        ApiManager& api = api_manager_glbl();
        const QString expected =
            QStringLiteral("Path is outside the Worker's home folder: ") + path;
        ReadFileChunkRequest read;
        read.path = path;
        OPResult r = api.get_op_result(p.webs_client, read);
        QVERIFY(!r.success());
        QCOMPARE(r.msg, expected);
        WriteFileChunkRequest write;
        write.path = path + QStringLiteral(".new");
        write.data = "x";
        r = api.get_op_result(p.webs_client, write);
        QVERIFY(!r.success());
        QVERIFY(r.msg.startsWith(QStringLiteral("Path is outside the Worker's home folder: ")));
        DeleteKeysRequest del;
        del.keys = {path};
        QVERIFY(!api.get_op_result(p.webs_client, del).success());
        LoadWSRequest load;
        load.conn_conf = std::make_shared<WorkerFileConnConf>(path);
        r = api.get_op_result(p.webs_client, load);
        QVERIFY(!r.success());
        QVERIFY2(r.details.contains(expected), qPrintable(r.details));
        QVERIFY(QFileInfo::exists(QStringLiteral("/etc/passwd")));
        QVERIFY(api.get_op_result(p.webs_client, HeartBeatRequest()).success());
        QVERIFY(api.kill_process(node_, p.process_id).success());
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

    void code_generation_export_and_sudo() {
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        ApiManager& api = api_manager_glbl();
        LoadWSRequest load;
        load.conn_conf = worker_csv(QStringLiteral("uploads/sales.csv"));
        QVERIFY(api.get_op_result(p.webs_client, load).success());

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
        LoadWSRequest load;
        load.conn_conf = worker_csv(QStringLiteral("uploads/sales.csv"));
        QVERIFY(api.get_op_result(p.webs_client, load).success());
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

    // Object storage through the worker's boto3, against a local S3-compatible server
    // (s3rver from npm: on PATH or named by QVN_S3RVER).
    void object_storage_through_the_worker() {
        QString s3rver = qEnvironmentVariable("QVN_S3RVER");
        if (s3rver.isEmpty())
            s3rver = QStandardPaths::findExecutable(QStringLiteral("s3rver"));
        if (s3rver.isEmpty())
            QSKIP("s3rver is not installed (npm install s3rver; or set QVN_S3RVER)");
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(s3rver, {"-d", dir_.filePath("s3"), "-a", "127.0.0.1", "-p",
                              QString::number(port), "--configure-bucket", "sales", "-s"});
        QVERIFY(server.waitForStarted());
        QDir().mkpath(dir_.filePath("s3"));
        QDeadlineTimer up(20000);
        while (!up.hasExpired()) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            if (s.waitForConnected(200))
                break;
            QThread::msleep(100);
        }
        auto conn = std::make_shared<S3ConnConf>(S3ConnConf::Init{.aws_access_key_id = "S3RVER",
                                                                  .aws_secret_access_key = "S3RVER",
                                                                  .s3_bucket = "sales"});
        conn->endpoint_url = QStringLiteral("http://127.0.0.1:%1").arg(port);
        conn->region_name = QStringLiteral("us-east-1");
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        ApiManager& api = api_manager_glbl();
        CreateFolderRequest mk;
        mk.full_path = QStringLiteral("in/");
        mk.conn_conf = conn;
        OPResult r = api.get_op_result(p.webs_client, mk);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));

        // A worksheet saved into the bucket, then read back from it.
        LoadWSRequest load;
        load.conn_conf = worker_csv(QStringLiteral("uploads/sales.csv"));
        QVERIFY(api.get_op_result(p.webs_client, load).success());
        SaveWSRequest save;
        auto target = std::static_pointer_cast<S3ConnConf>(conn->clone());
        target->s3_keys = {QStringLiteral("in/sales.qvn")};
        save.conn_conf = target;
        r = api.get_op_result(p.webs_client, save);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));

        GetObjectStorageMetaRequest ls;
        ls.conn_conf = conn;
        ls.prefix = QStringLiteral("in/");
        ls.element_uuid = QStringLiteral("e-1");
        auto listing = std::dynamic_pointer_cast<GetObjectStorageMetaResponse>(
            api.get_response(p.webs_client, ls));
        QVERIFY2(listing->op_result->success(), qPrintable(listing->op_result->details));
        QCOMPARE(listing->element_uuid, QStringLiteral("e-1"));
        QCOMPARE(listing->meta_list.size(), 1);
        QCOMPARE(listing->meta_list[0]->key, QStringLiteral("in/sales.qvn"));

        LoadWSRequest from_s3;
        from_s3.conn_conf = target;
        r = api.get_op_result(p.webs_client, from_s3);
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QCOMPARE(api.get_df(p.webs_client, GetDFRequest{}).df->row_count(), 4);

        DeleteKeysRequest del;
        del.conn_conf = conn;
        del.keys = {QStringLiteral("in/")};
        QVERIFY(!api.get_op_result(p.webs_client, del).success()); // not empty
        del.delete_sub_keys = true;
        QVERIFY(api.get_op_result(p.webs_client, del).success());
        listing = std::dynamic_pointer_cast<GetObjectStorageMetaResponse>(
            api.get_response(p.webs_client, ls));
        QVERIFY(listing->meta_list.isEmpty());
        QVERIFY(api.kill_process(node_, p.process_id).success());
        server.kill();
        server.waitForFinished();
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
            LoadWSRequest load;
            load.conn_conf = worker_csv(QStringLiteral("uploads/sales.csv"));
            QVERIFY(api.get_op_result(p.webs_client, load).success());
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
