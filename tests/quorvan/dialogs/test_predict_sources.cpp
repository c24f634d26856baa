// SPDX-License-Identifier: GPL-3.0-or-later
// The prediction dialog's pickers driven as a user drives them, over a real region on loopback
// (behind a recording relay of the test's own) with a model catalogue, a model fitted here and
// published behind the region's serving, and a worker the region runs: model service models
// picked in the explorer (the lookup at once, the later of two quick picks kept), files of the
// worker picked by suffix and kind, and a worksheet predicted through the model service from
// the Predict command, its rows checked against values computed here, what went over the wire
// checked for batches and compression, and the token looked for in every file and log.
#include "support/dialogs_probe.h"
#include "support/job_runner.h"
#include "support/log_capture.h"
#include "support/model_catalogue_fixture.h"
#include "support/model_rows.h"
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"
#include "support/scout_file_fixture.h"
#include "support/scout_form_probe.h"
#include "support/tab_probe.h"
#include "support/worker_service_fixture.h"
#include "support/worksheet_page_fixture.h"

#include "dialogs/dialogs2_predict.h"
#include "dialogs/ui_form_predictdialog.h"
#include "foundation/job_manager.h"
#include "scout/scout_common.h"
#include "scout/scout_conn_base_widget.h"
#include "scout/scout_conn_tree.h"
#include "scout/scout_dialogs.h"
#include "scout/scout_models.h"
#include "scout/scout_models_preview.h"
#include "scout/scout_panel.h"
#include "scout/scout_tree_nav.h"
#include "scout/scout_tree_nav_models.h"
#include "scout/scout_wn_file.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/cloud/token_mgr.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include "scout/ui_form_scout_model_preview_widget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>

#include <cmath>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using qvn_test::ModelCatalogueFixture;
using qvn_test::RegionFixture;

using qvn_test::child_named;

namespace {

constexpr int kEnd = 60000; // a bound for a broken region or worker, not a speed goal

// Fits y = 2a + 3b + 1 with Debian's interpreter into <out>/limits, described as the
// prediction dialog reads a model: its name, target and signature.
const char* const FIT_SCRIPT = R"PY(
import json, os, sys, joblib, pandas as pd
from sklearn.linear_model import LinearRegression
out = os.path.join(sys.argv[1], "limits")
os.makedirs(out)
X = pd.DataFrame({"a": [1.0, 2, 3, 4, 5, 6], "b": [0.0, 1, 0, 1, 0, 1]})
joblib.dump(LinearRegression().fit(X, 2 * X.a + 3 * X.b + 1), os.path.join(out, "model.joblib"))
inputs = json.dumps([{"name": "a", "type": "double"}, {"name": "b", "type": "double"}])
json.dump({"model_name": "Limits", "model_desc": "Credit limits", "problem_type": "REGRESSION",
           "target": "limit", "input_columns": ["a", "b"],
           "model_signature_json": json.dumps({"inputs": inputs})},
          open(os.path.join(out, "model.json"), "w"))
)PY";

// Each file under the paths (zip members too) that holds the text; printed one a line.
const char* const SCAN_SCRIPT = R"PY(
import os, sys, zipfile
needle = sys.argv[1].encode()
def look(path):
    try:
        data = open(path, "rb").read()
    except OSError:
        return
    if needle in data:
        print(path)
    elif zipfile.is_zipfile(path):
        try:
            z = zipfile.ZipFile(path)
            if any(needle in z.read(n) for n in z.namelist()):
                print(path + " (zip member)")
        except Exception:
            pass
for top in sys.argv[2:]:
    if os.path.isfile(top):
        look(top)
    for root, _dirs, files in os.walk(top):
        for f in files:
            look(os.path.join(root, f))
)PY";

// Records per request body; an lz4 frame is opened first.
const char* const RECORDS_SCRIPT = R"PY(
import json, sys, lz4.frame
data = sys.stdin.buffer.read()
if sys.argv[1] == "lz4":
    data = lz4.frame.decompress(data)
body = json.loads(data)
print(json.dumps(sorted({k for r in body["records"] for k in r})) + " " + str(len(body["records"])))
)PY";

QString python(const char* script, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral("-c"), QString::fromLatin1(script)} + args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

struct SeenRequest {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// A byte relay between the desktop and the region on a loopback port of its own, served by a
// thread of its own (the desktop's calls block the thread that makes them): every request is
// noted as it passes, and one the test names can be held back until released, as a slow link
// would hold it. An upgraded or chunked stream is passed on unread.
class RecordingRelay {
public:
    using Hold = std::function<bool(const SeenRequest&)>;

    explicit RecordingRelay(quint16 upstream_port) {
        thread_.start();
        core_ = new Core(upstream_port);
        core_->moveToThread(&thread_);
        QMetaObject::invokeMethod(
            core_, [this] { port_ = core_->listen(); }, Qt::BlockingQueuedConnection);
    }
    ~RecordingRelay() {
        QMetaObject::invokeMethod(
            core_, [this] { delete core_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    QString host_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    QList<SeenRequest> requests(const QByteArray& path_part) const {
        QMutexLocker lock(&core_->mutex);
        QList<SeenRequest> out;
        for (const SeenRequest& r : core_->seen)
            if (r.path.contains(path_part))
                out << r;
        return out;
    }
    void clear() {
        QMutexLocker lock(&core_->mutex);
        core_->seen.clear();
    }
    void hold(Hold which) {
        QMutexLocker lock(&core_->mutex);
        core_->hold = std::move(which);
    }
    qsizetype held() const {
        QMutexLocker lock(&core_->mutex);
        return core_->held.size();
    }
    void release() {
        QMetaObject::invokeMethod(
            core_, [this] { core_->release(); }, Qt::BlockingQueuedConnection);
    }

private:
    struct Stream {
        QByteArray pending;
        bool raw = false;
        bool held = false;
    };

    class Core : public QObject {
    public:
        explicit Core(quint16 upstream_port) : upstream_port_(upstream_port) {}

        QMutex mutex;
        QList<SeenRequest> seen;
        Hold hold;
        QList<std::function<void()>> held;

        quint16 listen() {
            auto* server = new QTcpServer(this);
            server->listen(QHostAddress::LocalHost, 0);
            connect(server, &QTcpServer::newConnection, this, [this, server] {
                while (QTcpSocket* client = server->nextPendingConnection())
                    relay(client);
            });
            return server->serverPort();
        }
        void release() {
            QList<std::function<void()>> go;
            {
                QMutexLocker lock(&mutex);
                hold = {};
                go = std::exchange(held, {});
            }
            for (const auto& f : go)
                f();
        }

    private:
        void relay(QTcpSocket* client) {
            client->setParent(this);
            auto* upstream = new QTcpSocket(client);
            upstream->connectToHost(QHostAddress::LocalHost, upstream_port_);
            if (!upstream->waitForConnected(5000)) {
                client->abort();
                client->deleteLater();
                return;
            }
            auto stream = std::make_shared<Stream>();
            const QPointer<QTcpSocket> up = upstream;
            connect(client, &QTcpSocket::readyRead, this, [this, client, up, stream] {
                stream->pending += client->readAll();
                pump(stream, up);
            });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream] { client->write(upstream->readAll()); });
            connect(upstream, &QTcpSocket::disconnected, client, [client, upstream] {
                client->write(upstream->readAll());
                client->disconnectFromHost();
            });
            connect(client, &QTcpSocket::disconnected, client, [client, up] {
                if (up)
                    up->disconnectFromHost();
                client->deleteLater();
            });
        }

        void pump(const std::shared_ptr<Stream>& s, const QPointer<QTcpSocket>& up) {
            while (up && !s->held) {
                if (s->raw) {
                    up->write(std::exchange(s->pending, {}));
                    return;
                }
                const qsizetype end = s->pending.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                SeenRequest r;
                const QList<QByteArray> lines = s->pending.left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                r.method = first.value(0);
                r.path = first.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon > 0)
                        r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                         lines[i].mid(colon + 1).trimmed());
                }
                if (r.headers.contains("upgrade") ||
                    r.headers.value("transfer-encoding").toLower().contains("chunked")) {
                    QMutexLocker lock(&mutex);
                    seen << r;
                    s->raw = true;
                    continue;
                }
                const qsizetype length = r.headers.value("content-length", "0").toLongLong();
                if (s->pending.size() < end + 4 + length)
                    return;
                r.body = s->pending.mid(end + 4, length);
                const QByteArray message = s->pending.left(end + 4 + length);
                s->pending.remove(0, end + 4 + length);
                QMutexLocker lock(&mutex);
                seen << r;
                if (hold && hold(r)) {
                    s->held = true;
                    held << [this, s, up, message] {
                        s->held = false;
                        if (!up)
                            return;
                        up->write(message);
                        pump(s, up);
                    };
                    return;
                }
                lock.unlock();
                up->write(message);
            }
        }

        quint16 upstream_port_;
    };

    QThread thread_;
    Core* core_ = nullptr;
    quint16 port_ = 0;
};

// The first row of `model` under `parent` (searched depth first, opening what it passes)
// whose text starts with `text`.
QModelIndex find_row(QTreeView* view, const QModelIndex& parent, const QString& text) {
    QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex i = model->index(row, 0, parent);
        if (i.data(Qt::DisplayRole).toString().startsWith(text))
            return i;
        view->expand(i);
        if (const QModelIndex below = find_row(view, i, text); below.isValid())
            return below;
    }
    return {};
}

void click_row(QTreeView* view, const QModelIndex& i) {
    view->scrollTo(i);
    view->doItemsLayout();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(i).center());
}

// Clicks the connection-tree row whose text starts with `text` once it is listed.
bool click_conn_row(scout::ScoutDialog& picker, const QString& text) {
    QTreeView* view = picker.scout_panel->conn_tree_widget->conn_tree_view;
    QModelIndex row;
    if (!QTest::qWaitFor(
            [&] {
                row = find_row(view, {}, text);
                return row.isValid();
            },
            kEnd))
        return false;
    click_row(view, row);
    return true;
}

template <class Mgr> std::shared_ptr<Mgr> shown_source(scout::ScoutDialog& picker) {
    std::shared_ptr<Mgr> mgr;
    // The caller checks what was found: a time-out shows there as a missing source.
    (void)QTest::qWaitFor(
        [&] {
            mgr = std::dynamic_pointer_cast<Mgr>(picker.scout_panel_mgr->get_current_conn_mgr());
            return mgr && mgr->conn_widget && mgr->conn_widget->isVisible();
        },
        kEnd);
    return mgr;
}

// The model lookups of `owner`'s widgets whose end has not been handled yet: the coordinator
// keeps each registered until its callback has run.
int model_lookups_running(const QObject* owner) {
    ThreadCoordinator& coordinator = thread_coordinator_glbl();
    QMutexLocker lock(&coordinator._active_thread_lock);
    int n = 0;
    for (const ThreadCoordinator::Entry& entry : coordinator._active_thread_dict) {
        if (!qobject_cast<GetModelConfigThread*>(entry.thread.data()))
            continue;
        for (const QObject* o = entry.thread->parent(); o; o = o->parent())
            if (o == owner) {
                ++n;
                break;
            }
    }
    return n;
}

// What a closer met: a box's text, another window's title.
QStringList met(const ModalCloser& closer) {
    QStringList out;
    for (const qvn_test::SeenBox& seen : closer.seen)
        out << (seen.is_message_box ? seen.text + QStringLiteral(" | ") + seen.detailed_text
                                    : seen.title);
    return out;
}

} // namespace

class TestPredictSources : public QObject {
    Q_OBJECT

    QTemporaryDir models_;
    QTemporaryDir files_;
    std::unique_ptr<tabs_test::Window> window_;
    RegionFixture region_fixture_{ModelCatalogueFixture::options()};
    std::unique_ptr<RecordingRelay> relay_;
    QList<K8sConfigPtr> configs_;
    K8sRegionPtr region_;
    CloudNodePtr worker_;
    QString home_;
    ModelMeta limits_;
    std::shared_ptr<WorksheetManager> on_worker_;

    static Ui::Form_PredictDialog* ui(PredictDialog& d) { return PredictDialogProbe::ui(d); }
    static QPushButton* ok(PredictDialog& d) {
        return ui(d)->buttonBox->button(QDialogButtonBox::Ok);
    }
    // Whether the region takes `token` for a prediction of the fitted model, asked directly:
    // a token of another model is refused.
    bool opens_limits(const QString& token) const {
        const PredictResult r = ModelHostClient(60000).predict(
            region_fixture_.host_url() + "/modelhost/finance/risk/Limits/latest/predict", token,
            QJsonDocument::fromJson(R"([{"a": 1, "b": 1}])"));
        return r.op_result.success() &&
               r.predictions.object().value("predictions").toArray().size() == 1 &&
               std::abs(r.predictions.object().value("predictions")[0].toDouble() - 6) < 1e-6;
    }

    // In the open model picker: the region's models, the model under finance/risk, its
    // version (empty: as listed), OK; `before_ok` runs just before OK is clicked.
    void pick_model(scout::ScoutDialog& picker, const QString& name, const QString& version,
                    const std::function<void()>& before_ok = {}) {
        QCOMPARE(picker.windowTitle(), QStringLiteral("Select Model"));
        QVERIFY(click_conn_row(picker, QStringLiteral("Models")));
        const auto source = shown_source<scout::ScoutModelsConnMgr>(picker);
        QVERIFY(source);
        QTreeView* view = source->models_conn_widget()
                              ->models_navigation_widget()
                              ->tree_nav_widget->navigate_tree_view;
        QModelIndex at;
        for (const QString& folder : {QStringLiteral("finance"), QStringLiteral("risk")}) {
            (void)QTest::qWaitFor([&] { return child_named(view->model(), at, folder).isValid(); },
                                  kEnd);
            QStringList listed;
            for (int row = 0; row < view->model()->rowCount(at); ++row)
                listed << view->model()->index(row, 0, at).data().toString();
            at = child_named(view->model(), at, folder);
            QVERIFY2(at.isValid(), qPrintable(listed.join(", ")));
            view->expand(at);
            const QModelIndex opened = at;
            QTRY_VERIFY_WITH_TIMEOUT(
                view->model()->rowCount(opened) > 0 &&
                    !child_named(view->model(), opened, "Loading...").isValid(),
                kEnd);
        }
        const QModelIndex model_row = child_named(view->model(), at, name);
        QVERIFY2(model_row.isValid(), qPrintable(name));
        click_row(view, model_row);
        scout::ScoutModelPreviewWidget* preview =
            source->models_conn_widget()->model_preview_widget;
        QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible() && preview->isEnabled() &&
                                     scout::form_of(*preview).model_name_value_label->text() ==
                                         name,
                                 kEnd);
        if (!version.isEmpty()) {
            QComboBox* versions = scout::form_of(*preview).model_version_combo;
            QVERIFY(versions->isEnabled());
            versions->setFocus();
            const int wanted = versions->findText(version);
            QVERIFY2(wanted >= 0, qPrintable(version));
            while (versions->currentIndex() != wanted)
                QTest::keyClick(versions,
                                versions->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
        }
        // The preview's lookups have all been answered before OK.
        QTRY_COMPARE_WITH_TIMEOUT(model_lookups_running(&picker), 0, kEnd);
        QVERIFY(preview->isEnabled());
        if (before_ok)
            before_ok();
        QTest::mouseClick(source->conn_widget->action_buttons_widget
                              ->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                              ->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    }

    // In the open worker-file picker: the worker's files, the folder, the file, OK.
    void pick_worker_file(scout::ScoutDialog& picker, const QString& path) {
        QCOMPARE(picker.windowTitle(), QStringLiteral("Data Input Connection"));
        QCOMPARE(picker.explore2_task->ok_button_text, QStringLiteral("Select model.json file"));
        QVERIFY(click_conn_row(picker, worker_->name()));
        const auto source = shown_source<scout::ScoutWnFileConnMgr>(picker);
        QVERIFY(source);
        scout::ScoutTreeNavWidget& tree = *source->tree_nav_widget_mgr->tree_nav_widget;
        // Down the folders from the home, each opened once it is listed.
        QString folder = QStringLiteral("/home/ubuntu/");
        const QStringList parts = path.mid(folder.size()).split(QLatin1Char('/'));
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            folder += parts[i] + QLatin1Char('/');
            QTRY_VERIFY2_WITH_TIMEOUT(qvn_test::tree_index(tree, folder).isValid(),
                                      qPrintable(folder), kEnd);
            QVERIFY2(tree.go_to_path(folder), qPrintable(folder));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(qvn_test::tree_index(tree, path).isValid(), qPrintable(path),
                                  kEnd);
        qvn_test::click_tree_row(tree, path);
        QCOMPARE(source->conn_widget->selected_key_widget
                     ->findChild<QLineEdit*>(QStringLiteral("selected_key_line_edit"))
                     ->text(),
                 path);
        QTest::mouseClick(source->conn_widget->action_buttons_widget
                              ->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                              ->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    }

    // A worksheet of this computer on the CSV text, opened as the explorer opens one.
    WorksheetPage* open_sheet(const QString& name, const QByteArray& csv) {
        const QString path = files_.filePath(name);
        qvn_test::make_file(path, csv);
        return qvn_test::open_worksheet_page(
            *window_->win->tab_keeper(),
            {.conn_conf = std::make_shared<LocalFileConnConf>(path), .tab_name = "limits"});
    }

    // The Predict command on `page`: "Limits" picked in the explorer, the batch size typed
    // into the advanced section, OK; waits for the step's run. What the closers met, the
    // explorer's window left out; the token the dialog held in `token`.
    QStringList predict_with_limits(WorksheetPage& page, int batch, QString* token) {
        relay_->clear();
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* d = qobject_cast<PredictDialog*>(w);
            QVERIFY2(d, qPrintable(w->windowTitle()));
            {
                ModalCloser inner(ModalCloser::key(Qt::Key_Escape), [&](QWidget* p) {
                    auto* picker = qobject_cast<scout::ScoutDialog*>(p);
                    QVERIFY2(picker, qPrintable(p->windowTitle()));
                    pick_model(*picker, limits_.name, {});
                });
                QTest::mouseClick(ui(*d)->pick_model_path_tool_button, Qt::LeftButton);
                QCOMPARE(met(inner), QStringList{"Select Model"});
            }
            QTRY_VERIFY_WITH_TIMEOUT(ok(*d)->isEnabled(), kEnd);
            *token = d->model_selection_state->token();
            QTest::mouseClick(ui(*d)->advanced_button, Qt::LeftButton);
            QVERIFY(ui(*d)->advanced_frame->isVisible());
            QSpinBox* size = ui(*d)->batch_size_spinbox;
            size->setFocus();
            QTest::keyClick(size, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(size, QString::number(batch));
            QCOMPARE(d->entered_batch_size(), batch);
            QTest::mouseClick(ok(*d), Qt::LeftButton);
        });
        qvn_test::WorksheetPageFixture::and_wait(page, [&] {
            TabAction* predict = TabProbe::_find_action(page, TabCommand("predict"));
            QVERIFY(predict);
            QAction* action = predict->toolbar_action ? predict->toolbar_action.data()
                                                      : predict->popup_action.data();
            QVERIFY(action);
            action->trigger();
        });
        return met(closer);
    }

private slots:
    void initTestCase() {
        QCOMPARE(python(FIT_SCRIPT, {models_.path()}), QString());
        window_ = std::make_unique<tabs_test::Window>();
        qvn_test::attach_desktop(window_->win.get());
        QVERIFY(region_fixture_.start());
        relay_ = std::make_unique<RecordingRelay>(quint16(region_fixture_.port()));
        // Everything the desktop asks of the region passes the relay.
        K8sTokenManager login({.host_url = relay_->host_url(),
                               .email = RegionFixture::PLAIN_EMAIL,
                               .password = RegionFixture::PASSWORD});
        configs_ = {std::make_shared<K8sConfig>(
            K8sConfigInit{.host_url = relay_->host_url(),
                          .email = RegionFixture::PLAIN_EMAIL,
                          .refresh_token = login.login_with_credentials().refresh_token})};
        CloudRegions::set_k8s_config_source([this] { return configs_; });
        CloudRegions::reset_region_list();
        region_ = CloudRegions::get_k8s_regions().value(0);
        QVERIFY(region_);
        QString why;
        QVERIFY2(ModelCatalogueFixture::seed_versions(region_fixture_, region_, &why),
                 qPrintable(why));
        // The fitted model becomes the published first version of "Limits".
        K8sConsoleClient console(region_);
        for (const ModelMeta& m : console.get_models(QStringLiteral("risk")).second) {
            if (m.name == QLatin1String("Limits"))
                limits_ = m;
        }
        QVERIFY(limits_.model_id);
        const auto [made, version] =
            console.create_model_meta_version(limits_.model_id, ModelCatalogueFixture::DEPLOYMENT);
        QVERIFY2(made.success(), qPrintable(made.msg));
        const auto upload_token = console.get_model_token(limits_.model_id, true).second;
        QVERIFY(upload_token);
        const auto [uploaded, url] = ModelHostClient(60000).model_uploader_files(
            {.host_url = region_fixture_.host_url(),
             .deployment_key = ModelCatalogueFixture::DEPLOYMENT,
             .token = *upload_token,
             .prefix = QStringLiteral("finance/risk"),
             .model_id = limits_.model_id,
             .model_name = limits_.name,
             .version = version.version_tag,
             .model_dir = models_.filePath("limits")});
        QVERIFY2(uploaded.success(), qPrintable(uploaded.msg));
        QVERIFY(console.publish_model_meta_version(version.id).success());
        qvn_test::online_worker_service(window_->win.get(), {region_});
        // A saved login of its own, as Predict asks for a saved login or a worker.
        K8sTokenManager saved({.host_url = relay_->host_url(),
                               .email = RegionFixture::PLAIN_EMAIL,
                               .password = RegionFixture::PASSWORD});
        CloudAppManagerFactory::get_singleton().set_k8s_config_list({std::make_shared<K8sConfig>(
            K8sConfigInit{.host_url = relay_->host_url(),
                          .email = RegionFixture::PLAIN_EMAIL,
                          .refresh_token = saved.login_with_credentials().refresh_token})});
        worker_ = qvn_test::launch_small_worker(region_, &why);
        QVERIFY2(worker_, qPrintable(why));
        home_ = qvn_test::worker_home(region_fixture_, worker_);
        QFile conf(models_.filePath("limits/model.json"));
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QByteArray conf_text = conf.readAll();
        qvn_test::make_file(home_ + "/models/picks/model.JSON", conf_text);
        qvn_test::make_file(home_ + "/models/picks/model", conf_text);
        qvn_test::make_file(home_ + "/models/picks/limits.csv", "a,b\n1,0\n2,1\n");
        qvn_test::make_file(home_ + "/uploads/limits.csv", "A,b\n1,0\n2,1\n");
        on_worker_ = std::make_shared<WorksheetManager>(WorksheetManagerOptions{.node = worker_});
        OPResult loaded;
        qvn_test::in_job([&] {
            loaded = on_worker_->load(std::make_shared<WorkerFileConnConf>(
                CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/limits.csv")));
        });
        QVERIFY2(loaded.success(), qPrintable(loaded.msg + loaded.details));
    }

    void cleanupTestCase() {
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*window_->win), kEnd);
        if (worker_)
            api_manager_glbl().terminate_node(region_, worker_->instance_id());
        window_.reset();
        qvn_test::forget_desktop_region();
        CloudAppManagerFactory::drop_singleton();
        region_fixture_.stop();
    }

    // A model picked in the explorer: its address in the field and its lookup at once, without
    // Load. Picked again before the first lookup answers, the later pick is what stays: its
    // model, its features and its token, whatever the earlier answer brings afterwards.
    void api_picks_in_the_explorer() {
        PredictDialog d(window_->win.get(), on_worker_, 3, {"A", "b", "city"}, {});
        d.show();
        QVERIFY(d.is_api_location());
        QVERIFY(!ui(d)->load_model_button->isVisible());
        const auto scorer_config = [](const SeenRequest& r) {
            return r.path.contains("/modelhost/finance/risk/scorer/") && r.path.endsWith("/config");
        };
        // Whatever fails, the held request goes on before the dialog waits for its lookup.
        const std::unique_ptr<RecordingRelay, void (*)(RecordingRelay*)> released(
            relay_.get(), [](RecordingRelay* r) { r->release(); });
        int picks = 0;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* picker = qobject_cast<scout::ScoutDialog*>(w);
            QVERIFY2(picker, qPrintable(w->windowTitle()));
            QCOMPARE(picker->explore2_task->mode, scout::Explore2Mode::SELECT_MODEL);
            if (picks++ == 0)
                pick_model(*picker, ModelCatalogueFixture::SCORED_MODEL, {},
                           [&] { relay_->hold(scorer_config); });
            else
                pick_model(*picker, limits_.name, {});
        });
        qvn_test::LogCapture log;
        QTest::mouseClick(ui(d)->pick_model_path_tool_button, Qt::LeftButton);
        QCOMPARE(picks, 1);
        QCOMPARE(d.model_path_text(),
                 relay_->host_url() + "/modelhost/finance/risk/scorer/latest/predict");
        // The lookup began with the pick: its request waits at the relay.
        QTRY_COMPARE_WITH_TIMEOUT(relay_->held(), qsizetype(1), kEnd);
        QVERIFY(ui(d)->advanced_button->isVisible());
        QVERIFY(!ok(d)->isEnabled());

        QTest::mouseClick(ui(d)->pick_model_path_tool_button, Qt::LeftButton);
        QCOMPARE(picks, 2);
        QVERIFY(
            d.model_path_text().startsWith(relay_->host_url() + "/modelhost/finance/risk/Limits/"));
        QTRY_COMPARE_WITH_TIMEOUT(ui(d)->model_name_label->text(), limits_.name, kEnd);
        QVERIFY(ok(d)->isEnabled());
        const QString limits_token = d.model_selection_state->token();
        QVERIFY(opens_limits(limits_token));

        // The earlier answer arrives last and changes nothing.
        relay_->release();
        QTRY_VERIFY_WITH_TIMEOUT(
            log.text().contains(QStringLiteral("Dropped the model information of an earlier pick")),
            kEnd);
        QCOMPARE(ui(d)->model_name_label->text(), limits_.name);
        QCOMPARE(ui(d)->model_description_label->text(), QStringLiteral("Credit limits"));
        QCOMPARE(d.features_list, (QStringList{"a", "b"}));
        QStringList preset;
        for (QComboBox* c : PredictDialogProbe::feature_combo_list(d))
            preset << c->currentText();
        QCOMPARE(preset, (QStringList{"A", "b"}));
        QCOMPARE(d.model_selection_state->model_meta->name, limits_.name);
        QCOMPARE(d.model_selection_state->token(), limits_token);
        QVERIFY(opens_limits(d.model_selection_state->token()));
        QVERIFY(d.model_path_text().contains("/Limits/"));
        QVERIFY(!ui(d)->open_model_ws_button->isVisible());
        QVERIFY(ok(d)->isEnabled());
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            QVERIFY(qvn_test::screenshot(&d, dark ? "predict_api_picked_dark"
                                                  : "predict_api_picked_light"));
        }
        // No box was shown on the way.
        QCOMPARE(met(closer), (QStringList{"Select Model", "Select Model"}));
    }

    // A file of the worker picked in the explorer: any path but one ending in ".json" earns
    // the notice, and the path is kept; Load then reads it, or refuses a file that is no model
    // configuration with the worker's reason, leaving the file and the field as they were.
    void worker_file_picks_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("notice");
        QTest::addColumn<QString>("refusal"); // "" when the model loads
        QTest::newRow("suffix in capitals") << "model.JSON" << true << "";
        QTest::newRow("no suffix") << "model" << true << "";
        QTest::newRow("a data file") << "limits.csv" << true
                                     << "The model's configuration is not a JSON object: "
                                        "/home/ubuntu/models/picks/limits.csv";
    }
    void worker_file_picks() {
        QFETCH(QString, file);
        QFETCH(bool, notice);
        QFETCH(QString, refusal);
        const QString path = QStringLiteral("/home/ubuntu/models/picks/") + file;
        QFile on_disk(home_ + "/models/picks/" + file);
        QVERIFY(on_disk.open(QIODevice::ReadOnly));
        const QByteArray before = on_disk.readAll();
        on_disk.close();
        PredictDialog d(window_->win.get(), on_worker_, 3, {"A", "b"}, {});
        d.show();
        ui(d)->model_location_combo->setCurrentText(QStringLiteral("Worker"));
        QVERIFY(d.is_cloud_worker_location());
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* picker = qobject_cast<scout::ScoutDialog*>(w);
            QVERIFY2(picker, qPrintable(w->windowTitle()));
            QCOMPARE(picker->explore2_task->mode, scout::Explore2Mode::SELECT_PATH);
            pick_worker_file(*picker, path);
        });
        QTest::mouseClick(ui(d)->pick_model_path_tool_button, Qt::LeftButton);
        const QString notice_text = QStringLiteral(
            "You have not selected a .json file and model loading might fail.\n\nModel .json "
            "files are usually named model.json | ");
        QStringList expected{QStringLiteral("Data Input Connection")};
        if (notice)
            expected << notice_text;
        QTRY_COMPARE_WITH_TIMEOUT(met(closer), expected, kEnd);
        QCOMPARE(d.model_path_text(), path);
        QVERIFY(!d.model_selection_state);

        // Load: the worker reads what was picked.
        QTest::mouseClick(ui(d)->load_model_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!PredictDialogProbe::model_meta_thread_is_running(d), kEnd);
        if (refusal.isEmpty()) {
            QCOMPARE(ui(d)->model_name_label->text(), QStringLiteral("Limits"));
            QCOMPARE(d.features_list, (QStringList{"a", "b"}));
            QVERIFY(ok(d)->isEnabled());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(met(closer).size(), expected.size() + 1, kEnd);
            const QString box = met(closer).last();
            QVERIFY2(box.contains(refusal), qPrintable(box));
            QVERIFY(!ok(d)->isEnabled());
            QVERIFY(!PredictDialogProbe::model_conf_or_parser(d));
            QVERIFY(ui(d)->load_model_button->isEnabled());
        }
        QCOMPARE(d.model_path_text(), path);
        QVERIFY(on_disk.open(QIODevice::ReadOnly));
        QCOMPARE(on_disk.readAll(), before);
    }

    // The Predict command on a worksheet of this computer, the model picked in the explorer,
    // the batch size set in the advanced section: the step asks the model service in batches
    // of that size, compressed only above the row threshold, under the model's own column
    // names, and the new column holds 2a + 3b + 1 for every row. The token reaches no file
    // and no log.
    void predicting_through_the_model_service_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("batch");
        QTest::addColumn<bool>("compressed");
        QTest::newRow("few rows, plain") << 7 << 3 << false;
        QTest::newRow("at the threshold, plain") << 1000 << 400 << false;
        QTest::newRow("above the threshold, lz4") << 1001 << 400 << true;
    }
    void predicting_through_the_model_service() {
        QFETCH(int, rows);
        QFETCH(int, batch);
        QFETCH(bool, compressed);
        // The worksheet's "A" is the model's "a": the names differ in case only.
        QByteArray csv = "A,b,city\n";
        for (int i = 0; i < rows; ++i)
            csv += QByteArray::number((i % 17) * 0.5) + "," + QByteArray::number(i % 2) + ",c" +
                   QByteArray::number(i % 5) + "\n";
        WorksheetPage* page = open_sheet(QStringLiteral("limits_%1.csv").arg(rows), csv);
        QVERIFY(page);
        QCOMPARE(page->wsm->ws()->row_count(), qint64(rows));
        qvn_test::LogCapture log;
        QString token;
        const QStringList met_on_the_way = predict_with_limits(*page, batch, &token);
        QCOMPARE(met_on_the_way, QStringList{"Predict the unknown using AI/ML models"});
        QVERIFY(opens_limits(token));

        // Every row, against y = 2a + 3b + 1 worked out here.
        const DataFramePtr df = page->wsm->ws()->df();
        QVERIFY(df);
        QCOMPARE(df->columns(), (QStringList{"A", "b", "city", "predicted limit"}));
        QCOMPARE(df->row_count(), qint64(rows));
        for (qint64 r = 0; r < df->row_count(); ++r) {
            const double a = (r % 17) * 0.5, b = r % 2;
            const double got = df->cell(r, 3).to_double();
            QVERIFY2(std::abs(got - (2 * a + 3 * b + 1)) < 1e-6,
                     qPrintable(QStringLiteral("row %1: %2").arg(r).arg(got)));
        }

        // What the model service was asked.
        const QList<SeenRequest> asked = relay_->requests("/modelhost/finance/risk/Limits/");
        QList<SeenRequest> predicts;
        for (const SeenRequest& r : asked)
            if (r.path.split('?').value(0).endsWith("/predict"))
                predicts << r;
        QCOMPARE(predicts.size(), (rows + batch - 1) / batch);
        // The run asked the region for its own token (the dialog's may be seconds older): one
        // for all its batches, and one that opens the model.
        const QByteArray sent = predicts.value(0).headers.value("authorization");
        QVERIFY2(sent.startsWith("Bearer "), sent.constData());
        const QString run_token = QString::fromUtf8(sent.mid(7));
        QVERIFY(opens_limits(run_token));
        for (qsizetype i = 0; i < predicts.size(); ++i) {
            const SeenRequest& r = predicts[i];
            QCOMPARE(r.method, QByteArray("POST"));
            QCOMPARE(r.headers.value("authorization"), sent);
            QCOMPARE(r.headers.value("content-encoding"),
                     compressed ? QByteArray("lz4") : QByteArray());
            const int expected = qMin(batch, rows - int(i) * batch);
            QCOMPARE(python(RECORDS_SCRIPT, {compressed ? "lz4" : "json"}, r.body),
                     QStringLiteral("[\"a\", \"b\"] %1").arg(expected));
        }

        // The token in no file of this computer's home, the worksheet saved, the region's
        // serving logs and output, or the application's log.
        const QString saved = files_.filePath(QStringLiteral("saved_%1.qvn").arg(rows));
        OPResult save;
        qvn_test::in_job([&] { save = page->wsm->save_ws_to_local_path(saved, true); });
        QVERIFY2(save.success(), qPrintable(save.msg));
        for (const QString& t : {token, run_token}) {
            QCOMPARE(python(SCAN_SCRIPT, {t, QDir::homePath(), files_.path(),
                                          region_fixture_.data_dir() + "/serving", log.path()}),
                     QString());
            QVERIFY(!QString::fromUtf8(region_fixture_.standard_error()).contains(t));
            QVERIFY(!log.text().contains(t));
        }
    }

    // Rows the model cannot take: the step stops with the service's reason, the worksheet
    // keeps its rows and columns, and the token is not in the message.
    void a_refused_prediction_says_why_and_loses_nothing() {
        WorksheetPage* page = open_sheet(QStringLiteral("refused.csv"), "A,b\n1,0\nfive,1\n");
        QVERIFY(page);
        const QStringList before = page->wsm->ws()->df()->columns();
        QString token;
        const QStringList met_on_the_way = predict_with_limits(*page, 10, &token);
        QCOMPARE(met_on_the_way.size(), 2);
        QCOMPARE(met_on_the_way.first(), QStringLiteral("Predict the unknown using AI/ML models"));
        const QString told = met_on_the_way.last();
        QVERIFY2(told.contains(QStringLiteral(
                     "The prediction service refused the rows (HTTP 400 Bad Request): The model "
                     "could not predict these rows: could not convert string to float: 'five'")),
                 qPrintable(told));
        QVERIFY(!token.isEmpty() && !told.contains(token));
        QCOMPARE(page->wsm->ws()->df()->columns(), before);
        QCOMPARE(page->wsm->ws()->df()->row_count(), qint64(2));
        QCOMPARE(page->wsm->ws()->df()->cell(1, 0).text(), QStringLiteral("five"));
    }
};

QVN_TEST_MAIN(TestPredictSources)
#include "test_predict_sources.moc"
