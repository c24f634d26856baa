// SPDX-License-Identifier: GPL-3.0-or-later
// Widget emphasis, font changes and the dialog base's helpers.
#include "support/qvn_test_gui.h"

#include "widgets/common_widgets_animator.h"
#include "widgets/common_widgets_dialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QTest>

using quorvan::ChangeFontSizeOptions;
using quorvan::FontHelper;
using quorvan::QVNDialog;
using quorvan::WidgetAnimator;

// Registers the options struct with QVariant, which is what lets it be a QTest table column and be
// read back with QFETCH in font_changes.
Q_DECLARE_METATYPE(ChangeFontSizeOptions)

namespace {

// The expected texts are built from the class's own constant, so the tables stay right when the
// style's wording changes.
const QString light = WidgetAnimator::LIGHT_STYLE;

using qvn_test::SchemeScope;

} // namespace

// Drives the animator, the font helper and the dialog with real widgets. The log capture lives as
// long as the object and so collects across all slots; a test that counts entries has to clear it
// first, and its later counts add up from that point.
class TestWidgetsAnimator : public QObject {
    Q_OBJECT

    qvn_test::LogCapture log_;

private slots:
    // Pins where the added style lands. Text without braces gets it appended directly; text with
    // rules gets it inside the last closing brace, with one space put on each side of it.
    void merge_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << light;
        QTest::newRow("declarations only") << "color: white;"
                                           << "color: white;" + light;
        // The original already has a space before its brace and the merge adds its own, hence the
        // two spaces after "red;" in the expected text.
        QTest::newRow("one rule, space before brace") << "QLabel{color: red; }"
                                                      << "QLabel{color: red;  " + light + " }";
        // The newline after the final brace must survive, so the insertion point is the last brace
        // and not the end of the string.
        QTest::newRow("two rules: the last one takes it")
            << "QLabel{color: red;}QGroupBox{border: 1px;}\n"
            << "QLabel{color: red;}QGroupBox{border: 1px; " + light + " }\n";
    }
    void merge() {
        QFETCH(QString, original);
        QFETCH(QString, expected);
        QCOMPARE(WidgetAnimator::merge_style(original, light), expected);
    }

    // The "during" column is the exact sheet expected while the emphasis lasts. Plain widgets take
    // the bare declarations, while group boxes get them wrapped in a rule that names the box.
    void emphasis_restores_the_original_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<bool>("group_box");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("during");
        QTest::newRow("plain, light") << QString() << false << false << light;
        QTest::newRow("declarations, light")
            << "color: white;" << false << false << "color: white;" + light;
        // The selector carries the object name "box", which the test sets below. In Qt,
        // declarations without a selector would also reach the widgets inside the box.
        QTest::newRow("group box, dark")
            << QString() << true << true << "QGroupBox#box{" + WidgetAnimator::DARK_STYLE + "}";
        QTest::newRow("group box with rules, light")
            << "QGroupBox{margin: 2px;}" << true << false
            << "QGroupBox{margin: 2px; QGroupBox#box{" + light + "} }";
    }
    void emphasis_restores_the_original() {
        QFETCH(QString, original);
        QFETCH(bool, group_box);
        QFETCH(bool, dark);
        QFETCH(QString, during);
        SchemeScope scheme(dark);
        // The cast gives both branches of the conditional a common type; QGroupBox* and QLabel*
        // alone would not compile.
        std::unique_ptr<QWidget> widget(group_box ? static_cast<QWidget*>(new QGroupBox())
                                                  : new QLabel(QStringLiteral("Look")));
        // Has to come before the highlight, because the group box rows expect this name in the
        // selector.
        widget->setObjectName(QStringLiteral("box"));
        widget->setStyleSheet(original);
        // The widget must be visible when the period ends, or its sheet is not put back;
        // restoration_edge_cases shows the hidden case.
        widget->show();
        WidgetAnimator animator;
        animator.highlight_widget(widget.get(), 50);
        // No events are processed between the highlight and this comparison, so the 50 ms timer
        // cannot have fired yet, however slow the machine.
        QCOMPARE(widget->styleSheet(), during);
        // Runs the event loop until the sheet matches, which is what lets the restoring timer
        // fire.
        QTRY_COMPARE(widget->styleSheet(), original);
        QVERIFY(!WidgetAnimator::is_emphasised(widget.get()));
    }

    // A second emphasis during the first one must neither end early nor leave the widget
    // emphasised for good.
    void repeated_emphasis_extends_and_restores_the_first_original() {
        QLabel label(QStringLiteral("Twice"));
        label.setStyleSheet(QStringLiteral("color: white;"));
        label.show();
        // Two animators on one label: the second must find out that the label is already
        // emphasised, and what its original sheet was, although the first one started the
        // emphasis.
        WidgetAnimator first, second;
        first.highlight_widget(&label, 150);
        second.highlight_widget(&label, 1200);
        // The light style appears once, not twice: the second call extends the emphasis and does
        // not merge into the already emphasised sheet.
        QCOMPARE(label.styleSheet(), QStringLiteral("color: white;") + light);
        // Seen between the two periods' ends, whenever the machine gets there.
        QString past_the_first;
        // 400 ms lies after the first period (150) and before the second (1200), so a restore by
        // the first timer would show here as a bare "color: white;".
        QVERIFY(qvn_test::look_when_timer_fires(400, [&] { past_the_first = label.styleSheet(); }));
        QCOMPARE(past_the_first, QStringLiteral("color: white;") + light);
        QVERIFY(WidgetAnimator::is_emphasised(&label));
        // The long timeout is only an upper limit for slow machines; the wait ends as soon as the
        // sheet is back.
        QTRY_COMPARE_WITH_TIMEOUT(label.styleSheet(), QStringLiteral("color: white;"), 30000);
        QVERIFY(!WidgetAnimator::is_emphasised(&label));
        // No timer left to put the emphasis back.
        QString after_both;
        QVERIFY(qvn_test::look_when_timer_fires(100, [&] { after_both = label.styleSheet(); }));
        QCOMPARE(after_both, QStringLiteral("color: white;"));
    }

    void restoration_edge_cases() {
        WidgetAnimator animator;
        // Hidden when the period ends: keeps the emphasis.
        QLabel hidden;
        // Shown first, so that being hidden at the end of the period is the only thing that
        // differs from the ordinary case.
        hidden.show();
        animator.highlight_widget(&hidden, 20);
        hidden.hide();
        QVERIFY(qvn_test::look_when_timer_fires(80));
        QVERIFY(!WidgetAnimator::is_emphasised(&hidden)); // its period is over
        QCOMPARE(hidden.styleSheet(), light);

        // Destroyed before the period ends: nothing happens, nothing is logged.
        log_.clear();
        auto* doomed = new QLabel();
        doomed->show();
        animator.highlight_widget(doomed, 20);
        delete doomed;
        // Waits 80 ms, well past the 20 ms period, so the timer's moment has passed with the label
        // already deleted.
        QVERIFY(qvn_test::look_when_timer_fires(80));
        QCOMPARE(log_.count("DEBUG", "Could not change stylesheet"), 0);

        // A widget given as none: no timer, one debug line; reset with none logs nothing.
        animator.highlight_widget(nullptr, 20);
        animator.reset_style_sheet(nullptr, QStringLiteral("x"));
        // One count covers both calls above: the highlight accounts for the single entry, so the
        // reset must have added none.
        QCOMPARE(log_.count("DEBUG", "Could not change stylesheet"), 1);

        // Reset with only a visible widget empties its style sheet.
        QLabel shown;
        shown.setStyleSheet(QStringLiteral("color: red;"));
        shown.show();
        // The sheet to restore is left out here, and the default empties whatever was set,
        // including a sheet that no highlight had touched.
        animator.reset_style_sheet(&shown);
        QCOMPARE(shown.styleSheet(), QString());
    }

    void font_changes_data() {
        QTest::addColumn<int>("start_size");
        QTest::addColumn<ChangeFontSizeOptions>("options");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");
        QTest::newRow("nothing given") << 10 << ChangeFontSizeOptions{} << 10 << false << false;
        // Both steps apply in one call: 10 + 2 - 1 = 11.
        QTest::newRow("up 2, down 1")
            << 10 << ChangeFontSizeOptions{.increment_size = 2, .decrement_size = 1} << 11 << false
            << false;
        // With is_bold given as false, the Black weight is ignored and the font ends up not bold.
        QTest::newRow("bold decides over weight")
            << 10 << ChangeFontSizeOptions{.is_bold = false, .weight = QFont::Black} << 10 << false
            << false;
        // The same precedence the other way round: Light would not count as bold, but is_bold
        // does.
        QTest::newRow("bold true over light weight")
            << 10 << ChangeFontSizeOptions{.is_bold = true, .weight = QFont::Light} << 10 << true
            << false;
        QTest::newRow("italic") << 9 << ChangeFontSizeOptions{.is_italic = true} << 9 << false
                                << true;
    }
    void font_changes() {
        QFETCH(int, start_size);
        QFETCH(ChangeFontSizeOptions, options);
        QFETCH(int, size);
        QFETCH(bool, bold);
        QFETCH(bool, italic);
        QLabel label;
        QFont font = label.font();
        // Fixes the starting point size, since the platform's default font may have another one,
        // or be set in pixels, in which case pointSize() gives -1.
        font.setPointSize(start_size);
        label.setFont(font);
        // Goes through the dialog's entry point; the next test calls FontHelper directly, so both
        // ways in are exercised.
        QVNDialog::change_font_size(&label, options);
        QCOMPARE(label.font().pointSize(), size);
        QCOMPARE(label.font().bold(), bold);
        QCOMPARE(label.font().italic(), italic);
    }

    void font_changes_add_up_and_failures_are_logged() {
        QLabel label;
        QFont font = label.font();
        font.setPointSize(10);
        label.setFont(font);
        FontHelper::change_font_size(&label, {.increment_size = 1});
        // Starts from the label's current font and not from the first one: 10 + 1 + 1 = 12, with
        // the family changed in the same call.
        FontHelper::change_font_size(&label, {.increment_size = 1, .family = "Serif"});
        QCOMPARE(label.font().pointSize(), 12);
        QCOMPARE(label.font().family(), QStringLiteral("Serif"));

        log_.clear();
        // No widget to change: the call must return normally and leave exactly one warning.
        FontHelper::change_font_size(nullptr, {.increment_size = 1});
        QCOMPARE(log_.count("WARNING", "Could not change font"), 1);
    }

    void dialog_base() {
        QVNDialog dialog(nullptr);
        QVERIFY(dialog.parentWidget() == nullptr);
        QVERIFY(dialog.parent_widget() == nullptr);

        QWidget owner;
        QVNDialog child(&owner);
        // parent_widget() must agree with Qt's own parentWidget(), both with an owner and, as
        // above, without one.
        QCOMPARE(child.parent_widget(), &owner);
        QCOMPARE(child.parentWidget(), &owner);

        // The counts in the rest of this test all run from here, across both scheme blocks, as
        // nothing clears the log again.
        log_.clear();
        QComboBox combo;
        {
            // The braces end this scope object before the dark one is created, so the two schemes
            // never overlap.
            SchemeScope scheme(false);
            combo.setStyleSheet(QStringLiteral("color: white;"));
            dialog.fix_dark_mode(&combo); // light: an earlier fix stays
            QCOMPARE(combo.styleSheet(), QStringLiteral("color: white;"));
            QComboBox plain;
            dialog.fix_dark_mode(&plain);
            QCOMPARE(plain.styleSheet(), QString());
            // Under a light scheme a missing combo box goes unreported; under the dark one below,
            // the same call logs one error.
            dialog.fix_dark_mode(nullptr);
            QCOMPARE(log_.count("ERROR", "Could not change stylesheet for dark mode"), 0);
        }
        {
            // Dark is the scheme in which the fix sets a sheet of its own, so an untouched combo
            // box gains "color: white;".
            SchemeScope scheme(true);
            QComboBox plain;
            dialog.fix_dark_mode(&plain);
            QCOMPARE(plain.styleSheet(), QStringLiteral("color: white;"));
            dialog.fix_dark_mode(nullptr);
            QCOMPARE(log_.count("ERROR", "Could not change stylesheet for dark mode"), 1);
        }

        // The animator handles a missing widget itself; the dialog adds nothing.
        dialog.highlight_widget(nullptr);
        QCOMPARE(log_.count("DEBUG", "Could not change stylesheet"), 1);
        // The dialog's own failure message must be absent, otherwise one missing widget would be
        // reported twice.
        QVERIFY(!log_.text().contains(QStringLiteral("Could not highlight widget")));
    }
};

QVN_TEST_MAIN(TestWidgetsAnimator)
#include "test_widgets_animator.moc"
