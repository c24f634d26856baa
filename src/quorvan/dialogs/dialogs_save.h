// SPDX-License-Identifier: GPL-3.0-or-later
// The save dialog of a worksheet: Save (As), Export Data or Apply Steps, with its destination.
// It loads form_savedialog2.ui; the operation can be changed inside the dialog.
#pragma once

#include "widgets/common_widgets_dialog.h"
#include "widgets/common_widgets_misc.h"

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace Ui {
class Form_SaveDialog2;
}

namespace quorvancore {
class ConnConf;
struct EngConf;
class WorksheetManager;
} // namespace quorvancore

namespace quorvan {

class SaveDialog : public QVNDialog {
    Q_OBJECT
public:
    SaveDialog(QWidget* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
               const QString& tab_name, bool is_local_file, SaveMode save_mode, qint64 row_count);
    ~SaveDialog() override;

    // The destination; none while its path is empty. A worksheet file gets the worksheet
    // suffix when its name lacks it.
    std::shared_ptr<quorvancore::ConnConf> output_conn_conf() const;
    // The new input source of Apply Steps; none for the other operations or an empty path.
    std::shared_ptr<quorvancore::ConnConf> input_conn_conf() const;
    std::shared_ptr<quorvancore::EngConf> input_eng_conf() const { return {}; }
    // True when the operation at OK time is Save or Save As.
    bool save_mode() const;
    bool include_data() const;
    SaveMode operation() const;

    // The form's widgets the callers fill; the input path and the include-data box are added
    // to the form's input and include-data rows.
    QComboBox* operation_combo = nullptr;
    QLineEdit* destination_edit = nullptr;
    QLineEdit* input_edit = nullptr;
    QCheckBox* include_data_check = nullptr;
    QLabel* row_count_label = nullptr;

private:
    friend struct SaveDialogProbe;

    void on_operation_changed_();
    std::shared_ptr<quorvancore::ConnConf> conn_conf_for_(const QString& path,
                                                          bool worksheet_file) const;

    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    bool is_local_file_;
    std::unique_ptr<Ui::Form_SaveDialog2> ui;
};

} // namespace quorvan
