// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/event_hub.h"

#include "sdk/core/core_def.h"

namespace quorvan {

EventHub::EventHub() : QObject(nullptr) {}

void EventHub::throw_empty_handler() {
    throw quorvancore::TypeError(QStringLiteral("handler must be a callable, not empty"));
}

void EventHub::connect_to_on_close_current_tab(std::function<void()> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_close_current_tab, std::move(handler), receiver);
}

void EventHub::connect_to_on_close_tab(std::function<void(QObject*)> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_close_tab, std::move(handler), receiver);
}

void EventHub::connect_to_on_display_tab(std::function<void(int)> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_display_tab, std::move(handler), receiver);
}

void EventHub::connect_to_on_remove_tab(std::function<void(int)> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_remove_tab, std::move(handler), receiver);
}

void EventHub::connect_to_on_main_frame_toggle_toolbar_action_visibility(
    std::function<void(bool)> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_main_frame_toggle_toolbar_action_visibility, std::move(handler),
                    receiver);
}

void EventHub::connect_to_on_main_frame_toggle_actions(
    std::function<void(const QStringList&)> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_main_frame_toggle_actions, std::move(handler), receiver);
}

void EventHub::connect_to_on_file_transfer_request(
    std::function<void(const HubFileTransferDefPtr&)> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_file_transfer_request, std::move(handler), receiver);
}

void EventHub::connect_to_on_create_chart_tab(
    std::function<void(QObject*, const QVariantList&, const QString&)> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_create_chart_tab, std::move(handler), receiver);
}

void EventHub::connect_to_on_create_script_tab(
    std::function<void(QObject*, const QString&, const QString&)> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_create_script_tab, std::move(handler), receiver);
}

void EventHub::connect_to_on_apply_code(
    std::function<void(int, int, const QString&, bool, const QString&, bool)> handler,
    QObject* receiver) {
    connect_handler(&EventHub::_on_apply_code, std::move(handler), receiver);
}

void EventHub::connect_to_on_create_profiling_tab(
    std::function<void(const HubCloudNodePtr&, const QString&, const QString&)> handler,
    QObject* receiver) {
    connect_handler(&EventHub::_on_create_profiling_tab, std::move(handler), receiver);
}

void EventHub::connect_to_on_display_in_memory_conn(
    std::function<void(const HubDataFramePtr&, const QString&, const QString&)> handler,
    QObject* receiver) {
    connect_handler(&EventHub::_on_display_in_memory_conn, std::move(handler), receiver);
}

void EventHub::connect_to_on_open_web_page(
    std::function<void(const QString&, const QString&)> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_open_web_page, std::move(handler), receiver);
}

void EventHub::connect_to_on_open_app_web_page(
    std::function<void(const QString&, const QString&, const HubK8sRegionPtr&)> handler,
    QObject* receiver) {
    connect_handler(&EventHub::_on_open_app_web_page, std::move(handler), receiver);
}

void EventHub::connect_to_on_open_plot(std::function<void(const HubCloudNodePtr&)> handler,
                                       QObject* receiver) {
    connect_handler(&EventHub::_on_open_plot, std::move(handler), receiver);
}

void EventHub::connect_to_on_open_help(std::function<void()> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_open_help, std::move(handler), receiver);
}

void EventHub::connect_to_on_open_tutorial(std::function<void()> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_open_tutorial, std::move(handler), receiver);
}

void EventHub::connect_to_on_open_ext_svc_web_page(
    std::function<void(const QString&, const QString&, const HubK8sRegionPtr&,
                       const HubCloudNodePtr&, const QString&, const QString&, const QString&, int)>
        handler,
    QObject* receiver) {
    connect_handler(&EventHub::_on_open_ext_svc_node_web_page, std::move(handler), receiver);
}

void EventHub::connect_to_on_open_worksheet_page(
    std::function<void(const QString&, const QString&, bool)> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_open_worksheet_page, std::move(handler), receiver);
}

void EventHub::connect_to_on_open_fleet_tab_requested(std::function<void(bool)> handler,
                                                      QObject* receiver) {
    connect_handler(&EventHub::_on_open_fleet_tab_requested, std::move(handler), receiver);
}

void EventHub::connect_on_replace_worksheet_page(
    std::function<void(int, const HubCloudNodePtr&, const HubConnConfPtr&, const HubEngConfPtr&,
                       const HubSampleOptionsPtr&, const HubStepList&, bool)>
        handler,
    QObject* receiver) {
    connect_handler(&EventHub::_on_replace_worksheet_page, std::move(handler), receiver);
}

void EventHub::connect_to_on_replace_worksheet_page_finished(
    std::function<void(int, int, bool, bool)> handler, QObject* receiver) {
    connect_handler(&EventHub::_on_replace_worksheet_page_finished, std::move(handler), receiver);
}

void EventHub::connect_to_on_settings(std::function<void(const QString&, const QString&)> handler,
                                      QObject* receiver) {
    connect_handler(&EventHub::_on_settings, std::move(handler), receiver);
}

void EventHub::connect_to_on_rename_tab(std::function<void(int, const QString&)> handler,
                                        QObject* receiver) {
    connect_handler(&EventHub::_on_rename_tab, std::move(handler), receiver);
}
void EventHub::on_close_current_tab() {
    Q_EMIT _on_close_current_tab();
}
void EventHub::on_close_tab(QObject* tab) {
    Q_EMIT _on_close_tab(tab);
}
void EventHub::on_display_tab(int tab_id) {
    Q_EMIT _on_display_tab(tab_id);
}
void EventHub::on_remove_tab(int tab_id) {
    Q_EMIT _on_remove_tab(tab_id);
}

void EventHub::on_main_frame_toggle_toolbar_action_visibility(bool is_visible) {
    Q_EMIT _on_main_frame_toggle_toolbar_action_visibility(is_visible);
}

void EventHub::on_main_frame_toggle_actions(const QStringList& actions_to_hide) {
    Q_EMIT _on_main_frame_toggle_actions(actions_to_hide);
}

void EventHub::on_file_transfer_request(const HubFileTransferDefPtr& file_transfer_def) {
    Q_EMIT _on_file_transfer_request(file_transfer_def);
}

void EventHub::on_create_chart_tab(QObject* parent_worksheet_page,
                                   const std::optional<QVariantList>& layer_struct,
                                   const QString& graph_title) {
    Q_EMIT _on_create_chart_tab(parent_worksheet_page,
                                layer_struct ? *layer_struct : QVariantList(), graph_title);
}

void EventHub::on_create_script_tab(QObject* parent_worksheet_page, const QString& mode,
                                    const QString& initial_code_block) {
    Q_EMIT _on_create_script_tab(parent_worksheet_page, mode, initial_code_block);
}

void EventHub::on_apply_code(int worksheet_page_id, int script_tab_id, const QString& custom_code,
                             bool is_sql, const QString& sql_table_name, bool run_on_node) {
    Q_EMIT _on_apply_code(worksheet_page_id, script_tab_id, custom_code, is_sql, sql_table_name,
                          run_on_node);
}

void EventHub::on_create_profiling_tab(const HubCloudNodePtr& cloud_node,
                                       const QString& profile_name, const QString& profile_uuid) {
    Q_EMIT _on_create_profiling_tab(cloud_node, profile_name, profile_uuid);
}

void EventHub::on_display_in_memory_conn(const HubDataFramePtr& df, const QString& tab_name,
                                         const QString& activity_log) {
    Q_EMIT _on_display_in_memory_conn(df, tab_name, activity_log);
}

void EventHub::on_open_web_page(const QString& tab_name, const QString& web_url) {
    Q_EMIT _on_open_web_page(tab_name, web_url);
}

void EventHub::on_open_app_web_page(const QString& tab_name, const QString& web_url,
                                    const HubK8sRegionPtr& region) {
    Q_EMIT _on_open_app_web_page(tab_name, web_url, region);
}

void EventHub::on_open_plot(const HubCloudNodePtr& node) {
    Q_EMIT _on_open_plot(node);
}
void EventHub::on_open_help() {
    Q_EMIT _on_open_help();
}
void EventHub::on_open_tutorial() {
    Q_EMIT _on_open_tutorial();
}

void EventHub::on_open_ext_svc_web_page(const QString& ext_svc_name, const QString& tab_name,
                                        const OpenExtSvcWebPageOptions& options) {
    Q_EMIT _on_open_ext_svc_node_web_page(
        ext_svc_name, tab_name, options.k8s_region, options.node,
        options.service_url.value_or(QString()), options.url_suffix.value_or(QString()),
        options.tool_tip.value_or(QString()), options.delay_open_sec.value_or(0));
}

void EventHub::on_open_worksheet_page(const QString& file_path, const QString& tab_name,
                                      bool delete_after_open) {
    Q_EMIT _on_open_worksheet_page(file_path, tab_name, delete_after_open);
}

void EventHub::on_open_fleet_tab_requested(bool also_start_launch) {
    Q_EMIT _on_open_fleet_tab_requested(also_start_launch);
}

void EventHub::on_replace_worksheet_page(int current_tab_id, const HubCloudNodePtr& node,
                                         const HubConnConfPtr& conn_conf,
                                         const HubEngConfPtr& eng_conf,
                                         const HubSampleOptionsPtr& sample_options,
                                         const HubStepList& initial_steps, bool replicate) {
    Q_EMIT _on_replace_worksheet_page(current_tab_id, node, conn_conf, eng_conf, sample_options,
                                      initial_steps, replicate);
}

void EventHub::on_replace_worksheet_page_finished(int replacing_current_tab_id,
                                                  int replacing_new_tab_id, bool success,
                                                  bool replicate) {
    Q_EMIT _on_replace_worksheet_page_finished(replacing_current_tab_id, replacing_new_tab_id,
                                               success, replicate);
}

void EventHub::on_settings(const QString& auto_config, const QString& view_tab_name) {
    Q_EMIT _on_settings(auto_config, view_tab_name);
}

void EventHub::on_rename_tab(int tab_id, const QString& new_name) {
    Q_EMIT _on_rename_tab(tab_id, new_name);
}

} // namespace quorvan
