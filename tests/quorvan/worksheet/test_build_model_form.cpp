// SPDX-License-Identifier: GPL-3.0-or-later
// The model build dialog's form on a real dialog: its tree (layouts, cells, sizes, policies,
// texts, tips, margins), the tab chain, OK and Cancel, and a second retranslation that changes
// only the one translated text.
#include "support/form_checks.h"
#include "support/qvn_test_gui.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"

#include "dialogs/ui_form_buildmodeldialog.h"

#include <QGridLayout>
#include <QSignalSpy>

using namespace form_checks;

namespace {

// Gives the horizontal policy and then the vertical one by their enum names, such as
// "Expanding/Fixed", so a failed comparison can be read without looking up numbers.
QString policy_of(QWidget* w) {
    const QMetaEnum e = QMetaEnum::fromType<QSizePolicy::Policy>();
    return QString::fromLatin1(e.valueToKey(w->sizePolicy().horizontalPolicy())) + "/" +
           QString::fromLatin1(e.valueToKey(w->sizePolicy().verticalPolicy()));
}

} // namespace

// Checks the generated form on a plain QDialog, with none of the real dialog's code running.
// init() and cleanup() give each test function, and each row of a data table, a dialog of its own,
// so a test may type, click or retranslate freely. The tables find layouts and widgets by object
// name, while the other tests go through the members of ui. Reading the layouts and describing
// their items is left to the form_checks helpers.
class TestBuildModelForm : public QObject {
    Q_OBJECT
    std::unique_ptr<QDialog> dialog;
    // Holds plain pointers to widgets that the dialog owns; they are valid only between init() and
    // cleanup().
    Ui::Form_build_model_dialog ui;

private Q_SLOTS:
    void init() {
        dialog = std::make_unique<QDialog>();
        // Starts from a new form object, so no pointer into the previous test's deleted dialog
        // remains.
        ui = Ui::Form_build_model_dialog();
        ui.setupUi(dialog.get());
    }
    // Runs after a failed test as well, so a dialog left open by a failure does not reach the next
    // test. Deleting the dialog deletes all its widgets.
    void cleanup() { dialog.reset(); }

    void dialog_settings() {
        QCOMPARE(dialog->objectName(), QStringLiteral("build_model_dialog"));
        // Read before the dialog is ever shown, so this is the size the form sets, not one
        // adjusted by a window system.
        QCOMPARE(dialog->size(), QSize(780, 736));
        QCOMPARE(dialog->windowTitle(),
                 QStringLiteral("Build AI Models to Predict the Unknown using AutoML"));
    }

    // Each layout's items in order, with the margins it sets.
    void layouts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QList<int>>("margins"); // empty: not checked
        // A spacer has no object name, so it is listed by its size and policies. This one takes up
        // the spare height between the advanced frame and the buttons.
        QTest::newRow("window") << "window_vl" << QStringList{"select_modeling_hl",
                                                              "summary_frame",
                                                              "target_and_name_widget",
                                                              "description_widget",
                                                              "advanced_button",
                                                              "advanced_frame",
                                                              "spacer 20x5 Minimum/Expanding",
                                                              "buttonBox"}
                                << QList<int>{};
        QTest::newRow("options") << "select_modeling_hl"
                                 << QStringList{"model_option_predict_objective_button",
                                                "model_option_time_series_button",
                                                "model_option_anomaly_detection_button",
                                                "model_option_clustering_button"}
                                 << QList<int>{};
        // The two containers sit side by side here; the next three rows of the table check what is
        // inside the first one.
        QTest::newRow("target and name")
            << "target_and_name_hl" << QStringList{"target_container_widget", "model_name_widget"}
            << QList<int>{10, 12, 12, 12};
        QTest::newRow("target container")
            << "target_container_vl"
            << QStringList{"target_column_widget", "date_column_widget",
                           "number_of_clusters_widget"}
            << QList<int>{0, 0, 10, 0};
        QTest::newRow("target row")
            << "target_column_hl"
            << QStringList{"target_label", "target_combo", "target_help_button"}
            << QList<int>{0, 0, 0, 0};
        QTest::newRow("segments row")
            << "number_of_clusters_hl"
            << QStringList{"number_of_clusters_label", "number_of_clusters_spinbox",
                           "num_segments_help_button"}
            << QList<int>{0, 0, 0, 0};
        QTest::newRow("advanced frame")
            << "verticalLayout" << QStringList{"advanced_options_grid", "warning_label"}
            << QList<int>{0, 0, 0, 0};
        QTest::newRow("limit models")
            << "verticalLayout_5"
            << QStringList{"limit_models_with_pick_widget", "limit_models_with_combo_widget"}
            << QList<int>{};
        QTest::newRow("samples") << "training_samples_h_layout"
                                 << QStringList{"training_samples_edit", "training_samples_label2"}
                                 << QList<int>{};
        QTest::newRow("features") << "feature_importance_hl"
                                  << QStringList{"feature_selection_check",
                                                 "feature_selection_spinbox",
                                                 "feature_selection_label"}
                                  << QList<int>{0, 0, 0, 0};
    }
    void layouts() {
        QFETCH(QString, name);
        QFETCH(QStringList, items);
        QFETCH(QList<int>, margins);
        // findChild searches the whole tree below the dialog, so nested layouts are found as well.
        // A renamed layout gives null, and the check below then reports the name that was looked
        // for.
        auto* layout = dialog->findChild<QLayout*>(name);
        QVERIFY2(layout, qPrintable(name));
        // The whole list is compared, so an added, missing or moved item fails, not just a renamed
        // one.
        QCOMPARE(item_names(layout), items);
        if (!margins.isEmpty())
            QCOMPARE(margins_of(layout), margins);
    }

    void top_aligned_row_and_right_aligned_warning() {
        // The alignments are those given to the items inside the layout, not the widgets' own text
        // alignment. Top alignment keeps the two containers level at their upper edge when one is
        // taller than the other.
        QCOMPARE(item_alignments(ui.target_and_name_hl),
                 (QList<int>{int(Qt::AlignTop), int(Qt::AlignTop)}));
        // A 0 means that no alignment is set, so the grid fills the width it is given, while the
        // warning keeps its own width at the right.
        QCOMPARE(item_alignments(ui.verticalLayout), (QList<int>{0, int(Qt::AlignRight)}));
        QCOMPARE(ui.advanced_options_grid->contentsMargins().left(), 10);
    }

    // Every cell of the advanced grid, one item each; row 5's first two cells stay empty.
    void grid_cells() {
        // Each row holds two options side by side: an option and its help button, then a label,
        // its field and its help button. A widget added to the grid needs its place in this table
        // too.
        const QStringList expected[6] = {
            {"log_exp_name_widget", "log_experiment_help_button", "limit_models_label",
             "verticalLayout_5", "limit_models_help_button"},
            {"experiment_svc_widget", "experiment_svc_help_button", "training_samples_label",
             "training_samples_h_layout", "training_samples_help_button"},
            {"explain_check", "explain_help_button", "tune_params_label", "tune_params_hl",
             "tune_params_help_button"},
            {"use_gpu_check", "gpu_help_button", "setup_params_label", "setup_params_hl",
             "setup_params_help_button"},
            {"feature_selection_widget", "feature_selection_help_button", "modeling_type_label",
             "modeling_type_combo", "modeling_type_help_button"},
            {"", "", "fairness_label", "horizontalLayout", "fairness_help_button"}};
        QGridLayout* grid = ui.advanced_options_grid;
        for (int row = 0; row < 6; ++row)
            for (int column = 0; column < 5; ++column) {
                QLayoutItem* item = grid->itemAtPosition(row, column);
                // An empty cell gives a null string, which compares equal to the "" in the table.
                // The comparison comes before the skip below, so an item missing from a cell that
                // should be filled still fails.
                const QString got = item ? describe_item(item) : QString();
                QCOMPARE(got, expected[row][column]);
                if (!item)
                    continue;
                int r, c, rs, cs;
                // itemAtPosition also returns an item that merely stretches over the cell from a
                // neighbour. Checking that both spans are 1 proves that the item belongs to this
                // cell alone.
                grid->getItemPosition(grid->indexOf(item), &r, &c, &rs, &cs);
                QCOMPARE(rs, 1);
                QCOMPARE(cs, 1);
            }
    }

    // Sizes, policies and texts as the form gives them.
    void widgets_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("policy"); // empty: the class default
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("maximum");
        QTest::addColumn<QString>("text");
        // 16777215 is Qt's QWIDGETSIZE_MAX, the maximum a widget has when none is set. A size such
        // as QSize(800, 16777215) therefore limits the width only.
        const QSize none(0, 0), unlimited(16777215, 16777215);
        // The minimum and maximum are equal, which fixes the button at 180 by 75 whatever the
        // layout offers. The leading spaces and the line break are part of the button's text.
        QTest::newRow("objective button")
            << "model_option_predict_objective_button"
            << "" << QSize(180, 75) << QSize(180, 75) << "   Predict\n   Objective";
        QTest::newRow("segmentation button")
            << "model_option_clustering_button"
            << "" << QSize(180, 75) << QSize(180, 75) << "   Segmentation\n   (Clustering)";
        QTest::newRow("summary") << "model_option_description_label"
                                 << "" << none << QSize(800, 16777215) << "Summary";
        QTest::newRow("target label") << "target_label"
                                      << "Fixed/Fixed" << none << unlimited << "Objective Column:";
        QTest::newRow("target row") << "target_column_widget"
                                    << "Preferred/Fixed" << none << unlimited << "";
        QTest::newRow("model name") << "model_name_edit"
                                    << "Expanding/Fixed" << QSize(300, 0) << unlimited << "";
        QTest::newRow("description") << "model_desc_text_edit"
                                     << "" << none << QSize(16777215, 50) << "";
        QTest::newRow("advanced") << "advanced_button"
                                  << "" << none << unlimited << "Advanced";
        // Equal minimum and maximum widths hold the field at 60 pixels, while its height is left
        // to the policy.
        QTest::newRow("samples") << "training_samples_edit"
                                 << "Minimum/Fixed" << QSize(60, 0) << QSize(60, 16777215)
                                 << "100000";
        QTest::newRow("service label")
            << "experiment_svc_label"
            << "Fixed/Preferred" << none << unlimited << "Log exp. service:";
        QTest::newRow("service combo") << "experiment_svc_combo"
                                       << "Preferred/Expanding" << QSize(125, 0) << unlimited << "";
        // In a button's text a single & marks the next letter as a shortcut key, and && shows one
        // plain &. text() returns the string as written, so both characters are expected here.
        QTest::newRow("explain") << "explain_check"
                                 << "Preferred/Fixed" << none << unlimited
                                 << "Explain (+ Responsible && Ethical AI)";
        // The space after the colon is part of the text, and the comparison is exact.
        QTest::newRow("limit label") << "limit_models_label"
                                     << "Fixed/Fixed" << none << unlimited << "Limit Models to: ";
        QTest::newRow("features label")
            << "feature_selection_label"
            << "Preferred/Fixed" << none << unlimited << "% features by importance";
        QTest::newRow("lookup") << "fairness_lookup_button"
                                << "" << none << unlimited << "...";
        // The warning starts out empty.
        QTest::newRow("warning") << "warning_label"
                                 << "" << none << unlimited << "";
    }
    void widgets() {
        QFETCH(QString, name);
        QFETCH(QString, policy);
        QFETCH(QSize, minimum);
        QFETCH(QSize, maximum);
        QFETCH(QString, text);
        auto* w = dialog->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        // An empty policy in the table means that the row does not check it, not that the widget
        // has none.
        if (!policy.isEmpty())
            QCOMPARE(policy_of(w), policy);
        QCOMPARE(w->minimumSize(), minimum);
        QCOMPARE(w->maximumSize(), maximum);
        // Stays empty for a widget that is none of the three kinds below, such as a combo box, and
        // so matches the "" in its row. Such a row checks sizes and policy only.
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(w))
            shown = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            shown = button->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            shown = edit->text();
        QCOMPARE(shown, text);
    }

    void values_and_ranges() {
        // A spin box forces its value into its range, so these limits also bound what can be read
        // from it later: 2 to 99 segments, starting at 4.
        QCOMPARE(ui.number_of_clusters_spinbox->minimum(), 2);
        QCOMPARE(ui.number_of_clusters_spinbox->maximum(), 99);
        QCOMPARE(ui.number_of_clusters_spinbox->value(), 4);
        QCOMPARE(ui.feature_selection_spinbox->minimum(), 10);
        QCOMPARE(ui.feature_selection_spinbox->maximum(), 99);
        QCOMPARE(ui.feature_selection_spinbox->value(), 95);
        QVERIFY(ui.feature_selection_check->isChecked());
        QVERIFY(ui.use_gpu_check->isChecked());
        QVERIFY(!ui.explain_check->isChecked());
        // Shows that the doubled & in the text did its work: with a single one, the check box
        // would have picked up a shortcut.
        QVERIFY(ui.explain_check->shortcut().isEmpty());
        QCOMPARE(ui.modeling_type_combo->count(), 2);
        QCOMPARE(ui.modeling_type_combo->currentText(), QStringLiteral("Classification"));
        QCOMPARE(ui.modeling_type_combo->itemText(1), QStringLiteral("Regression"));
        // The bare form offers no logging service; the list is empty until code adds entries.
        QCOMPARE(ui.experiment_svc_combo->count(), 0);
        // In Qt, AlignTrailing is the same bit as AlignRight, so naming both changes nothing.
        QCOMPARE(ui.training_samples_edit->alignment(),
                 Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        // The button starts unchecked with its arrow pointing right. The form gives only this
        // starting state, and the test presses nothing.
        QVERIFY(ui.advanced_button->isCheckable());
        QVERIFY(!ui.advanced_button->isChecked());
        QCOMPARE(ui.advanced_button->arrowType(), Qt::RightArrow);
        QCOMPARE(ui.advanced_button->styleSheet(), QStringLiteral("border: none;"));
        QCOMPARE(ui.model_option_anomaly_detection_button->iconSize(), QSize(50, 65));
        QVERIFY(!ui.model_option_anomaly_detection_button->icon().isNull());
        QCOMPARE(ui.model_name_edit->placeholderText(),
                 QStringLiteral("Few words on what the model predicts"));
        QCOMPARE(ui.setup_params_line_edit->placeholderText(),
                 QStringLiteral("E.g.: { \"fold\": 5, .. }"));
        QCOMPARE(ui.date_help_button->toolTip(),
                 QStringLiteral("Date column is the key (index) column in your dataset and "
                                "forecast is going to be made on this time dimension. "));
        QVERIFY(ui.limit_models_help_button->toolTip().isEmpty());
        // Only the end of this long tip is compared, which is enough to show that it was not cut
        // short.
        QVERIFY(
            ui.fairness_help_button->toolTip().endsWith(QStringLiteral("\nSexual orientation")));
    }

    // Tab walks the chain once the dialog is shown with its advanced panel.
    void tab_chain() {
        // Tab moves only to widgets that are visible and can take the focus, so the dialog has to
        // be on screen before any key is sent.
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        const QList<QWidget*> chain = {ui.advanced_button, ui.log_exp_name_edit,
                                       ui.log_experiment_help_button};
        ui.advanced_button->setFocus();
        for (int i = 1; i < chain.size(); ++i) {
            // The key goes to whichever widget has the focus now, so each press carries on from
            // where the last one ended, and one wrong step fails at once.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), chain[i]);
        }
        // These two links are read from the focus chain itself, without key presses, so they hold
        // whether or not the widgets are visible.
        QCOMPARE(ui.limit_models_help_button->nextInFocusChain(), ui.training_samples_edit);
        // The chain does not follow the grid here: the setup row lies below the tuning row, yet
        // its button comes first in the tab order.
        QCOMPARE(ui.setup_params_edit_button->nextInFocusChain(), ui.tune_params_line_edit);
    }

    // One dialog serves both turns, since accepting or rejecting only hides it and it can be shown
    // again.
    void ok_accepts_cancel_rejects() {
        for (const auto button : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel}) {
            dialog->show();
            // A new spy in each turn counts only that turn's signal. Exactly one is expected, so a
            // button wired up twice would fail.
            QSignalSpy done(dialog.get(), &QDialog::finished);
            QTest::mouseClick(ui.buttonBox->button(button), Qt::LeftButton);
            QCOMPARE(done.size(), 1);
            // finished() carries the result code as its only argument, so this checks which way
            // the dialog ended and not just that it closed.
            QCOMPARE(done.first().first().toInt(), button == QDialogButtonBox::Ok
                                                       ? int(QDialog::Accepted)
                                                       : int(QDialog::Rejected));
        }
    }

    // Retranslating looks up the one translated text again and leaves the rest alone.
    void retranslate_changes_only_the_service_label() {
        // Both texts are changed from what the form set, so a retranslation that wrote them again
        // would show up in the comparison.
        ui.model_name_edit->setText(QStringLiteral("kept"));
        ui.model_option_description_label->setText(QStringLiteral("set by the dialog"));
        // Taken before the translator exists and after the two edits, so the only step between the
        // two snapshots is the retranslation.
        QMap<QString, QString> before = snapshot(dialog.get());
        // From here on a lookup gives the source text with "translated " in front, so any text the
        // form looks up again can be told from one it leaves alone.
        TranslateEverything translator;
        ui.retranslateUi(dialog.get());
        QCOMPARE(ui.experiment_svc_label->text(), QStringLiteral("translated Log exp. service:"));
        QMap<QString, QString> after = snapshot(dialog.get());
        const QString key = QStringLiteral("experiment_svc_label@QLabel");
        // remove() returns how many entries it took out, so a 1 from both maps proves that the
        // label was in both snapshots. Without that check, a wrong key would remove nothing. What
        // remains has to be equal in every entry.
        QVERIFY(before.remove(key) == 1 && after.remove(key) == 1);
        QCOMPARE(after, before);
        QCOMPARE(ui.model_name_edit->text(), QStringLiteral("kept"));
    }

    void pictured_light_and_dark() {
        for (const bool dark : {false, true}) {
            // The dialog was already built by init(), so the scheme changes under existing widgets
            // and they have to follow it. The scope ends with each turn, so the dark picture does
            // not start from the light one's setting.
            qvn_test::SchemeScope scheme(dark);
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
            qvn_test::screenshot(dialog.get(), dark ? QStringLiteral("build_model_form_dark")
                                                    : QStringLiteral("build_model_form_light"));
        }
    }
};

QTEST_MAIN(TestBuildModelForm)
#include "test_build_model_form.moc"
