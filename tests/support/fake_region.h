// SPDX-License-Identifier: GPL-3.0-or-later
// Regions of the tests' own: a region console and model host on a free loopback port, answering
// as a region would (and, when told to, as a broken one), and a region object known only by its
// key, for code that matches regions without asking them anything.
#pragma once

#include "sdk/cloud/cloud_def.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTcpServer>
#include <QThread>

#include <memory>

namespace qvn_test {

struct SeenRequest {
    QString method;
    QString path;
    QByteArray authorization;
    QJsonObject body;
};

// How one endpoint answers.
enum class Answer { OK, NULL_VALUE, REFUSE, SERVER_ERROR, BAD_JSON, EMPTY_LIST };

// The console runs on a thread of its own, so callers that block the test's thread still get
// their answers.
class FakeRegion {
public:
    static inline const QString REFRESH_TOKEN = QStringLiteral("rt-good");
    static inline const QString ACCESS_TOKEN = QStringLiteral("at-1");
    static inline const QString MODEL_TOKEN = QStringLiteral("mt-7");

    FakeRegion() {
        thread_.start();
        context_ = new QObject();
        context_->moveToThread(&thread_);
        QMetaObject::invokeMethod(
            context_, [this] { start_server(); }, Qt::BlockingQueuedConnection);
    }
    ~FakeRegion() {
        QMetaObject::invokeMethod(
            context_,
            [this] {
                server_.reset();
                delete context_;
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    QString host_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

    // A loopback address where nothing listens.
    static QString closed_host_url() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return QStringLiteral("http://127.0.0.1:%1").arg(port);
    }

    void set(Answer login, Answer model_token, Answer model_config, Answer workflows) {
        QMutexLocker lock(&mutex_);
        login_ = login;
        model_token_ = model_token;
        model_config_ = model_config;
        workflows_ = workflows;
    }
    QList<SeenRequest> requests() const {
        QMutexLocker lock(&mutex_);
        return seen_;
    }
    QStringList paths() const {
        QStringList out;
        for (const SeenRequest& r : requests())
            out << r.method + QLatin1Char(' ') + r.path;
        return out;
    }

private:
    static QHttpServerResponse
    json(const QJsonValue& value,
         QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok) {
        const QByteArray body =
            value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        return QHttpServerResponse("application/json", body, status);
    }
    static QHttpServerResponse error(QHttpServerResponse::StatusCode status, const QString& code,
                                     const QString& message) {
        return json(QJsonObject{{"error", code}, {"message", message}, {"codes", QJsonArray{code}}},
                    status);
    }
    static QHttpServerResponse broken() {
        return QHttpServerResponse("application/json",
                                   "{\"token\": ", QHttpServerResponse::StatusCode::Ok);
    }

    void start_server() {
        server_ = std::make_unique<QHttpServer>();
        server_->route("/<arg>", [this](const QUrl&, const QHttpServerRequest& request) {
            return answer(request);
        });
        port_ = server_->listen(QHostAddress::LocalHost, 0);
    }

    QHttpServerResponse answer(const QHttpServerRequest& request) {
        QMutexLocker lock(&mutex_);
        SeenRequest seen;
        seen.method = request.method() == QHttpServerRequest::Method::Post ? "POST" : "GET";
        seen.path = request.url().path(QUrl::FullyEncoded);
        seen.authorization = request.value("Authorization");
        seen.body = QJsonDocument::fromJson(request.body()).object();
        seen_ << seen;
        const QString path = seen.path;
        const QByteArray bearer = seen.authorization;
        using S = QHttpServerResponse::StatusCode;

        if (path == "/api/v1/auth/token") {
            if (login_ == Answer::REFUSE ||
                seen.body.value("refresh_token").toString() != REFRESH_TOKEN)
                return error(S::Unauthorized, "unauthorized", "The login has expired");
            return json(QJsonObject{{"access_token", ACCESS_TOKEN},
                                    {"expires_in", 900},
                                    {"refresh_token", REFRESH_TOKEN}});
        }
        if (path.startsWith("/api/v1/") && bearer != "Bearer " + ACCESS_TOKEN.toUtf8())
            return error(S::Unauthorized, "unauthorized", "No valid access token");
        if (path == "/api/v1/models/7/token") {
            switch (model_token_) {
            case Answer::NULL_VALUE:
                return json(QJsonObject{{"token", QJsonValue::Null}});
            case Answer::REFUSE:
                return error(S::Forbidden, "no_access", "You may not use model 7");
            case Answer::SERVER_ERROR:
                return error(S::InternalServerError, "internal", "Boom");
            case Answer::BAD_JSON:
                return broken();
            default:
                return json(QJsonObject{{"token", MODEL_TOKEN}});
            }
        }
        if (path == "/api/v1/workflow-services") {
            switch (workflows_) {
            case Answer::EMPTY_LIST:
                return json(QJsonArray());
            case Answer::SERVER_ERROR:
                return error(S::InternalServerError, "internal", "Workflow catalogue is down");
            case Answer::BAD_JSON:
                return broken();
            case Answer::NULL_VALUE:
                return json(QJsonObject{{"services", 2}});
            default:
                return json(QJsonArray{
                    QJsonObject{
                        {"key", "wf-main"}, {"name", "Main Airflow"}, {"url", "http://wf/main"}},
                    QJsonObject{
                        {"key", "wf-Night"}, {"name", "Nightly"}, {"url", "http://wf/night"}}});
            }
        }
        if (path.startsWith("/modelhost/") && path.endsWith("/config")) {
            if (bearer != "Bearer " + MODEL_TOKEN.toUtf8())
                return error(S::Unauthorized, "unauthorized", "No valid model token");
            const QJsonObject header{
                {"model_id", 7}, {"model_deployment_key", "dep-1"}, {"traffic_weight", 1.0}};
            switch (model_config_) {
            case Answer::NULL_VALUE:
                return json(QJsonObject{{"header_meta", header}, {"model_conf", QJsonValue::Null}});
            case Answer::REFUSE:
                return error(S::NotFound, "not_found", "No such model version");
            case Answer::SERVER_ERROR:
                return error(S::InternalServerError, "internal", "Boom");
            case Answer::BAD_JSON:
                return broken();
            default:
                return json(
                    QJsonObject{{"header_meta", header},
                                {"model_conf", QJsonObject{{"model_name", "churn_v3"},
                                                           {"problem_type", "classification"}}}});
            }
        }
        return error(S::NotFound, "not_found", "Unknown path " + path);
    }

    QThread thread_;
    QObject* context_ = nullptr;
    std::unique_ptr<QHttpServer> server_;
    quint16 port_ = 0;
    mutable QMutex mutex_;
    Answer login_ = Answer::OK;
    Answer model_token_ = Answer::OK;
    Answer model_config_ = Answer::OK;
    Answer workflows_ = Answer::OK;
    QList<SeenRequest> seen_;
};

// A region that is its key: name, texts and hash key are all the key.
class FakeCloudRegion : public quorvancore::CloudRegion {
public:
    explicit FakeCloudRegion(QString key) : key_(std::move(key)) {}
    QString hash_key() const override { return key_; }
    QString name() const override { return key_; }
    QString long_name() const override { return key_; }
    QString short_name() const override { return key_; }
    QString cloud() const override { return QStringLiteral("k8s"); }
    QString to_text() const override { return key_; }

private:
    QString key_;
};

} // namespace qvn_test

// The widget tests' name for these.
namespace widgets_test = qvn_test;
