// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in local-files source: this computer's files, picked by path.
#pragma once

#include "scout/scout_conn_base.h"
#include "scout/scout_nav_base.h"

#include "outline/outline_model_storage.h"

class QVBoxLayout;

namespace quorvan::scout {

class LocalFileTreeNavWidgetMgr;
class ScoutTreeNavWidget;

// The local-files navigation pane: the file tree alone, with a small side margin.
class ScoutLocalFileConnNavWidget : public ScoutConnNavBaseWidget {
    Q_OBJECT
public:
    ScoutLocalFileConnNavWidget(QWidget* parent, Explore2TaskPtr explore2_task);

    QVBoxLayout* scout_local_file_nav_vl = nullptr;
    ScoutTreeNavWidget* tree_nav_widget = nullptr;

private:
    void _register_events() {}
};

// The local-files panel: the shared layout without a worker header, the file tree on top.
class ScoutLocalFileConnWidget : public ScoutConnBaseWidget {
    Q_OBJECT
public:
    ScoutLocalFileConnWidget(QWidget* parent, Explore2TaskPtr explore2_task);

protected:
    void create_widgets() override;
    void create_navigation_widgets(QSplitter* parent) override;
};

class ScoutLocalFileConnMgr : public ScoutObjectStorageConnMgr {
public:
    // Throws AssertionError unless the connection's settings are a LocalFileConnConf.
    ScoutLocalFileConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                          QWidget* conn_holder_widget, CloudNodePtr node = {});
    ~ScoutLocalFileConnMgr() override;

    ScoutConnBaseWidget* create_conn_widget() override;
    void on_display() override;
    void refresh() override;
    void _un_register_events() override {}
    std::optional<QString> get_selected_key() const override;
    void on_new_folder() override;
    void on_nav_tree_item_delete_request() override;
    void set_total_rows(const std::optional<QString>& key, std::optional<qint64> total_rows);

    void _on_nav_element_selected(const QVNDirectoryTreeElementPtr& element);
    void _on_nav_element_double_clicked(const QVNDirectoryTreeElementPtr& element);

    // Made with the panel; drives its file tree.
    std::unique_ptr<LocalFileTreeNavWidgetMgr> tree_nav_widget_mgr;
};

} // namespace quorvan::scout
