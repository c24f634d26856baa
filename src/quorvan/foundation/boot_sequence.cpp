// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/boot_sequence.h"

#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/core_context.h"
#include "sdk/core/core_def.h"
#include "sdk/core/process_env.h"
#include "sdk/ws/supporting_files.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QMessageBox>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace quorvan {

using quorvancore::CoreDef;
using quorvancore::Err;
using shared::AppDef;

namespace {

const QString kProductTitle = QStringLiteral("Quorvan");

// The name falls back to "unnamed" and the id is printed as a plain number, so threads without an
// object name can still be told apart, for example "<Thread(unnamed, id 4242)>".
QString thread_description() {
    QThread* t = QThread::currentThread();
    QString name = t ? t->objectName() : QString();
    if (name.isEmpty())
        name = QStringLiteral("unnamed");
    return QStringLiteral("<Thread(%1, id %2)>")
        .arg(name)
        .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

// Installed by the hook's constructor as the process's terminate handler. It hands the failure to
// the hook, then aborts on each path, since a terminate handler must not return.
[[noreturn]] void on_terminate() {
    // exchange() returns the earlier value, so just the first caller reports. A second terminate,
    // perhaps raised by the reporting itself, goes straight to abort().
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        try {
            if (std::exception_ptr exc = std::current_exception()) {
                QCoreApplication* app = QCoreApplication::instance();
                // With no application object yet, this is false and the failure takes the thread
                // route with the thread's description.
                const bool gui_thread = app && QThread::currentThread() == app->thread();
                if (gui_thread) {
                    qt_exception_hook().report(exc);
                } else {
                    qt_exception_hook().exception_hook_thread({Err::type_name(exc), Err::text(exc),
                                                               Err::trace(exc),
                                                               thread_description()});
                }
            } else {
                // Reached when terminate was called with nothing in flight, for example by
                // destroying a std::thread that is still joinable.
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

// The signal is connected to the hook's own slot with Qt's automatic type. An emit on the hook's
// thread therefore runs the slot directly, and one from another thread is queued to it.
UncaughtExcHook::UncaughtExcHook(QObject* parent) : QObject(parent) {
    std::set_terminate(&on_terminate);
    connect(this, &UncaughtExcHook::_exception_caught, this,
            &UncaughtExcHook::on_show_exception_box);
    parent_window = nullptr;
}

UncaughtExcHook& qt_exception_hook() {
    static UncaughtExcHook* hook = [] {
        auto* h = new UncaughtExcHook; // lives as long as the process
        // The first call may come from a thread other than the application's. Slots run on the
        // thread their object belongs to, so the hook moves to the application's thread, where
        // widgets may be used. Without an application object it stays on the thread that made it.
        if (QCoreApplication* app = QCoreApplication::instance();
            app && h->thread() != app->thread())
            h->moveToThread(app->thread());
        return h;
    }();
    return *hook;
}

// Reading the type, text or trace can itself throw before show_report_ is entered, so this outer
// catch covers the conversion.
void UncaughtExcHook::report(std::exception_ptr exc, const std::optional<QString>& thread) {
    try {
        show_report_(Err::type_name(exc), Err::text(exc), Err::trace(exc), thread);
    } catch (...) {
        logger().error(QStringLiteral("Error occurred while handling previous error."),
                       {.exc_info = true});
    }
}

void UncaughtExcHook::exception_hook(const QString& exc_type, const QString& exc_value,
                                     const QString& exc_traceback,
                                     const std::optional<QString>& thread) {
    show_report_(exc_type, exc_value, exc_traceback, thread);
}

void UncaughtExcHook::show_report_(const QString& exc_type, const QString& exc_value,
                                   const QString& exc_traceback,
                                   const std::optional<QString>& thread) {
    try {
        QString details = QStringLiteral("Traceback (most recent call last):\n");
        if (!exc_traceback.isEmpty())
            details += exc_traceback + QLatin1Char('\n');
        details += exc_type + QStringLiteral(": ") + exc_value + QLatin1Char('\n');
        // Compared by type name, because by now the exception is just text. This return comes
        // before both the logging and the emit.
        if (exc_type == kUserInterruptType) {
            // As the runtime's default would: on the console, neither logged nor shown.
            std::fputs(details.toUtf8().constData(), stderr);
            return;
        }
        // Logged before the signal goes out, so the record exists even if the box cannot be shown.
        logger().error(QStringLiteral("Error:"),
                       log_manager::ExcInfo{exc_type, exc_value, exc_traceback});
        // Added after logging, so the thread line appears in the box's details but not in this log
        // entry.
        if (thread)
            details += QStringLiteral("\nException occurred in thread: ") + *thread;
        Q_EMIT _exception_caught(exc_type + QStringLiteral(": ") + exc_value, details);
    } catch (...) {
        logger().error(QStringLiteral("Error occurred while handling previous error."),
                       {.exc_info = true});
    }
}

// args.thread is a plain string, so the optional passed on is always engaged and the details
// always get a thread line.
void UncaughtExcHook::exception_hook_thread(const ThreadExcArgs& args) {
    try {
        exception_hook(args.exc_type, args.exc_value, args.exc_traceback, args.thread);
    } catch (...) {
        logger().error(QStringLiteral("Could not handle exception uncaught in thread event"),
                       {.exc_info = true});
    }
}

// Replaces the earlier box. An empty function brings the plain message box back.
void UncaughtExcHook::set_error_box(ErrorBox show) {
    error_box_ = std::move(show);
}

// The connection itself serves as the "box is open" flag: disconnect() returns false when it is
// already gone. Once it has been removed, the paths below must connect it again, or later reports
// would be logged but no longer shown.
void UncaughtExcHook::on_show_exception_box(const QString& err_msg, const QString& details) {
    // No second box stacks on the first: reports that come meanwhile are only logged.
    if (!disconnect(this, &UncaughtExcHook::_exception_caught, this,
                    &UncaughtExcHook::on_show_exception_box))
        return;
    const auto reconnect = [this] {
        connect(this, &UncaughtExcHook::_exception_caught, this,
                &UncaughtExcHook::on_show_exception_box);
    };
    // Used when no error box is installed, and again as the fallback when the first attempt
    // throws. exec() runs a nested event loop, so other events are handled while the box is open.
    const auto plain_box = [&] {
        QMessageBox box;
        box.setIcon(QMessageBox::Warning);
        box.setText(err_msg);
        box.setDetailedText(details);
        box.exec();
    };
    try {
        // A cross-cast from QWidget to an unrelated interface: it gives null when no window is
        // set, when the window has been destroyed (QPointer clears itself), or when it is not a
        // StartableWindow. A failure to hide the welcome screen must not cost the user the error
        // box, hence the inner try.
        if (auto* window = dynamic_cast<StartableWindow*>(parent_window.data())) {
            try {
                window->turn_welcome_screen_off();
            } catch (...) {
                logger().error(QStringLiteral("Could not hide welcome screen"), {.exc_info = true});
            }
        }
        if (error_box_)
            error_box_(parent_window.data(), err_msg, details);
        else
            plain_box();
        failed_fallback_boxes_ = 0;
    } catch (...) {
        logger().error(QStringLiteral("Could not display previous error"), {.exc_info = true});
        try {
            plain_box();
            failed_fallback_boxes_ = 0;
        } catch (...) {
            // Must come before the throw, which skips the reconnect at the end. With the limit of
            // 3, the first and second failures in a row are rethrown and the third is logged and
            // dropped. The count goes back to 0 only when a box has been shown, so further
            // failures until then are dropped too.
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
// A function-local static is built on first use, so the factory can be installed at any point of
// start-up. It is empty until then, which start() checks.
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

// The certificate paths and the proxy are set before the window is made, so whatever the window
// starts already finds them. Neither step stops the start-up when it fails.
void BootSequence::start() {
    app->setStyle(QStringLiteral("Fusion"));
    app->setApplicationName(kProductTitle);
    app->setApplicationDisplayName(kProductTitle);
    _set_cert_location();
    _setup_proxy();
    // The interpreter and pandas start once the window has painted (MainWin), so they do not
    // slow its first paint.

    QStringList open_file_event_list;
    // A property that was never set comes back as an invalid QVariant, and the list then stays
    // empty. A value of another type is refused rather than converted, so a single QString throws
    // TypeError.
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
    // Set before the window is shown, so that errors from its first events already have a parent
    // for their box.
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
            // WaitForMoreEvents blocks until an event arrives if none is pending.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        } catch (...) {
            logger().error(QStringLiteral("MacOS packaged app: failed to process events"),
                           {.exc_info = true});
        }
    }

    // The baseline is taken after the window is built and shown, so the report's growth figures
    // leave out what that cost.
    if (AppDef::TRACE_MEMORY()) {
        logger().info(QStringLiteral("Starting memory trace"));
        start_memory_trace();
    }

    auto* startable = dynamic_cast<StartableWindow*>(main_window.get());
    if (!startable)
        throw quorvancore::SystemError(QStringLiteral("The main window cannot be started"));
    // Has to precede exec(), which does not return until the event loop ends.
    startable->enable_entry_when_ready();
    QApplication::exec();
}

void BootSequence::_set_cert_location() {
    try {
        // A missing location is turned into an exception, so it ends in the same log entry as a
        // failed lookup and the variables keep their earlier values.
        const std::optional<QString> location =
            quorvancore::core_context_glbl().certificates_location();
        if (!location)
            throw quorvancore::ValueError(QStringLiteral("No certificate bundle file"));
        const QByteArray path = QFile::encodeName(*location);
        // OpenSSL reads the first variable and Python's requests library the second. Python copies
        // the environment when it starts, so both must be set before the interpreter does.
        quorvancore::process_env::set("SSL_CERT_FILE", path);
        quorvancore::process_env::set("REQUESTS_CA_BUNDLE", path);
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
// Supporting files: the SDK's installer, given the application's version and folders

namespace {

// Both install paths below build their options here, so they work with the same version, folders
// and log area.
quorvancore::SupportingFilesOptions supporting_files_options() {
    return {.app_version = AppDef::APP_VERSION,
            .system_snippet_path = AppDef::SYSTEM_SNIPPET_PATH(),
            .folders = {CoreDef::WORKING_DIR(), AppDef::SYSTEM_SNIPPET_PATH(),
                        AppDef::USER_SNIPPET_PATH()},
            .log_area = log_manager::Log(log_manager::Log::APP).name()};
}

} // namespace

QString BootSequence::library_dir() {
    return quorvancore::SupportingFiles::library_dir();
}

void BootSequence::set_library_dir(const QString& dir) {
    quorvancore::SupportingFiles::set_library_dir(dir);
}

void BootSequence::create_folders_and_save_supporting_files() {
    quorvancore::SupportingFiles::create_folders_and_install(supporting_files_options());
}

void BootSequence::unpack_supporting_files_if_required() {
    quorvancore::SupportingFiles::install_if_required(supporting_files_options());
}

// ---------------------------------------------------------------------------------------------
// Memory trace

namespace {

// The mutex guards both other fields, as a report may be asked for on a different thread from the
// one that started the trace.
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
    // This file exists on Linux. Elsewhere the open fails and the empty result leaves a report
    // with just its heading.
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text))
        return result;
    QString current = QStringLiteral("[anon]");
    // /proc files report a size of 0, so atEnd() is true before the first line: read until
    // a read comes back empty.
    for (QByteArray raw = smaps.readLine(); !raw.isEmpty(); raw = smaps.readLine()) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1String("Rss:"))) {
            // "Rss:   132 kB" splits into "Rss:", "132" and "kB", so the figure is part 1. It is
            // added rather than assigned, because one library is usually mapped in several
            // segments with the same path.
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() >= 2)
                result[current] += parts[1].toLongLong();
            continue;
        }
        // A header such as "7f10-7f20 r-xp 0000 08:01 42 /opt/My App/a.so" has its path from field
        // 5 on, and joining the rest keeps the space in it. With five fields there is no path and
        // the mapping counts as "[anon]". A "VmFlags:" line can also have five fields, but its
        // first holds no dash.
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

// Calling it again replaces the baseline, so growth is then counted from the latest call.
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
        // Copied under the lock, which is released before the slow read of the mappings.
        QMutexLocker lock(&trace.mutex);
        baseline = trace.baseline_kib;
    }
    const QHash<QString, qint64> now = resident_by_mapping();
    QList<std::pair<QString, qint64>> rows;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it)
        rows.append({it.key(), it.value()});
    // Largest first. Mappings of equal size come in no fixed order.
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    QString report = QStringLiteral("[ Top %1 memory consumers ]\n").arg(top_n);
    // A top_n of 0 or less gives the heading alone, and one beyond the number of mappings lists
    // them all.
    for (qsizetype i = 0; i < rows.size() && i < top_n; ++i) {
        // A mapping absent from the baseline counts from 0, so a new one of 500 KiB shows +500.
        // Before the trace has started, that holds for every row. A shrinking one, 1500 to 1200,
        // gives -300 and brings its own sign, so a plus is added only for zero or more.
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
