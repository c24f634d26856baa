// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_upload.h"

#include "dialogs/ui_form_cloud_worker_config_dialog.h"
#include "sdk/cloud/cloud_def.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace quorvan {

// Asks for the worker that is to receive a worksheet's data. The constructor reduces the larger
// configuration form to its source and worker rows and lists the nodes, each combo box entry
// holding its node as item data. Every change of entry runs _validate, which reads the node back
// through get_selected_node() and sets the OK button and the status text from it.
UploadToWorkerDialog::UploadToWorkerDialog(QWidget* parent, const QString& source_text,
                                           const QString& source_icon,
                                           const QList<quorvancore::CloudNodePtr>& nodes)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_CloudWorkerConfigDialogBase>()) {
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Upload To Worker"));
    ui->title_label->setText(
        QStringLiteral("Choose the Worker to upload the data of this worksheet to. The "
                       "worksheet then reopens there with its steps."));
    ui->data_source_label->setText(source_text);
    ui->data_source_tool_button->hide();
    // Sampling, the worker's services and its details belong to the full configuration.
    ui->sample_options_groupbox->hide();
    ui->worker_actions_1_widget->hide();
    ui->worker_actions_2_widget->hide();
    ui->node_details_button->hide();
    ui->cloud_node_details_frame->hide();
    // The placeholder carries no item data, which is how get_selected_node() tells it from a
    // worker.
    ui->cloud_nodes_combo->addItem(QStringLiteral("Select Worker"));
    // Every node and its region are dereferenced here, so the caller must pass no null ones. The
    // stored shared pointer keeps each node alive as long as its entry exists.
    for (const quorvancore::CloudNodePtr& node : nodes)
        ui->cloud_nodes_combo->addItem(node->name() + QStringLiteral(" (") +
                                           node->region()->long_name() + QStringLiteral(")"),
                                       QVariant::fromValue(node));
    ui->header_img_label->setPixmap(
        QPixmap(QStringLiteral(":/rc/img/toolbar/upload.png"))
            .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui->conn_img_label->setPixmap(
        QPixmap(source_icon).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    connect(ui->cloud_nodes_combo, &QComboBox::currentIndexChanged, this,
            &UploadToWorkerDialog::_validate);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The entries were added before the signal was connected, so this call sets the first state of
    // OK and the status line.
    _validate();
    // Only the source and the worker choice are shown: the dialog takes their size.
    setMinimumWidth(560);
    adjustSize();
}

UploadToWorkerDialog::~UploadToWorkerDialog() = default;

quorvancore::CloudNodePtr UploadToWorkerDialog::get_selected_node() const {
    // For an entry without data the variant converts to a null pointer, so no special case for the
    // placeholder is needed.
    return ui->cloud_nodes_combo->currentData().value<quorvancore::CloudNodePtr>();
}

void UploadToWorkerDialog::_validate() {
    const bool chosen = static_cast<bool>(get_selected_node());
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(chosen);
    // A count of one means only the placeholder is there. This comes before the test for a missing
    // choice, which would also hold and would ask the user to pick from an empty list.
    if (ui->cloud_nodes_combo->count() == 1)
        ui->selected_node_status_label->setText(
            QStringLiteral("No Worker is ready. Launch one from the Workers tab first."));
    else if (!chosen)
        ui->selected_node_status_label->setText(QStringLiteral("Please select a Worker"));
    else
        ui->selected_node_status_label->setText(get_selected_node()->short_desc());
}

} // namespace quorvan
