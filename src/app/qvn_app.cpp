// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qvn_app.h"

#include "foundation/boot_sequence.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

#include <cxxabi.h>
#include <unistd.h>

namespace app {

bool print_usage_if_asked(int& argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quorvan: explore, prepare and model data, on this computer or on "
                       "workers."));
    // Not addHelpOption(): its --help-all would need the Qt options this parser does not know.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help and exits."));
    parser.addOption(help);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("A worksheet (.qvn) or data file to open."),
                                 QStringLiteral("[file...]"));
    // "-platform offscreen" is one of Qt's options, not the letters p, l, a...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Qt's and the web engine's own options are not known here and are left to them.
    parser.parse(args);
    if (!parser.isSet(help))
        return false;
    const QCoreApplication core(argc, argv); // names the executable in the usage line
    const QByteArray text = parser.helpText().toLocal8Bit();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
    return true;
}

void allow_web_engine_as_root() {
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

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
