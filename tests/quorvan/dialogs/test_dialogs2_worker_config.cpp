// SPDX-License-Identifier: GPL-3.0-or-later
// The worker configuration dialog, and the save dialog's explorer picks, over two real regions
// on loopback (A: a ready and a terminated worker; B: one ready worker of a size without
// memory) and the worker manager of a headless main window: the layout of every task, the
// worker combo, "Start New", the worker details of a refreshed worker and over worker records,
// the data source picked in the real explorer picker, the sampling strip and the service
// buttons. Forms are read through the probe (support/dialogs_probe.h).
#include "dialogs/dialogs2_save.h"
#include "dialogs/dialogs2_worker_config.h"
#include "dialogs/ui_form_cloud_worker_config_dialog.h"
#include "dialogs/ui_form_savedialog2.h"
#include "scout/ui_form_advanced_sample_options_dialog.h"
#include "scout/ui_form_sample_options_widget.h"
#include "support/cloud_fleet_fixture.h"
#include "support/dialogs_probe.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"

#include "cloud/cloud_common.h"
#include "foundation/app_status.h"
#include "quorvan/cloud/cloud_test_util.h"
#include "scout/sample_options.h"
#include "scout/scout_def.h"
#include "scout/scout_dialogs.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/cloud/cloud_node.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_animator.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace quorvan;
using quorvancore::CloudNode;
using quorvancore::CloudNodeDesc;
using quorvancore::CloudNodePtr;
using quorvancore::CloudRegionPtr;
using quorvancore::ConnConfPtr;
using quorvancore::LocalFileConnConf;
using qvn_test::ModalCloser;
using ConfigTask = CloudWorkerConfigTask;
using Ui_ = Ui::Form_CloudWorkerConfigDialogBase;

namespace {

constexpr int kEnd = 90000; // safety bound for real workers, not a speed goal

// Settings of a region with one worker size, "small", which is also its default. A memory of 0
// gives a size without memory, as Region B has, and the details test needs that for its empty
// share.
qvn_test::RegionFixtureOptions region_named(const QString& name, double small_memory_gb) {
    QJsonObject small{{"instance_type", "small"},
                      {"default", true},
                      {"cpu_cores", 2},
                      {"memory_gb", small_memory_gb}};
    return {.extra_settings = {{"region_name", name}, {"types", QJsonArray{small}}}};
}

// Expected for seven of the nine tasks; upload and load from the original source bring their own
// text.
const QString kDefaultSubtitle = QStringLiteral(
    "View and edit the Worker configuration that powers your worksheet. Change sampling settings "
    "or load a different data source. Move to an entirely new Worker if you need more capacity.");

// A connection whose kind cannot be told: its picture cannot be found.
class KindlessConnConf : public LocalFileConnConf {
public:
    using LocalFileConnConf::LocalFileConnConf;
    // Throwing here makes the picture lookup fail, while friendly_long_desc still answers, so a
    // test can see that the label is filled although the picture is not.
    quorvancore::QVNConn conn_type() const override {
        throw quorvancore::ValueError(QStringLiteral("no kind"));
    }
    QString friendly_long_desc() const override { return QStringLiteral("kindless source"); }
};

// A running, ready worker that exists as a record alone, with no process behind it. A stat of
// nullopt stands for a worker whose figures have not arrived. memory_gb is the memory of the
// worker type and is independent of the total inside stat.
CloudNodePtr record(double memory_gb, std::optional<quorvancore::NodeSystemStat> stat,
                    const CloudRegionPtr& region = std::make_shared<quorvancore::LocalRegion>()) {
    CloudNodeDesc d;
    d.instance_id = QStringLiteral("i-rec");
    d.name = QStringLiteral("Worker-9");
    d.region = region;
    d.state = quorvancore::NodeState::RUNNING;
    d.version = QStringLiteral("1.0");
    d.instance_type_def.instance_type = QStringLiteral("custom");
    d.instance_type_def.cpu_cores = 16;
    d.instance_type_def.gpu_cores = 1;
    d.instance_type_def.memory_gb = memory_gb;
    d.ready = true;
    d.system_stat = stat;
    return std::make_shared<CloudNode>(d);
}

// Figures with one process, id 7. Its 3072 bytes are 3 * 1024 and read "3.0 KB" in the details.
// total_gb is counted in units of 1024 * 1024 * 1024 bytes.
quorvancore::NodeSystemStat figures(double total_gb, qint64 free_bytes) {
    quorvancore::NodeSystemStat s;
    s.mem_total_bytes = qint64(total_gb * 1024 * 1024 * 1024);
    s.mem_free_bytes = free_bytes;
    s.processes = {quorvancore::ProcessStat{.process_id = 7, .os_pid = 4242, .mem_bytes = 3072}};
    return s;
}

QStringList entries(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// QIcon has no comparison of its own, so both icons are drawn at 16 by 16 and their pixels
// compared.
bool same_icon(const QIcon& icon, const char* resource) {
    return icon.pixmap(16, 16).toImage() == QIcon(QLatin1String(resource)).pixmap(16, 16).toImage();
}

// Moves the combo to the entry at `at` with the arrow keys.
void choose(QComboBox* combo, int at) {
    // Keys go to a focused combo, and they count as user input: setCurrentIndex would not emit the
    // combo's activated signal.
    combo->setFocus();
    // One key per step, so each entry on the way is picked in turn. From 1 to 0 that is a single
    // Up; when the combo already stands at `at`, no key is sent and no signal follows.
    while (combo->currentIndex() != at) {
        const int before = combo->currentIndex();
        QTest::keyClick(combo, at > before ? Qt::Key_Down : Qt::Key_Up);
        // A key that does not move the combo ends the loop, which would otherwise run for ever,
        // for instance with an index past the last entry.
        QVERIFY(combo->currentIndex() != before);
    }
}

} // namespace

// Starts the two regions and three workers once and shares them between the slots, as real workers
// are slow to come up. Most slots build a dialog through dialog(), drive it by key and mouse and
// read its form through the probe, while ModalCloser answers the modal windows that open
// meanwhile. without_any_region has to stay last: it reopens the window with no logins, after
// which region(0) and region(1) no longer serve the other slots.
class TestDialogs2WorkerConfig : public QObject {
    Q_OBJECT

    qvn_test::CloudFleetFixture fleet_{
        {region_named(QStringLiteral("Region A"), 4), region_named(QStringLiteral("Region B"), 0)}};
    // Filled in initTestCase. a_ready_ and b_ready_ stay up for all slots; a_gone_ is terminated
    // there and stands for a worksheet whose worker no longer exists.
    CloudNodePtr a_ready_;
    CloudNodePtr a_gone_;
    CloudNodePtr b_ready_;
    // The source used whenever a test passes no connection of its own.
    ConnConfPtr csv_ = std::make_shared<LocalFileConnConf>(QStringLiteral("/data/rides.csv"));

    // Asked anew on each call and not kept, since fleet_.open_window runs again in the last slot.
    CloudAppManager& mgr() { return fleet_.mgr(); }
    CloudRegionPtr region(int i) { return fleet_.region(i); }

    // A dialog over the fleet; `calls` counts the callbacks with their words.
    std::unique_ptr<CloudWorkerConfigDialog>
    dialog(QStringList* calls, ConfigTask task = ConfigTask::DEFAULT, CloudNodePtr node = {},
           std::optional<int> process_id = {}, ConnConfPtr conf = {}) {
        // Sample options are made fresh for each dialog, so a change in one test cannot leak into
        // another. `calls` is kept as a bare pointer and has to outlive the dialog, which is why
        // the tests declare their list first.
        return std::make_unique<CloudWorkerConfigDialog>(
            nullptr,
            [calls](CloudWorkerConfigDialog& d) {
                // Null is allowed for tests that do not look at the callback. The entry added is
                // the word of the button, so the list shows both how often and with what the
                // dialog called back.
                if (calls)
                    *calls << d.action_requested;
            },
            4, conf ? conf : csv_, std::make_shared<quorvancore::SampleOptions>(), task, node,
            process_id);
    }

private slots:
    void initTestCase() {
        // Nothing below works without the fleet: the logins, the regions and the workers all come
        // from it.
        QVERIFY(fleet_.start());
        fleet_.open_window(fleet_.logins());
        // The regions' own names come with the renewed logins.
        QTRY_VERIFY_WITH_TIMEOUT(region(0) && region(0)->long_name() == "Region A" && region(1) &&
                                     region(1)->long_name() == "Region B",
                                 kEnd);
        // Asked for before a_gone_: the combo rows expect a_ready_ to be the "Worker-1" of Region
        // A.
        a_ready_ = cloud_test::ready_worker(region(0));
        a_gone_ = cloud_test::ready_worker(region(0));
        b_ready_ = cloud_test::ready_worker(region(1));
        QVERIFY(a_ready_ && a_gone_ && b_ready_);
        // Ends the worker at its region. The window's manager learns of it from the list refresh
        // that follows, so the refresh must not move above this call.
        QVERIFY(quorvancore::api_manager_glbl()
                    .terminate_node(region(0), a_gone_->instance_id())
                    .success());
        quorvancore::cloud_manager_glbl().refresh_node_list(region(0),
                                                            QStringLiteral("cloud_worker"));
        quorvancore::cloud_manager_glbl().refresh_node_list(region(1),
                                                            QStringLiteral("cloud_worker"));
        // The manager gets templates and types in the background. Waiting for both regions here
        // keeps the later slots from depending on when they arrive.
        for (int i : {0, 1})
            QTRY_VERIFY_WITH_TIMEOUT(
                CloudAppManagerProbe::get_instance_templates(mgr(), region(i)) &&
                    CloudAppManagerProbe::get_instance_types(mgr(), region(i)),
                kEnd);
    }
    void cleanupTestCase() { fleet_.close(); }

    // Title, subtitle, what is hidden, what is emphasised and whether the details are open.
    void layout_by_task_data() {
        // Tasks travel as int, so the enum need not be known to Qt's type system; layout_by_task
        // casts them back.
        QTest::addColumn<int>("task");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QStringList>("emphasised");
        QTest::addColumn<bool>("details");
        const QString def = QStringLiteral("Worker Configuration");
        QTest::newRow("default") << int(ConfigTask::DEFAULT) << def << kDefaultSubtitle
                                 << QStringList{} << QStringList{} << false;
        // `hidden` must be written in the order of the candidates list in layout_by_task, because
        // the two are compared without sorting. The order within `emphasised` is free.
        QTest::newRow("upload")
            << int(ConfigTask::UPLOAD_TO_CLOUD) << "Move to Worker"
            << "Please select a Worker below to upload the data and start using Worker features "
               "right away"
            << QStringList{"data_source_group_box", "sample_options_groupbox", "reload_button",
                           "replicate_button", "node_details_button"}
            << QStringList{} << false;
        QTest::newRow("load from the original source")
            << int(ConfigTask::LOAD_FROM_ORIGINAL_SOURCE) << "Load from original source"
            << "Please select a Worker below in order to load fresh data and re-apply steps. You "
               "can switch to an entirely new data source as well."
            << QStringList{"reload_button", "node_details_button"}
            << QStringList{"cloud_node_settings_group_box", "cloud_nodes_combo"} << false;
        QTest::newRow("change data source")
            << int(ConfigTask::CHANGE_DATA_SOURCE) << def << kDefaultSubtitle << QStringList{}
            << QStringList{"data_source_group_box", "data_source_label", "data_source_tool_button"}
            << false;
        QTest::newRow("change sampling")
            << int(ConfigTask::CHANGE_SAMPLE_OPTIONS) << def << kDefaultSubtitle << QStringList{}
            << QStringList{"sample_options_groupbox"} << false;
        // Two of these names belong to the sampling strip nested in the dialog, so the emphasis
        // has to be looked for at any depth.
        QTest::newRow("change engine")
            << int(ConfigTask::CHANGE_ENGINE) << def << kDefaultSubtitle << QStringList{}
            << QStringList{"advanced_settings_push_button",
                           "selected_advanced_settings_description_label",
                           "sample_options_groupbox"}
            << false;
        QTest::newRow("change worker")
            << int(ConfigTask::CHANGE_NODE) << def << kDefaultSubtitle << QStringList{}
            << QStringList{"cloud_node_settings_group_box", "cloud_nodes_combo"} << false;
        QTest::newRow("replicate") << int(ConfigTask::REPLICATE) << def << kDefaultSubtitle
                                   << QStringList{} << QStringList{"replicate_button"} << false;
        // The one task that opens the dialog with its details unfolded.
        QTest::newRow("worker details")
            << int(ConfigTask::VIEW_NODE_DETAILS) << def << kDefaultSubtitle << QStringList{}
            << QStringList{"node_details_button"} << true;
    }
    void layout_by_task() {
        QFETCH(int, task);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, emphasised);
        QFETCH(bool, details);
        QStringList calls;
        auto d = dialog(&calls, static_cast<ConfigTask>(task), a_ready_, 3);
        Ui_* ui = CloudWorkerConfigDialogProbe::ui(*d);
        QCOMPARE(d->task, static_cast<ConfigTask>(task));
        QCOMPARE(d->windowTitle(), title);
        QCOMPARE(ui->title_label->text(), subtitle);
        QVERIFY(same_icon(d->windowIcon(), ":/rc/img/toolbar/cloud.png"));
        // The widgets whose hiding is checked. The service buttons in it never appear in an
        // expected list, so hiding one of them in any task fails the test.
        const QList<QWidget*> candidates{
            ui->data_source_group_box, ui->sample_options_groupbox,
            ui->reload_button,         ui->replicate_button,
            ui->node_details_button,   ui->cloud_node_settings_group_box,
            ui->notebook_button,       ui->plot_button,
            ui->terminal_button,       ui->mlflow_button};
        // The dialog is never shown here, so isVisible() would be false for all of them;
        // isHidden() tells the widgets hidden on purpose.
        QStringList now_hidden;
        for (QWidget* w : candidates)
            if (w->isHidden())
                now_hidden << w->objectName();
        QCOMPARE(now_hidden, hidden);
        QStringList now_emphasised;
        // findChildren goes through all levels, and a widget emphasised without being expected is
        // found as well.
        for (QWidget* w : d->findChildren<QWidget*>())
            if (WidgetAnimator::is_emphasised(w))
                now_emphasised << w->objectName();
        // The order of the widget tree says nothing here, so both lists are sorted before they are
        // compared.
        std::sort(now_emphasised.begin(), now_emphasised.end());
        std::sort(emphasised.begin(), emphasised.end());
        QCOMPARE(now_emphasised, emphasised);
        QCOMPARE(d->is_node_details_visible(), details);
        QCOMPARE(ui->cloud_node_details_frame->isHidden(), !details);
        QCOMPARE(ui->node_details_button->arrowType(), details ? Qt::DownArrow : Qt::RightArrow);
        // The worksheet's worker is pre-selected, yet the status line starts empty and hidden.
        QCOMPARE(d->get_selected_node()->instance_id(), a_ready_->instance_id());
        QVERIFY(ui->selected_node_status_label->text().isEmpty());
        QVERIFY(ui->selected_node_status_label->isHidden());
        // Building a dialog with a worker and a task must not count as an action.
        QVERIFY(calls.isEmpty());
    }

    // Built without callback, sample options, task, worker or process id: the constructor has to
    // cope with an empty function and a null options pointer.
    void five_arguments_give_default() {
        CloudWorkerConfigDialog d(nullptr, {}, 1, csv_, {});
        QCOMPARE(d.task, ConfigTask::DEFAULT);
        QVERIFY(!d.node);
        QVERIFY(!d.process_id);
        QVERIFY(d.action_requested.isEmpty());
        QCOMPARE(d.windowTitle(), QStringLiteral("Worker Configuration"));
        QVERIFY(!d.is_node_details_visible());
    }

    // The combo by the worksheet's worker: entries, their icons and data, the current one.
    void worker_combo_data() {
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("current");
        // Without a worksheet worker the workers of both regions are offered. With one, the list
        // narrows to its region, which is why Region B is missing from the next two rows.
        QTest::newRow("no worksheet worker") << "none"
                                             << QStringList{"Please select", "Region A - Worker-1",
                                                            "Region B - Worker-1", "Start New"}
                                             << 0;
        QTest::newRow("worker in A")
            << "a" << QStringList{"Please select", "Region A - Worker-1 - current", "Start New"}
            << 1;
        // The terminated worker is not listed, yet its region still narrows the list to A, and the
        // current entry falls back to "Please select".
        QTest::newRow("worker terminated")
            << "gone" << QStringList{"Please select", "Region A - Worker-1", "Start New"} << 0;
    }
    void worker_combo() {
        QFETCH(QString, worker);
        QFETCH(QStringList, texts);
        QFETCH(int, current);
        const CloudNodePtr node = worker == "a"      ? a_ready_
                                  : worker == "gone" ? a_gone_
                                                     : CloudNodePtr();
        auto d = dialog(nullptr, ConfigTask::CHANGE_NODE, node);
        QComboBox* combo = CloudWorkerConfigDialogProbe::ui(*d)->cloud_nodes_combo;
        QCOMPARE(entries(combo), texts);
        QCOMPARE(combo->currentIndex(), current);
        // The first and last entries carry a plain text as their data, those between a
        // CloudNodePtr. Code that reads the data has to tell the two kinds apart.
        QCOMPARE(combo->itemData(0).toString(), QStringLiteral("PLEASE_SELECT"));
        QCOMPARE(combo->itemData(combo->count() - 1).toString(), QStringLiteral("LAUNCH_NEW"));
        QVERIFY(same_icon(combo->itemIcon(combo->count() - 1), ":/rc/img/toolbar/launch.png"));
        for (int i = 0; i < combo->count() - 1; ++i)
            QVERIFY(same_icon(combo->itemIcon(i), ":/rc/img/toolbar/cloud.png"));
        const QList<CloudNodePtr> expected = worker == "none"
                                                 ? QList<CloudNodePtr>{a_ready_, b_ready_}
                                                 : QList<CloudNodePtr>{a_ready_};
        // Workers begin at index 1, after "Please select", hence i + 1.
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(combo->itemData(i + 1).value<CloudNodePtr>()->instance_id(),
                     expected[i]->instance_id());
        // A pick shows the worker's free memory; the placeholder keeps the line.
        Ui_* ui = CloudWorkerConfigDialogProbe::ui(*d);
        // Shown from here on, since the status line is now checked with isVisible().
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        QVERIFY(ui->selected_node_status_label->isHidden());
        // In the row where the worksheet's worker is already current, going to 0 first makes the
        // next step a real pick; otherwise no key would be sent and the line would stay hidden.
        choose(combo, 0);
        choose(combo, 1);
        QVERIFY(ui->selected_node_status_label->isVisible());
        QVERIFY2(ui->selected_node_status_label->text().startsWith(QStringLiteral("Worker-1 has ")),
                 qPrintable(ui->selected_node_status_label->text()));
        QVERIFY(ui->selected_node_status_label->text().contains(QStringLiteral(" free memory")));
        const QString line = ui->selected_node_status_label->text();
        choose(combo, 0);
        // Going back to "Please select" leaves the last worker's figures on the line, although no
        // worker is selected any more.
        QCOMPARE(ui->selected_node_status_label->text(), line);
        QVERIFY(!d->get_selected_node());
    }

    // "Start New" ends the dialog without the callback and opens the launch dialog of the
    // worksheet worker's region; cancelling that launches nothing.
    void start_new_opens_the_launch_dialog() {
        QStringList calls;
        // With a worker of the second region, a launch dialog that simply took the first region
        // would be noticed.
        auto d = dialog(&calls, ConfigTask::DEFAULT, b_ready_);
        Ui_* ui = CloudWorkerConfigDialogProbe::ui(*d);
        // Counted before the pick, to show at the end that the cancelled launch added no worker.
        const int workers = mgr().get_node_list(region(1)).size();
        QString launch_region;
        ModalCloser boxes({}, [&](QWidget* w) {
            if (auto* launch = qobject_cast<K8sLaunchDialog*>(w)) {
                // Kept as a text because the launch dialog is closed by the Escape that follows.
                launch_region = launch->region()->hash_key();
                QTest::keyClick(launch, Qt::Key_Escape);
            }
        });
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        // "Start New" is the last entry whatever the number of workers, so its place is taken from
        // the count.
        choose(ui->cloud_nodes_combo, ui->cloud_nodes_combo->count() - 1);
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(!d->isVisible());
        // On failure the message lists the windows met, which tells a missing launch dialog from
        // another box that came instead.
        QVERIFY2(launch_region == region(1)->hash_key(), qPrintable(boxes.texts.join('\n')));
        QVERIFY(calls.isEmpty());
        QCOMPARE(mgr().get_node_list(region(1)).size(), workers);
    }

    // Details of a refreshed real worker.
    void details_of_a_refreshed_worker() {
        // Fetches the figures from the worker. This comes before the dialog is built, since the
        // labels are read straight after construction.
        QVERIFY(quorvancore::cloud_manager_glbl().refresh_node(b_ready_).success());
        QVERIFY(b_ready_->system_stat());
        auto d = dialog(nullptr, ConfigTask::VIEW_NODE_DETAILS, b_ready_);
        Ui_* ui = CloudWorkerConfigDialogProbe::ui(*d);
        QCOMPARE(ui->region_name_value_label->text(), region(1)->name());
        QCOMPARE(ui->cloud_node_name_value_label->text(), QStringLiteral("Worker-1"));
        QCOMPARE(ui->instance_id_value_label->text(), b_ready_->instance_id());
        QCOMPARE(ui->instance_type_value_label->text(), QStringLiteral("small"));
        QCOMPARE(ui->cloud_node_state_value_label->text(), QStringLiteral("Running"));
        QCOMPARE(ui->node_version_value_label->text(), b_ready_->version());
        QCOMPARE(ui->cpu_value_label->text(), QStringLiteral("2"));
        QCOMPARE(ui->gpu_value_label->text(), QStringLiteral("0"));
        // From the size without memory that region_named gave to Region B.
        QCOMPARE(ui->total_memory_value_label->text(), QStringLiteral("0 GB"));
        // Free memory changes while the worker runs, so the unit at the end is checked and not the
        // number.
        QVERIFY(ui->free_memory_value_label->text().endsWith(QLatin1Char('B')));
        // A size without memory has no share of it: no figure, and no failure.
        QVERIFY(ui->free_memory_percentage_value_label->text().isEmpty());
        QCOMPARE(ui->processes_value_label->text(), QString::number(*b_ready_->processes_count()));
        // Without a process id the labels stay empty, as the worker knows no such process.
        QVERIFY(ui->process_id_value_label->text().isEmpty());
        QVERIFY(ui->os_process_id_value_label->text().isEmpty());
        QVERIFY(ui->process_memory_value_label->text().isEmpty());
        QVERIFY(d->is_node_details_visible());
        // The size with the details open, to compare with the folded one: folding has to shrink
        // the dialog and not leave a gap.
        const QSize open = d->size();
        QTest::mouseClick(ui->node_details_button, Qt::LeftButton);
        QVERIFY(!d->is_node_details_visible());
        QVERIFY(ui->cloud_node_details_frame->isHidden());
        QVERIFY(d->size().height() < open.height());
        QTest::mouseClick(ui->node_details_button, Qt::LeftButton);
        QVERIFY(d->is_node_details_visible());
    }

    // "Free Memory %" against the worker type's memory, over worker records.
    void free_memory_share_data() {
        QTest::addColumn<double>("memory_gb");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<bool>("stat");
        QTest::addColumn<QString>("share");
        // 2 GiB of 8 GB is 2 / 8, shown as "25" without a percent sign.
        QTest::newRow("8 GB, 2 GiB free") << 8.0 << qint64(2) * 1024 * 1024 * 1024 << true << "25";
        // A share that rounds to nothing is still a figure and reads "0"; empty is kept for a
        // share that cannot be told.
        QTest::newRow("8 GB, one byte free") << 8.0 << qint64(1) << true << "0";
        QTest::newRow("0 GB") << 0.0 << qint64(1024) << true << "";
        QTest::newRow("no figures yet") << 8.0 << qint64(0) << false << "";
    }
    void free_memory_share() {
        QFETCH(double, memory_gb);
        QFETCH(qint64, free);
        QFETCH(bool, stat);
        QFETCH(QString, share);
        // The figures report a total of 8 GB in each row, even for the type with 0 GB. The empty
        // share in that row shows that the memory of the worker type is the divisor, not the total
        // in the figures.
        const CloudNodePtr node =
            record(memory_gb, stat ? std::optional(figures(8, free)) : std::nullopt);
        // Process id 7 is the one listed in figures(), so its system id and memory can be found
        // there.
        auto d = dialog(nullptr, ConfigTask::VIEW_NODE_DETAILS, node, 7);
        Ui_* ui = CloudWorkerConfigDialogProbe::ui(*d);
        QCOMPARE(ui->free_memory_percentage_value_label->text(), share);
        QCOMPARE(ui->cpu_value_label->text(), QStringLiteral("16"));
        QCOMPARE(ui->total_memory_value_label->text(),
                 QString::number(qint64(memory_gb)) + QStringLiteral(" GB"));
        // The id passed in is shown as it is, with or without figures; the two labels checked next
        // are looked up in the figures and stay empty without them.
        QCOMPARE(ui->process_id_value_label->text(), QStringLiteral("7"));
        QCOMPARE(ui->os_process_id_value_label->text(), stat ? QStringLiteral("4242") : QString());
        QCOMPARE(ui->process_memory_value_label->text(),
                 stat ? QStringLiteral("3.0 KB") : QString());
        QCOMPARE(ui->free_memory_value_label->text().isEmpty(), !stat);
        QCOMPARE(ui->processes_value_label->text(), stat ? QStringLiteral("1") : QString());
    }

    // The line under a picked worker: its free memory, "None" for figures not sent yet.
    void picked_workers_memory_line() {
        auto d = dialog(nullptr, ConfigTask::CHANGE_NODE, CloudNodePtr());
        Ui_* ui = CloudWorkerConfigDialogProbe::ui(*d);
        const CloudNodePtr with = record(8.0, figures(8, qint64(2) * 1024 * 1024 * 1024));
        // Called directly, as these records are in no region's list. 2 of 8 GB reads "2.0GB" and
        // "25.0%": this line has one decimal, unlike the share in the details.
        CloudWorkerConfigDialogProbe::show_node_info(*d, with);
        QVERIFY2(ui->selected_node_status_label->text().endsWith(
                     QStringLiteral(" has 2.0GB free memory (25.0%)")),
                 qPrintable(ui->selected_node_status_label->text()));
        CloudWorkerConfigDialogProbe::show_node_info(*d, record(8.0, std::nullopt));
        QVERIFY2(ui->selected_node_status_label->text().endsWith(
                     QStringLiteral(" has NoneGB free memory (None%)")),
                 qPrintable(ui->selected_node_status_label->text()));
    }

    // A pick in the real explorer picker: a desktop or in-memory source sets the worker back to
    // "Please select", a worker file keeps it; Cancel changes nothing.
    void data_source_pick_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("keeps_worker");
        QTest::newRow("local file") << "local" << false;
        QTest::newRow("in memory") << "memory" << false;
        QTest::newRow("worker file") << "worker" << true;
        // No connection is made for this row, and a null `picked` makes the picker cancel.
        QTest::newRow("cancelled") << "" << true;
    }
    void data_source_pick() {
        QFETCH(QString, kind);
        QFETCH(bool, keeps_worker);
        QStringList calls;
        auto d = dialog(&calls, ConfigTask::CHANGE_DATA_SOURCE, a_ready_);
        Ui_* ui = CloudWorkerConfigDialogProbe::ui(*d);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        // Opens the details first, so that the test can see them fold when the worker is set back.
        QTest::mouseClick(ui->node_details_button, Qt::LeftButton);
        const QString before = ui->data_source_label->text();
        // Kept as a pointer: after Cancel the dialog must still hold this very object, not an
        // equal copy.
        const auto options_before = d->_sample_options;
        ConnConfPtr picked;
        if (kind == "local")
            picked = std::make_shared<LocalFileConnConf>(QStringLiteral("/data/other.csv"));
        else if (kind == "memory")
            picked = std::make_shared<quorvancore::InMemoryConnConf>(QStringLiteral("ws-1"));
        else if (kind == "worker")
            picked =
                std::make_shared<quorvancore::WorkerFileConnConf>(QStringLiteral("/home/x.csv"));
        auto new_options = std::make_shared<quorvancore::SampleOptions>();
        // A method that the fresh options do not name, so the later check cannot pass with the old
        // ones.
        new_options->sampling_method = QStringLiteral("RANDOM");
        QString title, ok_text;
        // Runs while the click on the tool button is still in progress, since the picker is modal.
        // What it reads is kept in locals and compared after the click returns.
        ModalCloser boxes({}, [&](QWidget* w) {
            auto* picker = qobject_cast<scout::ScoutDialog*>(w);
            QVERIFY(picker);
            title = picker->windowTitle();
            QCOMPARE(picker->explore2_task->mode, scout::Explore2Mode::SELECT_PATH);
            ok_text = picker->explore2_task->ok_button_text;
            // The picker is unlimited here: any region and any kind of source may be picked,
            // unlike the save dialog's tasks further down.
            QVERIFY(!picker->explore2_task->regions);
            QVERIFY(!picker->explore2_task->allowed_conn_types);
            // Hands the result to the picker's own OK handler, so no entry has to be found and
            // clicked in its tree.
            if (picked)
                picker->_on_ok(std::make_shared<scout::Explore2Result>(
                    picked, region(0),
                    scout::Explore2ResultOptions{.sample_options = new_options}));
            else
                picker->reject();
        });
        QTest::mouseClick(ui->data_source_tool_button, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Data Input Connection"));
        QCOMPARE(ok_text, QStringLiteral("Select"));
        // A pick changes the dialog but does not end it: no callback yet, and the dialog is still
        // open.
        QVERIFY(calls.isEmpty());
        QVERIFY(d->isVisible());
        // Worker and details go together: without a selected worker there is nothing to detail, so
        // the frame folds as well.
        QCOMPARE(static_cast<bool>(d->get_selected_node()), keeps_worker);
        QCOMPARE(d->is_node_details_visible(), keeps_worker);
        if (!picked) {
            QCOMPARE(ui->data_source_label->text(), before);
            QCOMPARE(d->_sample_options, options_before);
            return;
        }
        QCOMPARE(d->conn_conf, picked);
        QCOMPARE(ui->data_source_label->text(), picked->friendly_long_desc());
        QVERIFY(!ui->conn_img_label->pixmap().isNull());
        // The options that came with the pick replace the dialog's own, as the same object.
        QCOMPARE(d->_sample_options, new_options);
        QCOMPARE(d->get_selected_sample_options()->sampling_method,
                 std::optional<QString>(QStringLiteral("RANDOM")));
    }

    // A source whose picture cannot be had leaves the picture empty, logged at debug level.
    void a_bad_icon_leaves_the_picture_empty() {
        // In place before the dialog is built, because the picture is looked up during
        // construction.
        qvn_test::LogCapture log;
        auto d = dialog(nullptr, ConfigTask::DEFAULT, {}, {},
                        std::make_shared<KindlessConnConf>(QStringLiteral("/x")));
        Ui_* ui = CloudWorkerConfigDialogProbe::ui(*d);
        QVERIFY(ui->conn_img_label->text().isEmpty());
        QVERIFY(ui->conn_img_label->pixmap().isNull());
        // The failed picture must not stop the label next to it from being filled.
        QCOMPARE(ui->data_source_label->text(), QStringLiteral("kindless source"));
        QCOMPARE(log.count(QStringLiteral("Could not set connection icon")), 1);
        // The save dialog's picture of a pick fails the same quiet way.
        QLabel label;
        // The handler is called without any save dialog. The count below goes from 1 to 2 because
        // one capture spans both halves of the test.
        SaveDialog::_handle_conn_img_label(std::make_shared<KindlessConnConf>(QStringLiteral("/x")),
                                           &label);
        QVERIFY(label.pixmap().isNull());
        QCOMPARE(log.count(QStringLiteral("Could not set connection icon")), 2);
    }

    // The customized sampling is what OK hands back; a distributed worker chosen in the combo
    // makes the steps run on it.
    void sampling_follows_the_strip_and_the_chosen_worker() {
        QStringList calls;
        auto d = dialog(&calls, ConfigTask::CHANGE_SAMPLE_OPTIONS, {});
        Ui_* ui = CloudWorkerConfigDialogProbe::ui(*d);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        // The dialog has options to give even before anything is customized.
        const auto given = d->get_selected_sample_options();
        QVERIFY(given);
        std::optional<QString> chosen_method;
        ModalCloser boxes({}, [&](QWidget* w) {
            auto* advanced = qobject_cast<AdvancedSettingsDialog*>(w);
            QVERIFY(advanced);
            QComboBox* method = AdvancedSettingsDialogProbe::ui(*advanced)->sampling_method_combo;
            // Takes whichever of the first two entries is not current, so the method really
            // changes whatever the default is.
            choose(method, method->currentIndex() == 0 ? 1 : 0);
            // An entry without data stands for no method, which the options hold as nullopt and
            // not as an empty text.
            chosen_method = method->currentData().isNull()
                                ? std::nullopt
                                : std::optional<QString>(method->currentData().toString());
            advanced->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        QTest::mouseClick(
            SampleOptionsWidgetProbe::ui(*d->sample_options_widget)->advanced_settings_push_button,
            Qt::LeftButton);
        // One click, one window: the advanced settings and no message box besides.
        QCOMPARE(boxes.seen.size(), 1);
        const auto customized = d->get_selected_sample_options();
        QCOMPARE(customized->sampling_method, chosen_method);
        // No worker is selected yet, so nothing asks for the steps to run on one; this is the
        // value that must flip below.
        QVERIFY(!customized->run_steps_only_on_cloud);

        // A distributed worker of its own record, listed as the combo lists workers.
        CloudNodeDesc desc;
        desc.instance_id = QStringLiteral("i-cluster");
        desc.name = QStringLiteral("Worker-7");
        desc.region = region(0);
        // The one setting that matters here. The record exists in no region, so it is put into the
        // combo by hand.
        desc.instance_type_def.distributed = true;
        desc.ready = true;
        const auto cluster = std::make_shared<CloudNode>(desc);
        // Index 1 follows "Please select", and the data is wrapped in a QVariant as for the
        // entries the dialog adds itself.
        ui->cloud_nodes_combo->insertItem(1, QStringLiteral("Region A - Worker-7"),
                                          QVariant::fromValue(cluster));
        choose(ui->cloud_nodes_combo, 1);
        QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        // OK calls back once and without a word, which is how the receiver tells it from the
        // service buttons.
        QCOMPARE(calls, QStringList{QString()});
        QCOMPARE(d->get_selected_node(), cluster);
        // Worked out from the worker chosen in the combo when the options are asked for, on top of
        // the method customized before.
        QVERIFY(d->get_selected_sample_options()->run_steps_only_on_cloud);
    }

    // The ten service buttons and OK: each accepts, calls back once with its word; Cancel
    // never calls back.
    void ending_the_dialog_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("OK") << "ok"
                            << "" << true;
        // The "-" is a filler: a rejected dialog is compared with an empty list, so this word is
        // never used.
        QTest::newRow("Cancel") << "cancel"
                                << "-" << false;
        // Each pair is the object name of a button and the word it has to report. Renaming a
        // button in the form breaks the lookup by name in ending_the_dialog.
        const char* rows[][2] = {
            {"reload_button", "reload"},       {"replicate_button", "replicate"},
            {"notebook_button", "notebook"},   {"plot_button", "plot"},
            {"sparkui_button", "sparkui"},     {"daskui_button", "daskui"},
            {"streamlit_button", "streamlit"}, {"vscode_button", "vscode"},
            {"mlflow_button", "mlflow"},       {"terminal_button", "terminal"}};
        for (const auto& r : rows)
            QTest::newRow(r[0]) << r[0] << r[1] << true;
    }
    void ending_the_dialog() {
        QFETCH(QString, button);
        QFETCH(QString, word);
        QFETCH(bool, accepted);
        QStringList calls;
        // Starts as true, so the last check also fails when the callback never ran.
        bool visible_in_callback = true;
        CloudWorkerConfigDialog d(
            nullptr,
            [&](CloudWorkerConfigDialog& self) {
                // Read inside the callback, as the dialog must already be hidden when the receiver
                // starts to act.
                visible_in_callback = self.isVisible();
                calls << self.action_requested;
            },
            2, csv_, {}, ConfigTask::DEFAULT, a_ready_, 5);
        Ui_* ui = CloudWorkerConfigDialogProbe::ui(d);
        QAbstractButton* target = button == "ok" ? ui->buttonBox->button(QDialogButtonBox::Ok)
                                  : button == "cancel"
                                      ? ui->buttonBox->button(QDialogButtonBox::Cancel)
                                      : d.findChild<QPushButton*>(button);
        QVERIFY(target);
        // exec() blocks, so the click has to come from here, once the dialog itself turns up as
        // the modal window. Any other window is left to the closer.
        ModalCloser boxes({}, [&](QWidget* w) {
            if (w == &d)
                QTest::mouseClick(target, Qt::LeftButton);
        });
        // Returns after the click made by the closer above; the result code and the calls are both
        // settled by then.
        const int result = d.exec();
        QCOMPARE(result, accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(calls, accepted ? QStringList{word} : QStringList{});
        if (accepted)
            QVERIFY(!visible_in_callback);
    }

    // The save dialog's explorer task per operation, read from the real picker.
    void save_dialog_explorer_tasks_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("input");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("ok");
        QTest::addColumn<QStringList>("regions"); // "local", "A"
        QTest::addColumn<QStringList>("kinds");   // empty: every kind
        QTest::addColumn<bool>("one_worker");
        QTest::addColumn<QString>("name");
        // Saving offers the local region and the worker's region, with the sheet name "rides"
        // turned into the suggested file "rides.qvn". Region B is not offered, because the
        // worksheet's worker is in A.
        QTest::newRow("save") << int(SaveMode::SAVE) << false << "Data Output Connection"
                              << "Select output" << QStringList{"local", "A"}
                              << QStringList{"LOCAL_FILE", "WORKER_FILE"} << false << "rides.qvn";
        // An export stays on the worksheet's own worker: its region, that one instance id, any
        // kind of target, no suggested name.
        QTest::newRow("export") << int(SaveMode::EXPORT_DATA) << false << "Data Output Connection"
                                << "Select output" << QStringList{"A"} << QStringList{} << true
                                << "";
        // The input of Apply Steps is limited to the region but not to one worker.
        QTest::newRow("apply steps input")
            << int(SaveMode::APPLY_STEPS) << true << "Data Input Connection"
            << "Select input" << QStringList{"A"} << QStringList{} << false << "";
    }
    void save_dialog_explorer_tasks() {
        QFETCH(int, mode);
        QFETCH(bool, input);
        QFETCH(QString, title);
        QFETCH(QString, ok);
        QFETCH(QStringList, regions);
        QFETCH(QStringList, kinds);
        QFETCH(bool, one_worker);
        QFETCH(QString, name);
        auto wsm = std::make_shared<quorvancore::WorksheetManager>(
            quorvancore::WorksheetManagerOptions{.node = a_ready_});
        SaveDialog d(nullptr, false, QStringLiteral("rides"), SaveMode::from_value(mode), 5, wsm);
        Ui::Form_SaveDialog2* ui = SaveDialogProbe::ui(d);
        // Shares the task with the picker, so it can still be read after the picker has been
        // rejected and closed.
        scout::Explore2TaskPtr seen;
        QString seen_title;
        ModalCloser boxes({}, [&](QWidget* w) {
            if (auto* picker = qobject_cast<scout::ScoutDialog*>(w)) {
                seen = picker->explore2_task;
                seen_title = picker->windowTitle();
                picker->reject();
            }
        });
        // Only Apply Steps reads the input side here; the other rows open the output picker.
        QTest::mouseClick(input ? ui->input_conn_browse_button : ui->output_conn_browse_button,
                          Qt::LeftButton);
        QVERIFY(seen);
        QCOMPARE(seen_title, title);
        QCOMPARE(seen->ok_button_text, ok);
        QCOMPARE(seen->mode, input ? scout::Explore2Mode::SELECT_PATH : scout::Explore2Mode::SAVE);
        // A region that is neither A nor local is listed by its own key, so a wrong one shows up
        // by name in the failure.
        QStringList region_keys;
        for (const auto& r : *seen->regions)
            region_keys << (r->hash_key() == region(0)->hash_key() ? QStringLiteral("A")
                            : r->is_local()                        ? QStringLiteral("local")
                                                                   : r->hash_key());
        QCOMPARE(region_keys, regions);
        QStringList kind_names;
        // No list at all means no limit on the kinds, and it is compared as an empty list of
        // names.
        if (seen->allowed_conn_types)
            for (const auto& k : *seen->allowed_conn_types)
                kind_names << k.name();
        QCOMPARE(kind_names, kinds);
        // Whether the limit is there at all is checked first, as the list behind it may be read
        // only when it is set.
        QCOMPARE(static_cast<bool>(seen->allowed_node_instance_ids), one_worker);
        if (one_worker)
            QCOMPARE(*seen->allowed_node_instance_ids, QStringList{a_ready_->instance_id()});
        QCOMPARE(seen->default_file_name.value_or(QString()), name);
    }

    // Apply Steps: the output picker is limited to the input's worker; different workers and
    // then different engines each put their warning on the one line.
    void apply_steps_picks_and_warnings() {
        auto wsm = std::make_shared<quorvancore::WorksheetManager>(
            quorvancore::WorksheetManagerOptions{.node = a_ready_});
        SaveDialog d(nullptr, false, QStringLiteral("rides"), SaveMode::APPLY_STEPS, 5, wsm);
        Ui::Form_SaveDialog2* ui = SaveDialogProbe::ui(d);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto pandas = std::make_shared<quorvancore::EngConf>();
        pandas->eng_type = quorvancore::QVNEng::PANDAS;
        auto dask = std::make_shared<quorvancore::EngConf>();
        dask->eng_type = quorvancore::QVNEng::DASK;
        auto input_file = std::make_shared<quorvancore::WorkerFileConnConf>("/home/in.csv");
        auto output_file = std::make_shared<quorvancore::WorkerFileConnConf>("/home/out.csv");
        // Sampling makes sense for input, not for a file to be written; the pick as output has to
        // clear this value.
        output_file->sampling_method = QStringLiteral("TOP");
        scout::Explore2TaskPtr output_task;
        // Counts the pickers: the first is the input's, the second the output's, so the order of
        // the two clicks further down matters.
        int step = 0;
        ModalCloser boxes({}, [&](QWidget* w) {
            auto* picker = qobject_cast<scout::ScoutDialog*>(w);
            QVERIFY(picker);
            if (step == 0)
                picker->_on_ok(std::make_shared<scout::Explore2Result>(
                    input_file, region(0),
                    scout::Explore2ResultOptions{.node = a_ready_, .eng_conf = pandas}));
            else {
                // Taken before the result is handed over, because that ends the picker.
                output_task = picker->explore2_task;
                picker->_on_ok(std::make_shared<scout::Explore2Result>(
                    output_file, region(1),
                    scout::Explore2ResultOptions{.node = b_ready_, .eng_conf = dask}));
            }
            ++step;
        });
        QTest::mouseClick(ui->input_conn_browse_button, Qt::LeftButton);
        QCOMPARE(d.input_conn_conf(), input_file);
        QCOMPARE(ui->input_conn_summary_label->text(), input_file->friendly_long_desc());
        QVERIFY(ui->input_conn_img_label->isVisible());
        QCOMPARE(ui->cloud_node_label->text(),
                 a_ready_->short_desc() +
                     QStringLiteral(" Worker and PANDAS data processing engine will be used to "
                                    "apply steps."));
        // With the input alone there is nothing to compare it with, so no warning yet.
        QVERIFY(!ui->warning_label->isVisible());
        QTest::mouseClick(ui->output_conn_browse_button, Qt::LeftButton);
        QVERIFY(output_task);
        // The output picker was limited to a_ready_ in Region A, yet the answer above names
        // b_ready_ in Region B. Handing the result straight to the handler is what brings about
        // two different workers.
        QCOMPARE(output_task->regions->size(), 1);
        QCOMPARE(output_task->regions->first()->hash_key(), region(0)->hash_key());
        QCOMPARE(*output_task->allowed_node_instance_ids, QStringList{a_ready_->instance_id()});
        QCOMPARE(d.output_conn_conf(), output_file);
        QCOMPARE(output_file->sampling_method, std::nullopt);
        QVERIFY(ui->warning_label->isVisible());
        // Workers and engines both differ here, but the line holds one warning: the one on engines
        // is set later and replaces the one on workers.
        QCOMPARE(ui->warning_label->text(),
                 QStringLiteral("Warning: Data processing engines are different. \nSource: PANDAS "
                                "(will be used)\nDestination: DASK (will be ignored)"));
        // Same engines: the workers' warning is the one left.
        SaveDialogProbe::picked(
            d, false,
            scout::Explore2Result(output_file, region(1), {.node = b_ready_, .eng_conf = pandas}));
        // With PANDAS on both sides the engine check has nothing to say, and the warning on the
        // workers remains.
        QCOMPARE(ui->warning_label->text(),
                 QStringLiteral("Warning: Data source and destination Workers are different. "
                                "\nSource: ") +
                     a_ready_->short_desc() + QStringLiteral(" (will be used)\nDestination: ") +
                     b_ready_->short_desc() + QStringLiteral(" (will be ignored)"));
        // Picking an output must leave the input's engine alone, since that is the one used for
        // the steps.
        QCOMPARE(d.input_eng_conf, pandas);
    }

    // Details open, and Move to Worker.
    void screenshots() {
        // Fetches the figures first, so that the details in the picture are filled.
        QVERIFY(quorvancore::cloud_manager_glbl().refresh_node(a_ready_).success());
        for (const bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
            {
                // Each dialog lives in its own block and is gone before the next one is built, so
                // neither shows up in the other's picture.
                auto d = dialog(nullptr, ConfigTask::VIEW_NODE_DETAILS, a_ready_, 1);
                d->show();
                QVERIFY(QTest::qWaitForWindowExposed(d.get()));
                QVERIFY(qvn_test::screenshot(d.get(),
                                             QStringLiteral("worker_config_details_") + suffix));
            }
            {
                auto d = dialog(nullptr, ConfigTask::UPLOAD_TO_CLOUD);
                d->show();
                QVERIFY(QTest::qWaitForWindowExposed(d.get()));
                QVERIFY(
                    qvn_test::screenshot(d.get(), QStringLiteral("worker_config_move_") + suffix));
            }
        }
    }

    // Last: a window whose manager knows no region.
    void without_any_region() {
        // The window is opened again with no logins, which leaves the manager without regions. No
        // slot that needs the fleet may come after this one.
        fleet_.open_window({});
        QVERIFY(mgr().get_region_list().isEmpty());
        QStringList calls;
        auto d = dialog(&calls);
        Ui_* ui = CloudWorkerConfigDialogProbe::ui(*d);
        // Without workers to offer, just the two fixed entries are left.
        QCOMPARE(entries(ui->cloud_nodes_combo), (QStringList{"Please select", "Start New"}));
        QCOMPARE(ui->cloud_nodes_combo->currentIndex(), 0);
        // In place before the pick, as "Start New" now ends in a message box.
        ModalCloser boxes;
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        choose(ui->cloud_nodes_combo, 1);
        // The same end as with a region: the dialog is rejected without a callback, and only what
        // opens afterwards differs.
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(!d->isVisible());
        QVERIFY(calls.isEmpty());
        QVERIFY2(!boxes.texts.isEmpty(), "no window was met");
        // The filter picks out the matching windows, and comparing with a list of one also makes
        // sure that the message came once.
        QCOMPARE(boxes.texts.filter(QStringLiteral("You do not have an active Worker")),
                 QStringList{"You do not have an active Worker configuration. Please open "
                             "settings to configure. | "});
    }
};

// As in the other test, the moc output is included here because the Q_OBJECT class has no header.
QVN_TEST_MAIN(TestDialogs2WorkerConfig)
#include "test_dialogs2_worker_config.moc"
