// SPDX-License-Identifier: GPL-3.0-or-later
// An S3-compatible server of the test's own: s3rver (named by QVN_S3RVER or on PATH) on a free
// loopback port with one bucket, seeded with Debian's python3-boto3. s3rver knows the access key
// "S3RVER" only; it is started so that any secret key signs, which lets a test use a marked
// secret and look for it afterwards.
#pragma once

#include "sdk/sources/conn_conf.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

namespace qvn_test {

class S3Fixture {
public:
    static inline const QString ACCESS_KEY = QStringLiteral("S3RVER");
    static inline const QString REGION_NAME = QStringLiteral("us-east-1");

    // With `any_secret_signs` false the server checks signatures against its own secret key,
    // which is "S3RVER" too.
    explicit S3Fixture(QString bucket = QStringLiteral("sales"), bool any_secret_signs = true)
        : bucket_(std::move(bucket)), any_secret_signs_(any_secret_signs) {}
    ~S3Fixture() { stop(); }
    S3Fixture(const S3Fixture&) = delete;
    S3Fixture& operator=(const S3Fixture&) = delete;

    // Empty when s3rver is not installed.
    static QString program() {
        const QString named = qEnvironmentVariable("QVN_S3RVER");
        return named.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("s3rver")) : named;
    }
    QString bucket() const { return bucket_; }
    QString endpoint_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    int port() const { return port_; }

    // Empty when the server answers on its port, else what went wrong. The server takes a
    // port of its own and names it: a port picked here and handed over could be taken by
    // another test's server while node loads.
    QString start() {
        server_.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{QStringLiteral("-d"),
                         dir_.filePath(QStringLiteral("s3")),
                         QStringLiteral("-a"),
                         QStringLiteral("127.0.0.1"),
                         QStringLiteral("-p"),
                         QStringLiteral("0"),
                         QStringLiteral("--configure-bucket"),
                         bucket_,
                         QStringLiteral("-s")};
        if (any_secret_signs_)
            args << QStringLiteral("--allow-mismatched-signatures");
        server_.start(program(), args);
        if (!server_.waitForStarted())
            return QStringLiteral("s3rver did not start");
        // A bound, not a speed goal: node takes a moment to load s3rver.
        static const QRegularExpression listening(
            QStringLiteral("S3rver listening on 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray out;
        QDeadlineTimer up(30000);
        while (!up.hasExpired() && server_.state() == QProcess::Running) {
            server_.waitForReadyRead(200);
            out += server_.readAll();
            const QRegularExpressionMatch m = listening.match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                port_ = quint16(m.captured(1).toUInt());
                return {};
            }
        }
        return QStringLiteral("s3rver did not say where it listens: ") + QString::fromUtf8(out);
    }

    // The bucket as a user names it, signed with `secret` (any secret signs here).
    std::shared_ptr<quorvancore::S3ConnConf> conn_conf(const QString& secret) const {
        auto conf = std::make_shared<quorvancore::S3ConnConf>(
            quorvancore::S3ConnConf::Init{.aws_access_key_id = ACCESS_KEY,
                                          .aws_secret_access_key = secret,
                                          .s3_bucket = bucket_});
        conf->endpoint_url = endpoint_url();
        conf->region_name = REGION_NAME;
        return conf;
    }

    // Runs boto3 `code` on the bucket, with `s3` its client, `B` its name and `args` from
    // sys.argv[3] on; `input` is its standard input. Its output, or "<python failed: ...>".
    QString boto(const QString& code, const QStringList& args = {},
                 const QByteArray& input = {}) const {
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-I"), QStringLiteral("-c"),
                             QStringLiteral("import boto3, json, sys, base64, os\n"
                                            "s3 = boto3.client('s3', endpoint_url=sys.argv[1],"
                                            " region_name='us-east-1', aws_access_key_id="
                                            "'S3RVER', aws_secret_access_key='reading')\n"
                                            "B = sys.argv[2]\n") +
                                 code,
                             endpoint_url(), bucket_} +
                     args);
        py.write(input);
        py.closeWriteChannel();
        // A bound, not a speed goal: the objects can be large.
        if (!py.waitForFinished(120000) || py.exitCode() != 0)
            return QStringLiteral("<python failed: ") +
                   QString::fromUtf8(py.readAllStandardError()) + QLatin1Char('>');
        return QString::fromUtf8(py.readAllStandardOutput());
    }

    // Every object under `prefix` + "/", by the rest of its key. (s3rver lists no open
    // multipart uploads.) When boto3 fails, its complaint under "<error>".
    QMap<QString, QByteArray> objects(const QString& prefix) const {
        const QString text = boto(
            QStringLiteral("out = {}\n"
                           "p = sys.argv[3] + '/'\n"
                           "for o in s3.list_objects_v2(Bucket=B, Prefix=p).get('Contents', []):\n"
                           "    body = s3.get_object(Bucket=B, Key=o['Key'])['Body'].read()\n"
                           "    out[o['Key'][len(p):]] = base64.b64encode(body).decode()\n"
                           "print(json.dumps(out))\n"),
            {prefix});
        QMap<QString, QByteArray> out;
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        for (auto it = o.begin(); it != o.end(); ++it)
            out.insert(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
        if (o.isEmpty() && text.startsWith(u'<'))
            out.insert(QStringLiteral("<error>"), text.toUtf8());
        return out;
    }

    // Puts each key's text into the bucket; empty when done, else boto3's complaint.
    QString put(const QMap<QString, QByteArray>& objects) {
        QJsonObject body;
        for (auto it = objects.cbegin(); it != objects.cend(); ++it)
            body.insert(it.key(), QString::fromUtf8(it.value()));
        QProcess py;
        py.setProcessChannelMode(QProcess::MergedChannels);
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-I"), QStringLiteral("-c"),
                  QStringLiteral(
                      "import boto3, json, sys\n"
                      "s3 = boto3.client('s3', endpoint_url=sys.argv[1], region_name=sys.argv[2],"
                      " aws_access_key_id=sys.argv[3], aws_secret_access_key='seeding')\n"
                      "for key, text in json.loads(sys.stdin.read()).items():\n"
                      "    s3.put_object(Bucket=sys.argv[4], Key=key, Body=text.encode())\n"),
                  endpoint_url(), REGION_NAME, ACCESS_KEY, bucket_});
        py.write(QJsonDocument(body).toJson(QJsonDocument::Compact));
        py.closeWriteChannel();
        if (!py.waitForFinished(60000) || py.exitCode() != 0)
            return QString::fromUtf8(py.readAll());
        return {};
    }

    void stop() {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.kill();
        server_.waitForFinished(5000);
    }

private:
    QString bucket_;
    bool any_secret_signs_ = true;
    QTemporaryDir dir_;
    QProcess server_;
    quint16 port_ = 0;
};

} // namespace qvn_test
