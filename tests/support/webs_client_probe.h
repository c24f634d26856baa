// SPDX-License-Identifier: GPL-3.0-or-later
// Reaches a worker channel's own settings from a test.
#pragma once

#include "sdk/cloud/webs_client.h"

#include <QDateTime>

namespace quorvancore {

class WebsClientProbe {
public:
    static void set_busy_dead_after(const WebsClientPtr& client, int msec) {
        client->set_busy_dead_after_(msec);
    }
    // As if the channel had carried nothing for `sec` seconds.
    static void quiet_for(const WebsClientPtr& client, int sec) {
        client->set_last_request_time_(QDateTime::currentDateTime().addSecs(-sec));
    }
};

} // namespace quorvancore
