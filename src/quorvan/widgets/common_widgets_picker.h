// SPDX-License-Identifier: GPL-3.0-or-later
// A dialog that lets the user tick any number of texts of a list.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace Ui {
class Form_PickValuesDialog;
}

namespace quorvan {

class PickAnyValueDialog : public QVNDialog {
    Q_OBJECT

public:
    // A null or empty title keeps the form's "Pick Values".
    PickAnyValueDialog(QWidget* parent, const QStringList& text_list,
                       const std::optional<QString>& title = std::nullopt);
    ~PickAnyValueDialog() override;

    // The ticked texts, in list order.
    QStringList get_selected_items() const;

private:
    friend struct PickAnyValueDialogProbe;

    std::unique_ptr<Ui::Form_PickValuesDialog> ui;
};

} // namespace quorvan
