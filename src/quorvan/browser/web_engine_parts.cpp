// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/web_engine_parts.h"

#include "sdk/core/core_def.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>
#include <QOpenGLContext>

QT_BEGIN_NAMESPACE
// Qt's own hooks for the context every OpenGL context shares with (exported by Qt GUI).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace quorvan {

namespace {

// Beside the executable, as the engine's Python package is.
QString module_path() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libquorvan_web_engine.so");
}

} // namespace

std::unique_ptr<WebEngineParts> make_web_engine_parts(QWidget* parent,
                                                      std::function<void(bool)> on_load_finished) {
    static QMutex mutex;
    static WebEnginePartsFactory factory = nullptr;
    static QString failure;
    {
        QMutexLocker lock(&mutex);
        if (!factory && failure.isEmpty()) {
            // The engine needs a context to share with. Linked into the application it makes
            // one as the application starts; loaded later, it finds this one.
            if (!qt_gl_global_share_context()) {
                auto* context = new QOpenGLContext; // lives as long as the process
                context->create();
                qt_gl_set_global_share_context(context);
            }
            // Never unloaded: views and the engine's threads live until the process ends.
            auto* library = new QLibrary(module_path());
            factory =
                reinterpret_cast<WebEnginePartsFactory>(library->resolve(WEB_ENGINE_PARTS_FACTORY));
            if (!factory)
                failure = library->errorString();
        }
    }
    if (!factory)
        throw quorvancore::SystemError(QStringLiteral("The web view could not be loaded: ") +
                                       failure);
    return std::unique_ptr<WebEngineParts>(factory(parent, std::move(on_load_finished)));
}

} // namespace quorvan
