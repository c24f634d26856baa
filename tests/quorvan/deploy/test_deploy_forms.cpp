// SPDX-License-Identifier: GPL-3.0-or-later
// The three deployment forms as built: names, classes, parents, grid cells, sizes, policies,
// texts (blanks included), tool tips and icons; which texts a translator reaches; the
// workflow-files form's Tab order.
#include "support/form_checks.h"
#include "support/qvn_test_gui.h"

#include "ui_form_deploy_workflow_dialog.h"
#include "ui_form_task_dependency_dialog.h"
#include "ui_form_ws_deploy.h"

#include <QDialog>
#include <QGridLayout>
#include <QTest>
#include <QTranslator>

using form_checks::cell;
using form_checks::MarkingTranslator;

// Builds three deployment forms on bare QDialog objects with setupUi and compares the widgets that
// result with literal expectations, so no application dialog or service takes part. The first form
// is checked by two table-driven tests, where a slot ending in _data fills the rows that the slot
// of the same name fetches, and by one test of single properties. The second and third forms have
// one test each for their properties, and the third has another that walks the focus with Tab.
// Each test makes its own dialogs and forms, so the order of the tests does not matter. The
// translator test alone changes application-wide state, and it takes its translator out again
// before comparing.
class TestDeployForms : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot before ws_deploy_grid and then calls that test once for each row. The
    // text column counts only for labels and buttons; for line edits, combos, the date edit and
    // the plain widget it is not compared.
    void ws_deploy_grid_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("klass");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        // Object names of the two parent frames. Each frame has a grid of its own, so the row
        // numbers start again at 0 for the advanced one.
        const QString common = "common_features_frame";
        const QString adv = "advanced_frame";
        QTest::newRow("name label") << "deployment_name_label"
                                    << "QLabel" << common << 0 << 0 << "Deployment name:";
        QTest::newRow("name edit") << "deployment_name_edit"
                                   << "QLineEdit" << common << 0 << 1 << "";
        QTest::newRow("name help") << "deployment_name_help_button"
                                   << "QToolButton" << common << 0 << 2 << "?";
        // The combo that belongs to this label is checked in ws_deploy_properties, where its edit
        // text matters more than its cell.
        QTest::newRow("interval label") << "schedule_interval_label"
                                        << "QLabel" << common << 1 << 0 << "Schedule Interval:";
        QTest::newRow("interval help") << "schedule_interval_help_button"
                                       << "QToolButton" << common << 1 << 2 << "?";
        QTest::newRow("region label") << "region_label"
                                      << "QLabel" << common << 2 << 0 << "Quorvan Region:";
        QTest::newRow("region combo") << "region_combo"
                                      << "QComboBox" << common << 2 << 1 << "";
        QTest::newRow("service label") << "workflow_service_label"
                                       << "QLabel" << common << 3 << 0 << "Workflow Service:";
        QTest::newRow("service combo") << "workflow_service_combo"
                                       << "QComboBox" << common << 3 << 1 << "";
        QTest::newRow("service help") << "workflow_service_help_button"
                                      << "QToolButton" << common << 3 << 2 << "?";
        QTest::newRow("task label") << "task_dependency_label"
                                    << "QLabel" << adv << 0 << 0 << "Task dependency:";
        // The class must be a plain QWidget: the comparison is by exact class name, so a more
        // special widget put here by the form would fail.
        QTest::newRow("task widget") << "task_dependency_widget"
                                     << "QWidget" << adv << 0 << 1 << "";
        QTest::newRow("task help") << "task_dependency_help_button"
                                   << "QToolButton" << adv << 0 << 2 << "?";
        QTest::newRow("start label") << "schedule_start_date_label"
                                     << "QLabel" << adv << 1 << 0 << "Start Date (UTC):";
        QTest::newRow("start edit") << "schedule_start_date_time_edit"
                                    << "QDateTimeEdit" << adv << 1 << 1 << "";
        // A check box carries its own text, so these rows start at column 1 with no label row for
        // column 0. QCheckBox is a QAbstractButton, which is why its text is compared too.
        QTest::newRow("view check")
            << "view_exported_code_check"
            << "QCheckBox" << adv << 2 << 1 << "View code after export is completed";
        QTest::newRow("token check")
            << "save_cloud_credentials_check"
            << "QCheckBox" << adv << 3 << 1 << "Include security token in exported code";
        QTest::newRow("token help") << "save_cloud_credentials_help_button"
                                    << "QToolButton" << adv << 3 << 2 << "?";
    }
    void ws_deploy_grid() {
        QFETCH(QString, name);
        QFETCH(QString, klass);
        QFETCH(QString, parent);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, text);
        QDialog dialog;
        Ui::ws_deploy_dialog ui;
        ui.setupUi(&dialog);
        // Looking the widget up by object name, not through the form's member, also proves that
        // setupUi gave it that name and put it somewhere below the dialog.
        auto* w = dialog.findChild<QWidget*>(name);
        QVERIFY(w);
        // className() gives the exact class, so a subclass fails here although a qobject_cast to
        // the base would accept it.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), klass);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        // layout() returns the layout installed on the parent frame itself. Were the grid nested
        // inside another layout, the cast would give null and the row would stop at the next line.
        auto* grid = qobject_cast<QGridLayout*>(w->parentWidget()->layout());
        QVERIFY(grid);
        // The cell comes back with the row in x and the column in y, not the usual
        // horizontal-first order: the region combo in row 2, column 1 is QPoint(2, 1).
        QCOMPARE(cell(grid, w), QPoint(row, column));
        // The two casts choose what is compared: QLabel here, then QAbstractButton for tool
        // buttons and check boxes. A widget that matches neither passes without a look at the text
        // column.
        if (auto* label = qobject_cast<QLabel*>(w))
            QCOMPARE(label->text(), text);
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            QCOMPARE(button->text(), text);
    }

    void ws_deploy_properties() {
        QDialog dialog;
        dialog.setObjectName("earlier");
        Ui::ws_deploy_dialog ui;
        ui.setupUi(&dialog);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Deploy"));
        // The dialog has not been shown, so this is the size the form asked for, before any window
        // system or layout pass can change it.
        QCOMPARE(dialog.size(), QSize(632, 552));
        QCOMPARE(dialog.minimumSize(), QSize(590, 440));
        // Equal minimum and maximum sizes pin these buttons at 180 by 75, whatever room the row
        // has.
        for (QPushButton* b : {ui.deploy_option_workflow_button, ui.deploy_option_jupyter_button,
                               ui.deploy_option_python_lib_button}) {
            QCOMPARE(b->minimumSize(), QSize(180, 75));
            QCOMPARE(b->maximumSize(), QSize(180, 75));
            QCOMPARE(b->iconSize(), QSize(50, 65));
            // The message names the button, since a bare failure inside the loop would not tell
            // which of the three it was.
            QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
            QCOMPARE(b->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        }
        // The three blanks that open each line and the line break are part of the text, and
        // QCOMPARE does not trim. Tidying the blanks away in the form fails here.
        QCOMPARE(ui.deploy_option_workflow_button->text(),
                 QStringLiteral("   Workflow\n   Automation"));
        QCOMPARE(ui.deploy_option_jupyter_button->text(), QStringLiteral("   Jupyter\n   Lab"));
        QCOMPARE(ui.deploy_option_python_lib_button->text(),
                 QStringLiteral("   Python\n   Library"));
        QCOMPARE(ui.select_deployment_type_frame->sizePolicy().verticalPolicy(),
                 QSizePolicy::Fixed);
        QCOMPARE(ui.deploy_option_description_label->maximumWidth(), 800);
        QVERIFY(ui.deploy_option_description_label->wordWrap());
        QCOMPARE(ui.deployment_name_label->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(ui.region_combo->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(ui.region_combo->minimumHeight(), 20);
        // The sentence is real edit text before the dialog fills the combo.
        QVERIFY(ui.schedule_interval_combo->isEditable());
        // An editable combo's currentText() is the text of its line edit, so it can hold the
        // sentence with no items at all. A placeholder text would not show up in currentText().
        QCOMPARE(ui.schedule_interval_combo->count(), 0);
        QCOMPARE(ui.schedule_interval_combo->currentText(),
                 QStringLiteral("Select interval or write your cron value."));
        // Arrow direction and checked state are separate properties of a tool button, and setting
        // one leaves the other alone, so the starting state is compared in both.
        QCOMPARE(ui.advanced_button->arrowType(), Qt::RightArrow);
        QVERIFY(ui.advanced_button->isCheckable());
        QVERIFY(!ui.advanced_button->isChecked());
        // A tool button shows only its icon or arrow by default; without this style its text would
        // not appear beside the arrow.
        QCOMPARE(ui.advanced_button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QCOMPARE(ui.advanced_button->styleSheet(), QStringLiteral("border: none;"));
        QVERIFY(ui.view_exported_code_check->isChecked());
        QVERIFY(!ui.save_cloud_credentials_check->isChecked());
        // Both limits are inclusive: the first and the last day can themselves be chosen.
        QCOMPARE(ui.schedule_start_date_time_edit->minimumDate(), QDate(2023, 12, 27));
        QCOMPARE(ui.schedule_start_date_time_edit->maximumDate(), QDate(2100, 1, 4));
        // With AP in the format, hh counts on the 12-hour clock, so 15:30 shows as 03:30 with the
        // afternoon marker. The closing UTC is literal text and converts nothing; the time spec
        // compared next is what makes the value UTC.
        QCOMPARE(ui.schedule_start_date_time_edit->displayFormat(),
                 QStringLiteral("yyyy-MM-dd hh:mm AP UTC"));
        QCOMPARE(ui.schedule_start_date_time_edit->timeSpec(), Qt::UTC);
        QVERIFY(ui.schedule_start_date_time_edit->calendarPopup());
        // The current section is the one that the step keys change, so a step made before another
        // section is chosen moves the year.
        QCOMPARE(ui.schedule_start_date_time_edit->currentSection(), QDateTimeEdit::YearSection);
        QCOMPARE(ui.horizontalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(ui.common_features_gl->spacing(), 10);
        QCOMPARE(ui.common_features_gl->contentsMargins().left(), 5);
        QCOMPARE(ui.common_features_gl->contentsMargins().bottom(), 10);
        QCOMPARE(ui.advanced_features_gl->contentsMargins().left(), 10);
        // The whole set of flags is compared, so an added button fails just as a lost one does.
        QCOMPARE(ui.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }

    // Tips are compared character for character. The blanks before line breaks and the line break
    // with blanks that ends some of them belong to the expected text.
    void ws_deploy_tool_tips_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("tip");
        QTest::newRow("name") << "deployment_name_help_button"
                              << "Deployment name defines file names such as exported code files, "
                                 "Airflow (Workflow) DAG names etc.\n\nAll file and artifact names "
                                 "can be changed later.\n        ";
        // Adjacent literals are joined without a separator, so each piece has to carry its own
        // blank at the join. Rewrapping these lines must keep the blanks where they are.
        QTest::newRow("token") << "save_cloud_credentials_help_button"
                               << "If enabled, your Quorvan email address and security token (JWT "
                                  "refresh token) \nwill be saved in a separate file at the same "
                                  "directory of the exported code.\n\nYour password is not saved, "
                                  "but you should still protect your security token \nsince a bad "
                                  "actor can use a token to access data sources.\n\nNever include "
                                  "your token if the exported code will be saved in an unsafe "
                                  "environment.";
        QTest::newRow("start")
            << "schedule_start_date_help_button"
            << "Defines the first time your Workflow (Airflow) will run.\n\nTime "
               "is defined using UTC, or Coordinated Universal Time.\nIt is the "
               "primary time standard by which the world regulates clocks and "
               "time, which is essentially modern Greenwich Mean Time (GMT).\n"
               "         ";
        QTest::newRow("task") << "task_dependency_help_button"
                              << "";
    }
    void ws_deploy_tool_tips() {
        QFETCH(QString, button);
        QFETCH(QString, tip);
        QDialog dialog;
        Ui::ws_deploy_dialog ui;
        ui.setupUi(&dialog);
        // The search matches type and name together, so a help button that became another class
        // gives null and fails at the next line.
        auto* b = dialog.findChild<QToolButton*>(button);
        QVERIFY(b);
        QCOMPARE(b->toolTip(), tip);
    }

    void task_dependency_form() {
        QDialog dialog;
        Ui::task_dependency_dialog_base ui;
        ui.setupUi(&dialog);
        // The dialog had no object name before setupUi, so this one can only have come from the
        // form.
        QCOMPARE(dialog.objectName(), QStringLiteral("task_dependency_dialog_base"));
        QCOMPARE(dialog.size(), QSize(700, 168));
        // A minimum height of 0 leaves the height free; only the width is bounded, at the same 700
        // the form starts with.
        QCOMPARE(dialog.minimumSize(), QSize(700, 0));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Task Dependency Dialog"));
        QCOMPARE(ui.add_edit_controls_groupbox->title(), QStringLiteral("Add/Edit Task"));
        // The Minimum policy alone would let this edit grow past its size hint. The 40 pixel limit
        // stops that, and the Expanding combo below asks for the spare width instead.
        QCOMPARE(ui.execution_order_line_edit->maximumWidth(), 40);
        QCOMPARE(ui.execution_order_line_edit->sizePolicy().horizontalPolicy(),
                 QSizePolicy::Minimum);
        QCOMPARE(ui.worksheet_select_combo->sizePolicy().horizontalPolicy(),
                 QSizePolicy::Expanding);
        QCOMPARE(ui.sampling_short_description_label->text(), QStringLiteral("Sampling: AUTO"));
        QCOMPARE(ui.treeview_placeholder_vl->contentsMargins(), QMargins(0, 0, 0, 0));
        // The four task buttons are tool buttons, in this order at the row's end.
        const QStringList order = {"clear_button", "delete_button", "update_button", "add_button"};
        // Runs parallel to the list above: entry i is the text of the button named in entry i, so
        // both lists must be changed together.
        const QStringList texts = {"Clear", "Delete", "Update", "Add"};
        for (int i = 0; i < order.size(); ++i) {
            auto* b = dialog.findChild<QToolButton*>(order[i]);
            QVERIFY2(b, qPrintable(order[i]));
            QCOMPARE(b->text(), texts[i]);
            // Items 0 to 4 of the row come before the buttons, so clear_button (i = 0) is item 5
            // and add_button (i = 3) is item 8. An item inserted earlier in the row shifts all
            // four.
            QCOMPARE(ui.horizontalLayout->indexOf(b), 5 + i);
        }
        // Nine items make index 8 the last, which proves that nothing follows add_button. Spacers
        // count as items as well.
        QCOMPARE(ui.horizontalLayout->count(), 9);
    }

    void deploy_workflow_form() {
        QDialog dialog;
        Ui::deploy_workflow_dialog ui;
        ui.setupUi(&dialog);
        QCOMPARE(dialog.size(), QSize(600, 309));
        QCOMPARE(dialog.minimumSize(), QSize(600, 0));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Deploy Workflow"));
        QCOMPARE(
            ui.header_label->text(),
            QStringLiteral("Workflow Automations streamline data and AI tasks like extraction, "
                           "cleaning, \nanalysis, ML training and prediction. You can choose "
                           "the code you exported \nbefore, or completely custom code to "
                           "deploy to a Workflow (Airflow) Service."));
        // The header brings its own two line breaks. With word wrap off it stays at three lines
        // however wide the dialog is.
        QVERIFY(!ui.header_label->wordWrap());
        QCOMPARE(ui.header_image_label->maximumSize(), QSize(50, 50));
        // Scaled contents make the picture fill the label, so the 50 by 50 limit above also bounds
        // the picture as drawn.
        QVERIFY(ui.header_image_label->hasScaledContents());
        // An image that cannot be loaded leaves a null pixmap and raises no error, so it has to be
        // asked for.
        QVERIFY(!ui.header_image_label->pixmap().isNull());
        QCOMPARE(cell(ui.gridLayout, ui.region_label), QPoint(1, 0));
        QCOMPARE(cell(ui.gridLayout, ui.region_combo), QPoint(1, 1));
        QCOMPARE(cell(ui.gridLayout, ui.workflow_service_combo), QPoint(2, 1));
        QCOMPARE(cell(ui.gridLayout, ui.workflow_key_line_edit), QPoint(3, 1));
        QCOMPARE(cell(ui.gridLayout, ui.workflow_files_location_label), QPoint(0, 0));
        // Edit and button share a nested row. indexOf() gives -1 for a widget outside the layout,
        // so these two lines check membership as well as order.
        QCOMPARE(ui.workflow_location_hl->indexOf(ui.workflow_files_location_line_edit), 0);
        QCOMPARE(ui.workflow_location_hl->indexOf(ui.workflow_files_location_tool_button), 1);
        QCOMPARE(ui.workflow_key_label->text(), QStringLiteral("Workflow (DAG) Key:"));
        QCOMPARE(ui.workflow_files_location_label->text(),
                 QStringLiteral("Workflow Files Directory:"));
    }

    // Without a tab order, Tab follows creation order: the bottom row first.
    void deploy_workflow_tab_order() {
        QDialog dialog;
        Ui::deploy_workflow_dialog ui;
        ui.setupUi(&dialog);
        dialog.show();
        // Focus given to a widget takes effect only in a window that is shown, so the dialog is
        // brought up before setFocus and the key presses.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        ui.workflow_key_line_edit->setFocus();
        QStringList seen;
        for (int i = 0; i < 4; ++i) {
            // Each key goes to the widget that has the focus at that moment, so every press starts
            // where the last one ended; the name is read after the move.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget()->objectName();
        }
        // The start is the key edit in grid row 3. Tab then goes up to the combos in rows 2 and 1,
        // and last to the edit and the button that share row 0, left to right. Creating the
        // widgets in another order in the form changes this list.
        QCOMPARE(seen, (QStringList{"workflow_service_combo", "region_combo",
                                    "workflow_files_location_line_edit",
                                    "workflow_files_location_tool_button"}));
    }

    // Only the texts passed through translation change; the rest stand as built.
    void translator() {
        // Expected texts below show its effect: a text that goes through translation comes back
        // between angle brackets, and one set directly stays bare.
        MarkingTranslator marks;
        // It must be installed before the setupUi calls, because the forms fetch their texts while
        // they are being built.
        QCoreApplication::installTranslator(&marks);
        QDialog d1, d2, d3;
        Ui::ws_deploy_dialog ws;
        ws.setupUi(&d1);
        Ui::task_dependency_dialog_base task;
        task.setupUi(&d2);
        Ui::deploy_workflow_dialog wf;
        wf.setupUi(&d3);
        // Plain dialogs do not fetch their texts again when the translators change, so the marks
        // stay in the widgets after this line.
        QCoreApplication::removeTranslator(&marks);

        // The date format is itself a translated text, so the marks end up in the format. The
        // title, the button and the label below are set without translation.
        QCOMPARE(ws.schedule_start_date_time_edit->displayFormat(),
                 QStringLiteral("<yyyy-MM-dd hh:mm AP UTC>"));
        QCOMPARE(d1.windowTitle(), QStringLiteral("Deploy"));
        QCOMPARE(ws.advanced_button->text(), QStringLiteral("Advanced"));
        QCOMPARE(ws.region_label->text(), QStringLiteral("Quorvan Region:"));

        // This form mixes both kinds: title, sampling label and the dots are marked, while the add
        // button and the group title are not.
        QCOMPARE(d2.windowTitle(), QStringLiteral("<Task Dependency Dialog>"));
        QCOMPARE(task.sampling_short_description_label->text(), QStringLiteral("<Sampling: AUTO>"));
        QCOMPARE(task.edit_sampling_button->text(), QStringLiteral("<...>"));
        QCOMPARE(task.add_button->text(), QStringLiteral("Add"));
        QCOMPARE(task.add_edit_controls_groupbox->title(), QStringLiteral("Add/Edit Task"));

        QCOMPARE(wf.workflow_key_label->text(), QStringLiteral("<Workflow (DAG) Key:>"));
        QCOMPARE(wf.workflow_files_location_label->text(),
                 QStringLiteral("<Workflow Files Directory:>"));
        // The same words stay bare in the first form, so whether a text is translated is a matter
        // of each form and not of the text.
        QCOMPARE(wf.region_label->text(), QStringLiteral("<Quorvan Region:>"));
        QCOMPARE(wf.workflow_files_location_tool_button->text(), QStringLiteral("<...>"));
        QCOMPARE(d3.windowTitle(), QStringLiteral("Deploy Workflow"));
        QCOMPARE(wf.workflow_service_label->text(), QStringLiteral("Workflow Service:"));
        // The first character is enough to show that no mark was added; deploy_workflow_form
        // compares the long text in full.
        QVERIFY(!wf.header_label->text().startsWith(QLatin1Char('<')));
    }
};

// The test class is declared in a source file, not in a header, so its generated meta-object code
// has to be included below; without it the program would not link.
QVN_TEST_MAIN(TestDeployForms)
#include "test_deploy_forms.moc"
