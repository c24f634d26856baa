// SPDX-License-Identifier: GPL-3.0-or-later
#include "charts/chart_tab_setup.h"

#include "charts/chart_tab.h"
#include "charts/profiling_tab.h"
#include "foundation/app_status.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

namespace quorvan {

namespace {
// Answers the hub's requests for chart and profiling tabs by opening them through the keeper. For
// a chart, it reads the frame, column names, types and selection from the worksheet page that
// asked; a page called "Sales" gives a tab called "Sales graph". Empty layers make the chart tab
// ask for them in its dialog.
void open_chart(TabKeeper& keeper, QObject* parent_worksheet_page, const QVariantList& layer_struct,
                const QString& graph_title) {
    auto* parent = qobject_cast<WorksheetPage*>(parent_worksheet_page);
    // The cast gives null both for a null object and for one of another class.
    if (!parent)
        throw quorvancore::TypeError(QStringLiteral("A chart tab needs its worksheet page"));
    const auto df = parent->wsm && parent->wsm->ws() ? parent->wsm->ws()->df() : nullptr;
    QStringList column_list;
    QStringList type_list;
    // Without a frame both lists stay empty. With one, type_list[c] describes column_list[c].
    if (df) {
        column_list = df->columns();
        for (int c = 0; c < df->column_count(); ++c)
            type_list << df->dtype_name(c);
    }
    const QStringList selected = parent->get_selected_columns(false);
    keeper.open_new<ChartTab>({.tab_name = parent->tab_name() + QStringLiteral(" graph")}, df,
                              parent->tab_name(), column_list, type_list, selected, layer_struct,
                              graph_title);
}
} // namespace

void setup_charts(TabKeeper& keeper, TabHost&) {
    EventHub& hub = *app_status_glbl().signals_;
    // Both handlers capture this address, so the keeper must outlive every call to them.
    TabKeeper* k = &keeper;
    hub.connect_to_on_create_chart_tab(
        [k](QObject* p, const QVariantList& l, const QString& t) { open_chart(*k, p, l, t); }, k);
    hub.connect_to_on_create_profiling_tab(
        [k](const HubCloudNodePtr& n, const QString& name, const QString& uuid) {
            k->open_new<ProfilingTab>({.tab_name = name}, n, uuid);
        },
        k);
}

} // namespace quorvan
