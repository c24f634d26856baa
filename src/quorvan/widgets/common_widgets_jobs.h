// SPDX-License-Identifier: GPL-3.0-or-later
// A model chosen from a Kubernetes region, and the background lookups that model and deployment
// dialogs need before the user can go on.
#pragma once

#include "foundation/qvn_thread.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace quorvancore {
class CloudRegion;
using CloudRegionPtr = std::shared_ptr<CloudRegion>;
} // namespace quorvancore

namespace quorvan {

// The region, prefix, model and version the user chose, and the model API's token once fetched.
class ModelSelectionState {
public:
    explicit ModelSelectionState(quorvancore::K8sRegionPtr region,
                                 std::optional<quorvancore::ModelPrefix> model_prefix = {},
                                 std::optional<quorvancore::ModelMeta> model_meta = {},
                                 std::optional<quorvancore::ModelVersionInfo> version_info = {});

    // Resolved on every read from the model's own prefix and name; throws ValueError while no
    // model is chosen.
    QString model_url() const;
    void set_token(const QString& token);
    // "" until a token is stored.
    QString token() const { return _token.value_or(QString()); }

    const quorvancore::K8sRegionPtr region;
    const std::optional<quorvancore::ModelPrefix> model_prefix;
    const std::optional<quorvancore::ModelMeta> model_meta;
    const std::optional<quorvancore::ModelVersionInfo> version_info;

private:
    std::optional<QString> _token;
    quorvancore::ModelHostUrlResolver _url_resolver;
};

// Fetches a model's usage token from the console, then its configuration and API header
// metadata from the model host.
class GetModelConfigThread : public QVNThread {
    Q_OBJECT

public:
    // Throws TypeError when `region` is not a Kubernetes region.
    GetModelConfigThread(QObject* parent, const quorvancore::CloudRegionPtr& region,
                         const quorvancore::ModelMeta& model_meta,
                         const std::optional<quorvancore::ModelVersionInfo>& version_info = {},
                         const QString& success_msg = QString(),
                         const QString& error_msg = QString());

    // Empty until the run has set them, and again once purged.
    const std::optional<QString>& token() const { return token_; }
    const quorvancore::ModelConfigPtr& model_conf() const { return model_conf_; }
    const std::optional<quorvancore::ModelAPIHeaderMeta>& model_api_header_meta() const {
        return model_api_header_meta_;
    }
    void purge_payload() override;

    const quorvancore::K8sRegionPtr region;
    const quorvancore::ModelMeta model_meta;
    const std::optional<quorvancore::ModelVersionInfo> version_info;

protected:
    void _run() override;

private:
    std::unique_ptr<quorvancore::K8sConsoleClient> console_client_;
    std::unique_ptr<quorvancore::ModelHostClient> model_client_;
    std::optional<quorvancore::ModelAPIHeaderMeta> model_api_header_meta_;
    quorvancore::ModelConfigPtr model_conf_;
    std::optional<QString> token_;
};

// Lists the workflow services of a region.
class GetWorkflowServicesThread : public QVNThread {
    Q_OBJECT

public:
    GetWorkflowServicesThread(QObject* parent, const quorvancore::K8sRegionPtr& region,
                              const QString& success_msg = QString(),
                              const QString& error_msg = QString());

    // Empty until the run has set it, and again once purged.
    const std::optional<QList<quorvancore::WorkflowService>>& workflow_services() const {
        return workflow_services_;
    }
    void purge_payload() override;

    const quorvancore::K8sRegionPtr region;

protected:
    void _run() override;

private:
    std::unique_ptr<quorvancore::K8sConsoleClient> client_;
    std::optional<QList<quorvancore::WorkflowService>> workflow_services_;
};

} // namespace quorvan
