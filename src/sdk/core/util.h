// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers the whole system shares: number and size texts, operating-system calls, file
// names and writes, password rules, SQL placeholders and module names.
#pragma once

#include <QIODevice>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

namespace quorvancore {

// Turns numbers into display texts. The default form of format_number reads back as the same
// double, so a value shown can be used as a filter bound; use_less_space gives short labels.
class NumberFormatUtil {
public:
    explicit NumberFormatUtil(bool use_less_space = false);

    bool use_less_space() const { return use_less_space_; }

    // Default: integral values below 1e15 as plain digits, others the shortest text that reads
    // back as the same double ("0.25", "1e-05"); "nan", "inf", "-inf". With use_less_space:
    // three significant digits and K/M/B/T from 1000 on ("1.23K").
    QString format_number(double value) const;
    // At most six decimals, trailing zeros dropped, thousands grouped with ",".
    QString format_float(double value) const;
    // Digits grouped with ",".
    QString format_int(qint64 value) const;
    QString format_int(quint64 value) const;
    QString format_int(int value) const { return format_int(static_cast<qint64>(value)); }

    // Row counts: "12,345", "1.2M"; estimated counts start with "~"; the long form spells the
    // unit ("~20 Million", "1.5 Thousand"). No count gives the empty text.
    static QString rows_to_text(std::optional<qint64> rows, bool estimated = false,
                                bool long_text = false);
    // Byte counts in binary units: "512 B", "1.5 KB", "12.3 MB", "4.0 GB".
    static QString bytes_to_text(qint64 n);
    // A measured figure in the shortest text that reads back the same, with one decimal at least
    // ("16.0", "7.25").
    static QString decimal_text(double value);

private:
    bool use_less_space_ = false;
};

// Operating-system services. The OS answers come from the build; tests may pretend another.
class OSHelper {
public:
    enum class OS { Windows, Mac, Linux };

    static bool is_windows();
    static bool is_mac();
    static bool is_linux();
    // Why the desktop's opener gave up once started: its exit, and what it wrote.
    struct OpenFailure {
        QString reason;
        QString output;
    };
    using OpenFailureHandler = std::function<void(const OpenFailure& failure)>;
    // Opens a file with the desktop's default application, without a shell. Throws
    // SystemError("Could not open <path>") for a missing file or launcher, or one that does
    // not start. The launcher's output goes to the log at debug level, never to the terminal;
    // when it ends in failure later, `on_failure` hears of it on the calling thread (which
    // needs an event loop).
    static void open_file(const QString& path, OpenFailureHandler on_failure = {});
    static QString get_current_user_name();
    // The running program's folder: the application object's answer, or the executable's own
    // before there is one.
    static QString executable_dir();
    // Marks a file hidden where the OS keeps that as an attribute; nothing to do elsewhere.
    static void make_windows_file_hidden(const QString& path);

    // For tests: answer as the given OS until reset with nullopt.
    static void set_os_override(std::optional<OS> os);

private:
    static OS current_os();
};

class FilePathUtil {
public:
    // The file-name part holds a "." that is neither its first nor its last character.
    static bool has_extension(const QString& path);
};

// Writes all of `size` bytes to `out` in pieces of at most WRITE_PIECE: one large write(2)
// can make the kernel fill a file's page cache in large blocks, several times slower than the
// same bytes written a megabyte at a time. False on a failed or short write; the device's
// errorString() says why.
inline constexpr qint64 WRITE_PIECE = qint64(1) << 20;
bool write_in_pieces(QIODevice& out, const char* data, qint64 size);
inline bool write_in_pieces(QIODevice& out, const QByteArray& data) {
    return write_in_pieces(out, data.constData(), data.size());
}

class PasswordUtil {
public:
    // The empty text when the password is acceptable, else the reason it is not.
    static QString is_complex_password(const QString& pw);
};

class SQLUtil {
public:
    // The engine's table placeholder, used in SQL on distributed engines.
    static inline const QString TABLE_PLACEHOLDER = QStringLiteral("__QVN_TABLE__");
    static QString replace_table_name(const QString& text, const QString& sql_table_name);
};

class PythonModuleNameValidator {
public:
    // A valid Python module name made from any text; default_name when nothing is left.
    static QString
    get_clean_module_name(const QString& name,
                          const QString& default_name = QStringLiteral("code_export"));
};

// Locks a mutex for a scope, waiting at most three seconds; a failed wait throws TimeoutError,
// without a message, so the caller changes nothing instead of hanging.
class TimedLocker {
public:
    explicit TimedLocker(QMutex& mutex, int timeout_ms = 3000);
    ~TimedLocker();
    TimedLocker(const TimedLocker&) = delete;
    TimedLocker& operator=(const TimedLocker&) = delete;

private:
    QMutex& mutex_;
};

} // namespace quorvancore
