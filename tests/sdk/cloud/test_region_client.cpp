// SPDX-License-Identifier: GPL-3.0-or-later
// The SDK's region client against a quorvan-region started by the test: logins with and without
// one-time codes, token renewal and its taking up by later clients, passwords, saved
// connections, the model registry and host, workflows, the AI assistant, and every call failing
// clearly once the region is stopped.
#include "region/region_crypto.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/cloud/token_mgr.h"
#include "support/k8s_console_client_probe.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace quorvancore;
using qvn_test::RegionFixture;

namespace {

// The code depends on the clock at the moment of the call, so it has to be made right before the
// login that uses it; one made early may fall outside the steps the region accepts.
QString current_code(const QString& secret) {
    return RegionCrypto::totp_code(RegionCrypto::base32_decode(secret),
                                   QDateTime::currentSecsSinceEpoch());
}

// Runs a full password login and hands back just the refresh token, which is what region_with
// needs to build a client. A refused login comes out as a K8sLoginError thrown to the caller,
// which change_password relies on.
QString log_in(const QString& host, const QString& email, const QString& password,
               std::optional<QString> otp = {}) {
    K8sTokenManager manager(
        {.host_url = host, .email = email, .password = password, .one_time_password = otp});
    return manager.login_with_credentials().refresh_token;
}

// A code that none of the steps the region accepts (now, one before, one after) gives.
QString wrong_code(const QString& secret) {
    // The secret is base32 text, while totp_code takes the raw key bytes.
    const QByteArray key = RegionCrypto::base32_decode(secret);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList accepted;
    // One step more on either side than the region accepts: the offsets run from -60 to +60
    // seconds. If the clock passes into the next 30-second step before the region checks the code,
    // the code picked here is still wrong.
    for (int step = -2; step <= 2; ++step)
        accepted << RegionCrypto::totp_code(key, now + step * 30);
    // Ends after six tries at the latest, because the list holds at most five codes. If 000000 and
    // 000001 were both in it, the result would be 000002.
    for (int candidate = 0;; ++candidate) {
        // Zeros are put in front so that the candidate has the same six-character form as a real
        // code; the plain number 7 would not match 000007 in the list.
        const QString code = QString::number(candidate).rightJustified(6, QLatin1Char('0'));
        if (!accepted.contains(code))
            return code;
    }
}

// Builds the connection from a stored login alone, with no password. The token is not checked
// here, so a bad or empty one shows up at the first call that needs it.
K8sRegionPtr region_with(const QString& host, const QString& email, const QString& refresh) {
    return std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(
        K8sConfigInit{.host_url = host, .email = email, .refresh_token = refresh}));
}

} // namespace

// Qt Test runs the slots in the order they are declared, with initTestCase first and
// cleanupTestCase last, and a slot named like a test plus _data supplies its rows. The tests share
// one region and what earlier ones stored there, so a new or moved test can change the counts that
// later ones compare.
class TestRegionClient : public QObject {
    Q_OBJECT

    RegionFixture region_;
    // Stays null until initTestCase has a running region to log in to. It is declared after
    // region_ and is therefore destroyed before it.
    std::unique_ptr<K8sConsoleClient> ana_;

    // Valid once initTestCase has passed; Qt Test runs no test function when initTestCase fails,
    // so the pointer is not checked here.
    K8sConsoleClient& ana() { return *ana_; }

private slots:
    void initTestCase() {
        QVERIFY(region_.start());
        // This login must come after the region has started, since host_url has to lead to a
        // listening server.
        const QString refresh =
            log_in(region_.host_url(), RegionFixture::PLAIN_EMAIL, RegionFixture::PASSWORD);
        ana_ = std::make_unique<K8sConsoleClient>(
            region_with(region_.host_url(), RegionFixture::PLAIN_EMAIL, refresh), 10000);
    }

    void login_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("otp"); // "right", "wrong" or empty
        // The exact error codes a refusal must carry. An empty list means that the login must
        // succeed.
        QTest::addColumn<QStringList>("codes");
        const QString pw = RegionFixture::PASSWORD;
        QTest::newRow("plain, right password")
            << RegionFixture::PLAIN_EMAIL << pw << "" << QStringList();
        QTest::newRow("plain, wrong password") << RegionFixture::PLAIN_EMAIL << "nope"
                                               << "" << QStringList{"invalid_credentials"};
        // Expects the same code as a wrong password, so the answer does not tell whether the
        // address has an account.
        QTest::newRow("unknown e-mail")
            << "nobody@example.org" << pw << "" << QStringList{"invalid_credentials"};
        QTest::newRow("codes, right code")
            << RegionFixture::MFA_EMAIL << pw << "right" << QStringList();
        QTest::newRow("codes, no code")
            << RegionFixture::MFA_EMAIL << pw << "" << QStringList{ERR_OTP_MISSING_CODE};
        QTest::newRow("codes, wrong code")
            << RegionFixture::MFA_EMAIL << pw << "wrong" << QStringList{ERR_OTP_WRONG_CODE};
        // A right one-time code does not change the answer to a wrong password: the refusal names
        // the credentials and not the code.
        QTest::newRow("codes, wrong password, right code")
            << RegionFixture::MFA_EMAIL << "nope"
            << "right" << QStringList{"invalid_credentials"};
    }
    void login() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, otp);
        QFETCH(QStringList, codes);
        // Stays without a value for the rows with an empty otp. For the account with codes that
        // must give the missing-code error, which differs from the error for a wrong code.
        std::optional<QString> code;
        if (otp == QLatin1String("right"))
            code = current_code(region_.otp_secret());
        else if (otp == QLatin1String("wrong"))
            code = wrong_code(region_.otp_secret());
        K8sTokenManager manager({.host_url = region_.host_url(),
                                 .email = email,
                                 .password = password,
                                 .one_time_password = code});
        // One body serves both outcomes. Rows that expect success must get through the try block,
        // and rows that expect a refusal must land in the catch; each branch first checks that it
        // is the right one for the row.
        try {
            const K8sToken token = manager.login_with_credentials();
            QVERIFY2(codes.isEmpty(), "the login should have been refused");
            QVERIFY(!token.refresh_token.isEmpty());
            QVERIFY(!token.access_token.isEmpty());
            // The manager must keep the refresh token it has just received, so that it can go on
            // without the password.
            QCOMPARE(manager.refresh_token(), token.refresh_token);
            // The comparison binds tighter than the conditional, so the expected name is "ana"
            // when the part before the @ is "ana" and "bo" otherwise.
            QCOMPARE(token.username, email.section(QLatin1Char('@'), 0, 0) == "ana" ? "ana" : "bo");
            QVERIFY(token.expires_at > QDateTime::currentDateTimeUtc());
            // The refresh grant gives access with the new login alone.
            K8sTokenManager renewed({.host_url = region_.host_url(),
                                     .email = email,
                                     .refresh_token = token.refresh_token});
            QVERIFY(!renewed.get_access_token().isEmpty());
        } catch (const K8sLoginError& e) {
            QVERIFY2(!codes.isEmpty(), qPrintable(e.text));
            // The whole list is compared, so an extra code fails the row as much as a missing one.
            QCOMPARE(e.codes, codes);
            // The error text may be shown or logged, so it must not repeat the password that was
            // typed.
            QVERIFY(!e.text.contains(password));
        }
    }

    // Checks the same refusal at two levels: the token manager throws K8sAuthError, while the
    // console client turns it into a failed result with a fixed message and does not let the
    // exception out.
    void refused_refresh_token_is_unauthorized() {
        K8sTokenManager manager({.host_url = region_.host_url(),
                                 .email = RegionFixture::PLAIN_EMAIL,
                                 .refresh_token = QStringLiteral("not-a-token")});
        QVERIFY_THROWS_EXCEPTION(K8sAuthError, manager.get_access_token());
        K8sConsoleClient client(
            region_with(region_.host_url(), RegionFixture::PLAIN_EMAIL, "not-a-token"), 10000);
        auto [result, definition] = client.get_cluster_definition();
        QVERIFY(!result.success());
        QVERIFY(result.is_unauthorized);
        QCOMPARE(result.msgs, QStringList{"unauthorized"});
        QCOMPARE(result.msg,
                 "The Quorvan AI region refused the stored login. Please log in again.");
        // The details carry more technical text than the message, and the stored token must not
        // leak through them.
        QVERIFY(!result.details.contains(QLatin1String("not-a-token")));
    }

    void cluster_definition_and_cookies() {
        auto [result, definition] = ana().get_cluster_definition();
        QVERIFY2(result.success(), qPrintable(result.msg));
        QCOMPARE(definition.name, QStringLiteral("test-cluster"));
        QCOMPARE(definition.region_name, QStringLiteral("Test region"));
        // The client must still hold a refresh token after a call, or it could not renew its
        // access later.
        QVERIFY(!ana().k8s_token_manager()->refresh_token().isEmpty());
        const auto cookies = ana().get_console_browser_session_cookies();
        QVERIFY(cookies);
        // Comparing the full key list also fails if a second cookie appears.
        QCOMPARE(cookies->keys(), QStringList{"qvn_console_session"});
        QVERIFY(!cookies->value("qvn_console_session").toString().isEmpty());
    }

    // Uses an account of its own, because changing the password of the shared one would break the
    // later tests that log in with it.
    void change_password() {
        const QString email = QStringLiteral("cy@example.org");
        QTemporaryDir dir;
        QFile pw(dir.path() + "/pw");
        QVERIFY(pw.open(QIODevice::WriteOnly));
        // The file ends with a line break, yet the logins below use "first pass" without it, so
        // the break must not become part of the password.
        pw.write("first pass\n");
        // Closing flushes the text to disk; the admin command opens the file by name and could
        // otherwise find it empty.
        pw.close();
        // The running region reads the new user from the shared database.
        QCOMPARE(RegionFixture::admin(region_.data_dir(), {"user", "add", "--email", email,
                                                           "--password-file", pw.fileName()}),
                 0);
        K8sConsoleClient client(
            region_with(region_.host_url(), email, log_in(region_.host_url(), email, "first pass")),
            10000);
        // The failed try must leave the password as it was, since the next change still gives
        // "first pass" as the current one.
        OPResult wrong = client.change_password("not it", "second pass");
        QVERIFY(!wrong.success());
        QCOMPARE(wrong.msgs, QStringList{"wrong_password"});
        QVERIFY2(client.change_password("first pass", "second pass").success(), "change");
        // Both sides of the change are tested: the old password must be refused from now on, and
        // the new one must work.
        QVERIFY_THROWS_EXCEPTION(K8sLoginError, log_in(region_.host_url(), email, "first pass"));
        QVERIFY(!log_in(region_.host_url(), email, "second pass").isEmpty());
    }

    void reset_password() {
        const QString email = QStringLiteral("di@example.org");
        QTemporaryDir dir;
        QFile pw(dir.path() + "/pw");
        QVERIFY(pw.open(QIODevice::WriteOnly));
        pw.write("forgotten\n");
        pw.close();
        QCOMPARE(RegionFixture::admin(region_.data_dir(), {"user", "add", "--email", email,
                                                           "--password-file", pw.fileName()}),
                 0);
        // The empty refresh token is on purpose: someone who has forgotten the password has no
        // login, so the reset calls must work without one.
        K8sConsoleClient open_client(region_with(region_.host_url(), email, {}), 10000);
        QVERIFY(open_client.reset_password(email).success());
        // An unknown address answers the same, so accounts cannot be discovered.
        QVERIFY(open_client.reset_password("nobody@example.org").success());
        // Read once with no waiting, so the region has to have written the mail by the time
        // reset_password returns.
        QFile mail(region_.data_dir() + "/mail.log");
        QVERIFY(mail.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(mail.readAll());
        QVERIFY(!text.contains("nobody@example.org"));
        // The address is escaped because its dots would otherwise match any character. The dot
        // option lets the gap between the To line and the code span several lines, and the lazy
        // .*? stops at the first eight-digit code after that address.
        const auto match = QRegularExpression("To: " + QRegularExpression::escape(email) +
                                                  "\\n.*?Your code is (\\d{8})",
                                              QRegularExpression::DotMatchesEverythingOption)
                               .match(text);
        QVERIFY(match.hasMatch());
        const QString code = match.captured(1);
        // The region's error output arrives from another process with some delay, so this check is
        // repeated until the code shows up or the time runs out.
        QTRY_VERIFY(region_.standard_error().contains(code.toLatin1()));

        // A wrong code must not use up the right one, which is still needed below.
        OPResult wrong = open_client.reset_password(email, QStringLiteral("00000000"), "new pass");
        QVERIFY(!wrong.success());
        QCOMPARE(wrong.msgs, QStringList{"reset_code_incorrect"});
        // The right code without a new password is refused too, and it must stay unspent: the next
        // line succeeds with the same code.
        QVERIFY(!open_client.reset_password(email, code, std::nullopt).success());
        QVERIFY(open_client.reset_password(email, code, QStringLiteral("new pass")).success());
        QVERIFY(!log_in(region_.host_url(), email, "new pass").isEmpty());
        // A code works once.
        QVERIFY(!open_client.reset_password(email, code, QStringLiteral("third")).success());
    }

    void saved_connections() {
        // The value under secret_key is part of the data on purpose: the full map is compared
        // after reading, so the owner must get it back unchanged.
        const QVariantMap conf{{"conn_type", "S3"}, {"bucket", "sales"}, {"secret_key", "k3y"}};
        auto [created, uuid] = ana().create_connection(
            {.name = "Sales bucket", .kind = "data", .conn_conf = conf, .tree_path = "team"});
        QVERIFY2(created.success(), qPrintable(created.msg));
        QVERIFY(!uuid.isEmpty());

        auto [read, record] = ana().get_connection(uuid);
        QVERIFY(read.success());
        QCOMPARE(record.value("name").toString(), QStringLiteral("Sales bucket"));
        QCOMPARE(record.value("conn_conf").toMap(), conf);
        QCOMPARE(record.value("tree_path").toString(), QStringLiteral("team"));

        // No kind is given in this update, yet the listing by "data" below must still find the
        // record, so the update has to keep the kind.
        QVERIFY(ana()
                    .update_connection(uuid, {.name = "Sales",
                                              .conn_conf = QVariantMap{{"bucket", "sales2"}},
                                              .tree_path = "team/s3",
                                              .can_write = false})
                    .success());
        auto [listed, list] = ana().list_connections("data");
        QVERIFY(listed.success());
        // Holds as long as no earlier test leaves a data connection behind; this test deletes its
        // own at the end for the same reason.
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].value("name").toString(), QStringLiteral("Sales"));
        QCOMPARE(list[0].value("conn_conf").toMap().value("bucket").toString(),
                 QStringLiteral("sales2"));
        QCOMPARE(list[0].value("can_write").toBool(), false);

        QVERIFY(ana().delete_connection(uuid).success());
        auto [gone, nothing] = ana().get_connection(uuid);
        QVERIFY(!gone.success());
        // A record that is gone is reported without an error code; the HTTP status at the start of
        // the details is what tells it apart.
        QCOMPARE(gone.msgs, QStringList());
        QVERIFY(gone.details.startsWith("HTTP status 404"));
        QVERIFY(ana().list_connections().second.isEmpty());
    }

    // Follows one model through its whole life, where each step needs the result of an earlier
    // one: the id from creation, the version, the upload token, the uploaded files and then
    // publishing. The steps cannot be reordered freely.
    void model_create_version_token_upload_publish_config() {
        auto [prefixes_result, prefixes] = ana().get_model_prefixes(true);
        QVERIFY(prefixes_result.success());
        QCOMPARE(prefixes.size(), 1); // "shared" has no writers
        QCOMPARE(prefixes[0].key, QStringLiteral("team"));
        // With false the listing also includes prefixes the user cannot write to, here "team" and
        // "shared".
        QCOMPARE(ana().get_model_prefixes(false).second.size(), 2);

        auto [created, model_id] = ana().create_model("forecast", "team");
        QVERIFY2(created.success(), qPrintable(created.msg));
        // The refusal matches the listing above: a prefix left out of the writable ones must also
        // refuse a new model.
        auto [refused, none] = ana().create_model("forecast2", "shared");
        QVERIFY(!refused.success());

        auto [deps_result, deployments] = ana().get_model_deployments();
        QVERIFY(deps_result.success());
        QCOMPARE(deployments.size(), 1);
        auto [v_result, version] = ana().create_model_meta_version(model_id, deployments[0].key);
        QVERIFY2(v_result.success(), qPrintable(v_result.msg));
        QCOMPARE(version.version, 1);
        QCOMPARE(version.version_tag, QStringLiteral("v1"));
        QCOMPARE(version.model_deployment->key, QStringLiteral("dep-1"));

        // The second argument asks for a token that may upload; with false, further down, the
        // token is good for use only. The token is optional, so it is checked before it is
        // dereferenced.
        auto [t_result, upload_token] = ana().get_model_token(model_id, true);
        QVERIFY(t_result.success() && upload_token);
        QTemporaryDir model_dir;
        QFile conf(model_dir.path() + "/model.json");
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(R"({"model_name": "forecast", "algo": "linear"})");
        conf.close();
        // The weights go into a subfolder so that the upload is shown to keep the folder layout,
        // not just the files at the top.
        QDir().mkpath(model_dir.path() + "/data");
        QFile weights(model_dir.path() + "/data/weights.bin");
        QVERIFY(weights.open(QIODevice::WriteOnly));
        weights.write(QByteArray(1000, '\x01'));
        // Both files must be closed before the upload, or buffered bytes might be missing from
        // what is read back from disk.
        weights.close();

        ModelHostClient host(10000);
        ModelUploaderFilesOptions upload{.host_url = region_.host_url(),
                                         .deployment_key = "dep-1",
                                         .token = *upload_token,
                                         .prefix = "team/models",
                                         .model_id = model_id,
                                         .model_name = "forecast",
                                         .version = "v1",
                                         .model_dir = model_dir.path()};
        auto [up_result, model_url] = host.model_uploader_files(upload);
        QVERIFY2(up_result.success(), qPrintable(up_result.msg + up_result.details));
        // The address is built from the prefix, name and version in the options, giving
        // team/models/forecast/v1.
        QVERIFY(model_url->endsWith("/modelhost/team/models/forecast/v1/predict?get_meta=true"));
        // On disk the region files the model under its numeric id, not under its name as in the
        // address.
        QVERIFY(QFile::exists(region_.data_dir() +
                              QStringLiteral("/models/%1/v1/data/weights.bin").arg(model_id)));

        // A usage token cannot upload.
        auto [u_result, usage_token] = ana().get_model_token(model_id, false);
        QVERIFY(u_result.success() && usage_token);
        // Only the token changes and the rest of the options stay as they were for the upload that
        // worked, so the refusal can come only from the kind of token.
        upload.token = *usage_token;
        auto [up_refused, no_url] = host.model_uploader_files(upload);
        QVERIFY(!up_refused.success());
        QVERIFY(up_refused.is_unauthorized);

        auto [before, meta_before] = ana().get_model_by_id(model_id);
        QVERIFY(before.success());
        // Uploading files does not put a version into production; that takes the publish call on
        // the next line.
        QVERIFY(!meta_before.production_version);
        QVERIFY(ana().publish_model_meta_version(version.id).success());
        auto [after, meta] = ana().get_model_by_id(model_id);
        QVERIFY(after.success());
        QCOMPARE(meta.name, QStringLiteral("forecast"));
        QCOMPARE(meta.model_prefix.prefix, QStringLiteral("team/models"));
        QVERIFY(meta.production_version);
        QCOMPARE(meta.production_version->id, version.id);

        // Asks for the production version without naming v1, so this works only after the publish
        // step above.
        const ModelConfigResult config = host.get_model_config(
            region_.host_url(), {.token = *usage_token,
                                 .prefix = "team/models",
                                 .model_name = "forecast",
                                 .version_info = ModelVersionInfo::create_production()});
        QVERIFY2(config.op_result.success(), qPrintable(config.op_result.msg));
        QVERIFY(config.model_conf);
        QCOMPARE(config.model_conf->model_name, QStringLiteral("forecast"));
        // The key "algo" has no field of its own in the config and must be kept in extra, while
        // model_name is read into its own field.
        QCOMPARE(config.model_conf->extra.value("algo").toString(), QStringLiteral("linear"));
        QCOMPARE(config.model_api_header_meta->model_deployment_key, QStringLiteral("dep-1"));
        // The header gives the id as text, so it is turned into a number before comparing.
        QCOMPARE(config.model_api_header_meta->model_id.toLongLong(), model_id);

        // The token names its model: the seeded model's config is out of its reach.
        const ModelConfigResult other = host.get_model_config(
            region_.host_url(),
            {.token = *usage_token, .prefix = "team/models", .model_name = "churn"});
        QVERIFY(!other.op_result.success());
        QVERIFY(other.op_result.is_unauthorized);
    }

    void catalogues() {
        auto [apps_prefix_result, app_prefixes] = ana().get_app_prefixes(true);
        QVERIFY(apps_prefix_result.success());
        QCOMPARE(app_prefixes.size(), 1);
        auto [apps_result, apps] = ana().get_apps(app_prefixes[0].key);
        QVERIFY(apps_result.success());
        QCOMPARE(apps.size(), 1);
        QCOMPARE(apps[0].name, QStringLiteral("dashboard"));
        QCOMPARE(apps[0].versions.size(), 2);
        auto [models_result, models] = ana().get_models("team");
        QVERIFY(models_result.success());
        // The number of models is not fixed here, because the model test has already added
        // "forecast" to the same prefix. The check needs "churn" to stay first.
        QVERIFY(!models.isEmpty());
        QCOMPARE(models[0].name, QStringLiteral("churn"));
        auto [exp_result, experiments] = ana().get_experiment_services();
        QVERIFY(exp_result.success());
        QCOMPARE(experiments.size(), 1);
        QCOMPARE(experiments[0].key, QStringLiteral("exp-main"));
        // The experiment address must lie on the region's own host, including the port this run
        // was given.
        QVERIFY(experiments[0].url.startsWith(region_.host_url() + "/experiments/"));
        auto [run_result, run] = K8sConsoleClientProbe::log_experiment_run(
            ana(), "exp-main",
            {{"experiment_name", "churn"}, {"params", QVariantMap{{"alpha", 0.5}}}});
        QVERIFY2(run_result.success(), qPrintable(run_result.msg));
        // The ids are given out by the region, so the test asks only that they are positive and
        // not for exact values.
        QVERIFY(run.run_id > 0 && run.experiment_id > 0);
        auto [templates_result, templates] = ana().list_instance_templates();
        QVERIFY(templates_result.success());
        QCOMPARE(templates.size(), 1);
        QCOMPARE(templates[0]->instance_template_id, QStringLiteral("local/quorvan-standard:1.0"));
        auto [types_result, types] = ana().list_instance_types();
        QVERIFY(types_result.success());
        QCOMPARE(types.size(), 2);
        QVERIFY(types[0]->default_);
        QCOMPARE(types[1]->memory_gb, 32.0);
    }

    // A destination is the user's own name, a slash and one folder name. The refused rows try to
    // leave that folder, or to reach another user's.
    void workflow_deploy_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("own folder") << "ana/nightly" << true;
        QTest::newRow("dot-dot") << "ana/../nightly" << false;
        // Here the dots are the last part: "ana/.." would resolve to the folder above ana's, which
        // holds the folders of the other users too.
        QTest::newRow("dot-dot key") << "ana/.." << false;
        QTest::newRow("absolute") << "/etc/nightly" << false;
        QTest::newRow("empty part") << "ana//nightly" << false;
        QTest::newRow("another user") << "bo/nightly" << false;
    }
    void workflow_deploy() {
        QFETCH(QString, destination);
        QFETCH(bool, accepted);
        QTemporaryDir folder;
        QFile flow(folder.path() + "/workflow.json");
        QVERIFY(flow.open(QIODevice::WriteOnly));
        flow.write(R"({"description": "Nightly load"})");
        flow.close();
        const OPResult result =
            ana().deploy_workflow("wf-main", destination, zip_folder(folder.path()));
        QCOMPARE(result.success(), accepted);
        if (!accepted) {
            QCOMPARE(result.msgs, QStringList{"bad_destination"});
            // Refused rows stop here, since nothing was stored for the checks below to look at.
            return;
        }
        // The path is the service key followed by the destination: "wf-main" and "ana/nightly"
        // give wf-main/ana/nightly.
        QVERIFY(QFile::exists(region_.data_dir() + "/workflows/wf-main/ana/nightly/workflow.json"));
        auto [dags_result, dags] = ana().get_dags("wf-main");
        QVERIFY(dags_result.success());
        QCOMPARE(dags.size(), 1);
        // The id is the last part of the destination, without the user name, and the description
        // comes from the deployed workflow.json.
        QCOMPARE(dags[0].dag_id, QStringLiteral("nightly"));
        QCOMPARE(dags[0].description, QStringLiteral("Nightly load"));
    }

    void ai_generation_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("code"); // empty: not understood
        QTest::newRow("filter, pandas") << "rows where age > 30"
                                        << "python"
                                        << "df = df[df[\"age\"] > 30]";
        QTest::newRow("sort, SQL") << "sort by age descending"
                                   << "sql"
                                   << "SELECT * FROM \"people\" ORDER BY \"age\" DESC";
        // The request has a known form, but "height" is not among the columns sent with it, so the
        // assistant must refuse and not invent a column.
        QTest::newRow("unknown column") << "sort by height"
                                        << "python"
                                        << "";
        QTest::newRow("not a pattern") << "write me a poem about data"
                                       << "python"
                                       << "";
    }
    void ai_generation() {
        QFETCH(QString, query);
        QFETCH(QString, language);
        QFETCH(QString, code);
        auto [assistants_result, assistants] = ana().get_ai_assistants();
        QVERIFY(assistants_result.success());
        QCOMPARE(assistants.size(), 1);
        QCOMPARE(ana().get_ai_assistant_models("qa").second, QStringList{"pattern-1"});
        // The same table name and columns go with each row. The SQL row shows the table name in
        // its result, while the pandas row works on df.
        auto [result, generated] = ana().generate_code(
            {.assistant_key = "qa",
             .model = "pattern-1",
             .query = query,
             .language = language,
             .sql_table_name = "people",
             .columns = QVariantList{QVariantMap{{"name", "age"}, {"dtype", "int64"}},
                                     QVariantMap{{"name", "name"}, {"dtype", "object"}}}});
        if (code.isEmpty()) {
            QVERIFY(!result.success());
            QCOMPARE(result.msg,
                     QStringLiteral("The assistant could not turn this request into code"));
            // Status 422 marks a request that arrived but could not be turned into code, which
            // keeps it apart from a failed connection or login.
            QVERIFY(result.details.startsWith("HTTP status 422"));
            return;
        }
        QVERIFY2(result.success(), qPrintable(result.msg));
        QCOMPARE(generated.code, code);
    }

    // An access token the region stops taking (here: a new signing key after a restart) is
    // renewed once through the refresh token; the call then succeeds.
    void refused_access_token_is_renewed_once() {
        // Makes sure the client holds an access token signed with the old key. Without it the
        // later call would simply fetch a new one, and the renewal after a refusal would not be
        // tested.
        QVERIFY(ana().get_cluster_definition().first.success());
        // The client keeps the address it was built with, so the region has to come back on the
        // same port.
        const int port = region_.port();
        region_.stop();
        // The key is removed while the region is stopped, so that the restart cannot go on with
        // the old one. The check also fails if the file was not there.
        QVERIFY(QFile::remove(region_.data_dir() + "/secret.key"));
        QVERIFY(region_.start(port));
        auto [result, definition] = ana().get_cluster_definition();
        QVERIFY2(result.success(), qPrintable(result.msg));
        QCOMPARE(definition.name, QStringLiteral("test-cluster"));
    }

    // A manager made from a login this process renewed takes up the access token the renewal
    // gave, whether it holds the spent token or the one that replaced it: renewing again would
    // spend the login once more for every new client.
    void a_renewal_made_here_is_taken_up_data() {
        QTest::addColumn<bool>("from_spent");
        QTest::newRow("from the spent token") << true;
        QTest::newRow("from the token it gave") << false;
    }
    void a_renewal_made_here_is_taken_up() {
        QFETCH(bool, from_spent);
        const QString first =
            log_in(region_.host_url(), RegionFixture::PLAIN_EMAIL, RegionFixture::PASSWORD);
        K8sTokenManager renewing({.host_url = region_.host_url(),
                                  .email = RegionFixture::PLAIN_EMAIL,
                                  .refresh_token = first});
        // This first request spends the token from the login and replaces it, so refresh_token
        // must be read afterwards to get the new one.
        const QString access = renewing.get_access_token();
        const QString newest = renewing.refresh_token();
        QVERIFY(newest != first);
        K8sTokenManager later({.host_url = region_.host_url(),
                               .email = RegionFixture::PLAIN_EMAIL,
                               .refresh_token = from_spent ? first : newest});
        // An equal access token shows that no second renewal took place, as that would have given
        // another one. In the first row, later starts with the spent token and must still end up
        // holding the newest.
        QCOMPARE(later.get_access_token(), access);
        QCOMPARE(later.refresh_token(), newest);
    }

    // Each call with the region stopped: a failed result naming the region, listings empty.
    void region_stopped_data() {
        QTest::addColumn<std::function<OPResult(K8sConsoleClient&)>>("call");
        QTest::addColumn<bool>("returns_list");
        using Call = std::function<OPResult(K8sConsoleClient&)>;
        QTest::newRow("cluster") << Call([](K8sConsoleClient& c) {
            return c.get_cluster_definition().first;
        }) << false;
        QTest::newRow("workers") << Call([](K8sConsoleClient& c) {
            // The result is passed on only if the list is empty. Otherwise a default OPResult
            // takes its place, which lacks the expected message, so region_stopped fails.
            auto [r, l] = c.list_workers();
            return l.isEmpty() ? r : OPResult();
        }) << true;
        QTest::newRow("connections") << Call([](K8sConsoleClient& c) {
            auto [r, l] = c.list_connections();
            return l.isEmpty() ? r : OPResult();
        }) << true;
        QTest::newRow("model prefixes") << Call([](K8sConsoleClient& c) {
            auto [r, l] = c.get_model_prefixes(false);
            return l.isEmpty() ? r : OPResult();
        }) << true;
        QTest::newRow("workflow services") << Call([](K8sConsoleClient& c) {
            auto [r, l] = c.get_workflow_services();
            return l.isEmpty() ? r : OPResult();
        }) << true;
        QTest::newRow("model token") << Call([](K8sConsoleClient& c) {
            auto [r, t] = c.get_model_token(1);
            // Works like the listings: a token that turns up although the region is down swaps the
            // failure for a default result and fails the row.
            return t ? OPResult() : r;
        }) << false;
        QTest::newRow("change password")
            << Call([](K8sConsoleClient& c) { return c.change_password("a", "b"); }) << false;
        QTest::newRow("reset password")
            << Call([](K8sConsoleClient& c) { return c.reset_password("a@b.c"); }) << false;
        QTest::newRow("launch") << Call([](K8sConsoleClient& c) {
            return c.launch_worker({.instance_type = "small", .instance_template_id = "x"}).first;
        }) << false;
        QTest::newRow("ai") << Call([](K8sConsoleClient& c) {
            return c.generate_code({.query = "sort by a"}).first;
        }) << false;
    }
    // Uses a local port with no listener instead of stopping the shared region, so the rows do not
    // depend on its state.
    void region_stopped() {
        QFETCH(std::function<OPResult(K8sConsoleClient&)>, call);
        QTcpServer closed;
        // Port 0 lets the system pick a free port.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        // The port must be read before close, because serverPort gives 0 once the server no longer
        // listens.
        const QString host = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        // The token is made up, which does no harm here: the connection fails before anyone can
        // check it.
        K8sConsoleClient client(region_with(host, RegionFixture::PLAIN_EMAIL, "some-token"), 5000);
        const OPResult result = call(client);
        QVERIFY(result.error());
        // The message has to contain the full address, so that a user with several regions can see
        // which one is down.
        QCOMPARE(result.msg, "Could not reach the Quorvan AI region at " + host);
        QCOMPARE(result.msgs, QStringList{"region_unreachable"});
        QVERIFY(!result.details.isEmpty());
        // The cookie call has no result object to carry an error, so its failure shows as an empty
        // optional.
        QVERIFY(!client.get_console_browser_session_cookies());
    }

    // Runs after the last test even if some have failed, so the region's process does not outlive
    // the run.
    void cleanupTestCase() { region_.stop(); }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// code has to be included after it.
QVN_TEST_CORE_MAIN(TestRegionClient)
#include "test_region_client.moc"
