// SPDX-License-Identifier: GPL-3.0-or-later
// The explorer against a real region on loopback with a real worker: saved connections listed
// per region and section, the picker's tree, a worker connection bound to its worker, new, edit,
// duplicate and delete of an S3 connection through the dialogs and the region, the worker's end,
// the region stopped and the login removed, and how the picker ends.
// Members past the public ones are read through the explorer's probe (scout_probe.h).
// Reads the worker manager's private members through CloudAppManagerProbe.
// The S3 connection dialog's form is private: the test fills it through its probe.
#include "support/closed_port.h"
#include "support/cloud_probe.h"
#include "support/dialogs_probe.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"
#include "support/region_fixture.h"
#include "support/scout_form_probe.h"
#include "support/scout_probe.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/job_manager.h"
#include "scout/scout_common.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_conn_dialogs.h"
#include "scout/scout_conn_tree.h"
#include "scout/scout_dialogs.h"
#include "scout/scout_local_file.h"
#include "scout/scout_panel.h"
#include "scout/scout_s3.h"
#include "scout/scout_wn_file.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"
#include "widgets/common_widgets_statusbar.h"

#include "scout/ui_form_scout_panel.h"
#include "scout/ui_form_scout_s3_conn_dialog.h"

#include <QDialogButtonBox>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace quorvan::scout;
using quorvan::ExploreConnTreeElementPtr;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

namespace {

// Doubles as a search needle: tests look for it in the texts of the boxes and in the log, so it
// has to be a string nothing else would print.
const QString SECRET = QStringLiteral("s3cr3t-key-never-shown");

// A loopback address nobody listens on.
QString closed_endpoint() {
    // The port is asked for again on each call, so two calls need not return the same address.
    return QStringLiteral("http://127.0.0.1:%1").arg(qvn_test::closed_loopback_port());
}
// Upper bound of 60 seconds for each wait. The QTRY macros poll and go on as soon as their
// condition holds, so the size costs time only when a test fails.
constexpr int WAIT_MSEC = 60000;

// Each call makes a separate task object. An explorer's panel and its manager therefore hold equal
// tasks, not the same one.
Explore2TaskPtr task_of(Explore2Mode mode) {
    return std::make_shared<const Explore2Task>(mode);
}

// Depth-first search that tests an element before its children and finishes a branch before the
// next sibling, so of two elements with one name the first in tree order wins. An empty list or an
// unknown name gives null, which lets callers poll with it while the lists are still arriving.
ExploreConnTreeElementPtr find_element(const QList<ExploreConnTreeElementPtr>& elements,
                                       const QString& name) {
    for (const ExploreConnTreeElementPtr& e : elements) {
        if (e->name == name)
            return e;
        if (ExploreConnTreeElementPtr found = find_element(e->sub_elements, name))
            return found;
    }
    return nullptr;
}

// Takes one level only and keeps its order, so comparing the result checks the sorting of siblings
// as well as their names.
QStringList names_of(const QList<ExploreConnTreeElementPtr>& elements) {
    QStringList out;
    for (const ExploreConnTreeElementPtr& e : elements)
        out << e->name;
    return out;
}

// Fills an S3 dialog as a user would and presses OK.
void fill_s3_and_ok(ScoutS3ConnDialog* dialog, const QString& name, bool pick_region) {
    // A new connection has to be given its region. An edit passes false, because the region of an
    // existing connection is locked in the dialog.
    if (pick_region)
        ScoutS3ConnDialogProbe::ui(*dialog)->region_combo->setCurrentIndex(1);
    // An edited connection opens with its old name in the field. Typed keys are added to what is
    // there, so without the clear "fresh" could end up as "freshfresh-2".
    ScoutS3ConnDialogProbe::ui(*dialog)->conn_name_line_edit->clear();
    QTest::keyClicks(ScoutS3ConnDialogProbe::ui(*dialog)->conn_name_line_edit, name);
    // The key, the secret, the path and the endpoint are typed only into empty fields, so an edit
    // keeps the values it was opened with and changes nothing but the name.
    if (ScoutS3ConnDialogProbe::ui(*dialog)->aws_access_key_edit->text().isEmpty())
        QTest::keyClicks(ScoutS3ConnDialogProbe::ui(*dialog)->aws_access_key_edit,
                         QStringLiteral("AKIATEST"));
    // The secret goes in as key strokes, like a user's, so a leak anywhere between the field and a
    // box or the log would show up in the later searches.
    if (ScoutS3ConnDialogProbe::ui(*dialog)->aws_secret_key_edit->text().isEmpty())
        QTest::keyClicks(ScoutS3ConnDialogProbe::ui(*dialog)->aws_secret_key_edit, SECRET);
    ScoutS3ConnDialogProbe::ui(*dialog)->bucket_combo->setCurrentText(QStringLiteral("sales"));
    if (ScoutS3ConnDialogProbe::ui(*dialog)->conn_tree_path_line_edit->text().isEmpty())
        QTest::keyClicks(ScoutS3ConnDialogProbe::ui(*dialog)->conn_tree_path_line_edit,
                         QStringLiteral("team/raw"));
    // A shown S3 source lists its bucket at once: never towards an outside address.
    if (ScoutS3ConnDialogProbe::ui(*dialog)->endpoint_url_line_edit->text().isEmpty())
        QTest::keyClicks(ScoutS3ConnDialogProbe::ui(*dialog)->endpoint_url_line_edit,
                         closed_endpoint());
    // The click runs the dialog's own OK handling before it returns, so each field must have its
    // value by now.
    QTest::mouseClick(ScoutS3ConnDialogProbe::ui(*dialog)->button_box->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
}

} // namespace

// The slots share one region, one worker and one list of logins, and Qt Test runs them in the
// order they are declared. That order matters: the test that terminates the worker comes after
// those that look for "Worker-1", and the tests that stop the region or clear the logins put them
// back for the ones that follow.
class TestScoutPanelRegion : public QObject {
    Q_OBJECT

    QMainWindow win_;
    // Owned by the window once it is set as its status bar, so it is never deleted here. Tests spy
    // on it to read what the user is told.
    quorvan::QVNStatusBar* bar_ = nullptr;
    RegionFixture region_fixture_;
    // The logins the desktop reads its regions from. Emptying this list and refreshing makes the
    // region disappear, so it has to live as long as the tests do.
    QList<quorvancore::K8sConfigPtr> configs_;
    // Fetched again after the login test, because by then the regions have been read anew from the
    // logins.
    CloudRegionPtr region_;
    // Stays set after its worker has been terminated, so a non-null value does not mean that the
    // worker still runs.
    CloudNodePtr worker_;

    // Members are destroyed in reverse order, so the manager goes before the host, which owns the
    // panel as its Qt child. With the manager declared first, it would outlive the panel it was
    // built on.
    struct Explorer {
        std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
        ScoutPanel* panel = nullptr;
        std::unique_ptr<ScoutPanelMgr> mgr;
    };
    // The host is sized but never shown, so tests using this check state and current pages rather
    // than visibility. The region's lists may still be on their way when it returns: callers wait
    // for the name they need before they act on it.
    Explorer explorer(Explore2Mode mode = Explore2Mode::LOAD) {
        Explorer e;
        e.panel = new ScoutPanel(e.host.get(), task_of(mode));
        e.mgr = std::make_unique<ScoutPanelMgr>(e.panel, task_of(mode));
        e.host->resize(900, 600);
        e.mgr->initialize(true);
        return e;
    }
    // Reads the manager's own groups, not the tree, and returns the first connection with the
    // name. Null means that the list has not arrived or the name is gone, so it serves for waiting
    // on both.
    static DefinedConnectionPtr listed(ScoutPanelMgr& mgr, const QString& name) {
        for (const ScoutDefinedConnectionGroupPtr& group : mgr.get_conn_group_list())
            for (const DefinedConnectionPtr& conn : group->conn_list())
                if (conn->name() == name)
                    return conn;
        return nullptr;
    }
    // Each recorded emission is a list of arguments, and the message text is the first. Qt also
    // emits the signal with an empty text when a message is cleared, so blank lines can occur
    // among the results.
    QStringList status_lines(const QSignalSpy& spy) const {
        QStringList lines;
        for (const QList<QVariant>& args : spy)
            lines << args.at(0).toString();
        return lines;
    }

private slots:
    void initTestCase() {
        quorvan::icons_glbl().reset_icons();
        bar_ = new quorvan::QVNStatusBar(&win_);
        win_.setStatusBar(bar_);
        win_.resize(1300, 900);
        qvn_test::RegionDesktop made;
        // Returns the reason for a failure, and an empty string on success. It is asked for zero
        // workers here; the one the tests use is launched at the end of this set-up.
        const QString failed = qvn_test::set_up_region_desktop(region_fixture_, configs_, made,
                                                               {.window = &win_, .workers = 0});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        region_ = made.region;

        quorvancore::K8sConsoleClient console(made.login);
        // The two seeded connections differ in one thing the tests depend on: "orders-s3" may be
        // written and "local-db" may not. They share the path "team/raw", so the picker must show
        // both in one folder.
        quorvancore::S3ConnConf s3({.aws_access_key_id = "AKIATEST",
                                    .aws_secret_access_key = SECRET,
                                    .s3_bucket = "sales"});
        // Opening this connection lists its bucket, and the closed port keeps that attempt on this
        // machine.
        s3.endpoint_url = closed_endpoint();
        QVERIFY(console
                    .create_connection({.name = "orders-s3",
                                        .conn_conf = s3.to_dict(true),
                                        .tree_path = "team/raw",
                                        .can_write = true})
                    .first.success());
        // Serves as the read-only entry. The tests only look for its name in lists and never open
        // it, so the database file need not exist.
        quorvancore::RelationalConnConf sqlite(quorvancore::QVNConn::SQLITE);
        sqlite.fields.insert(QStringLiteral("file_path"), QStringLiteral("/tmp/none.db"));
        QVERIFY(console
                    .create_connection({.name = "local-db",
                                        .conn_conf = sqlite.to_dict(true),
                                        .tree_path = "team/raw",
                                        .can_write = false})
                    .first.success());

        QString why;
        // On failure the result is null and the reason is written to the string passed in, which
        // the check below prints.
        worker_ = qvn_test::launch_small_worker(region_, &why);
        QVERIFY2(worker_, qPrintable(why));
    }

    void cleanupTestCase() {
        // The desktop lets go of the region first, so it is not left holding one whose server has
        // already stopped.
        qvn_test::forget_desktop_region();
        region_fixture_.stop();
    }

    // The list job asks the region for one section and trims what the task may not use.
    void the_list_job_trims_to_the_task_data() {
        // The section travels as a plain int and is cast back to ScoutTree when the job is built.
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("can_write");
        QTest::addColumn<std::optional<QStringList>>("allowed");
        QTest::addColumn<QStringList>("names");
        // No value means that the task names no workers at all. This differs from a list that is
        // present but empty, which has a row of its own below.
        const std::optional<QStringList> all;
        QTest::newRow("data, reading") << int(ScoutTree::DATA_CONNECTION) << false << all
                                       << QStringList{"local-db", "orders-s3"};
        // A task that writes loses the read-only "local-db", leaving one of the two seeded
        // connections.
        QTest::newRow("data, writing")
            << int(ScoutTree::DATA_CONNECTION) << true << all << QStringList{"orders-s3"};
        QTest::newRow("workers, any")
            << int(ScoutTree::WN_FILE) << false << all << QStringList{"Worker-1"};
        // An empty list of allowed workers does not restrict anything: the worker is still listed,
        // just as with no list.
        QTest::newRow("workers, none named")
            << int(ScoutTree::WN_FILE) << false << std::optional<QStringList>(QStringList{})
            << QStringList{"Worker-1"};
        // "@worker" is a marker that the test replaces with the running worker's instance id, so
        // the row does not have to know that id.
        QTest::newRow("workers, this one")
            << int(ScoutTree::WN_FILE) << false
            << std::optional<QStringList>(QStringList{"@worker"}) << QStringList{"Worker-1"};
        // A list naming only other workers leaves nothing, yet the job still has to report
        // success: an empty result is not an error.
        QTest::newRow("workers, another one")
            << int(ScoutTree::WN_FILE) << false
            << std::optional<QStringList>(QStringList{"someone-else"}) << QStringList{};
        // Writing trims saved connections but not workers, so the row expects the same result as
        // with reading.
        QTest::newRow("workers ignore writing")
            << int(ScoutTree::WN_FILE) << true << all << QStringList{"Worker-1"};
        QTest::newRow("models") << int(ScoutTree::MODEL) << true << all << QStringList{"Models"};
        QTest::newRow("workflows")
            << int(ScoutTree::WORKFLOW) << false << all << QStringList{"Workflows"};
        // The job must succeed with no entries for this section, even though it is given a region.
        QTest::newRow("local files are never fetched")
            << int(ScoutTree::LOCAL_FILE) << false << all << QStringList{};
    }
    void the_list_job_trims_to_the_task() {
        QFETCH(int, section);
        QFETCH(bool, can_write);
        QFETCH(std::optional<QStringList>, allowed);
        QFETCH(QStringList, names);
        if (allowed && allowed->contains(QStringLiteral("@worker")))
            allowed = QStringList{worker_->instance_id()};
        QObject owner;
        quorvan::ThreadManager jobs;
        bool done = false;
        bool success = false;
        QStringList got;
        auto* job = new GetDefinedConnListThread(
            &owner, region_, ScoutTree(section),
            {.can_write = can_write, .allowed_node_instance_ids = allowed});
        // The callback writes into the locals above by reference. It sets done last, so once the
        // wait below sees it, the names and the success flag are complete.
        jobs.start<GetDefinedConnListThread>(job, [&](GetDefinedConnListThread& j) {
            for (const DefinedConnectionPtr& c : j.conn_list())
                got << c->name();
            success = j.success();
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, WAIT_MSEC);
        QVERIFY(success);
        // The order in which the job returns names is not part of this test, so they are sorted to
        // match the rows, which are written in alphabetical order.
        got.sort();
        QCOMPARE(got, names);
    }

    // A load picker: the local files flat on top, then the region's branch with "New Worker",
    // its folders and its workers.
    void the_picker_lists_local_files_then_the_region() {
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            ScoutDialog picker(&win_, task_of(Explore2Mode::LOAD));
            picker.show();
            // The visibility check and the screenshot further down need a window that is really on
            // screen.
            QVERIFY(QTest::qWaitForWindowExposed(&picker));
            ScoutConnTreeWidget* tree = picker.scout_panel->conn_tree_widget;
            // Connections and workers are separate sections and may arrive in either order, so the
            // tree is read only after names from both are in it.
            QTRY_VERIFY_WITH_TIMEOUT(find_element(tree->root_elements(), "orders-s3") &&
                                         find_element(tree->root_elements(), "Worker-1") &&
                                         find_element(tree->root_elements(), "local-db"),
                                     WAIT_MSEC);
            const QList<ExploreConnTreeElementPtr> roots = tree->root_elements();
            // One root for the local files and one for the single region. A second login in the
            // set-up would change this count.
            QCOMPARE(roots.size(), 2);
            QVERIFY(roots.at(0)->is_local_files_connection());
            QVERIFY(roots.at(1)->is_region());
            QCOMPARE(roots.at(1)->sub_elements.first()->name, QStringLiteral("New Worker"));
            // The path "team/raw" becomes nested folders, so "raw" is not a direct child of the
            // region; the recursive search finds it below "team".
            const ExploreConnTreeElementPtr raw = find_element(roots.at(1)->sub_elements, "raw");
            QVERIFY(raw);
            QCOMPARE(names_of(raw->sub_elements), (QStringList{"local-db", "orders-s3"}));
            QVERIFY(find_element(roots.at(1)->sub_elements, "Workers"));
            // The list arrived, so the tree shows even for a load.
            QVERIFY(form_of(*picker.scout_panel).conn_tree_container->isVisible());
            // Nothing has been clicked yet: local files are the source a load picker starts with,
            // even after the region's list has come in.
            QVERIFY(std::dynamic_pointer_cast<ScoutLocalFileConnMgr>(
                picker.scout_panel_mgr->get_current_conn_mgr()));
            // Opens the nested folders so that the screenshot shows the connections inside them.
            picker.scout_panel->conn_tree_widget->conn_tree_view->expandAll();
            QVERIFY(qvn_test::screenshot(&picker, dark ? QStringLiteral("scout_picker_dark")
                                                       : QStringLiteral("scout_picker_light")));
            picker.reject();
        }
    }

    // A worker connection opens on its own worker, through the worker job.
    void a_worker_connection_opens_on_its_worker() {
        Explorer e = explorer();
        QTRY_VERIFY_WITH_TIMEOUT(
            find_element(e.panel->conn_tree_widget->root_elements(), "Worker-1"), WAIT_MSEC);
        // Sent through the tree's event object, the way a click reaches the manager, so the
        // subscription between the two is tested as well.
        e.panel->conn_tree_widget->events->on_conn_tree_item_clicked(
            find_element(e.panel->conn_tree_widget->root_elements(), "Worker-1"));
        // The source appears only after a job has run, hence the wait. Casting a null or different
        // current source gives null, so the condition simply stays false until then.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::dynamic_pointer_cast<ScoutWnFileConnMgr>(e.mgr->get_current_conn_mgr()),
            WAIT_MSEC);
        const ScoutConnMgrPtr shown = e.mgr->get_current_conn_mgr();
        QCOMPARE(shown->node->instance_id(), worker_->instance_id());
        // Being current in the manager is not enough; the source's widget must also be the page
        // the panel shows.
        QCOMPARE(form_of(*e.panel).conn_container->currentWidget(), shown->conn_widget.data());
    }

    // New, edit, duplicate and delete of an S3 connection go through the region; the new one
    // opens; secrets stay out of every box and log line.
    void an_s3_connection_is_made_changed_copied_and_deleted() {
        qvn_test::LogCapture log;
        Explorer e = explorer();
        QTRY_VERIFY_WITH_TIMEOUT(listed(*e.mgr, "orders-s3"), WAIT_MSEC);

        {
            // Has to exist before the command below, which opens a modal dialog. The handler fills
            // in the S3 form, and Escape is the key for whatever modal window remains.
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [](QWidget* w) {
                if (auto* d = qobject_cast<ScoutS3ConnDialog*>(w))
                    fill_s3_and_ok(d, QStringLiteral("fresh"), true);
            });
            e.mgr->on_new_connection();
            // The region has to store the connection and list it again before it can open, so the
            // new source is waited for rather than expected on return.
            QTRY_VERIFY_WITH_TIMEOUT(e.mgr->get_current_conn_mgr() &&
                                         e.mgr->get_current_conn_mgr()->conn->name() == "fresh",
                                     WAIT_MSEC);
            QVERIFY(!closer.texts.join('\n').contains(SECRET));
        }
        const ScoutConnMgrPtr fresh = e.mgr->get_current_conn_mgr();
        QVERIFY(std::dynamic_pointer_cast<ScoutS3ConnMgr>(fresh));
        QCOMPARE(fresh->conn->tree_path(), QStringLiteral("team/raw"));
        // Kept because the name changes next while the uuid must not; it identifies this
        // connection through the edit and the copy.
        const QString uuid = fresh->uuid;

        {
            // The handler only records what it saw and the checks follow later, because a failing
            // QVERIFY inside a lambda would leave the lambda and not the test.
            QString seen_name;
            bool region_fixed = false;
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
                if (auto* d = qobject_cast<ScoutS3ConnDialog*>(w)) {
                    // Read before the form is filled, since filling replaces the name the dialog
                    // opened with.
                    seen_name = ScoutS3ConnDialogProbe::ui(*d)->conn_name_line_edit->text();
                    region_fixed = !ScoutS3ConnDialogProbe::ui(*d)->region_combo->isEnabled();
                    fill_s3_and_ok(d, QStringLiteral("fresh-2"), false);
                }
            });
            e.mgr->on_edit_current_connection();
            QTRY_VERIFY_WITH_TIMEOUT(listed(*e.mgr, "fresh-2"), WAIT_MSEC);
            QCOMPARE(seen_name, QStringLiteral("fresh"));
            QVERIFY(region_fixed);
            // The same uuid under the new name shows that the connection was changed in place, not
            // deleted and created again.
            QCOMPARE(listed(*e.mgr, "fresh-2")->uuid(), uuid);
            // The source built from the old values is gone.
            QVERIFY(e.mgr->is_being_deleted(fresh.get()) ||
                    !ScoutPanelMgrProbe::get_conn_mgr(*e.mgr, uuid));
        }

        {
            QString seen_name;
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
                if (auto* d = qobject_cast<ScoutS3ConnDialog*>(w)) {
                    seen_name = ScoutS3ConnDialogProbe::ui(*d)->conn_name_line_edit->text();
                    // Pressed without typing anything, so the proposed name "fresh-2 copy" and the
                    // copied values have to be acceptable as they are.
                    QTest::mouseClick(
                        ScoutS3ConnDialogProbe::ui(*d)->button_box->button(QDialogButtonBox::Ok),
                        Qt::LeftButton);
                }
            });
            e.mgr->on_duplicate_connection(region_, uuid);
            QTRY_VERIFY_WITH_TIMEOUT(listed(*e.mgr, "fresh-2 copy") &&
                                         e.mgr->get_current_conn_mgr()->conn->name() ==
                                             "fresh-2 copy",
                                     WAIT_MSEC);
            QCOMPARE(seen_name, QStringLiteral("fresh-2 copy"));
            const DefinedConnectionPtr copy = listed(*e.mgr, "fresh-2 copy");
            // The copy needs an identity of its own; with a shared uuid, deleting the copy below
            // would hit the original.
            QVERIFY(copy->uuid() != uuid);
            QCOMPARE(copy->region()->hash_key(), region_->hash_key());
            QVERIFY(listed(*e.mgr, "fresh-2"));
        }

        // Taken out now, because the connection can no longer be looked up by name once it has
        // been deleted, and the checks after that still need its uuid.
        const QString copy_uuid = listed(*e.mgr, "fresh-2 copy")->uuid();
        // Asks the region directly, so the checks on deletion do not rest on the explorer's own
        // list.
        quorvancore::K8sConsoleClient console(
            std::dynamic_pointer_cast<quorvancore::K8sRegion>(region_));
        {
            // Enter takes the default button, which is No.
            log.mark();
            ModalCloser closer(ModalCloser::key(Qt::Key_Return));
            e.mgr->on_delete_connection(region_, copy_uuid);
            // Checked without a wait: the question is modal, so it has been answered by the time
            // the command returns.
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen.first().title, QStringLiteral("Deleting Connection"));
            QCOMPARE(closer.seen.first().default_button, QMessageBox::No);
            QCOMPARE(closer.seen.first().text,
                     QStringLiteral("Would you like to continue deleting connection \n"
                                    "fresh-2 copy ?"));
        }
        // A Yes would have started the deletion before the command returned.
        QVERIFY2(!log.text().contains(QStringLiteral("Starting thread: DeleteDefinedConnThread")),
                 qPrintable(log.text()));
        QVERIFY(console.get_connection(copy_uuid).first.success());
        {
            ModalCloser closer(ModalCloser::click(QMessageBox::Yes));
            e.mgr->on_delete_connection(region_, copy_uuid);
            QTRY_VERIFY_WITH_TIMEOUT(!listed(*e.mgr, "fresh-2 copy"), WAIT_MSEC);
        }
        QVERIFY(!console.get_connection(copy_uuid).first.success());
        // The region forgets the connection first and the open source goes later, so this one is
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!ScoutPanelMgrProbe::get_conn_mgr(*e.mgr, copy_uuid), WAIT_MSEC);
        QVERIFY(!log.text().contains(SECRET));
    }

    // When its worker ends, a worker source closes and the local files show again.
    void the_end_of_its_worker_closes_a_source() {
        Explorer e = explorer();
        QTRY_VERIFY_WITH_TIMEOUT(
            find_element(e.panel->conn_tree_widget->root_elements(), "Worker-1"), WAIT_MSEC);
        ScoutPanelMgrProbe::on_conn_tree_item_clicked(
            *e.mgr, find_element(e.panel->conn_tree_widget->root_elements(), "Worker-1"));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::dynamic_pointer_cast<ScoutWnFileConnMgr>(e.mgr->get_current_conn_mgr()),
            WAIT_MSEC);
        // Holding the pointer keeps the source object alive, so its uuid and address can still be
        // used after the manager has dropped it.
        const ScoutConnMgrPtr worker_source = e.mgr->get_current_conn_mgr();
        // Another region's change touches nothing.
        ScoutPanelMgrProbe::on_cloud_nodes_changed(*e.mgr,
                                                   quorvancore::CloudRegions::get_local_region());
        QCOMPARE(e.mgr->get_current_conn_mgr(), worker_source);

        QVERIFY(quorvancore::api_manager_glbl()
                    .terminate_node(region_, worker_->instance_id())
                    .success());
        // The node list is refreshed before the change is announced, so that the manager finds the
        // worker gone when it reacts.
        QVERIFY(quorvancore::cloud_manager_glbl().refresh_node_list(region_).success());
        // As the worker service announces a changed list.
        quorvan::CloudAppManagerFactory::get_singleton().events->on_cloud_nodes_changed(region_);
        // No wait here: the switch to the local files has to happen within the announcement
        // itself. Only the final removal of the old source may take longer.
        QVERIFY(std::dynamic_pointer_cast<ScoutLocalFileConnMgr>(e.mgr->get_current_conn_mgr()));
        QVERIFY(e.mgr->is_being_deleted(worker_source.get()) ||
                !ScoutPanelMgrProbe::get_conn_mgr(*e.mgr, worker_source->uuid));
        QTRY_VERIFY_WITH_TIMEOUT(!ScoutPanelMgrProbe::get_conn_mgr(*e.mgr, worker_source->uuid),
                                 WAIT_MSEC);
    }

    // With the region stopped nothing changes, and the user is told why.
    void a_stopped_region_changes_nothing() {
        Explorer e = explorer();
        QTRY_VERIFY_WITH_TIMEOUT(listed(*e.mgr, "orders-s3"), WAIT_MSEC);
        // The saved login points at this port, so the region has to come back on the same one for
        // the later tests to reach it.
        const int port = region_fixture_.port();
        region_fixture_.stop();
        // Set up before the refresh, so the message cannot be missed even if a later one replaces
        // it in the bar.
        QSignalSpy status(bar_, &QStatusBar::messageChanged);
        ScoutPanelMgrProbe::refresh_connections(*e.mgr, ScoutTree::DATA_CONNECTION);
        QTRY_VERIFY_WITH_TIMEOUT(
            status_lines(status).join('\n').contains("Couldn't get defined connections for region"),
            WAIT_MSEC);
        // A failed refresh must keep the last known list and not empty it.
        QVERIFY(listed(*e.mgr, "orders-s3"));
        {
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [](QWidget* w) {
                if (auto* d = qobject_cast<ScoutS3ConnDialog*>(w))
                    fill_s3_and_ok(d, QStringLiteral("never"), true);
            });
            e.mgr->on_new_connection();
            // The form is itself a modal window, so the first text alone does not show that the
            // error box has appeared.
            QTRY_VERIFY_WITH_TIMEOUT(closer.texts.size() >= 2, WAIT_MSEC);
            QVERIFY2(closer.texts.join('\n').contains(
                         QStringLiteral("Could not reach the Quorvan AI region at")),
                     qPrintable(closer.texts.join('\n')));
            QVERIFY(!closer.texts.join('\n').contains(SECRET));
        }
        // No uuid may stay behind as newly created, since no connection was made.
        QVERIFY(!ScoutPanelMgrProbe::newly_created_conn_uuid(*e.mgr));
        QVERIFY(!listed(*e.mgr, "never"));
        QVERIFY(region_fixture_.start(port));
    }

    // A login removed takes its region's branch away; the local files stay.
    void a_removed_login_drops_its_branch() {
        Explorer e = explorer();
        QTRY_VERIFY_WITH_TIMEOUT(listed(*e.mgr, "orders-s3"), WAIT_MSEC);
        // A copy of the list, not a reference, so clearing the logins below leaves it intact for
        // putting them back.
        const QList<quorvancore::K8sConfigPtr> saved = configs_;
        configs_.clear();
        // The worker manager reads the logins again and announces the change.
        quorvan::CloudAppManagerProbe::refresh_regions(
            quorvan::CloudAppManagerFactory::get_singleton());
        // Refreshing the regions reaches the explorer before the call returns, so the result is
        // checked at once. The one group left is the local files.
        QCOMPARE(e.mgr->get_conn_group_list().size(), 1);
        QCOMPARE(e.panel->conn_tree_widget->root_elements().size(), 1);
        QVERIFY(e.panel->conn_tree_widget->root_elements().first()->is_local_files_connection());
        configs_ = saved;
        quorvan::CloudAppManagerProbe::refresh_regions(
            quorvan::CloudAppManagerFactory::get_singleton());
        // If no region came back, value(0) yields a null pointer instead of an out-of-range
        // access.
        region_ = quorvancore::CloudRegions::get_k8s_regions().value(0);
    }

    // Escape, the close button and a source's Cancel reject with no result and delete the
    // controller; OK accepts with the source's result.
    void the_picker_ends_as_the_user_says_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("close") << "close" << false;
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("ok") << "ok" << true;
    }
    void the_picker_ends_as_the_user_says() {
        QFETCH(QString, how);
        QFETCH(bool, accepted);
        ScoutDialog picker(&win_, task_of(Explore2Mode::LOAD));
        // Taken right after construction: the local source is there without waiting for any list
        // from the region.
        const ScoutConnMgrPtr local = picker.scout_panel_mgr->get_current_conn_mgr();
        QVERIFY(local);
        // exec() blocks until the dialog ends, so the action is queued first and runs inside the
        // dialog's own event loop.
        QTimer::singleShot(0, &picker, [&] {
            ScoutConnBaseWidget* panel = local->conn_widget;
            if (how == QLatin1String("escape")) {
                QTest::keyClick(&picker, Qt::Key_Escape);
            } else if (how == QLatin1String("close")) {
                picker.close();
            } else if (how == QLatin1String("cancel")) {
                QTest::mouseClick(panel->action_buttons_widget
                                      ->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                                      ->button(QDialogButtonBox::Cancel),
                                  Qt::LeftButton);
            } else {
                // The key is set before OK is pressed, because the result is built from the
                // selection at that moment.
                panel->selected_key_widget->set_selected_key(QStringLiteral("/tmp/x.csv"));
                QTest::mouseClick(panel->action_buttons_widget
                                      ->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                                      ->button(QDialogButtonBox::Ok),
                                  Qt::LeftButton);
            }
        });
        const int code = picker.exec();
        QCOMPARE(code == QDialog::Accepted, accepted);
        QCOMPARE(picker.explore2_result != nullptr, accepted);
        // A rejected picker begins deleting its sources at once, while an accepted one leaves its
        // source in place when exec() returns.
        QCOMPARE(picker.scout_panel_mgr->is_being_deleted(local.get()), !accepted);
        if (accepted) {
            auto result = std::dynamic_pointer_cast<Explore2Result>(picker.explore2_result);
            QVERIFY(result);
            QCOMPARE(result->conn_conf->file_path_attr(), std::optional<QString>("/tmp/x.csv"));
        }
        // A rejected picker's controller hears no more tree clicks.
        if (!accepted) {
            // If the controller still listened, a click on the region could add a page for it; an
            // unchanged count shows that the click went unheard.
            const int pages = form_of(*picker.scout_panel).conn_container->count();
            picker.scout_panel->conn_tree_widget->events->on_conn_tree_item_clicked(
                ExploreConnTreeElementPtr(
                    quorvan::ExploreConnTreeElement::create_region_element(region_)));
            QCOMPARE(form_of(*picker.scout_panel).conn_container->count(), pages);
        }
    }

    // Once an accepted picker is gone, nothing of its controller runs and its result holds.
    void an_accepted_picker_leaves_a_valid_result() {
        // Declared outside the block so that it outlives the dialog, the panel and the manager,
        // which are destroyed at its end.
        Explore2ResultPtr result;
        {
            ScoutDialog picker(&win_, task_of(Explore2Mode::LOAD));
            const ScoutConnMgrPtr local = picker.scout_panel_mgr->get_current_conn_mgr();
            local->conn_widget->selected_key_widget->set_selected_key(QStringLiteral("/tmp/y.csv"));
            QTimer::singleShot(0, &picker, [&] {
                QTest::mouseClick(local->conn_widget->action_buttons_widget
                                      ->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                                      ->button(QDialogButtonBox::Ok),
                                  Qt::LeftButton);
            });
            QCOMPARE(picker.exec(), int(QDialog::Accepted));
            result = picker.explore2_result;
            // List jobs of its controller may still be running when it goes.
            ScoutPanelMgrProbe::refresh_connections_all(*picker.scout_panel_mgr);
        }
        // These two announcements come after the picker has gone. A subscription left over from
        // its controller would now run on a destroyed object.
        quorvan::CloudAppManagerFactory::get_singleton().events->on_regions_changed();
        quorvan::CloudAppManagerFactory::get_singleton().events->on_cloud_nodes_changed(region_);
        // Every job these started has ended and been handled.
        QTRY_VERIFY_WITH_TIMEOUT(quorvan::thread_coordinator_glbl().registered_ids().isEmpty(),
                                 WAIT_MSEC);
        auto kept = std::dynamic_pointer_cast<Explore2Result>(result);
        QVERIFY(kept);
        QCOMPARE(kept->conn_conf->file_path_attr(), std::optional<QString>("/tmp/y.csv"));
        // The result has to hold its own region too, here the local one, because the file was
        // picked from local files.
        QVERIFY(kept->region->is_local());
    }
};

// Supplies the program's entry point. The moc file is included after it because the class with
// Q_OBJECT is defined in this source file and not in a header.
QVN_TEST_MAIN(TestScoutPanelRegion)
#include "test_scout_panel_region.moc"
