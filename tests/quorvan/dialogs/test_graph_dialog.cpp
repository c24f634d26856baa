// SPDX-License-Identifier: GPL-3.0-or-later
// The ad-hoc chart dialog: fields by chart type, pre-selection, the advanced section, building,
// listing and deleting layers, and the features documentation link.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "dialogs/dialogs_graph.h"
#include "dialogs/ui_form_graphdialog.h"
#include "feedback/icon_store.h"
#include "platform/shared.h"
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>

using quorvan::GraphDialog;
using quorvan::GraphDialogProbe;
using quorvan::GraphLayer;
using shared::AppDef;

namespace {

// Each test builds its own dialog through this fixture, with no parent and not yet shown. Qt
// reports isVisible() as false for a widget whose window is not shown, so a test that checks
// visibility has to call show() first.
struct Graph {
    // The type list is made to the length of the column list, one "int64" per column, so the two
    // stay in step when a test passes its own columns, even none at all.
    explicit Graph(QStringList selected = {},
                   QStringList columns = {"age", "income", "region", "score"})
        : dialog(nullptr, "Sales", columns, QStringList(columns.size(), "int64"), selected) {}
    GraphDialog dialog;
    // Bound from the dialog above, so it must stay declared after it: members are initialised in
    // declaration order.
    Ui::Form_GraphDialog& ui = *GraphDialogProbe::ui(dialog);

    // A failed QVERIFY returns from the function it stands in. Here that is only the helper, so
    // the failure is recorded but the calling test carries on; the same holds for choose().
    void show() {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }
    // findText gives -1 for an unknown entry. The check stops before setCurrentIndex(-1), which
    // would clear the combo and make a misspelt column look like an empty choice.
    void choose(QComboBox* combo, const QString& text) {
        const int i = combo->findText(text);
        QVERIFY2(i >= 0, qPrintable(text));
        combo->setCurrentIndex(i);
    }
    // Replaces the text by simulated typing, line by line, with Return sent between lines.
    // "ok=1\n'lw'" becomes the keys of ok=1, one Return, then 'lw'. Splitting an empty string
    // yields one empty line, so "" just leaves the editor cleared.
    void type_features(const QString& text) {
        ui.additionalFeaturesTextEdit->setFocus();
        ui.additionalFeaturesTextEdit->setPlainText(QString());
        const QStringList lines = text.split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(ui.additionalFeaturesTextEdit, Qt::Key_Return);
            QTest::keyClicks(ui.additionalFeaturesTextEdit, lines[i]);
        }
    }
    void add() { QTest::mouseClick(ui.addLayerPushButton, Qt::LeftButton); }
    // Press and release together make one click, and each call flips the section, so a second call
    // closes it again.
    void toggle_advanced() {
        QTest::mousePress(ui.advanced_button, Qt::LeftButton);
        QTest::mouseRelease(ui.advanced_button, Qt::LeftButton);
    }
    // Copies the list texts from top to bottom, so comparisons check order and count as well as
    // wording.
    QStringList entries() const {
        QStringList out;
        for (int i = 0; i < ui.layersListWidget->count(); ++i)
            out << ui.layersListWidget->item(i)->text();
        return out;
    }
};

// Takes over https links for as long as it lives, so a test can see what would have been opened
// without starting a browser. The registration is global to the process, hence the destructor
// undoes it. Links with other schemes are not caught.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    BrowserStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open_url"); }
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;
public slots:
    // Qt calls this by the name given in setUrlHandler, so it must remain a slot and a rename has
    // to be made in both places.
    void open_url(const QUrl& url) { opened << url; }
};

QStringList texts(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

} // namespace

// Lets a GraphLayer travel as a column of the test tables, through addColumn and QFETCH. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(GraphLayer)

class TestGraphDialog : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the others. A slot ending in _data is not a test itself:
    // it fills the table for the slot of the same name, which then runs once per row.
    void initTestCase();
    void construction();
    void preselection_data();
    void preselection();
    void fields_follow_the_chart_type_data();
    void fields_follow_the_chart_type();
    void advanced_section_toggles_and_resizes();
    void add_layer_data();
    void add_layer();
    void refused_layers_change_nothing_data();
    void refused_layers_change_nothing();
    void layers_list_and_delete();
    void delete_without_selection();
    void features_documentation_opens_in_browser();
    void screenshots();
};

void TestGraphDialog::initTestCase() {
    // The flag is set before the reset, so the icons are reset with the light scheme already in
    // force.
    quorvan::icons_glbl().is_dark_mode = false;
    quorvan::icons_glbl().reset_icons();
}

void TestGraphDialog::construction() {
    Graph g;
    QCOMPARE(g.dialog.windowTitle(), QStringLiteral("Ad-hoc graph for Sales"));
    QVERIFY(!g.dialog.windowIcon().isNull());
    QVERIFY(g.dialog.arr_layer.isEmpty());
    // The order of the types is checked too. The extra parentheses keep the macro from splitting
    // the braced list at its commas.
    QCOMPARE(texts(g.ui.graphTypeComboBox),
             (QStringList{AppDef::GRAPH_PLOT, AppDef::GRAPH_HIST, AppDef::GRAPH_BOXPLOT,
                          AppDef::GRAPH_BAR, AppDef::GRAPH_BARH, AppDef::GRAPH_SCATTER}));
    for (int i = 0; i < g.ui.graphTypeComboBox->count(); ++i)
        QVERIFY(!g.ui.graphTypeComboBox->itemIcon(i).isNull());
    QCOMPARE(g.ui.graphTypeComboBox->currentText(), AppDef::GRAPH_PLOT);
    // The prompt takes index 0, so a column sits one place further on than in the column list:
    // "age", column 0, is entry 1.
    QCOMPARE(texts(g.ui.xAxisComboBox),
             (QStringList{"Select column", "age", "income", "region", "score"}));
    QCOMPARE(texts(g.ui.colorComboBox).first(), QStringLiteral("Select column (optional)"));
    QCOMPARE(g.ui.additionalFeaturesTextEdit->placeholderText(),
             QStringLiteral("feature=value\nSample feature:\nlinestyle=--\n"));
    QVERIFY(!g.dialog.advanced_options_on());
    // The checks below mean something only from here on, because before show() every child would
    // count as invisible.
    g.show();
    QVERIFY(!g.ui.addNewGraphFrame->isVisible());
    QVERIFY(!g.ui.applyPushButton->isVisible());
    QVERIFY(!g.ui.advanced_options_frame->isVisible());
    QVERIFY(g.ui.displayLegendCheckBox->isChecked());

    // With no columns the combos still hold their prompt, so there is always a first entry to fall
    // back on.
    Graph empty({}, {});
    QCOMPARE(texts(empty.ui.yAxisComboBox), QStringList{"Select column"});
    QCOMPARE(texts(empty.ui.sizeComboBox), QStringList{"Select column (optional)"});
}

void TestGraphDialog::preselection_data() {
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("expected"); // x, y, size, colour
    QTest::newRow("one") << QStringList{"income"}
                         << QStringList{"income", "Select column", "Select column (optional)",
                                        "Select column (optional)"};
    // Names are handed out by position to x, y, size and colour. There are four fields, so the
    // fifth name has nowhere to go, and the repeated "age" does not disturb y.
    QTest::newRow("five, the fifth ignored")
        << QStringList{"score", "age", "income", "region", "age"}
        << QStringList{"score", "age", "income", "region"};
    // An unknown name uses up its position: "region" still goes to y and does not move up to x.
    QTest::newRow("unknown name stays at the first entry")
        << QStringList{"nope", "region"}
        << QStringList{"Select column", "region", "Select column (optional)",
                       "Select column (optional)"};
}

void TestGraphDialog::preselection() {
    QFETCH(QStringList, selected);
    QFETCH(QStringList, expected);
    // The dialog is never shown and stays on the plot type, so this also covers size and colour
    // being filled while that type does not use them.
    Graph g(selected);
    QCOMPARE((QStringList{g.ui.xAxisComboBox->currentText(), g.ui.yAxisComboBox->currentText(),
                          g.ui.sizeComboBox->currentText(), g.ui.colorComboBox->currentText()}),
             expected);
}

void TestGraphDialog::fields_follow_the_chart_type_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("y");
    QTest::addColumn<bool>("size_colour");
    QTest::newRow("plot") << AppDef::GRAPH_PLOT << true << false;
    QTest::newRow("hist") << AppDef::GRAPH_HIST << false << false;
    QTest::newRow("boxplot") << AppDef::GRAPH_BOXPLOT << false << false;
    QTest::newRow("bar") << AppDef::GRAPH_BAR << true << false;
    QTest::newRow("barh") << AppDef::GRAPH_BARH << true << false;
    QTest::newRow("scatter") << AppDef::GRAPH_SCATTER << true << true;
}

void TestGraphDialog::fields_follow_the_chart_type() {
    QFETCH(QString, type);
    QFETCH(bool, y);
    QFETCH(bool, size_colour);
    // All four fields start with a real column, so a choice that was lost on the way would show up
    // as a prompt in the last two checks.
    Graph g({"age", "income", "region", "score"});
    g.show();
    g.choose(g.ui.graphTypeComboBox, type);
    QVERIFY(g.ui.xAxisComboBox->isVisible());
    QCOMPARE(g.ui.yAxisComboBox->isVisible(), y);
    QCOMPARE(g.ui.yAxisLabel->isVisible(), y);
    QCOMPARE(g.ui.sizeComboBox->isVisible(), size_colour);
    QCOMPARE(g.ui.colorLabel->isVisible(), size_colour);
    // Hidden fields keep their choices for when they come back.
    g.choose(g.ui.graphTypeComboBox, AppDef::GRAPH_SCATTER);
    QCOMPARE(g.ui.yAxisComboBox->currentText(), QStringLiteral("income"));
    QCOMPARE(g.ui.colorComboBox->currentText(), QStringLiteral("score"));
}

void TestGraphDialog::advanced_section_toggles_and_resizes() {
    Graph g;
    g.show();
    // Measured after show(), when the window has its real size. The checks after each toggle
    // follow without waiting, so the resize must be finished by the time the click returns.
    const int closed_height = g.dialog.height();
    g.toggle_advanced();
    QVERIFY(g.dialog.advanced_options_on());
    QCOMPARE(g.ui.advanced_button->arrowType(), Qt::DownArrow);
    QVERIFY(g.ui.advanced_options_frame->isVisible());
    QVERIFY(g.dialog.height() > closed_height);
    g.toggle_advanced();
    QVERIFY(!g.dialog.advanced_options_on());
    QVERIFY(!g.ui.advanced_options_frame->isVisible());
    QCOMPARE(g.dialog.height(), closed_height);
}

// A layer is an ordered list of name and value pairs: type first, then the fields the type uses,
// then the typed extras in their order. The entry is the text expected in the list widget.
void TestGraphDialog::add_layer_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("fields"); // x, y, size, colour ("" leaves the first entry)
    QTest::addColumn<QString>("features");
    QTest::addColumn<GraphLayer>("layer");
    QTest::addColumn<QString>("entry");
    // An unset size is stored as an empty string under "s" but listed as "None". The extra
    // marker=x is listed as "marker: x".
    QTest::newRow("scatter with colour and an extra")
        << AppDef::GRAPH_SCATTER << QStringList{"age", "income", "", "region"} << "marker=x"
        << GraphLayer{{"type", "scatter"}, {"x", "age"},    {"y", "income"},
                      {"s", ""},           {"c", "region"}, {"marker", "x"}}
        << "Scatter Plot (X: age, Y: income, Size: None, Color: region, marker: x)";
    QTest::newRow("scatter with neither size nor colour")
        << AppDef::GRAPH_SCATTER << QStringList{"age", "income", "", ""} << ""
        << GraphLayer{{"type", "scatter"}, {"x", "age"}, {"y", "income"}, {"s", ""}, {"c", ""}}
        << "Scatter Plot (X: age, Y: income, Size: None, Color: None)";
    QTest::newRow("hist needs no y")
        << AppDef::GRAPH_HIST << QStringList{"age", "", "", ""} << ""
        << GraphLayer{{"type", "hist"}, {"x", "age"}} << "Histogram (X: age)";
    // Size and colour are given columns here, yet neither reaches the layer or its entry, since a
    // bar chart does not use them.
    QTest::newRow("size and colour only for scatter")
        << AppDef::GRAPH_BAR << QStringList{"region", "income", "age", "score"} << ""
        << GraphLayer{{"type", "bar"}, {"x", "region"}, {"y", "income"}}
        << "Bar (X: region, Y: income)";
    // Each line is cut at its equals sign without trimming: "bins = 20" gives the name "bins " and
    // the value " 20", listed as "bins :  20". An empty name (=v) and an empty value (k=) are both
    // accepted.
    QTest::newRow("quotes dropped, blanks kept, blank lines skipped")
        << AppDef::GRAPH_PLOT << QStringList{"age", "score", "", ""}
        << "color='red'\n\nbins = 20\nlabel=\"a\"\n=v\nk="
        << GraphLayer{{"type", "plot"}, {"x", "age"},   {"y", "score"}, {"color", "red"},
                      {"bins ", " 20"}, {"label", "a"}, {"", "v"},      {"k", ""}}
        << "Plot (X: age, Y: score, color: red, bins :  20, label: a, : v, k: )";
    // Once the quotes are dropped nothing is left, so the line counts as blank and is not refused
    // for lacking an equals sign.
    QTest::newRow("only quotes give no extra")
        << AppDef::GRAPH_BARH << QStringList{"age", "region", "", ""} << "'\"''"
        << GraphLayer{{"type", "barh"}, {"x", "age"}, {"y", "region"}}
        << "Horizontal Bar (X: age, Y: region)";
}

void TestGraphDialog::add_layer() {
    QFETCH(QString, type);
    QFETCH(QStringList, fields);
    QFETCH(QString, features);
    QFETCH(GraphLayer, layer);
    QFETCH(QString, entry);
    Graph g;
    g.show();
    g.toggle_advanced();
    g.choose(g.ui.graphTypeComboBox, type);
    const QList<QComboBox*> combos{g.ui.xAxisComboBox, g.ui.yAxisComboBox, g.ui.sizeComboBox,
                                   g.ui.colorComboBox};
    for (int i = 0; i < 4; ++i)
        if (!fields[i].isEmpty())
            g.choose(combos[i], fields[i]);
    g.type_features(features);
    // Must exist before the click, so that a message box raised by adding the layer is caught and
    // its text can be reported.
    qvn_test::ModalCloser closer;
    g.add();
    QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join("; ")));
    // Compares the whole list, so exactly one layer was added and its pairs are in the expected
    // order.
    QCOMPARE(g.dialog.arr_layer, QList<GraphLayer>{layer});
    QCOMPARE(g.entries(), QStringList{entry});
    QVERIFY(!g.ui.layersListWidget->item(0)->icon().isNull());
    // The fields are reset, the chart type stays.
    QCOMPARE(g.ui.graphTypeComboBox->currentText(), type);
    QCOMPARE(g.ui.xAxisComboBox->currentText(), QStringLiteral("Select column"));
    QCOMPARE(g.ui.yAxisComboBox->currentText(), QStringLiteral("Select column"));
    QCOMPARE(g.ui.colorComboBox->currentText(), QStringLiteral("Select column (optional)"));
    QVERIFY(g.ui.additionalFeaturesTextEdit->toPlainText().isEmpty());
    // What the chart tab takes.
    const QVariantList pairs = g.dialog.layer_struct().first().toList();
    // layer_struct() hands out each layer as a list of pairs, and each pair as a list of two
    // strings, such as "type" and "scatter". The comparison relies on every row putting the type
    // first.
    QCOMPARE(pairs.first().toStringList(), (QStringList{"type", layer.first().second}));
}

void TestGraphDialog::refused_layers_change_nothing_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("features");
    QTest::addColumn<QString>("message");
    // Both axes are missing but only x is reported, so x is checked first and the first problem
    // ends the attempt.
    QTest::newRow("no x (y missing too)") << AppDef::GRAPH_PLOT << ""
                                          << ""
                                          << "Please select a column for X Axis.";
    QTest::newRow("no y") << AppDef::GRAPH_SCATTER << "age"
                          << ""
                          << "Please select a column for Y Axis.";
    const QString format = "Please use feature_name=some_value format\nfor the below feature.\n";
    // Two equals signs would give three parts, and the line is refused rather than cut at the
    // first one.
    QTest::newRow("two equals") << AppDef::GRAPH_HIST << "age"
                                << "a=b=c" << format + "a=b=c";
    // The valid first line does not save the layer: one bad line refuses it all. The message
    // quotes the line after its quotes are dropped, so 'lw' appears as lw.
    QTest::newRow("no equals") << AppDef::GRAPH_HIST << "age"
                               << "ok=1\n'lw'" << format + "lw";
    // Blanks are not trimmed, so three spaces are a feature without an equals sign, unlike an
    // empty line, which is skipped.
    QTest::newRow("spaces only") << AppDef::GRAPH_HIST << "age"
                                 << "   " << format + "   ";
}

void TestGraphDialog::refused_layers_change_nothing() {
    QFETCH(QString, type);
    QFETCH(QString, x);
    QFETCH(QString, features);
    QFETCH(QString, message);
    Graph g;
    g.show();
    g.toggle_advanced();
    g.choose(g.ui.graphTypeComboBox, type);
    if (!x.isEmpty())
        g.choose(g.ui.xAxisComboBox, x);
    // Set even for types that hide the field. A successful add resets the fields, so "score" still
    // standing afterwards shows that the refusal left the form alone.
    g.choose(g.ui.sizeComboBox, "score");
    g.type_features(features);
    qvn_test::ModalCloser closer;
    g.add();
    QCOMPARE(closer.seen.size(), 1);
    QCOMPARE(closer.seen[0].text, message);
    QCOMPARE(closer.seen[0].title, QStringLiteral("Error"));
    QVERIFY(closer.seen[0].detailed_text.isEmpty());
    QVERIFY(g.dialog.arr_layer.isEmpty());
    QCOMPARE(g.ui.layersListWidget->count(), 0);
    QCOMPARE(g.ui.xAxisComboBox->currentText(), x.isEmpty() ? QStringLiteral("Select column") : x);
    QCOMPARE(g.ui.sizeComboBox->currentText(), QStringLiteral("score"));
    // The editor keeps exactly what was typed, quotes included, so the user can correct it and try
    // again.
    QCOMPARE(g.ui.additionalFeaturesTextEdit->toPlainText(), features);
}

void TestGraphDialog::layers_list_and_delete() {
    Graph g;
    g.show();
    g.toggle_advanced();
    // Adding resets the x field, so the column is chosen anew each round. With identical layers, a
    // delete that worked by matching content could take both instead of one.
    for (int i = 0; i < 2; ++i) { // two identical layers
        g.choose(g.ui.graphTypeComboBox, AppDef::GRAPH_BOXPLOT);
        g.choose(g.ui.xAxisComboBox, "score");
        g.add();
    }
    g.choose(g.ui.graphTypeComboBox, AppDef::GRAPH_PLOT);
    g.choose(g.ui.xAxisComboBox, "age");
    g.choose(g.ui.yAxisComboBox, "income");
    g.add();
    QCOMPARE(g.entries(),
             (QStringList{"Boxplot (X: score)", "Boxplot (X: score)", "Plot (X: age, Y: income)"}));
    // Adding a layer does not make it current, so the selection below comes from the click alone.
    QVERIFY(!g.ui.layersListWidget->currentItem());

    QListWidget* list = g.ui.layersListWidget;
    // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to the
    // list widget itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    QCOMPARE(list->currentRow(), 1);
    QTest::mouseClick(g.ui.deleteLayerPushButton, Qt::LeftButton);
    QCOMPARE(g.entries(), (QStringList{"Boxplot (X: score)", "Plot (X: age, Y: income)"}));
    QCOMPARE(g.dialog.arr_layer.size(), 2);
    // Pair 0 holds the type. Finding "plot" at index 1 shows that the stored layers moved up
    // together with the visible entries.
    QCOMPARE(g.dialog.arr_layer[1].value(0).second, QStringLiteral("plot"));
}

void TestGraphDialog::delete_without_selection() {
    Graph g;
    g.show();
    g.toggle_advanced();
    // A fresh dialog has no layers, so nothing can be selected. Comparing the whole list of texts
    // also checks that just one box appeared.
    qvn_test::ModalCloser closer;
    QTest::mouseClick(g.ui.deleteLayerPushButton, Qt::LeftButton);
    QCOMPARE(closer.texts, QStringList{"Please select a layer to delete. | "});
}

void TestGraphDialog::features_documentation_opens_in_browser() {
    // Declared before the dialog, so the handler is in place for the click and is removed only
    // after the dialog is gone.
    BrowserStandIn browser;
    Graph g;
    g.show();
    g.toggle_advanced();
    QTest::mouseClick(g.ui.tipPushButton, Qt::LeftButton);
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(GraphDialog::FEATURES_DOC_URL)});
    QVERIFY(g.dialog.isVisible());
}

void TestGraphDialog::screenshots() {
    for (const bool dark : {false, true}) {
        // The scheme is set before the dialog is built and, as locals are destroyed in reverse
        // order, outlasts it in each round.
        qvn_test::SchemeScope scheme(dark);
        // The pre-selected columns let the first scatter layer be added without choosing any;
        // after that add the fields are reset and must be filled by hand.
        Graph g({"age", "income", "region", "score"});
        g.show();
        g.toggle_advanced();
        g.choose(g.ui.graphTypeComboBox, AppDef::GRAPH_SCATTER);
        g.type_features("marker=x");
        g.add();
        g.choose(g.ui.graphTypeComboBox, AppDef::GRAPH_HIST);
        g.choose(g.ui.xAxisComboBox, "score");
        g.add();
        // This last scatter is left unadded, so the picture shows a filled form next to the two
        // layers in the list.
        g.choose(g.ui.graphTypeComboBox, AppDef::GRAPH_SCATTER);
        g.choose(g.ui.xAxisComboBox, "age");
        g.choose(g.ui.yAxisComboBox, "income");
        g.ui.titleLineEdit->setText("Income by age");
        qvn_test::screenshot(&g.dialog,
                             QStringLiteral("graph_dialog_") +
                                 (dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
}

// The .moc include below is needed because classes with Q_OBJECT are defined in this source file
// and not in a header.
QVN_TEST_MAIN(TestGraphDialog)
#include "test_graph_dialog.moc"
