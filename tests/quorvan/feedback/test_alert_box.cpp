// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/qvn_test_gui.h"

#include "feedback/alert_box.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"

#include <QDialog>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextEdit>

#include <functional>

using quorvan::AlertBox;
using quorvan::AlertBoxType;
using qvn_test::ModalCloser;
using qvn_test::SeenBox;

namespace quorvan {
// Reaches the private lookups, which no public call can hand an out-of-range kind.
struct AlertBoxProbe {
    static QString title(AlertBoxType t) { return AlertBox::get_default_title_(t); }
    static QMessageBox::Icon icon(AlertBoxType t) { return AlertBox::get_default_icon_(t); }
    // Takes a mutable box because a lookup with a non-empty resource also rewrites custom_pixmap:
    // a picture that loads is kept there, and one that fails clears it. custom_pictures() relies
    // on both effects.
    static std::optional<QPixmap> pixmap(AlertBox& box, AlertBoxType t, const QString& res = {}) {
        return box.get_pixmap_(t, res);
    }
    static std::optional<QPixmap> custom(const AlertBox& box) { return box.custom_pixmap; }
};
} // namespace quorvan
using quorvan::AlertBoxProbe;

// Lets the enum pass through addColumn and QFETCH as a column type. It has to stand at global
// scope and ahead of the first column that uses it.
Q_DECLARE_METATYPE(AlertBoxType)

namespace {

// Non-empty on purpose: an empty path would ask for the kind's own picture, while this one makes
// the load fail and so brings out the standard icon.
const QString kMissing = QStringLiteral(":/rc/img/no/such/picture.png");

// Shows one box of `kind` through the public call, closing it with Escape.
SeenBox show_kind(AlertBox& alert, AlertBoxType kind, const QString& msg, const QString& pixmap,
                  const std::optional<QString>& details = QString(), const QString& title = {}) {
    // The closer has to exist before the call below, because the call returns only once its box is
    // closed.
    ModalCloser driver;
    switch (kind) {
    case AlertBoxType::SUCCESS:
        alert.success(msg, {.details = details, .title = title, .custom_pixmap_resource = pixmap});
        break;
    case AlertBoxType::INFO:
        alert.information(msg,
                          {.details = details, .title = title, .custom_pixmap_resource = pixmap});
        break;
    case AlertBoxType::ERROR:
        // user_error keeps the "An error occurred:" prefix off the text, so callers can expect the
        // bare message for errors as for the other kinds.
        alert.error(msg, {.details = details,
                          .title = title,
                          .user_error = true,
                          .custom_pixmap_resource = pixmap});
        break;
    case AlertBoxType::WARN:
        alert.warning(msg, {.details = details, .title = title, .custom_pixmap_resource = pixmap});
        break;
    case AlertBoxType::QUESTION:
        alert.question(msg, {.details = details, .title = title, .custom_pixmap_resource = pixmap});
        break;
    }
    // QCOMPARE cannot be used here, since it expands to a plain return and this function returns a
    // value. Stopping the run also keeps first() from being called on an empty list.
    if (driver.seen.size() != 1)
        qFatal("expected exactly one box, saw %d", int(driver.seen.size()));
    // Returned by value, as the list dies with the driver at the end of this function.
    return driver.seen.first();
}

// Writes a plain red picture of the given size. The suffix of `name` chooses the file format, and
// the returned path is good only while `dir` lives, because QTemporaryDir removes its folder when
// destroyed.
QString write_png(const QTemporaryDir& dir, const QString& name, QSize size) {
    QImage img(size, QImage::Format_ARGB32);
    // A QImage built from a size starts with undefined pixels, so it has to be filled before
    // saving.
    img.fill(Qt::red);
    const QString path = dir.filePath(name);
    img.save(path);
    return path;
}

} // namespace

// Drives AlertBox through its public calls, with a ModalCloser that acts on each box and records
// what it showed. QTest runs the private slots in declaration order and calls a test once for each
// row of the matching _data slot. Each test builds its own AlertBox, so replies and custom
// pictures do not carry over. The application style set by the last test does stay, so a test
// added after it would run under Fusion.
class TestAlertBox : public QObject {
    Q_OBJECT
private slots:
    void kinds_data();
    void kinds();
    void kind_pictures_or_standard_icons_data();
    void kind_pictures_or_standard_icons();
    void lookups_for_unknown_kind();
    void message_prefix_data();
    void message_prefix();
    void long_message_cut_into_details_data();
    void long_message_cut_into_details();
    void trace_appended_for_failures_data();
    void trace_appended_for_failures();
    void check_box_reply();
    void question_replies_data();
    void question_replies();
    void modality_follows_open_dialogs();
    void custom_pictures();
    void windows_scales_pictures_data();
    void windows_scales_pictures();
    void closed_boxes_are_released();
    void nested_box_keeps_outer_reply();
    void parent_gone_while_open();
    void later_boxes_open_over_the_open_one_data();
    void later_boxes_open_over_the_open_one();
    void details_pane_is_qts_own();
    void screenshot_error_with_details_data();
    void screenshot_error_with_details();
};

// An empty title asks for the kind's default. Icons are stored as plain ints, which need no
// metatype of their own.
void TestAlertBox::kinds_data() {
    QTest::addColumn<AlertBoxType>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected_title");
    QTest::addColumn<int>("standard_icon");
    QTest::newRow("info") << AlertBoxType::INFO << ""
                          << "Info" << int(QMessageBox::Information);
    QTest::newRow("success") << AlertBoxType::SUCCESS << ""
                             << "Success" << int(QMessageBox::Information);
    QTest::newRow("error uses warning icon") << AlertBoxType::ERROR << ""
                                             << "Error" << int(QMessageBox::Warning);
    QTest::newRow("warning") << AlertBoxType::WARN << ""
                             << "Warning" << int(QMessageBox::Warning);
    QTest::newRow("question") << AlertBoxType::QUESTION << ""
                              << "Question" << int(QMessageBox::Question);
    // A title of one's own replaces only the default title; the icon still follows the kind.
    QTest::newRow("own title") << AlertBoxType::ERROR << "Tutorial"
                               << "Tutorial" << int(QMessageBox::Warning);
}

// A custom picture that cannot be loaded leaves the kind's standard icon, whatever pictures
// the resources hold.
void TestAlertBox::kinds() {
    QFETCH(AlertBoxType, kind);
    QFETCH(QString, title);
    QMainWindow win;
    AlertBox alert(&win);
    // The braces pass details that are not set at all, whereas leaving the argument out would pass
    // a set but empty string.
    const SeenBox seen = show_kind(alert, kind, QStringLiteral("Hello"), kMissing, {}, title);
    QTEST(seen.title, "expected_title");
    QFETCH(int, standard_icon);
    QCOMPARE(int(seen.icon), standard_icon);
    QCOMPARE(seen.text, QStringLiteral("Hello"));
    // The box must be a child of the window given to AlertBox; closed_boxes_are_released() and
    // later_boxes_open_over_the_open_one() find boxes through that link.
    QCOMPARE(seen.parent, &win);
    QVERIFY(seen.detailed_text.isEmpty()); // empty details add no details button
    QVERIFY(!seen.has_check_box);
}

void TestAlertBox::kind_pictures_or_standard_icons_data() {
    QTest::addColumn<AlertBoxType>("kind");
    QTest::addColumn<QString>("resource");
    QTest::addColumn<int>("standard_icon");
    QTest::newRow("info") << AlertBoxType::INFO << ":/rc/img/information.png"
                          << int(QMessageBox::Information);
    QTest::newRow("success") << AlertBoxType::SUCCESS << ":/rc/img/toolbar/checked.png"
                             << int(QMessageBox::Information);
    QTest::newRow("error") << AlertBoxType::ERROR << ":/rc/img/error.png"
                           << int(QMessageBox::Warning);
    QTest::newRow("warning shares the error picture")
        << AlertBoxType::WARN << ":/rc/img/error.png" << int(QMessageBox::Warning);
    QTest::newRow("question") << AlertBoxType::QUESTION << ":/rc/img/question.png"
                              << int(QMessageBox::Question);
}

// With the picture in the resources the box shows it; without, the kind's standard icon.
void TestAlertBox::kind_pictures_or_standard_icons() {
    QFETCH(AlertBoxType, kind);
    QFETCH(QString, resource);
    QFETCH(int, standard_icon);
    QMainWindow win;
    AlertBox alert(&win);
    // The empty picture path selects the kind's own picture, where kMissing in kinds() would rule
    // it out.
    const SeenBox seen = show_kind(alert, kind, QStringLiteral("m"), QString());
    const QPixmap expected(resource);
    // The test loads the picture itself to learn which outcome to expect, so it holds whether or
    // not the resources are built in.
    if (expected.isNull()) {
        QCOMPARE(int(seen.icon), standard_icon);
    } else {
        // QMessageBox reports NoIcon once a pixmap has been set, so this tells a real picture from
        // a standard icon.
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QCOMPARE(seen.pixmap.toImage(), expected.toImage());
    }
}

void TestAlertBox::lookups_for_unknown_kind() {
    // The cast makes a value that is meant to match no kind. Title and icon then fall back to
    // those of INFO, but the picture lookup gives nothing instead of INFO's picture.
    const auto unknown = static_cast<AlertBoxType>(7);
    QCOMPARE(AlertBoxProbe::title(unknown), QStringLiteral("Info"));
    QCOMPARE(AlertBoxProbe::icon(unknown), QMessageBox::Information);
    AlertBox alert(nullptr);
    QVERIFY(!AlertBoxProbe::pixmap(alert, unknown).has_value());
}

void TestAlertBox::message_prefix_data() {
    // Selects the call in message_prefix(): 0 is a plain error, 1 an error marked as the user's, 2
    // a warning, and any other value a success box.
    QTest::addColumn<int>("call");
    QTest::addColumn<QString>("expected");
    QTest::newRow("error") << 0 << "An error occurred:\n\nDisk full";
    QTest::newRow("user error") << 1 << "Disk full";
    QTest::newRow("warning") << 2 << "Disk full";
    QTest::newRow("success") << 3 << "Disk full";
}

void TestAlertBox::message_prefix() {
    QFETCH(int, call);
    AlertBox alert(nullptr);
    ModalCloser driver;
    const QString msg = QStringLiteral("Disk full");
    switch (call) {
    case 0:
        // With user_error left at its default the text gains the prefix and a blank line. This is
        // the one call of the four that changes the message.
        alert.error(msg);
        break;
    case 1:
        alert.error(msg, {.user_error = true});
        break;
    case 2:
        alert.warning(msg);
        break;
    default:
        alert.success(msg);
        break;
    }
    QCOMPARE(driver.seen.size(), 1);
    QTEST(driver.seen[0].text, "expected");
}

// The limit is 500 characters. A longer message is shown as its first 500 plus the suffix, and the
// details then hold the whole message, a blank line and the given details. With 501 characters,
// the 500 a's stay in the text and the final b is found only in the details.
void TestAlertBox::long_message_cut_into_details_data() {
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("expected_text");
    QTest::addColumn<QString>("expected_details");
    // Must match the text AlertBox appends character for character, line breaks included.
    const QString suffix = QStringLiteral(" ..\n...\nSee more in details");
    const QString m500(500, QLatin1Char('a'));
    const QString m501 = m500 + QLatin1Char('b');
    const QString m600(600, QLatin1Char('c'));
    QTest::newRow("500 shown whole") << m500 << "d" << m500 << "d";
    QTest::newRow("501 cut, full text opens details")
        << m501 << "d" << m500 + suffix << m501 + "\n\nd";
    // A cut message fills the details even when none were given, and the blank line that separates
    // the two parts is still there at the end.
    QTest::newRow("600 without details")
        << m600 << "" << QString(500, 'c') + suffix << m600 + "\n\n";
    // Letters outside the basic plane are one character each and are never split.
    QString wide500;
    // Each of these letters takes two QChars, so wide500.size() is 1000. A limit counted in QChars
    // would cut this text after 250 letters; the first row below expects it whole, and the next
    // expects the cut after 1000 QChars.
    for (int i = 0; i < 500; ++i)
        wide500 += QString::fromUcs4(U"\U0001F600", 1);
    const QString wide501 = wide500 + QString::fromUcs4(U"\U0001F601", 1);
    QTest::newRow("500 wide letters shown whole") << wide500 << "" << wide500 << "";
    QTest::newRow("501 wide letters cut at a letter")
        << wide501 << "" << wide500 + suffix << wide501 + "\n\n";
}

void TestAlertBox::long_message_cut_into_details() {
    QFETCH(QString, msg);
    QFETCH(QString, details);
    AlertBox alert(nullptr);
    ModalCloser driver;
    alert.information(msg, {.details = details});
    QCOMPARE(driver.seen.size(), 1);
    QTEST(driver.seen[0].text, "expected_text");
    QTEST(driver.seen[0].detailed_text, "expected_details");
}

void TestAlertBox::trace_appended_for_failures_data() {
    // True sends the row through warning(), false through error(); both are expected to add the
    // trace when exc_info is set.
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QString>("details");
    QTest::newRow("error with details") << false << "Reading sales.csv";
    QTest::newRow("error without details") << false << "";
    QTest::newRow("warning with details") << true << "Reading sales.csv";
}

void TestAlertBox::trace_appended_for_failures() {
    QFETCH(bool, warning);
    QFETCH(QString, details);
    AlertBox alert(nullptr);
    ModalCloser driver;
    // The exception is not passed to the call; exc_info only asks for it. The box therefore has to
    // be opened inside the handler, while the exception is still the current one.
    try {
        throw quorvancore::ValueError(QStringLiteral("column 'price' is not numeric"));
    } catch (...) {
        if (warning)
            alert.warning(QStringLiteral("Could not load"), {.details = details, .exc_info = true});
        else
            alert.error(QStringLiteral("Could not load"), {.details = details, .exc_info = true});
    }
    QCOMPARE(driver.seen.size(), 1);
    const QString shown = driver.seen[0].detailed_text;
    // The given details run straight into the trace heading.
    QVERIFY2(shown.startsWith(details + QStringLiteral("Exception traceback:\nTraceback")),
             qPrintable(shown));
    // The trace closes with the exception's type and message and no line break after them. For the
    // first row the details thus begin "Reading sales.csvException traceback:" and end with the
    // ValueError line.
    QVERIFY2(shown.endsWith(QStringLiteral("ValueError: column 'price' is not numeric")),
             qPrintable(shown));
}

// The reply belongs to the box built last. The steps expect true, false, true, false, so a value
// left over from the step before would fail the next check. Each closer has its own scope, which
// makes seen[0] the box of that step.
void TestAlertBox::check_box_reply() {
    AlertBox alert(nullptr);
    {
        ModalCloser driver(ModalCloser::check_then_close());
        alert.information(QStringLiteral("Open a terminal from the worker's menu."),
                          {.additional_question = QStringLiteral("Do not remind again")});
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].check_box_text, QStringLiteral("Do not remind again"));
    }
    // Read after the call has returned, so the tick must have been kept apart from the box.
    QVERIFY(alert.additional_question_reply());
    {
        ModalCloser driver; // left unchecked
        alert.information(QStringLiteral("again"), {.additional_question = QString()});
        QVERIFY(driver.seen[0].has_check_box); // an empty label still adds a check box
        QCOMPARE(driver.seen[0].check_box_text, QString());
    }
    QVERIFY(!alert.additional_question_reply());
    {
        ModalCloser driver(ModalCloser::check_then_close());
        alert.question(QStringLiteral("Show the tutorial?"),
                       {.additional_question = QStringLiteral("Do not ask again")});
    }
    QVERIFY(alert.additional_question_reply());
    {
        ModalCloser driver;
        alert.success(QStringLiteral("no check box"));
        QVERIFY(!driver.seen[0].has_check_box);
    }
    // A box without a check box resets the reply to false and does not keep the tick from the
    // question before it.
    QVERIFY(!alert.additional_question_reply());
}

void TestAlertBox::question_replies_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("default_button");
    QTest::addColumn<int>("action"); // 0 Return, 1 click Yes, 2 Escape, 3 click No
    QTest::addColumn<int>("reply");
    const int yes_no = int(QMessageBox::Yes | QMessageBox::No);
    // With no buttons given the box shows OK, which Return then presses.
    QTest::newRow("no buttons: OK") << 0 << 0 << 0 << int(QMessageBox::Ok);
    QTest::newRow("default No, Return")
        << yes_no << int(QMessageBox::No) << 0 << int(QMessageBox::No);
    QTest::newRow("default No, click Yes")
        << yes_no << int(QMessageBox::No) << 1 << int(QMessageBox::Yes);
    QTest::newRow("default Yes, Return")
        << yes_no << int(QMessageBox::Yes) << 0 << int(QMessageBox::Yes);
    // Yes is the default here on purpose: a No can then come only from Escape and not from the
    // default button. Escape picks No because QMessageBox treats a lone button with the No role as
    // its escape button.
    QTest::newRow("closed counts as No")
        << yes_no << int(QMessageBox::Yes) << 2 << int(QMessageBox::No);
    QTest::newRow("click No") << yes_no << int(QMessageBox::Yes) << 3 << int(QMessageBox::No);
}

// The action is chosen before the question opens, because question() does not return until that
// action has closed the box.
void TestAlertBox::question_replies() {
    QFETCH(int, buttons);
    QFETCH(int, default_button);
    QFETCH(int, action);
    QFETCH(int, reply);
    QMainWindow win;
    AlertBox alert(&win);
    ModalCloser::Action act;
    switch (action) {
    case 0:
        act = ModalCloser::key(Qt::Key_Return);
        break;
    case 1:
        act = ModalCloser::click(alert.Yes);
        break;
    case 2:
        act = ModalCloser::key(Qt::Key_Escape);
        break;
    default:
        act = ModalCloser::click(alert.No);
        break;
    }
    ModalCloser driver(act);
    const auto answer = alert.question(
        QStringLiteral("Delete the connection?"),
        {.buttons = QMessageBox::StandardButtons(buttons),
         .default_button = static_cast<QMessageBox::StandardButton>(default_button)});
    QCOMPARE(driver.seen.size(), 1);
    QCOMPARE(driver.seen[0].title, QStringLiteral("Question"));
    // A closed question still yields a value, that of its button. The empty optional is for a box
    // that goes away without an answer, as in parent_gone_while_open().
    QVERIFY(answer.has_value());
    QCOMPARE(int(*answer), reply);
}

// A box normally blocks only its own window. Once a modal dialog is up, it has to be application
// modal.
void TestAlertBox::modality_follows_open_dialogs() {
    QMainWindow win;
    win.show();
    AlertBox alert(&win);
    {
        ModalCloser driver;
        alert.information(QStringLiteral("plain"));
        QCOMPARE(driver.seen[0].modality, Qt::WindowModal);
    }
    // Declared after `win`, its parent, so it is destroyed first; otherwise the window would try
    // to delete an object on the stack.
    QDialog dialog(&win);
    dialog.setModal(true);
    // show() returns at once, unlike exec(), so the dialog stays open while the test goes on.
    dialog.show();
    // Makes sure the dialog really is the active modal widget; without that the next block would
    // check the plain case again.
    QVERIFY(QApplication::activeModalWidget() == &dialog);
    {
        ModalCloser driver;
        alert.information(QStringLiteral("over a dialog"));
        QCOMPARE(driver.seen[0].modality, Qt::ApplicationModal);
    }
}

// The steps share one alert box and depend on their order: load a picture, leave it alone with an
// empty path, then clear it with a path that fails.
void TestAlertBox::custom_pictures() {
    QTemporaryDir dir;
    const QString wide = write_png(dir, QStringLiteral("wide.png"), QSize(200, 100));
    AlertBox alert(nullptr);
    {
        const SeenBox seen = show_kind(alert, AlertBoxType::QUESTION, QStringLiteral("m"), wide);
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QCOMPARE(seen.pixmap.size(), QSize(200, 100)); // kept at its size off Windows
    }
    // The loaded picture is still held after its box has closed.
    QVERIFY(AlertBoxProbe::custom(alert).has_value());
    // An empty resource is no custom picture: the kind's picture, custom_pixmap untouched.
    const auto kind_pixmap = AlertBoxProbe::pixmap(alert, AlertBoxType::ERROR, QString());
    QCOMPARE(kind_pixmap.has_value(), true);
    // The size of the first picture shows that the lookup for ERROR did not store its own result
    // here.
    QCOMPARE(AlertBoxProbe::custom(alert)->size(), QSize(200, 100));
    // A missing picture never falls back to the kind's picture.
    QVERIFY(!AlertBoxProbe::pixmap(alert, AlertBoxType::ERROR, kMissing).has_value());
    // A failed load also drops the picture kept from before, so an old custom picture cannot turn
    // up in a later box.
    QVERIFY(!AlertBoxProbe::custom(alert).has_value());
    const SeenBox seen = show_kind(alert, AlertBoxType::QUESTION, QStringLiteral("m"), kMissing);
    QCOMPARE(seen.icon, QMessageBox::Question);
}

// On Windows a picture is fitted into 64 by 64 with its aspect kept, growing or shrinking as
// needed. For 200x100 the smaller factor is 64/200 = 0.32, giving 64x32; for 50x100 it is 64/100 =
// 0.64, giving 32x64; 16x16 grows fourfold. Elsewhere the size is left alone.
void TestAlertBox::windows_scales_pictures_data() {
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("windows enlarges small") << true << QSize(16, 16) << QSize(64, 64);
    QTest::newRow("windows keeps aspect") << true << QSize(200, 100) << QSize(64, 32);
    QTest::newRow("windows tall") << true << QSize(50, 100) << QSize(32, 64);
    QTest::newRow("linux keeps small") << false << QSize(16, 16) << QSize(16, 16);
    QTest::newRow("linux keeps large") << false << QSize(200, 100) << QSize(200, 100);
}

void TestAlertBox::windows_scales_pictures() {
    using quorvancore::OSHelper;
    QFETCH(bool, windows);
    QFETCH(QSize, size);
    QTemporaryDir dir;
    const QString path = write_png(dir, QStringLiteral("pic.png"), size);
    // The override is shared by the whole process. A failing QCOMPARE leaves the test early, so
    // the destructor is what clears it for the tests that follow.
    struct OsOverride {
        explicit OsOverride(OSHelper::OS os) { OSHelper::set_os_override(os); }
        ~OsOverride() { OSHelper::set_os_override(std::nullopt); }
    } os_override(windows ? OSHelper::OS::Windows : OSHelper::OS::Linux);
    AlertBox alert(nullptr);
    const SeenBox seen = show_kind(alert, AlertBoxType::INFO, QStringLiteral("m"), path);
    QTEST(seen.pixmap.size(), "expected");
    // A picture that cannot be loaded stays none after scaling: the standard icon shows.
    const SeenBox missing = show_kind(alert, AlertBoxType::INFO, QStringLiteral("m"), kMissing);
    QCOMPARE(missing.icon, QMessageBox::Information);
    // Kind pictures follow the same rule.
    const QPixmap kind(QStringLiteral(":/rc/img/question.png"));
    // Checked only if the resources hold the picture; without it there is no size to compare.
    if (!kind.isNull()) {
        const SeenBox q = show_kind(alert, AlertBoxType::QUESTION, QStringLiteral("m"), QString());
        const QSize want = windows ? kind.size().scaled(64, 64, Qt::KeepAspectRatio) : kind.size();
        QCOMPARE(q.pixmap.size(), want);
    }
}

// Boxes are children of the window, so any left behind would pile up for as long as the window
// lives.
void TestAlertBox::closed_boxes_are_released() {
    QMainWindow win;
    AlertBox alert(&win);
    for (int i = 0; i < 5; ++i) {
        ModalCloser driver(ModalCloser::check_then_close());
        alert.information(QStringLiteral("box %1").arg(i), {.additional_question = "again"});
        QCOMPARE(driver.seen.size(), 1);
    }
    QCOMPARE(win.findChildren<QMessageBox*>().size(), 0);
    QVERIFY(alert.additional_question_reply()); // still known after its box is gone
}

// A job result that arrives while a question is open opens a second box on the same alert
// box; the question still answers from its own box.
void TestAlertBox::nested_box_keeps_outer_reply() {
    // The outer action runs while the question is open. It opens an information box on the same
    // AlertBox, which blocks until the inner closer has ticked and closed it, and only then clicks
    // Yes on the question below.
    QMainWindow win;
    AlertBox alert(&win);
    int inner_seen = 0;
    ModalCloser outer([&](QMessageBox* box) {
        // Made inside the action, so it is in place before the nested call blocks.
        ModalCloser inner(ModalCloser::check_then_close());
        alert.information(QStringLiteral("Job finished"), {.additional_question = "x"});
        inner_seen = int(inner.seen.size());
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    const auto reply =
        alert.question(QStringLiteral("Terminate the worker?"),
                       {.buttons = alert.Yes | alert.No, .default_button = alert.No});
    QCOMPARE(inner_seen, 1);
    // The default is No, so Yes can come only from the click on the question's own box, made after
    // the inner one had closed.
    QCOMPARE(reply, std::optional(QMessageBox::Yes));
    // The question was closed last and had no check box, so a reply taken from the box closed last
    // would be false.
    QVERIFY(alert.additional_question_reply()); // the box built last
    QCOMPARE(win.findChildren<QMessageBox*>().size(), 0);
}

void TestAlertBox::parent_gone_while_open() {
    // On the heap because the action below deletes it while the question is still open.
    auto* win = new QMainWindow;
    AlertBox alert(win);
    {
        // Deleting the window takes its child box along, so question() has to notice that the box
        // is gone and return without reading a button from it.
        ModalCloser driver([&](QMessageBox*) { delete win; });
        const auto reply = alert.question(QStringLiteral("q"), {.buttons = alert.Yes | alert.No});
        QCOMPARE(driver.seen.size(), 1);
        // Empty, not No: nobody answered, which differs from closing the box with Escape.
        QVERIFY(!reply.has_value());
    }
    // The alert box stays usable without its parent.
    ModalCloser next;
    alert.information(QStringLiteral("still works"));
    QCOMPARE(next.seen.size(), 1);
}

// Boxes that come while one is open (a job's end, a timer) open over it at once, and each call
// returns only once its own box is closed, whatever box was open below it.
void TestAlertBox::later_boxes_open_over_the_open_one_data() {
    QTest::addColumn<bool>("same_alert_box");
    QTest::addColumn<bool>("success_kind");
    QTest::addColumn<bool>("first_is_question");
    QTest::newRow("two information boxes, one alert box") << true << false << false;
    // Both alert boxes share one window, so the second must open over the first even though it is
    // made by another AlertBox.
    QTest::newRow("information boxes of two alert boxes") << false << false << false;
    QTest::newRow("success boxes after an information box") << false << true << false;
    QTest::newRow("information boxes after a question") << true << false << true;
}

void TestAlertBox::later_boxes_open_over_the_open_one() {
    QFETCH(bool, same_alert_box);
    QFETCH(bool, success_kind);
    QFETCH(bool, first_is_question);
    QMainWindow win;
    win.show();
    AlertBox first(&win);
    AlertBox other(&win);
    // Stands for the alert box that opens the second and third boxes; the first box comes from
    // `first` in either case.
    AlertBox& later = same_alert_box ? first : other;
    const auto show_later = [&](const QString& msg) {
        if (success_kind)
            later.success(msg);
        else
            later.information(msg);
    };
    QList<QStringList> on_screen; // the boxes visible each time one was met
    QStringList events;
    // A std::function and not a plain lambda, because the action hands itself to a nested closer.
    // It is captured by reference and must outlive the closers that use it.
    std::function<void(QMessageBox*)> act = [&](QMessageBox* box) {
        QStringList visible;
        // Finds the boxes of both alert boxes, since they share this window as parent.
        for (QMessageBox* b : win.findChildren<QMessageBox*>())
            if (b->isVisible())
                visible << b->text();
        // Sorted so that the result does not depend on the order of the window's children.
        visible.sort();
        on_screen << visible;
        // Only the first box opens others; without this check each new box would open two more
        // without end.
        if (box->text() == QLatin1String("first")) {
            // Serves both later boxes and stays alive until the third call has returned.
            ModalCloser over_first(act);
            show_later(QStringLiteral("second"));
            events << QStringLiteral("second returned");
            show_later(QStringLiteral("third"));
            events << QStringLiteral("third returned");
        }
        // Noted just before the key press, so a box's "closed" entry always comes ahead of the
        // "returned" entry of its call.
        events << box->text() + QStringLiteral(" closed");
        QTest::keyClick(box, Qt::Key_Escape);
    };
    ModalCloser driver(act);
    if (first_is_question) {
        const auto reply =
            first.question(QStringLiteral("first"), {.buttons = first.Yes | first.No});
        QCOMPARE(reply, std::optional(QMessageBox::No)); // its own box's Escape
    } else {
        first.information(QStringLiteral("first"));
    }
    // Each later box showed over the first one, and its call came back only once it was closed.
    QCOMPARE(on_screen, (QList<QStringList>{{"first"}, {"first", "second"}, {"first", "third"}}));
    // The second call returns before the third box opens, which is why on_screen pairs the third
    // box with the first alone. The first box closes after both.
    QCOMPARE(events, (QStringList{"second closed", "second returned", "third closed",
                                  "third returned", "first closed"}));
    QCOMPARE(win.findChildren<QMessageBox*>().size(), 0);
}

// A plain QMessageBox with the same text and details serves as the measure: the details pane must
// have the same size limits, so AlertBox may not resize it.
void TestAlertBox::details_pane_is_qts_own() {
    const QString details = QStringLiteral("Traceback:\n  line 1\nValueError: bad value");
    QMessageBox reference;
    reference.setText(QStringLiteral("Disk full"));
    reference.setDetailedText(details);
    const auto* reference_edit = reference.findChild<QTextEdit*>();
    QVERIFY(reference_edit);
    AlertBox alert(nullptr);
    // Shows that the comparison was reached, since a missing details pane would otherwise skip it
    // without failing.
    bool compared = false;
    ModalCloser driver([&](QMessageBox* box) {
        const auto* edit = box->findChild<QTextEdit*>();
        if (edit) {
            compared = true;
            QCOMPARE(edit->minimumSize(), reference_edit->minimumSize());
            QCOMPARE(edit->maximumSize(), reference_edit->maximumSize());
        }
        QTest::keyClick(box, Qt::Key_Escape);
    });
    alert.warning(QStringLiteral("Disk full"), {.details = details});
    QCOMPARE(driver.seen.size(), 1);
    QVERIFY(compared);
}

void TestAlertBox::screenshot_error_with_details_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestAlertBox::screenshot_error_with_details() {
    QFETCH(bool, dark);
    // Fusion draws the same on each platform, where a native style would change the picture. It is
    // set before the palette below, which is read from the current style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    qvn_test::SchemeScope scheme(dark);
    if (!dark)
        QApplication::setPalette(QApplication::style()->standardPalette());
    QMainWindow win;
    win.resize(900, 600);
    win.show();
    AlertBox alert(&win);
    const QString name = QStringLiteral("alert_box_error_details_") +
                         (dark ? QStringLiteral("dark") : QStringLiteral("light"));
    bool shot = false;
    // The picture has to be taken inside the action, while the box is still open.
    ModalCloser driver([&](QMessageBox* box) {
        QAbstractButton* show_details = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            // Looks for the details button by role and not by its label, which Qt may translate.
            // Yes, No, OK and the like have other roles.
            if (box->buttonRole(b) == QMessageBox::ActionRole)
                show_details = b;
        }
        QVERIFY(show_details);
        // Opens the details pane, so that the picture shows the trace as well.
        QTest::mouseClick(show_details, Qt::LeftButton);
        shot = qvn_test::screenshot(box, name);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    // Thrown and caught so that exc_info has a current exception to print. The details end in a
    // line break of their own, because AlertBox puts none between them and the trace heading.
    try {
        throw quorvancore::SystemError(QStringLiteral("Connection refused by 127.0.0.1:8765"));
    } catch (...) {
        alert.error(QStringLiteral("Could not load the worksheet from the Worker."),
                    {.details = QStringLiteral("Request: load_worksheet\n"), .exc_info = true});
    }
    QCOMPARE(driver.seen.size(), 1);
    // Set inside the action; it stays false if the action stopped before the picture or if taking
    // it failed.
    QVERIFY(shot);
}

// The moc include that follows is needed because a Q_OBJECT class is defined in this .cpp, and it
// has to come after the class.
QVN_TEST_MAIN(TestAlertBox)
#include "test_alert_box.moc"
