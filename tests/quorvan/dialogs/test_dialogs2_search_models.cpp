// SPDX-License-Identifier: GPL-3.0-or-later
// The registry search dialog against a real worker whose registry holds staged versions, over
// a headless main window: the filter as the worker reads it, one search at a time, no results,
// rows in the registry's order, the version labels each model offers, the version texts by time
// stamp, the tracking-pages choice, the help box and a failed search.
#include "support/job_runner.h"
#include "support/qvn_test_gui.h"

#include "quorvan/tabs/tab_test_util.h"
#include "worker/worker_fixture.h"

#include "dialogs/dialogs2_search_models.h"
#include "dialogs/ui_form_searchmodelsdialog.h"
#include "sdk/cloud/api_manager.h"
#include "sdk/ws/wsm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

namespace quorvan {
// Hands the tests the dialog's generated form, so they can type, click and read widgets directly.
// The pointer is borrowed: the dialog owns the form, so it must not be used after the dialog is
// gone.
struct SearchModelsDialogProbe {
    static Ui::Form_search_models_dialog* ui(SearchModelsDialog& d) { return d.ui.get(); }
};
} // namespace quorvan

using namespace quorvan;
using qvn_test::ModalCloser;

namespace {

constexpr int kEnd = 60000;           // a bound for a broken worker, not a speed goal
constexpr double kNow = 1790000000.0; // registered moments, in seconds (2026-09)

// One registry entry of a model. With a null stage the "stage" key is left out altogether, which
// is how version 3 of churn and the single version of leads are stored.
QJsonObject version(int n, double at, const char* stage = nullptr) {
    QJsonObject v{{"version", n}, {"model_dir", "/home/ubuntu/models/x/v"}, {"registered_at", at}};
    if (stage)
        v.insert("stage", stage);
    return v;
}

// churn: production 1, staging 2, latest 3; leads: one version; archive: production and
// staging only, the newest registered last.
QJsonObject registry() {
    // The newest moments are kNow - 50 for leads, kNow - 100 for churn and kNow - 900 for old
    // forecast. That gives the order leads, churn, old forecast, which differs from the order of
    // the names, so a listing sorted by name would not pass. Moving a moment moves the row numbers
    // used in version_labels_follow_the_stages_data.
    QJsonObject models{
        {"churn", QJsonArray{version(1, kNow - 300, "Production"),
                             version(2, kNow - 200, "Staging"), version(3, kNow - 100)}},
        {"leads", QJsonArray{version(1, kNow - 50)}},
        {"old forecast", QJsonArray{version(1, kNow - 900)}}};
    return {{"version", 1}, {"models", models}};
}

} // namespace

// One worker, one worksheet manager and one window serve all the slots, while each dialog slot
// builds its own dialog. What the slots share beyond that is the registry file in the worker's
// home, so a slot that rewrites it has to put registry() back for those that follow. Qt Test runs
// the slots in the order of declaration.
class TestSearchModelsDialog : public QObject {
    Q_OBJECT
    qvn_test::WorkerRun worker_;
    // Declared after worker_ and before window_, so on destruction the window goes first and the
    // worker last.
    std::shared_ptr<quorvancore::WorksheetManager> wsm_;
    std::unique_ptr<tabs_test::Window> window_;

    // Replaces the whole registry, as WriteOnly truncates the file, and makes the folder first
    // because QFile does not create one. True means that every byte was accepted; the file is
    // closed when f leaves scope, so the text is on disk once this returns.
    bool write_registry(const QByteArray& text) {
        QDir().mkpath(worker_.home() + "/.quorvan");
        QFile f(worker_.home() + "/.quorvan/model_registry.json");
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    }
    // Searches with the given text and waits for the answer.
    void search(SearchModelsDialog& dialog, const QString& text) {
        Ui::Form_search_models_dialog* ui = SearchModelsDialogProbe::ui(dialog);
        ui->model_name_edit->setText(text);
        // Return in the edit field starts the search, the same as a click on search_button does
        // elsewhere.
        QTest::keyClick(ui->model_name_edit, Qt::Key_Return);
        // The flag has to be up as soon as the key has been handled. Without this check the wait
        // below could pass at once for a search that never began.
        QVERIFY(dialog.search_models_thread_is_running);
        // The wait keeps the event loop turning, so the answer can reach the dialog while the test
        // stands here.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.search_models_thread_is_running, kEnd);
    }
    // Reads the top level rows alone. Placeholder texts such as "No model found.." are rows too
    // and show up in the result.
    static QStringList column(QTreeWidget* tree, int c) {
        QStringList out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            out << tree->topLevelItem(i)->text(c);
        return out;
    }
    static QStringList items(QComboBox* combo) {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
        return out;
    }

private slots:
    void initTestCase() {
        // start() hands back an error text; empty means that the worker runs.
        const QString started = worker_.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(write_registry(QJsonDocument(registry()).toJson()));
        QDir().mkpath(worker_.home() + "/uploads");
        QFile csv(worker_.home() + "/uploads/a.csv");
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("a,b\n1,2\n");
        // Closed before the load below, so that the worker finds the two lines on disk and not in
        // this process's buffer.
        csv.close();
        wsm_ = std::make_shared<quorvancore::WorksheetManager>(
            quorvancore::WorksheetManagerOptions{.node = worker_.make_node("alice")});
        quorvancore::OPResult r;
        // The load runs inside a job. r is captured by reference and read right after, which
        // relies on in_job coming back once the lambda has finished. The path starts with
        // NODE_HOME_PATH and names the same a.csv that was written under worker_.home().
        qvn_test::in_job([&] {
            r = wsm_->load(std::make_shared<quorvancore::WorkerFileConnConf>(
                quorvancore::CoreDef::NODE_HOME_PATH + QStringLiteral("/uploads/a.csv")));
        });
        QVERIFY2(r.success(), qPrintable(r.msg + r.details));
        window_ = std::make_unique<tabs_test::Window>();
    }
    // Taken down in reverse: the window, then the web socket clients kept for this node, and the
    // worker last, so nothing is left connected to it when it stops.
    void cleanupTestCase() {
        window_.reset();
        quorvancore::api_manager_glbl().webs_client_manager().flush(wsm_->node()->uuid());
        QVERIFY(worker_.stop());
    }

    void opens_empty() {
        SearchModelsDialog dialog(window_->win.get(), wsm_);
        Ui::Form_search_models_dialog* ui = SearchModelsDialogProbe::ui(dialog);
        // Needed before the visibility checks: isVisible() is false for any child of a dialog that
        // is not shown, so the checks on hidden widgets would prove nothing.
        dialog.show();
        QCOMPARE(ui->results_tree->topLevelItemCount(), 0); // the form's sample rows are gone
        QVERIFY(!ui->results_tree->rootIsDecorated());
        QVERIFY(!ui->buttonBox->button(QDialogButtonBox::Ok)->isVisible());
        QVERIFY(ui->buttonBox->button(QDialogButtonBox::Cancel)->isVisible());
        QVERIFY(!ui->v_to_use_label->isVisible());
        QVERIFY(!ui->v_to_use_combo->isVisible());
        // The result list is unset until a search has succeeded. That is different from the list
        // of size 0 that a search without a match leaves.
        QVERIFY(!dialog.selected_model && !dialog.model_search_result_list &&
                !dialog.open_mlflow_ui);
    }

    // The filter travels as Base64 of the text as typed: blanks around it are part of it.
    void the_filter_is_sent_as_typed_data() {
        QTest::addColumn<QString>("text");
        // The names in column 0 end in two blanks, and the comparison is exact, so the blanks
        // belong to the expected text.
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("blank lists all, newest first")
            << "" << QStringList{"leads  ", "churn  ", "old forecast  "};
        QTest::newRow("any case") << "CHU" << QStringList{"churn  "};
        // "d f" spans the blank of "old forecast", so the filter is matched as one piece and not
        // word by word.
        QTest::newRow("a blank inside") << "d f" << QStringList{"old forecast  "};
        // No name contains " churn " with both blanks, so trimming the filter anywhere on its way
        // would turn this row into a match.
        QTest::newRow("blanks around") << " churn " << QStringList{"No model found..  "};
        QTest::newRow("no match") << "zzz" << QStringList{"No model found..  "};
    }
    void the_filter_is_sent_as_typed() {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        SearchModelsDialog dialog(window_->win.get(), wsm_);
        Ui::Form_search_models_dialog* ui = SearchModelsDialogProbe::ui(dialog);
        dialog.show();
        search(dialog, text);
        QCOMPARE(column(ui->results_tree, 0), rows);
        // Derived from the expected rows: a placeholder row means that the label stays hidden and
        // the result list is set but empty.
        const bool found = !rows.first().startsWith(QStringLiteral("No model"));
        QCOMPARE(ui->v_to_use_label->isVisible(), found);
        if (found)
            QCOMPARE(ui->v_to_use_label->text(), QStringLiteral("Please select a model, or"));
        else
            QCOMPARE(dialog.model_search_result_list->size(), 0);
        // A listing alone does not offer OK; a model has to be picked first.
        QVERIFY(!ui->buttonBox->button(QDialogButtonBox::Ok)->isVisible());
    }

    void a_second_search_waits_for_the_first() {
        SearchModelsDialog dialog(window_->win.get(), wsm_);
        Ui::Form_search_models_dialog* ui = SearchModelsDialogProbe::ui(dialog);
        dialog.show();
        // In place before the clicks, because the message box of the second click is modal and
        // would otherwise hold the test.
        ModalCloser closer;
        QTest::mouseClick(ui->search_button, Qt::LeftButton);
        // The placeholder row replaces the tree's content at once, before the worker has answered.
        QCOMPARE(column(ui->results_tree, 0), QStringList{"Searching models.."});
        QTest::mouseClick(ui->search_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.search_models_thread_is_running, kEnd);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.first().text,
                 QStringLiteral("Still working on searching models. Please retry in a moment"));
        // The refused click does not disturb the first search, whose three models still arrive.
        QCOMPARE(ui->results_tree->topLevelItemCount(), 3);
    }

    // The labels each model offers, in this order, and the one made current.
    void version_labels_follow_the_stages_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("current");
        // Row numbers refer to the unfiltered listing: 0 is leads, 1 is churn. A lone version
        // without a stage is offered as "latest" and nothing else.
        QTest::newRow("one version") << 0 << QStringList{"latest"} << "latest";
        QTest::newRow("staged") << 1 << QStringList{"production", "staging", "latest"} << "latest";
    }
    void version_labels_follow_the_stages() {
        QFETCH(int, row);
        QFETCH(QStringList, labels);
        QFETCH(QString, current);
        SearchModelsDialog dialog(window_->win.get(), wsm_);
        Ui::Form_search_models_dialog* ui = SearchModelsDialogProbe::ui(dialog);
        dialog.show();
        search(dialog, QString());
        QTreeWidgetItem* item = ui->results_tree->topLevelItem(row);
        // Item views take mouse events on their viewport, and visualItemRect gives its rectangle
        // in the viewport's coordinates.
        QTest::mouseClick(ui->results_tree->viewport(), Qt::LeftButton, {},
                          ui->results_tree->visualItemRect(item).center());
        // The cell reads "churn  ", the selected model "churn": the padding must not get into the
        // name handed to the caller.
        QCOMPARE(dialog.selected_model, std::optional<QString>(item->text(0).trimmed()));
        QCOMPARE(items(ui->v_to_use_combo), labels);
        QCOMPARE(dialog.version_to_use(), current);
        QCOMPARE(ui->v_to_use_label->text(), QStringLiteral("Version to use:"));
        QVERIFY(ui->v_to_use_combo->isVisible());
        QVERIFY(ui->buttonBox->button(QDialogButtonBox::Ok)->isVisible());
        // Checked for churn, which has all three labels: column 1 holds the latest version, 3, and
        // column 3 the production one, 1.
        if (row == 1) {
            // Version cells: the number and the registered moment.
            QVERIFY2(item->text(1).startsWith(QStringLiteral(" 3  (")), qPrintable(item->text(1)));
            QVERIFY2(item->text(3).startsWith(QStringLiteral(" 1  (")), qPrintable(item->text(3)));
            for (bool dark : {false, true}) {
                qvn_test::SchemeScope scheme(dark);
                QVERIFY(qvn_test::screenshot(&dialog, dark ? "search_models_chosen_dark"
                                                           : "search_models_chosen_light"));
            }
        }
        QTest::mouseClick(ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Both ways of accepting give the same result code, so callers tell a chosen model from
        // the tracking pages by this flag.
        QVERIFY(!dialog.open_mlflow_ui);
    }

    // Here a search has finished with an empty list, so picking its placeholder is an ordinary
    // case: no labels, no OK button. The next test picks a row while no list exists at all.
    void a_placeholder_row_offers_no_version() {
        SearchModelsDialog dialog(window_->win.get(), wsm_);
        Ui::Form_search_models_dialog* ui = SearchModelsDialogProbe::ui(dialog);
        dialog.show();
        search(dialog, QStringLiteral("zzz"));
        QTreeWidgetItem* item = ui->results_tree->topLevelItem(0);
        QTest::mouseClick(ui->results_tree->viewport(), Qt::LeftButton, {},
                          ui->results_tree->visualItemRect(item).center());
        QCOMPARE(ui->v_to_use_combo->count(), 0);
        QVERIFY(!ui->v_to_use_combo->isVisible());
        QVERIFY(!ui->buttonBox->button(QDialogButtonBox::Ok)->isVisible());
    }

    // The "Searching models.." row picked before any search has listed models: the failure is
    // logged as "Could not select tree model" with its trace; nothing is shown.
    void a_row_picked_before_any_listing_is_logged() {
        SearchModelsDialog dialog(window_->win.get(), wsm_);
        Ui::Form_search_models_dialog* ui = SearchModelsDialogProbe::ui(dialog);
        dialog.show();
        // Capturing starts before the search, so the record written by the selection below cannot
        // be missed.
        qvn_test::LogCapture log;
        ModalCloser closer;
        ui->model_name_edit->setText(QStringLiteral("churn"));
        QTest::keyClick(ui->model_name_edit, Qt::Key_Return);
        QVERIFY(dialog.search_models_thread_is_running);
        QCOMPARE(column(ui->results_tree, 0), QStringList{"Searching models.."});
        // Selected while the first search is still under way, when there is no result list to look
        // the row up in.
        ui->results_tree->topLevelItem(0)->setSelected(true);
        QList<qvn_test::LogRecord> errors;
        for (const qvn_test::LogRecord& r : log.records())
            if (r.level == QLatin1String("ERROR"))
                errors << r;
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().message, QStringLiteral("Could not select tree model"));
        QVERIFY2(errors.first().attachment.startsWith(
                     QStringLiteral("Traceback (most recent call last):\n")),
                 qPrintable(errors.first().attachment));
        QVERIFY(!ui->v_to_use_combo->isVisible());
        QVERIFY(!ui->buttonBox->button(QDialogButtonBox::Ok)->isVisible());
        // Lets the running search end before the dialog is destroyed, and gives a message box the
        // time to appear before the next line counts none.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.search_models_thread_is_running, kEnd);
        QCOMPARE(closer.seen.size(), 0);
    }

    void listed_screenshot() {
        SearchModelsDialog dialog(window_->win.get(), wsm_);
        dialog.show();
        search(dialog, QString());
        for (bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            QVERIFY(qvn_test::screenshot(&dialog, dark ? "search_models_listed_dark"
                                                       : "search_models_listed_light"));
        }
    }

    void version_text_data() {
        QTest::addColumn<qint64>("version"); // 0 stands for none too
        QTest::addColumn<qint64>("stamp");   // 0: no stamp
        QTest::addColumn<QString>("expected");
        // Built in local time, and the expected texts are local as well, so the rows hold in any
        // time zone.
        const QDateTime moment(QDate(2023, 11, 14), QTime(22, 13));
        const qint64 s = moment.toSecsSinceEpoch();
        QTest::newRow("seconds") << qint64(3) << s << " 3  (Nov 14 2023 22:13) ";
        // The same moment in milliseconds, plus 999 that must vanish: the unit is told from the
        // size of the number, and the text stops at the minute.
        QTest::newRow("milliseconds") << qint64(3) << s * 1000 + 999 << " 3  (Nov 14 2023 22:13) ";
        QTest::newRow("no stamp") << qint64(3) << qint64(0) << " 3  ";
        QTest::newRow("no version") << qint64(0) << s << "";
        // This row and the next stand on both sides of the limit: 23:59 on the last day of 2014
        // gives the number alone, 00:00 on the first day of 2015 already gives the date.
        QTest::newRow("before 2015")
            << qint64(2) << QDateTime(QDate(2014, 12, 31), QTime(23, 59)).toSecsSinceEpoch()
            << " 2  ";
        QTest::newRow("first moment of 2015")
            << qint64(2) << QDateTime(QDate(2015, 1, 1), QTime(0, 0)).toSecsSinceEpoch()
            << " 2  (Jan 01 2015 00:00) ";
        // Counted from the clock at run time, so it stays ahead of the present; such a stamp is
        // dropped and the number kept.
        QTest::newRow("future") << qint64(7)
                                << QDateTime::currentDateTime().addDays(2).toSecsSinceEpoch()
                                << " 7  ";
    }
    void version_text() {
        QFETCH(qint64, version);
        QFETCH(qint64, stamp);
        QFETCH(QString, expected);
        // Zero in the table becomes nullopt here, so the rows cover a missing version or stamp and
        // not a real zero.
        QCOMPARE(SearchModelsDialog::_get_version_str(
                     version ? std::optional<qint64>(version) : std::nullopt,
                     stamp ? std::optional<qint64>(stamp) : std::nullopt),
                 expected);
    }

    void the_tracking_pages_choice_accepts() {
        SearchModelsDialog dialog(window_->win.get(), wsm_);
        Ui::Form_search_models_dialog* ui = SearchModelsDialogProbe::ui(dialog);
        dialog.show();
        QTest::mouseClick(ui->open_mlflow_ui_button, Qt::LeftButton);
        QVERIFY(dialog.open_mlflow_ui);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Accepted without a model: a caller has to look at open_mlflow_ui before it reads
        // selected_model.
        QVERIFY(!dialog.selected_model);
    }

    void help_shows_the_tool_tip_cut_with_the_whole_in_details() {
        SearchModelsDialog dialog(window_->win.get(), wsm_);
        Ui::Form_search_models_dialog* ui = SearchModelsDialogProbe::ui(dialog);
        dialog.show();
        // Marks the end of the text with 7 more characters, past the 500 that the box shows, so
        // that finding "Extra." in the details proves that the whole text is there.
        ui->mlflow_help_button->setToolTip(ui->mlflow_help_button->toolTip() + " Extra.");
        const QString help = ui->mlflow_help_button->toolTip();
        // 547 is the length of the tool tip in the form; it has to follow when that text is
        // edited.
        QCOMPARE(help.size(), 547 + 7);
        ModalCloser closer;
        QTest::mouseClick(ui->mlflow_help_button, Qt::LeftButton);
        QTRY_COMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.first().title, QStringLiteral("MLflow UI"));
        QVERIFY(closer.seen.first().text.startsWith(help.left(500)));
        QVERIFY(closer.seen.first().text.endsWith(QStringLiteral("See more in details")));
        QVERIFY(closer.seen.first().detailed_text.contains(QStringLiteral("Extra.")));
    }

    // A registry the worker cannot read: the failure pops up, the earlier list stays.
    void a_failed_search_keeps_the_earlier_list() {
        SearchModelsDialog dialog(window_->win.get(), wsm_);
        Ui::Form_search_models_dialog* ui = SearchModelsDialogProbe::ui(dialog);
        dialog.show();
        search(dialog, QString());
        // Three models from a good search, to be compared with what is left after the bad one.
        QCOMPARE(dialog.model_search_result_list->size(), 3);
        QVERIFY(write_registry("not json"));
        ModalCloser closer;
        search(dialog, QString());
        QTRY_COMPARE(closer.seen.size(), 1);
        QVERIFY2(closer.seen.first().text.contains(QStringLiteral("Could not search model..")),
                 qPrintable(closer.seen.first().text));
        // The rows are gone after the failure; what stays is the earlier result list in the
        // dialog, still with its three models.
        QCOMPARE(ui->results_tree->topLevelItemCount(), 0);
        QCOMPARE(dialog.model_search_result_list->size(), 3);
        // Puts the shared registry back for whatever runs after this slot.
        QVERIFY(write_registry(QJsonDocument(registry()).toJson()));
    }
};

// The generated moc code is included below because the Q_OBJECT class is defined in this .cpp and
// not in a header.
QVN_TEST_MAIN(TestSearchModelsDialog)
#include "test_dialogs2_search_models.moc"
