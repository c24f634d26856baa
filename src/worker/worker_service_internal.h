// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers the worker service's files share: close codes and answers on a client's link.
#pragma once

#include "sdk/cloud/webs_client_wire.h"
#include "sdk/core/core_def.h"
#include "sdk/core/ws_link.h"

#include <QJsonObject>
#include <QString>

namespace quorvancore::worker_service_internal {

inline constexpr int CLOSE_BAD_TOKEN = 4401;
inline constexpr int CLOSE_NO_PROCESS = 4404;
inline constexpr int CLOSE_REPLACED = 4409;
// The server is going away, as far as this connection goes.
inline constexpr int CLOSE_PROCESS_ENDED = 1001;

inline QString answer_type(const QString& request_type) {
    QString t = request_type;
    if (t.endsWith(QLatin1String("Request")))
        t.chop(7);
    return t + QStringLiteral("Response");
}

inline void send_json(WsLink* socket, const QJsonObject& envelope) {
    if (socket)
        socket->send_text(WebsWire::to_text(envelope));
}

inline void send_failure(WsLink* socket, const QString& id, const QString& type, const QString& msg,
                         const QString& details = {}) {
    send_json(socket, WebsWire::answer(id, type,
                                       OPResult({.error = true, .msg = msg, .details = details})));
}

} // namespace quorvancore::worker_service_internal
