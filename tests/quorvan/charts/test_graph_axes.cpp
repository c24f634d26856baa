// SPDX-License-Identifier: GPL-3.0-or-later
// The ranges and tick labels a drawn chart gives its axes: numbers on round steps close around
// the data, whole numbers without decimals, dates on calendar boundaries. The labels are read
// off the chart's scene as it draws them.
#include "support/qvn_test_gui.h"

#include "charts/graph_plot.h"
#include "sdk/data/dataframe.h"

#include <QChart>
#include <QDateTime>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QTimeZone>

#include <algorithm>

using namespace quorvan;
using quorvancore::Column;
using quorvancore::ColumnPtr;
using quorvancore::DataFrame;
using quorvancore::DtypeKind;

namespace {

// Initialisers run in the order of declaration, and both canvas and ax use figure. Moving figure
// below either of them would make them read a pointer that is not yet set.
struct Drawn {
    std::unique_ptr<GraphFigure> figure = std::make_unique<GraphFigure>(10, 6);
    std::unique_ptr<GraphCanvas> canvas = std::make_unique<GraphCanvas>(figure.get());
    GraphAxes* ax = figure->add_subplot();

    // Gives false if the window is not exposed before Qt Test's timeout. Callers check the result
    // first, because the labels are read from the scene of a chart that is on screen.
    bool shown() {
        canvas->draw();
        canvas->show();
        return QTest::qWaitForWindowExposed(canvas.get());
    }
};

// Timestamps in nanoseconds, as a frame holds them.
ColumnPtr make_dates(const QString& name, const QStringList& iso) {
    // Each ISO text ends in Z, so it is read as UTC. Milliseconds times 1,000,000 give
    // nanoseconds: one second after the epoch is 1000 ms and is stored as 1,000,000,000.
    auto col = std::make_shared<Column>();
    col->name = name;
    col->dtype = QStringLiteral("datetime64[ns]");
    col->kind = DtypeKind::DateTime;
    for (const QString& text : iso)
        col->ints.push_back(QDateTime::fromString(text, Qt::ISODate).toMSecsSinceEpoch() * 1000000);
    return col;
}

// Months are padded to two digits, as the ISO parser needs. The last sample is 1 December, so an
// axis that encloses the data must go on past it.
QStringList every_month_of(int year) {
    QStringList out;
    for (int m = 1; m <= 12; ++m)
        out << QStringLiteral("%1-%2-01T00:00:00Z").arg(year).arg(m, 2, 10, QLatin1Char('0'));
    return out;
}

QStringList every_day_of_march_2021() {
    QStringList out;
    for (int d = 1; d <= 31; ++d)
        out << QStringLiteral("2021-03-%1T00:00:00Z").arg(d, 2, 10, QLatin1Char('0'));
    return out;
}

QStringList every_hour_of_2021_05_04() {
    QStringList out;
    for (int h = 0; h < 24; ++h)
        out << QStringLiteral("2021-05-04T%1:00:00Z").arg(h, 2, 10, QLatin1Char('0'));
    return out;
}

// The visible texts beside the plot area along one axis, in the order along it.
QStringList drawn_labels(QChart* chart, Qt::Orientation orientation) {
    // The plot area is in the chart's own coordinates and the items are measured in the scene's.
    // Without the mapping the comparisons below would mix the two.
    const QRectF plot = chart->mapRectToScene(chart->plotArea());
    // Each text is stored with its position as the sort key, since the scene does not list its
    // items from left to right.
    QList<std::pair<double, QString>> found;
    for (QGraphicsItem* item : chart->scene()->items()) {
        QString text;
        // A label may be either kind of text item, and QGraphicsSimpleTextItem is not a QObject,
        // so dynamic_cast is used here and not qobject_cast.
        if (auto* rich = dynamic_cast<QGraphicsTextItem*>(item))
            text = rich->toPlainText();
        else if (auto* plain = dynamic_cast<QGraphicsSimpleTextItem*>(item))
            text = plain->text();
        // Hidden texts are skipped, so labels the chart keeps but does not show are not counted.
        if (text.isEmpty() || !item->isVisible())
            continue;
        const QPointF at = item->sceneBoundingRect().center();
        // Horizontal labels have their centre in a 40-unit band under the plot. Vertical ones lie
        // left of it, with 20 units to spare at both ends so that the lowest and highest labels
        // count. Their y is negated because scene y grows downwards: the lowest number then sorts
        // first.
        if (orientation == Qt::Horizontal && at.y() > plot.bottom() && at.y() < plot.bottom() + 40)
            found.append({at.x(), text});
        else if (orientation == Qt::Vertical && at.x() < plot.left() && at.y() >= plot.top() - 20 &&
                 at.y() <= plot.bottom() + 20)
            found.append({-at.y(), text});
    }
    std::sort(found.begin(), found.end());
    QStringList out;
    for (const auto& [pos, text] : found)
        out << text;
    return out;
}

using Frame = std::shared_ptr<const DataFrame>;

} // namespace

// Each test draws on a window of its own and compares the texts found in the scene. QTRY_COMPARE
// repeats the lookup until it matches or times out, because a chart may lay out its labels only
// when events are processed.
class TestGraphAxes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Lines of numbers: the range is the fewest round steps around the data; every tick is
    // written as the shortest text of its value.
    void number_axes_data() {
        QTest::addColumn<Frame>("frame");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("x_labels");
        QTest::addColumn<QStringList>("y_labels");
        QTest::addColumn<QList<double>>("y_range");
        std::vector<qint64> years;
        std::vector<double> counts;
        // Seventeen samples, with counts rising evenly from 0 to 190: at 2020 the value is 320 *
        // 190 / 320.
        for (qint64 y = 1700; y <= 2020; y += 20) {
            years.push_back(y);
            counts.push_back(double(y - 1700) * 190.0 / 320.0);
        }
        const Frame by_year = std::make_shared<DataFrame>(
            QList<ColumnPtr>{Column::make_int(QStringLiteral("year"), years),
                             Column::make_float(QStringLiteral("count"), counts)});
        // With steps of 50, the last year 2020 lies past 2000, so the axis runs on to 2050. The
        // highest count, 190, is closed by 200.
        QTest::newRow("values 0 to 190 over years 1700 to 2020")
            << by_year << "plot"
            << QStringList{"1700", "1750", "1800", "1850", "1900", "1950", "2000", "2050"}
            << QStringList{"0", "50", "100", "150", "200"} << QList<double>{0, 200};
        const Frame fractions = std::make_shared<DataFrame>(
            QList<ColumnPtr>{Column::make_int(QStringLiteral("step"), {1, 2, 3, 4}),
                             Column::make_float(QStringLiteral("share"), {0.1, 0.45, 0.3, 0.9})});
        // The x values are whole, but the ticks are 0.5 apart, so all of them are written with one
        // decimal. The ticks decide the format and not the column's type.
        QTest::newRow("fractions")
            << fractions << "plot" << QStringList{"1.0", "1.5", "2.0", "2.5", "3.0", "3.5", "4.0"}
            << QStringList{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"} << QList<double>{0, 1};
        const Frame negative = std::make_shared<DataFrame>(
            QList<ColumnPtr>{Column::make_int(QStringLiteral("t"), {0, 10}),
                             Column::make_float(QStringLiteral("v"), {-12.0, 31.0})});
        // On steps of 10, -12 goes down to -20 and 31 goes up to 40, and zero falls on a tick of
        // its own.
        QTest::newRow("across zero")
            << negative << "plot" << QStringList{"0", "2", "4", "6", "8", "10"}
            << QStringList{"-20", "-10", "0", "10", "20", "30", "40"} << QList<double>{-20, 40};
        const Frame sales = std::make_shared<DataFrame>(
            QList<ColumnPtr>{Column::make_text(QStringLiteral("zone"), {"n", "s", "e"}),
                             Column::make_int(QStringLiteral("sold"), {3, 47, 12})});
        QTest::newRow("bars stand on zero")
            << sales << "bar" << QStringList{"n", "s", "e"}
            << QStringList{"0", "10", "20", "30", "40", "50"} << QList<double>{0, 50};
    }
    void number_axes() {
        QFETCH(Frame, frame);
        QFETCH(QString, kind);
        QFETCH(QStringList, x_labels);
        QFETCH(QStringList, y_labels);
        QFETCH(QList<double>, y_range);
        Drawn d;
        // The first column goes on x and the second on y, so each frame in the table must list
        // them in that order.
        const QString x = frame->col(0).name, y = frame->col(1).name;
        if (kind == QLatin1String("bar"))
            d.ax->bar(x, y, *frame, {});
        else
            d.ax->plot(x, y, *frame, {});
        QVERIFY(d.shown());
        // Read as properties by name, so the check does not have to name the axis class. The range
        // is compared as well as the texts, since labels alone would not show a range that ends
        // between ticks.
        QCOMPARE(d.ax->y_axis()->property("min").toDouble(), y_range.first());
        QCOMPARE(d.ax->y_axis()->property("max").toDouble(), y_range.last());
        QTRY_COMPARE(drawn_labels(d.ax->chart(), Qt::Vertical), y_labels);
        QTRY_COMPARE(drawn_labels(d.ax->chart(), Qt::Horizontal), x_labels);
        // Drawing again keeps the same axes.
        d.ax->reset_view();
        d.canvas->draw();
        QTRY_COMPARE(drawn_labels(d.ax->chart(), Qt::Vertical), y_labels);
    }

    // A zoom leaves no label that misstates its tick: whole-number writing follows the ticks.
    void zoomed_labels_follow_the_ticks() {
        Drawn d;
        const Frame frame = std::make_shared<DataFrame>(
            QList<ColumnPtr>{Column::make_int(QStringLiteral("t"), {0, 4}),
                             Column::make_float(QStringLiteral("v"), {0.0, 1.0})});
        d.ax->plot(QStringLiteral("t"), QStringLiteral("v"), *frame, {});
        QVERIFY(d.shown());
        QTRY_COMPARE(drawn_labels(d.ax->chart(), Qt::Horizontal),
                     (QStringList{"0", "1", "2", "3", "4"}));
        // Zooming in by the default factor of two keeps the centre 2 and halves the range 0 to 4
        // into 1 to 3. Five ticks are then 0.5 apart, and whole-number labels would misstate 1.5
        // and 2.5.
        d.ax->chart()->zoomIn();
        QTRY_COMPARE(drawn_labels(d.ax->chart(), Qt::Horizontal),
                     (QStringList{"1.0", "1.5", "2.0", "2.5", "3.0"}));
        // Going back must restore the writing as well as the range: whole ticks lose their
        // decimals again.
        d.ax->reset_view();
        QTRY_COMPARE(drawn_labels(d.ax->chart(), Qt::Horizontal),
                     (QStringList{"0", "1", "2", "3", "4"}));
    }

    // Time samples: ticks on the first of a month, on Mondays, on whole hours.
    void date_axes_data() {
        QTest::addColumn<QStringList>("dates");
        QTest::addColumn<QStringList>("labels");
        // Ticks are two months apart. The last sample, 1 December, lies past the November tick, so
        // the axis ends at January of the next year.
        QTest::newRow("monthly samples of a year")
            << every_month_of(2020) << QStringList{"2020-01", "2020-03", "2020-05", "2020-07",
                                                   "2020-09", "2020-11", "2021-01"};
        // Over 48 months the ticks fall on 1 January and are written as the bare year. The last
        // sample is in December 2023, so 2024 closes the range.
        QTest::newRow("monthly samples of four years")
            << (every_month_of(2020) + every_month_of(2021) + every_month_of(2022) +
                every_month_of(2023))
            << QStringList{"2020", "2021", "2022", "2023", "2024"};
        // 1 March 2021 was a Monday, so the first tick falls on the first sample. The 31st lies
        // between Monday the 29th and 5 April, which ends the axis.
        QTest::newRow("daily samples of a month")
            << every_day_of_march_2021() << QStringList{"2021-03-01", "2021-03-08", "2021-03-15",
                                                        "2021-03-22", "2021-03-29", "2021-04-05"};
        // Ticks are six hours apart. The last sample is at 23:00, so the axis closes at midnight
        // of the next day, and the labels carry date and time.
        QTest::newRow("hourly samples of a day")
            << every_hour_of_2021_05_04()
            << QStringList{"2021-05-04 00:00", "2021-05-04 06:00", "2021-05-04 12:00",
                           "2021-05-04 18:00", "2021-05-05 00:00"};
    }
    void date_axes() {
        QFETCH(QStringList, dates);
        QFETCH(QStringList, labels);
        std::vector<double> values;
        // The values only give the line something to draw, cycling through 0 to 6. There must be
        // one for each date, so that both columns have the same length.
        for (qsizetype i = 0; i < dates.size(); ++i)
            values.push_back(double(i % 7));
        const DataFrame frame(QList<ColumnPtr>{make_dates(QStringLiteral("when"), dates),
                                               Column::make_float(QStringLiteral("v"), values)});
        Drawn d;
        d.ax->plot(QStringLiteral("when"), QStringLiteral("v"), frame, {});
        QVERIFY(d.shown());
        // Samples and expected labels are both in UTC. Ticks written in local time would shift
        // these dates and hours on a machine set to another zone.
        QTRY_COMPARE(drawn_labels(d.ax->chart(), Qt::Horizontal), labels);
    }
};

QVN_TEST_MAIN(TestGraphAxes)
#include "test_graph_axes.moc"
