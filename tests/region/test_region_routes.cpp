// SPDX-License-Identifier: GPL-3.0-or-later
// Every route of the region's table called without a login at a real region: a route that
// needs one refuses the head alone, before any body is sent; the others, and paths and methods
// no route takes, answer as they always have. Every row of the table has its case here, so a
// new route comes with its own.
#include "region/region_server.h"
#include "support/loopback_http.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include "sdk/cloud/token_mgr.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

namespace quorvancore {

// Calls a running region once per line of a hand-kept case list and compares each answer with the
// one expected of a caller without a login. The probe reads the server's own route table and asks
// its matcher which row takes a given method and path. The first test uses both to tie list and
// table together, so the list can neither miss a row nor name the wrong one. The data-driven test
// then sends the same list over raw sockets, either as a head alone or as a full request. A last
// test logs in and shows how the answer for an unknown path differs from a stranger's.
class RegionServerProbe {
public:
    // "METHOD pattern" of each row, in the table's order.
    static QStringList rows() {
        QStringList out;
        for (const RegionRoute& route : RegionServer::routes())
            out << QString::fromLatin1(route.method) + QLatin1Char(' ') + route.path;
        return out;
    }
    // The row that takes a request, as rows() names it; empty when none does.
    static QString row_of(const QByteArray& method, const QByteArray& path) {
        // The matcher is given the method and the path's segments alone. Skipping empty parts
        // turns "/api/v1/health" into api, v1, health, and "/" into an empty list. A query is not
        // cut off here, so a caller has to remove it first or it would stay glued to the last
        // segment.
        RegionRequest r;
        r.method = method;
        r.parts = QString::fromLatin1(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const auto found = RegionServer::route_of(r);
        // Built in the same form as in rows(), method, space, pattern, so that the two can be
        // compared as plain strings.
        return found ? QString::fromLatin1(found->first->method) + QLatin1Char(' ') +
                           found->first->path
                     : QString();
    }
};

} // namespace quorvancore

using quorvancore::RegionServerProbe;
using qvn_test::RegionFixture;

namespace {

// One request and the answer expected for it. Several cases may share a row, as the two predict
// calls do that end in 401 for one model and 404 for another.
struct Case {
    // The table's row the request is for.
    const char* row;
    QByteArray method;
    // Sent as it stands, query included; the check against the table drops the query.
    QByteArray path;
    int status;
    // The JSON error's code; empty for a page or a success.
    const char* error;
    // Refused on its head, with no body sent.
    bool before_body;
};

// What each route answers a caller with no login, session or token.
const Case CASES[] = {
    {"GET /api/v1/health", "GET", "/api/v1/health", 200, "", false},
    {"POST /api/v1/auth/login", "POST", "/api/v1/auth/login", 400, "bad_request", false},
    {"POST /api/v1/auth/token", "POST", "/api/v1/auth/token", 400, "bad_request", false},
    {"POST /api/v1/auth/logout", "POST", "/api/v1/auth/logout", 400, "bad_request", false},
    {"POST /api/v1/auth/change-password", "POST", "/api/v1/auth/change-password", 401,
     "unauthorized", true},
    {"POST /api/v1/auth/reset-password", "POST", "/api/v1/auth/reset-password", 400, "bad_request",
     false},
    {"POST /api/v1/workers/{id}/credential", "POST", "/api/v1/workers/w-1/credential", 401,
     "unauthorized", true},
    {"GET /api/v1/workers", "GET", "/api/v1/workers", 401, "unauthorized", true},
    {"POST /api/v1/workers", "POST", "/api/v1/workers", 401, "unauthorized", true},
    {"GET /api/v1/workers/{id}", "GET", "/api/v1/workers/w-1", 401, "unauthorized", true},
    {"DELETE /api/v1/workers/{id}", "DELETE", "/api/v1/workers/w-1", 401, "unauthorized", true},
    {"POST /api/v1/workers/{id}/restart", "POST", "/api/v1/workers/w-1/restart", 401,
     "unauthorized", true},
    {"GET /api/v1/workers/{id}/logs", "GET", "/api/v1/workers/w-1/logs", 401, "unauthorized", true},
    {"POST /api/v1/workers/{id}/token", "POST", "/api/v1/workers/w-1/token", 401, "unauthorized",
     true},
    {"GET /api/v1/connections", "GET", "/api/v1/connections", 401, "unauthorized", true},
    {"POST /api/v1/connections", "POST", "/api/v1/connections", 401, "unauthorized", true},
    {"GET /api/v1/connections/{uuid}", "GET", "/api/v1/connections/c-1", 401, "unauthorized", true},
    {"PUT /api/v1/connections/{uuid}", "PUT", "/api/v1/connections/c-1", 401, "unauthorized", true},
    {"DELETE /api/v1/connections/{uuid}", "DELETE", "/api/v1/connections/c-1", 401, "unauthorized",
     true},
    {"GET /api/v1/model-prefixes", "GET", "/api/v1/model-prefixes", 401, "unauthorized", true},
    {"GET /api/v1/model-deployments", "GET", "/api/v1/model-deployments", 401, "unauthorized",
     true},
    {"GET /api/v1/models", "GET", "/api/v1/models?prefix_key=team", 401, "unauthorized", true},
    {"POST /api/v1/models", "POST", "/api/v1/models", 401, "unauthorized", true},
    // A login goes before the path's number: no model's existence shows to a stranger.
    {"GET /api/v1/models/{model:id}", "GET", "/api/v1/models/x", 401, "unauthorized", true},
    {"POST /api/v1/models/{model:id}/versions", "POST", "/api/v1/models/1/versions", 401,
     "unauthorized", true},
    {"POST /api/v1/models/{model:id}/token", "POST", "/api/v1/models/1/token", 401, "unauthorized",
     true},
    {"POST /api/v1/model-versions/{version:id}/publish", "POST", "/api/v1/model-versions/1/publish",
     401, "unauthorized", true},
    {"GET /api/v1/cluster", "GET", "/api/v1/cluster", 401, "unauthorized", true},
    {"POST /api/v1/console/session", "POST", "/api/v1/console/session", 401, "unauthorized", true},
    {"GET /api/v1/instance-templates", "GET", "/api/v1/instance-templates", 401, "unauthorized",
     true},
    {"GET /api/v1/instance-types", "GET", "/api/v1/instance-types", 401, "unauthorized", true},
    {"GET /api/v1/app-prefixes", "GET", "/api/v1/app-prefixes", 401, "unauthorized", true},
    {"GET /api/v1/apps", "GET", "/api/v1/apps?prefix_key=apps", 401, "unauthorized", true},
    {"GET /api/v1/workflow-services", "GET", "/api/v1/workflow-services", 401, "unauthorized",
     true},
    {"GET /api/v1/experiment-services", "GET", "/api/v1/experiment-services", 401, "unauthorized",
     true},
    {"POST /api/v1/experiments/{service}/runs", "POST", "/api/v1/experiments/exp-main/runs", 401,
     "unauthorized", true},
    {"GET /api/v1/workflow-services/{service}/dags", "GET",
     "/api/v1/workflow-services/wf-main/dags", 401, "unauthorized", true},
    {"POST /api/v1/workflow-services/{service}/deploy", "POST",
     "/api/v1/workflow-services/wf-main/deploy?destination=ana/x", 401, "unauthorized", true},
    {"GET /api/v1/workflow-services/{service}/dags/{dag}/runs", "GET",
     "/api/v1/workflow-services/wf-main/dags/x/runs", 401, "unauthorized", true},
    {"POST /api/v1/workflow-services/{service}/dags/{dag}/runs", "POST",
     "/api/v1/workflow-services/wf-main/dags/x/runs", 401, "unauthorized", true},
    {"GET /api/v1/ai/assistants", "GET", "/api/v1/ai/assistants", 401, "unauthorized", true},
    {"GET /api/v1/ai/assistants/{assistant}/models", "GET", "/api/v1/ai/assistants/qa/models", 401,
     "unauthorized", true},
    {"POST /api/v1/ai/generate", "POST", "/api/v1/ai/generate", 401, "unauthorized", true},
    {"PUT /modelhost/upload/{deployment}/{model:id}/{tag}", "PUT", "/modelhost/upload/dep-1/1/v1",
     401, "unauthorized", true},
    // A model token is checked with the request, once its model is found.
    {"POST /modelhost/{prefix:path}/{name}/{tag}/predict", "POST",
     "/modelhost/team/models/churn/v1/predict", 401, "unauthorized", false},
    {"POST /modelhost/{prefix:path}/{name}/{tag}/predict", "POST",
     "/modelhost/team/models/nothing/v1/predict", 404, "not_found", false},
    {"* /modelhost/{prefix:path}/{name}/{tag}/predict", "GET",
     "/modelhost/team/models/churn/v1/predict", 401, "unauthorized", false},
    {"* /modelhost/{prefix:path}/{name}/{tag}/config", "GET",
     "/modelhost/team/models/churn/v1/config", 401, "unauthorized", false},
    {"GET /", "GET", "/", 200, "", false},
    {"GET /login/{provider:quorvan_ai|generic_oauth}", "GET", "/login/quorvan_ai", 200, "", false},
    {"GET /login/{provider:quorvan_ai|generic_oauth}", "GET", "/login/generic_oauth", 200, "",
     false},
    {"POST /login/{provider:quorvan_ai|generic_oauth}", "POST", "/login/quorvan_ai", 200, "",
     false},
    {"POST /workflows/{service}/run", "POST", "/workflows/wf-main/run", 401, "unauthorized", true},
    {"* /authx/accounts/mfa-enroll", "GET", "/authx/accounts/mfa-enroll", 401, "unauthorized",
     true},
    {"* /authx/accounts/mfa-enroll", "POST", "/authx/accounts/mfa-enroll", 401, "unauthorized",
     true},
    // The page sends a stranger to log in.
    {"GET /experiments/{service}", "GET", "/experiments/exp-main", 302, "", false},
    {"GET /experiments/{service}/api/tracking", "GET", "/experiments/exp-main/api/tracking", 401,
     "unauthorized", true},
    {"GET /workflows/{service}", "GET", "/workflows/wf-main", 401, "unauthorized", true},
    {"GET /workflows/{service}/home", "GET", "/workflows/wf-main/home", 401, "unauthorized", true},
    {"GET /observability", "GET", "/observability", 401, "unauthorized", true},
    {"GET /apps/{app}", "GET", "/apps/dashboard", 401, "unauthorized", true},

    // What no route takes.
    {"POST /api/v1/auth/**", "POST", "/api/v1/auth/nothing", 404, "not_found", false},
    {"* /api/v1/auth/**", "GET", "/api/v1/auth/login", 404, "not_found", false},
    {"* /api/v1/**", "GET", "/api/v1/nothing", 401, "unauthorized", true},
    {"* /api/v1/**", "DELETE", "/api/v1/health", 401, "unauthorized", true},
    {"* /api/v1/**", "GET", "/api/v1", 401, "unauthorized", true},
    {"* /modelhost/**", "GET", "/modelhost/nothing", 404, "not_found", false},
    {"* /modelhost/**", "PUT", "/modelhost/upload/dep-1/1", 404, "not_found", false},
    {"GET /experiments/**", "GET", "/experiments/exp-main/other", 404, "not_found", false},
    {"GET /**", "GET", "/nothing", 401, "unauthorized", true},
    {"GET /**", "GET", "/login/other", 401, "unauthorized", true},
    {"* /**", "PUT", "/nothing", 404, "not_found", false},
    {"* /**", "PATCH", "/", 404, "not_found", false},
};

// A body that is not JSON parses to a null document, whose object is empty, so a page gives an
// empty string here rather than a failure.
QString error_of(const QByteArray& body) {
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toString();
}

} // namespace

// All tests share one region, started once, and each case opens its own connection to it. The
// cases carry no login, so their order should not matter to what they expect.
class TestRegionRoutes : public QObject {
    Q_OBJECT

    RegionFixture region_;

private slots:
    // When this fails, Qt Test runs none of the other tests, so they may rely on the region's port
    // and address.
    void initTestCase() { QVERIFY(region_.start()); }

    // Every row of the table is called here, and every case calls the row it names.
    void every_route_has_its_case() {
        const QStringList rows = RegionServerProbe::rows();
        // A set, because a row with two or more cases counts once.
        QSet<QString> called;
        for (const Case& c : CASES) {
            // "/api/v1/models?prefix_key=team" is matched as "/api/v1/models"; a path without a
            // question mark comes back whole as the first part.
            QCOMPARE(RegionServerProbe::row_of(c.method, c.path.split('?').first()),
                     QString::fromLatin1(c.row));
            called << QString::fromLatin1(c.row);
        }
        for (const QString& row : rows)
            QVERIFY2(called.contains(row), qPrintable(row + QStringLiteral(" has no case")));
    }

    void a_stranger_is_answered_data() {
        // The column names are what QFETCH looks up, and the values below have to be streamed in
        // this same order and with these types.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("before_body");
        for (const Case& c : CASES)
            QTest::newRow(QByteArray(c.method + ' ' + c.path).constData())
                << c.method << c.path << c.status << QString::fromLatin1(c.error) << c.before_body;
    }

    void a_stranger_is_answered() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, before_body);
        QTcpSocket socket;
        QVERIFY(qvn_test::raw_connect(socket, quint16(region_.port())));
        // Two ways to call: these cases withhold the body to prove that the refusal does not wait
        // for it, while the others send a complete request.
        if (before_body) {
            // The head alone, announcing a body that never comes: the refusal comes anyway.
            socket.write(method + ' ' + path +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                         "application/json\r\nContent-Length: 2\r\n\r\n");
            QByteArray answer;
            // The head may arrive in several pieces, so reading goes on until its closing blank
            // line. The 20 seconds bound each wait, not the whole loop. A server that waited for
            // the two announced bytes would let the wait run out, and the check below would fail.
            while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(20000))
                answer += socket.readAll();
            const qsizetype end = answer.indexOf("\r\n\r\n");
            // Without a blank line indexOf gives -1; the text received so far is then shown as the
            // failure message.
            QVERIFY2(end > 0, answer.constData());
            const QByteArray head = answer.left(end);
            // "HTTP/1.1 " is nine characters long, so the three after it are the status: "HTTP/1.1
            // 401" gives 401.
            QCOMPARE(head.mid(9, 3).toInt(), status);
            // The announced body was never sent, so the connection cannot carry another request:
            // its first bytes would count as that body.
            QVERIFY2(head.contains("Connection: close"), head.constData());
            // Stays 0 when the header is absent, and the loop below then waits for nothing more.
            qsizetype length = 0;
            for (const QByteArray& line : head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            // Skips the four bytes of the blank line. Part or all of the body may have come with
            // the head, so what is already here is kept and the loop fetches the rest.
            QByteArray body = answer.mid(end + 4);
            while (body.size() < length && socket.waitForReadyRead(20000))
                body += socket.readAll();
            // Compared without a condition, unlike below, since each case refused on its head
            // names an error code.
            QCOMPARE(error_of(body), error);
            return;
        }
        // An empty JSON object goes with every method here. For the login and token routes it is a
        // well-formed body without any field, which is what their 400 answers.
        const qvn_test::RawReply reply = qvn_test::raw_exchange(socket, method, path, "{}");
        QCOMPARE(reply.status, status);
        // Pages, redirects and successes have no error code, so their status alone is checked.
        if (!error.isEmpty())
            QCOMPARE(error_of(reply.body), error);
    }

    // What no route takes is still "no such entry" to a caller who is logged in.
    void an_unknown_path_is_not_found_to_a_login() {
        // Uses the fixture's plain account, so the result holds for an ordinary login.
        quorvancore::K8sTokenManager login({.host_url = region_.host_url(),
                                            .email = RegionFixture::PLAIN_EMAIL,
                                            .password = RegionFixture::PASSWORD});
        const QByteArray token = login.login_with_credentials().access_token.toLatin1();
        // Stops here if the login failed; otherwise the calls below would go out with an empty
        // bearer token and fail on their status, hiding the cause.
        QVERIFY(!token.isEmpty());
        // One path is unknown directly under /api/v1, the other lies below a path that has a route
        // of its own. The case list expects 401 for the first when no login is sent.
        for (const QByteArray& path :
             {QByteArrayLiteral("/api/v1/nothing"), QByteArrayLiteral("/api/v1/cluster/nothing")}) {
            const qvn_test::RawReply reply =
                qvn_test::raw_call({}, quint16(region_.port()), "GET", path, {},
                                   {{"Authorization", "Bearer " + token}});
            QCOMPARE(reply.status, 404);
            // The message is compared as well as the status, since other refusals could also
            // answer 404.
            QCOMPARE(QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("message")),
                     QStringLiteral("No such entry"));
        }
    }
};

QVN_TEST_CORE_MAIN(TestRegionRoutes)
#include "test_region_routes.moc"
