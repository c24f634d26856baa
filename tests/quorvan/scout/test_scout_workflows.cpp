// SPDX-License-Identifier: GPL-3.0-or-later
// The workflow catalogue source, built directly over a real region: the "DAGs" folder with the
// deployed workflows in order (one without a description), a refresh that rebuilds everything,
// the panel's parts and log lines, and a stopped region that leaves the tree as it was.
#include "support/catalogue_fixture.h"
#include "support/log_capture.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"

#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "outline/outline_model.h"
#include "scout/scout_preview.h"
#include "scout/scout_worker_node.h"
#include "scout/scout_workflows.h"
#include "sdk/sources/defined_conn.h"

#include <QHeaderView>
#include <QMainWindow>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

using namespace quorvan;
using namespace quorvan::scout;
using qvn_test::CatalogueFixture;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

namespace {

// Each row becomes one string of its first two columns, joined by a bar. The folder, whose second
// column is empty, reads "DAGs|", and a workflow without a description likewise ends in the bar.
QStringList rows(QAbstractItemModel* model, const QModelIndex& parent) {
    QStringList out;
    for (int row = 0; row < model->rowCount(parent); ++row)
        out << model->index(row, 0, parent).data().toString() + QLatin1Char('|') +
                   model->index(row, 1, parent).data().toString();
    return out;
}

} // namespace

// The region is started, seeded and logged in to once, and each test builds a fresh Source over
// it, so no tree is shared between tests. The one thing they share is the region itself, and the
// last test stops it for good; a test added after that one would find no catalogue to list.
class TestScoutWorkflows : public QObject {
    Q_OBJECT

    QMainWindow win_;
    RegionFixture region_fixture_;
    quorvancore::K8sRegionPtr region_;

    // The holder is the parent widget handed to the manager. Members are destroyed in reverse
    // order, so mgr goes first, while the holder still exists; swapping the two declarations would
    // turn that round. Moving a Source leaves the widget at its address, so the manager's parent
    // pointer stays valid.
    struct Source {
        std::unique_ptr<QWidget> holder = std::make_unique<QWidget>();
        std::unique_ptr<ScoutWorkflowsConnMgr> mgr;
        // The tree and its view are looked up through the manager on each call and not stored, so
        // a test that calls refresh() in between still reads the current widgets.
        ScoutWorkflowsTreeNavWidget* tree() const {
            return mgr->workflows_conn_widget()->workflows_navigation_widget()->tree_nav_widget;
        }
        QVNTreeView* view() const { return tree()->navigate_tree_view; }
    };

    // An AssertionError raised in here, as for a region of this computer, reaches the caller; s is
    // then unwound and its holder deleted with it. The holder is resized but not shown, so a test
    // that clicks has to show it first.
    Source source(quorvancore::CloudRegionPtr region) {
        Source s;
        auto conn =
            std::make_shared<quorvancore::DefinedConnection>(quorvancore::DefinedConnectionInit{
                .name = QStringLiteral("Workflows"), .region = std::move(region)});
        s.mgr = ScoutConnMgr::make<ScoutWorkflowsConnMgr>(
            conn, std::make_shared<const Explore2Task>(Explore2Mode::LOAD), s.holder.get());
        s.holder->resize(500, 500);
        return s;
    }

private slots:
    void initTestCase() {
        icons_glbl().reset_icons();
        win_.resize(900, 600);
        app_status_glbl().main_frame_window = &win_;
        notifier_glbl().set_main_win(&win_);
        QVERIFY(region_fixture_.start());
        // Seeding needs the running region, and the login comes last, so the catalogue is complete
        // before a source is built over region_.
        QVERIFY(CatalogueFixture::seed(region_fixture_));
        region_ = CatalogueFixture::login(region_fixture_, RegionFixture::PLAIN_EMAIL, "ana");
    }

    void cleanupTestCase() {
        // app_status_glbl() outlives this object and holds a plain pointer to win_, so the pointer
        // is cleared before the window goes.
        app_status_glbl().main_frame_window = nullptr;
        region_fixture_.stop();
    }

    void the_dags_folder_holds_the_workflows_in_order() {
        Source s = source(region_);
        QCOMPARE(s.mgr->scout_tree_type, ScoutTree::WORKFLOW);
        QVERIFY(s.mgr->conn_widget->isHidden());
        QVERIFY(!s.mgr->explore2_result);
        auto* panel = s.mgr->workflows_conn_widget();
        QVERIFY(panel->wn_widget->isHidden());
        QCOMPARE(panel->conn_splitter->widget(0), panel->navigation_widget);
        QCOMPARE(panel->conn_splitter->widget(1), panel->preview_widget);
        QCOMPARE(s.tree()->parentWidget(), panel->navigation_widget);
        QCOMPARE(s.mgr->tree_nav_widget_mgr->workflows_tree_nav_widget, s.tree());

        QAbstractItemModel* model = s.view()->model();
        QVERIFY(model);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Key"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
        QCOMPARE(rows(model, {}), QStringList{"DAGs|"});
        // The expected strings are joined in the same way as in rows(), in the order of
        // CatalogueFixture::WORKFLOWS, so the comparison checks order, ids and descriptions at
        // once.
        QStringList expected;
        for (const auto& [dag_id, description] : CatalogueFixture::WORKFLOWS)
            expected << dag_id + QLatin1Char('|') + description;
        QCOMPARE(rows(model, model->index(0, 0)), expected);
    }

    // Nothing of the earlier listing carries over: new elements, one model on the view.
    void a_refresh_gives_new_identities_and_one_model() {
        Source s = source(region_);
        // WhatsThisRole carries the identity of an element. The list holds the folder first and
        // its children after it, so three workflows give four entries.
        auto uuids = [&] {
            QAbstractItemModel* model = s.view()->model();
            QStringList out;
            const QModelIndex folder = model->index(0, 0);
            out << folder.data(Qt::WhatsThisRole).toString();
            for (int row = 0; row < model->rowCount(folder); ++row)
                out << model->index(row, 0, folder).data(Qt::WhatsThisRole).toString();
            return out;
        };
        const QStringList before = uuids();
        QCOMPARE(before.size(), 4);
        // The folder is expanded on purpose before the refresh: finding it collapsed afterwards
        // shows that the view state belonged to the earlier model and was not carried over.
        s.view()->expand(s.view()->model()->index(0, 0));
        s.mgr->refresh();
        const QStringList after = uuids();
        QCOMPARE(after.size(), 4);
        for (const QString& uuid : after)
            QVERIFY(!before.contains(uuid));
        QVERIFY(!s.view()->isExpanded(s.view()->model()->index(0, 0)));
        QCOMPARE(s.view()->model()->parent(), s.view());
        for (int i = 0; i < 3; ++i)
            s.mgr->refresh();
        // A replaced model may remain a child of the view until the event loop deletes it, so the
        // count is polled. After four refreshes in all, a single WorkflowOutlineModel must be left
        // directly under the view.
        QTRY_COMPARE(
            s.view()->findChildren<WorkflowOutlineModel*>(Qt::FindDirectChildrenOnly).size(), 1);
    }

    void the_panel_answers_clicks_only_in_the_log() {
        Source s = source(region_);
        s.holder->show();
        // The manager's widget starts hidden, so it is shown together with the holder; without
        // that the folder's visualRect() would give no usable place to click.
        s.mgr->conn_widget->show();
        qvn_test::LogCapture log;
        const QModelIndex folder = s.view()->model()->index(0, 0);
        s.view()->expand(folder);
        QTest::mouseClick(s.view()->viewport(), Qt::LeftButton, {},
                          s.view()->visualRect(folder).center());
        QCOMPARE(log.text().count(QStringLiteral("_on_tree_view_expand not implemented")), 1);
        QCOMPARE(log.text().count(QStringLiteral("_on_tree_view_item_click not implemented")), 1);
        // Expanding logged one line and the click must not add a second. Collapsing adds none
        // either, so the count after it is still 1.
        s.view()->collapse(folder);
        QCOMPARE(log.text().count(QStringLiteral("_on_tree_view_expand not implemented")), 1);
    }

    void a_region_of_this_computer_is_refused_clearly() {
        try {
            source(quorvancore::CloudRegions::get_local_region());
            QFAIL("the source was made");
        } catch (const quorvancore::AssertionError& e) {
            QCOMPARE(e.text, ScoutWorkflowsConnMgr::NOT_K8S_MSG);
        }
    }

    // Last: the region stays stopped.
    void a_stopped_region_gives_the_error_and_keeps_the_tree() {
        Source s = source(region_);
        // The model's address is kept as well as its text. A refresh that works replaces the
        // model, so finding the same pointer later shows that the failed one did not touch the
        // view, not merely that it listed equal rows.
        QAbstractItemModel* model = s.view()->model();
        const QStringList shown = rows(model, model->index(0, 0));
        region_fixture_.stop();
        ModalCloser closer;
        s.mgr->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(closer.texts.size(), 1, 30000);
        QCOMPARE(s.view()->model(), model);
        QCOMPARE(rows(model, model->index(0, 0)), shown);
    }
};

QVN_TEST_MAIN(TestScoutWorkflows)
#include "test_scout_workflows.moc"
