// SPDX-License-Identifier: GPL-3.0-or-later
// The app and workflow catalogue navigation forms: one design under two names. Each leaves its
// panel an empty vertical box with side margins, and its title set without translation.
#include "support/qvn_test_gui.h"

#include "scout/ui_form_scout_apps_nav.h"
#include "scout/ui_form_scout_workflows_nav.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using FormBuilder = std::function<QVBoxLayout*(QWidget*)>;
Q_DECLARE_METATYPE(FormBuilder)

class TestScoutAppsForms : public QObject {
    Q_OBJECT

private slots:
    void each_form_builds_its_empty_box_data() {
        QTest::addColumn<FormBuilder>("build");
        QTest::addColumn<QString>("panel_name");
        QTest::addColumn<QString>("layout_name");
        QTest::newRow("apps") << FormBuilder([](QWidget* w) {
            Ui::Form_scout_apps_nav_widget ui;
            ui.setupUi(w);
            ui.retranslateUi(w);
            ui.retranslateUi(w);
            return ui.scout_apps_nav_vl;
        }) << "scout_apps_nav_widget"
                              << "scout_apps_nav_vl";
        QTest::newRow("workflows") << FormBuilder([](QWidget* w) {
            Ui::Form_scout_workflows_nav_widget ui;
            ui.setupUi(w);
            ui.retranslateUi(w);
            return ui.scout_workflows_nav_vl;
        }) << "scout_workflows_nav_widget"
                                   << "scout_workflows_nav_vl";
    }
    void each_form_builds_its_empty_box() {
        QFETCH(FormBuilder, build);
        QFETCH(QString, panel_name);
        QFETCH(QString, layout_name);
        QWidget panel;
        QVBoxLayout* layout = build(&panel);
        QCOMPARE(panel.objectName(), panel_name);
        QCOMPARE(panel.size(), QSize(378, 35));
        QCOMPARE(panel.windowTitle(), QStringLiteral("Form"));
        QCOMPARE(panel.styleSheet(), QString());
        QCOMPARE(panel.layout(), layout);
        QCOMPARE(layout->objectName(), layout_name);
        QCOMPARE(layout->contentsMargins(), QMargins(12, 0, 12, 0));
        QCOMPARE(layout->spacing(), 0);
        QCOMPARE(layout->count(), 0);

        // What a panel puts in spans the height and the width less the side margins.
        auto* content = new QLabel(QStringLiteral("x"), &panel);
        layout->addWidget(content);
        panel.resize(300, 200);
        layout->activate();
        QCOMPARE(content->geometry(), QRect(12, 0, 300 - 24, 200));
    }
};

QVN_TEST_MAIN(TestScoutAppsForms)
#include "test_scout_apps_forms.moc"
