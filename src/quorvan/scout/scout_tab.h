// SPDX-License-Identifier: GPL-3.0-or-later
// The Explore tab: the data explorer as a tab. It hands the source the user chose to its
// listeners as an Explore2Result.
#pragma once

#include "tabs/tab.h"

#include <functional>
#include <memory>

namespace quorvancore {
class CloudNode;
class CloudRegion;
class ConnConf;
struct EngConf;
class SampleOptions;
} // namespace quorvancore

namespace quorvan {

// The explorer's result for a chosen data source.
struct Explore2Result {
    std::shared_ptr<quorvancore::ConnConf> conn_conf = {};
    std::shared_ptr<quorvancore::CloudRegion> region = {};
    std::shared_ptr<quorvancore::CloudNode> node = {};
    std::shared_ptr<quorvancore::EngConf> eng_conf = {};
    std::shared_ptr<quorvancore::SampleOptions> sample_options = {};
    QString filter_str = {};
    bool cancelled = false;
};

class ScoutTabEvents : public QObject {
    Q_OBJECT
public:
    // The handler runs on the GUI thread, inside the emission.
    void connect_explore2_ok(std::function<void(const Explore2Result&)> handler, QObject* receiver);
    void on_explore2_ok(const Explore2Result& result);

Q_SIGNALS:
    void _on_explore2_ok(const quorvan::Explore2Result& result);
};

class ScoutTab : public Tab {
    Q_OBJECT
public:
    ScoutTab(int tab_id, const QString& tab_name);
    ~ScoutTab() override;

    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void copy() override;
    void paste() override;
    void delete_() override;
    // Shown once per window, appended after the last page; closing only hides it.
    bool hides_on_close() const override;
    std::optional<SingletonPlace> singleton_place(const TabKeeper& keeper) const override;
    bool pastes_itself() const override;

    std::unique_ptr<ScoutTabEvents> events;

protected:
    void _create_widgets() override;
    void _create_actions() override;

private:
    bool has_copy_source_ = false;
};

} // namespace quorvan
