// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a CSV file: the time until the grid has its first rows (read natively, every shown
// cell's text formatted by the grid's model) against the time until it has the loaded frame's,
// both from the moment the file is opened, with the engine cold (this process's first open:
// the engine starts and imports pandas meanwhile) and warm (a second open). Prints each and
// the ratio first rows / full frame, and whether the first rows' texts are the frame's.
//
//   bench_first_rows <file.csv> [ALL]   (once per figure: the cold open is the process's first)
//
// The load samples as a new worksheet does (the first rows of the application's sample size),
// or reads every row with ALL.
#include "sdk/engine/engine.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/first_rows.h"
#include "sdk/sources/sampling.h"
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

// Every text the grid shows of its first rows, in order.
QStringList texts_of(const QAbstractItemModel& m) {
    QStringList out;
    for (int c = 0; c < m.columnCount(); ++c)
        out << m.headerData(c, Qt::Horizontal).toString();
    const int rows = std::min<int>(m.rowCount(), int(FirstRows::SHOWN_ROWS));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < m.columnCount(); ++c)
            out << m.data(m.index(r, c)).toString();
    return out;
}

struct Open {
    double first_ms = -1; // -1: no first rows (not read natively)
    double full_ms = -1;
    bool same_texts = false;
};

Open open_file(const QString& path, const std::optional<QString>& method,
               std::optional<qint64> size) {
    Open out;
    QElapsedTimer t;
    t.start();
    DataFramePtr df;
    QStringList full_texts;
    QThread* first = QThread::create([&] {
        df = FirstRows::read(path, method, size);
        if (!df)
            return;
        quorvan::QVNTM model(nullptr, df);
        if (shown_texts(model) >= 0)
            out.first_ms = double(t.nsecsElapsed()) / 1e6;
    });
    QThread* full = QThread::create([&] {
        auto wsm = std::make_shared<WorksheetManager>();
        const OPResult r = wsm->load(std::make_shared<LocalFileConnConf>(path, method, size));
        if (!r.success()) {
            std::fprintf(stderr, "load failed: %s\n%s\n", qPrintable(r.msg), qPrintable(r.details));
            return;
        }
        quorvan::QVNTM model(wsm->ws());
        if (shown_texts(model) >= 0)
            out.full_ms = double(t.nsecsElapsed()) / 1e6;
        full_texts = texts_of(model);
        wsm->delete_();
    });
    first->start();
    full->start();
    first->wait();
    full->wait();
    delete first;
    delete full;
    if (df)
        out.same_texts = texts_of(quorvan::QVNTM(nullptr, df)) == full_texts;
    return out;
}

void print(const char* what, const Open& o) {
    std::printf("%-6s first rows %9.1f ms   full frame %9.1f ms   first/full %.3f   texts %s\n",
                what, o.first_ms, o.full_ms,
                o.first_ms > 0 && o.full_ms > 0 ? o.first_ms / o.full_ms : -1.0,
                o.same_texts ? "the same" : "DIFFER");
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
    const bool all = argc > 2 && QByteArray(argv[2]) == "ALL";
    const std::optional<QString> method =
        all ? std::optional<QString>(QStringLiteral("ALL")) : std::optional<QString>();
    const std::optional<qint64> size =
        all ? std::nullopt : SampleOptions().sample_size_app; // a new worksheet's
    std::printf("sampling: %s\n",
                all ? "ALL" : qPrintable(QStringLiteral("first %1 rows").arg(*size)));
    const Open cold = open_file(path, method, size);
    print("cold", cold);
    const Open warm = open_file(path, method, size);
    print("warm", warm);
    std::fflush(stdout);
    return cold.first_ms > 0 && cold.full_ms > 0 && cold.same_texts && warm.same_texts ? 0 : 1;
}
