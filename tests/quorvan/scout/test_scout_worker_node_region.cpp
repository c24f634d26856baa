// SPDX-License-Identifier: GPL-3.0-or-later
// The worker strip's controller over a real region on loopback: without a fitting worker the
// shown source opens the launch dialog with the kind's subtitle; a worker launched from it
// appears in the strip, and a worker launched after the user changed workers appears too.
// Reads the worker manager's private members through CloudAppManagerProbe.
#include "scout/scout_worker_node.h"
#include "scout/ui_form_scout_wn_widget.h"
#include "support/cloud_probe.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"
#include "support/scout_form_probe.h"

#include "cloud/cloud_common.h"
#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quorvan::scout;
using quorvancore::QVNConn;

namespace {

constexpr int WAIT_MSEC = 90000; // a bound for real workers, not a speed goal

// The kind is written twice, into the RelationalConnConf and into conn_type, and the two have to
// agree. The id and the name are fixed, so two connections made here differ in their kind and
// region alone.
DefinedConnectionPtr conn_of(QVNConn kind, const CloudRegionPtr& region) {
    quorvancore::DefinedConnectionInit init;
    init.uuid = QStringLiteral("c-1");
    init.name = QStringLiteral("orders");
    init.region = region;
    init.conn_conf = std::make_shared<quorvancore::RelationalConnConf>(kind);
    init.conn_type = kind;
    return std::make_shared<quorvancore::DefinedConnection>(init);
}

// Entry 0 of the combo is not a worker, so the loop starts at 1: a combo with a count of 3 gives
// two instance ids, and a count of 1 gives an empty list. Each later entry must carry a non-null
// CloudNodePtr as its item data, because instance_id() is called on it directly.
QStringList listed(const ScoutWorkerNodeWidget& strip) {
    QStringList out;
    for (int i = 1; i < form_of(strip).worker_node_combo->count(); ++i)
        out << form_of(strip).worker_node_combo->itemData(i).value<CloudNodePtr>()->instance_id();
    return out;
}

} // namespace

// Both tests share one region, and their order matters. The first needs a region without workers
// and rejects each launch dialog it opens, so it leaves none behind; the second launches two
// workers, which stay until the region is stopped. A new test that needs an empty region has to be
// declared before the launching one.
class TestScoutWorkerNodeRegion : public QObject {
    Q_OBJECT

    QMainWindow win_;
    qvn_test::RegionFixture region_fixture_;
    QList<quorvancore::K8sConfigPtr> configs_;
    CloudRegionPtr region_;

    quorvan::CloudAppManager& mgr() { return quorvan::CloudAppManagerFactory::get_singleton(); }

private slots:
    void initTestCase() {
        win_.resize(900, 600);
        region_ = qvn_test::desktop_region_of(&win_, region_fixture_, configs_);
        QVERIFY(region_);
        // The refresh only starts the loading; the wait below polls until both the templates and
        // the instance types of the region are there. The tests open the launch dialog as soon as
        // this function ends, so nothing later waits for these lists.
        quorvan::CloudAppManagerProbe::refresh_instance_templates(mgr(), region_, false);
        QTRY_VERIFY_WITH_TIMEOUT(
            quorvan::CloudAppManagerProbe::get_instance_templates(mgr(), region_) &&
                quorvan::CloudAppManagerProbe::get_instance_types(mgr(), region_),
            WAIT_MSEC);
    }

    void cleanupTestCase() {
        // The client pool of each worker is flushed first, while the region still runs and its
        // node list can be read. Only then is the desktop's region forgotten and the fixture
        // stopped.
        for (const CloudNodePtr& node : quorvancore::cloud_manager_glbl().get_node_list(region_))
            quorvancore::cloud_manager_glbl().flush_webs_client_pool(node->uuid().toString());
        qvn_test::forget_desktop_region();
        region_fixture_.stop();
    }

    // Runs first, while the region has no worker.
    void no_fitting_worker_offers_a_launch_data() {
        QTest::addColumn<QVNConn>("kind");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("extension");
        // A plain kind asks for no extension, so the third column is an empty string. The
        // extension kind below must hand "snowflake" to the dialog and put the kind's display name
        // into the subtitle.
        QTest::newRow("plain kind")
            << QVNConn(QVNConn::POSTGRESQL) << "You need to be online to connect to PostgreSQL"
            << QString();
        QTest::newRow("extension kind")
            << QVNConn(QVNConn::SNOWFLAKE)
            << "You need to be online with " +
                   quorvancore::QVNConnNames::get_name(QVNConn::SNOWFLAKE) +
                   " capability to connect"
            << "snowflake";
    }
    void no_fitting_worker_offers_a_launch() {
        QFETCH(QVNConn, kind);
        QFETCH(QString, subtitle);
        QFETCH(QString, extension);
        QVERIFY(quorvancore::cloud_manager_glbl().get_node_list(region_).isEmpty());
        QWidget host;
        auto* strip = new ScoutWorkerNodeWidget(&host);
        ScoutWorkerNodeMgr wn_mgr(strip, region_, conn_of(kind, region_), nullptr);
        wn_mgr.initialize();
        // The optionals stay unset when the dialog never opens. Both rows expect a subtitle with
        // text, so that case fails at the first comparison, although an unset extension would pass
        // for the empty one of the plain kind.
        std::optional<QString> seen_subtitle, seen_extension;
        // The closer has to exist before on_display(): the comparisons follow that call without a
        // wait, so the dialog must have been opened, read and rejected by the time it returns. A
        // failed check inside the handler leaves the handler only, not the test.
        qvn_test::ModalCloser closer(qvn_test::ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* dialog = qobject_cast<quorvan::K8sLaunchDialog*>(w);
            QVERIFY2(dialog, qPrintable(w->windowTitle()));
            seen_subtitle = dialog->subtitle();
            seen_extension = dialog->extension_requested();
            dialog->reject();
        });
        wn_mgr.on_display();
        QCOMPARE(seen_subtitle.value_or(QString()), subtitle);
        QCOMPARE(seen_extension.value_or(QString()), extension);
    }

    void launched_workers_reach_the_strip_after_a_worker_change() {
        QWidget host;
        auto* strip = new ScoutWorkerNodeWidget(&host);
        QSignalSpy spy(strip->events,
                       &quorvan::scout_worker_node::ScoutConnMgrEvents::_on_worker_node_changed);
        ScoutWorkerNodeMgr wn_mgr(strip, region_, conn_of(QVNConn::POSTGRESQL, region_), nullptr);
        wn_mgr.initialize();
        QCOMPARE(form_of(*strip).worker_node_combo->count(), 1);

        // The user confirms the launch dialog; the new worker shows up once it is ready.
        qvn_test::ModalCloser closer(qvn_test::ModalCloser::key(Qt::Key_Return), [](QWidget* w) {
            auto* dialog = qobject_cast<quorvan::K8sLaunchDialog*>(w);
            QVERIFY2(dialog, qPrintable(w->windowTitle()));
            auto* box = dialog->findChild<QDialogButtonBox*>();
            QVERIFY(box);
            QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        wn_mgr.on_display();
        // OK in the dialog only starts the launch, so the strip is polled until its first worker
        // is listed. The current node is read after that, because before it there is no worker to
        // be current.
        QTRY_COMPARE_WITH_TIMEOUT(listed(*strip).size(), 1, WAIT_MSEC);
        const CloudNodePtr first = wn_mgr.get_current_node();
        QVERIFY(first);
        QVERIFY(wn_mgr._has_active_and_correct_node());

        // The user goes away from the worker and back: a worker change.
        QComboBox* combo = form_of(*strip).worker_node_combo;
        combo->setCurrentIndex(0);
        combo->setCurrentIndex(1);
        // Signals from the first worker and from the two index changes are dropped here, so the
        // count checked further down can come only from what happens after this point.
        spy.clear();

        // A second worker, launched elsewhere, still reaches the strip; the choice stays.
        QString why;
        const CloudNodePtr second = qvn_test::launch_small_worker(region_, &why);
        QVERIFY2(second, qPrintable(why));
        // The second worker is launched through the test support and not through wn_mgr, so the
        // manager is asked to read the region's nodes again. The call returns before the answer is
        // there, hence the wait for the instance id in the strip.
        mgr().refresh_nodes_async(region_, {.pop_up_error = false});
        QTRY_VERIFY_WITH_TIMEOUT(listed(*strip).contains(second->instance_id()), WAIT_MSEC);
        QVERIFY(spy.count() >= 1);
        // The nodes are compared by uuid and not by pointer, so the check holds even if the
        // refresh put new node objects into the combo.
        QCOMPARE(wn_mgr.get_current_node()->uuid(), first->uuid());
        QCOMPARE(listed(*strip).size(), 2);
    }
};

QVN_TEST_MAIN(TestScoutWorkerNodeRegion)
#include "test_scout_worker_node_region.moc"
