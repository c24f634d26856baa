// SPDX-License-Identifier: GPL-3.0-or-later
// The model deployment form as built: the layout tree, each widget's class, cell, size policy,
// texts and tool tip; the dialog's size and title; which texts a translator reaches; the Tab
// order; OK and Cancel reaching the dialog's accept and reject.
#include "support/form_checks.h"
#include "support/qvn_test_gui.h"

#include "ui_form_model_uploader_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

using form_checks::cell;
using form_checks::MarkingTranslator;

// Builds the generated deployment form on a fresh dialog in each test and compares the result with
// values written down here. One test looks at the dialog and its layout tree, a table-driven one
// at each named widget, one wraps setupUi in a marking translator, and the last follows the focus
// chain and clicks the buttons. The tool tip constants serve both the widget table and the
// translation test. No state passes from one test to the next.
const QString DEF_TIP = QStringLiteral(
    "A model definition (meta) file explains what the model does, what kind of features "
    "(columns) it needs etc. \n\nIt is usually named model.json and it is automatically "
    "generated each time you build models with Quorvan.");
// The compiler joins the pieces into one string, so the space that ends a piece and the \n\n
// inside it are part of the text compared with the tool tip.
const QString PREFIX_TIP = QStringLiteral(
    "Quorvan models are logically grouped with the model prefix concept using the https:// "
    "[your-quorvan-host] / [some/model/prefix] / [model-name] format. \n\nE.g. "
    "https://quorvan.example.com/models/marketing/churn can be a model API address where "
    "'models/marketing' is the model prefix and 'churn' is the model name.");
// Close to PREFIX_TIP but not equal to it: the opening differs, and 'models/marketing' is called
// "the prefix" rather than "the model prefix". The two cannot share one constant.
const QString NAME_TIP = QStringLiteral(
    "Quorvan model APIs use https:// [your-quorvan-host] / [some/model/prefix] / [model-name] "
    "format. \n\nE.g. https://quorvan.example.com/models/marketing/churn can be a model API "
    "address where 'models/marketing' is the prefix and 'churn' is the model name.");
// Compared character for character with the help button's tool tip, so a change of wording in the
// form has to be repeated here.
const QString DEPLOYMENT_TIP = QStringLiteral(
    "Models are physically deployed to Kubernetes deployment(s). These have several "
    "characteristics including capacity, auto-scaling, additional security etc.\n\nAn "
    "administrator should provide you one ore more deployment target options based on your "
    "organization standards. E.g. 'test', 'production' or some other categorization.");

// Reduces a widget to one string, so that a single table column can describe different classes. An
// edit with neither text nor placeholder reads "|" and a combo box without entries reads "0". A
// class not handled here gives a null string.
QString text_of(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    // QAbstractButton is the common base of tool buttons and push buttons, so one case covers the
    // "..." and "?" buttons alike.
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    // The bar keeps the two parts apart: "abc|" would be preset text, "|abc" a placeholder.
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text() + QLatin1Char('|') + edit->placeholderText();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return QString::number(combo->count());
    return {};
}

// A dialog that counts its accept and reject calls without closing.
class CountingDialog : public QDialog {
public:
    int accepts = 0;
    int rejects = 0;
    // accept() is a virtual slot, so a connection made to QDialog::accept still lands here.
    // Without the base call the dialog sets no result and hides nothing, and the same object can
    // take the Cancel click afterwards.
    void accept() override { ++accepts; }
    void reject() override { ++rejects; }
};

} // namespace

// Qt Test runs the private slots as tests; widgets_data is not a test itself but supplies the rows
// for widgets.
class TestModelUploaderForm : public QObject {
    Q_OBJECT

private slots:
    // The layouts are compared as ordered lists of item names, so a moved, missing or extra item
    // fails with both lists in the message.
    void dialog_and_layout_tree() {
        QDialog dialog;
        Ui::model_uploader_dialog ui;
        ui.setupUi(&dialog);
        QCOMPARE(dialog.objectName(), QStringLiteral("model_uploader_dialog"));
        QCOMPARE(dialog.size(), QSize(500, 253));
        // Only the width has a minimum. A height of 0 is Qt's value for none set.
        QCOMPARE(dialog.minimumSize(), QSize(500, 0));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Deploy Model (API)"));
        // The outer layout must be installed on the dialog itself and not on some inner container,
        // or it would not follow the dialog's size.
        QCOMPARE(dialog.layout(), ui.verticalLayout);
        QCOMPARE(form_checks::item_names(ui.verticalLayout),
                 (QStringList{"horizontalLayout", "gridLayout", "buttonBox"}));
        // A spacer has no object name, so its size and policies stand in for one.
        QCOMPARE(form_checks::item_names(ui.horizontalLayout),
                 (QStringList{"header_img_label", "spacer 5x5 Fixed/Minimum", "header_label"}));
        // Alignment 0 means that the item fills its cell instead of being held to an edge.
        QCOMPARE(form_checks::item_alignments(ui.horizontalLayout), (QList<int>{0, 0, 0}));
        // Stretch factors are not negative, so a sum of 0 means that none of the three items has
        // one.
        QCOMPARE(ui.verticalLayout->stretch(0) + ui.verticalLayout->stretch(1) +
                     ui.verticalLayout->stretch(2),
                 0);
        // The file and prefix rows hold four widgets each, the name and deployment rows three
        // each: 4 + 4 + 3 + 3 = 14.
        QCOMPARE(ui.gridLayout->count(), 14);
        // Column 1 holds nothing; column 3 of the name and deployment rows stays empty.
        for (int row = 0; row < 4; ++row)
            QVERIFY(!ui.gridLayout->itemAtPosition(row, 1));
        QVERIFY(!ui.gridLayout->itemAtPosition(2, 3));
        QVERIFY(!ui.gridLayout->itemAtPosition(3, 3));
        // A label whose image failed to load still exists and still has its name, so only the
        // pixmap shows the difference.
        QVERIFY(!ui.header_img_label->pixmap().isNull());
        QVERIFY(ui.header_img_label->text().isEmpty());
        QVERIFY(ui.header_label->wordWrap());
        QCOMPARE(ui.buttonBox->orientation(), Qt::Horizontal);
        QCOMPARE(ui.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // Nothing is disabled, hidden, read-only or capped by the form.
        for (QWidget* w : dialog.findChildren<QWidget*>()) {
            // The dialog is never shown here, so isVisible() would be false for all children;
            // isHidden() is asked instead.
            QVERIFY2(w->isEnabled() && !w->isHidden(), qPrintable(w->objectName()));
            // Children that Qt makes for its own use have no name or one starting with "qt_", and
            // may limit their own size. Only the form's widgets are held to the rule.
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
                QVERIFY2(w->maximumSize() == QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                         qPrintable(w->objectName()));
            if (auto* edit = qobject_cast<QLineEdit*>(w))
                QVERIFY(!edit->isReadOnly());
        }
    }

    // The "at" column holds row first and column second: QPoint(0, 2) is row 0, column 2. The text
    // column uses the format of text_of.
    void widgets_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("klass");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tip");
        const QString preferred = "Preferred/Preferred 0/0";
        const QString tool = "Fixed/Fixed 0/0";
        const QString line = "Expanding/Fixed 0/0";
        // Grid cells count from 0, so (-1, -1) cannot be a real one. It marks the two header
        // widgets, which sit outside the grid.
        const QPoint none(-1, -1);
        QTest::newRow("header image") << "header_img_label"
                                      << "QLabel" << none << "Fixed/Fixed 0/0"
                                      << ""
                                      << "";
        QTest::newRow("header text")
            << "header_label"
            << "QLabel" << none << "Preferred/Fixed 0/0"
            << "Deploy AI/ML models as API endpoints so others can consume them to make "
               "predictions."
            << "";
        QTest::newRow("file label")
            << "model_conf_path_label"
            << "QLabel" << QPoint(0, 0) << preferred << "Model Definition File:"
            << "";
        QTest::newRow("file edit") << "model_conf_path_line_edit"
                                   << "QLineEdit" << QPoint(0, 2) << line << "|"
                                   << "";
        QTest::newRow("file pick") << "model_conf_path_select_tool_button"
                                   << "QToolButton" << QPoint(0, 3) << tool << "..."
                                   << "";
        QTest::newRow("file help") << "model_def_help_button"
                                   << "QToolButton" << QPoint(0, 4) << tool << "?" << DEF_TIP;
        QTest::newRow("prefix label")
            << "model_prefix_label"
            << "QLabel" << QPoint(1, 0) << preferred << "Model Prefix (Location):"
            << "";
        QTest::newRow("prefix edit") << "model_prefix_line_edit"
                                     << "QLineEdit" << QPoint(1, 2) << line << "|"
                                     << "";
        QTest::newRow("prefix pick") << "model_prefix_select_tool_button"
                                     << "QToolButton" << QPoint(1, 3) << tool << "..."
                                     << "";
        QTest::newRow("prefix help") << "model_prefix_help_button"
                                     << "QToolButton" << QPoint(1, 4) << tool << "?" << PREFIX_TIP;
        QTest::newRow("name label") << "model_name_label"
                                    << "QLabel" << QPoint(2, 0) << preferred << "Model Name:"
                                    << "";
        // The one line edit with a Minimum horizontal policy, which is why this row does not use
        // the shared "line" value.
        QTest::newRow("name edit") << "model_name_line_edit"
                                   << "QLineEdit" << QPoint(2, 2) << "Minimum/Fixed 0/0"
                                   << "|"
                                   << "";
        // This row has no "..." button, yet the help button stays in column 4 so that the four of
        // them line up.
        QTest::newRow("name help") << "model_name_help_button"
                                   << "QToolButton" << QPoint(2, 4) << tool << "?" << NAME_TIP;
        QTest::newRow("deployment label")
            << "model_deployment_label"
            << "QLabel" << QPoint(3, 0) << preferred << "Model Deployment:"
            << "";
        // The "0" is the number of entries: the form leaves the combo box empty, and the
        // deployment targets have to be added at run time.
        QTest::newRow("deployment combo") << "model_deployment_combo"
                                          << "QComboBox" << QPoint(3, 2) << "Preferred/Fixed 0/0"
                                          << "0"
                                          << "";
        QTest::newRow("deployment help")
            << "model_deployment_help_button"
            << "QToolButton" << QPoint(3, 4) << tool << "?" << DEPLOYMENT_TIP;
    }
    // Runs once per row with a new dialog each time, so a failing row cannot affect the next.
    void widgets() {
        QFETCH(QString, name);
        QFETCH(QString, klass);
        QFETCH(QPoint, at);
        QFETCH(QString, policy);
        QFETCH(QString, text);
        QFETCH(QString, tip);
        QDialog dialog;
        Ui::model_uploader_dialog ui;
        ui.setupUi(&dialog);
        auto* w = dialog.findChild<QWidget*>(name);
        // QVERIFY leaves the function when it fails, so a name the form does not have never leads
        // to a null pointer being used below.
        QVERIFY(w);
        // The class name has to match exactly; a qobject_cast would also accept a subclass.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), klass);
        // A layout does not own widgets. Those placed in a nested layout become children of the
        // widget that carries the outermost one, here the dialog.
        QCOMPARE(w->parentWidget(), &dialog);
        QCOMPARE(cell(ui.gridLayout, w), at);
        // Without this check a header widget that belongs to no layout at all would pass, as it
        // too has no grid cell.
        if (at == QPoint(-1, -1))
            QVERIFY(ui.horizontalLayout->indexOf(w) >= 0);
        QCOMPARE(form_checks::policy_text(w->sizePolicy()), policy);
        QCOMPARE(text_of(w), text);
        QCOMPARE(w->toolTip(), tip);
        if (name == QLatin1String("model_name_line_edit") ||
            name == QLatin1String("model_conf_path_line_edit"))
            QCOMPARE(w->minimumSize(), QSize(0, 0));
    }

    // Exactly five texts go through the translator in the dialog's context (the button box asks
    // for its own); the rest stay.
    void translatable_texts() {
        // Puts each text it is asked for in angle brackets and records the context of the request,
        // so a translated text can be told from a fixed one.
        MarkingTranslator translator;
        // Has to be installed before setupUi, because the texts are looked up during that call.
        QCoreApplication::installTranslator(&translator);
        QDialog dialog;
        Ui::model_uploader_dialog ui;
        ui.setupUi(&dialog);
        // Removed before the second pass on purpose: retranslateUi then gets the source texts, so
        // "<Model Name:>" turns back into "Model Name:" and shows up as a change.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(ui.model_name_label->text(), QStringLiteral("<Model Name:>"));
        QCOMPARE(ui.model_prefix_label->text(), QStringLiteral("<Model Prefix (Location):>"));
        QCOMPARE(ui.model_prefix_select_tool_button->text(), QStringLiteral("<...>"));
        QCOMPARE(ui.model_conf_path_select_tool_button->text(), QStringLiteral("<...>"));
        QCOMPARE(ui.model_deployment_label->text(), QStringLiteral("<Model Deployment:>"));
        // Three labels and two "..." buttons make the five requests.
        QCOMPARE(translator.contexts.count(QStringLiteral("model_uploader_dialog")), 5);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Deploy Model (API)"));
        QCOMPARE(ui.model_conf_path_label->text(), QStringLiteral("Model Definition File:"));
        QCOMPARE(ui.model_def_help_button->text(), QStringLiteral("?"));
        QCOMPARE(ui.model_def_help_button->toolTip(), DEF_TIP);
        // Only the missing mark matters here; the wording is compared in the widget table.
        QVERIFY(!ui.header_label->text().startsWith(QLatin1Char('<')));
        // A second pass changes only those five.
        const auto before = form_checks::snapshot(&dialog);
        ui.retranslateUi(&dialog);
        auto after = form_checks::snapshot(&dialog);
        QStringList changed;
        // A key starts with the object name, followed by '@' and more; cutting at the first '@'
        // leaves the name that is listed.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (after.value(it.key()) != it.value())
                changed << it.key().section(QLatin1Char('@'), 0, 0);
        // Sorting makes the comparison independent of the order in which the snapshot is walked.
        changed.sort();
        QCOMPARE(changed, (QStringList{"model_conf_path_select_tool_button",
                                       "model_deployment_label", "model_name_label",
                                       "model_prefix_label", "model_prefix_select_tool_button"}));
    }

    void tab_order_and_buttons() {
        CountingDialog dialog;
        Ui::model_uploader_dialog ui;
        ui.setupUi(&dialog);
        // The focus chain is a ring without a beginning, so the walk needs a fixed starting
        // widget.
        QWidget* w = ui.model_conf_path_line_edit;
        QStringList chain;
        // Six steps cover the input fields and their "..." buttons. What follows in the ring is
        // not compared.
        for (int i = 0; i < 6; ++i, w = w->nextInFocusChain())
            chain << w->objectName();
        QCOMPARE(chain,
                 (QStringList{"model_conf_path_line_edit", "model_conf_path_select_tool_button",
                              "model_prefix_line_edit", "model_prefix_select_tool_button",
                              "model_name_line_edit", "model_deployment_combo"}));
        // The button box turns the click into its accepted signal, which must end in the dialog's
        // accept(). The reject count staying 0 shows that the two are not crossed.
        QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(dialog.accepts, 1);
        QCOMPARE(dialog.rejects, 0);
        QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(dialog.rejects, 1);
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file
// and not in a header.
QVN_TEST_MAIN(TestModelUploaderForm)
#include "test_model_uploader_form.moc"
