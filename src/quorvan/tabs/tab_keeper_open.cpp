// SPDX-License-Identifier: GPL-3.0-or-later
// The tab requests: worksheets, replacements, applied code, the two singletons, main-menu
// commands, settings, and the hub wiring. Every other kind's requests reach its own module,
// which its setup_<kind> function connects.
#include "tabs/tab_keeper.h"

#include "feedback/alert_box.h"
#include "foundation/app_status.h"
#include "foundation/handler_guard.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_host.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>

namespace quorvan {

using shared::AppDef;

namespace {

// What a code apply to a worksheet that is gone is refused as.
class MemoryError : public quorvancore::Error {
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("MemoryError"); }
};

} // namespace

// ---------------------------------------------------------------- worksheets

std::unique_ptr<Tab> TabKeeper::create_worksheet_tab_(const CreateWorksheetPageOptions& o) {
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
    return worksheets_().make_page(last_tab_id, tab_name, o, tool_tip);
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

void TabKeeper::open_explored_source(const CreateWorksheetPageOptions& o,
                                     const std::optional<QString>& local_file_path) {
    if (!o.conn_conf)
        throw quorvancore::ValueError(QStringLiteral("The explorer chose no data source"));
    const QString tab_name = local_file_path
                                 ? generate_tab_name_from_file_path(local_file_path)
                                 : _get_session_unique_tab_name(o.conn_conf->friendly_desc());
    // Copies, so later edits in the explorer do not reach the page.
    auto page = create_worksheet_tab_({.conn_conf = o.conn_conf->clone(),
                                       .tab_name = tab_name,
                                       .node = o.node,
                                       .eng_conf = o.eng_conf ? o.eng_conf->clone() : nullptr,
                                       .sample_options = o.sample_options});
    if (page && page->open())
        add_tab(std::move(page));
}

void TabKeeper::_on_open_worksheet_page(const QString& file_path, const QString& tab_name,
                                        bool delete_after_open) {
    if (file_path.isEmpty())
        return;
    const QString name =
        tab_name.isEmpty() ? generate_tab_name_from_file_path(file_path) : tab_name;
    auto page = create_worksheet_tab_(
        {.conn_conf = std::make_shared<quorvancore::LocalFileConnConf>(file_path),
         .tab_name = name});
    if (!page)
        return;
    if (!page->open())
        return;
    WorksheetPage* raw = worksheets_().page_of(page.get());
    add_tab(std::move(page));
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
    worksheets_().after_first_load(page, this, remove);
    // A page deleted before its load ends still lets the file go.
    connect(worksheets_().tab_of(page), &QObject::destroyed, this, remove,
            Qt::SingleShotConnection);
}

void TabKeeper::_on_display_in_memory_conn(const HubDataFramePtr& df, const QString& tab_name,
                                           const QString& activity_log) {
    const QString name = _get_session_unique_tab_name(tab_name);
    auto page = create_worksheet_tab_(
        {.conn_conf = std::make_shared<quorvancore::InMemoryConnConf>(QString(), df),
         .tab_name = name});
    if (!page || !page->open())
        return;
    const auto wsm = worksheets_().wsm(worksheets_().page_of(page.get()));
    if (!activity_log.isEmpty() && wsm)
        wsm->add_sys_log_success(activity_log);
    QWidget* widget = page->tab_widget;
    add_tab(std::move(page));
    tab_holder()->setCurrentWidget(widget);
}

void TabKeeper::_on_replace_worksheet_page(int current_tab_id, const HubCloudNodePtr& node,
                                           const HubConnConfPtr& conn_conf,
                                           const HubEngConfPtr& eng_conf,
                                           const HubSampleOptionsPtr& sample_options,
                                           const HubStepList& initial_steps, bool replicate) {
    // The old page may have been closed while its reconfiguration ran: then nothing is
    // loaded, and no worker process is started for a page nobody will see.
    Tab* current = get_tab(current_tab_id);
    if (current && !worksheets_().page_of(current))
        current = nullptr;
    if (!current || !_get_tab_index_of(current)) {
        logger().warning(QStringLiteral("Worksheet tab ") + QString::number(current_tab_id) +
                         QStringLiteral(" was closed before it could be reopened"));
        alert_box->error(QStringLiteral("The worksheet was closed before it could be reopened."),
                         {.user_error = true});
        return;
    }
    auto page = create_worksheet_tab_({.conn_conf = conn_conf,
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
    add_tab(std::move(page), replicate ? index + 1 : index);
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

void TabKeeper::_on_apply_code(int worksheet_page_id, int script_tab_id, const QString& custom_code,
                               bool is_sql, const QString& sql_table_name, bool run_on_node) {
    Tab* tab = get_tab(worksheet_page_id);
    if (!tab) {
        logger().debug(QStringLiteral("Could not find worksheet_page_id: ") +
                       QString::number(worksheet_page_id));
        return;
    }
    // Reaches the uncaught-error hook through the hub's handler; the script tab keeps its code.
    if (tab->is_hidden_tab_)
        throw MemoryError(QStringLiteral("Cannot apply code to removed worksheet tab. Please load "
                                         "data into a new worksheet and try again."));
    WorksheetPage* page = worksheets_().page_of(tab);
    if (!page)
        throw AssertionError(QStringLiteral("Code can only be applied to a worksheet page"));
    // The code tab goes once the run has ended, unless the run was cancelled: then it shows
    // again with the code as typed. Until then it waits, disabled. The run may end before
    // this call returns (it never started on the desktop).
    struct Wait {
        bool waiting = false;
        std::optional<bool> ended_cancelled;
    };
    const auto wait = std::make_shared<Wait>();
    worksheets_().apply_custom_code(page, custom_code, is_sql, sql_table_name, run_on_node,
                                    [this, script_tab_id, wait](bool cancelled) {
                                        if (wait->waiting)
                                            applied_code_ended_(script_tab_id, cancelled);
                                        else
                                            wait->ended_cancelled = cancelled;
                                    });
    _display_tab(tab);
    Tab* script = get_tab(script_tab_id);
    if (!script) {
        logger().debug(QStringLiteral("Could not find script_tab_id: ") +
                       QString::number(script_tab_id));
        return;
    }
    if (wait->ended_cancelled) {
        applied_code_ended_(script_tab_id, *wait->ended_cancelled);
        return;
    }
    wait->waiting = true;
    if (script->tab_widget)
        script->tab_widget->setEnabled(false);
}

void TabKeeper::applied_code_ended_(int script_tab_id, bool cancelled) {
    Tab* script = get_tab(script_tab_id);
    if (!script || script->state() == TabState::DELETED)
        return; // closed by the user meanwhile
    if (!cancelled) {
        delete_tab(script);
        return;
    }
    if (script->tab_widget)
        script->tab_widget->setEnabled(true);
    _display_tab(script);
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
    if (!host_->cloud_fleet_mgr())
        host_->create_cloud_fleet_mgr();
    single_explore2_tab_ = open_kind(TabKinds::EXPLORE);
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
    single_fleet_tab_ = open_kind(TabKinds::WORKERS);
    if (single_fleet_tab_ && !show_immediately)
        close_tab(CloseTabOptions{.tab = single_fleet_tab_});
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
        worksheets_().delete_column(page);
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

// ---------------------------------------------------------------- settings

void TabKeeper::on_settings(const QString& auto_config, const QString& view_tab_name) {
    open_kind(TabKinds::SETTINGS, {{QStringLiteral("auto_config"), auto_config},
                                   {QStringLiteral("view_tab_name"), view_tab_name}});
}

// ---------------------------------------------------------------- hub wiring

void TabKeeper::_connect_to_events() {
    EventHub& hub = *app_status().signals_;
    hub.connect_to_on_close_current_tab([this] { on_close_current_tab(); }, this);
    hub.connect_to_on_close_tab([this](QObject* tab) { on_close_tab(tab); }, this);
    hub.connect_to_on_display_tab([this](int id) { _on_display_tab(id); }, this);
    hub.connect_to_on_remove_tab([this](int id) { _on_remove_tab(id); }, this);
    hub.connect_to_on_apply_code(
        reported([this](int w, int s, const QString& code, bool sql, const QString& table,
                        bool on_node) { _on_apply_code(w, s, code, sql, table, on_node); }),
        this);
    hub.connect_to_on_display_in_memory_conn(
        [this](const HubDataFramePtr& df, const QString& name, const QString& log) {
            _on_display_in_memory_conn(df, name, log);
        },
        this);
    hub.connect_to_on_open_worksheet_page(
        [this](const QString& p, const QString& n, bool d) { _on_open_worksheet_page(p, n, d); },
        this);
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
