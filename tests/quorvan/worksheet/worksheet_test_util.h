// SPDX-License-Identifier: GPL-3.0-or-later
// Small fixtures the worksheet page tests share: files, steps and the grid's first cell.
#pragma once

#include "sdk/data/steps.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace ws_test {

// Loads and engine start-up can take a while on a busy machine; this only bounds the wait.
constexpr int kEnd = 60000;

inline QString write_file(const QTemporaryDir& dir, const QString& name,
                          const QByteArray& content) {
    const QString path = dir.path() + QStringLiteral("/") + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

inline QString write_csv(const QTemporaryDir& dir,
                         const QString& name = QStringLiteral("rides.csv")) {
    return write_file(dir, name, "city,rides,zone\nOslo,3,n\nLima,5,s\nRiga,8,n\n");
}

inline quorvancore::StepPtr sort_by(const QString& column, bool ascending = true) {
    using namespace quorvancore;
    return std::make_shared<Step>(StepType::SORT,
                                  StepParams{{StepParam::COLUMN_LIST, QStringList{column}},
                                             {StepParam::ASCENDING_LIST, QVariantList{ascending}}});
}

inline quorvancore::StepPtr delete_columns(const QStringList& cols) {
    using namespace quorvancore;
    return std::make_shared<Step>(StepType::DELETE_COLUMNS,
                                  StepParams{{StepParam::COLUMN_LIST, cols}});
}

inline QString first_cell(const quorvan::WorksheetPage& page) {
    return page.grid_model ? page.grid_model->index(0, 0).data().toString() : QString();
}

} // namespace ws_test
