// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in local-files source: this computer's files in a lazily read tree, a preview, the
// proposed sampling and OK. Also the skeleton it shares with the worker-file source.
#pragma once

#include "scout/scout_conn_base.h"
#include "scout/scout_nav_base.h"

#include "outline/outline_model_storage.h"

#include <QList>
#include <QMetaObject>

#include <memory>
#include <optional>

namespace Ui {
class Form_scout_local_file_nav_widget;
}
namespace quorvancore {
class LocalFileConnConf;
}

namespace quorvan::scout {

class ScoutActionButtonsWidgetMgr;
class ScoutPreviewWidgetMgr;
class ScoutSampleOptionsWidgetMgr;
class ScoutSelectedKeyWidgetMgr;
class ScoutTreeNavWidget;
class TreeNavWidgetMgr;

// The suffix of a path's last component, dot included: from its last dot to the end, and empty
// when that component has no dot, only leading dots before it, or ends in the dot.
QString file_name_suffix(const QString& path);
// The default key a file source proposes for an element when the caller names a default file
// name: a folder's key joined with the name as paths join (a "/" between them unless the key
// ends in one); a file's key and the name's suffix; the element's own key without a name.
QString default_selected_key(const QString& key, bool is_folder,
                             const std::optional<QString>& default_file_name);

// The controller shared by the file sources: it keeps the side boxes in step with the selection,
// previews, proposes sampling and hands out results. Chosen keys go into the saved connection's
// own settings; every result carries a copy of its own.
class ScoutFileConnMgr : public ScoutObjectStorageConnMgr {
public:
    ~ScoutFileConnMgr() override;

    void refresh() override;
    void _un_register_events() override;
    void on_display() override;
    void on_new_folder() override;
    void on_nav_tree_item_delete_request() override;
    // The text of the selected-key box as typed; the source's home folder when it is empty.
    std::optional<QString> get_selected_key() const override;

    void _update_conn_conf(const QString& key);
    void _on_preview_ready(bool has_df, const std::optional<QString>& key,
                           std::optional<qint64> sample_rows, std::optional<qint64> total_rows,
                           std::optional<qint64> total_size_in_bytes);
    // Scrolls the tree to `key` 100 ms later; every call arms its own timer.
    void _make_selected_nav_element_visible_on_tree(const QString& key);
    void _on_cancel();

    // The configuration previews read, a copy of conn_conf; its path follows conn_conf's.
    ConnConfPtr preview_conn_conf;
    std::unique_ptr<TreeNavWidgetMgr> tree_nav_widget_mgr;
    std::unique_ptr<ScoutPreviewWidgetMgr> preview_widget_mgr;
    std::unique_ptr<ScoutSampleOptionsWidgetMgr> sample_options_widget_mgr;
    std::unique_ptr<ScoutSelectedKeyWidgetMgr> selected_key_widget_mgr;
    std::unique_ptr<ScoutActionButtonsWidgetMgr> action_buttons_widget_mgr;

protected:
    using ScoutObjectStorageConnMgr::ScoutObjectStorageConnMgr;

    // Makes the three side-box managers on `panel`; the kind makes its tree and preview
    // managers first.
    void create_side_widget_mgrs_(ScoutConnBaseWidget* panel);
    void _register_events(ScoutTreeNavWidget* tree);
    // Stores a result for `path` with these options and announces it. With `through_options`
    // the options also write their sampling into the result's configuration, never into the
    // saved connection's.
    void confirm_(const QString& path, const SampleOptionsPtr& options, bool through_options);
    virtual QString home_path_() const = 0;
    // The start of the preview-ready debug line.
    virtual QString preview_log_prefix_() const = 0;

    virtual void _on_nav_element_selected(const QVNDirectoryTreeElementPtr& element) = 0;
    virtual void _on_nav_element_double_clicked(const QVNDirectoryTreeElementPtr& element) = 0;
    virtual void _on_ok() = 0;

private:
    QList<QMetaObject::Connection> connections_;
};

// The local-files navigation pane: the file tree alone, with a small side margin.
class ScoutLocalFileConnNavWidget : public ScoutConnNavBaseWidget {
    Q_OBJECT
public:
    ScoutLocalFileConnNavWidget(QWidget* parent, Explore2TaskPtr explore2_task);
    ~ScoutLocalFileConnNavWidget() override;

    ScoutTreeNavWidget* tree_nav_widget = nullptr;

private:
    const std::unique_ptr<Ui::Form_scout_local_file_nav_widget> ui;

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

class ScoutLocalFileConnMgr : public ScoutFileConnMgr {
public:
    // Throws AssertionError unless the connection's settings are a LocalFileConnConf.
    ScoutLocalFileConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                          QWidget* conn_holder_widget, CloudNodePtr node = {});
    ~ScoutLocalFileConnMgr() override;

    ScoutConnBaseWidget* create_conn_widget() override;

    QString _create_default_selected_path(const QVNDirectoryTreeElement& element) const;
    // The same for a given default name; a folder joins it by the path rules, so an absolute
    // name stands for itself.
    static QString default_path_for_(const QVNDirectoryTreeElement& element,
                                     const std::optional<QString>& default_file_name);
    void _on_nav_element_selected(const QVNDirectoryTreeElementPtr& element) override;
    void _on_nav_element_double_clicked(const QVNDirectoryTreeElementPtr& element) override;
    // A file the application cannot load goes to the desktop's default application, unless it
    // is a program or a script: then the user is told and nothing runs. Without an opener, or
    // when it fails, a warning goes to the log.
    void _try_opening_other_file_type(const QString& path);
    static bool _preview_allowed_for(const QString& key, bool is_folder);
    void _on_ok() override;

protected:
    QString home_path_() const override;
    QString preview_log_prefix_() const override;

private:
    // Handed out weakly to the opener's late report, which may outlive the manager.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quorvan::scout
