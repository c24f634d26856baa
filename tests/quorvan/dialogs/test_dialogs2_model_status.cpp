// SPDX-License-Identifier: GPL-3.0-or-later
// The build status dialog over a source of changing (summary, log) pairs: what a refresh
// replaces and keeps, the tab buttons, Abort, OK and closing, Save log through its replaceable
// file chooser, the refresh ending with the modal run and after a failing source; and the
// result dialog for every model kind, build time, score and frequency.
#include "dialogs/dialogs2_model_status.h"
#include "dialogs/ui_form_modelresultdialog.h"
#include "dialogs/ui_form_modelstatusdialog.h"
#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "platform/shared.h"
#include "sdk/cloud/api_def.h"
#include "support/dialogs_probe.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/scheme_scope.h"
#include "support/screenshot.h"

#include <QFile>
#include <QFontInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

using namespace quorvan;
using quorvancore::ModelConfig;
using qvn_test::ModalCloser;

namespace {

// The forms are private: the test reaches them through the dialog probes.
[[maybe_unused]] Ui::Form_model_status_dialog* form(quorvan::ModelStatusDialog& d) {
    return quorvan::ModelStatusDialogProbe::ui(d);
}
// Overloaded on the dialog type, so form(d) reads the same for both dialogs in the tests below.
[[maybe_unused]] Ui::Form_model_result_dialog* form(quorvan::ModelResultDialog& d) {
    return quorvan::ModelResultDialogProbe::ui(d);
}

// The page's latest pair, changed by the test; counts the calls and can fail.
struct Source {
    // The summary comes first, then the log. Either may be absent, and both are in a fresh Source.
    ModelBuildStatus now;
    // Counts failing calls as well, since the handler adds to it before it throws.
    int calls = 0;
    bool failing = false;
    // The returned function keeps a pointer to this Source, so the Source must outlive the dialog
    // and stay where it is; the tests declare it before the dialog for that reason.
    ModelBuildStatusHandler handler() {
        return [this] {
            ++calls;
            if (failing)
                throw quorvancore::SystemError(QStringLiteral("The page has no model build"));
            // Read anew at each call, so a test sets the next answer just by assigning to now.
            return now;
        };
    }
};

// Numbers the lines from 0 without a final newline: lines(3, "step") is "step 0", "step 1", "step
// 2". A larger n therefore only appends to the text of a smaller one.
QString lines(int n, const QString& word) {
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("%1 %2").arg(word).arg(i);
    return out.join(QLatin1Char('\n'));
}

// Points PATH at an empty folder, so the desktop's opener is never found.
struct NoOpener {
    // The order of the members matters: the folder exists and the old PATH is saved before the
    // constructor body overwrites it. On the way out the destructor body restores PATH before the
    // folder is removed.
    QTemporaryDir empty;
    QByteArray saved = qgetenv("PATH");
    // The change holds for the whole process, so an object of this type should live only around
    // the step that needs it.
    NoOpener() { qputenv("PATH", empty.path().toLocal8Bit()); }
    ~NoOpener() { qputenv("PATH", saved); }
};

} // namespace

class TestDialogs2ModelStatus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { icons_glbl().reset_icons(); }

    void construction_shows_what_the_page_has() {
        Source src;
        src.now = {QStringLiteral("10:00 - Reading data"), QStringLiteral("log line")};
        ModelStatusDialog d(nullptr, src.handler());
        // The constructor asks the source itself, once, so the texts are there before the dialog
        // is shown and before a timer tick can arrive.
        QCOMPARE(src.calls, 1);
        QCOMPARE(form(d)->summary_text_edit->toPlainText(), QStringLiteral("10:00 - Reading data"));
        QCOMPARE(form(d)->details_text_edit->toPlainText(), QStringLiteral("log line"));
        QVERIFY(d.timer_running());
        QVERIFY(!d.abort_requested && !d.open_log_folder_requested && !d.saving_logs);
        // isHidden() is used because the dialog has not been shown: isVisible() would be false for
        // every widget in it and prove nothing.
        QVERIFY(form(d)->save_logs_button->isHidden() &&
                form(d)->open_log_folder_button->isHidden());
        QVERIFY(!d.windowIcon().isNull());
        // The summary is set one point larger than the log.
        QCOMPARE(form(d)->summary_text_edit->font().pointSize(),
                 form(d)->details_text_edit->font().pointSize() + 1);
        // QFont::family() gives the family that was asked for, so this holds even where that font
        // is not installed.
        QCOMPARE(form(d)->summary_text_edit->font().family(), QStringLiteral("Courier New"));
        // Absent texts leave the placeholders.
        Source none;
        ModelStatusDialog empty(nullptr, none.handler());
        QCOMPARE(form(empty)->summary_text_edit->toPlainText(), QString());
        QCOMPARE(form(empty)->summary_text_edit->placeholderText(),
                 QStringLiteral("Reading summary from Worker.."));
        // A page without a build: no dialog.
        Source failing;
        failing.failing = true;
        // The first call happens inside the constructor, so the error passes straight to the
        // caller. On a later tick the same error ends in a message box instead, as
        // a_failing_source_is_reported_once shows.
        QVERIFY_THROWS_EXCEPTION(quorvancore::SystemError,
                                 ModelStatusDialog(nullptr, failing.handler()));
    }

    // One tick after another: an empty or absent text keeps the tab, the same text keeps the
    // user's scroll position, a changed one replaces the text and shows its end.
    void refresh_rules_data() {
        QTest::addColumn<std::optional<QString>>("next");
        QTest::addColumn<bool>("replaced");
        // An optional that holds an empty string, unlike the next row, which holds nothing; both
        // have to be ignored.
        QTest::newRow("empty") << std::optional<QString>(QString()) << false;
        QTest::newRow("absent") << std::optional<QString>() << false;
        QTest::newRow("same") << std::optional<QString>(lines(200, "step")) << false;
        QTest::newRow("grown") << std::optional<QString>(lines(201, "step")) << true;
        // Shorter than the 200 lines shown and with other digits, such as "step 10" turned into
        // "step 70". It shows that a text is replaced even when it does not continue the old one.
        QTest::newRow("rewritten")
            << std::optional<QString>(lines(150, "step").replace("1", "7")) << true;
    }
    void refresh_rules() {
        QFETCH(std::optional<QString>, next);
        QFETCH(bool, replaced);
        Source src;
        // 200 lines are meant to overflow both edits, which the loop below confirms; without a
        // scroll range the position checks would pass trivially.
        src.now = {lines(200, "step"), lines(200, "log")};
        ModelStatusDialog d(nullptr, src.handler());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        for (QPlainTextEdit* edit : {form(d)->summary_text_edit, form(d)->details_text_edit}) {
            QScrollBar* bar = edit->verticalScrollBar();
            QVERIFY(bar->maximum() > 0);
        }
        // Half way: a text set again would move it to the top or the end.
        QScrollBar* summary_bar = form(d)->summary_text_edit->verticalScrollBar();
        const int middle = summary_bar->maximum() / 2;
        summary_bar->setValue(middle);
        const QString before = form(d)->summary_text_edit->toPlainText();
        const QString log_before = form(d)->details_text_edit->toPlainText();
        // The log gets the same change as the summary. In the "same" row, for instance, swapping
        // the word yields exactly lines(200, "log"), so neither text differs from what is shown.
        std::optional<QString> next_log = next;
        if (next_log)
            next_log->replace(QStringLiteral("step"), QStringLiteral("log"));
        src.now = {next, next_log};
        // The tick is called directly. No event loop runs between the new answer and the checks,
        // so the result comes from this one refresh and the test need not wait for the timer.
        d._on_update_text_edits_timer();
        QScrollBar* bar = form(d)->summary_text_edit->verticalScrollBar();
        if (replaced) {
            QCOMPARE(form(d)->summary_text_edit->toPlainText(), *next);
            // The dialog's stored copy of the summary has to move along with the edit.
            QCOMPARE(d.current_summary, *next);
            QCOMPARE(bar->value(), bar->maximum());
            // Both tabs follow, whichever is shown.
            QCOMPARE(form(d)->details_text_edit->toPlainText(), *next_log);
        } else {
            QCOMPARE(form(d)->summary_text_edit->toPlainText(), before);
            QCOMPARE(bar->value(), middle);
            // Compared as text only; the scroll position is followed on the summary alone.
            QCOMPARE(form(d)->details_text_edit->toPlainText(), log_before);
        }
    }

    void tab_buttons_follow_the_tab() {
        Source src;
        ModelStatusDialog d(nullptr, src.handler());
        // Needed for the checks below, since isVisible() is true only when the parents are shown
        // as well.
        d.show();
        // Index 1 is the log tab. Both log buttons belong to it, while Abort stays on either tab.
        form(d)->tab_holder->setCurrentIndex(1);
        QVERIFY(form(d)->save_logs_button->isVisible() &&
                form(d)->open_log_folder_button->isVisible());
        QVERIFY(form(d)->abort_button->isVisible());
        form(d)->tab_holder->setCurrentIndex(0);
        QVERIFY(!form(d)->save_logs_button->isVisible() &&
                !form(d)->open_log_folder_button->isVisible());
        QVERIFY(form(d)->abort_button->isVisible());
    }

    // How the modal run ends, and that the page is never asked again afterwards.
    void ends_of_the_modal_run_data() {
        // Selects the branch taken in the test body; a word without a branch of its own, here
        // "reject", ends in d.reject().
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("abort");
        QTest::addColumn<bool>("open_logs");
        // Abort, the log folder button and OK all end in Accepted, so a caller must read the two
        // flags to tell them apart.
        QTest::newRow("abort") << "abort" << int(QDialog::Accepted) << true << false;
        QTest::newRow("show all logs") << "logs" << int(QDialog::Accepted) << false << true;
        QTest::newRow("ok") << "ok" << int(QDialog::Accepted) << false << false;
        // Leaving the dialog with Escape or by closing it is not an abort: the result is Rejected
        // and both flags stay false.
        QTest::newRow("escape") << "escape" << int(QDialog::Rejected) << false << false;
        QTest::newRow("close button") << "close" << int(QDialog::Rejected) << false << false;
        QTest::newRow("the page rejects") << "reject" << int(QDialog::Rejected) << false << false;
    }
    void ends_of_the_modal_run() {
        QFETCH(QString, how);
        QFETCH(int, result);
        QFETCH(bool, abort);
        QFETCH(bool, open_logs);
        Source src;
        ModelStatusDialog d(nullptr, src.handler());
        bool timer_during_run = false;
        // exec() blocks until the dialog ends, so the action has to come from inside the modal
        // run. The callback receives the modal widget, first checks that it is this dialog and
        // then ends it in the way the row names.
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            QCOMPARE(w, static_cast<QWidget*>(&d));
            // Sampled here and checked after exec(), because the timer is expected to be stopped
            // by then.
            timer_during_run = d.timer_running();
            if (how == QLatin1String("abort")) {
                QTest::mouseClick(form(d)->abort_button, Qt::LeftButton);
            } else if (how == QLatin1String("logs")) {
                // The folder button is hidden on the first tab, so the tab has to change before a
                // click can reach it.
                form(d)->tab_holder->setCurrentIndex(1);
                QTest::mouseClick(form(d)->open_log_folder_button, Qt::LeftButton);
            } else if (how == QLatin1String("ok")) {
                QTest::mouseClick(form(d)->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            } else if (how == QLatin1String("escape")) {
                QTest::keyClick(&d, Qt::Key_Escape);
            } else if (how == QLatin1String("close")) {
                d.close();
            } else {
                d.reject();
            }
        });
        QCOMPARE(d.exec(), result);
        QVERIFY(timer_during_run);
        QCOMPARE(d.abort_requested, abort);
        QCOMPARE(d.open_log_folder_requested, open_logs);
        // The dialog object is still alive here, so it is the end of the run that stops the timer,
        // not the destructor.
        QVERIFY(!d.timer_running());
    }

    // A source that fails is reported once; the refresh stops and the dialog stays usable.
    void a_failing_source_is_reported_once() {
        Source src;
        // The first answer has to succeed, because a failure during construction would throw and
        // leave no dialog to test.
        src.now = {QStringLiteral("summary"), QStringLiteral("log")};
        ModelStatusDialog d(nullptr, src.handler());
        d.show();
        ModalCloser closer;
        // Switched on only after construction, so the next refresh is the first call to fail.
        src.failing = true;
        d._on_update_text_edits_timer();
        // The box is opened from within the tick, so the closer must already exist when the tick
        // is called.
        QCOMPARE(closer.seen.size(), 1);
        // The message may stand in the main text or in the details of the box; either is accepted.
        QVERIFY(
            closer.seen[0].text.contains(QLatin1String("The page has no model build")) ||
            closer.seen[0].detailed_text.contains(QLatin1String("The page has no model build")));
        // A timer left running would open another box at each tick for as long as the source
        // fails.
        QVERIFY(!d.timer_running());
        // The last good texts stay readable after the failure.
        QCOMPARE(form(d)->summary_text_edit->toPlainText(), QStringLiteral("summary"));
        QCOMPARE(form(d)->details_text_edit->toPlainText(), QStringLiteral("log"));
        QVERIFY(d.isVisible());
        QTest::mouseClick(form(d)->abort_button, Qt::LeftButton);
        QVERIFY(d.abort_requested);
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    void save_log_data() {
        QTest::addColumn<QString>("log");    // null: nothing received yet
        QTest::addColumn<QString>("choice"); // "": cancelled; "bad": a folder that is not there
        QTest::newRow("cancel") << "some log"
                                << "";
        // The null text becomes an absent log below. Saving is still allowed then and writes a
        // file of zero bytes.
        QTest::newRow("before any text") << QString() << "first.log";
        // Characters outside ASCII and a line break, so a wrong encoding or a translated newline
        // would change the bytes read back.
        QTest::newRow("utf-8") << QStringLiteral("Schritt ü – ✓\nzweite Zeile") << "utf8.log";
        QTest::newRow("unwritable path") << "some log"
                                         << "bad";
    }
    void save_log() {
        QFETCH(QString, log);
        QFETCH(QString, choice);
        QTemporaryDir dir;
        // Used only as a path to hand to the chooser; the folder itself is not created.
        const QString start_folder = dir.filePath(QStringLiteral("start"));
        app_status_glbl().last_used_folder = start_folder;
        Source src;
        // Null and empty are kept apart: only a null log becomes an absent one.
        src.now = {QStringLiteral("summary"),
                   log.isNull() ? std::nullopt : std::optional<QString>(log)};
        ModelStatusDialog d(nullptr, src.handler());
        d.show();
        // The save button can be clicked only while the log tab is shown.
        form(d)->tab_holder->setCurrentIndex(1);
        QString asked_path, asked_caption, asked_filter;
        bool saving_in_chooser = false;
        // Turns the row's word into a path. An empty choice gives an empty path, which is also
        // what Qt's file dialog returns on cancel; "bad" gives a file whose folder does not exist;
        // other words name a file directly in the row's own folder.
        const QString chosen = choice.isEmpty() ? QString()
                               : choice == QLatin1String("bad")
                                   ? dir.filePath(QStringLiteral("missing/sub/x.log"))
                                   : dir.filePath(choice);
        QWidget* asked_parent = nullptr;
        // Takes the place of the file dialog: it notes what it was asked and answers at once, so
        // no window waits for a user.
        d.choose_save_file = [&](QWidget* parent, const QString& caption, const QString& path,
                                 const QString& filter) {
            asked_parent = parent;
            asked_caption = caption;
            asked_path = path;
            asked_filter = filter;
            // With the same sample in the message box below, this shows that the flag covers the
            // whole save, from the open chooser to the closed box.
            saving_in_chooser = d.saving_logs;
            return chosen;
        };
        bool saving_in_box = false;
        // Escape is sent only after the flag has been read, because the save goes on as soon as
        // the box closes.
        ModalCloser closer([&](QMessageBox* box) {
            saving_in_box = d.saving_logs;
            QTest::keyClick(box, Qt::Key_Escape);
        });
        // Created last before the click and restored on each way out of the test, the early
        // returns included. The saved file is announced as being opened, which must not start a
        // program during a test run.
        NoOpener no_opener;
        QTest::mouseClick(form(d)->save_logs_button, Qt::LeftButton);
        QCOMPARE(asked_parent, static_cast<QWidget*>(&d));
        QCOMPARE(asked_caption, QStringLiteral("Save Log File"));
        QCOMPARE(asked_path, start_folder + QStringLiteral("/model_build.log"));
        QCOMPARE(asked_filter, QStringLiteral("Log (*.log)"));
        QVERIFY(saving_in_chooser);
        // Cleared once the click returns, whether the save worked, failed or was cancelled.
        QVERIFY(!d.saving_logs);
        QVERIFY(d.isVisible());
        // A cancel leaves no trace: the remembered folder is unchanged, no box appears and no file
        // is written.
        if (choice.isEmpty()) {
            QCOMPARE(app_status_glbl().last_used_folder, start_folder);
            QVERIFY(closer.seen.isEmpty());
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
            return;
        }
        // The folder of the chosen path is remembered even when the file cannot be written: the
        // "bad" row leaves missing/sub here.
        QCOMPARE(app_status_glbl().last_used_folder, QFileInfo(chosen).absolutePath());
        QCOMPARE(closer.seen.size(), 1);
        QVERIFY(saving_in_box);
        if (choice == QLatin1String("bad")) {
            QVERIFY(!QFile::exists(chosen));
            // The error reaches the application's error box, naming the path.
            QVERIFY2(closer.texts[0].contains(QLatin1String("Could not save the log to ") + chosen),
                     qPrintable(closer.texts[0]));
            return;
        }
        QCOMPARE(closer.seen[0].text, QStringLiteral("Model build log saved to : ") + chosen +
                                          QStringLiteral("\n\nOpening file."));
        QFile saved(chosen);
        // Opened without the Text flag, so the bytes are compared exactly as they lie on disk.
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        QCOMPARE(bytes, log.toUtf8());
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        // The page is not asked again for the text it writes.
        QCOMPARE(src.calls, 1);
    }

    // Both lines, the check boxes and the help for each kind, build time and score.
    void result_dialog_data() {
        // The spelling varies on purpose: upper and lower case, and both "TIME_SERIES" and "time
        // series", have to be understood.
        QTest::addColumn<QString>("problem_type");
        // Without a score the second line is expected to be empty, yet the help button stays for
        // classification and regression.
        QTest::addColumn<std::optional<double>>("score");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QString>("first_line");
        QTest::addColumn<QString>("second_line");
        QTest::addColumn<QString>("caption"); // empty: no help button
        QTest::addColumn<QString>("frequency_label");
        // Units that are zero are left out and the unit names stay plural: 3661 is 1 x 3600 + 1 x
        // 60 + 1 and names all three, while 7200 is just 2 hours. Each text brings its own leading
        // space, so 0 seconds ends the sentence as "completed in."
        const std::pair<qint64, const char*> durations[] = {{0, ""},
                                                            {59, " 59 seconds"},
                                                            {60, " 1 minutes"},
                                                            {3600, " 1 hours"},
                                                            {3661, " 1 hours 1 minutes 1 seconds"},
                                                            {7200, " 2 hours"}};
        // Crosses the six times with seven cases of kind and score, giving 42 rows.
        for (const auto& [seconds, text] : durations) {
            const QString first = QStringLiteral("Churn model build is completed in") +
                                  QLatin1String(text) + QLatin1Char('.');
            // The seconds are part of the name, so each row can be told apart and run alone. The
            // score 0.87654 is 87.654 percent and is shown with two decimals as 87.65%.
            QTest::addRow("classification %lld s", seconds)
                << "CLASSIFICATION" << std::optional<double>(0.87654) << seconds << "" << first
                << "<b>Accuracy</b> of the model is <b>87.65%</b>."
                << "What is Accuracy%?"
                << "periods";
            QTest::addRow("classification unscored %lld s", seconds)
                << "classification" << std::optional<double>() << seconds << "" << first << ""
                << "What is Accuracy%?"
                << "periods";
            // An error is not a percentage: 1234.5678 keeps its four decimals and gains a
            // thousands separator.
            QTest::addRow("regression %lld s", seconds)
                << "REGRESSION" << std::optional<double>(1234.5678) << seconds << "" << first
                << "Mean Absolute Error (<b>MAE</b>) of the model is <b>1,234.5678</b>."
                << "What is MAE?"
                << "periods";
            QTest::addRow("regression unscored %lld s", seconds)
                << "REGRESSION" << std::optional<double>() << seconds << "" << first << ""
                << "What is MAE?"
                << "periods";
            // The score is given but must not be shown: a time series has neither a score line nor
            // a help button. The code MS reads as monthly.
            QTest::addRow("time series %lld s", seconds)
                << "TIME_SERIES" << std::optional<double>(0.5) << seconds << "MS" << first << ""
                << ""
                << "monthly";
            // Like a time series, an anomaly model shows no score line even though it has a score.
            QTest::addRow("anomaly %lld s", seconds)
                << "ANOMALY" << std::optional<double>(0.5) << seconds << "" << first << ""
                << ""
                << "periods";
            QTest::addRow("clustering %lld s", seconds)
                << "CLUSTERING" << std::optional<double>() << seconds << "" << first << ""
                << ""
                << "periods";
        }
        // A negative score must not reach the text either.
        QTest::newRow("time series negated error")
            << "TIME_SERIES" << std::optional<double>(-0.384) << qint64(1) << "W"
            << "Churn model build is completed in 1 seconds."
            << ""
            << ""
            << "weekly";
        // Trailing zeros are dropped: 0.5 becomes 50%, not 50.00%.
        QTest::newRow("half score")
            << "CLASSIFICATION" << std::optional<double>(0.5) << qint64(1) << ""
            << "Churn model build is completed in 1 seconds."
            << "<b>Accuracy</b> of the model is <b>50%</b>."
            << "What is Accuracy%?"
            << "periods";
        // A suffix after the dash does not change the label, so W-SUN is weekly just as W is. A
        // code with a multiple in front, such as 2W-SUN, and codes without a label, such as X or
        // B, fall back to "periods".
        const std::pair<const char*, const char*> codes[] = {{"D", "daily"},
                                                             {"W", "weekly"},
                                                             {"QS", "quarterly"},
                                                             {"YS", "yearly"},
                                                             {"min", "minutely"},
                                                             {"H", "hourly"},
                                                             {"X", "periods"},
                                                             {"", "periods"},
                                                             // as pandas infers them from dates
                                                             {"W-SUN", "weekly"},
                                                             {"W-MON", "weekly"},
                                                             {"QS-OCT", "quarterly"},
                                                             {"M", "monthly"},
                                                             {"A-DEC", "yearly"},
                                                             {"T", "minutely"},
                                                             {"2W-SUN", "periods"},
                                                             {"B", "periods"}};
        // The quotes keep the row with the empty code recognisable by its name.
        for (const auto& [code, label] : codes)
            QTest::addRow("time series frequency '%s'", code)
                << "time series" << std::optional<double>() << qint64(60) << code
                << "Churn model build is completed in 1 minutes."
                << ""
                << "" << label;
    }
    void result_dialog() {
        QFETCH(QString, problem_type);
        QFETCH(std::optional<double>, score);
        QFETCH(qint64, seconds);
        QFETCH(QString, frequency);
        QFETCH(QString, first_line);
        QFETCH(QString, second_line);
        QFETCH(QString, caption);
        QFETCH(QString, frequency_label);
        auto conf = std::make_shared<ModelConfig>();
        conf->model_name = QStringLiteral("Churn");
        conf->problem_type = problem_type;
        conf->score = score;
        // An empty code leaves the field unset, so those rows also check the label for a model
        // without any frequency.
        if (!frequency.isEmpty())
            conf->time_frequency = frequency;
        ModelResultDialog d(nullptr, conf, seconds);
        d.show();
        // The isVisible() checks below need a dialog that is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const auto& ui = *form(d);
        QCOMPARE(d.windowTitle(), QStringLiteral("AI/ML Model completed"));
        QCOMPARE(ui.model_summary_label->text(), first_line);
        QCOMPARE(ui.model_summary_label_2->text(), second_line);
        // Matches both "TIME_SERIES" and "time series", the two spellings the rows use.
        const bool time_series = problem_type.contains(QLatin1String("TIME"), Qt::CaseInsensitive);
        QVERIFY(ui.predict_now_check->isChecked());
        // The forecast controls appear for a time series alone, and there the visualize box also
        // starts checked.
        QCOMPARE(ui.forecast_horizon_widget->isVisible(), time_series);
        QCOMPARE(ui.visualize_now_check->isVisible(), time_series);
        QCOMPARE(ui.visualize_now_check->isChecked(), time_series);
        if (time_series)
            QCOMPARE(ui.forecast_horizon_spinbox->value(),
                     quorvancore::CoreDef::MODEL_BUILD_TIME_SERIES_FORECAST_HORIZON_DEFAULT_VALUE);
        QCOMPARE(ui.frequency_label->text(), frequency_label);
        // These further steps are offered for every kind but start unchecked, so the user has to
        // opt in to them.
        for (QCheckBox* c : {ui.deploy_model_check, ui.mlflow_check, ui.mlflow_register_model_check,
                             ui.jupyter_check}) {
            QVERIFY(c->isVisible());
            QVERIFY(!c->isChecked());
        }
        QCOMPARE(ui.help_button->isVisible(), !caption.isEmpty());
        // Without a caption there is no help button to click, so the row ends here.
        if (caption.isEmpty())
            return;
        QCOMPARE(ui.help_button->text(), caption);
        // Has to exist before the click, because the help box is modal and would otherwise hold
        // the test.
        ModalCloser closer;
        QTest::mouseClick(ui.help_button, Qt::LeftButton);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Help"));
        // The heading must fit the button: "What is MAE?" opens the regression text and "What is
        // Accuracy%?" the classification one.
        QVERIFY(closer.seen[0].text.startsWith(caption.contains(QLatin1String("MAE"))
                                                   ? QLatin1String("Regression MAE in plain "
                                                                   "English: \n\n")
                                                   : QLatin1String("Classification Accuracy % "
                                                                   "in plain English: \n\n")));
        if (!caption.contains(QLatin1String("MAE")))
            QVERIFY(closer.seen[0].text.contains(QLatin1String("your prediction will be correct")));
    }

    void a_kind_the_dialog_does_not_know() {
        auto conf = std::make_shared<ModelConfig>();
        conf->model_name = QStringLiteral("m");
        // A kind outside the table above. The button falls back to the MAE caption, but the score
        // of 0.5 yields no second line and model_type stays unset.
        conf->problem_type = QStringLiteral("ranking");
        conf->score = 0.5;
        ModelResultDialog d(nullptr, conf, 5);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(form(d)->help_button->text(), QStringLiteral("What is MAE?"));
        QCOMPARE(form(d)->model_summary_label_2->text(), QString());
        QVERIFY(!d.model_type);
        // The kind has no help text: Help says so rather than showing an empty box.
        ModalCloser closer;
        QTest::mouseClick(form(d)->help_button, Qt::LeftButton);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Help"));
        QCOMPARE(closer.seen[0].text,
                 QStringLiteral("No explanation is available for this model."));
    }

    void screenshots_light_and_dark() {
        for (const bool dark : {false, true}) {
            // Lives for one turn of the loop and is declared before the dialogs, so they are built
            // under the scheme and are gone before it ends.
            qvn_test::SchemeScope scheme(dark);
            const QString scheme_name = dark ? QStringLiteral("dark") : QStringLiteral("light");
            Source src;
            src.now = {lines(12, "10:00 - step"), lines(40, "DEBUG build log line")};
            ModelStatusDialog status(nullptr, src.handler());
            status.show();
            // The picture is of the log tab, as its file name says.
            form(status)->tab_holder->setCurrentIndex(1);
            QVERIFY(QTest::qWaitForWindowExposed(&status));
            QVERIFY(qvn_test::screenshot(&status,
                                         QStringLiteral("model_status_details_") + scheme_name));
            // One kind with a score line and help button, the other with the forecast controls, so
            // the two pictures cover both layouts.
            for (const char* kind : {"CLASSIFICATION", "TIME_SERIES"}) {
                auto conf = std::make_shared<ModelConfig>();
                conf->model_name = QStringLiteral("Q3 Sales Ischurn");
                conf->problem_type = QString::fromLatin1(kind);
                conf->score = 0.87654;
                conf->time_frequency = QStringLiteral("W");
                // 3661 seconds gives the longest duration text, with hours, minutes and seconds.
                ModelResultDialog result(nullptr, conf, 3661);
                result.show();
                QVERIFY(QTest::qWaitForWindowExposed(&result));
                // Kind and scheme are both in the name, as in model_result_time_series_dark, so no
                // picture overwrites another.
                QVERIFY(qvn_test::screenshot(
                    &result, QStringLiteral("model_result_%1_%2")
                                 .arg(QString::fromLatin1(kind).toLower(), scheme_name)));
            }
        }
    }
};

QVN_TEST_MAIN(TestDialogs2ModelStatus)
#include "test_dialogs2_model_status.moc"
