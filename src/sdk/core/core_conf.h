// SPDX-License-Identifier: GPL-3.0-or-later
// Settings files (our INI format) and the SDK's own configuration, core.conf: network, proxy,
// logging levels. Secrets never stand in these files; they live in the secret store.
#pragma once

#include "sdk/core/core_def.h"

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvancore {

// One settings file: "[section]" headers, "key = value" lines, "#" and ";" comments, no
// interpolation. Values are kept as text; leading or trailing blanks, line breaks and quotes
// are escaped so every text round-trips. Reads and changes see the file as it stands, so what
// other programs wrote to it meanwhile is read and kept. Two-phase: the creator calls init() once
// the subclass exists, since the file name comes from overridable hooks.
class ConfBase {
public:
    virtual ~ConfBase() = default;
    ConfBase(const ConfBase&) = delete;
    ConfBase& operator=(const ConfBase&) = delete;

    // Opens home/CONFIG_DIR/<name>: copies <default dir>/<name> first when the user copy is
    // missing, else starts empty. Throws SystemError when the folder cannot be made.
    void init();
    QString conf_file_path() const;

    // The stored value as T (bool, qint64, double, QString). Throws KeyError when the section
    // or key is missing and ValueError when the text does not convert. bool accepts
    // "True"/"False" in any case, "1"/"0", "yes"/"no"; qint64 cuts a fraction toward zero.
    template <class T> T _get(const QString& section, const QString& key) const;
    // The same without the KeyError: nullopt when the section or key is missing, so optional
    // settings are read without making an error. Throws ValueError when the text does not
    // convert.
    template <class T> std::optional<T> find(const QString& section, const QString& key) const;
    // A text as the settings read an integer (a fraction cut toward zero); throws ValueError
    // naming section.key for anything else, "inf" and "nan" included.
    static qint64 int_of(const QString& text, const QString& section, const QString& key);
    // Stores the value and writes the file at once (atomically). bool is written "True" or
    // "False", double as its shortest round-trip text. Throws SystemError when the write fails.
    void _save_value(const QString& section, const QString& key, const QVariant& value);
    void remove_value(const QString& section, const QString& key);
    bool has_value(const QString& section, const QString& key) const;
    // One section's values as one reading of the file holds them: key (lower case) → text.
    QMap<QString, QString> section_values(const QString& section) const;
    // Several values of one section changed as one change of the file, under its lock from
    // reading to writing, so what other programs change comes before or after it, never
    // between: `change` gets the section as the file holds it now and gives back the keys and
    // texts it is to hold, in order (nullopt: the file stays as it is); `written` runs, still
    // under the lock, once the file holds them. Other sections and comments stay. Neither may
    // change this file again. Throws SystemError when the write fails (the file unchanged).
    using Values = QList<std::pair<QString, QString>>;
    void change_section(
        const QString& section,
        const std::function<std::optional<Values>(const QMap<QString, QString>&)>& change,
        const std::function<void()>& written = {});

protected:
    ConfBase() = default;
    virtual QString get_default_config_dir() const = 0;
    virtual QString get_conf_file_name() const = 0;

private:
    QString get_text(const QString& section, const QString& key) const;
    std::optional<QString> find_text(const QString& section, const QString& key) const;
    // The file as it stands now (kept as it was when it cannot be read).
    void read_locked() const;
    // Reads the file again when it changed since it was last read or written.
    void refresh_locked() const;
    struct Line {
        QString section; // the section the line stands in
        QString key;     // empty for headers, comments and blank lines
        QString raw;     // the line as read, used unchanged unless the key is rewritten
    };
    // One change under the file's lock (other programs write it too): `edit` changes the
    // lines as the file holds them now, false when nothing is to be written; `written` runs
    // once they are, still under the lock.
    void change_file(const std::function<bool(QList<Line>&)>& edit,
                     const std::function<void()>& written = {});
    void write_locked();
    mutable QMutex mutex_;
    QString path_;
    mutable QList<Line> lines_;
    // The file's inode, size and change time as last read or written.
    mutable QByteArray stamp_;
    bool initialised_ = false;
};

template <> bool ConfBase::_get<bool>(const QString& section, const QString& key) const;
template <> qint64 ConfBase::_get<qint64>(const QString& section, const QString& key) const;
template <> double ConfBase::_get<double>(const QString& section, const QString& key) const;
template <> QString ConfBase::_get<QString>(const QString& section, const QString& key) const;
template <>
std::optional<bool> ConfBase::find<bool>(const QString& section, const QString& key) const;
template <>
std::optional<qint64> ConfBase::find<qint64>(const QString& section, const QString& key) const;
template <>
std::optional<double> ConfBase::find<double>(const QString& section, const QString& key) const;
template <>
std::optional<QString> ConfBase::find<QString>(const QString& section, const QString& key) const;

class SecretKeyring;

// Secrets by id, in the system keyring when a Secret Service answers on the session bus;
// otherwise (said once in the log) a JSON object in home/.quorvan/secrets.json, mode 0600,
// written atomically. A secret the file still holds from before is read from it and moves into
// the keyring when it is next written.
class SecretStore {
public:
    static SecretStore& instance();
    std::optional<QString> get(const QString& id) const;
    void set(const QString& id, const std::optional<QString>& value);
    QString file_path() const;
    // Whether secrets go to the keyring (asked once, at the first use).
    bool uses_keyring() const;

private:
    SecretStore() = default;
    QVariantMap load_locked() const;
    void write_file_locked(const QString& id, const std::optional<QString>& value);
    SecretKeyring* keyring_locked() const;
    mutable QMutex mutex_;
    // Left to the end of the process: its thread may hold a job that never answered.
    mutable SecretKeyring* keyring_ = nullptr;
    mutable bool keyring_asked_ = false;
};

// The SDK configuration, core.conf.
class CoreConf : public ConfBase {
public:
    CoreConf() = default;

    // The configured proxy applied to the process (Qt's application proxy and the
    // HTTP_PROXY / HTTPS_PROXY / NO_PROXY environment for child processes), or cleared when
    // no host is set. Nothing happens when the settings did not change since the last call,
    // unless `force`. Throws ValueError for a port that is not a number from 1 to 65535.
    void apply_proxy_settings(bool force = false);
    // The port a proxy port setting names: 8080 for none or an empty text. Throws ValueError
    // for a port that is not a number from 1 to 65535.
    static int proxy_port(const std::optional<QString>& text);
    // (proxy map {"http": url, "https": url} or empty, verify: false when bypass is set, else
    // the CA bundle path).
    std::pair<QVariantMap, QVariant> get_requests_proxy_settings() const;

    QString log_path() const;
    QString current_username() const;

    std::optional<bool> network__bypass_ssl_verification() const;
    void set_network__bypass_ssl_verification(std::optional<bool> value);
    std::optional<bool> network__trust_local_certificates() const;
    void set_network__trust_local_certificates(std::optional<bool> value);
    std::optional<QString> network__proxy_host() const;
    void set_network__proxy_host(const std::optional<QString>& value);
    std::optional<QString> network__proxy_port() const;
    void set_network__proxy_port(const std::optional<QString>& value);
    std::optional<QString> network__proxy_user() const;
    void set_network__proxy_user(const std::optional<QString>& value);
    std::optional<QString> network__proxy_pwd() const; // secret store
    void set_network__proxy_pwd(const std::optional<QString>& value);
    std::optional<QString> network__proxy_custom_ssh() const;
    void set_network__proxy_custom_ssh(const std::optional<QString>& value);
    std::optional<QString> cloud__google_maps_api_key() const; // secret store
    void set_cloud__google_maps_api_key(const std::optional<QString>& value);

protected:
    QString get_default_config_dir() const override;
    QString get_conf_file_name() const override;

private:
    std::optional<QString> get_opt_text(const QString& section, const QString& key) const;
    void set_opt_text(const QString& section, const QString& key,
                      const std::optional<QString>& value);
    std::optional<bool> get_opt_bool(const QString& section, const QString& key) const;
    void set_opt_bool(const QString& section, const QString& key, std::optional<bool> value);

    QMutex proxy_mutex_;
    std::optional<QStringList> applied_proxy_;
};

// Created (and its file opened) on first call.
CoreConf& core_conf_glbl();

} // namespace quorvancore
