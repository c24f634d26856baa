// SPDX-License-Identifier: GPL-3.0-or-later
// Deploying a model behind an API: the dialog that settles the model definition file, the
// model's place in a region's registry and the deployment; the jobs that list deployments,
// create the model and its version, and upload the model's folder from the desktop or a worker
// before publishing the version.
#pragma once

#include "foundation/job_manager.h"
#include "foundation/qvn_thread.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/api_k8s_catalogue.h"
#include "sdk/cloud/cloud_def.h"
#include "widgets/common_widgets_dialog.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

Q_DECLARE_METATYPE(quorvancore::ModelDeployment)

class QToolButton;

namespace Ui {
class model_uploader_dialog;
} // namespace Ui

namespace quorvancore {
class CloudNode;
class K8sConsoleClient;
class ModelHostClient;
struct ModelUploaderFilesRequest;
struct Response;
class WebsClient;
} // namespace quorvancore

namespace quorvan {

class ModelSelectionState;
class Notifier;
namespace scout {
class Explore2ResultBase;
} // namespace scout

using Form_model_uploader_dialog = Ui::model_uploader_dialog;

// Lists a region's model deployments.
class GetModelDeploymentsThread : public QVNThread {
    Q_OBJECT
public:
    // Throws TypeError when `region` is not a Kubernetes region.
    GetModelDeploymentsThread(QObject* parent, const quorvancore::CloudRegionPtr& region,
                              const QString& success_msg = QString(),
                              const QString& error_msg = QString());
    ~GetModelDeploymentsThread() override;

    // Empty until the run has stored the region's answer.
    const std::optional<QList<quorvancore::ModelDeployment>>& model_deployments() const {
        return model_deployments_;
    }

    const quorvancore::K8sRegionPtr region;

protected:
    void _run() override;

private:
    std::unique_ptr<quorvancore::K8sConsoleClient> client_;
    std::optional<QList<quorvancore::ModelDeployment>> model_deployments_;
};

// Creates the model under a prefix (unless an existing one is given), reads its record back and
// creates a new version bound to a deployment. Stops at the first call that fails.
class CreateModelAndVersionThread : public QVNThread {
    Q_OBJECT
public:
    // Throws TypeError when `region` is not a Kubernetes region.
    CreateModelAndVersionThread(QObject* parent, const QString& prefix_key,
                                const quorvancore::CloudRegionPtr& region,
                                const QString& deployment_key,
                                std::optional<qint64> existing_model_id = std::nullopt,
                                std::optional<QString> new_model_name = std::nullopt,
                                const QString& success_msg = QString(),
                                const QString& error_msg = QString());
    ~CreateModelAndVersionThread() override;

    const std::optional<quorvancore::ModelMeta>& model_meta() const { return model_meta_; }
    const std::optional<quorvancore::ModelMetaVersion>& model_meta_version() const {
        return model_meta_version_;
    }

    const QString prefix_key;
    const quorvancore::K8sRegionPtr region;
    const QString deployment_key;
    const std::optional<QString> new_model_name;
    const std::optional<qint64> existing_model_id;

protected:
    void _run() override;

private:
    std::unique_ptr<quorvancore::K8sConsoleClient> client_;
    std::optional<quorvancore::ModelMeta> model_meta_;
    std::optional<quorvancore::ModelMetaVersion> model_meta_version_;
};

// Fetches an upload token, uploads the folder of the model definition file from the desktop or
// through a short process on the worker that holds it, then publishes the version. The token
// lives only in the run and its one request.
class ModelUploaderFilesThread : public QVNThread {
    Q_OBJECT
public:
    static inline const QString NO_UPLOAD_ANSWER =
        QStringLiteral("The Worker did not answer the upload request");

    // Throws TypeError when `region_to_upload` is null.
    ModelUploaderFilesThread(QObject* parent, quorvancore::K8sRegionPtr region_to_upload,
                             const quorvancore::ModelMeta& model_meta,
                             const quorvancore::ModelMetaVersion& model_meta_version,
                             const QString& model_conf_path,
                             std::shared_ptr<quorvancore::CloudNode> node = {},
                             const QString& success_msg = QString(),
                             const QString& error_msg = QString());
    ~ModelUploaderFilesThread() override;

    // The folder that is uploaded: a worker path cut by POSIX rules, a desktop path by this
    // desktop's; empty when the path names no folder.
    QString model_dir() const;
    // The model's API address as the upload gave it; empty until an upload step returned one.
    const std::optional<QString>& model_url() const { return model_url_; }

    const quorvancore::K8sRegionPtr region_to_upload;
    const quorvancore::ModelMeta model_meta;
    const quorvancore::ModelMetaVersion model_meta_version;
    const QString model_conf_path;
    const std::shared_ptr<quorvancore::CloudNode> node;

protected:
    void _run() override;
    // Sends the upload request to the worker process and waits for its answer.
    virtual std::shared_ptr<quorvancore::Response>
    send_upload_request_(const std::shared_ptr<quorvancore::WebsClient>& webs_client,
                         const quorvancore::ModelUploaderFilesRequest& request);

    std::pair<std::optional<QString>, quorvancore::OPResult>
    _model_uploader_files_from_local(const QString& token);
    std::pair<std::optional<QString>, quorvancore::OPResult>
    _model_uploader_files_from_node(const QString& token);

private:
    std::unique_ptr<quorvancore::K8sConsoleClient> console_client_;
    std::unique_ptr<quorvancore::ModelHostClient> model_host_client_;
    std::optional<QString> model_url_;
};

// ---------------------------------------------------------------------------------------------

class ModelUploaderDialog : public QVNDialog {
    Q_OBJECT
public:
    ModelUploaderDialog(QWidget* parent, std::shared_ptr<quorvancore::CloudNode> node = {},
                        std::optional<QString> model_conf_path = {},
                        std::optional<QString> default_model_name = {});
    ~ModelUploaderDialog() override;

    // The region of the picked prefix or model; null while nothing is picked.
    quorvancore::K8sRegionPtr region() const;

    void _show_model_name();
    void _hide_model_name();
    void _show_model_deployment();
    void _hide_model_deployment();
    void _on_model_conf_path_select_tool_button_clicked();
    void _on_model_prefix_select_tool_button_clicked();
    void _on_help_button(QToolButton* btn_clicked);

    // Picking the definition file and the model's place through the explorer.
    void _start_explore_model_path();
    void
    _explore2_model_path_task_complete(const std::shared_ptr<scout::Explore2ResultBase>& result);
    void _start_explore_model_prefix();
    void
    _explore2_model_prefix_task_complete(const std::shared_ptr<scout::Explore2ResultBase>& result);

    // Deployments, creation and OK.
    void _start_get_model_deployments_thread();
    void _get_model_deployments_thread_finished(GetModelDeploymentsThread& thread);
    void _bind_deployments_combo(
        const std::optional<QList<quorvancore::ModelDeployment>>& model_deployments);
    void accept() override;
    void _start_create_model_thread(const QString& prefix_key, const QString& deployment_key,
                                    std::optional<qint64> existing_model_id = std::nullopt,
                                    std::optional<QString> new_model_name = std::nullopt);
    void _start_create_model_thread_finished(CreateModelAndVersionThread& thread);

    std::shared_ptr<quorvancore::CloudNode> node;
    std::optional<QString> model_conf_path;
    const std::optional<QString> default_model_name;
    ThreadManager thread_manager;
    Notifier& notifier;
    std::unique_ptr<ModelSelectionState> state;
    std::optional<quorvancore::ModelMeta> model_meta;
    std::optional<quorvancore::ModelMetaVersion> model_meta_version;

private:
    friend struct ModelUploaderDialogProbe;

    void _initialize();
    void _create_event_handlers();
    // Only the listing started last may fill the combo; `bound_region_key_` names the region
    // whose deployments the combo holds.
    quint64 listing_serial_ = 0;
    QString bound_region_key_;
    std::unique_ptr<Form_model_uploader_dialog> ui;
};

// Starts the upload job and shows its outcome; kept alive by the job's callback until then.
class ModelFilesUploader : public std::enable_shared_from_this<ModelFilesUploader> {
public:
    static inline const QString SUCCESS_MSG =
        QStringLiteral("Uploading model files finished successfully");
    static inline const QString ERROR_MSG =
        QStringLiteral("An error occurred while uploading model files.");
    static inline const QString DEPLOYED_MSG =
        QStringLiteral("Model deployment completed successfully.");
    static log_manager::Logger& logger();

    static std::shared_ptr<ModelFilesUploader>
    create(QObject* parent, quorvancore::K8sRegionPtr region_to_upload,
           const quorvancore::ModelMeta& model_meta,
           const quorvancore::ModelMetaVersion& model_meta_version, const QString& model_conf_path,
           std::shared_ptr<quorvancore::CloudNode> node = {});

    // Throws SystemError when the parent is gone.
    void start_upload();
    void _upload_finished(ModelUploaderFilesThread& model_uploader_files_thread);

    const QPointer<QObject> parent;
    const quorvancore::K8sRegionPtr region_to_upload;
    const quorvancore::ModelMeta model_meta;
    const quorvancore::ModelMetaVersion model_meta_version;
    const QString model_conf_path;
    const std::shared_ptr<quorvancore::CloudNode> node;
    ThreadManager thread_manager;
    Notifier& notifier;

private:
    ModelFilesUploader(QObject* parent, quorvancore::K8sRegionPtr region_to_upload,
                       const quorvancore::ModelMeta& model_meta,
                       const quorvancore::ModelMetaVersion& model_meta_version,
                       const QString& model_conf_path,
                       std::shared_ptr<quorvancore::CloudNode> node);
};

// The deployment flow: the dialog, then (when it is accepted with a new version) the upload.
class ModelFilesUploadWithDialog {
public:
    static log_manager::Logger& logger();

    explicit ModelFilesUploadWithDialog(QWidget* parent,
                                        std::shared_ptr<quorvancore::CloudNode> node = {},
                                        std::optional<QString> model_conf_path = {},
                                        std::optional<QString> default_model_name = {});

    // Runs the dialog and, when it is accepted, starts the upload; never waits for the upload.
    void start();

    QPointer<QWidget> parent;
    std::shared_ptr<quorvancore::CloudNode> node;
    std::optional<QString> model_conf_path;
    std::optional<QString> default_model_name;
    Notifier& notifier;
};

} // namespace quorvan
