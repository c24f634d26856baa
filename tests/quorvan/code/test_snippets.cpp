// SPDX-License-Identifier: GPL-3.0-or-later
// The snippet dialog over a real worksheet page, headless: the user's snippets listed, a
// snippet chosen in the tree, its mandatory parameters asked for, and the confirmed snippet as
// one code step that the snippet command runs on the worksheet.
// Runs the page's snippet command through support/worksheet_page_probe.h.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"

#include "code/snippets.h"
#include "code/ui_form_snippets_dialog.h"
#include "platform/shared.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/data/ws.h"
#include "sdk/data/wsm.h"
#include "sdk/sources/conn_conf.h"
#include "tabs/tab_keeper.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;

namespace {

constexpr int kEnd = 60000;

const QByteArray kScale = "def scale(df, column_name: str, factor: float = 2.0):\n"
                          "    \"\"\"Multiply a numeric column.\"\"\"\n"
                          "    df[column_name] = df[column_name] * factor\n"
                          "    return df\n";

void write_snippet(const QString& name, const QByteArray& code) {
    const QString folder = shared::AppDef::USER_SNIPPET_PATH();
    QDir().mkpath(folder);
    QFile f(folder + QLatin1Char('/') + name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(code);
}

// Clicks the snippet row named `name` in the dialog's tree; false when there is none.
bool click_snippet(SnippetDialog& dialog, const QString& name) {
    QAbstractItemModel* model = SnippetDialogProbe::ui(dialog)->snippets_tree->model();
    for (int g = 0; g < model->rowCount(); ++g) {
        const QModelIndex group = model->index(g, 0);
        for (int r = 0; r < model->rowCount(group); ++r) {
            const QModelIndex row = model->index(r, 0, group);
            if (row.data().toString() != name)
                continue;
            const QRect at = SnippetDialogProbe::ui(dialog)->snippets_tree->visualRect(row);
            QTest::mouseClick(SnippetDialogProbe::ui(dialog)->snippets_tree->viewport(),
                              Qt::LeftButton, {}, at.center());
            return true;
        }
    }
    return false;
}

QPushButton* ok_button(SnippetDialog& dialog) {
    return SnippetDialogProbe::ui(dialog)->buttonBox->button(QDialogButtonBox::Ok);
}

} // namespace

class TestSnippets : public QObject {
    Q_OBJECT
    std::unique_ptr<tabs_test::Window> window;
    QTemporaryDir dir;

    WorksheetPage* open_page() {
        const QString path = dir.path() + QStringLiteral("/rides.csv");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return nullptr;
        f.write("city,rides\nOslo,3\nLima,5\n");
        f.close();
        TabKeeper& keeper = *window->win->tab_keeper();
        auto page =
            keeper.create_worksheet_page({.conn_conf = std::make_shared<LocalFileConnConf>(path),
                                          .tab_name = QStringLiteral("rides")});
        WorksheetPage* raw = page.get();
        QSignalSpy loaded(raw, &WorksheetPage::load_finished);
        raw->open();
        keeper.add_tab(std::unique_ptr<Tab>(std::move(page)));
        [&] { QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kEnd); }();
        return loaded.size() == 1 && loaded.first().first().toBool() ? raw : nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        write_snippet(QStringLiteral("scale.py"), kScale);
        write_snippet(QStringLiteral("not_python.py"), "def broken(:\n");
    }
    void init() { window = std::make_unique<tabs_test::Window>(); }
    void cleanup() {
        for (const auto& tab : window->win->tab_keeper()->tab_list())
            if (auto* page = qobject_cast<WorksheetPage*>(tab.get()))
                QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        window.reset();
    }

    // Nothing is chosen at first; a chosen snippet shows its code and parameters; OK asks for
    // the mandatory ones; the confirmed snippet is one code step with its path, code and values.
    void dialog_turns_the_chosen_snippet_into_a_step() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        SnippetDialog dialog(window->win.get(), page);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!ok_button(dialog)->isEnabled());
        QVERIFY(!dialog.get_current_snippet_as_step());
        QVERIFY(click_snippet(dialog, QStringLiteral("scale")));
        QVERIFY(ok_button(dialog)->isEnabled());
        QCOMPARE(SnippetDialogProbe::ui(dialog)->code_edit->toPlainText(),
                 QString::fromUtf8(kScale));
        auto* column = dialog.findChild<QLineEdit*>(QStringLiteral("param_column_name"));
        auto* factor = dialog.findChild<QLineEdit*>(QStringLiteral("param_factor"));
        QVERIFY(column && factor);
        QCOMPARE(factor->text(), QStringLiteral("2.0"));
        qvn_test::screenshot(&dialog, QStringLiteral("snippet_dialog_light"));
        {
            // Built in the dark scheme, as the application builds it there.
            qvn_test::SchemeScope dark(true);
            SnippetDialog dark_dialog(window->win.get(), page);
            dark_dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dark_dialog));
            QVERIFY(click_snippet(dark_dialog, QStringLiteral("scale")));
            qvn_test::screenshot(&dark_dialog, QStringLiteral("snippet_dialog_dark"));
        }
        {
            ModalCloser closer;
            QTest::mouseClick(ok_button(dialog), Qt::LeftButton);
            QCOMPARE(closer.titles(), QStringList{"Missing parameter values"});
            QCOMPARE(closer.seen.front().text,
                     QStringLiteral("Please fill in the below mandatory parameters to "
                                    "continue.\n\ncolumn_name"));
        }
        QVERIFY(dialog.isVisible());
        QTest::keyClicks(column, QStringLiteral("rides"));
        QTest::mouseClick(ok_button(dialog), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const StepPtr step = dialog.get_current_snippet_as_step();
        QVERIFY(step);
        QCOMPARE(step->step_type, StepType::RUN_CODE);
        QCOMPARE(step->step_params.value(StepParam::SNIPPET_PATH).toString(),
                 QStringLiteral("~") +
                     QString(shared::AppDef::USER_SNIPPET_PATH() + QStringLiteral("/scale.py"))
                         .mid(QDir::homePath().size()));
        QCOMPARE(Step::decode_code(step->step_params.value(StepParam::CODE_BLOCK).toString()),
                 QString::fromUtf8(kScale));
        const QVariantMap params = step->step_params.value(StepParam::SNIPPET_PARAMS).toMap();
        QCOMPARE(params.value(QStringLiteral("column_name")), QVariant(QStringLiteral("rides")));
        QCOMPARE(params.value(QStringLiteral("factor")).toDouble(), 2.0);
    }

    // A file that is not Python is refused with its reason and selects nothing.
    void a_broken_snippet_is_refused() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        SnippetDialog dialog(window->win.get(), page);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        ModalCloser closer;
        QVERIFY(click_snippet(dialog, QStringLiteral("not_python")));
        QCOMPARE(closer.seen.size(), 1);
        QVERIFY(closer.seen.front().text.startsWith(QStringLiteral("Snippet not_python.py")));
        QVERIFY(!ok_button(dialog)->isEnabled());
    }

    // The command: a busy worksheet opens no dialog; Cancel records nothing; a confirmed
    // snippet runs as a step after the existing ones and the grid shows its result.
    void snippet_command_data() {
        QTest::addColumn<QString>("how"); // "busy", "cancel" or "ok"
        QTest::addColumn<QStringList>("rides");
        QTest::newRow("busy") << "busy" << QStringList{"3", "5"};
        QTest::newRow("cancel") << "cancel" << QStringList{"3", "5"};
        QTest::newRow("ok") << "ok" << QStringList{"30", "50"};
    }
    void snippet_command() {
        QFETCH(QString, how);
        QFETCH(QStringList, rides);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        const qsizetype steps_before = page->wsm->ws()->step_list().size();
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        if (how == QLatin1String("busy"))
            page->set_ready(false);
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* dialog = qobject_cast<SnippetDialog*>(w);
            QVERIFY(dialog);
            if (how == QLatin1String("cancel")) {
                QTest::mouseClick(
                    SnippetDialogProbe::ui(*dialog)->buttonBox->button(QDialogButtonBox::Cancel),
                    Qt::LeftButton);
                return;
            }
            QVERIFY(click_snippet(*dialog, QStringLiteral("scale")));
            dialog->findChild<QLineEdit*>(QStringLiteral("param_column_name"))
                ->setText(QStringLiteral("rides"));
            dialog->findChild<QLineEdit*>(QStringLiteral("param_factor"))
                ->setText(QStringLiteral("10"));
            QTest::mouseClick(ok_button(*dialog), Qt::LeftButton);
        });
        WorksheetPageProbe::on_snippets(*page);
        if (how == QLatin1String("busy")) {
            QCOMPARE(closer.titles(), QStringList{"Busy"});
            page->set_ready(true);
        } else if (how == QLatin1String("ok")) {
            QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
            QCOMPARE(page->wsm->ws()->step_list().size(), steps_before + 1);
            QCOMPARE(page->wsm->ws()->step_list().last()->step_type, StepType::RUN_CODE);
        } else {
            QVERIFY(qvn_test::look_when_timer_fires(50)); // past a run it could have queued
        }
        if (how != QLatin1String("ok")) {
            QCOMPARE(ran.size(), 0);
            QCOMPARE(page->wsm->ws()->step_list().size(), steps_before);
        }
        QStringList shown;
        for (int r = 0; r < page->grid_model->rowCount(); ++r)
            shown << QString::number(page->grid_model->index(r, 1).data().toString().toDouble());
        QCOMPARE(shown, rides);
    }
};

QVN_TEST_MAIN(TestSnippets)
#include "test_snippets.moc"
