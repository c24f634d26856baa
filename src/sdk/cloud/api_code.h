// SPDX-License-Identifier: GPL-3.0-or-later
// Requests that run code, scripts, connection tests and exports on a worker.
#pragma once

#include "sdk/cloud/api_request.h"
#include "sdk/sources/conn_conf.h"

#include <QMap>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace quorvancore {

// Describes what a worker can be asked to run or test, and what it answers. A request holds the
// caller's settings as plain members; body() turns them into JSON, and bulk() adds the frames in
// the two requests that have them. make_response() creates the matching response, whose read()
// fills it from the answer; a request without that override uses the base one. type_name() returns
// the struct's own name as text, so renaming a struct does not change the text by itself.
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
    // Unset when the answer gives no number, which must not be read as 0, a script's usual code
    // for success.
    std::optional<int> exit_code;
    QString type_name() const override { return QStringLiteral("RunScriptResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

// Has no response type of its own: the base response carries the outcome, and there are no further
// fields to read.
struct TestConnectionRequest : Request {
    ConnConfPtr conn_conf = {};
    QString type_name() const override { return QStringLiteral("TestConnectionRequest"); }
    QJsonObject body() const override;
};

struct GenerateCodeRequest : Request {
    QMap<QString, QVariantList> worksheets_dict = {};
    // The worksheets' names in the desktop's order (a JSON object keeps none); notebooks follow it.
    QStringList worksheets_order = {};
    // Ends in an underscore because template is a C++ keyword; the JSON key is spelled the same
    // way.
    QString template_ = {};
    QString app_user_name = {};
    QVariantMap params = {};
    QString export_name = {};
    std::optional<QString> dag_flow = {};
    // Kept optional so that no start date goes out as null and not as 0, which would be a real
    // point in time.
    std::optional<double> schedule_start_date_ts = {};
    std::optional<QString> schedule_interval = {};
    bool save_cloud_credentials = false;
    // Frames the step dicts name (a joined worksheet's data), sent in bulk.
    FrameRefs frames = {};
    QString type_name() const override { return QStringLiteral("GenerateCodeRequest"); }
    QJsonObject body() const override;
    QList<BulkItem> bulk() const override;
    ResponsePtr make_response() const override;
};

struct GenerateCodeResponse : Response {
    QStringList generated_file_paths;
    QString type_name() const override { return QStringLiteral("GenerateCodeResponse"); }
    void read(const QJsonObject& body, const QHash<QString, BulkItem>& bulk) override;
};

struct ExportDataRequest : Request {
    // Both connections have one type, so the compiler would not notice a swap; each goes into the
    // body under its own name.
    ConnConfPtr source_conn_conf = {};
    ConnConfPtr conn_conf = {};
    EngConfPtr eng_conf = {};
    // Optional, so that no list (null) differs from an empty one ([]).
    std::optional<QVariantList> step_dict_list = {};
    // Frames the step dicts name (a joined worksheet's data), sent in bulk.
    FrameRefs frames = {};
    QString type_name() const override { return QStringLiteral("ExportDataRequest"); }
    QJsonObject body() const override;
    QList<BulkItem> bulk() const override;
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

// Each of the three parts may be missing on its own, so test each one before use.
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

} // namespace quorvancore
