// SPDX-License-Identifier: GPL-3.0-or-later
// Installs the files shipped in supporting_files.zip (system snippets, samples, other files)
// into the user's folders, once per application version, never writing outside them.
#pragma once

#include <QString>
#include <QStringList>

namespace quorvancore {

struct SupportingFilesOptions {
    // Recorded in the version file; an install runs when the recorded one differs.
    QString app_version = {};
    // Where the archive's system_snippets/ folder goes; replaced whole by each install.
    QString system_snippet_path = {};
    // Made first, each where nothing stands yet (the working folder, the snippet folders).
    QStringList folders = {};
    // The log area of the installer's records.
    QString log_area = QStringLiteral("supporting_files");
};

class SupportingFiles {
public:
    static inline const QString ARCHIVE_NAME = QStringLiteral("supporting_files.zip");
    // In home/CONFIG_DIR: the version last installed, and the marker that stands while an
    // install runs (a start that finds it, after a process died mid-install, installs again,
    // so a half-done unpack never counts as done).
    static inline const QString VERSION_FILE_NAME = QStringLiteral("supporting_files_version.txt");
    static inline const QString PENDING_FILE_NAME =
        QStringLiteral("supporting_files_install.pending");

    // The folder that holds supporting_files.zip: the executable's folder unless set.
    static QString library_dir();
    static void set_library_dir(const QString& dir);

    // Makes the missing folders, then installs when required. Never throws; failures are
    // logged.
    static void create_folders_and_install(const SupportingFilesOptions& options);

    // Installs when the recorded version is not `options.app_version` or an earlier install
    // was interrupted. System snippets are replaced, samples merged into WORKING_DIR/samples,
    // every other member lands in home/CONFIG_DIR; absolute names and names that climb out of
    // it are skipped and logged. A missing or broken archive is reported once per version and
    // leaves the installed files as they are. Never throws; failures are logged.
    static void install_if_required(const SupportingFilesOptions& options);
};

} // namespace quorvancore
