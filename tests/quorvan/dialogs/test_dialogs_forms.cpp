// SPDX-License-Identifier: GPL-3.0-or-later
// The graph and plain text edit forms on bare dialogs: their widget trees, the properties the
// dialogs and the chart tab rely on, and the plain text editor driven to its result.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "dialogs/dialogs_flex_edit.h"
#include "dialogs/ui_form_flexeditdialog.h"
#include "dialogs/ui_form_graphdialog.h"
#include "support/dialogs_probe.h"
#include "support/form_checks.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

using quorvan::FlexEditDialogProbe;
using namespace form_checks;

// Builds the graph form and the plain text edit dialog and compares what they hold with literal
// expectations. The graph tests put the form on a bare QDialog, so the values they read come from
// setupUi alone, while the text edit test builds the real FlexEditDialog and reaches its widgets
// through the probe. Qt Test pairs a slot ending in _data with the slot of the same name without
// the suffix and runs the latter once per row. Each test builds its own dialog, but the system
// clipboard is shared, and graph_widgets leaves its own content there.
class TestDialogsForms : public QObject {
    Q_OBJECT

private slots:
    // One row per layout, with the expected items in layout order. Widgets and nested layouts
    // appear by object name. A spacer has no name in the list, so it is spelled out by size and
    // policies, as in "spacer 5x5 Minimum/Fixed".
    void graph_layouts_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("items");
        // The grid counts as a single entry here. Its cells are checked by row and column in
        // graph_widgets, because a flat list would not show which cell a widget sits in.
        QTest::newRow("dialog") << "verticalLayout_2"
                                << QStringList{"addNewGraphFrame",         "gridLayout",
                                               "spacer 5x5 Minimum/Fixed", "advanced_button",
                                               "advanced_options_frame",   "frame"};
        QTest::newRow("picker row") << "horizontalLayout_9"
                                    << QStringList{"label_3", "comboBox_4",
                                                   "spacer 40x1 Expanding/Minimum", "pushButton_2"};
        QTest::newRow("advanced") << "verticalLayout" << QStringList{"resampleFrame",
                                                                     "layersLabel",
                                                                     "layersListWidget",
                                                                     "advancedAddLayerButtonsFrame",
                                                                     "titleFrame",
                                                                     "horizontalLayout_5",
                                                                     "additionalFeaturesTextEdit"};
        QTest::newRow("re-sample row")
            << "horizontalLayout_4"
            << QStringList{"fastUndoCheckBox", "spacer 20x1 Fixed/Minimum", "samplingLabel",
                           "sampleSizeLineEdit", "spacer 40x1 Expanding/Minimum"};
        QTest::newRow("layer buttons")
            << "horizontalLayout_2"
            << QStringList{"addLayerPushButton", "deleteLayerPushButton", "updateLayerPushButton",
                           "spacer 40x1 Expanding/Minimum"};
        QTest::newRow("title row")
            << "horizontalLayout_3"
            << QStringList{"label_4", "titleLineEdit", "displayLegendCheckBox",
                           "spacer 40x1 Expanding/Minimum"};
        QTest::newRow("features row")
            << "horizontalLayout_5"
            << QStringList{"additionalFeaturesLabel", "spacer 40x20 Expanding/Minimum",
                           "tipPushButton"};
        QTest::newRow("bottom row")
            << "horizontalLayout" << QStringList{"applyPushButton", "buttonBox"};
    }
    // The lookup goes by object name through the whole dialog, so nested layouts are found as
    // well. A wrong name stops at the QVERIFY, before item_names would receive a null pointer. The
    // comparison covers the order of the items, not just their presence.
    void graph_layouts() {
        QFETCH(QString, layout);
        QFETCH(QStringList, items);
        QDialog dialog;
        Ui::Form_GraphDialog ui;
        ui.setupUi(&dialog);
        auto* l = dialog.findChild<QLayout*>(layout);
        QVERIFY(l);
        QCOMPARE(item_names(l), items);
    }

    void graph_widgets() {
        QDialog dialog;
        Ui::Form_GraphDialog ui;
        ui.setupUi(&dialog);
        QCOMPARE(dialog.objectName(), QStringLiteral("GraphDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Graph"));
        QCOMPARE(dialog.size(), QSize(446, 750));
        QCOMPARE(ui.comboBox_4->count(), 1);
        QCOMPARE(ui.comboBox_4->currentText(), QStringLiteral("Add New"));
        // These five combos start without entries, unlike comboBox_4 above, which already holds
        // "Add New".
        for (QComboBox* c : {ui.graphTypeComboBox, ui.xAxisComboBox, ui.yAxisComboBox,
                             ui.sizeComboBox, ui.colorComboBox})
            QCOMPARE(c->count(), 0);
        QVERIFY(ui.displayLegendCheckBox->isChecked());
        QVERIFY(!ui.fastUndoCheckBox->isChecked());
        QVERIFY(ui.advanced_button->isCheckable());
        QCOMPARE(ui.advanced_button->arrowType(), Qt::RightArrow);
        QCOMPARE(ui.additionalFeaturesTextEdit->toPlainText(), QString());
        QCOMPARE(ui.additionalFeaturesTextEdit->placeholderText(), QStringLiteral("feature=value"));
        QVERIFY(!ui.additionalFeaturesTextEdit->acceptRichText());
        QCOMPARE(ui.additionalFeaturesTextEdit->maximumHeight(), 60);
        QCOMPARE(ui.addNewGraphFrame->maximumHeight(), 32);
        QCOMPARE(ui.gridLayout->sizeConstraint(), QLayout::SetNoConstraint);
        // Label texts keep their exact blanks.
        QCOMPARE(ui.label_3->text(), QStringLiteral("Graph: "));
        QCOMPARE(ui.colorLabel->text(), QStringLiteral("Color: "));
        QCOMPARE(ui.label_8->text(), QStringLiteral("Style: "));
        QCOMPARE(ui.sizeLabel->text(), QStringLiteral("Size: "));
        QCOMPARE(ui.xAxisLabel->text(), QStringLiteral("X:"));
        QCOMPARE(ui.label_4->text(), QStringLiteral("Title :"));
        // Ties a grid position to the widget expected there. Comparing pointers means that two
        // widgets of the same kind that swap cells fail the check.
        struct Cell {
            int row, column;
            QWidget* widget;
        };
        for (const Cell& c :
             {Cell{0, 0, ui.label_8}, Cell{0, 1, ui.graphTypeComboBox}, Cell{1, 0, ui.xAxisLabel},
              Cell{1, 1, ui.xAxisComboBox}, Cell{1, 2, ui.yAxisLabel}, Cell{1, 3, ui.yAxisComboBox},
              Cell{2, 0, ui.sizeLabel}, Cell{2, 1, ui.sizeComboBox}, Cell{2, 2, ui.colorLabel},
              Cell{2, 3, ui.colorComboBox}})
            QCOMPARE(ui.gridLayout->itemAtPosition(c.row, c.column)->widget(), c.widget);
        QCOMPARE(policy_text(ui.frame->sizePolicy()), QStringLiteral("Preferred/Fixed 0/0"));
        QCOMPARE(policy_text(ui.layersListWidget->sizePolicy()),
                 QStringLiteral("Expanding/Expanding 0/0"));

        // Pasted rich text arrives plain.
        auto* rich = new QMimeData; // the clipboard takes it over
        rich->setHtml(QStringLiteral("<b>bold</b>"));
        rich->setText(QStringLiteral("bold"));
        QGuiApplication::clipboard()->setMimeData(rich);
        ui.additionalFeaturesTextEdit->paste();
        // The clipboard offers both an HTML and a plain version, and either one would give the
        // plain text "bold". Only the markup tells them apart: weight 700 in the editor's HTML
        // would mean that the rich version was taken.
        QCOMPARE(ui.additionalFeaturesTextEdit->toHtml().contains(QLatin1String("font-weight:700")),
                 false);
        QCOMPARE(ui.additionalFeaturesTextEdit->toPlainText(), QStringLiteral("bold"));
    }

    // The features editor's first document is one empty paragraph in the 13-pt body font.
    void graph_features_start_in_the_body_font() {
        QDialog dialog;
        Ui::Form_GraphDialog ui;
        ui.setupUi(&dialog);
        verify_empty_body_font_document(ui.additionalFeaturesTextEdit);
    }

    // The ok column picks both the button to press and the result to expect. The cancel row types
    // text too, because the editor's content is compared after either button.
    void flex_edit_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("typed");
        QTest::newRow("ok with text") << true << "col[A] > 1";
        QTest::newRow("ok empty") << true << "";
        QTest::newRow("cancel") << false << "x";
    }
    void flex_edit() {
        QFETCH(bool, ok);
        QFETCH(QString, typed);
        quorvan::FlexEditDialog d(nullptr);
        QCOMPARE(d.windowTitle(), QStringLiteral("Dialog"));
        QCOMPARE(d.size(), QSize(678, 384));
        QCOMPARE(item_names(FlexEditDialogProbe::ui(d)->horizontalLayout),
                 (QStringList{"firstPushButton", "secondPushButton", "buttonBox"}));
        // The editor font is measured against a button's font rather than a fixed number. With
        // buttons at 13 points, for example, the editor must be at 16.
        QCOMPARE(FlexEditDialogProbe::ui(d)->mainPlainTextEdit->font().pointSizeF(),
                 FlexEditDialogProbe::ui(d)->firstPushButton->font().pointSizeF() + 3);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Neither of the two extra buttons may close the dialog when nobody has connected them.
        // The visibility check after both clicks catches that before the real button is pressed.
        QTest::mouseClick(FlexEditDialogProbe::ui(d)->firstPushButton, Qt::LeftButton);
        QTest::mouseClick(FlexEditDialogProbe::ui(d)->secondPushButton, Qt::LeftButton);
        QVERIFY(d.isVisible());
        // For the "ok empty" row this sends no keys, so OK is pressed with an untouched editor.
        QTest::keyClicks(FlexEditDialogProbe::ui(d)->mainPlainTextEdit, typed);
        QTest::mouseClick(FlexEditDialogProbe::ui(d)->buttonBox->button(
                              ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        // QDialog::result() returns an int, so the enumerator is cast to give QCOMPARE two values
        // of one type.
        QCOMPARE(d.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
        // The text stays readable after the dialog has closed, whichever button closed it. In the
        // cancel row the editor still holds "x", so a caller has to look at the result and not at
        // the text to know whether to use it.
        QCOMPARE(FlexEditDialogProbe::ui(d)->mainPlainTextEdit->toPlainText(), typed);
    }
};

QVN_TEST_MAIN(TestDialogsForms)
#include "test_dialogs_forms.moc"
