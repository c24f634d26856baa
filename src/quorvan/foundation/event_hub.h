// SPDX-License-Identifier: GPL-3.0-or-later
// The application-wide switchboard between parts of the window that hold no reference to each
// other. Senders call a typed emitter, receivers register a handler through a connector; the
// hub decides nothing and keeps nothing. It lives on the GUI thread: a handler always runs
// there, also when the emitter is called from a job thread (the call is then queued).
#pragma once

#include "sdk/cloud/cloud_def.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace quorvancore {
class ConnConf;
class EngConf;
class SampleOptions;
class Step;
class DataFrame;
struct FileTransferDef;
} // namespace quorvancore

namespace quorvan {

// The SDK records the hub carries; the same types as the SDK's own `XPtr` aliases. Receivers
// get the sender's own objects, never copies.
using HubCloudNodePtr = std::shared_ptr<quorvancore::CloudNode>;
using HubK8sRegionPtr = std::shared_ptr<quorvancore::K8sRegion>;
using HubConnConfPtr = std::shared_ptr<quorvancore::ConnConf>;
using HubEngConfPtr = std::shared_ptr<quorvancore::EngConf>;
using HubSampleOptionsPtr = std::shared_ptr<quorvancore::SampleOptions>;
using HubStepList = QList<std::shared_ptr<quorvancore::Step>>;
using HubDataFramePtr = std::shared_ptr<const quorvancore::DataFrame>;
using HubFileTransferDefPtr = std::shared_ptr<quorvancore::FileTransferDef>;

// Optional values of on_open_ext_svc_web_page; an absent text is sent as empty, an absent
// delay as 0.
struct OpenExtSvcWebPageOptions {
    HubK8sRegionPtr k8s_region = {};
    HubCloudNodePtr node = {};
    std::optional<QString> service_url = {};
    std::optional<QString> url_suffix = {};
    std::optional<QString> tool_tip = {};
    std::optional<int> delay_open_sec = {};
};

// Tabs and worksheet pages travel as the generic object type (QObject*): the hub names no
// module of the system. Typed parameters (integers, texts, lists) are enforced by the
// compiler, so a wrong type never reaches a handler.
class EventHub : public QObject {
    Q_OBJECT
public:
    EventHub();

    // Each connector connects with Qt's automatic type. `receiver` is the object the handler
    // belongs to: the handler runs on its thread and is dropped when it is destroyed; without
    // one the hub itself is the context. Nothing checks for a handler connected twice.
    void connect_to_on_close_current_tab(std::function<void()> handler,
                                         QObject* receiver = nullptr);
    void connect_to_on_close_tab(std::function<void(QObject*)> handler,
                                 QObject* receiver = nullptr);
    void connect_to_on_display_tab(std::function<void(int)> handler, QObject* receiver = nullptr);
    void connect_to_on_remove_tab(std::function<void(int)> handler, QObject* receiver = nullptr);
    void
    connect_to_on_main_frame_toggle_toolbar_action_visibility(std::function<void(bool)> handler,
                                                              QObject* receiver = nullptr);
    void connect_to_on_main_frame_toggle_actions(std::function<void(const QStringList&)> handler,
                                                 QObject* receiver = nullptr);
    void
    connect_to_on_file_transfer_request(std::function<void(const HubFileTransferDefPtr&)> handler,
                                        QObject* receiver = nullptr);
    void connect_to_on_create_chart_tab(
        std::function<void(QObject*, const QVariantList&, const QString&)> handler,
        QObject* receiver = nullptr);
    void connect_to_on_create_script_tab(
        std::function<void(QObject*, const QString&, const QString&)> handler,
        QObject* receiver = nullptr);
    void connect_to_on_apply_code(
        std::function<void(int, int, const QString&, bool, const QString&, bool)> handler,
        QObject* receiver = nullptr);
    void connect_to_on_create_profiling_tab(
        std::function<void(const HubCloudNodePtr&, const QString&, const QString&)> handler,
        QObject* receiver = nullptr);
    void connect_to_on_display_in_memory_conn(
        std::function<void(const HubDataFramePtr&, const QString&, const QString&)> handler,
        QObject* receiver = nullptr);
    void connect_to_on_open_web_page(std::function<void(const QString&, const QString&)> handler,
                                     QObject* receiver = nullptr);
    void connect_to_on_open_app_web_page(
        std::function<void(const QString&, const QString&, const HubK8sRegionPtr&)> handler,
        QObject* receiver = nullptr);
    void connect_to_on_open_plot(std::function<void(const HubCloudNodePtr&)> handler,
                                 QObject* receiver = nullptr);
    void connect_to_on_open_help(std::function<void()> handler, QObject* receiver = nullptr);
    void connect_to_on_open_tutorial(std::function<void()> handler, QObject* receiver = nullptr);
    void connect_to_on_open_ext_svc_web_page(
        std::function<void(const QString&, const QString&, const HubK8sRegionPtr&,
                           const HubCloudNodePtr&, const QString&, const QString&, const QString&,
                           int)>
            handler,
        QObject* receiver = nullptr);
    void connect_to_on_open_worksheet_page(
        std::function<void(const QString&, const QString&, bool)> handler,
        QObject* receiver = nullptr);
    void connect_to_on_open_fleet_tab_requested(std::function<void(bool)> handler,
                                                QObject* receiver = nullptr);
    void connect_on_replace_worksheet_page(
        std::function<void(int, const HubCloudNodePtr&, const HubConnConfPtr&, const HubEngConfPtr&,
                           const HubSampleOptionsPtr&, const HubStepList&, bool)>
            handler,
        QObject* receiver = nullptr);
    void
    connect_to_on_replace_worksheet_page_finished(std::function<void(int, int, bool, bool)> handler,
                                                  QObject* receiver = nullptr);
    void connect_to_on_settings(std::function<void(const QString&, const QString&)> handler,
                                QObject* receiver = nullptr);
    void connect_to_on_rename_tab(std::function<void(int, const QString&)> handler,
                                  QObject* receiver = nullptr);

    // Emitters: each emits its signal once with the values in order.
    void on_close_current_tab();
    void on_close_tab(QObject* tab);
    void on_display_tab(int tab_id);
    void on_remove_tab(int tab_id);
    void on_main_frame_toggle_toolbar_action_visibility(bool is_visible);
    void on_main_frame_toggle_actions(const QStringList& actions_to_hide);
    void on_file_transfer_request(const HubFileTransferDefPtr& file_transfer_def);
    // An absent or empty layer list is sent as a new empty list.
    void on_create_chart_tab(QObject* parent_worksheet_page,
                             const std::optional<QVariantList>& layer_struct = std::nullopt,
                             const QString& graph_title = QString());
    void on_create_script_tab(QObject* parent_worksheet_page,
                              const QString& mode = QStringLiteral("python"),
                              const QString& initial_code_block = QString());
    void on_apply_code(int worksheet_page_id, int script_tab_id, const QString& custom_code,
                       bool is_sql, const QString& sql_table_name, bool run_on_node);
    void on_create_profiling_tab(const HubCloudNodePtr& cloud_node, const QString& profile_name,
                                 const QString& profile_uuid);
    void on_display_in_memory_conn(const HubDataFramePtr& df, const QString& tab_name,
                                   const QString& activity_log = QString());
    void on_open_web_page(const QString& tab_name, const QString& web_url);
    void on_open_app_web_page(const QString& tab_name, const QString& web_url,
                              const HubK8sRegionPtr& region);
    void on_open_plot(const HubCloudNodePtr& node);
    void on_open_help();
    void on_open_tutorial();
    void on_open_ext_svc_web_page(const QString& ext_svc_name, const QString& tab_name,
                                  const OpenExtSvcWebPageOptions& options = {});
    void on_open_worksheet_page(const QString& file_path, const QString& tab_name = QString(),
                                bool delete_after_open = false);
    void on_open_fleet_tab_requested(bool also_start_launch = false);
    // The one emitter called on a job thread: the handler runs later, on the GUI thread.
    void on_replace_worksheet_page(int current_tab_id, const HubCloudNodePtr& node,
                                   const HubConnConfPtr& conn_conf, const HubEngConfPtr& eng_conf,
                                   const HubSampleOptionsPtr& sample_options,
                                   const HubStepList& initial_steps, bool replicate = false);
    void on_replace_worksheet_page_finished(int replacing_current_tab_id, int replacing_new_tab_id,
                                            bool success, bool replicate);
    void on_settings(const QString& auto_config = QString(),
                     const QString& view_tab_name = QString());
    void on_rename_tab(int tab_id, const QString& new_name);

Q_SIGNALS:
    void _on_close_current_tab();
    void _on_close_tab(QObject* tab);
    void _on_display_tab(int tab_id);
    void _on_remove_tab(int tab_id);
    void _on_main_frame_toggle_toolbar_action_visibility(bool is_visible);
    void _on_main_frame_toggle_actions(const QStringList& actions_to_hide);
    void _on_file_transfer_request(const quorvan::HubFileTransferDefPtr& file_transfer_def);
    void _on_create_chart_tab(QObject* parent_worksheet_page, const QVariantList& layer_struct,
                              const QString& graph_title);
    void _on_create_script_tab(QObject* parent_worksheet_page, const QString& mode,
                               const QString& initial_code_block);
    void _on_apply_code(int worksheet_page_id, int script_tab_id, const QString& custom_code,
                        bool is_sql, const QString& sql_table_name, bool run_on_node);
    void _on_create_profiling_tab(const quorvan::HubCloudNodePtr& cloud_node,
                                  const QString& profile_name, const QString& profile_uuid);
    void _on_display_in_memory_conn(const quorvan::HubDataFramePtr& df, const QString& tab_name,
                                    const QString& activity_log);
    void _on_open_web_page(const QString& tab_name, const QString& web_url);
    void _on_open_app_web_page(const QString& tab_name, const QString& web_url,
                               const quorvan::HubK8sRegionPtr& region);
    void _on_open_plot(const quorvan::HubCloudNodePtr& node);
    void _on_open_help();
    void _on_open_tutorial();
    void _on_open_ext_svc_node_web_page(const QString& ext_svc_name, const QString& tab_name,
                                        const quorvan::HubK8sRegionPtr& k8s_region,
                                        const quorvan::HubCloudNodePtr& node,
                                        const QString& service_url, const QString& url_suffix,
                                        const QString& tool_tip, int delay_open_sec);
    void _on_open_worksheet_page(const QString& file_path, const QString& tab_name,
                                 bool delete_after_open);
    void _on_open_fleet_tab_requested(bool also_start_launch);
    void _on_replace_worksheet_page(int current_tab_id, const quorvan::HubCloudNodePtr& node,
                                    const quorvan::HubConnConfPtr& conn_conf,
                                    const quorvan::HubEngConfPtr& eng_conf,
                                    const quorvan::HubSampleOptionsPtr& sample_options,
                                    const quorvan::HubStepList& initial_steps, bool replicate);
    void _on_replace_worksheet_page_finished(int replacing_current_tab_id, int replacing_new_tab_id,
                                             bool success, bool replicate);
    void _on_settings(const QString& auto_config, const QString& view_tab_name);
    void _on_rename_tab(int tab_id, const QString& new_name);

private:
    [[noreturn]] static void throw_empty_handler();
    template <class Signal, class Handler>
    void connect_handler(Signal signal, Handler handler, QObject* receiver) {
        if (!handler)
            throw_empty_handler();
        QObject::connect(this, signal, receiver ? receiver : this, std::move(handler));
    }
};

} // namespace quorvan
