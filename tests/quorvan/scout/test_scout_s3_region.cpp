// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 source against real servers on loopback: a region holding the saved S3 connection (an
// s3rver endpoint and a default prefix) with two workers launched through it. Picking and
// changing the worker in the header, the bucket listed from the default prefix, a CSV object
// previewed and opened as a worksheet on the picked worker, Delete deleting nothing, a blank key
// refused, the secret key never logged, the panel in both colour schemes, and a second, empty
// bucket taking a new folder and a pasted file at its root.
// Marks the workers as warned of low capacity through CloudAppManagerProbe.
#include "support/cloud_probe.h"
#include "support/log_capture.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/region_fixture.h"
#include "support/s3_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/job_manager.h"
#include "scout/sample_options.h"
#include "scout/scout_common.h"
#include "scout/scout_conn_mgr_factory.h"
#include "scout/scout_panel.h"
#include "scout/scout_preview.h"
#include "scout/scout_s3.h"
#include "scout/scout_sample_options.h"
#include "scout/scout_tree_nav.h"
#include "scout/scout_worker_node.h"
#include "scout/ui_form_scout_preview_widget.h"
#include "scout/ui_form_scout_s3_nav.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "support/job_runner.h"
#include "support/region_desktop_fixture.h"
#include "support/scout_form_probe.h"
#include "widgets/common_widgets_statusbar.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvan::scout;
using qvn_test::RegionFixture;

namespace {

// A bound for the servers' answers; a safety net, not a speed goal.
constexpr int WAIT_MSEC = 60000;
const QString SECRET = QStringLiteral("s3-key-MARK-91ab-never-logged");
const QString LISTING = QStringLiteral("Reading files list from Worker");
const QByteArray ORDERS = "city,amount\nOslo,10\nLima,20\nKyiv,30\nQuito,40\nPune,50\n";

Explore2TaskPtr task_of(Explore2Mode mode, std::optional<QString> default_file_name = {}) {
    return std::make_shared<const Explore2Task>(
        mode, Explore2TaskOptions{.default_file_name = std::move(default_file_name)});
}

QStringList top_keys(ScoutTreeNavWidget* tree) {
    QStringList keys;
    QAbstractItemModel* model = tree->navigate_tree_view->model();
    for (int r = 0; model && r < model->rowCount(); ++r) {
        const QModelIndex index = model->index(r, 0);
        keys << index.data(Qt::DisplayRole).toString();
    }
    return keys;
}

QModelIndex row_named(ScoutTreeNavWidget* tree, const QString& name) {
    QAbstractItemModel* model = tree->navigate_tree_view->model();
    for (int r = 0; model && r < model->rowCount(); ++r)
        if (model->index(r, 0).data(Qt::DisplayRole).toString() == name)
            return model->index(r, 0);
    return {};
}

// A click on a tree row as the user makes it.
void click_row(ScoutTreeNavWidget* tree, const QModelIndex& index) {
    QTreeView* view = tree->navigate_tree_view;
    view->scrollTo(index);
    const QRect rect = view->visualRect(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace

class TestScoutS3Region : public QObject {
    Q_OBJECT

    QMainWindow win_;
    quorvan::QVNStatusBar* bar_ = nullptr;
    RegionFixture region_fixture_;
    qvn_test::S3Fixture s3_;
    qvn_test::S3Fixture vacant_{QStringLiteral("vacant")};
    QList<quorvancore::K8sConfigPtr> configs_;
    CloudRegionPtr region_;
    CloudNodePtr w1_, w2_;
    DefinedConnectionPtr saved_, saved_vacant_;

    struct Source {
        std::unique_ptr<QWidget> holder = std::make_unique<QWidget>();
        std::unique_ptr<ScoutConnMgr> mgr;
        ScoutS3ConnMgr* s3() const { return static_cast<ScoutS3ConnMgr*>(mgr.get()); }
    };
    Source open(const Explore2TaskPtr& task, DefinedConnectionPtr conn = {}) {
        Source s;
        s.holder->resize(900, 700);
        s.mgr = ScoutConnMgrFactory::create(conn ? conn : saved_, s.holder.get(), task, nullptr);
        auto* layout = new QVBoxLayout(s.holder.get());
        layout->addWidget(s.mgr->conn_widget);
        s.holder->show();
        s.mgr->conn_widget->setVisible(true);
        return s;
    }

    // Chooses an entry of the header's worker list with the keyboard; none: "Please select".
    static void pick(ScoutS3ConnMgr* mgr, const CloudNodePtr& worker) {
        auto* combo = mgr->conn_widget->wn_widget->findChild<QComboBox*>();
        QVERIFY(combo);
        int target = 0;
        for (int i = 0; worker && i < combo->count(); ++i)
            if (combo->itemText(i).startsWith(worker->name()))
                target = i;
        QVERIFY2(!worker || target > 0, "the worker is not listed in the header");
        // Through the list the combo opens, so the worker in use can be chosen again.
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        QTRY_VERIFY(view->isVisible());
        const QModelIndex index = view->model()->index(target, combo->modelColumn());
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        QTRY_VERIFY(!view->isVisible());
        QCOMPARE(combo->currentIndex(), target);
    }

    int listings(const QSignalSpy& status) const {
        int n = 0;
        for (const QList<QVariant>& args : status)
            n += args.at(0).toString() == LISTING;
        return n;
    }

    static ScoutTreeNavWidget* tree_of(ScoutS3ConnMgr* mgr) {
        return mgr->s3_conn_widget()->s3_navigation_widget()->tree_nav_widget;
    }

    // Waits for the top level of the bucket to be shown.
    static bool listed(ScoutS3ConnMgr* mgr) {
        return QTest::qWaitFor(
            [&] { return tree_of(mgr)->isVisible() && !top_keys(tree_of(mgr)).isEmpty(); },
            WAIT_MSEC);
    }

private slots:
    void initTestCase() {
        if (qvn_test::S3Fixture::program().isEmpty())
            QSKIP("s3rver is not installed (scripts/install-deps; or set QVN_S3RVER)");
        quorvan::icons_glbl().reset_icons();
        bar_ = new quorvan::QVNStatusBar(&win_);
        win_.setStatusBar(bar_);
        win_.resize(1300, 900);

        QString failed = s3_.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        failed = s3_.put({{QStringLiteral("data/orders.csv"), ORDERS},
                          {QStringLiteral("data/2024/q1.csv"), "a,b\n1,2\n"},
                          {QStringLiteral("data/readme.txt"), "about the data\n"},
                          {QStringLiteral("elsewhere/other.csv"), "x\n1\n"}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

        failed = vacant_.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // Worker code reaches the servers on the loopback ports named for them.
        region_fixture_.allow_worker_ports({s3_.port(), vacant_.port()});
        qvn_test::RegionDesktop made;
        failed = qvn_test::set_up_region_desktop(region_fixture_, configs_, made,
                                                 {.window = &win_, .workers = 0});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        region_ = made.region;

        // Each bucket as a saved connection of the region.
        quorvancore::K8sConsoleClient console(made.login);
        const struct {
            const char* name;
            const qvn_test::S3Fixture& bucket;
            std::optional<QString> default_prefix;
        } saved[] = {{"orders-s3", s3_, QStringLiteral("data/")}, {"vacant-s3", vacant_, {}}};
        for (const auto& c : saved) {
            quorvancore::S3ConnConf s3({.aws_access_key_id = qvn_test::S3Fixture::ACCESS_KEY,
                                        .aws_secret_access_key = SECRET,
                                        .s3_bucket = c.bucket.bucket()});
            s3.endpoint_url = c.bucket.endpoint_url();
            s3.region_name = qvn_test::S3Fixture::REGION_NAME;
            s3.default_prefix = c.default_prefix;
            QVERIFY(console
                        .create_connection({.name = c.name,
                                            .conn_conf = s3.to_dict(true),
                                            .tree_path = "team/raw",
                                            .can_write = true})
                        .first.success());
        }

        for (CloudNodePtr* slot : {&w1_, &w2_}) {
            *slot = qvn_test::launch_small_worker(region_, &failed);
            QVERIFY2(*slot, qPrintable(failed));
        }
        for (const CloudNodePtr& w : {w1_, w2_})
            qvn_test::count_as_just_warned(w->instance_id());
        QVERIFY(quorvancore::cloud_manager_glbl().refresh_node_list(region_).success());

        // The saved connection as the explorer gets it from the region.
        QObject owner;
        quorvan::ThreadManager jobs;
        bool done = false;
        auto* job = new GetDefinedConnListThread(&owner, region_, ScoutTree::DATA_CONNECTION);
        jobs.start<GetDefinedConnListThread>(job, [&](GetDefinedConnListThread& j) {
            for (const DefinedConnectionPtr& c : j.conn_list())
                if (c->name() == QLatin1String("orders-s3"))
                    saved_ = c;
                else if (c->name() == QLatin1String("vacant-s3"))
                    saved_vacant_ = c;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, WAIT_MSEC);
        QVERIFY(saved_ && saved_vacant_);
    }

    void cleanupTestCase() {
        qvn_test::forget_desktop_region();
        region_fixture_.stop();
        s3_.stop();
        vacant_.stop();
    }

    // An empty bucket lists nothing, yet New Folder makes its folder at the root ("made/", as
    // boto3 makes it) and the tree shows it; a paste with nothing selected (an empty target
    // folder) puts the file at the top level too.
    void an_empty_bucket_takes_a_folder_and_a_paste_at_its_root() {
        const auto keys = [this] {
            return vacant_.boto(
                QStringLiteral("print(json.dumps([o['Key'] for o in "
                               "s3.list_objects_v2(Bucket=B).get('Contents', [])]))\n"));
        };
        QCOMPARE(keys().trimmed(), QStringLiteral("[]"));
        QString asked;
        qvn_test::ModalCloser closer(qvn_test::ModalCloser::key(Qt::Key_Escape),
                                     [&asked](QWidget* w) {
                                         if (auto* dialog = qobject_cast<QInputDialog*>(w)) {
                                             asked = dialog->labelText();
                                             dialog->setTextValue(QStringLiteral("made"));
                                             dialog->accept();
                                         }
                                     });
        Source s = open(task_of(Explore2Mode::LOAD), saved_vacant_);
        ScoutS3ConnMgr* mgr = s.s3();
        QTRY_VERIFY_WITH_TIMEOUT(mgr->tree_nav_widget_mgr && tree_of(mgr)->directory_model(),
                                 WAIT_MSEC);
        QVERIFY(top_keys(tree_of(mgr)).isEmpty());
        QSignalSpy status(bar_, &QStatusBar::messageChanged);
        mgr->on_new_folder();
        // Made and listed, or refused: whichever comes first ends the wait.
        const auto refused = [&status] {
            for (const QList<QVariant>& args : status)
                if (args.at(0).toString().startsWith(QLatin1String("Could not create new folder")))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(refused() || top_keys(tree_of(mgr)) == QStringList{"made"},
                                 WAIT_MSEC);
        QVERIFY(!refused());
        QCOMPARE(top_keys(tree_of(mgr)), QStringList{"made"});
        QCOMPARE(keys().trimmed(), QStringLiteral("[\"made/\"]"));
        // The bucket's root is the empty prefix.
        QCOMPARE(asked, QStringLiteral("Create New Folder under : \n "));
        QCOMPARE(closer.seen.size(), 1);

        QTemporaryDir local;
        QFile file(local.filePath(QStringLiteral("pasted.csv")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ORDERS);
        file.close();
        quorvancore::FileTransferDef def;
        def.source_conn_conf = std::make_shared<quorvancore::LocalFileConnConf>();
        def.source_path_list = {file.fileName()};
        def.source_path_to_cut = local.path();
        def.target_conn_conf = mgr->conn_conf;
        def.target_node = mgr->node;
        def.target_dir_path = QString();
        quorvancore::OPResult ready, sent;
        qvn_test::in_job([&] {
            quorvancore::FileTransferManager transfer(def);
            ready = transfer.get_ready();
            if (ready.success())
                sent = transfer.transfer();
        });
        QVERIFY2(ready.success(), qPrintable(ready.msg + ' ' + ready.details));
        QVERIFY2(sent.success(), qPrintable(sent.msg + ' ' + sent.details));
        QCOMPARE(QJsonDocument::fromJson(keys().toUtf8()).array().toVariantList(),
                 (QVariantList{"made/", "pasted.csv"}));
        mgr->delete_();
    }

    // The header: on opening it picks the first ready worker, which makes one client, the set
    // of controllers and one listing; the worker in use again or "Please select" changes
    // nothing; another worker makes a new client and lists once more.
    void worker_changes_data() {
        QTest::addColumn<int>("then"); // -1: nothing, 0: "Please select", 1: the same, 2: other
        QTest::addColumn<bool>("changed");
        QTest::newRow("none to W") << -1 << true;
        QTest::newRow("W to W") << 1 << false;
        QTest::newRow("W to W2") << 2 << true;
        QTest::newRow("W to Please select") << 0 << false;
    }
    void worker_changes() {
        QFETCH(int, then);
        QFETCH(bool, changed);
        QSignalSpy status(bar_, &QStatusBar::messageChanged);
        bar_->clearMessage();
        Source s = open(task_of(Explore2Mode::LOAD));
        ScoutS3ConnMgr* mgr = s.s3();
        QVERIFY(listed(mgr));
        const CloudNodePtr first = mgr->node;
        QVERIFY(first && (first->uuid() == w1_->uuid() || first->uuid() == w2_->uuid()));
        QCOMPARE(mgr->webs_client_mgr->node->uuid(), first->uuid());
        QCOMPARE(listings(status), 1);
        if (then >= 0) {
            const CloudNodePtr other = first->uuid() == w1_->uuid() ? w2_ : w1_;
            const QList<CloudNodePtr> targets{nullptr, first, other};
            const ScoutWebsClientMgrPtr client_before = mgr->webs_client_mgr;
            const CloudTreeNavWidgetMgr* tree_before = mgr->tree_nav_widget_mgr.get();
            // The same text again would not change the bar.
            bar_->clearMessage();
            status.clear();
            pick(mgr, targets[then]);
            if (changed) {
                QVERIFY(listed(mgr));
                QCOMPARE(mgr->node->uuid(), other->uuid());
                QVERIFY(mgr->webs_client_mgr && mgr->webs_client_mgr != client_before);
                QCOMPARE(mgr->webs_client_mgr->node->uuid(), other->uuid());
            } else {
                // Whatever the choice started has ended and been handled.
                QTRY_VERIFY_WITH_TIMEOUT(
                    quorvan::thread_coordinator_glbl().registered_ids().isEmpty(), WAIT_MSEC);
                QCOMPARE(mgr->webs_client_mgr, client_before);
                QCOMPARE(mgr->tree_nav_widget_mgr.get(), tree_before);
                QCOMPARE(mgr->node->uuid(), first->uuid());
            }
            QCOMPARE(listings(status), changed ? 1 : 0);
        }
        QVERIFY(mgr->tree_nav_widget_mgr && mgr->preview_widget_mgr &&
                mgr->sample_options_widget_mgr && mgr->selected_key_widget_mgr &&
                mgr->action_buttons_widget_mgr);
        mgr->delete_();
    }

    // The picked worker lists the bucket from the connection's default prefix, folders first;
    // a second worker lists once more, one OK then emits once, and the first worker's
    // processes end.
    void switching_workers_lists_once_and_confirms_once() {
        Source s = open(task_of(Explore2Mode::LOAD));
        ScoutS3ConnMgr* mgr = s.s3();
        ScoutS3ConnNavWidget* pane = mgr->s3_conn_widget()->s3_navigation_widget();
        QVERIFY(listed(mgr));
        const CloudNodePtr first = mgr->node;
        const CloudNodePtr other = first->uuid() == w1_->uuid() ? w2_ : w1_;
        QCOMPARE(top_keys(tree_of(mgr)), (QStringList{"2024", "orders.csv", "readme.txt"}));
        QVERIFY(!form_of(*pane).loading_label->isVisible());

        QSignalSpy status(bar_, &QStatusBar::messageChanged);
        bar_->clearMessage();
        QSignalSpy ok(mgr->events.get(), &ScoutConnMgrEvents::_on_connection_ok);
        pick(mgr, other);
        QVERIFY(form_of(*pane).loading_label->isVisible());
        QVERIFY(listed(mgr));
        QCOMPARE(listings(status), 1);
        // A folder opened now is listed by the new tree manager alone; the dropped one is
        // gone and must not be asked.
        const QModelIndex folder = row_named(tree_of(mgr), QStringLiteral("2024"));
        const auto jobs = [&] {
            return win_.findChildren<GetNavigateTreeViewElementsThread*>().size();
        };
        const qsizetype jobs_before = jobs();
        tree_of(mgr)->navigate_tree_view->expand(folder);
        QCOMPARE(jobs(), jobs_before + 1);
        QTRY_COMPARE_WITH_TIMEOUT(tree_of(mgr)->navigate_tree_view->model()->rowCount(folder), 1,
                                  WAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(
            tree_of(mgr)->navigate_tree_view->model()->index(0, 0, folder).data().toString(),
            QStringLiteral("q1.csv"), WAIT_MSEC);
        click_row(tree_of(mgr), row_named(tree_of(mgr), QStringLiteral("orders.csv")));
        QCOMPARE(mgr->get_selected_key(), std::optional<QString>("data/orders.csv"));
        QTest::mouseClick(mgr->conn_widget->action_buttons_widget
                              ->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                              ->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        QCOMPARE(ok.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(first->process_id_list().isEmpty(), WAIT_MSEC);
        // The header still follows the region's workers.
        auto* combo = mgr->conn_widget->wn_widget->findChild<QComboBox*>();
        const int entries = combo->count();
        quorvan::CloudAppManagerFactory::get_singleton().events->on_cloud_nodes_changed(region_);
        QCOMPARE(combo->count(), entries);
        QVERIFY(combo->currentText().startsWith(other->name()));
        mgr->delete_();
    }

    // A CSV object of the bucket: its preview shows the rows and proposes sampling from the
    // figures, the row count lands on its tree row, and OK hands over a worksheet source that
    // opens whole on the picked worker. The saved connection's settings follow the clicks but
    // never take a result's sampling, which a later double click would otherwise load with; the
    // handed result stays as it was; the secret key is never logged.
    void a_bucket_csv_previews_and_opens_on_the_picked_worker() {
        qvn_test::LogCapture log;
        Source s = open(task_of(Explore2Mode::LOAD));
        ScoutS3ConnMgr* mgr = s.s3();
        pick(mgr, w2_);
        QVERIFY(listed(mgr));
        ScoutPreviewWidget* preview = mgr->conn_widget->preview_widget;
        click_row(tree_of(mgr), row_named(tree_of(mgr), QStringLiteral("orders.csv")));
        QTRY_VERIFY_WITH_TIMEOUT(form_of(*preview).table_view->isVisible(), WAIT_MSEC);
        QCOMPARE(form_of(*preview).table_view->model()->rowCount(), 5);
        QTRY_VERIFY_WITH_TIMEOUT(mgr->conn_widget->sample_options_widget->isVisible(), WAIT_MSEC);
        QVERIFY(log.text().contains("Worker _on_review_ready - has_df : True - sample_rows: 5 - "
                                    "total_rows : 5 - total_size_in_bytes: " +
                                    QString::number(ORDERS.size())));

        // The proposed sampling, changed by hand to all rows.
        const auto all =
            mgr->conn_widget->sample_options_widget->get_selected_sample_options()->clone();
        all->sampling_method = QStringLiteral("ALL");
        mgr->sample_options_widget_mgr->show(all);
        QSignalSpy ok(mgr->events.get(), &ScoutConnMgrEvents::_on_connection_ok);
        QTest::mouseClick(mgr->conn_widget->action_buttons_widget
                              ->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                              ->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        QCOMPARE(ok.size(), 1);
        auto result = std::dynamic_pointer_cast<Explore2Result>(mgr->explore2_result);
        QVERIFY(result);
        QCOMPARE(result->node->uuid(), w2_->uuid());
        auto conf = std::dynamic_pointer_cast<quorvancore::S3ConnConf>(result->conn_conf);
        QVERIFY(conf);
        QCOMPARE(conf->s3_keys, QStringList{"data/orders.csv"});
        QCOMPARE(conf->sampling_method, std::optional<QString>("ALL"));
        QVERIFY(result->sample_options && result->eng_conf);
        const auto* settings = saved_->conn_conf()->as<quorvancore::S3ConnConf>();
        QVERIFY(conf.get() != settings);
        QCOMPARE(settings->s3_keys, QStringList{"data/orders.csv"});
        QVERIFY(!settings->sampling_method);

        // A double click confirms at once with default sampling; on a folder it does nothing.
        const auto double_click = [&](const QString& name) {
            QTreeView* view = tree_of(mgr)->navigate_tree_view;
            const QPoint at = view->visualRect(row_named(tree_of(mgr), name)).center();
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        };
        double_click(QStringLiteral("orders.csv"));
        QCOMPARE(ok.size(), 2);
        auto quick = std::dynamic_pointer_cast<Explore2Result>(mgr->explore2_result);
        QVERIFY(quick && quick != result);
        QCOMPARE(*quick->sample_options, quorvancore::SampleOptions());
        QVERIFY(!quick->conn_conf->sampling_method);
        double_click(QStringLiteral("2024"));
        QCOMPARE(ok.size(), 2);

        // A later click changes the saved connection's key, not the result handed out.
        click_row(tree_of(mgr), row_named(tree_of(mgr), QStringLiteral("readme.txt")));
        QCOMPARE(conf->s3_keys, QStringList{"data/orders.csv"});
        QCOMPARE(settings->s3_keys, QStringList{"data/readme.txt"});
        QVERIFY(preview->isHidden());

        auto wsm = std::make_shared<quorvancore::WorksheetManager>(
            quorvancore::WorksheetManagerOptions{.node = result->node});
        quorvancore::OPResult load;
        qvn_test::in_job([&] { load = wsm->load(conf, result->eng_conf); });
        QVERIFY2(load.success(), qPrintable(load.msg + ' ' + load.details));
        QCOMPARE(wsm->ws()->df()->row_count(), 5);
        wsm->delete_();
        mgr->delete_();
        QVERIFY(!log.text().contains(SECRET));
    }

    // The panel with its header, the bucket tree and a preview, built in each scheme.
    void the_panel_shows_in_both_schemes() {
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            Source s = open(task_of(Explore2Mode::LOAD));
            ScoutS3ConnMgr* mgr = s.s3();
            QVERIFY(listed(mgr));
            click_row(tree_of(mgr), row_named(tree_of(mgr), QStringLiteral("orders.csv")));
            QTRY_VERIFY_WITH_TIMEOUT(
                form_of(*mgr->conn_widget->preview_widget).table_view->isVisible() &&
                    mgr->conn_widget->sample_options_widget->isVisible(),
                WAIT_MSEC);
            QVERIFY(qvn_test::screenshot(s.holder.get(), dark ? QStringLiteral("scout_s3_dark")
                                                              : QStringLiteral("scout_s3_light")));
            mgr->delete_();
        }
    }

    // Delete asks nothing and deletes nothing; OK hands on the key as typed, an empty or blank
    // one too, with no message.
    void delete_nothing_and_ok_takes_the_key_as_typed() {
        qvn_test::LogCapture log;
        Source s = open(task_of(Explore2Mode::SAVE, QStringLiteral("out.csv")));
        ScoutS3ConnMgr* mgr = s.s3();
        pick(mgr, w1_);
        QVERIFY(listed(mgr));
        click_row(tree_of(mgr), row_named(tree_of(mgr), QStringLiteral("2024")));
        QCOMPARE(mgr->get_selected_key(), std::optional<QString>("data/2024/out.csv"));
        {
            qvn_test::ModalCloser closer;
            mgr->on_nav_tree_item_delete_request();
            // The refusal is logged, not shown.
            QCOMPARE(log.count(QStringLiteral("WARNING"),
                               QStringLiteral("Can not delete for s3 connections.")),
                     1);
            QCOMPARE(closer.seen.size(), 0);
        }
        mgr->refresh();
        QVERIFY(listed(mgr));
        QTRY_COMPARE_WITH_TIMEOUT(top_keys(tree_of(mgr)),
                                  (QStringList{"2024", "orders.csv", "readme.txt"}), WAIT_MSEC);

        QSignalSpy ok(mgr->events.get(), &ScoutConnMgrEvents::_on_connection_ok);
        auto* box = mgr->conn_widget->selected_key_widget->findChild<QLineEdit*>(
            QStringLiteral("selected_key_line_edit"));
        for (const QString& typed : {QStringLiteral("  "), QString()}) {
            box->setText(typed);
            qvn_test::ModalCloser closer;
            QTest::mouseClick(mgr->conn_widget->action_buttons_widget
                                  ->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                                  ->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
            QCOMPARE(closer.seen.size(), 0);
            const auto result = std::dynamic_pointer_cast<Explore2Result>(mgr->explore2_result);
            QVERIFY(result);
            const auto* conf = result->conn_conf->as<quorvancore::S3ConnConf>();
            QVERIFY(conf);
            QCOMPARE(conf->s3_keys, QStringList{typed});
        }
        QCOMPARE(ok.size(), 2);
        // The key box's text goes to the explorer tab as typed.
        box->setText(QStringLiteral(" data/a b.csv "));
        QCOMPARE(mgr->get_selected_key(), std::optional<QString>(" data/a b.csv "));
        bool warned = false;
        for (const qvn_test::LogRecord& r : log.records())
            warned = warned || (r.level == QLatin1String("WARNING") &&
                                r.message == QLatin1String("Can not delete for s3 connections."));
        QVERIFY(warned);
        mgr->delete_();
    }
};

QVN_TEST_MAIN(TestScoutS3Region)
#include "test_scout_s3_region.moc"
