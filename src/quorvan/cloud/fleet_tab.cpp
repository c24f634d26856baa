// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/fleet_tab.h"

#include "cloud/cloud_fleet_mgr.h"
#include "cloud/fleet_jobs.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "foundation/app_prefs.h"
#include "foundation/handler_guard.h"
#include "outline/outline_model_workers.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/util.h"
#include "tabs/tab_keeper.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSpacerItem>
#include <QTreeView>
#include <QVBoxLayout>

namespace quorvan {

using quorvancore::CloudNodePtr;
using quorvancore::CloudRegionPtr;
using quorvancore::CloudRegions;
using quorvancore::K8sRegion;
using quorvancore::TimedLocker;
using shared::AppDef;

namespace {
using NodeModel = QVNCloudNodeOutlineModel;
using NodeElement = QVNCloudNodeTreeElement;

// Takes a snapshot of the worker's figures at this moment. The row does not follow the worker
// afterwards, so new figures need a new element, which _refresh_nodes_tree_view builds on each
// pass.
QVNCloudNodeTreeElementPtr element_of(const quorvancore::CloudNode& node) {
    return std::make_shared<NodeElement>(
        node.state(), node.ready(), node.name(), node.instance_id(),
        node.instance_type_def().instance_type,
        QVNCloudNodeTreeElementOptions{.cpu_cores = node.cpu_cores(),
                                       .gpu_cores = node.gpu_cores(),
                                       .total_memory_gb = node.total_mem_gb(),
                                       .free_memory_gb = node.free_mem_gb(),
                                       .free_memory_percentage = node.free_mem_percentage(),
                                       .disk_total = node.disk_total(),
                                       .disk_free = node.disk_free(),
                                       .disk_free_percentage = node.disk_free_percentage(),
                                       .processes = node.processes_count(),
                                       .max_process_count = node.max_process_count()});
}

// Same workers, same order, same descriptions: only figures may differ.
bool same_rows(const NodeModel& shown, const QList<QVNCloudNodeTreeElementPtr>& elements) {
    // An empty list never counts as the same, so an empty tree gets a fresh model each time. The
    // size test also keeps the index below within both lists.
    if (shown.root_elements.size() != elements.size() || elements.isEmpty())
        return false;
    // Compares by position, so the same workers in another order count as different and lead to a
    // new model.
    for (qsizetype i = 0; i < elements.size(); ++i)
        if (shown.root_elements.at(i)->to_dict() != elements.at(i)->to_dict())
            return false;
    return true;
}

// A command's failure goes to the uncaught-error hook instead of through Qt's event code.
std::function<void()> command(FleetTab* tab, void (FleetTab::*handler)()) {
    // Both lambdas copy the tab pointer and the handler, so the action does not depend on the
    // table row it was made from. The tab itself must outlive the action.
    return [tab, handler] { run_reported([tab, handler] { (tab->*handler)(); }); };
}
} // namespace

// Takes the window's shared worker manager, the source of the regions and workers shown here and
// the receiver of this tab's commands.
FleetTab::FleetTab(int tab_id_, const QString& tab_name_, TabState state_)
    : Tab(tab_id_, tab_name_, QString(), state_) {
    cloud_fleet_mgr = CloudAppManagerFactory::find_singleton();
    // A window whose start-up tasks have not run yet has no manager: this tab builds it.
    if (!cloud_fleet_mgr)
        cloud_fleet_mgr = CloudAppManagerFactory::create_singleton(main_frame());
}

// --- construction and layout ---

void FleetTab::_create_widgets() {
    // Must come first, since it creates the layout used on the next line.
    _create_ui_elements();
    tab_widget->setLayout(primary_v_layout);
}

// Builds a header row with the title on the left and the region choice on the right, above the
// worker tree. The tree gets no model here; the first refresh gives it one.
void FleetTab::_create_ui_elements() {
    primary_v_layout = new QVBoxLayout(tab_widget);
    primary_v_layout->setObjectName(QStringLiteral("primary_v_layout"));
    horizontal_layout = new QHBoxLayout();
    horizontal_layout->setObjectName(QStringLiteral("horizontal_layout"));
    header_label = new QLabel(tab_widget);
    header_label->setObjectName(QStringLiteral("header_label"));
    change_font_size(header_label, {.increment_size = 2});
    header_label->setText(QStringLiteral("Quorvan AI Workers"));
    horizontal_layout->addWidget(header_label);
    // The expanding spacer takes up the free width, which pushes the region label and combo to the
    // right edge.
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontal_layout->addItem(horizontalSpacer);
    region_label = new QLabel(tab_widget);
    region_label->setObjectName(QStringLiteral("region_label"));
    region_label->setText(QStringLiteral("Quorvan AI Region"));
    horizontal_layout->addWidget(region_label);
    cloud_region_combo = new QComboBox(tab_widget);
    cloud_region_combo->setObjectName(QStringLiteral("cloud_region_combobox"));
    // With a fixed policy the combo keeps its size hint and does not grow with longer entries by
    // itself, which is why adjustSize() is called after its content or choice changes.
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(cloud_region_combo->sizePolicy().hasHeightForWidth());
    cloud_region_combo->setSizePolicy(policy);
    horizontal_layout->addWidget(cloud_region_combo);
    primary_v_layout->addLayout(horizontal_layout);
    nodes_tree_view = new QTreeView(tab_widget);
    change_font_size(nodes_tree_view, {.increment_size = 1});
    nodes_tree_view->setObjectName(QStringLiteral("nodes_tree_view"));
    nodes_tree_view->setStyleSheet(QStringLiteral("QTreeView::item { padding: 2px 0; }"));
    primary_v_layout->addWidget(nodes_tree_view);
}

// Handlers are connected first, then the regions are filled in, and the reload comes last because
// it needs the selected region. The combo's signals are blocked during the fill, so the reload is
// not started twice.
bool FleetTab::open(const std::optional<QVariantMap>&) {
    _create_event_handlers();
    _refresh_region_list();
    _on_reload();
    return true;
}

// Meant to run once per tab: the combo would get a second connection from a second call, and its
// handler would then run twice for one change.
void FleetTab::_create_event_handlers() {
    connect(cloud_region_combo, &QComboBox::currentIndexChanged, this,
            [this] { run_reported([this] { _on_region_combo_changed(); }); });
    cloud_fleet_mgr->events->connect_regions_changed(
        this, [this] { run_reported([this] { _on_regions_changed(); }); });
    // The region that changed is ignored. The handler redraws the selected region, so news about
    // another region causes a redraw but does not switch the view.
    cloud_fleet_mgr->events->connect_cloud_nodes_changed(this, [this](const CloudRegionPtr&) {
        run_reported([this] { _on_cloud_nodes_changed(); });
    });
}

bool FleetTab::hides_on_close() const {
    return true;
}

// Place 1 leaves the first position to the explore tab when that one is shown; otherwise this tab
// takes place 0.
std::optional<SingletonPlace> FleetTab::singleton_place(const TabKeeper& keeper) const {
    return SingletonPlace{.index = keeper.explore2_tab_shown() ? 1 : 0,
                          .icon = icons().cloud_details_icon()};
}

// --- regions ---

CloudRegionPtr FleetTab::selected_region() const {
    // The combo is missing until the widgets have been created, and no region is selected then.
    if (!cloud_region_combo)
        return nullptr;
    // The "Please select" entry carries no data, so it gives an empty key and counts as no region.
    const QString key = cloud_region_combo->currentData().toString();
    if (key.isEmpty())
        return nullptr;
    return CloudRegions::find_with_hash_key(key);
}

// Returns the region remembered in the preferences. A key that is absent or empty gives null,
// which leaves the combo on its first entry.
CloudRegionPtr FleetTab::last_selected_region() const {
    const auto key = app_prefs_glbl().cloud__last_region_key();
    if (!key || key->isEmpty())
        return nullptr;
    return CloudRegions::find_with_hash_key(*key);
}

void FleetTab::set_last_selected_region(const CloudRegionPtr& region) {
    // Remembering the choice is a convenience: a failure is logged and swallowed, so the region
    // change that led here still goes through. A null region takes the same way out through the
    // throw below.
    try {
        if (!region)
            throw quorvancore::TypeError(QStringLiteral("A region has no hash key"));
        app_prefs_glbl().set_cloud__last_region_key(region->hash_key());
    } catch (...) {
        logger().warning(QStringLiteral("Could not set last selected region"), {.exc_info = true});
    }
}

// Compares keys alone, not names, icons or order, so a region that keeps its key but gets a new
// name does not cause a refill.
bool FleetTab::_region_combo_items_are_up_to_date(const QList<CloudRegionPtr>& regions) const {
    // One entry is the "Please select" line: three regions need a count of 4. A combo never filled
    // has count 0, and -1 matches no size, so the first call fills it even with no regions.
    if (cloud_region_combo->count() - 1 != regions.size())
        return false;
    for (const auto& region : regions)
        if (cloud_region_combo->findData(region->hash_key()) == -1)
            return false;
    return true;
}

// Refills the combo if the set of regions changed, then goes back to the remembered region. An
// unchanged set returns early and keeps the user's choice.
void FleetTab::_refresh_region_list() {
    try {
        const auto regions = cloud_fleet_mgr->get_region_list();
        if (_region_combo_items_are_up_to_date(regions))
            return;
        logger().debug(QStringLiteral("Updating region combo"));
        // Restores signals and size on each way out, including the early return for no remembered
        // region and an exception. Without it a failure half way would leave the combo silent for
        // good.
        struct Unblock {
            QComboBox* combo;
            ~Unblock() {
                combo->blockSignals(false);
                combo->adjustSize();
            }
        } unblock{cloud_region_combo};
        // Clearing and adding entries moves the current index. With signals on, each move would
        // run _on_region_combo_changed, which reloads and may store a region picked by the refill
        // and not by the user.
        cloud_region_combo->blockSignals(true);
        cloud_region_combo->clear();
        cloud_region_combo->addItem(QStringLiteral("Please select"));
        for (const auto& region : regions)
            cloud_region_combo->addItem(icons().get_icon_by_region(region).value_or(QIcon()),
                                        region->long_name(), region->hash_key());
        // Read again after the refill, since clear() dropped the previous selection. It may name a
        // region no longer listed, for which findData gives -1 and the combo stays on "Please
        // select".
        const auto remembered = last_selected_region();
        if (!remembered)
            return;
        const int index = cloud_region_combo->findData(remembered->hash_key());
        if (index != -1 && index != cloud_region_combo->currentIndex()) {
            logger().debug(QStringLiteral("Changing region combo"));
            cloud_region_combo->setCurrentIndex(index);
            // Called directly because the index change above sent no signal.
            refresh_node_views();
        } else {
            logger().debug(QStringLiteral("Skipping to change region combo"));
        }
    } catch (...) {
        logger().error(QStringLiteral("Could not load regions"), {.exc_info = true});
        alert_box->error(
            QStringLiteral(
                "An error occurred while loading Quorvan AI regions configuration. \n\nPlease "
                "open settings and configure again. If the problem persists, please close the "
                "app, delete .quorvan > core.conf file in your home directory and restart the "
                "app."),
            {.exc_info = true});
    }
}

// The refill redraws the tree just when it restores a region. This second call covers the other
// cases, such as a selected region that has gone.
void FleetTab::_on_regions_changed() {
    _refresh_region_list();
    refresh_node_views();
}

// Going back to "Please select" keeps the remembered region, since a null selection is not stored,
// and the reload then shows an empty tree.
void FleetTab::_on_region_combo_changed() {
    logger().debug(QStringLiteral("Region combo changed"));
    if (const auto region = selected_region())
        set_last_selected_region(region);
    on_reset_toolbar_actions();
    _on_reload();
    cloud_region_combo->adjustSize();
}

// --- worker tree ---

void FleetTab::refresh_node_views() {
    _show_or_hide_disk_stats_for_selected_region();
    _refresh_nodes_tree_view();
}

void FleetTab::_on_cloud_nodes_changed() {
    logger().debug(QStringLiteral("Handling Workers changed event"));
    refresh_node_views();
}

// Turns the manager's workers for the selected region into rows. If the rows match those on show,
// changed figures are swapped in; otherwise a new model replaces the old one. Without a region the
// list stays empty and the tree is emptied the same way.
void FleetTab::_refresh_nodes_tree_view() {
    // Held until the method returns, so two refreshes cannot compare and replace the model at the
    // same time.
    TimedLocker lock(_refresh_nodes_tree_view_lock);
    const CloudRegionPtr region = selected_region();
    QList<CloudNodePtr> nodes;
    if (!region) {
        logger().debug(
            QStringLiteral("Current region is empty, skipping to refresh Workers tree view"));
    } else {
        logger().debug(QStringLiteral("Refreshing Worker tree view for region ") +
                       region->long_name());
        nodes = cloud_fleet_mgr->get_node_list(region);
        logger().debug(QStringLiteral("Worker count for region ") + region->long_name() +
                       QLatin1Char(' ') + QString::number(nodes.size()));
    }
    // The listing carries no memory or process figures: a ready worker shown without them is
    // asked once; their arrival refreshes this view again.
    for (const auto& node : nodes)
        if (node->ready() && !node->system_stat())
            cloud_fleet_mgr->refresh_node_system_stat(node);
    QList<QVNCloudNodeTreeElementPtr> elements;
    for (const auto& node : nodes) {
        // A node of another service type is logged and left out, so the tree can hold fewer rows
        // than the manager's list has workers.
        if (node->service_type() != CLOUD_WORKER_SERVICE_TYPE) {
            logger().warning(QStringLiteral("Listing workers: for node ") + node->instance_id() +
                             QStringLiteral(" service_type must not be ") + node->service_type());
            continue;
        }
        elements.append(element_of(*node));
    }
    // Null on the first refresh, when the view has no model yet, which leads straight to building
    // one.
    auto* shown = dynamic_cast<NodeModel*>(nodes_tree_view->model());
    if (shown && same_rows(*shown, elements)) {
        // New free memory and disk figures show in place: row, selection and widths stay.
        bool figures_changed = false;
        // Here the rows agree in number and order, so one index fits both lists. Replacing only
        // elements whose hash differs avoids a reset when nothing changed.
        for (qsizetype i = 0; i < elements.size(); ++i)
            if (shown->root_elements.at(i)->hash() != elements.at(i)->hash()) {
                shown->root_elements[i] = elements.at(i);
                // The element list and the tree nodes must change together: same_rows compares the
                // former, while _get_selected_node reads the latter.
                shown->rootNodes.at(size_t(i))->ref = elements.at(i);
                figures_changed = true;
            }
        if (figures_changed)
            shown->reset_data();
        return;
    }
    auto* model = new NodeModel(nodes_tree_view, elements);
    // Fetched before setModel, which gives the view a new selection model and would leave no way
    // to reach this one.
    QItemSelectionModel* old_selection = nodes_tree_view->selectionModel();
    nodes_tree_view->setModel(model);
    // The view owns neither the old model's place nor its selection model any more.
    if (shown)
        shown->deleteLater();
    // Deferred deletion lets events still on their way to the old objects finish first.
    if (old_selection)
        old_selection->deleteLater();
    // A new model resets the header, and with it the hidden disk columns.
    _show_or_hide_disk_stats_for_selected_region();
    // Widths are fitted only with a new model that has rows. The path for unchanged rows returns
    // earlier, so widths the user set survive a change of figures.
    if (!elements.isEmpty())
        fit_columns();
}

// Fits each column but the last to its content and adds some padding. The last one is left alone
// because a tree view stretches it over the remaining width by default.
void FleetTab::fit_columns() {
    const int last = nodes_tree_view->model()->columnCount() - 1;
    for (int i = 0; i < last; ++i) {
        nodes_tree_view->resizeColumnToContents(i);
        const int width = nodes_tree_view->columnWidth(i);
        // The cast drops the fraction: at 10 percent, a column 125 wide would gain 12. The cap
        // below keeps wide columns from growing by too much.
        int extra = int(double(width) * (double(AppDef::FLEET_TAB_COLUMN_PADDING_PERCENT) / 100.0));
        if (extra > AppDef::FLEET_TAB_COLUMN_MAX_PADDING)
            extra = AppDef::FLEET_TAB_COLUMN_MAX_PADDING;
        nodes_tree_view->setColumnWidth(i, nodes_tree_view->columnWidth(i) + extra);
    }
}

// Hides the three disk columns when no region is selected, when it is a Kubernetes region, or when
// it has no workers. Each test runs only if the earlier ones did not already decide to hide, so
// the later ones can rely on a region.
void FleetTab::_show_or_hide_disk_stats_for_selected_region() {
    bool hide = !selected_region();
    if (!hide)
        hide = bool(std::dynamic_pointer_cast<K8sRegion>(selected_region()));
    if (!hide)
        hide = cloud_fleet_mgr->get_node_list(selected_region()).isEmpty();
    for (int column : {NodeModel::COLUMN_INDEX_DISK_TOTAL, NodeModel::COLUMN_INDEX_DISK_FREE,
                       NodeModel::COLUMN_INDEX_DISK_FREE_PERCENTAGE}) {
        if (hide)
            nodes_tree_view->hideColumn(column);
        else
            nodes_tree_view->showColumn(column);
    }
}

// Finds the worker behind the current row. The row holds a snapshot, so its instance id is looked
// up in the manager again and commands act on the manager's own worker. Callers must be ready for
// null.
CloudNodePtr FleetTab::_get_selected_node() const {
    const CloudRegionPtr region = selected_region();
    if (!region)
        return nullptr;
    // The current index is used, not the selection, so commands act on a single row.
    const QModelIndex index = nodes_tree_view->currentIndex();
    const TreeNode* node = OutlineModel::get_node(index);
    if (!node || !node->ref)
        return nullptr;
    // The tree node refers to a general element; the cast makes sure it is a worker row before its
    // id is read.
    const auto* element = dynamic_cast<const NodeElement*>(node->ref.get());
    if (!element)
        return nullptr;
    return cloud_fleet_mgr->find_node_by_instance_id(element->instance_id, region);
}

// --- actions ---

void FleetTab::_create_actions() {
    // The parent menu that the commands below name through menu_parent_name.
    create_action(CLOUD_MENU, {.text = QStringLiteral("Cloud"),
                               .icon = icons().cloud_icon(),
                               .location = TabActionLocation::MAIN_MENU});
    // A table row ties a command's texts and icon to its handler, so a new command needs one more
    // entry and a method without arguments.
    struct Row {
        TabCommand name;
        const char* text;
        QIcon icon;
        const char* tooltip;
        void (FleetTab::*handler)();
    };
    const IconStore& i = icons();
    const Row rows[] = {
        {RELOAD, "Reload", i.reload_icon(), "Reload Workers", &FleetTab::_on_reload},
        {LAUNCH, "Start New", i.launch_icon(), "Start a new Worker", &FleetTab::on_launch},
        {RESET, "Reset", i.reset_icon(),
         "Reset the Quorvan AI Service on selected Worker (faster than reboot)",
         &FleetTab::_on_reset},
        {TERMINATE, "Terminate", i.terminate_icon(), "Terminate the selected Worker",
         &FleetTab::_on_terminate},
        {JUPYTER_LAB, "Jupyter Lab", i.jupyter_icon(), "Jupyter Lab Notebook \nConsumes ~100MB RAM",
         &FleetTab::_on_notebook},
        {VSCODE, "Visual Studio Code", i.vscode_icon(),
         "Visual Studio Code Platform. \nConsumes ~400MB RAM", &FleetTab::_on_vscode},
        {STREAMLIT, "GenAI App", i.streamlit_icon(),
         "View the GenAI App you are building. \nConsumes ~200MB RAM", &FleetTab::_on_streamlit},
        {PLOT, "Plot", i.plot_icon(), "Start and connect to the Plot Service.\nConsumes ~100MB RAM",
         &FleetTab::_on_plot},
        {SPARKUI, "Spark UI", i.spark_square_icon(), "Connect to Spark UI.\nConsumes ~50MB RAM",
         &FleetTab::_on_sparkui},
        {DASKUI, "Dask UI", i.dask_icon(), "Connect to DASK UI.\nConsumes ~50MB RAM",
         &FleetTab::_on_daskui},
        {MLFLOW, "MLflow", i.mlflow_icon(),
         "Start and connect MLflow Web Server on Worker\nConsumes ~200MB RAM",
         &FleetTab::_on_mlflow},
        {SSH, "Terminal", i.ssh_icon(), "Open SSH terminal", &FleetTab::_on_ssh},
        {NODE_LOG, "Worker Log", i.node_log_icon(), "Display Worker logs", &FleetTab::_on_node_log},
    };
    // Handlers are wrapped by command(), so an exception thrown in one does not pass through Qt's
    // event loop.
    for (const Row& row : rows)
        create_action(row.name, {.text = QString::fromUtf8(row.text),
                                 .icon = row.icon,
                                 .on_action = command(this, row.handler),
                                 .tooltip = QString::fromUtf8(row.tooltip),
                                 .menu_parent_name = CLOUD_MENU});
}

void FleetTab::on_reset_toolbar_actions(bool checked) {
    // The base reset: a drill-down another tab left open must not hide the main toolbar here.
    Tab::on_reset_toolbar_actions(checked);
}

// These commands work on a document's content, which a list of workers does not have.
QStringList FleetTab::get_main_frame_actions_to_hide() const {
    return {QStringLiteral("copy"),         QStringLiteral("save"),   QStringLiteral("save_as"),
            QStringLiteral("save_toolbar"), QStringLiteral("rename"), QStringLiteral("export_data"),
            QStringLiteral("apply_steps")};
}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
FleetTab::get_tab_name_right_click_actions() {
    // Offers reload and launch on the tab's name, since neither needs a selected worker. An action
    // without a popup version is skipped, so no null pointer gets into the list.
    QList<QAction*> actions;
    for (const auto& action : tab_action_list)
        if ((action->command == RELOAD || action->command == LAUNCH) && action->popup_action)
            actions.append(action->popup_action);
    return {std::nullopt, actions};
}

// --- commands ---

void FleetTab::on_launch() {
    // Comes before the region check, so a refusal here ends the command without asking for a
    // region.
    if (!cloud_fleet_mgr->verify_wn_is_active())
        return;
    const CloudRegionPtr region = selected_region();
    if (!region) {
        alert_box->information(QStringLiteral("Please select a Quorvan AI Region first"));
        // Both the combo and its label are highlighted to show where the missing choice is made.
        highlight_widget(cloud_region_combo);
        highlight_widget(region_label);
        return;
    }
    cloud_fleet_mgr->launch_with_dialog(region);
}

// Shows what the manager already knows at once, then asks for a new list in the background. The
// answer comes back through the workers-changed event, which redraws the tree. Without a region
// nothing is requested.
void FleetTab::_on_reload() {
    refresh_node_views();
    if (const CloudRegionPtr region = selected_region())
        cloud_fleet_mgr->refresh_nodes_async(region);
}

// Only a selection is required here. A worker that is not ready can also be passed on for
// termination.
void FleetTab::_on_terminate() {
    const CloudNodePtr node = _get_selected_node();
    if (!node) {
        alert_box->information(
            QStringLiteral("Worker is not selected, please select a Worker to terminate."));
        return;
    }
    cloud_fleet_mgr->terminate_node(node);
}

// As with terminating, readiness is not checked here, so a worker whose service does not respond
// can still be reset.
void FleetTab::_on_reset() {
    const CloudNodePtr node = _get_selected_node();
    if (!node) {
        alert_box->information(
            QStringLiteral("Worker is not selected, please select a Worker to reset"));
        return;
    }
    cloud_fleet_mgr->reset_node(node);
}

void FleetTab::_on_node_log() {
    // Checked before the selection, because one log is read at a time and a second request would
    // be turned down for whichever worker is chosen.
    if (cloud_fleet_mgr->loading_node_logs) {
        alert_box->error(
            QStringLiteral("View log is busy.\nAlready working on reading Worker logs.."));
        return;
    }
    const CloudNodePtr node = _get_selected_node();
    if (!node) {
        alert_box->information(
            QStringLiteral("Worker is not selected, please select a Worker to view its log."));
        return;
    }
    // Tested apart from the missing selection, so the user learns that the choice was made but the
    // worker cannot give its log yet.
    if (!node->ready()) {
        alert_box->error(QStringLiteral("Worker is not ready.\nPlease select a Worker which is in "
                                        "ready state to view its logs."),
                         {.user_error = true});
        return;
    }
    cloud_fleet_mgr->get_node_logs(node);
}

// Asks for a selected worker but not for a ready one, unlike the services opened through
// open_service.
void FleetTab::_on_ssh() {
    const CloudNodePtr node = _get_selected_node();
    if (!node) {
        alert_box->information(QStringLiteral("Please select a Worker to use ssh connection."));
        return;
    }
    cloud_fleet_mgr->ssh_node(node);
}

// Shared path of the web service commands. The caller passes the manager method to run and the
// text to show otherwise, so a new service needs just a short handler.
void FleetTab::open_service(void (CloudAppManager::*link)(const CloudNodePtr&),
                            const QString& refusal) {
    const CloudNodePtr node = _get_selected_node();
    // A worker that is not ready is treated like no selection: both end in the same refusal text,
    // so that text has to make sense for either case.
    if (node && node->ready()) {
        (cloud_fleet_mgr->*link)(node);
        return;
    }
    alert_box->information(refusal);
}

// This handler and the ones below differ only in the manager method and the refusal text; the
// checks on the worker are all in open_service.
void FleetTab::_on_notebook() {
    open_service(&CloudAppManager::notebook_node,
                 QStringLiteral("Please select a Worker to use Jupyter Lab"));
}

void FleetTab::_on_vscode() {
    open_service(&CloudAppManager::vscode_node,
                 QStringLiteral("Please select a Worker to use VS Code"));
}

void FleetTab::_on_streamlit() {
    open_service(&CloudAppManager::streamlit_node,
                 QStringLiteral("Please select a Worker to view GenAI App"));
}

void FleetTab::_on_plot() {
    open_service(&CloudAppManager::plot_node, QStringLiteral("Please select a Worker to use Plot"));
}

void FleetTab::_on_sparkui() {
    open_service(&CloudAppManager::sparkui_node,
                 QStringLiteral("Please select a Worker to use Spark UI"));
}

void FleetTab::_on_daskui() {
    open_service(&CloudAppManager::daskui_node,
                 QStringLiteral("Please select a Worker to use Dask UI"));
}

void FleetTab::_on_mlflow() {
    open_service(&CloudAppManager::mlflow_node,
                 QStringLiteral("Please select a Worker to use Mlflow"));
}

} // namespace quorvan
