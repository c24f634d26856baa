// SPDX-License-Identifier: GPL-3.0-or-later
// The explorer's local file tree opening a folder of many files: expanding it through the tree
// manager, against listing it with QDir into a plain item model under a tree view in the same
// run, and the ratio of the two.
// Run: QT_QPA_PLATFORM=offscreen bench_scout_tree_nav [files]
#include "common/bench_timing.h"
#include "feedback/icon_store.h"
#include "scout/scout_tree_nav.h"
#include "sdk/sources/conn_conf.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeView>

#include <functional>

using namespace quorvan::scout;

namespace {

QTextStream& out = qvn_bench::out();

double measure(const QString& what, const std::function<void()>& work) {
    return qvn_bench::measure(what, work, 1, 52);
}

// The same columns the explorer shows: name, last modified, size.
void fill_plain(QStandardItemModel& model, const QString& folder) {
    model.clear();
    model.setHorizontalHeaderLabels({"Name", "Last Modified", "Size"});
    auto* root = new QStandardItem(QFileInfo(folder).fileName());
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : entries) {
        QList<QStandardItem*> row = {
            new QStandardItem(info.fileName()),
            new QStandardItem(QLocale::c().toString(info.lastModified(), QLocale::ShortFormat)),
            new QStandardItem(QString::number(info.size()))};
        root->appendRow(row);
    }
    model.appendRow(root);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20000;
    quorvan::icons_glbl().reset_icons();
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big"));
    QDir().mkpath(big);
    for (int i = 0; i < n; ++i) {
        QFile f(big + QStringLiteral("/file-%1.csv").arg(i, 5, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("a,b\n1,2\n");
    }
    out << "files: " << n << "\n";

    QWidget host;
    host.resize(600, 800);
    auto* tree = new ScoutTreeNavWidget(&host);
    tree->resize(600, 800);
    host.show();
    auto mgr = TreeNavWidgetMgr::make<LocalFileTreeNavWidgetMgr>(
        std::make_shared<quorvancore::LocalFileConnConf>(), tree);
    mgr->_load_tree_view_elements();
    // Open the way down to the folder, so only the folder itself is measured.
    QStringList ancestors = {QStringLiteral("/")};
    for (const QString& part : dir.path().split(QLatin1Char('/'), Qt::SkipEmptyParts))
        ancestors << (ancestors.size() == 1 ? QString() : ancestors.last()) + QLatin1Char('/') +
                         part;
    for (const QString& path : ancestors) {
        if (!mgr->_go_to_path(path)) {
            out << "could not open " << path << "\n";
            return 1;
        }
        QApplication::processEvents();
    }
    bool opened = false;
    const double ours = measure(QStringLiteral("tree manager: expand the folder"), [&] {
        opened = mgr->_go_to_path(big);
        QApplication::processEvents();
    });
    if (!opened || !tree->directory_model()->find_by_key(big + QStringLiteral("/file-00000.csv"))) {
        out << "the folder was not listed\n";
        return 1;
    }

    QTreeView view;
    QStandardItemModel model;
    view.setModel(&model);
    view.resize(600, 800);
    view.show();
    const double bare = measure(QStringLiteral("QDir into QStandardItemModel: expand"), [&] {
        fill_plain(model, big);
        view.expand(model.index(0, 0));
        QApplication::processEvents();
    });
    out << QStringLiteral("ratio (tree manager / bare): %1\n").arg(ours / bare, 0, 'f', 2);
    return 0;
}
