// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_s3.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/notifier.h"
#include "platform/log_manager.h"
#include "scout/sample_options.h"
#include "scout/scout_common.h"
#include "scout/scout_preview.h"
#include "scout/scout_sample_options.h"
#include "scout/scout_tree_nav.h"
#include "scout/scout_worker_node.h"
#include "scout/ui_form_scout_s3_nav.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"
#include "sdk/sources/sampling.h"

#include <QLabel>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvan::scout {

namespace {

// The saved connection's own settings object.
std::shared_ptr<quorvancore::S3ConnConf> s3_settings(const DefinedConnectionPtr& conn) {
    // A null connection and settings of another type both leave `s3` null, so the single check
    // below covers the two cases.
    auto s3 =
        std::dynamic_pointer_cast<quorvancore::S3ConnConf>(conn ? conn->conn_conf() : nullptr);
    if (!s3)
        throw quorvancore::AssertionError(QStringLiteral("Expected conn_conf type S3ConnConf"));
    return s3;
}

// Formats an optional figure for the log line in _on_preview_ready: 250 gives "250" and a missing
// value gives "None", so an unknown size is not mistaken for zero.
QString or_none(const std::optional<qint64>& value) {
    return value ? QString::number(*value) : QStringLiteral("None");
}

// The suffix of a file name's last component, dot included, when that dot is neither its
// first nor its last character; else "".
QString name_suffix(const QString& file_name) {
    // lastIndexOf gives -1 for an absent separator, so a bare name has cut -1 and mid(0) keeps it
    // whole. For "data/v1.2/sales.tar.csv" cut is 9, the last component is "sales.tar.csv" and the
    // result is ".csv"; the dot in the folder name plays no part.
    const qsizetype cut =
        std::max(file_name.lastIndexOf(QLatin1Char('/')), file_name.lastIndexOf(QLatin1Char('\\')));
    const QString last = file_name.mid(cut + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // "README" (dot -1), ".env" (dot 0) and "report." (dot in the last place) all leave here with
    // an empty suffix.
    if (dot <= 0 || dot == last.size() - 1)
        return QString();
    return last.mid(dot);
}

} // namespace

// --- ScoutS3ConnNavWidget --------------------------------------------------------------------

ScoutS3ConnNavWidget::ScoutS3ConnNavWidget(QWidget* parent, Explore2TaskPtr explore2_task_,
                                           ScoutWebsClientMgrPtr webs_client_mgr_)
    : ScoutConnNavBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_)),
      ui(std::make_unique<Ui::Form_scout_s3_nav_widget>()) {
    // Must come first: it creates the layout and the loading label that the following lines use.
    ui->setupUi(this);
    tree_nav_widget = new ScoutTreeNavWidget(this);
    ui->scout_s3_nav_vl->addWidget(tree_nav_widget);
    // Starts in the loading state, with the label shown, until the tree first reports a completed
    // load.
    hide();
    _register_events();
}

// Defaulted here and not in the header, where the form class is only forward-declared: destroying
// the unique_ptr needs the complete type.
ScoutS3ConnNavWidget::~ScoutS3ConnNavWidget() = default;

// Made once for the life of the pane. drop_managers_ cuts only the tree's folder requests, so this
// connection still works after a change of worker.
void ScoutS3ConnNavWidget::_register_events() {
    tree_nav_widget->events->connect_load_completed(this, [this] { _on_load_completed(); });
}

void ScoutS3ConnNavWidget::hide() {
    tree_nav_widget->hide();
    ui->loading_label->setVisible(true);
}

void ScoutS3ConnNavWidget::display() {
    tree_nav_widget->display();
    ui->loading_label->setVisible(false);
}

// Ends the loading state that the constructor, refresh() or a change of worker began with hide().
void ScoutS3ConnNavWidget::_on_load_completed() {
    display();
}

// --- ScoutS3ConnWidget -----------------------------------------------------------------------

ScoutS3ConnWidget::ScoutS3ConnWidget(QWidget* parent, Explore2TaskPtr explore2_task_,
                                     ScoutWebsClientMgrPtr webs_client_mgr_,
                                     DefinedConnectionPtr conn_)
    : ScoutConnBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_),
                          std::move(conn_)) {}

void ScoutS3ConnWidget::create_navigation_widgets(QSplitter* parent) {
    navigation_widget = new ScoutS3ConnNavWidget(parent, explore2_task, webs_client_mgr);
}

// The static cast relies on create_navigation_widgets being the place where this class fills
// navigation_widget, with a ScoutS3ConnNavWidget. Any other pane put there would make the cast
// invalid.
ScoutS3ConnNavWidget* ScoutS3ConnWidget::s3_navigation_widget() const {
    return static_cast<ScoutS3ConnNavWidget*>(navigation_widget);
}

// --- ScoutS3ConnMgr --------------------------------------------------------------------------

ScoutS3ConnMgr::ScoutS3ConnMgr(DefinedConnectionPtr conn_, Explore2TaskPtr explore2_task,
                               QWidget* conn_holder_widget, CloudNodePtr node_)
    : ScoutObjectStorageConnMgr(conn_, std::move(explore2_task), conn_holder_widget,
                                std::move(node_)),
      s3_conn_conf(s3_settings(conn_)),
      preview_conn_conf(std::make_shared<quorvancore::S3ConnConf>(*s3_conn_conf)) {
    // Set in the body because an initializer list cannot name an inherited member.
    scout_tree_type = ScoutTree::DATA_CONNECTION;
}

ScoutS3ConnMgr::~ScoutS3ConnMgr() {
    drop_managers_();
}

// Null before create_conn_widget has run and after the panel is gone, since a null pointer stays
// null through the cast. Callers that can run at such a time have to test the result.
ScoutS3ConnWidget* ScoutS3ConnMgr::s3_conn_widget() const {
    return static_cast<ScoutS3ConnWidget*>(conn_widget.data());
}

ScoutConnBaseWidget* ScoutS3ConnMgr::create_conn_widget() {
    auto* panel = ScoutConnBaseWidget::create<ScoutS3ConnWidget>(
        conn_holder_widget.data(), explore2_task, webs_client_mgr, conn);
    // Stored before the header is wired, because _on_worker_node_changed returns early while
    // conn_widget is null and the first worker would then be ignored.
    conn_widget = panel;
    // Without the worker manager (no main window yet) there are no workers to offer.
    if (!CloudAppManagerFactory::find_singleton()) {
        logger.warning(QStringLiteral("No worker manager: the S3 source lists no Workers"));
        return panel;
    }
    // The header is wired here, once the panel exists: the first filling of its worker list
    // ends with the worker-changed signal, which must reach this source.
    wn_mgr = std::make_unique<ScoutWorkerNodeMgr>(panel->wn_widget, region, conn, explore2_task);
    // Kept apart from connections_, as this connection has to survive a change of worker while
    // those in the list are cut and made anew.
    worker_changed_ = panel->wn_widget->events->connect_worker_node_changed(
        panel, [this] { _on_worker_node_changed(); });
    // The worker-changed signal can arrive during this call, so the controllers may already be
    // built when the panel is returned.
    wn_mgr->initialize();
    return panel;
}

// Runs from the destructor and at the start of _create_managers. It also works before anything is
// built: the panel is tested and resetting an empty pointer does nothing.
void ScoutS3ConnMgr::drop_managers_() {
    // A dropped tree manager must not answer the tree's folder requests any more: only the
    // managers connect to that signal, so all its connections go.
    if (ScoutS3ConnWidget* panel = s3_conn_widget())
        QObject::disconnect(panel->s3_navigation_widget()->tree_nav_widget->events.get(),
                            &ScoutTreeNavWidgetEvents::_on_load_elements, nullptr, nullptr);
    // Their thread managers detach the callbacks of jobs still running.
    tree_nav_widget_mgr.reset();
    preview_widget_mgr.reset();
    sample_options_widget_mgr.reset();
    selected_key_widget_mgr.reset();
    action_buttons_widget_mgr.reset();
}

// Needs an existing panel and a webs_client_mgr that already belongs to the current worker. The
// old managers are dropped before the new tree manager is made: the other way round, the blanket
// disconnect in drop_managers_ would also cut the new manager's folder requests.
void ScoutS3ConnMgr::_create_managers() {
    ScoutS3ConnWidget* panel = s3_conn_widget();
    drop_managers_();
    tree_nav_widget_mgr = TreeNavWidgetMgr::make<CloudTreeNavWidgetMgr>(
        s3_conn_conf, panel->s3_navigation_widget()->tree_nav_widget, webs_client_mgr);
    preview_widget_mgr =
        std::make_unique<ScoutCloudPreviewWidgetMgr>(panel->preview_widget, webs_client_mgr);
    sample_options_widget_mgr =
        std::make_unique<ScoutSampleOptionsWidgetMgr>(panel->sample_options_widget);
    selected_key_widget_mgr =
        std::make_unique<ScoutSelectedKeyWidgetMgr>(panel->selected_key_widget, explore2_task);
    action_buttons_widget_mgr =
        std::make_unique<ScoutActionButtonsWidgetMgr>(panel->action_buttons_widget, explore2_task);
}

// Before a worker is picked there is no box to read, and the result is then an optional that holds
// an empty string, not nullopt.
std::optional<QString> ScoutS3ConnMgr::get_selected_key() const {
    // The box's text as typed; an empty box is the empty key (the bucket's top), not none.
    return selected_key_widget_mgr ? selected_key_widget_mgr->selected_key() : QString();
}

// Lists the tree again and returns the rest of the panel to its state without a selection. Each
// controller is tested because none exists until a worker has been picked.
void ScoutS3ConnMgr::refresh() {
    logger.debug(QStringLiteral("Refresh Started for ScoutS3ConnMgr"));
    ScoutS3ConnWidget* panel = s3_conn_widget();
    // wn_mgr itself is null when create_conn_widget found no worker manager; that case shows the
    // loading label just as a header without a worker does.
    if (!wn_mgr || !wn_mgr->get_current_node()) {
        if (panel)
            panel->s3_navigation_widget()->hide();
    } else if (tree_nav_widget_mgr) {
        tree_nav_widget_mgr->refresh();
    }
    if (preview_widget_mgr)
        preview_widget_mgr->hide();
    if (sample_options_widget_mgr)
        sample_options_widget_mgr->hide();
    // Without a selection the key box and the buttons show only for a task that writes. Selecting
    // an element shows them in either mode.
    const bool can_write = explore2_task->can_write();
    if (selected_key_widget_mgr) {
        if (can_write)
            selected_key_widget_mgr->show();
        else
            selected_key_widget_mgr->hide();
    }
    if (action_buttons_widget_mgr) {
        if (can_write)
            action_buttons_widget_mgr->show();
        else
            action_buttons_widget_mgr->hide();
    }
    logger.debug(QStringLiteral("Refresh Finished for ScoutS3ConnMgr"));
}

// Wires the panel to the current set of controllers, so it has to follow _create_managers: the
// preview signal belongs to the preview manager, which is replaced with each worker.
void ScoutS3ConnMgr::_register_events() {
    ScoutS3ConnWidget* panel = s3_conn_widget();
    if (!panel)
        return;
    // Reconnects the header only when _un_register_events has dropped it. After a change of worker
    // the old connection is still held, and a second one would run the handler twice for each
    // signal.
    if (!worker_changed_ && wn_mgr)
        worker_changed_ = panel->wn_widget->events->connect_worker_node_changed(
            panel, [this] { _on_worker_node_changed(); });
    ScoutTreeNavWidgetEvents* tree = panel->s3_navigation_widget()->tree_nav_widget->events.get();
    // Each connection is collected so that _un_register_events can cut exactly these. The panel is
    // the receiver, so they also end when it is destroyed.
    connections_ << tree->connect_nav_element_selected(
        panel, [this](const QVNDirectoryTreeElementPtr& e) { _on_nav_element_selected(e); });
    connections_ << tree->connect_nav_element_double_clicked(
        panel, [this](const QVNDirectoryTreeElementPtr& e) { _on_nav_element_double_clicked(e); });
    ScoutActionButtonsWidgetEvents* buttons = panel->action_buttons_widget->events;
    connections_ << buttons->connect_ok(panel, [this] { _on_ok(); });
    connections_ << buttons->connect_cancel(panel, [this] { _on_cancel(); });
    if (preview_widget_mgr)
        connections_ << preview_widget_mgr->events->connect_preview_ready(
            panel, [this](bool has_df, std::optional<QString> key, std::optional<qint64> s,
                          std::optional<qint64> t,
                          std::optional<qint64> z) { _on_preview_ready(has_df, key, s, t, z); });
}

void ScoutS3ConnMgr::_un_register_events() {
    // Qt's disconnection is safe from the removal job's thread.
    if (!changing_worker_) {
        if (conn_widget && conn_widget->wn_widget)
            conn_widget->wn_widget->events->disconnect_worker_node_changed(worker_changed_);
        worker_changed_ = {};
    }
    Q_ASSERT(!conn_widget || conn_widget->navigation_widget);
    for (const QMetaObject::Connection& c : std::as_const(connections_))
        QObject::disconnect(c);
    // Emptied so that the next _register_events starts a new list and does not pile up dead
    // connections with each worker.
    connections_.clear();
    // At a change of worker the header keeps following the region's workers.
    if (wn_mgr && !changing_worker_)
        wn_mgr->un_register_events();
}

// Replaces everything bound to the old worker: tear down, store the new worker, make its client,
// build the controllers, then wire them. Each step uses the result of the one before it. A header
// without a worker leaves the present controllers in place.
void ScoutS3ConnMgr::_on_worker_node_changed() {
    const CloudNodePtr picked = wn_mgr ? wn_mgr->get_current_node() : nullptr;
    if (!picked || !conn_widget)
        return;
    // A worker given at construction has no controllers yet: picking it builds them.
    if (node && node->uuid() == picked->uuid() && tree_nav_widget_mgr)
        return;
    changing_worker_ = true;
    try {
        delete_async();
    } catch (...) {
        // Cleared on failure too. Left set, it would make a later full teardown keep the header's
        // connection and the worker manager's events.
        changing_worker_ = false;
        throw;
    }
    changing_worker_ = false;
    // The loading label covers the pane until the new worker's tree reports its first completed
    // load.
    s3_conn_widget()->s3_navigation_widget()->hide();
    node = picked;
    webs_client_mgr = std::make_shared<ScoutWebsClientMgr>(node);
    _create_managers();
    _register_events();
    if (preview_widget_mgr)
        preview_widget_mgr->disable();
    // The sampling summary was just built anew and knows no worker yet; it needs this one for its
    // rule on distributed workers.
    if (sample_options_widget_mgr)
        sample_options_widget_mgr->update_node(node);
}

// Keeps the settings for loading and those for previews on the same key. The list is replaced, not
// extended, so it holds exactly one entry, even for an empty key.
void ScoutS3ConnMgr::_update_conn_conf(const QString& key) {
    s3_conn_conf->s3_keys = QStringList{key};
    preview_conn_conf->s3_keys = QStringList{key};
}

QString
ScoutS3ConnMgr::_create_default_selected_path(const QVNDirectoryTreeElement& element) const {
    // With the default name "model.pkl", the folder "reports/" proposes "reports/model.pkl" and
    // the object "reports/old" proposes "reports/old.pkl". Without a default name the element's
    // own key is proposed.
    const QString name = explore2_task->default_file_name.value_or(QString());
    if (name.isEmpty())
        return element.key;
    // The name follows the folder's key as it stands.
    if (element.is_folder)
        return element.key + name;
    return element.key + name_suffix(name);
}

// Points both settings at the element, fills the key box, and shows sampling and preview as if a
// preview will follow. The branches below take back whatever does not apply.
void ScoutS3ConnMgr::_on_nav_element_selected(const QVNDirectoryTreeElementPtr& element) {
    if (!element || !selected_key_widget_mgr)
        return;
    _update_conn_conf(element->key);
    selected_key_widget_mgr->show(_create_default_selected_path(*element));
    action_buttons_widget_mgr->show();
    sample_options_widget_mgr->show_default();
    // The loading state goes up before the preview is started, so that it cannot cover a result.
    preview_widget_mgr->display_as_loading();
    if (_preview_allowed_for(*element)) {
        // When no preview is started, the default sampling shown a few lines above is hidden
        // again.
        if (!preview_widget_mgr->start_preview(preview_conn_conf, element->key))
            sample_options_widget_mgr->hide();
    } else {
        preview_widget_mgr->hide();
        sample_options_widget_mgr->hide();
    }
    _make_selected_nav_element_visible_on_tree(element->key);
}

// An element with something below it qualifies whatever its name is. Otherwise the key's ending
// decides, and case counts: "a/sales.csv" passes, "a/sales.CSV" and "a/notes.txt" do not.
bool ScoutS3ConnMgr::_preview_allowed_for(const QVNDirectoryTreeElement& element) {
    if (element.has_sub_element())
        return true;
    for (const char* ending : {".csv", ".xlsx", ".parquet", ".part"})
        if (element.key.endsWith(QLatin1String(ending)))
            return true;
    return false;
}

void ScoutS3ConnMgr::_on_preview_ready(bool has_df, const std::optional<QString>& key,
                                       std::optional<qint64> sample_rows,
                                       std::optional<qint64> total_rows,
                                       std::optional<qint64> total_size_in_bytes) {
    logger.debug(QStringLiteral("Worker _on_review_ready - has_df : ") +
                 (has_df ? QStringLiteral("True") : QStringLiteral("False")) +
                 QStringLiteral(" - sample_rows: ") + or_none(sample_rows) +
                 QStringLiteral(" - total_rows : ") + or_none(total_rows) +
                 QStringLiteral(" - total_size_in_bytes: ") + or_none(total_size_in_bytes));
    // The controllers may have been dropped by the time a preview reports.
    if (!sample_options_widget_mgr)
        return;
    // Sampling matters only for a task that reads, so a task that writes hides the summary even
    // when the preview succeeded.
    if (has_df && !explore2_task->can_write()) {
        std::optional<double> size;
        if (total_size_in_bytes)
            size = double(*total_size_in_bytes);
        // The preview's rows are no sample size: the sizes stay those a load reads.
        sample_options_widget_mgr->show({}, std::nullopt, total_rows, size);
        tree_nav_widget_mgr->set_total_rows(key, total_rows);
    } else {
        sample_options_widget_mgr->hide();
    }
    if (key)
        _make_selected_nav_element_visible_on_tree(*key);
}

void ScoutS3ConnMgr::_make_selected_nav_element_visible_on_tree(const QString& key) {
    if (!conn_widget)
        return;
    // Owned by the panel, which goes with this manager: the scroll never outlives either.
    QTimer::singleShot(100, conn_widget.data(), [this, key] {
        // Tested when the timer fires, as a change of worker within the 100 ms can drop the tree
        // manager.
        if (tree_nav_widget_mgr)
            tree_nav_widget_mgr->tree_nav_widget->scroll_to_path(key);
    });
}

// Loads an object at once with default sampling, without the OK button. A folder is ignored here.
void ScoutS3ConnMgr::_on_nav_element_double_clicked(const QVNDirectoryTreeElementPtr& element) {
    if (!element || element->is_folder || !events)
        return;
    _update_conn_conf(element->key);
    auto options = std::make_shared<quorvancore::SampleOptions>();
    // The clone gives the result its own key list, so selecting another element later does not
    // alter it. The result is stored before the event, which passes on only this manager.
    explore2_result = std::make_shared<Explore2Result>(
        s3_conn_conf->clone(), region,
        Explore2ResultOptions{
            .node = node, .eng_conf = options->create_eng_conf(), .sample_options = options});
    events->on_connection_ok(this);
}

// The typed key is written to the settings before they are cloned, so that the result carries it.
// If the summary yields no options, the exception leaves the previous explore2_result in place,
// though the key has already changed.
void ScoutS3ConnMgr::_on_ok() {
    if (!selected_key_widget_mgr || !events)
        return;
    // The box as typed, which may name an object the tree does not show.
    _update_conn_conf(selected_key_widget_mgr->selected_key());
    const std::shared_ptr<quorvancore::SampleOptions> options =
        sample_options_widget_mgr->get_selected_sample_options();
    if (!options)
        throw quorvancore::SystemError(QStringLiteral("The sampling summary gave no options"));
    // The sampling goes into the result's copy alone, as a load prefers the settings' sampling
    // to a result's options: in the saved settings it would come back in a later double
    // click's result, meant to be default.
    explore2_result = std::make_shared<Explore2Result>(
        options->update_conn_conf(s3_conn_conf->clone()), region,
        Explore2ResultOptions{
            .node = node, .eng_conf = options->create_eng_conf(), .sample_options = options});
    events->on_connection_ok(this);
}

void ScoutS3ConnMgr::_on_cancel() {
    if (events)
        events->on_connection_cancel(this);
}

void ScoutS3ConnMgr::on_display() {
    show_panel_();
    if (wn_mgr)
        wn_mgr->on_display();
}

void ScoutS3ConnMgr::on_new_folder() {
    if (tree_nav_widget_mgr)
        tree_nav_widget_mgr->on_new_folder();
}

void ScoutS3ConnMgr::on_nav_tree_item_delete_request() {
    logger.warning(QStringLiteral("Can not delete for s3 connections."));
}

} // namespace quorvan::scout
