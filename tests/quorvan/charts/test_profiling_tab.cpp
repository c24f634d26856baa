// SPDX-License-Identifier: GPL-3.0-or-later
// The profile tab against a real local worker: the report found at once or after polls, an
// empty report polled on, a report there when the limit passes still downloaded, the time-out,
// the tab closed while waiting; the job's worker process ends on every road. Then the report's
// readable name (kept when taken), saving, the hint, the page's local-file limits and pictures.
// The web view's members past its public ones are read through its probe (browser_view_probe.h).
#include "support/browser_view_probe.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/region_fixture.h"

#include "quorvan/tabs/tab_test_util.h"
#include "worker/worker_fixture.h"

#include "browser/browser_view.h"
#include "charts/profiling_tab.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/handler_guard.h"
#include "mainwin/main_frame.h"
#include "sdk/cloud/cloud_node.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_statusbar.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineSettings>

namespace quorvan {
// Swaps the function with which a tab gives its downloaded report the readable name. It must stay
// in quorvan and outside the unnamed namespace below, where it would be a different type, local to
// this source. Set it before the download ends, as the tab has no use for it afterwards.
struct ProfilingTabProbe {
    static void set_rename_report(ProfilingTab& t,
                                  std::function<bool(const QString&, const QString&)> rename) {
        t.rename_report_ = std::move(rename);
    }
};
} // namespace quorvan

using namespace quorvan;
using qvn_test::ModalCloser;

namespace {

// Milliseconds, so two minutes. It is only an upper bound: the QTRY macros go on as soon as their
// condition holds, so a passing run does not spend it.
constexpr int kWait = 120000;

// The id becomes a file name both under the worker's home and in the temporary folder, so it is
// written without braces. A fresh one for each tab keeps a report left by an earlier row from
// being found by a later one.
QString new_uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Creates missing parent folders and replaces any earlier content. Empty content counts as
// success, since 0 bytes written equals a size of 0; the "empty first" row needs that. A parent
// that is really a file makes the open fail and gives false.
bool write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// The report as a worker's engine writes it, for a small frame.
QByteArray real_report() {
    QProcess py;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces any inherited PYTHONPATH for the child process only, so that the script imports
    // quorvancore from the source tree under test.
    env.insert(QStringLiteral("PYTHONPATH"),
               qEnvironmentVariable("QVN_TEST_SOURCE_DIR") + QStringLiteral("/src/sdk/python"));
    py.setProcessEnvironment(env);
    py.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, tempfile, os, pandas as pd\n"
                        "from quorvancore.worker_handlers import write_profile\n"
                        "df = pd.DataFrame({'fare': [4.5, 7.25, 12.0, None, 30.5],\n"
                        "                   'zone': ['north', 'south', 'north', 'east', None]})\n"
                        "fd, p = tempfile.mkstemp(suffix='.html'); os.close(fd)\n"
                        "write_profile(df, p, 'trips profile')\n"
                        "sys.stdout.write(open(p).read()); os.unlink(p)\n")});
    // A failed start or a run past 60 seconds is not reported here: the caller gets whatever was
    // printed, perhaps nothing. That is why download_roads looks for the title in the result
    // before using it.
    py.waitForFinished(60000);
    return py.readAllStandardOutput();
}

} // namespace

// One worker and one node serve the whole run, while Qt Test calls init() and cleanup() around
// each data row, so each row gets its own window. Tests place report files in the worker's home
// themselves and thereby decide when the tab's job can find one.
class TestProfilingTab : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    quorvancore::CloudNodePtr node_;
    std::unique_ptr<tabs_test::Window> window;
    // Files the tests leave in the shared temporary folder, outside any QTemporaryDir. Qt Test
    // runs cleanup() after a failed row too, so register a path here as soon as it is known,
    // before an assertion can leave the test.
    QStringList made_files_;

    TabKeeper& keeper() { return *window->win->tab_keeper(); }
    // Where the job looks for a report on the worker. Writing to this path is how a test makes a
    // report "arrive" for the tab opened with the same id.
    QString report_path(const QString& uuid) const {
        return worker_.home() + QStringLiteral("/.quorvan/profiles/") + uuid +
               QStringLiteral(".html");
    }
    // The job's own process on this test's worker. Found by the worker's home: other tests'
    // workers running beside this one share its instance id.
    QList<qint64> job_processes() const {
        return qvn_test::running_pids_with_args(
            {QStringLiteral("--process"), QStringLiteral("--home"), worker_.home()});
    }
    // The limit and the sleep are set in before_open because the job is already under way when
    // open_new returns. The defaults give a two-hour limit that no test reaches and a one-second
    // pause between polls.
    ProfilingTab* open_tab(const QString& name, const QString& uuid, int limit = 7200,
                           int sleep_sec = 1) {
        return keeper().open_new<ProfilingTab>({.tab_name = name,
                                                .before_open =
                                                    [=](ProfilingTab& t) {
                                                        t.download_time_out_seconds = limit;
                                                        t.download_sleep_seconds = sleep_sec;
                                                    }},
                                               node_, uuid);
    }
    // Does nothing for a null tab or one without a report, so it can be called on the time-out
    // road too. Call it straight after the wait, ahead of the assertions, as a failing one returns
    // from the test.
    void forget(const ProfilingTab* tab) {
        if (tab && tab->profile_to_display)
            made_files_ << *tab->profile_to_display;
    }

private Q_SLOTS:
    void initTestCase() {
        const QString started = worker_.start();
        // start() hands back an error text; an empty string means the worker is up.
        QVERIFY2(started.isEmpty(), qPrintable(started));
        node_ = worker_.make_node(QStringLiteral("alice"));
    }
    void init() {
        window = std::make_unique<tabs_test::Window>();
        window->win->resize(1000, 700);
    }
    void cleanup() {
        // Waits while the window still exists, so a job that is ending can finish its work. It
        // also keeps a process from one row out of the next row's counts, which expect at most
        // one.
        QTRY_VERIFY_WITH_TIMEOUT(job_processes().isEmpty(), kWait);
        window.reset();
        for (const QString& f : std::as_const(made_files_))
            QFile::remove(f);
        made_files_.clear();
    }
    void cleanupTestCase() { QVERIFY(worker_.stop()); }

    // Every road ends the job's worker process; a found report is shown under the tab's name.
    void download_roads_data() {
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("shown");
        // A lower bound, not an exact count: how many polls fit in depends on how fast the worker
        // answers.
        QTest::addColumn<int>("min_requests");
        QTest::newRow("found at once") << "at once" << 7200 << true << 1;
        QTest::newRow("found after polls") << "later" << 7200 << true << 2;
        QTest::newRow("size 0 polls on") << "empty first" << 7200 << true << 2;
        // An answer that comes after the limit is not looked at, even one naming the report.
        QTest::newRow("there after the limit") << "at once" << -1 << false << 1;
        // With a limit of 1 second and a sleep of 1 second, the first answer comes inside the
        // limit, the job sleeps, and the next answer comes after it. Hence at least 2 requests.
        QTest::newRow("time-out") << "never" << 1 << false << 2;
    }
    void download_roads() {
        QFETCH(QString, road);
        QFETCH(int, limit);
        QFETCH(bool, shown);
        QFETCH(int, min_requests);
        ModalCloser closer;
        const QString uuid = new_uuid();
        const QString path = report_path(uuid);
        const QByteArray report = real_report();
        // Stops here if the Python run gave nothing. An empty report would otherwise turn the "at
        // once" row into endless polling, and the failure would show up only as a wait of two
        // minutes.
        QVERIFY(report.contains("trips profile"));
        // Written before the tab opens, so that the very first request can find it.
        if (road == QLatin1String("at once"))
            QVERIFY(write(path, report));
        if (road == QLatin1String("empty first"))
            QVERIFY(write(path, {}));
        ProfilingTab* tab = open_tab(QStringLiteral("trips profile"), uuid, limit);
        QVERIFY(tab);
        QCOMPARE(keeper().get_current_tab(), tab);
        QCOMPARE(tab->browser_view->loading_label()->text(),
                 QStringLiteral(".. Generating Advanced Profile .."));
        // The optional must hold a value from here on: the wait below calls value(), which throws
        // on an unset one. False means the job is still running.
        QCOMPARE(tab->profiler_completed, std::optional<bool>(false));
        // The job holds at most one process of its own on the worker, and only while it runs.
        int most_processes = 0;
        // Fires on this thread's event loop, so it samples while the QTRY waits and qWait below
        // run that loop. The counter it writes to is declared first and so outlives it.
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this,
                [&] { most_processes = std::max(most_processes, int(job_processes().size())); });
        sampler.start(50);
        if (road == QLatin1String("later") || road == QLatin1String("empty first")) {
            // Written after the first answer, during the sleep: limit 1 has passed by the next.
            QTRY_VERIFY_WITH_TIMEOUT(tab->download_profile_thread &&
                                         tab->download_profile_thread->request_count() >= 1,
                                     kWait);
            // 1200 ms is longer than the 1-second sleep from open_tab, so a pause between polls
            // can end with no usable report there yet.
            QTest::qWait(1200);
            QVERIFY(write(path, report));
        }
        QTRY_VERIFY_WITH_TIMEOUT(tab->profiler_completed.value(), kWait);
        // Read at once and compared further down: the later waits run the event loop, in which the
        // message could be replaced or expire.
        const QString status = window->win->statusbar()->currentMessage();
        forget(tab);
        QVERIFY(tab->download_profile_thread);
        QVERIFY(tab->download_profile_thread->isFinished());
        QVERIFY(tab->download_profile_thread->request_count() >= min_requests);
        // Ended by the job, not left to the worker's idle clean-up.
        QTRY_VERIFY_WITH_TIMEOUT(job_processes().isEmpty(), 10000);
        sampler.stop();
        // Zero is allowed, because a quick job can start and end its process between two samples.
        QVERIFY(most_processes <= 1);
        // The label gets this text on the time-out road as well, where no report follows; it shows
        // that the waiting ended, not that a page was loaded.
        QCOMPARE(tab->browser_view->loading_label()->text(),
                 QStringLiteral("Displaying profile.."));
        if (!shown) {
            QCOMPARE(closer.seen.size(), 1);
            // The job's own text; the time-out's sentence is in the details.
            QVERIFY2(closer.seen.first().text.endsWith(
                         QStringLiteral("\n\nCould not create advanced profile")),
                     qPrintable(closer.seen.first().text));
            QVERIFY2(
                closer.seen.first().detailed_text.contains(DownloadProfileThread::TIME_OUT_MSG),
                qPrintable(closer.seen.first().detailed_text));
            QVERIFY(!tab->profile_to_display);
            return;
        }
        QCOMPARE(closer.seen.size(), 0);
        QVERIFY(tab->profile_to_display);
        const QFileInfo shown_file(*tab->profile_to_display);
        QCOMPARE(shown_file.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        // Only the start is compared, since the rest holds the time at which the report was shown.
        QVERIFY2(shown_file.fileName().startsWith(QStringLiteral("trips_profile_")),
                 qPrintable(shown_file.fileName()));
        // The downloaded file was renamed, not copied, so nothing is left under its id.
        QVERIFY(!QFileInfo::exists(QDir(QDir::tempPath()).filePath(uuid + ".html")));
        QFile f(shown_file.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), report);
        QCOMPARE(BrowserViewProbe::requested_url(*tab->browser_view),
                 QUrl::fromLocalFile(shown_file.absoluteFilePath()).toString(QUrl::FullyEncoded));
        QCOMPARE(status, QStringLiteral("trips profile is ready"));
        // The hint's late firing changes nothing once the report is there.
        tab->_profiler_taking_too_long_warning();
        QCOMPARE(tab->browser_view->loading_label()->text(),
                 QStringLiteral("Displaying profile.."));
    }

    // Closed while waiting: the job stops, its callback never runs, its process ends.
    void closed_while_waiting() {
        ModalCloser closer;
        const QString uuid = new_uuid();
        ProfilingTab* tab = open_tab(QStringLiteral("slow profile"), uuid, 7200, 2);
        // Closing earlier could stop the job before it had a process, and the check that the
        // process ends would then prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(job_processes().size(), 1, kWait);
        // Closing the tab may delete the thread object. QPointer turns null in that case, which
        // the wait below counts as ended; a raw pointer would dangle. The tab itself is not
        // touched after close_tab either.
        QPointer<DownloadProfileThread> job = tab->download_profile_thread;
        QVERIFY(job);
        keeper().close_tab({.tab = tab, .ask_close_confirmation = false});
        QTRY_VERIFY_WITH_TIMEOUT(!job || job->isFinished(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(job_processes().isEmpty(), kWait);
        // A report arriving now is not fetched: nothing is shown or reported.
        QVERIFY(write(report_path(uuid), "<html>late</html>"));
        // Runs the event loop for a moment, so that a callback still queued would get the chance
        // to open a box or leave a file before the checks.
        QTest::qWait(300);
        QCOMPARE(closer.seen.size(), 0);
        QVERIFY(!QFileInfo::exists(QDir(QDir::tempPath()).filePath(uuid + ".html")));
    }

    void display_name_data() {
        QTest::addColumn<QString>("tab_name");
        QTest::addColumn<QString>("file_name");
        QTest::newRow("spaces") << "my data profile"
                                << "my_data_profile_T.html";
        // Slashes and the dots of ".." vanish here, so the name cannot lead out of the temporary
        // folder. Compare "dots inside", where "v1..2" keeps one dot and becomes "v1.2".
        QTest::newRow("separators and ..") << "../../etc/passwd"
                                           << "etcpasswd_T.html";
        QTest::newRow("backslash and drive") << "C:\\tmp\\x"
                                             << "Ctmpx_T.html";
        // The NUL is appended as a QChar because inside the literal it would end the C string, and
        // the row would not contain it at all.
        QTest::newRow("control characters") << QString("a\tb\nc") + QChar(0) << "abc_T.html";
        QTest::newRow("dots inside") << "v1..2 profile"
                                     << "v1.2_profile_T.html";
        // With every character dropped, the name falls back to "profile" rather than starting with
        // the underscore.
        QTest::newRow("nothing left") << "///"
                                      << "profile_T.html";
        QTest::newRow("non-ASCII kept") << "ré sumé"
                                        << "ré_sumé_T.html";
    }
    void display_name() {
        QFETCH(QString, tab_name);
        QFETCH(QString, file_name);
        // "T" takes the place of the time text, which keeps the expected names fixed.
        QCOMPARE(ProfilingTab::display_file_name(tab_name, QStringLiteral("T")), file_name);
    }

    // A display name already taken within the minute: shown from the downloaded file.
    void taken_name_keeps_download() {
        ModalCloser closer;
        const QString uuid = new_uuid();
        QVERIFY(write(report_path(uuid), "<html><body>kept</body></html>"));
        const QDateTime now = QDateTime::currentDateTime();
        // The readable name carries the time to the minute, and the minute may turn before the
        // report arrives. Started at 10:59:50, the test blocks both the 10.59 and the 11.00 name.
        // The format string must match the one the tab uses, or neither name would collide.
        for (const QDateTime& t : {now, now.addSecs(60)}) {
            const QString taken = QDir(QDir::tempPath())
                                      .filePath(ProfilingTab::display_file_name(
                                          QStringLiteral("kept profile"),
                                          t.toString(QStringLiteral("yyyy-MM-dd_HH.mm"))));
            QVERIFY(write(taken, "other"));
            made_files_ << taken;
        }
        ProfilingTab* tab = open_tab(QStringLiteral("kept profile"), uuid);
        QTRY_VERIFY_WITH_TIMEOUT(tab->profiler_completed.value(), kWait);
        forget(tab);
        // The tab shows the file under its id, since the readable name belonged to someone else;
        // the download is neither lost nor written over the other file.
        QCOMPARE(*tab->profile_to_display, QDir(QDir::tempPath()).filePath(uuid + ".html"));
        QVERIFY(QFileInfo::exists(*tab->profile_to_display));
    }

    // A report that cannot take its readable name: the failure is logged, no page is shown and
    // the report stays under its downloaded name.
    void failed_rename_shows_nothing() {
        ModalCloser closer;
        qvn_test::LogCapture log;
        // The rename function below holds a reference to this folder, so the test must not leave
        // before the tab has called it; the wait for profiler_completed sees to that.
        QTemporaryDir blocked;
        QVERIFY(write(blocked.filePath(QStringLiteral("file")), "not a folder"));
        const QString uuid = new_uuid();
        QVERIFY(write(report_path(uuid), "<html><body>kept</body></html>"));
        const QString downloaded = QDir(QDir::tempPath()).filePath(uuid + ".html");
        // Registered by hand: the path is known in advance, and the failed rename leaves the file
        // in place whatever the tab records.
        made_files_ << downloaded;
        ProfilingTab* tab = keeper().open_new<ProfilingTab>(
            {.tab_name = QStringLiteral("kept profile"),
             .before_open =
                 [&](ProfilingTab& t) {
                     t.download_sleep_seconds = 1;
                     // A real rename that fails: its target's folder is a file.
                     ProfilingTabProbe::set_rename_report(
                         t, [&blocked](const QString& from, const QString& to) {
                             // "file" is a regular file, so "file/<name>" cannot be created.
                             // QFile::rename returns false and leaves the source where it was.
                             return QFile::rename(from, blocked.filePath(QStringLiteral("file/") +
                                                                         QFileInfo(to).fileName()));
                         });
                 }},
            node_, uuid);
        QVERIFY(tab);
        // Completion is marked even though the rename fails, so this wait ends on the failing road
        // too.
        QTRY_VERIFY_WITH_TIMEOUT(tab->profiler_completed.value(), kWait);
        // Logged as the callback leaves, in the same turn of the event loop.
        QVERIFY2(log.text().contains("Could not run thread on finish code"),
                 qPrintable(log.text()));
        QVERIFY2(log.text().contains("Could not rename profile to "), qPrintable(log.text()));
        QVERIFY(QFileInfo::exists(downloaded));
        // An empty address means that the view was never asked to load a page.
        QCOMPARE(BrowserViewProbe::requested_url(*tab->browser_view), QString());
        QCOMPARE(tab->browser_view->loading_label()->text(),
                 QStringLiteral("Displaying profile.."));
        QVERIFY(!window->win->statusbar()->currentMessage().endsWith(" is ready"));
        QCOMPARE(closer.seen.size(), 0);
    }

    void save_data() {
        QTest::addColumn<QString>("state");
        // The mode travels through the data table as a plain int, which needs no metatype
        // registration; save() turns it back into a SaveMode.
        QTest::addColumn<int>("mode");
        // The expected message text. Empty means no box at all, and a text ending in ": " is to be
        // followed by the target path.
        QTest::addColumn<QString>("box");
        QTest::newRow("not ready") << "unset" << int(SaveMode::SAVE) << "Profile not ready yet";
        QTest::newRow("removed") << "removed" << int(SaveMode::SAVE)
                                 << "An error occurred:\n\nCould not locate profile ";
        QTest::newRow("save, no .html") << "ready" << int(SaveMode::SAVE) << "Profile saved to: ";
        QTest::newRow("export data mode")
            << "ready" << int(SaveMode::EXPORT_DATA) << "Profile saved to: ";
        QTest::newRow("cancelled") << "cancel" << int(SaveMode::SAVE_AS) << "";
        // The chosen folder is a file: the failed copy leaves the save for the uncaught-error
        // handling, which logs it and names its kind.
        QTest::newRow("cannot write")
            << "blocked" << int(SaveMode::SAVE)
            << "An error occurred:\n\nSystemError: Could not save the profile to ";
    }
    void save() {
        QFETCH(QString, state);
        QFETCH(int, mode);
        QFETCH(QString, box);
        QTemporaryDir out;
        // For "blocked" the parent of the target is created as a file below, so no copy can be
        // made there. The chosen name has no .html ending in either case.
        const QString target = state == QLatin1String("blocked")
                                   ? out.filePath(QStringLiteral("blocker/copy_without_suffix"))
                                   : out.filePath(QStringLiteral("copy_without_suffix"));
        if (state == QLatin1String("blocked"))
            QVERIFY(write(out.filePath(QStringLiteral("blocker")), "a file, not a folder"));
        QStringList dialogs;
        // The handler acts on file dialogs alone and returns for other widgets, so message boxes
        // are left to the Escape key.
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog)
                return;
            // Recorded before the dialog is answered, so the filter is noted on the cancelled road
            // as well.
            dialogs << dialog->nameFilters().join(QStringLiteral(";"));
            if (state == QLatin1String("cancel")) {
                dialog->reject();
                return;
            }
            qvn_test::choose_file(dialog, target);
        });
        // Made directly, not opened through the keeper. The row sets profile_to_display by hand,
        // so saving is tested without a download.
        auto tab = Tab::create<ProfilingTab>(90, QStringLiteral("p"), node_, new_uuid());
        const QString shown = QDir(out.path()).filePath(QStringLiteral("shown.html"));
        QVERIFY(write(shown, "<html>report</html>"));
        if (state != QLatin1String("unset"))
            tab->profile_to_display = shown;
        // The path stays set while its file is gone, which is a different case from "unset", where
        // the tab has no path at all.
        if (state == QLatin1String("removed"))
            QFile::remove(shown);
        qvn_test::LogCapture log;
        // As the window's save command reaches it.
        const bool returned =
            run_reported([&] { tab->save(SaveMode(static_cast<SaveMode::Value>(mode))); });
        const bool uncaught = state == QLatin1String("blocked");
        // run_reported gives false when an error escaped the save, which only the blocked row
        // expects. The other failures are told to the user by save() itself, and it returns
        // normally.
        QCOMPARE(returned, !uncaught);
        QStringList texts;
        // The closer also records the file dialog, which has to be left out before counting the
        // messages.
        for (const qvn_test::SeenBox& s : closer.seen)
            if (s.is_message_box)
                texts << s.text;
        if (box.isEmpty()) {
            QCOMPARE(texts, QStringList{});
        } else if (uncaught) {
            QCOMPARE(texts.size(), 1);
            // Only the start is compared: the reason for the failed copy follows the path and
            // depends on the system.
            QVERIFY2(texts.first().startsWith(box + target + QStringLiteral(": ")),
                     qPrintable(texts.first()));
            QCOMPARE(log.messages(QStringLiteral("ERROR")), QStringList{QStringLiteral("Error:")});
        } else {
            QCOMPARE(texts.size(), 1);
            // "Profile saved to: " ends in ": ", so the target path is added before comparing.
            // "Profile not ready yet" and the "removed" text are compared just as the row gives
            // them.
            QCOMPARE(texts.first(),
                     box.endsWith(QStringLiteral(": ")) || box.endsWith(QStringLiteral(" to "))
                         ? box + target
                         : box);
        }
        const bool copied = state == QLatin1String("ready");
        // The file must exist under exactly the chosen name, so a save that added .html by itself
        // would fail here. On the other roads nothing may be left at the target.
        QCOMPARE(QFileInfo::exists(target), copied);
        if (copied) {
            QCOMPARE(dialogs, QStringList{QStringLiteral("Html file (*.html)")});
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("<html>report</html>"));
        }
    }

    void hint_and_page_limits() {
        auto tab = Tab::create<ProfilingTab>(91, QStringLiteral("p"), node_, new_uuid());
        QLabel* label = tab->browser_view->loading_label();
        // The hint contains sample code, so the label has to wrap long lines and let the user
        // select the text to copy it.
        QVERIFY(label->wordWrap());
        QCOMPARE(label->textInteractionFlags(), Qt::TextSelectableByMouse);
        QCOMPARE(tab->page_name(), QStringLiteral("Profile"));
        QVERIFY(!tab->get_main_frame_actions_to_hide().contains(QStringLiteral("save")));
        QVERIFY(!tab->get_main_frame_actions_to_hide().contains(QStringLiteral("paste")));
        QWebEngineSettings* settings = BrowserViewProbe::page(*tab->browser_view)->settings();
        // The report is loaded from a file address, which makes it local content to the web
        // engine. With these two settings off, its scripts can read neither other local files nor
        // remote addresses.
        QVERIFY(!settings->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
        QVERIFY(!settings->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
        // The hint replaces the label only while this is false. The test sets the flag and calls
        // the timer's method directly instead of waiting for it to fire; with the flag true, the
        // same call leaves the text alone.
        tab->profiler_completed = false;
        tab->_profiler_taking_too_long_warning();
        QCOMPARE(label->text(), ProfilingTab::hint_text());
        QVERIFY(label->text().contains(
            QStringLiteral("from quorvancore import Profiler\ndf = pd.read_csv('your_file.csv')\n"
                           "Profiler.profile(df)")));
        label->setText(QStringLiteral("Displaying profile.."));
        tab->profiler_completed = true;
        tab->_profiler_taking_too_long_warning();
        QCOMPARE(label->text(), QStringLiteral("Displaying profile.."));
    }

    void screenshots_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screenshots() {
        QFETCH(bool, dark);
        const qvn_test::SchemeScope scheme(dark);
        // init() built its window before the colour scheme was set, so it is rebuilt under the
        // scheme. The old one is destroyed first; plain assignment would let the two exist
        // together for a moment.
        window.reset();
        window = std::make_unique<tabs_test::Window>();
        window->win->resize(1000, 700);
        const QString uuid = new_uuid();
        QVERIFY(write(report_path(uuid), real_report()));
        // No report is ever written for this id, so the tab keeps polling and stays on the hint
        // while its picture is taken.
        ProfilingTab* waiting = open_tab(QStringLiteral("waiting profile"), new_uuid(), 7200, 2);
        waiting->_profiler_taking_too_long_warning();
        const QString scheme_name = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QVERIFY(
            qvn_test::screenshot(window->win.get(), QStringLiteral("profile_hint_") + scheme_name));
        // Opened only after the first picture, because a newly opened tab becomes the current one
        // and would cover the hint.
        ProfilingTab* tab = open_tab(QStringLiteral("trips profile"), uuid);
        QTRY_VERIFY_WITH_TIMEOUT(tab->profiler_completed.value(), kWait);
        forget(tab);
        QTRY_VERIFY_WITH_TIMEOUT(!tab->browser_view->is_busy(), kWait);
        // The engine paints a loaded page a moment later; a picture only, no assertion.
        QTest::qWait(1500);
        QVERIFY(qvn_test::screenshot(window->win.get(), QStringLiteral("profile_") + scheme_name));
        // This job would poll for up to 7200 seconds, while cleanup() waits only 120 for job
        // processes to end, so the tab has to be closed here.
        keeper().close_tab({.tab = waiting, .ask_close_confirmation = false});
    }
};

// The .moc include after it is needed because the Q_OBJECT class is defined in a source file and
// not in a header.
QVN_TEST_MAIN(TestProfilingTab)
#include "test_profiling_tab.moc"
