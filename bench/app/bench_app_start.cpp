// SPDX-License-Identifier: GPL-3.0-or-later
// Launch to main window shown, and close to exit: the application against a bare QMainWindow
// with the same kind of menus, toolbar, tab bar and status bar, each a fresh process in the
// same run. Both children print marks on the steady clock, which this process shares.
// Goal: launch ratio at most 1.5; close to exit within 100 ms. The application's own marks
// (QVN_TIMING_MARKS: main, window parts, shown) are printed as medians from the spawn, so a
// regression shows the step it lies in.
// Measured twice: offscreen, then on an X display of its own (an Xvfb this bench starts on a
// free display number and stops), where windows get real surfaces and contexts; without Xvfb
// that half is skipped, and says so.
// Usage: bench_app_start [runs]
// 15 runs of each by default, taking turns at going first. Figures the start's choices rest on:
// libzip linked at start cost a fifth of the time before main; the web engine's shared GL context
// made with the application object was most of the gap to a bare window on an X display; Qt
// Network and WebSockets (with the Kerberos and proxy libraries they pull in) were the largest part
// of the start the first paint does not need.
#include "app/timing_marks.h"
#include "common/bench_timing.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace {

using qvn_bench::median;
using qvn_bench::steady_ns;

int run_bare(int argc, char** argv) {
    quorvan::start_mark("main");
    QApplication app(argc, argv);
    quorvan::start_mark("application");
    app.setStyle(QStringLiteral("Fusion"));
    QMainWindow win;
    auto* file = win.menuBar()->addMenu(QStringLiteral("File"));
    for (const char* t : {"Open", "Copy", "Paste", "Save", "Save As", "Export Data", "Apply Steps",
                          "Rename", "Close", "Explore", "Application Log", "Cloud"})
        file->addAction(QString::fromLatin1(t));
    auto* help = win.menuBar()->addMenu(QStringLiteral("Help"));
    for (const char* t : {"Settings", "Help", "Tutorial", "About"})
        help->addAction(QString::fromLatin1(t));
    auto* bar = new QToolBar(&win);
    for (const char* t : {"Open", "Save", "Close", "Explore", "Cloud", "Settings"}) {
        QAction* a = bar->addAction(QString::fromLatin1(t));
        a->setIcon(win.style()->standardIcon(QStyle::SP_DialogOpenButton));
    }
    win.addToolBar(Qt::TopToolBarArea, bar);
    win.setStatusBar(new QStatusBar(&win));
    auto* stack = new QStackedWidget(&win);
    auto* central = new QWidget(stack);
    auto* layout = new QVBoxLayout(central);
    auto* tabs = new QTabWidget(central);
    tabs->setTabPosition(QTabWidget::South);
    tabs->addTab(new QLabel(QStringLiteral("Explore"), tabs), QStringLiteral("Explore"));
    layout->addWidget(tabs);
    stack->addWidget(central);
    auto* welcome = new QLabel(QStringLiteral("Welcome"), stack);
    stack->addWidget(welcome);
    stack->setCurrentWidget(welcome);
    win.setCentralWidget(stack);
    win.resize(1200, 800);
    quorvan::start_mark("window-built");
    new app::TimingMarks(&win);
    win.show();
    return QApplication::exec();
}

struct Run {
    double launch_ms = 0; // spawn to "shown"
    double close_ms = 0;  // "close" to the process's end
    // Every mark the child printed, in its order, as ms from the spawn.
    std::vector<std::pair<QByteArray, double>> marks;
};

std::optional<Run> run_child(const QString& program, const QStringList& args,
                             const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    const qint64 spawn = steady_ns();
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return std::nullopt;
    }
    const qint64 ended = steady_ns();
    qint64 shown = 0, close = 0;
    Run run;
    for (const QByteArray& line : p.readAllStandardError().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.size() == 3 && f[0] == "qvn-mark") {
            const qint64 at = f[2].toLongLong();
            run.marks.emplace_back(f[1], (at - spawn) / 1e6);
            if (f[1] == "shown")
                shown = at;
            else if (f[1] == "close")
                close = at;
        }
    }
    if (!shown || !close || p.exitCode() != 0)
        return std::nullopt;
    run.launch_ms = (shown - spawn) / 1e6;
    run.close_ms = (ended - close) / 1e6;
    return run;
}

struct Result {
    double ratio = -1; // launch against the bare window; below 0 when a run failed
    bool close_met = false;
};

// The runs on one platform.
Result measure(const char* label, int runs, const QProcessEnvironment& env) {
    const QString app = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvan");
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("-- %s\n", label);
    // The first start installs the supporting files; a user meets that once.
    if (!run_child(app, {}, env)) {
        std::fprintf(stderr, "the application did not start and close (%s)\n", label);
        return {};
    }
    run_child(self, {QStringLiteral("--bare")}, env);
    std::vector<double> app_launch, app_close, bare_launch, bare_close;
    std::vector<QByteArray> mark_order;
    std::map<QByteArray, std::vector<double>> app_marks, bare_marks;
    // The two take turns at going first, so neither always starts on the other's heels.
    for (int i = 0; i < runs; ++i) {
        std::optional<Run> a, b;
        if (i % 2 == 0) {
            a = run_child(app, {}, env);
            b = run_child(self, {QStringLiteral("--bare")}, env);
        } else {
            b = run_child(self, {QStringLiteral("--bare")}, env);
            a = run_child(app, {}, env);
        }
        if (!a || !b) {
            std::fprintf(stderr, "a run failed (%s)\n", label);
            return {};
        }
        for (const auto& [name, ms] : a->marks) {
            if (!app_marks.count(name))
                mark_order.push_back(name);
            app_marks[name].push_back(ms);
        }
        for (const auto& [name, ms] : b->marks)
            bare_marks[name].push_back(ms);
        app_launch.push_back(a->launch_ms);
        app_close.push_back(a->close_ms);
        bare_launch.push_back(b->launch_ms);
        bare_close.push_back(b->close_ms);
    }
    const double al = median(app_launch), bl = median(bare_launch);
    const double ac = median(app_close), bc = median(bare_close);
    std::printf("application marks, median ms from spawn   (step)   bare window\n");
    double previous = 0;
    for (const QByteArray& name : mark_order) {
        const double at = median(app_marks[name]);
        std::printf("  %-24s %10.1f %10.1f", name.constData(), at, at - previous);
        if (bare_marks.count(name))
            std::printf(" %10.1f", median(bare_marks[name]));
        std::printf("\n");
        previous = at;
    }
    std::printf("median of %d runs        launch ms   close to exit ms\n", runs);
    std::printf("bare QMainWindow       %10.1f %18.1f\n", bl, bc);
    std::printf("application            %10.1f %18.1f\n", al, ac);
    std::printf("%s: launch ratio %.2f (goal <= 1.5), close to exit %.1f ms (goal <= 100)\n", label,
                al / bl, ac);
    return {al / bl, ac <= 100};
}

// An X server of its own on a free display, started with -displayfd so that it picks the number.
struct OwnDisplay {
    QProcess server;
    QString name;
    bool start() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return false;
        server.start(xvfb,
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1600x1000x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray got;
        while (!got.contains('\n') && server.waitForReadyRead(10000))
            got += server.readAllStandardOutput();
        if (!got.contains('\n'))
            return false;
        name = QLatin1Char(':') + QString::fromLatin1(got.trimmed());
        return true;
    }
    ~OwnDisplay() {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(5000))
                server.kill();
            server.waitForFinished();
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--bare")
        return run_bare(argc, argv);
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 15;
    QCoreApplication core(argc, argv);
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("QVN_TIMING_MARKS"), QStringLiteral("1"));
    env.remove(QStringLiteral("QVN_QUIT_AFTER_MS"));
    QProcessEnvironment offscreen = env;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const Result off = measure("offscreen", runs, offscreen);
    if (off.ratio < 0)
        return 2;
    std::optional<Result> on_x;
    OwnDisplay display;
    if (display.start()) {
        QProcessEnvironment x = env;
        x.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        x.insert(QStringLiteral("DISPLAY"), display.name);
        on_x =
            measure(qPrintable(QStringLiteral("X display %1 (Xvfb)").arg(display.name)), runs, x);
        if (on_x->ratio < 0)
            return 2;
    } else {
        std::printf("-- X display: skipped, no Xvfb could be started\n");
    }
    std::printf("launch ratio offscreen %.2f, on an X display %s (goal <= 1.5 each)\n", off.ratio,
                on_x ? qPrintable(QString::number(on_x->ratio, 'f', 2)) : "not measured");
    const bool met =
        off.ratio <= 1.5 && off.close_met && (!on_x || (on_x->ratio <= 1.5 && on_x->close_met));
    return met ? 0 : 1;
}
