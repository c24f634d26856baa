// SPDX-License-Identifier: GPL-3.0-or-later
#include "code/script_tab_setup.h"

#include "code/script_tab.h"
#include "foundation/app_status.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

namespace quorvan {

namespace {
// Opens a code tab for a worksheet whenever the application's signal hub asks for one. The
// request's page must be a worksheet page, and an empty initial code block is passed on as no
// code.
void open_script(TabKeeper& keeper, QObject* parent_worksheet_page, const QString& mode,
                 const QString& initial_code_block) {
    auto* parent = qobject_cast<WorksheetPage*>(parent_worksheet_page);
    if (!parent)
        throw quorvancore::TypeError(QStringLiteral("A code tab needs its worksheet page"));
    const std::optional<QString> code =
        initial_code_block.isEmpty() ? std::nullopt : std::optional<QString>(initial_code_block);
    keeper.open_new<ScriptTab>(
        {.make_tab_name =
             [&] { return keeper._generate_script_tab_name(parent->tab_name(), mode); },
         .check_open_tab_limit = false},
        parent, mode, code);
}
} // namespace

void setup_script(TabKeeper& keeper, TabHost&) {
    TabKeeper* k = &keeper;
    // The handler holds the keeper by plain pointer, so the keeper must still exist whenever the
    // signal fires.
    app_status_glbl().signals_->connect_to_on_create_script_tab(
        [k](QObject* p, const QString& m, const QString& c) { open_script(*k, p, m, c); }, k);
}

} // namespace quorvan
