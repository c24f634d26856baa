// SPDX-License-Identifier: GPL-3.0-or-later
// Deploying a folder of workflow files to a region's workflow service.
#pragma once

#include <QPointer>
#include <QWidget>

namespace quorvan {

class DeployWithDialog {
public:
    explicit DeployWithDialog(QWidget* parent);

    // Runs the deployment dialog and, when it is accepted, the deployment.
    void start();

    QPointer<QWidget> parent;
};

} // namespace quorvan
