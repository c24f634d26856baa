// SPDX-License-Identifier: GPL-3.0-or-later
// The region home page: its form as built, what shows for a local or Kubernetes region in a
// load or picker task, its two signals, and its pictures.
#include "support/form_checks.h"
#include "support/qvn_test_gui.h"
#include "support/scout_form_probe.h"

#include "cloud/cloud_fleet_mgr.h"
#include "feedback/icon_store.h"
#include "feedback/notifier.h"
#include "foundation/app_status.h"
#include "scout/scout_region_home_page.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"

#include "scout/ui_form_scout_region_home_page_widget.h"

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quorvan;
using namespace quorvan::scout;

namespace {

// Built on the first call and kept in a static, so the tests all get the same shared pointer; a
// change made to it in one test would carry over to the next.
quorvancore::K8sRegionPtr k8s_region() {
    static const auto region = [] {
        // A loopback host keeps any request that a page might send on this machine.
        auto config = std::make_shared<quorvancore::K8sConfig>(quorvancore::K8sConfigInit{
            .host_url = QStringLiteral("http://127.0.0.1:9"), .email = QStringLiteral("a@b.c")});
        // The name is not among the init fields used here, so it is set on the config before the
        // region takes hold of it.
        config->set_region_name(QStringLiteral("North Europe"));
        return std::make_shared<quorvancore::K8sRegion>(config);
    }();
    return region;
}

// The description labels hold rich text, so the expected value must match the markup character for
// character. The two-argument arg() fills both places in one pass: a "%2" inside the heading would
// stay as text instead of being filled in by the second value.
QString rich(const char* heading, const char* text) {
    return QStringLiteral("<html><head/><body><p><span style=\" font-weight:600;\">%1</span></p>"
                          "<p>%2</p></body></html>")
        .arg(QString::fromLatin1(heading), QString::fromLatin1(text));
}

} // namespace

// Qt Test runs initTestCase first, then the test slots in the order they are declared, and
// cleanupTestCase last. The tests lean on that: initTestCase sets up the globals a page needs,
// tests build their own page through page(), and the one test that removes the worker service puts
// it back for the next. The window win_ is a member, so it outlives the pages.
class TestScoutRegionHomePage : public QObject {
    Q_OBJECT

    QMainWindow win_;

    // The page has no parent, so the returned unique_ptr is its only owner. The flag picks the
    // task mode: true gives LOAD, false gives SELECT_MODEL, which the tests call the picker.
    // CloudAppManagerFactory must hold its singleton by now, or the constructor throws.
    std::unique_ptr<ScoutRegionHomePageWidget> page(const CloudRegionPtr& region, bool load) {
        return std::make_unique<ScoutRegionHomePageWidget>(
            nullptr, region,
            std::make_shared<const Explore2Task>(load ? Explore2Mode::LOAD
                                                      : Explore2Mode::SELECT_MODEL));
    }

private slots:
    // The window pointers are handed out before the manager is created and before the first page
    // is built.
    void initTestCase() {
        icons_glbl().reset_icons();
        app_status_glbl().main_frame_window = &win_;
        notifier_glbl().set_main_win(&win_);
        CloudAppManagerFactory::create_singleton(&win_);
    }

    // The manager was created with win_, so it is dropped while that window still lives. The
    // global pointer is then cleared, since win_ goes away with the test object.
    void cleanupTestCase() {
        CloudAppManagerFactory::drop_singleton();
        app_status_glbl().main_frame_window = nullptr;
    }

    // The form is set up on a bare QWidget with no page class around it, so the values checked
    // here are those of the form itself, before a page changes them for its region and task.
    void the_form_builds_the_page() {
        QWidget w;
        Ui::Form_scout_region_home_page_widget ui;
        ui.setupUi(&w);
        QCOMPARE(w.objectName(), QStringLiteral("scout_region_home_page_widget"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Form"));
        QCOMPARE(w.size(), QSize(1208, 813));
        // Every member, named as its object.
        const QList<std::pair<const char*, QObject*>> members = {
            {"verticalLayout", ui.verticalLayout},
            {"widget_2", ui.widget_2},
            {"verticalLayout_2", ui.verticalLayout_2},
            {"horizontalWidget_3", ui.horizontalWidget_3},
            {"horizontalLayout_9", ui.horizontalLayout_9},
            {"region_icon_label", ui.region_icon_label},
            {"region_name_label", ui.region_name_label},
            {"conections_widget", ui.conections_widget},
            {"verticalLayout_3", ui.verticalLayout_3},
            {"line_3", ui.line_3},
            {"horizontalWidget", ui.horizontalWidget},
            {"horizontalLayout", ui.horizontalLayout},
            {"label_15", ui.label_15},
            {"label_5", ui.label_5},
            {"new_connection_push_button_frame", ui.new_connection_push_button_frame},
            {"horizontalLayout_3", ui.horizontalLayout_3},
            {"new_connection_push_button", ui.new_connection_push_button},
            {"cloud_workers_widget", ui.cloud_workers_widget},
            {"verticalLayout_4", ui.verticalLayout_4},
            {"line", ui.line},
            {"widget_6", ui.widget_6},
            {"horizontalLayout_6", ui.horizontalLayout_6},
            {"label_6", ui.label_6},
            {"label_7", ui.label_7},
            {"new_worker_push_button_frame", ui.new_worker_push_button_frame},
            {"horizontalLayout_4", ui.horizontalLayout_4},
            {"new_worker_push_button", ui.new_worker_push_button},
            {"models_widget", ui.models_widget},
            {"verticalLayout_5", ui.verticalLayout_5},
            {"line_2", ui.line_2},
            {"widget_7", ui.widget_7},
            {"horizontalLayout_7", ui.horizontalLayout_7},
            {"label_4", ui.label_4},
            {"label_8", ui.label_8},
            {"view_models_push_button_frame", ui.view_models_push_button_frame},
            {"horizontalLayout_5", ui.horizontalLayout_5},
            {"view_models_push_button", ui.view_models_push_button}};
        // The fixed count catches an entry lost from the list above, which the loop alone would
        // pass over in silence.
        QCOMPARE(members.size(), 37);
        // The null check comes first and returns on failure with the member's name, so the next
        // line never calls objectName() through a null pointer.
        for (const auto& [name, object] : members) {
            QVERIFY2(object, name);
            QCOMPARE(object->objectName(), QString::fromLatin1(name));
        }
        // Only the first three margins are pinned, 70, 12 and 200; mid(0, 3) leaves out whatever
        // follows them.
        QCOMPARE(form_checks::margins_of(ui.verticalLayout_2).mid(0, 3), (QList<int>{70, 12, 200}));
        QCOMPARE(ui.horizontalWidget_3->minimumHeight(), 100);
        QVERIFY(ui.region_name_label->font().bold());
        // This is only the form's default; a page overwrites it with its region's long_name(), as
        // what_shows_by_region_and_task checks.
        QCOMPARE(ui.region_name_label->text(),
                 QStringLiteral("Local Quorvan AI Service (Worldwide)"));
        QCOMPARE(ui.region_name_label->alignment(),
                 Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
        // A picture that cannot be found gives a null pixmap without any error, so this also shows
        // that the form's resources are linked into the test.
        QVERIFY(!ui.region_icon_label->pixmap().isNull());

        // One row per section, in the order the structured binding below unpacks it: section,
        // line, icon, description, button frame, button, description text, button text. The button
        // texts begin with a blank that belongs to the expected value.
        const QList<std::tuple<QWidget*, QFrame*, QLabel*, QLabel*, QFrame*, QPushButton*, QString,
                               QString>>
            sections = {
                {ui.conections_widget, ui.line_3, ui.label_15, ui.label_5,
                 ui.new_connection_push_button_frame, ui.new_connection_push_button,
                 rich("Connections:",
                      "You can connect to Data Lakes, Data Warehouses and Databases."),
                 " New Connection"},
                {ui.cloud_workers_widget, ui.line, ui.label_6, ui.label_7,
                 ui.new_worker_push_button_frame, ui.new_worker_push_button,
                 rich("Workers:", "You can create Workers for AutoML and more."), " New Worker"},
                {ui.models_widget, ui.line_2, ui.label_4, ui.label_8,
                 ui.view_models_push_button_frame, ui.view_models_push_button,
                 rich("Models:", "You can make predictions using AI models."), " View Models"}};
        for (const auto& [section, line, icon, description, frame, button, text, button_text] :
             sections) {
            QCOMPARE(section->parentWidget(), ui.widget_2);
            QCOMPARE(line->frameShape(), QFrame::HLine);
            QCOMPARE(line->frameShadow(), QFrame::Sunken);
            // The row that holds icon and description has a different name in each section, so it
            // is reached as the icon's parent; its layout margins are read the same way further
            // down.
            QCOMPARE(icon->parentWidget()->minimumHeight(), 100);
            QVERIFY(!icon->pixmap().isNull());
            QCOMPARE(description->text(), text);
            QVERIFY(description->wordWrap());
            // Equal minimum and maximum fix the width at 200, so with word wrap on a longer text
            // can only grow in height. The button is fixed at 180 by 70 in the same way.
            QCOMPARE(description->minimumWidth(), 200);
            QCOMPARE(description->maximumWidth(), 200);
            QCOMPARE(button->parentWidget(), frame);
            QCOMPARE(button->text(), button_text);
            QCOMPARE(button->minimumSize(), QSize(180, 70));
            QCOMPARE(button->maximumSize(), QSize(180, 70));
            QCOMPARE(button->iconSize(), QSize(30, 30));
            QVERIFY(!button->icon().isNull());
            QCOMPARE(form_checks::margins_of(icon->parentWidget()->layout()).at(0), 40);
            QCOMPARE(form_checks::margins_of(icon->parentWidget()->layout()).at(2), 30);
            // The widget w is never shown, so isVisible() would be false for everything here;
            // isHidden() tells only whether the section itself was hidden.
            QVERIFY(!section->isHidden());
        }

        // Looking the texts up again leaves what a page wrote.
        ui.region_name_label->setText(QStringLiteral("North"));
        // Taken after "North" is written and before the translator exists. If retranslateUi put
        // the default name back, or a translated one, the second snapshot would no longer match
        // this one.
        const auto before = form_checks::snapshot(&w);
        form_checks::TranslateEverything translator;
        ui.retranslateUi(&w);
        QCOMPARE(form_checks::snapshot(&w), before);
    }

    void what_shows_by_region_and_task_data() {
        QTest::addColumn<bool>("k8s");
        QTest::addColumn<bool>("load");
        QTest::newRow("local, load") << false << true;
        QTest::newRow("local, picker") << false << false;
        QTest::newRow("Kubernetes, load") << true << true;
        QTest::newRow("Kubernetes, picker") << true << false;
    }
    // Three rules are checked over the four rows: the models section follows the region, the two
    // "new" buttons follow the task, and View Models needs both. For "Kubernetes, picker" the
    // models section is visible but its button is not; for "local, load" the section is gone and
    // takes the button with it.
    void what_shows_by_region_and_task() {
        QFETCH(bool, k8s);
        QFETCH(bool, load);
        const CloudRegionPtr region =
            k8s ? CloudRegionPtr(k8s_region()) : quorvancore::CloudRegions::get_local_region();
        auto p = page(region, load);
        p->resize(1000, 700);
        // isVisible() is true only when a widget and all its parents are shown, so the page must
        // be shown before the checks below mean anything.
        p->show();
        const auto& ui = form_of(*p);
        QCOMPARE(ui.region_name_label->text(), region->long_name());
        QVERIFY(ui.region_name_label->font().bold());
        // Relative to the application font, so the check holds on any desktop: a default of 9
        // points must give 10 here.
        QCOMPARE(ui.region_name_label->font().pointSizeF(), QFont().pointSizeF() + 1);
        QCOMPARE(ui.region_icon_label->pixmap().size(), QSize(50, 50));
        QVERIFY(ui.conections_widget->isVisible());
        QVERIFY(ui.cloud_workers_widget->isVisible());
        QCOMPARE(ui.models_widget->isVisible(), k8s);
        QCOMPARE(ui.new_connection_push_button_frame->isVisible(), load);
        QCOMPARE(ui.new_worker_push_button_frame->isVisible(), load);
        QCOMPARE(ui.view_models_push_button->isVisible(), load && k8s);
        // The picker takes away the buttons but keeps the descriptions.
        QVERIFY(ui.label_5->isVisible() && ui.label_7->isVisible());
    }

    void the_buttons_announce_their_region_once() {
        const CloudRegionPtr region = k8s_region();
        auto p = page(region, true);
        p->show();
        // Both spies are declared after the page, so they are destroyed before it and its events
        // object. Watching both signals on each click shows that one button does not also fire the
        // other's signal.
        QSignalSpy models(p->events, &ScoutRegionHomePageWidgetEvents::_on_view_models);
        QSignalSpy connections(p->events,
                               &ScoutRegionHomePageWidgetEvents::_on_new_connection_request);
        QTest::mouseClick(form_of(*p).view_models_push_button, Qt::LeftButton);
        QCOMPARE(models.size(), 1);
        QCOMPARE(connections.size(), 0);
        // Compares shared pointers, so the signal must carry the very region the page was given,
        // not an equal copy.
        QCOMPARE(models.first().first().value<CloudRegionPtr>(), region);
        // The listener writes to this list by reference, so it must stay in scope for the click
        // below. The spy and the listener each see one call, so the connect helper delivers the
        // same single announcement.
        QList<CloudRegionPtr> asked;
        p->events->connect_new_connection_request(
            p.get(), [&asked](const CloudRegionPtr& r) { asked << r; });
        QTest::mouseClick(form_of(*p).new_connection_push_button, Qt::LeftButton);
        QCOMPARE(connections.size(), 1);
        QCOMPARE(asked, QList<CloudRegionPtr>{region});
        QCOMPARE(models.size(), 1);
    }

    void a_page_needs_the_worker_service() {
        CloudAppManagerFactory::drop_singleton();
        QVERIFY_THROWS_EXCEPTION(quorvancore::AssertionError, page(k8s_region(), true));
        // The next test builds a page again and needs the manager back.
        CloudAppManagerFactory::create_singleton(&win_);
    }

    void screenshots() {
        for (const bool dark : {false, true}) {
            // Made before the page and destroyed after it in each round, so the page is built,
            // shown and captured under one color scheme.
            qvn_test::SchemeScope scheme(dark);
            auto p = page(k8s_region(), true);
            p->resize(1000, 560);
            p->show();
            QVERIFY(qvn_test::screenshot(p.get(), dark ? QStringLiteral("region_home_page_dark")
                                                       : QStringLiteral("region_home_page_light")));
        }
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in this .cpp and
// not in a header.
QVN_TEST_MAIN(TestScoutRegionHomePage)
#include "test_scout_region_home_page.moc"
