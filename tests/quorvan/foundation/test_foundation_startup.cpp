// SPDX-License-Identifier: GPL-3.0-or-later
// The application as the user meets it: the launcher comes up headless, logs its start and
// shuts down cleanly; the main window registers and leaves its welcome page; errors nothing
// handled reach the hook and its box on the GUI thread.
#include "app/qvn_app.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/boot_sequence.h"
#include "foundation/qvn_thread.h"
#include "mainwin/main_frame.h"
#include "mainwin/welcome_holder.h"
#include "sdk/core/util.h"
#include "sdk/net/tcp_tunnel.h"
#include "support/qvn_test_gui.h"
#include "widgets/common_widgets_statusbar.h"

#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <functional>

using namespace quorvan;

namespace {

class BrokenError : public quorvancore::Error {
public:
    using Error::Error;
    QString type_name() const override { throw std::runtime_error("no name for this error"); }
};

// A job whose failure cannot even be turned into a result.
class BrokenJob : public QVNThread {
    Q_OBJECT
public:
    using QVNThread::QVNThread;
    ~BrokenJob() override { wait(); }

protected:
    void _run() override { throw BrokenError(QStringLiteral("broken")); }
};

// One run of the launcher, headless in a home of its own with a debug log.
struct LauncherRun {
    QTemporaryDir home;
    QProcess app;
    QString log; // read once it ended
};

// Runs the launcher with the environment `adjust` leaves, until it ends (which must be
// cleanly), and reads its log.
void run_launcher(LauncherRun& run, const std::function<void(QProcessEnvironment&)>& adjust) {
    QDir().mkpath(run.home.path() + QStringLiteral("/.quorvan"));
    {
        QFile conf(run.home.path() + QStringLiteral("/.quorvan/core.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[logging]\ndefault_log_level = DEBUG\n");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), run.home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    adjust(env);
    run.app.setProcessEnvironment(env);
    run.app.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quorvan"), {});
    QVERIFY(run.app.waitForFinished(30000));
    QCOMPARE(run.app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.app.exitCode(), 0);
    QFile log_file(run.home.path() + QStringLiteral("/.quorvan/logs/quorvan.log"));
    QVERIFY(log_file.open(QIODevice::ReadOnly));
    run.log = QString::fromUtf8(log_file.readAll());
}

} // namespace

class TestFoundationStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void launcher_starts_and_exits_cleanly();
    void launcher_quits_at_once_while_the_engine_starts();
    void help_prints_usage_and_opens_no_window_data();
    void help_prints_usage_and_opens_no_window();
    void version_and_unknown_options_answer_without_a_window_data();
    void version_and_unknown_options_answer_without_a_window();
    void main_window_registers_and_enters();
    void dark_mode_follows_the_palette();
    void slot_error_reaches_the_box_data();
    void slot_error_reaches_the_box();
    void job_error_reaches_the_box_on_gui_thread();
    void second_error_while_box_is_open_is_only_logged();
    void user_interrupt_is_neither_logged_nor_shown();

private:
    std::unique_ptr<qvn_test::LogCapture> log_;
    std::unique_ptr<BootSequence> boot_;
    MainWin* win_ = nullptr;
};

void TestFoundationStartup::initTestCase() {
    log_ = std::make_unique<qvn_test::LogCapture>();
    qt_exception_hook();
    // The tutorial question comes three seconds after entry; on a slow machine it would land
    // in a later test's box count.
    app_prefs_glbl().set_last_check_dates__tutorial(QDateTime::currentDateTime());
    boot_ =
        std::make_unique<BootSequence>(qobject_cast<QApplication*>(QCoreApplication::instance()));
    auto win = std::make_unique<MainWin>(boot_.get(), QStringList{});
    win_ = win.get();
    boot_->main_window = std::move(win);
    qt_exception_hook().parent_window = win_;
}

void TestFoundationStartup::cleanupTestCase() {
    win_->run_shutdown_cleanup_tasks();
    boot_.reset();
}

void TestFoundationStartup::launcher_starts_and_exits_cleanly() {
    LauncherRun run;
    run_launcher(run, [](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QVN_QUIT_AFTER_MS"), QStringLiteral("1500"));
    });
    if (QTest::currentTestFailed())
        return;
    const QString& log = run.log;
    const QStringList in_order = {QStringLiteral("Creating initial folders and supporting files"),
                                  QStringLiteral("Applying network proxy settings (if any)"),
                                  QStringLiteral("Initializing Main Window"),
                                  QStringLiteral("Showing main window"),
                                  QStringLiteral("Killing active threads")};
    qsizetype at = 0;
    for (const QString& line : in_order) {
        const qsizetype found = log.indexOf(line, at);
        QVERIFY2(found >= 0, qPrintable(line + QStringLiteral(" missing in:\n") + log));
        at = found;
    }
    QVERIFY(!log.contains(QStringLiteral(" ERROR ")));
    QVERIFY(
        QFileInfo(run.home.path() + QStringLiteral("/quorvan/samples/store_orders.csv")).isFile());
}

void TestFoundationStartup::launcher_quits_at_once_while_the_engine_starts() {
    // The timing marks close the window as soon as it has painted: the engine is then still
    // loading pandas, and the exit does not wait for it.
    LauncherRun run;
    run_launcher(run, [](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QVN_TIMING_MARKS"), QStringLiteral("1"));
        env.remove(QStringLiteral("QVN_QUIT_AFTER_MS"));
    });
    if (QTest::currentTestFailed())
        return;
    const QByteArray marks = run.app.readAllStandardError();
    const QString& log = run.log;
    QVERIFY2(marks.contains("qvn-mark shown ") && marks.contains("qvn-mark close "),
             marks.constData());
    QVERIFY2(log.contains(QStringLiteral("Killing active threads")), qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral(" ERROR ")));
}

// The launcher with no display at all: what it answers needs none, a window could not even be
// made. Should a window come up after all, it closes itself and the caller's checks fail.
void run_without_display(QProcess& app, const QTemporaryDir& home, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("QVN_QUIT_AFTER_MS"), QStringLiteral("10000"));
    app.setProcessEnvironment(env);
    app.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quorvan"), args);
}

void TestFoundationStartup::help_prints_usage_and_opens_no_window_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")};
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")};
    QTest::newRow("with a file and a Qt option")
        << QStringList{QStringLiteral("sales.csv"), QStringLiteral("-stylesheet"),
                       QStringLiteral("none.qss"), QStringLiteral("--help")};
}

void TestFoundationStartup::help_prints_usage_and_opens_no_window() {
    QFETCH(QStringList, args);
    QTemporaryDir home;
    QProcess app;
    run_without_display(app, home, args);
    QVERIFY(app.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(app.readAllStandardOutput());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(out.startsWith(QStringLiteral("Usage: ")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("[file...]")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("--help")), qPrintable(out));
    // Nothing of a start: no folders, no log.
    QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/.quorvan")));
}

void TestFoundationStartup::version_and_unknown_options_answer_without_a_window_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString version = QStringLiteral("Quorvan ") + QStringLiteral(QVN_APP_VERSION) + '\n';
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0 << version
                               << QString();
    QTest::newRow("-v after a file and a Qt option")
        << QStringList{QStringLiteral("sales.csv"), QStringLiteral("-style"),
                       QStringLiteral("Fusion"), QStringLiteral("-v")}
        << 0 << version << QString();
    QTest::newRow("unknown long option")
        << QStringList{QStringLiteral("--bogus")} << 2 << QString()
        << QStringLiteral("quorvan: unknown option '--bogus'\nUsage: ");
    QTest::newRow("unknown after a file")
        << QStringList{QStringLiteral("sales.csv"), QStringLiteral("-x")} << 2 << QString()
        << QStringLiteral("quorvan: unknown option '-x'\nUsage: ");
    QTest::newRow("a Qt option's value is not an option")
        << QStringList{QStringLiteral("-stylesheet"), QStringLiteral("-odd.qss"),
                       QStringLiteral("--nope=1")}
        << 2 << QString() << QStringLiteral("quorvan: unknown option '--nope=1'\nUsage: ");
}

void TestFoundationStartup::version_and_unknown_options_answer_without_a_window() {
    QFETCH(QStringList, args);
    QFETCH(int, exit_code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir home;
    QProcess app;
    run_without_display(app, home, args);
    QVERIFY(app.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(app.readAllStandardOutput());
    const QString complained = QString::fromLocal8Bit(app.readAllStandardError());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), exit_code);
    QCOMPARE(said, out);
    if (err.isEmpty())
        QCOMPARE(complained, QString());
    else
        QVERIFY2(complained.startsWith(err), qPrintable(complained));
    QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/.quorvan")));
}

void TestFoundationStartup::main_window_registers_and_enters() {
    MainWin* win = win_;
    AppStatus& status = app_status_glbl();
    QCOMPARE(status.main_frame, win);
    QCOMPARE(status.toolbar, win->toolbar());
    QCOMPARE(status.menubar, win->menubar());
    QCOMPARE(status.statusbar, win->statusbar());
    QCOMPARE(status.tab_holder, win->tab_holder());
    QCOMPARE(win->statusbar()->app_status, &status);
    QVERIFY(status.tcp_tunnel_manager);
    QCOMPARE(win->tab_holder()->tabPosition(), QTabWidget::South);
    QVERIFY(win->thread_manager());
    QVERIFY(win->tab_keeper());
    QObject owner;
    BrokenJob job(&owner);
    QCOMPARE(job.parent(), win); // the main window owns every job
    job.setParent(nullptr);

    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win));
    QVERIFY(!win->toolbar()->isVisible());
    win->enable_entry_when_ready();
    auto* enter = win->welcome_holder_widget()->findChild<QPushButton*>(
        QStringLiteral("start_exploring_button"));
    auto* starting =
        win->welcome_holder_widget()->findChild<QLabel*>(QStringLiteral("starting_up_label"));
    QVERIFY(enter && starting);
    QTRY_VERIFY(enter->isVisible());
    QVERIFY(!starting->isVisible());
    qvn_test::screenshot(win, QStringLiteral("main_window_welcome"));

    qvn_test::ModalCloser closer;
    QTest::mouseClick(enter, Qt::LeftButton);
    for (const QString& t : closer.texts)
        qWarning("modal: %s", qPrintable(t));
    QVERIFY(win->toolbar()->isVisible());
    QVERIFY(win->menubar()->isVisible());
    QVERIFY(win->tab_holder()->isVisible());
    QCOMPARE(win->central_stacked_widget()->currentWidget(), win->central_widget());
    QCOMPARE(win->central_stacked_widget()->count(), 1);
    win->statusbar()->showMessage2(QStringLiteral("Steps completed successfully"), 5000);
    QVERIFY(win->statusbar()->floating_status_label->isVisible());
    qvn_test::screenshot(win, QStringLiteral("main_window_working"));

    QTest::keyPress(win, Qt::Key_Control);
    QVERIFY(status.ctl_pressed);
    QTest::keyPress(win, Qt::Key_Shift);
    QVERIFY(status.shift_pressed);
    QTest::keyPress(win, Qt::Key_A);
    QVERIFY(!status.shift_pressed);
    QVERIFY(status.ctl_pressed);
    QTest::keyRelease(win, Qt::Key_Control);
    QVERIFY(!status.ctl_pressed);
}

void TestFoundationStartup::dark_mode_follows_the_palette() {
    MainWin* win = win_;
    const QPalette light = QApplication::palette();
    QVERIFY(!win->is_dark_mode());
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Base, QColor(0x18, 0x18, 0x1c));
    dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x36));
    dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    QApplication::setPalette(dark);
    QVERIFY(win->is_dark_mode());
    QTRY_VERIFY(app_status_glbl().is_dark_mode);
    qvn_test::screenshot(win, QStringLiteral("main_window_working_dark"));
    QApplication::setPalette(light);
    QTRY_VERIFY(!app_status_glbl().is_dark_mode);
}

void TestFoundationStartup::slot_error_reaches_the_box_data() {
    QTest::addColumn<QString>("kind"); // what is thrown: one of this system's errors or "python"
    QTest::addColumn<QString>("text");
    // The box's message after its heading, and the details' last line: "<type>: <text>".
    QTest::addColumn<QString>("line");
    QTest::newRow("our value error") << "ValueError"
                                     << "boom in a slot"
                                     << "ValueError: boom in a slot";
    QTest::newRow("settings refusal")
        << "ValueError"
        << "Your network proxy passwords do not match. Please enter again"
        << "ValueError: Your network proxy passwords do not match. Please enter again";
    QTest::newRow("our missing key") << "KeyError"
                                     << "'nope'"
                                     << "KeyError: 'nope'";
    QTest::newRow("python code") << "python"
                                 << "name 'x' is not defined"
                                 << "NameError: name 'x' is not defined";
    QTest::newRow("no text") << "TimeoutError"
                             << ""
                             << "TimeoutError: ";
    // A timed take of a lock held elsewhere: its error has no message.
    QTest::newRow("a lock's time-out") << "lock"
                                       << ""
                                       << "TimeoutError: ";
}

void TestFoundationStartup::slot_error_reaches_the_box() {
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, line);
    qvn_test::ModalCloser closer;
    log_->clear();
    QObject target;
    QMetaObject::invokeMethod(
        &target,
        [kind, text] {
            if (kind == QLatin1String("ValueError"))
                throw quorvancore::ValueError(text);
            if (kind == QLatin1String("KeyError"))
                throw quorvancore::KeyError(text);
            if (kind == QLatin1String("TimeoutError"))
                throw quorvancore::TimeoutError(text);
            if (kind == QLatin1String("lock")) {
                QMutex mutex;
                qvn_test::HeldLock held(mutex);
                quorvancore::TimedLocker lock(mutex, 10);
            }
            // As the engine hands over what Python code raised: its type, text and traceback.
            throw quorvancore::EngineError(QStringLiteral("NameError"), text,
                                           QStringLiteral("Traceback (most recent call last):\n"
                                                          "  File \"<code>\", line 2, in f"));
        },
        Qt::QueuedConnection);
    QTRY_COMPARE(closer.seen.size(), 1);
    QCOMPARE(closer.seen[0].text, QStringLiteral("An error occurred:\n\n") + line);
    QVERIFY(closer.seen[0].detailed_text.startsWith(
        QStringLiteral("Traceback (most recent call last):\n")));
    QVERIFY2(closer.seen[0].detailed_text.endsWith(line + QLatin1Char('\n')),
             qPrintable(closer.seen[0].detailed_text));
    QCOMPARE(closer.seen[0].parent, boot_->main_window.get());
    QCOMPARE(log_->count(QStringLiteral("ERROR [app] Error:")), 1);
}

void TestFoundationStartup::job_error_reaches_the_box_on_gui_thread() {
    qvn_test::ModalCloser closer;
    log_->clear();
    QObject owner;
    BrokenJob job(&owner);
    job.setParent(nullptr);
    job.start();
    QVERIFY(job.wait(5000));
    QCOMPARE(closer.seen.size(), 0); // queued: shown only when the GUI thread gets to it
    QTRY_COMPARE(closer.seen.size(), 1);
    QVERIFY2(closer.seen[0].text.contains(QStringLiteral("no name for this error")),
             qPrintable(closer.seen[0].text));
}

void TestFoundationStartup::second_error_while_box_is_open_is_only_logged() {
    // The second error comes while the first box is the one on screen: from the closer as it
    // meets that box, before it closes it. A box stacked on the first would hold that call, so a
    // timer of its own closes such a box, and the check below fails.
    bool second_sent = false, stacked = false;
    qvn_test::ModalCloser closer([&](QMessageBox* box) {
        if (!second_sent) {
            second_sent = true;
            QTimer::singleShot(0, box, [box, &stacked] {
                if (QWidget* other = QApplication::activeModalWidget(); other && other != box) {
                    stacked = true;
                    other->close();
                }
            });
            qt_exception_hook().exception_hook(QStringLiteral("KeyError"), QStringLiteral("second"),
                                               {});
        }
        QTest::keyClick(box, Qt::Key_Escape);
    });
    log_->clear();
    qt_exception_hook().exception_hook(QStringLiteral("ValueError"), QStringLiteral("first"), {});
    QTRY_VERIFY(second_sent);
    QTRY_COMPARE(closer.seen.size(), 1);
    QVERIFY(qvn_test::look_when_timer_fires(50)); // no second box comes later
    QCOMPARE(closer.seen.size(), 1);
    QVERIFY(!stacked);
    QCOMPARE(log_->count(QStringLiteral("ERROR [app] Error:")), 2);
    // After the box is closed the next error shows again.
    qt_exception_hook().exception_hook(QStringLiteral("KeyError"), QStringLiteral("third"), {});
    QCOMPARE(closer.seen.size(), 2);
}

void TestFoundationStartup::user_interrupt_is_neither_logged_nor_shown() {
    qvn_test::ModalCloser closer;
    log_->clear();
    qt_exception_hook().exception_hook(kUserInterruptType, QString(), {});
    QVERIFY(qvn_test::look_when_timer_fires(50)); // past any box it could have queued
    QCOMPARE(closer.seen.size(), 0);
    QCOMPARE(log_->count(QStringLiteral("Error:")), 0);
}

int main(int argc, char** argv) {
    qvn_test::prepare_environment();
    app::QVNApp application(argc, argv);
    application.setAttribute(Qt::AA_Use96Dpi, true);
    TestFoundationStartup tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_foundation_startup.moc"
