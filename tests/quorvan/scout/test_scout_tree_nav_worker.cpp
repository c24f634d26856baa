// SPDX-License-Identifier: GPL-3.0-or-later
// The worker-backed file tree against a real worker launched through a real region on loopback:
// the top level and lazy folders (folders first, listing order kept), a folder cut at 1000
// entries, a new folder and a recursive delete, a worker that cannot be reached,
// and a manager without a worker.
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"
#include "support/region_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "foundation/job_manager.h"
#include "scout/scout_conn_base.h"
#include "scout/scout_tree_nav.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "widgets/common_widgets_statusbar.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>

using namespace quorvan;
using namespace quorvan::scout;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

namespace {

constexpr int WAIT_MSEC = 60000;

void make_file(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("a\n1\n");
}

QStringList child_names(ScoutTreeNavWidget& tree, const QModelIndex& parent) {
    QStringList out;
    QAbstractItemModel* model = tree.directory_model();
    for (int r = 0; r < model->rowCount(parent); ++r)
        out << model->index(r, 0, parent).data().toString();
    return out;
}

QModelIndex index_of(ScoutTreeNavWidget& tree, const QString& key) {
    const auto hit =
        tree.directory_model() ? tree.directory_model()->find_by_key(key) : std::nullopt;
    return hit ? *hit : QModelIndex();
}

// What the boxes said.
QStringList said(const ModalCloser& closer) {
    QStringList out;
    for (const auto& seen : closer.seen)
        out << seen.title + QLatin1Char(':') + seen.text;
    return out;
}

// A client manager whose worker cannot be reached.
class UnreachableClientMgr : public ScoutWebsClientMgr {
public:
    using ScoutWebsClientMgr::ScoutWebsClientMgr;
    std::pair<quorvancore::OPResult, std::shared_ptr<quorvancore::WebsClient>>
    get_webs_client() override {
        ++asked;
        return {quorvancore::OPResult::error(QStringLiteral("The Worker is not running")), {}};
    }
    std::atomic<int> asked = 0;
};

} // namespace

class TestScoutTreeNavWorker : public QObject {
    Q_OBJECT

    qvn_test::OneWorkerDesktop desk_;

    struct Tree {
        QWidget window;
        ScoutTreeNavWidget* tree = new ScoutTreeNavWidget(&window);
        std::unique_ptr<ApiBasedTreeNavWidgetMgr> mgr;
    };
    std::unique_ptr<Tree> worker_tree(ScoutWebsClientMgrPtr client) {
        auto t = std::make_unique<Tree>();
        t->window.resize(600, 400);
        t->tree->resize(600, 400);
        t->mgr =
            TreeNavWidgetMgr::make<WorkerNodeTreeNavWidgetMgr>(nullptr, t->tree, std::move(client));
        return t;
    }
    // Waits for the next bind of the top level or of one folder.
    static bool wait_for_bind(ScoutTreeNavWidget& tree, const QString& folder_key = {}) {
        if (folder_key.isEmpty()) {
            QSignalSpy completed(tree.events.get(), &ScoutTreeNavWidgetEvents::_on_load_completed);
            return completed.wait(WAIT_MSEC);
        }
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < WAIT_MSEC) {
            const QModelIndex i = index_of(tree, folder_key);
            auto* node = i.isValid() ? static_cast<QVNDirectoryTreeNode*>(OutlineModel::get_node(i))
                                     : nullptr;
            if (node && node->element().children_loaded)
                return true;
            QTest::qWait(20);
        }
        return false;
    }

private slots:
    void initTestCase() {
        const QString failed = desk_.set_up();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY2(QFileInfo(desk_.home).isDir(), qPrintable(desk_.home));
        for (const char* f : {"data/b.csv", "data/x/in.csv", "data/a.csv", "data/y/in.csv"})
            make_file(desk_.home + QLatin1Char('/') + QString::fromLatin1(f));
        for (int i = 0; i < 1200; ++i)
            make_file(desk_.home + QStringLiteral("/big/f%1.csv").arg(i, 4, 10, QLatin1Char('0')));
    }

    void cleanupTestCase() { desk_.tear_down(); }

    // The top level is read at once; a folder is read when opened, folders first.
    void lazy_listing_keeps_the_workers_order() {
        ModalCloser closer; // no box may block the case
        auto t = worker_tree(std::make_shared<ScoutWebsClientMgr>(desk_.worker));
        QVERIFY(t->tree->directory_model() || wait_for_bind(*t->tree));
        const QString data = QStringLiteral("/home/ubuntu/data/");
        QVERIFY(index_of(*t->tree, data).isValid());
        QVERIFY(t->tree->go_to_path(data));
        QVERIFY(wait_for_bind(*t->tree, data));
        QCOMPARE(child_names(*t->tree, index_of(*t->tree, data)),
                 (QStringList{"x", "y", "a.csv", "b.csv"}));
    }

    // A folder beyond one request's 1000 entries shows those 1000, and nothing more.
    void a_cut_folder_shows_one_request() {
        ModalCloser closer; // no box may block the case
        auto t = worker_tree(std::make_shared<ScoutWebsClientMgr>(desk_.worker));
        QVERIFY(t->tree->directory_model() || wait_for_bind(*t->tree));
        const QString big = QStringLiteral("/home/ubuntu/big/");
        QVERIFY(t->tree->go_to_path(big));
        QVERIFY(wait_for_bind(*t->tree, big));
        const QStringList rows = child_names(*t->tree, index_of(*t->tree, big));
        QCOMPARE(rows.size(), 1000);
        for (const QString& row : rows)
            QVERIFY2(row.startsWith(QLatin1Char('f')) && row.endsWith(QLatin1String(".csv")),
                     qPrintable(row));
    }

    // New folder on the worker, then a recursive delete of a folder with a file in it.
    void create_and_delete_on_the_worker() {
        // One closer for the whole case: an unexpected box is recorded instead of blocking.
        ModalCloser closer(
            [](QMessageBox* box) {
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    yes->click();
            },
            [](QWidget* w) {
                if (auto* dialog = qobject_cast<QInputDialog*>(w)) {
                    dialog->setTextValue(QStringLiteral("made"));
                    dialog->accept();
                }
            });
        auto t = worker_tree(std::make_shared<ScoutWebsClientMgr>(desk_.worker));
        QVERIFY(t->tree->directory_model() || wait_for_bind(*t->tree));
        const QString data = QStringLiteral("/home/ubuntu/data/");
        QVERIFY(t->tree->go_to_path(data));
        QVERIFY(wait_for_bind(*t->tree, data));
        t->tree->navigate_tree_view->setCurrentIndex(index_of(*t->tree, data));
        t->mgr->on_new_folder();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(desk_.home + QStringLiteral("/data/made")).isDir(),
                                 WAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(index_of(*t->tree, data + QStringLiteral("made/")).isValid(),
                                 WAIT_MSEC);
        // The folder x holds a file: only a recursive delete removes it.
        t->tree->navigate_tree_view->setCurrentIndex(
            index_of(*t->tree, data + QStringLiteral("x/")));
        t->mgr->on_nav_tree_item_delete_request();
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(desk_.home + QStringLiteral("/data/x")),
                                 WAIT_MSEC);
        // The whole tree is read again: the folder's row goes with the old top level.
        QTRY_VERIFY_WITH_TIMEOUT(!index_of(*t->tree, data + QStringLiteral("x/")).isValid(),
                                 WAIT_MSEC);
        QCOMPARE(said(closer),
                 (QStringList{"Create new folder:",
                              "Confirm delete:Are you sure to delete\nall files and folders "
                              "under:\n/home/ubuntu/data/x/"}));
    }

    // A worker that cannot be reached leaves the tree as it was and shows nothing.
    void an_unreachable_worker_changes_nothing() {
        ModalCloser closer; // no box may block the case
        const QList<quorvan::ThreadId> before = quorvan::thread_coordinator_glbl().registered_ids();
        auto client = std::make_shared<UnreachableClientMgr>(desk_.worker);
        QSignalSpy status(desk_.bar, &QStatusBar::messageChanged);
        auto t = worker_tree(client);
        QTRY_VERIFY_WITH_TIMEOUT(client->asked == 1, WAIT_MSEC);
        // The listing job has ended and its handler has run.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&before] {
                for (const quorvan::ThreadId& id :
                     quorvan::thread_coordinator_glbl().registered_ids())
                    if (!before.contains(id))
                        return false;
                return true;
            }(),
            WAIT_MSEC);
        QCoreApplication::processEvents();
        for (const QList<QVariant>& args : status)
            QVERIFY2(!args.at(0).toString().startsWith(QLatin1String("Could not read")),
                     qPrintable(args.at(0).toString()));
        QVERIFY(!t->tree->directory_model());
        QCOMPARE(said(closer), QStringList{});
    }

    // Without a worker nothing starts and nothing is shown.
    void without_a_worker_nothing_happens() {
        ModalCloser closer;
        // an earlier case's job may still be leaving the coordinator
        const QList<quorvan::ThreadId> before = quorvan::thread_coordinator_glbl().registered_ids();
        auto t = worker_tree(nullptr);
        t->mgr->refresh();
        t->mgr->_on_delete_accepted(QStringLiteral("/home/ubuntu/data/"), true);
        t->mgr->_create_new_folder(QStringLiteral("/home/ubuntu/n"),
                                   QStringLiteral("/home/ubuntu/"));
        // No job was started for any of them.
        QList<quorvan::ThreadId> started;
        for (const quorvan::ThreadId& id : quorvan::thread_coordinator_glbl().registered_ids())
            if (!before.contains(id))
                started << id;
        QCOMPARE(started, QList<quorvan::ThreadId>{});
        QVERIFY(!t->tree->directory_model());
        QCOMPARE(said(closer), QStringList{});
        QVERIFY(QFileInfo::exists(desk_.home + QStringLiteral("/data")));
    }
};

QVN_TEST_MAIN(TestScoutTreeNavWorker)
#include "test_scout_tree_nav_worker.moc"
