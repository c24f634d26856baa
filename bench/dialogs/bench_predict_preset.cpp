// SPDX-License-Identifier: GPL-3.0-or-later
// What presetting the prediction dialog's feature rows costs for a model of 300 features over a
// worksheet of 1,000 columns: the whole preset (scoring every pair once, then the greedy passes)
// against filling its score table alone, in the same run; the ratio comes last.
// The feature rows are private: the bench fills and presets them through the dialog probe.
#include "common/bench_timing.h"

#include "dialogs/dialogs2_predict.h"
#include "feedback/icon_store.h"
#include "platform/shared.h"
#include "support/dialogs_probe.h"

#include "sdk/ws/wsm.h"

#include <QApplication>
#include <QComboBox>

#include <vector>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorvan::icons_glbl().reset_icons();
    QStringList columns, features;
    for (int j = 0; j < 1000; ++j)
        columns << QStringLiteral("column_%1_%2").arg(j).arg(j % 7 ? "amount" : "date");
    for (int i = 0; i < 300; ++i)
        features << QStringLiteral("Column_%1_%2").arg(i * 3).arg(i % 7 ? "amount" : "date");
    auto wsm = std::make_shared<quorvancore::WorksheetManager>();
    quorvan::PredictDialog dialog(nullptr, wsm, 1, columns, {});
    dialog.features_list = features;
    quorvan::PredictDialogProbe::display_features(dialog);

    const double preset_ms =
        qvn_bench::measure(QStringLiteral("preset, 300 features x 1000 columns"),
                           [&] { quorvan::PredictDialogProbe::fuzzy_match_features(dialog); });
    double sink = 0;
    const double table_ms = qvn_bench::measure(QStringLiteral("the score table alone"), [&] {
        std::vector<std::vector<double>> score(features.size(),
                                               std::vector<double>(columns.size()));
        for (qsizetype i = 0; i < features.size(); ++i) {
            const QString f = features[i].toLower();
            for (qsizetype j = 0; j < columns.size(); ++j)
                score[i][j] = shared::TextUtil::fuzzy_search(f, columns[j].toLower());
        }
        sink += score[0][0];
    });
    int preset = 0;
    for (const QComboBox* c : quorvan::PredictDialogProbe::feature_combo_list(dialog))
        preset += c->currentText().isEmpty() ? 0 : 1;
    qvn_bench::out() << QStringLiteral("rows preset %1 of %2\n").arg(preset).arg(features.size());
    qvn_bench::out() << QStringLiteral("ratio preset / table  %1\n")
                            .arg(preset_ms / std::max(table_ms, 0.001), 0, 'f', 2);
    qvn_bench::out().flush();
    return preset > 0 && sink >= 0 ? 0 : 1;
}
