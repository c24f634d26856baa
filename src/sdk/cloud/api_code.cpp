// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_code.h"

#include "sdk/cloud/api_internal.h"

#include <QJsonArray>

namespace quorvancore {

using namespace api_internal;

// Writes the JSON bodies of requests that run code, scripts, previews and exports, and reads the
// answers back into fields. body() gives the JSON part and bulk() the frames that go beside it;
// make_response() creates the response type whose read() later takes the answer. An unset eng_conf
// or step_dict_list goes out as null, and a text missing from an answer reads as empty. The read()
// methods expect a fresh response object, since a value missing from the answer does not always
// clear its field.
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
    // Set only from a number, so a script whose exit code is unknown stays apart from one that
    // ended with 0.
    if (body.value(QStringLiteral("exit_code")).isDouble())
        exit_code = body.value(QStringLiteral("exit_code")).toInt();
}

QJsonObject TestConnectionRequest::body() const {
    return {{"conn_conf", conn_json(conn_conf)}};
}

QJsonObject GenerateCodeRequest::body() const {
    QJsonObject sheets;
    // Each sheet's list becomes an array under its name; a sheet with an empty list still gets its
    // key, with an empty array.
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

// body() has no key for the frames, so their data reaches the worker through this list alone.
QList<BulkItem> GenerateCodeRequest::bulk() const {
    return frames_bulk(frames);
}

ResponsePtr GenerateCodeRequest::make_response() const {
    return std::make_shared<GenerateCodeResponse>();
}

// Appends to the list, so reading a second answer into the same object would list the files of
// both.
void GenerateCodeResponse::read(const QJsonObject& body, const QHash<QString, BulkItem>&) {
    for (const QJsonValue& v : body.value(QStringLiteral("generated_file_paths")).toArray())
        generated_file_paths << v.toString();
}

// step_dict_list tells two cases apart: unset goes out as null, an empty list as [].
QJsonObject ExportDataRequest::body() const {
    return {{"source_conn_conf", conn_json(source_conn_conf)},
            {"conn_conf", conn_json(conn_conf)},
            {"eng_conf", eng_conf ? QJsonValue(QJsonObject::fromVariantMap(eng_conf->to_dict()))
                                  : QJsonValue()},
            {"step_dict_list", step_dict_list
                                   ? QJsonValue(QJsonArray::fromVariantList(*step_dict_list))
                                   : QJsonValue()}};
}

QList<BulkItem> ExportDataRequest::bulk() const {
    return frames_bulk(frames);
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
    // Without an object here selection_stats stays unset, so its presence alone says that
    // statistics came.
    if (body.value(QStringLiteral("selection_stats")).isObject()) {
        const QJsonObject s = body.value(QStringLiteral("selection_stats")).toObject();
        // Filled by position, so the three keys must follow the member order of SelectionStats.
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

} // namespace quorvancore
