// SPDX-License-Identifier: GPL-3.0-or-later
// The status bar's three message places, its hide deadline and the floating label.
#include "support/qvn_test_gui.h"

#include "foundation/app_status.h"
#include "widgets/common_widgets_statusbar.h"

#include <QMainWindow>
#include <QTest>
#include <QTimer>

using quorvan::QVNStatusBar;

namespace {

// A main window with the status bar installed as the main window installs it.
struct Window {
    // The window owns the bar as its parent, so the raw pointer below is valid for as long as this
    // struct lives and must not be deleted.
    QMainWindow main;
    QVNStatusBar* bar = nullptr;

    // The bar is hidden last because showing the main window shows its children too. Each test
    // therefore starts with a hidden bar, and any later change in its visibility comes from the
    // test itself.
    explicit Window(QSize size = QSize(1000, 700)) {
        bar = new QVNStatusBar(&main);
        QFont bold = bar->font();
        bold.setBold(true);
        bar->setFont(bold);
        main.setStatusBar(bar);
        main.setCentralWidget(new QWidget());
        main.resize(size);
        main.show();
        bar->hide();
    }
    // Returns the result instead of checking it here, since a failing QVERIFY leaves only the
    // function it stands in; the test has to make the check to stop itself.
    bool exposed() { return QTest::qWaitForWindowExposed(&main); }
};

} // namespace

// Messages go to one of three places: the bar's own message, status_label inside the bar, or
// floating_status_label over the main window. All three share one deadline, time_to_hide, and one
// timer, hide_status_bar_timer, whose ticks compare the clock with that deadline. The tests read
// these members directly and build a new Window each time, so no deadline or running timer is left
// over from another test.
class TestWidgetsStatusBar : public QObject {
    Q_OBJECT

private slots:
    void show_message_sets_the_deadline_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("msecs"); // -1: left at its default
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("interval");
        QTest::newRow("default time") << "Saved" << -1 << true << 1000;
        QTest::newRow("given time") << "Saved" << 5000 << true << 5000;
        // An empty message starts no timer, sets no deadline and leaves the bar hidden. The -1
        // interval is never compared, because that check runs only for rows where the bar is
        // shown.
        QTest::newRow("empty message") << "" << 5000 << false << -1;
    }
    void show_message_sets_the_deadline() {
        QFETCH(QString, message);
        QFETCH(int, msecs);
        QFETCH(bool, shown);
        QFETCH(int, interval);
        Window w;
        QVERIFY(w.exposed());
        // The clock is read on both sides of the call because the moment the bar read it is
        // unknown. With 5000 ms the deadline has to lie between before + 5000 and after + 5000,
        // however slow the machine is.
        const QDateTime before = QDateTime::currentDateTime();
        if (msecs < 0)
            w.bar->showMessage(message);
        else
            w.bar->showMessage(message, msecs);
        const QDateTime after = QDateTime::currentDateTime();
        QCOMPARE(w.bar->isVisible(), shown);
        QCOMPARE(w.bar->currentMessage(), message);
        QCOMPARE(w.bar->hide_status_bar_timer->isActive(), shown);
        QCOMPARE(w.bar->time_to_hide.has_value(), shown);
        if (shown) {
            QCOMPARE(w.bar->hide_status_bar_timer->interval(), interval);
            // The interval from the moment of the message.
            QVERIFY(*w.bar->time_to_hide >= before.addMSecs(interval));
            QVERIFY(*w.bar->time_to_hide <= after.addMSecs(interval));
        }
    }

    // Later messages move the deadline, never the interval; the bar goes at the first tick at
    // or after the latest deadline. Each tick of the hide timer is watched as it happens.
    void deadlines_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("shown_after_first_tick");
        // The timer ticks every 300 ms while the deadline is about 4000 ms away, so the first
        // ticks leave the bar shown. It goes at the first tick past the deadline, near 4200 ms if
        // the ticks keep time.
        QTest::newRow("extended") << 300 << 4000 << true;
        // The second message moves the deadline to about 50 ms, but the timer still waits its 800
        // ms, so the bar outlives its deadline and goes at the first tick.
        QTest::newRow("shortened: hidden at the first tick") << 800 << 50 << false;
    }
    void deadlines() {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(bool, shown_after_first_tick);
        Window w;
        QVERIFY(w.exposed());
        struct Tick {
            QDateTime at;
            bool shown;
            int interval;
        };
        QList<Tick> ticks;
        // This first message starts the timer and fixes its interval for the rest of the test.
        w.bar->showMessage(QStringLiteral("first"), first);
        // Connected after the bar's own handler: sees each tick's outcome.
        connect(w.bar->hide_status_bar_timer.get(), &QTimer::timeout, this, [&] {
            ticks << Tick{QDateTime::currentDateTime(), w.bar->isVisible(),
                          w.bar->hide_status_bar_timer->interval()};
        });
        // The false sends the text to status_label inside the bar instead of the floating label.
        w.bar->showMessage2(QStringLiteral("second"), second, false);
        QCOMPARE(w.bar->hide_status_bar_timer->interval(), first);
        const QDateTime deadline = *w.bar->time_to_hide;
        // Before the first tick, past the shortened deadline or not, the bar stays.
        bool shown_before_first_tick = false;
        // Looks halfway to the first tick: 150 ms in the first row, and 400 ms in the second, well
        // past its 50 ms deadline. The lambda only records what it sees, since a failing QVERIFY
        // inside it would not end the test.
        QVERIFY(qvn_test::look_when_timer_fires(first / 2, [&] {
            shown_before_first_tick =
                ticks.isEmpty() && w.bar->isVisible() && w.bar->has_messages();
        }));
        QVERIFY(shown_before_first_tick);
        // The 30 seconds are only a limit; the wait ends as soon as the condition holds.
        QTRY_VERIFY_WITH_TIMEOUT(!ticks.isEmpty(), 30000);
        QCOMPARE(ticks.first().shown, shown_after_first_tick);
        QTRY_VERIFY_WITH_TIMEOUT(!w.bar->isVisible(), 30000);
        QVERIFY(!w.bar->has_messages());
        QVERIFY(!w.bar->hide_status_bar_timer->isActive());
        // Hidden by a tick at or after the deadline; every tick before it left the bar shown.
        QVERIFY(!ticks.last().shown);
        QVERIFY(ticks.last().at >= deadline);
        // Stops one short of the end, because the last tick is the one that hid the bar.
        for (qsizetype i = 0; i + 1 < ticks.size(); ++i)
            QVERIFY2(ticks[i].shown, qPrintable(QString::number(i)));
        for (const Tick& t : ticks)
            QCOMPARE(t.interval, first);
    }

    // Zero is a real time here and gives a deadline of now. In a plain QStatusBar a timeout of 0
    // means that the message stays.
    void zero_time_clears_at_the_first_tick() {
        Window w;
        QVERIFY(w.exposed());
        w.bar->showMessage(QStringLiteral("now"), 0);
        QCOMPARE(w.bar->hide_status_bar_timer->interval(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!w.bar->isVisible(), 30000);
        QCOMPARE(w.bar->currentMessage(), QString());
    }

    void without_app_status_nothing_hides() {
        Window w;
        QVERIFY(w.exposed());
        // With app_status null, messages are still shown but no deadline is set, so nothing takes
        // them away.
        w.bar->app_status = nullptr;
        w.bar->showMessage(QStringLiteral("stays"), 30);
        w.bar->showMessage2(QStringLiteral("floats"), 30);
        QVERIFY(!w.bar->time_to_hide);
        // Past every timer the two messages could have started.
        bool bar_shown = false, label_shown = false;
        // Both messages asked for 30 ms, so at 150 ms any timer started for them would already
        // have fired.
        QVERIFY(qvn_test::look_when_timer_fires(150, [&] {
            bar_shown = w.bar->isVisible();
            label_shown = w.bar->floating_status_label->isVisible();
        }));
        QVERIFY(bar_shown);
        QVERIFY(label_shown);
    }

    void status_label_place() {
        Window w;
        QVERIFY(w.exposed());
        w.bar->showMessage2(QStringLiteral("12 rows selected"), 3000, false);
        QCOMPARE(w.bar->status_label->text(), QStringLiteral("12 rows selected"));
        QVERIFY(w.bar->isVisible());
        QVERIFY(!w.bar->floating_status_label->isVisible());
        // Hiding the bar by hand leaves the deadline in place, which is why it can still be read
        // on the next line.
        w.bar->hide();
        const QDateTime deadline = *w.bar->time_to_hide;
        // An empty text clears the label and does nothing more: the bar is not shown, and the 9000
        // ms are ignored, so the deadline does not move.
        w.bar->showMessage2(QString(), 9000, false);
        QCOMPARE(w.bar->status_label->text(), QString());
        QVERIFY(!w.bar->isVisible());
        QCOMPARE(*w.bar->time_to_hide, deadline);

        w.bar->showMessage(QStringLiteral("base"), 3000);
        w.bar->showMessage2(QStringLiteral("label"), 3000, false);
        w.bar->clearMessage(); // a change of tab: messages go, the bar stays
        QCOMPARE(w.bar->currentMessage(), QString());
        QCOMPARE(w.bar->status_label->text(), QString());
        QVERIFY(w.bar->isVisible());
    }

    void floating_label_place() {
        Window w;
        QVERIFY(w.exposed());
        const QString message = QStringLiteral("Mean 12.5, 3 missing");
        w.bar->showMessage2(message, 3000);
        QVNStatusBar& bar = *w.bar;
        // Geometry is worked out from the bar's stored metrics. For a text 130 wide and 16 high,
        // the label is at x = 1000 - 130 - 38 = 832 and y = 700 - 16 - 10 = 674, and is 140 by 21.
        // That leaves 28 pixels free on the right and 5 below. The coordinates are the main
        // window's, since it is the label's parent.
        const int advance = bar.floating_status_font_metrics.horizontalAdvance(message);
        const int line = bar.floating_status_font_metrics.height();
        QCOMPARE(bar.floating_status_label->parentWidget(), &w.main);
        QCOMPARE(bar.floating_status_label->geometry(),
                 QRect(1000 - advance - 38, 700 - line - 10, advance + 10, line + 5));
        // The background is the bar's own window colour written out as numbers, so the expected
        // value is read from the palette and holds in any colour scheme.
        const QColor c = bar.palette().color(QPalette::Window);
        QCOMPARE(bar.floating_status_label->styleSheet(),
                 QStringLiteral("background-color: rgb(%1, %2, %3)")
                     .arg(c.red())
                     .arg(c.green())
                     .arg(c.blue()));
        QVERIFY(bar.floating_status_label->isVisible());
        QVERIFY(!bar.isVisible()); // the bar keeps its visibility
        QVERIFY(bar.time_to_hide);

        // A click puts the label away but keeps its text until everything is cleared.
        QTest::mouseClick(bar.floating_status_label, Qt::LeftButton);
        QVERIFY(!bar.floating_status_label->isVisible());
        // The hidden label's text still counts as a message, so has_messages() does not tell
        // whether anything is visible.
        QVERIFY(bar.has_messages());
        bar.clear_messages_and_hide();
        QVERIFY(!bar.has_messages());
    }

    // Both the label's and the window's font are made three times larger after the metrics were
    // taken. The width still has to follow the old metrics plus the fixed 10 pixels, so a font
    // change after construction does not resize the label.
    void floating_label_keeps_its_first_metrics() {
        Window w;
        QVERIFY(w.exposed());
        const QFontMetrics taken = w.bar->floating_status_font_metrics;
        QFont big = w.bar->floating_status_label->font();
        big.setPointSize(big.pointSize() * 3);
        w.bar->floating_status_label->setFont(big);
        w.main.setFont(big);
        const QString message = QStringLiteral("measured");
        w.bar->showMessage2(message, 1000);
        QCOMPARE(w.bar->floating_status_label->width(), taken.horizontalAdvance(message) + 10);
    }

    // A bar without a parent has no main window to float a label over. The message must not be
    // lost: one warning is logged, the floating label stays empty and hidden, and the text appears
    // in status_label on the bar, which is shown.
    void floating_failure_falls_back_to_the_status_label() {
        qvn_test::LogCapture log;
        QVNStatusBar bar(nullptr);
        bar.showMessage2(QStringLiteral("no window"), 1000);
        QCOMPARE(log.count("WARNING", "Could not display floating status label"), 1);
        QCOMPARE(bar.floating_status_label->text(), QString());
        QVERIFY(!bar.floating_status_label->isVisible());
        QCOMPARE(bar.status_label->text(), QStringLiteral("no window"));
        QVERIFY(bar.isVisible());
    }

    void screenshots_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screenshots() {
        QFETCH(bool, dark);
        // The scheme is set before the window is built and, being declared first, is undone only
        // after the window is destroyed. The whole picture is therefore drawn in one scheme.
        qvn_test::SchemeScope scheme(dark);
        Window w(QSize(640, 240));
        QVERIFY(w.exposed());
        const QString suffix = dark ? "_dark" : "_light";
        w.bar->showMessage2(QStringLiteral("Sum 1,204.5 · Mean 12.5 · 96 rows"), 5000, false);
        qvn_test::screenshot(&w.main, "widgets_statusbar_label" + suffix);
        // Clears the first message and hides the bar, so the second picture shows the floating
        // label alone.
        w.bar->clear_messages_and_hide();
        w.bar->showMessage2(QStringLiteral("Showing column price"), 5000);
        qvn_test::screenshot(&w.main, "widgets_statusbar_floating" + suffix);
    }
};

QVN_TEST_MAIN(TestWidgetsStatusBar)
#include "test_widgets_statusbar.moc"
