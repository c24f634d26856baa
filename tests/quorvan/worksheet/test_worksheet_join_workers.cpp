// SPDX-License-Identifier: GPL-3.0-or-later
// A join of two worksheets on the workers of a real quorvan-region on loopback: two real
// quorvan-workers, the second with a Dask cluster, each holding a file of its own at one path.
// The join dialog is answered as a user would; the step's run is the worker's own.
#include "support/cloud_fleet_fixture.h"
#include "support/cloud_probe.h"
#include "support/dialogs_probe.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/region_desktop_fixture.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "cloud/cloud_fleet_mgr.h"
#include "dialogs/dialogs_join.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/core/core_def.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include "dialogs/ui_form_joindialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>

#include <utility>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;
using Probe = WorksheetPageProbe;

namespace {

// Three minutes in milliseconds, the upper bound of the waits below. The QTRY macros poll and go
// on as soon as their condition holds, so a quick run does not pay for it.
constexpr int kEnd = 180000;
const QString kNames = QStringLiteral("/uploads/grp_names.csv");

// False when the file cannot be opened or takes fewer bytes than given. The result of mkpath is
// not looked at: a directory that could not be made shows up as a failed open. The file closes as
// f leaves scope, which flushes it before the caller goes on to open a worksheet.
bool write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The cells of the named column as the grid shows them, or the headers when it has none.
QStringList column(const WorksheetPage& page, const QString& name) {
    QStringList headers;
    for (int c = 0; c < page.grid_model->columnCount(); ++c) {
        headers << page.grid_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        if (headers.last() != name)
            continue;
        // The first header that matches wins; a later column of the same name is not reached.
        QStringList cells;
        for (int r = 0; r < page.grid_model->rowCount(); ++r)
            cells << page.grid_model->index(r, c).data().toString();
        return cells;
    }
    // With the headers in the returned list, a failed comparison prints which columns the grid
    // had.
    return QStringList{QStringLiteral("no column ") + name + QStringLiteral(" in:")} + headers;
}

bool has_join(const WorksheetPage& page) {
    for (const StepPtr& s : page.wsm->ws()->step_list())
        if (s->step_type == StepType::JOIN)
            return true;
    return false;
}

} // namespace

// The region, the desktop and both workers are built once in initTestCase() and shared by the data
// rows; only opened_ belongs to a single row. Workers are named by index: 0 is the desktop's own,
// 1 the one with Dask, and the left worksheet is opened on 1 in each row.
class TestWorksheetJoinWorkers : public QObject, public qvn_test::WorksheetPageFixture {
    Q_OBJECT
    RegionFixture region_;
    QList<K8sConfigPtr> configs_;
    qvn_test::RegionDesktop desktop_;
    // The second worker, with its own Dask cluster.
    CloudNodePtr dask_;
    // The pages a case opened, closed after it.
    QList<QPointer<WorksheetPage>> opened_;

    // Index 1 gives null until initTestCase() has launched the second worker.
    CloudNodePtr worker(int i) const { return i == 0 ? desktop_.worker() : dask_; }
    // The directory, as this process sees it, behind NODE_HOME_PATH on that worker: a file written
    // to home(1) + "/uploads/groups.csv" is opened by open_on(1, "/uploads/groups.csv", ...).
    QString home(int i) const { return qvn_test::worker_home(region_, worker(i)); }

    // The path starts with a slash and is relative to the worker's home. The engine configuration
    // stays unset unless Dask is asked for.
    WorksheetPage* open_on(int i, const QString& path, const QString& name, bool dask) {
        CreateWorksheetPageOptions create{
            .conn_conf = std::make_shared<WorkerFileConnConf>(CoreDef::NODE_HOME_PATH + path),
            .tab_name = name,
            .node = worker(i)};
        if (dask) {
            create.eng_conf = std::make_shared<EngConf>();
            create.eng_conf->eng_type = QVNEng::DASK;
        }
        WorksheetPage* page = qvn_test::open_worksheet_page(keeper(), create);
        // Noted before the caller checks the page, so a null one can land here; cleanup() skips
        // it, as it does a page deleted in the meantime.
        opened_ << page;
        return page;
    }

private Q_SLOTS:
    void initTestCase() {
        qvn_test::fail_on_unmet_windows();
        // Has to come before the region is set up, which takes the window's pointer.
        start_window(true);
        const QString why = qvn_test::set_up_region_desktop(
            region_, configs_, desktop_, {.window = window->win.get(), .workers = 1});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        auto large = std::make_shared<CloudInstanceTypeDef>();
        large->instance_type = QStringLiteral("large");
        auto cluster = std::make_shared<AdditionalParams>();
        cluster->set_distributed_conf_dict({{QStringLiteral("job_type"), QStringLiteral("dask")},
                                            {QStringLiteral("initial_count"), 1},
                                            {QStringLiteral("max_count"), 1}});
        auto [launched, pending] = api_manager_glbl().launch_node(
            {.region = desktop_.region, .instance_type_def = large, .additional_params = cluster});
        QVERIFY2(launched.success() && pending, qPrintable(launched.msg));
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready(desktop_.region,
                                                               pending->instance_id()));
        // The launch result serves only for its instance id; the node kept for the cases is the
        // one the cloud manager holds once the worker is ready.
        dask_ =
            cloud_manager_glbl().find_node_by_instance_id(pending->instance_id(), desktop_.region);
        QVERIFY(dask_);
        CloudAppManager& mgr = CloudAppManagerFactory::get_singleton();
        CloudAppManagerProbe::refresh_regions(mgr);
        QTRY_VERIFY_WITH_TIMEOUT(!mgr.get_region_list().isEmpty(), kEnd);
        for (int i = 0; i < 2; ++i)
            qvn_test::count_as_just_warned(worker(i)->instance_id());
        // One path, a file of its own on each worker; the second also holds the left worksheet.
        QVERIFY(write(home(0) + kNames, "grp,name\n1,alpha\n2,beta\n3,gamma\n"));
        QVERIFY(write(home(0) + QStringLiteral("/uploads/first_only.csv"),
                      "grp,name\n1,alpha\n2,beta\n3,gamma\n"));
        // Same path and same grp keys as on the first worker, but other names, so the joined
        // column tells which file was read: grp 1 gives "alpha" from the first worker and
        // "other-1" from this one.
        QVERIFY(write(home(1) + kNames, "grp,name\n1,other-1\n2,other-2\n3,other-3\n"));
        QVERIFY(
            write(home(1) + QStringLiteral("/uploads/groups.csv"), "id,grp\n10,1\n11,2\n12,3\n"));
    }
    // Runs after each data row, failed ones included. The exchange empties opened_ before the
    // loop, so a wait that times out and returns early leaves no stale pages to the next row.
    void cleanup() {
        ModalCloser closer;
        for (const QPointer<WorksheetPage>& page : std::exchange(opened_, {}))
            if (page) {
                QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
                keeper().delete_tab(page);
            }
    }
    void cleanupTestCase() {
        {
            ModalCloser closer;
            close_window();
        }
        // The region is stopped last, so its workers are still running while the window closes and
        // the channels are flushed.
        qvn_test::flush_worker_channels();
        qvn_test::forget_desktop_region();
        region_.stop();
    }

    // A worksheet on the second worker joins one that reads its file on a worker: on its own
    // worker it joins that file's rows; on the other worker the join is refused in one
    // sentence before anything runs, whether or not a file of that path lies here too (it
    // joined this worker's file in its place, or failed on a path of this machine).
    void a_join_reads_the_other_worksheet_where_its_file_is_data() {
        QTest::addColumn<bool>("dask");
        // An index for worker(): the worker on which the right worksheet is opened.
        QTest::addColumn<int>("right_on");
        QTest::addColumn<QString>("right_path");
        QTest::addColumn<QStringList>("names"); // none: refused
        const QStringList own{"other-1", "other-2", "other-3"};
        QTest::newRow("pandas, its file on this worker") << false << 1 << kNames << own;
        QTest::newRow("dask, its file on this worker") << true << 1 << kNames << own;
        QTest::newRow("pandas, the other worker's file at this worker's path")
            << false << 0 << kNames << QStringList();
        QTest::newRow("dask, the other worker's file at this worker's path")
            << true << 0 << kNames << QStringList();
        QTest::newRow("dask, the other worker's file, none of its path here")
            << true << 0 << QStringLiteral("/uploads/first_only.csv") << QStringList();
    }
    void a_join_reads_the_other_worksheet_where_its_file_is() {
        QFETCH(bool, dask);
        QFETCH(int, right_on);
        QFETCH(QString, right_path);
        QFETCH(QStringList, names);
        // The dask flag applies to the left worksheet only; the right one is opened without it in
        // each row.
        WorksheetPage* right = open_on(right_on, right_path, QStringLiteral("names"), false);
        QVERIFY(right);
        WorksheetPage* left =
            open_on(1, QStringLiteral("/uploads/groups.csv"), QStringLiteral("groups"), dask);
        QVERIFY(left);
        QCOMPARE(column(*left, QStringLiteral("grp")), (QStringList{"1", "2", "3"}));
        // Set up before on_join() so that the dialog is answered while that call is still running;
        // the checks after it rely on this. A QVERIFY2 in here leaves only the lambda, though it
        // still marks the row as failed.
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* d = qobject_cast<JoinDialog*>(w);
            QVERIFY2(d, qPrintable(w->metaObject()->className()));
            auto* ui = JoinDialogProbe::ui(*d);
            ui->join_technique_combo->setCurrentText(QStringLiteral("Left (Default)"));
            ui->left_col_combo->setCurrentText(QStringLiteral("grp"));
            // On a combo that is not editable, setCurrentText does nothing when no entry matches,
            // so the worksheet is picked before the column that belongs to it.
            ui->right_ws_combo->setCurrentText(right->tab_name());
            ui->right_col_combo->setCurrentText(QStringLiteral("grp"));
            QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        const auto said = [&closer] {
            QStringList out;
            for (const auto& seen : closer.seen)
                if (seen.is_message_box)
                    out << seen.text;
            return out;
        };
        // The spy must exist before the join starts, or a signal sent early would be missed.
        QSignalSpy ran(left, &WorksheetPage::node_steps_finished);
        Probe::connect_data_prep_actions_first_(*left);
        Probe::on_join(*left);
        if (names.isEmpty()) {
            QVERIFY2(left->ready(), qPrintable(said().join(u'\n'))); // nothing started
            // Comparing the whole list also proves that there was exactly one message box. The
            // workers are fixed as 0 and 1 because the refused rows all have right_on 0.
            QCOMPARE(
                said(),
                QStringList{QStringLiteral("Worksheet %1 reads its file on %2 and this "
                                           "worksheet runs on %3, so they cannot be "
                                           "joined: please open both worksheets on "
                                           "one Worker.")
                                .arg(right->tab_name(), worker(0)->name(), worker(1)->name())});
            QCOMPARE(ran.size(), 0);
            QVERIFY(!has_join(*left));
            QCOMPARE(column(*left, QStringLiteral("grp")), (QStringList{"1", "2", "3"}));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
        // The signal's first argument tells whether the steps succeeded; if not, the texts of the
        // message boxes become the failure message.
        QVERIFY2(ran.first().first().toBool(), qPrintable(said().join(u'\n')));
        QTRY_VERIFY_WITH_TIMEOUT(left->ready(), kEnd);
        QVERIFY(has_join(*left));
        // Retried, since column() returns the headers until the grid shows "name". The left join
        // keeps the order of groups.csv: ids 10, 11 and 12 have grp 1, 2 and 3 and so get other-1,
        // other-2 and other-3.
        QTRY_COMPARE_WITH_TIMEOUT(column(*left, QStringLiteral("name")), names, kEnd);
    }
};

// The moc file is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QVN_TEST_MAIN(TestWorksheetJoinWorkers)
#include "test_worksheet_join_workers.moc"
