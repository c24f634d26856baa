// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/worksheet_page.h"

#include "feedback/alert_box.h"
#include "foundation/app_status.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "sdk/cloud/api_base.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/data/ws.h"
#include "sdk/data/wsm.h"
#include "tabs/tab_keeper_pages.h"
#include "worksheet/worksheet_page_threads.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>

namespace quorvan {

WorksheetPage::WorksheetPage(int tab_id_, const QString& tab_name_,
                             std::shared_ptr<quorvancore::ConnConf> conn_conf_,
                             std::shared_ptr<quorvancore::CloudNode> node_,
                             std::shared_ptr<quorvancore::EngConf> node_eng_conf_,
                             std::shared_ptr<quorvancore::SampleOptions> sample_options_,
                             const QString& tool_tip_)
    : Tab(tab_id_, tab_name_, tool_tip_, TabState::UNKNOWN), conn_conf(std::move(conn_conf_)),
      node(std::move(node_)), node_eng_conf(std::move(node_eng_conf_)),
      sample_options(std::move(sample_options_)) {
    if (!conn_conf)
        throw quorvancore::ValueError(
            QStringLiteral("ConnConf is mandatory while creating a WorksheetPage"));
    const bool local_kind = dynamic_cast<quorvancore::LocalFileConnConf*>(conn_conf.get()) ||
                            dynamic_cast<quorvancore::InMemoryConnConf*>(conn_conf.get());
    if (!local_kind && !node)
        throw quorvancore::ValueError(
            QStringLiteral("Worker is mandatory while creating a WorksheetPage if ConnConf "
                           "is not LocalFileConnConf or InMemoryConnConf"));
    wsm = std::make_shared<quorvancore::WorksheetManager>(
        quorvancore::WorksheetManagerOptions{.node = node, .sample_options = sample_options});
    wsm->set_tab_name(tab_name_);
}

WorksheetPage::~WorksheetPage() = default;

void WorksheetPage::_create_widgets() {
    status_label_ = add_plain_page(
        tab_widget, QStringLiteral("The worksheet's rows and its steps will be shown here."));
}

void WorksheetPage::_create_actions() {}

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
    load_();
    return true;
}

void WorksheetPage::load_() {
    set_state(TabState::LOADING);
    auto* job = new LoaderThread(this, wsm, conn_conf, node_eng_conf, {},
                                 QStringLiteral("Could not load data"));
    thread_manager->start(job, [this](LoaderThread& j) { on_load_finished_(j.op_result()); });
}

void WorksheetPage::on_load_finished_(const quorvancore::OPResult& result) {
    if (state() == TabState::DELETED)
        return;
    load_finished_once_ = true;
    if (!result.success()) {
        set_state(TabState::ERROR);
        if (status_label_)
            status_label_->setText(QStringLiteral("Could not load data: ") + result.msg);
        Q_EMIT load_finished(false);
        if (replacing_current_tab_id) {
            // A replacement or copy that could not load is taken away again: the user hears
            // why first, while the page still shows, then the keeper removes it.
            const int old_id = *replacing_current_tab_id;
            const bool was_replicate = replicate;
            replacing_current_tab_id.reset();
            replicate = false;
            alert_box->error(result.msg,
                             {.details = result.details, .user_error = result.user_error});
            signals_().on_replace_worksheet_page_finished(old_id, tab_id, false, was_replicate);
        }
        return;
    }
    set_ready(true);
    const auto df = wsm->ws() ? wsm->ws()->df() : nullptr;
    if (status_label_ && df)
        status_label_->setText(
            QStringLiteral("%1 rows and %2 columns loaded. The grid will be shown here.")
                .arg(df->row_count())
                .arg(df->column_count()));
    if (!initial_steps.isEmpty())
        run_steps_(initial_steps);
    Q_EMIT load_finished(true);
    if (replacing_current_tab_id) {
        const int old_id = *replacing_current_tab_id;
        const bool was_replicate = replicate;
        replacing_current_tab_id.reset();
        replicate = false;
        signals_().on_replace_worksheet_page_finished(old_id, tab_id, true, was_replicate);
    }
}

void WorksheetPage::run_steps_(const QList<std::shared_ptr<quorvancore::Step>>& steps) {
    set_ready(false);
    auto* job = new StepThread(this, wsm, steps, QStringLiteral("Steps completed successfully"),
                               QStringLiteral("Could not run steps"));
    thread_manager->start(job, [this](StepThread& j) {
        if (state() == TabState::DELETED)
            return;
        set_ready(true);
        if (!j.op_result_list())
            return;
        // The first failing step tells why the run stopped.
        for (const quorvancore::OPResult& r : *j.op_result_list()) {
            if (!r.success()) {
                alert_box->error(j.error_msg, {.details = r.msg});
                return;
            }
        }
    });
}

void WorksheetPage::set_tab_name(const QString& value) {
    if (wsm)
        wsm->set_tab_name(value);
    Tab::set_tab_name(value);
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

bool WorksheetPage::has_changes() {
    return false;
} // no autosave file exists yet

void WorksheetPage::copy() {
    const auto df = wsm && wsm->ws() ? wsm->ws()->df() : nullptr;
    if (df)
        QApplication::clipboard()->setText(df->to_tsv());
}

void WorksheetPage::save(SaveMode) {
    alert_box->error(QStringLiteral("Saving a worksheet is not available yet."),
                     {.user_error = true});
}

void WorksheetPage::delete_() {
    Tab::delete_();
    if (wsm)
        wsm->delete_();
    clear_col_stats_cache();
}

QStringList WorksheetPage::get_main_frame_actions_to_hide() const {
    return {};
}

void WorksheetPage::on_delete_column() {
    if (!ready()) {
        alert_box->error(QStringLiteral("Worksheet is busy.."),
                         {.title = QStringLiteral("Busy"), .user_error = true});
        return;
    }
    const QStringList cols = get_selected_columns(false);
    if (cols.isEmpty())
        return;
    run_steps_({std::make_shared<quorvancore::Step>(
        quorvancore::StepType::DELETE_COLUMNS,
        quorvancore::StepParams{{quorvancore::StepParam::COLUMN_LIST, cols}})});
}

void WorksheetPage::apply_custom_code(const QString& custom_code, bool is_sql,
                                      const QString& sql_table_name, bool run_on_node) {
    const QString encoded = QString::fromLatin1(custom_code.toUtf8().toBase64());
    std::shared_ptr<quorvancore::Step> step;
    if (is_sql) {
        if (sql_table_name.isEmpty())
            throw quorvancore::ValueError(QStringLiteral("No SQL able name defined"));
        step = std::make_shared<quorvancore::Step>(
            quorvancore::StepType::RUN_SQL,
            quorvancore::StepParams{{quorvancore::StepParam::CODE_BLOCK, encoded},
                                    {quorvancore::StepParam::TABLE_NAME, sql_table_name}});
    } else {
        step = std::make_shared<quorvancore::Step>(
            quorvancore::StepType::RUN_CODE,
            quorvancore::StepParams{{quorvancore::StepParam::CODE_BLOCK, encoded}});
    }
    step->run_on_node = run_on_node;
    run_steps_({step});
}

QStringList WorksheetPage::get_selected_columns(bool err_if_not_selected,
                                                bool visible_column_needed) {
    // The grid, which holds the selection, is not part of this page yet: nothing is selected.
    if (err_if_not_selected)
        alert_box->error(QStringLiteral("Please select ") +
                             (visible_column_needed ? QStringLiteral("visible ") : QString()) +
                             QStringLiteral("column(s) for this step."),
                         {.user_error = true});
    return {};
}

void WorksheetPage::clear_col_stats_cache() {}

} // namespace quorvan
