// SPDX-License-Identifier: GPL-3.0-or-later
// The code tab's AI assistant: the assistant, model and language pickers, the token cache and
// the request that turns a prompt into code.
#include "code/script_tab.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/error_text.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/gen_ai.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_editors.h"
#include "worksheet/worksheet_page.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>

namespace quorvan {

namespace {

// Turns a typed prompt into SQL or Python code and runs a test of the result. The chosen
// configuration fills the model picker and goes with the request, and the answer lands in the
// editor that the language flags select. The tab is locked when a request starts and freed in the
// finish handler, which stores the new token and then starts the test. Tokens are kept per region
// in a cache that is read before a request and written after a successful one. The pickers must be
// filled before their signals are connected.
QString text_or(const QVariantMap& map, const QString& key, const QString& absent) {
    return map.contains(key) ? map.value(key).toString() : absent;
}

// The configuration as its error message shows it; it holds no token.
QString config_text(const QVariantMap& config) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(config)).toJson(QJsonDocument::Compact));
}

} // namespace

// Does nothing for a tab that is not an assistant tab. Otherwise it fills the pickers, clears the
// remembered prompt and code, and settles the region whose cache entry this tab will use.
void ScriptTab::_prepare_for_ai_assistant() {
    if (!is_ai_assistant)
        return;
    const QList<QVariantMap> configs = quorvancore::AICache::get_assistant_config_list();
    _populate_ai_assistant_config_combo(configs);
    ai_assistant_lang_combo->addItem(icons().code_icon(), AI_ASSISTANT_PYTHON);
    ai_assistant_lang_combo->addItem(icons().sql_icon(), AI_ASSISTANT_SQL);
    ai_assistant_lang_combo->setCurrentText(AI_ASSISTANT_PYTHON);
    // The signals are connected only after both pickers are filled and Python is chosen, so the
    // filling itself does not run the handlers. That is also why the first configuration is loaded
    // by a direct call below.
    connect(ai_assistant_lang_combo, &QComboBox::currentTextChanged, this,
            [this] { _on_ai_assistant_lang_changed(); });
    connect(ai_assistant_combo, &QComboBox::currentIndexChanged, this,
            [this] { _on_ai_assistant_config_changed(); });
    if (!configs.isEmpty())
        _on_ai_assistant_config_changed();
    ai_assistant_last_user_query.clear();
    ai_assistant_generated_python_code.clear();
    ai_assistant_generated_sql_code.clear();
    ai_assistant_err_icon_resource = QStringLiteral(":/rc/img/toolbar/ai_assistant.png");
    // The worksheet's own node decides the region when there is one; the preferred region serves
    // otherwise. The cast gives null for a region of another kind, and the token cache methods
    // then neither read nor write.
    const auto wsm = parent_worksheet_page ? parent_worksheet_page->wsm : nullptr;
    if (wsm && wsm->node())
        ai_assistant_region =
            std::dynamic_pointer_cast<quorvancore::K8sRegion>(wsm->node()->region());
    else
        ai_assistant_region = cloud_fleet_mgr->get_preferred_k8s_region();
}

void ScriptTab::_populate_ai_assistant_config_combo(const QList<QVariantMap>& list) {
    ai_assistant_combo->clear();
    // The label is the name, or the key when the name is absent or null: {key: "k1"} is listed as
    // "k1". A configuration with neither stops the filling with an error, and the entries added
    // before it stay in the picker.
    for (const QVariantMap& config : list) {
        const QVariant name = config.value(QStringLiteral("name"));
        QString label;
        if (config.contains(QStringLiteral("name")) && !name.isNull()) {
            label = name.toString();
        } else {
            label = config.value(QStringLiteral("key")).toString();
            if (label.isEmpty())
                throw quorvancore::ValueError(
                    QStringLiteral("AI Assistant config does not have a key: ") +
                    config_text(config));
        }
        // The whole configuration travels as the item's data, so later steps read it from the
        // current item and need no lookup by label.
        ai_assistant_combo->addItem(label, config);
    }
}

// Replaces the model list and selects the default only if the list holds it. With models "a" and
// "b", a default of "b" is selected, while a default of "c" leaves the first item, "a", current.
void ScriptTab::_populate_ai_assistant_models_combo(const std::optional<QStringList>& models,
                                                    const std::optional<QString>& default_model) {
    // A missing list is refused before the picker is cleared, so the old models stay. An empty
    // list passes and leaves the picker empty.
    if (!models)
        throw quorvancore::TypeError(QStringLiteral("The AI Assistant models are not a list"));
    ai_assistant_model_combo->clear();
    ai_assistant_model_combo->addItems(*models);
    if (default_model && !default_model->isEmpty() && models->contains(*default_model))
        ai_assistant_model_combo->setCurrentText(*default_model);
}

// Absent entries read "n/a", but an entry that is present with a null value gives an empty text,
// because only the presence of the key is tested.
QString ScriptTab::_get_ai_config_summary(const QVariantMap& c) {
    const QString na = QStringLiteral("n/a");
    return QStringLiteral("Key: ") + text_or(c, QStringLiteral("key"), na) +
           QStringLiteral("\nName: ") + text_or(c, QStringLiteral("name"), na) +
           QStringLiteral("\nDescription: ") + text_or(c, QStringLiteral("description"), na) +
           QStringLiteral("\nDefault model: ") + text_or(c, QStringLiteral("model_name"), na) +
           QStringLiteral("\n");
}

void ScriptTab::_on_ai_assistant_config_changed() {
    const QVariant data = ai_assistant_combo->currentData();
    // With no current item, as in an empty picker, the data is invalid and there is nothing to
    // load.
    if (!data.isValid())
        return;
    const QVariantMap config = data.toMap();
    add_to_console_text(QStringLiteral("AI Agent configuration:\n") +
                        _get_ai_config_summary(config));
    try {
        const QVariant name = config.value(QStringLiteral("name"));
        // A configuration without a name asks for the models of "?", so the lookup still gets a
        // text.
        const QString asked =
            config.contains(QStringLiteral("name")) ? name.toString() : QStringLiteral("?");
        const std::optional<QStringList> models =
            quorvancore::AICache::get_models_for_assistant(asked);
        // This covers both a missing and an empty list, but the two part ways afterwards: an empty
        // one clears the picker, while a missing one makes the next call throw and adds the second
        // message from the handler below.
        if (!models || models->isEmpty())
            add_to_console_text(QStringLiteral("Could not load AI Assistant models."));
        const QVariant model_name = config.value(QStringLiteral("model_name"));
        _populate_ai_assistant_models_combo(
            models,
            model_name.isNull() ? std::nullopt : std::optional<QString>(model_name.toString()));
    } catch (const std::exception&) {
        // A failed lookup ends here as a console line, so it does not reach the signal or the
        // setup code that called this method.
        add_to_console_text(QStringLiteral("Could not load models for current AI Assistant"), true);
    }
}

// Finds the place of a configuration in the region cache as a pair: the index of the region's
// entry, then the index within that entry's list. Regions are compared by hash key, so two objects
// for the same region match. No region, an empty key or no match gives nothing.
std::optional<std::pair<int, int>> ScriptTab::find_cached_config_(const QVariantMap& config) const {
    const QString key = config.value(QStringLiteral("key")).toString();
    if (key.isEmpty() || !ai_assistant_region)
        return std::nullopt;
    const QList<AIAssistantRegionMeta>& cache = ai_assistant_region_cache();
    for (int e = 0; e < cache.size(); ++e) {
        if (!cache[e].region || cache[e].region->hash_key() != ai_assistant_region->hash_key())
            continue;
        for (int c = 0; c < cache[e].config_list.size(); ++c) {
            const QString listed = cache[e].config_list[c].value(QStringLiteral("key")).toString();
            if (!listed.isEmpty() && listed == key)
                return std::pair{e, c};
        }
    }
    return std::nullopt;
}

// Gives the token to send with the next request. Configurations marked custom_api skip the cache
// on reading, just as they do on writing.
std::optional<QString> ScriptTab::_ai_assistant_api_token_get_cache(const QVariantMap& config) {
    if (config.value(QStringLiteral("custom_api")).toBool() || !ai_assistant_region)
        return std::nullopt;
    const auto at = find_cached_config_(config);
    if (!at)
        return std::nullopt;
    // Only the first index is used, because the token belongs to the region's entry and is shared
    // by all configurations listed in it.
    const AIAssistantRegionMeta& entry = ai_assistant_region_cache()[at->first];
    if (entry.cached_api_token && !entry.cached_api_token->isEmpty())
        logger().debug(QStringLiteral("Reusing AI Assistant config cache api_token. Key: ") +
                       config.value(QStringLiteral("key")).toString());
    return entry.cached_api_token;
}

// Stores the token that came back from a request. It tries three cases in order: the configuration
// is already listed, only its region has an entry, or neither is known. An absent or empty token
// leaves the cached one as it was.
void ScriptTab::_ai_assistant_api_token_set_cache(const QVariantMap& config,
                                                  const std::optional<QString>& api_token) {
    if (config.value(QStringLiteral("custom_api")).toBool() || !api_token || api_token->isEmpty() ||
        !ai_assistant_region)
        return;
    const QString key = config.value(QStringLiteral("key")).toString();
    QList<AIAssistantRegionMeta>& cache = ai_assistant_region_cache();
    if (const auto at = find_cached_config_(config)) {
        logger().debug(
            QStringLiteral("Updating AI Assistant config cache api_token for future use. Key: ") +
            key);
        cache[at->first].cached_api_token = *api_token;
        return;
    }
    // A configuration without a key could not be found again by the lookup, so it is not added.
    if (key.isEmpty())
        return;
    // The region's entry is made on its first token, so a later request can reuse it.
    for (AIAssistantRegionMeta& entry : cache) {
        // The region is known but this configuration is not, so it joins the entry and its token
        // replaces the shared one. If the entry lists "a" with token t1 and "b" brings t2, the
        // entry then lists both, and a later request for "a" sends t2.
        if (entry.region && entry.region->hash_key() == ai_assistant_region->hash_key()) {
            entry.config_list << config;
            entry.cached_api_token = *api_token;
            logger().debug(
                QStringLiteral(
                    "Updating AI Assistant config cache api_token for future use. Key: ") +
                key);
            return;
        }
    }
    cache << AIAssistantRegionMeta{ai_assistant_region, {config}, *api_token};
    logger().debug(
        QStringLiteral("Updating AI Assistant config cache api_token for future use. Key: ") + key);
}

void ScriptTab::_on_ai_assistant_lang_changed() {
    const QString lang = ai_assistant_lang_combo->currentText();
    if (lang == AI_ASSISTANT_SQL)
        refresh_grid_model(nullptr, false);
    _switch_ai_assistant_lang(lang);
}

// Keeps the two language flags opposite: any text other than the SQL choice means Python. The
// flags must be set before the widgets are updated, since that step reads them to pick the visible
// editor.
void ScriptTab::_switch_ai_assistant_lang(const QString& lang) {
    is_sql = lang == AI_ASSISTANT_SQL;
    is_python = !is_sql;
    _update_widget_visibility();
}

std::optional<QString> ScriptTab::_get_user_query() {
    const QString text = ai_assistant_prompt_edit->toPlainText();
    // The length is taken from the text as typed, so "ab" is refused with an alert and "abc" goes
    // through.
    if (text.size() < 3) {
        alert_box->error(QStringLiteral("Please type an AI Assistant prompt"),
                         {.title = QStringLiteral("AI Assistant query error"),
                          .user_error = true,
                          .custom_pixmap_resource = ai_assistant_err_icon_resource});
        return std::nullopt;
    }
    return text;
}

// Checks the prompt, asks before overwriting edits, locks the tab and starts the job. Both early
// returns come before the lock, so a refused prompt or a "No" leaves the tab usable.
void ScriptTab::_on_exec_ai_assistant_prompt(bool apply_after_finish) {
    const std::optional<QString> query = _get_user_query();
    if (!query || query->isEmpty())
        return;
    const QString& generated =
        is_sql ? ai_assistant_generated_sql_code : ai_assistant_generated_python_code;
    QPlainTextEdit* editor = is_sql ? static_cast<QPlainTextEdit*>(code_sql_text_edit)
                                    : static_cast<QPlainTextEdit*>(code_python_text_edit);
    const QString lang_text = is_sql ? QStringLiteral("SQL") : QStringLiteral("Python");
    // Edits are detected by comparing the editor with the last code generated for the same
    // language. If "x = 1" was generated and the editor now holds "x = 2", the question appears;
    // with the text unchanged, or nothing generated yet, it does not.
    if (!generated.isEmpty() && generated != editor->toPlainText()) {
        const auto answer = alert_box->question(
            QStringLiteral("You have made some changes to the previously generated ") + lang_text +
                QStringLiteral(" code. Running the AI Assistant prompt again will overwrite your "
                               "changes.\n\nWould you like to continue?"),
            {.title = QStringLiteral("Overwrite code?"),
             .buttons = AlertBox::Yes | AlertBox::No,
             .default_button = AlertBox::Yes});
        if (answer != AlertBox::Yes)
            return;
    }
    // From here until the finish handler runs the tab stays disabled, so a new early exit below
    // this line has to enable it again.
    _set_yourself_and_parent_enabled(false);
    add_to_console_text(QStringLiteral("Starting ") + lang_text + QStringLiteral(" Prompt at ") +
                        console_time() + QLatin1Char('\n') +
                        ai_assistant_prompt_edit->toPlainText());
    notifier().show_status_bar(QStringLiteral("Starting AI Assistant request"));
    ai_assistant_last_user_query = ai_assistant_prompt_edit->toPlainText();
    const QString code_language = is_sql ? QStringLiteral("sql") : QStringLiteral("python");
    const QVariantMap config = ai_assistant_combo->currentData().toMap();
    const QString model = ai_assistant_model_combo->currentText();
    if (config.isEmpty()) {
        // No job will end the lock, so the tab is given back before the failure is reported.
        _set_yourself_and_parent_enabled(true);
        throw quorvancore::ValueError(QStringLiteral(
            "No AI Assistant configuration located. Please contact your admin to configure."));
    }
    // The job gets its own configuration, model and cached token, so it does not read the widgets
    // while it runs. The token may be absent, as on the first request for a region.
    auto job = std::make_unique<AIAssistantThread>(
        tab_widget.data(), parent_worksheet_page ? parent_worksheet_page->wsm : nullptr, *query,
        config,
        AIAssistantThreadOptions{.assistant_model = model,
                                 .api_token = _ai_assistant_api_token_get_cache(config),
                                 .code_language = code_language,
                                 .sql_table_name = sql_table_name,
                                 .apply_after_finish = apply_after_finish,
                                 .error_msg = QStringLiteral("Could not use AI Assistant")});
    thread_manager->start(std::move(job),
                          [this](AIAssistantThread& j) { _on_ai_assistant_get_code_finished(j); });
}

void ScriptTab::_on_ai_assistant_get_code_finished(AIAssistantThread& job) {
    // The tab is freed first, so it is usable again even if a later step throws or shows an alert.
    _set_yourself_and_parent_enabled(true);
    add_to_console_text(QStringLiteral("Finished ") +
                        (is_sql ? QStringLiteral("SQL") : QStringLiteral("Python")) +
                        QStringLiteral(" Prompt at ") + console_time());
    notifier().show_status_bar(QStringLiteral("Completed AI Assistant request"));
    if (job.success()) {
        if (!job.generated_code())
            throw quorvancore::AssertionError(
                QStringLiteral("The AI Assistant reported success without code"));
        // The code is remembered and shown together, so the next run sees no edits until the user
        // changes the editor.
        if (is_python) {
            ai_assistant_generated_python_code = *job.generated_code();
            code_python_text_edit->setPlainText(*job.generated_code());
        } else {
            ai_assistant_generated_sql_code = *job.generated_code();
            code_sql_text_edit->setPlainText(*job.generated_code());
        }
        // These are copied out first, so neither the cache update nor the test below has to read
        // the job again. The configuration is the one the request was made with, which is what the
        // token must be filed under.
        const QVariantMap config = job.ai_assistant_config;
        const std::optional<QString> token = job.api_token();
        const bool apply = job.apply_after_finish;
        _ai_assistant_api_token_set_cache(config, token);
        _on_test_code(apply);
        return;
    }
    // On failure the editors, the remembered code and the cached token all stay as they were.
    const quorvancore::OPResult& result = job.op_result();
    logger().debug(QStringLiteral("AI Assistant Error: [") +
                   result.msgs.join(QStringLiteral(", ")) + QStringLiteral("]"));
    alert_box->warning(
        QStringLiteral("An AI Assistant service error occurred. Please try again later."),
        {.details = outcome_details(result),
         .title = QStringLiteral("AI Assistant error"),
         .custom_pixmap_resource = ai_assistant_err_icon_resource});
}

} // namespace quorvan
