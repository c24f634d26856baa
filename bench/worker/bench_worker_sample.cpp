// SPDX-License-Identifier: GPL-3.0-or-later
// A 1M-row sample fetched from a worker on loopback against reading the same data on this
// computer, and heart beats per second on an idle worker process. Prints the ratio last.
//
//   bench_worker_sample [rows]      (default 1000000; files live in a temporary folder)
#include "worker/worker_token.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/ws/wsm.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <random>

using namespace quorvancore;

namespace {

// The generator has a fixed seed, so repeated runs with the same standard library write the same
// data and their times can be compared. The id is the row number and the name cycles through four
// words, so row 5 gets "beta". The file is flushed and closed when f goes out of scope, which has
// to happen before anything loads it.
void write_csv(const QString& path, qint64 rows) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> real(-1000.0, 1000.0);
    const char* words[] = {"alpha", "beta", "gamma", "delta"};
    f.write("id,price,ratio,name\n");
    char buf[128];
    for (qint64 i = 0; i < rows; ++i) {
        // snprintf returns the length without the terminating zero, which is what write needs.
        // Even a 19-digit id gives a line of under 50 characters, so buf never cuts one short and
        // n stays within it.
        const int n =
            std::snprintf(buf, sizeof buf, "%lld,%.2f,%.6f,%s\n", static_cast<long long>(i),
                          real(gen), real(gen) / 1000.0, words[i % 4]);
        f.write(buf, n);
    }
}

double seconds(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// Blocks the caller until fn has run, so fn may capture the caller's locals by reference and the
// caller can read its results straight afterwards. The calling thread handles no events meanwhile,
// so fn must not wait for that thread's event loop.
template <class Fn> void on_job_thread(Fn fn) {
    QThread* t = QThread::create(fn);
    t->start();
    t->wait();
    delete t;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/uploads"));
    const QString csv = home + QStringLiteral("/uploads/big.csv");
    write_csv(csv, rows);
    const QByteArray key = "bench-key";
    QFile kf(dir.filePath(QStringLiteral("key")));
    if (!kf.open(QIODevice::WriteOnly) || kf.write(key) != key.size())
        qFatal("cannot write the key");
    // Closing flushes the key to disk. The service started next is given only the file's name, so
    // the bytes must be there by then.
    kf.close();

    QProcess service;
    // Only stderr is passed through to the terminal. stdout stays with this process, because the
    // ready line is read from it.
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quorvan-worker"),
                  {"--serve", "--instance-id", "bench", "--home", home, "--port", "0", "--key-file",
                   kf.fileName()});
    if (!service.waitForStarted() || !service.waitForReadyRead(20000))
        qFatal("the worker did not start");
    const QByteArray ready = service.readLine().trimmed();
    CloudNodeDesc d;
    d.instance_id = QStringLiteral("bench");
    d.name = QStringLiteral("Worker-1");
    d.region = std::make_shared<LocalRegion>();
    // The port follows the first 11 characters of the ready line. The service was started with
    // port 0, so the number has to come from its own output.
    d.port = static_cast<int>(ready.mid(11).toUInt());
    auto node = std::make_shared<CloudNode>(d);
    // One expiry, an hour ahead in seconds since the epoch, goes both into the signed token and to
    // the node, so the two agree. The token is signed with the same bytes as the key file holds
    // and names the instance id the service was started with.
    const qint64 exp = QDateTime::currentSecsSinceEpoch() + 3600;
    node->set_jwt_access_token(QString::fromLatin1(WorkerToken::sign(key, {"bench", "bench", exp})),
                               QDateTime::fromSecsSinceEpoch(exp));

    // Locally: the file read into a worksheet, whole.
    double local_s = 0;
    on_job_thread([&] {
        WorksheetManager wsm;
        auto conn = std::make_shared<LocalFileConnConf>(csv, QStringLiteral("ALL"));
        QElapsedTimer t;
        // The clock starts once the manager and the connection exist, so local_s covers the load
        // alone.
        t.start();
        if (!wsm.load(conn).success())
            qFatal("local load failed");
        local_s = seconds(t);
    });

    CreateProcessResult p = api_manager_glbl().create_process(node);
    if (!p.webs_client)
        qFatal("no process: %s", qPrintable(p.op_result.details));
    LoadWSRequest load;
    load.conn_conf = std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH +
                                                          QStringLiteral("/uploads/big.csv"));
    load.conn_conf->sampling_method = QStringLiteral("ALL");
    // The worker has finished reading the file before the timer below starts, so fetch_s covers
    // get_df and not this load.
    if (!api_manager_glbl().get_op_result(p.webs_client, load).success())
        qFatal("worker load failed");
    GetDFRequest get;
    get.sampling_method = QStringLiteral("ALL");
    QElapsedTimer t;
    t.start();
    GetDfResult got = api_manager_glbl().get_df(p.webs_client, get);
    const double fetch_s = seconds(t);
    // A short sample would make the fetch look faster than it is, so a wrong row count ends the
    // run before any figure is printed.
    if (!got.df || got.df->row_count() != rows)
        qFatal("the sample did not come back whole");

    // The beats go one after another, each checked before the next is sent, so the figure reflects
    // round trips: 2000 beats in 0.5 s print as 4000.
    const int beats = 2000;
    t.restart();
    for (int i = 0; i < beats; ++i)
        if (!api_manager_glbl().get_op_result(p.webs_client, HeartBeatRequest()).success())
            qFatal("heart beat failed");
    const double beats_s = seconds(t);

    // The process is ended while the service is still up; only then is the service told to stop,
    // with up to 10 s to do so. The temporary folder is declared before the service, so it is
    // removed after the service object is gone.
    api_manager_glbl().kill_process(node, p.process_id);
    service.terminate();
    service.waitForFinished(10000);

    std::printf("rows: %lld\n", static_cast<long long>(rows));
    std::printf("local read into a worksheet: %.3f s\n", local_s);
    std::printf("sample fetched from the worker: %.3f s\n", fetch_s);
    std::printf("heart beats per second on an idle process: %.0f\n", beats / beats_s);
    std::printf("ratio fetch / local read: %.2f\n", fetch_s / local_s);
    return 0;
}
