// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: a QApplication that knows its platform and the files it was asked to
// open before the main window existed.
#pragma once

#include <QApplication>
#include <QStringList>

#include <optional>

namespace app {

class QVNApp : public QApplication {
    Q_OBJECT
public:
    QVNApp(int& argc, char** argv);

    bool is_windows = false;
    bool is_mac = false;
    bool is_packaged_app = false;
    // File paths named on the command line (or sent by the desktop before start).
    std::optional<QStringList> open_file_event_list;
};

} // namespace app
