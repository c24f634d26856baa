// SPDX-License-Identifier: GPL-3.0-or-later
// What the tab keeper asks of worksheet pages, which live above it: making one, and the few
// things it reads or asks of a tab that is one. The worksheet module implements it and hands it
// to the keeper at start-up, so the keeper includes no worksheet header.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace quorvancore {
class WorksheetManager;
} // namespace quorvancore

namespace quorvan {

class Tab;
class WorksheetPage;
struct CreateWorksheetPageOptions;

class WorksheetTabs {
public:
    virtual ~WorksheetTabs() = default;

    // A worksheet page, built but not opened, listed or shown.
    virtual std::unique_ptr<Tab> make_page(int tab_id, const QString& tab_name,
                                           const CreateWorksheetPageOptions& options,
                                           const QString& tool_tip) const = 0;
    // The tab as a worksheet page; null for a tab of another kind.
    virtual WorksheetPage* page_of(Tab* tab) const = 0;
    virtual Tab* tab_of(WorksheetPage* page) const = 0;

    virtual std::shared_ptr<quorvancore::WorksheetManager> wsm(WorksheetPage* page) const = 0;
    // `on_end` hears whether the run on the desktop was cancelled once it has ended.
    virtual void apply_custom_code(WorksheetPage* page, const QString& custom_code, bool is_sql,
                                   const QString& sql_table_name, bool run_on_node,
                                   std::function<void(bool cancelled)> on_end) const = 0;
    virtual void delete_column(WorksheetPage* page) const = 0;
    // Runs `done` once the page's first load has ended (at once when it has), in `context`.
    virtual void after_first_load(WorksheetPage* page, QObject* context,
                                  std::function<void()> done) const = 0;
};

} // namespace quorvan
