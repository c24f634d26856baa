// SPDX-License-Identifier: GPL-3.0-or-later
// Transfer progress as the file transfer page takes it: 20,000 reports over 2,000 files, sent
// from a worker thread, queued to the GUI thread, added up by the transfer list model and
// painted by the progress delegate; against the same reports put straight into a bare
// QStandardItemModel in a plain tree view. Prints both times and their ratio, last.
// Run: QT_QPA_PLATFORM=offscreen bench_transfer_progress [files] [reports]
#include "common/bench_timing.h"
#include "feedback/icon_store.h"
#include "outline/outline_model_transfer.h"
#include "transfer/file_shuttle_tab.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <thread>

using namespace quorvan;

namespace {

// Carries reports from the sending thread to the GUI thread, as the tab's signal does.
class Relay : public QObject {
    Q_OBJECT
signals:
    void report(const QString& file_path, qint64 transferred_length);
};

QString path_of(int i) {
    return QStringLiteral("data/part-%1.bin").arg(i, 5, 10, QLatin1Char('0'));
}

// Sends `reports` reports round-robin over `files` files and waits until the GUI thread has
// taken every one.
void send_all(Relay& relay, int files, int reports, const int& taken) {
    std::thread sender([&] {
        for (int r = 0; r < reports; ++r)
            emit relay.report(path_of(r % files), 1024);
    });
    sender.join();
    while (taken < reports)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    icons_glbl().reset_icons();
    const int files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    const int reports = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 20000;
    QTextStream& out = qvn_bench::out();
    out << "files: " << files << ", reports: " << reports << "\n";
    const qint64 file_size = qint64(reports / files + 1) * 1024;

    // The page: its form, the list model and the progress delegate.
    FileShuttleTabUI page(nullptr);
    QList<QVNFileTransferTreeElementPtr> elements;
    for (int i = 0; i < files; ++i)
        elements.append(std::make_shared<QVNFileTransferTreeElement>(path_of(i), file_size, 1.7e9));
    QVNFileTransferOutlineModel model(page.file_transfer_tree_view, elements);
    page.file_transfer_tree_view->setModel(&model);
    page.file_transfer_tree_view->setItemDelegateForColumn(
        QVNFileTransferOutlineModel::COLUMN_INDEX_COMPLETED_PERCENTAGE,
        new ProgressDelegate(page.file_transfer_tree_view));
    page.resize(1000, 700);
    page.show();
    QCoreApplication::processEvents();
    Relay page_relay;
    int page_taken = 0;
    QObject::connect(
        &page_relay, &Relay::report, &page,
        [&](const QString& path, qint64 length) {
            model.increment_completed_size(path, length);
            (void)model.all_completed();
            ++page_taken;
        },
        Qt::QueuedConnection);
    const double page_ms = qvn_bench::measure(QStringLiteral("page: queue, add up, paint"), [&] {
        page_taken = 0;
        model.reset_file_transfer_rates();
        send_all(page_relay, files, reports, page_taken);
        QTest::qWait(2 * QVNFileTransferOutlineModel::PROGRESS_NOTICE_MS);
        page.file_transfer_tree_view->viewport()->repaint();
    });

    // The bare equivalent: a standard model and Qt's own painting.
    QStandardItemModel bare(files, 4);
    QHash<QString, int> rows;
    for (int i = 0; i < files; ++i) {
        bare.setData(bare.index(i, 0), path_of(i));
        bare.setData(bare.index(i, 3), 0);
        rows.insert(path_of(i), i);
    }
    QTreeView bare_view;
    bare_view.setModel(&bare);
    bare_view.resize(1000, 700);
    bare_view.show();
    QCoreApplication::processEvents();
    Relay bare_relay;
    int bare_taken = 0;
    QList<qint64> done(files, 0);
    QObject::connect(
        &bare_relay, &Relay::report, &bare_view,
        [&](const QString& path, qint64 length) {
            const int row = rows.value(path);
            done[row] += length;
            bare.setData(bare.index(row, 3), int(done[row] * 100 / file_size));
            ++bare_taken;
        },
        Qt::QueuedConnection);
    const double bare_ms = qvn_bench::measure(QStringLiteral("bare QStandardItemModel"), [&] {
        bare_taken = 0;
        done.fill(0);
        send_all(bare_relay, files, reports, bare_taken);
        QTest::qWait(2 * QVNFileTransferOutlineModel::PROGRESS_NOTICE_MS);
        bare_view.viewport()->repaint();
    });
    // Both wait out the page's notice interval once, so the ratio is the work alone.
    out << "ratio page/bare: " << QString::number(page_ms / std::max(bare_ms, 0.001), 'f', 2)
        << "\n";
    return 0;
}

#include "bench_transfer_progress.moc"
