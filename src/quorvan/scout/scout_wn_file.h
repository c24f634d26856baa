// SPDX-License-Identifier: GPL-3.0-or-later
// A worker's file system as a source, fixed on its worker: the tree, previews and results run
// through the worker; other files open in the worker's notebook service, and scripts run there.
#pragma once

#include "scout/scout_local_file.h"

#include <memory>
#include <optional>

namespace Ui {
class Form_scout_worker_file_nav_widget;
}

namespace quorvan {
class AppStatus;
}

namespace quorvan::scout {

class ScoutWorkerNodeMgr;

// The worker-file navigation pane: the file tree alone.
class ScoutWnFileConnNavWidget : public ScoutConnNavBaseWidget {
    Q_OBJECT
public:
    ScoutWnFileConnNavWidget(QWidget* parent, Explore2TaskPtr explore2_task,
                             ScoutWebsClientMgrPtr webs_client_mgr = {});
    ~ScoutWnFileConnNavWidget() override;

    ScoutTreeNavWidget* tree_nav_widget = nullptr;

private:
    const std::unique_ptr<Ui::Form_scout_worker_file_nav_widget> ui;

    void _register_events() {}
};

// The worker-file panel: the shared layout with its worker header.
class ScoutWnFileConnWidget : public ScoutConnBaseWidget {
    Q_OBJECT
public:
    ScoutWnFileConnWidget(QWidget* parent, Explore2TaskPtr explore2_task,
                          ScoutWebsClientMgrPtr webs_client_mgr);

protected:
    void create_navigation_widgets(QSplitter* parent) override;
};

class ScoutWnFileConnMgr : public ScoutFileConnMgr {
public:
    // What the worker's home folder is called in its paths, with the closing "/".
    static inline const QString WORKER_HOME_PREFIX = QStringLiteral("/home/ubuntu/");

    // Throws SystemError "Worker File Connection requires node." without a worker, and
    // AssertionError unless the connection's settings are a WorkerFileConnConf.
    ScoutWnFileConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                       QWidget* conn_holder_widget, CloudNodePtr node = {});
    ~ScoutWnFileConnMgr() override;

    ScoutConnBaseWidget* create_conn_widget() override;
    void _un_register_events() override;

    QString _create_default_selected_path(const QVNDirectoryTreeElement& element) const;
    static QString default_path_for_(const QVNDirectoryTreeElement& element,
                                     const std::optional<QString>& default_file_name);
    void _on_nav_element_selected(const QVNDirectoryTreeElementPtr& element) override;
    void _on_nav_element_double_clicked(const QVNDirectoryTreeElementPtr& element) override;
    // Any file; a folder once its children are known and it has some.
    static bool _preview_allowed_for(const QVNDirectoryTreeElement& element);
    void _on_ok() override;

    // Runs the selected ".sh", ".py" or ".command" file on the worker, as root only when the
    // user picks "Yes".
    void on_run_script() override;
    static bool is_script_path(const QString& path);

    // Whether a file opens in the notebook service rather than as a data source: it has an
    // extension and is no data file (".csv", ".parquet", ".xlsx", a worksheet file, in any
    // letter case) and no folder path.
    static bool _can_be_opened_with_notebook(const std::optional<QString>& path);
    // The notebook address of a file: "doc/tree/" and its path below the worker home (any
    // other path as it stands), each segment percent-encoded.
    static QString notebook_url_suffix(const QString& path);
    void _on_open_worker_file_with_notebook(const QString& path);

    AppStatus& app_status;
    std::unique_ptr<ScoutWorkerNodeMgr> wn_mgr;

protected:
    QString home_path_() const override;
    QString preview_log_prefix_() const override;
};

} // namespace quorvan::scout
