// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/boot_sequence.h"

#include "feedback/alert_box.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/core_context.h"
#include "sdk/core/core_def.h"
#include "sdk/engine/engine.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QMessageBox>
#include <QMutex>
#include <QSaveFile>
#include <QThread>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace quorvan {

using quorvancore::CoreDef;
using quorvancore::Err;
using shared::AppDef;

namespace {

const QString kProductTitle = QStringLiteral("Quorvan");
const QString kArchiveName = QStringLiteral("supporting_files.zip");
const QString kTopFolder = QStringLiteral("supporting_files/");
const QString kVersionFileName = QStringLiteral("supporting_files_version.txt");
// Stands while an install runs; a start that finds it (the process died mid-install) installs
// again, so a half-done unpack never counts as done.
const QString kPendingFileName = QStringLiteral("supporting_files_install.pending");

QString thread_description() {
    QThread* t = QThread::currentThread();
    QString name = t ? t->objectName() : QString();
    if (name.isEmpty())
        name = QStringLiteral("unnamed");
    return QStringLiteral("<Thread(%1, id %2)>")
        .arg(name)
        .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

[[noreturn]] void on_terminate() {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        try {
            if (std::exception_ptr exc = std::current_exception()) {
                QCoreApplication* app = QCoreApplication::instance();
                const bool gui_thread = app && QThread::currentThread() == app->thread();
                if (gui_thread) {
                    qt_exception_hook().report(exc);
                } else {
                    qt_exception_hook().exception_hook_thread({Err::type_name(exc), Err::text(exc),
                                                               Err::trace(exc),
                                                               thread_description()});
                }
            } else {
                UncaughtExcHook::logger().error(
                    QStringLiteral("Terminated without an active exception"));
            }
        } catch (...) {
        }
    }
    std::abort();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// UncaughtExcHook

log_manager::Logger& UncaughtExcHook::logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}

UncaughtExcHook::UncaughtExcHook(QObject* parent) : QObject(parent) {
    std::set_terminate(&on_terminate);
    connect(this, &UncaughtExcHook::_exception_caught, this,
            &UncaughtExcHook::on_show_exception_box);
    parent_window = nullptr;
}

UncaughtExcHook& qt_exception_hook() {
    static UncaughtExcHook* hook = [] {
        auto* h = new UncaughtExcHook; // lives as long as the process
        if (QCoreApplication* app = QCoreApplication::instance();
            app && h->thread() != app->thread())
            h->moveToThread(app->thread());
        return h;
    }();
    return *hook;
}

void UncaughtExcHook::report(std::exception_ptr exc, const std::optional<QString>& thread) {
    try {
        exception_hook(Err::type_name(exc), Err::text(exc), Err::trace(exc), thread);
    } catch (...) {
        logger().error(QStringLiteral("Error occurred while handling previous error."),
                       {.exc_info = true});
    }
}

void UncaughtExcHook::exception_hook(const QString& exc_type, const QString& exc_value,
                                     const QString& exc_traceback,
                                     const std::optional<QString>& thread) {
    try {
        QString details = QStringLiteral("Traceback (most recent call last):\n");
        if (!exc_traceback.isEmpty())
            details += exc_traceback + QLatin1Char('\n');
        details += exc_type + QStringLiteral(": ") + exc_value + QLatin1Char('\n');
        if (exc_type == kUserInterruptType) {
            // As the runtime's default would: on the console, neither logged nor shown.
            std::fputs(details.toUtf8().constData(), stderr);
            return;
        }
        logger().error(QStringLiteral("Error:"),
                       log_manager::ExcInfo{exc_type, exc_value, exc_traceback});
        if (thread)
            details += QStringLiteral("\nException occurred in thread: ") + *thread;
        const QString message = exc_type + QStringLiteral(": ") + exc_value;
        Q_EMIT _exception_caught(message, details);
    } catch (...) {
        logger().error(QStringLiteral("Error occurred while handling previous error."),
                       {.exc_info = true});
    }
}

void UncaughtExcHook::exception_hook_thread(const ThreadExcArgs& args) {
    try {
        exception_hook(args.exc_type, args.exc_value, args.exc_traceback, args.thread);
    } catch (...) {
        logger().error(QStringLiteral("Could not handle exception uncaught in thread event"),
                       {.exc_info = true});
    }
}

void UncaughtExcHook::on_show_exception_box(const QString& err_msg, const QString& details) {
    // No second box stacks on the first: reports that come meanwhile are only logged.
    if (!disconnect(this, &UncaughtExcHook::_exception_caught, this,
                    &UncaughtExcHook::on_show_exception_box))
        return;
    const auto reconnect = [this] {
        connect(this, &UncaughtExcHook::_exception_caught, this,
                &UncaughtExcHook::on_show_exception_box);
    };
    try {
        if (auto* window = dynamic_cast<StartableWindow*>(parent_window.data())) {
            try {
                window->turn_welcome_screen_off();
            } catch (...) {
                logger().error(QStringLiteral("Could not hide welcome screen"), {.exc_info = true});
            }
        }
        AlertBox(parent_window.data()).error(err_msg, {.details = details});
        failed_fallback_boxes_ = 0;
    } catch (...) {
        logger().error(QStringLiteral("Could not display previous error"), {.exc_info = true});
        try {
            QMessageBox box;
            box.setIcon(QMessageBox::Warning);
            box.setText(err_msg);
            box.setDetailedText(details);
            box.exec();
            failed_fallback_boxes_ = 0;
        } catch (...) {
            reconnect();
            // The failure goes back to the hook, which would enter this slot again; stop
            // after a few rounds of boxes that cannot be shown.
            if (++failed_fallback_boxes_ < 3)
                throw;
            logger().error(QStringLiteral("Could not display previous error"), {.exc_info = true});
            return;
        }
    }
    reconnect();
}

// ---------------------------------------------------------------------------------------------
// BootSequence

log_manager::Logger& BootSequence::logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}

namespace {
MainWindowFactory& main_window_factory() {
    static MainWindowFactory factory;
    return factory;
}
} // namespace

BootSequence::BootSequence(QApplication* quorvan_app) : app(quorvan_app) {}

void BootSequence::set_main_window_factory(MainWindowFactory factory) {
    main_window_factory() = std::move(factory);
}

BootSequence::~BootSequence() = default;

void BootSequence::start() {
    app->setStyle(QStringLiteral("Fusion"));
    app->setApplicationName(kProductTitle);
    app->setApplicationDisplayName(kProductTitle);
    _set_cert_location();
    _setup_proxy();
    // The interpreter and pandas load while the window comes up, so a first worksheet does
    // not wait for them.
    quorvancore::Engine::instance().start_in_background();

    QStringList open_file_event_list;
    const QVariant pending = app->property("open_file_event_list");
    if (pending.isValid()) {
        logger().debug(QStringLiteral("Received QTs open_file_event_list, will pass on."));
        if (pending.typeId() != QMetaType::QStringList)
            throw quorvancore::TypeError(
                QStringLiteral("qt_open_file_requests must be a list, not ") +
                QString::fromLatin1(pending.typeName()));
        open_file_event_list = pending.toStringList();
    }

    if (!main_window_factory())
        throw quorvancore::SystemError(QStringLiteral("No main window factory is installed"));
    main_window = main_window_factory()(this, open_file_event_list);
    qt_exception_hook().parent_window = main_window.get();

    if (app->property("is_windows").toBool())
        main_window->setWindowIcon(QIcon(QStringLiteral(":/rc/img/quorvan_app_win.png")));
    else
        main_window->setWindowIcon(QIcon(QStringLiteral(":/rc/img/quorvan_app.png")));

    logger().debug(QStringLiteral("Showing main window"));
    main_window->show();

    if (app->property("is_mac").toBool() && app->property("is_packaged_app").toBool()) {
        logger().debug(QStringLiteral("MacOS packaged app: forcing process events"));
        try {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        } catch (...) {
            logger().error(QStringLiteral("MacOS packaged app: failed to process events"),
                           {.exc_info = true});
        }
    }

    if (AppDef::TRACE_MEMORY()) {
        logger().info(QStringLiteral("Starting memory trace"));
        start_memory_trace();
    }

    auto* startable = dynamic_cast<StartableWindow*>(main_window.get());
    if (!startable)
        throw quorvancore::SystemError(QStringLiteral("The main window cannot be started"));
    startable->enable_entry_when_ready();
    QApplication::exec();
}

void BootSequence::_set_cert_location() {
    try {
        const std::optional<QString> location =
            quorvancore::core_context_glbl().certificates_location();
        if (!location)
            throw quorvancore::ValueError(QStringLiteral("No certificate bundle file"));
        const QByteArray path = QFile::encodeName(*location);
        qputenv("SSL_CERT_FILE", path);
        qputenv("REQUESTS_CA_BUNDLE", path);
    } catch (...) {
        logger().error(QStringLiteral("Could not set SSL certificates location"),
                       {.exc_info = true});
    }
}

void BootSequence::_setup_proxy() {
    logger().debug(QStringLiteral("Applying network proxy settings (if any)"));
    try {
        quorvancore::core_conf_glbl().apply_proxy_settings();
    } catch (...) {
        logger().error(QStringLiteral("Proxy could not be configured"), {.exc_info = true});
    }
}

// ---------------------------------------------------------------------------------------------
// Supporting files

namespace {

QString& library_dir_override() {
    static QString dir;
    return dir;
}

bool exists(const QString& path) {
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

void make_dir(const QString& path) {
    if (!QDir().mkpath(path))
        throw quorvancore::SystemError(QStringLiteral("Could not create folder ") + path);
}

void remove_tree(const QString& path) {
    QFileInfo info(path);
    if (info.isSymLink() || info.isFile()) {
        if (!QFile::remove(path))
            throw quorvancore::SystemError(QStringLiteral("Could not remove ") + path);
    } else if (info.isDir() && !QDir(path).removeRecursively()) {
        throw quorvancore::SystemError(QStringLiteral("Could not remove ") + path);
    }
}

void write_text_atomically(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw quorvancore::SystemError(QStringLiteral("Could not write ") + path +
                                       QStringLiteral(": ") + file.errorString());
    file.write(text.toUtf8());
    if (!file.commit())
        throw quorvancore::SystemError(QStringLiteral("Could not write ") + path +
                                       QStringLiteral(": ") + file.errorString());
}

// A name that could land outside the target folder: absolute, or with a ".." component.
bool is_unsafe_member_name(const QString& name) {
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return true;
    const QStringList parts =
        QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

bool is_symlink_member(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return false;
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Streams one member into its file; the file appears only when it is whole.
void extract_member(zip_t* archive, zip_uint64_t index, const QString& target_path) {
    zip_file_t* member = zip_fopen_index(archive, index, 0);
    if (!member)
        throw quorvancore::SystemError(QString::fromUtf8(zip_strerror(archive)));
    struct Closer {
        zip_file_t* f;
        ~Closer() { zip_fclose(f); }
    } closer{member};
    QSaveFile out(target_path);
    if (!out.open(QIODevice::WriteOnly))
        throw quorvancore::SystemError(QStringLiteral("Could not write ") + target_path +
                                       QStringLiteral(": ") + out.errorString());
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(member, buffer, sizeof buffer);
        if (n < 0)
            throw quorvancore::SystemError(QString::fromUtf8(zip_file_strerror(member)));
        if (n == 0)
            break;
        if (out.write(buffer, n) != n)
            throw quorvancore::SystemError(QStringLiteral("Could not write ") + target_path);
    }
    if (!out.commit())
        throw quorvancore::SystemError(QStringLiteral("Could not write ") + target_path +
                                       QStringLiteral(": ") + out.errorString());
}

void copy_file_over(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw quorvancore::SystemError(QStringLiteral("Could not read ") + from);
    {
        QSaveFile out(to);
        if (!out.open(QIODevice::WriteOnly))
            throw quorvancore::SystemError(QStringLiteral("Could not write ") + to);
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(64 * 1024);
            if (out.write(chunk) != chunk.size())
                throw quorvancore::SystemError(QStringLiteral("Could not write ") + to);
        }
        if (!out.commit())
            throw quorvancore::SystemError(QStringLiteral("Could not write ") + to);
    }
    QFile::setPermissions(to, in.permissions());
    QFile done(to);
    if (done.open(QIODevice::ReadWrite))
        done.setFileTime(QFileInfo(from).lastModified(), QFileDevice::FileModificationTime);
}

void merge_tree(const QString& from, const QString& to) {
    const QDir source(from);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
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

QString BootSequence::library_dir() {
    if (!library_dir_override().isEmpty())
        return library_dir_override();
    return QCoreApplication::applicationDirPath();
}

void BootSequence::set_library_dir(const QString& dir) {
    library_dir_override() = dir;
}

void BootSequence::create_folders_and_save_supporting_files() {
    try {
        logger().debug(QStringLiteral("Creating initial folders and supporting files"));
        for (const QString& path :
             {CoreDef::WORKING_DIR(), AppDef::SYSTEM_SNIPPET_PATH(), AppDef::USER_SNIPPET_PATH()}) {
            if (!exists(path))
                make_dir(path);
        }
        unpack_supporting_files_if_required();
    } catch (...) {
        logger().error(
            QStringLiteral("Could not verify mandatory folders and save supporting files"),
            {.exc_info = true});
    }
}

void BootSequence::unpack_supporting_files_if_required() {
    QString pending_path;
    zip_t* archive = nullptr;
    try {
        logger().debug(QStringLiteral("Unpacking supporting compressed files if needed"));
        const QString config_path = QDir::homePath() + QLatin1Char('/') + CoreDef::CONFIG_DIR;
        const QString version_path = config_path + QLatin1Char('/') + kVersionFileName;
        pending_path = config_path + QLatin1Char('/') + kPendingFileName;

        QString recorded;
        if (exists(version_path)) {
            QFile file(version_path);
            if (!file.open(QIODevice::ReadOnly))
                throw quorvancore::SystemError(QStringLiteral("Could not read ") + version_path);
            recorded = QString::fromUtf8(file.readAll());
        }
        const bool interrupted_before = exists(pending_path);
        if (recorded == AppDef::APP_VERSION && !interrupted_before) {
            pending_path.clear();
            return;
        }

        write_text_atomically(pending_path, AppDef::APP_VERSION);
        // Recorded before the archive is read: a broken archive is reported once per version.
        write_text_atomically(version_path, AppDef::APP_VERSION);

        const QString archive_path = library_dir() + QLatin1Char('/') + kArchiveName;
        if (!exists(archive_path)) {
            logger().error(QStringLiteral("Could not locate supporting_files.zip in library dir"));
            QFile::remove(pending_path);
            return;
        }

        // Opened before anything is removed: a broken archive leaves the installed files as
        // they are.
        int zip_error = 0;
        archive = zip_open(QFile::encodeName(archive_path).constData(), ZIP_RDONLY, &zip_error);
        if (!archive) {
            zip_error_t error;
            zip_error_init_with_code(&error, zip_error);
            const QString text = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            throw quorvancore::SystemError(QStringLiteral("Could not open ") + archive_path +
                                           QStringLiteral(": ") + text);
        }
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        if (count < 0)
            throw quorvancore::SystemError(QStringLiteral("Could not list ") + archive_path);
        const QString new_sys_snippets_path = config_path + QStringLiteral("/system_snippets");
        if (exists(new_sys_snippets_path))
            remove_tree(new_sys_snippets_path);
        const QString new_samples_path = config_path + QStringLiteral("/samples");
        if (exists(new_samples_path))
            remove_tree(new_samples_path);

        const QString config_prefix = QDir::cleanPath(config_path) + QLatin1Char('/');
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* raw_name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
            const QString member = raw_name ? QString::fromUtf8(raw_name) : QString();
            try {
                if (!raw_name)
                    throw quorvancore::SystemError(QString::fromUtf8(zip_strerror(archive)));
                const QString upper = member.toUpper();
                if (upper.contains(QStringLiteral("__MACOSX")) ||
                    upper.contains(QStringLiteral(".DS_STORE")))
                    continue;
                const QString filename = member.mid(member.lastIndexOf(QLatin1Char('/')) + 1);
                if (filename.isEmpty())
                    continue;
                if (is_unsafe_member_name(member) ||
                    is_symlink_member(archive, static_cast<zip_uint64_t>(i))) {
                    logger().warning(QStringLiteral("Skipped ") + member +
                                     QStringLiteral(" in supporting_files.zip: links and names "
                                                    "outside the target folder are not unpacked"));
                    continue;
                }
                QString shortened_path = member;
                if (const qsizetype at = shortened_path.indexOf(kTopFolder); at >= 0)
                    shortened_path.remove(at, kTopFolder.size());
                const qsizetype slash = shortened_path.lastIndexOf(QLatin1Char('/'));
                const QString target_dir =
                    slash < 0 ? config_path
                              : config_path + QLatin1Char('/') + shortened_path.left(slash);
                const QString target = QDir::cleanPath(target_dir + QLatin1Char('/') + filename);
                if (!target.startsWith(config_prefix)) {
                    logger().warning(QStringLiteral("Skipped ") + member +
                                     QStringLiteral(" in supporting_files.zip: links and names "
                                                    "outside the target folder are not unpacked"));
                    continue;
                }
                if (!exists(target_dir))
                    make_dir(target_dir);
                extract_member(archive, static_cast<zip_uint64_t>(i), target);
            } catch (...) {
                logger().error(QStringLiteral("Could not extract ") + member +
                                   QStringLiteral(" from supporting_files.zip."),
                               {.exc_info = true});
            }
        }
        zip_discard(archive);
        archive = nullptr;

        const QString system_snippets = AppDef::SYSTEM_SNIPPET_PATH();
        // Where the staging folder is the system folder itself, the snippets already stand in
        // place; removing the folder would throw the fresh ones away.
        if (QDir::cleanPath(system_snippets) != QDir::cleanPath(new_sys_snippets_path)) {
            if (exists(system_snippets))
                remove_tree(system_snippets);
            if (exists(new_sys_snippets_path) &&
                !QDir().rename(new_sys_snippets_path, system_snippets))
                throw quorvancore::SystemError(QStringLiteral("Could not move ") +
                                               new_sys_snippets_path + QStringLiteral(" to ") +
                                               system_snippets);
        }

        const QString samples_path = CoreDef::WORKING_DIR() + QStringLiteral("/samples");
        if (!exists(samples_path))
            make_dir(samples_path);
        if (exists(new_samples_path)) {
            merge_tree(new_samples_path, samples_path);
            remove_tree(new_samples_path);
        }
    } catch (...) {
        logger().error(QStringLiteral("Could not unpack supporting files"), {.exc_info = true});
    }
    if (archive)
        zip_discard(archive);
    if (!pending_path.isEmpty())
        QFile::remove(pending_path);
}

// ---------------------------------------------------------------------------------------------
// Memory trace

namespace {

struct MemoryTrace {
    QMutex mutex;
    bool started = false;
    QHash<QString, qint64> baseline_kib;
};

MemoryTrace& memory_trace() {
    static MemoryTrace trace;
    return trace;
}

// Resident KiB by mapping (file path, "[heap]", "[stack]", "[anon]").
QHash<QString, qint64> resident_by_mapping() {
    QHash<QString, qint64> result;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text))
        return result;
    QString current = QStringLiteral("[anon]");
    while (!smaps.atEnd()) {
        const QString line = QString::fromUtf8(smaps.readLine()).trimmed();
        if (line.startsWith(QLatin1String("Rss:"))) {
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() >= 2)
                result[current] += parts[1].toLongLong();
            continue;
        }
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A mapping header: "start-end perms offset dev inode [path]".
        if (fields.size() >= 5 && fields[0].contains(QLatin1Char('-')) &&
            !fields[0].endsWith(QLatin1Char(':')))
            current = fields.size() >= 6 ? fields.mid(5).join(QLatin1Char(' '))
                                         : QStringLiteral("[anon]");
    }
    return result;
}

} // namespace

void BootSequence::start_memory_trace() {
    MemoryTrace& trace = memory_trace();
    QMutexLocker lock(&trace.mutex);
    trace.baseline_kib = resident_by_mapping();
    trace.started = true;
}

bool BootSequence::memory_trace_started() {
    MemoryTrace& trace = memory_trace();
    QMutexLocker lock(&trace.mutex);
    return trace.started;
}

QString BootSequence::memory_trace_report(int top_n) {
    MemoryTrace& trace = memory_trace();
    QHash<QString, qint64> baseline;
    {
        QMutexLocker lock(&trace.mutex);
        baseline = trace.baseline_kib;
    }
    const QHash<QString, qint64> now = resident_by_mapping();
    QList<std::pair<QString, qint64>> rows;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it)
        rows.append({it.key(), it.value()});
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    QString report = QStringLiteral("[ Top %1 memory consumers ]\n").arg(top_n);
    for (qsizetype i = 0; i < rows.size() && i < top_n; ++i) {
        const qint64 grown = rows[i].second - baseline.value(rows[i].first, 0);
        report += QStringLiteral("#%1: %2: size=%3 KiB (%4%5 KiB since start)\n")
                      .arg(i + 1)
                      .arg(rows[i].first)
                      .arg(rows[i].second)
                      .arg(grown >= 0 ? QStringLiteral("+") : QString())
                      .arg(grown);
    }
    return report;
}

} // namespace quorvan
