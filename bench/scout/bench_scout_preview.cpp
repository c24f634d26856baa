// SPDX-License-Identifier: GPL-3.0-or-later
// A worker's preview answer turned into the shown table on the GUI thread: the CSV text of
// 1,000 rows and 50 columns read into a frame and put into the preview pane's table, against
// filling a plain item model from the same text in a plain table view, and the ratio of the two.
// Run: QT_QPA_PLATFORM=offscreen bench_scout_preview [rows] [columns]
#include "common/bench_timing.h"
#include "scout/scout_preview.h"
#include "scout/ui_form_scout_preview_widget.h"
#include "sdk/data/dataframe.h"
#include "support/scout_form_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextStream>

#include <algorithm>
#include <functional>

namespace {

QTextStream& out = qvn_bench::out();
constexpr int ROUNDS = 5;

// The best of a few rounds: the first one also pays for loading fonts and styles.
double measure(const QString& what, const std::function<void()>& work) {
    return qvn_bench::measure(what, work, ROUNDS);
}

// Whole numbers, decimals and words in turn, as a worker's preview of a wide table gives them.
QString preview_csv(int rows, int columns) {
    QString csv;
    for (int c = 0; c < columns; ++c)
        csv += (c ? QStringLiteral(",") : QString()) + QStringLiteral("col_%1").arg(c);
    csv += QLatin1Char('\n');
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (c)
                csv += QLatin1Char(',');
            switch (c % 3) {
            case 0:
                csv += QString::number(r * 31 + c);
                break;
            case 1:
                csv += QString::number((r + 1) * 0.25 + c, 'f', 2);
                break;
            default:
                csv += QStringLiteral("name_%1").arg((r * 7 + c) % 97);
            }
        }
        csv += QLatin1Char('\n');
    }
    return csv;
}

void fill_plain(QStandardItemModel& model, const QString& csv) {
    model.clear();
    QStringList lines = csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return;
    model.setHorizontalHeaderLabels(lines.takeFirst().split(QLatin1Char(',')));
    for (const QString& line : std::as_const(lines)) {
        QList<QStandardItem*> row;
        for (const QString& cell : line.split(QLatin1Char(',')))
            row << new QStandardItem(cell);
        model.appendRow(row);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    const int columns = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 50;
    out << "rows: " << rows << ", columns: " << columns << "\n";
    const QString csv = preview_csv(rows, columns);

    QWidget host;
    host.resize(1000, 700);
    auto* pane = new quorvan::scout::ScoutPreviewWidget(&host);
    pane->resize(1000, 700);
    host.show();
    pane->setVisible(true);
    const double ours =
        measure(QStringLiteral("preview pane: read the CSV and show the table"), [&] {
            pane->display_data(std::nullopt, quorvancore::DataFrame::read_csv_text(csv));
            form_of(*pane).table_view->repaint();
            QApplication::processEvents();
        });

    QWidget plain_host;
    plain_host.resize(1000, 700);
    auto* view = new QTableView(&plain_host);
    view->resize(1000, 700);
    QStandardItemModel model;
    view->setModel(&model);
    plain_host.show();
    const double plain =
        measure(QStringLiteral("plain item model: split the CSV and show it"), [&] {
            fill_plain(model, csv);
            view->repaint();
            QApplication::processEvents();
        });
    out << QStringLiteral("ratio (preview pane / plain item model): %1\n")
               .arg(plain > 0 ? ours / plain : 0.0, 0, 'f', 2);
    return 0;
}
