// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qvn_app.h"

#include <QFileInfo>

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

} // namespace app
