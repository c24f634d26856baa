// SPDX-License-Identifier: GPL-3.0-or-later
// A saved S3 object-storage connection, browsed through a worker the user picks in the panel's
// header. Until a worker is picked the source has its panel and header only; each change of
// worker releases the old worker's client without waiting and rebuilds the tree, preview,
// sampling, selected-key and OK/Cancel controllers on a client of the new one.
#pragma once

#include "scout/scout_conn_base.h"
#include "scout/scout_nav_base.h"

#include "outline/outline_model_storage.h"

#include <QList>
#include <QMetaObject>

#include <memory>
#include <optional>

namespace Ui {
class Form_scout_s3_nav_widget;
}

namespace quorvancore {
class S3ConnConf;
}

namespace quorvan::scout {

class CloudTreeNavWidgetMgr;
class ScoutActionButtonsWidgetMgr;
class ScoutCloudPreviewWidgetMgr;
class ScoutSampleOptionsWidgetMgr;
class ScoutSelectedKeyWidgetMgr;
class ScoutTreeNavWidget;
class ScoutWorkerNodeMgr;

// The bucket pane: a centred "Loading..." label stands in the tree's place until the tree has
// bound a listed top level.
class ScoutS3ConnNavWidget : public ScoutConnNavBaseWidget {
    Q_OBJECT
public:
    ScoutS3ConnNavWidget(QWidget* parent, Explore2TaskPtr explore2_task,
                         ScoutWebsClientMgrPtr webs_client_mgr = {});
    ~ScoutS3ConnNavWidget() override;

    // Tree shown, label hidden; the pane itself stays as it is.
    void display() override;
    // Tree hidden, label shown; the pane itself stays as it is.
    void hide() override;
    void _on_load_completed();

    ScoutTreeNavWidget* tree_nav_widget = nullptr;

private:
    // Tests reach the form through it.
    friend struct ScoutS3ConnNavWidgetProbe;

    const std::unique_ptr<Ui::Form_scout_s3_nav_widget> ui;

    void _register_events();
};

// The S3 panel: the shared layout with the worker header and the bucket pane.
class ScoutS3ConnWidget : public ScoutConnBaseWidget {
    Q_OBJECT
public:
    ScoutS3ConnWidget(QWidget* parent, Explore2TaskPtr explore2_task,
                      ScoutWebsClientMgrPtr webs_client_mgr, DefinedConnectionPtr conn);

    ScoutS3ConnNavWidget* s3_navigation_widget() const;

protected:
    void create_navigation_widgets(QSplitter* parent) override;
};

class ScoutS3ConnMgr : public ScoutObjectStorageConnMgr {
public:
    // Throws AssertionError unless the connection's settings are an S3ConnConf. A worker given
    // here is kept, but the controllers are built only once the header picks a worker.
    ScoutS3ConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                   QWidget* conn_holder_widget, CloudNodePtr node = {});
    ~ScoutS3ConnMgr() override;

    void _create_managers();
    ScoutConnBaseWidget* create_conn_widget() override;
    // The selected-key box's text; none while it is blank.
    std::optional<QString> get_selected_key() const override;
    void refresh() override;
    void _register_events();
    void _un_register_events() override;
    void _on_worker_node_changed();
    void _update_conn_conf(const QString& key);
    QString _create_default_selected_path(const QVNDirectoryTreeElement& element) const;
    void _on_nav_element_selected(const QVNDirectoryTreeElementPtr& element);
    void _on_nav_element_double_clicked(const QVNDirectoryTreeElementPtr& element);
    static bool _preview_allowed_for(const QVNDirectoryTreeElement& element);
    void _on_preview_ready(bool has_df, const std::optional<QString>& key,
                           std::optional<qint64> sample_rows, std::optional<qint64> total_rows,
                           std::optional<qint64> total_size_in_bytes);
    void _make_selected_nav_element_visible_on_tree(const QString& key);
    void _on_ok();
    void _on_cancel();
    void on_display() override;
    // Nothing happens before a worker is picked.
    void on_new_folder() override;
    // Declines: objects are not deleted from the explorer.
    void on_nav_tree_item_delete_request() override;

    ScoutS3ConnWidget* s3_conn_widget() const;

    // The saved connection's own settings (conn_conf): chosen keys go here; each result
    // carries a copy of its own.
    const std::shared_ptr<quorvancore::S3ConnConf> s3_conn_conf;
    // What previews read, a copy of conn_conf taken once.
    const std::shared_ptr<quorvancore::S3ConnConf> preview_conn_conf;
    std::unique_ptr<ScoutWorkerNodeMgr> wn_mgr;
    std::unique_ptr<CloudTreeNavWidgetMgr> tree_nav_widget_mgr;
    std::unique_ptr<ScoutCloudPreviewWidgetMgr> preview_widget_mgr;
    std::unique_ptr<ScoutSampleOptionsWidgetMgr> sample_options_widget_mgr;
    std::unique_ptr<ScoutSelectedKeyWidgetMgr> selected_key_widget_mgr;
    std::unique_ptr<ScoutActionButtonsWidgetMgr> action_buttons_widget_mgr;

private:
    void drop_managers_();

    QMetaObject::Connection worker_changed_;
    QList<QMetaObject::Connection> connections_;
    // Set while a change of worker tears down the wiring, which keeps the header following
    // the region's workers.
    bool changing_worker_ = false;
};

} // namespace quorvan::scout
