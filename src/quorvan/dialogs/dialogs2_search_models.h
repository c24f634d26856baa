// SPDX-License-Identifier: GPL-3.0-or-later
// Searching the model registry of the worksheet's worker and choosing a version of a registered
// model, or asking for the worker's tracking pages instead.
#pragma once

#include "foundation/job_manager.h"
#include "foundation/qvn_thread.h"
#include "widgets/common_widgets_dialog.h"

#include "sdk/cloud/api_def.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace Ui {
class Form_search_models_dialog;
}

namespace quorvancore {
class WorksheetManager;
}

namespace quorvan {

// Sends one registry search to the worksheet's worker.
class SearchModelsThread : public QVNThread {
    Q_OBJECT

public:
    SearchModelsThread(QObject* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm,
                       const std::optional<QString>& filter_string_b64 = std::nullopt,
                       int max_results = 100, const QString& success_msg = QString(),
                       const QString& error_msg = QString());

    const std::shared_ptr<quorvancore::WorksheetManager> wsm;
    const std::optional<QString> filter_string_b64;
    const int max_results;
    // None until a successful run.
    const std::optional<quorvancore::ModelSearchResults>& model_search_results() const {
        return model_search_results_;
    }
    void purge_payload() override { model_search_results_.reset(); }

protected:
    void _run() override;

private:
    std::optional<quorvancore::ModelSearchResults> model_search_results_;
};

class SearchModelsDialog : public QVNDialog {
    Q_OBJECT

public:
    SearchModelsDialog(QWidget* parent, std::shared_ptr<quorvancore::WorksheetManager> wsm);
    ~SearchModelsDialog() override;

    // " 3  (Nov 14 2023 22:13) ": empty without a version; the date only for a stamp (s or ms)
    // between 2015-01-01 and now.
    static QString _get_version_str(std::optional<qint64> version = std::nullopt,
                                    std::optional<qint64> version_timestamp = std::nullopt);
    // The version label chosen ("production", "staging", "latest"), "" when none.
    QString version_to_use() const;

    std::shared_ptr<quorvancore::WorksheetManager> wsm;
    ThreadManager thread_manager;
    bool search_models_thread_is_running = false;
    // The entries of the last successful search.
    std::optional<QList<quorvancore::ModelSearchResult>> model_search_result_list;
    std::optional<QString> selected_model;
    bool open_mlflow_ui = false;

    void _on_search();
    void _on_result_tree_changed();
    void _on_open_mlflow_ui_button();
    void _on_open_mlflow_ui_help();
    void _reset_dialog();
    void _search_finished(SearchModelsThread& search_models_thread);

private:
    friend struct SearchModelsDialogProbe;
    void add_placeholder_row_(const QString& text);

    std::unique_ptr<Ui::Form_search_models_dialog> ui;
};

} // namespace quorvan
