// SPDX-License-Identifier: GPL-3.0-or-later
// The prediction dialog over a headless main window and a real worker whose models folder holds
// a churn model (with the worksheet it was built from) and a daily sales forecast: the
// locations and their presentation, reset and size, the advanced section, the getters, the
// metadata lookups with their guards and messages, the feature preset, the ground truth and
// batch size, OK on a forecast without its date column, a late API answer, and "Open Model
// Worksheet" twice.
#include "support/dialogs_probe.h"
#include "support/job_runner.h"
#include "support/qvn_test_gui.h"

#include "quorvan/tabs/tab_test_util.h"
#include "worker/worker_fixture.h"

#include "dialogs/dialogs2_predict.h"
#include "dialogs/ui_form_predictdialog.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>

using namespace quorvan;
using quorvancore::ModelConfig;
using qvn_test::ModalCloser;

namespace {

// In milliseconds, as QTRY_VERIFY_WITH_TIMEOUT takes it. A wait ends as soon as its condition
// holds, so the high value costs time only in a failing run.
constexpr int kEnd = 60000; // a bound for a broken worker, not a speed goal

// Builds a signature whose "inputs" value is a string that itself holds a JSON array, so the list
// is serialized twice. {"a"} gives {"inputs":"[{\"name\":\"a\",\"type\":\"double\"}]"}. Each input
// gets a type, so rows that need one left out must write their JSON by hand.
QString signature(const QStringList& names) {
    QJsonArray inputs;
    for (const QString& n : names)
        inputs.append(QJsonObject{{"name", n}, {"type", "double"}});
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"inputs", QString::fromUtf8(QJsonDocument(inputs).toJson(
                                                 QJsonDocument::Compact))}})
            .toJson(QJsonDocument::Compact));
}

// A configuration with just the fields the tests vary. A target of std::nullopt means the model
// has none, which is not the same as an empty string. Callers set the description and the time
// fields on the result themselves.
std::shared_ptr<ModelConfig> conf(const QString& name, const QString& type,
                                  std::optional<QString> target = std::nullopt,
                                  const QString& sig = QString()) {
    auto c = std::make_shared<ModelConfig>();
    c->model_name = name;
    c->problem_type = type;
    c->target = std::move(target);
    c->model_signature_json = sig;
    return c;
}

// A region on a loopback port of the test's own: it renews the login and issues a model token
// at once, and holds the model host's configuration answer until released.
class HeldRegion : public QObject {
public:
    // Port 0 lets the system choose a free port, which host_url() reads back, so parallel runs do
    // not collide.
    HeldRegion() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the loop drains
            // the queue until it returns null.
            while (QTcpSocket* s = server_.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
        });
    }
    bool listening() const { return server_.isListening(); }
    QString host_url() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
    }
    // True from the moment a request that is neither for the login nor for a model token has
    // arrived in full, until release() or the end of its socket.
    bool holding() const { return held_ != nullptr; }
    // Counts the replies written, the two kinds of token included. The held request counts only
    // once release() has answered it.
    int answered() const { return answered_; }
    // Answers the held request with the configuration of model "a", the first pick of the test.
    // With nothing held, or with the socket gone meanwhile, it writes nothing and the count stays
    // as it was.
    void release() {
        if (QTcpSocket* s = held_.data())
            answer(s, R"({"header_meta": {"model_deployment_key": "dep-1"},
                          "model_conf": {"model_name": "a", "problem_type": "CLASSIFICATION"}})");
        held_ = nullptr;
    }

private:
    // Runs on each arrival of bytes and may see a request in pieces. It gathers them per socket
    // and returns until the headers and the whole body are there; only then does it choose between
    // answering and holding.
    void read(QTcpSocket* s) {
        QByteArray& buf = pending_[s];
        buf += s->readAll();
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buf.left(end);
        // Stays 0 for a request without a Content-Length header, such as a plain GET, which is
        // then complete at the end of its headers.
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // The 4 is the blank line's "\r\n\r\n". Headers ending at offset 100 with a body of 20
        // bytes need 124 bytes in the buffer.
        if (buf.size() < end + 4 + length)
            return;
        // The second word of the request line, as in "GET /path HTTP/1.1"; value() gives an empty
        // array if there is none. It is a copy, so it outlives the removal of the buffer, after
        // which buf must not be used.
        const QByteArray path = head.split(' ').value(1);
        pending_.remove(s);
        if (path == "/api/v1/auth/token")
            answer(s, R"({"access_token": "at-1", "expires_in": 3600})");
        else if (path.startsWith("/api/v1/models/"))
            answer(s, R"({"token": "mt-1"})");
        else
            held_ = s;
    }
    // Sends a whole response and closes, as the Connection header announces, so each request comes
    // on a socket of its own. disconnectFromHost() lets the bytes already queued go out before it
    // closes.
    void answer(QTcpSocket* s, const QByteArray& body) {
        ++answered_;
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                 "Content-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    QTcpServer server_;
    // Bytes of requests not yet complete, by socket. An entry goes as soon as its request has been
    // read in full.
    QHash<QTcpSocket*, QByteArray> pending_;
    // A QPointer, since the client may drop the connection while its answer is held; it then turns
    // null instead of dangling.
    QPointer<QTcpSocket> held_;
    int answered_ = 0;
};

} // namespace

// The fixture is costly, so all slots share it: initTestCase starts the worker, fills its home,
// loads one worksheet on it and one locally, and opens the main window. Each test then builds its
// own dialog with make() and either drives it by clicks or calls its internals through
// PredictDialogProbe. A slot ending in _data supplies the rows for the slot of the same name
// without the suffix. Tests must leave the shared files, worksheets and window fit for the next
// one.
class TestPredictDialog : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    // Loaded through the worker's node. Dialogs given this one offer all three locations, those
    // given local_ the model service alone.
    std::shared_ptr<quorvancore::WorksheetManager> on_worker_;
    std::shared_ptr<quorvancore::WorksheetManager> local_;
    std::unique_ptr<tabs_test::Window> window_;
    // These differ from the churn model's "age" and "income" on purpose, so that the preset has to
    // match by likeness and not by equality. There is no "date" here, which the forecast test
    // needs.
    const QStringList columns_{"Age", "annual income", "city", "day"};

    // Builds a dialog under the shared window, for tab 7, a number the tests read back. Pass show
    // = false to look at the dialog before its first show; checks with isVisible() need it shown.
    std::unique_ptr<PredictDialog> make(bool with_worker, PredictDialog::OnDialogOk ok = {},
                                        bool show = true) {
        auto d = std::make_unique<PredictDialog>(
            window_->win.get(), with_worker ? on_worker_ : local_, 7, columns_, std::move(ok));
        if (show)
            d->show();
        return d;
    }
    static Ui::Form_PredictDialog* ui(PredictDialog& d) { return PredictDialogProbe::ui(d); }
    // The size rule's 600 by `height`, held at least at the form's own minimum.
    static QSize sized(PredictDialog& d, int height) {
        // expandedTo() takes the larger value in each direction: with a minimum of 620 by 200, a
        // height of 180 would give 620 by 200. The expectation so holds whatever minimum the
        // platform's fonts and style lead to.
        return QSize(600, height).expandedTo(d.minimumSize());
    }
    static QPushButton* ok(PredictDialog& d) {
        return ui(d)->buttonBox->button(QDialogButtonBox::Ok);
    }
    static QStringList combo_items(QComboBox* c) {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    }
    // Loads a model through the Load button and waits for the lookup.
    void load(PredictDialog& d, const QString& location, const QString& path) {
        // The location must be set before the path, because a change of location empties the path
        // field.
        ui(d)->model_location_combo->setCurrentText(location);
        ui(d)->model_path_line_edit->setText(path);
        QTest::mouseClick(ui(d)->load_model_button, Qt::LeftButton);
        // QVERIFY leaves the function it stands in by a plain return, hence the void result of
        // this helper. The two checks come right after the click, before the event loop turns
        // again; the timed wait then runs the loop so that the end of the lookup can be delivered.
        QVERIFY(PredictDialogProbe::model_meta_thread_is_running(d));
        QVERIFY(!ui(d)->load_model_button->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!PredictDialogProbe::model_meta_thread_is_running(d), kEnd);
    }
    // Creates the missing folders, replaces a file already there, and returns false if the file
    // cannot be opened or takes fewer bytes than given. The file is closed as f goes out of scope,
    // so it is complete for the reader that comes next.
    bool write(const QString& path, const QByteArray& data) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }

private slots:
    // The order matters: the worker's home is known only once it has started, the churn folder
    // gets its worksheet from local_, and on_worker_ needs the running worker and the uploaded
    // CSV. If a check fails here, Qt Test does not run the test slots.
    void initTestCase() {
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(
            write(worker_.home() + "/uploads/people.csv",
                  "Age,annual income,city,day\n30,100,Oslo,2026-01-01\n40,200,Rome,2026-01-02\n"));
        // A churn model with the worksheet it was built from, a forecast without one.
        auto churn = conf("churn", "CLASSIFICATION", QStringLiteral("churned"),
                          signature({"age", "income", "city"}));
        churn->model_desc = QStringLiteral("Who leaves");
        QVERIFY(write(worker_.home() + "/models/churn/v1/model.json",
                      churn->model_dump_json().toUtf8()));
        // This worksheet reads a CSV beside the worker's home, not inside it, so it is an ordinary
        // local file and no node takes part.
        local_ = std::make_shared<quorvancore::WorksheetManager>();
        quorvancore::OPResult r;
        QVERIFY(write(worker_.home() + "/../people.csv",
                      "Age,annual income,city,day\n30,100,Oslo,2026-01-01\n"));
        // The load runs inside a job and hands its outcome out through r. Reading r on the next
        // line relies on in_job() returning only when the work is done.
        qvn_test::in_job([&] {
            r = local_->load(std::make_shared<quorvancore::LocalFileConnConf>(worker_.home() +
                                                                              "/../people.csv"));
        });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        // The worksheet lies beside the model's model.json. From there the lookup brings it along,
        // and "Open Model Worksheet" must later reproduce it byte for byte.
        const QString ws_file = worker_.home() + "/models/churn/v1/prepare.qvn";
        qvn_test::in_job([&] { r = local_->save_ws_to_local_path(ws_file, true); });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        // The registry holds the churn model's folder as version 1, in production.
        QVERIFY(write(worker_.home() + "/.quorvan/model_registry.json",
                      "{\"version\": 1, \"models\": {\"churn\": [{\"version\": 1, "
                      "\"stage\": \"Production\", \"model_dir\": "
                      "\"/home/ubuntu/models/churn/v1\", \"registered_at\": 1.7e9}]}}"));
        auto sales = conf("Sales", "TIME_SERIES", QStringLiteral("sales"), signature({"day"}));
        // The data has a "day" column and no "date", so this model loads well but cannot find its
        // date column. The test of the forecast's OK depends on that mismatch.
        sales->time_feature = QStringLiteral("date");
        sales->time_frequency = QStringLiteral("W");
        QVERIFY(write(worker_.home() + "/models/sales/v1/model.json",
                      sales->model_dump_json().toUtf8()));
        // Only this manager is given a node, and the path it loads starts at the worker's home,
        // where people.csv was uploaded above.
        on_worker_ = std::make_shared<quorvancore::WorksheetManager>(
            quorvancore::WorksheetManagerOptions{.node = worker_.make_node("alice")});
        qvn_test::in_job([&] {
            r = on_worker_->load(std::make_shared<quorvancore::WorkerFileConnConf>(
                quorvancore::CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/people.csv")));
        });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        window_ = std::make_unique<tabs_test::Window>();
    }
    // Takes things down in reverse: the window first, with what it still holds, then the node's
    // clients, and the worker last, so that nothing is left talking to a stopped worker. The
    // node's uuid is read from on_worker_, which is why the tests must not reset it.
    void cleanupTestCase() {
        window_.reset();
        quorvancore::api_manager_glbl().webs_client_manager().flush(on_worker_->node()->uuid());
        QVERIFY(worker_.stop());
    }

    void locations_follow_the_worker_data() {
        QTest::addColumn<bool>("with_worker");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("local") << false << QStringList{"Model Service (API)"};
        QTest::newRow("worker") << true << QStringList{"Model Service (API)", "Worker", "MLflow"};
    }
    void locations_follow_the_worker() {
        QFETCH(bool, with_worker);
        QFETCH(QStringList, items);
        // Built without showing it, so that the size read is the one the dialog gave itself and
        // not one from the window system.
        auto d = make(with_worker, {}, false);
        // Not shown yet: the size rule's 600 by 180, held at the form's minimum.
        QCOMPARE(d->size(), sized(*d, 180));
        d->show();
        QCOMPARE(combo_items(ui(*d)->model_location_combo), items);
        QCOMPARE(ui(*d)->model_location_combo->currentIndex(), 0);
        QVERIFY(d->is_api_location() && !d->is_cloud_worker_location() && !d->is_mlflow_location());
        QVERIFY(ui(*d)->model_path_line_edit->isReadOnly());
        // isVisible() is false for every child of a hidden dialog. These checks say something only
        // because they come after show().
        QVERIFY(!ui(*d)->load_model_button->isVisible());
        QVERIFY(!ok(*d)->isEnabled());
        QVERIFY(!ui(*d)->advanced_button->isVisible() && !ui(*d)->advanced_frame->isVisible());
        QVERIFY(!ui(*d)->open_model_ws_button->isVisible());
        QVERIFY(!ui(*d)->temp_field_name_label->isVisible());
        QCOMPARE(ui(*d)->forecast_horizon_spinbox->value(), 12);
        QCOMPARE(d->entered_batch_size(), quorvancore::CoreDef::PREDICT_API_DEFAULT_BATCH_SIZE);
        // The 7 is the tab number make() passes to the constructor.
        QCOMPARE(PredictDialogProbe::parent_tab_id(*d), 7);
    }

    void presentation_per_location_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("worker") << "Worker"
                                << "Model path:"
                                << "Model .json file on Worker. Click [...] to search";
        QTest::newRow("mlflow") << "MLflow"
                                << "Model URI:"
                                << "Model or run URI. Click [...] to search";
        QTest::newRow("api") << "Model Service (API)"
                             << "Model address:"
                             << "Please click [...] to search for models";
    }
    void presentation_per_location() {
        QFETCH(QString, location);
        QFETCH(QString, label);
        QFETCH(QString, placeholder);
        auto d = make(true);
        // A model on display first: a change of location clears all of it.
        load(*d, "Worker", "/home/ubuntu/models/churn/v1/model.json");
        // The churn signature has three inputs, so three rows must be there before the change of
        // location can be seen to remove them.
        QVERIFY(ok(*d)->isEnabled());
        QCOMPARE(PredictDialogProbe::feature_combo_list(*d).size(), 3);
        // The finished lookup has dropped what it brought; the dialog shows its own copy.
        const QPointer<GetModelMetaThread> lookup =
            PredictDialogProbe::last_completed_get_model_meta_thread(*d);
        QVERIFY(lookup);
        QVERIFY(!lookup->model_conf());
        QVERIFY(!lookup->prepare_ws_binary());
        // Setting a combo box to the text it already shows emits no change. For the "Worker" row
        // the test therefore goes to MLflow and back; for the others "Worker" is already set and
        // the next line makes the change.
        ui(*d)->model_location_combo->setCurrentText(location == "Worker" ? "MLflow" : "Worker");
        ui(*d)->model_location_combo->setCurrentText(location);
        QCOMPARE(ui(*d)->model_path_label->text(), label);
        QCOMPARE(ui(*d)->model_path_line_edit->placeholderText(), placeholder);
        // For the model service the path is shown but not typed and there is nothing to load by
        // hand, so the field is read-only and the Load button hidden. The two other locations have
        // both.
        QCOMPARE(ui(*d)->model_path_line_edit->isReadOnly(), location.contains("API"));
        QCOMPARE(ui(*d)->load_model_button->isVisible(), !location.contains("API"));
        QVERIFY(ui(*d)->model_path_line_edit->text().isEmpty());
        QVERIFY(PredictDialogProbe::feature_combo_list(*d).isEmpty());
        QVERIFY(!ok(*d)->isEnabled());
        QVERIFY(ui(*d)->predicted_label_name_line_edit->text().isEmpty());
        QVERIFY(!ui(*d)->model_details_header_frame->isVisible());
        QVERIFY(!ui(*d)->warning_label->isVisible());
        // The loaded model had raised the height to 580. Clearing must bring it back to that of an
        // empty dialog.
        QCOMPARE(d->size(), sized(*d, 180));
    }

    // The metadata of the file on the worker: name, description, predicted name, one row per
    // feature preset by likeness, "Open Model Worksheet" offered; then the size rule.
    void worker_file_shows_the_model() {
        auto d = make(true);
        // The spaces around the path are deliberate: a pasted path must still find the file.
        load(*d, "Worker", "  /home/ubuntu/models/churn/v1/model.json ");
        QCOMPARE(ui(*d)->model_name_label->text(), QStringLiteral("churn"));
        QCOMPARE(ui(*d)->model_description_label->text(), QStringLiteral("Who leaves"));
        // The name is "predicted " and the target, here "churned".
        QCOMPARE(d->new_column_name(), std::optional<QString>("predicted churned"));
        QCOMPARE(d->features_list, (QStringList{"age", "income", "city"}));
        QStringList preset;
        for (QComboBox* c : PredictDialogProbe::feature_combo_list(*d))
            preset << c->currentText();
        // "income" gets "annual income" because they share six characters in a row: 2*6/(6+13) =
        // 0.63, just above the limit of 0.6. "age" and "Age" differ in case only, which does not
        // count.
        QCOMPARE(preset, (QStringList{"Age", "annual income", "city"}));
        QCOMPARE(PredictDialogProbe::feature_label_list(*d).first()->text(),
                 QStringLiteral("age : "));
        // Entry 0 of a feature's combo box is the blank one. A feature left on it is skipped by
        // get_selected_features(), so three rows give two columns.
        PredictDialogProbe::feature_combo_list(*d)[1]->setCurrentIndex(
            0); // the user takes one back
        QCOMPARE(d->get_selected_features(), (QStringList{"Age", "city"}));
        QVERIFY(ui(*d)->open_model_ws_button->isVisible());
        QVERIFY(ui(*d)->model_details_frame->isVisible());
        QVERIFY(!ui(*d)->model_details_ts_frame->isVisible());
        QCOMPARE(d->size(), sized(*d, 580));
        QCOMPARE(d->problem_type(), std::optional<QString>("CLASSIFICATION"));
        QCOMPARE(d->target_column(), std::optional<QString>("churned"));
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            QVERIFY(qvn_test::screenshot(d.get(), dark ? "predict_worker_features_dark"
                                                       : "predict_worker_features_light"));
        }
        // Open Model Worksheet twice: two private files, two requests for a tab.
        const size_t tabs_before = window_->win->tab_keeper()->tab_list().size();
        std::vector<std::tuple<QString, QString, bool>> asked;
        app_status_glbl().signals_->connect_to_on_open_worksheet_page(
            [&](const QString& p, const QString& n, bool del) { asked.emplace_back(p, n, del); },
            d.get());
        QTest::mouseClick(ui(*d)->open_model_ws_button, Qt::LeftButton);
        QTest::mouseClick(ui(*d)->open_model_ws_button, Qt::LeftButton);
        // Checked without a wait, so both requests must be made within the clicks themselves. Only
        // the opening of the tabs may come later.
        QCOMPARE(asked.size(), size_t(2));
        QVERIFY(std::get<0>(asked[0]) != std::get<0>(asked[1]));
        for (const auto& [path, name, del] : asked) {
            // The tab is titled with the model's name and " data prep".
            QCOMPARE(name, QStringLiteral("churn data prep"));
            QVERIFY(!del);
            QVERIFY(path.startsWith(quorvancore::CoreDef::TEMP_FOLDER()));
            QVERIFY(path.endsWith(quorvancore::CoreDef::APP_FILE_TYPE));
            QCOMPARE(QFileInfo(path).fileName().size(),
                     36 + quorvancore::CoreDef::APP_FILE_TYPE.size());
            // Neither the group nor others may read the file, since it holds a worksheet with the
            // user's data. The mask picks out those two bits and expects none set.
            QCOMPARE(QFile(path).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                     QFile::Permissions());
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Compares with the file in the worker's folder, so the copy must have come through
            // transfer and decoding unchanged. If that file cannot be opened the lambda returns an
            // empty array, which no real copy equals.
            QCOMPARE(f.readAll(), [&] {
                QFile w(worker_.home() + "/models/churn/v1/prepare.qvn");
                return w.open(QIODevice::ReadOnly) ? w.readAll() : QByteArray();
            }());
        }
        QTRY_VERIFY_WITH_TIMEOUT(window_->win->tab_keeper()->tab_list().size() >= tabs_before + 2,
                                 kEnd);
    }

    // A model worksheet that cannot be decoded is an error of its own: no box of the dialog's,
    // no file and no tab.
    void an_undecodable_model_worksheet_opens_no_tab() {
        auto d = make(false);
        int asked = 0;
        app_status_glbl().signals_->connect_to_on_open_worksheet_page(
            [&](const QString&, const QString&, bool) { ++asked; }, d.get());
        ModalCloser closer;
        // Planted straight into the dialog, as if a lookup had just brought it, so the test needs
        // neither worker nor model.
        PredictDialogProbe::last_completed_prepare_ws_binary(*d) = QByteArray("not base64 !!");
        // Called through the probe and not by a click, because Qt does not support exceptions that
        // pass through its event delivery. Here the exception reaches the macro directly.
        QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError, PredictDialogProbe::open_model_ws(*d));
        QCOMPARE(asked, 0);
        QCOMPARE(closer.seen.size(), 0);
    }

    // The registry's staged version by URI, and a model service's model shown by the same
    // display: feature rows for each location.
    void registry_and_service_models_show_their_features_data() {
        QTest::addColumn<QString>("location");
        QTest::newRow("mlflow") << "MLflow";
        QTest::newRow("api") << "Model Service (API)";
    }
    void registry_and_service_models_show_their_features() {
        QFETCH(QString, location);
        auto d = make(true);
        if (location == "MLflow") {
            // The registry holds the stage as "Production", so this also shows that the case of a
            // stage in the URI does not matter. It leads to version 1 and its folder, worksheet
            // included.
            load(*d, location, "models:/churn/production");
            QVERIFY(ok(*d)->isEnabled());
            QVERIFY(ui(*d)->open_model_ws_button->isVisible());
        } else {
            // No service is asked here: the configuration goes directly to the display that a
            // finished lookup would use. It comes without a worksheet, so the button to open one
            // must stay hidden.
            PredictDialogProbe::display_model(*d, conf("scorer", "CLASSIFICATION",
                                                       QStringLiteral("defaulted"),
                                                       signature({"age", "income"})));
            QVERIFY(!ui(*d)->open_model_ws_button->isVisible());
        }
        QCOMPARE(d->model_name(),
                 std::optional<QString>(location == "MLflow" ? "churn" : "scorer"));
        QVERIFY(!PredictDialogProbe::feature_combo_list(*d).isEmpty());
        QCOMPARE(PredictDialogProbe::feature_combo_list(*d).first()->currentText(),
                 QStringLiteral("Age"));
        const QString name =
            location == "MLflow" ? "predict_mlflow_features" : "predict_api_features";
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            QVERIFY(qvn_test::screenshot(d.get(), name + (dark ? "_dark" : "_light")));
        }
    }

    // By registry URI the worker's registry answers; a failure keeps OK off and says why.
    void lookups_report_their_failures_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("path");
        // The first row is a well-formed URI for a name the registry does not hold. The second is
        // a file that does exist on the worker but lies outside the models folder and is no model.
        QTest::newRow("unknown model") << "MLflow"
                                       << "models:/nope/latest";
        QTest::newRow("outside models") << "Worker"
                                        << "/home/ubuntu/uploads/people.csv";
    }
    void lookups_report_their_failures() {
        QFETCH(QString, location);
        QFETCH(QString, path);
        auto d = make(true);
        ModalCloser closer;
        load(*d, location, path);
        QTRY_COMPARE(closer.seen.size(), 1);
        QVERIFY(!ok(*d)->isEnabled());
        QVERIFY(ui(*d)->load_model_button->isEnabled());
        // The finished lookup is still remembered after a failure, but no configuration is kept
        // from it.
        QVERIFY(PredictDialogProbe::last_completed_get_model_meta_thread(*d));
        QVERIFY(!PredictDialogProbe::model_conf_or_parser(*d));
    }

    void empty_paths_and_the_busy_guard() {
        auto d = make(true);
        ModalCloser closer;
        ui(*d)->model_location_combo->setCurrentText("MLflow");
        // A path of spaces only counts as empty. Each loader must then show its own message and
        // start no lookup.
        ui(*d)->model_path_line_edit->setText("   ");
        PredictDialogProbe::load_mlflow_model_meta(*d);
        ui(*d)->model_location_combo->setCurrentText("Worker");
        ui(*d)->model_path_line_edit->setText("   ");
        PredictDialogProbe::load_cloud_worker_model(*d);
        // The wait also guards the indexing below: if fewer than two boxes came, the macro returns
        // before seen[1] is read.
        QTRY_COMPARE(closer.seen.size(), 2);
        QVERIFY(closer.seen[0].text.startsWith("Please provide an MLflow model URI"));
        QCOMPARE(closer.seen[1].text,
                 QStringLiteral("Please provide the path of model .json file"));
        // A second lookup while one runs: the busy message, no second job.
        ui(*d)->model_path_line_edit->setText("/home/ubuntu/models/churn/v1/model.json");
        PredictDialogProbe::load_cloud_worker_model(*d);
        // Confirms that the first lookup is still under way when the second call is made;
        // otherwise the busy message would not be due.
        QVERIFY(PredictDialogProbe::model_meta_thread_is_running(*d));
        PredictDialogProbe::load_cloud_worker_model(*d);
        QTRY_COMPARE(closer.seen.size(), 3);
        QCOMPARE(
            closer.seen[2].text,
            QStringLiteral("Still working on getting model information. Please try in a moment."));
        QTRY_VERIFY_WITH_TIMEOUT(!PredictDialogProbe::model_meta_thread_is_running(*d), kEnd);
        // Still three: the first lookup ended well and showed no box, and the refused call left
        // nothing behind.
        QCOMPARE(closer.seen.size(), 3);
        QVERIFY(ok(*d)->isEnabled());
    }

    void predicted_names_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("name");
        // This type alone would give "anomaly", so the row shows that a target comes before the
        // type. Without a target, the type decides, and an unknown or empty one gives
        // "prediction".
        QTest::newRow("target wins") << "ANOMALY"
                                     << "price"
                                     << "predicted price";
        QTest::newRow("anomaly") << "Anomaly Detection"
                                 << ""
                                 << "anomaly";
        QTest::newRow("cluster") << "clustering"
                                 << ""
                                 << "segment";
        QTest::newRow("other") << "REGRESSION"
                               << ""
                               << "prediction";
        QTest::newRow("no type") << ""
                                 << ""
                                 << "prediction";
    }
    void predicted_names() {
        QFETCH(QString, type);
        QFETCH(QString, target);
        QFETCH(QString, name);
        auto d = make(false);
        // Rows write "no target" as an empty string. It becomes std::nullopt here, so that the
        // configuration truly lacks a target.
        PredictDialogProbe::display_model(
            *d, conf("m", type, target.isEmpty() ? std::nullopt : std::optional<QString>(target)));
        QCOMPARE(ui(*d)->predicted_label_name_line_edit->text(), name);
    }

    // The features a signature gives; one that cannot be read is logged and the model shown.
    // An unreadable signature is logged at debug level as "Could not read model signature",
    // with the failure's trace.
    void signatures_data() {
        QTest::addColumn<QString>("sig");
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<bool>("logged");
        QTest::newRow("two") << signature({"a", "b"}) << QStringList{"a", "b"} << false;
        // Written by hand, as signature() gives every input a type. Both names stay in the list
        // although reading failed at the missing type of "b": what was read before a failure is
        // kept.
        QTest::newRow("second without type")
            << QString::fromUtf8(
                   QJsonDocument(QJsonObject{{"inputs", "[{\"name\": \"a\", \"type\": \"x\"}, "
                                                        "{\"name\": \"b\"}]"}})
                       .toJson())
            << QStringList{"a", "b"} << true;
        QTest::newRow("no inputs") << "{\"outputs\": \"[]\"}" << QStringList{} << true;
        // Here "inputs" does decode, but to an object and not to an array. The row above has valid
        // JSON with no "inputs" at all.
        QTest::newRow("inputs not a list") << "{\"inputs\": \"{}\"}" << QStringList{} << true;
        QTest::newRow("not json") << "not json at all" << QStringList{} << true;
        // A model without a signature is an ordinary case: no features, and nothing logged.
        QTest::newRow("none") << "" << QStringList{} << false;
    }
    void signatures() {
        QFETCH(QString, sig);
        QFETCH(QStringList, features);
        QFETCH(bool, logged);
        auto d = make(false);
        // Must exist before display_model() runs, as the message is logged during that call.
        qvn_test::LogCapture log;
        PredictDialogProbe::display_model(*d, conf("m", "REGRESSION", std::nullopt, sig));
        QList<qvn_test::LogRecord> told;
        for (const qvn_test::LogRecord& r : log.records())
            if (r.message.contains(QStringLiteral("model signature")))
                told << r;
        // At most one record for each display. When the count is wrong the macro returns, so
        // first() is not called on an empty list.
        QCOMPARE(told.size(), logged ? 1 : 0);
        if (logged) {
            QCOMPARE(told.first().level, QStringLiteral("DEBUG"));
            QCOMPARE(told.first().message, QStringLiteral("Could not read model signature"));
            QVERIFY2(told.first().attachment.startsWith(
                         QStringLiteral("Traceback (most recent call last):\n")),
                     qPrintable(told.first().attachment));
        }
        QCOMPARE(d->features_list, features);
        QCOMPARE(PredictDialogProbe::feature_combo_list(*d).size(), features.size());
        // The display completes whatever the signature held.
        QVERIFY(ui(*d)->model_details_header_frame->isVisible());
        QVERIFY(ui(*d)->model_details_frame->isVisible());
        QCOMPARE(d->size(), sized(*d, 580));
    }

    void missing_metadata_warns() {
        auto d = make(false);
        // A null configuration is a valid argument and means that the lookup found no metadata.
        // The dialog then warns instead of showing an empty model.
        PredictDialogProbe::display_model(*d, nullptr);
        QVERIFY(ui(*d)->warning_label->isVisible());
        QVERIFY(ui(*d)->warning_label->text().startsWith("Model metadata is not defined"));
        QVERIFY(!ui(*d)->model_details_header_frame->isVisible());
    }

    // A forecast: its frame, its frequency label, its date column. OK accepts the dialog first;
    // the callback's read of the columns then fails naming the missing one.
    void forecast_needs_its_date_column() {
        int called = 0;
        QString failure;
        bool accepted_first = false;
        auto d = make(true, [&](PredictDialog& dialog) {
            ++called;
            // Taken inside the callback, since after the click the dialog is accepted and hidden
            // in either order and the difference could no longer be seen.
            accepted_first = dialog.result() == QDialog::Accepted && !dialog.isVisible();
            // Caught here, because an exception leaving the callback would pass through Qt's
            // delivery of the click.
            try {
                dialog.get_selected_features();
            } catch (const quorvancore::ValueError& e) {
                failure = e.text;
            }
        });
        load(*d, "Worker", "/home/ubuntu/models/sales/v1/model.json");
        QVERIFY(d->is_time_series());
        QVERIFY(ui(*d)->model_details_ts_frame->isVisible());
        QVERIFY(!ui(*d)->model_details_frame->isVisible());
        // The label is the readable form of the model's frequency code "W".
        QCOMPARE(ui(*d)->frequency_label->text(), QStringLiteral("weekly"));
        QTest::mouseClick(ok(*d), Qt::LeftButton);
        QCOMPARE(called, 1);
        QVERIFY(accepted_first);
        QVERIFY(!d->isVisible());
        // The doubled "date" is no slip in this expectation: the first is the name of the missing
        // column, taken from time_feature, and the second belongs to the fixed words "date
        // column".
        QCOMPARE(failure, QStringLiteral("Could not find date date column in the data set. Please "
                                         "rename an existing date column or add a new one to "
                                         "forecast."));
        // With the column there, the date column alone is sent.
        PredictDialogProbe::model_conf_or_parser(*d)->time_feature = QStringLiteral("day");
        QCOMPARE(d->get_selected_features(), QStringList{"day"});
    }

    // The greedy preset: highest score first, ties to the earlier feature, 0.6 accepted.
    void preset_data() {
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("case ignored")
            << QStringList{"Age"} << QStringList{"AGE"} << QStringList{"AGE"};
        // Both pairs score 1.0, so the order of the features decides. A column is given out once,
        // which leaves the second row blank.
        QTest::newRow("tie to the earlier feature")
            << QStringList{"city", "city"} << QStringList{"city"} << QStringList{"city", ""};
        // "abcde" against "abcxy": 2*3/10 = exactly 0.6.
        QTest::newRow("exactly 0.6")
            << QStringList{"abcde"} << QStringList{"abcxy"} << QStringList{"abcxy"};
        // "abcde" and "abxyz" share only "ab": 2*2/10 = 0.4, so the feature stays blank.
        QTest::newRow("below 0.6")
            << QStringList{"abcde"} << QStringList{"abxyz"} << QStringList{""};
        QTest::newRow("more features than columns")
            << QStringList{"age", "income", "city"} << QStringList{"income"}
            << QStringList{"", "income", ""};
        // "incomes" is a good match too, at 2*6/13 = 0.92, but the exact "income" scores 1.0 and
        // wins although it stands later in the list.
        QTest::newRow("more columns than features")
            << QStringList{"income"} << QStringList{"age", "incomes", "income", "city"}
            << QStringList{"income"};
        // "income" takes its equal first, at 1.0. "incom" would prefer that column as well, at
        // 10/11 = 0.91, but it is gone, so it gets "incomes" at 10/12 = 0.83.
        QTest::newRow("best remaining free column")
            << QStringList{"income", "incom"} << QStringList{"income", "incomes"}
            << QStringList{"income", "incomes"};
    }
    void preset() {
        QFETCH(QStringList, features);
        QFETCH(QStringList, columns);
        QFETCH(QStringList, expected);
        // Built directly and not by make(), since each row brings its own columns. The dialog is
        // not shown; the combo boxes can be read without that.
        PredictDialog d(window_->win.get(), local_, 1, columns, {});
        // These steps depend on each other: display_features() makes one row for each entry of
        // features_list, and fuzzy_match_features() then selects among the rows made.
        d.features_list = features;
        PredictDialogProbe::display_features(d);
        PredictDialogProbe::fuzzy_match_features(d);
        QStringList got;
        for (QComboBox* c : PredictDialogProbe::feature_combo_list(d))
            got << c->currentText();
        QCOMPARE(got, expected);
        PredictDialogProbe::clean_model_details_widgets(d);
        PredictDialogProbe::clean_model_details_widgets(d); // twice is harmless
        QVERIFY(PredictDialogProbe::feature_combo_list(d).isEmpty() &&
                PredictDialogProbe::feature_label_list(d).isEmpty());
    }

    void ground_truth_and_advanced() {
        auto d = make(false);
        // Unlike the feature rows, this combo box has no blank entry, so its first column, "Age",
        // is selected from the start.
        QCOMPARE(combo_items(ui(*d)->ground_truth_col_combo), columns_);
        // Although a column is already selected, the getter gives nothing until the quality check
        // is switched on.
        QVERIFY(!d->selected_ground_truth_col());
        QVERIFY(!ui(*d)->ground_truth_col_combo->isVisible());
        // The button is hidden while no model is shown. The test shows it by hand instead of
        // loading one.
        ui(*d)->advanced_button->show();
        QTest::mouseClick(ui(*d)->advanced_button, Qt::LeftButton);
        QVERIFY(d->advanced_options_on());
        QVERIFY(ui(*d)->advanced_frame->isVisible());
        QTest::mouseClick(ui(*d)->measure_model_quality_checkbox, Qt::LeftButton);
        QVERIFY(ui(*d)->ground_truth_col_combo->isVisible());
        QCOMPARE(d->selected_ground_truth_col(), std::optional<QString>("Age"));
        ui(*d)->batch_size_spinbox->setValue(250);
        QCOMPARE(d->entered_batch_size(), 250);
        QTest::mouseClick(ui(*d)->advanced_button, Qt::LeftButton);
        QVERIFY(!d->advanced_options_on());
        QVERIFY(!ui(*d)->advanced_frame->isVisible());
    }

    void getters_and_ok_cancel() {
        int called = 0;
        PredictDialog* seen = nullptr;
        auto d = make(false, [&](PredictDialog& dialog) {
            ++called;
            seen = &dialog;
            QCOMPARE(dialog.result(), int(QDialog::Accepted)); // accepted before the callback
        });
        QVERIFY(!d->problem_type() && !d->model_name() && !d->target_column());
        QVERIFY(!d->is_time_series());
        QVERIFY(!d->new_column_name());
        ui(*d)->predicted_label_name_line_edit->setText("  ");
        // A name of spaces only is returned as typed; just an empty field, as two lines above,
        // gives no name.
        QCOMPARE(d->new_column_name(), std::optional<QString>("  "));
        // The type needs only to contain "time" somewhere. "TIME_SERIES", the type of the sales
        // model, counts as well, so case is ignored.
        PredictDialogProbe::display_model(*d, conf("m", "xtimex"));
        QVERIFY(d->is_time_series());
        PredictDialogProbe::display_model(*d, conf("m", ""));
        QVERIFY(!d->is_time_series());
        // Enabled by hand, because OK is off in a new dialog and the click must reach it for the
        // callback to run.
        ok(*d)->setEnabled(true);
        QTest::mouseClick(ok(*d), Qt::LeftButton);
        QCOMPARE(called, 1);
        QCOMPARE(seen, d.get());
        // Shares the counter with the first dialog, so a count still at 1 after Cancel shows that
        // only OK calls back.
        auto c = make(false, [&](PredictDialog&) { ++called; });
        QTest::mouseClick(ui(*c)->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(called, 1);
        QCOMPARE(c->result(), int(QDialog::Rejected));
    }

    // An answer for an earlier pick never sets its token on the model picked since: the region
    // holds the first pick's configuration until the user has picked another model.
    void a_late_api_answer_is_dropped() {
        // Declared before the dialog and thus destroyed after it, so the region is there as long
        // as the dialog lives.
        HeldRegion server;
        QVERIFY(server.listening());
        auto d = make(false);
        ui(*d)->model_location_combo->setCurrentText("Model Service (API)");
        QVERIFY(d->is_api_location());
        // Only a refresh token is given, so the region first has to renew the login. The lookup
        // therefore makes three requests in turn: the login, the model token and the
        // configuration, the last being the one held.
        auto region =
            std::make_shared<quorvancore::K8sRegion>(std::make_shared<quorvancore::K8sConfig>(
                quorvancore::K8sConfigInit{.host_url = server.host_url(),
                                           .email = "ana@example.com",
                                           .refresh_token = "rt-1",
                                           .username = "ana"}));
        // Both picks share the prefix and the region, so only the id and the name tell them apart.
        quorvancore::ModelMeta first{.model_id = 1, .name = "a", .model_prefix = {"p", "k"}};
        quorvancore::ModelMeta second{.model_id = 2, .name = "b", .model_prefix = {"p", "k"}};
        d->model_selection_state =
            std::make_shared<ModelSelectionState>(region, first.model_prefix, first);
        PredictDialogProbe::load_api_model_meta(*d);
        // The job may have the window or the dialog as its parent, so both are searched. Exactly
        // one job must have been started.
        const QList<GetModelConfigThread*> started =
            window_->win->findChildren<GetModelConfigThread*>() +
            d->findChildren<GetModelConfigThread*>();
        QCOMPARE(started.size(), 1);
        // Guarded, since the job may be deleted once it has ended; the wait below tests the
        // pointer before it uses it.
        QPointer<GetModelConfigThread> job = started.first();
        QTRY_VERIFY_WITH_TIMEOUT(server.holding(), kEnd);
        // The pick changes while the first one's configuration is still held. This is the order of
        // events the test is about, so it must stay between the wait for holding() and release().
        d->model_selection_state =
            std::make_shared<ModelSelectionState>(region, second.model_prefix, second);
        server.release();
        // Its end handled: the payload goes once the dialog's handler has returned.
        QTRY_VERIFY_WITH_TIMEOUT(job && job->isFinished() && !job->token(), kEnd);
        // The lookup itself succeeded and got all three answers. The empty token and the missing
        // configuration below are thus due to the dialog dropping the result, not to a failed
        // request.
        QVERIFY(job->success());
        QCOMPARE(server.answered(), 3);
        // The new pick's state has no token of its own yet, and the "mt-1" issued for the first
        // pick must not turn up in it.
        QCOMPARE(d->model_selection_state->token(), QString());
        QVERIFY(!PredictDialogProbe::model_conf_or_parser(*d));
        QVERIFY(!ok(*d)->isEnabled());
    }
};

// The moc file included below is needed because the class with Q_OBJECT is defined in this source
// file and not in a header.
QVN_TEST_MAIN(TestPredictDialog)
#include "test_dialogs2_predict.moc"
