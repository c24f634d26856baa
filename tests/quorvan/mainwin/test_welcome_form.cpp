// SPDX-License-Identifier: GPL-3.0-or-later
// The welcome page's form: its widget tree, the sizes the page relies on, its pictures, and that
// it leaves the holder's later changes alone.
#include "mainwin/ui_form_welcome_widget.h"
#include "mainwin/welcome_holder.h"
#include "support/form_checks.h"
#include "support/welcome_holder_probe.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

using namespace form_checks;

namespace {

// A form built on a plain widget, as the welcome holder builds it on itself.
struct Page {
    // setupUi makes the form's widgets descendants of this one, which deletes them with itself, so
    // the pointers in ui hold for as long as the Page lives and a test must not keep them longer.
    QWidget widget;
    Ui::Form_welcome_widget ui;
    Page() { ui.setupUi(&widget); }

    // Brings the page to its final geometry before the caller reads sizes or grabs a picture. A
    // failed QVERIFY in here leaves this helper alone: the failure is recorded, but the calling
    // test runs on.
    void show_at(const QSize& size) {
        widget.resize(size);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        // Layouts are normally redone on a later event. Activating the outer one at once and then
        // handling pending events lets the nested layouts settle too, so a size read afterwards is
        // not a stale one.
        widget.layout()->activate();
        QApplication::processEvents();
    }
    // findChild looks at descendants and not at the widget it is called on, so the page's own name
    // has to be matched by hand. The result is null when the name is unknown or the object is not
    // a T, which callers check first.
    template <typename T = QWidget> T* find(const QString& name) {
        return name == widget.objectName() ? qobject_cast<T*>(&widget) : widget.findChild<T*>(name);
    }
};

// Left-to-right order of the columns. The captions, descriptions and column alignments in the data
// functions below are indexed by position in this list, so a change of order here has to be made
// there as well.
const QStringList column_words{"explore", "analyze", "prepare", "model", "deploy"};

// Plain ints, because the test tables store alignments as QList<int>. In those tables 0 means that
// an item has no alignment and fills its cell.
const int hcenter_vcenter = int(Qt::AlignHCenter | Qt::AlignVCenter);
const int hcenter_top = int(Qt::AlignHCenter | Qt::AlignTop);
const int hcenter = int(Qt::AlignHCenter);
const int top = int(Qt::AlignTop);

} // namespace

class TestWelcomeForm : public QObject {
    Q_OBJECT

private slots:
    void layout_tree_data();
    void layout_tree();
    void widget_properties_data();
    void widget_properties();
    void label_contents_data();
    void label_contents();
    void geometry_data();
    void geometry();
    void column_pictures_data();
    void column_pictures();
    void members_read_by_the_holder();
    void retranslate_keeps_holder_changes();
    void background_drawn_once_data();
    void background_drawn_once();
    void holder_looks_as_set_plainly();
    void screenshots();
};

// Every layout: the widget it sits on, its kind, its margins (empty: the style's own) and its
// items in order with their alignments.
void TestWelcomeForm::layout_tree_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QList<int>>("margins");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QList<int>>("alignments");

    QTest::newRow("page") << "center_vl"
                          << "welcome_widget"
                          << "QVBoxLayout" << QList<int>{0, 0, 0, 0}
                          << QStringList{"welcome_layout_widget"} << QList<int>{0};
    QTest::newRow("background") << "welcome_layout_widget_vl"
                                << "welcome_layout_widget"
                                << "QVBoxLayout" << QList<int>{}
                                << QStringList{"welcome_contents_widget"}
                                << QList<int>{hcenter_vcenter};
    // The spacer has neither a widget nor an object name, so it is listed by its size and
    // policies. Its alignment is 0 like that of an unaligned widget, and the two lists must keep
    // the same length.
    QTest::newRow("panel") << "welcome_contents_widget_vl"
                           << "welcome_contents_widget"
                           << "QVBoxLayout" << QList<int>{10, 10, 10, 10}
                           << QStringList{"title_widget", "titles_holder_widget",
                                          "start_exploring_placeholder_widget",
                                          "spacer 20x60 Minimum/Fixed"}
                           << QList<int>{hcenter_vcenter, hcenter_vcenter, hcenter_vcenter, 0};
    QTest::newRow("title") << "title_widget_vl"
                           << "title_widget"
                           << "QVBoxLayout" << QList<int>{} << QStringList{"title_label"}
                           << QList<int>{hcenter_vcenter};
    // The outer two columns are centred in their cells. The inner three carry a vertical flag
    // alone, so they take the cell's width up to their own maximum instead of shrinking to their
    // size hint.
    QTest::newRow("row of columns")
        << "titles_holder_widget_hl"
        << "titles_holder_widget"
        << "QHBoxLayout" << QList<int>{}
        << QStringList{"expore_title_widget", "analyze_title_widget", "prepare_title_widget",
                       "model_title_widget", "deploy_title_widget"}
        << QList<int>{hcenter_top, top, top, top, hcenter_top};
    QTest::newRow("start area") << "verticalLayout"
                                << "start_exploring_placeholder_widget"
                                << "QVBoxLayout" << QList<int>{5, 5, 5, 5}
                                << QStringList{"starting_up_label", "start_exploring_button"}
                                << QList<int>{0, 0};

    // One inner list for each column and one entry for each of its three labels.
    // column_alignments[2][2], for example, is prepare_label_3, which is aligned to the top
    // without being centred.
    const QList<QList<int>> column_alignments{{hcenter_top, hcenter_top, hcenter_top},
                                              {hcenter_top, hcenter_top, hcenter_top},
                                              {hcenter, hcenter_top, top},
                                              {hcenter, hcenter_top, hcenter_top},
                                              {hcenter, hcenter_top, hcenter_top}};
    // Object names are built from the column's word. The first column's widget is spelled "expore"
    // while its labels are spelled "explore", so that row expects expore_title_widget_vl to hold
    // explore_label_1 to explore_label_3.
    for (int i = 0; i < column_words.size(); ++i) {
        const QString word = column_words[i];
        const QString column =
            (word == "explore" ? QStringLiteral("expore") : word) + QStringLiteral("_title_widget");
        QTest::newRow(qPrintable("column " + word))
            << column + "_vl" << column << "QVBoxLayout" << QList<int>{5, 5, 5, 5}
            << QStringList{word + "_label_1", word + "_label_2", word + "_label_3"}
            << column_alignments[i];
    }
}

// Looks up the layout and its widget separately by name and then checks that they belong together,
// so a layout that exists under the right name but sits on another widget is caught too.
void TestWelcomeForm::layout_tree() {
    QFETCH(QString, layout);
    QFETCH(QString, owner);
    QFETCH(QString, kind);
    QFETCH(QList<int>, margins);
    QFETCH(QStringList, items);
    QFETCH(QList<int>, alignments);

    Page page;
    auto* l = page.find<QLayout>(layout);
    QVERIFY2(l, qPrintable(layout));
    QWidget* carrier = page.find(owner);
    QVERIFY2(carrier, qPrintable(owner));
    QCOMPARE(carrier->layout(), l);
    QCOMPARE(QString::fromLatin1(l->metaObject()->className()), kind);
    // The row left the margins to the style. They are asked for with the layout's own widget,
    // since a style may answer differently from one widget to another; margins is a local copy, so
    // filling it in does not change the table.
    if (margins.isEmpty()) {
        QStyle* style = carrier->style();
        margins = {style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, carrier),
                   style->pixelMetric(QStyle::PM_LayoutTopMargin, nullptr, carrier),
                   style->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, carrier),
                   style->pixelMetric(QStyle::PM_LayoutBottomMargin, nullptr, carrier)};
    }
    QCOMPARE(margins_of(l), margins);
    // No layout of the page chooses its own spacing.
    QWidget probe;
    // The unset spacing comes from the style of the parent widget, so the comparison layout needs
    // a parent and the same direction: a style may space rows and columns differently.
    QBoxLayout fresh(kind == "QHBoxLayout" ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom,
                     &probe);
    QCOMPARE(l->spacing(), fresh.spacing());
    QCOMPARE(item_names(l), items);
    QCOMPARE(item_alignments(l), alignments);
    // The widgets a layout places must be direct children of the widget it sits on. Spacers return
    // null from widget() and are passed over.
    for (int i = 0; i < l->count(); ++i)
        if (QWidget* w = l->itemAt(i)->widget())
            QCOMPARE(w->parentWidget(), carrier);
}

// Size policy ("-": the class's own), minimum and maximum sizes and style sheet of every widget.
void TestWelcomeForm::widget_properties_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QSize>("min");
    QTest::addColumn<QSize>("max");
    QTest::addColumn<QString>("style");

    // These strings have to match what policy_text produces character for character, because
    // widget_properties compares text and not QSizePolicy values.
    const QString fixed = "Fixed/Fixed 0/0";
    const QString plain = "Preferred/Preferred 0/0";
    // Qt's defaults for a widget without limits. A row that uses both says that the form sets no
    // bounds there, so a limit added later would fail it.
    const QSize none(0, 0), unbounded(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    auto row = [](const QString& name, const char* cls, const QString& policy, QSize min, QSize max,
                  const QString& style = {}) {
        QTest::newRow(qPrintable(name)) << name << cls << policy << min << max << style;
    };
    row("welcome_widget", "QWidget", plain, none, unbounded);
    row("welcome_layout_widget", "QWidget", plain, none, unbounded);
    // Equal minimum and maximum pin the panel to 1092x600 in a window of whatever size. The style
    // sheet stops a background set further out from being drawn again on the panel;
    // background_drawn_once shows what happens without it.
    row("welcome_contents_widget", "QWidget", fixed, {1092, 600}, {1092, 600},
        "QWidget { border-image: none; }\n");
    row("title_widget", "QWidget", fixed, {649, 75}, {650, 75});
    row("title_label", "QLabel", fixed, {547, 60}, {547, 60});
    // The minimum width is the larger of the two and decides: 1092 of the panel less its margins
    // of 10 on both sides gives 1072, which is the width geometry() expects.
    row("titles_holder_widget", "QWidget", fixed, {1072, 190}, {1022, 190});
    row("start_exploring_placeholder_widget", "QWidget", fixed, {210, 65}, {210, 65});
    row("starting_up_label", "QLabel", plain, none, unbounded);
    row("start_exploring_button", "QPushButton", fixed, {200, 55}, {200, 55});
    row("expore_title_widget", "QWidget", fixed, {200, 175}, {200, 175});
    // This column and the model column may shrink to 190. At their narrowest the five take 200 +
    // 190 + 200 + 190 + 200 = 980 of the row's 1072, which leaves 92 for the row's margins and its
    // four gaps.
    row("analyze_title_widget", "QWidget", plain, {190, 175}, {200, 175});
    row("prepare_title_widget", "QWidget", plain, {200, 175}, {200, 175});
    row("model_title_widget", "QWidget", plain, {190, 175}, {200, 175});
    row("deploy_title_widget", "QWidget", plain, {200, 175}, {200, 175});
    for (const QString& word : column_words) {
        row(word + "_label_1", "QLabel", fixed, {60, 60}, {60, 60});
        // Captions have a fixed height and a free width. With a Fixed policy the layout then uses
        // the size hint, so their width follows the text and the font.
        row(word + "_label_2", "QLabel", fixed, {0, 35}, {QWIDGETSIZE_MAX, 35});
        row(word + "_label_3", "QLabel", fixed, word == "model" ? QSize(180, 60) : QSize(190, 60),
            {190, 60});
    }
}

// Reads stored properties, so the page need not be shown. The class name is compared exactly,
// which means that a subclass put in place of a plain widget fails as well.
void TestWelcomeForm::widget_properties() {
    QFETCH(QString, name);
    QFETCH(QString, cls);
    QFETCH(QString, policy);
    QFETCH(QSize, min);
    QFETCH(QSize, max);
    QFETCH(QString, style);

    Page page;
    QWidget* w = page.find(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
    QCOMPARE(w->objectName(), name);
    QCOMPARE(policy_text(w->sizePolicy()), policy);
    QCOMPARE(w->minimumSize(), min);
    QCOMPARE(w->maximumSize(), max);
    QCOMPARE(w->styleSheet(), style);
}

// Texts, alignments and the other label and button settings.
void TestWelcomeForm::label_contents_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("word_wrap");

    const int center = int(Qt::AlignCenter);
    const int caption = int(Qt::AlignBottom | Qt::AlignHCenter);
    const int left = int(Qt::AlignLeft | Qt::AlignVCenter);
    // Left and vertically centred is what a QLabel has when nothing is set. The title's text is
    // empty because the label carries a picture, which the form itself does not supply.
    QTest::newRow("title") << "title_label"
                           << "" << left << false;
    QTest::newRow("starting") << "starting_up_label"
                              << "Loading..." << center << false;

    const QStringList captions{"Explore", "Analyze", "Prepare", "Model", "Deploy"};
    // Line breaks and the blank before one of them are part of the expected text. Where a
    // description has no break of its own, word wrap divides it to fit the label's width.
    const QStringList descriptions{
        "Data Lakes, Data Warehouses, Databases and files on your computer",
        "Data and profile to find correlations, visualise for intelligent charts",
        "Data by clicking, using \nSQL, custom coding\nor using GenAI",
        "With AutoML, or build custom AI models using built-in Jupyter",
        "AI models and\nData Pipelines for\noperational excellence"};
    for (int i = 0; i < column_words.size(); ++i) {
        const QString w = column_words[i];
        QTest::newRow(qPrintable(w + " icon")) << w + "_label_1"
                                               << "" << center << false;
        QTest::newRow(qPrintable(w + " caption"))
            << w + "_label_2" << captions[i] << caption << false;
        QTest::newRow(qPrintable(w + " description"))
            << w + "_label_3" << descriptions[i] << center << true;
    }
}

void TestWelcomeForm::label_contents() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, alignment);
    QFETCH(bool, word_wrap);

    Page page;
    auto* label = page.find<QLabel>(name);
    QVERIFY2(label, qPrintable(name));
    QCOMPARE(label->text(), text);
    QCOMPARE(int(label->alignment()), alignment);
    QCOMPARE(label->wordWrap(), word_wrap);
}

// The page keeps its fixed panel whatever the window's size.
void TestWelcomeForm::geometry_data() {
    QTest::addColumn<QSize>("window");
    // The first size is the one the form gives itself. It leaves 1110 - 1092 = 18 and 618 - 600 =
    // 18 pixels around the panel, so 9 on each side when centred.
    QTest::newRow("designed size") << QSize(1110, 618);
    QTest::newRow("maximised") << QSize(1920, 1080);
}

// Checks from the outside in: the background fills the window, the panel sits in its middle at a
// fixed size, and the columns and their labels keep inside their parents without overlapping.
void TestWelcomeForm::geometry() {
    QFETCH(QSize, window);

    Page page;
    page.show_at(window);
    const auto& ui = page.ui;
    QCOMPARE(page.widget.size(), window);
    QCOMPARE(ui.welcome_layout_widget->geometry(), page.widget.rect());
    QCOMPARE(ui.welcome_contents_widget->size(), QSize(1092, 600));
    // The panel's geometry is given in the background's coordinates, so the two centres can be
    // subtracted. QRect::center() rounds to whole pixels, hence the tolerance of one. At a width
    // of 1920 the panel starts at 414, and both centres come to 959.
    const QPoint offset =
        ui.welcome_contents_widget->geometry().center() - ui.welcome_layout_widget->rect().center();
    QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1, "the panel is centred");

    // The row's minimum width wins over its smaller maximum: it fills the panel's inner width.
    QCOMPARE(ui.titles_holder_widget->size(), QSize(1072, 190));
    QCOMPARE(ui.titles_holder_widget->x(), 10);
    QVERIFY(ui.title_widget->width() >= 649 && ui.title_widget->width() <= 650);
    QCOMPARE(ui.title_widget->height(), 75);
    QCOMPARE(ui.title_label->size(), QSize(547, 60));
    QCOMPARE(ui.start_exploring_placeholder_widget->size(), QSize(210, 65));
    QCOMPARE(ui.start_exploring_button->size(), QSize(200, 55));

    // Starts at -1 so that a first column at x = 0 passes. right() is the last pixel inside a
    // rectangle: a column at 9 that is 200 wide ends at 208, and the next one may begin at 209 but
    // no earlier.
    int previous_right = -1;
    for (const QString& word : column_words) {
        auto* icon = page.find<QLabel>(word + "_label_1");
        auto* caption = page.find<QLabel>(word + "_label_2");
        auto* description = page.find<QLabel>(word + "_label_3");
        // Reached through the icon and not by name, since the first column's name does not follow
        // the word.
        QWidget* column = icon->parentWidget();
        QCOMPARE(icon->size(), QSize(60, 60));
        QCOMPARE(caption->height(), 35);
        // Compared with the label's own hint instead of a number, because the width of the text
        // depends on the fonts of the machine that runs the test.
        QCOMPARE(caption->width(), caption->sizeHint().width());
        QCOMPARE(description->height(), 60);
        if (word == "model")
            QVERIFY(description->width() >= 180 && description->width() <= 190);
        else
            QCOMPARE(description->width(), 190);
        // Columns stand side by side in order, each inside the row and its labels inside it.
        QVERIFY(column->x() > previous_right);
        previous_right = column->geometry().right();
        QVERIFY(ui.titles_holder_widget->rect().contains(column->geometry()));
        for (QLabel* l : {icon, caption, description})
            QVERIFY2(column->rect().contains(l->geometry()), qPrintable(l->objectName()));
        QVERIFY(icon->geometry().bottom() < caption->y());
        QVERIFY(caption->geometry().bottom() < description->y());
    }
}

void TestWelcomeForm::column_pictures_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("picture");
    for (const QString& word : column_words)
        QTest::newRow(qPrintable(word))
            << word + "_label_1" << QStringLiteral(":/rc/img/welcome/%1.png").arg(word);
}

// Each icon shows its picture stretched to the label; a picture the resources lack leaves the
// label blank and the page is built all the same.
void TestWelcomeForm::column_pictures() {
    // The test passes with or without the picture in the linked resources, as the branch below
    // follows what is present. The font check reads the family that was asked for, so Arial itself
    // need not be installed.
    QFETCH(QString, label);
    QFETCH(QString, picture);

    Page page;
    auto* icon = page.find<QLabel>(label);
    QVERIFY(icon);
    QVERIFY(icon->text().isEmpty());
    QVERIFY(icon->hasScaledContents());
    QCOMPARE(icon->font().family(), QStringLiteral("Arial"));
    if (QFile::exists(picture)) {
        QVERIFY(!icon->pixmap().isNull());
        QCOMPARE(icon->pixmap().toImage(), QPixmap(picture).toImage());
    } else {
        QVERIFY(icon->pixmap().isNull());
    }
}

// The members the main window's holder reaches, and their state right after the form is built.
void TestWelcomeForm::members_read_by_the_holder() {
    Page page;
    const auto& ui = page.ui;
    // Held as QObject pointers so that buttons, labels and plain widgets fit one list. Looking
    // each name up again below proves that the member and the named child are the same object.
    const QList<QPair<QObject*, QString>> members{
        {ui.start_exploring_button, "start_exploring_button"},
        {ui.starting_up_label, "starting_up_label"},
        {ui.title_label, "title_label"},
        {ui.welcome_layout_widget, "welcome_layout_widget"},
        {ui.explore_label_2, "explore_label_2"},
        {ui.analyze_label_2, "analyze_label_2"},
        {ui.prepare_label_2, "prepare_label_2"},
        {ui.model_label_2, "model_label_2"},
        {ui.deploy_label_2, "deploy_label_2"},
        {ui.explore_label_3, "explore_label_3"},
        {ui.analyze_label_3, "analyze_label_3"},
        {ui.prepare_label_3, "prepare_label_3"},
        {ui.model_label_3, "model_label_3"},
        {ui.deploy_label_3, "deploy_label_3"}};
    for (const auto& [member, name] : members) {
        QVERIFY2(member, qPrintable(name));
        QCOMPARE(member->objectName(), name);
        QCOMPARE(page.widget.findChild<QObject*>(name), member);
    }
    QCOMPARE(page.widget.objectName(), QStringLiteral("welcome_widget"));
    QCOMPARE(page.widget.windowTitle(), QStringLiteral("Welcome"));
    // Read before the page is shown, so this is the size setupUi set and not one chosen by a
    // window manager.
    QCOMPARE(page.widget.size(), QSize(1110, 618));

    // The form hides nothing; the holder decides when the button appears.
    page.show_at({1110, 618});
    QVERIFY(ui.start_exploring_button->isVisible());
    QVERIFY(ui.starting_up_label->isVisible());
    QVERIFY(!ui.start_exploring_button->isFlat());
    QCOMPARE(ui.start_exploring_button->text(), QStringLiteral("Start Exploring"));

    // The form connects nothing: the button does nothing until the main window wires it.
    QSignalSpy clicked(ui.start_exploring_button, &QPushButton::clicked);
    QTest::mouseClick(ui.start_exploring_button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QVERIFY(page.widget.isVisible());
}

// Takes a snapshot, runs retranslateUi under a translator and expects no difference, first on the
// form as built and then after changes like those the holder makes. The inner blocks end the
// translator's life before the snapshots are compared.
void TestWelcomeForm::retranslate_keeps_holder_changes() {
    Page page;
    auto& ui = page.ui;
    const QMap<QString, QString> built = snapshot(&page.widget);
    {
        TranslateEverything translator;
        ui.retranslateUi(&page.widget);
    }
    QCOMPARE(snapshot(&page.widget), built);

    // What the holder does after building the form must survive a later call too.
    QPixmap title(547, 60);
    // A new QPixmap has undefined contents, so it is filled before use. Its size is the fixed size
    // of title_label.
    title.fill(Qt::darkCyan);
    ui.title_label->setPixmap(title);
    ui.welcome_layout_widget->setStyleSheet(
        "QWidget { border-image: url(:/rc/img/welcome/bg.png) 0 0 0 0 stretch stretch; }");
    ui.start_exploring_button->setStyleSheet("QPushButton { border-radius: 10px; }");
    QFont bigger = ui.explore_label_2->font();
    bigger.setPointSize(16);
    bigger.setBold(true);
    ui.explore_label_2->setFont(bigger);
    ui.start_exploring_button->hide();
    const QMap<QString, QString> held = snapshot(&page.widget);
    // Makes sure the snapshot notices the changes made above. If it did not, the last comparison
    // would pass even when retranslateUi undid them.
    QVERIFY(held != built);
    {
        TranslateEverything translator;
        ui.retranslateUi(&page.widget);
    }
    QCOMPARE(snapshot(&page.widget), held);
}

void TestWelcomeForm::background_drawn_once_data() {
    QTest::addColumn<bool>("panel_resets_image");
    QTest::addColumn<bool>("drawn_once");
    QTest::newRow("as built") << true << true;
    // Control: without the panel's own reset the picture repeats on every widget, and this test
    // must see that.
    QTest::newRow("reset taken away") << false << false;
}

// The holder sets the background on the page's outer widget for every QWidget below it; it must
// appear once, stretched over the page, and not again on the panel, the columns or the labels.
void TestWelcomeForm::background_drawn_once() {
    QFETCH(bool, panel_resets_image);
    QFETCH(bool, drawn_once);

    // A picture whose every pixel tells where it lies: red grows to the right, blue downwards.
    QTemporaryDir dir;
    // One step of red for each column and one of blue for each row: the pixel at (10, 200) is
    // rgb(10, 0, 200). Stretched over 1110 pixels, x = 555 shows a red of about 128, whereas a
    // label starting there and drawing its own copy would show 0.
    QImage gradient(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            gradient.setPixel(x, y, qRgb(x, 0, y));
    const QString file = dir.filePath("bg.png");
    QVERIFY(gradient.save(file));

    Page page;
    const auto& ui = page.ui;
    // Only backgrounds may reach the screen: text and pictures are taken out of the way.
    for (QLabel* label : page.widget.findChildren<QLabel*>()) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, Qt::transparent);
        label->setPalette(p);
        label->setPixmap(QPixmap());
    }
    // The button paints a surface of its own, which would count as a mismatch against the bare
    // gradient.
    ui.start_exploring_button->hide();
    if (!panel_resets_image)
        ui.welcome_contents_widget->setStyleSheet(QString());
    ui.welcome_layout_widget->setStyleSheet(
        QStringLiteral("QWidget { border-image: url(%1) 0 0 0 0 stretch stretch; }").arg(file));
    page.show_at({1110, 618});

    // The grab may be larger than the widget on a scaled screen. The expected picture therefore
    // takes its size from the grab, and both use one format so that their pixels can be compared
    // directly.
    const QImage shot = page.widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage expected(shot.size(), QImage::Format_RGB32);
    {
        QPainter painter(&expected);
        painter.drawImage(QRect(QPoint(0, 0), shot.size()), gradient);
    }
    // Looks at every third pixel both ways, 370 by 206 points at scale 1. The allowance of 8
    // absorbs rounding between two ways of scaling the picture. Mismatches are counted and not
    // asserted one by one because the control row needs them to occur.
    int mismatches = 0;
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3) {
            const QRgb a = shot.pixel(x, y), b = expected.pixel(x, y);
            if (qAbs(qRed(a) - qRed(b)) > 8 || qAbs(qBlue(a) - qBlue(b)) > 8)
                ++mismatches;
        }
    if (drawn_once)
        QCOMPARE(mismatches, 0);
    else
        QVERIFY(mismatches > 0);
}

// The holder sets its style sheets in an order that spares a polish of the whole page; the page
// must look as it does with the background's sheet set again in the plain way, over the panel's.
void TestWelcomeForm::holder_looks_as_set_plainly() {
    for (const bool dark : {false, true}) {
        qvn_test::SchemeScope scheme(dark);
        // Two holders built alike; only the second has its background sheet applied again below,
        // so a difference between the pictures can come from nothing but the order in which the
        // sheets were set.
        quorvan::WelcomeHolderWidget holder(nullptr, dark);
        quorvan::WelcomeHolderWidget plain(nullptr, dark);
        const auto& holder_ui = quorvan::WelcomeHolderWidgetProbe::ui(holder);
        const auto& plain_ui = quorvan::WelcomeHolderWidgetProbe::ui(plain);
        QCOMPARE(holder_ui.welcome_contents_widget->styleSheet(),
                 plain_ui.welcome_contents_widget->styleSheet());
        // Without this, the comparison above would also hold for two empty sheets, and there would
        // be no panel sheet for the background's to interact with.
        QVERIFY(!holder_ui.welcome_contents_widget->styleSheet().isEmpty());
        QCOMPARE(holder_ui.welcome_layout_widget->styleSheet(),
                 quorvan::WelcomeHolderWidget::background_style_sheet(dark));
        // Cleared first, so that setting the sheet applies it anew to the whole page while the
        // panel's sheet is already in place.
        plain_ui.welcome_layout_widget->setStyleSheet(QString());
        plain_ui.welcome_layout_widget->setStyleSheet(
            quorvan::WelcomeHolderWidget::background_style_sheet(dark));
        for (QWidget* w : {static_cast<QWidget*>(&holder), static_cast<QWidget*>(&plain)}) {
            w->resize(1110, 618);
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w));
        }
        QApplication::processEvents();
        QCOMPARE(holder.grab().toImage(), plain.grab().toImage());
    }
}

// A new page for each colour scheme, built while the scheme is in force. The label is hidden
// before the button appears, so the second picture shows the ready state alone.
void TestWelcomeForm::screenshots() {
    for (const bool dark : {false, true}) {
        qvn_test::SchemeScope scheme(dark);
        Page page;
        // While starting up, and once ready, as the holder switches the two.
        page.ui.start_exploring_button->hide();
        page.show_at({1110, 618});
        const QString suffix = dark ? "dark" : "light";
        qvn_test::screenshot(&page.widget, "welcome_form_starting_" + suffix);
        page.ui.starting_up_label->hide();
        page.ui.start_exploring_button->show();
        QApplication::processEvents();
        qvn_test::screenshot(&page.widget, "welcome_form_ready_" + suffix);
        QVERIFY(page.ui.start_exploring_button->isVisible());
    }
}

QVN_TEST_MAIN(TestWelcomeForm)
#include "test_welcome_form.moc"
