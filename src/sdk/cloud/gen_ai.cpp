// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/gen_ai.h"

#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/core/core_def.h"
#include "sdk/core/remote_io.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

namespace quorvancore {

namespace {

// Gathers the AI assistants offered by the Kubernetes regions and by a JSON file of the user, and
// asks a chosen assistant for code. Both lookups of AICache go through current_listing, which
// reuses one cached listing while it is young and the set of regions is the same. A single mutex
// guards that cache and is released while regions are asked. Code generation does not read the
// cache: the caller hands over the assistant's configuration, whose "custom_api" flag decides
// between a direct HTTP request and the region's console client. Failures reach the caller as
// exceptions.
struct Listing {
    // The regions the listing was made for; another set makes it stale.
    QStringList region_keys;
    // Sets the age of the listing and also identifies it when get_models_for_assistant adds to the
    // cache later.
    qint64 made_at_msecs = 0;
    QList<QVariantMap> configs;
    // Keyed by assistant name. The user's assistants are entered when the listing is made, those
    // of a region when their models are first asked for.
    QHash<QString, QStringList> models;
};

QMutex& cache_mutex() {
    static QMutex m;
    return m;
}

// Use the result only while holding cache_mutex(); the reference itself gives no protection.
std::optional<Listing>& cache() {
    static std::optional<Listing> c;
    return c;
}

// Order matters, since the lists are compared as they are: the same regions in another order make
// the listing stale.
QStringList current_region_keys(const QList<K8sRegionPtr>& regions) {
    QStringList keys;
    for (const K8sRegionPtr& r : regions)
        keys << r->hash_key();
    return keys;
}

bool fresh(const Listing& l, const QStringList& keys) {
    return l.region_keys == keys &&
           QDateTime::currentMSecsSinceEpoch() - l.made_at_msecs < AICache::CACHE_SECONDS * 1000;
}

QList<QVariantMap> read_user_configs() {
    QFile f(AICache::user_config_path());
    // No file simply means no assistants of the user's own. A file that is there but unreadable,
    // empty or malformed is an error, so a mistake in it does not go unnoticed.
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Could not read ") + f.fileName() + QStringLiteral(": ") +
                    f.errorString());
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        throw Error(f.fileName() + QStringLiteral(" must hold a JSON list of assistants"));
    QList<QVariantMap> out;
    for (const QJsonValue& v : doc.array()) {
        // One entry that is not an object rejects the whole file; no partial list is returned.
        if (!v.isObject())
            throw Error(f.fileName() + QStringLiteral(" must hold a JSON list of assistants"));
        QVariantMap c = v.toObject().toVariantMap();
        // Overwrites whatever the file says, so generate_code sends these assistants to their own
        // api_url and not to a region.
        c.insert(QStringLiteral("custom_api"), true);
        out << c;
    }
    return out;
}

// Region assistants first, then the user's; models as each source gives them.
Listing make_listing(const QList<K8sRegionPtr>& regions) {
    Listing l;
    l.region_keys = current_region_keys(regions);
    // Taken before the regions are asked, so the time they need to answer counts towards the
    // listing's age.
    l.made_at_msecs = QDateTime::currentMSecsSinceEpoch();
    for (const K8sRegionPtr& region : regions) {
        K8sConsoleClient client(region);
        auto [result, assistants] = client.get_ai_assistants();
        // One failing region fails the whole listing. Nothing is cached then, and the next call
        // asks every region again.
        if (!result.success())
            throw Error(result.msg, result.msgs);
        for (QVariantMap c : assistants) {
            // get_models_for_assistant finds the region again by this key; entries without it
            // count as the user's own.
            c.insert(QStringLiteral("region_hash_key"), region->hash_key());
            if (!c.contains(QStringLiteral("custom_api")))
                c.insert(QStringLiteral("custom_api"), false);
            l.configs << c;
        }
    }
    for (const QVariantMap& c : read_user_configs()) {
        l.configs << c;
        const QString name = c.value(QStringLiteral("name")).toString();
        // When two of the user's entries share a name, both stay in configs but the models of the
        // first are kept.
        if (!l.models.contains(name))
            l.models.insert(name, c.value(QStringLiteral("models")).toStringList());
    }
    return l;
}

Listing current_listing() {
    const QList<K8sRegionPtr> regions = CloudRegions::get_k8s_regions();
    const QStringList keys = current_region_keys(regions);
    {
        QMutexLocker lock(&cache_mutex());
        if (cache() && fresh(*cache(), keys))
            return *cache();
    }
    // Asked without the lock held: a slow region must not hold the other callers.
    Listing l = make_listing(regions);
    // Two callers may both have found the cache stale and built a listing. The one that ends last
    // overwrites the other, and each returns its own.
    QMutexLocker lock(&cache_mutex());
    cache() = l;
    return l;
}

GeneratedCode read_generated(const QJsonObject& o) {
    GeneratedCode out{o.value(QStringLiteral("code")).toString(), std::nullopt};
    // A next_token that is absent, null or not text stays none, apart from an empty string, which
    // is kept.
    if (o.value(QStringLiteral("next_token")).isString())
        out.next_token = o.value(QStringLiteral("next_token")).toString();
    return out;
}

} // namespace

QString AICache::user_config_path() {
    return CoreDef::CONFIG_PATH() + QStringLiteral("/ai_assistants.json");
}

QList<QVariantMap> AICache::get_assistant_config_list() {
    return current_listing().configs;
}

std::optional<QStringList> AICache::get_models_for_assistant(const QString& name) {
    const Listing l = current_listing();
    // The user's models are already entered at this point, so a name used both in the file and by
    // a region gets the user's models without a request.
    if (l.models.contains(name))
        return l.models.value(name);
    for (const QVariantMap& c : l.configs) {
        if (c.value(QStringLiteral("name")).toString() != name ||
            !c.contains(QStringLiteral("region_hash_key")))
            continue;
        const QString key = c.value(QStringLiteral("region_hash_key")).toString();
        K8sRegionPtr region;
        // The regions are read again because the one that offered the assistant may have been
        // removed since the listing was made.
        for (const K8sRegionPtr& r : CloudRegions::get_k8s_regions())
            if (r->hash_key() == key)
                region = r;
        if (!region)
            return std::nullopt;
        K8sConsoleClient client(region);
        auto [result, models] = client.get_ai_assistant_models(name);
        if (!result.success())
            throw Error(result.msg, result.msgs);
        QMutexLocker lock(&cache_mutex());
        // The cache may have been cleared or renewed during the request. The models are stored
        // only when it still holds the listing they were asked for.
        if (cache() && cache()->made_at_msecs == l.made_at_msecs)
            cache()->models.insert(name, models);
        return models;
    }
    // None stands for an unknown assistant, as opposed to a known one with an empty list of
    // models.
    return std::nullopt;
}

void AICache::clear() {
    // The next lookup finds no listing and asks the regions and the user's file again.
    QMutexLocker lock(&cache_mutex());
    cache().reset();
}

QVariantList AIAssistantHelper::describe_columns(const DataFramePtr& df) {
    QVariantList out;
    if (!df)
        return out;
    const QStringList names = df->columns();
    // Goes by position, because dtype_name takes the column's index and not its name.
    for (int c = 0; c < names.size(); ++c)
        out << QVariantMap{{QStringLiteral("name"), names[c]},
                           {QStringLiteral("dtype"), df->dtype_name(c)}};
    return out;
}

GeneratedCode AIAssistantHelper::generate_code(const GenerateCodeOptions& o) {
    const QVariantMap& config = o.assistant_config;
    if (config.isEmpty())
        throw ValueError(QStringLiteral("No AI Assistant configuration given"));
    const QString key = config.value(QStringLiteral("key")).toString();
    const QVariantList columns = describe_columns(o.df);
    if (config.value(QStringLiteral("custom_api")).toBool()) {
        const QString api_url = config.value(QStringLiteral("api_url")).toString();
        const QUrl url(api_url, QUrl::StrictMode);
        // Checked before anything is sent: an address without a scheme, or with one such as
        // "file", is refused here.
        if (api_url.isEmpty() || !url.isValid() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            throw ValueError(QStringLiteral("The AI Assistant \"") + key +
                             QStringLiteral("\" has no usable api_url"));
        QJsonObject body{{QStringLiteral("assistant_key"), key},
                         {QStringLiteral("model"), o.assistant_model.value_or(QString())},
                         {QStringLiteral("query"), o.user_query},
                         {QStringLiteral("language"), o.code_language},
                         {QStringLiteral("columns"), QJsonArray::fromVariantList(columns)}};
        // The table name and the token are left out of the body when empty, whereas the model is
        // sent as empty text when none was chosen.
        if (o.sql_table_name && !o.sql_table_name->isEmpty())
            body.insert(QStringLiteral("sql_table_name"), *o.sql_table_name);
        if (o.api_token && !o.api_token->isEmpty())
            body.insert(QStringLiteral("api_token"), *o.api_token);
        const HttpResponse r = HttpJsonClient().post_json(url, QJsonDocument(body));
        if (!r.reached())
            throw Error(QStringLiteral("Could not reach the AI Assistant at ") + url.host() +
                        QStringLiteral(": ") + r.network_error);
        const std::optional<QJsonDocument> doc = r.json();
        // An answer counts only if it is a JSON object with "code" as text, which read_generated
        // relies on. A status of 200 without it is therefore an error too, and the message then
        // names 200.
        if (!r.ok() || !doc || !doc->isObject() ||
            !doc->object().value(QStringLiteral("code")).isString())
            throw Error(QStringLiteral("The AI Assistant answered with status ") +
                        QString::number(r.status));
        return read_generated(doc->object());
    }
    // Needed only on this route; a custom assistant has already returned above and works without a
    // region.
    if (!o.console_client)
        throw ValueError(QStringLiteral("A Quorvan AI region is needed for this AI Assistant"));
    auto [result, code] =
        o.console_client->generate_code({.assistant_key = key,
                                         .model = o.assistant_model.value_or(QString()),
                                         .query = o.user_query,
                                         .language = o.code_language,
                                         .sql_table_name = o.sql_table_name.value_or(QString()),
                                         .columns = columns,
                                         .api_token = o.api_token});
    // The region's own message is passed on where there is one, so the general text appears only
    // for a failure without any.
    if (!result.success())
        throw Error(result.msg.isEmpty() ? QStringLiteral("The AI Assistant service failed")
                                         : result.msg,
                    result.msgs);
    return {code.code, code.next_token};
}

} // namespace quorvancore
