// SPDX-License-Identifier: GPL-3.0-or-later
#include "charts/chart_tab.h"

#include "mainwin/main_frame.h"
#include "platform/log_manager.h"
#include "tabs/tab_keeper_pages.h"

namespace quorvan {

ChartTab::ChartTab(int tab_id_, const QString& tab_name_,
                   std::shared_ptr<const quorvancore::DataFrame> df_,
                   const QString& parent_tab_name_, const QStringList& column_list_,
                   const QStringList& type_list_, const QStringList& selected_col_list_,
                   const QVariantList& layer_struct_, const QString& graph_title_)
    : Tab(tab_id_, tab_name_, QString(), TabState::UNKNOWN), df(std::move(df_)),
      parent_tab_name(parent_tab_name_), column_list(column_list_), type_list(type_list_),
      selected_col_list(selected_col_list_), layer_struct(layer_struct_),
      graph_title(graph_title_) {}

void ChartTab::_create_widgets() {}
void ChartTab::_create_actions() {}

bool ChartTab::open(const std::optional<QVariantMap>&) {
    if (layer_struct.isEmpty()) {
        logger().info(QStringLiteral("The chart dialog is not available yet; no chart drawn"));
        return false;
    }
    add_plain_page(tab_widget,
                   QStringLiteral("The chart \"%1\" of %2 layer(s) over %3 will be drawn here.")
                       .arg(graph_title)
                       .arg(layer_struct.size())
                       .arg(parent_tab_name));
    return true;
}

void ChartTab::release_chart(QMainWindow*) {
    df.reset();
}

void ChartTab::free_resources() {
    release_chart(main_frame());
}

} // namespace quorvan
