// SPDX-License-Identifier: GPL-3.0-or-later
// The worker service as the user meets it, against real local regions that start real
// workers: a launch from the dialog, the worker log, the change test, the service links, and
// what the user sees when a region is down, refuses the stored login or loses a worker.
// Reads the worker manager's private members through CloudAppManagerProbe.
// Dialog forms are read through the probe (support/dialogs_probe.h).
// The web view's members past its public ones are read through its probe (browser_view_probe.h).
#include "cloud_test_util.h"
#include "support/browser_view_probe.h"
#include "support/cloud_probe.h"
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"

#include "browser/browser_tab.h"
#include "browser/browser_view.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "sdk/core/core_conf.h"
#include "settings/preference_widgets.h"
#include "tabs/tab.h"
#include "tabs/tab_keeper.h"
#include "ui_form_settings_k8s_login_dialog.h"
#include "widgets/common_widgets_statusbar.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <csignal>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

namespace {

constexpr int kEnd = 90000; // safety bound for real workers, not a speed goal

const QString kScriptLine = QStringLiteral("Grüße aus dem Startskript ✓");

QByteArray read_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the listeners of the manager heard, and what a workers-changed listener reads from
// the manager while it handles the signal.
class Listener : public QObject {
public:
    struct Heard {
        QString region_key;
        QHash<QString, bool> ready; // instance id -> ready, as read in the handler
    };

    explicit Listener(CloudAppManager& mgr) {
        mgr.events->connect_k8s_config_changed(this, [this] { ++configs; });
        mgr.events->connect_regions_changed(this, [this] { ++regions; });
        mgr.events->connect_cloud_nodes_changed(this, [this, &mgr](const CloudRegionPtr& region) {
            Heard heard{region->hash_key(), {}};
            for (const auto& node : mgr.get_node_list(region))
                heard.ready.insert(node->instance_id(), node->ready());
            nodes << heard;
        });
    }

    int nodes_of(const CloudRegionPtr& region) const {
        int n = 0;
        for (const auto& h : nodes)
            n += h.region_key == region->hash_key();
        return n;
    }
    // Readiness of a worker at the region's last announcement; none when not listed then.
    std::optional<bool> last_ready(const CloudRegionPtr& region, const QString& id) const {
        for (qsizetype i = nodes.size(); i-- > 0;)
            if (nodes[i].region_key == region->hash_key())
                return nodes[i].ready.contains(id) ? std::optional<bool>(nodes[i].ready.value(id))
                                                   : std::nullopt;
        return std::nullopt;
    }

    int configs = 0;
    int regions = 0;
    QList<Heard> nodes;
};

// One service link as the hub carried it.
struct Opened {
    QString service;
    QString tab_name;
    QString url_suffix;
    QString tool_tip;
    QString service_url;
    bool region_given = false;
    bool node_given = false;
};

using Link = void (CloudAppManager::*)(const CloudNodePtr&);

Link link_named(const QString& name) {
    static const QHash<QString, Link> links{{"notebook_node", &CloudAppManager::notebook_node},
                                            {"mlflow_node", &CloudAppManager::mlflow_node},
                                            {"sparkui_node", &CloudAppManager::sparkui_node},
                                            {"daskui_node", &CloudAppManager::daskui_node},
                                            {"streamlit_node", &CloudAppManager::streamlit_node},
                                            {"vscode_node", &CloudAppManager::vscode_node},
                                            {"plot_node", &CloudAppManager::plot_node},
                                            {"ssh_node", &CloudAppManager::ssh_node}};
    return links.value(name);
}

// Presses OK in the launch dialog after typing a startup script (the default size and image
// stay chosen).
void launch_with_script(QWidget* w) {
    if (auto* script = w->findChild<QPlainTextEdit*>(QStringLiteral("startup_script_edit")))
        script->setPlainText(QStringLiteral("printf '%s\\n' '") + kScriptLine +
                             QStringLiteral("'"));
    if (auto* box = w->findChild<QDialogButtonBox*>())
        if (auto* ok = box->button(QDialogButtonBox::Ok))
            QTest::mouseClick(ok, Qt::LeftButton);
}

// The boxes a test provoked. A low-capacity warning is left out: whether this machine's disk,
// memory or process room runs short while a worker is checked is not the test's to decide.
bool capacity_warning(const QString& text) {
    return text.contains(QStringLiteral(" is running low on ")) ||
           text.contains(QStringLiteral(" free processes left "));
}
QList<qvn_test::SeenBox> boxes(const ModalCloser& closer) {
    QList<qvn_test::SeenBox> out;
    for (const auto& box : closer.seen)
        if (!capacity_warning(box.text))
            out << box;
    return out;
}
QStringList texts(const ModalCloser& closer) {
    QStringList out;
    for (const QString& text : closer.texts)
        if (!capacity_warning(text))
            out << text;
    return out;
}
QStringList titles(const ModalCloser& closer) {
    QStringList out;
    for (const auto& box : boxes(closer))
        out << box.title;
    return out;
}

// Whether `expected` appear in `seen` in this order (other boxes, such as a low-capacity
// warning of this machine's disk or memory, may come between).
bool in_order(const QStringList& seen, const QStringList& expected) {
    qsizetype from = 0;
    for (const QString& title : expected) {
        from = seen.indexOf(title, from);
        if (from < 0)
            return false;
        ++from;
    }
    return true;
}

} // namespace

class TestCloudFleetService : public QObject {
    Q_OBJECT

    qvn_test::CloudFleetFixture fleet_{2};
    RegionFixture& region_a_ = fleet_.region_fixture(0);
    RegionFixture& region_b_ = fleet_.region_fixture(1);
    std::unique_ptr<Listener> heard_;
    std::unique_ptr<qvn_test::LogCapture> log_;
    QString first_worker_; // instance id of the worker the dialog launched
    QStringList launched_;
    QStringList status_;

    const K8sConfigPtr& login_a() const { return fleet_.login(0); }
    const K8sConfigPtr& login_b() const { return fleet_.login(1); }
    CloudAppManager& mgr() { return fleet_.mgr(); }
    CloudRegionPtr region_a() { return fleet_.region(0); }
    CloudRegionPtr region_b() { return fleet_.region(1); }
    CloudNodePtr first_worker() {
        return mgr().find_node_by_instance_id(first_worker_, region_a());
    }

    // A new window over the given saved logins, heard from its first moment.
    void open_window(const QList<K8sConfigPtr>& logins) {
        heard_.reset();
        fleet_.open_window(logins);
        heard_ = std::make_unique<Listener>(mgr());
        status_.clear();
        connect(fleet_.window().win->statusbar(), &QStatusBar::messageChanged, heard_.get(),
                [this](const QString& m) { status_ << m; });
    }

    // The manager's start-up has read the logins, built the regions, listed every region's
    // workers and loaded its worker types.
    bool started_up() {
        if (!heard_ || heard_->configs == 0 || mgr().get_region_list().isEmpty())
            return false;
        for (const auto& region : mgr().get_region_list())
            if (heard_->nodes_of(region) == 0 ||
                !CloudAppManagerProbe::get_instance_types(mgr(), region))
                return false;
        return true;
    }

private Q_SLOTS:
    void initTestCase() {
        log_ = std::make_unique<qvn_test::LogCapture>();
        QVERIFY(fleet_.start(0));
        QVERIFY(fleet_.start(1));
    }

    void cleanupTestCase() {
        heard_.reset();
        fleet_.close();
    }

    // Building the region list announces it and arms timers, which only the GUI thread may
    // do: a job that asks first gets no regions and builds nothing.
    void a_job_asking_first_builds_no_regions() {
        open_window({login_a()->clone()});
        QList<CloudRegionPtr> from_job{nullptr};
        std::unique_ptr<QThread> job(
            QThread::create([this, &from_job] { from_job = mgr().get_region_list(); }));
        job->start();
        QVERIFY(job->wait(kEnd));
        QVERIFY(from_job.isEmpty());
        QVERIFY(!mgr().multi_region());
        QCOMPARE(heard_->regions, 0);
        QCOMPARE(mgr().get_region_list().size(), 1);
        QCOMPARE(heard_->regions, 1);
    }

    // A login list that cannot be saved is not kept or announced, and the caller hears why.
    void a_login_list_that_cannot_be_saved_is_not_kept() {
        const QList<K8sConfigPtr> before = CloudAppManagerProbe::get_k8s_config_list(mgr());
        QCOMPARE(before.size(), 1);
        const int configs = heard_->configs;
        QList<K8sConfigPtr> more = before;
        more << std::make_shared<K8sConfig>(K8sConfigInit{.host_url = cloud_test::closed_host(),
                                                          .email = "more@example.org",
                                                          .refresh_token = "more-token"});
        const QString conf = core_conf_glbl().conf_file_path();
        const QByteArray saved = read_bytes(conf);
        QVERIFY(QFile::remove(conf));
        QVERIFY(QDir().mkdir(conf)); // nothing can be written in its place now
        bool refused = false;
        try {
            CloudAppManagerProbe::set_k8s_config_list(mgr(), more);
        } catch (const Error&) {
            refused = true;
        }
        QVERIFY(QDir().rmdir(conf));
        QFile back(conf);
        QVERIFY(back.open(QIODevice::WriteOnly));
        back.write(saved);
        back.close();
        QVERIFY(refused);
        QCOMPARE(CloudAppManagerProbe::get_k8s_config_list(mgr()), before);
        QCOMPARE(heard_->configs, configs);
        QCOMPARE(K8sLoginStore::get_k8s_config_list().size(), 1);
        QVERIFY(!SecretStore::instance().get(
            K8sLoginStore::secret_id(*more.last(), QStringLiteral("refresh_token"))));
        // Once it can be written, the same list is kept, saved and announced.
        CloudAppManagerProbe::set_k8s_config_list(mgr(), more);
        QCOMPARE(CloudAppManagerProbe::get_k8s_config_list(mgr()).size(), 2);
        QCOMPARE(heard_->configs, configs + 1);
        QCOMPARE(K8sLoginStore::get_k8s_config_list().size(), 2);
        CloudAppManagerProbe::set_k8s_config_list(mgr(), before);
        QCOMPARE(K8sLoginStore::get_k8s_config_list().size(), 1);
    }

    // The login dialog: filled from the login it renews, refusing what is missing, in light
    // and dark.
    void the_login_dialog() {
        auto login = std::make_shared<K8sConfig>(
            K8sConfigInit{.host_url = region_a_.host_url(), .email = RegionFixture::PLAIN_EMAIL});
        login->set_password("never shown");
        for (const bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            SettingsK8sLoginDialog dialog(fleet_.window().win.get(), login);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Secure Login"));
            QCOMPARE(SettingsK8sLoginDialogProbe::ui(dialog)->host_url_line_edit->text(),
                     region_a_.host_url());
            QCOMPARE(SettingsK8sLoginDialogProbe::ui(dialog)->email_line_edit->text(),
                     RegionFixture::PLAIN_EMAIL);
            QVERIFY(SettingsK8sLoginDialogProbe::ui(dialog)->password_line_edit->text().isEmpty());
            QCOMPARE(SettingsK8sLoginDialogProbe::ui(dialog)->password_line_edit->echoMode(),
                     QLineEdit::Password);
            QVERIFY(SettingsK8sLoginDialogProbe::ui(dialog)->save_password_checkbox->isChecked());
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QVERIFY(qvn_test::screenshot(&dialog, dark ? QStringLiteral("k8s_login_dialog_dark")
                                                       : QStringLiteral("k8s_login_dialog")));
            if (dark)
                continue;
            QPushButton* ok =
                SettingsK8sLoginDialogProbe::ui(dialog)->button_box->button(QDialogButtonBox::Ok);
            {
                ModalCloser closer;
                QTest::mouseClick(ok, Qt::LeftButton); // no password
                QCOMPARE(texts(closer).size(), 1);
                QVERIFY(texts(closer)[0].contains("Please enter all of the information to login"));
                QVERIFY(!dialog.k8s_logging_in);
            }
            {
                ModalCloser closer;
                SettingsK8sLoginDialogProbe::ui(dialog)->email_line_edit->setText("a@b");
                QTest::keyClicks(SettingsK8sLoginDialogProbe::ui(dialog)->password_line_edit, "x");
                QTest::mouseClick(ok, Qt::LeftButton);
                QCOMPARE(texts(closer).size(), 2);
                QVERIFY(texts(closer)[0].contains("Please enter a valid email address"));
                QVERIFY(!dialog.k8s_logging_in);
            }
            {
                // A refused password keeps the dialog open, says so, and logs no password.
                ModalCloser closer;
                log_->clear();
                SettingsK8sLoginDialogProbe::ui(dialog)->email_line_edit->setText(
                    RegionFixture::PLAIN_EMAIL);
                SettingsK8sLoginDialogProbe::ui(dialog)->password_line_edit->setText(
                    "wrong password 7");
                QTest::mouseClick(ok, Qt::LeftButton);
                QVERIFY(dialog.k8s_logging_in);
                QTest::mouseClick(ok, Qt::LeftButton); // meanwhile: nothing
                QTRY_VERIFY_WITH_TIMEOUT(!dialog.k8s_logging_in, kEnd);
                QTRY_COMPARE_WITH_TIMEOUT(boxes(closer).size(), 1, kEnd);
                QVERIFY(dialog.isVisible());
                QVERIFY(!dialog.k8s_config);
                QVERIFY(!texts(closer)[0].contains("wrong password 7"));
                QVERIFY(!log_->text().contains("wrong password 7"));
            }
        }
    }

    // Empty caches give the loading notice; once loaded, the dialog, the start notice and the
    // ready box for a RUNNING child. A launch the region refuses starts no wait.
    void launch_from_the_dialog() {
        open_window({login_a()->clone()});
        const CloudRegionPtr region = region_a();
        QVERIFY(region);
        QVERIFY(!CloudAppManagerProbe::get_instance_types(mgr(), region));
        {
            // After the notice the launch holds the window for its moment: a timer due 100 ms
            // after the notice closes fires only once the launch call has returned.
            QObject scope; // ends a timer that is still due when the block ends
            bool fired = false;
            bool fired_during_the_wait = false;
            bool launch_returned = false;
            ModalCloser closer([&](QMessageBox* box) {
                QTimer::singleShot(100, &scope, [&] {
                    fired = true;
                    fired_during_the_wait = !launch_returned;
                });
                QTest::keyClick(box, Qt::Key_Escape);
            });
            const QString long_name = region->long_name();
            mgr().launch_with_dialog(region);
            launch_returned = true;
            QTRY_VERIFY_WITH_TIMEOUT(fired, kEnd);
            QVERIFY(!fired_during_the_wait);
            QCOMPARE(texts(closer), QStringList{"Loading available Worker types for " + long_name +
                                                "\n\nPlease retry in a moment. | "});
        }
        QTRY_VERIFY_WITH_TIMEOUT(started_up(), kEnd);
        {
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), launch_with_script);
            mgr().launch_with_dialog(region, {.subtitle = QStringLiteral("For the test")});
            QTRY_VERIFY_WITH_TIMEOUT(titles(closer).contains("Worker ready"), kEnd);
            QVERIFY2(in_order(titles(closer), {"Start new Worker", "New Worker", "Worker ready"}),
                     qPrintable(titles(closer).join('\n')));
            QVERIFY(texts(closer).contains(
                QStringLiteral("Starting new worker. It should be ready in a moment. | ")));
            QVERIFY(texts(closer).contains(QStringLiteral("Worker-1 is ready. | ")));
        }
        const auto nodes = mgr().get_node_list(region);
        QCOMPARE(nodes.size(), 1);
        const CloudNodePtr node = nodes.first();
        QCOMPARE(node->name(), QStringLiteral("Worker-1"));
        QCOMPARE(node->state(), NodeState::RUNNING);
        QVERIFY(node->ready());
        QVERIFY(cloud_test::service_pid(node->instance_id()) > 0);
        QCOMPARE(heard_->last_ready(region, node->instance_id()), std::optional<bool>(true));
        first_worker_ = node->instance_id();
        launched_ << first_worker_;

        log_->clear();
        ModalCloser refused;
        CloudAppManagerProbe::launch_k8s(
            mgr(), std::dynamic_pointer_cast<K8sRegion>(region),
            CloudAppManagerProbe::get_instance_templates(mgr(), region)->first(),
            cloud_test::size("huge"));
        QTRY_VERIFY_WITH_TIMEOUT(boxes(refused).size() >= 2, kEnd);
        // The refusal may come while the start notice is still open.
        QVERIFY(titles(refused).contains("New Worker"));
        // The refresh that follows every launch has run its change test: the handler is done.
        QTRY_VERIFY_WITH_TIMEOUT(
            log_->text().contains("Workers changed event for region " + region->name()) ||
                log_->text().contains("Skipping to emit Workers changed event for region " +
                                      region->name()),
            kEnd);
        QVERIFY(!log_->text().contains("Waiting instance to be ready"));
        QVERIFY(!titles(refused).contains("Worker ready"));
        QCOMPARE(mgr().get_node_list(region).size(), 1);
    }

    // The viewer shows the log, a second request meanwhile is refused, Save writes UTF-8 and
    // the file opens through the desktop's opener.
    void the_log_of_a_worker() {
        const CloudNodePtr node = first_worker();
        QVERIFY(node);
        QTemporaryDir dir;
        const QString path = dir.filePath("worker.log");
        cloud_test::RecordingOpener opener;
        QString shown;
        {
            ModalCloser closer(ModalCloser::answer(QMessageBox::Yes), [&](QWidget* w) {
                if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                    qvn_test::choose_file(dialog, path);
                    return;
                }
                for (auto* b : w->findChildren<QPushButton*>())
                    if (b->text().remove('&') == "Save") {
                        if (auto* text = w->findChild<QPlainTextEdit*>())
                            shown = text->toPlainText();
                        QTest::mouseClick(b, Qt::LeftButton);
                        return;
                    }
            });
            mgr().get_node_logs(node);
            mgr().get_node_logs(node);
            QVERIFY(
                texts(closer).contains("Already loading Worker logs, please retry again soon. | "));
            QTRY_VERIFY_WITH_TIMEOUT(!opener.opened().isEmpty(), kEnd);
            QVERIFY(!mgr().loading_node_logs);
            QVERIFY(titles(closer).contains("Worker Log"));
            QVERIFY2(shown.contains(kScriptLine), qPrintable(shown));
            QCOMPARE(read_bytes(path), shown.toUtf8());
            QVERIFY(read_bytes(path).contains(kScriptLine.toUtf8()));
            QCOMPARE(opener.opened(), QStringList{QFileInfo(path).absoluteFilePath()});
        }
        // Done: the next request is taken.
        ModalCloser again;
        mgr().get_node_logs(node);
        QVERIFY(mgr().loading_node_logs);
        QTRY_VERIFY_WITH_TIMEOUT(!mgr().loading_node_logs, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(titles(again).contains("Worker Log"), kEnd);
    }

    // What is cached decides whether an image load starts; the default image is the first.
    void images_loaded_when_missing_data() {
        QTest::addColumn<bool>("images");
        QTest::addColumn<bool>("sizes");
        QTest::addColumn<bool>("loads");
        QTest::newRow("nothing cached") << false << false << true;
        QTest::newRow("sizes only") << false << true << true;
        QTest::newRow("images only") << true << false << false;
        QTest::newRow("both") << true << true << false;
    }

    void images_loaded_when_missing() {
        QFETCH(bool, images);
        QFETCH(bool, sizes);
        QFETCH(bool, loads);
        auto region = std::make_shared<K8sRegion>(
            std::make_shared<K8sConfig>(K8sConfigInit{.host_url = cloud_test::closed_host(),
                                                      .email = QTest::currentDataTag(),
                                                      .refresh_token = "t"}));
        auto first = std::make_shared<InstanceTemplate>(InstanceTemplate{.version = "A"});
        auto second = std::make_shared<InstanceTemplate>(InstanceTemplate{.version = "B"});
        QVERIFY(!CloudAppManagerProbe::_get_default_instance_template(mgr(), region));
        if (images)
            CloudAppManagerProbe::set_instance_templates(mgr(), region, QList{first, second});
        if (sizes)
            CloudAppManagerProbe::set_instance_types(mgr(), region,
                                                     QList{cloud_test::size("small")});
        QCOMPARE(CloudAppManagerProbe::_get_default_instance_template(mgr(), region),
                 images ? first : nullptr);
        const qsizetype jobs =
            CloudAppManagerProbe::thread_manager(mgr())._instance_thread_id_history_list.size();
        ModalCloser closer;
        CloudAppManagerProbe::_refresh_instance_templates_if_needed(mgr(), region);
        QCOMPARE(
            CloudAppManagerProbe::thread_manager(mgr())._instance_thread_id_history_list.size() -
                jobs,
            qsizetype(loads));
        if (!loads)
            return;
        // The load was asked for by the user: its failure comes in a box.
        QTRY_VERIFY2_WITH_TIMEOUT(!texts(closer).filter("Could not reach").isEmpty(),
                                  qPrintable(texts(closer).join('\n')), kEnd);
    }

    // Each row acts on what the rows before left. `announced`: workers-changed signals for the
    // row's region (-1: at least one); `ready`: the worker as a listener reads it at the last
    // one.
    void change_test_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("announced");
        QTest::addColumn<bool>("ready");
        QTest::newRow("start-up") << "start-up" << 1 << true;
        QTest::newRow("nothing changed") << "nothing changed" << 0 << true;
        QTest::newRow("a launch") << "launch" << -1 << true;
        QTest::newRow("a restart") << "restart" << 1 << false;
        QTest::newRow("a restart the region cannot take") << "refused restart" << 1 << false;
        QTest::newRow("figures after opening a process") << "figures" << -1 << true;
    }

    void change_test() {
        QFETCH(QString, step);
        QFETCH(int, announced);
        QFETCH(bool, ready);
        if (step == "start-up") {
            open_window({login_a()->clone()});
            QTRY_VERIFY_WITH_TIMEOUT(started_up(), kEnd);
            // Room for a late second announcement (the region rebuild runs 500 ms after the
            // logins were stored); none may come.
            QTest::qWait(1500);
            QCOMPARE(heard_->configs, 1);
            QCOMPARE(heard_->regions, 1);
        }
        CloudRegionPtr region = region_a();
        QString id = first_worker_;
        const int before = step == "start-up" ? 0 : heard_->nodes_of(region);
        ModalCloser closer;
        if (step == "nothing changed") {
            log_->clear();
            mgr().refresh_nodes_async(region);
            QTRY_VERIFY_WITH_TIMEOUT(
                log_->text().contains("Skipping to emit Workers changed event for region " +
                                      region->name() + ". No change detected"),
                kEnd);
        } else if (step == "launch") {
            CloudAppManagerProbe::launch_k8s(
                mgr(), std::dynamic_pointer_cast<K8sRegion>(region),
                CloudAppManagerProbe::get_instance_templates(mgr(), region)->first(),
                CloudAppManagerProbe::get_instance_types(mgr(), region)->first());
            QTRY_VERIFY_WITH_TIMEOUT(titles(closer).contains("Worker ready"), kEnd);
            for (const auto& node : mgr().get_node_list(region))
                if (node->instance_id() != first_worker_)
                    id = node->instance_id();
            launched_ << id;
        } else if (step == "restart") {
            CloudAppManagerProbe::restart_service(mgr(), first_worker());
        } else if (step == "refused restart") {
            // A region nobody answers for: the restart fails, the worker is marked not ready
            // in place, and listeners must still hear of it.
            auto down = std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(
                K8sConfigInit{.host_url = cloud_test::closed_host(), .email = "down@example.org"}));
            const CloudNodePtr node = cloud_test::listed(down, "ghost");
            cloud_manager_glbl().set_node_list(down, {node});
            CloudAppManagerProbe::on_cloud_nodes_changed(mgr(), down);
            QCOMPARE(heard_->last_ready(down, "ghost"), std::optional<bool>(true));
            region = down;
            id = "ghost";
            const int seen_before = heard_->nodes_of(down);
            CloudAppManagerProbe::restart_service(mgr(), node);
            QCOMPARE(texts(closer).filter("Could not reset Worker service").size(), 1);
            QCOMPARE(heard_->nodes_of(down) - seen_before, announced);
            QCOMPARE(heard_->last_ready(down, id), std::optional<bool>(ready));
            return;
        } else if (step == "figures") {
            // The restarted worker first comes back.
            QVERIFY(api_manager_glbl().wait_until_node_to_be_ready(region, id));
            QTRY_VERIFY_WITH_TIMEOUT(first_worker() && first_worker()->ready(), kEnd);
            mgr().refresh_nodes_async(region);
            QTRY_COMPARE_WITH_TIMEOUT(heard_->last_ready(region, id), std::optional<bool>(true),
                                      kEnd);
            const int settled = heard_->nodes_of(region);
            const auto made = api_manager_glbl().create_process(first_worker());
            QVERIFY2(made.op_result.success(), qPrintable(made.op_result.msg));
            mgr().refresh_node_system_stat(first_worker());
            QTRY_VERIFY_WITH_TIMEOUT(heard_->nodes_of(region) > settled, kEnd);
            QCOMPARE(heard_->last_ready(region, id), std::optional<bool>(ready));
            return;
        }
        const int got = heard_->nodes_of(region) - before;
        if (announced < 0)
            QVERIFY(got > 0);
        else
            QCOMPARE(got, announced);
        QCOMPARE(heard_->last_ready(region, id), std::optional<bool>(ready));
        QVERIFY2(boxes(closer).isEmpty() || step == "launch", qPrintable(texts(closer).join('\n')));
    }

    // Eight links with one or two regions known: the tab asked for and the tab opened.
    void service_links_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("regions");
        QTest::addColumn<QString>("tab");      // empty: nothing opens
        QTest::addColumn<QString>("service");  // empty: the plot tab
        QTest::addColumn<QString>("tool_tip"); // "@" stands for the worker's region
        QTest::addColumn<QString>("suffix");
        QTest::newRow("notebook") << "notebook_node" << 1 << "W-1 nb"
                                  << "jupyter_lab"
                                  << "jupyter notebook on Worker-1"
                                  << "";
        QTest::newRow("experiments, two regions") << "mlflow_node" << 2 << "W-1 exp"
                                                  << "mlflow"
                                                  << "MLflow UI on Worker-1 from region @"
                                                  << "";
        QTest::newRow("spark") << "sparkui_node" << 1 << "W-1 spark"
                               << "sparkui"
                               << "Spark UI on Worker-1"
                               << "jobs/";
        QTest::newRow("spark, two regions") << "sparkui_node" << 2 << "W-1 spark"
                                            << "sparkui"
                                            << "Spark UI on Worker-1 from region @"
                                            << "jobs/";
        QTest::newRow("dask") << "daskui_node" << 1 << "W-1 dask"
                              << "daskui"
                              << "Dask UI on Worker-1"
                              << "";
        QTest::newRow("app, two regions") << "streamlit_node" << 2 << "W-1 app"
                                          << "streamlit"
                                          << "GenAI App on Worker-1 from region @"
                                          << "";
        QTest::newRow("code editor over http, Yes") << "vscode_node" << 1 << "W-1 vs"
                                                    << "vscode"
                                                    << "Visual Studio Code on Worker-1"
                                                    << "";
        QTest::newRow("code editor over http, No") << "vscode_node" << 1 << ""
                                                   << ""
                                                   << ""
                                                   << "";
        QTest::newRow("plot") << "plot_node" << 1 << "W-1 plot"
                              << ""
                              << "Worker-1 interactive plot"
                              << "";
        QTest::newRow("terminal") << "ssh_node" << 1 << "W-1 nb"
                                  << "jupyter_lab"
                                  << "jupyter notebook on Worker-1"
                                  << "";
    }

    void service_links() {
        QFETCH(QString, link);
        QFETCH(int, regions);
        QFETCH(QString, tab);
        QFETCH(QString, service);
        QFETCH(QString, tool_tip);
        QFETCH(QString, suffix);
        const CloudNodePtr node = first_worker();
        QVERIFY(node && node->ready());
        QVERIFY(node->port() != 443);
        const QList<CloudRegionPtr> known = mgr().get_region_list();
        QCOMPARE(known.size(), 1);
        if (regions == 2) {
            QList<CloudRegionPtr> two = known;
            two << std::make_shared<K8sRegion>(std::make_shared<K8sConfig>(K8sConfigInit{
                .host_url = cloud_test::closed_host(), .email = "other@example.org"}));
            CloudAppManagerProbe::set_region_list(mgr(), two);
        }
        tool_tip.replace("@", node->region()->long_name());
        app_prefs_glbl().set_confirmation_settings__remind_how_k8s_terminal_works(true);
        QObject context;
        QList<Opened> opened;
        EventHub& hub = *app_status_glbl().signals_;
        hub.connect_to_on_open_ext_svc_web_page(
            [&](const QString& svc, const QString& name, const HubK8sRegionPtr& r,
                const HubCloudNodePtr& n, const QString& url, const QString& sfx,
                const QString& tip, int) { opened << Opened{svc, name, sfx, tip, url, !!r, !!n}; },
            &context);
        hub.connect_to_on_open_plot(
            [&](const HubCloudNodePtr& n) {
                opened << Opened{{}, {}, {}, {}, {}, false, n == node};
            },
            &context);
        TabKeeper& keeper = *fleet_.window().win->tab_keeper();
        const size_t tabs_before = keeper.tab_list().size();
        const bool no = QByteArray(QTest::currentDataTag()).endsWith(", No");
        ModalCloser closer(ModalCloser::answer(no ? QMessageBox::No : QMessageBox::Yes));
        (mgr().*link_named(link))(node);
        if (regions == 2)
            CloudAppManagerProbe::set_region_list(mgr(), known);

        if (link == "vscode_node") {
            QCOMPARE(titles(closer), QStringList{"VS Code on http"});
            QCOMPARE(boxes(closer)[0].default_button, QMessageBox::No);
            QVERIFY(
                boxes(closer)[0].text.startsWith("Your connection to the Worker is not secure"));
        } else if (link == "ssh_node") {
            QCOMPARE(texts(closer), QStringList{"Please open the terminal using the Jupyter "
                                                "Launcher.\n\nThe terminal button is located at "
                                                "lower left. | "});
            QCOMPARE(boxes(closer)[0].check_box_text, QStringLiteral("Do not remind again"));
        } else {
            QVERIFY2(boxes(closer).isEmpty(), qPrintable(texts(closer).join('\n')));
        }
        if (tab.isEmpty()) {
            QVERIFY(opened.isEmpty());
            QCOMPARE(keeper.tab_list().size(), tabs_before);
            return;
        }
        QCOMPARE(opened.size(), 1);
        const Opened& o = opened.first();
        QVERIFY(o.node_given);
        QVERIFY(!o.region_given);
        if (!service.isEmpty()) {
            QCOMPARE(o.service, service);
            QCOMPARE(o.tab_name, tab);
            QCOMPARE(o.tool_tip, tool_tip);
            QCOMPARE(o.url_suffix, suffix);
            // The tab reaches the worker through its own tunnel; no link names an address.
            QVERIFY(o.service_url.isEmpty());
        }
        QCOMPARE(keeper.tab_list().size(), tabs_before + 1);
        Tab* made = keeper.tab_list().back().get();
        QVERIFY2(made->tab_name().startsWith(tab), qPrintable(made->tab_name()));
        QCOMPARE(TabProbe::tool_tip(*made), tool_tip);
        // The tab asks for its page through the worker's tunnel; its answer (a page, or a box
        // for a service this worker does not run) belongs to this row, not to the next one.
        const qsizetype shown = boxes(closer).size();
        const int made_id = made->tab_id;
        // A tab whose service fails closes itself.
        const auto still_open = [&]() -> BrowserTab* {
            for (const auto& t : keeper.tab_list())
                if (t->tab_id == made_id)
                    return dynamic_cast<BrowserTab*>(t.get());
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(
            !still_open() || boxes(closer).size() > shown ||
                (still_open()->browser_view &&
                 !BrowserViewProbe::requested_url(*still_open()->browser_view).isEmpty()),
            kEnd);
        if (BrowserTab* open = still_open())
            keeper.delete_tab(open);
    }

    // The reminder goes once ticked away; a worker that is not ready gets no terminal.
    void terminal_reminder() {
        const CloudNodePtr node = first_worker();
        QVERIFY(node);
        app_prefs_glbl().set_confirmation_settings__remind_how_k8s_terminal_works(true);
        QObject context;
        int opened = 0;
        app_status_glbl().signals_->connect_to_on_open_ext_svc_web_page(
            [&](const QString&, const QString&, const HubK8sRegionPtr&, const HubCloudNodePtr&,
                const QString&, const QString&, const QString&, int) { ++opened; },
            &context);
        {
            const CloudNodePtr starting = cloud_test::listed(node->region(), "not-yet", false);
            ModalCloser closer;
            mgr().ssh_node(starting);
            QCOMPARE(texts(closer),
                     QStringList{"Please select a running Worker to use ssh connection | "});
            QCOMPARE(opened, 0);
        }
        {
            ModalCloser closer(ModalCloser::check_then_close());
            mgr().ssh_node(node);
            QCOMPARE(boxes(closer).size(), 1);
            QCOMPARE(opened, 1);
        }
        QVERIFY(!app_prefs_glbl().confirmation_settings__remind_how_k8s_terminal_works());
        ModalCloser none;
        mgr().ssh_node(node);
        QCOMPARE(opened, 2);
        QVERIFY(boxes(none).isEmpty());
    }

    // Without the service: a stopped region, a refused login, a worker that died.
    // `in_box`: the user learns it in a message box (else in the status bar).
    void without_the_service_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("in_box");
        QTest::newRow("stopped: on-demand refresh") << "refresh" << true;
        QTest::newRow("stopped: the timer road") << "timer" << false;
        QTest::newRow("stopped: worker types asked for") << "templates" << true;
        QTest::newRow("stopped: worker types in the background") << "silent templates" << false;
        QTest::newRow("stopped: launch") << "launch" << true;
        QTest::newRow("stopped: login refresh") << "config job" << false;
        QTest::newRow("login refused") << "login refused" << false;
        QTest::newRow("a worker's process killed") << "killed" << false;
    }

    void without_the_service() {
        QFETCH(QString, situation);
        QFETCH(bool, in_box);
        if (!region_b()) {
            open_window({login_a()->clone(), login_b()->clone()});
            QTRY_VERIFY_WITH_TIMEOUT(started_up(), kEnd);
        }
        const CloudRegionPtr b = region_b();
        QVERIFY(b);
        const bool stopped = !QStringList{"login refused", "killed"}.contains(situation);
        if (stopped && region_b_.process())
            region_b_.stop();
        if (!stopped && !region_b_.process())
            QVERIFY(region_b_.start(region_b_.port()));
        status_.clear();
        log_->clear();
        if (stopped)
            return a_stopped_region(situation, in_box, b);
        if (situation == "login refused")
            return a_refused_login(b);
        a_killed_worker();
    }

private:
    void a_stopped_region(const QString& situation, bool in_box, const CloudRegionPtr& b) {
        const QString unreachable =
            "Could not reach the Quorvan AI region at " +
            std::dynamic_pointer_cast<K8sRegion>(b)->k8s_config()->host_url();
        // The launch's box does not hold the window: one left by an earlier row goes first.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible())
                w->close();
        ModalCloser closer;
        if (situation == "refresh") {
            mgr().refresh_nodes_async(b);
        } else if (situation == "timer") {
            CloudAppManagerProbe::_on_start_all_regions_refreshing_nodes(mgr());
        } else if (situation == "templates") {
            CloudAppManagerProbe::refresh_instance_templates(mgr(), b);
        } else if (situation == "silent templates") {
            CloudAppManagerProbe::refresh_instance_templates(mgr(), b, false);
        } else if (situation == "launch") {
            CloudAppManagerProbe::launch_k8s(
                mgr(), std::dynamic_pointer_cast<K8sRegion>(b),
                CloudAppManagerProbe::get_instance_templates(mgr(), b)->first(),
                CloudAppManagerProbe::get_instance_types(mgr(), b)->first());
        } else if (situation == "config job") {
            CloudAppManagerProbe::refresh_k8s_config_async(mgr());
        }
        {
            // The login refresh names the regions it could not reach after its own advice.
            const QString expected = situation == "config job"
                                         ? QStringLiteral("Please make sure you are connected to "
                                                          "the internet. If the problem persists, "
                                                          "please go to settings page and "
                                                          "re-configure the service.")
                                         : unreachable;
            const auto boxed = [&] { return !texts(closer).filter(expected).isEmpty(); };
            const auto barred = [&] { return !status_.filter(expected).isEmpty(); };
            if (in_box)
                QTRY_VERIFY_WITH_TIMEOUT(boxed(), kEnd);
            else
                QTRY_VERIFY_WITH_TIMEOUT(barred(), kEnd);
            QVERIFY2(in_box || boxes(closer).isEmpty(), qPrintable(texts(closer).join('\n')));
            if (situation == "launch") {
                QTRY_VERIFY_WITH_TIMEOUT(titles(closer).contains("New Worker"), kEnd);
                // The refresh that follows the launch fails in a box of its own, so by then
                // the launch's handler has run to its end.
                QTRY_VERIFY_WITH_TIMEOUT(
                    !texts(closer).filter("Could not refresh Workers").isEmpty(), kEnd);
                QVERIFY(!log_->text().contains("Waiting instance to be ready"));
            }
            // The cached worker types outlive a failed load.
            QVERIFY(CloudAppManagerProbe::get_instance_types(mgr(), b) &&
                    !CloudAppManagerProbe::get_instance_types(mgr(), b)->isEmpty());
        }
    }

    void a_refused_login(const CloudRegionPtr& b) {
        {
            // The stored login no longer holds: its refresh token was replaced.
            QList<K8sConfigPtr> logins = CloudAppManagerProbe::get_k8s_config_list(mgr());
            const auto k8s = std::dynamic_pointer_cast<K8sRegion>(b);
            qsizetype at = -1;
            for (qsizetype i = 0; i < logins.size(); ++i)
                if (logins[i]->hash_key() == k8s->k8s_config()->hash_key())
                    at = i;
            QVERIFY(at >= 0);
            auto stale = logins[at]->clone();
            stale->set_refresh_token("no-longer-valid");
            logins[at] = stale;
            CloudAppManagerProbe::set_k8s_config_list(mgr(), logins);
            k8s->set_k8s_config(stale);
            QString shown_host, shown_email, shown_password;
            ModalCloser login(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
                auto* dialog = qobject_cast<SettingsK8sLoginDialog*>(w);
                if (!dialog)
                    return;
                shown_host = SettingsK8sLoginDialogProbe::ui(*dialog)->host_url_line_edit->text();
                shown_email = SettingsK8sLoginDialogProbe::ui(*dialog)->email_line_edit->text();
                shown_password =
                    SettingsK8sLoginDialogProbe::ui(*dialog)->password_line_edit->text();
                QVERIFY(
                    SettingsK8sLoginDialogProbe::ui(*dialog)->save_password_checkbox->isChecked());
                QTest::keyClicks(SettingsK8sLoginDialogProbe::ui(*dialog)->password_line_edit,
                                 RegionFixture::PASSWORD);
                QTest::mouseClick(SettingsK8sLoginDialogProbe::ui(*dialog)->button_box->button(
                                      QDialogButtonBox::Ok),
                                  Qt::LeftButton);
                // The sign-in runs in a job: the dialog closes itself once it is done.
                QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), kEnd);
            });
            const int heard_before = heard_->nodes_of(b);
            mgr().refresh_nodes_async(b);
            QTRY_VERIFY_WITH_TIMEOUT(k8s->k8s_config() != stale, kEnd);
            QCOMPARE(titles(login), QStringList{"Secure Login"});
            QCOMPARE(shown_host, region_b_.host_url());
            QCOMPARE(shown_email, RegionFixture::PLAIN_EMAIL);
            QVERIFY(shown_password.isEmpty());
            const QString token = k8s->k8s_config()->refresh_token();
            QVERIFY(!token.isEmpty() && token != "no-longer-valid");
            // "Save password" was ticked: the password is kept with the login, in the secret
            // store only.
            QCOMPARE(k8s->k8s_config()->password(), std::optional(RegionFixture::PASSWORD));
            const auto saved = K8sLoginStore::get_k8s_config_list();
            QCOMPARE(saved.size(), 2);
            QCOMPARE(saved[at]->refresh_token(), token);
            QCOMPARE(SecretStore::instance().get(
                         K8sLoginStore::secret_id(*saved[at], QStringLiteral("password"))),
                     std::optional(RegionFixture::PASSWORD));
            QCOMPARE(saved[at]->cluster_name(), QStringLiteral("test-cluster"));
            QVERIFY(!read_bytes(core_conf_glbl().conf_file_path()).contains(token.toUtf8()));
            QVERIFY(!read_bytes(core_conf_glbl().conf_file_path())
                         .contains(RegionFixture::PASSWORD.toUtf8()));
            QVERIFY(!log_->text().contains(token));
            QVERIFY(!log_->text().contains(RegionFixture::PASSWORD));
            // The refresh after the login reads the region's workers again.
            QTRY_VERIFY_WITH_TIMEOUT(
                log_->text().count("Workers changed event for region " + b->name()) >= 2, kEnd);
            QVERIFY(heard_->nodes_of(b) >= heard_before);
            QVERIFY2(texts(login).size() == 1, qPrintable(texts(login).join('\n')));
        }
    }

    // The worker's service dies: the region ends its record and listeners hear the worker is
    // no longer ready.
    void a_killed_worker() {
        ModalCloser closer;
        const CloudRegionPtr a = region_a();
        const QString id = launched_.value(1);
        QVERIFY(!id.isEmpty());
        const qint64 pid = cloud_test::service_pid(id);
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(cloud_test::gone_within(pid, kEnd));
        mgr().refresh_nodes_async(a, {.pop_up_error = false});
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                if (heard_->last_ready(a, id) == std::optional<bool>(false))
                    return true;
                if (!log_->text().contains("event for region " + a->name()))
                    return false;
                log_->clear();
                mgr().refresh_nodes_async(a, {.pop_up_error = false});
                return false;
            }(),
            kEnd);
        QCOMPARE(mgr().find_node_by_instance_id(id, a)->state(), NodeState::TERMINATED);
        QVERIFY2(boxes(closer).isEmpty(), qPrintable(texts(closer).join('\n')));
        mgr().terminate_node(mgr().find_node_by_instance_id(id, a));
        QCOMPARE(texts(closer), QStringList{"Worker is already terminated. | "});
    }

private Q_SLOTS:
    // The window goes, the regions stop and their administrator ends their workers, which
    // outlive a region: no worker of this run is left running.
    void nothing_is_left_running() {
        QList<qint64> pids;
        for (const QString& id : launched_)
            if (const qint64 pid = cloud_test::service_pid(id))
                pids << pid;
        QVERIFY(!pids.isEmpty());
        heard_.reset();
        fleet_.close();
        QVERIFY(!CloudAppManagerFactory::find_singleton());
        region_a_.stop();
        region_b_.stop();
        QVERIFY(region_a_.end_workers());
        QVERIFY(region_b_.end_workers());
        for (qint64 pid : pids)
            QVERIFY(cloud_test::gone_within(pid, kEnd));
        for (const QString& id : launched_)
            QVERIFY(qvn_test::running_pids_with_args({id}).isEmpty());
    }
};

QVN_TEST_MAIN(TestCloudFleetService)
#include "test_cloud_fleet_service.moc"
