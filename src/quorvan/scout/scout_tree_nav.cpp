// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_tree_nav.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "scout/scout_conn_base.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/local_file.h"
#include "sdk/sources/local_file_meta_tree.h"

#include "scout/ui_form_scout_tree_view_nav.h"

#include <QDir>
#include <QHeaderView>
#include <QInputDialog>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvan::scout {

namespace {

// Gives null when the node behind the index is not a directory node, so callers test the result
// before using it.
QVNDirectoryTreeNode* directory_node(const QModelIndex& index) {
    return dynamic_cast<QVNDirectoryTreeNode*>(OutlineModel::get_node(index));
}

} // namespace

ScoutTreeNavWidget::ScoutTreeNavWidget(QWidget* parent)
    : QWidget(parent), logger(log_manager::get_logger(log_manager::Log::EXPLORE)),
      events(std::make_unique<ScoutTreeNavWidgetEvents>()),
      ui(std::make_unique<Ui::Form_scout_tree_view_nav_widget>()) {
    // The order is fixed: the form creates the layout that the tree view is added to, and the view
    // has to exist before its signals can be connected.
    ui->setupUi(this);
    _create_tree_view();
    _create_event_handlers();
}

// Defined here because destroying the form through its unique_ptr needs the complete form class,
// whose header this source includes.
ScoutTreeNavWidget::~ScoutTreeNavWidget() = default;

void ScoutTreeNavWidget::_create_tree_view() {
    navigate_tree_view = new QVNTreeView(this);
    // With auto scroll off the view does not move by itself when the current item changes;
    // scroll_to_path moves it on request.
    navigate_tree_view->setAutoScroll(false);
    navigate_tree_view->setObjectName(QStringLiteral("navigate_tree_view"));
    navigate_tree_view->header()->setVisible(true);
    ui->scout_tree_view_nav_widget_vl->addWidget(navigate_tree_view);
}

void ScoutTreeNavWidget::_create_event_handlers() {
    connect(navigate_tree_view, &QTreeView::clicked, this,
            &ScoutTreeNavWidget::_on_tree_view_item_click);
    // The signal is emitted for expand() calls as well as for clicks, so go_to_path loads a
    // folder's content through the same handler as the user does.
    connect(navigate_tree_view, &QTreeView::expanded, this,
            &ScoutTreeNavWidget::_on_tree_view_expand);
    connect(navigate_tree_view, &QTreeView::doubleClicked, this,
            &ScoutTreeNavWidget::_on_tree_view_item_double_click);
}

void ScoutTreeNavWidget::display() {
    setVisible(true);
}

void ScoutTreeNavWidget::hide() {
    setVisible(false);
}

// Null until the first bind_elements has set a model, so callers have to check it.
QVNDirectoryOutlineModel* ScoutTreeNavWidget::directory_model() const {
    return qobject_cast<QVNDirectoryOutlineModel*>(navigate_tree_view->QTreeView::model());
}

// The element is returned with shared ownership, so a caller can keep using it after a reload has
// replaced the model.
QVNDirectoryTreeElementPtr ScoutTreeNavWidget::selected_element() const {
    QVNDirectoryTreeNode* node = directory_node(navigate_tree_view->currentIndex());
    return node ? node->element_ptr() : nullptr;
}

// Null when nothing is selected, and also when the selected node has no directory node above it.
QVNDirectoryTreeElementPtr ScoutTreeNavWidget::selected_element_parent() const {
    QVNDirectoryTreeNode* node = directory_node(navigate_tree_view->currentIndex());
    auto* parent = node ? dynamic_cast<QVNDirectoryTreeNode*>(node->parent) : nullptr;
    return parent ? parent->element_ptr() : nullptr;
}

// Takes the prefix of the first top-level element as the root of the tree. Without a model or
// elements, or when that prefix is empty, the root is "/".
QString ScoutTreeNavWidget::root_path() const {
    const QVNDirectoryOutlineModel* model = directory_model();
    if (model && !model->root_elements.isEmpty() && model->root_elements.first() &&
        !model->root_elements.first()->prefix.isEmpty())
        return model->root_elements.first()->prefix;
    return QStringLiteral("/");
}

// Expands the node whose key is the path, and returns false when the model does not hold it.
// Expanding a folder that is not loaded yet requests its children through _on_tree_view_expand,
// which is how a caller can walk down one level at a time.
bool ScoutTreeNavWidget::go_to_path(const QString& path) {
    const QVNDirectoryOutlineModel* model = directory_model();
    const std::optional<QModelIndex> index = model ? model->find_by_key(path) : std::nullopt;
    if (!index)
        return false;
    navigate_tree_view->expand(*index);
    return true;
}

void ScoutTreeNavWidget::scroll_to_path(const QString& path) {
    const QVNDirectoryOutlineModel* model = directory_model();
    const std::optional<QModelIndex> index = model ? model->find_by_key(path) : std::nullopt;
    // A path that is not in the tree is ignored. EnsureVisible scrolls no further than needed to
    // show the item.
    if (index)
        navigate_tree_view->scrollTo(*index, QAbstractItemView::EnsureVisible);
}

void ScoutTreeNavWidget::set_total_rows(const QString& key, qint64 total_rows) {
    // An empty key names no item and is skipped quietly, while a missing model or node is logged
    // below.
    if (key.isEmpty())
        return;
    QVNDirectoryOutlineModel* model = directory_model();
    if (!model) {
        logger.error(QStringLiteral("model is not QVNDirectoryOutlineModel or is none"));
        return;
    }
    const std::optional<QModelIndex> index = model->find_by_key(key);
    QVNDirectoryTreeNode* node = index ? directory_node(*index) : nullptr;
    if (!node) {
        logger.error(QStringLiteral("model index for QVNDirectoryOutlineModel is none"));
        return;
    }
    // The count is written straight into the element, without the model taking part, so the model
    // is reset afterwards to make the view read it again.
    node->element().total_rows = total_rows;
    model->reset_data();
}

// Works in two ways. Without a parent uuid the elements become a whole new tree; with one they
// become the children of that folder, and the rest of the tree stays as it is.
void ScoutTreeNavWidget::bind_elements(const QList<QVNDirectoryTreeElementPtr>& elements,
                                       const std::optional<QString>& parent_element_uuid) {
    // An empty uuid counts as none, so either form asks for the whole tree.
    if (!parent_element_uuid || parent_element_uuid->isEmpty()) {
        // Fetched before setModel, since afterwards the view returns the new model. Only a model
        // parented to the view is released, so one owned elsewhere is left alone.
        QAbstractItemModel* old = navigate_tree_view->QTreeView::model();
        navigate_tree_view->setModel(new QVNDirectoryOutlineModel(navigate_tree_view, elements));
        // The view no longer refers to it; release it now instead of with the view.
        if (old && old->parent() == navigate_tree_view)
            old->deleteLater();
        _resize_columns_to_navigate_tree_view_contents();
        // Raised only when the whole tree was replaced, not when a single folder was filled.
        events->on_load_completed();
        return;
    }
    QVNDirectoryOutlineModel* model = directory_model();
    const std::optional<QModelIndex> index =
        model ? model->find_by_uuid(*parent_element_uuid) : std::nullopt;
    QVNDirectoryTreeNode* node = index ? directory_node(*index) : nullptr;
    if (!node) {
        // The folder went with a reload of the top level while its listing was read.
        logger.debug(QStringLiteral("dropped the listing of a folder no longer in the tree"));
        return;
    }
    // The element is updated together with the model, so a node rebuilt from it later has the same
    // children. An empty listing marks the folder as loaded too.
    QVNDirectoryTreeElement& folder = node->element();
    folder.sub_elements = elements;
    folder.children_loaded = true;
    model->refresh_children(*index, elements);
}

// Changes only what the tree shows; the stored item has to be deleted by the caller. A key that is
// not in the tree is ignored.
void ScoutTreeNavWidget::delete_element(const QString& key) {
    QVNDirectoryOutlineModel* model = directory_model();
    const std::optional<QModelIndex> index = model ? model->find_by_key(key) : std::nullopt;
    QVNDirectoryTreeNode* node = index ? directory_node(*index) : nullptr;
    if (!node)
        return;
    // The element leaves its folder's list too, so a later rebuild of that node does not bring
    // it back.
    const QVNDirectoryTreeElementPtr element = node->element_ptr();
    // A nested element sits in its folder's list and a top-level one in the model's root list, so
    // the parent node decides which list to clean.
    if (auto* parent = dynamic_cast<QVNDirectoryTreeNode*>(node->parent))
        parent->element().sub_elements.removeAll(element);
    else
        model->root_elements.removeAll(element);
    // Comes last, because node and its parent are read above and must not be touched once the node
    // has been removed. The index still fits, as only element lists have changed so far.
    model->delete_node(*index);
}

void ScoutTreeNavWidget::_on_tree_view_item_click(const QModelIndex& index) {
    QVNDirectoryTreeNode* node = directory_node(index);
    // An element without a key stands for nothing that could be opened, so clicking it selects
    // nothing.
    if (node && !node->element().key.isEmpty())
        _item_selected(node->element_ptr());
}

void ScoutTreeNavWidget::_on_tree_view_item_double_click(const QModelIndex& index) {
    QVNDirectoryTreeNode* node = directory_node(index);
    // Only files raise the event. Folders are left to the tree view, which by default expands them
    // on a double click.
    if (node && !node->element().key.isEmpty() && !node->element().is_folder)
        events->on_nav_element_double_clicked(node->element_ptr());
}

void ScoutTreeNavWidget::_on_tree_view_expand(const QModelIndex& index) {
    QVNDirectoryTreeNode* node = directory_node(index);
    // Only a folder that still lacks its children sends a request; opening a loaded one again just
    // shows what is there. The columns are fitted in both cases, because expanding can bring wider
    // rows into view.
    if (node && node->element().needs_load())
        _load_elements(node->element().key, node->element().uuid);
    _resize_columns_to_navigate_tree_view_contents();
}

void ScoutTreeNavWidget::_load_elements(const QString& prefix, const QString& element_uuid) {
    // The key says what to read and the uuid says where to put it. A uuid can be looked up again
    // when the listing arrives, while a model index would not survive a rebuild of the tree.
    events->on_load_elements(prefix, element_uuid);
}

void ScoutTreeNavWidget::_item_selected(const QVNDirectoryTreeElementPtr& element) {
    events->on_nav_element_selected(element);
}

void ScoutTreeNavWidget::_resize_columns_to_navigate_tree_view_contents() {
    for (int column : {QVNDirectoryOutlineModel::COLUMN_INDEX_NAME,
                       QVNDirectoryOutlineModel::COLUMN_INDEX_LAST_MODIFIED,
                       QVNDirectoryOutlineModel::COLUMN_INDEX_SIZE})
        navigate_tree_view->resizeColumnToContents(column);
}

// Returns the reason for a refusal, or none when the name passes. It checks the name typed in
// on_new_folder and, through is_direct_child_path, the last part of the finished path. Only the
// exact name ".." is refused, so "..a" passes, while "a/b" is stopped by its slash.
std::optional<QString> new_folder_name_refusal(const QString& name) {
    // "..", "/" and "\" could put the folder outside the chosen one.
    if (name == QLatin1String(".."))
        return QStringLiteral("\"..\" is not a folder name");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("A folder name cannot hold \"/\" or \"\\\"");
    return std::nullopt;
}

// Tells whether path is root_path plus one plain name. With root "data/", the path "data/new"
// leaves "new" and passes, while "data/a/b" leaves "a/b" and fails. The root has to be empty or
// end in a slash: otherwise "data" would also match the start of "database".
bool is_direct_child_path(const QString& path, const QString& root_path) {
    if ((!root_path.isEmpty() && !root_path.endsWith(QLatin1Char('/'))) ||
        !path.startsWith(root_path))
        return false;
    return !new_folder_name_refusal(path.mid(root_path.size()));
}

// Gives the part before the last slash, without the slash: "a/b/c.csv" gives "a/b", and "c.csv",
// which has none, gives an empty string.
QString folder_of_key(const QString& key) {
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : key.left(slash);
}

// Only stores its parts. Events are connected and the first listing is started by separate
// methods, so neither happens while a derived manager is still being built. The widget comes in as
// a plain pointer and is used by nearly every method, so it has to stay alive while the manager is
// at work.
TreeNavWidgetMgr::TreeNavWidgetMgr(ConnConfPtr conn_conf_, ScoutTreeNavWidget* tree_nav_widget_)
    : conn_conf(std::move(conn_conf_)), tree_nav_widget(tree_nav_widget_),
      logger(log_manager::get_logger(log_manager::Log::EXPLORE)),
      thread_manager(std::make_unique<ThreadManager>()),
      alert_box(std::make_unique<AlertBox>(tree_nav_widget_)) {}

TreeNavWidgetMgr::~TreeNavWidgetMgr() = default;

// Turns a listing into tree elements, calling itself for folders whose children came along. It
// sorts the caller's list in place, which is why it takes a reference that is not const.
QList<QVNDirectoryTreeElementPtr>
TreeNavWidgetMgr::_convert_to_tree_element_list(MetaList& worker_file_meta_list) const {
    // Puts folders first and, being stable, keeps the given order within each group: "b.txt",
    // "sub/", "a.txt" becomes "sub/", "b.txt", "a.txt".
    std::stable_sort(worker_file_meta_list.begin(), worker_file_meta_list.end(),
                     [](const auto& a, const auto& b) { return a->is_folder && !b->is_folder; });
    QList<QVNDirectoryTreeElementPtr> elements;
    elements.reserve(worker_file_meta_list.size());
    for (const auto& meta : worker_file_meta_list) {
        QList<QVNDirectoryTreeElementPtr> sub_elements;
        bool loaded = false;
        // A folder that was not read yet gets a dummy child. Without it the tree would show the
        // folder as empty, with nothing to expand, and its content would never be requested. A
        // loaded folder without content gets no child, so it does show as empty.
        if (meta->is_folder) {
            loaded = meta->children_loaded == quorvancore::StorageMetaChildrenLoadStatus::LOADED;
            if (loaded)
                sub_elements = _convert_to_tree_element_list(meta->children);
            else
                sub_elements.append(QVNDirectoryTreeElement::dummy_element());
        }
        elements.append(std::make_shared<QVNDirectoryTreeElement>(
            meta->name, meta->key, meta->prefix, meta->size, meta->is_folder, meta->last_modified,
            std::move(sub_elements), loaded));
    }
    return elements;
}

// The folder a new folder goes into when nothing is selected. CloudTreeNavWidgetMgr overrides it
// with the connection's default prefix.
QString TreeNavWidgetMgr::top_folder_() const {
    return tree_nav_widget->root_path();
}

void TreeNavWidgetMgr::on_new_folder() {
    QString folder = top_folder_();
    // Stays none when nothing is selected or the selected file has no folder element above it; the
    // reload after the creation then rebuilds the whole tree instead of one folder.
    std::optional<QString> root_element_uuid;
    if (const QVNDirectoryTreeElementPtr selected = tree_nav_widget->selected_element()) {
        // Selecting the folder "data/in" and selecting the file "data/in/a.csv" lead to the same
        // place: both give "data/in", which gets its slash below, and the name "x" makes
        // "data/in/x".
        if (selected->is_folder) {
            folder = selected->key;
            root_element_uuid = selected->uuid;
        } else {
            // A file's folder is reloaded under that folder's own element.
            folder = folder_of_key(selected->key);
            if (const QVNDirectoryTreeElementPtr parent =
                    tree_nav_widget->selected_element_parent())
                root_element_uuid = parent->uuid;
        }
    }
    // is_direct_child_path accepts only a root that is empty or ends in a slash. An empty folder
    // stays empty, so the new name does not start with a slash.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    bool ok = false;
    const QString name =
        QInputDialog::getText(tree_nav_widget, QStringLiteral("Create new folder"),
                              QStringLiteral("Create New Folder under : \n ") + folder,
                              QLineEdit::Normal, QStringLiteral("New_Folder"), &ok);
    // The flag tells a cancelled dialog from one accepted with whatever text it held.
    if (!ok)
        return;
    // Checked here to give the exact reason for the typed name. check_new_folder_path_ repeats the
    // test on the finished path, just before the folder is created.
    if (const std::optional<QString> refusal = new_folder_name_refusal(name)) {
        alert_box->warning(*refusal);
        return;
    }
    const QString full_path = folder + name;
    logger.debug(QStringLiteral("full_path: ") + full_path);
    _create_new_folder(full_path, folder, root_element_uuid);
}

// The last check before a folder is created, run by the local and the worker managers alike. On a
// refusal it logs the path, warns the user and returns false, and the caller then has to stop.
bool TreeNavWidgetMgr::check_new_folder_path_(const QString& path, const QString& root_path) {
    if (is_direct_child_path(path, root_path))
        return true;
    logger.warning(QStringLiteral("refused new folder ") + path + QStringLiteral(" under ") +
                   root_path);
    alert_box->warning(QStringLiteral("A new folder must be one name directly under ") + root_path);
    return false;
}

void TreeNavWidgetMgr::on_nav_tree_item_delete_request() {
    logger.debug(QStringLiteral("on_nav_tree_item_delete"));
    // Held as a shared pointer while the question is open, so its key stays valid even if a
    // listing that arrives meanwhile rebuilds the tree.
    const QVNDirectoryTreeElementPtr element = tree_nav_widget->selected_element();
    if (!element) {
        alert_box->information(QStringLiteral("Please select an item to delete"));
        return;
    }
    // Deleting a folder takes everything below it, so the question says so. The same is_folder
    // flag is later passed on to the deletion.
    const QString target = element->is_folder
                               ? QStringLiteral("all files and folders under:\n") + element->key
                               : element->key;
    const std::optional<QMessageBox::StandardButton> answer =
        alert_box->question(QStringLiteral("Are you sure to delete\n") + target,
                            {.title = QStringLiteral("Confirm delete"),
                             .buttons = AlertBox::Yes | AlertBox::No,
                             .default_button = AlertBox::Yes});
    // An empty optional does not equal Yes, so a question that ends without an answer deletes
    // nothing, just as No does.
    if (answer == AlertBox::Yes) {
        logger.debug(QStringLiteral("Yes Selected"));
        _on_delete_accepted(element->key, element->is_folder);
        return;
    }
    logger.debug(QStringLiteral("None Selected"));
}

void TreeNavWidgetMgr::set_total_rows(const std::optional<QString>& key,
                                      std::optional<qint64> total_rows) {
    // Both values may be missing, and the tree then keeps the count it has.
    if (!key || !total_rows)
        return;
    tree_nav_widget->set_total_rows(*key, *total_rows);
}

// Needs no worker and no job: the two members read and change the local disk directly on the
// calling thread, so each listing is complete when the call returns.
LocalFileTreeNavWidgetMgr::LocalFileTreeNavWidgetMgr(ConnConfPtr conn_conf_,
                                                     ScoutTreeNavWidget* tree_nav_widget_)
    : TreeNavWidgetMgr(std::move(conn_conf_), tree_nav_widget_),
      local_file(std::make_unique<quorvancore::LocalFile>()),
      local_file_meta_tree(std::make_unique<quorvancore::LocalFileMetaTree>(
          quorvancore::LocalFileMetaTreeOptions{.max_level = 0, .get_dates_in_utc = false})) {}

LocalFileTreeNavWidgetMgr::~LocalFileTreeNavWidgetMgr() = default;

void LocalFileTreeNavWidgetMgr::_register_widget_events() {
    // An expanded folder reaches the manager through this event, and the answer goes back to the
    // widget through bind_elements.
    tree_nav_widget->events->connect_load_elements(
        tree_nav_widget, [this](const QString& prefix, const QString& element_uuid) {
            _on_load_elements(prefix, element_uuid);
        });
}

void LocalFileTreeNavWidgetMgr::initialize() {
    // The top level has to be in the tree first, because the walk to the start folder looks its
    // paths up there.
    _load_tree_view_elements();
    _go_to_initial_path();
}

void LocalFileTreeNavWidgetMgr::_load_tree_view_elements(
    const QString& prefix, const std::optional<QString>& element_uuid) {
    // Kept in a named variable because the conversion sorts the list in place. Reading and binding
    // both finish before this returns, which the step by step walk in _go_to_initial_path depends
    // on.
    MetaList meta_list = local_file_meta_tree->get_tree(prefix);
    tree_nav_widget->bind_elements(_convert_to_tree_element_list(meta_list), element_uuid);
}

// Opens the home folder, then "quorvan", "samples" and "data" below it, as far as they exist. The
// steps cannot be joined into one, since a folder can be found only after expanding its parent has
// loaded it; the first one missing ends the walk.
void LocalFileTreeNavWidgetMgr::_go_to_initial_path() {
    const QString home = QDir::homePath();
    if (!_go_to_path(home))
        return;
    QString path = home + QLatin1Char('/') + QStringLiteral("quorvan");
    // Remembered before path grows, so the view scrolls to the "quorvan" folder even when the
    // folders below it were opened. If that folder is missing, the scroll does nothing.
    const QString scroll_target = path;
    if (_go_to_path(path)) {
        path += QStringLiteral("/samples");
        if (_go_to_path(path))
            _go_to_path(path + QStringLiteral("/data"));
    }
    if (!scroll_target.isEmpty())
        tree_nav_widget->scroll_to_path(scroll_target);
}

bool LocalFileTreeNavWidgetMgr::_go_to_path(const QString& path) {
    return tree_nav_widget->go_to_path(path);
}

void LocalFileTreeNavWidgetMgr::refresh() {
    // Without a uuid the tree gets a new model, so folders that were open are closed afterwards.
    _load_tree_view_elements();
}

void LocalFileTreeNavWidgetMgr::_on_load_elements(const QString& prefix,
                                                  const QString& element_uuid) {
    _load_tree_view_elements(prefix, element_uuid);
}

void LocalFileTreeNavWidgetMgr::_create_new_folder(
    const QString& path, const QString& root_path,
    const std::optional<QString>& root_element_uuid) {
    // Nothing touches the disk before the path has passed. Afterwards only the parent folder is
    // read again, or the whole tree when it has no uuid.
    if (!check_new_folder_path_(path, root_path))
        return;
    local_file->create_folder(path);
    _load_tree_view_elements(root_path, root_element_uuid);
}

void LocalFileTreeNavWidgetMgr::_on_delete_accepted(const QString& key, bool is_folder) {
    // The disk comes first: if the deletion throws, the tree still shows the item. On success the
    // item is taken out in place, so the other folders stay open.
    local_file->delete_keys({key}, is_folder);
    tree_nav_widget->delete_element(key);
    logger.info(QStringLiteral("Deleted file/folder: ") + key);
}

namespace {

// Sends one request on a one-shot client of the worker: `send` gets the client and returns the
// request's outcome, or none to keep the outcome of reaching the worker. Without a worker, or
// when it cannot be reached, `send` does not run.
template <class Send>
quorvancore::OPResult send_one_shot(const ScoutWebsClientMgrPtr& webs_client_mgr, Send&& send) {
    // A missing worker is reported as an error result instead of an exception, so the job ends
    // like any other failed one.
    if (!webs_client_mgr)
        return quorvancore::OPResult::error(QStringLiteral("No Worker is selected"));
    // The client lives only until this function returns, so send must not keep the reference it is
    // given.
    OneShotClient client(webs_client_mgr);
    if (!client.ready())
        return client.op_result;
    const std::optional<quorvancore::OPResult> sent = send(client.client());
    // An outcome returned by send replaces that of the connection; none leaves the connection's
    // outcome as the job's result.
    return sent.value_or(client.op_result);
}

// What a job sends is its own copy: a click rewrites the chosen key on this thread meanwhile.
ConnConfPtr job_copy(const ConnConfPtr& conf) {
    return conf ? conf->clone() : nullptr;
}

} // namespace

// The element uuid stays with the job so that the finish handler knows which folder the listing
// belongs to; several folders may be loading at once.
GetNavigateTreeViewElementsThread::GetNavigateTreeViewElementsThread(
    QObject* parent, ScoutWebsClientMgrPtr webs_client_mgr,
    std::shared_ptr<quorvancore::ConnConf> conn_conf, QString prefix_,
    std::optional<QString> element_uuid_, const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), prefix(std::move(prefix_)),
      element_uuid(std::move(element_uuid_)), webs_client_mgr_(std::move(webs_client_mgr)),
      conn_conf_(std::move(conn_conf)) {}

// Lets go of the shared objects and the answer but keeps prefix and element_uuid. response() is
// empty after this, so the answer has to be used before.
void GetNavigateTreeViewElementsThread::purge_payload() {
    webs_client_mgr_.reset();
    conn_conf_.reset();
    response_.reset();
}

void GetNavigateTreeViewElementsThread::_run() {
    // Returns none on purpose: the job's result tells only whether the worker was reached. The
    // worker's own verdict stays in the response and is checked by _on_api_get_tree_view_elements.
    set_op_result(send_one_shot(webs_client_mgr_, [this](const auto& client) {
        quorvancore::GetObjectStorageMetaRequest request;
        request.conn_conf = conn_conf_;
        request.prefix = prefix;
        request.max_size = 1000;
        request.starting_token = std::nullopt;
        // The request has no optional here, so a listing of the top level is sent with an empty
        // uuid. The job keeps its own optional, and that one is used for binding.
        request.element_uuid = element_uuid.value_or(QString());
        response_ = quorvancore::api_manager_glbl().get_response(client, request);
        return std::optional<quorvancore::OPResult>();
    }));
}

// root_path and root_element_uuid are not sent to the worker. They travel with the job so that the
// finish handler can reload the folder the new one was created in.
CloudCreateFolderThread::CloudCreateFolderThread(
    QObject* parent, std::shared_ptr<quorvancore::ConnConf> conn_conf, QString path_,
    QString root_path_, ScoutWebsClientMgrPtr webs_client_mgr,
    std::optional<QString> root_element_uuid_, const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), path(std::move(path_)),
      root_path(std::move(root_path_)), root_element_uuid(std::move(root_element_uuid_)),
      conn_conf_(std::move(conn_conf)), webs_client_mgr_(std::move(webs_client_mgr)) {}

// Only the shared objects are released; the path strings stay readable.
void CloudCreateFolderThread::purge_payload() {
    conn_conf_.reset();
    webs_client_mgr_.reset();
}

void CloudCreateFolderThread::_run() {
    set_op_result(send_one_shot(webs_client_mgr_, [this](const auto& client) {
        quorvancore::CreateFolderRequest request;
        request.full_path = path;
        request.conn_conf = conn_conf_;
        // Unlike the listing job, this one returns the worker's outcome, so success() means that
        // the folder was created and not merely that the worker answered.
        return std::optional(quorvancore::api_manager_glbl().get_op_result(client, request));
    }));
}

DeleteKeyThread::DeleteKeyThread(QObject* parent, std::shared_ptr<quorvancore::ConnConf> conn_conf,
                                 QString key_, bool delete_sub_keys_,
                                 ScoutWebsClientMgrPtr webs_client_mgr, const QString& success_msg,
                                 const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), key(std::move(key_)),
      delete_sub_keys(delete_sub_keys_), conn_conf_(std::move(conn_conf)),
      webs_client_mgr_(std::move(webs_client_mgr)) {}

void DeleteKeyThread::purge_payload() {
    conn_conf_.reset();
    webs_client_mgr_.reset();
}

void DeleteKeyThread::_run() {
    set_op_result(send_one_shot(webs_client_mgr_, [this](const auto& client) {
        quorvancore::DeleteKeysRequest request;
        // The request takes a list, but the job deletes a single key. For a folder delete_sub_keys
        // is set, which extends the deletion to the keys below it.
        request.keys = {key};
        request.delete_sub_keys = delete_sub_keys;
        request.conn_conf = conn_conf_;
        return std::optional(quorvancore::api_manager_glbl().get_op_result(client, request));
    }));
}

// The fleet manager is looked up and not created, so it can be null and is tested before use.
ApiBasedTreeNavWidgetMgr::ApiBasedTreeNavWidgetMgr(ConnConfPtr conn_conf_,
                                                   ScoutTreeNavWidget* tree_nav_widget_,
                                                   ScoutWebsClientMgrPtr webs_client_mgr_)
    : TreeNavWidgetMgr(std::move(conn_conf_), tree_nav_widget_),
      webs_client_mgr(std::move(webs_client_mgr_)), notifier(notifier_glbl()),
      cloud_fleet_mgr(CloudAppManagerFactory::find_singleton()) {}

ApiBasedTreeNavWidgetMgr::~ApiBasedTreeNavWidgetMgr() = default;

// Each method that starts a job asks this first, and without a worker it returns without a
// message. The client manager alone is not enough; it has to have a node as well.
bool ApiBasedTreeNavWidgetMgr::has_worker_() const {
    return webs_client_mgr && webs_client_mgr->node;
}

void ApiBasedTreeNavWidgetMgr::_register_widget_events() {
    tree_nav_widget->events->connect_load_elements(
        tree_nav_widget, [this](const QString& prefix, const QString& element_uuid) {
            _on_load_elements(prefix, element_uuid);
        });
}

void ApiBasedTreeNavWidgetMgr::start_() {
    // The first load and a refresh are the same request: no folder uuid, so the answer replaces
    // the whole tree.
    _start_get_tree_view_elements_thread();
}

void ApiBasedTreeNavWidgetMgr::refresh() {
    _start_get_tree_view_elements_thread();
}

void ApiBasedTreeNavWidgetMgr::_on_load_elements(const QString& prefix,
                                                 const QString& element_uuid) {
    _start_get_tree_view_elements_thread(prefix, element_uuid);
}

// Starts a job and returns at once. The tree stays as it is until _on_api_get_tree_view_elements
// receives the answer.
void ApiBasedTreeNavWidgetMgr::_start_get_tree_view_elements_thread(
    const QString& prefix_, const std::optional<QString>& element_uuid) {
    if (!has_worker_())
        return;
    QString prefix = prefix_;
    // A request for the top level starts at the connection's default prefix when it has one.
    // Expanding a folder passes that folder's key, which is left alone.
    if (prefix.isEmpty())
        prefix = get_default_prefix().value_or(QString());
    try {
        // The job gets a clone of the configuration, so later changes to conn_conf cannot reach a
        // request that is being sent.
        thread_manager->start(
            std::make_unique<GetNavigateTreeViewElementsThread>(
                tree_nav_widget, webs_client_mgr, job_copy(conn_conf), prefix, element_uuid),
            [this](GetNavigateTreeViewElementsThread& done) {
                _on_api_get_tree_view_elements(done);
            });
        notifier.show_status_bar(QStringLiteral("Reading files list from Worker"));
    } catch (const std::exception&) {
        // Covers only what is thrown on this thread while the job is built and started. A request
        // that fails later arrives through the finish handler.
        const QString msg =
            QStringLiteral("Exception occurred while getting object storage meta. prefix: ") +
            prefix + QStringLiteral(" element_uuid: ") +
            element_uuid.value_or(QStringLiteral("None"));
        logger.error(msg, {.exc_info = true});
        alert_box->error(msg, {.exc_info = true});
    }
}

// Binds the listing only when the worker answered, reported success and sent the expected type. In
// the other cases the tree keeps what it shows, so a failed refresh does not empty it.
void ApiBasedTreeNavWidgetMgr::_on_api_get_tree_view_elements(
    GetNavigateTreeViewElementsThread& thread) {
    // No answer: the job got no client to the worker and sent nothing.
    if (!thread.response())
        return;
    const quorvancore::OPResult result =
        thread.response()->op_result.value_or(quorvancore::OPResult());
    if (!result.success()) {
        logger.warning(QStringLiteral("get_tree_view_elements error ") +
                       result.msgs.join(QStringLiteral(", ")));
        notifier.show_status_bar(
            QStringLiteral("Could not read tree elements. Please check the app log for more info "
                           "if the problem persists."));
        return;
    }
    auto* meta = dynamic_cast<quorvancore::GetObjectStorageMetaResponse*>(thread.response().get());
    if (!meta) {
        logger.warning(QStringLiteral(
            "response is None or not isinstance(response, GetObjectStorageMetaResponse)"));
        return;
    }
    QList<QVNDirectoryTreeElementPtr> elements = _convert_to_tree_element_list(meta->meta_list);
    // The job's uuid says where the listing goes. If that folder has left the tree in the
    // meantime, bind_elements drops the listing.
    tree_nav_widget->bind_elements(elements, thread.element_uuid);
    // Uses the client manager held by the job, so the statistics are refreshed for the very worker
    // that gave this listing.
    if (cloud_fleet_mgr && thread.webs_client_mgr() && thread.webs_client_mgr()->node)
        cloud_fleet_mgr->refresh_node_system_stat(thread.webs_client_mgr()->node);
}

void ApiBasedTreeNavWidgetMgr::_create_new_folder(const QString& path, const QString& root_path,
                                                  const std::optional<QString>& root_element_uuid) {
    // Checked before a job is started, so a refused path is never sent to the worker.
    if (!check_new_folder_path_(path, root_path))
        return;
    _start_create_new_folder_thread(path, root_path, root_element_uuid);
}

void ApiBasedTreeNavWidgetMgr::_start_create_new_folder_thread(
    const QString& path, const QString& root_path,
    const std::optional<QString>& root_element_uuid) {
    if (!has_worker_())
        return;
    try {
        // The job carries root_path and the uuid along, because the selection may have changed by
        // the time it ends.
        thread_manager->start(
            std::make_unique<CloudCreateFolderThread>(tree_nav_widget, job_copy(conn_conf), path,
                                                      root_path, webs_client_mgr,
                                                      root_element_uuid),
            [this](CloudCreateFolderThread& done) { _create_new_folder_thread_finished(done); });
    } catch (const std::exception&) {
        const QString msg =
            QStringLiteral("Exception occurred while creating new folder : ") + path;
        logger.error(msg, {.exc_info = true});
        alert_box->error(msg, {.exc_info = true});
    }
}

void ApiBasedTreeNavWidgetMgr::_create_new_folder_thread_finished(CloudCreateFolderThread& thread) {
    // Only the parent folder is listed again: after creating "data/x" that is "data/", bound under
    // its own uuid. After a failure nothing is reloaded; the status bar gets a short text and the
    // log the details.
    if (thread.success()) {
        _start_get_tree_view_elements_thread(thread.root_path, thread.root_element_uuid);
        return;
    }
    notifier.show_status_bar(
        QStringLiteral("Could not create new folder. Please view application logs for more info"));
    logger.error(QStringLiteral("Error creating folder: ") + thread.op_result().msg +
                 QLatin1Char('\n') + thread.op_result().details);
}

void ApiBasedTreeNavWidgetMgr::_on_delete_accepted(const QString& key, bool is_folder) {
    // Asked after the user has confirmed; if it says no, no job is started and the item stays.
    if (_delete_key_allowed())
        _start_delete_key_thread(key, is_folder);
}

void ApiBasedTreeNavWidgetMgr::_start_delete_key_thread(const QString& key, bool is_folder) {
    if (!has_worker_())
        return;
    try {
        // is_folder becomes the job's delete_sub_keys, so deleting a folder covers its content and
        // deleting a file only its own key.
        thread_manager->start(std::make_unique<DeleteKeyThread>(tree_nav_widget,
                                                                job_copy(conn_conf), key, is_folder,
                                                                webs_client_mgr),
                              [this](DeleteKeyThread& done) { _delete_key_thread_finished(done); });
    } catch (const std::exception&) {
        const QString msg = QStringLiteral("Exception occurred deleting key : ") + key;
        logger.error(msg, {.exc_info = true});
        alert_box->error(msg, {.exc_info = true});
    }
}

void ApiBasedTreeNavWidgetMgr::_delete_key_thread_finished(DeleteKeyThread& thread) {
    if (thread.success()) {
        // The whole tree is read again from the worker, unlike the local manager, which takes out
        // the one item. Folders that were open are closed by it.
        refresh();
        return;
    }
    notifier.notify_thread_result(
        &thread,
        {.intro_msg = QStringLiteral("Could not delete item. Please view logs for more info")});
}

QString CloudTreeNavWidgetMgr::top_folder_() const {
    // Falls back to an empty string, not to "/" as the base class does. With no prefix and nothing
    // selected, the name "x" therefore makes the key "x" without a leading slash.
    return get_default_prefix().value_or(QString());
}

std::optional<QString> CloudTreeNavWidgetMgr::get_default_prefix() const {
    // Only a bucket connection has a default prefix. For other kinds, or without a configuration,
    // the result is none and a listing of the top level is requested with an empty prefix.
    if (const auto* s3 = conn_conf ? conn_conf->as<quorvancore::S3ConnConf>() : nullptr)
        return s3->default_prefix;
    return std::nullopt;
}

} // namespace quorvan::scout
