// SPDX-License-Identifier: GPL-3.0-or-later
// An "All" sample of a frame larger than its engine process can send within its address-space
// bound (how a region bounds a worker of a size): the desktop gets what can be sent, said in a
// sentence, over a connection that stays open, and the worker keeps the whole frame.
#include "support/qvn_test_core.h"

#include "worker/sample_bound_case.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

using namespace quorvancore;

namespace {

using qvn_test::bound_address_space;

// Bytes a process has written so far, by /proc; -1 when it cannot be read.
qint64 written_by(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/io").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

} // namespace

class TestWorkerSampleBounds : public qvn_test::SampleBoundCase {
    Q_OBJECT

private slots:
    void initTestCase() { start_service(); }
    void cleanupTestCase() { stop_service(); }

    // 320 MB of int64; a frame with texts is test_worker_sample_bound_texts.
    void an_all_sample_past_the_workers_memory_comes_capped_in_words() {
        all_sample_comes_capped_in_words(40'000'000, false, QStringLiteral("40,000,000"));
    }

    // A file that cannot be read within the process's bound is refused before it is read, in
    // words that name what it needs, what is free and the Dask engine; the worksheet stays.
    void a_load_past_the_workers_memory_is_refused_before_it_reads() {
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        const qint64 os_pid = os_pids_.last();
        // The engine and its libraries are in before the bound is set.
        QVERIFY(load_sales(p.webs_client).success());
        QByteArray rows;
        for (int i = 0; i < 1'000'000; ++i)
            rows += QByteArray::number(i) + ",some text of the row " + QByteArray::number(i) + "\n";
        write_file(QStringLiteral("uploads/big.csv"), "id,text\n" + rows);
        const qint64 file_size = rows.size() + 8;

        QVERIFY(bound_address_space(os_pid, file_size));

        LoadWSRequest load;
        load.conn_conf = worker_csv(QStringLiteral("uploads/big.csv"));
        load.sample_options = std::make_shared<SampleOptions>();
        load.sample_options->sampling_method = QStringLiteral("ALL");
        const OPResult r = api_manager_glbl().get_op_result(p.webs_client, load);
        QVERIFY(!r.success());
        const QString words = r.msg + QLatin1Char(' ') + r.details;
        QVERIFY2(words.contains("Not enough memory to load this sample: it needs about "),
                 qPrintable(words));
        QVERIFY2(words.contains("is available"), qPrintable(words));
        QVERIFY2(words.contains("Dask engine"), qPrintable(words));
        // The sheet it had is still there, over the same connection.
        GetDFRequest top;
        const GetDfResult got = api_manager_glbl().get_df(p.webs_client, top);
        QVERIFY2(got.op_result.success(), qPrintable(got.op_result.msg + got.op_result.details));
        QCOMPARE(got.df->row_count(), 4);
        QVERIFY(api_manager_glbl().kill_process(node_, p.process_id).success());
    }

    // An answer far larger than a link may hold for its peer reaches a client that reads
    // nothing until the engine has written all of it: the service passes it on as the client
    // takes it, instead of the link closing a peer that seemed not to read.
    void a_large_answer_reaches_a_client_that_reads_late() {
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        const qint64 os_pid = os_pids_.last();
        QVERIFY(load_sales(p.webs_client).success());
        constexpr qint64 rows = 20'000'000; // 160 MB of int64, beyond the link's 64 MiB
        QVERIFY(grow_frame(p.webs_client, rows));

        QWebSocket s;
        QNetworkRequest req(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?pid=%2").arg(port_).arg(*p.process_id)));
        req.setRawHeader("Authorization", "Bearer " + node_->get_jwt_access_token().toUtf8());
        QSignalSpy texts(&s, &QWebSocket::textMessageReceived);
        qint64 received = 0;
        connect(&s, &QWebSocket::binaryMessageReceived,
                [&received](const QByteArray& b) { received += b.size(); });
        s.open(req);
        QVERIFY(texts.wait(10000)); // hello
        const qint64 before = written_by(os_pid);
        QVERIFY(before >= 0);
        s.sendTextMessage(QStringLiteral("{\"v\":1,\"id\":\"g\",\"type\":\"GetDFRequest\","
                                         "\"body\":{\"sampling_method\":\"ALL\"}}"));
        s.flush();
        // Nothing is read here until the engine has written the whole answer.
        QDeadlineTimer d(120000);
        while (written_by(os_pid) - before < rows * 8 && !d.hasExpired())
            QThread::msleep(50);
        QVERIFY(!d.hasExpired());
        QJsonObject answer;
        while (answer.isEmpty() && s.state() == QAbstractSocket::ConnectedState &&
               texts.wait(60000))
            for (const QList<QVariant>& t : std::as_const(texts)) {
                const QJsonObject o =
                    QJsonDocument::fromJson(t.first().toString().toUtf8()).object();
                if (o.value("id").toString() == QLatin1String("g"))
                    answer = o;
            }
        QVERIFY2(!answer.isEmpty(), qPrintable(s.closeReason()));
        const OPResult r = OPResult::from_json(answer.value("op_result").toObject());
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        QVERIFY(received > rows * 8);
        QCOMPARE(s.state(), QAbstractSocket::ConnectedState);
        s.close();
        QVERIFY(api_manager_glbl().kill_process(node_, p.process_id).success());
    }
};

QVN_TEST_CORE_MAIN(TestWorkerSampleBounds)
#include "test_worker_sample_bounds.moc"
