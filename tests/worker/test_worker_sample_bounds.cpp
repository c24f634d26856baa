// SPDX-License-Identifier: GPL-3.0-or-later
// An "All" sample of a frame larger than its engine process can send within its address-space
// bound (how a region bounds a worker of a size): the desktop gets what can be sent, said in a
// sentence, over a connection that stays open, and the worker keeps the whole frame.
#include "support/process_state.h"
#include "support/qvn_test_core.h"

#include "worker/worker_service_case.h"

#include "sdk/ws/wsm_node.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <sys/resource.h>

using namespace quorvancore;

namespace {

constexpr qint64 ROWS = 40'000'000;      // 320 MB of int64
constexpr qint64 TEXT_ROWS = 20'000'000; // 160 MB of int64 and as many short texts

qint64 vm_size(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Bounds a running process's address space to `room` bytes beyond what it maps now, as a
// region bounds a worker's; false when it cannot.
bool bound_address_space(qint64 pid, qint64 room) {
    rlimit bound{};
    if (::prlimit(pid_t(pid), RLIMIT_AS, nullptr, &bound) != 0)
        return false;
    bound.rlim_cur = rlim_t(vm_size(pid) + room);
    return ::prlimit(pid_t(pid), RLIMIT_AS, &bound, nullptr) == 0;
}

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

class TestWorkerSampleBounds : public QObject, public qvn_test::WorkerServiceCase {
    Q_OBJECT

    // The worksheet's frame becomes `rows` int64 values, made on the worker, with a short text
    // beside each when `texts`.
    bool grow_frame(const WebsClientPtr& client, qint64 rows, bool texts = false) {
        RunStepsRequest grow;
        const QString code =
            QStringLiteral("import numpy as np\n"
                           "df = pd.DataFrame({'a': np.arange(%1, dtype='int64')})\n")
                .arg(rows) +
            (texts ? QStringLiteral("df['c'] = 'c' + (df['a'] % 97).astype(str)\n") : QString());
        grow.step_dict_list = dicts(
            {make_step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, Step::encode_code(code)}})});
        const OPResult grown = api_manager_glbl().get_op_result(client, grow);
        if (!grown.success())
            qWarning("%s", qPrintable(grown.msg + grown.details));
        return grown.success();
    }

private slots:
    void initTestCase() { start_service(); }
    void cleanupTestCase() { stop_service(); }

    void an_all_sample_past_the_workers_memory_comes_capped_in_words_data() {
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<bool>("texts");
        QTest::addColumn<QString>("words");
        QTest::newRow("numbers") << ROWS << false << QStringLiteral("40,000,000");
        // Texts pack larger than the bytes they take in the frame, so the first sample that
        // fits by those bytes cannot be packed in the room left.
        QTest::newRow("numbers and texts") << TEXT_ROWS << true << QStringLiteral("20,000,000");
    }

    void an_all_sample_past_the_workers_memory_comes_capped_in_words() {
        QFETCH(qint64, rows);
        QFETCH(bool, texts);
        QFETCH(QString, words);
        // The sanitizer's own allocations fail too under the bound once the sample's do.
        if (texts && qvn_test::ADDRESS_SANITIZED)
            QSKIP("AddressSanitizer cannot run out of memory under an address-space bound");
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        const qint64 os_pid = os_pids_.last();
        QVERIFY(load_sales(p.webs_client).success());
        QVERIFY(grow_frame(p.webs_client, rows, texts));

        // Room for a bit more than the frame once more beside what the process holds now: not
        // for the three copies that packing all of it takes.
        QVERIFY(vm_size(os_pid) > rows * 8);
        QVERIFY(bound_address_space(os_pid, 500LL << 20));

        GetDFRequest all;
        all.sampling_method = QStringLiteral("ALL");
        const GetDfResult got = api_manager_glbl().get_df(p.webs_client, all);
        QVERIFY2(got.op_result.success(), qPrintable(got.op_result.msg + got.op_result.details));
        QVERIFY(got.df);
        QVERIFY(got.df->row_count() > 0);
        QVERIFY(got.df->row_count() < rows);
        QCOMPARE(got.df_meta.value("sample_capped_by").toString(), QStringLiteral("worker"));
        QCOMPARE(got.df_meta.value("sample_size_worker").toLongLong(), rows);
        const std::optional<QString> note =
            wsm_node::capped_sample_note(got.df_meta, got.df->row_count());
        QVERIFY(note);
        QVERIFY2(note->startsWith(QStringLiteral("A sample of %1 rows would take more memory to "
                                                 "send than the Worker has free (")
                                      .arg(words)),
                 qPrintable(*note));
        QVERIFY2(note->contains("the Worker keeps the whole frame"), qPrintable(*note));
        QVERIFY2(note->contains("Dask engine"), qPrintable(*note));
        QVERIFY(p.webs_client->is_open());
        QVERIFY(api_manager_glbl().get_op_result(p.webs_client, HeartBeatRequest()).success());
        QVERIFY(api_manager_glbl().kill_process(node_, p.process_id).success());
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
