// SPDX-License-Identifier: GPL-3.0-or-later
// The prediction dialog's form on a bare dialog: every object of its tree (class, parent, place
// in its layout, sizes, policies, texts, ranges), that a retranslation changes nothing, and that
// neither button closes the dialog, since the owning dialog wires them.
#include "dialogs/ui_form_predictdialog.h"
#include "support/form_checks.h"
#include "support/qvn_test_gui.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"

#include <QDialog>
#include <QGridLayout>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace form_checks;

namespace {

// Checks a freshly built form against tables of expected strings. PredictForm runs setupUi() on a
// plain QDialog subclass that wires nothing, so whatever the tests see comes from the generated
// setup code alone. The table-driven tests look an object up by name, turn its position, sizes and
// policy into short text through the helpers below, and compare that with the row, so a row must
// be spelled exactly as the helpers spell it. The remaining tests read properties through the ui
// pointers, or show the dialog and click it. The fixture's form is rebuilt for each run, so no
// test sees what another one changed.
struct PredictForm : QDialog {
    Ui::Form_PredictDialog ui;
    PredictForm() { ui.setupUi(this); }
};

// Where an item sits: the layout holding it, with its grid cell and span when in a grid.
QString place_of(QWidget* root, QLayoutItem* wanted) {
    // findChildren() searches recursively, and a nested layout is a QObject child of its parent
    // layout, so layouts at any depth are searched, those inside the scroll area's page too.
    QList<QLayout*> layouts = root->findChildren<QLayout*>();
    for (QLayout* l : layouts) {
        for (int i = 0; i < l->count(); ++i) {
            // Items are matched by address, so the caller must pass a pointer obtained from one of
            // these same layouts, as item_of_widget() does.
            if (l->itemAt(i) != wanted)
                continue;
            QString out = l->objectName();
            if (auto* grid = qobject_cast<QGridLayout*>(l)) {
                int r, c, rs, cs;
                // getItemPosition() takes the same index as itemAt(). For batch_size_spinbox it
                // gives row 3, column 1, one row by two columns, which becomes "gridLayout 3,1
                // 1x2".
                grid->getItemPosition(i, &r, &c, &rs, &cs);
                out += QStringLiteral(" %1,%2 %3x%4").arg(r).arg(c).arg(rs).arg(cs);
            }
            // An item without an alignment gets no suffix. The flags are written in hexadecimal:
            // left and top together are 0x1 | 0x20, hence " align 21".
            if (wanted->alignment())
                out += QStringLiteral(" align ") + QString::number(int(wanted->alignment()), 16);
            return out;
        }
    }
    // Reached when no layout under root holds the item. The word matches no expected place, so the
    // comparison fails with a readable value.
    return QStringLiteral("nowhere");
}

// Finds the layout item that wraps the widget. indexOf() looks at a layout's direct items and not
// into nested layouts, so the match is the innermost layout holding the widget. A widget in no
// layout gives nullptr, which the caller has to check.
QLayoutItem* item_of_widget(QWidget* root, QWidget* w) {
    for (QLayout* l : root->findChildren<QLayout*>()) {
        const int i = l->indexOf(w);
        if (i >= 0)
            return l->itemAt(i);
    }
    return nullptr;
}

// Gives width before height, as the min_max column of widgets_data() writes them: a 200 by 0
// minimum reads "200x0".
QString size_text(const QSize& s) {
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// Picks the text by base class, so QAbstractButton covers push buttons, tool buttons and check
// boxes alike. For a line edit it is the placeholder, not the content. Other classes, such as
// combo boxes, spin boxes and plain frames, give an empty string.
QString text_of(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->placeholderText();
    return QString();
}

// Shared by the rows whose item is aligned both ways; its hexadecimal form is 21.
const Qt::Alignment kLeftTop = Qt::AlignLeft | Qt::AlignTop;

} // namespace

// Qt Test runs the private slots as tests. One that has a partner ending in _data runs once per
// row of that partner's table, and the row's name appears in a failure message.
class TestPredictForm : public QObject {
    Q_OBJECT
    std::unique_ptr<PredictForm> form;

private Q_SLOTS:
    // Qt Test calls init() before each test run, table rows included, but after the _data function
    // has filled the table. The _data functions therefore must not use form, which is null at that
    // point.
    void init() { form = std::make_unique<PredictForm>(); }
    // Destroys the dialog after each run, also after a failed one, so windows shown by a test do
    // not outlive it.
    void cleanup() { form.reset(); }

    void the_dialog() {
        QCOMPARE(form->objectName(), QStringLiteral("PredictDialog"));
        QCOMPARE(form->size(), QSize(828, 726));
        QCOMPARE(form->windowTitle(), QStringLiteral("Predict the unknown using AI/ML models"));
        QCOMPARE(form->layout()->objectName(), QStringLiteral("verticalLayout_3"));
        // The form hides and disables nothing; that is the owning dialog's business.
        for (QWidget* w : form->findChildren<QWidget*>()) {
            // The dialog is not shown here, so isVisible() would be false for all its children;
            // isHidden() tells whether a widget itself was hidden. Names starting with "qt_"
            // belong to helper widgets that Qt creates, such as the scroll area's bar containers,
            // which may rightly be hidden.
            QVERIFY2(!w->isHidden() || w->objectName().startsWith(QLatin1String("qt_")),
                     qPrintable(w->objectName()));
            // isEnabled() also turns false when a parent is disabled, so one disabled container
            // would show up here through its children as well.
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        }
    }

    // The 38 widgets: class, parent widget, place, policy, minimum and maximum size, text.
    void widgets_data() {
        // The columns must be declared before the first row, and row() below streams its values in
        // this same order and with these types.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("policy");  // empty: the class's own
        QTest::addColumn<QString>("min_max"); // empty: not limited
        QTest::addColumn<QString>("text");
        const QString none;
        // These suffixes are computed from the Qt flags in the same format as place_of(), so the
        // two must be changed together. They come out as " align 20" for top and " align 1" for
        // left.
        const QString top_align =
            QStringLiteral(" align ") + QString::number(int(Qt::AlignTop), 16);
        const QString left_align =
            QStringLiteral(" align ") + QString::number(int(Qt::AlignLeft), 16);
        const QString left_top = QStringLiteral(" align ") + QString::number(int(kLeftTop), 16);
        // Takes plain literals to keep the table short and converts them to the QString columns.
        // The widget's name serves both as the row's name and as the lookup key, so it must be
        // unique in the table.
        auto row = [](const char* n, const char* c, const char* p, const QString& place,
                      const char* pol, const char* mm, const QString& text) {
            QTest::newRow(n) << QString::fromLatin1(n) << QString::fromLatin1(c)
                             << QString::fromLatin1(p) << place << QString::fromLatin1(pol)
                             << QString::fromLatin1(mm) << text;
        };
        row("top_widget", "QWidget", "PredictDialog", "verticalLayout_3" + top_align, "", "", none);
        row("header_img_label", "QLabel", "top_widget", "header_hl" + left_top, "Fixed/Preferred",
            "0x0 50x50", none);
        row("model_path_label", "QLabel", "top_widget", "model_loc_grid_layout 1,0 1x1",
            "Minimum/Fixed", "", "Model address:");
        row("warning_label", "QLabel", "top_widget", "model_loc_grid_layout 2,1 1x1",
            "Preferred/Fixed", "", "warning");
        // 16777215 is Qt's QWIDGETSIZE_MAX, the value a maximum has when nothing limits it. This
        // row therefore asks for a minimum width of 200 and no upper limit.
        row("model_location_combo", "QComboBox", "top_widget", "model_loc_horizontal_layout",
            "Fixed/Fixed", "200x0 16777215x16777215", none);
        row("model_location_label", "QLabel", "top_widget", "model_loc_grid_layout 0,0 1x1",
            "Fixed/Fixed", "", "Model Location:");
        // The last value is the placeholder text, because text_of() reads that from a line edit.
        row("model_path_line_edit", "QLineEdit", "top_widget", "model_path_horizontal_layout", "",
            "350x0 16777215x16777215", "Please click [...] to search for models");
        row("pick_model_path_tool_button", "QToolButton", "top_widget",
            "model_path_horizontal_layout", "", "", "...");
        // Minimum and maximum are equal, which pins the button to 100x42. The two spaces at the
        // end of the text are part of the comparison.
        row("load_model_button", "QPushButton", "top_widget", "model_path_horizontal_layout",
            "Fixed/Fixed", "100x42 100x42", "Load  ");
        row("model_details_header_frame", "QFrame", "PredictDialog", "verticalLayout_3",
            "Preferred/Fixed", "", none);
        row("parameters_seperator_line_2", "QFrame", "model_details_header_frame",
            "model_details_header_frame_vl", "", "", none);
        row("model_name_label", "QLabel", "model_details_header_frame",
            "model_details_header_frame_vl", "Preferred/Fixed", "", "Model Name");
        row("model_description_label", "QLabel", "model_details_header_frame",
            "model_details_header_frame_vl", "Minimum/Fixed", "", "Model Description");
        row("model_details_ts_frame", "QFrame", "PredictDialog", "verticalLayout_3", "", "", none);
        row("forecast_horizon_widget", "QWidget", "model_details_ts_frame", "verticalLayout_4",
            "Preferred/Fixed", "", none);
        row("forecast_horizon_label", "QLabel", "forecast_horizon_widget",
            "horizontalLayout_3" + left_align, "Fixed/Preferred", "", "Forecast Horizon:");
        row("forecast_horizon_spinbox", "QSpinBox", "forecast_horizon_widget", "horizontalLayout_3",
            "Fixed/Fixed", "", none);
        row("frequency_label", "QLabel", "forecast_horizon_widget", "horizontalLayout_3", "", "",
            "periods");
        row("visualize_now_check", "QCheckBox", "model_details_ts_frame", "verticalLayout_4", "",
            "", "Visualize after predicting");
        row("model_details_frame", "QFrame", "PredictDialog", "verticalLayout_3", "", "", none);
        row("predicted_label_name_label", "QLabel", "model_details_frame",
            "predicted_horizontal_layout", "Fixed/Fixed", "", "Predicted column (label) name :");
        row("predicted_label_name_line_edit", "QLineEdit", "model_details_frame",
            "predicted_horizontal_layout" + left_align, "Preferred/Fixed", "200x0 300x16777215",
            none);
        row("model_parameters_label", "QLabel", "model_details_frame", "verticalLayout",
            "Minimum/Fixed", "", "Model input parameters (features) :");
        row("params_scroll_area", "QScrollArea", "model_details_frame", "verticalLayout", "",
            "0x80 16777215x16777215", none);
        // These rows name the scroll area's page as parent, not the scroll area: a layout gives
        // its widgets to the widget it is installed on, even when it is nested as
        // params_grid_layout is.
        row("temp_param_combo", "QComboBox", "param_scroll_widget_contents",
            "params_grid_layout 0,1 1x1" + left_top, "Fixed/Fixed", "", none);
        row("temp_field_help", "QLabel", "param_scroll_widget_contents",
            "params_grid_layout 0,2 1x1", "Expanding/Fixed", "", "Feature help");
        row("temp_field_name_label", "QLabel", "param_scroll_widget_contents",
            "params_grid_layout 0,0 1x1", "Fixed/Fixed", "", "Feature 1 :");
        row("advanced_button", "QToolButton", "PredictDialog", "verticalLayout_3", "", "",
            "Advanced");
        row("advanced_frame", "QFrame", "PredictDialog", "verticalLayout_3", "", "", none);
        row("ground_truth_col_combo", "QComboBox", "advanced_frame", "gridLayout 0,2 1x1",
            "Fixed/Fixed", "", none);
        row("measure_model_quality_checkbox", "QCheckBox", "advanced_frame", "gridLayout 0,0 1x1",
            "Fixed/Fixed", "", "Measure model quality");
        row("ground_truth_col_label", "QLabel", "advanced_frame", "gridLayout 0,1 1x1",
            "Fixed/Fixed", "", "Compare predictions with:");
        row("label", "QLabel", "advanced_frame", "gridLayout 3,0 1x1", "Fixed/Fixed", "",
            "Prediction batch size:");
        row("batch_size_spinbox", "QSpinBox", "advanced_frame", "gridLayout 3,1 1x2", "Fixed/Fixed",
            "100x0 16777215x16777215", none);
        // Bottom alignment is 0x40, so the expected place reads "verticalLayout_3 align 40".
        row("bottom_widget", "QWidget", "PredictDialog",
            "verticalLayout_3 align " + QString::number(int(Qt::AlignBottom), 16), "", "", none);
        row("open_model_ws_button", "QPushButton", "bottom_widget", "bottom_hl", "", "",
            "Open Model Worksheet");
        row("buttonBox", "QDialogButtonBox", "bottom_widget", "bottom_hl", "", "", none);
    }
    void widgets() {
        QFETCH(QString, name);
        QFETCH(QString, cls);
        QFETCH(QString, parent);
        QFETCH(QString, place);
        QFETCH(QString, policy);
        QFETCH(QString, min_max);
        QFETCH(QString, text);
        auto* w = form->findChild<QWidget*>(name);
        // QVERIFY leaves the function on failure, so a missing widget is reported here and the
        // lines below never use a null pointer.
        QVERIFY(w);
        // className() is the name of the most derived class with its own meta object, so a
        // subclass put in place of the listed class would fail.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QLayoutItem* item = item_of_widget(form.get(), w);
        QVERIFY(item);
        QCOMPARE(place_of(form.get(), item), place);
        // An empty cell skips the check. Otherwise the ending shared by all the rows is added
        // here: "Fixed/Fixed" in the table is compared as "Fixed/Fixed 0/0".
        if (!policy.isEmpty()) {
            QCOMPARE(policy_text(w->sizePolicy()), policy + QStringLiteral(" 0/0"));
        }
        // Skipped when the cell is empty. Otherwise both sizes go into one string, minimum first,
        // for example "350x0 16777215x16777215".
        if (!min_max.isEmpty())
            QCOMPARE(size_text(w->minimumSize()) + QLatin1Char(' ') + size_text(w->maximumSize()),
                     min_max);
        // Compared for every row. An expected null string equals an empty one in QString's
        // comparison, so rows with none demand that there is no text.
        QCOMPARE(text_of(w), text);
    }

    // The 15 layouts (and the scroll area's page): kind, the widget they lay out or the layout
    // holding them, and the margins they set.
    void layouts_data() {
        // The items column gives the layout's content in index order, with nested layouts by name
        // and spacers as size and policies.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QStringList>("items");
        auto row = [](const char* n, const char* c, const char* h, const QStringList& items) {
            QTest::newRow(n) << QString::fromLatin1(n) << QString::fromLatin1(c)
                             << QString::fromLatin1(h) << items;
        };
        row("verticalLayout_3", "QVBoxLayout", "PredictDialog",
            {"top_widget", "model_details_header_frame", "model_details_ts_frame",
             "model_details_frame", "advanced_button", "advanced_frame", "bottom_widget"});
        row("header_hl", "QHBoxLayout", "top_widget",
            {"header_img_label", "spacer 8x8 Minimum/Minimum", "model_loc_grid_layout"});
        // The order is that of the items' indexes, not of the cells: model_path_label in row 1
        // comes first, while model_location_label in row 0 comes fourth.
        row("model_loc_grid_layout", "QGridLayout", "header_hl",
            {"model_path_label", "warning_label", "model_loc_horizontal_layout",
             "model_location_label", "model_path_horizontal_layout"});
        row("model_loc_horizontal_layout", "QHBoxLayout", "model_loc_grid_layout",
            {"model_location_combo", "spacer 1x20 Expanding/Minimum"});
        row("model_path_horizontal_layout", "QHBoxLayout", "model_loc_grid_layout",
            {"model_path_line_edit", "pick_model_path_tool_button", "load_model_button"});
        row("model_details_header_frame_vl", "QVBoxLayout", "model_details_header_frame",
            {"parameters_seperator_line_2", "model_name_label", "model_description_label"});
        row("verticalLayout_4", "QVBoxLayout", "model_details_ts_frame",
            {"forecast_horizon_widget", "visualize_now_check"});
        row("horizontalLayout_3", "QHBoxLayout", "forecast_horizon_widget",
            {"forecast_horizon_label", "forecast_horizon_spinbox", "frequency_label",
             "spacer 40x20 Expanding/Minimum"});
        row("verticalLayout", "QVBoxLayout", "model_details_frame",
            {"predicted_horizontal_layout", "spacer 8x8 Minimum/Fixed", "model_parameters_label",
             "params_scroll_area"});
        row("predicted_horizontal_layout", "QHBoxLayout", "verticalLayout",
            {"predicted_label_name_label", "predicted_label_name_line_edit"});
        row("verticalLayout_2", "QVBoxLayout", "param_scroll_widget_contents",
            {"params_grid_layout"});
        row("params_grid_layout", "QGridLayout", "verticalLayout_2",
            {"temp_param_combo", "temp_field_help", "temp_field_name_label"});
        row("verticalLayout_6", "QVBoxLayout", "advanced_frame", {"gridLayout"});
        // Here too the index order differs from the cells: the combo box in column 2 leads, and
        // the check box in column 0 follows the spacer.
        row("gridLayout", "QGridLayout", "verticalLayout_6",
            {"ground_truth_col_combo", "spacer 40x20 Expanding/Minimum",
             "measure_model_quality_checkbox", "ground_truth_col_label", "label",
             "batch_size_spinbox"});
        row("bottom_hl", "QHBoxLayout", "bottom_widget", {"open_model_ws_button", "buttonBox"});
    }
    void layouts() {
        QFETCH(QString, name);
        QFETCH(QString, cls);
        QFETCH(QString, holder);
        QFETCH(QStringList, items);
        // findChild() compares the whole name, so "verticalLayout" does not pick up
        // "verticalLayout_2" or its other numbered siblings.
        auto* l = form->findChild<QLayout*>(name);
        QVERIFY(l);
        QCOMPARE(QString::fromLatin1(l->metaObject()->className()), cls);
        // A widget's own layout names the widget; a nested one its parent layout.
        QCOMPARE(l->parent()->objectName(), holder);
        // The whole list must match, so an added, missing or reordered item fails even when every
        // listed widget still exists.
        QCOMPARE(item_names(l), items);
    }

    void margins_spacing_and_constraints() {
        const auto m = [this](const char* n) {
            return margins_of(form->findChild<QLayout*>(QString::fromLatin1(n)));
        };
        // The style decides the default margins, so they are read from a layout that keeps them
        // instead of being written down as numbers.
        const QList<int> style = margins_of(form->findChild<QLayout*>("verticalLayout_6"));
        // With a style margin of zero, the zeros expected below could not be told from untouched
        // defaults.
        QVERIFY(style.at(0) > 0);
        QCOMPARE(m("model_details_header_frame_vl"), (QList<int>{style[0], style[1], style[2], 6}));
        QCOMPARE(m("verticalLayout_4"), (QList<int>{style[0], 0, style[2], 24}));
        QCOMPARE(m("horizontalLayout_3"), (QList<int>{0, 0, 0, 0}));
        QCOMPARE(m("verticalLayout"), (QList<int>{style[0], 0, style[2], style[3]}));
        // Layouts the form leaves alone keep the style's margins, those of plain widgets too.
        QCOMPARE(m("header_hl"), style);
        QCOMPARE(m("bottom_hl"), style);
        QCOMPARE(form->findChild<QLayout*>("model_loc_horizontal_layout")->spacing(), 0);
        // SetFixedSize holds a laid-out widget at its layout's size hint, so the page inside the
        // scroll area takes its size from the parameter rows.
        QCOMPARE(form->ui.verticalLayout_2->sizeConstraint(), QLayout::SetFixedSize);
        QCOMPARE(form->ui.params_grid_layout->sizeConstraint(), QLayout::SetFixedSize);
    }

    void starting_values_and_looks() {
        const auto& ui = form->ui;
        QCOMPARE(ui.forecast_horizon_spinbox->minimum(), 1);
        QCOMPARE(ui.forecast_horizon_spinbox->maximum(), 999);
        // The start value must lie within the range checked above, since a spin box clamps what it
        // is given.
        QCOMPARE(ui.forecast_horizon_spinbox->value(), 12);
        QCOMPARE(ui.batch_size_spinbox->minimum(), 0);
        QCOMPARE(ui.batch_size_spinbox->maximum(), 100000);
        QCOMPARE(ui.batch_size_spinbox->singleStep(), 1000);
        // Zero is the lowest value allowed, and the step of 1000 leads from there to the maximum
        // in 100 steps.
        QCOMPARE(ui.batch_size_spinbox->value(), 0);
        QVERIFY(!ui.model_path_line_edit->isReadOnly());
        QVERIFY(ui.visualize_now_check->isChecked());
        QVERIFY(!ui.measure_model_quality_checkbox->isChecked());
        // The form brings no entries for its combo boxes; whoever uses it has to fill them.
        QCOMPARE(ui.model_location_combo->count(), 0);
        QCOMPARE(ui.ground_truth_col_combo->count(), 0);
        QCOMPARE(ui.temp_param_combo->count(), 0);
        QCOMPARE(ui.ground_truth_col_combo->currentText(), QString());
        QCOMPARE(ui.load_model_button->iconSize(), QSize(22, 22));
        QVERIFY(!ui.load_model_button->icon().isNull());
        QVERIFY(!ui.open_model_ws_button->icon().isNull());
        // A QPixmap is null when its image could not be loaded, so this also shows that the
        // picture was found.
        QVERIFY(!ui.header_img_label->pixmap().isNull());
        // AlignLeading has the same value as AlignLeft in Qt, so naming both adds no further flag.
        QCOMPARE(ui.header_img_label->alignment(),
                 Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(ui.temp_field_help->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
        QCOMPARE(ui.temp_field_name_label->alignment(),
                 Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
        // Word wrap lets these labels grow in height for long texts instead of widening the
        // dialog.
        QVERIFY(ui.warning_label->wordWrap() && ui.model_name_label->wordWrap() &&
                ui.model_description_label->wordWrap() && ui.temp_field_help->wordWrap());
        QVERIFY(ui.model_name_label->font().bold());
        QVERIFY(!ui.model_description_label->font().bold() &&
                ui.model_description_label->font().italic());
        QVERIFY(!ui.model_parameters_label->font().bold());
        QCOMPARE(ui.advanced_button->font().pointSize(), 13);
        QCOMPARE(ui.advanced_button->styleSheet(), QStringLiteral("border: none;"));
        QCOMPARE(ui.advanced_button->arrowType(), Qt::RightArrow);
        QCOMPARE(ui.advanced_button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QCOMPARE(ui.parameters_seperator_line_2->frameShape(), QFrame::HLine);
        QCOMPARE(ui.parameters_seperator_line_2->frameShadow(), QFrame::Sunken);
        // A QFrame starts with a plain shadow, so Raised shows that the form sets it, although
        // nothing is drawn while the shape is NoFrame.
        for (QFrame* f : {static_cast<QFrame*>(ui.model_details_header_frame),
                          static_cast<QFrame*>(ui.model_details_ts_frame),
                          static_cast<QFrame*>(ui.model_details_frame),
                          static_cast<QFrame*>(ui.advanced_frame)}) {
            QCOMPARE(f->frameShape(), QFrame::NoFrame);
            QCOMPARE(f->frameShadow(), QFrame::Raised);
        }
        QCOMPARE(ui.params_scroll_area->frameShape(), QFrame::NoFrame);
        QCOMPARE(ui.params_scroll_area->sizeAdjustPolicy(), QAbstractScrollArea::AdjustIgnored);
        // The scroll area may resize its page, while the page's own layout asks for a fixed size;
        // both settings are checked because they act on the same widget.
        QVERIFY(ui.params_scroll_area->widgetResizable());
        QCOMPARE(ui.params_scroll_area->alignment(),
                 Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
        // The page is held by the scroll area and not by a layout item, so the widget table, which
        // requires an item, cannot list it.
        QCOMPARE(ui.params_scroll_area->widget(), ui.param_scroll_widget_contents);
        QCOMPARE(ui.model_location_label->toolTip(), QString());
        // The adjacent literals form one string, and its trailing space counts in the comparison.
        QCOMPARE(ui.open_model_ws_button->toolTip(),
                 QStringLiteral("Open the worksheet which is used to build the model. Will have "
                                "data sources, steps and a small amount of data in it. "));
        QCOMPARE(ui.buttonBox->orientation(), Qt::Horizontal);
        // The flags are compared as a whole, so an additional standard button would fail as well.
        QCOMPARE(ui.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }

    // Every text is fixed: a translator that would change each one finds nothing to change.
    void retranslation_changes_nothing() {
        // Taken before the translator is created, so it holds the texts as setupUi() left them.
        const auto before = snapshot(form.get());
        TranslateEverything translator;
        // Called twice so that a call which adds to the result of an earlier one, such as
        // appending entries, would also show in the snapshot.
        form->ui.retranslateUi(form.get());
        form->ui.retranslateUi(form.get());
        QCOMPARE(snapshot(form.get()), before);
    }

    // The dialog has to be on screen for this test, since a visible dialog is what a wrongly
    // connected button would close.
    void neither_button_closes_the_dialog() {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // A spy records from its creation on, so both must exist before the first click.
        QSignalSpy accepted(form->ui.buttonBox, &QDialogButtonBox::accepted);
        QSignalSpy rejected(form->ui.buttonBox, &QDialogButtonBox::rejected);
        QTest::mouseClick(form->ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QTest::mouseClick(form->ui.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        // One signal each shows that the clicks reached the buttons; without that, a dialog left
        // open would prove nothing.
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(rejected.count(), 1);
        // Visibility is the check that catches Cancel: a rejected dialog has result 0, the same as
        // one that was never closed. An accepted one would have result 1, which the next line
        // rules out.
        QVERIFY(form->isVisible());
        QCOMPARE(form->result(), 0);
    }

    // Builds a form of its own inside each scheme's scope, so that it is set up under that scheme.
    // Declared after the scope, the form is destroyed first, and the scheme outlasts its window.
    void screenshots_light_and_dark() {
        for (const bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            PredictForm shown;
            shown.show();
            QVERIFY(QTest::qWaitForWindowExposed(&shown));
            QVERIFY(qvn_test::screenshot(&shown, dark ? QStringLiteral("predict_form_dark")
                                                      : QStringLiteral("predict_form_light")));
        }
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its moc code has to be included here, below the
// full class definition.
QVN_TEST_MAIN(TestPredictForm)
#include "test_predict_form.moc"
