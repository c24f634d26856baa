// SPDX-License-Identifier: GPL-3.0-or-later
// The snippet dialog over a real worksheet page, headless: the library listed and searched, a
// snippet chosen in the tree, its rows and code view, and its mandatory parameters asked for.
// Dialog forms are read through the probe (support/dialogs_probe.h).
#include "snippets_case.h"

class TestSnippets : public SnippetsCase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    // System categories, then the user's, then loose user snippets; function-name order
    // inside a category; files that cannot be read are left out.
    void tree_rows_and_what_they_hold() {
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
        const SnippetTreeElementPtr text_element = dialog.snippet_tree_elements.at(1);
        QVERIFY(!text_element->description().has_value());
        QCOMPARE(text_element->sub_elements.at(2)->description().value_or(QString()),
                 QStringLiteral("Finds abc."));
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

    // A snippet row's search text holds its texts as the author wrote them, markup included.
    void search_text_keeps_the_markup() {
        write(user(QStringLiteral("marked.py")),
              "def marked(df):\n    \"\"\"Keeps <i>rows</i>.\n\n    See <b>this</b>.\n    \"\"\"\n"
              "    return df\n");
        WorksheetPage* page = open_page();
        QVERIFY(page);
        SnippetDialog dialog(window->win.get(), page);
        const auto row = find_row(tree(dialog)->model(), QStringLiteral("marked"));
        QVERIFY(row);
        SnippetTreeElementPtr marked;
        for (const SnippetTreeElementPtr& e : dialog.snippet_tree_elements)
            if (e->key == QLatin1String("marked"))
                marked = e;
        QVERIFY(marked);
        QCOMPARE(row->data(Qt::WhatsThisRole).toString(),
                 marked->uuid + QStringLiteral("##marked##Keeps <i>rows</i>.##See <b>this</b>."));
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
    // half selection and fails the click into the uncaught-error hook; a category chooses
    // nothing.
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
            qvn_test::LogCapture log;
            qvn_test::ModalCloser closer;
            QVERIFY(click_snippet(dialog, QStringLiteral("greet")));
            QCOMPARE(closer.seen.size(), 1);
            QVERIFY(closer.seen.front().text.contains(user("greet.py")));
            QCOMPARE(log.messages(QStringLiteral("ERROR")), QStringList{"Error:"});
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

    // Opening a category sizes both columns to the rows now on show.
    void expanding_sizes_both_columns() {
        const QByteArray wide(160, 'w');
        write(system(QStringLiteral("Long/wordy.py")),
              QByteArray("def wordy(df):\n    \"\"\"" + wide + ".\"\"\"\n    return df\n"));
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        QTreeView* view = tree(*shown);
        const QModelIndex category = view->model()->index(0, 0);
        QCOMPARE(category.data().toString(), QStringLiteral("Long"));
        const int text_width = view->fontMetrics().horizontalAdvance(QString::fromLatin1(wide));
        QVERIFY(view->columnWidth(1) < text_width);
        view->expand(category);
        QVERIFY2(view->columnWidth(1) > text_width,
                 qPrintable(QString::number(view->columnWidth(1))));
        const int opened = view->columnWidth(1);
        view->collapse(category);
        QCOMPARE(view->columnWidth(1), opened);
    }

    // A click on a snippet leaves the panes as the user sized them, for the snippet shown and
    // for another.
    void a_click_keeps_the_pane_sizes_data() {
        QTest::addColumn<QString>("next");
        QTest::newRow("the same snippet again") << "scale";
        QTest::newRow("another snippet") << "greet";
    }
    void a_click_keeps_the_pane_sizes() {
        QFETCH(QString, next);
        SnippetDialog* shown = show_dialog();
        QVERIFY(shown);
        QSplitter* splitter = SnippetDialogProbe::ui(*shown)->splitter;
        QVERIFY(click_snippet(*shown, QStringLiteral("scale")));
        QTRY_VERIFY(splitter->sizes().value(2) > 0);
        const QList<int> first = splitter->sizes();
        // The user gives the tree most of the room.
        const int total = first[0] + first[1] + first[2];
        splitter->setSizes({total - first[2] - total / 4, total / 4, first[2]});
        const QList<int> sized = splitter->sizes();
        QVERIFY(click_snippet(*shown, next));
        QVERIFY(shown->selected_snippet);
        QCOMPARE(splitter->sizes(), sized);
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
        // The panes shown get their room once the splitter has laid them out.
        QTRY_VERIFY(ui->view_code_button->height() > 0);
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
        // The panes shown get their room once the splitter has laid them out.
        QTRY_VERIFY(ui->view_code_button->height() > 0);
        QTest::mouseClick(ui->view_code_button, Qt::LeftButton);
        QVERIFY(click_snippet(*shown, QStringLiteral("far")));
        QTRY_VERIFY(ui->code_edit->viewport()->height() >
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
};

QVN_TEST_MAIN(TestSnippets)
#include "test_snippets.moc"
