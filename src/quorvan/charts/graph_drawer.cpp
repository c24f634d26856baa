// SPDX-License-Identifier: GPL-3.0-or-later
#include "charts/graph_drawer.h"

#include "platform/shared.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"

#include <QLocale>

#include <cmath>
#include <limits>
#include <numeric>

namespace quorvan {

using shared::AppDef;

namespace {

// Turns a chart's text layers into calls on the axes. The draw method walks the layers in order,
// reads each one's kind and columns by position, and passes the remaining pairs through
// _create_graph_dict, which uses read_number to tell numbers from text. Only when every layer has
// succeeded is the canvas rendered and shown. Layers and pairs may be string lists or variant
// lists; as_list brings both to one form.
QVariantList as_list(const QVariant& v) {
    if (v.typeId() == QMetaType::QStringList) {
        QVariantList out;
        for (const QString& s : v.toStringList())
            out << s;
        return out;
    }
    return v.toList();
}

// Element `element` of pair `pos`, refused as an index out of range when the layer is short.
QString pair_text(const QVariantList& layer, qsizetype pos, qsizetype element = 1) {
    if (pos < 0 || pos >= layer.size())
        throw quorvancore::IndexError(QStringLiteral("list index out of range"));
    const QVariantList pair = as_list(layer.at(pos));
    if (element >= pair.size())
        throw quorvancore::IndexError(QStringLiteral("list index out of range"));
    return pair.at(element).toString();
}

// Moves i past a run of digits and tells whether there was one. An underscore counts only between
// two digits: "1_000" is read whole, while "1__0" stops after the 1 and "_5" reads nothing. The
// check against 128 is needed because isDigit also accepts digits of other scripts.
bool digit_run(const QString& s, qsizetype& i) {
    const qsizetype start = i;
    while (i < s.size()) {
        if (s[i].isDigit() && s[i].unicode() < 128) {
            ++i;
        } else if (s[i] == QLatin1Char('_') && i > start && i + 1 < s.size() &&
                   s[i + 1].isDigit() && s[i + 1].unicode() < 128) {
            ++i;
        } else {
            break;
        }
    }
    return i > start;
}

} // namespace

// Checks the whole text against the number grammar by hand, then lets the C locale convert it, so
// the result does not depend on the user's regional settings.
std::optional<double> GraphDrawer::read_number(const QString& text) {
    const QString s = text.trimmed().toLower();
    qsizetype i = 0;
    double sign = 1.0;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        if (s[i] == QLatin1Char('-'))
            sign = -1.0;
        ++i;
    }
    const QString rest = s.mid(i);
    // These words do count as numbers here, but _create_graph_dict accepts finite values only and
    // so keeps them as text.
    if (rest == QLatin1String("inf") || rest == QLatin1String("infinity"))
        return sign * std::numeric_limits<double>::infinity();
    if (rest == QLatin1String("nan"))
        return std::numeric_limits<double>::quiet_NaN();
    const qsizetype start = i;
    const bool int_part = digit_run(s, i);
    bool frac_part = false;
    if (i < s.size() && s[i] == QLatin1Char('.')) {
        ++i;
        frac_part = digit_run(s, i);
    }
    // Digits on one side of the point are enough: ".5" passes this check, a lone "." or an empty
    // text does not.
    if (!int_part && !frac_part)
        return std::nullopt;
    if (i < s.size() && s[i] == QLatin1Char('e')) {
        ++i;
        if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
            ++i;
        if (!digit_run(s, i))
            return std::nullopt;
    }
    // Anything left over refuses the whole text, so "12px" is not read as 12.
    if (i != s.size())
        return std::nullopt;
    // The sign was taken off earlier and the underscores go now, since the conversion does not
    // know them. "-1_000.5e2" becomes "1000.5e2", which gives 100050, and the sign makes it
    // -100050.
    QString plain = s.mid(start);
    plain.remove(QLatin1Char('_'));
    bool ok = false;
    const double value = QLocale::c().toDouble(plain, &ok);
    // An overflow reads as infinity, which the caller keeps as text.
    if (!ok && !plain.isEmpty())
        return sign * std::numeric_limits<double>::infinity();
    return sign * value;
}

GraphParams GraphDrawer::_create_graph_dict(const QVariantList& arr_params, int dict_start_index,
                                            std::optional<qint64> zorder,
                                            std::optional<double> alpha) {
    GraphParams out;
    // Each pair is tried as a boolean, then as a finite number, and otherwise stays text. A pair
    // with fewer than two elements throws IndexError.
    for (qsizetype p = std::max(0, dict_start_index); p < arr_params.size(); ++p) {
        const QString param_name = pair_text(arr_params, p, 0).toLower();
        const QString param_val = pair_text(arr_params, p, 1).toLower();
        if (param_val == QLatin1String("true")) {
            out.insert(param_name, true);
        } else if (param_val == QLatin1String("false")) {
            out.insert(param_name, false);
        } else if (const auto number = read_number(param_val); number && std::isfinite(*number)) {
            const double v = *number;
            // "3.0" is stored as the integer 3 and "0.5" as a double. The bound lies just under
            // the largest qint64, so the cast cannot overflow; larger whole numbers stay doubles.
            if (v == std::trunc(v) && std::abs(v) < 9.2e18)
                out.insert(param_name, qint64(v));
            else
                out.insert(param_name, v);
        } else {
            out.insert(param_name, param_val);
        }
    }
    // The layer's own features were read first and win; these are only defaults. A caller passes
    // nullopt to set no default at all.
    if (zorder && !out.contains(QStringLiteral("zorder")))
        out.insert(QStringLiteral("zorder"), *zorder);
    if (alpha && !out.contains(QStringLiteral("alpha")))
        out.insert(QStringLiteral("alpha"), *alpha);
    return out;
}

GraphDrawer::GraphDrawer(std::shared_ptr<const quorvancore::DataFrame> df_, GraphCanvas* canvas_,
                         GraphAxes* ax_, bool display_legend_, const QVariantList& layer_struct_)
    : df(std::move(df_)), canvas(canvas_), ax(ax_), display_legend(display_legend_),
      layer_struct(layer_struct_) {}

// The order matters: a layer that throws skips both canvas calls, so a canvas that was hidden
// remains hidden.
void GraphDrawer::draw() {
    _draw_graph_layers();
    canvas->draw();
    canvas->setVisible(true);
}

void GraphDrawer::_draw_graph_layers() {
    // No frame is acceptable only when there are no layers either; below this point df is used
    // without a check.
    if (!df && !layer_struct.isEmpty())
        throw quorvancore::ValueError(QStringLiteral("There is no data to draw"));
    QString x_axis;
    QString y_axis;
    bool has_plot = false;
    bool has_hist = false;
    for (qsizetype i = 0; i < layer_struct.size(); ++i) {
        const QVariantList layer = as_list(layer_struct.at(i));
        // Layers are spaced 5 apart: 0, 5, 10 and so on. A feature such as zorder=7 can thus put a
        // series between the second and third layers.
        const qint64 zorder = 5 * qint64(i);
        // The first layer is opaque; those drawn over it use the multi-layer alpha so that what
        // lies below can show through.
        const double alpha = i == 0 ? 1.0 : double(AppDef::GRAPH_MULTI_LAYER_ALPHA);
        const QString kind = pair_text(layer, 0);
        if (kind == QLatin1String("plot")) {
            x_axis = pair_text(layer, 1);
            y_axis = pair_text(layer, 2);
            const GraphParams params = _create_graph_dict(layer, 3, zorder, alpha);
            const quorvancore::Column& by = df->col(x_axis); // KeyError for a missing column
            // Sorts row numbers by x instead of the rows themselves, so that the line runs through
            // its points from left to right. The sort is stable: rows with equal x keep their
            // order in the frame.
            std::vector<qint64> order(size_t(df->row_count()));
            std::iota(order.begin(), order.end(), qint64(0));
            // Missing values go last, as a frame sort puts them.
            if (by.is_numeric()) {
                // Brings the float, unsigned and signed columns to one double key per row, with
                // NaN marking a missing value.
                std::vector<double> key(order.size());
                for (size_t r = 0; r < key.size(); ++r)
                    key[r] = by.is_missing(qint64(r)) ? std::numeric_limits<double>::quiet_NaN()
                             : by.kind == quorvancore::DtypeKind::Float ? by.floats[r]
                             : by.kind == quorvancore::DtypeKind::UInt  ? double(by.uints[r])
                                                                        : double(by.ints[r]);
                std::stable_sort(order.begin(), order.end(), [&key](qint64 a, qint64 b) {
                    const double ka = key[size_t(a)];
                    const double kb = key[size_t(b)];
                    // NaN needs its own rule, because a plain < is false both ways and would make
                    // it equal to every number, which breaks the ordering the sort relies on. Keys
                    // 3, NaN, 1 give the row order 2, 0, 1.
                    if (std::isnan(ka) || std::isnan(kb))
                        return !std::isnan(ka) && std::isnan(kb);
                    return ka < kb;
                });
            } else {
                std::stable_sort(order.begin(), order.end(), [&by](qint64 a, qint64 b) {
                    const bool ma = by.is_missing(a);
                    const bool mb = by.is_missing(b);
                    if (ma || mb)
                        return !ma && mb;
                    return by.cell(a) < by.cell(b);
                });
            }
            // Only this layer sees the sorted rows; the shared frame is const and the other kinds
            // draw it in its own order.
            const auto sorted = df->take(QList<qint64>(order.begin(), order.end()));
            ax->plot(x_axis, y_axis, *sorted, params);
            has_plot = true;
        } else if (kind == QLatin1String("hist")) {
            x_axis = pair_text(layer, 1);
            GraphParams params = _create_graph_dict(layer, 2, zorder, alpha);
            if (!params.contains(QStringLiteral("rwidth")))
                params.insert(QStringLiteral("rwidth"), double(AppDef::GRAPH_HIST_R_WIDTH));
            ax->hist(x_axis, *df, params);
            has_hist = true;
        } else if (kind == QLatin1String("boxplot")) {
            x_axis = pair_text(layer, 1);
            GraphParams params = _create_graph_dict(layer, 2, zorder, std::nullopt);
            // Set without asking whether a feature did so, unlike rwidth above.
            params.insert(QStringLiteral("vert"), false);
            ax->boxplot(x_axis, *df, params);
        } else if (kind == QLatin1String("bar")) {
            x_axis = pair_text(layer, 1);
            y_axis = pair_text(layer, 2);
            ax->bar(x_axis, y_axis, *df, _create_graph_dict(layer, 3, zorder, alpha));
        } else if (kind == QLatin1String("barh")) {
            x_axis = pair_text(layer, 1);
            y_axis = pair_text(layer, 2);
            // The layer names x first, as for bar, but the call takes y first. The x column still
            // labels the horizontal axis further down.
            ax->barh(y_axis, x_axis, *df, _create_graph_dict(layer, 3, zorder, alpha));
        } else if (kind == QLatin1String("scatter")) {
            x_axis = pair_text(layer, 1);
            y_axis = pair_text(layer, 2);
            // The size and colour pairs must be present even when unused, since features start at
            // position 5. An empty value means no such column.
            const QString size_text = pair_text(layer, 3);
            const QString color_text = pair_text(layer, 4);
            const std::optional<QString> size_axis =
                size_text.isEmpty() ? std::nullopt : std::optional<QString>(size_text);
            const std::optional<QString> color_axis =
                color_text.isEmpty() ? std::nullopt : std::optional<QString>(color_text);
            const GraphScatter scatter = ax->scatter(x_axis, y_axis, *df, size_axis, color_axis,
                                                     _create_graph_dict(layer, 5, zorder, alpha));
            if (display_legend) {
                // Size and colour each get a titled box of their own, added as an artist, so a
                // scatter layer with both columns shows two boxes.
                if (size_axis) {
                    GraphLegendBox* legend_size =
                        ax->make_legend(GraphAxes::size_legend_elements(scatter, 0.6),
                                        AppDef::GRAPH_SCATTER_SIZE_LOC, *size_axis);
                    ax->add_artist(legend_size);
                }
                if (color_axis) {
                    GraphLegendBox* legend_color =
                        ax->make_legend(GraphAxes::color_legend_elements(scatter),
                                        AppDef::GRAPH_SCATTER_COLOR_LOC, *color_axis);
                    ax->add_artist(legend_color);
                }
            }
        } else {
            throw quorvancore::ValueError(QStringLiteral("Unknown chart type %1").arg(kind));
        }
    }
    // With several layers the two names would be those of the last columns read, so only a single
    // layer labels the axes. A histogram or box plot leaves the y label empty.
    if (layer_struct.size() == 1) {
        ax->set_xlabel(x_axis);
        ax->set_ylabel(y_axis);
    }
    // Line and histogram layers call for the series legend; scatter layers have made their boxes
    // above.
    if (display_legend && (has_plot || has_hist))
        ax->legend();
}

} // namespace quorvan
