// SPDX-License-Identifier: GPL-3.0-or-later
// The model source's navigation form as built, and the navigation widget that fills it with the
// model tree.
#include "support/form_checks.h"
#include "support/qvn_test_gui.h"
#include "support/scout_form_probe.h"

#include "scout/scout_models.h"
#include "scout/scout_tree_nav_models.h"

#include "scout/ui_form_scout_models_nav.h"

#include <QTest>
#include <QVBoxLayout>

using namespace quorvan::scout;

// The first test checks the form alone, the second the widget that puts the model tree into it.
class TestScoutModelsSourceForms : public QObject {
    Q_OBJECT

private slots:
    void the_navigation_form_is_an_empty_column() {
        QWidget w;
        Ui::Form_scout_models_nav_widget ui;
        ui.setupUi(&w);
        QCOMPARE(w.objectName(), QStringLiteral("scout_models_nav_widget"));
        QCOMPARE(w.size(), QSize(378, 35));
        QCOMPARE(w.windowTitle(), QStringLiteral("Form"));
        QCOMPARE(w.styleSheet(), QString());
        QCOMPARE(w.layout(), ui.scout_models_nav_vl);
        QCOMPARE(ui.scout_models_nav_vl->objectName(), QStringLiteral("scout_models_nav_vl"));
        QCOMPARE(form_checks::margins_of(ui.scout_models_nav_vl), (QList<int>{12, 0, 12, 0}));
        QCOMPARE(ui.scout_models_nav_vl->spacing(), 0);
        // The column is empty in the form itself; the navigation widget adds the tree, as the next
        // test shows.
        QCOMPARE(ui.scout_models_nav_vl->count(), 0);
        // Stays installed during the retranslation below. The title must still read "Form", so it
        // must not go through translation.
        form_checks::TranslateEverything translator;
        ui.retranslateUi(&w);
        QCOMPARE(w.windowTitle(), QStringLiteral("Form"));
    }

    void the_tree_fills_the_panel_but_its_sides() {
        QWidget host;
        // Declared after its parent, so it is destroyed first and the parent does not delete it a
        // second time.
        ScoutModelsConnNavWidget nav(&host,
                                     std::make_shared<const Explore2Task>(Explore2Mode::LOAD));
        QCOMPARE(nav.objectName(), QStringLiteral("scout_models_nav_widget"));
        QCOMPARE(form_of(nav).scout_models_nav_vl->count(), 1);
        QCOMPARE(form_of(nav).scout_models_nav_vl->itemAt(0)->widget(), nav.tree_nav_widget);
        nav.resize(400, 300);
        // Lays the widget out by hand, as it is never shown and would otherwise keep its old
        // geometry.
        nav.layout()->setGeometry(nav.rect());
        // The side margins of 12 leave 400 - 24 = 376 pixels of width; there is no margin above or
        // below.
        QCOMPARE(nav.tree_nav_widget->geometry(), QRect(12, 0, 400 - 24, 300));
    }
};

QVN_TEST_MAIN(TestScoutModelsSourceForms)
#include "test_scout_models_source_forms.moc"
