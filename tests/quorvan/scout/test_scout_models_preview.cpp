// SPDX-License-Identifier: GPL-3.0-or-later
// The model preview panel without a region: its form, what each label shows for small model
// configurations, the version list's order and re-selection, and the controller's start state.
#include "support/form_checks.h"
#include "support/qvn_test_gui.h"
#include "support/scout_form_probe.h"

#include "scout/scout_models_preview.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/util.h"

#include "scout/ui_form_scout_model_preview_widget.h"

#include <QComboBox>
#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace quorvan::scout;
using quorvancore::ModelAPIHeaderMeta;
using quorvancore::ModelConfig;
using quorvancore::ModelMeta;
using quorvancore::ModelMetaVersion;
using quorvancore::ModelVersionInfo;

namespace {

// A rejected document throws out of model_validate_json, so callers here pass valid JSON unless
// they test the refusal. The name is written after parsing and replaces a model_name from the
// JSON. A null name and an empty one are different inputs: the panel shows "?" for the first and
// an empty text for the second.
ModelConfig config(const QString& json, const QString& name = QStringLiteral("scorer")) {
    ModelConfig c = *ModelConfig::model_validate_json(json);
    c.model_name = name;
    return c;
}

// Id and number are separate arguments because the list is ordered by id, while the tag and the
// shown text come from the number: version(7, 3) has id 7 and tag "v3".
ModelMetaVersion version(qint64 id, int number) {
    return ModelMetaVersion{
        .id = id, .version = number, .version_tag = QStringLiteral("v%1").arg(number)};
}

// Reads the entries in index order, so a comparison with the result checks order and repeated
// entries as well as content.
QStringList combo_texts(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Every label a configuration or a header sets, before the case under test is shown.
const char* const BASE_CONFIG =
    R"({"version_name": "2000_01_01_000000", "problem_type": "regression",
    "score": 5, "final_model": "lr", "target": "t", "input_columns": ["a"]})";

} // namespace

// The versions column of the list test holds a QList of this type, and Qt Test carries table cells
// through the meta type system. The macro specialises a Qt template, so it has to stand at global
// scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(quorvancore::ModelMetaVersion)

class TestScoutModelsPreview : public QObject {
    Q_OBJECT

    QWidget host_;

private slots:
    void the_form_builds_the_grid() {
        // The panel has host_ as parent but lives on the stack. It is destroyed at the end of the
        // test, before host_, and takes itself out of the parent's child list, so it is not
        // deleted twice.
        ScoutModelPreviewWidget panel(&host_);
        auto& ui = form_of(panel);
        QCOMPARE(panel.objectName(), QStringLiteral("scout_model_preview_widget"));
        QCOMPARE(panel.size(), QSize(651, 124));
        QCOMPARE(panel.windowTitle(), QStringLiteral("Form"));
        QCOMPARE(ui.gridLayout->objectName(), QStringLiteral("gridLayout"));
        const QMargins m = ui.gridLayout->contentsMargins();
        QCOMPARE(m.left(), 24);
        QCOMPARE(m.bottom(), 8);
        // Object name, cell and text of every widget.
        const QList<std::tuple<const char*, int, int, QString>> cells = {
            {"label_2", 0, 0, "Model Version:"},
            {"model_version_combo", 0, 1, {}},
            {"label_7", 0, 3, "Technique: "},
            {"technique_value_label", 0, 4, "?"},
            {"label_5", 0, 6, "Inputs:"},
            {"inputs_value_label", 0, 7, "?"},
            {"label", 1, 0, "Model Name:"},
            {"model_name_value_label", 1, 1, "?"},
            {"label_6", 1, 3, "Algorithm:"},
            {"algoritm_value_label", 1, 4, "?"},
            {"label_3", 1, 6, "Objective:"},
            {"target_value_label", 1, 7, "?"},
            {"model_id_header_label", 2, 0, "Model Id:"},
            {"model_id_value_label", 2, 1, "?"},
            {"label_4", 2, 3, "Creation Date:"},
            {"build_date_value_label", 2, 4, "?"},
            {"label_8", 2, 6, "Score:"},
            {"score_value_label", 2, 7, "?"},
            {"model_deployment_header_label", 3, 0, "Deployment:"},
            {"model_deployment_value_label", 3, 1, "?"},
            {"model_ab_tested_header_label", 3, 3, "A/B Tested:"},
            {"model_ab_tested_value_label", 3, 4, "?"}};
        // The name doubles as the failure message of QVERIFY2, so an empty or misplaced cell is
        // reported by the widget expected there.
        for (const auto& [name, row, column, text] : cells) {
            QLayoutItem* item = ui.gridLayout->itemAtPosition(row, column);
            QVERIFY2(item && item->widget(), name);
            QCOMPARE(item->widget()->objectName(), QString::fromLatin1(name));
            // The version combo is no QLabel and skips the text check, which is why its row
            // carries an empty text.
            if (auto* label = qobject_cast<QLabel*>(item->widget())) {
                // Captions are bold through their markup alone.
                const QString expected =
                    text == QLatin1String("?")
                        ? text
                        : QStringLiteral("<html><head/><body><p><span style=\" "
                                         "font-weight:700;\">") +
                              text + QStringLiteral("</span></p></body></html>");
                QCOMPARE(label->text(), expected);
            }
        }
        // 22 widgets and three spacers make 25 items. A widget added to the grid without a row in
        // the table above fails here even if every listed cell is right.
        QCOMPARE(ui.gridLayout->count(), int(cells.size()) + 3);
        // The last row holds two caption and value pairs where the others hold three, so its third
        // caption cell stays empty.
        QVERIFY(!ui.gridLayout->itemAtPosition(3, 6));
        for (const int column : {2, 5, 8})
            QVERIFY(ui.gridLayout->itemAtPosition(0, column)->spacerItem());
        // Of the three spacers in the first row, the one in the last column must be able to grow,
        // so that it can take up spare width to the right of the values.
        QCOMPARE(ui.gridLayout->itemAtPosition(0, 8)->spacerItem()->sizePolicy().horizontalPolicy(),
                 QSizePolicy::Expanding);
        // The form itself adds no entries, not even "Default"; they appear with the first display.
        QCOMPARE(ui.model_version_combo->count(), 0);
        QCOMPARE(ui.model_version_combo->currentText(), QString());
        QCOMPARE(ui.model_version_combo->minimumWidth(), 150);
        QCOMPARE(ui.model_version_combo->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QVERIFY(!ui.model_version_combo->isEditable());
        QVERIFY(!ui.inputs_value_label->wordWrap());

        // Looking the texts up again changes nothing a display has written.
        panel.display(ModelMeta{}, std::nullopt, config(QString::fromLatin1(BASE_CONFIG)));
        // The snapshot has to come after display, which replaces "?" placeholders with values such
        // as the model name "scorer". If retranslateUi wrote the placeholders back, the second
        // snapshot would differ.
        const auto before = form_checks::snapshot(&panel);
        form_checks::TranslateEverything translator;
        ui.retranslateUi(&panel);
        QCOMPARE(form_checks::snapshot(&panel), before);
    }

    // One label per row, shown after a configuration that sets every label, so a label the
    // case leaves alone keeps the earlier text.
    void each_label_follows_its_rule_data() {
        // Qt Test pairs this table with the test of the same name without "_data". The json column
        // is the second configuration shown, label is the object name of the widget to read, and
        // expected is its text afterwards.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected");
        const QString fifty(50, QLatin1Char('x'));
        // The expected text comes from the formatter itself, so the rows using it check that the
        // panel passes the score through unscaled, not how the formatter lays out digits.
        const QString less_space_score = quorvancore::NumberFormatUtil(true).format_number(0.9345);
        // A classification score is a fraction shown as a percentage with two decimals: 0.9345
        // becomes 93.45%. The type is written in capitals here, so the match must not depend on
        // case.
        QTest::newRow("classification score")
            << R"({"problem_type": "CLASSIFICATION", "score": 0.9345})"
            << "score_value_label"
            << "93.45%";
        // An integer 1 in the JSON is still the fraction 1.0, so it gives 100.00% and not 1%.
        QTest::newRow("score of one") << R"({"problem_type": "classification", "score": 1})"
                                      << "score_value_label"
                                      << "100.00%";
        // Any type but classification shows the score as the formatter writes it, sign kept.
        QTest::newRow("regression score") << R"({"problem_type": "Regression", "score": 0.9345})"
                                          << "score_value_label" << less_space_score;
        QTest::newRow("negative forecast score")
            << R"({"problem_type": "TIME_SERIES", "score": -0.9345})"
            << "score_value_label" << quorvancore::NumberFormatUtil(true).format_number(-0.9345);
        QTest::newRow("score without a type") << R"({"score": 0.9345})"
                                              << "score_value_label" << less_space_score;
        // The earlier configuration left a score of 5 in the label. A missing score has to put "?"
        // back, or the old model's score would stand beside the new model.
        QTest::newRow("no score") << R"({"problem_type": "classification"})"
                                  << "score_value_label"
                                  << "?";
        // The technique is shown with its first letter large and the rest small, whatever the case
        // of the input. In the next row only the first of the two words gets a capital.
        QTest::newRow("capitals") << R"({"problem_type": "CLASSIFICATION"})"
                                  << "technique_value_label"
                                  << "Classification";
        QTest::newRow("small letters") << R"({"problem_type": "time series"})"
                                       << "technique_value_label"
                                       << "Time series";
        QTest::newRow("no problem type") << "{}"
                                         << "technique_value_label"
                                         << "?";
        // The algorithm's name depends on the problem type and the short code together: "rf" is
        // Random Forest under classification, while the two rows that follow give "?" for the same
        // code under clustering and with no type.
        QTest::newRow("algorithm") << R"({"problem_type": "classification", "final_model": "rf"})"
                                   << "algoritm_value_label"
                                   << "Random Forest";
        QTest::newRow("algorithm of another type")
            << R"({"problem_type": "clustering", "final_model": "rf"})"
            << "algoritm_value_label"
            << "?";
        QTest::newRow("algorithm without a type") << R"({"final_model": "rf"})"
                                                  << "algoritm_value_label"
                                                  << "?";
        // The first three underscore parts of version_name become the date, joined by hyphens, and
        // the time parts after them are dropped.
        QTest::newRow("date") << R"({"version_name": "2026_03_01_101500_000"})"
                              << "build_date_value_label"
                              << "2026-03-01";
        // With fewer than three parts the label shows what there is: "2026_3" becomes "2026-3",
        // with no zero added and no day made up.
        QTest::newRow("short date") << R"({"version_name": "2026_3"})"
                                    << "build_date_value_label"
                                    << "2026-3";
        // An empty version_name leaves the label alone instead of setting "?". The expected date
        // is the one BASE_CONFIG put there through "2000_01_01_000000".
        QTest::newRow("no date keeps the earlier") << R"({"version_name": ""})"
                                                   << "build_date_value_label"
                                                   << "2000-01-01";
        QTest::newRow("one input") << R"({"input_columns": ["x"]})"
                                   << "inputs_value_label"
                                   << "1 column (x)";
        QTest::newRow("three inputs") << R"({"input_columns": ["age", "income", "city"]})"
                                      << "inputs_value_label"
                                      << "3 columns (age, income, city)";
        // An empty list and a null one must end the same way, in "?" and not in "0 columns".
        QTest::newRow("no inputs") << R"({"input_columns": []})"
                                   << "inputs_value_label"
                                   << "?";
        QTest::newRow("null inputs") << R"({"input_columns": null})"
                                     << "inputs_value_label"
                                     << "?";
        // The limit of 50 applies to the joined column names only; the count and the brackets
        // around them are not included, so the whole label is longer.
        QTest::newRow("50 characters stay whole")
            << QStringLiteral(R"({"input_columns": ["%1"]})").arg(fifty) << "inputs_value_label"
            << QStringLiteral("1 column (%1)").arg(fifty);
        // Joined with a comma and a space, the names come to 50 + 2 + 1 = 53 characters. The first
        // 50 are kept and " ..." follows, while the count still says 2 columns.
        QTest::newRow("51 characters are cut")
            << QStringLiteral(R"({"input_columns": ["%1", "y"]})").arg(fifty)
            << "inputs_value_label" << QStringLiteral("2 columns (%1 ...)").arg(fifty);
        QTest::newRow("no target") << R"({"target": ""})"
                                   << "target_value_label"
                                   << "?";
    }
    void each_label_follows_its_rule() {
        QFETCH(QString, json);
        QFETCH(QString, label);
        QFETCH(QString, expected);
        ScoutModelPreviewWidget panel(&host_);
        // This first display fills the header labels and the configuration labels. Without it, a
        // label that was reset could not be told from one that was never written.
        panel.display({}, ModelAPIHeaderMeta{.model_id = 9, .model_deployment_key = "dep"},
                      config(QString::fromLatin1(BASE_CONFIG)));
        panel.display({}, std::nullopt, config(json));
        // The lookup is by object name, so the table has to use the form's own spelling, such as
        // "algoritm_value_label". A wrong name yields a null pointer, which is dereferenced here.
        QCOMPARE(panel.findChild<QLabel*>(label)->text(), expected);
    }

    void the_name_and_the_header_labels() {
        ScoutModelPreviewWidget panel(&host_);
        const auto& ui = form_of(panel);
        panel.display(
            {},
            ModelAPIHeaderMeta{.model_id = 9, .model_deployment_key = "dep", .traffic_weight = 0.5},
            config("{}", QString()));
        QCOMPARE(ui.model_name_value_label->text(), QStringLiteral("?"));
        QCOMPARE(ui.model_id_value_label->text(), QStringLiteral("9"));
        QCOMPARE(ui.model_deployment_value_label->text(), QStringLiteral("dep"));
        QCOMPARE(ui.model_ab_tested_value_label->text(), QStringLiteral("Yes"));
        // Without a header the three labels keep the earlier model's texts.
        panel.display({}, std::nullopt, config("{}", QStringLiteral("")));
        // Comparing with QString() accepts both null and empty text in Qt; what matters here is
        // that an empty name does not turn into "?".
        QCOMPARE(ui.model_name_value_label->text(), QString());
        QCOMPARE(ui.model_id_value_label->text(), QStringLiteral("9"));
        QCOMPARE(ui.model_ab_tested_value_label->text(), QStringLiteral("Yes"));
        // A header that is present but holds blank values does overwrite the labels: id 0 and the
        // absent deployment key give "?", and a traffic weight of 0 gives "No".
        panel.display({}, ModelAPIHeaderMeta{.model_id = 0, .traffic_weight = 0.0}, config("{}"));
        QCOMPARE(ui.model_id_value_label->text(), QStringLiteral("?"));
        QCOMPARE(ui.model_deployment_value_label->text(), QStringLiteral("?"));
        QCOMPARE(ui.model_ab_tested_value_label->text(), QStringLiteral("No"));
        // A score that is no number is refused when the configuration is read, so the panel
        // never shows it.
        QVERIFY_THROWS_EXCEPTION(quorvancore::ValueError,
                                 config(R"({"problem_type": "regression", "score": "high"})"));
        // The exception leaves config() before any display call, so the label still has the "?"
        // from the configurations without a score.
        QCOMPARE(ui.score_value_label->text(), QStringLiteral("?"));
    }

    void the_version_list_data() {
        QTest::addColumn<QList<ModelMetaVersion>>("versions");
        QTest::addColumn<bool>("with_stages");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("current");
        // The ids are out of order on purpose: 3, 7, 5 must be listed as 7, 5, 3, which reads v3,
        // v2, v1. "Latest" goes to the highest id, 7, hence "Latest (v3)".
        const QList<ModelMetaVersion> three{version(3, 1), version(7, 3), version(5, 2)};
        const QStringList all{"Default", "Latest (v3)", "Production (v2)", "Staging (v3)", "v3",
                              "v2",      "v1"};
        // Production and staging are set here but the version list is empty. The role entries are
        // then left out too, and the requested "v1" finds nothing and falls back to "Default".
        QTest::newRow("no versions, stages named")
            << QList<ModelMetaVersion>{} << true << "v1" << QStringList{"Default"} << "Default";
        QTest::newRow("newest first") << three << true << QString() << all << "Default";
        QTest::newRow("without stages")
            << three << false << QString()
            << QStringList{"Default", "Latest (v3)", "v3", "v2", "v1"} << "Default";
        // "v2" selects the plain entry although "Production (v2)" stands above it, because a role
        // entry carries the role as its tag and not the number.
        QTest::newRow("a numbered version") << three << true << "v2" << all << "v2";
        // The first entry with the tag wins.
        QTest::newRow("a role") << three << true << "production" << all << "Production (v2)";
        QTest::newRow("an unknown tag") << three << true << "v9" << all << "Default";
        // With equal ids the given order stands, even though the second has the higher version
        // number. "Latest" follows the same order and names v1.
        QTest::newRow("equal ids keep their order")
            << QList<ModelMetaVersion>{version(4, 1), version(4, 2)} << false << QString()
            << QStringList{"Default", "Latest (v1)", "v1", "v2"} << "Default";
    }
    void the_version_list() {
        QFETCH(QList<ModelMetaVersion>, versions);
        QFETCH(bool, with_stages);
        QFETCH(QString, selected);
        QFETCH(QStringList, items);
        QFETCH(QString, current);
        ModelMeta meta{.name = QStringLiteral("scorer"), .model_versions = versions};
        if (with_stages) {
            meta.production_version = version(5, 2);
            meta.staging_version = version(7, 3);
        }
        // Left unset for an empty selected column, which stands for no earlier choice, as opposed
        // to a choice whose tag matches nothing.
        OptionalModelVersionInfo info;
        if (!selected.isEmpty())
            info = ModelVersionInfo{.version_tag = selected};
        ScoutModelPreviewWidget panel(&host_);
        // The spy has to be attached before display, since filling the combo is the moment when an
        // unwanted signal would be sent.
        QSignalSpy changed(panel.events, &ScoutModelPreviewWidgetEvents::_on_model_version_changed);
        panel.display(meta, std::nullopt, config("{}"), info);
        QCOMPARE(combo_texts(form_of(panel).model_version_combo), items);
        QCOMPARE(form_of(panel).model_version_combo->currentText(), current);
        // Refilling is no choice: nothing is announced.
        QCOMPARE(changed.size(), 0);
    }

    void a_choice_announces_its_version() {
        ScoutModelPreviewWidget panel(&host_);
        ModelMeta meta{.model_versions = {version(1, 1), version(2, 2)}};
        meta.staging_version = version(2, 2);
        panel.display(meta, std::nullopt, config("{}"));
        QList<OptionalModelVersionInfo> got;
        QObject context;
        panel.events->connect_model_version_changed(
            &context, [&got](const OptionalModelVersionInfo& v) { got << v; });
        QComboBox* combo = form_of(panel).model_version_combo;
        // The entry is found by its shown text because its index depends on which roles are set. A
        // text that is missing gives -1, which would clear the selection instead of choosing.
        combo->setCurrentIndex(combo->findText(QStringLiteral("Staging (v2)")));
        combo->setCurrentIndex(0);
        QCOMPARE(got.size(), 2);
        // Choosing a role announces the role, "staging", and not the number "v2" behind it. The
        // second choice, "Default" at index 0, announces an unset value.
        QCOMPARE(got[0]->version_tag, QStringLiteral("staging"));
        QVERIFY(!got[1]);
    }

    void the_controller_hides_the_panel_and_may_lock_the_list() {
        for (const bool allowed : {false, true}) {
            ScoutModelPreviewWidget panel(&host_);
            // Shown first so that the hidden state checked below is the work of the controller's
            // constructor.
            panel.show();
            ScoutModelPreviewWidgetMgr mgr(
                &panel, std::make_shared<const Explore2Task>(
                            Explore2Mode::SELECT_MODEL,
                            Explore2TaskOptions{.select_model_versions_allowed = allowed}));
            QVERIFY(panel.isHidden());
            QCOMPARE(form_of(panel).model_version_combo->isEnabled(), allowed);
            mgr.disable();
            panel.display({}, std::nullopt, config("{}"));
            // isHidden reads the panel's own flag. isVisible would not do, because host_ is not
            // shown and a child of an unshown parent is not visible.
            QVERIFY(panel.isEnabled() && !panel.isHidden());
            // A child counts as enabled only if its parent is, so this is read once display has
            // enabled the panel again. A locked list has to stay locked through that.
            QCOMPARE(form_of(panel).model_version_combo->isEnabled(), allowed);
            // The display above went straight to the panel, so the controller has recorded neither
            // a model nor a version.
            QVERIFY(!mgr.current_model_meta && !mgr.current_version_info);
            // Only a Kubernetes region has a model host; nothing is recorded for the refusal.
            QVERIFY_THROWS_EXCEPTION(
                quorvancore::TypeError,
                mgr.start_preview(quorvancore::CloudRegions::get_local_region(), ModelMeta{}));
            QVERIFY(!mgr.current_region);
        }
    }
};

QVN_TEST_MAIN(TestScoutModelsPreview)
#include "test_scout_models_preview.moc"
