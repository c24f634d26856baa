// SPDX-License-Identifier: GPL-3.0-or-later
// The chart tab: one chart of a worksheet's data, asked for in the graph dialog or drawn at
// once from ready layers, with the plotting facility's navigation toolbar while it is current.
#pragma once

#include "charts/graph_drawer.h"
#include "tabs/tab.h"

#include <QPointer>
#include <QVariantList>

#include <memory>

class QVBoxLayout;

namespace quorvancore {
class DataFrame;
}

namespace quorvan {

class ChartTab : public Tab {
    Q_OBJECT
public:
    ChartTab(int tab_id, const QString& tab_name, std::shared_ptr<const quorvancore::DataFrame> df,
             const QString& parent_tab_name, const QStringList& column_list,
             const QStringList& type_list, const QStringList& selected_col_list,
             const QVariantList& layer_struct = {}, const QString& graph_title = QString(),
             const QString& tool_tip = QString(), TabState state = TabState::UNKNOWN);
    ~ChartTab() override;

    // Asks for the layers when there are none, draws them and docks the navigation toolbar.
    // False when the user cancelled, gave no layer or the drawing failed: the tab is discarded.
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void gained_focus() override;
    void lost_focus() override;
    // Takes the toolbar out of the window and drops the chart; the frame stays referenced.
    void delete_() override;
    std::optional<QIcon> icon() const override;
    QStringList get_main_frame_actions_to_hide() const override;

    std::shared_ptr<const quorvancore::DataFrame> df;
    QString parent_tab_name;
    QStringList column_list;
    QStringList type_list;
    QStringList selected_col_list;
    bool display_legend = true;
    QVariantList layer_struct;
    QString graph_title;
    std::unique_ptr<GraphDrawer> graph_drawer;

    QVBoxLayout* vbox_layout = nullptr;
    QPointer<GraphFigure> figure;
    QPointer<GraphCanvas> figure_canvas;
    QPointer<GraphNavToolbar> nav_toolbar;
    QPointer<GraphAxes> ax;

protected:
    void _create_widgets() override;
    void _create_actions() override;
    void _draw_graph();
};

} // namespace quorvan
