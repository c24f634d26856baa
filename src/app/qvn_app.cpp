// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qvn_app.h"

#include "foundation/boot_sequence.h"

#include <QFileInfo>

#include <cxxabi.h>

namespace app {

QVNApp::QVNApp(int& argc, char** argv) : QApplication(argc, argv) {
#if defined(Q_OS_WIN)
    is_windows = true;
#elif defined(Q_OS_MACOS)
    is_mac = true;
#endif
    QStringList files;
    const QStringList args = arguments();
    for (qsizetype i = 1; i < args.size(); ++i)
        if (!args[i].startsWith(QLatin1Char('-')))
            files << QFileInfo(args[i]).absoluteFilePath();
    if (!files.isEmpty())
        open_file_event_list = files;
}

QVariant QVNApp::open_file_event_list_value() const {
    return open_file_event_list ? QVariant(*open_file_event_list) : QVariant();
}

bool QVNApp::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // An exception must not unwind through Qt's event loop: it ends here, reported.
        quorvan::qt_exception_hook().report(std::current_exception());
        return false;
    }
}

} // namespace app
