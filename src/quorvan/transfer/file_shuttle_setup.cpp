// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/file_shuttle_setup.h"

#include "feedback/alert_box.h"
#include "foundation/app_status.h"
#include "platform/log_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/net/file_transfer_mgr.h"
#include "tabs/tab_host.h"
#include "tabs/tab_keeper.h"
#include "transfer/file_shuttle_tab.h"

namespace quorvan {

void setup_file_shuttle(TabKeeper& keeper, TabHost& host) {
    TabKeeper* k = &keeper;
    TabHost* h = &host;
    app_status_glbl().signals_->connect_to_on_file_transfer_request(
        [k, h](const HubFileTransferDefPtr& file_transfer_def) {
            try {
                k->open_new<FileShuttleTab>({.tab_name = QStringLiteral("File Transfer"),
                                             .check_open_tab_limit = false,
                                             .list_before_open = true},
                                            file_transfer_def, TabState::READY);
            } catch (...) {
                log_manager::get_logger(log_manager::Log::TAB)
                    .error(QStringLiteral("Could not start file transfer request"),
                           {.exc_info = true});
                AlertBox(h->host_widget())
                    .error(QStringLiteral("Could not start file transfer request"),
                           {.details = quorvancore::Err::get_err_traceback()});
            }
        },
        k);
}

} // namespace quorvan
