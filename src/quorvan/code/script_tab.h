// SPDX-License-Identifier: GPL-3.0-or-later
// The code tab of a worksheet page: Python or SQL over the worksheet's data, applied back to
// the worksheet as a step.
#pragma once

#include "tabs/tab.h"

#include <QPointer>

#include <optional>

class QAbstractItemModel;
class QPlainTextEdit;

namespace quorvan {

class WorksheetPage;

class ScriptTab : public Tab {
    Q_OBJECT
public:
    ScriptTab(int tab_id, const QString& tab_name, WorksheetPage* parent_worksheet_page,
              const QString& mode = QStringLiteral("python"),
              const std::optional<QString>& initial_code_block = std::nullopt);

    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    bool has_changes() override;
    // Code not yet applied to the worksheet; Yes is the default.
    std::optional<CloseQuestion> close_question() override;
    void free_resources() override;
    bool is_sql() const { return mode == QStringLiteral("sql"); }
    // Sends the code to the worksheet through the hub.
    void apply();
    QString code() const;
    void set_code(const QString& code);

    QPointer<WorksheetPage> parent_worksheet_page;
    int parent_worksheet_page_id = -1;
    QString parent_tab_name;
    QString mode;
    std::optional<QString> initial_code_block;
    QAbstractItemModel* grid_model = nullptr;

protected:
    void _create_widgets() override;
    void _create_actions() override;

private:
    QString starting_code_;
    QPlainTextEdit* editor_ = nullptr;
};

} // namespace quorvan
