// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/event_hub.h"

#include "sdk/core/core_def.h"

namespace quorvan {

namespace {

// Shared by all the connectors. The empty check happens here because calling an empty
// std::function would fail only later, at the emit.
template <class Signal, class Handler>
void connect_handler(EventHub* hub, Signal signal, Handler handler, QObject* receiver) {
    if (!handler)
        throw quorvancore::TypeError(QStringLiteral("handler must be a callable, not empty"));
    // The context object decides the handler's thread and lifetime.
    QObject::connect(hub, signal, receiver ? receiver : hub, std::move(handler));
}

} // namespace

EventHub::EventHub() : QObject(nullptr) {}

// The trailing "..." lets one macro serve both kinds of entry: EVENT passes an argument list as
// well, OWN_EMITTER does not.
#define QVN_EVENT_HUB_CONNECTOR(event, connector, params, ...)                                     \
    void EventHub::connector(std::function<void params> handler, QObject* receiver) {              \
        connect_handler(this, &EventHub::_on_##event, std::move(handler), receiver);               \
    }
#define QVN_EVENT_HUB_EMITTER(event, connector, params, args)                                      \
    void EventHub::on_##event params {                                                             \
        Q_EMIT _on_##event args;                                                                   \
    }

// The list is expanded twice: first a connector for every entry, then an emitter for EVENT entries
// only. The skipped entries are the two written out below. Defaults expand to nothing, as C++
// forbids repeating a default argument in the definition.
QVN_EVENT_HUB_EVENTS(QVN_EVENT_HUB_CONNECTOR, QVN_EVENT_HUB_CONNECTOR, QVN_EVENT_HUB_NO_DEFAULT)
QVN_EVENT_HUB_EVENTS(QVN_EVENT_HUB_EMITTER, QVN_EVENT_HUB_SKIP, QVN_EVENT_HUB_NO_DEFAULT)

#undef QVN_EVENT_HUB_CONNECTOR
#undef QVN_EVENT_HUB_EMITTER

void EventHub::on_create_chart_tab(QObject* parent_worksheet_page,
                                   const std::optional<QVariantList>& layer_struct,
                                   const QString& graph_title) {
    // Receivers cannot tell an absent list from an empty one.
    Q_EMIT _on_create_chart_tab(parent_worksheet_page, layer_struct.value_or(QVariantList()),
                                graph_title);
}

void EventHub::on_open_ext_svc_web_page(const QString& ext_svc_name, const QString& tab_name,
                                        const OpenExtSvcWebPageOptions& options) {
    // The values must follow the signal's parameter order: service_url, url_suffix and tool_tip
    // are all QString, so a swap would still compile.
    Q_EMIT _on_open_ext_svc_node_web_page(
        ext_svc_name, tab_name, options.k8s_region, options.node,
        options.service_url.value_or(QString()), options.url_suffix.value_or(QString()),
        options.tool_tip.value_or(QString()), options.delay_open_sec.value_or(0));
}

} // namespace quorvan
