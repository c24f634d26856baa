// SPDX-License-Identifier: GPL-3.0-or-later
// Column labels are outside text (a CSV header, a shared worksheet): the code tab's sample code
// must hold them as data. One table of hostile labels, each the first numeric column of its own
// worksheet, runs through the real tab's Test button, and as a snippet's column parameter
// through the snippet dialog's Test button, its step and its customised code; a label that
// became code would create the marker file or change the result's columns.
#include "support/dialogs_probe.h"
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/script_tab_probe.h"
#include "support/snippet_param_probe.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "code/script_tab.h"
#include "code/snippets.h"
#include "code/ui_form_snippet_param_widget.h"
#include "code/ui_form_snippets_dialog.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "platform/shared.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/dataprep.h"
#include "sdk/ws/snippets_helper.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_editors.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTreeView>

#include <thread>

using namespace quorvan;
using namespace quorvancore;

namespace {

constexpr int kEnd = 60000;

// Creates the marker file when run as Python; %1 is the marker's path.
QString payload(const QString& marker) {
    return QStringLiteral("__import__('pathlib').Path(r'%1').touch()").arg(marker);
}

// A user snippet whose column is a parameter the user types.
const QByteArray kScale = "def scale(df, column_name: str, factor: float = 2.0):\n"
                          "    df[column_name] = df[column_name] * factor\n"
                          "    return df\n";

// Clicks the snippet row named `name` in the dialog's tree; false when there is none.
bool click_snippet(SnippetDialog& dialog, const QString& name) {
    QTreeView* tree = SnippetDialogProbe::ui(dialog)->snippets_tree;
    const QModelIndexList rows =
        tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, name, 1,
                             Qt::MatchExactly | Qt::MatchRecursive);
    if (rows.isEmpty())
        return false;
    tree->expand(rows.first().parent());
    tree->scrollTo(rows.first());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualRect(rows.first()).center());
    return true;
}

QLineEdit* edit_of(SnippetDialog& dialog, const QString& name) {
    for (const auto& row : dialog.snippet_param_container_list)
        if (row && row->snippet_param.name == name)
            return SnippetParamContainerProbe::form(*row).param_edit;
    return nullptr;
}

// Runs one step on the engine off the GUI thread, as the worksheet does; the failure's text
// when it threw.
RunStepOutput run_off_the_gui_thread(const DataFramePtr& df, const Step& step, QString* failure) {
    RunStepOutput out;
    std::thread runner([&] {
        try {
            out = DataPrepC().run_step(df, step);
        } catch (const quorvancore::Error& e) {
            *failure = e.text;
        }
    });
    runner.join();
    return out;
}

} // namespace

class TestOutsideLabels : public QObject, public qvn_test::WorksheetPageFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        start_window(true);
        CloudAppManagerFactory::create_singleton(window->win.get());
        app_prefs_glbl().set_ai_assistant__advanced_on(false);
    }
    void cleanupTestCase() { close_window(); }

    // `label` is built from the marker path given in place of "@".
    void sample_code_holds_the_label_data() {
        QTest::addColumn<QString>("label");
        const QString run = QStringLiteral("'];") + QStringLiteral("@") + QStringLiteral(";#");
        QTest::newRow("single quote") << QStringLiteral("x'] if 0 else 0;@;df['x");
        QTest::newRow("both quotes") << QStringLiteral("say \"hi\"") + run;
        QTest::newRow("backslashes") << QStringLiteral("C:\\new\\");
        QTest::newRow("line feed") << QStringLiteral("a\n@\n#");
        QTest::newRow("carriage return") << QStringLiteral("a\r@\r#");
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        QTest::newRow("hash") << QStringLiteral("n # note") + run;
        QTest::newRow("triple quotes") << QStringLiteral("\"\"\"") + run;
        QTest::newRow("braces") << QStringLiteral("{0}{}{df}") + run;
        QTest::newRow("script end") << QStringLiteral("</script><script>") + run;
        QTest::newRow("very long") << QString(5000, QLatin1Char('w')) + run;
    }
    void sample_code_holds_the_label() {
        QFETCH(QString, label);
        const QString marker = dir.path() + QStringLiteral("/ran");
        QFile::remove(marker);
        label.replace(QLatin1Char('@'), payload(marker));
        // A text column first: the label is the first numeric one, which the sample uses.
        auto df = std::make_shared<DataFrame>(QList<ColumnPtr>{
            Column::make_text(QStringLiteral("name"), std::vector<QString>{"a", "b"}),
            Column::make_int(label, {1, 2})});
        WorksheetPage* page = qvn_test::open_worksheet_page(
            keeper(), {.conn_conf = std::make_shared<InMemoryConnConf>(QString(), df),
                       .tab_name = QStringLiteral("labels")});
        QVERIFY(page);
        app_status_glbl().signals_->on_create_script_tab(page, QStringLiteral("python"), QString());
        auto* tab = qobject_cast<ScriptTab*>(keeper().get_current_tab());
        QVERIFY(tab);
        auto drop = qScopeGuard([&] {
            keeper().delete_tab(tab);
            keeper().delete_tab(page);
        });
        QVERIFY(ScriptTabProbe::code_python_text_edit(*tab)->toPlainText().contains(
            QStringLiteral("def some_operation(df):")));
        {
            // A failed test run says so in a box; the box is closed and counted.
            qvn_test::ModalCloser boxes;
            QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(ScriptTabProbe::test_code_button(*tab)->isEnabled(), kEnd);
            QVERIFY2(!QFile::exists(marker), "the label ran as code");
            QCOMPARE(boxes.titles(), QStringList());
        }
        const auto& result = ScriptTabProbe::grid_model(*tab);
        QVERIFY2(result && result->df,
                 qPrintable(ScriptTabProbe::console_text_edit(*tab)->toPlainText().right(2000)));
        QCOMPARE(result->df->columns(),
                 QStringList({QStringLiteral("name"), label, label + QStringLiteral(" x 2")}));
        QCOMPARE(result->df->cell(1, 2).to_variant().toLongLong(), 4);
    }

    // The same labels typed as a snippet's column parameter: the dialog's test run, the step
    // it confirms and the customised code each double that column and run nothing else.
    void snippet_parameter_holds_the_label_data() { sample_code_holds_the_label_data(); }
    void snippet_parameter_holds_the_label() {
        QFETCH(QString, label);
        const QString marker = dir.path() + QStringLiteral("/ran");
        QFile::remove(marker);
        label.replace(QLatin1Char('@'), payload(marker));
        const QString snippet = shared::AppDef::USER_SNIPPET_PATH() + QStringLiteral("/scale.py");
        QDir().mkpath(QFileInfo(snippet).absolutePath());
        {
            QFile f(snippet);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(kScale);
        }
        auto df = std::make_shared<DataFrame>(QList<ColumnPtr>{
            Column::make_text(QStringLiteral("name"), std::vector<QString>{"a", "b"}),
            Column::make_int(label, {1, 2})});
        WorksheetPage* page = qvn_test::open_worksheet_page(
            keeper(), {.conn_conf = std::make_shared<InMemoryConnConf>(QString(), df),
                       .tab_name = QStringLiteral("labels")});
        QVERIFY(page);
        auto drop = qScopeGuard([&] { keeper().delete_tab(page); });
        const QStringList doubled{QStringLiteral("2"), QStringLiteral("4")};
        const auto column_of = [&](const DataFramePtr& out) {
            QStringList values;
            const int c = int(out->columns().indexOf(label));
            for (qint64 r = 0; c >= 0 && r < out->row_count(); ++r)
                values << QString::number(out->cell(r, c).to_variant().toDouble());
            return values;
        };

        SnippetDialog dialog(window->win.get(), page);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* ui = SnippetDialogProbe::ui(dialog);
        QVERIFY(click_snippet(dialog, QStringLiteral("scale")));
        QLineEdit* column = edit_of(dialog, QStringLiteral("column_name"));
        QVERIFY(column);
        column->setText(label);
        QCOMPARE(column->text(), label);
        ui->sampling_combo->setCurrentText(QStringLiteral("All"));
        {
            qvn_test::ModalCloser boxes;
            QTest::mouseClick(ui->test_button, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(ui->test_button->isEnabled(), kEnd);
            QCOMPARE(boxes.texts, QStringList());
        }
        QVERIFY2(!QFile::exists(marker), "the label ran as code in the test run");
        QVERIFY(!ui->test_table_view->isHidden());
        QAbstractItemModel* tested = ui->test_table_view->model();
        QStringList headers;
        for (int c = 0; c < tested->columnCount(); ++c)
            headers << tested->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{QStringLiteral("name"), label}));
        QCOMPARE(QString::number(tested->index(1, 1).data().toString().toDouble()), doubled[1]);

        // The confirmed step, as the worksheet runs it.
        const StepPtr step = dialog.get_current_snippet_as_step();
        QVERIFY(step);
        QString failure;
        const RunStepOutput applied = run_off_the_gui_thread(df, *step, &failure);
        QVERIFY2(applied.df, qPrintable(failure));
        QVERIFY2(!QFile::exists(marker), "the label ran as code in the step");
        QCOMPARE(applied.df->columns(), (QStringList{QStringLiteral("name"), label}));
        QCOMPARE(column_of(applied.df), doubled);

        // The customised code, once its review line is taken out, run as the user's own code.
        const SnippetMetaPtr meta =
            SnippetHelper::get_snippet_meta(snippet, QString::fromUtf8(kScale));
        QVERIFY(meta);
        QString code = SnippetDialog::customized_code(QString::fromUtf8(kScale), *meta,
                                                      *dialog.get_snippet_params());
        const QRegularExpression review(QStringLiteral("\\n    raise NotImplementedError[^\\n]*"));
        QVERIFY(code.contains(review));
        code.remove(review);
        const Step custom(StepType::RUN_CODE,
                          StepParams{{StepParam::CODE_BLOCK, Step::encode_code(code)}});
        const RunStepOutput customised = run_off_the_gui_thread(df, custom, &failure);
        QVERIFY2(customised.df, qPrintable(failure + QLatin1Char('\n') + code));
        QVERIFY2(!QFile::exists(marker), "the label ran as code in the customised code");
        QCOMPARE(column_of(customised.df), doubled);
    }
};

QVN_TEST_MAIN(TestOutsideLabels)
#include "test_outside_labels.moc"
