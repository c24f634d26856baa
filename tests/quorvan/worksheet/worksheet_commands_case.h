// SPDX-License-Identifier: GPL-3.0-or-later
// What the worksheet command tests share: a real page in a real main window over small CSV
// files, modal windows answered in order, and the steps and grid read back as shown.
#pragma once

#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"
#include "support/tab_probe.h"
#include "support/worksheet_page_fixture.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"
#include "quorvan/worksheet/worksheet_test_util.h"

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

namespace ws_commands {

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using Probe = WorksheetPageProbe;

using ws_test::kEnd;
using ws_test::write_file;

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

inline Answer press(QMessageBox::StandardButton button) {
    return [button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY2(box, qPrintable(w->metaObject()->className()));
        QTest::mouseClick(box->button(button), Qt::LeftButton);
    };
}

inline Answer escape() {
    return [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); };
}

// Types or picks `text` in a Qt input box and presses OK.
inline Answer input(const QString& text) {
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

inline void press_ok(QDialogButtonBox* buttons) {
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

inline StepPtr sort_by(const QString& column) {
    return std::make_shared<Step>(StepType::SORT,
                                  StepParams{{StepParam::COLUMN_LIST, QStringList{column}},
                                             {StepParam::ASCENDING_LIST, QVariantList{true}}});
}

inline StepPtr filter_by(const QString& expression) {
    return std::make_shared<Step>(StepType::RUN_FILTER,
                                  StepParams{{StepParam::FILTER_EXPRESSION, expression}});
}

// Each step after the load as "<TYPE> <main parameter>".
inline QStringList steps_of(const WorksheetPage& page) {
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

inline StepPtr last_step(const WorksheetPage& page) {
    return page.wsm->ws()->step_list().last();
}

// The grid's column headers and its first column, as shown.
inline QStringList headers(const WorksheetPage& page) {
    QStringList out;
    for (int c = 0; c < page.grid_model->columnCount(); ++c)
        out << page.grid_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return out;
}

inline QStringList first_column(const WorksheetPage& page) {
    QStringList out;
    for (int r = 0; r < page.grid_model->rowCount(); ++r)
        out << page.grid_model->index(r, 0).data().toString();
    return out;
}

// The page fixture with the command tests' own ways to open a sheet and to check a command.
struct CommandsCase : qvn_test::WorksheetPageFixture {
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
};

} // namespace ws_commands
