// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's link to its worker on real pages of a real window: the workflow flow built
// from the joins of open worksheets (order, groups, depth, cycles), the Worker action's task,
// what the worker configuration dialog's answer leads to, the service words, the heart beat's
// pause, and where a code export's files open.
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/worker_service_fixture.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"

#include "browser/browser_tab.h"
#include "cloud/cloud_fleet_mgr.h"
#include "dialogs/dialogs2_worker_config.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "quorvan/worksheet/worksheet_test_util.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_statusbar.h"
#include "worksheet/worksheet_page.h"
#include "worksheet/worksheet_page_threads.h"

#include <QComboBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace quorvan;
using namespace quorvancore;
using namespace ws_test;
using qvn_test::ModalCloser;
using Probe = WorksheetPageProbe;

namespace {

const QString kLoop =
    QStringLiteral("Infinite loop detected. Did you join worksheets recursively?");

QString uuid_of(const QString& letter) {
    return QStringLiteral("id-") + letter + QStringLiteral("-x");
}

StepPtr join_to(const QString& right_uuid) {
    return std::make_shared<Step>(StepType::JOIN,
                                  StepParams{{StepParam::RIGHT_WS_UUID, right_uuid}});
}

// One worksheet per letter, named by it; `joins` like "a:b,f;b:d" gives each its JOIN steps,
// after a step of another type and a JOIN without a joined worksheet, both passed over.
QList<WorksheetManagerPtr> worksheets(const QString& letters, const QString& joins,
                                      const QString& not_exported) {
    QList<WorksheetManagerPtr> out;
    for (const QChar letter : letters) {
        auto wsm = std::make_shared<WorksheetManager>();
        wsm->ws()->ws_uuid = uuid_of(letter);
        wsm->ws()->ws_name = QString(letter);
        if (!not_exported.contains(letter))
            wsm->ws()->export_data_step = std::make_shared<Step>(StepType::SAVE, StepParams{});
        StepList steps{std::make_shared<Step>(StepType::LOAD, StepParams{}),
                       std::make_shared<Step>(StepType::JOIN, StepParams{})};
        for (const QString& entry : joins.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (entry.startsWith(QString(letter) + QLatin1Char(':')))
                for (const QString& right : entry.mid(2).split(QLatin1Char(',')))
                    steps << join_to(uuid_of(right));
        wsm->ws()->set_step_list(steps);
        out << wsm;
    }
    return out;
}

// "b >> a" with letters as uuid tokens.
QString with_uuids(QString text) {
    static const QRegularExpression token(QStringLiteral("\\b([a-z])\\b"));
    return text.replace(token, QStringLiteral("id-\\1-x"));
}

QString names_of(const QList<WorksheetManagerPtr>& list) {
    QString out;
    for (const auto& wsm : list)
        out += wsm->ws()->ws_name;
    return out;
}

CloudNodePtr fake_node(const QString& instance_id) {
    CloudNodeDesc desc;
    desc.instance_id = instance_id;
    desc.name = QStringLiteral("Worker-") + instance_id;
    return std::make_shared<CloudNode>(desc);
}

} // namespace

class TestWorksheetPageLink : public QObject, qvn_test::WorksheetPageFixture {
    Q_OBJECT

    WorksheetPage* page_ = nullptr;

    // Notebook tabs opened for a worker the test cannot reach: each would say so later, in a
    // box no one closes then.
    void close_notebook_tabs() {
        for (const auto& tab : window->win->tab_keeper()->tab_list())
            if (auto* notebook = qobject_cast<ExtSvcNodeTab*>(tab.get()))
                window->win->tab_keeper()->delete_tab(notebook);
    }

private Q_SLOTS:
    void init() {
        start_window(true);
        page_ = open_worksheet(write_csv(dir), {.wait_ready = true});
        QVERIFY(page_);
    }
    void cleanup() {
        page_ = nullptr;
        close_window();
    }

    // Reopening without a connection writes the new sampling into a copy of the original
    // source: the old page's source and load step keep theirs, the request carries the new one.
    void reopen_keeps_the_old_sampling_data() {
        QTest::addColumn<bool>("load_step");
        QTest::newRow("the page's own source") << false;
        QTest::newRow("the load step's source") << true;
    }
    void reopen_keeps_the_old_sampling() {
        QFETCH(bool, load_step);
        ConnConfPtr original = Probe::conn_conf(*page_);
        if (load_step) {
            QFile other(dir.filePath(QStringLiteral("other.csv")));
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("a,b\n1,x\n");
            other.close();
            original = std::make_shared<LocalFileConnConf>(other.fileName());
            page_->wsm->ws()->change_load_step(original, {});
        }
        original->sampling_method = QStringLiteral("TOP");
        original->sample_size = 100;
        original->sample_size_app = 50;
        auto options = std::make_shared<SampleOptions>();
        options->sampling_method = QStringLiteral("RANDOM");
        options->sample_size_worker = 7000;
        options->sample_size_app = 700;
        QList<HubConnConfPtr> sent;
        QObject context;
        app_status_glbl().signals_->connect_on_replace_worksheet_page(
            [&](int, const HubCloudNodePtr&, const HubConnConfPtr& c, const HubEngConfPtr&,
                const HubSampleOptionsPtr&, const HubStepList&, bool) { sent << c; },
            &context);
        ModalCloser boxes;
        Probe::_reconfigure_worksheet(*page_, nullptr, options, nullptr, false, true);
        QCOMPARE(original->sampling_method, std::optional<QString>(QStringLiteral("TOP")));
        QCOMPARE(original->sample_size, std::optional<qint64>(100));
        QCOMPARE(original->sample_size_app, std::optional<qint64>(50));
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, kEnd);
        QVERIFY(sent.first().get() != original.get());
        QCOMPARE(sent.first()->sampling_method, std::optional<QString>(QStringLiteral("RANDOM")));
        QCOMPARE(sent.first()->sample_size, std::optional<qint64>(7000));
        QCOMPARE(sent.first()->sample_size_app, std::optional<qint64>(700));
        // The copy opens beside the page; its boxes are closed while it loads.
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*window->win), kEnd);
    }

    // Every row of the flow rules: the text with uuids, its named form and the worksheets in
    // the order they first occur.
    void flow_follows_the_joins_data() {
        QTest::addColumn<QString>("joins");
        QTest::addColumn<QString>("not_exported");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("listed");
        QTest::newRow("no join") << ""
                                 << ""
                                 << "abdef"
                                 << "a"
                                 << "a";
        QTest::newRow("one join") << "a:b"
                                  << ""
                                  << "abdef"
                                  << "b >> a"
                                  << "ba";
        QTest::newRow("two joins") << "a:b,f"
                                   << ""
                                   << "abdef"
                                   << "[b, f] >> a"
                                   << "bfa";
        QTest::newRow("a chain") << "a:b;b:f"
                                 << ""
                                 << "abdef"
                                 << "f >> b >> a"
                                 << "fba";
        QTest::newRow("chain in a group") << "a:b,f;b:d"
                                          << ""
                                          << "abdef"
                                          << "[d >> b, f] >> a"
                                          << "dbfa";
        QTest::newRow("nested group") << "a:b;b:d,e"
                                      << ""
                                      << "abdef"
                                      << "[[d, e] >> b] >> a"
                                      << "deba";
        QTest::newRow("shared upstream") << "a:b,f;b:d;f:d"
                                         << ""
                                         << "abdef"
                                         << "[d >> b, d >> f] >> a"
                                         << "dbfa";
        QTest::newRow("joined twice") << "a:b,b"
                                      << ""
                                      << "abdef"
                                      << "[b, b] >> a"
                                      << "ba";
        QTest::newRow("never exported") << "a:b,f"
                                        << "b"
                                        << "abdef"
                                        << "f >> a"
                                        << "fa";
        QTest::newRow("never exported, its joins not followed") << "a:b;b:f"
                                                                << "b"
                                                                << "abdef"
                                                                << "a"
                                                                << "a";
        QTest::newRow("not open") << "a:b"
                                  << ""
                                  << "adef"
                                  << "a"
                                  << "a";
        QTest::newRow("deployed one never exported, in a cycle") << "a:b;b:a"
                                                                 << "a"
                                                                 << "ab"
                                                                 << "b >> a"
                                                                 << "ba";
    }
    void flow_follows_the_joins() {
        QFETCH(QString, joins);
        QFETCH(QString, not_exported);
        QFETCH(QString, open);
        QFETCH(QString, flow);
        QFETCH(QString, listed);
        const auto list = worksheets(open, joins, not_exported);
        const QString built = Probe::_generate_dag_flow(*page_, list, uuid_of("a"));
        QCOMPARE(built, with_uuids(flow));
        const auto [named_list, named] = Probe::_get_final_dag_flow_details(list, built);
        QCOMPARE(named, flow);
        QCOMPARE(names_of(named_list), listed);
    }

    // The deployed worksheet's own flow comes from the open pages, named by the page's name.
    void flow_of_the_open_pages() {
        const auto [list, flow] = Probe::_generate_dagflow_details(*page_);
        QCOMPARE(flow, page_->wsm->get_code_friendly_ws_name());
        QCOMPARE(list, QList<WorksheetManagerPtr>{page_->wsm});
        const auto [none, empty] = Probe::_get_final_dag_flow_details(list, QString());
        QVERIFY(none.isEmpty());
        QCOMPARE(empty, QString());
    }

    // Nesting 500 deep is built; one level more raises, even towards a worksheet not open.
    void flow_depth_is_bounded() {
        auto list = worksheets(QStringLiteral("b"), QString(), QString());
        QCOMPARE(Probe::_generate_dag_flow(*page_, list, uuid_of("b"), false, 500), uuid_of("b"));
        list.first()->ws()->set_step_list({join_to(QStringLiteral("absent"))});
        try {
            Probe::_generate_dag_flow(*page_, list, uuid_of("b"), false, 500);
            QFAIL("no error past the depth bound");
        } catch (const SystemError& e) {
            QCOMPARE(e.text, kLoop);
        }

        // A chain of distinct exported worksheets: 501 of them reach depth 500.
        const auto chain = [](int length) {
            QList<WorksheetManagerPtr> out;
            for (int i = 0; i < length; ++i) {
                auto wsm = std::make_shared<WorksheetManager>();
                wsm->ws()->ws_uuid = QStringLiteral("w%1").arg(i);
                wsm->ws()->ws_name = QStringLiteral("w%1").arg(i);
                wsm->ws()->export_data_step = std::make_shared<Step>(StepType::SAVE, StepParams{});
                if (i + 1 < length)
                    wsm->ws()->set_step_list({join_to(QStringLiteral("w%1").arg(i + 1))});
                out << wsm;
            }
            return out;
        };
        const QString deep = Probe::_generate_dag_flow(*page_, chain(501), QStringLiteral("w0"));
        QVERIFY(deep.startsWith(QStringLiteral("w500 >> w499 >> ")));
        QVERIFY(deep.endsWith(QStringLiteral(" >> w0")));
        QVERIFY_THROWS_EXCEPTION(
            SystemError, Probe::_generate_dag_flow(*page_, chain(502), QStringLiteral("w0")));
    }

    // Each worksheet of a chain joining the next one twice doubles the flow at every level: 20
    // levels are a million expansions, refused with the loop message instead of built.
    void flow_expansion_is_bounded() {
        QList<WorksheetManagerPtr> chain;
        for (int i = 0; i < 21; ++i) {
            auto wsm = std::make_shared<WorksheetManager>();
            wsm->ws()->ws_uuid = QStringLiteral("w%1").arg(i);
            wsm->ws()->ws_name = QStringLiteral("w%1").arg(i);
            wsm->ws()->export_data_step = std::make_shared<Step>(StepType::SAVE, StepParams{});
            if (i < 20) {
                const QString next = QStringLiteral("w%1").arg(i + 1);
                wsm->ws()->set_step_list({join_to(next), join_to(next)});
            }
            chain << wsm;
        }
        try {
            const QString built = Probe::_generate_dag_flow(*page_, chain, QStringLiteral("w0"));
            QFAIL(
                qPrintable(QStringLiteral("a flow of %1 characters was built").arg(built.size())));
        } catch (const SystemError& e) {
            QCOMPARE(e.text, kLoop);
        }
    }

    // Exported worksheets that join each other in a circle raise with the loop message; joined
    // twice each way, the expansion would double at every level, so the error must come from
    // the repeat on the path, not from the depth.
    void flow_cycles_raise_data() {
        QTest::addColumn<QString>("joins");
        QTest::newRow("two worksheets") << "a:b;b:a";
        QTest::newRow("joined twice each way") << "a:b,b;b:a,a";
        QTest::newRow("through a third") << "a:b;b:d;d:b";
        QTest::newRow("onto itself") << "a:a";
    }
    void flow_cycles_raise() {
        QFETCH(QString, joins);
        const auto list = worksheets(QStringLiteral("abd"), joins, QString());
        try {
            Probe::_generate_dag_flow(*page_, list, uuid_of("a"));
            QFAIL("a cycle was built");
        } catch (const SystemError& e) {
            QCOMPARE(e.text, kLoop);
        }
    }

    // Without a worker the Worker action opens the upload, or the reload from the original
    // source when that source can be read again; offline it opens nothing.
    void worker_action_task_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("title");
        QTest::newRow("desktop file") << "local" << true << "Move to Worker";
        QTest::newRow("in-memory data") << "memory" << true << "Move to Worker";
        QTest::newRow("a database") << "sqlite" << true << "Load from original source";
        QTest::newRow("offline") << "sqlite" << false << "Online";
    }
    void worker_action_task() {
        QFETCH(QString, original);
        QFETCH(bool, online);
        QFETCH(QString, title);
        if (online)
            qvn_test::online_worker_service(window->win.get());
        else
            CloudAppManagerFactory::create_singleton(window->win.get());
        ConnConfPtr conf;
        if (original == "local")
            conf = std::make_shared<LocalFileConnConf>(dir.path() + "/other.csv");
        else if (original == "memory")
            conf = std::make_shared<InMemoryConnConf>();
        else
            conf = std::make_shared<RelationalConnConf>(QVNConn::SQLITE);
        page_->wsm->ws()->change_load_step(conf, {});
        QList<CloudWorkerConfigTask> tasks;
        ModalCloser closer(ModalCloser::answer(QMessageBox::No), [&](QWidget* w) {
            if (auto* d = qobject_cast<CloudWorkerConfigDialog*>(w)) {
                tasks << d->task;
                QCOMPARE(Probe::cloud_worker_config_dialogs(*page_).data(), d);
                QVERIFY(!d->node);       // a page without a worker hands none
                QVERIFY(!d->process_id); // nor a process
                d->reject();
            }
        });
        Probe::_on_cloud_worker_config_clicked(*page_);
        QCOMPARE(closer.titles(), QStringList{title});
        QVERIFY(!Probe::cloud_worker_config_dialogs(*page_));
        QCOMPARE(page_->wsm->ws()->load_step_conn_conf(), conf); // Cancel changes nothing
    }

    // What the dialog's answer does on a page without a worker: a reopening (seen as the
    // replacement the job asks for, or as the upload it starts) or nothing.
    void dialog_result_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("select_worker");
        QTest::addColumn<bool>("change_sampling");
        QTest::addColumn<bool>("upload_task");
        QTest::addColumn<QString>("outcome"); // none, replace, upload
        QTest::addColumn<bool>("replicate");
        QTest::newRow("OK, nothing changed") << "" << false << false << false << "none" << false;
        QTest::newRow("OK, sampling changed") << "" << false << true << false << "replace" << false;
        QTest::newRow("replicate, nothing changed")
            << "replicate" << false << false << false << "replace" << true;
        // A desktop file goes up to the chosen worker whatever the task.
        QTest::newRow("OK, a worker chosen, default task")
            << "" << true << false << false << "upload" << false;
        QTest::newRow("OK, a worker chosen, upload task")
            << "" << true << false << true << "upload" << false;
        QTest::newRow("reload word drops the choice")
            << "reload" << true << true << false << "reload" << false;
    }
    void dialog_result() {
        QFETCH(QString, word);
        QFETCH(bool, select_worker);
        QFETCH(bool, change_sampling);
        QFETCH(bool, upload_task);
        QFETCH(QString, outcome);
        QFETCH(bool, replicate);
        qvn_test::online_worker_service(window->win.get());
        const auto original_conf = Probe::conn_conf(*page_);
        const WorksheetManagerPtr old_wsm = page_->wsm; // the old page may go meanwhile
        const ConnConfPtr before = original_conf->clone();
        const auto own_options = Probe::sample_options(*page_);
        auto options = own_options ? own_options->clone() : std::make_shared<SampleOptions>();
        if (change_sampling)
            options->sample_size_app = options->sample_size_app.value_or(1000) + 7;
        CloudWorkerConfigDialog dialog(
            window->win.get(), {}, page_->tab_id, original_conf->clone(), options,
            upload_task ? CloudWorkerConfigTask::UPLOAD_TO_CLOUD : CloudWorkerConfigTask::DEFAULT);
        dialog.action_requested = word;
        const CloudNodePtr worker = fake_node(QStringLiteral("i-7"));
        if (select_worker) {
            auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("cloud_nodes_combo"));
            combo->addItem(worker->name(), QVariant::fromValue(worker));
            combo->setCurrentIndex(combo->count() - 1);
        }
        EventHub& hub = *Tab::app_status().signals_;
        QSignalSpy replaced(&hub, &EventHub::_on_replace_worksheet_page);
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape));
        Probe::_on_cloud_worker_config_ok(*page_, dialog);
        if (outcome == "reload") {
            QVERIFY(!page_->ready());
            QCOMPARE(status_text(), QStringLiteral("Reloading fresh data from Worker"));
        } else if (outcome == "upload") {
            QCOMPARE(status_text(), QStringLiteral("Uploading file to Worker..."));
            // The made-up worker cannot take the file: the failure box, no replacement.
            QTRY_VERIFY_WITH_TIMEOUT(!closer.titles().isEmpty(), kEnd);
            QCOMPARE(replaced.size(), 0);
        } else if (outcome == "replace") {
            QTRY_COMPARE_WITH_TIMEOUT(replaced.size(), 1, kEnd);
            QCOMPARE(replaced.first().at(6).toBool(), replicate);
        } else {
            QTest::qWait(100);
            QCOMPARE(replaced.size(), 0);
            QVERIFY(closer.titles().isEmpty());
        }
        // The page's own source keeps its sampling whatever the job does.
        const auto same_sampling = [&](const ConnConf& c) {
            return c.sampling_method == before->sampling_method &&
                   c.sample_size_app == before->sample_size_app &&
                   c.sample_size == before->sample_size;
        };
        QVERIFY(same_sampling(*original_conf));
        if (const ConnConfPtr load_step = old_wsm->ws()->load_step_conn_conf())
            QVERIFY(same_sampling(*load_step));
        if (outcome == "replace")
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (const auto& tab : keeper().tab_list())
                        if (auto* p = qobject_cast<WorksheetPage*>(tab.get());
                            p && p->wsm != old_wsm && p->load_finished_once())
                            return true;
                    return false;
                }(),
                kEnd);
    }

    // A word the page does not know reaches the caller as an error; nothing else happens.
    void unknown_word_raises() {
        qvn_test::online_worker_service(window->win.get());
        CloudWorkerConfigDialog dialog(window->win.get(), {}, page_->tab_id,
                                       std::make_shared<LocalFileConnConf>(),
                                       std::make_shared<SampleOptions>());
        dialog.action_requested = QStringLiteral("teleport");
        try {
            Probe::_on_cloud_worker_config_ok(*page_, dialog);
            QFAIL("no error");
        } catch (const ValueError& e) {
            QCOMPARE(e.text, QStringLiteral("Unknown worker action 'teleport'"));
        }
        QVERIFY(page_->ready());
    }

    // Each service word on a page without a worker asks for a worker; No ends there.
    void service_words_ask_for_a_worker_data() {
        QTest::addColumn<QString>("word");
        for (const char* word :
             {"notebook", "sparkui", "daskui", "streamlit", "vscode", "mlflow", "terminal"})
            QTest::newRow(word) << word;
    }
    void service_words_ask_for_a_worker() {
        QFETCH(QString, word);
        qvn_test::online_worker_service(window->win.get());
        CloudWorkerConfigDialog dialog(window->win.get(), {}, page_->tab_id,
                                       std::make_shared<LocalFileConnConf>(),
                                       std::make_shared<SampleOptions>());
        dialog.action_requested = word;
        ModalCloser closer(ModalCloser::click(QMessageBox::No));
        Probe::_on_cloud_worker_config_ok(*page_, dialog);
        QCOMPARE(closer.titles(), QStringList{"Worker required"});
        QCOMPARE(closer.seen.first().default_button, QMessageBox::Yes);
    }

    // The plot word runs the page's plot command, which refuses a busy page first.
    void plot_word_on_a_busy_page() {
        qvn_test::online_worker_service(window->win.get());
        CloudWorkerConfigDialog dialog(window->win.get(), {}, page_->tab_id,
                                       std::make_shared<LocalFileConnConf>(),
                                       std::make_shared<SampleOptions>());
        dialog.action_requested = QStringLiteral("plot");
        page_->set_ready(false);
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape));
        Probe::_on_cloud_worker_config_ok(*page_, dialog);
        page_->set_ready(true);
        QCOMPARE(closer.titles().size(), 1);
        QVERIFY2(closer.texts.first().contains(QStringLiteral("busy")),
                 qPrintable(closer.texts.first()));
    }

    // A pause sends nothing and keeps the counts; the resume beats again, and the failures
    // before and after the pause add up to the warning.
    void heart_beat_pause_and_resume() {
        NodeHeartBeatThread failed(page_, page_->wsm); // no worker client: fails
        {
            ThreadManager manager;
            int calls = 0;
            manager.start(&failed, [&](NodeHeartBeatThread&) { ++calls; });
            QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kEnd);
        }
        ModalCloser boxes;
        Probe::keep_heart_beat_on(*page_) = true;
        Probe::_heart_beat_thread_finished(*page_, &failed);
        Probe::_heart_beat_thread_finished(*page_, &failed);
        Probe::_starting_long_running_node_task(*page_);
        QVERIFY(!Probe::keep_heart_beat_on(*page_));
        Probe::_heart_beat_thread_finished(*page_);
        QVERIFY(Probe::heart_beat_timer(*page_).isActive());
        QVERIFY(!Probe::heart_beat_next_starts_beat(*page_));
        QCOMPARE(Probe::heart_beat_concurrent_failures(*page_), 2);
        Probe::_long_running_node_task_finished(*page_);
        QVERIFY(Probe::keep_heart_beat_on(*page_));
        Probe::_heart_beat_thread_finished(*page_);
        QVERIFY(Probe::heart_beat_next_starts_beat(*page_));
        QVERIFY(boxes.titles().isEmpty());
        Probe::_heart_beat_thread_finished(*page_, &failed);
        QCOMPARE(boxes.titles(), QStringList{"Working offline"});
        Probe::keep_heart_beat_on(*page_) = false;
    }

    // Deploy stops before any job: a busy page, no region, no worker, or the dialog cancelled.
    void deploy_stops_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("busy") << "busy" << QStringList{"Busy"};
        QTest::newRow("offline") << "offline" << QStringList{"Online"};
        QTest::newRow("no worker") << "no worker" << QStringList{"Worker required"};
        QTest::newRow("cancelled") << "cancel" << QStringList{"quorvan::WSDeployDialog"};
        QTest::newRow("snippets clash") << "clash" << QStringList{"Duplicate snippets"};
    }
    void deploy_stops() {
        QFETCH(QString, state);
        QFETCH(QStringList, titles);
        if (state == "offline")
            CloudAppManagerFactory::create_singleton(window->win.get());
        else
            qvn_test::online_worker_service(window->win.get());
        if (state == "cancel" || state == "clash")
            Probe::node(*page_) = fake_node(QStringLiteral("9"));
        if (state == "clash") {
            // a and b each come twice with other code; c twice with the same.
            StepList steps;
            for (const auto& [path, code] : QList<std::pair<QString, QString>>{
                     {"a", "1"}, {"b", "1"}, {"c", "1"}, {"a", "2"}, {"b", "2"}, {"c", "1"}})
                steps << std::make_shared<Step>(
                    StepType::RUN_CODE,
                    StepParams{{StepParam::SNIPPET_PATH, path}, {StepParam::CODE_BLOCK, code}});
            page_->wsm->ws()->set_step_list(steps);
        }
        if (state == "busy")
            page_->set_ready(false);
        QStringList dialogs;
        ModalCloser closer(ModalCloser::answer(QMessageBox::No), [&](QWidget* w) {
            dialogs << QString::fromLatin1(w->metaObject()->className());
            QTest::keyClick(w, Qt::Key_Escape);
        });
        Probe::on_ws_deploy(*page_);
        const bool was_ready = page_->ready();
        page_->set_ready(true);
        Probe::node(*page_) = nullptr;
        QCOMPARE(closer.titles().size(), 1);
        if (state == "cancel")
            QCOMPARE(dialogs, titles);
        else
            QCOMPARE(closer.titles(), titles);
        if (state == "clash") {
            QVERIFY(dialogs.isEmpty());
            QCOMPARE(closer.seen.front().text,
                     QStringLiteral("Your steps include the following snippet(s) with different "
                                    "code, but with the same name:\n\na,b\n\nPlease rename, "
                                    "e.g. a() to my_a()"));
        }
        QCOMPARE(was_ready, state != "busy");
    }

    // The generated files open one notebook tab per folder, walked from the last file: the
    // export's own script, else the folder's last file but the empty __init__.py, in the full
    // view when several listed paths begin with the folder's text (its sub-folders' files and
    // those of a sibling whose name begins with its own count too).
    void generated_files_open_per_folder_data() {
        QTest::addColumn<QString>("export_name");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("opened_suffixes");
        QTest::newRow("folders") << "x"
                                 << QStringList{"/home/ubuntu/lab/A1.py", "/home/ubuntu/lab/A2.py",
                                                "/home/ubuntu/doc/B1.py", "/home/ubuntu/lab/A3.py"}
                                 << QStringList({"lab/tree/lab/A3.py", "doc/tree/doc/B1.py"});
        QTest::newRow("module folder")
            << "rides"
            << QStringList{"/home/ubuntu/rides/rides.py", "/home/ubuntu/rides/__init__.py"}
            << QStringList{"lab/tree/rides/rides.py"};
        QTest::newRow("the export's script among modules")
            << "flow"
            << QStringList{"/home/ubuntu/f/flow.py", "/home/ubuntu/f/prep.py",
                           "/home/ubuntu/f/__init__.py", "/home/ubuntu/f/flow_dag.py"}
            << QStringList{"lab/tree/f/flow.py"};
        QTest::newRow("modules without the export's name")
            << "other" << QStringList{"/home/ubuntu/m/a.py", "/home/ubuntu/m/__init__.py"}
            << QStringList{"lab/tree/m/a.py"};
        QTest::newRow("a notebook")
            << "nb" << QStringList{"/home/ubuntu/n/nb.ipynb"} << QStringList{"doc/tree/n/nb.ipynb"};
        QTest::newRow("a sub-folder's file counts")
            << "x" << QStringList{"/home/ubuntu/p/a.py", "/home/ubuntu/p/sub/b.py"}
            << QStringList({"doc/tree/p/sub/b.py", "lab/tree/p/a.py"});
        QTest::newRow("a sibling's file counts by its name")
            << "x" << QStringList{"/home/ubuntu/out/a.py", "/home/ubuntu/out2/b.py"}
            << QStringList({"doc/tree/out2/b.py", "lab/tree/out/a.py"});
    }

    // A failed export is told on the status bar when the code was to be shown, else in a box;
    // the page is ready again either way.
    void a_failed_export_is_told_where_asked_data() {
        QTest::addColumn<bool>("view_code");
        QTest::newRow("code to be shown") << true;
        QTest::newRow("code not to be shown") << false;
    }
    void a_failed_export_is_told_where_asked() {
        QFETCH(bool, view_code);
        const QString failed = QStringLiteral("Could not export code.");
        window->win->statusbar()->clearMessage();
        // The desktop worksheet has no worker to export on.
        QObject owner;
        ExportCodeThread job(&owner, page_->wsm, {page_->wsm}, QStringLiteral("JUPYTER"),
                             QStringLiteral("x"), {.view_exported_code_after_complete = view_code},
                             QStringLiteral("Code export completed."), failed);
        ModalCloser closer;
        int ended = 0;
        ThreadManager jobs;
        jobs.start<ExportCodeThread>(&job, [&](ExportCodeThread& j) {
            QVERIFY(!j.success());
            Probe::_on_export_code_finished(*page_, j);
            ++ended;
        });
        QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 30000);
        QVERIFY(page_->ready());
        if (view_code) {
            QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join("\n")));
            QVERIFY2(status_text().startsWith(failed), qPrintable(status_text()));
        } else {
            QCOMPARE(closer.seen.size(), 1);
            QVERIFY2(closer.seen[0].text.contains(failed), qPrintable(closer.seen[0].text));
            QVERIFY(!status_text().contains(failed));
        }
    }
    void generated_files_open_per_folder() {
        QFETCH(QString, export_name);
        QFETCH(QStringList, files);
        QFETCH(QStringList, opened_suffixes);
        const CloudNodePtr worker = fake_node(QStringLiteral("12"));
        const WorksheetManagerPtr own = page_->wsm;
        page_->wsm = std::make_shared<WorksheetManager>(WorksheetManagerOptions{.node = worker});
        auto restore = qScopeGuard([&] { page_->wsm = own; });
        QObject owner;
        ExportCodeThread job(&owner, page_->wsm, {}, QStringLiteral("t"), export_name,
                             {.view_exported_code_after_complete = true});
        ExportCodeThreadProbe::result_file_list(job) = files;
        EventHub& hub = *Tab::app_status().signals_;
        QSignalSpy opened(&hub, &EventHub::_on_open_ext_svc_node_web_page);
        Probe::_display_exported_code(*page_, job);
        close_notebook_tabs();
        QStringList suffixes;
        for (const QList<QVariant>& call : opened)
            suffixes << call.at(5).toString();
        QCOMPARE(suffixes, opened_suffixes);
    }

    // A worker file opens in the worker's notebook service: the path under the user's home
    // made relative, the one-document or full view, the worker's short name in the caption.
    void worker_file_opens_in_a_notebook_tab_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("simple");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("one file") << "/home/ubuntu/out/a.py" << true << "doc/tree/out/a.py";
        QTest::newRow("a folder") << "/home/ubuntu/out/b.py" << false << "lab/tree/out/b.py";
        QTest::newRow("outside home") << "/srv/c.py" << true << "doc/tree//srv/c.py";
        QTest::newRow("home twice")
            << "/home/ubuntu/x/home/ubuntu/d.py" << true << "doc/tree/xd.py";
    }
    void worker_file_opens_in_a_notebook_tab() {
        QFETCH(QString, path);
        QFETCH(bool, simple);
        QFETCH(QString, suffix);
        EventHub& hub = *Tab::app_status().signals_;
        QSignalSpy opened(&hub, &EventHub::_on_open_ext_svc_node_web_page);
        Probe::_on_open_worker_file_with_notebook(*page_, path, simple);
        QCOMPARE(opened.size(), 0); // a desktop worksheet has no worker
        const CloudNodePtr worker = fake_node(QStringLiteral("12"));
        const WorksheetManagerPtr own = page_->wsm;
        page_->wsm = std::make_shared<WorksheetManager>(WorksheetManagerOptions{.node = worker});
        Probe::_on_open_worker_file_with_notebook(*page_, path, simple);
        page_->wsm = own;
        // The notebook tab the request opened would report later that this worker cannot be
        // reached; closed now, it leaves the case alone.
        if (auto* notebook =
                qobject_cast<ExtSvcNodeTab*>(window->win->tab_keeper()->get_current_tab()))
            window->win->tab_keeper()->delete_tab(notebook);
        QCOMPARE(opened.size(), 1);
        const QList<QVariant> args = opened.first();
        QCOMPARE(args.at(0).toString(), QStringLiteral("jupyter_lab"));
        QCOMPARE(args.at(1).toString(), QStringLiteral("W-12 nb"));
        QCOMPARE(args.at(5).toString(), suffix);
        QCOMPARE(args.at(6).toString(), QStringLiteral("jupyter notebook on Worker-12"));
    }
};

QVN_TEST_MAIN(TestWorksheetPageLink)
#include "test_worksheet_page_link.moc"
