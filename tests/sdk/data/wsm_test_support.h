// SPDX-License-Identifier: GPL-3.0-or-later
// What the worksheet tests share: the fixture files, a file written for a case, a load through
// the real engine, and Python run on a loaded worksheet's frame.
#pragma once

#include "support/job_runner.h"
#include "support/python_eval.h"
#include "support/qvn_test_core.h"

#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"
#include "sdk/sources/local_file.h"
#include "sdk/ws/wsm.h"

#include <QFile>
#include <QTemporaryDir>

namespace wsm_test {

using namespace quorvancore;
namespace py = pybind11;

inline QString fixture(const QString& name) {
    return qvn_test::data_dir(QStringLiteral("sdk/data")) + QLatin1Char('/') + name;
}

// Writes `text` to the file `name` in `dir`: its path, or an empty text when it was not written.
inline QString written(const QTemporaryDir& dir, const char* name, const QByteArray& text) {
    const QString path = dir.filePath(QLatin1String(name));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() ? path : QString();
}

struct Loaded {
    WorksheetManagerPtr wsm;
    OPResult result;
};

inline Loaded load_file(const QString& path, std::optional<QString> method = {},
                        std::optional<qint64> size = {}) {
    Loaded out{std::make_shared<WorksheetManager>(), {}};
    qvn_test::in_job([&] {
        out.result = out.wsm->load(std::make_shared<LocalFileConnConf>(path, method, size));
    });
    return out;
}

// Runs Python text with `df` bound to the worksheet frame; returns what it assigns to `out`.
inline QVariant py_eval(const WorksheetManagerPtr& wsm, const QString& code) {
    QVariant result;
    qvn_test::in_job([&] {
        Engine::instance().run([&] {
            py::dict scope;
            scope["df"] = engine_py::glue().attr("get")(wsm->process_uuid().toStdString());
            scope["pd"] = py::module_::import("pandas");
            py::exec(code.toStdString(), scope);
            result = engine_py::from_py(scope["out"]);
        });
    });
    return result;
}

inline QString frame_text(const DataFramePtr& df) {
    QStringList rows;
    for (qint64 r = 0; r < df->row_count(); ++r) {
        QStringList cells;
        for (int c = 0; c < df->column_count(); ++c)
            cells << df->cell(r, c).text();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows.join(QLatin1Char('/'));
}

} // namespace wsm_test
