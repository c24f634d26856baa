// SPDX-License-Identifier: GPL-3.0-or-later
// What a sort holds in the real window, beyond the engine's own road (bench_step_peak): a
// generated comma-separated file of seven columns (id, amount, ratio, region, city, day, paid)
// is loaded whole into a worksheet page of a real main window, then sorted by amount through
// the page's sort command on the clicked column header. A sampler reads the resident size
// every few milliseconds; for each stage (the load, the quiet after it, the step's run, its end
// handler and grid, the statistics and autosave after it) the highest figure is printed, and
// the sort's peak growth against the frame's size N (the pandas frame's arrays and each text
// object once, as sources.frame_bytes_counted counts them). Goal: well under 3 N.
//
//   bench_window_peak [rows | file.csv]   (default 2000000 rows, in a temporary folder)
#include "foundation/job_manager.h"
#include "mainwin/main_frame.h"
#include "resident_marks.h"
#include "sdk/core/malloc_arenas.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "support/worksheet_page_probe.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"
#include "worksheet/worksheet_page_threads.h"

#include "common/bench_window.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace quorvancore;
using namespace resident_marks;
namespace py = pybind11;

namespace {

void write_csv(const QString& path, qint64 rows) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> real(0.0, 1.0);
    const char* regions[] = {"north", "south", "east", "west", "centre"};
    f.write("id,amount,ratio,region,city,day,paid\n");
    QByteArray block;
    char buf[200];
    for (qint64 id = 0; id < rows; ++id) {
        const qint64 day = gen() % 1500;
        const int n = std::snprintf(
            buf, sizeof buf, "%lld,%.2f,%.4f,%s,city%03d,%04lld-%02lld-%02lld,%s\n",
            static_cast<long long>(id), real(gen) * 100000.0, real(gen), regions[gen() % 5],
            int(gen() % 300), static_cast<long long>(2019 + day / 336),
            static_cast<long long>(1 + day / 28 % 12), static_cast<long long>(1 + day % 28),
            gen() % 2 ? "true" : "false");
        block.append(buf, n);
        if (block.size() > (1 << 20)) {
            f.write(block);
            block.clear();
        }
    }
    f.write(block);
}

enum Stage { START, LOAD, LOADED, RUN, END_HANDLER, AFTER, SETTLED };
const char* kStageNames[] = {"start",       "load",          "loaded, quiet", "step's run",
                             "end handler", "after the run", "settled"};

// The highest resident size of each stage, read every few milliseconds.
class Sampler {
public:
    static constexpr int kStages = 8;
    Sampler() : thread_([this] { loop(); }) {}
    ~Sampler() {
        stop_ = true;
        thread_.join();
    }
    void enter(int stage) {
        sample();
        stage_ = stage;
        sample();
    }
    qint64 high(int stage) const { return high_[stage]; }
    // Forgets the figures of the stages from a step's run on, for the next step.
    void clear() {
        for (int s = RUN; s < kStages; ++s)
            high_[s] = 0;
    }

private:
    void sample() {
        const qint64 now = status_bytes("VmRSS:");
        const int s = stage_;
        qint64 seen = high_[s];
        while (now > seen && !high_[s].compare_exchange_weak(seen, now)) {
        }
    }
    void loop() {
        while (!stop_) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    std::atomic<int> stage_{0};
    std::atomic<qint64> high_[kStages] = {};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void settle(int ms) {
    QTest::qWait(ms);
}

} // namespace

int main(int argc, char** argv) {
    quorvancore::share_malloc_arenas(); // as the application and the worker run
    quorvancore::keep_buffers_for_reuse();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The window reads and writes its settings (and its autosaves) under HOME.
    QTemporaryDir home;
    qvn_bench::use_offscreen_home(home);
    // A number of rows to generate, or a comma-separated file of the same columns to load.
    const QString arg = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QString csv = home.path() + QStringLiteral("/peak.csv");
    if (!arg.isEmpty() && QFileInfo(arg).isFile()) {
        csv = arg;
    } else {
        const qint64 rows = arg.isEmpty() ? 2'000'000 : arg.toLongLong();
        std::printf("generating %lld rows of comma-separated text...\n",
                    static_cast<long long>(rows));
        write_csv(csv, rows);
    }
    std::printf("file: %.0f MB\n", mb(QFile(csv).size()));

    QApplication app(argc, argv);
    qvn_bench::BenchWindow window(app);
    quorvan::MainWin& win = window.win();
    settle(500);

    Sampler sampler;
    sampler.enter(START);
    settle(200);
    sampler.enter(LOAD);
    quorvan::WorksheetPage* page = window.open_page(
        {.conn_conf = std::make_shared<LocalFileConnConf>(csv, QStringLiteral("ALL")),
         .tab_name = QStringLiteral("big")},
        1800000);
    if (!page)
        return 2;
    sampler.enter(LOADED);
    settle(3000);

    // The engine takes no calls from the window's thread.
    qint64 frame = 0;
    QThread* measure = QThread::create([&] {
        Engine::instance().run([&] {
            py::object df = engine_py::glue().attr("get")(page->wsm->process_uuid().toStdString());
            frame = py::module_::import("quorvancore.sources")
                        .attr("frame_bytes_counted")(df)
                        .cast<qint64>();
        });
    });
    measure->start();
    measure->wait();
    delete measure;
    const qint64 snapshot = page->wsm->ws()->df()->memory_bytes();
    std::printf("rows: %lld, frame N %.0f MB, snapshot %.0f MB\n",
                static_cast<long long>(page->wsm->ws()->df()->row_count()), mb(frame),
                mb(snapshot));

    // The column header is clicked, as the user picks the column the sort takes.
    QTableView& grid = *page->table_view;
    QHeaderView* header = grid.horizontalHeader();
    const int section = 1;
    QTest::mouseClick(
        header->viewport(), Qt::LeftButton, {},
        QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
               header->height() / 2));
    settle(2000);
    if (page->get_selected_columns(false) != QStringList{QStringLiteral("amount")}) {
        std::fprintf(stderr, "the header click did not select amount\n");
        return 2;
    }
    const qint64 file_bytes = QFile(csv).size();
    bool ran = false;
    QObject::connect(page, &quorvan::WorksheetPage::step_run_finished, page, [&] {
        ran = true;
        sampler.enter(AFTER);
    });
    // A first sort replaces the loaded frame, which the worksheet keeps as its original; a
    // second one replaces the first one's result, which nothing needs any more.
    for (const bool ascending : {true, false}) {
        const std::weak_ptr<const DataFrame> replaced = page->wsm->ws()->df();
        const qint64 before = status_bytes("VmRSS:");
        ran = false;
        sampler.clear();
        sampler.enter(RUN);
        if (ascending)
            quorvan::WorksheetPageProbe::_on_sort_asc(*page);
        else
            quorvan::WorksheetPageProbe::_on_sort_desc(*page);
        // The job's own end, on its thread: what follows is the page's end handler.
        QThread* job = nullptr;
        for (const auto& entry : quorvan::thread_coordinator_glbl()._active_thread_dict)
            if (auto* step_job = qobject_cast<quorvan::StepThread*>(entry.thread.data()))
                job = step_job;
        if (!job) {
            std::fprintf(stderr, "the sort started no desktop job\n");
            return 2;
        }
        QObject::connect(
            job, &QThread::finished, job, [&] { sampler.enter(END_HANDLER); },
            Qt::DirectConnection);
        if (!QTest::qWaitFor([&] { return ran && page->ready(); }, 1800000)) {
            std::fprintf(stderr, "the sort did not end\n");
            return 2;
        }
        settle(5000);
        sampler.enter(SETTLED);
        settle(200);
        const qint64 after = status_bytes("VmRSS:");
        for (int s = START; s <= SETTLED; ++s)
            std::printf("  %-16s highest resident %.0f MB\n", kStageNames[s], mb(sampler.high(s)));
        qint64 peak = 0;
        for (int s = RUN; s <= SETTLED; ++s)
            peak = std::max(peak, sampler.high(s));
        const qint64 growth = peak - before;
        std::printf("Sort %s in the window: frame N %.0f MB, resident before %.0f MB, peak +%.0f "
                    "MB = %.2f N = %.2f F (goal well under 3 N), after %.0f MB (+%.2f N); the "
                    "frame it replaced: %s\n",
                    ascending ? "up" : "down", mb(frame), mb(before), mb(growth),
                    static_cast<double>(growth) / frame, static_cast<double>(growth) / file_bytes,
                    mb(after), static_cast<double>(after - before) / frame,
                    replaced.expired()                                  ? "freed"
                    : replaced.lock() == page->wsm->ws()->original_df() ? "kept as the original"
                                                                        : "still held");
    }
    std::printf("(F: the file's size, %.0f MB)\n", mb(file_bytes));
    win.tab_keeper()->delete_tab(page);
    return 0;
}
