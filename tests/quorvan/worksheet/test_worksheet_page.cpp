// SPDX-License-Identifier: GPL-3.0-or-later
// A real worksheet page in a real main window, headless, on a local CSV: loading, step runs and
// their report, readiness while initial steps run, future actions, the caption's change mark and
// the activity pane.
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"

#include "quorvan/tabs/tab_test_util.h"

#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "quorvan/worksheet/worksheet_test_util.h"
#include "sdk/core/core_def.h"
#include "sdk/data/steps.h"
#include "sdk/data/ws.h"
#include "sdk/data/wsm.h"
#include "sdk/sources/conn_conf.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_statusbar.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

using namespace quorvan;
using namespace quorvancore;
using namespace ws_test;
using qvn_test::ModalCloser;

namespace {

// A beat the worker answered; the base settles the job as a success.
class AnsweredBeat : public NodeHeartBeatThread {
public:
    using NodeHeartBeatThread::NodeHeartBeatThread;

protected:
    void _run() override {}
};

template <class Job> bool run_to_end(Job& job) {
    ThreadManager manager;
    int calls = 0;
    manager.start(&job, [&](Job&) { ++calls; });
    [&] { QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEnd); }();
    return calls == 1;
}

} // namespace

class TestWorksheetPage : public QObject {
    Q_OBJECT
    std::unique_ptr<tabs_test::Window> window;
    QTemporaryDir dir;

    TabKeeper& keeper() { return *window->win->tab_keeper(); }
    QString caption(const WorksheetPage& page) {
        QTabWidget* holder = window->win->tab_holder();
        return holder->tabText(holder->indexOf(page.tab_widget));
    }
    QString status_text() { return window->win->statusbar()->currentMessage(); }

    // Opens the CSV as a worksheet in the window and waits for the load's end handler.
    WorksheetPage* open_page(const QString& path, const std::optional<QVariantMap>& options = {},
                             QSignalSpy** steps_spy = nullptr) {
        auto page =
            keeper().create_worksheet_page({.conn_conf = std::make_shared<LocalFileConnConf>(path),
                                            .tab_name = QStringLiteral("rides")});
        WorksheetPage* raw = page.get();
        QSignalSpy loaded(raw, &WorksheetPage::load_finished);
        if (steps_spy)
            *steps_spy = new QSignalSpy(raw, &WorksheetPage::step_run_finished);
        raw->open(options);
        keeper().add_tab(std::unique_ptr<Tab>(std::move(page)));
        [&] { QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kEnd); }();
        return loaded.size() == 1 && loaded.first().first().toBool() ? raw : nullptr;
    }

    void run_and_wait(WorksheetPage& page, const QList<StepPtr>& steps) {
        QSignalSpy ran(&page, &WorksheetPage::step_run_finished);
        page._run_step_list(steps);
        QVERIFY(!page.ready()); // no second run can start meanwhile
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
    }

private Q_SLOTS:
    void init() {
        window = std::make_unique<tabs_test::Window>();
        qvn_test::skip_start_up_tasks(*window->win);
    }
    void cleanup() {
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*window->win), kEnd);
        for (const auto& tab : keeper().tab_list())
            if (auto* page = qobject_cast<WorksheetPage*>(tab.get()))
                QTRY_VERIFY_WITH_TIMEOUT(page->ready() || page->state() == TabState::DELETED, kEnd);
        QTest::qWait(50);
        window.reset();
    }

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
        QCOMPARE(page->state(), TabState::READY);
        QCOMPARE(page->grid_model->rowCount(), 3);
        QCOMPARE(first_cell(*page), QStringLiteral("Oslo"));
        QVERIFY(page->tab_is_busy_label->isHidden());

        run_and_wait(*page, steps);
        QCOMPARE(page->state(), TabState::READY);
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
        QVERIFY(QFile::exists(page->_get_autosave_path()));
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
        QCOMPARE(page->state(), TabState::READY);
        QVERIFY(status_text() != QStringLiteral("Steps completed successfully"));
    }

    // Several outcomes with failures: one box listing each failed step, one log warning.
    void several_failures_are_listed_in_one_box() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        ModalCloser boxes;
        qvn_test::LogCapture log;
        page->_display_step_op_result(QList<OPResult>{
            OPResult({.success = true, .msg = QStringLiteral("sorted")}),
            OPResult({.error = true, .msg = QStringLiteral("second"), .details = "d2"}),
            OPResult({.error = true, .msg = QStringLiteral("third"), .details = "d3"})});
        QTRY_COMPARE(boxes.seen.size(), 1);
        QVERIFY(boxes.seen[0].text.contains(QStringLiteral("Some of the steps failed.")));
        QCOMPARE(boxes.seen[0].detailed_text, QStringLiteral("- second\n- third\n"));
        QVERIFY2(log.text().contains(QStringLiteral("Step(s) failed: second\nd2\n\nthird\nd3")),
                 qPrintable(log.text()));
        page->_display_step_op_result(QList<OPResult>{});
        QCOMPARE(status_text(), QStringLiteral("Steps completed successfully"));
        QCOMPARE(boxes.seen.size(), 1);
    }

    // Initial steps run right after the load; until they end the page refuses a second run.
    void initial_steps_keep_the_page_busy_until_they_end() {
        QSignalSpy* ran = nullptr;
        const QVariantMap options{
            {QStringLiteral("initial_steps"),
             QVariant::fromValue(QList<StepPtr>{sort_by(QStringLiteral("rides"), false)})}};
        WorksheetPage* page = open_page(write_csv(dir), options, &ran);
        std::unique_ptr<QSignalSpy> owned(ran);
        QVERIFY(page);
        QVERIFY(!page->initial_steps);
        if (ran->isEmpty()) {
            QCOMPARE(page->state(), TabState::PROCESSING);
            ModalCloser boxes;
            QVERIFY(!page->_ws_ready_check());
            QTRY_COMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen[0].title, QStringLiteral("Busy"));
            QCOMPARE(boxes.seen[0].text, QStringLiteral("Worksheet is busy.."));
        }
        QTRY_COMPARE_WITH_TIMEOUT(ran->size(), 1, kEnd);
        QCOMPARE(page->state(), TabState::READY);
        QVERIFY(page->_ws_ready_check());
        QVERIFY(page->tab_is_busy_label->isHidden());
        QVERIFY(page->tab_is_busy_label->text().isEmpty());
        QCOMPARE(first_cell(*page), QStringLiteral("Riga"));
    }

    void busy_notice_stands_in_for_the_grid_until_ready() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        page->set_ready(false);
        page->show_tab_is_busy_msg(QStringLiteral("Loading rides.csv"));
        QVERIFY(!page->tab_is_busy_label->isHidden());
        QVERIFY(page->table_view->isHidden());
        page->set_ready(true);
        QVERIFY(page->tab_is_busy_label->isHidden());
        QVERIFY(!page->table_view->isHidden());
    }

    // Each finished local run takes one queued action, oldest first.
    void future_actions_run_after_their_step() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        QStringList charts;
        QObject context;
        app_status_glbl().signals_->connect_to_on_create_chart_tab(
            [&](QObject* p, const QVariantList&, const QString& title) {
                if (p == page)
                    charts << title;
            },
            &context);
        page->_add_future_action(
            FutureAction(FutureActionType::VISUALIZE_PLOT, QVariantMap{{"graph_title", "first"}}));
        page->_add_future_action(
            FutureAction(FutureActionType::VISUALIZE_PLOT, QVariantMap{{"graph_title", "second"}}));
        QCOMPARE(page->_peek_at_future_action()->extra_params->value("graph_title"), "first");
        QVERIFY(charts.isEmpty());
        run_and_wait(*page, {sort_by(QStringLiteral("city"))});
        QCOMPARE(charts, QStringList{QStringLiteral("first")});
        QCOMPARE(page->_peek_at_future_action()->extra_params->value("graph_title"), "second");
        run_and_wait(*page, {sort_by(QStringLiteral("zone"))});
        QCOMPARE(charts, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        QVERIFY(!page->_pop_future_action());
    }

    void activity_pane_shows_the_steps_run() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        QVERIFY(!page->activity_pane_visible());
        run_and_wait(*page, {sort_by(QStringLiteral("city"))});
        // Closed, the pane is not refilled by the change.
        QVERIFY(page->activity_pane_entries().isEmpty());

        page->on_activity();
        QVERIFY(page->activity_pane_visible());
        const QStringList all = page->activity_pane_entries();
        QVERIFY2(all.size() >= 2, qPrintable(all.join('|'))); // the load and the sort
        QVERIFY2(all.last().contains(QStringLiteral("city"), Qt::CaseInsensitive) ||
                     all.last().contains(QStringLiteral("sort"), Qt::CaseInsensitive),
                 qPrintable(all.last()));

        page->on_activity(ColabTask::VIEW_COMMENTS, true);
        QVERIFY(page->activity_pane_visible());
        QVERIFY(page->activity_pane_entries().isEmpty());
        page->wsm->add_comment(QStringLiteral("checked the sort"));
        page->_on_comment_entry();
        // A change shows every entry again.
        QCOMPARE(page->activity_pane_entries().size(), all.size() + 1);
        QCOMPARE(page->activity_pane_entries().last(), QStringLiteral("checked the sort"));

        page->on_activity();
        QVERIFY(!page->activity_pane_visible());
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
        const QString autosave = page->_get_autosave_path();
        QCOMPARE(QFileInfo(autosave).absolutePath(),
                 QFileInfo(CoreDef::AUTOSAVE_PATH()).absoluteFilePath());
        QFile::remove(autosave);
        QVERIFY(!page->has_changes());
        page->ws_changed();
        QVERIFY(QFile::exists(autosave));
        QVERIFY(page->has_changes());
        QCOMPARE(caption(*page), page->tab_name() + QStringLiteral(" *"));
        QFile::remove(autosave);
        page->_reset_tab_name_with_edited_info();
        QCOMPARE(caption(*page), page->tab_name());
    }

    void worker_only_step_without_worker_is_refused() {
        WorksheetPage* page = open_page(write_csv(dir));
        QVERIFY(page);
        auto step = sort_by(QStringLiteral("city"));
        step->run_on_node = true;
        ModalCloser boxes;
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        page->_run_step(step);
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Worker only step"));
        QCOMPARE(page->state(), TabState::READY);
        QCOMPARE(first_cell(*page), QStringLiteral("Oslo"));
        QTest::qWait(20);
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
        QCOMPARE(page->_has_loadable_original_conn_conf(), asked);
        QSignalSpy reload(page, &WorksheetPage::load_from_original_source_requested);
        ModalCloser boxes(ModalCloser::answer(QMessageBox::StandardButton(answer)));
        page->_check_to_load_from_original_source();
        QCOMPARE(boxes.titles(),
                 asked ? QStringList{"Load data from its original source?"} : QStringList{});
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
        QVERIFY(!page->heart_beat_timer().isActive()); // no worker, no chain
        NodeHeartBeatThread failed(page, page->wsm);   // no worker client: fails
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
            page->_heart_beat_thread_finished(&failed);
            QCOMPARE(page->heart_beat_concurrent_failures, i);
            QCOMPARE(boxes.titles(), i < 3 ? QStringList{} : QStringList{"Working offline"});
            QCOMPARE(page->heart_beat_warned_user, i >= 3);
            QVERIFY(page->heart_beat_timer().isActive());
            QCOMPARE(page->heart_beat_timer().interval(), period_msec);
            QVERIFY(page->heart_beat_next_starts_beat());
        }
        QCOMPARE(boxes.texts.value(0), offline);

        page->_heart_beat_thread_finished(&answered);
        QCOMPARE(boxes.titles(), (QStringList{"Working offline", "Working online"}));
        const QString minutes = QString::number(4 * CoreDef::PROC_HEART_BEAT_SEC / 60) + ".0";
        QCOMPARE(boxes.texts.value(1), "rides worksheet is back online after " + minutes +
                                           " minutes of staying offline. | ");
        QCOMPARE(page->heart_beat_concurrent_failures, 0);
        QVERIFY(!page->heart_beat_warned_user);

        // A new run of failures warns again; an answer without a warning shows nothing.
        for (int i = 0; i < 3; ++i)
            page->_heart_beat_thread_finished(&failed);
        QCOMPARE(boxes.titles().size(), 3);
        QCOMPARE(boxes.titles().last(), QStringLiteral("Working offline"));
        page->_heart_beat_thread_finished(&answered);
        page->_heart_beat_thread_finished(&failed);
        page->_heart_beat_thread_finished(&answered);
        QCOMPARE(boxes.titles().size(), 4);
        QCOMPARE(page->heart_beat_concurrent_failures, 0);

        // Paused: the chain only wakes, without a job, and counts nothing.
        page->keep_heart_beat_on = false;
        page->_heart_beat_thread_finished();
        QVERIFY(page->heart_beat_timer().isActive());
        QVERIFY(!page->heart_beat_next_starts_beat());
        QCOMPARE(page->heart_beat_concurrent_failures, 0);

        // A closed page ends the chain: nothing is counted or shown.
        page->set_state(TabState::DELETED);
        for (int i = 0; i < 3; ++i)
            page->_heart_beat_thread_finished(&failed);
        QCOMPARE(page->heart_beat_concurrent_failures, 0);
        QCOMPARE(boxes.titles().size(), 4);
    }

    // The page stays open: the failure shows in its place and in the status bar.
    void failed_load_leaves_the_page_ready() {
        auto page = keeper().create_worksheet_page(
            {.conn_conf = std::make_shared<LocalFileConnConf>(dir.path() + "/absent.csv"),
             .tab_name = QStringLiteral("absent")});
        WorksheetPage* raw = page.get();
        QSignalSpy loaded(raw, &WorksheetPage::load_finished);
        raw->open();
        keeper().add_tab(std::unique_ptr<Tab>(std::move(page)));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kEnd);
        QCOMPARE(loaded.first().first().toBool(), false);
        QCOMPARE(raw->state(), TabState::READY);
        QVERIFY(!raw->tab_is_busy_label->isHidden());
        QVERIFY2(raw->tab_is_busy_label->text().startsWith(QStringLiteral("Load failed: ")),
                 qPrintable(raw->tab_is_busy_label->text()));
        QVERIFY2(status_text().startsWith(QStringLiteral("Load failed")),
                 qPrintable(status_text()));
    }
};

QVN_TEST_MAIN(TestWorksheetPage)
#include "test_worksheet_page.moc"
