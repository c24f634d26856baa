// SPDX-License-Identifier: GPL-3.0-or-later
#include "charts/chart_tab.h"

#include "dialogs/dialogs_graph.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/data/dataframe.h"
#include "tabs/tab_host.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quorvan {

using shared::AppDef;

// Builds the tab page for one chart and runs it from layer choice to teardown. _create_widgets
// makes the figure, canvas, axes and toolbar that the later steps use, so it has to run before
// open. Open takes its layers from the constructor or from the graph dialog, then _draw_graph
// hands the frame, canvas and axes to a GraphDrawer that the tab keeps. The toolbar belongs to the
// main window rather than to the page, so focus changes show and hide it, and delete_ or the
// destructor must remove it separately.
ChartTab::ChartTab(int tab_id_, const QString& tab_name_,
                   std::shared_ptr<const quorvancore::DataFrame> df_,
                   const QString& parent_tab_name_, const QStringList& column_list_,
                   const QStringList& type_list_, const QStringList& selected_col_list_,
                   const QVariantList& layer_struct_, const QString& graph_title_,
                   const QString& tool_tip_, TabState state_)
    : Tab(tab_id_, tab_name_, tool_tip_, state_), df(std::move(df_)),
      parent_tab_name(parent_tab_name_), column_list(column_list_), type_list(type_list_),
      selected_col_list(selected_col_list_), display_legend(true), layer_struct(layer_struct_),
      graph_title(graph_title_) {}

// The toolbar's parent is the main frame, so deleting the page does not delete it. After delete_
// the pointer is null and nothing happens here.
ChartTab::~ChartTab() {
    if (nav_toolbar)
        delete nav_toolbar.data();
}

void ChartTab::_create_widgets() {
    // Must come before the GraphFigure is made, because the figure picks its theme once, in its
    // constructor.
    if (app_status().is_dark_mode)
        GraphStyle::use_dark_background();
    GraphStyle::set_path_chunk_size(AppDef::GRAPH_RENDER_CHUNK_SIZE);
    // Swaps the page already in tab_widget for a plain one: the old page is remembered, the new
    // one takes its place, and only then is the old one deleted, so tab_widget does not dangle in
    // between.
    QWidget* base_page = tab_widget;
    tab_widget = new QWidget(app_status().tab_holder);
    tab_widget->setContentsMargins(0, 0, 0, 0);
    tab_widget->setObjectName(AppDef::TAB_WIDGET_NAME_PREFIX + QString::number(tab_id));
    delete base_page;
    vbox_layout = new QVBoxLayout(tab_widget);
    vbox_layout->setContentsMargins(0, 0, 0, 0);
    figure = new GraphFigure(int(AppDef::GRAPH_FIG_SIZE_WIDTH), int(AppDef::GRAPH_FIG_SIZE_HEIGHT),
                             tab_widget);
    figure_canvas = new GraphCanvas(figure, tab_widget);
    figure_canvas->setObjectName(QStringLiteral("figure_canvas"));
    vbox_layout->addWidget(figure_canvas);
    nav_toolbar = new GraphNavToolbar(figure_canvas, main_frame());
    // Stays hidden until gained_focus, so a chart that is not current shows no toolbar.
    nav_toolbar->setVisible(false);
    ax = figure->add_subplot();
}

void ChartTab::_create_actions() {}

bool ChartTab::open(const std::optional<QVariantMap>&) {
    try {
        // Ready layers skip the dialog. The legend then stays on and the title is the one given to
        // the constructor.
        if (layer_struct.isEmpty()) {
            GraphDialog dialog(main_frame(), parent_tab_name, column_list, type_list,
                               selected_col_list);
            if (dialog.exec() == 0)
                return false;
            // Accepting the dialog with an empty list gets one attempt at adding a layer before
            // the tab gives up.
            if (dialog.arr_layer.isEmpty()) {
                dialog.add_layer();
                // The dialog has said what is missing; an empty chart is of no use.
                if (dialog.arr_layer.isEmpty())
                    return false;
            }
            auto* legend = dialog.findChild<QCheckBox*>(QStringLiteral("displayLegendCheckBox"));
            auto* title = dialog.findChild<QLineEdit*>(QStringLiteral("titleLineEdit"));
            display_legend = legend && legend->isChecked();
            graph_title = title ? title->text() : QString();
            layer_struct = dialog.layer_struct();
        }
        ax->set_title(graph_title);
        _draw_graph();
        // Docked only after drawing succeeded, so a failed chart leaves no toolbar in the host.
        host().add_tab_tool_bar(nav_toolbar);
        return true;
    } catch (...) {
        logger().error(QStringLiteral("Could not create graph"), {.exc_info = true});
        notifier().popup_error(QStringLiteral("Could not create graph"),
                               {.details = quorvancore::Err::get_err_traceback()});
        return false;
    }
}

// The drawer keeps plain pointers to the canvas and axes, so it must not draw once delete_ has
// closed them. A failure travels up to open, which reports it and returns false.
void ChartTab::_draw_graph() {
    set_state(TabState::PROCESSING);
    graph_drawer =
        std::make_unique<GraphDrawer>(df, figure_canvas, ax, display_legend, layer_struct);
    graph_drawer->draw();
    set_state(TabState::READY);
}

void ChartTab::gained_focus() {
    Tab::gained_focus();
    if (nav_toolbar)
        nav_toolbar->setVisible(true);
}

void ChartTab::lost_focus() {
    if (nav_toolbar)
        nav_toolbar->setVisible(false);
}

void ChartTab::delete_() {
    Tab::delete_();
    try {
        // Undocked first, then deleted from the event loop. Clearing the pointer keeps the
        // destructor from deleting it a second time.
        if (nav_toolbar) {
            host().remove_tab_tool_bar(nav_toolbar);
            nav_toolbar->deleteLater();
            nav_toolbar = nullptr;
        }
        if (ax) {
            ax->clear();
            ax = nullptr;
        }
        if (figure_canvas) {
            figure_canvas->close();
            figure_canvas = nullptr;
        }
        if (graph_drawer) {
            graph_drawer->df.reset();
            graph_drawer.reset();
        }
    } catch (...) {
        // A failed cleanup is only logged, so closing the tab still goes through.
        logger().debug(QStringLiteral("Could not clear graph"), {.exc_info = true});
    }
}

std::optional<QIcon> ChartTab::icon() const {
    return icons().graph_icon();
}

QStringList ChartTab::get_main_frame_actions_to_hide() const {
    return {QStringLiteral("copy"),        QStringLiteral("save"),
            QStringLiteral("save_as"),     QStringLiteral("save_toolbar"),
            QStringLiteral("rename"),      QStringLiteral("export_data"),
            QStringLiteral("apply_steps"), QStringLiteral("settings_separator"),
            QStringLiteral("settings"),    QStringLiteral("help"),
            QStringLiteral("about"),       QStringLiteral("cloud")};
}

} // namespace quorvan
