// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/file_shuttle_tab.h"

#include "platform/log_manager.h"
#include "sdk/net/file_transfer_mgr.h"
#include "tabs/tab_keeper_pages.h"

namespace quorvan {

FileShuttleTab::FileShuttleTab(int tab_id_, const QString& tab_name_,
                               std::shared_ptr<quorvancore::FileTransferDef> def, TabState state_)
    : Tab(tab_id_, tab_name_, QString(), state_), file_transfer_def(std::move(def)) {}

void FileShuttleTab::_create_widgets() {
    add_plain_page(tab_widget,
                   QStringLiteral("The files to transfer and their progress will be shown here."));
}

void FileShuttleTab::_create_actions() {}

bool FileShuttleTab::open(const std::optional<QVariantMap>&) {
    if (!file_transfer_def)
        throw quorvancore::ValueError(QStringLiteral("No file transfer given"));
    logger().info(QStringLiteral("Getting ready..."));
    return true;
}

} // namespace quorvan
