// SPDX-License-Identifier: GPL-3.0-or-later
// The file tree of the file-like sources (local files, a worker's files, a bucket): a lazily
// expanded tree over the storage outline model. It reports clicks, double clicks and requests
// to list a folder, and looks elements up by key; a tree manager lists and fills it.
#pragma once

#include "foundation/event_hub_macros.h"
#include "foundation/qvn_thread.h"
#include "outline/outline_model_storage.h"

#include <QObject>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QModelIndex;

namespace Ui {
class Form_scout_tree_view_nav_widget;
}

namespace log_manager {
class Logger;
}

namespace quorvancore {
class ConnConf;
struct Response;
class LocalFile;
class LocalFileMetaTree;
struct ObjectStorageMeta;
} // namespace quorvancore

namespace quorvan {
class AlertBox;
class CloudAppManager;
class Notifier;
class ThreadManager;
} // namespace quorvan

namespace quorvan::scout {

class ScoutWebsClientMgr;
using ScoutWebsClientMgrPtr = std::shared_ptr<ScoutWebsClientMgr>;

#define QVN_SCOUT_TREE_NAV_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)                       \
    EVENT(load_elements, (const QString& prefix, const QString& element_uuid),                     \
          (prefix, element_uuid))                                                                  \
    EVENT(nav_element_selected, (const quorvan::QVNDirectoryTreeElementPtr& selected_element),     \
          (selected_element))                                                                      \
    EVENT(nav_element_double_clicked,                                                              \
          (const quorvan::QVNDirectoryTreeElementPtr& selected_element), (selected_element))       \
    EVENT(load_completed, (), ())

// A folder to list, the element chosen, and the end of a listing. Handlers run inside the
// emission.
class ScoutTreeNavWidgetEvents : public QObject {
    Q_OBJECT
public:
    using LoadHandler = std::function<void(const QString& prefix, const QString& element_uuid)>;
    using ElementHandler = std::function<void(const QVNDirectoryTreeElementPtr& element)>;
    using QObject::QObject;

    QVN_EVENTS_MEMBERS_DIRECT(QVN_SCOUT_TREE_NAV_EVENTS)

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(QVN_SCOUT_TREE_NAV_EVENTS)
};

// Only a mouse click reports an element; the keyboard moves the current item silently.
class ScoutTreeNavWidget : public QWidget {
    Q_OBJECT
public:
    explicit ScoutTreeNavWidget(QWidget* parent);
    ~ScoutTreeNavWidget() override;

    void display();
    void hide();
    // The element of the view's current item; null when there is none.
    QVNDirectoryTreeElementPtr selected_element() const;
    // The folder holding the current item's element; null at the top level or without one.
    QVNDirectoryTreeElementPtr selected_element_parent() const;
    // The prefix of the first top-level element, or "/".
    QString root_path() const;
    bool go_to_path(const QString& path);
    void scroll_to_path(const QString& path);
    void set_total_rows(const QString& key, qint64 total_rows);
    // No parent uuid (none or empty): the elements become the whole tree, the columns are fitted
    // and the load completes. Otherwise they become the children of that folder, silently; a
    // listing whose folder is gone (the tree was rebuilt while it was read) is dropped.
    void bind_elements(const QList<QVNDirectoryTreeElementPtr>& elements,
                       const std::optional<QString>& parent_element_uuid = std::nullopt);
    void delete_element(const QString& key);
    // The model on show; null before the first bind.
    QVNDirectoryOutlineModel* directory_model() const;

    log_manager::Logger& logger;
    QVNTreeView* navigate_tree_view = nullptr;
    const std::unique_ptr<ScoutTreeNavWidgetEvents> events;

private:
    void _on_tree_view_item_click(const QModelIndex& index);
    void _on_tree_view_item_double_click(const QModelIndex& index);
    void _on_tree_view_expand(const QModelIndex& index);
    void _load_elements(const QString& prefix, const QString& element_uuid);
    void _item_selected(const QVNDirectoryTreeElementPtr& element);
    void _resize_columns_to_navigate_tree_view_contents();
    void _create_tree_view();
    void _create_event_handlers();

    // The empty frame the view goes into.
    const std::unique_ptr<Ui::Form_scout_tree_view_nav_widget> ui;
};

// Why a typed folder name is refused: one that could leave the chosen folder; none otherwise.
std::optional<QString> new_folder_name_refusal(const QString& name);
// Whether `path` is at most one entry name directly under the folder `root_path` (which ends in
// "/", or is empty for a bucket's root).
bool is_direct_child_path(const QString& path, const QString& root_path);
// The folder part of a key: the text before its last "/", or "" when it has none.
QString folder_of_key(const QString& key);

// The controller of one file tree for one source. Kinds are made through make<Kind>(...), which
// connects the tree's load request and then starts the kind, once the kind is complete.
class TreeNavWidgetMgr {
public:
    using ConnConfPtr = std::shared_ptr<quorvancore::ConnConf>;
    using MetaList = QList<std::shared_ptr<quorvancore::ObjectStorageMeta>>;

    virtual ~TreeNavWidgetMgr();
    TreeNavWidgetMgr(const TreeNavWidgetMgr&) = delete;
    TreeNavWidgetMgr& operator=(const TreeNavWidgetMgr&) = delete;

    template <class Kind, class... Args> static std::unique_ptr<Kind> make(Args&&... args) {
        static_assert(std::is_base_of_v<TreeNavWidgetMgr, Kind>,
                      "tree managers derive from TreeNavWidgetMgr");
        std::unique_ptr<Kind> mgr(new Kind(std::forward<Args>(args)...));
        TreeNavWidgetMgr& made = *mgr;
        made._register_widget_events();
        made.start_();
        return mgr;
    }

    virtual std::optional<QString> get_default_prefix() const { return std::nullopt; }
    virtual void refresh() = 0;
    // Folders first; each group keeps the listing's order. Sorts `worker_file_meta_list` in
    // place, at every level it converts.
    QList<QVNDirectoryTreeElementPtr>
    _convert_to_tree_element_list(MetaList& worker_file_meta_list) const;
    void on_new_folder();
    virtual void _create_new_folder(const QString& path, const QString& root_path,
                                    const std::optional<QString>& root_element_uuid = {}) = 0;
    void on_nav_tree_item_delete_request();
    virtual void _on_delete_accepted(const QString& key, bool is_folder) = 0;
    void set_total_rows(const std::optional<QString>& key, std::optional<qint64> total_rows);

    const ConnConfPtr conn_conf;
    ScoutTreeNavWidget* const tree_nav_widget;
    log_manager::Logger& logger;
    const std::unique_ptr<ThreadManager> thread_manager;
    const std::unique_ptr<AlertBox> alert_box;

protected:
    TreeNavWidgetMgr(ConnConfPtr conn_conf, ScoutTreeNavWidget* tree_nav_widget);

    virtual void _register_widget_events() = 0;
    // The kind's first step once it is complete; the worker kinds list their top level here.
    virtual void start_() {}
    // Refuses a new folder that is not one name directly under its parent; true when allowed.
    bool check_new_folder_path_(const QString& path, const QString& root_path);
    // The folder a new folder goes into when nothing is selected.
    virtual QString top_folder_() const;
};

// The local file system, listed one level at a time on the GUI thread.
class LocalFileTreeNavWidgetMgr : public TreeNavWidgetMgr {
public:
    // Made through TreeNavWidgetMgr::make, which then registers and starts it.
    LocalFileTreeNavWidgetMgr(ConnConfPtr conn_conf, ScoutTreeNavWidget* tree_nav_widget);
    ~LocalFileTreeNavWidgetMgr() override;

    void initialize();
    void _load_tree_view_elements(const QString& prefix = QString(),
                                  const std::optional<QString>& element_uuid = {});
    void _go_to_initial_path();
    bool _go_to_path(const QString& path);
    void refresh() override;
    void _create_new_folder(const QString& path, const QString& root_path,
                            const std::optional<QString>& root_element_uuid = {}) override;
    void _on_delete_accepted(const QString& key, bool is_folder) override;

    const std::unique_ptr<quorvancore::LocalFile> local_file;
    const std::unique_ptr<quorvancore::LocalFileMetaTree> local_file_meta_tree;

protected:
    void _register_widget_events() override;
    void _on_load_elements(const QString& prefix, const QString& element_uuid);
};

// Reads the direct contents of one folder of a worker's files or a bucket, at most 1000
// entries in one request.
class GetNavigateTreeViewElementsThread : public QVNThread {
    Q_OBJECT
public:
    GetNavigateTreeViewElementsThread(QObject* parent, ScoutWebsClientMgrPtr webs_client_mgr,
                                      std::shared_ptr<quorvancore::ConnConf> conn_conf,
                                      QString prefix, std::optional<QString> element_uuid,
                                      const QString& success_msg = QString(),
                                      const QString& error_msg = QString());

    const ScoutWebsClientMgrPtr& webs_client_mgr() const { return webs_client_mgr_; }
    const std::shared_ptr<quorvancore::ConnConf>& conn_conf() const { return conn_conf_; }
    // None until the worker answered.
    const std::shared_ptr<quorvancore::Response>& response() const { return response_; }
    // The settings carry secrets and the answer a whole listing: a handled job keeps neither.
    void purge_payload() override;

    const QString prefix;
    const std::optional<QString> element_uuid;

protected:
    void _run() override;

private:
    ScoutWebsClientMgrPtr webs_client_mgr_;
    std::shared_ptr<quorvancore::ConnConf> conn_conf_;
    std::shared_ptr<quorvancore::Response> response_;
};

class CloudCreateFolderThread : public QVNThread {
    Q_OBJECT
public:
    CloudCreateFolderThread(QObject* parent, std::shared_ptr<quorvancore::ConnConf> conn_conf,
                            QString path, QString root_path, ScoutWebsClientMgrPtr webs_client_mgr,
                            std::optional<QString> root_element_uuid = {},
                            const QString& success_msg = QString(),
                            const QString& error_msg = QString());

    const std::shared_ptr<quorvancore::ConnConf>& conn_conf() const { return conn_conf_; }
    const ScoutWebsClientMgrPtr& webs_client_mgr() const { return webs_client_mgr_; }
    // The settings carry secrets: a handled job keeps none.
    void purge_payload() override;

    const QString path;
    const QString root_path;
    const std::optional<QString> root_element_uuid;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::ConnConf> conn_conf_;
    ScoutWebsClientMgrPtr webs_client_mgr_;
};

class DeleteKeyThread : public QVNThread {
    Q_OBJECT
public:
    DeleteKeyThread(QObject* parent, std::shared_ptr<quorvancore::ConnConf> conn_conf, QString key,
                    bool delete_sub_keys, ScoutWebsClientMgrPtr webs_client_mgr,
                    const QString& success_msg = QString(), const QString& error_msg = QString());

    const std::shared_ptr<quorvancore::ConnConf>& conn_conf() const { return conn_conf_; }
    const ScoutWebsClientMgrPtr& webs_client_mgr() const { return webs_client_mgr_; }
    // The settings carry secrets: a handled job keeps none.
    void purge_payload() override;

    const QString key;
    const bool delete_sub_keys;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::ConnConf> conn_conf_;
    ScoutWebsClientMgrPtr webs_client_mgr_;
};

// A tree whose listing, new folder and delete run on the source's worker, each as a job. Without
// a worker it stays empty and its commands do nothing.
class ApiBasedTreeNavWidgetMgr : public TreeNavWidgetMgr {
public:
    ~ApiBasedTreeNavWidgetMgr() override;

    virtual bool _delete_key_allowed() const { return true; }
    void refresh() override;
    void _start_get_tree_view_elements_thread(const QString& prefix = QString(),
                                              const std::optional<QString>& element_uuid = {});
    void _on_api_get_tree_view_elements(GetNavigateTreeViewElementsThread& thread);
    void _create_new_folder(const QString& path, const QString& root_path,
                            const std::optional<QString>& root_element_uuid = {}) override;
    void _start_create_new_folder_thread(const QString& path, const QString& root_path,
                                         const std::optional<QString>& root_element_uuid = {});
    void _create_new_folder_thread_finished(CloudCreateFolderThread& thread);
    void _on_delete_accepted(const QString& key, bool is_folder) override;
    void _start_delete_key_thread(const QString& key, bool is_folder);
    void _delete_key_thread_finished(DeleteKeyThread& thread);

    const ScoutWebsClientMgrPtr webs_client_mgr;
    Notifier& notifier;
    CloudAppManager* const cloud_fleet_mgr;

protected:
    ApiBasedTreeNavWidgetMgr(ConnConfPtr conn_conf, ScoutTreeNavWidget* tree_nav_widget,
                             ScoutWebsClientMgrPtr webs_client_mgr);

    void _register_widget_events() override;
    void start_() override;
    void _on_load_elements(const QString& prefix, const QString& element_uuid);

private:
    bool has_worker_() const;
};

// A worker's own file system; the top level is prefix "".
class WorkerNodeTreeNavWidgetMgr : public ApiBasedTreeNavWidgetMgr {
public:
    // Made through TreeNavWidgetMgr::make, which then registers and starts it.
    WorkerNodeTreeNavWidgetMgr(ConnConfPtr conn_conf, ScoutTreeNavWidget* tree_nav_widget,
                               ScoutWebsClientMgrPtr webs_client_mgr)
        : ApiBasedTreeNavWidgetMgr(std::move(conn_conf), tree_nav_widget,
                                   std::move(webs_client_mgr)) {}
};

// A bucket read through a worker: it opens at the connection's default prefix and deletes
// nothing.
class CloudTreeNavWidgetMgr : public ApiBasedTreeNavWidgetMgr {
public:
    // Made through TreeNavWidgetMgr::make, which then registers and starts it.
    CloudTreeNavWidgetMgr(ConnConfPtr conn_conf, ScoutTreeNavWidget* tree_nav_widget,
                          ScoutWebsClientMgrPtr webs_client_mgr)
        : ApiBasedTreeNavWidgetMgr(std::move(conn_conf), tree_nav_widget,
                                   std::move(webs_client_mgr)) {}

    bool _delete_key_allowed() const override { return false; }
    std::optional<QString> get_default_prefix() const override;

protected:
    // The prefix the top level lists: the bucket's root is the empty prefix, not "/".
    QString top_folder_() const override;
};

} // namespace quorvan::scout
