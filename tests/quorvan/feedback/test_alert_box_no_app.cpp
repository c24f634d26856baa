// SPDX-License-Identifier: GPL-3.0-or-later
// Without an application object no box can be shown: the alert box writes to standard error
// instead, and the caller carries on. This executable never creates an application object.
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"

#include "feedback/alert_box.h"

using quorvan::AlertBox;
using qvn_test::StderrCapture;

namespace {

// This text stands in the middle of the second report in each row: "Error occurred while
// displaying ... message. ", then this, then a full stop, a blank line and the original message.
// It has to match the alert box's own wording exactly.
const QString kNoBox = QStringLiteral("SystemError: No message box could be created");

} // namespace

class TestAlertBoxNoApp : public QObject {
    Q_OBJECT
private slots:
    void writes_to_stderr_data();
    void writes_to_stderr();
    void question_is_not_confirmed();
};

// The number in the call column picks the case in writes_to_stderr(), so rows and cases have to be
// changed together; 4 falls through to the default branch.
void TestAlertBoxNoApp::writes_to_stderr_data() {
    QTest::addColumn<int>("call");
    QTest::addColumn<QString>("expected");
    QTest::newRow("success with details")
        << 0
        << "Error occurred. Saved\nDetails: to sales.qvn\n"
           "Error occurred while displaying success message. " +
               kNoBox + ".\n\nOriginal Message: Saved\nDetails: to sales.qvn\n";
    QTest::newRow("success without details")
        << 1
        << "Error occurred. Saved\n"
           "Error occurred while displaying success message. " +
               kNoBox + ".\n\nOriginal Message: Saved\nDetails: \n";
    // An empty optional and omitted details differ. Here the first report has no Details line and
    // the second ends in "Details: None", while the row above, which leaves the option out, ends
    // in "Details: " with nothing after it.
    QTest::newRow("error with details none keeps the prefix")
        << 2
        << "Error occurred. An error occurred:\n\nDisk full\n"
           "Error occurred while displaying error message. " +
               kNoBox + ".\n\nOriginal Message: An error occurred:\n\nDisk full\nDetails: None\n";
    QTest::newRow("warning") << 3
                             << "Error occurred. Low memory\nDetails: 9% free\n"
                                "Error occurred while displaying warning message. " +
                                    kNoBox +
                                    ".\n\nOriginal Message: Low memory\nDetails: 9% free\n";
    QTest::newRow("information, long message not cut in the line")
        << 4
        << "Error occurred. " + QString(600, 'x') +
               "\nError occurred while displaying info message. " + kNoBox +
               ".\n\nOriginal Message: " + QString(600, 'x') + "\nDetails: \n";
}

void TestAlertBoxNoApp::writes_to_stderr() {
    QFETCH(int, call);
    // The expected texts arise only while no application object exists, so this stops the row
    // early if one was created after all.
    QVERIFY(!QCoreApplication::instance());
    AlertBox alert(nullptr);
    StderrCapture capture;
    switch (call) {
    case 0:
        alert.success(QStringLiteral("Saved"), {.details = QStringLiteral("to sales.qvn")});
        break;
    case 1:
        alert.success(QStringLiteral("Saved"));
        break;
    case 2:
        alert.error(QStringLiteral("Disk full"), {.details = std::nullopt});
        break;
    case 3:
        alert.warning(QStringLiteral("Low memory"), {.details = QStringLiteral("9% free")});
        break;
    default:
        // The length of 600 is repeated in the last data row and has to stay equal to it.
        alert.information(QString(600, QLatin1Char('x')));
        break;
    }
    QTEST(capture.text(), "expected");
}

void TestAlertBoxNoApp::question_is_not_confirmed() {
    AlertBox alert(nullptr);
    StderrCapture capture;
    const auto reply = alert.question(QStringLiteral("Delete?"), {.buttons = alert.Yes | alert.No});
    // With no box there is no answer, and the result is an empty optional, not No. A caller that
    // tests for Yes therefore does not go ahead with the deletion.
    QVERIFY(!reply.has_value());
    QVERIFY(capture.text().contains(
        QStringLiteral("Error occurred while displaying question message. ")));
    QVERIFY(!alert.additional_question_reply());
}

// Written by hand because QTEST_MAIN and its relatives construct an application object before
// running the tests, which would defeat this executable. The environment is prepared before the
// test object exists.
int main(int argc, char** argv) {
    qvn_test::prepare_environment();
    TestAlertBoxNoApp tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "test_alert_box_no_app.moc"
