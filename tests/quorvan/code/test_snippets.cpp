// SPDX-License-Identifier: GPL-3.0-or-later
// The snippet dialog over a real worksheet page, headless: the library listed and searched, a
// snippet chosen in the tree, its mandatory parameters asked for, a test run, customising it in
// a code tab, and the confirmed snippet as one code step that the snippet command runs.
// Runs the page's snippet command through support/worksheet_page_probe.h.
// Dialog forms are read through the probe (support/dialogs_probe.h).
// It reaches the code tab's private members through ScriptTabProbe.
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

#include <thread>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;

namespace {

Ui::Form_snippet_param_widget_holder& form(const SnippetParamContainer& row) {
    return SnippetParamContainerProbe::form(row);
}

constexpr int kEnd = 60000;

const QByteArray kScale = "def scale(df, column_name: str, factor: float = 2.0):\n"
                          "    \"\"\"Multiply a numeric column.\"\"\"\n"
                          "    df[column_name] = df[column_name] * factor\n"
                          "    return df\n";
const QByteArray kGreet = "def greet(df, word: str):\n"
                          "    \"\"\"Say h\xc3\xa9llo.\"\"\"\n"
                          "    print('got', word)\n"
                          "    df['word'] = word\n"
                          "    return df\n";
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
const QByteArray kScaleColumn = "def scale_column(df, column_name, factor):\n"
                                "    df[column_name] = df[column_name] * factor\n"
                                "    return df\n";

void write(const QString& path, const QByteArray& code) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(code);
}

QString user(const QString& rel) {
    return shared::AppDef::USER_SNIPPET_PATH() + QLatin1Char('/') + rel;
}
QString system(const QString& rel) {
    return shared::AppDef::SYSTEM_SNIPPET_PATH() + QLatin1Char('/') + rel;
}

// Two system categories, a user category of the same name as one of them, loose user snippets,
// one file that does not parse and one that is not UTF-8.
void write_fixture() {
    QDir(shared::AppDef::SYSTEM_SNIPPET_PATH()).removeRecursively();
    QDir(shared::AppDef::USER_SNIPPET_PATH()).removeRecursively();
    const QByteArray body = "(df):\n    \"\"\"Finds abc.\n\n    Longer text 123.\n    \"\"\"\n"
                            "    return df\n";
    write(system("Text/b.py"), "def beta" + body);
    write(system("Text/a.py"), "def alpha" + body);
    write(system("Text/c.py"), "def Alpha" + body);
    write(system("Numbers/scale_column.py"), kScaleColumn);
    write(user("Text/mine.py"), "def mine(df):\n    return df\n");
    write(user("scale.py"), kScale);
    write(user("greet.py"), kGreet);
    write(user("fails.py"), kFails);
    write(user("many.py"), kMany);
    write(user("wide.py"), "SNIPPET = {'params': {'x': {'label_text': '" + QByteArray(200, 'W') +
                               "'}}}\ndef wide(df, x, y):\n    return df\n");
    write(user("broken.py"), "def broken(:\n");
    write(user("latin.py"), "def latin(df, s='\xe9'):\n    return df\n");
    write(user("since.py"), kSince);
}

QTreeView* tree(SnippetDialog& dialog) {
    return SnippetDialogProbe::ui(dialog)->snippets_tree;
}

std::optional<QModelIndex> find_row(QAbstractItemModel* model, const QString& name,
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
bool click_snippet(SnippetDialog& dialog, const QString& name) {
    const auto row = find_row(tree(dialog)->model(), name);
    if (!row)
        return false;
    tree(dialog)->expand(row->parent());
    tree(dialog)->scrollTo(*row);
    const QRect at = tree(dialog)->visualRect(*row);
    QTest::mouseClick(tree(dialog)->viewport(), Qt::LeftButton, {}, at.center());
    return true;
}

// Each top row as "name:child,child".
QStringList tree_shape(QAbstractItemModel* model) {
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

QPushButton* ok_button(SnippetDialog& dialog) {
    return SnippetDialogProbe::ui(dialog)->buttonBox->button(QDialogButtonBox::Ok);
}

SnippetParamContainer* row_of(SnippetDialog& dialog, const QString& name) {
    for (const auto& row : dialog.snippet_param_container_list)
        if (row && row->snippet_param.name == name)
            return row.data();
    return nullptr;
}

QStringList combo_items(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// The template New reads, put aside for one scope and given back after (also by the next
// test's start, should this one end early).
class TemplateAside {
public:
    TemplateAside() { QFile::rename(path(), aside()); }
    ~TemplateAside() { give_back(); }
    Q_DISABLE_COPY_MOVE(TemplateAside)
    static QString path() { return shared::AppDef::NEW_SNIPPET_TEMPLATE_PATH(); }
    static QString aside() { return path() + QStringLiteral(".aside"); }
    static void give_back() {
        if (QFile::exists(aside())) {
            QFile::remove(path());
            QFile::rename(aside(), path());
        }
    }
};

QLineEdit* edit_of(SnippetDialog& dialog, const QString& name) {
    for (const auto& row : dialog.snippet_param_container_list)
        if (row && row->snippet_param.name == name)
            return form(*row).param_edit;
    return nullptr;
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
        f.write("city,rides,price,paid,day\nOslo,3,1.5,true,2024-01-05\n"
                "Lima,5,2.5,false,2024-03-09\n");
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

    // The snippet dialog over a newly opened worksheet, shown; null when either failed. It lives
    // until the case's clean-up.
    std::unique_ptr<SnippetDialog> dialog_;
    WorksheetPage* page_ = nullptr;
    SnippetDialog* show_dialog() {
        page_ = open_page();
        if (!page_)
            return nullptr;
        dialog_ = std::make_unique<SnippetDialog>(window->win.get(), page_);
        dialog_->show();
        return QTest::qWaitForWindowExposed(dialog_.get()) ? dialog_.get() : nullptr;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() {
        TemplateAside::give_back();
        window = std::make_unique<tabs_test::Window>();
        write_fixture();
    }
    void cleanup() {
        dialog_.reset();
        for (const auto& tab : window->win->tab_keeper()->tab_list())
            if (auto* page = qobject_cast<WorksheetPage*>(tab.get()))
                QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        window.reset();
    }

    // System categories, then the user's, then loose user snippets; function-name order
    // inside a category; files that cannot be read are left out.
    void tree_rows_and_their_data() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        SnippetDialog dialog(window->win.get(), page);
        QAbstractItemModel* model = tree(dialog)->model();
        QCOMPARE(tree_shape(model),
                 QStringList({"Numbers:scale_column", "Text:Alpha,alpha,beta", "Text:mine",
                              "fails:", "greet:", "many:", "scale:", "since:", "wide:"}));
        QCOMPARE(model->columnCount(), 2);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Snippet"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Description"));
        const QModelIndex text = model->index(1, 0);
        const QModelIndex beta = model->index(2, 0, text);
        QCOMPARE(model->index(2, 1, text).data().toString(), QStringLiteral("Finds abc."));
        QVERIFY(!model->index(1, 1).data().isValid());
        const QStringList parts = beta.data(Qt::WhatsThisRole).toString().split("##");
        QCOMPARE(parts.mid(1), QStringList({"beta", "Finds abc.", "Longer text 123."}));
        QVERIFY(!text.data(Qt::WhatsThisRole).toString().isEmpty());
        QVERIFY(!ok_button(dialog)->isEnabled());
        QVERIFY(!dialog.get_current_snippet_as_step());
    }

    // What the tree answers, cell by cell and role by role: names and the short text to show,
    // the icons in the first column only, the search text (the uuid alone for a category) in
    // both columns, nothing for any other role or for no row.
    void tree_cells_data() {
        QTest::addColumn<QString>("row"); // "category", "snippet" or "none"
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("expected"); // "<icon>" for an icon, "<none>" for no value
        const int display = Qt::DisplayRole;
        const int whats = Qt::WhatsThisRole;
        const int icon = Qt::DecorationRole;
        const QString none = "<none>";
        const QString uuid_c = "<uuid:category>";
        const QString uuid_s = "<uuid:snippet>##beta##Finds abc.##Longer text 123.";
        QTest::newRow("category name") << "category" << 0 << display << "Text";
        QTest::newRow("category no text") << "category" << 1 << display << none;
        QTest::newRow("category search text") << "category" << 0 << whats << uuid_c;
        QTest::newRow("category search text, 2nd") << "category" << 1 << whats << uuid_c;
        QTest::newRow("category icon") << "category" << 0 << icon << "<icon>";
        QTest::newRow("category no 2nd icon") << "category" << 1 << icon << none;
        QTest::newRow("snippet name") << "snippet" << 0 << display << "beta";
        QTest::newRow("snippet short text") << "snippet" << 1 << display << "Finds abc.";
        QTest::newRow("snippet search text") << "snippet" << 0 << whats << uuid_s;
        QTest::newRow("snippet search text, 2nd") << "snippet" << 1 << whats << uuid_s;
        QTest::newRow("snippet icon") << "snippet" << 0 << icon << "<icon>";
        QTest::newRow("snippet no 2nd icon") << "snippet" << 1 << icon << none;
        QTest::newRow("no tool tip") << "snippet" << 0 << int(Qt::ToolTipRole) << none;
        QTest::newRow("no font") << "category" << 0 << int(Qt::FontRole) << none;
        QTest::newRow("no row, text") << "none" << 0 << display << none;
        QTest::newRow("no row, search") << "none" << 0 << whats << none;
        QTest::newRow("no row, icon") << "none" << 0 << icon << none;
    }
    void tree_cells() {
        QFETCH(QString, row);
        QFETCH(int, column);
        QFETCH(int, role);
        QFETCH(QString, expected);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        SnippetDialog dialog(window->win.get(), page);
        QAbstractItemModel* model = tree(dialog)->model();
        const QModelIndex text = model->index(1, 0);
        QCOMPARE(text.data().toString(), QStringLiteral("Text"));
        const SnippetTreeElementPtr category = dialog.snippet_tree_elements.at(1);
        const SnippetTreeElementPtr beta = category->sub_elements.at(2);
        QModelIndex at;
        if (row == QLatin1String("category"))
            at = model->index(1, column);
        else if (row == QLatin1String("snippet"))
            at = model->index(2, column, text);
        const QVariant got = model->data(at, role);
        expected.replace(QStringLiteral("<uuid:category>"), category->uuid);
        expected.replace(QStringLiteral("<uuid:snippet>"), beta->uuid);
        if (expected == QLatin1String("<none>")) {
            QVERIFY2(!got.isValid(), qPrintable(got.toString()));
        } else if (expected == QLatin1String("<icon>")) {
            QVERIFY(got.canConvert<QIcon>());
            QVERIFY(!qvariant_cast<QIcon>(got).isNull());
        } else {
            QCOMPARE(got.toString(), expected);
        }
    }

    // A category and a snippet carry different pictures.
    void tree_icons_tell_categories_from_snippets() {
        WorksheetPage* page = open_page();
        QVERIFY(page);
        SnippetDialog dialog(window->win.get(), page);
        QAbstractItemModel* model = tree(dialog)->model();
        const QModelIndex text = model->index(1, 0);
        const QImage folder =
            qvariant_cast<QIcon>(text.data(Qt::DecorationRole)).pixmap(16).toImage();
        const QImage snippet =
            qvariant_cast<QIcon>(model->index(2, 0, text).data(Qt::DecorationRole))
                .pixmap(16)
                .toImage();
        QVERIFY(!folder.isNull() && !snippet.isNull());
        QVERIFY(folder != snippet);
    }

    // The first view: the library and its search only, every pane of a chosen snippet or a test
    // hidden (the code view and Back also on their own), OK off; the code pane's fonts one point
    // up, the test table's font and row height raised from the application font.
    void first_view() {
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        Ui::Form_SnippetsDialog* ui = SnippetDialogProbe::ui(*shown);
        for (QWidget* w : std::initializer_list<QWidget*>{
                 ui->test_table_view, ui->snippet_groupbox, ui->code_container_groupbox,
                 ui->code_edit, ui->snippet_actions_widget, ui->test_back_button})
            QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
        for (QWidget* w : std::initializer_list<QWidget*>{ui->search_edit, ui->snippets_tree,
                                                          ui->new_snippet_button, ui->buttonBox})
            QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
        QVERIFY(!ok_button(*shown)->isEnabled());
        // Showing a container alone leaves what was hidden on its own still hidden.
        ui->code_container_groupbox->show();
        ui->snippet_actions_widget->show();
        QVERIFY(!ui->code_edit->isVisible());
        QVERIFY(!ui->test_back_button->isVisible());
        QVERIFY(ui->view_code_button->isVisible());
        // The form as built, before the dialog touched it.
        QDialog bare;
        Ui::Form_SnippetsDialog form;
        form.setupUi(&bare);
        QVERIFY(!form.view_code_button->font().bold());
        QVERIFY(ui->view_code_button->font().bold());
        QCOMPARE(ui->view_code_button->font().pointSize(),
                 form.view_code_button->font().pointSize() + 1);
        QCOMPARE(ui->code_edit->font().bold(), form.code_edit->font().bold());
        QCOMPARE(ui->code_edit->font().pointSize(), form.code_edit->font().pointSize() + 1);
        const QFont plain;
        const int table_points = plain.pointSize() + shared::AppDef::TBL_VIEW_FONT_SIZE_INCREMENT;
        QCOMPARE(ui->test_table_view->font().pointSize(), table_points);
        // Qt keeps a row no lower than the header's minimum, which the fonts decide.
        QHeaderView* rows = ui->test_table_view->verticalHeader();
        QCOMPARE(rows->defaultSectionSize(),
                 std::max(table_points + shared::AppDef::TBL_VIEW_VERTICAL_HEADER_INCREMENT,
                          rows->minimumSectionSize()));
        // The search model is not the one on show, and a search leaves it whole.
        QVERIFY(shown->snippet_tree_original_model);
        QVERIFY(ui->snippets_tree->model() != shown->snippet_tree_original_model.get());
        const QStringList full = tree_shape(shown->snippet_tree_original_model.get());
        ui->search_edit->setText(QStringLiteral("abc"));
        QCOMPARE(tree_shape(shown->snippet_tree_original_model.get()), full);
    }

    // Three characters search names and descriptions, never the uuid; fewer bring the whole
    // tree back.
    void search() {
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        QLineEdit* search = SnippetDialogProbe::ui(dialog)->search_edit;
        const QStringList full = tree_shape(tree(dialog)->model());
        QAbstractItemModel* before = tree(dialog)->model();
        QTest::keyClicks(search, QStringLiteral("SC"));
        QCOMPARE(tree(dialog)->model(), before);
        QTest::keyClicks(search, QStringLiteral("a"));
        QCOMPARE(tree_shape(tree(dialog)->model()), QStringList({"scale_column:", "scale:"}));
        search->setText(QStringLiteral("abc"));
        QCOMPARE(tree_shape(tree(dialog)->model()), QStringList({"Alpha:", "alpha:", "beta:"}));
        search->setText(QStringLiteral("123"));
        QCOMPARE(tree_shape(tree(dialog)->model()), QStringList({"Alpha:", "alpha:", "beta:"}));
        // A piece of a row's identifier or the separator finds nothing.
        const QString uuid = dialog.snippet_tree_elements.at(0)->sub_elements.at(0)->uuid.left(6);
        search->setText(uuid);
        QCOMPARE(tree_shape(tree(dialog)->model()), QStringList());
        search->setText(QStringLiteral("##b"));
        QCOMPARE(tree_shape(tree(dialog)->model()), QStringList());
        QTest::keyClick(search, Qt::Key_Backspace);
        QCOMPARE(tree_shape(tree(dialog)->model()), full);
    }

    // A chosen snippet shows its details, rows and code; one that cannot be read leaves no
    // half selection and says why; a category chooses nothing.
    void selection() {
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        QVERIFY(click_snippet(dialog, QStringLiteral("scale")));
        QVERIFY(ok_button(dialog)->isEnabled());
        QCOMPARE(dialog.snippet_param_container_list.size(), 2);
        QCOMPARE(SnippetDialogProbe::ui(dialog)->code_edit->toPlainText(),
                 QString::fromUtf8(kScale));
        QVERIFY(SnippetDialogProbe::ui(dialog)->snippet_details_label->text().contains(
            QStringLiteral("Multiply a numeric column.")));
        QCOMPARE(edit_of(dialog, QStringLiteral("factor"))->text(), QStringLiteral("2.0"));
        QFile::remove(user("greet.py"));
        {
            qvn_test::ModalCloser closer;
            QVERIFY(click_snippet(dialog, QStringLiteral("greet")));
            QCOMPARE(closer.seen.size(), 1);
            QVERIFY(closer.seen.front().text.contains(user("greet.py")));
        }
        QVERIFY(!dialog.selected_snippet);
        QVERIFY(!ok_button(dialog)->isEnabled());
        QVERIFY(SnippetDialogProbe::ui(dialog)->snippet_groupbox->isHidden());
        QVERIFY(!dialog.get_current_snippet_as_step());
        QVERIFY(click_snippet(dialog, QStringLiteral("scale")));
        const QModelIndex category = tree(dialog)->model()->index(0, 0);
        QTest::mouseClick(tree(dialog)->viewport(), Qt::LeftButton, {},
                          tree(dialog)->visualRect(category).center());
        QVERIFY(!dialog.selected_snippet);
        QVERIFY(!ok_button(dialog)->isEnabled());
        // A search right after a click replaces the model before the delayed scroll runs.
        QVERIFY(click_snippet(dialog, QStringLiteral("scale")));
        SnippetDialogProbe::ui(dialog)->search_edit->setText(QStringLiteral("abc"));
        QVERIFY(qvn_test::look_when_timer_fires(300));
        QCOMPARE(tree_shape(tree(dialog)->model()), QStringList({"Alpha:", "alpha:", "beta:"}));
    }

    // The details text in full: name and short text on one line, the long text after a break,
    // every line feed shown as a break, the engines capitalised and the worker line last; the
    // author's markup stays markup.
    void details_text_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QString>("details");
        QTest::newRow("everything")
            << "Trim <i>all</i>"
            << QByteArray("SNIPPET = {'name_for_users': 'Trim <i>all</i>',\n"
                          "           'supported_engines': ['PANDAS', 'daSK'],\n"
                          "           'worker_required': True}\n"
                          "def trim(df):\n"
                          "    \"\"\"Trims texts.\n\n"
                          "    First line.\n"
                          "    Second <a href=\"https://example.org\">line</a>.\n"
                          "    \"\"\"\n"
                          "    return df\n")
            << QStringLiteral("<b>Trim <i>all</i></b> &nbsp;Trims texts.<br/>First line.<br/>\n"
                              "Second <a href=\"https://example.org\">line</a>.<br/><b>Supported "
                              "Engines:</b> Pandas, Dask<br/><b>Worker required.</b>");
        QTest::newRow("short text only")
            << "Bare"
            << QByteArray("SNIPPET = {'name_for_users': 'Bare', 'supported_engines': []}\n"
                          "def bare(df):\n    \"\"\"Short only.\"\"\"\n    return df\n")
            << QStringLiteral("<b>Bare</b> &nbsp;Short only.");
        QTest::newRow("one engine, no text")
            << "Quiet"
            << QByteArray("SNIPPET = {'name_for_users': 'Quiet', 'supported_engines': ['dask']}\n"
                          "def quiet(df):\n    return df\n")
            << QStringLiteral("<b>Quiet</b> &nbsp;<br/><b>Supported Engines:</b> Dask");
    }
    void details_text() {
        QFETCH(QString, name);
        QFETCH(QByteArray, code);
        QFETCH(QString, details);
        const QString path = user(QStringLiteral("details.py"));
        write(path, code);
        auto drop = qScopeGuard([&] { QFile::remove(path); });
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        QVERIFY(click_snippet(*shown, name));
        QCOMPARE(SnippetDialogProbe::ui(*shown)->snippet_details_label->text(), details);
    }

    // The code view is on while its button shows the down arrow: each press switches it, with
    // the container's height; the button's checked state is not the view's.
    void code_view_follows_the_arrow() {
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        Ui::Form_SnippetsDialog* ui = SnippetDialogProbe::ui(*shown);
        QVERIFY(click_snippet(*shown, QStringLiteral("scale")));
        QCOMPARE(ui->view_code_button->arrowType(), Qt::RightArrow);
        QVERIFY(ui->code_edit->isHidden());
        ui->view_code_button->setChecked(true);
        QVERIFY(ui->code_edit->isHidden());
        QTest::mouseClick(ui->view_code_button, Qt::LeftButton);
        QCOMPARE(ui->view_code_button->arrowType(), Qt::DownArrow);
        QVERIFY(!ui->code_edit->isHidden());
        QCOMPARE(ui->code_container_groupbox->maximumSize(), QSize(10000, 10000));
        // Another snippet keeps the view on.
        QVERIFY(click_snippet(*shown, QStringLiteral("greet")));
        QVERIFY(!ui->code_edit->isHidden());
        QTest::mouseClick(ui->view_code_button, Qt::LeftButton);
        QCOMPARE(ui->view_code_button->arrowType(), Qt::RightArrow);
        QVERIFY(ui->code_edit->isHidden());
        QCOMPARE(ui->code_container_groupbox->maximumSize(), QSize(10000, 50));
    }

    // The code view opens with the snippet function's line at the top; the search is plain text,
    // so an earlier line holding the same text wins, and a file without one shows from the top.
    void code_view_opens_at_the_function_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<int>("first_line");
        const QByteArray before = QByteArray("# filler\n").repeated(12);
        const QByteArray after = QByteArray("    # more\n").repeated(80) + "    return df\n";
        QTest::newRow("function on line 12") << before + "def far(df):\n" + after << 12;
        QTest::newRow("comment first")
            << "# x\n# def far(df): old\n" + before + "def far(df):\n" + after << 1;
        QTest::newRow("no such line") << before + "def far (df):\n" + after << 0;
    }
    void code_view_opens_at_the_function() {
        QFETCH(QByteArray, code);
        QFETCH(int, first_line);
        write(user(QStringLiteral("far.py")), code);
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        Ui::Form_SnippetsDialog* ui = SnippetDialogProbe::ui(*shown);
        // Room for several lines of code, so a centred line would not be the first one.
        shown->resize(shown->width(), 1600);
        QVERIFY(click_snippet(*shown, QStringLiteral("far")));
        QTest::mouseClick(ui->view_code_button, Qt::LeftButton);
        QVERIFY(click_snippet(*shown, QStringLiteral("far")));
        QVERIFY(ui->code_edit->viewport()->height() >
                4 * ui->code_edit->fontMetrics().lineSpacing());
        QCOMPARE(ui->code_edit->verticalScrollBar()->value(), first_line);
        QCOMPARE(ui->code_edit->cursorForPosition(QPoint(4, 4)).blockNumber(), first_line);
    }

    // One label width for all rows: the widest label, at most 300.
    void rows_share_one_label_width() {
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        const auto widths = [&] {
            QList<int> out;
            for (const auto& row : dialog.snippet_param_container_list)
                out << form(*row).param_label->maximumWidth();
            return out;
        };
        QVERIFY(click_snippet(dialog, QStringLiteral("scale")));
        const int widest = SnippetParamContainer::get_text_width(QStringLiteral("column_name"));
        QCOMPARE(widths(), (QList<int>{widest, widest}));
        QVERIFY(widest > SnippetParamContainer::get_text_width(QStringLiteral("factor")));
        QVERIFY(click_snippet(dialog, QStringLiteral("wide")));
        QCOMPARE(widths(), (QList<int>{300, 300}));
    }

    void missing_values_are_named() {
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        QVERIFY(click_snippet(dialog, QStringLiteral("many")));
        {
            qvn_test::ModalCloser closer;
            QTest::mouseClick(ok_button(dialog), Qt::LeftButton);
            QCOMPARE(closer.titles(), QStringList{"Missing parameter values"});
            QCOMPARE(closer.seen.front().text,
                     QStringLiteral("Please fill in the below mandatory parameters to "
                                    "continue.\n\na\nb\nc\n..."));
            // The box shows the snippets picture, not the error kind's.
            const QPixmap snippets_picture(QStringLiteral(":/rc/img/toolbar/snippets.png"));
            QVERIFY(!snippets_picture.isNull());
            QCOMPARE(closer.seen.front().pixmap.toImage(), snippets_picture.toImage());
        }
        edit_of(dialog, QStringLiteral("a"))->setText(QStringLiteral("x"));
        {
            qvn_test::ModalCloser closer;
            QTest::mouseClick(ok_button(dialog), Qt::LeftButton);
            QCOMPARE(closer.seen.front().text,
                     QStringLiteral("Please fill in the below mandatory parameters to "
                                    "continue.\n\nb\nc\nd"));
        }
        QVERIFY(dialog.isVisible());
    }

    // The confirmed snippet is one code step: its shareable path, its code and its values.
    void dialog_turns_the_chosen_snippet_into_a_step() {
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        WorksheetPage* page = page_;
        QVERIFY(click_snippet(dialog, QStringLiteral("greet")));
        qvn_test::screenshot(&dialog, QStringLiteral("snippet_dialog_light"));
        {
            qvn_test::SchemeScope dark(true);
            SnippetDialog dark_dialog(window->win.get(), page);
            dark_dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dark_dialog));
            QVERIFY(click_snippet(dark_dialog, QStringLiteral("scale")));
            qvn_test::screenshot(&dark_dialog, QStringLiteral("snippet_dialog_dark"));
        }
        QTest::keyClicks(edit_of(dialog, QStringLiteral("word")),
                         QStringLiteral("x'); import os #"));
        QTest::mouseClick(ok_button(dialog), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const StepPtr step = dialog.get_current_snippet_as_step();
        QVERIFY(step);
        QCOMPARE(step->step_type, StepType::RUN_CODE);
        const QString path = step->step_params.value(StepParam::SNIPPET_PATH).toString();
        QCOMPARE(path, QStringLiteral("user:greet.py"));
        QCOMPARE(SnippetHelper::resolve_snippet_path(path), user("greet.py"));
        QCOMPARE(Step::decode_code(step->step_params.value(StepParam::CODE_BLOCK).toString()),
                 QString::fromUtf8(kGreet));
        const QVariantMap params = step->step_params.value(StepParam::SNIPPET_PARAMS).toMap();
        QCOMPARE(params, (QVariantMap{{"word", QStringLiteral("x'); import os #")}}));
    }

    // Test runs on the desktop engine: the result table, a refused size, a failing snippet.
    void test_run() {
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        auto* ui = SnippetDialogProbe::ui(dialog);
        QVERIFY(click_snippet(dialog, QStringLiteral("scale")));
        QLineEdit* col_edit = edit_of(dialog, QStringLiteral("column_name"));
        QTest::keyClicks(col_edit, QStringLiteral("rides"));
        edit_of(dialog, QStringLiteral("factor"))->setText(QStringLiteral("10"));
        ui->sampling_combo->setCurrentText(QStringLiteral("Random"));
        ui->sample_size_edit->setText(QStringLiteral("abc"));
        {
            qvn_test::ModalCloser closer;
            QTest::mouseClick(ui->test_button, Qt::LeftButton);
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen.front().text,
                     QStringLiteral("Please enter an integer for sample row count"));
        }
        QVERIFY(ui->test_button->isEnabled());
        ui->sampling_combo->setCurrentText(QStringLiteral("Top"));
        ui->sample_size_edit->setText(QStringLiteral("100"));
        QTest::mouseClick(ui->test_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!ui->test_table_view->isHidden(), kEnd);
        QVERIFY(ui->test_button->isEnabled());
        QAbstractItemModel* result = ui->test_table_view->model();
        QCOMPARE(result->rowCount(), 2);
        QStringList rides;
        for (int r = 0; r < 2; ++r)
            rides << QString::number(result->index(r, 1).data().toString().toDouble());
        QCOMPARE(rides, QStringList({"30", "50"}));
        // The result opens on its last column, with nothing selected.
        QCOMPARE(ui->test_table_view->currentIndex().column(), result->columnCount() - 1);
        QVERIFY(!ui->test_table_view->selectionModel()->hasSelection());
        qvn_test::screenshot(&dialog, QStringLiteral("snippet_dialog_test_result"));
        QTest::mouseClick(ui->test_back_button, Qt::LeftButton);
        QVERIFY(ui->test_table_view->isHidden());
        QVERIFY(!ui->snippets_tree_container_widget->isHidden());

        QVERIFY(click_snippet(dialog, QStringLiteral("fails")));
        ui->sampling_combo->setCurrentText(QStringLiteral("All"));
        qvn_test::ModalCloser closer;
        QTest::mouseClick(ui->test_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, kEnd);
        QVERIFY2(closer.texts.join("|").contains(QStringLiteral("no luck")),
                 qPrintable(closer.texts.join("|")));
        QVERIFY(ui->test_button->isEnabled());
        QVERIFY(ui->test_table_view->isHidden());
    }

    // A test run on "All" gives the frame the confirmed step gives, and keeps what the
    // snippet printed for itself.
    void test_run_and_step_agree() {
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        WorksheetPage* page = page_;
        QVERIFY(click_snippet(dialog, QStringLiteral("greet")));
        edit_of(dialog, QStringLiteral("word"))->setText(QStringLiteral("a'b\nc"));
        const StepPtr step = dialog.get_current_snippet_as_step();
        QVERIFY(step);
        ThreadManager jobs;
        QString console;
        QStringList tested;
        bool done = false;
        jobs.start(
            std::make_unique<TestSnippetThread>(
                &dialog, page->wsm->ws()->df(), QStringLiteral("ALL"), std::nullopt,
                step->step_params.value(StepParam::SNIPPET_PATH).toString(),
                *dialog.get_snippet_code(), *dialog.get_snippet_params()),
            [&](TestSnippetThread& job) {
                done = true;
                QVERIFY2(job.success(), qPrintable(job.op_result().msg));
                console = job.console();
                QVERIFY(job.op_result().msg.endsWith(QStringLiteral("\nConsole Output:\n") +
                                                     job.console()));
                for (qint64 r = 0; r < job.test_df()->row_count(); ++r)
                    tested
                        << job.test_df()->cell(r, job.test_df()->columns().indexOf("word")).text();
            });
        QTRY_VERIFY_WITH_TIMEOUT(done, kEnd);
        QCOMPARE(console, QStringLiteral("got a'b\nc\n"));
        // The engine runs steps off the GUI thread, as the worksheet does.
        RunStepOutput out;
        QString failure;
        std::thread runner([&] {
            try {
                out = DataPrepC().run_step(page->wsm->ws()->df(), *step);
            } catch (const quorvancore::Error& e) {
                failure = e.text;
            }
        });
        runner.join();
        QVERIFY2(out.df, qPrintable(failure));
        QStringList applied;
        for (qint64 r = 0; r < out.df->row_count(); ++r)
            applied << out.df->cell(r, out.df->columns().indexOf("word")).text();
        QCOMPARE(tested, QStringList({"a'b\nc", "a'b\nc"}));
        QCOMPARE(applied, tested);
    }

    // A date column and a date value: the column list offers only the date column, the date
    // travels as its text, and "All" ignores the row count box while "Random" reads it.
    void date_snippet_on_all_and_random_rows_data() {
        QTest::addColumn<QString>("sampling");
        QTest::addColumn<QString>("size");
        QTest::newRow("All, count not read") << "All"
                                             << "abc";
        QTest::newRow("Random, every row") << "Random"
                                           << " 2 ";
    }
    void date_snippet_on_all_and_random_rows() {
        QFETCH(QString, sampling);
        QFETCH(QString, size);
        WorksheetPage* page = open_page();
        QVERIFY(page);
        // The file's days become a date column, as the user's type change makes them.
        QSignalSpy ran(page, &WorksheetPage::step_run_finished);
        WorksheetPageProbe::_run_step(
            *page, std::make_shared<Step>(StepType::CHANGE_COLUMN_TYPE,
                                          StepParams{{StepParam::COLUMN_NAME, "day"},
                                                     {StepParam::COLUMN_TYPE, "Date Time"}}));
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready(), kEnd);
        SnippetDialog dialog(window->win.get(), page);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* ui = SnippetDialogProbe::ui(dialog);
        QVERIFY(click_snippet(dialog, QStringLiteral("since")));
        SnippetParamContainer* day = row_of(dialog, QStringLiteral("day_col"));
        SnippetParamContainer* start = row_of(dialog, QStringLiteral("start"));
        QVERIFY(day && start);
        QVERIFY2(day->column_types_list.value(4).startsWith(QStringLiteral("datetime64")),
                 qPrintable(day->column_types_list.join(",")));
        QCOMPARE(combo_items(form(*day).param_combo), QStringList({"", "day"}));
        form(*day).param_combo->setCurrentIndex(1);
        QVERIFY(!form(*start).param_datetime->isHidden());
        form(*start).param_datetime->setDate(QDate(2024, 2, 1));
        QCOMPARE(*dialog.get_snippet_params(),
                 (QVariantMap{{"day_col", "day"}, {"start", "2024-02-01"}}));
        ui->sampling_combo->setCurrentText(sampling);
        ui->sample_size_edit->setText(size);
        ModalCloser closer;
        QTest::mouseClick(ui->test_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!ui->test_table_view->isHidden() || !closer.seen.isEmpty(), kEnd);
        QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.texts.join("|")));
        QVERIFY(ui->test_button->isEnabled());
        QAbstractItemModel* result = ui->test_table_view->model();
        QCOMPARE(result->rowCount(), 1);
        QCOMPARE(result->index(0, 0).data().toString(), QStringLiteral("Lima"));
        // The step OK gives runs the same on the worksheet's frame.
        const StepPtr step = dialog.get_current_snippet_as_step();
        QVERIFY(step);
        RunStepOutput out;
        std::thread runner([&] {
            try {
                out = DataPrepC().run_step(page->wsm->ws()->df(), *step);
            } catch (const quorvancore::Error&) {
            }
        });
        runner.join();
        QVERIFY(out.df);
        QCOMPARE(out.df->row_count(), qint64(1));
        QCOMPARE(out.console, QStringLiteral("since 2024-02-01\n"));
    }

    // A snippet test and a code tab's test at once: each keeps only what its own code printed.
    void test_beside_a_code_tab_test() {
        CloudAppManagerFactory::create_singleton(window->win.get());
        WorksheetPage* page = open_page();
        QVERIFY(page);
        app_status_glbl().signals_->on_create_script_tab(
            page, QStringLiteral("python"),
            QStringLiteral("import time\nprint('tab one')\ntime.sleep(1.0)\nprint('tab two')\n"));
        auto* tab = qobject_cast<ScriptTab*>(window->win->tab_keeper()->get_current_tab());
        QVERIFY(tab);
        SnippetDialog dialog(window->win.get(), page);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(click_snippet(dialog, QStringLiteral("greet")));
        edit_of(dialog, QStringLiteral("word"))->setText(QStringLiteral("mine"));
        QTest::mouseClick(ScriptTabProbe::test_code_button(*tab), Qt::LeftButton);
        ThreadManager jobs;
        QString console;
        bool done = false;
        jobs.start(std::make_unique<TestSnippetThread>(
                       &dialog, page->wsm->ws()->df(), QStringLiteral("RANDOM"), 5,
                       *dialog.selected_snippet->snippet_meta->snippet_path,
                       *dialog.get_snippet_code(), *dialog.get_snippet_params()),
                   [&](TestSnippetThread& job) {
                       done = true;
                       QVERIFY2(job.success(), qPrintable(job.op_result().msg));
                       console = job.console();
                   });
        QTRY_VERIFY_WITH_TIMEOUT(done, kEnd);
        QTRY_VERIFY_WITH_TIMEOUT(
            ScriptTabProbe::console_text_edit(*tab)->toPlainText().contains("tab two"), kEnd);
        QCOMPARE(console, QStringLiteral("got mine\n"));
        const QString shown = ScriptTabProbe::console_text_edit(*tab)->toPlainText();
        QVERIFY2(shown.contains(QStringLiteral("tab one\ntab two\n")), qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("got")), qPrintable(shown));
        QTRY_VERIFY_WITH_TIMEOUT(ScriptTabProbe::test_code_button(*tab)->isEnabled(), kEnd);
    }

    // The worked example: a system snippet is renamed and called by the test function.
    void customized_code_data() {
        QTest::addColumn<bool>("system");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("expected");
        const QString t = CoreDef::TEST_SNIPPET_FUNC_NAME;
        const QString guard = "    raise NotImplementedError('Please review parameters before "
                              "using the snippet, and remove this line.')\n\n";
        const QString code = QString::fromUtf8(kScaleColumn);
        const QVariantMap values{{"column_name", "price"}, {"factor", 2}};
        QTest::newRow("system") << true << code << values
                                << "def my_scale_column(df, column_name, factor):\n"
                                   "    df[column_name] = df[column_name] * factor\n"
                                   "    return df\n\n\ndef " +
                                       t + "(df):\n" + guard +
                                       "    df = my_scale_column(\n        df=df,\n"
                                       "        column_name='price',\n        factor=2,\n"
                                       "    )\n    return df\n";
        QTest::newRow("user") << false << code << values
                              << code + "\n\ndef " + t + "(df):\n" + guard +
                                     "    df = scale_column(\n        df=df,\n"
                                     "        column_name='price',\n        factor=2,\n"
                                     "    )\n    return df\n";
        QTest::newRow("no values") << false << code << QVariantMap()
                                   << code + "\n\ndef " + t +
                                          "(df):\n"
                                          "    df = scale_column(\n        df=df,\n"
                                          "    )\n    return df\n";
        // An earlier test function goes alone; what follows it stays.
        QTest::newRow("earlier test cut")
            << false
            << code + "\ndef " + t +
                   "(df):\n    return scale_column(df, 'a', 1)\n\n"
                   "def helper(x):\n    return x\n"
            << QVariantMap()
            << code + "\ndef helper(x):\n    return x\n" + "\n\ndef " + t +
                   "(df):\n"
                   "    df = scale_column(\n        df=df,\n    )\n    return df\n";
        QTest::newRow("text with a line break stays a value")
            << false << code << QVariantMap{{"column_name", "a\n'b"}}
            << code + "\n\ndef " + t + "(df):\n" + guard +
                   "    df = scale_column(\n        df=df,\n        column_name='a\\n\\'b',\n"
                   "    )\n    return df\n";
    }
    void customized_code() {
        QFETCH(bool, system);
        QFETCH(QString, code);
        QFETCH(QVariantMap, values);
        QFETCH(QString, expected);
        SnippetMetaPtr meta = SnippetHelper::get_snippet_meta(QStringLiteral("/x.py"),
                                                              QString::fromUtf8(kScaleColumn));
        meta->system_snippet = system;
        QCOMPARE(SnippetDialog::customized_code(code, *meta, values), expected);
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
            edit_of(*dialog, QStringLiteral("column_name"))->setText(QStringLiteral("rides"));
            edit_of(*dialog, QStringLiteral("factor"))->setText(QStringLiteral("10"));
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

    // Customize opens a code tab with the snippet and its test, and adds no step; the tab's
    // test gives what the snippet step gives.
    void customize_opens_a_code_tab() {
        // Made at start-up in the application; the code tab asks it about workers. Among the
        // last tests, as it keeps this test's window.
        CloudAppManagerFactory::create_singleton(window->win.get());
        WorksheetPage* page = open_page();
        QVERIFY(page);
        const qsizetype steps_before = page->wsm->ws()->step_list().size();
        SnippetDialog dialog(window->win.get(), page);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(click_snippet(dialog, QStringLiteral("scale_column")));
        edit_of(dialog, QStringLiteral("column_name"))->setText(QStringLiteral("rides"));
        edit_of(dialog, QStringLiteral("factor"))->setText(QStringLiteral("2"));
        const std::size_t tabs_before = window->win->tab_keeper()->tab_list().size();
        QTest::mouseClick(SnippetDialogProbe::ui(dialog)->customize_snippet_button, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(window->win->tab_keeper()->tab_list().size(), tabs_before + 1);
        auto* tab = qobject_cast<ScriptTab*>(window->win->tab_keeper()->tab_list().back().get());
        QVERIFY(tab);
        const QString code = ScriptTabProbe::current_code(*tab);
        QVERIFY2(code.startsWith(QStringLiteral("def my_scale_column(df, column_name, factor):")),
                 qPrintable(code));
        QVERIFY(
            code.contains(QStringLiteral("        column_name='rides',\n        factor='2',\n")));
        QCOMPARE(page->wsm->ws()->step_list().size(), steps_before);
    }

    // New opens a code tab with the shipped starting code; it parses as a snippet.
    void new_snippet_opens_the_template() {
        CloudAppManagerFactory::create_singleton(window->win.get());
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        SnippetDialog& dialog = *shown;
        QTest::mouseClick(SnippetDialogProbe::ui(dialog)->new_snippet_button, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        auto* tab = qobject_cast<ScriptTab*>(window->win->tab_keeper()->tab_list().back().get());
        QVERIFY(tab);
        QCOMPARE(ScriptTabProbe::current_code(*tab),
                 SnippetHelper::read_snippet_code(shared::AppDef::NEW_SNIPPET_TEMPLATE_PATH()));
        const SnippetMetaPtr meta = SnippetHelper::get_snippet_meta(
            QStringLiteral("new.py"), ScriptTabProbe::current_code(*tab));
        QCOMPARE(meta->primary_function_name, QStringLiteral("my_snippet"));
    }

    // Without a template file New starts from the built-in two lines; a template that is not
    // UTF-8 is named in an error and opens nothing.
    void new_snippet_without_a_usable_template_data() {
        QTest::addColumn<bool>("missing");
        QTest::newRow("no template file") << true;
        QTest::newRow("a template not in UTF-8") << false;
    }
    void new_snippet_without_a_usable_template() {
        QFETCH(bool, missing);
        CloudAppManagerFactory::create_singleton(window->win.get());
        WorksheetPage* page = open_page();
        QVERIFY(page);
        TemplateAside aside;
        QVERIFY(QFile::exists(TemplateAside::aside()));
        if (!missing)
            write(TemplateAside::path(), "def my_snippet(df):\n    return 'caf\xe9'\n");
        SnippetDialog dialog(window->win.get(), page);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const std::size_t tabs_before = window->win->tab_keeper()->tab_list().size();
        ModalCloser closer;
        QTest::mouseClick(SnippetDialogProbe::ui(dialog)->new_snippet_button, Qt::LeftButton);
        if (missing) {
            QVERIFY(closer.seen.isEmpty());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            auto* tab =
                qobject_cast<ScriptTab*>(window->win->tab_keeper()->tab_list().back().get());
            QVERIFY(tab);
            QCOMPARE(ScriptTabProbe::current_code(*tab),
                     QStringLiteral("def my_snippet(df):\n    return df"));
        } else {
            QCOMPARE(closer.seen.size(), 1);
            QVERIFY2(closer.seen.front().text.contains(TemplateAside::path()),
                     qPrintable(closer.seen.front().text));
            QCOMPARE(window->win->tab_keeper()->tab_list().size(), tabs_before);
            QVERIFY(dialog.isVisible());
        }
    }
};

QVN_TEST_MAIN(TestSnippets)
#include "test_snippets.moc"
