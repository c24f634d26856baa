// SPDX-License-Identifier: GPL-3.0-or-later
// The parameters of a step type that has no dialog of its own, asked in a form built from the
// type's declaration: a row per parameter it declares with a kind a person can type or pick
// (a column, columns, a text, a whole number, a yes or no). OK is enabled once every required
// row holds a value.
#pragma once

#include "sdk/data/steps.h"
#include "widgets/common_widgets_dialog.h"

#include <QIcon>
#include <QList>
#include <QStringList>

#include <optional>

class QDialogButtonBox;
class QFormLayout;

namespace quorvan {

class StepFormDialog : public QVNDialog {
    Q_OBJECT

public:
    // `selected` columns are picked first where a row asks for columns.
    StepFormDialog(QWidget* parent, quorvancore::StepType step_type, const QStringList& columns,
                   const QStringList& selected);

    // Whether the form can ask every parameter the type requires.
    static bool can_ask(quorvancore::StepType step_type);
    // The picture the type's declaration names: an icon of the store or a resource; none
    // when it names neither.
    static std::optional<QIcon> declared_icon(quorvancore::StepType step_type);

    // The step the form describes (valid once OK is enabled).
    quorvancore::StepPtr step() const;

private:
    struct Row {
        const quorvancore::step_table::Param* param = nullptr;
        QWidget* editor = nullptr;
    };

    static bool can_edit_(const char* kind);
    QWidget* make_editor_(const quorvancore::step_table::Param& param);
    QVariant value_of_(const Row& row) const;
    void validate_();

    quorvancore::StepType step_type_;
    QStringList columns_;
    QStringList selected_;
    QList<Row> rows_;
    QFormLayout* form_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

} // namespace quorvan
