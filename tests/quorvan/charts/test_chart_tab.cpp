// SPDX-License-Identifier: GPL-3.0-or-later
// The chart tab in a real window over a real worksheet: asked for through the hub, with ready
// layers or through the graph dialog (cancel, OK with one layer's inputs, OK with nothing),
// the failure box, the navigation toolbar following the focus, and pictures of every chart
// kind in the light and then the dark scheme.
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"

#include "charts/chart_tab.h"
#include "charts/graph_plot.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "mainwin/main_frame.h"
#include "quorvan/worksheet/worksheet_test_util.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"

#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLegend>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>

#include <cmath>

using namespace quorvan;
using qvn_test::ModalCloser;

namespace {

// Exercises chart tabs in a live main window, with a new window and trips worksheet for each test
// function and data row. Most tests send a request through ask() and read the tabs back with
// charts() straight away, so the work must be done when ask() returns; failure_box() builds its
// tab directly and closes it itself. layer() turns strings into name and value pairs: places are
// type, x, y, s and c in order, but from the third on "key=value" brings its own name, so {"hist",
// "fare", "bins=12"} gives type=hist, x=fare, bins=12.
QVariant layer(const QStringList& pairs) {
    static const QStringList names{"type", "x", "y", "s", "c"};
    QVariantList out;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const qsizetype eq = pairs[i].indexOf(QLatin1Char('='));
        if (eq > 0 && i >= 2)
            out << QVariant(QVariantList{pairs[i].left(eq), pairs[i].mid(eq + 1)});
        else
            out << QVariant(QVariantList{names.value(i), pairs[i]});
    }
    return out;
}

// Thirty trips: a fare that grows with the distance, a zone, a passenger count.
QString trips_csv(const QTemporaryDir& dir) {
    QString text = QStringLiteral("dist,fare,zone,passengers\n");
    static const QStringList zones{"north", "south", "east", "west"};
    for (int i = 0; i < 30; ++i) {
        // 7 and 30 share no factor, so i * 7 % 30 takes each value from 0 to 29 once: the
        // distances run from 1 to 15.5 in steps of 0.5, unsorted. Row i = 1 has 1 + 7 * 0.5 = 4.5,
        // a fare of 12.78, zone south and 2 passengers.
        const double dist = 1.0 + (i * 7 % 30) * 0.5;
        const double fare = 3.0 + dist * 1.8 + std::sin(i) * 2.0;
        text += QStringLiteral("%1,%2,%3,%4\n")
                    .arg(dist)
                    .arg(fare, 0, 'f', 2)
                    .arg(zones[i % 4])
                    .arg(1 + i % 5);
    }
    return ws_test::write_file(dir, QStringLiteral("trips.csv"), text.toUtf8());
}

// Fills the graph dialog's inputs and presses OK: kind text, x column, title, legend box.
ModalCloser::WindowAction fill_dialog(const QString& kind, const QString& x, const QString& title,
                                      bool legend, QStringList* titles) {
    // The strings and the flag are copied because the action runs later, when the dialog is up.
    // Only the pointer to titles is copied, so that list must outlive the action.
    return [=](QWidget* w) {
        titles->append(w->windowTitle());
        // An empty kind or x leaves the dialog's own choice untouched, which is how the "nothing
        // chosen" case is made.
        if (!kind.isEmpty())
            w->findChild<QComboBox*>(QStringLiteral("graphTypeComboBox"))->setCurrentText(kind);
        if (!x.isEmpty())
            w->findChild<QComboBox*>(QStringLiteral("xAxisComboBox"))->setCurrentText(x);
        w->findChild<QLineEdit*>(QStringLiteral("titleLineEdit"))->setText(title);
        w->findChild<QCheckBox*>(QStringLiteral("displayLegendCheckBox"))->setChecked(legend);
        QTest::mouseClick(w->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                              ->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    };
}

} // namespace

// QObject has to come first among the bases, as moc requires. page_ is borrowed from the open
// window and set again by each init(), so it must not be used once the window is closed.
class TestChartTab : public QObject, public qvn_test::WorksheetPageFixture {
    Q_OBJECT
    WorksheetPage* page_ = nullptr;

    // Builds the list anew on each call, in the keeper's tab order and without other kinds of tab.
    // The pointers do not own the tabs and are good only while the tabs stay open.
    QList<ChartTab*> charts() {
        QList<ChartTab*> out;
        for (const auto& tab : keeper().tab_list())
            if (auto* c = qobject_cast<ChartTab*>(tab.get()))
                out << c;
        return out;
    }
    // An empty layers list leads to the graph dialog; a filled one draws without asking.
    void ask(const QVariantList& layers, const QString& title = {}) {
        app_status_glbl().signals_->on_create_chart_tab(page_, layers, title);
    }
    // Being a child of the window is not enough: QMainWindow::removeToolBar() leaves the bar a
    // child, so its area is checked too. A null bar counts as not docked.
    bool docked(QToolBar* bar) {
        return bar && window->win->findChildren<QToolBar*>().contains(bar) &&
               window->win->toolBarArea(bar) != Qt::NoToolBarArea;
    }

private Q_SLOTS:
    // Qt Test runs this before every data row too, so no row sees tabs left by another. The window
    // must exist before the worksheet can be opened in it.
    void init() {
        start_window(true);
        window->win->resize(1100, 720);
        page_ = open_worksheet(trips_csv(dir),
                               {.tab_name = QStringLiteral("trips"), .wait_ready = true});
        QVERIFY(page_);
    }
    void cleanup() { close_window(); }

    void ready_layers_draw_at_once_data() {
        QTest::addColumn<QString>("title");
        QTest::newRow("with a title") << "Fare by distance";
        QTest::newRow("no title") << "";
    }
    void ready_layers_draw_at_once() {
        QFETCH(QString, title);
        ModalCloser closer;
        ask({layer({"plot", "dist", "fare"})}, title);
        QCOMPARE(charts().size(), 1);
        ChartTab* chart = charts().first();
        // No modal window may appear on this road: the layers are complete, so there is nothing to
        // ask.
        QCOMPARE(closer.seen.size(), 0);
        QCOMPARE(keeper().get_current_tab(), chart);
        // The tab is named after its worksheet, whether or not the chart has a title; the title
        // goes to the axes alone.
        QCOMPARE(chart->tab_name(), QStringLiteral("trips graph"));
        QCOMPARE(TabProbe::state(*chart), TabState::READY);
        QCOMPARE(chart->ax->title(), title);
        QVERIFY(chart->ax->chart()->legend()->isVisible());
        QCOMPARE(chart->ax->artists().size(), 1);
        QVERIFY(chart->figure_canvas->isVisible());
        QVERIFY(docked(chart->nav_toolbar));
        QVERIFY(chart->nav_toolbar->isVisible());
    }

    // The three ways out of the graph dialog.
    void dialog_roads_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("x");
        QTest::addColumn<bool>("legend");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("cancel") << ""
                                << "" << true << true << false << QStringList{};
        QTest::newRow("OK with one layer's inputs")
            << "Histogram"
            << "fare" << false << false << true << QStringList{};
        // Each expected box is its text, " | " and its details; here the details are empty, so the
        // string ends with the separator.
        QTest::newRow("OK with nothing chosen")
            << ""
            << "" << true << false << false << QStringList{"Please select a column for X Axis. | "};
    }
    void dialog_roads() {
        QFETCH(QString, kind);
        QFETCH(QString, x);
        QFETCH(bool, legend);
        QFETCH(bool, cancel);
        QFETCH(bool, shown);
        QFETCH(QStringList, boxes);
        QStringList titles;
        // titles is declared before the closer because both actions write into it while ask() is
        // running. The cancel action only notes the title and presses no button itself.
        ModalCloser closer(
            ModalCloser::key(Qt::Key_Escape),
            cancel ? ModalCloser::WindowAction{[&](QWidget* w) { titles << w->windowTitle(); }}
                   : fill_dialog(kind, x, QStringLiteral("Fares"), legend, &titles));
        const int tabs_before = keeper().open_tab_count();
        ask({});
        QCOMPARE(titles, QStringList{QStringLiteral("Ad-hoc graph for trips")});
        QStringList seen_boxes;
        // The closer also notes windows that are not message boxes, so these are filtered out
        // before comparing.
        for (const qvn_test::SeenBox& s : closer.seen)
            if (s.is_message_box)
                seen_boxes << s.text + QStringLiteral(" | ") + s.detailed_text;
        QCOMPARE(seen_boxes, boxes);
        QCOMPARE(keeper().open_tab_count(), tabs_before + (shown ? 1 : 0));
        // Nothing of a discarded chart stays in the window.
        const QList<QToolBar*> bars =
            window->win->findChildren<QToolBar*>(QStringLiteral("graph_nav_toolbar"));
        // A bar may still exist as a child of the window, so docking is what is tested. When a
        // chart is shown the condition holds for any bar.
        for (QToolBar* bar : bars)
            QVERIFY(!docked(bar) || shown);
        // The checks below need a chart; without one charts() is empty and first() would be
        // invalid.
        if (!shown)
            return;
        ChartTab* chart = charts().first();
        QCOMPARE(chart->graph_title, QStringLiteral("Fares"));
        QCOMPARE(chart->display_legend, legend);
        QCOMPARE(chart->layer_struct.size(), 1);
        QCOMPARE(chart->ax->artists().size(), 1);
        QVERIFY(!chart->ax->chart()->legend()->isVisible());
        QCOMPARE(chart->ax->xlabel(), QStringLiteral("fare"));
    }

    void failure_box() {
        ModalCloser closer;
        // The first layer is valid and the second names an unknown type, so one good layer does
        // not save the tab: open() returns false and the state stays PROCESSING.
        auto tab = Tab::create<ChartTab>(
            99, QStringLiteral("trips graph"), page_->wsm->ws()->df(), QStringLiteral("trips"),
            QStringList{}, QStringList{}, QStringList{},
            QVariantList{layer({"plot", "dist", "fare"}), layer({"pie", "dist"})});
        QVERIFY(!tab->open());
        QCOMPARE(TabProbe::state(*tab), TabState::PROCESSING);
        QCOMPARE(closer.seen.size(), 1);
        QVERIFY(closer.seen.first().text.endsWith(QStringLiteral("\n\nCould not create graph")));
        QVERIFY2(closer.seen.first().detailed_text.contains(
                     QStringLiteral("ValueError: Unknown chart type pie")),
                 qPrintable(closer.seen.first().detailed_text));
        QVERIFY(closer.seen.first().detailed_text.startsWith(
            QStringLiteral("Traceback (most recent call last):")));
        QVERIFY(!docked(tab->nav_toolbar));
        tab->delete_();
        QVERIFY(!tab->nav_toolbar && !tab->ax && !tab->graph_drawer);
        tab->delete_(); // a second close finds nothing left to release
    }

    void toolbar_follows_focus() {
        ask({layer({"scatter", "dist", "fare", "", ""})});
        ChartTab* chart = charts().first();
        // A QPointer turns null when its object is destroyed, so the last check can tell a deleted
        // toolbar from a hidden one without touching freed memory.
        QPointer<QToolBar> bar = chart->nav_toolbar.data();
        QVERIFY(bar->isVisible());
        QTabWidget* holder = window->win->tab_holder();
        holder->setCurrentWidget(TabProbe::tab_widget(*page_));
        // The change of visibility may need the event loop, hence the retrying check.
        QTRY_VERIFY(!bar->isVisible());
        holder->setCurrentWidget(TabProbe::tab_widget(*chart));
        QTRY_VERIFY(bar->isVisible());
        // Zooming in and resetting brings the drawn ranges back.
        auto* x_axis = chart->ax->x_axis();
        const QVariant lo = x_axis->property("min");
        // The minimum must first move, or the comparison after the reset would pass even if
        // neither action did anything.
        chart->nav_toolbar->zoom_in_action->trigger();
        QVERIFY(x_axis->property("min") != lo);
        chart->nav_toolbar->reset_action->trigger();
        QCOMPARE(x_axis->property("min"), lo);
        // Closing the tab takes its toolbar out of the window.
        keeper().close_tab({.tab = chart, .ask_close_confirmation = false});
        QTRY_VERIFY(!bar);
    }

    // Light first: the dark style, once in force, stays for the rest of the run.
    void screenshots_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screenshots() {
        QFETCH(bool, dark);
        const qvn_test::SchemeScope scheme(dark);
        // Expected in the dark row as well: setting the scheme does not switch the graph style by
        // itself, and the check at the end finds it dark only after charts were drawn. This is why
        // the light row has to run first.
        QCOMPARE(GraphStyle::dark_background(), false);
        const QString scheme_name = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Each name ends up in the chart's title and the picture's file name, such as
        // chart_barh_dark. barh takes the number as x and the zone as y, the reverse of bar;
        // "layered" puts three kinds on one chart.
        const QList<std::pair<QString, QVariantList>> charts_to_take{
            {"plot", {layer({"plot", "dist", "fare"})}},
            {"hist", {layer({"hist", "fare", "bins=12"})}},
            {"boxplot", {layer({"boxplot", "fare"})}},
            {"bar", {layer({"bar", "zone", "fare"})}},
            {"barh", {layer({"barh", "fare", "zone"})}},
            {"scatter", {layer({"scatter", "dist", "fare", "passengers", "zone"})}},
            {"layered",
             {layer({"hist", "fare", "label=fares"}), layer({"plot", "fare", "passengers"}),
              layer({"scatter", "fare", "dist", "passengers", ""})}},
        };
        for (const auto& [name, layers] : charts_to_take) {
            ask(layers, QStringLiteral("Trips: ") + name);
            // Tabs pile up within a row, as cleanup() runs only after it, so the newest chart is
            // taken from the end of the list.
            ChartTab* chart = charts().last();
            QCOMPARE(TabProbe::state(*chart), TabState::READY);
            QVERIFY(qvn_test::screenshot(window->win.get(),
                                         QStringLiteral("chart_%1_%2").arg(name, scheme_name)));
        }
        QCOMPARE(GraphStyle::dark_background(), dark);
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it for the
// slots to be found and the test to link.
QVN_TEST_MAIN(TestChartTab)
#include "test_chart_tab.moc"
