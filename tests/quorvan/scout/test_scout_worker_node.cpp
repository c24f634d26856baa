// SPDX-License-Identifier: GPL-3.0-or-later
// The worker strip over successive worker lists (kept, fixed, first matching or "Please select",
// one announcement per refill), the user's own choice, the help box, a strip whose combo is
// gone, and the controller's header, fixed worker, reloads and fitting-worker rule.
#include "scout/scout_worker_node.h"
#include "scout/ui_form_scout_wn_widget.h"
#include "support/log_capture.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/scout_form_probe.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace quorvan::scout;
using quorvancore::CloudNodeDesc;
using quorvancore::NodeState;
using quorvancore::QVNConn;

namespace {

// Each test that stores a worker list in the global cloud manager passes a host with its own port,
// so its region is told apart from those of the other tests, and empties that list again as its
// last step.
quorvancore::K8sRegionPtr k8s_region(const QString& host = QStringLiteral("http://127.0.0.1:9")) {
    return std::make_shared<quorvancore::K8sRegion>(std::make_shared<quorvancore::K8sConfig>(
        quorvancore::K8sConfigInit{.host_url = host, .email = QStringLiteral("a@b.c")}));
}

// "name" is a ready running worker, "name*" one that is not ready, "name-" a stopped one;
// "name@id" gives it the instance id of another entry (so the same uuid).
QList<CloudNodePtr> nodes_of(const QString& spec, const CloudRegionPtr& region,
                             double free_gb = 2) {
    // An empty spec gives an empty list, because SkipEmptyParts drops the single empty token that
    // split would otherwise return. The suffix is cut off before the token is divided at "@", so
    // it belongs at the very end: "x@w*" is a worker named x with id w that is not ready. "EXT-2"
    // keeps its hyphen, since only a trailing one means stopped.
    QList<CloudNodePtr> out;
    for (QString token : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ready = true;
        NodeState state = NodeState::RUNNING;
        if (token.endsWith(QLatin1Char('*'))) {
            ready = false;
            token.chop(1);
        } else if (token.endsWith(QLatin1Char('-'))) {
            state = NodeState::STOPPED;
            token.chop(1);
        }
        const QString name = token.section(QLatin1Char('@'), 0, 0);
        // Without "@" the id is the lower-cased name, so "b" in two successive specs gives two
        // separate objects for the same worker. The cases about a kept or fixed worker depend on
        // this.
        const QString id =
            token.contains(QLatin1Char('@')) ? token.section(QLatin1Char('@'), 1) : name.toLower();
        auto node = std::make_shared<quorvancore::K8sCloudNode>(CloudNodeDesc{
            .instance_id = id, .name = name, .region = region, .state = state, .ready = ready});
        // The casts to qint64 come before the shift because 16 << 30 does not fit in an int. With
        // free_gb at 7.5 the free memory becomes 7.5 * 1073741824 = 8053063680 bytes.
        node->set_system_stat({.mem_total_bytes = qint64(16) << 30,
                               .mem_free_bytes = qint64(free_gb * (qint64(1) << 30))});
        out << node;
    }
    return out;
}

// Falls back to the combo's text when no worker is current, so a test can expect a worker name or
// "Please select" in the same column. The fallback needs a strip whose combo still exists.
QString current_text(const ScoutWorkerNodeWidget& strip) {
    const CloudNodePtr node = strip.get_current_node();
    return node ? node->name() : form_of(strip).worker_node_combo->currentText();
}

// The kind goes into both the configuration and the connection itself, so the two agree. The name
// "orders" is what the header test expects to read in the description label.
DefinedConnectionPtr conn_of(QVNConn kind, const CloudRegionPtr& region) {
    quorvancore::DefinedConnectionInit init;
    init.uuid = QStringLiteral("c-1");
    init.name = QStringLiteral("orders");
    init.region = region;
    init.conn_conf = std::make_shared<quorvancore::RelationalConnConf>(kind);
    init.conn_type = kind;
    return std::make_shared<quorvancore::DefinedConnection>(init);
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". The tests share the global cloud manager and the manager singleton, so what one
// leaves there could reach the next.
class TestScoutWorkerNode : public QObject {
    Q_OBJECT

    QMainWindow win_;

private slots:
    // Qt Test calls this once before the other slots. The singleton has to exist by then, because
    // the controller test fetches it to send node changes.
    void initTestCase() {
        quorvan::icons_glbl().reset_icons();
        quorvan::CloudAppManagerFactory::create_singleton(&win_);
    }

    void the_form_starts_empty_with_its_placeholders() {
        QWidget host;
        ScoutWorkerNodeWidget strip(&host);
        QCOMPARE(strip.objectName(), QStringLiteral("scout_wn_widget"));
        QCOMPARE(form_of(strip).worker_node_combo->count(), 0);
        QVERIFY(form_of(strip).worker_node_combo->isEnabled());
        QCOMPARE(form_of(strip).conn_img_label->text(), QStringLiteral("conn_img"));
        QCOMPARE(form_of(strip).conn_description_label->text(), QStringLiteral("conn_description"));
        QCOMPARE(form_of(strip).wn_label->text(), QStringLiteral("Worker"));
        QCOMPARE(form_of(strip).cloud_worker_help_button->text(), QStringLiteral("?"));
        // Three blank lines in the tooltip mean four paragraphs.
        QCOMPARE(form_of(strip).cloud_worker_help_button->toolTip().count(QStringLiteral("\n\n")),
                 3);
        const QMargins m = form_of(strip).scout_wn_vl->contentsMargins();
        QCOMPARE(m, QMargins(5, 5, 17, 0));
        QVERIFY(!strip.get_current_node());
    }

    // Each row binds the lists in turn; `pick` is chosen by the user after the first.
    void a_refill_keeps_fixes_or_picks_the_worker_data() {
        QTest::addColumn<QStringList>("lists");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QString>("constant");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("current");
        // The expected count includes the "Please select" entry, so it is the number of ready
        // workers in the last list plus one: "a,b*" gives 2.
        QTest::addColumn<int>("entries");
        const QString none;
        const QString please = QStringLiteral("Please select");
        // This is one list with no workers in it, so one refill still takes place. A QStringList
        // with no elements would bind nothing at all.
        QTest::newRow("empty list") << QStringList{""} << none << none << none << please << 1;
        QTest::newRow("nobody ready")
            << QStringList{"a*,b*"} << none << none << none << please << 1;
        QTest::newRow("first of three") << QStringList{"a,b,c"} << none << none << none << "a" << 4;
        // The extension steers the choice and does not filter the list: both workers are still
        // offered, but neither is chosen in place of a match.
        QTest::newRow("extension nobody has")
            << QStringList{"a,b"} << none << none << "ext" << please << 3;
        // The name is lower-cased before the search, so "ext" is found in "ext-2", and that worker
        // is preferred to the one listed first.
        QTest::newRow("extension in the lower-cased name")
            << QStringList{"Other-1,EXT-2"} << none << none << "ext"
            << "EXT-2" << 3;
        // Only the worker's name is lower-cased, not the extension, so "Ext" cannot be found in
        // "ext-2".
        QTest::newRow("extension with capitals never matches")
            << QStringList{"Other-1,EXT-2"} << none << none << "Ext" << please << 3;
        QTest::newRow("previous kept as a new object")
            << QStringList{"a,b", "a,b"} << "b" << none << none << "b" << 3;
        // The user's b is missing from the second list. The strip then shows "Please select" and
        // does not move on to a, so a lost choice is not silently replaced by another worker.
        QTest::newRow("previous gone beats the first")
            << QStringList{"a,b", "a,c"} << "b" << none << none << please << 3;
        QTest::newRow("previous no longer ready")
            << QStringList{"a,b", "a,b*"} << "b" << none << none << please << 2;
        // The second refill leaves no current worker, so the third has no previous choice to
        // honour and takes the first ready one, a.
        QTest::newRow("after the gap the first again")
            << QStringList{"a,b", "a,c", "a,c"} << "b" << none << none << "a" << 3;
        QTest::newRow("fixed worker") << QStringList{"a,b"} << none << "b" << none << "b" << 3;
        QTest::newRow("fixed worker not listed")
            << QStringList{"a,b"} << none << "c" << none << please << 3;
        // The fixed uuid outlasts a refill that lacks its worker: b, then "Please select", then b
        // again. A worker that was merely picked is forgotten after such a gap.
        QTest::newRow("fixed worker back after a gap")
            << QStringList{"a,b", "a", "a,b"} << none << "b" << none << "b" << 3;
        QTest::newRow("same uuid twice: the later entry")
            << QStringList{"x@w,y@w"} << none << none << none << "y" << 3;
    }
    void a_refill_keeps_fixes_or_picks_the_worker() {
        QFETCH(QStringList, lists);
        QFETCH(QString, pick);
        QFETCH(QString, constant);
        QFETCH(QString, extension);
        QFETCH(QString, current);
        QFETCH(int, entries);
        const auto region = k8s_region();
        QWidget host;
        ScoutWorkerNodeWidget strip(&host);
        QSignalSpy spy(strip.events,
                       &quorvan::scout_worker_node::ScoutConnMgrEvents::_on_worker_node_changed);
        // The uuid comes from a throwaway worker with the same name, and so the same id, as the
        // one in the lists. For "c" this yields a valid uuid that no bound list contains.
        if (!constant.isEmpty())
            strip.set_constant_node(nodes_of(constant, region).first()->uuid().toString());
        const std::optional<QString> ext =
            extension.isEmpty() ? std::nullopt : std::optional<QString>(extension);
        // Goes up by one for each refill and by one for the user's pick. Comparing after every
        // step shows which refill announced too often or not at all.
        int announced = 0;
        for (int i = 0; i < lists.size(); ++i) {
            strip.bind_nodes(nodes_of(lists[i], region), ext);
            QCOMPARE(spy.count(), ++announced);
            if (i == 0 && !pick.isEmpty()) {
                // The suffix relies on the default of 2 GB in nodes_of. findText returns -1 when
                // nothing matches, and index 0 is "Please select", so a real worker has an index
                // above 0.
                const int index =
                    form_of(strip).worker_node_combo->findText(pick + " (2GB free memory)");
                QVERIFY(index > 0);
                // The index must differ from the current one for the combo to signal a change.
                // Here a is current at index 1 and b is at index 2.
                form_of(strip).worker_node_combo->setCurrentIndex(index);
                QCOMPARE(spy.count(), ++announced);
            }
        }
        QCOMPARE(current_text(strip), current);
        QCOMPARE(form_of(strip).worker_node_combo->count(), entries);
        // A fixed worker locks the combo even when that worker is not in the list.
        QCOMPARE(form_of(strip).worker_node_combo->isEnabled(), constant.isEmpty());
        // The name alone would not show which row is selected. Index 0 is "Please select", 1 is x
        // and 2 is y, so the later of the two entries with one uuid is current.
        if (current == QLatin1String("y"))
            QCOMPARE(form_of(strip).worker_node_combo->currentIndex(), 2);
    }

    void entries_show_name_and_free_memory() {
        QWidget host;
        ScoutWorkerNodeWidget strip(&host);
        strip.bind_nodes(nodes_of(QStringLiteral("w1"), k8s_region(), 7.5));
        QCOMPARE(form_of(strip).worker_node_combo->itemText(0), QStringLiteral("Please select"));
        QCOMPARE(form_of(strip).worker_node_combo->itemData(0).toString(),
                 ScoutWorkerNodeWidget::PLEASE_SELECT);
        QCOMPARE(form_of(strip).worker_node_combo->itemText(1),
                 QStringLiteral("w1 (7.5GB free memory)"));
        // The figure as measured: neither rounded nor padded.
        strip.bind_nodes(nodes_of(QStringLiteral("w2"), k8s_region(), 16.718883514404297));
        // The figure is 16 GB plus 753804 KB, a whole number of bytes, so the cast in nodes_of
        // loses nothing and the full fraction has to come back in the text.
        QCOMPARE(form_of(strip).worker_node_combo->itemText(1),
                 QStringLiteral("w2 (16.718883514404297GB free memory)"));
    }

    void the_user_pick_announces_once_and_please_select_never() {
        QWidget host;
        ScoutWorkerNodeWidget strip(&host);
        // The host is shown first because focus given to a hidden widget does not take effect
        // until it is visible.
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        strip.bind_nodes(nodes_of(QStringLiteral("a,b"), k8s_region()));
        // Created after the refill, so the refill's own announcement is not counted and the spy
        // starts from zero.
        QSignalSpy spy(strip.events,
                       &quorvan::scout_worker_node::ScoutConnMgrEvents::_on_worker_node_changed);
        QComboBox* combo = form_of(strip).worker_node_combo;
        combo->setFocus();
        // Moves from a at index 1 to b at index 2. The Home key below then goes to "Please
        // select", which clears the current worker without an announcement, so the count stays at
        // 1.
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(current_text(strip), QStringLiteral("b"));
        QCOMPARE(spy.count(), 1);
        QTest::keyClick(combo, Qt::Key_Home);
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(spy.count(), 1);
        QVERIFY(!strip.get_current_node());

        // The emitter ignores arguments; an unknown connection is ignored.
        strip.events->on_worker_node_changed(3, QStringLiteral("x"));
        QCOMPARE(spy.count(), 2);
        strip.events->disconnect_worker_node_changed(QMetaObject::Connection());
        int heard = 0;
        // The listener hears the first emission and is then disconnected. Disconnecting the same
        // handle again must be harmless, and the last emission must go unheard, which leaves the
        // count at 1.
        const auto c = strip.events->connect_worker_node_changed(&host, [&heard] { ++heard; });
        strip.events->on_worker_node_changed();
        strip.events->disconnect_worker_node_changed(c);
        strip.events->disconnect_worker_node_changed(c);
        strip.events->on_worker_node_changed();
        QCOMPARE(heard, 1);
    }

    void a_failed_refill_still_announces_once() {
        QWidget host;
        ScoutWorkerNodeWidget strip(&host);
        QSignalSpy spy(strip.events,
                       &quorvan::scout_worker_node::ScoutConnMgrEvents::_on_worker_node_changed);
        // The null entry sits between two good ones, so the refill fails halfway: "Please select"
        // and a are already in the combo, and b is never reached.
        QList<CloudNodePtr> nodes = nodes_of(QStringLiteral("a"), k8s_region());
        nodes << CloudNodePtr() << nodes_of(QStringLiteral("b"), k8s_region());
        QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError, strip.bind_nodes(nodes));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(form_of(strip).worker_node_combo->count(), 2); // what was added before the fault
        // A combo left with its signals blocked after the exception would no longer report the
        // user's later picks.
        QVERIFY(!form_of(strip).worker_node_combo->signalsBlocked());
    }

    void a_strip_without_its_combo_only_warns() {
        qvn_test::LogCapture log;
        QWidget host;
        ScoutWorkerNodeWidget strip(&host);
        QSignalSpy spy(strip.events,
                       &quorvan::scout_worker_node::ScoutConnMgrEvents::_on_worker_node_changed);
        // Deleting a child widget also removes it from its parent, so the strip will not delete it
        // a second time when it is destroyed.
        delete form_of(strip).worker_node_combo;
        strip.bind_nodes(nodes_of(QStringLiteral("a"), k8s_region()));
        QCOMPARE(spy.count(), 0);
        QVERIFY(!strip.get_current_node());
        QVERIFY(log.text().contains(QStringLiteral("worker_node_combo")));
    }

    void the_help_button_explains_workers() {
        QWidget host;
        ScoutWorkerNodeWidget strip(&host);
        host.show();
        // The closer has to exist before the click, because a modal box holds up mouseClick until
        // something closes it.
        qvn_test::ModalCloser closer;
        QTest::mouseClick(form_of(strip).cloud_worker_help_button, Qt::LeftButton);
        QCOMPARE(closer.titles(), QStringList{QStringLiteral("What is a Worker?")});
        // value(0) gives an empty string when no box was seen, so the check fails cleanly where an
        // index would run out of range.
        QVERIFY(closer.texts.value(0).startsWith(
            QStringLiteral("You can think of Workers as \"instant and disposable computers\"")));
    }

    void the_controller_fills_the_header_and_fixes_a_worker() {
        const auto region = k8s_region(QStringLiteral("http://127.0.0.1:19"));
        const QList<CloudNodePtr> nodes = nodes_of(QStringLiteral("a,b"), region);
        // The list must be in the global manager before initialize(), which loads the strip from
        // there.
        quorvancore::cloud_manager_glbl().set_node_list(region, nodes);
        QWidget host;
        // The host owns the strip as its Qt parent. The controller is declared after the host and
        // is therefore destroyed first, while the strip still exists.
        auto* strip = new ScoutWorkerNodeWidget(&host);
        QSignalSpy spy(strip->events,
                       &quorvan::scout_worker_node::ScoutConnMgrEvents::_on_worker_node_changed);
        ScoutWorkerNodeMgr mgr(strip, region, conn_of(QVNConn::POSTGRESQL, region), nullptr,
                               nodes[1]->uuid().toString(QUuid::WithoutBraces));
        // These checks stand before initialize() because the constructor alone fills the header.
        // Setting the pixmap replaces the placeholder text seen on a bare strip.
        QCOMPARE(form_of(*strip).conn_description_label->text(), QStringLiteral("orders"));
        QVERIFY(form_of(*strip).conn_img_label->text().isEmpty());
        QVERIFY(!form_of(*strip).conn_img_label->pixmap().isNull());
        QVERIFY(form_of(*strip).conn_img_label->pixmap().width() <= 32);
        mgr.initialize();
        QCOMPARE(spy.count(), 1);
        // Shared pointers compare by address, so this demands the very object put into the global
        // manager, not just a worker with the same uuid.
        QCOMPARE(mgr.get_current_node(), nodes[1]);
        QVERIFY(!form_of(*strip).worker_node_combo->isEnabled());

        // Any region's change reloads this region's list, and only while registered.
        quorvan::CloudAppManagerFactory::get_singleton().events->on_cloud_nodes_changed(
            k8s_region(QStringLiteral("http://127.0.0.1:29")));
        QCOMPARE(spy.count(), 2);
        mgr.un_register_events();
        // The second call shows that unregistering twice is harmless. The change sent afterwards
        // must leave the count at 2.
        mgr.un_register_events();
        quorvan::CloudAppManagerFactory::get_singleton().events->on_cloud_nodes_changed(region);
        QCOMPARE(spy.count(), 2);
        quorvancore::cloud_manager_glbl().set_node_list(region, {});
    }

    void an_empty_fixed_uuid_fixes_nothing() {
        const auto region = k8s_region(QStringLiteral("http://127.0.0.1:39"));
        quorvancore::cloud_manager_glbl().set_node_list(region, nodes_of("a,b", region));
        QWidget host;
        auto* strip = new ScoutWorkerNodeWidget(&host);
        ScoutWorkerNodeMgr mgr(strip, region, conn_of(QVNConn::MYSQL, region), nullptr, QString());
        mgr.initialize();
        // If the empty string were taken as a real uuid, no worker would match it and the strip
        // would be locked on "Please select", like the row with a fixed worker that is not listed.
        QVERIFY(form_of(*strip).worker_node_combo->isEnabled());
        QCOMPARE(current_text(*strip), QStringLiteral("a"));
        quorvancore::cloud_manager_glbl().set_node_list(region, {});
    }

    void a_fitting_worker_is_active_and_carries_the_extension_data() {
        QTest::addColumn<bool>("k8s");
        QTest::addColumn<QVNConn>("kind");
        QTest::addColumn<QString>("workers");
        QTest::addColumn<bool>("fits");
        // The kinds are wrapped in QVNConn because Qt Test requires each value streamed into a row
        // to have exactly the type of its column.
        QTest::newRow("no workers") << true << QVNConn(QVNConn::POSTGRESQL) << "" << false;
        QTest::newRow("plain kind, active") << true << QVNConn(QVNConn::POSTGRESQL) << "a" << true;
        QTest::newRow("plain kind, stopped only")
            << true << QVNConn(QVNConn::POSTGRESQL) << "a-" << false;
        QTest::newRow("extension in the name")
            << true << QVNConn(QVNConn::SNOWFLAKE) << "a,Snowflake-1" << true;
        QTest::newRow("extension missing") << true << QVNConn(QVNConn::SNOWFLAKE) << "a" << false;
        // The name matches here but the worker is stopped, so a match in the name is not enough
        // without an active worker.
        QTest::newRow("extension on a stopped worker")
            << true << QVNConn(QVNConn::SNOWFLAKE) << "snowflake-" << false;
        // The worker a does not carry the extension, yet it fits: the name is only examined for
        // the Kubernetes region, and this row uses a LocalRegion.
        QTest::newRow("other region kind ignores the extension")
            << false << QVNConn(QVNConn::SNOWFLAKE) << "a" << true;
    }
    void a_fitting_worker_is_active_and_carries_the_extension() {
        QFETCH(bool, k8s);
        QFETCH(QVNConn, kind);
        QFETCH(QString, workers);
        QFETCH(bool, fits);
        // Both branches are converted to CloudRegionPtr because the conditional operator finds no
        // common type for two different shared pointer types.
        const CloudRegionPtr region =
            k8s ? CloudRegionPtr(k8s_region(QStringLiteral("http://127.0.0.1:49")))
                : CloudRegionPtr(std::make_shared<quorvancore::LocalRegion>());
        quorvancore::cloud_manager_glbl().set_node_list(region, nodes_of(workers, region));
        QWidget host;
        auto* strip = new ScoutWorkerNodeWidget(&host);
        ScoutWorkerNodeMgr mgr(strip, region, conn_of(kind, region), nullptr);
        // The list is already in the global manager at this point, so the false result shows that
        // the rule looks at what the controller has loaded, not at the manager directly.
        QVERIFY(!mgr._has_active_and_correct_node()); // nothing loaded yet
        mgr.initialize();
        QCOMPARE(mgr._has_active_and_correct_node(), fits);
        QCOMPARE(mgr._requires_auto_launch(), !fits);
        quorvancore::cloud_manager_glbl().set_node_list(region, {});
    }

    void the_strip_looks_right_in_both_schemes() {
        const auto region = k8s_region(QStringLiteral("http://127.0.0.1:59"));
        quorvancore::cloud_manager_glbl().set_node_list(region,
                                                        nodes_of("Worker-1,Worker-2", region, 7.5));
        for (bool dark : {false, true}) {
            // Declared first in the loop body, so the host, strip and controller are both built
            // and destroyed while this scheme is in force.
            qvn_test::SchemeScope scheme(dark);
            QWidget host;
            host.resize(746, 48);
            auto* strip = new ScoutWorkerNodeWidget(&host);
            // The host has no layout, so the strip does not follow its size and has to be resized
            // itself.
            strip->resize(746, 48);
            ScoutWorkerNodeMgr mgr(strip, region, conn_of(QVNConn::POSTGRESQL, region), nullptr);
            mgr.initialize();
            host.show();
            QVERIFY(QTest::qWaitForWindowExposed(&host));
            QVERIFY(qvn_test::screenshot(strip, dark ? QStringLiteral("scout_worker_strip_dark")
                                                     : QStringLiteral("scout_worker_strip_light")));
        }
        quorvancore::cloud_manager_glbl().set_node_list(region, {});
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc file must be included
// after it, or the meta-object code would be missing at link time.
QVN_TEST_MAIN(TestScoutWorkerNode)
#include "test_scout_worker_node.moc"
