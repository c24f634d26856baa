// SPDX-License-Identifier: GPL-3.0-or-later
// The code tab's two jobs: a code test on a sample, in the desktop engine or on the worker,
// and an AI assistant request.
#include "code/script_tab.h"

#include "cloud/cloud_fleet_mgr.h"
#include "foundation/error_text.h"
#include "sdk/cloud/api_def.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/gen_ai.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/data/steps.h"
#include "sdk/ws/dataprep.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

namespace quorvan {

using namespace quorvancore;

// ---------------------------------------------------------------------------------------------
// TestCodeThread

TestCodeThread::TestCodeThread(QObject* parent, std::shared_ptr<WorksheetManager> wsm_in,
                               const QString& sampling_method_, std::optional<qint64> sample_size_,
                               const QString& code_block_, bool run_on_node_,
                               const TestCodeThreadOptions& o)
    : QVNThread(parent, o.success_msg, o.error_msg), sampling_method(sampling_method_),
      sample_size(sample_size_), code_block(code_block_), run_on_node(run_on_node_),
      is_sql(o.is_sql), sql_table_name(o.sql_table_name), apply_after_finish(o.apply_after_finish),
      wsm_(std::move(wsm_in)), cancel_(o.cancel) {}

// Runs the tab's slow work and leaves the outcome in the job as a result plus its payload. A code
// test goes either to the worker, which answers with a table as Base64 CSV, or to the engine in
// this process, which works on a sample of the loaded data. An assistant request picks a region,
// asks for code and keeps the code with the next token. Errors from the engine and the assistant
// become failed results, while unmet preconditions are thrown. The purge methods drop the payload,
// so it has to be read before they run.
void TestCodeThread::purge_payload() {
    wsm_.reset();
    test_df_.reset();
}

// Encodes the code as UTF-8 and then as Base64, the form both test paths use: "x=1" becomes
// "eD0x". Base64 is plain ASCII, so the Latin-1 step loses nothing.
QString TestCodeThread::encode_code(const QString& code) {
    return QString::fromLatin1(code.toUtf8().toBase64());
}

void TestCodeThread::_run() {
    if (run_on_node)
        _run_on_node();
    else
        _run_on_app();
}

void TestCodeThread::_run_on_node() {
    TestCodeRequest request;
    request.sampling_method = sampling_method;
    request.sample_size = sample_size;
    request.code_block_encoded = encode_code(code_block);
    request.is_sql = is_sql;
    // An empty table name is sent as absent, so the worker can tell it from a given one.
    request.sql_table_name =
        sql_table_name.isEmpty() ? std::nullopt : std::optional<QString>(sql_table_name);
    if (!wsm_)
        throw ValueError(QStringLiteral("The worksheet has no Worker"));
    const ResponsePtr response = api_manager_glbl().get_response(wsm_->webs_client(), request);
    // The worker's own result is taken over before the answer's type is checked, so a failure is
    // reported with its own message even when it comes in another response type.
    if (response->op_result)
        set_op_result(*response->op_result);
    if (!op_result().success())
        return;
    const auto typed = std::dynamic_pointer_cast<TestCodeResponse>(response);
    if (!typed)
        throw SystemError(QStringLiteral("The Worker answered a code test with ") +
                          response->type_name());
    // With this option Qt returns an empty array for malformed input. Empty output from non-empty
    // input therefore means bad Base64, while an empty text is a legitimate empty answer. For
    // example, "YSxiCjEsMgo=" decodes to a header "a,b" and one row "1,2".
    const QByteArray csv = QByteArray::fromBase64(typed->test_result_csv_b.toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (csv.isEmpty() && !typed->test_result_csv_b.isEmpty())
        throw ValueError(QStringLiteral("The Worker's result table is not Base64"));
    test_df_ = DataFrame::read_csv_text(QString::fromUtf8(csv));
}

void TestCodeThread::_run_on_app() {
    DataPrepC engine;
    if (!wsm_ || !wsm_->ws())
        throw ValueError(QStringLiteral("The worksheet has no data loaded"));
    // Sampling comes before the try block, so its exceptions leave this method as thrown, unlike
    // those of the step itself.
    const DataFramePtr sample = DataPrepC::sample(wsm_->ws()->df(), sampling_method, sample_size);
    const QString encoded = encode_code(code_block);
    // An unset language counts as Python code here.
    const bool sql = is_sql.value_or(false);
    const Step step =
        sql ? Step(StepType::RUN_SQL, StepParams{{StepParam::CODE_BLOCK, encoded},
                                                 {StepParam::TABLE_NAME, sql_table_name}})
            : Step(StepType::RUN_CODE, StepParams{{StepParam::CODE_BLOCK, encoded}});
    try {
        // The engine captures what this call prints on its own; the process's standard output
        // is never swapped, so tests of two tabs at once keep their own output.
        RunStepOutput out = engine.run_step(sample, step, cancel_.get());
        // The table is kept for the finish handler, and the console text gets its heading only
        // when something was printed, so a silent run shows no empty section.
        test_df_ = out.df;
        QString console = out.console;
        if (!console.isEmpty())
            console.prepend(QStringLiteral("\nConsole Output:\n"));
        set_op_result(
            OPResult({.success = true,
                      .msg = QStringLiteral("Completed running ") +
                             (sql ? QStringLiteral("SQL") : QStringLiteral("code")) +
                             QStringLiteral(", displaying new data in table..") + console}));
    } catch (const EngineError& e) {
        // A cancel arrives as an engine error and is recognised by its type name. It is reported
        // as a user matter without exception details; other engine errors carry their text and
        // those details.
        cancelled_ = e.py_type == QLatin1String("RunCancelled");
        set_op_result(cancelled_ ? OPResult({.msg = QStringLiteral("Cancelled: the test was "
                                                                   "stopped before it ended."),
                                             .user_error = true})
                                 : OPResult({.msg = error_text(e), .exc_info = true}));
    } catch (const std::exception& e) {
        set_op_result(OPResult({.msg = error_text(e), .exc_info = true}));
    }
}

// ---------------------------------------------------------------------------------------------
// AIAssistantThread

AIAssistantThread::AIAssistantThread(QObject* parent, std::shared_ptr<WorksheetManager> wsm_in,
                                     const QString& user_query_,
                                     const QVariantMap& ai_assistant_config_,
                                     const AIAssistantThreadOptions& o)
    : QVNThread(parent, o.success_msg, o.error_msg), user_query(user_query_),
      ai_assistant_config(ai_assistant_config_), assistant_model(o.assistant_model),
      code_language(o.code_language), sql_table_name(o.sql_table_name),
      apply_after_finish(o.apply_after_finish), wsm_(std::move(wsm_in)), api_token_(o.api_token),
      cloud_fleet_mgr_(&CloudAppManagerFactory::get_singleton()) {}

// Drops the worksheet, the generated code and the token. Whatever the finish handler needs from
// the job must be taken before this runs.
void AIAssistantThread::purge_payload() {
    wsm_.reset();
    generated_code_.reset();
    api_token_.reset();
}

void AIAssistantThread::_run() {
    K8sRegionPtr region;
    const CloudNodePtr node = wsm_ ? wsm_->node() : nullptr;
    // The worksheet's region is used only if it is a Kubernetes one. In every other case,
    // including no worksheet or no node, the region stays null and the preferred one is tried
    // next.
    if (node && node->region() && node->region()->is_k8s())
        region = std::dynamic_pointer_cast<K8sRegion>(node->region());
    if (!region)
        region = cloud_fleet_mgr_->get_preferred_k8s_region();
    // Without a region there is nothing to build the console client from, so the job stops before
    // any request.
    if (!region)
        throw SystemError(
            QStringLiteral("A Quorvan AI Service based Worker is required for AI Assistant"));
    auto console_client = std::make_shared<K8sConsoleClient>(region);
    try {
        // The data frame is null when there is no worksheet or no data in it, so a prompt can
        // still be sent without data.
        const GeneratedCode generated =
            AIAssistantHelper::generate_code({.assistant_config = ai_assistant_config,
                                              .user_query = user_query,
                                              .assistant_model = assistant_model,
                                              .console_client = console_client,
                                              .code_language = code_language,
                                              .sql_table_name = sql_table_name,
                                              .df = wsm_ && wsm_->ws() ? wsm_->ws()->df() : nullptr,
                                              .api_token = api_token_});
        generated_code_ = generated.code;
        // The token that came back takes the place of the one sent, and this is the one the tab
        // caches for its next request.
        api_token_ = generated.next_token;
        set_op_result(OPResult({.success = true}));
    } catch (const std::exception&) {
        // No code is set on this path, so the caller must test for success before reading it.
        set_op_result(OPResult({.exc_info = true}));
    }
}

} // namespace quorvan
