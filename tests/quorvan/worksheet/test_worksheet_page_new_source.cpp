// SPDX-License-Identifier: GPL-3.0-or-later
// A worksheet's load step given a new source in the application: the page's Steps command opens
// the step editor, whose "Edit Step" on the load step opens the real explorer; the file typed
// there replaces the worksheet by one on that file that runs the remaining steps.
// Reads and drives the page's own members through support/worksheet_page_probe.h.
#include "support/modal_closer.h"
#include "support/qvn_test_gui.h"
#include "support/scout_file_fixture.h"
#include "support/tab_probe.h"
#include "support/worker_service_fixture.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "dialogs/step_editor_dialog.h"
#include "scout/scout_dialogs.h"
#include "scout/scout_tree_nav.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace quorvan;
using namespace quorvancore;
using namespace ws_test;
using qvn_test::ModalCloser;
using Probe = WorksheetPageProbe;

namespace {

// The one visible child of that name: the explorer keeps a form per source kind.
template <class W> W* visible_child(QWidget* parent, const QString& name) {
    for (W* w : parent->findChildren<W*>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

} // namespace

class TestWorksheetPageNewSource : public QObject, public qvn_test::WorksheetPageFixture {
    Q_OBJECT

    QList<WorksheetPage*> open_pages() {
        QList<WorksheetPage*> out;
        for (const auto& tab : keeper().tab_list())
            if (auto* page = qobject_cast<WorksheetPage*>(tab.get());
                page && TabProbe::state(*page) != TabState::DELETED)
                out << page;
        return out;
    }

    static QString path_of(const WorksheetPage& page) {
        const auto& conf = Probe::conn_conf(page);
        return conf ? conf->file_path_attr().value_or(QString()) : QString();
    }

private Q_SLOTS:
    void init() {
        start_window(true);
        // The explorer lists the workers' regions; the window's worker service answers it.
        qvn_test::online_worker_service(window->win.get());
    }
    void cleanup() { close_window(); }

    // What the user does in the explorer: "pick" types a file and confirms it, "cancel" closes
    // the explorer, "same" confirms the file the worksheet already reads.
    void the_load_step_takes_a_file_chosen_in_the_explorer_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("a new file") << "pick" << true;
        QTest::newRow("explorer cancelled") << "cancel" << false;
        QTest::newRow("the same file") << "same" << false;
    }
    void the_load_step_takes_a_file_chosen_in_the_explorer() {
        QFETCH(QString, choice);
        QFETCH(bool, replaced);
        // The explorer's file tree opens on this folder when it exists.
        const QString samples = QDir::homePath() + QStringLiteral("/quorvan/samples/data");
        QVERIFY(QDir().mkpath(samples));
        const QString first = samples + QStringLiteral("/rides.csv");
        const QString second = samples + QStringLiteral("/rides_june.csv");
        qvn_test::make_file(first, "city,rides,zone\nOslo,3,n\nLima,5,s\nRiga,8,n\n");
        qvn_test::make_file(second,
                            "city,rides,zone\nQuito,40,s\nKyiv,20,n\nBaku,30,n\nOslo,10,n\n");
        WorksheetPage* page = open_worksheet(first, {.wait_ready = true});
        QVERIFY(page);
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        Probe::_run_step(*page, sort_by(QStringLiteral("rides"), false));
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        QCOMPARE(first_cell(*page), QStringLiteral("Riga"));

        // The explorer opens while the editor's handler runs, so a closer of its own answers it.
        QStringList explorer_titles;
        QStringList inner_boxes;
        bool explorer_ok_found = false;
        const auto in_explorer = [&](QWidget* w) {
            auto* explorer = qobject_cast<scout::ScoutDialog*>(w);
            QVERIFY2(explorer, qPrintable(w->windowTitle()));
            explorer_titles << explorer->windowTitle();
            if (choice == QLatin1String("cancel")) {
                QTest::keyClick(explorer, Qt::Key_Escape);
                return;
            }
            // The file tree opens on the samples folder; the user clicks the file's row.
            scout::ScoutTreeNavWidget* tree = nullptr;
            const QString wanted = choice == QLatin1String("pick") ? second : first;
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    tree = visible_child<scout::ScoutTreeNavWidget>(explorer, QString());
                    return tree && qvn_test::tree_index(*tree, wanted).isValid();
                }(),
                kEnd);
            qvn_test::click_tree_row(*tree, wanted);
            auto* key = visible_child<QLineEdit>(explorer, "selected_key_line_edit");
            auto* buttons = visible_child<QDialogButtonBox>(explorer, "button_box");
            explorer_ok_found = key && buttons;
            QVERIFY(key && buttons);
            QCOMPARE(key->text(), wanted);
            QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        };
        ModalCloser closer(ModalCloser::key(Qt::Key_Escape), [&](QWidget* w) {
            auto* editor = qobject_cast<StepEditorDialog*>(w);
            QVERIFY2(editor, qPrintable(w->windowTitle()));
            auto* list = editor->findChild<QListWidget*>(QStringLiteral("stepsListWidget"));
            QVERIFY(list && list->count() == 2);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(0)).center());
            QCOMPARE(list->currentRow(), 0);
            {
                ModalCloser inner(ModalCloser::key(Qt::Key_Escape), in_explorer);
                QTest::mouseClick(
                    editor->findChild<QPushButton*>(QStringLiteral("viewEditStepPushButton")),
                    Qt::LeftButton);
                for (const qvn_test::SeenBox& seen : inner.seen)
                    if (seen.is_message_box)
                        inner_boxes << seen.text + QStringLiteral(" | ") + seen.detailed_text;
            }
            auto* buttons = editor->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        Probe::on_steps(*page);
        // The editor, then the explorer over it; no failure box.
        QCOMPARE(closer.titles(), QStringList{"Steps"});
        QVERIFY2(inner_boxes.isEmpty(), qPrintable(inner_boxes.join(u'\n')));
        QCOMPARE(explorer_titles, QStringList{"Data Input Connection"});
        if (choice != QLatin1String("cancel"))
            QVERIFY(explorer_ok_found);
        if (!replaced) {
            QTest::qWait(50);
            QCOMPARE(open_pages(), QList<WorksheetPage*>{page});
            QCOMPARE(path_of(*page), first);
            QCOMPARE(page->wsm->ws()->step_list().size(), 2);
            return;
        }
        // The worksheet is replaced by one on the chosen file that ran the sort there.
        WorksheetPage* now = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (WorksheetPage* p : open_pages())
                    if (path_of(*p) == second && p->load_finished_once() && p->ready() &&
                        p->wsm->ws()->step_list().size() == 2)
                        now = p;
                return now != nullptr;
            }(),
            kEnd);
        QTRY_COMPARE_WITH_TIMEOUT(open_pages(), QList<WorksheetPage*>{now}, kEnd);
        QCOMPARE(first_cell(*now), QStringLiteral("Quito"));
        const QList<StepPtr> steps = now->wsm->ws()->step_list();
        QCOMPARE(steps.at(0)->step_type, StepType::LOAD);
        QCOMPARE(steps.at(1)->step_type, StepType::SORT);
        QVERIFY2(closer.seen.size() == 1, qPrintable(closer.texts.join(u'\n')));
    }
};

QVN_TEST_MAIN(TestWorksheetPageNewSource)
#include "test_worksheet_page_new_source.moc"
