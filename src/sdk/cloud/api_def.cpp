// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_def.h"

#include "sdk/cloud/model_host_client.h"
#include "sdk/cloud/webs_client_wire.h"
#include "sdk/data/sampling.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quorvancore {

namespace {

QJsonValue conn_json(const ConnConfPtr& conn, FrameRefs* frames = nullptr) {
    // The wire carries secrets: the worker acts with the user's own credentials.
    return conn ? QJsonValue(QJsonObject::fromVariantMap(conn->to_dict(true, frames)))
                : QJsonValue();
}

QList<BulkItem> frames_bulk(const FrameRefs& refs) {
    QList<BulkItem> out;
    for (auto it = refs.frames.cbegin(); it != refs.frames.cend(); ++it)
        if (it.value())
            out << BulkItem{QStringLiteral("df"), it.key(), FrameBytes::pack(*it.value())};
    return out;
}

template <class T> QJsonValue opt(const std::optional<T>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

QJsonValue opt(const std::optional<qint64>& v) {
    return v ? QJsonValue(static_cast<double>(*v)) : QJsonValue();
}

std::optional<qint64> opt_int(const QJsonValue& v) {
    return v.isDouble() ? std::optional<qint64>(static_cast<qint64>(v.toDouble())) : std::nullopt;
}

std::optional<QString> opt_str(const QJsonValue& v) {
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

} // namespace

ResponsePtr Request::make_response() const {
    return std::make_shared<Response>();
}

QString Response::to_text() const {
    QString outcome = !op_result             ? QStringLiteral("no outcome")
                      : op_result->success() ? QStringLiteral("success: ") + op_result->msg
                                             : QStringLiteral("failure: ") + op_result->msg;
    QString name = type_name();
    // "RunScriptResponse" reads "Run Script Response" in logs.
    QString spaced;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (i > 0 && name[i].isUpper() && name[i - 1].isLower())
            spaced += QLatin1Char(' ');
        spaced += name[i];
    }
    return spaced + QStringLiteral(" : ") + outcome;
}

void Response::read(const QJsonObject&, const QHash<QString, BulkItem>&) {}

// ---------------------------------------------------------------------------------------------

ResponsePtr GetWSStateRequest::make_response() const {
    return std::make_shared<GetWSStateResponse>();
}

void GetWSStateResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    busy = body.value(QStringLiteral("busy")).toBool();
    step_dict_list = body.value(QStringLiteral("step_dict_list")).toArray().toVariantList();
    const QJsonValue issues = body.value(QStringLiteral("async_op_issues_json_list"));
    if (issues.isArray()) {
        QList<QJsonObject> list;
        for (const QJsonValue& v : issues.toArray())
            list << v.toObject();
        async_op_issues_json_list = list;
    }
}

QJsonObject GetDFRequest::body() const {
    return {{"sampling_method", opt(sampling_method)}, {"sample_size_app", opt(sample_size_app)}};
}

ResponsePtr GetDFRequest::make_response() const {
    return std::make_shared<GetDFResponse>();
}

void GetDFResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) {
    df_meta = body.value(QStringLiteral("df_meta")).toObject().toVariantMap();
    const QString name =
        body.value(QStringLiteral("df")).toObject().value(QStringLiteral("$frame")).toString();
    if (name.isEmpty())
        return;
    auto it = bulk.constFind(name);
    if (it == bulk.cend())
        throw ValueError(QStringLiteral("The answer names a frame that did not arrive"));
    df = FrameBytes::unpack(it->data);
}

QJsonObject LoadWSRequest::body() const {
    FrameRefs refs;
    return {{"conn_conf", conn_json(conn_conf, &refs)},
            {"eng_conf", eng_conf ? QJsonValue(QJsonObject::fromVariantMap(eng_conf->to_dict()))
                                  : QJsonValue()},
            {"sample_options",
             sample_options ? QJsonValue(QJsonObject::fromVariantMap(sample_options->to_dict()))
                            : QJsonValue()},
            {"ws_name", ws_name},
            {"ws_uuid", ws_uuid}};
}

QList<BulkItem> LoadWSRequest::bulk() const {
    FrameRefs refs;
    if (conn_conf)
        conn_conf->to_dict(true, &refs);
    return frames_bulk(refs);
}

ResponsePtr LoadWSRequest::make_response() const {
    return std::make_shared<LoadWSResponse>();
}

void LoadWSResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    df_meta = body.value(QStringLiteral("df_meta")).toObject().toVariantMap();
}

QJsonObject RunStepsRequest::body() const {
    return {{"step_dict_list", QJsonArray::fromVariantList(step_dict_list)},
            {"reset_steps", reset_steps}};
}

QList<BulkItem> RunStepsRequest::bulk() const {
    return frames_bulk(frames);
}

QJsonObject SaveWSRequest::body() const {
    return {{"conn_conf", conn_json(conn_conf)}, {"include_data", include_data}};
}

QJsonObject CreateProfileRequest::body() const {
    return {{"profile_uuid", profile_uuid},
            {"profile_title", profile_title},
            {"compare_to_original", compare_to_original}};
}

QList<BulkItem> XlImportRequest::bulk() const {
    return {BulkItem{QStringLiteral("file"), QStringLiteral("workbook"), workbook}};
}

ResponsePtr XlImportRequest::make_response() const {
    return std::make_shared<XlImportResponse>();
}

void XlImportResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    dp_content = body.value(QStringLiteral("dp_content")).toString();
    dp_err_warning = body.value(QStringLiteral("dp_err_warning")).toString();
}

// ---------------------------------------------------------------------------------------------

QJsonObject RunScriptRequest::body() const {
    return {
        {"script_path", script_path}, {"run_as_sudo", run_as_sudo}, {"wait_for_end", wait_for_end}};
}

ResponsePtr RunScriptRequest::make_response() const {
    return std::make_shared<RunScriptResponse>();
}

void RunScriptResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    std_out = body.value(QStringLiteral("std_out")).toString();
    std_err = body.value(QStringLiteral("std_err")).toString();
    if (body.value(QStringLiteral("exit_code")).isDouble())
        exit_code = body.value(QStringLiteral("exit_code")).toInt();
}

QJsonObject TestConnectionRequest::body() const {
    return {{"conn_conf", conn_json(conn_conf)}};
}

QJsonObject GenerateCodeRequest::body() const {
    QJsonObject sheets;
    for (auto it = worksheets_dict.cbegin(); it != worksheets_dict.cend(); ++it)
        sheets.insert(it.key(), QJsonArray::fromVariantList(it.value()));
    return {{"worksheets_dict", sheets},
            {"worksheets_order", QJsonArray::fromStringList(worksheets_order)},
            {"template_", template_},
            {"app_user_name", app_user_name},
            {"params", QJsonObject::fromVariantMap(params)},
            {"export_name", export_name},
            {"dag_flow", opt(dag_flow)},
            {"schedule_start_date_ts", opt(schedule_start_date_ts)},
            {"schedule_interval", opt(schedule_interval)},
            {"save_cloud_credentials", save_cloud_credentials}};
}

ResponsePtr GenerateCodeRequest::make_response() const {
    return std::make_shared<GenerateCodeResponse>();
}

void GenerateCodeResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    for (const QJsonValue& v : body.value(QStringLiteral("generated_file_paths")).toArray())
        generated_file_paths << v.toString();
}

QJsonObject ExportDataRequest::body() const {
    return {{"source_conn_conf", conn_json(source_conn_conf)},
            {"conn_conf", conn_json(conn_conf)},
            {"eng_conf", eng_conf ? QJsonValue(QJsonObject::fromVariantMap(eng_conf->to_dict()))
                                  : QJsonValue()},
            {"step_dict_list", step_dict_list
                                   ? QJsonValue(QJsonArray::fromVariantList(*step_dict_list))
                                   : QJsonValue()}};
}

QJsonObject CreateModelRequest::body() const {
    QJsonValue conf;
    if (model_conf)
        conf = QJsonDocument::fromJson(model_conf->model_dump_json().toUtf8()).object();
    return {{"model_conf", conf},
            {"status_check", status_check},
            {"last_reported_log_byte", static_cast<double>(last_reported_log_byte)}};
}

ResponsePtr CreateModelRequest::make_response() const {
    return std::make_shared<CreateModelResponse>();
}

void CreateModelResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    const QJsonValue conf = body.value(QStringLiteral("model_conf"));
    if (conf.isObject())
        model_conf = ModelConfig::model_validate_json(
            QString::fromUtf8(QJsonDocument(conf.toObject()).toJson(QJsonDocument::Compact)));
    else if (!conf.isNull() && !conf.isUndefined())
        throw ValueError(QStringLiteral("model_conf must be an object"));
    current_log = body.value(QStringLiteral("current_log")).toString();
    last_reported_log_byte =
        opt_int(body.value(QStringLiteral("last_reported_log_byte"))).value_or(0);
}

QJsonObject TestCodeRequest::body() const {
    return {{"sampling_method", sampling_method},
            {"sample_size", opt(sample_size)},
            {"code_block_encoded", code_block_encoded},
            {"is_sql", opt(is_sql)},
            {"sql_table_name", opt(sql_table_name)}};
}

ResponsePtr TestCodeRequest::make_response() const {
    return std::make_shared<TestCodeResponse>();
}

void TestCodeResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    test_result_csv_b = body.value(QStringLiteral("test_result_csv_b")).toString();
}

QJsonObject PreviewRequest::body() const {
    return {{"conn_conf", conn_json(conn_conf)}};
}

ResponsePtr PreviewRequest::make_response() const {
    return std::make_shared<PreviewResponse>();
}

void PreviewResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    csv_str = opt_str(body.value(QStringLiteral("csv_str")));
    preview_text = opt_str(body.value(QStringLiteral("preview_text")));
    if (body.value(QStringLiteral("selection_stats")).isObject()) {
        const QJsonObject s = body.value(QStringLiteral("selection_stats")).toObject();
        selection_stats = SelectionStats{opt_int(s.value(QStringLiteral("sample_rows"))),
                                         opt_int(s.value(QStringLiteral("total_rows"))),
                                         opt_int(s.value(QStringLiteral("total_size_in_bytes")))};
    }
}

ResponsePtr CreatePlotRequest::make_response() const {
    return std::make_shared<CreatePlotResponse>();
}

void CreatePlotResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    plot_token = body.value(QStringLiteral("plot_token")).toString();
}

// ---------------------------------------------------------------------------------------------

QJsonObject GetObjectStorageMetaRequest::body() const {
    return {{"conn_conf", conn_json(conn_conf)},
            {"prefix", prefix},
            {"max_size", max_size},
            {"starting_token", opt(starting_token)},
            {"element_uuid", element_uuid}};
}

ResponsePtr GetObjectStorageMetaRequest::make_response() const {
    return std::make_shared<GetObjectStorageMetaResponse>();
}

void GetObjectStorageMetaResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    for (const QJsonValue& v : body.value(QStringLiteral("meta_list")).toArray()) {
        const QJsonObject o = v.toObject();
        auto m = std::make_shared<ObjectStorageMeta>();
        m->name = o.value(QStringLiteral("name")).toString();
        m->key = o.value(QStringLiteral("key")).toString();
        m->prefix = o.value(QStringLiteral("prefix")).toString();
        m->size = opt_int(o.value(QStringLiteral("size")));
        m->is_folder = o.value(QStringLiteral("is_folder")).toBool();
        const QDateTime t = QDateTime::fromString(
            o.value(QStringLiteral("last_modified")).toString(), Qt::ISODateWithMs);
        if (t.isValid())
            m->last_modified = t;
        meta_list << m;
    }
    next_token = opt_str(body.value(QStringLiteral("next_token")));
    element_uuid = body.value(QStringLiteral("element_uuid")).toString();
}

QJsonObject CreateFolderRequest::body() const {
    return {{"full_path", full_path}, {"conn_conf", conn_json(conn_conf)}};
}

QJsonObject DeleteKeysRequest::body() const {
    return {{"keys", QJsonArray::fromStringList(keys)},
            {"delete_sub_keys", delete_sub_keys},
            {"conn_conf", conn_json(conn_conf)}};
}

QJsonObject GetFileStatusRequest::body() const {
    QJsonObject b{{"node_path_list", QJsonArray::fromStringList(node_path_list)},
                  {"recursive", recursive}};
    if (conn_conf)
        b.insert(QStringLiteral("conn_conf"), conn_json(conn_conf));
    return b;
}

ResponsePtr GetFileStatusRequest::make_response() const {
    return std::make_shared<GetFileStatusResponse>();
}

void GetFileStatusResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    for (const QJsonValue& v : body.value(QStringLiteral("file_status_list")).toArray()) {
        const QJsonObject o = v.toObject();
        file_status_list << FileStatus{
            o.value(QStringLiteral("file_path")).toString(),
            static_cast<qint64>(o.value(QStringLiteral("file_size")).toDouble()),
            o.value(QStringLiteral("file_epoch")).toDouble()};
    }
}

QJsonObject ReadFileChunkRequest::body() const {
    QJsonObject b{{"path", path},
                  {"offset", static_cast<double>(offset)},
                  {"length", static_cast<double>(length)}};
    if (conn_conf)
        b.insert(QStringLiteral("conn_conf"), conn_json(conn_conf));
    return b;
}

ResponsePtr ReadFileChunkRequest::make_response() const {
    return std::make_shared<ReadFileChunkResponse>();
}

void ReadFileChunkResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) {
    data = bulk.value(QStringLiteral("chunk")).data;
    file_size = static_cast<qint64>(body.value(QStringLiteral("file_size")).toDouble());
    mtime = body.value(QStringLiteral("mtime")).toDouble();
    last = body.value(QStringLiteral("last")).toBool(true);
}

QJsonObject WriteFileChunkRequest::body() const {
    QJsonObject b{{"path", path},
                  {"offset", static_cast<double>(offset)},
                  {"last", last},
                  {"mtime", opt(mtime)}};
    if (conn_conf)
        b.insert(QStringLiteral("conn_conf"), conn_json(conn_conf));
    return b;
}

QList<BulkItem> WriteFileChunkRequest::bulk() const {
    return {BulkItem{QStringLiteral("file"), QStringLiteral("chunk"), data}};
}

// ---------------------------------------------------------------------------------------------

QJsonObject CreateProcessRequest::body() const {
    return process_uuid ? QJsonObject{{"process_uuid", *process_uuid}} : QJsonObject();
}

ResponsePtr CreateProcessRequest::make_response() const {
    return std::make_shared<CreateProcessResponse>();
}

void CreateProcessResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    process_id = body.value(QStringLiteral("process_id")).toInt();
    process_uuid = body.value(QStringLiteral("process_uuid")).toString();
    os_pid = static_cast<qint64>(body.value(QStringLiteral("os_pid")).toDouble());
}

QJsonObject KillProcessRequest::body() const {
    return {{"process_id", process_id}, {"process_uuid", opt(process_uuid)}};
}

QJsonObject KillProcessesRequest::body() const {
    QJsonArray ids;
    for (int id : process_id_list)
        ids << id;
    return {{"process_id_list", ids}, {"wait", wait}};
}

ResponsePtr KillProcessesRequest::make_response() const {
    return std::make_shared<KillProcessesResponse>();
}

void KillProcessesResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    for (const QJsonValue& v : body.value(QStringLiteral("ended")).toArray())
        ended << v.toInt();
}

ResponsePtr StartKnownServiceRequest::make_response() const {
    return std::make_shared<StartKnownServiceResponse>();
}

void StartKnownServiceResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    healthy = body.value(QStringLiteral("healthy")).toBool();
    port = body.value(QStringLiteral("port")).toInt();
    options = body.value(QStringLiteral("options")).toObject().toVariantMap();
}

ResponsePtr SystemStatRequest::make_response() const {
    return std::make_shared<SystemStatResponse>();
}

void SystemStatResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    auto num = [&](const char* k) {
        return static_cast<qint64>(body.value(QLatin1String(k)).toDouble());
    };
    system_stat.mem_total_bytes = num("mem_total_bytes");
    system_stat.mem_free_bytes = num("mem_free_bytes");
    system_stat.disk_total = num("disk_total");
    system_stat.disk_free = num("disk_free");
    for (const QJsonValue& v : body.value(QStringLiteral("processes")).toArray()) {
        const QJsonObject o = v.toObject();
        system_stat.processes << ProcessStat{
            o.value(QStringLiteral("process_id")).toInt(),
            static_cast<qint64>(o.value(QStringLiteral("os_pid")).toDouble()),
            static_cast<qint64>(o.value(QStringLiteral("mem_bytes")).toDouble())};
    }
    system_stat.taken_at =
        QDateTime::fromString(body.value(QStringLiteral("taken_at")).toString(), Qt::ISODateWithMs);
}

// ---------------------------------------------------------------------------------------------
// Model registry requests

QJsonObject GetModelMetaRequest::body() const {
    QJsonObject o;
    o.insert(QStringLiteral("model_uri"), model_uri ? QJsonValue(*model_uri) : QJsonValue());
    o.insert(QStringLiteral("model_json_path"),
             model_json_path ? QJsonValue(*model_json_path) : QJsonValue());
    return o;
}

ResponsePtr GetModelMetaRequest::make_response() const {
    return std::make_shared<GetModelMetaResponse>();
}

void GetModelMetaResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    model_conf_json = body.value(QStringLiteral("model_conf_json")).toString();
    const QJsonValue ws = body.value(QStringLiteral("prepare_ws_b64"));
    if (ws.isString())
        prepare_ws_b64 = ws.toString();
}

ResponsePtr SearchModelsRequest::make_response() const {
    return std::make_shared<SearchModelsResponse>();
}

void SearchModelsResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    const QJsonValue results = body.value(QStringLiteral("model_search_results"))
                                   .toObject()
                                   .value(QStringLiteral("results"));
    if (!results.isArray())
        return;
    const auto number = [](const QJsonObject& o, const char* key) -> std::optional<qint64> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble())
            return std::nullopt;
        return static_cast<qint64>(v.toDouble());
    };
    QList<ModelSearchResult> list;
    for (const QJsonValue& v : results.toArray()) {
        const QJsonObject o = v.toObject();
        list << ModelSearchResult{o.value(QStringLiteral("model_name")).toString(),
                                  number(o, "latest_v"),
                                  number(o, "latest_v_timestamp"),
                                  number(o, "latest_staging_v"),
                                  number(o, "latest_staging_timestamp"),
                                  number(o, "latest_prod_v"),
                                  number(o, "latest_prod_timestamp")};
    }
    model_search_results.results = list;
}

} // namespace quorvancore
