// SPDX-License-Identifier: GPL-3.0-or-later
// The filter dialog, which writes the filter expression of a RUN_FILTER step from a column, a
// condition and a typed, picked or date value, and the picker of one column's distinct values.
#pragma once

#include "sdk/data/dataframe.h"
#include "widgets/common_widgets_dialog.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QListWidgetItem;

namespace Ui {
class Form_FilterDialog;
class Form_PickValuesDialog;
} // namespace Ui

namespace quorvan {

class QVNHighlighter;

// Hands a column's distinct values to the receiver, on the calling (GUI) thread, before it
// returns: (column name, most values wanted, receiver).
using UniqueValueReceiver = std::function<void(const quorvancore::CellList& unique_values)>;
using UniqueValueProvider = std::function<void(const QString& col_name, int rows_to_return,
                                               const UniqueValueReceiver& receiver)>;

// A check list of one column's distinct values under a "Select All" row; the caller reads the
// ticked rows of `ui->listWidget` (or `get_selected_values()`) after OK.
class PickUniqueValueDialog : public QVNDialog {
    Q_OBJECT

public:
    static inline const QString SELECT_ALL = QStringLiteral("Select All");
    static inline const QString BLANK_ROW = QStringLiteral("Blank");
    // Set on the rows that stand for a missing value.
    static constexpr int IS_BLANK_ROLE = Qt::UserRole + 1;

    // Calls the provider once; a failure it raises leaves the constructor.
    PickUniqueValueDialog(QWidget* parent, UniqueValueProvider unique_value_provider,
                          const QString& selected_column);
    ~PickUniqueValueDialog() override;

    void _on_unique_value_received(const quorvancore::CellList& unique_values);

    // One ticked value row: its text, and whether it is the row of missing values.
    struct PickedValue {
        QString text;
        bool is_blank = false;
    };
    // The ticked value rows in row order; the "Select All" row never counts.
    QList<PickedValue> get_selected_values() const;

    UniqueValueProvider unique_value_provider;
    QString selected_column;
    std::optional<quorvancore::CellList> unique_values;

private:
    friend struct PickUniqueValueDialogProbe;

    void on_list_widget_clicked_(QListWidgetItem* item);
    static QString row_text_(const quorvancore::Cell& v);

    std::unique_ptr<Ui::Form_PickValuesDialog> ui;
};

// The result is the plain text of the expression editor once the dialog was accepted
// (`filter_expression()`).
class FilterDialog : public QVNDialog {
    Q_OBJECT

public:
    static inline const QString SELECT_COLUMN = QStringLiteral("Select column");
    // The expression's word for a missing value, always written bare.
    static inline const QString BLANK = QStringLiteral("BLANK");

    FilterDialog(QWidget* parent, UniqueValueProvider unique_value_provider,
                 const QString& selected_column, const std::optional<quorvancore::Cell>& cell_value,
                 const QStringList& column_list, const QStringList& col_type_list);
    ~FilterDialog() override;

    QString filter_expression() const;

    // The conditions offered for a column of the given type name, in order.
    static QStringList conditions_for_type(const QString& type_text);

    void _on_ok();

    UniqueValueProvider unique_value_provider;
    QStringList arr_column;
    QStringList arr_type;
    QString selected_column;
    QString selected_column_type;
    std::optional<quorvancore::Cell> selected_cell_value;
    QVNHighlighter* highlighter = nullptr; // owned by the editor's document

private:
    friend struct FilterDialogProbe;

    void on_tip_button_();
    void on_column_name_changed_();
    void on_filter_condition_changed_();
    void on_pick_value_();
    void on_add_();

    bool is_text_or_date_column_() const;
    bool is_date_column_() const;
    QString quoted_(const QString& value) const;
    void set_date_time_value_(const QString& text);

    std::unique_ptr<Ui::Form_FilterDialog> ui;
};

} // namespace quorvan
