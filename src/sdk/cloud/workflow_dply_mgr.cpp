// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/workflow_dply_mgr.h"

#include "sdk/cloud/k8s_console_client.h"
#include "sdk/core/remote_io.h"

#include <QFileInfo>

namespace quorvancore {

WorkflowDeployMgr::WorkflowDeployMgr(std::shared_ptr<K8sConsoleClient> console_client_)
    : console_client(std::move(console_client_)) {
    if (!console_client)
        throw ValueError(QStringLiteral("A workflow deployment needs a console client"));
}

OPResult WorkflowDeployMgr::deploy_workflow(const QString& workflow_service_key,
                                            const QString& destination_dir_path,
                                            const QString& files_dir_path) {
    if (!QFileInfo(files_dir_path).isDir())
        return OPResult::error(QStringLiteral("The workflow files folder does not exist: ") +
                               files_dir_path);
    QByteArray zip;
    try {
        zip = zip_folder(files_dir_path);
    } catch (const std::exception& e) {
        return OPResult::error(QString::fromUtf8(e.what()));
    }
    return console_client->deploy_workflow(workflow_service_key, destination_dir_path, zip);
}

std::shared_ptr<WorkflowDeployMgr> WorkflowDeployMgrFactory::create_with_console_client(
    std::shared_ptr<K8sConsoleClient> console_client) {
    return std::make_shared<WorkflowDeployMgr>(std::move(console_client));
}

} // namespace quorvancore
