// SPDX-License-Identifier: GPL-3.0-or-later
// A real worksheet page in a real main window, headless, on a local CSV: loading, step runs and
// their report, readiness while initial steps run, future actions, the caption's change mark,
// the activity pane, and a failed load's source kept from File > Save.
// Reads and drives the page's own members through support/worksheet_page_probe.h.
#include "support/job_runner.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"

#include "dialogs/dialogs2_save.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "quorvan/worksheet/worksheet_test_util.h"
#include "sdk/core/core_def.h"
#include "sdk/data/steps.h"
#include "sdk/engine/step_runner.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/autosave_writer.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_statusbar.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtEndian>

#include <future>

#include <sched.h>

using namespace quorvan;
using namespace quorvancore;
using namespace ws_test;
using qvn_test::ModalCloser;
using Probe = WorksheetPageProbe;

namespace {

// Every thread of the process on the first processor it may use, as long as it lives.
class CpuPin {
public:
    CpuPin() {
        cpu_set_t one;
        CPU_ZERO(&one);
        sched_getaffinity(0, sizeof(before_), &before_);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &before_)) {
                CPU_SET(c, &one);
                break;
            }
        set_all(one);
    }
    ~CpuPin() { set_all(before_); }

private:
    static void set_all(const cpu_set_t& set) {
        for (const QString& tid :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            sched_setaffinity(tid.toInt(), sizeof(set), &set);
    }
    cpu_set_t before_;
};

// A beat the worker answered; the base settles the job as a success.
class AnsweredBeat : public NodeHeartBeatThread {
public:
    using NodeHeartBeatThread::NodeHeartBeatThread;

protected:
    void _run() override {}
};

// `text` as a Python string literal.
QString python_literal(QString text) {
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Turns 16 bytes in the middle of the stored data of the archive's entry `name`, as a bad disk
// would; false when the archive has no such entry or it is too short.
bool damage_entry(const QString& path, const QByteArray& name) {
    QByteArray bytes = read_file(path);
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(bytes.data() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(bytes.data() + at); };
    // The central directory has every entry's size and where its local header starts.
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0 && at + 46 <= bytes.size();
         at = bytes.indexOf("PK\x01\x02", at + 4)) {
        if (bytes.mid(at + 46, u16(at + 28)) != name)
            continue;
        const qsizetype stored = u32(at + 20);
        const qsizetype header = u32(at + 42);
        const qsizetype data = header + 30 + u16(header + 26) + u16(header + 28);
        if (stored < 32 || data + stored > bytes.size())
            return false;
        for (qsizetype i = 0; i < 16; ++i)
            bytes[data + stored / 2 - 8 + i] = char(bytes[data + stored / 2 - 8 + i] ^ 0x5a);
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    return false;
}

template <class Job> bool run_to_end(Job& job) {
    ThreadManager manager;
    int calls = 0;
    manager.start(&job, [&](Job&) { ++calls; });
    [&] { QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEnd); }();
    return calls == 1;
}

} // namespace

class TestWorksheetPage : public QObject, qvn_test::WorksheetPageFixture {
    Q_OBJECT

    // Opens the CSV as a worksheet in the window and waits for the load's end handler.
    WorksheetPage* open_page(const QString& path, const std::optional<QVariantMap>& options = {},
                             QSignalSpy** steps_spy = nullptr) {
        return open_worksheet(path, {.open_dict = options, .steps_spy = steps_spy});
    }

    void run_and_wait(WorksheetPage& page, const QList<StepPtr>& steps) {
        QSignalSpy ran(&page, &WorksheetPage::step_run_finished);
        Probe::_run_step_list(page, steps);
        QVERIFY(!page.ready()); // no second run can start meanwhile
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
    }

private Q_SLOTS:
    void init() { start_window(true); }
    void cleanup() { close_window(); }

    void loads_then_runs_steps_and_reports_them_data() {
        QTest::addColumn<QList<StepPtr>>("steps");
        QTest::addColumn<QString>("first_city");
        QTest::addColumn<bool>("own_message");
        QTest::newRow("one step: its own message")
            << QList<StepPtr>{sort_by(QStringLiteral("city"))} << "Lima" << true;
        QTest::newRow("several steps: the summary")
            << QList<StepPtr>{sort_by(QStringLiteral("rides"), false),
                              delete_columns({QStringLiteral("zone")})}
            << "Riga" << false;
    }
    void loads_then_runs_steps_and_reports_them() {
        QFETCH(QList<StepPtr>, steps);
        QFETCH(QString, first_city);
        QFETCH(bool, own_message);
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        QCOMPARE(TabProbe::state(*page), TabState::READY);
        QCOMPARE(page->grid_model->rowCount(), 3);
        QCOMPARE(first_cell(*page), QStringLiteral("Oslo"));
        QVERIFY(Probe::tab_is_busy_label(*page)->isHidden());

        run_and_wait(*page, steps);
        QCOMPARE(TabProbe::state(*page), TabState::READY);
        QCOMPARE(first_cell(*page), first_city);
        const QString shown = status_text();
        if (own_message) {
            QVERIFY2(!shown.isEmpty() && shown != QStringLiteral("Steps completed successfully"),
                     qPrintable(shown));
        } else {
            QCOMPARE(shown, QStringLiteral("Steps completed successfully"));
        }
        // The change was autosaved: the caption carries the mark, the file exists.
        QVERIFY(page->has_changes());
        QCOMPARE(caption(*page), QStringLiteral("rides *"));
        QTRY_VERIFY(QFile::exists(Probe::_get_autosave_path(*page)));
    }

    // Every command of the page's catalogue, menus, toolbar and table popups alike, is given its
    // own handler: none is left with the "... is not available yet" stand-in.
    void every_command_has_its_handler() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        int handled = 0;
        for (const TabActionPtr& action : TabProbe::tab_action_list(*page)) {
            // A menu's own entry (Advanced, Worker) opens its menu and has no handler.
            handled += action->on_action ? 1 : 0;
            QVERIFY2(!action->on_action.target<Probe::NotAvailable>(), qPrintable(action->name));
        }
        QVERIFY(handled > 0);
    }

    // A run is applied whole or not at all: the failing step is named and the data stays.
    void failed_run_names_its_step_and_changes_nothing() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        ModalCloser boxes;
        run_and_wait(*page,
                     {sort_by(QStringLiteral("city")), delete_columns({QStringLiteral("nope")}),
                      sort_by(QStringLiteral("zone"))});
        QTRY_COMPARE(boxes.seen.size(), 1);
        QVERIFY2(boxes.seen[0].text.contains(QStringLiteral("Delete columns nope")),
                 qPrintable(boxes.seen[0].text));
        QCOMPARE(first_cell(*page), QStringLiteral("Oslo"));
        QCOMPARE(TabProbe::state(*page), TabState::READY);
        QVERIFY(status_text() != QStringLiteral("Steps completed successfully"));
    }

    // A failure names its step by the number the step list shows it under: the load is
    // "1)", so with the load and three steps recorded a new failing step is "Step 5 of 5".
    void a_failed_step_is_numbered_as_the_step_list_numbers_it_data() {
        QTest::addColumn<int>("steps_before");
        QTest::addColumn<int>("good_steps"); // run ahead of the failing one
        QTest::addColumn<int>("good_after");
        QTest::addColumn<QString>("number");
        QTest::newRow("alone, nothing ahead") << 0 << 0 << 0 << "Step 1 of 1";
        QTest::newRow("a new step after the load and three others") << 4 << 0 << 0 << "Step 5 of 5";
        QTest::newRow("the list's fifth entry, run again after the load")
            << 1 << 3 << 1 << "Step 5 of 6";
    }
    void a_failed_step_is_numbered_as_the_step_list_numbers_it() {
        QFETCH(int, steps_before);
        QFETCH(int, good_steps);
        QFETCH(int, good_after);
        QFETCH(QString, number);
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        StepList steps;
        for (int i = 0; i < good_steps; ++i)
            steps << sort_by(QStringLiteral("rides"));
        steps << sort_by(QStringLiteral("ghost"));
        for (int i = 0; i < good_after; ++i)
            steps << sort_by(QStringLiteral("city"));
        const QString key = page->wsm->process_uuid();
        const StepListRun run =
            std::async(std::launch::async, [&] {
                return StepRunner::run_step_list(key, steps, true, steps_before);
            }).get();
        QVERIFY(!run.ok);
        QCOMPARE(run.results.size(), 1);
        const QString details = run.results[0].details;
        QVERIFY2(details.startsWith(number + QStringLiteral(" (Sort by ghost ")),
                 qPrintable(details));
        QCOMPARE(first_cell(*page), QStringLiteral("Oslo")); // nothing was applied
    }

    // Through the page: after the load and two steps, a failing third step is the step list's
    // fourth entry, and its box says so.
    void a_failed_step_on_the_page_is_numbered_as_its_step_list() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        run_and_wait(*page, {sort_by(QStringLiteral("city"))});
        run_and_wait(*page, {sort_by(QStringLiteral("zone"))});
        QCOMPARE(page->wsm->ws()->step_list().size(), 3);
        ModalCloser boxes;
        run_and_wait(*page, {sort_by(QStringLiteral("ghost"))});
        QTRY_COMPARE(boxes.seen.size(), 1);
        const QString all = boxes.seen[0].text + QLatin1Char('\n') + boxes.seen[0].detailed_text;
        QVERIFY2(all.contains(QStringLiteral("Step 4 of 4")), qPrintable(all));
    }

    // Several outcomes with failures: one box listing each failed step, one log warning.
    void several_failures_are_listed_in_one_box() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        ModalCloser boxes;
        qvn_test::LogCapture log;
        Probe::_display_step_op_result(
            *page, QList<OPResult>{
                       OPResult({.success = true, .msg = QStringLiteral("sorted")}),
                       OPResult({.error = true, .msg = QStringLiteral("second"), .details = "d2"}),
                       OPResult({.error = true, .msg = QStringLiteral("third"), .details = "d3"})});
        QTRY_COMPARE(boxes.seen.size(), 1);
        QVERIFY(boxes.seen[0].text.contains(QStringLiteral("Some of the steps failed.")));
        QCOMPARE(boxes.seen[0].detailed_text, QStringLiteral("- second\n- third\n"));
        QVERIFY2(log.text().contains(QStringLiteral("Step(s) failed: second\nd2\n\nthird\nd3")),
                 qPrintable(log.text()));
        Probe::_display_step_op_result(*page, QList<OPResult>{});
        QCOMPARE(status_text(), QStringLiteral("Steps completed successfully"));
        QCOMPARE(boxes.seen.size(), 1);
    }

    // Initial steps run right after the load; until they end the page refuses a second run.
    // The first step waits for a file the test writes, so the run is held while the page is
    // looked at.
    void initial_steps_keep_the_page_busy_until_they_end() {
        const QString release = dir.filePath(QStringLiteral("release"));
        const QString hold = QStringLiteral("import os, time\n"
                                            "end = time.time() + 300\n"
                                            "while not os.path.exists(%1) and time.time() < end:\n"
                                            "    time.sleep(0.02)\n")
                                 .arg(python_literal(release));
        const auto wait_step = std::make_shared<Step>(
            StepType::RUN_CODE, StepParams{{StepParam::CODE_BLOCK, Step::encode_code(hold)}});
        QSignalSpy* ran = nullptr;
        const QVariantMap options{{QStringLiteral("initial_steps"),
                                   QVariant::fromValue(QList<StepPtr>{
                                       wait_step, sort_by(QStringLiteral("rides"), false)})}};
        WorksheetPage* page = open_page(write_csv(dir), options, &ran);
        std::unique_ptr<QSignalSpy> owned(ran);
        QVERIFY(page);
        QVERIFY(!Probe::initial_steps(*page));
        QVERIFY(ran->isEmpty());
        QCOMPARE(TabProbe::state(*page), TabState::PROCESSING);
        {
            ModalCloser boxes;
            QVERIFY(!Probe::_ws_ready_check(*page));
            QTRY_COMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen[0].title, QStringLiteral("Busy"));
            QCOMPARE(boxes.seen[0].text, QStringLiteral("Worksheet is busy.."));
        }
        QVERIFY(ran->isEmpty()); // still held

        QFile file(release);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QTRY_COMPARE_WITH_TIMEOUT(ran->size(), 1, kEnd);
        QCOMPARE(TabProbe::state(*page), TabState::READY);
        QVERIFY(Probe::_ws_ready_check(*page));
        QVERIFY(Probe::tab_is_busy_label(*page)->isHidden());
        QVERIFY(Probe::tab_is_busy_label(*page)->text().isEmpty());
        QCOMPARE(first_cell(*page), QStringLiteral("Riga"));
    }

    void busy_notice_stands_in_for_the_grid_until_ready() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        page->set_ready(false);
        Probe::show_tab_is_busy_msg(*page, QStringLiteral("Loading rides.csv"));
        QVERIFY(!Probe::tab_is_busy_label(*page)->isHidden());
        QVERIFY(page->table_view->isHidden());
        page->set_ready(true);
        QVERIFY(Probe::tab_is_busy_label(*page)->isHidden());
        QVERIFY(!page->table_view->isHidden());
    }

    // Each finished local run takes one queued action, oldest first.
    void future_actions_run_after_their_step() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        ChartRequests charts(page);
        Probe::_add_future_action(*page, FutureAction(FutureActionType::VISUALIZE_PLOT,
                                                      QVariantMap{{"graph_title", "first"}}));
        Probe::_add_future_action(*page, FutureAction(FutureActionType::VISUALIZE_PLOT,
                                                      QVariantMap{{"graph_title", "second"}}));
        QCOMPARE(Probe::_peek_at_future_action(*page)->extra_params->value("graph_title"), "first");
        QVERIFY(charts.titles.isEmpty());
        run_and_wait(*page, {sort_by(QStringLiteral("city"))});
        QCOMPARE(charts.titles, QStringList{QStringLiteral("first")});
        QCOMPARE(Probe::_peek_at_future_action(*page)->extra_params->value("graph_title"),
                 "second");
        run_and_wait(*page, {sort_by(QStringLiteral("zone"))});
        QCOMPARE(charts.titles, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        QVERIFY(!Probe::_pop_future_action(*page));
    }

    // A queued action waits for the desktop's runs only: work that keeps the page busy beside
    // them (a code tab's test here, the worker's steps on a worker's page) does not hold it back.
    void future_actions_wait_for_desktop_runs_only() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        ChartRequests charts(page);
        Probe::_add_future_action(*page, FutureAction(FutureActionType::VISUALIZE_PLOT,
                                                      QVariantMap{{"graph_title", "after"}}));
        page->hold_for_code_tab(true);
        run_and_wait(*page, {sort_by(QStringLiteral("city"))});
        QVERIFY(!page->ready());
        QCOMPARE(charts.titles, QStringList{QStringLiteral("after")});
        page->hold_for_code_tab(false);
        QVERIFY(page->ready());
    }

    void activity_pane_shows_the_steps_run() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        QVERIFY(!Probe::activity_pane_visible(*page));
        run_and_wait(*page, {sort_by(QStringLiteral("city"))});
        // Closed, the pane is not refilled by the change.
        QVERIFY(Probe::activity_pane_entries(*page).isEmpty());

        Probe::on_activity(*page);
        QVERIFY(Probe::activity_pane_visible(*page));
        const QStringList all = Probe::activity_pane_entries(*page);
        QVERIFY2(all.size() >= 2, qPrintable(all.join('|'))); // the load and the sort
        QVERIFY2(all.last().contains(QStringLiteral("city"), Qt::CaseInsensitive) ||
                     all.last().contains(QStringLiteral("sort"), Qt::CaseInsensitive),
                 qPrintable(all.last()));

        Probe::on_activity(*page, ColabTask::VIEW_COMMENTS, true);
        QVERIFY(Probe::activity_pane_visible(*page));
        QVERIFY(Probe::activity_pane_entries(*page).isEmpty());
        page->wsm->add_comment(QStringLiteral("checked the sort"));
        Probe::_on_comment_entry(*page);
        // A change shows every entry again.
        QCOMPARE(Probe::activity_pane_entries(*page).size(), all.size() + 1);
        QCOMPARE(Probe::activity_pane_entries(*page).last(), QStringLiteral("checked the sort"));

        Probe::on_activity(*page);
        QVERIFY(!Probe::activity_pane_visible(*page));
    }

    void caption_mark_follows_the_autosave_file_data() {
        QTest::addColumn<QString>("tab_name");
        QTest::newRow("plain") << "rides";
        QTest::newRow("separators stay in the folder") << "../a/b\\c:d";
    }
    void caption_mark_follows_the_autosave_file() {
        QFETCH(QString, tab_name);
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        page->set_tab_name(tab_name);
        const QString autosave = Probe::_get_autosave_path(*page);
        QCOMPARE(QFileInfo(autosave).absolutePath(),
                 QFileInfo(CoreDef::AUTOSAVE_PATH()).absoluteFilePath());
        QFile::remove(autosave);
        QVERIFY(!page->has_changes());
        Probe::ws_changed(*page);
        // The file shows before its write counts as ended, and a write going on keeps the mark.
        AutosaveWriter::instance().drain();
        QVERIFY(QFile::exists(autosave));
        QVERIFY(page->has_changes());
        QCOMPARE(caption(*page), page->tab_name() + QStringLiteral(" *"));
        QFile::remove(autosave);
        Probe::_reset_tab_name_with_edited_info(*page);
        QCOMPARE(caption(*page), page->tab_name());
    }

    // From the change on, the work counts as unsaved at every moment of its autosave's write,
    // the moment the writer ends it included; else the caption can lose its mark for good.
    void the_mark_holds_while_the_autosave_is_written() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        const QString autosave = Probe::_get_autosave_path(*page);
        AutosaveWriter& writer = AutosaveWriter::instance();
        // All threads on one processor: the writer ends a write only where this thread was
        // interrupted, at any point of the checks below.
        const CpuPin one_cpu;
        for (int round = 0; round < 200; ++round) {
            writer.drain();
            QFile::remove(autosave);
            Probe::ws_changed(*page);
            do
                QVERIFY2(page->has_changes(), qPrintable(QStringLiteral("round %1").arg(round)));
            while (writer.pending(autosave));
            QCOMPARE(caption(*page), page->tab_name() + QStringLiteral(" *"));
        }
    }

    // An ordinary error, not the user's: the box has its error heading and the log its entry.
    void worker_only_step_without_worker_is_refused() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        auto step = sort_by(QStringLiteral("city"));
        step->run_on_node = true;
        qvn_test::LogCapture log;
        ModalCloser boxes;
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        Probe::_run_step(*page, step);
        QTRY_COMPARE(boxes.seen.size(), 1);
        const QString refusal =
            QStringLiteral("You chose an advanced step that can only run on a remote Worker.\n\n"
                           "Please start a new Worker or use an existing one to run this step.");
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Worker only step"));
        QCOMPARE(boxes.seen[0].text, QStringLiteral("An error occurred:\n\n") + refusal);
        QCOMPARE(log.bodies(QStringLiteral("ERROR"), QStringLiteral("app")),
                 QStringList{refusal + QStringLiteral("\nNone")});
        QCOMPARE(TabProbe::state(*page), TabState::READY);
        QCOMPARE(first_cell(*page), QStringLiteral("Oslo"));
        QCOMPARE(ran.size(), 0);
    }

    // A worksheet whose load step names another source offers to read that source again,
    // unless it is a local file or in-memory data; Yes hands over to the reload.
    void original_source_question_data() {
        QTest::addColumn<QString>("original"); // "same", "local", "memory", "sqlite", "s3"
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("requested");
        QTest::newRow("opened from its own source")
            << "same" << int(QMessageBox::Yes) << false << false;
        QTest::newRow("another local file") << "local" << int(QMessageBox::Yes) << false << false;
        QTest::newRow("in-memory data") << "memory" << int(QMessageBox::Yes) << false << false;
        QTest::newRow("database, Yes") << "sqlite" << int(QMessageBox::Yes) << true << true;
        QTest::newRow("database, No") << "sqlite" << int(QMessageBox::No) << true << false;
        QTest::newRow("bucket, closed") << "s3" << int(QMessageBox::Cancel) << true << false;
    }
    void original_source_question() {
        QFETCH(QString, original);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, requested);
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        ConnConfPtr conf;
        if (original == "local")
            conf = std::make_shared<LocalFileConnConf>(dir.path() + "/other.csv");
        else if (original == "memory")
            conf = std::make_shared<InMemoryConnConf>();
        else if (original == "sqlite")
            conf = std::make_shared<RelationalConnConf>(QVNConn::SQLITE);
        else if (original == "s3")
            conf = std::make_shared<S3ConnConf>();
        if (conf)
            page->wsm->ws()->change_load_step(conf, {});
        QCOMPARE(Probe::_has_loadable_original_conn_conf(*page), asked);
        QSignalSpy reload(page, &WorksheetPage::load_from_original_source_requested);
        ModalCloser boxes(ModalCloser::answer(QMessageBox::StandardButton(answer)));
        Probe::_check_to_load_from_original_source(*page);
        // Yes goes on to the worker configuration, which asks to go online first here.
        QCOMPARE(boxes.titles().mid(0, requested ? 2 : 3),
                 asked ? (requested ? QStringList{"Load data from its original source?", "Online"}
                                    : QStringList{"Load data from its original source?"})
                       : QStringList{});
        if (asked)
            QVERIFY2(boxes.texts[0].startsWith(
                         "Displaying cached data inside the saved worksheet file.\n\nWould you "
                         "like to load fresh data from the below data source and re-apply "
                         "steps?\n\n" +
                         conf->friendly_long_desc()),
                     qPrintable(boxes.texts[0]));
        QCOMPARE(reload.size(), requested ? 1 : 0);
        QCOMPARE(first_cell(*page), QStringLiteral("Oslo")); // the cached data stays
    }

    // Three failed beats in a row warn once; the first answer after that says how long the
    // worksheet was offline; every end arms the next step one period later.
    void heart_beat_warns_offline_then_online() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        QVERIFY(!Probe::heart_beat_timer(*page).isActive()); // no worker, no chain
        NodeHeartBeatThread failed(page, page->wsm);         // no worker client: fails
        QVERIFY(run_to_end(failed));
        QVERIFY(!failed.success());
        AnsweredBeat answered(page, page->wsm);
        QVERIFY(run_to_end(answered));
        QVERIFY(answered.success());

        ModalCloser boxes;
        const QString offline = QStringLiteral(
            "rides worksheet cannot connect to its Worker.\n\nSome advanced functionality will "
            "not be available until the worksheet is back online. | ");
        const int period_msec = CoreDef::PROC_HEART_BEAT_SEC * 1000;
        for (int i = 1; i <= 4; ++i) {
            Probe::_heart_beat_thread_finished(*page, &failed);
            QCOMPARE(Probe::heart_beat_concurrent_failures(*page), i);
            QCOMPARE(boxes.titles(), i < 3 ? QStringList{} : QStringList{"Working offline"});
            QCOMPARE(Probe::heart_beat_warned_user(*page), i >= 3);
            QVERIFY(Probe::heart_beat_timer(*page).isActive());
            QCOMPARE(Probe::heart_beat_timer(*page).interval(), period_msec);
            QVERIFY(Probe::heart_beat_next_starts_beat(*page));
        }
        QCOMPARE(boxes.texts.value(0), offline);

        Probe::_heart_beat_thread_finished(*page, &answered);
        QCOMPARE(boxes.titles(), (QStringList{"Working offline", "Working online"}));
        const QString minutes = QString::number(4 * CoreDef::PROC_HEART_BEAT_SEC / 60) + ".0";
        QCOMPARE(boxes.texts.value(1), "rides worksheet is back online after " + minutes +
                                           " minutes of staying offline. | ");
        QCOMPARE(Probe::heart_beat_concurrent_failures(*page), 0);
        QVERIFY(!Probe::heart_beat_warned_user(*page));

        // A new run of failures warns again; an answer without a warning shows nothing.
        for (int i = 0; i < 3; ++i)
            Probe::_heart_beat_thread_finished(*page, &failed);
        QCOMPARE(boxes.titles().size(), 3);
        QCOMPARE(boxes.titles().last(), QStringLiteral("Working offline"));
        Probe::_heart_beat_thread_finished(*page, &answered);
        Probe::_heart_beat_thread_finished(*page, &failed);
        Probe::_heart_beat_thread_finished(*page, &answered);
        QCOMPARE(boxes.titles().size(), 4);
        QCOMPARE(Probe::heart_beat_concurrent_failures(*page), 0);

        // Paused: the chain only wakes, without a job, and counts nothing.
        Probe::keep_heart_beat_on(*page) = false;
        Probe::_heart_beat_thread_finished(*page);
        QVERIFY(Probe::heart_beat_timer(*page).isActive());
        QVERIFY(!Probe::heart_beat_next_starts_beat(*page));
        QCOMPARE(Probe::heart_beat_concurrent_failures(*page), 0);

        // A closed page ends the chain: nothing is counted or shown.
        TabProbe::set_state(*page, TabState::DELETED);
        for (int i = 0; i < 3; ++i)
            Probe::_heart_beat_thread_finished(*page, &failed);
        QCOMPARE(Probe::heart_beat_concurrent_failures(*page), 0);
        QCOMPARE(boxes.titles().size(), 4);
    }

    // A failed load is told in the error box, opened by the load's own words and naming the
    // cause; the page stays open, ready, its busy label gone.
    void failed_load_names_its_cause_data() {
        QTest::addColumn<QString>("source"); // what the test makes to be loaded
        QTest::addColumn<QString>("cause");  // the cause, as the box's first lines say it
        QTest::newRow("a file that is not there") << "gone.csv"
                                                  << "File not found";
        QTest::newRow("an empty CSV") << "blank.csv"
                                      << "The file is empty";
        QTest::newRow("a directory") << "dir.csv"
                                     << "is a folder, not a file";
        QTest::newRow("a truncated worksheet file") << "cut.qvn"
                                                    << "not a readable worksheet";
        QTest::newRow("a damaged worksheet file") << "spoiled.qvn"
                                                  << "not a readable worksheet";
        QTest::newRow("a worksheet whose filter is refused") << "nested.qvn"
                                                             << "nests parentheses";
        QTest::newRow("all rows refused for memory") << "all.csv"
                                                     << "Not enough memory for this sample";
    }
    void failed_load_names_its_cause() {
        QFETCH(QString, source);
        QFETCH(QString, cause);
        const QString path = dir.path() + QLatin1Char('/') + source;
        std::optional<QByteArray> memory_limit;
        std::shared_ptr<SampleOptions> sample;
        if (source == QLatin1String("blank.csv")) {
            write_file(dir, source, QByteArray());
        } else if (source == QLatin1String("dir.csv")) {
            QVERIFY(QDir(dir.path()).mkdir(source));
        } else if (source.endsWith(CoreDef::APP_FILE_TYPE)) {
            WorksheetPage* saved = open_page(write_csv(dir));
            QVERIFY(saved);
            const bool nested = source == QLatin1String("nested.qvn");
            if (nested) {
                // Saved without data, so its filter runs again when it opens.
                const QString deep = QString(70, QLatin1Char('(')) +
                                     QStringLiteral("col[rides] > 1") +
                                     QString(70, QLatin1Char(')'));
                QList<StepPtr> steps = saved->wsm->ws()->step_list();
                steps << std::make_shared<Step>(StepType::RUN_FILTER,
                                                StepParams{{StepParam::FILTER_EXPRESSION, deep}});
                saved->wsm->update_steps(steps);
            }
            QVERIFY(
                saved->wsm->save_ws(std::make_shared<LocalFileConnConf>(path), !nested).success());
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (source == QLatin1String("cut.qvn")) {
                QVERIFY(file.resize(file.size() / 2));
            } else if (!nested) {
                QVERIFY(file.seek(file.size() / 3));
                file.write(QByteArray(64, 'x'));
            }
        } else if (source == QLatin1String("all.csv")) {
            QByteArray rows = "id,city\n";
            for (int i = 0; i < 5000; ++i)
                rows += QByteArray::number(i) + ",Oslo-" + QByteArray::number(i % 97) + "\n";
            write_file(dir, source, rows);
            sample = std::make_shared<SampleOptions>();
            sample->sampling_method = QStringLiteral("ALL");
            memory_limit = "200000";
        }
        if (memory_limit)
            qputenv("QVN_ENGINE_MEMORY_LIMIT", *memory_limit);
        const auto unset = qScopeGuard([] { qunsetenv("QVN_ENGINE_MEMORY_LIMIT"); });
        ModalCloser boxes;
        auto page =
            keeper().create_worksheet_page({.conn_conf = std::make_shared<LocalFileConnConf>(path),
                                            .tab_name = QFileInfo(path).baseName(),
                                            .sample_options = sample});
        WorksheetPage* raw = page.get();
        QSignalSpy loaded(raw, &WorksheetPage::load_finished);
        raw->open();
        keeper().add_tab(std::unique_ptr<Tab>(std::move(page)));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kEnd);
        QCOMPARE(loaded.first().first().toBool(), false);
        QCOMPARE(TabProbe::state(*raw), TabState::READY);
        QVERIFY(Probe::tab_is_busy_label(*raw)->isHidden());
        QVERIFY(Probe::tab_is_busy_label(*raw)->text().isEmpty());
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Error")});
        const QString text = boxes.seen.value(0).text;
        QVERIFY2(text.startsWith(QStringLiteral("An error occurred:\n\nLoad failed\n\n")),
                 qPrintable(text));
        const QString first_lines = text.section(QLatin1Char('\n'), 0, 4);
        QVERIFY2(first_lines.contains(cause, Qt::CaseInsensitive), qPrintable(text));
        QVERIFY2(!status_text().contains(QStringLiteral("Load failed")), qPrintable(status_text()));
    }

    // A page whose load failed holds nothing of its source, so File > Save writes nothing over
    // the file it could not read: neither at once (a worksheet file is saved where it came from)
    // nor through the save dialog pointed at it. One sentence says why.
    void a_failed_load_never_saves_over_its_source_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cause"); // in the load's error box
        QTest::newRow("a worksheet with 16 damaged bytes in one entry") << "damaged.qvn"
                                                                        << "an entry is damaged";
        QTest::newRow("a truncated worksheet") << "cut.qvn"
                                               << "not a readable worksheet";
        QTest::newRow("a workbook with 16 damaged bytes in its sheet")
            << "damaged.xlsx"
            << "The Excel workbook could not be read";
        QTest::newRow("an empty CSV") << "blank.csv"
                                      << "The file is empty";
    }
    void a_failed_load_never_saves_over_its_source() {
        QFETCH(QString, name);
        QFETCH(QString, cause);
        const QString path = dir.path() + QLatin1Char('/') + name;
        if (name.endsWith(CoreDef::APP_FILE_TYPE)) {
            WorksheetPage* saved = open_page(write_csv(dir));
            QVERIFY(saved);
            QVERIFY(saved->wsm->save_ws(std::make_shared<LocalFileConnConf>(path), true).success());
            if (name == QLatin1String("cut.qvn")) {
                QFile file(path);
                QVERIFY(file.resize(file.size() / 2));
            } else {
                QVERIFY(damage_entry(path, "worksheet.json"));
            }
        } else if (name.endsWith(QLatin1String(".xlsx"))) {
            WorksheetPage* exported = open_page(write_csv(dir));
            QVERIFY(exported);
            OPResult written;
            qvn_test::in_job([&] { written = exported->wsm->export_to_xl(path); });
            QVERIFY2(written.success(), qPrintable(written.msg));
            QVERIFY(damage_entry(path, "xl/worksheets/sheet1.xml"));
        } else {
            write_file(dir, name, QByteArray());
        }
        const QByteArray before = read_file(path);
        Tab::app_status().last_used_folder = dir.path();
        ModalCloser boxes(ModalCloser::key(Qt::Key_Escape), [&](QWidget* modal) {
            if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                qvn_test::choose_file(chooser, path);
            } else if (auto* dialog = qobject_cast<SaveDialog*>(modal)) {
                // The user names the file the page came from.
                auto* where = dialog->findChild<QLineEdit*>(QStringLiteral("output_conn_edit"));
                auto* buttons = dialog->findChild<QDialogButtonBox*>();
                QVERIFY(where && where->isVisible() && buttons);
                where->setText(path);
                QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
            }
        });
        window->win->file_menu_actions().action_open->trigger();
        WorksheetPage* page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (page = qobject_cast<WorksheetPage*>(keeper().get_current_tab())) &&
                page->tab_name() == QFileInfo(path).completeBaseName() &&
                page->load_finished_once() && page->ready(),
            kEnd);
        QCOMPARE(boxes.titles().mid(0, 2), (QStringList{"Open File", "Error"}));
        QVERIFY2(boxes.seen[1].text.contains(cause), qPrintable(boxes.seen[1].text));
        QAction* save = window->win->file_menu_actions().action_save_menu;
        QVERIFY(save->isEnabled());
        save->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QCOMPARE(read_file(path), before);
        QVERIFY(!boxes.seen.isEmpty());
        QCOMPARE(boxes.seen.back().text,
                 QStringLiteral("Not saved: the worksheet could not be loaded from %1, so nothing "
                                "is written over it.")
                     .arg(path));
    }
};

QVN_TEST_MAIN(TestWorksheetPage)
#include "test_worksheet_page.moc"
