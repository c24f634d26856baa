// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/common_widgets_jobs.h"

#include "platform/log_manager.h"
#include "sdk/cloud/cloud_def.h"

namespace quorvan {

using namespace quorvancore;

// Holds a user's model choice and runs the region lookups that go with it on background threads.
// The selection object resolves the model's address on demand. The threads build their clients
// when constructed, do their calls in _run, and leave an operation result plus a payload that can
// be read until it is purged. The model lookup is a chain: the console's token is needed for the
// request to the model host.
ModelSelectionState::ModelSelectionState(K8sRegionPtr region_,
                                         std::optional<ModelPrefix> model_prefix_,
                                         std::optional<ModelMeta> model_meta_,
                                         std::optional<ModelVersionInfo> version_info_)
    : region(std::move(region_)), model_prefix(std::move(model_prefix_)),
      model_meta(std::move(model_meta_)), version_info(std::move(version_info_)) {}

QString ModelSelectionState::model_url() const {
    if (!model_meta)
        throw ValueError(QStringLiteral("No model is chosen, so it has no address"));
    // The constructor accepts a null region, and a region may lack a configuration, so both are
    // tested before the host address is read below.
    if (!region || !region->k8s_config())
        throw ValueError(QStringLiteral("The chosen model has no region to reach it in"));
    return _url_resolver.resolve_model_url({.original_host_url = region->k8s_config()->host_url(),
                                            .prefix = model_meta->model_prefix.prefix,
                                            .model_name = model_meta->name,
                                            .version_info = version_info});
}

void ModelSelectionState::set_token(const QString& token) {
    _token = token;
}

GetModelConfigThread::GetModelConfigThread(QObject* parent, const CloudRegionPtr& region_,
                                           const ModelMeta& model_meta_,
                                           const std::optional<ModelVersionInfo>& version_info_,
                                           const QString& success_msg, const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg),
      region(std::dynamic_pointer_cast<K8sRegion>(region_)), model_meta(model_meta_),
      version_info(version_info_) {
    // The cast yields null for another kind of region and for a null pointer alike. The test comes
    // before the clients are built, so neither is created for an unusable region.
    if (!region)
        throw TypeError(QStringLiteral("Model configurations come only from a Kubernetes region"));
    console_client_ = std::make_unique<K8sConsoleClient>(region);
    model_client_ = std::make_unique<ModelHostClient>();
}

void GetModelConfigThread::_run() {
    auto [token_result, model_token] = console_client_->get_model_token(model_meta.model_id, false);
    token_ = model_token;
    // The token call's result stands as the outcome if the run stops here; on success the
    // configuration call's result replaces it further down.
    set_op_result(token_result);
    if (!op_result().success())
        return;
    // A successful call may still bring no token, and the request below dereferences it.
    if (!token_)
        throw ValueError(QStringLiteral("The region issued no token for model ") + model_meta.name);

    ModelConfigResult config = model_client_->get_model_config(
        region->k8s_config()->host_url(), {.token = *token_,
                                           .prefix = model_meta.model_prefix.prefix,
                                           .model_name = model_meta.name,
                                           .version_info = version_info});
    // Stored before the result is looked at, so after a failure these hold whatever the host call
    // returned.
    model_api_header_meta_ = config.model_api_header_meta;
    model_conf_ = config.model_conf;
    set_op_result(config.op_result);
    // Success does not guarantee a configuration, hence the null test before its name is read.
    if (op_result().success())
        logger().debug(QStringLiteral("Model_conf name: ") +
                       (model_conf_ ? model_conf_->model_name : QStringLiteral("?")));
}

// Drops the fetched data but leaves the operation result as it was.
void GetModelConfigThread::purge_payload() {
    token_.reset();
    model_conf_.reset();
    model_api_header_meta_.reset();
}

// `region` is declared before `client_` and so is initialised first, which lets the client be
// built from the member.
GetWorkflowServicesThread::GetWorkflowServicesThread(QObject* parent, const K8sRegionPtr& region_,
                                                     const QString& success_msg,
                                                     const QString& error_msg)
    : QVNThread(parent, success_msg, error_msg), region(region_),
      client_(std::make_unique<K8sConsoleClient>(region)) {}

// The list is stored even when the call failed, so having a value is no sign of success.
void GetWorkflowServicesThread::_run() {
    auto [result, services] = client_->get_workflow_services();
    workflow_services_ = services;
    set_op_result(result);
}

void GetWorkflowServicesThread::purge_payload() {
    workflow_services_.reset();
}

} // namespace quorvan
