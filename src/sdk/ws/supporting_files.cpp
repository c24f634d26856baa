// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/ws/supporting_files.h"

#include "sdk/core/core_def.h"
#include "sdk/core/log_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zip.h>

namespace quorvancore {

namespace {

// The trailing slash belongs to the match, so cutting this text out of a member name leaves a path
// relative to the config folder.
const QString kTopFolder = QStringLiteral("supporting_files/");

// Records of one area; never throws, as the sink never does.
struct Log {
    enum Attach { PLAIN, WITH_FAILURE };
    QString area;

    void write(LogLevel level, const QString& text, Attach attach) const noexcept {
        // The method is noexcept and is called from catch blocks, so an exception escaping here
        // would end the process. Swallowing it loses a log record at worst.
        try {
            // The failure being handled, when inside a catch.
            LogManager::write(area, level, text,
                              attach == WITH_FAILURE ? Err::get_err_traceback() : QString());
        } catch (...) {
        }
    }
    void debug(const QString& text) const noexcept { write(LogLevel::DEBUG, text, PLAIN); }
    void warning(const QString& text) const noexcept { write(LogLevel::WARNING, text, PLAIN); }
    // WITH_FAILURE makes sense only inside a catch, where there is a current exception to
    // describe; that is why PLAIN is the default.
    void error(const QString& text, Attach attach = PLAIN) const noexcept {
        write(LogLevel::ERROR, text, attach);
    }
};

// One string for the whole process, created on first use, shared by library_dir() and
// set_library_dir(). Empty means no override.
QString& library_dir_override() {
    static QString dir;
    return dir;
}

bool exists(const QString& path) {
    // QFileInfo::exists() follows links and is false for a dangling one. The second test counts
    // such a link as present, so callers remove it or leave it alone instead of creating something
    // over it.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

void make_dir(const QString& path) {
    // mkpath() creates missing parents too and succeeds when the folder is already there.
    if (!QDir().mkpath(path))
        throw SystemError(QStringLiteral("Could not create folder ") + path);
}

void remove_tree(const QString& path) {
    QFileInfo info(path);
    // Links are tested first so that a link to a folder is removed itself and the folder it points
    // to keeps its contents. A path where nothing stands falls through both branches without an
    // error.
    if (info.isSymLink() || info.isFile()) {
        if (!QFile::remove(path))
            throw SystemError(QStringLiteral("Could not remove ") + path);
    } else if (info.isDir() && !QDir(path).removeRecursively()) {
        throw SystemError(QStringLiteral("Could not remove ") + path);
    }
}

void write_text_atomically(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw SystemError(QStringLiteral("Could not write ") + path + QStringLiteral(": ") +
                          file.errorString());
    // The result needs no check here: QSaveFile remembers a failed write and commit() then returns
    // false, leaving the previous file untouched.
    file.write(text.toUtf8());
    if (!file.commit())
        throw SystemError(QStringLiteral("Could not write ") + path + QStringLiteral(": ") +
                          file.errorString());
}

// A name that could land outside the target folder: absolute, or with a ".." component.
bool is_unsafe_member_name(const QString& name) {
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return true;
    // Both separators are split on, so "a\..\b" is caught as well as "a/../b". Whole components
    // are compared, so a name such as "notes..txt" passes.
    const QStringList parts =
        QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

// Streams one member into its file; the file appears only when it is whole.
void extract_member(zip_t* archive, zip_uint64_t index, const QString& target_path) {
    zip_file_t* member = zip_fopen_index(archive, index, 0);
    if (!member)
        throw SystemError(QString::fromUtf8(zip_strerror(archive)));
    // Closes the member on every way out, including the throws below.
    struct Closer {
        zip_file_t* f;
        ~Closer() { zip_fclose(f); }
    } closer{member};
    QSaveFile out(target_path);
    if (!out.open(QIODevice::WriteOnly))
        throw SystemError(QStringLiteral("Could not write ") + target_path + QStringLiteral(": ") +
                          out.errorString());
    char buffer[64 * 1024];
    // Copies at most 64 KiB per round, so memory use does not grow with the member's size. A
    // negative count is an error and zero is the end; a throw before commit() discards the
    // temporary file and keeps any earlier target.
    for (;;) {
        const zip_int64_t n = zip_fread(member, buffer, sizeof buffer);
        if (n < 0)
            throw SystemError(QString::fromUtf8(zip_file_strerror(member)));
        if (n == 0)
            break;
        if (out.write(buffer, n) != n)
            throw SystemError(QStringLiteral("Could not write ") + target_path);
    }
    if (!out.commit())
        throw SystemError(QStringLiteral("Could not write ") + target_path + QStringLiteral(": ") +
                          out.errorString());
}

void copy_file_over(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw SystemError(QStringLiteral("Could not read ") + from);
    {
        QSaveFile out(to);
        if (!out.open(QIODevice::WriteOnly))
            throw SystemError(QStringLiteral("Could not write ") + to);
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(64 * 1024);
            if (out.write(chunk) != chunk.size())
                throw SystemError(QStringLiteral("Could not write ") + to);
        }
        if (!out.commit())
            throw SystemError(QStringLiteral("Could not write ") + to);
    }
    // The save file was created as a new file, so the source's permissions are carried over after
    // the commit.
    QFile::setPermissions(to, in.permissions());
    // Setting a time needs an open file, hence the reopening. It comes after the content is
    // written, since writing would change the time again. This step is best effort: if the file
    // does not open, the copy keeps its own time.
    QFile done(to);
    if (done.open(QIODevice::ReadWrite))
        done.setFileTime(QFileInfo(from).lastModified(), QFileDevice::FileModificationTime);
}

// Files with the same relative path are replaced and everything else under the target stays, so a
// user's own files survive the merge.
void merge_tree(const QString& from, const QString& to) {
    const QDir source(from);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // The part below the source folder is kept: with from "/c/samples" and to "/w/samples",
        // "/c/samples/a/b.py" goes to "/w/samples/a/b.py".
        const QString target = to + QLatin1Char('/') + source.relativeFilePath(path);
        if (info.isSymLink())
            continue; // never created by the install; nothing to follow
        if (info.isDir())
            make_dir(target);
        else
            copy_file_over(path, target);
    }
}

} // namespace

QString SupportingFiles::library_dir() {
    if (!library_dir_override().isEmpty())
        return library_dir_override();
    return QCoreApplication::applicationDirPath();
}

void SupportingFiles::set_library_dir(const QString& dir) {
    // An empty text brings back the executable's folder.
    library_dir_override() = dir;
}

void SupportingFiles::create_folders_and_install(const SupportingFilesOptions& options) {
    const Log log{options.log_area};
    try {
        log.debug(QStringLiteral("Creating initial folders and supporting files"));
        for (const QString& path : options.folders) {
            if (!exists(path))
                make_dir(path);
        }
        // Runs only when all folders could be made, as a throw from make_dir skips it. Its own
        // failures are logged inside and do not reach the catch below.
        install_if_required(options);
    } catch (...) {
        log.error(QStringLiteral("Could not verify mandatory folders and save supporting files"),
                  Log::WITH_FAILURE);
    }
}

void SupportingFiles::install_if_required(const SupportingFilesOptions& options) {
    const Log log{options.log_area};
    // Both are declared outside the try so that the cleanup at the end can see them after a
    // failure.
    QString pending_path;
    zip_t* archive = nullptr;
    try {
        log.debug(QStringLiteral("Unpacking supporting compressed files if needed"));
        const QString config_path = QDir::homePath() + QLatin1Char('/') + CoreDef::CONFIG_DIR;
        const QString version_path = config_path + QLatin1Char('/') + VERSION_FILE_NAME;
        pending_path = config_path + QLatin1Char('/') + PENDING_FILE_NAME;

        // Stays empty when there is no version file, which differs from any non-empty version and
        // so leads to an install.
        QString recorded;
        if (exists(version_path)) {
            QFile file(version_path);
            if (!file.open(QIODevice::ReadOnly))
                throw SystemError(QStringLiteral("Could not read ") + version_path);
            recorded = QString::fromUtf8(file.readAll());
        }
        const bool interrupted_before = exists(pending_path);
        // The versions are compared as exact text, not by order: with "2.1" recorded, starting
        // "2.0" installs again too.
        if (recorded == options.app_version && !interrupted_before) {
            pending_path.clear();
            return;
        }

        // The marker must be written before the version. In the other order, a process that died
        // between the two writes would leave the new version recorded with no sign that the unpack
        // never ran.
        write_text_atomically(pending_path, options.app_version);
        // Recorded before the archive is read: a broken archive is reported once per version.
        write_text_atomically(version_path, options.app_version);

        const QString archive_path = library_dir() + QLatin1Char('/') + ARCHIVE_NAME;
        if (!exists(archive_path)) {
            log.error(QStringLiteral("Could not locate supporting_files.zip in library dir"));
            QFile::remove(pending_path);
            return;
        }

        // Leftovers in both staging folders go first; otherwise files from an interrupted install
        // that this archive no longer holds would be moved or merged along with the new ones.
        const QString new_sys_snippets_path = config_path + QStringLiteral("/system_snippets");
        if (exists(new_sys_snippets_path))
            remove_tree(new_sys_snippets_path);
        const QString new_samples_path = config_path + QStringLiteral("/samples");
        if (exists(new_samples_path))
            remove_tree(new_samples_path);

        int zip_error = 0;
        archive = zip_open(QFile::encodeName(archive_path).constData(), ZIP_RDONLY, &zip_error);
        if (!archive) {
            zip_error_t error;
            zip_error_init_with_code(&error, zip_error);
            // The text is copied into a QString before zip_error_fini() releases what the error
            // object holds.
            const QString text = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            throw SystemError(QStringLiteral("Could not open ") + archive_path +
                              QStringLiteral(": ") + text);
        }
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        if (count < 0)
            throw SystemError(QStringLiteral("Could not list ") + archive_path);

        // The closing slash matters for the prefix test below: without it, a sibling folder whose
        // name merely begins with the config folder's name would pass.
        const QString config_prefix = QDir::cleanPath(config_path) + QLatin1Char('/');
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* raw_name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
            const QString member = raw_name ? QString::fromUtf8(raw_name) : QString();
            // Each member has its own try, so one that fails is logged and the rest are still
            // unpacked.
            try {
                if (!raw_name)
                    throw SystemError(QString::fromUtf8(zip_strerror(archive)));
                const QString upper = member.toUpper();
                if (upper.contains(QStringLiteral("__MACOSX")) ||
                    upper.contains(QStringLiteral(".DS_STORE")))
                    continue;
                const QString filename = member.mid(member.lastIndexOf(QLatin1Char('/')) + 1);
                // An entry ending in "/" is a folder. Folders are made when a file needs them, so
                // an empty one in the archive is not created.
                if (filename.isEmpty())
                    continue;
                if (is_unsafe_member_name(member)) {
                    log.warning(QStringLiteral("Skipped ") + member +
                                QStringLiteral(" in supporting_files.zip: names outside the "
                                               "target folder are not unpacked"));
                    continue;
                }
                QString shortened_path = member;
                // For example, "supporting_files/system_snippets/a/b.py" becomes
                // "system_snippets/a/b.py"; the last slash is at 17, so the target folder is
                // "system_snippets/a" under the config folder. A name left without a slash lands
                // in the config folder itself.
                if (const qsizetype at = shortened_path.indexOf(kTopFolder); at >= 0)
                    shortened_path.remove(at, kTopFolder.size());
                const qsizetype slash = shortened_path.lastIndexOf(QLatin1Char('/'));
                const QString target_dir =
                    slash < 0 ? config_path
                              : config_path + QLatin1Char('/') + shortened_path.left(slash);
                const QString target = QDir::cleanPath(target_dir + QLatin1Char('/') + filename);
                // Checked again on the final path because the cut above can build a new "..":
                // ".supporting_files/./x" has no such component, yet turns into "../x".
                if (!target.startsWith(config_prefix)) {
                    log.warning(QStringLiteral("Skipped ") + member +
                                QStringLiteral(" in supporting_files.zip: names outside the "
                                               "target folder are not unpacked"));
                    continue;
                }
                if (!exists(target_dir))
                    make_dir(target_dir);
                extract_member(archive, static_cast<zip_uint64_t>(i), target);
            } catch (...) {
                log.error(QStringLiteral("Could not extract ") + member +
                              QStringLiteral(" from supporting_files.zip."),
                          Log::WITH_FAILURE);
            }
        }
        zip_discard(archive);
        // Cleared so that a throw further down does not make the cleanup discard the archive
        // twice.
        archive = nullptr;

        const QString system_snippets = options.system_snippet_path;
        // Where the staging folder is the system folder itself, the snippets already stand in
        // place; removing the folder would throw the fresh ones away.
        if (QDir::cleanPath(system_snippets) != QDir::cleanPath(new_sys_snippets_path)) {
            // The old folder has to go before the move, since QDir::rename() fails when the
            // destination exists.
            if (exists(system_snippets))
                remove_tree(system_snippets);
            if (exists(new_sys_snippets_path) &&
                !QDir().rename(new_sys_snippets_path, system_snippets))
                throw SystemError(QStringLiteral("Could not move ") + new_sys_snippets_path +
                                  QStringLiteral(" to ") + system_snippets);
        }

        const QString samples_path = CoreDef::WORKING_DIR() + QStringLiteral("/samples");
        if (!exists(samples_path))
            make_dir(samples_path);
        if (exists(new_samples_path)) {
            merge_tree(new_samples_path, samples_path);
            remove_tree(new_samples_path);
        }
    } catch (...) {
        log.error(QStringLiteral("Could not unpack supporting files"), Log::WITH_FAILURE);
    }
    if (archive)
        zip_discard(archive);
    // Also reached after a logged failure, so the marker outlives this call only if the process
    // dies. With the version already recorded, a failed unpack is not repeated at each start.
    if (!pending_path.isEmpty())
        QFile::remove(pending_path);
}

} // namespace quorvancore
