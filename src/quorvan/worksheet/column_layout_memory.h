// SPDX-License-Identifier: GPL-3.0-or-later
// The column layouts a worksheet page had before its step runs, so that an undo brings back
// the layout of the steps it returns to. A run can rebuild the columns (a group-by resets the
// column view list), and the merge after the undo's run would otherwise keep the rebuilt
// positions for the columns that come back.
#pragma once

#include "sdk/data/steps.h"
#include "sdk/ws/ws.h"

#include <QList>
#include <QObject>

#include <algorithm>
#include <optional>

namespace quorvan {

class ColumnLayoutMemory : public QObject {
public:
    struct Layout {
        // The worksheet's steps, the very objects, when the layout was in force.
        QList<quorvancore::StepPtr> steps;
        QList<quorvancore::ColViewStat> views;
    };

    // The memory of `page`, made on first use and owned by the page as its child.
    static ColumnLayoutMemory& of(QObject& page) {
        if (auto* found = page.findChild<QObject*>(object_name(), Qt::FindDirectChildrenOnly))
            if (auto* memory = dynamic_cast<ColumnLayoutMemory*>(found))
                return *memory;
        auto* memory = new ColumnLayoutMemory(&page);
        memory->setObjectName(object_name());
        return *memory;
    }

    // Keeps `views` as the layout of `steps`, in place of an earlier one of the same steps.
    // Only layouts of the lists `steps` grew from stay; those of an undone or edited branch go.
    void remember(const QList<quorvancore::StepPtr>& steps,
                  const QList<quorvancore::ColViewStat>& views) {
        layouts_.erase(std::remove_if(layouts_.begin(), layouts_.end(),
                                      [&](const Layout& l) {
                                          return l.steps.size() >= steps.size() ||
                                                 !is_prefix(l.steps, steps);
                                      }),
                       layouts_.end());
        layouts_.append({steps, views});
    }

    // The layout kept for exactly `steps`; none when there is none.
    std::optional<Layout> layout_of(const QList<quorvancore::StepPtr>& steps) const {
        for (const Layout& l : layouts_)
            if (l.steps == steps)
                return l;
        return std::nullopt;
    }

    // Set by an undo: the layout its run returns to, applied once the run has given the
    // worksheet exactly those steps.
    std::optional<Layout> undo_target;

private:
    explicit ColumnLayoutMemory(QObject* parent) : QObject(parent) {}
    static QString object_name() { return QStringLiteral("column_layout_memory"); }
    static bool is_prefix(const QList<quorvancore::StepPtr>& head,
                          const QList<quorvancore::StepPtr>& all) {
        return head.size() <= all.size() && std::equal(head.cbegin(), head.cend(), all.cbegin());
    }

    QList<Layout> layouts_;
};

} // namespace quorvan
