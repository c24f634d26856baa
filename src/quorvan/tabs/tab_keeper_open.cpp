// SPDX-License-Identifier: GPL-3.0-or-later
// The tab requests: worksheets, replacements, companions, browser tabs, the two singletons,
// main-menu commands, file transfers, settings, and the hub wiring.
#include "tabs/tab_keeper.h"

#include "browser/browser_tab.h"
#include "charts/chart_tab.h"
#include "charts/profiling_tab.h"
#include "cloud/cloud_fleet_mgr.h"
#include "cloud/fleet_tab.h"
#include "code/script_tab.h"
#include "feedback/alert_box.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "mainwin/main_frame.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "scout/scout_tab.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "settings/preference_dialog.h"
#include "transfer/file_shuttle_tab.h"
#include "widgets/common_widgets_statusbar.h"
#include "worksheet/worksheet_page.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>
#include <QUrl>

namespace quorvan {

using quorvancore::Err;
using shared::AppDef;

// ---------------------------------------------------------------- worksheets

std::unique_ptr<WorksheetPage>
TabKeeper::create_worksheet_page(const CreateWorksheetPageOptions& o) {
    ++last_tab_id;
    if (open_tab_limit_reached_())
        return nullptr;
    if (o.node && cloud_fleet_mgr) {
        const auto found =
            cloud_fleet_mgr->find_node_by_instance_id(o.node->instance_id(), o.node->region());
        if (found && found->free_process_count()) {
            if (*found->free_process_count() < 1) {
                alert_box->error(
                    QStringLiteral("You have used all the processes available on the Worker.\n\n"
                                   "Please try opening with another Worker, or free resources "
                                   "on the existing one."),
                    {.user_error = true});
                return nullptr;
            }
            _warn_user_if_there_is_low_capacity(found);
        }
    }
    const QString tab_name = _get_session_unique_tab_name(o.tab_name);
    const bool multi_region = cloud_fleet_mgr && cloud_fleet_mgr->multi_region();
    const QString tool_tip = tab_name + QStringLiteral(" on ") +
                             TabNameHelper::get_tooltip_node_info(o.node, multi_region);
    return Tab::create<WorksheetPage>(last_tab_id, tab_name, o.conn_conf, o.node, o.eng_conf,
                                      o.sample_options, tool_tip);
}

void TabKeeper::_warn_user_if_there_is_low_capacity(
    const std::shared_ptr<quorvancore::CloudNode>& node) {
    if (!node)
        return;
    const auto disk = node->disk_free_percentage();
    if (disk && *disk <= quorvancore::CoreDef::LOW_DISK_WARNING_LEVEL_PERCENTAGE)
        alert_box->warning(
            node->name() +
            QStringLiteral(" is running low on disk space. \n"
                           "Please free up some space to use the Worker as expected."));
    const auto mem = node->free_mem_percentage();
    if (mem && *mem <= quorvancore::CoreDef::LOW_MEMORY_WARNING_LEVEL_PERCENTAGE)
        alert_box->warning(
            node->name() + QStringLiteral(" is running low on memory (% ") + QString::number(*mem) +
            QStringLiteral(
                "). \nPlease consider launching a new Worker with more memory capacity"));
}

void TabKeeper::_on_explore_2_ok(const scout::Explore2ResultPtr& explore2_result) {
    const auto* result = dynamic_cast<const scout::Explore2Result*>(explore2_result.get());
    if (!result || !result->conn_conf)
        throw quorvancore::ValueError(QStringLiteral("The explorer chose no data source"));
    const auto* local =
        dynamic_cast<const quorvancore::LocalFileConnConf*>(result->conn_conf.get());
    const QString tab_name = local
                                 ? generate_tab_name_from_file_path(local->file_path)
                                 : _get_session_unique_tab_name(result->conn_conf->friendly_desc());
    // Copies, so later edits in the explorer do not reach the page.
    auto page =
        create_worksheet_page({.conn_conf = result->conn_conf->clone(),
                               .tab_name = tab_name,
                               .node = result->node,
                               .eng_conf = result->eng_conf ? result->eng_conf->clone() : nullptr,
                               .sample_options = result->sample_options});
    if (page && page->open())
        add_tab(std::unique_ptr<Tab>(std::move(page)));
}

void TabKeeper::_on_open_worksheet_page(const QString& file_path, const QString& tab_name,
                                        bool delete_after_open) {
    if (file_path.isEmpty())
        return;
    const QString name =
        tab_name.isEmpty() ? generate_tab_name_from_file_path(file_path) : tab_name;
    auto page = create_worksheet_page(
        {.conn_conf = std::make_shared<quorvancore::LocalFileConnConf>(file_path),
         .tab_name = name});
    if (!page)
        return;
    if (!page->open())
        return;
    WorksheetPage* raw = page.get();
    add_tab(std::unique_ptr<Tab>(std::move(page)));
    if (delete_after_open)
        delete_file_after_load_(raw, file_path);
}

void TabKeeper::delete_file_after_load_(WorksheetPage* page, const QString& file_path) {
    // Only files the application itself wrote to its temporary folder are removed: the request
    // names a path, and a path elsewhere is the user's file.
    const QString temp_root = QDir(quorvancore::CoreDef::TEMP_FOLDER()).canonicalPath();
    const QString canonical = QFileInfo(file_path).canonicalFilePath();
    if (temp_root.isEmpty() || canonical.isEmpty() ||
        !canonical.startsWith(temp_root + QLatin1Char('/'))) {
        logger().warning(QStringLiteral("Not deleting a file outside the temporary folder: ") +
                         file_path);
        return;
    }
    auto remove = [canonical] { QFile::remove(canonical); };
    if (page->load_finished_once())
        remove();
    else
        connect(page, &WorksheetPage::load_finished, this, remove, Qt::SingleShotConnection);
    // A page deleted before its load ends still lets the file go.
    connect(page, &QObject::destroyed, this, remove, Qt::SingleShotConnection);
}

void TabKeeper::_on_display_in_memory_conn(const HubDataFramePtr& df, const QString& tab_name,
                                           const QString& activity_log) {
    const QString name = _get_session_unique_tab_name(tab_name);
    auto page = create_worksheet_page(
        {.conn_conf = std::make_shared<quorvancore::InMemoryConnConf>(QString(), df),
         .tab_name = name});
    if (!page || !page->open())
        return;
    if (!activity_log.isEmpty() && page->wsm)
        page->wsm->add_sys_log_success(activity_log);
    QWidget* widget = page->tab_widget;
    add_tab(std::unique_ptr<Tab>(std::move(page)));
    tab_holder()->setCurrentWidget(widget);
}

void TabKeeper::_on_replace_worksheet_page(int current_tab_id, const HubCloudNodePtr& node,
                                           const HubConnConfPtr& conn_conf,
                                           const HubEngConfPtr& eng_conf,
                                           const HubSampleOptionsPtr& sample_options,
                                           const HubStepList& initial_steps, bool replicate) {
    // The old page may have been closed while its reconfiguration ran: then nothing is
    // loaded, and no worker process is started for a page nobody will see.
    auto* current = qobject_cast<WorksheetPage*>(get_tab(current_tab_id));
    if (!current || !_get_tab_index_of(current)) {
        logger().warning(QStringLiteral("Worksheet tab ") + QString::number(current_tab_id) +
                         QStringLiteral(" was closed before it could be reopened"));
        alert_box->error(QStringLiteral("The worksheet was closed before it could be reopened."),
                         {.user_error = true});
        return;
    }
    auto page = create_worksheet_page({.conn_conf = conn_conf,
                                       .node = node,
                                       .eng_conf = eng_conf,
                                       .sample_options = sample_options});
    if (!page)
        return;
    QVariantMap open_dict{{QStringLiteral("replacing_current_tab_id"), current_tab_id},
                          {QStringLiteral("replicate"), replicate}};
    if (!initial_steps.isEmpty())
        open_dict.insert(QStringLiteral("initial_steps"), QVariant::fromValue(initial_steps));
    if (!page->open(open_dict))
        return;
    page->set_tab_name(_get_session_unique_tab_name(current->tab_name()));
    const int index = *_get_tab_index_of(current);
    add_tab(std::unique_ptr<Tab>(std::move(page)), replicate ? index + 1 : index);
}

void TabKeeper::_on_replace_worksheet_page_finished(int replacing_current_tab_id,
                                                    int replacing_new_tab_id, bool success,
                                                    bool replicate) {
    try {
        Tab* current = get_tab(replacing_current_tab_id);
        Tab* fresh = get_tab(replacing_new_tab_id);
        if (!current || !fresh)
            return;
        if (!success) {
            delete_tab(fresh);
            logger().debug(QStringLiteral("Replacing tab is not success. Deleting new tab."));
            return;
        }
        if (replicate) {
            logger().debug(QStringLiteral("Replicating tab finished. Will not delete the old one"));
            return;
        }
        if (qobject_cast<DeletedTab*>(current)) {
            // Closed meanwhile: the new page keeps its own name, never the placeholder's.
            logger().debug(QStringLiteral("Old tab was closed before replace finished."));
            return;
        }
        const QString old_name = current->tab_name();
        delete_tab(current);
        fresh->update_tab_name(_get_session_unique_tab_name(old_name));
        logger().debug(QStringLiteral("Deleting old one after replace finished."));
    } catch (...) {
        logger().error(QStringLiteral("Couldn't replace tab id : %1 with the new : %2")
                           .arg(replacing_current_tab_id)
                           .arg(replacing_new_tab_id));
    }
}

// ---------------------------------------------------------------- one road for every kind

Tab* TabKeeper::open_and_show_(std::unique_ptr<Tab> tab, bool list_before_open) {
    Tab* raw = tab.get();
    if (list_before_open) {
        tab_list_.push_back(std::move(tab));
        try {
            if (!raw->open()) {
                withdraw_(raw);
                return nullptr;
            }
            add_tab(raw);
            tab_holder()->setCurrentWidget(raw->tab_widget);
        } catch (...) {
            // A tab that never reached the holder leaves the list again, so no invisible tab
            // stays behind.
            if (!_get_tab_index_of(raw))
                withdraw_(raw);
            throw;
        }
        return raw;
    }
    bool opened = false;
    try {
        opened = raw->open();
    } catch (...) {
        discard_(std::move(tab));
        throw;
    }
    if (!opened) {
        discard_(std::move(tab));
        return nullptr;
    }
    add_tab(std::move(tab));
    tab_holder()->setCurrentWidget(raw->tab_widget);
    return raw;
}

// ---------------------------------------------------------------- companions

void TabKeeper::on_create_script_tab(QObject* parent_worksheet_page, const QString& mode,
                                     const QString& initial_code_block) {
    auto* parent = qobject_cast<WorksheetPage*>(parent_worksheet_page);
    if (!parent)
        throw quorvancore::TypeError(QStringLiteral("A code tab needs its worksheet page"));
    const std::optional<QString> code =
        initial_code_block.isEmpty() ? std::nullopt : std::optional<QString>(initial_code_block);
    open_new<ScriptTab>(
        {.make_tab_name = [&] { return _generate_script_tab_name(parent->tab_name(), mode); },
         .check_open_tab_limit = false},
        parent, mode, code);
}

void TabKeeper::on_create_chart_tab(QObject* parent_worksheet_page,
                                    const QVariantList& layer_struct, const QString& graph_title) {
    auto* parent = qobject_cast<WorksheetPage*>(parent_worksheet_page);
    if (!parent)
        throw quorvancore::TypeError(QStringLiteral("A chart tab needs its worksheet page"));
    const auto df = parent->wsm && parent->wsm->ws() ? parent->wsm->ws()->df() : nullptr;
    QStringList column_list;
    QStringList type_list;
    if (df) {
        column_list = df->columns();
        for (int c = 0; c < df->column_count(); ++c)
            type_list << df->dtype_name(c);
    }
    const QStringList selected = parent->get_selected_columns(false);
    open_new<ChartTab>({.tab_name = parent->tab_name() + QStringLiteral(" graph")}, df,
                       parent->tab_name(), column_list, type_list, selected, layer_struct,
                       graph_title);
}

void TabKeeper::on_create_profiling_tab(const HubCloudNodePtr& cloud_node, const QString& tab_name,
                                        const QString& profile_uuid) {
    open_new<ProfilingTab>({.tab_name = tab_name}, cloud_node, profile_uuid);
}

void TabKeeper::_on_apply_code(int worksheet_page_id, int script_tab_id, const QString& custom_code,
                               bool is_sql, const QString& sql_table_name, bool run_on_node) {
    Tab* tab = get_tab(worksheet_page_id);
    if (!tab) {
        logger().debug(QStringLiteral("Could not find worksheet_page_id: ") +
                       QString::number(worksheet_page_id));
        return;
    }
    if (tab->is_hidden_tab_) {
        // A plain refusal the user can act on; the script tab keeps its code.
        alert_box->error(
            QStringLiteral("Cannot apply code to removed worksheet tab. Please load data into a "
                           "new worksheet and try again."),
            {.user_error = true});
        return;
    }
    auto* page = qobject_cast<WorksheetPage*>(tab);
    if (!page)
        throw AssertionError(QStringLiteral("Code can only be applied to a worksheet page"));
    page->apply_custom_code(custom_code, is_sql, sql_table_name, run_on_node);
    _display_tab(page);
    if (Tab* script = get_tab(script_tab_id))
        delete_tab(script);
    else
        logger().debug(QStringLiteral("Could not find script_tab_id: ") +
                       QString::number(script_tab_id));
}

// ---------------------------------------------------------------- browser tabs

void TabKeeper::_on_open_web_page(const QString& tab_name, const QString& web_url) {
    open_new<BrowserTab>({.tab_name = tab_name}, web_url);
}

void TabKeeper::_on_open_app_web_page(const QString& tab_name, const QString& web_url,
                                      const HubK8sRegionPtr& region) {
    open_new<AppBrowserTab>({.tab_name = tab_name}, web_url, region);
}

void TabKeeper::_on_open_ext_svc_web_page(const QString& ext_svc_name, const QString& tab_name,
                                          const OpenExtSvcOptions& o) {
    if (!o.k8s_region && !o.node)
        throw quorvancore::ValueError(
            QStringLiteral("A Kubernetes region or Worker must be provided"));
    if (o.k8s_region && !o.service_url.isEmpty())
        open_new<ExtSvcTab>({.tab_name = tab_name}, ext_svc_name, o.k8s_region, o.service_url,
                            o.url_suffix, o.tool_tip, o.delay_open_sec);
    else
        open_new<ExtSvcNodeTab>({.tab_name = tab_name}, ext_svc_name, o.node, o.url_suffix,
                                o.tool_tip, o.delay_open_sec);
}

void TabKeeper::_on_open_plot(const HubCloudNodePtr& node) {
    // Without a worker the plot tab refuses to be built ("No Worker provided").
    const QString worker = node ? TabNameHelper::shorten_node_name(node->name()) : QString();
    open_new<PlotTab>({.tab_name = worker + QStringLiteral(" plot")}, node);
}

namespace {
// The help and tutorial tabs are found by kind, so a user's own tab of that name is no match.
template <class Kind> Kind* find_kind(const std::vector<std::unique_ptr<Tab>>& tabs) {
    for (const auto& tab : tabs)
        if (auto* found = qobject_cast<Kind*>(tab.get()))
            return found;
    return nullptr;
}
} // namespace

void TabKeeper::_on_open_help() {
    if (HelpTab* found = find_kind<HelpTab>(tab_list_)) {
        add_tab(static_cast<Tab*>(found)); // puts a removed one back, then makes it current
        return;
    }
    open_new<HelpTab>({.tab_name = AppDef::HELP_TAB_NAME, .check_open_tab_limit = false},
                      QStringLiteral("Quorvan AI documentation"));
}

void TabKeeper::_on_open_tutorial() {
    if (quorvancore::QVNDocsPageUrl::DISPLAY_TUTORIAL_IN_BROWSER) {
        const QString url = TutorialTab::tutorial_url();
        if (open_url_in_system_browser)
            open_url_in_system_browser(url);
        else
            QDesktopServices::openUrl(QUrl(url));
        return;
    }
    if (TutorialTab* found = find_kind<TutorialTab>(tab_list_)) {
        add_tab(static_cast<Tab*>(found)); // puts a removed one back, then makes it current
        return;
    }
    open_new<TutorialTab>({.tab_name = AppDef::TUTORIAL_TAB_NAME, .check_open_tab_limit = false},
                          QStringLiteral("Quorvan AI tutorial"));
}

// ---------------------------------------------------------------- singletons

void TabKeeper::on_explore2() {
    _prepare_explore2_tab();
    if (single_explore2_tab_)
        _display_singleton_tab(single_explore2_tab_);
}

void TabKeeper::_prepare_explore2_tab() {
    if (single_explore2_tab_)
        return;
    // The explorer reads its regions and workers from the worker manager; a window whose
    // start-up has not run builds it first.
    if (auto* win = qobject_cast<MainWin*>(main_frame()); win && !win->cloud_fleet_mgr())
        win->create_cloud_fleet_mgr();
    if (!CloudAppManagerFactory::find_singleton())
        CloudAppManagerFactory::create_singleton(main_frame());
    single_explore2_tab_ = open_new<ScoutTab>(
        {.tab_name = QStringLiteral("Explore"),
         .tab_id = AppDef::TAB_ID_EXPLORE,
         .check_open_tab_limit = false,
         .before_open = [this](ScoutTab& tab) {
             tab.events->connect_explore2_ok(
                 [this](const scout::Explore2ResultPtr& result) { _on_explore_2_ok(result); },
                 this);
         }});
}

bool TabKeeper::explore2_tab_shown() const {
    return single_explore2_tab_ && !single_explore2_tab_->is_hidden_tab_;
}

void TabKeeper::on_cloud() {
    _prepare_fleet_tab();
    if (single_fleet_tab_)
        _display_singleton_tab(single_fleet_tab_);
}

void TabKeeper::_prepare_fleet_tab(bool show_immediately) {
    if (single_fleet_tab_)
        return;
    single_fleet_tab_ = open_new<FleetTab>({.tab_name = QStringLiteral("Workers"),
                                            .tab_id = AppDef::TAB_ID_CLOUD,
                                            .check_open_tab_limit = false},
                                           TabState::READY);
    if (single_fleet_tab_ && !show_immediately)
        close_tab(CloseTabOptions{.tab = single_fleet_tab_});
}

void TabKeeper::_on_open_fleet_tab_requested(bool also_start_launch) {
    on_cloud();
    if (also_start_launch && single_fleet_tab_)
        single_fleet_tab_->on_launch();
}

// ---------------------------------------------------------------- main-menu commands

void TabKeeper::on_save(SaveMode save_mode) {
    if (Tab* tab = get_current_tab())
        tab->save(save_mode);
}

void TabKeeper::on_copy() {
    if (Tab* tab = get_current_tab())
        tab->copy();
}

void TabKeeper::on_delete_key_pressed() {
    if (WorksheetPage* page = get_current_worksheet_page())
        page->on_delete_column();
}

std::shared_ptr<const quorvancore::DataFrame> TabKeeper::_create_df_from_clipboard() {
    const QString text = QApplication::clipboard()->text();
    try {
        if (text.trimmed().isEmpty())
            return nullptr;
        auto df =
            quorvancore::DataFrame::read_csv_text(text, {.sep = QLatin1Char('\t'), .header = true});
        if (!df || df->row_count() == 0)
            return nullptr;
        QStringList kept_cols;
        for (int c = 0; c < df->column_count(); ++c) {
            bool all_missing = true;
            for (qint64 r = 0; r < df->row_count() && all_missing; ++r)
                all_missing = df->is_missing(r, c);
            if (!all_missing)
                kept_cols << df->column(c);
        }
        df = df->select(kept_cols);
        QList<qint64> kept_rows;
        for (qint64 r = 0; r < df->row_count(); ++r) {
            bool all_missing = true;
            for (int c = 0; c < df->column_count() && all_missing; ++c)
                all_missing = df->is_missing(r, c);
            if (!all_missing)
                kept_rows << r;
        }
        return df->take(kept_rows);
    } catch (...) {
        return nullptr;
    }
}

void TabKeeper::on_paste() {
    if (Tab* tab = get_current_tab(); tab && tab->pastes_itself()) {
        tab->paste();
        return;
    }
    if (const auto df = _create_df_from_clipboard())
        _on_display_in_memory_conn(df, QStringLiteral("Sheet"),
                                   QStringLiteral("Pasted from clipboard"));
    else
        alert_box->error(QStringLiteral("Nothing to paste"), {.user_error = true});
}

// ---------------------------------------------------------------- file transfer and settings

void TabKeeper::_on_file_transfer_request(const HubFileTransferDefPtr& file_transfer_def) {
    try {
        open_new<FileShuttleTab>({.tab_name = QStringLiteral("File Transfer"),
                                  .check_open_tab_limit = false,
                                  .list_before_open = true},
                                 file_transfer_def, TabState::READY);
    } catch (...) {
        logger().error(QStringLiteral("Could not start file transfer request"), {.exc_info = true});
        alert_box->error(QStringLiteral("Could not start file transfer request"),
                         {.details = Err::get_err_traceback()});
    }
}

void TabKeeper::on_settings(const QString& auto_config, const QString& view_tab_name) {
    auto* dialog = new SettingsDialog(main_frame(), auto_config, view_tab_name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (!auto_config.isEmpty()) {
        dialog->show();
        return;
    }
    if (dialog->exec() == QDialog::Accepted)
        notifier_glbl().show_status_bar(QStringLiteral("Successfully saved settings"));
}

// ---------------------------------------------------------------- hub wiring

void TabKeeper::_connect_to_events() {
    EventHub& hub = *app_status().signals_;
    hub.connect_to_on_close_current_tab([this] { on_close_current_tab(); }, this);
    hub.connect_to_on_close_tab([this](QObject* tab) { on_close_tab(tab); }, this);
    hub.connect_to_on_display_tab([this](int id) { _on_display_tab(id); }, this);
    hub.connect_to_on_remove_tab([this](int id) { _on_remove_tab(id); }, this);
    hub.connect_to_on_file_transfer_request(
        [this](const HubFileTransferDefPtr& d) { _on_file_transfer_request(d); }, this);
    hub.connect_to_on_create_chart_tab([this](QObject* p, const QVariantList& l,
                                              const QString& t) { on_create_chart_tab(p, l, t); },
                                       this);
    hub.connect_to_on_create_script_tab(
        [this](QObject* p, const QString& m, const QString& c) { on_create_script_tab(p, m, c); },
        this);
    hub.connect_to_on_apply_code(
        [this](int w, int s, const QString& code, bool sql, const QString& table, bool on_node) {
            _on_apply_code(w, s, code, sql, table, on_node);
        },
        this);
    hub.connect_to_on_create_profiling_tab(
        [this](const HubCloudNodePtr& n, const QString& name, const QString& uuid) {
            on_create_profiling_tab(n, name, uuid);
        },
        this);
    hub.connect_to_on_display_in_memory_conn(
        [this](const HubDataFramePtr& df, const QString& name, const QString& log) {
            _on_display_in_memory_conn(df, name, log);
        },
        this);
    hub.connect_to_on_open_web_page(
        [this](const QString& n, const QString& u) { _on_open_web_page(n, u); }, this);
    hub.connect_to_on_open_app_web_page(
        [this](const QString& n, const QString& u, const HubK8sRegionPtr& r) {
            _on_open_app_web_page(n, u, r);
        },
        this);
    hub.connect_to_on_open_plot([this](const HubCloudNodePtr& n) { _on_open_plot(n); }, this);
    hub.connect_to_on_open_ext_svc_web_page(
        [this](const QString& svc, const QString& name, const HubK8sRegionPtr& region,
               const HubCloudNodePtr& node, const QString& url, const QString& suffix,
               const QString& tip, int delay) {
            _on_open_ext_svc_web_page(svc, name,
                                      {.k8s_region = region,
                                       .node = node,
                                       .service_url = url,
                                       .url_suffix = suffix,
                                       .tool_tip = tip,
                                       .delay_open_sec = delay});
        },
        this);
    hub.connect_to_on_open_help([this] { _on_open_help(); }, this);
    hub.connect_to_on_open_tutorial([this] { _on_open_tutorial(); }, this);
    hub.connect_to_on_open_worksheet_page(
        [this](const QString& p, const QString& n, bool d) { _on_open_worksheet_page(p, n, d); },
        this);
    hub.connect_to_on_open_fleet_tab_requested(
        [this](bool launch) { _on_open_fleet_tab_requested(launch); }, this);
    hub.connect_on_replace_worksheet_page(
        [this](int id, const HubCloudNodePtr& node, const HubConnConfPtr& conn,
               const HubEngConfPtr& eng, const HubSampleOptionsPtr& sample,
               const HubStepList& steps, bool replicate) {
            _on_replace_worksheet_page(id, node, conn, eng, sample, steps, replicate);
        },
        this);
    hub.connect_to_on_replace_worksheet_page_finished(
        [this](int old_id, int new_id, bool ok, bool replicate) {
            _on_replace_worksheet_page_finished(old_id, new_id, ok, replicate);
        },
        this);
    hub.connect_to_on_settings([this](const QString& c, const QString& v) { on_settings(c, v); },
                               this);
    hub.connect_to_on_rename_tab([this](int id, const QString& name) { _on_rename_tab(id, name); },
                                 this);
}

} // namespace quorvan
