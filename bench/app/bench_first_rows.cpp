// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a CSV or Parquet file: the time until the grid has its first rows (read natively, every
// shown cell's text formatted by the grid's model) against the time until it has the loaded
// frame's, both from the moment the file is opened, with the engine cold (this process's first
// open: the engine starts and imports pandas meanwhile) and warm (a second open). Prints each and
// the ratio first rows / full frame, and whether the first rows' texts are the frame's.
//
//   bench_first_rows <file.csv|file.parquet> [ALL]   (once per figure: the cold open is the
//                                                     process's first)
//   bench_first_rows --parquet <rows> [ALL]   (a Parquet file of that many rows of every kind,
//                                             written by our writer into a temporary folder)
//
// The load samples as a new worksheet does (the first rows of the application's sample size),
// or reads every row with ALL.
#include "sdk/engine/engine.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/first_rows.h"
#include "sdk/sources/parquet/parquet_writer.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "worksheet/grid_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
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

namespace pq = quorvancore::parquet;

template <class T> void put(pq::WriteColumn& c, T v) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    c.values.fixed.insert(c.values.fixed.end(), b, b + sizeof(T));
}

pq::WriteColumn column(const char* name, pq::Physical type, const char* kind = "") {
    pq::WriteColumn c;
    c.name = name;
    c.type = c.values.type = type;
    c.logical.kind = kind;
    c.logical.unit = 2;
    c.values.width = pq::value_width(type, 0);
    return c;
}

// `rows` rows of whole numbers, floats with gaps, a dictionary-coded text, a text of its own,
// truth values and microsecond times, in row groups our writer picks.
void write_parquet(const QString& path, qint64 rows) {
    using P = pq::Physical;
    pq::WriteColumn id = column("id", P::INT64), price = column("price", P::DOUBLE),
                    code = column("code", P::BYTE_ARRAY, "STRING"),
                    note = column("note", P::BYTE_ARRAY, "STRING"), ok = column("ok", P::BOOLEAN),
                    at = column("at", P::INT64, "TIMESTAMP");
    price.optional = true;
    for (qint64 r = 0; r < rows; ++r) {
        put<int64_t>(id, r * 37 - 4000);
        price.valid.push_back(r % 7 != 3);
        if (r % 7 != 3)
            put<double>(price, double(r) * 1.125 + 0.01);
        for (auto [c, text] : {std::pair{&code, "C" + std::to_string(r % 13)},
                               std::pair{&note, "plain words " + std::to_string(r * r)}}) {
            c->values.bytes.insert(c->values.bytes.end(), text.begin(), text.end());
            c->values.offsets.push_back(int64_t(c->values.bytes.size()));
        }
        ok.values.fixed.push_back(r % 3 == 0);
        put<int64_t>(at, 1'700'000'000'000'000LL + r * 1'234'567LL);
    }
    pq::write_file(path.toStdString(), {id, price, code, note, ok, at}, rows, {});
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
    QTemporaryDir tmp;
    QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    int mode_at = 2; // where ALL may follow
    if (path == QLatin1String("--parquet") && argc > 2) {
        path = tmp.filePath(QStringLiteral("bench.parquet"));
        write_parquet(path, QByteArray(argv[2]).toLongLong());
        mode_at = 3;
    }
    if (!QFileInfo(path).isFile()) {
        std::fprintf(stderr, "usage: bench_first_rows <file.csv|file.parquet> [ALL]\n"
                             "       bench_first_rows --parquet <rows> [ALL]\n");
        return 2;
    }
    std::printf("%s (%.1f MB)\n", qPrintable(QFileInfo(path).fileName()),
                double(QFileInfo(path).size()) / 1e6);
    // The window starts the engine once it has painted; the first open races that start.
    Engine::instance().start_in_background();
    const bool all = argc > mode_at && QByteArray(argv[mode_at]) == "ALL";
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
