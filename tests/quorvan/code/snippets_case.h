// SPDX-License-Identifier: GPL-3.0-or-later
// What the snippet dialog tests share: the snippet library they write, a worksheet page to open
// the dialog over, and the helpers that find and click its rows.
#pragma once

#include "support/dialogs_probe.h"
#include "support/qvn_test_gui.h"
#include "support/script_tab_probe.h"
#include "support/snippet_param_probe.h"
#include "support/worksheet_page_probe.h"

#include "quorvan/tabs/tab_test_util.h"

#include "cloud/cloud_fleet_mgr.h"
#include "code/script_tab.h"
#include "code/snippets.h"
#include "code/ui_form_snippet_param_widget.h"
#include "code/ui_form_snippets_dialog.h"
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "foundation/job_manager.h"
#include "platform/shared.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/dataprep.h"
#include "sdk/ws/snippets_helper.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_editors.h"
#include "worksheet/grid_model.h"
#include "worksheet/worksheet_page.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;

#include <thread>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;

namespace {

Ui::Form_snippet_param_widget_holder& form(const SnippetParamContainer& row) {
    return SnippetParamContainerProbe::form(row);
}

// Milliseconds. This is the upper bound handed to the QTRY waits below, which return as soon as
// their condition holds.
constexpr int kEnd = 60000;

// One parameter without a default and one with, so a case can leave factor alone and still run
// with 2.0.
const QByteArray kScale = "def scale(df, column_name: str, factor: float = 2.0):\n"
                          "    \"\"\"Multiply a numeric column.\"\"\"\n"
                          "    df[column_name] = df[column_name] * factor\n"
                          "    return df\n";
// The docstring holds one accented letter as its two UTF-8 bytes, and the printed word gives a run
// some output to look for besides the new column.
const QByteArray kGreet = "def greet(df, word: str):\n"
                          "    \"\"\"Say h\xc3\xa9llo.\"\"\"\n"
                          "    print('got', word)\n"
                          "    df['word'] = word\n"
                          "    return df\n";
// Parses like the others and raises only when it is run, unlike broken.py below, which is not
// valid Python at all.
const QByteArray kFails = "def fails(df):\n    raise ValueError('no luck')\n";
const QByteArray kMany = "def many(df, a: str, b: str, c: str, d: str):\n    return df\n";
// A date column and a date: the day arrives as its "yyyy-MM-dd" text.
const QByteArray kSince = "from datetime import date\n"
                          "SNIPPET = {'params': {'day_col': {'is_column': True,\n"
                          "                                  'actual_column_type': 'date'}}}\n"
                          "def since(df, day_col: str, start: date):\n"
                          "    \"\"\"Rows from a day on.\"\"\"\n"
                          "    print('since', start)\n"
                          "    return df[df[day_col] >= pd.Timestamp(start)]\n";
// The same arithmetic as kScale but with no annotations, default or docstring, so nothing in the
// source says what kind of value either parameter takes.
const QByteArray kScaleColumn = "def scale_column(df, column_name, factor):\n"
                                "    df[column_name] = df[column_name] * factor\n"
                                "    return df\n";

// Creates the parent folders first, because QFile does not make them. An existing file is
// replaced. If the file cannot be opened nothing is written and the caller is not told.
inline void write(const QString& path, const QByteArray& code) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(code);
}

inline QString user(const QString& rel) {
    return shared::AppDef::USER_SNIPPET_PATH() + QLatin1Char('/') + rel;
}
inline QString system(const QString& rel) {
    return shared::AppDef::SYSTEM_SNIPPET_PATH() + QLatin1Char('/') + rel;
}

// Two system categories, a user category of the same name as one of them, loose user snippets,
// one file that does not parse and one that is not UTF-8.
inline void write_fixture() {
    // Both snippet folders are deleted whole, so files left by an earlier case cannot show up in
    // the tree. The two paths must therefore lie in a test home before this is called.
    QDir(shared::AppDef::SYSTEM_SNIPPET_PATH()).removeRecursively();
    QDir(shared::AppDef::USER_SNIPPET_PATH()).removeRecursively();
    // Starts at the parameter list so that a name can be put in front: "def beta" + body gives
    // "def beta(df):" with a two-part docstring.
    const QByteArray body = "(df):\n    \"\"\"Finds abc.\n\n    Longer text 123.\n    \"\"\"\n"
                            "    return df\n";
    // File order and name order differ on purpose of comparison: by file the functions run alpha,
    // beta, Alpha, while a case-sensitive sort of their names gives Alpha, alpha, beta. Two of the
    // names differ only in case.
    write(system("Text/b.py"), "def beta" + body);
    write(system("Text/a.py"), "def alpha" + body);
    write(system("Text/c.py"), "def Alpha" + body);
    write(system("Numbers/scale_column.py"), kScaleColumn);
    write(user("Text/mine.py"), "def mine(df):\n    return df\n");
    write(user("scale.py"), kScale);
    write(user("greet.py"), kGreet);
    write(user("fails.py"), kFails);
    write(user("many.py"), kMany);
    // The label of x is 200 letters wide, while y has no entry in SNIPPET, so one form holds an
    // overlong label beside an ordinary one.
    write(user("wide.py"), "SNIPPET = {'params': {'x': {'label_text': '" + QByteArray(200, 'W') +
                               "'}}}\ndef wide(df, x, y):\n    return df\n");
    write(user("broken.py"), "def broken(:\n");
    // A lone e9 byte followed by a quote is not a valid UTF-8 sequence, so the file cannot be
    // decoded as UTF-8.
    write(user("latin.py"), "def latin(df, s='\xe9'):\n    return df\n");
    write(user("since.py"), kSince);
}

inline QTreeView* tree(SnippetDialog& dialog) {
    return SnippetDialogProbe::ui(dialog)->snippets_tree;
}

// Searches depth first and returns the first match. Only a row without children counts, so a
// category that shares a snippet's name is passed over, though its children are still searched.
// The index is good only until the model changes.
inline std::optional<QModelIndex> find_row(QAbstractItemModel* model, const QString& name,
                                           const QModelIndex& parent = {}) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex row = model->index(r, 0, parent);
        if (row.data().toString() == name && model->rowCount(row) == 0)
            return row;
        if (auto inner = find_row(model, name, row))
            return inner;
    }
    return std::nullopt;
}

// Clicks the snippet row named `name` in the dialog's tree; false when there is none.
inline bool click_snippet(SnippetDialog& dialog, const QString& name) {
    const auto row = find_row(tree(dialog)->model(), name);
    if (!row)
        return false;
    // The rectangle of a row under a collapsed parent is empty, so the parent is opened and the
    // row scrolled into view before visualRect() is read. That rectangle is in viewport
    // coordinates, hence the click on the viewport and not on the tree.
    tree(dialog)->expand(row->parent());
    tree(dialog)->scrollTo(*row);
    const QRect at = tree(dialog)->visualRect(*row);
    QTest::mouseClick(tree(dialog)->viewport(), Qt::LeftButton, {}, at.center());
    return true;
}

// Each top row as "name:child,child".
inline QStringList tree_shape(QAbstractItemModel* model) {
    // Looks two levels deep and keeps the model's order. A top row T with children a and b gives
    // "T:a,b"; one without children gives "T:", colon included.
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex top = model->index(r, 0);
        QStringList children;
        for (int c = 0; c < model->rowCount(top); ++c)
            children << model->index(c, 0, top).data().toString();
        out << top.data().toString() + QLatin1Char(':') + children.join(QLatin1Char(','));
    }
    return out;
}

inline QPushButton* ok_button(SnippetDialog& dialog) {
    return SnippetDialogProbe::ui(dialog)->buttonBox->button(QDialogButtonBox::Ok);
}

// Null entries in the list are skipped, and null comes back when no parameter has that name. The
// dialog's list keeps the row; the caller only borrows it.
inline SnippetParamContainer* row_of(SnippetDialog& dialog, const QString& name) {
    for (const auto& row : dialog.snippet_param_container_list)
        if (row && row->snippet_param.name == name)
            return row.data();
    return nullptr;
}

inline QStringList combo_items(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// The same lookup as row_of(), going on to the line edit in the row's form, so a case can type a
// value directly.
inline QLineEdit* edit_of(SnippetDialog& dialog, const QString& name) {
    for (const auto& row : dialog.snippet_param_container_list)
        if (row && row->snippet_param.name == name)
            return form(*row).param_edit;
    return nullptr;
}

} // namespace

// A window with a worksheet page and the snippet dialog over it, made anew for every case.
class SnippetsCase : public QObject {
protected:
    std::unique_ptr<tabs_test::Window> window;
    // Lives as long as the test object, while the window is remade for each case; open_page()
    // truncates and rewrites rides.csv in it every time.
    QTemporaryDir dir;

    // Returns the page once its load has finished well, otherwise null. The two rows give one
    // column each of words, whole numbers, decimals, true/false and days.
    WorksheetPage* open_page() {
        const QString path = dir.path() + QStringLiteral("/rides.csv");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return nullptr;
        f.write("city,rides,price,paid,day\nOslo,3,1.5,true,2024-01-05\n"
                "Lima,5,2.5,false,2024-03-09\n");
        // Closing flushes the buffered text to disk, so the load started below reads the whole
        // file.
        f.close();
        TabKeeper& keeper = *window->win->tab_keeper();
        auto page =
            keeper.create_worksheet_page({.conn_conf = std::make_shared<LocalFileConnConf>(path),
                                          .tab_name = QStringLiteral("rides")});
        // Taken before the page is moved into the keeper, which owns it from then on.
        WorksheetPage* raw = page.get();
        // Must be listening before open(), or a load that ends at once would go uncounted and the
        // wait would run to its limit.
        QSignalSpy loaded(raw, &WorksheetPage::load_finished);
        raw->open();
        keeper.add_tab(std::unique_ptr<Tab>(std::move(page)));
        // On failure the QTRY macro executes a bare return, which does not fit a function
        // returning a pointer, so it sits in a lambda. That return leaves only the lambda.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kEnd); }();
        // Checks the count again because a timed-out wait still gets here. The size test comes
        // first, so first() is never called on an empty list; the signal's first argument tells
        // whether the load succeeded.
        return loaded.size() == 1 && loaded.first().first().toBool() ? raw : nullptr;
    }

    // The snippet dialog over a newly opened worksheet, shown; null when either failed. It lives
    // until the case's clean-up.
    std::unique_ptr<SnippetDialog> dialog_;
    // Borrowed from the window's tab keeper, so it is good only until tear_down() drops the
    // window.
    WorksheetPage* page_ = nullptr;
    SnippetDialog* show_dialog() {
        page_ = open_page();
        if (!page_)
            return nullptr;
        dialog_ = std::make_unique<SnippetDialog>(window->win.get(), page_);
        dialog_->show();
        // A dialog that was not exposed in time yields null, yet dialog_ still holds it until
        // tear_down().
        return QTest::qWaitForWindowExposed(dialog_.get()) ? dialog_.get() : nullptr;
    }

    // Not a slot, so QTest does not call it: a derived test class runs set_up() and tear_down()
    // around each case. The snippets are on disk before show_dialog() builds a dialog.
    void set_up() {
        window = std::make_unique<tabs_test::Window>();
        write_fixture();
    }
    void tear_down() {
        // The dialog was built over the window and the page, so it goes before both.
        dialog_.reset();
        // Lets each worksheet page become ready before the window is destroyed. A page that never
        // does fails the case and returns from here, leaving the window in place until the next
        // set_up() replaces it.
        for (const auto& tab : window->win->tab_keeper()->tab_list())
            if (auto* page = qobject_cast<WorksheetPage*>(tab.get()))
                QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        window.reset();
    }
};
