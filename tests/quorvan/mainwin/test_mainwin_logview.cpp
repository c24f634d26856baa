// SPDX-License-Identifier: GPL-3.0-or-later
// The Application Log command: the tail of a large log behind its header, and saving the text
// shown.
// It reaches the window's private members through MainWinProbe.
#include "mainwin_test_util.h"
#include "platform/shared.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/util.h"
#include "support/main_frame_probe.h"
#include "support/qvn_test_gui.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace quorvan;

namespace {

// Saving hands the file to the desktop's opener, which a test must not start: for the life of
// the scope PATH names only an empty folder, so no opener is found and nothing is launched.
class NoOpenerOnPath {
public:
    NoOpenerOnPath() : was_set_(qEnvironmentVariableIsSet("PATH")), saved_(qgetenv("PATH")) {
        qputenv("PATH", QFile::encodeName(empty_.path()));
    }
    ~NoOpenerOnPath() {
        if (was_set_)
            qputenv("PATH", saved_);
        else
            qunsetenv("PATH");
    }
    Q_DISABLE_COPY_MOVE(NoOpenerOnPath)

private:
    QTemporaryDir empty_;
    bool was_set_;
    QByteArray saved_;
};

} // namespace

class TestMainWinLogView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void shown_text_data();
    void shown_text();
    void viewer_shows_the_tail_and_saves_it();
    void missing_log_fails_before_any_dialog();

private:
    std::unique_ptr<qvn_test::LogCapture> log_;
};

void TestMainWinLogView::initTestCase() {
    log_ = std::make_unique<qvn_test::LogCapture>();
    qvn_test::test_boot_sequence();
}

void TestMainWinLogView::shown_text_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("max_chars");
    QTest::addColumn<QString>("expected");
    const QString head = QStringLiteral("Truncated top of log, displaying bottom ");
    QTest::newRow("exactly the limit is shown whole")
        << QString(2048, 'a') << 2048 << QString(2048, 'a');
    QTest::newRow("one more brings the header")
        << QStringLiteral("b") + QString(2048, 'a') << 2048
        << head +
               "2 KBytes only.\nYou can view entire log file (2 KBytes) located in /x.log\n\n... " +
               QString(2048, 'a');
    QTest::newRow("figures round down")
        << QString(5 * 1024 - 1, 'z') << 2048
        << head +
               "2 KBytes only.\nYou can view entire log file (4 KBytes) located in /x.log\n\n... " +
               QString(2048, 'z');
    QTest::newRow("below one KByte the figure is 0")
        << QString(600, 'q') << 500
        << head +
               "0 KBytes only.\nYou can view entire log file (0 KBytes) located in /x.log\n\n... " +
               QString(500, 'q');
    QTest::newRow("characters, not bytes")
        << QString(1500, QChar(0x00e9)) << 1500 << QString(1500, QChar(0x00e9));
}

void TestMainWinLogView::shown_text() {
    QFETCH(QString, content);
    QFETCH(int, max_chars);
    QFETCH(QString, expected);
    QCOMPARE(MainWinProbe::build_log_view_text(content, max_chars, QStringLiteral("/x.log")),
             expected);
}

void TestMainWinLogView::viewer_shows_the_tail_and_saves_it() {
    auto win = qvn_test::make_main_win(true);
    // A log larger than the viewer's limit, ending in a line we can find.
    const int limit = shared::AppDef::APP_LOG_TO_VIEW_MAX_BYTES;
    const QString log_path = quorvancore::core_conf_glbl().log_path();
    {
        QFile f(log_path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
        const QByteArray line =
            QByteArrayLiteral("2026-01-01 10:00:00 INFO [app] a line of the log\n");
        for (qsizetype written = 0; written < limit + limit / 4; written += line.size())
            f.write(line);
        f.write("the last line, größer\n");
    }
    QTemporaryDir dir;
    const QString saved = dir.path() + QStringLiteral("/app.log");
    QString shown;
    QString title;
    bool live_logs_offered = false;
    using qvn_test::ModalCloser;
    ModalCloser answerer(ModalCloser::answer(QMessageBox::Ok), [&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("Log File (*.log)"));
            qvn_test::choose_file(dialog, saved);
            return;
        }
        if (auto* view = modal->findChild<QPlainTextEdit*>()) {
            title = modal->windowTitle();
            shown = view->toPlainText();
            // As every log viewer, the box takes typing; Save writes what was read.
            QVERIFY(!view->isReadOnly());
            QTest::keyClicks(view, "typed");
            // The application log is the one the viewer can follow live (Windows, macOS).
            const auto* live = modal->findChild<QPushButton*>(QStringLiteral("live_logs_button"));
            live_logs_offered = live && live->isVisibleTo(modal) && live->isEnabled();
            qvn_test::screenshot(modal, QStringLiteral("mainwin_app_log"));
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        }
    });
    {
        const NoOpenerOnPath no_opener;
        QVERIFY(QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty());
        // As on Windows, where the viewer offers live logs when asked to.
        quorvancore::OSHelper::set_os_override(quorvancore::OSHelper::OS::Windows);
        win->file_menu_actions().action_app_log_menu->trigger();
        quorvancore::OSHelper::set_os_override(std::nullopt);
    }
    QCOMPARE(title, QStringLiteral("Quorvan Lumara Log"));
    QVERIFY(live_logs_offered);
    QVERIFY(shown.startsWith(QStringLiteral("Truncated top of log, displaying bottom ") +
                             QString::number(limit / 1024) + QStringLiteral(" KBytes only.")));
    QVERIFY(shown.contains(log_path + QStringLiteral("\n\n... ")));
    QVERIFY(shown.endsWith(QStringLiteral("the last line, größer\n")));
    QCOMPARE(shown.size(), shown.indexOf(QStringLiteral("\n\n... ")) + 6 + limit);
    QFile out(saved);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(out.readAll()), shown); // what was read, not typed, in UTF-8
    QVERIFY(log_->text().contains(QStringLiteral("Save Clicked")));
}

void TestMainWinLogView::missing_log_fails_before_any_dialog() {
    const QString log_path = quorvancore::core_conf_glbl().log_path();
    auto win = qvn_test::make_main_win(true);
    log_->clear(); // the log file is gone until the next record
    QVERIFY(!QFileInfo::exists(log_path));
    bool any_dialog = false;
    using qvn_test::ModalCloser;
    ModalCloser answerer(ModalCloser::answer(QMessageBox::Ok), [&](QWidget* modal) {
        any_dialog = true;
        modal->close();
    });
    QVERIFY_THROWS_EXCEPTION(quorvancore::SystemError, MainWinProbe::_on_app_log(*win));
    QVERIFY(!any_dialog);
}

QVN_TEST_MAIN(TestMainWinLogView)
#include "test_mainwin_logview.moc"
