// SPDX-License-Identifier: GPL-3.0-or-later
// Test Connection through a worker launched by a real region on loopback, against PostgreSQL
// (also as Redshift and CockroachDB, which speak its protocol), MariaDB (through the MySQL
// kind), SQLite in the worker's home and an S3 server of the test's own: right settings pass,
// wrong ones fail with the driver's reason, kinds with no server here reach a closed port with
// their real driver, a kind without a driver names it in one sentence, and no password or
// secret key reaches any box or log line.
#include "scout/scout_conn_dialogs.h"
#include "scout/ui_form_scout_s3_conn_dialog.h"
#include "support/closed_port.h"
#include "support/db_fixture.h"
#include "support/dialogs_probe.h"
#include "support/log_capture.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"
#include "support/s3_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"

#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTest>

using namespace quorvan::scout;
using quorvancore::QVNConn;
using qvn_test::DbServerFixture;
using qvn_test::DbServerKind;

namespace {

// The forms are private: the test reaches them through the dialog probes.
[[maybe_unused]] Ui::Form_scout_s3_conn_dialog_base* form(quorvan::scout::ScoutS3ConnDialog& d) {
    // Both overloads share the name form, so a test writes form(dialog)->widget for either dialog
    // and the argument's type picks the probe.
    return quorvan::scout::ScoutS3ConnDialogProbe::ui(d);
}
[[maybe_unused]] Ui::Form_scout_relational_conn_dialog_base*
form(quorvan::scout::ScoutRelationalConnDialog& d) {
    return quorvan::scout::ScoutRelationalConnDialogProbe::ui(d);
}

// Ninety seconds, in milliseconds. In tested() this is the budget for the box and the button's
// return together, not for each of them.
constexpr int WAIT_MSEC = 90000;
// Typed as the wrong password and as the wrong S3 secret. It is long and unusual so that a search
// for it in a box or in the log cannot match ordinary text by chance.
const QString WRONG = QStringLiteral("wrong-MARK-5d1e-never-shown");

quint16 closed_port() {
    return qvn_test::closed_loopback_port();
}

} // namespace

// Runs against one region and one worker that initTestCase sets up and all rows share. A row that
// changes shared state, such as the region's worker list, has to put it back before it can return
// early, or later rows would meet the change.
class TestScoutConnDialogsWorker : public QObject {
    Q_OBJECT

    QMainWindow win_;
    qvn_test::RegionFixture region_fixture_;
    QList<quorvancore::K8sConfigPtr> configs_;
    CloudRegionPtr region_;
    // Launched once in initTestCase. It stays null when setup stops before the launch, which is
    // why cleanupTestCase tests it.
    CloudNodePtr worker_;
    // The worker's home as a path on this machine. The worker sees the same folder as
    // /home/ubuntu, so home_ + "/data/shop.db" here is /home/ubuntu/data/shop.db in the rows.
    QString home_;
    DbServerFixture pg_{DbServerKind::PostgreSQL};
    DbServerFixture maria_{DbServerKind::MariaDB};
    // Signatures checked, so a wrong secret fails as it would at a real service.
    qvn_test::S3Fixture s3_{QStringLiteral("sales"), false};
    // Set once start() has returned an empty reason, so the object storage test does not start the
    // server a second time.
    bool s3_started_ = false;

    // Presses Test Connection and waits for the result box; its "text | details".
    static QString tested(ScoutConnDialogBase& dialog, QPushButton* button) {
        // The closer has to exist before the click, so that a box opening at once is already being
        // watched for.
        qvn_test::ModalCloser closer;
        QTest::mouseClick(button, Qt::LeftButton);
        QDeadlineTimer deadline(WAIT_MSEC);
        // QTest::qWait keeps the event loop running, which the dialog needs to receive its result.
        // If no box comes in time the returned text is empty, and that fails every kind of row: it
        // is not the success sentence, and it holds no expected reason.
        while (closer.texts.isEmpty() && !deadline.hasExpired())
            QTest::qWait(50);
        // The button comes back once the box is closed.
        while (!button->isEnabled() && !deadline.hasExpired())
            QTest::qWait(20);
        Q_UNUSED(dialog)
        // A success box has no details; "text | details" of each box met.
        QString shown = closer.texts.join(QStringLiteral(" || "));
        // Example: "Test Connection successful | " ends with the three-character separator and
        // becomes "Test Connection successful", which the callers compare exactly.
        if (shown.endsWith(QLatin1String(" | ")))
            shown.chop(3);
        return shown;
    }

    // Maps a connection kind to the local server that plays it. Null means there is no server here
    // for the kind, and the test then fills the fields with a closed port, an account or a file
    // path instead.
    DbServerFixture* server_for(const QString& kind) {
        if (kind == QLatin1String("POSTGRESQL") || kind == QLatin1String("REDSHIFT") ||
            kind == QLatin1String("COCKROACHDB"))
            return &pg_;
        if (kind == QLatin1String("MYSQL"))
            return &maria_;
        return nullptr;
    }

private slots:
    void initTestCase() {
        // The worker reaches only the loopback ports named for it, so the servers it is to
        // reach run before it does.
        QList<int> ports;
        // A server whose program is missing is passed over and adds no port. The port is read
        // after start() has succeeded.
        for (DbServerFixture* db : {&pg_, &maria_}) {
            if (!DbServerFixture::missing_program(db->kind()).isEmpty())
                continue; // its cases skip
            QVERIFY2(db->start(), qPrintable(db->error()));
            ports << db->port();
        }
        if (!qvn_test::S3Fixture::program().isEmpty()) {
            // start() answers with the reason it failed, so an empty string means success.
            const QString why = s3_.start();
            QVERIFY2(why.isEmpty(), qPrintable(why));
            s3_started_ = true;
            ports << s3_.port();
        }
        region_fixture_.allow_worker_ports(ports);
        region_ = qvn_test::desktop_region_of(&win_, region_fixture_, configs_);
        QVERIFY(region_);
        QString why;
        // A null worker means the launch failed, and the reason is then in why.
        worker_ = qvn_test::launch_small_worker(region_, &why);
        QVERIFY2(worker_, qPrintable(why));
        // With an instance id of w-7 this gives <data_dir>/workers/w-7/home.
        home_ = region_fixture_.data_dir() + "/workers/" + worker_->instance_id() + "/home";
        // SQLite creates a missing database file but not a missing folder, so the data folder has
        // to be there before the script runs.
        QDir().mkpath(home_ + "/data");
        QProcess py;
        // Creating a table makes this a real database file instead of an empty one. The path goes
        // in as sys.argv[1], so it needs no quoting inside the script text.
        py.start("/usr/bin/python3", {"-c",
                                      "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                      "c.execute('create table t(a integer)'); c.commit()",
                                      home_ + "/data/shop.db"});
        // waitForFinished is also false when Python could not be started. A script that ran but
        // raised an error shows in the exit code, which is checked next.
        QVERIFY(py.waitForFinished(30000));
        QCOMPARE(py.exitCode(), 0);
    }

    void cleanupTestCase() {
        s3_.stop();
        // The pooled clients of this worker are dropped while the region is still up. The region
        // fixture stops last, after the desktop has forgotten the region and the databases have
        // stopped.
        if (worker_)
            quorvancore::cloud_manager_glbl().flush_webs_client_pool(worker_->uuid().toString());
        qvn_test::forget_desktop_region();
        pg_.stop();
        maria_.stop();
        region_fixture_.stop();
    }

    void test_connection_reports_what_the_worker_found_data() {
        QTest::addColumn<QString>("kind");
        // Two more values are in use: busy-first puts a worker that is not ready at the head of
        // the region's list, and short-password types the single letter p.
        QTest::addColumn<QString>("change"); // password | port | path=<file> | ""
        QTest::addColumn<bool>("passes");
        // A part of the text the box must hold when the test fails. It is empty in passing rows,
        // where the whole text is compared with the success sentence.
        QTest::addColumn<QString>("says");
        QTest::newRow("postgres, right settings") << "POSTGRESQL"
                                                  << "" << true << "";
        // Only the first listed worker is asked, even with a ready one behind it.
        QTest::newRow("postgres, a worker not ready listed first")
            << "POSTGRESQL"
            << "busy-first" << false
            << "To test a connection\nYou need to have a running Worker on region: ";
        QTest::newRow("postgres, wrong password")
            << "POSTGRESQL"
            << "password" << false << "password authentication failed";
        // A one-letter password is masked where it stands, and no word of the driver's
        // failure that holds its letter changes.
        QTest::newRow("postgres, one-letter password")
            << "POSTGRESQL"
            << "short-password" << false
            << "OperationalError: (psycopg2.OperationalError) connection to server at";
        // Host, database, user and password stay right and the port alone is replaced, so the
        // refusal can only come from the port.
        QTest::newRow("postgres, closed port") << "POSTGRESQL"
                                               << "port" << false << "Connection refused";
        QTest::newRow("mariadb, right settings") << "MYSQL"
                                                 << "" << true << "";
        QTest::newRow("mariadb, wrong password") << "MYSQL"
                                                 << "password" << false << "Access denied";
        QTest::newRow("mariadb, closed port") << "MYSQL"
                                              << "port" << false << "Can't connect";
        QTest::newRow("redshift on postgres, right settings") << "REDSHIFT"
                                                              << "" << true << "";
        QTest::newRow("redshift on postgres, wrong password")
            << "REDSHIFT"
            << "password" << false << "password authentication failed";
        QTest::newRow("cockroachdb on postgres, right settings") << "COCKROACHDB"
                                                                 << "" << true << "";
        QTest::newRow("cockroachdb on postgres, closed port")
            << "COCKROACHDB"
            << "port" << false << "Connection refused";
        // No server of these kinds is packaged: the driver itself meets a closed port.
        QTest::newRow("oracle, closed port") << "ORACLE"
                                             << "port" << false << "DPY-6005";
        QTest::newRow("sql server, closed port")
            << "MSSQL"
            << "port" << false << "[FreeTDS][SQL Server]Unable to connect";
        // Debian packages the search client, not the dialect every read needs.
        QTest::newRow("elasticsearch, no dialect")
            << "ELASTICSEARCH"
            << "port" << false
            << "Reading Elasticsearch needs the SQLAlchemy dialect es.elastic, which is not "
               "installed on this Worker.";
        // Snowflake is reached by account name and gets no host or port, so there is no port to
        // change.
        QTest::newRow("snowflake, no driver")
            << "SNOWFLAKE"
            << "" << false
            << "Connecting to Snowflake needs the Python driver snowflake.connector, which is "
               "not installed on this Worker.";
        QTest::newRow("trino, no driver")
            << "TRINO"
            << "port" << false
            << "Connecting to Trino needs the Python driver trino, which is not installed on "
               "this Worker.";
        // The file that initTestCase wrote through home_, named here by the path the worker knows.
        QTest::newRow("sqlite in the home") << "SQLITE"
                                            << "path=/home/ubuntu/data/shop.db" << true << "";
        QTest::newRow("sqlite file missing")
            << "SQLITE"
            << "path=/home/ubuntu/data/none.db" << false << "Database file not found";
        // The expected text is about where the path lies, not about a missing file, so it differs
        // from the row above. The message repeats the path as typed.
        QTest::newRow("sqlite outside the home")
            << "SQLITE"
            << "path=/etc/hostname" << false
            << "Path is outside the Worker's home folder: /etc/hostname";
    }
    void test_connection_reports_what_the_worker_found() {
        QFETCH(QString, kind);
        QFETCH(QString, change);
        QFETCH(bool, passes);
        QFETCH(QString, says);
        DbServerFixture* server = server_for(kind);
        // A server that is not running here is one that initTestCase passed over because its
        // program was missing.
        if (server && !server->running())
            QVN_START_DB_SERVER(*server);
        // Capturing starts before the dialog is built, so lines logged while fields are filled and
        // while the test runs are searched too.
        qvn_test::LogCapture log;
        ScoutRelationalConnDialog dialog(nullptr, QVNConn::from_value(kind),
                                         {.initial_region = region_});
        QCOMPARE(dialog.get_selected_region()->hash_key(), region_->hash_key());
        // Clears the field before typing, since a default left in place would be joined to the new
        // text. The keys are sent one by one as a user would type them, and a field name the
        // dialog does not have fails with that name.
        const auto set = [&dialog](const QString& field, const QString& text) {
            QLineEdit* edit = dialog.field_edits.value(field);
            QVERIFY2(edit, qPrintable(field));
            edit->clear();
            QTest::keyClicks(edit, text);
        };
        // Starts as the marker so that the search for secrets at the end also holds for kinds
        // without a server, where the marker is what gets typed.
        QString password = WRONG;
        if (server) {
            password = server->password();
            set("host", server->host());
            set("port", QString::number(change == "port" ? closed_port() : server->port()));
            set("database", server->database());
            set("username", server->user());
            // Replaces the variable as well as the typed text. In the "password" case the variable
            // keeps the server's real password while the marker is typed, so the final loop looks
            // for both.
            if (change == "short-password")
                password = QStringLiteral("p");
            set("password", change == "password" ? WRONG : password);
        } else if (kind == "SNOWFLAKE") {
            set("account", "xy12345");
            set("username", "ann");
            set("password", WRONG);
            set("database", "shop");
        } else if (kind == "SQLITE") {
            set("file_path", change.section('=', 1));
        } else {
            set("host", "127.0.0.1");
            set("port", QString::number(closed_port()));
            set("database", "shop");
            set("username", "ann");
            set("password", WRONG);
        }
        // The registry's list as the worker manager holds it, with a worker that is not ready
        // ahead of the launched one.
        const QList<CloudNodePtr> listed = quorvancore::cloud_manager_glbl().get_node_list(region_);
        // The extra node is in state RUNNING but has ready set to false, so the row turns on
        // readiness and not on the state. The launched worker follows it in the list.
        if (change == "busy-first")
            quorvancore::cloud_manager_glbl().set_node_list(
                region_, QList<CloudNodePtr>{std::make_shared<quorvancore::K8sCloudNode>(
                             quorvancore::CloudNodeDesc{.instance_id = "w-busy",
                                                        .name = "w-busy",
                                                        .region = region_,
                                                        .state = quorvancore::NodeState::RUNNING,
                                                        .ready = false})} +
                             listed);
        const QString shown = tested(dialog, dialog.test_connection_button);
        // Restored before the first check, because a failing check returns from the function and
        // would leave w-busy in the list for later rows.
        quorvancore::cloud_manager_glbl().set_node_list(region_, listed);
        if (passes) {
            QCOMPARE(shown, QStringLiteral("Test Connection successful"));
        } else {
            QVERIFY2(shown.contains(says), qPrintable(shown));
            QVERIFY2(!shown.contains("successful"), qPrintable(shown));
        }
        QVERIFY(dialog.test_connection_button->isEnabled());
        // If every p were masked, the https of the driver's link would read htt********s and
        // psycopg2 would lose its first letter. Finding both whole, and no mask at all, shows that
        // the text was left alone.
        if (change == "short-password") {
            QVERIFY2(!shown.contains("********"), qPrintable(shown));
            QVERIFY2(shown.contains("https://sqlalche.me/"), qPrintable(shown));
            QVERIFY2(!log.text().contains("********"), qPrintable(log.text()));
            QVERIFY2(log.text().contains("psycopg2.OperationalError"), qPrintable(log.text()));
            // The search below cannot be used for this row: a one-letter password is found inside
            // ordinary words such as psycopg2.
            return;
        }
        // Both strings are looked for whichever was typed, so a right password that leaks in a
        // passing row is caught as well.
        for (const QString& secret : {password, WRONG}) {
            QVERIFY2(!shown.contains(secret), qPrintable(shown));
            QVERIFY(!log.text().contains(secret));
        }
    }

    // A process the worker will not end fails the test, whatever the worker answered; the
    // process is still ended first.
    void failed_ending_fails_the_test_data() {
        QTest::addColumn<QString>("file_path");
        QTest::addColumn<QString>("worker_says");
        // The database made in initTestCase, so the worker has nothing to complain of and the
        // refusal to end the process is the one failure.
        QTest::newRow("test passed") << "/home/ubuntu/data/shop.db"
                                     << "";
        QTest::newRow("test failed") << "/home/ubuntu/data/none.db"
                                     << "Database file not found";
    }
    void failed_ending_fails_the_test() {
        QFETCH(QString, file_path);
        QFETCH(QString, worker_says);
        ScoutRelationalConnDialog dialog(nullptr, QVNConn::SQLITE, {.initial_region = region_});
        dialog.field_edits.value("file_path")->setText(file_path);
        const ConnConfPtr conf = dialog.get_conn_conf();
        QVERIFY(conf);
        const QString refusal = QStringLiteral("The Worker would not end process ");
        // Stays empty until a process has really been ended, which lets the test tell a true
        // ending from a refusal alone.
        std::optional<int> ended;
        // The job is built by hand instead of through the button, so that its process-ending step
        // can be replaced before it starts.
        auto job = std::make_unique<TestConnectionThread>(&dialog, conf, worker_);
        TestConnectionThreadProbe::set_end_process(
            *job, [&ended, refusal](const CloudNodePtr& node, int process_id) {
                // The real call comes first, so no process is left on the worker. The exception
                // that follows then plays a worker that refused.
                const quorvancore::OPResult killed =
                    quorvancore::api_manager_glbl().kill_process(node, process_id);
                if (killed.success())
                    ended = process_id;
                throw quorvancore::SystemError(refusal + QString::number(process_id));
            });
        qvn_test::ModalCloser closer;
        bool finished = false;
        // The lambda passes the job to the dialog's own handler, and finished is set after that
        // handler returns, so the box has been raised by then. The job has been moved away and
        // must not be used after this call.
        dialog.thread_manager->start(std::move(job), [&](TestConnectionThread& done) {
            dialog._test_connection_thread_finished(done);
            finished = true;
        });
        // Keeps handling events while it waits, which the handler above needs in order to run.
        // ended is read after this point, when the job is over.
        QTRY_VERIFY_WITH_TIMEOUT(finished, WAIT_MSEC);
        QVERIFY(ended);
        const QString shown = closer.texts.join(QStringLiteral(" || "));
        // For process 4242 the box must hold "The Worker would not end process 4242".
        QVERIFY2(shown.contains(refusal + QString::number(*ended)), qPrintable(shown));
        QVERIFY2(!shown.contains("successful"), qPrintable(shown));
        // The refusal takes the place of the worker's own reason. The first half is needed because
        // any text contains an empty string, so the row without a reason would otherwise fail.
        QVERIFY2(worker_says.isEmpty() || !shown.contains(worker_says), qPrintable(shown));
    }

    void test_connection_of_object_storage_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<bool>("passes");
        QTest::newRow("right keys") << "S3RVER"
                                    << "S3RVER"
                                    << "sales" << true;
        // The test server checks the key id but not a signature of the current kind, so a
        // wrong pair is given as an unknown key with a wrong secret.
        QTest::newRow("wrong keys") << "AKIAUNKNOWN" << WRONG << "sales" << false;
        // The fixture was given the bucket sales, so the keys are right here and the bucket name
        // alone is wrong.
        QTest::newRow("missing bucket") << "S3RVER"
                                        << "S3RVER"
                                        << "no-such-bucket" << false;
    }
    void test_connection_of_object_storage() {
        QFETCH(QString, key);
        QFETCH(QString, secret);
        QFETCH(QString, bucket);
        QFETCH(bool, passes);
        if (!s3_started_) {
            if (qvn_test::S3Fixture::program().isEmpty())
                QSKIP("s3rver is not installed (set QVN_S3RVER)");
            const QString why = s3_.start();
            QVERIFY2(why.isEmpty(), qPrintable(why));
            s3_started_ = true;
        }
        qvn_test::LogCapture log;
        ScoutS3ConnDialog dialog(nullptr, {.initial_region = region_});
        QTest::keyClicks(form(dialog)->aws_access_key_edit, key);
        QTest::keyClicks(form(dialog)->aws_secret_key_edit, secret);
        form(dialog)->bucket_combo->setCurrentText(bucket);
        form(dialog)->endpoint_url_line_edit->setText(s3_.endpoint_url());
        const QString shown = tested(dialog, form(dialog)->test_connection_button);
        // Both sides are booleans, so this catches a success that should have failed as well as
        // the reverse. An empty text after a timeout would agree with a failing row, and the next
        // check rejects it by asking for a reason.
        QCOMPARE(shown == QLatin1String("Test Connection successful"), passes);
        QVERIFY2(passes || shown.contains("Could not connect"), qPrintable(shown));
        QVERIFY(!shown.contains(WRONG));
        QVERIFY(!log.text().contains(WRONG));
    }
};

// The moc include below is needed because the class with Q_OBJECT is defined in this source file
// and not in a header.
QVN_TEST_MAIN(TestScoutConnDialogsWorker)
#include "test_scout_conn_dialogs_worker.moc"
