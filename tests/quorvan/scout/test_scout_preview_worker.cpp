// SPDX-License-Identifier: GPL-3.0-or-later
// Previews through a real worker on loopback: files and queries shown as a table or a coloured
// text with the worker's figures, failures in the pane, the status bar and the driver box, no
// secret in the pane or the log, only the latest of two previews shown, and the defaults a
// preview fills into its settings.
#include "foundation/job_manager.h"
#include "quorvan/scout/preview_test_util.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_preview.h"
#include "scout/ui_form_scout_preview_widget.h"
#include "support/closed_port.h"
#include "support/job_runner.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/scout_form_probe.h"
#include "worker/worker_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "sdk/cloud/api_code.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_def.h"
#include "sdk/sources/conn_conf.h"
#include "widgets/common_widgets_highlighters.h"
#include "widgets/common_widgets_statusbar.h"
#include "worksheet/grid_model.h"

#include <QDir>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTcpServer>
#include <QTest>

using namespace quorvan::scout;
using namespace quorvancore;
using namespace preview_test;

namespace {

const QString MARK = QStringLiteral("pw-MARK-7f3e-never-shown");

bool write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray numbers_csv(int rows) {
    QByteArray csv = "n,half\n";
    for (int i = 0; i < rows; ++i)
        csv += QByteArray::number(i) + ',' + QByteArray::number(i / 2) + '\n';
    return csv;
}

// A port nothing listens on.
quint16 closed_port() {
    return qvn_test::closed_loopback_port();
}

std::shared_ptr<RelationalConnConf> relational(QVNConn kind, const QString& query) {
    auto conf = std::make_shared<RelationalConnConf>(kind);
    conf->sql_query = query;
    return conf;
}

} // namespace

class TestScoutPreviewWorker : public QObject {
    Q_OBJECT

    QMainWindow win_;
    quorvan::QVNStatusBar* bar_ = nullptr;
    qvn_test::WorkerRun worker_;
    CloudNodePtr node_;
    ScoutWebsClientMgrPtr client_;

    QString home_path(const QString& name) const {
        return CoreDef::NODE_HOME_PATH + QLatin1Char('/') + name;
    }

    // Preview jobs outlive their ends as the window's children: once handled, none may still
    // hold the settings (with their secrets), the answer or the worker client.
    bool handled_previews_hold_nothing() const {
        const QList<PreviewThread*> jobs = win_.findChildren<PreviewThread*>();
        if (jobs.isEmpty())
            return false;
        for (const PreviewThread* job : jobs)
            if (job->conn_conf() || job->preview_response() || job->webs_client_mgr())
                return false;
        return true;
    }

private slots:
    void initTestCase() {
        const QString started = preview_test::start_on_desktop(win_, bar_, worker_);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(write_file(worker_.home() + "/data/sales.csv",
                           "city,amount\nOslo,10\nLima,20\nKyiv,30\n"));
        QVERIFY(write_file(worker_.home() + "/data/big.csv", numbers_csv(5000)));
        QVERIFY(write_file(worker_.home() + "/data/report.sql",
                           "select city, sum(amount) from sales group by city;\n"));
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                 "c.execute('create table t(a integer, b text)'); "
                                 "c.executemany('insert into t values(?,?)', "
                                 "[(i, 'x%d' % i) for i in range(25)]); c.commit()"),
                  worker_.home() + QStringLiteral("/data/shop.db")});
        QVERIFY(py.waitForFinished(30000));
        QCOMPARE(py.exitCode(), 0);
        node_ = worker_.make_node(QStringLiteral("ann"));
        client_ = std::make_shared<ScoutWebsClientMgr>(node_);
    }

    void cleanupTestCase() { QVERIFY(preview_test::stop_on_desktop(worker_, node_)); }

    // What the worker gives back and how the pane shows it.
    void previews_data() {
        QTest::addColumn<ConnConfPtr>("conf");
        QTest::addColumn<QString>("shown"); // "table" or the highlighter
        QTest::addColumn<int>("columns");
        QTest::addColumn<std::optional<qint64>>("sample");
        QTest::addColumn<std::optional<qint64>>("total");
        QTest::addColumn<bool>("has_size");

        const std::optional<qint64> none;
        QTest::newRow("csv on the worker")
            << ConnConfPtr(std::make_shared<WorkerFileConnConf>(home_path("data/sales.csv")))
            << "table" << 2 << std::optional<qint64>(3) << std::optional<qint64>(3) << true;
        QTest::newRow("sql file on the worker")
            << ConnConfPtr(std::make_shared<WorkerFileConnConf>(home_path("data/report.sql")))
            << "sql" << 0 << none << none << true;
        auto sqlite =
            relational(QVNConn::SQLITE, QStringLiteral("select a, b from t where a < 20;"));
        sqlite->fields.insert(QStringLiteral("file_path"), home_path("data/shop.db"));
        sqlite->sample_size = 5;
        QTest::newRow("sqlite query")
            << ConnConfPtr(sqlite) << "table" << 2 << std::optional<qint64>(5)
            << std::optional<qint64>(20) << false;
    }
    void previews() {
        QFETCH(ConnConfPtr, conf);
        QFETCH(QString, shown);
        QFETCH(int, columns);
        QFETCH(std::optional<qint64>, sample);
        QFETCH(std::optional<qint64>, total);
        QFETCH(bool, has_size);
        Pane p(client_);
        p.mgr->display_as_loading();
        QVERIFY(p.mgr->start_preview(conf, QStringLiteral("the-key")));
        QTRY_COMPARE_WITH_TIMEOUT(p.ready.size(), 1, WAIT_MSEC);
        const Ready& r = p.ready[0];
        QCOMPARE(r.has_df, shown == QLatin1String("table"));
        QCOMPARE(r.key, std::optional<QString>("the-key"));
        QCOMPARE(r.sample_rows, sample);
        QCOMPARE(r.total_rows, total);
        QCOMPARE(r.total_size.has_value(), has_size);
        QVERIFY(!p.pane->isHidden());
        QVERIFY(p.pane->isEnabled());
        QVERIFY(form_of(*p.pane).loading_label->isHidden());
        if (shown == QLatin1String("table")) {
            QAbstractItemModel* model = form_of(*p.pane).table_view->model();
            QVERIFY(model);
            QCOMPARE(model->rowCount(), int(*sample));
            QCOMPARE(model->columnCount(), columns);
            QVERIFY(
                model->headerData(0, Qt::Horizontal, Qt::DecorationRole).value<QIcon>().isNull());
        } else {
            QVERIFY(!form_of(*p.pane).text_edit->isHidden());
            QVERIFY(form_of(*p.pane).text_edit->toPlainText().startsWith("select city"));
            QVERIFY(dynamic_cast<quorvan::QVNSQLHighlighter*>(p.pane->highlighter.data()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(handled_previews_hold_nothing(), WAIT_MSEC);
    }

    // Failures: the pane shows the worker's text disabled, the status bar says so, the driver
    // box comes only for a kind that needs a driver.
    void failures_data() {
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<bool>("driver_box");
        QTest::newRow("no worker") << "no worker" << false;
        QTest::newRow("missing file") << "missing" << false;
        QTest::newRow("bad query") << "bad query" << false;
        QTest::newRow("snowflake without its driver") << "snowflake" << true;
        QTest::newRow("postgresql on a closed port") << "postgresql" << false;
    }
    void failures() {
        QFETCH(QString, case_name);
        QFETCH(bool, driver_box);
        ScoutWebsClientMgrPtr client = client_;
        ConnConfPtr conf;
        if (case_name == QLatin1String("no worker")) {
            client = std::make_shared<ScoutWebsClientMgr>(nullptr);
            conf = std::make_shared<WorkerFileConnConf>(home_path("data/sales.csv"));
        } else if (case_name == QLatin1String("missing")) {
            conf = std::make_shared<WorkerFileConnConf>(home_path("data/none.csv"));
        } else if (case_name == QLatin1String("bad query")) {
            auto sqlite = relational(QVNConn::SQLITE, QStringLiteral("select nope from missing"));
            sqlite->fields.insert(QStringLiteral("file_path"), home_path("data/shop.db"));
            conf = sqlite;
        } else if (case_name == QLatin1String("snowflake")) {
            auto sf = relational(QVNConn::SNOWFLAKE, QStringLiteral("select 1"));
            sf->fields.insert(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
            sf->fields.insert(QStringLiteral("password"), MARK);
            conf = sf;
        } else {
            auto pg = relational(QVNConn::POSTGRESQL, QStringLiteral("select 1"));
            pg->fields.insert(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
            pg->fields.insert(QStringLiteral("port"), QString::number(closed_port()));
            pg->fields.insert(QStringLiteral("username"), QStringLiteral("ann"));
            pg->fields.insert(QStringLiteral("database"), QStringLiteral("shop"));
            pg->fields.insert(QStringLiteral("password"), MARK);
            conf = pg;
        }
        qvn_test::LogCapture log;
        // The same message again would change nothing on the bar.
        bar_->clearMessage();
        QSignalSpy status(bar_, &QStatusBar::messageChanged);
        qvn_test::ModalCloser closer;
        Pane p(client);
        QVERIFY(p.mgr->start_preview(conf, QStringLiteral("k")));
        QTRY_COMPARE_WITH_TIMEOUT(p.ready.size(), 1, WAIT_MSEC);
        QVERIFY(!p.ready[0].has_df);
        QVERIFY(!p.ready[0].sample_rows && !p.ready[0].total_rows && !p.ready[0].total_size);
        QVERIFY(!p.pane->isHidden());
        QVERIFY(!form_of(*p.pane).text_edit->isHidden());
        const QString pane_text = form_of(*p.pane).text_edit->toPlainText();
        QVERIFY(!pane_text.isEmpty());
        QStringList lines;
        for (const QList<QVariant>& args : status)
            lines << args.at(0).toString();
        QVERIFY2(lines.contains("Could not preview data, please try again later.."),
                 qPrintable(lines.join('\n')));
        bool logged = false;
        for (const auto& rec : log.records())
            logged = logged || (rec.level == QLatin1String("ERROR") &&
                                rec.message.startsWith("Explore preview error: "));
        QVERIFY(logged);
        QVERIFY2(!pane_text.contains(MARK), qPrintable(pane_text));
        QVERIFY(!log.text().contains(MARK));
        QTRY_VERIFY_WITH_TIMEOUT(handled_previews_hold_nothing(), WAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), driver_box ? 1 : 0, 5000);
        if (driver_box) {
            QCOMPARE(closer.seen[0].text,
                     "The Worker you are using does not have the necessary driver installed for " +
                         QVNConnNames::get_name(QVNConn::SNOWFLAKE) +
                         " database.\n\nPlease install the driver by clicking 'Install Driver' at "
                         "the top, or use a cloud option with the required driver already "
                         "installed.");
            QVERIFY(!closer.seen[0].pixmap.isNull());
            QVERIFY(!closer.seen[0].text.contains(MARK));
        } else {
            // The preview's end is handled, box or not.
            QTRY_VERIFY_WITH_TIMEOUT(quorvan::thread_coordinator_glbl().registered_ids().isEmpty(),
                                     5000);
            QCOMPARE(closer.seen.size(), 0);
        }
    }

    // Two previews in a row: the pane and the event end with the second, whichever answer
    // comes first.
    void latest_preview_wins_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("slow then quick") << "data/big.csv"
                                         << "data/sales.csv";
        QTest::newRow("quick then slow") << "data/sales.csv"
                                         << "data/big.csv";
    }
    void latest_preview_wins() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        qvn_test::LogCapture log;
        Pane p(client_);
        auto first_conf = std::make_shared<WorkerFileConnConf>(home_path(first));
        first_conf->sample_size = 4000;
        p.mgr->start_preview(first_conf, first);
        p.mgr->start_preview(std::make_shared<WorkerFileConnConf>(home_path(second)), second);
        QTRY_COMPARE_WITH_TIMEOUT(p.ready.size(), 1, WAIT_MSEC);
        // Both answers are in once the dropped one is logged.
        QTRY_VERIFY_WITH_TIMEOUT(
            log.text().contains("Dropped the preview of an earlier request for key : " + first),
            WAIT_MSEC);
        QApplication::processEvents();
        QCOMPARE(p.ready.size(), 1);
        QCOMPARE(p.ready[0].key, std::optional<QString>(second));
        QCOMPARE(form_of(*p.pane).table_view->model()->rowCount(),
                 second == QLatin1String("data/big.csv") ? 1000 : 3);
    }

    // A job fills in what the settings leave unnamed, in the caller's settings themselves.
    void preview_defaults_data() {
        QTest::addColumn<qint64>("size");    // -1: none named
        QTest::addColumn<QString>("method"); // null: none named
        QTest::addColumn<qint64>("expected_size");
        QTest::addColumn<QString>("expected_method");
        QTest::newRow("neither") << qint64(-1) << QString() << qint64(1000) << "TOP";
        QTest::newRow("both") << qint64(40) << "RANDOM" << qint64(40) << "RANDOM";
        QTest::newRow("zero rows") << qint64(0) << QString() << qint64(0) << "TOP";
        QTest::newRow("size only") << qint64(7) << QString() << qint64(7) << "TOP";
    }
    void preview_defaults() {
        QFETCH(qint64, size);
        QFETCH(QString, method);
        QFETCH(qint64, expected_size);
        QFETCH(QString, expected_method);
        auto conf = std::make_shared<WorkerFileConnConf>(home_path("data/sales.csv"));
        if (size >= 0)
            conf->sample_size = size;
        if (!method.isNull())
            conf->sampling_method = method;
        QObject owner;
        const PreviewThread job(&owner, client_, conf, QStringLiteral("sales"));
        QCOMPARE(conf->sample_size, std::optional<qint64>(expected_size));
        QCOMPARE(conf->sampling_method, std::optional<QString>(expected_method));
        QCOMPARE(job.conn_conf()->sample_size, std::optional<qint64>(expected_size));
        QCOMPARE(job.conn_conf()->sampling_method, std::optional<QString>(expected_method));
    }

    // Previewing the same settings again finds the values the first preview filled in.
    void preview_again_keeps_the_filled_in_values() {
        auto conf = std::make_shared<WorkerFileConnConf>(home_path("data/big.csv"));
        Pane p(client_);
        p.mgr->start_preview(conf, QStringLiteral("big"));
        QCOMPARE(conf->sample_size, std::optional<qint64>(1000));
        QCOMPARE(conf->sampling_method, std::optional<QString>(QStringLiteral("TOP")));
        QTRY_COMPARE_WITH_TIMEOUT(p.ready.size(), 1, WAIT_MSEC);
        QCOMPARE(p.ready[0].sample_rows, std::optional<qint64>(1000));
        QCOMPARE(p.ready[0].total_rows, std::optional<qint64>(5000));
        conf->sample_size = 20;
        p.mgr->start_preview(conf, QStringLiteral("big"));
        QTRY_COMPARE_WITH_TIMEOUT(p.ready.size(), 2, WAIT_MSEC);
        QCOMPARE(p.ready[1].sample_rows, std::optional<qint64>(20));
        QCOMPARE(conf->sampling_method, std::optional<QString>(QStringLiteral("TOP")));
    }

    // The panel writes its next selection into the same settings while a job may still be
    // sending them from its own thread: a job sends the settings as they stood when it was made.
    void a_job_sends_its_settings_as_they_were_made() {
        auto conf = std::make_shared<WorkerFileConnConf>(home_path("data/sales.csv"));
        QObject owner;
        PreviewThread job(&owner, client_, conf, QStringLiteral("sales"));
        conf->file_path = home_path("data/big.csv");
        conf->sample_size = 2;
        job.start();
        QTRY_VERIFY_WITH_TIMEOUT(job.isFinished(), WAIT_MSEC);
        QVERIFY2(job.success(), qPrintable(job.op_result().msg));
        QVERIFY(job.preview_response());
        const QString csv = job.preview_response()->csv_str.value_or(QString());
        QVERIFY2(csv.startsWith(QLatin1String("city,amount")), qPrintable(csv));
        QVERIFY2(csv.contains(QLatin1String("Kyiv")), qPrintable(csv));
    }
};

QVN_TEST_MAIN(TestScoutPreviewWorker)
#include "test_scout_preview_worker.moc"
