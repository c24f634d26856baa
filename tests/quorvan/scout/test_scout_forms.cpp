// SPDX-License-Identifier: GPL-3.0-or-later
// The side widgets' forms and the boxes built on them: the object names other classes reach, the
// sizes and stretching of the forms, the OK/Cancel box's text and signals, and the selected-key
// box as its manager shows it.
#include "support/qvn_test_gui.h"
#include "support/scout_form_probe.h"

#include "cloud/cloud_fleet_mgr.h"

#include "scout/sample_options.h"
#include "scout/scout_common.h"
#include "scout/scout_conn_dialogs.h"
#include "scout/scout_conn_tree.h"
#include "scout/scout_def.h"
#include "scout/scout_sample_options.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/sampling.h"

#include "scout/ui_form_scout_action_buttons_widget.h"
#include "scout/ui_form_scout_conn_tree_widget.h"
#include "scout/ui_form_scout_panel.h"
#include "scout/ui_form_scout_relational_conn_dialog.h"
#include "scout/ui_form_scout_relational_nav.h"
#include "scout/ui_form_scout_relational_save_nav.h"
#include "scout/ui_form_scout_selected_key_widget.h"
#include "scout/ui_form_scout_tree_view_nav.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

using namespace quorvan::scout;
using quorvan::SampleOptionsWidget;

namespace {

// An empty `ok_text` leaves `ok_button_text` at its default, so the button's word then comes from
// the code under test: the "load" row passes nothing and expects "Load". The task is shared and
// const, so two managers can hold the same one.
Explore2TaskPtr task_of(Explore2Mode mode, const QString& ok_text = QString()) {
    Explore2TaskOptions options;
    if (!ok_text.isEmpty())
        options.ok_button_text = ok_text;
    return std::make_shared<const Explore2Task>(mode, options);
}

// Sets a form up on a widget; with `then`, runs it on the built widget and translates the form
// again, so a test can see what a later translation would overwrite.
template <typename Form, typename Widget>
void set_up(Widget* widget, const std::function<void(QWidget*)>& then) {
    // The form object is a local and is gone when this returns. The children it made belong to
    // `widget` through Qt's parent links, so they live on, and the tests reach them by object name
    // rather than through `ui`.
    Form ui;
    ui.setupUi(widget);
    // An empty `std::function` tests false, so a plain build skips the second translation as well
    // as the callback. The order matters: `then` has to write its changes before `retranslateUi`
    // runs, or there would be nothing for the translation to overwrite.
    if (then) {
        then(widget);
        ui.retranslateUi(widget);
    }
}

// A bare widget with one of the forms set up on it, named as the tests' rows name it.
std::unique_ptr<QWidget> bare_form(const QString& form,
                                   const std::function<void(QWidget*)>& then = {}) {
    // The dialog's form builds on a dialog; the others on any widget.
    std::unique_ptr<QWidget> widget = form == QLatin1String("relational dialog")
                                          ? std::make_unique<QDialog>()
                                          : std::make_unique<QWidget>();
    // A borrowed pointer for the set-up calls; `widget` keeps ownership until it is returned. The
    // cast to `QDialog` in the "relational dialog" branch below holds only because the same name
    // chose a `QDialog` above, so the two conditions must change together. An unknown name gives
    // null, and the widget already made is destroyed.
    QWidget* w = widget.get();
    if (form == QLatin1String("action buttons"))
        set_up<Ui::Form_scout_action_buttons_widget>(w, then);
    else if (form == QLatin1String("selected key"))
        set_up<Ui::Form_scout_selected_key_widget>(w, then);
    else if (form == QLatin1String("connection tree"))
        set_up<Ui::Form_scout_conn_tree_widget>(w, then);
    else if (form == QLatin1String("panel"))
        set_up<Ui::Form_scout_panel>(w, then);
    else if (form == QLatin1String("sql"))
        set_up<Ui::Form_scout_relational_nav_widget>(w, then);
    else if (form == QLatin1String("write target"))
        set_up<Ui::Form_scout_relational_save_nav_widget>(w, then);
    else if (form == QLatin1String("tree container"))
        set_up<Ui::Form_scout_tree_view_nav_widget>(w, then);
    else if (form == QLatin1String("relational dialog"))
        set_up<Ui::Form_scout_relational_conn_dialog_base>(static_cast<QDialog*>(w), then);
    else
        return nullptr;
    return widget;
}

// The cell of a grid item, as "row,column".
QString cell_of(QGridLayout* grid, int item) {
    // `item` is an index into the layout, not a cell. The spans have to be fetched because
    // `getItemPosition` fills all four values, but they are left out of the result, so an item at
    // row 3, column 1 reads "3,1" whether it covers one cell or several.
    int row = 0, column = 0, row_span = 0, column_span = 0;
    grid->getItemPosition(item, &row, &column, &row_span, &column_span);
    return QStringLiteral("%1,%2").arg(row).arg(column);
}

} // namespace

// Qt Test runs the private slots as tests and pairs each one with the slot of the same name plus
// `_data`, which fills its rows; renaming one without the other breaks the pair. Each run builds
// its own widgets, so rows don't affect each other through them. What the tests do share is `win_`
// and the worker manager singleton made on it.
class TestScoutForms : public QObject {
    Q_OBJECT

    // The connection dialogs read the worker manager for their regions.
    QMainWindow win_;

private slots:
    // Qt Test calls this once, before the first test. The lookup keeps an already existing manager
    // from being created a second time.
    void initTestCase() {
        if (!quorvan::CloudAppManagerFactory::find_singleton())
            quorvan::CloudAppManagerFactory::create_singleton(&win_);
    }
    // The columns are filled by position with `<<`, so each row must give its values in the order
    // declared here, and the types must match those named in the `QFETCH` lines of the test.
    void the_forms_keep_their_names_and_sizes_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("child");
        QTest::addColumn<QString>("child_class");
        QTest::newRow("action buttons")
            << "action buttons"
            << "scout_action_buttons_widget" << QSize(176, 44) << "button_box"
            << "QDialogButtonBox";
        QTest::newRow("selected key")
            << "selected key"
            << "scout_selected_key_widget" << QSize(345, 45) << "selected_key_line_edit"
            << "QLineEdit";
        QTest::newRow("connection tree")
            << "connection tree"
            << "scout_conn_tree_widget" << QSize(265, 461) << "verticalLayout"
            << "QVBoxLayout";
        // Builds the row's tag from the form and the child, such as "panel: main_splitter".
        // Several rows test the same form, and a tag made of the form alone would not tell which
        // child failed.
        const auto row = [](const char* form, const char* top, QSize size, const char* child,
                            const char* cls) {
            QTest::addRow("%s: %s", form, child) << form << top << size << child << cls;
        };
        // The top widget's name and size are the same for each child of a form, so they are kept
        // in one constant; the test checks them again on each of these rows.
        const QSize panel(637, 675);
        row("panel", "scout_panel", panel, "scout_panel_vl", "QVBoxLayout");
        row("panel", "scout_panel", panel, "main_splitter", "QSplitter");
        row("panel", "scout_panel", panel, "conn_tree_container", "QWidget");
        row("panel", "scout_panel", panel, "conn_tree_container_vl", "QVBoxLayout");
        row("panel", "scout_panel", panel, "horizontalLayout_2", "QHBoxLayout");
        row("panel", "scout_panel", panel, "conn_left_pane_controller_button", "QToolButton");
        row("panel", "scout_panel", panel, "conn_container", "QStackedWidget");
        row("panel", "scout_panel", panel, "please_select_label", "QLabel");
        const QSize sql(340, 207);
        row("sql", "scout_relational_nav_widget", sql, "sql_query_text_edit", "QTextEdit");
        row("sql", "scout_relational_nav_widget", sql, "run_query_button", "QPushButton");
        row("sql", "scout_relational_nav_widget", sql, "search_tables_button", "QPushButton");
        const QSize save(497, 202);
        const char* save_top = "scout_relational_save_nav_widget";
        row("write target", save_top, save, "destination_table_if_exixts_combo", "QComboBox");
        row("write target", save_top, save, "destination_table_name_line_edit", "QLineEdit");
        row("write target", save_top, save, "destination_schema_line_edit", "QLineEdit");
        row("write target", save_top, save, "chunk_size_line_edit", "QLineEdit");
        row("tree container", "scout_tree_view_nav_widget", QSize(400, 300),
            "scout_tree_view_nav_widget_vl", "QVBoxLayout");
        const QSize dialog(440, 180);
        const char* dialog_top = "scout_relational_conn_dialog_base";
        row("relational dialog", dialog_top, dialog, "conn_img_label", "QLabel");
        row("relational dialog", dialog_top, dialog, "conn_title_label", "QLabel");
        row("relational dialog", dialog_top, dialog, "gridLayout", "QGridLayout");
        row("relational dialog", dialog_top, dialog, "region_combo", "QComboBox");
        row("relational dialog", dialog_top, dialog, "conn_name_line_edit", "QLineEdit");
        row("relational dialog", dialog_top, dialog, "readonly_check", "QCheckBox");
        row("relational dialog", dialog_top, dialog, "conn_tree_path_line_edit", "QLineEdit");
    }
    // Checks a form as `setupUi` leaves it. The widget is never shown here, so `size()` is still
    // the size the form set and not one adjusted by a window or a layout pass.
    void the_forms_keep_their_names_and_sizes() {
        QFETCH(QString, form);
        QFETCH(QString, top);
        QFETCH(QSize, size);
        QFETCH(QString, child);
        QFETCH(QString, child_class);
        const std::unique_ptr<QWidget> widget = bare_form(form);
        QCOMPARE(widget->objectName(), top);
        QCOMPARE(widget->size(), size);
        // The dialog is the one form with a title of its own; the other seven carry the plain
        // title "Form".
        QCOMPARE(widget->windowTitle(), form == QLatin1String("relational dialog")
                                            ? QStringLiteral("Relational Database Connection")
                                            : QStringLiteral("Form"));
        // The search is for `QObject` and not `QWidget` because some rows name layouts, such as
        // `verticalLayout`, which are not widgets. The check that follows must come before
        // `metaObject()` is called on the result.
        QObject* found = widget->findChild<QObject*>(child);
        QVERIFY2(found, qPrintable(child));
        // `className()` gives the exact class of the object, so a child promoted to a subclass
        // fails here even though a `qobject_cast` to the expected class would succeed.
        QCOMPARE(QString::fromLatin1(found->metaObject()->className()), child_class);
    }

    // The owners replace the forms' texts; translating a form again must not put them back.
    void the_forms_translate_nothing_data() {
        // The list covers the eight names that `bare_form` knows. A form added there is not tested
        // for this until its name is added here too.
        QTest::addColumn<QString>("form");
        for (const char* form : {"action buttons", "selected key", "connection tree", "panel",
                                 "sql", "write target", "tree container", "relational dialog"})
            QTest::newRow(form) << form;
    }
    // Marks the texts of the built form, lets `set_up` translate it again, then reads the texts
    // back. A `retranslateUi` that set one of these properties would replace the mark, and the
    // failure message names the widget and property, such as "please_select_label.text".
    void the_forms_translate_nothing() {
        QFETCH(QString, form);
        const QString mark = QStringLiteral("set by the owner");
        static const char* const texts[] = {"windowTitle", "toolTip", "text", "placeholderText"};
        // `findChildren` returns descendants only, so the top widget is added by hand; its window
        // title and tool tip would otherwise go untested.
        const auto texts_of = [](QWidget* top) {
            QList<QWidget*> widgets = top->findChildren<QWidget*>();
            widgets.prepend(top);
            return widgets;
        };
        // The callback runs inside `bare_form`, between `setupUi` and the second translation, so
        // the marks are in place before there is a chance to overwrite them.
        const std::unique_ptr<QWidget> widget = bare_form(form, [&](QWidget* top) {
            for (QWidget* w : texts_of(top))
                for (const char* name : texts)
                    if (w->metaObject()->indexOfProperty(name) >= 0)
                        w->setProperty(name, mark);
        });
        QVERIFY(widget);
        for (QWidget* w : texts_of(widget.get()))
            for (const char* name : texts)
                if (w->metaObject()->indexOfProperty(name) >= 0)
                    QVERIFY2(w->property(name).toString() == mark,
                             qPrintable(w->objectName() + QLatin1Char('.') + name));
    }

    void the_boxes_stretch_as_their_forms_say_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("child");
        QTest::addColumn<bool>("grows_wide");
        QTest::newRow("the OK/Cancel box keeps its size") << "action buttons"
                                                          << "button_box" << false;
        QTest::newRow("the key line grows wide only") << "selected key"
                                                      << "selected_key_line_edit" << true;
    }
    // Gives the form far more room than it needs and looks at where the extra space goes. Both
    // rows expect the height to stay at the size hint; they differ in the width alone.
    void the_boxes_stretch_as_their_forms_say() {
        QFETCH(QString, form);
        QFETCH(QString, child);
        QFETCH(bool, grows_wide);
        const std::unique_ptr<QWidget> widget = bare_form(form);
        auto* target = widget->findChild<QWidget*>(child);
        // 700 by 300 is well above both forms' own sizes, 176 by 44 and 345 by 45, so a child that
        // stretches has room to show it. The layout's result is read after the window is exposed,
        // when the geometry has been applied.
        widget->resize(700, 300);
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
        QCOMPARE(target->height(), target->sizeHint().height());
        // The limit of 600 leaves up to 100 pixels of the 700 for margins and whatever else shares
        // the row, so the check doesn't depend on a style's exact spacing.
        if (grows_wide)
            QVERIFY(target->width() > 600);
        else
            QCOMPARE(target->width(), target->sizeHint().width());
    }

    void the_forms_keep_their_tab_order_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("relational dialog")
            << "relational dialog"
            << QStringList{"region_combo", "conn_name_line_edit", "readonly_check",
                           "conn_tree_path_line_edit"};
    }
    // Compares neighbours: the four names of the row give three pairs, from `region_combo` to
    // `conn_name_line_edit` up to `readonly_check` to `conn_tree_path_line_edit`. What follows the
    // last name is not checked.
    void the_forms_keep_their_tab_order() {
        QFETCH(QString, form);
        QFETCH(QStringList, order);
        const std::unique_ptr<QWidget> widget = bare_form(form);
        for (qsizetype i = 0; i + 1 < order.size(); ++i) {
            auto* from = widget->findChild<QWidget*>(order.at(i));
            QVERIFY(from);
            // The next widget that Tab stops at; labels in the chain are passed over.
            QWidget* next = from->nextInFocusChain();
            // The focus chain is a ring, so the walk ends at the latest when it comes back to
            // `from`. In that case the name compared below is the starting widget's own, which is
            // not the expected one, and the test fails instead of looping for good.
            while (next != from && !(next->focusPolicy() & Qt::TabFocus))
                next = next->nextInFocusChain();
            QCOMPARE(next->objectName(), order.at(i + 1));
        }
    }

    void the_dialog_form_keeps_its_texts_data() {
        QTest::addColumn<QString>("child");
        QTest::addColumn<QString>("text");
        QTest::newRow("region") << "region_label"
                                << "Quorvan Region:";
        QTest::newRow("name") << "conn_name_label"
                              << "Name:";
        QTest::newRow("path") << "conn_tree_path_label"
                              << "Navigation path:";
        QTest::newRow("path hint") << "conn_tree_path_line_edit"
                                   << "(Optional) E.g. Finance/Sales/Q4";
        QTest::newRow("read-only") << "readonly_check"
                                   << "Read-only connection";
        // In the bare form this label's text is the same as its object name, so that is the text
        // expected here.
        QTest::newRow("header image") << "conn_img_label"
                                      << "conn_img_label";
    }
    void the_dialog_form_keeps_its_texts() {
        QFETCH(QString, child);
        QFETCH(QString, text);
        const std::unique_ptr<QWidget> dialog = bare_form(QStringLiteral("relational dialog"));
        QWidget* found = dialog->findChild<QWidget*>(child);
        QVERIFY2(found, qPrintable(child));
        QString shown;
        // Each class keeps its visible text behind a different getter; for a line edit it is the
        // placeholder, since the field itself has no content to compare. A widget of another class
        // leaves `shown` empty, which fails because each row expects some text.
        if (auto* label = qobject_cast<QLabel*>(found))
            shown = label->text();
        else if (auto* check = qobject_cast<QCheckBox*>(found))
            shown = check->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(found))
            shown = edit->placeholderText();
        QCOMPARE(shown, text);
    }

    // Covers what the forms hold before an owner adds anything: one page in the panel's stack, no
    // choices in the combo, no children in the tree container, and the read-only box unchecked.
    void the_forms_start_empty_and_in_place() {
        const std::unique_ptr<QWidget> panel = bare_form(QStringLiteral("panel"));
        auto* stack = panel->findChild<QStackedWidget*>(QStringLiteral("conn_container"));
        QCOMPARE(stack->count(), 1);
        QCOMPARE(stack->currentWidget()->objectName(),
                 QStringLiteral("conn_container_default_widget"));
        QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("please_select_label"))->text(),
                 QStringLiteral("Please select a connection"));
        auto* button =
            panel->findChild<QToolButton*>(QStringLiteral("conn_left_pane_controller_button"));
        // Equal minimum and maximum sizes pin the button at 16 by 147, so no layout can stretch or
        // squeeze it.
        QCOMPARE(button->minimumSize(), QSize(16, 147));
        QCOMPARE(button->maximumSize(), QSize(16, 147));
        QCOMPARE(button->toolTip(), QStringLiteral("Show / Hide Connections"));
        QCOMPARE(panel->findChild<QWidget*>(QStringLiteral("conn_tree_container"))->minimumSize(),
                 QSize(50, 0));
        for (const char* name : {"scout_panel_vl", "conn_tree_container_vl", "horizontalLayout_2",
                                 "conn_container_vl"}) {
            // Looked up as the base class `QLayout`, so one loop serves vertical and horizontal
            // layouts alike.
            auto* layout = panel->findChild<QLayout*>(QLatin1String(name));
            QVERIFY2(layout, name);
            QCOMPARE(layout->contentsMargins(), QMargins());
            QCOMPARE(layout->spacing(), 0);
        }

        const std::unique_ptr<QWidget> sql = bare_form(QStringLiteral("sql"));
        QCOMPARE(sql->layout()->objectName(), QStringLiteral("verticalLayout"));
        QCOMPARE(sql->layout()->count(), 3);
        QCOMPARE(sql->layout()->itemAt(1)->widget()->objectName(),
                 QStringLiteral("sql_query_text_edit"));
        QVERIFY(!sql->findChild<QPushButton*>(QStringLiteral("run_query_button"))->icon().isNull());

        const std::unique_ptr<QWidget> save = bare_form(QStringLiteral("write target"));
        auto* combo =
            save->findChild<QComboBox*>(QStringLiteral("destination_table_if_exixts_combo"));
        // The form brings no choices, so the current text is empty until the code that uses the
        // form adds some.
        QCOMPARE(combo->count(), 0);
        QCOMPARE(combo->currentText(), QString());
        auto* grid = save->findChild<QGridLayout*>(QStringLiteral("gridLayout"));
        QStringList cells;
        // Turns the grid into strings such as "chunk_size_label@3,1", so one comparison covers
        // both which items exist and where they sit. An item without a widget is written as
        // "spacer".
        for (int i = 0; i < grid->count(); ++i) {
            QLayoutItem* item = grid->itemAt(i);
            cells << (item->widget() ? item->widget()->objectName() : QStringLiteral("spacer")) +
                         QLatin1Char('@') + cell_of(grid, i);
        }
        // Item indexes follow the order of insertion, not the cells. Sorting makes the comparison
        // independent of that order, so the expected list below must stay in sorted order as well.
        cells.sort();
        QCOMPARE(cells,
                 (QStringList{"chunk_size_label@3,1", "chunk_size_line_edit@3,2",
                              "destination_schema_label@0,1", "destination_schema_line_edit@0,2",
                              "destination_table_if_exists_label@2,1",
                              "destination_table_if_exixts_combo@2,2",
                              "destination_table_name_label@1,1",
                              "destination_table_name_line_edit@1,2", "spacer@1,3", "spacer@4,1"}));

        const std::unique_ptr<QWidget> nav = bare_form(QStringLiteral("tree container"));
        QCOMPARE(nav->layout()->contentsMargins(), QMargins(0, 5, 0, 0));
        QCOMPARE(nav->layout()->spacing(), 0);
        QCOMPARE(nav->layout()->count(), 0);

        const std::unique_ptr<QWidget> dialog = bare_form(QStringLiteral("relational dialog"));
        auto* dialog_grid = dialog->findChild<QGridLayout*>(QStringLiteral("gridLayout"));
        QCOMPARE(dialog_grid->rowCount(), 4);
        QVERIFY(!dialog_grid->itemAtPosition(2, 0));
        QVERIFY(!dialog->findChild<QCheckBox*>(QStringLiteral("readonly_check"))->isChecked());
    }

    // Each secret has a plain field of the same dialog as its counterpart. A dialog that masked
    // all its fields would pass the password rows but fail those for the user and the access key.
    void secrets_are_typed_blind_data() {
        QTest::addColumn<bool>("s3");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QLineEdit::EchoMode>("echo");
        QTest::newRow("postgres password") << false << "password" << QLineEdit::Password;
        QTest::newRow("postgres user") << false << "username" << QLineEdit::Normal;
        QTest::newRow("s3 secret key") << true << "aws_secret_key_edit" << QLineEdit::Password;
        QTest::newRow("s3 access key") << true << "aws_access_key_edit" << QLineEdit::Normal;
    }
    void secrets_are_typed_blind() {
        QFETCH(bool, s3);
        QFETCH(QString, field);
        QFETCH(QLineEdit::EchoMode, echo);
        std::unique_ptr<QDialog> dialog;
        QLineEdit* edit = nullptr;
        // The two dialogs are searched in different ways: the S3 one by a child's object name, the
        // relational one through its `field_edits` map. Either lookup gives null for an unknown
        // name, and the check after the branches catches both.
        if (s3) {
            dialog = std::make_unique<ScoutS3ConnDialog>(nullptr);
            edit = dialog->findChild<QLineEdit*>(field);
        } else {
            auto relational = std::make_unique<ScoutRelationalConnDialog>(
                nullptr, quorvancore::QVNConn::POSTGRESQL);
            // The kind's fields are generated from its settings schema.
            edit = relational->field_edits.value(field);
            // The map has to be read before this move, because `dialog` is a plain `QDialog`
            // pointer that doesn't offer `field_edits`. Moving the pointer leaves the dialog
            // object where it is, so `edit` stays valid.
            dialog = std::move(relational);
        }
        QVERIFY2(edit, qPrintable(field));
        QCOMPARE(edit->echoMode(), echo);
    }

    void the_ok_cancel_box_holds_two_buttons() {
        QWidget host;
        ScoutActionButtonsWidget box(&host);
        QCOMPARE(form_of(box).button_box->standardButtons(),
                 QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(form_of(box).button_box->buttons().size(), 2);
        // The host is never shown, so `isVisible()` would be false in any case. `isVisibleTo` asks
        // whether the box would appear if the host did, which shows that the box itself starts
        // hidden.
        QVERIFY(!box.isVisibleTo(&host));
        // The form's own texts never overwrite the caller's word.
        box.set_ok_button_text(QStringLiteral("Save"));
        form_of(box).retranslateUi(&box);
        QCOMPARE(form_of(box).button_box->button(QDialogButtonBox::Ok)->text(),
                 QStringLiteral("Save"));
    }

    // Of the three modes, saving is the one where both boxes are visible from the start. The word
    // on the OK button is the task's own when it has one, in any mode: "Pick" appears even though
    // its box is still hidden.
    void the_managers_follow_the_task_data() {
        QTest::addColumn<Explore2Mode>("mode");
        QTest::addColumn<QString>("ok_text");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("shown_ok");
        QTest::newRow("load") << Explore2Mode::LOAD << QString() << false << "Load";
        QTest::newRow("save") << Explore2Mode::SAVE << "Save" << true << "Save";
        QTest::newRow("select a path") << Explore2Mode::SELECT_PATH << "Pick" << false << "Pick";
    }
    void the_managers_follow_the_task() {
        QFETCH(Explore2Mode, mode);
        QFETCH(QString, ok_text);
        QFETCH(bool, visible);
        QFETCH(QString, shown_ok);
        QWidget host;
        // The host owns both widgets, while the managers are locals declared after it. They are
        // therefore destroyed first, before the host deletes the widgets they work on.
        auto* buttons = new ScoutActionButtonsWidget(&host);
        auto* key = new ScoutSelectedKeyWidget(&host);
        const Explore2TaskPtr task = task_of(mode, ok_text);
        // Constructing the managers is enough to set the visibility and the button text; the
        // checks that follow run before any `show` or `hide` call.
        ScoutActionButtonsWidgetMgr buttons_mgr(buttons, task);
        ScoutSelectedKeyWidgetMgr key_mgr(key, task);
        QCOMPARE(buttons->isVisibleTo(&host), visible);
        QCOMPARE(key->isVisibleTo(&host), visible);
        QCOMPARE(form_of(*buttons).button_box->button(QDialogButtonBox::Ok)->text(), shown_ok);
        // The standard word for Cancel depends on the platform and the translation, so it is
        // compared with that of a fresh button box instead of a fixed string.
        QCOMPARE(form_of(*buttons).button_box->button(QDialogButtonBox::Cancel)->text(),
                 QDialogButtonBox().addButton(QDialogButtonBox::Cancel)->text());
        QCOMPARE(key_mgr.selected_key(), QString());
        // An explicit `show` or `hide` overrides the state the task's mode gave, so a box that
        // starts hidden when loading can still be brought up.
        buttons_mgr.show();
        QVERIFY(buttons->isVisibleTo(&host));
        buttons_mgr.hide();
        QVERIFY(!buttons->isVisibleTo(&host));
    }

    void the_key_box_shows_what_it_is_given_data() {
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<QString>("text");
        // No key and an empty key are different: without a value the typed text stays, while an
        // empty string clears the line. The last row has spaces at both ends and inside, so
        // trimming would be noticed.
        QTest::newRow("no key keeps the line") << std::optional<QString>() << "typed";
        QTest::newRow("an empty key empties it") << std::optional<QString>(QString()) << "";
        QTest::newRow("a key is taken as it is")
            << std::optional<QString>(QStringLiteral(" /tmp/a b.csv ")) << " /tmp/a b.csv ";
    }
    void the_key_box_shows_what_it_is_given() {
        QFETCH(std::optional<QString>, key);
        QFETCH(QString, text);
        QWidget host;
        auto* box = new ScoutSelectedKeyWidget(&host);
        ScoutSelectedKeyWidgetMgr mgr(box, task_of(Explore2Mode::LOAD));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // In load mode the box starts hidden, so it must be shown before it can take the focus and
        // the typed text.
        mgr.show();
        box->findChild<QLineEdit*>(QStringLiteral("selected_key_line_edit"))->setFocus();
        QTest::keyClicks(box->findChild<QLineEdit*>(QStringLiteral("selected_key_line_edit")),
                         QStringLiteral("typed"));
        // Hiding must not clear the line: the text is read while the box is hidden, both here and
        // after the key has been given.
        mgr.hide();
        QCOMPARE(mgr.selected_key(), QStringLiteral("typed"));
        mgr.show(key);
        QVERIFY(box->isVisible());
        QCOMPARE(mgr.selected_key(), text);
        mgr.hide();
        QCOMPARE(mgr.selected_key(), text);
    }

    // Uses real mouse clicks on the buttons, so the whole way from the button box through `events`
    // to the handlers is tested. The save mode makes the box visible without a call to `show`,
    // which the clicks rely on.
    void ok_and_cancel_reach_their_handlers() {
        QWidget host;
        auto* box = new ScoutActionButtonsWidget(&host);
        ScoutActionButtonsWidgetMgr mgr(box, task_of(Explore2Mode::SAVE));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QObject context;
        QStringList calls;
        // The handle is kept so that this one handler can be removed later while the second stays
        // connected.
        const QMetaObject::Connection first =
            box->events->connect_ok(&context, [&] { calls << QStringLiteral("ok 1"); });
        box->events->connect_ok(&context, [&] { calls << QStringLiteral("ok 2"); });
        box->events->connect_cancel(&context, [&] { calls << QStringLiteral("cancel"); });
        QPushButton* ok = form_of(*box).button_box->button(QDialogButtonBox::Ok);
        QPushButton* cancel = form_of(*box).button_box->button(QDialogButtonBox::Cancel);
        QTest::mouseClick(ok, Qt::LeftButton);
        // Both handlers run on one click, in the order they were connected; a second `connect_ok`
        // adds to the first and doesn't replace it.
        QCOMPARE(calls, (QStringList{"ok 1", "ok 2"}));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(calls.last(), QStringLiteral("cancel"));
        calls.clear();
        // A connection never made (or made on the other signal) changes nothing.
        box->events->disconnect_ok(QMetaObject::Connection());
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(calls, (QStringList{"ok 1", "ok 2"}));
        calls.clear();
        // The second call gets a handle that is already disconnected and must do nothing. The
        // click after it shows that "ok 1" is gone and "ok 2" still answers.
        box->events->disconnect_ok(first);
        box->events->disconnect_ok(first);
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(calls, QStringList{"ok 2"});
    }

    void the_sampling_summary_shows_a_preview_s_figures_data() {
        QTest::addColumn<std::optional<qint64>>("rows");
        QTest::addColumn<std::optional<qint64>>("total");
        QTest::addColumn<std::optional<double>>("bytes");
        QTest::newRow("all figures") << std::optional<qint64>(100) << std::optional<qint64>(250)
                                     << std::optional<double>(999);
        QTest::newRow("no figure")
            << std::optional<qint64>() << std::optional<qint64>() << std::optional<double>();
        QTest::newRow("rows only")
            << std::optional<qint64>(7) << std::optional<qint64>() << std::optional<double>();
    }
    void the_sampling_summary_shows_a_preview_s_figures() {
        QFETCH(std::optional<qint64>, rows);
        QFETCH(std::optional<qint64>, total);
        QFETCH(std::optional<double>, bytes);
        QWidget host;
        auto* widget = new SampleOptionsWidget(&host);
        // The widget is made visible first so that the next check means something: it is the
        // manager's constructor that hides it.
        widget->setVisible(true);
        ScoutSampleOptionsWidgetMgr mgr(widget);
        QVERIFY(!widget->isVisibleTo(&host));
        // With no options given, the manager's options are built from the figures. The row count
        // goes into both sample sizes, so "rows only" gives 7 for the app and the worker and
        // leaves the total rows and the bytes at their defaults.
        mgr.show({}, rows, total, bytes);
        QVERIFY(widget->isVisibleTo(&host));
        const auto got = mgr.get_selected_sample_options();
        // An absent figure leaves the SDK's default in place.
        const quorvancore::SampleOptions defaults;
        QCOMPARE(got->sample_size_app, rows ? rows : defaults.sample_size_app);
        QCOMPARE(got->sample_size_worker, rows ? rows : defaults.sample_size_worker);
        QCOMPARE(got->total_rows, total ? total : defaults.total_rows);
        QCOMPARE(got->total_size_in_bytes, bytes ? bytes : defaults.total_size_in_bytes);
        const auto* summary = widget->findChild<QLabel*>(
            QStringLiteral("selected_advanced_settings_description_label"));
        QVERIFY(summary && !summary->text().isEmpty());
        // Given options win over the figures.
        auto given = std::make_shared<quorvancore::SampleOptions>();
        given->sample_size_app = 3;
        given->sample_size_worker = 4;
        // The 500 passed beside the options must leave no trace: the result is compared by value
        // with `given`, whose sample sizes are 3 and 4.
        mgr.show(given, 500);
        QCOMPARE(*mgr.get_selected_sample_options(), *given);
    }

    // The summary keeps the very options it is shown and hands out that object itself; a later
    // show replaces it, and whoever kept the old one keeps it as it was.
    void the_summary_holds_the_options_it_is_shown() {
        QWidget host;
        auto* widget = new SampleOptionsWidget(&host);
        ScoutSampleOptionsWidgetMgr mgr(widget);
        auto given = std::make_shared<quorvancore::SampleOptions>();
        given->sample_size_app = 3;
        mgr.show(given, 500);
        // Comparing shared pointers compares addresses, so this proves that the widget holds the
        // same object and not an equal copy.
        QCOMPARE(widget->get_selected_sample_options(), given);
        const auto result = mgr.get_selected_sample_options();
        QCOMPARE(result, given);
        // Writing through the returned pointer changes what the widget reports, so a caller that
        // wants a private version has to copy the options first.
        result->sample_size_app = 42;
        QCOMPARE(widget->get_selected_sample_options()->sample_size_app, std::optional<qint64>(42));
        mgr.show({}, 9, 9);
        // `result` still holds the old options, so their address can't be reused and a different
        // pointer really means a new object. The old one keeps its 42.
        QVERIFY(mgr.get_selected_sample_options() != result);
        QCOMPARE(result->sample_size_app, std::optional<qint64>(42));
        mgr.hide();
        QVERIFY(!widget->isVisibleTo(&host));
        // Hiding the summary keeps its options; the 9 from the last `show` is still there.
        QCOMPARE(mgr.get_selected_sample_options()->total_rows, std::optional<qint64>(9));
        mgr.show_default();
        const auto first_default = mgr.get_selected_sample_options();
        mgr.show_default();
        // Each call makes a fresh object. If the defaults were shared, an edit through one
        // pointer, like the 42 above, would turn up in the next caller's defaults.
        QVERIFY(mgr.get_selected_sample_options() != first_default);
        QCOMPARE(*mgr.get_selected_sample_options(), quorvancore::SampleOptions());
    }

    void a_distributed_worker_runs_the_steps_on_the_worker_data() {
        QTest::addColumn<bool>("distributed");
        QTest::newRow("distributed") << true;
        QTest::newRow("single") << false;
    }
    void a_distributed_worker_runs_the_steps_on_the_worker() {
        QFETCH(bool, distributed);
        QWidget host;
        ScoutSampleOptionsWidgetMgr mgr(new SampleOptionsWidget(&host));
        quorvancore::CloudNodeDesc desc;
        desc.instance_type_def.distributed = distributed;
        // The node is handed over before the defaults are asked for, and its `distributed` flag
        // then appears in them as `run_steps_only_on_cloud`. Both values are tested, so a flag
        // fixed at true or false would fail one row.
        mgr.update_node(std::make_shared<quorvancore::CloudNode>(desc));
        mgr.show_default();
        QCOMPARE(mgr.get_selected_sample_options()->run_steps_only_on_cloud, distributed);
    }

    void the_tree_container_is_filled_edge_to_edge() {
        const std::unique_ptr<QWidget> widget = bare_form(QStringLiteral("connection tree"));
        auto* layout = widget->findChild<QVBoxLayout*>(QStringLiteral("verticalLayout"));
        QCOMPARE(layout->count(), 0);
        auto* filler = new QWidget(widget.get());
        // An expanding policy in both directions makes the filler take all the space the layout
        // gives it, so a gap can't come from the filler itself.
        filler->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(filler);
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
        // The filler's geometry is in its parent's coordinates, so it can be compared with the
        // parent's `rect()`. The two are equal only if the layout adds no margin on any side.
        QCOMPARE(filler->geometry(), widget->rect());
    }
};

// The test class is declared in this source file and uses `Q_OBJECT`, so the moc output has to be
// included at the end, after the class definition.
QVN_TEST_MAIN(TestScoutForms)
#include "test_scout_forms.moc"
