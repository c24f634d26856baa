// SPDX-License-Identifier: GPL-3.0-or-later
// Client of a Kubernetes region's console service: logins, workers, catalogues, saved
// connections, models, workflows, experiments and the AI assistants. Cheap to build on any
// thread; every call blocks its caller for at most the HTTP bound and is thread-safe.
#pragma once

#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/api_k8s_catalogue.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/core/core_def.h"
#include "sdk/core/remote_io.h"
#include "sdk/engine/step_runner.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>

namespace quorvancore {

// Declared, not included: headers with Qt meta objects include this one, and the region
// header's meta-type declarations must come before any use of them.
class K8sRegion;
using K8sRegionPtr = std::shared_ptr<K8sRegion>;
struct InstanceTemplate;
struct CloudInstanceTypeDef;

struct LaunchWorkerOptions {
    QString instance_type = {};
    QString instance_template_id = {};
    int auto_shut_down_minutes = 0;
    // AdditionalParams::to_dict(): "startup_script", "distributed_conf_dict".
    QVariantMap additional_params = {};
};

struct ConnectionRecordOptions {
    QString name = {};
    QString kind = QStringLiteral("data");
    // ConnConf::to_dict(with_secrets=true): the owner edits it again later.
    QVariantMap conn_conf = {};
    QString tree_path = {};
    bool can_write = true;
};

struct WorkflowDag {
    QString dag_id = {};
    QString description = {};
};

struct ExperimentRun {
    qint64 experiment_id = 0;
    qint64 run_id = 0;
};

struct GenerateAiCodeOptions {
    QString assistant_key = {};
    QString model = {};
    QString query = {};
    QString language = QStringLiteral("python");
    QString sql_table_name = {};
    // Names and dtypes only, never values: [{"name", "dtype"}].
    QVariantList columns = {};
    // The assistant service's token from an earlier answer; sent only when given.
    std::optional<QString> api_token = {};
};

struct AiCode {
    QString code = {};
    std::optional<QString> next_token = {};
};

class K8sConsoleClient {
public:
    explicit K8sConsoleClient(K8sRegionPtr region,
                              int timeout_msec = HttpJsonClient::HTTP_TIMEOUT_MSEC);

    std::shared_ptr<K8sTokenManager> k8s_token_manager() const { return token_manager_; }

    // Afterwards k8s_token_manager()->refresh_token() is the valid token.
    std::pair<OPResult, ClusterDefinition> get_cluster_definition();
    // Name -> value; nullopt when the console gave none or failed. The value is never logged.
    std::optional<QVariantMap> get_console_browser_session_cookies();
    // On success this client goes on with the new pair the region sends (the old login ends).
    OPResult change_password(const QString& old_password, const QString& new_password);
    // Both empty: the region mails a code. Both given: sets the password if the code holds.
    OPResult reset_password(const QString& email, std::optional<QString> temp_code = {},
                            std::optional<QString> new_password = {});

    // Workers: the region's records (the registry turns them into nodes).
    std::pair<OPResult, QList<QVariantMap>> list_workers(const QString& service_type = {});
    std::pair<OPResult, QVariantMap> get_worker(const QString& instance_id);
    std::pair<OPResult, QVariantMap> launch_worker(const LaunchWorkerOptions& options);
    std::pair<OPResult, QVariantMap> terminate_worker(const QString& instance_id,
                                                      const QString& stop_reason = {});
    std::pair<OPResult, QVariantMap> restart_worker(const QString& instance_id,
                                                    const QString& reason = {});
    std::pair<OPResult, QString> get_worker_logs(const QString& instance_id);
    // The token the worker service checks; never logged.
    std::pair<OPResult, std::optional<QString>> get_worker_token(const QString& instance_id);
    std::pair<OPResult, QList<std::shared_ptr<InstanceTemplate>>>
    list_instance_templates(const QString& service_type = {});
    std::pair<OPResult, QList<std::shared_ptr<CloudInstanceTypeDef>>> list_instance_types();

    // Saved connections.
    std::pair<OPResult, QList<QVariantMap>> list_connections(const QString& kind = {});
    std::pair<OPResult, QVariantMap> get_connection(const QString& conn_uuid);
    std::pair<OPResult, QString> create_connection(const ConnectionRecordOptions& options);
    OPResult update_connection(const QString& conn_uuid, const ConnectionRecordOptions& options);
    OPResult delete_connection(const QString& conn_uuid);

    // Models. Registry writes need the prefix's write right.
    std::pair<OPResult, std::optional<QString>> get_model_token(qint64 model_id,
                                                                bool upload = false);
    std::pair<OPResult, QList<ModelPrefix>> get_model_prefixes(bool only_with_model_write_access);
    std::pair<OPResult, QList<ModelMeta>> get_models(const QString& prefix_key);
    std::pair<OPResult, QList<ModelDeployment>> get_model_deployments();
    std::pair<OPResult, qint64> create_model(const QString& name, const QString& prefix_key);
    std::pair<OPResult, ModelMeta> get_model_by_id(qint64 model_id);
    std::pair<OPResult, ModelMetaVersion> create_model_meta_version(qint64 model_id,
                                                                    const QString& deployment_key);
    OPResult publish_model_meta_version(qint64 version_id);

    // Apps: the model write-access flag filters app prefixes too.
    std::pair<OPResult, QList<AppPrefix>> get_app_prefixes(bool only_with_model_write_access);
    std::pair<OPResult, QList<AppMeta>> get_apps(const QString& prefix_key);

    // Workflows and experiments.
    std::pair<OPResult, QList<WorkflowService>> get_workflow_services();
    // `destination` is "<user name>/<key>"; anything else fails without asking the region.
    OPResult deploy_workflow(const QString& workflow_service_key, const QString& destination,
                             const QByteArray& zip_bytes);
    std::pair<OPResult, QList<WorkflowDag>> get_dags(const QString& workflow_service_key);
    std::pair<OPResult, QList<ExperimentService>> get_experiment_services();

    // AI assistants.
    std::pair<OPResult, QList<QVariantMap>> get_ai_assistants();
    std::pair<OPResult, QStringList> get_ai_assistant_models(const QString& assistant_name);
    std::pair<OPResult, AiCode> generate_code(const GenerateAiCodeOptions& options);

    QString host_url() const;

private:
    // No other folder calls these; the tests reach them through their probe.
    friend struct K8sConsoleClientProbe;
    const K8sRegionPtr& region() const { return region_; }
    std::pair<OPResult, ExperimentRun> log_experiment_run(const QString& experiment_service_key,
                                                          const QVariantMap& run);

    struct Answer {
        OPResult op_result;
        QJsonDocument doc = {};
        QByteArray body = {};
    };
    enum class Expect { OBJECT, ARRAY, TEXT };
    // One authenticated request; a refused access token is renewed once through the refresh
    // token and the request sent again.
    Answer call(const QByteArray& verb, const QString& path, const HttpRequestOptions& options,
                Expect expect, bool authenticated = true);

    K8sRegionPtr region_;
    HttpJsonClient http_;
    std::shared_ptr<K8sTokenManager> token_manager_;
};

// The one sign-in behind every region login the desktop keeps: signs in with `tokens`' credentials,
// puts the new login into `k8s_config` as soon as the region gave its tokens, and names it after
// the region's cluster. Gives the console's result: a failed one leaves the login unnamed.
// Throws K8sLoginError (codes such as "otp_missing") when the region refuses the sign-in.
OPResult sign_in_to_region(K8sTokenManager& tokens, const QString& host_url, const QString& email,
                           K8sConfigPtr& k8s_config);

// A fresh token for the model a Predict with model service step at `service_url` calls, asked
// of the region at that address's origin with the saved login there (never sent to another
// origin). Without such a login the answer is the sentence saying to log in to that region.
ModelTokenAnswer region_model_token_for(const QString& service_url, const QVariant& model_id);
// The desktop engine's runs ask region_model_token_for for their model tokens from now on.
void install_region_model_tokens();

} // namespace quorvancore
