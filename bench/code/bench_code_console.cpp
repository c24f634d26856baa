// SPDX-License-Identifier: GPL-3.0-or-later
// 2,000 console entries of 1 KB into a code tab's console, newest first, against a bare plain
// text box given the same text the same way (each entry in at the top through a text cursor);
// prints the time of each and their ratio, last. It reaches the tab's console through
// ScriptTabProbe.
#include "cloud/cloud_fleet_mgr.h"
#include "code/script_tab.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "mainwin/main_frame.h"
#include "sdk/sources/conn_conf.h"
#include "support/script_tab_probe.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include "common/bench_timing.h"
#include "common/bench_window.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <cstdio>

namespace {

// Two text boxes take the same list of entries, and each fill is timed once from an empty box. The
// code tab needs a loaded worksheet page behind it, so a tiny CSV is written and opened first, and
// the tab is then created through the application's signal. The two texts are compared after both
// fills, because the ratio means something only if both boxes did the same work. The exit code is
// 2 when the setup fails, 1 when the texts differ and 0 otherwise.
constexpr int kEntries = 2000;

// The prefix takes 12 characters ("entry 00027 ") and the filler 1012, which makes 1024 per entry.
// The filler letter cycles with the index, so entry 27 is filled with 'b'.
QStringList entries() {
    QStringList out;
    for (int i = 0; i < kEntries; ++i)
        out << QStringLiteral("entry %1 ").arg(i, 5, 10, QLatin1Char('0')) +
                   QString(1012, QLatin1Char('a' + i % 26));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    qvn_bench::use_offscreen_home(home);
    QApplication app(argc, argv);
    qvn_bench::BenchWindow window(app);
    quorvan::MainWin& win = window.win();
    quorvan::CloudAppManagerFactory::create_singleton(&win);

    const QString csv = home.path() + QStringLiteral("/seed.csv");
    QFile f(csv);
    if (!f.open(QIODevice::WriteOnly))
        return 2;
    f.write("id,price\n1,1.5\n2,2.5\n");
    f.close();
    quorvan::WorksheetPage* page =
        window.open_page({.conn_conf = std::make_shared<quorvancore::LocalFileConnConf>(csv),
                          .tab_name = QStringLiteral("seed")},
                         120000);
    if (!page)
        return 2;
    quorvan::app_status_glbl().signals_->on_create_script_tab(page, QStringLiteral("python"));
    // The tab is looked up right after the signal, so it has to be open and current by the time
    // the emit returns; otherwise the cast gives null.
    auto* tab = qobject_cast<quorvan::ScriptTab*>(win.tab_keeper()->get_current_tab());
    if (!tab) {
        std::fprintf(stderr, "the code tab did not open\n");
        return 2;
    }
    QPlainTextEdit bare;
    bare.setReadOnly(true);
    // The same size gives both boxes the same wrapping width, so long entries break into lines
    // alike.
    bare.resize(quorvan::ScriptTabProbe::console_text_edit(*tab)->size());
    bare.show();
    const QStringList texts = entries();
    const QString separator = quorvan::ScriptTab::CONSOLE_SEPARATOR;

    const double bare_ms =
        qvn_bench::measure(QStringLiteral("bare text box, 2,000 entries of 1 KB"), [&] {
            bare.clear();
            for (const QString& t : texts) {
                QTextCursor c(bare.document());
                c.movePosition(QTextCursor::Start);
                // The separator is added by hand here, while the tab is handed the bare entry; the
                // texts match only if the tab adds the same separator itself.
                c.insertText(t + separator);
            }
        });
    const double tab_ms =
        qvn_bench::measure(QStringLiteral("code tab console, 2,000 entries of 1 KB"), [&] {
            quorvan::ScriptTabProbe::console_text_edit(*tab)->clear();
            for (const QString& t : texts)
                quorvan::ScriptTabProbe::add_to_console_text(*tab, t);
        });
    const bool same =
        bare.toPlainText() == quorvan::ScriptTabProbe::console_text_edit(*tab)->toPlainText();
    std::printf("same text: %s\n", same ? "yes" : "no");
    std::printf("ratio %.3f\n", tab_ms / bare_ms);
    win.tab_keeper()->delete_tab(tab);
    return same ? 0 : 1;
}
