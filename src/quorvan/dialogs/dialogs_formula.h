// SPDX-License-Identifier: GPL-3.0-or-later
// The formula builder: picks functions from the catalogue, fills their parameters from the
// sample's columns or typed values, tries calls and the whole formula on a row, and hands the
// final formula and the new column's name back to the worksheet. OK checks the formula and the
// name itself (see on_ok_), so they are read only after exec() returned true.
#pragma once

#include "sdk/core/util.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/dataprep.h"
#include "widgets/common_widgets_dialog.h"

#include <QList>
#include <QSizePolicy>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <tuple>
#include <utility>

class QComboBox;
class QLabel;
class QTreeWidgetItem;

namespace Ui {
class Form_FormulaDialog;
}

namespace quorvan {

class QVNHighlighter;

class FormulaDialog : public QVNDialog {
    Q_OBJECT
public:
    static inline const QString SELECT_OR_TYPE = QStringLiteral("Select column or type a value");
    static inline const QString SELECT_OR_TYPE_OPTIONAL =
        QStringLiteral("Select column or type a value (optional)");

    // Over the worksheet's sample; the catalogue is the SDK's.
    FormulaDialog(QWidget* parent, quorvancore::DataFramePtr df);
    // Over the given catalogue instead of the SDK's.
    FormulaDialog(QWidget* parent, quorvancore::DataFramePtr df,
                  QList<quorvancore::QVNFunction> catalogue);
    ~FormulaDialog() override;

    // The final formula on one line: trimmed, inner line breaks as blanks.
    QString get_formula_text() const;
    // The name of the column the formula makes.
    QString new_column_name() const;

    // The details text shown above a function's parameters.
    static QString get_function_details(const quorvancore::QVNFunction& qvn_function);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct FormulaDialogProbe;

    void build_();
    void grow_to_fit_();
    // The category items of the tree, as the tree lists the categories.
    QList<QTreeWidgetItem**> category_items_();
    const QList<quorvancore::QVNFunction>& functions_() const { return arr_f_; }

    void on_function_selection_changed_();
    void populate_add_function_grid_();
    void on_formula_help_();
    void add_param_to_function_grid_();
    void add_function_grid_bottom_widgets_();
    void populate_function_tree_();
    void on_test_function_checkbox_clicked_();
    void on_test_formula_checkbox_clicked_();
    QString check_df_param_type_(const QString& param_name, const QString& column,
                                 const QString& expected_type) const;
    QString check_typed_param_type_(const QString& param_name, const QString& typed_text,
                                    const QString& expected_type) const;
    void on_param_combo_changed_(QComboBox* param_combo_box, const QString& text = QString());
    QString get_val_formatted_(const quorvancore::Cell& value) const;
    void on_prev_row_for_test_func_clicked_();
    void on_next_row_for_test_func_clicked_();
    void on_prev_row_for_test_formula_clicked_();
    void on_next_row_for_test_formula_clicked_();
    void on_test_function_row_no_edited_();
    void on_test_formula_row_no_edited_();
    void on_final_formula_text_changed_();
    std::tuple<QString, bool, QString> build_function_() const;
    void test_function_();
    void test_formula_();
    std::pair<int, int> find_closest_match_in_function_tree_(const QString& search_text);
    void on_search_text_changed_();
    void on_new_column_name_edited_();
    void on_add_function_();
    void on_cancel_();
    void on_ok_();

    std::unique_ptr<Ui::Form_FormulaDialog> ui;

    quorvancore::DataFramePtr df;
    quorvancore::DataPrepC dpc;
    QList<QLabel*> arr_param_label;
    QList<QSizePolicy> arr_param_label_size_policy;
    QList<QComboBox*> arr_param_combo;
    QList<QLabel*> arr_param_test_label;
    std::optional<quorvancore::QVNFunction> current_qvn_function;
    quorvancore::NumberFormatUtil qvn_number_format_util;
    int fn_param_grid_last_processed_param_id = -1;
    int fn_param_grid_total_dynamic_param_shown = 0;
    QStringList arr_column;
    qint64 row_count = 0;
    bool new_column_name_edited_by_user = false;
    QSizePolicy h_pref_v_fixed_size_policy{QSizePolicy::Preferred, QSizePolicy::Fixed};

    QTreeWidgetItem* cat_math_tree_item = nullptr;
    QTreeWidgetItem* cat_text_tree_item = nullptr;
    QTreeWidgetItem* cat_statistics_tree_item = nullptr;
    QTreeWidgetItem* cat_datetime_tree_item = nullptr;
    QTreeWidgetItem* cat_logic_tree_item = nullptr;
    QVNHighlighter* formula_highlighter = nullptr;
    QList<quorvancore::QVNFunction> arr_f_;
};

// The whole number a row field holds (sign and surrounding blanks allowed, single underscores
// between digits); none for anything else.
std::optional<qint64> read_row_number(const QString& text);

} // namespace quorvan
