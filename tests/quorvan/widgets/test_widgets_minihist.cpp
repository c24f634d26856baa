// SPDX-License-Identifier: GPL-3.0-or-later
// The mini histogram: bar reductions, bucket labels, hover texts, presses and sampling figures,
// drawn over small columns of values.
#include "support/qvn_test_gui.h"

#include "platform/shared.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"
#include "widgets/common_widgets_minihist.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QFile>
#include <QGridLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

// Drives a histogram widget with small hand-made columns and compares its bars, labels, tool tips,
// clicks and stored state with expected values. A test builds a fresh main window with the widget
// in its toolbar, feeds in statistics or sampling counts, and reads the result back through the
// widget's public members. Tests that send mouse events first wait for the window to be exposed,
// because chart positions are mapped to pixels of the laid-out view. The picture test gets its
// column statistics from a CSV fixture through a local calculation. The optional types are
// declared as metatypes here so that they can serve as test data columns.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<bool>)

using quorvan::MiniHist;
using quorvan::MiniHistChartView;
using quorvan::MiniHistViewMode;
using quorvancore::NumberFormatUtil;
using shared::AppDef;

namespace {

// What the worksheet's column statistics hand over: a ten-bin histogram over the value range
// (a constant column gets the range value ± 0.5) and the quartiles by linear interpolation.
struct ColumnStats {
    // Ten counts go with eleven edges: bin i runs from edges[i] to edges[i + 1].
    QList<double> counts;
    QList<double> edges;
    qint64 count = 0;
    double min = 0, p25 = 0, p50 = 0, p75 = 0, max = 0, mean = 0;
};

// Interpolates between the two nearest ranks. For 16 values and q = 0.25 the position is 3.75, so
// the result lies three quarters of the way from sorted[3] to sorted[4]. The list must be in
// ascending order and must not be empty.
double quantile(QList<double> sorted, double q) {
    const double pos = q * (sorted.size() - 1);
    const qsizetype lo = static_cast<qsizetype>(std::floor(pos));
    // At q = 1 the position is the last index itself, so the upper neighbour is capped there
    // instead of running past the end.
    const qsizetype hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - lo);
}

// Sorts its own copy, so the caller's order is untouched. The column needs at least one value:
// first(), last() and the mean have no meaning for an empty list.
ColumnStats describe(QList<double> values) {
    ColumnStats s;
    std::sort(values.begin(), values.end());
    s.count = values.size();
    s.min = values.first();
    s.max = values.last();
    double lo = s.min, hi = s.max;
    // A constant column would make hi - lo zero and the bin formula below would divide by it.
    // Widening by 0.5 on both sides puts the value in the middle: (0.5 / 1) * 10 = 5, the sixth
    // bin.
    if (lo == hi) {
        lo -= 0.5;
        hi += 0.5;
    }
    // Runs to 10 inclusive, since ten bins need eleven edges.
    for (int i = 0; i <= 10; ++i)
        s.edges << lo + (hi - lo) * i / 10.0;
    s.counts = QList<double>(10, 0.0);
    double sum = 0;
    for (double v : values) {
        int bin = static_cast<int>(std::floor((v - lo) / (hi - lo) * 10));
        // The maximum itself computes to bin 10, one past the end, and the clamp moves it into the
        // last bin. That makes the last bin closed at its upper edge, which is what the hover text
        // for the last bar expresses with "&le;".
        s.counts[std::clamp(bin, 0, 9)] += 1;
        sum += v;
    }
    // Left until after the loop, where the sum is complete; the quartiles below rely on the sort
    // at the top.
    s.mean = sum / values.size();
    s.p25 = quantile(values, 0.25);
    s.p50 = quantile(values, 0.5);
    s.p75 = quantile(values, 0.75);
    return s;
}

QList<double> read_column(const QString& name) {
    QFile file(qvn_test::data_dir(QStringLiteral("quorvan/widgets")) +
               QStringLiteral("/columns.csv"));
    // qFatal() ends the whole run, so a missing fixture can't pass for an empty column.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("Fixture columns.csv not found (QVN_TEST_SOURCE_DIR unset?)");
    // Skipping empty parts keeps the newline at the end of the file from becoming a row of its
    // own.
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    const int column = lines.first().split(',').indexOf(name);
    QList<double> values;
    for (qsizetype i = 1; i < lines.size(); ++i)
        values << lines[i].split(',').at(column).toDouble();
    return values;
}

// Passes the statistics in the order the widget expects: the mean comes after the maximum, not
// beside the median.
void show_column(MiniHist& hist, const ColumnStats& s, bool is_boolean = false) {
    hist.update_column_stats(s.counts, s.edges, s.count, s.min, s.p25, s.p50, s.p75, s.max, s.mean,
                             is_boolean);
}

// Reads the bar set that the chart draws, not the view's hist_values, so tests can check the drawn
// bars and the stored list separately.
QList<double> bar_values(const MiniHistChartView* view) {
    QList<double> values;
    for (int i = 0; i < view->bar_set->count(); ++i)
        values << view->bar_set->at(i);
    return values;
}

// The centre of a bar in the view's coordinates.
QPoint bar_centre(const MiniHistChartView* view, int bar) {
    // Half the bar's value is a point in the middle of its length. An index without a bar falls
    // back to 1.0, giving 0.5.
    const double value = view->hist_values.value(bar, 1.0) / 2.0;
    // Vertical bars have the category on the x axis and the value on the y axis; horizontal bars
    // swap the two.
    const QPointF point = view->has_vertical_bars() ? QPointF(bar, value) : QPointF(value, bar);
    return view->mapFromScene(view->chart()->mapToPosition(point));
}

// Sends the move straight to the viewport, which is where a scroll area receives its mouse events.
// sendEvent() returns after the event has been handled, so the caller can check the tool tip at
// once, and the real pointer plays no part.
void move_over(MiniHistChartView* view, QPoint pos) {
    QMouseEvent move(QEvent::MouseMove, pos, view->viewport()->mapToGlobal(pos), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
}

// A mini histogram placed in a main window's toolbar, as the worksheet page places it.
struct Stage {
    // Owns the toolbar and, through it, the histogram, so the raw pointers below need no delete
    // and are valid as long as the stage lives.
    QMainWindow window;
    QToolBar* toolbar = nullptr;
    MiniHist* hist = nullptr;
    // Raised by the click handler, which captures this; the stage therefore has to stay at one
    // address, and QMainWindow already rules out copying it.
    int clicks = 0;

    // Without a handler the widget gets an empty ClickHandler, the case in which presses() expects
    // a press to have no effect.
    explicit Stage(bool with_handler = true) {
        toolbar = window.addToolBar(QStringLiteral("main"));
        hist = new MiniHist(toolbar, with_handler
                                         ? MiniHistChartView::ClickHandler([this] { ++clicks; })
                                         : MiniHistChartView::ClickHandler());
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        hist->setSizePolicy(policy);
        hist->setMaximumSize(AppDef::M_HIST_WITH_LABELS_MAX_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT);
        toolbar->addWidget(hist);
        window.setCentralWidget(new QWidget());
        window.resize(760, AppDef::M_HIST_MIN_MAX_HEIGHT + 30);
        window.show();
        // Animations start switched off, but refused_histograms() expects a column update to
        // switch them on again, even when that update is refused.
        hist->set_animations_on(false);
    }
    MiniHistChartView* view() const { return hist->mini_hist_chart_view; }
    // Index i here and in values() must name the same pair: 0 to 2 run down the left side, 3 to 5
    // down the right. Expected lists in the tests use that order.
    QList<QLabel*> captions() const {
        return {hist->left1Label,  hist->left2Label,  hist->left3Label,
                hist->right1Label, hist->right2Label, hist->right3Label};
    }
    QList<QLabel*> values() const {
        return {hist->left1ValueLabel,  hist->left2ValueLabel,  hist->left3ValueLabel,
                hist->right1ValueLabel, hist->right2ValueLabel, hist->right3ValueLabel};
    }
    // "caption=value" per pair, "-" for a hidden pair.
    QStringList pairs() const {
        QStringList out;
        // isVisibleTo() asks whether the label would show if the histogram did, so the answer
        // doesn't depend on the window being on screen yet.
        for (int i = 0; i < 6; ++i)
            out << (captions()[i]->isVisibleTo(hist)
                        ? captions()[i]->text() + "=" + values()[i]->text()
                        : QStringLiteral("-"));
        return out;
    }
    // Call it before mapping chart positions or sending mouse events. When the wait fails, QVERIFY
    // marks the test as failed and leaves this helper only; the calling test carries on.
    void settle() {
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Handles the events still queued after exposure, such as pending layout work.
        QApplication::processEvents();
    }
};

} // namespace

// Qt Test runs the private slots as tests, and a slot with the suffix _data supplies the rows for
// the one it is named after. Widgets are built anew for each row; what the tests share are the
// formatters and the log capture.
class TestWidgetsMiniHist : public QObject {
    Q_OBJECT

    const NumberFormatUtil short_fmt{true};
    // Hover texts are compared with this default formatter, while the labels are compared with the
    // widget's own one.
    const NumberFormatUtil plain_fmt{};

    // Lives as long as the test object, so a test that counts lines has to clear it first.
    qvn_test::LogCapture log_;

private slots:
    void construction() {
        Stage stage;
        stage.settle();
        MiniHist* hist = stage.hist;
        // MiniHist answers isVisible() itself, hiding the QWidget method. Before any update it
        // says no, although the plain widget is already on screen, as the qualified call on the
        // next line shows.
        QVERIFY(!hist->isVisible());
        QVERIFY(hist->QWidget::isVisible());
        QCOMPARE(hist->view_mode(), MiniHistViewMode::WS_SAMPLING_STAT);
        // Labels start with empty text, not with a placeholder, until the first update fills them.
        for (QLabel* label : stage.captions() + stage.values())
            QCOMPARE(label->text(), QString());
        QCOMPARE(hist->left2ValueLabel->objectName(), QStringLiteral("left2ValueLabel"));
        // Left-hand values are aligned to the right, towards the chart, while right-hand values
        // carry no alignment flag.
        QCOMPARE(hist->gridLayoutLeft->itemAtPosition(1, 1)->alignment(), Qt::AlignRight);
        QCOMPARE(hist->gridLayoutRight->itemAtPosition(1, 1)->alignment(), Qt::Alignment());
        QCOMPARE(stage.view()->height(), AppDef::M_HIST_MIN_MAX_HEIGHT);
        QVERIFY(stage.view()->width() >= AppDef::M_HIST_MIN_WIDTH);
        QVERIFY(stage.view()->width() <= AppDef::M_HIST_MAX_WIDTH);
        // The series already holds its bar set before any data arrives, but the set has no bars.
        QCOMPARE(stage.view()->series->count(), 1);
        QCOMPARE(stage.view()->bar_set->count(), 0);
        // The untouched chart counts as vertical, whereas an update with an empty list makes it
        // horizontal; see the "none" row of series_kind_data().
        QVERIFY(stage.view()->has_vertical_bars());
    }

    // The direction turns on the number of bars: up to three lie horizontally, four or more stand
    // upright. The rows with three and four values hold that boundary.
    void series_kind_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<bool>("vertical");
        QTest::newRow("none") << QList<double>() << false;
        QTest::newRow("one") << QList<double>{5} << false;
        QTest::newRow("three") << QList<double>{1, 2, 3} << false;
        QTest::newRow("four") << QList<double>{1, 2, 3, 4} << true;
        QTest::newRow("ten") << QList<double>(10, 2.0) << true;
    }
    void series_kind() {
        QFETCH(QList<double>, values);
        QFETCH(bool, vertical);
        Stage stage;
        MiniHistChartView* view = stage.view();
        // Starts from five upright bars in column mode, so that the second update has to replace
        // the series, the direction and the mode.
        view->update_chart({9, 9, 9, 9, 9}, {0, 1, 2, 3, 4, 5}, 45, MiniHistViewMode::COLUMN_STAT);
        // Shrinks the chart on purpose; the size check at the end passes only if the update sets
        // the limits again.
        view->chart()->setMaximumSize(10, 10);
        // An edge list of {-1} and a total of -1 are what the widget itself hands over in sampling
        // mode, as sampling_stats() checks.
        view->update_chart(values, {-1}, -1, MiniHistViewMode::WS_SAMPLING_STAT, QString("d"));
        // The old series must be gone, not merely joined by the new one, and the view's series and
        // bar_set pointers must refer to what the chart now shows.
        QCOMPARE(view->chart()->series().size(), 1);
        QCOMPARE(view->chart()->series().first(), view->series);
        QCOMPARE(view->series->barSets(), QList<QBarSet*>{view->bar_set});
        QCOMPARE(bar_values(view), values);
        QCOMPARE(view->has_vertical_bars(), vertical);
        QCOMPARE(view->chart()->maximumSize(),
                 QSizeF(AppDef::M_HIST_MAX_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT));
        QCOMPARE(view->view_mode, MiniHistViewMode::WS_SAMPLING_STAT);
    }

    // Two reductions are tried in order. If the first and last counts add up to the total, two
    // bars remain with the first, second and last edges. Otherwise, if the sixth count equals the
    // total, one bar remains with that bin's two edges. Anything else is left as it is.
    void reductions_data() {
        QTest::addColumn<QList<double>>("counts");
        QTest::addColumn<QList<double>>("edges");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QList<double>>("bars");
        QTest::addColumn<QList<double>>("bar_edges");
        const QList<double> e6{0, 1, 2, 3, 4, 5};
        // 40 + 60 = 100, so the middle bins go. The edges kept are 0, 1 and 5: the second bar
        // reaches from 1 to the very last edge.
        QTest::newRow("first and last hold all")
            << QList<double>{40, 0, 0, 0, 60} << e6 << qint64(100) << QList<double>{40, 60}
            << QList<double>{0, 1, 5};
        QTest::newRow("two counts summing to the total")
            << QList<double>{3, 7} << QList<double>{0, 0.5, 1} << qint64(10) << QList<double>{3, 7}
            << QList<double>{0, 0.5, 1};
        const QList<double> e11{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        // 0 + 0 isn't 16, so the first test fails and the sixth count decides. Its edges are at
        // indexes 5 and 6, the bin where describe() puts a constant column.
        QTest::newRow("sixth bin holds all")
            << QList<double>{0, 0, 0, 0, 0, 16, 0, 0, 0, 0} << e11 << qint64(16)
            << QList<double>{16} << QList<double>{5, 6};
        // 0 + 0 equals the total 0, so the result is two empty bars, even though the sixth count
        // equals the total as well.
        QTest::newRow("all zero: the first test wins")
            << QList<double>(10, 0.0) << e11 << qint64(0) << QList<double>{0, 0}
            << QList<double>{0, 1, 10};
        // With one count, first and last are the same element and it is used twice. The second
        // edge is also the last, hence the repeated 3.
        QTest::newRow("single zero count") << QList<double>{0} << QList<double>{2, 3} << qint64(0)
                                           << QList<double>{0, 0} << QList<double>{2, 3, 3};
        // 1 + 3 = 4 misses the total of 6, and there is no sixth bin to look at.
        QTest::newRow("spread stays")
            << QList<double>{1, 2, 3} << QList<double>{0, 1, 2, 3} << qint64(6)
            << QList<double>{1, 2, 3} << QList<double>{0, 1, 2, 3};
    }
    void reductions() {
        QFETCH(QList<double>, counts);
        QFETCH(QList<double>, edges);
        QFETCH(qint64, total);
        QFETCH(QList<double>, bars);
        QFETCH(QList<double>, bar_edges);
        Stage stage;
        // The quartiles are arbitrary here, since the reduction depends on counts, edges and
        // total.
        stage.hist->update_column_stats(counts, edges, total, 0, 1, 2, 3, 4, 2);
        MiniHistChartView* view = stage.view();
        QCOMPARE(view->view_mode, MiniHistViewMode::COLUMN_STAT);
        QCOMPARE(view->hist_values, bars);
        QCOMPARE(view->bin_edges, bar_edges);
        QCOMPARE(bar_values(view), bars);
        // The total stays as passed in, so percentages are still taken from the full count after a
        // reduction.
        QCOMPARE(view->hist_val_total_count, total);
        QVERIFY(stage.hist->isVisible());
        // One or two bars get a narrower widget: the full width divided by 1.25 and cut to a whole
        // number. The height limit doesn't change.
        const int width = bars.size() >= 3 ? AppDef::M_HIST_WITH_LABELS_MAX_WIDTH
                                           : int(AppDef::M_HIST_WITH_LABELS_MAX_WIDTH / 1.25);
        QCOMPARE(stage.hist->maximumSize(), QSize(width, AppDef::M_HIST_MIN_MAX_HEIGHT));
    }

    void bucket_labels_data() {
        QTest::addColumn<QList<double>>("counts");
        QTest::addColumn<QList<double>>("edges");
        QTest::addColumn<double>("avg");
        QTest::addColumn<bool>("boolean");
        QTest::addColumn<QStringList>("captions"); // "-" = hidden
        QTest::addColumn<QList<double>>(
            "numbers");                         // values shown through the formatter, NaN = none
        QTest::addColumn<QStringList>("texts"); // values shown as text where numbers has NaN
        // NaN has two roles: in the numbers column it means "look in texts", and in the "avg not a
        // number" row it is also the average under test.
        const double none = std::numeric_limits<double>::quiet_NaN();
        const QList<double> c4{1, 2, 3, 4};
        const QList<double> e5{0, 1, 2, 3, 4};
        // Quartiles are 10, 20, 30, 40, min 0, max 50.
        QTest::newRow("avg below 25%")
            << c4 << e5 << 5.0 << false << QStringList{"Min", "Avg", "25%", "50%", "75%", "Max"}
            << QList<double>{0, 5, 10, 20, 30, 50} << QStringList();
        // An average equal to a quartile goes behind it: 10 follows the 25% value of 10, whereas 5
        // in the row above goes in front.
        QTest::newRow("avg equal to 25%")
            << c4 << e5 << 10.0 << false << QStringList{"Min", "25%", "Avg", "50%", "75%", "Max"}
            << QList<double>{0, 10, 10, 20, 30, 50} << QStringList();
        QTest::newRow("avg above 75%")
            << c4 << e5 << 45.0 << false << QStringList{"Min", "25%", "50%", "75%", "Avg", "Max"}
            << QList<double>{0, 10, 20, 30, 45, 50} << QStringList();
        // NaN compares false with every quartile, so the average ends up in the last place before
        // Max, the same as one above 75%.
        QTest::newRow("avg not a number")
            << QList<double>{1, 2, 3} << QList<double>{0, 1, 2, 3} << none << false
            << QStringList{"Min", "25%", "50%", "75%", "Avg", "Max"}
            << QList<double>{0, 10, 20, 30, none, 50} << QStringList{"", "", "", "", "nan", ""};
        // 6 + 10 equals the total of 16, so two bars remain. The last bar's label is in the top
        // left pair and the first bar's in the bottom left pair, matching horizontal bars, which
        // are stacked from the bottom up. The middle left pair is hidden.
        QTest::newRow("boolean, two bars")
            << QList<double>{6, 0, 10} << QList<double>{0, 0.5, 0.7, 1} << 0.625 << true
            << QStringList{" ", "-", " ", " ", "Avg", " "}
            << QList<double>{none, none, none, none, 0.625, none}
            << QStringList{"True", "", "False", "", "", ""};
        // Same layout as the boolean row, but with edges as values: 4, the last edge, on top and
        // 1, the first edge, at the bottom.
        QTest::newRow("numbers, two bars")
            << QList<double>{6, 0, 10} << QList<double>{1, 2, 3, 4} << 2.5 << false
            << QStringList{" ", "-", " ", " ", "Avg", " "}
            << QList<double>{4, none, 1, none, 2.5, none} << QStringList{"", "", "", "", "", ""};
        const QList<double> one{0, 0, 0, 0, 0, 16, 0, 0, 0, 0};
        const QList<double> e11{0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1};
        // Lower edge and average are both 0.5 here, and exactly 0.5 has to read as False. The
        // single value belongs to the middle left pair; the pairs above and below stay visible but
        // blank, and the right side is hidden.
        QTest::newRow("boolean, one bar at exactly 0.5")
            << one << e11 << 0.5 << true << QStringList{" ", " ", " ", "-", "-", "-"}
            << QList<double>(6, none) << QStringList{"", "False", "", "", "", ""};
        QTest::newRow("numbers, one bar")
            << one << e11 << 0.5 << false << QStringList{" ", " ", " ", "-", "-", "-"}
            << QList<double>{none, 0.5, none, none, none, none}
            << QStringList{"", "", "", "", "", ""};
    }
    // Updates the same widget twice, first with a full display and then with the row's data, so
    // leftovers of the first display would show up.
    void bucket_labels() {
        QFETCH(QList<double>, counts);
        QFETCH(QList<double>, edges);
        QFETCH(double, avg);
        QFETCH(bool, boolean);
        QFETCH(QStringList, captions);
        QFETCH(QList<double>, numbers);
        QFETCH(QStringList, texts);
        Stage stage;
        // A full display first, so hidden pairs must keep these old texts.
        stage.hist->update_column_stats({1, 2, 3, 4}, {0, 1, 2, 3, 4}, 10, 0, 1, 2, 3, 4, 2);
        const QStringList old_values = [&] {
            QStringList v;
            for (QLabel* l : stage.values())
                v << l->text();
            return v;
        }();
        // The total is the sum of the counts, and that sum decides on the reduction: {6, 0, 10}
        // gives 16 = 6 + 10 and shrinks to two bars, while {1, 2, 3, 4} gives 10, not 1 + 4, and
        // keeps its four.
        qint64 total = 0;
        for (double c : counts)
            total += qint64(c);
        stage.hist->update_column_stats(counts, edges, total, 0, 10, 20, 30, 50, avg, boolean);
        for (int i = 0; i < 6; ++i) {
            const bool hidden = captions[i] == "-";
            QCOMPARE(stage.captions()[i]->isVisibleTo(stage.hist), !hidden);
            QCOMPARE(stage.values()[i]->isVisibleTo(stage.hist), !hidden);
            // Hidden pairs are checked against the old text, then skipped, as their entries in
            // numbers and texts say nothing.
            if (hidden) {
                QCOMPARE(stage.values()[i]->text(), old_values[i]);
                continue;
            }
            QCOMPARE(stage.captions()[i]->text(), captions[i]);
            // A text is used only where the number is NaN and the row has texts; rows with an
            // empty texts list go through the formatter throughout.
            const QString expected =
                std::isnan(numbers[i]) && !texts.isEmpty()
                    ? texts[i]
                    : stage.hist->qvn_number_format_util.format_number(numbers[i]);
            QCOMPARE(stage.values()[i]->text(), expected);
        }
    }

    // Both bad inputs must raise an exception the caller can catch. In the second, 5 + 5 equals
    // the total of 10, which selects the two-bar reduction; that needs the second edge, and {0}
    // has only one.
    void refused_histograms() {
        Stage stage;
        // Switched off first, so that AllAnimations below can only come from the refused update.
        stage.view()->set_animations_on(false);
        QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError,
                                 stage.hist->update_column_stats({}, {}, 0, 0, 0, 0, 0, 0, 0));
        // Only the animation switch happened.
        QCOMPARE(stage.view()->chart()->animationOptions(), QChart::AllAnimations);
        // Mode and visibility still have their starting values, so the refusal comes before either
        // is changed.
        QCOMPARE(stage.view()->view_mode, MiniHistViewMode::WS_SAMPLING_STAT);
        QVERIFY(!stage.hist->isVisible());
        // Too few edges for the reduction: an error, never a read past the list.
        QVERIFY_THROWS_EXCEPTION(quorvancore::IndexError, stage.hist->update_column_stats(
                                                              {5, 5}, {0}, 10, 0, 0, 0, 0, 0, 0));
    }

    // Percentages are rounded to one decimal and lose a trailing zero: 5 of 40 is "12.5", 40 of 40
    // is "100".
    void percentages_data() {
        QTest::addColumn<double>("count");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("an eighth") << 5.0 << qint64(40) << "12.5";
        QTest::newRow("a third") << 1.0 << qint64(3) << "33.3";
        QTest::newRow("two thirds") << 2.0 << qint64(3) << "66.7";
        // 12.25 lies halfway between 12.2 and 12.3, and the even last digit wins.
        QTest::newRow("tie to even") << 12.25 << qint64(100) << "12.2";
        QTest::newRow("whole") << 40.0 << qint64(40) << "100";
        QTest::newRow("empty bar") << 0.0 << qint64(40) << "0";
        // A total of zero gives "0" instead of a division by zero. The next row expects the same
        // below zero; -1 is the total the view holds in sampling mode.
        QTest::newRow("no samples at all") << 0.0 << qint64(0) << "0";
        QTest::newRow("total below zero") << 3.0 << qint64(-1) << "0";
        QTest::newRow("twelve") << 12.0 << qint64(100) << "12";
    }
    void percentages() {
        QFETCH(double, count);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QCOMPARE(
            MiniHistChartView::general_number_text(MiniHistChartView::bin_percent(count, total)),
            text);
    }

    // Three or more bars are described by a range, one or two by a single value. The expected
    // strings include the HTML entities and the trailing space of the range form.
    void hover_texts_data() {
        QTest::addColumn<QList<double>>("counts");
        QTest::addColumn<QList<double>>("edges");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("bar");
        QTest::addColumn<QString>("text"); // %1 %2 %3 = formatted lower/upper edge (or edge), count
        const QList<double> c10{1, 2, 5, 4, 8, 6, 4, 3, 5, 2};
        const QList<double> e11{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
        QTest::newRow("third of ten")
            << c10 << e11 << qint64(40) << 2
            << "<b>&ge;%1</b> to <b>&lt;%2</b> <br><b>%3</b> samples, <b>12.5%</b> ";
        // The last bar says "at most" where the others say "less than", because the column's
        // maximum is counted in it.
        QTest::newRow("last bar includes its upper edge")
            << c10 << e11 << qint64(40) << 9
            << "<b>&ge;%1</b> to <b>&le;%2</b> <br><b>%3</b> samples, <b>5%</b> ";
        // After a reduction the second bar stands for the last edge, so bar 1 shows edges[2] = 1
        // rather than the 0.5 in the middle; 30 of 40 is 75%.
        QTest::newRow("second of two shows the last edge")
            << QList<double>{10, 30} << QList<double>{0, 0.5, 1} << qint64(40) << 1
            << "<b>%1</b> has <b>%3</b> samples <b>75%</b>";
        QTest::newRow("first of two shows its lower edge")
            << QList<double>{10, 30} << QList<double>{0, 0.5, 1} << qint64(40) << 0
            << "<b>%1</b> has <b>%3</b> samples <b>25%</b>";
        QTest::newRow("one bar") << QList<double>{7} << QList<double>{4, 5} << qint64(7) << 0
                                 << "<b>%1</b> has <b>%3</b> samples <b>100%</b>";
        QTest::newRow("no samples at all")
            << QList<double>{1, 2, 3, 4} << QList<double>{0, 1, 2, 3, 4} << qint64(0) << 1
            << "<b>&ge;%1</b> to <b>&lt;%2</b> <br><b>%3</b> samples, <b>0%</b> ";
    }
    void hover_texts() {
        QFETCH(QList<double>, counts);
        QFETCH(QList<double>, edges);
        QFETCH(qint64, total);
        QFETCH(int, bar);
        QFETCH(QString, text);
        Stage stage;
        stage.settle();
        MiniHistChartView* view = stage.view();
        // Calls the view directly and so bypasses the reduction in MiniHist: the bars and edges
        // under test are exactly the row's.
        view->update_chart(counts, edges, total, MiniHistViewMode::COLUMN_STAT);
        const bool two_or_less = counts.size() <= 2;
        // Bar 0 uses edges[0], and bar 1 of two skips an edge to edges[2]. With more bars the
        // index is simply the bar's own.
        const double first = two_or_less ? edges[bar == 0 ? 0 : bar + 1] : edges[bar];
        QString expected = text;
        expected.replace("%1", plain_fmt.format_number(first));
        // The single-value texts contain no %2, so this replacement leaves them unchanged.
        expected.replace("%2", plain_fmt.format_number(edges.value(bar + 1)));
        expected.replace("%3", plain_fmt.format_number(counts[bar]));
        // Checks the text builder by itself first; the pointer move below then checks the route
        // from the mouse event to the tool tips.
        QCOMPARE(view->column_stat_tool_tip(bar), expected);

        // The same text reaches the view and the chart when the pointer rests over the bar.
        move_over(view, bar_centre(view, bar));
        QCOMPARE(view->current_series_pos, bar);
        QCOMPARE(view->toolTip(), expected);
        QCOMPARE(view->chart()->toolTip(), expected);
    }

    void hover_beside_and_failures() {
        Stage stage;
        stage.settle();
        MiniHistChartView* view = stage.view();
        view->update_chart({1, 2, 3, 4}, {0, 1, 2, 3, 4}, 10, MiniHistViewMode::COLUMN_STAT);
        move_over(view, bar_centre(view, 3));
        const QString last = view->toolTip();
        // An empty text here would make the later comparison with the chart's tool tip prove
        // nothing.
        QVERIFY(!last.isEmpty());
        // Beside the bars: the view's tool tip goes, the chart's stays.
        const QPoint beside = view->mapFromScene(view->chart()->mapToPosition(QPointF(-1.2, 1)));
        move_over(view, beside);
        // -1.2 is more than half a bar to the left of bar 0, so the position turns negative and is
        // stored that way, not pulled back to 0.
        QVERIFY(view->current_series_pos < 0);
        QCOMPARE(view->toolTip(), QString());
        QCOMPARE(view->chart()->toolTip(), last);

        // Edges shorter than the bars: one error line, the earlier tool tip stays.
        log_.clear();
        view->update_chart({1, 2, 3, 4}, {0, 1}, 10, MiniHistViewMode::COLUMN_STAT);
        // Bar 0 needs edges 0 and 1, which are both there, so this move sets a proper tool tip to
        // compare with.
        move_over(view, bar_centre(view, 0));
        const QString kept = view->toolTip();
        // Bar 2 needs edges[2] and edges[3], which {0, 1} doesn't have. The failure is caught and
        // logged inside the event handler and doesn't reach the test.
        move_over(view, bar_centre(view, 2));
        QCOMPARE(view->toolTip(), kept);
        // The bar is remembered before its text is built, so the position moves on even though the
        // tool tip doesn't.
        QCOMPARE(view->current_series_pos, 2);
        QCOMPARE(log_.count("ERROR", "Could not handle mouse move event for mini histogram"), 1);
    }

    // A press is rounded to the nearest bar, stored, and then passed to the handler. This takes
    // both column mode and a handler; without either one, the stored position keeps its 0.
    void presses_data() {
        QTest::addColumn<bool>("with_handler");
        QTest::addColumn<bool>("column_mode");
        QTest::addColumn<QList<double>>("counts");
        QTest::addColumn<double>("category"); // where the press lands, in bar positions
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("stored"); // current_series_pos afterwards (starts at 0)
        const QList<double> c5{4, 1, 6, 2, 3};
        QTest::newRow("bar 3, vertical")
            << true << true << c5 << 3.0 << int(Qt::LeftButton) << 1 << 3;
        QTest::newRow("right button too")
            << true << true << c5 << 2.0 << int(Qt::RightButton) << 1 << 2;
        // Bar 1 covers 0.5 to 1.5, so 1.4 still belongs to it.
        QTest::newRow("near the edge of bar 1")
            << true << true << c5 << 1.4 << int(Qt::LeftButton) << 1 << 1;
        // Three counts give horizontal bars, so the category is on the y axis and the press point
        // is swapped to match.
        QTest::newRow("horizontal bars: vertical coordinate decides")
            << true << true << QList<double>{5, 9, 2} << 2.0 << int(Qt::LeftButton) << 1 << 2;
        // Beside the bars the position is stored unclamped and the handler still runs; the
        // handler checks it against the edges.
        QTest::newRow("left of the first bar")
            << true << true << c5 << -1.0 << int(Qt::LeftButton) << 1 << -1;
        // 5.2 rounds to 5, one past the last of five bars.
        QTest::newRow("right of the last bar")
            << true << true << c5 << 5.2 << int(Qt::LeftButton) << 1 << 5;
        // Sampling mode ignores the press altogether: no click is counted and the position isn't
        // stored.
        QTest::newRow("sampling mode")
            << true << false << c5 << 3.0 << int(Qt::LeftButton) << 0 << 0;
        QTest::newRow("no handler") << false << true << c5 << 3.0 << int(Qt::LeftButton) << 0 << 0;
    }
    void presses() {
        QFETCH(bool, with_handler);
        QFETCH(bool, column_mode);
        QFETCH(QList<double>, counts);
        QFETCH(double, category);
        QFETCH(int, button);
        QFETCH(int, clicks);
        QFETCH(int, stored);
        Stage stage(with_handler);
        stage.settle();
        MiniHistChartView* view = stage.view();
        // Builds edges 0, 1, 2 and so on, one more than there are counts.
        QList<double> edges;
        for (int i = 0; i <= counts.size(); ++i)
            edges << i;
        // 16 is the sum of both count lists used in the rows.
        view->update_chart(counts, edges, 16,
                           column_mode ? MiniHistViewMode::COLUMN_STAT
                                       : MiniHistViewMode::WS_SAMPLING_STAT);
        // 0.5 on the value axis falls within the bars, as the smallest count is 1.
        const QPointF value =
            view->has_vertical_bars() ? QPointF(category, 0.5) : QPointF(0.5, category);
        const QPoint pos = view->mapFromScene(view->chart()->mapToPosition(value));
        // Press and release together must run the handler once, not twice.
        QTest::mousePress(view->viewport(), Qt::MouseButton(button), {}, pos);
        QTest::mouseRelease(view->viewport(), Qt::MouseButton(button), {}, pos);
        QCOMPARE(stage.clicks, clicks);
        QCOMPARE(view->current_series_pos, stored);
    }

    // Bars come in the order total, worker, viewed rows, with unknown counts left out; the
    // description lists them the other way round. Total and app are the first and third arguments,
    // so a missing worker doesn't shift them.
    void sampling_stats_data() {
        QTest::addColumn<std::optional<qint64>>("total");
        QTest::addColumn<std::optional<qint64>>("worker");
        QTest::addColumn<std::optional<qint64>>("app");
        QTest::addColumn<std::optional<bool>>("estimated");
        QTest::addColumn<QList<double>>("bars");
        QTest::addColumn<QStringList>("description"); // %T %W %A = the counts' texts
        using O = std::optional<qint64>;
        QTest::newRow("no worker, estimated total")
            << O(2500000) << O() << O(100000) << std::optional<bool>(true)
            << QList<double>{2500000, 100000}
            << QStringList{"Viewing %A rows", "Total estimated rows are %T"};
        QTest::newRow("on a worker")
            << O(2500000) << O(1000000) << O(100000) << std::optional<bool>(true)
            << QList<double>{2500000, 1000000, 100000}
            << QStringList{"Viewing %A rows", "Backend worker has %W rows",
                           "Total estimated rows are %T"};
        QTest::newRow("exact total: the line still says estimated")
            << O(5000) << O() << O(5000) << std::optional<bool>(false) << QList<double>{5000, 5000}
            << QStringList{"Viewing %A rows", "Total estimated rows are %T"};
        // An estimate flag without a value is treated as true when the total is put into text; see
        // value_or(true) in the test.
        QTest::newRow("estimate given as none")
            << O(700) << O() << O(700) << std::optional<bool>() << QList<double>{700, 700}
            << QStringList{"Viewing %A rows", "Total estimated rows are %T"};
        // Zero still gets a bar and a line: what matters is whether the optional holds a value,
        // not whether the value is non-zero.
        QTest::newRow("a zero count is a count")
            << O(0) << O() << O(0) << std::optional<bool>(false) << QList<double>{0, 0}
            << QStringList{"Viewing %A rows", "Total estimated rows are %T"};
        QTest::newRow("nothing known")
            << O() << O() << O() << std::optional<bool>(true) << QList<double>() << QStringList();
    }
    void sampling_stats() {
        QFETCH(std::optional<qint64>, total);
        QFETCH(std::optional<qint64>, worker);
        QFETCH(std::optional<qint64>, app);
        QFETCH(std::optional<bool>, estimated);
        QFETCH(QList<double>, bars);
        QFETCH(QStringList, description);
        Stage stage;
        stage.settle();
        MiniHistChartView* view = stage.view();
        // Marks the tool tip, so the "nothing known" row can show that an empty description
        // doesn't overwrite it.
        view->setToolTip(QStringLiteral("before"));
        view->update_chart({1, 2, 3, 4}, {0, 1, 2, 3, 4}, 10, MiniHistViewMode::COLUMN_STAT);
        // 7 is no bar of this chart, so it can only survive if hovering in sampling mode leaves
        // the position alone.
        view->current_series_pos = 7;
        stage.hist->update_ws_sampling_stats(total, worker, app, estimated);

        const QString t = NumberFormatUtil::rows_to_text(total, estimated.value_or(true));
        const QString w = NumberFormatUtil::rows_to_text(worker);
        const QString a = NumberFormatUtil::rows_to_text(app);
        const QString hidden = QStringLiteral("-");
        // The three counts use the left pairs; the right side is hidden in sampling mode, and so
        // is the pair of an unknown count.
        const QStringList expected_pairs{app ? QString("Viewing=" + a) : hidden,
                                         worker ? QString("At worker=" + w) : hidden,
                                         total ? QString("Total rows=" + t) : hidden,
                                         hidden,
                                         hidden,
                                         hidden};
        QCOMPARE(stage.pairs(), expected_pairs);
        QCOMPARE(bar_values(view), bars);
        // At most three bars are drawn here, so they lie horizontally even after the four upright
        // bars above.
        QVERIFY(!view->has_vertical_bars());
        QCOMPARE(view->view_mode, MiniHistViewMode::WS_SAMPLING_STAT);
        // Sampling bars have no bins, so the edge list and the total hold -1 in place of the
        // values from the column display.
        QCOMPARE(view->bin_edges, QList<double>{-1});
        QCOMPARE(view->hist_val_total_count, -1);
        QString desc = description.join('\n');
        desc.replace("%T", t).replace("%W", w).replace("%A", a);
        QCOMPARE(view->default_description.value_or("<none>"), desc);
        QVERIFY(stage.hist->isVisible());
        // Narrow in all these rows, even with three bars, where a column histogram would get the
        // full width.
        QCOMPARE(stage.hist->maximumSize(), QSize(int(AppDef::M_HIST_WITH_LABELS_MAX_WIDTH / 1.25),
                                                  AppDef::M_HIST_MIN_MAX_HEIGHT));

        // Hovering shows the description (or leaves the earlier tool tip) and never moves the
        // remembered bar.
        move_over(view, view->rect().center());
        QCOMPARE(view->toolTip(), desc.isEmpty() ? QStringLiteral("before") : desc);
        QCOMPARE(view->current_series_pos, 7);
    }

    void screenshots_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // Each picture holds the toolbar part of its window, as the worksheet page shows it.
    void screenshots() {
        QFETCH(bool, dark);
        // Declared ahead of the stages, so they are built after it and destroyed before it.
        qvn_test::SchemeScope scheme(dark);
        const QString suffix = dark ? "dark" : "light";

        const ColumnStats price = describe(read_column("price"));
        QCOMPARE(price.count, 16);
        Stage numeric;
        // Data goes in before settle(), so the layout pass already includes the filled labels.
        show_column(*numeric.hist, price);
        numeric.settle();
        // A spread column keeps its ten bins, which shows that neither reduction applied.
        QCOMPARE(numeric.view()->hist_values.size(), 10);
        QCOMPARE(numeric.pairs().first(),
                 "Min=" + numeric.hist->qvn_number_format_util.format_number(2));
        qvn_test::screenshot(&numeric.window, "widgets_minihist_numeric_" + suffix,
                             numeric.toolbar->geometry());

        Stage boolean;
        // With values 0 and 1 the zeros land in bin 0 and the ones are clamped into bin 9, giving
        // 6 + 10 = 16 and therefore two bars, False first and True second.
        show_column(*boolean.hist, describe(read_column("is_member")), true);
        boolean.settle();
        QCOMPARE(boolean.view()->hist_values, (QList<double>{6, 10}));
        QCOMPARE(boolean.pairs()[0], QStringLiteral(" =True"));
        QCOMPARE(boolean.pairs()[2], QStringLiteral(" =False"));
        qvn_test::screenshot(&boolean.window, "widgets_minihist_boolean_" + suffix,
                             boolean.toolbar->geometry());

        Stage single;
        // The column is constant at 44, so its range is 43.5 to 44.5 and all 16 rows fall into the
        // sixth bin.
        show_column(*single.hist, describe(read_column("country_code")));
        single.settle();
        QCOMPARE(single.view()->hist_values, QList<double>{16});
        // Written the way describe() computes edges 5 and 6: the lower bound 43.5 plus 5/10 and
        // 6/10 of a range of 1.
        QCOMPARE(single.view()->bin_edges, (QList<double>{43.5 + 0.5, 43.5 + 0.6}));
        qvn_test::screenshot(&single.window, "widgets_minihist_single_" + suffix,
                             single.toolbar->geometry());

        Stage sampling;
        // All three counts are known, so the picture shows three bars and the three left pairs.
        sampling.hist->update_ws_sampling_stats(2450000, 1000000, 100000, true);
        sampling.settle();
        qvn_test::screenshot(&sampling.window, "widgets_minihist_sampling_" + suffix,
                             sampling.toolbar->geometry());
    }
};

// Supplies main(). The .moc include after it is needed because the Q_OBJECT class is defined in a
// .cpp file, so its generated code has to be compiled in here.
QVN_TEST_MAIN(TestWidgetsMiniHist)
#include "test_widgets_minihist.moc"
