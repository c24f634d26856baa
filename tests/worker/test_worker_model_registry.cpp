// SPDX-License-Identifier: GPL-3.0-or-later
// A real worker builds a churn model and a daily sales forecast, registers the churn model
// twice and stages the first version: its registry then answers metadata by registry and run
// URI and by file, lists models by name, and predicts through registry and run URIs and a
// forecast from the built file.
#include "support/job_runner.h"
#include "support/qvn_test_core.h"

#include "worker/worker_fixture.h"
#include "worker/worker_model_registry.h"

#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <tuple>

using namespace quorvancore;

namespace {

// Runs requests against one worker process that the setup fills with known state: two churn
// builds, both registered, and one sales forecast that is built but not registered. The order of
// that setup fixes the numbers the tests expect: runs 1 and 2 belong to the first churn build, 3
// and 4 to the second, 5 and 6 to the forecast. Requests go through ask, which casts the answer to
// the expected type; build and run_on_worker poll through it until the work ends. The tests share
// the churn worksheet for metadata and search, while predictions load a worksheet of their own.
QByteArray churn_csv() {
    QByteArray csv = "tenure,charges,churned\n";
    // The label depends on tenure alone, below 12 or not, so one split of a decision tree can
    // learn it. Row 50 has tenure 2, charges 20 + 350 % 90 = 100 and "yes"; of the 200 rows 56 say
    // "yes".
    for (int i = 0; i < 200; ++i)
        csv += QByteArray::number(i % 48) + ',' + QByteArray::number(20 + (i * 7) % 90) + ',' +
               ((i % 48) < 12 ? "yes" : "no") + '\n';
    return csv;
}

QByteArray sales_csv() {
    QByteArray csv = "day,sales\n";
    const QDate start(2026, 1, 1);
    // A steady rise of 2 a day with 15 more on two days in seven. Row 5 is 2026-01-06 with 100 +
    // 10 + 15 = 125; the last row, 89, is 2026-03-31 with 293.
    for (int i = 0; i < 90; ++i)
        csv += start.addDays(i).toString(Qt::ISODate).toLatin1() + ',' +
               QByteArray::number(100 + 2 * i + (i % 7 >= 5 ? 15 : 0)) + '\n';
    return csv;
}

// Creates the parent folders first, as open does not. The result is false when the file cannot be
// opened or fewer bytes than given were accepted.
bool write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

class TestWorkerModelRegistry : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    CloudNodePtr node_;
    // Stays loaded for the whole run: its client carries the metadata and search requests of the
    // later tests.
    std::shared_ptr<WorksheetManager> churn_;
    QString churn_dir_; // the first build's folder, virtual
    QString churn_dir2_;
    QString sales_dir_;

    // Opens an uploaded file on the worker as a new worksheet. Null means the load failed, so
    // callers check the pointer before they use it.
    std::shared_ptr<WorksheetManager> load(const QString& file) {
        auto wsm = std::make_shared<WorksheetManager>(WorksheetManagerOptions{.node = node_});
        OPResult r;
        // The lambda writes to a local by reference and the result is read right after, so this
        // relies on in_job returning after the lambda has run.
        qvn_test::in_job([&] {
            r = wsm->load(std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH +
                                                               QStringLiteral("/uploads/") + file));
        });
        return r.success() ? wsm : nullptr;
    }

    // Sends a request over the worksheet's own client. The cast gives null when no response came
    // or when it has another type than Answer, so callers test the pointer before they read a
    // field.
    template <class Answer>
    std::shared_ptr<Answer> ask(const WorksheetManager& wsm, const Request& request) {
        ResponsePtr response;
        qvn_test::in_job(
            [&] { response = api_manager_glbl().get_response(wsm.webs_client(), request); });
        return std::dynamic_pointer_cast<Answer>(response);
    }

    // Builds on the worker and polls until the build ends; the final configuration's JSON.
    QJsonObject build(const WorksheetManager& wsm, const QJsonObject& conf) {
        CreateModelRequest start;
        // The configuration goes in as JSON text, so the tests name its fields as the JSON does
        // and leave out those they do not set.
        start.model_conf = ModelConfig::model_validate_json(
            QString::fromUtf8(QJsonDocument(conf).toJson(QJsonDocument::Compact)));
        auto started = ask<CreateModelResponse>(wsm, start);
        if (!started || !started->op_result->success())
            return {};
        // At most 1200 polls with 100 ms between them, about two minutes plus the time of the
        // requests.
        for (int i = 0; i < 1200; ++i) {
            CreateModelRequest check;
            // The poll is the same request type with the starting configuration again;
            // status_check is what tells it from a second start.
            check.model_conf = start.model_conf;
            check.status_check = true;
            auto status = ask<CreateModelResponse>(wsm, check);
            if (!status || !status->model_conf)
                return {};
            const QJsonObject now =
                QJsonDocument::fromJson(status->model_conf->model_dump_json().toUtf8()).object();
            // Whatever state is not RUNNING ends the wait, a failed build included, so the caller
            // has to compare the state with COMPLETED.
            if (now.value("state").toString() != QLatin1String("RUNNING"))
                return now;
            QThread::msleep(100);
        }
        // The empty object has no state, so the caller's comparison with COMPLETED fails here as
        // it does for a build that did not start.
        return {};
    }

    // Runs one worker-only step and waits until the process is free: the issues it reported
    // (empty when it ran) and the worker's whole frame.
    std::pair<QString, DataFramePtr> run_on_worker(const WorksheetManager& wsm,
                                                   const StepPtr& step) {
        RunStepsRequest run;
        run.step_dict_list = Step::steps_to_dicts(StepList{step});
        // The base type Response is enough for this answer, as just its op_result is read.
        auto started = ask<Response>(wsm, run);
        if (!started || !started->op_result || !started->op_result->success())
            return {QStringLiteral("not started"), nullptr};
        QString issues;
        for (int i = 0; i < 600; ++i) {
            auto state = ask<GetWSStateResponse>(wsm, GetWSStateRequest());
            if (!state)
                return {QStringLiteral("no state"), nullptr};
            // Issues are collected before the busy flag is looked at; the other order would lose
            // those that arrive with the last, idle state.
            for (const QJsonObject& issue :
                 state->async_op_issues_json_list.value_or(QList<QJsonObject>()))
                issues += QString::fromUtf8(QJsonDocument(issue).toJson(QJsonDocument::Compact));
            if (!state->busy)
                break;
            QThread::msleep(100);
        }
        GetDFRequest sample;
        // The whole frame is asked for because the forecast test counts its rows and reads the
        // last one.
        sample.sampling_method = QStringLiteral("ALL");
        auto df = ask<GetDFResponse>(wsm, sample);
        // The frame is returned beside the issues even when the step failed, so a test can check
        // that the worksheet lacks the new column.
        return {issues, df ? df->df : nullptr};
    }

    // Registers a build by its virtual folder. The registry numbers versions in the order of these
    // calls, so the first build becomes version 1 and the second version 2.
    void register_dir(const WorksheetManager& wsm, const QString& dir) {
        RegisterModelRequest reg;
        reg.model_dir = dir;
        OPResult r;
        qvn_test::in_job([&] { r = api_manager_glbl().get_op_result(wsm.webs_client(), reg); });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
    }

private slots:
    // A failure here makes Qt Test skip the test functions. The worker has to be started before
    // the files are written, and the files have to be there before the worksheets load them.
    void initTestCase() {
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(write(worker_.home() + "/uploads/churn.csv", churn_csv()));
        QVERIFY(write(worker_.home() + "/uploads/sales.csv", sales_csv()));
        node_ = worker_.make_node(QStringLiteral("alice"));
        churn_ = load(QStringLiteral("churn.csv"));
        QVERIFY(churn_);
        const QJsonObject churn_conf{{"model_name", "churn"},
                                     {"problem_type", "CLASSIFICATION"},
                                     {"target", "churned"},
                                     {"limit_to_models", "dt"},
                                     {"log_exp_name", "churn runs"}};
        // Both builds use one configuration and so share the experiment; they differ in their
        // folder and run numbers.
        for (int n = 0; n < 2; ++n) {
            const QJsonObject built = build(*churn_, churn_conf);
            QCOMPARE(built.value("state").toString(), QStringLiteral("COMPLETED"));
            // Logged to the worker's own tracking store: one experiment, a parent run per build.
            QCOMPARE(built.value("log_exp_id").toString(), QStringLiteral("1"));
            // A build logs a parent and one child, so parents take odd numbers: 1 + 2 * 0 = 1 for
            // the first build and 1 + 2 * 1 = 3 for the second.
            QCOMPARE(built.value("log_exp_full_parent_run_id").toString(),
                     QString::number(1 + 2 * n));
            const QString dir = built.value("model_dir").toString();
            // The build reports a virtual path. mid(12) drops the 12 characters of "/home/ubuntu"
            // so that the rest can be put after the worker's real home.
            QVERIFY(QFile::exists(worker_.home() + dir.mid(12) + "/prepare.qvn"));
            QVERIFY(QFile::exists(worker_.home() + dir.mid(12) + "/experiment/build.log"));
            (n == 0 ? churn_dir_ : churn_dir2_) = dir;
            register_dir(*churn_, dir);
        }
        // Links inside the first build's folder that lead out of it: to the uploads and to the
        // second build's model.
        const QString first_real = worker_.home() + churn_dir_.mid(12);
        QVERIFY(QFile::link(worker_.home() + "/uploads", first_real + "/outside"));
        QVERIFY(QFile::link(worker_.home() + churn_dir2_.mid(12), first_real + "/other"));
        // The registry's first version goes into production.
        const QString registry = worker_.home() + "/.quorvan/model_registry.json";
        QFile f(registry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
        // Closed before write opens the same path again to replace its content.
        f.close();
        QJsonObject models = doc.value("models").toObject();
        QJsonArray versions = models.value("churn").toArray();
        // Qt's JSON objects and arrays are values: each of these is a copy, and a change reaches
        // the document only when the version is put back into the array, the array into the models
        // and the models into the document.
        QJsonObject first = versions.at(0).toObject();
        first.insert("stage", "Production");
        versions.replace(0, first);
        models.insert("churn", versions);
        doc.insert("models", models);
        QVERIFY(write(registry, QJsonDocument(doc).toJson()));

        // Built after both churn builds, so that it does not shift their experiment and run
        // numbers. It is never registered, which leaves churn as the single name in the registry.
        auto sales = load(QStringLiteral("sales.csv"));
        QVERIFY(sales);
        // No experiment name is given here; the tracking page test expects the experiment under
        // the model's name, "Sales".
        const QJsonObject built = build(*sales, {{"model_name", "Sales"},
                                                 {"problem_type", "TIME_SERIES"},
                                                 {"target", "sales"},
                                                 {"time_feature", "day"},
                                                 {"time_frequency", "D"}});
        QCOMPARE(built.value("state").toString(), QStringLiteral("COMPLETED"));
        sales_dir_ = built.value("model_dir").toString();
    }
    void cleanupTestCase() {
        // Qt Test calls this even when the setup failed, and the node is still null if the worker
        // did not start. The node's clients are flushed while the worker is still running.
        if (node_)
            api_manager_glbl().webs_client_manager().flush(node_->uuid());
        QVERIFY(worker_.stop());
    }

    void metadata_by_uri_and_file_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("path");
        // A non-empty text must occur in the details of the refusal; it is a part of the sentence,
        // not the whole.
        QTest::addColumn<QString>("failure"); // empty: the churn model answers
        QTest::addColumn<bool>("first_build");
        // The newest version counts whatever its stage, so this is the second build although the
        // first is in production.
        QTest::newRow("latest") << "models:/churn/latest"
                                << ""
                                << "" << false;
        QTest::newRow("production") << "models:/churn/production"
                                    << ""
                                    << "" << true;
        QTest::newRow("number") << "models:/churn/2"
                                << ""
                                << "" << false;
        QTest::newRow("no staging") << "models:/churn/staging"
                                    << ""
                                    << "no version in Staging" << false;
        QTest::newRow("unknown") << "models:/nope/latest"
                                 << ""
                                 << "No registered model" << false;
        // Runs 1 and 2 are the first build's parent and child, 3 the second build's parent.
        const QList<std::tuple<const char*, const char*, const char*, bool>> runs{
            {"run's model", "runs:/1/model", "", true},
            {"child run's model", "runs:/2/model", "", true},
            {"second build's run", "runs:/3/model/", "", false},
            {"unknown run", "runs:/99/model", "No run 99 is logged", false},
            {"run id not a number", "runs:/x/model", "No run x is logged", false},
            {"climbing out", "runs:/1/../../uploads", "leaves the folder of run 1", false},
            {"climbing out midway", "runs:/1/experiment/../../churn", "leaves the folder", false},
            {"absolute path", "runs:/1//etc", "leaves the folder of run 1", false},
            {"link out of the run", "runs:/1/outside", "leaves the folder of run 1", false},
            {"link to another build", "runs:/1/other", "leaves the folder of run 1", false},
            {"empty path", "runs:/1/", "runs:/<run id>/", false},
            {"no path", "runs:/1", "runs:/<run id>/", false},
            {"not a model", "runs:/1/experiment", "Run 1 has no model at experiment", false},
        };
        // These rows leave the path empty, so the request names its model by the run URI alone.
        for (const auto& [row, uri, failure, first] : runs)
            QTest::newRow(row) << uri << "" << failure << first;
        // "@first" stands for the first build's folder, whose name is known once the setup has
        // built it; the test body puts it in.
        QTest::newRow("file") << ""
                              << "@first/model.json"
                              << "" << true;
        // The file exists and lies inside the home, so the refusal comes from its being outside
        // the models folder.
        QTest::newRow("file outside models") << ""
                                             << "/home/ubuntu/uploads/churn.csv"
                                             << "models folder" << false;
        // The text starts with the models folder but its dots lead to the uploads, so comparing
        // the beginning of the text is not enough.
        QTest::newRow("climbs out") << ""
                                    << "/home/ubuntu/models/../uploads/churn.csv"
                                    << "models folder" << false;
        QTest::newRow("outside the home") << ""
                                          << "/etc/passwd"
                                          << "models folder" << false;
        // With both columns empty the body sets neither field, and the worker has to answer a
        // request that names no model.
        QTest::newRow("neither") << ""
                                 << ""
                                 << "model URI" << false;
    }
    void metadata_by_uri_and_file() {
        QFETCH(QString, uri);
        QFETCH(QString, path);
        QFETCH(QString, failure);
        QFETCH(bool, first_build);
        GetModelMetaRequest request;
        // An empty column leaves the optional field unset instead of sending an empty string.
        if (!uri.isEmpty())
            request.model_uri = uri;
        if (!path.isEmpty())
            request.model_json_path = QString(path).replace("@first", churn_dir_);
        auto answer = ask<GetModelMetaResponse>(*churn_, request);
        QVERIFY(answer && answer->op_result);
        if (!failure.isEmpty()) {
            QVERIFY(!answer->op_result->success());
            QVERIFY2(answer->op_result->details.contains(failure),
                     qPrintable(answer->op_result->details));
            return;
        }
        QVERIFY2(answer->op_result->success(), qPrintable(answer->op_result->details));
        const QJsonObject conf = QJsonDocument::fromJson(answer->model_conf_json.toUtf8()).object();
        QCOMPARE(conf.value("model_name").toString(), QStringLiteral("churn"));
        QCOMPARE(conf.value("target").toString(), QStringLiteral("churned"));
        // The last part of the build's folder is its version name. Comparing the equality with
        // first_build checks both ways: "models:/churn/2" fails if it answers with the first
        // build.
        QCOMPARE(conf.value("version_name").toString() == churn_dir_.section('/', -1), first_build);
        // The worksheet the build came from travels as a worksheet file.
        QVERIFY(answer->prepare_ws_b64);
        // The size check rules out an empty or token answer; the worksheet file itself is not
        // opened here.
        const QByteArray ws = QByteArray::fromBase64(answer->prepare_ws_b64->toLatin1());
        QVERIFY(ws.size() > 100);
    }

    void search_filters_names_data() {
        QTest::addColumn<QString>("filter_b64");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("all") << "" << QStringList{"churn"};
        // "CHU" has to find "churn": the filter matches a part of the name and ignores case.
        QTest::newRow("any case") << QString::fromLatin1(QByteArray("CHU").toBase64())
                                  << QStringList{"churn"};
        // The forecast was built under the name "Sales" but not registered, so a search for it
        // finds nothing.
        QTest::newRow("none") << QString::fromLatin1(QByteArray("sales").toBase64())
                              << QStringList{};
    }
    void search_filters_names() {
        QFETCH(QString, filter_b64);
        QFETCH(QStringList, names);
        SearchModelsRequest request;
        request.filter_string_b64 = filter_b64;
        auto answer = ask<SearchModelsResponse>(*churn_, request);
        QVERIFY(answer && answer->op_result && answer->op_result->success());
        // The list is optional and is dereferenced below. An empty list is a valid answer and
        // differs from a missing one.
        QVERIFY(answer->model_search_results.results);
        QStringList got;
        for (const ModelSearchResult& r : *answer->model_search_results.results) {
            got << r.model_name;
            // The newest version and the newest in production are separate numbers: version 2 has
            // no production stage, version 1 was given it in the setup.
            QCOMPARE(r.latest_v, std::optional<qint64>(2));
            QCOMPARE(r.latest_prod_v, std::optional<qint64>(1));
            QVERIFY(!r.latest_staging_v);
            // Milliseconds since the epoch, registered moments ago.
            QVERIFY(r.latest_v_timestamp &&
                    qAbs(*r.latest_v_timestamp - QDateTime::currentMSecsSinceEpoch()) < 3600000);
        }
        QCOMPARE(got, names);
    }

    void search_refuses_a_filter_that_is_not_base64() {
        SearchModelsRequest request;
        // The percent sign is not in the base64 alphabet. The request must fail with no list at
        // all, where a filter that matches nothing succeeds with an empty one.
        request.filter_string_b64 = QStringLiteral("%%%");
        auto answer = ask<SearchModelsResponse>(*churn_, request);
        QVERIFY(answer && answer->op_result && !answer->op_result->success());
        QVERIFY(!answer->model_search_results.results);
    }

    // A registry or run URI predicts on the worker with the model it names.
    void registry_uris_predict_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("issue"); // empty: it predicts
        QTest::newRow("latest") << "models:/churn/latest"
                                << "";
        QTest::newRow("production") << "models:/churn/production"
                                    << "";
        QTest::newRow("staging") << "models:/churn/staging"
                                 << "no version in Staging";
        // Run 3 is the second build's parent, so this reaches a model by its run without going
        // through the registry.
        QTest::newRow("run") << "runs:/3/model"
                             << "";
        QTest::newRow("unknown run") << "runs:/42/model"
                                     << "No run 42";
        QTest::newRow("run, climbing out") << "runs:/1/../../churn"
                                           << "leaves the folder";
    }
    void registry_uris_predict() {
        QFETCH(QString, uri);
        QFETCH(QString, issue);
        const bool succeeds = issue.isEmpty();
        // A new worksheet for each row: a column added by an earlier row would otherwise hide a
        // prediction that failed.
        auto wsm = load(QStringLiteral("churn.csv"));
        QVERIFY(wsm);
        auto step = std::make_shared<Step>(
            StepType::NODE_PREDICT,
            StepParams{{StepParam::NODE_MODEL_MLFLOW_MODEL_URI, uri},
                       {StepParam::NEW_COLUMN_NAME, QStringLiteral("predicted churned")},
                       {StepParam::COLUMN_LIST, QStringList{"tenure", "charges"}},
                       {StepParam::MODEL_PROBLEM_TYPE, QStringLiteral("CLASSIFICATION")}});
        const auto [issues, df] = run_on_worker(*wsm, step);
        // The frame has to arrive in the failing rows too, since they check that the column is
        // absent.
        QVERIFY(df);
        // Success is measured twice, by no reported issue and by the new column, so a step that
        // fails silently or reports an issue after adding the column is caught.
        QCOMPARE(issues.isEmpty(), succeeds);
        QCOMPARE(df->columns().contains(QStringLiteral("predicted churned")), succeeds);
        if (!succeeds)
            QVERIFY2(issues.contains(issue), qPrintable(issues));
    }

    // The "mlflow" service's page and its data: the builds' runs and the registry.
    void tracking_page_serves_the_runs_and_registry() {
        // The page server is created in the test's own process on the worker's real home and asked
        // directly, without a connection, so it shows what the worker left on disk.
        const TrackingPageServer page{WorkerHome(worker_.home())};
        const QByteArray reply = page.answer("GET", "/api/tracking");
        QVERIFY2(reply.startsWith("HTTP/1.1 200"), reply.left(100).constData());
        // The body starts after the blank line that ends the headers; 4 is the length of that
        // separator.
        const QJsonObject data =
            QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object();
        const QJsonArray experiments = data.value("experiments").toArray();
        QCOMPARE(experiments.size(), 2); // the churn builds' and the forecast's
        QCOMPARE(experiments.at(0).toObject().value("name").toString(),
                 QStringLiteral("churn runs"));
        QCOMPARE(experiments.at(1).toObject().value("name").toString(), QStringLiteral("Sales"));
        const QJsonArray runs = data.value("runs").toArray();
        // Three builds with two runs each: four from churn and two from the forecast.
        QCOMPARE(runs.size(), 6); // a parent and a child per build
        // The second entry is run 2, the child of run 1, so the list is expected in the order of
        // the run numbers.
        QCOMPARE(runs.at(1).toObject().value("parent_run_id").toInt(), 1);
        const QJsonArray models = data.value("models").toArray();
        // The forecast shows among the experiments and runs above but not here, as it was not
        // registered.
        QCOMPARE(models.size(), 1);
        const QJsonObject churn = models.at(0).toObject();
        QCOMPARE(churn.value("name").toString(), QStringLiteral("churn"));
        const QJsonArray versions = churn.value("versions").toArray();
        QCOMPARE(versions.size(), 2);
        QCOMPARE(versions.at(0).toObject().value("stage").toString(), QStringLiteral("Production"));
        // The source is the virtual folder as it was registered, not the real path on disk.
        QCOMPARE(versions.at(0).toObject().value("source").toString(), churn_dir_);
        // The page fetches its data beside itself and runs only its own script.
        const QByteArray html = page.answer("GET", "/");
        QVERIFY(html.contains("data-source=\"api/tracking\""));
        QVERIFY(html.contains("#/models"));
        // The headers are cut off before they are searched, so text in the page's body cannot
        // satisfy or break the checks on the policy.
        const QByteArray head = html.left(html.indexOf("\r\n\r\n"));
        QVERIFY2(head.contains("Content-Security-Policy: default-src 'none'; script-src 'sha256-"),
                 head.constData());
        QVERIFY(!head.contains("unsafe-inline"));
        // Another method than GET is answered with 400 even on a path that exists; an unknown path
        // gets 404.
        QVERIFY(page.answer("POST", "/api/tracking").startsWith("HTTP/1.1 400"));
        QVERIFY(page.answer("GET", "/../../etc/passwd").startsWith("HTTP/1.1 404"));
    }

    // The forecast from the built file continues the dates past the data.
    void forecast_rows_continue_the_dates() {
        auto wsm = load(QStringLiteral("sales.csv"));
        QVERIFY(wsm);
        auto step = std::make_shared<Step>(
            StepType::NODE_PREDICT,
            StepParams{
                {StepParam::MODEL_CONF_FILE, QString(sales_dir_ + QStringLiteral("/model.json"))},
                {StepParam::NEW_COLUMN_NAME, QStringLiteral("predicted sales")},
                {StepParam::COLUMN_LIST, QStringList{"day"}},
                {StepParam::MODEL_PROBLEM_TYPE, QStringLiteral("TIME_SERIES")},
                {StepParam::MODEL_FORECAST_HORIZON, QVariant(12)}});
        const auto [issues, df] = run_on_worker(*wsm, step);
        QVERIFY2(issues.isEmpty(), qPrintable(issues));
        QVERIFY(df);
        // The 90 rows of the file stay and the horizon of 12 is added below them.
        QCOMPARE(df->row_count(), qint64(102));
        const int day = df->columns().indexOf(QStringLiteral("day"));
        // Row 101 is the last of the 102. The data ends on 2026-03-31, so forecast row 90 is
        // 2026-04-01 and row 101 is 2026-04-12. The first ten characters are the date, whether or
        // not a time follows.
        QCOMPARE(df->cell(101, day).text().left(10), QStringLiteral("2026-04-12"));
    }
};

QVN_TEST_CORE_MAIN(TestWorkerModelRegistry)
#include "test_worker_model_registry.moc"
