// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a CSV file: the time until the grid has its first rows (read natively, every shown
// cell's text formatted by the grid's model) against the time until it has the loaded frame's,
// both from the moment the file is opened, with the engine cold (this process's first open:
// the engine starts and imports pandas meanwhile) and warm (a second open). Prints each and
// the ratio first rows / full frame.
//
//   bench_first_rows <file.csv>    (run it once per figure: the cold open is the process's first)
#include "sdk/engine/engine.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/first_rows.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "worksheet/grid_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cstdio>

using namespace quorvancore;

namespace {

// Every text the grid shows of its first rows, as a paint asks for them.
qsizetype shown_texts(const QAbstractItemModel& m) {
    qsizetype chars = 0;
    const int rows = std::min<int>(m.rowCount(), int(FirstRows::SHOWN_ROWS));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < m.columnCount(); ++c)
            chars += m.data(m.index(r, c)).toString().size();
    return chars;
}

struct Open {
    double first_ms = -1; // -1: no first rows (not read natively)
    double full_ms = -1;
};

Open open_file(const QString& path) {
    Open out;
    QElapsedTimer t;
    t.start();
    QThread* first = QThread::create([&] {
        const DataFramePtr df = FirstRows::read(path, std::nullopt, std::nullopt);
        if (!df)
            return;
        quorvan::QVNTM model(nullptr, df);
        if (shown_texts(model) >= 0)
            out.first_ms = double(t.nsecsElapsed()) / 1e6;
    });
    QThread* full = QThread::create([&] {
        auto wsm = std::make_shared<WorksheetManager>();
        const OPResult r = wsm->load(std::make_shared<LocalFileConnConf>(path));
        if (!r.success()) {
            std::fprintf(stderr, "load failed: %s\n%s\n", qPrintable(r.msg), qPrintable(r.details));
            return;
        }
        quorvan::QVNTM model(wsm->ws());
        if (shown_texts(model) >= 0)
            out.full_ms = double(t.nsecsElapsed()) / 1e6;
        wsm->delete_();
    });
    first->start();
    full->start();
    first->wait();
    full->wait();
    delete first;
    delete full;
    return out;
}

void print(const char* what, const Open& o) {
    std::printf("%-6s first rows %9.1f ms   full frame %9.1f ms   first/full %.3f\n", what,
                o.first_ms, o.full_ms,
                o.first_ms > 0 && o.full_ms > 0 ? o.first_ms / o.full_ms : -1.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2 || !QFileInfo(QString::fromLocal8Bit(argv[1])).isFile()) {
        std::fprintf(stderr, "usage: bench_first_rows <file.csv>\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    std::printf("%s (%.1f MB)\n", qPrintable(QFileInfo(path).fileName()),
                double(QFileInfo(path).size()) / 1e6);
    // The window starts the engine once it has painted; the first open races that start.
    Engine::instance().start_in_background();
    const Open cold = open_file(path);
    print("cold", cold);
    const Open warm = open_file(path);
    print("warm", warm);
    std::fflush(stdout);
    return cold.first_ms > 0 && cold.full_ms > 0 ? 0 : 1;
}
