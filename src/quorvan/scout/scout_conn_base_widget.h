// SPDX-License-Identifier: GPL-3.0-or-later
// The panel an opened source shows in the explorer's page area. It fixes the layout every kind
// shares, top to bottom: the worker header, a splitter with the kind's navigation area over the
// preview, the selected-key box, and a bottom row with the sampling summary at the left and the
// OK/Cancel box at the right. Kinds are made through create<Kind>(...), which runs the hooks
// once the kind's own constructor has run.
#pragma once

#include "scout/scout_def.h"

#include <QWidget>

#include <memory>
#include <type_traits>
#include <utility>

class QSplitter;
class QVBoxLayout;

namespace log_manager {
class Logger;
}

namespace quorvan {
class AppStatus;
class SampleOptionsWidget;
} // namespace quorvan

namespace quorvan::scout {

class ScoutActionButtonsWidget;
class ScoutConnNavBaseWidget;
class ScoutPreviewWidget;
class ScoutSelectedKeyWidget;
class ScoutWebsClientMgr;
class ScoutWorkerNodeWidget;
using ScoutWebsClientMgrPtr = std::shared_ptr<ScoutWebsClientMgr>;

class ScoutConnBaseWidget : public QWidget {
    Q_OBJECT
public:
    // The pane sizes of the splitter: equal, whatever the panel's height.
    static constexpr int SPLITTER_PANE_SIZE = 2000;

    template <class Kind, class... Args> static Kind* create(Args&&... args) {
        static_assert(std::is_base_of_v<ScoutConnBaseWidget, Kind>,
                      "panels derive from ScoutConnBaseWidget");
        auto* panel = new Kind(std::forward<Args>(args)...);
        try {
            panel->init();
        } catch (...) {
            delete panel;
            throw;
        }
        return panel;
    }

    // The worker the client talks to, read afresh on every call; null without a client.
    CloudNodePtr node() const;

    const Explore2TaskPtr explore2_task;
    log_manager::Logger& logger;
    AppStatus& app_status;
    const ScoutWebsClientMgrPtr webs_client_mgr;
    const DefinedConnectionPtr conn;
    QVBoxLayout* conn_vl = nullptr;
    QSplitter* conn_splitter = nullptr;
    ScoutWorkerNodeWidget* wn_widget = nullptr;
    ScoutPreviewWidget* preview_widget = nullptr;
    SampleOptionsWidget* sample_options_widget = nullptr;
    ScoutSelectedKeyWidget* selected_key_widget = nullptr;
    ScoutActionButtonsWidget* action_buttons_widget = nullptr;
    ScoutConnNavBaseWidget* navigation_widget = nullptr;

protected:
    ScoutConnBaseWidget(QWidget* parent, Explore2TaskPtr explore2_task,
                        ScoutWebsClientMgrPtr webs_client_mgr = {}, DefinedConnectionPtr conn = {});

    virtual void create_widgets();
    // Must make the kind's navigation widget with `parent` (the splitter) as its parent and
    // store it in navigation_widget; the base throws NotImplementedError.
    virtual void create_navigation_widgets(QSplitter* parent);
    virtual void register_events() {}

private:
    void init();
};

struct ScoutPlainConnWidgetOptions {
    ScoutWebsClientMgrPtr webs_client_mgr = {};
    DefinedConnectionPtr conn = {};
    bool show_worker_header = false;
    // The selected-key and OK/Cancel boxes, for kinds that hand back a result.
    bool show_result_boxes = false;
};

// The panel of a kind whose own navigation is not there yet: the shared layout with a one-line
// navigation area.
class ScoutPlainConnWidget : public ScoutConnBaseWidget {
    Q_OBJECT
public:
    ScoutPlainConnWidget(QWidget* parent, Explore2TaskPtr explore2_task, QString nav_text,
                         const ScoutPlainConnWidgetOptions& options = {});

protected:
    void create_widgets() override;
    void create_navigation_widgets(QSplitter* parent) override;

private:
    QString nav_text_;
    ScoutPlainConnWidgetOptions options_;
};

} // namespace quorvan::scout
