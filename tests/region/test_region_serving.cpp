// SPDX-License-Identifier: GPL-3.0-or-later
// Predictions through the region's model host: models fitted here, uploaded and published
// through the SDK, served by a real quorvan-worker --serve-model child and asked through
// ModelHostClient::predict; refused tokens and rows, damaged and hostile model folders, a
// killed server and a stopped region, and sound but costly models that go over the memory and
// seconds the region gives a model host (600 MB, 3 s here).
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace quorvancore;
using qvn_test::RegionFixture;

namespace {

// Fits the test's models with Debian's interpreter: y = 2a + 3b + 1, and "yes" exactly when
// b is 1. A model that runs a command when it is unpickled comes along, and a damaged file.
const char* const FIT_SCRIPT = R"(
import json, os, sys, joblib, pandas as pd
from sklearn.linear_model import LinearRegression, LogisticRegression
out = sys.argv[1]
X = pd.DataFrame({"a": [1.0, 2, 3, 4, 5, 6], "b": [0.0, 1, 0, 1, 0, 1]})
def folder(name, model, conf):
    os.makedirs(os.path.join(out, name))
    if model is not None:
        joblib.dump(model, os.path.join(out, name, "model.joblib"))
    json.dump(conf, open(os.path.join(out, name, "model.json"), "w"))
folder("linear", LinearRegression().fit(X, 2 * X.a + 3 * X.b + 1),
       {"model_name": "linear", "input_columns": ["a", "b"]})
folder("classes", LogisticRegression(C=100).fit(X, ["no", "yes"] * 3), {"model_name": "classes"})
class Hostile:
    def __reduce__(self):
        return (os.system, ("touch " + os.path.join(out, "ran"),))
folder("hostile", Hostile(), {"model_name": "hostile"})
folder("no_model", None, {"model_name": "no_model"})
folder("damaged", None, {"model_name": "damaged"})
open(os.path.join(out, "damaged", "model.joblib"), "wb").write(b"not a model file" * 10)
)";

QJsonDocument records(const char* json) {
    return QJsonDocument::fromJson(json);
}

// `rows` rows of the crafted models' one column.
QJsonDocument ones(int rows) {
    QJsonArray list;
    for (int i = 0; i < rows; ++i)
        list.append(QJsonObject{{"a", 1.0}});
    return QJsonDocument(QJsonObject{{"records", list}});
}

// Bytes written to a process's standard input that it has not read yet; -1 when unknown.
int unread_input(qint64 pid) {
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/fd/0";
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int n = 0;
    const int r = ::ioctl(fd, FIONREAD, &n);
    ::close(fd);
    return r == 0 ? n : -1;
}

// True once every thread of the process is stopped. A stop signal is only queued when kill()
// returns: a thread not yet scheduled when a request arrives reads it before it stops.
bool all_stopped(qint64 pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& id : ids) {
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        const qsizetype name_end = text.lastIndexOf(')');
        if (name_end < 0 || name_end + 2 >= text.size() || text.at(name_end + 2) != 'T')
            return false;
    }
    return !ids.isEmpty();
}

const int MEMORY_MB = 600;
const int PREDICT_SEC = 3;

} // namespace

class TestRegionServing : public QObject {
    Q_OBJECT

    QTemporaryDir models_;
    QTemporaryDir crafted_;
    std::unique_ptr<RegionFixture> region_;
    std::unique_ptr<K8sConsoleClient> client_;
    int next_name_ = 0;

    struct Published {
        qint64 model_id = 0;
        qint64 version_id = 0;
        QString url;
        QString token;
        QString folder; // the region's copy
    };

    // Creates a model with one version, uploads the folder, publishes it (unless told not to)
    // and returns its predict address and usage token.
    Published publish(const QString& folder, bool do_publish = true) {
        Published out;
        const QString name = QStringLiteral("m%1").arg(++next_name_);
        auto [created, model_id] = client_->create_model(name, "team");
        if (!created.success())
            return out;
        auto [versioned, version] = client_->create_model_meta_version(model_id, "dep-1");
        auto [upload_ok, upload_token] = client_->get_model_token(model_id, true);
        if (!versioned.success() || !upload_ok.success() || !upload_token)
            return out;
        ModelHostClient host(20000);
        auto [uploaded, model_url] = host.model_uploader_files({.host_url = region_->host_url(),
                                                                .deployment_key = "dep-1",
                                                                .token = *upload_token,
                                                                .prefix = "team/models",
                                                                .model_id = model_id,
                                                                .model_name = name,
                                                                .version = version.version_tag,
                                                                .model_dir = folder});
        if (!uploaded.success())
            return out;
        if (do_publish && !client_->publish_model_meta_version(version.id).success())
            return out;
        auto [token_ok, token] = client_->get_model_token(model_id);
        if (!token_ok.success() || !token)
            return out;
        out.model_id = model_id;
        out.version_id = version.id;
        out.token = *token;
        out.folder = region_->data_dir() +
                     QStringLiteral("/models/%1/v%2").arg(model_id).arg(version.version);
        out.url = ModelHostUrlResolver().resolve_model_url(
            {.original_host_url = region_->host_url(),
             .prefix = "team/models",
             .model_name = name,
             .version_info = version.to_model_version_info()});
        return out;
    }

    static PredictResult predict(const Published& m, const QJsonDocument& body,
                                 const QString& token = {}) {
        return ModelHostClient(60000).predict(m.url, token.isEmpty() ? m.token : token, body);
    }

    // The interpreters serving that version's folder.
    static QList<qint64> server_pids(const Published& m) {
        return qvn_test::running_pids_with_args({QStringLiteral("-I"), m.folder});
    }

    static QJsonArray rounded(const QJsonArray& values) {
        QJsonArray out;
        for (const QJsonValue& v : values)
            out.append(v.isDouble() ? QJsonValue(qRound64(v.toDouble() * 1e6) / 1e6) : v);
        return out;
    }

private slots:
    void initTestCase() {
        QProcess fit;
        fit.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"), QString::fromLatin1(FIT_SCRIPT), models_.path()});
        QVERIFY(fit.waitForFinished(120000));
        QVERIFY2(fit.exitCode() == 0, fit.readAllStandardError().constData());
        QProcess craft;
        craft.start(
            QStringLiteral("/usr/bin/python3"),
            {qvn_test::data_dir(QStringLiteral("region")) + QStringLiteral("/sandbox_craft.py"),
             crafted_.path(), crafted_.filePath("no-key"), crafted_.filePath("ran")});
        QVERIFY(craft.waitForFinished(120000));
        QVERIFY2(craft.exitCode() == 0, craft.readAllStandardError().constData());
        region_ = std::make_unique<RegionFixture>(qvn_test::RegionFixtureOptions{
            .extra_settings = {{"model_host_memory_mb", MEMORY_MB},
                               {"model_host_predict_sec", PREDICT_SEC}}});
        QVERIFY(region_->start());
        client_ = std::make_unique<K8sConsoleClient>(qvn_test::logged_in_region(*region_), 20000);
    }

    void predicts_with_the_published_model_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QJsonDocument>("body");
        QTest::addColumn<QJsonArray>("expected");
        QTest::newRow("regression, records in an object")
            << "linear" << records(R"({"model_id": 1, "records": [{"a": 5, "b": 1},
                                      {"b": 0, "a": 0}, {"a": 10.5, "b": 0, "extra": "x"}]})")
            << QJsonArray{14.0, 1.0, 22.0};
        QTest::newRow("regression, a bare list")
            << "linear" << records(R"([{"a": -1, "b": 1}])") << QJsonArray{2.0};
        QTest::newRow("classes named by the model's own columns")
            << "classes" << records(R"({"records": [{"a": 3, "b": 1}, {"a": 3, "b": 0}]})")
            << QJsonArray{"yes", "no"};
        QTest::newRow("no rows") << "linear" << records(R"({"records": []})") << QJsonArray{};
    }
    void predicts_with_the_published_model() {
        QFETCH(QString, model);
        QFETCH(QJsonDocument, body);
        QFETCH(QJsonArray, expected);
        const Published m = publish(models_.filePath(model));
        QVERIFY(!m.url.isEmpty());
        const PredictResult got = predict(m, body);
        QVERIFY2(got.op_result.success(), qPrintable(got.op_result.msg));
        QCOMPARE(rounded(got.predictions.object().value("predictions").toArray()), expected);
        // A second request is answered by the same server.
        const QList<qint64> pids = server_pids(m);
        QCOMPARE(pids.size(), 1);
        QVERIFY(predict(m, body).op_result.success());
        QCOMPARE(server_pids(m), pids);
    }

    void refuses_bad_tokens_and_rows_data() {
        QTest::addColumn<QString>("token"); // "" the right one
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("garbage token")
            << "not-a-token" << QByteArray(R"([{"a": 1, "b": 1}])") << "unauthorized"
            << "The Quorvan AI region refused the stored login. Please log in again.";
        QTest::newRow("another model's token")
            << "other" << QByteArray(R"([{"a": 1, "b": 1}])") << "unauthorized"
            << "The Quorvan AI region refused the stored login. Please log in again.";
        QTest::newRow("missing column")
            << "" << QByteArray(R"({"records": [{"a": 1, "b": 1}, {"a": 2}]})") << "bad_input"
            << "Row 2 has no value for the column \"b\"";
        QTest::newRow("row not an object")
            << "" << QByteArray(R"({"records": [[1, 2]]})") << "bad_input"
            << "Row 1 is not an object of column values";
        QTest::newRow("nested value")
            << "" << QByteArray(R"({"records": [{"a": {"x": 1}, "b": 1}]})") << "bad_input"
            << "Row 1: the value of \"a\" is not a single value";
        QTest::newRow("text where a number goes")
            << "" << QByteArray(R"({"records": [{"a": "five", "b": 1}]})") << "bad_input"
            << "The model could not predict these rows: could not convert string to float: "
               "'five'";
        QTest::newRow("no records") << "" << QByteArray(R"({"rows": []})") << "bad_input"
                                    << "The request must hold \"records\", a list of rows";
    }
    void refuses_bad_tokens_and_rows() {
        QFETCH(QString, token);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const Published m = publish(models_.filePath("linear"));
        QVERIFY(!m.url.isEmpty());
        if (token == QLatin1String("other"))
            token = publish(models_.filePath("linear")).token;
        const PredictResult refused = predict(m, QJsonDocument::fromJson(body), token);
        QVERIFY(!refused.op_result.success());
        QCOMPARE(refused.op_result.msg, message);
        QVERIFY2(refused.op_result.msgs.contains(code),
                 qPrintable(refused.op_result.msgs.join(',')));
        QCOMPARE(refused.op_result.is_unauthorized, code == QLatin1String("unauthorized"));
        // The server stays up for the next good request.
        const PredictResult good = predict(m, records(R"([{"a": 1, "b": 1}])"));
        QVERIFY2(good.op_result.success(), qPrintable(good.op_result.msg));
        QCOMPARE(rounded(good.predictions.object().value("predictions").toArray()),
                 QJsonArray{6.0});
    }

    void bad_model_folders_are_reported_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("publish");
        QTest::addColumn<bool>("tamper");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message_start");
        QTest::newRow("not published") << "linear" << false << false << "not_published"
                                       << "The model m";
        QTest::newRow("no model file") << "no_model" << true << false << "bad_model"
                                       << "The model m";
        QTest::newRow("damaged model file") << "damaged" << true << false << "bad_model"
                                            << "The model m";
        QTest::newRow("model file that runs a command") << "hostile" << true << false << "bad_model"
                                                        << "The model m";
        QTest::newRow("model file changed after publish") << "linear" << true << true << "bad_model"
                                                          << "The model m";
    }
    void bad_model_folders_are_reported() {
        QFETCH(QString, model);
        QFETCH(bool, publish);
        QFETCH(bool, tamper);
        QFETCH(QString, code);
        QFETCH(QString, message_start);
        const Published m = this->publish(models_.filePath(model), publish);
        QVERIFY(!m.url.isEmpty());
        if (tamper) {
            QFile file(m.folder + "/model.joblib");
            QVERIFY(file.open(QIODevice::Append));
            file.write("extra");
        }
        const PredictResult refused = predict(m, records(R"([{"a": 1, "b": 1}])"));
        QVERIFY(!refused.op_result.success());
        QVERIFY2(refused.op_result.msg.startsWith(message_start),
                 qPrintable(refused.op_result.msg));
        QVERIFY2(refused.op_result.msgs.contains(code),
                 qPrintable(refused.op_result.msgs.join(',')));
        QVERIFY(server_pids(m).isEmpty());
        // Nothing the hostile file asked for ran.
        QVERIFY(!QFile::exists(models_.filePath("ran")));
        if (model == QLatin1String("hostile"))
            QVERIFY2(refused.op_result.msg.contains("posix.system, which a model may not use"),
                     qPrintable(refused.op_result.msg));
        if (tamper)
            QVERIFY2(refused.op_result.msg.contains("changed after the version was published"),
                     qPrintable(refused.op_result.msg));
        if (model == QLatin1String("no_model"))
            QVERIFY2(refused.op_result.msg.contains("had no model.joblib"),
                     qPrintable(refused.op_result.msg));
    }

    // A server that dies is reported to the next request, which the one after recovers from.
    void killed_server_fails_clearly_then_recovers() {
        const Published m = publish(models_.filePath("linear"));
        QVERIFY(!m.url.isEmpty());
        const QJsonDocument body = records(R"([{"a": 2, "b": 0}])");
        QVERIFY(predict(m, body).op_result.success());
        const QList<qint64> first = server_pids(m);
        QCOMPARE(first.size(), 1);
        ::kill(static_cast<pid_t>(first.first()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::os_pid_running(first.first()), 10000);

        const PredictResult failed = predict(m, body);
        QVERIFY(!failed.op_result.success());
        QVERIFY2(failed.op_result.msg.contains("ended (it crashed or was killed); the next "
                                               "request starts it again"),
                 qPrintable(failed.op_result.msg));
        QVERIFY(failed.op_result.msgs.contains("serving_unavailable"));

        const PredictResult again = predict(m, body);
        QVERIFY2(again.op_result.success(), qPrintable(again.op_result.msg));
        QCOMPARE(rounded(again.predictions.object().value("predictions").toArray()),
                 QJsonArray{5.0});
        const QList<qint64> second = server_pids(m);
        QCOMPARE(second.size(), 1);
        QVERIFY(second != first);
    }

    // A sound model whose rows cost more than a model host may spend ends that request with a
    // sentence; the next request of one row answers, from the same server when it stayed up.
    void costly_request_ends_alone_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<bool>("same_server");
        QTest::newRow("scores of a million classes for 100 rows")
            << "wide_classes" << 100
            << QStringLiteral("needed more than the %1 MB of memory a model may use").arg(MEMORY_MB)
            << true;
        QTest::newRow("a chain of 100,000 splits for 50,000 rows")
            << "slow_tree" << 50000
            << QStringLiteral("did not answer within %1 s; the next request starts it again")
                   .arg(PREDICT_SEC)
            << false;
    }
    void costly_request_ends_alone() {
        QFETCH(QString, model);
        QFETCH(int, rows);
        QFETCH(QString, sentence);
        QFETCH(bool, same_server);
        const Published m = publish(crafted_.filePath(model));
        QVERIFY(!m.url.isEmpty());
        const PredictResult first = predict(m, ones(1));
        QVERIFY2(first.op_result.success(), qPrintable(first.op_result.msg));
        const QList<qint64> before = server_pids(m);
        QCOMPARE(before.size(), 1);

        const PredictResult costly = predict(m, ones(rows));
        QVERIFY(!costly.op_result.success());
        QVERIFY2(costly.op_result.msg.contains(sentence), qPrintable(costly.op_result.msg));
        QVERIFY(costly.op_result.msgs.contains("serving_unavailable"));

        const PredictResult next = predict(m, ones(1));
        QVERIFY2(next.op_result.success(), qPrintable(next.op_result.msg));
        QCOMPARE(next.predictions.object().value("predictions").toArray().size(), 1);
        QCOMPARE(server_pids(m) == before, same_server);
    }

    // While one model's server is on a request, the region answers others: a request to a
    // second model is answered before the first, whose server the test holds stopped.
    void a_busy_server_holds_up_no_other_request() {
        const Published held = publish(models_.filePath("linear"));
        const Published other = publish(models_.filePath("classes"));
        QVERIFY(predict(held, records(R"([{"a": 1, "b": 1}])")).op_result.success());
        QVERIFY(predict(other, records(R"([{"a": 1, "b": 1}])")).op_result.success());
        const QList<qint64> pids = server_pids(held);
        QCOMPARE(pids.size(), 1);
        const auto server = static_cast<pid_t>(pids.first());
        QCOMPARE(::kill(server, SIGSTOP), 0);
        QTRY_VERIFY_WITH_TIMEOUT(all_stopped(server), 30000);

        std::atomic<bool> held_answered = false;
        PredictResult held_result;
        std::thread asking([&] {
            held_result = predict(held, records(R"([{"a": 2, "b": 1}])"));
            held_answered = true;
        });
        // A failed check below still lets the server go on and the asking thread end.
        const auto resume = qScopeGuard([&] {
            ::kill(server, SIGCONT);
            if (asking.joinable())
                asking.join();
        });
        // The request waits in the stopped server's input.
        QTRY_VERIFY_WITH_TIMEOUT(unread_input(server) > 0, 30000);
        const PredictResult answered = predict(other, records(R"([{"a": 3, "b": 0}])"));
        const bool first = !held_answered;
        ::kill(server, SIGCONT);
        asking.join();
        QVERIFY2(answered.op_result.success(), qPrintable(answered.op_result.msg));
        QCOMPARE(answered.predictions.object().value("predictions").toArray(), QJsonArray{"no"});
        QVERIFY(first);
        QVERIFY2(held_result.op_result.success(), qPrintable(held_result.op_result.msg));
        QCOMPARE(rounded(held_result.predictions.object().value("predictions").toArray()),
                 QJsonArray{8.0});
    }

    // Publishing again ends the version's server; a stopped region leaves none running.
    void stopping_the_region_ends_its_servers() {
        const Published m = publish(models_.filePath("classes"));
        QVERIFY(predict(m, records(R"([{"a": 1, "b": 1}])")).op_result.success());
        const QList<qint64> before = server_pids(m);
        QCOMPARE(before.size(), 1);
        QVERIFY(client_->publish_model_meta_version(m.version_id).success());
        QVERIFY(!qvn_test::os_pid_running(before.first()));
        QVERIFY(predict(m, records(R"([{"a": 1, "b": 1}])")).op_result.success());
        const QList<qint64> after = server_pids(m);
        QCOMPARE(after.size(), 1);
        region_->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::os_pid_running(after.first()), 10000);
        QVERIFY(qvn_test::running_pids_with_args({QStringLiteral("-I"), m.folder}).isEmpty());
    }
};

QVN_TEST_CORE_MAIN(TestRegionServing)
#include "test_region_serving.moc"
