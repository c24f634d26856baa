// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_def.h"

#include "sdk/cloud/model_host_client.h"
#include "sdk/cloud/webs_client_wire.h"
#include "sdk/ws/sampling.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace quorvancore {

namespace {

// Turns typed worker requests into JSON bodies plus bulk items, and reads the answers back into
// typed responses. A request's body() and bulk() give what is sent, make_response() gives an empty
// response of the matching type, and read() fills it from the answer's body and its bulk items by
// name. Model configurations go through ModelConfig::to_json and from_json, which carry unknown
// keys along in extra. Values that plain JSON cannot hold exactly, such as infinities, long whole
// numbers or tuples, travel as one-key objects like "$f" or "$int"; literal_json, json_literal and
// LiteralReader share these tags.
QJsonValue conn_json(const ConnConfPtr& conn, FrameRefs* frames = nullptr) {
    // The wire carries secrets: the worker acts with the user's own credentials.
    return conn ? QJsonValue(QJsonObject::fromVariantMap(conn->to_dict(true, frames)))
                : QJsonValue();
}

// Packs each frame into one bulk item under the frame's own name, which is how the JSON points at
// it. A null frame is passed over, as there is nothing to pack.
QList<BulkItem> frames_bulk(const FrameRefs& refs) {
    QList<BulkItem> out;
    for (auto it = refs.frames.cbegin(); it != refs.frames.cend(); ++it)
        if (it.value())
            out << BulkItem{QStringLiteral("df"), it.key(), FrameBytes::pack(*it.value())};
    return out;
}

// An unset optional becomes JSON null and not a missing key, so the receiver finds the key either
// way.
template <class T> QJsonValue opt(const std::optional<T>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

// Chosen over the template for 64-bit numbers, since a plain function beats a template on an equal
// match. The number travels as a double, which is exact for whole numbers up to 2^53
// (9007199254740992).
QJsonValue opt(const std::optional<qint64>& v) {
    return v ? QJsonValue(static_cast<double>(*v)) : QJsonValue();
}

// Null, a missing key and a value of another kind all give nullopt, so 0 stays apart from not
// sent. A fraction is cut toward zero: 12.7 reads as 12.
std::optional<qint64> opt_int(const QJsonValue& v) {
    return v.isDouble() ? std::optional<qint64>(static_cast<qint64>(v.toDouble())) : std::nullopt;
}

// An empty text is still a value here; null, a missing key or a number gives nullopt.
std::optional<QString> opt_str(const QJsonValue& v) {
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

} // namespace

// The fallback for requests whose answer has no fields of its own. A request that expects more has
// to override it, or the answer's fields would go to the base read(), which ignores them.
ResponsePtr Request::make_response() const {
    return std::make_shared<Response>();
}

// Builds one log line from the type name and the outcome. The test for a null op_result comes
// first because the other two branches follow the pointer.
QString Response::to_text() const {
    QString outcome = !op_result             ? QStringLiteral("no outcome")
                      : op_result->success() ? QStringLiteral("success: ") + op_result->msg
                                             : QStringLiteral("failure: ") + op_result->msg;
    QString name = type_name();
    // "RunScriptResponse" reads "Run Script Response" in logs.
    QString spaced;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A space goes only where a lower-case letter meets an upper-case one, so a run of
        // capitals stays joined to what follows: GetDFResponse becomes "Get DFResponse", since R
        // comes after F.
        if (i > 0 && name[i].isUpper() && name[i - 1].isLower())
            spaced += QLatin1Char(' ');
        spaced += name[i];
    }
    return spaced + QStringLiteral(" : ") + outcome;
}

// Empty, so a response type without fields needs no override, and fields it does not know raise no
// error.
void Response::read(const QJsonObject&, const QHash<QString, BulkItem>&) {}

// ---------------------------------------------------------------------------------------------

ResponsePtr GetWSStateRequest::make_response() const {
    return std::make_shared<GetWSStateResponse>();
}

void GetWSStateResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    busy = body.value(QStringLiteral("busy")).toBool();
    step_dict_list = body.value(QStringLiteral("step_dict_list")).toArray().toVariantList();
    const QJsonValue issues = body.value(QStringLiteral("async_op_issues_json_list"));
    // The list is set only when the body holds an array. Null or a missing key leaves the field as
    // it is, so an empty list is stored only if the worker sent one.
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

// The frame's data is not in the body: the body's df is an object such as {"$frame": "f1"}, and
// the bytes lie in the bulk item of that name. df_meta is read first, so it is set even when no
// frame follows.
void GetDFResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) {
    df_meta = body.value(QStringLiteral("df_meta")).toObject().toVariantMap();
    const QString name =
        body.value(QStringLiteral("df")).toObject().value(QStringLiteral("$frame")).toString();
    // No name means that the answer carries no frame, and df keeps its value. A null or missing df
    // ends here too, since toObject() and toString() turn it into an empty text.
    if (name.isEmpty())
        return;
    auto it = bulk.constFind(name);
    // A named frame without its bulk item is an incomplete answer; throwing keeps it from passing
    // for an answer that has no frame.
    if (it == bulk.cend())
        throw ValueError(QStringLiteral("The answer names a frame that did not arrive"));
    df = FrameBytes::unpack(it->data);
}

// The refs filled here are dropped on return, as only the dict that names the frames belongs in
// the body. bulk() walks the same conn_conf again to gather the frames, so both walks must give a
// frame the same name, and conn_conf must not change between the two calls.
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

// Calls to_dict only to fill refs; the dict it returns is thrown away. Without a connection refs
// stays empty, and so does the list.
QList<BulkItem> LoadWSRequest::bulk() const {
    FrameRefs refs;
    // The first argument is true as in conn_json, so that both walks cover the same content.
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

// Unlike LoadWSRequest, this request takes its frames ready made from the caller and looks for
// none in the step dicts. A frame that a step names but the caller left out is not sent.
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

// The workbook's bytes go as one bulk item under a fixed name and stay out of the JSON, which has
// no type for raw bytes.
QList<BulkItem> XlImportRequest::bulk() const {
    return {BulkItem{QStringLiteral("file"), QStringLiteral("workbook"), workbook}};
}

ResponsePtr XlImportRequest::make_response() const {
    return std::make_shared<XlImportResponse>();
}

// Null and missing texts both read as empty, so the answer need not send a warning when there is
// none.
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
    // With null or no key the code stays unset; toInt() alone would turn that into 0 and make it
    // look like a normal end.
    if (body.value(QStringLiteral("exit_code")).isDouble())
        exit_code = body.value(QStringLiteral("exit_code")).toInt();
}

QJsonObject TestConnectionRequest::body() const {
    return {{"conn_conf", conn_json(conn_conf)}};
}

QJsonObject GenerateCodeRequest::body() const {
    QJsonObject sheets;
    // The sheet names serve as keys here and as list items in worksheets_order, so the two have to
    // match letter for letter for the order to apply.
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
    // Adds to the list without clearing it first, so a response object is good for one answer:
    // read twice, it would hold each path twice.
    for (const QJsonValue& v : body.value(QStringLiteral("generated_file_paths")).toArray())
        generated_file_paths << v.toString();
}

// An unset step_dict_list goes out as null and an empty one as [], so the receiver can tell no
// list from a list without steps. eng_conf is likewise null when unset.
QJsonObject ExportDataRequest::body() const {
    return {{"source_conn_conf", conn_json(source_conn_conf)},
            {"conn_conf", conn_json(conn_conf)},
            {"eng_conf", eng_conf ? QJsonValue(QJsonObject::fromVariantMap(eng_conf->to_dict()))
                                  : QJsonValue()},
            {"step_dict_list", step_dict_list
                                   ? QJsonValue(QJsonArray::fromVariantList(*step_dict_list))
                                   : QJsonValue()}};
}

// The configuration goes through its own JSON text and back into an object, so that the body holds
// a nested object and not a text with JSON in it. Without a model_conf the default QJsonValue
// stands, which is null.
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

// The configuration is parsed first. If one of its fields is of the wrong kind, ValueError leaves
// this method before the log fields are read, so they keep their old values.
void CreateModelResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    const QJsonValue conf = body.value(QStringLiteral("model_conf"));
    // Three cases: an object is parsed, null or a missing key leaves model_conf as it is, and
    // anything else, say a text or a list, is refused.
    if (conf.isObject())
        model_conf = ModelConfig::model_validate_json(
            QString::fromUtf8(QJsonDocument(conf.toObject()).toJson(QJsonDocument::Compact)));
    else if (!conf.isNull() && !conf.isUndefined())
        throw ValueError(QStringLiteral("model_conf must be an object"));
    current_log = body.value(QStringLiteral("current_log")).toString();
    // Falls back to 0 when the answer holds no number, so an earlier position does not live on in
    // the response.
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

// The two texts are read separately, so an answer may bring either, both or neither; an empty text
// counts as brought.
void PreviewResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    csv_str = opt_str(body.value(QStringLiteral("csv_str")));
    preview_text = opt_str(body.value(QStringLiteral("preview_text")));
    // selection_stats is built only from an object, so its presence says that statistics were
    // sent, while each of its three numbers may still be unset on its own.
    if (body.value(QStringLiteral("selection_stats")).isObject()) {
        const QJsonObject s = body.value(QStringLiteral("selection_stats")).toObject();
        // The values are given by position, so their order must be that of the members of
        // SelectionStats. All three come from the same helper, so the compiler would not catch a
        // swap.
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
// Model upload requests

QJsonObject ModelUploaderFilesRequest::body() const {
    return {
        {"model_dir", model_dir},   {"region_url", region_url}, {"deployment_key", deployment_key},
        {"token", token},           {"prefix", prefix},         {"model_id", model_id},
        {"model_name", model_name}, {"version", version}};
}

ResponsePtr ModelUploaderFilesRequest::make_response() const {
    return std::make_shared<ModelUploaderFilesResponse>();
}

// Names each field that body() sends except token, which has to stay out of the text. A field
// added to body() does not show up here by itself.
QString ModelUploaderFilesRequest::to_text() const {
    // All seven texts go to one arg() call, which fills the places in a single pass. With chained
    // calls, a value that itself held %2 would have the next value put into it.
    return QStringLiteral("ModelUploaderFilesRequest(model_dir=%1, region_url=%2, "
                          "deployment_key=%3, prefix=%4, model_id=%5, model_name=%6, version=%7)")
        .arg(model_dir, region_url, deployment_key, prefix, QString::number(model_id), model_name,
             version);
}

void ModelUploaderFilesResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    model_url = opt_str(body.value(QStringLiteral("model_url")));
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

// Adds one entry per element of meta_list to what the response already holds, so it expects a
// fresh object. An element that is no object gives an entry with empty texts and no error.
void GetObjectStorageMetaResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    for (const QJsonValue& v : body.value(QStringLiteral("meta_list")).toArray()) {
        const QJsonObject o = v.toObject();
        auto m = std::make_shared<ObjectStorageMeta>();
        m->name = o.value(QStringLiteral("name")).toString();
        m->key = o.value(QStringLiteral("key")).toString();
        m->prefix = o.value(QStringLiteral("prefix")).toString();
        // Stays unset when the size is null or missing, so an entry without a size is not taken
        // for a file of 0 bytes.
        m->size = opt_int(o.value(QStringLiteral("size")));
        m->is_folder = o.value(QStringLiteral("is_folder")).toBool();
        // fromString gives an invalid date for a missing or malformed text, hence the check that
        // follows: last_modified is then left unset and holds no invalid QDateTime.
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

// The conn_conf key is added only when there is a connection, where PreviewRequest and others send
// null. The receiver can thus test for the key alone.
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

// The casts keep offset and length exact up to 2^53. As in GetFileStatusRequest, conn_conf is left
// out when unset.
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
    // value() hands back a default item when no bulk item is named "chunk", so nothing throws
    // here, unlike for the missing frame in GetDFResponse::read.
    data = bulk.value(QStringLiteral("chunk")).data;
    file_size = static_cast<qint64>(body.value(QStringLiteral("file_size")).toDouble());
    mtime = body.value(QStringLiteral("mtime")).toDouble();
    // The default is true: an answer without this key counts as the final chunk, so a loop that
    // reads until last is set comes to an end.
    last = body.value(QStringLiteral("last")).toBool(true);
}

// An unset mtime goes out as null, while an unset conn_conf is left out altogether. The bytes
// themselves are not in this body; bulk() gives them.
QJsonObject WriteFileChunkRequest::body() const {
    QJsonObject b{{"path", path},
                  {"offset", static_cast<double>(offset)},
                  {"last", last},
                  {"mtime", opt(mtime)}};
    if (conn_conf)
        b.insert(QStringLiteral("conn_conf"), conn_json(conn_conf));
    return b;
}

// The name "chunk" is also the one ReadFileChunkResponse::read looks up, so file data goes by one
// name in both directions.
QList<BulkItem> WriteFileChunkRequest::bulk() const {
    return {BulkItem{QStringLiteral("file"), QStringLiteral("chunk"), data}};
}

// ---------------------------------------------------------------------------------------------

QJsonObject CreateProcessRequest::body() const {
    // Without a uuid the body is an empty object and not one with a null, so the key is there only
    // when a uuid was given.
    return process_uuid ? QJsonObject{{"process_uuid", *process_uuid}} : QJsonObject();
}

ResponsePtr CreateProcessRequest::make_response() const {
    return std::make_shared<CreateProcessResponse>();
}

void CreateProcessResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    process_id = body.value(QStringLiteral("process_id")).toInt();
    process_uuid = body.value(QStringLiteral("process_uuid")).toString();
    // Read by way of double, so that a pid beyond the int range is kept and does not turn into 0.
    os_pid = static_cast<qint64>(body.value(QStringLiteral("os_pid")).toDouble());
}

QJsonObject KillProcessRequest::body() const {
    return {{"process_id", process_id}, {"process_uuid", opt(process_uuid)}};
}

QJsonObject KillProcessesRequest::body() const {
    QJsonArray ids;
    // Added one by one, as QJsonArray offers conversions from lists of texts and of QVariants but
    // not of int.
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
    // Byte counts go through double, since toInt returns 0 past 2147483647 and memory and disk
    // sizes easily exceed that. A missing key also reads as 0, so 0 may mean not reported.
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
    // An absent or malformed text leaves an invalid QDateTime in taken_at, so test isValid()
    // before using it.
    system_stat.taken_at =
        QDateTime::fromString(body.value(QStringLiteral("taken_at")).toString(), Qt::ISODateWithMs);
}

// ---------------------------------------------------------------------------------------------
// Model configuration

namespace {

// Parameter literals on the wire: floats tagged as in step dicts, so 1 and 1.0 stay apart.
QJsonValue literal_json(const QVariant& v) {
    // Switches on the type the QVariant holds, not on what it could be converted to, so that true,
    // 1 and "1" keep their kinds.
    switch (v.typeId()) {
    // An unset QVariant stands for Python's None and becomes null; json_literal turns null back
    // into an unset QVariant.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue::Null;
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong: {
        // JSON numbers are doubles: past 2^53 a whole number travels as its digits.
        const qlonglong n = v.toLongLong();
        // Both limits are exclusive: 9007199254740991 goes as a number, 9007199254740992 as
        // {"$int": "9007199254740992"}. From 2^53 on, neighbouring whole numbers can share one
        // double, and the reader could not tell which was meant.
        if (n > -(qlonglong(1) << 53) && n < (qlonglong(1) << 53))
            return static_cast<double>(n);
        return QJsonObject{{"$int", QString::number(n)}};
    }
    // The tag tells the reader that the value was a float: 1.0 goes as {"$f": 1}, while a bare 1
    // would come back as a whole number.
    case QMetaType::Double: {
        const double d = v.toDouble();
        // JSON has no literal for NaN or the infinities, so these go as texts inside the same tag.
        if (std::isnan(d))
            return QJsonObject{{"$f", QStringLiteral("nan")}};
        if (std::isinf(d))
            return QJsonObject{{"$f", d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf")}};
        return QJsonObject{{"$f", d}};
    }
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QVariantList: {
        QJsonArray out;
        for (const QVariant& x : v.toList())
            out.append(literal_json(x));
        return out;
    }
    // Items are converted one by one, so a float deep inside is tagged as well. A map that is
    // itself a tag passes with its key unchanged: {"$tuple": [1, 2.5]} becomes {"$tuple": [1,
    // {"$f": 2.5}]}.
    case QMetaType::QVariantMap: {
        QJsonObject out;
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            out.insert(it.key(), literal_json(it.value()));
        return out;
    }
    // Any other type, for example a date or a QStringList, throws; writing null for it would
    // change the parameter without notice.
    default:
        throw TypeError(QStringLiteral("A model parameter cannot hold a ") +
                        QString::fromLatin1(v.metaType().name()));
    }
}

// The way back from literal_json. Only "$f" is resolved to a C++ value; the other tags, such as
// "$int" or "$tuple", stay one-key maps, which literal_json writes out again in the same form.
QVariant json_literal(const QJsonValue& v) {
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        // The size is part of the test: an object with "$f" and a second key is read as an
        // ordinary dictionary.
        if (o.size() == 1 && o.contains(QStringLiteral("$f"))) {
            const QJsonValue f = o.value(QStringLiteral("$f"));
            if (f.isDouble())
                return f.toDouble();
            // toString gives an empty text for a value that is no text, so {"$f": true} and {"$f":
            // null} end in the throw as well.
            const QString t = f.toString();
            if (t == QLatin1String("nan"))
                return std::numeric_limits<double>::quiet_NaN();
            if (t == QLatin1String("inf"))
                return std::numeric_limits<double>::infinity();
            if (t == QLatin1String("-inf"))
                return -std::numeric_limits<double>::infinity();
            throw ValueError(QStringLiteral("Bad number in model parameters"));
        }
        QVariantMap out;
        for (auto it = o.constBegin(); it != o.constEnd(); ++it)
            out.insert(it.key(), json_literal(it.value()));
        return out;
    }
    if (v.isArray()) {
        QVariantList out;
        for (const QJsonValue& x : v.toArray())
            out << json_literal(x);
        return out;
    }
    if (v.isDouble()) {
        const double d = v.toDouble();
        // An untagged number without a fraction is a whole number, so 5 and 5.0 both read as 5.
        // The limit 9.2e18 lies just under 2^63 (about 9.22e18), past which the cast to qlonglong
        // would be undefined; larger numbers and fractions stay double.
        if (std::trunc(d) == d && std::abs(d) < 9.2e18)
            return static_cast<qlonglong>(d);
        return d;
    }
    if (v.isBool())
        return v.toBool();
    if (v.isString())
        return v.toString();
    return QVariant();
}

// Does not return, so the code after a failed check needs no else branch. A fraction in
// num_clusters reads "The model configuration's num_clusters must be a whole number".
[[noreturn]] void wrong_kind(const QString& key, const char* kind) {
    throw ValueError(QStringLiteral("The model configuration's ") + key +
                     QStringLiteral(" must be ") + QLatin1String(kind));
}

// Absent and null read as none.
bool absent(const QJsonValue& v) {
    return v.isUndefined() || v.isNull();
}

// Reads a configuration's keys with type checks. Each reading method takes its key out of the
// object held here, so once the known keys are read, what remains are the unknown ones. A key can
// be read only once: a second read finds it absent.
class ConfReader {
public:
    // Takes the object by value because the reads empty it; the caller's object stays whole.
    explicit ConfReader(QJsonObject obj) : obj_(std::move(obj)) {}
    // Of use only after the last read; called earlier, it would also return known keys that are
    // still waiting to be read.
    QJsonObject rest() const { return obj_; }

    std::optional<QString> opt_text(const char* key) {
        const QJsonValue v = obj_.take(QLatin1String(key));
        if (absent(v))
            return std::nullopt;
        if (!v.isString())
            wrong_kind(QLatin1String(key), "text");
        return v.toString();
    }
    // For fields that have no unset state. A null or missing key gives an empty text, which
    // ModelConfig::to_json writes as "", so null does not survive a round trip.
    QString text(const char* key) {
        const std::optional<QString> t = opt_text(key);
        return t ? *t : QString();
    }
    std::optional<qint64> opt_whole(const char* key) {
        const QJsonValue v = obj_.take(QLatin1String(key));
        if (absent(v))
            return std::nullopt;
        // JSON has a single number type, so wholeness is tested by value: 3 and 3.0 pass, 3.5
        // throws.
        if (!v.isDouble() || std::trunc(v.toDouble()) != v.toDouble())
            wrong_kind(QLatin1String(key), "a whole number");
        return static_cast<qint64>(v.toDouble());
    }
    // opt_whole refuses fractions first, then the range is tested: 3000000000 is whole but above
    // 2147483647, so it throws, where a bare cast would give some other number.
    std::optional<int> opt_int(const char* key) {
        const std::optional<qint64> n = opt_whole(key);
        if (n && (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()))
            wrong_kind(QLatin1String(key), "a smaller whole number");
        return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
    }
    std::optional<double> opt_double(const char* key) {
        const QJsonValue v = obj_.take(QLatin1String(key));
        if (absent(v))
            return std::nullopt;
        if (!v.isDouble())
            wrong_kind(QLatin1String(key), "a number");
        return v.toDouble();
    }
    // Takes only a JSON true or false; 0, 1 and "true" throw. A missing key reads as false.
    bool flag(const char* key) {
        const QJsonValue v = obj_.take(QLatin1String(key));
        if (absent(v))
            return false;
        if (!v.isBool())
            wrong_kind(QLatin1String(key), "true or false");
        return v.toBool();
    }
    // One element that is no text refuses the whole list, so input_columns cannot come out short
    // or with an empty name in the place of a bad one.
    QStringList texts(const char* key) {
        const QJsonValue v = obj_.take(QLatin1String(key));
        if (absent(v))
            return {};
        if (!v.isArray())
            wrong_kind(QLatin1String(key), "a list of texts");
        QStringList out;
        for (const QJsonValue& x : v.toArray()) {
            if (!x.isString())
                wrong_kind(QLatin1String(key), "a list of texts");
            out << x.toString();
        }
        return out;
    }
    // json_literal restores the numbers' kinds: {"a": 5, "b": {"$f": 1}} gives a whole 5 and a
    // float 1.0. An empty object gives an empty map, which differs from nullopt for an absent one.
    std::optional<QVariantMap> params(const char* key) {
        const QJsonValue v = obj_.take(QLatin1String(key));
        if (absent(v))
            return std::nullopt;
        if (!v.isObject())
            wrong_kind(QLatin1String(key), "a dictionary");
        return json_literal(v).toMap();
    }
    // For a value that may be a number or a text, kept in the kind it came in. Null or a missing
    // key gives a null QVariant, which ModelConfig::to_json tests in order to leave the key out.
    QVariant any(const char* key) {
        const QJsonValue v = obj_.take(QLatin1String(key));
        if (absent(v))
            return {};
        if (!v.isDouble() && !v.isString())
            wrong_kind(QLatin1String(key), "a number or a text");
        return v.toVariant();
    }

private:
    QJsonObject obj_;
};

// Leaves the key out when the value is unset, where opt() in the request bodies writes null.
// ConfReader treats both alike.
template <class T> void put(QJsonObject& obj, const char* key, const std::optional<T>& v) {
    if (v)
        obj.insert(QLatin1String(key), *v);
}

// Preferred over the template for qint64, and writes the number as a double like opt() does.
void put(QJsonObject& obj, const char* key, const std::optional<qint64>& v) {
    if (v)
        obj.insert(QLatin1String(key), static_cast<double>(*v));
}

void put(QJsonObject& obj, const char* key, const std::optional<QVariantMap>& v) {
    if (v)
        obj.insert(QLatin1String(key), literal_json(*v));
}

} // namespace

// Starts from the unknown keys and writes the known fields over them. Optional fields are written
// only when set, the others also when empty, save model_id, which is left out when null. A new
// field needs a line here and one in from_json: with neither it still travels in extra, with only
// one it gets lost on a round trip.
QJsonObject ModelConfig::to_json() const {
    QJsonObject obj = extra;
    obj.insert(QStringLiteral("model_name"), model_name);
    put(obj, "model_desc", model_desc);
    put(obj, "target", target);
    put(obj, "re_sample_size", re_sample_size);
    obj.insert(QStringLiteral("problem_type"), problem_type);
    put(obj, "limit_to_models", limit_to_models);
    obj.insert(QStringLiteral("use_gpu"), use_gpu);
    obj.insert(QStringLiteral("explain"), explain);
    put(obj, "sensitive_features", sensitive_features);
    put(obj, "feature_selection_percent", feature_selection_percent);
    put(obj, "time_feature", time_feature);
    put(obj, "time_frequency", time_frequency);
    put(obj, "num_clusters", num_clusters);
    obj.insert(QStringLiteral("user_name"), user_name);
    put(obj, "node_name", node_name);
    put(obj, "node_instance_id", node_instance_id);
    obj.insert(QStringLiteral("log_exp_name"), log_exp_name);
    put(obj, "setup_params", setup_params);
    put(obj, "tune_params", tune_params);
    put(obj, "log_experiment_service_key", log_experiment_service_key);
    obj.insert(QStringLiteral("summary"), summary);
    obj.insert(QStringLiteral("state"), state);
    put(obj, "percent_complete", percent_complete);
    obj.insert(QStringLiteral("errors"), errors);
    put(obj, "score", score);
    obj.insert(QStringLiteral("final_model"), final_model);
    obj.insert(QStringLiteral("input_columns"), QJsonArray::fromStringList(input_columns));
    obj.insert(QStringLiteral("model_signature_json"), model_signature_json);
    obj.insert(QStringLiteral("model_dir"), model_dir);
    obj.insert(QStringLiteral("short_model_name"), short_model_name);
    obj.insert(QStringLiteral("version_name"), version_name);
    obj.insert(QStringLiteral("log_exp_id"), log_exp_id);
    obj.insert(QStringLiteral("log_exp_full_parent_run_id"), log_exp_full_parent_run_id);
    if (!model_id.isNull())
        obj.insert(QStringLiteral("model_id"), QJsonValue::fromVariant(model_id));
    return obj;
}

// The object keeps its keys sorted and the compact form has no line breaks, so the text does not
// depend on the order in which to_json inserts the fields.
QString ModelConfig::model_dump_json() const {
    return QString::fromUtf8(QJsonDocument(to_json()).toJson(QJsonDocument::Compact));
}

// Throws ValueError at the first field of a wrong kind, before anything is handed out, so a caller
// gets no half-read configuration. A missing field is no error: {} gives empty texts, false flags
// and unset optionals.
ModelConfigPtr ModelConfig::from_json(const QJsonObject& obj) {
    ConfReader r(obj);
    auto c = std::make_shared<ModelConfig>();
    c->model_name = r.text("model_name");
    c->model_desc = r.opt_text("model_desc");
    c->target = r.opt_text("target");
    c->re_sample_size = r.opt_whole("re_sample_size");
    c->problem_type = r.text("problem_type");
    c->limit_to_models = r.opt_text("limit_to_models");
    c->use_gpu = r.flag("use_gpu");
    c->explain = r.flag("explain");
    c->sensitive_features = r.opt_text("sensitive_features");
    c->feature_selection_percent = r.opt_int("feature_selection_percent");
    c->time_feature = r.opt_text("time_feature");
    c->time_frequency = r.opt_text("time_frequency");
    c->num_clusters = r.opt_int("num_clusters");
    c->user_name = r.text("user_name");
    c->node_name = r.opt_text("node_name");
    c->node_instance_id = r.opt_text("node_instance_id");
    c->log_exp_name = r.text("log_exp_name");
    c->setup_params = r.params("setup_params");
    c->tune_params = r.params("tune_params");
    c->log_experiment_service_key = r.opt_text("log_experiment_service_key");
    c->summary = r.text("summary");
    c->state = r.text("state");
    c->percent_complete = r.opt_int("percent_complete");
    c->errors = r.text("errors");
    c->score = r.opt_double("score");
    c->final_model = r.text("final_model");
    c->input_columns = r.texts("input_columns");
    c->model_signature_json = r.text("model_signature_json");
    c->model_dir = r.text("model_dir");
    c->short_model_name = r.text("short_model_name");
    c->version_name = r.text("version_name");
    c->log_exp_id = r.text("log_exp_id");
    c->log_exp_full_parent_run_id = r.text("log_exp_full_parent_run_id");
    c->model_id = r.any("model_id");
    // Has to follow each read above, since only now does the reader hold nothing but keys without
    // a field. Moved up, it would copy known keys into extra, and an optional that is cleared
    // later would come back from there in to_json.
    c->extra = r.rest();
    return c;
}

ModelConfigPtr ModelConfig::model_validate_json(const QString& json_text_) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json_text_.toUtf8(), &error);
    // The isObject test is needed beside the parse error: [1, 2] is valid JSON, yet object() would
    // turn it into an empty object and so into a blank configuration.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw ValueError(QStringLiteral("A model configuration must be a JSON object"));
    return from_json(doc.object());
}

// Puts model_name first and the other fields after it in key order. It builds on to_json, so unset
// optionals do not appear and unknown keys do.
QString ModelConfig::to_text() const {
    const QJsonObject obj = to_json();
    QStringList parts{QStringLiteral("model_name=") + model_name};
    for (auto it = obj.constBegin(); it != obj.constEnd(); ++it) {
        if (it.key() == QLatin1String("model_name"))
            continue;
        // Keys that may hold secrets stay out of log lines.
        const QString key = it.key().toLower();
        // The test runs on the lower-cased key, so API_KEY is caught like api_key. Among the known
        // fields it drops log_experiment_service_key, by its ending.
        if (key.contains(QStringLiteral("token")) || key.contains(QStringLiteral("password")) ||
            key.contains(QStringLiteral("secret")) || key.endsWith(QLatin1String("_key")))
            continue;
        const QJsonValue v = it.value();
        // QVariant's toString gives an empty text for maps and lists, so objects and arrays are
        // written as compact JSON instead.
        QString text;
        if (v.isObject())
            text = QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        else if (v.isArray())
            text = QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        else
            text = v.toVariant().toString();
        parts << it.key() + QLatin1Char('=') + text;
    }
    return parts.join(QStringLiteral(", "));
}

// ---------------------------------------------------------------------------------------------
// Parameter literals

namespace {

// A reader of one literal in Python's syntax, accepting what the language's safe literal
// evaluation accepts and running nothing: a name, a call or any other expression is refused.
class LiteralReader {
public:
    // One reader serves one read(): pos_, started_ and failed_ are not set back afterwards.
    explicit LiteralReader(const QString& text) : s_(text) {}

    // Gives nullopt unless the text is one whole literal with nothing but white space and comments
    // around it. The literal None gives an optional that holds an unset QVariant, so test the
    // optional and not the value in it.
    std::optional<QVariant> read() {
        // The language's own reader ignores leading blanks and tabs, then the usual white space.
        while (pos_ < s_.size() && (s_[pos_] == u' ' || s_[pos_] == u'\t'))
            ++pos_;
        skip(0);
        // Set between the leading white space and the value, because skip() judges a continuation
        // in front of the first line more strictly than a later one.
        started_ = true;
        std::optional<QVariant> v = value(0, true);
        if (!v)
            return std::nullopt;
        skip(0);
        // Both tests are needed: leftover text refuses "{} x", and failed_ refuses a text whose
        // value was read but whose lines broke a rule on the way.
        if (pos_ != s_.size() || failed_)
            return std::nullopt;
        return v;
    }

private:
    // Brackets open at once, as many as the language's parser takes.
    static constexpr int MAX_DEPTH = 200;
    const QString s_;
    // Index of the next unread character. After a nullopt it may stand anywhere, so no other
    // reading is tried from there; places that only look ahead keep the old index in save.
    qsizetype pos_ = 0;
    bool started_ = false;
    // A line rule broken somewhere: the text is refused once read.
    bool failed_ = false;
    // Past the end it gives a null QChar, which equals none of the characters it is compared with
    // here, so callers can look ahead without a bounds check.
    QChar peek(qsizetype ahead = 0) const {
        return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : QChar();
    }

    // White space, comments and line continuations. Outside brackets (depth 0) the language
    // reads lines: a line that starts indented is refused, as is a continuation that ends the
    // text or indents the first line.
    void skip(int depth) {
        while (pos_ < s_.size()) {
            const QChar c = s_[pos_];
            if (c == u' ' || c == u'\t' || c == u'\f') {
                ++pos_;
            } else if (c == u'\\' && (peek(1) == u'\n' || (peek(1) == u'\r'))) {
                // A continuation is the backslash and its line end: two characters, or three when
                // the line ends in a carriage return and a line feed.
                pos_ += (peek(1) == u'\r' && peek(2) == u'\n') ? 3 : 2;
                // Only depth 0 is judged, as indents mean nothing inside brackets. Reading goes on
                // after failed_ is set; read() refuses the text at the end.
                if (depth == 0 && (rest_is_blank() || (!started_ && indented_here())))
                    failed_ = true;
            } else if (c == u'#') {
                // Stops in front of the line end, so that the next round takes it and tests the
                // indent of the line that follows.
                while (pos_ < s_.size() && s_[pos_] != u'\n' && s_[pos_] != u'\r')
                    ++pos_;
            } else if (c == u'\n' || c == u'\r') {
                // A carriage return and line feed pass here as two line ends. After the first,
                // indented_here() finds no blank and holds nothing against the line; after the
                // second it judges the real next line.
                ++pos_;
                if (depth == 0 && indented_here())
                    failed_ = true;
            } else {
                break;
            }
        }
    }

    // The line starting here begins with blanks and holds more than a comment, or nothing more
    // (the text's last line).
    bool indented_here() const {
        qsizetype p = pos_;
        while (p < s_.size() && (s_[p] == u' ' || s_[p] == u'\t' || s_[p] == u'\f'))
            ++p;
        if (p == pos_)
            return false;
        return p == s_.size() || (s_[p] != u'\n' && s_[p] != u'\r' && s_[p] != u'#');
    }

    // True at the very end of the text too, as the loop then has nothing to test.
    bool rest_is_blank() const {
        for (qsizetype p = pos_; p < s_.size(); ++p)
            if (!s_[p].isSpace())
                return false;
        return true;
    }

    // Skips white space before it looks, and that skip stays even when c is not there. At the end
    // of the text it returns false.
    bool eat(QChar c, int depth) {
        skip(depth);
        if (peek() == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    static bool is_name_char(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

    // The central step: one character decides which reader takes over, and the bracket readers
    // call back here for their items. depth counts the open brackets; top is true only in the call
    // from read().
    std::optional<QVariant> value(int depth, bool top = false) {
        // Bounds the recursion: each bracket adds one, so 200 nested brackets are read and the
        // 201st gives nullopt before the stack runs out.
        if (depth > MAX_DEPTH)
            return std::nullopt;
        skip(depth);
        const QChar c = peek();
        if (c == u'{')
            return brace(depth + 1);
        if (c == u'[')
            return sequence(depth + 1, u']', false);
        if (c == u'(')
            return sequence(depth + 1, u')', true);
        std::optional<QVariant> v = atom(depth);
        if (!v)
            return std::nullopt;
        // A bare tuple ("1, 2") stands only at the top.
        skip(depth);
        if (top && peek() == u',') {
            QVariantList items{*v};
            // A comma at the end is allowed: "1," gives {"$tuple": [1]}, as the loop stops when
            // nothing follows the comma.
            while (eat(u',', depth)) {
                skip(depth);
                if (pos_ == s_.size())
                    break;
                std::optional<QVariant> next = value(depth + 1);
                if (!next)
                    return std::nullopt;
                items << *next;
            }
            return tagged(QStringLiteral("$tuple"), items);
        }
        return v;
    }

    // Wraps a value that has no QVariant type of its own as a one-key map. dict_rest keeps keys
    // that start with "$" out of plain maps, so what a user wrote cannot be mistaken for a tag.
    static QVariant tagged(const QString& tag, const QVariant& v) { return QVariantMap{{tag, v}}; }

    // Follows Python's rule for set members and dictionary keys: numbers, texts, True, None and
    // tuples of such values qualify; lists, dictionaries and sets do not.
    static bool hashable(const QVariant& v) {
        if (v.typeId() == QMetaType::QVariantList)
            return false;
        if (v.typeId() == QMetaType::QVariantMap) {
            const QVariantMap m = v.toMap();
            // A tag has exactly one key, so any other size is a dictionary. A one-key dictionary
            // such as {"a": 1} gets past this test but matches no tag below.
            if (m.size() != 1)
                return false;
            const QString tag = m.firstKey();
            // A tuple is only as good as its items: (1, [2]) is refused because of the list, and
            // nested tuples are tested the same way.
            if (tag == QLatin1String("$tuple")) {
                for (const QVariant& x : m.first().toList())
                    if (!hashable(x))
                        return false;
                return true;
            }
            return tag == QLatin1String("$complex") || tag == QLatin1String("$int");
        }
        return true;
    }

    // Reads lists and round brackets up to close. The caller has only looked at the opening
    // bracket, so the first step is to move past it.
    std::optional<QVariant> sequence(int depth, QChar close, bool parens) {
        if (depth > MAX_DEPTH)
            return std::nullopt;
        ++pos_;
        QVariantList items;
        bool trailing_comma = false;
        while (true) {
            // Tried first in each round, so it catches both an empty "[]" and the close after a
            // trailing comma, as in "[1, 2,]".
            if (eat(close, depth))
                break;
            std::optional<QVariant> v = value(depth);
            if (!v)
                return std::nullopt;
            items << *v;
            // Kept beyond the loop because this comma alone tells the tuple "(1,)" from the
            // bracketed number "(1)".
            trailing_comma = eat(u',', depth);
            if (!trailing_comma) {
                if (!eat(close, depth))
                    return std::nullopt;
                break;
            }
        }
        if (!parens)
            return QVariant(items);
        // "(x)" is x itself; "(x,)" and "()" are tuples.
        if (items.size() == 1 && !trailing_comma)
            return items.first();
        return tagged(QStringLiteral("$tuple"), items);
    }

    // Chooses between dictionary and set only after the first value: a colon makes it a
    // dictionary, a comma or the close a set. An empty pair of braces is the empty dictionary, as
    // in Python.
    std::optional<QVariant> brace(int depth) {
        if (depth > MAX_DEPTH)
            return std::nullopt;
        ++pos_;
        if (eat(u'}', depth))
            return QVariant(QVariantMap{});
        std::optional<QVariant> first = value(depth);
        if (!first)
            return std::nullopt;
        if (eat(u':', depth))
            return dict_rest(depth, *first);
        // A set: "{1, 2}".
        if (!hashable(*first))
            return std::nullopt;
        QVariantList members{*first};
        while (eat(u',', depth)) {
            // Allows a comma before the close, as in "{1, 2,}".
            if (eat(u'}', depth))
                return set_of(members);
            std::optional<QVariant> v = value(depth);
            if (!v || !hashable(*v))
                return std::nullopt;
            members << *v;
        }
        if (!eat(u'}', depth))
            return std::nullopt;
        return set_of(members);
    }

    // Keeps the first of equal members, in the order written: {1, 2, 1} gives {"$set": [1, 2]}.
    static QVariant set_of(const QVariantList& members) {
        QVariantList unique;
        for (const QVariant& m : members)
            if (!unique.contains(m))
                unique << m;
        return tagged(QStringLiteral("$set"), unique);
    }

    // Goes on after the first colon, with the first key already read. Pairs are gathered in a list
    // because keys may be of any hashable kind; the final form is chosen once all of them are
    // known.
    std::optional<QVariant> dict_rest(int depth, QVariant key) {
        QList<std::pair<QVariant, QVariant>> pairs;
        while (true) {
            // Stands at the top of the loop, so it covers the key handed in as well as each later
            // one.
            if (!hashable(key))
                return std::nullopt;
            std::optional<QVariant> v = value(depth);
            if (!v)
                return std::nullopt;
            // A repeated key keeps its last value, in the place it first took.
            bool replaced = false;
            for (auto& [k, old] : pairs)
                if (k == key) {
                    old = *v;
                    replaced = true;
                }
            if (!replaced)
                pairs.append({key, *v});
            if (!eat(u',', depth)) {
                if (!eat(u'}', depth))
                    return std::nullopt;
                break;
            }
            if (eat(u'}', depth))
                break;
            // Each further key needs a colon of its own: "{1: 2, 3}" ends here.
            std::optional<QVariant> next = value(depth);
            if (!next || !eat(u':', depth))
                return std::nullopt;
            key = *next;
        }
        // A plain map is used only if every key is a text that does not start with "$". {"a": 1}
        // stays as it is, {1: 2} becomes {"$map": [[1, 2]]}, and {"$int": 2} becomes {"$map":
        // [["$int", 2]]}, as it would otherwise read as a tag.
        bool plain = true;
        for (const auto& [k, v] : pairs)
            if (k.typeId() != QMetaType::QString || k.toString().startsWith(u'$'))
                plain = false;
        if (plain) {
            // QVariantMap sorts by key, so a plain dictionary loses the order it was written in,
            // while the "$map" list keeps it.
            QVariantMap m;
            for (const auto& [k, v] : pairs)
                m.insert(k.toString(), v);
            return QVariant(m);
        }
        QVariantList list;
        for (const auto& [k, v] : pairs)
            list << QVariant(QVariantList{k, v});
        return tagged(QStringLiteral("$map"), list);
    }

    std::optional<QVariant> atom(int depth) {
        const QChar c = peek();
        if (c.isLetter() || c == u'_') {
            // A string prefix, or one of the three names the reader knows.
            qsizetype end = pos_;
            // Takes the whole word before judging it, so that Truex is not read as True with an x
            // left over.
            while (end < s_.size() && is_name_char(s_[end]))
                ++end;
            const QString word = s_.mid(pos_, end - pos_);
            const QChar after = end < s_.size() ? s_[end] : QChar();
            // A quote right behind a word of one or two letters makes that word a string prefix. R
            // and U count like r and u, as the word is lower-cased first.
            if ((after == u'\'' || after == u'"') && word.size() <= 2) {
                const QString prefix = word.toLower();
                if (prefix == QLatin1String("r") || prefix == QLatin1String("u")) {
                    pos_ = end;
                    return strings(depth, prefix == QLatin1String("r"));
                }
                // Bytes and formatted strings are no texts the parameters can hold.
                return std::nullopt;
            }
            pos_ = end;
            // The language's reader takes "set()" for the empty set, which has no literal.
            if (word == QLatin1String("set")) {
                // Only white space or comments may stand between the brackets, so set([1]) is
                // refused like any other call.
                if (!eat(u'(', depth) || !eat(u')', depth))
                    return std::nullopt;
                return set_of({});
            }
            if (word == QLatin1String("True"))
                return QVariant(true);
            if (word == QLatin1String("False"))
                return QVariant(false);
            if (word == QLatin1String("None"))
                return QVariant();
            return std::nullopt;
        }
        if (c == u'\'' || c == u'"')
            return strings(depth, false);
        // Whatever is left must be a number; a stray character or the end of the text gives
        // nullopt there.
        return signed_number(depth);
    }

    // Adjacent strings join into one, as the language reads them.
    std::optional<QVariant> strings(int depth, bool raw) {
        QString out;
        std::optional<QString> part = string_part(raw);
        if (!part)
            return std::nullopt;
        out += *part;
        while (true) {
            // White space is skipped only on trial. If no further string follows, pos_ goes back
            // and the caller does its own skip.
            const qsizetype save = pos_;
            skip(depth);
            const QChar c = peek();
            bool next_raw = false;
            // A prefix counts only with a quote right behind it, and it holds for its own part
            // alone: a raw string may be followed by one whose escapes are read.
            if ((c == u'r' || c == u'R' || c == u'u' || c == u'U') &&
                (peek(1) == u'\'' || peek(1) == u'"')) {
                next_raw = c == u'r' || c == u'R';
                ++pos_;
            } else if (c != u'\'' && c != u'"') {
                pos_ = save;
                break;
            }
            part = string_part(next_raw);
            if (!part)
                return std::nullopt;
            out += *part;
        }
        return QVariant(out);
    }

    // Expects pos_ on the opening quote and leaves it behind the closing one. A string that is not
    // closed runs to the end of the text and gives nullopt.
    std::optional<QString> string_part(bool raw) {
        const QChar quote = peek();
        // Three quotes open a long string. Two quotes followed by anything else are the empty
        // string: one is skipped here and the loop finds the closing one at once.
        const bool triple = peek(1) == quote && peek(2) == quote;
        pos_ += triple ? 3 : 1;
        QString out;
        while (true) {
            if (pos_ >= s_.size())
                return std::nullopt;
            const QChar c = s_[pos_];
            if (c == quote) {
                if (!triple) {
                    ++pos_;
                    return out;
                }
                if (peek(1) == quote && peek(2) == quote) {
                    pos_ += 3;
                    return out;
                }
                // One or two quotes inside a triple-quoted string are ordinary text; only three in
                // a row close it.
                out += c;
                ++pos_;
                continue;
            }
            // Only a triple-quoted string may run over a line end. A line end behind a backslash
            // does not reach this test, as the two characters are taken together below.
            if ((c == u'\n' || c == u'\r') && !triple)
                return std::nullopt;
            if (c != u'\\') {
                out += c;
                ++pos_;
                continue;
            }
            if (pos_ + 1 >= s_.size())
                return std::nullopt;
            const QChar e = s_[pos_ + 1];
            if (raw) {
                // A raw string keeps the backslash; it still cannot end on one.
                out += c;
                out += e;
                pos_ += 2;
                continue;
            }
            pos_ += 2;
            switch (e.unicode()) {
            // A backslash at the end of a line joins it with the next one, so nothing is added.
            // The carriage return case also takes the line feed behind it.
            case '\n':
                break;
            case '\r':
                if (peek() == u'\n')
                    ++pos_;
                break;
            case '\\':
                out += u'\\';
                break;
            case '\'':
                out += u'\'';
                break;
            case '"':
                out += u'"';
                break;
            case 'a':
                out += QChar(7);
                break;
            case 'b':
                out += QChar(8);
                break;
            case 'f':
                out += QChar(12);
                break;
            case 'n':
                out += QChar(10);
                break;
            case 'r':
                out += QChar(13);
                break;
            case 't':
                out += QChar(9);
                break;
            case 'v':
                out += QChar(11);
                break;
            case 'x':
            case 'u':
            case 'U': {
                const int digits = e == u'x' ? 2 : e == u'u' ? 4 : 8;
                if (pos_ + digits > s_.size())
                    return std::nullopt;
                const QString hex = s_.mid(pos_, digits);
                // Each character is checked here because toUInt ignores blanks around a number, so
                // " 4" would pass for two digits.
                for (const QChar h : hex)
                    if (!((h >= u'0' && h <= u'9') || (h.toLower() >= u'a' && h.toLower() <= u'f')))
                        return std::nullopt;
                const uint code = hex.toUInt(nullptr, 16);
                // 0x10FFFF is the last code point of Unicode, and eight digits can name larger
                // numbers.
                if (code > 0x10FFFF)
                    return std::nullopt;
                pos_ += digits;
                // fromUcs4 makes a surrogate pair for codes above 0xFFFF, which do not fit into
                // one QChar.
                out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
                break;
            }
            default:
                if (e >= u'0' && e <= u'7') {
                    uint code = e.unicode() - '0';
                    // Up to two more octal digits join the first one: \101 gives 1 * 64 + 0 * 8 +
                    // 1 = 65, the letter A.
                    for (int i = 0; i < 2 && peek() >= u'0' && peek() <= u'7'; ++i) {
                        code = code * 8 + (peek().unicode() - '0');
                        ++pos_;
                    }
                    out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
                } else {
                    // An unknown escape keeps its backslash, as the language does.
                    out += u'\\';
                    out += e;
                }
            }
        }
    }

    // value holds a qlonglong, a double or a "$int" tag. With imaginary set it is the part in
    // front of j, which is a double.
    struct Number {
        QVariant value;
        bool imaginary = false;
    };

    // A number with an optional sign, or a real and an imaginary number joined by + or -.
    std::optional<QVariant> signed_number(int depth) {
        // The whole of 3+4j gives {"$complex": [3, 4]}. A lone -2j gives [0, -2], with the sign
        // taken here along with the number.
        std::optional<Number> left = number_with_sign(depth);
        if (!left)
            return std::nullopt;
        const qsizetype save = pos_;
        skip(depth);
        const QChar op = peek();
        // Only a real number plus or minus an imaginary one is joined. "1+2" has no imaginary
        // right side and is refused here; in "2j+1" the plus is left over and read() refuses the
        // text. No sum is worked out.
        if ((op == u'+' || op == u'-') && !left->imaginary) {
            ++pos_;
            skip(depth);
            std::optional<Number> right = unsigned_number();
            if (!right || !right->imaginary)
                return std::nullopt;
            const double im = right->value.toDouble() * (op == u'-' ? -1.0 : 1.0);
            return complex(left->value.toDouble(), im);
        }
        // The skip served only to look for an operator, so the white space goes back to the
        // caller.
        pos_ = save;
        if (left->imaginary)
            return complex(0.0, left->value.toDouble());
        return left->value;
    }

    static QVariant complex(double re, double im) {
        return tagged(QStringLiteral("$complex"), QVariantList{re, im});
    }

    // Takes one sign at most: in "--1" the second sign is no digit, so the number is refused.
    // White space may stand between sign and number.
    std::optional<Number> number_with_sign(int depth) {
        int sign = 1;
        const QChar c = peek();
        if (c == u'+' || c == u'-') {
            sign = c == u'-' ? -1 : 1;
            ++pos_;
            skip(depth);
        }
        std::optional<Number> n = unsigned_number();
        if (!n)
            return std::nullopt;
        if (sign < 0)
            n->value = negate(n->value);
        return n;
    }

    static QVariant negate(const QVariant& v) {
        if (v.typeId() == QMetaType::Double)
            return -v.toDouble();
        if (v.typeId() == QMetaType::LongLong) {
            const qlonglong n = v.toLongLong();
            if (n == std::numeric_limits<qlonglong>::min())
                return tagged(QStringLiteral("$int"), QStringLiteral("9223372036854775808"));
            return -n;
        }
        // A whole number past 64 bits, as digits.
        const QString digits = v.toMap().value(QStringLiteral("$int")).toString();
        // -9223372036854775808 fits into 64 bits although its digits without the sign do not. They
        // arrive as a "$int" tag, and this brings the value back to a plain qlonglong.
        if (digits == QLatin1String("9223372036854775808"))
            return std::numeric_limits<qlonglong>::min();
        return tagged(QStringLiteral("$int"), QString(QLatin1Char('-') + digits));
    }

    // Reads whole numbers in base 2, 8, 10 and 16, floats and imaginary numbers. A sign is not
    // taken here; number_with_sign and signed_number deal with it.
    std::optional<Number> unsigned_number() {
        auto digits_of = [this](auto is_digit) {
            QString out;
            // Starts true so that a leading underscore is not taken, and is true after each
            // underscore so that two in a row stop the loop. 1_000 gives the digits 1000; 1__0
            // stops after the 1 and is refused as the underscore is left over.
            bool last_underscore = true;
            while (pos_ < s_.size()) {
                const QChar c = s_[pos_];
                if (is_digit(c)) {
                    out += c;
                    last_underscore = false;
                } else if (c == u'_' && !last_underscore && pos_ + 1 < s_.size() &&
                           is_digit(s_[pos_ + 1])) {
                    last_underscore = true;
                } else {
                    break;
                }
                ++pos_;
            }
            return out;
        };
        auto dec = [](QChar c) { return c >= u'0' && c <= u'9'; };
        if (peek() == u'0' && (peek(1) == u'x' || peek(1) == u'X' || peek(1) == u'o' ||
                               peek(1) == u'O' || peek(1) == u'b' || peek(1) == u'B')) {
            const QChar base_char = peek(1).toLower();
            pos_ += 2;
            // Python allows one underscore right behind the base prefix, as in 0x_ff.
            if (peek() == u'_')
                ++pos_;
            const int base = base_char == u'x' ? 16 : base_char == u'o' ? 8 : 2;
            const QString d = digits_of([base](QChar c) {
                const int v = c.isDigit() ? c.digitValue()
                              : (c.toLower() >= u'a' && c.toLower() <= u'f')
                                  ? c.toLower().unicode() - 'a' + 10
                                  : 99;
                return v < base;
            });
            // Refuses a prefix without digits and a digit outside the base: in 0b12 the loop stops
            // at the 2, which is then a leftover name character.
            if (d.isEmpty() || (pos_ < s_.size() && is_name_char(s_[pos_])))
                return std::nullopt;
            return Number{whole(d, base)};
        }
        const QString int_part = digits_of(dec);
        QString frac_part;
        bool has_dot = false;
        if (peek() == u'.') {
            has_dot = true;
            ++pos_;
            if (dec(peek()))
                frac_part = digits_of(dec);
        }
        // A lone dot, a letter or the end of the text stops here; "1." and ".5" each have one part
        // and go on.
        if (int_part.isEmpty() && frac_part.isEmpty())
            return std::nullopt;
        QString exponent;
        if (peek() == u'e' || peek() == u'E') {
            qsizetype save = pos_;
            ++pos_;
            QString sign;
            if (peek() == u'+' || peek() == u'-') {
                sign = peek();
                ++pos_;
            }
            const QString d = digits_of(dec);
            // An e must be followed by digits, with or without a sign, so 1e and 1e+ are refused.
            if (d.isEmpty()) {
                pos_ = save;
                return std::nullopt;
            }
            exponent = QLatin1Char('e') + sign + d;
        }
        bool imaginary = false;
        if (peek() == u'j' || peek() == u'J') {
            imaginary = true;
            ++pos_;
        }
        // A number must not run into a name or a second dot; "12abc" and "1.2.3" are refused as a
        // whole and not cut in two.
        if (pos_ < s_.size() && (is_name_char(s_[pos_]) || s_[pos_] == u'.'))
            return std::nullopt;
        // Only bare digits stay whole numbers: 10 is whole, while 10.0, 1e1 and 10j are read as
        // floats.
        if (!has_dot && exponent.isEmpty() && !imaginary) {
            // "007" is refused; "0" and "00" are whole numbers.
            if (int_part.size() > 1 && int_part.startsWith(u'0') &&
                int_part != QString(int_part.size(), u'0'))
                return std::nullopt;
            return Number{whole(int_part, 10)};
        }
        const QString text = (int_part.isEmpty() ? QStringLiteral("0") : int_part) +
                             QLatin1Char('.') +
                             (frac_part.isEmpty() ? QStringLiteral("0") : frac_part) + exponent;
        bool ok = false;
        double d = text.toDouble(&ok);
        if (!ok) {
            // Overflow reads as infinity, as the language reads it.
            d = std::strtod(text.toLatin1().constData(), nullptr);
        }
        return Number{d, imaginary};
    }

    // Takes digits without sign or prefix and gives a qlonglong when the value fits, else a "$int"
    // tag with the digits in base ten.
    static QVariant whole(const QString& digits, int base) {
        bool ok = false;
        const qulonglong n = digits.toULongLong(&ok, base);
        // Parsing as unsigned succeeds up to 2^64 - 1, but a qlonglong ends at 2^63 - 1; values in
        // between go on to the digit list.
        if (ok && n <= qulonglong(std::numeric_limits<qlonglong>::max()))
            return qlonglong(n);
        // Past 64 bits the digits travel in base ten.
        QList<int> dec{0};
        // Long multiplication by hand: dec holds decimal digits, lowest first, and each new digit
        // makes the number times base plus that digit. Hex 10 as a small case: the 1 gives [1];
        // for the 0, 1 * 16 + 0 = 16 leaves 6 and carries 1, so dec is [6, 1], read backwards as
        // 16.
        for (const QChar c : digits) {
            int carry = c.isDigit() ? c.digitValue() : c.toLower().unicode() - 'a' + 10;
            for (int& d : dec) {
                const int v = d * base + carry;
                d = v % 10;
                carry = v / 10;
            }
            // In base 16 the carry can reach 15, which is two decimal digits, hence a loop and not
            // a single append.
            while (carry) {
                dec << carry % 10;
                carry /= 10;
            }
        }
        QString out;
        for (qsizetype i = dec.size() - 1; i >= 0; --i)
            out += QChar(u'0' + dec[i]);
        return tagged(QStringLiteral("$int"), out);
    }
};

} // namespace

// Gives the dictionary or nullopt, with no word on whether the text was malformed or held some
// other kind of value.
std::optional<QVariantMap> read_params_literal(const QString& text) {
    const std::optional<QVariant> v = LiteralReader(text).read();
    if (!v || v->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap m = v->toMap();
    // A tuple, set, complex number or long number is a map too, but no dictionary.
    if (m.size() == 1) {
        const QString tag = m.firstKey();
        if (tag == QLatin1String("$tuple") || tag == QLatin1String("$set") ||
            tag == QLatin1String("$complex") || tag == QLatin1String("$int"))
            return std::nullopt;
    }
    return m;
}

// ---------------------------------------------------------------------------------------------
// Model registry requests

QJsonObject GetModelMetaRequest::body() const {
    // Both keys are written in either case, with null for the one that is not set.
    QJsonObject o;
    o.insert(QStringLiteral("model_uri"), model_uri ? QJsonValue(*model_uri) : QJsonValue());
    o.insert(QStringLiteral("model_json_path"),
             model_json_path ? QJsonValue(*model_json_path) : QJsonValue());
    return o;
}

ResponsePtr GetModelMetaRequest::make_response() const {
    return std::make_shared<GetModelMetaResponse>();
}

// model_conf_json is a text that holds JSON, not a nested object, and is kept unparsed here.
// prepare_ws_b64 is set only when a text came.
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
    // An answer without a results array leaves model_search_results as it was, while an empty
    // array stores an empty list.
    if (!results.isArray())
        return;
    // Each number stays optional, so a model without a staging version gives nullopt there and not
    // version 0.
    const auto number = [](const QJsonObject& o, const char* key) -> std::optional<qint64> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble())
            return std::nullopt;
        return static_cast<qint64>(v.toDouble());
    };
    QList<ModelSearchResult> list;
    for (const QJsonValue& v : results.toArray()) {
        const QJsonObject o = v.toObject();
        // Filled by position, so the keys must follow the member order of ModelSearchResult; the
        // six numbers have one type, and the compiler would not notice a swap.
        list << ModelSearchResult{o.value(QStringLiteral("model_name")).toString(),
                                  number(o, "latest_v"),
                                  number(o, "latest_v_timestamp"),
                                  number(o, "latest_staging_v"),
                                  number(o, "latest_staging_timestamp"),
                                  number(o, "latest_prod_v"),
                                  number(o, "latest_prod_timestamp")};
    }
    // The list is built apart and assigned as a whole, so reading a second answer replaces the
    // results and does not add to them.
    model_search_results.results = list;
}

} // namespace quorvancore
