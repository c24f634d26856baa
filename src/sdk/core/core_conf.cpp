// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/core/core_conf.h"

#include "sdk/core/core_context.h"
#include "sdk/core/log_manager.h"
#include "sdk/core/net_backend.h"
#include "sdk/core/process_env.h"
#include "sdk/core/secret_keyring.h"
#include "sdk/core/util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvancore {

namespace {

// The caller has checked that the line starts with "[" and ends with "]", so there are at least
// two characters to cut. Blanks inside the brackets go too: "[ network ]" names the section
// "network".
QString parse_section(const QString& trimmed) {
    return trimmed.mid(1, trimmed.size() - 2).trimmed();
}

// Plain text is written bare so the file stays easy to edit by hand. Quotes are needed where
// reading would lose something: outer blanks are trimmed, a line break would split the line, and a
// leading quote would be taken for the opening one.
bool needs_quotes(const QString& v) {
    return v != v.trimmed() || v.contains(QLatin1Char('\n')) || v.contains(QLatin1Char('\r')) ||
           v.startsWith(QLatin1Char('"'));
}

// The inverse of decode_value(): what it returns must fit on one line and read back as the same
// text. Backslashes are escaped only inside quotes, so a bare C:\new stays as it is, while a value
// that is itself "a" in quotes is written as "\"a\"".
QString encode_value(const QString& v) {
    if (!needs_quotes(v))
        return v;
    QString out = QStringLiteral("\"");
    for (const QChar c : v) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            out += c;
        }
    }
    return out + QLatin1Char('"');
}

QString decode_value(const QString& raw) {
    const QString v = raw.trimmed();
    // Text not quoted at both ends is taken literally, backslashes included. The size check keeps
    // a lone quote character from counting as both its opening and its closing quote.
    if (v.size() < 2 || !v.startsWith(QLatin1Char('"')) || !v.endsWith(QLatin1Char('"')))
        return v;
    QString out;
    for (qsizetype i = 1; i < v.size() - 1; ++i) {
        QChar c = v[i];
        // The bound stops an escape from using up the closing quote. A hand-written "C:\"
        // therefore reads as C:\, its last backslash having nothing left to escape. An unknown
        // escape gives the character after the backslash.
        if (c == QLatin1Char('\\') && i + 1 < v.size() - 1) {
            const QChar n = v[++i];
            switch (n.unicode()) {
            case 'n':
                c = QLatin1Char('\n');
                break;
            case 'r':
                c = QLatin1Char('\r');
                break;
            case 't':
                c = QLatin1Char('\t');
                break;
            default:
                c = n;
            }
        }
        out += c;
    }
    return out;
}

// "key = value" → key and raw value; false for anything else.
bool split_key_value(const QString& line, QString* key, QString* value) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    qsizetype at = eq;
    if (at < 0 || (colon >= 0 && colon < at))
        at = colon;
    if (at <= 0)
        return false;
    *key = line.left(at).trimmed();
    *value = line.mid(at + 1);
    return !key->isEmpty();
}

// The text must read back through bool_of() and double_of(). Bool is handled apart because
// QVariant's own text for it is lower case, while the file uses "True" and "False".
QString text_of(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Plain decimals where they stay short (POSIX times), exponents beyond.
        QString t = QString::number(d, std::fabs(d) < 1e16 && std::fabs(d) >= 1e-4 ? 'f' : 'g',
                                    QLocale::FloatingPointShortest);
        // Keeps a whole number recognisable as a floating one: 5 becomes "5.0" and 0, which takes
        // the 'g' form, becomes "0.0". Text with an exponent, such as "1e+16", is left alone, and
        // so are infinity and NaN.
        if (std::isfinite(d) && !t.contains(QLatin1Char('.')) && !t.contains(QLatin1Char('e')))
            t += QStringLiteral(".0");
        return t;
    }
    default:
        return value.toString();
    }
}

// Why the file `made` could not be made beside the settings, given the system's error: a folder
// this user may not write in is said so, as the system's own word does not.
QString why_unwritable(const QByteArray& made, int error) {
    struct stat st {};
    // EACCES can come from the folder or from the file itself. If the file does not exist,
    // creating it was refused, so the folder is the cause; if it does exist, the system's own
    // message is used.
    if (error == EROFS || (error == EACCES && ::lstat(made.constData(), &st) != 0))
        return QStringLiteral("its folder is read-only");
    return QString::fromLocal8Bit(std::strerror(error));
}

// The process holding a flock on the file of inode `ino`, 0 when /proc/locks names none.
qint64 flock_holder(ino_t ino) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 4242 00:2d:1234 0 EOF"; a waiter's line has "->" after the
    // number. The device is left out: an overlay names another one than stat() gives.
    const QByteArray inode = ':' + QByteArray::number(quint64(ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // In the sample line the fields count from 0, so the kind is field 1, the process field 4
        // and the device with inode field 5. A waiter's "->" takes the place of field 1, so its
        // line fails the comparison with "FLOCK".
        if (f.size() >= 6 && f[1] == "FLOCK" && f[5].endsWith(inode))
            return f[4].toLongLong();
    }
    return 0;
}

// Whether process `pid` is stopped (job control or a debugger), so it lets go of nothing.
bool process_stopped(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')'); // the name may hold blanks and parentheses
    // The state letter stands two characters after the last closing parenthesis: in "4242 (a) b) T
    // 1" that is the T. "T" means stopped by a signal and "t" stopped by a tracer.
    return end > 0 && end + 2 < text.size() && (text[end + 2] == 'T' || text[end + 2] == 't');
}

// The longest one holder of a file's lock keeps a writer waiting; while the lock changes hands
// the writer waits its turn.
constexpr int kLockWaitMsec = 3000;

// The lock "<file>.lock" beside a file other programs write too: flock(2), which the system lets
// go with a process that ends, so a lock no live program holds is taken at once whatever the
// file holds (a writer killed before it wrote its pid left it empty). The holder removes the
// file as it lets go, as QLockFile does, so that older copies of this program take turns with
// it; a waiter that took a file so removed tries again.
class FileLock {
public:
    // Returns only with the lock held and throws SystemError otherwise. Each failing path closes
    // its descriptor before it throws, and as the destructor does not run for a constructor that
    // threw, a writer that gave up never removes the lock file of the one it waited for.
    explicit FileLock(const QString& target)
        : path_(QFile::encodeName(target + QStringLiteral(".lock"))) {
        QDeadlineTimer deadline(kLockWaitMsec);
        QByteArray holder; // the lock file's inode and its holder, as last seen
        for (;;) {
            // Never through a link: a lock made where it points would be an empty file there.
            const int fd =
                ::open(path_.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                // errno is copied first, since the calls that build the message may change it.
                // ELOOP is what O_NOFOLLOW gives when the last part of the path is a link.
                const int error = errno;
                if (error == ELOOP)
                    throw SystemError(QStringLiteral("Could not write ") + target +
                                      QStringLiteral(": its lock file ") +
                                      QFile::decodeName(path_) + QStringLiteral(" is a link"));
                throw SystemError(QStringLiteral("Could not write ") + target +
                                  QStringLiteral(": ") + why_unwritable(path_, error));
            }
            // Asked without blocking, so that the loop can look at who holds the lock and keep to
            // its deadline; a blocking flock() would wait without limit.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                struct stat held {};
                struct stat named {};
                // Between open() and flock() the former holder may have removed the file, which
                // leaves this lock on an inode without a name, while another writer could create
                // and lock a new file. Only when the path still names the locked inode on the same
                // device is the lock one that others will meet.
                if (::fstat(fd, &held) == 0 && ::lstat(path_.constData(), &named) == 0 &&
                    held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
                    fd_ = fd;
                    return;
                }
                ::close(fd);
                continue;
            }
            // Saved before fstat() and close(), either of which may overwrite it. The inode has to
            // be read while the descriptor is open, as the path may name another file a moment
            // later.
            const int error = errno;
            struct stat st {};
            ::fstat(fd, &st);
            ::close(fd);
            if (error != EWOULDBLOCK && error != EINTR)
                throw SystemError(QStringLiteral("Could not write ") + target +
                                  QStringLiteral(": ") +
                                  QString::fromLocal8Bit(std::strerror(error)));
            const qint64 pid = flock_holder(st.st_ino);
            const QByteArray now =
                QByteArray::number(quint64(st.st_ino)) + '/' + QByteArray::number(pid);
            // The limit counts for one holder, not for the whole wait. If "1234/4242" is followed
            // by "1240/4300", the three seconds start again, so a queue of short writers does not
            // make a later one give up.
            if (now != holder) {
                holder = now;
                deadline.setRemainingTime(kLockWaitMsec);
            } else if (deadline.hasExpired()) {
                // Tells a stopped program apart from a busy one, because the user can resume or
                // end it. When the holder is not known the process number is 0, which
                // process_stopped() answers with false, and the general message follows.
                if (process_stopped(pid))
                    throw SystemError(
                        QStringLiteral("Could not write %1: the program holding it (process %2) "
                                       "is stopped")
                            .arg(target)
                            .arg(pid));
                throw SystemError(QStringLiteral("Could not write ") + target +
                                  QStringLiteral(": another program holds it"));
            }
            QThread::msleep(5);
        }
    }
    // The file is removed while the lock is still held. In the other order a second writer could
    // lock the file just before it was unlinked, and a third would then create a new one and write
    // at the same time.
    ~FileLock() {
        ::unlink(path_.constData());
        ::close(fd_); // lets the lock go
    }
    // A copy would unlink the path and close the descriptor a second time, perhaps when another
    // writer already owns the lock.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    QByteArray path_;
    int fd_ = -1;
};

// Written beside `path` and renamed over it, never through a link: a file that links elsewhere
// becomes the folder's own, and what the link points at is left as it was (its mode too).
void write_atomically(const QString& path, const QByteArray& bytes) {
    // A file its owner made read-only stays as it is. Judged by its mode, as root writes any.
    if (struct stat st{}; ::stat(QFile::encodeName(path).constData(), &st) == 0 &&
                          S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
        throw SystemError(QStringLiteral("Could not write ") + path +
                          QStringLiteral(": the file is read-only"));
    // The temporary file has to be in the same folder, because rename() works only within one file
    // system. mkostemp() replaces the six X characters in place, so afterwards this buffer holds
    // the real name, which the rename and the clean-up use.
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) {
        const int error = errno;
        throw SystemError(QStringLiteral("Could not write ") + path + QStringLiteral(": ") +
                          why_unwritable(temp, error));
    }
    qsizetype done = 0;
    int error = 0;
    // write() may take only part of the data: if it takes 4 of 10 bytes, the next call starts at
    // offset 4 with 6 left. An interrupted call is repeated, and a result of 0 is treated as an
    // I/O error so that the loop cannot spin.
    while (done < bytes.size() && !error) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n == 0 || errno != EINTR)
            error = n == 0 ? EIO : errno;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the settings
    // name on an empty or partial file. Errors of close() count too, but the first error is the
    // one kept for the message.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    // rename() replaces the old file in one step, so a reader sees either the old content or the
    // new, never a mixture. The result is a new inode with the temporary file's mode, whatever
    // mode the old file had.
    if (!error && ::rename(temp.constData(), QFile::encodeName(path).constData()) == 0)
        return;
    if (!error)
        error = errno;
    ::unlink(temp.constData());
    throw SystemError(QStringLiteral("Could not write ") + path + QStringLiteral(": ") +
                      QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

// ---------------------------------------------------------------------------------------------

// ConfBase

void ConfBase::init() {
    // Sets up path_ and the first reading, so it has to come before other use: until it finishes,
    // refresh_locked() reads nothing and change_file() throws. The packaged default is copied only
    // when the user has no file yet, and a failed copy just leaves the settings empty.
    TimedLocker lock(mutex_);
    const QString dir = CoreDef::CONFIG_PATH();
    if (!QDir(dir).exists())
        throw SystemError(QStringLiteral("Could not create ") + dir);
    path_ = dir + QLatin1Char('/') + get_conf_file_name();
    if (!QFileInfo::exists(path_)) {
        const QString default_dir = get_default_config_dir();
        const QString default_copy = default_dir + QLatin1Char('/') + get_conf_file_name();
        // The user's own copy, whatever mode the package's has.
        if (!default_dir.isEmpty() && QFileInfo(default_copy).isFile() &&
            QFile::copy(default_copy, path_))
            QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
    }
    // read_locked() keeps the old lines when the file cannot be opened, so a repeated init() has
    // to drop them itself.
    lines_.clear();
    read_locked();
    // Only the folder's own file, and only its owner may read it: what a link points at keeps
    // its mode, and a file its owner made read-only stays so.
    if (struct stat st{}; ::lstat(QFile::encodeName(path_).constData(), &st) == 0 &&
                          S_ISREG(st.st_mode) && (st.st_mode & 077))
        ::chmod(QFile::encodeName(path_).constData(), st.st_mode & 0700);
    initialised_ = true;
}

namespace {

// Identifies a state of the file by inode, size and modification time, for example "12:340:100.5".
// The inode matters because write_atomically() puts a new file in place, which shows even when
// size and time happen to agree. A file that cannot be examined gives an empty stamp.
QByteArray stamp_of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(quint64(st.st_ino)) + ':' + QByteArray::number(qint64(st.st_size)) +
           ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

} // namespace

// Called with mutex_ held before each lookup, so edits by other programs show up without a
// restart. An unchanged file costs one stat() and is not parsed again.
void ConfBase::refresh_locked() const {
    if (initialised_ && stamp_of(path_) != stamp_)
        read_locked();
}

void ConfBase::read_locked() const {
    // Taken before the file is read. If another program writes in between, the stored stamp is the
    // older one, and the next lookup sees a difference and reads again; taken afterwards, it could
    // hide that change.
    stamp_ = stamp_of(path_);
    QFile file(path_);
    if (file.open(QIODevice::ReadOnly)) {
        lines_.clear();
        QString section;
        const QStringList raw_lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        // Each line is kept in its original form beside its section and lower-case key, so that
        // comments, blank lines and spacing survive a later write. Lines that set nothing get an
        // empty key. Lines ahead of the first header belong to the section with the empty name.
        for (QString raw : raw_lines) {
            if (raw.endsWith(QLatin1Char('\r')))
                raw.chop(1);
            const QString t = raw.trimmed();
            QString key, value;
            if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
                section = parse_section(t);
                lines_.append({section, {}, raw});
            } else if (t.isEmpty() || t.startsWith(QLatin1Char('#')) ||
                       t.startsWith(QLatin1Char(';')) || !split_key_value(raw, &key, &value)) {
                lines_.append({section, {}, raw});
            } else {
                lines_.append({section, key.toLower(), raw});
            }
        }
        // write_locked() ends each line with a line break, and splitting "a = 1" plus its break
        // gives an extra empty line at the end. Without this trimming each read and write would
        // add one more blank line to the file.
        while (!lines_.isEmpty() && lines_.last().raw.trimmed().isEmpty() &&
               lines_.last().key.isEmpty())
            lines_.removeLast();
    }
}

QString ConfBase::conf_file_path() const {
    TimedLocker lock(mutex_);
    return path_;
}

// Section names must match exactly, while keys match in any case. A key with nothing after its
// separator gives an empty string, which callers can tell apart from nullopt, the answer for a key
// that is absent.
std::optional<QString> ConfBase::find_text(const QString& section, const QString& key) const {
    TimedLocker lock(mutex_);
    refresh_locked();
    const QString k = key.toLower();
    // The last occurrence wins, as a hand-edited file may repeat a key.
    for (qsizetype i = lines_.size(); i-- > 0;) {
        const Line& line = lines_[i];
        if (line.section == section && line.key == k) {
            QString parsed_key, value;
            split_key_value(line.raw, &parsed_key, &value);
            return decode_value(value);
        }
    }
    return std::nullopt;
}

QString ConfBase::get_text(const QString& section, const QString& key) const {
    std::optional<QString> text = find_text(section, key);
    if (!text)
        throw KeyError(section + QLatin1Char('.') + key);
    return *text;
}

bool ConfBase::has_value(const QString& section, const QString& key) const {
    return find_text(section, key).has_value();
}

namespace {

// The comparison ignores case, so the "True" and "False" written by text_of() read back. Any other
// word, an empty value included, throws instead of counting as false.
bool bool_of(const QString& text, const QString& section, const QString& key) {
    const QString v = text.toLower();
    if (v == QLatin1String("true") || v == QLatin1String("1") || v == QLatin1String("yes") ||
        v == QLatin1String("on"))
        return true;
    if (v == QLatin1String("false") || v == QLatin1String("0") || v == QLatin1String("no") ||
        v == QLatin1String("off"))
        return false;
    throw ValueError(QStringLiteral("Not a boolean: ") + section + QLatin1Char('.') + key);
}

double double_of(const QString& text, const QString& section, const QString& key) {
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok)
        throw ValueError(QStringLiteral("Not a number: ") + section + QLatin1Char('.') + key);
    return d;
}

// Adds a missing `section` at the end, its header after a blank line unless there are no lines:
// the index its first value takes.
template <class Lines> qsizetype append_section(Lines& lines, const QString& section) {
    if (!lines.isEmpty())
        lines.append({lines.last().section, {}, QString()});
    lines.append({section, {}, QLatin1Char('[') + section + QLatin1Char(']')});
    return lines.size();
}

} // namespace

template <> QString ConfBase::_get<QString>(const QString& section, const QString& key) const {
    return get_text(section, key);
}

template <> bool ConfBase::_get<bool>(const QString& section, const QString& key) const {
    return bool_of(get_text(section, key), section, key);
}

template <> double ConfBase::_get<double>(const QString& section, const QString& key) const {
    return double_of(get_text(section, key), section, key);
}

// Whole numbers are parsed as integers first, as a double would round large ones. Only then is the
// text read as a decimal and cut towards zero: "5.9" gives 5, "-5.9" gives -5 and "1e3" gives
// 1000.
qint64 ConfBase::int_of(const QString& text, const QString& section, const QString& key) {
    bool ok = false;
    const qint64 i = text.toLongLong(&ok);
    if (ok)
        return i;
    const double d = text.toDouble(&ok);
    // The limit lies just under the largest qint64, about 9.22e18, because converting a double
    // outside the range is undefined. "9300000000000000000" is too large for the first parse,
    // reads as 9.3e18 here and throws.
    if (!ok || !std::isfinite(d) || std::fabs(d) > 9.2e18)
        throw ValueError(QStringLiteral("Not an integer: ") + section + QLatin1Char('.') + key);
    return static_cast<qint64>(std::trunc(d));
}

template <> qint64 ConfBase::_get<qint64>(const QString& section, const QString& key) const {
    return int_of(get_text(section, key), section, key);
}

template <>
std::optional<QString> ConfBase::find<QString>(const QString& section, const QString& key) const {
    return find_text(section, key);
}

// A missing key gives nullopt, but a value that is present and not readable as the type still
// throws. The two numeric versions below behave alike.
template <>
std::optional<bool> ConfBase::find<bool>(const QString& section, const QString& key) const {
    const std::optional<QString> text = find_text(section, key);
    return text ? std::optional<bool>(bool_of(*text, section, key)) : std::nullopt;
}

template <>
std::optional<double> ConfBase::find<double>(const QString& section, const QString& key) const {
    const std::optional<QString> text = find_text(section, key);
    return text ? std::optional<double>(double_of(*text, section, key)) : std::nullopt;
}

template <>
std::optional<qint64> ConfBase::find<qint64>(const QString& section, const QString& key) const {
    const std::optional<QString> text = find_text(section, key);
    return text ? std::optional<qint64>(int_of(*text, section, key)) : std::nullopt;
}

void ConfBase::_save_value(const QString& section, const QString& key, const QVariant& value) {
    const QString k = key.toLower();
    const QString new_raw = key + QStringLiteral(" = ") + encode_value(text_of(value));
    // What another program wrote since (a login added from the command line) stays.
    change_file([&](QList<Line>& lines) {
        qsizetype last_in_section = -1;
        // Searching from the end changes the occurrence that find_text() reads, as it also takes
        // the last one. The first line met is the section's last, which is where a new key goes.
        // The key is stored in lower case for lookups but written as the caller spelled it.
        for (qsizetype i = lines.size(); i-- > 0;) {
            Line& line = lines[i];
            if (line.section != section)
                continue;
            if (last_in_section < 0)
                last_in_section = i;
            if (line.key == k) {
                line.raw = new_raw;
                return true;
            }
        }
        const qsizetype at =
            last_in_section < 0 ? append_section(lines, section) : last_in_section + 1;
        lines.insert(at, {section, k, new_raw});
        return true;
    });
}

void ConfBase::remove_value(const QString& section, const QString& key) {
    const QString k = key.toLower();
    change_file([&](QList<Line>& lines) {
        // Removes each occurrence, since taking only the last would bring an earlier, repeated
        // value back to life. When nothing matched, the answer is false and change_file() leaves
        // the file alone.
        return lines.removeIf([&](const Line& l) { return l.section == section && l.key == k; }) >
               0;
    });
}

QMap<QString, QString> ConfBase::section_values(const QString& section) const {
    TimedLocker lock(mutex_);
    refresh_locked();
    QMap<QString, QString> out;
    for (const Line& line : std::as_const(lines_)) {
        QString key, value;
        if (line.section == section && !line.key.isEmpty() &&
            split_key_value(line.raw, &key, &value))
            out.insert(line.key, decode_value(value)); // the last occurrence wins
    }
    return out;
}

// Replaces the values of a section in a single write, based on what the file holds at that moment.
// `change` gets the current values under lower-case keys and returns the complete new set: a key
// it leaves out is removed, an empty set clears the section, and nullopt leaves the file
// untouched.
void ConfBase::change_section(
    const QString& section,
    const std::function<std::optional<Values>(const QMap<QString, QString>&)>& change,
    const std::function<void()>& written) {
    change_file(
        [&](QList<Line>& lines) {
            QMap<QString, QString> now;
            qsizetype first = -1; // the section's first value, where its values go
            qsizetype last = -1;  // its last line, where they go when it has none
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (lines[i].section != section)
                    continue;
                last = i;
                QString key, value;
                if (!lines[i].key.isEmpty() && split_key_value(lines[i].raw, &key, &value)) {
                    first = first < 0 ? i : first;
                    now.insert(lines[i].key, decode_value(value)); // the last occurrence wins
                }
            }
            const std::optional<Values> next = change(now);
            if (!next)
                return false;
            lines.removeIf([&](const Line& l) { return l.section == section && !l.key.isEmpty(); });
            // `first` is still right after the removal, because no removed line stood before it.
            // With the header at 0, a value at 1, a comment at 2 and a value at 3, the header and
            // comment remain, and the new values go in from index 1, above the comment.
            qsizetype at = first >= 0 ? first : last + 1;
            if (last < 0)
                at = append_section(lines, section);
            for (const auto& [key, text] : *next)
                lines.insert(at++, {section, key.toLower(),
                                    key + QStringLiteral(" = ") + encode_value(text)});
            return true;
        },
        written);
}

// The single path by which settings reach the file: wait for the file lock, read afresh, edit a
// copy, write. The file lock is held until the function returns, also during `edit` and `written`,
// so neither may save to the same file; that save would wait for this very lock and then throw.
// mutex_ is free during both, so they may read settings.
void ConfBase::change_file(const std::function<bool(QList<Line>&)>& edit,
                           const std::function<void()>& written) {
    QString path;
    {
        TimedLocker lock(mutex_);
        if (!initialised_)
            throw SystemError(QStringLiteral("Settings file used before init()"));
        path = path_;
    }
    // Waited for without the mutex, so this process reads on meanwhile.
    const FileLock file_lock(path);
    QList<Line> lines;
    {
        TimedLocker lock(mutex_);
        // Reads without comparing stamps, so the edit starts from what is on disk now that other
        // writers are shut out. An edit made on older lines would undo their changes.
        read_locked();
        lines = lines_;
    }
    if (!edit(lines))
        return;
    {
        TimedLocker lock(mutex_);
        const QList<Line> before = lines_; // a failed write must not leave an unsaved value behind
        lines_ = lines;
        try {
            write_locked();
        } catch (...) {
            lines_ = before;
            throw;
        }
    }
    if (written)
        written();
}

void ConfBase::write_locked() {
    QByteArray bytes;
    for (const Line& line : lines_)
        bytes += line.raw.toUtf8() + '\n';
    write_atomically(path_, bytes);
    // Records the file just written as the known one, so the next lookup does not parse it again.
    // If writing throws, this is not reached and the old stamp stays.
    stamp_ = stamp_of(path_);
}

// ---------------------------------------------------------------------------------------------
// SecretStore

SecretStore& SecretStore::instance() {
    static SecretStore store;
    return store;
}

QString SecretStore::file_path() const {
    return CoreDef::CONFIG_PATH() + QStringLiteral("/secrets.json");
}

QVariantMap SecretStore::load_locked() const {
    QFile file(file_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}

SecretKeyring* SecretStore::keyring_locked() const {
    // The keyring is asked for once, so the warning is logged at most once. Before the application
    // object exists nothing is asked or remembered: the file serves for the moment, and a later
    // call tries the keyring.
    if (!keyring_asked_ && QCoreApplication::instance()) {
        keyring_asked_ = true;
        keyring_ = SecretKeyring::open(QStringLiteral("Quorvan AI")).release();
        if (!keyring_)
            LogManager::write(QStringLiteral("secrets"), LogLevel::WARNING,
                              QStringLiteral("No system keyring answers on the session bus; "
                                             "secrets are kept in %1, readable by this user only")
                                  .arg(QDir::toNativeSeparators(file_path())));
    }
    return keyring_;
}

bool SecretStore::uses_keyring() const {
    TimedLocker lock(mutex_);
    return keyring_locked() != nullptr;
}

std::optional<QString> SecretStore::get(const QString& id) const {
    TimedLocker lock(mutex_);
    if (SecretKeyring* keyring = keyring_locked()) {
        QString value;
        // Any other outcome falls through to the file, so a secret stored there while the keyring
        // was absent or refused it is still found.
        if (keyring->read(id, &value) == SecretKeyring::Outcome::Done)
            return value;
    }
    const QVariantMap map = load_locked();
    const auto it = map.constFind(id);
    if (it == map.constEnd())
        return std::nullopt;
    return it->toString();
}

void SecretStore::set(const QString& id, const std::optional<QString>& value) {
    TimedLocker lock(mutex_);
    if (SecretKeyring* keyring = keyring_locked()) {
        const SecretKeyring::Outcome outcome =
            value ? keyring->write(id, *value) : keyring->remove(id);
        // Applies to removal as well: a copy left in the file would be returned by the next get(),
        // which looks there when the keyring has nothing. Checking first avoids taking the file
        // lock when there is no copy.
        if (outcome != SecretKeyring::Outcome::Failed) {
            // The file keeps no copy once the keyring holds the secret.
            if (load_locked().contains(id))
                write_file_locked(id, std::nullopt);
            return;
        }
        LogManager::write(QStringLiteral("secrets"), LogLevel::WARNING,
                          QStringLiteral("The system keyring did not take a secret; it is kept "
                                         "in %1 instead")
                              .arg(QDir::toNativeSeparators(file_path())));
    }
    write_file_locked(id, value);
}

void SecretStore::write_file_locked(const QString& id, const std::optional<QString>& value) {
    // Other programs of this user change the file too: read, change and write as one.
    const FileLock file_lock(file_path());
    QVariantMap map = load_locked();
    if (value)
        map.insert(id, *value);
    else if (!map.remove(id))
        return;
    write_atomically(file_path(), QJsonDocument(QJsonObject::fromVariantMap(map)).toJson());
}

// ---------------------------------------------------------------------------------------------
// CoreConf

CoreConf& core_conf_glbl() {
    // The language lets one thread run this initialiser while others wait for it. If init()
    // throws, the static stays unset and the next call tries again.
    static CoreConf* conf = [] {
        auto* c = new CoreConf; // lives to the end of the process; loggers may use it late
        c->init();
        return c;
    }();
    return *conf;
}

QString CoreConf::get_default_config_dir() const {
    // applicationDirPath() needs an application object. Without one the empty result makes init()
    // skip the packaged defaults.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

QString CoreConf::get_conf_file_name() const {
    return QStringLiteral("core.conf");
}

std::optional<QString> CoreConf::get_opt_text(const QString& section, const QString& key) const {
    return find<QString>(section, key);
}

// nullopt deletes the key instead of storing an empty text, so "not set" and "set to nothing" stay
// different when read back.
void CoreConf::set_opt_text(const QString& section, const QString& key,
                            const std::optional<QString>& value) {
    if (value)
        _save_value(section, key, *value);
    else
        remove_value(section, key);
}

std::optional<bool> CoreConf::get_opt_bool(const QString& section, const QString& key) const {
    try {
        return find<bool>(section, key);
    } catch (const Error&) {
        return std::nullopt; // unreadable text counts as not set
    }
}

void CoreConf::set_opt_bool(const QString& section, const QString& key, std::optional<bool> value) {
    if (value)
        _save_value(section, key, *value);
    else
        remove_value(section, key);
}

std::optional<bool> CoreConf::network__bypass_ssl_verification() const {
    return get_opt_bool(QStringLiteral("network"), QStringLiteral("bypass_ssl_verification"));
}
void CoreConf::set_network__bypass_ssl_verification(std::optional<bool> value) {
    set_opt_bool(QStringLiteral("network"), QStringLiteral("bypass_ssl_verification"), value);
}
std::optional<bool> CoreConf::network__trust_local_certificates() const {
    return get_opt_bool(QStringLiteral("network"), QStringLiteral("trust_local_certificates"));
}
void CoreConf::set_network__trust_local_certificates(std::optional<bool> value) {
    set_opt_bool(QStringLiteral("network"), QStringLiteral("trust_local_certificates"), value);
}
std::optional<QString> CoreConf::network__proxy_host() const {
    return get_opt_text(QStringLiteral("network"), QStringLiteral("proxy_host"));
}
void CoreConf::set_network__proxy_host(const std::optional<QString>& value) {
    set_opt_text(QStringLiteral("network"), QStringLiteral("proxy_host"), value);
}
std::optional<QString> CoreConf::network__proxy_port() const {
    return get_opt_text(QStringLiteral("network"), QStringLiteral("proxy_port"));
}
void CoreConf::set_network__proxy_port(const std::optional<QString>& value) {
    set_opt_text(QStringLiteral("network"), QStringLiteral("proxy_port"), value);
}
std::optional<QString> CoreConf::network__proxy_user() const {
    return get_opt_text(QStringLiteral("network"), QStringLiteral("proxy_user"));
}
void CoreConf::set_network__proxy_user(const std::optional<QString>& value) {
    set_opt_text(QStringLiteral("network"), QStringLiteral("proxy_user"), value);
}
// Goes through SecretStore, not core.conf, so it is read from the keyring or the secrets file and
// a change here does not touch the settings file.
std::optional<QString> CoreConf::network__proxy_pwd() const {
    return SecretStore::instance().get(QStringLiteral("network__proxy_pwd"));
}
void CoreConf::set_network__proxy_pwd(const std::optional<QString>& value) {
    SecretStore::instance().set(QStringLiteral("network__proxy_pwd"), value);
}
std::optional<QString> CoreConf::network__proxy_custom_ssh() const {
    auto v = get_opt_text(QStringLiteral("network"), QStringLiteral("proxy_custom_ssh"));
    // In the file a percent sign may be written doubled: "%%h:%%p" is returned as "%h:%p". A
    // single one is left as it is.
    if (v)
        v->replace(QStringLiteral("%%"), QStringLiteral("%"));
    return v;
}
void CoreConf::set_network__proxy_custom_ssh(const std::optional<QString>& value) {
    set_opt_text(QStringLiteral("network"), QStringLiteral("proxy_custom_ssh"), value);
}
std::optional<QString> CoreConf::cloud__google_maps_api_key() const {
    return SecretStore::instance().get(QStringLiteral("cloud__google_maps_api_key"));
}
void CoreConf::set_cloud__google_maps_api_key(const std::optional<QString>& value) {
    SecretStore::instance().set(QStringLiteral("cloud__google_maps_api_key"), value);
}

namespace {

QString proxy_url(const QString& host, int port, const QString& user, const QString& pwd) {
    QString auth;
    if (!user.isEmpty()) {
        // Encoding keeps characters that have a meaning in a URL from ending a part early: user
        // "a@b" with password "c:d" becomes a%40b:c%3Ad. A password without a user name is left
        // out.
        auth = QString::fromLatin1(QUrl::toPercentEncoding(user));
        if (!pwd.isEmpty())
            auth += QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(pwd));
        auth += QLatin1Char('@');
    }
    return QStringLiteral("http://") + auth + host + QLatin1Char(':') + QString::number(port);
}

} // namespace

// A missing or blank port means 8080. Other text must be a whole number in range, so "0", "70000"
// and "80a" throw; the check happens when the port is used, not when it is saved.
int CoreConf::proxy_port(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty())
        return 8080;
    bool ok = false;
    const int port = text->trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        throw ValueError(QStringLiteral("Proxy port is not a number from 1 to 65535: ") + *text);
    return port;
}

// Brings this process's network layer and its environment, which child processes normally inherit,
// in line with the saved proxy. The settings are read before proxy_mutex_ is taken. Without
// `force`, a call that finds the same four values as last time does nothing.
void CoreConf::apply_proxy_settings(bool force) {
    const QString host = network__proxy_host().value_or(QString()).trimmed();
    const QString user = network__proxy_user().value_or(QString());
    const QString pwd = host.isEmpty() ? QString() : network__proxy_pwd().value_or(QString());
    // The port is looked at only when there is a host, so a bad port text left in the file does
    // not throw while no proxy is in use.
    const int port = host.isEmpty() ? 0 : proxy_port(network__proxy_port());
    const QStringList state = {host, QString::number(port), user, pwd};

    QMutexLocker lock(&proxy_mutex_);
    if (!force && applied_proxy_ && *applied_proxy_ == state)
        return;
    if (host.isEmpty()) {
        // Only what we set is cleared: a proxy the user's own environment names stays.
        if (applied_proxy_ && !applied_proxy_->first().isEmpty()) {
            net_backend().clear_proxy();
            for (const char* name :
                 {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"})
                process_env::unset(name);
        }
    } else {
        // proxy_port() has limited the number to 65535, so the cast to quint16 loses nothing.
        net_backend().set_http_proxy(host, static_cast<quint16>(port), user, pwd);
        const QByteArray url = proxy_url(host, port, user, pwd).toUtf8();
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
            process_env::set(name, url);
        // Requests to this machine itself must not go to the proxy, which could not reach a local
        // server under these names.
        for (const char* name : {"NO_PROXY", "no_proxy"})
            process_env::set(name, "localhost,127.0.0.1,::1");
    }
    // Stored last, so if a step above throws, the old state remains and the next call applies the
    // settings again.
    applied_proxy_ = state;
}

std::pair<QVariantMap, QVariant> CoreConf::get_requests_proxy_settings() const {
    QVariantMap proxies;
    const QString host = network__proxy_host().value_or(QString()).trimmed();
    if (!host.isEmpty()) {
        const QString url = proxy_url(host, proxy_port(network__proxy_port()),
                                      network__proxy_user().value_or(QString()),
                                      network__proxy_pwd().value_or(QString()));
        proxies.insert(QStringLiteral("http"), url);
        proxies.insert(QStringLiteral("https"), url);
    }
    // Holds one of two types: a bool that turns certificate checks on or off, or the path of a
    // certificate file or folder to check against. The bypass setting is looked at first and wins
    // over a certificate location; with neither, the checks are on.
    QVariant verify;
    if (network__bypass_ssl_verification().value_or(false))
        verify = false;
    else if (const auto ca = core_context_glbl().certificates_location())
        verify = *ca;
    else
        verify = true;
    return {proxies, verify};
}

QString CoreConf::log_path() const {
    return LogManager::log_file_path();
}

QString CoreConf::current_username() const {
    // Uses the effective user, whose rights the process acts with, and asks the user database
    // before the environment, where USER may be unset or changed. USER serves only when the
    // database has no entry, as can happen in a container.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace quorvancore
