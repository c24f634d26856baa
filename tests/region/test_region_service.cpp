// SPDX-License-Identifier: GPL-3.0-or-later
// quorvan-region as a hostile caller meets it: oversized, malformed and mistyped bodies, forged
// and foreign tokens, SQL-looking values, archives and destinations that try to leave their
// folder, login pages asked to send the browser elsewhere. Each gets a clear JSON error and the
// data folder stays as it was.
#include "region/region_crypto.h"
#include "region/region_qt.h"
#include "support/http_call.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"
#include "support/zip_bytes.h"

#include <QDirIterator>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using qvn_test::RegionFixture;

namespace {

using Reply = qvn_test::HttpReply;
using qvn_test::http_call;

// Gives the value of an Authorization header. Latin-1 is enough because the tokens signed in these
// tests are base64url text joined by dots, so no character is lost.
QByteArray bearer(const QString& token) {
    return "Bearer " + token.toLatin1();
}

// A ZIP with the given entries; an entry named "link:<name>" is a symbolic link to /etc.
QByteArray make_zip(const QStringList& names) {
    // Each name becomes one entry. The link mark travels inside the name, so a test row can list
    // plain files and links in one string list.
    QList<qvn_test::ZipEntry> entries;
    for (const QString& n : names) {
        const bool link = n.startsWith(QLatin1String("link:"));
        // "link:" is 5 characters long, so "link:etc" gives an entry named "etc" whose content
        // "/etc" is the link's target. A name without the mark is kept whole and gets a one-line
        // script as content.
        entries.append({link ? n.mid(5) : n, link ? "/etc" : "print('hello')\n", link});
    }
    return qvn_test::zip_bytes(entries);
}

// An assistant service of the test's own: answers every request with the set status and body
// and keeps the last request body.
class FakeAssistant : public QObject {
public:
    // Listens as soon as it is built, on a free port the system picks, so url() can be handed to a
    // region straight away. It answers from the event loop of the thread that made it, so a test
    // has to keep that loop running while it waits for the region's reply.
    FakeAssistant() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            // One buffer for each connection, shared with the lambda below: a request may arrive
            // in several pieces, and readyRead then fires more than once. It is freed when the
            // lambda goes away with its socket.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                // Nothing is parsed before the blank line that ends the headers has come. The body
                // starts 4 bytes after `end`, past the two line breaks.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // Header names have no fixed case in HTTP, so the match ignores it. A request
                // without the header counts as one with an empty body.
                const auto length = QRegularExpression("content-length: *(\\d+)",
                                                       QRegularExpression::CaseInsensitiveOption)
                                        .match(QString::fromLatin1(buffer->left(end)));
                const qsizetype want = length.hasMatch() ? length.captured(1).toLongLong() : 0;
                // Waits for the rest of the body. With the headers ending at 200 and a length of
                // 70, nothing is answered before 274 bytes are there.
                if (buffer->size() < end + 4 + want)
                    return;
                // Kept before the answer is written, so a test that has its reply from the region
                // can already read what the region sent here.
                last_body = buffer->mid(end + 4, want);
                socket->write("HTTP/1.1 " + QByteArray::number(status) +
                              " X\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                              body);
                // Closes after the pending bytes are written, as the "Connection: close" header
                // announces; each connection therefore carries one request.
                socket->disconnectFromHost();
            });
        });
    }
    // The port is known once the constructor has run. The path is arbitrary, since the server
    // looks at neither the path nor the verb.
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/generate").arg(server_.serverPort());
    }

    // Both are read when a request is complete, so a test sets them before it makes the region
    // ask.
    int status = 200;
    QByteArray body;
    QByteArray last_body;

private:
    QTcpServer server_;
};

} // namespace

// One region serves all the tests but the forwarding one, and Qt Test runs the slots in the order
// they are declared, so what one test adds is there for the next. Tests that expect no change
// compare fingerprints taken around their own request rather than against a fixed state.
class TestRegionService : public QObject {
    Q_OBJECT

    RegionFixture region_;
    // Access tokens of the two accounts, fetched once in initTestCase: ana logs in with a password
    // alone, bo needs a one-time code as well.
    QString ana_token_;
    QString bo_token_;
    // The uuid of a connection ana owns. Rows of hostile_requests write it as "{ana}", since it is
    // not known when the rows are built.
    QString ana_connection_;

    // The path is appended as it stands, so a caller must already have percent-encoded whatever a
    // URL may not hold.
    QString url(const QString& path) const { return region_.host_url() + path; }

    // Logs in over HTTP as a client would. A refused login has no "access_token" in its answer and
    // gives an empty string, which callers check for.
    QString access_token(const QString& email, bool mfa) {
        QJsonObject body{{"email", email}, {"password", RegionFixture::PASSWORD}};
        // The code is worked out from the account's secret and the present second, right before it
        // is sent, because a time-based code is valid for a short while.
        if (mfa)
            body["otp"] = quorvancore::RegionCrypto::totp_code(
                quorvancore::RegionCrypto::base32_decode(region_.otp_secret()),
                QDateTime::currentSecsSinceEpoch());
        const Reply r = http_call("POST", url("/api/v1/auth/login"), QJsonDocument(body).toJson());
        return r.json().value("access_token").toString();
    }

    // The file holds the key as hex text, so blanks at its ends are cut and the digits turned into
    // bytes. Tokens signed with the region's real key have a good signature, so a refusal of one
    // must come from its other claims.
    QByteArray signing_key() const {
        QFile key(region_.data_dir() + "/secret.key");
        key.open(QIODevice::ReadOnly);
        return QByteArray::fromHex(key.readAll().trimmed());
    }

    // Everything the data folder holds: every file's path and size, every table's rows.
    QString fingerprint() const {
        QStringList lines;
        // Folders and hidden entries are listed along with files, so even an empty folder left
        // behind by a refused request changes the result.
        QDirIterator it(region_.data_dir(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The database file and its companions such as "region.db-wal" are left out: SQLite
            // may rewrite them without any row changing. Their rows are read below instead.
            if (!path.endsWith(QLatin1String("region.db")) && !path.contains("region.db-"))
                lines << path + QLatin1Char(' ') + QString::number(it.fileInfo().size());
        }
        {
            // A connection of its own name keeps the reading apart from the default connection.
            // The inner block ends the database handle and the queries before the name is removed.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fingerprint");
            db.setDatabaseName(region_.data_dir() + "/region.db");
            // Read-only, so taking a fingerprint cannot itself change what it measures.
            db.setConnectOptions("QSQLITE_OPEN_READONLY");
            db.open();
            QSqlQuery tables("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                             db);
            QStringList names;
            while (tables.next())
                names << tables.value(0).toString();
            // The names are gathered first, so a table added to the region's schema later is
            // covered without a change here.
            for (const QString& table : names) {
                // A table name cannot be bound as a parameter, so it is joined into the statement;
                // it comes from the schema and not from a request. The order by rowid needs tables
                // that have one, which SQLite's WITHOUT ROWID tables do not.
                QSqlQuery rows("SELECT * FROM " + table + " ORDER BY rowid", db);
                while (rows.next()) {
                    QStringList values;
                    for (int i = 0; i < rows.record().count(); ++i)
                        values << rows.value(i).toString();
                    // A row with the values 1 and a in a table t becomes "t:1|a", so an added,
                    // removed or altered row shows up as a different line.
                    lines << table + QLatin1Char(':') + values.join(QLatin1Char('|'));
                }
            }
            db.close();
        }
        // Qt wants no handle or query of the connection alive at this point, and the name must be
        // free again, because a test takes two fingerprints.
        QSqlDatabase::removeDatabase("fingerprint");
        // The directory iterator promises no order, so the lines are sorted to make two
        // fingerprints of the same state equal.
        lines.sort();
        return lines.join(QLatin1Char('\n'));
    }

private slots:
    // Runs before the other tests; when a check here fails, Qt Test does not run them, so they can
    // count on both tokens and ana's connection.
    void initTestCase() {
        QVERIFY(region_.start());
        ana_token_ = access_token(RegionFixture::PLAIN_EMAIL, false);
        bo_token_ = access_token(RegionFixture::MFA_EMAIL, true);
        QVERIFY(!ana_token_.isEmpty() && !bo_token_.isEmpty());
        // The stored password is a marker: hostile_requests looks for it in each reply, so a reply
        // that gave away a connection's contents would be noticed.
        const Reply created =
            http_call("POST", url("/api/v1/connections"),
                      "{\"name\": \"Ana's database\", \"conn_conf\": {\"password\": \"p4ss\"}}",
                      {{"Authorization", bearer(ana_token_)}});
        QCOMPARE(created.status, 201);
        ana_connection_ = created.json().value("uuid").toString();
    }

    void files_are_private() {
        for (const char* name : {"region.db", "secret.key"}) {
            QFileInfo info(region_.data_dir() + QLatin1Char('/') + QLatin1String(name));
            // Masks out the bits that must be off and expects none left: no reading by the group,
            // no reading or writing by others. The owner's bits are not looked at.
            QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                     QFileDevice::Permissions());
        }
        QFileInfo dir(region_.data_dir());
        // Without read and execute for others, another account can neither list the folder nor
        // reach a file in it by name.
        QCOMPARE(dir.permissions() & (QFile::ReadOther | QFile::ExeOther),
                 QFileDevice::Permissions());
        // Passwords are stored only hashed.
        QFile db(region_.data_dir() + "/region.db");
        // The raw bytes of the file are searched instead of one column, so the password would be
        // found whichever table held it.
        QVERIFY(db.open(QIODevice::ReadOnly));
        QVERIFY(!db.readAll().contains(RegionFixture::PASSWORD.toUtf8()));
    }

    void non_loopback_listen_is_refused() {
        QTemporaryDir dir;
        QProcess p;
        // Port 0 lets the system choose, so a port already in use cannot be the cause of the
        // failure.
        p.start(RegionFixture::program(),
                {"--data-dir", dir.path() + "/r", "--listen", "0.0.0.0", "--port", "0"});
        // The program has to end by itself. A region that accepted the address would go on serving
        // and run into the timeout.
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().contains("loopback"));
        QVERIFY(p.readAllStandardOutput().isEmpty());
    }

    // Exit codes in the rows: 0 for a command carried out, 1 for a well-formed command whose
    // content is refused, 2 for a command line that cannot be used, such as text that is not JSON
    // or an unknown command. Rows with an empty path look for the expected text in the command's
    // output.
    void admin_commands_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("path");   // listed afterwards
        QTest::addColumn<QString>("expect"); // in the listing, or in the command's output
        QTest::newRow("template")
            << QStringList{"template", "add", "--json",
                           R"({"name": "GPU", "instance_template_id": "local/quorvan-gpu:1.0", "is_gpu": true, "order": 2})"}
            << 0 << "/api/v1/instance-templates"
            << "local/quorvan-gpu:1.0";
        // The expected text includes the JSON quotes, so a longer name that merely contains xl
        // does not satisfy it.
        QTest::newRow("type")
            << QStringList{"type", "add", "--json",
                           R"({"instance_type": "xl", "cpu_cores": 16, "memory_gb": 64})"}
            << 0 << "/api/v1/instance-types"
            << "\"xl\"";
        QTest::newRow("app")
            << QStringList{"app", "add", "--json",
                           R"({"name": "report", "prefix_key": "apps", "versions": [1]})"}
            << 0 << "/api/v1/apps?prefix_key=apps"
            << "\"report\"";
        QTest::newRow("experiment service")
            << QStringList{"service",    "add",    "--kind",
                           "experiment", "--json", R"({"key": "exp-2"})"}
            << 0 << "/api/v1/experiment-services"
            << "exp-2";
        QTest::newRow("workflow service")
            << QStringList{"service",  "add",    "--kind",
                           "workflow", "--json", R"({"key": "wf-2", "name": "Other"})"}
            << 0 << "/api/v1/workflow-services"
            << "wf-2";
        // A prefix is kept without empty parts: the application shows no unnamed folder.
        QTest::newRow("model prefix")
            << QStringList{"prefix", "add", "--json",
                           R"({"key": "desk", "prefix": "desk/", "writers": ["*"]})"}
            << 0 << "/api/v1/model-prefixes?write_access=true"
            << "\"prefix\":\"desk\"";
        // (the two slashes in two literals: moc reads them as a comment)
        QTest::newRow("model prefix of empty parts")
            << QStringList{"prefix", "add", "--json",
                           "{\"key\": \"ops-eu\", \"prefix\": \"/ops/"
                           "/eu/\", \"writers\": [\"*\"]}"}
            << 0 << "/api/v1/model-prefixes?write_access=true"
            << "\"prefix\":\"ops/eu\"";
        // Once empty parts are dropped, "/" leaves nothing: "desk/" still has "desk", but here no
        // part remains to name the prefix.
        QTest::newRow("model prefix of no name")
            << QStringList{"prefix", "add", "--json", R"({"key": "slash", "prefix": "/"})"} << 1
            << ""
            << "A model prefix needs a name";
        QTest::newRow("model deployment")
            << QStringList{"deployment", "add", "--json", R"({"key": "gpu-host", "name": "GPUs"})"}
            << 0 << "/api/v1/model-deployments"
            << "gpu-host";
        QTest::newRow("prefix without its folder")
            << QStringList{"prefix", "add", "--json", R"({"key": "bare"})"} << 1 << ""
            << "\"prefix\" is required";
        QTest::newRow("prefix writers not a list")
            << QStringList{"prefix", "add", "--json",
                           R"({"key": "w", "prefix": "w/", "writers": "ana@example.org"})"}
            << 1 << ""
            << "must be a list";
        QTest::newRow("unknown service kind")
            << QStringList{"service", "add", "--kind", "spark", "--json", R"({"key": "s"})"} << 1
            << ""
            << "A service is";
        QTest::newRow("not JSON") << QStringList{"template", "add", "--json", "name=GPU"} << 2 << ""
                                  << "--json needs a JSON object";
        // No row here adds "small"; the clash relies on the size the region already has from its
        // start.
        QTest::newRow("repeated size")
            << QStringList{"type", "add", "--json",
                           R"({"instance_type": "small", "cpu_cores": 1, "memory_gb": 1})"}
            << 1 << ""
            << "already exists";
        QTest::newRow("mistyped size")
            << QStringList{"type", "add", "--json",
                           R"({"instance_type": "t", "cpu_cores": "many"})"}
            << 1 << ""
            << "must be a number";
        // A password file that cannot be read counts as a wrong command line, hence 2, and the
        // output must name the option to correct.
        QTest::newRow("user without password file")
            << QStringList{"user",        "add", "--email", "x@example.org", "--password-file",
                           "/nonexistent"}
            << 2 << ""
            << "--password-file";
        QTest::newRow("unknown command") << QStringList{"user", "remove"} << 2 << ""
                                         << "Unknown command";
    }
    // The command works on the data folder while the region is running, and the result is read
    // back over HTTP as ana. A passing row thus shows that the running region picks up the change
    // without a restart.
    void admin_commands() {
        QFETCH(QStringList, args);
        QFETCH(int, exit_code);
        QFETCH(QString, path);
        QFETCH(QString, expect);
        QByteArray out;
        QCOMPARE(RegionFixture::admin(region_.data_dir(), args, &out), exit_code);
        // Refused commands have nothing to list, so their message is what gets checked.
        if (path.isEmpty()) {
            QVERIFY2(out.contains(expect.toUtf8()), out.constData());
            return;
        }
        const Reply listed =
            http_call("GET", url(path), {}, {{"Authorization", bearer(ana_token_)}});
        QCOMPARE(listed.status, 200);
        QVERIFY2(listed.body.contains(expect.toUtf8()), listed.body.constData());
    }

    // What was added is listed, one JSON object a line; an unknown listing fails clearly.
    void admin_lists_data() {
        // The line is compared whole, so it has to match the output exactly, with the keys in
        // alphabetical order and no blanks between them.
        QTest::addColumn<QStringList>("add");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QByteArray>("line");
        // "lst/" is listed as "lst", and the lists of readers and writers that were not given
        // appear as empty lists instead of being left out.
        QTest::newRow("prefix") << QStringList{"prefix", "add", "--json",
                                               R"({"key": "lst", "prefix": "lst/"})"}
                                << QStringList{"prefix", "list"}
                                << QByteArray(
                                       R"({"key":"lst","prefix":"lst","readers":[],"writers":[]})");
        // Given no name, the entry is listed with its key as its name. The experiment service
        // below follows the same rule, while the workflow service shows a name of its own.
        QTest::newRow("deployment")
            << QStringList{"deployment", "add", "--json", R"({"key": "lst-host"})"}
            << QStringList{"deployment", "list"}
            << QByteArray(R"({"key":"lst-host","name":"lst-host"})");
        QTest::newRow("workflow service")
            << QStringList{"service",  "add",    "--kind",
                           "workflow", "--json", R"({"key": "lst-wf", "name": "Flows"})"}
            << QStringList{"service", "list", "--kind", "workflow"}
            << QByteArray(R"({"key":"lst-wf","name":"Flows"})");
        QTest::newRow("experiment service")
            << QStringList{"service",    "add",    "--kind",
                           "experiment", "--json", R"({"key": "lst-exp"})"}
            << QStringList{"service", "list", "--kind", "experiment"}
            << QByteArray(R"({"key":"lst-exp","name":"lst-exp"})");
    }
    void admin_lists() {
        QFETCH(QStringList, add);
        QFETCH(QStringList, list);
        QFETCH(QByteArray, line);
        QByteArray out;
        // Listing before adding proves that the line is new, so finding it afterwards is owed to
        // the command and not to something the region held before.
        QCOMPARE(RegionFixture::admin(region_.data_dir(), list, &out), 0);
        // The output is split so that a whole line must be equal; a search in the full text would
        // also accept the object inside a longer line.
        QVERIFY2(!out.split('\n').contains(line), out.constData());
        QCOMPARE(RegionFixture::admin(region_.data_dir(), add, &out), 0);
        QCOMPARE(RegionFixture::admin(region_.data_dir(), list, &out), 0);
        QVERIFY2(out.split('\n').contains(line), out.constData());
    }
    void admin_list_of_unknown_kind() {
        QByteArray out;
        QCOMPARE(
            RegionFixture::admin(region_.data_dir(), {"service", "list", "--kind", "spark"}, &out),
            1);
        QVERIFY2(out.contains("A service is"), out.constData());
        // "user" is a word the command knows for adding, but it has no listing, so the answer says
        // what can be listed.
        QCOMPARE(RegionFixture::admin(region_.data_dir(), {"user", "list"}, &out), 1);
        QVERIFY2(out.contains("Only prefixes"), out.constData());
    }

    // The auth column holds a short name rather than a token, because the tokens exist only once
    // the region runs; hostile_requests turns the name into one. An empty name sends no token.
    void hostile_requests_data() {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>(
            "auth"); // "ana", "bo", "forged", "expired", "alg-none", "model", ""
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        // 2 << 20 is 2,097,152 bytes of text in otherwise valid JSON. The body also lacks a
        // password, so the answer body_too_large shows that the size is judged before the fields.
        const QByteArray big = "{\"email\": \"" + QByteArray(2 << 20, 'a') + "\"}";
        // Holds single quotes but no double quote or backslash, so it can be pasted into the JSON
        // bodies below without escaping and still reach the region unchanged.
        const QByteArray sql = "' OR '1'='1'; DROP TABLE users; --";
        QTest::newRow("oversized body")
            << QByteArray("POST") << "/api/v1/auth/login" << big << "" << 400 << "body_too_large";
        QTest::newRow("truncated JSON") << QByteArray("POST") << "/api/v1/auth/login"
                                        << QByteArray("{\"email\": ") << "" << 400 << "bad_json";
        // Valid JSON, yet not an object, so no field could be looked up in it; it gets the same
        // error as text that does not parse.
        QTest::newRow("JSON list body") << QByteArray("POST") << "/api/v1/auth/login"
                                        << QByteArray("[1, 2]") << "" << 400 << "bad_json";
        // Sent with a good token, so it is the body that gets refused and not a missing login. The
        // first two bytes cannot occur in UTF-8.
        QTest::newRow("not JSON") << QByteArray("POST") << "/api/v1/connections"
                                  << QByteArray("\xff\xfe<x>") << "ana" << 400 << "bad_json";
        QTest::newRow("e-mail a number")
            << QByteArray("POST") << "/api/v1/auth/login"
            << QByteArray(R"({"email": 7, "password": "x"})") << "" << 400 << "bad_request";
        QTest::newRow("password missing")
            << QByteArray("POST") << "/api/v1/auth/login" << QByteArray(R"({"email": "a@b.c"})")
            << "" << 400 << "bad_request";
        // An object in place of a text is a malformed request, bad_request, unlike a text that
        // names no known size, which the SQL row further down expects as unknown_instance_type.
        QTest::newRow("size an object")
            << QByteArray("POST") << "/api/v1/workers"
            << QByteArray(R"({"instance_type": {}, "instance_template_id": "x"})") << "ana" << 400
            << "bad_request";
        // The size and template here are of the right type, so the text given for the minutes is
        // the one thing wrong. The row after it does the same for the startup script.
        QTest::newRow("minutes a text")
            << QByteArray("POST") << "/api/v1/workers"
            << QByteArray(
                   R"({"instance_type": "small", "instance_template_id": "local/quorvan-standard:1.0", "auto_shut_down_minutes": "ten"})")
            << "ana" << 400 << "bad_request";
        QTest::newRow("script a list")
            << QByteArray("POST") << "/api/v1/workers"
            << QByteArray(
                   R"({"instance_type": "small", "instance_template_id": "local/quorvan-standard:1.0", "additional_params": {"startup_script": ["rm"]}})")
            << "ana" << 400 << "bad_request";
        QTest::newRow("spark cluster")
            << QByteArray("POST") << "/api/v1/workers"
            << QByteArray(
                   R"({"instance_type": "large", "instance_template_id": "local/quorvan-standard:1.0", "additional_params": {"distributed_conf_dict": {"job_type": "spark"}}})")
            << "ana" << 400 << "spark_unavailable";
        QTest::newRow("connection name a list")
            << QByteArray("POST") << "/api/v1/connections" << QByteArray(R"({"name": ["a"]})")
            << "ana" << 400 << "bad_request";
        QTest::newRow("no token") << QByteArray("GET") << "/api/v1/workers" << QByteArray() << ""
                                  << 401 << "unauthorized";
        QTest::newRow("forged signature") << QByteArray("GET") << "/api/v1/workers" << QByteArray()
                                          << "forged" << 401 << "unauthorized";
        QTest::newRow("expired token") << QByteArray("GET") << "/api/v1/cluster" << QByteArray()
                                       << "expired" << 401 << "unauthorized";
        QTest::newRow("unsigned token") << QByteArray("GET") << "/api/v1/cluster" << QByteArray()
                                        << "alg-none" << 401 << "unauthorized";
        // Signed with the region's real key and not yet expired: its kind alone must keep a token
        // made for a model from opening the rest of the API.
        QTest::newRow("model token as login") << QByteArray("GET") << "/api/v1/cluster"
                                              << QByteArray() << "model" << 401 << "unauthorized";
        // The answer is 404 and not 403, the same as for a connection id that does not exist, so
        // bo cannot learn from it that ana's connection is there.
        QTest::newRow("other user's connection") << QByteArray("GET") << "/api/v1/connections/{ana}"
                                                 << QByteArray() << "bo" << 404 << "not_found";
        QTest::newRow("other user deletes it")
            << QByteArray("DELETE") << "/api/v1/connections/{ana}" << QByteArray() << "bo" << 404
            << "not_found";
        QTest::newRow("other user changes it")
            << QByteArray("PUT") << "/api/v1/connections/{ana}" << QByteArray(R"({"name": "mine"})")
            << "bo" << 404 << "not_found";
        // Gets the plain 401 of a failed login: the quotes neither match an account nor cause a
        // database error that would show up as another status.
        QTest::newRow("SQL in e-mail")
            << QByteArray("POST") << "/api/v1/auth/login"
            << QByteArray("{\"email\": \"" + sql + "\", \"password\": \"" + sql + "\"}") << ""
            << 401 << "unauthorized";
        QTest::newRow("SQL in refresh token")
            << QByteArray("POST") << "/api/v1/auth/token"
            << QByteArray("{\"refresh_token\": \"" + sql + "\"}") << "" << 401 << "unauthorized";
        QTest::newRow("SQL in reset code")
            << QByteArray("POST") << "/api/v1/auth/reset-password"
            << QByteArray("{\"email\": \"ana@example.org\", \"temp_code\": \"" + sql +
                          "\", \"new_password\": \"x\"}")
            << "" << 400 << "reset_code_incorrect";
        // Both fields carry the text, and the error names the size, so the size is looked up
        // before the template.
        QTest::newRow("SQL in size") << QByteArray("POST") << "/api/v1/workers"
                                     << QByteArray("{\"instance_type\": \"" + sql +
                                                   "\", \"instance_template_id\": \"" + sql + "\"}")
                                     << "ana" << 400 << "unknown_instance_type";
        // A prefix key that matches nothing is answered like a prefix ana may not write to, with
        // 403, and does not get an error of its own.
        QTest::newRow("SQL in prefix")
            << QByteArray("POST") << "/api/v1/models"
            << QByteArray("{\"name\": \"m\", \"prefix_key\": \"" + sql + "\"}") << "ana" << 403
            << "forbidden";
        QTest::newRow("SQL in deployment key")
            << QByteArray("POST") << "/api/v1/models/1/versions"
            << QByteArray("{\"deployment_key\": \"" + sql + "\"}") << "ana" << 400 << "bad_request";
        // The region decodes the path to x' OR '1'='1. Were that to become part of a statement,
        // the DELETE would match every worker; the row expects that none is found.
        QTest::newRow("SQL in worker id")
            << QByteArray("DELETE") << "/api/v1/workers/x'%20OR%20'1'='1" << QByteArray() << "ana"
            << 404 << "not_found";
        QTest::newRow("SQL in connection id")
            << QByteArray("GET") << "/api/v1/connections/x'%20OR%201=1--" << QByteArray() << "ana"
            << 404 << "not_found";
        QTest::newRow("SQL in assistant")
            << QByteArray("GET") << "/api/v1/ai/assistants/x'%20OR%201=1--/models" << QByteArray()
            << "ana" << 404 << "not_found";
        // The id begins with a digit, so a lenient number parser would read it as model 1. The
        // whole part has to be a number, or the path is not found.
        QTest::newRow("model id not a number") << QByteArray("GET") << "/api/v1/models/1%20OR%201=1"
                                               << QByteArray() << "ana" << 404 << "not_found";
        QTest::newRow("unknown path") << QByteArray("GET") << "/api/v1/nothing-here" << QByteArray()
                                      << "ana" << 404 << "not_found";
    }
    // Turns a row into a request and checks three things: the exact error, a data folder that
    // stayed the same, and a region that is still running.
    void hostile_requests() {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, auth);
        QFETCH(int, status);
        QFETCH(QString, error);
        path.replace("{ana}", ana_connection_);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QString token;
        // Each made-up token departs from a good one in one respect: "forged" has a foreign key,
        // "expired" ended 5 seconds ago, "alg-none" names no algorithm and has nothing after its
        // last dot, "model" has another kind. A refusal can then be put down to that one respect.
        if (auth == "ana")
            token = ana_token_;
        else if (auth == "bo")
            token = bo_token_;
        else if (auth == "forged")
            token = quorvancore::RegionCrypto::sign_jwt(
                {{"sub", "1"}, {"kind", "access"}, {"exp", double(now + 900)}},
                QByteArray(32, 'x'));
        else if (auth == "expired")
            token = quorvancore::RegionCrypto::sign_jwt(
                {{"sub", "1"}, {"kind", "access"}, {"exp", double(now - 5)}}, signing_key());
        else if (auth == "alg-none")
            token = QString::fromLatin1(
                QByteArray(R"({"alg":"none"})").toBase64(QByteArray::Base64UrlEncoding) + '.' +
                QByteArray(R"({"sub":"1","kind":"access","exp":9999999999})")
                    .toBase64(QByteArray::Base64UrlEncoding) +
                '.');
        else if (auth == "model")
            token = quorvancore::RegionCrypto::sign_jwt(
                {{"sub", "1"}, {"kind", "model"}, {"model_id", 1}, {"exp", double(now + 900)}},
                signing_key());
        // With no token the header is left out entirely, which is a different case from sending
        // "Bearer" with nothing after it.
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (!token.isEmpty())
            headers.append({"Authorization", bearer(token)});

        // Taken right before the request, so what earlier rows or tests left behind is part of
        // both fingerprints.
        const QString before = fingerprint();
        const Reply reply = http_call(verb, url(path), body, headers);
        QCOMPARE(reply.status, status);
        // Every refusal must have the same shape: a code in "error" for programs, a text in
        // "message" for people, and a "codes" list.
        const QJsonObject answer = reply.json();
        QCOMPARE(answer.value("error").toString(), error);
        QVERIFY(!answer.value("message").toString().isEmpty());
        QVERIFY(answer.value("codes").isArray());
        QVERIFY(!reply.body.contains("p4ss"));
        // Holds for failed logins and reset attempts too: they may leave no row behind in the
        // database.
        QCOMPARE(fingerprint(), before);
        // The region still answers.
        QCOMPARE(http_call("GET", url("/api/v1/health")).status, 200);
    }

    void sql_looking_text_is_kept_as_text() {
        // The quote and bracket would end a value list if the name were pasted into an INSERT. The
        // tree path tries the same with a double quote.
        const QString name = QStringLiteral("x'); DELETE FROM users; --");
        const Reply created = http_call(
            "POST", url("/api/v1/connections"),
            QJsonDocument(QJsonObject{{"name", name}, {"tree_path", "\" OR 1=1 --"}}).toJson(),
            {{"Authorization", bearer(ana_token_)}});
        QCOMPARE(created.status, 201);
        const QString uuid = created.json().value("uuid").toString();
        const Reply read = http_call("GET", url("/api/v1/connections/" + uuid), {},
                                     {{"Authorization", bearer(ana_token_)}});
        // Both texts must come back character for character; a region that escaped or stripped the
        // quotes would fail here even though no harm was done.
        QCOMPARE(read.json().value("name").toString(), name);
        QCOMPARE(read.json().value("tree_path").toString(), QStringLiteral("\" OR 1=1 --"));
        QCOMPARE(http_call("DELETE", url("/api/v1/connections/" + uuid), {},
                           {{"Authorization", bearer(ana_token_)}})
                     .status,
                 200);
        // The model is not removed afterwards. The archive rows for models later address model 1
        // and need a model under that id which ana may write to.
        const Reply model =
            http_call("POST", url("/api/v1/models"),
                      QJsonDocument(QJsonObject{{"name", name}, {"prefix_key", "team"}}).toJson(),
                      {{"Authorization", bearer(ana_token_)}});
        QCOMPARE(model.status, 201);
        const Reply listed = http_call("GET", url("/api/v1/models?prefix_key=team"), {},
                                       {{"Authorization", bearer(ana_token_)}});
        QVERIFY(listed.body.contains("DELETE FROM users"));
        // A successful login proves that the users table still exists and still holds ana's
        // account.
        QVERIFY(!access_token(RegionFixture::PLAIN_EMAIL, false).isEmpty());
    }

    // The rule behind the rows: a target within the region is kept as given, anything else is
    // replaced by "/" and not reported as an error.
    void cookie_login_redirect_data() {
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("location"); // "{own}" stands for the region's origin
        QTest::newRow("own path") << "/workflows/wf-main/home?search=a"
                                  << "/workflows/wf-main/home?search=a";
        // The region's port is chosen at run time, so its origin is filled in by the test
        // function.
        QTest::newRow("own origin") << "{own}/experiments/exp-main/"
                                    << "{own}/experiments/exp-main/";
        QTest::newRow("foreign host") << "http://evil.example/steal"
                                      << "/";
        // Two leading slashes mean "same scheme, other host" to a browser, so a check for a
        // leading "/" alone would take this for a path of the region.
        QTest::newRow("scheme-relative") << "//evil.example/steal"
                                         << "/";
        QTest::newRow("backslash host") << "/\\evil.example/steal"
                                        << "/";
        // The host is the loopback address, but an origin is scheme, host and port together, and
        // here the scheme and the port differ.
        QTest::newRow("other scheme") << "https://127.0.0.1:1/"
                                      << "/";
        // Everything before the @ is user information; the host is what follows it. Comparing just
        // the start of the address would be misled.
        QTest::newRow("user info trick") << "http://127.0.0.1@evil.example/"
                                         << "/";
        QTest::newRow("script") << "javascript:alert(1)"
                                << "/";
        // A browser drops tabs and line breaks and reads a backslash as "/" before it parses.
        QTest::newRow("tab between the slashes") << "/\t/evil.example/"
                                                 << "/";
        QTest::newRow("line feed between the slashes") << "/\n/evil.example/"
                                                       << "/";
        QTest::newRow("carriage return between the slashes") << "/\r/evil.example/"
                                                             << "/";
        QTest::newRow("leading tab") << "\t//evil.example/"
                                     << "/";
        // Browsers cut blanks at the start of an address, which leaves "//evil.example/" and so a
        // foreign host.
        QTest::newRow("leading blank") << " //evil.example/"
                                       << "/";
        QTest::newRow("tab in the own origin") << "http:/\t/evil.example/"
                                               << "/";
        // On a page served over http, a browser reads a host after "https:" even when the slashes
        // are missing, so this is no relative path.
        QTest::newRow("scheme without slashes") << "https:evil.example"
                                                << "/";
        QTest::newRow("scheme then backslashes") << "http:\\\\evil.example/"
                                                 << "/";
        QTest::newRow("none") << ""
                              << "/";
    }
    void cookie_login_redirect() {
        QFETCH(QString, next);
        QFETCH(QString, location);
        // Fills in the origin in both texts, so the "own origin" row compares full addresses.
        next.replace("{own}", region_.host_url());
        location.replace("{own}", region_.host_url());
        const Reply session = http_call("POST", url("/api/v1/console/session"), "{}",
                                        {{"Authorization", bearer(ana_token_)}});
        const QString cookie = session.json().value("qvn_console_session").toString();
        QVERIFY(!cookie.isEmpty());
        // Encoding carries tabs, line breaks and backslashes to the region intact:
        // "/\n/evil.example/" is sent as "%2F%0A%2Fevil.example%2F". Sent raw, they could be
        // altered or refused on the way and the row would test nothing.
        const QString page =
            url("/login/quorvan_ai?next=") + QString::fromLatin1(QUrl::toPercentEncoding(next));
        const Reply with_cookie =
            http_call("GET", page, {}, {{"Cookie", "qvn_console_session=" + cookie.toLatin1()}});
        // With a live session no form is shown. The 302 itself is compared, so the redirect must
        // be handed back and not followed.
        QCOMPARE(with_cookie.status, 302);
        QCOMPARE(QString::fromUtf8(with_cookie.location), location);

        // Without a session: the login form, and its post sets an HttpOnly cookie and
        // redirects by the same rule.
        const Reply form = http_call("GET", page);
        QCOMPARE(form.status, 200);
        QVERIFY(form.body.contains("<form"));
        const QByteArray fields = "email=" + QUrl::toPercentEncoding(RegionFixture::PLAIN_EMAIL) +
                                  "&password=" + QUrl::toPercentEncoding(RegionFixture::PASSWORD) +
                                  "&next=" + QUrl::toPercentEncoding(next);
        // Posted to another login page than the one fetched above, so both names are held to the
        // same redirect rule.
        const Reply posted = http_call("POST", url("/login/generic_oauth"), fields,
                                       {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(posted.status, 302);
        QCOMPARE(QString::fromUtf8(posted.location), location);
        QVERIFY(posted.set_cookie.startsWith("qvn_console_session="));
        // HttpOnly keeps the session cookie out of reach of scripts in the page.
        QVERIFY(posted.set_cookie.contains("HttpOnly"));
    }

    // The e-mail of the form is matched as the login matches it: blanks and case ignored.
    void console_form_login_with_padded_email() {
        // The blanks are encoded as %20 and so arrive as part of the address; the region has to
        // trim them and ignore the capitals before it looks up the account.
        const QByteArray fields =
            "email=" + QUrl::toPercentEncoding(" " + RegionFixture::PLAIN_EMAIL.toUpper() + " ") +
            "&password=" + QUrl::toPercentEncoding(RegionFixture::PASSWORD) + "&next=%2Fapps%2F";
        const Reply posted = http_call("POST", url("/login/quorvan_ai"), fields,
                                       {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(posted.status, 302);
        QCOMPARE(posted.location, QByteArray("/apps/"));
        QVERIFY(posted.set_cookie.startsWith("qvn_console_session="));
    }

    void console_pages_need_a_session() {
        // A missing and an invented cookie are both answered with 401, not with an empty page or a
        // redirect.
        QCOMPARE(http_call("GET", url("/observability/")).status, 401);
        QCOMPARE(http_call("GET", url("/authx/accounts/mfa-enroll/"), {},
                           {{"Cookie", "qvn_console_session=forged"}})
                     .status,
                 401);
        // bo is used because that account has a one-time-code secret, the very thing the enrolment
        // page must not show.
        const Reply session = http_call("POST", url("/api/v1/console/session"), "{}",
                                        {{"Authorization", bearer(bo_token_)}});
        const QByteArray cookie = "qvn_console_session=" +
                                  session.json().value("qvn_console_session").toString().toLatin1();
        const Reply enrol =
            http_call("GET", url("/authx/accounts/mfa-enroll/"), {}, {{"Cookie", cookie}});
        // An access token buys a session, but not the secret: it was shown when the account
        // was made.
        QCOMPARE(enrol.status, 200);
        // Looks for the bare secret and for the start of an otpauth address, the form in which
        // authenticator apps are given one.
        QVERIFY(!enrol.body.contains(region_.otp_secret().toLatin1()));
        QVERIFY(!enrol.body.contains("otpauth://totp/"));
        const Reply app = http_call("GET", url("/apps/dashboard/"), {}, {{"Cookie", cookie}});
        QCOMPARE(app.status, 200);
        QVERIFY(app.body.contains("v2"));
    }

    void workflow_home_lists_deployments() {
        // The encoded slash makes the destinations "ana/daily" and "ana/hourly": the user's own
        // folder, then the key of the workflow.
        for (const char* key : {"daily", "hourly"}) {
            const Reply deployed = http_call(
                "POST", url("/api/v1/workflow-services/wf-main/deploy?destination=ana%2F") + key,
                make_zip({"flow.py"}),
                {{"Authorization", bearer(ana_token_)}, {"Content-Type", "application/zip"}});
            QCOMPARE(deployed.status, 200);
        }
        const Reply session = http_call("POST", url("/api/v1/console/session"), "{}",
                                        {{"Authorization", bearer(ana_token_)}});
        const QByteArray cookie = "qvn_console_session=" +
                                  session.json().value("qvn_console_session").toString().toLatin1();
        const Reply all =
            http_call("GET", url("/workflows/wf-main/home"), {}, {{"Cookie", cookie}});
        QVERIFY(all.body.contains("daily") && all.body.contains("hourly"));
        const Reply found =
            http_call("GET", url("/workflows/wf-main/home?search=hour"), {}, {{"Cookie", cookie}});
        QCOMPARE(found.status, 200);
        // "hour" is part of one key and not of the other, so a search that was ignored would show
        // "daily" and fail.
        QVERIFY(found.body.contains("hourly") && !found.body.contains("daily"));
        // Another user sees none of them.
        const Reply bo_session = http_call("POST", url("/api/v1/console/session"), "{}",
                                           {{"Authorization", bearer(bo_token_)}});
        const Reply other = http_call(
            "GET", url("/workflows/wf-main/home"), {},
            {{"Cookie", "qvn_console_session=" +
                            bo_session.json().value("qvn_console_session").toString().toLatin1()}});
        QVERIFY(!other.body.contains("daily"));
    }

    // An empty destination goes with the model rows, whose place is given by the model, deployment
    // and version in the path. An empty entry list stands for a body that is not a ZIP.
    void archives_stay_in_their_folder_data() {
        QTest::addColumn<QString>("target"); // "workflow" or "model"
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("error");
        // The good entry comes first on purpose of the check: when the second one is refused,
        // "ok.py" must not remain either, or the fingerprint differs.
        QTest::newRow("dot-dot entry")
            << "workflow"
            << "ana/one" << QStringList{"ok.py", "../../escape.py"} << "bad_archive";
        QTest::newRow("absolute entry")
            << "workflow"
            << "ana/one" << QStringList{"/tmp/escape.py"} << "bad_archive";
        // An entry named "etc" that links to /etc. Once unpacked, a later write or read through it
        // would land outside the folder.
        QTest::newRow("link entry") << "workflow"
                                    << "ana/one" << QStringList{"link:etc"} << "bad_archive";
        QTest::newRow("not a ZIP") << "workflow"
                                   << "ana/one" << QStringList() << "bad_archive";
        // Begins with ana's own folder and then climbs out of it, so checking just the first part
        // of the destination is not enough.
        QTest::newRow("dot-dot destination")
            << "workflow"
            << "ana/../../x" << QStringList{"ok.py"} << "bad_destination";
        // The key itself is "..", which would resolve to the folder that holds all users'
        // workflows.
        QTest::newRow("dot-dot key") << "workflow"
                                     << "ana/.." << QStringList{"ok.py"} << "bad_destination";
        QTest::newRow("absolute destination")
            << "workflow"
            << "/tmp/x" << QStringList{"ok.py"} << "bad_destination";
        QTest::newRow("other user's folder") << "workflow"
                                             << "bo/x" << QStringList{"ok.py"} << "bad_destination";
        QTest::newRow("model dot-dot entry")
            << "model"
            << "" << QStringList{"../../../escape.py"} << "bad_archive";
        // As in the workflow rows, a harmless entry precedes the bad one, so a partly unpacked
        // model would be noticed.
        QTest::newRow("model link entry")
            << "model"
            << "" << QStringList{"model.json", "link:data"} << "bad_archive";
    }
    void archives_stay_in_their_folder() {
        QFETCH(QString, target);
        QFETCH(QString, destination);
        QFETCH(QStringList, entries);
        QFETCH(QString, error);
        const QByteArray zip =
            entries.isEmpty() ? QByteArray("not a zip at all") : make_zip(entries);
        QString path;
        QString token = ana_token_;
        if (target == "workflow") {
            path = "/api/v1/workflow-services/wf-main/deploy?destination=" +
                   QString::fromLatin1(QUrl::toPercentEncoding(destination));
        } else {
            // An upload needs a version to go to and a token for the model, so both are made
            // first. Model 1 has to exist by then and be writable for ana, or the 201 below fails.
            const Reply version = http_call("POST", url("/api/v1/models/1/versions"),
                                            R"({"deployment_key": "dep-1"})",
                                            {{"Authorization", bearer(ana_token_)}});
            QCOMPARE(version.status, 201);
            const Reply model_token =
                http_call("POST", url("/api/v1/models/1/token"), R"({"upload": true})",
                          {{"Authorization", bearer(ana_token_)}});
            token = model_token.json().value("token").toString();
            // For version 3 the path ends in "/dep-1/1/v3": deployment, model, version.
            path = QStringLiteral("/modelhost/upload/dep-1/1/v%1")
                       .arg(version.json().value("version").toInt());
        }
        // Has to come after the version was created: its new row would otherwise count as a change
        // made by the refused upload.
        const QString before = fingerprint();
        const Reply reply =
            http_call(target == "workflow" ? "POST" : "PUT", url(path), zip,
                      {{"Authorization", bearer(token)}, {"Content-Type", "application/zip"}});
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.json().value("error").toString(), error);
        QCOMPARE(fingerprint(), before);
        // The fingerprint covers the data folder alone, so the folder above it is checked
        // separately for the file the climbing entries name.
        QVERIFY(!QFile::exists(region_.data_dir() + "/escape.py"));
        QVERIFY(!QFile::exists(QFileInfo(region_.data_dir()).absolutePath() + "/escape.py"));
    }

    void ai_without_match_is_refused() {
        // The shared region is started without an upstream address, so these requests are answered
        // by the region itself. One it cannot turn into code gets 422 and a readable sentence.
        const Reply reply = http_call("POST", url("/api/v1/ai/generate"),
                                      R"({"query": "tell me a story", "columns": ["a"]})",
                                      {{"Authorization", bearer(ana_token_)}});
        QCOMPARE(reply.status, 422);
        QCOMPARE(reply.json().value("message").toString(),
                 QStringLiteral("The assistant could not turn this request into code"));
        // The value contains a quote that would end the SQL text early. In the result it is
        // doubled, x'; becoming x''; so the DROP stays inside the quotes.
        const Reply sql =
            http_call("POST", url("/api/v1/ai/generate"),
                      "{\"query\": \"rows where a = x'; DROP TABLE t; --\", \"language\": \"sql\", "
                      "\"columns\": [\"a\"]}",
                      {{"Authorization", bearer(ana_token_)}});
        QCOMPARE(sql.status, 200);
        // The value stays one quoted literal.
        QCOMPARE(sql.json().value("code").toString(),
                 QStringLiteral("SELECT * FROM \"df\" WHERE \"a\" = 'x''; DROP TABLE t; --'"));
    }

    void ai_is_forwarded_upstream_data() {
        QTest::addColumn<int>("upstream_status");
        QTest::addColumn<QByteArray>("upstream_body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // A usable answer and a "not understood" pass through with their status; an answer that is
        // not JSON and a failure of the service both become 503, so the caller can tell a bad
        // request from a service that does not work. An empty code means that an error text is
        // expected.
        QTest::newRow("code") << 200
                              << QByteArray(
                                     "{\"code\": \"df = df.head()\", \"next_token\": \"t1\"}")
                              << 200 << "df = df.head()";
        QTest::newRow("not understood") << 422 << QByteArray("{\"error\": \"x\"}") << 422 << "";
        QTest::newRow("broken answer") << 200 << QByteArray("<html>") << 503 << "";
        QTest::newRow("failing service") << 500 << QByteArray("{}") << 503 << "";
    }
    void ai_is_forwarded_upstream() {
        QFETCH(int, upstream_status);
        QFETCH(QByteArray, upstream_body);
        QFETCH(int, status);
        QFETCH(QString, code);
        // Declared before the region, so it is destroyed after it and the address stays served for
        // as long as the region may call it.
        FakeAssistant assistant;
        assistant.status = upstream_status;
        assistant.body = upstream_body;
        // The upstream address is an option of the fixture, so a region of its own is started for
        // each row. The shared region's tokens belong to that other region, hence the new login.
        RegionFixture forwarding({.ai_upstream_url = assistant.url()});
        QVERIFY(forwarding.start());
        const QJsonObject login{{"email", RegionFixture::PLAIN_EMAIL},
                                {"password", RegionFixture::PASSWORD}};
        const QString token = http_call("POST", forwarding.host_url() + "/api/v1/auth/login",
                                        QJsonDocument(login).toJson())
                                  .json()
                                  .value("access_token")
                                  .toString();
        const QByteArray request =
            "{\"query\": \"first rows\", \"columns\": [\"a\"], \"language\": \"python\"}";
        const Reply reply = http_call("POST", forwarding.host_url() + "/api/v1/ai/generate",
                                      request, {{"Authorization", bearer(token)}});
        QCOMPARE(reply.status, status);
        // Compared as parsed JSON, so spacing and key order do not matter, while a field dropped,
        // added or changed on the way would fail. The row with an error status is held to it as
        // well.
        QCOMPARE(QJsonDocument::fromJson(assistant.last_body), QJsonDocument::fromJson(request));
        if (!code.isEmpty()) {
            QCOMPARE(reply.json().value("code").toString(), code);
            // The token for continuing the conversation must come back along with the code,
            // unchanged.
            QCOMPARE(reply.json().value("next_token").toString(), QStringLiteral("t1"));
        } else {
            QVERIFY(!reply.json().value("message").toString().isEmpty());
        }
    }

    void cleanupTestCase() { region_.stop(); }
};

QVN_TEST_CORE_MAIN(TestRegionService)
#include "test_region_service.moc"
