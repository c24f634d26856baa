// SPDX-License-Identifier: GPL-3.0-or-later
// The filter dialog and the distinct-value picker, driven from their forms to the expression
// text the worksheet's filter step receives.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "dialogs/dialogs_filter.h"
#include "dialogs/ui_form_filterdialog.h"
#include "feedback/icon_store.h"
#include "platform/shared.h"
#include "support/dialogs_probe.h"
#include "support/form_checks.h"
#include "support/qvn_test_gui.h"
#include "widgets/ui_form_pickvaluesdialog.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <ctime>

using quorvan::FilterDialog;
using quorvan::FilterDialogProbe;
using quorvan::PickUniqueValueDialog;
using quorvan::PickUniqueValueDialogProbe;
using quorvan::UniqueValueProvider;
using quorvan::UniqueValueReceiver;
using quorvancore::Cell;
using quorvancore::CellList;
using qvn_test::ModalCloser;

namespace {

// The two lists are matched by position: "Age" is int64, "When" is datetime64[ns]. A new column
// needs an entry at the same index in both, and the condition counts expected below (9 for object,
// 4 for bool, 10 for the others) follow from the type found here.
const QStringList kColumns = {"City", "Age", "Flag", "When", "Note"};
const QStringList kTypes = {"object", "int64", "bool", "datetime64[ns]", "object"};

// Reads the text and rebuilds the same date and time as UTC, so the local zone's offset never
// enters the number. "2021-01-02 00:00:00" gives 1609545600000 ms, then 1609545600000000000 ns;
// read as local time in the zone this test sets, it would come out one hour lower.
qint64 ns_of(const QString& text) {
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return QDateTime(t.date(), t.time(), Qt::UTC).toMSecsSinceEpoch() * 1000000LL;
}

// Hands out fixed values per column and counts the requests.
struct Provider {
    QMap<QString, CellList> values;
    QStringList asked;
    UniqueValueProvider fn() {
        // The lambda holds a bare pointer to this Provider, so the Provider has to outlive every
        // dialog that was given the function. The receiver is called before the lambda returns, so
        // a dialog has its values as soon as its request comes back.
        return [this](const QString& col, int rows, const UniqueValueReceiver& receiver) {
            // A request for 5 rows of "Age" is logged as "Age/5".
            asked << col + QLatin1Char('/') + QString::number(rows);
            // value() yields an empty list for a column with no entry, such as "Note", and does
            // not insert one.
            receiver(values.value(col));
        };
    }
};

// One instance serves all the tests and lives until the program ends, which keeps the pointer in
// fn() valid. The values are filled in once, but the request log keeps growing from test to test,
// so a test that reads it must clear it first.
Provider& provider() {
    static Provider p;
    if (p.values.isEmpty()) {
        // The order here is not the picker's order. The picker sorts these as Blank, Oslo, Paris,
        // Rome, it's, with capitals before small letters, and the row numbers in
        // picked_values_data count in that sorted order.
        p.values["City"] = {Cell::from_text("Rome"), Cell::from_text("Oslo"), Cell::missing(),
                            Cell::from_text("Paris"), Cell::from_text("it's")};
        p.values["Age"] = {Cell::from_int(7), Cell::from_int(3), Cell::missing(Cell::Na::NaN)};
        p.values["When"] = {Cell::from_datetime_ns(ns_of("2021-03-28 02:30:00")),
                            Cell::from_datetime_ns(ns_of("2021-01-02 00:00:00")),
                            Cell::missing(Cell::Na::NaT)};
    }
    return p;
}

// Without arguments the dialog opens on no column. A value of nullopt means that no cell was
// given, which differs from a missing cell: that one shows up as the word BLANK.
std::unique_ptr<FilterDialog> make(const QString& column = {},
                                   const std::optional<Cell>& value = std::nullopt) {
    // The parent is null, so the unique_ptr is the only owner and the dialog can still be read
    // after it has closed.
    return std::make_unique<FilterDialog>(nullptr, provider().fn(), column, value, kColumns,
                                          kTypes);
}

QStringList items_of(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Clicks a check box of a list row, as a user does.
void tick(QListWidget* list, int row) {
    QListWidgetItem* item = list->item(row);
    // Item rectangles are in viewport coordinates, so a row scrolled out of sight has to be
    // brought into view before its rectangle is of use for a click.
    list->scrollToItem(item);
    const QRect r = list->visualItemRect(item);
    // Ten pixels from the left edge lands on the check box; a click on the row's text would select
    // the row without ticking it. The event goes to the viewport because that is the widget that
    // receives a list's mouse input.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 10, r.center().y()));
}

// The picker's answer: which rows to tick, then OK or Cancel.
ModalCloser::WindowAction pick(QList<int> rows, bool ok = true) {
    // The row list is copied into the lambda because it runs later, when the picker opens and
    // pick() has long returned.
    return [rows, ok](QWidget* w) {
        auto* picker = qobject_cast<PickUniqueValueDialog*>(w);
        QVERIFY(picker);
        // Each click toggles, so a row named twice would end up clear again, and row 0 is Select
        // All, which changes the other rows too.
        for (int row : rows)
            tick(PickUniqueValueDialogProbe::ui(*picker)->listWidget, row);
        // The ticks have to come first, since either button closes the picker.
        QTest::mouseClick(PickUniqueValueDialogProbe::ui(*picker)->buttonBox->button(
                              ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                          Qt::LeftButton);
    };
}

// The match is exact, including case and the double space in "<  Less Than". Setting the index
// makes the dialog react as if the user had chosen, so "Is in List" opens the picker inside this
// call. Choosing the entry that is already current emits no change and triggers nothing.
void choose(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    // A failed check leaves only this helper, before an index of -1 could clear the combo box. The
    // calling test is marked as failed but carries on with its next line.
    QVERIFY2(index >= 0, qPrintable(text));
    combo->setCurrentIndex(index);
}

} // namespace

// Most tests build a dialog with make(), work its widgets through the probe and compare the
// resulting text. Message boxes and the picker are modal and block the click that opens them, so a
// ModalCloser has to exist before that click. A slot ending in _data fills the table for the slot
// of the same name, which then runs once per row.
class TestDialogsFilter : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests, so the zone holds for the whole process. The rule puts the clock
    // changes on the last Sundays of March and October, which in 2021 are 28 March and 31 October;
    // the dates used below include both days.
    void initTestCase() {
        // A zone with daylight saving: a local reading of 02:30 on its spring day moves the
        // time, and a UTC editor fed local times shifts every value by an hour or two.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        ::tzset();
        quorvan::icons_glbl().reset_icons();
    }

    // Uses the form alone, with none of FilterDialog's own code, so it pins down what setupUi()
    // provides before the dialog fills anything in.
    void form_on_a_bare_dialog() {
        QDialog dialog;
        Ui::Form_FilterDialog ui;
        ui.setupUi(&dialog);
        QCOMPARE(dialog.objectName(), QStringLiteral("FilterDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Filter Data"));
        QCOMPARE(dialog.size(), QSize(647, 256));
        // Both combo boxes start without entries, hence -1. The "Select column" entry and the
        // column names are added by FilterDialog, as opening_state checks.
        QCOMPARE(ui.columnNameComboBox->currentIndex(), -1);
        QCOMPARE(ui.filterConditionComboBox->currentIndex(), -1);
        QCOMPARE(ui.filterValueDateTimeEdit->displayFormat(),
                 QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // With a UTC editor the digits of a cell's timestamp appear unchanged; a local-time editor
        // would add the zone's offset.
        QCOMPARE(ui.filterValueDateTimeEdit->timeSpec(), Qt::UTC);
        QVERIFY(ui.filterValueDateTimeEdit->calendarPopup());
        QCOMPARE(ui.pickValueToolButton->text(), QStringLiteral("..."));
        QCOMPARE(ui.pickValueToolButton->toolTip(), QStringLiteral("Pick values from list"));
        QCOMPARE(ui.labelFilter->text(), QStringLiteral("Filter to show:"));
        QVERIFY(!ui.filterTextEdit->acceptRichText());
        QCOMPARE(ui.filterTextEdit->toPlainText(), QString());
        QCOMPARE(ui.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // Far larger than the default size, so that the maximum widths take effect and the spare
        // height has to go somewhere. It should go to the expression box, which gets more than 400
        // of the 600 pixels.
        dialog.resize(1600, 600);
        dialog.show();
        // The layout hands out its final sizes when the window is shown, so the widths and heights
        // are read only after this.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(ui.columnNameComboBox->width() <= 300);
        QVERIFY(ui.filterConditionComboBox->width() <= 200);
        QVERIFY(ui.filterValueLineEdit->width() <= 300);
        QVERIFY(ui.filterTextEdit->height() > 400);
    }

    // The editor's first document is one empty paragraph in the 13-pt body font.
    void filter_text_starts_in_the_body_font() {
        QDialog dialog;
        Ui::Form_FilterDialog ui;
        ui.setupUi(&dialog);
        form_checks::verify_empty_body_font_document(ui.filterTextEdit);
    }

    void opening_state_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<std::optional<Cell>>("value");
        QTest::addColumn<QString>("current_column");
        QTest::addColumn<QString>("current_condition");
        QTest::addColumn<int>("condition_count");
        // Compared even where the line edit is hidden: a boolean cell leaves "True" in it and a
        // date cell leaves its timestamp text.
        QTest::addColumn<QString>("line_text");
        QTest::addColumn<bool>("line_shown");
        QTest::addColumn<bool>("date_shown");
        QTest::addColumn<bool>("pick_shown");
        QTest::addColumn<QString>("date_text"); // "" when the date editor is not checked

        QTest::newRow("no column") << QString() << std::optional<Cell>() << "Select column"
                                   << "" << 0 << "" << true << false << true << "";
        QTest::newRow("text column with its cell")
            << "City" << std::optional<Cell>(Cell::from_text("Paris")) << "City"
            << "== Equals" << 9 << "Paris" << true << false << true << "";
        QTest::newRow("number column") << "Age" << std::optional<Cell>(Cell::from_int(30)) << "Age"
                                       << "== Equals" << 10 << "30" << true << false << true << "";
        // A boolean column needs no typed value, as the condition itself says true or false, so
        // the line edit, the date editor and the pick button are all hidden.
        QTest::newRow("boolean column keeps the value hidden")
            << "Flag" << std::optional<Cell>(Cell::from_bool(true)) << "Flag"
            << "Is True" << 4 << "True" << false << false << false << "";
        // On this day the clocks jump from 02:00 to 03:00, so 02:30 does not exist in local time.
        // It must still appear exactly as stored.
        QTest::newRow("date cell shows as written, in a daylight-saving gap")
            << "When" << std::optional<Cell>(Cell::from_datetime_ns(ns_of("2021-03-28 02:30:00")))
            << "When"
            << "== Equals" << 10 << "2021-03-28 02:30:00" << false << true << true
            << "2021-03-28 02:30:00";
        // In July the zone is two hours ahead of UTC, so a conversion to local time would show
        // 16:30 instead of 14:30.
        QTest::newRow("date cell in summer time")
            << "When" << std::optional<Cell>(Cell::from_datetime_ns(ns_of("2021-07-05 14:30:00")))
            << "When"
            << "== Equals" << 10 << "2021-07-05 14:30:00" << false << true << true
            << "2021-07-05 14:30:00";
        QTest::newRow("an empty cell is the missing-value word")
            << "Note" << std::optional<Cell>(Cell::missing()) << "Note"
            << "== Equals" << 9 << "BLANK" << true << false << true << "";
        // The combo box falls back to its "Select column" entry, yet selected_column still holds
        // "Nope": the test compares it with the name passed in, not with the name displayed.
        QTest::newRow("unknown column") << "Nope" << std::optional<Cell>() << "Select column"
                                        << "" << 0 << "" << true << false << true << "";
    }
    void opening_state() {
        QFETCH(QString, column);
        QFETCH(std::optional<Cell>, value);
        QFETCH(QString, current_column);
        QFETCH(QString, current_condition);
        QFETCH(int, condition_count);
        QFETCH(QString, line_text);
        QFETCH(bool, line_shown);
        QFETCH(bool, date_shown);
        QFETCH(bool, pick_shown);
        QFETCH(QString, date_text);
        auto d = make(column, value);
        QCOMPARE(FilterDialogProbe::ui(*d)->columnNameComboBox->currentText(), current_column);
        QCOMPARE(items_of(FilterDialogProbe::ui(*d)->columnNameComboBox),
                 QStringList{"Select column"} + kColumns);
        QCOMPARE(FilterDialogProbe::ui(*d)->filterConditionComboBox->currentText(),
                 current_condition);
        QCOMPARE(FilterDialogProbe::ui(*d)->filterConditionComboBox->count(), condition_count);
        QCOMPARE(FilterDialogProbe::ui(*d)->filterValueLineEdit->text(), line_text);
        // The dialog is never shown in this test, and isVisible() would be false for every child
        // of a hidden window. isHidden() tells whether the widget itself was hidden.
        QCOMPARE(!FilterDialogProbe::ui(*d)->filterValueLineEdit->isHidden(), line_shown);
        QCOMPARE(!FilterDialogProbe::ui(*d)->filterValueDateTimeEdit->isHidden(), date_shown);
        QCOMPARE(!FilterDialogProbe::ui(*d)->pickValueToolButton->isHidden(), pick_shown);
        QCOMPARE(d->selected_column, column);
        if (!date_text.isEmpty())
            QCOMPARE(FilterDialogProbe::ui(*d)->filterValueDateTimeEdit->text(), date_text);
        QVERIFY(d->highlighter);
    }

    // The type name decides which list of conditions is offered. The match is exact: "Bool" is not
    // taken as a boolean and gets the same ten entries as a number.
    void conditions_by_type_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("count");
        QTest::newRow("bool") << "bool"
                              << "Is True" << 4;
        QTest::newRow("boolean counts as bool") << "boolean"
                                                << "Is True" << 4;
        QTest::newRow("text") << "object"
                              << "== Equals" << 9;
        QTest::newRow("date") << "datetime64[ns]"
                              << "== Equals" << 10;
        QTest::newRow("case matters") << "Bool"
                                      << "== Equals" << 10;
        QTest::newRow("number") << "float64"
                                << "== Equals" << 10;
    }
    void conditions_by_type() {
        QFETCH(QString, type);
        QFETCH(QString, first);
        QFETCH(int, count);
        const QStringList list = FilterDialog::conditions_for_type(type);
        QCOMPARE(list.first(), first);
        QCOMPARE(list.size(), count);
        // The ten-entry lists belong to types that can be ordered. The signs of one character are
        // followed by two spaces, and any code that looks up a condition by its text has to use
        // the same spacing.
        if (count == 10) {
            QCOMPARE(list.at(2), QStringLiteral(">  Greater Than"));
            QCOMPARE(list.at(3), QStringLiteral("<  Less Than"));
        }
    }

    // Each row gives the text already in the box, the choices made in the top row, and the whole
    // text expected after Add. The rows cover two separate matters: how the new condition is
    // joined to the old text, and how its value is written.
    void add_writes_the_expression_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");

        QTest::newRow("text equals") << ""
                                     << "City"
                                     << "== Equals"
                                     << "Paris"
                                     << "col[City] == 'Paris'";
        // The existing text does not end in a joining word, so " and" and a line feed are put
        // between the two conditions. The value 30 has no quotes because Age is a number column.
        QTest::newRow("joined with and on a new line")
            << "col[City] == 'Paris'"
            << "Age"
            << ">= Greater Than and Equal"
            << "30"
            << "col[City] == 'Paris' and\ncol[Age] >= 30";
        // The text already ends in "or", so only a space is added before the new condition. "Is
        // Blank" takes no value and is written as a comparison with BLANK.
        QTest::newRow("after a typed or") << "col[A] > 1 or"
                                          << "Note"
                                          << "Is Blank"
                                          << ""
                                          << "col[A] > 1 or col[Note] == BLANK";
        // The joining word still counts when a line feed follows it. The line feed stays, and the
        // space added after it is why the second line starts with one.
        QTest::newRow("or before a line feed") << "col[A] > 1 or\n"
                                               << "Age"
                                               << "<  Less Than"
                                               << "5"
                                               << "col[A] > 1 or\n col[Age] < 5";
        // Joining words are recognised in lower case only, so "AND" is treated as ordinary text
        // and a real "and" is added after it.
        QTest::newRow("AND is not the word") << "col[A] > 1 AND"
                                             << "Age"
                                             << "!= Does Not Equal"
                                             << "2"
                                             << "col[A] > 1 AND and\ncol[Age] != 2";
        // Two blanks are not an empty box, so the joining "and" is written after them. The result
        // has three spaces in front: the two typed ones and the one belonging to " and".
        QTest::newRow("blanks only") << "  "
                                     << "Flag"
                                     << "Is True"
                                     << ""
                                     << "   and\ncol[Flag] == True";
        QTest::newRow("contains") << ""
                                  << "City"
                                  << "Contains"
                                  << "inc"
                                  << "col[City].contains('inc')";
        // "Is in List" is written with ==, the same sign as "Equals"; the brackets in the value
        // are what make it a list.
        QTest::newRow("typed list on numbers") << ""
                                               << "Age"
                                               << "Is in List"
                                               << "[1, 2]"
                                               << "col[Age] == [1, 2]";
        // A value that begins with "[" is taken as a list and written without quotes, even on a
        // text column and without a closing bracket.
        QTest::newRow("typed list on text stays") << ""
                                                  << "City"
                                                  << "Starts With"
                                                  << "[x"
                                                  << "col[City].startswith([x)";
        // The backslash is doubled only for C++; the expression itself reads 'it\'s'. Without the
        // escape the quote in the value would end the string early.
        QTest::newRow("a quote is escaped") << ""
                                            << "City"
                                            << "== Equals"
                                            << "it's"
                                            << "col[City] == 'it\\'s'";
        // A single typed backslash becomes two. Left single, it would escape the closing quote
        // that comes right after it.
        QTest::newRow("a backslash is escaped") << ""
                                                << "City"
                                                << "Ends With"
                                                << "a\\"
                                                << "col[City].endswith('a\\\\')";
        // BLANK is a word of the expression language, so it gets no quotes even on a text column,
        // where Paris would get them.
        QTest::newRow("the missing-value word stays bare") << ""
                                                           << "City"
                                                           << "!= Does Not Equal"
                                                           << "BLANK"
                                                           << "col[City] != BLANK";
        // One space counts as a value: it is neither trimmed nor refused. Only an empty line edit
        // brings up the message tested in refused_add.
        QTest::newRow("blank value kept as typed") << ""
                                                   << "City"
                                                   << "== Equals"
                                                   << " "
                                                   << "col[City] == ' '";
        // Quotes depend on the column's type and not on what was typed, so a word on an int64
        // column is written as it stands.
        QTest::newRow("a word for a number is bare") << ""
                                                     << "Age"
                                                     << "== Equals"
                                                     << "abc"
                                                     << "col[Age] == abc";
    }
    void add_writes_the_expression() {
        QFETCH(QString, before);
        QFETCH(QString, column);
        QFETCH(QString, condition);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        auto d = make();
        FilterDialogProbe::ui(*d)->filterTextEdit->setPlainText(before);
        ModalCloser closer; // "Is in List" opens the picker: it is closed unanswered
        // The column has to be chosen before the condition, because a change of column refills the
        // list of conditions.
        choose(FilterDialogProbe::ui(*d)->columnNameComboBox, column);
        choose(FilterDialogProbe::ui(*d)->filterConditionComboBox, condition);
        // "Is Blank" disables the line edit, so there is nowhere to type in that row.
        if (FilterDialogProbe::ui(*d)->filterValueLineEdit->isEnabled())
            QTest::keyClicks(FilterDialogProbe::ui(*d)->filterValueLineEdit, value);
        QTest::mouseClick(FilterDialogProbe::ui(*d)->addPushButton, Qt::LeftButton);
        QCOMPARE(FilterDialogProbe::ui(*d)->filterTextEdit->toPlainText(), expected);
        // Add clears the value but keeps the column, so that a second condition on the same column
        // can follow at once.
        QCOMPARE(FilterDialogProbe::ui(*d)->filterValueLineEdit->text(), QString());
        QCOMPARE(FilterDialogProbe::ui(*d)->columnNameComboBox->currentText(), column);
    }

    void add_on_a_date_column_writes_what_the_editor_shows() {
        auto d = make(QStringLiteral("When"), Cell::from_datetime_ns(ns_of("2021-03-05 14:30:00")));
        // Unlike the line edit, which "Is Blank" empties, the date editor keeps its value through
        // this change of condition: the expression below still has the cell's 14:30.
        choose(FilterDialogProbe::ui(*d)->filterConditionComboBox, QStringLiteral("<  Less Than"));
        QTest::mouseClick(FilterDialogProbe::ui(*d)->addPushButton, Qt::LeftButton);
        QCOMPARE(d->filter_expression(), QStringLiteral("col[When] < '2021-03-05 14:30:00'"));
        // The user picks another day and time in the editor.
        FilterDialogProbe::ui(*d)->filterValueDateTimeEdit->setDateTime(
            QDateTime(QDate(2021, 10, 31), QTime(2, 15, 0), Qt::UTC));
        // The time just set, 02:15 on 31 October, occurs twice in local time because the clocks go
        // back that night. In UTC it is a single moment, and it is written exactly as entered.
        choose(FilterDialogProbe::ui(*d)->filterConditionComboBox,
               QStringLiteral(">= Greater Than and Equal"));
        QTest::mouseClick(FilterDialogProbe::ui(*d)->addPushButton, Qt::LeftButton);
        QCOMPARE(d->filter_expression(), QStringLiteral("col[When] < '2021-03-05 14:30:00' and\n"
                                                        "col[When] >= '2021-10-31 02:15:00'"));
    }

    // The two ways in which Add refuses to write. The second row has a column but an empty line
    // edit.
    void refused_add_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("message");
        QTest::newRow("no column") << ""
                                   << "Please select a column to filter.";
        QTest::newRow("no value") << "City"
                                  << "Please enter values to filter on,\nor select them using the "
                                     "... button.";
    }
    void refused_add() {
        QFETCH(QString, column);
        QFETCH(QString, message);
        auto d = make(column);
        FilterDialogProbe::ui(*d)->filterTextEdit->setPlainText(QStringLiteral("col[A] > 1"));
        ModalCloser closer;
        QTest::mouseClick(FilterDialogProbe::ui(*d)->addPushButton, Qt::LeftButton);
        // Exactly one message, and the check at the end shows that the expression already in the
        // box is untouched by the refusal.
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].text, message);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Error"));
        QCOMPARE(d->filter_expression(), QStringLiteral("col[A] > 1"));
    }

    void ok_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("messages");
        // "Rome" stands in the top row but was never added. Since the box already holds an
        // expression, OK does not add it.
        QTest::newRow("expression kept, top row ignored")
            << "City"
            << "Rome"
            << "col[Age] > 3" << true << "col[Age] > 3" << 0;
        // With an empty box, OK does the work of Add first, so a single condition needs no
        // separate click.
        QTest::newRow("empty expression takes the top row")
            << "City"
            << "Rome"
            << "" << true << "col[City] == 'Rome'" << 0;
        // No column is chosen, yet there is no message: the two blanks make the box count as
        // filled, so the top row is not read at all.
        QTest::newRow("blanks are an expression") << ""
                                                  << ""
                                                  << "  " << true << "  " << 0;
        // The dialog is accepted before the top row is read: the message comes after it
        // closed, with an empty expression that the caller skips.
        QTest::newRow("no column: the message, accepted empty") << ""
                                                                << ""
                                                                << "" << true << "" << 1;
        QTest::newRow("no value: the message, accepted empty") << "City"
                                                               << ""
                                                               << "" << true << "" << 1;
    }
    void ok() {
        QFETCH(QString, column);
        QFETCH(QString, typed);
        QFETCH(QString, expression);
        QFETCH(bool, closes);
        QFETCH(QString, expected);
        QFETCH(int, messages);
        auto d = make(column);
        FilterDialogProbe::ui(*d)->filterTextEdit->setPlainText(expression);
        QTest::keyClicks(FilterDialogProbe::ui(*d)->filterValueLineEdit, typed);
        // The dialog has to be visible beforehand, or the later check that OK closed it would pass
        // without OK doing anything.
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        ModalCloser closer;
        QTest::mouseClick(FilterDialogProbe::ui(*d)->buttonBox->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        // A message box blocks inside the click, so the count is complete once mouseClick()
        // returns. In the rows that expect 0 the closer keeps an unexpected box from hanging the
        // test.
        QCOMPARE(closer.seen.size(), messages);
        QCOMPARE(d->isVisible(), !closes);
        if (closes)
            QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(d->filter_expression(), expected);
    }

    void cancel_rejects() {
        auto d = make(QStringLiteral("City"));
        FilterDialogProbe::ui(*d)->filterTextEdit->setPlainText(QStringLiteral("col[Age] > 3"));
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        QTest::mouseClick(FilterDialogProbe::ui(*d)->buttonBox->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        // This is the check that proves Cancel worked. A new QDialog already has the result
        // Rejected, so the comparison after it would hold even if nothing had happened.
        QVERIFY(!d->isVisible());
        QCOMPARE(d->result(), int(QDialog::Rejected));
    }

    void column_change_resets_the_value_widgets() {
        auto d = make(QStringLiteral("City"), Cell::from_text("Paris"));
        FilterDialogProbe::ui(*d)->filterTextEdit->setPlainText(QStringLiteral("col[X] == 1"));
        // This condition takes no value, so the line edit is emptied and disabled along with the
        // pick button.
        choose(FilterDialogProbe::ui(*d)->filterConditionComboBox, QStringLiteral("Is Blank"));
        QVERIFY(!FilterDialogProbe::ui(*d)->filterValueLineEdit->isEnabled());
        QCOMPARE(FilterDialogProbe::ui(*d)->filterValueLineEdit->text(), QString());
        QVERIFY(!FilterDialogProbe::ui(*d)->pickValueToolButton->isEnabled());
        // The widgets are enabled again, but "Paris" does not come back: the value was cleared,
        // not set aside.
        choose(FilterDialogProbe::ui(*d)->filterConditionComboBox, QStringLiteral("== Equals"));
        QVERIFY(FilterDialogProbe::ui(*d)->filterValueLineEdit->isEnabled());
        QCOMPARE(FilterDialogProbe::ui(*d)->filterValueLineEdit->text(), QString());
        // Going back to the first entry empties the conditions but leaves selected_column and its
        // type at the last real column, City. Code that reads those fields cannot tell from them
        // that no column is chosen now.
        choose(FilterDialogProbe::ui(*d)->columnNameComboBox, QStringLiteral("Select column"));
        QCOMPARE(FilterDialogProbe::ui(*d)->filterConditionComboBox->count(), 0);
        QCOMPARE(d->selected_column, QStringLiteral("City"));
        QCOMPARE(d->selected_column_type, QStringLiteral("object"));
        QCOMPARE(d->filter_expression(), QStringLiteral("col[X] == 1"));
    }

    void picked_values_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QList<int>>("rows"); // picker rows to tick (0 is Select All)
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("line_text");
        QTest::addColumn<QString>("expression"); // after Add with "Is in List"

        // City rows: Select All, Blank, Oslo, Paris, Rome, it's
        QTest::newRow("three texts")
            << "City" << QList<int>{2, 3, 4} << true << "['Oslo', 'Paris', 'Rome']"
            << "col[City] == ['Oslo', 'Paris', 'Rome']";
        // A single text goes into the line edit bare, and Add puts the quotes on. Several texts
        // arrive already quoted inside brackets, and Add leaves them as they are.
        QTest::newRow("one text is quoted by Add") << "City" << QList<int>{3} << true << "Paris"
                                                   << "col[City] == 'Paris'";
        QTest::newRow("the Blank row is the missing-value word")
            << "City" << QList<int>{1} << true << "BLANK"
            << "col[City] == BLANK";
        QTest::newRow("Blank in a list") << "City" << QList<int>{1, 2} << true << "[BLANK, 'Oslo']"
                                         << "col[City] == [BLANK, 'Oslo']";
        // Row 5 is ticked before row 2, yet Oslo comes first: the result follows the order of the
        // list, not of the clicks. The picker has already escaped the quote, and Add does not
        // escape it a second time.
        QTest::newRow("a quote in a picked text")
            << "City" << QList<int>{5, 2} << true << "['Oslo', 'it\\'s']"
            << "col[City] == ['Oslo', 'it\\'s']";
        // Ticking row 0 ticks the five rows below it. The Select All row itself is not a value and
        // does not appear in the result.
        QTest::newRow("select all")
            << "City" << QList<int>{0} << true << "[BLANK, 'Oslo', 'Paris', 'Rome', 'it\\'s']"
            << "col[City] == [BLANK, 'Oslo', 'Paris', 'Rome', 'it\\'s']";
        // Age rows: Select All, Blank, 3, 7
        QTest::newRow("numbers are bare") << "Age" << QList<int>{2, 3} << true << "[3, 7]"
                                          << "col[Age] == [3, 7]";
        // An empty expected expression ends the test before Add, which would only bring up the
        // message about the missing value.
        QTest::newRow("cancel changes nothing") << "Age" << QList<int>{2} << false << ""
                                                << "";
        QTest::newRow("nothing ticked changes nothing") << "Age" << QList<int>{} << true << ""
                                                        << "";
        // When rows: Select All, Blank, 2021-01-02, 2021-03-28 02:30
        QTest::newRow("dates reach the expression")
            << "When" << QList<int>{2, 3} << true
            << "['2021-01-02 00:00:00', '2021-03-28 02:30:00']"
            << "col[When] == ['2021-01-02 00:00:00', '2021-03-28 02:30:00']";
        // A single date is put into the date editor and the line edit stays empty; Add then takes
        // the value from the editor. Several dates cannot fit there, so they go into the line edit
        // as a list.
        QTest::newRow("one date goes to the date editor") << "When" << QList<int>{3} << true << ""
                                                          << "col[When] == '2021-03-28 02:30:00'";
    }
    void picked_values() {
        QFETCH(QString, column);
        QFETCH(QList<int>, rows);
        QFETCH(bool, ok);
        QFETCH(QString, line_text);
        QFETCH(QString, expression);
        auto d = make(column);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        {
            // The inner block ends this closer's life before the next one is made, so each closer
            // sees only the windows of its own step.
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), pick(rows, ok));
            // Choosing this condition opens the picker at once. The call returns only after the
            // picker has been answered and its values have been put in place.
            choose(FilterDialogProbe::ui(*d)->filterConditionComboBox,
                   QStringLiteral("Is in List"));
            // Comparing the whole list also shows that exactly one window opened. The title counts
            // missing cells too: City has five values, one of them blank, and gives "City (5
            // unique values)".
            QCOMPARE(closer.titles(),
                     QStringList{column + QLatin1String(" (") +
                                 QString::number(provider().values[column].size()) +
                                 QLatin1String(" unique values)")});
        }
        QCOMPARE(FilterDialogProbe::ui(*d)->filterValueLineEdit->text(), line_text);
        if (expression.isEmpty())
            return;
        // Add should need no message here. If one did open, it would be closed and counted instead
        // of blocking the test.
        ModalCloser no_box;
        QTest::mouseClick(FilterDialogProbe::ui(*d)->addPushButton, Qt::LeftButton);
        QCOMPARE(no_box.seen.size(), 0);
        QCOMPARE(d->filter_expression(), expression);
    }

    void pick_without_column_is_refused() {
        auto d = make();
        // The log is shared by all the tests and may hold requests from earlier ones.
        provider().asked.clear();
        ModalCloser closer;
        QTest::mouseClick(FilterDialogProbe::ui(*d)->pickValueToolButton, Qt::LeftButton);
        QCOMPARE(closer.texts, QStringList{"Please select a column to pick values. | "});
        // The refusal comes before the values are fetched, so the provider is not called for a
        // column that does not exist.
        QVERIFY(provider().asked.isEmpty());
    }

    void tip() {
        auto d = make();
        ModalCloser closer;
        QTest::mouseClick(FilterDialogProbe::ui(*d)->tipPushButton, Qt::LeftButton);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Info"));
        // Only the opening line and one later phrase are compared; the rest of the help text can
        // change without failing this test.
        QVERIFY(closer.seen[0].text.startsWith(QLatin1String("Filter Tips:\n")));
        QVERIFY(closer.seen[0].text.contains(QLatin1String("( ) and or not * / - +   such as:")));
    }

    // ---- the picker on its own ----

    void picker_rows_data() {
        QTest::addColumn<CellList>("values");
        QTest::addColumn<QStringList>("rows");
        // Even a column without values gets its Select All row, and the title then says 0 unique
        // values.
        QTest::newRow("none") << CellList() << QStringList{"Select All"};
        // The expected order is missing cells, then booleans and numbers together by value, then
        // dates, then text. True counts as 1 and is shown as "1", ahead of 2.5 and 10. The two
        // kinds of missing cell each keep a row of their own although both read "Blank".
        QTest::newRow("mixed kinds in one order, blanks first")
            << CellList{Cell::from_text("b"),  Cell::from_int(10),
                        Cell::missing(),       Cell::from_double(2.5),
                        Cell::from_bool(true), Cell::missing(Cell::Na::NaN),
                        Cell::from_text("a"),  Cell::from_datetime_ns(ns_of("2021-03-04 00:00:00"))}
            << QStringList{"Select All",          "Blank", "Blank", "1", "2.5", "10",
                           "2021-03-04 00:00:00", "a",     "b"};
        // Signed, unsigned and floating numbers are compared by value, not by type: -4, 3.0, 5.
        // Only the floating one is written with a fraction.
        QTest::newRow("integers plain, floats keep their fraction")
            << CellList{Cell::from_double(3.0), Cell::from_int(-4), Cell::from_uint(5)}
            << QStringList{"Select All", "-4", "3.0", "5"};
    }
    void picker_rows() {
        QFETCH(CellList, values);
        QFETCH(QStringList, rows);
        // Made before the picker because the picker fetches its values, and may show a notice, in
        // its constructor.
        ModalCloser closer;
        PickUniqueValueDialog picker(
            nullptr,
            [&](const QString&, int, const UniqueValueReceiver& receiver) { receiver(values); },
            QStringLiteral("col"));
        QStringList texts;
        for (int row = 0; row < PickUniqueValueDialogProbe::ui(picker)->listWidget->count();
             ++row) {
            const QListWidgetItem* item =
                PickUniqueValueDialogProbe::ui(picker)->listWidget->item(row);
            texts << item->text();
            QCOMPARE(item->checkState(), Qt::Unchecked);
            // The flags are compared as a whole, so a row that could also be edited or dragged
            // would fail here.
            QCOMPARE(item->flags(),
                     Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        }
        QCOMPARE(texts, rows);
        // The count in the title is the number of values and does not include the Select All row.
        QCOMPARE(picker.windowTitle(), QStringLiteral("col (%1 unique values)").arg(values.size()));
        QCOMPARE(closer.seen.size(), 0);
    }

    void picker_cap_notice_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("notices");
        // These two rows sit on either side of the limit. The notice appears once the number
        // received equals the number asked for, since a column with exactly that many values looks
        // the same as one that was cut off.
        QTest::newRow("one below the cap") << shared::AppDef::MAX_UNIQUE_VALUES_TO_GET - 1 << 0;
        QTest::newRow("at the cap") << shared::AppDef::MAX_UNIQUE_VALUES_TO_GET << 1;
    }
    void picker_cap_notice() {
        QFETCH(int, count);
        QFETCH(int, notices);
        CellList values;
        for (int i = 0; i < count; ++i)
            values << Cell::from_int(i);
        // Set from inside the picker's constructor, so it can be read as soon as the picker
        // exists.
        int asked_for = 0;
        ModalCloser closer;
        PickUniqueValueDialog picker(
            nullptr,
            [&](const QString&, int rows, const UniqueValueReceiver& receiver) {
                asked_for = rows;
                receiver(values);
            },
            QStringLiteral("id"));
        QCOMPARE(asked_for, shared::AppDef::MAX_UNIQUE_VALUES_TO_GET);
        // One row per value plus Select All: the notice does not make the picker drop any of the
        // values it received.
        QCOMPARE(PickUniqueValueDialogProbe::ui(picker)->listWidget->count(), count + 1);
        QCOMPARE(closer.seen.size(), notices);
        if (notices)
            QCOMPARE(closer.seen[0].text,
                     QStringLiteral("An error occurred:\n\nid column has many unique "
                                    "values.\nOnly displaying first %1.")
                         .arg(shared::AppDef::MAX_UNIQUE_VALUES_TO_GET));
    }

    void picker_select_all_follows_its_box() {
        PickUniqueValueDialog picker(
            nullptr,
            [](const QString&, int, const UniqueValueReceiver& receiver) {
                receiver({Cell::from_text("x"), Cell::from_text("y"), Cell::from_text("z")});
            },
            QStringLiteral("c"));
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QListWidget* list = PickUniqueValueDialogProbe::ui(picker)->listWidget;
        // One row is ticked by hand first, to show that Select All gives every row its own state.
        // If it flipped each row instead, row 2 would end up clear.
        tick(list, 2);
        tick(list, 0);
        for (int row = 1; row < 4; ++row)
            QCOMPARE(list->item(row)->checkState(), Qt::Checked);
        // The second click clears the box, and all the rows follow it again, including the one
        // ticked by hand.
        tick(list, 0);
        for (int row = 1; row < 4; ++row)
            QCOMPARE(list->item(row)->checkState(), Qt::Unchecked);
        // From the keyboard only the box itself changes.
        list->setCurrentRow(0);
        // Space toggles the current item, which is row 0. Only a mouse click on that box passes
        // its state on to the other rows.
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(list->item(0)->checkState(), Qt::Checked);
        QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
        // The ticked Select All box adds nothing to the answer by itself; only ticked value rows
        // count.
        QVERIFY(picker.get_selected_values().isEmpty());
    }

    void screenshots() {
        for (const bool dark : {false, true}) {
            // Set before the dialogs are made, so that they are built and drawn under this scheme.
            qvn_test::SchemeScope scheme(dark);
            auto d = make(QStringLiteral("City"), Cell::from_text("Paris"));
            // The sample has a number, a quoted date, column references and joining words, so the
            // pictures show how the highlighter treats each of them.
            FilterDialogProbe::ui(*d)->filterTextEdit->setPlainText(
                QStringLiteral("col[Age] >= 30 and\ncol[When] < '2021-03-05 14:30:00' or"));
            d->show();
            QVERIFY(QTest::qWaitForWindowExposed(d.get()));
            QVERIFY(qvn_test::screenshot(d.get(), QStringLiteral("filter_dialog_") +
                                                      (dark ? "dark" : "light")));
            // A second dialog on a date column, because the first one shows the line edit where
            // this one shows the date editor. The two names and two schemes give four separate
            // pictures.
            auto w =
                make(QStringLiteral("When"), Cell::from_datetime_ns(ns_of("2021-03-05 14:30:00")));
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            QVERIFY(qvn_test::screenshot(w.get(), QStringLiteral("filter_dialog_date_") +
                                                      (dark ? "dark" : "light")));
        }
    }
};

// The test class is defined in a .cpp file, so its generated meta-object code has to be included
// here, after the class, for the slots to be found and the program to link.
QVN_TEST_MAIN(TestDialogsFilter)
#include "test_dialogs_filter.moc"
