// SPDX-License-Identifier: GPL-3.0-or-later
// The Workers tab's tree rebuild over many workers, against filling a bare QStandardItemModel
// with the same cells in the same run: a new list, new figures only, and an unchanged list.
// Run: QT_QPA_PLATFORM=offscreen bench_fleet_tree [workers]
// Reads the Workers tab's private members through FleetTabProbe.
#include "support/cloud_probe.h"

#include "cloud/cloud_fleet_mgr.h"
#include "cloud/fleet_tab.h"
#include "common/bench_timing.h"
#include "feedback/icon_store.h"
#include "foundation/app_prefs.h"
#include "foundation/boot_sequence.h"
#include "mainwin/main_frame.h"
// It skips the window's start-up through MainWinProbe.
#include "outline/outline_model_workers.h"
#include "sdk/cloud/cloud_node.h"
#include "support/main_frame_probe.h"
#include "tabs/tab_keeper.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeView>

#include <functional>

using namespace quorvan;
using namespace quorvancore;

namespace {

QTextStream& out = qvn_bench::out();

double measure(const QString& what, const std::function<void()>& work) {
    return qvn_bench::measure(what, work, 1, 48);
}

// Builds n running workers that differ only in their number k, which goes into both the id and the
// name. Two calls with the same n therefore describe the same set of workers, and the caller can
// vary just the free memory or just the order.
QList<CloudNodePtr> workers(const CloudRegionPtr& region, int n, qint64 free_mem, bool reversed) {
    QList<CloudNodePtr> list;
    CloudInstanceTypeDef type{
        .instance_type = "small", .cpu_cores = 2, .memory_gb = 4, .max_process_count = 8};
    for (int i = 0; i < n; ++i) {
        // The LL suffix makes the shift 64-bit, since 4 << 30 does not fit a 32-bit int. With
        // free_mem at 1 << 30, a quarter of the 4 GiB is free.
        NodeSystemStat stat{.mem_total_bytes = 4LL << 30,
                            .mem_free_bytes = free_mem,
                            .disk_total = 100LL << 30,
                            .disk_free = 50LL << 30};
        // Reversed with n = 2000, i = 0 gives w-1999 and i = 1999 gives w-0: the same ids, back to
        // front.
        const int k = reversed ? n - 1 - i : i;
        list << std::make_shared<K8sCloudNode>(
            CloudNodeDesc{.instance_id = QStringLiteral("w-%1").arg(k),
                          .name = QStringLiteral("Worker-%1").arg(k),
                          .region = region,
                          .state = NodeState::RUNNING,
                          .instance_type_def = type,
                          .ready = true,
                          .system_stat = stat});
    }
    return list;
}

// The baseline's work: one heap item per cell, 15 to a row. State, name, id and the two
// free-memory cells come from the node; the rest are literals in keeping with what workers() sets.
// The free-memory getters are dereferenced unchecked, so each node needs a system_stat.
void fill_standard(QStandardItemModel& model, const QList<CloudNodePtr>& nodes) {
    // clear() deletes the items of an earlier fill and drops the columns too, hence the count
    // being set again.
    model.clear();
    model.setColumnCount(QVNCloudNodeOutlineModel::COLUMN_COUNT);
    for (const auto& node : nodes) {
        QList<QStandardItem*> row;
        row << new QStandardItem(node->state().value()) << new QStandardItem("Ready!")
            << new QStandardItem(node->name()) << new QStandardItem("small")
            << new QStandardItem("2") << new QStandardItem("") << new QStandardItem("4.0 GB")
            << new QStandardItem(QString::number(*node->free_mem_gb(), 'f', 1))
            << new QStandardItem(QString::number(*node->free_mem_percentage(), 'f', 1))
            << new QStandardItem("100 GB") << new QStandardItem("50 GB")
            << new QStandardItem("50.0") << new QStandardItem("0") << new QStandardItem("8")
            << new QStandardItem(node->instance_id());
        model.appendRow(row);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Declared first so that it is destroyed last: the directory that HOME names outlives the
    // application and the window.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    out << "workers: " << n << "\n";

    // One saved login to a loopback port nobody answers on: the region exists, nothing listens.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. It has to be read before close(), after which
    // serverPort() returns 0.
    probe.listen(QHostAddress::LocalHost, 0);
    const QString host = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    auto config = std::make_shared<K8sConfig>(K8sConfigInit{.host_url = host, .email = "b@x.org"});
    // The lambda holds its own reference to the config and hands out a clone per call, so a change
    // to one result does not reach the next.
    CloudRegions::set_k8s_config_source([config] { return QList<K8sConfigPtr>{config->clone()}; });

    BootSequence boot(&app);
    app_prefs_glbl().set_last_check_dates__tutorial(QDateTime::currentDateTime());
    app_prefs_glbl().set_user_settings__skip_welcome_screen(true);
    icons_glbl().reset_icons();
    MainWin win(&boot, {});
    quorvan::MainWinProbe::start_up_tasks_done(win) = true;
    win.turn_welcome_screen_off();
    win.show();
    CloudAppManager* mgr = CloudAppManagerFactory::create_singleton(&win);
    win.tab_keeper()->on_cloud();
    FleetTab* tab = win.tab_keeper()->single_fleet_tab();
    // value(0) gives a null pointer for an empty list, which the check below turns into exit code
    // 1.
    const CloudRegionPtr region = mgr->get_region_list().value(0);
    if (!tab || !region) {
        out << "no Workers tab or region\n";
        return 1;
    }
    // The lists below are stored under this region, so the tab has to be showing it when it
    // refreshes.
    FleetTabProbe::cloud_region_combo(*tab)->setCurrentIndex(
        FleetTabProbe::cloud_region_combo(*tab)->findData(region->hash_key()));

    const qint64 gb = 1LL << 30;
    double tab_new = 0, tab_figures = 0, tab_same = 0;
    // The list is built and stored outside the timed lambda, so the figure covers the refresh
    // alone.
    cloud_manager_glbl().set_node_list(region, workers(region, n, gb, false));
    tab_new = measure(QStringLiteral("tab: a new list of %1 workers").arg(n),
                      [&] { FleetTabProbe::refresh_node_views(*tab); });
    // Ids and order stay as they were; free memory goes from 1 to 2 GiB, 25% to 50%.
    cloud_manager_glbl().set_node_list(region, workers(region, n, 2 * gb, false));
    tab_figures = measure(QStringLiteral("tab: new free figures only"),
                          [&] { FleetTabProbe::refresh_node_views(*tab); });
    tab_same = measure(QStringLiteral("tab: unchanged list"),
                       [&] { FleetTabProbe::refresh_node_views(*tab); });
    // Free memory also drops back to 1 GiB here, so figures change along with the order. This time
    // is left out of the ratios.
    cloud_manager_glbl().set_node_list(region, workers(region, n, gb, true));
    measure(QStringLiteral("tab: same workers, other order"),
            [&] { FleetTabProbe::refresh_node_views(*tab); });

    QTreeView view;
    view.resize(1200, 600);
    view.show();
    QStandardItemModel bare;
    const auto nodes = workers(region, n, gb, false);
    const double bare_ms = measure(QStringLiteral("bare QStandardItemModel, fitted columns"), [&] {
        fill_standard(bare, nodes);
        view.setModel(&bare);
        // The last column is skipped, as a tree view's header stretches it by default.
        for (int i = 0; i < QVNCloudNodeOutlineModel::COLUMN_COUNT - 1; ++i)
            view.resizeColumnToContents(i);
    });
    // All three ratios divide by the same full bare fill, even the unchanged one: 30 ms against 20
    // ms would print 1.50.
    out << QStringLiteral("ratio tab / bare: new list %1, figures %2, unchanged %3\n")
               .arg(tab_new / bare_ms, 0, 'f', 2)
               .arg(tab_figures / bare_ms, 0, 'f', 2)
               .arg(tab_same / bare_ms, 0, 'f', 2);
    return 0;
}
