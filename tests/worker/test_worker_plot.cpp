// SPDX-License-Identifier: GPL-3.0-or-later
// The plot page of a real worker service: each user's token shows that user's worksheets with
// their drawings, texts from the data stay text, and the processes keep serving their clients.
#include "support/qvn_test_core.h"

#include "worker/worker_fixture.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/remote_io.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWebSocket>

using namespace quorvancore;

class TestWorkerPlot : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    CloudNodePtr alice_;
    CloudNodePtr bob_;
    CreateProcessResult alice_sheet_;
    CreateProcessResult alice_empty_;
    CreateProcessResult bob_sheet_;

    void write_file(const QString& rel, const QByteArray& data) {
        QDir().mkpath(QFileInfo(worker_.home() + QLatin1Char('/') + rel).absolutePath());
        QFile f(worker_.home() + QLatin1Char('/') + rel);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // Both users work on one worker, whose service channel the pool keeps per worker: each
    // request to the service goes on a channel of its own user.
    static void as_user(const CloudNodePtr& node) {
        api_manager_glbl().webs_client_manager().remove(node->uuid(), 0);
    }

    CreateProcessResult loaded(const CloudNodePtr& node, const QString& rel) {
        as_user(node);
        CreateProcessResult p = api_manager_glbl().create_process(node);
        if (!p.webs_client || rel.isEmpty())
            return p;
        LoadWSRequest load;
        load.conn_conf =
            std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH + QLatin1Char('/') + rel);
        load.ws_name = rel;
        p.op_result = api_manager_glbl().get_op_result(p.webs_client, load);
        return p;
    }

    QString token_of(const CloudNodePtr& node, bool dark) {
        CreatePlotRequest req;
        req.dark_mode = dark;
        as_user(node);
        auto r = std::dynamic_pointer_cast<CreatePlotResponse>(
            api_manager_glbl().get_response(node, 0, req));
        return r && r->op_result && r->op_result->success() ? r->plot_token : QString();
    }

    HttpResponse page(const QString& token) {
        // Drawing takes a while on a busy machine; this bound is a safety net only.
        return HttpJsonClient(180000).get(
            QUrl(QStringLiteral("http://127.0.0.1:%1/wn/%2/plot/?token=%3")
                     .arg(worker_.port())
                     .arg(worker_.instance_id(), token)));
    }

    static QList<QByteArray> images(const QByteArray& html) {
        QList<QByteArray> out;
        static const QRegularExpression re(QStringLiteral("src='data:image/svg\\+xml;base64,"
                                                          "([A-Za-z0-9+/=]+)'"));
        for (const QRegularExpressionMatch& m : re.globalMatch(QString::fromUtf8(html)))
            out << QByteArray::fromBase64(m.captured(1).toLatin1());
        return out;
    }

private slots:
    void initTestCase() {
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        // Column names a page must show as text, never as markup.
        write_file(QStringLiteral("uploads/prices.csv"),
                   "<b>price</b>,qty,<script>alert(1)</script>\n"
                   "10.5,3,Paris\n2.25,,Rome\n,7,\"a \"\"quoted\"\" &amp; text\"\n8,1,Oslo\n");
        write_file(QStringLiteral("uploads/other.csv"), "height,label\n1.5,x\n2.5,y\n");
        // A user's file in the home never stands in for a module the page is drawn with.
        write_file(QStringLiteral("matplotlib.py"), "raise SystemExit(3)\n");
        alice_ = worker_.make_node(QStringLiteral("alice"));
        bob_ = worker_.make_node(QStringLiteral("bob"));
        alice_sheet_ = loaded(alice_, QStringLiteral("uploads/prices.csv"));
        QVERIFY2(alice_sheet_.op_result.success(), qPrintable(alice_sheet_.op_result.details));
        alice_empty_ = loaded(alice_, QString());
        QVERIFY2(alice_empty_.webs_client, qPrintable(alice_empty_.op_result.details));
        bob_sheet_ = loaded(bob_, QStringLiteral("uploads/other.csv"));
        QVERIFY2(bob_sheet_.op_result.success(), qPrintable(bob_sheet_.op_result.details));
    }

    // The channels stay in the pool: the program must still end cleanly with them open.
    void cleanupTestCase() { QVERIFY(worker_.stop()); }

    void page_shows_the_users_worksheets_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("image_count");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("not_shown");
        // prices.csv: two numeric columns (two histograms, one scatter plot); other.csv: one.
        QTest::newRow("alice, light: her sheet and her empty process")
            << "alice" << false << 3
            << QStringList{"&lt;b&gt;price&lt;/b&gt;", "&lt;script&gt;alert(1)&lt;/script&gt;",
                           "4 rows, 3 columns", "No worksheet is loaded in this process",
                           "background:#ffffff"}
            << QStringList{"<script", "<b>", "height"};
        QTest::newRow("bob, dark: only his sheet")
            << "bob" << true << 1
            << QStringList{"height", "2 rows, 2 columns", "background:#1e1e1e"}
            << QStringList{"price", "No worksheet is loaded"};
    }
    void page_shows_the_users_worksheets() {
        QFETCH(QString, user);
        QFETCH(bool, dark);
        QFETCH(int, image_count);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, not_shown);
        const CloudNodePtr node = user == QLatin1String("alice") ? alice_ : bob_;
        const QString token = token_of(node, dark);
        QVERIFY(!token.isEmpty());
        const HttpResponse r = page(token);
        QCOMPARE(r.status, 200);
        for (const QString& s : shown)
            QVERIFY2(r.body.contains(s.toUtf8()), qPrintable(s));
        for (const QString& s : not_shown)
            QVERIFY2(!r.body.contains(s.toUtf8()), qPrintable(s));
        const QList<QByteArray> svgs = images(r.body);
        QCOMPARE(svgs.size(), image_count);
        for (const QByteArray& svg : svgs) {
            QVERIFY(svg.contains("<svg"));
            QVERIFY(!svg.contains("<script"));
        }
    }

    void page_needs_a_token_of_this_worker_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("made-up token") << "/wn/w-test/plot/?token=guess" << 401;
        QTest::newRow("no token") << "/wn/w-test/plot/" << 401;
        QTest::newRow("another worker's page") << "/wn/w-other/plot/?token=%1" << 404;
    }
    void page_needs_a_token_of_this_worker() {
        QFETCH(QString, path);
        QFETCH(int, status);
        const QString token = token_of(alice_, false);
        QVERIFY(!token.isEmpty());
        const QString p = path.contains(QLatin1String("%1")) ? path.arg(token) : path;
        const HttpResponse r = HttpJsonClient().get(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(worker_.port()) + p));
        QCOMPARE(r.status, status);
    }

    void one_token_per_user_while_the_worker_runs() {
        const QString first = token_of(alice_, false);
        QCOMPARE(token_of(alice_, true), first);
        QVERIFY(token_of(bob_, false) != first);
        // The latest colour scheme holds for the page.
        QVERIFY(page(first).body.contains("background:#1e1e1e"));
    }

    void processes_keep_serving_their_clients_after_a_page() {
        QCOMPARE(page(token_of(alice_, false)).status, 200);
        // The page's own requests never reach the clients: theirs are answered as before.
        GetDfResult got = api_manager_glbl().get_df(alice_sheet_.webs_client, GetDFRequest{});
        QVERIFY2(got.op_result.success(), qPrintable(got.op_result.details));
        QCOMPARE(got.df->row_count(), 4);
        OPResult hb =
            api_manager_glbl().get_op_result(alice_empty_.webs_client, HeartBeatRequest());
        QVERIFY2(hb.success(), qPrintable(hb.details));
    }

    void a_client_sees_nothing_of_a_page() {
        // A connection of its own to the loaded sheet's process sees every frame it sends.
        QWebSocket s;
        QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?pid=%2")
                                     .arg(worker_.port())
                                     .arg(*alice_sheet_.process_id)));
        req.setRawHeader("Authorization", "Bearer " + alice_->get_jwt_access_token().toUtf8());
        QSignalSpy texts(&s, &QWebSocket::textMessageReceived);
        QSignalSpy binaries(&s, &QWebSocket::binaryMessageReceived);
        s.open(req);
        QVERIFY(texts.wait(10000)); // hello
        QCOMPARE(page(token_of(alice_, false)).status, 200);
        // Anything the page's requests let through came before this answer.
        s.sendTextMessage(
            QStringLiteral("{\"v\":1,\"id\":\"hb\",\"type\":\"HeartBeatRequest\",\"body\":{}}"));
        auto id_of = [&](qsizetype i) {
            return QJsonDocument::fromJson(texts.at(i).first().toString().toUtf8())
                .object()
                .value("id")
                .toString();
        };
        while (texts.size() < 2 || id_of(texts.size() - 1) != QLatin1String("hb"))
            QVERIFY(texts.wait(10000));
        QCOMPARE(texts.size(), 2);
        QCOMPARE(binaries.size(), 0);
        s.close();
    }
};

QVN_TEST_CORE_MAIN(TestWorkerPlot)
#include "test_worker_plot.moc"
