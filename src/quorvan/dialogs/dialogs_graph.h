// SPDX-License-Identifier: GPL-3.0-or-later
// The ad-hoc chart dialog: a chart type with its x, y, size and colour columns, and behind
// "Advanced Options" several layers, a title, the legend and extra drawing options. The chart
// tab reads the layers, the title and the legend choice after OK.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QVariantList>

#include <memory>

namespace Ui {
class Form_GraphDialog;
}

namespace quorvan {

// One chart layer: (key, value) pairs of text, read by position. Position 0 is the kind
// ("hist", "boxplot", "plot", "bar", "barh", "scatter"), 1 the x column, then the y column
// (all kinds but "hist" and "boxplot"), then for "scatter" the size and colour columns (empty
// for none), then the user's extra drawing options in the order typed.
using GraphLayer = QList<QPair<QString, QString>>;
// Drawn in list order, each later layer above the earlier ones.
using GraphLayerList = QList<GraphLayer>;

class GraphDialog : public QVNDialog {
    Q_OBJECT
public:
    GraphDialog(QWidget* parent, const QString& parent_tab_name, const QStringList& arr_column,
                const QStringList& arr_type, const QStringList& arr_selected_columns);
    ~GraphDialog() override;

    // The plotting reference page listing the properties a drawn line accepts.
    static inline const QString FEATURES_DOC_URL =
        QStringLiteral("https://matplotlib.org/stable/api/_as_gen/matplotlib.lines.Line2D.html");

    // The chart kind of a layer, and the position of its first extra pair; AssertionError for
    // a kind no layer can have.
    static int first_extra_position(const QString& kind);
    // The layers list's text for one layer.
    static QString layer_text(const GraphLayer& layer);

    // Builds one layer from the fields and appends it, or shows why not and changes nothing.
    void add_layer();
    bool advanced_options_on() const;
    // arr_layer as the chart tab takes it: each layer a list of [key, value] text lists.
    QVariantList layer_struct() const;

    GraphLayerList arr_layer;
    QStringList arr_column;
    QStringList arr_type;
    QStringList arr_selected_columns;
    QString SELECT_COLUMN;
    QString SELECT_COLUMN_OPTIONAL;

protected:
    void _on_advanced_button();

private:
    friend struct GraphDialogProbe;

    void on_graph_type_changed_();
    void update_widget_visibility_();
    void on_add_layer_button_();
    void on_delete_layer_();
    static void on_tip_button_();
    void update_layers_list_();

    std::unique_ptr<Ui::Form_GraphDialog> ui;
};

} // namespace quorvan
