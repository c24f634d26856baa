// SPDX-License-Identifier: GPL-3.0-or-later
#include "code/script_tab.h"

#include "foundation/event_hub.h"
#include "worksheet/worksheet_page.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace quorvan {

ScriptTab::ScriptTab(int tab_id_, const QString& tab_name_, WorksheetPage* parent_page,
                     const QString& mode_, const std::optional<QString>& initial_code_block_)
    : Tab(tab_id_, tab_name_, QString(), TabState::UNKNOWN), parent_worksheet_page(parent_page),
      parent_worksheet_page_id(parent_page ? parent_page->tab_id : -1),
      parent_tab_name(parent_page ? parent_page->tab_name() : QString()), mode(mode_),
      initial_code_block(initial_code_block_) {}

void ScriptTab::_create_widgets() {
    auto* layout = new QVBoxLayout(tab_widget);
    editor_ = new QPlainTextEdit(tab_widget);
    editor_->setObjectName(QStringLiteral("code_editor"));
    layout->addWidget(editor_);
}

void ScriptTab::_create_actions() {}

bool ScriptTab::open(const std::optional<QVariantMap>&) {
    if (initial_code_block)
        starting_code_ = *initial_code_block;
    else if (is_sql())
        starting_code_ = QStringLiteral("SELECT * FROM ") +
                         parent_tab_name.simplified().replace(QLatin1Char(' '), QLatin1Char('_'));
    else
        starting_code_ = QStringLiteral("# df holds the worksheet's data\ndf = df\n");
    editor_->setPlainText(starting_code_);
    return true;
}

bool ScriptTab::has_changes() {
    return editor_ && editor_->toPlainText() != starting_code_;
}

std::optional<CloseQuestion> ScriptTab::close_question() {
    if (!has_changes())
        return std::nullopt;
    return CloseQuestion{
        .title = QStringLiteral("Code not Applied"),
        .text =
            QStringLiteral("Your ") + (is_sql() ? QStringLiteral("SQL") : QStringLiteral("code")) +
            QStringLiteral(" is not applied to the worksheet.\nAre you sure you want to close it?"),
        .default_yes = true};
}

void ScriptTab::free_resources() {
    grid_model = nullptr;
}

QString ScriptTab::code() const {
    return editor_ ? editor_->toPlainText() : QString();
}

void ScriptTab::set_code(const QString& code) {
    if (editor_)
        editor_->setPlainText(code);
}

void ScriptTab::apply() {
    const QString table = parent_tab_name.simplified().replace(QLatin1Char(' '), QLatin1Char('_'));
    signals_().on_apply_code(parent_worksheet_page_id, tab_id, code(), is_sql(), table, false);
}

} // namespace quorvan
