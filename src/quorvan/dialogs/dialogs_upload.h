// SPDX-License-Identifier: GPL-3.0-or-later
// The worker choice for uploading a desktop worksheet's data: the worksheet's source, and a
// ready worker of any known region to send its data to. OK needs a worker. It shows only the
// source and worker rows of the worker configuration form.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <QList>

#include <memory>

namespace Ui {
class Form_CloudWorkerConfigDialogBase;
}

namespace quorvancore {
class CloudNode;
using CloudNodePtr = std::shared_ptr<CloudNode>;
} // namespace quorvancore

namespace quorvan {

class UploadToWorkerDialog : public QVNDialog {
    Q_OBJECT
public:
    // `source_icon` is the resource path of the source kind's picture.
    UploadToWorkerDialog(QWidget* parent, const QString& source_text, const QString& source_icon,
                         const QList<quorvancore::CloudNodePtr>& nodes);
    ~UploadToWorkerDialog() override;

    // The chosen worker; none while "Select Worker" is shown.
    quorvancore::CloudNodePtr get_selected_node() const;

private:
    friend struct UploadToWorkerDialogProbe;

    // Enables OK only with a worker chosen; the status line says why not.
    void _validate();

    std::unique_ptr<Ui::Form_CloudWorkerConfigDialogBase> ui;
};

} // namespace quorvan
