// SPDX-License-Identifier: GPL-3.0-or-later
// The data-profile tab of a profile that a worker has made.
#pragma once

#include "tabs/tab.h"

#include <memory>

namespace quorvancore {
class CloudNode;
}

namespace quorvan {

class ProfilingTab : public Tab {
    Q_OBJECT
public:
    ProfilingTab(int tab_id, const QString& tab_name,
                 std::shared_ptr<quorvancore::CloudNode> cloud_node, const QString& profile_uuid);

    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void save(SaveMode save_mode) override;

    std::shared_ptr<quorvancore::CloudNode> cloud_node;
    QString profile_uuid;
    QString report_path; // empty until the report is downloaded

protected:
    void _create_widgets() override;
    void _create_actions() override;
};

} // namespace quorvan
