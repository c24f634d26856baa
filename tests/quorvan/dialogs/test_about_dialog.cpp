// SPDX-License-Identifier: GPL-3.0-or-later
// The About dialog and its form: the layout, the placeholders the dialog fills, the links, the OK
// button, and the window's About command.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "dialogs/dialogs_about.h"
#include "dialogs/ui_form_aboutdialog.h"
#include "platform/shared.h"
#include "quorvan/mainwin/mainwin_test_util.h"
#include "support/dialogs_probe.h"
#include "support/form_checks.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

using quorvan::AboutDialogProbe;
using namespace form_checks;

namespace {

// The About dialog as the window makes it, without a parent here.
struct About {
    // Must stay the first member: members are initialised in the order they are declared, and the
    // reference below is taken from this dialog.
    quorvan::AboutDialog dialog{nullptr};
    // Refers to the dialog's own form, not to a copy, so the tests read what the dialog really
    // shows. It is valid only as long as the dialog.
    Ui::Form_about_dialog& ui = *AboutDialogProbe::ui(dialog);

    // Waits until the window is exposed and then handles the events still pending, so that sizes
    // and positions are settled before a test reads them or clicks.
    void show() {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QApplication::processEvents();
    }
};

// Takes the place of the system web browser while a test clicks links.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    // Only https addresses are diverted. The handler is found by the slot's name given as a
    // string, so renaming open_url without changing the string breaks the link with no compile
    // error.
    BrowserStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open_url"); }
    // The handler is registered for the whole process and would otherwise outlive this object.
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    // Holds the addresses in the order of the clicks, repeats included.
    QList<QUrl> opened;
public slots:
    void open_url(const QUrl& url) { opened << url; }
};

// One piece of linked text as the reader sees it, with the address behind it.
struct Link {
    QString text;
    QString href;
};

// The visible paragraphs and their links, read from the label's rich text.
QStringList paragraphs_of(const QString& html, QList<Link>* links, bool* all_centred) {
    // Parsing the text into a document of its own gives the structure without depending on how the
    // label draws it.
    QTextDocument doc;
    doc.setHtml(html);
    QStringList paragraphs;
    *all_centred = true;
    // A text block is one paragraph. A single block that is not centred turns the flag false for
    // good.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        paragraphs << block.text();
        *all_centred = *all_centred && (block.blockFormat().alignment() & Qt::AlignHCenter);
        // A fragment is a run of characters with one format, so a link in uniform style gives one
        // entry; a link with a bold word inside it would give several. Entries are appended, so
        // the caller passes an empty list.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isAnchor())
                *links << Link{it.fragment().text(), f.anchorHref()};
        }
    }
    return paragraphs;
}

// These addresses are used twice: as the targets written in the links and as what the clicks open.
// They are compared as strings, so a closing slash counts.
const QString home = "https://www.quorvan.invalid/";
const QString help_desk = "https://support.quorvan.invalid/";
const QString report_issue = "https://www.quorvan.invalid/report-issue/";
const QString feedback = "https://www.quorvan.invalid/feedback/";
const QString licences = "https://source.quorvan.invalid/quorvan/blob/main/LICENSE";

} // namespace

// Most checks go through an About object and read the real dialog. The placeholder test builds the
// bare form instead, and the command test catches the dialog that the main window makes.
class TestAboutDialog : public QObject {
    Q_OBJECT

private slots:
    void layout_tree_data();
    void layout_tree();
    void form_alone_shows_its_placeholders();
    void dialog_fills_the_header();
    void dialog_settings();
    void link_block();
    void clicking_links_opens_them_and_keeps_the_dialog();
    void retranslate_changes_nothing();
    void ok_accepts();
    void about_command_runs_the_dialog_over_the_window();
    void screenshots();
};

// Each row describes one layout: margins as left, top, right, bottom, then its items in order.
// Entry i of the alignments belongs to entry i of the items, and 0 means that no alignment is set.
void TestAboutDialog::layout_tree_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QList<int>>("margins");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QList<int>>("alignments");

    // The only alignment here is the third, which belongs to summary_label_2: centred across and
    // held to the top.
    QTest::newRow("dialog") << "verticalLayout" << QList<int>{20, 20, 15, 20}
                            << QStringList{"top_horizontal_layout", "spacer 5x5 Minimum/Fixed",
                                           "summary_label_2", "spacer 20x20 Minimum/Fixed",
                                           "buttonBox"}
                            << QList<int>{0, 0, int(Qt::AlignHCenter | Qt::AlignTop), 0, 0};
    // Both items are layouts themselves and are described by the next two rows, so the four rows
    // together cover the nesting from the dialog down to the labels.
    QTest::newRow("header row") << "top_horizontal_layout" << QList<int>{0, 0, 0, 0}
                                << QStringList{"head_img_vertica_layout", "summary_vertical_layout"}
                                << QList<int>{0, 0};
    // Left and top keep the default, which is none for a layout inside another.
    QTest::newRow("picture column") << "head_img_vertica_layout" << QList<int>{0, 0, 5, 10}
                                    << QStringList{"header_img_label"} << QList<int>{0};
    QTest::newRow("title column") << "summary_vertical_layout" << QList<int>{0, 0, 0, 0}
                                  << QStringList{"header_label"} << QList<int>{0};
}

void TestAboutDialog::layout_tree() {
    QFETCH(QString, layout);
    QFETCH(QList<int>, margins);
    QFETCH(QStringList, items);
    QFETCH(QList<int>, alignments);

    About about;
    // Nested layouts are children of the layout around them, and findChild searches all levels, so
    // one lookup serves every row.
    QLayout* l = about.dialog.findChild<QLayout*>(layout);
    QVERIFY2(l, qPrintable(layout));
    QCOMPARE(margins_of(l), margins);
    QCOMPARE(item_names(l), items);
    QCOMPARE(item_alignments(l), alignments);
    // Finding the outer layout by name does not prove that it is installed on the dialog; this
    // does.
    QCOMPARE(about.dialog.layout(), about.ui.verticalLayout);
}

// The form built on a plain dialog keeps its designed size and the placeholders that the About
// dialog replaces.
void TestAboutDialog::form_alone_shows_its_placeholders() {
    QDialog dialog;
    Ui::Form_about_dialog ui;
    ui.setupUi(&dialog);
    // The bare form keeps this fixed size, whereas the About dialog takes its size hint, as
    // dialog_fills_the_header checks.
    QCOMPARE(dialog.size(), QSize(394, 264));
    // A null text means that the text is not compared in this table; the content of that label is
    // the subject of link_block.
    const struct {
        QLabel* label;
        const char* policy;
        const char* text;
    } rows[] = {{ui.header_img_label, "Fixed/Fixed 0/0", "header_img"},
                {ui.header_label, "Expanding/Fixed 0/0", "About quorvan"},
                {ui.summary_label_2, "Fixed/Fixed 0/0", nullptr}};
    for (const auto& row : rows) {
        // The labels sit in nested layouts, but a layout is not a widget, so their parent widget
        // is still the dialog.
        QCOMPARE(row.label->parentWidget(), &dialog);
        QCOMPARE(policy_text(row.label->sizePolicy()), QString::fromLatin1(row.policy));
        if (row.text)
            QCOMPARE(row.label->text(), QString::fromLatin1(row.text));
    }
}

// The picture at 50 by 50 and the product title with its version, then a fitting size.
void TestAboutDialog::dialog_fills_the_header() {
    About about;
    const QPixmap picture = about.ui.header_img_label->pixmap();
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), QSize(50, 50));
    // For version 1.2 and a build date D the title reads "Quorvan Lumara v1.2 (Build D)". With the
    // date unknown it ends right after the blank that follows the version.
    QString title = QStringLiteral("Quorvan Lumara v") + shared::AppDef::APP_VERSION + ' ';
    if (shared::AppDef::BUILD_DATE() != QStringLiteral("_unknown_build_date_"))
        title += QStringLiteral("(Build ") + shared::AppDef::BUILD_DATE() + QLatin1Char(')');
    QCOMPARE(about.ui.header_label->text(), title);
    // Label and function are each compared with a title put together here, so a mistake that both
    // share is still noticed.
    QCOMPARE(quorvan::AboutDialog::header_text(), title);
    // Checked before the first show, so the size is the dialog's own doing and not the window
    // system's.
    QCOMPARE(about.dialog.size(), about.dialog.sizeHint());
    about.show();
    // Nothing of the header is cut: the whole title fits its label.
    const QFontMetrics metrics(about.ui.header_label->font());
    QVERIFY(metrics.horizontalAdvance(title) <= about.ui.header_label->width());
    // A child's geometry is given in its parent's coordinates, so it can be compared directly with
    // the dialog's own rectangle.
    QVERIFY(about.dialog.rect().contains(about.ui.header_label->geometry()));
    QVERIFY(about.dialog.rect().contains(about.ui.header_img_label->geometry()));
}

void TestAboutDialog::dialog_settings() {
    About about;
    QCOMPARE(about.dialog.objectName(), QStringLiteral("about_dialog"));
    QCOMPARE(about.dialog.windowTitle(), QStringLiteral("About Quorvan AI"));
    // pointSize() is -1 for a font whose size was set in pixels, so this also pins the unit.
    QCOMPARE(about.ui.header_label->font().pointSize(), 14);
    // The title can be selected with the mouse, and no other interaction is switched on.
    QCOMPARE(about.ui.header_label->textInteractionFlags(),
             Qt::TextInteractionFlags(Qt::TextSelectableByMouse));
    QCOMPARE(about.ui.buttonBox->standardButtons(),
             QDialogButtonBox::StandardButtons(QDialogButtonBox::Ok));
    QCOMPARE(about.ui.buttonBox->orientation(), Qt::Horizontal);
}

// Four centred paragraphs, each on one line, with the product's five links.
void TestAboutDialog::link_block() {
    About about;
    QLabel* block = about.ui.summary_label_2;
    QCOMPARE(block->textFormat(), Qt::AutoText);
    // With AutoText the label decides from the content whether it is rich text. If this guess
    // failed, the markup would be shown as plain characters and no link could be clicked.
    QVERIFY(Qt::mightBeRichText(block->text()));
    QVERIFY(!block->wordWrap());
    // With this set the label opens a clicked address through QDesktopServices itself, which is
    // the path that BrowserStandIn intercepts.
    QVERIFY(block->openExternalLinks());

    QList<Link> links;
    bool centred = false;
    const QStringList paragraphs = paragraphs_of(block->text(), &links, &centred);
    // The third paragraph holds two links with the bar between them outside both, so four
    // paragraphs give five links. The blank after "Feedback" is part of the text.
    QCOMPARE(paragraphs,
             (QStringList{"Visit www.quorvan.invalid", "Get support for Quorvan AI Desktop",
                          "Get support for Quorvan AI Enterprise | Feedback ",
                          "View Quorvan AI and other open source licenses"}));
    QVERIFY(centred);
    const QList<QPair<QString, QString>> expected{
        {"Visit www.quorvan.invalid", home},
        {"Get support for Quorvan AI Desktop", help_desk},
        {"Get support for Quorvan AI Enterprise", report_issue},
        {"Feedback", feedback},
        {"View Quorvan AI and other open source licenses", licences}};
    // Must come before the loop, which uses the number of links found to index the expected list.
    QCOMPARE(links.size(), expected.size());
    for (int i = 0; i < links.size(); ++i) {
        QCOMPARE(links[i].text, expected[i].first);
        QCOMPARE(links[i].href, expected[i].second);
    }

    // Shown at its designed size, the block gets its full one-line-per-paragraph width.
    about.show();
    QCOMPARE(block->size(), block->sizeHint());
    QVERIFY(about.dialog.rect().contains(block->geometry()));
    const QFontMetrics metrics(block->font());
    for (const QString& p : paragraphs)
        QVERIFY2(metrics.horizontalAdvance(p) <= block->width(), qPrintable(p));
    // Four paragraphs may take less than eight line spacings: at 15 pixels a line the limit is
    // 120. That leaves room for gaps between paragraphs but not for every one to take two lines.
    QVERIFY(block->height() < metrics.lineSpacing() * 2 * paragraphs.size());
}

// Clicks over the whole link block reach every link; the dialog stays open.
void TestAboutDialog::clicking_links_opens_them_and_keeps_the_dialog() {
    // Made before the dialog and therefore destroyed after it, so the handler is in place for
    // every click.
    BrowserStandIn browser;
    About about;
    about.show();
    QLabel* block = about.ui.summary_label_2;
    // A click every 4 pixels in both directions cannot step over a link larger than that, and the
    // test needs no knowledge of where the links are.
    for (int y = 1; y < block->height(); y += 4)
        for (int x = 1; x < block->width(); x += 4)
            QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(x, y));
    // Many clicks land on the same link, so repeats are folded before comparing. Equality of the
    // sets also fails on an address that is not expected.
    QSet<QString> opened;
    for (const QUrl& url : browser.opened)
        opened.insert(url.toString());
    QCOMPARE(opened, (QSet<QString>{home, help_desk, report_issue, feedback, licences}));
    QVERIFY(about.dialog.isVisible());
    // Rejected is also the value of a dialog that has not ended, so it is the visible check above
    // that shows the clicks did not close it.
    QCOMPARE(about.dialog.result(), int(QDialog::Rejected));
}

void TestAboutDialog::retranslate_changes_nothing() {
    About about;
    const QMap<QString, QString> built = snapshot(&about.dialog);
    {
        // The inner block ends the translator's life before the second snapshot is taken.
        TranslateEverything translator;
        // If this call set the header again, the placeholder "About quorvan" would replace the
        // title.
        about.ui.retranslateUi(&about.dialog);
    }
    QCOMPARE(snapshot(&about.dialog), built);
    // The snapshot holds what the dialog put in the placeholders, so it was not undone either.
    QCOMPARE(about.ui.header_label->text(), quorvan::AboutDialog::header_text());
}

void TestAboutDialog::ok_accepts() {
    About about;
    QSignalSpy accepted(&about.dialog, &QDialog::accepted);
    QSignalSpy rejected(&about.dialog, &QDialog::rejected);
    // open() returns at once, where exec() would block until the dialog ended, so the test can go
    // on and click OK itself.
    about.dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&about.dialog));
    QPushButton* ok = about.ui.buttonBox->button(QDialogButtonBox::Ok);
    QVERIFY(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(rejected.count(), 0);
    QCOMPARE(about.dialog.result(), int(QDialog::Accepted));
    QVERIFY(!about.dialog.isVisible());
}

// Help > About: a modal About dialog over the window; OK ends it.
void TestAboutDialog::about_command_runs_the_dialog_over_the_window() {
    auto win = qvn_test::make_main_win(true);
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    // Turns null by itself when the dialog is destroyed, which is what the last check reads; a raw
    // pointer would dangle.
    QPointer<quorvan::AboutDialog> seen;
    QWidget* seen_parent = nullptr;
    QTimer answer;
    // Runs inside the event loop of the modal dialog, while the trigger() call below is still
    // waiting.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<quorvan::AboutDialog*>(QApplication::activeModalWidget());
        // Ticks that come before the dialog is up are ignored, and the next one tries again.
        if (!dialog || !dialog->isVisible())
            return;
        // Both values are recorded before the click, because the dialog may be gone once it has
        // been accepted.
        seen = dialog;
        seen_parent = dialog->parentWidget();
        QTest::mouseClick(AboutDialogProbe::ui(*dialog)->buttonBox->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    });
    // Has to start before the trigger; afterwards nothing would be left to press OK.
    answer.start(10);
    QVERIFY(win->help_menu_actions().menu_help->actions().contains(
        win->help_menu_actions().action_about_menu));
    win->help_menu_actions().action_about_menu->trigger();
    answer.stop();
    // Shows that a dialog did appear. The next check alone would also pass if none had, since the
    // pointer would never have been set.
    QCOMPARE(seen_parent, win.get());
    QVERIFY(!seen); // made for the one run and gone with it
}

// Compares nothing; it makes one picture for each colour scheme, named about_dialog_light and
// about_dialog_dark. The scheme is set before the dialog is built and outlives it in each round.
void TestAboutDialog::screenshots() {
    for (const bool dark : {false, true}) {
        qvn_test::SchemeScope scheme(dark);
        About about;
        about.show();
        qvn_test::screenshot(&about.dialog,
                             QStringLiteral("about_dialog_") +
                                 (dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
}

// BrowserStandIn and the test class are both declared in this source file, so the include below
// supplies the meta-object code for the two of them.
QVN_TEST_MAIN(TestAboutDialog)
#include "test_about_dialog.moc"
