// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qvn_app.h"

#include "foundation/boot_sequence.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

#include <cxxabi.h>
#include <unistd.h>

namespace app {

namespace {

// Qt's and the web engine's own options, which the application object takes itself; those that
// take a value take the next argument too (or one after "=").
const QStringList QT_OPTIONS_WITH_VALUE{
    QStringLiteral("platform"),      QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"), QStringLiteral("plugin"),
    QStringLiteral("qmljsdebugger"), QStringLiteral("qwindowgeometry"),
    QStringLiteral("qwindowicon"),   QStringLiteral("qwindowtitle"),
    QStringLiteral("session"),       QStringLiteral("display"),
    QStringLiteral("geometry"),      QStringLiteral("name"),
    QStringLiteral("title"),         QStringLiteral("style"),
    QStringLiteral("stylesheet"),    QStringLiteral("visual"),
    QStringLiteral("ncols"),         QStringLiteral("dialogs"),
    QStringLiteral("fontengine")};
// These stand alone, so the argument after one of them is examined in its own right. The names
// carry no dashes, because the scan strips one or two before it looks them up.
const QStringList QT_FLAGS{QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                           QStringLiteral("nograb"),  QStringLiteral("dograb"),
                           QStringLiteral("sync"),    QStringLiteral("cmap")};

// Converts to the locale's encoding and flushes at once, so the text is out before the caller
// returns its exit code.
void write_out(FILE* to, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
    std::fflush(to);
}

} // namespace

// Scans the arguments by hand; the parser only composes the usage text and never processes them.
// Help wins over version, and both win over an unknown option, wherever they stand on the line.
std::optional<int> answer_command_line(int& argc, char** argv) {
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
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays the version and exits."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("A worksheet (.qvn) or data file to open."),
                                 QStringLiteral("[file...]"));
    bool asked_help = false;
    bool asked_version = false;
    QString unknown;
    // Starts at 1, since args[0] is the program's own name.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--") || arg == QLatin1String("--webEngineArgs"))
            break; // files, or the web engine's own switches, follow
        // File names, empty arguments and a lone "-" are no options and pass unchecked.
        if (arg.size() < 2 || !arg.startsWith(QLatin1Char('-')))
            continue;
        // One dash or two make no difference: "-style" and "--style" both give "style".
        QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        // "--style=fusion" is cut at the "=" to "style", and has_value records that the value came
        // along, so the next argument is not skipped.
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        const bool has_value = equals >= 0;
        if (has_value)
            name.truncate(equals);
        if (name == QLatin1String("h") || name == QLatin1String("help")) {
            asked_help = true;
        } else if (name == QLatin1String("v") || name == QLatin1String("version")) {
            asked_version = true;
        } else if (QT_OPTIONS_WITH_VALUE.contains(name)) {
            // In "-platform offscreen" the value is stepped over, so a value that starts with a
            // dash is not taken for an unknown option. As the last argument this only moves i past
            // the end, and the loop stops.
            if (!has_value)
                ++i;
        } else if (!QT_FLAGS.contains(name) && unknown.isEmpty()) {
            // Keeps the first unknown option only, as typed with its dashes and value, for the
            // message below.
            unknown = arg;
        }
    }
    if (!asked_help && !asked_version && unknown.isEmpty())
        return std::nullopt;
    // Built only once an answer is certain and destroyed on return. Qt allows one application
    // object at a time, so the start-up path must leave here without one.
    const QCoreApplication core(argc, argv); // names the executable in the usage line
    if (asked_help) {
        write_out(stdout, parser.helpText());
        return 0;
    }
    if (asked_version) {
        write_out(stdout, QStringLiteral("%1 %2\n").arg(QStringLiteral("Quorvan"),
                                                        QStringLiteral(QVN_APP_VERSION)));
        return 0;
    }
    // args.value(0) gives an empty string instead of failing when the argument list is empty.
    write_out(stderr, QStringLiteral("%1: unknown option '%2'\n")
                              .arg(QFileInfo(args.value(0)).fileName(), unknown) +
                          parser.helpText());
    return 2;
}

void allow_web_engine_as_root() {
    // Tests the effective user. A variable that is already set, even to an empty value, is left as
    // it is.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// QApplication keeps the reference to argc, so argc and argv must outlive this object.
QVNApp::QVNApp(int& argc, char** argv) : QApplication(argc, argv) {
#if defined(Q_OS_WIN)
    is_windows = true;
#elif defined(Q_OS_MACOS)
    is_mac = true;
#endif
}

// An invalid QVariant tells "no request arrived" apart from a list that is present but empty.
QVariant QVNApp::open_file_event_list_value() const {
    return open_file_event_list ? QVariant(*open_file_event_list) : QVariant();
}

// Qt passes the events it delivers through here, so this one try block covers the handlers and the
// slots they call.
bool QVNApp::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (abi::__forced_unwind&) {
        // The C library unwinds a cancelled or exiting thread with this exception and aborts the
        // process if it is swallowed. It must therefore be rethrown, and its handler must stand
        // before the catch-all.
        throw;
    } catch (...) {
        // An exception must not unwind through Qt's event loop: it ends here, reported.
        quorvan::qt_exception_hook().report(std::current_exception());
        // The event counts as not handled, and the event loop goes on with the next one.
        return false;
    }
}

} // namespace app
