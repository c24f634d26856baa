// SPDX-License-Identifier: GPL-3.0-or-later
// What one refresh of the build status dialog costs once the build log has grown to 20 MB and
// gains one line: the dialog replaces the whole text of its Details tab. The same run appends
// that line to a QPlainTextEdit holding the same log, and the ratio of the two comes last.
// The dialog's form is private: the bench reaches it through the dialog probe.
#include "common/bench_timing.h"

#include "dialogs/dialogs2_model_status.h"
#include "dialogs/ui_form_modelstatusdialog.h"
#include "feedback/icon_store.h"
#include "support/dialogs_probe.h"

#include <QApplication>
#include <QPlainTextEdit>

namespace {

QString log_of(qsizetype bytes) {
    QString log;
    log.reserve(bytes + 100);
    int n = 0;
    for (; log.size() < bytes; ++n)
        log += QStringLiteral("12:00:%1 - DEBUG training fold %2 of the candidate models\n")
                   .arg(n % 60, 2, 10, QLatin1Char('0'))
                   .arg(n);
    return log;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorvan::icons_glbl().reset_icons();
    const QString line = QStringLiteral("12:59:59 - DEBUG one more line\n");
    QString log = log_of(20 * 1024 * 1024);

    quorvan::ModelBuildStatus now{QStringLiteral("summary"), log};
    quorvan::ModelStatusDialog dialog(nullptr, [&now] { return now; });
    dialog.stop_timer();
    quorvan::ModelStatusDialogProbe::ui(dialog)->tab_holder->setCurrentIndex(1);
    dialog.show();
    QCoreApplication::processEvents();

    QPlainTextEdit plain;
    plain.setPlainText(log);
    plain.show();
    QCoreApplication::processEvents();

    log += line;
    now.second = log;
    const double refresh_ms =
        qvn_bench::measure(QStringLiteral("refresh, 20 MB log + one line"), [&] {
            dialog._on_update_text_edits_timer();
            QCoreApplication::processEvents();
        });
    const double append_ms =
        qvn_bench::measure(QStringLiteral("append the line to a QPlainTextEdit"), [&] {
            plain.appendPlainText(line.chopped(1));
            QCoreApplication::processEvents();
        });
    qvn_bench::out() << QStringLiteral("ratio refresh / append  %1\n")
                            .arg(refresh_ms / std::max(append_ms, 0.001), 0, 'f', 1);
    qvn_bench::out().flush();
    return quorvan::ModelStatusDialogProbe::ui(dialog)
                       ->details_text_edit->document()
                       ->characterCount() > 0
               ? 0
               : 1;
}
