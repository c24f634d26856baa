// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_k8s.h"

#include "sdk/core/util.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrl>

namespace quorvancore {

namespace {

// Holds one region login whose fields are read and written one at a time under a mutex, and
// derives two keys from them. The getters and setters go through the two locking templates, while
// the keys and the clone take the lock once and read the fields directly, so they see a single
// state. The hash key mixes in a salt drawn once per process, on first use.
const QByteArray& process_salt() {
    static const QByteArray salt = [] {
        QByteArray bytes(32, Qt::Uninitialized);
        // The generator fills whole 32-bit words, so 32 bytes are 8 words; the size must stay a
        // multiple of 4 to leave no byte unset.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                              bytes.size() / 4);
        return bytes;
    }();
    return salt;
}

void add_field(QCryptographicHash& hash, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // The length first, so ("ab", "c") and ("a", "bc") hash differently.
    hash.addData(QByteArray(QByteArray::number(utf8.size()) + ':'));
    // The length counts UTF-8 bytes, not characters: "é" goes in as 2: and its two bytes.
    hash.addData(utf8);
}

// A copy of a field, and a new value for one, each under the configuration's lock.
template <class T> T read_locked(QMutex& mutex, const T& field) {
    TimedLocker lock(mutex);
    // The return value is copied before the lock is released.
    return field;
}

template <class T> void write_locked(QMutex& mutex, T& field, const QString& value) {
    TimedLocker lock(mutex);
    field = value;
}

} // namespace

K8sConfig::K8sConfig(const K8sConfigInit& init)
    : host_url_(init.host_url), email_(init.email), refresh_token_(init.refresh_token),
      username_(init.username) {}

QString K8sConfig::host_url() const {
    return read_locked(mutex_, host_url_);
}

QString K8sConfig::host_dns() const {
    const QString url = host_url();
    // Accepts a host typed without a scheme; text that gives no host is returned as it was
    // entered.
    const QUrl parsed = QUrl::fromUserInput(url);
    return parsed.host().isEmpty() ? url : parsed.host();
}

QString K8sConfig::email() const {
    return read_locked(mutex_, email_);
}

QString K8sConfig::refresh_token() const {
    return read_locked(mutex_, refresh_token_);
}

void K8sConfig::set_refresh_token(const QString& token) {
    write_locked(mutex_, refresh_token_, token);
}

QString K8sConfig::username() const {
    return read_locked(mutex_, username_);
}

QString K8sConfig::cluster_name() const {
    return read_locked(mutex_, cluster_name_);
}

void K8sConfig::set_cluster_name(const QString& name) {
    write_locked(mutex_, cluster_name_, name);
}

QString K8sConfig::region_name() const {
    return read_locked(mutex_, region_name_);
}

void K8sConfig::set_region_name(const QString& name) {
    write_locked(mutex_, region_name_, name);
}

std::optional<QString> K8sConfig::password() const {
    return read_locked(mutex_, password_);
}

void K8sConfig::set_password(const QString& password) {
    write_locked(mutex_, password_, password);
}

QString K8sConfig::hash_key() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(process_salt());
    {
        // The getters must not be called in this block: they take the same mutex, which is not
        // recursive.
        TimedLocker lock(mutex_);
        for (const QString* field :
             {&host_url_, &email_, &refresh_token_, &username_, &cluster_name_, &region_name_})
            add_field(hash, *field);
        // The leading digit keeps an unset password ("0") apart from an empty one ("1").
        add_field(hash, password_ ? QStringLiteral("1") + *password_ : QStringLiteral("0"));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString K8sConfig::identity_key() const {
    TimedLocker lock(mutex_);
    return host_url_ + QLatin1Char('|') + email_;
}

K8sConfigPtr K8sConfig::clone() const {
    TimedLocker lock(mutex_);
    auto copy = std::make_shared<K8sConfig>(K8sConfigInit{.host_url = host_url_,
                                                          .email = email_,
                                                          .refresh_token = refresh_token_,
                                                          .username = username_});
    // The copy is not shared with another thread yet, so its fields are set without taking its own
    // lock.
    copy->cluster_name_ = cluster_name_;
    copy->region_name_ = region_name_;
    copy->password_ = password_;
    return copy;
}

} // namespace quorvancore
