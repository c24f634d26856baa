// SPDX-License-Identifier: GPL-3.0-or-later
// quorvan-region: the region service program.
#include "region/region_cli.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvan-region"));
    return quorvancore::RegionCli::run(QCoreApplication::arguments());
}
