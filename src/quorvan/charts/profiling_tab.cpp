// SPDX-License-Identifier: GPL-3.0-or-later
#include "charts/profiling_tab.h"

#include "feedback/alert_box.h"
#include "tabs/tab_keeper_pages.h"

namespace quorvan {

ProfilingTab::ProfilingTab(int tab_id_, const QString& tab_name_,
                           std::shared_ptr<quorvancore::CloudNode> node,
                           const QString& profile_uuid_)
    : Tab(tab_id_, tab_name_, QString(), TabState::UNKNOWN), cloud_node(std::move(node)),
      profile_uuid(profile_uuid_) {}

void ProfilingTab::_create_widgets() {
    add_plain_page(
        tab_widget,
        QStringLiteral("The data profile will be shown here once the Worker has made it."));
}

void ProfilingTab::_create_actions() {}

bool ProfilingTab::open(const std::optional<QVariantMap>&) {
    return true;
}

void ProfilingTab::save(SaveMode) {
    if (report_path.isEmpty())
        alert_box->error(QStringLiteral("Profile not ready yet"), {.user_error = true});
}

} // namespace quorvan
