// SPDX-License-Identifier: GPL-3.0-or-later
// An xdg-open first on PATH that writes down each address it is asked to open, for one scope:
// how a test sees what the desktop's opener was given without starting a browser.
#pragma once

#include "sdk/core/process_env.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace qvn_test {

class RecordingOpener {
public:
    RecordingOpener() : saved_path_(qgetenv("PATH")) {
        QFile opener(bin_.filePath(QStringLiteral("xdg-open")));
        if (opener.open(QIODevice::WriteOnly))
            opener.write(("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record() + "'\n").toUtf8());
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Engine threads may be reading the environment meanwhile.
        quorvancore::process_env::set("PATH", bin_.path().toUtf8() + ':' + saved_path_);
    }
    ~RecordingOpener() { quorvancore::process_env::set("PATH", saved_path_); }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    QString record() const { return bin_.filePath(QStringLiteral("opened.txt")); }
    QStringList opened() const {
        QFile f(record());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir bin_;
    QByteArray saved_path_;
};

} // namespace qvn_test
