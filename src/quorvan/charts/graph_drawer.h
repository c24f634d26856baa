// SPDX-License-Identifier: GPL-3.0-or-later
// Draws a chart's layers, in order, from a frame into one plot area of the plotting facility,
// then renders and shows the canvas. A layer is a list of [name, value] text pairs: the kind,
// its columns by position, then the user's name=value features, which become the drawing
// operation's named parameters.
#pragma once

#include "charts/graph_plot.h"

#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

namespace quorvancore {
class DataFrame;
}

namespace quorvan {

class GraphDrawer {
public:
    // The drawer holds all five and owns none of them.
    GraphDrawer(std::shared_ptr<const quorvancore::DataFrame> df, GraphCanvas* canvas,
                GraphAxes* ax, bool display_legend, const QVariantList& layer_struct);

    // Draws every layer, renders the canvas again and shows it; a failure throws where it
    // happens and leaves the canvas as it was.
    void draw();

    // The drawing parameters of a layer's feature pairs from `dict_start_index` on: names and
    // values lower-cased, "true"/"false" as booleans, numbers as integers when integral, every
    // other value as text; the drawer's zorder and alpha unless a feature sets them.
    static GraphParams _create_graph_dict(const QVariantList& arr_params, int dict_start_index,
                                          std::optional<qint64> zorder = 0,
                                          std::optional<double> alpha = 1.0);
    // A feature value read as a number: surrounding white space ignored, an optional sign,
    // digits with at most one point and an optional exponent, single underscores between
    // digits. None when the text is no such number.
    static std::optional<double> read_number(const QString& text);

    std::shared_ptr<const quorvancore::DataFrame> df;
    GraphCanvas* canvas;
    GraphAxes* ax;
    bool display_legend;
    QVariantList layer_struct;

private:
    void _draw_graph_layers();
};

} // namespace quorvan
