// SPDX-License-Identifier: GPL-3.0-or-later
// The requests the desktop sends to a worker and the answers it gets back. Fields are public
// and named as on the wire; a request says its JSON body and any data it carries in bulk.
#pragma once

#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/local_file_meta_tree.h"
#include "sdk/ws/sampling.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace quorvancore {

// Data that travels beside a message in binary frames.
struct BulkItem {
    QString kind; // "df" or "file"
    QString name;
    QByteArray data;
};

struct Response;
using ResponsePtr = std::shared_ptr<Response>;
struct ModelConfig;
using ModelConfigPtr = std::shared_ptr<ModelConfig>;

struct Request {
    virtual ~Request() = default;
    virtual QString type_name() const = 0;
    virtual QJsonObject body() const = 0;
    virtual QList<BulkItem> bulk() const { return {}; }
    // The empty answer of this request's type.
    virtual ResponsePtr make_response() const;
};

struct Response {
    virtual ~Response() = default;
    std::optional<OPResult> op_result = {};
    // "<Type> : <outcome>", as logs show it.
    virtual QString to_text() const;
    virtual QString type_name() const { return QStringLiteral("Response"); }
    // Fills the typed fields from an answer; throws ValueError for a body that does not fit.
    virtual void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk);
};

// ---------------------------------------------------------------------------------------------
// Model configuration

// The parameters the model builder takes as a dictionary literal, read without running anything:
// "{ 'fold': 5 }" gives {"fold": 5}. Texts, whole numbers (qlonglong), floats (double), True,
// False, None (a null QVariant), lists (QVariantList) and dictionaries of text keys keep their
// C++ forms; the kinds C++ lacks are one-key maps, so they reach the worker as written:
// {"$tuple": [...]}, {"$set": [...]}, {"$complex": [real, imaginary]}, {"$int": "digits"} for a
// whole number past 64 bits, and {"$map": [[key, value], ...]} for a dictionary with a key that
// is not text or begins with "$". None for text that is not one dictionary literal.
std::optional<QVariantMap> read_params_literal(const QString& text);

// A build's configuration: what the desktop asks for, then what the worker fills in. Keys this
// version does not know are kept in `extra`, so a configuration read and written again loses
// nothing.
struct ModelConfig {
    // Set for a build.
    QString model_name = {};
    std::optional<QString> model_desc = {};
    std::optional<QString> target = {};
    std::optional<qint64> re_sample_size = {};
    // A ModelType's text.
    QString problem_type = {};
    std::optional<QString> limit_to_models = {};
    bool use_gpu = false;
    bool explain = false;
    std::optional<QString> sensitive_features = {};
    std::optional<int> feature_selection_percent = {};
    std::optional<QString> time_feature = {};
    // A frequency code of QVNGenericUtil::get_time_series_frequency_options.
    std::optional<QString> time_frequency = {};
    std::optional<int> num_clusters = {};
    QString user_name = {};
    std::optional<QString> node_name = {};
    std::optional<QString> node_instance_id = {};
    QString log_exp_name = {};
    std::optional<QVariantMap> setup_params = {};
    std::optional<QVariantMap> tune_params = {};
    std::optional<QString> log_experiment_service_key = {};

    // Filled by the worker.
    // Progress lines "step - message".
    QString summary = {};
    // Compared with CoreDef::MODEL_STATE_COMPLETED.
    QString state = {};
    std::optional<int> percent_complete = {};
    QString errors = {};
    std::optional<double> score = {};
    // The algorithm's short name.
    QString final_model = {};
    QStringList input_columns = {};
    QString model_signature_json = {};
    QString model_dir = {};
    QString short_model_name = {};
    // Begins with the build's date, "2026_03_01".
    QString version_name = {};
    QString log_exp_id = {};
    QString log_exp_full_parent_run_id = {};
    // A number or a text, as the registry gave it; null when absent.
    QVariant model_id = {};

    QJsonObject extra = {};

    QString model_dump_json() const;
    QJsonObject to_json() const;
    // Throws ValueError on text that is not a JSON object or a known key of the wrong kind.
    static ModelConfigPtr model_validate_json(const QString& json_text);
    static ModelConfigPtr from_json(const QJsonObject& obj);
    // One line of name=value for logs; keys that may hold secrets are left out.
    QString to_text() const;
};

// ---------------------------------------------------------------------------------------------
// Records

struct FileStatus {
    QString file_path;
    qint64 file_size = 0;
    double file_epoch = 0;
};

struct SelectionStats {
    std::optional<qint64> sample_rows = {};
    std::optional<qint64> total_rows = {};
    std::optional<qint64> total_size_in_bytes = {};
};

// ---------------------------------------------------------------------------------------------
// Worksheet state and data

struct GetWSStateRequest : Request {
    QString type_name() const override { return QStringLiteral("GetWSStateRequest"); }
    QJsonObject body() const override { return {}; }
    ResponsePtr make_response() const override;
};

struct GetWSStateResponse : Response {
    bool busy = false;
    QVariantList step_dict_list;
    std::optional<QList<QJsonObject>> async_op_issues_json_list;
    QString type_name() const override { return QStringLiteral("GetWSStateResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct GetDFRequest : Request {
    std::optional<QString> sampling_method = {};
    std::optional<qint64> sample_size_app = {};
    QString type_name() const override { return QStringLiteral("GetDFRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct GetDFResponse : Response {
    DataFramePtr df;
    QVariantMap df_meta;
    QString type_name() const override { return QStringLiteral("GetDFResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct HeartBeatRequest : Request {
    QString type_name() const override { return QStringLiteral("HeartBeatRequest"); }
    QJsonObject body() const override { return {}; }
};

struct UpdateWsNameRequest : Request {
    QString ws_name = {};
    QString type_name() const override { return QStringLiteral("UpdateWsNameRequest"); }
    QJsonObject body() const override { return {{"ws_name", ws_name}}; }
};

struct LoadWSRequest : Request {
    ConnConfPtr conn_conf = {};
    EngConfPtr eng_conf = {};
    SampleOptionsPtr sample_options = {};
    QString ws_name = {};
    QString ws_uuid = {};
    QString type_name() const override { return QStringLiteral("LoadWSRequest"); }
    QJsonObject body() const override;
    QList<BulkItem> bulk() const override;
    ResponsePtr make_response() const override;
};

struct LoadWSResponse : Response {
    QVariantMap df_meta;
    QString type_name() const override { return QStringLiteral("LoadWSResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct RunStepsRequest : Request {
    QVariantList step_dict_list = {};
    bool reset_steps = false;
    // Frames the step dicts name (in-memory sources), sent in bulk.
    FrameRefs frames = {};
    QString type_name() const override { return QStringLiteral("RunStepsRequest"); }
    QJsonObject body() const override;
    QList<BulkItem> bulk() const override;
};

struct SaveWSRequest : Request {
    ConnConfPtr conn_conf = {};
    bool include_data = true;
    QString type_name() const override { return QStringLiteral("SaveWSRequest"); }
    QJsonObject body() const override;
};

struct CreateProfileRequest : Request {
    QString profile_uuid = {};
    QString profile_title = {};
    bool compare_to_original = false;
    QString type_name() const override { return QStringLiteral("CreateProfileRequest"); }
    QJsonObject body() const override;
};

struct XlImportRequest : Request {
    QByteArray workbook = {};
    QString type_name() const override { return QStringLiteral("XlImportRequest"); }
    QJsonObject body() const override { return {}; }
    QList<BulkItem> bulk() const override;
    ResponsePtr make_response() const override;
};

struct XlImportResponse : Response {
    QString dp_content;
    QString dp_err_warning;
    QString type_name() const override { return QStringLiteral("XlImportResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

// ---------------------------------------------------------------------------------------------
// Code, scripts, connections, exports

struct RunScriptRequest : Request {
    QString script_path = {};
    bool run_as_sudo = false;
    bool wait_for_end = true;
    QString type_name() const override { return QStringLiteral("RunScriptRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct RunScriptResponse : Response {
    QString std_out;
    QString std_err;
    std::optional<int> exit_code;
    QString type_name() const override { return QStringLiteral("RunScriptResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct TestConnectionRequest : Request {
    ConnConfPtr conn_conf = {};
    QString type_name() const override { return QStringLiteral("TestConnectionRequest"); }
    QJsonObject body() const override;
};

struct GenerateCodeRequest : Request {
    QMap<QString, QVariantList> worksheets_dict = {};
    // The worksheets' names in the desktop's order (a JSON object keeps none); notebooks follow it.
    QStringList worksheets_order = {};
    QString template_ = {};
    QString app_user_name = {};
    QVariantMap params = {};
    QString export_name = {};
    std::optional<QString> dag_flow = {};
    std::optional<double> schedule_start_date_ts = {};
    std::optional<QString> schedule_interval = {};
    bool save_cloud_credentials = false;
    QString type_name() const override { return QStringLiteral("GenerateCodeRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct GenerateCodeResponse : Response {
    QStringList generated_file_paths;
    QString type_name() const override { return QStringLiteral("GenerateCodeResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct ExportDataRequest : Request {
    ConnConfPtr source_conn_conf = {};
    ConnConfPtr conn_conf = {};
    EngConfPtr eng_conf = {};
    std::optional<QVariantList> step_dict_list = {};
    QString type_name() const override { return QStringLiteral("ExportDataRequest"); }
    QJsonObject body() const override;
};

struct TestCodeRequest : Request {
    QString sampling_method = QStringLiteral("TOP");
    std::optional<qint64> sample_size = {};
    QString code_block_encoded = {};
    std::optional<bool> is_sql = {};
    std::optional<QString> sql_table_name = {};
    QString type_name() const override { return QStringLiteral("TestCodeRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct TestCodeResponse : Response {
    QString test_result_csv_b;
    QString type_name() const override { return QStringLiteral("TestCodeResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct PreviewRequest : Request {
    ConnConfPtr conn_conf = {};
    QString type_name() const override { return QStringLiteral("PreviewRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct PreviewResponse : Response {
    std::optional<QString> csv_str;
    std::optional<QString> preview_text;
    std::optional<SelectionStats> selection_stats;
    QString type_name() const override { return QStringLiteral("PreviewResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct CreatePlotRequest : Request {
    bool dark_mode = false;
    QString type_name() const override { return QStringLiteral("CreatePlotRequest"); }
    QJsonObject body() const override { return {{"dark_mode", dark_mode}}; }
    ResponsePtr make_response() const override;
};

struct CreatePlotResponse : Response {
    QString plot_token;
    QString type_name() const override { return QStringLiteral("CreatePlotResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

// ---------------------------------------------------------------------------------------------
// Models built on the worker

// Starts a build of the worksheet's data (the answer comes at once, the build runs on), or as a
// status check asks for the build's configuration and the log written after the given byte.
struct CreateModelRequest : Request {
    ModelConfigPtr model_conf = {};
    bool status_check = false;
    qint64 last_reported_log_byte = 0;
    QString type_name() const override { return QStringLiteral("CreateModelRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct CreateModelResponse : Response {
    ModelConfigPtr model_conf;
    QString current_log;
    qint64 last_reported_log_byte = 0;
    QString type_name() const override { return QStringLiteral("CreateModelResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

// Registers a model folder the worker built in the worker's own registry.
struct RegisterModelRequest : Request {
    QString model_dir = {};
    QString type_name() const override { return QStringLiteral("RegisterModelRequest"); }
    QJsonObject body() const override { return {{"model_dir", model_dir}}; }
};

// ---------------------------------------------------------------------------------------------
// Model registry requests

// The metadata of a registered model ("models:/<name>/<version, stage or latest>") or of a model
// configuration file on the worker; exactly one of the two is given.
struct GetModelMetaRequest : Request {
    std::optional<QString> model_uri = {};
    std::optional<QString> model_json_path = {};
    QString type_name() const override { return QStringLiteral("GetModelMetaRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct GetModelMetaResponse : Response {
    QString model_conf_json;
    // Base64 of the worksheet file the model was built from, when the model kept one.
    std::optional<QString> prepare_ws_b64;
    QString type_name() const override { return QStringLiteral("GetModelMetaResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

// One registered model with its latest version overall and per stage; time stamps in ms.
struct ModelSearchResult {
    QString model_name;
    std::optional<qint64> latest_v, latest_v_timestamp;
    std::optional<qint64> latest_staging_v, latest_staging_timestamp;
    std::optional<qint64> latest_prod_v, latest_prod_timestamp;
};

struct ModelSearchResults {
    std::optional<QList<ModelSearchResult>> results;
};

// Registered models whose name holds the filter (Base64 of UTF-8, any case; "" lists all),
// newest first.
struct SearchModelsRequest : Request {
    QString filter_string_b64 = {};
    int max_results = 100;
    QString type_name() const override { return QStringLiteral("SearchModelsRequest"); }
    QJsonObject body() const override {
        return {{"filter_string_b64", filter_string_b64}, {"max_results", max_results}};
    }
    ResponsePtr make_response() const override;
};

struct SearchModelsResponse : Response {
    ModelSearchResults model_search_results;
    QString type_name() const override { return QStringLiteral("SearchModelsResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

// Deploys a folder of workflow files on the worker to a region's workflow service.
struct DeployWorkflowRequest : Request {
    QString workflow_service_key = {};
    QString destination_dir_path = {};
    QString files_dir_path = {};
    QString type_name() const override { return QStringLiteral("DeployWorkflowRequest"); }
    QJsonObject body() const override {
        return {{"workflow_service_key", workflow_service_key},
                {"destination_dir_path", destination_dir_path},
                {"files_dir_path", files_dir_path}};
    }
};

// ---------------------------------------------------------------------------------------------
// Model upload requests

// Uploads a model folder on the worker to a region's model host for one model version. The
// token is the model's upload token: it travels in the body only and is shown nowhere.
struct ModelUploaderFilesRequest : Request {
    QString model_dir = {};
    QString region_url = {};
    QString deployment_key = {};
    QString token = {};
    QString prefix = {};
    qint64 model_id = 0;
    QString model_name = {};
    // "<n>" or "v<n>".
    QString version = {};
    QString type_name() const override { return QStringLiteral("ModelUploaderFilesRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
    // Every field but the token, for log lines.
    QString to_text() const;
};

struct ModelUploaderFilesResponse : Response {
    // The model's API address as the model host gave it.
    std::optional<QString> model_url = {};
    QString type_name() const override { return QStringLiteral("ModelUploaderFilesResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

// ---------------------------------------------------------------------------------------------
// Worker files

struct GetObjectStorageMetaRequest : Request {
    ConnConfPtr conn_conf = {};
    QString prefix = {};
    int max_size = 1000;
    std::optional<QString> starting_token = {};
    QString element_uuid = {};
    QString type_name() const override { return QStringLiteral("GetObjectStorageMetaRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct GetObjectStorageMetaResponse : Response {
    QList<ObjectStorageMetaPtr> meta_list;
    std::optional<QString> next_token;
    QString element_uuid;
    QString type_name() const override { return QStringLiteral("GetObjectStorageMetaResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct CreateFolderRequest : Request {
    QString full_path = {};
    ConnConfPtr conn_conf = {};
    QString type_name() const override { return QStringLiteral("CreateFolderRequest"); }
    QJsonObject body() const override;
};

struct DeleteKeysRequest : Request {
    QStringList keys = {};
    bool delete_sub_keys = false;
    ConnConfPtr conn_conf = {};
    QString type_name() const override { return QStringLiteral("DeleteKeysRequest"); }
    QJsonObject body() const override;
};

struct GetFileStatusRequest : Request {
    QStringList node_path_list = {};
    bool recursive = false;
    // Set for object storage: the paths are keys (a folder key lists what is under it).
    ConnConfPtr conn_conf = {};
    QString type_name() const override { return QStringLiteral("GetFileStatusRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct GetFileStatusResponse : Response {
    QList<FileStatus> file_status_list;
    QString type_name() const override { return QStringLiteral("GetFileStatusResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct ReadFileChunkRequest : Request {
    QString path = {};
    qint64 offset = 0;
    qint64 length = 1 << 20;
    ConnConfPtr conn_conf = {}; // set for object storage: `path` is the key
    QString type_name() const override { return QStringLiteral("ReadFileChunkRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct ReadFileChunkResponse : Response {
    QByteArray data;
    qint64 file_size = 0;
    double mtime = 0;
    bool last = true;
    QString type_name() const override { return QStringLiteral("ReadFileChunkResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct WriteFileChunkRequest : Request {
    QString path = {};
    qint64 offset = 0;
    bool last = true;
    std::optional<double> mtime = {};
    QByteArray data = {};
    ConnConfPtr conn_conf = {}; // set for object storage: `path` is the key
    QString type_name() const override { return QStringLiteral("WriteFileChunkRequest"); }
    QJsonObject body() const override;
    QList<BulkItem> bulk() const override;
};

// ---------------------------------------------------------------------------------------------
// The worker service's own requests (process id 0)

struct CreateProcessRequest : Request {
    std::optional<QString> process_uuid = {};
    QString type_name() const override { return QStringLiteral("CreateProcessRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct CreateProcessResponse : Response {
    int process_id = 0;
    QString process_uuid;
    qint64 os_pid = 0;
    QString type_name() const override { return QStringLiteral("CreateProcessResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct KillProcessRequest : Request {
    int process_id = 0;
    std::optional<QString> process_uuid = {};
    QString type_name() const override { return QStringLiteral("KillProcessRequest"); }
    QJsonObject body() const override;
};

struct KillProcessesRequest : Request {
    QList<int> process_id_list = {};
    bool wait = true;
    QString type_name() const override { return QStringLiteral("KillProcessesRequest"); }
    QJsonObject body() const override;
    ResponsePtr make_response() const override;
};

struct KillProcessesResponse : Response {
    QList<int> ended;
    QString type_name() const override { return QStringLiteral("KillProcessesResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct StartKnownServiceRequest : Request {
    QString svc_name = {};
    bool dark_mode = false;
    QString type_name() const override { return QStringLiteral("StartKnownServiceRequest"); }
    QJsonObject body() const override { return {{"svc_name", svc_name}, {"dark_mode", dark_mode}}; }
    ResponsePtr make_response() const override;
};

struct StartKnownServiceResponse : Response {
    bool healthy = false;
    int port = 0;
    QVariantMap options;
    QString type_name() const override { return QStringLiteral("StartKnownServiceResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct SystemStatRequest : Request {
    QString type_name() const override { return QStringLiteral("SystemStatRequest"); }
    QJsonObject body() const override { return {}; }
    ResponsePtr make_response() const override;
};

struct SystemStatResponse : Response {
    NodeSystemStat system_stat;
    QString type_name() const override { return QStringLiteral("SystemStatResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

} // namespace quorvancore
