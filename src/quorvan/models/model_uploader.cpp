// SPDX-License-Identifier: GPL-3.0-or-later
#include "models/model_uploader.h"

#include "feedback/notifier.h"

namespace quorvan {

ModelFilesUploadWithDialog::ModelFilesUploadWithDialog(
    QWidget* parent_, std::shared_ptr<quorvancore::CloudNode> node_,
    std::optional<QString> model_conf_path_, std::optional<QString> default_model_name_)
    : parent(parent_), node(std::move(node_)), model_conf_path(std::move(model_conf_path_)),
      default_model_name(std::move(default_model_name_)) {}

// The upload dialog and its jobs come later; until then the user is told, nothing is sent.
void ModelFilesUploadWithDialog::start() {
    notifier_glbl().popup_error(QStringLiteral("Deploying models is not available yet."),
                                {.user_error = true});
}

} // namespace quorvan
