// SPDX-License-Identifier: GPL-3.0-or-later
// The sampling forms: the settings dialog, the summary strip and the file preview dialog. Their
// trees, the texts and tips the dialogs show as help, the ranges the owners rely on, and that
// the forms wire nothing the owners do not ask for.
#include "scout/ui_form_advanced_sample_options_dialog.h"
#include "scout/ui_form_sample_options_widget.h"
#include "scout/ui_form_samplingdialog.h"
#include "support/form_checks.h"

#include <QApplication>
#include <QGridLayout>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

using namespace form_checks;

namespace {

// A plain QDialog with the form applied to it and no owner around it, so whatever a test sees
// comes from setupUi alone. Each test builds its own, which keeps a resize, a hidden group or a
// changed spin box in one test from reaching the next.
struct SettingsDialog {
    QDialog dialog;
    Ui::Form_AdvancedSampleOptionsDialogBase ui;
    SettingsDialog() { ui.setupUi(&dialog); }
    // Searches the whole tree under the dialog by object name and type. The result is null when
    // the name is missing or belongs to another widget class, so callers check it with QVERIFY2
    // before they use it.
    template <typename T = QWidget> T* find(const QString& name) {
        return dialog.findChild<T*>(name);
    }
};

// The strip on a widget without a parent. It therefore counts as a window, which decides the
// margins strip_tree() expects for its outer layout.
struct Strip {
    QWidget widget;
    Ui::Form_SampleOptionsWidgetBase ui;
    Strip() { ui.setupUi(&widget); }
};

// The same kind of holder for the file preview form. The dialog is declared before ui because
// setupUi, called in the constructor body, needs both members to exist.
struct FilePreviewDialog {
    QDialog dialog;
    Ui::Form_SamplingDialog ui;
    FilePreviewDialog() { ui.setupUi(&dialog); }
};

// Brings a form to a settled geometry before anything is measured. QVERIFY leaves a function with
// a bare return, so this helper has to return void, and a failed wait ends the helper and marks
// the test as failed while the caller goes on.
void show_at(QWidget* w, const QSize& size) {
    w->resize(size);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // A layout normally recomputes when a posted event arrives. Activating it and then draining
    // the event queue puts children in their final places, so sizes read right after this call can
    // be compared.
    w->layout()->activate();
    QApplication::processEvents();
}

// The style's own margin for a layout on a child widget, which -1 leaves in place.
QList<int> style_margins() {
    // A style may give windows and child widgets different margins, so inner needs a parent to get
    // the child values. The margins are read before outer goes out of scope and deletes inner
    // together with its layout.
    QWidget outer;
    auto* inner = new QWidget(&outer);
    auto* layout = new QHBoxLayout(inner);
    return margins_of(layout);
}

// Describes each grid item as name@row,column/rowspan x columnspan without blanks, for instance
// "worker_memory_label@4,1/1x1" for row 4, column 1, one cell in size. The list follows the order
// in which items were added, not their place in the grid.
QStringList cells(QGridLayout* grid) {
    QStringList out;
    for (int i = 0; i < grid->count(); ++i) {
        int row = 0, column = 0, row_span = 0, column_span = 0;
        // Index i means the same item here and in itemAt(), which lets the position and the name
        // be joined into one text.
        grid->getItemPosition(i, &row, &column, &row_span, &column_span);
        out << QStringLiteral("%1@%2,%3/%4x%5")
                   .arg(describe_item(grid->itemAt(i)))
                   .arg(row)
                   .arg(column)
                   .arg(row_span)
                   .arg(column_span);
    }
    return out;
}

// Alignments are compared as plain integers in a QList<int>, so the flags are converted once here.
// A 0 in those lists means no alignment: the item fills the space its layout gives it.
const int top = int(Qt::AlignTop);
const int bottom = int(Qt::AlignBottom);

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a test itself: it fills the table for the slot of the same name without the ending, which
// then runs once per row.
class TestScoutSamplingForms : public QObject {
    Q_OBJECT

private slots:
    void settings_dialog_frame();
    void settings_layouts_data();
    void settings_layouts();
    void settings_help_tips_data();
    void settings_help_tips();
    void settings_labels_data();
    void settings_labels();
    void settings_spin_boxes_data();
    void settings_spin_boxes();
    void settings_advanced_toggle();
    void settings_buttons_left_to_the_owner();
    void retranslate_changes_nothing_data();
    void retranslate_changes_nothing();
    void strip_tree();
    void strip_growth_goes_to_the_label();
    void file_preview_tree();
    void file_preview_buttons_close_the_dialog_data();
    void file_preview_buttons_close_the_dialog();
    void screenshots();
};

// The dialog is not shown in this test, so size() is still the size the form asked for and no
// window system has had a chance to adjust it.
void TestScoutSamplingForms::settings_dialog_frame() {
    SettingsDialog d;
    QCOMPARE(d.dialog.objectName(), QStringLiteral("AdvancedSampleOptionsDialogBase"));
    QCOMPARE(d.dialog.windowTitle(), QStringLiteral("Sampling Settings"));
    QCOMPARE(d.dialog.size(), QSize(420, 758));
    QCOMPARE(d.dialog.minimumSize(), QSize(420, 0));
    QCOMPARE(d.dialog.layout(), d.ui.verticalLayout);
    QCOMPARE(d.ui.header_label->text(),
             QStringLiteral(
                 "<html><head/><body><p><span style=\" font-weight:700;\">Sampling</span> "
                 "involves examining a portion of data to grasp the bigger picture. You can "
                 "<span style=\" font-weight:700;\">start working with a smaller sample "
                 "size</span> and then <span style=\" font-weight:700;\">apply your work on the "
                 "full dataset in production</span>.</p></body></html>"));
    QVERIFY(d.ui.header_label->wordWrap());
    // With no interaction flags the text can neither be selected nor followed as a link, so the
    // header takes no mouse or keyboard input.
    QCOMPARE(d.ui.header_label->textInteractionFlags(), Qt::NoTextInteraction);
    // AutoText is enough for the bold parts: the label recognises the markup in the text and shows
    // it as rich text. With PlainText the tags themselves would appear.
    QCOMPARE(d.ui.header_label->textFormat(), Qt::AutoText);
    QVERIFY(d.ui.header_img_label->text().isEmpty());
    // A pixmap whose image could not be loaded is null, so this also fails when the picture cannot
    // be found at run time.
    QVERIFY(!d.ui.header_img_label->pixmap().isNull());
    QCOMPARE(policy_text(d.ui.header_img_label->sizePolicy()), QStringLiteral("Fixed/Fixed 0/0"));
    QCOMPARE(policy_text(d.ui.header_label->sizePolicy()), QStringLiteral("Preferred/Fixed 0/0"));
    QCOMPARE(policy_text(d.ui.button_box->sizePolicy()), QStringLiteral("Preferred/Fixed 0/0"));
    // The casts give the braced list one element type, since the ui members point to different
    // classes. Being direct children of the dialog matters because a hidden parent hides its
    // children: one group can be hidden without taking the other parts along.
    for (QWidget* w : {static_cast<QWidget*>(d.ui.widget), static_cast<QWidget*>(d.ui.button_box),
                       static_cast<QWidget*>(d.ui.app_settings_groupbox),
                       static_cast<QWidget*>(d.ui.advanced_button),
                       static_cast<QWidget*>(d.ui.worker_settings_group_box),
                       static_cast<QWidget*>(d.ui.relational_settings_group_box)})
        QCOMPARE(w->parentWidget(), &d.dialog);
}

// Every layout of the dialog: its items in order, with cells for the grids.
void TestScoutSamplingForms::settings_layouts_data() {
    // The layout column holds the object name to look up. Items and alignments run in parallel, so
    // the n-th alignment belongs to the n-th item. Grids list their items in the cells() form,
    // other layouts by name only.
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QList<int>>("alignments");

    // Nine items with nine alignments: the header and the sampling group are held at the top, the
    // button box at the bottom. The expanding 1x1 spacer before the button box takes up spare
    // height, so the groups above are not stretched apart.
    QTest::newRow("dialog") << "verticalLayout"
                            << QStringList{"widget",
                                           "app_settings_groupbox",
                                           "spacer 10x5 Minimum/Fixed",
                                           "advanced_button",
                                           "spacer 10x5 Minimum/Fixed",
                                           "worker_settings_group_box",
                                           "relational_settings_group_box",
                                           "spacer 1x1 Minimum/Expanding",
                                           "button_box"}
                            << QList<int>{top, top, 0, 0, 0, 0, 0, 0, bottom};
    QTest::newRow("header") << "top_horizontal_layout_3"
                            << QStringList{"header_img_label", "spacer 8x8 Fixed/Minimum",
                                           "header_label"}
                            << QList<int>{0, 0, 0};
    // The items stand in the order they were added, which is why the first one sits in row 4. In
    // the grid itself column 0 has the titles, column 1 the values and column 2 the help buttons,
    // with rows 2, 4 and 6 holding a single label in column 1. The round brackets in
    // QList<int>(15, 0) matter: they make fifteen zeros, while braces would make a list of the two
    // numbers 15 and 0.
    QTest::newRow("sampling group")
        << "gridLayout_4"
        << QStringList{"worker_memory_label@4,1/1x1",     "sampling_method_help_button@1,2/1x1",
                       "worker_rows_spin_box@3,1/1x1",    "total_rows_label@0,1/1x1",
                       "worker_rows_help_button@3,2/1x1", "app_memory_label@6,1/1x1",
                       "total_rows_help_button@0,2/1x1",  "sampling_method_label@1,0/1x1",
                       "worker_rows_label@3,0/1x1",       "app_rows_help_button@5,2/1x1",
                       "sampling_method_combo@1,1/1x1",   "total_rows_title_label@0,0/1x1",
                       "app_rows_spin_box@5,1/1x1",       "app_rows_label@5,0/1x1",
                       "sampling_warning_label@2,1/1x1"}
        << QList<int>(15, 0);
    QTest::newRow("engine group") << "gridLayout_3"
                                  << QStringList{"run_steps_only_on_worker_checkbox@1,1/1x1",
                                                 "run_steps_only_on_worker_help_button@1,2/1x1",
                                                 "engine_combo_box@0,1/1x1",
                                                 "data_engine_label@0,0/1x1",
                                                 "data_engine_help_button@0,2/1x1",
                                                 "runs_srteps_on_label@1,0/1x1"}
                                  << QList<int>(6, 0);
    QTest::newRow("sql group") << "gridLayout_8"
                               << QStringList{"sql_chunk_size_line_edit@1,1/1x1",
                                              "sql_engine_combo@0,1/1x1",
                                              "sql_chunk_size_label@1,0/1x1",
                                              "sql_engine_label@0,0/1x1",
                                              "sql_engine_help_button@0,2/1x1",
                                              "sql_chunk_size_help_button@1,2/1x1"}
                               << QList<int>(6, 0);
}

void TestScoutSamplingForms::settings_layouts() {
    QFETCH(QString, layout);
    QFETCH(QStringList, items);
    QFETCH(QList<int>, alignments);
    SettingsDialog d;
    // Layouts are part of the object tree too, so a layout nested deep in a group box is found
    // from the dialog by its name.
    auto* l = d.dialog.findChild<QLayout*>(layout);
    QVERIFY2(l, qPrintable(layout));
    // A grid is compared with its cells, because the item order alone would stay the same if a
    // widget moved to another row or column.
    if (auto* grid = qobject_cast<QGridLayout*>(l))
        QCOMPARE(cells(grid), items);
    else
        QCOMPARE(item_names(l), items);
    QCOMPARE(item_alignments(l), alignments);
    // The header layout overrides just one of its four margins, the last in the list, with 20. The
    // other three are read from the style at run time, so the expectation holds under whatever
    // style the test runs with.
    if (layout == QLatin1String("top_horizontal_layout_3")) {
        QList<int> expected = style_margins();
        expected[3] = 20;
        QCOMPARE(margins_of(l), expected);
    }
}

// The tips are the help texts the dialog shows in its information box, to the last blank.
void TestScoutSamplingForms::settings_help_tips_data() {
    // One row for each of the eight "?" buttons in the three grids. Blanks before a line break and
    // at the end of a tip are part of the expected text, as in the "worker only" tip, which ends
    // with a blank after its full stop.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("tip");

    QTest::newRow("sampling method")
        << "sampling_method_help_button"
        << "Sampling selects a specific subset of data from your dataset. \nOptions include "
           "\"Top\" to sample from the beginning, \"Bottom\" to sample from the end;\n\"Random\" "
           "to select randomly throughout, \"All\" to include the entire dataset;\nand \"Auto\" "
           "where the system chooses the best method based on the dataset size available "
           "memory.";
    QTest::newRow("worker rows")
        << "worker_rows_help_button"
        << "The maximum number of rows to sample using the worker (backend service). \nIf the "
           "original data source contains fewer rows than specified, you will receive only the "
           "available rows.";
    QTest::newRow("total rows") << "total_rows_help_button"
                                << "The estimated total row count provides a quick "
                                   "approximation of the total rows in a dataset by sampling a "
                                   "portion.";
    QTest::newRow("app rows")
        << "app_rows_help_button"
        << "The maximum number of rows that the app (client) will display.\nIf the original data "
           "source contains fewer rows than specified, you will view only the available rows.";
    QTest::newRow("worker only")
        << "run_steps_only_on_worker_help_button"
        << "Normally, steps run both on the app and on the Worker in an async fashion to execute "
           "faster.\nIf you check this option, all steps will only run on Worker, turning the "
           "app into a thin client. ";
    QTest::newRow("data engine")
        << "data_engine_help_button"
        << "Choose a data engine for processing: \"Auto\" automatically selects the best option; "
           "\"Pandas\" is ideal for small to ~10 million rows;\n\"SPARK\" and \"DASK\" offers "
           "parallel computing for big data;\n\"RAPIDS (GPUs)\" accelerates processing with GPUs "
           "for large datasets;\n\"RAPIDS+Dask (multi GPUs)\" combines Dask with GPU acceleration "
           "for very large datasets across multiple GPUs.";
    QTest::newRow("sql driver")
        << "sql_engine_help_button"
        << "\"Auto\" SQL driver automatically chooses the best fit.\n\"SQLAlchemy\" provides a "
           "versatile toolkit for SQL databases.\n\"DB API\" offers a standard Python interface "
           "for database access.";
    QTest::newRow("chunk size")
        << "sql_chunk_size_help_button"
        << "\"SQL Chunk Size\" sets the number of rows to retrieve per batch when querying an SQL "
           "database.\nthis allows you to optimize memory usage and performance during data "
           "processing.";
}

// Checks the text of a help button and then that a click on it has no effect. The dialog stays
// hidden throughout, as Qt Test can deliver a click to a widget that is not on screen.
void TestScoutSamplingForms::settings_help_tips() {
    QFETCH(QString, button);
    QFETCH(QString, tip);
    SettingsDialog d;
    auto* b = d.find<QToolButton>(button);
    QVERIFY2(b, qPrintable(button));
    QCOMPARE(b->text(), QStringLiteral("?"));
    QCOMPARE(b->toolTip(), tip);
    // Without an icon the button has only its "?" to show.
    QVERIFY(b->icon().isNull());
    // Nothing answers a click until the dialog connects it.
    const int windows = QApplication::topLevelWidgets().size();
    // The spy proves that the click arrived. Without it, an unchanged number of windows could also
    // mean that the button was never pressed.
    QSignalSpy clicked(b, &QToolButton::clicked);
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    // An information box opened by the click would be a further top-level widget and raise the
    // count. Hidden windows are counted as well, so one that was created but not shown would be
    // noticed too.
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
    QVERIFY(!d.dialog.isVisible());
}

// Labels and other widgets with texts: text, format, wrap and the width bounds the layout needs.
void TestScoutSamplingForms::settings_labels_data() {
    // The seven columns are fetched by name in settings_labels(), so each row has to give its
    // values in exactly this order and with these types.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");
    QTest::addColumn<QString>("policy");

    // These four are used as bounds. A minimum of 0x0 and a maximum of QWIDGETSIZE_MAX are what a
    // widget has when nobody sets them, so none and big mean unbounded. In the minimum column wide
    // asks for at least 120 pixels of width; in the maximum column narrow allows at most 120.
    const QSize none(0, 0);
    const QSize big(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QSize narrow(120, QWIDGETSIZE_MAX);
    const QSize wide(120, 0);
    // The format column is an int, so the enum values are turned into ints here and the label's
    // own format is cast the same way in the test.
    const int plain = Qt::PlainText;
    const int automatic = Qt::AutoText;
    const QString preferred = "Preferred/Preferred 0/0";

    // The label does not wrap, yet it shows two lines: a line break in plain text is kept whatever
    // the wrap setting is.
    QTest::newRow("worker memory") << "worker_memory_label"
                                   << "Uses up to ~120 MB memory\nWorker has ~3400 MB free" << plain
                                   << false << wide << big << preferred;
    QTest::newRow("total rows") << "total_rows_label"
                                << "~20 Million" << plain << false << wide << big << preferred;
    // The one row with word wrap on, and the one whose height policy is Fixed instead of
    // Preferred.
    QTest::newRow("app memory") << "app_memory_label"
                                << "Uses up to ~20 MB memory" << plain << true << wide << big
                                << "Preferred/Fixed 0/0";
    QTest::newRow("sampling method")
        << "sampling_method_label"
        << "Sampling Method:" << automatic << false << none << narrow << preferred;
    QTest::newRow("worker rows") << "worker_rows_label"
                                 << "_dynamic Worker Rows:" << automatic << false << none << big
                                 << preferred;
    QTest::newRow("total rows title")
        << "total_rows_title_label"
        << "Total Rows:" << automatic << false << none << narrow << preferred;
    QTest::newRow("app rows") << "app_rows_label"
                              << "_dynamic App Rows:" << automatic << false << none << big
                              << preferred;
    // Wrapping is off, so the lines break only where the text has its own line breaks. The blank
    // in front of each break belongs to the expected text.
    QTest::newRow("warning") << "sampling_warning_label"
                             << "Please use 'All' cautiously with large data sources to \navoid "
                                "excessive memory usage. Instead, you can opt \nfor a capped "
                                "sample, like 'Top 10 Million', for safety."
                             << plain << false << wide << big << preferred;
    QTest::newRow("data engine") << "data_engine_label"
                                 << "Data Engine:" << automatic << false << wide << big
                                 << preferred;
    // The name has to match the object name in the form letter for letter; the same spelling is
    // used for this label in the "engine group" layout row.
    QTest::newRow("run steps on") << "runs_srteps_on_label"
                                  << "Run steps on:" << automatic << false << wide << big
                                  << preferred;
    QTest::newRow("chunk size") << "sql_chunk_size_label"
                                << "Chunk Size:" << automatic << false << none << big << preferred;
    QTest::newRow("sql driver") << "sql_engine_label"
                                << "SQL Driver:" << automatic << false << none << narrow
                                << preferred;
}

void TestScoutSamplingForms::settings_labels() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, format);
    QFETCH(bool, wrap);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    QFETCH(QString, policy);
    SettingsDialog d;
    // Asking for a QLabel means that a widget of another class under the same name gives null and
    // fails on the next line.
    auto* label = d.find<QLabel>(name);
    QVERIFY2(label, qPrintable(name));
    QCOMPARE(label->text(), text);
    QCOMPARE(int(label->textFormat()), format);
    QCOMPARE(label->wordWrap(), wrap);
    QCOMPARE(label->minimumSize(), minimum);
    QCOMPARE(label->maximumSize(), maximum);
    QCOMPARE(policy_text(label->sizePolicy()), policy);
    QVERIFY(label->isEnabled());
    // Two steps up from the label is the dialog, so every listed label sits in a container that is
    // itself a direct child of the dialog.
    QCOMPARE(label->parentWidget()->parentWidget(), &d.dialog);
}

// Both maxima fit a 32-bit int, whose limit is 2147483647. Even one step above the larger one,
// 2100000000 + 50000 = 2100050000, stays below that limit.
void TestScoutSamplingForms::settings_spin_boxes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");

    QTest::newRow("worker rows") << "worker_rows_spin_box" << 2100000000 << 50000 << 100000
                                 << "100,000";
    QTest::newRow("app rows") << "app_rows_spin_box" << 1000000000 << 5000 << 10000 << "10,000";
}

void TestScoutSamplingForms::settings_spin_boxes() {
    QFETCH(QString, name);
    QFETCH(int, maximum);
    QFETCH(int, step);
    QFETCH(int, value);
    QFETCH(QString, shown);
    SettingsDialog d;
    auto* spin = d.find<QSpinBox>(name);
    QVERIFY2(spin, qPrintable(name));
    // Zero rows is a value the box accepts; negative numbers are not.
    QCOMPARE(spin->minimum(), 0);
    QCOMPARE(spin->maximum(), maximum);
    QCOMPARE(spin->singleStep(), step);
    // The value is set after the maximum, so it is not cut to Qt's default of 99.
    QCOMPARE(spin->value(), value);
    QVERIFY(spin->isGroupSeparatorShown());
    QCOMPARE(policy_text(spin->sizePolicy()), QStringLiteral("Preferred/Fixed 0/0"));
    // The group separator depends on the locale, and the machine's own could show a dot or a
    // blank. With US English set before the text is read, 100000 has to appear as "100,000"
    // everywhere.
    spin->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    spin->setValue(value);
    QCOMPARE(spin->text(), shown);
    // A step at the upper end is cut back to the maximum: for the app rows 1000000000 + 5000
    // becomes 1000000000 again. If wrapping were on, the value would jump to the minimum of 0
    // instead.
    spin->setValue(maximum);
    spin->stepUp();
    QCOMPARE(spin->value(), maximum);
}

// Checks the toggle as the form leaves it, then the starting state of the other inputs and the
// titles of the groups. Nothing is clicked here.
void TestScoutSamplingForms::settings_advanced_toggle() {
    SettingsDialog d;
    QToolButton* b = d.ui.advanced_button;
    QCOMPARE(b->text(), QStringLiteral("Advanced"));
    QCOMPARE(b->styleSheet(), QStringLiteral("border: none;"));
    QVERIFY(b->isCheckable());
    QVERIFY(!b->isChecked());
    // The arrow is drawn in the place of an icon, so it needs the text-beside-icon style below to
    // appear next to "Advanced". Pointing right goes with the unchecked state.
    QCOMPARE(b->arrowType(), Qt::RightArrow);
    QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // The toggle stays when the sampling group is hidden.
    show_at(&d.dialog, {420, 758});
    // The dialog has to be on screen first, since isVisible() is true only when a widget and all
    // its parents are shown. The button is a child of the dialog and not of this group, so hiding
    // the group leaves it visible.
    d.ui.app_settings_groupbox->hide();
    QVERIFY(b->isVisible());
    // The form leaves the combo boxes, check box and line edit for the owner to fill.
    QCOMPARE(d.ui.sampling_method_combo->count(), 0);
    QCOMPARE(d.ui.engine_combo_box->count(), 0);
    QCOMPARE(d.ui.sql_engine_combo->count(), 0);
    QVERIFY(!d.ui.run_steps_only_on_worker_checkbox->isChecked());
    QCOMPARE(d.ui.run_steps_only_on_worker_checkbox->text(), QStringLiteral("Worker only"));
    // A placeholder is not part of the text: the field reads as empty although the user sees the
    // hint checked below.
    QVERIFY(d.ui.sql_chunk_size_line_edit->text().isEmpty());
    QCOMPARE(d.ui.sql_chunk_size_line_edit->placeholderText(),
             QStringLiteral("Leave empty for the default 100K"));
    QCOMPARE(d.ui.app_settings_groupbox->title(), QStringLiteral("Sampling Settings"));
    QCOMPARE(d.ui.worker_settings_group_box->title(),
             QStringLiteral("Worker Data Processing Engine Settings"));
    QCOMPARE(d.ui.relational_settings_group_box->title(),
             QStringLiteral("Worker SQL Engine Settings"));
    QCOMPARE(d.ui.app_rows_label->layoutDirection(), Qt::LeftToRight);
    // AlignLeading and AlignLeft are the same flag in Qt, so the expected value is simply left and
    // vertically centred.
    QCOMPARE(d.ui.app_rows_label->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    QCOMPARE(policy_text(d.ui.worker_settings_group_box->sizePolicy()),
             QStringLiteral("Expanding/Preferred 0/0"));
    QCOMPARE(policy_text(d.ui.engine_combo_box->sizePolicy()),
             QStringLiteral("Expanding/Fixed 0/0"));
    QCOMPARE(policy_text(d.ui.run_steps_only_on_worker_checkbox->sizePolicy()),
             QStringLiteral("Minimum/Fixed 0/0"));
}

// The button box is left unconnected by this form, unlike the one in the file preview dialog. Code
// that uses the form has to connect accepting and rejecting itself.
void TestScoutSamplingForms::settings_buttons_left_to_the_owner() {
    SettingsDialog d;
    const QList<QAbstractButton*> buttons = d.ui.button_box->buttons();
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(d.ui.button_box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    show_at(&d.dialog, {420, 758});
    // QDialog emits finished whenever it is accepted, rejected or closed through done(), so one
    // spy covers both buttons.
    QSignalSpy finished(&d.dialog, &QDialog::finished);
    QTest::mouseClick(d.ui.button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QTest::mouseClick(d.ui.button_box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    // Both clicks come before the check. Had either button been connected to the dialog, the count
    // would be above 0 and the dialog hidden.
    QCOMPARE(finished.count(), 0);
    QVERIFY(d.dialog.isVisible());
    // Taller than its contents: the header keeps to the top and the buttons to the bottom.
    d.dialog.resize(420, 1200);
    // Forces the new geometry at once; without it the positions below could still be those from
    // before the resize.
    d.dialog.layout()->activate();
    // Both rectangles are in the dialog's coordinates, because the header is its direct child. The
    // top alignment from the layout table is what keeps the header here when there is height to
    // spare.
    QCOMPARE(d.ui.widget->geometry().top(), d.dialog.layout()->contentsRect().top());
    QCOMPARE(d.ui.button_box->geometry().bottom(), d.dialog.layout()->contentsRect().bottom());
    // The width of 200 is below the form's minimum of 420, so the resize is raised to 420. The
    // height is not checked, as the layout may need more than 600.
    d.dialog.resize(200, 600);
    QCOMPARE(d.dialog.width(), 420);
}

// The form name only picks which tree is compared. An unknown name would fall through to the file
// preview dialog in the test.
void TestScoutSamplingForms::retranslate_changes_nothing_data() {
    QTest::addColumn<QString>("form");
    QTest::newRow("settings") << "settings";
    QTest::newRow("strip") << "strip";
    QTest::newRow("file preview") << "file preview";
}

// A translator that knows every text would show if a form looked its texts up again.
void TestScoutSamplingForms::retranslate_changes_nothing() {
    QFETCH(QString, form);
    SettingsDialog settings;
    Strip strip;
    FilePreviewDialog preview;
    // The casts bring the outer arms of the conditional to QWidget*, the type the strip already
    // has.
    QWidget* root = form == QLatin1String("settings") ? static_cast<QWidget*>(&settings.dialog)
                    : form == QLatin1String("strip")  ? &strip.widget
                                                      : static_cast<QWidget*>(&preview.dialog);
    // The snapshot has to be taken before the translator exists, so that it holds the texts
    // exactly as setupUi left them.
    const auto before = snapshot(root);
    TranslateEverything translator;
    // All three forms are retranslated in every row, but only the tree under root is compared
    // afterwards.
    settings.ui.retranslateUi(&settings.dialog);
    strip.ui.retranslateUi(&strip.widget);
    preview.ui.retranslateUi(&preview.dialog);
    QCOMPARE(snapshot(root), before);
}

// The strip is two layouts deep: the outer one holds a single inner widget, and that widget's own
// layout holds the button and the label.
void TestScoutSamplingForms::strip_tree() {
    Strip s;
    QCOMPARE(s.widget.objectName(), QStringLiteral("SampleOptionsWidgetBase"));
    QCOMPARE(s.widget.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(s.widget.size(), QSize(642, 56));
    QCOMPARE(s.widget.layout(), s.ui.horizontalLayout_2);
    QCOMPARE(item_names(s.ui.horizontalLayout_2), QStringList{"widget"});
    QCOMPARE(s.ui.widget->layout(), s.ui.horizontalLayout);
    // The extra round brackets are needed because the macro would otherwise split its arguments at
    // the commas inside the braces. The single-item list above gets by without them.
    QCOMPARE(item_names(s.ui.horizontalLayout),
             (QStringList{"advanced_settings_push_button",
                          "selected_advanced_settings_description_label"}));
    QCOMPARE(item_alignments(s.ui.horizontalLayout), (QList<int>{0, 0}));
    QCOMPARE(margins_of(s.ui.horizontalLayout), (QList<int>{0, 0, 0, 0}));
    // The strip has no parent, so its outer layout gets the style's window margins. A second
    // parentless widget supplies the expected values; style_margins() would give those for a child
    // instead.
    QWidget probe;
    auto* top_level = new QHBoxLayout(&probe);
    QCOMPARE(margins_of(s.ui.horizontalLayout_2), margins_of(top_level));
    // The checks above go through the ui pointers. These look the same objects up by name, which
    // fails if an object name was not set or differs from the member name.
    for (const char* name : {"widget", "advanced_settings_push_button",
                             "selected_advanced_settings_description_label"})
        QVERIFY2(s.widget.findChild<QWidget*>(QLatin1String(name)), name);
    for (const char* name : {"horizontalLayout_2", "horizontalLayout"})
        QVERIFY2(s.widget.findChild<QLayout*>(QLatin1String(name)), name);
    QCOMPARE(s.ui.advanced_settings_push_button->text(), QStringLiteral("Customize Sampling"));
    QVERIFY(!s.ui.advanced_settings_push_button->icon().isNull());
    QVERIFY(s.ui.advanced_settings_push_button->toolTip().isEmpty());
    QCOMPARE(policy_text(s.ui.advanced_settings_push_button->sizePolicy()),
             QStringLiteral("Fixed/Fixed 0/0"));
    QCOMPARE(s.ui.selected_advanced_settings_description_label->text(),
             QStringLiteral("description"));
    QVERIFY(s.ui.selected_advanced_settings_description_label->wordWrap());
    QCOMPARE(policy_text(s.ui.selected_advanced_settings_description_label->sizePolicy()),
             QStringLiteral("Expanding/Fixed 0/0"));
    // No handler before the owner connects one.
    const int windows = QApplication::topLevelWidgets().size();
    // The strip is not shown in this test. An unchanged count means that the click created no
    // dialog.
    QTest::mouseClick(s.ui.advanced_settings_push_button, Qt::LeftButton);
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
}

// Follows the sizes through two changes, a wider strip and then a long text, with the button's
// first size as the fixed point for both.
void TestScoutSamplingForms::strip_growth_goes_to_the_label() {
    Strip s;
    show_at(&s.widget, {642, 56});
    // Measured only after show_at(), when the layout has settled at 642 pixels.
    const QSize button = s.ui.advanced_settings_push_button->size();
    const int label = s.ui.selected_advanced_settings_description_label->width();
    s.widget.resize(1200, 56);
    s.widget.layout()->activate();
    QCOMPARE(s.ui.advanced_settings_push_button->size(), button);
    // The strip gained 558 pixels, from 642 to 1200. The button is Fixed and the label Expanding
    // in width, so the label has to take the gain.
    QVERIFY(s.ui.selected_advanced_settings_description_label->width() > label);
    // A long description wraps instead of pushing the button aside.
    s.ui.selected_advanced_settings_description_label->setText(
        QString(60, QLatin1Char('w')).append(QLatin1Char(' ')).repeated(8));
    // The text is eight words of 60 letters, each followed by a blank, 488 characters in all and
    // far too long for one line. The strip goes back to its first width but gets 200 pixels of
    // height for the wrapped lines.
    s.widget.resize(642, 200);
    s.widget.layout()->activate();
    QCOMPARE(s.ui.advanced_settings_push_button->size(), button);
    QVERIFY(s.ui.selected_advanced_settings_description_label->geometry().right() <=
            s.widget.width());
}

// Checks the tree and its starting values without showing the dialog, then shows it and compares
// the geometry before and after it grows.
void TestScoutSamplingForms::file_preview_tree() {
    FilePreviewDialog p;
    QCOMPARE(p.dialog.objectName(), QStringLiteral("SamplingDialog"));
    QCOMPARE(p.dialog.windowTitle(), QStringLiteral("Preview file"));
    QCOMPARE(p.dialog.size(), QSize(1045, 456));
    QCOMPARE(p.dialog.layout(), p.ui.verticalLayout);
    QCOMPARE(item_names(p.ui.verticalLayout),
             (QStringList{"previewTableView", "fileSummaryLabel", "frame_2", "buttonBox"}));
    QCOMPARE(item_names(p.ui.horizontalLayout_2),
             (QStringList{"label_3", "samplingTechniqueComboBox", "spacer 20x1 Fixed/Minimum",
                          "samplingFrame", "spacer 1x1 Expanding/Minimum", "summaryLabel"}));
    QCOMPARE(item_names(p.ui.horizontalLayout_3),
             (QStringList{"samplingLabel", "readRowsLineEdit", "label_4", "readPercentageSpinBox",
                          "label_5"}));
    QCOMPARE(margins_of(p.ui.horizontalLayout_2), (QList<int>{0, 5, 0, 0}));
    QCOMPARE(margins_of(p.ui.horizontalLayout_3), (QList<int>{0, 0, 0, 0}));
    QCOMPARE(p.ui.samplingTechniqueComboBox->count(), 1);
    QCOMPARE(p.ui.samplingTechniqueComboBox->itemText(0), QStringLiteral("Load All"));
    QCOMPARE(p.ui.samplingTechniqueComboBox->currentIndex(), 0);
    QCOMPARE(p.ui.samplingTechniqueComboBox->currentText(), QStringLiteral("Load All"));
    QVERIFY(!p.ui.samplingTechniqueComboBox->isEditable());
    // A new spin box holds 0, and a minimum of 1 lifts that to 1, so the value checked below is
    // also the lowest one the box can have.
    QCOMPARE(p.ui.readPercentageSpinBox->minimum(), 1);
    QCOMPARE(p.ui.readPercentageSpinBox->maximum(), 100);
    QCOMPARE(p.ui.readPercentageSpinBox->value(), 1);
    QVERIFY(p.ui.readRowsLineEdit->text().isEmpty());
    // With no validator the field accepts any text, not only numbers, until code that uses the
    // form restricts it.
    QVERIFY(p.ui.readRowsLineEdit->validator() == nullptr);
    // The table has no model yet, so it is empty until one is set.
    QVERIFY(p.ui.previewTableView->model() == nullptr);
    QCOMPARE(p.ui.previewTableView->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(p.ui.label_3->text(), QStringLiteral("Sampling: "));
    QCOMPARE(p.ui.samplingLabel->text(), QStringLiteral("Read"));
    QCOMPARE(p.ui.label_4->text(), QStringLiteral("rows, or   ~"));
    QCOMPARE(p.ui.label_5->text(), QStringLiteral("%  of total "));
    const QString file_summary = p.ui.fileSummaryLabel->text();
    // The length counts the markup as well as the visible words. Checked before the text itself,
    // it shows a lost or doubled blank as a simple difference in numbers.
    QCOMPARE(file_summary.size(), 173);
    QCOMPARE(file_summary,
             QStringLiteral("<html><head/><body><p>File size: <span style=\" "
                            "font-weight:600;\">100 MB</span> (showing top 100KB) Rows: <span "
                            "style=\" font-weight:600;\">~20 million</span></p></body></html>"));
    const QString save = p.ui.summaryLabel->text();
    QCOMPARE(save.size(), 163);
    QCOMPARE(save,
             QStringLiteral("<html><head/><body><p>Will save <span style=\" "
                            "font-weight:600;\">top ~25 MB </span>in less than ~<span "
                            "style=\" font-weight:600;\">15 seconds</span></p></body></html>"));
    QCOMPARE(p.ui.frame_2->frameShape(), QFrame::NoFrame);
    QCOMPARE(p.ui.samplingFrame->frameShape(), QFrame::NoFrame);
    QCOMPARE(p.ui.samplingFrame->frameShadow(), QFrame::Raised);
    QCOMPARE(policy_text(p.ui.fileSummaryLabel->sizePolicy()),
             QStringLiteral("Preferred/Fixed 0/0"));
    QCOMPARE(policy_text(p.ui.frame_2->sizePolicy()), QStringLiteral("Preferred/Fixed 0/0"));

    // Taller: only the table grows. Wider: the expanding spacer takes it, the summary stays right.
    show_at(&p.dialog, {1045, 456});
    // These sizes are taken at 1045x456. The dialog then grows by 355 pixels in width and 244 in
    // height, and the checks below tell which parts took the gain.
    const int label_height = p.ui.fileSummaryLabel->height();
    const int strip_height = p.ui.frame_2->height();
    const int table_height = p.ui.previewTableView->height();
    // The geometry is relative to the field's parent, so an equal rectangle means that the field
    // neither moved within it nor changed size.
    const QRect rows_box = p.ui.readRowsLineEdit->geometry();
    p.dialog.resize(1400, 700);
    p.dialog.layout()->activate();
    QCOMPARE(p.ui.fileSummaryLabel->height(), label_height);
    QCOMPARE(p.ui.frame_2->height(), strip_height);
    QVERIFY(p.ui.previewTableView->height() > table_height);
    QCOMPARE(p.ui.readRowsLineEdit->geometry(), rows_box);
    // The summary can touch the frame's right edge because the layout has no margin there and a
    // frame without a border does not reduce its contents rectangle.
    QCOMPARE(p.ui.summaryLabel->geometry().right(), p.ui.frame_2->contentsRect().right());
}

// Buttons and results travel as ints, which Qt Test can store without a registered type; the test
// casts the button back to its enum.
void TestScoutSamplingForms::file_preview_buttons_close_the_dialog_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
    QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
}

// This form does connect its button box: Ok has to end the dialog with Accepted, which is 1, and
// Cancel with Rejected, which is 0.
void TestScoutSamplingForms::file_preview_buttons_close_the_dialog() {
    QFETCH(int, button);
    QFETCH(int, result);
    FilePreviewDialog p;
    QCOMPARE(p.ui.buttonBox->buttons().size(), 2);
    QCOMPARE(p.ui.buttonBox->orientation(), Qt::Horizontal);
    // The dialog has to be visible before the click, otherwise the final check that it is hidden
    // would pass without anything having closed it.
    show_at(&p.dialog, {1045, 456});
    QSignalSpy finished(&p.dialog, &QDialog::finished);
    QTest::mouseClick(p.ui.buttonBox->button(QDialogButtonBox::StandardButton(button)),
                      Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    // The first index picks the emission and the second its argument: finished carries the result
    // code as its only argument.
    QCOMPARE(finished.at(0).at(0).toInt(), result);
    QVERIFY(!p.dialog.isVisible());
}

// Renders each form once per colour scheme, the light pass first. The pictures are not compared
// with anything here; the slot fails only if a step on the way does.
void TestScoutSamplingForms::screenshots() {
    for (const bool dark : {false, true}) {
        // Set before any form is built, so the widgets are created under the scheme they are
        // pictured in. The object lives until the end of the pass, longer than the three forms
        // declared after it.
        qvn_test::SchemeScope scheme(dark);
        const QString suffix = dark ? "dark" : "light";
        SettingsDialog d;
        show_at(&d.dialog, {420, 758});
        // The suffix keeps the two passes apart: the first gives "sampling_settings_form_light",
        // the second "sampling_settings_form_dark".
        qvn_test::screenshot(&d.dialog, "sampling_settings_form_" + suffix);
        Strip s;
        show_at(&s.widget, {642, 56});
        qvn_test::screenshot(&s.widget, "sampling_strip_form_" + suffix);
        FilePreviewDialog p;
        show_at(&p.dialog, {1045, 456});
        qvn_test::screenshot(&p.dialog, "file_preview_form_" + suffix);
        // The file preview dialog is the form that can close itself, so this makes sure that it
        // was still open when its picture was taken.
        QVERIFY(p.dialog.isVisible());
    }
}

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header; without its code the class would not link.
QVN_TEST_MAIN(TestScoutSamplingForms)
#include "test_scout_sampling_forms.moc"
