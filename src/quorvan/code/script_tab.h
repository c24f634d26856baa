// SPDX-License-Identifier: GPL-3.0-or-later
// The code tab of a worksheet page: Python, SQL or a request in plain words that an AI assistant
// turns into code, tested on a sample of the worksheet's data and applied back to the worksheet
// as one step; Python code can be kept as a snippet file.
#pragma once

#include "foundation/qvn_thread.h"
#include "tabs/tab.h"

#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/engine/engine.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QComboBox;
class QFont;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QToolButton;
class QVBoxLayout;

namespace quorvancore {
class WorksheetManager;
class K8sRegion;
} // namespace quorvancore

namespace quorvan {

class CloudAppManager;
class QVNCodeTextEdit;
class QVNSQLTextEdit;
class QVNTM;
class WorksheetPage;

struct TestCodeThreadOptions {
    // Stops a test in the desktop engine when cancelled.
    std::shared_ptr<quorvancore::RunCancel> cancel = {};
    std::optional<bool> is_sql = {};
    QString sql_table_name = {};
    bool apply_after_finish = false;
    QString success_msg = {};
    QString error_msg = {};
};

// Runs a tab's code once on a sample of the worksheet's data: in the desktop engine, or on the
// worksheet's worker as a code-test request. Leaves the outcome and the result frame.
class TestCodeThread : public QVNThread {
    Q_OBJECT
public:
    TestCodeThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                   const QString& sampling_method, std::optional<qint64> sample_size,
                   const QString& code_block, bool run_on_node,
                   const TestCodeThreadOptions& options = {});

    const QString sampling_method;
    const std::optional<qint64> sample_size;
    const QString code_block;
    const bool run_on_node;
    const std::optional<bool> is_sql;
    const QString sql_table_name;
    const bool apply_after_finish;

    // The test was stopped by its Cancel before it ended.
    bool cancelled() const { return cancelled_; }
    const std::shared_ptr<quorvancore::RunCancel>& run_cancel() const { return cancel_; }
    const std::shared_ptr<quorvancore::WorksheetManager>& wsm() const { return wsm_; }
    // The frame the code gave back; null until the run succeeded, and once purged.
    const quorvancore::DataFramePtr& test_df() const { return test_df_; }

    // The code as it travels: standard Base64 of its UTF-8 bytes.
    static QString encode_code(const QString& code);

    // The worksheet and the result frame go; the code and options are small.
    void purge_payload() override;

protected:
    void _run() override;

private:
    void _run_on_node();
    void _run_on_app();

    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    quorvancore::DataFramePtr test_df_;
    std::shared_ptr<quorvancore::RunCancel> cancel_;
    bool cancelled_ = false;
};

struct AIAssistantThreadOptions {
    std::optional<QString> assistant_model = {};
    std::optional<QString> api_token = {};
    QString code_language = QStringLiteral("python");
    std::optional<QString> sql_table_name = {};
    QString success_msg = {};
    bool apply_after_finish = false;
    QString error_msg = {};
};

// Asks the AI assistant of a Kubernetes region for code answering a request in plain words.
// The token it is given and the one it brings back pass through memory only.
class AIAssistantThread : public QVNThread {
    Q_OBJECT
public:
    AIAssistantThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                      const QString& user_query, const QVariantMap& ai_assistant_config,
                      const AIAssistantThreadOptions& options = {});

    const QString user_query;
    // The assistant's settings as the region lists them; they hold no token.
    const QVariantMap ai_assistant_config;
    const std::optional<QString> assistant_model;
    const QString code_language;
    const std::optional<QString> sql_table_name;
    const bool apply_after_finish;

    const std::shared_ptr<quorvancore::WorksheetManager>& wsm() const { return wsm_; }
    const std::optional<QString>& generated_code() const { return generated_code_; }
    // The token given at the start, replaced by the one the assistant brings back.
    const std::optional<QString>& api_token() const { return api_token_; }

    // The token, the code and the worksheet go.
    void purge_payload() override;

protected:
    void _run() override;

private:
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    std::optional<QString> generated_code_;
    std::optional<QString> api_token_;
    CloudAppManager* cloud_fleet_mgr_ = nullptr;
};

// One region's entry of the process-wide assistant token cache.
struct AIAssistantRegionMeta {
    std::shared_ptr<quorvancore::K8sRegion> region;
    QList<QVariantMap> config_list;
    std::optional<QString> cached_api_token = {};
};

class ScriptTab : public Tab {
    Q_OBJECT
public:
    static inline const QString RUN_LOCAL = QStringLiteral("Local (Pandas)");
    static inline const QString RUN_ON_NODE = QStringLiteral("Remote Worker");
    static inline const QString AI_ASSISTANT_PYTHON = QStringLiteral("Python");
    static inline const QString AI_ASSISTANT_SQL = QStringLiteral("SQL");
    static constexpr TabCommand CODE_MENU{"code_menu"};
    static constexpr TabCommand TEST{"test"};
    static constexpr TabCommand APPLY{"apply"};
    static constexpr TabCommand ACTION_CANCEL{"cancel"};
    static constexpr TabCommand SAVE_AS_SNIPPET{"save_as_snippet"};
    // What the console puts between an entry and the ones before it.
    static inline const QString CONSOLE_SEPARATOR =
        QStringLiteral("\n\n--- Previous message ---\n");

    ScriptTab(int tab_id, const QString& tab_name, WorksheetPage* parent_worksheet_page,
              const QString& mode = QStringLiteral("python"),
              const std::optional<QString>& initial_code_block = std::nullopt,
              TabState state = TabState::UNKNOWN, const QString& tool_tip = QString());
    ~ScriptTab() override;

    // --- what the tab keeper asks ---
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    std::optional<QIcon> icon() const override;
    bool has_changes() override;
    // Code not yet applied to the worksheet; Yes is the default.
    std::optional<CloseQuestion> close_question() override;
    void free_resources() override;
    static QStringList main_frame_actions_to_hide();
    QStringList get_main_frame_actions_to_hide() const override;

protected:
    void _create_widgets() override;
    void _create_actions() override;

private:
    friend struct ScriptTabProbe;

    // Shared by every code tab of the process, memory only.
    static QList<AIAssistantRegionMeta>& ai_assistant_region_cache();

    // --- state ---
    QString current_code() const;
    bool run_on_node() const;
    bool node_available() const;
    bool advanced_options_on() const;
    QString get_first_numeric_column() const;
    bool has_col_with_space() const;

    // --- console and result table ---
    void add_to_console_text(const QString& message, bool exc_info = false);
    void refresh_grid_model(TestCodeThread* test_code_thread = nullptr,
                            bool use_last_test_result = true);
    void update_grid_model(const quorvancore::DataFramePtr& new_df,
                           bool python_code_executed = false);
    void refresh_model_view();

    // --- commands ---
    void _on_test_toolbar();
    void _on_test_code(bool apply_after_finish = false);
    void _on_test_code_finished(TestCodeThread& test_code_thread);
    void _on_apply_toolbar();
    void _on_apply_code();
    void _on_cancel();
    void _on_save_as_snippet();
    void _on_table_double_clicked(int item);
    void _on_advanced_button();
    bool _node_active_check();
    void _set_yourself_and_parent_enabled(bool enabled);

    // --- AI assistant ---
    std::optional<QString> _get_user_query();
    void _on_exec_ai_assistant_prompt(bool apply_after_finish = false);
    void _on_ai_assistant_get_code_finished(AIAssistantThread& ai_assistant_thread);
    void _ai_assistant_api_token_set_cache(const QVariantMap& ai_assistant_config,
                                           const std::optional<QString>& api_token);
    std::optional<QString>
    _ai_assistant_api_token_get_cache(const QVariantMap& ai_assistant_config);
    void _switch_ai_assistant_lang(const QString& new_ai_assistant_lang);
    static QString _get_ai_config_summary(const QVariantMap& ai_assistant_config);
    void _on_ai_assistant_config_changed();
    void _on_ai_assistant_lang_changed();

    // The name under which SQL sees the worksheet's data, made from a tab name.
    static QString sql_table_name_of(const QString& tab_name);
    // What a double click writes for a column label: the label quoted for the language, to go
    // between the editor's own quote marks when `bare_inside_quotes`.
    static QString column_reference(const QString& label, bool is_sql, bool bare_inside_quotes);
    // The local time as the console writes it.
    static QString console_time();

    void _switch_mode(const QString& mode);
    void _update_widget_visibility();
    QString _get_sql_table_name() const;
    // The constructor's steps that need the page and the actions.
    void finish_construction_();
    void _prepare_for_ai_assistant();
    void _populate_ai_assistant_config_combo(const QList<QVariantMap>& ai_assistant_config_list);
    void
    _populate_ai_assistant_models_combo(const std::optional<QStringList>& ai_assistant_model_list,
                                        const std::optional<QString>& default_model);
    // The cache entry and the position of the configuration that matches, or none.
    std::optional<std::pair<int, int>> find_cached_config_(const QVariantMap& config) const;
    quorvancore::DataFramePtr worksheet_df_() const;
    void show_worksheet_rows_();

    QPointer<WorksheetPage> parent_worksheet_page;
    // Kept past the page's life, so applying to a closed worksheet reaches the keeper's answer.
    int parent_worksheet_page_id = -1;
    // Whether the tab holds its worksheet busy while it tests code.
    bool holds_page_ = false;
    CloudAppManager* cloud_fleet_mgr = nullptr;
    QString mode;
    bool is_python = false;
    bool is_sql = false;
    bool is_ai_assistant = false;
    std::unique_ptr<QVNTM> grid_model;
    std::optional<QString> last_saved_snippet_location;
    std::optional<QString> sample_code;
    std::optional<quorvancore::QVNEng> node_engine_type;
    bool cloud_only = false;
    QString sql_table_name;
    std::shared_ptr<quorvancore::K8sRegion> ai_assistant_region;
    QString ai_assistant_last_user_query;
    QString ai_assistant_generated_python_code;
    QString ai_assistant_generated_sql_code;
    QString ai_assistant_err_icon_resource;
    QString code_err_icon_resource;
    QString comment_text;

    // The page; object names equal the field names.
    QVBoxLayout* vertical_layout = nullptr;
    QSplitter* splitter = nullptr;
    QTableView* code_result_table_view = nullptr;
    std::unique_ptr<QFont> code_result_table_view_font;
    QPlainTextEdit* ai_assistant_prompt_edit = nullptr;
    QToolButton* advanced_button = nullptr;
    QVNSQLTextEdit* code_sql_text_edit = nullptr;
    QVNCodeTextEdit* code_python_text_edit = nullptr;
    // The Cancel of the desktop test now running; null when none runs.
    std::shared_ptr<quorvancore::RunCancel> test_cancel_;
    QWidget* test_code_group_widget = nullptr;
    QHBoxLayout* test_code_group_h_layout = nullptr;
    QLabel* ai_assistant_label = nullptr;
    QComboBox* ai_assistant_combo = nullptr;
    QLabel* ai_assistant_model_label = nullptr;
    QComboBox* ai_assistant_model_combo = nullptr;
    QLabel* ai_assistant_lang_label = nullptr;
    QComboBox* ai_assistant_lang_combo = nullptr;
    QLabel* test_label = nullptr;
    QComboBox* sampling_combo = nullptr;
    QLineEdit* sample_size_edit = nullptr;
    QLabel* rows_label = nullptr;
    QComboBox* engine_combo = nullptr;
    QPushButton* test_code_button = nullptr;
    QPushButton* apply_code_button = nullptr;
    QPlainTextEdit* console_text_edit = nullptr;
};

} // namespace quorvan
