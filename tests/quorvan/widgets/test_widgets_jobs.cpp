// SPDX-License-Identifier: GPL-3.0-or-later
// The model selection record and the two region lookups, run against a real quorvan-region of
// the test's own, reached through a pass-through that notes each request: answers, refusals, a
// stale login, a stopped region and a closed port, answers broken on the way, and what the jobs
// keep once their ends are handled.
#include "support/closed_port.h"
#include "support/model_catalogue_fixture.h"
#include "support/qvn_test_gui.h"
#include "support/region_fixture.h"

#include "foundation/job_manager.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "widgets/common_widgets_jobs.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace quorvancore;
using quorvan::GetModelConfigThread;
using quorvan::GetWorkflowServicesThread;
using quorvan::ModelSelectionState;
using qvn_test::ModelCatalogueFixture;
using qvn_test::RegionFixture;

namespace {

// One request as the region would see it. The request fields are filled on arrival by note(); the
// answer is added later by serve(), found again through the index kept in the exchange, and stays
// an empty object if none came or it was not a JSON object.
struct SeenRequest {
    QString method;
    QString path;
    // The header's whole value, scheme included, so it is compared with "Bearer " plus the token.
    QByteArray authorization;
    QJsonObject body;
    QJsonObject answer; // what the region answered, before any breaking
};

// Sits between the jobs and the region on a loopback port of its own: notes every request and
// hands the region's answer back, or, for a path it was told, an answer broken on the way (as
// a faulty gateway would deliver it), since the region itself never sends one.
class RecordingProxy : public QObject {
public:
    explicit RecordingProxy(quint16 upstream_port) : upstream_port_(upstream_port) {
        // Port 0 lets the system pick a free port, so host_url() has to ask the server which one
        // it got.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // Several connections may be waiting behind one signal, so the queue is emptied each
            // time.
            while (QTcpSocket* client = server_.nextPendingConnection())
                serve(client);
        });
    }

    QString host_url() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
    }
    // The body `path`'s answers are replaced with (status 200); an empty map passes all.
    void break_answers(QHash<QString, QByteArray> replaced) { replaced_ = std::move(replaced); }
    // Forgets the noted requests only; replacements set with break_answers stay until they are set
    // again.
    void clear() { seen_.clear(); }
    // A reference to the live list, which grows as requests come in. Copy it to hold on to one
    // moment's state.
    const QList<SeenRequest>& requests() const { return seen_; }
    // Method and path in order of arrival, such as "GET /a/b", the form in which the tests write
    // their expected sequences.
    QStringList paths() const {
        QStringList out;
        for (const SeenRequest& r : seen_)
            out << r.method + QLatin1Char(' ') + r.path;
        return out;
    }

private:
    // State of one client connection. It is held by a shared pointer because the handlers of the
    // client socket and the upstream socket both need it, and either may run last.
    struct Exchange {
        QByteArray request;
        QByteArray answer;
        QString path;
        // Position in seen_; -1 until note() has recorded the request.
        qsizetype index = -1;
        // Set once the request is passed on, so that further bytes from the client cannot open a
        // second upstream connection.
        bool sent = false;
    };

    // Head and body lengths of one HTTP message in `bytes`, or -1 while it is incomplete.
    static qsizetype complete_length(const QByteArray& bytes) {
        // The blank line ends the head. With a head of 40 bytes and Content-Length 10 the full
        // message is 40 + 4 + 10 = 54 bytes; at 50 received bytes the result is still -1, and
        // anything beyond 54 is left out of the length.
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return -1;
        // A message without a Content-Length header counts as having no body, which is how a plain
        // GET is seen as complete.
        qsizetype length = 0;
        // Splitting at the newline leaves a carriage return at the end of each line; trimmed()
        // removes it before the number is read. The 15 skipped characters are the header's name
        // and colon, matched in lower case because header names ignore case.
        for (const QByteArray& line : bytes.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        return bytes.size() >= end + 4 + length ? end + 4 + length : -1;
    }
    // The message with its Connection header set to close, so each exchange has its own socket.
    static QByteArray closing(const QByteArray& message) {
        const qsizetype end = message.indexOf("\r\n\r\n");
        QList<QByteArray> lines = message.left(end).split('\n');
        // Drops an existing Connection header first, so the one added below cannot contradict it.
        lines.removeIf([](const QByteArray& l) { return l.toLower().startsWith("connection:"); });
        // Takes off the carriage returns that the split left behind; the join puts them back, and
        // without this step they would be doubled.
        for (QByteArray& l : lines)
            if (l.endsWith('\r'))
                l.chop(1);
        // The body is copied unchanged, so its Content-Length header still holds.
        return lines.join("\r\n") + "\r\nConnection: close\r\n\r\n" + message.mid(end + 4);
    }

    void serve(QTcpSocket* client) {
        // Captured by value in the handlers below, so the exchange lives as long as one of them
        // does.
        auto exchange = std::make_shared<Exchange>();
        // The client socket ends its own life on disconnect and takes the upstream socket, its
        // child, with it.
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client, exchange] {
            // A request may arrive in pieces: the bytes are collected here, and nothing is
            // forwarded until the length says the message is whole.
            exchange->request += client->readAll();
            const qsizetype length = complete_length(exchange->request);
            if (length < 0 || exchange->sent)
                return;
            exchange->sent = true;
            // Noting comes before forwarding, so the order in seen_ is the order of arrival, and
            // the index is set before an answer can need it.
            note(exchange->request.left(length), exchange.get());
            auto* upstream = new QTcpSocket(client);
            // Written only once the connection stands. The length is captured by value, so exactly
            // the noted message is sent.
            connect(upstream, &QTcpSocket::connected, upstream, [upstream, exchange, length] {
                upstream->write(closing(exchange->request.left(length)));
            });
            // Runs both when answer bytes arrive and when the upstream closes. While the answer is
            // incomplete and the connection is open it waits; once the upstream has closed, it
            // hands on whatever has come.
            const auto answer = [this, client, upstream, exchange] {
                exchange->answer += upstream->readAll();
                const qsizetype done = complete_length(exchange->answer);
                if (done < 0 && upstream->state() == QAbstractSocket::ConnectedState)
                    return;
                QByteArray reply =
                    closing(exchange->answer.left(done < 0 ? exchange->answer.size() : done));
                // Stores the region's true answer before any replacement, so tests can still read
                // the issued tokens here. The bounds check covers a clear() that has emptied the
                // list since the request was noted.
                if (exchange->index >= 0 && exchange->index < seen_.size())
                    seen_[exchange->index].answer =
                        QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object();
                // Looked up by the noted path, which has no query string, so a replacement applies
                // whatever the query was.
                const auto broken = replaced_.constFind(exchange->path);
                // The replacement is a well-formed HTTP answer with status 200 and a matching
                // length; only its body is bad. The client therefore fails in reading the content
                // and not in the transfer.
                if (broken != replaced_.constEnd())
                    reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            "Content-Length: " +
                            QByteArray::number(broken->size()) + "\r\nConnection: close\r\n\r\n" +
                            *broken;
                // Cuts the upstream's signals, so its closing cannot run this handler again and
                // write a second reply.
                upstream->disconnect();
                client->write(reply);
                // Closes only after the pending reply has been written; the disconnect then
                // triggers the clean-up set up at the top of serve().
                client->disconnectFromHost();
            };
            // Both signals are needed: the first for an answer that is complete by its length, the
            // second for one that ends with the connection.
            connect(upstream, &QTcpSocket::readyRead, this, answer);
            connect(upstream, &QTcpSocket::disconnected, this, answer);
            upstream->connectToHost(QHostAddress::LocalHost, upstream_port_);
        });
    }

    void note(const QByteArray& request, Exchange* exchange) {
        const qsizetype end = request.indexOf("\r\n\r\n");
        const QList<QByteArray> lines = request.left(end).split('\n');
        // value() gives an empty item where [] would go out of range, so a malformed request line
        // yields empty fields and no crash.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        SeenRequest seen;
        seen.method = QString::fromLatin1(first.value(0));
        // Cuts the query off: "/a/b?x=1" is noted as "/a/b".
        seen.path = QString::fromLatin1(first.value(1)).section(QLatin1Char('?'), 0, 0);
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("authorization:"))
                seen.authorization = line.mid(14).trimmed();
        // A missing body, or one that is not a JSON object, becomes an empty object.
        seen.body = QJsonDocument::fromJson(request.mid(end + 4)).object();
        exchange->path = seen.path;
        // Taken before the append, so it is the position the new entry is about to get.
        exchange->index = seen_.size();
        seen_ << seen;
    }

    QTcpServer server_;
    quint16 upstream_port_;
    QList<SeenRequest> seen_;
    QHash<QString, QByteArray> replaced_;
};

K8sRegionPtr region_at(const QString& host_url, const QString& refresh_token) {
    // The region is given a refresh token and no access token, which is why the expected request
    // sequences start with the login call.
    auto config = std::make_shared<K8sConfig>(K8sConfigInit{.host_url = host_url,
                                                            .email = RegionFixture::PLAIN_EMAIL,
                                                            .refresh_token = refresh_token,
                                                            .username = "ana"});
    return std::make_shared<K8sRegion>(config);
}

ModelMeta churn_model() {
    // A model made up locally, for tests that need no answer about it. The prefix's path and key
    // differ on purpose, so a URL built from the key would be noticed.
    ModelMeta meta;
    meta.model_id = 7;
    meta.name = QStringLiteral("churn");
    meta.model_prefix = ModelPrefix{QStringLiteral("team/sales"), QStringLiteral("pfx-1")};
    return meta;
}

// Runs a job to its end on its own thread while this thread keeps serving events.
bool run(QThread& job) {
    // The spy exists before the start, so even a job that ends at once is not missed.
    QSignalSpy finished(&job, &QThread::finished);
    job.start();
    // Waits in an event loop. The proxy lives on this thread, so a blocking QThread::wait() would
    // keep it from answering the very job being waited for. False means the job had not ended
    // after 20 seconds.
    return finished.wait(20000);
}

// The region's workflow services for these tests: two, one of them with a capital in its key.
qvn_test::RegionFixtureOptions catalogue_options() {
    qvn_test::RegionFixtureOptions o = ModelCatalogueFixture::options();
    // Listed here with "wf-main" first, but expected back with "wf-Night" first: an upper-case N
    // sorts before a lower-case m. The differing order shows that the answer is sorted and does
    // not just repeat the settings.
    o.extra_settings.insert("workflow_services",
                            QJsonArray{QJsonObject{{"key", "wf-main"}, {"name", "Main Airflow"}},
                                       QJsonObject{{"key", "wf-Night"}, {"name", "Nightly"}}});
    return o;
}

} // namespace

// Needed for the version column of the data tables, where an empty optional stands for "no version
// given".
Q_DECLARE_METATYPE(std::optional<ModelVersionInfo>)

class TestWidgetsJobs : public QObject {
    Q_OBJECT

    RegionFixture region_{catalogue_options()};
    // Has an empty service list, so "no services" can be told apart from a failed lookup.
    RegionFixture bare_region_{{.extra_settings = {{"workflow_services", QJsonArray()}}}};
    // Started and stopped again in initTestCase, which leaves it with a host URL that nothing
    // serves.
    RegionFixture stopped_region_;
    // Created last in initTestCase, because it needs the port of the running region.
    std::unique_ptr<RecordingProxy> proxy_;
    QString refresh_token_;
    // Filled once from two prefixes, so the names must differ between them: a second model of the
    // same name would replace the first.
    QHash<QString, ModelMeta> models_; // by name
    // The parent given to the jobs, whose constructor refuses a null one, as
    // only_kubernetes_regions checks.
    QObject owner_;

    // A model of the catalogue, or one the region does not know.
    ModelMeta model(const QString& name) const {
        if (models_.contains(name))
            return models_.value(name);
        // An id the region does not have, which makes it refuse the token request. The refusal is
        // the region's own and needs no broken answer.
        ModelMeta ghost;
        ghost.model_id = 9999;
        ghost.name = name;
        ghost.model_prefix = ModelPrefix{QStringLiteral("finance"), QStringLiteral("fin")};
        return ghost;
    }
    QString token_path(const QString& name) const {
        // Written the way RecordingProxy::paths() writes it, so the two can be compared directly.
        return QStringLiteral("POST /api/v1/models/%1/token").arg(model(name).model_id);
    }
    K8sRegionPtr through_proxy(const QString& refresh_token = {}) const {
        // Builds a new region object on each call, so jobs share no login state through it. An
        // empty argument selects the login made in initTestCase.
        return region_at(proxy_->host_url(),
                         refresh_token.isEmpty() ? refresh_token_ : refresh_token);
    }

private slots:
    // The order matters: the regions must run before the login, the login comes before seeding and
    // listing, and the proxy is last. All of this preparation talks to the region directly, so
    // none of it shows up among the noted requests.
    void initTestCase() {
        QVERIFY(region_.start());
        QVERIFY(bare_region_.start());
        QVERIFY(stopped_region_.start());
        stopped_region_.stop();
        const K8sRegionPtr login = qvn_test::logged_in_region(region_);
        refresh_token_ = login->k8s_config()->refresh_token();
        QVERIFY(!refresh_token_.isEmpty());
        QString why;
        QVERIFY2(ModelCatalogueFixture::seed_versions(region_, login, &why), qPrintable(why));
        K8sConsoleClient console(login);
        // Both prefixes are listed because the tests use models from each, and the ids the region
        // assigned are needed for the token paths.
        for (const QString& prefix_key : {QStringLiteral("risk"), QStringLiteral("fin")}) {
            const auto [listed, models] = console.get_models(prefix_key);
            QVERIFY2(listed.success(), qPrintable(listed.msg));
            for (const ModelMeta& m : models)
                models_.insert(m.name, m);
        }
        // Stops here if a model the tables rely on is absent; model() would otherwise quietly hand
        // out the unknown one in its place.
        QVERIFY(models_.contains("scorer") && models_.contains("Limits") &&
                models_.contains("attrition"));
        // A version with nothing uploaded: the model host knows no configuration for it.
        QVERIFY(console
                    .create_model_meta_version(models_.value("attrition").model_id,
                                               ModelCatalogueFixture::DEPLOYMENT)
                    .first.success());
        proxy_ = std::make_unique<RecordingProxy>(quint16(region_.port()));
    }
    void cleanupTestCase() {
        // The proxy goes first, as it forwards to the region that is stopped next.
        proxy_.reset();
        region_.stop();
        bare_region_.stop();
    }

    void model_urls_data() {
        QTest::addColumn<QString>("model_name");
        QTest::addColumn<std::optional<ModelVersionInfo>>("version");
        QTest::addColumn<QString>("tail");
        // Without a version the URL says "latest"; version 3 becomes "v3", and production is
        // spelled out.
        QTest::newRow("no version: the latest") << "churn" << std::optional<ModelVersionInfo>()
                                                << "/modelhost/team/sales/churn/latest/predict";
        QTest::newRow("numbered") << "churn"
                                  << std::optional<ModelVersionInfo>(
                                         ModelVersionInfo::create_version(3))
                                  << "/modelhost/team/sales/churn/v3/predict";
        QTest::newRow("production")
            << "churn" << std::optional<ModelVersionInfo>(ModelVersionInfo::create_production())
            << "/modelhost/team/sales/churn/production/predict";
        // Only the name is escaped: its slash becomes %2F, while the slash inside the prefix
        // "team/sales" stays a path separator. The space turns into %20 and the question mark into
        // %3F, which would otherwise start a query.
        QTest::newRow("name needing escapes")
            << "churn model/2?" << std::optional<ModelVersionInfo>()
            << "/modelhost/team/sales/churn%20model%2F2%3F/latest/predict";
    }
    void model_urls() {
        QFETCH(QString, model_name);
        QFETCH(std::optional<ModelVersionInfo>, version);
        QFETCH(QString, tail);
        ModelMeta meta = churn_model();
        meta.name = model_name;
        // The state's own prefix differs on purpose: the model's own prefix counts.
        ModelSelectionState state(region_at("http://models.example:8470/", refresh_token_),
                                  ModelPrefix{QStringLiteral("other"), QStringLiteral("pfx-9")},
                                  meta, version);
        QCOMPARE(state.model_url(), "http://models.example:8470" + tail);
        // Asking twice must give the same text: building the URL may not change the state it is
        // built from.
        QCOMPARE(state.model_url(), state.model_url());
    }

    void selection_state() {
        // Made without a model: the prefix alone is a valid selection, but there is nothing yet to
        // build a URL for.
        ModelSelectionState state(region_at("http://h", refresh_token_), ModelPrefix{"p", "k"});
        QCOMPARE(state.token(), QString());
        state.set_token(QStringLiteral("tok"));
        QCOMPARE(state.token(), QStringLiteral("tok"));
        // Setting an empty token clears the earlier one.
        state.set_token(QString());
        QCOMPARE(state.token(), QString());
        QCOMPARE(state.model_prefix->key, QStringLiteral("k"));
        QVERIFY(!state.model_meta);
        // Throws when no model is selected, so callers must check model_meta before asking for the
        // URL.
        QVERIFY_THROWS_EXCEPTION(ValueError, state.model_url());
    }

    void model_config_data() {
        QTest::addColumn<QString>("model_name");
        QTest::addColumn<QString>("refresh_token"); // empty: the test's valid login
        QTest::addColumn<QString>("broken");        // "token" or "config": its answer breaks
        QTest::addColumn<QByteArray>("broken_body");
        QTest::addColumn<std::optional<ModelVersionInfo>>("version");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<bool>("has_token");
        QTest::addColumn<QString>("conf_name"); // "" = no configuration
        // The exact requests in order. This column shows where a job stopped, as a step after a
        // failure would appear as an extra entry.
        QTest::addColumn<QStringList>("paths");
        const QString login = "POST /api/v1/auth/token";
        const QString scorer_config = "GET /modelhost/finance/risk/scorer/latest/config";
        const std::optional<ModelVersionInfo> latest;
        // The %1 is filled in by the test with the proxy's URL, whose port is chosen only at run
        // time.
        const QString unreadable =
            "The Quorvan AI region at %1 sent an answer that could not be read";
        // The full sequence: renew the login, fetch a model token, then ask the model host for the
        // configuration.
        QTest::newRow("found") << "scorer" << QString() << QString() << QByteArray() << latest
                               << true << QString() << true << "scorer"
                               << QStringList{login, token_path("scorer"), scorer_config};
        QTest::newRow("numbered version")
            << "scorer" << QString() << QString() << QByteArray()
            << std::optional<ModelVersionInfo>(ModelVersionInfo::create_version(1)) << true
            << QString() << true << "scorer"
            << QStringList{login, token_path("scorer"),
                           "GET /modelhost/finance/risk/scorer/v1/config"};
        // An uploaded configuration is not a condition for success: the job ends well with a token
        // and header data, and only model_conf() is empty.
        QTest::newRow("host knows no configuration")
            << "attrition" << QString() << QString() << QByteArray() << latest << true << QString()
            << true << ""
            << QStringList{login, token_path("attrition"),
                           "GET /modelhost/finance/attrition/latest/config"};
        // The refusal's own text becomes the job's message, and without a token the model host is
        // not asked.
        QTest::newRow("token refused: no model host call")
            << "ghost" << QString() << QString() << QByteArray() << latest << false
            << "No such model" << false << "" << QStringList{login, token_path("ghost")};
        // A readable answer whose token is null: the job fails with an empty message, so success()
        // and not the text has to decide.
        QTest::newRow("no token issued: the job fails")
            << "scorer" << QString() << "token" << QByteArray(R"({"token": null})") << latest
            << false << QString() << false << "" << QStringList{login, token_path("scorer")};
        // The JSON breaks off in the middle. The message names the host and the token counts as
        // not received.
        QTest::newRow("unreadable token answer")
            << "scorer" << QString() << "token" << QByteArray(R"({"token": )") << latest << false
            << unreadable << false << "" << QStringList{login, token_path("scorer")};
        // The second step fails after the first succeeded, so has_token is true on a failed job:
        // the token is kept for the callbacks.
        QTest::newRow("model host refuses")
            << "Limits" << QString() << QString() << QByteArray() << latest << false
            << "No such model version" << true << ""
            << QStringList{login, token_path("Limits"),
                           "GET /modelhost/finance/risk/Limits/latest/config"};
        // The same cut-off JSON as for the token, but one step later, so here the token has
        // already been obtained.
        QTest::newRow("model host breaks")
            << "scorer" << QString() << "config" << QByteArray(R"({"header_meta": )") << latest
            << false << unreadable << true << ""
            << QStringList{login, token_path("scorer"), scorer_config};
        // The stale token fails at the renewal itself, so the login is the only request. It is
        // also the row for which the result must be marked as unauthorized.
        QTest::newRow("login expired")
            << "scorer"
            << "rt-stale" << QString() << QByteArray() << latest << false
            << "The Quorvan AI region refused the stored login. Please log in again." << false << ""
            << QStringList{login};
    }
    void model_config() {
        QFETCH(QString, model_name);
        QFETCH(QString, refresh_token);
        QFETCH(QString, broken);
        QFETCH(QByteArray, broken_body);
        QFETCH(std::optional<ModelVersionInfo>, version);
        QFETCH(bool, success);
        QFETCH(QString, msg);
        QFETCH(bool, has_token);
        QFETCH(QString, conf_name);
        QFETCH(QStringList, paths);
        const ModelMeta meta = model(model_name);
        QHash<QString, QByteArray> breaks;
        // Replacements are keyed by path alone. The token path is built from the model's id; the
        // configuration path is the row's last expected request with the four characters of "GET "
        // cut off.
        if (broken == "token")
            breaks.insert(QStringLiteral("/api/v1/models/%1/token").arg(meta.model_id),
                          broken_body);
        else if (broken == "config")
            breaks.insert(paths.last().mid(4), broken_body);
        proxy_->break_answers(breaks);
        proxy_->clear();
        qvn_test::LogCapture log;
        // A login of its own: refresh tokens renew once, and the job's first request is the
        // renewal of its login.
        const QString login =
            refresh_token.isEmpty()
                ? qvn_test::logged_in_region(region_)->k8s_config()->refresh_token()
                : refresh_token;
        GetModelConfigThread job(&owner_, through_proxy(login), meta, version);
        QVERIFY(run(job));
        // Reset ahead of the comparisons: a failed one returns from the slot at once and would
        // leave the broken answer in place for later tests.
        proxy_->break_answers({});
        QCOMPARE(job.success(), success);
        QCOMPARE(job.op_result().msg, msg.arg(proxy_->host_url()));
        QCOMPARE(job.token().has_value(), has_token);
        const QList<SeenRequest> seen = proxy_->requests();
        if (has_token) {
            QVERIFY(!job.token()->isEmpty());
            // Entry 0 is the login and entry 1 the token request, so this compares the job's token
            // with the one the region really issued.
            QCOMPARE(*job.token(), seen[1].answer.value("token").toString());
        }
        QCOMPARE(job.model_conf() ? job.model_conf()->model_name : QString(), conf_name);
        QCOMPARE(proxy_->paths(), paths);
        // An empty string if the login was refused, in which case the checks that depend on it are
        // skipped.
        const QString access = seen.value(0).answer.value("access_token").toString();
        if (paths.size() > 1) {
            // The default of true makes a missing field fail as well: the request has to say
            // outright that it does not want upload rights.
            QCOMPARE(seen[1].body.value("upload").toBool(true), false);
            QVERIFY(!access.isEmpty());
            // Ties the first two requests together: the token request must carry the access token
            // that the login has just returned.
            QCOMPARE(seen[1].authorization, "Bearer " + access.toUtf8());
        }
        if (success) {
            // Header data is expected on every success, including the row without a configuration.
            QVERIFY(job.model_api_header_meta());
            QCOMPARE(job.model_api_header_meta()->model_deployment_key, QStringLiteral("dep-1"));
            // The log line shows "?" in place of the name when there is no configuration.
            const QString line = "Model_conf name: " + (conf_name.isEmpty() ? "?" : conf_name);
            QCOMPARE(log.count("DEBUG", line), 1);
        }
        // Neither the model token nor the access token may appear in the log, on failed jobs as
        // well as on successful ones.
        if (has_token)
            QVERIFY(!log.text().contains(*job.token()));
        if (!access.isEmpty())
            QVERIFY(!log.text().contains(access));
        // Only the stale login's row gives a refresh token of its own, so this check applies to
        // that row alone.
        if (!refresh_token.isEmpty())
            QVERIFY(job.op_result().is_unauthorized);
    }

    // Nothing listens: a port held closed, and a region that was stopped.
    void unreachable_region_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("closed port")
            << QStringLiteral("http://127.0.0.1:%1").arg(qvn_test::closed_loopback_port());
        // The URL can be read here because initTestCase has run before the data functions are
        // called.
        QTest::newRow("stopped region") << stopped_region_.host_url();
    }
    void unreachable_region() {
        QFETCH(QString, host);
        // Connects directly and not through the proxy, as the message must name the unreachable
        // host itself.
        GetModelConfigThread config_job(&owner_, region_at(host, refresh_token_), churn_model());
        GetWorkflowServicesThread services_job(&owner_, region_at(host, refresh_token_));
        QVERIFY(run(config_job));
        QVERIFY(run(services_job));
        // Both jobs must report the same failure alike: a text for the user, the code
        // "region_unreachable" for callers, and non-empty details.
        for (const OPResult& result : {config_job.op_result(), services_job.op_result()}) {
            QVERIFY(!result.success());
            QCOMPARE(result.msg, "Could not reach the Quorvan AI region at " + host);
            QCOMPARE(result.msgs, QStringList{"region_unreachable"});
            QVERIFY(!result.details.isEmpty());
        }
        QVERIFY(!config_job.token());
        QVERIFY(!config_job.model_conf());
    }

    void only_kubernetes_regions() {
        // Both refusals come from the constructor, so a job with the wrong kind of region or
        // without a parent never gets to start.
        QVERIFY_THROWS_EXCEPTION(
            TypeError,
            GetModelConfigThread(&owner_, CloudRegions::get_local_region(), churn_model()));
        QVERIFY_THROWS_EXCEPTION(
            SystemError, GetWorkflowServicesThread(nullptr, region_at("http://h", refresh_token_)));
    }

    void workflow_services_data() {
        QTest::addColumn<QString>("where"); // "region", "bare region" or "stopped region"
        QTest::addColumn<QByteArray>("broken_body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("msg");
        // The region lists them by key, capitals first.
        QTest::newRow("two services")
            << "region" << QByteArray() << true << QStringList{"wf-Night", "wf-main"} << QString();
        QTest::newRow("none") << "bare region" << QByteArray() << true << QStringList()
                              << QString();
        // The %1 is replaced by the URL of whichever region the row uses, not always the proxy's.
        QTest::newRow("catalogue down")
            << "stopped region" << QByteArray() << false << QStringList()
            << "Could not reach the Quorvan AI region at %1";
        QTest::newRow("broken answer")
            << "region" << QByteArray(R"([{"key": )") << false << QStringList()
            << "The Quorvan AI region at %1 sent an answer that could not be read";
        // Valid JSON of the wrong shape is treated like cut-off JSON: same message, no services.
        QTest::newRow("not a list")
            << "region" << QByteArray(R"({"services": 2})") << false << QStringList()
            << "The Quorvan AI region at %1 sent an answer that could not be read";
    }
    void workflow_services() {
        QFETCH(QString, where);
        QFETCH(QByteArray, broken_body);
        QFETCH(bool, success);
        QFETCH(QStringList, keys);
        QFETCH(QString, msg);
        // Only the "region" rows pass through the proxy, as they are the ones whose answers may
        // need breaking. The other two reach, or fail to reach, their region directly.
        K8sRegionPtr region;
        if (where == "bare region")
            region = qvn_test::logged_in_region(bare_region_);
        else if (where == "stopped region")
            region = region_at(stopped_region_.host_url(), refresh_token_);
        else
            region = through_proxy();
        if (!broken_body.isEmpty())
            proxy_->break_answers({{QStringLiteral("/api/v1/workflow-services"), broken_body}});
        GetWorkflowServicesThread job(&owner_, region);
        QVERIFY(run(job));
        // Done before the comparisons, so an early return cannot carry the broken answer into the
        // next test.
        proxy_->break_answers({});
        QCOMPARE(job.op_result().success(), success);
        QCOMPARE(job.op_result().msg, msg.arg(region->k8s_config()->host_url()));
        // The optional holds a value even after a failure, namely an empty list. It has none only
        // once the results have been dropped, as the next test shows.
        QVERIFY(job.workflow_services());
        QStringList got;
        for (const WorkflowService& s : *job.workflow_services())
            got << s.key;
        QCOMPARE(got, keys);
        if (success && !keys.isEmpty()) {
            // Index 1 is "wf-main", because "wf-Night" sorts ahead of it. The settings give just a
            // key and a name, so the URL checked below is derived from the key.
            QCOMPARE(job.workflow_services()->at(1).name, QStringLiteral("Main Airflow"));
            QVERIFY2(job.workflow_services()->at(1).url.endsWith("/workflows/wf-main/"),
                     qPrintable(job.workflow_services()->at(1).url));
        }
    }

    // The usual road: the callbacks read the getters, then the jobs drop what they fetched
    // (the model token among it) and keep only their inputs and outcome.
    void typed_start_reads_then_drops_results() {
        // Empties the proxy's list, so the token found further down can only come from this test's
        // own job.
        proxy_->clear();
        quorvan::ThreadManager manager;
        GetModelConfigThread config_job(&owner_, through_proxy(), model("scorer"));
        GetWorkflowServicesThread services_job(&owner_, through_proxy());
        int calls = 0;
        std::optional<QString> token;
        QString conf_name, deployment_key;
        QStringList keys;
        // The callback gets the job with its own type and copies out what it needs; after it has
        // returned, the getters no longer hold these values.
        manager.start(&config_job, [&](GetModelConfigThread& j) {
            ++calls;
            token = j.token();
            conf_name = j.model_conf() ? j.model_conf()->model_name : QString();
            if (j.model_api_header_meta())
                deployment_key = j.model_api_header_meta()->model_deployment_key;
        });
        manager.start(&services_job, [&](GetWorkflowServicesThread& j) {
            ++calls;
            for (const WorkflowService& s :
                 j.workflow_services().value_or(QList<WorkflowService>()))
                keys << s.key;
        });
        // Keeps this thread's event loop running, which the proxy needs to answer the jobs.
        QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 20000);
        QString issued;
        // The two jobs run side by side, so the token request has no fixed position in the list
        // and is searched for by its path.
        for (const SeenRequest& r : proxy_->requests())
            if (r.path == QStringLiteral("/api/v1/models/%1/token").arg(model("scorer").model_id))
                issued = r.answer.value("token").toString();
        QVERIFY(!issued.isEmpty());
        QCOMPARE(token, std::optional<QString>(issued));
        QCOMPARE(conf_name, QStringLiteral("scorer"));
        QCOMPARE(deployment_key, QStringLiteral("dep-1"));
        // The extra parentheses keep the preprocessor from taking the comma inside the braces as a
        // separator of macro arguments.
        QCOMPARE(keys, (QStringList{"wf-Night", "wf-main"}));

        // From here on the callbacks have run: fetched results must be gone, while the outcome and
        // the inputs remain readable.
        QVERIFY(!config_job.token());
        QVERIFY(!config_job.model_conf());
        QVERIFY(!config_job.model_api_header_meta());
        QVERIFY(!services_job.workflow_services());
        QVERIFY(config_job.success() && services_job.success());
        QCOMPARE(config_job.model_meta.name, QStringLiteral("scorer"));
        QVERIFY(services_job.region);
    }

    // The console client blocks its caller; from the GUI thread too, within its bound.
    void blocking_call_from_this_thread_is_bounded() {
        QTcpServer silent; // accepts, never answers
        // Listening is enough for the connection to be set up by the system. Nothing here takes it
        // from the queue or writes to it, so the client connects and then waits in vain.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        K8sConsoleClient client(
            region_at(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()),
                      refresh_token_),
            300);
        QElapsedTimer clock;
        clock.start();
        auto [result, services] = client.get_workflow_services();
        // The peer never answers: only the client's own limit ends the call; a generous bound tells
        // that limit from a wait on the operating system's.
        QVERIFY2(clock.elapsed() < 60'000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!result.success());
        // Running out of time is reported with the same code as a refused connection, so callers
        // need to handle one case only.
        QCOMPARE(result.msgs, QStringList{"region_unreachable"});
        QVERIFY(services.isEmpty());
    }
};

QVN_TEST_MAIN(TestWidgetsJobs)
#include "test_widgets_jobs.moc"
