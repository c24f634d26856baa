// SPDX-License-Identifier: GPL-3.0-or-later
// The chart tab over a worksheet's data frame.
#pragma once

#include "tabs/tab.h"

#include <QVariantList>

#include <memory>

class QMainWindow;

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
             const QVariantList& layer_struct, const QString& graph_title);

    // True only with layers to draw: the chart dialog that asks for them comes later.
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    // Drops the chart and its frame; the tab's toolbar leaves the window.
    void release_chart(QMainWindow* main_window);
    void free_resources() override;

    std::shared_ptr<const quorvancore::DataFrame> df;
    QString parent_tab_name;
    QStringList column_list;
    QStringList type_list;
    QStringList selected_col_list;
    QVariantList layer_struct;
    QString graph_title;

protected:
    void _create_widgets() override;
    void _create_actions() override;
};

} // namespace quorvan
