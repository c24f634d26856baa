// SPDX-License-Identifier: GPL-3.0-or-later
// The explorer's connection tree with many saved connections: drawing three regions of 2,000
// connections in folders through the tree manager, against filling a plain item model with the
// same rows in the same run, and the ratio of the two.
// Run: QT_QPA_PLATFORM=offscreen bench_scout_conn_tree [connections per region]
#include "common/bench_timing.h"
#include "feedback/icon_store.h"
#include "scout/scout_conn_tree.h"
#include "scout/scout_def.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/defined_conn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QStandardItemModel>
#include <QTextStream>
#include <QTreeView>

#include <functional>

using namespace quorvan::scout;

namespace {

// Builds connection groups once and draws the same groups two ways: through the tree manager, and
// as plain items in a standard model under a QTreeView. Both roads include the event handling that
// follows, so their times can be divided into a ratio that depends less on the machine than either
// time alone. The manager is also timed on a second show, with a row selected. The groups are made
// outside the timed steps.
QTextStream& out = qvn_bench::out();

using qvn_bench::measure;

// Connections in two levels of folders: "team-N/year-M/conn-K".
QList<std::shared_ptr<ScoutDefinedConnectionGroup>> groups_of(int regions, int per_region) {
    QList<std::shared_ptr<ScoutDefinedConnectionGroup>> groups;
    for (int r = 0; r < regions; ++r) {
        const QString user = QStringLiteral("user%1").arg(r);
        auto region = std::make_shared<quorvancore::K8sRegion>(
            std::make_shared<quorvancore::K8sConfig>(
                quorvancore::K8sConfigInit{.host_url = QStringLiteral("http://127.0.0.1:9"),
                                           .email = user + QStringLiteral("@example.org"),
                                           .username = user}),
            quorvancore::K8sRegionNames{.long_name = QStringLiteral("Region %1").arg(r)});
        QList<DefinedConnectionPtr> conns;
        for (int i = 0; i < per_region; ++i) {
            quorvancore::DefinedConnectionInit init;
            // Region and number together keep the id unique across regions; main builds the same
            // pattern to select a row, so the two must change together.
            init.uuid = QStringLiteral("r%1-c%2").arg(r).arg(i);
            init.name = QStringLiteral("conn-%1").arg(i);
            // 20 and 7 share no factor, so the pairs repeat only after 140 connections: 2,000 of
            // them fill 140 folders with 14 or 15 each. Connection 27 goes to "team-7/year-6".
            init.tree_path = QStringLiteral("team-%1/year-%2").arg(i % 20).arg(i % 7);
            init.can_write = true;
            init.region = region;
            init.conn_conf = std::make_shared<quorvancore::S3ConnConf>();
            conns << std::make_shared<quorvancore::DefinedConnection>(init);
        }
        auto group = std::make_shared<ScoutDefinedConnectionGroup>(region, true);
        group->update_connections(conns, ScoutTree::DATA_CONNECTION);
        groups << group;
    }
    return groups;
}

// The same rows as plain items: region, "New Worker", folders and connections.
void fill_plain(QStandardItemModel& model,
                const QList<std::shared_ptr<ScoutDefinedConnectionGroup>>& groups) {
    model.clear();
    for (const auto& group : groups) {
        // The region stays outside the model until its subtree is complete, so the view hears of
        // one inserted row per region, not of each folder and connection.
        auto* region = new QStandardItem(group->region->long_name());
        region->appendRow(new QStandardItem(QStringLiteral("New Worker")));
        // Keyed by the path from the region down, not by the folder's name, so "/team-1/year-3"
        // and "/team-2/year-3" stay two folders. A new map for each region keeps equal paths in
        // different regions apart.
        QHash<QString, QStandardItem*> folders;
        for (const DefinedConnectionPtr& conn : group->conn_list()) {
            QStandardItem* parent = region;
            QString path;
            for (const QString& segment : conn->tree_path().split(QLatin1Char('/'))) {
                path += QLatin1Char('/') + segment;
                // operator[] adds a null pointer for an unseen path, and the reference lets the
                // new folder be stored in that same entry. No other key is added while the
                // reference is in use.
                QStandardItem*& folder = folders[path];
                if (!folder) {
                    folder = new QStandardItem(segment);
                    parent->appendRow(folder);
                }
                // Goes one level down; after the last segment, parent is the folder that takes the
                // connection.
                parent = folder;
            }
            auto* item = new QStandardItem(conn->name());
            item->setWhatsThis(conn->uuid());
            // appendRow hands the item to its parent, which deletes it, so nothing is freed here.
            parent->appendRow(item);
        }
        model.appendRow(region);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    quorvan::icons_glbl().reset_icons();
    out << "regions: 3, connections per region: " << n << "\n";
    const auto groups = groups_of(3, n);

    QWidget host;
    // The host owns the tree as its child widget. The manager is declared after the host and so is
    // destroyed first, while the tree still exists.
    auto* tree = new ScoutConnTreeWidget(&host);
    host.resize(400, 800);
    host.show();
    ScoutConnTreeWidgetMgr mgr(tree, std::make_shared<const Explore2Task>(Explore2Mode::LOAD));
    const double ours = measure(QStringLiteral("tree manager: show"), [&] {
        // The host is already visible, so the layout and painting that follow from show() can run
        // in processEvents, inside the timing.
        mgr.show(groups);
        QApplication::processEvents();
    });
    measure(QStringLiteral("tree manager: show again with a row selected"), [&] {
        // Picks the last connection of the third region, "r2-c1999" at the default count, so the
        // second show starts with a selection far down the tree.
        tree->mark_as_selected(QStringLiteral("r2-c%1").arg(n - 1));
        mgr.show(groups);
        QApplication::processEvents();
    });

    QWidget plain_host;
    auto* view = new QTreeView(&plain_host);
    QStandardItemModel model;
    view->setModel(&model);
    plain_host.resize(400, 800);
    plain_host.show();
    // The view is attached before the fill, so the cost of its reacting to inserted rows is
    // counted, as is opening the folders.
    const double plain = measure(QStringLiteral("plain item model: fill and expand"), [&] {
        fill_plain(model, groups);
        view->expandAll();
        QApplication::processEvents();
    });
    // A time of zero prints 0.00 instead of dividing by it; 30 ms against 20 ms prints 1.50.
    out << QStringLiteral("ratio (tree manager / plain item model): %1\n")
               .arg(plain > 0 ? ours / plain : 0.0, 0, 'f', 2);
    return 0;
}
