// SPDX-License-Identifier: GPL-3.0-or-later
// The saved region logins: what identifies a login and its names in core.conf, its refresh
// token and password in the secret store only.
#pragma once

#include "sdk/cloud/api_k8s.h"

#include <QList>

#include <functional>
#include <optional>

namespace quorvan {

class K8sLoginStore {
public:
    static inline const QString SECTION = QStringLiteral("k8s_logins");

    // Fresh objects on every call, so the caller, the regions and the file never share one.
    static QList<quorvancore::K8sConfigPtr> get_k8s_config_list();
    // Replaces the saved list; a login that leaves it is logged out at its region. Throws
    // SystemError when core.conf cannot be written.
    static void save_k8s_config_list(const QList<quorvancore::K8sConfigPtr>& k8s_config_list);
    // One change of the saved list, read, changed and written under core.conf's lock, so that
    // programs saving logins at once each keep theirs: `change` gets the list as saved now and
    // gives back the list to save (nullopt: nothing to save). Otherwise as the save.
    using Change = std::function<std::optional<QList<quorvancore::K8sConfigPtr>>(
        const QList<quorvancore::K8sConfigPtr>&)>;
    static void change_k8s_config_list(const Change& change);
    // The secret store's id of one login's secret.
    static QString secret_id(const quorvancore::K8sConfig& config, const QString& what);
    // Makes the region list read the saved logins from here.
    static void install_as_region_source();
};

} // namespace quorvan
