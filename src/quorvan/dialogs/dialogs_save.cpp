// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_save.h"

#include "sdk/core/core_def.h"
#include "sdk/data/wsm.h"
#include "sdk/sources/conn_conf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quorvan {

namespace {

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
    : QVNDialog(parent), wsm_(std::move(wsm)), is_local_file_(is_local_file) {
    setObjectName(QStringLiteral("SaveDialog"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    layout->addLayout(form);

    operation_combo = new QComboBox(this);
    operation_combo->setObjectName(QStringLiteral("operation_combo"));
    operation_combo->addItem(QStringLiteral("Save Worksheet"), int(SaveMode::SAVE));
    operation_combo->addItem(QStringLiteral("Export Data"), int(SaveMode::EXPORT_DATA));
    operation_combo->addItem(QStringLiteral("Apply Steps"), int(SaveMode::APPLY_STEPS));
    const int mode = save_mode == SaveMode::SAVE_AS ? int(SaveMode::SAVE) : save_mode.value();
    operation_combo->setCurrentIndex(operation_combo->findData(mode));
    form->addRow(QStringLiteral("Operation"), operation_combo);

    destination_edit = new QLineEdit(this);
    destination_edit->setObjectName(QStringLiteral("destination_edit"));
    destination_edit->setText(tab_name + quorvancore::CoreDef::APP_FILE_TYPE);
    form->addRow(is_local_file ? QStringLiteral("File") : QStringLiteral("File on the Worker"),
                 destination_edit);

    input_edit = new QLineEdit(this);
    input_edit->setObjectName(QStringLiteral("input_edit"));
    form->addRow(QStringLiteral("New input file"), input_edit);

    include_data_check = new QCheckBox(QStringLiteral("Include data"), this);
    include_data_check->setObjectName(QStringLiteral("include_data_check"));
    include_data_check->setChecked(true);
    form->addRow(QString(), include_data_check);

    row_count_label = new QLabel(QString::number(row_count) + QStringLiteral(" rows"), this);
    form->addRow(QString(), row_count_label);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(operation_combo, &QComboBox::currentIndexChanged, this,
            &SaveDialog::on_operation_changed_);
    on_operation_changed_();
}

SaveDialog::~SaveDialog() = default;

void SaveDialog::on_operation_changed_() {
    const SaveMode mode = operation();
    setWindowTitle(title_for(mode));
    include_data_check->setEnabled(save_mode());
    input_edit->setEnabled(mode == SaveMode::APPLY_STEPS);
}

SaveMode SaveDialog::operation() const {
    return SaveMode::from_value(operation_combo->currentData().toInt());
}

bool SaveDialog::save_mode() const {
    return operation() == SaveMode::SAVE;
}

bool SaveDialog::include_data() const {
    return include_data_check->isChecked();
}

std::shared_ptr<quorvancore::ConnConf> SaveDialog::conn_conf_for_(const QString& path,
                                                                  bool worksheet_file) const {
    QString p = path.trimmed();
    if (p.isEmpty())
        return {};
    if (worksheet_file && !p.endsWith(quorvancore::CoreDef::APP_FILE_TYPE))
        p += quorvancore::CoreDef::APP_FILE_TYPE;
    if (is_local_file_)
        return std::make_shared<quorvancore::LocalFileConnConf>(p);
    return std::make_shared<quorvancore::WorkerFileConnConf>(p);
}

std::shared_ptr<quorvancore::ConnConf> SaveDialog::output_conn_conf() const {
    return conn_conf_for_(destination_edit->text(), save_mode());
}

std::shared_ptr<quorvancore::ConnConf> SaveDialog::input_conn_conf() const {
    if (operation() != SaveMode::APPLY_STEPS)
        return {};
    return conn_conf_for_(input_edit->text(), false);
}

} // namespace quorvan
