// SPDX-License-Identifier: GPL-3.0-or-later
// The file-transfer tab: copies files between the desktop, workers and object storage.
#pragma once

#include "tabs/tab.h"

#include <memory>

namespace quorvancore {
struct FileTransferDef;
}

namespace quorvan {

class FileShuttleTab : public Tab {
    Q_OBJECT
public:
    FileShuttleTab(int tab_id, const QString& tab_name,
                   std::shared_ptr<quorvancore::FileTransferDef> file_transfer_def,
                   TabState state = TabState::UNKNOWN);

    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;

    std::shared_ptr<quorvancore::FileTransferDef> file_transfer_def;

protected:
    void _create_widgets() override;
    void _create_actions() override;
};

} // namespace quorvan
