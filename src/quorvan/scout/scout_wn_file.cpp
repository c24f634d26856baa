// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_wn_file.h"

#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "platform/log_manager.h"
#include "scout/scout_common.h"
#include "scout/scout_preview.h"
#include "scout/scout_sample_options.h"
#include "scout/scout_tree_nav.h"
#include "scout/scout_worker_node.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"
#include "sdk/sources/sampling.h"
#include "widgets/common_widgets_misc.h"

#include "scout/ui_form_scout_worker_file_nav.h"

#include <QInputDialog>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

namespace quorvan::scout {

ScoutWnFileConnNavWidget::ScoutWnFileConnNavWidget(QWidget* parent, Explore2TaskPtr explore2_task_,
                                                   ScoutWebsClientMgrPtr webs_client_mgr_)
    : ScoutConnNavBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_)),
      ui(std::make_unique<Ui::Form_scout_worker_file_nav_widget>()) {
    ui->setupUi(this);
    _register_events();
    tree_nav_widget = new ScoutTreeNavWidget(this);
    ui->scout_worker_file_nav_vl->addWidget(tree_nav_widget);
}

ScoutWnFileConnNavWidget::~ScoutWnFileConnNavWidget() = default;

ScoutWnFileConnWidget::ScoutWnFileConnWidget(QWidget* parent, Explore2TaskPtr explore2_task_,
                                             ScoutWebsClientMgrPtr webs_client_mgr_)
    : ScoutConnBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_)) {}

void ScoutWnFileConnWidget::create_navigation_widgets(QSplitter* parent) {
    navigation_widget = new ScoutWnFileConnNavWidget(parent, explore2_task, webs_client_mgr);
}

ScoutWnFileConnMgr::ScoutWnFileConnMgr(DefinedConnectionPtr conn, Explore2TaskPtr explore2_task,
                                       QWidget* conn_holder_widget, CloudNodePtr node_)
    : ScoutFileConnMgr(std::move(conn), std::move(explore2_task), conn_holder_widget,
                       std::move(node_)),
      app_status(app_status_glbl()) {
    scout_tree_type = ScoutTree::WN_FILE;
    if (!node)
        throw quorvancore::SystemError(QStringLiteral("Worker File Connection requires node."));
    if (!conn_conf || !conn_conf->as<quorvancore::WorkerFileConnConf>())
        throw quorvancore::AssertionError(QString());
    preview_conn_conf = conn_conf->clone();
}

ScoutWnFileConnMgr::~ScoutWnFileConnMgr() {
    _un_register_events();
}

ScoutConnBaseWidget* ScoutWnFileConnMgr::create_conn_widget() {
    auto* panel = ScoutConnBaseWidget::create<ScoutWnFileConnWidget>(
        conn_holder_widget.data(), explore2_task, webs_client_mgr);
    wn_mgr = std::make_unique<ScoutWorkerNodeMgr>(panel->wn_widget, region, conn, explore2_task,
                                                  node->uuid().toString(QUuid::WithoutBraces));
    wn_mgr->initialize();
    ScoutTreeNavWidget* tree =
        static_cast<ScoutWnFileConnNavWidget*>(panel->navigation_widget)->tree_nav_widget;
    tree_nav_widget_mgr =
        TreeNavWidgetMgr::make<WorkerNodeTreeNavWidgetMgr>(conn_conf, tree, webs_client_mgr);
    preview_widget_mgr =
        std::make_unique<ScoutCloudPreviewWidgetMgr>(panel->preview_widget, webs_client_mgr);
    create_side_widget_mgrs_(panel);
    _register_events(tree);
    return panel;
}

void ScoutWnFileConnMgr::_un_register_events() {
    ScoutFileConnMgr::_un_register_events();
    if (wn_mgr)
        wn_mgr->un_register_events();
}

QString ScoutWnFileConnMgr::home_path_() const {
    return quorvancore::CoreDef::NODE_HOME_PATH;
}

QString ScoutWnFileConnMgr::preview_log_prefix_() const {
    return QStringLiteral("Node _on_review_ready - has_df : ");
}

QString
ScoutWnFileConnMgr::_create_default_selected_path(const QVNDirectoryTreeElement& element) const {
    return default_path_for_(element, explore2_task->default_file_name);
}

QString ScoutWnFileConnMgr::default_path_for_(const QVNDirectoryTreeElement& element,
                                              const std::optional<QString>& default_file_name) {
    // On a worker a folder and the name always have one "/" put between them.
    if (element.is_folder && default_file_name && !default_file_name->isEmpty())
        return element.key + QLatin1Char('/') + *default_file_name;
    return default_selected_key(element.key, element.is_folder, default_file_name);
}

bool ScoutWnFileConnMgr::_preview_allowed_for(const QVNDirectoryTreeElement& element) {
    // A folder only once its listing shows it holds something.
    return !element.is_folder || element.has_sub_element();
}

void ScoutWnFileConnMgr::_on_nav_element_selected(const QVNDirectoryTreeElementPtr& element) {
    _update_conn_conf(element->key);
    selected_key_widget_mgr->show(_create_default_selected_path(*element));
    action_buttons_widget_mgr->show();
    sample_options_widget_mgr->hide();
    if (!_preview_allowed_for(*element)) {
        preview_widget_mgr->hide();
        return;
    }
    // The previous preview stays, greyed, until the new one replaces it.
    if (preview_widget_mgr->start_preview(preview_conn_conf, element->key))
        preview_widget_mgr->disable();
    else
        preview_widget_mgr->hide();
}

void ScoutWnFileConnMgr::_on_nav_element_double_clicked(const QVNDirectoryTreeElementPtr& element) {
    if (element->is_folder)
        return;
    if (explore2_task->load() && _can_be_opened_with_notebook(element->key)) {
        _on_open_worker_file_with_notebook(element->key);
        return;
    }
    confirm_(element->key, std::make_shared<quorvancore::SampleOptions>(), false);
}

void ScoutWnFileConnMgr::_on_ok() {
    const QString key = selected_key_widget_mgr->selected_key();
    if (explore2_task->load() && _can_be_opened_with_notebook(key)) {
        _on_open_worker_file_with_notebook(key);
        return;
    }
    confirm_(key, sample_options_widget_mgr->get_selected_sample_options(), true);
}

bool ScoutWnFileConnMgr::_can_be_opened_with_notebook(const std::optional<QString>& path) {
    if (!path || path->isEmpty())
        return false;
    // Compared as written; "parquet" has no dot.
    for (const QString& data_suffix :
         {QStringLiteral(".csv"), QStringLiteral("parquet"), QStringLiteral(".xlsx"),
          QStringLiteral("/"), quorvancore::CoreDef::APP_FILE_TYPE})
        if (path->endsWith(data_suffix))
            return false;
    return quorvancore::FilePathUtil::has_extension(*path);
}

QString ScoutWnFileConnMgr::notebook_url_suffix(const QString& path) {
    // Paths under the home are relative to the notebook's root; any other goes as it stands.
    const QString relative =
        path.startsWith(WORKER_HOME_PREFIX) ? path.mid(WORKER_HOME_PREFIX.size()) : path;
    // Each segment encoded: a "#", "?" or "%" in a name would otherwise end the document's
    // address or name another document.
    QStringList segments;
    for (const QString& segment : relative.split(QLatin1Char('/')))
        segments << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return QStringLiteral("doc/tree/") + segments.join(QLatin1Char('/'));
}

void ScoutWnFileConnMgr::_on_open_worker_file_with_notebook(const QString& path) {
    if (!node)
        return;
    app_status.signals_->on_open_ext_svc_web_page(
        QStringLiteral("jupyter_lab"),
        TabNameHelper::shorten_node_name(node->name()) + QStringLiteral(" nb"),
        {.node = node,
         .url_suffix = notebook_url_suffix(path),
         .tool_tip = QStringLiteral("jupyter notebook on ") + node->name()});
}

bool ScoutWnFileConnMgr::is_script_path(const QString& path) {
    const QString suffix = file_name_suffix(path);
    return suffix == QLatin1String(".sh") || suffix == QLatin1String(".py") ||
           suffix == QLatin1String(".command");
}

void ScoutWnFileConnMgr::on_run_script() {
    const std::optional<QString> key = get_selected_key();
    if (!key || key->isEmpty()) {
        alert_box->error(QStringLiteral("Please select a script to run"), {.user_error = true});
        return;
    }
    if (!is_script_path(*key)) {
        alert_box->error(
            QStringLiteral("You must select a script file ( .sh | .py | .command ) to run"),
            {.user_error = true});
        return;
    }
    bool accepted = false;
    const QString answer = QInputDialog::getItem(
        conn_widget.data(), QStringLiteral("Run Script Dialog"), QStringLiteral("Run As Sudo?"),
        {QStringLiteral("No"), QStringLiteral("Yes")}, 0, false, &accepted);
    if (!accepted || answer.isEmpty())
        return;
    // The box may have changed while the question was open; the script is what it names now.
    const std::optional<QString> script = get_selected_key();
    if (!script || !is_script_path(*script))
        return;
    _start_run_script_thread(*script, answer == QLatin1String("Yes"));
}

} // namespace quorvan::scout
