// SPDX-License-Identifier: GPL-3.0-or-later
// The window's two developer tools: opening the sample worksheet in one step, and the memory
// report on standard output.
// It reaches the window's private members through MainWinProbe.
#include "quorvan/mainwin/mainwin_test_util.h"
#include "support/main_frame_probe.h"
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"

#include "platform/shared.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace quorvan;

namespace {

// What `fn` writes to standard output (file descriptor 1), also when it throws.
QString standard_output_of(const std::function<void()>& fn) {
    // If the file can't be opened, `fn` is not run at all and the caller gets this marker text,
    // which no case expects.
    QTemporaryFile file;
    if (!file.open())
        return QStringLiteral("(no temporary file)");
    // Text already waiting in the stdio buffer must go to the real output first, or it would turn
    // up in the capture.
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(file.handle(), 1);
    // The exception is held back so that descriptor 1 is restored before anything leaves this
    // function.
    std::exception_ptr failure;
    try {
        fn();
    } catch (...) {
        failure = std::current_exception();
    }
    // What `fn` left in the stdio buffer is pushed out while descriptor 1 still points at the
    // file; after the switch back it would miss the capture.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    // The duplicated descriptor shares its offset with the file's handle, so after the writes the
    // position is at the end and reading has to go back to the start.
    file.seek(0);
    const QString text = QString::fromUtf8(file.readAll());
    // A caught exception takes precedence: it goes on to the caller and the captured text is not
    // returned.
    if (failure)
        std::rethrow_exception(failure);
    return text;
}

QString sample_path() {
    return QDir::homePath() + QStringLiteral("/quorvan/samples/boston.csv");
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, so every row gets a window of its own
// and tabs from one row can't count in the next.
class TestMainWinDevTools : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWin> win;

private Q_SLOTS:
    void init() {
        win = qvn_test::make_main_win(true);
        qvn_test::skip_start_up_tasks(*win);
        win->turn_welcome_screen_off();
        // Rows of dev_open() write this file and leave it behind, so it is removed here for the
        // row that needs it absent.
        QFile::remove(sample_path());
    }
    void cleanup() {
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*win), 60000);
        win.reset();
        qunsetenv("QVN_TRACE_MEMORY");
    }

    void dev_open_data() {
        QTest::addColumn<bool>("sample");
        QTest::addColumn<bool>("limit_reached");
        QTest::newRow("no sample file") << false << false;
        QTest::newRow("the sample") << true << false;
        QTest::newRow("the keeper refuses") << true << true;
    }
    void dev_open() {
        QFETCH(bool, sample);
        QFETCH(bool, limit_reached);
        TabKeeper& keeper = *win->tab_keeper();
        // The file object closes at the end of this block, so the content is on disk before the
        // tool looks for it.
        if (sample) {
            QVERIFY(QDir().mkpath(QFileInfo(sample_path()).path()));
            QFile f(sample_path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("CRIM,ZN,MEDV\n0.00632,18,24\n0.02731,0,21.6\n");
        }
        // Fills the keeper with MAX_OPEN_WS pages on empty in-memory frames, which need no file,
        // so the sample is one page too many.
        if (limit_reached) {
            for (int i = 0; i < shared::AppDef::MAX_OPEN_WS; ++i) {
                auto page = keeper.create_worksheet_page(
                    {.conn_conf = std::make_shared<quorvancore::InMemoryConnConf>(
                         QString(), quorvancore::DataFrame::empty_frame())});
                QVERIFY(page);
                keeper.add_tab(std::unique_ptr<Tab>(std::move(page)));
            }
        }
        // Counted after the filling, so that a difference can come from the tool alone.
        const int tabs_before = win->tab_holder()->count();
        qvn_test::ModalCloser boxes;
        MainWinProbe::_dev_open(*win);
        if (!sample || limit_reached) {
            QCOMPARE(win->tab_holder()->count(), tabs_before);
            // Only the keeper's refusal speaks; a missing sample shows nothing.
            QCOMPARE(boxes.seen.size(), limit_reached ? 1 : 0);
            return;
        }
        WorksheetPage* page = keeper.get_current_worksheet_page();
        QVERIFY(page);
        QCOMPARE(page->tab_name(), QStringLiteral("boston"));
        QCOMPARE(win->tab_holder()->count(), tabs_before + 1);
        // The tab exists before its data does. Leaving LOADING doesn't prove success, which is why
        // ready() is checked after the wait.
        QTRY_VERIFY_WITH_TIMEOUT(TabProbe::state(*page) != TabState::LOADING, 60000);
        QVERIFY(page->ready());
        QCOMPARE(page->wsm->ws()->df()->columns(), (QStringList{"CRIM", "ZN", "MEDV"}));
        QCOMPARE(page->wsm->ws()->df()->row_count(), 2);
        QVERIFY(boxes.seen.isEmpty());
    }

    void memory_report_needs_the_trace() {
        qunsetenv("QVN_TRACE_MEMORY");
        QString message;
        // The error is caught inside the lambda: if it left it, standard_output_of() would rethrow
        // it and `out` would never be set.
        const QString out = standard_output_of([&] {
            try {
                MainWinProbe::print_top_memory_trace();
            } catch (const quorvancore::SystemError& e) {
                message = e.text;
            }
        });
        QCOMPARE(message, QStringLiteral("Memory trace not enabled"));
        QCOMPARE(out, QString());
    }

    void memory_report_has_its_sections() {
        qputenv("QVN_TRACE_MEMORY", "1");
        const QString out = standard_output_of([] { MainWinProbe::print_top_memory_trace(); });
        QVERIFY2(out.endsWith(QLatin1Char('\n')), qPrintable(out));
        // The final newline is cut off first, since splitting with it would add an empty last
        // entry and upset the line count.
        const QStringList lines = out.chopped(1).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("[ Top 10 memory consumers ]"));
        const qsizetype traceback = lines.indexOf(QStringLiteral("[ Top Traceback ]"));
        QVERIFY2(traceback >= 2 && traceback <= 11, qPrintable(out)); // one to ten groups
        QCOMPARE(lines.size(), traceback + 3);
        // Each group as the tracer renders it: where, total size, blocks, average block size.
        const QRegularExpression group(QStringLiteral(
            "^.+: size=[0-9]+\\.[0-9] KiB, count=[1-9][0-9]*, average=[0-9]+\\.[0-9] KiB$"));
        for (qsizetype i = 1; i < traceback; ++i)
            QVERIFY2(group.match(lines[i]).hasMatch(), qPrintable(lines[i]));
        const QRegularExpression blocks(
            QStringLiteral("^[1-9][0-9]* memory blocks: [0-9]+\\.[0-9] KiB$"));
        QVERIFY2(blocks.match(lines[traceback + 1]).hasMatch(), qPrintable(lines[traceback + 1]));
        QVERIFY2(lines[traceback + 2].startsWith(QLatin1String("  File \"")),
                 qPrintable(lines[traceback + 2]));
    }

    // The size stays in KiB however large it is: 100 / 1024 is 0.098 and shows as 0.1, 1075 / 1024
    // is 1.0498 and shows as 1.0, and 1536 * 1024 KiB shows as 1572864.0. The word "blocks" stays
    // plural for one block.
    void memory_blocks_line_data() {
        QTest::addColumn<qint64>("blocks");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("line");
        QTest::newRow("under a KiB") << qint64(3) << qint64(100) << "3 memory blocks: 0.1 KiB";
        QTest::newRow("one KiB") << qint64(1) << qint64(1024) << "1 memory blocks: 1.0 KiB";
        QTest::newRow("rounded to one decimal")
            << qint64(2) << qint64(1075) << "2 memory blocks: 1.0 KiB";
        QTest::newRow("large") << qint64(12) << qint64(1536) * 1024 * 1024
                               << "12 memory blocks: 1572864.0 KiB";
    }
    void memory_blocks_line() {
        QFETCH(qint64, blocks);
        QFETCH(qint64, bytes);
        QFETCH(QString, line);
        QCOMPARE(MainWinProbe::memory_blocks_line(blocks, bytes), line);
    }
};

QVN_TEST_MAIN(TestMainWinDevTools)
#include "test_mainwin_devtools.moc"
