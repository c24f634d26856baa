// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/util.h"

#include "sdk/core/core_def.h"
#include "sdk/core/log_manager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cmath>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace quorvancore {

namespace {

// "," groups and "." decimals whatever the user's locale, so texts look the same everywhere.
const QLocale& grouping_locale() {
    // The lambda runs once, on the first call. C++ makes the set-up of a local static thread-safe,
    // so callers on several threads can share this one object.
    static const QLocale loc = [] {
        QLocale l(QLocale::English, QLocale::UnitedStates);
        l.setNumberOptions(QLocale::DefaultNumberOptions);
        return l;
    }();
    return loc;
}

// For values already known not to be finite: a finite one would come out as "inf" or "-inf" by its
// sign alone.
QString non_finite_text(double v) {
    if (std::isnan(v))
        return QStringLiteral("nan");
    return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
}

double round_significant(double v, int digits) {
    // Zero has no finite logarithm, and casting an infinite one to int below would be undefined.
    if (v == 0.0 || !std::isfinite(v))
        return v;
    const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(v)))) + 1;
    const double factor = std::pow(10.0, digits - magnitude);
    return std::round(v * factor) / factor;
}

// Drops trailing zeros after a decimal point, and the point itself.
QString trim_decimals(QString s) {
    // Without a point the zeros at the end count: "100" must not become "1".
    if (!s.contains(QLatin1Char('.')))
        return s;
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s;
}

// Scales |value| by 1000 per step and gives (scaled value rounded to one decimal, step), moving
// up a step when rounding reaches 1000 ("999.96" thousands is one million).
std::pair<double, int> scale_thousands(double value, int max_step) {
    int step = 0;
    double scaled = value;
    // The test looks at the rounded value. 999960 goes to 999.96, which rounds to 1000.0, so it is
    // divided once more and comes back as (1.0, 2). At max_step the value may stay at 1000 or
    // above.
    while (step < max_step && std::round(std::fabs(scaled) * 10.0) / 10.0 >= 1000.0) {
        scaled /= 1000.0;
        ++step;
    }
    return {std::round(scaled * 10.0) / 10.0, step};
}

// -1 means no override; other values are an OSHelper::OS as an int. Being atomic, it can be set
// and read from different threads.
std::atomic<int> g_os_override{-1};

} // namespace

// ---------------------------------------------------------------------------------------------
// NumberFormatUtil

NumberFormatUtil::NumberFormatUtil(bool use_less_space) : use_less_space_(use_less_space) {}

QString NumberFormatUtil::format_number(double value) const {
    if (!std::isfinite(value))
        return non_finite_text(value);
    if (!use_less_space_) {
        // The bound keeps the cast within qint64 and the digits exact, as doubles hold every
        // integer of this size. The cast also turns -0.0 into a plain "0".
        if (std::fabs(value) < 1e15 && value == std::trunc(value))
            return QString::number(static_cast<qint64>(value));
        return QString::number(value, 'g', QLocale::FloatingPointShortest);
    }
    static const char* const suffixes[] = {"", "K", "M", "B", "T"};
    double scaled = value;
    for (int step = 0; step < 5; ++step) {
        const double rounded = round_significant(scaled, 3);
        // The rounded value decides, not the scaled one: 999.6 rounds to 1000, so it goes on to
        // the next step and reads "1K" rather than "1e+03".
        if (std::fabs(rounded) < 1000.0 || step == 4) {
            // For 1.234e15 the last step still holds 1230, so the unscaled value is printed as
            // "1.23e+15", without a suffix.
            if (std::fabs(rounded) >= 1000.0) // beyond trillions: scientific form
                return QString::number(value, 'g', 3);
            return QString::number(rounded, 'g', 3) + QLatin1String(suffixes[step]);
        }
        scaled /= 1000.0;
    }
    return QString::number(value, 'g', 3);
}

QString NumberFormatUtil::format_float(double value) const {
    if (!std::isfinite(value))
        return non_finite_text(value);
    QString s = trim_decimals(grouping_locale().toString(value, 'f', 6));
    // A tiny negative value such as -0.0000001 is first written as "-0.000000" and trimmed to
    // "-0".
    if (s == QLatin1String("-0"))
        s = QStringLiteral("0");
    return s;
}

QString NumberFormatUtil::format_int(qint64 value) const {
    return grouping_locale().toString(value);
}

// Counts above the largest qint64 need this overload; as a signed number they would turn negative.
QString NumberFormatUtil::format_int(quint64 value) const {
    return grouping_locale().toString(value);
}

QString NumberFormatUtil::rows_to_text(std::optional<qint64> rows, bool estimated, bool long_text) {
    if (!rows)
        return {};
    // Comes after the test for a missing count, so an unknown estimate gives an empty text and not
    // a lone "~".
    const QString prefix = estimated ? QStringLiteral("~") : QString();
    const qint64 n = *rows;
    const double magnitude = std::fabs(static_cast<double>(n));
    // Scaling works on the magnitude, so those branches put the sign back themselves. The branches
    // that print n directly get it from the number.
    const QString sign = n < 0 ? QStringLiteral("-") : QString();
    if (long_text) {
        if (magnitude < 1000.0)
            return prefix + QString::number(n);
        static const char* const units[] = {"", "Thousand", "Million", "Billion", "Trillion"};
        // 1500 gives (1.5, 1) and so "1.5 Thousand"; 20000000 gives (20.0, 2), trimmed to "20
        // Million".
        auto [scaled, step] = scale_thousands(magnitude, 4);
        return prefix + sign + trim_decimals(QString::number(scaled, 'f', 1)) + QLatin1Char(' ') +
               QLatin1String(units[step]);
    }
    if (magnitude < 1e6)
        return prefix + grouping_locale().toString(n);
    static const char* const suffixes[] = {"", "K", "M", "B", "T"};
    // Scaling starts in millions, so step 0 stands for "M" and the index is moved by 2. 999960000
    // starts as 999.96, rounds to 1000.0 and becomes "1B". The limit of 2 steps ends at "T".
    auto [scaled, step] = scale_thousands(magnitude / 1e6, 2);
    return prefix + sign + trim_decimals(QString::number(scaled, 'f', 1)) +
           QLatin1String(suffixes[step + 2]);
}

QString NumberFormatUtil::bytes_to_text(qint64 n) {
    const QString sign = n < 0 ? QStringLiteral("-") : QString();
    // In double: the magnitude of the smallest qint64 does not fit a qint64.
    double size = std::fabs(static_cast<double>(n));
    if (size < 1024.0)
        return sign + QString::number(static_cast<qint64>(size)) + QStringLiteral(" B");
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    size /= 1024.0;
    // Moves up when the text would read 1024.0: 1048570 bytes are 1023.99 KB, shown as "1.0 MB".
    // No qint64 goes beyond EB, so the last unit is enough.
    while (unit < 5 && std::round(size * 10.0) / 10.0 >= 1024.0) {
        size /= 1024.0;
        ++unit;
    }
    // The ".0" is kept here, unlike in rows_to_text: "4.0 GB".
    return sign + QString::number(size, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString NumberFormatUtil::decimal_text(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 16 becomes "16.0". "nan", "inf" and exponent forms such as "1e+20" stay as they are, since a
    // suffix would make them unreadable as numbers.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) &&
        !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// ---------------------------------------------------------------------------------------------
// OSHelper

OSHelper::OS OSHelper::current_os() {
    // is_windows, is_mac and is_linux all ask here, so one override changes the three answers
    // together.
    const int forced = g_os_override.load();
    if (forced >= 0)
        return static_cast<OS>(forced);
#if defined(Q_OS_WIN)
    return OS::Windows;
#elif defined(Q_OS_MACOS)
    return OS::Mac;
#else
    return OS::Linux;
#endif
}

void OSHelper::set_os_override(std::optional<OS> os) {
    // The enum's values start at 0, so -1 cannot be mistaken for one of them.
    g_os_override.store(os ? static_cast<int>(*os) : -1);
}

bool OSHelper::is_windows() {
    return current_os() == OS::Windows;
}
bool OSHelper::is_mac() {
    return current_os() == OS::Mac;
}
bool OSHelper::is_linux() {
    return current_os() == OS::Linux;
}

// The launcher is picked by the build and not by current_os(), so an OS override does not change
// which program is started.
void OSHelper::open_file(const QString& path, OpenFailureHandler on_failure) {
    const QString fail = QStringLiteral("Could not open ") + path;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        throw SystemError(fail);
#if defined(Q_OS_WIN)
    const QString launcher = QStringLiteral("explorer.exe");
#elif defined(Q_OS_MACOS)
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("open"));
#else
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
#endif
    // findExecutable gives an empty text for a program it cannot find. The Windows name is fixed,
    // so there a missing launcher shows only when the start fails.
    if (launcher.isEmpty())
        throw SystemError(fail);
    // The output goes to a file rather than a pipe: an application the launcher starts may
    // inherit it and write long after the launcher is gone.
    auto output = std::make_shared<QTemporaryFile>();
    if (!output->open())
        throw SystemError(fail);
    // Closing keeps the file and its name, so the launcher can write to it. The file is removed
    // with the last shared pointer, which the handler below holds until the process object is
    // deleted.
    output->close();
    // Without a parent, the process object must outlive this call: the finished handler deletes
    // it, or the failed start below does.
    auto* process = new QProcess;
    process->setProgram(launcher);
    // The absolute path never starts with "-", so the launcher cannot take it for an option.
    process->setArguments({info.absoluteFilePath()});
    process->setStandardInputFile(QProcess::nullDevice());
    // Both streams share one file; appending keeps them from overwriting each other.
    process->setStandardOutputFile(output->fileName(), QIODevice::Append);
    process->setStandardErrorFile(output->fileName(), QIODevice::Append);
    const QString target = info.absoluteFilePath();
    // Connected before the start, so that a launcher which ends quickly is not missed.
    QObject::connect(process, &QProcess::finished, process,
                     [process, output, target, on_failure](int code, QProcess::ExitStatus status) {
                         // The process is still emitting its signal here, so it may only be
                         // deleted later, from the event loop.
                         process->deleteLater();
                         QString text;
                         if (output->open()) {
                             // Reads at most 64 KiB, which bounds the log entry and the text given
                             // to on_failure however much was written.
                             text = QString::fromLocal8Bit(output->read(64 * 1024)).trimmed();
                             output->close();
                         }
                         if (!text.isEmpty())
                             LogManager::write(QStringLiteral("os_helper"), LogLevel::DEBUG,
                                               QStringLiteral("The opener of ") + target +
                                                   QStringLiteral(" wrote:\n") + text);
                         // Output alone is no failure: a launcher that wrote something and ended
                         // with code 0 is logged, but on_failure is not called.
                         if (status == QProcess::NormalExit && code == 0)
                             return;
                         // The handler is empty by default, and calling an empty std::function
                         // throws.
                         if (on_failure)
                             on_failure(
                                 {status == QProcess::NormalExit
                                      ? QStringLiteral("The opener ended with code %1").arg(code)
                                      : QStringLiteral("The opener stopped unexpectedly"),
                                  text});
                     });
    process->start();
    // Waiting here turns a failed start into an exception for the caller.
    if (!process->waitForStarted()) {
        // A process that failed to start emits no finished signal, so the handler would not delete
        // it.
        delete process;
        throw SystemError(fail);
    }
}

QString OSHelper::executable_dir() {
    // applicationDirPath needs the application object. Before it exists, the link in /proc is
    // resolved to the real executable and its folder taken.
    return QCoreApplication::instance()
               ? QCoreApplication::applicationDirPath()
               : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

QString OSHelper::get_current_user_name() {
#ifdef Q_OS_UNIX
    // Looks up the effective user. The result may lie in storage that a later getpwuid overwrites,
    // so the name is copied at once. A user without an entry falls through to the environment.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
#endif
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
    return name;
}

void OSHelper::make_windows_file_hidden(const QString& path) {
#ifdef Q_OS_WIN
    const std::wstring native = QFileInfo(path).absoluteFilePath().toStdWString();
    // The present attributes are read first so that the others are kept; a file whose attributes
    // cannot be read is left alone.
    const DWORD attrs = ::GetFileAttributesW(native.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES)
        ::SetFileAttributesW(native.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN);
#else
    Q_UNUSED(path);
#endif
}

// ---------------------------------------------------------------------------------------------
// FilePathUtil, PasswordUtil, SQLUtil, PythonModuleNameValidator

bool FilePathUtil::has_extension(const QString& path) {
    // Both kinds of separator count on every system. With neither, the result is -1 and the name
    // starts at 0.
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QStringView name = QStringView(path).mid(cut + 1);
    // "a.b" is the shortest name with a "." inside it.
    if (name.size() < 3)
        return false;
    // ".profile" and "name." give false, "a.txt" and ".a.b" give true.
    return name.mid(1, name.size() - 2).contains(QLatin1Char('.'));
}

QString PasswordUtil::is_complex_password(const QString& pw) {
    bool upper = false, lower = false, digit = false;
    // The QChar tests know Unicode, so letters such as "Ä" count as upper-case. The length below
    // counts UTF-16 units.
    for (const QChar c : pw) {
        upper = upper || c.isUpper();
        lower = lower || c.isLower();
        digit = digit || c.isDigit();
    }
    if (pw.size() >= 8 && upper && lower && digit)
        return {};
    return QStringLiteral("Password must be at least 8 characters long and contain an upper-case "
                          "letter, a lower-case letter and a digit.");
}

QString SQLUtil::replace_table_name(const QString& text, const QString& sql_table_name) {
    // QString::replace changes the string in place, hence the copy. Each placeholder is replaced,
    // and a text without one comes back unchanged.
    QString out = text;
    return out.replace(TABLE_PLACEHOLDER, sql_table_name);
}

QString PythonModuleNameValidator::get_clean_module_name(const QString& name,
                                                         const QString& default_name) {
    // Lower-case keywords are enough, because the name is lower-cased before it is compared.
    static const QSet<QString> keywords = {
        "and",    "as",   "assert", "async",  "await",  "break",   "class",    "continue",
        "def",    "del",  "elif",   "else",   "except", "finally", "for",      "from",
        "global", "if",   "import", "in",     "is",     "lambda",  "nonlocal", "not",
        "or",     "pass", "raise",  "return", "try",    "while",   "with",     "yield"};
    static const QRegularExpression outside(QStringLiteral("[^a-z0-9_]+"));
    // The order matters: underscores at the ends are stripped before any are added on purpose.
    // "2024 Sales!" becomes "2024_sales_", then "2024_sales", then "_2024_sales"; "Class" becomes
    // "class_".
    QString clean = name.toLower();
    clean.replace(outside, QStringLiteral("_"));
    while (clean.startsWith(QLatin1Char('_')))
        clean.remove(0, 1);
    while (clean.endsWith(QLatin1Char('_')))
        clean.chop(1);
    // A name such as "!!!" ends here. default_name is returned as given, without the steps below.
    if (clean.isEmpty())
        return default_name;
    if (clean.front().isDigit())
        clean.prepend(QLatin1Char('_'));
    if (keywords.contains(clean))
        clean.append(QLatin1Char('_'));
    return clean;
}

// ---------------------------------------------------------------------------------------------
// TimedLocker

TimedLocker::TimedLocker(QMutex& mutex, int timeout_ms) : mutex_(mutex) {
    // A constructor that throws leaves no object, so the destructor does not run and cannot unlock
    // a mutex this thread does not hold.
    if (!mutex_.tryLock(timeout_ms))
        throw TimeoutError();
}

TimedLocker::~TimedLocker() {
    mutex_.unlock();
}

bool write_in_pieces(QIODevice& out, const char* data, qint64 size) {
    // A short write is followed by one that says why (a full disk, say).
    for (qint64 done = 0; done < size;) {
        // A write may take less than it was offered; the loop goes on from there. With size 0
        // nothing is written and the result is true.
        const qint64 n = out.write(data + done, std::min(size - done, WRITE_PIECE));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace quorvancore
