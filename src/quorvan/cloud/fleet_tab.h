// SPDX-License-Identifier: GPL-3.0-or-later
// The Workers tab: the workers of the regions, and the launch of new ones.
#pragma once

#include "tabs/tab.h"

namespace quorvan {

class FleetTab : public Tab {
    Q_OBJECT
public:
    FleetTab(int tab_id, const QString& tab_name, TabState state = TabState::UNKNOWN);

    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    // Opens the launch dialog for the selected region; without one it says so.
    void on_launch();
    // Shown once per window, right after a shown Explore tab or else first; closing only
    // hides it.
    bool hides_on_close() const override;
    std::optional<SingletonPlace> singleton_place(const TabKeeper& keeper) const override;

protected:
    void _create_widgets() override;
    void _create_actions() override;
};

} // namespace quorvan
