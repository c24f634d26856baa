// SPDX-License-Identifier: GPL-3.0-or-later
// The About dialog's form: its layout, its placeholders, its links and its OK button.
#include "mainwin/ui_form_aboutdialog.h"
#include "support/form_checks.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

using namespace form_checks;

namespace {

struct About {
    QDialog dialog;
    Ui::Form_about_dialog ui;
    // The widgets become children of `dialog`, which deletes them; `ui` only holds pointers to
    // them, valid as long as the dialog lives.
    About() { ui.setupUi(&dialog); }

    void show() {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Runs the layout and paint events still queued, so that callers can read sizes and
        // positions straight after.
        QApplication::processEvents();
    }
};

// Takes the place of the system web browser while a test clicks links.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    // The handler is called by its name through the meta-object, so "open_url" must match the slot
    // below, and that has to stay a slot. With it set, QDesktopServices hands https addresses to
    // this object.
    BrowserStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open_url"); }
    // The handler is set for the whole process; left in place, it would point at a destroyed
    // object.
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    // One entry for each call, in order, so a link clicked several times appears several times.
    QList<QUrl> opened;
public slots:
    void open_url(const QUrl& url) { opened << url; }
};

struct Link {
    QString text;
    QString href;
};

// The visible paragraphs and their links, read from the label's rich text.
QStringList paragraphs_of(const QString& html, QList<Link>* links, bool* all_centred) {
    // Parsing the HTML gives the text a reader sees, without depending on how the tags or styles
    // are written.
    QTextDocument doc;
    doc.setHtml(html);
    QStringList paragraphs;
    *all_centred = true;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        paragraphs << block.text();
        *all_centred = *all_centred && (block.blockFormat().alignment() & Qt::AlignHCenter);
        // A fragment is a run of text in one character format, so a link in a single format gives
        // one entry, while a link partly in bold would give two.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isAnchor())
                *links << Link{it.fragment().text(), f.anchorHref()};
        }
    }
    return paragraphs;
}

// Links are compared with these as plain strings, so a missing trailing slash counts as a
// difference.
const QString home = "https://www.quorvan.invalid/";
const QString help_desk = "https://support.quorvan.invalid/";
const QString report_issue = "https://www.quorvan.invalid/report-issue/";
const QString feedback = "https://www.quorvan.invalid/feedback/";
const QString licences = "https://source.quorvan.invalid/quorvan/blob/main/LICENSE";

} // namespace

class TestAboutForm : public QObject {
    Q_OBJECT

private slots:
    void layout_tree_data();
    void layout_tree();
    void widgets_data();
    void widgets();
    void dialog_settings();
    void link_block();
    void clicking_links_opens_them_and_keeps_the_dialog();
    void retranslate_changes_nothing();
    void ok_accepts();
    void screenshots();
};

void TestAboutForm::layout_tree_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QList<int>>("margins");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QList<int>>("alignments");

    // The alignments run parallel to the items: the third number belongs to summary_label_2, and 0
    // means that no alignment is set.
    QTest::newRow("dialog") << "verticalLayout" << QList<int>{20, 20, 15, 20}
                            << QStringList{"top_horizontal_layout", "spacer 5x5 Minimum/Fixed",
                                           "summary_label_2", "spacer 20x20 Minimum/Fixed",
                                           "buttonBox"}
                            << QList<int>{0, 0, int(Qt::AlignHCenter | Qt::AlignTop), 0, 0};
    QTest::newRow("header row") << "top_horizontal_layout" << QList<int>{0, 0, 0, 0}
                                << QStringList{"head_img_vertica_layout", "summary_vertical_layout"}
                                << QList<int>{0, 0};
    // Left and top keep the default, which is none for a layout inside another.
    QTest::newRow("picture column") << "head_img_vertica_layout" << QList<int>{0, 0, 5, 10}
                                    << QStringList{"header_img_label"} << QList<int>{0};
    QTest::newRow("title column") << "summary_vertical_layout" << QList<int>{0, 0, 0, 0}
                                  << QStringList{"header_label"} << QList<int>{0};
}

void TestAboutForm::layout_tree() {
    QFETCH(QString, layout);
    QFETCH(QList<int>, margins);
    QFETCH(QStringList, items);
    QFETCH(QList<int>, alignments);

    About about;
    // findChild searches by object name through all levels, so nested layouts are found as well as
    // the dialog's own.
    QLayout* l = about.dialog.findChild<QLayout*>(layout);
    QVERIFY2(l, qPrintable(layout));
    QCOMPARE(margins_of(l), margins);
    QCOMPARE(item_names(l), items);
    QCOMPARE(item_alignments(l), alignments);
    // Holds for every row: whichever layout is looked at, verticalLayout is the one installed on
    // the dialog.
    QCOMPARE(about.dialog.layout(), about.ui.verticalLayout);
}

void TestAboutForm::widgets_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QString>("text");

    QTest::newRow("picture") << "header_img_label"
                             << "Fixed/Fixed 0/0"
                             << "header_img";
    QTest::newRow("title") << "header_label"
                           << "Expanding/Fixed 0/0"
                           << "About quorvan";
    // A null text means that this row leaves the text alone; link_block checks it in detail.
    QTest::newRow("links") << "summary_label_2"
                           << "Fixed/Fixed 0/0" << QString();
}

// Placeholders the About dialog replaces later, as a dialog built from the form alone shows them.
void TestAboutForm::widgets() {
    QFETCH(QString, name);
    QFETCH(QString, policy);
    QFETCH(QString, text);

    About about;
    auto* label = about.dialog.findChild<QLabel*>(name);
    QVERIFY2(label, qPrintable(name));
    // Nested layouts do not own widgets, so even a label deep in the layout tree is a direct child
    // of the dialog.
    QCOMPARE(label->parentWidget(), &about.dialog);
    QCOMPARE(policy_text(label->sizePolicy()), policy);
    // Tests for null, not empty: a row with "" would still demand an empty label.
    if (!text.isNull())
        QCOMPARE(label->text(), text);
}

void TestAboutForm::dialog_settings() {
    About about;
    QCOMPARE(about.dialog.objectName(), QStringLiteral("about_dialog"));
    QCOMPARE(about.dialog.windowTitle(), QStringLiteral("About Quorvan AI"));
    // Read before the dialog is shown, so this is the size the form sets.
    QCOMPARE(about.dialog.size(), QSize(394, 264));
    QCOMPARE(about.ui.header_label->font().pointSize(), 14);
    QCOMPARE(about.ui.header_label->textInteractionFlags(),
             Qt::TextInteractionFlags(Qt::TextSelectableByMouse));
    QCOMPARE(about.ui.buttonBox->standardButtons(),
             QDialogButtonBox::StandardButtons(QDialogButtonBox::Ok));
    QCOMPARE(about.ui.buttonBox->orientation(), Qt::Horizontal);
}

// Four centred paragraphs, each on one line, with the product's five links.
void TestAboutForm::link_block() {
    About about;
    QLabel* block = about.ui.summary_label_2;
    QCOMPARE(block->textFormat(), Qt::AutoText);
    // With AutoText the label itself decides whether to read its text as HTML; if this check
    // failed, the tags would show as text.
    QVERIFY(Qt::mightBeRichText(block->text()));
    QVERIFY(!block->wordWrap());
    // Makes the label pass a clicked link to QDesktopServices, which is where BrowserStandIn picks
    // it up.
    QVERIFY(block->openExternalLinks());

    QList<Link> links;
    // Starts as false, so the check below passes only if paragraphs_of has set it.
    bool centred = false;
    const QStringList paragraphs = paragraphs_of(block->text(), &links, &centred);
    // The third paragraph ends in a space that lies outside its last link: the link's text below
    // is "Feedback" alone.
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
    // Has to come before the loop, which uses one index for both lists.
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
    // Leaves room for spacing but not for much more: four paragraphs at a line spacing of 15
    // pixels must stay under 120.
    QVERIFY(block->height() < metrics.lineSpacing() * 2 * paragraphs.size());
}

// Clicks over the whole link block reach every link; the dialog stays open.
void TestAboutForm::clicking_links_opens_them_and_keeps_the_dialog() {
    BrowserStandIn browser;
    About about;
    about.show();
    QLabel* block = about.ui.summary_label_2;
    // Clicks a grid with a step of 4 pixels, so any link at least that wide and high is hit,
    // wherever the font places it.
    for (int y = 1; y < block->height(); y += 4)
        for (int x = 1; x < block->width(); x += 4)
            QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(x, y));
    // The grid hits the same link many times; the set keeps each address once, and comparing whole
    // sets also rules out an unexpected address.
    QSet<QString> opened;
    for (const QUrl& url : browser.opened)
        opened.insert(url.toString());
    QCOMPARE(opened, (QSet<QString>{home, help_desk, report_issue, feedback, licences}));
    QVERIFY(about.dialog.isVisible());
    // Rejected is also the value a dialog starts with, so the visibility check above is what shows
    // that no click closed it.
    QCOMPARE(about.dialog.result(), int(QDialog::Rejected));
}

void TestAboutForm::retranslate_changes_nothing() {
    About about;
    const QMap<QString, QString> built = snapshot(&about.dialog);
    {
        TranslateEverything translator;
        // Called while the translator exists, whereas both snapshots are taken outside its block.
        about.ui.retranslateUi(&about.dialog);
    }
    QCOMPARE(snapshot(&about.dialog), built);
    // Nor does it undo what the About dialog puts in the placeholders.
    about.ui.header_label->setText(QStringLiteral("Quorvan Lumara v1.0 (Build 2024-01-01)"));
    QPixmap picture(50, 50);
    picture.fill(Qt::darkYellow);
    about.ui.header_img_label->setPixmap(picture);
    // A new snapshot is needed, since the title and picture just set differ from the placeholders
    // in `built`.
    const QMap<QString, QString> filled = snapshot(&about.dialog);
    {
        TranslateEverything translator;
        about.ui.retranslateUi(&about.dialog);
    }
    QCOMPARE(snapshot(&about.dialog), filled);
}

void TestAboutForm::ok_accepts() {
    About about;
    // The spies must exist before the click, as they record only signals sent after their
    // creation.
    QSignalSpy accepted(&about.dialog, &QDialog::accepted);
    QSignalSpy rejected(&about.dialog, &QDialog::rejected);
    // open() returns at once, so the test can go on to click; exec() would hold it here until the
    // dialog closed.
    about.dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&about.dialog));
    QPushButton* ok = about.ui.buttonBox->button(QDialogButtonBox::Ok);
    QVERIFY(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    // Exactly one, so a button connected twice would fail here.
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(rejected.count(), 0);
    QCOMPARE(about.dialog.result(), int(QDialog::Accepted));
    QVERIFY(!about.dialog.isVisible());
}

void TestAboutForm::screenshots() {
    for (const bool dark : {false, true}) {
        // The palette belongs to the whole application, so it is kept here and put back at the end
        // of the pass; otherwise the dark one would reach later tests.
        const QPalette saved = QApplication::palette();
        if (dark)
            QApplication::setPalette(dark_palette());
        const QString scheme = dark ? "dark" : "light";
        {
            // Built after the palette is set, so the widgets start out in the scheme being
            // pictured.
            About about;
            about.show();
            QVERIFY(!save_screenshot(&about.dialog, "about_form_" + scheme).isEmpty());
        }
        {
            // As the About dialog fills it: picture, product title, then a fitting size.
            About about;
            QPixmap picture(50, 50);
            picture.fill(QColor(0xf0, 0x8a, 0x24));
            about.ui.header_img_label->setPixmap(picture);
            about.ui.header_label->setText(
                QStringLiteral("Quorvan Lumara v1.0 (Build 2024-01-01)"));
            // The title is longer than its placeholder, so the size is worked out again from the
            // new contents before the dialog is shown.
            about.dialog.adjustSize();
            about.show();
            QVERIFY(!save_screenshot(&about.dialog, "about_form_filled_" + scheme).isEmpty());
        }
        QApplication::setPalette(saved);
    }
}

QVN_TEST_MAIN(TestAboutForm)
#include "test_about_form.moc"
