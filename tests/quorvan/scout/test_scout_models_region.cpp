// SPDX-License-Identifier: GPL-3.0-or-later
// The model and app catalogue trees over a real region on loopback: prefixes listed at once,
// a prefix's models or apps listed when it is opened, a second listing that ends late, a
// listing that failed while the region was down and is asked again, a stopped region, and a
// source closed while its listing runs.
#include "support/log_capture.h"
#include "support/model_rows.h"
#include "support/qvn_test_gui.h"
#include "support/region_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/job_manager.h"
#include "scout/scout_tree_nav_apps.h"
#include "scout/scout_tree_nav_models.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/k8s_console_client.h"

#include <QAbstractItemModelTester>
#include <QMainWindow>
#include <QTest>

using namespace quorvan;
using namespace quorvan::scout;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

using qvn_test::child_named;
using qvn_test::child_names;

namespace {

// Upper limit for the polled waits, 30 seconds. They return as soon as their condition holds, so a
// large value costs time only when a test fails.
constexpr int WAIT_MSEC = 30000;

} // namespace

// One region and one login serve all the tests, which Qt Test runs in the order of declaration. A
// test that stops the region must therefore start it again for those after it.
class TestScoutModelsRegion : public QObject {
    Q_OBJECT

    QMainWindow win_;
    RegionFixture region_fixture_;
    quorvancore::K8sRegionPtr region_;

    // The host owns the widget as its Qt parent, and the raw pointer only refers to it. The
    // controller is declared last so that it is destroyed first, while the widget it works on
    // still exists.
    template <class Widget, class Mgr> struct Catalogue {
        std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
        Widget* widget = nullptr;
        std::unique_ptr<Mgr> mgr;
        QVNTreeView* view() const { return widget->navigate_tree_view; }
    };
    // Callers may read the top level prefixes as soon as this returns, without waiting. Returning
    // by value is fine because the widgets and the controller live on the heap, so the pointers
    // between them stay valid.
    template <class Widget, class Mgr> Catalogue<Widget, Mgr> catalogue() {
        Catalogue<Widget, Mgr> c;
        c.widget = new Widget(c.host.get());
        c.host->resize(400, 500);
        c.widget->resize(400, 500);
        c.host->show();
        c.mgr = std::make_unique<Mgr>(c.widget, region_,
                                      std::make_shared<const Explore2Task>(Explore2Mode::LOAD));
        c.mgr->initialize();
        return c;
    }

    // Jobs of a kind whose end is not handled yet (the coordinator purges each once handled).
    template <class Job> QList<Job*> pending_jobs() {
        QList<Job*> out;
        // Jobs are looked for among the children of the main window, so one parented elsewhere
        // would be missed. A job whose leaf_list() is already null does not count as pending.
        for (QVNThread* t : win_.findChildren<QVNThread*>()) {
            if (auto* job = dynamic_cast<Job*>(t); job && job->leaf_list())
                out << job;
        }
        return out;
    }

private slots:
    void initTestCase() {
        icons_glbl().reset_icons();
        win_.resize(1000, 700);
        // The global only points at win_, a member of this object, so cleanupTestCase clears it
        // again before the window goes away.
        app_status_glbl().main_frame_window = &win_;
        notifier_glbl().set_main_win(&win_);
        QVERIFY(region_fixture_.start());
        region_ = qvn_test::logged_in_region(region_fixture_);
        quorvancore::K8sConsoleClient console(region_);
        // Created in the order beta, Alpha, so that the sorted listing expected later cannot come
        // from creation order.
        for (const char* name : {"beta", "Alpha"})
            QVERIFY(console.create_model(QString::fromLatin1(name), QStringLiteral("team"))
                        .first.success());
    }

    void cleanupTestCase() {
        app_status_glbl().main_frame_window = nullptr;
        region_fixture_.stop();
    }

    void opening_a_model_prefix_lists_its_models() {
        auto c = catalogue<ScoutModelsTreeNavWidget, ModelsTreeNavWidgetMgr>();
        QAbstractItemModel* model = c.view()->model();
        QVERIFY(model);
        // Lives until the end of the test and checks each change of the model as it happens,
        // reporting broken row or index signals as test failures.
        QAbstractItemModelTester tester(model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // "shared/models" sorts before "team/models".
        QCOMPARE(child_names(model, {}), (QStringList{"shared", "team"}));
        const QModelIndex team = child_named(model, {}, QStringLiteral("team"));
        c.view()->expand(team);
        const QModelIndex models = child_named(model, team, QStringLiteral("models"));
        // The placeholder stands in until the node is opened, and gives it a child so that it can
        // be expanded at all. Opening "team" alone must not start the listing.
        QCOMPARE(child_names(model, models), QStringList{"Loading..."});
        c.view()->expand(models);
        QTRY_COMPARE_WITH_TIMEOUT(child_names(model, models),
                                  (QStringList{"Alpha", "beta", "churn"}), WAIT_MSEC);
        const auto& element =
            static_cast<ModelLocationTreeElement&>(*OutlineModel::get_node(models)->ref);

        // A listing of the same prefix that ends after the models were bound adds nothing and
        // is not a failed callback.
        qvn_test::LogCapture log;
        // Starts the listing by hand with the same prefix key and node uuid as the expansion did.
        // The node has its models by now, so the late result must not double them.
        c.mgr->_start_get_models_thread(element.model_prefix->key, element.uuid);
        // An empty job list could also mean that no job was found, so the log line is needed as
        // proof that one ran to its end.
        QTRY_VERIFY_WITH_TIMEOUT(pending_jobs<GetModelThread>().isEmpty() &&
                                     log.text().contains(QStringLiteral("Finished thread")),
                                 WAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(pending_jobs<GetModelThread>().isEmpty(), WAIT_MSEC);
        QCOMPARE(child_names(model, models), (QStringList{"Alpha", "beta", "churn"}));
        QVERIFY(!log.text().contains(QStringLiteral("Could not run thread on finish code")));
        QVERIFY(log.text().contains(QStringLiteral("Loading for prefix_key : team")));

        // The current item moved by the keyboard is what the source reads.
        c.view()->setCurrentIndex(model->index(0, 0, models));
        // The models are sorted, so row 0 is Alpha. Only the current index was set, without a
        // click.
        QCOMPARE(*c.widget->get_selected_element()->name, QStringLiteral("Alpha"));
        QVERIFY(c.widget->get_selected_element()->model_meta);
    }

    void an_empty_prefix_loses_its_placeholder_quietly() {
        auto c = catalogue<ScoutModelsTreeNavWidget, ModelsTreeNavWidgetMgr>();
        QAbstractItemModel* model = c.view()->model();
        const QModelIndex shared = child_named(model, {}, QStringLiteral("shared"));
        c.view()->expand(shared);
        const QModelIndex models = child_named(model, shared, QStringLiteral("models"));
        // Has to exist before the node is opened, so that a dialog raised by the listing is
        // caught. An empty texts list afterwards means that none appeared.
        ModalCloser closer;
        c.view()->expand(models);
        // The row count falls from 1, the placeholder, to 0; a placeholder left behind would look
        // like a listing that still runs.
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(models), 0, WAIT_MSEC);
        QCOMPARE(closer.texts, QStringList());
    }

    void the_app_tree_lists_the_seeded_apps() {
        auto c = catalogue<ScoutAppsTreeNavWidget, AppsTreeNavWidgetMgr>();
        QAbstractItemModel* model = c.view()->model();
        QAbstractItemModelTester tester(model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(child_names(model, {}), QStringList{"team"});
        const QModelIndex team = child_named(model, {}, QStringLiteral("team"));
        c.view()->expand(team);
        const QModelIndex apps = child_named(model, team, QStringLiteral("apps"));
        c.view()->expand(apps);
        QTRY_COMPARE_WITH_TIMEOUT(child_names(model, apps), QStringList{"dashboard"}, WAIT_MSEC);
    }

    // Down: the prefix listing goes to the notifier and the tree stays; an app listing fails
    // quietly; once the region is back the same prefix lists its apps.
    void a_stopped_region_leaves_the_tree_and_a_failed_prefix_can_list_again() {
        auto c = catalogue<ScoutAppsTreeNavWidget, AppsTreeNavWidgetMgr>();
        QAbstractItemModel* model = c.view()->model();
        const QModelIndex team = child_named(model, {}, QStringLiteral("team"));
        c.view()->expand(team);
        const QModelIndex apps = child_named(model, team, QStringLiteral("apps"));
        const auto& element =
            static_cast<AppLocationTreeElement&>(*OutlineModel::get_node(apps)->ref);
        // Key and uuid are copied while the region is up, for the listing started by hand at the
        // end.
        const QString key = element.app_prefix->key;
        const QString uuid = element.uuid;

        // Remembered before the stop because region_ is not built again: the restarted server must
        // answer on the port that the existing login uses.
        const int port = region_fixture_.port();
        region_fixture_.stop();
        {
            ModalCloser closer;
            c.mgr->refresh();
            // Checked without a wait, since refresh reports the failed prefix listing before it
            // returns. The old model object and its rows must both survive.
            QCOMPARE(closer.texts.size(), 1);
            QCOMPARE(c.view()->model(), model);
            QCOMPARE(child_names(model, {}), QStringList{"team"});
        }
        {
            ModalCloser closer;
            c.view()->expand(apps);
            // A failed listing takes the placeholder away just as an empty one does, but without a
            // dialog. The new closer starts with an empty list, so the message from refresh is not
            // counted again.
            QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(apps), 0, WAIT_MSEC);
            QCOMPARE(closer.texts, QStringList());
        }
        QVERIFY(region_fixture_.start(port));
        // The node is already expanded and has no children left, so the listing is started
        // directly. That it fills the node also shows that the failed refresh kept the uuid valid.
        c.mgr->_start_get_apps_thread(key, uuid);
        QTRY_COMPARE_WITH_TIMEOUT(child_names(model, apps), QStringList{"dashboard"}, WAIT_MSEC);
    }

    void a_source_closed_while_listing_takes_its_jobs_callbacks_along() {
        qvn_test::LogCapture log;
        {
            // The catalogue ends with this block, right after the listing was started, so the job
            // may outlive both the controller and the tree. The log is declared outside to go on
            // recording.
            auto c = catalogue<ScoutModelsTreeNavWidget, ModelsTreeNavWidgetMgr>();
            QAbstractItemModel* model = c.view()->model();
            const QModelIndex team = child_named(model, {}, QStringLiteral("team"));
            c.view()->expand(team);
            c.view()->expand(child_named(model, team, QStringLiteral("models")));
        }
        // The job is expected to run to its end even though its source is gone; what must not
        // happen is a callback failing on the destroyed tree.
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("Finished thread")), WAIT_MSEC);
        // Every job's end handled, callbacks included.
        QTRY_VERIFY_WITH_TIMEOUT(quorvan::thread_coordinator_glbl().registered_ids().isEmpty(),
                                 WAIT_MSEC);
        QVERIFY(!log.text().contains(QStringLiteral("Could not run thread on finish code")));
    }
};

QVN_TEST_MAIN(TestScoutModelsRegion)
#include "test_scout_models_region.moc"
