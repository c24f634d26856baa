// SPDX-License-Identifier: GPL-3.0-or-later
// A region seeded for the catalogue sources and the region's web pages: app prefixes with apps
// (one name with a space, one made of path and address characters), three deployed workflows
// (one without a description) and a user whose name needs escaping in an address; and a page
// server on another loopback host that records the cookies it is sent.
#pragma once

#include "support/region_fixture.h"

#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/core/remote_io.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace qvn_test {

struct CatalogueFixture {
    static inline const QString APP_WITH_SPACE = QStringLiteral("sales report");
    static inline const QString HOSTILE_APP = QStringLiteral("../x?y#z");
    static inline const QString ODD_EMAIL = QStringLiteral("odd@example.org");
    static inline const QString ODD_USERNAME = QStringLiteral("a&b #c+d");
    // dag_id, description ("" for none), in the order the region lists them.
    static inline const QList<std::pair<QString, QString>> WORKFLOWS = {
        {QStringLiteral("alpha_load"), QStringLiteral("Loads the alpha feed")},
        {QStringLiteral("beta_clean"), QString()},
        {QStringLiteral("gamma_report"), QStringLiteral("Weekly report")}};

    static RegionFixtureOptions options() {
        RegionFixtureOptions o;
        o.extra_settings = QJsonObject{
            {QStringLiteral("app_prefixes"),
             QJsonArray{QJsonObject{{QStringLiteral("key"), QStringLiteral("apps")},
                                    {QStringLiteral("prefix"), QStringLiteral("team/apps")},
                                    {QStringLiteral("writers"), QJsonArray{QStringLiteral("*")}}}}},
            {QStringLiteral("apps"),
             QJsonArray{app(QStringLiteral("dashboard")), app(APP_WITH_SPACE), app(HOSTILE_APP)}}};
        return o;
    }

    // Adds the user with the odd name; deploys the workflows as the plain user and one as the
    // odd user.
    static bool seed(const RegionFixture& fixture) {
        QTemporaryDir dir;
        const QString password_file = dir.filePath(QStringLiteral("password.txt"));
        QFile pw(password_file);
        if (!pw.open(QIODevice::WriteOnly))
            return false;
        pw.write(RegionFixture::PASSWORD.toUtf8() + '\n');
        pw.close();
        if (RegionFixture::admin(fixture.data_dir(),
                                 {QStringLiteral("user"), QStringLiteral("add"),
                                  QStringLiteral("--email"), ODD_EMAIL,
                                  QStringLiteral("--password-file"), password_file,
                                  QStringLiteral("--username"), ODD_USERNAME}) != 0)
            return false;
        quorvancore::K8sConsoleClient ana(login(fixture, RegionFixture::PLAIN_EMAIL, "ana"));
        for (const auto& [dag_id, description] : WORKFLOWS)
            if (!deploy(ana, QStringLiteral("ana/") + dag_id, description, dir.path()))
                return false;
        quorvancore::K8sConsoleClient odd(login(fixture, ODD_EMAIL, ODD_USERNAME));
        return deploy(odd, ODD_USERNAME + QStringLiteral("/nightly"), QStringLiteral("Nightly"),
                      dir.path());
    }

    // A region object for a login, with the user name the desktop keeps beside it.
    static quorvancore::K8sRegionPtr login(const RegionFixture& fixture, const QString& email,
                                           const QString& username) {
        quorvancore::K8sTokenManager tokens(
            {.host_url = fixture.host_url(), .email = email, .password = RegionFixture::PASSWORD});
        return std::make_shared<quorvancore::K8sRegion>(
            std::make_shared<quorvancore::K8sConfig>(quorvancore::K8sConfigInit{
                .host_url = fixture.host_url(),
                .email = email,
                .refresh_token = tokens.login_with_credentials().refresh_token,
                .username = username}));
    }

private:
    static QJsonObject app(const QString& name) {
        return QJsonObject{{QStringLiteral("name"), name},
                           {QStringLiteral("prefix_key"), QStringLiteral("apps")},
                           {QStringLiteral("versions"), QJsonArray{1}}};
    }

    static bool deploy(quorvancore::K8sConsoleClient& client, const QString& destination,
                       const QString& description, const QString& scratch) {
        const QString folder =
            scratch + QStringLiteral("/") + destination.section(QLatin1Char('/'), 1);
        QDir().mkpath(folder);
        QFile flow(folder + QStringLiteral("/workflow.json"));
        if (!flow.open(QIODevice::WriteOnly))
            return false;
        QJsonObject manifest{{QStringLiteral("name"), destination}};
        if (!description.isEmpty())
            manifest.insert(QStringLiteral("description"), description);
        flow.write(QJsonDocument(manifest).toJson());
        flow.close();
        return client
            .deploy_workflow(QStringLiteral("wf-main"), destination,
                             quorvancore::zip_folder(folder))
            .success();
    }
};

// A plain page server on another loopback host that keeps the Cookie header of each request.
class CookieRecordingServer : public QTcpServer {
public:
    QStringList cookies;
    QStringList paths;
    int requests = 0;

    bool start() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    buffer_[socket] += socket->readAll();
                    const QByteArray& data = buffer_[socket];
                    if (!data.contains("\r\n\r\n"))
                        return;
                    ++requests;
                    paths << QString::fromLatin1(data.split(' ').value(1));
                    for (const QByteArray& line : data.split('\n'))
                        if (line.toLower().startsWith("cookie:"))
                            cookies << QString::fromLatin1(line.mid(7).trimmed());
                    buffer_.remove(socket);
                    const QByteArray body = "<html><title>Other</title></html>";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: "
                                  "close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return listen(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    }
    QString base_url() const { return QStringLiteral("http://127.0.0.2:%1/").arg(serverPort()); }

private:
    QHash<QTcpSocket*, QByteArray> buffer_;
};

} // namespace qvn_test
