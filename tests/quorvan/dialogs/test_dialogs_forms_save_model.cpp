// SPDX-License-Identifier: GPL-3.0-or-later
// The save, group-by, model status, model result and model search forms on bare dialogs: the
// trees their dialogs and the worksheet reach by name, their starting values, and what the
// forms wire themselves (OK, Cancel, Return in the search box, a double click on a result).
#include "dialogs/ui_form_groupbydialog.h"
#include "dialogs/ui_form_modelresultdialog.h"
#include "dialogs/ui_form_modelstatusdialog.h"
#include "dialogs/ui_form_savedialog2.h"
#include "dialogs/ui_form_searchmodelsdialog.h"
#include "support/form_checks.h"

#include <QDialog>
#include <QFontInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace form_checks;

namespace {

// Sets up five forms on plain dialogs, compares them with tables of literal values and then drives
// their built-in connections with simulated clicks and keys. A short key such as "groupby" goes
// through build, which returns the matching FormOn as an AnyForm, so the table-driven tests can
// handle the five forms alike. Tests that concern one form create its FormOn directly and reach
// the widgets through ui. Every test builds its own dialog, so no widget state carries over from
// one row to the next. The tests that click, resize or take pictures show the dialog and wait for
// its window first.
struct AnyForm : QDialog {
    virtual void retranslate() = 0;
    virtual QDialogButtonBox* button_box() = 0;
};

// Any form type fits that has setupUi, retranslateUi and a member called buttonBox. The QDialog
// base is complete before the constructor body runs, so setupUi can safely hang its widgets on
// this. The template adds no Q_OBJECT, which templates cannot carry, so the meta-object remains
// that of QDialog.
template <class U> struct FormOn : AnyForm {
    // Holds pointers into the dialog's child tree. The dialog owns the widgets and deletes them,
    // so nothing reached through ui may be used once the dialog is gone.
    U ui;
    FormOn() { ui.setupUi(this); }
    // Runs the form's text pass a second time on the same dialog. The retranslation test calls it
    // after changing labels, to see which texts the form writes again.
    void retranslate() override { ui.retranslateUi(this); }
    QDialogButtonBox* button_box() override { return ui.buttonBox; }
};

using Save = FormOn<Ui::Form_SaveDialog2>;
using GroupBy = FormOn<Ui::Form_GroupByDialog>;
using Status = FormOn<Ui::Form_model_status_dialog>;
using Result = FormOn<Ui::Form_model_result_dialog>;
using Search = FormOn<Ui::Form_search_models_dialog>;

// Creates the form for a key and hands ownership to the caller. Four keys are tested by name and
// anything else yields the search form, so a new form needs a branch here as well as an entry in
// FORMS. Without the branch its rows would be compared with the search form.
std::unique_ptr<AnyForm> build(const QString& form) {
    if (form == QLatin1String("save"))
        return std::make_unique<Save>();
    if (form == QLatin1String("groupby"))
        return std::make_unique<GroupBy>();
    if (form == QLatin1String("status"))
        return std::make_unique<Status>();
    if (form == QLatin1String("result"))
        return std::make_unique<Result>();
    return std::make_unique<Search>();
}

// Collects the entries in index order, so a comparison also covers their order. A combo without
// entries gives an empty list.
QStringList items_of(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// The keys that the button, retranslation and screenshot tests loop over. They must be spelled as
// build expects them, and they also end up in row names and picture names.
const QStringList FORMS = {"save", "groupby", "status", "result", "search"};

} // namespace

// The slots ending in _data supply the rows for the slot declared after them. The last five slots
// take no rows. Four of these look closely at a single form and the fifth takes pictures of the
// whole set.
class TestDialogsFormsSaveModel : public QObject {
    Q_OBJECT

private slots:
    void windows_data();
    void windows();
    void layouts_data();
    void layouts();
    void widgets_data();
    void widgets();
    void combos_data();
    void combos();
    void ok_accepts_cancel_rejects_data();
    void ok_accepts_cancel_rejects();
    void retranslate_changes_only_the_translated_text_data();
    void retranslate_changes_only_the_translated_text();
    void status_panes_and_tabs();
    void result_next_steps();
    void search_tree_return_and_double_click();
    void save_rows_keep_their_widths();
    void screenshots();
};

// The minimum column uses QSize(0, 0) for a dialog with no minimum of its own, which is what an
// untouched widget reports. The policy column gives the horizontal policy before the vertical one.
void TestDialogsFormsSaveModel::windows_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QString>("policy");
    // The starting width equals the minimum width, so this dialog can grow wider than 500 but not
    // narrower. Its minimum height is 0, and the height is governed by the Fixed vertical policy
    // instead.
    QTest::newRow("save") << "save"
                          << "SaveDialog2"
                          << "Save" << QSize(500, 399) << QSize(500, 0) << "Preferred/Fixed 0/0";
    QTest::newRow("groupby") << "groupby"
                             << "GroupByDialog"
                             << "Group By & Summarize" << QSize(406, 150) << QSize(0, 0)
                             << "Preferred/Preferred 0/0";
    QTest::newRow("status") << "status"
                            << "model_status_dialog"
                            << "Building your AI model" << QSize(1200, 600) << QSize(0, 0)
                            << "Preferred/Preferred 0/0";
    QTest::newRow("result") << "result"
                            << "model_result_dialog"
                            << "AI/ML Model completed" << QSize(342, 388) << QSize(0, 0)
                            << "Preferred/Preferred 0/0";
    // 35 characters: the stars and both double blanks belong to the title.
    QTest::newRow("search") << "search"
                            << "search_models_dialog"
                            << "Search MLflow  *Registered*  Models" << QSize(728, 345)
                            << QSize(0, 0) << "Preferred/Preferred 0/0";
}

// The dialog is not shown here, so the size read back is the one the form asked for, before any
// window system or layout could adjust it.
void TestDialogsFormsSaveModel::windows() {
    QFETCH(QString, form);
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QSize, size);
    QFETCH(QSize, minimum);
    QFETCH(QString, policy);
    auto d = build(form);
    QCOMPARE(d->objectName(), name);
    QCOMPARE(d->windowTitle(), title);
    QCOMPARE(d->size(), size);
    QCOMPARE(d->minimumSize(), minimum);
    QCOMPARE(policy_text(d->sizePolicy()), policy);
    QVERIFY(d->toolTip().isEmpty());
    // A window without an icon of its own reports the application's icon, so a plain null check
    // would fail whenever the application has one. Either a null icon or the application's cache
    // key means that the form sets none.
    QVERIFY(d->windowIcon().isNull() ||
            d->windowIcon().cacheKey() == qApp->windowIcon().cacheKey());
}

// Margins are listed as left, top, right, bottom. Most nested layouts expect four zeros, because
// Qt takes default margins from the style only for a layout installed directly on a widget, and a
// layout inside another layout gets none.
void TestDialogsFormsSaveModel::layouts_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QList<int>>("margins"); // empty: the style's, not checked
    // What the style gives a dialog's own layout on a side the form leaves alone.
    QDialog probe;
    // The layout has to be installed on a widget for the style to supply margins; a free-standing
    // one would report zeros. The probe owns it and deletes it when this function ends, by which
    // time the numbers have been copied into the rows.
    const QMargins style_margins = (new QVBoxLayout(&probe))->contentsMargins();
    const int top = style_margins.top();
    const int bottom = style_margins.bottom();
    // The three small Fixed spacers are constant gaps. The Expanding one just above buttonBox
    // takes up spare height, which keeps the buttons at the bottom edge. The empty margin list at
    // the end means that the margins are left unchecked.
    QTest::newRow("save top") << "save"
                              << "verticalLayout"
                              << QStringList{"horizontalLayout",
                                             "spacer 10x5 Minimum/Fixed",
                                             "advanced_button",
                                             "include_data_frame",
                                             "input_data_label",
                                             "input_conn_frame",
                                             "output_data_label",
                                             "output_conn_frame",
                                             "spacer 10x5 Minimum/Fixed",
                                             "cloud_node_label",
                                             "spacer 10x5 Minimum/Fixed",
                                             "warning_label",
                                             "spacer 10x1 Minimum/Expanding",
                                             "buttonBox"}
                              << QList<int>{};
    QTest::newRow("save operation")
        << "save"
        << "horizontalLayout" << QStringList{"operation_combo"} << QList<int>{0, 0, 0, 0};
    // The left margin of 20 indents this row under the advanced button, and
    // save_rows_keep_their_widths reads the same 20 back as the combo's x position. The Expanding
    // spacer at the end soaks up extra width so that the three widgets need not stretch.
    QTest::newRow("save include") << "save"
                                  << "include_data_frame_horizontal_layout"
                                  << QStringList{"include_data_sampling_combo",
                                                 "include_data_rows_edit",
                                                 "include_data_rows_label",
                                                 "spacer 1x10 Expanding/Minimum"}
                                  << QList<int>{20, 0, 0, 0};
    QTest::newRow("save input") << "save"
                                << "input_conn_frame_horizontal_layout"
                                << QStringList{"input_conn_img_label", "input_conn_summary_label",
                                               "input_conn_browse_button"}
                                << QList<int>{0, 0, 0, 0};
    QTest::newRow("save output") << "save"
                                 << "output_conn_frame_horizontal_layout"
                                 << QStringList{"output_conn_img_label",
                                                "output_conn_summary_label", "output_conn_edit",
                                                "output_conn_browse_button"}
                                 << QList<int>{0, 0, 0, 0};
    // The form sets 15 on the left and right and leaves top and bottom to the style. Those two
    // come from the probe above, so the row holds under whatever style the test runs with.
    QTest::newRow("groupby top") << "groupby"
                                 << "verticalLayout"
                                 << QStringList{"GroupByAndSummaryHorizontalLayout",
                                                "spacer 13x5 Minimum/Expanding", "buttonBox"}
                                 << QList<int>{15, top, 15, bottom};
    // The same fixed 10-pixel spacer stands on either side of the line, which keeps the separator
    // at equal distance from both columns.
    QTest::newRow("groupby columns")
        << "groupby"
        << "GroupByAndSummaryHorizontalLayout"
        << QStringList{"groupByTopVerticalLayout", "spacer 10x1 Fixed/Minimum", "line",
                       "spacer 10x1 Fixed/Minimum", "summaryTopVerticalLayout"}
        << QList<int>{0, 0, 0, 0};
    QTest::newRow("groupby left") << "groupby"
                                  << "groupByTopVerticalLayout"
                                  << QStringList{"groupByFrame", "spacer 10x1 Minimum/Expanding"}
                                  << QList<int>{0, 0, 0, 0};
    QTest::newRow("groupby frame")
        << "groupby"
        << "groupByLayout" << QStringList{"groupByHeaderLabel", "groupBy1ComboBox"}
        << QList<int>{0, 0, 0, 0};
    QTest::newRow("groupby summary")
        << "groupby"
        << "summaryFrameVerticalLayout"
        << QStringList{"summaryHeaderLabel", "summaryGridLayout", "spacer 20x1 Minimum/Expanding"}
        << QList<int>{0, 0, 0, 0};
    QTest::newRow("groupby grid") << "groupby"
                                  << "summaryGridLayout"
                                  << QStringList{"summary1ComboBox", "summaryMethod1ComboBox"}
                                  << QList<int>{0, 0, 0, 0};
    QTest::newRow("status top") << "status"
                                << "verticalLayout" << QStringList{"tab_holder", "button_box_hl"}
                                << QList<int>{};
    // The Expanding spacer sits between the three action buttons and the button box. It is what
    // pushes OK to the right edge, and status_panes_and_tabs checks the effect by widening the
    // dialog.
    QTest::newRow("status buttons")
        << "status"
        << "button_box_hl"
        << QStringList{"abort_button", "save_logs_button", "open_log_folder_button",
                       "spacer 40x20 Expanding/Minimum", "buttonBox"}
        << QList<int>{0, 0, 0, 0};
    QTest::newRow("status summary")
        << "status"
        << "summary_vertical_layout" << QStringList{"summary_text_edit"} << QList<int>{0, 0, 0, 0};
    QTest::newRow("status details")
        << "status"
        << "details_vertical_layout" << QStringList{"details_text_edit"} << QList<int>{0, 0, 0, 0};
    QTest::newRow("result top") << "result"
                                << "verticalLayout"
                                << QStringList{"top_horizontal_layout", "model_summary_label_2",
                                               "spacer 0x5 Minimum/Fixed", "actions_group_box",
                                               "horizontalLayout"}
                                << QList<int>{};
    // Layouts are found by exact object name, so "head_img_vertica_layout" must be written here
    // just as the form spells it. A tidied spelling on one side alone would make the lookup return
    // null.
    QTest::newRow("result header")
        << "result"
        << "top_horizontal_layout"
        << QStringList{"head_img_vertica_layout", "summary_vertical_layout"}
        << QList<int>{0, 0, 0, 0};
    // Only the right and bottom margins are set, 5 and 10. They keep the picture clear of the text
    // beside it and of whatever comes below the header.
    QTest::newRow("result image") << "result"
                                  << "head_img_vertica_layout" << QStringList{"header_img_label"}
                                  << QList<int>{0, 0, 5, 10};
    QTest::newRow("result summary")
        << "result"
        << "summary_vertical_layout" << QStringList{"header_label", "model_summary_label"}
        << QList<int>{0, 0, 0, 0};
    // The order is the one the user reads from top to bottom. The forecast_horizon_widget sits
    // directly under the prediction check box and above the remaining steps.
    QTest::newRow("result steps")
        << "result"
        << "verticalLayout_2" << QStringList{"predict_now_check",   "forecast_horizon_widget",
                                             "visualize_now_check", "deploy_model_check",
                                             "mlflow_check",        "mlflow_register_model_check",
                                             "jupyter_check"}
        << QList<int>{};
    QTest::newRow("result horizon")
        << "result"
        << "horizontalLayout_3"
        << QStringList{"forecast_horizon_label", "forecast_horizon_spinbox", "frequency_label",
                       "spacer 40x20 Expanding/Minimum"}
        << QList<int>{};
    QTest::newRow("result buttons")
        << "result"
        << "horizontalLayout"
        << QStringList{"help_button", "spacer 40x20 Expanding/Minimum", "buttonBox"}
        << QList<int>{0, 0, 0, 0};
    QTest::newRow("search top") << "search"
                                << "verticalLayout"
                                << QStringList{"horizontalLayout", "results_tree",
                                               "horizontalLayout_2"}
                                << QList<int>{};
    QTest::newRow("search row") << "search"
                                << "horizontalLayout"
                                << QStringList{"model_name_label", "model_name_edit",
                                               "search_button"}
                                << QList<int>{0, 0, 0, 0};
    // The single spacer splits the row: the two MLflow buttons stay on the left, while the version
    // picker and the button box move to the right as the dialog widens.
    QTest::newRow("search bottom")
        << "search"
        << "horizontalLayout_2" << QStringList{"open_mlflow_ui_button",
                                               "mlflow_help_button",
                                               "spacer 1x5 Expanding/Minimum",
                                               "v_to_use_label",
                                               "v_to_use_combo",
                                               "buttonBox"}
        << QList<int>{0, 0, 0, 0};
}

// Each row gets a freshly built dialog, even when several rows look at the same form. That costs a
// little time, but a failing row cannot disturb the next one.
void TestDialogsFormsSaveModel::layouts() {
    QFETCH(QString, form);
    QFETCH(QString, layout);
    QFETCH(QStringList, items);
    QFETCH(QList<int>, margins);
    auto d = build(form);
    auto* l = d->findChild<QLayout*>(layout);
    // The layout's name is printed on failure, because the row label is a short description and
    // does not contain it.
    QVERIFY2(l, qPrintable(layout));
    QCOMPARE(item_names(l), items);
    // An empty list means that the row makes no claim about margins. Skipping the comparison is
    // necessary, since margins_of would be compared with an empty list and fail.
    if (!margins.isEmpty())
        QCOMPARE(margins_of(l), margins);
}

// The text column is what a label, button or group box displays; for other widgets it is empty.
// The policy column is compared as a string, so a row must match the wording of policy_text
// exactly.
void TestDialogsFormsSaveModel::widgets_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tool_tip");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<int>("max_width");
    // Qt's default maximum width, so a row that uses it states that the form sets no limit. The
    // rows edit is the one row with a real limit, 70.
    const int none = QWIDGETSIZE_MAX;
    const QString pp = QStringLiteral("Preferred/Preferred 0/0");
    QTest::newRow("advanced") << "save"
                              << "advanced_button"
                              << "Advanced Options"
                              << ""
                              << "Fixed/Fixed 0/0" << none;
    QTest::newRow("include frame") << "save"
                                   << "include_data_frame"
                                   << ""
                                   << ""
                                   << "Preferred/Fixed 0/0" << none;
    QTest::newRow("rows edit") << "save"
                               << "include_data_rows_edit"
                               << ""
                               << ""
                               << "Fixed/Fixed 0/0" << 70;
    QTest::newRow("rows label") << "save"
                                << "include_data_rows_label"
                                << "original and final rows in the saved worksheet"
                                << ""
                                << "Fixed/Fixed 0/0" << none;
    QTest::newRow("input label") << "save"
                                 << "input_data_label"
                                 << "Input Data Source:"
                                 << "" << pp << none;
    // A QLabel drops its text when it is given a pixmap. Finding the literal "conn_img" therefore
    // also shows that the form itself puts no picture here.
    QTest::newRow("input img") << "save"
                               << "input_conn_img_label"
                               << "conn_img"
                               << ""
                               << "Fixed/Fixed 0/0" << none;
    QTest::newRow("input summary") << "save"
                                   << "input_conn_summary_label"
                                   << "Please click ... to select"
                                   << "" << pp << none;
    // The visible text is just three dots, so the tool tip is what tells the user what the button
    // does. The output button further down carries the same text and the same tip.
    QTest::newRow("input browse") << "save"
                                  << "input_conn_browse_button"
                                  << "..."
                                  << "Select Data"
                                  << "Fixed/Fixed 0/0" << none;
    QTest::newRow("output label") << "save"
                                  << "output_data_label"
                                  << "Output Data Destination:"
                                  << "" << pp << none;
    QTest::newRow("output img") << "save"
                                << "output_conn_img_label"
                                << "conn_img"
                                << ""
                                << "Fixed/Fixed 0/0" << none;
    QTest::newRow("output browse") << "save"
                                   << "output_conn_browse_button"
                                   << "..."
                                   << "Select Data"
                                   << "Fixed/Fixed 0/0" << none;
    // The starting text is the widget's own name, so a dialog that shows this form has to set or
    // hide the label before the user sees it.
    QTest::newRow("cloud node") << "save"
                                << "cloud_node_label"
                                << "cloud_node_label"
                                << "" << pp << none;
    QTest::newRow("warning") << "save"
                             << "warning_label"
                             << "warning_label"
                             << "" << pp << none;
    QTest::newRow("group header") << "groupby"
                                  << "groupByHeaderLabel"
                                  << "Group by:"
                                  << ""
                                  << "Fixed/Fixed 0/0" << none;
    // The text column stays empty although the combo does have an entry, because widgets() does
    // not read text from combo boxes. The entries are checked in combos().
    QTest::newRow("group combo") << "groupby"
                                 << "groupBy1ComboBox"
                                 << ""
                                 << "Column to group by"
                                 << "Preferred/Fixed 0/0" << none;
    QTest::newRow("summary header") << "groupby"
                                    << "summaryHeaderLabel"
                                    << "Summarize, using method:"
                                    << ""
                                    << "Fixed/Fixed 0/0" << none;
    // The tool tip has two lines, and the blank before the line break is part of the string. The
    // comparison is exact, so trimming it on one side would fail the row.
    QTest::newRow("summary combo")
        << "groupby"
        << "summary1ComboBox"
        << ""
        << "Column to summarize (aggregate) \nOnly showing numeric columns"
        << "Preferred/Fixed 0/0" << none;
    QTest::newRow("method combo") << "groupby"
                                  << "summaryMethod1ComboBox"
                                  << ""
                                  << "Summary (aggregation) method"
                                  << "Fixed/Fixed 0/0" << none;
    QTest::newRow("abort") << "status"
                           << "abort_button"
                           << "Abort"
                           << ""
                           << "Minimum/Fixed 0/0" << none;
    QTest::newRow("save log") << "status"
                              << "save_logs_button"
                              << "Save log"
                              << ""
                              << "Minimum/Fixed 0/0" << none;
    QTest::newRow("notebook") << "status"
                              << "open_log_folder_button"
                              << "Show all logs in notebook"
                              << ""
                              << "Minimum/Fixed 0/0" << none;
    // The empty text fits a label that shows a picture. That the picture is really there is
    // checked in result_next_steps.
    QTest::newRow("header img") << "result"
                                << "header_img_label"
                                << ""
                                << ""
                                << "Fixed/Fixed 0/0" << none;
    QTest::newRow("header") << "result"
                            << "header_label"
                            << "AI Model is ready"
                            << ""
                            << "Preferred/Fixed 0/0" << none;
    QTest::newRow("summary")
        << "result"
        << "model_summary_label"
        << "Ice Cream Revenue Prediction model is built in 6 minutes and 23 seconds."
        << ""
        << "Preferred/Fixed 0/0" << none;
    QTest::newRow("summary 2") << "result"
                               << "model_summary_label_2"
                               << "Some other summary"
                               << ""
                               << "Preferred/Fixed 0/0" << none;
    QTest::newRow("steps") << "result"
                           << "actions_group_box"
                           << "Next Steps:"
                           << ""
                           << "Preferred/Fixed 0/0" << none;
    QTest::newRow("horizon label") << "result"
                                   << "forecast_horizon_label"
                                   << "Forecast Horizon:"
                                   << ""
                                   << "Fixed/Preferred 0/0" << none;
    QTest::newRow("frequency") << "result"
                               << "frequency_label"
                               << "periods"
                               << "" << pp << none;
    QTest::newRow("predict") << "result"
                             << "predict_now_check"
                             << "Predict on current data"
                             << ""
                             << "Minimum/Fixed 0/0" << none;
    QTest::newRow("deploy") << "result"
                            << "deploy_model_check"
                            << "Deploy model (API)"
                            << ""
                            << "Minimum/Fixed 0/0" << none;
    QTest::newRow("mlflow") << "result"
                            << "mlflow_check"
                            << "View experiment details"
                            << ""
                            << "Minimum/Fixed 0/0" << none;
    QTest::newRow("register") << "result"
                              << "mlflow_register_model_check"
                              << "Register model in experiment service"
                              << ""
                              << "Minimum/Fixed 0/0" << none;
    QTest::newRow("jupyter") << "result"
                             << "jupyter_check"
                             << "Open Jupyter Lab to experiment further"
                             << ""
                             << "Minimum/Fixed 0/0" << none;
    QTest::newRow("help") << "result"
                          << "help_button"
                          << "What is MAE?"
                          << ""
                          << "Minimum/Fixed 0/0" << none;
    QTest::newRow("name label") << "search"
                                << "model_name_label"
                                << "Model Name:"
                                << ""
                                << "Fixed/Fixed 0/0" << none;
    QTest::newRow("search button") << "search"
                                   << "search_button"
                                   << "Search"
                                   << ""
                                   << "Fixed/Fixed 0/0" << none;
    // The blanks at both ends belong to the text and widen the button a little, since its size
    // follows from what it displays.
    QTest::newRow("mlflow ui") << "search"
                               << "open_mlflow_ui_button"
                               << " Search using MLflow UI "
                               << ""
                               << "Fixed/Fixed 0/0" << none;
    QTest::newRow("mlflow help") << "search"
                                 << "mlflow_help_button"
                                 << "?"
                                 << ""
                                 << "Fixed/Fixed 0/0" << none;
    QTest::newRow("version label") << "search"
                                   << "v_to_use_label"
                                   << "Version to use:"
                                   << ""
                                   << "Fixed/Fixed 0/0" << none;
    QTest::newRow("version combo") << "search"
                                   << "v_to_use_combo"
                                   << ""
                                   << ""
                                   << "Fixed/Fixed 0/0" << none;
    // The box has no text or tip of its own. The row is here for the Fixed policy, which stops the
    // box from competing with the spacer for the spare width of the bottom row.
    QTest::newRow("search box") << "search"
                                << "buttonBox"
                                << ""
                                << ""
                                << "Fixed/Fixed 0/0" << none;
}

// Finds the widget by name, reads its text in the way its type requires, and then checks the
// properties that each row lists plus a few that hold for every row: not hidden, enabled, and the
// right word wrap for labels.
void TestDialogsFormsSaveModel::widgets() {
    QFETCH(QString, form);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, tool_tip);
    QFETCH(QString, policy);
    QFETCH(int, max_width);
    auto d = build(form);
    auto* w = d->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QString shown;
    // QAbstractButton covers push buttons, tool buttons and check boxes in one branch. The three
    // types tested are unrelated, so at most one branch applies. For a frame, combo or line edit
    // none does, and shown stays empty to match the "" in the row.
    if (auto* label = qobject_cast<QLabel*>(w))
        shown = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        shown = button->text();
    else if (auto* box = qobject_cast<QGroupBox*>(w))
        shown = box->title();
    QCOMPARE(shown, text);
    QCOMPARE(w->toolTip(), tool_tip);
    QCOMPARE(policy_text(w->sizePolicy()), policy);
    QCOMPARE(w->maximumWidth(), max_width);
    // The dialog is never shown in this test, so isVisible() would be false for its widgets.
    // isHidden() is true just for a widget that was hidden itself, which is the thing to rule out.
    QVERIFY(!w->isHidden());
    QVERIFY(w->isEnabled());
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // Works out the expected word wrap from the name. "model_summary_label_2" contains
        // "summary" and must wrap, while "header_label" does not and must stay on one line.
        // "summaryHeaderLabel" contains the word too but is a plain heading, so the comparison
        // below takes it out again. A new label with "summary" in its name falls under the same
        // rule.
        const bool wraps = name.contains(QLatin1String("summary")) ||
                           name == QLatin1String("cloud_node_label") ||
                           name == QLatin1String("warning_label");
        QCOMPARE(label->wordWrap(), wraps && name != QLatin1String("summaryHeaderLabel"));
    }
}

// An empty combo has current index -1. Where the form supplies entries, the first is selected, so
// the expected index is 0. A dialog that fills operation_combo or v_to_use_combo therefore starts
// from a combo with nothing selected.
void TestDialogsFormsSaveModel::combos_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("current");
    QTest::newRow("operation") << "save"
                               << "operation_combo" << QStringList{} << -1;
    QTest::newRow("include") << "save"
                             << "include_data_sampling_combo"
                             << QStringList{"Include All", "Include Top", "Include Bottom",
                                            "Do not include data"}
                             << 0;
    QTest::newRow("group by") << "groupby"
                              << "groupBy1ComboBox" << QStringList{"Select"} << 0;
    QTest::newRow("summary") << "groupby"
                             << "summary1ComboBox" << QStringList{"Select"} << 0;
    QTest::newRow("method") << "groupby"
                            << "summaryMethod1ComboBox" << QStringList{"Sum"} << 0;
    QTest::newRow("version") << "search"
                             << "v_to_use_combo" << QStringList{} << -1;
}

// The order of the entries matters as much as their text, because code that works with the current
// index depends on it.
void TestDialogsFormsSaveModel::combos() {
    QFETCH(QString, form);
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    QFETCH(int, current);
    auto d = build(form);
    auto* combo = d->findChild<QComboBox*>(name);
    QVERIFY(combo);
    QCOMPARE(items_of(combo), items);
    QCOMPARE(combo->currentIndex(), current);
    QVERIFY(!combo->isEditable());
}

// Gives nine rows: an OK row for each of the five forms and a cancel row for four of them. The
// status form is left out of the second kind because its box has no Cancel button to press.
void TestDialogsFormsSaveModel::ok_accepts_cancel_rejects_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("ok");
    for (const QString& form : FORMS) {
        QTest::addRow("%s ok", qPrintable(form)) << form << true;
        if (form != QLatin1String("status"))
            QTest::addRow("%s cancel", qPrintable(form)) << form << false;
    }
}

// Presses a real button and looks at the outcome from outside, so the path from the button box to
// accept() or reject() is tested without any owning dialog connecting it.
void TestDialogsFormsSaveModel::ok_accepts_cancel_rejects() {
    QFETCH(QString, form);
    QFETCH(bool, ok);
    auto d = build(form);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    // The spy is attached after the dialog is on screen and before the click, so what it counts
    // comes from the click.
    QSignalSpy finished(d.get(), &QDialog::finished);
    QPushButton* b = d->button_box()->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    // button() returns null for a standard button that the box does not have, and mouseClick must
    // not be given a null widget.
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
    // Exactly one signal is expected. If the box were connected to accept() twice, the dialog
    // would finish twice and the count would be 2, although result and visibility would look
    // right.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(d->result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
    QVERIFY(!d->isVisible());
    // The whole set of buttons is compared, so an extra one such as Apply would fail too, even
    // though the click above worked.
    const auto expected = form == QLatin1String("status")
                              ? QDialogButtonBox::StandardButtons(QDialogButtonBox::Ok)
                              : QDialogButtonBox::Ok | QDialogButtonBox::Cancel;
    QCOMPARE(d->button_box()->standardButtons(), expected);
}

// The key has the form "object name@class name", as the snapshot writes it. For the result form
// one entry is expected to change; for the other four the key is empty and the two snapshots must
// be equal as they are.
void TestDialogsFormsSaveModel::retranslate_changes_only_the_translated_text_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("changed"); // key of the one entry that changes, or empty
    for (const QString& form : FORMS)
        QTest::newRow(qPrintable(form))
            << form
            << (form == QLatin1String("result") ? QStringLiteral("visualize_now_check@QCheckBox")
                                                : QString());
}

// Takes a snapshot, retranslates under a translator that alters texts, takes a second snapshot and
// compares the two. Any difference other than the one announced by the row means that the form
// rewrote something it should have left alone.
void TestDialogsFormsSaveModel::retranslate_changes_only_the_translated_text() {
    QFETCH(QString, form);
    QFETCH(QString, changed);
    auto d = build(form);
    // Texts the owning dialog wrote must survive a later retranslation.
    for (QLabel* label : d->findChildren<QLabel*>())
        if (!label->wordWrap())
            label->setText(label->text() + QStringLiteral(" (set)"));
    // A form without a tree gives null, hence the guards here and at the end. Sorting is off in
    // the fresh search form and is switched on before the first snapshot, so any reordering of
    // rows that this causes is present on both sides of the comparison.
    auto* tree = d->findChild<QTreeWidget*>();
    if (tree)
        tree->setSortingEnabled(true);
    auto before = snapshot(d.get());
    {
        // The inner braces end the translator's life before the second snapshot is taken, so it
        // exists for the retranslate() call alone.
        TranslateEverything translator;
        d->retranslate();
    }
    auto after = snapshot(d.get());
    if (!changed.isEmpty()) {
        // Proves that the translator really took effect. Without this check, a translator that did
        // nothing would leave the snapshots equal and the other forms would pass for the wrong
        // reason.
        QVERIFY(
            after.value(changed).contains(QLatin1String("translated Visualize after predicting")));
        // The entry is known to differ, so it is taken out of both snapshots. Removing it from one
        // side only would itself make them unequal.
        before.remove(changed);
        after.remove(changed);
    }
    QCOMPARE(after, before);
    // The pointer is still valid, since retranslation works on the existing widgets. Sorting must
    // remain on, even if the form suspends it while it writes the rows' texts.
    if (tree)
        QVERIFY(tree->isSortingEnabled());
}

// Checks the two tabs and their text panes, and then the behaviour of the button row at a width
// the dialog does not start with.
void TestDialogsFormsSaveModel::status_panes_and_tabs() {
    Status d;
    QCOMPARE(d.ui.tab_holder->count(), 2);
    QCOMPARE(d.ui.tab_holder->widget(0), d.ui.summary_tab);
    QCOMPARE(d.ui.tab_holder->tabText(0), QStringLiteral("Summary"));
    QCOMPARE(d.ui.tab_holder->widget(1), d.ui.details_tab);
    QCOMPARE(d.ui.tab_holder->tabText(1), QStringLiteral("Details"));
    QCOMPARE(d.ui.tab_holder->currentIndex(), 0);
    // The details layout sets its spacing to 0, while the summary layout keeps a nonzero value.
    // The second check makes sure that the two are not simply alike.
    QCOMPARE(d.ui.details_vertical_layout->spacing(), 0);
    QVERIFY(d.ui.summary_vertical_layout->spacing() != 0);
    // Pairs each pane with the hint it shows while empty, so that both panes go through the same
    // checks in the loop below.
    const QList<std::pair<QPlainTextEdit*, QString>> panes = {
        {d.ui.summary_text_edit, QStringLiteral("Reading summary from Worker..")},
        {d.ui.details_text_edit, QStringLiteral("Reading logs from Worker..")}};
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    for (const auto& [pane, placeholder] : panes) {
        QCOMPARE(pane->placeholderText(), placeholder);
        QVERIFY(pane->isReadOnly());
        QVERIFY(!pane->isUndoRedoEnabled());
        QVERIFY(pane->toPlainText().isEmpty());
        QCOMPARE(pane->font().family(), QStringLiteral("Courier New"));
        // The pane changes the font family but keeps the default point size. Comparing with a
        // default QFont lets the check follow the platform's size.
        QCOMPARE(pane->font().pointSizeF(), QFont().pointSizeF());
        // Where the family is missing the face put in its place must still be fixed-pitch.
        QVERIFY2(QFontInfo(pane->font()).fixedPitch(),
                 qPrintable(QFontInfo(pane->font()).family()));
        // Read-only stops the user from typing but not the program from writing, which is how log
        // text gets into the pane. With undo switched off, the pane must not offer an undo step
        // afterwards.
        pane->setPlainText(QStringLiteral("log line"));
        QVERIFY(!pane->document()->isUndoAvailable());
    }
    for (QPushButton* b : {d.ui.abort_button, d.ui.save_logs_button, d.ui.open_log_folder_button})
        QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
    // The three buttons stay left and OK right when the dialog widens.
    d.resize(1600, 600);
    // Lets pending resize and layout events run, since positions read straight after resize()
    // could still be the old ones.
    QCoreApplication::processEvents();
    // At a width of 1600 the middle is 800. The last of the left buttons must end before it, and
    // the button box must end within about 100 pixels of the right edge. The limits are loose so
    // that fonts and styles with other button widths still pass.
    QVERIFY(d.ui.open_log_folder_button->geometry().right() < 800);
    QVERIFY(d.ui.buttonBox->geometry().right() > 1500);
}

// Checks the starting choices of the result form first and then clicks, because the clicks change
// the state that the first half reads.
void TestDialogsFormsSaveModel::result_next_steps() {
    Result d;
    QVERIFY(d.ui.predict_now_check->isChecked());
    for (QCheckBox* c : {d.ui.visualize_now_check, d.ui.deploy_model_check, d.ui.mlflow_check,
                         d.ui.mlflow_register_model_check, d.ui.jupyter_check})
        QVERIFY2(!c->isChecked(), qPrintable(c->objectName()));
    QCOMPARE(d.ui.visualize_now_check->text(), QStringLiteral("Visualize after predicting"));
    QCOMPARE(d.ui.forecast_horizon_spinbox->value(), 12);
    QCOMPARE(d.ui.forecast_horizon_spinbox->minimum(), 1);
    QCOMPARE(d.ui.forecast_horizon_spinbox->maximum(), 999);
    QCOMPARE(policy_text(d.ui.forecast_horizon_spinbox->sizePolicy()),
             QStringLiteral("Fixed/Fixed 0/0"));
    // Item 0 of this layout is the "Forecast Horizon:" label, as the "result horizon" row lists
    // it. The alignment belongs to the layout item and not to the label, so it has to be read from
    // there.
    QCOMPARE(d.ui.horizontalLayout_3->itemAt(0)->alignment(), Qt::AlignLeft);
    QVERIFY(!d.ui.header_img_label->pixmap().isNull());
    QVERIFY(!d.ui.header_label->wordWrap());
    // The check boxes are independent of one another.
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // A point 8 pixels from the left edge falls on the indicator. The default target is the middle
    // of the widget, which may lie outside the clickable area when a check box is stretched beyond
    // its text.
    const QPoint on_box(8, d.ui.deploy_model_check->height() / 2);
    QTest::mouseClick(d.ui.deploy_model_check, Qt::LeftButton, {}, on_box);
    QTest::mouseClick(d.ui.jupyter_check, Qt::LeftButton, {}, on_box);
    QVERIFY(d.ui.deploy_model_check->isChecked());
    QVERIFY(d.ui.jupyter_check->isChecked());
    // The box that was checked at the start must still be checked after two others were clicked.
    // In an exclusive group the clicks would have cleared it.
    QVERIFY(d.ui.predict_now_check->isChecked());
    // QSpinBox pulls a value that is out of range to the nearest limit and does not refuse it, so
    // 5000 becomes 999.
    d.ui.forecast_horizon_spinbox->setValue(5000);
    QCOMPARE(d.ui.forecast_horizon_spinbox->value(), 999);
}

// Covers the tree's starting content first, then Return in the search box, then a double click.
// The order matters because Return can close the dialog, which has to be shown again before the
// tree can be clicked.
void TestDialogsFormsSaveModel::search_tree_return_and_double_click() {
    Search d;
    QTreeWidget* tree = d.ui.results_tree;
    QCOMPARE(tree->columnCount(), 4);
    // The blank at the end of each header is part of the text.
    const QStringList headers = {"Model Name ", "Latest Version ", "Staging ", "Production "};
    for (int c = 0; c < 4; ++c)
        QCOMPARE(tree->headerItem()->text(c), headers[c]);
    QCOMPARE(tree->topLevelItemCount(), 2);
    // The two rows the form itself puts into the tree. The second has empty texts in its last two
    // columns, and the double click further down makes use of that.
    const QList<QStringList> rows = {{"Model 1", "3", "2", "3"}, {"Model 2", "1", "", ""}};
    for (int r = 0; r < 2; ++r) {
        QCOMPARE(tree->topLevelItem(r)->childCount(), 0);
        for (int c = 0; c < 4; ++c)
            QCOMPARE(tree->topLevelItem(r)->text(c), rows[r][c]);
    }
    // Sorting is off in the fresh form. The retranslation test relies on this when it switches
    // sorting on and expects it to stay on.
    QVERIFY(!tree->isSortingEnabled());
    QVERIFY(tree->header()->stretchLastSection());
    QCOMPARE(tree->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);
    QCOMPARE(d.ui.model_name_edit->placeholderText(),
             QStringLiteral(
                 "Please enter model name, a keyword or leave blank to list the latest models"));

    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Watches the search button itself, so the test sees that Return leads to a click on it and
    // not merely to some signal from the line edit.
    QSignalSpy clicked(d.ui.search_button, &QPushButton::clicked);

    d.ui.model_name_edit->setFocus();
    QTest::keyClicks(d.ui.model_name_edit, QStringLiteral("churn"));
    QTest::keyClick(d.ui.model_name_edit, Qt::Key_Return);
    // One press of Return must give one click. If the line edit were connected to the button and
    // the button were the dialog's default as well, the count would be 2.
    QCOMPARE(clicked.count(), 1);
    // Return also reached the bare dialog's default button; the owning dialog decides that.
    d.setResult(QDialog::Rejected);
    // Shows the dialog again in case Return closed it. Since the result was just put back to
    // Rejected, the Accepted expected at the end has to come from the double click.
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Created only now, so that a finish caused by Return earlier is not counted.
    QSignalSpy finished(&d, &QDialog::finished);

    // A double click accepts even with OK hidden, in any column.
    d.ui.buttonBox->button(QDialogButtonBox::Ok)->hide();
    // Taken for the second row, "Model 2". Only its vertical centre is used; the horizontal
    // position comes from the header.
    const QRect cell = tree->visualItemRect(tree->topLevelItem(1));
    // Five pixels into column 2, "Staging", which is blank for "Model 2". The point therefore hits
    // neither the first column nor any text, and the double click has to work there all the same.
    const QPoint at(tree->header()->sectionPosition(2) + 5, cell.center().y());
    QSignalSpy double_clicked(tree, &QTreeWidget::itemDoubleClicked);
    // The events go to the viewport, because that is the widget in which an item view receives the
    // mouse. The plain click comes first, since the view treats a double click as one on an item
    // only if that item was also the last one pressed.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(double_clicked.count(), 1);
    // One double click must finish the dialog once, which rules out a second connection that would
    // call accept() again.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(d.result(), int(QDialog::Accepted));
}

// Doubles the dialog's starting width of 500 and checks that the include row does not stretch with
// it. The remaining checks cover starting values of the save form that the tables leave out.
void TestDialogsFormsSaveModel::save_rows_keep_their_widths() {
    Save d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.resize(1000, 399);
    QCoreApplication::processEvents();
    // A Fixed policy keeps the combo at its size hint however wide the dialog gets. The expected
    // width is asked from the widget, so the check does not depend on the font.
    QCOMPARE(d.ui.include_data_sampling_combo->width(),
             d.ui.include_data_sampling_combo->sizeHint().width());
    // An upper bound is enough here, because the maximum of 70 caps the width while the style may
    // make the edit narrower.
    QVERIFY(d.ui.include_data_rows_edit->width() <= 70);
    QCOMPARE(d.ui.include_data_rows_label->width(),
             d.ui.include_data_rows_label->sizeHint().width());
    // x() is relative to the parent widget, so 20 is the left margin of the include row. The input
    // row below has a margin of 0, and its picture label starts at 0.
    QCOMPARE(d.ui.include_data_sampling_combo->x(), 20);
    QCOMPARE(d.ui.input_conn_img_label->x(), 0);
    QCOMPARE(d.ui.include_data_frame->frameShape(), QFrame::NoFrame);
    QCOMPARE(d.ui.output_conn_edit->placeholderText(),
             QStringLiteral("Please type file path to save or click ... to select"));
    // The hint shows only while the edit is empty, so the form must not put a starting path there.
    QVERIFY(d.ui.output_conn_edit->text().isEmpty());
    QVERIFY(d.ui.advanced_button->isCheckable());
    QVERIFY(!d.ui.advanced_button->isChecked());
    QCOMPARE(d.ui.advanced_button->arrowType(), Qt::RightArrow);
    QCOMPARE(d.ui.advanced_button->styleSheet(), QStringLiteral("border: none;"));
}

// Produces ten pictures, five forms in two colour schemes, named for example form_save and
// form_save_dark.
void TestDialogsFormsSaveModel::screenshots() {
    for (const bool dark : {false, true}) {
        // The scheme has to be in place before the forms are built in the inner loop, so that they
        // pick up its colours from the start. It stays in force until the five forms are done and
        // ends with this pass of the outer loop.
        qvn_test::SchemeScope scheme(dark);
        for (const QString& form : FORMS) {
            auto d = build(form);
            d->show();
            // A picture taken before the window is exposed could be blank or only partly laid out.
            QVERIFY(QTest::qWaitForWindowExposed(d.get()));
            QVERIFY(qvn_test::screenshot(
                d.get(),
                QStringLiteral("form_%1%2").arg(form, dark ? QStringLiteral("_dark") : QString())));
        }
    }
}

QVN_TEST_MAIN(TestDialogsFormsSaveModel)
#include "test_dialogs_forms_save_model.moc"
