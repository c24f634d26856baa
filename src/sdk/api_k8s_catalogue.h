// SPDX-License-Identifier: GPL-3.0-or-later
// The app catalogue records a region's console lists: app prefixes (folders on the region) and
// apps with their versions; the model records live with the model host. Plain values.
#pragma once

#include "sdk/model_host_client.h"

#include <QList>
#include <QString>

#include <optional>

namespace quorvancore {

struct AppPrefix {
    QString prefix = {};
    QString key = {};
};

struct AppMetaVersion {
    qint64 id = 0;
    int version = 0;
};

struct AppMeta {
    qint64 app_id = 0;
    QString name = {};
    AppPrefix app_prefix = {};
    QList<AppMetaVersion> versions = {};
};

} // namespace quorvancore
