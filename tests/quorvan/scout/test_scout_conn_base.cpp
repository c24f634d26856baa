// SPDX-License-Identifier: GPL-3.0-or-later
// The connection manager base: construction, text form, teardown, signals and the report of a
// finished script run on a real worker.
#include "support/qvn_test_gui.h"
#include "worker/worker_fixture.h"

#include "feedback/notifier.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_conn_mgr_factory.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/defined_conn.h"
#include "widgets/common_widgets_statusbar.h"

#include <QFile>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>

using quorvan::scout::CloudNodePtr;
using quorvan::scout::DefinedConnectionPtr;
using quorvan::scout::Explore2Mode;
using quorvan::scout::Explore2Task;
using quorvan::scout::Explore2TaskPtr;
using quorvan::scout::ScoutConnBaseWidget;
using quorvan::scout::ScoutConnMgr;
using quorvan::scout::ScoutConnMgrFactory;
using quorvan::scout::ScoutTree;
using quorvan::scout::ScoutWebsClientMgr;
using qvn_test::ModalCloser;

namespace {

// The uuid, name and tree path come back in the expected text form "sales/orders (u-1)", and the
// WORKER_FILE type is the one named in the factory's refusal, so a change to any of them breaks
// those checks.
DefinedConnectionPtr make_conn(bool editable = false) {
    quorvancore::DefinedConnectionInit init;
    init.uuid = QStringLiteral("u-1");
    init.name = QStringLiteral("orders");
    init.tree_path = QStringLiteral("sales");
    init.editable = editable;
    init.conn_type = quorvancore::QVNConn::WORKER_FILE;
    return std::make_shared<quorvancore::DefinedConnection>(init);
}

// Each call makes a new task, so no two managers in these tests share one. PlainKind hands it to
// the base and reads it back as explore2_task when it builds its panel.
Explore2TaskPtr make_task() {
    return std::make_shared<const Explore2Task>(Explore2Mode::LOAD);
}

// Counts the releases instead of reaching a worker.
class CountingClient : public ScoutWebsClientMgr {
public:
    using ScoutWebsClientMgr::ScoutWebsClientMgr;
    // Neither override calls the base, so nothing real is released; the two counters only record
    // which of the two routes a teardown took.
    void delete_() override { ++blocking; }
    void delete_async() override { ++non_blocking; }
    int blocking = 0;
    int non_blocking = 0;
};

// The smallest source: a bare panel and a count of un-registrations.
class PlainKind : public ScoutConnMgr {
public:
    // An empty node stands for a connection without a worker; that is the default, and most tests
    // here rely on it.
    PlainKind(DefinedConnectionPtr conn, QWidget* holder, CloudNodePtr node = {})
        : ScoutConnMgr(std::move(conn), make_task(), holder, std::move(node)) {}
    // A virtual call made inside the ScoutConnMgr constructor would not reach this override. The
    // panel therefore has to be built once the object is complete, which is why the tests build
    // managers through ScoutConnMgr::make and not with a plain constructor call.
    ScoutConnBaseWidget* create_conn_widget() override {
        return ScoutConnBaseWidget::create<quorvan::scout::ScoutPlainConnWidget>(
            conn_holder_widget.data(), explore2_task, QStringLiteral("plain"));
    }
    void on_display() override {}
    void refresh() override {}
    // The count goes up before the throw, so a refused un-registration is counted as well. The
    // exception leaves through whichever teardown method called this one.
    void _un_register_events() override {
        ++unregistered;
        if (fail_unregister)
            throw quorvancore::SystemError(QStringLiteral("still connected"));
    }
    int unregistered = 0;
    bool fail_unregister = false;
};

// Forgets to build its panel.
class NoPanelKind : public ScoutConnMgr {
public:
    // create_conn_widget is the one override left out compared with PlainKind, so the base version
    // runs and its NotImplementedError comes out of make.
    NoPanelKind(DefinedConnectionPtr conn, QWidget* holder)
        : ScoutConnMgr(std::move(conn), make_task(), holder) {}
    void on_display() override {}
    void refresh() override {}
    void _un_register_events() override {}
};

} // namespace

// One window, one status bar and one real worker serve all the tests, since starting a worker per
// test would be slow. Each test builds its own manager on the shared holder_, and the manager
// removes its panel when it goes, so nothing piles up in the window between tests.
class TestScoutConnBase : public QObject {
    Q_OBJECT

    QMainWindow win_;
    // bar_ and holder_ are children of win_, which deletes them; these are plain pointers for the
    // tests to use and must not be deleted here.
    quorvan::QVNStatusBar* bar_ = nullptr;
    QWidget* holder_ = nullptr;
    qvn_test::WorkerRun worker_;
    // Stays empty until the worker has started, and cleanupTestCase uses that to tell whether
    // there is a channel to close.
    CloudNodePtr node_;

    // messageChanged also fires with an empty text when the bar is cleared. Those are dropped: the
    // emissions "", "Run script finished", "" give the single line "Run script finished".
    QStringList status_lines(const QSignalSpy& spy) const {
        QStringList lines;
        for (const QList<QVariant>& args : spy) {
            if (!args.at(0).toString().isEmpty())
                lines << args.at(0).toString();
        }
        return lines;
    }

    // Puts the script in the worker's home directory. The run test names the same file through
    // NODE_HOME_PATH, so both paths have to lead to one place.
    void write_script(const QString& name, const QByteArray& text) {
        QFile f(worker_.home() + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

private slots:
    // The order matters: the window has its status bar before the notifier is given the window,
    // and the worker is started before a node is made for it. A failed start returns at the check,
    // leaving node_ empty and no scripts written.
    void initTestCase() {
        bar_ = new quorvan::QVNStatusBar(&win_);
        win_.setStatusBar(bar_);
        holder_ = new QWidget(&win_);
        win_.setCentralWidget(holder_);
        win_.show();
        quorvan::notifier_glbl().set_main_win(&win_);
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        node_ = worker_.make_node(QStringLiteral("alice"));
        // The three scripts separate the two signs of trouble: clean.sh has neither, noisy.sh
        // writes to the error output but exits with 0, and broken.sh writes no error output but
        // exits with 3.
        write_script(QStringLiteral("clean.sh"), "echo all good\n");
        write_script(QStringLiteral("noisy.sh"), "echo done\necho 'disk almost full' >&2\n");
        write_script(QStringLiteral("broken.sh"), "echo half way\nexit 3\n");
    }

    void cleanupTestCase() {
        // The service's own channel stays pooled; close it while Qt is still up. No node when
        // the worker never started.
        if (node_)
            quorvancore::api_manager_glbl().webs_client_manager().flush(node_->uuid());
        // Comes after the flush, so the pooled channel is closed while the worker at its other end
        // is still running.
        QVERIFY(worker_.stop());
    }

    void a_manager_is_built_with_its_panel_hidden() {
        QFETCH(bool, editable);
        QFETCH(bool, with_worker);
        auto mgr = ScoutConnMgr::make<PlainKind>(make_conn(editable), holder_,
                                                 with_worker ? node_ : nullptr);
        QVERIFY(mgr->conn_widget);
        QCOMPARE(mgr->conn_widget->parentWidget(), holder_);
        QVERIFY(!mgr->conn_widget->isVisible());
        // isVisible is also false for a shown child of a hidden parent, so it proves little alone.
        // isHidden speaks of the panel itself: nobody has shown it yet.
        QVERIFY(mgr->conn_widget->isHidden());
        QVERIFY(mgr->events);
        QCOMPARE(mgr->scout_tree_type, ScoutTree::UNKNOWN);
        QCOMPARE(mgr->uuid, QStringLiteral("u-1"));
        // The client manager exists exactly when a node was given; code that uses it must allow
        // for null.
        QCOMPARE(bool(mgr->webs_client_mgr), with_worker);
        QCOMPARE(mgr->is_editable(), editable);
        QVERIFY(!mgr->can_install_driver());
        QVERIFY(!mgr->can_open_in_browser());
        QVERIFY(!mgr->explore2_result);
        QCOMPARE(mgr->to_text(), QStringLiteral("sales/orders (u-1)"));
    }
    void a_manager_is_built_with_its_panel_hidden_data() {
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("with_worker");
        QTest::newRow("read-only, no worker") << false << false;
        QTest::newRow("editable, with worker") << true << true;
    }

    void a_kind_without_a_panel_fails_while_it_is_built() {
        QVERIFY_THROWS_EXCEPTION(quorvancore::NotImplementedError,
                                 ScoutConnMgr::make<NoPanelKind>(make_conn(), holder_));
    }

    // Catches by hand and does not use the throw macro, because the text is compared too: it must
    // name the refused type.
    void the_factory_refuses_a_kind_it_has_no_manager_for() {
        try {
            ScoutConnMgrFactory::create(make_conn(), holder_, make_task(), {});
            QFAIL("no error");
        } catch (const quorvancore::SystemError& e) {
            QCOMPARE(e.text, QStringLiteral("ScoutConnMgr for type: WORKER_FILE is not supported"));
        }
    }

    void the_panel_is_deleted_with_its_manager() {
        auto mgr = ScoutConnMgr::make<PlainKind>(make_conn(), holder_);
        // The panel's parent is holder_, which outlives this test, so the guarded pointer can turn
        // null only because the manager deleted the panel.
        const QPointer<ScoutConnBaseWidget> panel = mgr->conn_widget;
        mgr->conn_widget->show();
        mgr->hide();
        QVERIFY(panel->isHidden());
        mgr.reset();
        // Checked straight after the reset, with no turn of the event loop between, so a deferred
        // deletion would not pass.
        QVERIFY(!panel);
    }

    // The manager is built without a node and the counting client is put in afterwards, so no real
    // channel is opened or closed. delete_ must end in the client's blocking release and
    // delete_async in the other one, with a single un-registration either way.
    void teardown_releases_the_worker_client_the_right_way() {
        QFETCH(bool, with_worker);
        QFETCH(bool, async);
        QFETCH(int, blocking);
        QFETCH(int, non_blocking);
        auto mgr = ScoutConnMgr::make<PlainKind>(make_conn(), holder_);
        std::shared_ptr<CountingClient> client;
        if (with_worker) {
            client = std::make_shared<CountingClient>(node_);
            mgr->webs_client_mgr = client;
        }
        QSignalSpy ok(mgr->events.get(), &quorvan::scout::ScoutConnMgrEvents::_on_connection_ok);
        QSignalSpy cancel(mgr->events.get(),
                          &quorvan::scout::ScoutConnMgrEvents::_on_connection_cancel);
        if (async)
            mgr->delete_async();
        else
            mgr->delete_();
        QCOMPARE(mgr->unregistered, 1);
        if (client) {
            QCOMPARE(client->blocking, blocking);
            QCOMPARE(client->non_blocking, non_blocking);
            QVERIFY(mgr->webs_client_mgr == client); // kept for a worker switch to replace
        }
        QVERIFY(mgr->conn_widget);
        // Counts cannot be negative, so a sum of 0 means neither signal was sent: teardown is not
        // a cancel.
        QCOMPARE(ok.count() + cancel.count(), 0);
    }
    void teardown_releases_the_worker_client_the_right_way_data() {
        QTest::addColumn<bool>("with_worker");
        QTest::addColumn<bool>("async");
        QTest::addColumn<int>("blocking");
        QTest::addColumn<int>("non_blocking");
        QTest::newRow("no worker") << false << false << 0 << 0;
        QTest::newRow("removal") << true << false << 1 << 0;
        QTest::newRow("worker switch") << true << true << 0 << 1;
    }

    // Un-registration comes before the release in both teardown methods. When it throws, the
    // client must be left alone, so both counters stay at 0 after two attempts.
    void a_failing_unregistration_keeps_the_worker_client() {
        auto mgr = ScoutConnMgr::make<PlainKind>(make_conn(), holder_);
        auto client = std::make_shared<CountingClient>(node_);
        mgr->webs_client_mgr = client;
        mgr->fail_unregister = true;
        QVERIFY_THROWS_EXCEPTION(quorvancore::SystemError, mgr->delete_());
        QVERIFY_THROWS_EXCEPTION(quorvancore::SystemError, mgr->delete_async());
        QCOMPARE(client->blocking + client->non_blocking, 0);
    }

    // The emitting methods take extra arguments, here 42 and a text, but the signal passes on only
    // the manager. The spy shows this as one emission with one argument.
    void signals_carry_the_manager_alone() {
        auto mgr = ScoutConnMgr::make<PlainKind>(make_conn(), holder_);
        QList<ScoutConnMgr*> oks;
        QList<ScoutConnMgr*> cancels;
        // Declared after the two lists that the lambdas fill by reference, so it is destroyed
        // before them.
        QObject context;
        mgr->events->connect_connection_ok(&context, [&](ScoutConnMgr* m) { oks << m; });
        mgr->events->connect_connection_cancel(&context, [&](ScoutConnMgr* m) { cancels << m; });
        QSignalSpy spy(mgr->events.get(), &quorvan::scout::ScoutConnMgrEvents::_on_connection_ok);
        mgr->events->on_connection_ok(mgr.get(), 42, QStringLiteral("ignored"));
        mgr->events->on_connection_cancel(mgr.get(), QStringLiteral("ignored"));
        QCOMPARE(oks, QList<ScoutConnMgr*>{mgr.get()});
        QCOMPARE(cancels, QList<ScoutConnMgr*>{mgr.get()});
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).size(), 1);
    }

    void a_finished_script_run_is_reported() {
        QFETCH(QString, script);
        QFETCH(bool, with_worker);
        QFETCH(QString, title);
        QFETCH(QString, details);
        QFETCH(QString, status);
        QFETCH(bool, as_root);
        auto mgr =
            ScoutConnMgr::make<PlainKind>(make_conn(), holder_, with_worker ? node_ : nullptr);
        // The bar tells no change when a row's line equals the one before it.
        bar_->clearMessage();
        QSignalSpy status_spy(bar_, &QStatusBar::messageChanged);
        ModalCloser closer;
        mgr->_start_run_script_thread(
            quorvancore::CoreDef::NODE_HOME_PATH + QLatin1Char('/') + script, as_root);
        QTRY_VERIFY_WITH_TIMEOUT(closer.seen.size() == 2, 120000);
        // A quick job can end while the start box is still open, so the order is free.
        const int start_box =
            closer.seen.at(0).text == QStringLiteral("Starting running script") ? 0 : 1;
        // start_box is 1 also when neither box has the start text, and then this comparison fails.
        // Since the index is 0 or 1, 1 - start_box is the other box, the report.
        QCOMPARE(closer.seen.at(start_box).text, QStringLiteral("Starting running script"));
        const qvn_test::SeenBox& report = closer.seen.at(1 - start_box);
        QCOMPARE(report.title, title);
        QCOMPARE(report.detailed_text, details);
        const QStringList lines = status_lines(status_spy);
        if (status.isEmpty()) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        } else {
            QVERIFY2(!lines.isEmpty(), qPrintable(status));
            // Only the last line counts; progress lines before it are allowed.
            QCOMPARE(lines.last(), status);
        }
        // The engine process served that one request.
        if (with_worker)
            QVERIFY(quorvancore::api_manager_glbl()
                        .webs_client_manager()
                        .process_ids(node_->uuid())
                        .isEmpty());
    }
    // The details always have the form "std err: ", the error output, two newlines, "std out: ",
    // the output. An empty status means that the bar must show no line at all during the run.
    void a_finished_script_run_is_reported_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("with_worker");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("as_root");
        QTest::newRow("clean run") << "clean.sh" << true << "Script completed"
                                   << "std err: \n\nstd out: all good\n"
                                   << QString() << false;
        // Only what the user chose goes to the worker; its refusal comes as the error output.
        QTest::newRow("root refused") << "clean.sh" << true << "Script completed with errors"
                                      << "std err: Running scripts as root is not allowed on "
                                         "this Worker\n\nstd out: "
                                      << "Error occurred while running script" << true;
        // The script's own newline after "disk almost full" and the two of the form make three in
        // a row. Error output alone is enough for the error title, yet the status still says
        // finished, because the exit code was 0.
        QTest::newRow("error output") << "noisy.sh" << true << "Script completed with errors"
                                      << "std err: disk almost full\n\n\nstd out: done\n"
                                      << "Run script finished" << false;
        // The reverse case: the error output is empty, and exit code 3 alone brings both the error
        // title and the error status.
        QTest::newRow("failing script") << "broken.sh" << true << "Script completed with errors"
                                        << "std err: \n\nstd out: half way\n"
                                        << "Error occurred while running script" << false;
        // Without a node no script runs, so both outputs read None, which differs from the empty
        // text of a run that printed nothing.
        QTest::newRow("no worker") << "clean.sh" << false << "Script completed with errors"
                                   << "std err: None\n\nstd out: None"
                                   << "Error occurred while running script" << false;
    }
};

QTEST_MAIN(TestScoutConnBase)
#include "test_scout_conn_base.moc"
