// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of quorvan-region: serving, and the admin commands that fill the data folder.
#pragma once

#include <QStringList>

namespace quorvancore {

class RegionCli {
public:
    // The program's exit code. Needs a QCoreApplication.
    static int run(const QStringList& arguments);
};

} // namespace quorvancore
