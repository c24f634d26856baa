// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/k8s_login_store.h"

#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/core/core_conf.h"

#include <QThreadPool>

#include <algorithm>

namespace quorvan {

using quorvancore::core_conf_glbl;
using quorvancore::K8sConfig;
using quorvancore::K8sConfigInit;
using quorvancore::K8sConfigPtr;
using quorvancore::SecretStore;

namespace {
const QString COUNT = QStringLiteral("count");
const QString REFRESH_TOKEN = QStringLiteral("refresh_token");
const QString PASSWORD = QStringLiteral("password");
const QStringList PLAIN_FIELDS = {QStringLiteral("host_url"), QStringLiteral("email"),
                                  QStringLiteral("username"), QStringLiteral("cluster_name"),
                                  QStringLiteral("region_name")};

QString key(qint64 index, const QString& field) {
    return QString::number(index) + QLatin1Char('_') + field;
}

bool is_login_key(const QString& k) {
    if (k == COUNT)
        return true;
    const qsizetype cut = k.indexOf(QLatin1Char('_'));
    bool number = false;
    k.left(cut).toLongLong(&number);
    return cut > 0 && number && PLAIN_FIELDS.contains(k.mid(cut + 1));
}

// The logins one reading of the section holds, with their secrets.
QList<K8sConfigPtr> logins_in(const QMap<QString, QString>& section) {
    QList<K8sConfigPtr> out;
    qint64 count = 0;
    if (const auto it = section.constFind(COUNT); it != section.constEnd()) {
        count = quorvancore::ConfBase::int_of(*it, K8sLoginStore::SECTION, COUNT);
    }
    // Only the logins the section holds are read: a count far beyond them (a hand-edited file)
    // would otherwise be walked one index at a time.
    QList<qint64> indexes;
    for (auto it = section.constBegin(); it != section.constEnd(); ++it) {
        const QString suffix = QLatin1Char('_') + PLAIN_FIELDS.first();
        bool number = false;
        const qint64 i =
            it.key().endsWith(suffix) ? it.key().chopped(suffix.size()).toLongLong(&number) : -1;
        if (number && i >= 0 && i < count && it.key() == key(i, PLAIN_FIELDS.first()))
            indexes << i;
    }
    std::sort(indexes.begin(), indexes.end());
    const auto& secrets = SecretStore::instance();
    for (const qint64 i : std::as_const(indexes)) {
        const auto text = [&](const QString& field) { return section.value(key(i, field)); };
        auto config = std::make_shared<K8sConfig>(K8sConfigInit{
            .host_url = text(QStringLiteral("host_url")),
            .email = text(QStringLiteral("email")),
            .username = text(QStringLiteral("username")),
        });
        if (config->host_url().isEmpty())
            continue;
        config->set_cluster_name(text(QStringLiteral("cluster_name")));
        config->set_region_name(text(QStringLiteral("region_name")));
        config->set_refresh_token(
            secrets.get(K8sLoginStore::secret_id(*config, REFRESH_TOKEN)).value_or(QString()));
        if (const auto password = secrets.get(K8sLoginStore::secret_id(*config, PASSWORD)))
            config->set_password(*password);
        out.append(config);
    }
    return out;
}

// The section holding `list`; what else it held (not a login's) stays.
quorvancore::ConfBase::Values section_of(const QList<K8sConfigPtr>& list,
                                         const QMap<QString, QString>& before) {
    quorvancore::ConfBase::Values out;
    qint64 index = 0;
    for (const auto& config : list) {
        const QStringList values = {config->host_url(), config->email(), config->username(),
                                    config->cluster_name(), config->region_name()};
        for (qsizetype f = 0; f < PLAIN_FIELDS.size(); ++f)
            out.append({key(index, PLAIN_FIELDS[f]), values[f]});
        ++index;
    }
    out.append({COUNT, QString::number(index)});
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        if (!is_login_key(it.key()))
            out.append({it.key(), it.value()});
    return out;
}

// The secrets of the list just saved, and those of every login that left it removed, so no
// token stays that no list names. A login that goes ends at its region (out of the way of the
// caller: a region that does not answer leaves its login to run out).
void save_secrets(const QList<K8sConfigPtr>& old_list, const QList<K8sConfigPtr>& new_list) {
    auto& secrets = SecretStore::instance();
    QStringList kept;
    for (const auto& config : new_list) {
        kept.append(config->identity_key());
        secrets.set(K8sLoginStore::secret_id(*config, REFRESH_TOKEN), config->refresh_token());
        quorvancore::K8sTokenManager::note_saved(config->refresh_token());
        secrets.set(K8sLoginStore::secret_id(*config, PASSWORD), config->password());
    }
    for (const auto& old : old_list) {
        if (kept.contains(old->identity_key()))
            continue;
        for (const QString& what : {REFRESH_TOKEN, PASSWORD})
            secrets.set(K8sLoginStore::secret_id(*old, what), std::nullopt);
        if (!old->refresh_token().isEmpty())
            QThreadPool::globalInstance()->start(
                [host = old->host_url(), email = old->email(), token = old->refresh_token()] {
                    quorvancore::K8sTokenManager(
                        {.host_url = host, .email = email, .refresh_token = token})
                        .logout();
                });
    }
}
} // namespace

QString K8sLoginStore::secret_id(const K8sConfig& config, const QString& what) {
    return QStringLiteral("k8s_login/") + config.identity_key() + QLatin1Char('/') + what;
}

QList<K8sConfigPtr> K8sLoginStore::get_k8s_config_list() {
    return logins_in(core_conf_glbl().section_values(SECTION));
}

void K8sLoginStore::save_k8s_config_list(const QList<K8sConfigPtr>& k8s_config_list) {
    change_k8s_config_list([&](const QList<K8sConfigPtr>&) { return k8s_config_list; });
}

void K8sLoginStore::change_k8s_config_list(const Change& change) {
    QList<K8sConfigPtr> old_list;
    QList<K8sConfigPtr> new_list;
    // Secrets never go to core.conf. They change only once core.conf took the list, so a list
    // that could not be written leaves every saved login with its secrets; and still under its
    // lock, so the next change of the list sees them.
    core_conf_glbl().change_section(
        SECTION,
        [&](const QMap<QString, QString>& section) -> std::optional<quorvancore::ConfBase::Values> {
            old_list = logins_in(section);
            const auto next = change(old_list);
            if (!next)
                return std::nullopt;
            for (const auto& config : *next)
                if (config)
                    new_list.append(config);
            return section_of(new_list, section);
        },
        [&] { save_secrets(old_list, new_list); });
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
