// SPDX-License-Identifier: GPL-3.0-or-later
// A model catalogue for a test's own region: nested model prefixes ("finance", "finance/risk",
// "marketing/eu", under a folder that is no prefix), their models, and one model ("scorer") with
// three uploaded versions, the second in production and the third in staging. The staging mark is
// written into the region's store, which has no request for it. Links Qt Sql (DEPENDS Qt6::Sql).
#pragma once

#include "support/region_fixture.h"

#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

namespace qvn_test {

struct ModelCatalogueFixture {
    static inline const QString SCORED_MODEL = QStringLiteral("scorer");
    static inline const QString DEPLOYMENT = QStringLiteral("dep-1");

    // The region settings of the catalogue (they replace the region's own model seeds).
    static RegionFixtureOptions options() {
        const auto prefix = [](const char* key, const char* text) {
            return QJsonObject{{QStringLiteral("key"), QString::fromLatin1(key)},
                               {QStringLiteral("prefix"), QString::fromLatin1(text)},
                               {QStringLiteral("writers"), QJsonArray{QStringLiteral("*")}}};
        };
        const auto model = [](const char* name, const char* key) {
            return QJsonObject{{QStringLiteral("name"), QString::fromLatin1(name)},
                               {QStringLiteral("prefix_key"), QString::fromLatin1(key)}};
        };
        RegionFixtureOptions o;
        o.extra_settings.insert(QStringLiteral("model_prefixes"),
                                QJsonArray{prefix("risk", "finance/risk"), prefix("fin", "finance"),
                                           prefix("mkt", "marketing/eu")});
        o.extra_settings.insert(QStringLiteral("models"),
                                QJsonArray{model("scorer", "risk"), model("Limits", "risk"),
                                           model("churn", "fin"), model("attrition", "fin"),
                                           model("leads", "mkt")});
        return o;
    }

    // What version n's configuration says; its creation date is 2026-03-0n.
    static QJsonObject config_of(int n) {
        return QJsonObject{
            {QStringLiteral("model_name"), SCORED_MODEL},
            {QStringLiteral("version_name"), QStringLiteral("2026_03_0%1_101500_000").arg(n)},
            {QStringLiteral("problem_type"), QStringLiteral("CLASSIFICATION")},
            {QStringLiteral("score"), 0.9 + n / 100.0},
            {QStringLiteral("final_model"), QStringLiteral("rf")},
            {QStringLiteral("target"), QStringLiteral("defaulted")},
            {QStringLiteral("input_columns"),
             QJsonArray{QStringLiteral("age"), QStringLiteral("income")}}};
    }

    // Adds the three versions of the scored model; false with `why` set when a step fails.
    static bool seed_versions(const RegionFixture& fixture, const quorvancore::K8sRegionPtr& region,
                              QString* why) {
        quorvancore::K8sConsoleClient console(region);
        const auto [listed, models] = console.get_models(QStringLiteral("risk"));
        qint64 model_id = 0;
        for (const quorvancore::ModelMeta& m : models)
            if (m.name == SCORED_MODEL)
                model_id = m.model_id;
        if (!listed.success() || model_id == 0)
            return fail(why, QStringLiteral("no scored model: ") + listed.msg);
        const auto [token_result, token] = console.get_model_token(model_id, true);
        if (!token_result.success() || !token)
            return fail(why, QStringLiteral("no upload token: ") + token_result.msg);
        QList<qint64> version_ids;
        for (int n = 1; n <= 3; ++n) {
            const auto [made, version] = console.create_model_meta_version(model_id, DEPLOYMENT);
            if (!made.success())
                return fail(why, QStringLiteral("no version: ") + made.msg);
            version_ids << version.id;
            QTemporaryDir folder;
            QFile json(folder.path() + QStringLiteral("/model.json"));
            if (!json.open(QIODevice::WriteOnly))
                return fail(why, QStringLiteral("no model folder"));
            json.write(QJsonDocument(config_of(n)).toJson());
            json.close();
            quorvancore::ModelHostClient host;
            const auto [uploaded, url] =
                host.model_uploader_files({.host_url = fixture.host_url(),
                                           .deployment_key = DEPLOYMENT,
                                           .token = *token,
                                           .prefix = QStringLiteral("finance/risk"),
                                           .model_id = model_id,
                                           .model_name = SCORED_MODEL,
                                           .version = QStringLiteral("v%1").arg(n),
                                           .model_dir = folder.path()});
            if (!uploaded.success())
                return fail(why, QStringLiteral("no upload: ") + uploaded.msg);
        }
        const quorvancore::OPResult published = console.publish_model_meta_version(version_ids[1]);
        if (!published.success())
            return fail(why, QStringLiteral("no publish: ") + published.msg);
        return mark_staging(fixture, version_ids[2], why);
    }

private:
    static bool fail(QString* why, const QString& text) {
        if (why)
            *why = text;
        return false;
    }

    static bool mark_staging(const RegionFixture& fixture, qint64 version_id, QString* why) {
        const QString name = QStringLiteral("model_catalogue_fixture");
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(fixture.data_dir() + QStringLiteral("/region.db"));
            if (db.open()) {
                QSqlQuery query(db);
                query.prepare(QStringLiteral("UPDATE model_versions SET stage = 'staging' WHERE "
                                             "id = ?"));
                query.addBindValue(version_id);
                ok = query.exec() && query.numRowsAffected() == 1;
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return ok || fail(why, QStringLiteral("no staging mark"));
    }
};

} // namespace qvn_test
