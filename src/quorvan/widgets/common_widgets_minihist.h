// SPDX-License-Identifier: GPL-3.0-or-later
// The mini histogram of a worksheet page: a small bar chart between two columns of caption/value
// labels, showing either one column's distribution or the worksheet's row counts.
#pragma once

#include "sdk/core/util.h"

#include <QChartView>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

class QAbstractBarSeries;
class QBarSet;
class QChart;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMouseEvent;

namespace log_manager {
class Logger;
}

namespace quorvan {

enum class MiniHistViewMode { COLUMN_STAT = 0, WS_SAMPLING_STAT = 1 };

// A label value: a real number goes through the widget's number formatter, an integer and a text
// are shown as they are.
using MiniHistLabelValue = std::variant<QString, qint64, double>;
// (caption, value); an empty caption hides the pair, a caption of one blank shows it without one.
using MiniHistLabelPair = std::pair<QString, MiniHistLabelValue>;

class MiniHistChartView : public QChartView {
    Q_OBJECT

public:
    using ClickHandler = std::function<void()>;

    // The view takes ownership of `chart`. Without a click handler presses are ignored.
    MiniHistChartView(QChart* chart, QWidget* parent, ClickHandler on_qvn_click_handler);

    static log_manager::Logger& logger();
    // The owner sets the margins around the plot.
    using QChartView::setViewportMargins;

    void set_animations_on(bool animations_on);
    void update_chart(const QList<double>& hist_values, const QList<double>& bin_edges,
                      qint64 hist_val_total_count, MiniHistViewMode view_mode,
                      const std::optional<QString>& default_description = std::nullopt);

    void on_mouse_move_for_sampling_stat(QMouseEvent* event);
    void on_mouse_move_for_column_stat(QMouseEvent* event);

    // The bar whose category holds the point (view coordinates); not limited to the bars.
    int bar_position_at(const QPointF& view_pos) const;
    // Whether the series draws vertical bars (four values or more).
    bool has_vertical_bars() const;

    // The hover text of a bar; throws IndexError for a bar the lists do not cover.
    QString column_stat_tool_tip(int bar) const;
    // The share of all samples in a bar, in percent rounded to one decimal.
    static double bin_percent(double bar_count, qint64 total_count);
    // Python's "g" form of a number (six significant digits, no trailing zeros).
    static QString general_number_text(double value);

    MiniHistViewMode view_mode = MiniHistViewMode::WS_SAMPLING_STAT;
    QList<double> hist_values{-1};
    QList<double> bin_edges{-1};
    qint64 hist_val_total_count = -1;
    std::optional<QString> default_description;
    ClickHandler on_qvn_click_handler;
    int current_series_pos = 0;
    QBarSet* bar_set = nullptr;
    QAbstractBarSeries* series = nullptr;
    quorvancore::NumberFormatUtil qvn_number_format_util;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

class MiniHist : public QWidget {
    Q_OBJECT

public:
    MiniHist(QWidget* parent, MiniHistChartView::ClickHandler on_qvn_click_handler = {});

    // The logical visibility the worksheet page keeps, not whether the widget is on screen.
    bool isVisible() const { return visible_state; }
    MiniHistViewMode view_mode() const { return mini_hist_chart_view->view_mode; }
    void set_animations_on(bool animations_on);

    // Shows one column's histogram with its minimum, quartiles, maximum and average.
    // Throws ValueError for an empty count list and IndexError for too few edges.
    void update_column_stats(const QList<double>& hist_values, const QList<double>& bin_edges,
                             qint64 hist_val_total_count, double min_val, double p25_val,
                             double p50_val, double p75_val, double max_val, double avg_val,
                             bool is_boolean_field = false);
    // Shows how many rows the source, the worker and the desktop hold.
    void update_ws_sampling_stats(std::optional<qint64> total_rows,
                                  std::optional<qint64> worker_rows, std::optional<qint64> app_rows,
                                  std::optional<bool> total_rows_is_estimated = true);

    bool visible_state = false;
    QHBoxLayout* horizontalLayout = nullptr;
    QGridLayout* gridLayoutLeft = nullptr;
    QLabel* left1Label = nullptr;
    QLabel* left1ValueLabel = nullptr;
    QLabel* left2Label = nullptr;
    QLabel* left2ValueLabel = nullptr;
    QLabel* left3Label = nullptr;
    QLabel* left3ValueLabel = nullptr;
    MiniHistChartView* mini_hist_chart_view = nullptr;
    QGridLayout* gridLayoutRight = nullptr;
    QLabel* right1Label = nullptr;
    QLabel* right1ValueLabel = nullptr;
    QLabel* right2Label = nullptr;
    QLabel* right2ValueLabel = nullptr;
    QLabel* right3Label = nullptr;
    QLabel* right3ValueLabel = nullptr;
    quorvancore::NumberFormatUtil qvn_number_format_util{true};

private:
    void update_bucket_labels_(const QList<MiniHistLabelPair>& arr_label_and_value);
    QLabel* make_label_(const QString& name, const QFont& font);
};

} // namespace quorvan
