// SPDX-License-Identifier: GPL-3.0-or-later
#include "deploy/deployment.h"

#include "feedback/notifier.h"

namespace quorvan {

DeployWithDialog::DeployWithDialog(QWidget* parent_) : parent(parent_) {}

// The deployment dialog and its jobs come later; until then the user is told, nothing is sent.
void DeployWithDialog::start() {
    notifier_glbl().popup_error(QStringLiteral("Deploying workflows is not available yet."),
                                {.user_error = true});
}

} // namespace quorvan
