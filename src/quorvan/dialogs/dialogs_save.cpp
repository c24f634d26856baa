// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_save.h"

#include "dialogs/ui_form_savedialog2.h"
#include "sdk/core/core_def.h"
#include "sdk/data/wsm.h"
#include "sdk/sources/conn_conf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include <initializer_list>

namespace quorvan {

namespace {

// Lets the user pick a save operation and a path, and turns the path into a connection
// configuration for a local or a worker file. The combo box is the only store of the operation:
// each entry carries its SaveMode value as item data, and operation() reads it back. A change of
// entry updates the title and the enabled fields, while the output and input configurations are
// built from the current field texts on every call.
QString title_for(SaveMode mode) {
    switch (mode) {
    case SaveMode::EXPORT_DATA:
        return QStringLiteral("Export Data");
    case SaveMode::APPLY_STEPS:
        return QStringLiteral("Apply Steps");
    case SaveMode::SAVE:
    case SaveMode::SAVE_AS:
        break;
    }
    return QStringLiteral("Save Worksheet");
}

} // namespace

SaveDialog::SaveDialog(QWidget* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                       const QString& tab_name, bool is_local_file, SaveMode save_mode,
                       qint64 row_count)
    : QVNDialog(parent), wsm_(std::move(wsm)), is_local_file_(is_local_file),
      ui(std::make_unique<Ui::Form_SaveDialog2>()) {
    // Named before setupUi, which names only an unnamed dialog.
    setObjectName(QStringLiteral("SaveDialog"));
    ui->setupUi(this);
    // Browsing for a place, sampling the included rows and the worker's notes are not offered
    // yet: their parts of the form stay hidden.
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->advanced_button, ui->include_data_sampling_combo, ui->include_data_rows_edit,
             ui->input_conn_img_label, ui->input_conn_browse_button, ui->output_conn_img_label,
             ui->output_conn_browse_button, ui->cloud_node_label, ui->warning_label})
        w->hide();

    operation_combo = ui->operation_combo;
    operation_combo->addItem(QStringLiteral("Save Worksheet"), int(SaveMode::SAVE));
    operation_combo->addItem(QStringLiteral("Export Data"), int(SaveMode::EXPORT_DATA));
    operation_combo->addItem(QStringLiteral("Apply Steps"), int(SaveMode::APPLY_STEPS));
    // Save As has no entry of its own and is shown as Save. Without this mapping findData would
    // return -1 and leave the combo box with no current entry.
    const int mode = save_mode == SaveMode::SAVE_AS ? int(SaveMode::SAVE) : save_mode.value();
    operation_combo->setCurrentIndex(operation_combo->findData(mode));

    include_data_check = new QCheckBox(QStringLiteral("Include data"), ui->include_data_frame);
    include_data_check->setObjectName(QStringLiteral("include_data_check"));
    include_data_check->setChecked(true);
    ui->include_data_frame_horizontal_layout->insertWidget(0, include_data_check);
    row_count_label = ui->include_data_rows_label;
    row_count_label->setText(QString::number(row_count) + QStringLiteral(" rows"));

    ui->input_conn_summary_label->setText(QStringLiteral("New input file"));
    input_edit = new QLineEdit(ui->input_conn_frame);
    input_edit->setObjectName(QStringLiteral("input_edit"));
    ui->input_conn_frame_horizontal_layout->addWidget(input_edit, 1);

    ui->output_conn_summary_label->setText(is_local_file ? QStringLiteral("File")
                                                         : QStringLiteral("File on the Worker"));
    destination_edit = ui->output_conn_edit;
    destination_edit->setText(tab_name + quorvancore::CoreDef::APP_FILE_TYPE);

    connect(operation_combo, &QComboBox::currentIndexChanged, this,
            &SaveDialog::on_operation_changed_);
    // The index was set before the connection was made, so the title and the enabled fields need
    // this first update by hand.
    on_operation_changed_();
}

SaveDialog::~SaveDialog() = default;

void SaveDialog::on_operation_changed_() {
    const SaveMode mode = operation();
    setWindowTitle(title_for(mode));
    // Disabling the box keeps its tick, so include_data() can still be true for Export Data or
    // Apply Steps; read it together with save_mode().
    include_data_check->setEnabled(save_mode());
    input_edit->setEnabled(mode == SaveMode::APPLY_STEPS);
}

SaveMode SaveDialog::operation() const {
    return SaveMode::from_value(operation_combo->currentData().toInt());
}

bool SaveDialog::save_mode() const {
    // Comparing with SAVE alone also covers a dialog opened for Save As, since the constructor
    // selects the Save entry for it.
    return operation() == SaveMode::SAVE;
}

bool SaveDialog::include_data() const {
    return include_data_check->isChecked();
}

std::shared_ptr<quorvancore::ConnConf> SaveDialog::conn_conf_for_(const QString& path,
                                                                  bool worksheet_file) const {
    // Trimming comes before the empty test, so a path of blanks gives no configuration, just like
    // an empty one.
    QString p = path.trimmed();
    if (p.isEmpty())
        return {};
    // The suffix test is case-sensitive and applies only to worksheet files; a path that already
    // ends with the suffix is left as it is.
    if (worksheet_file && !p.endsWith(quorvancore::CoreDef::APP_FILE_TYPE))
        p += quorvancore::CoreDef::APP_FILE_TYPE;
    // The same flag decides for output and input, so both paths of one dialog lie on the same
    // side: the local machine or the worker.
    if (is_local_file_)
        return std::make_shared<quorvancore::LocalFileConnConf>(p);
    return std::make_shared<quorvancore::WorkerFileConnConf>(p);
}

std::shared_ptr<quorvancore::ConnConf> SaveDialog::output_conn_conf() const {
    return conn_conf_for_(destination_edit->text(), save_mode());
}

std::shared_ptr<quorvancore::ConnConf> SaveDialog::input_conn_conf() const {
    // The input field keeps its text when the user switches to another operation, so the operation
    // has to be tested as well as the text.
    if (operation() != SaveMode::APPLY_STEPS)
        return {};
    return conn_conf_for_(input_edit->text(), false);
}

} // namespace quorvan
