// SPDX-License-Identifier: GPL-3.0-or-later
// The flow text of a workflow deployment: stages joined by " >> ", tasks that run side by side
// in brackets. Reading also takes nested groups, the form the worksheet page writes.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace quorvancore {

class DagFlowConverter {
public:
    // The stages in run order, each task once, in the stage after its latest upstream task; a
    // way back to a task already on the way is not followed. Throws ValueError for a text it
    // cannot read.
    static QList<QStringList> dag_string_to_list(const QString& dag_flow);
    // Stages joined by " >> "; a one-task stage stands bare. Throws ValueError for an empty
    // stage or a name that is empty or holds "[", "]", "," or ">>".
    static QString list_to_dag_string(const QList<QStringList>& stages);
};

} // namespace quorvancore
