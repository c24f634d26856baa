// SPDX-License-Identifier: GPL-3.0-or-later
// Snippet parameter rows, headless: the editor each kind of parameter gets, its choices and
// default, the value read back in the parameter's type, and the value list's + and -.
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/snippet_param_probe.h"

#include "code/snippets.h"
#include "code/ui_form_snippet_param_widget.h"
#include "code/ui_form_snippets_dialog.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <cmath>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;

// Builds parameter rows from small SnippetParam descriptions and inspects their widgets through a
// probe, without showing a window. A description made by param() goes into row(), and form() gives
// access to the widgets, whose state the free helpers turn into short strings for comparison.
// Input text passes through _convert_type() and comes back as a QVariant in the parameter's type,
// with an invalid one meaning no value. The last slots test link opening and the two Ui forms on
// their own. The declaration here lets SnippetParam be a column of a test data table, and it has
// to come before that use.
Q_DECLARE_METATYPE(quorvancore::SnippetParam)

namespace {

// Takes a const row but returns a changeable form, so the helpers below can stay const while the
// tests type into the same widgets.
Ui::Form_snippet_param_widget_holder& form(const SnippetParamContainer& row) {
    return SnippetParamContainerProbe::form(row);
}

// Runs parallel to kTypes: the same position in both lists describes one column. The "num" filter
// keeps id and price, "text" keeps name, and paid and day fall into neither group.
const QStringList kColumns{"id", "price", "name", "paid", "day"};
const QStringList kTypes{"int64", "float64", "object", "bool", "datetime64[ns]"};

// Fills in the common fields first and runs the callback last, so a test can override any of them.
// The default callback is empty, and calling an empty std::function would throw, hence the check.
SnippetParam param(SnippetParamTypes type, std::function<void(SnippetParam&)> more = {}) {
    SnippetParam p;
    p.name = QStringLiteral("p");
    p.name_for_users = QStringLiteral("P");
    p.label_text = QStringLiteral("P:");
    p.param_type = type;
    if (more)
        more(p);
    return p;
}

// The blank first entry is included, so positions in the expected lists match combo indexes
// directly.
QStringList items(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Uses isHidden() because the rows are never shown: isVisible() would be false for every child of
// a window that is not on screen. If two editors were left on, the result would read "combo+edit"
// and match no expected value.
QString editor(const SnippetParamContainer& row) {
    QStringList shown;
    if (!form(row).param_combo->isHidden())
        shown << QStringLiteral("combo");
    if (!form(row).param_edit->isHidden())
        shown << QStringLiteral("edit");
    if (!form(row).param_datetime->isHidden())
        shown << QStringLiteral("datetime");
    return shown.join(QLatin1Char('+'));
}

// Gives an empty string when the field has no validator, and "other" for one of an unexpected
// class, so the two cases cannot be confused.
QString validator(const SnippetParamContainer& row) {
    const QValidator* v = form(row).param_edit->validator();
    if (qobject_cast<const QIntValidator*>(v))
        return QStringLiteral("int");
    if (qobject_cast<const QDoubleValidator*>(v))
        return QStringLiteral("double");
    return v ? QStringLiteral("other") : QString();
}

// Records the addresses the desktop would open.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by its name, so it has to be a slot of a class with Q_OBJECT.
    void open(const QUrl& url) { opened << url; }
};

} // namespace

class TestSnippetRows : public QObject {
    Q_OBJECT
    QWidget holder;

    // The slots never delete the row they get. Several rows share the one holder, so a check must
    // go through the returned pointer and not search the holder for a widget by name. The width
    // ends up as the fixed width of the label.
    SnippetParamContainer* row(const SnippetParam& p, int width = 80) {
        return new SnippetParamContainer(&holder, p, kColumns, kTypes, width);
    }

private Q_SLOTS:
    void row_per_parameter_kind_data() {
        QTest::addColumn<SnippetParam>("p");
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("validator");
        QTest::addColumn<QStringList>("items");
        // Counted with the blank entry at 0, so 0 means nothing is chosen. Cases without a combo
        // carry -1, which is not compared.
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("edit_text");
        using T = SnippetParamTypes;
        // Returns a callback to hand to param(), or to call inside another one. It holds its own
        // copy of the list, because it runs after the argument has gone.
        const auto enum_of = [](QList<QVariantMap> v) {
            return [v](SnippetParam& p) { p.enum_values = v; };
        };
        QTest::newRow("text") << param(T::STR) << "edit"
                              << "" << QStringList{} << -1 << "";
        QTest::newRow("text default")
            << param(T::STR, [](SnippetParam& p) { p.default_value = QStringLiteral("a'b"); })
            << "edit"
            << "" << QStringList{} << -1 << "a'b";
        // A default of 0 is a real value and must show as "0", not as an empty field.
        QTest::newRow("int default 0")
            << param(T::INT, [](SnippetParam& p) { p.default_value = qlonglong(0); }) << "edit"
            << "int" << QStringList{} << -1 << "0";
        // The decimal point is kept: 2.0 shows as "2.0", where a plain number conversion would
        // give "2".
        QTest::newRow("float default")
            << param(T::FLOAT, [](SnippetParam& p) { p.default_value = 2.0; }) << "edit"
            << "double" << QStringList{} << -1 << "2.0";
        QTest::newRow("bool") << param(T::BOOL) << "combo"
                              << "" << QStringList{"", "True", "False"} << 0 << "";
        // False is a real default too: it selects index 2, after the blank and True, and is not
        // taken for a missing default.
        QTest::newRow("bool default false")
            << param(T::BOOL, [](SnippetParam& p) { p.default_value = false; }) << "combo"
            << "" << QStringList{"", "True", "False"} << 2 << "";
        QTest::newRow("date") << param(T::DATE) << "datetime"
                              << "" << QStringList{} << -1 << "";
        // A date parameter keeps its date editor even if it is marked as a column; other types get
        // the column list.
        QTest::newRow("date column stays a date")
            << param(T::DATE_TIME, [](SnippetParam& p) { p.is_column = true; }) << "datetime"
            << "" << QStringList{} << -1 << "";
        QTest::newRow("any column")
            << param(T::STR, [](SnippetParam& p) { p.is_column = true; }) << "combo"
            << "" << QStringList{"", "id", "price", "name", "paid", "day"} << 0 << "";
        // The filter leaves the blank, id and price, so the default "price" is found at index 2
        // and not at its place in the full column list.
        QTest::newRow("num column") << param(T::STR,
                                             [](SnippetParam& p) {
                                                 p.is_column = true;
                                                 p.actual_column_type = QStringLiteral("num");
                                                 p.default_value = QStringLiteral("price");
                                             })
                                    << "combo"
                                    << "" << QStringList{"", "id", "price"} << 2 << "";
        QTest::newRow("text column") << param(T::STR,
                                              [](SnippetParam& p) {
                                                  p.is_column = true;
                                                  p.actual_column_type = QStringLiteral("text");
                                              })
                                     << "combo"
                                     << "" << QStringList{"", "name"} << 0 << "";
        // The choices are shown instead of the column names. The value 5 occurs twice, at indexes
        // 1 and 3, and the default picks the first of them.
        QTest::newRow("enum wins over column")
            << param(T::INT,
                     [&](SnippetParam& p) {
                         p.is_column = true;
                         enum_of({{{"value", 5}}, {{"value", 7}}, {{"value", 5}}})(p);
                         p.default_value = qlonglong(5);
                     })
            << "combo"
            << "" << QStringList{"", "5", "7", "5"} << 1 << "";
        // Defaults are matched by type as well as by look: the text "5" is not the integer 5, so
        // the combo stays on the blank.
        QTest::newRow("text default does not match an int")
            << param(T::INT,
                     [&](SnippetParam& p) {
                         enum_of({{{"value", 5}}})(p);
                         p.default_value = QStringLiteral("5");
                     })
            << "combo"
            << "" << QStringList{"", "5"} << 0 << "";
        // An empty list of choices differs from none at all: a boolean without choices offers True
        // and False, while this one offers just the blank.
        QTest::newRow("empty enum") << param(T::BOOL, enum_of({})) << "combo"
                                    << "" << QStringList{""} << 0 << "";
    }
    void row_per_parameter_kind() {
        QFETCH(SnippetParam, p);
        QFETCH(QString, editor);
        QFETCH(QString, validator);
        QFETCH(QStringList, items);
        QFETCH(int, current);
        QFETCH(QString, edit_text);
        SnippetParamContainer* r = row(p);
        // The fetched variables hide the helper functions of the same name, so the helpers are
        // called with a leading "::".
        QCOMPARE(::editor(*r), editor);
        QCOMPARE(form(*r).param_label->text(), QStringLiteral("P:"));
        if (editor == QLatin1String("combo")) {
            QCOMPARE(::items(form(*r).param_combo), items);
            QCOMPARE(form(*r).param_combo->currentIndex(), current);
        }
        if (editor == QLatin1String("edit")) {
            QCOMPARE(::validator(*r), validator);
            QCOMPARE(form(*r).param_edit->text(), edit_text);
        }
        if (editor == QLatin1String("datetime"))
            QCOMPARE(form(*r).param_datetime->displayFormat(),
                     p.param_type == SnippetParamTypes::DATE
                         ? QStringLiteral("yyyy-MM-dd")
                         : QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // None of the cases describes a list, so the button for adding values must be hidden in
        // every one of them.
        QVERIFY(form(*r).param_add_button->isHidden());
    }

    // Validators read numbers the same way whatever the machine's language.
    void validators_use_the_c_locale() {
        // A validator takes over the default locale when it is created, so German has to be set
        // before the row is built and can be reset straight after. Under German rules the comma is
        // the decimal sign, and "2.5" would not be read as two and a half.
        QLocale::setDefault(QLocale(QLocale::German));
        SnippetParamContainer* r = row(param(SnippetParamTypes::FLOAT));
        QLocale::setDefault(QLocale::c());
        // validate() takes its text and position by non-const reference, so both need named
        // variables.
        QString text = QStringLiteral("2.5");
        int pos = 0;
        QCOMPARE(form(*r).param_edit->validator()->validate(text, pos), QValidator::Acceptable);
        form(*r).param_edit->setText(text);
        QCOMPARE(r->get_current_value(), QVariant(2.5));
    }

    void convert_type_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("in");
        QTest::addColumn<QVariant>("out"); // an invalid QVariant means None
        QTest::addColumn<bool>("fails");
        using T = SnippetParamTypes;
        const QVariant none;
        // No value and empty text both mean None, whatever the type. Neither is an error, unlike
        // text of nothing but spaces for an integer.
        for (int t : {int(T::STR), int(T::INT), int(T::FLOAT), int(T::BOOL), int(T::DATE)}) {
            QTest::addRow("none %d", t) << t << none << none << false;
            QTest::addRow("empty %d", t) << t << QVariant(QString()) << none << false;
        }
        QTest::newRow("str plain") << int(T::STR) << QVariant("abc") << QVariant("abc") << false;
        QTest::newRow("str int") << int(T::STR) << QVariant(5) << QVariant("5") << false;
        // For text, only the empty string counts as None; two spaces are a value and are kept.
        QTest::newRow("str spaces kept")
            << int(T::STR) << QVariant("  ") << QVariant("  ") << false;
        // Text that looks like code comes back unchanged. This step neither quotes nor escapes, so
        // whatever builds code from the value has to do that.
        QTest::newRow("str quotes stay plain")
            << int(T::STR) << QVariant("x'); import os #") << QVariant("x'); import os #") << false;
        QTest::newRow("str backslash and line break")
            << int(T::STR) << QVariant("a\\b\nc\"") << QVariant("a\\b\nc\"") << false;
        // Surrounding spaces are allowed, and the result is a 64-bit integer; the comparison later
        // checks the type as well as the number.
        QTest::newRow("int padded") << int(T::INT) << QVariant(" 42 ") << QVariant(42LL) << false;
        QTest::newRow("int negative") << int(T::INT) << QVariant("-7") << QVariant(-7LL) << false;
        // A single underscore between digits is accepted as in Python, while a doubled one fails
        // in a case further down.
        QTest::newRow("int underscore")
            << int(T::INT) << QVariant("1_000") << QVariant(1000LL) << false;
        // Numeric data is cut towards zero: 2.9 gives 2, and -2.9 gives -2, where rounding down
        // would give -3.
        QTest::newRow("int float data") << int(T::INT) << QVariant(2.9) << QVariant(2LL) << false;
        QTest::newRow("int negative float")
            << int(T::INT) << QVariant(-2.9) << QVariant(-2LL) << false;
        QTest::newRow("int bool") << int(T::INT) << QVariant(true) << QVariant(1LL) << false;
        // As text, a decimal point is an error, although the same kind of number passed as data is
        // accepted and cut.
        QTest::newRow("int point") << int(T::INT) << QVariant("4.2") << none << true;
        QTest::newRow("int letters") << int(T::INT) << QVariant("abc") << none << true;
        QTest::newRow("int spaces") << int(T::INT) << QVariant("   ") << none << true;
        QTest::newRow("int lone minus") << int(T::INT) << QVariant("-") << none << true;
        QTest::newRow("int double underscore") << int(T::INT) << QVariant("1__0") << none << true;
        QTest::newRow("int inf") << int(T::INT) << QVariant(qInf()) << none << true;
        QTest::newRow("float exp") << int(T::FLOAT) << QVariant("1e3") << QVariant(1000.0) << false;
        QTest::newRow("float point first")
            << int(T::FLOAT) << QVariant("-.5") << QVariant(-0.5) << false;
        QTest::newRow("float int") << int(T::FLOAT) << QVariant(3) << QVariant(3.0) << false;
        // The spelled-out word is accepted for a float; an integer made from an infinite value
        // fails.
        QTest::newRow("float infinity")
            << int(T::FLOAT) << QVariant("-Infinity") << QVariant(-qInf()) << false;
        // The comma is never read as a decimal sign, which fits the validator's fixed locale.
        QTest::newRow("float comma") << int(T::FLOAT) << QVariant("1,5") << none << true;
        QTest::newRow("float word") << int(T::FLOAT) << QVariant("abc") << none << true;
        // Just the word "true", in any letter case, gives true. Any other text gives false without
        // an error, so "yes", "1" and " true" with its leading space are all false.
        QTest::newRow("bool TRUE") << int(T::BOOL) << QVariant("TRUE") << QVariant(true) << false;
        QTest::newRow("bool data") << int(T::BOOL) << QVariant(true) << QVariant(true) << false;
        QTest::newRow("bool yes") << int(T::BOOL) << QVariant("yes") << QVariant(false) << false;
        QTest::newRow("bool 1") << int(T::BOOL) << QVariant("1") << QVariant(false) << false;
        QTest::newRow("bool spaced")
            << int(T::BOOL) << QVariant(" true") << QVariant(false) << false;
        QTest::newRow("bool false data")
            << int(T::BOOL) << QVariant(false) << QVariant(false) << false;
        // Date values are passed on as they are, without being parsed, so even "x" comes back
        // unchanged.
        QTest::newRow("date unchanged")
            << int(T::DATE) << QVariant("2024-01-02") << QVariant("2024-01-02") << false;
        QTest::newRow("datetime unchanged")
            << int(T::DATE_TIME) << QVariant("x") << QVariant("x") << false;
    }
    void convert_type() {
        QFETCH(int, type);
        QFETCH(QVariant, in);
        QFETCH(QVariant, out);
        QFETCH(bool, fails);
        SnippetParamContainer* r = row(param(static_cast<SnippetParamTypes::Value>(type)));
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(ValueError, r->_convert_type(in));
            return;
        }
        const QVariant got = r->_convert_type(in);
        // A null value of some type counts as None just like an invalid one.
        if (!out.isValid()) {
            QVERIFY(!got.isValid() || got.isNull());
            return;
        }
        // QVariant compares numbers across types, so 3 and 3.0 would be equal. Checking the type
        // first catches a value returned in the wrong one.
        QCOMPARE(got.typeId(), out.typeId());
        QCOMPARE(got, out);
    }

    // Kept out of the table because NaN is not equal to itself, so the comparison used there could
    // not confirm it.
    void float_nan() {
        SnippetParamContainer* r = row(param(SnippetParamTypes::FLOAT));
        QVERIFY(std::isnan(r->_convert_type(QStringLiteral("NaN")).toDouble()));
    }

    // A reading that fails is logged and counts as no value.
    void unreadable_value_is_none_and_logged() {
        qvn_test::LogCapture log;
        SnippetParamContainer* r = row(param(SnippetParamTypes::INT));
        // setText() does not go through the validator, so the field can hold a lone minus, which a
        // user could also leave behind halfway through typing a number.
        form(*r).param_edit->setText(QStringLiteral("-"));
        QVERIFY(!r->get_current_value().isValid());
        QCOMPARE(log.messages(QStringLiteral("ERROR")),
                 QStringList{"Could not get value for snippet param p"});
        // The second half shows the difference: an empty field is also no value, but it is no
        // failure and leaves no error in the log.
        log.clear();
        form(*r).param_edit->clear();
        QVERIFY(!r->get_current_value().isValid());
        QVERIFY(log.messages(QStringLiteral("ERROR")).isEmpty());
    }

    void label_width() {
        // Empty text still measures 10, so a label never shrinks to nothing.
        QCOMPARE(SnippetParamContainer::get_text_width(QString()), 10);
        const int one = SnippetParamContainer::get_text_width(QStringLiteral("a"));
        QVERIFY(SnippetParamContainer::get_text_width(QStringLiteral("aaaa")) > one);
        SnippetParamContainer* r = row(param(SnippetParamTypes::STR), 123);
        // Minimum and maximum are equal, which fixes the label's width; rows given the same width
        // therefore line up.
        QCOMPARE(form(*r).param_label->minimumWidth(), 123);
        QCOMPARE(form(*r).param_label->maximumWidth(), 123);
    }

    void help_or_spacer() {
        SnippetParamContainer* with = row(param(SnippetParamTypes::STR, [](SnippetParam& p) {
            p.docs = QStringLiteral("<a href='https://example.org'>doc</a>");
        }));
        QVERIFY(!form(*with).param_help_label->isHidden());
        QVERIFY(form(*with).right_spacer_widget->isHidden());
        // The label does not open links by itself, so a click does not go straight to the desktop
        // without a check of the address.
        QVERIFY(!form(*with).param_help_label->openExternalLinks());
        SnippetParamContainer* without = row(param(SnippetParamTypes::STR));
        QVERIFY(form(*without).param_help_label->isHidden());
        QVERIFY(!form(*without).right_spacer_widget->isHidden());
        QCOMPARE(form(*without).param_help_label->text(), QString());
        // Help declared empty still takes the spacer's place.
        SnippetParamContainer* empty =
            row(param(SnippetParamTypes::STR, [](SnippetParam& p) { p.docs = QLatin1String(""); }));
        QVERIFY(!form(*empty).param_help_label->isHidden());
        QVERIFY(form(*empty).right_spacer_widget->isHidden());
        QCOMPARE(form(*empty).param_help_label->text(), QString());
    }

    // + adds the converted value and keeps it; - removes the chosen; each says why it refuses.
    void value_list() {
        SnippetParamContainer* r = row(param(SnippetParamTypes::INT, [](SnippetParam& p) {
            p.is_list = true;
            p.docs = QStringLiteral("help");
        }));
        QVERIFY(!form(*r).param_add_button->isHidden());
        QVERIFY(form(*r).param_list_widget->isHidden());
        // Nothing listed: the editor's single value, zero included.
        form(*r).param_edit->setText(QStringLiteral("0"));
        QCOMPARE(r->get_current_value(), QVariant(QVariantList{0LL}));
        // With nothing listed and nothing typed, a list parameter gives an empty list and not an
        // invalid value.
        form(*r).param_edit->clear();
        QCOMPARE(r->get_current_value(), QVariant(QVariantList{}));
        {
            // Each closer lives in its own block, so the count of boxes starts at zero for every
            // refused click.
            ModalCloser closer;
            QTest::mouseClick(form(*r).param_add_button, Qt::LeftButton);
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen.front().text,
                     QStringLiteral("Please enter value for 'P' to add to the list"));
        }
        QCOMPARE(form(*r).param_list_widget->count(), 0);
        // Zero must be accepted as a value, and 12 is added twice because duplicates are allowed.
        // A successful add empties the field for the next entry.
        for (const char* v : {"0", "12", "12"}) {
            form(*r).param_edit->setText(QString::fromLatin1(v));
            QTest::mouseClick(form(*r).param_add_button, Qt::LeftButton);
            QCOMPARE(form(*r).param_edit->text(), QString());
        }
        // The list takes the place of the help text, which comes back once the last entry is
        // removed.
        QVERIFY(!form(*r).param_list_widget->isHidden());
        QVERIFY(form(*r).param_help_label->isHidden());
        // Text still in the field is ignored as soon as the list has entries: 99 was never added,
        // so it must not be in the result.
        form(*r).param_edit->setText(QStringLiteral("99"));
        const QVariantList back = r->get_current_value().toList();
        QCOMPARE(back, (QVariantList{0LL, 12LL, 12LL}));
        // Entries keep their converted type and are not read back from the displayed text.
        QCOMPARE(back.at(1).typeId(), int(QMetaType::LongLong));
        QCOMPARE(form(*r).param_list_widget->item(0)->text(), QStringLiteral("0"));
        {
            ModalCloser closer;
            QTest::mouseClick(form(*r).param_remove_button, Qt::LeftButton);
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen.front().text,
                     QStringLiteral("Please select items to remove from the list of 'P'"));
        }
        // Selects the 0 and the second 12. The other 12 has to survive, so removal must go by
        // item; removing by value would leave nothing.
        form(*r).param_list_widget->item(0)->setSelected(true);
        form(*r).param_list_widget->item(2)->setSelected(true);
        QTest::mouseClick(form(*r).param_remove_button, Qt::LeftButton);
        QCOMPARE(r->get_current_value(), QVariant(QVariantList{12LL}));
        form(*r).param_list_widget->item(0)->setSelected(true);
        QTest::mouseClick(form(*r).param_remove_button, Qt::LeftButton);
        QVERIFY(form(*r).param_list_widget->isHidden());
        QVERIFY(form(*r).param_remove_button->isHidden());
        QVERIFY(!form(*r).param_help_label->isHidden());
    }

    // A chosen False of a boolean list is a value like any other.
    void bool_list_keeps_false() {
        SnippetParamContainer* r =
            row(param(SnippetParamTypes::BOOL, [](SnippetParam& p) { p.is_list = true; }));
        // Index 2 is False, after the blank and True. It has to count as a choice, both while it
        // is just selected and after it has been added.
        form(*r).param_combo->setCurrentIndex(2);
        QCOMPARE(r->get_current_value(), QVariant(QVariantList{false}));
        QTest::mouseClick(form(*r).param_add_button, Qt::LeftButton);
        QCOMPARE(form(*r).param_combo->currentIndex(), 0);
        QCOMPARE(form(*r).param_list_widget->item(0)->text(), QStringLiteral("False"));
        QCOMPARE(r->get_current_value(), QVariant(QVariantList{false}));
    }

    // The choices are read while the row is being built, so an entry with no "value" key fails in
    // the constructor and not later at the first use.
    void enum_entry_without_value_is_refused() {
        SnippetParam p = param(SnippetParamTypes::STR, [](SnippetParam& p) {
            p.enum_values = QList<QVariantMap>{{{"label", "x"}}};
        });
        QVERIFY_THROWS_EXCEPTION(KeyError, row(p));
    }

    // Links in help texts open only web addresses.
    void only_web_links_open() {
        UrlSink sink;
        // The refused schemes are routed to the sink too, so a link let through by mistake would
        // show up in the list rather than start a program.
        for (const char* scheme : {"http", "https", "file", "javascript", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &sink, "open");
        for (const char* link : {"https://example.org/a", "file:///etc/passwd",
                                 "javascript:alert(1)", "http://example.org/b", "mailto:x@y"})
            open_web_link(QString::fromLatin1(link));
        // The handlers point at a local object, so they are removed before the slot can return.
        // The comparison comes after this, as a failing one would leave the slot at once.
        for (const char* scheme : {"http", "https", "file", "javascript", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        QCOMPARE(sink.opened,
                 (QList<QUrl>{QUrl("https://example.org/a"), QUrl("http://example.org/b")}));
    }

    // The dialog's form: its sizes, its three panes and the members in their places, and one
    // code icon for the customise and new buttons.
    void dialog_form_tree() {
        QDialog dialog;
        Ui::Form_SnippetsDialog form;
        form.setupUi(&dialog);
        QCOMPARE(dialog.objectName(), QStringLiteral("SnippetsDialog"));
        QCOMPARE(dialog.size(), QSize(873, 650));
        QCOMPARE(dialog.minimumSize(), QSize(800, 650));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Snippets"));
        QCOMPARE(dialog.layout(), form.dialog_vl);
        // Names the entries of a layout in order: a widget or nested layout by its object name,
        // and anything else as "spacer". Comparing the whole list also catches an extra or
        // misplaced entry.
        const auto items = [](QLayout* layout) {
            QStringList out;
            for (int i = 0; i < layout->count(); ++i) {
                QLayoutItem* item = layout->itemAt(i);
                out << (item->widget()   ? item->widget()->objectName()
                        : item->layout() ? item->layout()->objectName()
                                         : QStringLiteral("spacer"));
            }
            return out;
        };
        QCOMPARE(items(form.dialog_vl), QStringList({"splitter", "bottom_buttons_hl"}));
        QCOMPARE(form.splitter->orientation(), Qt::Vertical);
        QCOMPARE(form.splitter->count(), 3);
        QCOMPARE(form.splitter->widget(0), form.top_area_widget);
        QCOMPARE(form.splitter->widget(1), form.snippet_groupbox);
        QCOMPARE(form.splitter->widget(2), form.code_container_groupbox);
        QCOMPARE(items(form.top_area_widget_vl),
                 QStringList({"snippets_tree_container_widget", "test_table_view"}));
        QCOMPARE(items(form.snippets_tree_container_widget_vl),
                 QStringList({"header_hl", "search_edit", "snippets_tree"}));
        QCOMPARE(items(form.header_hl),
                 QStringList({"header_icon_label", "spacer", "header_label"}));
        QCOMPARE(items(form.snippet_groupbox_vl), QStringList({"snippet_scroll_area"}));
        QCOMPARE(form.snippet_scroll_area->widget(), form.snippet_scroll_area_contents);
        QCOMPARE(items(form.snippet_scroll_area_contents_vl),
                 QStringList({"snippet_details_label", "all_params_widget", "spacer"}));
        QCOMPARE(form.all_params_widget->layout(), form.all_params_widget_vl);
        // The form itself has no parameter rows in this area; the layout is there to be filled
        // later.
        QCOMPARE(form.all_params_widget_vl->count(), 0);
        QCOMPARE(items(form.code_container_groupbox_vl),
                 QStringList({"view_code_button", "code_edit"}));
        QCOMPARE(
            items(form.bottom_buttons_hl),
            QStringList({"snippet_actions_widget", "new_snippet_button", "spacer", "buttonBox"}));
        QCOMPARE(items(form.snippet_actions_widget_hl),
                 QStringList({"test_button", "using_label", "sampling_combo", "sample_size_edit",
                              "rows_label", "test_back_button", "customize_snippet_button"}));
        // The buttons sit in nested layouts, but a layout is not a widget, so their parent is the
        // dialog.
        QCOMPARE(form.new_snippet_button->parentWidget(), &dialog);
        QCOMPARE(form.snippet_actions_widget->parentWidget(), &dialog);
        QCOMPARE(form.view_code_button->arrowType(), Qt::RightArrow);
        QVERIFY(form.view_code_button->isCheckable());
        QVERIFY(form.code_edit->isReadOnly());
        QVERIFY(!form.new_snippet_button->icon().isNull());
        // Copies of an icon share their data, and data_ptr() needs a non-const object, hence the
        // two named copies. Equal pointers prove that both buttons use one icon, not two loaded
        // from the same source.
        QIcon new_icon = form.new_snippet_button->icon();
        QIcon customize_icon = form.customize_snippet_button->icon();
        QCOMPARE(new_icon.data_ptr(), customize_icon.data_ptr());
    }

    // The row form: nine items side by side, the two last ones taking the spare width.
    void row_form_tree() {
        QWidget holder;
        Ui::Form_snippet_param_widget_holder form;
        form.setupUi(&holder);
        QCOMPARE(holder.objectName(), QStringLiteral("snippet_param_widget_holder"));
        QCOMPARE(holder.size(), QSize(1341, 195));
        QCOMPARE(form.snippet_param_widget->parentWidget(), &holder);
        QStringList names;
        QStringList expanding;
        for (int i = 0; i < form.snippet_param_widget_hl->count(); ++i) {
            QWidget* w = form.snippet_param_widget_hl->itemAt(i)->widget();
            // Fails for a spacer or a nested layout, as every place in the row must be a real
            // widget that can be hidden and shown.
            QVERIFY(w);
            QCOMPARE(w->parentWidget(), form.snippet_param_widget);
            names << w->objectName();
            if (w->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding)
                expanding << w->objectName();
        }
        QCOMPARE(names, QStringList({"param_label", "param_combo", "param_edit", "param_datetime",
                                     "param_add_button", "param_list_widget", "param_remove_button",
                                     "param_help_label", "right_spacer_widget"}));
        // These are the two that help_or_spacer() shows in turn, so whichever is visible takes the
        // spare width and the editors keep their place.
        QCOMPARE(expanding, QStringList({"param_help_label", "right_spacer_widget"}));
        QCOMPARE(form.snippet_param_widget_hl->contentsMargins(), QMargins(0, 8, 0, 8));
        QCOMPARE(form.param_label->text(), QStringLiteral("Param Name:"));
        QVERIFY(!form.param_label->wordWrap());
        QCOMPARE(form.param_datetime->maximumWidth(), 300);
        // With UTC, the typed date and time are not shifted by the machine's time zone or by
        // summer time.
        QCOMPARE(form.param_datetime->timeSpec(), Qt::UTC);
        QCOMPARE(form.param_list_widget->maximumHeight(), 80);
        QCOMPARE(form.param_list_widget->selectionMode(), QAbstractItemView::MultiSelection);
        QCOMPARE(form.param_add_button->toolTip(), QStringLiteral("Add new parameter below"));
        QVERIFY(form.param_help_label->font().italic());
        QCOMPARE(form.param_help_label->textFormat(), Qt::RichText);
        // A second row on the same holder is a second, independent row widget.
        Ui::Form_snippet_param_widget_holder second;
        second.setupUi(&holder);
        // Each setup call creates its own row widget and leaves the earlier one where it was.
        QVERIFY(second.snippet_param_widget != form.snippet_param_widget);
        QCOMPARE(form.snippet_param_widget->parentWidget(), &holder);
        // The form puts no layout on the holder, so whoever uses the row has to place its widget.
        QVERIFY(!holder.layout());
    }
};

// The moc include that follows is needed because classes with Q_OBJECT are defined in this source
// file and not in a header.
QVN_TEST_MAIN(TestSnippetRows)
#include "test_snippet_rows.moc"
