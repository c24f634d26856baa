// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests reach of a worker beyond its public section: the token refresher hook.
#pragma once

#include "sdk/cloud/cloud_def.h"

#include <utility>

namespace quorvancore {

struct CloudNodeProbe {
    static void set_token_refresher(CloudNode::TokenRefresher refresher) {
        CloudNode::set_token_refresher(std::move(refresher));
    }
};

} // namespace quorvancore
