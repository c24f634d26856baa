// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet page and its workers over a real quorvan-region on loopback that runs two real
// quorvan-workers: the Worker action's dialog, a desktop file reopened on a worker (the upload,
// the carried steps, the old tab gone or kept), the worker's notebook service, deploying as a
// notebook, a library or a workflow through the real export, and a killed worker or a
// restarted one under the page (its boxes, and the Workers list after the page's heart beat).
// Drives the page's own members through support/worksheet_page_probe.h and the deploy
// dialog's form through support/dialogs_probe.h.
#include "support/cloud_fleet_fixture.h"
#include "support/cloud_probe.h"
#include "support/dialogs_probe.h"
#include "support/log_capture.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"
#include "support/tab_probe.h"
#include "support/webs_client_probe.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "browser/browser_tab.h"
#include "cloud/cloud_fleet_mgr.h"
#include "deploy/deployment.h"
#include "dialogs/dialogs2_worker_config.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/core_def.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_minihist.h"
#include "worksheet/worksheet_page.h"

#include "deploy/ui_form_ws_deploy.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>

#include <csignal>

#include <malloc.h>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;
using Probe = WorksheetPageProbe;

namespace {

constexpr int kEnd = 120000;
const QByteArray kRides = "city,rides,zone\nOslo,3,n\nLima,5,s\nRiga,8,n\n";

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Chooses the worker in the dialog's list; false when the list does not hold it.
bool choose_worker(CloudWorkerConfigDialog& dialog, const CloudNodePtr& worker) {
    auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("cloud_nodes_combo"));
    for (int i = 0; combo && i < combo->count(); ++i) {
        const auto node = combo->itemData(i).value<CloudNodePtr>();
        if (node && node->instance_id() == worker->instance_id()) {
            combo->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

// Presses OK ("ok") or the named action button of the dialog.
void press(CloudWorkerConfigDialog& dialog, const QString& button) {
    QAbstractButton* b =
        button == QLatin1String("ok")
            ? dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                  ->button(QDialogButtonBox::Ok)
            : static_cast<QAbstractButton*>(dialog.findChild<QPushButton*>(button));
    QVERIFY2(b && b->isVisible() && b->isEnabled(), qPrintable(button));
    QTest::mouseClick(b, Qt::LeftButton);
}

QList<qint64> service_pids(const CloudNodePtr& worker) {
    return qvn_test::running_pids_with_args(
        {QStringLiteral("--serve"), QStringLiteral("--instance-id"), worker->instance_id()});
}

// While it lives, glibc fills heap blocks as they are freed and handed out: a use of a deleted
// object then reads the pattern and fails at once, not only when the block was taken again.
struct ScribbledHeap {
    ScribbledHeap() { mallopt(M_PERTURB, 0xa5); }
    ~ScribbledHeap() { mallopt(M_PERTURB, 0); }
    ScribbledHeap(const ScribbledHeap&) = delete;
    ScribbledHeap& operator=(const ScribbledHeap&) = delete;
};

} // namespace

class TestWorksheetPageWorkerFleet : public QObject, public qvn_test::WorksheetPageFixture {
    Q_OBJECT
    RegionFixture region_;
    QList<K8sConfigPtr> configs_;
    qvn_test::RegionDesktop desktop_;

    CloudNodePtr worker(int i) const { return desktop_.workers.value(i); }
    // The registry's current object for a worker, whose port a restart may have changed.
    CloudNodePtr fresh(const CloudNodePtr& w) const {
        return cloud_manager_glbl().find_node_by_instance_id(w->instance_id(), desktop_.region);
    }
    QString home(const CloudNodePtr& w) const { return qvn_test::worker_home(region_, w); }

    WorksheetPage* open_csv(const QString& name) {
        return open_worksheet(ws_test::write_file(dir, name + QStringLiteral(".csv"), kRides),
                              {.tab_name = name, .wait_ready = true});
    }
    WorksheetPage* open_on(const CloudNodePtr& w, const QString& name) {
        auto* page = qvn_test::open_worksheet_page(
            keeper(), {.conn_conf = std::make_shared<WorkerFileConnConf>(
                           CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/rides.csv")),
                       .tab_name = name,
                       .node = w});
        return page;
    }
    // Sorts the rides descending: a step the reopening must carry.
    void sort_rides(WorksheetPage& page) {
        and_wait(page,
                 [&] { Probe::_run_step(page, ws_test::sort_by(QStringLiteral("rides"), false)); });
    }
    // A loaded page other than `old` on the worker; null while there is none.
    WorksheetPage* other_page_on(const CloudNodePtr& w, const WorksheetPage* old) {
        for (const auto& tab : keeper().tab_list())
            if (auto* p = qobject_cast<WorksheetPage*>(tab.get());
                p && p != old && TabProbe::state(*p) != TabState::DELETED && p->wsm->node() &&
                p->wsm->node()->instance_id() == w->instance_id() && p->load_finished_once())
                return p;
        return nullptr;
    }
    bool listed(const WorksheetPage* page) {
        for (const auto& tab : keeper().tab_list())
            if (tab.get() == page)
                return TabProbe::state(*page) != TabState::DELETED;
        return false;
    }
    int worksheet_count() {
        int n = 0;
        for (const auto& tab : keeper().tab_list())
            if (auto* p = qobject_cast<WorksheetPage*>(tab.get());
                p && TabProbe::state(*p) != TabState::DELETED)
                ++n;
        return n;
    }
    void close_worksheets() {
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*window->win), kEnd);
        QList<Tab*> tabs;
        for (const auto& tab : keeper().tab_list())
            tabs << tab.get();
        for (Tab* tab : tabs) {
            if (auto* p = qobject_cast<WorksheetPage*>(tab))
                QTRY_VERIFY_WITH_TIMEOUT(p->ready(), kEnd);
            keeper().delete_tab(tab);
        }
    }

private Q_SLOTS:
    void initTestCase() {
        // Under load a box of a function that already failed may come during the next.
        qvn_test::fail_on_unmet_windows();
        start_window(true);
        window->win->resize(1200, 800);
        const QString why = qvn_test::set_up_region_desktop(
            region_, configs_, desktop_, {.window = window->win.get(), .workers = 2});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // A saved login carries the account's user name, the first part of a workflow's
        // destination.
        const auto region = std::static_pointer_cast<K8sRegion>(desktop_.region);
        const K8sConfigPtr login = region->k8s_config();
        region->set_k8s_config(
            std::make_shared<K8sConfig>(K8sConfigInit{.host_url = login->host_url(),
                                                      .email = login->email(),
                                                      .refresh_token = login->refresh_token(),
                                                      .username = QStringLiteral("ana")}));
        configs_ = {region->k8s_config()};
        CloudAppManager& mgr = CloudAppManagerFactory::get_singleton();
        CloudAppManagerProbe::refresh_regions(mgr);
        QTRY_VERIFY_WITH_TIMEOUT(!mgr.get_region_list().isEmpty(), kEnd);
        for (const CloudNodePtr& w : desktop_.workers) {
            qvn_test::count_as_just_warned(w->instance_id());
            QDir().mkpath(home(w) + QStringLiteral("/uploads"));
            QFile f(home(w) + QStringLiteral("/uploads/rides.csv"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(kRides);
        }
    }
    // A page whose worker went away cannot end its process there, and says so in a box.
    void cleanup() {
        ModalCloser closer;
        close_worksheets();
    }
    void cleanupTestCase() {
        {
            ModalCloser closer;
            close_window();
        }
        qvn_test::flush_worker_channels();
        qvn_test::forget_desktop_region();
        region_.stop();
    }

    // The Worker action of a page on a worker opens the dialog on that worker and its process;
    // a desktop page's opens the upload. The dialog is pictured as the page opens it.
    void worker_action_opens_the_dialog_data() {
        QTest::addColumn<bool>("on_worker");
        QTest::addColumn<int>("task");
        QTest::addColumn<QString>("title");
        QTest::newRow("a page on a worker") << true << int(CloudWorkerConfigTask::DEFAULT) << "";
        QTest::newRow("a desktop file")
            << false << int(CloudWorkerConfigTask::UPLOAD_TO_CLOUD) << "Move to Worker";
    }
    void worker_action_opens_the_dialog() {
        QFETCH(bool, on_worker);
        QFETCH(int, task);
        QFETCH(QString, title);
        WorksheetPage* page = on_worker ? open_on(worker(0), QStringLiteral("remote"))
                                        : open_csv(QStringLiteral("local"));
        QVERIFY(page);
        const auto* client = page->wsm->webs_client().get();
        QCOMPARE(client != nullptr, on_worker);
        for (const bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            int seen = 0;
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
                auto* d = qobject_cast<CloudWorkerConfigDialog*>(w);
                QVERIFY(d);
                ++seen;
                QCOMPARE(int(d->task), task);
                QCOMPARE(d->node != nullptr, on_worker);
                if (on_worker) {
                    QCOMPARE(d->node->instance_id(), worker(0)->instance_id());
                    QCOMPARE(d->process_id, std::optional<int>(client->process_id()));
                    // The page's worker is the current entry of the list.
                    QCOMPARE(d->get_selected_node()->instance_id(), worker(0)->instance_id());
                    d->resize(d->sizeHint().expandedTo(QSize(760, 560)));
                    qvn_test::screenshot(d, dark ? QStringLiteral("worksheet_worker_dialog_dark")
                                                 : QStringLiteral("worksheet_worker_dialog_light"));
                } else {
                    QVERIFY(!d->process_id);
                    QCOMPARE(d->windowTitle(), title);
                }
                d->reject();
            });
            Probe::_on_cloud_worker_config_clicked(*page);
            QCOMPARE(seen, 1);
            QVERIFY(!Probe::cloud_worker_config_dialogs(*page));
        }
        QCOMPARE(worksheet_count(), 1); // Cancel reopens nothing
    }

    // A desktop file goes up to the chosen worker, whatever the dialog was opened for, and the
    // worksheet reopens there with its steps; the old tab goes, or stays on Replicate.
    void desktop_file_reopens_on_a_worker_data() {
        QTest::addColumn<int>("task");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("old_kept");
        QTest::newRow("move to worker")
            << int(CloudWorkerConfigTask::UPLOAD_TO_CLOUD) << "ok" << false;
        QTest::newRow("replicate")
            << int(CloudWorkerConfigTask::REPLICATE) << "replicate_button" << true;
        QTest::newRow("change worker") << int(CloudWorkerConfigTask::CHANGE_NODE) << "ok" << false;
    }
    void desktop_file_reopens_on_a_worker() {
        QFETCH(int, task);
        QFETCH(QString, button);
        QFETCH(bool, old_kept);
        WorksheetPage* page = open_csv(QStringLiteral("trips"));
        QVERIFY(page);
        sort_rides(*page);
        const QPointer<WorksheetPage> old = page;
        const CloudNodePtr target = worker(0);
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (auto* d = qobject_cast<CloudWorkerConfigDialog*>(w)) {
                QVERIFY(choose_worker(*d, target));
                press(*d, button);
            }
        });
        // The dialog's own worker listing may end after it closed and write the bar over the
        // upload's notice: what was shown is the bar's history, not its last text.
        QSignalSpy shown(window->win->statusbar(), &QStatusBar::messageChanged);
        Probe::start_cloud_worker_config_task(*page, CloudWorkerConfigTask(task));
        QStringList notices;
        for (const QList<QVariant>& message : std::as_const(shown))
            notices << message.at(0).toString();
        QVERIFY2(notices.contains(QStringLiteral("Uploading file to Worker...")),
                 qPrintable(notices.join(QLatin1Char('|'))));
        QTRY_VERIFY_WITH_TIMEOUT(closer.titles().contains(QStringLiteral("Upload completed")),
                                 kEnd);
        const QString text = closer.seen.at(closer.titles().indexOf("Upload completed")).text;
        const QString marker = QStringLiteral("New file location on Worker: ");
        QVERIFY2(text.contains(marker), qPrintable(text));
        const QString path = text.mid(text.indexOf(marker) + marker.size());
        QVERIFY2(path.startsWith(CoreDef::NODE_HOME_PATH + QLatin1Char('/')), qPrintable(path));
        QCOMPARE(read_all(home(target) + path.mid(CoreDef::NODE_HOME_PATH.size())), kRides);
        WorksheetPage* moved = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((moved = other_page_on(target, old)) != nullptr, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(moved->ready(), kEnd);
        // The sort ran again on the worker's copy.
        const StepList steps = moved->wsm->ws()->step_list();
        QCOMPARE(steps.size(), 2);
        QCOMPARE(steps.at(1)->step_type, StepType::SORT);
        QCOMPARE(ws_test::first_cell(*moved), QStringLiteral("Riga"));
        const auto source =
            std::dynamic_pointer_cast<WorkerFileConnConf>(moved->wsm->ws()->load_step_conn_conf());
        QVERIFY(source);
        QCOMPARE(source->file_path, path);
        if (old_kept) {
            QVERIFY(old && listed(old));
            QVERIFY(!old->wsm->node());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!old || !listed(old), kEnd);
            QCOMPARE(moved->tab_name(), QStringLiteral("trips"));
        }
        QVERIFY2(!closer.titles().contains(QStringLiteral("Error")),
                 qPrintable(closer.texts.join("\n")));
    }

    // A saved worksheet moved through the toolbar's Worker button, its "Upload completed" box
    // answered only after the new page has loaded and the old one has left the tabs: the old
    // page goes once the box is gone.
    void saved_worksheet_moves_while_its_box_waits() {
        const ScribbledHeap scribbled;
        const QString saved = dir.path() + QStringLiteral("/trips") + CoreDef::APP_FILE_TYPE;
        {
            WorksheetPage* first = open_csv(QStringLiteral("trips"));
            QVERIFY(first);
            sort_rides(*first);
            QVERIFY(first->wsm->save_ws_to_local_path(saved, true).success());
            ModalCloser closer;
            keeper().delete_tab(first);
        }
        WorksheetPage* page = open_worksheet(saved, {.tab_name = "trips", .wait_ready = true});
        QVERIFY(page);
        window->win->tab_holder()->setCurrentWidget(TabProbe::tab_widget(*page));
        const QPointer<WorksheetPage> old = page;
        const CloudNodePtr target = worker(0);
        WorksheetPage* moved = nullptr;
        bool waited = false;
        ModalCloser closer(
            [&](QMessageBox* box) {
                if (box->windowTitle() == QLatin1String("Upload completed")) {
                    // The user reads the box while the worksheet reopens behind it.
                    QTRY_VERIFY_WITH_TIMEOUT((moved = other_page_on(target, old)) != nullptr, kEnd);
                    QTRY_VERIFY_WITH_TIMEOUT(moved->ready() && !listed(old), kEnd);
                    QAbstractButton* ok = box->button(QMessageBox::Ok);
                    QVERIFY(ok);
                    waited = true;
                    QTest::mouseClick(ok, Qt::LeftButton);
                    return;
                }
                QTest::keyClick(box, Qt::Key_Escape);
            },
            [&](QWidget* w) {
                if (auto* d = qobject_cast<CloudWorkerConfigDialog*>(w)) {
                    QVERIFY(choose_worker(*d, target));
                    press(*d, QStringLiteral("ok"));
                }
            });
        TabAction* action = nullptr;
        for (const TabActionPtr& a : TabProbe::tab_action_list(*page))
            if (a->name == QLatin1String("cloud_worker_config"))
                action = a.get();
        QVERIFY(action && action->toolbar_action);
        QWidget* button = Tab::app_status().toolbar->widgetForAction(action->toolbar_action);
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
        QTRY_VERIFY_WITH_TIMEOUT(waited, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(!old, kEnd);
        QVERIFY2(closer.titles().contains(QStringLiteral("Upload completed")),
                 qPrintable(closer.texts.join("\n")));
        QVERIFY2(!closer.titles().contains(QStringLiteral("Error")),
                 qPrintable(closer.texts.join("\n")));
        QVERIFY(listed(moved));
        QCOMPARE(moved->tab_name(), QStringLiteral("trips"));
        QCOMPARE(moved->wsm->ws()->step_list().size(), 2);
        QCOMPARE(ws_test::first_cell(*moved), QStringLiteral("Riga"));
    }

    // A page that goes while its Worker Configuration dialog is open, closed or moved away by
    // a move begun before: the dialog stays answerable, its Cancel ends it, and the page and
    // its widgets go only once the dialog is gone.
    void a_page_that_goes_under_its_dialog_data() {
        QTest::addColumn<bool>("moved");
        QTest::newRow("closed") << false;
        QTest::newRow("moved to a worker") << true;
    }
    void a_page_that_goes_under_its_dialog() {
        QFETCH(bool, moved);
        const ScribbledHeap scribbled;
        WorksheetPage* page = open_csv(QStringLiteral("trips"));
        QVERIFY(page);
        const QPointer<WorksheetPage> old = page;
        const QPointer<QWidget> old_widget = TabProbe::tab_widget(*page);
        const CloudNodePtr target = worker(0);
        if (moved) {
            ModalCloser first(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
                if (auto* d = qobject_cast<CloudWorkerConfigDialog*>(w)) {
                    QVERIFY(choose_worker(*d, target));
                    press(*d, QStringLiteral("ok"));
                }
            });
            Probe::start_cloud_worker_config_task(*page, CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
        }
        QStringList nested; // the boxes the handler's own timer answered
        bool cancelled = false;
        // The move's box, with the dialog open: met by the handler's timer, or by the closer
        // when the move ended before the handler began.
        const auto boxes = [&](const ModalCloser& closer) {
            QStringList out = nested;
            for (const qvn_test::SeenBox& seen : closer.seen)
                if (seen.is_message_box)
                    out << seen.title;
            return out;
        };
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            const QPointer<CloudWorkerConfigDialog> d = qobject_cast<CloudWorkerConfigDialog*>(w);
            QVERIFY(d);
            // This closer's own timer waits for this handler: a timer of its own answers.
            QTimer answer;
            answer.setInterval(20);
            QObject::connect(&answer, &QTimer::timeout, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    nested << box->windowTitle();
                    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                }
            });
            answer.start();
            if (moved)
                QTRY_VERIFY_WITH_TIMEOUT(!listed(old) && other_page_on(target, old), kEnd);
            else
                keeper().delete_tab(old);
            QVERIFY(!listed(old));
            if (moved)
                QTRY_COMPARE_WITH_TIMEOUT(boxes(closer).size(), 1, kEnd);
            QTest::qWait(100); // the event loop gets its turn while the dialog waits
            QVERIFY(d && d->isVisible());
            QTest::mouseClick(d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                                  ->button(QDialogButtonBox::Cancel),
                              Qt::LeftButton);
            cancelled = true;
        });
        Probe::start_cloud_worker_config_task(*page, CloudWorkerConfigTask::DEFAULT);
        QVERIFY(cancelled);
        QTRY_VERIFY_WITH_TIMEOUT(!old && !old_widget, kEnd);
        QCOMPARE(boxes(closer),
                 moved ? QStringList{QStringLiteral("Upload completed")} : QStringList());
        QVERIFY2(!closer.titles().contains(QStringLiteral("Error")),
                 qPrintable(closer.texts.join("\n")));
        if (moved) {
            WorksheetPage* fresh_page = other_page_on(target, old);
            QVERIFY(fresh_page && listed(fresh_page));
            QCOMPARE(fresh_page->tab_name(), QStringLiteral("trips"));
        }
    }

    // The dialog's notebook button opens the worker's notebook service in a tab of its own.
    void notebook_service_opens_in_a_tab() {
        WorksheetPage* page = open_on(worker(0), QStringLiteral("remote"));
        QVERIFY(page);
        const std::size_t before = keeper().tab_list().size();
        {
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
                if (auto* d = qobject_cast<CloudWorkerConfigDialog*>(w))
                    press(*d, QStringLiteral("notebook_button"));
            });
            Probe::start_cloud_worker_config_task(*page, CloudWorkerConfigTask::DEFAULT);
            QCOMPARE(closer.titles().size(), 1); // the dialog alone: nothing asked
        }
        QCOMPARE(keeper().tab_list().size(), before + 1);
        auto* tab = qobject_cast<ExtSvcNodeTab*>(keeper().tab_list().back().get());
        QVERIFY(tab);
        QCOMPARE(tab->svc_name, QStringLiteral("jupyter_lab"));
        QCOMPARE(tab->node->instance_id(), worker(0)->instance_id());
        QVERIFY2(tab->tab_name().endsWith(QStringLiteral(" nb")), qPrintable(tab->tab_name()));
        QVERIFY(page->ready()); // the worksheet itself was not reopened
        QCOMPARE(worksheet_count(), 1);
        keeper().delete_tab(tab);
    }

    // Deploy through the real export on the worker, one row per option: the generated files,
    // the notebook tabs asked for, where the outcome shows, and the login in no generated file.
    void deploy_exports_on_the_worker_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("view_code");
        QTest::addColumn<bool>("keep_login");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("files");   // the export folder's file suffixes
        QTest::addColumn<QString>("outcome"); // "status", "box" or "deployed"
        QTest::newRow("notebook, viewed, login kept")
            << "deploy_option_jupyter_button" << true << true << "rides_nb"
            << ".ipynb"
            << "status";
        QTest::newRow("library, not viewed")
            << "deploy_option_python_lib_button" << false << false << "rides_lib"
            << ".py"
            << "box";
        QTest::newRow("workflow to the region's service")
            << "deploy_option_workflow_button" << false << true << "rides_wf"
            << ".py"
            << "deployed";
    }
    void deploy_exports_on_the_worker() {
        QFETCH(QString, option);
        QFETCH(bool, view_code);
        QFETCH(bool, keep_login);
        QFETCH(QString, name);
        QFETCH(QString, files);
        QFETCH(QString, outcome);
        const CloudNodePtr w = worker(0);
        WorksheetPage* page = open_on(w, QStringLiteral("rides"));
        QVERIFY(page);
        sort_rides(*page);
        const auto region = std::dynamic_pointer_cast<K8sRegion>(w->region());
        QVERIFY(region);
        const QString token = region->k8s_config()->refresh_token();
        QVERIFY(!token.isEmpty());
        qvn_test::LogCapture log;
        EventHub& hub = *app_status_glbl().signals_;
        QSignalSpy opened(&hub, &EventHub::_on_open_ext_svc_node_web_page);
        QStringList dialogs;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* widget) {
            auto* d = qobject_cast<WSDeployDialog*>(widget);
            if (!d) {
                dialogs << widget->windowTitle();
                return;
            }
            dialogs << QStringLiteral("deploy");
            QTest::mouseClick(d->findChild<QPushButton*>(option), Qt::LeftButton);
            WSDeployDialogProbe::ui(*d)->deployment_name_edit->setText(name);
            WSDeployDialogProbe::ui(*d)->view_exported_code_check->setChecked(view_code);
            WSDeployDialogProbe::ui(*d)->save_cloud_credentials_check->setChecked(keep_login);
            if (outcome == QLatin1String("deployed")) {
                QComboBox* regions = WSDeployDialogProbe::ui(*d)->region_combo;
                for (int i = 0; i < regions->count(); ++i)
                    if (regions->itemText(i).contains(region->long_name()))
                        regions->setCurrentIndex(i);
                QTRY_VERIFY_WITH_TIMEOUT(d->selected_region(), kEnd);
                QComboBox* services = WSDeployDialogProbe::ui(*d)->workflow_service_combo;
                QTRY_VERIFY_WITH_TIMEOUT(services->findText(QStringLiteral("Workflows")) >= 0,
                                         kEnd);
                services->setCurrentIndex(services->findText(QStringLiteral("Workflows")));
                QCOMPARE(d->selected_workflow_service_key(), std::optional<QString>("wf-main"));
            }
            d->accept();
        });
        // A listing of the dialog's may end after it closed and write the bar: its history is
        // what was shown.
        QSignalSpy shown(window->win->statusbar(), &QStatusBar::messageChanged);
        Probe::on_ws_deploy(*page);
        QCOMPARE(dialogs, QStringList{"deploy"});
        QVERIFY(!page->ready()); // the export runs
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        const QString folder = home(w) + QStringLiteral("/quorvan/exports/") + name;
        QStringList made;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            made << file;
            const QByteArray text = read_all(file);
            QVERIFY2(!text.contains(token.toUtf8()) &&
                         !text.contains(
                             quorvancore::K8sTokenManager::latest_refresh_token(token).toUtf8()),
                     qPrintable(file));
        }
        QVERIFY2(!made.isEmpty(), qPrintable(folder));
        for (const QString& file : made)
            QVERIFY2(file.endsWith(files) || !file.endsWith(QStringLiteral(".ipynb")),
                     qPrintable(file));
        QVERIFY(std::any_of(made.cbegin(), made.cend(),
                            [&](const QString& f) { return f.endsWith(files); }));
        // The login as it was sent: a refresh token of this login's chain (renewals replace
        // it, so it may be newer than the one read above).
        if (keep_login) {
            const auto kept =
                QRegularExpression(QStringLiteral("\"refresh_token\":\\s*\"([^\"]+)\""))
                    .match(QString::fromUtf8(
                        read_all(home(w) + QStringLiteral("/.quorvan/secrets.json"))));
            QVERIFY(kept.hasMatch());
            QCOMPARE(quorvancore::K8sTokenManager::latest_refresh_token(kept.captured(1)),
                     quorvancore::K8sTokenManager::latest_refresh_token(token));
        }
        if (outcome == QLatin1String("status")) {
            QCOMPARE(opened.size(), 1);
            const QString suffix = opened.first().at(5).toString();
            QVERIFY2(suffix.startsWith(QStringLiteral("doc/tree/quorvan/exports/") + name +
                                       QLatin1Char('/')),
                     qPrintable(suffix));
            QStringList notices;
            for (const QList<QVariant>& message : std::as_const(shown))
                notices << message.at(0).toString();
            QVERIFY2(std::any_of(notices.cbegin(), notices.cend(),
                                 [](const QString& n) {
                                     return n.startsWith(QStringLiteral("Code export completed."));
                                 }),
                     qPrintable(notices.join(QLatin1Char('|'))));
            QCOMPARE(closer.seen.size(), 1); // the deploy dialog; no box
        } else if (outcome == QLatin1String("box")) {
            QCOMPARE(opened.size(), 0);
            QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, kEnd);
            QVERIFY(closer.seen.at(1).is_message_box);
            QVERIFY2(closer.seen.at(1).text.startsWith(QStringLiteral("Code export completed.")),
                     qPrintable(closer.seen.at(1).text));
        } else {
            QCOMPARE(opened.size(), 0);
            // The deployment's own box ends it.
            QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, kEnd);
            QVERIFY2(closer.seen.at(1).is_message_box, qPrintable(closer.texts.join("\n")));
            QVERIFY2(closer.texts.join("\n").contains(
                         QStringLiteral("Workflow deployment completed successfully")),
                     qPrintable(closer.texts.join("\n") + closer.seen.at(1).detailed_text));
            // The export's own outcome is not reported on this path.
            QVERIFY(!closer.texts.join("\n").contains(QStringLiteral("Code export completed.")));
        }
        QVERIFY2(!log.text().contains(token), "the login reached the log");
    }

    // A worker whose service was killed under open pages: a desktop file cannot go up to it, and
    // its export with "View code" on fails on the status bar; the worksheets stay as they were.
    void a_killed_worker_fails_its_upload_and_export() {
        const CloudNodePtr w = worker(1);
        WorksheetPage* remote = open_on(w, QStringLiteral("remote"));
        QVERIFY(remote);
        WorksheetPage* local = open_csv(QStringLiteral("trips"));
        QVERIFY(local);
        sort_rides(*local);
        const StepList local_steps = local->wsm->ws()->step_list();
        const ConnConfPtr local_source = local->wsm->ws()->load_step_conn_conf();
        const QList<qint64> pids = service_pids(w);
        QVERIFY(!pids.isEmpty());
        for (qint64 pid : pids)
            ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(service_pids(w).isEmpty(), kEnd);

        // At once, before the registry hears of the end.
        {
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* widget) {
                if (auto* d = qobject_cast<CloudWorkerConfigDialog*>(widget)) {
                    QVERIFY(choose_worker(*d, w));
                    press(*d, QStringLiteral("ok"));
                }
            });
            Probe::start_cloud_worker_config_task(*local, CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
            QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, kEnd);
            QVERIFY2(closer.seen.at(1).text.contains(
                         QStringLiteral("Could not reconfigure worker. Is your Worker ready?")),
                     qPrintable(closer.texts.join("\n")));
            QVERIFY(!closer.titles().contains(QStringLiteral("Upload completed")));
            QTest::qWait(200); // room for a replacement that must not come
            QVERIFY(!other_page_on(w, remote));
            QVERIFY(listed(local));
            QVERIFY(local->ready());
            QCOMPARE(local->wsm->ws()->step_list(), local_steps);
            QCOMPARE(local->wsm->ws()->load_step_conn_conf(), local_source);
            QVERIFY(!local->wsm->node());
            QCOMPARE(ws_test::first_cell(*local), QStringLiteral("Riga"));
        }

        {
            EventHub& hub = *app_status_glbl().signals_;
            QSignalSpy opened(&hub, &EventHub::_on_open_ext_svc_node_web_page);
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* widget) {
                if (auto* d = qobject_cast<WSDeployDialog*>(widget)) {
                    QTest::mouseClick(WSDeployDialogProbe::ui(*d)->deploy_option_jupyter_button,
                                      Qt::LeftButton);
                    WSDeployDialogProbe::ui(*d)->view_exported_code_check->setChecked(true);
                    d->accept();
                }
            });
            Probe::on_ws_deploy(*remote);
            // The code was to be shown: the failure goes to the status bar, in no box.
            const QString failed = QStringLiteral("Could not export code.");
            QTRY_VERIFY_WITH_TIMEOUT(status_text().startsWith(failed) || closer.seen.size() > 1,
                                     kEnd);
            QVERIFY2(closer.titles().size() == 1, qPrintable(closer.texts.join("\n")));
            QVERIFY2(status_text().startsWith(failed), qPrintable(status_text()));
            QVERIFY(remote->ready());
            QCOMPARE(opened.size(), 0);
        }
        // Closing the page cannot end its process on the lost worker, and says so.
        ModalCloser closer;
        keeper().delete_tab(remote);
        QTRY_VERIFY_WITH_TIMEOUT(!closer.seen.isEmpty(), kEnd);
    }

    // The region restarts the worker's service under an open page: the worksheet is replicated
    // on the restarted worker, its steps carried, and the old tab stays.
    void a_restarted_worker_takes_the_worksheet_again() {
        const CloudNodePtr w = worker(0);
        WorksheetPage* page = open_on(w, QStringLiteral("remote"));
        QVERIFY(page);
        sort_rides(*page);
        const OPResult restarted = api_manager_glbl().restart_node_svc(w, QStringLiteral("test"));
        QVERIFY2(restarted.success(), qPrintable(restarted.msg));
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready(desktop_.region, w->instance_id()));
        qvn_test::count_as_just_warned(w->instance_id());
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* widget) {
            if (auto* d = qobject_cast<CloudWorkerConfigDialog*>(widget))
                press(*d, QStringLiteral("replicate_button"));
        });
        Probe::start_cloud_worker_config_task(*page, CloudWorkerConfigTask::REPLICATE);
        WorksheetPage* copy = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (copy = other_page_on(w, page)) != nullptr || closer.seen.size() > 1, kEnd);
        QVERIFY2(copy, qPrintable(closer.texts.join("\n")));
        QTRY_VERIFY_WITH_TIMEOUT(copy->ready(), kEnd);
        QCOMPARE(copy->wsm->ws()->step_list().size(), 2);
        QCOMPARE(ws_test::first_cell(*copy), QStringLiteral("Riga"));
        QVERIFY(listed(page));
        QCOMPARE(closer.titles().size(), 1); // the dialog; no error
    }

    // On a worker's page a step runs on the desktop's rows and on the worker's: the "Viewing"
    // figure follows each step once both have ended, not one step behind.
    void viewing_follows_each_step_on_a_worker() {
        WorksheetPage* page = open_on(fresh(worker(0)), QStringLiteral("viewing"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        MiniHist* hist = Probe::mini_hist(*page);
        QVERIFY(hist);
        QTRY_COMPARE_WITH_TIMEOUT(hist->left1ValueLabel->text(), QStringLiteral("3"), kEnd);
        QCOMPARE(hist->left1Label->text(), QStringLiteral("Viewing"));
        const std::pair<const char*, const char*> steps[] = {{"col[rides] > 3", "2"},
                                                             {"col[rides] > 5", "1"}};
        for (const auto& [filter, rows] : steps) {
            and_wait(*page, [&] {
                Probe::_run_step(*page,
                                 std::make_shared<Step>(StepType::RUN_FILTER,
                                                        StepParams{{StepParam::FILTER_EXPRESSION,
                                                                    QString::fromLatin1(filter)}}));
            });
            QCOMPARE(hist->left1ValueLabel->text(), QString::fromLatin1(rows));
        }
    }

    // "Start New" ends the dialog as cancelled and leaves the launch to the worker manager: the
    // worker it launches gets ready, and the worksheet stays where it was, unmoved and untold.
    void start_new_leaves_the_worksheet_as_it_is_data() {
        QTest::addColumn<bool>("launched");
        QTest::newRow("launch cancelled") << false;
        QTest::newRow("launched") << true;
    }
    void start_new_leaves_the_worksheet_as_it_is() {
        QFETCH(bool, launched);
        CloudAppManager& mgr = CloudAppManagerFactory::get_singleton();
        CloudAppManagerProbe::refresh_instance_templates(mgr, desktop_.region, false);
        QTRY_VERIFY_WITH_TIMEOUT(CloudAppManagerProbe::get_instance_templates(mgr, desktop_.region),
                                 kEnd);
        QStringList before;
        for (const CloudNodePtr& n : mgr.get_node_list(desktop_.region))
            before << n->instance_id();
        WorksheetPage* page = open_csv(QStringLiteral("trips"));
        QVERIFY(page);
        sort_rides(*page);
        const QPointer<WorksheetPage> old = page;
        bool launch_dialog_seen = false;
        int dialog_result = -1;
        QStringList nested; // the boxes shown inside the choice of "Start New"
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* d = qobject_cast<CloudWorkerConfigDialog*>(w);
            QVERIFY(d);
            QObject::connect(d, &QDialog::finished, [&](int result) { dialog_result = result; });
            auto* combo = d->findChild<QComboBox*>(QStringLiteral("cloud_nodes_combo"));
            QVERIFY(combo);
            const int start_new = combo->findData(CloudWorkerConfigDialog::LAUNCH_NEW);
            QVERIFY(start_new > 0);
            // The launch dialog and the boxes before the launch job runs open inside the
            // choice, where this closer's own timer does not fire: a timer of its own answers.
            QTimer answer;
            answer.setInterval(50);
            QObject::connect(&answer, &QTimer::timeout, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal || modal == d || !modal->isVisible())
                    return;
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    nested << box->text();
                    box->reject();
                    return;
                }
                launch_dialog_seen = true;
                auto* buttons = modal->findChild<QDialogButtonBox*>();
                if (launched && buttons)
                    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
                else if (auto* launch = qobject_cast<QDialog*>(modal))
                    launch->reject();
            });
            answer.start();
            combo->setCurrentIndex(start_new);
        });
        Probe::start_cloud_worker_config_task(*page, CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
        QVERIFY(launch_dialog_seen);
        QCOMPARE(dialog_result, int(QDialog::Rejected));
        QCOMPARE(nested, launched
                             ? QStringList{"Starting new worker. It should be ready in a moment."}
                             : QStringList());
        if (launched) {
            QTRY_VERIFY2_WITH_TIMEOUT(closer.titles().contains(QStringLiteral("Worker ready")),
                                      qPrintable(closer.texts.join("\n")), kEnd);
            CloudNodePtr launched_worker;
            for (const CloudNodePtr& n : mgr.get_node_list(desktop_.region))
                if (!before.contains(n->instance_id()))
                    launched_worker = n;
            QVERIFY(launched_worker && launched_worker->ready());
            QTest::qWait(500); // room for a move that must not come
            QVERIFY(!other_page_on(launched_worker, old));
        }
        QVERIFY(old && listed(old));
        QVERIFY(!old->wsm->node());
        QCOMPARE(old->wsm->ws()->step_list().size(), 2);
        QCOMPARE(worksheet_count(), 1);
        QVERIFY2(!closer.titles().contains(QStringLiteral("Upload completed")) &&
                     !closer.titles().contains(QStringLiteral("Error")),
                 qPrintable(closer.texts.join("\n")));
    }

    // A worker that ends under two open pages: their next heart beats fail without asking the
    // region for its workers, and each page tells of its own worksheet in a box of its own.
    void a_worker_that_ends_is_told_by_each_page() {
        const CloudNodePtr w = fresh(worker(0));
        QVERIFY(w && w->ready());
        QList<WorksheetPage*> pages;
        for (const QString& name : {QStringLiteral("beating-a"), QStringLiteral("beating-b")}) {
            WorksheetPage* page = open_on(w, name);
            QVERIFY(page);
            QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
            pages << page;
        }
        // The Workers list's own polls wait, so only a beat could ask for the list.
        CloudAppManager& mgr = CloudAppManagerFactory::get_singleton();
        QList<QTimer*> polls{CloudAppManagerProbe::_active_regions_auto_refresh_nodes_timer(mgr),
                             CloudAppManagerProbe::_all_regions_auto_refresh_nodes_timer(mgr)};
        QVERIFY(polls[0] && polls[1]);
        struct Resume {
            QList<QTimer*> timers;
            QList<bool> active;
            ~Resume() {
                for (qsizetype i = 0; i < timers.size(); ++i)
                    if (active[i])
                        timers[i]->start();
            }
        } resume{polls, {polls[0]->isActive(), polls[1]->isActive()}};
        for (QTimer* poll : polls)
            poll->stop();
        const QList<qint64> pids = service_pids(w);
        QVERIFY(!pids.isEmpty());
        for (qint64 pid : pids)
            ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(service_pids(w).isEmpty(), kEnd);
        // A beat goes out once a channel has been quiet for a period, as it is minutes later.
        for (WorksheetPage* page : pages) {
            QTRY_VERIFY_WITH_TIMEOUT(!page->wsm->webs_client()->is_open(), kEnd);
            WebsClientProbe::quiet_for(page->wsm->webs_client(), CoreDef::PROC_HEART_BEAT_SEC);
        }

        ModalCloser closer;
        qvn_test::LogCapture log;
        // A page's own beat may end beside the one started here, so its count can pass the
        // one waited for in a single step.
        Probe::_start_node_heart_beat_thread(*pages[0]);
        QTRY_VERIFY_WITH_TIMEOUT(Probe::heart_beat_concurrent_failures(*pages[0]) >= 1, kEnd);
        // A list asked for by the failed beat's end would have been started, and logged, then.
        QCOMPARE(log.count(QStringLiteral("Starting thread: RefreshNodesThread")), 0);

        // A page tells of its worker on its third failed beat in a row.
        for (int failures = 1; failures <= 3; ++failures)
            for (WorksheetPage* page : pages) {
                if (Probe::heart_beat_concurrent_failures(*page) >= failures)
                    continue;
                Probe::_start_node_heart_beat_thread(*page);
                QTRY_VERIFY_WITH_TIMEOUT(Probe::heart_beat_concurrent_failures(*page) >= failures,
                                         kEnd);
            }
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, kEnd);
        QCOMPARE(closer.titles(), (QStringList{QStringLiteral("Working offline"),
                                               QStringLiteral("Working offline")}));
        QStringList texts{closer.seen[0].text, closer.seen[1].text};
        texts.sort();
        for (int i = 0; i < 2; ++i)
            QCOMPARE(texts[i], QStringLiteral("beating-%1 worksheet cannot connect to its Worker."
                                              "\n\nSome advanced functionality will not be "
                                              "available until the worksheet is back online.")
                                   .arg(QLatin1Char(i == 0 ? 'a' : 'b')));
    }
};

QVN_TEST_MAIN(TestWorksheetPageWorkerFleet)
#include "test_worksheet_page_worker_fleet.moc"
