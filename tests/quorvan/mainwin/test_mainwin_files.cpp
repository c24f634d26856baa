// SPDX-License-Identifier: GPL-3.0-or-later
// Files the user opens: the Open dialog, the paths named at start-up, and worksheet-named files
// that carry settings instead.
// It reaches the window's private members through MainWinProbe.
#include "foundation/app_status.h"
#include "mainwin_test_util.h"
#include "support/main_frame_probe.h"
#include "support/qvn_test_gui.h"

#include <QFileDialog>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

using namespace quorvan;
using qvn_test::ModalCloser;

namespace {

const QByteArray kSettings = "# shared by the admin\n[proxy]\nhttp_proxy = http://proxy:3128\n";

// The path is returned even if the file could not be written, so a failure shows up only in the
// checks of the case. The file is closed on return, and it lives no longer than `dir`.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    const QString path = dir.path() + QLatin1Char('/') + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

// Whether a page of the window has not ended its load yet, begun or not (under load a page's job
// may start after the case has looked): no load may outlive the folder of its file.
bool loads_pending(const MainWin& win) {
    // Tabs that are no worksheet pages fail the cast and are passed over, and a window without
    // tabs has nothing pending.
    for (const auto& tab : win.tab_keeper()->tab_list())
        if (auto* page = qobject_cast<WorksheetPage*>(tab.get())) {
            const TabState state = TabProbe::state(*page);
            if (state == TabState::LOADING || state == TabState::UNKNOWN)
                return true;
        }
    return false;
}

// Takes the path from the first argument of each recorded signal and keeps only the file name, so
// expectations need not know the temporary folder. The order is that of the signals.
QStringList requested(const QSignalSpy& spy) {
    QStringList out;
    for (const auto& call : spy)
        out.append(QFileInfo(call[0].toString()).fileName());
    return out;
}

} // namespace

// The cases start an opening through a menu action or MainWinProbe and judge it by the signals on
// the event hub and the titles of the boxes shown. The window is kept from case to case, except
// that start_up_paths() drops it and builds its own.
class TestMainWinFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void worksheet_named_files_data();
    void worksheet_named_files();
    void chosen_files_open_in_order();
    void undecodable_configuration_fails_the_caller();
    void dropped_files_open_nothing();
    void open_dialog();
    void start_up_paths_data();
    void start_up_paths();

private:
    std::unique_ptr<MainWin> win_;
};

// One main window at a time, as in the application: every window's tab keeper answers the hub.
void TestMainWinFiles::init() {
    // The window is missing before the first case and after each row of start_up_paths();
    // otherwise the one from the case before is used again.
    if (!win_)
        win_ = qvn_test::make_main_win(true);
}

// The worksheets a case opened are loaded before its files go.
void TestMainWinFiles::cleanup() {
    // After start_up_paths() there is no shared window to wait for, as that case waits for its
    // own.
    if (win_)
        QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*win_), 60000);
}

void TestMainWinFiles::worksheet_named_files_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("as_worksheet");
    QTest::addColumn<QStringList>("box_titles");
    QTest::addColumn<QString>("settings_text"); // "-" when no settings request is sent
    // The signature of a zip entry followed by 60 zero bytes, 64 in all. That is enough to be
    // taken for a worksheet without a question, though there is no usable entry behind it.
    const QByteArray zip = QByteArrayLiteral("PK\x03\x04") + QByteArray(60, '\0');
    QTest::newRow("zip worksheet opens without a question")
        << "sales.qvn" << zip << int(QMessageBox::Yes) << true << QStringList{} << "-";
    QTest::newRow("settings, Yes hands over the whole text")
        << "setup.qvn" << kSettings << int(QMessageBox::Yes) << false
        << QStringList{"Add configuration?"} << QString::fromUtf8(kSettings);
    QTest::newRow("settings, No does nothing") << "setup.qvn" << kSettings << int(QMessageBox::No)
                                               << false << QStringList{"Add configuration?"} << "-";
    QTest::newRow("other letter case is no settings file")
        << "setup.QVN" << kSettings << int(QMessageBox::Yes) << true << QStringList{} << "-";
    // Whatever the text, a file with the extension that is no zip archive asks the question.
    QTest::newRow("text in no settings format, Yes hands it over")
        << "notes.qvn" << QByteArray("hello world\nsecond line\n") << int(QMessageBox::Yes) << false
        << QStringList{"Add configuration?"} << "hello world\nsecond line\n";
    QTest::newRow("keys outside a section, Yes hands them over")
        << "loose.qvn" << QByteArray("key = value\n") << int(QMessageBox::Yes) << false
        << QStringList{"Add configuration?"} << "key = value\n";
    // The length is given because the content begins with a zero byte, at which a length taken
    // from the string would stop and leave the file empty. The 10 bytes are the nine of the
    // literal and its closing zero.
    QTest::newRow("binary junk, No does nothing")
        << "broken.qvn" << QByteArray("\x00\x01\xff\xfe junk", 10) << int(QMessageBox::No) << false
        << QStringList{"Add configuration?"} << "-";
    QTest::newRow("comma-separated file") << "orders.csv" << QByteArray("a,b\n1,2\n")
                                          << int(QMessageBox::Yes) << true << QStringList{} << "-";
}

void TestMainWinFiles::worksheet_named_files() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, answer);
    QFETCH(bool, as_worksheet);
    QFETCH(QStringList, box_titles);
    QFETCH(QString, settings_text);
    QTemporaryDir dir;
    const QString path = write_file(dir, name, content);
    EventHub* hub = app_status_glbl().signals_.get();
    // Both spies have to be connected before the call, since they record only what is emitted
    // after that.
    QSignalSpy worksheets(hub, &EventHub::_on_open_worksheet_page);
    QSignalSpy settings(hub, &EventHub::_on_settings);
    ModalCloser answerer(ModalCloser::answer(QMessageBox::StandardButton(answer)));
    MainWinProbe::_open_initial_file(*win_, path);
    // Compared right after the call with no wait, so the request must have been sent by the time
    // _open_initial_file() returns.
    QCOMPARE(worksheets.count(), as_worksheet ? 1 : 0);
    QCOMPARE(answerer.titles(), box_titles);
    if (settings_text == QStringLiteral("-")) {
        QCOMPARE(settings.count(), 0);
    } else {
        // The count is checked first, as the next line indexes the first record. The text must
        // match in full, including the comment line at the top of kSettings.
        QCOMPARE(settings.count(), 1);
        QCOMPARE(settings[0][0].toString(), settings_text);
    }
    // A worksheet that fails to load may still show its error box: the answerer stays until
    // every load has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*win_), 60000);
}

// Three files are picked at once with the settings file in the middle. Answering No to its
// question must neither stop the third file nor change the order of the other two.
void TestMainWinFiles::chosen_files_open_in_order() {
    QTemporaryDir dir;
    write_file(dir, "first.csv", "a\n1\n");
    write_file(dir, "setup.qvn", kSettings);
    write_file(dir, "third.json", "[]");
    // The dialog starts in this folder, which lets the quoted names below go without a path.
    app_status_glbl().last_used_folder = dir.path();
    QSignalSpy worksheets(app_status_glbl().signals_.get(), &EventHub::_on_open_worksheet_page);
    // The lambda acts on the file dialog only; the question that follows is a message box and gets
    // the No.
    ModalCloser answerer(ModalCloser::answer(QMessageBox::No), [&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal))
            qvn_test::choose_file(dialog,
                                  QStringLiteral("\"first.csv\" \"setup.qvn\" \"third.json\""));
    });
    win_->file_menu_actions().action_open->trigger();
    QCOMPARE(requested(worksheets), (QStringList{"first.csv", "third.json"}));
    QCOMPARE(answerer.titles(), (QStringList{"Open File", "Add configuration?"}));
    QCOMPARE(worksheets[0][1].toString(), QString()); // the tab keeper names the tab
    QCOMPARE(worksheets[0][2].toBool(), false);
    // The pages load before their folder goes.
    QTRY_VERIFY_WITH_TIMEOUT(!loads_pending(*win_), 60000);
}

// Yes on a file that is no text: the Open command ends with "Couldn't open file", the decoding
// failure as its cause, and drops the paths after it; the start-up pass catches nothing.
void TestMainWinFiles::undecodable_configuration_fails_the_caller() {
    QTemporaryDir dir;
    // The bytes 0xff and 0xfe occur in no UTF-8 text, so the Yes leads to a decoding failure and
    // not to a settings request.
    const QString broken = write_file(dir, "broken.qvn", QByteArray("\xff\xfe junk"));
    write_file(dir, "after.csv", "a\n1\n");
    app_status_glbl().last_used_folder = dir.path();
    EventHub* hub = app_status_glbl().signals_.get();
    QSignalSpy worksheets(hub, &EventHub::_on_open_worksheet_page);
    QSignalSpy settings(hub, &EventHub::_on_settings);
    ModalCloser answerer(ModalCloser::answer(QMessageBox::Yes), [&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal))
            qvn_test::choose_file(dialog, QStringLiteral("\"broken.qvn\" \"after.csv\""));
    });
    // Both stay empty if nothing is thrown, and the comparison below then fails, so a missing
    // exception can't pass unnoticed.
    QString failure, trace;
    try {
        win_->file_menu_actions().action_open->trigger();
    } catch (const quorvancore::SystemError& e) {
        failure = e.text;
        trace = e.trace.text();
    }
    QCOMPARE(failure, QStringLiteral("Couldn't open file"));
    // The outer error names no file; the path is found only in the trace, which carries the cause.
    QVERIFY2(trace.contains(QStringLiteral("Could not decode ") + broken), qPrintable(trace));
    QCOMPARE(answerer.titles(), (QStringList{"Open File", "Add configuration?"}));
    QCOMPARE(worksheets.count(), 0);
    QCOMPARE(settings.count(), 0);
    // The same file through the start-up entry: the decoding error arrives as ValueError itself,
    // without the "Couldn't open file" error that the menu command puts around it.
    QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError,
                             MainWinProbe::_open_initial_file(*win_, broken));
    // Titles add up over both calls: two from the menu command, and the question asked once more
    // by the direct call.
    QCOMPARE(answerer.titles().size(), 3);
    QCOMPARE(worksheets.count(), 0);
    QCOMPARE(settings.count(), 0);
}

// Files come in through Open and the start-up paths only: the window takes no drop.
void TestMainWinFiles::dropped_files_open_nothing() {
    QTemporaryDir dir;
    const QString csv = write_file(dir, "first.csv", "a\n1\n");
    QSignalSpy worksheets(app_status_glbl().signals_.get(), &EventHub::_on_open_worksheet_page);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(csv)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The event starts as refused, so if it is accepted afterwards the window must have done it.
    enter.ignore();
    QCoreApplication::sendEvent(win_.get(), &enter);
    QVERIFY(!enter.isAccepted());
    // Sent although the enter event was refused, so that a drop handler would be noticed even
    // without a matching enter handler.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(win_.get(), &drop);
    QCOMPARE(worksheets.count(), 0);
}

void TestMainWinFiles::open_dialog() {
    QTemporaryDir dir;
    const QString csv = write_file(dir, "orders.csv", "a,b\n1,2\n");
    app_status_glbl().last_used_folder = dir.path();
    QSignalSpy worksheets(app_status_glbl().signals_.get(), &EventHub::_on_open_worksheet_page);
    // The lambda writes to these by reference, so they are declared before the answerer and
    // outlive it. `accept` turns the same lambda from cancelling in the first run to choosing the
    // file in the second.
    QString caption, filter_seen;
    bool accept = false;
    ModalCloser answerer(ModalCloser::answer(QMessageBox::Yes), [&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return;
        caption = dialog->windowTitle();
        filter_seen = dialog->selectedNameFilter();
        QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
        if (accept) {
            qvn_test::choose_file(dialog, csv);
        } else {
            dialog->reject();
        }
    });
    // The cancelled run comes first and must leave the spy empty, so the single request seen later
    // belongs to the second run.
    win_->file_menu_actions().action_open->trigger(); // cancelled
    QCOMPARE(worksheets.count(), 0);
    QCOMPARE(caption, QStringLiteral("Open File"));
    QCOMPARE(filter_seen, QStringLiteral("Data and Quorvan AI files (*.csv *.qvn *.xlsx *.json)"));
    accept = true;
    // The second Open action must lead to the same dialog; the lambda checks its folder again.
    win_->file_menu_actions().action_open_menu->trigger();
    QCOMPARE(requested(worksheets), QStringList{"orders.csv"});
    QCOMPARE(app_status_glbl().last_used_folder, dir.path()); // read, never written
    QTRY_VERIFY_WITH_TIMEOUT(!loads_pending(*win_), 60000);
}

void TestMainWinFiles::start_up_paths_data() {
    QTest::addColumn<QStringList>("args");     // after the program name
    QTest::addColumn<QStringList>("requests"); // from the operating system
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("has_initial_files");
    QTest::newRow("nothing") << QStringList{} << QStringList{} << QStringList{} << false;
    // "b.EXE" is opened while "c.exe" is skipped: only the lower-case ending is on the skip list.
    QTest::newRow("skip list is case-sensitive")
        << QStringList{"a.csv", "b.EXE", "c.exe"} << QStringList{} << QStringList{"a.csv", "b.EXE"}
        << true;
    QTest::newRow("code and launcher paths are skipped")
        << QStringList{"tool.py", "lib.so", "run_start_app", "a.csv"} << QStringList{}
        << QStringList{"a.csv"} << true;
    QTest::newRow("missing paths are skipped silently")
        << QStringList{"missing.csv", "a.csv"} << QStringList{} << QStringList{"a.csv"} << true;
    // The argument "b.EXE" comes first, then "a.csv" from the requests; the second "b.EXE" is
    // dropped because the path is already in the list.
    QTest::newRow("requests after arguments, a shared path once")
        << QStringList{"b.EXE"} << QStringList{"a.csv", "b.EXE"} << QStringList{"b.EXE", "a.csv"}
        << true;
    QTest::newRow("a request alone counts")
        << QStringList{} << QStringList{"a.csv"} << QStringList{"a.csv"} << true;
}

void TestMainWinFiles::start_up_paths() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, expected);
    QFETCH(bool, has_initial_files);
    QTemporaryDir dir;
    // Every name used in the rows except "missing.csv" exists on disk, so a skipped "c.exe" or
    // "tool.py" is skipped for its name and not because it is absent.
    for (const char* name : {"a.csv", "b.EXE", "c.exe", "tool.py", "lib.so", "run_start_app"})
        write_file(dir, QString::fromLatin1(name), "x\n1\n");
    const auto in_dir = [&](const QStringList& names) {
        QStringList out;
        for (const QString& n : names)
            out.append(dir.path() + QLatin1Char('/') + n);
        return out;
    };
    // The shared window goes before the new one is built, or two tab keepers would answer the hub
    // and each request would be handled twice.
    win_.reset();
    auto win = qvn_test::make_main_win(true, in_dir(requests));
    // The requests went in with the constructor, while the arguments are set afterwards. The list
    // begins with a program name, as a real command line does, and that entry must not be opened
    // as a file.
    MainWinProbe::set_arguments(*win, QStringList{QStringLiteral("quorvan")} + in_dir(args));
    QCOMPARE(MainWinProbe::_has_initial_files_requested(*win), has_initial_files);
    QSignalSpy worksheets(app_status_glbl().signals_.get(), &EventHub::_on_open_worksheet_page);
    ModalCloser answerer(ModalCloser::answer(QMessageBox::No));
    MainWinProbe::_open_initial_files_startup_blocking(*win);
    QCOMPARE(requested(worksheets), expected);
    // None of the names has the worksheet extension, and skipped or missing paths are passed over
    // without a message, so no box may appear in any row.
    QVERIFY(answerer.titles().isEmpty());
    // cleanup() can't see this local window, so the wait is done here, before the window and then
    // the folder are destroyed.
    QTRY_VERIFY_WITH_TIMEOUT(!qvn_test::page_loading(*win), 60000);
}

QVN_TEST_MAIN(TestMainWinFiles)
#include "test_mainwin_files.moc"
