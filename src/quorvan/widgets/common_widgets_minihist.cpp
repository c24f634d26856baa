// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/common_widgets_minihist.h"

#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/core_def.h"
#include "widgets/common_widgets_theme.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QGraphicsLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QMouseEvent>
#include <QToolTip>

#include <cmath>
#include <cstdio>

namespace quorvan {

using shared::AppDef;

namespace {

// Reads an element after checking the index, so a short list is an error, never a stray read.
double at(const QList<double>& values, qsizetype index, const char* what) {
    if (index < 0 || index >= values.size())
        throw quorvancore::IndexError(QStringLiteral("%1 has no element %2 (it holds %3)")
                                          .arg(QLatin1String(what))
                                          .arg(index)
                                          .arg(values.size()));
    return values.at(index);
}

// Nearest integer, an exact half going to the even neighbour.
int round_half_even(double value) {
    // nearbyint follows the current rounding mode, which is to nearest with ties to even unless
    // the program changes it: 1.4 gives 1, 1.5 gives 2 and 2.5 gives 2.
    return static_cast<int>(std::nearbyint(value));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// MiniHistChartView

MiniHistChartView::MiniHistChartView(QChart* chart, QWidget* parent,
                                     ClickHandler on_qvn_click_handler)
    : QChartView(chart, parent), on_qvn_click_handler(std::move(on_qvn_click_handler)) {
    setToolTipDuration(AppDef::M_HIST_TOOL_TIP_DURATION);
    // Width may grow between the two limits below, while the height is fixed by using the same
    // constant as minimum and maximum.
    chart->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed));
    chart->setMaximumSize(AppDef::M_HIST_MAX_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT);
    chart->setMinimumSize(AppDef::M_HIST_MIN_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT);
    chart->setAnimationOptions(QChart::AllAnimations);
    chart->legend()->hide();
    // In dark mode the chart paints no background, so the surface behind it shows through.
    if (theme::is_dark_mode()) {
        chart->setBackgroundVisible(false);
        chart->setBackgroundBrush(QColor(QStringLiteral("transparent")));
    } else {
        chart->setBackgroundVisible(true);
        chart->setBackgroundBrush(QColor(QStringLiteral("White")));
    }
    // The chart's own margins, its contents margins, its window frame and its layout each add
    // space of their own, so all four are cleared to leave the small area to the bars.
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->setContentsMargins(0, 0, 0, 0);
    chart->setWindowFrameMargins(0, 0, 0, 0);
    chart->layout()->setContentsMargins(0, 0, 0, 0);

    // An empty series is installed at once because update_chart begins by removing the current
    // one; this way the first update needs no special case.
    bar_set = new QBarSet(QStringLiteral("QVNBarSet"));
    series = new QBarSeries();
    series->append(bar_set);
    chart->addSeries(series);
}

log_manager::Logger& MiniHistChartView::logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}

void MiniHistChartView::set_animations_on(bool animations_on) {
    if (!chart())
        return;
    chart()->setAnimationOptions(animations_on ? QChart::AllAnimations : QChart::NoAnimation);
}

// Keeps copies of the data as well as drawing it, since the mouse handlers later build their
// tooltips from these fields. The series is replaced on each call because the number of values
// decides its type.
void MiniHistChartView::update_chart(const QList<double>& hist_values_,
                                     const QList<double>& bin_edges_, qint64 hist_val_total_count_,
                                     MiniHistViewMode view_mode_,
                                     const std::optional<QString>& default_description_) {
    view_mode = view_mode_;
    hist_values = hist_values_;
    bin_edges = bin_edges_;
    hist_val_total_count = hist_val_total_count_;
    default_description = default_description_;

    // The series owns its bar set: both go together.
    chart()->removeSeries(series);
    // removeSeries hands ownership back to the caller, so the old series has to be deleted here or
    // it would leak.
    delete series;
    series = nullptr;

    bar_set = new QBarSet(QStringLiteral("QVNBarSet"));
    for (const double value : hist_values)
        bar_set->append(value);
    // Four or more values stand as vertical bars; one to three lie horizontally, so that they can
    // line up with the rows of labels beside the chart.
    if (hist_values.size() >= 4)
        series = new QBarSeries();
    else
        series = new QHorizontalBarSeries();
    chart()->setMaximumSize(AppDef::M_HIST_MAX_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT);
    series->append(bar_set);
    chart()->addSeries(series);
}

// Decides which axis counts the bars, and gives false while there is no series.
bool MiniHistChartView::has_vertical_bars() const {
    return series && series->type() == QAbstractSeries::SeriesTypeBar;
}

// Bars are centred on whole numbers along their category axis, so rounding gives the index: 2.3 is
// bar 2 and -0.4 is bar 0. The result may be negative or past the last bar, and callers have to
// check it.
int MiniHistChartView::bar_position_at(const QPointF& view_pos) const {
    const QPointF value = chart()->mapToValue(view_pos);
    return round_half_even(has_vertical_bars() ? value.x() : value.y());
}

void MiniHistChartView::mousePressEvent(QMouseEvent* event) {
    // Clicks matter only for column statistics; in the sampling view, or with no handler, the
    // press is ignored.
    if (!on_qvn_click_handler || view_mode != MiniHistViewMode::COLUMN_STAT)
        return;
    // Not clamped: beside the bars the position names no bar, and the handler checks it.
    current_series_pos = bar_position_at(event->position());
    // The handler takes no argument, so the position must be stored before the call for it to
    // read.
    on_qvn_click_handler();
}

void MiniHistChartView::mouseMoveEvent(QMouseEvent* event) {
    if (view_mode == MiniHistViewMode::COLUMN_STAT)
        on_mouse_move_for_column_stat(event);
    else if (view_mode == MiniHistViewMode::WS_SAMPLING_STAT)
        on_mouse_move_for_sampling_stat(event);
}

// The text is the same wherever the pointer is, so the event's position plays no part.
void MiniHistChartView::on_mouse_move_for_sampling_stat(QMouseEvent* event) {
    Q_UNUSED(event);
    if (!default_description || default_description->isEmpty())
        return;
    // Set on the view and on the chart item, because graphics items carry a tooltip of their own.
    setToolTip(*default_description);
    chart()->setToolTip(*default_description);
}

// Gives the share in percent, rounded to one decimal: 1 of 3 becomes 33.3, and 1 of 16, exactly
// 6.25, becomes 6.2.
double MiniHistChartView::bin_percent(double bar_count, qint64 total_count) {
    // No samples at all: no bar holds a share of them.
    if (total_count <= 0)
        return 0.0;
    const double exact = 100.0 * bar_count / static_cast<double>(total_count);
    // printf rounds the exact binary value, ties to even, as the display expects.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", exact);
    // Parsing the text back gives a number again, so the caller can print it without a trailing
    // zero. Both C calls use the same locale, so the decimal mark written is the one read.
    return std::strtod(text, nullptr);
}

QString MiniHistChartView::general_number_text(double value) {
    char text[64];
    // %g keeps six significant digits and drops trailing zeros: 50.0 prints as 50 and 12.5 as
    // 12.5. A percentage up to 100 with one decimal fits within that, while a value such as
    // 1234567 would turn into exponent form.
    std::snprintf(text, sizeof text, "%g", value);
    return QString::fromLatin1(text);
}

// Returns rich text, which is why the comparison signs are written as HTML entities. More than two
// bars are described as ranges, one or two as single values.
QString MiniHistChartView::column_stat_tool_tip(int bar) const {
    const qsizetype bars = hist_values.size();
    if (bar < 0 || bar >= bars)
        throw quorvancore::IndexError(QStringLiteral("No bar %1 of %2").arg(bar).arg(bars));
    // With one more edge than bars, the last bar has index edges - 2. For 10 bars and 11 edges,
    // bar 9 gives 11 and includes its upper edge, while bar 8 gives 10 and excludes it.
    const QString last_bin_symbol =
        bar + 2 == bin_edges.size() ? QStringLiteral("&le;") : QStringLiteral("&lt;");
    const double count = at(hist_values, bar, "hist_values");
    const QString pct = general_number_text(bin_percent(count, hist_val_total_count));
    if (bars > 2) {
        const double lower = at(bin_edges, bar, "bin_edges");
        const double upper = at(bin_edges, bar + 1, "bin_edges");
        const QString lower_text = qvn_number_format_util.format_number(lower);
        const QString upper_text = qvn_number_format_util.format_number(upper);
        const QString count_text = qvn_number_format_util.format_number(count);
        return QStringLiteral("<b>&ge;") + lower_text + QStringLiteral("</b> to <b>") +
               last_bin_symbol + upper_text + QStringLiteral("</b> <br><b>") + count_text +
               QStringLiteral("</b> samples, <b>") + pct + QStringLiteral("%</b> ");
    }
    // With one or two bars each stands for a single value. update_column_stats passes the edges
    // first, second and last for two bars, so bar 0 reads edge 0 and bar 1 reads edge 2, skipping
    // the middle one.
    const double edge_val = at(bin_edges, bar == 0 ? 0 : bar + 1, "bin_edges");
    const QString edge_text = qvn_number_format_util.format_number(edge_val);
    const QString count_text = qvn_number_format_util.format_number(count);
    return QStringLiteral("<b>") + edge_text + QStringLiteral("</b> has <b>") + count_text +
           QStringLiteral("</b> samples <b>") + pct + QStringLiteral("%</b>");
}

void MiniHistChartView::on_mouse_move_for_column_stat(QMouseEvent* event) {
    // Qt does not support exceptions passing through its event loop, so anything thrown while the
    // text is built is logged here and goes no further.
    try {
        current_series_pos = bar_position_at(event->position());
        // For 4 bars the valid positions are 0 to 3. A pointer at 3.6 rounds to 4, and 4 + 1 > 4
        // takes this branch.
        if (current_series_pos < 0 || current_series_pos + 1 > hist_values.size()) {
            setToolTip(QString());
            // Clearing the tooltip text does not remove one already on screen, so it is hidden as
            // well.
            QToolTip::hideText();
            return;
        }
        const QString tool_tip_text = column_stat_tool_tip(current_series_pos);
        const QPoint global_pos = mapToGlobal(event->pos());
        // Shown directly so that the text changes as the pointer moves from bar to bar, without
        // waiting for the usual hover delay. showText expects screen coordinates, hence the
        // mapping above.
        QToolTip::showText(global_pos, tool_tip_text);
        setToolTip(tool_tip_text);
        chart()->setToolTip(tool_tip_text);
    } catch (...) {
        logger().error(QStringLiteral("Could not handle mouse move event for mini histogram"),
                       {.exc_info = true});
    }
}

// ---------------------------------------------------------------------------------------------
// MiniHist

QLabel* MiniHist::make_label_(const QString& name, const QFont& font) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(false);
    label->setSizePolicy(policy);
    label->setFont(font);
    return label;
}

MiniHist::MiniHist(QWidget* parent, MiniHistChartView::ClickHandler on_qvn_click_handler)
    : QWidget(parent) {
    QFont font;
    // A font sized in pixels reports -1, and Qt rejects point sizes of zero or below. The guard
    // leaves such fonts and very small ones alone; a size of 9 becomes 7.
    if (font.pointSize() > 2)
        font.setPointSize(font.pointSize() - 2);

    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    gridLayoutLeft = new QGridLayout();
    gridLayoutLeft->setObjectName(QStringLiteral("gridLayoutLeft"));
    gridLayoutLeft->setSizeConstraint(QLayout::SetFixedSize);
    // The table holds the addresses of the member pointers, so the loop both creates the labels
    // and fills the members that update_bucket_labels_ uses later.
    QLabel** left[3][2] = {{&left1Label, &left1ValueLabel},
                           {&left2Label, &left2ValueLabel},
                           {&left3Label, &left3ValueLabel}};
    for (int row = 0; row < 3; ++row) {
        *left[row][0] = make_label_(QStringLiteral("left%1Label").arg(row + 1), font);
        gridLayoutLeft->addWidget(*left[row][0], row, 0, 1, 1);
        *left[row][1] = make_label_(QStringLiteral("left%1ValueLabel").arg(row + 1), font);
        gridLayoutLeft->addWidget(*left[row][1], row, 1, 1, 1, Qt::AlignRight);
    }
    horizontalLayout->addLayout(gridLayoutLeft);

    // The handler is moved into the view, so the parameter must not be used after this line.
    mini_hist_chart_view =
        new MiniHistChartView(new QChart(), this, std::move(on_qvn_click_handler));
    mini_hist_chart_view->setMaximumSize(AppDef::M_HIST_MAX_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT);
    mini_hist_chart_view->setMinimumSize(AppDef::M_HIST_MIN_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT);
    mini_hist_chart_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    mini_hist_chart_view->setRenderHint(QPainter::Antialiasing, true);
    mini_hist_chart_view->setViewportMargins(0, 0, 0, 0);
    mini_hist_chart_view->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addWidget(mini_hist_chart_view);

    gridLayoutRight = new QGridLayout();
    gridLayoutRight->setObjectName(QStringLiteral("gridLayoutRight"));
    gridLayoutRight->setSizeConstraint(QLayout::SetFixedSize);
    QLabel** right[3][2] = {{&right1Label, &right1ValueLabel},
                            {&right2Label, &right2ValueLabel},
                            {&right3Label, &right3ValueLabel}};
    for (int row = 0; row < 3; ++row) {
        *right[row][0] = make_label_(QStringLiteral("right%1Label").arg(row + 1), font);
        gridLayoutRight->addWidget(*right[row][0], row, 0, 1, 1);
        *right[row][1] = make_label_(QStringLiteral("right%1ValueLabel").arg(row + 1), font);
        gridLayoutRight->addWidget(*right[row][1], row, 1, 1, 1);
    }
    // The order of insertion is the order on screen: left labels, chart, right labels.
    horizontalLayout->addLayout(gridLayoutRight);
}

void MiniHist::set_animations_on(bool animations_on) {
    mini_hist_chart_view->set_animations_on(animations_on);
}

// Entries 0 to 2 fill the left column from top to bottom and 3 to 5 the right one. Callers must
// supply six; further entries are ignored.
void MiniHist::update_bucket_labels_(const QList<MiniHistLabelPair>& arr_label_and_value) {
    QLabel* cells[6][2] = {{left1Label, left1ValueLabel},   {left2Label, left2ValueLabel},
                           {left3Label, left3ValueLabel},   {right1Label, right1ValueLabel},
                           {right2Label, right2ValueLabel}, {right3Label, right3ValueLabel}};
    for (int i = 0; i < 6; ++i) {
        // Checked entry by entry, so a short list throws after the cells before the gap have
        // already been updated.
        if (i >= arr_label_and_value.size())
            throw quorvancore::IndexError(QStringLiteral("Label list has no entry %1 (it holds %2)")
                                              .arg(i)
                                              .arg(arr_label_and_value.size()));
        const MiniHistLabelPair& entry = arr_label_and_value.at(i);
        // Only an empty label hides the row. A single space counts as visible, which lets a caller
        // show a value with no caption or keep an empty row in place.
        const bool visible = !entry.first.isEmpty();
        cells[i][0]->setVisible(visible);
        cells[i][1]->setVisible(visible);
        if (!visible)
            continue;
        cells[i][0]->setText(entry.first);
        const MiniHistLabelValue& value = entry.second;
        // Real numbers go through the shared number format, integers are written as plain digits
        // and text is shown unchanged.
        if (const double* real = std::get_if<double>(&value))
            cells[i][1]->setText(qvn_number_format_util.format_number(*real));
        else if (const qint64* integer = std::get_if<qint64>(&value))
            cells[i][1]->setText(QString::number(*integer));
        else
            cells[i][1]->setText(std::get<QString>(value));
    }
}

void MiniHist::update_column_stats(const QList<double>& hist_values, const QList<double>& bin_edges,
                                   qint64 hist_val_total_count, double min_val, double p25_val,
                                   double p50_val, double p75_val, double max_val, double avg_val,
                                   bool is_boolean_field) {
    mini_hist_chart_view->set_animations_on(true);
    // Tested before first() and last() are used below, since neither may be called on an empty
    // list.
    if (hist_values.isEmpty())
        throw quorvancore::ValueError(QStringLiteral("The histogram has no counts"));

    QList<double> counts = hist_values;
    QList<double> edges = bin_edges;
    const double total = static_cast<double>(hist_val_total_count);
    // When the two outer bins hold every sample, the chart shrinks to two bars. Counts 30, 0, 0,
    // 0, 70 with a total of 100 become 30 and 70, and edges 0, 0.2, 0.4, 0.6, 0.8, 1 become 0,
    // 0.2, 1.
    if (hist_values.first() + hist_values.last() == total) {
        counts = {hist_values.first(), hist_values.last()};
        // Three edges are kept to preserve the rule of one more edge than bars.
        edges = {at(bin_edges, 0, "bin_edges"), at(bin_edges, 1, "bin_edges"),
                 at(bin_edges, bin_edges.size() - 1, "bin_edges")};
    } else if (hist_values.size() >= 6 && hist_values.at(5) == total) {
        // When the sixth bin holds everything, its lower edge serves as the column's one value.
        // With ten bins from 6.5 to 7.5, for example, edge 5 is 7.
        counts = {hist_values.at(5)};
        edges = {at(bin_edges, 5, "bin_edges"), at(bin_edges, 6, "bin_edges")};
    }

    // The original total is passed with the reduced counts, so percentages still refer to all
    // samples.
    mini_hist_chart_view->update_chart(counts, edges, hist_val_total_count,
                                       MiniHistViewMode::COLUMN_STAT);

    // A space keeps a cell visible though it looks empty, while the empty string below makes
    // update_bucket_labels_ hide it.
    const QString blank = QStringLiteral(" ");
    const QString hidden;
    const qsizetype n = counts.size();
    QList<MiniHistLabelPair> pairs;
    if (n >= 3) {
        pairs = {{QStringLiteral("Min"), min_val},
                 {QStringLiteral("25%"), p25_val},
                 {QStringLiteral("50%"), p50_val},
                 {QStringLiteral("75%"), p75_val},
                 {QStringLiteral("Max"), max_val}};
        const MiniHistLabelPair arr_avg{QStringLiteral("Avg"), avg_val};
        // Places the average among the ascending figures, by default just before Max. With
        // quartiles 2, 5 and 8, an average of 6 gives index 3, so the labels read Min, 25%, 50%,
        // Avg, 75%, Max; an average equal to a quartile goes after it.
        qsizetype insert_at = 4;
        if (avg_val < p25_val)
            insert_at = 1;
        else if (avg_val < p50_val)
            insert_at = 2;
        else if (avg_val < p75_val)
            insert_at = 3;
        // The insertion also brings the list to the six entries the labels need.
        pairs.insert(insert_at, arr_avg);
    } else if (n == 2) {
        // Bar 0 of a horizontal series is drawn at the bottom, so the larger value goes in the top
        // row and the smaller in the third, each next to its bar.
        MiniHistLabelValue large_value = QStringLiteral("True");
        MiniHistLabelValue small_value = QStringLiteral("False");
        if (!is_boolean_field) {
            large_value = at(edges, 2, "bin_edges");
            small_value = at(edges, 0, "bin_edges");
        }
        pairs = {{blank, large_value},
                 {hidden, hidden},
                 {blank, small_value},
                 {blank, hidden},
                 {QStringLiteral("Avg"), avg_val},
                 {blank, hidden}};
    } else {
        const double edge0 = at(edges, 0, "bin_edges");
        MiniHistLabelValue single_value = edge0;
        // The edge is a floating-point number, so the boolean is decided at the midpoint instead
        // of by an exact comparison with 1.
        if (is_boolean_field)
            single_value = edge0 > 0.5 ? QStringLiteral("True") : QStringLiteral("False");
        pairs = {{blank, hidden},  {blank, single_value}, {blank, hidden},
                 {hidden, hidden}, {hidden, hidden},      {hidden, hidden}};
    }
    update_bucket_labels_(pairs);

    // Charts with one or two bars carry fewer labels and get four fifths of the full width, cut to
    // a whole number.
    const int width = n >= 3 ? AppDef::M_HIST_WITH_LABELS_MAX_WIDTH
                             : static_cast<int>(AppDef::M_HIST_WITH_LABELS_MAX_WIDTH / 1.25);
    setMaximumSize(width, AppDef::M_HIST_MIN_MAX_HEIGHT);
    visible_state = true;
}

void MiniHist::update_ws_sampling_stats(std::optional<qint64> total_rows,
                                        std::optional<qint64> worker_rows,
                                        std::optional<qint64> app_rows,
                                        std::optional<bool> total_rows_is_estimated) {
    // When nothing is known about the total's accuracy, it is treated as an estimate.
    const bool estimated = total_rows_is_estimated.value_or(true);
    const QString label_and_val_hidden;
    // Starts with six hidden rows, so a count that was not supplied leaves its row hidden and the
    // list always has the length update_bucket_labels_ needs.
    QList<MiniHistLabelPair> arr_label_and_value(6, {label_and_val_hidden, label_and_val_hidden});
    std::optional<QString> total_rows_text, worker_rows_text, app_rows_text;
    QList<double> hist_values;

    if (total_rows) {
        total_rows_text =
            quorvancore::NumberFormatUtil::rows_to_text(*total_rows, estimated, false);
        arr_label_and_value[2] = {QStringLiteral("Total rows"), *total_rows_text};
        // Values are added as total, worker, app while their labels go to rows 2, 1 and 0.
        // Horizontal bars are drawn from the bottom up, so with all three present each bar lies
        // beside its label.
        hist_values << static_cast<double>(*total_rows);
    }
    if (worker_rows) {
        worker_rows_text = quorvancore::NumberFormatUtil::rows_to_text(*worker_rows, false, false);
        arr_label_and_value[1] = {QStringLiteral("At worker"), *worker_rows_text};
        hist_values << static_cast<double>(*worker_rows);
    }
    if (app_rows) {
        app_rows_text = quorvancore::NumberFormatUtil::rows_to_text(*app_rows, false, false);
        arr_label_and_value[0] = {QStringLiteral("Viewing"), *app_rows_text};
        hist_values << static_cast<double>(*app_rows);
    }

    update_bucket_labels_(arr_label_and_value);

    QStringList description_arr;
    if (app_rows_text && !app_rows_text->isEmpty())
        description_arr << QStringLiteral("Viewing ") + *app_rows_text + QStringLiteral(" rows");
    if (worker_rows_text && !worker_rows_text->isEmpty())
        description_arr << QStringLiteral("Backend worker has ") + *worker_rows_text +
                               QStringLiteral(" rows");
    if (total_rows_text && !total_rows_text->isEmpty())
        description_arr << QStringLiteral("Total estimated rows are ") + *total_rows_text;
    // With no counts at all this is empty, and the mouse handler then sets no tooltip.
    const QString desc_text = description_arr.join(QLatin1Char('\n'));

    // The edges and the total are placeholders: the sampling view takes its tooltip from the
    // description alone and does not read them. At most three values are passed, so the bars are
    // horizontal.
    mini_hist_chart_view->update_chart(hist_values, {-1}, -1, MiniHistViewMode::WS_SAMPLING_STAT,
                                       desc_text);
    setMaximumSize(static_cast<int>(AppDef::M_HIST_WITH_LABELS_MAX_WIDTH / 1.25),
                   AppDef::M_HIST_MIN_MAX_HEIGHT);
    visible_state = true;
}

} // namespace quorvan
