// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_k8s.h"

#include "sdk/core/util.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrl>

namespace quorvancore {

namespace {

const QByteArray& process_salt() {
    static const QByteArray salt = [] {
        QByteArray bytes(32, Qt::Uninitialized);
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
    hash.addData(utf8);
}

} // namespace

K8sConfig::K8sConfig(const K8sConfigInit& init)
    : host_url_(init.host_url), email_(init.email), refresh_token_(init.refresh_token),
      username_(init.username) {}

QString K8sConfig::host_url() const {
    TimedLocker lock(mutex_);
    return host_url_;
}

QString K8sConfig::host_dns() const {
    const QString url = host_url();
    const QUrl parsed = QUrl::fromUserInput(url);
    return parsed.host().isEmpty() ? url : parsed.host();
}

QString K8sConfig::email() const {
    TimedLocker lock(mutex_);
    return email_;
}

QString K8sConfig::refresh_token() const {
    TimedLocker lock(mutex_);
    return refresh_token_;
}

void K8sConfig::set_refresh_token(const QString& token) {
    TimedLocker lock(mutex_);
    refresh_token_ = token;
}

QString K8sConfig::username() const {
    TimedLocker lock(mutex_);
    return username_;
}

QString K8sConfig::cluster_name() const {
    TimedLocker lock(mutex_);
    return cluster_name_;
}

void K8sConfig::set_cluster_name(const QString& name) {
    TimedLocker lock(mutex_);
    cluster_name_ = name;
}

QString K8sConfig::region_name() const {
    TimedLocker lock(mutex_);
    return region_name_;
}

void K8sConfig::set_region_name(const QString& name) {
    TimedLocker lock(mutex_);
    region_name_ = name;
}

std::optional<QString> K8sConfig::password() const {
    TimedLocker lock(mutex_);
    return password_;
}

void K8sConfig::set_password(const QString& password) {
    TimedLocker lock(mutex_);
    password_ = password;
}

QString K8sConfig::hash_key() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(process_salt());
    {
        TimedLocker lock(mutex_);
        for (const QString* field :
             {&host_url_, &email_, &refresh_token_, &username_, &cluster_name_, &region_name_})
            add_field(hash, *field);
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
    copy->cluster_name_ = cluster_name_;
    copy->region_name_ = region_name_;
    copy->password_ = password_;
    return copy;
}

} // namespace quorvancore
