// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/k8s_login_store.h"

#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/core/core_conf.h"

#include <QThreadPool>

namespace quorvan {

using quorvancore::core_conf_glbl;
using quorvancore::K8sConfig;
using quorvancore::K8sConfigInit;
using quorvancore::K8sConfigPtr;
using quorvancore::SecretStore;

namespace {
const QString COUNT = QStringLiteral("count");
const QStringList PLAIN_FIELDS = {QStringLiteral("host_url"), QStringLiteral("email"),
                                  QStringLiteral("username"), QStringLiteral("cluster_name"),
                                  QStringLiteral("region_name")};

QString key(int index, const QString& field) {
    return QString::number(index) + QLatin1Char('_') + field;
}

QString text_at(int index, const QString& field) {
    return core_conf_glbl()
        .find<QString>(K8sLoginStore::SECTION, key(index, field))
        .value_or(QString());
}
} // namespace

QString K8sLoginStore::secret_id(const K8sConfig& config, const QString& what) {
    return QStringLiteral("k8s_login/") + config.identity_key() + QLatin1Char('/') + what;
}

QList<K8sConfigPtr> K8sLoginStore::get_k8s_config_list() {
    QList<K8sConfigPtr> out;
    auto& conf = core_conf_glbl();
    const qint64 count = conf.find<qint64>(SECTION, COUNT).value_or(0);
    for (int i = 0; i < count; ++i) {
        auto config = std::make_shared<K8sConfig>(K8sConfigInit{
            .host_url = text_at(i, QStringLiteral("host_url")),
            .email = text_at(i, QStringLiteral("email")),
            .username = text_at(i, QStringLiteral("username")),
        });
        if (config->host_url().isEmpty())
            continue;
        config->set_cluster_name(text_at(i, QStringLiteral("cluster_name")));
        config->set_region_name(text_at(i, QStringLiteral("region_name")));
        const auto& secrets = SecretStore::instance();
        config->set_refresh_token(
            secrets.get(secret_id(*config, QStringLiteral("refresh_token"))).value_or(QString()));
        if (const auto password = secrets.get(secret_id(*config, QStringLiteral("password"))))
            config->set_password(*password);
        out.append(config);
    }
    return out;
}

void K8sLoginStore::save_k8s_config_list(const QList<K8sConfigPtr>& k8s_config_list) {
    auto& conf = core_conf_glbl();
    auto& secrets = SecretStore::instance();
    const QList<K8sConfigPtr> old_list = get_k8s_config_list();
    const qint64 old_count = conf.find<qint64>(SECTION, COUNT).value_or(0);
    int index = 0;
    for (const auto& config : k8s_config_list) {
        if (!config)
            continue;
        conf._save_value(SECTION, key(index, QStringLiteral("host_url")), config->host_url());
        conf._save_value(SECTION, key(index, QStringLiteral("email")), config->email());
        conf._save_value(SECTION, key(index, QStringLiteral("username")), config->username());
        conf._save_value(SECTION, key(index, QStringLiteral("cluster_name")),
                         config->cluster_name());
        conf._save_value(SECTION, key(index, QStringLiteral("region_name")), config->region_name());
        ++index;
    }
    for (qint64 i = index; i < old_count; ++i)
        for (const QString& field : PLAIN_FIELDS)
            conf.remove_value(SECTION, key(int(i), field));
    conf._save_value(SECTION, COUNT, index);
    // Secrets never go to core.conf. They change only once core.conf took the list, so a
    // list that could not be written leaves every saved login with its secrets.
    QStringList kept;
    for (const auto& config : k8s_config_list) {
        if (!config)
            continue;
        kept.append(config->identity_key());
        secrets.set(secret_id(*config, QStringLiteral("refresh_token")), config->refresh_token());
        quorvancore::K8sTokenManager::note_saved(config->refresh_token());
        secrets.set(secret_id(*config, QStringLiteral("password")), config->password());
    }
    // A login that goes takes its secrets with it, and ends at its region (out of the way of
    // the caller: a region that does not answer leaves its login to run out).
    for (const auto& old : old_list) {
        if (kept.contains(old->identity_key()))
            continue;
        for (const QString& what : {QStringLiteral("refresh_token"), QStringLiteral("password")})
            secrets.set(secret_id(*old, what), std::nullopt);
        if (!old->refresh_token().isEmpty())
            QThreadPool::globalInstance()->start(
                [host = old->host_url(), email = old->email(), token = old->refresh_token()] {
                    quorvancore::K8sTokenManager(
                        {.host_url = host, .email = email, .refresh_token = token})
                        .logout();
                });
    }
}

void K8sLoginStore::install_as_region_source() {
    quorvancore::CloudRegions::set_k8s_config_source([] { return get_k8s_config_list(); });
    // A renewal spends the stored refresh token: the saved login takes the new one at once,
    // so the next start does not send a spent token (which ends the login at the region).
    quorvancore::K8sTokenManager::set_renewal_listener([](const QString&, const QString& fresh) {
        auto& secrets = SecretStore::instance();
        for (const K8sConfigPtr& config : get_k8s_config_list()) {
            const QString stored = config->refresh_token();
            if (stored != fresh &&
                quorvancore::K8sTokenManager::latest_refresh_token(stored) == fresh)
                secrets.set(secret_id(*config, QStringLiteral("refresh_token")), fresh);
        }
    });
    // Another window of this user may have renewed the login since this one read it.
    quorvancore::K8sTokenManager::set_stored_login_source(
        [](const QString& host_url, const QString& email) {
            for (const K8sConfigPtr& config : get_k8s_config_list())
                if (config->host_url() == host_url && config->email() == email)
                    return config->refresh_token();
            return QString();
        });
    // A saved login without its token, where no keyring answers: the keyring that took it is out
    // of reach (the secrets file would hold it otherwise), and the region never saw it.
    quorvancore::K8sTokenManager::set_unreadable_login_source(
        [](const QString& host_url, const QString& email) {
            for (const K8sConfigPtr& config : get_k8s_config_list())
                if (config->host_url() == host_url && config->email() == email &&
                    config->refresh_token().isEmpty() && !SecretStore::instance().uses_keyring())
                    return QStringLiteral("The stored login for %1 cannot be read: the system "
                                          "keyring that holds it cannot be reached (no Secret "
                                          "Service answers on the session bus). Start the "
                                          "keyring and try again, or log in again.")
                        .arg(host_url);
            return QString();
        });
    // The worksheets this computer runs ask these logins' regions for their model tokens.
    quorvancore::install_region_model_tokens();
}

} // namespace quorvan
