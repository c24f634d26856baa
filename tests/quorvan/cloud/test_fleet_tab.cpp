// SPDX-License-Identifier: GPL-3.0-or-later
// The Workers tab, headless in a real main window whose worker manager talks to a real local
// region: the region selector, the worker tree, the actions and the command handlers.
// Reads the worker manager's and the Workers tab's private members through their probes.
#include "cloud_test_util.h"
#include "support/cloud_probe.h"
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"

#include "cloud/fleet_tab.h"
#include "foundation/app_prefs.h"
#include "foundation/event_hub.h"
#include "outline/outline_model_workers.h"
#include "tabs/tab_keeper.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QToolBar>
#include <QTreeView>

using namespace quorvan;
using namespace quorvancore;
using cloud_test::ManagedWindow;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;
using NodeModel = QVNCloudNodeOutlineModel;

namespace {

// Milliseconds, as the QTRY macros take them, so 90 seconds. The macros poll and go on as soon as
// the condition holds, so a large value costs time only when a wait fails.
constexpr int kEnd = 90000; // safety bound for real workers, not a speed goal

// Presses OK in the launch dialog (its default size and image stay chosen).
void press_ok(QWidget* w) {
    // findChild searches the whole widget tree below the dialog. A widget without a button box, or
    // whose box has no OK button, is left untouched.
    if (auto* box = w->findChild<QDialogButtonBox*>())
        if (auto* ok = box->button(QDialogButtonBox::Ok)) {
            QTest::mouseClick(ok, Qt::LeftButton);
            return;
        }
}

} // namespace

// The cases share one region, one current window and the workers running in the region, and Qt
// Test runs them in the order they are declared. The selector case stores the region choice that
// later windows restore; the Start New case launches the two workers that later cases find as rows
// 0 and 1. A case that adds a worker or changes the choice has to put it back, or the cases after
// it see other rows.
class TestFleetTab : public QObject {
    Q_OBJECT

    RegionFixture region_;
    // Held by pointer so that new_window() can replace it and imitate a restart. Declared after
    // region_, so it would also be destroyed before the region it talks to.
    std::unique_ptr<ManagedWindow> window_;

    // Goes through on_cloud() before each lookup, so it also works on a window that was just
    // built. The reference belongs to the current window: after new_window() it must be fetched
    // again.
    FleetTab& tab() {
        window_->win->tab_keeper()->on_cloud();
        return *window_->win->tab_keeper()->single_fleet_tab();
    }
    CloudAppManager& mgr() { return *window_->mgr; }
    // Looked up anew on each call, because new_window() brings another manager. The result is null
    // until the manager knows the region, which is what new_window() waits on.
    CloudRegionPtr region() { return cloud_test::region_at(mgr(), region_.host_url()); }
    // Finds a worker's row by its id, since rows need not follow the order of the manager's node
    // list. Gives -1 when no row matches.
    int row_of(const QString& instance_id) {
        // The cast gives null when the view has no model or one of another type; the loop
        // condition tests for that, so the answer is then -1 and not a crash.
        auto* model = dynamic_cast<NodeModel*>(FleetTabProbe::nodes_tree_view(tab())->model());
        for (int i = 0; model && i < model->root_elements.size(); ++i)
            if (model->root_elements[i]->instance_id == instance_id)
                return i;
        return -1;
    }
    // Setting the view's current index moves the selection along with it, and the selection is
    // what the worker commands act on. The view must already have a model.
    void select_row(int row) {
        QTreeView* view = FleetTabProbe::nodes_tree_view(tab());
        view->setCurrentIndex(view->model()->index(row, 0));
    }
    void new_window() {
        // Destroys the old window before the new one is built. Assigning straight over it would
        // construct the second window while the first and its manager still lived.
        window_.reset();
        window_ = std::make_unique<ManagedWindow>();
        QTRY_VERIFY_WITH_TIMEOUT(region(), kEnd);
    }

private Q_SLOTS:
    // The order matters: the region has to run before a login at its address can be made, and the
    // login has to be saved before the window's manager is built and looks for regions.
    void initTestCase() {
        QVERIFY(region_.start());
        cloud_test::save_logins({cloud_test::login_at(region_)});
        app_prefs_glbl().set_confirmation_settings__remind_how_k8s_terminal_works(false);
        new_window();
    }

    void cleanupTestCase() {
        // Channels close while the application still runs, not in static destruction.
        for (const auto& node : cloud_manager_glbl().get_node_list(region()))
            cloud_manager_glbl().flush_webs_client_pool(node->uuid().toString());
        // Last, because region() in the loop above reads through the window's manager.
        window_.reset();
    }

    // The selector holds a placeholder without data at index 0 and the region, with its hash key
    // as data, at index 1. Choosing the region writes that key to the preferences, and a second
    // window must come up with it already chosen.
    void the_selector_lists_the_regions_and_remembers_the_choice() {
        ModalCloser guard; // a low-capacity box must not stop the test
        FleetTab& t = tab();
        QCOMPARE(FleetTabProbe::cloud_region_combo(t)->count(), 2);
        QCOMPARE(FleetTabProbe::cloud_region_combo(t)->itemText(0),
                 QStringLiteral("Please select"));
        QVERIFY(!FleetTabProbe::cloud_region_combo(t)->itemData(0).isValid());
        QCOMPARE(FleetTabProbe::cloud_region_combo(t)->itemData(1).toString(),
                 region()->hash_key());
        // Nothing has been remembered yet at this point, so the placeholder is current and stands
        // for no region.
        QVERIFY(!FleetTabProbe::selected_region(t));
        QVERIFY(
            FleetTabProbe::nodes_tree_view(t)->isColumnHidden(NodeModel::COLUMN_INDEX_DISK_TOTAL));
        FleetTabProbe::cloud_region_combo(t)->setCurrentIndex(1);
        QCOMPARE(app_prefs_glbl().cloud__last_region_key(), std::optional(region()->hash_key()));
        QCOMPARE(FleetTabProbe::selected_region(t)->hash_key(), region()->hash_key());
        // The old window goes here and `t` with it, hence the fresh tab() calls in the checks
        // below.
        new_window();
        QCOMPARE(FleetTabProbe::cloud_region_combo(tab())->currentIndex(), 1);
        QCOMPARE(FleetTabProbe::selected_region(tab())->hash_key(), region()->hash_key());
    }

    // Two workers from Start New appear as rows, with the disk columns of a Kubernetes region
    // hidden; a rebuild over the same workers keeps the model, the row and the selection.
    void start_new_twice_lists_two_workers() {
        FleetTab& t = tab();
        // Templates arrive some time after the window is up, so the launch waits for them.
        QTRY_VERIFY_WITH_TIMEOUT(CloudAppManagerProbe::get_instance_templates(mgr(), region()),
                                 kEnd);
        // Alive to the end: the "Worker ready" boxes come later.
        ModalCloser closer(ModalCloser::key(Qt::Key_Return), press_ok);
        // on_launch() comes back once the closer has dealt with the dialog, so the count of "New
        // Worker" titles is 1 after the first pass and 2 after the second.
        for (int i = 0; i < 2; ++i) {
            t.on_launch();
            QCOMPARE(closer.titles().count("New Worker"), i + 1);
        }
        // The node list is read again at every poll, because a worker's record can be replaced
        // while it starts; pointers kept from an earlier poll could stay unready for good.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                int ready = 0;
                for (const auto& n : mgr().get_node_list(region()))
                    ready += n->ready() ? 1 : 0;
                return ready == 2;
            }(),
            kEnd);
        // The view catches up with the workers' readiness and first figures through its own
        // change events; a refresh before both rows show them would rightly make a new model.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Fetched inside the lambda, since the view may be given another model between two
                // polls.
                const QAbstractItemModel* m = FleetTabProbe::nodes_tree_view(t)->model();
                if (m->rowCount() != 2)
                    return false;
                for (int row = 0; row < 2; ++row)
                    if (m->index(row, NodeModel::COLUMN_INDEX_READY).data().toString() !=
                            "Ready!" ||
                        m->index(row, NodeModel::COLUMN_INDEX_PROCESSES)
                            .data()
                            .toString()
                            .isEmpty())
                        return false;
                return true;
            }(),
            kEnd);
        // Both boxes have to appear while this closer is alive. One that came later would land in
        // a following case.
        QTRY_COMPARE_WITH_TIMEOUT(closer.titles().count("Worker ready"), 2, kEnd);
        for (int column : {NodeModel::COLUMN_INDEX_DISK_TOTAL, NodeModel::COLUMN_INDEX_DISK_FREE,
                           NodeModel::COLUMN_INDEX_DISK_FREE_PERCENTAGE})
            QVERIFY(FleetTabProbe::nodes_tree_view(t)->isColumnHidden(column));
        // The counterpart to the loop above: a memory column stays visible, so the disk columns
        // are hidden by choice and not because the whole set is.
        QVERIFY(
            !FleetTabProbe::nodes_tree_view(t)->isColumnHidden(NodeModel::COLUMN_INDEX_FREE_MEM));
        // A relist may still bring a worker's record anew (its figures asked again); once
        // nothing changes, a refresh keeps the model, the current row and the selection.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Selects the row again at every attempt, because an attempt that ended in a new
                // model has lost the row. The checks after the loop then describe the attempt that
                // kept its model.
                select_row(1);
                const auto* model = FleetTabProbe::nodes_tree_view(t)->model();
                FleetTabProbe::refresh_node_views(t);
                // The same pointer before and after means the refresh updated the rows in place.
                return FleetTabProbe::nodes_tree_view(t)->model() == model;
            }(),
            kEnd);
        QCOMPARE(FleetTabProbe::nodes_tree_view(t)->currentIndex().row(), 1);
        QVERIFY(
            FleetTabProbe::nodes_tree_view(t)->selectionModel()->isRowSelected(1, QModelIndex()));
        QVERIFY(FleetTabProbe::_get_selected_node(t));
    }

    // Listed workers show their memory and process figures, the free share against each
    // worker's own size, and a Reload keeps them filled.
    void listed_workers_show_their_figures() {
        ModalCloser guard; // a low-capacity box must not stop the test
        FleetTab& t = tab();
        // Asks the view for its model at each call, so the reads stay valid when a Reload installs
        // a new one.
        const auto cell = [&](int row, int column) {
            const QAbstractItemModel* m = FleetTabProbe::nodes_tree_view(t)->model();
            return m->data(m->index(row, column)).toString();
        };
        QAction* reload = nullptr;
        // Found by its text, not its position. Entries may lack a toolbar action, so the pointer
        // is tested first.
        for (const auto& entry : TabProbe::tab_action_list(t))
            if (entry->toolbar_action && entry->toolbar_action->text() == QLatin1String("Reload"))
                reload = entry->toolbar_action;
        QVERIFY(reload);
        // The second round presses Reload on cells that are already filled, which shows that a
        // reload does not leave them blank.
        for (int round = 0; round < 2; ++round) {
            reload->trigger();
            for (int row = 0; row < 2; ++row)
                for (int column :
                     {NodeModel::COLUMN_INDEX_FREE_MEM, NodeModel::COLUMN_INDEX_FREE_MEM_PERCENTAGE,
                      NodeModel::COLUMN_INDEX_PROCESSES})
                    QTRY_VERIFY2_WITH_TIMEOUT(
                        !cell(row, column).isEmpty(),
                        qPrintable(QStringLiteral("row %1, column %2").arg(row).arg(column)), kEnd);
        }
        for (const CloudNodePtr& node : mgr().get_node_list(region())) {
            // Turns the size into bytes: 1 GB becomes 1 * 1073741824. The free figure is held
            // against this size, not against the memory of the machine the workers run on.
            const double size = node->instance_type_def().memory_gb * (1 << 30);
            QVERIFY(size > 0);
            QVERIFY(node->free_mem_bytes() && *node->free_mem_bytes() <= size);
            const QString shown =
                cell(row_of(node->instance_id()), NodeModel::COLUMN_INDEX_FREE_MEM_PERCENTAGE);
            bool ok = false;
            QVERIFY2(shown.toDouble(&ok) <= 100.0 && ok, qPrintable(shown));
        }
    }

    // New free figures show in place: the row and the selection stay.
    void a_figures_refresh_shows_new_figures() {
        ModalCloser guard; // a low-capacity box must not stop the test
        FleetTab& t = tab();
        const CloudNodePtr node = mgr().get_node_list(region()).first();
        const int row = row_of(node->instance_id());
        QVERIFY(row >= 0);
        // One process on a worker that had none makes the expected count exactly "1"; the manager
        // is then asked for new figures and the cell is polled until they arrive.
        auto made = api_manager_glbl().create_process(node);
        QVERIFY(made.op_result.success());
        mgr().refresh_node_system_stat(node);
        const auto cell = [&](int column) {
            const QAbstractItemModel* m = FleetTabProbe::nodes_tree_view(t)->model();
            // The row is worked out again at every read, in case a rebuild has moved the worker.
            return m->data(m->index(row_of(node->instance_id()), column)).toString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(cell(NodeModel::COLUMN_INDEX_PROCESSES), QStringLiteral("1"),
                                  kEnd);
        QVERIFY(!cell(NodeModel::COLUMN_INDEX_FREE_MEM).isEmpty());
        // Only the free figures change now: the model stays, with the row selected.
        select_row(row_of(node->instance_id()));
        const auto* model = FleetTabProbe::nodes_tree_view(t)->model();
        const QString before = cell(NodeModel::COLUMN_INDEX_FREE_MEM);
        // `node` was taken before the figures were asked for, so the current record is looked up
        // by id.
        auto fresh = mgr().find_node_by_instance_id(node->instance_id(), region());
        // A copy by value: changing it leaves the figures of the listed record alone.
        NodeSystemStat stat = *fresh->system_stat();
        // Half of what the worker has free now: below both its size and the machine's figure.
        stat.mem_free_bytes = fresh->free_mem_bytes().value_or(0) / 2;
        // The changed figures go into a copy of the worker, and put_node() hands that in. Editing
        // `fresh` itself would alter a record that others share, before the refresh has compared
        // anything.
        auto changed = std::dynamic_pointer_cast<K8sCloudNode>(fresh->copy());
        changed->set_system_stat(stat);
        cloud_manager_glbl().put_node(changed);
        FleetTabProbe::refresh_node_views(t);
        // An unchanged pointer together with a changed cell, checked below, shows that the figure
        // was updated within the existing model.
        QCOMPARE(FleetTabProbe::nodes_tree_view(t)->model(), model);
        QCOMPARE(FleetTabProbe::nodes_tree_view(t)->currentIndex().row(),
                 row_of(node->instance_id()));
        QVERIFY(cell(NodeModel::COLUMN_INDEX_FREE_MEM) != before);
        // Ends the process made above, so that the worker goes on without it in later cases.
        api_manager_glbl().kill_process(node, made.process_id);
    }

    void the_actions_stand_in_menu_toolbar_and_caption_popup() {
        FleetTab& t = tab();
        const QStringList texts{
            "Reload",    "Start New", "Reset",    "Terminate", "Jupyter Lab", "Visual Studio Code",
            "GenAI App", "Plot",      "Spark UI", "Dask UI",   "MLflow",      "Terminal",
            "Worker Log"};
        // 13 commands and, in front of them, the entry that carries the main menu. Entry i
        // therefore belongs to texts[i - 1]: entry 9 is texts[8], "Spark UI".
        QCOMPARE(TabProbe::tab_action_list(t).size(), size_t(14));
        QMenu* menu = TabProbe::tab_action_list(t).front()->main_menu;
        QVERIFY(menu);
        QCOMPARE(menu->title(), QStringLiteral("Cloud"));
        QStringList in_menu, on_toolbar;
        for (QAction* a : menu->actions())
            in_menu << a->text();
        // A separator would show up here as an empty text, so this also fixes that the menu has
        // none.
        QCOMPARE(in_menu, texts);
        for (size_t i = 1; i < TabProbe::tab_action_list(t).size(); ++i) {
            QVERIFY(TabProbe::tab_action_list(t)[i]->toolbar_action);
            on_toolbar << TabProbe::tab_action_list(t)[i]->toolbar_action->text();
            QVERIFY(TabProbe::tab_action_list(t)[i]->toolbar_action->isEnabled());
            QVERIFY(!TabProbe::tab_action_list(t)[i]->shortcut);
        }
        QCOMPARE(on_toolbar, texts);
        QCOMPARE(*TabProbe::tab_action_list(t)[9]->tooltip,
                 QStringLiteral("Connect to Spark UI.\nConsumes ~50MB RAM"));
        QCOMPARE(*TabProbe::tab_action_list(t)[1]->tooltip, QStringLiteral("Reload Workers"));
        const auto [names, popup] = t.get_tab_name_right_click_actions();
        // The caption popup comes as ready actions; the list of names is left unset.
        QVERIFY(!names);
        QVERIFY(popup);
        QCOMPARE(popup->size(), 2);
        QCOMPARE(popup->at(0)->text(), QStringLiteral("Reload"));
        QCOMPARE(popup->at(1)->text(), QStringLiteral("Start New"));
        QCOMPARE(t.get_main_frame_actions_to_hide(),
                 (QStringList{"copy", "save", "save_as", "save_toolbar", "rename", "export_data",
                              "apply_steps"}));
    }

    // A command that fails goes to the uncaught-error box, logged there once: a rebuild that
    // finds the tree's lock held past its bound fails with a time-out error without a message.
    void a_failed_command_reaches_the_uncaught_error_box() {
        FleetTab& t = tab();
        QAction* reload = TabProbe::tab_action_list(t)[1]->toolbar_action;
        QCOMPARE(reload->text(), QStringLiteral("Reload"));
        qvn_test::LogCapture log;
        ModalCloser closer;
        {
            // The lock is held across the trigger and released at the end of the block. The
            // command runs inside trigger(), so it meets the held lock and its box is up before
            // the release.
            qvn_test::HeldLock held(FleetTabProbe::refresh_nodes_tree_view_lock(t));
            reload->trigger();
        }
        QCOMPARE(closer.seen.size(), 1);
        // The error carries no message, so the text ends right after the colon and its space.
        QCOMPARE(closer.seen.first().text, QStringLiteral("An error occurred:\n\nTimeoutError: "));
        QVERIFY2(closer.seen.first().detailed_text.endsWith(QStringLiteral("\nTimeoutError: \n")),
                 qPrintable(closer.seen.first().detailed_text));
        // The hook alone logs it. A job of an earlier case that ends while the box is up may
        // meet the held lock too: its failure is the hook's to log as well.
        const QStringList errors = log.messages(QStringLiteral("ERROR"));
        // The number of entries is left open, for the reason above; what is fixed is that there is
        // at least one and that each has the hook's text.
        QVERIFY(!errors.isEmpty());
        for (const QString& error : errors)
            QCOMPARE(error, QStringLiteral("Error:"));
    }

    void command_handlers_data() {
        QTest::addColumn<QString>("handler");
        QTest::addColumn<QString>("selection"); // none: no region; region: no worker; busy; ready
        QTest::addColumn<QString>("expected");  // "box:<text>", "title:<box title>", "hub:<svc>"
        // Runs parallel to link_texts: the two are paired by index, so an entry added to one needs
        // its partner in the other. The texts are those of the message boxes, which differ in
        // places from the toolbar's, as "VS Code" does from "Visual Studio Code".
        const QStringList links{"_on_notebook", "_on_vscode", "_on_streamlit", "_on_plot",
                                "_on_sparkui",  "_on_daskui", "_on_mlflow"};
        const QStringList link_texts{"Jupyter Lab", "VS Code", "GenAI App", "Plot",
                                     "Spark UI",    "Dask UI", "Mlflow"};
        QTest::newRow("launch, no region") << "on_launch"
                                           << "none"
                                           << "box:Please select a Quorvan AI Region first";
        // An empty expectation means that the command must not open a box at all.
        QTest::newRow("reload, no region") << "_on_reload"
                                           << "none"
                                           << "";
        QTest::newRow("terminate, no worker")
            << "_on_terminate"
            << "region"
            << "box:Worker is not selected, please select a Worker to terminate.";
        QTest::newRow("reset, no worker")
            << "_on_reset"
            << "none"
            << "box:Worker is not selected, please select a Worker to reset";
        QTest::newRow("log, no worker")
            << "_on_node_log"
            << "region"
            << "box:Worker is not selected, please select a Worker to view its log.";
        QTest::newRow("terminal, no worker") << "_on_ssh"
                                             << "region"
                                             << "box:Please select a Worker to use ssh connection.";
        // Adds two rows for each link command, with the same refusal for no worker and for one
        // that is not ready. For i = 1 it reads "Please select a Worker to use VS Code", for i = 2
        // "Please select a Worker to view GenAI App".
        for (int i = 0; i < links.size(); ++i) {
            const QString refusal = "box:Please select a Worker to " +
                                    QString(link_texts[i] == "GenAI App" ? "view " : "use ") +
                                    link_texts[i];
            QTest::newRow(qPrintable(links[i] + ", no worker")) << links[i] << "region" << refusal;
            QTest::newRow(qPrintable(links[i] + ", not ready")) << links[i] << "busy" << refusal;
        }
        QTest::newRow("reset, not ready")
            << "_on_reset"
            << "busy"
            << "box:Worker is not in ready state. Please wait until it is ready or reboot instead";
        QTest::newRow("terminal, not ready")
            << "_on_ssh"
            << "busy"
            << "box:Please select a running Worker to use ssh connection";
        QTest::newRow("log, not ready")
            << "_on_node_log"
            << "busy"
            << "box:Worker is not ready.\nPlease select a Worker which is in ready state to view "
               "its logs.";
        // The box must come up, but its answer must not end the worker: the screenshot case still
        // expects two rows.
        QTest::newRow("terminate, ready") << "_on_terminate"
                                          << "ready"
                                          << "title:Terminating Worker";
        QTest::newRow("reset, ready") << "_on_reset"
                                      << "ready"
                                      << "title:Reset?";
        QTest::newRow("vscode, ready") << "_on_vscode"
                                       << "ready"
                                       << "title:VS Code on http";
        QTest::newRow("launch, region") << "on_launch"
                                        << "ready"
                                        << "title:Start new Worker";
        QTest::newRow("notebook, ready") << "_on_notebook"
                                         << "ready"
                                         << "hub:jupyter_lab";
        QTest::newRow("spark, ready") << "_on_sparkui"
                                      << "ready"
                                      << "hub:sparkui";
        QTest::newRow("mlflow, ready") << "_on_mlflow"
                                       << "ready"
                                       << "hub:mlflow";
        // The terminal opens through the same service as the notebook, hence the same name as in
        // the notebook row.
        QTest::newRow("terminal, ready") << "_on_ssh"
                                         << "ready"
                                         << "hub:jupyter_lab";
        // Plot has a hub signal of its own without a service name; the test records it as "plot".
        QTest::newRow("plot, ready") << "_on_plot"
                                     << "ready"
                                     << "hub:plot";
    }

    void command_handlers() {
        QFETCH(QString, handler);
        QFETCH(QString, selection);
        QFETCH(QString, expected);
        FleetTab& t = tab();
        const QString key = region()->hash_key();
        // "none" picks the placeholder, the other selections pick the region by its key. The
        // choice is remembered, and since the last data row picks the region, the screenshot case
        // finds it at index 1.
        FleetTabProbe::cloud_region_combo(t)->setCurrentIndex(
            selection == "none" ? 0 : FleetTabProbe::cloud_region_combo(t)->findData(key));
        if (selection == "busy") {
            // A worker the region lists but that is not ready (yet).
            cloud_manager_glbl().put_node(
                cloud_test::listed(region(), "w-starting", false, NodeState::STARTING));
            // Tells the manager that the list changed, so that the tree gains the row which the
            // next line selects.
            CloudAppManagerProbe::on_cloud_nodes_changed(mgr(), region());
            select_row(row_of("w-starting"));
        } else if (selection == "ready") {
            // With several ready workers the last one ends up selected, as each call moves the
            // selection on.
            for (const auto& n : mgr().get_node_list(region()))
                if (n->ready())
                    select_row(row_of(n->instance_id()));
        } else if (selection == "region") {
            // Keeps the region but drops a row left selected by an earlier data row.
            FleetTabProbe::nodes_tree_view(t)->setCurrentIndex(QModelIndex());
        }
        EventHub& hub = *app_status_glbl().signals_;
        QStringList opened;
        // Both lambdas write to the local `opened`, while their context object outlives this
        // function. They are disconnected after the handler has run, so that no later signal
        // reaches a list that is gone.
        auto c1 = connect(&hub, &EventHub::_on_open_ext_svc_node_web_page, this,
                          [&](const QString& svc) { opened << svc; });
        auto c2 = connect(&hub, &EventHub::_on_open_plot, this, [&] { opened << "plot"; });
        ModalCloser closer;
        const QMap<QString, void (FleetTab::*)()> handlers{
            {"on_launch", &FleetTab::on_launch},
            {"_on_reload", FleetTabProbe::_on_reload},
            {"_on_terminate", FleetTabProbe::_on_terminate},
            {"_on_reset", FleetTabProbe::_on_reset},
            {"_on_node_log", FleetTabProbe::_on_node_log},
            {"_on_ssh", FleetTabProbe::_on_ssh},
            {"_on_notebook", FleetTabProbe::_on_notebook},
            {"_on_vscode", FleetTabProbe::_on_vscode},
            {"_on_streamlit", FleetTabProbe::_on_streamlit},
            {"_on_plot", FleetTabProbe::_on_plot},
            {"_on_sparkui", FleetTabProbe::_on_sparkui},
            {"_on_daskui", FleetTabProbe::_on_daskui},
            {"_on_mlflow", FleetTabProbe::_on_mlflow}};
        // Looking up a missing name in the const map would give a null member pointer, and calling
        // through that is undefined.
        QVERIFY(handlers.contains(handler));
        (t.*handlers[handler])();
        disconnect(c1);
        disconnect(c2);
        // mid() cuts off the prefix: 4 characters for "box:" and "hub:", 6 for "title:". value(0)
        // gives an empty string when no box appeared, so the comparison fails with a message
        // instead of reading past the list.
        if (expected.startsWith("box:"))
            QCOMPARE(closer.texts.value(0), expected.mid(4) + " | ");
        else if (expected.startsWith("title:"))
            // A box of an earlier command's job (a reset's outcome) may land first.
            QVERIFY2(closer.titles().contains(expected.mid(6)),
                     qPrintable(closer.texts.join('\n')));
        else if (expected.startsWith("hub:"))
            QCOMPARE(opened, QStringList{expected.mid(4)});
        else
            QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join('\n')));
        // Reads the list from the region again, which does not know "w-starting", and passes the
        // change on. Left in place, the made-up worker would be an extra row for the cases that
        // follow.
        if (selection == "busy") {
            cloud_manager_glbl().refresh_node_list(region(), QStringLiteral("cloud_worker"));
            CloudAppManagerProbe::on_cloud_nodes_changed(mgr(), region());
        }
    }

    // Each scheme in a window built in it, as the desktop starts.
    void screenshots_light_and_dark() {
        for (bool dark : {false, true}) {
            // Set before the window is built and kept until the end of the pass, so the widgets
            // are created under the scheme they are pictured in.
            qvn_test::SchemeScope scheme(dark);
            new_window();
            ModalCloser guard; // a low-capacity box must not stop the test
            FleetTab& t = tab();
            QCOMPARE(FleetTabProbe::cloud_region_combo(t)->currentIndex(), 1); // remembered
            // The new window starts with an empty picture of the region and has to list the two
            // running workers again before row 1 can be selected.
            QTRY_COMPARE_WITH_TIMEOUT(FleetTabProbe::nodes_tree_view(t)->model()->rowCount(), 2,
                                      kEnd);
            select_row(1);
            // A fixed size gives the light and dark pictures the same layout.
            window_->win->resize(1400, 600);
            QVERIFY(qvn_test::screenshot(window_->win.get(),
                                         dark ? "fleet_tab_dark" : "fleet_tab_light"));
        }
    }
};

QVN_TEST_MAIN(TestFleetTab)
#include "test_fleet_tab.moc"
