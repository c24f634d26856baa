// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/worksheet_page.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/autosave_writer.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page_threads.h"

#include "worksheet/worksheet_page_ui.h"
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <mutex>

namespace quorvan {

using quorvancore::OPResult;
using quorvancore::StepPtr;

namespace {

bool ends_with_app_file_type(const std::shared_ptr<quorvancore::ConnConf>& conn_conf) {
    const QString& ext = quorvancore::CoreDef::APP_FILE_TYPE;
    if (auto* local = dynamic_cast<quorvancore::LocalFileConnConf*>(conn_conf.get()))
        return local->file_path.endsWith(ext);
    if (auto* worker = dynamic_cast<quorvancore::WorkerFileConnConf*>(conn_conf.get()))
        return worker->file_path.endsWith(ext);
    return false;
}

// A key becomes one file name inside the autosave folder, never a path out of it.
QString file_name_from_key(const QString& key) {
    QString name = key;
    for (const QChar c : {QChar(u'/'), QChar(u'\\'), QChar(u':'), QChar(u'\0')})
        name.replace(c, QChar(u'_'));
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        name = QStringLiteral("_") + name;
    return name;
}

// Said once, at the first autosave that fails, until one is written again: meanwhile a crash
// loses the work since the last save. The writer tells from its own thread.
std::atomic_bool autosave_failure_told = false;

void tell_autosave_failed(const QString& folder, const QString& reason) {
    if (autosave_failure_told.exchange(true))
        return;
    QMetaObject::invokeMethod(
        qApp,
        [folder = QDir::toNativeSeparators(folder), reason] {
            try {
                Tab::notifier().popup_error(
                    QStringLiteral("Unsaved work cannot be kept: autosaves cannot be written to ") +
                        folder,
                    {.details = reason, .user_error = true, .log_errors = false});
            } catch (...) {
                log_manager::get_logger(log_manager::Log::WORKSHEET)
                    .error(QStringLiteral("Could not tell that autosaves fail"),
                           {.exc_info = true});
            }
        },
        Qt::QueuedConnection);
}

void listen_to_autosave_failures() {
    static std::once_flag once;
    std::call_once(once, [] {
        quorvancore::AutosaveWriter::instance().set_outcome_listener(
            [](const QString& path, const QString& failure) {
                if (failure.isEmpty())
                    autosave_failure_told = false;
                else
                    tell_autosave_failed(QFileInfo(path).absolutePath(), failure);
            });
    });
}

// The end of a closed page's clean-up, whether or not the page object still exists.
void clean_up_finished(CleanUpThread& clean_up_thread, const quorvancore::CloudNodePtr& worker) {
    if (!clean_up_thread.success())
        Tab::notifier().notify_thread_result(
            &clean_up_thread,
            {.intro_msg = QStringLiteral("Could not clean up Worker after worksheet is closed")});
    // Whether or not the process ended, the Workers tab must not keep counting it.
    if (!worker)
        return;
    if (CloudAppManager* mgr = CloudAppManagerFactory::find_singleton())
        mgr->refresh_node_system_stat(worker);
}

} // namespace

WorksheetPage::WorksheetPage(int tab_id_, const QString& tab_name_,
                             std::shared_ptr<quorvancore::ConnConf> conn_conf_,
                             std::shared_ptr<quorvancore::CloudNode> node_,
                             std::shared_ptr<quorvancore::EngConf> node_eng_conf_,
                             std::shared_ptr<quorvancore::SampleOptions> sample_options_,
                             const QString& tool_tip_, TabState state_)
    : Tab(tab_id_, tab_name_, tool_tip_, state_), conn_conf(std::move(conn_conf_)),
      node(std::move(node_)), node_eng_conf(std::move(node_eng_conf_)) {
    if (!conn_conf)
        throw quorvancore::ValueError(
            QStringLiteral("ConnConf is mandatory while creating a WorksheetPage"));
    const bool local_kind = dynamic_cast<quorvancore::LocalFileConnConf*>(conn_conf.get()) ||
                            dynamic_cast<quorvancore::InMemoryConnConf*>(conn_conf.get());
    if (!local_kind && !node)
        throw quorvancore::ValueError(
            QStringLiteral("Worker is mandatory while creating a WorksheetPage if ConnConf "
                           "is not LocalFileConnConf or InMemoryConnConf"));
    if (ends_with_app_file_type(conn_conf))
        saver_.set_saved_to(conn_conf);
    wsm = std::make_shared<quorvancore::WorksheetManager>(
        quorvancore::WorksheetManagerOptions{.node = node, .sample_options = sample_options_});
    wsm->set_tab_name(tab_name_);
    heart_beat_timer_.setSingleShot(true);
    connect(&heart_beat_timer_, &QTimer::timeout, this, [this] {
        if (heart_beat_next_starts_beat_)
            _start_node_heart_beat_thread();
        else
            _heart_beat_thread_finished();
    });
}

WorksheetPage::~WorksheetPage() = default;

std::optional<quorvancore::QVNEng> WorksheetPage::node_engine_type() const {
    return node_eng_conf ? node_eng_conf->eng_type : std::nullopt;
}

void WorksheetPage::_create_widgets() {
    ui = new WorksheetPageUI(tab_widget, tab_id, [this] { _on_comment_entry(); });
    table_view = ui->table_view;
    tab_is_busy_label = ui->tab_is_busy_label;
    progress_bar = ui->progress_bar;
    right_section_widget = ui->right_section_widget;
    colab_widget = ui->colab_widget;
    table_.connect_grid();
}

WorksheetPageUI* WorksheetPage::page_ui() const {
    return ui;
}

QWidget* WorksheetPage::main_window_() const {
    return app_status().main_frame_window;
}

bool WorksheetPage::ws_is_changing_() const {
    return state() == TabState::LOADING || state() == TabState::PROCESSING;
}

QObject* WorksheetPage::workflow_deployer_parent() {
    return tab_widget ? static_cast<QObject*>(tab_widget.data()) : this;
}

std::optional<QString> WorksheetPage::activity_selected_text() const {
    if (!activity_pane_visible() || !colab_widget)
        return std::nullopt;
    return colab_widget->selected_text();
}

void WorksheetPage::copy() {
    saver_.copy();
}

void WorksheetPage::save(SaveMode save_mode) {
    saver_.save(save_mode);
}

QProgressBar* WorksheetPage::model_progress_bar() const {
    return progress_bar;
}

log_manager::Logger& WorksheetPage::logger() {
    return log_manager::get_logger(log_manager::Log::WORKSHEET);
}

bool WorksheetPage::open(const std::optional<QVariantMap>& open_dict) {
    if (open_dict) {
        if (open_dict->contains(QStringLiteral("initial_steps")))
            initial_steps = open_dict->value(QStringLiteral("initial_steps"))
                                .value<QList<std::shared_ptr<quorvancore::Step>>>();
        if (open_dict->contains(QStringLiteral("replacing_current_tab_id")))
            replacing_current_tab_id =
                open_dict->value(QStringLiteral("replacing_current_tab_id")).toInt();
        if (open_dict->contains(QStringLiteral("replicate")))
            replicate = open_dict->value(QStringLiteral("replicate")).toBool();
    }
    replace_action_handler_(MODEL.name(), [this] { _on_model(); });
    replace_action_handler_(PREDICT.name(), [this] { on_predict(); });
    load();
    _start_get_experiment_services();
    return true;
}

void WorksheetPage::_start_get_experiment_services() {
    auto region =
        node ? std::dynamic_pointer_cast<quorvancore::K8sRegion>(node->region()) : nullptr;
    if (!region)
        return;
    // The page widget owns the job: a page gone before the answer never receives it.
    QObject* owner = ui ? static_cast<QObject*>(ui.data()) : static_cast<QObject*>(this);
    thread_manager->start(
        std::make_unique<GetExperimentServicesThread>(owner, region),
        [this](GetExperimentServicesThread& j) { _get_experiment_services_thread_finished(j); });
}

void WorksheetPage::_get_experiment_services_thread_finished(GetExperimentServicesThread& job) {
    if (!job.success())
        notifier().notify_thread_result(&job, {.force_status_bar = true});
    // A failed listing still replaces the list: stale services are worse than none.
    model_link_.set_experiment_services(job.experiment_services());
}

void WorksheetPage::ws_changed(bool auto_save) {
    if (auto_save)
        _auto_save_ws();
    _reset_tab_name_with_edited_info();
    _refresh_activity_pane(ColabTask::VIEW_ALL);
}

QString WorksheetPage::_get_autosave_path() {
    const QString& ext = quorvancore::CoreDef::APP_FILE_TYPE;
    if (auto* local = dynamic_cast<quorvancore::LocalFileConnConf*>(saver_.saved_to().get())) {
        const QFileInfo info(local->file_path);
        QString base = info.fileName();
        if (base.endsWith(ext))
            base.chop(ext.size());
        return info.dir().filePath(QStringLiteral(".") + base + QStringLiteral(".") +
                                   quorvancore::WorksheetManager::current_username() + ext);
    }
    // In the shared folder the file is keyed by the worksheet and its process, never by the tab
    // name: a rename keeps the work marked unsaved, and a later page that takes the same name
    // neither picks the file up nor deletes it.
    const QString dir = quorvancore::CoreDef::AUTOSAVE_PATH();
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir))
        throw quorvancore::SystemError(QStringLiteral("Could not create ") + dir);
    const QString ws_uuid = wsm && wsm->ws() ? wsm->ws()->ws_uuid : QString();
    const QString process_uuid = wsm ? wsm->process_uuid() : QString();
    return QDir(dir).filePath(file_name_from_key(ws_uuid + QStringLiteral("-") + process_uuid) +
                              ext);
}

void WorksheetPage::_auto_save_ws() {
    listen_to_autosave_failures();
    try {
        const QString path = _get_autosave_path();
        // The run's record names the file before it exists, so a crash right after still
        // finds it.
        signals_().on_worksheet_autosave_due();
        // Written in the background, in order: the result shows without waiting for the disk.
        // A worker's worksheet keeps its sample as well: with the worker gone it is all that
        // is left of the data.
        wsm->autosave_to_local_path(path, wsm->node() != nullptr);
    } catch (...) {
        logger().error(QStringLiteral("Could not auto save worksheet"), {.exc_info = true});
        tell_autosave_failed(quorvancore::CoreDef::AUTOSAVE_PATH(),
                             quorvancore::Err::text(std::current_exception()));
    }
}

bool WorksheetPage::has_changes() {
    QString path;
    try {
        path = _get_autosave_path();
    } catch (...) {
        // No autosave can be written: whatever the page holds is unsaved.
        path.clear();
    }
    // Asked of the writer first: a write it ends between the two questions has made the file.
    if (!path.isEmpty() && !quorvancore::AutosaveWriter::instance().pending(path) &&
        !QFileInfo::exists(path))
        return false;
    const auto df = wsm && wsm->ws() ? wsm->ws()->df() : nullptr;
    return df && df->row_count() > 0 && df->column_count() > 0;
}

void WorksheetPage::_reset_tab_name_with_edited_info() {
    const QString text = has_changes() ? tab_name() + QStringLiteral(" *") : tab_name();
    // The same caption set again lays the whole tab bar out and repaints it after every step.
    const QTabWidget* holder = app_status().tab_holder;
    if (holder && tab_widget && holder->tabText(holder->indexOf(tab_widget)) == text)
        return;
    _update_tab_text(text);
}

void WorksheetPage::_update_tab_name_internal() {
    if (!wsm->ws())
        return;
    wsm->ws()->ws_name = tab_name();
    conn_conf->ws_uuid = wsm->ws()->ws_uuid;
    conn_conf->ws_name = wsm->ws()->ws_name;
}

std::shared_ptr<quorvancore::SampleOptions> WorksheetPage::sample_options() const {
    return wsm && wsm->ws() ? wsm->ws()->sample_options : nullptr;
}

void WorksheetPage::set_tab_name(const QString& value) {
    if (wsm)
        wsm->set_tab_name(value);
    Tab::set_tab_name(value);
}

void WorksheetPage::update_tab_name(const QString& new_tab_name) {
    Tab::update_tab_name(new_tab_name);
    _update_tab_name_internal();
    if (!wsm->node())
        return;
    auto job = std::make_unique<UpdateWsNameThread>(
        this, wsm, new_tab_name, QString(),
        QStringLiteral("Could not update worksheet name in Worker"));
    thread_manager->start(std::move(job),
                          [this](UpdateWsNameThread& j) { _on_update_ws_name_thread_finished(j); });
}

void WorksheetPage::_on_update_ws_name_thread_finished(UpdateWsNameThread& update_ws_name_thread) {
    // The local name stays as the user gave it; only the worker's copy lags behind.
    if (update_ws_name_thread.op_result().success())
        return;
    notifier().notify_thread_result(&update_ws_name_thread, {.force_status_bar = true});
}

void WorksheetPage::_start_node_heart_beat_thread() {
    if (!node)
        return;
    if (!keep_heart_beat_on) {
        _heart_beat_thread_finished();
        return;
    }
    auto job = std::make_unique<NodeHeartBeatThread>(this, wsm);
    // Not recorded, so closing the page still lets the end handler see the page go.
    thread_manager->start(
        std::move(job), [this](NodeHeartBeatThread& j) { _heart_beat_thread_finished(&j); }, false);
}

namespace {

// Minutes with one decimal, ties to even, whatever the locale.
QString one_decimal(double value) {
    std::array<char, 64> buf{};
    const auto end =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 1);
    return QString::fromLatin1(buf.data(), end.ptr - buf.data());
}

} // namespace

void WorksheetPage::_heart_beat_thread_finished(NodeHeartBeatThread* node_heart_beat_thread) {
    if (state() == TabState::DELETED)
        return;
    if (node_heart_beat_thread) {
        try {
            const bool answered = node_heart_beat_thread->success();
            if (answered) {
                if (heart_beat_warned_user) {
                    const double was_offline_for_min =
                        heart_beat_concurrent_failures *
                        static_cast<double>(quorvancore::CoreDef::PROC_HEART_BEAT_SEC) / 60.0;
                    alert_box->information(tab_name() +
                                               QStringLiteral(" worksheet is back online after ") +
                                               one_decimal(was_offline_for_min) +
                                               QStringLiteral(" minutes of staying offline."),
                                           {.title = QStringLiteral("Working online")});
                    heart_beat_warned_user = false;
                }
                heart_beat_concurrent_failures = 0;
            } else {
                ++heart_beat_concurrent_failures;
                if (heart_beat_concurrent_failures >= WS_NODE_HEARTBEAT_WARN_AFTER_FAILURE_COUNT &&
                    !heart_beat_warned_user) {
                    heart_beat_warned_user = true;
                    alert_box->information(
                        tab_name() +
                            QStringLiteral(" worksheet cannot connect to its Worker.\n\nSome "
                                           "advanced functionality will not be available until "
                                           "the worksheet is back online."),
                        {.title = QStringLiteral("Working offline")});
                }
            }
        } catch (...) {
            logger().error(QStringLiteral("Heart beat process error"), {.exc_info = true});
            notifier().show_status_bar(QStringLiteral(
                "Could not process Worker heartbeat. Please consider restarting your app"));
        }
    }
    // The boxes are modal, so the next step is armed only once the user has closed them.
    heart_beat_next_starts_beat_ = keep_heart_beat_on;
    heart_beat_timer_.start(quorvancore::CoreDef::PROC_HEART_BEAT_SEC * 1000);
}

void WorksheetPage::lost_focus() {
    table_.hide_mini_hist();
}

void WorksheetPage::gained_focus() {
    Tab::gained_focus();
    if (model_link_.building_model_now())
        set_action_enabled(MODEL, true);
    if (model_link_.building_model_now() && progress_bar)
        progress_bar->setVisible(true);
    table_.update_ws_sampling_stats_in_mini_hist();
}

std::optional<QIcon> WorksheetPage::icon() const {
    return icons().table_mini_icon();
}

void WorksheetPage::on_activity(ColabTask task, bool force_to_visible) {
    if (force_to_visible)
        right_section_widget->setVisible(true);
    else
        right_section_widget->setVisible(right_section_widget->isHidden());
    _refresh_activity_pane(task);
}

void WorksheetPage::_refresh_activity_pane(std::optional<ColabTask> task) {
    // A closed pane is not refilled; it is filled when it opens.
    if (!right_section_widget || right_section_widget->isHidden())
        return;
    if (task)
        colab_task_ = *task;
    if (colab_widget)
        colab_widget->initialize(wsm, colab_task_);
}

void WorksheetPage::_on_comment_entry() {
    ws_changed(true);
    _refresh_activity_pane(ColabTask::VIEW_ALL);
}

bool WorksheetPage::activity_pane_visible() const {
    return right_section_widget && !right_section_widget->isHidden();
}

QStringList WorksheetPage::activity_pane_entries() const {
    return colab_widget ? colab_widget->entry_texts() : QStringList();
}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>>
WorksheetPage::get_tab_name_right_click_actions() {
    return {
        QStringList{QStringLiteral("save"), QStringLiteral("save_as"), QStringLiteral("rename")},
        std::nullopt};
}

std::optional<CloseQuestion> WorksheetPage::close_question() {
    if (!has_changes())
        return std::nullopt;
    return CloseQuestion{
        .title = QStringLiteral("Not Saved"),
        .text = QStringLiteral("Worksheet is not saved.\n\nDo you still want to close it?")};
}

void WorksheetPage::free_resources() {
    if (wsm)
        wsm->delete_();
    clear_col_stats_cache();
}

void WorksheetPage::delete_() {
    // From here on no job of the page calls back; the jobs themselves run to their end.
    thread_manager->disconnect();
    keep_heart_beat_on = false;
    heart_beat_timer_.stop();
    // Ends the worksheet's process on its worker; not recorded, so its end is still handled.
    // The job hangs on the main window: the tab keeper disposes of the page before the worker
    // answers, and the answer must still be reported and the worker's figures read again.
    if (wsm) {
        QObject* owner = main_window_();
        const QPointer<WorksheetPage> self(this);
        const quorvancore::CloudNodePtr worker = wsm->node();
        thread_manager->start(
            std::make_unique<CleanUpThread>(owner ? owner : this, wsm),
            [self, worker](CleanUpThread& j) {
                if (self)
                    self->_on_clean_up_thread_finished(j);
                else
                    clean_up_finished(j, worker);
            },
            false);
    }
    // The autosave path follows the worksheet's identity, so take it before the worksheet goes.
    const QString autosave = _get_autosave_path();
    Tab::delete_();
    if (table_view)
        table_view->setModel(nullptr);
    grid_model.reset();
    if (wsm)
        wsm->delete_();
    quorvancore::AutosaveWriter::instance().forget(autosave);
    if (QFileInfo::exists(autosave) && !QFile::remove(autosave))
        throw quorvancore::SystemError(QStringLiteral("Could not remove ") + autosave);
    clear_col_stats_cache();
}

void WorksheetPage::_on_clean_up_thread_finished(CleanUpThread& clean_up_thread) {
    clean_up_finished(clean_up_thread, wsm ? wsm->node() : nullptr);
}

QStringList WorksheetPage::get_main_frame_actions_to_hide() const {
    return {};
}

QStringList WorksheetPage::get_selected_columns(bool err_if_not_selected,
                                                bool visible_column_needed) {
    return table_.selected_column_names(err_if_not_selected, visible_column_needed);
}

} // namespace quorvan
