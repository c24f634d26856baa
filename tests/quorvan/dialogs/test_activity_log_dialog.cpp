// SPDX-License-Identifier: GPL-3.0-or-later
// The activity log viewer: the text scrolled to its end, how it closes, Save, and live logs:
// a terminal command on Windows and macOS that quotes the log path, none on Linux.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "dialogs/dialogs_log.h"
#include "dialogs/ui_form_activitylogdialog.h"
#include "feedback/icon_store.h"
#include "sdk/core/util.h"
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using quorvan::ActivityLogDialog;
using quorvan::ActivityLogDialogProbe;
using quorvancore::OSHelper;

namespace {

// Answers as the given operating system for one scope.
struct PretendOS {
    // The override is one process-wide value. The destructor clears it instead of restoring an
    // earlier one, so two of these must not overlap: the end of the inner one would also end the
    // outer one.
    explicit PretendOS(OSHelper::OS os) { OSHelper::set_os_override(os); }
    ~PretendOS() { OSHelper::set_os_override(std::nullopt); }
};

// A home folder of the test's choosing for one scope.
struct HomeScope {
    // The old value is read in the initialiser, before the body changes the variable. The folder
    // is created as well, so HOME names a directory that exists.
    explicit HomeScope(const QString& home) : saved(qgetenv("HOME")) {
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
    }
    ~HomeScope() { qputenv("HOME", saved); }
    QByteArray saved;
};

// Takes the place of the launcher that the dialog calls, noting each command and answering true
// without starting a program. The callback captures `this`, so the recorder must stay where it was
// built.
struct Recorder {
    Recorder() {
        ActivityLogDialog::set_launcher([this](const ActivityLogDialog::Command& c) {
            commands << c;
            return true;
        });
    }
    // An empty function removes the callback, and with it the pointer to this object, before
    // `commands` is gone.
    ~Recorder() { ActivityLogDialog::set_launcher({}); }
    QList<ActivityLogDialog::Command> commands;
};

QString long_log(int lines) {
    QStringList out;
    for (int i = 1; i <= lines; ++i)
        out << QStringLiteral("line %1 of the activity").arg(i);
    return out.join('\n');
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot of the same name
// ending in _data.
class TestActivityLogDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void shows_the_text_scrolled_to_its_end();
    void closing_data();
    void closing();
    void live_logs_button_by_os_data();
    void live_logs_button_by_os();
    void terminal_commands_quote_the_path_data();
    void terminal_commands_quote_the_path();
    void linux_has_no_live_logs();
    void screenshots();
};

void TestActivityLogDialog::initTestCase() {
    // The icon store is shared by the whole process, so its mode is fixed here, before the first
    // dialog is built.
    quorvan::icons_glbl().is_dark_mode = false;
    quorvan::icons_glbl().reset_icons();
}

void TestActivityLogDialog::shows_the_text_scrolled_to_its_end() {
    ActivityLogDialog dialog(nullptr, long_log(2000));
    dialog.show();
    // The scroll range depends on the laid-out size of the box, so the bar is read only once the
    // window is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Activity Log"));
    QVERIFY(!dialog.windowIcon().isNull());
    QPlainTextEdit* box = ActivityLogDialogProbe::ui(dialog)->activityLogsTextEdit;
    QCOMPARE(box->toPlainText(), long_log(2000));
    // QFontInfo tells of the font actually in use, which can differ from the one the widget asked
    // for.
    QVERIFY(QFontInfo(box->font()).fixedPitch());
    QScrollBar* bar = box->verticalScrollBar();
    // Without a real range the next check would prove nothing: a text that fits has value 0 and
    // maximum 0, which are equal without any scrolling.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(!dialog.was_saved());
    // The fourth constructor argument is left out here, and live logs are then off on whatever
    // system runs the test.
    QVERIFY(!ActivityLogDialogProbe::ui(dialog)->live_logs_button->isVisible());

    ActivityLogDialog empty(nullptr, QString(), QStringLiteral("Worker Log"));
    QCOMPARE(empty.windowTitle(), QStringLiteral("Worker Log"));
    QVERIFY(ActivityLogDialogProbe::ui(empty)->activityLogsTextEdit->toPlainText().isEmpty());
}

// OK and Save both end as Accepted, so the result code cannot tell them apart; the third column,
// compared with was_saved(), does.
void TestActivityLogDialog::closing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("save_clicked");
    QTest::newRow("OK") << "ok" << int(QDialog::Accepted) << false;
    QTest::newRow("Save") << "save" << int(QDialog::Accepted) << true;
    QTest::newRow("Escape") << "escape" << int(QDialog::Rejected) << false;
}

void TestActivityLogDialog::closing() {
    QFETCH(QString, how);
    QFETCH(int, result);
    QFETCH(bool, save_clicked);
    ActivityLogDialog dialog(nullptr, QString());
    // open() returns at once, unlike exec(), which would block here before the test could send its
    // key or click.
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    if (how == "escape")
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        QTest::mouseClick(ActivityLogDialogProbe::ui(dialog)->buttonBox->button(
                              how == "ok" ? QDialogButtonBox::Ok : QDialogButtonBox::Save),
                          Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), result);
    QCOMPARE(dialog.was_saved(), save_clicked);
}

void TestActivityLogDialog::live_logs_button_by_os_data() {
    QTest::addColumn<int>("os");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("shown");
    // Each system gives two rows. Linux expects a hidden button in both, since asking for live
    // logs is not enough there.
    const QList<std::pair<const char*, OSHelper::OS>> systems{{"Windows", OSHelper::OS::Windows},
                                                              {"macOS", OSHelper::OS::Mac},
                                                              {"Linux", OSHelper::OS::Linux}};
    for (const auto& [name, os] : systems) {
        QTest::addRow("%s, enabled", name) << int(os) << true << (os != OSHelper::OS::Linux);
        QTest::addRow("%s, not enabled", name) << int(os) << false << false;
    }
}

void TestActivityLogDialog::live_logs_button_by_os() {
    QFETCH(int, os);
    QFETCH(bool, enabled);
    QFETCH(bool, shown);
    // Declared before the dialog, so the pretended system is in force from its construction to its
    // destruction.
    PretendOS pretend{OSHelper::OS(os)};
    ActivityLogDialog dialog(nullptr, "log", "Application Log", enabled);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(ActivityLogDialogProbe::ui(dialog)->live_logs_button->isVisible(), shown);
}

// A home folder with a blank, quotes and shell characters still reaches the terminal as one
// literal path.
void TestActivityLogDialog::terminal_commands_quote_the_path_data() {
    QTest::addColumn<int>("os");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("last_argument"); // %1: the log path as quoted for that system
    QTest::newRow("Windows") << int(OSHelper::OS::Windows) << "powershell"
                             << "Get-Content -LiteralPath '%1' -Wait";
    QTest::newRow("macOS") << int(OSHelper::OS::Mac) << "osascript"
                           << "tell app \"Terminal\" to do script \"tail -f \" & quoted form "
                              "of \"%1\"";
}

void TestActivityLogDialog::terminal_commands_quote_the_path() {
    QFETCH(int, os);
    QFETCH(QString, program);
    QFETCH(QString, last_argument);
    QTemporaryDir base;
    // The folder name holds a blank, an apostrophe, double quotes, a dollar sign, backticks and an
    // ampersand, so a path quoted for the wrong language comes out changed.
    const QString home = base.path() + "/Ann O'Neil \"$HOME\" `x` & co";
    // Locals die in reverse order: HOME is put back before the temporary folder it points into is
    // removed.
    HomeScope scope(home);
    PretendOS pretend{OSHelper::OS(os)};
    Recorder recorder;
    ActivityLogDialog dialog(nullptr, "log", "Application Log", true);
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(ActivityLogDialogProbe::ui(dialog)->live_logs_button, Qt::LeftButton);
    QCOMPARE(recorder.commands.size(), 1);
    const ActivityLogDialog::Command& c = recorder.commands.first();
    QCOMPARE(c.program, program);
    // The separators are those of the machine running the test, not of the pretended system, so
    // the expectation is converted in the same way.
    QString path = QDir::toNativeSeparators(home + "/.quorvan/logs/quorvan.log");
    if (program == "powershell") {
        QCOMPARE(c.arguments.mid(0, 3), (QStringList{"-NoProfile", "-NoExit", "-Command"}));
        // In a single-quoted PowerShell string only the quote itself needs doubling: O'Neil
        // becomes O''Neil, while $HOME and the backticks stay literal.
        path.replace("'", "''");
    } else {
        QCOMPARE(c.arguments.first(), QStringLiteral("-e"));
        // Backslashes go first; in the other order the ones added before the double quotes would
        // be doubled too. "$HOME" becomes \"$HOME\". Quoting for the shell is left to
        // AppleScript's "quoted form of".
        path.replace("\\", "\\\\").replace("\"", "\\\"");
    }
    QCOMPARE(c.arguments.last(), last_argument.arg(path));
    // Launching closes the viewer as rejected; nothing is to be saved.
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.was_saved());
}

// Even asked for, live logs on Linux start nothing and follow nothing: the handler refuses.
void TestActivityLogDialog::linux_has_no_live_logs() {
    PretendOS pretend(OSHelper::OS::Linux);
    // Present so that a launch, should one happen, is noted and fails the check below instead of
    // opening a terminal.
    Recorder recorder;
    ActivityLogDialog dialog(nullptr, "old line", "Application Log", true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Has to exist before the handler runs, because the message box blocks until something closes
    // it.
    qvn_test::ModalCloser closer;
    // The button is hidden on Linux and cannot be clicked, so the handler is called directly
    // through the probe.
    ActivityLogDialogProbe::on_live_logs(dialog);
    QCOMPARE(closer.seen.size(), 1);
    QVERIFY2(closer.seen[0].text.contains("Don't know how to open live logs for your OS"),
             qPrintable(closer.seen[0].text));
    QVERIFY(recorder.commands.isEmpty());
    // The dialog stays open, and its caption and text are unchanged, so the refusal left no trace
    // in the viewer.
    QVERIFY(dialog.isVisible());
    QCOMPARE(ActivityLogDialogProbe::ui(dialog)->live_logs_button->text(),
             QStringLiteral("Live logs"));
    QCOMPARE(ActivityLogDialogProbe::ui(dialog)->activityLogsTextEdit->toPlainText(),
             QStringLiteral("old line"));
}

void TestActivityLogDialog::screenshots() {
    for (const bool dark : {false, true}) {
        qvn_test::SchemeScope scheme(dark);
        // Fixing the system to Linux keeps the live logs button out of the picture, so the layout
        // does not depend on the machine taking it.
        PretendOS pretend(OSHelper::OS::Linux);
        ActivityLogDialog dialog(nullptr, long_log(80), "Application Log", true);
        dialog.resize(900, 420);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        qvn_test::screenshot(&dialog,
                             QStringLiteral("activity_log_dialog_") +
                                 (dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
}

QVN_TEST_MAIN(TestActivityLogDialog)
#include "test_activity_log_dialog.moc"
