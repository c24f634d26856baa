// SPDX-License-Identifier: GPL-3.0-or-later
// A large file from a worker on loopback to this computer and back through the transfer
// manager, against `cp` of the same file both ways on the same disk. Prints each leg's time and
// rate, the peak resident memory of this process and of the worker's processes, and the ratio of
// the transfer's time to cp's, last (goal: within 3x). Every leg starts from the same state of
// memory (see Room).
// Run: bench_transfer_roundtrip [MiB]   (or QVN_BENCH_TRANSFER_MIB; 1024 by default). The peaks
// are held against 200 MiB each (the bound for a 2 GiB file).
// Figures the transfer road's choices rest on (1 GiB round trip, loaded machine):
//   writes of at most 1 MiB: a 4 MiB write(2) filled the page cache at about 1.2 s per GiB, 1 MiB
//     writes at 0.27 s; Qt WebSockets' byte-at-a-time masking took about 1.6 s of the two busiest
//     threads per GiB
//   freed buffers kept in malloc: the desktop side's page faults went from 95,000-168,000 to
//     29,000-37,000; the window's and the steps' peaks stayed as they were (2.34 and 2.32 N for a
//     sort in the window); both sides stay near 85-100 MiB resident whatever the size
//   4 MiB chunks, 8 in flight: 1 MiB chunks with 32 in flight were slower; 1 MiB chunks with 16 in
//     flight spent about 12% less CPU but were no faster with stress-ng --cpu at half the cores
//     (uploads slower)
//   the same Room for every leg: 512 MiB written in 1 MiB pieces took 0.10-0.13 s into just-freed
//     memory and about 0.5 s once several GiB of fresh memory had gone; with only cp's legs
//     prepared, our upload took 0.95-1.54 s, with every leg alike 0.56-0.72 s (cp 0.6 s both ways)
#include "common/bench_timing.h"
#include "sdk/core/malloc_arenas.h"
#include "worker/worker_fixture.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>

#include <unistd.h>

#include <atomic>
#include <thread>

using namespace quorvancore;

namespace {

// Peak resident memory in KiB of one process, from /proc; 0 when it is gone.
qint64 peak_rss_kib(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The process and every process under it.
QList<qint64> tree_of(qint64 root) {
    QList<qint64> out{root};
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    QHash<qint64, qint64> parent;
    while (it.hasNext()) {
        const QString dir = it.next();
        bool ok = false;
        const qint64 pid = QFileInfo(dir).fileName().toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(dir + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // After the name in parentheses: state, then the parent's id.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        parent.insert(pid, rest.value(1).toLongLong());
    }
    for (qsizetype i = 0; i < out.size(); ++i)
        for (auto p = parent.cbegin(); p != parent.cend(); ++p)
            if (p.value() == out[i])
                out << p.key();
    return out;
}

QString mib(qint64 kib) {
    return QString::number(kib / 1024.0, 'f', 1) + QStringLiteral(" MiB");
}

bool make_file(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(8 << 20, '\0');
    for (qint64 done = 0; done < size; done += block.size()) {
        for (qsizetype i = 0; i < block.size(); i += 4096)
            block[i] = static_cast<char>((done + i) / 4096);
        if (f.write(block.constData(), std::min<qint64>(block.size(), size - done)) <= 0)
            return false;
    }
    return true;
}

// Each leg writes a new file, and the pages it takes are zeroed as they are taken. Where
// memory was given back to a virtual machine's host, that first touch costs several times the
// copy itself, and which leg meets it depends on the order of the legs. So every leg, ours and
// cp's, starts the same way: nothing left to write back, and a file of the leg's size freed just
// before, whose pages the leg takes.
struct Room {
    QStringList scratch;
    bool make(const QString& dir, int legs, qint64 size) {
        for (int i = 0; i < legs; ++i) {
            scratch << dir + QStringLiteral("/room-%1.bin").arg(i);
            if (!make_file(scratch.last(), size))
                return false;
        }
        return true;
    }
    void before_leg() {
        ::sync();
        if (!scratch.isEmpty())
            QFile::remove(scratch.takeFirst());
    }
};

double run_cp(const QString& from, const QString& to) {
    QElapsedTimer t;
    t.start();
    QProcess cp;
    cp.start(QStringLiteral("cp"), {from, to});
    cp.waitForFinished(-1);
    return t.elapsed() / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    quorvancore::share_malloc_arenas(); // as the application and the worker run
    quorvancore::keep_buffers_for_reuse();
    QCoreApplication app(argc, argv);
    QTextStream& out = qvn_bench::out();
    qint64 mib_count = qEnvironmentVariableIntValue("QVN_BENCH_TRANSFER_MIB");
    if (argc > 1)
        mib_count = QString::fromLocal8Bit(argv[1]).toLongLong();
    if (mib_count <= 0)
        mib_count = 1024;
    const qint64 size = mib_count << 20;
    if (qEnvironmentVariableIsEmpty("QVN_TEST_BUILD_DIR"))
        qputenv("QVN_TEST_BUILD_DIR", QFileInfo(app.applicationDirPath()).path().toLocal8Bit());
    qvn_test::WorkerRun worker(QStringLiteral("w-bench"));
    if (const QString failed = worker.start(); !failed.isEmpty()) {
        out << "the worker did not start: " << failed << "\n";
        return 1;
    }
    const CloudNodePtr node = worker.make_node(QStringLiteral("bench"));
    QTemporaryDir here;
    const QString on_worker = worker.home() + QStringLiteral("/big/data.bin");
    if (!make_file(on_worker, size)) {
        out << "could not write the test file\n";
        return 1;
    }
    out << "file: " << mib(size / 1024) << "\n";
    Room room;
    if (!room.make(here.path(), 4, size)) {
        out << "could not write the scratch files\n";
        return 1;
    }

    // Peaks of the worker's processes, sampled while the transfers run.
    std::atomic_bool sampling = true;
    std::atomic<qint64> worker_peak = 0;
    std::thread sampler([&] {
        while (sampling) {
            for (qint64 pid : tree_of(worker.service_pid()))
                worker_peak = std::max<qint64>(worker_peak, peak_rss_kib(pid));
            QThread::msleep(100);
        }
    });

    auto leg = [&](FileTransferDef def, const QString& name) {
        FileTransferManager mgr(std::move(def));
        room.before_leg();
        QElapsedTimer t;
        t.start();
        OPResult r = mgr.get_ready();
        if (r.success())
            r = mgr.transfer();
        const double s = t.elapsed() / 1000.0;
        out << name << ": " << QString::number(s, 'f', 2) << " s, "
            << QString::number(size / 1048576.0 / s, 'f', 1) << " MiB/s"
            << (r.success() ? QString() : QStringLiteral(" FAILED: ") + r.msg + r.details) << "\n";
        out.flush();
        return r.success() ? s : -1.0;
    };

    FileTransferDef down;
    down.source_conn_conf = std::make_shared<WorkerFileConnConf>();
    down.source_node = node;
    down.target_conn_conf = std::make_shared<LocalFileConnConf>();
    down.source_path_list = {CoreDef::NODE_HOME_PATH + QStringLiteral("/big/data.bin")};
    down.source_path_to_cut = CoreDef::NODE_HOME_PATH + QStringLiteral("/big");
    down.target_dir_path = here.path();
    const double t_down = leg(down, QStringLiteral("worker -> this computer"));

    FileTransferDef up;
    up.source_conn_conf = std::make_shared<LocalFileConnConf>();
    up.target_conn_conf = std::make_shared<WorkerFileConnConf>();
    up.target_node = node;
    up.source_path_list = {here.filePath(QStringLiteral("data.bin"))};
    up.source_path_to_cut = here.path();
    up.target_dir_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/back");
    const double t_up = leg(up, QStringLiteral("this computer -> worker"));
    sampling = false;
    sampler.join();

    const bool same = QFileInfo(worker.home() + QStringLiteral("/back/data.bin")).size() == size;
    QFile::remove(worker.home() + QStringLiteral("/back/data.bin"));
    room.before_leg();
    const double cp_down = run_cp(on_worker, here.filePath(QStringLiteral("cp.bin")));
    QFile::remove(on_worker);
    room.before_leg();
    const double cp_up = run_cp(here.filePath(QStringLiteral("cp.bin")), on_worker);
    out << "cp both ways: " << QString::number(cp_down + cp_up, 'f', 2) << " s ("
        << QString::number(cp_down, 'f', 2) << " + " << QString::number(cp_up, 'f', 2) << ")\n";
    const qint64 desktop_peak = peak_rss_kib(QCoreApplication::applicationPid());
    const qint64 bound = 200 * 1024;
    out << "peak resident memory, this process (the desktop side): " << mib(desktop_peak)
        << (desktop_peak < bound ? " (under 200 MiB)" : " (OVER 200 MiB)") << "\n";
    out << "peak resident memory, worker processes (largest): " << mib(worker_peak)
        << (worker_peak < bound ? " (under 200 MiB)" : " (OVER 200 MiB)") << "\n";
    api_manager_glbl().webs_client_manager().flush(node->uuid());
    worker.stop();
    if (t_down < 0 || t_up < 0 || !same) {
        out << "ratio: failed\n";
        return 1;
    }
    const double ratio = (t_down + t_up) / (cp_down + cp_up);
    out << "ratio (transfer / cp): " << QString::number(ratio, 'f', 2) << " (goal within 3x)\n";
    // A run over its goal says so to whoever runs it, as the other benches do.
    return ratio <= 3.0 && desktop_peak < bound && worker_peak < bound ? 0 : 1;
}
