// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet's data-preparation commands on a real page in a real main window, headless, over
// small CSV files: each command's dialog or input box is answered as a user would, the step it
// records runs, the grid shows the result, and its refusals show their messages.
// Reads and drives the page's own members through support/worksheet_page_probe.h.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"

#include "dialogs/dialogs2_group_by.h"
#include "dialogs/dialogs_filter.h"
#include "dialogs/dialogs_formula.h"
#include "dialogs/dialogs_join.h"
#include "dialogs/dialogs_sort.h"
#include "dialogs/dialogs_time_sample.h"
#include "dialogs/ui_form_filterdialog.h"
#include "dialogs/ui_form_formuladialog.h"
#include "dialogs/ui_form_groupbydialog.h"
#include "dialogs/ui_form_joindialog.h"
#include "dialogs/ui_form_sortdialog.h"
#include "dialogs/ui_form_time_sample_dialog.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using Probe = WorksheetPageProbe;

namespace {

constexpr int kEnd = 60000;

using Answer = std::function<void(QWidget*)>;

// Answers the modal windows in the order they come; the ones beyond the list are closed.
class Answers {
public:
    explicit Answers(QList<Answer> answers)
        : answers_(std::move(answers)),
          closer_([this](QMessageBox* box) { next(box); }, [this](QWidget* w) { next(w); }) {}
    const QList<qvn_test::SeenBox>& seen() const { return closer_.seen; }
    QStringList texts() const {
        QStringList out;
        for (const auto& s : closer_.seen)
            out << (s.is_message_box ? s.text : s.title);
        return out;
    }

private:
    void next(QWidget* w) {
        if (used_ < answers_.size())
            answers_[used_++](w);
    }
    QList<Answer> answers_;
    int used_ = 0;
    ModalCloser closer_;
};

Answer press(QMessageBox::StandardButton button) {
    return [button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY2(box, qPrintable(w->metaObject()->className()));
        QTest::mouseClick(box->button(button), Qt::LeftButton);
    };
}

Answer escape() {
    return [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); };
}

// Types or picks `text` in a Qt input box and presses OK.
Answer input(const QString& text) {
    return [text](QWidget* w) {
        auto* box = qobject_cast<QInputDialog*>(w);
        QVERIFY2(box, qPrintable(w->metaObject()->className()));
        box->setTextValue(text);
        box->accept();
    };
}

template <class Dialog> Answer in_dialog(std::function<void(Dialog&)> fill) {
    return [fill](QWidget* w) {
        auto* dialog = qobject_cast<Dialog*>(w);
        QVERIFY2(dialog, qPrintable(w->metaObject()->className()));
        fill(*dialog);
    };
}

void press_ok(QDialogButtonBox* buttons) {
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    const QString path = dir.path() + QStringLiteral("/") + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

StepPtr sort_by(const QString& column) {
    return std::make_shared<Step>(StepType::SORT,
                                  StepParams{{StepParam::COLUMN_LIST, QStringList{column}},
                                             {StepParam::ASCENDING_LIST, QVariantList{true}}});
}

StepPtr filter_by(const QString& expression) {
    return std::make_shared<Step>(StepType::RUN_FILTER,
                                  StepParams{{StepParam::FILTER_EXPRESSION, expression}});
}

// Each step after the load as "<TYPE> <main parameter>".
QStringList steps_of(const WorksheetPage& page) {
    QStringList out;
    for (const StepPtr& s : page.wsm->ws()->step_list()) {
        if (s->step_type == StepType::LOAD)
            continue;
        QString main;
        for (StepParam key : {StepParam::COLUMN_LIST, StepParam::FILTER_EXPRESSION,
                              StepParam::NEW_COLUMN_NAME, StepParam::HANDLE_MISSING_TECHNIQUE,
                              StepParam::JOIN_TECHNIQUE, StepParam::TIME_SAMPLE_DATE_COL})
            if (s->step_params.contains(key)) {
                const QVariant v = s->step_params.value(key);
                main = v.typeId() == QMetaType::QStringList ? v.toStringList().join(',')
                                                            : v.toString();
                break;
            }
        out << s->step_type.name() + QStringLiteral(" ") + main;
    }
    return out;
}

StepPtr last_step(const WorksheetPage& page) {
    return page.wsm->ws()->step_list().last();
}

// The grid's column headers and its first column, as shown.
QStringList headers(const WorksheetPage& page) {
    QStringList out;
    for (int c = 0; c < page.grid_model->columnCount(); ++c)
        out << page.grid_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return out;
}

QStringList first_column(const WorksheetPage& page) {
    QStringList out;
    for (int r = 0; r < page.grid_model->rowCount(); ++r)
        out << page.grid_model->index(r, 0).data().toString();
    return out;
}

} // namespace

class TestWorksheetCommandsFirst : public QObject, qvn_test::WorksheetPageFixture {
    Q_OBJECT

    WorksheetPage* open_page(const QByteArray& csv, const QString& name = QStringLiteral("rides")) {
        return open_worksheet(write_file(dir, name + QStringLiteral(".csv"), csv),
                              {.tab_name = name, .wait_ready = true});
    }

    WorksheetPage* rides() {
        return open_page("city,rides,zone,day\nOslo,3,n,2024-01-03\nLima,5,s,2024-01-01\n"
                         "Riga,8,n,2024-01-02\nLima,2,s,2024-01-02\n");
    }

    // Runs `command`, which must start no step run.
    template <class F> void no_run(WorksheetPage& page, F command) {
        QSignalSpy ran(&page, &WorksheetPage::step_run_finished);
        command();
        QVERIFY(page.ready()); // a run starts before the command returns, and makes it busy
        QCOMPARE(ran.size(), 0);
    }

private Q_SLOTS:
    void init() { start_window(); }
    void cleanup() { close_window(); }

    // The sort dialog's rows become one sort step that replaces every earlier one; a cancelled
    // dialog changes nothing, and a sort that fails brings the earlier sorts back.
    void sort_dialog_data() {
        QTest::addColumn<QStringList>("columns"); // row columns; "ghost" is not in the sheet
        QTest::addColumn<QList<bool>>("descending");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("steps_after");
        QTest::addColumn<QStringList>("cities_after");
        QTest::newRow("two keys, the second descending")
            << QStringList{"zone", "rides"} << QList<bool>{false, true} << false
            << QStringList{"RUN_FILTER col[rides] > 2", "SORT zone,rides"}
            << QStringList{"Riga", "Oslo", "Lima"};
        QTest::newRow("cancelled")
            << QStringList{"zone"} << QList<bool>{false} << true
            << QStringList{"SORT rides", "RUN_FILTER col[rides] > 2", "SORT city"}
            << QStringList{"Lima", "Oslo", "Riga"};
        QTest::newRow("a column that is gone: the run fails")
            << QStringList{"ghost"} << QList<bool>{false} << false
            << QStringList{"SORT rides", "RUN_FILTER col[rides] > 2", "SORT city"}
            << QStringList{"Lima", "Oslo", "Riga"};
    }
    void sort_dialog() {
        QFETCH(QStringList, columns);
        QFETCH(QList<bool>, descending);
        QFETCH(bool, cancel);
        QFETCH(QStringList, steps_after);
        QFETCH(QStringList, cities_after);
        WorksheetPage* page = rides();
        QVERIFY(page);
        and_wait(*page, [&] { Probe::_run_step(*page, sort_by(QStringLiteral("rides"))); });
        and_wait(*page,
                 [&] { Probe::_run_step(*page, filter_by(QStringLiteral("col[rides] > 2"))); });
        and_wait(*page, [&] { Probe::_run_step(*page, sort_by(QStringLiteral("city"))); });

        Answers answers(
            {in_dialog<SortDialog>([&](SortDialog& d) {
                 const QList<QComboBox*> cols{SortDialogProbe::ui(d)->columnComboBox_1,
                                              SortDialogProbe::ui(d)->columnComboBox_2};
                 const QList<QComboBox*> orders{SortDialogProbe::ui(d)->sortOrderComboBox_1,
                                                SortDialogProbe::ui(d)->sortOrderComboBox_2};
                 for (qsizetype i = 0; i < columns.size(); ++i) {
                     if (cols[i]->findText(columns[i]) < 0)
                         cols[i]->addItem(columns[i]);
                     cols[i]->setCurrentText(columns[i]);
                     orders[i]->setCurrentText(descending[i] ? SortDialog::SORT_Z_TO_A
                                                             : SortDialog::SORT_A_TO_Z);
                 }
                 if (cancel)
                     QTest::mouseClick(
                         SortDialogProbe::ui(d)->buttonBox->button(QDialogButtonBox::Cancel),
                         Qt::LeftButton);
                 else
                     press_ok(SortDialogProbe::ui(d)->buttonBox);
             }),
             escape()});
        if (cancel) {
            no_run(*page, [&] { Probe::on_sort_column(*page); });
        } else {
            and_wait(*page, [&] { Probe::on_sort_column(*page); });
            const StepPtr sort = last_step(*page);
            if (sort->step_type == StepType::SORT) {
                QVariantList asc;
                for (bool d : descending)
                    asc << !d;
                QCOMPARE(sort->step_params.value(StepParam::ASCENDING_LIST).toList(), asc);
            }
        }
        QCOMPARE(steps_of(*page), steps_after);
        QCOMPARE(first_column(*page), cities_after);
        QCOMPARE(answers.seen().first().title, QStringLiteral("Sort"));
    }

    // The quick sorts use the selected columns as they stand, all in one direction.
    void quick_sorts_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("cities");
        QTest::newRow("descending by zone then rides")
            << QStringList{"zone", "rides"} << false << QStringList{"Lima", "Lima", "Riga", "Oslo"};
        QTest::newRow("ascending by rides")
            << QStringList{"rides"} << true << QStringList{"Lima", "Oslo", "Lima", "Riga"};
    }
    void quick_sorts() {
        QFETCH(QStringList, selected);
        QFETCH(bool, ascending);
        QFETCH(QStringList, cities);
        WorksheetPage* page = rides();
        QVERIFY(page);
        QCOMPARE(ws_test::select_through_header(window->win.get(), *page, selected), QString());
        and_wait(*page,
                 [&] { ascending ? Probe::_on_sort_asc(*page) : Probe::_on_sort_desc(*page); });
        const StepPtr sort = last_step(*page);
        QCOMPARE(sort->step_params.value(StepParam::COLUMN_LIST).toStringList(), selected);
        QCOMPARE(sort->step_params.value(StepParam::ASCENDING_LIST).toList(),
                 QVariantList(selected.size(), ascending));
        QCOMPARE(first_column(*page), cities);
    }

    // Six selected columns are refused before any dialog; a busy sheet says so; a quick sort
    // with no column selected (a cell clicked) keeps the earlier sort and runs nothing.
    void sort_refusals_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("quick");
        QTest::addColumn<QString>("message");
        QTest::newRow("six columns")
            << 6 << false << false << "Please select 5 or less columns to sort.";
        QTest::newRow("busy") << 0 << true << false << "Worksheet is busy..";
        QTest::newRow("quick sort, no column")
            << 0 << false << true << "Please select one or more columns to sort.";
    }
    void sort_refusals() {
        QFETCH(int, selected);
        QFETCH(bool, busy);
        QFETCH(bool, quick);
        QFETCH(QString, message);
        WorksheetPage* page = open_page("a,b,c,d,e,f\n1,2,3,4,5,6\n2,3,4,5,6,7\n3,4,5,6,7,8\n"
                                        "4,5,6,7,8,9\n5,6,7,8,9,0\n",
                                        QStringLiteral("wide"));
        QVERIFY(page);
        if (quick)
            and_wait(*page, [&] { Probe::_run_step(*page, sort_by(QStringLiteral("a"))); });
        if (selected)
            QCOMPARE(ws_test::select_through_header(
                         window->win.get(), *page,
                         QStringList{"a", "b", "c", "d", "e", "f"}.mid(0, selected)),
                     QString());
        const QStringList before = steps_of(*page);
        if (busy)
            page->set_ready(false);
        Answers answers({escape()});
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        if (quick)
            Probe::_on_sort_desc(*page);
        else
            Probe::on_sort_column(*page);
        QTRY_COMPARE(answers.seen().size(), 1);
        QCOMPARE(answers.texts(), QStringList{message});
        QCOMPARE(steps_of(*page), before);
        if (busy)
            page->set_ready(true);
        QCOMPARE(ran.size(), 0);
    }

    // The filter dialog's expression is recorded exactly as typed; an empty one or a cancelled
    // dialog records nothing.
    void filter_dialog_data() {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("cities");
        QTest::newRow("numbers") << "col[rides] >= 5" << false << QStringList{"Lima", "Riga"};
        QTest::newRow("text, quoted") << "col[zone] == 's'" << false << QStringList{"Lima", "Lima"};
        QTest::newRow("cancelled")
            << "col[rides] >= 5" << true << QStringList{"Oslo", "Lima", "Riga", "Lima"};
    }
    void filter_dialog() {
        QFETCH(QString, expression);
        QFETCH(bool, cancel);
        QFETCH(QStringList, cities);
        WorksheetPage* page = rides();
        QVERIFY(page);
        Answers answers({in_dialog<FilterDialog>([&](FilterDialog& d) {
            FilterDialogProbe::ui(d)->filterTextEdit->setPlainText(expression);
            if (cancel)
                QTest::mouseClick(
                    FilterDialogProbe::ui(d)->buttonBox->button(QDialogButtonBox::Cancel),
                    Qt::LeftButton);
            else
                press_ok(FilterDialogProbe::ui(d)->buttonBox);
        })});
        if (cancel) {
            no_run(*page, [&] { Probe::on_filter(*page); });
            QVERIFY(steps_of(*page).isEmpty());
        } else {
            and_wait(*page, [&] { Probe::on_filter(*page); });
            QCOMPARE(steps_of(*page), QStringList{"RUN_FILTER " + expression});
        }
        QCOMPARE(first_column(*page), cities);
    }

    // From the cell popup's Filter menu: with a column selected the dialog opens on the
    // right-clicked cell's column and value (an empty cell as BLANK); with none selected the
    // cell is ignored.
    void filter_dialog_opens_on_the_clicked_cell_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("opened_on");
        QTest::addColumn<QString>("value");
        // The missing value makes the column a decimal one.
        QTest::newRow("a number") << QStringList{"zone"} << 1 << 1 << "rides"
                                  << "5.0";
        QTest::newRow("an empty cell") << QStringList{"zone"} << 2 << 1 << "rides"
                                       << "BLANK";
        QTest::newRow("no selection: first column, no value")
            << QStringList{} << 1 << 1 << FilterDialog::SELECT_COLUMN << "";
    }
    void filter_dialog_opens_on_the_clicked_cell() {
        QFETCH(QStringList, selected);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, opened_on);
        QFETCH(QString, value);
        WorksheetPage* page = open_page("city,rides,zone\nOslo,3,n\nLima,5,s\nRiga,,n\n");
        QVERIFY(page);
        if (!selected.isEmpty())
            QCOMPARE(ws_test::select_through_header(window->win.get(), *page, selected), QString());
        const QRect cell = page->table_view->visualRect(page->grid_model->index(row, column));
        Probe::_on_table_cell_right_clicked(*page, cell.center());
        if (QWidget* menu = QApplication::activePopupWidget())
            menu->close();
        QString shown_column;
        QString shown_value;
        Answers answers({in_dialog<FilterDialog>([&](FilterDialog& d) {
            shown_column = FilterDialogProbe::ui(d)->columnNameComboBox->currentText();
            shown_value = FilterDialogProbe::ui(d)->filterValueLineEdit->text();
            QTest::mouseClick(FilterDialogProbe::ui(d)->buttonBox->button(QDialogButtonBox::Cancel),
                              Qt::LeftButton);
        })});
        TabAction* entry = TabProbe::_find_action(*page, Probe::FILTER_IN_POPUP);
        QVERIFY(entry && entry->popup_action);
        no_run(*page, [&] { entry->popup_action->trigger(); });
        QCOMPARE(answers.seen().size(), 1);
        QCOMPARE(shown_column, opened_on);
        QCOMPARE(shown_value, value);
    }

    // Delete takes the selected columns without a question; nothing selected says so.
    void delete_columns_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("headers_after");
        QTest::newRow("two, in selection order")
            << QStringList{"zone", "city"} << QStringList{} << QStringList{"rides", "day"};
        QTest::newRow("none selected")
            << QStringList{} << QStringList{"Please select visible column(s) for this step."}
            << QStringList{"city", "rides", "zone", "day"};
    }
    void delete_columns() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, headers_after);
        WorksheetPage* page = rides();
        QVERIFY(page);
        QCOMPARE(ws_test::select_through_header(window->win.get(), *page, selected), QString());
        Answers answers({escape()});
        if (selected.isEmpty()) {
            no_run(*page, [&] { page->on_delete_column(); });
            QTRY_COMPARE(answers.texts(), messages);
        } else {
            and_wait(*page, [&] { page->on_delete_column(); });
            QCOMPARE(steps_of(*page), QStringList{"DELETE_COLUMNS " + selected.join(',')});
            QVERIFY(answers.seen().isEmpty());
        }
        QCOMPARE(headers(*page), headers_after);
    }

    // One input box per selected column; unchanged, cancelled, taken and empty names give no
    // pair; one pair is RENAME_COLUMN, more are RENAME_COLUMNS; the view entries follow.
    void rename_columns_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QString>("step_type");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("headers_after");
        QTest::newRow("one of three, the others cancelled or unchanged")
            << QStringList{"city", "rides", "zone"} << QStringList{"<cancel>", "trips", "zone"}
            << "RENAME_COLUMN" << QStringList{} << QStringList{"city", "trips", "zone", "day"};
        QTest::newRow("two, the second box cancelled")
            << QStringList{"city", "rides", "zone"} << QStringList{"town", "<cancel>", "area"}
            << "RENAME_COLUMNS" << QStringList{} << QStringList{"town", "rides", "area", "day"};
        QTest::newRow("a name in another case is taken")
            << QStringList{"city"} << QStringList{"CITY", "<close>"} << ""
            << QStringList{"Column name CITY already exists."}
            << QStringList{"city", "rides", "zone", "day"};
        QTest::newRow("the same new name twice in one command")
            << QStringList{"city", "zone"} << QStringList{"place", "Place", "<close>"}
            << "RENAME_COLUMN" << QStringList{"Column name Place already exists."}
            << QStringList{"place", "rides", "zone", "day"};
        QTest::newRow("an empty name is refused")
            << QStringList{"city"} << QStringList{"", "<close>"} << ""
            << QStringList{"Please enter a new name for column city."}
            << QStringList{"city", "rides", "zone", "day"};
        QTest::newRow("swapping two names is refused")
            << QStringList{"city", "zone"} << QStringList{"zone", "<close>", "city", "<close>"}
            << ""
            << QStringList{"Column name zone already exists.", "Column name city already exists."}
            << QStringList{"city", "rides", "zone", "day"};
    }
    void rename_columns() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, typed);
        QFETCH(QString, step_type);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, headers_after);
        WorksheetPage* page = rides();
        QVERIFY(page);
        QCOMPARE(ws_test::select_through_header(window->win.get(), *page, selected), QString());
        // "<cancel>" cancels an input box, "<close>" closes the error box that follows one.
        QList<Answer> replies;
        for (const QString& t : typed)
            replies << (t == "<cancel>" || t == "<close>" ? escape() : input(t));
        Answers answers(replies);
        if (step_type.isEmpty()) {
            no_run(*page, [&] { Probe::on_rename_column(*page); });
            QVERIFY(steps_of(*page).isEmpty());
        } else {
            and_wait(*page, [&] { Probe::on_rename_column(*page); });
            QCOMPARE(last_step(*page)->step_type.name(), step_type);
        }
        QStringList shown;
        for (const auto& s : answers.seen())
            if (s.is_message_box)
                shown << s.text;
        QCOMPARE(shown, messages);
        QCOMPARE(headers(*page), headers_after);
        // The renamed columns keep their view entries, selection included, under the new names.
        QStringList view_names;
        for (const ColViewStat& v : page->wsm->ws()->col_view_stat_list)
            view_names << v.col_name;
        QCOMPARE(view_names, headers_after);
    }

    // A rename that fails leaves the view entries under the old names.
    void failed_rename_keeps_the_view_entries() {
        WorksheetPage* page = rides();
        QVERIFY(page);
        // A run stores the grid's widths in the entries first: only their names are compared.
        const auto names = [page] {
            QStringList out;
            for (const ColViewStat& v : page->wsm->ws()->col_view_stat_list)
                out << v.col_name;
            return out;
        };
        const QStringList before = names();
        Answers answers({escape()});
        // The frame has no column "ghost": the step fails when it runs.
        and_wait(*page, [&] {
            Probe::_rename_column(*page, QStringLiteral("ghost"), QStringLiteral("spirit"));
        });
        QVERIFY(steps_of(*page).isEmpty());
        QCOMPARE(names(), before);
        QCOMPARE(answers.seen().size(), 1); // the run's failure
    }

    // One type box per selected column; every OK is one step, all run in one list.
    void convert_column_type_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("chosen"); // "<cancel>" cancels that box
        QTest::addColumn<QStringList>("steps_after");
        QTest::newRow("three, the second cancelled")
            << QStringList{"day", "city", "rides"}
            << QStringList{"Date Time", "<cancel>", "Decimal (123.45)"}
            << QStringList{"CHANGE_COLUMN_TYPE ", "CHANGE_COLUMN_TYPE "};
        QTest::newRow("every box cancelled")
            << QStringList{"rides"} << QStringList{"<cancel>"} << QStringList{};
    }
    void convert_column_type() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, steps_after);
        WorksheetPage* page = rides();
        QVERIFY(page);
        QCOMPARE(ws_test::select_through_header(window->win.get(), *page, selected), QString());
        QStringList labels;
        QList<Answer> replies;
        for (const QString& c : chosen)
            replies << (c == "<cancel>" ? escape() : Answer([c, &labels](QWidget* w) {
                auto* box = qobject_cast<QInputDialog*>(w);
                QVERIFY(box);
                labels << box->labelText();
                for (const QString& item : box->comboBoxItems())
                    if (item.startsWith(c))
                        box->setTextValue(item);
                box->accept();
            }));
        Answers answers(replies);
        if (steps_after.isEmpty()) {
            no_run(*page, [&] { Probe::on_convert_column_type(*page); });
        } else {
            and_wait(*page, [&] { Probe::on_convert_column_type(*page); });
            const StepList steps = page->wsm->ws()->step_list();
            QCOMPARE(steps.size(), 3);
            QCOMPARE(steps[1]->step_params.value(StepParam::COLUMN_NAME).toString(), "day");
            QCOMPARE(steps[1]->step_params.value(StepParam::COLUMN_TYPE).toString(), "Date Time");
            QCOMPARE(steps[2]->step_params.value(StepParam::COLUMN_NAME).toString(), "rides");
            QCOMPARE(steps[2]->step_params.value(StepParam::COLUMN_TYPE).toString(), "Decimal");
            const auto df = page->wsm->ws()->df();
            QVERIFY2(df->dtype_name(3).startsWith("datetime"), qPrintable(df->dtype_name(3)));
            QCOMPARE(df->dtype_name(1), QStringLiteral("float64"));
            QCOMPARE(labels.value(0), "[" + selected.first() + "] new data type:");
        }
    }

    // Nothing selected: the type change says so and asks nothing.
    void convert_column_type_without_selection() {
        WorksheetPage* page = rides();
        QVERIFY(page);
        Answers answers({escape()});
        no_run(*page, [&] { Probe::on_convert_column_type(*page); });
        QTRY_COMPARE(answers.texts(), QStringList{"Please select column(s) to change data type."});
    }

    // The formula dialog's name and formula become one step; the formula is on one line.
    void formula() {
        WorksheetPage* page = rides();
        QVERIFY(page);
        Answers answers({in_dialog<FormulaDialog>([](FormulaDialog& d) {
            FormulaDialogProbe::ui(d)->formulaTextEdit->setPlainText(
                QStringLiteral("col[rides]\n* 2"));
            FormulaDialogProbe::ui(d)->newColumnNameLineEdit->setText(QStringLiteral("double"));
            QTest::mouseClick(FormulaDialogProbe::ui(d)->okPushButton, Qt::LeftButton);
        })});
        and_wait(*page, [&] { Probe::on_formula(*page); });
        const StepPtr step = last_step(*page);
        QCOMPARE(step->step_type, StepType(StepType::RUN_FORMULA));
        QCOMPARE(step->step_params.value(StepParam::NEW_COLUMN_NAME).toString(), "double");
        QVERIFY(!step->step_params.value(StepParam::FORMULA_EXPRESSION).toString().contains('\n'));
        QCOMPARE(headers(*page).last(), QStringLiteral("double"));
        QCOMPARE(page->grid_model->index(2, 4).data().toString(), QStringLiteral("16"));

        // Cancel records nothing.
        Answers cancel({in_dialog<FormulaDialog>([](FormulaDialog& d) {
            QTest::mouseClick(FormulaDialogProbe::ui(d)->cancelPushButton, Qt::LeftButton);
        })});
        no_run(*page, [&] { Probe::on_formula(*page); });
        QCOMPARE(steps_of(*page).size(), 1);
    }

    // A join with another open worksheet reads its data from the step; the refusals say why.
    void join_data() {
        QTest::addColumn<QString>("technique");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right_sheet");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QStringList>("questions"); // answered Yes in order
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("rows_after");
        QTest::newRow("inner on city") << "Inner (Intersection)"
                                       << "city"
                                       << "towns"
                                       << "city" << QStringList{} << "" << 3;
        QTest::newRow("left on city") << "Left (Default)"
                                      << "city"
                                      << "towns"
                                      << "city" << QStringList{} << "" << 4;
        QTest::newRow("cross, after its question") << "Cross (Cartesian)"
                                                   << ""
                                                   << "towns"
                                                   << "" << QStringList{"Cross Join?"} << "" << 8;
        QTest::newRow("no left column")
            << "Left (Default)"
            << ""
            << "towns"
            << "city" << QStringList{} << "Please select left worksheet column to join on" << 0;
        QTest::newRow("no right column")
            << "Left (Default)"
            << "city"
            << "towns"
            << "" << QStringList{} << "Please select right worksheet column to join on" << 0;
        QTest::newRow("cross without a right worksheet")
            << "Cross (Cartesian)"
            << ""
            << ""
            << "" << QStringList{"Cross Join?"} << "Please select a worksheet to join with." << 0;
    }
    void join() {
        QFETCH(QString, technique);
        QFETCH(QString, left);
        QFETCH(QString, right_sheet);
        QFETCH(QString, right);
        QFETCH(QStringList, questions);
        QFETCH(QString, message);
        QFETCH(int, rows_after);
        WorksheetPage* page = rides();
        QVERIFY(page);
        QVERIFY(open_page("city,pop\nOslo,700\nLima,9000\n", QStringLiteral("towns")));
        QList<Answer> replies{in_dialog<JoinDialog>([&](JoinDialog& d) {
            JoinDialogProbe::ui(d)->join_technique_combo->setCurrentText(technique);
            if (!left.isEmpty())
                JoinDialogProbe::ui(d)->left_col_combo->setCurrentText(left);
            if (!right_sheet.isEmpty())
                JoinDialogProbe::ui(d)->right_ws_combo->setCurrentText(right_sheet);
            JoinDialogProbe::ui(d)->right_col_combo->setCurrentText(
                right.isEmpty() ? JoinDialog::PLEASE_SELECT : right);
            press_ok(JoinDialogProbe::ui(d)->buttonBox);
        })};
        for (qsizetype i = 0; i < questions.size(); ++i)
            replies << press(QMessageBox::Yes);
        replies << escape();
        Answers answers(replies);
        if (!message.isEmpty()) {
            no_run(*page, [&] { Probe::on_join(*page); });
            QTRY_COMPARE(answers.texts().last(), message);
            QVERIFY(steps_of(*page).isEmpty());
            return;
        }
        and_wait(*page,
                 [&] { Probe::_connect_data_prep_actions_first(*page), Probe::on_join(*page); });
        const StepPtr step = last_step(*page);
        QCOMPARE(step->step_type, StepType(StepType::JOIN));
        QCOMPARE(step->step_params.value(StepParam::RIGHT_WS_NAME).toString(), "towns");
        QCOMPARE(step->step_params.value(StepParam::LEFT_KEY_COLUMN_NAME).toString(), left);
        QCOMPARE(step->step_params.value(StepParam::JOIN_SUFFIX_FOR_OVERLAP).toString(), "_right");
        QCOMPARE(step->step_params.value(StepParam::JOIN_SUMMARY_COLUMN).toBool(), false);
        QVERIFY(!step->step_params.contains(StepParam::NODE_ENG_CONF));
        // Local files travel as in-memory data with the step.
        const auto conf = step->step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>();
        QVERIFY(conf);
        QCOMPARE(conf->conn_type(), QVNConn(QVNConn::IN_MEMORY));
        QCOMPARE(page->grid_model->rowCount(), rows_after);
        QVERIFY(headers(*page).contains("pop"));
        QStringList titles;
        for (const auto& s : answers.seen())
            if (s.is_message_box)
                titles << s.title;
        QCOMPARE(titles, questions);
    }

    // Only this worksheet open: no dialog.
    void join_needs_another_worksheet() {
        WorksheetPage* page = rides();
        QVERIFY(page);
        Answers answers({escape()});
        no_run(*page, [&] { Probe::on_join(*page); });
        QTRY_COMPARE(answers.texts(), QStringList{"Please open another worksheet to join with."});
    }

    // The group-by dialog's rows become one step; missing choices are refused.
    void group_by_data() {
        QTest::addColumn<QString>("group_by");
        QTest::addColumn<QStringList>("summaries"); // column:method per row
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("cities");
        QTest::newRow("sum and max of rides by city")
            << "city" << QStringList{"rides:Sum", "rides:Max"} << ""
            << QStringList{"Lima", "Oslo", "Riga"};
        QTest::newRow("nothing to group by")
            << "" << QStringList{"rides:Sum"} << "Please select one or more columns to group by."
            << QStringList{};
        QTest::newRow("nothing to summarize")
            << "city" << QStringList{}
            << "Please select one or more columns to summarize (aggregate)." << QStringList{};
    }
    void group_by() {
        QFETCH(QString, group_by);
        QFETCH(QStringList, summaries);
        QFETCH(QString, message);
        QFETCH(QStringList, cities);
        WorksheetPage* page = rides();
        QVERIFY(page);
        Answers answers({in_dialog<GroupByDialog>([&](GroupByDialog& d) {
                             QCOMPARE(d.summary_combos().first()->count(), 2); // Select, rides
                             if (!group_by.isEmpty())
                                 d.group_by_combos().first()->setCurrentText(group_by);
                             for (qsizetype i = 0; i < summaries.size(); ++i) {
                                 const QStringList parts = summaries[i].split(':');
                                 d.summary_combos()[i]->setCurrentText(parts[0]);
                                 d.summary_method_combos()[i]->setCurrentText(parts[1]);
                             }
                             press_ok(GroupByDialogProbe::ui(d)->buttonBox);
                         }),
                         escape()});
        if (!message.isEmpty()) {
            no_run(*page, [&] { Probe::on_group_by(*page); });
            QTRY_COMPARE(answers.texts().last(), message);
            return;
        }
        and_wait(*page, [&] { Probe::on_group_by(*page); });
        const StepPtr step = last_step(*page);
        QCOMPARE(step->step_type, StepType(StepType::GROUP_BY));
        QCOMPARE(Step::aggregations_of(step->step_params.value(StepParam::GROUP_BY_AGG_DICT)),
                 (Step::Aggregations{{"rides", {"sum", "max"}}}));
        QVERIFY(!step->run_on_node);
        QCOMPARE(first_column(*page), cities);
    }

    // Time sampling checks readiness and needs date and numeric columns.
    void time_sample_refusals_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("message");
        QTest::newRow("busy") << QByteArray("a\n1\n") << true << "Worksheet is busy..";
        QTest::newRow("no date column")
            << QByteArray("a\n1\n") << false
            << "No date columns detected.\n\nYou need at least one date column to calculate "
               "time sampled summary.";
    }
    void time_sample_refusals() {
        QFETCH(QByteArray, csv);
        QFETCH(bool, busy);
        QFETCH(QString, message);
        WorksheetPage* page = open_page(csv, QStringLiteral("plain"));
        QVERIFY(page);
        if (busy)
            page->set_ready(false);
        Answers answers({escape()});
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        Probe::on_time_sample(*page);
        QTRY_COMPARE(answers.texts(), QStringList{message});
        QVERIFY(!Probe::_peek_at_future_action(*page));
        if (busy)
            page->set_ready(true);
        QCOMPARE(ran.size(), 0);
    }

    // The dialog's choice becomes a time-sample step; with Visualize ticked a chart is queued
    // first, naming the date column as x and the summary column as y.
    void time_sample() {
        WorksheetPage* page = rides();
        QVERIFY(page);
        and_wait(*page, [&] {
            Probe::_run_step(
                *page, std::make_shared<Step>(
                           StepType::CHANGE_COLUMN_TYPE,
                           StepParams{{StepParam::COLUMN_NAME, QStringLiteral("day")},
                                      {StepParam::COLUMN_TYPE, QStringLiteral("Date Time")}}));
        });
        Answers answers({in_dialog<TimeSampleDialog>([](TimeSampleDialog& d) {
            QCOMPARE(TimeSampleDialogProbe::ui(d)->date_column_combo->currentText(),
                     QStringLiteral("day"));
            TimeSampleDialogProbe::ui(d)->summary_column_combo->setCurrentText(
                QStringLiteral("rides"));
            TimeSampleDialogProbe::ui(d)->agg_method_combo->setCurrentText(QStringLiteral("Sum"));
            press_ok(TimeSampleDialogProbe::ui(d)->buttonBox);
        })});
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        Probe::on_time_sample(*page, QStringList{}, false);
        QVERIFY(!Probe::_peek_at_future_action(*page)); // the option is hidden and unticked
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        const StepPtr step = last_step(*page);
        QCOMPARE(step->step_type, StepType(StepType::TIME_SAMPLE));
        QCOMPARE(step->step_params.value(StepParam::TIME_SAMPLE_SUMMARY_COL).toString(), "rides");
        QCOMPARE(step->step_params.value(StepParam::TIME_SAMPLE_AGG_METHOD).toString(), "sum");
        QVERIFY(!step->step_params.value(StepParam::TIME_SAMPLE_FREQUENCY).toString().isEmpty());
        QCOMPARE(page->grid_model->rowCount(), 3); // three days
        QCOMPARE(headers(*page).first(), QStringLiteral("day"));

        // Ticked: the chart is queued before the step starts.
        Answers again({in_dialog<TimeSampleDialog>([](TimeSampleDialog& d) {
            QVERIFY(TimeSampleDialogProbe::ui(d)->visualize_now_check->isChecked());
            TimeSampleDialogProbe::ui(d)->visualize_now_check->setChecked(true);
            QTest::mouseClick(
                TimeSampleDialogProbe::ui(d)->buttonBox->button(QDialogButtonBox::Cancel),
                Qt::LeftButton);
        })});
        no_run(*page, [&] { Probe::on_time_sample(*page); });
        QVERIFY(!Probe::_peek_at_future_action(*page)); // cancelled: nothing queued
    }

    // Missing values with no column selected: two questions, then one delete step for all.
    void missing_without_selection_data() {
        QTest::addColumn<QList<bool>>("yes");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("yes and yes")
            << QList<bool>{true, true}
            << QStringList{"Handle missing for all columns?", "Delete missing?"} << true;
        QTest::newRow("yes then no") << QList<bool>{true, false}
                                     << QStringList{"Handle missing for all columns?",
                                                    "Delete missing?", "No method selected"}
                                     << false;
        QTest::newRow("no") << QList<bool>{false} << QStringList{"Handle missing for all columns?"}
                            << false;
    }
    void missing_without_selection() {
        QFETCH(QList<bool>, yes);
        QFETCH(QStringList, titles);
        QFETCH(bool, recorded);
        WorksheetPage* page = open_page("city,rides\nOslo,3\nLima,\n,8\n", QStringLiteral("gaps"));
        QVERIFY(page);
        QList<Answer> replies;
        for (bool y : yes)
            replies << press(y ? QMessageBox::Yes : QMessageBox::No);
        replies << escape();
        Answers answers(replies);
        if (recorded) {
            and_wait(*page, [&] { Probe::on_handle_missing(*page); });
            const StepPtr step = last_step(*page);
            QCOMPARE(step->step_params.value(StepParam::HANDLE_MISSING_TECHNIQUE).toString(),
                     "delete");
            QVERIFY(step->step_params.value(StepParam::COLUMN_LIST).toStringList().isEmpty());
            QVERIFY(step->step_params.value(StepParam::HANDLE_MISSING_CUSTOM_VALUE).isNull());
            QCOMPARE(first_column(*page), QStringList{"Oslo"});
        } else {
            no_run(*page, [&] { Probe::on_handle_missing(*page); });
            QVERIFY(steps_of(*page).isEmpty());
        }
        QTRY_COMPARE(answers.seen().size(), titles.size());
        QCOMPARE(answers.seen()[0].default_button, QMessageBox::Yes);
        QStringList seen_titles;
        for (const auto& s : answers.seen())
            seen_titles << s.title;
        QCOMPARE(seen_titles, titles);
    }

    // With columns selected the technique comes from the list; custom asks for its value.
    void missing_with_selection_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("custom"); // "<cancel>" cancels the value box
        QTest::addColumn<QString>("technique");
        QTest::addColumn<QString>("rides_of_lima");
        QTest::newRow("average") << "Replace missing values with column average"
                                 << ""
                                 << "average"
                                 << "5.5";
        QTest::newRow("custom 0 as text") << "Replace missing values with a custom value"
                                          << "0"
                                          << "custom"
                                          << "0";
        QTest::newRow("custom cancelled") << "Replace missing values with a custom value"
                                          << "<cancel>"
                                          << ""
                                          << "";
        QTest::newRow("polynomial on the desktop")
            << "Polynomial interpolation (needs to be sorted in natural order)"
            << ""
            << ""
            << "";
    }
    void missing_with_selection() {
        QFETCH(QString, label);
        QFETCH(QString, custom);
        QFETCH(QString, technique);
        QFETCH(QString, rides_of_lima);
        WorksheetPage* page =
            open_page("city,rides\nOslo,3\nLima,\nRiga,8\nBern,5.5\n", QStringLiteral("gaps"));
        QVERIFY(page);
        QCOMPARE(
            ws_test::select_through_header(window->win.get(), *page, {QStringLiteral("rides")}),
            QString());
        QList<Answer> replies{input(label)};
        if (!custom.isEmpty())
            replies << (custom == "<cancel>" ? escape() : input(custom));
        replies << escape();
        Answers answers(replies);
        if (technique.isEmpty()) {
            no_run(*page, [&] { Probe::on_handle_missing(*page); });
            QVERIFY(steps_of(*page).isEmpty());
            return;
        }
        and_wait(*page, [&] { Probe::on_handle_missing(*page); });
        const StepPtr step = last_step(*page);
        QCOMPARE(step->step_params.value(StepParam::HANDLE_MISSING_TECHNIQUE).toString(),
                 technique);
        QCOMPARE(step->step_params.value(StepParam::COLUMN_LIST).toStringList(),
                 QStringList{"rides"});
        if (technique == "custom")
            QCOMPARE(step->step_params.value(StepParam::HANDLE_MISSING_CUSTOM_VALUE).typeId(),
                     QMetaType::QString);
        QCOMPARE(page->grid_model->index(1, 1).data().toString(), rides_of_lima);
    }
};

QVN_TEST_MAIN(TestWorksheetCommandsFirst)
#include "test_worksheet_commands_first.moc"
