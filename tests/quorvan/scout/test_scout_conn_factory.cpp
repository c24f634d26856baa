// SPDX-License-Identifier: GPL-3.0-or-later
// The manager factory's rows, and the two base widgets every source's panel is built from.
#include "support/qvn_test_gui.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "scout/sample_options.h"
#include "scout/scout_apps.h"
#include "scout/scout_common.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_conn_base_widget.h"
#include "scout/scout_conn_mgr_factory.h"
#include "scout/scout_local_file.h"
#include "scout/scout_models.h"
#include "scout/scout_nav_base.h"
#include "scout/scout_preview.h"
#include "scout/scout_relational.h"
#include "scout/scout_s3.h"
#include "scout/scout_web_page.h"
#include "scout/scout_wn_file.h"
#include "scout/scout_worker_node.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"
#include "support/modal_closer.h"
#include "widgets/common_widgets_statusbar.h"

#include <QMainWindow>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <functional>

using namespace quorvan::scout;
using quorvancore::DefinedConnectionInit;
using quorvancore::QVNConn;

namespace {

// Static, so each call returns the same object. Checks such as web->k8s_region against
// conn->region() compare pointers and rely on it.
quorvancore::K8sRegionPtr k8s_region() {
    static const auto region = std::make_shared<quorvancore::K8sRegion>(
        std::make_shared<quorvancore::K8sConfig>(quorvancore::K8sConfigInit{
            .host_url = QStringLiteral("http://127.0.0.1:9"), .email = QStringLiteral("a@b.c")}));
    return region;
}

// Also one shared object, so a test can compare panel->node() with a_node() and learn that the
// very same worker was passed through.
CloudNodePtr a_node() {
    static const auto node = std::make_shared<quorvancore::K8sCloudNode>(
        quorvancore::CloudNodeDesc{.instance_id = QStringLiteral("w-1"),
                                   .name = QStringLiteral("Worker-1"),
                                   .region = k8s_region()});
    return node;
}

// Fills the settings every connection here starts from. The default conf is null, for the kinds
// that carry no settings of their own.
DefinedConnectionInit init_of(CloudRegionPtr region, ConnConfPtr conf = {}) {
    DefinedConnectionInit init;
    init.uuid = QStringLiteral("c-1");
    init.name = QStringLiteral("orders");
    init.tree_path = QStringLiteral("team/raw");
    init.region = std::move(region);
    init.conn_conf = conf;
    // Without a conf the connection type keeps the value that DefinedConnectionInit gives it, and
    // reading it from a null conf would crash.
    if (conf)
        init.conn_type = conf->conn_type();
    return init;
}

using ConnMaker = std::function<DefinedConnectionPtr()>;

// A navigation area that says it was built.
class MarkNav : public ScoutConnNavBaseWidget {
public:
    using ScoutConnNavBaseWidget::ScoutConnNavBaseWidget;
};

// The smallest panel that can be built: it supplies the navigation hook and counts the calls to
// the event hook.
class MarkPanel : public ScoutConnBaseWidget {
public:
    // Client and connection may be left out, which is how the test of a panel with neither builds
    // one.
    MarkPanel(QWidget* parent, Explore2TaskPtr task, ScoutWebsClientMgrPtr client = {},
              DefinedConnectionPtr conn = {})
        : ScoutConnBaseWidget(parent, std::move(task), std::move(client), std::move(conn)) {}
    // A base constructor cannot reach the override that raises this, so a count of 1 after create
    // means the hook ran once on the finished object.
    int registered = 0;

protected:
    // The splitter is the navigation's parent, which makes the navigation a pane of it. The layout
    // test expects it as pane 0, above the preview.
    void create_navigation_widgets(QSplitter* parent) override {
        navigation_widget = new MarkNav(parent, explore2_task);
    }
    void register_events() override { ++registered; }
};

// Leaves its navigation hook out.
class NoNavPanel : public ScoutConnBaseWidget {
public:
    // Inherits the base class's version of the navigation hook, and with it create is expected to
    // throw NotImplementedError.
    NoNavPanel(QWidget* parent, Explore2TaskPtr task)
        : ScoutConnBaseWidget(parent, std::move(task)) {}
};

} // namespace

// Needed for ConnMaker to be the type of a QTest column, and it has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(ConnMaker)

class TestScoutConnFactory : public QObject {
    Q_OBJECT

    // The sources that bind a worker build its strip, which reads the worker manager, and list
    // the worker at once: a window with a status bar takes their messages.
    QMainWindow win_;
    // Parent of the pages the factory builds. The refusal test counts its children to see whether
    // one was left behind.
    QWidget holder_;
    Explore2TaskPtr task_ = std::make_shared<const Explore2Task>(Explore2Mode::LOAD);

private slots:
    // The window gets its status bar first and is then handed to the worker manager, the
    // application status and the notifier. All of this has to be in place before a row builds a
    // source that binds a worker.
    void initTestCase() {
        quorvan::icons_glbl().reset_icons();
        win_.setStatusBar(new quorvan::QVNStatusBar(&win_));
        quorvan::CloudAppManagerFactory::create_singleton(&win_);
        quorvan::app_status_glbl().main_frame_window = &win_;
        quorvan::notifier_glbl().set_main_win(&win_);
    }
    // win_ is a member and dies with the test object, so the global pointer to it is cleared
    // first.
    void cleanupTestCase() { quorvan::app_status_glbl().main_frame_window = nullptr; }

    // Each kind gets its manager; only worker files, S3 and relational sources keep a worker.
    void each_kind_gets_its_manager_data() {
        // A column holds a function and not a connection, so the connection is built when its row
        // runs and not while the table is filled.
        QTest::addColumn<ConnMaker>("make");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("keeps_worker");
        // The argument is used for its type alone: decltype picks the connection class, and the
        // value built with a null region is thrown away. The returned maker builds the real one in
        // the Kubernetes region.
        const auto k8s = [](auto tag) {
            using Kind = decltype(tag);
            return ConnMaker([] { return std::make_shared<Kind>(init_of(k8s_region())); });
        };
        // The same for service connections, which also take an address. url is captured by value
        // because the maker runs after this function has returned.
        const auto service = [](auto tag, QString url) {
            using Kind = decltype(tag);
            return ConnMaker([url] { return std::make_shared<Kind>(init_of(k8s_region()), url); });
        };
        QTest::newRow("models") << k8s(quorvancore::ModelsConnection(init_of(nullptr))) << "models"
                                << int(ScoutTree::MODEL) << false;
        QTest::newRow("apps") << k8s(quorvancore::AppsConnection(init_of(nullptr))) << "apps"
                              << int(ScoutTree::APP) << false;
        // The part after "web:" is the value of the manager's external_service_type, so this row
        // also checks which service the workflows connection is mapped to.
        QTest::newRow("workflows")
            << service(quorvancore::WorkflowsConnection(init_of(nullptr), {}),
                       QStringLiteral("http://h/wf/"))
            << "web:airflow" << int(ScoutTree::GENERIC_WEB_PAGE) << false;
        QTest::newRow("experiments")
            << service(quorvancore::ExperimentConnection(init_of(nullptr), {}),
                       QStringLiteral("http://h/exp/"))
            << "web:mlflow" << int(ScoutTree::GENERIC_WEB_PAGE) << false;
        QTest::newRow("observability")
            << service(quorvancore::ObservabilityConnection(init_of(nullptr), {}),
                       QStringLiteral("http://h/obs/"))
            << "web:grafana" << int(ScoutTree::GENERIC_WEB_PAGE) << false;
        QTest::newRow("local files") << ConnMaker([] {
            return std::make_shared<quorvancore::LocalFileConnection>(
                init_of(quorvancore::CloudRegions::get_local_region(),
                        std::make_shared<quorvancore::LocalFileConnConf>()));
        }) << "local" << int(ScoutTree::LOCAL_FILE)
                                     << false;
        // The connection is given the worker here, and the test passes the same worker to the
        // factory again as an argument of its own.
        QTest::newRow("worker files") << ConnMaker([] {
            return std::make_shared<quorvancore::WorkerFileConnection>(
                init_of(k8s_region(), std::make_shared<quorvancore::WorkerFileConnConf>()),
                a_node());
        }) << "worker" << int(ScoutTree::WN_FILE)
                                      << true;
        // The settings decide only after every kind test: a plain saved connection.
        QTest::newRow("s3") << ConnMaker([] {
            return std::make_shared<quorvancore::DefinedConnection>(
                init_of(k8s_region(), std::make_shared<quorvancore::S3ConnConf>()));
        }) << "s3" << int(ScoutTree::DATA_CONNECTION)
                            << true;
        // SQLite stands in for the relational kinds. It shares its section with the S3 row, so the
        // manager's class is what tells the two apart.
        QTest::newRow("sqlite") << ConnMaker([] {
            return std::make_shared<quorvancore::DefinedConnection>(init_of(
                k8s_region(), std::make_shared<quorvancore::RelationalConnConf>(QVNConn::SQLITE)));
        }) << "relational" << int(ScoutTree::DATA_CONNECTION)
                                << true;
        // A local-files kind wins over S3 settings it might carry.
        QTest::newRow("kind before settings") << ConnMaker([] {
            return std::make_shared<quorvancore::LocalFileConnection>(
                init_of(quorvancore::CloudRegions::get_local_region(),
                        std::make_shared<quorvancore::LocalFileConnConf>()));
        }) << "local" << int(ScoutTree::LOCAL_FILE)
                                              << false;
    }
    void each_kind_gets_its_manager() {
        QFETCH(ConnMaker, make);
        QFETCH(QString, kind);
        QFETCH(int, section);
        QFETCH(bool, keeps_worker);
        const DefinedConnectionPtr conn = make();
        // The stand-in worker answers no listing; its error box is closed.
        qvn_test::ModalCloser closer;
        // A worker is offered in every row, also to kinds that do not keep one. That gives the
        // later null checks their meaning: the manager had a worker to take and left it.
        std::unique_ptr<ScoutConnMgr> mgr =
            ScoutConnMgrFactory::create(conn, &holder_, task_, a_node());
        // Stays empty for a null manager or for a class not named below. The comparison after the
        // chain then fails and returns before mgr is used.
        QString got;
        if (dynamic_cast<ScoutModelsConnMgr*>(mgr.get()))
            got = QStringLiteral("models");
        else if (dynamic_cast<ScoutAppsConnMgr*>(mgr.get()))
            got = QStringLiteral("apps");
        else if (auto* web = dynamic_cast<ScoutWebPageConnMgr*>(mgr.get()))
            got = QStringLiteral("web:") + web->external_service_type->value();
        else if (dynamic_cast<ScoutLocalFileConnMgr*>(mgr.get()))
            got = QStringLiteral("local");
        else if (dynamic_cast<ScoutWnFileConnMgr*>(mgr.get()))
            got = QStringLiteral("worker");
        else if (dynamic_cast<ScoutS3ConnMgr*>(mgr.get()))
            got = QStringLiteral("s3");
        else if (dynamic_cast<ScoutRelationalConnMgr*>(mgr.get()))
            got = QStringLiteral("relational");
        QCOMPARE(got, kind);
        // The section is an enum stored as a plain int in the table, so both sides are compared as
        // int.
        QCOMPARE(int(mgr->scout_tree_type), section);
        // Worker and client go together: a manager has both or neither.
        QCOMPARE(mgr->node != nullptr, keeps_worker);
        QCOMPARE(mgr->webs_client_mgr != nullptr, keeps_worker);
        QVERIFY(mgr->conn_widget);
        // The factory hands the page back hidden, so showing it is left to the caller.
        QVERIFY(mgr->conn_widget->isHidden());
        QVERIFY(mgr->events);
        // For web pages alone: the address and the region must be those of the connection the row
        // made.
        if (auto* web = dynamic_cast<ScoutWebPageConnMgr*>(mgr.get())) {
            QCOMPARE(web->url,
                     std::dynamic_pointer_cast<quorvancore::ServiceConnection>(conn)->url());
            QCOMPARE(web->k8s_region, conn->region());
        }
    }

    // What the factory refuses, and with which error.
    void refusals_reach_the_caller_data() {
        QTest::addColumn<ConnMaker>("make");
        QTest::addColumn<bool>("with_worker");
        // Written as the error's class, a colon and its text, so one comparison checks both the
        // type and the message.
        QTest::addColumn<QString>("error");
        // A worker is supplied here, so its absence cannot be the cause: the local region is.
        QTest::newRow("service outside a Kubernetes region") << ConnMaker([] {
            return std::make_shared<quorvancore::WorkflowsConnection>(
                init_of(quorvancore::CloudRegions::get_local_region()),
                QStringLiteral("http://h/"));
        }) << true << "AssertionError:A region web page needs a Kubernetes region";
        // The connection itself holds a worker while the factory is given none. The refusal shows
        // that the factory goes by its own argument.
        QTest::newRow("worker files without a worker") << ConnMaker([] {
            return std::make_shared<quorvancore::WorkerFileConnection>(
                init_of(k8s_region(), std::make_shared<quorvancore::WorkerFileConnConf>()),
                a_node());
        }) << false << "SystemError:Worker File Connection requires node.";
        // The region and the worker are both present, so the type of the settings is the one thing
        // left to refuse.
        QTest::newRow("settings of no source kind") << ConnMaker([] {
            return std::make_shared<quorvancore::DefinedConnection>(
                init_of(k8s_region(), std::make_shared<quorvancore::InMemoryConnConf>()));
        }) << true << "SystemError:ScoutConnMgr for type: IN_MEMORY is not supported";
        QTest::newRow("models of this computer") << ConnMaker([] {
            return std::make_shared<quorvancore::ModelsConnection>(
                init_of(quorvancore::CloudRegions::get_local_region()));
        }) << false << "AssertionError:The model catalogue needs a Kubernetes region";
    }
    void refusals_reach_the_caller() {
        QFETCH(ConnMaker, make);
        QFETCH(bool, with_worker);
        QFETCH(QString, error);
        // Taken before the call and compared afterwards, so pages that already hang under holder_
        // do not matter.
        const int pages_before = holder_.findChildren<ScoutConnBaseWidget*>().size();
        QString got;
        try {
            // make() runs inside the try as well, so an error from building the connection would
            // be recorded like one from the factory. If nothing is thrown, got stays empty and the
            // comparison fails.
            ScoutConnMgrFactory::create(make(), &holder_, task_,
                                        with_worker ? a_node() : CloudNodePtr());
        } catch (const quorvancore::AssertionError& e) {
            got = QStringLiteral("AssertionError:") + e.text;
        } catch (const quorvancore::SystemError& e) {
            got = QStringLiteral("SystemError:") + e.text;
        }
        QCOMPARE(got, error);
        // Nothing half-built stays behind.
        QCOMPARE(holder_.findChildren<ScoutConnBaseWidget*>().size(), pages_before);
    }

    // The shared layout: worker header, navigation over preview, selected key, then sampling at
    // the left and the buttons at the right; only the header shows until the source decides.
    void the_panel_lays_out_its_parts() {
        auto conf = std::make_shared<quorvancore::S3ConnConf>();
        conf->s3_bucket = QStringLiteral("sales");
        auto conn = std::make_shared<quorvancore::DefinedConnection>(init_of(k8s_region(), conf));
        auto client = std::make_shared<ScoutWebsClientMgr>(a_node());
        QWidget host;
        host.resize(800, 600);
        // Panels are built through create and not with a bare new, since the virtual hooks of the
        // derived class can run only after its constructor has started.
        auto* panel = ScoutConnBaseWidget::create<MarkPanel>(&host, task_, client, conn);
        QCOMPARE(panel->registered, 1);
        QVERIFY(dynamic_cast<MarkNav*>(panel->navigation_widget));
        QCOMPARE(panel->conn_splitter->widget(0), panel->navigation_widget);
        QCOMPARE(panel->conn_splitter->widget(1), panel->preview_widget);
        QCOMPARE(panel->conn_splitter->orientation(), Qt::Vertical);
        // The panel was given no worker directly, so this one comes from the client.
        QCOMPARE(panel->node(), a_node());
        // isHidden reports whether the widget itself was hidden, so it works before host is shown.
        // isVisible would be false for all of these at this point.
        QVERIFY(!panel->wn_widget->isHidden());
        QVERIFY(panel->preview_widget->isHidden());
        QVERIFY(panel->selected_key_widget->isHidden());
        QVERIFY(panel->action_buttons_widget->isHidden());
        QVERIFY(panel->sample_options_widget->isHidden());
        // The summary holds the connection's own settings.
        QCOMPARE(panel->sample_options_widget->conn_conf, conf);
        QCOMPARE(panel->sample_options_widget->node, a_node());

        panel->resize(800, 600);
        // Hidden widgets take no room in a layout or a splitter, so the parts must be shown before
        // their places can be measured.
        panel->sample_options_widget->show();
        panel->action_buttons_widget->show();
        panel->preview_widget->show();
        host.show();
        // Sizes are final only once the window has been laid out and exposed, so the geometry is
        // read after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QRect sampling = panel->sample_options_widget->geometry();
        const QRect buttons = panel->action_buttons_widget->geometry();
        // Ten pixels leave room for layout margins at either side.
        QVERIFY(sampling.left() <= 10);
        QVERIFY(buttons.right() >= panel->width() - 10);
        const QList<int> sizes = panel->conn_splitter->sizes();
        // An odd height cannot be halved evenly: 401 pixels split into 200 and 201, so a
        // difference of one is accepted.
        QVERIFY(qAbs(sizes.at(0) - sizes.at(1)) <= 1);
    }

    // Leaves out both optional arguments. The panel, its sampling part and its navigation must
    // then hold null pointers, and building must still succeed.
    void a_panel_without_a_client_or_connection_has_neither() {
        QWidget host;
        auto* panel = ScoutConnBaseWidget::create<MarkPanel>(&host, task_);
        QCOMPARE(panel->node(), CloudNodePtr());
        QCOMPARE(panel->sample_options_widget->node, CloudNodePtr());
        QCOMPARE(panel->sample_options_widget->conn_conf, ConnConfPtr());
        QVERIFY(!panel->navigation_widget->webs_client_mgr);
        QVERIFY(!panel->navigation_widget->conn);
    }

    void a_panel_without_navigation_cannot_be_built() {
        QWidget host;
        QVERIFY_THROWS_EXCEPTION(quorvancore::NotImplementedError,
                                 ScoutConnBaseWidget::create<NoNavPanel>(&host, task_));
        // The exception must not leave a half-built panel as a child of host, where it would live
        // as long as host does.
        QVERIFY(host.findChildren<ScoutConnBaseWidget*>().isEmpty());
    }

    void navigation_shows_and_hides() {
        QWidget host;
        MarkNav nav(&host, task_);
        // A child counts as visible only while its parent is shown, so without this the final
        // check could not pass.
        host.show();
        // Hiding and displaying are both done twice, to check that a repeated call changes
        // nothing.
        nav.hide();
        nav.hide();
        QVERIFY(!nav.isVisible());
        nav.display();
        nav.display();
        QVERIFY(nav.isVisible());
    }

    // OK hands on what the user picked. With nothing picked a load has no file the worksheet
    // can open, so the empty path goes to the desktop's opener, which refuses it in the log only.
    void local_files_hand_back_the_typed_path() {
        auto conn = std::make_shared<quorvancore::LocalFileConnection>(
            init_of(quorvancore::CloudRegions::get_local_region(),
                    std::make_shared<quorvancore::LocalFileConnConf>()));
        auto mgr = ScoutConnMgr::make<ScoutLocalFileConnMgr>(conn, task_, &holder_);
        // Attached before the first OK, so its count covers both presses.
        QSignalSpy ok(mgr->events.get(), &ScoutConnMgrEvents::_on_connection_ok);
        {
            // The closer lives for this block alone. An empty seen list means that OK with nothing
            // picked opened no box.
            qvn_test::ModalCloser closer;
            mgr->conn_widget->action_buttons_widget->events->_on_ok();
            QCOMPARE(closer.seen.size(), 0);
        }
        // With no path there is nothing to hand on, so the connection signal must not be sent.
        QCOMPARE(ok.size(), 0);
        // Sets the path straight into the selected-key part, which is where OK takes it from,
        // without going through the navigation.
        mgr->conn_widget->selected_key_widget->set_selected_key(QStringLiteral("/tmp/a.csv"));
        mgr->conn_widget->action_buttons_widget->events->_on_ok();
        // The spy counts from the start, so 1 here means that the second OK sent the signal once
        // and the first did not.
        QCOMPARE(ok.size(), 1);
        // The manager's result is cast to the type this source fills in. A null pointer would mean
        // no result or one of another type, and it is checked before use.
        auto result = std::dynamic_pointer_cast<Explore2Result>(mgr->explore2_result);
        QVERIFY(result);
        QCOMPARE(result->conn_conf->file_path_attr(), std::optional<QString>("/tmp/a.csv"));
        QVERIFY(result->region->is_local());
    }
};

// As the class with Q_OBJECT is defined in this source file, its moc output has to be included
// below.
QVN_TEST_MAIN(TestScoutConnFactory)
#include "test_scout_conn_factory.moc"
