// SPDX-License-Identifier: GPL-3.0-or-later
// The worker configuration form on a bare dialog: the tree the worker configuration dialog
// reaches by name, its rows, buttons, margins and policies, and that it wires nothing itself.
#include "dialogs/ui_form_cloud_worker_config_dialog.h"
#include "support/form_checks.h"

#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace form_checks;

namespace {

// Builds a bare QDialog, lets setupUi fill it, and checks the resulting tree against expected
// names, texts, order, margins and sizes. Each test function makes its own Form on the stack, so
// nothing a test sets or hides reaches the next one. The table-driven tests fetch a name from
// their data function, look the object up in the dialog with findChild and compare it with the
// row. Tests about focus, clicks, geometry or pictures show the dialog first and wait for it to be
// exposed; the others read what setupUi left.
struct Form {
    QDialog dialog;
    Ui::Form_CloudWorkerConfigDialogBase ui;
    Form() { ui.setupUi(&dialog); }
};

// "label text=value text" per row of a form layout; "!" marks a row not split in two roles.
QStringList form_rows(QFormLayout* layout) {
    // One string is produced per row, so the list also pins the number and order of rows. A row
    // whose value label is still empty ends in a colon, as in "label_3:CPU=cpu_value_label:".
    QStringList rows;
    for (int r = 0; r < layout->rowCount(); ++r) {
        // itemAt() gives null for a role that holds nothing, so both cells are checked before
        // widget() is called on them.
        auto* label = layout->itemAt(r, QFormLayout::LabelRole);
        auto* field = layout->itemAt(r, QFormLayout::FieldRole);
        if (!label || !field || layout->itemAt(r, QFormLayout::SpanningRole)) {
            rows << QStringLiteral("!");
            continue;
        }
        // Both cells must hold a QLabel: the results of the casts are used directly, so this
        // helper suits only form layouts made of label pairs.
        rows << label->widget()->objectName() + QLatin1Char(':') +
                    qobject_cast<QLabel*>(label->widget())->text() + QLatin1Char('=') +
                    field->widget()->objectName() + QLatin1Char(':') +
                    qobject_cast<QLabel*>(field->widget())->text();
    }
    return rows;
}

QString cell_of(QGridLayout* grid, QWidget* w) {
    // These starting values survive when the widget is not in the grid: indexOf() then gives -1,
    // getItemPosition() writes nothing, and the result reads "-1,-1 0x0", which matches no
    // expected cell.
    int row = -1, col = -1, rs = 0, cs = 0;
    grid->getItemPosition(grid->indexOf(w), &row, &col, &rs, &cs);
    // The text is row, column, then row span by column span. A widget in the first row and second
    // column that covers one cell gives "0,1 1x1".
    return QStringLiteral("%1,%2 %3x%4").arg(row).arg(col).arg(rs).arg(cs);
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is
// not a test of its own: it fills the table for the slot with the same name before the suffix,
// which then runs once per row. Renaming one of a pair without the other breaks that link.
class TestDialogsFormsWorkerConfig : public QObject {
    Q_OBJECT

private slots:
    void window_and_top_layout();
    void layouts_data();
    void layouts();
    void detail_rows_data();
    void detail_rows();
    void buttons_data();
    void buttons();
    void widgets_data();
    void widgets();
    void every_name_the_dialog_reaches_exists();
    void buttons_do_not_close_and_retranslate_keeps_texts();
    void hidden_details_leave_the_buttons_at_the_bottom();
    void screenshots();
};

void TestDialogsFormsWorkerConfig::window_and_top_layout() {
    // The dialog is never shown in this test, so no layout pass or window system has changed the
    // sizes read below.
    Form f;
    QCOMPARE(f.dialog.objectName(), QStringLiteral("CloudWorkerConfigDialogBase"));
    QCOMPARE(f.dialog.windowTitle(), QStringLiteral("Worker Configuration"));
    QCOMPARE(f.dialog.size(), QSize(771, 715));
    QCOMPARE(f.dialog.minimumSize(), QSize(0, 0));
    // Compares pointers, so the layout must be the very object installed on the dialog and not
    // merely one with the same name.
    QCOMPARE(f.dialog.layout(), f.ui.verticalLayout_2);
    // The arrow says "hidden" while the frame is shown: the dialog brings them together.
    QCOMPARE(f.ui.node_details_button->arrowType(), Qt::RightArrow);
    QVERIFY(f.ui.node_details_button->isCheckable());
    QVERIFY(!f.ui.node_details_button->isChecked());
    QCOMPARE(f.ui.node_details_button->styleSheet(), QStringLiteral("border: none;"));
    QCOMPARE(f.ui.node_details_button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QCOMPARE(f.ui.node_details_button->text(), QStringLiteral("Worker Details"));
    // isHidden() is used because isVisible() would be false for every child of a dialog that has
    // not been shown. It is true only when the widget itself was hidden.
    QVERIFY(!f.ui.cloud_node_details_frame->isHidden());
    QCOMPARE(f.ui.cloud_nodes_combo->count(), 0);
    QCOMPARE(f.ui.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(f.ui.buttonBox->orientation(), Qt::Horizontal);
    // The search is recursive, so widgets nested in the groups and the details frame are covered
    // too. A widget that the form starts out hiding or disabling fails here, with its object name
    // in the message.
    const auto children = f.dialog.findChildren<QWidget*>();
    for (QWidget* w : children) {
        QVERIFY2(!w->isHidden(), qPrintable(w->objectName()));
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    }
}

void TestDialogsFormsWorkerConfig::layouts_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QList<int>>("margins"); // empty: the style's, not checked
    const QStyle* style = QApplication::style();
    // The left margin of the running style stands in for three sides of the two button rows, so
    // their expected margins follow the platform instead of a fixed number. This holds for styles
    // whose left, right and bottom layout margins are equal.
    const int m = style->pixelMetric(QStyle::PM_LayoutLeftMargin);
    // Items are listed in layout order. The vertically expanding spacer has to stay between the
    // details frame and the button box, as it is what pushes the buttons down when the dialog has
    // height to spare.
    QTest::newRow("top") << "verticalLayout_2" << QStringList{"title_h_layout",
                                                              "main_group_v_layout",
                                                              "node_details_button",
                                                              "cloud_node_details_frame",
                                                              "spacer 1x1 Minimum/Expanding",
                                                              "buttonBox"}
                         << QList<int>{};
    QTest::newRow("title") << "title_h_layout"
                           << QStringList{"header_img_label", "spacer 10x10 Fixed/Minimum",
                                          "title_label"}
                           << QList<int>{0, 0, 0, 0};
    QTest::newRow("groups") << "main_group_v_layout"
                            << QStringList{"data_source_group_box", "sample_options_groupbox",
                                           "cloud_node_settings_group_box"}
                            << QList<int>{0, 0, 0, 10};
    QTest::newRow("data source") << "verticalLayout_5" << QStringList{"horizontalLayout"}
                                 << QList<int>{};
    QTest::newRow("source row") << "horizontalLayout"
                                << QStringList{"conn_img_label", "data_source_label",
                                               "data_source_tool_button"}
                                << QList<int>{0, 0, 0, 0};
    // The form leaves this layout empty, so a widget placed in it by the form would make this row
    // fail.
    QTest::newRow("sampling") << "sample_options_vertical_layout" << QStringList{} << QList<int>{};
    QTest::newRow("worker") << "verticalLayout"
                            << QStringList{"cloud_nodes_combo", "selected_node_status_label",
                                           "worker_actions_1_widget", "worker_actions_2_widget"}
                            << QList<int>{};
    // Only the second margin is a number of the form's own; the other three are the style's. With
    // a style margin of 9 the row expects 9, 12, 9, 9. The equal spacers at both ends keep the
    // buttons centred.
    QTest::newRow("first row") << "buttons_h_layout"
                               << QStringList{"spacer 40x20 Expanding/Minimum",
                                              "notebook_button",
                                              "vscode_button",
                                              "streamlit_button",
                                              "plot_button",
                                              "terminal_button",
                                              "spacer 40x20 Expanding/Minimum"}
                               << QList<int>{m, 12, m, m};
    QTest::newRow("second row") << "buttons_h_layout_2"
                                << QStringList{"spacer 40x20 Expanding/Minimum",
                                               "sparkui_button",
                                               "daskui_button",
                                               "mlflow_button",
                                               "reload_button",
                                               "replicate_button",
                                               "spacer 40x20 Expanding/Minimum"}
                                << QList<int>{m, 12, m, m};
    // A grid layout lists its items in the order they were added, not by column. Capacity
    // therefore comes first here although it sits in the middle column; the cells themselves are
    // checked with cell_of() in another test.
    QTest::newRow("details grid") << "gridLayout_2"
                                  << QStringList{"capacity_details_group_box",
                                                 "instance_details_group_box",
                                                 "worker_details_group_box"}
                                  << QList<int>{25, 5, 0, 0};
    QTest::newRow("instance grid") << "gridLayout" << QStringList{"formLayout"} << QList<int>{};
}

void TestDialogsFormsWorkerConfig::layouts() {
    QFETCH(QString, layout);
    QFETCH(QStringList, items);
    QFETCH(QList<int>, margins);
    Form f;
    // Nested layouts are found as well, because a layout is a QObject in the dialog's tree. A null
    // result must stop the test here, since the next line uses the pointer.
    auto* l = f.dialog.findChild<QLayout*>(layout);
    QVERIFY2(l, qPrintable(layout));
    QCOMPARE(item_names(l), items);
    // An empty list means "do not check". Margins that really are zero have to be written out as
    // four zeros, or the comparison is skipped.
    if (!margins.isEmpty())
        QCOMPARE(margins_of(l), margins);
}

void TestDialogsFormsWorkerConfig::detail_rows_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("rows");
    // Neighbouring string literals without a comma join into one, so the two lines for "Free
    // Memory %" form a single entry and the list has six rows. A comma between them would make
    // seven and fail the comparison.
    QTest::newRow("capacity") << "formLayout_4"
                              << QStringList{"label_3:CPU=cpu_value_label:",
                                             "label_17:GPU=gpu_value_label:",
                                             "label_15:Total Memory=total_memory_value_label:",
                                             "label_6:Free Memory=free_memory_value_label:",
                                             "label_10:Free Memory %="
                                             "free_memory_percentage_value_label:",
                                             "label_12:Processes=processes_value_label:"};
    QTest::newRow("instance") << "formLayout"
                              << QStringList{"region_name_label:Region=region_name_value_label:",
                                             "label:Name=cloud_node_name_value_label:",
                                             "label_5:Instance Id=instance_id_value_label:",
                                             "label_7:Instance Type=instance_type_value_label:",
                                             "label_9:State=cloud_node_state_value_label:",
                                             "label_8:Version=node_version_value_label:"};
    QTest::newRow("process") << "formLayout_3"
                             << QStringList{"label_2:Process Id=process_id_value_label:",
                                            "label_4:OS pid=os_process_id_value_label:",
                                            "label_11:Memory Used=process_memory_value_label:"};
}

void TestDialogsFormsWorkerConfig::detail_rows() {
    QFETCH(QString, layout);
    QFETCH(QStringList, rows);
    Form f;
    // The lookup matches type as well as name, so a layout of this name that is not a form layout
    // also gives null and fails.
    auto* l = f.dialog.findChild<QFormLayout*>(layout);
    QVERIFY(l);
    QCOMPARE(form_rows(l), rows);
}

void TestDialogsFormsWorkerConfig::buttons_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tool_tip");
    QTest::addColumn<bool>("auto_default");
    QTest::newRow("notebook") << "notebook_button"
                              << "Notebook"
                              << "" << true;
    QTest::newRow("vscode") << "vscode_button"
                            << "VS Code"
                            << "" << true;
    QTest::newRow("streamlit") << "streamlit_button"
                               << "GenAI App"
                               << "" << true;
    QTest::newRow("plot") << "plot_button"
                          << "Plot"
                          << "" << true;
    QTest::newRow("terminal") << "terminal_button"
                              << "Terminal"
                              << "" << true;
    QTest::newRow("spark") << "sparkui_button"
                           << "Spark UI"
                           << "" << true;
    QTest::newRow("dask") << "daskui_button"
                          << "Dask UI"
                          << "" << true;
    QTest::newRow("mlflow") << "mlflow_button"
                            << "MLFlow"
                            << "" << true;
    // The one button in the table with a tool tip and with auto-default off. The test therefore
    // expects that giving it the focus does not make it the button that Enter presses.
    QTest::newRow("reload") << "reload_button"
                            << "Reload"
                            << "Get fresh data from Worker using sampling settings" << false;
    QTest::newRow("replicate") << "replicate_button"
                               << "Replicate"
                               << "" << true;
}

void TestDialogsFormsWorkerConfig::buttons() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, tool_tip);
    QFETCH(bool, auto_default);
    Form f;
    // The focus step at the end depends on a window on screen: a push button turns into the
    // default one while handling its focus event, and a hidden dialog's children get none.
    f.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
    auto* b = f.dialog.findChild<QPushButton*>(name);
    QVERIFY(b);
    QCOMPARE(b->text(), text);
    QCOMPARE(b->toolTip(), tool_tip);
    QVERIFY2(!b->icon().isNull(), "the button's picture resolves");
    QCOMPARE(b->autoDefault(), auto_default);
    // An auto-default button becomes the default one when it takes the focus.
    b->setFocus();
    // Both outcomes are checked with one line: true rows must have become the default through the
    // focus, and the reload row must not have.
    QCOMPARE(b->isDefault(), auto_default);
}

void TestDialogsFormsWorkerConfig::widgets_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QSize>("maximum");
    // QWIDGETSIZE_MAX is the maximum Qt gives a widget when none is set, so this value stands for
    // "no limit" in the rows below.
    const QSize none(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // A QLabel holds either text or a pixmap, never both. Expecting the text here thus also pins
    // that the form sets no picture on the label itself; the same goes for the "conn img" row.
    QTest::newRow("header") << "header_img_label"
                            << "header_img"
                            << "Fixed/Fixed 0/0" << QSize(50, 50);
    QTest::newRow("title") << "title_label"
                           << "View and edit the Worker configuration that powers your "
                              "worksheet. Change sampling settings or load a different data "
                              "source. Move to an entirely new Worker if you need more capacity."
                           << "Preferred/Preferred 0/0" << none;
    QTest::newRow("conn img") << "conn_img_label"
                              << "conn_img"
                              << "Fixed/Fixed 0/0" << QSize(32, 32);
    QTest::newRow("source") << "data_source_label"
                            << "Select data source..."
                            << "Preferred/Preferred 0/0" << none;
    QTest::newRow("source group") << "data_source_group_box"
                                  << "Data Source"
                                  << "Expanding/Fixed 0/0" << none;
    // The only one of the three groups that may grow in height. The data source and worker groups
    // are vertically Fixed and stay at their size hint.
    QTest::newRow("sampling") << "sample_options_groupbox"
                              << "Sampling Settings"
                              << "Expanding/Expanding 0/0" << none;
    QTest::newRow("worker group") << "cloud_node_settings_group_box"
                                  << "Worker"
                                  << "Expanding/Fixed 0/0" << none;
    QTest::newRow("status") << "selected_node_status_label"
                            << "Worker status"
                            << "Preferred/Fixed 0/0" << none;
    QTest::newRow("frame") << "cloud_node_details_frame"
                           << ""
                           << "Preferred/Fixed 0/0" << none;
    QTest::newRow("capacity") << "capacity_details_group_box"
                              << "Capacity Details"
                              << "Preferred/Preferred 0/0" << none;
    QTest::newRow("instance") << "instance_details_group_box"
                              << "Instance Details"
                              << "Preferred/Preferred 0/0" << none;
    QTest::newRow("process") << "worker_details_group_box"
                             << "Process Details"
                             << "Preferred/Preferred 0/0" << none;
}

void TestDialogsFormsWorkerConfig::widgets() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, policy);
    QFETCH(QSize, maximum);
    Form f;
    auto* w = f.dialog.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    // Stays empty for a widget that is neither a label nor a group box, which is why the "frame"
    // row expects an empty text. Another widget type with a text of its own needs a branch here
    // before it gets a row.
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(w))
        shown = label->text();
    else if (auto* box = qobject_cast<QGroupBox*>(w))
        shown = box->title();
    QCOMPARE(shown, text);
    QCOMPARE(policy_text(w->sizePolicy()), policy);
    QCOMPARE(w->maximumSize(), maximum);
}

void TestDialogsFormsWorkerConfig::every_name_the_dialog_reaches_exists() {
    Form f;
    // QObject is the common base needed to keep widgets and a layout in one list. Removing or
    // renaming one of these members in the form already stops this file from compiling; the loop
    // below checks the objects at run time.
    const QList<QObject*> reached = {
        f.ui.header_img_label,
        f.ui.title_label,
        f.ui.data_source_group_box,
        f.ui.conn_img_label,
        f.ui.data_source_label,
        f.ui.data_source_tool_button,
        f.ui.sample_options_groupbox,
        f.ui.sample_options_vertical_layout,
        f.ui.cloud_node_settings_group_box,
        f.ui.cloud_nodes_combo,
        f.ui.selected_node_status_label,
        f.ui.notebook_button,
        f.ui.vscode_button,
        f.ui.streamlit_button,
        f.ui.plot_button,
        f.ui.terminal_button,
        f.ui.sparkui_button,
        f.ui.daskui_button,
        f.ui.mlflow_button,
        f.ui.reload_button,
        f.ui.replicate_button,
        f.ui.node_details_button,
        f.ui.cloud_node_details_frame,
        f.ui.cpu_value_label,
        f.ui.gpu_value_label,
        f.ui.total_memory_value_label,
        f.ui.free_memory_value_label,
        f.ui.free_memory_percentage_value_label,
        f.ui.processes_value_label,
        f.ui.region_name_value_label,
        f.ui.cloud_node_name_value_label,
        f.ui.instance_id_value_label,
        f.ui.instance_type_value_label,
        f.ui.cloud_node_state_value_label,
        f.ui.node_version_value_label,
        f.ui.process_id_value_label,
        f.ui.os_process_id_value_label,
        f.ui.process_memory_value_label,
        f.ui.buttonBox,
    };
    // findChild() returns one match, so a second object with the same name that is found first
    // would make the comparison fail, as would an object name that differs from the tree's.
    for (QObject* o : reached) {
        QVERIFY(o);
        // The member names the object of that name in the dialog's tree.
        QCOMPARE(f.dialog.findChild<QObject*>(o->objectName()), o);
    }
    QCOMPARE(f.ui.data_source_tool_button->text(), QStringLiteral("..."));
    QVERIFY(f.ui.data_source_tool_button->icon().isNull());
    // Index 1 is the status label, second in the "worker" row of layouts_data(). The alignment
    // belongs to the layout item and not to the widget, so it has to be read through the layout.
    QCOMPARE(f.ui.verticalLayout->itemAt(1)->alignment(), Qt::AlignHCenter);
    // From left to right the groups are instance, capacity and worker, each in one cell of the
    // same row.
    QCOMPARE(cell_of(f.ui.gridLayout_2, f.ui.instance_details_group_box), "0,0 1x1");
    QCOMPARE(cell_of(f.ui.gridLayout_2, f.ui.capacity_details_group_box), "0,1 1x1");
    QCOMPARE(cell_of(f.ui.gridLayout_2, f.ui.worker_details_group_box), "0,2 1x1");
}

void TestDialogsFormsWorkerConfig::buttons_do_not_close_and_retranslate_keeps_texts() {
    Form f;
    f.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
    // A spy counts only signals sent after it was made, so both must exist before the clicks.
    QSignalSpy accepted(f.ui.buttonBox, &QDialogButtonBox::accepted);
    QSignalSpy rejected(f.ui.buttonBox, &QDialogButtonBox::rejected);
    QTest::mouseClick(f.ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QTest::mouseClick(f.ui.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(rejected.count(), 1);
    // Shows that neither click reached accept() or reject(). The second click needs this as well:
    // a dialog closed by Ok would no longer be there to take the Cancel click.
    QVERIFY(f.dialog.isVisible());
    // Rejected is 0, also the result of a dialog that nobody has closed. This line therefore rules
    // out an accept but could not tell a reject from no action; the visibility check above covers
    // that.
    QCOMPARE(f.dialog.result(), int(QDialog::Rejected));

    // These texts replace what the form set and are in place before the first snapshot. If
    // retranslateUi() wrote to either label again, the second snapshot would differ.
    f.ui.data_source_label->setText(QStringLiteral("sales.csv"));
    f.ui.cpu_value_label->setText(QStringLiteral("4"));
    const auto before = snapshot(&f.dialog);
    {
        // The inner block keeps this object alive just for the retranslateUi() call; it is gone
        // before the second snapshot is taken.
        TranslateEverything translator;
        f.ui.retranslateUi(&f.dialog);
    }
    QCOMPARE(snapshot(&f.dialog), before);
}

void TestDialogsFormsWorkerConfig::hidden_details_leave_the_buttons_at_the_bottom() {
    Form f;
    f.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
    // Hiding the frame and growing the dialog from 715 to 900 both free height, which makes a
    // wrongly placed stretch easy to see.
    f.ui.cloud_node_details_frame->hide();
    f.dialog.resize(771, 900);
    // Hiding a widget only posts a request for a new layout pass. Handling the pending events
    // first makes sure that the geometry read below is the new one.
    QCoreApplication::processEvents();
    const QRect box = f.ui.buttonBox->geometry();
    // Both values are in dialog coordinates. At a height of 900 the box must end at 871 or lower
    // down, since 900 - 871 = 29 passes and 30 does not; this leaves room for the bottom margin of
    // the style.
    QVERIFY(f.dialog.height() - box.bottom() < 30);
    // The groups keep their height; the spacer takes the freed room.
    QCOMPARE(f.ui.cloud_node_settings_group_box->height(),
             f.ui.cloud_node_settings_group_box->sizeHint().height());
}

void TestDialogsFormsWorkerConfig::screenshots() {
    for (const bool dark : {false, true}) {
        // The scheme is set before the form is built, so the widgets are created under it. The
        // form is also destroyed first, as locals go in reverse order, and each pass starts
        // afresh.
        qvn_test::SchemeScope scheme(dark);
        Form f;
        // One value is filled in for each of the three detail groups, so the pictures show how a
        // value sits beside its caption.
        f.ui.cpu_value_label->setText(QStringLiteral("4"));
        f.ui.region_name_value_label->setText(QStringLiteral("Test region"));
        f.ui.process_memory_value_label->setText(QStringLiteral("120.5 MB"));
        f.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
        QVERIFY(qvn_test::screenshot(&f.dialog, dark ? QStringLiteral("worker_config_form_dark")
                                                     : QStringLiteral("worker_config_form")));
    }
}

// The test class is declared in a .cpp file, so the moc output has to be included at the end of
// that same file; without it the class's meta-object code would be missing at link time.
QVN_TEST_MAIN(TestDialogsFormsWorkerConfig)
#include "test_dialogs_forms_worker_config.moc"
