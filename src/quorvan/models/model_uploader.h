// SPDX-License-Identifier: GPL-3.0-or-later
// Publishing a model's files from the desktop or a worker as a model of a region.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace quorvancore {
class CloudNode;
} // namespace quorvancore

namespace quorvan {

class ModelFilesUploadWithDialog {
public:
    explicit ModelFilesUploadWithDialog(QWidget* parent,
                                        std::shared_ptr<quorvancore::CloudNode> node = {},
                                        std::optional<QString> model_conf_path = {},
                                        std::optional<QString> default_model_name = {});

    // Runs the upload dialog and, when it is accepted, the upload.
    void start();

    QPointer<QWidget> parent;
    std::shared_ptr<quorvancore::CloudNode> node;
    std::optional<QString> model_conf_path;
    std::optional<QString> default_model_name;
};

} // namespace quorvan
