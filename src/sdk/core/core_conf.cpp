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
#include <QLockFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QUrl>

#include <cmath>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvancore {

namespace {

constexpr auto kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

QString parse_section(const QString& trimmed) {
    return trimmed.mid(1, trimmed.size() - 2).trimmed();
}

bool needs_quotes(const QString& v) {
    return v != v.trimmed() || v.contains(QLatin1Char('\n')) || v.contains(QLatin1Char('\r')) ||
           v.startsWith(QLatin1Char('"'));
}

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
    if (v.size() < 2 || !v.startsWith(QLatin1Char('"')) || !v.endsWith(QLatin1Char('"')))
        return v;
    QString out;
    for (qsizetype i = 1; i < v.size() - 1; ++i) {
        QChar c = v[i];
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
        if (std::isfinite(d) && !t.contains(QLatin1Char('.')) && !t.contains(QLatin1Char('e')))
            t += QStringLiteral(".0");
        return t;
    }
    default:
        return value.toString();
    }
}

void write_atomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw SystemError(QStringLiteral("Could not write ") + path + QStringLiteral(": ") +
                          file.errorString());
    file.setPermissions(kOwnerOnly);
    file.write(bytes);
    if (!file.commit())
        throw SystemError(QStringLiteral("Could not write ") + path + QStringLiteral(": ") +
                          file.errorString());
    QFile::setPermissions(path, kOwnerOnly);
}

} // namespace

// ---------------------------------------------------------------------------------------------

// ConfBase

void ConfBase::init() {
    TimedLocker lock(mutex_);
    const QString dir = CoreDef::CONFIG_PATH();
    if (!QDir(dir).exists())
        throw SystemError(QStringLiteral("Could not create ") + dir);
    path_ = dir + QLatin1Char('/') + get_conf_file_name();
    if (!QFileInfo::exists(path_)) {
        const QString default_dir = get_default_config_dir();
        const QString default_copy = default_dir + QLatin1Char('/') + get_conf_file_name();
        if (!default_dir.isEmpty() && QFileInfo(default_copy).isFile())
            QFile::copy(default_copy, path_);
    }
    lines_.clear();
    read_locked();
    QFile::setPermissions(path_, kOwnerOnly);
    initialised_ = true;
}

namespace {

QByteArray stamp_of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(quint64(st.st_ino)) + ':' + QByteArray::number(qint64(st.st_size)) +
           ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

} // namespace

void ConfBase::refresh_locked() const {
    if (initialised_ && stamp_of(path_) != stamp_)
        read_locked();
}

void ConfBase::read_locked() const {
    stamp_ = stamp_of(path_);
    QFile file(path_);
    if (file.open(QIODevice::ReadOnly)) {
        lines_.clear();
        QString section;
        const QStringList raw_lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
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
        while (!lines_.isEmpty() && lines_.last().raw.trimmed().isEmpty() &&
               lines_.last().key.isEmpty())
            lines_.removeLast();
    }
}

std::unique_ptr<QLockFile> ConfBase::lock_file_locked() const {
    auto lock = std::make_unique<QLockFile>(path_ + QStringLiteral(".lock"));
    lock->setStaleLockTime(FILE_LOCK_STALE_MSEC);
    if (!lock->tryLock(FILE_LOCK_WAIT_MSEC))
        throw SystemError(QStringLiteral("Could not write ") + path_ +
                          QStringLiteral(": another program holds it"));
    return lock;
}

QString ConfBase::conf_file_path() const {
    TimedLocker lock(mutex_);
    return path_;
}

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

qint64 int_of(const QString& text, const QString& section, const QString& key) {
    bool ok = false;
    const qint64 i = text.toLongLong(&ok);
    if (ok)
        return i;
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d) || std::fabs(d) > 9.2e18)
        throw ValueError(QStringLiteral("Not an integer: ") + section + QLatin1Char('.') + key);
    return static_cast<qint64>(std::trunc(d));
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

template <> qint64 ConfBase::_get<qint64>(const QString& section, const QString& key) const {
    return int_of(get_text(section, key), section, key);
}

template <>
std::optional<QString> ConfBase::find<QString>(const QString& section, const QString& key) const {
    return find_text(section, key);
}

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
    TimedLocker lock(mutex_);
    if (!initialised_)
        throw SystemError(QStringLiteral("Settings file used before init()"));
    const QString k = key.toLower();
    const QString new_raw = key + QStringLiteral(" = ") + encode_value(text_of(value));
    // What another program wrote since (a login added from the command line) stays.
    const std::unique_ptr<QLockFile> file_lock = lock_file_locked();
    read_locked();
    const QList<Line> before = lines_; // a failed write must not leave an unsaved value behind
    qsizetype last_in_section = -1;
    bool replaced = false;
    for (qsizetype i = lines_.size(); i-- > 0;) {
        Line& line = lines_[i];
        if (line.section != section)
            continue;
        if (last_in_section < 0)
            last_in_section = i;
        if (line.key == k) {
            line.raw = new_raw;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        if (last_in_section < 0) {
            if (!lines_.isEmpty())
                lines_.append({lines_.last().section, {}, QString()});
            lines_.append({section, {}, QLatin1Char('[') + section + QLatin1Char(']')});
            last_in_section = lines_.size() - 1;
        }
        lines_.insert(last_in_section + 1, {section, k, new_raw});
    }
    try {
        write_locked();
    } catch (...) {
        lines_ = before;
        throw;
    }
}

void ConfBase::remove_value(const QString& section, const QString& key) {
    TimedLocker lock(mutex_);
    const QString k = key.toLower();
    const std::unique_ptr<QLockFile> file_lock = lock_file_locked();
    read_locked();
    const QList<Line> before = lines_;
    lines_.removeIf([&](const Line& l) { return l.section == section && l.key == k; });
    if (lines_.size() == before.size())
        return;
    try {
        write_locked();
    } catch (...) {
        lines_ = before;
        throw;
    }
}

void ConfBase::write_locked() {
    QByteArray bytes;
    for (const Line& line : lines_)
        bytes += line.raw.toUtf8() + '\n';
    write_atomically(path_, bytes);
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
    static CoreConf* conf = [] {
        auto* c = new CoreConf; // lives to the end of the process; loggers may use it late
        c->init();
        return c;
    }();
    return *conf;
}

QString CoreConf::get_default_config_dir() const {
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

QString CoreConf::get_conf_file_name() const {
    return QStringLiteral("core.conf");
}

std::optional<QString> CoreConf::get_opt_text(const QString& section, const QString& key) const {
    return find<QString>(section, key);
}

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
std::optional<QString> CoreConf::network__proxy_pwd() const {
    return SecretStore::instance().get(QStringLiteral("network__proxy_pwd"));
}
void CoreConf::set_network__proxy_pwd(const std::optional<QString>& value) {
    SecretStore::instance().set(QStringLiteral("network__proxy_pwd"), value);
}
std::optional<QString> CoreConf::network__proxy_custom_ssh() const {
    auto v = get_opt_text(QStringLiteral("network"), QStringLiteral("proxy_custom_ssh"));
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
        auth = QString::fromLatin1(QUrl::toPercentEncoding(user));
        if (!pwd.isEmpty())
            auth += QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(pwd));
        auth += QLatin1Char('@');
    }
    return QStringLiteral("http://") + auth + host + QLatin1Char(':') + QString::number(port);
}

} // namespace

int CoreConf::proxy_port(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty())
        return 8080;
    bool ok = false;
    const int port = text->trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        throw ValueError(QStringLiteral("Proxy port is not a number from 1 to 65535: ") + *text);
    return port;
}

void CoreConf::apply_proxy_settings(bool force) {
    const QString host = network__proxy_host().value_or(QString()).trimmed();
    const QString user = network__proxy_user().value_or(QString());
    const QString pwd = host.isEmpty() ? QString() : network__proxy_pwd().value_or(QString());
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
        net_backend().set_http_proxy(host, static_cast<quint16>(port), user, pwd);
        const QByteArray url = proxy_url(host, port, user, pwd).toUtf8();
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
            process_env::set(name, url);
        for (const char* name : {"NO_PROXY", "no_proxy"})
            process_env::set(name, "localhost,127.0.0.1,::1");
    }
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
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace quorvancore
