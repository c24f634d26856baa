// SPDX-License-Identifier: GPL-3.0-or-later
// How the outline trees cope with large listings: building, opening a folder of 100,000
// entries in a shown tree view, lookups, deletion, repaint requests and transfer progress.
// Run: QT_QPA_PLATFORM=offscreen bench_outline_tree [entries]
#include "common/bench_timing.h"
#include "feedback/icon_store.h"
#include "outline/outline_model_storage.h"
#include "outline/outline_model_transfer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextStream>

#include <functional>

using namespace quorvan;

namespace {

// Times a directory tree and a transfer list through their models and shown views, printing a line
// per step. The directory part starts with one unopened folder, and a handler on the view's
// expanded signal swaps in the entries made beforehand. Its steps share one model and view and
// build on each other: the lookups, deletion and reopening need the folder opened first. The
// transfer part then runs twice with fresh files, model and view, feeding in progress while the
// event loop turns.
QTextStream& out = qvn_bench::out();

using qvn_bench::measure;

QList<QVNDirectoryTreeElementPtr> listing(int n, const QString& folder) {
    QList<QVNDirectoryTreeElementPtr> list;
    list.reserve(n);
    // One time is taken for the whole listing, so the entries do not differ by when they were
    // made.
    const QDateTime when = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < n; ++i) {
        // Six digits with leading zeros, so 42 gives "part-000042.csv" and name order matches
        // number order up to 999,999.
        const QString name = QStringLiteral("part-%1.csv").arg(i, 6, 10, QLatin1Char('0'));
        list.append(std::make_shared<QVNDirectoryTreeElement>(
            name, folder + name, folder, 1024 * i, false, when, QList<QVNDirectoryTreeElementPtr>{},
            true));
    }
    return list;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, whose constructor picks the platform plugin; a value already
    // set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The steps below ask for children.last(), so the count has to be at least 1.
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    icons_glbl().reset_icons();
    out << "entries: " << n << "\n";

    QList<QVNDirectoryTreeElementPtr> children;
    measure(QStringLiteral("make %1 elements").arg(n), [&] { children = listing(n, "big/"); });

    // The dummy element gives the folder a child row, so the view can expand it before its real
    // entries are in place.
    auto big = std::make_shared<QVNDirectoryTreeElement>(
        "big", "big", "", std::nullopt, true, std::nullopt,
        QList<QVNDirectoryTreeElementPtr>{QVNDirectoryTreeElement::dummy_element()}, false);
    QVNDirectoryOutlineModel model(nullptr, {big});
    QVNTreeView view;
    view.setModel(&model);
    view.resize(1000, 700);
    view.show();
    QCoreApplication::processEvents();

    const QModelIndex folder = model.index(0, 0);
    // Runs inside view.expand(), as a direct call on the same thread, so its work falls within the
    // time of the step that expands.
    QObject::connect(&view, &QTreeView::expanded, &view, [&](const QModelIndex& index) {
        auto e = QVNDirectoryOutlineModel::get_typed_node(index)->element_ptr();
        // An element that needs no load is left as it is, so reopening a loaded folder does not
        // swap its rows again.
        if (!e->needs_load())
            return;
        // The element is brought up to date before the model is told, since refresh_children is
        // handed the element's own list.
        e->sub_elements = children;
        e->children_loaded = true;
        model.refresh_children(index, e->sub_elements);
    });
    // Expanding loads the rows, processEvents lets posted layout work run, and repaint() paints at
    // once instead of queueing an update. Without the last two, deferred work would slip into a
    // later step.
    measure(QStringLiteral("open the folder: replace the placeholder, lay out, paint"), [&] {
        view.expand(folder);
        QCoreApplication::processEvents();
        view.viewport()->repaint();
    });
    measure(QStringLiteral("scroll to the last entry and paint"), [&] {
        view.scrollToBottom();
        view.viewport()->repaint();
    });
    // The last entry is the dearest one for any search that walks from the front. A miss ends the
    // program, so a failed lookup cannot pass for a fast one.
    measure(QStringLiteral("find_by_key of the last entry"), [&] {
        if (!model.find_by_key(children.last()->key))
            qFatal("not found");
    });
    measure(QStringLiteral("find_by_uuid of the last entry"), [&] {
        if (!model.find_by_uuid(children.last()->uuid))
            qFatal("not found");
    });
    // With 100,000 entries, taking out row 0 moves 99,999 rows up by one.
    measure(QStringLiteral("delete the first entry (later rows renumbered)"), [&] {
        model.delete_node(model.index(0, 0, folder));
        QCoreApplication::processEvents();
    });
    measure(QStringLiteral("reset_data and repaint"), [&] {
        model.reset_data();
        view.viewport()->repaint();
    });
    measure(QStringLiteral("collapse and open again"), [&] {
        view.collapse(folder);
        view.expand(folder);
        QCoreApplication::processEvents();
        view.viewport()->repaint();
    });

    // The transfer list, in a plain tree view as the transfer page shows it, once with Qt's
    // default row heights and once with uniform ones.
    for (bool uniform : {false, true}) {
        out << (uniform ? "transfer list, uniform row heights\n"
                        : "transfer list, default row heights\n");
        // Made anew for each row height setting, so progress from the first round does not carry
        // into the second.
        QList<QVNFileTransferTreeElementPtr> files;
        for (int i = 0; i < n; ++i)
            files.append(std::make_shared<QVNFileTransferTreeElement>(
                QStringLiteral("in/f%1.bin").arg(i), 4 << 20, 1.7e9));
        QVNFileTransferOutlineModel transfer(nullptr, files);
        QTreeView transfer_view;
        transfer_view.setUniformRowHeights(uniform);
        transfer_view.setStyleSheet(QStringLiteral("QTreeView::item { padding: 2px 0; }"));
        transfer_view.setModel(&transfer);
        transfer_view.resize(1000, 700);
        transfer_view.show();
        QCoreApplication::processEvents();
        // qWait keeps the event loop running for two notice intervals, so a notice held back by
        // the model can arrive and be handled. The wait is part of the measured time wherever
        // settle() is called inside a step.
        const auto settle = [] {
            QTest::qWait(2 * QVNFileTransferOutlineModel::PROGRESS_NOTICE_MS);
        };
        measure(QStringLiteral("  first package of the last file"), [&] {
            transfer.increment_completed_size(files.last()->file_path, 4);
            settle();
        });
        // Packages arrive one event at a time, as handed over from the transfer thread.
        const int packages = 1000;
        const double ms =
            measure(QStringLiteral("  %1 more packages of the last file").arg(packages), [&] {
                for (int p = 0; p < packages; ++p) {
                    transfer.increment_completed_size(files.last()->file_path, 4);
                    // Handling events after each package keeps the thousand calls from sharing a
                    // single turn of the event loop.
                    QCoreApplication::processEvents();
                }
                settle();
            });
        // The total includes the one settle() at the end, so each package's figure carries a
        // thousandth of that wait. The negative width pads the label on the right to 58
        // characters.
        out << QStringLiteral("%1  %2 ms\n")
                   .arg(QStringLiteral("    per package"), -58)
                   .arg(ms / packages, 9, 'f', 4);
        // Caps the step at 20,000 files and, for shorter lists, keeps files.at(i) in range: 500
        // entries give 500.
        const int small = std::min(n, 20000);
        measure(QStringLiteral("  one package for each of the first %1 files").arg(small), [&] {
            for (int i = 0; i < small; ++i) {
                // Adds the same amount that each file was constructed with, 4 << 20 or 4,194,304,
                // in one call.
                transfer.increment_completed_size(files.at(i)->file_path, 4 << 20);
                QCoreApplication::processEvents();
            }
            settle();
        });
        measure(QStringLiteral("  restart (reset_file_transfer_rates) and paint"), [&] {
            transfer.reset_file_transfer_rates();
            QCoreApplication::processEvents();
            transfer_view.viewport()->repaint();
        });
    }
    return 0;
}
