// SPDX-License-Identifier: GPL-3.0-or-later
// The application-wide switchboard between parts of the window that hold no reference to each
// other. Senders call a typed emitter, receivers register a handler through a connector; the
// hub decides nothing and keeps nothing.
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
struct EngConf;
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

// The hub's events in signal order, one entry each:
//   EVENT(event, connector, (parameters), (arguments)) declares the signal `_on_<event>` with
//   the parameters, the connector, and the emitter `on_<event>(parameters)`, which emits the
//   arguments;
//   OWN_EMITTER(event, connector, (parameters)) declares the signal and the connector; the
//   emitter, which converts its values, is written out in the class.
// `DEFAULT(value)` gives an emitter parameter its default; signals and handlers have none.
// Types are spelled from the global namespace because moc copies them into code outside
// `quorvan`. Tabs and worksheet pages travel as QObject*, so the hub names no module of the
// system. replace_worksheet_page is the one event emitted on a job thread.
#define QVN_EVENT_HUB_EVENTS(EVENT, OWN_EMITTER, DEFAULT)                                          \
    EVENT(close_current_tab, connect_to_on_close_current_tab, (), ())                              \
    EVENT(close_tab, connect_to_on_close_tab, (QObject * tab), (tab))                              \
    EVENT(display_tab, connect_to_on_display_tab, (int tab_id), (tab_id))                          \
    EVENT(remove_tab, connect_to_on_remove_tab, (int tab_id), (tab_id))                            \
    EVENT(main_frame_toggle_toolbar_action_visibility,                                             \
          connect_to_on_main_frame_toggle_toolbar_action_visibility, (bool is_visible),            \
          (is_visible))                                                                            \
    EVENT(main_frame_toggle_actions, connect_to_on_main_frame_toggle_actions,                      \
          (const QStringList& actions_to_hide), (actions_to_hide))                                 \
    EVENT(file_transfer_request, connect_to_on_file_transfer_request,                              \
          (const quorvan::HubFileTransferDefPtr& file_transfer_def), (file_transfer_def))          \
    OWN_EMITTER(create_chart_tab, connect_to_on_create_chart_tab,                                  \
                (QObject * parent_worksheet_page, const QVariantList& layer_struct,                \
                 const QString& graph_title))                                                      \
    EVENT(create_script_tab, connect_to_on_create_script_tab,                                      \
          (QObject * parent_worksheet_page, const QString& mode DEFAULT(QStringLiteral("python")), \
           const QString& initial_code_block DEFAULT(QString())),                                  \
          (parent_worksheet_page, mode, initial_code_block))                                       \
    EVENT(apply_code, connect_to_on_apply_code,                                                    \
          (int worksheet_page_id, int script_tab_id, const QString& custom_code, bool is_sql,      \
           const QString& sql_table_name, bool run_on_node),                                       \
          (worksheet_page_id, script_tab_id, custom_code, is_sql, sql_table_name, run_on_node))    \
    EVENT(create_profiling_tab, connect_to_on_create_profiling_tab,                                \
          (const quorvan::HubCloudNodePtr& cloud_node, const QString& profile_name,                \
           const QString& profile_uuid),                                                           \
          (cloud_node, profile_name, profile_uuid))                                                \
    EVENT(display_in_memory_conn, connect_to_on_display_in_memory_conn,                            \
          (const quorvan::HubDataFramePtr& df, const QString& tab_name,                            \
           const QString& activity_log DEFAULT(QString())),                                        \
          (df, tab_name, activity_log))                                                            \
    EVENT(open_web_page, connect_to_on_open_web_page,                                              \
          (const QString& tab_name, const QString& web_url), (tab_name, web_url))                  \
    EVENT(                                                                                         \
        open_app_web_page, connect_to_on_open_app_web_page,                                        \
        (const QString& tab_name, const QString& web_url, const quorvan::HubK8sRegionPtr& region), \
        (tab_name, web_url, region))                                                               \
    EVENT(open_plot, connect_to_on_open_plot, (const quorvan::HubCloudNodePtr& node), (node))      \
    EVENT(open_help, connect_to_on_open_help, (), ())                                              \
    EVENT(open_tutorial, connect_to_on_open_tutorial, (), ())                                      \
    OWN_EMITTER(open_ext_svc_node_web_page, connect_to_on_open_ext_svc_web_page,                   \
                (const QString& ext_svc_name, const QString& tab_name,                             \
                 const quorvan::HubK8sRegionPtr& k8s_region, const quorvan::HubCloudNodePtr& node, \
                 const QString& service_url, const QString& url_suffix, const QString& tool_tip,   \
                 int delay_open_sec))                                                              \
    EVENT(open_worksheet_page, connect_to_on_open_worksheet_page,                                  \
          (const QString& file_path, const QString& tab_name DEFAULT(QString()),                   \
           bool delete_after_open DEFAULT(false)),                                                 \
          (file_path, tab_name, delete_after_open))                                                \
    EVENT(open_fleet_tab_requested, connect_to_on_open_fleet_tab_requested,                        \
          (bool also_start_launch DEFAULT(false)), (also_start_launch))                            \
    EVENT(replace_worksheet_page, connect_on_replace_worksheet_page,                               \
          (int current_tab_id, const quorvan::HubCloudNodePtr& node,                               \
           const quorvan::HubConnConfPtr& conn_conf, const quorvan::HubEngConfPtr& eng_conf,       \
           const quorvan::HubSampleOptionsPtr& sample_options,                                     \
           const quorvan::HubStepList& initial_steps, bool replicate DEFAULT(false)),              \
          (current_tab_id, node, conn_conf, eng_conf, sample_options, initial_steps, replicate))   \
    EVENT(replace_worksheet_page_finished, connect_to_on_replace_worksheet_page_finished,          \
          (int replacing_current_tab_id, int replacing_new_tab_id, bool success, bool replicate),  \
          (replacing_current_tab_id, replacing_new_tab_id, success, replicate))                    \
    EVENT(settings, connect_to_on_settings,                                                        \
          (const QString& auto_config DEFAULT(QString()),                                          \
           const QString& view_tab_name DEFAULT(QString())),                                       \
          (auto_config, view_tab_name))                                                            \
    EVENT(rename_tab, connect_to_on_rename_tab, (int tab_id, const QString& new_name),             \
          (tab_id, new_name))                                                                      \
    EVENT(worksheet_autosave_due, connect_to_on_worksheet_autosave_due, (), ())

// What an entry's DEFAULT(value) becomes: the emitter's default argument, or nothing.
#define QVN_EVENT_HUB_DEFAULT(...) = __VA_ARGS__
#define QVN_EVENT_HUB_NO_DEFAULT(...)
#define QVN_EVENT_HUB_SKIP(...)

#define QVN_EVENT_HUB_SIGNAL(event, connector, params, ...) void _on_##event params;
#define QVN_EVENT_HUB_CONNECTOR(event, connector, params, ...)                                     \
    void connector(std::function<void params> handler, QObject* receiver = nullptr);
#define QVN_EVENT_HUB_EMITTER(event, connector, params, args) void on_##event params;

class EventHub : public QObject {
    Q_OBJECT
public:
    EventHub();

    // Each connector connects with Qt's automatic type. `receiver` is the object the handler
    // belongs to: the handler runs on its thread and is dropped when it is destroyed; without
    // one the hub itself, which lives on the GUI thread, is the context. An emit from another
    // thread is then queued. An empty handler throws TypeError; nothing checks for a handler
    // connected twice.
    QVN_EVENT_HUB_EVENTS(QVN_EVENT_HUB_CONNECTOR, QVN_EVENT_HUB_CONNECTOR, QVN_EVENT_HUB_NO_DEFAULT)

    // Emitters: each emits its signal once with the values in order.
    QVN_EVENT_HUB_EVENTS(QVN_EVENT_HUB_EMITTER, QVN_EVENT_HUB_SKIP, QVN_EVENT_HUB_DEFAULT)
    // An absent layer list is sent as an empty list.
    void on_create_chart_tab(QObject* parent_worksheet_page,
                             const std::optional<QVariantList>& layer_struct = std::nullopt,
                             const QString& graph_title = QString());
    // Emits _on_open_ext_svc_node_web_page.
    void on_open_ext_svc_web_page(const QString& ext_svc_name, const QString& tab_name,
                                  const OpenExtSvcWebPageOptions& options = {});

Q_SIGNALS:
    QVN_EVENT_HUB_EVENTS(QVN_EVENT_HUB_SIGNAL, QVN_EVENT_HUB_SIGNAL, QVN_EVENT_HUB_NO_DEFAULT)
};

} // namespace quorvan

#undef QVN_EVENT_HUB_SIGNAL
#undef QVN_EVENT_HUB_CONNECTOR
#undef QVN_EVENT_HUB_EMITTER
