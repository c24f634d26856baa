// SPDX-License-Identifier: GPL-3.0-or-later
// Predictions through the region's model host: models fitted here (models with two targets
// among them), uploaded and published through the SDK, served by a real quorvan-worker
// --serve-model child and asked through ModelHostClient::predict; refused tokens and rows,
// damaged and hostile model files refused when they are published, a killed server and a
// stopped region, sound but costly models that go over the memory and seconds the region
// gives a model host (600 MB, 3 s here), and one user's load on a model shared with another.
#include "region/region_user_code.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "support/http_call.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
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
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace quorvancore;
using qvn_test::RegionFixture;

namespace {

// Fits the test's models with Debian's interpreter: y = 2a + 3b + 1, and "yes" exactly when
// b is 1; two targets y1 = 2a + 1 and y2 = 3b - a, and two classes, "yes" exactly when b is 1
// and "hi" when a is over 3, each forest's trees grown whole on every row so it gives back the
// targets of the rows it was fitted on. A model that runs a command when it is unpickled comes
// along, a damaged file, and "turns", whose every prediction is the next draws of its own
// random state (numpy's RandomState(TURNS_SEED)), so its answers tell the order they were
// given in.
const int TURNS_SEED = 11;
const char* const FIT_SCRIPT = R"(
import json, os, sys, joblib, numpy as np, pandas as pd
from sklearn.dummy import DummyClassifier
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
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
Y = pd.DataFrame({"y1": 2 * X.a + 1, "y2": 3 * X.b - X.a})
C = pd.DataFrame({"c1": ["no", "yes"] * 3, "c2": ["lo"] * 3 + ["hi"] * 3})
whole = dict(n_estimators=3, bootstrap=False, max_features=None, random_state=0)
folder("two_linear", LinearRegression().fit(X, Y),
       {"model_name": "two_linear", "target": ["y1", "y2"]})
folder("two_forest", RandomForestRegressor(**whole).fit(X, Y), {"model_name": "two_forest"})
folder("two_classes", RandomForestClassifier(**whole).fit(X, C),
       {"model_name": "two_classes", "model_signature_json": json.dumps(
           {"outputs": json.dumps([{"name": "c1"}, {"name": "c2"}])})})
folder("turns", DummyClassifier(strategy="uniform", random_state=np.random.RandomState(
    int(sys.argv[2]))).fit(X, [0, 1] * 3), {"model_name": "turns"})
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

const QString CARL_EMAIL = QStringLiteral("carl@example.org");
const int MEMORY_MB = 600;
const int PREDICT_SEC = 3;

} // namespace

class TestRegionServing : public QObject {
    Q_OBJECT

    QTemporaryDir models_;
    QTemporaryDir crafted_;
    std::unique_ptr<RegionFixture> region_;
    std::unique_ptr<K8sConsoleClient> client_;
    std::unique_ptr<K8sConsoleClient> carl_;
    int next_name_ = 0;

    struct Published {
        qint64 model_id = 0;
        qint64 version_id = 0;
        QString url;
        QString token;
        QString folder; // the region's copy
        OPResult published;
    };

    // Creates a model with one version, uploads the folder, publishes it (unless told not to)
    // and returns its predict address and usage token, and the publish's answer (a refused
    // publish leaves the version unpublished).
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
        if (do_publish)
            out.published = client_->publish_model_meta_version(version.id);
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
            out.append(v.isDouble()  ? QJsonValue(qRound64(v.toDouble() * 1e6) / 1e6)
                       : v.isArray() ? QJsonValue(rounded(v.toArray()))
                                     : v);
        return out;
    }

private slots:
    void initTestCase() {
        QProcess fit;
        fit.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"), QString::fromLatin1(FIT_SCRIPT), models_.path(),
                   QString::number(TURNS_SEED)});
        QVERIFY(fit.waitForFinished(120000));
        QVERIFY2(fit.exitCode() == 0, fit.readAllStandardError().constData());
        QProcess craft;
        craft.start(
            QStringLiteral("/usr/bin/python3"),
            {qvn_test::data_dir(QStringLiteral("region")) + QStringLiteral("/sandbox_craft.py"),
             crafted_.path(), crafted_.filePath("no-key"), crafted_.filePath("ran")});
        QVERIFY(craft.waitForFinished(120000));
        QVERIFY2(craft.exitCode() == 0, craft.readAllStandardError().constData());
        // ana writes the team's models; carl may read and use them.
        region_ = std::make_unique<RegionFixture>(qvn_test::RegionFixtureOptions{
            .extra_settings = {
                {"model_host_memory_mb", MEMORY_MB},
                {"model_host_predict_sec", PREDICT_SEC},
                {"model_prefixes",
                 QJsonArray{QJsonObject{{"key", "team"},
                                        {"prefix", "team/models"},
                                        {"writers", QJsonArray{RegionFixture::PLAIN_EMAIL}},
                                        {"readers", QJsonArray{CARL_EMAIL}}}}}}});
        QVERIFY(region_->start());
        QVERIFY(qvn_test::add_user(*region_, crafted_.filePath("carl-password"), CARL_EMAIL,
                                   QStringLiteral("carl")));
        client_ = std::make_unique<K8sConsoleClient>(qvn_test::logged_in_region(*region_), 20000);
        carl_ = std::make_unique<K8sConsoleClient>(qvn_test::logged_in_region(*region_, CARL_EMAIL),
                                                   20000);
    }

    void predicts_with_the_published_model_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QJsonDocument>("body");
        QTest::addColumn<QJsonArray>("expected");
        QTest::addColumn<QJsonArray>("targets"); // empty: the answer names none
        QTest::newRow("regression, records in an object")
            << "linear" << records(R"({"model_id": 1, "records": [{"a": 5, "b": 1},
                                      {"b": 0, "a": 0}, {"a": 10.5, "b": 0, "extra": "x"}]})")
            << QJsonArray{14.0, 1.0, 22.0} << QJsonArray{};
        QTest::newRow("regression, a bare list")
            << "linear" << records(R"([{"a": -1, "b": 1}])") << QJsonArray{2.0} << QJsonArray{};
        QTest::newRow("classes named by the model's own columns")
            << "classes" << records(R"({"records": [{"a": 3, "b": 1}, {"a": 3, "b": 0}]})")
            << QJsonArray{"yes", "no"} << QJsonArray{};
        QTest::newRow("no rows") << "linear" << records(R"({"records": []})") << QJsonArray{}
                                 << QJsonArray{};
        const QJsonDocument two_rows = records(R"([{"a": 6, "b": 1}, {"a": 1, "b": 0}])");
        QTest::newRow("two targets of a linear regression, named in model.json")
            << "two_linear" << two_rows << QJsonArray{QJsonArray{13.0, -3.0}, QJsonArray{3.0, -1.0}}
            << QJsonArray{"y1", "y2"};
        QTest::newRow("two targets of a forest, unnamed")
            << "two_forest" << two_rows << QJsonArray{QJsonArray{13.0, -3.0}, QJsonArray{3.0, -1.0}}
            << QJsonArray{};
        QTest::newRow("two classes of a forest, named by its signature")
            << "two_classes" << two_rows
            << QJsonArray{QJsonArray{"yes", "hi"}, QJsonArray{"no", "lo"}}
            << QJsonArray{"c1", "c2"};
    }
    void predicts_with_the_published_model() {
        QFETCH(QString, model);
        QFETCH(QJsonDocument, body);
        QFETCH(QJsonArray, expected);
        QFETCH(QJsonArray, targets);
        const Published m = publish(models_.filePath(model));
        QVERIFY2(m.published.success(), qPrintable(m.published.msg));
        QVERIFY(!m.url.isEmpty());
        const PredictResult got = predict(m, body);
        QVERIFY2(got.op_result.success(), qPrintable(got.op_result.msg));
        QCOMPARE(rounded(got.predictions.object().value("predictions").toArray()), expected);
        QCOMPARE(got.predictions.object().value("targets").toArray(), targets);
        QCOMPARE(got.predictions.object().contains("targets"), !targets.isEmpty());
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

    // A body that is not JSON is the caller's fault, told as such; the server stays up.
    void refuses_bodies_that_are_not_json_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("cut short") << QByteArray(R"({"records": [{"a": 1)");
        QTest::newRow("form fields") << QByteArray("a=1&b=1");
        QTest::newRow("empty") << QByteArray();
    }
    void refuses_bodies_that_are_not_json() {
        QFETCH(QByteArray, body);
        const Published m = publish(models_.filePath("linear"));
        QVERIFY(!m.url.isEmpty());
        const qvn_test::HttpReply refused = qvn_test::http_call(
            "POST", m.url, body, {{"Authorization", "Bearer " + m.token.toLatin1()}});
        QCOMPARE(refused.status, 400);
        QCOMPARE(refused.json().value("error").toString(), QStringLiteral("bad_json"));
        QVERIFY2(refused.json().value("message").toString().startsWith(
                     QStringLiteral("The request body is not valid JSON: ")),
                 refused.body.constData());
        const PredictResult good = predict(m, records(R"([{"a": 1, "b": 1}])"));
        QVERIFY2(good.op_result.success(), qPrintable(good.op_result.msg));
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
            file.close();
            // The server that loaded the model when it was published serves what was
            // published; the next one checks the file and refuses it.
            const QList<qint64> loaded = server_pids(m);
            QCOMPARE(loaded.size(), 1);
            ::kill(static_cast<pid_t>(loaded.first()), SIGKILL);
            QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::os_pid_running(loaded.first()), 10000);
            QVERIFY(!predict(m, records(R"([{"a": 1, "b": 1}])")).op_result.success());
        }
        const PredictResult refused = predict(m, records(R"([{"a": 1, "b": 1}])"));
        QVERIFY(!refused.op_result.success());
        QVERIFY2(refused.op_result.msg.startsWith(message_start),
                 qPrintable(refused.op_result.msg));
        QVERIFY2(refused.op_result.msgs.contains(code),
                 qPrintable(refused.op_result.msgs.join(',')));
        QVERIFY(server_pids(m).isEmpty());
        if (tamper)
            QVERIFY2(refused.op_result.msg.contains("changed after the version was published"),
                     qPrintable(refused.op_result.msg));
        if (model == QLatin1String("no_model"))
            QVERIFY2(refused.op_result.msg.contains("had no model.joblib"),
                     qPrintable(refused.op_result.msg));
    }

    // A model file the loader refuses is refused when it is published, with the loader's
    // sentence; the version stays unpublished and nothing the file asked for ran.
    void refused_model_files_are_not_published_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("damaged model file")
            << "damaged"
            << "could not be loaded: The model file could not be read: it is "
               "damaged or is not a model file";
        QTest::newRow("model file that runs a command")
            << "hostile"
            << "it refers to posix.system, which a model may not use";
    }
    void refused_model_files_are_not_published() {
        QFETCH(QString, model);
        QFETCH(QString, sentence);
        const Published m = publish(models_.filePath(model));
        QVERIFY(!m.url.isEmpty());
        QVERIFY(!m.published.success());
        QVERIFY2(m.published.msg.startsWith("The model m") && m.published.msg.contains(sentence),
                 qPrintable(m.published.msg));
        QVERIFY2(m.published.msgs.contains("bad_model"), qPrintable(m.published.msgs.join(',')));
        QVERIFY(server_pids(m).isEmpty());
        const PredictResult refused = predict(m, records(R"([{"a": 1, "b": 1}])"));
        QVERIFY(refused.op_result.msgs.contains("not_published"));
        QVERIFY(!QFile::exists(models_.filePath("ran")));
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

    // ana's many large requests to her model, which carl may use too, wait in her own queue:
    // past eight of them she is refused (429), and carl's one-row requests are served in turn
    // with hers, each behind at most one of hers. The server is held stopped while both send,
    // so every request is in the region's queues before any is answered; the answers, the next
    // draws of the model's random state each, tell the order they were served in.
    void one_users_load_waits_its_turn() {
        const int max_waiting = 8;
        const int ana_sent = 60;
        const int carl_sent = max_waiting + 1;
        const int rows = 20000;
        const Published m = publish(models_.filePath("turns"));
        QVERIFY2(m.published.success(), qPrintable(m.published.msg));
        auto [carl_ok, carl_token] = carl_->get_model_token(m.model_id);
        QVERIFY2(carl_ok.success() && carl_token, qPrintable(carl_ok.msg));
        // Loaded when it was published.
        const QList<qint64> pids = server_pids(m);
        QCOMPARE(pids.size(), 1);
        const auto server = static_cast<pid_t>(pids.first());
        QJsonArray many;
        for (int i = 0; i < rows; ++i)
            many.append(QJsonObject{{"a", 1.0}, {"b", 0.0}});
        // Compact, so that all of ana's bodies at once stay within what the region holds in
        // memory for one address: past that it answers 503 to both users alike.
        const QByteArray large =
            QJsonDocument(QJsonObject{{"records", many}}).toJson(QJsonDocument::Compact);
        QCOMPARE(::kill(server, SIGSTOP), 0);
        QTRY_VERIFY_WITH_TIMEOUT(all_stopped(server), 30000);

        // Each request on a connection of its own, as many users' programs would send them.
        struct Asked {
            qvn_test::HttpReply reply;
            qint64 answered_msec = -1;
        };
        std::vector<Asked> ana(ana_sent);
        std::vector<Asked> carl(carl_sent);
        std::atomic<int> ana_refused = 0;
        std::atomic<int> carl_refused = 0;
        QElapsedTimer clock;
        clock.start();
        std::vector<std::thread> asking;
        // A failed check below still lets the server go on and the asking threads end.
        const auto resume = qScopeGuard([&] {
            ::kill(server, SIGCONT);
            for (std::thread& t : asking)
                if (t.joinable())
                    t.join();
        });
        const auto refused = [](const Asked& a) { return a.reply.status == 429; };
        const auto ask = [&m](const QByteArray& body, const QString& token) {
            return qvn_test::http_call("POST", m.url, body,
                                       {{"Authorization", "Bearer " + token.toLatin1()}});
        };
        for (int i = 0; i < ana_sent; ++i)
            asking.emplace_back([&, i] {
                ana[i].reply = ask(large, m.token);
                ana[i].answered_msec = clock.elapsed();
                ana_refused += refused(ana[i]);
            });
        QTRY_COMPARE_WITH_TIMEOUT(ana_refused.load(), ana_sent - max_waiting, 60000);
        const QString token_of_carl = *carl_token;
        for (int i = 0; i < carl_sent; ++i)
            asking.emplace_back([&, i] {
                carl[i].reply = ask(R"([{"a": 2, "b": 1}])", token_of_carl);
                carl[i].answered_msec = clock.elapsed();
                carl_refused += refused(carl[i]);
            });
        QTRY_COMPARE_WITH_TIMEOUT(carl_refused.load(), 1, 60000);
        const qint64 resumed = clock.elapsed();
        ::kill(server, SIGCONT);
        for (std::thread& t : asking)
            t.join();

        // The draws the model makes, one a row, in the order it predicts rows.
        QProcess draw;
        draw.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import numpy as np; print(''.join(map(str, "
                                   "np.random.RandomState(%1).randint(2, size=%2))))")
                        .arg(TURNS_SEED)
                        .arg(max_waiting * (rows + 1))});
        QVERIFY(draw.waitForFinished(60000));
        const QByteArray draws = draw.readAllStandardOutput().trimmed();
        QCOMPARE(draws.size(), max_waiting * (rows + 1));
        const auto digits = [](const Asked& a) {
            QByteArray out;
            for (const QJsonValue& v : a.reply.json().value("predictions").toArray())
                out += QByteArray::number(v.toInt());
            return out;
        };
        QList<qsizetype> ana_at;
        qint64 ana_last_msec = 0;
        for (const Asked& a : ana) {
            if (refused(a)) {
                QCOMPARE(a.reply.json().value("error").toString(),
                         QStringLiteral("too_many_requests"));
                QCOMPARE(a.reply.json().value("message").toString(),
                         QStringLiteral("%1 of your requests to the model %2 v1 are waiting; ask "
                                        "again once they are answered")
                             .arg(max_waiting)
                             .arg(QStringLiteral("m%1").arg(next_name_)));
                continue;
            }
            QVERIFY2(a.reply.status == 200, a.reply.body.left(300).constData());
            const QByteArray got = digits(a);
            QCOMPARE(got.size(), rows);
            ana_at << draws.indexOf(got);
            ana_last_msec = std::max(ana_last_msec, a.answered_msec);
        }
        QByteArray carl_got;
        qint64 carl_first_msec = -1;
        for (const Asked& c : carl) {
            if (refused(c))
                continue;
            QVERIFY2(c.reply.status == 200, c.reply.body.left(300).constData());
            carl_got += digits(c);
            if (carl_first_msec < 0 || c.answered_msec < carl_first_msec)
                carl_first_msec = c.answered_msec;
        }
        QCOMPARE(ana_at.size(), max_waiting);
        QCOMPARE(carl_got.size(), max_waiting);
        std::sort(ana_at.begin(), ana_at.end());
        // ana's first, then one row of carl's after each of hers.
        QByteArray between;
        for (int i = 0; i < max_waiting; ++i) {
            QCOMPARE(ana_at[i], qsizetype(i) * (rows + 1));
            between += draws.at(ana_at[i] + rows);
        }
        std::sort(carl_got.begin(), carl_got.end());
        std::sort(between.begin(), between.end());
        QCOMPARE(carl_got, between);
        qInfo("the server was held %lld ms while both sent; carl's first one-row answer came "
              "%lld ms after it went on, ana's %d answers of %d rows took %lld ms in all",
              static_cast<long long>(resumed), static_cast<long long>(carl_first_msec - resumed),
              max_waiting, rows, static_cast<long long>(ana_last_msec - resumed));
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
