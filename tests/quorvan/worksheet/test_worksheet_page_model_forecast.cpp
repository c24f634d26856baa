// SPDX-License-Identifier: GPL-3.0-or-later
// A forecast built on a real local worker, predicted there from the result dialog and charted
// on a headless main window, or failing on the worker.
#include "worksheet_model_build_case.h"

#include "charts/chart_tab.h"
#include "dialogs/dialogs2_model_status.h"
#include "sdk/data/dataframe.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"

#include "dialogs/ui_form_modelresultdialog.h"

#include <QAbstractSeries>
#include <QCheckBox>
#include <QLineSeries>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;

// Takes one time series build through the whole chain on the page: build dialog, result dialog,
// prediction step, new column, chart tab. A single modal handler answers both dialogs and passes
// the built model's configuration out to the test body. Both data rows share the path until the
// worker has accepted the step; the kept model then has to yield rows and a chart, the removed one
// a message and an unchanged sheet. The worker lives for the whole class, while each row gets its
// own window.
class TestWorksheetPageModelForecast : public QObject, public qvn_test::ModelBuildCase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { start_worker(); }
    void cleanupTestCase() { stop_worker(); }
    void init() { open_window(); }
    void cleanup() { close_window_left_open(); }

    void forecast_through_the_worker_data() {
        QTest::addColumn<bool>("model_kept");
        QTest::newRow("ran") << true;
        QTest::newRow("fails on the worker") << false;
    }
    void forecast_through_the_worker() {
        QFETCH(bool, model_kept);
        WorksheetPage* page = open_dated(QStringLiteral("sales.csv"));
        QVERIFY(page);
        QVERIFY(go_online());
        Build::model_check_delay_msec(*page) = 200;
        // A known start value for the checks at the end: a forecast of 7 rows must raise it to
        // 1007, a failed one must leave it at 1000.
        Probe::sample_options(*page)->sample_size_app = 1000;
        constexpr int horizon = 7;

        // Filled by the handler below when the result dialog appears, so a non-null pointer also
        // tells the test body that the build has ended. Declared ahead of the closer, which
        // captures it by reference and must be destroyed first.
        std::shared_ptr<ModelConfig> built;
        QString removed;
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            if (auto* dialog = qobject_cast<BuildModelDialog*>(w)) {
                Ui::Form_build_model_dialog& ui = *BuildModelDialogProbe::ui(*dialog);
                ui.model_option_time_series_button->click();
                // A failed check in this lambda returns from the lambda alone: Ok is then not
                // clicked, and the test body goes on to its own waits.
                QVERIFY(choose(ui.target_combo, QStringLiteral("sales")));
                QVERIFY(choose(ui.date_column_combo, QStringLiteral("day")));
                ui.model_name_edit->setText(QStringLiteral("Sales"));
                ui.limit_models_edit->setText(QStringLiteral("naive"));
                QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            } else if (auto* result = qobject_cast<ModelResultDialog*>(w)) {
                built = result->model_conf;
                Ui::Form_model_result_dialog& ui = *ModelResultDialogProbe::ui(*result);
                // The other outputs are switched off explicitly, so the outcome rests on the
                // prediction and the chart alone, whatever state the dialog opens in.
                for (QCheckBox* c : {ui.mlflow_register_model_check, ui.mlflow_check,
                                     ui.jupyter_check, ui.deploy_model_check})
                    c->setChecked(false);
                ui.predict_now_check->setChecked(true);
                ui.visualize_now_check->setChecked(true);
                ui.forecast_horizon_spinbox->setValue(horizon);
                if (!model_kept) {
                    // The worker takes the step and finds no model when it runs it.
                    removed = build_folder(*built) + QStringLiteral("/model.joblib");
                    // Has to happen before the Ok click, which sends the step: the build is
                    // complete by now, and the prediction has not started.
                    QVERIFY(QFile::remove(removed));
                }
                QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            }
        });
        // A spy records only what is emitted after its construction, so it is set up before the
        // command that leads to the signal.
        QSignalSpy accepted(page, &WorksheetPage::node_steps_finished);
        Probe::_on_model(*page);
        QTRY_VERIFY_WITH_TIMEOUT(built, kBuildEnd);
        // Taken by the worker either way: the outcome comes later.
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, kEnd);
        QVERIFY(accepted.first().first().toBool());
        // The data frame is dereferenced further down, so the wait covers its presence as well as
        // the page's readiness.
        QTRY_VERIFY_WITH_TIMEOUT(page->ready() && page->wsm->ws()->df(), kEnd);

        ChartTab* chart = nullptr;
        // Rescans the tabs on every call, so it serves both as a condition to poll and as a
        // one-time check that no chart exists. The pointer it leaves in chart is still owned by
        // the tab keeper.
        const auto find_chart = [&] {
            for (const auto& tab : keeper().tab_list())
                if (auto* c = qobject_cast<ChartTab*>(tab.get()))
                    chart = c;
            return chart != nullptr;
        };
        if (!model_kept) {
            // The worker's reason reaches the user.
            QTRY_VERIFY_WITH_TIMEOUT(closer.texts.join('\n').contains("No model found"), kEnd);
            // The checks for what is absent come after the failure text has been seen and the page
            // is ready again; any earlier, a missing chart or column would prove nothing.
            QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
            QCOMPARE(Probe::sample_options(*page)->sample_size_app.value_or(0), 1000);
            QVERIFY(!find_chart());
            QVERIFY(Build::future_actions(*page).isEmpty());
            QVERIFY(!page->wsm->ws()->df()->columns().contains(QStringLiteral("predicted sales")));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(find_chart(), kEnd);
        QCOMPARE(Probe::sample_options(*page)->sample_size_app.value_or(0), 1000 + horizon);
        const quorvancore::DataFrame& df = *page->wsm->ws()->df();
        QCOMPARE(df.columns(), (QStringList{"day", "sales", "predicted sales"}));
        // The file's 40 dated rows plus 7 forecast days make 47.
        QCOMPARE(df.row_count(), 40 + horizon);
        QCOMPARE(chart->graph_title, QStringLiteral("Sales Forecast"));
        // The part both layers share. Adding the y pair gives, for the first, [[type, plot], [x,
        // day], [y, sales]]; the comparison is sensitive to the order of the pairs and of the
        // layers.
        const QVariantList layer =
            QVariantList{QVariantList{"type", "plot"}, QVariantList{"x", "day"}};
        QCOMPARE(
            chart->layer_struct,
            (QVariantList{QVariant(layer + QVariantList{QVariantList{"y", "sales"}}),
                          QVariant(layer + QVariantList{QVariantList{"y", "predicted sales"}})}));
        // Drawn: sales, then the forecast over the same days and the days after.
        QVERIFY(chart->ax);
        QCOMPARE(chart->ax->title(), QStringLiteral("Sales Forecast"));
        QCOMPARE(chart->ax->artists().size(), 2);
        QCOMPARE(artist_labels(*chart->ax), (QStringList{"sales", "predicted sales"}));
        // Gives -1 when the artist has no series or one without points, a value that no real count
        // can equal.
        const auto points = [&](int i) {
            auto* line = qobject_cast<QXYSeries*>(chart->ax->artists()[i].series.value(0));
            return line ? line->count() : -1;
        };
        // The sales line keeps its 40 points although the frame now has 47 rows: the forecast days
        // add none to it.
        QCOMPARE(points(0), 40);
        QCOMPARE(points(1), 40 + horizon);
        QVERIFY(Build::future_actions(*page).isEmpty());
    }
};

QVN_TEST_MAIN(TestWorksheetPageModelForecast)
#include "test_worksheet_page_model_forecast.moc"
