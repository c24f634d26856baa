// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: a QApplication that knows its platform and the files it was asked to
// open before the main window existed, and hands every exception that escapes an event handler
// or slot to the uncaught-error hook.
#pragma once

#include <QApplication>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace app {

// The exit code when the command line is answered without a window: the usage (-h, --help) or
// the version (-v, --version) on standard output, or an unknown option with the usage on
// standard error (2). Nothing when the application is to start.
std::optional<int> answer_command_line(int& argc, char** argv);

// Run as root, the web engine cannot start its sandbox and would end the whole process at the
// first page shown: for root the sandbox is switched off instead (the engine logs it when it
// starts). Called before the application object, while no other thread reads the environment.
void allow_web_engine_as_root();

class QVNApp : public QApplication {
    Q_OBJECT
    // The start-up reads these by name, so it needs no knowledge of this class.
    Q_PROPERTY(bool is_windows MEMBER is_windows CONSTANT)
    Q_PROPERTY(bool is_mac MEMBER is_mac CONSTANT)
    Q_PROPERTY(bool is_packaged_app MEMBER is_packaged_app CONSTANT)
    Q_PROPERTY(QVariant open_file_event_list READ open_file_event_list_value)
public:
    QVNApp(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    bool is_windows = false;
    bool is_mac = false;
    bool is_packaged_app = false;
    // File-open requests the desktop sent before start; none on this platform. The window opens
    // the files named on the command line itself, so they are not listed here again.
    std::optional<QStringList> open_file_event_list;

private:
    // Invalid when the operating system delivered no file-open request.
    QVariant open_file_event_list_value() const;
};

} // namespace app
