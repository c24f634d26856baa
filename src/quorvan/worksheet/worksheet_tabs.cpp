// SPDX-License-Identifier: GPL-3.0-or-later
// The keeper's worksheet lookups, answered by the worksheet page itself.
#include "worksheet/worksheet_tabs.h"

#include "tabs/tab_keeper.h"
#include "tabs/tab_worksheets.h"
#include "worksheet/worksheet_page.h"

namespace quorvan {

namespace {
class PageTabs : public WorksheetTabs {
public:
    std::unique_ptr<Tab> make_page(int tab_id, const QString& tab_name,
                                   const CreateWorksheetPageOptions& o,
                                   const QString& tool_tip) const override {
        return Tab::create<WorksheetPage>(tab_id, tab_name, o.conn_conf, o.node, o.eng_conf,
                                          o.sample_options, tool_tip);
    }
    WorksheetPage* page_of(Tab* tab) const override { return qobject_cast<WorksheetPage*>(tab); }
    Tab* tab_of(WorksheetPage* page) const override { return page; }
    std::shared_ptr<quorvancore::WorksheetManager> wsm(WorksheetPage* page) const override {
        return page ? page->wsm : nullptr;
    }
    void apply_custom_code(WorksheetPage* page, const QString& custom_code, bool is_sql,
                           const QString& sql_table_name, bool run_on_node,
                           std::function<void(bool)> on_end) const override {
        page->apply_custom_code(custom_code, is_sql, sql_table_name, run_on_node,
                                std::move(on_end));
    }
    void delete_column(WorksheetPage* page) const override { page->on_delete_column(); }
    void after_first_load(WorksheetPage* page, QObject* context,
                          std::function<void()> done) const override {
        if (page->load_finished_once())
            done();
        else
            QObject::connect(page, &WorksheetPage::load_finished, context, std::move(done),
                             Qt::SingleShotConnection);
    }
};
} // namespace

void setup_worksheet(TabKeeper& keeper, TabHost&) {
    keeper.set_worksheet_tabs(std::make_unique<PageTabs>());
}

} // namespace quorvan
