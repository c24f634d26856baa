// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/engine/code_meta.h"

#include "sdk/core/core_def.h"
#include "sdk/engine/engine.h"
#include "sdk/engine/engine_py.h"

#include <memory>
#include <string>

namespace quorvancore {

// Parses the code into a syntax tree without executing it, then walks the module's statements in
// order and keeps the latest matching name. Input and answer travel in one shared block, so a run
// that outlives its caller still writes to live memory.
QString CodeMetaUtil::get_last_function_name(const QString& code, bool ignore_test_snippet,
                                             int timeout_ms) {
    namespace py = pybind11;
    // Owned by the run: on the GUI thread a run past its bound is abandoned.
    struct Call {
        std::string code;
        bool ignore_test = false;
        std::string skip;
        QString result;
    };
    auto call = std::make_shared<Call>();
    call->code = code.toStdString();
    call->ignore_test = ignore_test_snippet;
    call->skip = CoreDef::TEST_SNIPPET_FUNC_NAME.toStdString();
    auto work = [call]() {
        py::module_ ast = py::module_::import("ast");
        py::object tree = ast.attr("parse")(call->code);
        py::object def = ast.attr("FunctionDef");
        py::object async_def = ast.attr("AsyncFunctionDef");
        QString last;
        // Only direct children of the module count: a method, or a function defined under an `if`,
        // is not seen.
        for (py::handle node : tree.attr("body")) {
            if (!py::isinstance(node, def) && !py::isinstance(node, async_def))
                continue;
            const std::string name = node.attr("name").cast<std::string>();
            if (call->ignore_test && name == call->skip)
                continue;
            // Later names overwrite earlier ones: `a`, `b`, then the skipped test function gives
            // `b`.
            last = QString::fromStdString(name);
        }
        call->result = last;
    };
    // `timeout_ms` applies to this branch only; a timeout throws, so `result` is not read.
    if (Engine::on_gui_thread())
        Engine::instance().run_interactive_owned(work, {.timeout_ms = timeout_ms});
    else
        Engine::instance().run(work);
    return call->result;
}

} // namespace quorvancore
