// SPDX-License-Identifier: GPL-3.0-or-later
// Two users of one real quorvan-region: ana owns an experiment with runs, a deployed model and
// a workflow; bo, and a second "ana" an older data folder still holds, try to read and write
// them. Each attempt is refused or shows nothing of ana's, and ana's records stay as they were.
#include "region/region_crypto.h"
#include "region/region_qt.h"
#include "sdk/cloud/model_host_client.h"
#include "support/http_call.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using qvn_test::RegionFixture;

namespace {

using Reply = qvn_test::HttpReply;
using qvn_test::http_call;

const QString TWIN_EMAIL = QStringLiteral("ana@elsewhere.example");

// A fitted model folder (y = 2a + 1) and a workflow archive with the given text as its file.
const char* const MAKE_FILES = R"(
import json, os, sys, zipfile, joblib, pandas as pd
from sklearn.linear_model import LinearRegression
out = sys.argv[1]
os.makedirs(os.path.join(out, "linear"))
X = pd.DataFrame({"a": [1.0, 2, 3, 4]})
joblib.dump(LinearRegression().fit(X, 2 * X.a + 1), os.path.join(out, "linear", "model.joblib"))
json.dump({"model_name": "linear", "input_columns": ["a"]},
          open(os.path.join(out, "linear", "model.json"), "w"))
for who in ("ana", "twin"):
    with zipfile.ZipFile(os.path.join(out, who + ".zip"), "w") as z:
        z.writestr("flow.py", "print('%s')\n" % who)
)";

QByteArray bearer(const QString& token) {
    return "Bearer " + token.toLatin1();
}

} // namespace

class TestRegionOwners : public QObject {
    Q_OBJECT

    QTemporaryDir files_;
    RegionFixture region_{
        {.extra_settings = QJsonObject{
             {"model_prefixes",
              QJsonArray{QJsonObject{{"key", "team"},
                                     {"prefix", "team/models"},
                                     {"writers", QJsonArray{RegionFixture::PLAIN_EMAIL}}},
                         QJsonObject{{"key", "lab"},
                                     {"prefix", "lab/models"},
                                     {"writers", QJsonArray{RegionFixture::PLAIN_EMAIL}},
                                     {"readers", QJsonArray{RegionFixture::MFA_EMAIL}}}}},
             {"app_prefixes",
              QJsonArray{QJsonObject{{"key", "apps"},
                                     {"prefix", "team/apps"},
                                     {"writers", QJsonArray{"*"}}},
                         QJsonObject{{"key", "ana-apps"},
                                     {"prefix", "ana/apps"},
                                     {"writers", QJsonArray{RegionFixture::PLAIN_EMAIL}}}}}}}};
    QString ana_, bo_, twin_;
    QByteArray bo_cookie_;
    QString bo_model_token_;
    qint64 ana_run_ = 0, ana_model_ = 0, lab_model_ = 0;
    QByteArray ana_view_;

    QString url(const QString& path) const { return region_.host_url() + path; }

    Reply as(const QString& token, const QByteArray& verb, const QString& path,
             const QByteArray& body = {}) {
        return http_call(verb, url(path), body, {{"Authorization", bearer(token)}});
    }

    static QString login_at(const RegionFixture& at, const QString& email) {
        return http_call("POST", at.host_url() + "/api/v1/auth/login",
                         QJsonDocument(
                             QJsonObject{{"email", email}, {"password", RegionFixture::PASSWORD}})
                             .toJson())
            .json()
            .value("access_token")
            .toString();
    }

    QString login(const QString& email, bool mfa) {
        QJsonObject body{{"email", email}, {"password", RegionFixture::PASSWORD}};
        if (mfa)
            body["otp"] = quorvancore::RegionCrypto::totp_code(
                quorvancore::RegionCrypto::base32_decode(region_.otp_secret()),
                QDateTime::currentSecsSinceEpoch());
        return http_call("POST", url("/api/v1/auth/login"), QJsonDocument(body).toJson())
            .json()
            .value("access_token")
            .toString();
    }

    QByteArray console_cookie(const QString& token) {
        return "qvn_console_session=" + as(token, "POST", "/api/v1/console/session", "{}")
                                            .json()
                                            .value("qvn_console_session")
                                            .toString()
                                            .toLatin1();
    }

    // What ana sees of her own records: her tracking data, workflows and models.
    QByteArray ana_view() {
        const QByteArray cookie = console_cookie(ana_);
        return http_call("GET", url("/experiments/exp-main/api/tracking"), {}, {{"Cookie", cookie}})
                   .body +
               as(ana_, "GET", "/api/v1/workflow-services/wf-main/dags").body +
               as(ana_, "GET", "/api/v1/models?prefix_key=team").body + ana_workflow_file();
    }

    QByteArray ana_workflow_file() const {
        QFile file(region_.data_dir() + "/workflows/wf-main/ana/daily/flow.py");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    // Another account named "ana", as data folders made before names were unique may hold.
    bool add_twin() {
        region_.stop();
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "twin");
            db.setDatabaseName(region_.data_dir() + "/region.db");
            QSqlQuery q(db);
            // A folder of that age has no index of unique names.
            ok = db.open() && q.exec("DROP INDEX IF EXISTS users_username") &&
                 q.exec("INSERT INTO users (email, username, password_hash, totp_secret, mfa) "
                        "SELECT '" +
                        TWIN_EMAIL +
                        "', username, password_hash, totp_secret, 0 FROM users WHERE email = '" +
                        RegionFixture::PLAIN_EMAIL + "'");
            db.close();
        }
        QSqlDatabase::removeDatabase("twin");
        return ok && region_.start();
    }

    qint64 publish_as_ana(const QString& name, const QString& prefix_key, const QString& prefix) {
        const Reply model =
            as(ana_, "POST", "/api/v1/models",
               QJsonDocument(QJsonObject{{"name", name}, {"prefix_key", prefix_key}}).toJson());
        const qint64 id = model.json().value("model_id").toInteger();
        const Reply version = as(ana_, "POST", QStringLiteral("/api/v1/models/%1/versions").arg(id),
                                 R"({"deployment_key": "dep-1"})");
        const QString upload = as(ana_, "POST", QStringLiteral("/api/v1/models/%1/token").arg(id),
                                  R"({"upload": true})")
                                   .json()
                                   .value("token")
                                   .toString();
        auto [uploaded, model_url] = quorvancore::ModelHostClient(20000).model_uploader_files(
            {.host_url = region_.host_url(),
             .deployment_key = "dep-1",
             .token = upload,
             .prefix = prefix,
             .model_id = id,
             .model_name = name,
             .version = "v1",
             .model_dir = files_.filePath("linear")});
        const Reply published = as(ana_, "POST",
                                   QStringLiteral("/api/v1/model-versions/%1/publish")
                                       .arg(version.json().value("id").toInteger()),
                                   "{}");
        return model.status == 201 && version.status == 201 && uploaded.success() &&
                       published.status == 200
                   ? id
                   : 0;
    }

    // A model token for bo, as the region signs them (one bo could have minted earlier).
    QString bo_token_for(qint64 model_id) const {
        QFile key(region_.data_dir() + "/secret.key");
        key.open(QIODevice::ReadOnly);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString bo_id =
            QString::number(quorvancore::RegionCrypto::verify_jwt(
                                bo_, QByteArray::fromHex(key.readAll().trimmed()), now)
                                ->value("sub")
                                .toString()
                                .toLongLong());
        key.seek(0);
        return quorvancore::RegionCrypto::sign_jwt(QJsonObject{{"iss", "quorvan-region"},
                                                               {"sub", bo_id},
                                                               {"kind", "model"},
                                                               {"model_id", model_id},
                                                               {"upload", false},
                                                               {"iat", now},
                                                               {"exp", now + 900}},
                                                   QByteArray::fromHex(key.readAll().trimmed()));
    }

private slots:
    void initTestCase() {
        QProcess make;
        make.start("/usr/bin/python3", {"-c", QString::fromLatin1(MAKE_FILES), files_.path()});
        QVERIFY(make.waitForFinished(120000));
        QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
        QVERIFY(region_.start());
        // The region starts on a data folder that holds one user name twice.
        QVERIFY(add_twin());
        ana_ = login(RegionFixture::PLAIN_EMAIL, false);
        bo_ = login(RegionFixture::MFA_EMAIL, true);
        twin_ = login(TWIN_EMAIL, false);
        QVERIFY(!ana_.isEmpty() && !bo_.isEmpty() && !twin_.isEmpty());
        bo_cookie_ = console_cookie(bo_);

        const Reply run = as(ana_, "POST", "/api/v1/experiments/exp-main/runs",
                             R"({"experiment_name": "ana-exp", "params": {"alpha": "0.5"}})");
        QCOMPARE(run.status, 201);
        ana_run_ = run.json().value("run_id").toInteger();
        ana_model_ = publish_as_ana("priv", "team", "team/models");
        QVERIFY(ana_model_ > 0);
        lab_model_ = as(ana_, "POST", "/api/v1/models", R"({"name": "open", "prefix_key": "lab"})")
                         .json()
                         .value("model_id")
                         .toInteger();
        QVERIFY(lab_model_ > 0);
        const Reply deployed = http_call(
            "POST", url("/api/v1/workflow-services/wf-main/deploy?destination=ana%2Fdaily"),
            [&] {
                QFile zip(files_.filePath("ana.zip"));
                zip.open(QIODevice::ReadOnly);
                return zip.readAll();
            }(),
            {{"Authorization", bearer(ana_)}, {"Content-Type", "application/zip"}});
        QCOMPARE(deployed.status, 200);
        bo_model_token_ = bo_token_for(ana_model_);
        // ana's own predictions work, so a refusal below is the owner rule, not a broken model.
        const QString ana_model_token =
            as(ana_, "POST", QStringLiteral("/api/v1/models/%1/token").arg(ana_model_), "{}")
                .json()
                .value("token")
                .toString();
        // The first prediction starts the model's server, which may take a while here.
        const quorvancore::PredictResult own = quorvancore::ModelHostClient(120000).predict(
            url("/modelhost/team/models/priv/v1/predict"), ana_model_token,
            QJsonDocument::fromJson(R"({"records": [{"a": 2}]})"));
        QVERIFY2(own.op_result.success(), qPrintable(own.op_result.msg));
        QCOMPARE(own.predictions.object().value("predictions").toArray().at(0).toDouble(), 5.0);
        ana_view_ = ana_view();
        QVERIFY(ana_view_.contains("ana-exp") && ana_view_.contains("priv") &&
                ana_view_.contains("daily") && ana_view_.contains("print('ana')"));
    }

    void cross_user_data() {
        QTest::addColumn<QString>("who"); // bo's "access", "cookie" or "model" token, or "twin"
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path"); // {run}, {model} and {lab} stand for ana's ids
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("absent"); // text of ana's the answer must not hold
        QTest::newRow("run into ana's experiment")
            << "access" << QByteArray("POST") << "/api/v1/experiments/exp-main/runs"
            << QByteArray(R"({"experiment_name": "ana-exp", "params": {"by": "bo"}})") << 403 << "";
        QTest::newRow("run under ana's run")
            << "access" << QByteArray("POST") << "/api/v1/experiments/exp-main/runs"
            << QByteArray(R"({"experiment_name": "ana-exp", "parent_run_id": {run}})") << 403 << "";
        QTest::newRow("tracking page: ana's runs")
            << "cookie" << QByteArray("GET") << "/experiments/exp-main/api/tracking" << QByteArray()
            << 200 << "ana-exp";
        QTest::newRow("tracking page: ana's models")
            << "cookie" << QByteArray("GET") << "/experiments/exp-main/api/tracking" << QByteArray()
            << 200 << "team/models";
        QTest::newRow("list ana's prefix")
            << "access" << QByteArray("GET") << "/api/v1/model-prefixes" << QByteArray() << 200
            << "team/models";
        QTest::newRow("list ana's models")
            << "access" << QByteArray("GET") << "/api/v1/models?prefix_key=team" << QByteArray()
            << 403 << "priv";
        QTest::newRow("read ana's model")
            << "access" << QByteArray("GET") << "/api/v1/models/{model}" << QByteArray() << 403
            << "priv";
        QTest::newRow("token for ana's model")
            << "access" << QByteArray("POST") << "/api/v1/models/{model}/token" << QByteArray("{}")
            << 403 << "token";
        QTest::newRow("prediction from ana's model")
            << "model" << QByteArray("POST") << "/modelhost/team/models/priv/v1/predict"
            << QByteArray(R"({"records": [{"a": 2}]})") << 403 << "predictions";
        QTest::newRow("config of ana's model")
            << "model" << QByteArray("GET") << "/modelhost/team/models/priv/v1/config"
            << QByteArray() << 403 << "input_columns";
        QTest::newRow("same user name deploys over ana's workflow")
            << "twin" << QByteArray("POST")
            << "/api/v1/workflow-services/wf-main/deploy?destination=ana%2Fdaily"
            << QByteArray("twin.zip") << 409 << "";
        // A reader is not a writer, and reads what a reader may.
        QTest::newRow("reader lists the models")
            << "access" << QByteArray("GET") << "/api/v1/models?prefix_key=lab" << QByteArray()
            << 200 << "";
        QTest::newRow("reader gets a token")
            << "access" << QByteArray("POST") << "/api/v1/models/{lab}/token" << QByteArray("{}")
            << 200 << "";
        QTest::newRow("reader adds a version")
            << "access" << QByteArray("POST") << "/api/v1/models/{lab}/versions"
            << QByteArray(R"({"deployment_key": "dep-1"})") << 403 << "";
    }
    void cross_user() {
        QFETCH(QString, who);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, absent);
        path.replace("{model}", QString::number(ana_model_))
            .replace("{lab}", QString::number(lab_model_));
        body.replace("{run}", QByteArray::number(ana_run_));
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (who == "cookie")
            headers = {{"Cookie", bo_cookie_}};
        else if (who == "model")
            headers = {{"Authorization", bearer(bo_model_token_)}};
        else if (who == "twin") {
            QFile zip(files_.filePath(QString::fromLatin1(body)));
            QVERIFY(zip.open(QIODevice::ReadOnly));
            body = zip.readAll();
            headers = {{"Authorization", bearer(twin_)}, {"Content-Type", "application/zip"}};
        } else
            headers = {{"Authorization", bearer(bo_)}};
        const Reply reply = http_call(verb, url(path), body, headers);
        QVERIFY2(reply.status == status,
                 qPrintable(QStringLiteral("%1 %2")
                                .arg(reply.status)
                                .arg(QString::fromUtf8(reply.body.left(300)))));
        if (!absent.isEmpty())
            QVERIFY2(!reply.body.contains(absent.toUtf8()), reply.body.left(300).constData());
        if (status >= 400)
            QVERIFY2(!reply.json().value("message").toString().isEmpty(), reply.body.constData());
        QCOMPARE(ana_view(), ana_view_);
    }

    // Who lists which prefixes: every app prefix, the model prefixes one reads or writes, and
    // with write_access only those one writes.
    void prefix_listings_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("listed"); // "key=prefix", in the answer's order
        QTest::newRow("apps ana writes") << "ana"
                                         << "/api/v1/app-prefixes?write_access=true"
                                         << QStringList{"ana-apps=ana/apps", "apps=team/apps"};
        QTest::newRow("apps bo writes")
            << "bo"
            << "/api/v1/app-prefixes?write_access=true" << QStringList{"apps=team/apps"};
        QTest::newRow("apps bo sees")
            << "bo"
            << "/api/v1/app-prefixes" << QStringList{"ana-apps=ana/apps", "apps=team/apps"};
        QTest::newRow("models bo reads")
            << "bo"
            << "/api/v1/model-prefixes" << QStringList{"lab=lab/models"};
        QTest::newRow("models bo writes")
            << "bo"
            << "/api/v1/model-prefixes?write_access=true" << QStringList{};
        QTest::newRow("models ana writes") << "ana"
                                           << "/api/v1/model-prefixes?write_access=true"
                                           << QStringList{"lab=lab/models", "team=team/models"};
    }
    void prefix_listings() {
        QFETCH(QString, who);
        QFETCH(QString, path);
        QFETCH(QStringList, listed);
        const Reply reply = as(who == "ana" ? ana_ : bo_, "GET", path);
        QCOMPARE(reply.status, 200);
        QStringList got;
        for (const QJsonValue& v : QJsonDocument::fromJson(reply.body).array())
            got << v["key"].toString() + "=" + v["prefix"].toString();
        QCOMPARE(got, listed);
    }

    // A data folder from before prefixes had readers starts, and its writers still read.
    void older_data_folder_keeps_its_writers() {
        RegionFixture old;
        QVERIFY(old.start());
        old.stop();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "old");
            db.setDatabaseName(old.data_dir() + "/region.db");
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("ALTER TABLE model_prefixes DROP COLUMN readers"));
            db.close();
        }
        QSqlDatabase::removeDatabase("old");
        QVERIFY(old.start());
        const QString ana = login_at(old, RegionFixture::PLAIN_EMAIL);
        const Reply listed = http_call("GET", old.host_url() + "/api/v1/models?prefix_key=team", {},
                                       {{"Authorization", bearer(ana)}});
        QCOMPARE(listed.status, 200);
        QVERIFY(listed.body.contains("churn"));
    }

    // Names come from the e-mail address unless given; either way one name is one user's.
    void user_names_are_unique_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("from the e-mail") << QStringList{"--email", "ana@third.example"};
        QTest::newRow("given, other case")
            << QStringList{"--email", "someone@example.org", "--username", "BO"};
    }
    void user_names_are_unique() {
        QFETCH(QStringList, args);
        QFile password(files_.filePath("password.txt"));
        QVERIFY(password.open(QIODevice::WriteOnly));
        password.write("secret words\n");
        password.close();
        QByteArray out;
        const int code = RegionFixture::admin(
            region_.data_dir(),
            QStringList{"user", "add", "--password-file", password.fileName()} + args, &out);
        QVERIFY2(code != 0, out.constData());
        QVERIFY2(out.contains("is taken by another user"), out.constData());
        QVERIFY(login(args[1], false).isEmpty());
    }
};

QVN_TEST_CORE_MAIN(TestRegionOwners)
#include "test_region_owners.moc"
