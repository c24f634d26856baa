// SPDX-License-Identifier: GPL-3.0-or-later
// Column labels are outside text (a CSV header, a shared worksheet): the code tab's sample code
// must hold them as data. One table of hostile labels, each the first numeric column of its own
// worksheet, runs through the real tab's Test button; a label that became code would create the
// marker file or change the result's columns.
#include "support/modal_closer.h"
#include "support/script_tab_probe.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"

#include "cloud/cloud_fleet_mgr.h"
#include "code/script_tab.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "sdk/data/dataframe.h"
#include "sdk/sources/conn_conf.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_editors.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace quorvan;
using namespace quorvancore;

namespace {

constexpr int kEnd = 60000;

// Creates the marker file when run as Python; %1 is the marker's path.
QString payload(const QString& marker) {
    return QStringLiteral("__import__('pathlib').Path(r'%1').touch()").arg(marker);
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
};

QTEST_MAIN(TestOutsideLabels)
#include "test_outside_labels.moc"
