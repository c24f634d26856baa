// SPDX-License-Identifier: GPL-3.0-or-later
// Work kept after a run that did not end: a real run of this program (the binary started again as
// a child) opens a CSV, sorts it and is killed with SIGKILL once its autosave is written; the next
// start offers the worksheet, and Reopen, Later and Discard do what they say. Runs still alive,
// runs that ended cleanly and windows that skip their start-up tasks offer nothing. A run with a
// worksheet of each kind (never saved, saved and edited, on a worker of a real region) has each
// offered and reopened with its steps, a worker's on its worker or, with the worker gone, from
// its last sample. Autosaves that stop being written (the disk full, the folder made read-only,
// still so at the next start or not) leave the last one written whole to offer, or nothing.
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"
#include "support/region_fixture.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/mainwin/mainwin_test_util.h"
#include "quorvan/tabs/tab_test_util.h"
#include "quorvan/worksheet/worksheet_test_util.h"

#include "mainwin/autosave_runs.h"
#include "mainwin/main_frame.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/api_service.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/core_def.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/autosave_writer.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

using namespace quorvan;
using qvn_test::ModalCloser;
using Probe = WorksheetPageProbe;

namespace {

// The child's instructions: the CSV to open, and whether to end cleanly once autosaved; with
// the others, also a worksheet file it saves, reopens and edits, and a worker ("<region
// url>|<instance id>") whose file it opens and sorts.
const char* const kFirstRunVar = "QVN_TEST_FIRST_RUN_CSV";
const char* const kCleanExitVar = "QVN_TEST_FIRST_RUN_CLEAN_EXIT";
const char* const kSavedVar = "QVN_TEST_FIRST_RUN_SAVED";
const char* const kWorkerVar = "QVN_TEST_FIRST_RUN_WORKER";
// The name of the CSV's worksheet; "rides" when not set.
const char* const kNameVar = "QVN_TEST_FIRST_RUN_NAME";
// How the run's autosaves stop being written, and whether from its first one.
const char* const kFailVar = "QVN_TEST_FIRST_RUN_FAIL";
const char* const kFailFirstVar = "QVN_TEST_FIRST_RUN_FAIL_FIRST";
const QString kFullDisk = QStringLiteral("full disk");
const QString kReadOnly = QStringLiteral("read-only folder");
constexpr int kEnd = 120000;
// The engine processes a worker counts as taken (a client holds them), with their OS pids.
QMap<int, qint64> taken_processes(const quorvancore::CloudNodePtr& worker) {
    QMap<int, qint64> out;
    const auto r = std::dynamic_pointer_cast<quorvancore::SystemStatResponse>(
        quorvancore::api_manager_glbl().get_response(worker, 0, quorvancore::SystemStatRequest()));
    if (r)
        for (const quorvancore::ProcessStat& p : r->system_stat.processes)
            out.insert(p.process_id, p.os_pid);
    return out;
}

QString worker_csv() {
    return quorvancore::CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/trips.csv");
}

bool wait_until(const std::function<bool()>& done) {
    QDeadlineTimer deadline(kEnd);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

int fail(const char* what) {
    std::fprintf(stdout, "failed: %s\n", what);
    std::fflush(stdout);
    return 2;
}

// A loaded and ready worksheet page in the window's tabs; null when it did not load.
WorksheetPage* open_page(TabKeeper& keeper, const CreateWorksheetPageOptions& options) {
    auto page = keeper.create_worksheet_page(options);
    if (!page)
        return nullptr;
    WorksheetPage* raw = page.get();
    int loads = 0;
    bool loaded = false;
    QObject::connect(raw, &WorksheetPage::load_finished, [&](bool ok) {
        ++loads;
        loaded = ok;
    });
    raw->open();
    keeper.add_tab(std::unique_ptr<Tab>(std::move(page)));
    if (!wait_until([&] { return loads > 0; }) || !loaded)
        return nullptr;
    return wait_until([&] { return raw->ready(); }) ? raw : nullptr;
}

// Sorts the page descending by `column`, on its worker as well when it has one.
bool sort_desc(WorksheetPage& page, const QString& column) {
    int runs = 0;
    int worker_runs = 0;
    QObject::connect(&page, &WorksheetPage::step_run_finished, [&] { ++runs; });
    QObject::connect(&page, &WorksheetPage::node_steps_finished, [&](bool) { ++worker_runs; });
    Probe::_run_step_list(page, QList<quorvancore::StepPtr>{ws_test::sort_by(column, false)});
    return wait_until(
        [&] { return runs > 0 && (!page.wsm->node() || worker_runs > 0) && page.ready(); });
}

// The worker of the parent's region, with this run's own login to it.
quorvancore::CloudNodePtr find_worker(const QString& spec) {
    const QString host = spec.section(QLatin1Char('|'), 0, 0);
    const QString instance_id = spec.section(QLatin1Char('|'), 1, 1);
    quorvancore::K8sTokenManager login({.host_url = host,
                                        .email = qvn_test::RegionFixture::PLAIN_EMAIL,
                                        .password = qvn_test::RegionFixture::PASSWORD});
    const auto config = std::make_shared<quorvancore::K8sConfig>(
        quorvancore::K8sConfigInit{.host_url = host,
                                   .email = qvn_test::RegionFixture::PLAIN_EMAIL,
                                   .refresh_token = login.login_with_credentials().refresh_token});
    quorvancore::CloudRegions::set_k8s_config_source(
        [config] { return QList<quorvancore::K8sConfigPtr>{config}; });
    quorvancore::CloudRegions::reset_region_list();
    const auto region = quorvancore::CloudRegions::get_k8s_regions().value(0);
    if (!region || !quorvancore::cloud_manager_glbl().refresh_node_list(region).success())
        return nullptr;
    return quorvancore::cloud_manager_glbl().find_node_by_instance_id(instance_id, region);
}

// The first run: a worksheet of the CSV (and of the other kinds asked for), one sort step each,
// their autosaves written and recorded as this run's; then the line the parent waits for, and
// the event loop until the parent kills it.
int first_run(const QString& csv, bool clean_exit) {
    tabs_test::Window window;
    // A box (a worker's low capacity, say) would hold the run forever.
    qvn_test::ModalCloser boxes;
    TabKeeper& keeper = *window.win->tab_keeper();
    QList<WorksheetPage*> pages;
    WorksheetPage* raw =
        open_page(keeper, {.conn_conf = std::make_shared<quorvancore::LocalFileConnConf>(csv),
                           .tab_name = qEnvironmentVariable(kNameVar, QStringLiteral("rides"))});
    if (!raw)
        return fail("load");
    if (!sort_desc(*raw, QStringLiteral("city")))
        return fail("step");
    pages << raw;
    if (const QString saved = qEnvironmentVariable(kSavedVar); !saved.isEmpty()) {
        // A worksheet file as Save writes it, reopened and edited without saving.
        WorksheetPage* first =
            open_page(keeper, {.conn_conf = std::make_shared<quorvancore::LocalFileConnConf>(csv),
                               .tab_name = QStringLiteral("sales")});
        if (!first ||
            !first->wsm->save_ws(std::make_shared<quorvancore::LocalFileConnConf>(saved), true)
                 .success())
            return fail("saved file");
        keeper.close_tab({.tab = first, .ask_close_confirmation = false});
        WorksheetPage* page =
            open_page(keeper, {.conn_conf = std::make_shared<quorvancore::LocalFileConnConf>(saved),
                               .tab_name = QStringLiteral("sales")});
        if (!page || !sort_desc(*page, QStringLiteral("rides")))
            return fail("saved and edited");
        pages << page;
    }
    if (const QString spec = qEnvironmentVariable(kWorkerVar); !spec.isEmpty()) {
        const quorvancore::CloudNodePtr worker = find_worker(spec);
        if (!worker)
            return fail("worker");
        WorksheetPage* page = open_page(
            keeper, {.conn_conf = std::make_shared<quorvancore::WorkerFileConnConf>(worker_csv()),
                     .tab_name = QStringLiteral("trips"),
                     .node = worker});
        if (!page || !sort_desc(*page, QStringLiteral("rides")))
            return fail("worker worksheet");
        pages << page;
    }
    QStringList autosaves;
    for (WorksheetPage* page : std::as_const(pages)) {
        const QString autosave = Probe::_get_autosave_path(*page);
        if (!wait_until([&] {
                return QFileInfo::exists(autosave) && window.win->autosave_runs() &&
                       window.win->autosave_runs()->claims(autosave);
            }))
            return fail(qPrintable(QStringLiteral("autosave of ") + page->tab_name()));
        autosaves << autosave;
    }
    std::fprintf(stdout, "autosaved %s\n", qPrintable(autosaves.join(QLatin1Char('|'))));
    std::fflush(stdout);
    if (clean_exit) {
        window.win->run_shutdown_cleanup_tasks();
        return 0;
    }
    return QCoreApplication::exec();
}

// From now on this process can write no autosave, as `how` says; empty when so, otherwise why
// not.
QString stop_autosaves(const QString& how) {
    if (how == kFullDisk) {
        // A write stops short past 512 bytes, as on a full disk: the run's record still fits,
        // a worksheet file does not.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{512, 512};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return QStringLiteral("setrlimit: ") + QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    // A read-only mount over the folder: root writes past file modes, not past that.
    const QByteArray dir = QFile::encodeName(quorvancore::CoreDef::AUTOSAVE_PATH());
    if (::mount(dir.constData(), dir.constData(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return QStringLiteral("A read-only mount of the autosave folder failed: ") +
               QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

// The autosave folder on a small file system of its own, holding what the folder held and then
// filled to its last byte: a disk that is still full. Empty when so, otherwise why not. Unmounting
// it brings the folder's own files back.
QString fill_autosave_folder() {
    const QString dir = quorvancore::CoreDef::AUTOSAVE_PATH();
    QMap<QString, QByteArray> held;
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile in(info.filePath());
        if (!in.open(QIODevice::ReadOnly))
            return QStringLiteral("Could not read ") + in.fileName();
        held.insert(info.fileName(), in.readAll());
    }
    if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=256k,mode=0700") !=
        0)
        return QStringLiteral("A small file system could not be mounted at %1: %2")
            .arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        QFile out(QDir(dir).filePath(it.key()));
        if (!out.open(QIODevice::WriteOnly) || out.write(it.value()) != it.value().size() ||
            !out.flush())
            return QStringLiteral("Could not copy ") + out.fileName();
    }
    QFile filler(QDir(dir).filePath(QStringLiteral("filler")));
    const QByteArray block(4096, 'x');
    if (!filler.open(QIODevice::WriteOnly))
        return QStringLiteral("Could not fill ") + dir;
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    return {};
}

// A run whose autosaves stop being written, from its first one or after one was written whole
// (a sort by city); then a sort by rides that cannot be kept, the notifier's word on it, the line
// the parent waits for (the autosave's path, written or not) and the event loop until the kill.
int failing_run(const QString& csv, const QString& how, bool from_first) {
    tabs_test::Window window;
    qvn_test::ModalCloser boxes;
    WorksheetPage* page =
        open_page(*window.win->tab_keeper(),
                  {.conn_conf = std::make_shared<quorvancore::LocalFileConnConf>(csv),
                   .tab_name = QStringLiteral("rides")});
    if (!page)
        return fail("load");
    const QString autosave = Probe::_get_autosave_path(*page);
    // The record names the worksheet already: what the next start finds is its file alone.
    if (!wait_until([&] {
            return window.win->autosave_runs() && window.win->autosave_runs()->claims(autosave);
        }))
        return fail("record");
    if (from_first) {
        if (QFileInfo::exists(autosave))
            return fail("an autosave before the first step");
    } else if (!sort_desc(*page, QStringLiteral("city")) || !wait_until([&] {
                   return QFileInfo::exists(autosave) &&
                          !quorvancore::AutosaveWriter::instance().pending(autosave);
               })) {
        return fail("a whole autosave");
    }
    if (const QString why = stop_autosaves(how); !why.isEmpty())
        return fail(qPrintable(why));
    int runs = 0;
    QObject::connect(page, &WorksheetPage::step_run_finished, [&] { ++runs; });
    Probe::_run_step_list(
        *page, QList<quorvancore::StepPtr>{ws_test::sort_by(
                   from_first ? QStringLiteral("city") : QStringLiteral("rides"), !from_first)});
    const QString told =
        QStringLiteral("Unsaved work cannot be kept: autosaves cannot be written to ") +
        QDir::toNativeSeparators(quorvancore::CoreDef::AUTOSAVE_PATH());
    if (!wait_until([&] {
            return runs > 0 && std::any_of(boxes.seen.begin(), boxes.seen.end(),
                                           [&](const auto& box) { return box.text == told; });
        }))
        return fail("told");
    std::fprintf(stdout, "autosaved %s\n", qPrintable(autosave));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

class TestCrashRecovery : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString csv;
    std::unique_ptr<QProcess> child;

    static QString autosave_dir() { return quorvancore::CoreDef::AUTOSAVE_PATH(); }
    // Starts the first run and waits for its autosave; the path of that autosave.
    // With `more`, the paths of all its autosaves, joined by "|".
    QString start_first_run(bool clean_exit = false, const QProcessEnvironment& more = {}) {
        child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(more);
        env.insert(QString::fromLatin1(kFirstRunVar), csv);
        if (clean_exit)
            env.insert(QString::fromLatin1(kCleanExitVar), QStringLiteral("1"));
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(), {});
        if (!child->waitForStarted(kEnd))
            return {};
        QDeadlineTimer deadline(kEnd);
        QByteArray out;
        while (!out.contains('\n') && !deadline.hasExpired() &&
               child->state() == QProcess::Running) {
            child->waitForReadyRead(1000);
            out += child->readAll();
        }
        out += child->readAll();
        const QString line = QString::fromLocal8Bit(out).section(QLatin1Char('\n'), 0, 0);
        if (!line.startsWith(QStringLiteral("autosaved "))) {
            qWarning("first run said: %s", qPrintable(line));
            return {};
        }
        return line.mid(int(qstrlen("autosaved ")));
    }

    void kill_first_run() {
        if (!child)
            return;
        if (child->state() != QProcess::NotRunning) {
            child->kill(); // SIGKILL
            child->waitForFinished(kEnd);
        }
        child.reset();
    }

    // A window that starts as the application does: its start-up tasks run once it is entered.
    // The caller's ModalCloser answers the box they may show.
    static std::unique_ptr<MainWin> start_window(bool skip_start_up = false) {
        auto win = qvn_test::make_main_win(true);
        MainWinProbe::set_arguments(*win, {QCoreApplication::applicationFilePath()});
        if (skip_start_up)
            qvn_test::skip_start_up_tasks(*win);
        win->show();
        win->enable_entry_when_ready();
        return win;
    }

    static ModalCloser::Action press(const QString& text) {
        return [text](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons())
                if (b->text() == text) {
                    QTest::mouseClick(b, Qt::LeftButton);
                    return;
                }
            QFAIL(qPrintable(QStringLiteral("the box has no button ") + text));
        };
    }

    static WorksheetPage* page_named(MainWin& win, const QString& name) {
        for (const auto& tab : win.tab_keeper()->tab_list())
            if (auto* page = qobject_cast<WorksheetPage*>(tab.get());
                page && page->tab_name() == name && TabProbe::state(*page) != TabState::DELETED)
                return page;
        return nullptr;
    }

    static bool has_sort(const WorksheetPage& page) {
        const quorvancore::StepList steps = page.wsm->ws()->step_list();
        return std::any_of(steps.begin(), steps.end(), [](const quorvancore::StepPtr& s) {
            return s->step_type == quorvancore::StepType::SORT;
        });
    }

    static WorksheetPage* only_page(MainWin& win) {
        WorksheetPage* found = nullptr;
        for (const auto& tab : win.tab_keeper()->tab_list())
            if (auto* page = qobject_cast<WorksheetPage*>(tab.get()))
                found = page;
        return found;
    }

    // The page a start opened from its box `offer`, offering "rides" and answered Reopen; loaded
    // and ready, or null with the test failed.
    static WorksheetPage* reopened_rides(MainWin& win, const qvn_test::SeenBox& offer) {
        [&] {
            QCOMPARE(offer.title, QStringLiteral("Recover Worksheets"));
            QVERIFY2(offer.text.contains(QStringLiteral("\nrides (")), qPrintable(offer.text));
            QTRY_VERIFY_WITH_TIMEOUT(only_page(win) && only_page(win)->load_finished_once(), kEnd);
            QTRY_VERIFY_WITH_TIMEOUT(only_page(win)->ready(), kEnd);
        }();
        return QTest::currentTestFailed() ? nullptr : only_page(win);
    }

    static void close_window(std::unique_ptr<MainWin>& win) {
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*win), kEnd);
        for (const auto& tab : win->tab_keeper()->tab_list())
            if (auto* page = qobject_cast<WorksheetPage*>(tab.get()))
                QTRY_VERIFY_WITH_TIMEOUT(
                    page->ready() || TabProbe::state(*page) == TabState::DELETED, kEnd);
        win->run_shutdown_cleanup_tasks();
        win.reset();
    }

    // What the next start shows, answered with `answer`: the boxes it met.
    QList<qvn_test::SeenBox> next_start(const QString& answer,
                                        std::unique_ptr<MainWin>* keep = nullptr) {
        ModalCloser boxes(press(answer));
        auto win = start_window();
        QTest::qWait(50);
        const QList<qvn_test::SeenBox> seen = boxes.seen;
        if (keep)
            *keep = std::move(win);
        else
            close_window(win);
        return seen;
    }

private Q_SLOTS:
    void init() {
        QDir(autosave_dir()).removeRecursively();
        QDir(AutosaveRuns::recovered_dir()).removeRecursively();
        csv = ws_test::write_csv(dir);
    }
    void cleanup() { kill_first_run(); }

    void killed_run_is_offered_and_reopens_with_its_step() {
        const QString autosave = start_first_run();
        QVERIFY(!autosave.isEmpty());
        kill_first_run();
        QVERIFY(QFileInfo::exists(autosave));

        std::unique_ptr<MainWin> win;
        const QList<qvn_test::SeenBox> seen = next_start(QStringLiteral("Reopen"), &win);
        QCOMPARE(seen.size(), 1);
        // Opened with its step: the load of the CSV again, sorted by city descending.
        WorksheetPage* page = reopened_rides(*win, seen[0]);
        QVERIFY(page);
        QCOMPARE(ws_test::first_cell(*page), QStringLiteral("Riga"));
        const quorvancore::StepList steps = page->wsm->ws()->step_list();
        QVERIFY(std::any_of(steps.begin(), steps.end(), [](const quorvancore::StepPtr& s) {
            return s->step_type == quorvancore::StepType::SORT;
        }));
        // The kept work moved out of the autosave folder, to a file named after the worksheet.
        QVERIFY(!QFileInfo::exists(autosave));
        QVERIFY(QFileInfo::exists(AutosaveRuns::recovered_dir() + QStringLiteral("/rides") +
                                  quorvancore::CoreDef::APP_FILE_TYPE));
        close_window(win);

        // Reopened and ended cleanly: nothing is offered again.
        QCOMPARE(next_start(QStringLiteral("Discard")).size(), 0);
    }

    // Reopen names the kept file after its worksheet, with one counted suffix when the name is
    // taken: a worksheet reopened from "rides (2)" counts on, never adds a second suffix.
    void reopen_counts_one_suffix_data() {
        QTest::addColumn<QString>("ws_name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("kept_as");
        QTest::newRow("free name") << "rides" << QStringList() << "rides";
        QTest::newRow("taken name") << "rides" << QStringList{"rides"} << "rides (2)";
        QTest::newRow("counted name, free") << "rides (2)" << QStringList{"rides"} << "rides (2)";
        QTest::newRow("counted name, taken")
            << "rides (2)" << QStringList{"rides", "rides (2)", "rides (3)"} << "rides (4)";
        QTest::newRow("brackets of a word")
            << "rides (old)" << QStringList{"rides (old)"} << "rides (old) (2)";
    }
    void reopen_counts_one_suffix() {
        QFETCH(QString, ws_name);
        QFETCH(QStringList, taken);
        QFETCH(QString, kept_as);
        const QString& ext = quorvancore::CoreDef::APP_FILE_TYPE;
        QVERIFY(QDir().mkpath(AutosaveRuns::recovered_dir()));
        for (const QString& name : taken) {
            QFile f(AutosaveRuns::recovered_dir() + QLatin1Char('/') + name + ext);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QProcessEnvironment named;
        named.insert(QString::fromLatin1(kNameVar), ws_name);
        QVERIFY(!start_first_run(false, named).isEmpty());
        kill_first_run();

        std::unique_ptr<MainWin> win;
        QCOMPARE(next_start(QStringLiteral("Reopen"), &win).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(only_page(*win) && only_page(*win)->load_finished_once(), kEnd);
        QStringList expected;
        for (const QString& name : taken + QStringList{kept_as})
            expected << name + ext;
        expected.sort();
        QStringList kept = QDir(AutosaveRuns::recovered_dir()).entryList(QDir::Files);
        kept.sort();
        QCOMPARE(kept, expected);
        close_window(win);
    }

    void later_keeps_and_discard_removes_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("kept");
        QTest::newRow("Later") << QStringLiteral("Later") << true;
        QTest::newRow("Discard") << QStringLiteral("Discard") << false;
    }
    void later_keeps_and_discard_removes() {
        QFETCH(QString, answer);
        QFETCH(bool, kept);
        const QString autosave = start_first_run();
        QVERIFY(!autosave.isEmpty());
        kill_first_run();

        QCOMPARE(next_start(answer).size(), 1);
        QCOMPARE(QFileInfo::exists(autosave), kept);
        // The start after that offers the work again only when it was kept.
        const QList<qvn_test::SeenBox> again = next_start(QStringLiteral("Discard"));
        QCOMPARE(again.size(), kept ? 1 : 0);
        QVERIFY(!QFileInfo::exists(autosave));
        QVERIFY(!QFileInfo::exists(AutosaveRuns::recovered_dir()));
    }

    // One run with a worksheet of each kind, killed: all three are offered in one box, and
    // Reopen brings each back with its sort. The worker's worksheet opens on its worker again;
    // with the worker ended meanwhile, one sentence says so and its last sample opens here.
    void every_kind_of_unsaved_work_comes_back_data() {
        QTest::addColumn<bool>("worker_gone");
        QTest::newRow("worker running") << false;
        QTest::newRow("worker gone") << true;
    }
    void every_kind_of_unsaved_work_comes_back() {
        QFETCH(bool, worker_gone);
        qvn_test::RegionFixture region;
        QList<quorvancore::K8sConfigPtr> configs;
        qvn_test::RegionDesktop desktop;
        const QString why = qvn_test::set_up_region_desktop(region, configs, desktop);
        const auto forget = qScopeGuard([] { qvn_test::forget_desktop_region(); });
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const quorvancore::CloudNodePtr worker = desktop.worker();
        const QString uploads = qvn_test::worker_home(region, worker) + QStringLiteral("/uploads");
        QVERIFY(QDir().mkpath(uploads));
        ws_test::write_file(dir, QStringLiteral("trips.csv"),
                            "city,rides\nBern,2\nKyiv,9\nPuno,4\n");
        QFile::remove(uploads + QStringLiteral("/trips.csv"));
        QVERIFY(QFile::copy(dir.path() + QStringLiteral("/trips.csv"),
                            uploads + QStringLiteral("/trips.csv")));
        const QString saved =
            dir.path() + QStringLiteral("/sales") + quorvancore::CoreDef::APP_FILE_TYPE;

        QProcessEnvironment more;
        more.insert(QString::fromLatin1(kSavedVar), saved);
        more.insert(QString::fromLatin1(kWorkerVar),
                    region.host_url() + QLatin1Char('|') + worker->instance_id());
        const QStringList autosaves = start_first_run(false, more).split(QLatin1Char('|'));
        QCOMPARE(autosaves.size(), 3);
        // The first run's worksheet process on the worker, held by it until the kill.
        const QMap<int, qint64> before_kill = taken_processes(worker);
        QCOMPARE(before_kill.size(), 1);
        // The edited worksheet file keeps its unsaved work hidden beside itself.
        QCOMPARE(QFileInfo(autosaves[1]).absolutePath(), QFileInfo(saved).absolutePath());
        QVERIFY(QFileInfo(autosaves[1]).fileName().startsWith(QLatin1Char('.')));
        kill_first_run();
        for (const QString& autosave : autosaves)
            QVERIFY2(QFileInfo::exists(autosave), qPrintable(autosave));
        if (worker_gone)
            QVERIFY(quorvancore::api_manager_glbl()
                        .terminate_node(desktop.region, worker->instance_id())
                        .success());

        std::unique_ptr<MainWin> win;
        {
            // Yes to the last sample; a cached file's offer to read its source again is declined.
            ModalCloser boxes([](QMessageBox* box) {
                if (box->windowTitle() == QStringLiteral("Recover Worksheets"))
                    press(QStringLiteral("Reopen"))(box);
                else if (box->text().contains(QLatin1String("is gone")))
                    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
                else
                    QTest::keyClick(box, Qt::Key_Escape);
            });
            win = start_window();
            QTRY_VERIFY_WITH_TIMEOUT(page_named(*win, QStringLiteral("trips")), kEnd);
            QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*win), kEnd);
            QCOMPARE(boxes.seen.value(0).title, QStringLiteral("Recover Worksheets"));
            for (const QString& name : {QStringLiteral("\nrides ("), QStringLiteral("\nsales ("),
                                        QStringLiteral("\ntrips (")})
                QVERIFY2(boxes.seen[0].text.contains(name), qPrintable(boxes.seen[0].text));
            QStringList gone;
            for (const qvn_test::SeenBox& seen : boxes.seen.mid(1)) {
                QVERIFY2(!seen.text.contains(QLatin1String("Load failed")), qPrintable(seen.text));
                if (seen.text.contains(QLatin1String("is gone")))
                    gone << seen.text;
            }
            // With the worker gone, one sentence that names it and the worksheet.
            QCOMPARE(gone.size(), worker_gone ? 1 : 0);
            if (worker_gone)
                QVERIFY2(gone[0].contains(worker->name()) && gone[0].contains("trips") &&
                             gone[0].count(QLatin1Char('.')) == 0 && gone[0].endsWith('?'),
                         qPrintable(gone[0]));
        }
        const QList<std::pair<QString, QString>> sorted_first{
            {QStringLiteral("rides"), QStringLiteral("Riga")},
            {QStringLiteral("sales"), QStringLiteral("Riga")},
            {QStringLiteral("trips"), QStringLiteral("Kyiv")}};
        for (const auto& [name, first] : sorted_first) {
            WorksheetPage* page = page_named(*win, name);
            QVERIFY2(page, qPrintable(name));
            QTRY_VERIFY_WITH_TIMEOUT(page->load_finished_once() && page->ready(), kEnd);
            QVERIFY2(has_sort(*page), qPrintable(name));
            QTRY_COMPARE_WITH_TIMEOUT(ws_test::first_cell(*page), first, kEnd);
            // Reopened work is saved nowhere yet: its tab says so and closing it asks.
            QTRY_VERIFY2(page->close_question().has_value(), qPrintable(name));
            QTabWidget* holder = win->tab_holder();
            QTRY_COMPARE(holder->tabText(holder->indexOf(TabProbe::tab_widget(*page))),
                         name + QStringLiteral(" *"));
        }
        WorksheetPage* trips = page_named(*win, QStringLiteral("trips"));
        if (worker_gone) {
            QVERIFY(!trips->wsm->node());
        } else {
            QVERIFY(trips->wsm->node());
            QCOMPARE(trips->wsm->node()->instance_id(), worker->instance_id());
            // Reopen took over the process the killed run left there: no second one started.
            QVERIFY(trips->wsm->webs_client());
            QCOMPARE(trips->wsm->webs_client()->process_id(), before_kill.firstKey());
            QCOMPARE(taken_processes(worker), before_kill);
        }
        // The hidden file beside the worksheet file went with the rest; the file itself stays.
        QVERIFY(!QFileInfo::exists(autosaves[1]));
        QVERIFY(QFileInfo::exists(saved));
        close_window(win);
        QCOMPARE(next_start(QStringLiteral("Discard")).size(), 0);
    }

    // Autosaves that stopped being written, then a kill: the next start, with the folder written
    // again or still not, offers the last one written whole, with the steps it held and not the
    // one that failed; a run that never wrote one leaves nothing, and the next start shows no box.
    void kept_work_is_offered_after_autosaves_fail_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("from_first");
        QTest::addColumn<bool>("still");
        QTest::newRow("full disk, after a whole autosave") << kFullDisk << false << false;
        QTest::newRow("read-only folder, after a whole autosave") << kReadOnly << false << false;
        QTest::newRow("full disk, after a whole autosave, still full")
            << kFullDisk << false << true;
        QTest::newRow("read-only folder, after a whole autosave, still read-only")
            << kReadOnly << false << true;
        QTest::newRow("full disk, from the first autosave") << kFullDisk << true << false;
        QTest::newRow("read-only folder, from the first autosave") << kReadOnly << true << false;
    }
    void kept_work_is_offered_after_autosaves_fail() {
        QFETCH(QString, how);
        QFETCH(bool, from_first);
        QFETCH(bool, still);
        QProcessEnvironment failing;
        failing.insert(QString::fromLatin1(kFailVar), how);
        if (from_first)
            failing.insert(QString::fromLatin1(kFailFirstVar), QStringLiteral("1"));
        const QString autosave = start_first_run(false, failing);
        QVERIFY(!autosave.isEmpty());
        kill_first_run();
        // Nothing empty, cut short or half written is left beside the whole file.
        const QStringList left =
            QDir(autosave_dir())
                .entryList(
                    {QLatin1Char('*') + quorvancore::CoreDef::APP_FILE_TYPE + QLatin1Char('*')},
                    QDir::Files | QDir::Hidden);
        QCOMPARE(left, from_first ? QStringList() : QStringList{QFileInfo(autosave).fileName()});

        // Still so at the next start: this process meets the folder read-only, or full.
        const auto written_again = qScopeGuard([&] {
            if (still)
                ::umount2(QFile::encodeName(autosave_dir()).constData(), MNT_DETACH);
        });
        if (still) {
            const QString why = how == kFullDisk ? fill_autosave_folder() : stop_autosaves(how);
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        ModalCloser boxes([](QMessageBox* box) {
            if (box->windowTitle() == QStringLiteral("Recover Worksheets"))
                press(QStringLiteral("Reopen"))(box);
            else
                QTest::keyClick(box, Qt::Key_Escape);
        });
        auto win = start_window();
        QTest::qWait(50);
        if (from_first) {
            QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.value(0).text));
            QVERIFY(!only_page(*win));
            close_window(win);
            return;
        }
        QVERIFY(!boxes.seen.isEmpty());
        WorksheetPage* page = reopened_rides(*win, boxes.seen[0]);
        QVERIFY(page);
        // Sorted by city descending, as the whole autosave held it; the sort that failed to be
        // kept is not there.
        QCOMPARE(ws_test::first_cell(*page), QStringLiteral("Riga"));
        const quorvancore::StepList steps = page->wsm->ws()->step_list();
        QCOMPARE(std::count_if(steps.begin(), steps.end(),
                               [](const quorvancore::StepPtr& s) {
                                   return s->step_type == quorvancore::StepType::SORT;
                               }),
                 1);
        // No word of a damaged file; where autosaves still fail, that the reopened work cannot
        // be kept either.
        for (const qvn_test::SeenBox& seen : boxes.seen.mid(1))
            QVERIFY2(still && seen.text.startsWith(QLatin1String("Unsaved work cannot be kept")),
                     qPrintable(seen.text));
        close_window(win);
    }

    // A window that has painted marks its run in the autosave folder even before any
    // worksheet opens, and a clean end takes the mark away.
    void painted_window_marks_its_run() {
        const auto records = [] {
            return QDir(autosave_dir())
                .entryList({QStringLiteral("run-*.json"), QStringLiteral("run-*.lock")},
                           QDir::Files);
        };
        auto win = start_window(true);
        QTRY_COMPARE_WITH_TIMEOUT(records().size(), 2, kEnd);
        QVERIFY(win->autosave_runs());
        close_window(win);
        QCOMPARE(records(), QStringList());
    }

    // Only a run that died leaves something to offer, and only to a start that runs its tasks.
    void offers_only_what_dead_runs_left_data() {
        QTest::addColumn<QString>("first_run");
        QTest::addColumn<bool>("skip_start_up");
        QTest::addColumn<bool>("offered");
        QTest::newRow("killed") << QStringLiteral("killed") << false << true;
        QTest::newRow("still running") << QStringLiteral("alive") << false << false;
        QTest::newRow("ended cleanly") << QStringLiteral("clean") << false << false;
        QTest::newRow("killed, start-up skipped") << QStringLiteral("killed") << true << false;
    }
    void offers_only_what_dead_runs_left() {
        QFETCH(QString, first_run);
        QFETCH(bool, skip_start_up);
        QFETCH(bool, offered);
        const QString autosave = start_first_run(first_run == QStringLiteral("clean"));
        QVERIFY(!autosave.isEmpty());
        if (first_run == QStringLiteral("killed"))
            kill_first_run();
        if (first_run == QStringLiteral("clean"))
            QVERIFY(child->waitForFinished(kEnd) && child->exitCode() == 0);
        QVERIFY(QFileInfo::exists(autosave));

        {
            ModalCloser boxes(press(QStringLiteral("Later")));
            auto win = start_window(skip_start_up);
            QTest::qWait(50);
            QCOMPARE(boxes.seen.size(), offered ? 1 : 0);
            close_window(win);
        }
        // Whatever was offered or not, the work is still there.
        QVERIFY(QFileInfo::exists(autosave));

        if (first_run == QStringLiteral("alive")) {
            // Once that run dies, its work is offered.
            kill_first_run();
            QCOMPARE(next_start(QStringLiteral("Discard")).size(), 1);
            QVERIFY(!QFileInfo::exists(autosave));
        }
    }
};

int main(int argc, char** argv) {
    const QString first_run_csv = qEnvironmentVariable(kFirstRunVar);
    const QString fail_how = qEnvironmentVariable(kFailVar);
    // The first run keeps the parent's HOME: the next start must find what it left.
    if (first_run_csv.isEmpty())
        qvn_test::prepare_environment();
    else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A mount namespace of its own before any thread starts, so that every thread of the run
    // sees its read-only folder and nothing else does, nor after its end.
    if (fail_how == kReadOnly &&
        (::unshare(CLONE_NEWNS) != 0 ||
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
        const int error = errno;
        return fail(qPrintable(QStringLiteral("a mount namespace of its own: ") +
                               QString::fromLocal8Bit(std::strerror(error))));
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    qvn_test::ui_effects_off();
    qvn_test::close_capacity_warnings();
    if (!first_run_csv.isEmpty() && !fail_how.isEmpty())
        return failing_run(first_run_csv, fail_how, !qEnvironmentVariableIsEmpty(kFailFirstVar));
    if (!first_run_csv.isEmpty())
        return first_run(first_run_csv, !qEnvironmentVariableIsEmpty(kCleanExitVar));
    TestCrashRecovery tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_crash_recovery.moc"
