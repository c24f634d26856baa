// SPDX-License-Identifier: GPL-3.0-or-later
// Previews through a real worker on loopback that reach further: an object of a real
// S3-compatible server shown as a table with its figures and no secret anywhere, the worker's
// figures read again after a preview, and a worker that was killed failing clearly.
#include "quorvan/scout/preview_test_util.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_preview.h"
#include "scout/ui_form_scout_preview_widget.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/s3_fixture.h"
#include "support/scout_form_probe.h"
#include "worker/worker_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/sources/conn_conf.h"
#include "widgets/common_widgets_statusbar.h"

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTest>

#include <csignal>

using namespace quorvan::scout;
using namespace quorvancore;
using namespace preview_test;

namespace {

const QString MARK = QStringLiteral("s3-secret-MARK-5d1c-never-shown");

} // namespace

class TestScoutPreviewS3 : public QObject {
    Q_OBJECT

    QMainWindow win_;
    quorvan::QVNStatusBar* bar_ = nullptr;
    qvn_test::WorkerRun worker_;
    qvn_test::S3Fixture s3_;
    CloudNodePtr node_;
    ScoutWebsClientMgrPtr client_;

    std::shared_ptr<S3ConnConf> object(const QString& key) const {
        auto conf = std::make_shared<S3ConnConf>(
            S3ConnConf::Init{.aws_access_key_id = qvn_test::S3Fixture::ACCESS_KEY,
                             .aws_secret_access_key = MARK,
                             .s3_bucket = s3_.bucket()});
        conf->endpoint_url = s3_.endpoint_url();
        conf->region_name = qvn_test::S3Fixture::REGION_NAME;
        conf->s3_keys = {key};
        return conf;
    }

private slots:
    void initTestCase() {
        const QString started = preview_test::start_on_desktop(win_, bar_, worker_);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        node_ = worker_.make_node(QStringLiteral("ann"));
        client_ = std::make_shared<ScoutWebsClientMgr>(node_);
    }

    void cleanupTestCase() { QVERIFY(preview_test::stop_on_desktop(worker_, node_)); }

    // A CSV object read by the worker from the bucket: a table, the key and the object's
    // figures; the secret key is in neither the pane nor the log.
    void an_s3_object_previews_as_a_table() {
        if (qvn_test::S3Fixture::program().isEmpty())
            QSKIP("s3rver is not installed (scripts/install-deps; or set QVN_S3RVER)");
        QString failed = s3_.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QByteArray csv = "city,amount\nOslo,10\nLima,20\nKyiv,30\nQuito,40\n";
        failed = s3_.put({{QStringLiteral("data/orders.csv"), csv}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

        qvn_test::LogCapture log;
        Pane p(client_);
        p.mgr->display_as_loading();
        QVERIFY(p.mgr->start_preview(object(QStringLiteral("data/orders.csv")),
                                     QStringLiteral("data/orders.csv")));
        QTRY_COMPARE_WITH_TIMEOUT(p.ready.size(), 1, WAIT_MSEC);
        const Ready& r = p.ready[0];
        QVERIFY2(r.has_df, qPrintable(form_of(*p.pane).text_edit->toPlainText()));
        QCOMPARE(r.key, std::optional<QString>("data/orders.csv"));
        QCOMPARE(r.sample_rows, std::optional<qint64>(4));
        QCOMPARE(r.total_rows, std::optional<qint64>(4));
        QCOMPARE(r.total_size, std::optional<qint64>(csv.size()));
        QAbstractItemModel* model = form_of(*p.pane).table_view->model();
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 4);
        QCOMPARE(model->columnCount(), 2);
        QCOMPARE(model->data(model->index(3, 0)).toString(), QStringLiteral("Quito"));
        QVERIFY(!form_of(*p.pane).table_view->isHidden());
        QVERIFY(!log.text().contains(MARK));

        // A missing object fails in the pane, again without the secret.
        Pane missing(client_);
        missing.mgr->start_preview(object(QStringLiteral("data/none.csv")), QStringLiteral("none"));
        QTRY_COMPARE_WITH_TIMEOUT(missing.ready.size(), 1, WAIT_MSEC);
        QVERIFY(!missing.ready[0].has_df);
        const QString text = form_of(*missing.pane).text_edit->toPlainText();
        QVERIFY(!text.isEmpty());
        QVERIFY2(!text.contains(MARK), qPrintable(text));
        QVERIFY(!log.text().contains(MARK));
        s3_.stop();
    }

    // After a preview the worker's figures are read again: the worker gets its system figures.
    void the_workers_figures_are_refreshed_after_a_preview() {
        QDir().mkpath(worker_.home() + QStringLiteral("/data"));
        QFile f(worker_.home() + QStringLiteral("/data/small.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a,b\n1,2\n");
        f.close();
        CloudNodePtr node = worker_.make_node(QStringLiteral("ann"));
        QVERIFY(!node->system_stat());
        Pane p(std::make_shared<ScoutWebsClientMgr>(node));
        p.mgr->start_preview(
            std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH + "/data/small.csv"));
        QTRY_COMPARE_WITH_TIMEOUT(p.ready.size(), 1, WAIT_MSEC);
        QVERIFY(p.ready[0].has_df);
        QTRY_VERIFY_WITH_TIMEOUT(node->system_stat().has_value(), WAIT_MSEC);
        QVERIFY(node->system_stat()->mem_total_bytes > 0);
        quorvancore::api_manager_glbl().webs_client_manager().flush(node->uuid());
    }

    // A worker that vanished while the explorer still lists it: killed (its port refuses), or
    // stopped (its connections stay open and nothing answers). The preview fails with the
    // worker's name in the pane and the usual line in the status bar, well within the bound,
    // far below the minute a stopped worker once took to be noticed.
    void a_lost_worker_fails_clearly_data() {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("killed") << false;
        QTest::newRow("stopped") << true;
    }
    void a_lost_worker_fails_clearly() {
        QFETCH(bool, stopped);
        qvn_test::WorkerRun doomed(QStringLiteral("w-doomed"));
        const QString started = doomed.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        CloudNodePtr node = doomed.make_node(QStringLiteral("ann"));
        auto client = std::make_shared<ScoutWebsClientMgr>(node);
        QDir().mkpath(doomed.home() + QStringLiteral("/data"));
        QFile f(doomed.home() + QStringLiteral("/data/small.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a,b\n1,2\n");
        f.close();
        const auto conf =
            std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH + "/data/small.csv");
        {
            // Once alive, so the desktop holds open channels to it.
            Pane alive(client);
            alive.mgr->start_preview(conf);
            QTRY_COMPARE_WITH_TIMEOUT(alive.ready.size(), 1, WAIT_MSEC);
            QVERIFY(alive.ready[0].has_df);
        }
        if (stopped)
            QCOMPARE(::kill(pid_t(doomed.service_pid()), SIGSTOP), 0);
        else
            QVERIFY(doomed.kill_service());
        bar_->clearMessage();
        QSignalSpy status(bar_, &QStatusBar::messageChanged);
        Pane p(client);
        p.mgr->start_preview(conf, QStringLiteral("k"));
        QTRY_COMPARE_WITH_TIMEOUT(p.ready.size(), 1, WAIT_MSEC);
        QVERIFY(!p.ready[0].has_df);
        const QString text = form_of(*p.pane).text_edit->toPlainText();
        QVERIFY2(text.startsWith(QStringLiteral("Could not connect to Worker ") + node->name()),
                 qPrintable(text));
        QStringList lines;
        for (const QList<QVariant>& args : status)
            lines << args.at(0).toString();
        QVERIFY2(lines.contains("Could not preview data, please try again later.."),
                 qPrintable(lines.join('\n')));
        quorvancore::api_manager_glbl().webs_client_manager().flush(node->uuid());
        if (stopped) {
            ::kill(pid_t(doomed.service_pid()), SIGCONT);
            QVERIFY(doomed.kill_service());
        }
    }
};

QVN_TEST_MAIN(TestScoutPreviewS3)
#include "test_scout_preview_s3.moc"
